// The multi-value controls of list fields.

#include <gtest/gtest.h>

#include <sstream>

#include "html_parse.h"
#include "cairn/smdb/htmlform.h"

namespace cairn {
namespace {

using strings = HtmlForm::strings;
using test::normalizeIds;

// Checks the HtmlForm controls for fields that hold several values. The first test covers the
// conversions between a semicolon-separated text and vectors; the others render a control and
// compare its markup. MakeMultiSelect picks check boxes or a list box by the number of choices and
// adds a text entry for values outside them, while the ordered form offers one text entry with the
// choices as hints. Where element ids vary, normalizeIds brings them to one form before the
// comparison.
const std::string kFrame = "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n";

// Moves on by one character after a hit, so overlapping occurrences count as well: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MultiValue, ListTextAndVectors) {
  // The entry already there shows that the conversion appends to the vector and does not clear it.
  strings words{"kept"};
  HtmlForm::multiSelectString2Vector("a; b c", words);
  EXPECT_EQ(words, (strings{"kept", "a", "b", "c"}));
  strings none;
  // Semicolons and blanks both separate, and a run of them yields no empty entries.
  HtmlForm::multiSelectString2Vector(";; ; ", none);
  EXPECT_TRUE(none.empty());

  EXPECT_EQ(HtmlForm::multiSelectVector2String({"a", "b", "c"}), "a; b; c");
  // Writing keeps an empty entry together with its separator, unlike reading.
  EXPECT_EQ(HtmlForm::multiSelectVector2String({"", "b"}), "; b");
  EXPECT_EQ(HtmlForm::multiSelectVector2String({}), "");

  std::map<std::string, int> set;
  // A repeated entry collapses into one key whose value stays 1.
  HtmlForm::makeMultiSelectedMap({"x", "y", "x"}, set);
  EXPECT_EQ(set, (std::map<std::string, int>{{"x", 1}, {"y", 1}}));

