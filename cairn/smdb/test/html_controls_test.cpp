// The web controls of table fields, written through the table's control: the
// default control of a value type, the enumeration's, the range drop-down
// and the list controls; each exact, and all of them well formed.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "html_parse.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using strings = std::vector<std::string>;

// A number type that offers the given choices, each with the help "help
// CHOICE", and takes other values when `open`.
struct choice_type : smdb_type_instance<test::u32> {
  choice_type(const char* name, strings offered, bool open)
      : smdb_type_instance<test::u32>(name, 4, 10, nullptr, false, 4), offered(std::move(offered)), open(open) {}
  bool isExtended(const smdb_table&, unsigned int) override { return open; }
  bool haveChoices(const std::string&, strings& choices, strings& helps, const smdb_iterator*, const unsigned int&,
                   token::action) const override {
    if (offered.empty()) return false;
    choices = offered;
    helps.clear();
    for (const std::string& c : offered) helps.push_back("help " + c);
    return true;
  }
  strings offered;
  bool open;
};

choice_type open_choices("html_test_open", {"1", "2", "3"}, true);
choice_type closed_choices("html_test_closed", {"1", "2", "3"}, false);
choice_type one_choice("html_test_one", {"1"}, false);
choice_type no_choices("html_test_nothing", {}, false);

const enum_strings_map colour_items[] = {
    {"red\0Red", 0, 1}, {"green\0Green", 0, 2}, {"blue\0Blue", 0, 3}, {"grey\0not offered", 1, 4}};
smdb_enum colour_type(colour_items, 4, "red|green|blue|grey", "html_test_colour");
const enum_strings_map port_items[] = {{"<integer 1..65535>\0", 0, int32_t(0x80000000)}, {"any\0Any port", 0, 0}};
smdb_enum port_type(port_items, 2, "<integer 1..65535>|any", "html_test_port");

const field_range small_range{0, 15, 0};
const field_range big_range{0, 16, 0};
const field_range signed_range{-2, 1, 0};
const char* const two[] = {"2", nullptr};

constexpr uint32_t kList = 1u << FIELD_LIST_SHIFT;
constexpr uint32_t kOrdered = 2u << FIELD_LIST_SHIFT;
constexpr uint32_t kEdit = FIELD_CREATABLE | FIELD_MODIFIABLE;

enum field : unsigned {
  fKey,
  fOpen,
  fClosedRequired,
  fClosedOptional,
  fClosedDefault,
  fOneRequired,
  fOneDefault,
  fNumber,
  fNothing,
  fColour,
  fPort,
  fColours,
  fOrdered,
  fPorts,
  fNumbers,
  fNothings,
  fSmall,
  fBig,
  fSigned,
};

const field_properties control_fields[] = {
    {kEdit, "key", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kEdit, "open", nullptr, "", &open_choices, nullptr, nullptr},
    {kEdit | FIELD_REQUIRED, "closedRequired", nullptr, "", &closed_choices, nullptr, nullptr},
    {kEdit, "closedOptional", nullptr, "", &closed_choices, nullptr, nullptr},
    {kEdit, "closedDefault", nullptr, "", &closed_choices, two, nullptr},
    {kEdit | FIELD_REQUIRED, "oneRequired", nullptr, "", &one_choice, nullptr, nullptr},
    {kEdit, "oneDefault", nullptr, "", &one_choice, two, nullptr},
    {kEdit, "number", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kEdit, "nothing", nullptr, "", &no_choices, nullptr, nullptr},
    {kEdit, "colour", nullptr, "", &colour_type, nullptr, nullptr},
    {kEdit, "port", nullptr, "", &port_type, nullptr, nullptr},
    {kEdit | kList, "colours", nullptr, "", &colour_type, nullptr, nullptr},
    {kEdit | kOrdered, "ordered", nullptr, "", &colour_type, nullptr, nullptr},
    {kEdit | kList, "ports", nullptr, "", &port_type, nullptr, nullptr},
    {kEdit | kList, "numbers", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kEdit | kList, "nothings", nullptr, "", &no_choices, nullptr, nullptr},
    {kEdit | FIELD_RANGE, "small", nullptr, "", &small_range, nullptr, nullptr},
    {kEdit | FIELD_RANGE, "big", nullptr, "", &big_range, nullptr, nullptr},
    {kEdit | FIELD_RANGE | FIELD_REQUIRED, "signed", nullptr, "", &signed_range, nullptr, nullptr},
};
table_properties control_record{{1, 18, 0, 0}, 0,       0,       0,       "htmlControlTest", "",     control_fields,
                                nullptr,       nullptr, nullptr, nullptr, nullptr,           nullptr};
