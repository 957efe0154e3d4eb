// The IP routing service module: its life with the agent, its realms and
// their IP interfaces, the IP statistics and the driver's IPPS completions.
// Routes are in svcmod_vipr_np_routes.cpp, ARP entries in
// svcmod_vipr_np_arp.cpp.

#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "svcmod_vipr_np_internal.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace hal {
namespace npdd = hw::np4gs3;
using namespace vipr_internal;

namespace {

template <bool (SvcMod_VIPR_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_VIPR_NP, handler>};
}

using M = SvcMod_VIPR_NP;
const utils::dispatch_map_s svcmod_vipr_dispatch_map[SvcMod_VIPR_NP::kDispatchEntries] = {
    entry<&M::handleIfAddReqSig>(HalViprIfAddReq::kNumber),
    entry<&M::handleIfRmReqSig>(HalViprIfRmReq::kNumber),
    entry<&M::handleIfSetVrrpStateReqSig>(HalViprVrrpStateReq::kNumber),
    entry<&M::handleFwdEntryAddReqSig>(HalViprFwdAddReq::kNumber),
    entry<&M::handleFwdEntryRmReqSig>(HalViprFwdRmReq::kNumber),
    entry<&M::handleFwdEntryQueryReqSig>(HalViprFwdQueryReq::kNumber),
    entry<&M::handleArpEntryAddReqSig>(HalViprArpAddReq::kNumber),
    entry<&M::handleArpEntryRmReqSig>(HalViprArpRmReq::kNumber),
    entry<&M::handleArpEntryQueryReqSig>(kArpQueryRequest),
    entry<&M::handleQueryIpGlobalStatsReqSig>(HalViprGlobalStatsReq::kNumber),
    entry<&M::handleQueryIpIntfStatsReqSig>(HalViprIntfStatsReq::kNumber),
    entry<&M::handleRealmAddReqSig>(HalViprRealmAddReq::kNumber),
    entry<&M::handleRealmRmReqSig>(HalViprRealmRmReq::kNumber),
    entry<&M::handlePduCreditReqSig>(HalViprPduCreditReq::kNumber),
    entry<&M::handlePacketSendSig>(kHalPacketSend),
    entry<&M::handleViprAttachSig>(HalViprAttachSig::kNumber),
    entry<&M::handleViprUpcallSig>(kViprUpcallSig),
};

// The driver's IPPS upcall types.
enum : uint16_t {
  kFwdAdd = 1,
  kFwdModify = 2,
  kFwdRemove = 3,
  kFwdQuery = 4,
  kArpAdd = 6,
  kArpModify = 7,
  kArpRemove = 8,
  kArpQuery = 9,
  kFwdParms = 11,
  kCounterQuery = 13,
  kEntryCounterQuery = 22
};

// A realm's fragment counters into the global statistics' reply.
void putFragCounters(uint8_t* reply, const IpFragCounters& f) {
  const uint64_t counters[] = {
      f.ip_frags_ReceivedGoodFrags,    f.ip_frags_DroppedFrags,       f.ip_frags_DiscardedFrags,
      f.ip_frags_len_below_iphl(),     f.ip_frags_len_exceeds_iphl(), f.ip_frags_tiny_fragment(),
      f.ip_frags_ping_of_death(),      f.ip_frags_no_memory(),        f.ip_frags_error_purged,
      f.ip_frags_CompletedPktsSent,    f.ip_frags_CompletedPktsBad,   f.ip_frags_CompletedPktsDropped,
      f.ip_frags_IncompletePktsTimeout};
  for (size_t i = 0; i < std::size(counters); ++i) ose::put64(reply, kFragCounters + 8 * i, counters[i]);
}

// Whether the answer holds record i of its count, through its code at +12.
bool holds_record(const npdd::np_upcall_s& u, uint32_t i, uint32_t recordBytes) {
  return i < u.count && i * recordBytes + 13 <= u.bytes;
}

// The completion of an add, modify or remove (`which` 0, 1 or 2: the
// order of their upcall types).
void complete(SvcMod_ASO_Persistent_Object& object, uint32_t which, np_mask_t bit, uint32_t correlator, uint8_t cc) {
  if (which == 0) object.addUpcall(bit, correlator, cc);
  if (which == 1) object.modifyUpcall(bit, correlator, cc);
  if (which == 2) object.removeUpcall(bit, correlator, cc);
}

// A completion record's own code, else the answer's.
uint8_t record_code(const npdd::np_upcall_s& u, const uint8_t* record, uint32_t at) {
  return record[at] ? record[at] : u.completion;
}

}  // namespace

uint32_t svcmod_vipr_ipps_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_VIPR_NP*>(user)->ipps_upcall(upcall) : 0;
}

