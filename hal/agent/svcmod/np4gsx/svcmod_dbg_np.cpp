// The debug service module: memory reads and writes through the debug
// services, the reads of tree-search memory, and the picocode's event
// trace.

#include "hal/agent/svcmod/np4gsx/svcmod_dbg_np.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/fmt.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

#define DBG_TRACE(level, ...) HALTRACE(HAL_COMP_SM_DBG, level, __VA_ARGS__)

using Mem = HalDbgMemReq;
constexpr uint32_t kMsgRegisterFailed = 96;
constexpr uint32_t kValidEntry = 0xDEADBEEF;
constexpr uint8_t kClearedByte = 0xEE;
// The guided commands of the trace: a read into the event buffer, a write.
constexpr uint8_t kTsmIndirectRead = 0x4F, kTsmIndirectWrite = 0x50;
constexpr uint8_t kDbaType = 1, kThirdParm = 2;
// The trace's guided commands are told from the objects' reads by their
// correlator.
constexpr uint32_t kEventTraceCorrelator = 0xE7E7E7E7;
// A guided command's answer: the 12-byte frame header, then the command
// (its code at 0, table (16 at 6), entry (16 at 10)).
constexpr uint32_t kEchoCommand = 12, kEchoBytes = 36;
// The message upcall's guided-frame responses, by their command code.
constexpr uint16_t kGuidedResponse = 1;
constexpr uint8_t kDirectReadResponse = 15, kViewLeavesResponse = 20;
constexpr uint32_t kTraceConfigOffset = 4;

struct MemoryName {
  const char* name;
  uint32_t id;
};
constexpr MemoryName kMemories[] = {
    {"U_DS", npdd::NP_DBGS_MEM_U_DS}, {"D_DS0", npdd::NP_DBGS_MEM_D_DS0}, {"D_DS1", npdd::NP_DBGS_MEM_D_DS1},
    {"H0", npdd::NP_DBGS_MEM_H0},     {"H1", npdd::NP_DBGS_MEM_H1},       {"H2", npdd::NP_DBGS_MEM_H2},
    {"H3", npdd::NP_DBGS_MEM_H3},     {"Z0", npdd::NP_DBGS_MEM_Z0},       {"D0", npdd::NP_DBGS_MEM_D0},
    {"D1", npdd::NP_DBGS_MEM_D1},     {"D2", npdd::NP_DBGS_MEM_D2},       {"D3", npdd::NP_DBGS_MEM_D3},
    {"D4", npdd::NP_DBGS_MEM_D4},     {"D6", npdd::NP_DBGS_MEM_D6},       {"REGS", npdd::NP_DBGS_MEM_REGS},
    {"S", npdd::NP_DBGS_MEM_Z0},
};

// The memory's id; 0 for a name unknown.
uint32_t memory_id(const char* name) {
  for (const MemoryName& m : kMemories)
    if (std::strcmp(m.name, name) == 0) return m.id;
  return 0;
}

