// The NP simulator's control channel for the tests that start a simulator
// agent: a TCP listener on loopback, on a port the kernel picked free. The
// agent connects to it; nothing answers, so the agent's NP stays where the
// simulator's first message would take it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace hal::testing {

class SimListener {
 public:
  explicit SimListener(int backlog = 8) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, backlog) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0)
      port_ = ntohs(at.sin_port);
  }
  ~SimListener() { ::close(fd_); }
  SimListener(const SimListener&) = delete;
  SimListener& operator=(const SimListener&) = delete;

  // 0 when the listener could not be set up.
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

}  // namespace hal::testing
