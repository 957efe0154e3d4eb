// The logger's format table: keys, the first registration's precedence, the
// bounds of an entry, and the dump.

#include "utils/fmt_table.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace utils {
namespace {

// An entry of `text`, announcing `length` (its size with the terminator
// when not given).
std::vector<uint8_t> entry(uint32_t id, uint8_t version, const std::string& text, int64_t length = -1) {
  // Zero-filled, so the byte after the text is its terminator and any word not set below reads as
  // 0.
  std::vector<uint8_t> e(FMT_OFF_TEXT + text.size() + 1, 0);
  ose::put32(e.data(), FMT_OFF_ID, id);
  ose::put8(e.data(), FMT_OFF_VERSION, version);
  ose::put32(e.data(), FMT_OFF_LEVEL, 3);
  // A given length is written as it is, even when it disagrees with the bytes that follow; the
  // tests of the bounds rely on this. For "abc" the default is 4.
  ose::put32(e.data(), FMT_OFF_LENGTH, uint32_t(length < 0 ? text.size() + 1 : length));
  std::memcpy(e.data() + FMT_OFF_TEXT, text.data(), text.size());
  return e;
}

// The entries' copies lie on the module heap, in the arena.
class FormatTableTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite: the arena must be mapped and a slice chosen
  // before any table copies an entry.
  static void SetUpTestSuite() {
    constexpr size_t kBytes = 16u << 20;
    ose::arena::map(kBytes);
    ose::arena::use_slice(ose::arena::kBase, kBytes);
  }
};

bool add(FormatTable& t, const std::vector<uint8_t>& e) { return t.addFmt(e.data(), e.size()); }

// Turns a missing entry into a text, so a failed lookup shows as a mismatch and not as a null
// passed on.
std::string text_of(const uint8_t* e) { return e ? LogFmtEntry(e).text() : "(none)"; }

std::string printed;
// Has the printf-like form that dumpTbl calls, and gathers the output in `printed`. A piece longer
// than 255 characters would be cut.
int capture(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = utils::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printed += line;
  return n;
}

TEST_F(FormatTableTest, TheFirstRegistrationOfAKeyWins) {
  FormatTable t;
  EXPECT_TRUE(add(t, entry(0x10000, 0, "first %d")));
  EXPECT_FALSE(add(t, entry(0x10000, 0, "second %d")));
  EXPECT_EQ(text_of(t.findFmt(0x10000, 0)), "first %d");
  // The key has room for only the two lowest bits of the version, and 4 is binary 100, so it falls
  // on version 0.
  EXPECT_FALSE(add(t, entry(0x10000, 4, "version four"))) << "versions 4 and 0 share a key";
  EXPECT_EQ(text_of(t.findFmt(0x10000, 4)), "first %d");
  EXPECT_TRUE(add(t, entry(0x10000, 1, "version one")));
  // The version goes into the top two bits: 1 << 30 is 0x40000000, and with the id 0x10000 that
  // makes 0x40010000.
  EXPECT_EQ(FormatTable::getHashKey(0x10000, 1), 0x40010000u);
  EXPECT_EQ(text_of(t.findFmt(0x40010000)), "version one");
  EXPECT_EQ(t.findFmt(0x10001, 0), nullptr);
}

TEST_F(FormatTableTest, AnEntryIsReadOnlyWithinWhatItCameIn) {
  FormatTable t;
  std::vector<uint8_t> e = entry(0x20000, 0, "abc");
  // One byte less than the entry announces, so its last byte, the terminator, lies outside.
  EXPECT_FALSE(t.addFmt(e.data(), e.size() - 1)) << "the text passes the end";
  EXPECT_FALSE(t.addFmt(e.data(), FMT_OFF_TEXT - 1)) << "no room for the entry's words";
  EXPECT_FALSE(add(t, entry(0x20000, 0, "abc", 0x7FFFFFFF))) << "a length beyond everything";
  std::vector<uint8_t> unterminated = entry(0x20001, 0, "abcd", 4);
  // Overwrites the terminator, which lies just past the four announced bytes. The X must not
  // appear in the stored text, so the table ends its copy itself.
  unterminated[FMT_OFF_TEXT + 4] = 'X';
  EXPECT_TRUE(t.addFmt(unterminated.data(), unterminated.size()));
  EXPECT_EQ(text_of(t.findFmt(0x20001, 0)), "abcd") << "terminated after its announced length";
}

TEST_F(FormatTableTest, DumpTblPrintsOneLinePerEntryInKeyOrder) {
  FormatTable t;
  // Added with the higher id first, yet the dump agrees with key order: 0x00040006 comes before
  // 0x40010000 because the version bits weigh more than the id.
  add(t, entry(0x40006, 0, "Memory limit hit. %d messages dropped."));
  add(t, entry(0x10000, 1, "x"));
  printed.clear();
  t.dumpTbl(capture);
  // LEN includes the terminator: 38 characters give 39, and "x" gives 02.
  EXPECT_EQ(printed,
            "KEY:0x00040006 - EID:0x40006 VER:0x00 LEN:39 FMT:Memory limit hit. %d messages dropped.\n"
            "KEY:0x40010000 - EID:0x10000 VER:0x01 LEN:02 FMT:x\n");
}

}  // namespace
}  // namespace utils
