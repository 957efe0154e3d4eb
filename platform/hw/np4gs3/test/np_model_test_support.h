// What the tests of the NP model's driver share.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "hw/frame_link.h"
#include "hw/np4gs3/np_model_driver.h"
#include "hw/np4gs3/np_ports.h"
#include "hw/testing/free_port.h"
#include "ose/ose.h"

namespace hw::np4gs3 {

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
