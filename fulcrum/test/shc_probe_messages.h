// The realm master's configuration messages to a probe process, as the
// tests and the labs that play the realm master send them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace fulcrum {

struct Server {
  uint32_t address;
  uint16_t port;
};

// The profile form of a profile of `type`.
inline ose::SIGNAL* profileMessage(const char* name, uint32_t type, uint32_t interval, uint32_t timeout,
                                   uint32_t action = kShcOperCreate) {
  ose::SIGNAL* sig = ose::alloc(632, RM_PROBE_CFG_UPDATE);
  auto* b = reinterpret_cast<uint8_t*>(sig);
  std::memset(b + 4, 0, 628);
  ose::put32(b, 8, action);
  ose::put_text(b, 12 + kShcProfileName, kShcProfileNameWidth, name);
  ose::put32(b, 12 + kShcProfileType, type);
  ose::put32(b, 12 + kShcProfileInterval, interval);
  ose::put32(b, 12 + kShcProfileTimeout, timeout);
  return sig;
}

// The service-group form of group `id` with `servers`, its probes' sockets
// those of `realm`.
inline ose::SIGNAL* groupMessage(uint32_t id, const char* profile, const std::vector<Server>& servers,
                                 uint32_t action = kShcOperCreate, uint8_t realm = 0) {
  const uint32_t size = 164 + 92 * uint32_t(servers.size()) + 108;
  ose::SIGNAL* sig = ose::alloc(size, RM_PROBE_CFG_UPDATE);
  auto* b = reinterpret_cast<uint8_t*>(sig);
  std::memset(b + 4, 0, size - 4);
  ose::put32(b, 4, 1000);
  ose::put32(b, 8, action);
  ose::put32(b, 16, uint32_t(servers.size()));
  ose::put32(b, 24, id);
  ose::put_text(b, 32, 65, "sg");
  ose::put_text(b, 97, 66, profile);
  b[163] = realm;
  for (size_t i = 0; i < servers.size(); ++i) {
    uint8_t* rs = b + 164 + 92 * i;
    ose::put32(rs, kShcRealServiceId, uint32_t(i + 1));
    ose::put32(rs, kShcRealServiceAddress, servers[i].address);
    ose::put16(rs, kShcRealServicePort, servers[i].port);
  }
  return sig;
}

}  // namespace fulcrum
