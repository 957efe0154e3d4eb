// TFTP sessions over the socket-service stand-in, each request taken by the
// test in the daemon's place and handed to a session process as its first
// packet; the clients are Debian's tftp (tftp-hpa) and, for what it cannot
// send, a raw client in Python.

#include "oselib/tftpd/tftpd_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "tftp_test_files.h"

namespace oselib::tftpd {
namespace {

using namespace kosInetApi;

using kosInetApi::test::Program;
using oselib::tftpd::test::contents;
using oselib::tftpd::test::pattern;
using oselib::tftpd::test::put_file;
namespace fs = std::filesystem;

class TftpdSessions : public kosInetApi::test::SocketTest {
 protected:
  TftpdSessions() {
    config_.root = root_.path();
    fs::create_directories(dist());
    fs::create_directories(linux_dir());
  }
  fs::path dist() const { return fs::path(root_.path()) / "ftl0" / "dist"; }
  fs::path linux_dir() const { return fs::path(root_.path()) / "client"; }

  // Binds the server's port on 127.0.0.1 and runs `body` with it.
  void with_port(const std::function<void()>& body) {
    run([&] {
      const int probe = kosInetApi::test::bound_socket(SOCK_DGRAM, &port_);
      ::close(probe);
      socket_ = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
      const auto address = kosInetApi::test::inet(kosInetApi::test::kLoopback, port_);
      ASSERT_EQ(ksl_bind(socket_, address.data(), int(address.size())), 0);
      body();
      ksl_close(socket_);
    });
  }

  // Takes the next request on the port and hands it to a new session
  // process, as the daemon does; a request the server does not take gets
  // its error packet.
  void serve_one() {
    ose::SIGNAL* sig = ose::alloc(TftpdFirstPacket::kSize, TftpdFirstPacket::kNumber);
    auto* bytes = reinterpret_cast<uint8_t*>(sig);
    int from_length = KSL_SOCKADDR_IN_BYTES;
    const int32_t n = ksl_recvfrom(socket_, bytes + TftpdFirstPacket::kDatagram, int(kTftpMaxPacket), 0,
                                   bytes + TftpdFirstPacket::kAddress, &from_length);
    ose::put32(sig, TftpdFirstPacket::kReceived, uint32_t(n));
    if (!first_packet_ok(sig)) {
      send_tftpd_error(socket_, "", kTftpdErrRequest, bytes + TftpdFirstPacket::kAddress, from_length, nullptr);
      ose::free_buf(&sig);
      return;
    }
    const ose::PROCESS session =
        ose::create_process(ose::OS_PRI_PROC, "tftpdSession", ose_tftpd_spawn, 0, 20, 0, 0, nullptr, 0, 0);
    ose::start(session);
    ose::send(&sig, session);
  }

  // Debian's tftp against the port, in `mode`, running `command` ("get a b").
  std::string tftp(const char* mode, const std::string& command) {
    Program client("cd " + linux_dir().string() + " && tftp -m " + mode + " 127.0.0.1 " + std::to_string(port_) +
                   " -c " + command + " 2>&1");
    serve_one();
    return client.output();
  }

