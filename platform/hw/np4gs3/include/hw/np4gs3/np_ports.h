// NpPorts: the ports of a card's NPs on Linux (README "Model ports"). Each
// port that has a link carries real frames: a frame that comes in on it
// goes up to the control point as the d204 the NP makes of it
// (np_port_d204, on the received-data queue); a frame the control point
// queues for transmission leaves the port its d205 names (np_port_of_d205:
// its target port on its destination NP, whichever NP's queue carried it)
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
// - A d205 names its destination NP by the NP's target blade
//   (np_target_blade), which the agent's processor registration gives it;
//   a d204 names its source NP, and an egress redirect its port's NP, the
//   same way, as the agent's port interfaces do.
// - An IPv4 packet from the control point (a d203 the NP routes, a d205 u1
//   toward a next hop) leaves the port the NP's IP forwarding resolves it
//   to (np_ipps_send_cp_packet), from whichever NP of the card it was
//   queued to; a raw frame (a d201) leaves the member ports of its tag's
//   VLAN that the NP's layer 2 sends it to (np_l2_send_from_cp); a packet
//   whose host the control point is to resolve comes back
//   up from that NP, as from port kNoPort; one it cannot resolve is
//   dropped and counted.
// - A frame on a member port of a VLAN is switched by the NP's layer 2
//   (np_l2_switch): out of the member ports it goes to, tagged or untagged
//   per member, and up to the control point when it goes there; the learn
//   messages it raises, and the age messages of each wait slice, go up on
//   the received-control queue.
// - A frame from a port that the NP's IP forwarding forwards leaves the out
//   port it names, rewritten (with room for a tag it gains); one it drops
//   goes nowhere; the rest goes up with the realm and ingress context of
//   its IP interface (its VLAN's or its port's).
// - A frame in or out of a mirrored port (np_mirroring) in a direction
//   mirrored is copied out of the observing port it names, when that is
//   its NP's observing port.
// - Each NP's thread also mirrors, once a wait slice (not at each
//   doorbell), the carrier of each of its links into the NP
//   (np_port_carrier) and, on port 0 of a DMU (a Gigabit port), into that
//   DMU's TBI status bits 21 and 18; and ages the NP's learn table.
// - Destruction stops and joins the threads (within kWaitSliceMs) and
//   closes the links.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hw/frame_link.h"
#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_port_frames.h"

namespace hw::np4gs3 {

// The link of port `port` of NP `np`.
struct NpPortLink {
  uint32_t np;
  uint8_t port;
  std::unique_ptr<FrameLink> link;
};

// The link a port's profile value names: "udp:<local>:<peer>" the UDP link
// from 127.0.0.1:<local> to 127.0.0.1:<peer>; any other value the TAP
// device of that name ("<name>@<netns>": moved into the network namespace
// <netns>), or, when it cannot be made (no CAP_NET_ADMIN), a
// UDP link between two free loopback ports. Null with the reason in
// *error when there is none. *description says what opened ("TAP np0p3",
// "udp 127.0.0.1:5600 to :5601"), for the box's log.
std::unique_ptr<FrameLink> np_open_port_link(const std::string& value, std::string* description, std::string* error);

struct NpPortCounters {
  uint64_t received, sentUp, upDropped, transmitted, sentOut, outDropped;
};

// The links of NPs' ports, whichever way the control point reaches the
// NPs (NpPorts: the GP queues in D6; NpSimulator: the simulator's TCP
// connection). A frame from a link goes up as the d204 its NP makes of it;
// a frame from the control point leaves the port its d205 names. The back
// end runs the threads and stops them (stop_threads) before it goes.
class NpPortLinks {
 public:
  // The longest frame a port takes (an 802.1Q-tagged Ethernet frame), and
  // the room for it in the receive buffer: a routed frame may gain a tag.
  static constexpr uint32_t kMaxFrame = 1522, kFrameRoom = kMaxFrame + 4;
  // The source port of what goes up not from a port: the control point's
  // own packets sent back.
  static constexpr uint8_t kNoPort = 63;

  virtual ~NpPortLinks();
  NpPortLinks(const NpPortLinks&) = delete;
  NpPortLinks& operator=(const NpPortLinks&) = delete;

  NpPortCounters counters() const;

 protected:
  // `links` of NPs 0 .. nps - 1 (the back end dropped any others).
  NpPortLinks(uint32_t nps, std::vector<NpPortLink> links);

