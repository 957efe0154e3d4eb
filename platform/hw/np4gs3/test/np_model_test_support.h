// What the tests of the NP model's driver share.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/frame_link.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model_driver.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/free_port.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace hw::np4gs3 {

// A VLAN record of one NP as the agent writes it: members, learning,
// forwarding and untagged ports, its MIDs and counters.
struct VlanPorts {
  std::vector<uint8_t> tagged, untagged;
  bool learning = true, forwarding = true;
};
inline std::vector<uint8_t> vlanRecord(uint16_t vlan, const VlanPorts& ports, uint32_t mid, uint32_t midPlusCp,
                                       uint32_t counterBase = 0xFFFFFFFF) {
  std::vector<uint8_t> r(NP_L2_VLAN_RECORD_BYTES, 0);
  ose::put16(r.data(), 2, vlan);
  const auto set = [&](uint32_t map, uint8_t port) { r[map + port / 8] |= uint8_t(0x80 >> port % 8); };
  for (const auto* list : {&ports.tagged, &ports.untagged})
    for (uint8_t p : *list) {
      set(4, p);
      if (ports.learning) set(10, p);
      if (ports.forwarding) set(16, p);
      if (list == &ports.untagged) set(22, p);
    }
  ose::put32(r.data(), 40, mid);
  ose::put32(r.data(), 44, midPlusCp);
  r[48] = 1;
  if (counterBase != 0xFFFFFFFF) {
    r[51] = 1;
    ose::put32(r.data(), 52, counterBase);
  }
  return r;
}

// A MAC entry of the address tables: its flags (0x8000: permanent, to the
// control point) and the interface it sends to.
inline std::vector<uint8_t> macEntry(const uint8_t* mac, uint16_t vlan, uint16_t flags, uint32_t target) {
  std::vector<uint8_t> e(24, 0);
  std::memcpy(e.data(), mac, 6);
  ose::put16(e.data(), 8, vlan);
  ose::put16(e.data(), 10, flags);
  ose::put32(e.data(), 12, target);
  return e;
}

// The test process's receive loop: every upcall waiting, made in order.
inline void deliver_waiting(NpModelDriver& driver) {
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal))
    if (!driver.deliver(&sig)) ose::free_buf(&sig);
}

// The next frame at the test's end of a link, or none within 10 s.
inline std::vector<uint8_t> next_frame(FrameLink& end) {
  pollfd fd{end.fd(), POLLIN, 0};
  std::vector<uint8_t> buf(2048);
  if (::poll(&fd, 1, 10'000) != 1) return {};
  const ssize_t n = end.receive(buf.data(), buf.size());
  buf.resize(n > 0 ? size_t(n) : 0);
  return buf;
}

// A UDP link on port `port` of NP 0, added to `links`: the test's end of
// it (null when there is none).
inline std::unique_ptr<FrameLink> udp_port(std::vector<NpPortLink>* links, uint8_t port) {
  std::string error;
  auto [near, far] = hw::testing::udp_pair(&error);
  EXPECT_NE(near, nullptr) << error;
  if (near) links->push_back({0, port, std::move(near)});
  return std::move(far);
}

}  // namespace hw::np4gs3