  uint16_t port_ = 0;
  int socket_ = -1;
};

TEST_F(TftpdSessions, DebiansTftpGetsAndPutsFilesInBothModes) {
  put_file(dist() / "even.bin", pattern(1024));
  put_file(dist() / "empty.bin", "");
  put_file(dist() / "big.bin", pattern(200000));
  put_file(dist() / "lines.txt", "one\ntwo\r\nthree\n");
  put_file(linux_dir() / "up.bin", pattern(3000));
  put_file(linux_dir() / "up.txt", "a\nb\rc\n");
  with_port([&] {
    struct Case {
      const char* what;
      const char* mode;
      std::string command;
      fs::path got, want;
    } cases[] = {
        {"a multiple of 512 bytes", "octet", "get even.bin", linux_dir() / "even.bin", dist() / "even.bin"},
        {"an empty file", "octet", "get empty.bin", linux_dir() / "empty.bin", dist() / "empty.bin"},
        {"391 blocks", "octet", "get big.bin", linux_dir() / "big.bin", dist() / "big.bin"},
        {"an absolute name inside the directory", "octet", "get /ftl0/dist/even.bin abs.bin", linux_dir() / "abs.bin",
         dist() / "even.bin"},
        {"netascii read", "netascii", "get lines.txt", linux_dir() / "lines.txt", dist() / "lines.txt"},
        {"octet write", "octet", "put up.bin", dist() / "up.bin", linux_dir() / "up.bin"},
        {"netascii write", "netascii", "put up.txt", dist() / "up.txt", linux_dir() / "up.txt"},
    };
    for (const Case& c : cases) {
      const std::string said = tftp(c.mode, c.command);
      EXPECT_EQ(said, "") << c.what;
      EXPECT_EQ(contents(c.got), contents(c.want)) << c.what;
    }
  });
  EXPECT_FALSE(fs::exists(dist() / "up.bin.tftp-upload"));
}

TEST_F(TftpdSessions, ANameOutsideTheDirectoryOrOfASecretStoreIsAnAccessViolation) {
  put_file(fs::path(root_.path()) / "ftl0" / "accounts", "admin:secret-hash\n");
  fs::create_symlink("../accounts", dist() / "acc");
  with_port([&] {
    for (const char* command : {"get ../accounts", "get /ftl0/accounts", "get acc", "put up.bin ../up.bin"}) {
      put_file(linux_dir() / "up.bin", "x");
      const std::string said = tftp("octet", command);
      EXPECT_NE(said.find("Error code 2: access violation"), std::string::npos) << command << ": " << said;
    }
    EXPECT_EQ(tftp("octet", "get missing.bin").find("Error code 1: failed to open file missing.bin, errno "), 0u);
  });
  EXPECT_EQ(contents(fs::path(root_.path()) / "ftl0" / "accounts"), "admin:secret-hash\n");
  EXPECT_FALSE(fs::exists(fs::path(root_.path()) / "ftl0" / "up.bin"));
  EXPECT_NE(contents(linux_dir() / "accounts"), "admin:secret-hash\n");
}

// A raw client: the request, then what it sends after the server's first
// answer; it prints the opcode and code of each packet it gets.
std::string raw_client(uint16_t port, const std::string& request, const std::string& then) {
  return "python3 -c '\n"
         "import socket,sys\n"
         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.settimeout(10)\n"
         "s.sendto(bytes.fromhex(\"" +
         request + "\"),(\"127.0.0.1\"," + std::to_string(port) +
         "))\n"
         "p,a=s.recvfrom(600); print(p[0]*256+p[1],p[2]*256+p[3])\n"
         "if \"" +
         then +
         "\":\n"
         "  s.sendto(bytes.fromhex(\"" +
         then +
         "\"),a); p,a=s.recvfrom(600); print(p[0]*256+p[1],p[2]*256+p[3])\n"
         "'";
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST_F(TftpdSessions, AFailedUploadLeavesTheTargetAsItWasAndABadRequestStartsNoSession) {
  using namespace std::string_literals;
  put_file(dist() / "keep.cfg", "the saved text\n");
  with_port([&] {
    // netascii CR x: the block fails with code 2, the old file stays.
    Program bad(raw_client(port_, hex("\0\2keep.cfg\0netascii\0"s), hex("\0\3\0\1a\rx"s)));
    serve_one();
    EXPECT_EQ(bad.output(), "4 0\n5 2\n");
    for (const std::string& request : {"\0\1f\0NETASCII\0"s, "\0\1f\0mail\0"s, "\0\1f\0octet"s}) {
      Program refused(raw_client(port_, hex(request), ""));
      serve_one();
      EXPECT_EQ(refused.output(), "5 4\n") << hex(request);
    }
  });
  EXPECT_EQ(contents(dist() / "keep.cfg"), "the saved text\n");
  EXPECT_FALSE(fs::exists(dist() / "keep.cfg.tftp-upload"));
}

}  // namespace
}  // namespace oselib::tftpd