smdb_table control_table(control_record);

struct ControlCase {
  const char* what;
  unsigned fx;
  const char* value;
  std::string expected;  // random element ids written iN
  const char* name = "f";
  const char* style = DEFAULT;
};

const std::string kNoChoices =
    "<INPUT type=\"hidden\" name=\"f\" value=\"\"><SELECT name=\"f\" disabled><OPTION value=\"\" disabled>No "
    "choices</OPTION>\n</SELECT>\n";
const std::string kEmptyOption = "<OPTION value=\"\">&nbsp;</OPTION>\n";
const std::string kHandler = " onChange=\"eeChanged(this,'iN');\" onKeyup=\"eeChanged(this,'iN');\"";

const std::vector<ControlCase>& controlCases() {
  static const std::vector<ControlCase> cases = {
      // The default control of a type without choices
      {"a value that parses is shown canonical", fNumber, "007",
       "<INPUT type=\"text\" name=\"f\" value=\"7\" size=\"10\">"},
      {"a value that does not parse is shown as given", fNumber, "x<y",
       "<INPUT type=\"text\" name=\"f\" value=\"x&lt;y\" size=\"10\">"},
      {"free entry without a value", fNumber, nullptr, "<INPUT type=\"text\" name=\"f\" size=\"10\">"},
      {"no choices and no free entry", fNothing, nullptr, kNoChoices},
      {"no choices but a value", fNothing, "5", "<INPUT type=\"text\" name=\"f\" value=\"5\" size=\"10\">"},
      // The default control of an open list
      {"open list, the value a choice", fOpen, "02",
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;html_test_open&gt;</OPTION>\n<OPTION>1</OPTION>\n"
           "<OPTION selected>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n"
           "&nbsp;<INPUT type=\"text\" name=\"f\" size=\"10\" style=\"visibility:hidden\" id=\"iN\">"},
      {"open list, another value", fOpen, "9",
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;html_test_open&gt;</OPTION>\n<OPTION>1</OPTION>\n"
           "<OPTION>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n"
           "&nbsp;<INPUT type=\"text\" name=\"f\" value=\"9\" size=\"10\" id=\"iN\">"},
      {"open list, no value", fOpen, nullptr,
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;html_test_open&gt;</OPTION>\n<OPTION>1</OPTION>\n"
           "<OPTION>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n&nbsp;<INPUT type=\"text\" name=\"f\" size=\"10\" "
           "id=\"iN\">"},
      // The default control of a closed list: the empty first entry
      {"required, several choices", fClosedRequired, nullptr,
       "<SELECT name=\"f\">" + kEmptyOption +
           "<OPTION>1</OPTION>\n<OPTION>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n"},
      {"optional without defaults", fClosedOptional, "3",
       "<SELECT name=\"f\">" + kEmptyOption +
           "<OPTION>1</OPTION>\n<OPTION>2</OPTION>\n<OPTION selected>3</OPTION>\n</SELECT>\n"},
      {"optional with defaults", fClosedDefault, "2",
       "<SELECT name=\"f\"><OPTION>1</OPTION>\n<OPTION selected>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n"},
      {"required, one choice", fOneRequired, nullptr, "<SELECT name=\"f\"><OPTION>1</OPTION>\n</SELECT>\n"},
      {"required, one choice, form name lv", fOneRequired, nullptr,
       "<SELECT name=\"lv\"><OPTION value=\"\">&nbsp;</OPTION>\n<OPTION>1</OPTION>\n</SELECT>\n", "lv"},
      {"optional with defaults, one choice", fOneDefault, "1",
       "<SELECT name=\"f\"><OPTION selected>1</OPTION>\n</SELECT>\n"},
      {"a stored value beyond the choices", fClosedDefault, "7",
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;unknown&gt;</OPTION>\n<OPTION>1</OPTION>\n"
           "<OPTION>2</OPTION>\n<OPTION>3</OPTION>\n</SELECT>\n&nbsp;<INPUT type=\"text\" name=\"f\" value=\"7\" "
           "id=\"iN\">"},
      {"disabled", fClosedDefault, "1",
       "<SELECT name=\"f\" disabled><OPTION selected disabled>1</OPTION>\n<OPTION disabled>2</OPTION>\n"
       "<OPTION disabled>3</OPTION>\n</SELECT>\n",
       "f", "DISABLED"},
      // Enumerations
      {"enumeration, canonical item", fColour, "GREEN",
       "<SELECT name=\"f\">" + kEmptyOption +
           "<OPTION>red</OPTION>\n<OPTION selected>green</OPTION>\n<OPTION>blue</OPTION>\n</SELECT>\n"},
      {"enumeration, an item that is not offered", fColour, "grey",
       "<SELECT name=\"f\"" + kHandler + "><OPTION value=\"\">&lt;unknown&gt;</OPTION>\n" + kEmptyOption +
           "<OPTION>red</OPTION>\n<OPTION>green</OPTION>\n<OPTION>blue</OPTION>\n</SELECT>\n"
           "&nbsp;<INPUT type=\"text\" name=\"f\" value=\"grey\" id=\"iN\">"},
      {"extended enumeration, a number", fPort, "0x50",
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;integer 1..65535&gt;</OPTION>\n"
           "<OPTION>any</OPTION>\n</SELECT>\n&nbsp;<INPUT type=\"text\" name=\"f\" value=\"80\" size=\"20\" "
           "id=\"iN\">"},
      {"extended enumeration, an item", fPort, "ANY",
       "<SELECT name=\"f\"" + kHandler +
           "><OPTION value=\"\">&lt;integer 1..65535&gt;</OPTION>\n"
           "<OPTION selected>any</OPTION>\n</SELECT>\n"
           "&nbsp;<INPUT type=\"text\" name=\"f\" size=\"20\" style=\"visibility:hidden\" id=\"iN\">"},
      // Range fields
      {"a range of 16 values", fSmall, "15",
       [] {
         std::string s = "<SELECT name=\"f\">" + kEmptyOption;
         for (int v = 0; v <= 15; ++v)
           s += std::string(v == 15 ? "<OPTION selected>" : "<OPTION>") + std::to_string(v) + "</OPTION>\n";
         return s + "</SELECT>\n";
       }()},
      {"a range of 17 values", fBig, nullptr, "<INPUT type=\"text\" name=\"f\" size=\"10\">"},
      {"a signed range, required", fSigned, "-2",
       "<SELECT name=\"f\">" + kEmptyOption +
           "<OPTION selected>-2</OPTION>\n<OPTION>-1</OPTION>\n<OPTION>0</OPTION>\n<OPTION>1</OPTION>\n</SELECT>\n"},
      // Lists
      {"list of choices", fColours, "red;BLUE",
       "<INPUT type=\"hidden\" name=\"f\" value=\"\"><TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
       "<TR><TD nowrap><DIV title=\"Red\">\n<LABEL for=\"iN\">\n<DIV>\n"
       "<INPUT type=\"checkbox\" name=\"_multi_f\" value=\"red\" checked id=\"iN\">&nbsp;red</DIV>\n</LABEL>\n"
       "</DIV>\n</TD>\n</TR>\n"
       "<TR><TD nowrap><DIV title=\"Green\">\n<LABEL for=\"iN\">\n<DIV>\n"
       "<INPUT type=\"checkbox\" name=\"_multi_f\" value=\"green\" id=\"iN\">&nbsp;green</DIV>\n</LABEL>\n"
       "</DIV>\n</TD>\n</TR>\n"
       "<TR><TD nowrap><DIV title=\"Blue\">\n<LABEL for=\"iN\">\n<DIV>\n"
       "<INPUT type=\"checkbox\" name=\"_multi_f\" value=\"blue\" checked id=\"iN\">&nbsp;blue</DIV>\n</LABEL>\n"
       "</DIV>\n</TD>\n</TR>\n</TABLE>\n"},
      {"ordered list of choices", fOrdered, "blue red",
       "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
       "<TR><TD>Enter ordered list values (semi-colon separated):<BR>"
       "<INPUT type=\"text\" name=\"f\" value=\"blue; red\" size=\"20\"></TD>\n</TR>\n"
       "<TR><TD>Available choices:<BR><A title=\"Red\">red</A>; <A title=\"Green\">green</A>; "
       "<A title=\"Blue\">blue</A></TD>\n</TR>\n</TABLE>\n"},
      {"list of an extended enumeration", fPorts, "80 any",
       "<INPUT type=\"hidden\" name=\"f\" value=\"\"><TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
       "<TR><TD nowrap><DIV title=\"Any port\nor &lt;integer 1..65535&gt;\">\n<LABEL for=\"iN\">\n<DIV>\n"
       "<INPUT type=\"checkbox\" name=\"_multi_f\" value=\"any\" checked id=\"iN\">&nbsp;any</DIV>\n</LABEL>\n"
       "</DIV>\n</TD>\n</TR>\n</TABLE>\n"
       "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<TR><TD align=\"center\">-and-</TD>\n</TR>\n"
       "<TR><TD><INPUT type=\"text\" name=\"_multi_f\" value=\"80\" size=\"20\"></TD>\n</TR>\n</TABLE>\n"},
      {"list without choices", fNumbers, "1 02", "<TEXTAREA name=\"f\" rows=\"4\" cols=\"24\">1; 2</TEXTAREA>\n"},
      {"list without choices, no value", fNumbers, nullptr,
       "<TEXTAREA name=\"f\" rows=\"4\" cols=\"24\"></TEXTAREA>\n"},
      {"list that can take no value", fNothings, nullptr, kNoChoices},
  };
  return cases;
}

