// The traffic-management module: its start and end, policers, flow queues,
// the subscribers' table rows, the requests and the driver's answers.

#include "hal/agent/svcmod/np4gsx/svcmod_tm_np.h"

#include <algorithm>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define TM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_TM, level, __VA_ARGS__)

using P = hal_tm_policer_parms_s;
using Q = HalTmFlowQAddReq;
using T = SvcMod_TM_NP;

// Each failing step of init or cleanup has its own nonzero code, so the caller can tell where it
// stopped. kNoRow is the failure result of setRowEntry.
constexpr uint32_t kInitMmsFailed = 43, kInitTemsFailed = 44, kInitMsgFailed = 96, kInitObjectsFailed = 10;
constexpr uint32_t kCleanupTemsFailed = 58, kCleanupMsgFailed = 55, kNoRow = 10;
constexpr char kTmService[] = "ANVIL_TM";

// The TEMS answers.
enum : uint16_t {
  // For flow queues and policers, a Config answer completes an add and an Update answer completes
  // a modify; objectUpcall relies on that split.
  kFlowQConfig = 1,
  kFlowQUpdate = 2,
  kFlowQCounters = 5,
  kPolicerConfig = 10,
  kPolicerUpdate = 11,
  kPolicerCounters = 13,
  kNpQueueCounters = 24,
  kAttributes = 30
};
// Offsets into an answer's data: the token is 32 bits wide, the destination 16 bits and the
// attribute code a single byte.
constexpr uint32_t kTokenAt = 4, kAttrCodeAt = 2, kDestinationAt = 2;
// The second key word of a target-NP queue's counter query.
constexpr uint32_t kNpQueueKey = 2;
// Added to the target port to get the queue of category 1; see handleFlowQStatsReqSig.
constexpr uint32_t kQueuesPerCategory = 64;
// A guided command's answer echoes the frame header (12 bytes) and the
// command: its type byte, table (16 at 6) and word offset (16 at 10).
constexpr uint32_t kMsgCommand = 12, kMsgTable = kMsgCommand + 6, kMsgOffset = kMsgCommand + 10,
                   kMsgBytes = kMsgOffset + 2;
constexpr uint8_t kGuidedWrite = 'P';
constexpr uint16_t kGuidedAnswer = 1;
// The counter-set reads' answers: the set (8), its index (32 at 4).
enum : uint16_t { kCounterSetRead = 97, kCounterSetReadClear = 98 };
constexpr uint32_t kCounterSetAt = 0, kCounterIndexAt = 4;

// The control-point policers: token, CIR, PIR, CBS, PBS (all type 2).
struct CpPolicer {
  uint32_t token, cir, pir, cbs, pbs;
};
constexpr CpPolicer kCpPolicers[] = {{0, 10000, 10000, 8000, 8001},
                                     {1, 100, 100, 8000, 8001},
                                     {2, 100, 100, 9000, 9004},
                                     {3, 100, 100, 2250, 2251},
                                     {4, 500000, 500000, 5000, 5000}};
// The CIR limits apply to the policer with token 4 only.
constexpr uint32_t kTrTcm = 2, kCpToken4MinCir = 100, kCpToken4MaxCir = 3000000;

// The drivers call plain functions, so init registers this object as the user pointer and these
// three functions lead back to its methods. An answer with no user is dropped with result 0.
uint32_t svcmod_tm_tems_upcall(void* user, const npdd::np_upcall_s& u) {
  return user ? static_cast<SvcMod_TM_NP*>(user)->tems_upcall(u) : 0;
}
uint32_t svcmod_tm_msg_upcall(void* user, const npdd::np_upcall_s& u) {
  return user ? static_cast<SvcMod_TM_NP*>(user)->msg_upcall(u) : 0;
}
uint32_t svcmod_tm_mms_upcall(void* user, const npdd::np_upcall_s& u) {
  return user ? static_cast<SvcMod_TM_NP*>(user)->mms_upcall(u) : 0;
}

// The handler is a template argument, so each member function gets its own plain dispatch function
// and the table below can be built from pairs.
template <bool (SvcMod_TM_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_TM_NP, handler>};
}

// Each index into kSvcModTmRequests must match the request its handler reads. Reordering that list
// without this table would send signals to the wrong handlers.
const utils::dispatch_map_s svcmod_tm_dispatch_map[SvcMod_TM_NP::kDispatchEntries] = {
    entry<&T::handleFlowQAddReqSig>(kSvcModTmRequests[0]),
    entry<&T::handleFlowQRmReqSig>(kSvcModTmRequests[1]),
    entry<&T::handlePolicerAddReqSig>(kSvcModTmRequests[2]),
    entry<&T::handlePolicerRmReqSig>(kSvcModTmRequests[3]),
    entry<&T::handleFlowQStatsReqSig>(kSvcModTmRequests[4]),
    entry<&T::handlePolicerStatsReqSig>(kSvcModTmRequests[5]),
    entry<&T::handleNpQStatsReqSig>(kSvcModTmRequests[6]),
    entry<&T::handleFcGlobalConfigReqSig>(kSvcModTmRequests[7]),
    entry<&T::handleFcEgressFqConfigReqSig>(kSvcModTmRequests[8]),
    entry<&T::handleFcIngressFqConfigReqSig>(kSvcModTmRequests[9]),
    entry<&T::handleFcNpqConfigReqSig>(kSvcModTmRequests[10]),
    entry<&T::handleCpPolicerModReqSig>(kSvcModTmRequests[11]),
};

aso_object_key_t key_of(uint32_t first, uint32_t second) {
  aso_object_key_t k;
  setKey(k, first, second);
  return k;
}

// A policer's key by its token: the control-point and global ones are
// shared by the NPs.
aso_object_key_t policer_key(uint32_t token, uint32_t np) {
  // An answer from NP 3 about token 4 gives {4, 0}, the key addCpPolicers stored it under. For a
  // port token the NP stays in the key, because each blade hands out the same token numbers.
  return key_of(token, token < SvcMod_TM_NP::kFirstPortToken ? 0 : np);
}

