// The syntax of one value argument: each form, the rows its constraint
// selects among five sample rows, the message of each form that is
// refused, and what a single value leaves in the query's row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "fake_ami.h"
#include "lib_tables.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn {
namespace {

using loadmod::test::in_module;
using test::fake_ami;
using test::ff_mode;
using test::ff_name;
using test::ff_note;
using test::ff_port;

constexpr unsigned kAt = 20;  // where the value stands in its command line

// The sample rows, as (name, note, port, mode); "" leaves the note out.
const std::vector<std::vector<std::string>> kRows = {
    {"r0", "ab", "1", "enabled"},   {"r1", "xaby", "3", "enableDelayed"}, {"r2", "a-b", "5", "disabled"},
    {"r3", "AB-x", "7", "enabled"}, {"r4", "", "9", "disabled"},
};

// The rows the query selects, one mark per sample row.
std::string selected(query& q) {
  smdb_iterator it(test::fields_table, nullptr);
  std::string marks;
  for (const auto& r : kRows) {
    it.row().clearAllFields();
    it.row().fromString(ff_name, r[0]);
    if (!r[1].empty()) it.row().fromString(ff_note, r[1]);
    it.row().fromString(ff_port, r[2]);
    it.row().fromString(ff_mode, r[3]);
    marks += q.valid(it) ? '1' : '0';
  }
  return marks;
}

// The value as the tokenizer hands it over, at position kAt.
refp<token> value_token(const std::string& text, token::action request = token::none) {
  std::vector<refp<token>> words;
  EXPECT_TRUE(token(text, kAt, request, token::plain, false).split(words, ' ')) << text;
  EXPECT_EQ(words.size(), 1u) << text;
  return words.empty() ? refp<token>(new token("", kAt, request, token::plain, true)) : words.front();
}

struct SyntaxCase {
  unsigned fx;
  const char* text;
  bool parses;
  const char* selects;             // over the sample rows
  std::vector<std::string> calls;  // what the session was told
  bool simple = true;
  bool keyPatterned = false;
  bool stored = false;  // the single value went into the query's row
};

std::string at(unsigned offset) { return "@" + std::to_string(kAt + offset); }

TEST(ValueSyntax, EachFormItsRowsOrItsMessage) {
  const std::string both = "error Cannot parse both \"..\" and \"*\" without being separated by \"|\" ";
  const std::string sides = "error Must have values on either side of \"..\" ";
  const std::vector<SyntaxCase> cases = {
      // Patterns.
      {ff_note, "!*", true, "00000", {}, false},
      {ff_note, "*", true, "11111", {}, false},
      {ff_note, "**", true, "11111", {}, false},
      {ff_note, "a*b", true, "10100", {}, false},
      {ff_note, "ab*", true, "10010", {}, false},
      {ff_note, "*ab", true, "10000", {}, false},
      {ff_note, "*ab*", true, "11010", {}, false},
      {ff_note, "!ab*", true, "01101", {}, false},
      // Ranges, in either order.
      {ff_port, "3..7", true, "01110", {}, false},
      {ff_port, "7..3", true, "01110", {}, false},
      {ff_port, "!3..7", true, "10001", {}, false},
      {ff_port, "..5", false, "11111", {sides + at(0) + " level 3"}, false},
      {ff_port, "1..", false, "11111", {sides + at(0) + " level 3"}, false},
      {ff_port, "1...5", false, "11111", {"error Cannot parse \"...\" " + at(0) + " level 3"}, false},
      {ff_port,
       "1..3..5",
       false,
       "11111",
       {"error Cannot parse more than one \"..\" without being separated by \"|\" " + at(0) + " level 3"},
       false},
      {ff_port, "1..x", false, "11111", {"error the value \"x\" is invalid for type unsigned32 @none level 3"}, false},
      // Alternatives.
      {ff_port, "1..3|7", true, "11010", {}, false},
      {ff_note, "a*..b", false, "11111", {both + at(0) + " level 3"}},
      // The first alternative is read, the second refused: the value adds
      // nothing.
      {ff_note, "a*|..b", false, "11111", {sides + at(3) + " level 3"}, false},
      // A quoted value is one exact text.
      {ff_note, "\"a|b*\"", true, "00000", {}, true, false, true},
      {ff_note, "\"AB-X\"", true, "00010", {}, true, false, true},
      // Exact values: a key's is stored and keeps the query simple; negated
      // it is neither.
      {ff_name, "r2", true, "00100", {}, true, false, true},
      {ff_name, "!r2", true, "11011", {}, false, true, false},
      {ff_note, "XABY", true, "01000", {}, true, false, true},
      // A choice of an enumeration by its beginning.
      {ff_mode, "disa", true, "00101", {}, true, false, true},
      {ff_mode, "!enabled", true, "01101", {}, false, false, false},
  };
  in_module([&] {
    for (const SyntaxCase& c : cases) {
      SCOPED_TRACE(c.text);
      fake_ami session;
      refp<query_parser> parser = query_parser::create(test::fields_table, &session, nullptr, 0, false, false);
      unsigned fx = c.fx;
      EXPECT_EQ(parser->parseValue(fx, *value_token(c.text), false), c.parses);
      EXPECT_EQ(selected(*parser->theQuery()), c.selects);
      EXPECT_EQ(session.calls, c.calls);
      EXPECT_EQ(parser->simple, c.simple);
      EXPECT_EQ(parser->keyPatterned, c.keyPatterned);
      EXPECT_EQ(parser->haveField(c.fx), c.stored);
    }
  });
}

TEST(ValueSyntax, InFtpModeStarsAndDotsArePlain) {
  in_module([] {
    fake_ami session;
    session.ftp = true;
    refp<query_parser> parser = query_parser::create(test::fields_table, &session, nullptr, 0, false, false);
    unsigned fx = ff_note;
    EXPECT_TRUE(parser->parseValue(fx, *value_token("a*b..c"), false));
    EXPECT_EQ(parser->theQuery()->get(), "a*b..c");
    EXPECT_EQ(parser->theQuery()->values().toString(ff_note), "a*b..c");
  });
}

TEST(ValueSyntax, AHalfTypedUpperBoundMayAskForHelp) {
  in_module([] {
    for (token::action request : {token::help, token::completion}) {
      fake_ami session;
      refp<query_parser> parser = query_parser::create(test::fields_table, &session, nullptr, 0, false, false);
      unsigned fx = ff_port;
      EXPECT_TRUE(parser->parseValue(fx, *value_token("1..", request), false));
      const std::vector<std::string> help = {"help [(1..65535)] [The port]"};
      EXPECT_EQ(session.calls, request == token::help ? help : std::vector<std::string>{});
    }
  });
}

TEST(ValueSyntax, AnAbbreviationOfTwoChoicesIsAmbiguous) {
  in_module([] {
    fake_ami session;
    refp<query_parser> parser = query_parser::create(test::admin_table, &session, nullptr, 0, false, false);
    unsigned fx = test::af_state;
    EXPECT_FALSE(parser->parseValue(fx, *value_token("enab"), false));
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{
                  "choice enabled", "choice enableDelayed",
                  "error \"enab\" is an ambiguous value for field \"state\".  Possible matches include: " + at(4) +
                      " level 3"}));
    session.calls.clear();
    EXPECT_FALSE(parser->parseValue(fx, *value_token("nothing"), false));
    EXPECT_EQ(session.calls, std::vector<std::string>{"error \"nothing\" is an invalid value for field \"state\" " +
                                                      at(7) + " level 3"});
    // Outside interactive parses the candidates come, the message does not.
    session.calls.clear();
    parser->interactive = false;
    EXPECT_FALSE(parser->parseValue(fx, *value_token("enab"), false));
    EXPECT_EQ(session.calls, (std::vector<std::string>{"choice enabled", "choice enableDelayed"}));
    // A number the extended enumeration takes is no choice and no error.
    unsigned speed = test::af_speed;
    EXPECT_TRUE(parser->parseValue(speed, *value_token("500"), false));
    EXPECT_EQ(parser->theQuery()->values().toString(test::af_speed), "500");
  });
}