const char* const kEventNames[] = {
    "NP_TRACE_EVENT_0",
    "NP_TRACE_EVENT_TTE_INGRESS_ENTER",
    "NP_TRACE_EVENT_FLOW_ENQUEUES",
    "NP_TRACE_EVENT_TTE_EGRESS_ENTER",
    "NP_TRACE_EVENT_TTE_EGRESS_FLOW_MISS",
    "NP_TRACE_EVENT_TTE_INGRESS_INVALID",
    "NP_TRACE_EVENT_VERSION_MISMATCH",
    "NP_TRACE_EVENT_L4_INSTALL_FRAMES",
    "NP_TRACE_EVENT_TTE_INSTALL_FRAMES",
    "NP_TRACE_EVENT_TTE_SOURCED_L4_ENQ",
    "NP_TRACE_EVENT_TTE_SID_DELETE",
    "NP_TRACE_EVENT_TTE_EGRESS_EXIT",
    "NP_TRACE_EVENT_MMNP_TTE_ENQ",
    "NP_TRACE_EVENT_TTE_RETRANSMIT",
    "NP_TRACE_EVENT_MARTIAN_ADDRESS",
    "NP_TRACE_EVENT_BCI_LOG",
    "NP_TRACE_EVENT_L3_ENTRY",
    "NP_TRACE_EVENT_PRIOR_TO_L4_LOOKUP",
    "NP_TRACE_EVENT_L4_ENQ",
    "NP_TRACE_EVENT_MULTICAST_FRAME",
    "NP_TRACE_EVENT_ICMP_ERROR",
    "NP_TRACE_EVENT_TTL_EXPIRED",
    "NP_TRACE_EVENT_IP_OPTIONS",
    "NP_TRACE_EVENT_ACTION_FLAGS",
    "NP_TRACE_EVENT_L4_ENTRY",
    "NP_TRACE_EVENT_TTE_EGRESS_SYN_FLOW_MISS",
    "NP_TRACE_EVENT_TCP_AGE_CHECK",
    "NP_TRACE_EVENT_TCP_AGE_RESET_LEAF",
    "NP_TRACE_EVENT_TCP_AGE_DELETE_LEAF",
    "NP_TRACE_EVENT_TCP_AGE_DELETE_RESULTS",
    "NP_TRACE_EVENT_TCP_AGE_TIMER_CALLBACK",
    "NP_TRACE_EVENT_TCP_AGE_SOFT_ACTION",
    "NP_TRACE_EVENT_TCP_AGE_CHECK_RESULTS",
    "NP_TRACE_EVENT_MARTIAN_ADDRESS_ENTER",
};
constexpr uint32_t kNamedEvents = 64;

// The name of event `code` (below 64): "NP_TRACE_EVENT_<n>" past the table.
const char* npTraceEventName(uint32_t code, char* buffer, size_t size) {
  if (code < std::size(kEventNames)) return kEventNames[code];
  utils::snprintf(buffer, size, "NP_TRACE_EVENT_%u", code);
  return buffer;
}

// The record types' second lines: the label and the words from 16.
struct RecordLine {
  const char* label;
  uint32_t words;
};
// Types 2 to 20; 1, 21 and 22 have their own layouts.
const RecordLine kRecordLines[] = {
    {"TSR0[0:47]:  ", 12},
    {"TSR0[48:95]: ", 12},
    {"TSR0[96:127]: ", 8},
    {"TSR1[0:47]: ", 12},
    {"TSR1[48:95]: ", 12},
    {"TSR1[96:127]: ", 8},
    {"TSR2[0:47]: ", 12},
    {"TSR2[48:95]: ", 12},
    {"TSR2[96:127]: ", 8},
    {"TSR3[0:47]: ", 12},
    {"TSR3[48:95]: ", 12},
    {"TSR3[96:127]: ", 8},
    {"ScratchMem0: ", 12},
    {"ScratchMem1: ", 12},
    {"FCB1: ", 12},
    {"FCB2: ", 12},
    {"DATAPOOL[0:47]: ", 12},
    {"DATAPOOL[48:95]: ", 12},
    {"DATAPOOL[96:127]: ", 8},
};
constexpr uint32_t kRecordData = 16;

uint32_t svcmod_dbg_dbgs_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_DBG_NP*>(user)->dbgs_upcall(upcall) : 0;
}
uint32_t svcmod_dbg_msg_upcall(void* user, const npdd::np_upcall_s& upcall) {
  return user ? static_cast<SvcMod_DBG_NP*>(user)->msg_upcall(upcall) : 0;
}
void svcmod_dbg_trace_timeout(_np_timer_s*, void* context) {
  if (context) static_cast<SvcMod_DBG_NP*>(context)->eventTraceTimeout();
}

template <bool (SvcMod_DBG_NP::*handler)(ose::SIGNAL**)>
constexpr utils::dispatch_map_s entry(ose::SIGSELECT number) {
  return {number, svcmod_dispatch<SvcMod_DBG_NP, handler>};
}

using M = SvcMod_DBG_NP;
const utils::dispatch_map_s svcmod_dbg_dispatch_map[SvcMod_DBG_NP::kDispatchEntries] = {
    entry<&M::handleMemReadSig>(Mem::kRead),
    entry<&M::handleMemWriteSig>(Mem::kWrite),
    entry<&M::handleTableWalkSig>(HalDbgTableWalkReq::kNumber),
    entry<&M::handleTsmReadDirectSig>(HalDbgTsmReadReq::kNumber),
    entry<&M::handleTsmReadIndirectSig>(HalDbgTsmReadiReq::kNumber),
    entry<&M::handleEventTraceSig>(HalDbgEventTraceReq::kNumber),
};

