// The test-frame service module (TS): frames injected into the NP through
// the driver kit's transport, given as hexadecimal text (the CLI's send
// command, answered with a status) or as a binary frame of one of five
// sending modes. It keeps no state.
#pragma once

#include <cstdint>

#include "hal/agent/svcmod.h"
#include "ose/ose.h"

namespace hal {

// Hexadecimal characters, two a byte, into `count` / 2 bytes of `dest`.
void halSvcmodTSConvertTcl(uint8_t* dest, const char* text, uint32_t count);

class SvcMod_TS_NP : public SvcMod_NP {
 public:
  static constexpr uint32_t kDispatchEntries = 2;

  explicit SvcMod_TS_NP(AnvilNP* agent);

  int init() override;
  const utils::dispatch_map_s* getDispatchMap() const override;
  uint32_t getDispatchMapSize() const override { return kDispatchEntries; }

  virtual bool handleTclSendSig(ose::SIGNAL** sig);
  virtual bool handleSendDataSig(ose::SIGNAL** sig);

 private:
  // Whether a text frame comes from the agent's own module or the kiosk's
  // (the CLI's send command); else it is freed with a log line.
  static bool fromSender(ose::SIGNAL** sig);
};

}  // namespace hal
