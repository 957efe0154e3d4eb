// The exact text of every form helper: attribute order, optional attributes,
// escaping and the disabled form.

#include "cairn/smdb/htmlform.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "html_parse.h"
#include "cairn/smdb/mltext.h"

namespace cairn {
namespace {

using test::normalizeIds;
using strings = HtmlForm::strings;

// One expected output of a form helper. The name is printed when the written text differs from it.
struct TextCase {
  const char* what;
  std::function<void(std::ostringstream&)> write;
  std::string expected;  // random element ids written iN
};

// Runs one case on an empty stream and replaces the generated element ids, which change from call
// to call and could not be compared with a fixed text otherwise.
std::string written(const TextCase& c) {
  std::ostringstream os;
  c.write(os);
  return normalizeIds(os.str());
}

// Checks the cases in turn and goes on after a mismatch, so one run shows every helper text that
// differs.
void expectTexts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(written(c), c.expected) << c.what;
}

TEST(HtmlForm, Inputs) {
  expectTexts({
      {"every attribute, in order",
       [](auto& os) {
         // The tooltip is written twice, as alt and as title. Each handler gets "javascript:" in
         // front and a semicolon behind, so "c()" becomes "javascript:c();". The last two
         // arguments are ready-made attributes and go out unchanged.
         HtmlForm::AddInput(os, "text", "n", "v", "10", "20", true, true, "color:red", "tip", "id1", "c()", "o()",
                            "x()", "ch()", "tabindex=1", "accesskey=k");
       },
       R"~(<INPUT type="text" name="n" value="v" size="10" maxlength="20" checked readonly style="color:red" alt="tip" title="tip" id="id1" onClick="javascript:c();" onMouseover="javascript:o();" onMouseout="javascript:x();" onChange="javascript:ch();" tabindex=1 accesskey=k>)~"},
      {"no optional attribute",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", DEFAULT, DEFAULT, DEFAULT, false, false, DEFAULT); },
       R"~(<INPUT type="text" name="n">)~"},
      {"size and maxlength 0 are not written",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", "", "0", "0", false, false, DEFAULT); },
       R"~(<INPUT type="text" name="n" value="">)~"},
      {"a quote in the value",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", "a\"b", DEFAULT, DEFAULT, false, false, DEFAULT); },
       R"~(<INPUT type="text" name="n" value="a&quot;b">)~"},
      {"an entity-like value reads back as typed",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", "&quot;<b>", DEFAULT, DEFAULT, false, false, DEFAULT); },
       R"~(<INPUT type="text" name="n" value="&amp;quot;&lt;b&gt;">)~"},
      {"an image's value is its source",
       [](auto& os) {
         // For this type the value is written as src and there is no value attribute. Its
         // ampersand is still escaped.
         HtmlForm::AddInput(os, "image", "go", "/img/go.gif?a=1&b=2", DEFAULT, DEFAULT, false, false, DEFAULT);
       },
       R"~(<INPUT type="image" name="go" src="/img/go.gif?a=1&amp;b=2">)~"},
      {"a tooltip with quotes",
       [](auto& os) {
         // Without a name the attribute is left out altogether, not written empty.
         HtmlForm::AddInput(os, "button", DEFAULT, "Editor", DEFAULT, DEFAULT, false, false, DEFAULT, "say \"hi\"");
       },
       R"~(<INPUT type="button" value="Editor" alt="say &quot;hi&quot;" title="say &quot;hi&quot;">)~"},
      {"disabled alone",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", "v", DEFAULT, DEFAULT, false, false, "DISABLED"); },
       R"~(<INPUT type="text" name="n" value="v" disabled>)~"},
      {"a style holding DISABLED is both",
       [](auto& os) { HtmlForm::AddInput(os, "text", "n", "v", DEFAULT, DEFAULT, false, false, "color:red;DISABLED"); },
       R"~(<INPUT type="text" name="n" value="v" disabled style="color:red;DISABLED">)~"},
      {"a password is never a value",
       [](auto& os) { HtmlForm::AddInput(os, "password", "pw", "s3cret", "20", "0", false, false, DEFAULT); },
       R"~(<INPUT type="password" name="pw" size="20">)~"},
      {"a password's mask is",
       [](auto& os) { HtmlForm::AddInput(os, "PASSWORD", "pw", "***", "20", "0", false, false, "DISABLED"); },
       R"~(<INPUT type="PASSWORD" name="pw" value="***" size="20" disabled>)~"},
      {"text box of size and maxlength", [](auto& os) { HtmlForm::AddInputText(os, "t", "x", 12, 40, DEFAULT, "t1"); },
       R"~(<INPUT type="text" name="t" value="x" size="12" maxlength="40" id="t1">)~"},
      {"text box of size 0", [](auto& os) { HtmlForm::AddInputText(os, "t", DEFAULT, 0, 0, "DISABLED", DEFAULT); },
       R"~(<INPUT type="text" name="t" disabled>)~"},
      {"hidden", [](auto& os) { HtmlForm::AddInputHidden(os, "h", "", DEFAULT); },
       R"~(<INPUT type="hidden" name="h" value="">)~"},
      {"hidden in a disabled form", [](auto& os) { HtmlForm::AddInputHidden(os, "h", "", "DISABLED"); }, ""},
      {"hidden under a style that only holds DISABLED",
       [](auto& os) { HtmlForm::AddInputHidden(os, "h", "v", "DISABLED;x"); },
       R"~(<INPUT type="hidden" name="h" value="v">)~"},
  });
}

