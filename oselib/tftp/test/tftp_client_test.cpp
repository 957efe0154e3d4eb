// The TFTP client over the socket-service stand-in: against Debian's
// tftpd-hpa (in.tftpd on a loopback address and port of the test's own,
// root only) files go both ways in both modes (and streamed up) and
// compared, the block size asked is used, a server's smaller one is
// followed and one that ignores the option gets 512-byte blocks; a missing
// file is the server's error, a host that is none is refused; with no
// server a request is sent again and given up. The option tags and the
// option acknowledgement's reader by tables.

#include "oselib/tftp/tftp_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hw/testing/free_port.h"
#include "ksl_fixture.h"
#include "ose/bytes.h"
#include "tftp_test_files.h"

namespace oselib::tftp {
namespace {

namespace fs = std::filesystem;
using oselib::tftpd::test::contents;
using oselib::tftpd::test::pattern;
using oselib::tftpd::test::put_file;

// Builds an option acknowledgement: the opcode 6 in two bytes, then each string with a zero after
// it. Names and values come in turn, so {"blksize", "1432"} gives 2 + 8 + 5 = 15 bytes.
std::vector<uint8_t> oack(std::initializer_list<std::string> options) {
  std::vector<uint8_t> p{0, 6};
  for (const std::string& o : options) {
    p.insert(p.end(), o.begin(), o.end());
    p.push_back(0);
  }
  return p;
}

// A refusal is a base code plus the tag itself. Tag 260 is 0x104, which with the base 0x50000 for
// unknown tags gives 0x50104. The values 300000 and 300001 stand on both sides of the timeout's
// upper limit.
TEST(TftpOptions, TagsOutOfRangeOrUnknownAreRefusedWithTheirCode) {
  struct Case {
    std::vector<int> tags;
    uint32_t result;
  };
  const Case cases[] = {
      {{kTftpTagTimeout, 0, kTftpTagEnd}, 0x60103},
      {{kTftpTagTimeout, 300001, kTftpTagEnd}, 0x60103},
      {{kTftpTagTimeout, 300000, kTftpTagEnd}, 0},
      {{260, 1, kTftpTagEnd}, 0x50104},
      {{kTftpTagBlockSize, 511, kTftpTagEnd}, 0x60101},
      {{kTftpTagBlockSize, 65536, kTftpTagEnd}, 0x60101},
      {{kTftpTagPort, 65536, kTftpTagEnd}, 0x60100},
      {{kTftpTagPort, 6969, kTftpTagBlockSize, 512, kTftpTagRetries, 0, kTftpTagEnd}, 0},
  };
  // parse_tags writes each accepted value as it goes, so each case gets a fresh env and cannot
  // inherit an earlier case's values.
  for (const Case& c : cases) {
    tftp_env env;
    EXPECT_EQ(parse_tags(env, c.tags.data()), c.result) << c.tags[0] << " " << c.tags[1];
  }
  tftp_env env;
  const int all[] = {kTftpTagPort, 6969, kTftpTagBlockSize, 512, kTftpTagRetries, 0, kTftpTagTimeout, 250, kTftpTagEnd};
  ASSERT_EQ(parse_tags(env, all), 0u);
  EXPECT_EQ(env.port, 6969u);
  EXPECT_EQ(env.block_size, 512u);
  EXPECT_EQ(env.retries, 0u);
  EXPECT_EQ(env.timeout, 250u);
}

// Zero stands for no usable size, whatever the cause: no such option, no digits, a value too large
// or unterminated, or another kind of packet. The option is found at any place in the list and in
// either letter case.
TEST(TftpOptions, TheBlockSizeOfAnOptionAcknowledgementIsReadOrNone) {
  struct Case {
    std::vector<uint8_t> packet;
    uint32_t size;
  };
  const Case cases[] = {
      {oack({"blksize", "1432"}), 1432},
      {oack({"tsize", "100", "BLKSIZE", "512"}), 512},
      {oack({"blksize", "x"}), 0},
      {oack({"blksize", ""}), 0},
      {oack({"blksize", "70000"}), 0},
      {oack({"timeout", "3"}), 0},
      {{0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0, '5', '1', '2'}, 0},  // the value unterminated
      {{0, 5, 0, 1, 0}, 0},                                              // an error packet
  };
  for (const Case& c : cases) EXPECT_EQ(oack_block_size(c.packet.data(), int(c.packet.size())), c.size);
  // Opcode 5, code 1, one letter and its zero. The closing zero is required because the client
  // prints the text as a C string, and four bytes have no room for even an empty text.
  const uint8_t error[] = {0, 5, 0, 1, 'x', 0};
  EXPECT_TRUE(is_error(error, sizeof error));
  EXPECT_FALSE(is_error(error, sizeof error - 1)) << "its text unterminated";
  EXPECT_FALSE(is_error(error, 4));
}

// in.tftpd serving the test's directory on 127.0.0.1 and a port of its own.
class TftpClient : public kosInetApi::test::SocketTest {
 protected:
  // The root's ftl0 directory is what the transfers name as /ftl0. Both directories must be there
  // first, as opening a file for writing creates no directory.
  TftpClient() {
    config_.root = root_.path();
    fs::create_directories(volume());
    fs::create_directories(served());
  }
  // A skip here passes over the test body, but TearDown still runs. The pid file's name is then
  // empty, so stop_server does nothing.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "in.tftpd serves a directory of its own only as root";
    if (access("/usr/sbin/in.tftpd", X_OK) != 0) GTEST_SKIP() << "no in.tftpd (tools/setup installs tftpd-hpa)";
  }
  void TearDown() override { stop_server(); }

