// The packet-over-SONET port's counters.

#include "hal/agent/hw/np4gsx/npport/npport_pos.h"

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"

namespace hal {

NPPort_POS::NPPort_POS(uint8_t portNumber, uint32_t portType, NPDMU& dmu)
    : NPPort(portNumber, portType, kNpIfTypePos, dmu) {}

// Returns a status and no counters: the correlator goes into the message control info, built with
// kResponseUpcall, for the answer.
uint32_t NPPort_POS::queryCounters(uint32_t correlator, uint32_t block) {
  if (const uint32_t rc =
          hw::np4gs3::np_ims_get_counter_block(getIfHandle(), getMsgCtrlInfo(kResponseUpcall, correlator), block)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPPort_POS: np_ims_get_counter_block error: 0x%08X (%s)", rc, asoRcToText(rc));
    // The driver's own code survives only in the trace; the caller gets 88 for every nonzero rc.
    return IMS_GET_COUNTER_BLOCK_FAIL;
  }
  return 0;
}

// Receive and transmit queries differ only in the block they name, so both share one error path.
uint32_t NPPort_POS::impQueryRxCounters(uint32_t correlator) { return queryCounters(correlator, kRxCounterBlock); }
uint32_t NPPort_POS::impQueryTxCounters(uint32_t correlator) { return queryCounters(correlator, kTxCounterBlock); }

}  // namespace hal
