// Multi-line texts: trimming, measuring and the text areas.

#include "cairn/smdb/mltext.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cairn/smdb/htmlform.h"

namespace cairn {
namespace {

// Checks how MLText trims, measures and encodes multi-line text and writes it into text areas.
// Most tests run a table of cases through one function and compare the exact result, with the
// input as the failure message. The trimming rules come first because the later expectations build
// on them: row counts, encoded blocks and text area contents all show the text without its outer
// line breaks.
TEST(MLText, TrimAndLineBreaks) {
  struct Case {
    const char* text;
    std::string trimmed;
    bool crlf;
  };
  const Case cases[] = {
      {nullptr, "", false},
      {"", "", false},
      {"abc", "abc", false},
      {"\n\nabc\n", "abc", false},
      {"\r\nabc\r\n", "\nabc", true},  // line feeds go first: the leading one stays
      {"\r\nx", "\nx", true},
      {"\n\rx\r\n", "x", false},
      {"\n\r\r\n", "", false},
      {"one\r\ntwo", "one\r\ntwo", true},
      {"\none\rtwo\n", "one\rtwo", true},
      {" a \n", " a ", false},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so the null case gets a text of its
    // own.
    const std::string shown = c.text ? c.text : "(null)";
    EXPECT_EQ(MLText::Trim(c.text), c.trimmed) << shown;
    // The expected flag tells whether the trimmed text still holds a carriage return or a line
    // feed. "\n\rx\r\n" trims to "x" and gives false despite its pair, while the lone carriage
    // return inside "\none\rtwo\n" gives true.
    EXPECT_EQ(MLText::containsCRLF(c.text), c.crlf) << shown;
  }
}

// Null gives no output, but an empty text gives one empty block. Only line feeds split lines:
// "a\rb" stays in a single block. With a colour, the FONT element is repeated inside each block.
TEST(MLText, EncodeHtmlWritesEachLineAsAFixedPitchBlock) {
  const std::string block = "<DIV>\n<CODE>", end = "</CODE></DIV>\n";
  struct Case {
    const char* text;
    const char* color;
    std::string html;
  };
  const Case cases[] = {
      {nullptr, DEFAULT, ""},
      {"", DEFAULT, block + end},
      {"  ", DEFAULT, block + "&nbsp;&nbsp;" + end},
      {"a\nb", DEFAULT, block + "a" + end + block + "b" + end},
      {"\r\nx", DEFAULT, block + end + block + "x" + end},  // the leading line feed kept
      {"a\rb", DEFAULT, block + "a\rb" + end},
      {"<a & \"b\">", DEFAULT, block + "&lt;a&nbsp;&amp;&nbsp;&quot;b&quot;&gt;" + end},
      {"x\ny", "#CC0000",
       "<DIV>\n<FONT color=\"#CC0000\"><CODE>x</CODE></FONT></DIV>\n<DIV>\n<FONT color=\"#CC0000\"><CODE>y</CODE>"
       "</FONT></DIV>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(MLText::EncodeHTML(c.text, c.color), c.html) << (c.text ? c.text : "(null)");
}

// Only the named character goes, and only from one end. "\r\nab" is unchanged for a line feed
// because a carriage return stands first, which is also why Trim leaves a leading line feed there.
TEST(MLText, LTrimAndRTrimTakeOneRun) {
  EXPECT_EQ(LTrim("xxaxx", 'x'), "axx");
  EXPECT_EQ(RTrim("xxaxx", 'x'), "xxa");
  EXPECT_EQ(LTrim("xxx", 'x'), "");
  EXPECT_EQ(RTrim("xxx", 'x'), "");
  EXPECT_EQ(RTrim("", 'x'), "");
  EXPECT_EQ(LTrim("\r\nab", '\n'), "\r\nab");
  EXPECT_EQ(RTrim("x\n\n", '\n'), "x");
  EXPECT_EQ(RTrim("\n", '\n'), "");
}

// Rows are the carriage returns and line feeds left after trimming, plus one, so a pair counts
// twice: "ab\r\nabcd\nx" has three such characters and gives 4 rows. Columns are the longest line,
// here 4. Null measures 1 by 1, the empty text 0 by 0.
TEST(MLText, RowsAndColumns) {
  struct Case {
    const char* text;
    int rows, cols;
  };
  const Case cases[] = {
      {nullptr, 1, 1},     {"", 0, 0},       {"abc", 1, 3},      {"ab\r\nabcd\nx", 4, 4},
      {"a\rbb\r\r", 2, 2}, {"a\n\nb", 3, 1}, {"ab\r\ncd", 3, 2}, {"\n\nab\ncdef\n", 2, 4},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an output that is not written fails the test.
    int rows = -1, cols = -1;
    MLText::CalcRowsCols(c.text, rows, cols);
    EXPECT_EQ(rows, c.rows) << (c.text ? c.text : "(null)");
    EXPECT_EQ(cols, c.cols) << (c.text ? c.text : "(null)");
  }
}

std::string areaOf(const char* text, bool fitRows, int maxRows, bool fitCols, int maxCols) {
  std::ostringstream os;
  MLText::TextAreaAutoHelper(os, text, fitRows, maxRows, fitCols, maxCols, true);
  return os.str();
}

// One column is added after the limit is applied: "a\nb\nc" with at most 1 column gives 2, and an
// unfitted width of 80 gives 81. Rows get no such extra, so thirty lines stop at the limit of 20.
TEST(MLText, AutoHelperFitsTheText) {
  const std::string readOnly = " style=\"background-color:#FFFFFF\" readonly>";
  // The case table keeps a pointer into this string, so it must not change once the table is
  // built.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "line\n";
  struct Case {
    const char* text;
    bool fitRows;
    int maxRows;
    bool fitCols;
    int maxCols;
    std::string expected;
  };
  const Case cases[] = {
      {"one\ntwo<", true, 10, true, 80, "<TEXTAREA rows=\"2\" cols=\"5\"" + readOnly + "one\ntwo&lt;</TEXTAREA>\n"},
      {"a\nb\nc", true, 3, true, 1, "<TEXTAREA rows=\"3\" cols=\"2\"" + readOnly + "a\nb\nc</TEXTAREA>\n"},
      {"a\nb", false, 10, false, 80, "<TEXTAREA rows=\"10\" cols=\"81\"" + readOnly + "a\nb</TEXTAREA>\n"},
      {"ab\ncdef", true, 20, true, 79, "<TEXTAREA rows=\"2\" cols=\"5\"" + readOnly + "ab\ncdef</TEXTAREA>\n"},
      {thirty.c_str(), true, 20, true, 79, "<TEXTAREA rows=\"20\" cols=\"5\"" + readOnly},
      {nullptr, true, 20, true, 79, "<TEXTAREA rows=\"1\" cols=\"2\"" + readOnly + "</TEXTAREA>\n"},
  };
  // Compares only as many characters as the case lists, since the thirty-line case gives just its
  // opening tag.
  for (const Case& c : cases)
    EXPECT_EQ(areaOf(c.text, c.fitRows, c.maxRows, c.fitCols, c.maxCols).substr(0, c.expected.size()), c.expected)
        << (c.text ? c.text : "(null)");
}

// DEFAULT leaves an attribute out, and the style "DISABLED" becomes the disabled attribute instead
// of a style. The text is trimmed and then escaped, so a closing tag inside it cannot end the area
// early.
TEST(MLText, TextAreas) {
  struct Case {
    const char* what;
    const char *name, *value, *rows, *cols, *style, *id;
    std::string expected;
  };
  const Case cases[] = {
      {"every attribute in order", "t", "\r\n<b>&\r\n", "5", "35", "color:red", "f1",
       "<TEXTAREA name=\"t\" id=\"f1\" rows=\"5\" cols=\"35\" style=\"color:red\">\n&lt;b&gt;&amp;</TEXTAREA>\n"},
      {"disabled, no value", "t", DEFAULT, "4", "44", "DISABLED", DEFAULT,
       "<TEXTAREA name=\"t\" rows=\"4\" cols=\"44\" disabled></TEXTAREA>\n"},
      {"inner line breaks kept", "t", "one\r\ntwo\n", "10", "70", DEFAULT, DEFAULT,
       "<TEXTAREA name=\"t\" rows=\"10\" cols=\"70\">one\r\ntwo</TEXTAREA>\n"},
      {"a closing tag in the text", "t", "</TEXTAREA><SCRIPT>", "1", "1", DEFAULT, DEFAULT,
       "<TEXTAREA name=\"t\" rows=\"1\" cols=\"1\">&lt;/TEXTAREA&gt;&lt;SCRIPT&gt;</TEXTAREA>\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    MLText::AddInputTextArea(os, c.name, c.value, c.rows, c.cols, c.style, c.id);
    EXPECT_EQ(os.str(), c.expected) << c.what;
  }
  std::ostringstream os, readOnly, unsized;
  MLText::TextArea(os, "x", 10, 35, false);
  EXPECT_EQ(os.str(), "<TEXTAREA rows=\"10\" cols=\"35\">x</TEXTAREA>\n");
  MLText::TextArea(readOnly, "a<b", 1, 3, true);
  EXPECT_EQ(readOnly.str(),
            "<TEXTAREA rows=\"1\" cols=\"3\" style=\"background-color:#FFFFFF\" readonly>a&lt;b</TEXTAREA>\n");
  // Sizes of 0 drop the rows and cols attributes, and a null text leaves the area empty.
  MLText::TextArea(unsized, nullptr, 0, 0, false);
  EXPECT_EQ(unsized.str(), "<TEXTAREA></TEXTAREA>\n");
}

}  // namespace
}  // namespace cairn
