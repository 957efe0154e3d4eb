// The identification exchange: the server's line, which client lines are
// taken, the refusal, and the line cut at 255 bytes with the rest read as a
// packet.

#include "kit/ssh2/identification.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/ssh2/transport.h"
#include "peer.h"

namespace ssh2 {
namespace {

using test::after_version_line;

size_t feed(Transport& transport, const std::string& bytes) {
  return transport.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

size_t feed(Transport& transport, const std::vector<uint8_t>& bytes) {
  return transport.feed(bytes.data(), bytes.size());
}

TEST(Ssh2Identification, TheServerLineGoesFirstAndItsIdentifierIsBounded) {
  Transport transport("Acme_Switch_1.0.0");
  EXPECT_EQ(transport.pending_output(), "SSH-2.0-Acme_Switch_1.0.0\r\n");
  EXPECT_EQ(transport.server_version(), "SSH-2.0-Acme_Switch_1.0.0");
  Transport long_name(std::string(150, 'x'));
  EXPECT_EQ(long_name.server_version(), "SSH-2.0-" + std::string(100, 'x'));
}

TEST(Ssh2Identification, ClientLinesTakenAndRefused) {
  struct Case {
    std::string bytes;
    bool taken;
    std::string line;
  };
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", true, "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3"},
      {"SSH-2.0-x\n", true, "SSH-2.0-x"},
      {"SSH-1.99-x\r\n", true, "SSH-1.99-x"},
      {"SSH-2.0-a\rb\r\n", true, "SSH-2.0-a"},
      {"SSH-1.5-x\r\n", false, "SSH-1.5-x"},
      {"SSH-2.1-x\r\n", false, "SSH-2.1-x"},
      {"ssh-2.0-x\r\n", false, "ssh-2.0-x"},
      {"SSH-2.\r\n", false, "SSH-2."},
      {"GET / HTTP/1.1\r\n", false, "GET / HTTP/1.1"},
      {"\r\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    for (bool one_at_a_time : {false, true}) {
      Transport transport("Acme_1.0.0");
      if (one_at_a_time) {
        for (char byte : c.bytes) feed(transport, std::string(1, byte));
      } else {
        EXPECT_EQ(feed(transport, c.bytes), c.bytes.size());
      }
      EXPECT_EQ(transport.client_version(), c.line);
      if (c.taken) {
        EXPECT_EQ(transport.phase(), Transport::Phase::packets);
        EXPECT_EQ(after_version_line(transport), "");
      } else {
        EXPECT_TRUE(transport.closed());
        EXPECT_EQ(after_version_line(transport), kVersionRefusal);
      }
    }
  }
}

TEST(Ssh2Identification, AnUnfinishedLineWaitsForMore) {
  Transport transport("Acme_1.0.0");
  EXPECT_EQ(feed(transport, "SSH-2.0-Open"), 12u);
  EXPECT_EQ(transport.phase(), Transport::Phase::identification);
  EXPECT_EQ(feed(transport, "SSH\r\n"), 5u);
  EXPECT_EQ(transport.client_version(), "SSH-2.0-OpenSSH");
}

// A line of 300 bytes without a line feed is cut at 255; what follows is the
// packet layer's, here an SSH_MSG_IGNORE the server reads as its first packet.
TEST(Ssh2Identification, ALongLineIsCutAndTheRestIsReadAsAPacket) {
  test::Peer peer;
  std::vector<uint8_t> bytes(kMaxIdentificationLine, 'a');
  std::copy_n("SSH-2.0-", 8, bytes.begin());
  const std::vector<uint8_t> ignore = peer.packet({kMsgIgnore, 0, 0, 0, 0});
  bytes.insert(bytes.end(), ignore.begin(), ignore.end());
  ASSERT_GE(bytes.size(), 270u);

  Transport transport("Acme_1.0.0");
  EXPECT_EQ(feed(transport, bytes), bytes.size());
  EXPECT_EQ(transport.client_version(), std::string(bytes.begin(), bytes.begin() + 255));
  EXPECT_EQ(transport.phase(), Transport::Phase::packets);
  EXPECT_EQ(transport.input_sequence(), 1u);
}

// A megabyte without a line feed: the line is cut, its rest is no packet,
// and the connection closes with a reason instead of buffering it.
TEST(Ssh2Identification, AMegabyteWithoutALineFeedClosesTheConnection) {
  std::string bytes = "SSH-2.0-" + std::string(1 << 20, 'a');
  Transport transport("Acme_1.0.0");
  EXPECT_LT(feed(transport, bytes), 1024u);
  EXPECT_TRUE(transport.closed());
  EXPECT_EQ(transport.close_reason(), "Bad packet length " + std::to_string(0x61616161u) + ".");
  EXPECT_EQ(transport.client_version().size(), kMaxIdentificationLine);
  EXPECT_LT(transport.pending_output().size(), 200u);
}

}  // namespace
}  // namespace ssh2
