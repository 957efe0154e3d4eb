// The Fast Ethernet port: one PHY per port ("brcm5228") driven through
// DDAL commands for reset, loopback, duplex and speed, autonegotiation and
// the port's state. A failed command is a warning (code 10); the port goes
// on with its Ethernet items.
#pragma once

#include "hal/agent/hw/np4gsx/npport/npport_eth.h"

namespace hal {

class NPPort_FE : public NPPort_Eth {
 public:
  // The PHY's commands.
  static constexpr uint32_t kCmdReset = 0, kCmdLoopbackOn = 1, kCmdLoopbackOff = 2, kCmdQuery = 9, kCmdDuplexSpeed = 10,
                            kCmdAutoneg = 11;
  static constexpr uint32_t kAutonegComplete = 0x8000;

  // The blocks passed to the PHY, as it reads them.
  struct duplex_speed_s {
    uint32_t fullDuplex = 0, speed100 = 0;
  };
  struct autoneg_s {
    uint32_t enable = 0, p2 = 0, p3 = 0, remoteFault = 0;
  };
  struct query_s {
    uint32_t anegStatus = 0, duplex = 0, speed = 0, link = 0, fifth = 0, sixth = 0;
  };

  NPPort_FE(uint8_t portNumber, NPDMU& dmu);

  uint32_t impDuplex() override;
  uint32_t impSpeed() override;
  uint32_t impAutoneg() override;
  uint32_t impMode() override;
  uint32_t impQueryPortState(uint8_t* reply) override;
  uint32_t impQueryLinkState() override;
  uint32_t impResetPort();
  // Queues the duplex that autonegotiation settled on and flushes at once.
  uint32_t impAnegDuplex(uint8_t duplex);

  const duplex_speed_s& duplexSpeedBlock() const { return duplexSpeed_; }
  const autoneg_s& autonegBlock() const { return autoneg_; }
  const query_s& queryBlock() const { return query_; }

 private:
  // Sends a command; a failure raises the warning with `failure`.
  bool phyCommand(uint32_t command, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                  const char* failure);
  uint32_t sendDuplexSpeed(const char* failure);

  duplex_speed_s duplexSpeed_;
  autoneg_s autoneg_;
  query_s query_;
};

}  // namespace hal