  // Hands NP `np`'s d204 to the control point: false when it cannot go.
  virtual bool send_up(uint32_t np, const std::vector<uint8_t>& d204) = 0;
  // A frame from a port that the back end switched itself (a VLAN's):
  // true when it went its way, false when it goes up as before.
  virtual bool bridge(uint32_t, uint8_t, const uint8_t*, uint32_t) { return false; }
  // What becomes of a frame that came in on a port (in kFrameRoom bytes):
  // true when the back end forwarded or dropped it itself, else false with
  // how it goes up.
  virtual bool forward(uint32_t np, uint8_t port, uint8_t* frame, uint32_t length, NpPortRedirect* redirect);
  // A frame that came in on (`received`) or left a port: the back end's
  // per-port counts, if it keeps any.
  virtual void count(uint32_t, uint8_t, bool, const uint8_t*, uint32_t) {}
  // An IP packet the control point queued to NP `np` (a d203, a d205 u1):
  // true when the back end sent it out of a port or back up.
  virtual bool send_cp_packet(uint32_t, const NpCpPacket&) { return false; }
  // A raw frame the control point queued to NP `np` (a d201): true when
  // the back end sent it out of a port.
  virtual bool send_raw(uint32_t, const uint8_t*, uint32_t) { return false; }
  // Sends `frame` up from NP `np`'s `port` as the redirect says, counted.
  void send_frame_up(uint32_t np, uint8_t port, const uint8_t* frame, uint32_t length, NpPortRedirect redirect);
  // The NP of the back end that a frame from the control point names by
  // its target blade (a d205's destination NP): by default the same number.
  virtual uint32_t np_of_blade(uint8_t blade) const { return blade; }
  // The target blade by which a d204 names NP `np` of the back end (the
  // NP it came in on, the NP of an egress redirect's port): by default
  // the same number.
  virtual uint8_t blade_of_np(uint32_t np) const { return uint8_t(np); }
  // Until stopped: waits on every link, the stop event and the descriptors
  // `extra` gives (asked anew each round, -1 for none), sends the links'
  // frames up and tells `ready` of each extra descriptor that woke.
  void receive_frames(const std::function<std::vector<int>()>& extra, const std::function<void(int)>& ready);
  // A frame the control point gave NP `np`, out of the port it names.
  void send_out(uint32_t np, const uint8_t* frame, uint32_t length);
  // Stops and joins `threads_`.
  void stop_threads();
  bool stopping() const { return stopping_; }
  const std::vector<NpPortLink>& links() const { return links_; }
  FrameLink* link_of(uint32_t np, uint8_t port) const;

  std::vector<std::thread> threads_;

 private:
  bool receive_from(const NpPortLink& port, uint8_t* buf);

  std::vector<NpPortLink> links_;
  std::vector<std::atomic<uint16_t>> frameIds_;  // per NP, the next frame's id
  int stop_fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> received_{0}, sentUp_{0}, upDropped_{0}, transmitted_{0}, sentOut_{0}, outDropped_{0};
};

// The ports of a card's NPs over the GP queues of the model's D6 windows.
class NpPorts : public NpPortLinks {
 public:
  // How long an NP's thread waits before it looks whether it is to stop
  // and mirrors its Gigabit ports' carriers.
  static constexpr uint32_t kWaitSliceMs = 50;
  // The TBI status bits of a DMU's Gigabit port (port 0 of the DMU, port id
  // = the DMU's number) that follow its link's carrier: autonegotiation
  // complete and link.
  static constexpr uint32_t kTbiStatusBase = 0x08100010, kTbiStride = 0x10000;
  static constexpr uint32_t kTbiAnegComplete = 1u << 21, kTbiLink = 1u << 18;

  // The ports of `model`'s NPs; links of NPs it does not have are closed.
  NpPorts(const NpModel& model, std::vector<NpPortLink> links);
  ~NpPorts() override;

 private:
  bool send_up(uint32_t np, const std::vector<uint8_t>& d204) override;
  // Layer 2 (np_l2_switch): the copies out of their ports, the messages up.
  bool bridge(uint32_t np, uint8_t port, const uint8_t* frame, uint32_t length) override;
  void send_messages(uint32_t np, const std::vector<NpL2Message>& messages);
  // The copies out of their ports' links, counted: how many left.
  size_t send_copies(const std::vector<NpL2Copy>& copies);
  // The NP's IP forwarding (np_ipps_forward): a frame forwarded leaves the
  // out port's link, counted there.
  bool forward(uint32_t np, uint8_t port, uint8_t* frame, uint32_t length, NpPortRedirect* redirect) override;
  // The NP's IP forwarding of a packet from the control point
  // (np_ipps_send_cp_packet): out of the port it resolves to.
  bool send_cp_packet(uint32_t np, const NpCpPacket& packet) override;
  // The NP's layer 2 (np_l2_send_from_cp): out of the member ports it goes
  // to.
  bool send_raw(uint32_t np, const uint8_t* frame, uint32_t length) override;
  // The NP whose target blade it is (np_target_blade); none: the card's
  // count, which has no link.
  uint32_t np_of_blade(uint8_t blade) const override;
  // The NP's target blade (np_target_blade).
  uint8_t blade_of_np(uint32_t np) const override;
  // Counts the frame, and copies it out of the observing port when its
  // port is mirrored in its direction.
  void count(uint32_t np, uint8_t port, bool received, const uint8_t* frame, uint32_t length) override;
  void transmit_frames(uint32_t np);
  // Each port of the NP: its carrier (np_set_port_carrier) and, for a
  // Gigabit port, its TBI status from its link's.
  void mirror_carriers(uint32_t np);

  const NpModel& model_;
  std::vector<NpDevice*> card_;  // the model's NPs, as the forwarding takes them
};

}  // namespace hw::np4gs3