// ---------------------------------------------------------------------------
// The module

SvcMod_VIPR_NP::SvcMod_VIPR_NP(AnvilNP* agent)
    : SvcMod_NP(svcmod_id_t::VIPR, agent),
      m_fwdParmsTable(std::make_unique<SvcMod_ASO_FwdParms_Object_Table>()),
      m_counterQueryTable(std::make_unique<SvcMod_ASO_CounterQuery_Object_Table>()),
      m_entryCounterQueryTable(std::make_unique<SvcMod_ASO_EntryCounterQuery_Object_Table>()) {}

SvcMod_VIPR_NP::~SvcMod_VIPR_NP() { deregisterService(); }

const utils::dispatch_map_s* SvcMod_VIPR_NP::getDispatchMap() const { return svcmod_vipr_dispatch_map; }

int SvcMod_VIPR_NP::init() {
  if (m_frags.start_ager() != 0) return UNEXPECTED_ERROR;
  if (const uint32_t rc = npdd::np_ipps_rcvCtrl_register(this, svcmod_vipr_ipps_upcall, &m_ippsHandle)) {
    VIPR_TRACE(HAL_LVL_ERR, "np_ipps_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return IPPS_RCV_CTRL_REG_FAIL;
  }
  m_fwdParmsTable->userHandle = m_counterQueryTable->userHandle = m_entryCounterQueryTable->userHandle = m_ippsHandle;
  if (!configureFwdParms()) return UNEXPECTED_ERROR;
  return SvcMod_NP::init();
}

int SvcMod_VIPR_NP::cleanup() {
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_ippsHandle)) {
    VIPR_TRACE(HAL_LVL_ERR, "np_ipps_rcvCtrl_deregister rc: 0x%0X(%s)", rc, asoRcToText(rc));
    return IPPS_RCV_CTRL_DEREG_FAIL;
  }
  // The service goes with the module's requests.
  deregisterService();
  return SvcMod_NP::cleanup();
}

void SvcMod_VIPR_NP::addNp(np_mask_t mask) {
  m_npMask |= mask;
  m_fwdParmsTable->addNp(mask);
  m_counterQueryTable->addNp(mask);
  m_entryCounterQueryTable->addNp(mask);
  for (auto& realm : m_realms)
    if (realm) realm->addNp(mask);
  if (npAgent->L2L3Master()) registerService();
}

void SvcMod_VIPR_NP::removeNp(np_mask_t mask) {
  m_npMask &= np_mask_t(~mask);
  m_fwdParmsTable->removeNp(mask);
  m_counterQueryTable->removeNp(mask);
  m_entryCounterQueryTable->removeNp(mask);
  for (auto& realm : m_realms)
    if (realm) realm->removeNp(mask);
}

void SvcMod_VIPR_NP::registerService() {
  if (m_serviceRegistered) return;
  if (const uint32_t status = utils::ezns_RegisterName(npAgent->getEZNSHandle(), kHalL2L3Service)) {
    VIPR_TRACE(HAL_LVL_ERR, "Unable to register %s service on Name Server, estatus: 0x%08X", kHalL2L3Service, status);
    return;
  }
  VIPR_TRACE(HAL_LVL_DEBUG, "Registered %s service on Name Server", kHalL2L3Service);
  m_serviceRegistered = 1;
}

void SvcMod_VIPR_NP::deregisterService() {
  if (!m_serviceRegistered) return;
  m_serviceRegistered = 0;
  if (const uint32_t status = utils::ezns_DeregisterName(npAgent->getEZNSHandle(), kHalL2L3Service))
    VIPR_TRACE(HAL_LVL_ERR, "Unable to deregister %s service on Name Server, estatus: 0x%08X", kHalL2L3Service, status);
  else
    VIPR_TRACE(HAL_LVL_DEBUG, "Deregistered %s service on Name Server", kHalL2L3Service);
}

// ---------------------------------------------------------------------------
// Requests

bool SvcMod_VIPR_NP::accepted(ose::SIGNAL** sig, ose::OSBUFSIZE size, bool version) {
  if (ose::sigsize(sig) < HalHeader::kSize) {
    VIPR_TRACE(HAL_LVL_ERR, "request of %u bytes from 0x%08X dropped", ose::sigsize(sig), ose::sender(sig));
    ose::free_buf(sig);
    return false;
  }
  ose::put32(*sig, HalHeader::kNumber, ose::get32(*sig, HalHeader::kNumber) + 1);
  if (version && !assertSigVersion(sig, 0)) return false;
  if (ose::sigsize(sig) < size) {
    VIPR_TRACE(HAL_LVL_ERR, "request %u of %u bytes, %u needed", ose::get32(*sig, 0) - 1, ose::sigsize(sig), size);
    returnToSender(sig, kFailed, INVALID_ARG, 0);
    return false;
  }
  return true;
}

