// Every kind of form control, parsed by the HTML parser of python3-lxml: well
// formed under each kind of style, and every operator text in it (hostile
// ones: quotes, markup, entities) reads back exactly as it was given.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "html_parse.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"

namespace cairn {
namespace {

using strings = HtmlForm::strings;
using test::HtmlElement;
using test::HtmlPage;

// An operator's text that ends an attribute, opens an element and looks like
// an entity, marked so that each use can be found.
std::string hostile(const std::string& mark) { return mark + "\"'<b data-injected=x>&amp;&quot;&"; }

// The UTF-8 bytes of U+00A0, the character that &nbsp; stands for. The parser hands back decoded
// text, so the label check compares with these bytes and not with the entity.
const std::string kNbsp = "\xc2\xa0";

// Pairs a name for failure messages with a writer that adds one control to a page. The style is
// handed in, so a test can write the same control enabled, disabled or coloured.
struct ControlKind {
  const char* what;
  std::function<void(std::ostringstream&, const char* style)> write;
  bool styled = true;  // a form control that takes the style
};

// One of each kind, the operator's texts all hostile.
const std::vector<ControlKind>& controlKinds() {
  static const std::vector<ControlKind> kinds = {
      {"text input",
       [](auto& os, const char* style) {
         HtmlForm::AddInput(os, "text", "text", hostile("value").c_str(), "20", "64", false, false, style,
                            hostile("tooltip").c_str(), "t1", "check(this)");
       }},
      {"image input",
       [](auto& os, const char* style) {
         HtmlForm::AddInput(os, "image", "go", hostile("src").c_str(), DEFAULT, DEFAULT, false, false, style);
       }},
      {"password input",
       [](auto& os, const char* style) {
         // The quote sits after the part that the password test searches for, so the search would
         // find a leaked value whether its quote was escaped or not.
         HtmlForm::AddInput(os, "password", "pw", "s3cret\"pw", "20", "0", false, false, style);
       }},
      {"text box",
       [](auto& os, const char* style) {
         HtmlForm::AddInputText(os, "box", hostile("box").c_str(), 8, 0, style, DEFAULT);
       }},
      {"hidden input",
       [](auto& os, const char* style) { HtmlForm::AddInputHidden(os, "h", hostile("hidden").c_str(), style); }},
      {"labelled check box",
       [](auto& os, const char* style) {
         HtmlForm::AddInputCheckBox(os, "cb", hostile("cbvalue").c_str(), hostile("cblabel").c_str(), true, false,
                                    style, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT);
       }},
      {"bare check box",
       [](auto& os, const char* style) {
         HtmlForm::AddInputCheckBox(os, "cb2", hostile("cb2value").c_str(), DEFAULT, false, false, style, DEFAULT,
                                    DEFAULT, DEFAULT, DEFAULT, DEFAULT);
       }},
      {"drop-down",
       [](auto& os, const char* style) {
         // One value for two labels: the first option carries the hostile value, the second has
         // none. Index 1 selects "plain".
         HtmlForm::MakeDropDown(os, "dd", {hostile("ddlabel"), "plain"}, {"", ""}, {hostile("ddvalue")}, 1, style,
                                DEFAULT);
       }},
      {"option with a label",
       [](auto& os, const char* style) {
         // The select and its option are put together by hand, because each opener leaves its
         // element open. The option closes before the select, or the nesting would break.
         HtmlForm::OpenSelect(os, "ol", DEFAULT, DEFAULT, style, DEFAULT, false);
         HtmlForm::OpenOption(os, hostile("optlabel").c_str(), DEFAULT, false, style);
         HtmlForm::AddOption(os, "x");
         HtmlForm::CloseOption(os);
         HtmlForm::CloseSelect(os);
       }},
      {"extended drop-down",
       [](auto& os, const char* style) {
         // MakeExtendedDropDown inserts the free entry into the lists it is given, so they are
         // fresh locals on each call. Shared lists would gain another entry with every page.
         strings labels{hostile("exlabel")}, helps{""}, values;
         HtmlForm::MakeExtendedDropDown(os, "ex", labels, helps, values, hostile("exother").c_str(), false, 20,
                                        hostile("excurrent").c_str(), style);
       }},
      {"no choices", [](auto& os, const char*) { HtmlForm::MakeNoChoices(os, "none"); }, false},
      {"show list box",
       [](auto& os, const char*) {
         HtmlForm::MakeShowListbox(os, {hostile("shown"), "b"});
       },
       false},
      {"text area",
       [](auto& os, const char* style) {
         // The text holds its own end tag, which would close the element early if written raw, and
         // line ends on both sides, to show what is trimmed.
         MLText::AddInputTextArea(os, "ta", ("\r\n" + hostile("area") + "</TEXTAREA>\r\n").c_str(), "5", "35", style,
                                  "f1");
       }},
      {"read-only text area",
       [](auto& os, const char*) {
         MLText::TextAreaAutoHelper(os, (hostile("ro") + "\nline 2").c_str(), true, 10, true, 80, true);
       },
       false},
      {"check boxes",
       [](auto& os, const char* style) {
         // Two choices come out as check boxes, each choice being an input's value and its help
         // the title of a division around it. The five choices of the next kind come out as
         // options.
         HtmlForm::MakeMultiSelect(os, "ms", {hostile("msc"), "b"}, {hostile("mshelp"), ""}, {}, {hostile("msc")},
                                   style);
       }},
      {"multiple list box",
       [](auto& os, const char* style) {
         HtmlForm::MakeMultiSelect(os, "ml", {hostile("mlc"), "b", "c", "d", "e"}, strings(5), {}, {"c"}, style);
       }},
      {"check boxes and other values",
       [](auto& os, const char* style) {
         // The second selected value is not among the choices. It must not get lost, so the
         // read-back test looks for it as the value of an input.
         HtmlForm::MakeMultiSelect(os, "mx", {"a", "b"}, {"", ""}, {}, {"a", hostile("mxother")}, style);
       }},
      {"ordered entry, text box",
       [](auto& os, const char* style) {
         HtmlForm::MakeMultiSelectOrdered(os, "ot", {"a", "b"}, {hostile("othelp"), ""}, {}, {hostile("otsel")}, 20,
                                          style);
       }},
      {"ordered entry, text area",
       [](auto& os, const char* style) {
         // Unlike the entry above, whose selection is an input's value, this one with its longer
         // choices is expected to show the selection as the content of a text area.
         HtmlForm::MakeMultiSelectOrdered(os, "oa", {hostile("oachoice"), std::string(40, 'x')}, {"", ""}, {},
                                          {hostile("oasel")}, 20, style);
       }},
      {"division and link",
       [](auto& os, const char*) {
         HtmlFormat::OpenDiv(os, "center", hostile("divtitle").c_str());
         HtmlFormat::OpenLink(os, "/page?a=1&b=2", hostile("linktitle").c_str(), "open('x')", "_top", DEFAULT);
         os << "link</A></DIV>\n";
       },
       false},
  };
  return kinds;
}

// Writes the controls one after another into a single page. With styledOnly, kinds that take no
// style are left out: "no choices", for one, writes a hidden input that is not disabled, which the
// test of disabled forms would reject.
std::string pageOf(const char* style, bool styledOnly = false) {
  std::ostringstream os;
  for (const ControlKind& kind : controlKinds())
    if (kind.styled || !styledOnly) kind.write(os, style);
  return os.str();
}

std::string joined(const std::vector<std::string>& errors) {
  std::string all;
  for (const std::string& e : errors) all += e + "\n";
  return all;
}

TEST(HtmlWellFormed, EveryKindOfControlUnderEveryKindOfStyle) {
  // No style, the bare disabling word, a plain style, and a style that also disables: the last two
  // differ in whether a disabled attribute joins the style attribute.
  for (const char* style : {DEFAULT, "DISABLED", "color:red", "color:red;DISABLED"}) {
    const std::string html = pageOf(style);
    const HtmlPage page = test::parseHtml(html);
    EXPECT_TRUE(page.errors.empty()) << "style " << (style ? style : "DEFAULT") << ":\n" << joined(page.errors) << html;
    // An empty page would have no errors either, so the count shows that the controls were really
    // written and parsed.
    EXPECT_GT(page.elements.size(), 50u);
  }
}

TEST(HtmlWellFormed, DisabledFormsDisableEveryControlAndHideNothing) {
  const HtmlPage page = test::parseHtml(pageOf("DISABLED", true));
  for (const char* tag : {"input", "select", "option", "textarea"}) {
    for (const HtmlElement* e : page.all(tag)) {
      EXPECT_TRUE(e->has("disabled")) << tag << " " << (*e)["name"] << e->text;
      // The word DISABLED alone is a switch and not CSS, so it must turn into the attribute and
      // leave no style behind.
      EXPECT_FALSE(e->has("style")) << tag << " " << (*e)["name"] << e->text;
      // A hidden input writes nothing at all in a disabled form, though its kind takes the style
      // and is asked to write here.
      EXPECT_NE((*e)["type"], "hidden") << (*e)["name"];
    }
  }
}

TEST(HtmlWellFormed, OperatorTextsReadBackAsGiven) {
  // Written without a style, since a disabled page would lack the hidden input whose value is
  // looked up below.
  const HtmlPage page = test::parseHtml(pageOf(DEFAULT));
  ASSERT_TRUE(page.errors.empty()) << joined(page.errors);

  // Where a text should turn up. The mark is only the front part; hostile() rebuilds the full text
  // from it for the comparison.
  struct Attribute {
    const char *tag, *attribute, *mark;
  };
  // A tooltip is listed twice because it is written as both title and alt, and the image's value
  // is looked for under src.
  const Attribute attributes[] = {
      {"input", "value", "value"},     {"input", "title", "tooltip"},   {"input", "alt", "tooltip"},
      {"input", "src", "src"},         {"input", "value", "box"},       {"input", "value", "hidden"},
      {"input", "value", "cbvalue"},   {"input", "value", "cb2value"},  {"option", "value", "ddvalue"},
      {"option", "label", "optlabel"}, {"input", "value", "excurrent"}, {"div", "title", "mshelp"},
      {"input", "value", "msc"},       {"input", "value", "otsel"},     {"a", "title", "othelp"},
      {"div", "title", "divtitle"},    {"a", "title", "linktitle"},     {"input", "value", "mxother"},
  };
  for (const Attribute& a : attributes)
    EXPECT_NE(page.find(a.tag, a.attribute, hostile(a.mark)), nullptr) << a.tag << " " << a.attribute << " " << a.mark;
  EXPECT_NE(page.find("a", "href", "/page?a=1&b=2"), nullptr);

  // Texts shown as element content.
  auto hasText = [&](const char* tag, const std::string& text) {
    for (const HtmlElement* e : page.all(tag))
      if (e->text == text) return true;
    return false;
  };
  // The choices of an ordered entry are shown as links, the other texts as options. Building a
  // std::string makes the comparison one of characters, not of pointers.
  for (const char* mark : {"ddlabel", "exlabel", "exother", "shown", "mlc", "oachoice"})
    EXPECT_TRUE(hasText(mark == std::string("oachoice") ? "a" : "option", hostile(mark))) << mark;
  // Trimmed, "\r\n" in front keeps its line feed, which a browser drops
  // as the first of a text area (lxml keeps it).
  EXPECT_TRUE(hasText("textarea", "\n" + hostile("area") + "</TEXTAREA>"));
  EXPECT_TRUE(hasText("textarea", hostile("ro") + "\nline 2"));
  EXPECT_TRUE(hasText("textarea", hostile("oasel")));

  // Labels follow their check boxes.
  auto labelled = [&](const std::string& text) {
    // The tail is the text that follows an element. A label is written after its check box with a
    // no-break space between, so both must match exactly.
    for (const HtmlElement* e : page.all("input"))
      if ((*e)["type"] == "checkbox" && e->tail == kNbsp + text) return true;
    return false;
  };
  EXPECT_TRUE(labelled(hostile("cblabel")));
  EXPECT_TRUE(labelled(hostile("msc")));

  // No attribute was made of an operator's text.
  for (const HtmlElement& e : page.elements) EXPECT_FALSE(e.has("data-injected")) << e.tag;
  // The hostile text opens a B element and the controls write none themselves, so a single one
  // here would mean that markup got through.
  EXPECT_TRUE(page.all("b").empty());
}

TEST(HtmlWellFormed, APasswordNeverAppearsInTheForm) {
  for (const char* style : {DEFAULT, "DISABLED"}) {
    const std::string html = pageOf(style);
    // Searches the raw page, so the password would be noticed in any attribute, script or text,
    // not just in its own input.
    EXPECT_EQ(html.find("s3cret"), std::string::npos) << html;
    const HtmlPage page = test::parseHtml(html);
    const HtmlElement* password = page.find("input", "type", "password");
    ASSERT_NE(password, nullptr);
    // The attribute has to be missing, not merely empty.
    EXPECT_FALSE(password->has("value"));
  }
}

}  // namespace
}  // namespace cairn
