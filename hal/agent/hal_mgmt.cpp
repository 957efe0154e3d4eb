// The agent's management process and its tables.

#include "hal/agent/hal_mgmt.h"

#include <iterator>
#include <memory>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "hal/agent/agent_types.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

using cairn::cairn_err;
using Pico = HalCorralPicoQueryReq;
using Cab = HalDiagCabReq;

// The counters of field order (after the key): blocks 1, 2 and 3 whole,
// then the first 15 counters of block 0.
using Counter = uint64_t picoCodeCountersBaseTable::*;
using T = picoCodeCountersBaseTable;
const Counter kCounters[] = {
    &T::VALID_SESSION,
    &T::INVALID_SESSION,
    &T::ENQUEUES_WRAP,
    &T::ENQUEUE_FAILS,
    &T::INGRESS_ENTRY,
    &T::INGRESS_EXIT,
    &T::INGRESS_SID_INSTALL,
    &T::INGRESS_SID_DELETE,
    &T::INGRESS_SID_TIMEWAIT,
    &T::INGRESS_DO_NOT_XMIT,
    &T::SYNS_WITH_A_FLOW_ENTRY,
    &T::TTE_EGRESS_ENTRY,
    &T::TTE_EGRESS_EXIT,
    &T::SIM_TTENP,
    &T::FLOWTBL_MISS_SYN,
    &T::BAD_BCI,
    &T::INVALID_FRAME_FROM_TTE,
    &T::TTE_SOURCED_FRAMES_ON_EGRESS_MMNP,
    &T::L4_INSTALL_FRAMES_ON_EGRESS_MMNP,
    &T::PIB_CHECK_FAILED,
    &T::WAIT,
    &T::TTE_INSTALL_FRAMES_ON_EGRESS_MMNP,
    &T::TTE_INGRESS_SID_DELETE_MISS,
    &T::TTE_PCB_READ_FAILURE,
    &T::TTE_DELETE_FRAMES_ON_EGRESS_MMNP,
    &T::TTE_RETRANSMITS,
    &T::TCP_AGE_SEND_FRAMES,
    &T::TCP_AGE_TIMER_CALLBACK,
    &T::TCP_AGE_SOFT_ACTION,
    &T::TCP_AGE_ACCEL_ACTION,
    &T::TCP_AGED_GC,
    &T::REFRESHED_FLOW_ENTRY,
    &T::TCP_AGE_TIMER_CALLBACK_END_OF_ROPE,
    &T::TCP_AGE_TIMER_CALLBACK_ERROR,
    &T::LPM_DELETE_ERROR1,
    &T::LPM_DELETE_ERROR2,
    &T::ORPHAN_BUFFER_FRAMES,
    &T::EGRESS_PASS_THRU,
    &T::TTE_INGRESS_PASS_THRU,
    &T::TCP_FLOW_ENQUEUES_GTQ,
    &T::TCP_FLOW_ENQUEUE_FLOW_FRAME_FAILS,
    &T::EGRESS_FLOW_FRAME_GTH,
    &T::EGRESS_FLOW_FRAME_GDH,
    &T::TTE_PASS_THRU_SID_INSTALL,
    &T::INGRESS_POLICING_DROPPED,
    &T::INGRESS_POLICING_CONFIG_ERROR,
    &T::SYN_RATE_LIMITING_DROP,
    &T::TIMEWAIT_DROP,
    &T::L4_RCV_PKT_FROM_CLIENT,
    &T::L4_RCV_PKT_FROM_SERVER,
    &T::INVALID_SUBSCRIBER,
    &T::EXTN_GLOBAL_RCV_SNAT,
    &T::REAL_SERVICE_DISABLED,
    &T::INVALID_PCB_TYPE,
    &T::L5_FLOW_TBL_MISS,
    &T::EXCEEDED_NUMBINS,
    &T::STARTED_TIMEWAIT_AGING,
    &T::TT_READ_FAILURE,
    &T::DYNTABL_RD_FL_RR_TTL_EXC,
    &T::EXTN_DECREMENTED_FLOW_AGE,
    &T::EXTN_GLOBAL_L5_VS_PKT_RCV,
    &T::EXTN_GLOBAL_L5_RS_PKT_RCV,
    &T::EXTN_SENT_TTE_GENACK,
};
static_assert(std::size(kCounters) == T::kFieldCount - 1);

