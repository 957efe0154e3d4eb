// NpPorts: the ports of a card's NPs on Linux (README "Model ports"). Each
// port that has a link carries real frames: a frame that comes in on it
// goes up to the control point as the d204 the NP makes of it
// (np_port_d204, on the received-data queue); a frame the control point
// queues for transmission leaves the port its d205 names (np_port_of_d205)
// when the H2E doorbell rings.
//
// Contract:
// - One thread receives the frames of all the card's links (it waits on
//   their descriptors); one thread per NP waits for its H2E doorbell and
//   takes the transmits. The NP's side of the queues is the model's, under
//   its lock, so both may work the same NP.
// - Nothing is queued: a frame the NP cannot send up (no receive buffer,
//   the host's queue full or closed, longer than a frame), a frame from
//   the control point that is no d205 uj3 or names a port without a link,
//   and a frame the link refuses are dropped and counted.
// - Destruction stops and joins the threads (within kWaitSliceMs) and
//   closes the links.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/frame_link.h"
#include "hw/np4gs3/np_model.h"

namespace hw::np4gs3 {

// The link of port `port` of NP `np`.
struct NpPortLink {
  uint32_t np;
  uint8_t port;
  std::unique_ptr<FrameLink> link;
};

// The link a port's profile value names: "udp:<local>:<peer>" the UDP link
// from 127.0.0.1:<local> to 127.0.0.1:<peer>; any other value the TAP
// device of that name, or, when it cannot be made (no CAP_NET_ADMIN), a
// UDP link between two free loopback ports. Null with the reason in
// *error when there is none. *description says what opened ("TAP np0p3",
// "udp 127.0.0.1:5600 to :5601"), for the box's log.
std::unique_ptr<FrameLink> np_open_port_link(const std::string& value, std::string* description, std::string* error);

struct NpPortCounters {
  uint64_t received, sentUp, upDropped, transmitted, sentOut, outDropped;
};

class NpPorts {
 public:
  // How long an NP's thread waits before it looks whether it is to stop.
  static constexpr uint32_t kWaitSliceMs = 50;
  // The longest frame a port takes (an 802.1Q-tagged Ethernet frame).
  static constexpr uint32_t kMaxFrame = 1522;

  // The ports of `model`'s NPs; links of NPs it does not have are closed.
  NpPorts(const NpModel& model, std::vector<NpPortLink> links);
  ~NpPorts();
  NpPorts(const NpPorts&) = delete;
  NpPorts& operator=(const NpPorts&) = delete;

  NpPortCounters counters() const;

 private:
  void receive_frames();
  bool receive_from(const NpPortLink& port, uint8_t* buf);
  void transmit_frames(uint32_t np);
  void send_out(uint32_t np, const uint8_t* frame, uint32_t length);
  FrameLink* link_of(uint32_t np, uint8_t port) const;

  const NpModel& model_;
  std::vector<NpPortLink> links_;
  std::vector<uint16_t> frameIds_;  // per NP, the next frame's id (the receiving thread's)
  int stop_fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> received_{0}, sentUp_{0}, upDropped_{0}, transmitted_{0}, sentOut_{0}, outDropped_{0};
  std::vector<std::thread> threads_;
};

}  // namespace hw::np4gs3
