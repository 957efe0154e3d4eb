// For the tests of TAP links in a network namespace: a namespace named for
// the test run, made with iproute2 and removed when the object goes (also
// when the test failed).
//
// What the namespace's making mounts (iproute2's bind mounts of /run/netns)
// stays in a mount namespace of the test process's own, made at the first
// namespace, so that nothing is left in the machine's mount table. From
// outside the name is therefore reached through the test's pid:
// `nsenter -t PID -m ip netns exec NAME COMMAND`. The
// namespace counts as made only when what the tests use works: it is made,
// a command runs in it, and a TAP moves into it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hw/frame_link.h"

namespace hw::testing {

// A packet socket (every protocol) of this thread's namespace that receives
// only what passes `device`, or -1. It is made for no protocol and given
// every protocol by its bind: made for every protocol, it would take in the
// frames of every device until the bind, and a busy loopback leaves one of
// those first in its queue.
inline int packet_socket_on(const std::string& device, int flags = SOCK_CLOEXEC) {
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = int(::if_nametoindex(device.c_str()));
  if (at.sll_ifindex == 0) return -1;
  const int fd = ::socket(AF_PACKET, SOCK_RAW | flags, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class TestNetns {
 public:
  // "<prefix><pid>"; made() says whether it exists and works, why() what
  // was missing.
  explicit TestNetns(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    why_ = make();
    made_ = why_.empty();
  }
  ~TestNetns() {
    if (added_) std::system(("ip netns del " + name_).c_str());
  }
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  // `command` run inside the namespace: its exit status.
  int run(const std::string& command) const { return std::system(("ip netns exec " + name_ + " " + command).c_str()); }
  // A packet socket (every protocol) on device `device` of the namespace,
  // or -1. A socket belongs to the namespace it was made in: it is made on
  // a thread that entered the namespace.
  int packet_socket(const std::string& device) const {
    int fd = -1;
    std::thread([&] {
      const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
      ::close(ns);
      if (!entered) return;
      fd = packet_socket_on(device);
    }).join();
    return fd;
  }

 private:
  // The process's own mount namespace, a slave of the machine's, made once:
  // empty, or why it could not be made.
  static std::string own_mount_namespace() {
    static const std::string failure = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return std::string("mount --make-rslave / failed: ") + std::strerror(errno);
      return std::string();
    }();
    return failure;
  }

  // Empty, or what is missing for the tests.
  std::string make() {
    if (::geteuid() != 0) return "network namespaces need root";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun";
    if (std::string failure = own_mount_namespace(); !failure.empty()) return failure;
    if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0)
      return "ip netns add failed (iproute2 missing?)";
    added_ = true;
    if (run("true 2>/dev/null") != 0) return "ip netns exec failed (a container or chroot?)";
    std::string error;
    if (!FrameLink::open_tap("np" + std::to_string(::getpid()), &error, name_)) return "no TAP moves into it: " + error;
    return "";
  }

  std::string name_;
  std::string why_;
  bool added_ = false;
  bool made_ = false;
};

}  // namespace hw::testing
