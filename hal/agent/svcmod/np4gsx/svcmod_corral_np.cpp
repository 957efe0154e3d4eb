// The virtual-service module: its start and end, the NPs joining and
// leaving, client registration, the index pools of the hardware blocks and
// the routing of the driver's completions.

#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"

#include <cstring>
#include <new>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using C = SvcMod_CORRAL_NP;
using W = aso_tsm_write_s;
using CS = SvcMod_ASO_CounterSetQuery_Object;

constexpr uint32_t kInitUpcallFailed = 43, kCleanupUpcallFailed = 55;
constexpr uint8_t kFailed = HalHeader::kStatusFailed;

// A guided command's answer echoes the frame header (12 bytes) and the
// command: its type byte, sub-command (16 at 6) and object index (16 at 10).
constexpr uint32_t kMsgCommand = 12, kMsgSubCommand = kMsgCommand + 6, kMsgIndex = kMsgCommand + 10,
                   kMsgBytes = kMsgIndex + 2;
constexpr uint16_t kGuidedAnswer = 1;
// A guided frame's echo: its 4-byte header, then the first command word,
// whose last byte is its mode and type ('B': an indirect software action).
constexpr uint32_t kFrameCommand = 7;
constexpr uint8_t kSoftwareAction = 'B';
// The tree answers: a firewall MAC's leaf ({VLAN 16 at 10, MAC at 4}).
enum : uint16_t { kLeafInserted = 45, kLeafDeleted = 46, kLeafRead = 48 };
constexpr uint16_t kFwMacTree = SvcMod_ASO_FwMac_Object::kTree;
constexpr uint32_t kLeafMacAt = 4, kLeafVlanAt = 10, kLeafBytes = 12;
// The counter-set reads' answers: the block (8), its set (32 at 4).
enum : uint16_t { kCounterSetRead = 97, kCounterSetReadClear = 98 };
constexpr uint32_t kCounterBlockAt = 0, kCounterSetAt = 4;
// The request whose picocode counters a read of block 31 answers carries
// the NPs that answered at byte 32.
constexpr uint32_t kPicoAnsweredAt = 32;

// The redundancy-group query's reply: the group's id, mode and its non-zero
// redirect addresses (k, then k {realm, address}).
using RgQuery = HalCorralRgQuerySig;
using FlowQuery = HalCorralFlowQuerySig;
using FlowFlush = HalCorralFlowFlushSig;

uint32_t svcmod_corral_mms_upcall(void* user, const npdd::np_upcall_s& u) {
  return user ? static_cast<C*>(user)->mms_upcall(u) : 0;
}
uint32_t svcmod_corral_msg_upcall(void* user, const npdd::np_upcall_s& u) {
  return user ? static_cast<C*>(user)->msg_upcall(u) : 0;
}

template <bool (C::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<C, handler>};
}

// In the order the module has always served them.
const utils::dispatch_map_s svcmod_corral_dispatch_map[C::kDispatchEntries] = {
    entry<&C::handleRegisterReqSig>(4512),
    entry<&C::handleDeregisterReqSig>(4514),
    entry<&C::handleVirtualServiceAddReqSig>(4516),
    entry<&C::handleVirtualServiceEnableReqSig>(4520),
    entry<&C::handleVirtualServiceDisableReqSig>(4522),
    entry<&C::handleVirtualServiceQueryReqSig>(4518),
    entry<&C::handleVirtualServiceDeleteReqSig>(4524),
    entry<&C::handleServiceGroupAddReqSig>(4526),
    entry<&C::handleServiceGroupDeleteReqSig>(4528),
    entry<&C::handleRealServiceAddReqSig>(4564),
    entry<&C::handleRealServiceEnableReqSig>(4566),
    entry<&C::handleRealServiceDisableReqSig>(4568),
    entry<&C::handleRealServiceDeleteReqSig>(4570),
    entry<&C::handleRealServiceQueryReqSig>(4530),
    entry<&C::handleFlowFlushReqSig>(FlowFlush::kNumber),
    entry<&C::handleFlowQueryReqSig>(FlowQuery::kNumber),
    entry<&C::handleTargetTableWriteReqSig>(HalCorralTargetTableWriteSig::kNumber),
    entry<&C::handleTargetTableQueryReqSig>(HalCorralTargetTableQuerySig::kNumber),
    entry<&C::handleDnatAddReqSig>(4544),
    entry<&C::handleDnatEnableReqSig>(4546),
    entry<&C::handleDnatDisableReqSig>(4548),
    entry<&C::handleDnatDeleteReqSig>(4550),
    entry<&C::handleDnatQueryReqSig>(4552),
    entry<&C::handleSnatAddReqSig>(4554),
    entry<&C::handleSnatEnableReqSig>(4556),
    entry<&C::handleSnatDisableReqSig>(4558),
    entry<&C::handleSnatDeleteReqSig>(4560),
    entry<&C::handleSnatQueryReqSig>(4562),
    entry<&C::handlePipAddReqSig>(4572),
    entry<&C::handlePipDeleteReqSig>(4574),
    entry<&C::handlePipQuiesceReqSig>(4576),
    entry<&C::handlePipQueryReqSig>(4578),
    entry<&C::handleRgAddReqSig>(HalCorralRgAddSig::kNumber),
    entry<&C::handleRgDeleteReqSig>(HalCorralRgDeleteSig::kNumber),
    entry<&C::handleRgQueryReqSig>(RgQuery::kNumber),
    entry<&C::handleCorralAttachSig>(HalCorralAttachSig::kNumber),
    entry<&C::handlePicoQueryReqSig>(HalCorralPicoQueryReq::kNumber),
};