aso_object_key_t the_key() {
  aso_object_key_t k;
  setKey(k, 0, 0);
  return k;
}

// A configuration key's value in `base`; `fallback` when it is missing.
bool config_key(const char* key, int base, uint32_t* value) {
  char text[32];
  uint32_t length = sizeof text;
  if (utils::cfgUtilGetField(nullptr, key, text, &length) != 0) return false;
  *value = uint32_t(std::strtoul(text, nullptr, base));
  return true;
}

}  // namespace

SvcMod_DBG_NP::SvcMod_DBG_NP(AnvilNP* agent) : SvcMod_NP(svcmod_id_t::DBG, agent) {
  uint32_t seconds = 0;
  if (config_key("NPTRACE_POLLTIME", 10, &seconds)) {
    DBG_TRACE(HAL_LVL_INFO, "NPTRACE_POLLTIME specified polltime of %u seconds", seconds);
    m_npEventTracePeriod = seconds * 1000;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    char key[16];
    utils::snprintf(key, sizeof key, "NPTRACE_MASK%u", i);
    if (config_key(key, 16, &m_npTraceMask[i]))
      DBG_TRACE(HAL_LVL_INFO, "%s specified tracemask of 0x%08X", key, m_npTraceMask[i]);
  }
}

SvcMod_DBG_NP::~SvcMod_DBG_NP() {
  if (m_npEventTraceTimer) np_ss_delete_timer(m_npEventTraceTimer);
  for (auto& [correlator, sig] : m_pending) ose::free_buf(&sig);
  delete m_buffers;
}

const utils::dispatch_map_s* SvcMod_DBG_NP::getDispatchMap() const { return svcmod_dbg_dispatch_map; }

int SvcMod_DBG_NP::init() {
  if (const uint32_t rc = npdd::np_dbgs_rcvCtrl_register(this, svcmod_dbg_dbgs_upcall, &m_dbgsHandle)) {
    DBG_TRACE(HAL_LVL_ERR, "np_dbgs_rcvCtrl_register error: rc = 0x%08X", rc);
    return DBGS_RCV_CTRL_REG_FAIL;
  }
  if (const uint32_t rc = npdd::np_msg_rcvCtrl_register(this, svcmod_dbg_msg_upcall, &m_msgHandle)) {
    DBG_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_register error: rc: 0x%0X (%s)", rc, asoRcToText(rc));
    return kMsgRegisterFailed;
  }
  tableWalks.userHandle = m_msgHandle;
  directReads.userHandle = m_msgHandle;
  indirectReads.userHandle = m_msgHandle;
  if (!m_buffers) m_buffers = new (std::nothrow) Buffers;
  if (np_ss_create_timer(&m_npEventTraceTimer) != 0) DBG_TRACE(HAL_LVL_ERR, "failed to create m_npEventTraceTimer");
  if (m_npEventTracePeriod) startTraceTimer();
  return SvcMod_NP::init();
}

int SvcMod_DBG_NP::cleanup() {
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_dbgsHandle))
    DBG_TRACE(HAL_LVL_ERR, "np_dbgs_rcvCtrl_deregister error: rc = 0x%08X", rc);
  if (const uint32_t rc = npdd::np_rcvCtrl_deregister(m_msgHandle))
    DBG_TRACE(HAL_LVL_ERR, "np_msg_rcvCtrl_deregister error: rc = 0x%08X", rc);
  if (m_npEventTraceTimer) np_ss_stop_timer(m_npEventTraceTimer);
  return SvcMod_NP::cleanup();
}

void SvcMod_DBG_NP::addNp(np_mask_t npMask) {
  tableWalks.addNp(npMask);
  directReads.addNp(npMask);
  indirectReads.addNp(npMask);
  if (npMask & np_bit(npAgent->np.getMyTB())) writeTraceConfig();
}

void SvcMod_DBG_NP::removeNp(np_mask_t npMask) {
  tableWalks.removeNp(npMask);
  directReads.removeNp(npMask);
  indirectReads.removeNp(npMask);
}

bool SvcMod_DBG_NP::ownNpActive() const { return activeNps & np_bit(npAgent->np.getMyTB()); }