TEST(HtmlForm, CheckBoxes) {
  expectTexts({
      {"without a label",
       [](auto& os) {
         // With no label there is no LABEL element to point at the box, so the id passed in is
         // dropped. The handlers and the extra attribute are still written.
         HtmlForm::AddInputCheckBox(os, "c", "v", DEFAULT, true, false, DEFAULT, DEFAULT, "unused", "f()", "g()",
                                    "tabindex=2");
       },
       R"~(<INPUT type="checkbox" name="c" value="v" checked onClick="javascript:f();" onChange="javascript:g();" tabindex=2>)~"},
      {"labelled, the id cut to 14 characters",
       [](auto& os) {
         // The cut applies to both places: "averyveryverylongid" becomes "averyveryveryl" in the
         // label's for and in the box's id. If only one were cut, a click on the label would no
         // longer reach the box.
         HtmlForm::AddInputCheckBox(os, "c", "v", "Port <1> & \"2\"", false, true, "DISABLED", "tip",
                                    "averyveryverylongid", DEFAULT, DEFAULT, DEFAULT);
       },
       "<LABEL for=\"averyveryveryl\">\n<DIV>\n"
       R"~(<INPUT type="checkbox" name="c" value="v" readonly disabled alt="tip" title="tip" id="averyveryveryl">)~"
       "&nbsp;Port &lt;1&gt; &amp; &quot;2&quot;</DIV>\n</LABEL>\n"},
      {"labelled, with a new id",
       [](auto& os) {
         // No id is passed, yet the label needs one to refer to, so one is generated. The label is
         // written even though it equals the value.
         HtmlForm::AddInputCheckBox(os, "c", "v", "v", false, false, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,
                                    DEFAULT);
       },
       "<LABEL for=\"iN\">\n<DIV>\n<INPUT type=\"checkbox\" name=\"c\" value=\"v\" id=\"iN\">&nbsp;v</DIV>\n"
       "</LABEL>\n"},
  });
}

TEST(HtmlForm, SelectsAndOptions) {
  // A multiple select has "_multi_" put before its name. Its handler is written for onChange and
  // onKeyup alike, without the "javascript:" that inputs get. A size of 0 is written, while
  // DEFAULT leaves the attribute out. An option without text gets a no-break space.
  expectTexts({
      {"select, no size", [](auto& os) { HtmlForm::OpenSelect(os, "s", DEFAULT, DEFAULT, DEFAULT, DEFAULT, false); },
       R"~(<SELECT name="s">)~"},
      {"select, every attribute in order",
       [](auto& os) { HtmlForm::OpenSelect(os, "s", 4, "f(this)", "DISABLED", "sid", true); },
       R"~(<SELECT name="_multi_s" id="sid" multiple size="4" onChange="f(this)" onKeyup="f(this)" disabled>)~"},
      {"select, size 0 in decimal",
       [](auto& os) { HtmlForm::OpenSelect(os, "s", 0, DEFAULT, "width:9em", DEFAULT, false); },
       R"~(<SELECT name="s" size="0" style="width:9em">)~"},
      {"close select", [](auto& os) { HtmlForm::CloseSelect(os); }, "</SELECT>\n"},
      {"option, every attribute in order", [](auto& os) { HtmlForm::OpenOption(os, "a<b", "x\"y", true, "color:red"); },
       R"~(<OPTION selected label="a&lt;b" value="x&quot;y" style="color:red">)~"},
      {"option, disabled", [](auto& os) { HtmlForm::OpenOption(os, DEFAULT, DEFAULT, false, "DISABLED"); },
       "<OPTION disabled>"},
      {"option text escaped", [](auto& os) { HtmlForm::AddOption(os, "a<b & c"); }, "a&lt;b &amp; c"},
      {"empty option text", [](auto& os) { HtmlForm::AddOption(os, ""); }, "&nbsp;"},
      {"no option text", [](auto& os) { HtmlForm::AddOption(os, DEFAULT); }, "&nbsp;"},
      {"close option", [](auto& os) { HtmlForm::CloseOption(os); }, "</OPTION>\n"},
  });
}

