// Whole command lines through the parser with a fake session: field names,
// flags and positional values, the lines that fail and where, the help
// answers and the listing, count mode, the keys that count as given, the
// interpreter's target commands and contexts, and the scheduling points of
// a long line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "fake_ami.h"
#include "lib_tables.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

using loadmod::test::in_module;
using test::fake_ami;
using command = ami_base::command;
using qp = query_parser;

// The tokens of `line`, the last one carrying `request` (an empty one when
// the line ends in a blank).
std::vector<refp<token>> tokens_of(const std::string& line, token::action request = token::none) {
  std::vector<refp<token>> tokens;
  EXPECT_TRUE(token(line, 0, request, token::plain, false).split(tokens, ' ')) << line;
  return tokens;
}

class Flags : public fchoice::flagclass {
 public:
  bool reset() override { return (at_ = 0) < 2; }
  bool next() override { return ++at_ < 2; }
  void save() override { saved_ = at_; }
  void restore() override { at_ = saved_; }
  std::string getKey() const override { return at_ == 0 ? "verbose" : "brief"; }
  unsigned getIndex() const override { return unsigned(at_ + 1); }

 private:
  unsigned at_ = 0, saved_ = 0;
};

// One parse: the table, the line and how it is parsed.
struct Line {
  smdb_table* table;
  std::string line;
  token::action request = token::none;
  qp::whichfields queryFields = qp::everyField;
  qp::whichfields valueFields = 0;
  qp::whichfields helpFilter = 0;
  int lastField = -1;
  bool countMode = false;
  fchoice::flagclass* flags = nullptr;
};

struct Parsed {
  bool result;
  refp<query_parser> parser;
  std::vector<refp<token>> tokens;
};

Parsed parse(const Line& l, fake_ami* session) {
  Parsed p{false, query_parser::create(*l.table, session, l.flags, 0, false, false), tokens_of(l.line, l.request)};
  p.result = p.parser->parseQuery(p.tokens, l.queryFields, l.valueFields, l.helpFilter, nullptr, true, l.lastField,
                                  false, l.countMode);
  return p;
}

// The fields the parse stored, "name=value " in field order.
std::string stored(const Parsed& p) {
  const smdb_row& row = p.parser->theQuery()->values();
  const smdb_table& table = row.table();
  std::string text;
  for (unsigned fx = 0; fx < table.nFields(); ++fx)
    if (row.haveField(fx)) text += std::string(table.getFieldDisplayName(fx)) + "=" + row.toString(fx) + " ";
  return text;
}

struct LineCase {
  Line line;
  bool result;
  const char* stored;
  std::vector<std::string> calls;
};

void run(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line.line);
    fake_ami session;
    Parsed p = parse(c.line, &session);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(stored(p), c.stored);
    EXPECT_EQ(session.calls, c.calls);
  }
}

TEST(Parser, NamesFlagsAndPositionalValues) {
  in_module([] {
    Flags flags;
    run({
        // A name makes the next token its value; a name right after a name,
        // and a quoted name, are values.
        {{&test::tv_table, "host extra"}, true, "host=extra ", {}},
        {{&test::tv_table, "5 \"host\" disa"}, true, "id=5 host=host kind=disabled ", {}},
        {{&test::tv_table, "5 h enabled x"}, true, "id=5 host=h kind=enabled extra=x ", {}},
        // A flag word only as the first name.
        {{&test::tv_table, "brief 5 h", token::none, qp::everyField, 0, 0, -1, false, &flags},
         true,
         "id=5 host=h ",
         {}},
        {{&test::tv_table, "id 5 brief", token::none, qp::everyField, 0, 0, -1, false, &flags},
         true,
         "id=5 host=brief ",
         {}},
        {{&test::tv_table, "id verbose", token::none, qp::everyField, 0, 0, -1, false, &flags},
         false,
         "",
         {"error \"verbose\" is an invalid value for field \"id\" @10 level 3"}},
        // Past the last field.
        {{&test::tv_table, "5 h enabled x y"},
         false,
         "id=5 host=h kind=enabled extra=x ",
         {"error \"y\" was not expected @15 level 3"}},
        // A name whose value is missing at the end.
        {{&test::tv_table, "5 host"}, false, "id=5 ", {"error missing value for field host @6 level 3"}},
        // An abbreviated name at the end.
        {{&test::fields_table, "name web1 nameS"},
         false,
         "name=web1 ",
         {"error missing value for field nameServer @15 level 3"}},
        // An empty token.
        {{&test::tv_table, ""}, true, "", {}},
    });
  });
}

