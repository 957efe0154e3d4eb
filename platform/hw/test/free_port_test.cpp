// A test's own port: outside the kernel's ephemeral range, never handed out
// twice, held against other processes by its lock file, and never one that
// is locked or bound already.
#include "hw/testing/free_port.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "ose/test_kernel.h"

namespace hw::testing {
namespace {

TEST(TestPort, PortsLieOutsideTheEphemeralRangeAndAreNeverHandedOutTwice) {
  unsigned first = 0, last = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
  ASSERT_LT(first, last);
  std::set<uint16_t> ports;
  for (int i = 0; i < 64; ++i) {
    const uint16_t port = test_port();
    ASSERT_NE(port, 0);
    EXPECT_GE(port, kLowestTestPort);
    EXPECT_TRUE(port < first || port > last) << port << " is inside " << first << "-" << last;
    EXPECT_TRUE(ports.insert(port).second) << port << " handed out twice";
  }
}

TEST(TestPort, APortOrARunOfPortsIsHeldAgainstAnotherProgramForThisProcesssLife) {
  for (const uint16_t count : {1, 3}) {
    const uint16_t first = test_port(count);
    ASSERT_NE(first, 0) << count;
    for (uint16_t port = first; port < first + count; ++port) {
      // util-linux's flock(1), as another program of the machine takes the lock.
      const std::string try_lock =
          std::string("flock -n -E 7 ") + kTestPortLocks + "/" + std::to_string(port) + " true";
      const int status = std::system(try_lock.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << try_lock;
      EXPECT_EQ(WEXITSTATUS(status), 7) << try_lock << ": the lock is free";
    }
  }
}

// A listener on `port` of loopback (TCP) or a socket bound to it (UDP).
class Bound {
 public:
  Bound(int type, uint16_t port) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && (type == SOCK_DGRAM || ::listen(fd_, 1) == 0);
  }
  ~Bound() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

TEST(TestPort, APortLockedOrBoundElsewhereIsPassedOver) {
  const ose::test::TempDir locks;
  // Ports free of sockets, held in the shared directory for this test; the
  // walk below takes their locks under a directory of its own.
  const uint16_t locked = test_port(), listening = test_port(), udp = test_port(), free = test_port();
  ASSERT_TRUE(locked && listening && udp && free);
  const int other = ::open((locks.path() + "/" + std::to_string(locked)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const Bound tcp_listener(SOCK_STREAM, listening), udp_socket(SOCK_DGRAM, udp);
  ASSERT_TRUE(tcp_listener.ok() && udp_socket.ok());

  const std::vector<uint16_t> candidates = {locked, listening, udp, free};
  for (int start = 0; start < 8; ++start) {  // the walk starts at random
    const uint16_t got = test_port_among(candidates, locks.path());
    if (start == 0) {
      EXPECT_EQ(got, free);
    } else {
      EXPECT_EQ(got, 0) << "the only free one is handed out already";
    }
  }
  ::close(other);
  EXPECT_EQ(test_port_among(candidates, locks.path()), locked) << "its lock is free now";
}

}  // namespace
}  // namespace hw::testing