SvcMod_VIPR_RealmInfo* SvcMod_VIPR_NP::requestRealm(ose::SIGNAL** sig) {
  const uint32_t number = ose::get32(*sig, kRequestRealm);
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid realm or realm not initialized, %u", number);
    returnToSender(sig, kFailed, 0, 0);
  }
  return r;
}

SvcMod_VIPR_RealmInfo* SvcMod_VIPR_NP::realm(uint32_t number) const {
  return number < kRealms ? m_realms[number].get() : nullptr;
}

SvcMod_VIPR_RealmInfo* SvcMod_VIPR_NP::addRealm(uint32_t number) {
  if (number >= kRealms) return nullptr;
  if (m_realms[number]) return m_realms[number].get();
  auto* made = new (std::nothrow) SvcMod_VIPR_RealmInfo(number, npAgent);
  if (!made) {
    VIPR_TRACE(HAL_LVL_ERR, "can't alloc SvcMod_VIPR_RealmInfo");
    return nullptr;
  }
  std::unique_ptr<SvcMod_VIPR_RealmInfo> record(made);
  if (record->init(m_ippsHandle, this) != 0) {
    VIPR_TRACE(HAL_LVL_ERR, "can't init SvcMod_VIPR_RealmInfo");
    return nullptr;
  }
  m_realms[number] = std::move(record);
  return made;
}

