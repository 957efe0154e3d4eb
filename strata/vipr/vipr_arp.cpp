// The ARP cache of an IP interface: resolution and its queues, the entries'
// timers, received requests and replies, learning, configured and
// application entries, announcements and the network processor's entries.

#include "strata/vipr/vipr_arp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hal/api/hal_vipr_api.h"
#include "loadmod/event.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "vipr_pdu.h"

namespace strata {

using namespace ipdu;

namespace {

// The ARP body (RFC 826 over Ethernet II) after its Ethernet header.
constexpr size_t kArpBody = 28;
constexpr size_t kHwType = 0, kProtoType = 2, kHwLength = 4, kProtoLength = 5, kOperation = 6, kSenderMac = 8,
                 kSenderAddr = 14, kTargetMac = 18, kTargetAddr = 24;
constexpr uint16_t kRequest = 1, kReply = 2;
constexpr uint16_t kArpType = 0x0806;
// A request's packet has room for any lower layer's header before it.
constexpr uint16_t kRequestRoom = 40;

constexpr uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

uint8_t* data(ose::SIGNAL* pdu) { return bytes(pdu) + PduSig::kData; }
uint8_t* linkHeader(ose::SIGNAL* pdu) { return data(pdu) + ose::get8(pdu, PduSig::kLinkOffset); }

bool allOf(const uint8_t* mac, uint8_t octet) {
  return std::all_of(mac, mac + 6, [octet](uint8_t o) { return o == octet; });
}

// Whether the packet's link header carries IPv4.
bool isIpv4(ose::SIGNAL* pdu) {
  return ose::get8(pdu, PduSig::kLinkLength) == kEthHeader && ose::get16(linkHeader(pdu), kEthType) == kIpType &&
         holds(pdu, kHeader);
}

// The one-byte decrement of the TTL in the header's checksum: +0x0100 with
// the end-around carry, 0xffff kept as 0.
void decrementTtl(uint8_t* header) {
  --header[kTtl];
  const uint32_t sum = uint32_t(ose::get16(header, kChecksum)) + 0x100;
  const uint32_t folded = (sum & 0xFFFF) + (sum >> 16);
  ose::put16(header, kChecksum, folded == 0xFFFF ? 0 : uint16_t(folded));
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

template <class... Args>
void ArpCacheImpl::raise(const loadmod::EventRecord& record, Args... args) const {
  if (v_lif.lif_getPrintLevel() >= int32_t(record.level)) loadmod::genevent(&record, v_lif.lif_nameStr(), args...);
}

template <class... Args>
void ArpCacheImpl::trace(const loadmod::EventRecord& record, Args... args) const {
  if (v_lif.lif_packetTrace()) loadmod::genevent(&record, v_lif.lif_nameStr(), args...);
}

// ---------------------------------------------------------------------------
// Entries

ArpEntry::ArpEntry(ArpCacheImpl& cache, const ArpAddr& addr) : address(addr), v_cache(cache) {}

ArpEntry::~ArpEntry() {
  canTmr();
  flushPkts();
  if (v_cache.lif().vdl_halHandle()) halRm();
}

int ArpEntry::cmp(const uint8_t* mac) const {
  for (size_t i = 0; i < 6; i += 2) {
    const int difference = int(ose::get16(address.physAddr, i)) - int(ose::get16(mac, i));
    if (difference) return difference;
  }
  return 0;
}

int ArpEntry::halAdd() {
  const uint32_t a = address.netAddr;
  if (!address.resolved() || !v_cache.arp_halIf()) {
    utils::dbgprintf("ArpEntry::halAdd1():  ARP entry NOT added, ip %d.%d.%d.%d.\n", VIPR_IP(a));
    return kNotWritten;
  }
  Vipr& layer = v_cache.layer();
  uint8_t record[hal::HalViprArpAddReq::kRecordSize] = {};
  ose::put32(record, 0, a);
  ose::put32(record, 4, v_cache.lif().vdl_halHandle());
  std::memcpy(record + 8, address.physAddr, 6);
  uint8_t aborted = 0;
  if (hal::halapi_vipr_add_arp(layer.l_vRouter(), record, layer.halPid(), LCM_detach::kHalNumber, &aborted) != 0) {
    if (aborted) layer.vipr_halDied();
    v_cache.raise(vipr_evt_arp_add_failed, VIPR_IP(a));
    utils::dbgprintf("ArpEntry::halAdd2():  ARP entry NOT added, ip %d.%d.%d.%d.\n", VIPR_IP(a));
    return kNotWritten;
  }
  v_cache.raise(vipr_evt_arp_add, VIPR_IP(a));
  utils::dbgprintf("ArpEntry::halAdd3():  ARP entry added, ip %d.%d.%d.%d.\n", VIPR_IP(a));
  return kOk;
}

void ArpEntry::halRm() {
  Vipr& layer = v_cache.layer();
  const uint32_t a = address.netAddr;
  uint8_t record[hal::HalViprArpRmReq::kRecordSize];
  ose::put32(record, 0, a);
  ose::put32(record, 4, v_cache.lif().vdl_halHandle());
  uint8_t aborted = 0;
  if (hal::halapi_vipr_rm_arp(layer.l_vRouter(), record, layer.halPid(), LCM_detach::kHalNumber, &aborted) != 0) {
    if (aborted) layer.vipr_halDied();
    v_cache.raise(vipr_evt_arp_rm_failed, VIPR_IP(a));
    return;
  }
  v_cache.raise(vipr_evt_arp_rm, VIPR_IP(a));
}

void ArpEntry::quePkt(ose::SIGNAL** pdu) {
  Vipr& layer = v_cache.layer();
  if (isIpv4(*pdu) && ttl(*pdu) == 0) return layer.vipr_ttlExpired(pdu);
  auto& ctrs = layer.counters().software;
  if (ctrs[ViprCtr::arpTotalQue] >= ArpCacheImpl::kMaxQueuedPerLayer) {
    ++ctrs[ViprCtr::arpTotalQueOverflow];
    ose::free_buf(pdu);
    return;
  }
  while (v_queue.size() >= ArpCacheImpl::kMaxQueuedPerEntry) {
    ose::SIGNAL* oldest = v_queue.front();
    v_queue.pop_front();
    ose::free_buf(&oldest);
    --ctrs[ViprCtr::arpTotalQue];
    ++v_cache.counters().queOverflow;
  }
  v_queue.push_back(*pdu);
  *pdu = nullptr;
  ++ctrs[ViprCtr::arpTotalQue];
}

uint32_t ArpEntry::sendPkts() {
  if (v_queue.empty()) return 0;
  const uint32_t a = address.netAddr;
  const int count = int(v_queue.size());
  v_cache.raise(vipr_evt_arp_send_queued, count, VIPR_IP(a));
  ViprDnlink& lif = v_cache.lif();
  uint32_t sent = 0;
  while (!v_queue.empty()) {
    ose::SIGNAL* pdu = v_queue.front();
    v_queue.pop_front();
    --v_cache.layer().counters().software[ViprCtr::arpTotalQue];
    ose::put8(pdu, PduSig::kLinkLength, kEthHeader);
    std::memcpy(linkHeader(pdu), address.physAddr, 6);
    if (isIpv4(pdu)) decrementTtl(ip(pdu));
    if (lif.lif_txPdu(&pdu)) {
      ++sent;
      continue;
    }
    v_cache.raise(vipr_evt_arp_send_queued_failed, count, VIPR_IP(a), layerStateStr(lif.lif_getState()));
    ose::free_buf(&pdu);
  }
  return sent;
}

void ArpEntry::flushPkts() {
  for (ose::SIGNAL* pdu : v_queue) {
    --v_cache.layer().counters().software[ViprCtr::arpTotalQue];
    ose::free_buf(&pdu);
  }
  v_queue.clear();
}

int ArpEntry::sendRequest(const uint8_t* mac, uint32_t sender, uint32_t target) {
  ViprDnlink& lif = v_cache.lif();
  ose::SIGNAL* pdu = lif.lif_allocPdu(kArpBody, kRequestRoom);
  if (!pdu) return 4;
  const uint32_t room = PduSig::room(pdu);
  ose::put8(pdu, PduSig::kLinkLength, kEthHeader);
  ose::put8(pdu, PduSig::kLinkOffset, uint8_t(room - kEthHeader));
  ose::put32(pdu, PduSig::kFlags, PduSig::kArpFrame);
  uint8_t* link = linkHeader(pdu);
  std::memcpy(link, kBroadcastMac, 6);
  std::memcpy(link + kEthSource, mac, 6);
  ose::put16(link, kEthType, kArpType);
  uint8_t* arp = data(pdu) + room;
  ose::put16(arp, kHwType, 1);
  ose::put16(arp, kProtoType, kIpType);
  arp[kHwLength] = 6;
  arp[kProtoLength] = 4;
  ose::put16(arp, kOperation, kRequest);
  std::memcpy(arp + kSenderMac, mac, 6);
  ose::put32(arp, kSenderAddr, sender);
  std::memset(arp + kTargetMac, 0, 6);
  ose::put32(arp, kTargetAddr, target);
  v_cache.trace(vipr_evt_arp_send_rqst, VIPR_IP(address.netAddr));
  if (lif.lif_txPdu(&pdu)) {
    ++v_cache.counters().outRequests;
    return 0;
  }
  const bool up = lif.lif_getState() == kUp && lif.lif_peerLinkState() == kUp;
  v_cache.raise(up ? vipr_evt_arp_rqst_failed : vipr_evt_arp_rqst_failed_if_down, VIPR_IP(address.netAddr));
  ose::free_buf(&pdu);
  return 6;
}

int ArpEntry::sendRqst() {
  const ViprDnlink& lif = v_cache.lif();
  uint32_t source = lif.vdl_locSubnet(address.netAddr);
  if (!source && !lif.vdl_addresses().empty()) source = lif.vdl_addresses().front().address;
  if (!source) {
    v_cache.raise(vipr_evt_arp_not_local, VIPR_IP(address.netAddr));
    return 2;
  }
  return sendRequest(lif.vdl_sourceMac().octets, source, address.netAddr);
}

int ArpEntry::sendGratuitousRqst() {
  const ViprDnlink& lif = v_cache.lif();
  if (lif.vdl_addresses().empty()) {
    v_cache.raise(vipr_evt_arp_not_local, VIPR_IP(address.netAddr));
    return 2;
  }
  return sendRequest(address.physAddr, address.netAddr, lif.vdl_addresses().front().address);
}

bool ArpEntry::setTmr(uint32_t ms, uint8_t retries, ose::SIGNAL** spare) {
  ose::SIGNAL* sig = v_tmr ? ose::cancel_tmo(&v_tmr) : nullptr;
  if (!sig && spare && *spare) {
    sig = *spare;
    *spare = nullptr;
  }
  const bool reused = sig != nullptr;
  if (!sig) sig = utils::kalloc(ArpTmo::kSize, ArpTmo::kNumber);
  if (!sig) {
    v_cache.raise(vipr_evt_arp_bad_timer_alloc, VIPR_IP(address.netAddr));
    return false;
  }
  const uint32_t index = v_cache.lif().lif_ifIndex().word;
  ose::put32(sig, 0, ArpTmo::kNumber);
  ose::put32(sig, ArpTmo::kAddress, address.netAddr);
  ose::put32(sig, 8, 0);
  ose::put32(sig, ArpTmo::kDest, index);
  ose::put32(sig, ArpTmo::kSource, index);
  ose::put32(sig, ArpTmo::kEntry, address.netAddr);
  ose::put32(sig, ArpTmo::kRetries, retries);
  v_tmrSig = sig;
  v_tmr = ose::request_tmo(ms, &sig);
  v_cache.raise(vipr_evt_arp_timer, VIPR_IP(address.netAddr), reused ? "RESET" : "SET", int(ms), int(retries));
  return true;
}

void ArpEntry::canTmr() {
  if (!v_tmr) return;
  ose::SIGNAL* sig = ose::cancel_tmo(&v_tmr);
  if (sig) ose::free_buf(&sig);
  v_tmrSig = nullptr;
  v_cache.raise(vipr_evt_arp_timer_cancel, VIPR_IP(address.netAddr));
}

void ArpEntry::restartAgeing() {
  const uint32_t aging = v_cache.settings().agingTimeout;
  if (aging == 0) {
    canTmr();
    return;
  }
  setTmr(aging * 1000 + v_cache.nextStagger(), 1);
}

int ArpEntry::activate() {
  halAdd();
  if (!address.dynamic) return kOk;
  const ArpSettings& settings = v_cache.settings();
  if (address.resolved()) {
    if (settings.agingTimeout == 0) return kOk;
    return setTmr(settings.agingTimeout * 1000 + v_cache.nextStagger(), 1) ? kOk : kNoTimer;
  }
  sendRqst();
  return setTmr(settings.requestTimeout * 1000, uint8_t(settings.retryCount)) ? kOk : kNoTimer;
}

void ArpEntry::update(const uint8_t* mac) {
  if (!address.dynamic) return;
  restartAgeing();
  if (cmp(mac) == 0) return;
  std::memcpy(address.physAddr, mac, 6);
  halAdd();
  // The queued packets go whether or not the network processor took the
  // entry: on an interface without an agent path they would otherwise
  // never leave.
  sendPkts();
}

bool ArpEntry::rxTmo(ose::SIGNAL** sig, bool& remove) {
  timerCame();
  const ArpSettings& settings = v_cache.settings();
  uint8_t retries = uint8_t(ose::get32(*sig, ArpTmo::kRetries));
  if (address.application && retries == 0) {
    std::memset(address.physAddr, 0, sizeof address.physAddr);
    retries = uint8_t(settings.retryCount);
  }
  remove = retries == 0;
  if (remove) {
    v_cache.raise(vipr_evt_arp_timeout_delete, VIPR_IP(address.netAddr));
    return false;
  }
  v_cache.raise(vipr_evt_arp_timeout_retry, VIPR_IP(address.netAddr));
  sendRqst();
  setTmr(settings.requestTimeout * 1000, uint8_t(retries - 1), sig);
  return *sig == nullptr;
}

// ---------------------------------------------------------------------------
// The cache

ArpCacheImpl::ArpCacheImpl(ViprDnlink& lif)
    : v_lif(lif), v_layer(lif.vdl_layer()), v_settings(lif.vdl_layer().arpSettings()) {}

ArpCacheImpl::~ArpCacheImpl() {
  v_evictionList.clear();
  v_entries.clear();
}

bool ArpCacheImpl::arp_halIf() const {
  const LayerType lower = v_lif.vdl_lowerType();
  return v_lif.lif_connState() != kDisconnected && (lower == kEth || lower == kLag || lower == kVlan);
}

uint32_t ArpCacheImpl::nextStagger() {
  v_stagger = (v_stagger + kStaggerStep) % kStaggerWrap;
  return v_stagger;
}

size_t ArpCacheImpl::arp_queued(uint32_t address) const {
  auto it = v_entries.find(address);
  return it == v_entries.end() ? 0 : it->second->queued();
}

bool ArpCacheImpl::evict() {
  if (v_entries.size() < kMaxEntries) return true;
  if (v_evictionList.empty()) return false;
  auto oldest = v_entries.find(v_evictionList.front());
  if (oldest == v_entries.end()) return false;
  erase(oldest);
  return true;
}

ArpEntry* ArpCacheImpl::addNew(const ArpAddr& addr) {
  if (!evict()) return nullptr;
  auto it = v_entries.emplace(addr.netAddr, std::make_unique<ArpEntry>(*this, addr)).first;
  ArpEntry& entry = *it->second;
  if (addr.dynamic && !addr.application) {
    entry.evictee = v_evictionList.insert(v_evictionList.end(), addr.netAddr);
    entry.evictable = true;
  }
  v_ctrs.entries = uint32_t(v_entries.size());
  if (entry.activate() != ArpEntry::kOk) {
    erase(it);
    return nullptr;
  }
  return &entry;
}

void ArpCacheImpl::erase(Entries::iterator it) {
  if (it->second->evictable) v_evictionList.erase(it->second->evictee);
  v_entries.erase(it);
  v_ctrs.entries = uint32_t(v_entries.size());
}

void ArpCacheImpl::revalidate(ArpEntry& entry) {
  if (entry.address.resolved()) entry.setTmr(nextStagger(), 1);
}

int ArpCacheImpl::arp_resolve(ose::SIGNAL** pdu, uint32_t nextHop, bool application) {
  const bool packet = pdu && *pdu;
  ArpEntry* entry = nullptr;
  if (auto it = v_entries.find(nextHop); it != v_entries.end()) {
    entry = it->second.get();
    if (entry->address.resolved()) {
      if (packet) std::memcpy(linkHeader(*pdu), entry->address.physAddr, 6);
      return kResolved;
    }
  } else if (v_lif.vdl_locDirBcast(nextHop)) {
    if (packet) std::memcpy(linkHeader(*pdu), kBroadcastMac, 6);
    return kResolved;
  } else {
    ArpAddr addr;
    addr.netAddr = nextHop;
    addr.dynamic = 1;
    addr.application = application ? 1 : 0;
    entry = addNew(addr);
    if (!entry) return kNoEntry;
  }
  if (packet) entry->quePkt(pdu);
  return kQueued;
}

bool ArpCacheImpl::arp_rxTmo(ose::SIGNAL** sig) {
  if (ose::sigsize(sig) < ArpTmo::kSize) return false;
  auto it = v_entries.find(ose::get32(*sig, ArpTmo::kEntry));
  if (it == v_entries.end() || !it->second->isTimer(*sig)) return false;
  bool remove = false;
  const bool kept = it->second->rxTmo(sig, remove);
  if (remove) {
    erase(it);
    ++v_ctrs.agedOut;
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Received packets

ArpCacheImpl::Sender ArpCacheImpl::checkSender(uint32_t address, const uint8_t* mac) const {
  if (address == 0 || address == 0xFFFFFFFF || classD(address) || !v_lif.vdl_locSubnet(address) ||
      v_layer.vipr_locDirBcast(address) || allOf(mac, 0) || allOf(mac, 0xFF) || (mac[0] & 1))
    return Sender::kIgnored;
  if (v_settings.checkForDuplicateMacs) {
    const ViprDnlink* owner = v_layer.vipr_locMac(mac);
    if (!owner) owner = v_layer.vipr_rtrMac(mac);
    if (owner) {
      raise(vipr_evt_mac_addr_conflict, int(mac[0]), int(mac[1]), int(mac[2]), int(mac[3]), int(mac[4]), int(mac[5]),
            VIPR_IP(address), owner->lif_nameStr());
      return Sender::kConflict;
    }
  }
  const IpIfAddr* record = nullptr;
  if (const ViprDnlink* owner = v_layer.vipr_findIfAddr(address, &record);
      owner && !(record->flags & IpIfAddr::kStandby)) {
    raise(vipr_evt_ip_addr_conflict, VIPR_IP(address), owner->lif_nameStr());
    return Sender::kConflict;
  }
  return Sender::kUsable;
}

void ArpCacheImpl::arp_learn(uint32_t address, const uint8_t* mac) {
  if (auto it = v_entries.find(address); it != v_entries.end()) {
    it->second->update(mac);
    return;
  }
  ArpAddr addr;
  addr.netAddr = address;
  addr.dynamic = 1;
  std::memcpy(addr.physAddr, mac, 6);
  if (!addNew(addr)) return;
  ++v_ctrs.inLearned;
  raise(vipr_evt_arp_learned_addr, VIPR_IP(address));
}

void ArpCacheImpl::arp_rxPdu(ose::SIGNAL** pdu) {
  ++v_ctrs.inTotal;
  const uint32_t room = PduSig::room(*pdu);
  // The reply is built in place: the Ethernet header must be there too.
  if (room < kEthHeader || PduSig::end(*pdu) < room + kArpBody) {
    ++v_ctrs.inDiscards;
    ose::free_buf(pdu);
    return;
  }
  const uint8_t* arp = data(*pdu) + room;
  if (arp[kHwLength] != 6 || ose::get16(arp, kProtoType) != kIpType || arp[kProtoLength] != 4) {
    trace(vipr_evt_arp_bad_pdu);
    ++v_ctrs.inDiscards;
    ose::free_buf(pdu);
    return;
  }
  const uint16_t operation = ose::get16(arp, kOperation);
  if (operation == kRequest) {
    ++v_ctrs.inRequests;
    arp_rxRqst(pdu);
  } else if (operation == kReply) {
    ++v_ctrs.inReplies;
    arp_rxRply(pdu);
  } else {
    trace(vipr_evt_arp_bad_oper, int(operation));
    ++v_ctrs.inDiscards;
    ose::free_buf(pdu);
  }
}

void ArpCacheImpl::arp_rxRqst(ose::SIGNAL** pdu) {
  const uint32_t room = PduSig::room(*pdu);
  uint8_t* arp = data(*pdu) + room;
  uint8_t requester[6];
  std::memcpy(requester, arp + kSenderMac, 6);
  const uint32_t sender = ose::get32(arp, kSenderAddr), target = ose::get32(arp, kTargetAddr);
  // The sender is judged once: its conflicts are told once.
  const Sender verdict = checkSender(sender, requester);
  if (verdict == Sender::kUsable) arp_learn(sender, requester);
  const uint8_t* mac = nullptr;
  if (!v_lif.vdl_arpReply(target, sender, &mac)) {
    ose::free_buf(pdu);
    return;
  }
  if (verdict != Sender::kUsable) {
    ++v_ctrs.inDiscards;
    ose::free_buf(pdu);
    return;
  }
  if (!mac) mac = v_lif.vdl_sourceMac().octets;
  ose::put16(arp, kOperation, kReply);
  std::memcpy(arp + kTargetMac, requester, 6);
  ose::put32(arp, kTargetAddr, sender);
  std::memcpy(arp + kSenderMac, mac, 6);
  ose::put32(arp, kSenderAddr, target);
  ose::put8(*pdu, PduSig::kLinkLength, kEthHeader);
  ose::put8(*pdu, PduSig::kLinkOffset, uint8_t(room - kEthHeader));
  uint8_t* link = linkHeader(*pdu);
  std::memcpy(link, requester, 6);
  std::memcpy(link + kEthSource, mac, 6);
  ose::put16(link, kEthType, kArpType);
  trace(vipr_evt_arp_rcv_rqst, VIPR_IP(sender));
  if (v_lif.lif_txPdu(pdu)) return;
  raise(vipr_evt_arp_bad_reply, VIPR_IP(sender));
  ose::free_buf(pdu);
}

void ArpCacheImpl::arp_rxRply(ose::SIGNAL** pdu) {
  const uint8_t* arp = data(*pdu) + PduSig::room(*pdu);
  const uint32_t sender = ose::get32(arp, kSenderAddr);
  if (checkSender(sender, arp + kSenderMac) != Sender::kUsable) {
    ++v_ctrs.inDiscards;
    ose::free_buf(pdu);
    return;
  }
  trace(vipr_evt_arp_rcv_rply, VIPR_IP(sender));
  // A reply nobody asked for makes no entry.
  if (auto it = v_entries.find(sender); it != v_entries.end())
    it->second->update(arp + kSenderMac);
  else
    ++v_ctrs.inDiscards;
  ose::free_buf(pdu);
}

// ---------------------------------------------------------------------------
// Configured and application entries, flushes

int ArpCacheImpl::arp_addEntry(const ArpAddr& addr) {
  if (auto it = v_entries.find(addr.netAddr); it != v_entries.end()) {
    if (!it->second->address.dynamic || it->second->address.application) return kProtected;
    erase(it);
  }
  return addNew(addr) ? kDone : kFull;
}

int ArpCacheImpl::arp_rmEntry(uint32_t address) {
  auto it = v_entries.find(address);
  if (it == v_entries.end()) return kNotFound;
  const bool application = !it->second->address.dynamic && it->second->address.application;
  erase(it);
  // The application still wants the address resolved.
  if (application) arp_resolve(nullptr, address, true);
  return kDone;
}

bool ArpCacheImpl::arp_find(uint32_t address, ArpAddr& out) const {
  auto it = v_entries.find(address);
  if (it == v_entries.end()) return false;
  out = it->second->address;
  return true;
}

bool ArpCacheImpl::arp_next(uint32_t address, ArpAddr& out) const {
  auto it = v_entries.upper_bound(address);
  if (it == v_entries.end()) return false;
  out = it->second->address;
  return true;
}

uint32_t ArpCacheImpl::arp_flush(uint32_t address) {
  if (address) {
    auto it = v_entries.find(address);
    if (it == v_entries.end() || !it->second->address.dynamic) return 0;
    if (it->second->address.application)
      revalidate(*it->second);
    else
      erase(it);
    return 1;
  }
  std::vector<uint32_t> flushed;
  uint32_t count = 0;
  for (auto& [a, entry] : v_entries) {
    if (!entry->address.dynamic) continue;
    ++count;
    if (entry->address.application)
      revalidate(*entry);
    else
      flushed.push_back(a);
  }
  for (uint32_t a : flushed) erase(v_entries.find(a));
  return count;
}

int ArpCacheImpl::arp_addAppEntry(uint32_t address) {
  auto it = v_entries.find(address);
  if (it == v_entries.end()) {
    arp_resolve(nullptr, address, true);
    return 0;
  }
  ArpEntry& entry = *it->second;
  entry.address.application = 1;
  // An application's entry is never evicted.
  if (entry.evictable) {
    v_evictionList.erase(entry.evictee);
    entry.evictable = false;
  }
  return 0;
}

void ArpCacheImpl::arp_delAppEntry(uint32_t address, bool flush) {
  auto it = v_entries.find(address);
  if (it == v_entries.end()) return;
  ArpEntry& entry = *it->second;
  entry.address.application = 0;
  if (entry.address.dynamic && !entry.evictable) {
    entry.evictee = v_evictionList.insert(v_evictionList.end(), address);
    entry.evictable = true;
  }
  if (flush) arp_flush(address);
}

void ArpCacheImpl::restartTmrs() {
  for (auto& [a, entry] : v_entries) {
    if (!entry->address.dynamic) continue;
    if (!entry->address.resolved())
      entry->setTmr(v_settings.requestTimeout * 1000, uint8_t(v_settings.retryCount));
    else
      entry->restartAgeing();
  }
}

// ---------------------------------------------------------------------------
// Announcements and the network processor

void ArpCacheImpl::arp_sendGratuitous(uint32_t address, const uint8_t* mac) {
  // Long runs of announcements let the other processes in between.
  if (v_gratuitousCount++ % 20 != 0) ose::set_pri(ose::get_pri(ose::current_process()));
  ArpAddr addr;
  addr.netAddr = address;
  addr.dynamic = 1;
  std::memcpy(addr.physAddr, mac, 6);
  ArpEntry announcement(*this, addr);
  announcement.sendGratuitousRqst();
}

void ArpCacheImpl::arp_halInit() {
  if (!arp_halIf()) return;
  for (auto& [a, entry] : v_entries) entry->halAdd();
}

void ArpCacheImpl::arp_halPurge() {
  if (!arp_halIf()) return;
  for (auto& [a, entry] : v_entries) entry->halRm();
}

}  // namespace strata