  strings in, out;
  // The second list is split by membership in the first and keeps its own order, hence "udp"
  // before "tcp". The comparison is case-sensitive, so "TCP" lands outside.
  HtmlForm::makeMultiSelectInListVectors({"tcp", "udp"}, {"udp", "TCP", "icmp", "tcp"}, in, out);
  EXPECT_EQ(in, (strings{"udp", "tcp"}));
  EXPECT_EQ(out, (strings{"TCP", "icmp"}));
}

// The boxes are named "_multi_ports", while a hidden input carries the field's own name with an
// empty value. Browsers send nothing for unchecked boxes, so the hidden input keeps the field in
// the request when no box is checked. Without a list of values, the choice itself is the value.
TEST(MultiValue, CheckBoxesForUpToFourChoices) {
  std::ostringstream os;
  HtmlForm::MakeMultiSelect(os, "ports", {"1", "2"}, {"Port 1", "Port \"2\""}, {}, strings{"2"}, DEFAULT);
  EXPECT_EQ(normalizeIds(os.str()),
            "<INPUT type=\"hidden\" name=\"ports\" value=\"\">" + kFrame +
                "<TR><TD nowrap><DIV title=\"Port 1\">\n<LABEL for=\"iN\">\n<DIV>\n"
                "<INPUT type=\"checkbox\" name=\"_multi_ports\" value=\"1\" id=\"iN\">&nbsp;1</DIV>\n</LABEL>\n"
                "</DIV>\n</TD>\n</TR>\n"
                "<TR><TD nowrap><DIV title=\"Port &quot;2&quot;\">\n<LABEL for=\"iN\">\n<DIV>\n"
                "<INPUT type=\"checkbox\" name=\"_multi_ports\" value=\"2\" checked id=\"iN\">&nbsp;2</DIV>\n"
                "</LABEL>\n</DIV>\n</TD>\n</TR>\n"
                "</TABLE>\n");

  std::ostringstream four;
  // Four is the last count that still gives check boxes; five choices give the list box in the
  // next test.
  HtmlForm::MakeMultiSelect(four, "p", {"a", "b", "c", "d"}, {"", "", "", ""}, {}, strings{}, DEFAULT);
  EXPECT_EQ(count(four.str(), "type=\"checkbox\""), 4u);
  EXPECT_EQ(count(four.str(), "<SELECT"), 0u);
}

// The values "1" and "2" cover only the first two choices; the remaining options have no value
// attribute, so a browser submits their text. Selection goes by the choice, not the value: "b"
// marks the option with value 2.
TEST(MultiValue, ListBoxForMoreThanFourChoices) {
  std::ostringstream os;
  HtmlForm::MakeMultiSelect(os, "v", {"a", "b", "c", "d", "e<"}, {"", "", "", "", ""}, {"1", "2"}, strings{"b", "e<"},
                            DEFAULT);
  EXPECT_EQ(os.str(), "<INPUT type=\"hidden\" name=\"v\" value=\"\">" + kFrame +
                          "<TR><TD><SELECT name=\"_multi_v\" multiple size=\"4\">"
                          "<OPTION value=\"1\">a</OPTION>\n<OPTION selected value=\"2\">b</OPTION>\n"
                          "<OPTION>c</OPTION>\n<OPTION>d</OPTION>\n<OPTION selected>e&lt;</OPTION>\n"
                          "</SELECT>\n</TD>\n</TR>\n</TABLE>\n");
}

// "x" and "y" match no choice and go into a text entry as "x; y", while "b" stays a checked box.
// Both kinds of control share the name "_multi_p".
TEST(MultiValue, AnEntryBeyondTheChoicesGivesTheExtendedForm) {
  std::ostringstream os;
  HtmlForm::MakeMultiSelect(os, "p", {"a", "b"}, {"A", "B"}, {}, strings{"x", "b", "y"}, DEFAULT);
  EXPECT_EQ(normalizeIds(os.str()),
            "<INPUT type=\"hidden\" name=\"p\" value=\"\">" + kFrame +
                "<TR><TD nowrap><DIV title=\"A\">\n<LABEL for=\"iN\">\n<DIV>\n"
                "<INPUT type=\"checkbox\" name=\"_multi_p\" value=\"a\" id=\"iN\">&nbsp;a</DIV>\n</LABEL>\n"
                "</DIV>\n</TD>\n</TR>\n"
                "<TR><TD nowrap><DIV title=\"B\">\n<LABEL for=\"iN\">\n<DIV>\n"
                "<INPUT type=\"checkbox\" name=\"_multi_p\" value=\"b\" checked id=\"iN\">&nbsp;b</DIV>\n</LABEL>\n"
                "</DIV>\n</TD>\n</TR>\n"
                "</TABLE>\n" +
                kFrame +
                "<TR><TD align=\"center\">-and-</TD>\n</TR>\n"
                "<TR><TD><INPUT type=\"text\" name=\"_multi_p\" value=\"x; y\"></TD>\n</TR>\n"
                "</TABLE>\n");

  std::ostringstream sized;
  // Calling the extended form directly writes the text entry even with no extra values. The value
  // attribute is then left out, and the width 12 becomes the size.
  HtmlForm::MakeMultiSelectExtended(sized, "p", {"a"}, {""}, {}, {}, {}, 12, DEFAULT);
  EXPECT_NE(sized.str().find("<INPUT type=\"text\" name=\"_multi_p\" size=\"12\">"), std::string::npos);
}

TEST(MultiValue, DisabledFormDisablesEveryControlAndSubmitsNothing) {
  // Two choices give check boxes and five give the list box, so both forms are covered. The entry
  // "z" is outside the choices and brings in the text entry too.
  for (const strings& choices : {strings{"a", "b"}, strings{"a", "b", "c", "d", "e"}}) {
    std::ostringstream os;
    HtmlForm::MakeMultiSelect(os, "p", choices, strings(choices.size()), {}, strings{"a", "z"}, "DISABLED");
    const std::string html = os.str();
    // A hidden input would still be submitted next to the disabled controls, so it must be absent.
    EXPECT_EQ(html.find("hidden"), std::string::npos);
    // "DISABLED" is passed in the place of the style and must not come out as one.
    EXPECT_EQ(html.find("style="), std::string::npos);
    const test::HtmlPage page = test::parseHtml(html);
    EXPECT_TRUE(page.errors.empty());
    for (const char* tag : {"input", "select", "option"})
      for (const test::HtmlElement* e : page.all(tag)) EXPECT_TRUE(e->has("disabled")) << tag << " in " << html;
  }
}

struct OrderedCase {
  strings choices;  // with the width 20
  std::string entry;
  std::string hintCell;
};

// The entry's size follows the total length of the choices. At width 20, 15 characters keep a
// 20-wide input, 30 double it to 40, and 40 switch to a text area of 5 rows by 35 columns, whose
// hint cell also gets a fixed width.
TEST(MultiValue, OrderedEntryGrowsWithTheChoices) {
  const std::string tenChars = "abcdefghij";
  const OrderedCase cases[] = {
      {{"abcde", tenChars}, "<INPUT type=\"text\" name=\"o\" value=\"x; y\" size=\"20\">", "<TR><TD>"},
      {{tenChars, tenChars, tenChars}, "<INPUT type=\"text\" name=\"o\" value=\"x; y\" size=\"40\">", "<TR><TD>"},
      {{tenChars, tenChars, tenChars, tenChars},
       "<TEXTAREA name=\"o\" rows=\"5\" cols=\"35\">x; y</TEXTAREA>\n",
       "<TR><TD style=\"width:30em\">"},
  };
  for (const OrderedCase& c : cases) {
    std::ostringstream os;
    HtmlForm::MakeMultiSelectOrdered(os, "o", c.choices, strings(c.choices.size(), "h"), {}, {"x", "y"}, 20, DEFAULT);
    const std::string html = os.str();
    EXPECT_EQ(html.substr(0, kFrame.size()), kFrame);
    // Searches for the part from the separator note to the hints, so that the entry and the cell
    // after it are checked together.
    EXPECT_NE(
        html.find("(semi-colon separated):<BR>" + c.entry + "</TD>\n</TR>\n" + c.hintCell + "Available choices:<BR>"),
        std::string::npos)
        << html;
  }
}

// A width of 0 gives the text area even for two short choices. The entry carries the field's own
// name, without the "_multi_" prefix or a hidden input. The list holding "unused" leaves no trace
// in the markup, and each hint becomes the title of its choice.
TEST(MultiValue, OrderedEntryExactText) {
  std::ostringstream os;
  HtmlForm::MakeMultiSelectOrdered(os, "o", {"a&b", "c"}, {"first \"one\"", "second"}, {"unused"}, {}, 0, "color:red");
  EXPECT_EQ(os.str(), kFrame +
                          "<TR><TD>Enter ordered list values (semi-colon separated):<BR>"
                          "<TEXTAREA name=\"o\" rows=\"5\" cols=\"35\" style=\"color:red\"></TEXTAREA>\n"
                          "</TD>\n</TR>\n"
                          "<TR><TD style=\"width:30em\">Available choices:<BR>"
                          "<A title=\"first &quot;one&quot;\">a&amp;b</A>; <A title=\"second\">c</A></TD>\n</TR>\n"
                          "</TABLE>\n");

  std::ostringstream boxed;
  // A one-character choice fits the width 5, so a plain input comes back, without a value because
  // no entries are given.
  HtmlForm::MakeMultiSelectOrdered(boxed, "o", {"a"}, {"h"}, {}, {}, 5, DEFAULT);
  EXPECT_NE(boxed.str().find("<BR><INPUT type=\"text\" name=\"o\" size=\"5\"></TD>"), std::string::npos);
}

}  // namespace
}  // namespace cairn
