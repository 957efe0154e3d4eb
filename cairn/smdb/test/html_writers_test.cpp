// The page writers' exact text (the page frame, anchors, tables, the focus
// script), and what a browser's parser makes of texts that hold HTML's
// special characters.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"
#include "html_parse.h"

namespace cairn {
namespace {

// One expected output: the writer's calls, the exact text they must produce, and a name that is
// printed when the two differ.
struct TextCase {
  const char* what;
  std::function<void(std::ostringstream&)> write;
  std::string expected;
};

// Each case writes to a stream of its own, so no text runs over into the next. A mismatch does not
// end the loop, and the remaining cases still run.
void expectTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    std::ostringstream os;
    c.write(os);
    EXPECT_EQ(os.str(), c.expected) << c.what;
  }
}

// Expected directly after the opening HEAD tag, ahead of the extra head text and the title.
constexpr char kCommonScript[] =
    "<SCRIPT type=\"text/javascript\" language=\"Javascript\" src=\"/scripts/common.js\"></SCRIPT>\n";

TEST(HtmlWriters, ThePageFrame) {
  expectTexts({
      {"title only, its characters escaped once",
       [](auto& os) { HtmlFormat::OpenPage(os, "x<>&\"", DEFAULT, DEFAULT, DEFAULT, false, false); },
       "<HTML>\n<HEAD>\n<TITLE>x&lt;&gt;&amp;&quot;</TITLE>\n</HEAD>\n<BODY>\n"},
      {"doctype, common script, head extra, colour and load script",
       [](auto& os) {
         // The extra head text goes out as it is, unlike the title, which is escaped. The
         // placeholder also passes through unchanged, for FormFocus to replace once the page is
         // complete.
         HtmlFormat::OpenPage(os, "T", "<META x>\n", FORM_FOCUS_PLACEHOLDER, COLOR_MAIN_PAGE_BG, true, true);
       },
       std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<HTML>\n<HEAD>\n") + kCommonScript +
           "<META x>\n<TITLE>T</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\" onLoad=\"!#$%_FORM_FOCUS_!#$%\">\n"},
      {"no title", [](auto& os) { HtmlFormat::OpenPage(os, DEFAULT, DEFAULT, DEFAULT, DEFAULT, false, false); },
       "<HTML>\n<HEAD>\n</HEAD>\n<BODY>\n"},
      {"an inline script", [](auto& os) { os << HtmlFormat::AddScriptFile(DEFAULT, "text/javascript", DEFAULT); },
       "<SCRIPT type=\"text/javascript\">\n</SCRIPT>\n"},
      {"anchor with a name only",
       [](auto& os) { HtmlFormat::OpenAnchor(os, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "n1"); },
       "<A name=\"n1\" id=\"n1\">"},
      {"anchor with everything",
       [](auto& os) { HtmlFormat::OpenAnchor(os, "/cgi/help?a=1", "say \"hi\"", "go(1)", HTML_WINDOW_TOP, DEFAULT); },
       "<A href=\"/cgi/help?a=1\" title=\"say &quot;hi&quot;\" onClick=\"javascript:go(1);\" target=\"_top\">"},
      {"breaks and blanks",
       [](auto& os) {
         // A count is the number of repeats, so the last call with 0 adds nothing: two breaks,
         // then three blanks, and the text ends there.
         HtmlFormat::AddBreak(os, 2);
         HtmlFormat::AddNBSP(os, 3);
         HtmlFormat::AddBreak(os, 0);
       },
       "<BR><BR>&nbsp;&nbsp;&nbsp;"},
  });
}