constexpr uint32_t kBlocks = 4;
constexpr uint32_t kBlock0Shown = 15;  // its 16th counter has no field
constexpr uint32_t kRequestNumberMask = 0xFFFFFF;

// The position in kCounters of counter `n` of block `block`.
uint32_t counter_position(uint32_t block, uint32_t n) {
  return block == 0 ? 3 * Pico::kCount + n : (block - 1) * Pico::kCount + n;
}

// The start signal, from a process of the own module; ignores anything
// else. The agent's index: its fabric address when below 6, else 0.
void await_start(HalMgmt& mgmt) {
  const ose::SIGSELECT start[] = {1, HalMgmtStartSig::kNumber};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(start);
    const ose::PROCESS from = ose::sender(&sig);
    if (ose::slot_of(from) != ose::slot_of(ose::current_process())) {
      HALTRACE(HAL_COMP_SM_ETH, HAL_LVL_ERR, "start signal from 0x%X dropped", from);
      ose::free_buf(&sig);
      continue;
    }
    mgmt.agent = from;
    const uint32_t fabricAddr =
        ose::sigsize(&sig) >= HalMgmtStartSig::kSize ? ose::get32(sig, HalMgmtStartSig::kFabricAddr) : 0;
    ose::free_buf(&sig);
    if (fabricAddr < HalMgmt::kAgentIndexes) {
      mgmt.agentIndex = fabricAddr;
    } else {
      HALTRACE(HAL_COMP_SM_ETH, HAL_LVL_ERR, "bad fabric address: %u", fabricAddr);
      mgmt.agentIndex = 0;
    }
    return;
  }
}

}  // namespace

ose::SIGNAL* HalMgmt::request(ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  lastRequest = (lastRequest + 1) & kRequestNumberMask;
  ose::put8(sig, HalHeader::kSequence, uint8_t(lastRequest >> 16));
  ose::put16(sig, HalHeader::kSequence + 1, uint16_t(lastRequest));
  return sig;
}

ose::SIGNAL* HalMgmt::exchange(ose::SIGNAL** sig) {
  const ose::SIGSELECT replies[] = {1, ose::get32(*sig, 0) + 1};
  const uint32_t number = lastRequest;
  ose::send(sig, agent);
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    const ose::OSTICK waited = ose::get_ticks() - start;
    ose::SIGNAL* reply = waited < kReplyWait ? ose::receive_from(kReplyWait - waited, replies, agent) : nullptr;
    if (!reply) {
      HALTRACE(HAL_COMP_SM_ETH, HAL_LVL_ERR, "no answer to request %u", replies[1] - 1);
      return nullptr;
    }
    const bool own =
        ose::sigsize(&reply) >= HalHeader::kSize && (uint32_t(ose::get8(reply, HalHeader::kSequence)) << 16 |
                                                     ose::get16(reply, HalHeader::kSequence + 1)) == number;
    if (own && ose::get8(reply, HalHeader::kStatus) == HalHeader::kStatusOk) return reply;
    ose::free_buf(&reply);
    if (own) return nullptr;
  }
}

bool HalMgmt::halMgmt_read_pico_counters(uint32_t block, uint16_t mask, uint64_t out[16]) {
  ose::SIGNAL* sig = request(Pico::kNumber, Pico::kSize);
  if (!sig) return false;
  ose::put8(sig, Pico::kBlock, uint8_t(block));
  ose::put16(sig, Pico::kNpMask, mask);
  ose::SIGNAL* reply = exchange(&sig);
  if (!reply) return false;
  for (uint32_t n = 0; n < Pico::kCount; ++n) out[n] = ose::get64(reply, Pico::kCounters + 8 * n);
  ose::free_buf(&reply);
  return true;
}

