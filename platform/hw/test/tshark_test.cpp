// tshark started from a simulated process, whose stack lies in the box's
// shared memory: every capture starts and reads its frames, whatever the
// process does with its stack once the constructor has returned (root
// only, as capturing is).
#include "hw/testing/tshark.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hw/testing/free_port.h"
#include "ose/test_kernel.h"

namespace hw {
namespace {

using testing::Tshark;

// Writes over the stack below its caller's frame.
[[gnu::noinline]] void scribble() {
  volatile char over[8192];
  std::memset(const_cast<char*>(over), 0x5A, sizeof over);
}

// The captures' filter: datagrams to the port. Each test holds its port
// bound (testing::UdpEnd) all along, so no other socket of the machine takes
// it and sends from it.
std::string toPort(uint16_t port) { return "udp dst port " + std::to_string(port); }

// A datagram to the loopback port, from a socket of its own.
void sendTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(Tshark, ACaptureStartedFromAProcessReadsWhateverItsStackHoldsNext) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  const testing::UdpEnd held;
  const uint16_t port = held.port();
  ose::test::in_kernel([port] {
    for (int k = 0; k < 8; ++k) {
      Tshark capture({.device = "lo", .captureFilter = toPort(port), .fields = {"udp.dstport"}});
      scribble();
      ASSERT_TRUE(capture.capturing()) << "capture " << k << ": " << capture.errors();
      // A datagram each 100 ms until one is read, for 30 s at most.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (capture.frames().empty() && std::chrono::steady_clock::now() < deadline) {
        sendTo(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_FALSE(capture.frames().empty()) << "capture " << k << ": " << capture.errors();
      EXPECT_EQ(capture.frames().front(), std::to_string(port));
    }
  });
}

// Once a capture says it captures, it reads the very next frame: the
// tests send a frame once and count on its being read.
TEST(Tshark, ACaptureThatCapturesReadsTheNextFrame) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  const testing::UdpEnd held;
  const uint16_t port = held.port();
  for (int k = 0; k < 8; ++k) {
    Tshark capture({.device = "lo", .captureFilter = toPort(port), .fields = {"udp.dstport"}});
    ASSERT_TRUE(capture.capturing()) << "capture " << k << ": " << capture.errors();
    sendTo(port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (capture.frames().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(capture.frames().size(), 1u) << "capture " << k << ": " << capture.errors();
  }
}

// A capture that never sees a frame still stops.
TEST(Tshark, AnIdleCaptureStops) {
  if (::geteuid() != 0) GTEST_SKIP() << "capturing needs root";
  if (std::system("command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no tshark (tools/setup installs it)";
  const testing::UdpEnd held;
  const uint16_t port = held.port();
  Tshark idle({.device = "lo", .captureFilter = toPort(port), .fields = {"udp.dstport"}});
  ASSERT_TRUE(idle.capturing()) << idle.errors();
  idle.stop();
  EXPECT_TRUE(idle.frames().empty());
}

}  // namespace
}  // namespace hw
