// Frames over a TAP device or a loopback UDP socket.

#include "hw/frame_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw {
namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

std::unique_ptr<FrameLink> FrameLink::open_tap(const std::string& name, std::string* error) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    *error = "a TAP name has 1 to 15 characters";
    return nullptr;
  }
  const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = failed("/dev/net/tun");
    return nullptr;
  }
  ifreq req{};
  req.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  if (::ioctl(fd, TUNSETIFF, &req) < 0) {
    *error = failed("TUNSETIFF");
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FrameLink>(new FrameLink(fd, true, req.ifr_name));
}

std::unique_ptr<FrameLink> FrameLink::open_udp(uint16_t local, uint16_t peer, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = failed("socket");
    return nullptr;
  }
  const sockaddr_in self = loopback(local), other = loopback(peer);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) < 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&other), sizeof other) < 0) {
    *error = failed("udp");
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<FrameLink>(new FrameLink(fd, false, "udp:" + std::to_string(local)));
}

FrameLink::~FrameLink() { ::close(fd_); }

ssize_t FrameLink::receive(uint8_t* buf, size_t size) {
  for (;;) {
    // MSG_TRUNC gives a datagram's full length; a TAP read is cut silently,
    // so it reads into a buffer that holds any frame.
    if (!tap_) {
      const ssize_t n = ::recv(fd_, buf, size, MSG_TRUNC);
      if (n >= 0) return n;
    } else {
      uint8_t frame[65536];
      const ssize_t n = ::read(fd_, frame, sizeof frame);
      if (n >= 0) {
        std::memcpy(buf, frame, std::min(size_t(n), size));
        return n;
      }
    }
    if (errno == EINTR) continue;
    // A refused datagram (no peer yet) is no failure of the link.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) return 0;
    return -1;
  }
}

bool FrameLink::send(const uint8_t* frame, size_t length) {
  for (;;) {
    const ssize_t n = tap_ ? ::write(fd_, frame, length) : ::send(fd_, frame, length, 0);
    if (n == ssize_t(length)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool FrameLink::link_up() const {
  if (!tap_) return true;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq req{};
  std::memcpy(req.ifr_name, name_.c_str(), name_.size());
  const bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_UP) && (req.ifr_flags & IFF_RUNNING);
  ::close(s);
  return up;
}

}  // namespace hw