  fs::path volume() const { return fs::path(root_.path()) / "ftl0"; }
  fs::path served() const { return fs::path(root_.path()) / "served"; }

  // The shell puts the server in the background and writes its pid to a file. -L keeps in.tftpd
  // from detaching, so that this pid stays the server's own, and -c lets uploads create files that
  // are not there yet.
  void start_server(const std::string& options = "") {
    port_ = hw::testing::test_port();
    pid_file_ = (fs::path(root_.path()) / "tftpd.pid").string();
    const std::string command = "/usr/sbin/in.tftpd -L -a 127.0.0.1:" + std::to_string(port_) + " -c -u root -s " +
                                served().string() + " " + options + " & echo $! > " + pid_file_;
    ASSERT_EQ(std::system(command.c_str()), 0);
    // It serves once the port is bound.
    for (int i = 0; i < 200 && !bound(); ++i) usleep(10000);
    ASSERT_TRUE(bound()) << "in.tftpd did not bind " << port_;
  }
  // UDP has no connection to try, so the socket table is asked instead: one line of output from ss
  // is enough for grep to succeed.
  bool bound() const {
    return std::system(("ss -Hlun 'sport = :" + std::to_string(port_) + "' | grep -q .").c_str()) == 0;
  }
  // The name is cleared so that the call from TearDown does nothing after a test has stopped its
  // server itself.
  void stop_server() {
    if (pid_file_.empty()) return;
    std::system(("kill $(cat " + pid_file_ + ") 2>/dev/null").c_str());
    pid_file_.clear();
  }
  // The calling process's server port.
  void use_port(uint16_t port) { ose::set_env(ose::current_process(), "OSE_TFTP_PORT", std::to_string(port).c_str()); }

  std::string said() const {
    std::string all;
    for (const std::string& l : lines_) all += l;
    return all;
  }
  // The callback appends to the fixture's lines_, which keeps growing over transfers. A test that
  // compares the exact text clears it first.
  TftpLines lines() {
    return [this](const std::string& l) { lines_.push_back(l); };
  }

