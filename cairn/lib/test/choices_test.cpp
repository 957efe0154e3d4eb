// The completion choices of a table command's value and field-name
// positions, answering a fake session: checks, completions, help and usage
// listings, the session's hidden, context-key and in-context-show rules.
// An incompletely typed number is logged, so the checks run in a load
// module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/lib/fchoice.h"
#include "cairn/util/token.h"
#include "cairn/lib/vchoice.h"
#include "fake_ami.h"
#include "lib_tables.h"
#include "runtime_fixture.h"
#include "cairn/smdb/cairntype.h"

namespace cairn {
namespace {

using loadmod::test::EventSink;
using loadmod::test::in_module;
using test::fake_ami;

token word(const std::string& text, token::action request = token::none, unsigned position = 10) {
  return token(text, position, request, token::plain, true);
}

vchoice admin_values() {
  std::vector<std::string> names, helps;
  unsigned fx = 0;
  test::admin_type.haveChoices("", names, helps, nullptr, fx, token::none);
  return vchoice(names, helps, &test::admin_type);
}

// --- Value choice

TEST(ValueChoice, TheFirstMatchingValueWins) {
  in_module([] {
    vchoice v = admin_values();
    EXPECT_TRUE(v.handleVal(word("enab"), nullptr, false, false, false, ""));
    EXPECT_EQ(v.getKey(), "enabled");
    EXPECT_TRUE(v.handleVal(word("enableDe"), nullptr, false, false, false, ""));
    EXPECT_EQ(v.getKey(), "enableDelayed");
    EXPECT_TRUE(v.handleVal(word("!disa"), nullptr, false, false, false, ""));
    EXPECT_EQ(v.getKey(), "disabled");
    // Exact case: "Enabled" is no value; ignoring case it is.
    EXPECT_FALSE(v.handleVal(word("Enabled"), nullptr, false, false, true, ""));
    EXPECT_TRUE(v.handleVal(word("Enabled"), nullptr, false, false, false, ""));
    // After a separator the word is what follows it.
    EXPECT_TRUE(v.handleVal(word("x; dis"), nullptr, true, false, false, ""));
    EXPECT_EQ(v.getKey(), "disabled");
  });
}

TEST(ValueChoice, RequestsAndErrors) {
  in_module([] {
    struct Case {
      token t;
      bool result;
      std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {word("", token::completion), true, {"choice enabled", "choice enableDelayed", "choice disabled"}},
        {word("en", token::completion), true, {"choice enabled", "choice enableDelayed"}},
        {word("x", token::completion), false, {}},
        {word("e", token::help), true, {"help [enabled] [Traffic passes]", "help [enableDelayed] [After a delay]"}},
        {word("xyz", token::help), false, {"error the value \"xyz\" is invalid for type admin @13 level 3"}},
        {word("xyz"), false, {"error the value \"xyz\" is invalid for type admin @13 level 3"}},
        {word("ena", token::usage), false, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.t.text + " request " + std::to_string(c.t.request));
      fake_ami session;
      vchoice v = admin_values();
      EXPECT_EQ(v.handleVal(c.t, &session, false, false, false, ""), c.result);
      EXPECT_EQ(session.calls, c.calls);
    }
  });
}

TEST(ValueChoice, ANumberTheTypeReadsIsLeftToTheCaller) {
  in_module([] {
    std::vector<std::string> names, helps;
    unsigned fx = 0;
    ASSERT_TRUE(test::speed_type.haveChoices("", names, helps, nullptr, fx, token::none));
    vchoice speeds(names, helps, &test::speed_type);
    fake_ami session;
    EXPECT_FALSE(speeds.handleVal(word("500"), &session, false, false, false, ""));
    EXPECT_TRUE(session.calls.empty());
    EXPECT_TRUE(speeds.isValid("500"));
    EXPECT_FALSE(speeds.isValid("fast"));
    std::string field = "Speed";
    EXPECT_EQ(speeds.getErrorText("fast", field), "\"fast\" is an invalid value for field \"Speed\"");
    field.clear();
    EXPECT_EQ(speeds.getErrorText("fast", field), "the value \"fast\" is invalid for type speed");
  });
}

// --- Field choice

class Flags : public fchoice::flagclass {
 public:
  bool reset() override { return (at_ = 0) < words_.size(); }
  bool next() override { return ++at_ < words_.size(); }
  void save() override { saved_ = at_; }
  void restore() override { at_ = saved_; }
  std::string getKey() const override { return words_[at_]; }
  unsigned getIndex() const override { return unsigned(at_ + 1); }

