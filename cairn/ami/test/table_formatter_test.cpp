// The table output formatter: rows printed through layouts, golden text,
// and the golden layouts that the generator's writer and reader are held
// to as well (tools/schemagen/test/row_layout_test.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "cairn/ami/row_layout.h"
#include "cairn/ami/table_formatter.h"
#include "cairn/smdb/smdb_iterator.h"
#include "ose/test_kernel.h"

namespace cairn::test {
namespace {

using row_layout::column;

// The amiTestShow fields: port (key), text, other (lines), count.
constexpr uint8_t port = 0, text = 1, other = 2, count = 3;

std::string directive(uint8_t field, uint8_t width, uint8_t flags) {
  return std::string{row_layout::directive, char(field), char(width), char(flags)};
}

std::string line(const std::string& bytes) { return bytes + '\0'; }

class TableFormatter : public testing::Test {
 protected:
  // The row's text through `layout` (a formatter per test, so a change line
  // compares with the row printed before in the same test).
  std::string print(const std::vector<std::string>& fields, const std::string& layout) {
    refp<smdb_iterator> it = row_of(smdb_table__amiTestShow, fields);
    std::string whole = layout + '\0';
    amicmd_format_properties fmt{nullptr, nullptr, whole.c_str(), nullptr, nullptr};
    return formatter_.displayRow(*it, fmt);
  }

