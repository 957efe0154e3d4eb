// The Ethernet port: what each setting queues as the NP's interface items,
// its counter blocks (1 receive, 2 transmit) and the link poller, which
// reports a changed link to the client (4502).
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport.h"

namespace hal {

class NPPort_Eth : public NPPort {
 public:
  // The NP's counter blocks of an Ethernet port.
  static constexpr uint32_t kRxCounterBlock = 1, kTxCounterBlock = 2;
  // The duplex item (fdx_hdx), which the Fast Ethernet port also queues
  // when autonegotiation settles.
  static constexpr uint16_t kTlvFdxHdx = 6;

  NPPort_Eth(uint8_t portNumber, uint32_t portType, NPDMU& dmu);

  // Records the Ethernet defaults, then the common ones.
  uint32_t initConfig() override;
  uint32_t impDuplex() override;
  uint32_t impSpeed() override;
  uint32_t impRouterMacAddress() override;
  uint32_t impJumboFrames() override;
  uint32_t impHonorPause() override;
  uint32_t impAutoneg() override;
  uint32_t impMode() override;
  uint32_t impIPIfEncaps() override;
  uint32_t impIPVrrpActiveMask() override;
  uint32_t impIPIfEnable() override;
  uint32_t impIPIfRealm() override;
  uint32_t impIPIfSubscriber() override;
  uint32_t impBrouterEnable() override;
  uint32_t impSaLookupEnable() override;
  uint32_t impSaLookupFailFilterEnable() override;
  uint32_t impIngressFilterEnable() override;
  uint32_t impUntaggedPriority() override;
  uint32_t impDefaultVlan() override;
  uint32_t impIgnoreVlanTagEnable() override;
  uint32_t impQueryRxCounters(uint32_t correlator) override;
  uint32_t impQueryTxCounters(uint32_t correlator) override;
  void pollerTimeout(uint32_t timer) override;

 protected:
  // The counter block read: 0, or 88 (traced).
  uint32_t queryCounters(uint32_t correlator, uint32_t block);
};

}  // namespace hal