 private:
  std::vector<std::string> words_{"verbose", "brief"};
  size_t at_ = 0, saved_ = 0;
};

struct FieldCase {
  const char* text;
  token::action request;
  bool result;
  std::vector<std::string> calls;
  uint32_t standsOn = 0;  // after an accepted word
};

void run_fields(smdb_table& table, const std::vector<FieldCase>& cases, bool noDigitCheck = true,
                fake_ami* withSession = nullptr) {
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " request " + std::to_string(c.request));
    fake_ami handler;
    fake_ami& session = withSession ? *withSession : handler;
    session.calls.clear();
    refp<fchoice> fields = fchoice::create(table, nullptr);
    EXPECT_EQ(fields->handleField(word(c.text, c.request), &session, &session, false, noDigitCheck), c.result);
    EXPECT_EQ(session.calls, c.calls);
    if (c.result && c.request == token::none) {
      EXPECT_EQ(fields->position(), c.standsOn);
    }
  }
}

TEST(FieldChoice, WordsCheckedCompletedAndExplained) {
  in_module([] {
    run_fields(test::fields_table,
               {
                   // An exact name wins over a longer one; a beginning of
                   // two names lists both.
                   {"name", token::none, true, {}, test::ff_name},
                   {"NAMES", token::none, true, {}, test::ff_nameServer},
                   {"na", token::none, false, {"choice name", "choice nameServer"}},
                   {"", token::none, false, {"error unexpected argument @10 level 3"}},
                   {"nosuch", token::none, false, {"error invalid argument \"nosuch\" @16 level 3"}},
                   {"port1", token::none, true, {}, test::ff_port10},
                   // Completion extends the word to the common beginning, a
                   // single name with a blank.
                   {"na", token::completion, true, {"complete [me]"}},
                   {"nameS", token::completion, true, {"complete [erver ]"}},
                   {"zz", token::completion, false, {"error invalid argument \"zz\" @12 level 3"}},
                   // Help with the types: texts in angle brackets, ranges
                   // and enumerations in parentheses, lists as lists.
                   {"na",
                    token::help,
                    true,
                    {"help [name <keyText>] [The name]", "help [nameServer <IpAddress>] [The name server]"}},
                   {"port",
                    token::help,
                    true,
                    {"help [port (1..65535)] [The port]", "help [port10 <unsigned32>] [The tenth port]"}},
                   {"mo", token::help, true, {"help [mode (enabled|enableDelayed|disabled)] [The mode]"}},
                   {"ta", token::help, true, {"help [tags <list of text>] [Some tags]"}},
                   {"po", token::usage, true, {"usage [port] [The port]", "usage [port10] [The tenth port]"}},
                   {"x", token::usage, false, {"error invalid argument \"x\" @11 level 3"}},
               });
  });
}

TEST(FieldChoice, AnIncompleteNumberIsLoggedAndRefused) {
  in_module([] {
    EventSink log;
    run_fields(test::fields_table, {{"port1", token::none, false, {"error invalid argument \"port1\" @15 level 3"}}},
               false);
    loadmod::test::SeenEvent notice = log.next();
    EXPECT_EQ(notice.id, 0x003D0005u);
    EXPECT_EQ(notice.first_text, "\"port1\" is an incomplete match for \"port10\". Please specify completely.");
  });
}

