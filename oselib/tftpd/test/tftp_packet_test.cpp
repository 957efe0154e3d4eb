// The server's checks of what a client sends, its error packets and the
// names a session may open.

#include "oselib/tftpd/tftp_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "oselib/tftpd/tftpd_names.h"

namespace oselib::tftpd {
namespace {

// A request: opcode, then `rest` as it stands (its NULs written out).
std::vector<uint8_t> request(uint16_t opcode, const std::string& rest) {
  // The opcode goes high byte first, so 1 becomes the bytes 0, 1. The braces matter: they make a
  // string of these two characters, where parentheses would mean a count and a fill character.
  const std::string p = std::string{char(opcode >> 8), char(opcode & 0xFF)} + rest;
  return {p.begin(), p.end()};
}

// Checks the request form twice: first as a pointer with a length, then as the signal whose own
// count says how much of its buffer is valid. The empty name passes at this stage; it is
// tftpd_resolve that refuses it.
TEST(TftpdServer, TakesOnlyAReadOrWriteRequestWithANameAndAModeItKnows) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literals. The option value is written \0001432 because
  // an octal escape takes up to three digits: \01432 would be read as byte 014 followed by "32".
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
    int ok;
  } cases[] = {
      {"a read request in octet", request(TFTPD_RRQ, "file.bin\0octet\0"s), 1},
      {"a write request in netascii", request(TFTPD_WRQ, "a/b.cfg\0netascii\0"s), 1},
      {"options after the mode", request(TFTPD_RRQ, "f\0octet\0blksize\0001432\0"s), 1},
      {"an empty name", request(TFTPD_RRQ, "\0octet\0"s), 1},
      {"netascii in capitals", request(TFTPD_RRQ, "f\0NETASCII\0"s), 0},
      {"the mail mode", request(TFTPD_WRQ, "f\0mail\0"s), 0},
      {"no NUL after the mode", request(TFTPD_RRQ, "f\0octet"s), 0},
      {"no NUL after the name", request(TFTPD_RRQ, "file"s), 0},
      {"no mode", request(TFTPD_RRQ, "f\0"s), 0},
      {"a data packet", request(kTftpData, "\0\001abc"s), 0},
      {"an acknowledgement", request(kTftpAck, "\0\001"s), 0},
      {"opcode 0", request(0, "f\0octet\0"s), 0},
      {"three bytes", request(TFTPD_RRQ, "\0"s), 0},
      {"a mode of 100 characters", request(TFTPD_RRQ, "f\0"s + std::string(100, 'o') + "\0"s), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(first_packet_ok(c.packet.data(), int(c.packet.size())), c.ok) << c.what;

  // The signal's datagram, by the count it holds.
  std::vector<uint8_t> sig(TftpdFirstPacket::kSize);
  const auto good = request(TFTPD_RRQ, "f\0octet\0"s);
  std::memcpy(sig.data() + TftpdFirstPacket::kDatagram, good.data(), good.size());
  // The good request is 10 bytes: 2 of opcode, "f" and its NUL, "octet" and its NUL. A count of 9
  // leaves out the last NUL although it is still in the buffer, so the check has to go by the
  // count. -1 stands for a failed receive and 600 exceeds the largest packet.
  for (int32_t received : {int32_t(good.size()), int32_t(good.size() - 1), int32_t(-1), int32_t(600)}) {
    ose::put32(sig.data(), TftpdFirstPacket::kReceived, uint32_t(received));
    EXPECT_EQ(first_packet_ok(sig.data()), received == int32_t(good.size()) ? 1 : 0) << received;
  }
}

TEST(TftpdServer, AnAcknowledgementIsExactlyFourBytesOfItsBlockAndDataAtLeastItsHeader) {
  // Both packets carry block 0x1234, high byte first, and differ in the opcode, so the crossed
  // checks below can fail on the opcode alone.
  const std::vector<uint8_t> ack{0, 4, 0x12, 0x34}, data{0, 3, 0x12, 0x34, 'x'};
  EXPECT_EQ(is_proper_ack(ack.data(), 4, 0x1234), 1);
  EXPECT_EQ(is_proper_ack(ack.data(), 4, 0x1233), 0) << "a duplicate of the block before";
  EXPECT_EQ(is_proper_ack(ack.data(), 3, 0x1234), 0);
  EXPECT_EQ(is_proper_ack(data.data(), 4, 0x1234), 0) << "a data packet";
  // Begins with a valid acknowledgement; the one extra byte is what gets it refused.
  const std::vector<uint8_t> longer{0, 4, 0x12, 0x34, 0};
  EXPECT_EQ(is_proper_ack(longer.data(), 5, 0x1234), 0);
  EXPECT_EQ(is_proper_data(data.data(), 5, 0x1234), 1);
  EXPECT_EQ(is_proper_data(data.data(), 4, 0x1234), 1) << "the last block of a file whose length is a multiple of 512";
  EXPECT_EQ(is_proper_data(data.data(), 3, 0x1234), 0);
  EXPECT_EQ(is_proper_data(data.data(), 5, 0x1235), 0);
  EXPECT_EQ(is_proper_data(ack.data(), 4, 0x1234), 0);
}

// Cuts off the header and the closing NUL: a packet of 28 bytes holds 23 characters of text. The
// length must be at least kTftpHeader + 1, or the unsigned subtraction wraps round.
std::string text_of(const uint8_t* packet, size_t length) {
  return std::string(reinterpret_cast<const char*>(packet) + kTftpHeader, length - kTftpHeader - 1);
}

// Each case passes the name "a.bin", but kinds that concern no file leave it out, hence the blank
// before the comma in their texts. Kinds outside the known range, 9 and -3, fall back to the
// unknown error with code 0.
TEST(TftpdServer, AnErrorPacketCarriesItsKindsCodeTheNameAndTheErrorNumber) {
  struct Case {
    int kind;
    int error;
    uint16_t code;
    const char* text;
  } cases[] = {
      {kTftpdErrOther, 5, 0, "unknown error , errno 5"},
      {kTftpdErrRead, 5, 0, "error reading file a.bin, errno 5"},
      {kTftpdErrOpen, 2, 1, "failed to open file a.bin, errno 2"},
      {kTftpdErrWrite, 28, 2, "error writing file a.bin, errno 28"},
      {kTftpdErrClose, 5, 2, "failed to close file a.bin, errno 5"},
      {kTftpdErrCreate, 13, 2, "failed to create file a.bin, errno 13"},
      {kTftpdErrSessions, 0, 0, "no more requests can be handled , errno 0"},
      {kTftpdErrRequest, -1, 4, "invalid TFTPD request , errno -1"},
      {kTftpdErrAccess, 13, 2, "access violation a.bin, errno 13"},
      {9, 1, 0, "unknown error , errno 1"},
      {-3, 1, 0, "unknown error , errno 1"},
  };
  for (const Case& c : cases) {
    uint8_t packet[kTftpMaxPacket];
    const size_t n = tftpd_error_packet(packet, c.kind, "a.bin", c.error);
    // Fatal because n is used below as an index and as the length given to text_of.
    ASSERT_EQ(n, kTftpHeader + std::strlen(c.text) + 1) << c.kind;
    EXPECT_EQ(packet[0] << 8 | packet[1], kTftpError);
    EXPECT_EQ(packet[2] << 8 | packet[3], c.code) << c.kind;
    EXPECT_EQ(text_of(packet, n), c.text);
    EXPECT_EQ(packet[n - 1], 0);
  }
  // A name of 600 characters: the text keeps to its 512 bytes and its NUL.
  const std::string name(600, 'n');
  // The 8 spare bytes are filled with 0xEE, which makes packet[n] legal to read and shows a
  // terminator or character written one place too far.
  uint8_t packet[kTftpMaxPacket + 8];
  std::memset(packet, 0xEE, sizeof packet);
  const size_t n = tftpd_error_packet(packet, kTftpdErrOpen, name.c_str(), 2);
  EXPECT_EQ(n, kTftpMaxPacket);
  EXPECT_EQ(packet[n - 1], 0);
  EXPECT_EQ(packet[n], 0xEE) << "nothing written past the packet";
}

// The size includes the NUL: a room of 3 keeps the first two digits of 12345, and a room of 1
// holds just the terminator. Digits are lost from the end, so a cut number reads as a smaller one.
TEST(TftpdServer, ErrnoToStrFitsTheNumberIntoItsRoom) {
  char b[8];
  errno_to_str(b, sizeof b, -42);
  EXPECT_STREQ(b, "-42");
  errno_to_str(b, 3, 12345);
  EXPECT_STREQ(b, "12");
  errno_to_str(b, 1, 7);
  EXPECT_STREQ(b, "");
}

// An absolute name must continue past the directory and a slash, which is why /ftl0/distx/f fails
// despite its matching start and the directory itself is no file name. Only a whole component ".."
// is refused; "..foo" is an ordinary name.
TEST(TftpdServer, ANameResolvesInsideTheSessionsDirectoryOrIsRefused) {
  struct Case {
    const char* name;
    const char* path;  // null: refused
  } cases[] = {
      {"file.bin", "/ftl0/dist/file.bin"},
      {"sub/dir/x.cfg", "/ftl0/dist/sub/dir/x.cfg"},
      {"/ftl0/dist/file.bin", "/ftl0/dist/file.bin"},
      {"..foo", "/ftl0/dist/..foo"},
      {"../accounts", nullptr},
      {"sub/../../accounts", nullptr},
      {"/ftl0/dist/../accounts", nullptr},
      {"..", nullptr},
      {"/ftl0/accounts", nullptr},
      {"/ftl0/distx/f", nullptr},
      {"/ftl0/dist", nullptr},
      {"/ftl0/dist/", nullptr},
      {"/ram/f", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Seeded afresh for each case to show that a refusal leaves the caller's string untouched.
    std::string path = "unchanged";
    const bool ok = tftpd_resolve(c.name, kTftpdDirectory, &path);
    EXPECT_EQ(ok, c.path != nullptr) << c.name;
    EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.name;
  }
  // The directory argument sets the limit: with the fallback, a file directly in /ftl0 resolves,
  // while the cases above refuse /ftl0/accounts under kTftpdDirectory.
  std::string path;
  ASSERT_TRUE(tftpd_resolve("/ftl0/x.cfg", kTftpdFallbackDirectory, &path));
  EXPECT_EQ(path, "/ftl0/x.cfg") << "in the fallback directory the secret stores are refused by the session";
}

}  // namespace
}  // namespace oselib::tftpd