TEST(HtmlForm, FindInVectorIsExactAndCaseSensitive) {
  // "tcp" is there twice, to show that the first position is returned.
  const strings protocols{"tcp", "udp", "tcp"};
  EXPECT_EQ(HtmlForm::findInVector(protocols, "tcp"), 0);
  EXPECT_EQ(HtmlForm::findInVector(protocols, "udp"), 1);
  EXPECT_EQ(HtmlForm::findInVector(protocols, "TCP"), -1);
  // The front part of an entry is no match.
  EXPECT_EQ(HtmlForm::findInVector(protocols, "tc"), -1);
  // An absent text is found nowhere and gives -1, whereas the empty text below is an ordinary
  // value that can be found.
  EXPECT_EQ(HtmlForm::findInVector(protocols, DEFAULT), -1);
  EXPECT_EQ(HtmlForm::findInVector({""}, ""), 0);
}

TEST(HtmlForm, DropDowns) {
  expectTexts({
      {"the composed example",
       [](auto& os) {
         // Index 1 marks the second option as selected. The help texts are accepted but do not
         // appear in the output.
         HtmlForm::MakeDropDown(os, "proto", {"tcp", "udp"}, {"h1", "h2"}, {}, 1, DEFAULT, DEFAULT);
       },
       "<SELECT name=\"proto\"><OPTION>tcp</OPTION>\n<OPTION selected>udp</OPTION>\n</SELECT>\n"},
      {"fewer values than labels",
       [](auto& os) {
         // Values pair with labels by position: "a" gets "1", and "b", which has no partner, is
         // written without a value attribute. The index -1 selects nothing.
         HtmlForm::MakeDropDown(os, "x", {"a", "b"}, {}, {"1"}, -1, DEFAULT, "go()");
       },
       "<SELECT name=\"x\" onChange=\"go()\" onKeyup=\"go()\"><OPTION value=\"1\">a</OPTION>\n<OPTION>b</OPTION>\n"
       "</SELECT>\n"},
      {"disabled", [](auto& os) { HtmlForm::MakeDropDown(os, "x", {"a"}, {}, {}, 0, "DISABLED", DEFAULT); },
       "<SELECT name=\"x\" disabled><OPTION selected disabled>a</OPTION>\n</SELECT>\n"},
      {"no choices", [](auto& os) { HtmlForm::MakeNoChoices(os, "f"); },
       "<INPUT type=\"hidden\" name=\"f\" value=\"\"><SELECT name=\"f\" disabled><OPTION value=\"\" disabled>No "
       "choices</OPTION>\n</SELECT>\n"},
      {"show list box",
       [](auto& os) {
         // This box has no name, so a browser sends nothing for it. The size is 4 even for two
         // entries, and an empty list writes no box at all.
         HtmlForm::MakeShowListbox(os, {"a<b", "c"});
       },
       "<SELECT size=\"4\" style=\"background-color:#FFFFFF\"><OPTION>a&lt;b</OPTION>\n<OPTION>c</OPTION>\n"
       "</SELECT>\n"},
      {"show list box of nothing", [](auto& os) { HtmlForm::MakeShowListbox(os, {}); }, ""},
  });
}

TEST(HtmlForm, ExtendedDropDownPutsFreeEntryFirst) {
  // Named variables, because the call changes all three lists, as checked below.
  strings labels{"tcp", "udp"}, helps{"TCP", "UDP"}, values;
  std::ostringstream os;
  // The current value matches neither choice, so no option is marked as selected and the value
  // goes into the text box, which stays visible.
  HtmlForm::MakeExtendedDropDown(os, "f", labels, helps, values, "<IpAddress>", false, 20, "10.0.0.1", DEFAULT);
  EXPECT_EQ(normalizeIds(os.str()),
            "<SELECT name=\"f\" onChange=\"eeChanged(this,'iN');\" onKeyup=\"eeChanged(this,'iN');\">"
            "<OPTION value=\"\">&lt;IpAddress&gt;</OPTION>\n<OPTION>tcp</OPTION>\n<OPTION>udp</OPTION>\n</SELECT>\n"
            "&nbsp;<INPUT type=\"text\" name=\"f\" value=\"10.0.0.1\" size=\"20\" id=\"iN\">");
  // The free entry goes to the front of labels and helps alike, which keeps the two lists in step:
  // "tcp" moves from position 0 to 1 together with its help.
  EXPECT_EQ(labels, (strings{"<IpAddress>", "tcp", "udp"}));
  EXPECT_EQ(helps, (strings{"other <IpAddress>", "TCP", "UDP"}));
  // The list began empty and now holds just the free entry's empty value. It is shorter than the
  // labels, so "tcp" and "udp" have no value attribute and a browser sends their text.
  EXPECT_EQ(values, (strings{""}));

  // The handler and the text box name the same element.
  const std::string html = os.str();
  // Takes the id from the raw text, as normalizing would have replaced it. The id is the last
  // attribute, so its closing quote is the last quote of all; the 4 skips the characters id=" in
  // front of it.
  const std::string id = html.substr(html.rfind("id=\"") + 4, html.rfind('"') - html.rfind("id=\"") - 4);
  EXPECT_NE(html.find("eeChanged(this,'" + id + "');"), std::string::npos);
}