  // Rows live on the module heap: the body runs in a kernel.
  void run(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

  tableFormatter formatter_{smdb_table__amiTestShow.nFields()};
};

TEST_F(TableFormatter, WrapsAfterBlanksSlashesAndColonsElseHard) {
  run([&] {
    std::string value40(40, 'x');
    value40[10] = value40[25] = ' ';
    for (int n = 0; n < 40; ++n)
      if (n != 10 && n != 25) value40[size_t(n)] = char('a' + n % 26);
    std::string layout = row_layout::across({{text, 15, ""}});
    EXPECT_EQ(print({"p", value40}, layout),
              value40.substr(0, 10) + "\r\n" + value40.substr(11, 14) + "\r\n" + value40.substr(26) + "\r\n");

    struct Case {
      std::string value;
      std::string printed;
    } cases[] = {
        {"abcdefghijkl", "abcde\r\nfghij\r\nkl\r\n"},  // nothing to break at: cut every width
        {"ab/cdefgh", "ab/\r\ncdefg\r\nh\r\n"},        // after a slash
        {"ab:cdefgh", "ab:\r\ncdefg\r\nh\r\n"},        // after a colon
        {"   abcdefg", "   ab\r\ncdefg\r\n"},          // only blanks before the blank: hard
        {"ab\ncdefgh", "ab\r\ncdefg\r\nh\r\n"},        // a line feed within the width
        {"abcdefg\nh", "abcde\r\nfg\r\nh\r\n"},        // ... and beyond it
        {"ab\rcd", "ab\ncd\r\n"},                      // a carriage return becomes a line feed
        {"", "\r\n"},                                  // nothing: one empty line
    };
    std::string narrow = row_layout::across({{other, 5, ""}});
    for (const Case& c : cases) EXPECT_EQ(print({"p", "", c.value}, narrow), c.printed) << c.value;
  });
}

TEST_F(TableFormatter, PadsByJustification) {
  run([&] {
    struct Case {
      uint8_t flags;
      const char* printed;
    } cases[] = {{row_layout::left, "[ab   ]"},
                 {row_layout::right, "[   ab]"},
                 {row_layout::left | row_layout::right, "[ab   ]"},
                 {0, "[ ab  ]"}};
    for (const Case& c : cases)
      EXPECT_EQ(print({"p", "ab"}, line("[" + directive(text, 5, c.flags) + "]")), std::string(c.printed) + "\r\n")
          << int(c.flags);
    // A longer text is not cut; trailing blanks of a line go.
    EXPECT_EQ(print({"p", "abcdefg"}, line(directive(text, 3, 1) + "|")), "abcdefg|\r\n");
    EXPECT_EQ(print({"p", "ab"}, line("x " + directive(text, 9, 1))), "x ab\r\n");
  });
}

TEST_F(TableFormatter, LeavesOutAbsentAndUnchangedFields) {
  run([&] {
    // A conditional line whose fields are all absent goes; with one present,
    // only the absent one is left out.
    std::string conditional =
        line("a") +
        line(std::string{row_layout::conditional} + "t=" + directive(text, 0, 1) + " o=" + directive(other, 0, 1)) +
        line("z");
    EXPECT_EQ(print({"p"}, conditional), "a\r\nz\r\n");
    EXPECT_EQ(print({"p", "", "x"}, conditional), "a\r\nt= o=x\r\nz\r\n");
    EXPECT_EQ(print({"p"}, line(directive(text, 0, 1))), "N/A\r\n");

    // A change line shows what changed since the row printed before.
    std::string change = line(std::string{row_layout::change} + directive(text, 0, 1));
    EXPECT_EQ(print({"p", "one"}, change), "one\r\n");
    EXPECT_EQ(print({"q", "one"}, change), "");
    EXPECT_EQ(print({"r", "two"}, change), "two\r\n");
  });
}

TEST_F(TableFormatter, ListsTheFieldsThatGaveText) {
  run([&] {
    refp<smdb_iterator> it = row_of(smdb_table__amiTestShow, {"p", "abcdefghij", "x"});
    std::string layout = row_layout::down({{port, 8, "Port"}, {text, 5, "Text"}, {count, 4, "Count"}});
    amicmd_format_properties fmt{nullptr, nullptr, layout.c_str(), nullptr, nullptr};
    std::vector<int> fields;
    formatter_.displayGetCmd(*it, fmt, fields);
    EXPECT_EQ(fields, (std::vector<int>{port, text, text, count}));
    EXPECT_EQ(formatter_.rowText, "Port   p\r\nText   abcde\r\n       fghij\r\nCount  N/A\r\n");
  });
}

// Layouts that come from elsewhere than the generator: an index beyond the
// row's fields, a layout of known length without its closing line, a
// repeated line that uses nothing up.
TEST_F(TableFormatter, SurvivesLayoutsTheGeneratorNeverWrites) {
  run([&] {
    EXPECT_EQ(print({"p"}, line(directive(200, 4, 1) + "|")), "N/A |\r\n");
    EXPECT_EQ(print({"p"}, line(std::string{row_layout::repeated} + directive(200, 4, 5))), "");

    refp<smdb_iterator> it = row_of(smdb_table__amiTestShow, {"p", "t"});
    std::string cut = line("a" + directive(port, 1, 1)) + "b" + directive(text, 2, 1).substr(0, 2);
    EXPECT_STREQ(formatter_.displayRow(*it, cut), "ap\r\nb\r\n");
    EXPECT_STREQ(formatter_.displayRow(*it, std::string_view(cut).substr(0, 5)), "ap\r\n");

    EXPECT_EQ(print({"p", "abc"}, line("<" + directive(text, 0, 1)) +
                                      line(std::string{row_layout::repeated} + directive(text, 0, 1))),
              "<abc\r\nabc\r\n");
  });
}

// --- The golden layouts

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t n = 0; n < text.size(); ++n) {
    if (text[n] != '\\' || n + 1 == text.size()) {
      out += text[n];
      continue;
    }
    char c = text[++n];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

struct golden_read {
  int index, width, flags;
  bool conditional;
  std::string title;  // empty: none
  bool operator==(const golden_read&) const = default;
};

struct golden_case {
  std::string name, kind, header, bytes;
  bool hasHeader = false;
  std::vector<column> columns;
  std::vector<golden_read> fields;
};

std::vector<golden_case> golden_cases() {
  std::ifstream in(AMI_LAYOUTS_GOLDEN);
  EXPECT_TRUE(in) << AMI_LAYOUTS_GOLDEN;
  std::vector<golden_case> cases;
  golden_case c;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream words(text);
    std::string word;
    words >> word;
    auto rest = [&] {
      std::string r;
      std::getline(words >> std::ws, r);
      return unescape(r);
    };
    if (word == "layout") {
      c = golden_case{};
      words >> c.name >> c.kind;
    } else if (word == "column") {
      int field, width;
      words >> field >> width;
      c.columns.push_back({uint8_t(field), uint8_t(width), rest()});
    } else if (word == "header") {
      c.header = rest();
      c.hasHeader = true;
    } else if (word == "bytes") {
      for (std::string item; words >> item;) {
        if (item[0] == '"') {
          c.bytes += unescape(item.substr(1, item.size() - 2));
        } else {
          size_t star = item.find('*');
          int times = star == std::string::npos ? 1 : std::atoi(item.c_str() + star + 1);
          c.bytes.append(size_t(times), char(std::strtol(item.substr(0, star).c_str(), nullptr, 16)));
        }
      }
    } else if (word == "field") {
      golden_read r{};
      std::string mark;
      words >> r.index >> r.width >> r.flags >> mark;
      r.conditional = mark == "c";
      r.title = rest();
      c.fields.push_back(r);
    } else if (word == "end") {
      cases.push_back(c);
    } else {
      ADD_FAILURE() << "golden layouts: " << text;
    }
  }
  return cases;
}

std::vector<golden_read> read_fields(const std::string& layout, const char* header, const char* end) {
  fmt_reader reader;
  reader.headerText = header;
  reader.layoutPos = layout.data();
  reader.layoutEnd = end;
  std::vector<golden_read> out;
  while (reader.next_field())
    out.push_back({reader.fieldIndex, reader.fieldWidth, reader.fieldFlags, reader.lineFlags == 0x8000,
                   reader.fieldTitle ? reader.fieldTitle : ""});
  std::free(reader.titleBuffer);
  return out;
}

TEST_F(TableFormatter, WritesAndReadsTheGoldenLayouts) {
  std::vector<golden_case> cases = golden_cases();
  ASSERT_EQ(cases.size(), 4u);
  for (const golden_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == "across") {
      EXPECT_EQ(row_layout::across(c.columns), c.bytes);
      EXPECT_EQ(row_layout::across_header(c.columns), c.header);
    } else if (c.kind == "down") {
      EXPECT_EQ(row_layout::down(c.columns), c.bytes);
    }
    EXPECT_EQ(row_layout::bytes(c.bytes.c_str()).size(), c.bytes.size());
    const char* header = c.hasHeader ? c.header.c_str() : nullptr;
    EXPECT_EQ(read_fields(c.bytes, header, nullptr), c.fields);
    EXPECT_EQ(read_fields(c.bytes, header, c.bytes.data() + c.bytes.size()), c.fields);
  }
}

TEST_F(TableFormatter, ReadsALayoutOfKnownLengthUpToItsEnd) {
  std::string whole = row_layout::across({{port, 5, "A"}, {text, 6, "B"}});
  EXPECT_EQ(read_fields(whole, nullptr, whole.data() + 7).size(), 1u);  // cut inside the second directive
  EXPECT_EQ(read_fields(whole, nullptr, whole.data() + 9).size(), 2u);  // no closing line
}

TEST_F(TableFormatter, PrintsAColumnLayoutUnderItsHeader) {
  run([&] {
    std::vector<column> columns{{port, 6, "Port"}, {text, 10, "Text"}, {count, 5, "Count"}};
    std::string layout = row_layout::across(columns);
    EXPECT_EQ(row_layout::across_header(columns), "Port   Text       Count\n\r------ ---------- -----\n\r");
    EXPECT_EQ(print({"a1", "one two three", "", "7"}, layout), "a1     one two    7\r\n       three\r\n");
  });
}

}  // namespace
}  // namespace cairn::test
