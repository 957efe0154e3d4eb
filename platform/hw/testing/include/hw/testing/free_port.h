// For the tests of frame links and sockets: ports of loopback that are their
// own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hw/frame_link.h"

namespace hw::testing {

// A port of the test's own, free for TCP and for UDP on every address, for a
// server the test (or a box it starts) binds later; with `count`, the first
// of that many such ports in a row. 0 when none can be had.
//
// The port lies outside the kernel's ephemeral range (read from
// /proc/sys/net/ipv4/ip_local_port_range, and outside its reserved ports)
// and at or above kLowestTestPort: every outgoing connection and every bind
// to port 0 on the machine takes its local port from that range, so a port
// from there, free when looked at, may be some client's by the time the
// server binds it. Against every other test program, of this run of the
// suite or a second one beside it, the port is held by an exclusive flock()
// on "<kTestPortLocks>/<port>", taken without waiting and kept for the life
// of this process (the descriptor is close-on-exec: a program the test
// starts does not hold it). A port whose lock another process holds, or that
// something has bound already (a listener, a UDP socket, a connection in
// TIME_WAIT), is passed over. The walk starts at a random port, so two
// programs seldom try the same ones. Thread-safe; a port is never handed out
// twice in one process.
uint16_t test_port(uint16_t count = 1);

// The first port of `candidates` (ascending), from a random one on, that
// test_port(count) would hand out, the locks taken under `lock_dir` (made if
// missing); 0 when none is free. test_port() is this over the ports outside the ephemeral
// range with kTestPortLocks; a test of it gives its own.
uint16_t test_port_among(const std::vector<uint16_t>& candidates, const std::string& lock_dir, uint16_t count = 1);

// The lowest port test_port() hands out: the ports below are the well-known
// and registered ones the machine's own daemons use.
inline constexpr uint16_t kLowestTestPort = 10000;
// Where the locks of the ports held lie, shared by every user of the machine.
inline constexpr const char* kTestPortLocks = "/tmp/hw-test-ports";

// Whether something accepts TCP connections on the port of loopback.
inline bool tcp_listening(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

// Two UDP links of loopback to each other, the first on a port the kernel
// picked (bound from the start), its peer on a test_port(); both null, with
// the reason in *error, when one fails.
inline std::pair<std::unique_ptr<FrameLink>, std::unique_ptr<FrameLink>> udp_pair(std::string* error) {
  std::unique_ptr<FrameLink> a = FrameLink::open_udp(0, test_port(), error);
  if (!a) return {};
  std::unique_ptr<FrameLink> b = FrameLink::open_udp(a->peer_port(), a->local_port(), error);
  if (!b) return {};
  return {std::move(a), std::move(b)};
}

// A test's end of a UDP link: a socket bound to a free port of loopback from
// the start; connect() points it at the other end once that is known, and
// inherited() hands it to the programs the test starts from then on.
class UdpEnd {
 public:
  UdpEnd() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~UdpEnd() { ::close(fd_); }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }  // 0 when the socket could not be bound
  int inherited() {
    ::fcntl(fd_, F_SETFD, 0);
    return fd_;
  }
  bool connect(uint16_t peer) {
    sockaddr_in a = loopback(peer);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

 private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  int fd_;
  uint16_t port_ = 0;
};

}  // namespace hw::testing
