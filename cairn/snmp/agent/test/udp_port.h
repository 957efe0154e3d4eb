// For the agent's tests: whether a UDP port of 127.0.0.1 is held, as the
// Linux side sees it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace cairn::agent_test {

// A UDP socket of the test's on 127.0.0.1:`port`; -1 when the port is held.
inline int bind_udp(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

inline bool udp_held(uint16_t port) {
  const int fd = bind_udp(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

}  // namespace cairn::agent_test