TEST(FieldChoice, TheDebugFieldOnlyInDebugMode) {
  in_module([] {
    fake_ami session;
    run_fields(test::fields_table,
               {
                   {"debug", token::none, false, {}},
                   {"deb", token::none, false, {"error invalid argument \"deb\" @13 level 3"}},
                   {"deb", token::completion, false, {"error invalid argument \"deb\" @13 level 3"}},
                   {"de", token::help, true, {}},
               },
               true, &session);
    session.debug = true;
    run_fields(test::fields_table,
               {
                   {"debug", token::none, true, {}, test::ff_debug},
                   {"deb", token::completion, true, {"complete [ug ]"}},
               },
               true, &session);
    // Without a session the field is like any other.
    refp<fchoice> fields = fchoice::create(test::fields_table, nullptr);
    EXPECT_TRUE(fields->handleField(word("debug"), nullptr, nullptr, false, true));
  });
}

TEST(FieldChoice, FlagsComeFirstAndOnlyUntilAName) {
  in_module([] {
    Flags flags;
    fake_ami session;
    refp<fchoice> fields = fchoice::create(test::fields_table, &flags);
    EXPECT_TRUE(fields->handleField(word("brief"), &session, &session, false, true));
    EXPECT_TRUE(fields->onFlag());
    EXPECT_EQ(flags.getIndex(), 2u);
    EXPECT_TRUE(fields->handleField(word("", token::help), &session, &session, false, true));
    ASSERT_GE(session.calls.size(), 3u);
    EXPECT_EQ(session.calls[0], "help [verbose] []");
    EXPECT_EQ(session.calls[1], "help [brief] []");
    EXPECT_EQ(session.calls[2], "help [name <keyText>] [The name]");
    session.calls.clear();
    fields->stopFlags();
    EXPECT_FALSE(fields->handleField(word("-verb"), &session, &session, false, true));
    EXPECT_EQ(session.calls, std::vector<std::string>{
                                 "error cannot use the flag \"-verbose\" after using any other flag @15 level 3"});
  });
}

TEST(FieldChoice, CompletionStopsAtTheViewSelector) {
  in_module([] {
    // id and host have no common beginning, kind selects the views.
    run_fields(test::tv_table, {{"", token::completion, true, {"choice id", "choice host"}},
                                {"k", token::completion, true, {"complete [ind ]"}}});
  });
}

TEST(FieldChoice, KeysOfTheEnteredRowAreNotOffered) {
  in_module([] {
    fake_ami session;
    session.enter(new smdb_iterator(test::pair_table, nullptr));
    run_fields(test::pair_table,
               {{"", token::completion, true, {"choice admin", "choice level", "choice label", "choice counter"}},
                {"",
                 token::help,
                 true,
                 {"help [admin (enabled|enableDelayed|disabled)] [Admin state]", "help [level (1..9)] [The level]",
                  "help [label <text>] [The label]", "help [counter <counter32>] [A counter]"}}},
               true, &session);
    // With only the keys left, help finds that nothing else is to give.
    refp<fchoice> fields = fchoice::create(test::pair_table, nullptr);
    for (unsigned fx = test::pf_admin; fx <= test::pf_counter; ++fx) fields->remove(fx);
    session.calls.clear();
    EXPECT_FALSE(fields->handleField(word("", token::help), &session, &session, false, true));
    EXPECT_EQ(session.calls, std::vector<std::string>{"help [command is complete] [No other field available]"});
  });
}

TEST(FieldChoice, AShowInsideARowListsItsModifiableValues) {
  in_module([] {
    fake_ami session;
    session.enter(new smdb_iterator(test::pair_table, nullptr));
    session.contextShow = true;
    refp<fchoice> fields = fchoice::create(test::pair_table, nullptr);
    EXPECT_TRUE(fields->handleField(word("", token::help), &session, &session, false, true));
    EXPECT_EQ(session.calls, (std::vector<std::string>{"session help [admin (enabled|enableDelayed|disabled)] "
                                                       "[Admin state] flag",
                                                       "session help [label <text>] [The label] flag"}));
  });
}

}  // namespace
}  // namespace cairn