aso_object_key_t key_of(uint32_t first, uint32_t second) {
  aso_object_key_t k;
  setKey(k, first, second);
  return k;
}

// The object of a freshly taken index. An index given back returns to its
// pool at once, while its object stays until every NP has answered its
// removal: the index's next owner takes that object over, its add
// cancelling the removal.
template <class Object>
Object* take_index(SvcMod_ASO_Kind_Table<Object>& table, uint32_t index) {
  return table.add(key_of(index, 0), 1);
}

// The NP of a completion as a mask bit; none above 15.
np_mask_t source_bit(uint16_t np) { return np < 16 ? np_bit(np) : 0; }

// A completion code at error level when it is not 0.
uint32_t cc_level(uint8_t cc) { return cc ? HAL_LVL_ERR : HAL_LVL_DEBUG; }

}  // namespace

SvcMod_CORRAL_NP::SvcMod_CORRAL_NP(AnvilNP* agent)
    : SvcMod_NP(svcmod_id_t::CORRAL, agent), m_npTables{&m_fwMacTable,    &m_flowQueryTable, &m_counterSetQueryTable,
                                                        &m_swActionTable, &m_pcbTable,       &m_ttTable,
                                                        &m_eptTable,      &m_npRingTable,    &m_pipTable} {
  m_ttBlockPool.setPoolSize(kTtBlocks);
  m_eptPool.setPoolSize(kEpts);
  m_pipBlockPool.setPoolSize(kPipIndexes);
}

SvcMod_CORRAL_NP::~SvcMod_CORRAL_NP() { deregisterService(); }

const utils::dispatch_map_s* SvcMod_CORRAL_NP::getDispatchMap() const { return svcmod_corral_dispatch_map; }

int SvcMod_CORRAL_NP::init() {
  if (const uint32_t rc = npdd::np_mms_rcvCtrl_register(this, svcmod_corral_mms_upcall, &m_mmsHandle)) {
    CORRAL_TRACE(HAL_LVL_ERR, "np_mms_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitUpcallFailed;
  }
  m_fwMacTable.userHandle = m_flowQueryTable.userHandle = m_counterSetQueryTable.userHandle = m_mmsHandle;
  if (const uint32_t rc = npdd::np_msg_rcvCtrl_register(this, svcmod_corral_msg_upcall, &m_msgHandle)) {
    CORRAL_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitUpcallFailed;
  }
  m_swActionTable.userHandle = m_pcbTable.userHandle = m_ttTable.userHandle = m_eptTable.userHandle =
      m_npRingTable.userHandle = m_pipTable.userHandle = m_msgHandle;
  if (npAgent->corralMaster()) {
    if (!m_npRing) m_npRing = m_npRingTable.add(key_of(0, 0));
    if (!m_npRing) CORRAL_TRACE(HAL_LVL_ERR, "can't create NPRing object???");
    registerService();
  }
  return SvcMod_NP::init();
}

int SvcMod_CORRAL_NP::cleanup() {
  for (const std::unique_ptr<SvcMod_CORRAL_SubInfo>& info : m_subInfo)
    if (info) unwatchResults(*info);
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_mmsHandle)) {
    CORRAL_TRACE(HAL_LVL_ERR, "np_mms_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kCleanupUpcallFailed;
  }
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_msgHandle)) {
    CORRAL_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kCleanupUpcallFailed;
  }
  SvcMod_NP::cleanup();
  return 0;
}

void SvcMod_CORRAL_NP::addNp(np_mask_t npMask) {
  for (SvcMod_ASO_Object_Table* t : m_npTables) t->addNp(npMask);
  if (npAgent->corralMaster() && m_npRing && (npMask & kRingNps)) m_npRing->addNpsToRing(kRingEntry, npMask & kRingNps);
}

void SvcMod_CORRAL_NP::removeNp(np_mask_t npMask) {
  if (npAgent->corralMaster() && m_npRing && (npMask & kRingNps))
    m_npRing->removeNpsFromRing(kRingEntry, npMask & kRingNps);
  for (SvcMod_ASO_Object_Table* t : m_npTables) t->removeNp(npMask);
}

void SvcMod_CORRAL_NP::registerService() {
  if (m_registered) return;
  if (const uint32_t rc = utils::ezns_RegisterName(npAgent->getEZNSHandle(), kHalCorralService);
      rc != utils::EZNS_DONE) {
    CORRAL_TRACE(HAL_LVL_ERR, "Unable to register %s service on Name Server, estatus: 0x%08X", kHalCorralService, rc);
    return;
  }
  m_registered = 1;
  CORRAL_TRACE(HAL_LVL_DEBUG, "Registered %s service on Name Server", kHalCorralService);
}

void SvcMod_CORRAL_NP::deregisterService() {
  if (!m_registered) return;
  m_registered = 0;
  if (const uint32_t rc = utils::ezns_DeregisterName(npAgent->getEZNSHandle(), kHalCorralService);
      rc != utils::EZNS_DONE) {
    CORRAL_TRACE(HAL_LVL_ERR, "Unable to deregister %s service on Name Server, estatus: 0x%08X", kHalCorralService, rc);
    return;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "Deregistered %s service on Name Server", kHalCorralService);
}

