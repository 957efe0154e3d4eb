// Text helpers: IPv4 text, large numbers, bounded copies, escapes and the
// bounded formatter that reports the space left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "utils/text.h"

namespace utils {
namespace {

// Checks the text helpers by their return values, the text they write and the bytes they must
// leave alone. Three tests walk a table of inputs with expected results and name the failing row
// in the message. The others call the helpers step by step on one buffer, so some checks depend on
// what the call before left there.
TEST(Text, CharToIpAddr) {
  struct Case {
    const char* text;
    uint32_t address;  // what charToIpAddr gives
    bool valid;        // what charToIpAddrChecked says
  };
  const Case cases[] = {
      {"10.0.0.1", 0x0A000001, true},
      {"01.02.03.04", 0x01020304, true},  // leading zeros allowed
      {"192.168.0.255", 0xC0A800FF, true},
      {"0.0.0.0", 0, true},
      {"255.255.255.255", 0xFFFFFFFF, true},  // the same value as an error
      {"1.2.3", 0xFFFFFFFF, false},
      {"1.2.3.4.5", 0xFFFFFFFF, false},
      {"1.2.3.4 ", 0xFFFFFFFF, false},
      {" 1.2.3.4", 0xFFFFFFFF, false},
      {"256.1.1.1", 0xFFFFFFFF, false},
      {"1.2.3.0256", 0xFFFFFFFF, false},
      {".1.2.3", 0xFFFFFFFF, false},
      {"1..2.3", 0xFFFFFFFF, false},
      {"1.2.3.", 0xFFFFFFFF, false},
      {"1.2.3.x", 0xFFFFFFFF, false},
      {"", 0xFFFFFFFF, false},
      {"99999999999999999999.1.1.1", 0xFFFFFFFF, false},  // no overflow past 255
      {nullptr, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    const char* shown = c.text ? c.text : "(null)";
    EXPECT_EQ(charToIpAddr(c.text), c.address) << shown;
    // A marker that no row expects, so the check below shows that a refused text leaves the output
    // untouched.
    uint32_t address = 0x12345678;
    EXPECT_EQ(charToIpAddrChecked(c.text, &address), c.valid) << shown;
    EXPECT_EQ(address, c.valid ? c.address : 0x12345678u) << shown;
  }
}

TEST(Text, IpAddrToCharUsesOneBuffer) {
  EXPECT_STREQ(ipAddrToChar(0xC0A80001), "192.168.0.1");
  // Keeps the pointer, not a copy: the conversion of 0 below must show through it, since the
  // function writes to one static array.
  const char* first = ipAddrToChar(0xFFFFFFFF);
  EXPECT_STREQ(first, "255.255.255.255");
  ipAddrToChar(0);
  EXPECT_STREQ(first, "0.0.0.0") << "the next call overwrites the text";
}

TEST(Text, DoubleToStr) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of 4294967295, the last value handled as 32 bits; 4294967296.0
  // takes the 64-bit path. Fractions are cut, not rounded, so 42.9 gives 42.
  const Case cases[] = {
      {42.9, "42"},
      {0.0, "0"},
      {4294967295.0, "4294967295"},
      {4294967296.0, "4294967296"},
      {5000000000.7, "5000000000"},
      {1e19, "10000000000000000000"},
      {1e30, "18446744073709551615"},  // beyond 64 bits
      {-5.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const Case& c : cases) {
    char out[21];
    std::memset(out, 'x', sizeof out);
    double_to_str(c.value, out);
    EXPECT_STREQ(out, c.text) << c.value;
  }
}

TEST(Text, BoundedCopies) {
  char buffer[8];
  EXPECT_EQ(strlcpy(buffer, "abcdefghij", sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(strlcpy(buffer, "ab", sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "ab");
  buffer[0] = 'z';
  EXPECT_EQ(strlcpy(buffer, "ab", 0), 2u);
  EXPECT_EQ(buffer[0], 'z') << "size 0 writes nothing";

  EXPECT_EQ(strlcat(buffer, "cd", sizeof buffer), 4u);  // "zb" + "cd"
  EXPECT_STREQ(buffer, "zbcd");
  // The full length would be 4 + 6 = 10, but 8 bytes hold 7 characters: a result not below the
  // size means the text was cut.
  EXPECT_EQ(strlcat(buffer, "efghij", sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "zbcdefg");
  char full[4] = {'a', 'b', 'c', 'd'};  // not terminated within its size
  EXPECT_EQ(strlcat(full, "xy", sizeof full), 6u);
  EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(Text, Escapes) {
  struct Case {
    std::string text;
    std::string translated;
  };
  const Case cases[] = {
      {"a\\tb", "a\tb"}, {"a\\qb", "aqb"}, {"end\\", "end"}, {"\\\\n", "\\n"}, {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"},
      {"ab\\0cd", "ab"},  // an escaped 0 ends the text
      {"", ""},
  };
  for (const Case& c : cases) {
    // The call rewrites its argument in place, so each row works on a copy. The string object
    // keeps its old length, hence the comparison as C strings.
    std::string text = c.text;
    EXPECT_EQ(translateEscapeSequences(text.data()), 1);
    EXPECT_STREQ(text.c_str(), c.translated.c_str()) << c.text;
  }
  EXPECT_EQ(translateEscapeSequences(nullptr), 1);
  EXPECT_EQ(getEscapedChar('0'), 0);
  EXPECT_EQ(getEscapedChar('x'), 'x');
}

TEST(Text, SnrprintfReportsTheSpaceLeft) {
  char buffer[16];
  EXPECT_EQ(snrprintf(buffer, 10, "%s", "abc"), 7);
  EXPECT_STREQ(buffer, "abc");
  // Nine digits leave 10 - 9 = 1, the byte of the terminator, so 1 still means a complete text.
  EXPECT_EQ(snrprintf(buffer, 10, "%d", 123456789), 1);
  EXPECT_EQ(snrprintf(buffer, 10, "%s", "0123456789"), 0) << "it does not fit";
  EXPECT_EQ(snrprintf(buffer, 0, "%s", "a"), 0);
}

}  // namespace
}  // namespace utils