bool HalMgmt::halMgmt_cab_read(uint32_t address, uint32_t* out) {
  ose::SIGNAL* sig = request(Cab::kRead, Cab::kSize);
  if (!sig) return false;
  ose::put32(sig, Cab::kAddress, address);
  ose::SIGNAL* reply = exchange(&sig);
  if (!reply) return false;
  *out = ose::get32(reply, Cab::kData);
  ose::free_buf(&reply);
  return true;
}

bool HalMgmt::halMgmt_cab_write(uint32_t address, uint32_t data) {
  ose::SIGNAL* sig = request(Cab::kWrite, Cab::kSize);
  if (!sig) return false;
  ose::put32(sig, Cab::kAddress, address);
  ose::put32(sig, Cab::kData, data);
  ose::SIGNAL* reply = exchange(&sig);
  if (!reply) return false;
  ose::free_buf(&reply);
  return true;
}

picoCodeCountersTable::picoCodeCountersTable(cairn::em_Lib* agent, HalMgmt& mgmt)
    : picoCodeCountersBaseTable(agent, cairn::OWNER, cairn::kDefaultSubRealm), mgmt_(mgmt) {}

cairn_err picoCodeCountersTable::get_imp() {
  for (uint32_t block = 0; block < kBlocks; ++block) {
    uint64_t counters[Pico::kCount];
    if (!mgmt_.halMgmt_read_pico_counters(block, kAllNps, counters)) return cairn::CAIRN_NO_ENTRY;
    const uint32_t shown = block == 0 ? kBlock0Shown : Pico::kCount;
    for (uint32_t n = 0; n < shown; ++n) {
      const uint32_t position = counter_position(block, n);
      this->*kCounters[position] = counters[n];
      setPresent(position + 1);
    }
  }
  return cairn::CAIRN_SUCCESS;
}

cabRegisterTable::cabRegisterTable(cairn::em_Lib* agent, HalMgmt& mgmt)
    : cabRegisterBaseTable(agent, cairn::OWNER, cairn::kDefaultSubRealm), mgmt_(mgmt) {}

void cabRegisterTable::showKept() {
  set_CABAddress(mgmt_.cabAddress);
  set_CABData(mgmt_.cabData);
  set_CABSetData(mgmt_.cabSetData);
}

cairn_err cabRegisterTable::get_imp() {
  showKept();
  return cairn::CAIRN_SUCCESS;
}

void cabRegisterTable::access() {
  if (isPresent(CABSetData_fx)) {
    mgmt_.cabSetData = mgmt_.cabData = CABSetData;
    mgmt_.halMgmt_cab_write(mgmt_.cabAddress, mgmt_.cabSetData);
  } else {
    mgmt_.halMgmt_cab_read(mgmt_.cabAddress, &mgmt_.cabData);
  }
  showKept();
}

cairn_err cabRegisterTable::create_imp() {
  mgmt_.cabAddress = CABAddress;
  access();
  return cairn::CAIRN_SUCCESS;
}

cairn_err cabRegisterTable::modify_imp() {
  if (isPresent(CABAddress_fx)) mgmt_.cabAddress = CABAddress;
  access();
  return cairn::CAIRN_SUCCESS;
}

void hal_mgmt_main() {
  utils::Dispatcher* dispatcher = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) return;
  HalMgmt mgmt;
  await_start(mgmt);
  cairn::em_Lib* lib = cairn::em_Lib::fromHandle(cairn::em_Init(dispatcher, 0, nullptr));
  if (!lib) return;
  auto counters = std::make_unique<picoCodeCountersTable>(lib, mgmt);
  counters->set_anvil(mgmt.agentIndex);
  if (counters->registerRows() != cairn::CAIRN_SUCCESS) return;
  auto cab = std::make_unique<cabRegisterTable>(lib, mgmt);
  cab->set_anvil(mgmt.agentIndex);
  if (cab->registerRows() != cairn::CAIRN_SUCCESS) return;
  cairn::cairn_Signal_t* completion = ose::alloc(4, cairn::CAIRN_INIT_COMPLETE);
  cairn::em_replayTables(lib->handle(), &completion);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t kept = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &kept);
    if (!kept) ose::free_buf(&sig);
  }
}

}  // namespace hal