void fill_policer(SvcMod_ASO_Policer_Object& o, uint32_t token, const uint8_t* parms) {
  o.policerIndex = token;
  // The type is a 32-bit word stored high byte first, so its value is in the byte at offset 3:
  // type 2 is stored as 0, 0, 0, 2.
  o.mode = ose::get8(parms, P::kType + 3);
  o.parms[0] = ose::get32(parms, P::kCir);
  o.parms[1] = ose::get32(parms, P::kPir);
  o.parms[2] = ose::get32(parms, P::kCbs);
  o.parms[3] = ose::get32(parms, P::kPbs);
}

// A flow queue's parameters from its request entry: interface handle, a
// word left 0, priority, SSR, PSR, MBS, weight, discard, threshold, 0.
void fill_flow_queue(SvcMod_ASO_FlowQ_Object& o, uint32_t queue, uint32_t ifHandle, const uint8_t* e) {
  o.tokenId = queue;
  const uint32_t parms[SvcMod_ASO_FlowQ_Object::kParms] = {ifHandle,
                                                           0,
                                                           ose::get8(e, Q::kPriority + 3),
                                                           ose::get32(e, Q::kSsr),
                                                           ose::get32(e, Q::kPsr),
                                                           ose::get32(e, Q::kMbs),
                                                           ose::get32(e, Q::kWeight),
                                                           ose::get8(e, Q::kDiscard),
                                                           ose::get32(e, Q::kThreshold),
                                                           0};
  // The array's order is the order the object expects, and the traces of the add request read it
  // by index: 2 is the priority, 3 the SSR, 6 the weight.
  std::copy(std::begin(parms), std::end(parms), o.parms);
}

}  // namespace

// Port policers and flow queues have a pool per blade, so the same number can be in use on two
// blades at once and needs the blade in its key. Port tokens start at kFirstPortToken, which lets
// a token alone tell whether the policer is shared by the NPs.
SvcMod_TM_NP::SvcMod_TM_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::TM, agent) {
  globalPolicerPool.setPoolSize(kGlobalTokens);
  for (uint32_t b = 0; b < kBlades; ++b) {
    portPolicerPools[b] = std::make_unique<SvcMod_Index_Pool>(kFirstPortToken);
    portPolicerPools[b]->setPoolSize(kPortTokens);
    flowQPools[b] = std::make_unique<SvcMod_Index_Block_Pool>(kFirstQueue);
    flowQPools[b]->setPoolSize(kQueues);
  }
}

// Does nothing if cleanup has already withdrawn the name, since deregisterService checks the flag.
SvcMod_TM_NP::~SvcMod_TM_NP() { deregisterService(); }

const utils::dispatch_map_s* SvcMod_TM_NP::getDispatchMap() const { return svcmod_tm_dispatch_map; }

