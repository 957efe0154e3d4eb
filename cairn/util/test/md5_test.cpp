// MD5 through the block interface: the RFC 1321 test suite, every final
// piece length against OpenSSL's MD5, and what a finished digest ignores.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/util/md5.h"

namespace cairn {
namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

// Feeds the message as whole blocks and a final piece, as the callers do.
std::string md5_of(std::string message) {
  MDstate md;
  MDbegin(&md);
  std::vector<unsigned char> bytes(message.begin(), message.end());
  size_t off = 0;
  for (; off + 64 <= bytes.size(); off += 64) MDupdate(&md, bytes.data() + off, 512);
  MDupdate(&md, bytes.data() + off, unsigned(bytes.size() - off) * 8);
  unsigned char digest[16];
  MDdigest(&md, digest);
  return hex(digest, 16);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : suite) EXPECT_EQ(md5_of(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5, EveryFinalPieceLengthMatchesOpenSsl) {
  // Final pieces of 448 to 511 bits need a second block for the count.
  for (size_t n = 0; n <= 200; ++n) {
    std::string message;
    for (size_t i = 0; i < n; ++i) message += char('A' + i * 7 % 53);
    unsigned char want[16];
    unsigned len = 0;
    EVP_Digest(message.data(), message.size(), want, &len, EVP_md5(), nullptr);
    EXPECT_EQ(md5_of(message), hex(want, 16)) << n << " bytes";
  }
}

TEST(Md5, AFinishedDigestIgnoresFurtherPieces) {
  MDstate md;
  MDbegin(&md);
  MDupdate(&md, nullptr, 0);
  EXPECT_EQ(md.done, 1u);
  MDstate finished = md;
  unsigned char block[64] = {1, 2, 3};
  MDupdate(&md, nullptr, 0);
  MDupdate(&md, block, 512);
  MDupdate(&md, block, 24);
  EXPECT_EQ(std::memcmp(&md, &finished, sizeof md), 0);
  unsigned char digest[16];
  MDdigest(&md, digest);
  EXPECT_EQ(hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, ABitCountThatIsNoWholeByteKeepsTheLeadingBitsOfTheLastByte) {
  // 8 bits and 7 bits of the same byte differ; the byte's low bit is no
  // message bit in the second case, so the byte 0x61 hashes as 0x60 there.
  unsigned char a[1] = {0x61}, b[1] = {0x60};
  MDstate ma, mb, mc;
  MDbegin(&ma);
  MDbegin(&mb);
  MDbegin(&mc);
  MDupdate(&ma, a, 7);
  MDupdate(&mb, b, 7);
  MDupdate(&mc, a, 8);
  EXPECT_EQ(std::memcmp(ma.buffer, mb.buffer, 16), 0);
  EXPECT_NE(std::memcmp(ma.buffer, mc.buffer, 16), 0);
  EXPECT_EQ(ma.count[0], 7);
}

}  // namespace
}  // namespace cairn
