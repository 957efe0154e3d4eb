// The model's simulator front end: one NP's ports on a TCP connection that
// carries simulator messages.

#include "hw/np4gs3/np_simulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw::np4gs3 {
namespace {

// Each message is a 4-byte header and its payload. The header holds 16 bits of flags, then a
// 16-bit payload length that leaves out the header itself, both high byte first.
constexpr uint32_t kHeaderBytes = 4;
constexpr uint16_t kCommandFlag = 0x0001;

int listen_on(uint16_t port, uint16_t* bound, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // The listener is bound to loopback, so peers on other hosts cannot reach it.
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  socklen_t size = sizeof at;
  // With port 0 the kernel picks a free port, which getsockname reads back for `bound`. The error
  // text is built before close, since close may change errno.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  *bound = ntohs(at.sin_port);
  return fd;
}

// All of `bytes` written to the blocking socket `fd`.
bool write_all(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a peer that has gone fail with an error instead of raising
    // SIGPIPE, whose default is to end the process.
    const ssize_t written = ::send(fd, bytes, n, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= size_t(written);
  }
  return true;
}

std::vector<NpPortLink> links_of(uint32_t np, std::vector<NpPortLink> links) {
  std::vector<NpPortLink> kept;
  for (NpPortLink& port : links)
    if (port.link && port.np == np) kept.push_back(std::move(port));
  return kept;
}

}  // namespace

std::unique_ptr<NpSimulator> NpSimulator::create(uint32_t np, std::vector<NpPortLink> links, uint16_t port,
                                                 std::string* error) {
  uint16_t bound = 0;
  const int listener = listen_on(port, &bound, error);
  if (listener < 0) return nullptr;
  return std::unique_ptr<NpSimulator>(new NpSimulator(np, std::move(links), listener, bound));
}

NpSimulator::NpSimulator(uint32_t np, std::vector<NpPortLink> links, int listener, uint16_t port)
    : NpPortLinks(np + 1, links_of(np, std::move(links))), np_(np), listener_(listener), port_(port) {
  threads_.emplace_back([this] {
    receive_frames(
        [this] {
          // The listener is offered only while no connection is open, so one peer is served at a
          // time and others wait in the backlog.
          return std::vector<int>{connection_ < 0 ? listener_ : -1, connection_};
        },
        [this](int fd) { ready(fd); });
  });
}

NpSimulator::~NpSimulator() {
  // The receive thread uses both descriptors, so it has to stop before they are closed.
  stop_threads();
  end_connection();
  ::close(listener_);
}

bool NpSimulator::send_up(uint32_t, const std::vector<uint8_t>& d204) {
  // The length field has 16 bits, so a frame above 65535 bytes is refused. A frame of 300 bytes
  // gets the header 0, 0, 1, 44.
  if (connection_ < 0 || d204.size() > 0xFFFF) return false;
  std::vector<uint8_t> message = {0, 0, uint8_t(d204.size() >> 8), uint8_t(d204.size())};
  message.insert(message.end(), d204.begin(), d204.end());
  return write_all(connection_, message.data(), message.size());
}

void NpSimulator::ready(int fd) {
  if (fd == listener_) {
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    const int on = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    connection_ = accepted;
    ++connections_;
    return;
  }
  uint8_t buf[16384];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means that the peer closed its side, and it ends the connection just as an error does.
  if (n <= 0) {
    end_connection();
    return;
  }
  pending_.insert(pending_.end(), buf, buf + n);
  take_messages();
}

// Each whole message of what the connection sent.
void NpSimulator::take_messages() {
  size_t at = 0;
  // TCP keeps no message boundaries. With 10 bytes pending and a length of 3, one message takes 7
  // bytes and the other 3 stay for the next receive.
  while (pending_.size() - at >= kHeaderBytes) {
    const uint16_t flags = uint16_t(pending_[at] << 8 | pending_[at + 1]);
    const uint32_t length = uint32_t(pending_[at + 2] << 8 | pending_[at + 3]);
    if (pending_.size() - at < kHeaderBytes + length) break;
    if (flags & kCommandFlag)
      ++commands_;
    else
      send_out(np_, pending_.data() + at + kHeaderBytes, length);
    at += kHeaderBytes + length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(at));
}

void NpSimulator::end_connection() {
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
  // A partial message left here would be read as the start of the next connection's data.
  pending_.clear();
}

}  // namespace hw::np4gs3
