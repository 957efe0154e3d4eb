// The frame carrier: frames whole both ways over loopback UDP, what a
// receive answers when nothing waits or a frame is too long; a TAP device
// where the process has the rights (skipped elsewhere, naming what lacks).
#include "hw/frame_link.h"
#include "hw/testing/netns.h"
#include "hw/testing/free_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace hw {
namespace {

using testing::test_port;

TEST(FrameLink, UdpCarriesEachFrameWholeBothWays) {
  std::string error;
  auto [a, b] = testing::udp_pair(&error);
  ASSERT_TRUE(a && b) << error;
  EXPECT_NE(a->local_port(), 0) << "a port the kernel picked";
  // udp_pair() opens b with a's two ports swapped, so each end's local port has to be the other's
  // peer.
  EXPECT_EQ(a->local_port(), b->peer_port());
  EXPECT_EQ(b->local_port(), a->peer_port());
  EXPECT_TRUE(a->link_up());
  EXPECT_FALSE(a->is_tap());
  uint8_t buf[64];
  // Has to run before the first send, while b's queue is still empty; 0 means no frame, not a
  // failure.
  EXPECT_EQ(b->receive(buf, sizeof buf), 0) << "nothing waits";
  const std::vector<uint8_t> frame(60, 0xA5);
  ASSERT_TRUE(a->send(frame.data(), frame.size()));
  // Asserted rather than expected: the comparison below reads 60 bytes of buf, which are set only
  // if that many arrived.
  ASSERT_EQ(b->receive(buf, sizeof buf), 60);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 60), frame);
  ASSERT_TRUE(b->send(frame.data(), 14));
  EXPECT_EQ(a->receive(buf, sizeof buf), 14);
}

TEST(FrameLink, ATooLongFrameIsReportedWithItsLength) {
  std::string error;
  auto [a, b] = testing::udp_pair(&error);
  ASSERT_TRUE(a && b) << error;
  const std::vector<uint8_t> frame(2000, 1);
  ASSERT_TRUE(a->send(frame.data(), frame.size()));
  uint8_t buf[1522];
  // The result may exceed the buffer: 2000 comes back though buf holds 1522, so a caller must
  // compare it with the buffer's size before reading that many bytes.
  EXPECT_EQ(b->receive(buf, sizeof buf), 2000);
}

TEST(FrameLink, ABoundPortIsRefusedWithTheReason) {
  std::string error;
  auto a = FrameLink::open_udp(0, test_port(), &error);
  ASSERT_TRUE(a) << error;
  // Asks for the very ports a uses; a must still be open here, as it is what keeps the local port
  // taken.
  EXPECT_EQ(FrameLink::open_udp(a->local_port(), a->peer_port(), &error), nullptr);
  EXPECT_NE(error.find("udp"), std::string::npos) << error;
}

TEST(FrameLink, ATapFollowsItsLinuxSide) {
  std::string error;
  // The process id keeps test programs running side by side from asking for the same device name.
  const std::string name = "mgt" + std::to_string(::getpid());
  auto tap = FrameLink::open_tap(name, &error);
  if (!tap) GTEST_SKIP() << "no TAP device (needs CAP_NET_ADMIN and /dev/net/tun): " << error;
  EXPECT_TRUE(tap->is_tap());
  EXPECT_EQ(tap->name(), name);
  EXPECT_FALSE(tap->link_up()) << "a new device is down";
  ASSERT_EQ(std::system(("ip link set dev " + name + " up").c_str()), 0);
  EXPECT_TRUE(tap->link_up());
  ASSERT_EQ(std::system(("ip link set dev " + name + " down").c_str()), 0);
  EXPECT_FALSE(tap->link_up());
  // Linux interface names hold at most 15 characters, so 16 is the shortest name that is too long.
  EXPECT_EQ(FrameLink::open_tap(std::string(16, 'x'), &error), nullptr);
}

TEST(FrameLink, ATapMovedIntoANamespaceFollowsItsLinuxSideThere) {
  testing::TestNetns netns("hwns");
  if (!netns.made()) GTEST_SKIP() << "no namespace for the TAP: " << netns.why();
  std::string error;
  const std::string name = "mgn" + std::to_string(::getpid());
  auto tap = FrameLink::open_tap(name, &error, netns.name());
  ASSERT_NE(tap, nullptr) << error;
  // This command runs in the test's own namespace, where ip must fail to find the device;
  // netns.run() below looks inside the other one.
  EXPECT_NE(std::system(("ip link show dev " + name + " >/dev/null 2>&1").c_str()), 0) << "gone from the box's";
  EXPECT_FALSE(tap->link_up());
  ASSERT_EQ(netns.run("ip link set dev " + name + " up"), 0);
  EXPECT_TRUE(tap->link_up());
  ASSERT_EQ(netns.run("ip link set dev " + name + " down"), 0);
  EXPECT_FALSE(tap->link_up());
  // Dropped while netns still exists, so that the next line can look for the device where it
  // lived.
  tap.reset();
  EXPECT_NE(netns.run("ip link show dev " + name + " >/dev/null 2>&1"), 0) << "the TAP goes with its link";
}

TEST(FrameLink, ANamespaceNameMustStayInsideTheNamespaceDirectory) {
  std::string error;
  // No skip here, unlike the TAP tests above: a bad name has to be reported as such even where the
  // process may not create a TAP.
  for (const char* bad : {"..", "../x", "a/b", "x y"}) {
    EXPECT_EQ(FrameLink::open_tap("mgx1", &error, bad), nullptr) << bad;
    EXPECT_NE(error.find("namespace name"), std::string::npos) << bad << ": " << error;
  }
}

}  // namespace
}  // namespace hw