std::string controlOf(const smdb_iterator& it, const ControlCase& c, const char* style) {
  std::ostringstream os;
  control_table.htmlControl(c.fx, &it, os, c.name, c.value, style);
  return os.str();
}

void withIterator(const std::function<void(smdb_iterator&)>& body) {
  test::in_kernel([&] {
    control_table.init_offsets();
    smdb_iterator it(control_table, nullptr);
    body(it);
  });
}

TEST(HtmlControls, ExactText) {
  withIterator([](smdb_iterator& it) {
    for (const ControlCase& c : controlCases())
      EXPECT_EQ(test::normalizeIds(controlOf(it, c, c.style)), c.expected) << c.what;
  });
}

TEST(HtmlControls, AListEntryBeyondTheChoicesIsKeptInTheTextBox) {
  withIterator([](smdb_iterator& it) {
    const std::string html = controlOf(it, {"", fColours, "red purple", ""}, DEFAULT);
    EXPECT_NE(html.find("value=\"red\" checked"), std::string::npos) << html;
    EXPECT_NE(html.find("<INPUT type=\"text\" name=\"_multi_f\" value=\"purple\">"), std::string::npos) << html;
  });
}

TEST(HtmlControls, EveryControlIsWellFormedAndEscapesTheOperatorsText) {
  withIterator([](smdb_iterator& it) {
    for (const char* style : {DEFAULT, "DISABLED", "color:red"}) {
      std::string page;
      for (const ControlCase& c : controlCases()) page += controlOf(it, c, style);
      // What an operator may have typed, redisplayed in each kind of control.
      for (unsigned fx = fOpen; fx <= fSigned; ++fx)
        page += controlOf(it, {"", fx, "\"'<b data-injected=x>&amp;", ""}, style);
      const test::HtmlPage parsed = test::parseHtml(page);
      std::string errors;
      for (const std::string& e : parsed.errors) errors += e + "\n";
      EXPECT_TRUE(parsed.errors.empty()) << (style ? style : "DEFAULT") << ":\n" << errors << page;
      for (const test::HtmlElement& e : parsed.elements) EXPECT_FALSE(e.has("data-injected")) << e.tag;
      EXPECT_TRUE(parsed.all("b").empty());
    }
  });
}

}  // namespace
}  // namespace cairn