  uint16_t port_ = 0;
  std::string pid_file_;
  std::vector<std::string> lines_;
};

TEST_F(TftpClient, FilesGoBothWaysInBothModesWithTheBlockSizeAsked) {
  put_file(served() / "five.bin", pattern(5000));
  put_file(served() / "lines.txt", "one\ntwo\nthree\n");
  put_file(volume() / "two-blocks.bin", pattern(2864));
  put_file(volume() / "up.txt", "a\nb\n");
  start_server();
  run([&] {
    // get_tftp_port looks in the environment of the calling process, so the port is set in here,
    // by the process that runs the transfers.
    use_port(port_);
    EXPECT_EQ(tftp_get_file("127.0.0.1", "five.bin", "/ftl0/five.bin", true, true, lines()), 0u) << said();
    EXPECT_EQ(contents(volume() / "five.bin"), pattern(5000));
    EXPECT_NE(said().find("Received 5000 bytes in "), std::string::npos) << said();
    EXPECT_NE(said().find("Successfully transferred 'five.bin' from 127.0.0.1 into '/ftl0/five.bin'.\n"),
              std::string::npos)
        << said();
    EXPECT_EQ(tftp_get_file("127.0.0.1", "lines.txt", "/ftl0/lines.txt", false, false), 0u);
    EXPECT_EQ(contents(volume() / "lines.txt"), "one\ntwo\nthree\n");
    // Two whole blocks of 1432: the third is empty.
    EXPECT_EQ(tftp_put_file("127.0.0.1", "two-blocks.bin", "/ftl0/two-blocks.bin", true, false), 0u);
    EXPECT_EQ(contents(served() / "two-blocks.bin"), pattern(2864));
    EXPECT_EQ(tftp_put_file("127.0.0.1", "up.txt", "/ftl0/up.txt", false, false), 0u);
    EXPECT_EQ(contents(served() / "up.txt"), "a\nb\n");
    // Streamed in pieces that do not fall on the blocks' ends.
    tftp_env* handle = nullptr;
    // With 512-byte blocks, the 100 bytes wait in the buffer. The 1300 fill two blocks and leave
    // 376, the 400 fill a third and leave 264, and the close sends those as the short last block.
    const int tags[] = {kTftpTagBlockSize, 512, kTftpTagEnd};
    ASSERT_EQ(tftp_put_open(&handle, "127.0.0.1", "streamed.bin", tags), 0u);
    const std::string streamed = pattern(1800);
    EXPECT_EQ(tftp_put_data(handle, streamed.data(), 100), 0u);
    EXPECT_EQ(tftp_put_data(handle, streamed.data() + 100, 1300), 0u);
    EXPECT_EQ(tftp_put_data(handle, streamed.data() + 1400, 400), 0u);
    EXPECT_EQ(tftp_put_close(handle), 0u);
    EXPECT_EQ(contents(served() / "streamed.bin"), streamed);
  });
}

TEST_F(TftpClient, AServersSmallerBlockSizeIsFollowedAndOneWithoutTheOptionGets512) {
  put_file(served() / "five.bin", pattern(5000));
  put_file(volume() / "up.bin", pattern(3000));
  // With 600-byte blocks the 3000 bytes fill five blocks, so an empty sixth must end the upload.
  // Where the option is refused, the same file goes as five blocks of 512 and one of 440.
  for (const char* options : {"-B 600", "-r blksize"}) {
    SCOPED_TRACE(options);
    start_server(options);
    run([&] {
      use_port(port_);
      EXPECT_EQ(tftp_get_file("127.0.0.1", "five.bin", "/ftl0/got.bin", true, false), 0u);
      EXPECT_EQ(contents(volume() / "got.bin"), pattern(5000));
      EXPECT_EQ(tftp_put_file("127.0.0.1", "up.bin", "/ftl0/up.bin", true, false), 0u);
      EXPECT_EQ(contents(served() / "up.bin"), pattern(3000));
    });
    stop_server();
    // The uploaded file goes away between the rounds, so that the second comparison cannot pass on
    // the first round's copy.
    fs::remove(served() / "up.bin");
  }
}

TEST_F(TftpClient, ServerErrorsAndUnknownHostsEndTheTransferWithTheirCodes) {
  start_server();
  put_file(volume() / "kept.bin", "old");
  run([&] {
    use_port(port_);
    // 0x20001 is the server error base plus the server's code 1. The download is tried again with
    // smaller blocks before this result comes back, so the error line is told more than once.
    EXPECT_EQ(tftp_get_file("127.0.0.1", "missing.bin", "/ftl0/missing.bin", true, true, lines()), 0x20001u);
    EXPECT_NE(said().find("Server error 1: 'File not found'.\n"), std::string::npos) << said();
    EXPECT_FALSE(fs::exists(volume() / "missing.bin")) << "a failed download leaves no file";
    lines_.clear();
    // The host is checked before the local file is opened or a request sent, which is why one line
    // is all that is said and no retry follows.
    EXPECT_EQ(tftp_get_file("x", "a", "/ftl0/a", true, true, lines()), kTftpUnknownHost);
    EXPECT_EQ(said(), "Unknown host 'x'.\n");
    lines_.clear();
    EXPECT_EQ(tftp_get_file("", "a", "/ftl0/a", true, true, lines()), kTftpUnknownHost);
    EXPECT_EQ(said(), "No host specified.\n");
    // An upload opens its local file first, so a missing one ends as a file error with ENOENT
    // before the server hears of it.
    EXPECT_EQ(tftp_put_file("127.0.0.1", "none.bin", "/ftl0/none.bin", true, false), kTftpFileError + ENOENT);
    EXPECT_EQ(contents(volume() / "kept.bin"), "old");
  });
}

TEST_F(TftpClient, WithoutAServerTheRequestIsSentOnceAndAgainThenGivenUp) {
  // A port nobody serves: a raw socket of the test's takes the requests and
  // never answers, so they can be counted.
  run([&] {
    uint16_t port = 0;
    const int listener = kosInetApi::test::bound_socket(SOCK_DGRAM, &port);
    tftp_env* handle = nullptr;
    // Three retries come on top of the first request: four packets, about 100 ms apart. The port
    // tag overrides the one from the environment.
    const int tags[] = {kTftpTagPort, port, kTftpTagRetries, 3, kTftpTagTimeout, 100, kTftpTagEnd};
    EXPECT_EQ(tftp_put_open(&handle, "127.0.0.1", "up.bin", tags), kTftpNoAnswer);
    EXPECT_EQ(handle, nullptr);
    // The four packets are already queued when the open returns, so reading without waiting counts
    // them all and stops at the empty queue.
    int requests = 0;
    char packet[600];
    while (::recv(listener, packet, sizeof packet, MSG_DONTWAIT) > 0) ++requests;
    EXPECT_EQ(requests, 4);
    ::close(listener);
  });
}

}  // namespace
}  // namespace oselib::tftp