// ---------------------------------------------------------------------------
// Memory

bool SvcMod_DBG_NP::handleMemReadSig(ose::SIGNAL** sig) { return memoryRequest(sig, false); }

bool SvcMod_DBG_NP::handleMemWriteSig(ose::SIGNAL** sig) {
  // A write changes the NP: only the processes of the agent's own module
  // (its shell) may ask for one.
  if (!fromOwnModule(sig, HAL_COMP_SM_DBG, "memory write")) return true;
  return memoryRequest(sig, true);
}

bool SvcMod_DBG_NP::memoryRequest(ose::SIGNAL** sig, bool write) {
  if (!acceptRequest(sig, Mem::kSize, HAL_COMP_SM_DBG)) return true;
  const uint32_t address = ose::get32(*sig, Mem::kAddress), length = ose::get32(*sig, Mem::kLength);
  char name[Mem::kMemoryBytes + 1] = {};
  std::memcpy(name, reinterpret_cast<const uint8_t*>(*sig) + Mem::kMemory, Mem::kMemoryBytes);
  if (address >= Mem::kAddressLimit) {
    returnToSender(sig, HalHeader::kStatusFailed, Mem::kAddressTooHigh, 0);
    return true;
  }
  const uint32_t memory = memory_id(name);
  if (!memory) {
    DBG_TRACE(HAL_LVL_ERR, "Bad memory name %s", name);
    returnToSender(sig, HalHeader::kStatusFailed, Mem::kBadMemoryName, 0);
    return true;
  }
  // The data lies inside the request.
  if (write && (length > ose::sigsize(sig) || Mem::kData > ose::sigsize(sig) - length)) {
    returnToSender(sig, HalHeader::kStatusFailed, INVALID_ARG, 0);
    return true;
  }
  const uint32_t correlator = ++m_lastCorrelator;
  const uint16_t np = npAgent->np.getMyTB();
  const auto header = npdd::np_req_header(m_dbgsHandle, correlator, npdd::NP_DEST_ONE_NP, np);
  const uint32_t offset = address & npdd::NP_DBGS_ADDRESS_MASK;
  DBG_TRACE(HAL_LVL_DEBUG,
            write ? "writing offset 0x%08X @ mem %s, len %u, corr 0x%08X"
                  : "reading offset 0x%08X @ mem %s, len %u, corr 0x%08X",
            offset, name, length, correlator);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(*sig) + Mem::kData;
  const uint32_t rc = write ? npdd::np_dbgs_memory_modify(header, memory, offset, length, data)
                            : npdd::np_dbgs_memory_view(header, memory, offset, length);
  if (rc) {
    DBG_TRACE(HAL_LVL_ERR, write ? "np_dbgs_memory_modify, rc: 0x%0X (%s)" : "np_dbgs_memory_view, rc: 0x%0X (%s)", rc,
              asoRcToText(rc));
    returnToSender(sig, HalHeader::kStatusFailed, 0, 0);
    return true;
  }
  m_pending.emplace_back(correlator, *sig);
  *sig = nullptr;
  return true;
}

ose::SIGNAL* SvcMod_DBG_NP::takePending(uint32_t correlator) {
  const auto it =
      std::find_if(m_pending.begin(), m_pending.end(), [&](const auto& p) { return p.first == correlator; });
  if (it == m_pending.end()) return nullptr;
  ose::SIGNAL* sig = it->second;
  m_pending.erase(it);
  return sig;
}

void SvcMod_DBG_NP::answerMemRead(const npdd::np_upcall_s& upcall) {
  ose::SIGNAL* sig = takePending(upcall.correlator);
  if (!sig) {
    DBG_TRACE(HAL_LVL_ERR, "memread_respond_to_sender bad pSig: 0x%08X", upcall.correlator);
    return;
  }
  // The view's units, within the reply, the answer and the limit.
  uint32_t bytes = uint32_t(upcall.count) * npdd::NP_DBGS_UNIT_BYTES;
  for (uint32_t limit : {Mem::kMaxData, upcall.bytes, uint32_t(ose::sigsize(&sig)) - uint32_t(Mem::kReplyData)})
    bytes = bytes < limit ? bytes : limit;
  if (ose::sigsize(&sig) < Mem::kReplyData) bytes = 0;
  if (ose::sigsize(&sig) >= Mem::kReplyData) {
    ose::put16(sig, Mem::kReplyLength, uint16_t(bytes));
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + Mem::kReplyData, upcall.data, bytes);
  }
  returnToSender(&sig, HalHeader::kStatusOk, 0, 0);
}

