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

#include "hw/frame_link.h"

namespace hw::testing {

using hw::free_udp_port;

// A TCP port of loopback that Linux has free now; 0 when none could be had.
inline uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0;
  ::close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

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

// Two UDP links of loopback to each other, each on a port the kernel picked
// free; both null, with the reason in *error, when one fails.
inline std::pair<std::unique_ptr<FrameLink>, std::unique_ptr<FrameLink>> udp_pair(std::string* error) {
  std::unique_ptr<FrameLink> a = FrameLink::open_udp(0, free_udp_port(), error);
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