TEST(Parser, TheFlagWordSetsTheFlagValue) {
  in_module([] {
    Flags flags;
    fake_ami session;
    Parsed p = parse({&test::tv_table, "brief 5", token::none, qp::everyField, 0, 0, -1, false, &flags}, &session);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.parser->flagValue, 2u);
  });
}

TEST(Parser, AnEmptyTokenByRequest) {
  in_module([] {
    const std::vector<std::string> help = {"help [[id <unsigned32>]] []", "help [[host <text>]] []",
                                           "help [[kind (enabled|enableDelayed|disabled)]] []",
                                           "help [[extra <text>]] []"};
    struct Case {
      const char* line;
      token::action request;
      bool result;
      std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"5 h", token::none, false, {"error unexpected argument @none level 3"}},
        // The value of the positional field, when there is one.
        {"5 h", token::completion, true, {"choice enabled", "choice enableDelayed", "choice disabled"}},
        {"", token::completion, true, {}},
        {"5 h enabled x", token::completion, false, {}},
        // Otherwise the names.
        {"", token::help, true, help},
        {"", token::usage, true, {"usage [id] []", "usage [host] []", "usage [kind] []", "usage [extra] []"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.line) + " request " + std::to_string(c.request));
      fake_ami session;
      std::vector<refp<token>> tokens = tokens_of(c.line);
      tokens.push_back(new token("", unsigned(std::string(c.line).size()) + 1, c.request, token::plain, true));
      refp<query_parser> parser = query_parser::create(test::tv_table, &session, nullptr, 0, false, false);
      EXPECT_EQ(parser->parseQuery(tokens, qp::everyField, 0, 0, nullptr, true, -1, false, false), c.result);
      EXPECT_EQ(session.calls, c.calls);
    }
  });
}

TEST(Parser, NothingLeftToGive) {
  in_module([] {
    struct {
      qp::whichfields valueFields;
      const char* answer;
    } cases[] = {{qp::createFields, "No other field available for creation"},
                 {qp::modifyFields, "No other field available for modify"},
                 {0, "No other field available "}};
    for (const auto& c : cases) {
      fake_ami session;
      Parsed p = parse({&test::tv_table, "5 h enabled x ", token::help, qp::everyField, c.valueFields}, &session);
      EXPECT_FALSE(p.result);
      EXPECT_TRUE(p.parser->commandComplete);
      EXPECT_EQ(session.calls, std::vector<std::string>{"help [command is complete] [" + std::string(c.answer) + "]"});
    }
  });
}

TEST(Parser, CountModeEndsAfterTheKeys) {
  in_module([] {
    fake_ami session;
    Parsed p =
        parse({&test::pair_table, "siteA 5 admin enabled", token::none, qp::everyField, 0, 0, -1, true}, &session);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(p.parser->keysCounted, 2u);
    EXPECT_EQ(p.parser->extraCounted, 1u);
    EXPECT_EQ(stored(p), "site=siteA unit=5 ");
    // A trailing empty help or completion token is not counted.
    for (token::action request : {token::help, token::completion}) {
      Parsed t = parse({&test::pair_table, "siteA 5 ", request, qp::everyField, 0, 0, -1, true}, &session);
      EXPECT_TRUE(t.result);
      EXPECT_EQ(t.parser->extraCounted, 0u);
    }
    // Names are counted.
    Parsed named = parse({&test::pair_table, "site s unit 1", token::none, qp::everyField, 0, 0, -1, true}, &session);
    EXPECT_EQ(named.parser->namesCounted, 2u);
    EXPECT_EQ(named.parser->keysCounted, 2u);
  });
}