uint32_t SvcMod_DBG_NP::dbgs_upcall(const npdd::np_upcall_s& upcall) {
  switch (upcall.type) {
    case npdd::NP_DBGS_UPCALL_VIEW: answerMemRead(upcall); break;
    case npdd::NP_DBGS_UPCALL_MODIFY:
      if (ose::SIGNAL* sig = takePending(upcall.correlator))
        returnToSender(&sig, HalHeader::kStatusOk, 0, 0);
      else
        DBG_TRACE(HAL_LVL_ERR, "memwrite_respond_to_sender bad pSig: 0x%08X", upcall.correlator);
      break;
    case npdd::NP_DBGS_UPCALL_EXCEPTION:
      if (upcall.bytes >= 12)
        DBG_TRACE(HAL_LVL_ERR,
                  "NP_DBGS_EXCEPTION_NOTIFICATION: exception type %u, thread mask: 0x%08X, breakpt addr: 0x%08X",
                  upcall.data[0], ose::get32(upcall.data, 4), ose::get32(upcall.data, 8));
      break;
    default: DBG_TRACE(HAL_LVL_ERR, "Unanticipated upcall type 0x%x", upcall.type); break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Tree-search memory

bool SvcMod_DBG_NP::handleTableWalkSig(ose::SIGNAL** sig) {
  using R = HalDbgTableWalkReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_DBG)) return true;
  SvcMod_ASO_TableWalk_Object* walk = tableWalks.add(the_key());
  if (!walk) return refuseRead(sig);
  walk->tree = uint8_t(ose::get16(*sig, R::kTree));
  walk->leafWidth = ose::get16(*sig, R::kLeafWidth);
  return startRead(walk, sig, requestedNp(*sig, R::kLocal, R::kNp));
}

np_mask_t SvcMod_DBG_NP::requestedNp(ose::SIGNAL* sig, size_t localAt, size_t npAt) const {
  return np_bit(ose::get8(sig, localAt) ? npAgent->np.getMyTB() : ose::get16(sig, npAt));
}

bool SvcMod_DBG_NP::refuseRead(ose::SIGNAL** sig) {
  DBG_TRACE(HAL_LVL_ERR, "addObject failed");
  returnToSender(sig, HalHeader::kStatusFailed, 1, 0);
  return true;
}

bool SvcMod_DBG_NP::startRead(SvcMod_ASO_Query_Object* read, ose::SIGNAL** sig, np_mask_t np) {
  read->requestSig = *sig;
  *sig = nullptr;
  read->query(np);
  return true;
}

bool SvcMod_DBG_NP::handleTsmReadDirectSig(ose::SIGNAL** sig) {
  using R = HalDbgTsmReadReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_DBG)) return true;
  SvcMod_ASO_TmsReadDirect_Object* read = directReads.add(the_key());
  if (!read) return refuseRead(sig);
  aso_tms_read_direct_s& r = read->read;
  r.address = ose::get32(*sig, R::kAddress);
  r.width = ose::get8(*sig, R::kWidth);
  r.height = ose::get8(*sig, R::kHeight);
  r.accessMode = kThirdParm;
  r.startElement = ose::get16(*sig, R::kStartElement);
  r.offset = ose::get32(*sig, R::kDriverParm);
  r.elementSize = ose::get8(*sig, R::kElementSize);
  r.count = ose::get16(*sig, R::kCount);
  return startRead(read, sig, requestedNp(*sig, R::kLocal, R::kNp));
}

bool SvcMod_DBG_NP::handleTsmReadIndirectSig(ose::SIGNAL** sig) {
  using R = HalDbgTsmReadiReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_DBG)) return true;
  SvcMod_ASO_TmsReadIndirect_Object* read = indirectReads.add(the_key());
  if (!read) return refuseRead(sig);
  aso_tms_read_indirect_s& r = read->read;
  r.memoryType = ose::get8(*sig, R::kDbaType);
  r.accessMode = kThirdParm;
  r.ordinal = ose::get16(*sig, R::kOrdinal);
  r.startElement = ose::get16(*sig, R::kEntry);
  r.offset = ose::get32(*sig, R::kOffset);
  r.elementSize = ose::get8(*sig, R::kElementSize);
  r.count = ose::get16(*sig, R::kCount);
  return startRead(read, sig, requestedNp(*sig, R::kLocal, R::kNp));
}

