// The host's side of one NP's frames, for tests and benchmarks: buffers of
// one size in the NP's D6, the GP host driver opened on them (one per
// process, as the driver is), the frames that came up kept in order.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/np4gs3/np_model.h"

namespace hw::np4gs3::testing {

class GpHost {
 public:
  static constexpr uint32_t kBuffer = 1600, kBuffers = 64;

  // The pool laid out from the D6 base and the driver opened behind it:
  // GP_open's code.
  static uint32_t open(NpDevice* np);
  // The doorbell's work until none is left, when the line is up: whether
  // it was.
  static bool serve(const NpDevice* np);
  // Queues `frame` for transmission: false when no buffer or the driver
  // refused it.
  static bool write(const std::vector<uint8_t>& frame);

  static std::vector<std::vector<uint8_t>>& up();
  static uint32_t completed();
  static uint32_t free_buffers();
};

// A d205 of variant uj3 from the control point: `payload` out of port
// `port` of NP `np`.
std::vector<uint8_t> d205_to(uint8_t np, uint8_t port, const uint8_t* payload, uint32_t length);
// A d201 from the control point: `frame` for the NP's layer 2 to send.
std::vector<uint8_t> d201_of(const std::vector<uint8_t>& frame);
// A d203 from the control point: the IPv4 `packet` for the NP to route on
// `lookup` in `realm`; `ttlKept` sets its no-TTL-decrement bit.
std::vector<uint8_t> d203_of(uint8_t realm, uint32_t lookup, const std::vector<uint8_t>& packet, bool ttlKept);
// A d205 of variant u1 from the control point: `packet` out of port `port`
// of NP `np` toward `nextHop`, in `realm`.
std::vector<uint8_t> d205_u1_to(uint8_t np, uint8_t port, uint8_t realm, uint32_t nextHop,
                                const std::vector<uint8_t>& packet);

}  // namespace hw::np4gs3::testing
