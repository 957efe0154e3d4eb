// The page writer: what reaches the stream, in order, whatever the sizes
// of the pieces against the writer's buffer.

#include "cairn/smdb/page_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

namespace cairn {
namespace {

// Pieces of lengths on both sides of the writer's buffer (1024 octets),
// each of one letter so that a lost, doubled or misplaced run shows.
TEST(PageWriter, PiecesReachTheStreamWholeAndInOrder) {
  const std::vector<std::vector<size_t>> cases = {
      {0, 1, 0}, {1023, 1}, {1023, 2}, {1024}, {1024, 1024}, {1, 1024}, {1025, 3}, {5, 3000, 7}, {512, 513, 1023, 1025},
  };
  for (const std::vector<size_t>& lengths : cases) {
    std::ostringstream page;
    page << "<";
    std::string expected = "<";
    {
      PageWriter out(page);
      char letter = 'a';
      for (const size_t length : lengths) {
        const std::string piece(length, letter++);
        out << piece;
        expected += piece;
      }
      out << '>';
      expected += '>';
    }
    EXPECT_EQ(page.str(), expected) << lengths.size() << " pieces, the first of " << lengths.front();
  }
}

TEST(PageWriter, AFlushHandsOverWhatItHoldsBeforeTheStreamIsWrittenDirectly) {
  std::ostringstream page;
  PageWriter out(page);
  out << "<TD>";
  EXPECT_EQ(page.str(), "");
  out.flush();
  page << "control";
  out << "</TD>";
  out.flush();
  out.flush();
  EXPECT_EQ(page.str(), "<TD>control</TD>");
}

TEST(PageWriter, NumbersAreDecimal) {
  struct Case {
    std::string expected;
    void (*write)(PageWriter&);
  };
  const Case cases[] = {
      {"0", [](PageWriter& out) { out << 0u; }},
      {"4294967295", [](PageWriter& out) { out << UINT_MAX; }},
      {"18446744073709551615", [](PageWriter& out) { out << ULLONG_MAX; }},
      {"-2147483648", [](PageWriter& out) { out << INT_MIN; }},
      {"-7 12", [](PageWriter& out) { out << -7 << ' ' << size_t(12); }},
  };
  for (const Case& c : cases) {
    std::ostringstream page;
    c.write(PageWriter(page) << "");
    EXPECT_EQ(page.str(), c.expected);
  }
  // A number that no longer fits behind what the buffer holds.
  for (const size_t held : {1003, 1004, 1005, 1023}) {
    std::ostringstream page;
    PageWriter(page) << std::string(held, 'x') << ULLONG_MAX;
    EXPECT_EQ(page.str(), std::string(held, 'x') + "18446744073709551615") << held;
  }
}

TEST(PageWriter, EscapedTextsAndAttributes) {
  struct Case {
    std::string text, expected;
  };
  const std::string longRun(2000, 'x');
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a<b & \"c\">", "a&lt;b &amp; &quot;c&quot;&gt;"},
      {"&&", "&amp;&amp;"},
      {longRun + "<" + longRun, longRun + "&lt;" + longRun},
  };
  for (const Case& c : cases) {
    std::ostringstream page;
    PageWriter(page).escaped(c.text);
    EXPECT_EQ(page.str(), c.expected) << c.text.substr(0, 20);
  }
  std::ostringstream page;
  PageWriter(page).attribute("value", "a\"b").attribute("title", nullptr).attribute("id", "");
  EXPECT_EQ(page.str(), " value=\"a&quot;b\" id=\"\"");
}

}  // namespace
}  // namespace cairn
