// The bare baseline of a box behind a TAP: one Linux process with a
// blocking read on a TAP of its own that answers ARP for its address and
// ICMP echo requests to it, nothing else. That is what a responder behind a
// TAP can at best be: one wake-up per frame, one read and one write.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "hw/frame_link.h"

namespace bench {

// What a responder makes of one frame, in place: whether it is now the
// answer to send back (an ARP reply, an echo reply), for `address` (network
// order) at `mac`.
inline bool answer_in_place(uint8_t* f, size_t n, uint32_t address, const uint8_t (&mac)[6]) {
  constexpr size_t kEth = 14;
  if (n < kEth + 28) return false;
  const uint16_t type = uint16_t(f[12] << 8 | f[13]);
  if (type == 0x0806) {  // ARP: an Ethernet/IPv4 request for `address`
    uint8_t* a = f + kEth;
    if (std::memcmp(a, "\x00\x01\x08\x00\x06\x04\x00\x01", 8) != 0 || std::memcmp(a + 24, &address, 4) != 0)
      return false;
    a[7] = 2;
    std::memcpy(a + 18, a + 8, 10);  // the asker becomes the target
    std::memcpy(a + 8, mac, 6);
    std::memcpy(a + 14, &address, 4);
  } else if (type == 0x0800) {  // IPv4 ICMP echo request to `address`
    uint8_t* ip = f + kEth;
    const size_t header = size_t(ip[0] & 0x0f) * 4;
    if ((ip[0] >> 4) != 4 || ip[9] != 1 || std::memcmp(ip + 16, &address, 4) != 0 || n < kEth + header + 8)
      return false;
    uint8_t* icmp = ip + header;
    if (icmp[0] != 8) return false;
    uint8_t source[4];  // swapping the addresses keeps the header's checksum
    std::memcpy(source, ip + 12, 4);
    std::memcpy(ip + 12, ip + 16, 4);
    std::memcpy(ip + 16, source, 4);
    icmp[0] = 0;  // type 8 to 0: the checksum grows by 0x0800, end-around carry
    uint32_t sum = uint32_t(icmp[2] << 8 | icmp[3]) + 0x0800;
    sum = (sum & 0xffff) + (sum >> 16);
    icmp[2] = uint8_t(sum >> 8);
    icmp[3] = uint8_t(sum);
  } else {
    return false;
  }
  std::memcpy(f, f + 6, 6);  // back to the sender
  std::memcpy(f + 6, mac, 6);
  return true;
}

// A child process answering on the TAP `name`, moved into the network
// namespace `netns`, for the IPv4 `address`; it and its TAP go with the
// object. Made before the process starts threads.
class TapResponder {
 public:
  TapResponder(const std::string& name, const std::string& netns, const std::string& address) {
    std::unique_ptr<hw::FrameLink> link = hw::FrameLink::open_tap(name, &why_, netns);
    if (!link) return;
    uint32_t ip = 0;
    ::inet_pton(AF_INET, address.c_str(), &ip);
    child_ = fork();
    if (child_ == 0) serve(link->fd(), ip);
  }
  ~TapResponder() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  TapResponder(const TapResponder&) = delete;
  TapResponder& operator=(const TapResponder&) = delete;

  bool made() const { return child_ > 0; }
  const std::string& why() const { return why_; }

 private:
  [[noreturn]] static void serve(int fd, uint32_t address) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    constexpr uint8_t kMac[6] = {0x02, 0x00, 0x5e, 0x00, 0x53, 0x01};
    uint8_t frame[65536];
    for (;;) {
      const ssize_t n = ::read(fd, frame, sizeof frame);
      if (n < 0 && errno != EINTR) _exit(1);
      if (n > 0 && answer_in_place(frame, size_t(n), address, kMac)) {
        ssize_t ignored = ::write(fd, frame, size_t(n));
        (void)ignored;
      }
    }
  }

  std::string why_;
  pid_t child_ = -1;
};

}  // namespace bench
