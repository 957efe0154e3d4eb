// The VRRP engine: routers, advertisements, timers and the state table.

#include "strata/vrrp/vrrp.h"

#include <algorithm>
#include <ctime>

#include "cairn/snmp/rfc_traps.h"
#include "ose/bytes.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_icmp.h"
#include "strata/vrrp/vrrp_evt.h"
#include "strata/vrrp/vrrp_host.h"
#include "strata/vrrp/vrrp_tables.h"
#include "utils/kalloc.h"

namespace strata {

using namespace vrrp_pdu;

// The state table: 3 states by 4 events, each cell the next state and its
// action.
struct VrrpStt {
  enum Action : uint8_t { kNone, kInit, kBackupDown, kMasterDown, kBecomingMaster, kMasterToBackup, kUnexpected };
  struct Cell {
    uint8_t next;
    Action action;
  };
  // Rows are the current state in the order initialize, backup, master. Startup in initialize
  // names initialize again as the next state: initAction decides between backup and master and
  // makes a second transition itself. The unexpected cells all keep the current state.
  static constexpr Cell kTable[3][4] = {
      // Shutdown, Startup, Become master, Become backup
      {{kVrrpInitialize, kNone}, {kVrrpInitialize, kInit}, {kVrrpMaster, kBecomingMaster}, {kVrrpBackup, kNone}},
      {{kVrrpInitialize, kBackupDown},
       {kVrrpBackup, kUnexpected},
       {kVrrpMaster, kBecomingMaster},
       {kVrrpBackup, kUnexpected}},
      {{kVrrpInitialize, kMasterDown},
       {kVrrpMaster, kUnexpected},
       {kVrrpMaster, kUnexpected},
       {kVrrpBackup, kMasterToBackup}},
  };
};

namespace {

const char* const kStateNames[] = {"initialize", "backup", "master"};

// The IPv4 header fields the engine reads and writes.
constexpr size_t kIpVerIhl = 0, kIpTotalLength = 2, kIpTtl = 8, kIpProtocol = 9, kIpChecksum = 10, kIpSrc = 12,
                 kIpDst = 16;

uint8_t* bytesOf(ose::SIGNAL* pdu) { return reinterpret_cast<uint8_t*>(pdu); }

void debug(const char* text) { loadmod::genevent(&vrrpevt_generic_debug, text); }

}  // namespace

VrrpImpl::VrrpImpl(VrrpHost& host) : monitor(host), v_host(host) {}

VrrpImpl::~VrrpImpl() {
  // The tables were made with a reference to this engine, so they go first, while the routers
  // still exist. Timers must be cancelled before the map is destroyed, or their signals would
  // still arrive for routers that are gone.
  v_tables.reset();
  for (auto& [key, router] : v_routers) cancelTimer(*router);
}

void VrrpImpl::vrrp_initialize(uint32_t agentHandle) {
  // Once the tables exist a later call changes nothing, and its handle is ignored.
  if (!v_tables) v_tables = makeVrrpTables(*this, agentHandle);
}

bool VrrpImpl::vrrp_handleSignal(ose::SIGNAL** sig) {
  // The result tells who owns the signal afterwards: true means the engine kept it, which happens
  // when an advertisement timer is armed again, and false leaves it to the caller to free.
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS sender = ose::sender(sig);
  const ose::OSBUFSIZE size = ose::sigsize(sig);
  const auto refused = [&](const char* what) {
    loadmod::genevent(&vrrpevt_generic_debug, what);
    return false;
  };
  switch (number) {
    case kVrrpTmoSig:
      // Sender and size are checked before a field past the number is read. A timer signal comes
      // from the process that requested it, so another sender means it is not one of the engine's
      // timers.
      if (sender != ose::current_process() || size < kVrrpTmoSize) return refused("Timer signal refused");
      return handleTimeout(sig);
    case kEvtRegRsp:
    case kEvtRegRsp2:
      if (sender != v_host.evtMgrPid() || size < kEvtRegSize) return refused("Registration response refused");
      monitor.vmeRegRspRcvd(*sig);
      return false;
    case kEvtDelivered:
      if (sender != v_host.evtMgrPid() || size < kEvtDeliveredId + 4) return refused("Event refused");
      monitor.vmeTandemEventRcvd(*sig);
      return false;
    case kTandemStateRsp:
      if (sender != v_host.tandemPid() || size < kTandemStateSize) return refused("Tandem state response refused");
      monitor.vmeRcvdTandemState(*sig);
      return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Routers

bool VrrpImpl::findInterface(uint32_t ifIndex) const { return v_host.l_findIfConn(ifIndex); }

VrrpVirtRouter* VrrpImpl::findVirtualRouter(uint32_t ifIndex, uint8_t vrid) const {
  auto it = v_routers.find({ifIndex, vrid});
  return it == v_routers.end() ? nullptr : it->second.get();
}

VrrpVirtRouter* VrrpImpl::findNextVirtualRouter(uint32_t ifIndex, uint8_t vrid) const {
  // The search is strictly past the key and runs on into the next interface. With keys (5,1),
  // (5,7) and (6,1), asking after (5,7) gives (6,1), so a caller that wants one interface must
  // compare ifIndex.
  auto it = v_routers.upper_bound({ifIndex, vrid});
  return it == v_routers.end() ? nullptr : it->second.get();
}

bool VrrpImpl::addVirtualRouter(std::unique_ptr<VrrpVirtRouter> router) {
  // The key is copied out first because the pointer is moved in the next statement. When the key
  // is already taken the old router stays, false is returned and the one passed in is destroyed.
  const Key key{router->ifIndex, router->vrid};
  return v_routers.emplace(key, std::move(router)).second;
}

void VrrpImpl::deleteVirtualRouter(uint32_t ifIndex, uint8_t vrid) {
  auto it = v_routers.find({ifIndex, vrid});
  if (it == v_routers.end()) return;
  // Only the timer is dealt with here. No transition runs, so the IP layer is not told and no
  // priority 0 advertisement goes out; a master that needs those must be stopped before it is
  // deleted.
  cancelTimer(*it->second);
  v_routers.erase(it);
}

void VrrpImpl::startVirtualRouter(VrrpVirtRouter& router) {
  // The admin state has to be set before the event, because initAction does nothing for a router
  // that is not enabled.
  router.adminState = kVrrpEnabled;
  executeTransition(router, kVrrpStartup);
}

void VrrpImpl::stopVirtualRouter(VrrpVirtRouter& router) {
  router.adminState = kVrrpDisabled;
  executeTransition(router, kVrrpShutdown);
}

void VrrpImpl::stopVirtualRouter(uint32_t ifIndex, uint8_t vrid) {
  if (VrrpVirtRouter* router = findVirtualRouter(ifIndex, vrid)) stopVirtualRouter(*router);
}

bool VrrpImpl::primaryIpOk(uint32_t address, uint32_t ifIndex) const {
  return v_host.vipr_addrValidForIf(address, ifIndex);
}

bool VrrpImpl::virtualRouterIpsOk(uint32_t ifIndex, const std::vector<uint32_t>& addresses) const {
  // The reverse of the primary address check: a virtual address must not be one of the interface's
  // own. An empty list passes.
  return std::none_of(addresses.begin(), addresses.end(),
                      [&](uint32_t a) { return v_host.vipr_addrValidForIf(a, ifIndex); });
}

uint32_t VrrpImpl::choosePrimaryIp(const VrrpVirtRouter& router) const {
  // Takes the lowest interface address that is not itself virtual. The walk starts from 0 and 0
  // also ends it, so 0 is returned when no address qualifies.
  for (uint32_t a = v_host.vipr_getNextIfAddr(router.ifIndex, 0); a != 0;
       a = v_host.vipr_getNextIfAddr(router.ifIndex, a))
    if (!router.ipAddrInList(a)) return a;
  return 0;
}

uint32_t VrrpImpl::primaryOf(const VrrpVirtRouter& router) const {
  // A primaryIp of 0 means none was set, and the choice is then made afresh on each call,
  // following the interface's current addresses.
  return router.primaryIp ? router.primaryIp : choosePrimaryIp(router);
}

void VrrpImpl::notifyIpLayer(const VrrpVirtRouter& router, VrrpFwdState state) {
  v_host.vipr_vrrpRouterState(router.vrid, router.ifIndex, state);
  if (state == kVrrpFwdMaster && router.icmpEcho) v_host.vipr_vrrpIcmpState(router.vrid, router.ifIndex, true);
}

void VrrpImpl::ipAddressUpdate(const VrrpVirtRouter& router, const std::vector<uint32_t>& added,
                               const std::vector<uint32_t>& removed) {
  v_host.vipr_vrrpAddressUpdate(router.ifIndex, router.virtualMac, added, removed);
}

// ---------------------------------------------------------------------------
// Sending

void VrrpImpl::sendAdvertisement(const VrrpVirtRouter& router, bool zeroPriority) {
  const size_t count = router.addresses.size();
  const size_t vrrpBytes = messageBytes(count);
  const size_t total = kIpBytes + vrrpBytes;
  // The length is passed on as 16 bits, so a datagram that would not fit together with its room
  // and overhead is dropped here instead of being cut short by the cast.
  if (total > 0xFFFF - kRoom - PduSig::kOverhead) return;
  ose::SIGNAL* pdu = v_host.l_allocPdu(uint16_t(total), kRoom);
  // Nothing is reported when no signal is to be had. The callers' timers run regardless, so a
  // master tries again at its next interval.
  if (!pdu) return;
  uint8_t* data = bytesOf(pdu) + PduSig::kData;

  // The Ethernet header fills the last bytes of the room, directly in front of the IP header; the
  // link offset and length set below tell the sender where it lies.
  uint8_t* eth = data + kRoom - kEthBytes;
  std::copy(std::begin(kGroupMac), std::end(kGroupMac), eth);
  std::copy(router.virtualMac, router.virtualMac + 6, eth + 6);
  ose::put16(eth, 12, 0x0800);
  ose::put8(pdu, PduSig::kLinkOffset, uint8_t(kRoom - kEthBytes));
  ose::put8(pdu, PduSig::kLinkLength, uint8_t(kEthBytes));

  // The payload comes as the buffer left it: every byte not set below is 0.
  uint8_t* ip = data + kRoom;
  std::fill(ip, ip + total, uint8_t(0));
  ip[kIpVerIhl] = 0x45;
  ose::put16(ip, kIpTotalLength, uint16_t(total));
  ip[kIpTtl] = kTtl;
  ip[kIpProtocol] = kProtocol;
  ose::put32(ip, kIpSrc, primaryOf(router));
  ose::put32(ip, kIpDst, kGroup);
  // The checksum field is still 0 from the fill, as the sum needs, and every other header field
  // must be set by now. The length is given in 16-bit words, hence the halving.
  ose::put16(ip, kIpChecksum, Vipr::vipr_cksum(ip, kIpBytes / 2));

  uint8_t* msg = ip + kIpBytes;
  msg[kVerType] = kVersion << 4 | kAdvertisement;
  msg[kVrid] = router.vrid;
  // Priority 0 announces that this master is leaving, so a backup waits only its skew time before
  // taking over.
  msg[kPriority] = zeroPriority ? 0 : router.getActualPriority();
  msg[kCount] = uint8_t(count);
  msg[kAuthType] = 0;
  msg[kInterval] = uint8_t(router.interval);
  for (size_t i = 0; i < count; ++i) ose::put32(msg, kAddresses + 4 * i, router.addresses[i]);
  ose::put16(msg, kChecksum, Vipr::vipr_cksum(msg, vrrpBytes / 2));

  // The flag is added to those already in the word, which keep their values.
  ose::put32(pdu, PduSig::kIpFlags, ose::get32(pdu, PduSig::kIpFlags) | kBySourceSubnet);
  // A pointer still set after a refusal means the packet was not taken, so it is freed here; a
  // null one has already been dealt with.
  if (!v_host.vipr_sendPdu(&pdu) && pdu) ose::free_buf(&pdu);
}

// ---------------------------------------------------------------------------
// Receiving

bool VrrpImpl::vrrp_rxPdu(ose::SIGNAL** pdu, uint32_t lower) {
  // The packet is consumed whatever the outcome, and true is returned for a discarded one too. The
  // free comes last because handleAdvertisement still reads from the signal.
  if (PduSig::wellFormed(*pdu))
    if (VrrpVirtRouter* router = advertisementOk(*pdu, lower)) handleAdvertisement(*router, *pdu);
  ose::free_buf(pdu);
  return true;
}

void VrrpImpl::discard(const VrrpVirtRouter& router, const char* reason) const {
  const std::string name = router.getIfName();
  loadmod::genevent(&vrrpevt_advertisement_discarded, int(router.vrid), name.c_str(), reason);
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the receive checks in their order, in one place
VrrpVirtRouter* VrrpImpl::advertisementOk(ose::SIGNAL* pdu, uint32_t ifIndex) {
  const uint8_t* ip = bytesOf(pdu) + PduSig::kData + PduSig::room(pdu);
  const size_t frame = PduSig::end(pdu) - PduSig::room(pdu);
  // The datagram as far as the frame holds it; a header length or a total
  // length past the frame leaves the message shorter, down to nothing.
  const size_t datagram = frame >= 4 ? std::min<size_t>(frame, ose::get16(ip, kIpTotalLength)) : frame;
  const size_t ihl = frame >= 1 ? size_t(ip[kIpVerIhl] & 0x0F) * 4 : kIpBytes;
  // A datagram of 35 bytes with a 20-byte header holds 15 message bytes. A header length below the
  // minimum gives 0, as does one reaching the end of the datagram, and the message then fails the
  // first check.
  const size_t held = datagram > ihl && ihl >= kIpBytes ? datagram - ihl : 0;
  const uint8_t* msg = ip + ihl;

  // 1. The checksum over the message the count gives, no further than held;
  // a message shorter than its fixed header holds no checksum at all.
  const size_t count = held > kCount ? msg[kCount] : 0;
  // A count that claims too much is not a checksum error as such: a 20-byte message with a count
  // of 3 is summed over its 20 bytes, may pass, and is then refused by the length check, which
  // wants 28.
  const size_t summed = std::min(held, kVrrpFixed + 4 * count + kAuthBytes);
  // Summing a message together with its own checksum field gives 0 when it is intact.
  if (held < kVrrpFixed || IcmpImpl::icmp_cksum(msg, summed) != 0) {
    ++checksumErrors;
    loadmod::genevent(&vrrpevt_invalid_cksum);
    return nullptr;
  }
  // 2. The version.
  const uint8_t version = msg[kVerType] >> 4;
  if (version != kVersion) {
    // Up to the router lookup no router is known to blame, so these errors go to the engine's own
    // counters.
    ++versionErrors;
    loadmod::genevent(&vrrpevt_invalid_version, int(version));
    return nullptr;
  }
  // 3. The router of the key.
  VrrpVirtRouter* router = findVirtualRouter(ifIndex, msg[kVrid]);
  if (!router) {
    ++vridErrors;
    loadmod::genevent(&vrrpevt_unknown_vrid, int(msg[kVrid]));
    return nullptr;
  }
  // 4. From here on the router's own counters.
  VrrpRouterCounters& c = router->counters;
  // Counted before the remaining checks, so the figure includes advertisements that are rejected
  // below.
  ++c.adsRcvd;
  const auto reject = [&](uint32_t& counter, const char* reason) -> VrrpVirtRouter* {
    ++counter;
    discard(*router, reason);
    return nullptr;
  };
  // Routers on the link send with the full TTL, and each forwarding hop lowers it, so another
  // value shows that the packet did not come straight from a neighbour. The earlier checks have
  // made sure the IP header is held.
  if (ip[kIpTtl] != kTtl) return reject(c.ipTtlErrors, "invalid TTL");
  if ((msg[kVerType] & 0x0F) != kAdvertisement) return reject(c.invalidTypePktsRcvd, "invalid packet type");
  // The addresses and the authentication data must be held: the walk below
  // reads no further.
  if (held < messageBytes(count)) return reject(c.pktLenErrors, "length error");
  // The field has one byte, so the router's interval is narrowed just as sendAdvertisement narrows
  // it.
  if (msg[kInterval] != uint8_t(router->interval)) return reject(c.adIntErrors, "interval mismatch");
  if (count != router->addresses.size()) return reject(c.addrListErrors, "IP address error");
  for (size_t i = 0; i < count; ++i) {
    if (router->ipAddrInList(ose::get32(msg, kAddresses + 4 * i))) continue;
    // An owner (255) is believed whatever it lists.
    if (msg[kPriority] < 255) return reject(c.addrListErrors, "IP address error");
    // The mismatch is counted once, at the first unknown address, and the advertisement is still
    // accepted.
    ++c.addrListErrors;
    break;
  }
  return router;
}

void VrrpImpl::handleAdvertisement(VrrpVirtRouter& router, ose::SIGNAL* pdu) {
  const uint8_t* ip = bytesOf(pdu) + PduSig::kData + PduSig::room(pdu);
  // The header length is used unchecked here because advertisementOk has already found the message
  // to lie within the frame.
  const uint8_t* msg = ip + size_t(ip[kIpVerIhl] & 0x0F) * 4;
  const uint8_t priority = msg[kPriority];
  const uint32_t src = ose::get32(ip, kIpSrc);
  const uint8_t own = router.getActualPriority();
  switch (router.state) {
    case kVrrpInitialize: debug("Received advertisement interval while in INITIALIZE state"); return;
    case kVrrpBackup: {
      // A priority of 0 means the master is resigning: only the skew time is waited, and masterIp
      // keeps its value until a new master is known.
      uint32_t timeout = router.skewTime;
      if (priority == 0) {
        ++router.counters.priZeroPktsRcvd;
      } else {
        // Returning without touching the timer is how preemption works: a weaker master does not
        // hold this router back, and the running master-down timer expires and makes it master.
        // With preemption off, an advertisement of any priority restarts the timer.
        if (router.preempt != kVrrpFalse && priority < own) return;
        timeout = router.masterDownInterval;
        router.masterIp = src;
      }
      if (!restartTimer(router, kMasterDownTimer, timeout))
        debug("Signal allocation failed in handleAdvertisement() with state = BACKUP");
      return;
    }
    case kVrrpMaster:
      if (priority == 0) {
        ++router.counters.priZeroPktsRcvd;
        // Another router is giving up, so this master asserts itself at once and counts its next
        // interval from now.
        sendAdvertisement(router, false);
        if (!restartTimer(router, kAdvertTimer, uint32_t(router.interval) * 1000))
          debug("Signal allocation failed in handleAdvertisement() with state = MASTER");
        return;
      }
      if (priority > own || (priority == own && src > primaryOf(router))) {
        executeTransition(router, kVrrpBecomeBackup);
        // Set after the transition, since masterToBackup leaves masterIp alone and it would
        // otherwise still show this router's own address.
        router.masterIp = src;
      }
      return;
    default: return;
  }
}

// ---------------------------------------------------------------------------
// Timers

void VrrpImpl::armTimer(VrrpVirtRouter& router, ose::SIGNAL** sig, VrrpTimerKind kind, uint32_t ms) {
  // The signal carries the router's key and not a pointer, so a timeout that outlives its router
  // finds nothing instead of reaching freed memory.
  ose::put32(*sig, kVrrpTmoIfIndex, router.ifIndex);
  ose::put8(*sig, kVrrpTmoVrid, router.vrid);
  ose::put32(*sig, kVrrpTmoKind, kind);
  router.timer = ose::request_tmo(ms, sig);
}

bool VrrpImpl::restartTimer(VrrpVirtRouter& router, VrrpTimerKind kind, uint32_t ms) {
  // A signal handed back by the cancel is used again, so restarting a running timer needs no
  // allocation. A router has one timer at most, which is why starting one kind ends the other.
  ose::SIGNAL* sig = router.timer ? ose::cancel_tmo(&router.timer) : nullptr;
  // Cleared before the allocation, so a failure leaves the router plainly without a timer.
  router.timer = 0;
  if (!sig) sig = utils::kalloc(kVrrpTmoSize, kVrrpTmoSig);
  if (!sig) return false;
  armTimer(router, &sig, kind, ms);
  return true;
}

void VrrpImpl::cancelTimer(VrrpVirtRouter& router) {
  // With no timer this does nothing, so it can be called again after a shutdown has already
  // cancelled it.
  if (!router.timer) return;
  if (ose::SIGNAL* sig = ose::cancel_tmo(&router.timer)) ose::free_buf(&sig);
  router.timer = 0;
}

bool VrrpImpl::handleTimeout(ose::SIGNAL** sig) {
  switch (ose::get32(*sig, kVrrpTmoKind)) {
    // The signal goes back to the caller here, because the transition to master arms its
    // advertisement timer with a signal of its own.
    case kMasterDownTimer: handleMasterDownTimer(*sig); return false;
    case kAdvertTimer: return handleAdIntervalTimer(sig);
    default: return false;
  }
}

void VrrpImpl::handleMasterDownTimer(ose::SIGNAL* sig) {
  VrrpVirtRouter* router = findVirtualRouter(ose::get32(sig, kVrrpTmoIfIndex), ose::get8(sig, kVrrpTmoVrid));
  if (!router) return debug("Received master down timeout but can't find associated virtual router");
  if (router->state != kVrrpBackup) return debug("Received master down timeout but not in backup state");
  router->timer = 0;  // received: nothing left to cancel
  // The timer reference must be 0 by now: becomingMaster calls restartTimer, which would otherwise
  // try to cancel a timeout whose signal has already been received.
  executeTransition(*router, kVrrpBecomeMaster);
}

bool VrrpImpl::handleAdIntervalTimer(ose::SIGNAL** sig) {
  VrrpVirtRouter* router = findVirtualRouter(ose::get32(*sig, kVrrpTmoIfIndex), ose::get8(*sig, kVrrpTmoVrid));
  if (!router) return debug("Received advertisement interval timeout but can't find associated virtual router"), false;
  if (router->state != kVrrpMaster)
    return debug("Received advertisement interval timeout but not in master state"), false;
  sendAdvertisement(*router, false);
  // The received signal is armed again, so steady advertising needs no allocation. The interval is
  // read each time, so a changed one takes effect from the next timer.
  armTimer(*router, sig, kAdvertTimer, uint32_t(router->interval) * 1000);
  return true;
}

// ---------------------------------------------------------------------------
// The state table and its actions

void VrrpImpl::executeTransition(VrrpVirtRouter& router, VrrpEvent event) {
  // Both values index the table, so anything past its rows or columns is ignored.
  if (router.state > kVrrpMaster || event > kVrrpBecomeBackup) return;
  const uint32_t old = router.state;
  const VrrpStt::Cell cell = VrrpStt::kTable[old][event];
  // The state must be set before the action runs. On Startup initAction makes a nested transition
  // to backup or master, and setting the state afterwards would put it back to initialize.
  router.state = cell.next;
  const bool changes =
      cell.action != VrrpStt::kNone && cell.action != VrrpStt::kInit && cell.action != VrrpStt::kUnexpected;
  // Startup itself is not reported, only the nested change that follows it. Initialize to backup
  // has no action in the table and so has to be named here to be reported.
  if (changes || (old == kVrrpInitialize && event == kVrrpBecomeBackup)) {
    const std::string name = router.getIfName();
    loadmod::genevent(&vrrpevt_state_change, int(router.vrid), name.c_str(), kStateNames[old], kStateNames[cell.next]);
  }
  switch (cell.action) {
    case VrrpStt::kNone: break;
    case VrrpStt::kInit: initAction(router); break;
    case VrrpStt::kBackupDown: backupDown(router); break;
    case VrrpStt::kMasterDown: masterDown(router); break;
    case VrrpStt::kBecomingMaster: becomingMaster(router); break;
    case VrrpStt::kMasterToBackup: masterToBackup(router); break;
    case VrrpStt::kUnexpected:
      loadmod::genevent(&vrrpevt_unexpected_state_transition, "vrrp", int(old), int(event), int(cell.next));
      break;
  }
}

void VrrpImpl::initAction(VrrpVirtRouter& router) {
  // The router stays in initialize when its interface is down or it is disabled; a later Startup,
  // from handleIfUp or startVirtualRouter, tries again.
  if (!v_host.vipr_vrrpIsIfUp(router.ifIndex) || router.adminState != kVrrpEnabled) return;
  // An actual priority of 255 is that of the address owner, which becomes master at once without
  // listening for another.
  if (router.getActualPriority() < 255) {
    // Without a signal the router still goes to backup, silently.
    restartTimer(router, kMasterDownTimer, router.masterDownInterval);
    // The table gives this step no action, so the master-down timer had to be started beforehand.
    executeTransition(router, kVrrpBecomeBackup);
  } else {
    executeTransition(router, kVrrpBecomeMaster);
  }
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  const std::time_t seconds = now.seconds;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The fields keep the conventions of std::tm, in UTC: months count from 0 and years from 1900,
  // so 2024 is stored as 124.
  router.upTime = {utc.tm_sec,  utc.tm_min,  utc.tm_hour, utc.tm_mday, utc.tm_mon,
                   utc.tm_year, utc.tm_wday, utc.tm_yday, utc.tm_isdst};
}

void VrrpImpl::backupDown(VrrpVirtRouter& router) {
  cancelTimer(router);
  router.upTime = {};
  router.masterIp = 0;
  // Unlike masterDown there are no addresses to withdraw and nothing to advertise, as a backup has
  // done neither.
  notifyIpLayer(router, kVrrpNotActive);
}

void VrrpImpl::masterDown(VrrpVirtRouter& router) {
  notifyIpLayer(router, kVrrpNotActive);
  ipAddressUpdate(router, {}, router.addresses);
  // The timer goes before the last advertisement, so no regular one can follow the resignation.
  cancelTimer(router);
  router.upTime = {};
  router.masterIp = 0;
  ++router.counters.priZeroPktsSent;
  // The source address comes from primaryOf, not from masterIp, so clearing that above does no
  // harm.
  sendAdvertisement(router, true);
}

void VrrpImpl::becomingMaster(VrrpVirtRouter& router) {
  // Set first because the trap below reports it as the new master's address.
  router.masterIp = primaryOf(router);
  sendAdvertisement(router, false);
  notifyIpLayer(router, kVrrpFwdMaster);
  ipAddressUpdate(router, router.addresses, {});
  // A failure here is only logged: the router remains master and the steps below still run.
  if (!restartTimer(router, kAdvertTimer, uint32_t(router.interval) * 1000))
    debug("Resource failure. Advertisment timer not setup.");
  if (trapsEnabled == kVrrpEnabled) loadmod::genevent(&cairn::rfc_trap_vrrp_new_master, router.masterIp);
  ++router.counters.timesMaster;
}

void VrrpImpl::masterToBackup(VrrpVirtRouter& router) {
  // This takes over the signal of the advertisement timer, which ends the regular advertisements
  // in the same step.
  if (!restartTimer(router, kMasterDownTimer, router.masterDownInterval))
    debug("Signal allocation failed in handleAdvertisement() with state = MASTER.");
  notifyIpLayer(router, kVrrpFwdBackup);
  ipAddressUpdate(router, {}, router.addresses);
}

void VrrpImpl::handleIfUp(uint32_t ifIndex) {
  // Keys sort by interface and then by vrid, so starting at vrid 0 and stopping at another ifIndex
  // visits just this interface's routers. The transitions leave the map alone, which keeps the
  // iterator good.
  for (auto it = v_routers.lower_bound({ifIndex, 0}); it != v_routers.end() && it->first.first == ifIndex; ++it) {
    if (it->second->state == kVrrpInitialize)
      executeTransition(*it->second, kVrrpStartup);
    else
      debug("Virtual router not in the initialize state and received an interface up notification");
  }
}

void VrrpImpl::handleIfDown(uint32_t ifIndex) {
  for (auto it = v_routers.lower_bound({ifIndex, 0}); it != v_routers.end() && it->first.first == ifIndex; ++it)
    if (it->second->state != kVrrpInitialize) executeTransition(*it->second, kVrrpShutdown);
}

void VrrpImpl::handleIfDeleted(uint32_t ifIndex) {
  auto it = v_routers.lower_bound({ifIndex, 0});
  while (it != v_routers.end() && it->first.first == ifIndex) {
    VrrpVirtRouter& router = *it->second;
    // The shutdown runs while the router still exists, so a master can withdraw its addresses and
    // send its priority 0 advertisement.
    if (router.state != kVrrpInitialize) executeTransition(router, kVrrpShutdown);
    if (v_tables) v_tables->removeConfigRow(router.ifIndex, router.vrid);
    cancelTimer(router);
    // The erase destroys the router and ends the reference above; going on from the iterator it
    // returns keeps the loop valid.
    it = v_routers.erase(it);
  }
}

}  // namespace strata
