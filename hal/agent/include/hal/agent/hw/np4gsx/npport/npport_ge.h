// The Gigabit Ethernet port: autonegotiation, duplex and pause in its DMU's
// ten-bit-interface registers, and a DDAL device ("npserdes") for loopback,
// the link LED, the media code and signal detect (results not checked).
// With copper selected the link is read from the PHY once in 20 polls;
// the media code is sent to the client when it changes, and again after
// 3600 kicks of the Gigabit ports of the agent.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_eth.h"

namespace hal {

class NPPort_GE : public NPPort_Eth {
 public:
  static constexpr uint32_t kCmdLoopbackOn = 0, kCmdLoopbackOff = 1, kCmdMediaCode = 2, kCmdLinkLedOn = 3,
                            kCmdLinkLedOff = 4, kCmdDisablePort = 5, kCmdEnablePort = 6, kCmdSignalDetect = 7;
  // The DMU status bits: autonegotiation complete, link, and (clear) the
  // third link indication.
  static constexpr uint32_t kStatAnegComplete = 1u << 21, kStatLink = 1u << 18, kStatBit20 = 1u << 20;
  static constexpr uint16_t kCopperPolls = 20;
  static constexpr uint32_t kMediaRefreshKicks = 3600;

  NPPort_GE(uint8_t portNumber, NPDMU& dmu);

  uint32_t enable() override;
  uint32_t disable() override;
  uint32_t impDuplex() override;
  uint32_t impSpeed() override;
  uint32_t impHonorPause() override;
  uint32_t impAutoneg() override;
  uint32_t impMode() override;
  uint32_t impQueryPortState(uint8_t* reply) override;
  uint32_t impQueryLinkState() override;
  void kickPoller() override;
  void mediaChange(uint8_t copper) override;
  // Loopback on, a 100-byte frame of 0x01 out of the port, loopback off.
  void clearLink();
  // The DMU's autonegotiation reset, then its advertisement and control
  // registers from the recorded settings.
  void impDMUvalues();

  uint16_t lastMediaCode() const { return lastMedia_; }
  uint16_t copperCountdown() const { return copperCountdown_; }
  bool copperSelected() const { return copper_; }

 private:
  uint32_t copperLink();
  uint16_t lastMedia_ = 0;
  uint16_t copperCountdown_ = 0;
  bool copper_ = false;
};

}  // namespace hal
