// The Gigabit Ethernet port: its DMU's TBI registers and its PHY.

#include "hal/agent/hw/np4gsx/npport/npport_ge.h"

#include <cstring>

#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

constexpr uint32_t kAnegResetWaitMs = 100, kClearLinkWaitMs = 100;
constexpr uint32_t kClearFrameBytes = 100, kClearFillBytes = 64;
constexpr uint8_t kClearFill = 0x01, kClearFcinfo = 15;
constexpr uint32_t kItfRecordBytes = 12, kItfHandle = 0, kItfFcinfo = 6;

// The port-state reply's fields.
constexpr uint32_t kAnegDone = 32, kLinkIndication = 35, kLink = 36;

}  // namespace

NPPort_GE::NPPort_GE(uint8_t portNumber, NPDMU& dmu) : NPPort_Eth(portNumber, kNpPortTypeGE, dmu) {
  setOperDuplex(1);
  setOperSpeed(2);
}

// The PHY's results are not looked at: the port goes on as the TBI has it.
uint32_t NPPort_GE::enable() {
  if (ddalOpen()) ddalCommand(kCmdEnablePort, nullptr, 0, nullptr, 0);
  return NPPort_Eth::enable();
}

uint32_t NPPort_GE::disable() {
  if (ddalOpen()) ddalCommand(kCmdDisablePort, nullptr, 0, nullptr, 0);
  return NPPort_Eth::disable();
}

void NPPort_GE::impDMUvalues() {
  NPDMU& dmu = getDMU();
  const auto id = uint32_t(dmu.getId());
  const uint32_t fullDuplex = requested_.duplex != 0 ? 1 : 0;
  dmu.resetDMUaneg(id);
  ose::delay(kAnegResetWaitMs);
  dmu.setADX(id, fullDuplex, requested_.honorPause);
  dmu.setGDX(id, requested_.autoneg != 0 ? 1 : 0, fullDuplex);
}

uint32_t NPPort_GE::impDuplex() {
  impDMUvalues();
  return NPPort_Eth::impDuplex();
}

uint32_t NPPort_GE::impSpeed() {
  impDMUvalues();
  return NPPort_Eth::impSpeed();
}

uint32_t NPPort_GE::impHonorPause() {
  impDMUvalues();
  return NPPort_Eth::impHonorPause();
}

uint32_t NPPort_GE::impAutoneg() {
  impDMUvalues();
  return NPPort_Eth::impAutoneg();
}

uint32_t NPPort_GE::impMode() {
  if (ddalOpen()) ddalCommand(requested_.mode ? kCmdLoopbackOn : kCmdLoopbackOff, nullptr, 0, nullptr, 0);
  return NPPort_Eth::impMode();
}

uint32_t NPPort_GE::impQueryPortState(uint8_t* reply) {
  const uint32_t status = getDMU().readStat(uint32_t(getDMU().getId()));
  ose::put8(reply, kAnegDone, 0);
  ose::put8(reply, kLink, 0);
  ose::put8(reply, kLinkIndication, 0);
  if (requested_.autoneg) {
    if (status & kStatAnegComplete) ose::put8(reply, kAnegDone, 1);
    if (status & kStatLink) ose::put8(reply, kLink, 1);
    if (!(status & kStatBit20)) ose::put8(reply, kLinkIndication, 1);
  } else if (ddalOpen()) {
    uint16_t signal = 1;
    ddalCommand(kCmdSignalDetect, nullptr, 0, &signal, sizeof signal);
    if (signal == 0) ose::put8(reply, kLink, 1);
  }
  return 0;
}

// Signal detect answers 0 when there is light (or a carrier) on the port.
// The PHY is read on every 20th poll, once a second: 19 polls in between.
uint32_t NPPort_GE::copperLink() {
  if (copperCountdown_) {
    --copperCountdown_;
    return getLastLinkState();
  }
  copperCountdown_ = kCopperPolls - 1;
  if (!ddalOpen()) return 0;
  uint16_t signal = 1;
  ddalCommand(kCmdSignalDetect, nullptr, 0, &signal, sizeof signal);
  return signal == 0 ? 1 : 0;
}

uint32_t NPPort_GE::impQueryLinkState() {
  uint32_t link = 0;
  if (copper_) {
    link = copperLink();
  } else if (requested_.autoneg) {
    link = getDMU().readStat(uint32_t(getDMU().getId())) & kStatLink ? 1 : 0;
  } else if (ddalOpen()) {
    uint16_t signal = 1;
    ddalCommand(kCmdSignalDetect, nullptr, 0, &signal, sizeof signal);
    link = signal == 0 ? 1 : 0;
  }
  if (link != getLastLinkState() && ddalOpen())
    ddalCommand(link ? kCmdLinkLedOn : kCmdLinkLedOff, nullptr, 0, nullptr, 0);
  return link;
}

// Every 3600 kicks (three minutes of the master's poller over its Gigabit
// ports) the media code is reported again, changed or not.
void NPPort_GE::kickPoller() {
  if (!ddalOpen()) return;
  uint16_t media = 0;
  ddalCommand(kCmdMediaCode, nullptr, 0, &media, sizeof media);
  uint32_t& kicks = getDMU().getNP().refresh3minutes();
  if (kicks++ == kMediaRefreshKicks) {
    kicks = 0;
    lastMedia_ = 0;
  }
  if (media != lastMedia_) {
    lastMedia_ = media;
    sendMediaUpdate(media);
  }
}

void NPPort_GE::mediaChange(uint8_t copper) {
  copper_ = copper != 0;
  copperCountdown_ = 0;
}

void NPPort_GE::clearLink() {
  if (!ddalOpen()) return;
  ddalCommand(kCmdLoopbackOn, nullptr, 0, nullptr, 0);
  if (uint8_t* rbuf = np_ss_get_Rbuf(kClearFrameBytes)) {
    if (uint8_t* payload = npdd::np_rbuf_payload(rbuf)) std::memset(payload, kClearFill, kClearFillBytes);
    ose::put32(rbuf, npdd::np_rbuf::kLength, kClearFrameBytes);
    uint8_t itf[kItfRecordBytes] = {};
    ose::put32(itf, kItfHandle, getIfHandle());
    ose::put8(itf, kItfFcinfo, kClearFcinfo);
    if (npdd::np_ts_sndData_raw_itf(rbuf, itf) != 0) np_ss_ret_Rbuf(rbuf);
  }
  ose::delay(kClearLinkWaitMs);
  ddalCommand(kCmdLoopbackOff, nullptr, 0, nullptr, 0);
}

}  // namespace hal
