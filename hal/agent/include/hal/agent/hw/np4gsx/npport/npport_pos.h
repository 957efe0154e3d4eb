// The packet-over-SONET port: interface type 4, counter blocks 3 and 4,
// no link poller.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport.h"

namespace hal {

class NPPort_POS : public NPPort {
 public:
  static constexpr uint32_t kRxCounterBlock = 3, kTxCounterBlock = 4;

  NPPort_POS(uint8_t portNumber, uint32_t portType, NPDMU& dmu);
  uint32_t initConfig() override { return NPPort::initConfig(); }
  uint32_t impQueryRxCounters(uint32_t correlator) override;
  uint32_t impQueryTxCounters(uint32_t correlator) override;

 private:
  uint32_t queryCounters(uint32_t correlator, uint32_t block);
};

}  // namespace hal