uint32_t SvcMod_DBG_NP::msg_upcall(const npdd::np_upcall_s& upcall) {
  if (upcall.type != kGuidedResponse) {
    DBG_TRACE(HAL_LVL_ERR, "unexpected msg upcall %u", upcall.type);
    return 0;
  }
  if (upcall.correlator == kEventTraceCorrelator) {
    if (upcall.bytes >= kEchoBytes && upcall.data[kEchoCommand] == kTsmIndirectRead) traceEntryRead(upcall);
    return 0;  // a write's answer
  }
  if (upcall.bytes < 1) return 0;
  const uint8_t command = upcall.data[0];
  switch (command) {
    case kDirectReadResponse:
      toQuery(directReads, "GCMD_READ_TSM_DATA_DIRECT: sourceNp: %u (mask 0x%0X), cc: 0x%0X (%s)", upcall);
      break;
    case kTsmIndirectRead:
      toQuery(indirectReads, "GCMD_READ_TSM_DATA_INDIRECT: sourceNp: %u (mask 0x%0X), cc: 0x%0X (%s)", upcall);
      break;
    case kViewLeavesResponse:
      toQuery(tableWalks, "GCMD_VIEW_LEAVES: sourceNp: %u (mask 0x%0X), cc: 0x%0X (%s)", upcall);
      break;
    case kTsmIndirectWrite: break;
    default: DBG_TRACE(HAL_LVL_ERR, "unexpected cmd type %u", command); break;
  }
  return 0;
}

template <class Table>
void SvcMod_DBG_NP::toQuery(Table& table, const char* text, const npdd::np_upcall_s& upcall) {
  const np_mask_t bit = np_bit(upcall.sourceNp);
  DBG_TRACE(HAL_LVL_DEBUG, text, upcall.sourceNp, bit, upcall.completion, asoCcToText(upcall.completion));
  if (auto* query = table.find(the_key()))
    query->queryUpcall(bit, upcall.correlator, upcall.completion, upcall.bytes, upcall.data);
}

// ---------------------------------------------------------------------------
// The event trace

bool SvcMod_DBG_NP::handleEventTraceSig(ose::SIGNAL** sig) {
  using R = HalDbgEventTraceReq;
  if (!fromOwnModule(sig, HAL_COMP_SM_DBG, "event trace configuration")) return true;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_DBG)) return true;
  for (uint32_t i = 0; i < 4; ++i) m_npTraceMask[i] = ose::get32(*sig, R::kMasks + 4 * i);
  writeTraceConfig();
  const uint32_t period = ose::get32(*sig, R::kPollSeconds) * 1000;
  if (period != m_npEventTracePeriod) {
    m_npEventTracePeriod = period;
    if (period) startTraceTimer();
  }
  returnToSender(sig, HalHeader::kStatusOk, 0, 0);
  return true;
}

void SvcMod_DBG_NP::startTraceTimer() {
  if (!m_npEventTraceTimer ||
      np_ss_start_timer(m_npEventTraceTimer, m_npEventTracePeriod, svcmod_dbg_trace_timeout, this) != 0)
    DBG_TRACE(HAL_LVL_ERR, "failed to start m_npEventTraceTimer");
}

void SvcMod_DBG_NP::eventTraceTimeout() {
  if (ownNpActive()) readTraceEntry();
  if (m_npEventTracePeriod) startTraceTimer();
}

