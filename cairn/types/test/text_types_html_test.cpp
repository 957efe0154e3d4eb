// The text types on web pages: the text shown for a value and the form
// control of each kind, parsed by an HTML parser as a browser would. Every
// operator text arrives escaped and reads back as typed; a password never
// reaches the page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "html_parse.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/text_types.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::HtmlPage;
using test::parseHtml;
using test::Value;

// Quotes, markup and an entity: what an operator could type to break out.
const char kHostile[] = "a\"b'<c> &amp; d";

const field_properties rule_fields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {FIELD_CREATABLE, "rule", "Match Rule", "", &smdb_type_objectRule_instance, nullptr, nullptr},
};
table_properties rule_record{{1, 1, 0, 0}, TABLE_CREATABLE, 0,       0,       "textHtmlRules", "",     rule_fields,
                             nullptr,      nullptr,         nullptr, nullptr, nullptr,         nullptr};
smdb_table rule_table(rule_record);

std::string control(smdb_type& type, const char* value, const char* style, const smdb_iterator* it = nullptr,
                    unsigned fx = 1) {
  std::ostringstream os;
  type.htmlControl(fx, it, os, "f1", value, style);
  return os.str();
}

HtmlPage wellFormed(const std::string& html) {
  HtmlPage page = parseHtml(html);
  EXPECT_TRUE(page.errors.empty()) << html << "\n" << testing::PrintToString(page.errors);
  return page;
}

struct InputCase {
  smdb_type* type;
  const char* size;  // "" : none
};

TEST(TextTypesHtml, TextBoxesCarryTheEscapedValue) {
  const InputCase cases[] = {{&smdb_type_text_instance, "20"},
                             {&smdb_type_text_or_NA_instance, "20"},
                             {&smdb_type_keyText_instance, "20"},
                             {&smdb_type_paddedKeyText_instance, "20"},
                             {&smdb_type_snmpKeyText_instance, "20"}};
  for (const InputCase& c : cases) {
    for (const char* style : {DEFAULT, STYLE_DISABLED, "color:red"}) {
      const std::string html = control(*c.type, kHostile, style);
      const HtmlPage page = wellFormed(html);
      ASSERT_EQ(page.elements.size(), 1u) << html;
      const auto& input = page.elements[0];
      EXPECT_EQ(input.tag, "input");
      EXPECT_EQ(input["type"], "text");
      EXPECT_EQ(input["name"], "f1");
      EXPECT_EQ(input["value"], kHostile) << html;
      EXPECT_EQ(input["size"], c.size);
      EXPECT_EQ(input.has("disabled"), style != DEFAULT && std::string(style) == STYLE_DISABLED) << html;
    }
    const HtmlPage empty = wellFormed(control(*c.type, DEFAULT, DEFAULT));
    EXPECT_FALSE(empty.elements.at(0).has("value"));
  }
}

TEST(TextTypesHtml, MultiLineKindsWriteTextAreas) {
  const struct {
    smdb_type* type;
    const char* rows;
    const char* cols;
  } cases[] = {{&smdb_type_mlText_instance, "10", "70"},
               {&smdb_type_bigText_instance, "5", "35"},
               {&smdb_type_crlfText_instance, "5", "35"}};
  const std::string value = std::string("line 1\r\n") + kHostile + "\r\n";
  for (const auto& c : cases) {
    const std::string html = control(*c.type, value.c_str(), "DISABLED");
    const HtmlPage page = wellFormed(html);
    ASSERT_EQ(page.elements.size(), 1u) << html;
    const auto& area = page.elements[0];
    EXPECT_EQ(area.tag, "textarea");
    EXPECT_EQ(area["name"], "f1");
    EXPECT_EQ(area["rows"], c.rows);
    EXPECT_EQ(area["cols"], c.cols);
    EXPECT_TRUE(area.has("disabled"));
    // A browser reads a line break as a line feed.
    EXPECT_EQ(area.text, std::string("line 1\n") + kHostile) << html;
  }
}

