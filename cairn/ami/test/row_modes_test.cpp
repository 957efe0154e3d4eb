// Entering the mode of a table row: the modify command of a mode pair
// enters the row its keys name (after changing it when values follow), the
// interpreter asks it whether the words name a row, and the session's
// vSwitch number follows the vSwitch mode.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/context.h"
#include "cairn/ami/row_layout.h"
#include "cairn/smdb/smdb_row.h"
#include "ami_testing.h"
#include "table_session.h"

namespace cairn::test {
namespace {

// Two mode pairs: the modify command of a row and the directory of its
// mode, made by the inner command registered below it.
const amicmd_smdb_arg vSwitchArg{&smdb_table__amiTestVSwitch, "amiTestModes vSwitch", "Enter a vSwitch",
                                 amicmd_visible};
amicmd_smdbmodify vSwitchMode{&vSwitchArg};
const amicmd_smdb_arg vSwitchInnerArg{&smdb_table__amiTestVSwitch, "amiTestModes vSwitch rename", "Rename it",
                                      amicmd_visible};
const amicmd_smdbmodify vSwitchInner{&vSwitchInnerArg};
const amicmd_smdb_arg linkArg{&smdb_table__amiTestLink, "amiTestModes link", "Enter a link", amicmd_visible};
amicmd_smdbmodify linkMode{&linkArg};
test_command linkNote{"amiTestModes link note", "A note"};
// The link mode's show command, with two formats beside the default.
const std::string linkLayout = row_layout::down({{0, 10, "From"}, {1, 10, "To"}, {2, 10, "Speed"}});
const std::string briefLayout = row_layout::down({{1, 10, "Brief to"}});
const amicmd_format_properties linkFormats[] = {{nullptr, nullptr, linkLayout.c_str(), "\n\r", nullptr},
                                                {"verbose", nullptr, linkLayout.c_str(), "\n\r", nullptr},
                                                {"brief", nullptr, briefLayout.c_str(), "\n\r", nullptr}};
const amicmd_smdb_arg_show linkShowArg{
    &smdb_table__amiTestLink, "amiTestModes disp link", "Show the links", amicmd_visible, nullptr, 3, 0, linkFormats};
const amicmd_smdbshow linkShow{&linkShowArg};
const amicmd_smdb_arg accountArg{&smdb_table__amiTestSecret, "amiTestModes account", "Enter an account",
                                 amicmd_visible};
amicmd_smdbmodify accountMode{&accountArg};
// Inner commands of the account mode: one that a field's name begins, one
// that an abbreviation of a field names exactly.
test_command passwordPolicy{"amiTestModes account passwordPolicy", "Its password's policy"};
test_command pa{"amiTestModes account pa", "A command named like the start of a field"};
// A show command of the link mode named like the start of a format.
test_command verbatim{"amiTestModes link disp verbatim", "Shows the links verbatim", true, amicmd::smdbshow,
                      &smdb_table__amiTestLink};

// The session's start sets the modes up; a test that runs a command
// itself must not depend on a session having started before.
struct modes_on {
  modes_on() { vSwitchMode.contextCmd = linkMode.contextCmd = accountMode.contextCmd = true; }
};

bool shows(const session_run& run, const std::string& text) { return run.shown.find(text) != std::string::npos; }

ami_words words_of(const std::vector<std::string>& texts, token::action last = token::none) {
  ami_words words;
  for (const std::string& text : texts) words.emplace_back(new token(text, 0, token::none, token::plain, true));
  if (!words.empty()) words.back()->request = last;
  return words;
}

store_setup rows(std::vector<std::vector<std::string>> stored, standing_in& after) {
  return {std::move(stored), 7, nullptr, after.recorder()};
}

TEST(TableCommands, TheCommandOfAModeEntersTheRowItNames) {
  modes_on on;
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> contexts;
    const char* row;
    unsigned vSwitchNumber;
    const char* mode;  // the session's directory
    const char* message;
  } cases[] = {
      {{"amiTestModes vSwitch b"}, {"vSwitch b"}, "b", 2, "amiTestModes vSwitch", nullptr},
      {{"amiTestModes vSwitch z"}, {}, "", 0, "", "Error: No match found for this vSwitch"},
      {{"amiTestModes vSwitch a"}, {"vSwitch a"}, "a", 1, "amiTestModes vSwitch", nullptr},
  };
  for (const Case& c : cases) {
    standing_in after;
    session_run run = run_lines(smdb_table__amiTestVSwitch, rows({{"a", "1"}, {"b", "2"}}, after), c.lines);
    EXPECT_EQ(after.contexts, c.contexts) << c.lines.back() << run.shown;
    EXPECT_EQ(after.row, c.row) << c.lines.back();
    EXPECT_EQ(after.vSwitchNumber, c.vSwitchNumber) << c.lines.back();
    EXPECT_EQ(after.mode, c.mode) << c.lines.back();
    if (c.message) {
      EXPECT_TRUE(shows(run, c.message)) << run.shown;
    }
    EXPECT_TRUE(run.writes.empty()) << c.lines.back();
  }
}

TEST(TableCommands, AGeneratedTableIsEnteredAsAMode) {
  // "amiTest links" is the modify command of the links and the directory
  // of their create: "new" goes into the directory, keys enter a row.
  standing_in after;
  session_run run = run_lines(
      smdb_table__amiTestLink, rows({{"a", "b", "1"}}, after),
      {"amiTest links new c d speed 2", "amiTest links ne e f", "amiTest links a b", "speed 7", "new speed 3"});
  const int states[] = {amicmd::done, amicmd::done, amicmd::done, amicmd::done, amicmd::done};
  for (size_t n = 0; n < std::size(states); ++n) EXPECT_EQ(run.lines[n].state, states[n]) << n << run.shown;
  EXPECT_EQ(after.contexts, (std::vector<std::string>{"links a b"}));
  EXPECT_EQ(after.mode, "amiTest links");
  // Inside the mode the create takes its keys from the row, which exists.
  EXPECT_EQ(run.writes, (std::vector<std::string>{"create_imp from=c to=d speed=2", "create_imp from=e to=f",
                                                  "modify_imp from=a to=b speed=7", "modify_imp from=a to=b speed=3"}));
}

// The command of a mode enters a row at any access level (a vSwitch
// operator's login enters its vSwitch); changing the row takes the table's
// level.
TEST(TableCommands, AModeIsEnteredAtAnyLevelAndARowChangedAtTheTablesOnly) {
  struct Case {
    uint32_t accessMode;
    const char* line;
    std::vector<std::string> contexts;
    std::vector<std::string> writes;
    bool refused;
  } cases[] = {
      {1, "amiTest links a b", {"links a b"}, {}, false},
      {3, "amiTest links a b", {"links a b"}, {}, false},
      {1, "amiTest links a b speed 5", {}, {}, true},
      {7, "amiTest links a b speed 5", {}, {"modify_imp from=a to=b speed=5"}, false},
  };
  for (const Case& c : cases) {
    standing_in after;
    store_setup setup = rows({{"a", "b", "1"}}, after);
    setup.accessMode = c.accessMode;
    session_run run = run_lines(smdb_table__amiTestLink, setup, {c.line});
    EXPECT_EQ(after.contexts, c.contexts) << c.line << " at " << c.accessMode << run.shown;
    EXPECT_EQ(run.writes, c.writes) << c.line << " at " << c.accessMode;
    EXPECT_EQ(shows(run, "Insufficient access privileges; cannot execute this command."), c.refused)
        << c.line << " at " << c.accessMode << run.shown;
  }
}

TEST(TableCommands, ValuesChangeTheRowBeforeItsModeIsEntered) {
  modes_on on;
  struct Case {
    cairn_err failure;
    int state;
    std::vector<std::string> contexts;
  } cases[] = {
      {CAIRN_SUCCESS, amicmd::modeEntered, {"link a b"}},
      {CAIRN_CMD_FAILED, amicmd::failed, {}},  // a failed change enters nothing
  };
  for (const Case& c : cases) {
    int state = 0;
    std::vector<std::string> contexts, writes;
    in_session([&](ami& s) {
      memory_store store(smdb_table__amiTestLink);
      store.put({"a", "b", "1"});
      if (c.failure) store.failures["modify_imp"] = c.failure;
      s.accessMode = 7;
      ami_words words = words_of({"a", "b", "speed", "5"});
      state = linkMode.execute(words, &s);
      for (const refp<context>& ctx : s.contexts) contexts.push_back(ctx->name + " " + ctx->getKeyText());
      writes = store.writes;
    });
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(contexts, c.contexts);
    EXPECT_EQ(writes.size(), c.failure ? 0u : 1u);
  }

  // On a line, values after the keys change the row and leave the mode.
  standing_in after;
  session_run run =
      run_lines(smdb_table__amiTestLink, rows({{"a", "b", "1"}}, after), {"amiTestModes link a b speed 5"});
  EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp from=a to=b speed=5"}));
  EXPECT_TRUE(after.contexts.empty()) << run.shown;
  EXPECT_EQ(after.mode, "");
}

TEST(TableCommands, CreateContextEntersAnExistingRowOnly) {
  modes_on on;
  struct Case {
    std::vector<std::string> words;
    uint32_t accessMode;
    amicmd::cmdtype lookingFor;
    token::action last;
    int state;
    size_t contexts;
  } cases[] = {
      {{"a"}, 7, amicmd::command, token::none, amicmd::modeEntered, 1},
      {{"a", ""}, 7, amicmd::command, token::help, amicmd::modeEnteredHelp, 1},
      {{"a", ""}, 7, amicmd::command, token::completion, amicmd::modeEnteredComplete, 1},
      {{"z"}, 7, amicmd::command, token::none, amicmd::failed, 0},
      {{}, 7, amicmd::command, token::none, amicmd::usagePrinted, 0},
      {{"a"}, 1, amicmd::command, token::none, amicmd::noPrivilege, 0},
      {{"a"}, 1, amicmd::smdbshow, token::none, amicmd::modeEntered, 1},      // a show may look inside
      {{"*"}, 7, amicmd::command, token::none, amicmd::queryModeEntered, 1},  // the rows of a query
  };
  for (const Case& c : cases) {
    int state = 0;
    size_t contexts = 0;
    in_session([&](ami& s) {
      memory_store store(smdb_table__amiTestVSwitch);
      store.put({"a", "1"});
      s.accessMode = c.accessMode;
      ami_words words = words_of(c.words, c.last);
      amicmd::cmdtype type = c.lookingFor;
      state = vSwitchMode.createContext(words, &s, type);
      contexts = s.contexts.size();
    });
    EXPECT_EQ(state, c.state) << (c.words.empty() ? "" : c.words[0]) << " level " << c.accessMode;
    EXPECT_EQ(contexts, c.contexts);
  }
}

TEST(TableCommands, AnInnerCommandRunsInTheModeOfAQuerysRows) {
  // The keys a query: the inner command runs in a mode over the query's
  // rows, which the line leaves again.
  modes_on on;
  std::vector<std::string> modes;  // each run's mode: its key text, "query" when over a query
  linkNote.run = [&](ami_words&, ami* s) {
    auto* mode = dynamic_cast<genericContext*>(s->contexts.back().get());
    if (mode) modes.push_back(mode->getKeyText() + (mode->overQuery ? " query" : ""));
    return amicmd::done;
  };
  standing_in after;
  session_run run = run_lines(smdb_table__amiTestLink, rows({{"a", "b"}, {"a", "c"}}, after),
                              {"amiTestModes link a * note", "amiTestModes link a b note"});
  linkNote.run = nullptr;
  EXPECT_EQ(run.lines[0].state, amicmd::done) << run.shown;
  EXPECT_EQ(modes, (std::vector<std::string>{"a* query", "a b"}));
  EXPECT_TRUE(after.contexts.empty());
  EXPECT_EQ(after.mode, "");
  EXPECT_TRUE(run.writes.empty());
}

TEST(TableCommands, HasAllKeysCountsWhatTheWordsGive) {
  struct Case {
    std::vector<std::string> words;
    amicmd::cmdtype type;
    bool all;
    unsigned givenKeys, otherTerms;
    bool wildcard, complete;
  } cases[] = {
      {{"a", "b"}, amicmd::command, true, 2, 0, false, true},
      {{"a", "b", "show"}, amicmd::command, true, 2, 1, false, true},
      {{"a"}, amicmd::command, false, 1, 0, false, false},
      {{"x", "y"}, amicmd::command, true, 2, 0, false, true},    // a new row: every required field there
      {{"x", "y"}, amicmd::smdbshow, true, 2, 0, false, false},  // ... but nothing to show
      {{"x", "*"}, amicmd::smdbshow, true, 2, 0, true, true},
  };
  for (const Case& c : cases) {
    bool all = false;
    amicmd::key_counts counts;
    in_session([&](ami& s) {
      memory_store store(smdb_table__amiTestLink);
      store.put({"a", "b", "1"});
      ami_words words = words_of(c.words);
      all = linkMode.hasAllKeys(words, &s, counts, c.type);
    });
    const std::string line = c.words.back() + " of " + std::to_string(c.words.size());
    EXPECT_EQ(all, c.all) << line;
    EXPECT_EQ(counts.keys, 2u) << line;
    EXPECT_EQ(counts.givenKeys, c.givenKeys) << line;
    EXPECT_EQ(counts.otherTerms, c.otherTerms) << line;
    EXPECT_EQ(counts.wildcard, c.wildcard) << line;
    EXPECT_EQ(counts.complete, c.complete) << line;
  }
}

TEST(TableCommands, TheVSwitchNumberFollowsTheOuterModesOrTheCandidate) {
  in_session([](ami& s) {
    memory_store store(smdb_table__amiTestVSwitch);
    refp<genericContext> one(
        new genericContext(row_of(smdb_table__amiTestVSwitch, {"a", "7"}), nullptr, "vSwitch", &vSwitchMode, 2, false));
    refp<genericContext> other(
        new genericContext(row_of(smdb_table__amiTestVSwitch, {"b", "9"}), nullptr, "VSWITCH", &vSwitchMode, 2, false));
    s.env.subRealm = 0x0305;
    s.contexts.resetSubRealmID(s, nullptr);
    EXPECT_EQ(s.env.subRealm, 0x0305u);  // no mode, no candidate: unchanged
    s.contexts.resetSubRealmID(s, other.get());
    EXPECT_EQ(s.env.subRealm, 0x0905u);  // the candidate's, any letter case
    s.contexts.emplace_back(one.get());
    s.contexts.resetSubRealmID(s, other.get());
    EXPECT_EQ(s.env.subRealm, 0x0705u);  // the outer mode wins
  });
}

TEST(InnerCommands, ASettableFieldChangesTheRowAndTheModeStays) {
  modes_on on;
  standing_in after;
  session_run run = run_lines(smdb_table__amiTestLink, rows({{"a", "b", "1"}, {"a", "c", "2"}}, after),
                              {"amiTestModes link a b", "speed 7", "from x", "nonsense 1"});
  EXPECT_EQ(run.lines[1].state, amicmd::done) << run.shown;
  EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp from=a to=b speed=7"}));
  EXPECT_EQ(after.contexts, (std::vector<std::string>{"link a b"}));
  EXPECT_EQ(after.mode, "amiTestModes link");
  // An outer key is no field of the mode; an unknown word goes on to the
  // ordinary lookup and its message.
  EXPECT_EQ(run.lines[2].state, amicmd::notFound) << run.shown;
  EXPECT_EQ(run.lines[3].state, amicmd::notFound);
  EXPECT_TRUE(shows(run, "\"nonsense 1\" is not a recognized command")) << run.shown;
}

TEST(InnerCommands, TheModesCommandWordMovesToAnotherRow) {
  modes_on on;
  struct Case {
    const char* profile;
    const char* line;
    std::vector<std::string> contexts;
    unsigned vSwitchNumber;
  } cases[] = {
      {"systemAdmin", "vSwitch b", {"vSwitch b"}, 2},
      {"systemAdmin", "vSw b", {"vSwitch b"}, 2},
      {"systemAdmin", "vSwitch z", {"vSwitch a"}, 1},   // a failed move stays on the old row
      {"vSwitchAdmin", "vSwitch b", {"vSwitch a"}, 1},  // only a system administrator moves
  };
  for (const Case& c : cases) {
    standing_in after;
    store_setup setup = rows({{"a", "1"}, {"b", "2"}}, after);
    setup.prepare = [&](memory_store&, ami& s) { s.env.profile = c.profile; };
    session_run run = run_lines(smdb_table__amiTestVSwitch, setup, {"amiTestModes vSwitch a", c.line});
    EXPECT_EQ(after.contexts, c.contexts) << c.profile << ": " << c.line << run.shown;
    EXPECT_EQ(after.vSwitchNumber, c.vSwitchNumber) << c.line;
    EXPECT_EQ(after.mode, "amiTestModes vSwitch") << c.line;
    EXPECT_TRUE(run.writes.empty()) << c.line;
  }
}

TEST(InnerCommands, AFieldWordThatBeginsAnInnerCommandIsAmbiguous) {
  modes_on on;
  struct Case {
    const char* line;
    int state;
    size_t policyRuns, paRuns;
  } cases[] = {
      {"password x", amicmd::failed, 0, 0},      // the field and passwordPolicy
      {"pa x", amicmd::done, 0, 1},              // abbreviates the field, names pa exactly
      {"passwordPolicy x", amicmd::done, 1, 0},  // no field
  };
  for (const Case& c : cases) {
    passwordPolicy.runs.clear();
    pa.runs.clear();
    standing_in after;
    session_run run =
        run_lines(smdb_table__amiTestSecret, rows({{"bob", "old"}}, after), {"amiTestModes account bob", c.line});
    EXPECT_EQ(run.lines[1].state, c.state) << c.line << run.shown;
    EXPECT_EQ(passwordPolicy.runs.size(), c.policyRuns) << c.line;
    EXPECT_EQ(pa.runs.size(), c.paRuns) << c.line;
    EXPECT_TRUE(run.writes.empty()) << c.line;
  }
}

TEST(InnerCommands, HelpOnAnEmptyLineListsTheModeFirst) {
  modes_on on;
  standing_in after;
  store_setup unpaged = rows({{"a", "b", "1"}}, after);
  unpaged.options.pageLength = 0;
  session_run run = run_lines(smdb_table__amiTestLink, unpaged, {"amiTestModes link a b", "?"});
  const size_t heading = run.shown.find("COMMAND MODE ARGUMENTS");
  const size_t field = run.shown.find("speed", heading);
  const size_t command = run.shown.find("link                    Enter a link", field);
  const size_t inner = run.shown.find("A note", run.shown.find("EXECUTABLE COMMANDS", command));
  EXPECT_NE(heading, std::string::npos) << run.shown;
  EXPECT_NE(field, std::string::npos) << run.shown;
  EXPECT_NE(command, std::string::npos) << run.shown;
  EXPECT_NE(inner, std::string::npos) << run.shown;
  EXPECT_TRUE(run.writes.empty());
}

TEST(InnerCommands, ShowInsideAModeOffersItsFormats) {
  modes_on on;
  standing_in after;
  store_setup unpaged = rows({{"a", "b", "1"}, {"a", "c", "2"}}, after);
  unpaged.options.pageLength = 0;
  session_run help = run_lines(smdb_table__amiTestLink, unpaged, {"amiTestModes link a b", "show ?"});
  const size_t heading = help.shown.find("COMMAND MODE ARGUMENTS");
  const size_t verbose = help.shown.find("Show the verbose", heading);
  EXPECT_NE(heading, std::string::npos) << help.shown;
  EXPECT_NE(verbose, std::string::npos) << help.shown;
  EXPECT_NE(help.shown.find("Show the brief", verbose), std::string::npos) << help.shown;

  // A keyword shows the mode's row in that format.
  session_run shown = run_lines(smdb_table__amiTestLink, unpaged, {"amiTestModes link a b", "show br"});
  EXPECT_EQ(shown.lines[1].state, amicmd::done) << shown.shown;
  EXPECT_NE(shown.shown.find("Brief to"), std::string::npos) << shown.shown;
  EXPECT_EQ(shown.shown.find("From"), std::string::npos) << shown.shown;
}

// show, getKey, getRow and getRowCount without words answer for the row of
// the mode the session stands in; elsewhere, and for the other queries,
// the words are missing.
TEST(InnerCommands, AQueryWithoutWordsAnswersForTheModesRow) {
  modes_on on;
  struct Case {
    std::vector<std::string> lines;
    int state;          // of the last line
    bool rowShown;      // the row a b printed
    const char* keys;   // the key list, or null: none made
    const char* count;  // the row count, or null
    bool incomplete;
  } cases[] = {
      {{"amiTestModes link a b", "show"}, amicmd::done, true, nullptr, nullptr, false},
      {{"amiTestModes link a b", "getKey"}, amicmd::done, false, "{from {a} to {b} } ", nullptr, false},
      {{"amiTestModes link a b", "getRowCount"}, amicmd::done, false, nullptr, "1", false},
      {{"amiTestModes link a b", "getField"}, amicmd::done, false, nullptr, nullptr, true},
      {{"show"}, amicmd::incomplete, false, nullptr, nullptr, true},
      {{"getKey"}, amicmd::incomplete, false, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    std::string keys, count;
    standing_in unused;
    store_setup setup = rows({{"a", "b", "1"}, {"a", "c", "2"}}, unused);
    setup.options.pageLength = 0;
    setup.after = [&](ami& s) {
      keys = s.lineResults[0] ? s.keyResult : "";
      count = s.lineResults[2] ? s.rowCountResult : "";
    };
    session_run run = run_lines(smdb_table__amiTestLink, setup, c.lines);
    const std::string& line = c.lines.back();
    EXPECT_EQ(run.lines.back().state, c.state) << line << run.shown;
    EXPECT_EQ(run.shown.find("Speed  1") != std::string::npos, c.rowShown) << line << run.shown;
    EXPECT_EQ(run.shown.find("Speed  2"), std::string::npos) << line << run.shown;
    EXPECT_EQ(keys, c.keys ? c.keys : "") << line;
    EXPECT_EQ(count, c.count ? c.count : "") << line;
    EXPECT_EQ(shows(run, "incomplete command"), c.incomplete) << line << run.shown;
  }
}

TEST(InnerCommands, CompletionOffersFieldsAndEntriesAndInsertsWhatTheyShare) {
  modes_on on;
  struct Case {
    const char* line;  // after entering the account "bob"
    const char* edited;
  } cases[] = {
      {"pass\t", "password "},             // the field and passwordPolicy share "password", a whole candidate
      {"passwordP\t", "passwordPolicy "},  // no field: the ordinary completion
  };
  for (const Case& c : cases) {
    standing_in after;
    session_run run =
        run_lines(smdb_table__amiTestSecret, rows({{"bob", "old"}}, after), {"amiTestModes account bob", c.line});
    EXPECT_EQ(run.lines[1].edited, c.edited) << c.line << run.shown;
    EXPECT_TRUE(run.writes.empty()) << c.line;
  }
}

TEST(InnerCommands, AShowKeywordSharedWithAShowCommand) {
  modes_on on;
  struct Case {
    const char* line;  // after entering the link "a b"
    int state;
    size_t verbatimRuns;
    bool rowShown;
    const char* edited;
  } cases[] = {
      {"show verb", amicmd::failed, 0, false, nullptr},      // the keyword and the command: ambiguous
      {"show verbose", amicmd::done, 0, true, nullptr},      // the whole keyword
      {"show verba", amicmd::done, 1, false, nullptr},       // only the command
      {"show ve\t", amicmd::failed, 0, false, "show verb"},  // both begin "verb"
      {"show bri\t", amicmd::failed, 0, false, "show brief"},
  };
  for (const Case& c : cases) {
    verbatim.runs.clear();
    standing_in after;
    store_setup unpaged = rows({{"a", "b", "1"}}, after);
    unpaged.options.pageLength = 0;
    session_run run = run_lines(smdb_table__amiTestLink, unpaged, {"amiTestModes link a b", c.line});
    EXPECT_EQ(run.lines[1].state, c.state) << c.line << run.shown;
    EXPECT_EQ(verbatim.runs.size(), c.verbatimRuns) << c.line;
    EXPECT_EQ(run.shown.find("Speed") != std::string::npos, c.rowShown) << c.line << run.shown;
    if (c.edited) {
      EXPECT_EQ(run.lines[1].edited, c.edited) << c.line;
    }
  }
}

}  // namespace
}  // namespace cairn::test