TEST(HtmlWriters, Tables) {
  expectTexts({
      {"outer table with its heading", [](auto& os) { HtmlTable::OpenTableOuter(os, "Servers & <ports>"); },
       "<TABLE border=\"0\" cellspacing=\"1\" cellpadding=\"0\">\n<TR><TH align=\"left\" bgcolor=\"#999999\">"
       "<FONT color=\"#FFFFFF\">Servers &amp; &lt;ports&gt;</FONT></TH></TR>\n"
       "<TR><TD height=\"10\" bgcolor=\"#CCCCCC\"></TD>\n</TR>\n"},
      {"outer table without a heading", [](auto& os) { HtmlTable::OpenTableOuter(os, DEFAULT); },
       "<TABLE border=\"0\" cellspacing=\"1\" cellpadding=\"0\">\n<TR><TH align=\"left\" bgcolor=\"#999999\"></TH>"
       "</TR>\n<TR><TD height=\"10\" bgcolor=\"#CCCCCC\"></TD>\n</TR>\n"},
      {"table, every attribute in order",
       [](auto& os) {
         // Each argument has a different value, so two that were swapped would show in the
         // expected text.
         HtmlTable::OpenTable(os, "1", "#D8D8D8", "#000000", "2", "3", "100%");
         HtmlTable::CloseTable(os);
       },
       "<TABLE border=\"1\" bgcolor=\"#D8D8D8\" bordercolor=\"#000000\" cellspacing=\"2\" cellpadding=\"3\" "
       "width=\"100%\">\n</TABLE>\n"},
      {"row",
       [](auto& os) {
         HtmlTable::OpenTableRow(os, HTML_ALIGN_TOP, HTML_ALIGN_RIGHT);
         HtmlTable::CloseTableRow(os);
       },
       "<TR valign=\"top\" align=\"right\"></TR>\n"},
      {"heading cell, every attribute",
       [](auto& os) {
         // The quotes inside the title become &quot;, or the attribute would end after the first
         // letter.
         HtmlTable::OpenTableHeadingNoFont(os, "2", "center", "10%", "5", "a \"b\"", "#FFFFFF");
         HtmlTable::CloseTableHeadingNoFont(os);
       },
       "<TH colspan=\"2\" align=\"center\" width=\"10%\" height=\"5\" title=\"a &quot;b&quot;\" bgcolor=\"#FFFFFF\">"
       "</TH>"},
      {"data cell, no wrap alone",
       [](auto& os) {
         HtmlTable::OpenTableData(os, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, true, DEFAULT, DEFAULT);
       },
       "<TD nowrap>"},
      {"data cell, every attribute",
       [](auto& os) {
         // The nowrap flag has no value and stands between bgcolor and rowspan. With it alone, as
         // in the case above, no other attribute is written.
         HtmlTable::OpenTableData(os, "3", "left", "1", "2", "#FFFFFF", true, "4", STYLE_DATA_ERROR);
         HtmlTable::CloseTableData(os);
       },
       "<TD colspan=\"3\" align=\"left\" width=\"1\" height=\"2\" bgcolor=\"#FFFFFF\" nowrap rowspan=\"4\" "
       "style=\"color: red;\"></TD>\n"},
      {"separator across columns", [](auto& os) { HtmlTable::AddTableSeparator(os, "5"); },
       "<TR><TD colspan=\"5\" height=\"10\" bgcolor=\"#CCCCCC\"></TD>\n</TR>\n"},
  });
}

TEST(HtmlWriters, TheFirstFieldToAskGetsTheFocus) {
  // Nobody has claimed the focus yet, so the script falls back to the first field. The first
  // successful claim stays, with or without an index on later ones.
  FormFocus none;
  EXPECT_EQ(none.buildOnload(), "setFocusFirst();");
  EXPECT_FALSE(none.setFocus(""));  // an empty id claims nothing
  EXPECT_TRUE(none.setFocus("fv1"));
  EXPECT_FALSE(none.setFocus("fv2"));  // the second claim loses
  EXPECT_FALSE(none.setFocus("fv2", 3));
  EXPECT_EQ(none.buildOnload(), "setFocusId('fv1');");

  FormFocus indexed;
  // An index switches to the other script function, which gets the id and the index, both as
  // quoted strings.
  EXPECT_TRUE(indexed.setFocus("lid", 1));
  EXPECT_EQ(indexed.buildIdValue(), "setFocusIdValue('lid','1');");
  EXPECT_EQ(indexed.buildOnload(), "setFocusIdValue('lid','1');");

  // Asking for the first field is a claim too. The script equals that of an unclaimed focus, but a
  // later setFocus is now refused.
  FormFocus first;
  EXPECT_TRUE(first.setFocusFirst());
  EXPECT_FALSE(first.setFocus("fv1"));
  EXPECT_EQ(first.buildOnload(), "setFocusFirst();");

  // Only the first placeholder is replaced. The same characters further down, where they may be a
  // page's own text, stay as they are.
  const std::string page = "<BODY onLoad=\"!#$%_FORM_FOCUS_!#$%\">!#$%_FORM_FOCUS_!#$%";
  EXPECT_EQ(none.fixOnloadPlaceholder(page), "<BODY onLoad=\"setFocusId('fv1');\">!#$%_FORM_FOCUS_!#$%");
  EXPECT_EQ(none.fixOnloadPlaceholder("<BODY>"), "<BODY>");
}