TEST(TextTypesHtml, AnObjectRuleHasItsEditorButton) {
  EXPECT_EQ(ose::test::in_kernel([] {
              smdb_iterator it(rule_table, nullptr);
              const std::string html = control(smdb_type_objectRule_instance, kHostile, DEFAULT, &it);
              const HtmlPage page = wellFormed(html);
              ASSERT_EQ(page.all("td").size(), 3u) << html;
              const auto* area = page.find("textarea", "name", "f1");
              ASSERT_NE(area, nullptr) << html;
              EXPECT_EQ(area->text, kHostile);
              EXPECT_EQ((*area)["rows"], "10");
              EXPECT_EQ((*area)["cols"], "70");
              const std::string id = (*area)["id"];
              EXPECT_EQ(id.rfind('f', 0), 0u) << id;
              const auto* button = page.find("input", "type", "button");
              ASSERT_NE(button, nullptr) << html;
              EXPECT_EQ((*button)["value"], "Editor");
              EXPECT_EQ((*button)["onclick"], "javascript:popObjRule('" + id + "','Match Rule');");
              for (const auto* td : page.all("td")) EXPECT_EQ((*td)["bgcolor"], "#FFFFFF");
              EXPECT_EQ(page.all("table").at(0)->attributes.size(), 3u);
              EXPECT_EQ(test::normalizeIds(html.substr(0, html.find("<TEXTAREA"))),
                        "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR valign=\"middle\">"
                        "<TD bgcolor=\"#FFFFFF\">");
            }),
            0);
}

TEST(TextTypesHtml, APasswordNeverReachesThePage) {
  for (smdb_type* type : {&smdb_type_passwordText_instance, &smdb_type_confirmedPassword_instance}) {
    for (const char* style : {DEFAULT, "color:red", "DISABLED;x"}) {
      const std::string html = control(*type, "s3cr\"et", style);
      const HtmlPage page = wellFormed(html);
      ASSERT_EQ(page.elements.size(), 1u);
      EXPECT_EQ(page.elements[0]["type"], "password");
      EXPECT_EQ(page.elements[0]["size"], "20");
      EXPECT_FALSE(page.elements[0].has("maxlength"));
      EXPECT_FALSE(page.elements[0].has("value")) << html;
      EXPECT_EQ(html.find("s3cr"), std::string::npos);
    }
    // A read-only form shows that there is one, as a mask.
    const std::string html = control(*type, "s3cr\"et", STYLE_DISABLED);
    const HtmlPage page = wellFormed(html);
    EXPECT_EQ(page.elements.at(0)["value"], "*******");
    EXPECT_TRUE(page.elements.at(0).has("disabled"));
  }
}

TEST(TextTypesHtml, TheShownTextIsEscapedMaskedOrATextArea) {
  const struct {
    smdb_type* type;
    std::string stored;
    std::string shown;
  } cases[] = {
      {&smdb_type_text_instance, kHostile, "a&quot;b'&lt;c&gt; &amp;amp; d"},
      {&smdb_type_keyText_instance, "k1", "k1"},
      {&smdb_type_text_or_NA_instance, "", "N/A"},
      {&smdb_type_text_or_NA_instance, "<x>", "&lt;x&gt;"},
      {&smdb_type_passwordText_instance, "abc", "***"},
      {&smdb_type_passwordText_instance, "", ""},
      {&smdb_type_confirmedPassword_instance, "abcd", "****"},
      // Trimmed of its line feeds before its carriage returns, it keeps a
      // leading line feed: a line break, so a text area.
      {&smdb_type_text_instance, "\r\nedge\n",
       "<TEXTAREA rows=\"2\" cols=\"80\" style=\"background-color:#FFFFFF\" readonly>\nedge</TEXTAREA>\n"},
      {&smdb_type_text_instance, "\n\redge\r\n", "\n\redge\r\n"},
  };
  for (const auto& c : cases) {
    Value v(*c.type);
    EXPECT_TRUE(v.fromCDB(test::Bytes(c.stored.begin(), c.stored.end())));
    EXPECT_EQ(v.html(), c.shown) << c.type->name() << " " << c.stored;
  }
}

// A text area is read-only and sized to what it shows.
TEST(TextTypesHtml, MultiLineTextsAreShownInReadOnlyTextAreas) {
  const struct {
    smdb_type* type;
    std::string stored;
    const char* rows;
    const char* cols;
  } cases[] = {
      {&smdb_type_mlText_instance, "one\r\n<two>", "10", "70"},
      {&smdb_type_mlText_instance, "one line\n", "10", "35"},
      {&smdb_type_text_instance, "one\n<two>\nthree", "3", "80"},
      {&smdb_type_text_instance, std::string(24, 'l').replace(1, 11, 11, '\n'), "10", "80"},
  };
  for (const auto& c : cases) {
    Value v(*c.type);
    EXPECT_TRUE(v.fromCDB(test::Bytes(c.stored.begin(), c.stored.end())));
    const std::string html = v.html();
    const HtmlPage page = wellFormed(html);
    ASSERT_EQ(page.elements.size(), 1u) << html;
    const auto& area = page.elements[0];
    EXPECT_EQ(area.tag, "textarea");
    EXPECT_TRUE(area.has("readonly")) << html;
    EXPECT_EQ(area["rows"], c.rows) << html;
    EXPECT_EQ(area["cols"], c.cols) << html;
  }
}

}  // namespace
}  // namespace cairn
