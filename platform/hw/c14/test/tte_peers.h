// Test peers of the TTE's sockets: a client or accepted socket of the test,
// a listening server, a port nothing listens on, and waits with deadlines.
// Loopback only, on ports the kernel picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace hw::c14 {

inline constexpr uint32_t kLoopback = 0x7F000001;

using Clock = std::chrono::steady_clock;

// Waits up to five seconds for `done`.
template <typename Done>
bool eventually(Done done) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline sockaddr_in inet(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

inline uint16_t port_of(int fd, bool peer = false) {
  sockaddr_in a{};
  socklen_t bytes = sizeof a;
  if (peer) {
    getpeername(fd, reinterpret_cast<sockaddr*>(&a), &bytes);
  } else {
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &bytes);
  }
  return ntohs(a.sin_port);
}

// A blocking TCP socket of the test (a client, or a server's accepted one).
class Peer {
 public:
  explicit Peer(int fd = -1) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Peer& operator=(Peer&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  // `receiveBuffer` (SO_RCVBUF) set before the connect: 0 the kernel's.
  static Peer connect_to(uint16_t port, int receiveBuffer = 0) {
    Peer p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer != 0) setsockopt(p.fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in to = inet(kLoopback, port);
    if (::connect(p.fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect";
    return p;
  }
  int fd() const { return fd_; }
  bool send_all(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Reads until `bytes` came or the peer closed (five seconds at most).
  std::string receive(size_t bytes) {
    std::string got;
    const auto until = Clock::now() + std::chrono::seconds(5);
    char buffer[65536];
    while (got.size() < bytes && Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }
  // How the peer's side ended: 0 a FIN, an errno (ECONNRESET) a reset, -1
  // nothing within five seconds. Bytes before the end are skipped.
  int end() {
    const auto until = Clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return 0;
      if (n < 0) return errno;
    }
    return -1;
  }
  void reset() {
    const linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A listening socket of the test: a server the model connects to.
class TestServer {
 public:
  // `backlog` 0: one connection not yet accepted fills the queue, and the
  // next connect waits (its SYN dropped) until one is accepted.
  explicit TestServer(uint32_t address = kLoopback, int backlog = 8)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in at = inet(address, 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(fd_, backlog), 0);
  }
  ~TestServer() { close(fd_); }
  uint16_t port() const { return port_of(fd_); }
  // Whether a connection waits to be accepted (within five seconds).
  bool waiting() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
  }
  int accept_one() { return waiting() ? accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1; }

 private:
  int fd_;
};

// A port of the loopback nothing listens on: bound, never listening.
class DeadPort {
 public:
  DeadPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in at = inet(kLoopback, 0);
    EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  }
  ~DeadPort() { close(fd_); }
  uint16_t port() const { return port_of(fd_); }

 private:
  int fd_;
};

}  // namespace hw::c14
