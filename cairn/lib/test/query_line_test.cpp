// Command lines parsed over a table's fields: field names and their
// beginnings, positional values, the tokens that end a parse, and the rows
// that the parsed query selects in a walk.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "host_table.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

const field_properties line_fields[] = {
    {kKey, "id", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "host", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "hostGroup", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kValue, "port", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "admin", nullptr, "", &smdb_type_OnOff_instance, nullptr, nullptr},
    {kValue, "offset", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
constexpr unsigned fx_admin = 4;

table_properties line_record{{1, 5, 0, 0}, TABLE_CREATABLE, 0,       0,       "qLine", "",     line_fields,
                             nullptr,      nullptr,         nullptr, nullptr, nullptr, nullptr};
smdb_table line_table(line_record);

// The same fields, where admin selects the table's type-based views.
const tbview line_views[] = {{"(default)", &line_table}, {nullptr, nullptr}};
table_properties tv_record{{1, 5, 0, 0},
                           TABLE_CREATABLE | fx_admin,
                           0,
                           0,
                           "qLineTv",
                           "",
                           line_fields,
                           nullptr,
                           nullptr,
                           nullptr,
                           line_views,
                           nullptr,
                           nullptr};
smdb_table tv_table(tv_record);

// A parse without handler: every field may be named and constrained.
bool parse_line(query_parser& parser, std::vector<refp<token>> tokens) {
  return parser.parseQuery(tokens, query_parser::everyField, 0, 0, nullptr, true, -1, false, false);
}

std::vector<refp<token>> words_of(const std::string& line) {
  std::vector<refp<token>> words;
  EXPECT_TRUE(token(line, 0, token::none, token::plain, false).split(words, ' ')) << line;
  return words;
}

// Parses `line` over `table`; the single values it gave, as "name=value "
// in field order.
std::string given(smdb_table& table, const std::string& line, bool& parsed) {
  refp<query_parser> parser = query_parser::create(table, nullptr, nullptr, 0, false, false);
  parsed = parse_line(*parser, words_of(line));
  const smdb_row& values = parser->theQuery()->values();
  std::string text;
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (values.haveField(fx)) text += std::string(table.getFieldDisplayName(fx)) + "=" + values.toString(fx) + " ";
  return text;
}

struct LineCase {
  smdb_table* table;
  const char* line;
  bool parses;
  const char* given;  // what the tokens read before the end gave
};

const LineCase kLineCases[] = {
    // Positional values, field names in any case, and unique beginnings.
    {&line_table, "5 web1 g1 80 on 3", true, "id=5 host=web1 hostGroup=g1 port=80 admin=on offset=3 "},
    {&line_table, "host web1 id 5", true, "id=5 host=web1 "},
    {&line_table, "HOST web1", true, "host=web1 "},
    {&line_table, "hostG g1", true, "hostGroup=g1 "},
    {&line_table, "host", false, ""},  // a name without its value
    {&line_table, "5 port", false, "id=5 "},
    // After a named field the cursor goes on behind it.
    {&line_table, "port 80 off 3", true, "port=80 admin=off offset=3 "},
    // A name right after a name, and a quoted name, are values.
    {&line_table, "host port", true, "host=port "},
    {&line_table, "5 \"port\"", true, "id=5 host=port "},
    // A beginning of a name on a text field is a value; on another field a
    // name, unless it begins one of the field's choices.
    {&line_table, "5 po", true, "id=5 host=po "},
    {&line_table, "5 w g po 80", true, "id=5 host=w hostGroup=g port=80 "},
    {&line_table, "5 w g 80 off 3", true, "id=5 host=w hostGroup=g port=80 admin=off offset=3 "},
    {&line_table, "5 w g 80 offs 3", true, "id=5 host=w hostGroup=g port=80 offset=3 "},
    {&line_table, "ho web1", false, ""},  // the beginning of two names
    // Values the fields do not take, and values beyond the last field.
    {&line_table, "nosuch 5", false, ""},
    {&line_table, "id 5..", false, ""},
    {&line_table, "1 2 3 4 on 6 7", false, "id=1 host=2 hostGroup=3 port=4 admin=on offset=6 "},
    // The field that selects type-based views is left only by the
    // beginning of its own name.
    {&tv_table, "5 w g 80 offs", true, "id=5 host=w hostGroup=g port=80 "},
    {&line_table, "5 w g 80 offs", false, "id=5 host=w hostGroup=g port=80 "},
    {&tv_table, "5 w g 80 adm on", true, "id=5 host=w hostGroup=g port=80 admin=on "},
};

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

TEST(QueryLine, FieldNamesAndPositionalValues) {
  in_kernel([] {
    for (const LineCase& c : kLineCases) {
      SCOPED_TRACE(std::string(c.table->getName()) + ": " + c.line);
      bool parsed = false;
      EXPECT_EQ(given(*c.table, c.line, parsed), c.given);
      EXPECT_EQ(parsed, c.parses);
    }
  });
}

TEST(QueryLine, AnEmptyTokenEndsTheParse) {
  in_kernel([] {
    refp<query_parser> parser = query_parser::create(line_table, nullptr, nullptr, 0, false, false);
    EXPECT_FALSE(parse_line(*parser, {new token("", 0, token::none, token::plain, true)}));
    EXPECT_TRUE(parse_line(*parser, {}));
  });
}

using test::host;

unsigned number_of(const host& h) { return h.rack * test::kSlots + h.slot; }

TEST(QueryLine, TheQuerySelectsTheRowsOfEveryCondition) {
  in_kernel([] {
    test::host_rows rows;
    const struct {
      const char* line;
      std::function<bool(const host&)> selects;
    } cases[] = {
        {"rack 5 Slot 7", [](const host& h) { return h.rack == 5 && h.slot == 7; }},
        {"5 7", [](const host& h) { return h.rack == 5 && h.slot == 7; }},
        {"rack 5|6 po 1100..1199",
         [](const host& h) { return (h.rack == 5 || h.rack == 6) && h.port >= 1100 && h.port <= 1199; }},
        {"Host db-* tags five", [](const host& h) { return h.host.starts_with("DB-") && number_of(h) % 5 == 0; }},
        {"rack !1..98 note room*", [](const host& h) { return (h.rack == 0 || h.rack == 99) && !h.note.empty(); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      refp<query_parser> parser = query_parser::create(test::hosts_table, nullptr, nullptr, 0, false, false);
      ASSERT_TRUE(parse_line(*parser, words_of(c.line)));
      refp<smdb_iterator> it = rows.iterator();
      parser->addQuery(*it);
      std::vector<unsigned> walked, expected;
      while (it->next())
        walked.push_back(std::stoul(it->row().toString(test::fx_rack)) * test::kSlots +
                         std::stoul(it->row().toString(test::fx_slot)));
      for (unsigned n = 0; n < test::kHosts; ++n)
        if (c.selects(test::host_of(n))) expected.push_back(n);
      EXPECT_EQ(walked, expected);
      EXPECT_FALSE(expected.empty());
    }
  });
}

}  // namespace
}  // namespace cairn
