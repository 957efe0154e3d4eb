// The Fast Ethernet port's PHY.

#include "hal/agent/hw/np4gsx/npport/npport_fe.h"

#include "hal/agent/anvil_rc.h"
#include "kos/ddal.h"
#include "ose/bytes.h"

namespace hal {
namespace {

// The PHY's codes of the second and third autonegotiation parameters.
constexpr uint32_t p2_code(uint8_t p) { return p <= 1 ? p : 2; }
constexpr uint32_t p3_code(uint8_t p) { return p <= 1 ? p : 3; }

// The port-state reply's fields.
constexpr uint32_t kAnegDone = 32, kDuplex = 33, kSpeed = 34, kFifthWord = 35, kLink = 36, kSixthWord = 40,
                   kReserved = 44;

}  // namespace

NPPort_FE::NPPort_FE(uint8_t portNumber, NPDMU& dmu) : NPPort_Eth(portNumber, kNpPortTypeFE, dmu) {}

bool NPPort_FE::phyCommand(uint32_t command, const void* in, uint32_t inBytes, void* out, uint32_t outBytes,
                           const char* failure) {
  if (!ddalOpen()) return false;
  if (ddalCommand(command, in, inBytes, out, outBytes) == kos::DDAL_SUCCESS) return true;
  throwException(exception_level_t::Warn, UNEXPECTED_ERROR, failure);
  return false;
}

uint32_t NPPort_FE::impResetPort() {
  phyCommand(kCmdReset, nullptr, 0, nullptr, 0, "ddal_sync_ioctl port reset");
  return 0;
}

uint32_t NPPort_FE::sendDuplexSpeed(const char* failure) {
  duplexSpeed_.fullDuplex = requested_.duplex != 0 ? 1 : 0;
  duplexSpeed_.speed100 = requested_.speed != 0 ? 1 : 0;
  phyCommand(kCmdDuplexSpeed, &duplexSpeed_, sizeof duplexSpeed_, nullptr, 0, failure);
  return 0;
}

uint32_t NPPort_FE::impDuplex() {
  sendDuplexSpeed("ddal_sync_ioctl - set duplex");
  return NPPort_Eth::impDuplex();
}

uint32_t NPPort_FE::impSpeed() {
  sendDuplexSpeed("ddal_sync_ioctl - set speed");
  return NPPort_Eth::impSpeed();
}

uint32_t NPPort_FE::impMode() {
  if (requested_.mode)
    phyCommand(kCmdLoopbackOn, nullptr, 0, nullptr, 0, "ddal_sync_ioctl - set loopback on");
  else
    phyCommand(kCmdLoopbackOff, nullptr, 0, nullptr, 0, "ddal_sync_ioctl - set loopback off");
  return NPPort_Eth::impMode();
}

// Without autonegotiation the port reports the duplex and speed it was
// given.
uint32_t NPPort_FE::impAutoneg() {
  if (requested_.autoneg) {
    autoneg_ = {1, p2_code(requested_.autonegP2), p3_code(requested_.autonegP3), requested_.autonegP4 != 0 ? 1u : 0u};
  } else {
    autoneg_.enable = 0;
    setOperDuplex(requested_.duplex);
    setOperSpeed(requested_.speed);
  }
  phyCommand(kCmdAutoneg, &autoneg_, sizeof autoneg_, nullptr, 0, "ddal_sync_ioctl - set aneg");
  return NPPort_Eth::impAutoneg();
}

uint32_t NPPort_FE::impQueryPortState(uint8_t* reply) {
  ose::put8(reply, kAnegDone, 0);
  if (!ddalOpen()) return 0;
  phyCommand(kCmdQuery, nullptr, 0, &query_, sizeof query_, "ddal_sync_ioctl query port");
  if (query_.anegStatus == kAutonegComplete) {
    ose::put8(reply, kAnegDone, 1);
    ose::put8(reply, kDuplex, uint8_t(query_.duplex));
    ose::put8(reply, kSpeed, uint8_t(query_.speed));
  }
  ose::put32(reply, kSixthWord, query_.sixth);
  ose::put32(reply, kReserved, 0);
  ose::put8(reply, kLink, uint8_t(query_.link));
  ose::put8(reply, kFifthWord, uint8_t(query_.fifth));
  return 0;
}

// With autonegotiation on, the port follows what the PHY settled on.
uint32_t NPPort_FE::impQueryLinkState() {
  if (!ddalOpen()) return 0;
  phyCommand(kCmdQuery, nullptr, 0, &query_, sizeof query_, "ddal_sync_ioctl query link");
  const uint32_t link = query_.link != 0 ? 1 : 0;
  if (requested_.autoneg && query_.anegStatus == kAutonegComplete) {
    if (query_.duplex != getOperDuplex()) {
      setOperDuplex(uint8_t(query_.duplex));
      impAnegDuplex(uint8_t(query_.duplex));
    }
    setOperSpeed(query_.speed != 0 ? 1 : 0);
  }
  return link;
}

uint32_t NPPort_FE::impAnegDuplex(uint8_t duplex) {
  queueTlv8(kTlvFdxHdx, duplex == 1 ? 1 : 0);
  writeTlvs();
  return 0;
}

}  // namespace hal