TEST(Parser, KeysWithDefaultsCountAsGiven) {
  in_module([] {
    fake_ami session;
    // zone may be left out; seq, a TestAndIncr key, may not.
    Parsed p = parse({&test::admin_table, "enabled"}, &session);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.parser->numDefaultValueKeys(test::admin_table), 1u);
    EXPECT_EQ(p.parser->keysGiven, 2u);
    EXPECT_FALSE(p.parser->isSimpleQuery());
    Parsed all = parse({&test::admin_table, "enabled 4 7"}, &session);
    EXPECT_EQ(all.parser->numDefaultValueKeys(test::admin_table), 0u);
    EXPECT_EQ(all.parser->keysGiven, 3u);
    EXPECT_TRUE(all.parser->isSimpleQuery());
    Parsed valued = parse({&test::admin_table, "enabled 4 7 auto"}, &session);
    EXPECT_FALSE(valued.parser->isSimpleQuery());
  });
}

TEST(Parser, TheTargetFieldOfGetfieldMonitorAndClear) {
  in_module([] {
    {
      fake_ami session;
      session.running = command::getfield;
      Parsed p = parse({&test::pair_table, "siteA 5 label"}, &session);
      EXPECT_TRUE(p.result);
      EXPECT_EQ(session.targetField, "label");
      EXPECT_TRUE(session.calls.empty());
    }
    {
      // The monitor command targets only fields that may carry an alarm.
      fake_ami session;
      session.running = command::monitor;
      Parsed p = parse({&test::pair_table, "siteA 5 label"}, &session);
      EXPECT_TRUE(p.result);
      EXPECT_EQ(session.targetField, "");  // the values cleared it
      Parsed a = parse({&test::pair_table, "siteA 5 admin"}, &session);
      EXPECT_TRUE(a.result);
      EXPECT_EQ(session.targetField, "admin");
    }
    {
      // With the alarm keyword allowed the target's name leaves the line;
      // its help offers the threshold.
      fake_ami session;
      session.running = command::clear;
      refp<query_parser> parser = query_parser::create(test::pair_table, &session, nullptr, 0, false, false);
      parser->alarmAllowed = true;
      std::vector<refp<token>> tokens = tokens_of("siteA 5 admin ", token::help);
      EXPECT_TRUE(parser->parseQuery(tokens, qp::everyField, 0, 0, nullptr, true, -1, false, false));
      EXPECT_EQ(tokens.size(), 3u);
      EXPECT_EQ(session.calls.back(), "help [alarm] [Set the desired threshold for that field.]");
    }
  });
}

TEST(Parser, TheAlarmKeywordAfterAFieldName) {
  in_module([] {
    fake_ami session;
    session.running = command::monitor;
    refp<query_parser> parser = query_parser::create(test::pair_table, &session, nullptr, 0, false, false);
    parser->alarmAllowed = true;
    std::vector<refp<token>> tokens = tokens_of("siteA 5 admin al");
    EXPECT_TRUE(parser->parseQuery(tokens, qp::everyField, 0, 0, nullptr, true, -1, false, false));
    EXPECT_EQ(session.targetField, "admin");
    EXPECT_EQ(session.targetToken, 3);
    // Asked for, the keyword is offered.
    std::vector<refp<token>> asked = tokens_of("siteA 5 admin a", token::completion);
    refp<query_parser> again = query_parser::create(test::pair_table, &session, nullptr, 0, false, false);
    again->alarmAllowed = true;
    session.calls.clear();
    EXPECT_FALSE(again->parseQuery(asked, qp::everyField, 0, 0, nullptr, true, -1, false, false));
    EXPECT_TRUE(again->alarmOffered);
    EXPECT_EQ(session.calls, std::vector<std::string>{"complete [larm ]"});
    // A field that carries no alarm clears the target.
    std::vector<refp<token>> other = tokens_of("siteA 5 label al");
    refp<query_parser> third = query_parser::create(test::pair_table, &session, nullptr, 0, false, false);
    third->alarmAllowed = true;
    EXPECT_TRUE(third->parseQuery(other, qp::everyField, 0, 0, nullptr, true, -1, false, false));
    EXPECT_EQ(session.targetField, "");
    EXPECT_EQ(session.targetToken, -1);
  });
}