TEST(HtmlWriters, TextsWithHtmlCharactersReadBackAsGivenAndOpenNothing) {
  // The quote would end an attribute and start a new one, and the tag would open an element, if
  // either went out raw.
  const std::string hostile = "x\" data-injected=\"1\" <B>b</B> & 'q'";
  std::ostringstream os;
  HtmlFormat::OpenPage(os, hostile.c_str(), DEFAULT, FORM_FOCUS_PLACEHOLDER, hostile.c_str(), false, true);
  // This leaves its table open, so the row and cells below go inside it and the single CloseTable
  // ends it.
  HtmlTable::OpenTableOuter(os, hostile.c_str());
  HtmlTable::OpenTableRow(os, hostile.c_str(), DEFAULT);
  HtmlTable::OpenTableHeadingNoFont(os, DEFAULT, DEFAULT, DEFAULT, DEFAULT, hostile.c_str(), DEFAULT);
  os << "h";
  HtmlTable::CloseTableHeadingNoFont(os);
  HtmlTable::OpenTableData(os, DEFAULT, DEFAULT, hostile.c_str(), DEFAULT, DEFAULT, false, DEFAULT, hostile.c_str());
  HtmlFormat::OpenAnchor(os, hostile.c_str(), hostile.c_str(), DEFAULT, DEFAULT, DEFAULT);
  // The second argument is the text's colour. The outer heading has a fixed colour, so the hostile
  // FONT colour looked up at the end comes from here.
  os << "a</A>" << MLText::EncodeHTML(hostile.c_str(), hostile.c_str());
  HtmlTable::CloseTableData(os);
  HtmlTable::CloseTableRow(os);
  HtmlTable::CloseTable(os);
  os << "</BODY>\n</HTML>\n";
  FormFocus focus;
  ASSERT_TRUE(focus.setFocus("f'\\\"<x>&", 2));
  // Replaced last, since the placeholder must already be in the finished text.
  const std::string html = focus.fixOnloadPlaceholder(os.str());

  const test::HtmlPage page = test::parseHtml(html);
  for (const std::string& error : page.errors) ADD_FAILURE() << error << "\n" << html;
  for (const test::HtmlElement& e : page.elements) EXPECT_FALSE(e.has("data-injected")) << e.tag << "\n" << html;
  EXPECT_TRUE(page.all("b").empty()) << html;
  // Asserted, not just expected, because the next line reads the first element.
  ASSERT_EQ(page.all("title").size(), 1u);
  EXPECT_EQ(page.all("title")[0]->text, hostile);
  EXPECT_NE(page.find("body", "bgcolor", hostile), nullptr);
  // Two layers of escaping: for the script, the single quote and the backslash each get a
  // backslash; for the attribute, the HTML characters become entities. The parser undoes only the
  // second layer, so the added backslashes remain. The double quote gets none, as the script's
  // strings use single quotes.
  EXPECT_NE(page.find("body", "onload", "setFocusIdValue('f\\'\\\\\"<x>&','2');"), nullptr) << html;
  EXPECT_NE(page.find("tr", "valign", hostile), nullptr);
  EXPECT_NE(page.find("th", "title", hostile), nullptr);
  EXPECT_NE(page.find("td", "style", hostile), nullptr);
  EXPECT_NE(page.find("a", "href", hostile), nullptr);
  EXPECT_NE(page.find("a", "title", hostile), nullptr);
  ASSERT_FALSE(page.all("font").empty());
  EXPECT_EQ(page.all("font")[0]->text, hostile);  // the outer table's heading
  EXPECT_NE(page.find("font", "color", hostile), nullptr);
}

}  // namespace
}  // namespace cairn