int SvcMod_TM_NP::init() {
  // The three registrations come first because their handles go into the object tables, and the
  // objects configured further down belong to those tables.
  if (const uint32_t rc = npdd::np_mms_rcvCtrl_register(this, svcmod_tm_mms_upcall, &mmsHandle)) {
    TM_TRACE(HAL_LVL_ERR, "np_mms_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitMmsFailed;
  }
  if (const uint32_t rc = npdd::np_tems_rcvCtrl_register(this, svcmod_tm_tems_upcall, &temsHandle)) {
    TM_TRACE(HAL_LVL_ERR, "np_tems_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitTemsFailed;
  }
  attrTable.userHandle = flowQTable.userHandle = policerTable.userHandle = counterQueryTable.userHandle =
      fcTable.userHandle = dptTable.userHandle = temsHandle;
  // The counter-set table works through the MMS handle and the two row tables through the message
  // handle, so their answers come to different upcalls than those of the TEMS tables.
  counterSetTable.userHandle = mmsHandle;
  if (const uint32_t rc = npdd::np_msg_rcvCtrl_register(this, svcmod_tm_msg_upcall, &msgHandle)) {
    TM_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_register rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kInitMsgFailed;
  }
  iptTable.userHandle = eftTable.userHandle = msgHandle;
  if (!configureTmAttributes()) return kInitObjectsFailed;
  // Flow control, the DPT, the control-point policers and the service name are left to the master;
  // other agents set up just their own attributes.
  if (npAgent->tmMaster()) {
    if (!configureFc() || !configureDpt()) return kInitObjectsFailed;
    // Missing control-point policers are traced but do not stop the module from starting, unlike a
    // failure of flow control or the DPT.
    if (!addCpPolicers()) TM_TRACE(HAL_LVL_ERR, "addCpPolicers failed!!!");
    registerService();
  }
  return SvcMod_NP::init();
}

// A failed deregistration returns before the service name is withdrawn; the name then goes when
// the destructor runs.
int SvcMod_TM_NP::cleanup() {
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(temsHandle)) {
    TM_TRACE(HAL_LVL_ERR, "np_tems_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kCleanupTemsFailed;
  }
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(msgHandle)) {
    TM_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_deregister rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kCleanupMsgFailed;
  }
  deregisterService();
  return SvcMod_NP::cleanup();
}

// Covers the same nine tables that init gives handles to. A table added to the class needs its
// line here, in removeNp and in init.
void SvcMod_TM_NP::addNp(np_mask_t npMask) {
  attrTable.addNp(npMask);
  flowQTable.addNp(npMask);
  policerTable.addNp(npMask);
  counterQueryTable.addNp(npMask);
  counterSetTable.addNp(npMask);
  fcTable.addNp(npMask);
  dptTable.addNp(npMask);
  iptTable.addNp(npMask);
  eftTable.addNp(npMask);
}

void SvcMod_TM_NP::removeNp(np_mask_t npMask) {
  attrTable.removeNp(npMask);
  flowQTable.removeNp(npMask);
  policerTable.removeNp(npMask);
  counterQueryTable.removeNp(npMask);
  counterSetTable.removeNp(npMask);
  fcTable.removeNp(npMask);
  dptTable.removeNp(npMask);
  iptTable.removeNp(npMask);
  eftTable.removeNp(npMask);
}

void SvcMod_TM_NP::registerService() {
  // Makes a repeated call harmless. A failed registration leaves the flag clear, so a later call
  // tries again.
  if (registered) return;
  if (const uint32_t rc = utils::ezns_RegisterName(npAgent->getEZNSHandle(), kTmService); rc != utils::EZNS_DONE) {
    TM_TRACE(HAL_LVL_ERR, "Unable to register %s service on Name Server, estatus: 0x%08X", kTmService, rc);
    return;
  }
  registered = 1;
  TM_TRACE(HAL_LVL_DEBUG, "Registered %s service on Name Server", kTmService);
}

void SvcMod_TM_NP::deregisterService() {
  if (!registered) return;
  // Cleared before the call to the name server, so a failure is not tried again when the
  // destructor follows cleanup.
  registered = 0;
  if (const uint32_t rc = utils::ezns_DeregisterName(npAgent->getEZNSHandle(), kTmService); rc != utils::EZNS_DONE) {
    TM_TRACE(HAL_LVL_ERR, "Unable to deregister %s service on Name Server, estatus: 0x%08X", kTmService, rc);
    return;
  }
  TM_TRACE(HAL_LVL_DEBUG, "Deregistered %s service on Name Server", kTmService);
}

uint32_t SvcMod_TM_NP::configureTmAttributes() {
  TM_TRACE(HAL_LVL_DEBUG, "configureTmAttr - entry");
  // There is one attribute object, under key {0, 0}; tems_upcall uses the same key to find it when
  // an NP answers.
  SvcMod_ASO_TmAttr_Object* attr = attrTable.add(key_of(0, 0), 1);
  if (!attr) {
    TM_TRACE(HAL_LVL_ERR, "addObject failed");
    return 0;
  }
  // {id, length 20, value}: RESBUS 0, QD accuracy and DMU range 6, 6, 6, 6,
  // ingress and egress maximum DCB 16.
  constexpr uint32_t kRecord = 20;
  for (uint16_t id = 1; id <= 4; ++id) {
    // Ids start at 1 and records at 0, so id 3 starts at byte 40. The id takes 2 bytes and the
    // length 2 more, which puts the value at offset 4 of the record.
    uint8_t* r = attributes_ + (id - 1) * kRecord;
    ose::put16(r, 0, id);
    ose::put16(r, 2, kRecord);
  }
  ose::put32(attributes_ + kRecord + 4, 0, 0x06060606);
  ose::put32(attributes_ + 2 * kRecord + 4, 0, 16);
  ose::put32(attributes_ + 3 * kRecord + 4, 0, 16);
  // The object is given a pointer to the list, not a copy, which is why the records are built in a
  // member rather than on the stack.
  attr->attributeList = attributes_;
  attr->attributeCount = 4;
  // Sent to this agent's own NP alone, unlike the control-point policers, which go to all of them.
  attr->add(np_bit(npAgent->np.getMyTB()));
  return 1;
}

// Stops at the first policer that can't be added; those before it stay in place.
uint32_t SvcMod_TM_NP::addCpPolicers() {
  for (const CpPolicer& cp : kCpPolicers) {
    SvcMod_ASO_Policer_Object* o = policerTable.add(key_of(cp.token, 0), 1);
    if (!o) {
      TM_TRACE(HAL_LVL_ERR, "addObject failed");
      return 0;
    }
    // The block has the layout of a request's parameters, so fill_policer serves both built-in and
    // requested policers.
    uint8_t parms[P::kSize] = {};
    ose::put32(parms, P::kType, kTrTcm);
    // Token 4 has its CIR held between 100 and 3000000 and its PIR set equal to it. The table's
    // 500000 lies inside the range and passes unchanged.
    const uint32_t cir = cp.token == 4 ? std::clamp(cp.cir, kCpToken4MinCir, kCpToken4MaxCir) : cp.cir;
    ose::put32(parms, P::kCir, cir);
    ose::put32(parms, P::kPir, cp.token == 4 ? cir : cp.pir);
    ose::put32(parms, P::kCbs, cp.cbs);
    ose::put32(parms, P::kPbs, cp.pbs);
    fill_policer(*o, cp.token, parms);
    o->add(kAllNps);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Policers

SvcMod_ASO_Policer_Object* SvcMod_TM_NP::policerObject(uint8_t global, uint16_t targetBlade, uint32_t token) {
  // A caller without a policer holds kNoIndex; it is refused here before it can be used as a key.
  if (token == SvcMod_Index_Pool::kNoIndex) {
    TM_TRACE(HAL_LVL_ERR, "Invalid Policer ID??");
    return nullptr;
  }
  // Shared policers are stored under blade 0 whichever blade is passed in, in line with
  // policer_key.
  SvcMod_ASO_Policer_Object* o = policerTable.find(key_of(token, global ? 0 : targetBlade), 0);
  if (!o) TM_TRACE(HAL_LVL_ERR, "no aso object for policer, tb: %u, token: %u ???", targetBlade, token);
  return o;
}

uint32_t SvcMod_TM_NP::addPolicer(uint8_t global, uint16_t targetBlade, const uint8_t* parms, uint32_t* token) {
  // The blade picks the pool and the NP bit, so it must be in range. For a global policer it is
  // not used at all.
  if (!global && targetBlade >= kBlades) return 0;
  SvcMod_Index_Pool& pool = global ? globalPolicerPool : *portPolicerPools[targetBlade];
  *token = pool.allocFromPool();
  if (*token == SvcMod_Index_Pool::kNoIndex) {
    TM_TRACE(HAL_LVL_ERR, global ? "handlePolicerAddReqSig - no global polcbs available"
                                 : "handlePolicerAddReqSig - no polcbs available");
    return 0;
  }
  SvcMod_ASO_Policer_Object* o = policerTable.add(key_of(*token, global ? 0 : targetBlade));
  if (!o) {
    TM_TRACE(HAL_LVL_ERR, "addObject failed");
    // Without this the token would be lost to the pool, as no object exists through which it could
    // be removed later.
    pool.freeToPool(*token);
    *token = SvcMod_Index_Pool::kNoIndex;
    return 0;
  }
  // The parameters go in before add, which is what sends the policer to the NPs.
  fill_policer(*o, *token, parms);
  o->add(global ? kAllNps : np_bit(targetBlade));
  return 1;
}

// The policer keeps its token and its key, so table rows that refer to it stay valid and need no
// rewrite.
uint32_t SvcMod_TM_NP::modifyPolicer(uint8_t global, uint16_t targetBlade, const uint8_t* parms, uint32_t token) {
  SvcMod_ASO_Policer_Object* o = policerObject(global, targetBlade, token);
  if (!o) return 0;
  fill_policer(*o, token, parms);
  o->modify(global ? kAllNps : np_bit(targetBlade));
  TM_TRACE(HAL_LVL_DEBUG, "Policer %u Mod, tb: %u, type: %u, cir: %u, pir: %u, cbs: %u, pbs: %u", token, targetBlade,
           o->mode, o->parms[0], o->parms[1], o->parms[2], o->parms[3]);
  return 1;
}

// With no object found, nothing is freed, so a second removal of the same policer does not put its
// token in the pool twice.
uint32_t SvcMod_TM_NP::removePolicer(uint8_t global, uint16_t targetBlade, uint32_t token) {
  SvcMod_ASO_Policer_Object* o = policerObject(global, targetBlade, token);
  if (!o) return 0;
  o->remove(kAllNps);
  if (global)
    globalPolicerPool.freeToPool(token);
  else if (targetBlade < kBlades)
    portPolicerPools[targetBlade]->freeToPool(token);
  return 1;
}

// ---------------------------------------------------------------------------
// Port records and table rows

SvcMod_Subscriber_Tm* SvcMod_TM_NP::portRecord(uint8_t subscriber, uint32_t ifIndex, bool create) {
  // One record serves both the policer and the flow queues of a subscriber on a port. With create
  // unset, a null result means that neither was set up.
  auto it = portRecords.find({subscriber, ifIndex});
  if (it != portRecords.end()) return &it->second;
  if (!create) return nullptr;
  return &portRecords[{subscriber, ifIndex}];
}

// Erases the record once nothing is left in it. Pointers from portRecord are dead after that, so
// callers make this their last step with the record.
void SvcMod_TM_NP::dropIfEmpty(uint8_t subscriber, uint32_t ifIndex) {
  auto it = portRecords.find({subscriber, ifIndex});
  if (it != portRecords.end() && it->second.empty()) portRecords.erase(it);
}

// Copies one port's state from its record into the row for its subscriber and blade, then sends
// the row to that blade. The record must be up to date first, for removals as well, which write an
// empty entry.
uint32_t SvcMod_TM_NP::setRowEntry(SvcMod_ASO_SubTm_Object_Table& table, uint16_t tableNumber, uint8_t subscriber,
                                   const SvcMod_Subscriber_Tm* port, bool policer) {
  SvcMod_ASO_SubTm_Object* row = table.add(key_of(subscriber, port->targetBlade), 1);
  if (!row) return kNoRow;
  // An absent policer is written as -1, and absent queues as a count of 0, so the row stops
  // pointing at tokens or queues that have been freed.
  if (policer)
    row->setPolCB(port->targetPort,
                  port->policerToken == SvcMod_Subscriber_Tm::kNone ? -1 : int32_t(port->policerToken));
  else
    row->setEFQ(port->targetPort, port->flowQBase,
                port->flowQBase == SvcMod_Subscriber_Tm::kNone ? 0 : port->flowQCount);
  row->tableNumber = tableNumber;
  row->add(np_bit(port->targetBlade));
  return 0;
}

uint32_t SvcMod_TM_NP::setIngressPolicerEntry(uint8_t subscriber, const SvcMod_Subscriber_Tm* port) {
  TM_TRACE(HAL_LVL_DEBUG, "updating IPT: sub %u, tb: %u, tp: %u, pol_cb: %u", subscriber, port->targetBlade,
           port->targetPort, port->policerToken);
  const uint32_t rc = setRowEntry(iptTable, kIptTable, subscriber, port, true);
  if (rc) TM_TRACE(HAL_LVL_ERR, "addObject fails");
  return rc;
}

uint32_t SvcMod_TM_NP::setEgressFlowQEntry(uint8_t subscriber, const SvcMod_Subscriber_Tm* port) {
  TM_TRACE(HAL_LVL_DEBUG, "updating EFT: sub %u, tb: %u, tp: %u, base: %u, scs: %u", subscriber, port->targetBlade,
           port->targetPort, port->flowQBase, port->flowQCount);
  return setRowEntry(eftTable, kEftTable, subscriber, port, false);
}

// ---------------------------------------------------------------------------
// Requests

bool SvcMod_TM_NP::answer(ose::SIGNAL** sig, bool ok) {
  // Sends the request back as its own answer, after which the caller no longer owns it. The
  // constant true lets a handler end with `return answer(...)` on success and on failure alike.
  returnToSender(sig, ok ? HalHeader::kStatusOk : HalHeader::kStatusFailed, 0, 0);
  return true;
}

// The key must be the one counterUpcall will build from the answer, or the query is not found.
// Handlers can ignore the result, because the signal is taken care of either way.
bool SvcMod_TM_NP::startCounterQuery(ose::SIGNAL** sig, uint32_t token, uint32_t second, uint8_t reset, np_mask_t nps) {
  SvcMod_ASO_TmCounterQuery_Object* q = counterQueryTable.add(key_of(token, second));
  if (!q) {
    TM_TRACE(HAL_LVL_ERR, "addObject failed");
    // The requester is told to try again, and the signal goes back at once instead of waiting for
    // counters.
    returnToSender(sig, HalHeader::kStatusFailed, HalHeader::kTryAgain, 0);
    return false;
  }
  q->tokenId = token;
  q->clear = reset;
  q->m_counterSetTable = &counterSetTable;
  // The query takes over the request so that it can be answered once the counters are in. The
  // caller's pointer is cleared so the signal is not used twice, and both happen before query asks
  // the NPs.
  q->requestSig = *sig;
  *sig = nullptr;
  q->query(nps);
  return true;
}

bool SvcMod_TM_NP::handleFlowQStatsReqSig(ose::SIGNAL** sig) {
  using S = HalTmFlowQStatsReq;
  if (!acceptRequest(sig, S::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleFlowQStatsReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  // Clears the counter area of the request, which is reused as the answer, so a failed query
  // returns zeros and not what the sender left there.
  std::fill_n(reinterpret_cast<uint8_t*>(*sig) + S::kCounters, S::kSize - S::kCounters, uint8_t(0));
  const uint32_t ifIndex = ose::get32(*sig, S::kPortIfIndex);
  auto* eth = static_cast<SvcMod_ETH_NP*>(npAgent->getSvcMod(svcmod_id_t::ETH));
  uint32_t tp = 0;
  uint16_t tb = 0;
  // The lookup returns nonzero when it fails; tb and tp hold values to be used only when it
  // returns 0.
  if (!eth || eth->ifIndexToTbTp(ifIndex, &tb, &tp)) {
    TM_TRACE(HAL_LVL_ERR, "invalid interface id 0x%0X", ifIndex);
    return answer(sig, false);
  }
  // Port 5 has queue 69 for category 1 and queue 5 for any other category.
  const uint32_t queue = tp + (ose::get8(*sig, S::kCategory) == 1 ? kQueuesPerCategory : 0);
  startCounterQuery(sig, queue, tb, ose::get8(*sig, S::kReset), np_bit(tb));
  return true;
}

bool SvcMod_TM_NP::handlePolicerStatsReqSig(ose::SIGNAL** sig) {
  using S = HalTmPolicerStatsReq;
  if (!acceptRequest(sig, S::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handlePolicerStatsReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  std::fill_n(reinterpret_cast<uint8_t*>(*sig) + S::kCounters, S::kSize - S::kCounters, uint8_t(0));
  const uint8_t reset = ose::get8(*sig, S::kQueryFlag);
  if (ose::get8(*sig, S::kSelector) != S::kBySubscriberAndPort) {
    const uint32_t token = ose::get32(*sig, S::kToken), tb = ose::get32(*sig, S::kTargetBlade);
    // A shared token is counted under second key 0 and asked of all NPs; a port token needs its
    // blade, both for the key and for the one NP to ask.
    if (token < kFirstPortToken) {
      startCounterQuery(sig, token, 0, reset, kAllNps);
    } else if (tb < kBlades) {
      startCounterQuery(sig, token, tb, reset, np_bit(tb));
    } else {
      TM_TRACE(HAL_LVL_ERR, "handlePolicerStatsReqSig - invalid target blade %u", tb);
      return answer(sig, false);
    }
    return true;
  }
  const uint8_t subscriber = ose::get8(*sig, S::kSubscriber);
  const uint32_t ifIndex = ose::get32(*sig, S::kPortIfIndex);
  const SvcMod_Subscriber_Tm* port = portRecord(subscriber, ifIndex, false);
  if (!port) {
    TM_TRACE(HAL_LVL_ERR, "handlePolicerStatsReqSig - can't find policer for sub:%u, port: 0x%0x", subscriber, ifIndex);
    return answer(sig, false);
  }
  // A record can exist for its flow queues alone, in which case there is no policer to count.
  if (port->policerToken == SvcMod_Subscriber_Tm::kNone) {
    TM_TRACE(HAL_LVL_ERR, "no aso object for policer???");
    return answer(sig, false);
  }
  startCounterQuery(sig, port->policerToken, port->targetBlade, reset, np_bit(port->targetBlade));
  return true;
}

bool SvcMod_TM_NP::handleNpQStatsReqSig(ose::SIGNAL** sig) {
  using S = HalTmNpQStatsReq;
  if (!acceptRequest(sig, S::kSize, HAL_COMP_SM_TM)) return true;
  TM_TRACE(HAL_LVL_DEBUG, "handleNpQStatsReqSig - entry, pSig=0x%x", ose::toWord32(*sig));
  std::fill_n(reinterpret_cast<uint8_t*>(*sig) + S::kCounters, S::kSize - S::kCounters, uint8_t(0));
  // The answer carries the destination in 16 bits, and counterUpcall builds its key from those.
  // Keeping the upper half here would make a key no answer could match.
  const uint32_t destination = ose::get32(*sig, S::kDestination) & 0xFFFF;
  // The set of NPs to ask comes from the request itself, while the second key word is a constant
  // instead of a blade.
  startCounterQuery(sig, destination, kNpQueueKey, ose::get8(*sig, S::kReset), ose::get16(*sig, S::kNpMask));
  return true;
}

bool SvcMod_TM_NP::handleFlowQAddReqSig(ose::SIGNAL** sig) {
  TM_TRACE(HAL_LVL_DEBUG, "handleFlowQAddReqSig - entry");
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_TM)) return true;
  const uint8_t subscriber = ose::get8(*sig, Q::kSubscriber);
  const uint32_t ifIndex = ose::get32(*sig, Q::kPortIfIndex);
  const uint32_t n = ose::get8(*sig, Q::kCount);
  // The entries follow the fixed part, so the signal must hold kSize plus n times kEntryBytes. The
  // check comes before any entry is read, and also refuses a count of 0.
  if (n == 0 || n > kMaxCategories || ose::sigsize(sig) < Q::kSize + n * Q::kEntryBytes) {
    TM_TRACE(HAL_LVL_ERR, "handleFlowQAddReqSig - %u service categories in %u bytes", n, ose::sigsize(sig));
    return answer(sig, false);
  }
  auto* eth = static_cast<SvcMod_ETH_NP*>(npAgent->getSvcMod(svcmod_id_t::ETH));
  uint32_t ifHandle = 0, tp = 0;
  uint16_t tb = 0;
  // tb indexes the flow queue pools below, so a blade outside them is refused along with an
  // unknown interface.
  if (!eth || eth->ifIndexToIfHandle(ifIndex, &ifHandle) || eth->ifIndexToTbTp(ifIndex, &tb, &tp) || tb >= kBlades) {
    TM_TRACE(HAL_LVL_ERR, "invalid interface id %u", ifIndex);
    return answer(sig, false);
  }
  // May create the record, so the failure paths after a failed allocation call dropIfEmpty to
  // avoid leaving an empty one behind.
  SvcMod_Subscriber_Tm* port = portRecord(subscriber, ifIndex, true);
  port->targetBlade = tb;
  port->targetPort = tp;
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(*sig) + Q::kEntries;
  if (port->flowQBase != SvcMod_Subscriber_Tm::kNone) {
    // The port keeps its block: its queues take the new parameters.
    for (uint32_t c = 0; c < port->flowQCount; ++c) {
      SvcMod_ASO_FlowQ_Object* o = flowQTable.find(key_of(port->flowQBase + c, tb), 0);
      // The block keeps its size: a port with 2 queues takes the first two of three entries and
      // ignores the third, while a request with fewer entries than queues is answered as failed.
      if (!o || c >= n) return answer(sig, false);
      fill_flow_queue(*o, port->flowQBase + c, ifHandle, entries + c * Q::kEntryBytes);
      TM_TRACE(HAL_LVL_DEBUG,
               "flowQ Mod, tb: %u, tp: %u, base: %u, sc: %u, pri: %u, ssr: %u, psr: %u, mbs: %u, wgt: %u", tb, tp,
               port->flowQBase, c, o->parms[2], o->parms[3], o->parms[4], o->parms[5], o->parms[6]);
      o->modify(np_bit(tb));
    }
    return answer(sig, true);
  }
  // The queues of a port are consecutive, so base and count describe them all: base 40 with 3
  // categories means queues 40, 41 and 42.
  const uint32_t base = flowQPools[tb]->allocBlockFromPool(n);
  if (base == SvcMod_Index_Pool::kNoIndex) {
    TM_TRACE(HAL_LVL_ERR, "handleFlowQAddReqSig - no flow queues available");
    dropIfEmpty(subscriber, ifIndex);
    return answer(sig, false);
  }
  // Set before the queues are created, because releaseFlowQueues works from the record and must
  // return the whole block if one of them fails.
  port->flowQBase = base;
  port->flowQCount = uint8_t(n);
  for (uint32_t c = 0; c < n; ++c) {
    SvcMod_ASO_FlowQ_Object* o = flowQTable.add(key_of(base + c, tb));
    if (!o) {
      TM_TRACE(HAL_LVL_ERR, "addObject failed");
      // Queues not yet created are skipped by the release. It also empties the record's queue
      // fields, which is why dropIfEmpty comes after it.
      releaseFlowQueues(port);
      dropIfEmpty(subscriber, ifIndex);
      return answer(sig, false);
    }
    fill_flow_queue(*o, base + c, ifHandle, entries + c * Q::kEntryBytes);
    TM_TRACE(HAL_LVL_DEBUG, "flowQ Add, tb: %u, tp: %u, base: %u, sc: %u, pri: %u, ssr: %u, psr: %u, mbs: %u, wgt: %u",
             tb, tp, base, c, o->parms[2], o->parms[3], o->parms[4], o->parms[5], o->parms[6]);
    o->add(np_bit(tb));
  }
  // The row is written after all the queues have been added, so it does not point to a queue whose
  // add has yet to be issued.
  setEgressFlowQEntry(subscriber, port);
  return answer(sig, true);
}

// The port must hold a block. Objects that are missing are passed over, so it also undoes a
// half-finished add. The row in the egress table is left to the caller.
void SvcMod_TM_NP::releaseFlowQueues(SvcMod_Subscriber_Tm* port) {
  for (uint32_t c = 0; c < port->flowQCount; ++c)
    if (SvcMod_ASO_FlowQ_Object* o = flowQTable.find(key_of(port->flowQBase + c, port->targetBlade), 0))
      o->remove(kAllNps);
  // Base and count are needed for the return to the pool, so they are reset only afterwards.
  flowQPools[port->targetBlade]->freeBlockToPool(port->flowQBase, port->flowQCount);
  port->flowQBase = SvcMod_Subscriber_Tm::kNone;
  port->flowQCount = 0;
}

bool SvcMod_TM_NP::handleFlowQRmReqSig(ose::SIGNAL** sig) {
  using R = HalTmFlowQRmReq;
  TM_TRACE(HAL_LVL_DEBUG, "handleFlowQRmReqSig - entry");
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_TM)) return true;
  const uint8_t subscriber = ose::get8(*sig, R::kSubscriber);
  const uint32_t ifIndex = ose::get32(*sig, R::kPortIfIndex);
  SvcMod_Subscriber_Tm* port = portRecord(subscriber, ifIndex, false);
  if (!port) {
    TM_TRACE(HAL_LVL_ERR, "handleFlowQRmReqSig - can't find flowQ for sub:%u, port: 0x%0x", subscriber, ifIndex);
    return answer(sig, false);
  }
  // A record without queues, kept for its policer, is answered as success since there is nothing
  // to remove.
  if (port->flowQBase != SvcMod_Subscriber_Tm::kNone) {
    // A first pass that only looks: if any queue has no object, the request fails before anything
    // has been removed.
    for (uint32_t c = 0; c < port->flowQCount; ++c)
      if (!flowQTable.find(key_of(port->flowQBase + c, port->targetBlade), 0)) return answer(sig, false);
    releaseFlowQueues(port);
    // Written after the release, when the record has no base any more, so the row gets a count of
    // 0.
    setEgressFlowQEntry(subscriber, port);
  }
  dropIfEmpty(subscriber, ifIndex);
  return answer(sig, true);
}

bool SvcMod_TM_NP::handlePolicerAddReqSig(ose::SIGNAL** sig) {
  using A = HalTmPolicerAddReq;
  TM_TRACE(HAL_LVL_DEBUG, "handlePolicerAddReqSig - entry");
  if (!acceptRequest(sig, A::kSize, HAL_COMP_SM_TM)) return true;
  const uint8_t subscriber = ose::get8(*sig, A::kSubscriber);
  const uint32_t ifIndex = ose::get32(*sig, A::kPortIfIndex);
  auto* eth = static_cast<SvcMod_ETH_NP*>(npAgent->getSvcMod(svcmod_id_t::ETH));
  uint32_t tp = 0;
  uint16_t tb = 0;
  if (!eth || eth->ifIndexToTbTp(ifIndex, &tb, &tp) || tb >= kBlades) {
    TM_TRACE(HAL_LVL_ERR, "invalid if: 0x%0X", ifIndex);
    return answer(sig, false);
  }
  SvcMod_Subscriber_Tm* port = portRecord(subscriber, ifIndex, true);
  port->targetBlade = tb;
  port->targetPort = tp;
  const uint8_t* parms = reinterpret_cast<const uint8_t*>(*sig) + A::kParms;
  // A second add for the same subscriber and port changes the existing policer. Its token stays
  // the same, so the ingress row needs no update.
  if (port->policerToken != SvcMod_Subscriber_Tm::kNone) {
    if (!modifyPolicer(0, tb, parms, port->policerToken)) {
      TM_TRACE(HAL_LVL_ERR, "modifyPolicer failed");
      return answer(sig, false);
    }
    TM_TRACE(HAL_LVL_DEBUG, "Policer Mod, sub: %u tb: %u, tp: %u, type: %u, cir: %u, pir: %u, cbs: %u, pbs: %u",
             subscriber, tb, tp, ose::get32(parms, P::kType), ose::get32(parms, P::kCir), ose::get32(parms, P::kPir),
             ose::get32(parms, P::kCbs), ose::get32(parms, P::kPbs));
    return answer(sig, true);
  }
  uint32_t token = SvcMod_Subscriber_Tm::kNone;
  if (!addPolicer(0, tb, parms, &token)) {
    TM_TRACE(HAL_LVL_ERR, "addPolicer failed");
    // Drops the record if this request created it; one that holds flow queues stays.
    dropIfEmpty(subscriber, ifIndex);
    return answer(sig, false);
  }
  // The token must be in the record before setIngressPolicerEntry, which reads it from there.
  port->policerToken = token;
  TM_TRACE(HAL_LVL_DEBUG,
           "Policer Add, sub: %u tb: %u, tp: %u, token: %u, type: %u, cir: %u, pir: %u, cbs: %u, pbs: %u", subscriber,
           tb, tp, token, ose::get32(parms, P::kType), ose::get32(parms, P::kCir), ose::get32(parms, P::kPir),
           ose::get32(parms, P::kCbs), ose::get32(parms, P::kPbs));
  setIngressPolicerEntry(subscriber, port);
  return answer(sig, true);
}

bool SvcMod_TM_NP::handlePolicerRmReqSig(ose::SIGNAL** sig) {
  using R = HalTmPolicerRmReq;
  TM_TRACE(HAL_LVL_DEBUG, "handlePolicerRmReqSig - entry");
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_TM)) return true;
  const uint8_t subscriber = ose::get8(*sig, R::kSubscriber);
  const uint32_t ifIndex = ose::get32(*sig, R::kPortIfIndex);
  SvcMod_Subscriber_Tm* port = portRecord(subscriber, ifIndex, false);
  if (!port) {
    TM_TRACE(HAL_LVL_ERR, "handlePolicerRmReqSig - can't find policer for sub:%u, port: 0x%0x", subscriber, ifIndex);
    return answer(sig, false);
  }
  if (port->policerToken != SvcMod_Subscriber_Tm::kNone) {
    removePolicer(0, port->targetBlade, port->policerToken);
    // Cleared before the row is written, so the row gets -1 and the port is no longer policed by a
    // token that may be handed out again.
    port->policerToken = SvcMod_Subscriber_Tm::kNone;
    setIngressPolicerEntry(subscriber, port);
    dropIfEmpty(subscriber, ifIndex);
  }
  return answer(sig, true);
}

bool SvcMod_TM_NP::handleCpPolicerModReqSig(ose::SIGNAL** sig) {
  using C = HalTmCpPolicerModReq;
  if (!acceptRequest(sig, C::kSize, HAL_COMP_SM_TM)) return true;
  const uint32_t token = ose::get32(*sig, C::kToken);
  TM_TRACE(HAL_LVL_DEBUG, "HalTmCpPolicerModSig - tokenId: %u", token);
  // Control-point policers are shared, so the global flag is set and the blade of 0 plays no part.
  // The change goes to all NPs.
  if (!modifyPolicer(1, 0, reinterpret_cast<const uint8_t*>(*sig) + C::kParms, token)) {
    TM_TRACE(HAL_LVL_ERR, "modifyPolicer failed");
    return answer(sig, false);
  }
  return answer(sig, true);
}

// ---------------------------------------------------------------------------
// The driver's answers

namespace {

// The text of a flow-queue or policer answer.
const char* object_answer_text(uint16_t type) {
  // The four texts take the same arguments in the same order, as objectUpcall passes one list to
  // whichever is chosen. The default stands for a policer update, the one type left of the four
  // sent there.
  switch (type) {
    case kFlowQConfig: return "flowq config upcall cc: 0x%0X (%s), token_id: %u";
    case kFlowQUpdate: return "flowq update upcall cc: 0x%0X (%s), token_id: %u";
    case kPolicerConfig: return "policer config upcall cc: 0x%0X (%s), token_id: %u";
    default: return "policer update upcall cc: 0x%0X (%s), token_id: %u";
  }
}

}  // namespace

void SvcMod_TM_NP::objectUpcall(const npdd::np_upcall_s& u) {
  // The token is 32 bits at offset 4, so 8 bytes are needed. A shorter answer is traced with token
  // 0 and goes no further.
  const bool hasToken = u.data && u.bytes >= kTokenAt + 4;
  const uint32_t token = hasToken ? ose::get32(u.data, kTokenAt) : 0;
  TM_TRACE(u.completion ? HAL_LVL_ERR : HAL_LVL_DEBUG, object_answer_text(u.type), u.completion,
           asoCcToText(u.completion), token);
  if (!hasToken) return;
  const bool flowQ = u.type == kFlowQConfig || u.type == kFlowQUpdate;
  SvcMod_ASO_Persistent_Object* o =
      flowQ ? static_cast<SvcMod_ASO_Persistent_Object*>(flowQTable.find(key_of(token, u.sourceNp), 0))
            : policerTable.find(policer_key(token, u.sourceNp), 0);
  // No object under this key means there is nothing to complete, so the answer ends with its
  // trace.
  if (!o) return;
  if (u.type == kFlowQConfig || u.type == kPolicerConfig)
    o->addUpcall(np_bit(u.sourceNp), u.correlator, u.completion);
  else
    o->modifyUpcall(np_bit(u.sourceNp), u.correlator, u.completion);
}

void SvcMod_TM_NP::counterUpcall(const npdd::np_upcall_s& u) {
  // Both the token and the destination lie within the first 8 bytes, so one check covers all the
  // reads below.
  if (!u.data || u.bytes < kTokenAt + 4) {
    TM_TRACE(HAL_LVL_ERR, "counter answer of %u bytes from NP %u dropped", u.bytes, u.sourceNp);
    return;
  }
  const uint8_t cc = u.completion;
  const uint32_t level = cc ? HAL_LVL_ERR : HAL_LVL_DEBUG;
  const uint32_t token = ose::get32(u.data, kTokenAt), destination = ose::get16(u.data, kDestinationAt);
  aso_object_key_t k;
  switch (u.type) {
    case kFlowQCounters:
      TM_TRACE(level, "FlowQ Counter query upcall cc: 0x%0X (%s), token_id: %u", cc, asoCcToText(cc), token);
      k = key_of(token, u.sourceNp);
      break;
    case kPolicerCounters:
      TM_TRACE(level, "Policer Counter query upcall cc: 0x%0X (%s), token_id: %u", cc, asoCcToText(cc), token);
      k = policer_key(token, u.sourceNp);
      break;
    default:
      TM_TRACE(level, "FC IN TNPQ Counter query upcall cc: 0x%0X (%s), dst: %u", cc, asoCcToText(cc), destination);
      // Reached for target-NP queues, whose answers carry a destination in place of a token. The
      // key mirrors the one handleNpQStatsReqSig started the query with.
      k = key_of(destination, kNpQueueKey);
  }
  if (SvcMod_ASO_TmCounterQuery_Object* q = counterQueryTable.find(k, 0))
    q->queryUpcall(np_bit(u.sourceNp), u.correlator, cc, u.bytes, u.data);
}

// Sorts the answers by type; each group has its own way of finding the object that waits. The
// result is 0 in all cases, even for an unknown type.
uint32_t SvcMod_TM_NP::tems_upcall(const npdd::np_upcall_s& u) {
  TM_TRACE(HAL_LVL_DEBUG, "tems_upcall: sourceNp: %u (mask 0x%0X)", u.sourceNp, np_bit(u.sourceNp));
  switch (u.type) {
    case kFlowQConfig:
    case kFlowQUpdate:
    case kPolicerConfig:
    case kPolicerUpdate: objectUpcall(u); return 0;
    case kAttributes: {
      // The code inside the data is preferred when the answer is long enough to hold it, at least
      // 3 bytes; otherwise the general completion code is used.
      const uint8_t cc = u.data && u.bytes > kAttrCodeAt ? u.data[kAttrCodeAt] : u.completion;
      TM_TRACE(cc ? HAL_LVL_ERR : HAL_LVL_DEBUG, "config attributes upcall cc: 0x%0X (%s), numResp: %u, numSucc: %u",
               cc, asoCcToText(cc), u.count, u.expected);
      if (SvcMod_ASO_TmAttr_Object* o = attrTable.find(key_of(0, 0), 0))
        o->addUpcall(np_bit(u.sourceNp), u.correlator, cc);
      return 0;
    }
    case 20:
    case 21:
    case 22:
    case 23:
    case 25: fcUpcall(u); return 0;
    case kFlowQCounters:
    case kPolicerCounters:
    case kNpQueueCounters: counterUpcall(u); return 0;
    default: TM_TRACE(HAL_LVL_DEBUG, "unsolicited event received, type = %u", u.type); return 0;
  }
}

uint32_t SvcMod_TM_NP::msg_upcall(const npdd::np_upcall_s& u) {
  const np_mask_t bit = np_bit(u.sourceNp);
  TM_TRACE(HAL_LVL_DEBUG, "msg_upcall: sourceNp: %u (mask 0x%0X)", u.sourceNp, bit);
  if (u.type != kGuidedAnswer) {
    TM_TRACE(HAL_LVL_ERR, "unexpected msg upcall %u", u.type);
    return 0;
  }
  // The last field read is the 16-bit offset at 22, so at least 24 bytes are needed.
  if (!u.data || u.bytes < kMsgBytes) {
    TM_TRACE(HAL_LVL_ERR, "guided command answer of %u bytes from NP %u dropped", u.bytes, u.sourceNp);
    return 0;
  }
  const uint8_t command = u.data[kMsgCommand], cc = u.completion;
  TM_TRACE(HAL_LVL_DEBUG, "cmd_type 0x%0X, cc: 0x%0X (%s)", command, cc, asoCcToText(cc));
  if (command != kGuidedWrite) {
    TM_TRACE(HAL_LVL_ERR, "unexpected cmd type %u", command);
    return 0;
  }
  const uint16_t table = ose::get16(u.data, kMsgTable);
  // The table number in the echoed command tells which of the two row tables issued it. Answers
  // for other tables are ignored without a trace.
  SvcMod_ASO_SubTm_Object_Table* rows = table == kIptTable ? &iptTable : table == kEftTable ? &eftTable : nullptr;
  if (!rows) return 0;
  // A subscriber's row spans 32 words, so dividing the word offset gives the subscriber: offsets
  // 96 to 127 all belong to subscriber 3.
  const uint32_t subscriber = ose::get16(u.data, kMsgOffset) / 32;
  if (SvcMod_ASO_SubTm_Object* row = rows->find(key_of(subscriber, u.sourceNp), 0)) row->upcall(bit, u.correlator, cc);
  return 0;
}

uint32_t SvcMod_TM_NP::mms_upcall(const npdd::np_upcall_s& u) {
  if (u.type != kCounterSetRead && u.type != kCounterSetReadClear) {
    TM_TRACE(HAL_LVL_ERR, "unexpected mms upcall %u", u.type);
    return 0;
  }
  if (!u.data || u.bytes < kCounterIndexAt + 4) {
    TM_TRACE(HAL_LVL_ERR, "counter set answer of %u bytes from NP %u dropped", u.bytes, u.sourceNp);
    return 0;
  }
  // Built from the set in the first byte and the 32-bit index at offset 4, which together identify
  // the waiting query.
  const aso_object_key_t k = key_of(u.data[kCounterSetAt], ose::get32(u.data, kCounterIndexAt));
  // The NP's bit goes along with the counters, so the query can tell which NP has answered.
  if (SvcMod_ASO_CounterSetQuery_Object* q = counterSetTable.find(k, 0))
    q->queryUpcall(np_bit(u.sourceNp), u.correlator, u.completion, u.bytes, u.data);
  else
    TM_TRACE(HAL_LVL_ERR, "counter set answer of {%u, %u} with no query", k.first, k.second);
  return 0;
}

}  // namespace hal