TEST(Parser, TheMonitorTableNamesOnlyItsThresholds) {
  in_module([] {
    for (command running : {command::monitor, command::clear, command::other}) {
      fake_ami session;
      session.running = running;
      Parsed p = parse({&test::monitor_table, "", token::help}, &session);
      EXPECT_TRUE(p.result);
      ASSERT_EQ(session.calls.size(), running == command::other ? 14u : 7u);
      const std::string first = running == command::other ? "index" : "risingThreshold";
      EXPECT_EQ(session.calls.front().substr(0, 7 + first.size()), "help [[" + first);
    }
  });
}

TEST(Parser, TheHelpListing) {
  in_module([] {
    run({
        // Defaults of the row the command would make; required keys stand
        // without brackets while no key has a pattern.
        {{&test::pair_table, "siteA ", token::help, qp::everyField, 0, qp::keyFields},
         true,
         "site=siteA ",
         {"help [ unit (1..99)] [The unit]", "help [[admin (enabled|enableDelayed|disabled)]] [Admin state]",
          "help [[level (1..9)]] [The level (default: 3)]", "help [[label <text>]] [The label (default: \"\")]",
          "help [[counter <counter32>]] [A counter]"}},
        // Read-only fields left out; a required field without default is
        // not optional.
        {{&test::pair_table, "", token::help, qp::everyField, 0, qp::helpSkipReadOnly},
         true,
         "",
         {"help [ site <keyText>] [The site]", "help [ unit (1..99)] [The unit]",
          "help [[admin (enabled|enableDelayed|disabled)]] [Admin state]",
          "help [[level (1..9)]] [The level (default: 3)]", "help [[label <text>]] [The label (default: \"\")]"}},
        // The listing ends after the field that selects the type-based
        // views, which names it.
        {{&test::tv_table, "", token::help, qp::everyField, 0, 0, 2},
         true,
         "",
         {"help [[id <unsigned32>]] []", "help [[host <text>]] []", "help [[kind (enabled|enableDelayed|disabled)]] []",
          "help [  <...>] [Additional fields based on the value of field \"kind\".]"}},
    });
  });
}

TEST(Parser, AValuePositionThatIsAlsoAName) {
  in_module([] {
    run({
        // On a field with choices, a beginning of a name that is also one of
        // its values is the value.
        {{&test::admin_table, "enabled 1 2 s"},
         false,
         "state=enabled zone=1 seq=2 ",
         {"error missing value for field speed @13 level 3"}},
        {{&test::fields_table, "n1 1.2.3.4 1 2 d"},
         true,
         "name=n1 nameServer=1.2.3.4 port=1 port10=2 mode=disabled ",
         {}},
        // Asked for help, both are offered.
        {{&test::fields_table, "n1 1.2.3.4 1 2 d", token::completion},
         true,
         "name=n1 nameServer=1.2.3.4 port=1 port10=2 ",
         {"choice disabled", "choice debug"}},
    });
  });
}