SvcMod_CORRAL_SubInfo* SvcMod_CORRAL_NP::subInfo(uint32_t sub) const {
  return sub < kSubscribers ? m_subInfo[sub].get() : nullptr;
}

// ---------------------------------------------------------------------------
// Clients

void SvcMod_CORRAL_NP::detachClient(SvcMod_CORRAL_SubInfo& info) {
  if (!info.m_attached) return;
  ose::detach(&info.m_attachRef);
  info.m_attached = 0;
}

bool SvcMod_CORRAL_NP::handleRegisterReqSig(ose::SIGNAL** sig) {
  using R = HalCorralRegisterSig;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_CORRAL, true, false)) return true;
  const uint8_t sub = ose::get8(*sig, HalCorralHeader::kSubscriber);
  if (sub >= kSubscribers) {
    CORRAL_TRACE(HAL_LVL_ERR, "trying to add subscriber too big, %u", sub);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  if (!m_subInfo[sub]) {
    m_subInfo[sub].reset(new (std::nothrow) SvcMod_CORRAL_SubInfo(sub, this));
    if (m_subInfo[sub]) watchResults(*m_subInfo[sub]);
  }
  SvcMod_CORRAL_SubInfo* info = m_subInfo[sub].get();
  if (!info) {
    CORRAL_TRACE(HAL_LVL_ERR, "unable to alloc/init SubInfo for sub %u", sub);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const ose::PROCESS from = ose::sender(sig);
  const ose::PROCESS before = info->m_clientPid;
  info->m_clientPid = from;
  if (ose::get8(*sig, R::kAttach)) {
    if (info->m_attached) {
      CORRAL_TRACE(HAL_LVL_ERR, "two corrals registering the same subscriber, pids: 0x%0x, 0x%0x", before, from);
      // The replaced client's end must not empty its successor's state.
      detachClient(*info);
    }
    ose::SIGNAL* attach = utils::kalloc(HalCorralAttachSig::kSize, HalCorralAttachSig::kNumber);
    if (!attach) {
      CORRAL_TRACE(HAL_LVL_ERR, "can't get attach buffer");
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
    std::memset(reinterpret_cast<uint8_t*>(attach) + 4, 0, HalCorralAttachSig::kSize - 4);
    ose::put8(attach, HalCorralHeader::kSubscriber, sub);
    info->m_attachRef = ose::attach(&attach, from);
    info->m_attached = 1;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "registered sub: %u", sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleDeregisterReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalCorralDeregisterSig::kSize, HAL_COMP_SM_CORRAL, true, false)) return true;
  const uint8_t sub = ose::get8(*sig, HalCorralHeader::kSubscriber);
  SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  // Only the registered client withdraws its subscriber.
  if (!info || !info->m_clientPid || info->m_clientPid != ose::sender(sig)) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad subscriber, %u", sub);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  detachClient(*info);
  info->cleanup();
  CORRAL_TRACE(HAL_LVL_DEBUG, "deregistered sub: %u", sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleCorralAttachSig(ose::SIGNAL** sig) {
  const uint32_t sub =
      ose::sigsize(sig) >= HalCorralAttachSig::kSize ? ose::get8(*sig, HalCorralHeader::kSubscriber) : kSubscribers;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleCorralAttachSig - entry, sub: %u", sub);
  SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  const ose::PROCESS from = ose::sender(sig);
  if (!info) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad subscriber, %u", sub);
  } else if (!info->m_attached || info->m_clientPid != from) {
    // Only the end of the current client empties the subscriber.
    CORRAL_TRACE(HAL_LVL_ERR, "attach message for sub %u from 0x%08X, which is not its client", sub, from);
  } else {
    info->m_attached = 0;
    info->m_attachRef = 0;
    info->cleanup();
  }
  ose::free_buf(sig);
  return true;
}

SvcMod_CORRAL_SubInfo* SvcMod_CORRAL_NP::requestSubInfo(ose::SIGNAL** sig) {
  const uint8_t sub = ose::get8(*sig, HalCorralHeader::kSubscriber);
  SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  if (!info) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad subscriber: %u", sub);
    returnToSender(sig, kFailed, 0, 0);
  }
  return info;
}

// ---------------------------------------------------------------------------
// Redundancy groups, flows, firewall MACs and picocode counters

bool SvcMod_CORRAL_NP::handleRgAddReqSig(ose::SIGNAL** sig) {
  using A = HalCorralRgAddSig;
  if (!acceptRequest(sig, A::kBase, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t rgId = ose::get32(*sig, A::kRgId), count = ose::get32(*sig, A::kCount);
  const uint8_t mode = ose::get8(*sig, A::kMode);
  CORRAL_TRACE(HAL_LVL_DEBUG, "adding rgID:%u, sub: %u, redundantMode: %u", rgId,
               ose::get8(*sig, HalCorralHeader::kSubscriber), mode);
  // Every pair the count names lies within the request.
  if (count > (ose::sigsize(sig) - A::kBase) / hal_rg_entry_s::kSize) {
    CORRAL_TRACE(HAL_LVL_ERR, "rg add of %u pairs in %u bytes", count, ose::sigsize(sig));
    returnToSender(sig, kFailed, INVALID_ARG, 0);
    return true;
  }
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  SvcMod_CORRAL_RG* rg = info->addRg(rgId);
  if (!rg) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not add rg, rgID, %u", rgId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  rg->redundantMode = mode;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = A::kEntries + i * hal_rg_entry_s::kSize;
    const uint32_t realm = ose::get32(*sig, at), address = ose::get32(*sig, at + 4);
    CORRAL_TRACE(HAL_LVL_DEBUG, "rgID: %u, setRedirectAddress: realm: %u, ipAddr: %u.%u.%u.%u", rgId, realm,
                 IP_ARGS(address));
    rg->setRedirectAddress(realm, address);
  }
  info->updateRgMembers(rgId);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRgDeleteReqSig(ose::SIGNAL** sig) {
  using D = HalCorralRgDeleteSig;
  if (!acceptRequest(sig, D::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t rgId = ose::get32(*sig, D::kRgId);
  CORRAL_TRACE(HAL_LVL_DEBUG, "deleting rgID:%u, sub: %u", rgId, ose::get8(*sig, HalCorralHeader::kSubscriber));
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  info->deleteRg(rgId);
  info->updateRgMembers(rgId);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRgQueryReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, RgQuery::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t rgId = ose::get32(*sig, RgQuery::kRgId), queryType = ose::get32(*sig, RgQuery::kQueryType);
  const SvcMod_CORRAL_RG* rg = info->findRg(rgId, queryType);
  if (!rg) {
    CORRAL_TRACE(HAL_LVL_ERR, "findRg returns NULL (sub: %u, rgID: %u, queryType: %u)", info->m_sub, rgId, queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, RgQuery::kRgId, rg->rgID);
  ose::put8(*sig, RgQuery::kMode, rg->redundantMode);
  uint32_t k = 0;
  for (uint32_t realm = 0; realm < SvcMod_CORRAL_RG::kRealms; ++realm) {
    const uint32_t address = rg->getRedirectAddress(realm);
    if (!address) continue;
    ose::put32(*sig, RgQuery::kPairs + 8 * k, realm);
    ose::put32(*sig, RgQuery::kPairs + 8 * k + 4, address);
    ++k;
  }
  ose::put32(*sig, RgQuery::kCount, k);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleFlowFlushReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, FlowFlush::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint16_t type = ose::get16(*sig, FlowFlush::kType), pcbIndex = ose::get16(*sig, FlowFlush::kPcbIndex);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleFlowFlushReqSig - req, flowType: 0x%0X, pcbIndex %u", type, pcbIndex);
  if (type != 1 && type != 2) {
    CORRAL_TRACE(HAL_LVL_ERR, "flush of flowtype 0x%0X not yet supported", type);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  returnToSender(sig, flushFlows(pcbIndex) == 0 ? 0 : kFailed, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleFlowQueryReqSig(ose::SIGNAL** sig) {
  using F = FlowQuery;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleFlowQueryReqSig - entry, pSig=0x%0X", ose::toWord32(*sig));
  if (!acceptRequest(sig, F::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t source = ose::get32(*sig, F::kSource), destination = ose::get32(*sig, F::kDestination);
  SvcMod_ASO_FlowQuery_Object* q = m_flowQueryTable.add(key_of(source, destination));
  if (!q) {
    CORRAL_TRACE(HAL_LVL_ERR, "addObject failed");
    returnToSender(sig, kFailed, 1, 0);
    return true;
  }
  q->sourceAddress = source;
  q->destinationAddress = destination;
  q->sourcePort = ose::get16(*sig, F::kSourcePort);
  q->destinationPort = ose::get16(*sig, F::kDestinationPort);
  q->realm = uint16_t(ose::get32(*sig, F::kRealm));
  runQuery(q, sig, source_bit(uint16_t(npAgent->np.getMyTB())));
  return true;
}

bool SvcMod_CORRAL_NP::handlePicoQueryReqSig(ose::SIGNAL** sig) {
  using P = HalCorralPicoQueryReq;
  if (!acceptRequest(sig, P::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint8_t set = ose::get8(*sig, P::kBlock);
  const np_mask_t nps = ose::get16(*sig, P::kNpMask);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handlePicoQueryReqSig - entry, counterset: %u, NPs: 0x%04X", set, nps);
  std::memset(reinterpret_cast<uint8_t*>(*sig) + P::kCounters, 0, 8 * P::kCount);
  ose::put16(*sig, kPicoAnsweredAt, 0);
  CS* q = counterQuery(sig, CS::kPicoBlock, set, P::kCount);
  if (q) runQuery(q, sig, nps);
  return true;
}

SvcMod_ASO_CounterSetQuery_Object* SvcMod_CORRAL_NP::counterQuery(ose::SIGNAL** sig, uint32_t block, uint32_t set,
                                                                  uint32_t counters) {
  SvcMod_ASO_CounterSetQuery_Object* q = m_counterSetQueryTable.add(key_of(block, set));
  if (!q) {
    CORRAL_TRACE(HAL_LVL_ERR, "addObject failed");
    returnToSender(sig, kFailed, 1, 0);
    return nullptr;
  }
  q->counterCount = counters;
  return q;
}

int SvcMod_CORRAL_NP::flushFlows(uint32_t pcbIndex) {
  if (pcbIndex == SvcMod_Index_Pool::kNoIndex) return 0;
  SvcMod_ASO_Software_Action_Object* action = m_swActionTable.add(key_of(0, 0), 1);
  if (!action) {
    CORRAL_TRACE(HAL_LVL_ERR, "addObject failed");
    return -1;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "flushing flows for PCB: %u", pcbIndex);
  action->addPcbIndexDeleteReq(uint16_t(pcbIndex), kAllNps);
  return 0;
}

uint32_t SvcMod_CORRAL_NP::addFwMacAdd(const hal_mac_addr_s& mac, uint32_t vlan, uint32_t pcbIndex) {
  aso_object_key_t k;
  setMacKey(k, uint16_t(vlan), mac);
  SvcMod_ASO_FwMac_Object* entry = m_fwMacTable.add(k, 1);
  if (!entry) {
    CORRAL_TRACE(HAL_LVL_ERR, "addObject failed");
    return 0;
  }
  entry->sourceMac = mac;
  entry->vlanId = vlan;
  entry->pcbIndex = pcbIndex;
  entry->add(kAllNps);
  return 1;
}

uint32_t SvcMod_CORRAL_NP::rmFwMacAdd(const hal_mac_addr_s& mac, uint32_t vlan) {
  aso_object_key_t k;
  setMacKey(k, uint16_t(vlan), mac);
  if (SvcMod_ASO_FwMac_Object* entry = m_fwMacTable.find(k, 0)) entry->remove(kAllNps);
  return 1;
}

uint8_t SvcMod_CORRAL_NP::getRedundantMode(uint32_t sub, uint32_t rgId) const {
  const SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  return info ? info->getRedundantMode(rgId) : SvcMod_CORRAL_RG::kActive;
}

uint32_t SvcMod_CORRAL_NP::getRedirectAddress(uint32_t sub, uint32_t rgId, uint32_t realm) const {
  const SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  return info ? info->getRedirectAddress(rgId, realm) : 0;
}

// ---------------------------------------------------------------------------
// Index pools

SvcMod_ASO_PCB_Object* SvcMod_CORRAL_NP::getPcb() {
  const uint32_t index = m_pcbTable.allocPcbIndex();
  if (index == SvcMod_Index_Pool::kNoIndex) return nullptr;
  SvcMod_ASO_PCB_Object* pcb = take_index(m_pcbTable, index);
  if (!pcb) {
    m_pcbTable.freePcbIndex(index);
    return nullptr;
  }
  pcb->clear();
  pcb->pcbIndex = index;
  pcb->add(kAllNps);
  return pcb;
}

void SvcMod_CORRAL_NP::freePcb(SvcMod_ASO_PCB_Object* pcb) {
  if (pcb->pcbIndex != SvcMod_Index_Pool::kNoIndex) m_pcbTable.freePcbIndex(pcb->pcbIndex);
  pcb->remove(kAllNps);
}

uint32_t SvcMod_CORRAL_NP::allocTtBlocks(uint8_t, uint32_t* numBlocks, SvcMod_ASO_TT_Object* blocks[kMaxTtBlocks],
                                         uint16_t* address) {
  const uint32_t wanted = *numBlocks;
  *numBlocks = 0;
  *address = 0;
  if (wanted > kMaxTtBlocks) {
    CORRAL_TRACE(HAL_LVL_ERR, "numBlocks: %u too big!! (max is %u)", wanted, kMaxTtBlocks);
    return 0;
  }
  const uint32_t first = m_ttBlockPool.allocBlockFromPool(wanted);
  if (first == SvcMod_Index_Pool::kNoIndex) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not get TT blocks from pool");
    return 0;
  }
  for (uint32_t i = 0; i < wanted; ++i) {
    SvcMod_ASO_TT_Object* tt = take_index(m_ttTable, first + i);
    if (!tt) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not allocate TT Object!!");
      for (uint32_t made = 0; made < i; ++made) {
        blocks[made]->remove(kAllNps);
        blocks[made] = nullptr;
      }
      m_ttBlockPool.freeBlockToPool(first, wanted);
      return 0;
    }
    std::memset(tt->entries, 0, sizeof tt->entries);
    tt->ttType = SvcMod_ASO_TT_Object::NOT_INITIALIZED;
    tt->blockIndex = first + i;
    tt->size = kTtBlockEntries;
    CORRAL_TRACE(HAL_LVL_DEBUG, "created TT, blockIndex = 0x%08X, size = %u", tt->blockIndex, tt->size);
    tt->add(kAllNps);
    blocks[i] = tt;
  }
  *numBlocks = wanted;
  *address = uint16_t(first << 4);
  return 1;
}

void SvcMod_CORRAL_NP::freeTtBlocks(uint8_t, SvcMod_ASO_TT_Object* blocks[kMaxTtBlocks]) {
  for (uint32_t i = 0; i < kMaxTtBlocks; ++i) {
    if (!blocks[i]) continue;
    m_ttBlockPool.freeToPool(blocks[i]->blockIndex);
    blocks[i]->remove(kAllNps);
    blocks[i] = nullptr;
  }
}

SvcMod_ASO_EPT_Object* SvcMod_CORRAL_NP::getEpt() {
  const uint32_t index = m_eptPool.allocFromPool();
  SvcMod_ASO_EPT_Object* ept = nullptr;
  if (index != SvcMod_Index_Pool::kNoIndex) {
    ept = take_index(m_eptTable, index);
    if (ept) {
      CORRAL_TRACE(HAL_LVL_DEBUG, "created EPT, blockIndex = 0x%08X", index);
      resetCounter(CS::kEndpointBlock, index, 2);
    } else {
      m_eptPool.freeToPool(index);
    }
  }
  if (!ept) CORRAL_TRACE(HAL_LVL_ERR, "could not allocate EPT!!");
  return ept;
}

void SvcMod_CORRAL_NP::freeEpt(SvcMod_ASO_EPT_Object* ept) {
  m_eptPool.freeToPool(ept->eptIndex());
  ept->remove(kAllNps);
}

bool SvcMod_CORRAL_NP::resetCounter(uint32_t block, uint32_t set, uint32_t count) {
  CS* reset = m_counterSetQueryTable.add(key_of(block, set));
  if (!reset) {
    CORRAL_TRACE(HAL_LVL_ERR, "can't reset counter set %u of block %u", set, block);
    return false;
  }
  reset->readAndClear = 1;
  reset->counterCount = count;
  reset->query(kAllNps);
  return true;
}

SvcMod_ASO_PIP_Object* SvcMod_CORRAL_NP::findPipObject(uint32_t sub, uint32_t pipId, uint32_t queryType) {
  const SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  return info ? info->findPipObject(pipId, queryType) : nullptr;
}

void SvcMod_CORRAL_NP::freeBlockToPool(uint32_t blockIndex, uint32_t count) {
  m_pipBlockPool.freeBlockToPool(blockIndex, count);
}

// ---------------------------------------------------------------------------
// The IP routing module

void SvcMod_CORRAL_NP::arpUpdate(uint32_t realm, uint32_t address, uint32_t vlanId, const hal_mac_addr_s& mac) {
  const uint8_t* m = mac.addr;
  CORRAL_TRACE(HAL_LVL_DEBUG, "arpUpdate realm: %u, ip: 0x%08X, vlan: %u, mac: %02X:%02X:%02X:%02X:%02X:%02X", realm,
               address, vlanId, m[0], m[1], m[2], m[3], m[4], m[5]);
  if (realm >= SvcMod_CORRAL_RG::kRealms) {
    CORRAL_TRACE(HAL_LVL_ERR, "arpUpdate for realm %u ignored", realm);
    return;
  }
  for (const auto& info : m_subInfo)
    if (info) info->arpUpdate(realm, address, vlanId, mac);
}

int SvcMod_CORRAL_NP::ipToMacAddr(uint32_t realm, uint32_t address, uint32_t* vlanId, hal_mac_addr_s* mac) {
  *mac = hal_mac_addr_s{};
  return npAgent->vipr.ipToMacAddr(realm, address, vlanId, mac);
}

int SvcMod_CORRAL_NP::addRouteService(uint32_t realm, uint32_t address, uint16_t pcbIndex) {
  return npAgent->vipr.addRouteService(realm, address, pcbIndex);
}

int SvcMod_CORRAL_NP::removeRouteService(uint32_t realm, uint32_t address) {
  return npAgent->vipr.removeRouteService(realm, address);
}

// ---------------------------------------------------------------------------
// Completions

uint32_t SvcMod_CORRAL_NP::mms_upcall(const npdd::np_upcall_s& u) {
  const np_mask_t bit = source_bit(u.sourceNp);
  CORRAL_TRACE(HAL_LVL_DEBUG, "mms_upcall: upcall_type: %u sourceNp: %u (mask 0x%0X)", u.type, u.sourceNp, bit);
  if (!bit) return 0;
  switch (u.type) {
    case kLeafInserted:
    case kLeafDeleted: {
      CORRAL_TRACE(cc_level(u.completion), "%s leaf, tbl_id: %u; cc: 0x%0X (%s)",
                   u.type == kLeafInserted ? "insert" : "delete", kFwMacTree, u.completion, asoCcToText(u.completion));
      if (!u.data || u.bytes < kLeafBytes) return 0;
      hal_mac_addr_s mac;
      std::memcpy(mac.addr, u.data + kLeafMacAt, sizeof mac.addr);
      aso_object_key_t k;
      setMacKey(k, ose::get16(u.data, kLeafVlanAt), mac);
      if (SvcMod_ASO_FwMac_Object* o = m_fwMacTable.find(k, 0)) {
        if (u.type == kLeafInserted)
          o->addUpcall(bit, u.correlator, u.completion);
        else
          o->removeUpcall(bit, u.correlator, u.completion);
      }
      return 0;
    }
    case kCounterSetRead:
    case kCounterSetReadClear: {
      if (!u.data || u.bytes < kCounterSetAt + 4) return 0;
      const uint32_t block = u.data[kCounterBlockAt], set = ose::get32(u.data, kCounterSetAt);
      CORRAL_TRACE(cc_level(u.completion), "read counter: block id: %u; set num: %u, cc: 0x%0X (%s)", block, set,
                   u.completion, asoCcToText(u.completion));
      CS* q = m_counterSetQueryTable.find(key_of(block, set), 0);
      if (!q) return 0;
      if (block == CS::kPicoBlock && q->requestSig && ose::sigsize(&q->requestSig) >= kPicoAnsweredAt + 2)
        ose::put16(q->requestSig, kPicoAnsweredAt, uint16_t(ose::get16(q->requestSig, kPicoAnsweredAt) | bit));
      q->queryUpcall(bit, u.correlator, u.completion, u.bytes, u.data);
      return 0;
    }
    case kLeafRead: {
      using F = SvcMod_ASO_FlowQuery_Object;
      CORRAL_TRACE(cc_level(u.completion), "read leaf, tbl_id: %u; cc: 0x%0X (%s)", F::kTree, u.completion,
                   asoCcToText(u.completion));
      if (!u.data || u.bytes < F::kAnswerKey + 8) return 0;
      const aso_object_key_t k = key_of(ose::get32(u.data, F::kAnswerKey), ose::get32(u.data, F::kAnswerKey + 4));
      if (F* q = m_flowQueryTable.find(k, 0)) q->queryUpcall(bit, u.correlator, u.completion, u.bytes, u.data);
      return 0;
    }
    default: CORRAL_TRACE(HAL_LVL_ERR, "unexpected mms upcall %u", u.type); return 0;
  }
}

uint32_t SvcMod_CORRAL_NP::msg_upcall(const npdd::np_upcall_s& u) {
  const np_mask_t bit = source_bit(u.sourceNp);
  CORRAL_TRACE(HAL_LVL_DEBUG, "msg_upcall: upcall_type: %u sourceNp: %u (mask 0x%0X)", u.type, u.sourceNp, bit);
  if (u.type != kGuidedAnswer) {
    CORRAL_TRACE(HAL_LVL_ERR, "unexpected msg upcall %u", u.type);
    return 0;
  }
  if (!bit || !u.data || u.bytes <= kFrameCommand) return 0;
  const uint8_t cc = u.completion;
  const bool tsm =
      u.bytes >= kMsgBytes && (u.data[kMsgCommand] == W::kTsmWrite || u.data[kMsgCommand] == W::kTsmDuplicateWrite);
  const uint8_t command = tsm ? u.data[kMsgCommand] : u.data[kFrameCommand];
  CORRAL_TRACE(cc_level(cc), "cmd_type 0x%0X, cc: 0x%0X (%s)", command, cc, asoCcToText(cc));
  if (command == kSoftwareAction) {
    if (auto* o = m_swActionTable.find(key_of(0, 0), 0)) o->queryUpcall(bit, u.correlator, cc, u.bytes, u.data);
    return 0;
  }
  if (!tsm) {
    CORRAL_TRACE(HAL_LVL_ERR, "unexpected cmd type %u", command);
    return 0;
  }
  guidedUpcall(u);
  return 0;
}

void SvcMod_CORRAL_NP::guidedUpcall(const npdd::np_upcall_s& u) {
  const uint16_t table = ose::get16(u.data, kMsgSubCommand);
  aso_object_key_t k;
  if (!asoTsmKey(u.data[kMsgCommand], table, ose::get16(u.data, kMsgIndex), k)) return;
  const np_mask_t bit = source_bit(u.sourceNp);
  const uint8_t cc = u.completion;
  switch (table) {
    case W::kTargetTable:
      if (auto* o = m_ttTable.find(k, 0)) o->upcall(bit, u.correlator, cc);
      break;
    case W::kPcbTable:
      if (auto* o = m_pcbTable.find(k, 0)) o->upcall(bit, u.correlator, cc);
      break;
    case W::kNpRingTable:
      if (auto* o = m_npRingTable.find(k, 0)) o->addUpcall(bit, u.correlator, cc);
      break;
    case W::kProxyIpTable:
      if (auto* o = m_pipTable.find(k, 0)) o->addUpcall(bit, u.correlator, cc);
      break;
    case W::kEptTable:
      if (auto* o = m_eptTable.find(k, 0)) o->addUpcall(bit, u.correlator, cc);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Subscriber state

SvcMod_CORRAL_SubInfo::~SvcMod_CORRAL_SubInfo() { cleanup(); }

SvcMod_ASO_PIP_Object* SvcMod_CORRAL_SubInfo::findPipObject(uint32_t pipId, uint32_t queryType) const {
  return corral_find(m_pipMap, pipId, queryType);
}

SvcMod_ASO_PIP_Object* SvcMod_CORRAL_SubInfo::addPipObject(uint32_t pipId) {
  if (SvcMod_ASO_PIP_Object* pool = findPipObject(pipId, 0)) return pool;
  const uint32_t first = m_svcMod->m_pipBlockPool.allocBlockFromPool(C::kPipBlock);
  if (first == SvcMod_Index_Pool::kNoIndex) {
    CORRAL_TRACE(HAL_LVL_ERR, "can't alloc pip table");
    return nullptr;
  }
  CORRAL_TRACE(HAL_LVL_DEBUG, "adding PIP object (index: %u) for pipID %u for sub %u", first, pipId, m_sub);
  SvcMod_ASO_PIP_Object* pool = m_svcMod->m_pipTable.add(key_of(first, 0));
  if (!pool) {
    CORRAL_TRACE(HAL_LVL_ERR, "can't addObject");
    m_svcMod->m_pipBlockPool.freeBlockToPool(first, C::kPipBlock);
    return nullptr;
  }
  m_pipMap[pipId] = pool;
  pool->tableSize = C::kPipBlock;
  pool->poolId = pipId;
  pool->add(C::kRingNps);
  return pool;
}

void SvcMod_CORRAL_SubInfo::deletePipObject(uint32_t pipId) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "removing PIP object pipID %u for sub %u", pipId, m_sub);
  auto it = m_pipMap.find(pipId);
  if (it == m_pipMap.end()) return;
  SvcMod_ASO_PIP_Object* pool = it->second;
  m_pipMap.erase(it);
  pool->remove(kAllNps);
}

uint32_t SvcMod_CORRAL_SubInfo::getPipIndex(uint32_t pipId) {
  const SvcMod_ASO_PIP_Object* pool = addPipObject(pipId);
  return pool ? pool->blockIndex() : SvcMod_Index_Pool::kNoIndex;
}

int SvcMod_CORRAL_SubInfo::addPip(uint32_t pipId, uint32_t address) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "adding PIP %u.%u.%u.%u to pipID %u for sub %u", IP_ARGS(address), pipId, m_sub);
  SvcMod_ASO_PIP_Object* pool = addPipObject(pipId);
  if (!pool || !pool->addAddress(address)) return -1;
  pool->add(C::kRingNps);
  return 0;
}

int SvcMod_CORRAL_SubInfo::rmPip(uint32_t pipId, uint32_t address) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "removing PIP %u.%u.%u.%u to pipID %u for sub %u", IP_ARGS(address), pipId, m_sub);
  SvcMod_ASO_PIP_Object* pool = findPipObject(pipId, 0);
  if (!pool || !pool->rmAddress(address)) return -1;
  pool->add(C::kRingNps);
  return 0;
}

int SvcMod_CORRAL_SubInfo::quiescePip(uint32_t pipId, uint32_t address) {
  CORRAL_TRACE(HAL_LVL_DEBUG, "quiescing PIP %u.%u.%u.%u in pipID %u for sub %u", IP_ARGS(address), pipId, m_sub);
  SvcMod_ASO_PIP_Object* pool = findPipObject(pipId, 0);
  if (!pool || !pool->quiesceAddress(address)) return -1;
  pool->add(C::kRingNps);
  return 0;
}

int SvcMod_CORRAL_RG::setRedirectAddress(uint32_t realm, uint32_t address) {
  if (realm >= kRealms) return -1;
  redirect_[realm] = address;
  return 0;
}

SvcMod_CORRAL_RG* SvcMod_CORRAL_SubInfo::findRg(uint32_t rgId, uint32_t queryType) const {
  return corral_find(m_rgMap, rgId, queryType);
}

SvcMod_CORRAL_RG* SvcMod_CORRAL_SubInfo::addRg(uint32_t rgId) {
  if (SvcMod_CORRAL_RG* rg = findRg(rgId, 0)) return rg;
  std::unique_ptr<SvcMod_CORRAL_RG> made(new (std::nothrow) SvcMod_CORRAL_RG(rgId));
  if (!made) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc rgCs");
    return nullptr;
  }
  return (m_rgMap[rgId] = std::move(made)).get();
}

void SvcMod_CORRAL_SubInfo::deleteRg(uint32_t rgId) { m_rgMap.erase(rgId); }

uint8_t SvcMod_CORRAL_SubInfo::getRedundantMode(uint32_t rgId) const {
  const SvcMod_CORRAL_RG* rg = findRg(rgId, 0);
  return rg ? rg->redundantMode : SvcMod_CORRAL_RG::kActive;
}

uint32_t SvcMod_CORRAL_SubInfo::getRedirectAddress(uint32_t rgId, uint32_t realm) const {
  const SvcMod_CORRAL_RG* rg = findRg(rgId, 0);
  return rg ? rg->getRedirectAddress(realm) : 0;
}

// A group that is not active quiesces its services and dynamic NATs (their
// flows flushed); their VIPs follow the first service of each, and its real
// services' PCBs take the group's redirect flag and address.
void SvcMod_CORRAL_SubInfo::updateRgMembers(uint32_t rgId) {
  const uint8_t mode = getRedundantMode(rgId);
  CORRAL_TRACE(HAL_LVL_DEBUG, "rgID %u of sub %u: mode %u", rgId, m_sub, mode);
  const auto follow = [&](SvcMod_CORRAL_CS_VS& vs) {
    if (vs.m_rgId != rgId) return;
    if (mode != SvcMod_CORRAL_RG::kActive) {
      vs.quiesce();
      vs.flushFlows();
    } else {
      vs.unquiesce();
    }
    if (SvcMod_CORRAL_CS_VIP* vip = m_svcMod->findVip(vs.m_realm, vs.m_lowerIp)) vip->buildPcb();
  };
  for (const auto& [vsId, vs] : m_vsMap) follow(*vs);
  for (const auto& [rsId, rs] : m_rsMap)
    if (rs->m_rgId == rgId) rs->buildPcb();
  for (const auto& [dnatId, dnat] : m_dnatMap) follow(*dnat);
}

void SvcMod_CORRAL_SubInfo::cleanup() {
  while (!m_rsMap.empty()) deleteRs(m_rsMap.begin()->first);
  while (!m_vsMap.empty()) deleteVs(m_vsMap.begin()->first);
  while (!m_dnatMap.empty()) deleteDnat(m_dnatMap.begin()->first);
  while (!m_snatMap.empty()) deleteSnat(m_snatMap.begin()->first);
  while (!m_pipMap.empty()) deletePipObject(m_pipMap.begin()->first);
  m_clientPid = 0;
}

}  // namespace hal