TEST(ValueSyntax, AlternativesOnlyOnQueriedFields) {
  in_module([] {
    fake_ami session;
    refp<query_parser> parser = query_parser::create(test::fields_table, &session, nullptr, 0, false, false);
    std::vector<refp<token>> tokens;
    ASSERT_TRUE(token("name r1 note x port 1|2", 0, token::none, token::plain, false).split(tokens, ' '));
    EXPECT_FALSE(parser->parseQuery(tokens, query_parser::keyFields, query_parser::allFields, 0, nullptr, true, -1,
                                    false, false));
    EXPECT_EQ(session.calls,
              std::vector<std::string>{"error Cannot query on field \"port\" for this command. @23 level 3"});
    EXPECT_TRUE(parser->notQueryable);
    // A single value of such a field is set, not queried.
    EXPECT_TRUE(parser->haveField(ff_name));
    EXPECT_TRUE(parser->valuesSet);
  });
}

TEST(ValueSyntax, ATextWithoutWordsIsNoValue) {
  in_module([] {
    fake_ami session;
    refp<query_parser> parser = query_parser::create(test::fields_table, &session, nullptr, 0, false, false);
    unsigned fx = ff_note;
    EXPECT_FALSE(parser->parseValue(fx, std::string("   ")));
    EXPECT_FALSE(parser->parseValue(fx, std::string("")));
    EXPECT_TRUE(session.calls.empty());
    EXPECT_TRUE(parser->parseValue(fx, std::string(" first second")));
    EXPECT_EQ(parser->theQuery()->values().toString(ff_note), "first");
  });
}

}  // namespace
}  // namespace cairn