TEST(Parser, ContextsSupplyKeys) {
  in_module([] {
    fake_ami session;
    smdb_iterator* entered = new smdb_iterator(test::pair_table, nullptr);
    entered->row().fromString(test::pf_site, "siteA");
    entered->row().fromString(test::pf_unit, "7");
    session.enter(entered);
    // The context's keys are the row's and count as given; positional
    // values begin after them.
    Parsed p = parse({&test::pair_table, "enabled"}, &session);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(stored(p), "site=siteA unit=7 admin=enabled ");
    EXPECT_EQ(p.parser->keysGiven, 2u);
    EXPECT_TRUE(p.parser->simple);
    // A query of the context makes the command's no longer simple.
    entered->addQuery(test::pf_admin, "enabled");
    Parsed q = parse({&test::pair_table, "label x"}, &session);
    EXPECT_FALSE(q.parser->simple);
  });
}

TEST(Parser, LevelCheckKeepsOnlyKeysAboveTheSessionsLevel) {
  in_module([] {
    fake_ami session;
    session.level = 1;  // below the table's 3
    refp<query_parser> parser = query_parser::create(test::pair_table, &session, nullptr, 0, true, false);
    std::vector<refp<token>> tokens = tokens_of("siteA 5 enabled");
    EXPECT_FALSE(parser->parseQuery(tokens, qp::everyField, 0, 0, nullptr, true, -1, false, false));
    EXPECT_EQ(session.calls, std::vector<std::string>{"error \"enabled\" was not expected @15 level 3"});
    session.level = 3;
    session.calls.clear();
    refp<query_parser> allowed = query_parser::create(test::pair_table, &session, nullptr, 0, true, false);
    std::vector<refp<token>> again = tokens_of("siteA 5 enabled");
    EXPECT_TRUE(allowed->parseQuery(again, qp::everyField, 0, 0, nullptr, true, -1, false, false));
  });
}

TEST(Parser, ALongLineLetsOtherProcessesRun) {
  in_module([] {
    unsigned runs = 0;
    const ose::OSPRIORITY own = ose::get_pri(ose::current_process());
    ose::PROCESS other = ose::test::spawn("other", own, [&] {
      for (;;) {
        ++runs;
        ose::set_pri(own);
      }
    });
    ose::set_pri(own);
    runs = 0;
    // 100 empty tokens, passed over outside interactive parses: points at
    // tokens 0, 32, 64 and 96.
    std::vector<refp<token>> tokens;
    for (int i = 0; i < 100; ++i) tokens.push_back(new token("", 0, token::none, token::plain, true));
    refp<query_parser> parser = query_parser::create(test::tv_table, nullptr, nullptr, 0, false, false);
    EXPECT_TRUE(parser->parseQuery(tokens, qp::everyField, 0, 0, nullptr, false, -1, false, false));
    EXPECT_EQ(runs, 4u);
    ose::kill_proc(other);
  });
}

TEST(Parser, BadCommandLines) {
  in_module([] {
    std::vector<refp<token>> unterminated;
    EXPECT_FALSE(token("5 \"ho", 0, token::none, token::plain, false).split(unterminated, ' '));
    // While asking for completion the open text is the value being typed.
    run({
        {{&test::tv_table, "5 \"ho", token::completion}, true, "id=5 ", {}},
        {{&test::fields_table, "nosuch 1.2.3.4 2"}, true, "name=nosuch nameServer=1.2.3.4 port=2 ", {}},
        {{&test::fields_table, "n1 nameServer 1.2.3.4..x"},
         false,
         "name=n1 ",
         {"error the value \"x\" is invalid for type IpAddress @none level 3"}},
    });
    std::string line = "5 h enabled x";
    for (int i = 4; i < 255; ++i) line += " v" + std::to_string(i);
    fake_ami session;
    Parsed p = parse({&test::tv_table, line}, &session);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(session.calls, std::vector<std::string>{"error \"v4\" was not expected @16 level 3"});
  });
}

}  // namespace
}  // namespace cairn