TEST(HtmlForm, ExtendedDropDownHidesTheBoxWhileAChoiceIsPicked) {
  expectTexts({
      {"with a style",
       [](auto& os) {
         // The current value is one of the choices, so "udp" is selected and the text box is
         // written without a value and hidden. The hiding is added to the given style after a
         // semicolon. The width 0 leaves out the size.
         strings labels{"tcp", "udp"}, helps{"", ""}, values;
         HtmlForm::MakeExtendedDropDown(os, "f", labels, helps, values, "<text>", true, 0, "udp", "color:red");
       },
       "<SELECT name=\"f\" onChange=\"eeChanged(this,'iN');\" onKeyup=\"eeChanged(this,'iN');\" "
       "style=\"color:red\"><OPTION value=\"\" style=\"color:red\">&lt;text&gt;</OPTION>\n"
       "<OPTION style=\"color:red\">tcp</OPTION>\n<OPTION selected style=\"color:red\">udp</OPTION>\n</SELECT>\n"
       "&nbsp;<INPUT type=\"text\" name=\"f\" style=\"color:red;visibility:hidden\" id=\"iN\">"},
      {"without a style",
       [](auto& os) {
         // With no style to extend, the hiding stands alone, without a semicolon in front. The
         // width 8 is written as the size here.
         strings labels{"a"}, helps{""}, values;
         HtmlForm::MakeExtendedDropDown(os, "f", labels, helps, values, "<text>", true, 8, "a", DEFAULT);
       },
       "<SELECT name=\"f\" onChange=\"eeChanged(this,'iN');\" onKeyup=\"eeChanged(this,'iN');\">"
       "<OPTION value=\"\">&lt;text&gt;</OPTION>\n<OPTION selected>a</OPTION>\n</SELECT>\n"
       "&nbsp;<INPUT type=\"text\" name=\"f\" size=\"8\" style=\"visibility:hidden\" id=\"iN\">"},
  });
}

TEST(HtmlForm, ElementIdsDiffer) {
  // Two calls with the same prefix must differ, or two controls on one page could share an id and
  // a handler would reach the wrong one.
  const std::string a = HtmlForm::newElementId("i"), b = HtmlForm::newElementId("i");
  EXPECT_NE(a, b);
  // Makes sure that normalizeIds recognizes generated ids, on which the exact texts of this file
  // rely.
  EXPECT_EQ(normalizeIds("id=\"" + a + "\""), "id=\"iN\"");
  EXPECT_EQ(HtmlForm::newElementId("f").substr(0, 1), "f");
}

TEST(HtmlFormat, DivsAndLinks) {
  // Absent arguments leave no attribute behind. A link's name is written as its id too, and its
  // handler gets "javascript:" and a semicolon, as those of inputs do.
  expectTexts({
      {"div", [](auto& os) { HtmlFormat::OpenDiv(os, DEFAULT, DEFAULT); }, "<DIV>\n"},
      {"div, align and title", [](auto& os) { HtmlFormat::OpenDiv(os, "center", "a\"b & c"); },
       "<DIV align=\"center\" title=\"a&quot;b &amp; c\">\n"},
      {"link, every attribute in order",
       [](auto& os) { HtmlFormat::OpenLink(os, "/x?a=1&b=2", "t", "go()", "_top", "n"); },
       R"~(<A href="/x?a=1&amp;b=2" title="t" onClick="javascript:go();" target="_top" name="n" id="n">)~"},
      {"link, title only", [](auto& os) { HtmlFormat::OpenLink(os, DEFAULT, "help", DEFAULT, DEFAULT, DEFAULT); },
       R"~(<A title="help">)~"},
  });
}

TEST(HtmlForm, EscapeRule) {
  // An ampersand is escaped even where it already begins an entity, so "&amp;" becomes "&amp;amp;"
  // and a browser shows what was typed. Single quotes stay as they are, which means an escaped
  // text fits only in attributes written with double quotes.
  EXPECT_EQ(htmlEscape("&amp; \"<x>\" 'y'"), "&amp;amp; &quot;&lt;x&gt;&quot; 'y'");
  EXPECT_EQ(htmlEscape(""), "");
}

}  // namespace
}  // namespace cairn