bool SvcMod_DBG_NP::guidedCommand(uint8_t code, uint16_t entry, uint16_t offset, uint8_t size, uint8_t* data) {
  uint8_t frameHeader[12] = {};
  uint8_t command[24] = {};
  command[0] = code;
  command[1] = kDbaType;
  command[2] = kThirdParm;
  ose::put16(command, 6, npdd::NP_TSM_EVENT_TRACE);
  ose::put16(command, 10, entry);
  ose::put16(command, 12, offset);
  command[16] = size;
  ose::put16(command, 18, 1);
  ose::put32(command, 20, ose::toWord32(data));
  const auto header =
      npdd::np_req_header(m_msgHandle, kEventTraceCorrelator, npdd::NP_DEST_ONE_NP, npAgent->np.getMyTB());
  const uint32_t rc = npdd::np_msg_fmt_guided_command_1s(header, frameHeader, command);
  if (rc) DBG_TRACE(HAL_LVL_ERR, "np_msg_fmt_guided_command_1s error: rc: 0x%0X (%s)", rc, asoRcToText(rc));
  return rc == 0;
}

void SvcMod_DBG_NP::writeTraceConfig() {
  if (!m_buffers) return;
  for (uint32_t i = 0; i < 4; ++i) ose::put32(m_buffers->config, 4 * i, m_npTraceMask[i]);
  guidedCommand(kTsmIndirectWrite, 0, kTraceConfigOffset, sizeof m_buffers->config, m_buffers->config);
}

void SvcMod_DBG_NP::readTraceEntry() {
  if (!m_buffers) return;
  std::memset(m_buffers->event, 0, sizeof m_buffers->event);
  guidedCommand(kTsmIndirectRead, uint16_t(m_npNextTraceEntry), 0, kEventEntryBytes, m_buffers->event);
}

void SvcMod_DBG_NP::traceEntryRead(const npdd::np_upcall_s& upcall) {
  const uint8_t* command = upcall.data + kEchoCommand;
  if (ose::get16(command, 6) != npdd::NP_TSM_EVENT_TRACE || ose::get16(command, 10) != m_npNextTraceEntry) return;
  if (ose::get32(m_buffers->event, 0) != kValidEntry) return;  // no new event yet
  traceEvent(upcall.sourceNp);
  std::memset(m_buffers->event, kClearedByte, sizeof m_buffers->event);
  guidedCommand(kTsmIndirectWrite, uint16_t(m_npNextTraceEntry), 0, kEventEntryBytes, m_buffers->event);
  m_npNextTraceEntry = m_npNextTraceEntry == kLastTraceEntry ? 1 : m_npNextTraceEntry + 1;
  readTraceEntry();
}

void SvcMod_DBG_NP::traceEvent(uint32_t sourceNp) const {
  const uint8_t* e = m_buffers->event;
  const uint32_t type = ose::get16(e, 4), code = ose::get16(e, 6), thread = ose::get16(e, 10);
  // At the debug level, which the module's trace lets through from the
  // start: the operator asked for these lines by configuring the trace.
  char name[32];
  if (code < kNamedEvents)
    DBG_TRACE(HAL_LVL_DEBUG, "NpTraceEvent: event: %s, NP: %u (mask 0x%0X), thread: %u",
              npTraceEventName(code, name, sizeof name), sourceNp, np_bit(sourceNp), thread);
  else
    DBG_TRACE(HAL_LVL_DEBUG, "NpTraceEvent: Event: %d, NP: %u (mask 0x%0X), thread: %u", int(code), sourceNp,
              np_bit(sourceNp), thread);
  const auto word = [e](uint32_t i) { return ose::get32(e, kRecordData + 4 * i); };
  char line[160];
  if (type == 1) {
    int at = 0;
    at += utils::snprintf(line, sizeof line, "ConfigQw:");
    for (uint32_t i = 0; i < 16; ++i) at += utils::snprintf(line + at, sizeof line - at, " %02X", e[kRecordData + i]);
  } else if (type >= 2 && type <= 20) {
    const RecordLine& r = kRecordLines[type - 2];
    int at = utils::snprintf(line, sizeof line, "%s", r.label);
    for (uint32_t i = 0; i < r.words; ++i)
      at += utils::snprintf(line + at, sizeof line - at, i ? " %08X" : "%08X", word(i));
  } else if (type == 21 || type == 22) {
    const uint32_t first = type == 21 ? 0 : 16;
    int at = 0;
    for (uint32_t i = 0; i < 8; ++i)
      at += utils::snprintf(line + at, sizeof line - at, i ? " W%u:%08X" : "W%u:%08X", first + 2 * i, word(i));
  } else {
    return;
  }
  DBG_TRACE(HAL_LVL_DEBUG, "%s", line);
}

}  // namespace hal