bool SvcMod_VIPR_NP::handleRealmAddReqSig(ose::SIGNAL** sig) {
  using R = HalViprRealmAddReq;
  if (!accepted(sig, R::kSize, false)) return true;
  const uint32_t number = ose::get32(*sig, R::kRealm);
  const uint8_t subscriber = ose::get8(*sig, R::kSubscriber);
  const uint32_t credit = ose::get32(*sig, R::kCredit);
  VIPR_TRACE(HAL_LVL_DEBUG, "handleRealmAddReqSig - realm: %u, subscriber: %u initialPduCredit: %u", number, subscriber,
             credit);
  if (number >= kRealms) {
    VIPR_TRACE(HAL_LVL_ERR, "trying to add realm too big, %u", number);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  SvcMod_VIPR_RealmInfo* r = addRealm(number);
  if (!r) {
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const ose::PROCESS from = ose::sender(sig);
  if (ose::get8(*sig, R::kAttach)) {
    if (r->m_attached)
      VIPR_TRACE(HAL_LVL_ERR, "two viprs adding the same realm, pids: 0x%0x, 0x%0x", r->m_viprPid, from);
    ose::SIGNAL* attach = utils::kalloc(HalViprAttachSig::kSize, HalViprAttachSig::kNumber);
    if (!attach) {
      VIPR_TRACE(HAL_LVL_ERR, "can't get attach buffer");
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
    std::memset(reinterpret_cast<uint8_t*>(attach) + 4, 0, HalViprAttachSig::kSize - 4);
    ose::put32(attach, HalViprAttachSig::kRealm, number);
    // An older supervision is kept running: its signal still empties the
    // realm when its process ends.
    r->m_attachRef = ose::attach(&attach, from);
    r->m_attached = 1;
    r->m_supervisors.push_back(from);
  }
  r->addNp(m_npMask);
  r->m_viprPid = from;
  r->m_viprIfIndex = ose::get32(*sig, R::kIpIfIndex);
  r->setSubscriber(subscriber);
  r->m_pduCredit = credit;
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_VIPR_NP::handleRealmRmReqSig(ose::SIGNAL** sig) {
  using R = HalViprRealmRmReq;
  if (!accepted(sig, R::kSize, false)) return true;
  const uint32_t number = ose::get32(*sig, R::kRealm);
  VIPR_TRACE(HAL_LVL_DEBUG, "handleRealmRmReqSig - realm %u", number);
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "trying to delete invalid realm, %u", number);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  if (r->m_attached) {
    ose::detach(&r->m_attachRef);
    r->m_attached = 0;
    // The newest supervisor's attach is the one withdrawn.
    if (!r->m_supervisors.empty()) r->m_supervisors.pop_back();
  }
  r->cleanup(this);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_VIPR_NP::handleViprAttachSig(ose::SIGNAL** sig) {
  const uint32_t number =
      ose::sigsize(sig) >= HalViprAttachSig::kSize ? ose::get32(*sig, HalViprAttachSig::kRealm) : kRealms;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleViprAttachSig - entry, realm: %u", number);
  SvcMod_VIPR_RealmInfo* r = realm(number);
  const ose::PROCESS from = ose::sender(sig);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "bad realm in attach message??, %u", number);
  } else if (auto it = std::find(r->m_supervisors.begin(), r->m_supervisors.end(), from);
             it == r->m_supervisors.end()) {
    // Only the end of a process the realm watches empties it.
    VIPR_TRACE(HAL_LVL_ERR, "attach message for realm %u from 0x%08X, which it does not watch", number, from);
  } else {
    r->m_supervisors.erase(it);
    r->cleanup(this);
    r->m_attached = 0;
    r->m_attachRef = 0;
  }
  ose::free_buf(sig);
  return true;
}

// ---------------------------------------------------------------------------
// IP interfaces

bool SvcMod_VIPR_NP::handleIfAddReqSig(ose::SIGNAL** sig) {
  using A = HalViprIfAddReq;
  if (!accepted(sig, A::kSize)) return true;
  const uint32_t ifIndex = ose::get32(*sig, A::kIfIndex);
  const uint32_t viprIfId = ose::get32(*sig, A::kIpIfId);
  VIPR_TRACE(HAL_LVL_DEBUG, "IfAdd, realm: %u, if: 0x%08X, mtu: %u, encaps: %u, vipr if: 0x%08X",
             ose::get32(*sig, A::kRealm), ifIndex, ose::get32(*sig, A::kMtu), ose::get8(*sig, A::kEncapsulation),
             viprIfId);
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  const uint32_t context = viprIfId & kContextMask;
  if (context == 0 || context == kContextMask) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid interface context: 0x%0X, viprIfId: 0x%08X", context, viprIfId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  SvcMod_VIPR_If_Entry* entry = r->createIfEntry(ifIndex, npAgent);
  if (!entry) {
    VIPR_TRACE(HAL_LVL_ERR, "Couldn't create interface interface: 0x%08X", ifIndex);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  entry->m_viprIfId = viprIfId;
  entry->m_mtu = ose::get32(*sig, A::kMtu);
  entry->m_encaps = ose::get8(*sig, A::kEncapsulation);
  if (entry->enable()) VIPR_TRACE(HAL_LVL_ERR, "Enable failed for IF: 0x%08X", ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_VIPR_NP::handleIfRmReqSig(ose::SIGNAL** sig) {
  using R = HalViprIfRmReq;
  if (!accepted(sig, R::kSize)) return true;
  const uint32_t ifIndex = ose::get32(*sig, R::kIfIndex);
  VIPR_TRACE(HAL_LVL_DEBUG, "IfRm, realm: %u, if: 0x%08X", ose::get32(*sig, R::kRealm), ifIndex);
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  SvcMod_VIPR_If_Entry* entry = r->findIfEntry(ifIndex);
  if (!entry) {
    VIPR_TRACE(HAL_LVL_ERR, "Couldn't find interface interface: 0x%08X", ifIndex);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  if (entry->disable()) VIPR_TRACE(HAL_LVL_ERR, "Disable failed for IF: 0x%08X", ifIndex);
  r->deleteIfEntry(ifIndex);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_VIPR_NP::handleIfSetVrrpStateReqSig(ose::SIGNAL** sig) {
  using V = HalViprVrrpStateReq;
  if (!accepted(sig, V::kVrid + 1)) return true;
  const uint32_t ifIndex = ose::get32(*sig, V::kIfIndex);
  const uint8_t state = ose::get8(*sig, V::kState), vrid = ose::get8(*sig, V::kVrid);
  VIPR_TRACE(HAL_LVL_DEBUG, "SetVrrpStateSig, realm: %u, if: 0x%08X, VRID: %u, State: %s", ose::get32(*sig, V::kRealm),
             ifIndex, vrid, state ? "Active" : "Standby");
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  SvcMod_VIPR_If_Entry* entry = r->findIfEntry(ifIndex);
  if (!entry) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid interface 0x%08X?", ifIndex);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  if (entry->setVrrpState(state, vrid)) {
    VIPR_TRACE(HAL_LVL_ERR, "setVrrpState failed, VRID: %u", vrid);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

uint8_t SvcMod_VIPR_NP::getSubscriber(uint32_t number) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm: %u???", number);
    return 0;
  }
  return r->m_subscriber;
}

SvcMod_VIPR_If_Entry* SvcMod_VIPR_NP::findIfEntryFromContext(uint32_t number, uint16_t context) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid realm or realm not initialized, %u", number);
    return nullptr;
  }
  return r->findIfEntryFromContext(context);
}

template <class Module>
uint32_t SvcMod_VIPR_If_Entry::configLowerIP(Module& module, bool on, uint32_t offMtu) {
  const uint32_t rc =
      on ? module.configIP(m_ifIndex, 1, m_mtu, m_encaps, m_realmInfo->m_realm, m_realmInfo->m_subscriber,
                           uint16_t(m_viprIfId & kContextMask), m_vrrpActiveMask)
         : module.configIP(m_ifIndex, 0, offMtu, 0, 0, 0, 0, 0);
  return rc ? uint32_t(UNEXPECTED_ERROR) : 0u;
}

uint32_t SvcMod_VIPR_If_Entry::configIP(bool on) {
  const uint32_t type = vipr_layer_type(m_ifIndex);
  switch (type) {
    case kViprLayerCorral:
    case kViprLayerIp:
    case kViprLayerEthMgmt: return 0;
    // Off, a port goes back to the plain Ethernet MTU; the LAG module
    // chooses its own.
    case kViprLayerEth: return configLowerIP(m_agent->eth, on, 1500);
    case kViprLayerLag: return configLowerIP(m_agent->lag, on, 0);
    // Off, the VLAN module puts back the plain Ethernet MTU itself.
    case kViprLayerVlan: return configLowerIP(m_agent->vlan, on, 1500);
    default: VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", type); return 0;
  }
}

uint32_t SvcMod_VIPR_If_Entry::enable() { return configIP(true); }
uint32_t SvcMod_VIPR_If_Entry::disable() { return configIP(false); }

uint32_t SvcMod_VIPR_If_Entry::setVrrpState(uint8_t active, uint8_t vrid) {
  if (vrid < 1 || vrid > 16) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid VRRP VRID: %u ", vrid);
    return UNEXPECTED_ERROR;
  }
  const uint32_t bit = 1u << (vrid - 1);
  m_vrrpActiveMask = active ? m_vrrpActiveMask | bit : m_vrrpActiveMask & ~bit;
  enable();
  return 0;
}

// ---------------------------------------------------------------------------
// Realm records

SvcMod_VIPR_RealmInfo::SvcMod_VIPR_RealmInfo(uint32_t realm, AnvilNP* agent) : m_realm(realm), agent_(agent) {}

SvcMod_VIPR_RealmInfo::~SvcMod_VIPR_RealmInfo() {
  if (m_attached) ose::detach(&m_attachRef);
  // The routes and ARP objects go with the tables: the entries only let go
  // of them.
  for (auto& [key, entry] : m_arpEntries) entry->forget();
  for (auto& [key, dasvi] : m_dasviEntries) dasvi->m_hosts.forget();
  m_dasviEntries.clear();
  m_arpEntries.clear();
}

uint32_t SvcMod_VIPR_RealmInfo::init(uint32_t ippsHandle, SvcMod_VIPR_NP* module) {
  m_fwdTable.reset(new (std::nothrow) SvcMod_ASO_Fwd_Object_Table(agent_));
  m_arpTable.reset(new (std::nothrow) SvcMod_ASO_Arp_Object_Table());
  m_fwdQueryTable.reset(new (std::nothrow) SvcMod_ASO_FwdQuery_Object_Table(module));
  m_arpQueryTable.reset(new (std::nothrow) SvcMod_ASO_ArpQuery_Object_Table());
  if (!m_fwdTable || !m_arpTable || !m_fwdQueryTable || !m_arpQueryTable) return UNEXPECTED_ERROR;
  m_fwdTable->userHandle = m_arpTable->userHandle = m_fwdQueryTable->userHandle = m_arpQueryTable->userHandle =
      ippsHandle;
  setSubscriber(0);
  return 0;
}

void SvcMod_VIPR_RealmInfo::cleanup(SvcMod_VIPR_NP* module) {
  m_dasviEntries.clear();
  m_arpEntries.clear();
  std::vector<SvcMod_ASO_Fwd_Object*> routes;
  for (const auto& [key, object] : m_fwdTable->objects) routes.push_back(static_cast<SvcMod_ASO_Fwd_Object*>(object));
  for (SvcMod_ASO_Fwd_Object* route : routes) module->deleteFwdObject(route);
  m_ifEntries.clear();
}

void SvcMod_VIPR_RealmInfo::setSubscriber(uint8_t subscriber) {
  m_subscriber = subscriber;
  m_fwdTable->maxObjectCount = m_arpTable->maxObjectCount = subscriber ? kSubscriberObjects : kSystemObjects;
}

SvcMod_VIPR_If_Entry* SvcMod_VIPR_RealmInfo::findIfEntry(uint32_t ifIndex) {
  auto it = m_ifEntries.find(ifIndex);
  return it == m_ifEntries.end() ? nullptr : it->second.get();
}

SvcMod_VIPR_If_Entry* SvcMod_VIPR_RealmInfo::findIfEntryFromContext(uint16_t context) {
  for (const auto& [ifIndex, entry] : m_ifEntries)
    if ((entry->m_viprIfId & kContextMask) == context) return entry.get();
  return nullptr;
}

SvcMod_VIPR_If_Entry* SvcMod_VIPR_RealmInfo::createIfEntry(uint32_t ifIndex, AnvilNP* agent) {
  if (SvcMod_VIPR_If_Entry* existing = findIfEntry(ifIndex)) return existing;
  auto* made = new (std::nothrow) SvcMod_VIPR_If_Entry(ifIndex, this, agent);
  if (made) m_ifEntries[ifIndex].reset(made);
  return made;
}

void SvcMod_VIPR_RealmInfo::deleteIfEntry(uint32_t ifIndex) { m_ifEntries.erase(ifIndex); }

bool SvcMod_VIPR_RealmInfo::usePduCredit() {
  if (m_pduCredit > 0) {
    --m_pduCredit;
    m_counters.noCreditsRun = 0;
    return true;
  }
  ++m_counters.noCredits;
  if (++m_counters.noCreditsRun > m_counters.noCreditsBurst) m_counters.noCreditsBurst = m_counters.noCreditsRun;
  return false;
}

void SvcMod_VIPR_RealmInfo::addNp(np_mask_t mask) {
  m_fwdTable->addNp(mask);
  m_arpTable->addNp(mask);
  m_fwdQueryTable->addNp(mask);
  m_arpQueryTable->addNp(mask);
}

void SvcMod_VIPR_RealmInfo::removeNp(np_mask_t mask) {
  m_fwdTable->removeNp(mask);
  m_arpTable->removeNp(mask);
  m_fwdQueryTable->removeNp(mask);
  m_arpQueryTable->removeNp(mask);
}

// ---------------------------------------------------------------------------
// IP statistics

bool SvcMod_VIPR_NP::queryIpStats(ose::SIGNAL** sig, const aso_object_key_t& key, uint32_t context, np_mask_t npMask) {
  SvcMod_ASO_CounterQuery_Object* query = m_counterQueryTable->add(key);
  if (!query) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    returnToSender(sig, kFailed, HalHeader::kTryAgain, 0);
    return true;
  }
  seedCorrelator(query);
  query->m_context = context;
  query->requestSig = *sig;
  *sig = nullptr;
  query->query(npMask);
  return true;
}

bool SvcMod_VIPR_NP::handleQueryIpGlobalStatsReqSig(ose::SIGNAL** sig) {
  using G = HalViprGlobalStatsReq;
  if (!accepted(sig, G::kSize)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleQueryIpGlobalStatsReqSig - entry, pSig=0x%x", ose::get32(*sig, 0));
  const uint32_t number = ose::get32(*sig, G::kRealm);
  aso_object_key_t key;
  setKey(key, number, 0);
  if (m_counterQueryTable->find(key, 0)) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    returnToSender(sig, kFailed, HalHeader::kTryAgain, 0);
    return true;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(*sig);
  std::memset(bytes + kGlobalNpCounters, 0, G::kSize - kGlobalNpCounters);
  if (SvcMod_VIPR_RealmInfo* r = realm(number)) {
    putFragCounters(bytes, r->m_fragCounters);
    vipr_realm_counters_s& c = r->m_counters;
    ose::put64(bytes, kHalViprPdus, c.halViprPdus);
    ose::put64(bytes, kViprHalPdus, c.viprHalPdus);
    ose::put64(bytes, kCurrentCredits, r->m_pduCredit);
    ose::put64(bytes, kNoCredits, c.noCredits);
    ose::put64(bytes, kNoCreditsBurst, c.noCreditsBurst);
    if (ose::get8(*sig, G::kFlag)) {
      const uint64_t run = c.noCreditsRun;
      c = {};
      c.noCreditsRun = run;
      r->m_fragCounters = {};
    }
  }
  return queryIpStats(sig, key, 0, kAllNps);
}

bool SvcMod_VIPR_NP::handleQueryIpIntfStatsReqSig(ose::SIGNAL** sig) {
  using I = HalViprIntfStatsReq;
  if (!accepted(sig, I::kSize)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleQueryIpIntfStatsReqSig - entry, pSig=0x%x", ose::get32(*sig, 0));
  std::memset(reinterpret_cast<uint8_t*>(*sig) + kGlobalNpCounters, 0, I::kSize - kGlobalNpCounters);
  const uint32_t ifIndex = ose::get32(*sig, I::kIfIndex);
  const uint32_t type = vipr_layer_type(ifIndex);
  if (type != kViprLayerEth) {
    if (type == kViprLayerVlan)
      VIPR_TRACE(HAL_LVL_ERR, "IfQuery, not supported on VLAN interfaces, if: 0x%08X", ifIndex);
    else if (type == kViprLayerLag)
      VIPR_TRACE(HAL_LVL_ERR, "IfQuery, not supported on LAG interfaces, if: 0x%08X", ifIndex);
    else
      VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", type);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  uint16_t blade = 0;
  uint32_t port = 0, handle = 0;
  if (npAgent->eth.ifIndexToTbTp(ifIndex, &blade, &port) || npAgent->eth.ifIndexToIfHandle(ifIndex, &handle)) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid if: 0x%08X", ifIndex);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  aso_object_key_t key;
  setKey(key, ifIndex, 0);
  return queryIpStats(sig, key, handle, np_bit(blade));
}

// ---------------------------------------------------------------------------
// The driver's completions

void SvcMod_VIPR_NP::seedCorrelator(SvcMod_ASO_Query_Object* query) {
  nextCorrelatorBase_ += kCorrelatorRange;
  query->correlator = nextCorrelatorBase_;
}

SvcMod_ASO_Query_Object* SvcMod_VIPR_NP::queryAnswered(SvcMod_ASO_Object_Table& table, const npdd::np_upcall_s& u) {
  const np_mask_t bit = np_bit(u.sourceNp);
  for (const auto& [key, object] : table.objects) {
    auto* query = static_cast<SvcMod_ASO_Query_Object*>(object);
    if (query->correlator == u.correlator && (query->outstanding & bit)) return query;
  }
  return nullptr;
}

uint32_t SvcMod_VIPR_NP::ipps_upcall(const npdd::np_upcall_s& u) {
  const np_mask_t bit = np_bit(u.sourceNp);
  VIPR_TRACE(HAL_LVL_DEBUG, "ipps_upcall: sourceNp: %u (mask 0x%0X)", u.sourceNp, bit);
  switch (u.type) {
    case kFwdAdd:
    case kFwdModify:
    case kFwdRemove: routeUpcall(u); break;
    case kArpAdd:
    case kArpModify:
    case kArpRemove: arpUpcall(u); break;
    case kFwdQuery: realmQueryUpcall(u, true); break;
    case kArpQuery: realmQueryUpcall(u, false); break;
    case kFwdParms: {
      const uint8_t cc = u.bytes > 2 ? record_code(u, u.data, 2) : u.completion;
      VIPR_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "config fwd parms upcall cc: 0x%0X (%s)", cc, asoCcToText(cc));
      aso_object_key_t key;
      setKey(key, 0, 0);
      if (auto* parms = m_fwdParmsTable->find(key)) parms->addUpcall(bit, u.correlator, cc);
      break;
    }
    case kCounterQuery: {
      VIPR_TRACE(HAL_LVL_DEBUG, "query counter upcall");
      const uint8_t cc = u.count == u.expected ? u.completion : SvcMod_ASO_Query_Object::kQueryFailed;
      if (SvcMod_ASO_Query_Object* query = queryAnswered(*m_counterQueryTable, u))
        query->queryUpcall(bit, u.correlator, cc, u.bytes, u.data);
      else
        VIPR_TRACE(HAL_LVL_ERR, "no counter query awaits correlator %u from NP %u", u.correlator, u.sourceNp);
      break;
    }
    case kEntryCounterQuery: {
      if (u.bytes < 8) {
        VIPR_TRACE(HAL_LVL_ERR, "entry counter answer of %u bytes", u.bytes);
        break;
      }
      const uint8_t cc = u.count == u.expected ? u.completion : SvcMod_ASO_Query_Object::kQueryFailed;
      aso_object_key_t key;
      setKey(key, ose::get32(u.data, 4), 0);
      if (auto* query = m_entryCounterQueryTable->find(key)) query->queryUpcall(bit, u.correlator, cc, u.bytes, u.data);
      break;
    }
    default: VIPR_TRACE(HAL_LVL_ERR, "unexpected upcall, type: %u", u.type); break;
  }
  return 0;
}

void SvcMod_VIPR_NP::routeUpcall(const npdd::np_upcall_s& u) {
  static const char* const kTexts[] = {"add fwd elem realm: %u; ipAddr: %u.%u.%u.%u/%u; cc: 0x%0X (%s)",
                                       "mod fwd elem realm: %u; ipAddr: %u.%u.%u.%u/%u; cc: 0x%0X (%s)",
                                       "rm fwd elem realm: %u; ipAddr: %u.%u.%u.%u/%u; cc: 0x%0X (%s)"};
  const np_mask_t bit = np_bit(u.sourceNp);
  for (uint32_t i = 0; holds_record(u, i, kRouteRecordBytes); ++i) {
    const uint8_t* rec = u.data + i * kRouteRecordBytes;
    const uint32_t number = ose::get16(rec, 0), length = ose::get16(rec, 4), address = ose::get32(rec, 8);
    const uint8_t cc = record_code(u, rec, 12);
    VIPR_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, kTexts[u.type - kFwdAdd], number, IP_ARGS(address), length, cc,
               asoCcToText(cc));
    SvcMod_VIPR_RealmInfo* r = realm(number);
    if (!r) continue;
    aso_object_key_t key;
    setKey(key, address, length);
    SvcMod_ASO_Fwd_Object* route = r->m_fwdTable->find(key);
    if (!route) continue;
    complete(*route, u.type - kFwdAdd, bit, u.correlator, cc);
  }
}

void SvcMod_VIPR_NP::arpUpcall(const npdd::np_upcall_s& u) {
  static const char* const kTexts[] = {"add arp elem realm: %u; ipAddr: %u.%u.%u.%u; if: 0x%08X, cc: 0x%0X (%s)",
                                       "modify arp elem realm: %u; ipAddr: %u.%u.%u.%u; if: 0x%08X, cc: 0x%0X (%s)",
                                       "remove arp elem realm: %u; ipAddr: %u.%u.%u.%u; if: 0x%08X, cc: 0x%0X (%s)"};
  const np_mask_t bit = np_bit(u.sourceNp);
  for (uint32_t i = 0; holds_record(u, i, kArpRecordBytes); ++i) {
    const uint8_t* rec = u.data + i * kArpRecordBytes;
    const uint32_t number = ose::get16(rec, 0), handle = ose::get32(rec, 4), address = ose::get32(rec, 8);
    const uint8_t cc = record_code(u, rec, 12);
    VIPR_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, kTexts[u.type - kArpAdd], number, IP_ARGS(address), handle, cc,
               asoCcToText(cc));
    SvcMod_VIPR_RealmInfo* r = realm(number);
    if (!r) continue;
    // The objects are keyed by port, the answer names the interface handle
    // its request carried.
    SvcMod_ASO_Arp_Object* arp = nullptr;
    aso_object_key_t from;
    setKey(from, address, 0);
    for (auto it = r->m_arpTable->objects.lower_bound(from); it != r->m_arpTable->objects.end(); ++it) {
      if (it->first.first != address) break;
      auto* candidate = static_cast<SvcMod_ASO_Arp_Object*>(it->second);
      if (ose::get32(candidate->m_entry, SvcMod_ASO_Arp_Object::kInterface) == handle) {
        arp = candidate;
        break;
      }
    }
    if (!arp) {
      VIPR_TRACE(HAL_LVL_ERR, "object not found, %s{0x%08X:0x%08X}", SvcMod_ASO_Arp_Object::kType, address, handle);
      continue;
    }
    complete(*arp, u.type - kArpAdd, bit, u.correlator, cc);
  }
}

void SvcMod_VIPR_NP::realmQueryUpcall(const npdd::np_upcall_s& u, bool route) {
  // The answer names what the NP found, which need not be what was asked:
  // the query is the one that awaits the correlator.
  const uint8_t* d = u.data;
  if (route && u.bytes >= kRouteQueryRecordBytes) {
    const uint8_t cc = record_code(u, d, 16);
    VIPR_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "query fwd elem realm: %u; ipAddr: " IP_FMT "/%u; cc: 0x%0X (%s)",
               ose::get16(d, 148), IP_ARGS(ose::get32(d, 4)), ose::get16(d, 0), cc, asoCcToText(cc));
  } else if (!route && u.bytes >= kArpQueryRecordBytes) {
    const uint8_t cc = record_code(u, d, 8);
    VIPR_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG,
               "query arp results realm: %u, ipAddr: " IP_FMT
               "; mac: %02x:%02x:%02x:%02x:%02x:%02x; cc: 0x%0X (%s), if: 0x%08X",
               ose::get16(d, 0), IP_ARGS(ose::get32(d, 4)), d[9], d[10], d[11], d[12], d[13], d[14], cc,
               asoCcToText(cc), ose::get32(d, 16));
  }
  for (const auto& r : m_realms) {
    if (!r) continue;
    SvcMod_ASO_Object_Table& table = route ? static_cast<SvcMod_ASO_Object_Table&>(*r->m_fwdQueryTable)
                                           : static_cast<SvcMod_ASO_Object_Table&>(*r->m_arpQueryTable);
    if (SvcMod_ASO_Query_Object* query = queryAnswered(table, u)) {
      query->queryUpcall(np_bit(u.sourceNp), u.correlator, u.completion, u.bytes, u.data);
      return;
    }
  }
  VIPR_TRACE(HAL_LVL_ERR, "no query awaits correlator %u from NP %u", u.correlator, u.sourceNp);
}

}  // namespace hal
