// FrameLink: carries Ethernet frames between a model of a port and Linux.
//
// Contract:
// - A link is a TAP device (open_tap: the device named, made when it does
//   not exist; needs CAP_NET_ADMIN and /dev/net/tun) or a UDP socket on
//   loopback (open_udp: bound to 127.0.0.1:<local>, one frame per datagram,
//   sent to 127.0.0.1:<peer>), so the same frames run without root. A local
//   port 0 is one the kernel picks free; local_port() says which.
// - A TAP may be moved into a named network namespace (the one
//   "ip netns add <netns>" made, /run/netns/<netns>; needs CAP_SYS_ADMIN
//   too): its Linux side then lives there, and the link reads its state
//   there.
// - The descriptor (fd) is non-blocking: a process of the box waits on it
//   with ose::wait_fd and then calls receive until it answers 0.
// - receive copies one frame into `buf`: its length, 0 when none is
//   waiting, -1 when the link failed. A frame longer than `size` is cut to
//   `size` and reported with its full length, so the caller can drop it.
// - send writes one frame whole: false when the link refused it (the frame
//   is then lost; a link never queues).
// - link_up: a TAP follows its Linux side (up and running); UDP is always up.
// - Closing the link (destruction) closes the descriptor; a TAP the link made
//   disappears with it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hw {

class FrameLink {
 public:
  // A TAP device named `name` (at most 15 characters), moved into the
  // network namespace `netns` unless it is empty, or null with the reason in
  // *error.
  static std::unique_ptr<FrameLink> open_tap(const std::string& name, std::string* error,
                                             const std::string& netns = {});
  // A UDP link from 127.0.0.1:`local` (0: a free port) to
  // 127.0.0.1:`peer`, or null with the reason in *error.
  static std::unique_ptr<FrameLink> open_udp(uint16_t local, uint16_t peer, std::string* error);

  ~FrameLink();
  FrameLink(const FrameLink&) = delete;
  FrameLink& operator=(const FrameLink&) = delete;

  int fd() const { return fd_; }
  bool is_tap() const { return tap_; }
  const std::string& name() const { return name_; }
  // A UDP link's ports (0 for a TAP).
  uint16_t local_port() const { return local_; }
  uint16_t peer_port() const { return peer_; }

  ssize_t receive(uint8_t* buf, size_t size);
  bool send(const uint8_t* frame, size_t length);
  bool link_up() const;

 private:
  FrameLink(int fd, bool tap, std::string name) : fd_(fd), tap_(tap), name_(std::move(name)) {}

  int fd_;
  bool tap_;
  std::string name_;  // the TAP's Linux name, or "udp:<local>"
  int ctl_ = -1;      // a TAP's socket in its namespace, for its state
  uint16_t local_ = 0, peer_ = 0;
};

// A UDP port of loopback that nothing is bound to now (0 when none is
// found), for a peer that binds it later: another process may take it
// meanwhile.
uint16_t free_udp_port();

}  // namespace hw
