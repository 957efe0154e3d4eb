// The new, modify and delete commands of the tests' documents and the row
// engine under them, in a session over rows kept in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "cairn/ami/amicmd.h"
#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/row_layout.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "loadmod/signals/event_signals.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "table_session.h"

namespace cairn::test {
namespace {

bool shows(const session_run& run, const std::string& text) { return run.shown.find(text) != std::string::npos; }

// One line run alone: its state, a text it shows (when set) and the
// store's writes.
struct line_case {
  const char* line;
  int state;
  const char* shown;
  std::vector<std::string> writes;
};

void expect_line(const session_run& run, const line_case& c) {
  EXPECT_EQ(run.lines[0].state, c.state) << c.line << run.shown;
  if (c.shown) {
    EXPECT_TRUE(shows(run, c.shown)) << c.line << run.shown;
  }
  EXPECT_EQ(run.writes, c.writes) << c.line;
}

TEST(RowCommands, NewCreatesOrChangesARow) {
  session_run run = run_lines(
      smdb_table__amiTestVSwitch, {{}, 7, nullptr, nullptr},
      {"amiTest vSwitches new", "amiTest vSwitches new a 1", "amiTest vSwitches new a 1", "amiTest vSwitches new a 2"});
  EXPECT_EQ(run.lines[0].state, amicmd::usagePrinted);
  EXPECT_TRUE(shows(run, "Usage:")) << run.shown;
  EXPECT_EQ(run.lines[1].state, amicmd::done);
  EXPECT_EQ(run.stored, 1u);
  // The row exists: a create-only field given its value again is no change,
  // another value is refused.
  EXPECT_EQ(run.lines[2].state, amicmd::done) << run.shown;
  EXPECT_EQ(run.lines[3].state, amicmd::failed);
  EXPECT_TRUE(shows(run, "Field \"vSwitchNumber\" is not modifiable")) << run.shown;
  EXPECT_EQ(run.writes, (std::vector<std::string>{"create_imp vSwitch=a id=1", "modify_imp vSwitch=a id=1"}));
}

TEST(RowCommands, ModifyOneRowOrAQuery) {
  // The modify command is the command of the rows' mode: values change the
  // rows and leave no mode behind; the keys alone enter the row's mode.
  standing_in after;
  store_setup two{{{"a", "b", "1"}, {"a", "c", "2"}}, 7, nullptr, after.recorder()};
  session_run run = run_lines(smdb_table__amiTestLink, two,
                              {"amiTest links a b speed 5", "amiTest links x* * speed 7", "amiTest links a * speed 9",
                               "amiTest links a speed 3", "amiTest links a *", "amiTest links a b"});
  EXPECT_EQ(run.lines[0].state, amicmd::modeEntered);
  EXPECT_EQ(run.lines[1].state, amicmd::queryModeEntered);
  EXPECT_TRUE(shows(run, "0 entries were modified.")) << run.shown;
  EXPECT_EQ(run.lines[2].state, amicmd::queryModeEntered);
  EXPECT_EQ(run.lines[3].state, amicmd::keysIncomplete);
  EXPECT_TRUE(shows(run, "Either specify all keys, or set at least one key to \"*\".")) << run.shown;
  // The rows of a query without values: no row is sent an empty modify.
  EXPECT_EQ(run.lines[4].state, amicmd::queryModeEntered);
  EXPECT_EQ(run.lines[5].state, amicmd::done);
  EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp from=a to=b speed=5", "modify_imp from=a to=b speed=9",
                                                  "modify_imp from=a to=c speed=9"}));
  EXPECT_EQ(after.contexts, (std::vector<std::string>{"links a b"}));
  EXPECT_EQ(after.mode, "amiTest links");
}

TEST(RowCommands, DeleteOneRowAQueryOrAll) {
  store_setup two{{{"a", "b"}, {"a", "c"}, {"d", "e"}}, 7, nullptr, nullptr};
  session_run run =
      run_lines(smdb_table__amiTestLink, two,
                {"no amiTest links a b", "no amiTest links x* *", "no amiTest links a", "no amiTest links a *"});
  EXPECT_EQ(run.lines[0].state, amicmd::done);
  EXPECT_EQ(run.lines[1].state, amicmd::noSuchEntry);
  EXPECT_TRUE(shows(run, "entry doesn't exist.")) << run.shown;
  EXPECT_EQ(run.lines[2].state, amicmd::keysIncomplete);
  EXPECT_TRUE(shows(run, "Either specify a value for the following field:\r\n")) << run.shown;
  EXPECT_TRUE(shows(run, "\t \"to\" or set it to \"*\".\r\n")) << run.shown;
  EXPECT_EQ(run.lines[3].state, amicmd::done);
  EXPECT_TRUE(shows(run, "1 entry was deleted.")) << run.shown;
  EXPECT_EQ(run.stored, 1u);

  // "*" deletes everything without asking when no one can be asked.
  store_setup batch = two;
  batch.prepare = [](memory_store&, ami& s) { s.env.interactive = false; };
  session_run all = run_lines(smdb_table__amiTestLink, batch, {"no amiTest links *"});
  EXPECT_EQ(all.lines[0].state, amicmd::done);
  EXPECT_EQ(all.stored, 0u);
}

TEST(RowCommands, OwnerFailuresAreReportedWithTheirTexts) {
  struct Case {
    cairn_err code;
    const char* text;
  } cases[] = {{CAIRN_CMD_FAILED, "command failed"},
               {CAIRN_DUPLICATE_ENTRY, "duplicate entry"},
               {CAIRN_NOT_AUTHORIZED, "not authorized for that command"},
               {CAIRN_WRITES_DISABLED, "writes are disabled"},
               {CAIRN_BROKER_EXITED, "CAIRN Broker exited"}};
  for (const Case& c : cases) {
    store_setup failing{{{"a", "b"}}, 7, nullptr, nullptr};
    failing.prepare = [&](memory_store& store, ami&) { store.failures["remove_imp"] = c.code; };
    session_run run = run_lines(smdb_table__amiTestLink, failing, {"no amiTest links a b"});
    EXPECT_EQ(run.lines[0].state, amicmd::failed) << c.text;
    EXPECT_TRUE(shows(run, std::string("deletion failed: ") + c.text)) << run.shown;
  }
}

TEST(RowCommands, NoTerminalNoQuestions) {
  store_setup asking{{{"a", "b"}}, 7, nullptr, nullptr};
  asking.prepare = [](memory_store& store, ami& s) {
    store.failures["remove_imp"] = CAIRN_CONFIRM_NEEDED;
    s.noTerminal = true;
    s.scriptOutAttached = true;
  };
  session_run run = run_lines(smdb_table__amiTestLink, asking, {"no amiTest links a b"});
  EXPECT_EQ(run.lines[0].state, amicmd::rowEngineStopped);
  EXPECT_EQ(run.calls["remove_imp"], 1);
}

TEST(RowCommands, TheCliSettingsLimitThePromptAndTheTimeOut) {
  struct Case {
    const char* line;
    int state;
    const char* message;
  } cases[] = {
      {"amiTest cliSettings defaultPrompt abcdefghijklmnopq", amicmd::failed,
       "Prompt length cannot exceed 16 characters."},
      {"amiTest cliSettings defaultautoLogoutTimeout 61", amicmd::failed, "Time out length cannot exceed 60 minutes."},
      {"amiTest cliSettings defaultPrompt abcdefghijklmnop", amicmd::done, nullptr},
      {"amiTest cliSettings defaultautoLogoutTimeout 60", amicmd::done, nullptr},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::string prompt;
  store_setup one{{{}}, 7, nullptr, [&](ami& s) { prompt = s.basePrompt; }};
  session_run run = run_lines(smdb_table__amicfgview, one, lines);
  for (size_t n = 0; n < std::size(cases); ++n) {
    EXPECT_EQ(run.lines[n].state, cases[n].state) << cases[n].line;
    if (cases[n].message) {
      EXPECT_TRUE(shows(run, cases[n].message)) << run.shown;
    }
  }
  EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp defaultPrompt=abcdefghijklmnop",
                                                  "modify_imp defaultautoLogoutTimeout=60"}));
  EXPECT_EQ(prompt, "abcdefghijklmnop");
}

// A mod-or-show command of the settings: a single row.
const std::string promptLayout = row_layout::down({{11, 20, "Prompt"}});
const amicmd_format_properties promptFormat[] = {{nullptr, "Settings\n", promptLayout.c_str(), nullptr, "End\n"}};
const amicmd_smdb_arg_show settingsArg{
    &smdb_table__amicfgview, "amiTestModes settings", "The settings", amicmd_visible, nullptr, 1, 0, promptFormat};
const amicmd_smdbmod_or_show settings{&settingsArg};

TEST(RowCommands, ModOrShowShowsTheSingleRowOrChangesIt) {
  const std::vector<std::string> stored(13, "");
  std::vector<std::string> withPrompt = stored;
  withPrompt[11] = "box>";
  struct Case {
    std::vector<std::vector<std::string>> rows;
    const char* line;
    int state;
    const char* shown;
    size_t writes;
  } cases[] = {
      {{withPrompt}, "amiTestModes settings", amicmd::done, "Settings\r\nPrompt", 0},
      {{}, "amiTestModes settings", amicmd::tableEmpty, "entry doesn't exist.", 0},
      {{withPrompt}, "amiTestModes settings defaultPrompt new>", amicmd::done, nullptr, 1},
      {{},
       "amiTestModes settings defaultPrompt new>",
       amicmd::noSuchEntry,
       "modification failed: entry doesn't exist\r\n       entry doesn't exist.",
       0},
  };
  for (const Case& c : cases) {
    session_run run = run_lines(smdb_table__amicfgview, {c.rows, 7, nullptr, nullptr}, {c.line});
    EXPECT_EQ(run.lines[0].state, c.state) << c.line << run.shown;
    if (c.shown) {
      EXPECT_TRUE(shows(run, c.shown)) << c.line << run.shown;
    }
    EXPECT_EQ(run.writes.size(), c.writes) << c.line;
  }
  session_run shown = run_lines(smdb_table__amicfgview, {{withPrompt}, 7, nullptr, nullptr}, {"amiTestModes settings"});
  EXPECT_TRUE(shows(shown, "box>")) << shown.shown;
  EXPECT_TRUE(shows(shown, "End")) << shown.shown;
}

TEST(RowCommands, AGeneratedSingleRowIsShownOrChangedAtItsPath) {
  struct Case {
    std::vector<std::vector<std::string>> rows;
    line_case run;
  } cases[] = {
      {{{"utc", "60"}}, {"amiTest clock", amicmd::done, "utc", {}}},
      {{}, {"amiTest clock", amicmd::tableEmpty, "entry doesn't exist.", {}}},
      {{{"utc", "60"}}, {"amiTest clock zone cet", amicmd::done, nullptr, {"modify_imp zone=cet"}}},
      {{{"utc", "60"}}, {"show amiTest clock", amicmd::done, "utc", {}}},
  };
  for (const Case& c : cases)
    expect_line(run_lines(smdb_table__amiTestClock, {c.rows, 7, nullptr, nullptr}, {c.run.line}), c.run);
}

// The modify commands of a row without keys, one of them below the other,
// as the broker's metadata makes them: the upper one is the command of the
// row's mode, which the lower one's line enters without key words.
const amicmd_smdb_arg keylessArg{&smdb_table__amiTestClock, "amiTestKeyless clock", "The clock", amicmd_visible};
const amicmd_smdbmodify keyless{&keylessArg};
const amicmd_smdb_arg keylessBelowArg{&smdb_table__amiTestClock, "amiTestKeyless clock again", "The clock again",
                                      amicmd_visible};
const amicmd_smdbmodify keylessBelow{&keylessBelowArg};

TEST(RowCommands, ACommandBelowTheModeOfARowWithoutKeysChangesItsRow) {
  const line_case cases[] = {
      {"amiTestKeyless clock again zone cet", amicmd::done, nullptr, {"modify_imp zone=cet"}},
      {"amiTestKeyless clock zone cet", amicmd::modeEntered, nullptr, {"modify_imp zone=cet"}},
      {"amiTestKeyless clock again ?", amicmd::done, "zone", {}},
  };
  for (const line_case& c : cases)
    expect_line(run_lines(smdb_table__amiTestClock, {{{"utc", "60"}}, 7, nullptr, nullptr}, {c.line}), c);
  standing_in after;
  run_lines(smdb_table__amiTestClock, {{{"utc", "60"}}, 7, nullptr, after.recorder()}, {"amiTestKeyless clock"});
  EXPECT_EQ(after.mode, "amiTestKeyless clock") << "the row's mode is entered";
}

TEST(RowCommands, AModifyOfAnAlarmReadsItFirst) {
  const line_case cases[] = {
      {"amiTest alarms 1 risingThreshold 9", amicmd::done, nullptr, {"modify_imp index=1 risingThreshold=9"}},
      {"amiTest alarms 2 risingThreshold 9", amicmd::failed, "Modification failed: entry doesn't exist", {}},
  };
  for (const line_case& c : cases) {
    session_run run = run_lines(smdb_table__alarm_view, {{{"1", "load", "5"}}, 7, nullptr, nullptr}, {c.line});
    expect_line(run, c);
    EXPECT_EQ(run.calls["get_imp"], 1) << c.line;
    EXPECT_EQ(run.calls["modify_imp"], int(c.writes.size())) << c.line;
  }
}

// What stands for the alarms' create command: it records the words.
test_command alarmCreate{"amiTestAlarms create", "Create an alarm", false};

TEST(RowCommands, AnImportedAlarmGoesToTheAlarmsCreateCommand) {
  test_command& create = alarmCreate;
  create.answer = amicmd::modeEntered;
  struct Case {
    const amicmd* published;
    int state;
    std::vector<std::string> runs;
  } cases[] = {
      {nullptr, amicmd::notFound, {}},
      {&create, amicmd::modeEntered, {"1 risingThreshold 9"}},
  };
  for (const Case& c : cases) {
    create.runs.clear();
    store_setup importing{{{"1", "load", "5"}}, 7, nullptr, nullptr};
    importing.prepare = [&](memory_store&, ami& s) {
      s.env.internalizing = true;
      vigil_alarm_new_ptr = c.published;
    };
    importing.after = [](ami& s) {
      s.env.internalizing = false;
      vigil_alarm_new_ptr = nullptr;
    };
    session_run run = run_lines(smdb_table__alarm_view, importing, {"amiTest alarms 1 risingThreshold 9"});
    EXPECT_EQ(run.lines[0].state, c.state) << run.shown;
    EXPECT_EQ(create.runs, c.runs);
    EXPECT_EQ(run.calls["modify_imp"], 0);
  }
}

TEST(RowCommands, ABracedSelectionNamesTheRowsOfAnyField) {
  const line_case cases[] = {
      {"show amiTest links {speed 2}", amicmd::done, "c", {}},
      {"amiTest links {speed 2} speed 9", amicmd::done, "1 entry was modified.", {"modify_imp from=a to=c speed=9"}},
      {"amiTest links {speed 2}", amicmd::usagePrinted, "You must provide at least one value on a modify query", {}},
      {"no amiTest links {from a to * speed 1}", amicmd::done, nullptr, {"remove_imp from=a to=b speed=1"}},
      {"show amiTest links {speed 1 speed 2}", amicmd::failed, "\"speed\" was not expected", {}},
  };
  for (const line_case& c : cases)
    expect_line(run_lines(smdb_table__amiTestLink, {{{"a", "b", "1"}, {"a", "c", "2"}}, 7, nullptr, nullptr}, {c.line}),
                c);
  // The show of a selection shows only its rows.
  session_run shown = run_lines(smdb_table__amiTestLink, {{{"a", "b", "1"}, {"a", "c", "2"}}, 7, nullptr, nullptr},
                                {"show amiTest links {speed 2}"});
  EXPECT_FALSE(shows(shown, "b\r\n")) << shown.shown;
}

// A table of type-based views chosen by its field "kind" ("special" by
// default), and the view of its special rows.
constexpr uint32_t kSettable = FIELD_CREATABLE | FIELD_MODIFIABLE;
const char* const specialKind[] = {"special", nullptr};
const field_properties tvViewFields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kSettable, "kind", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kSettable, "extra", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties tvViewRecord{{1, 2, 0, 0},
                              TABLE_CREATABLE | TABLE_MODIFIABLE,
                              0,
                              0,
                              "amiTestTvSpecial",
                              "special rows",
                              tvViewFields,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
smdb_table tvViewTable(tvViewRecord);
const tbview tvViews[] = {{"special", &tvViewTable}, {nullptr, nullptr}};
const field_properties tvFields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kSettable, "kind", nullptr, "", &smdb_type_text_instance, specialKind, nullptr},
    {kSettable, "extra", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kSettable, "other", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties tvRecord{{1, 3, 0, 0},
                          TABLE_CREATABLE | TABLE_MODIFIABLE | 1,
                          0,
                          0,
                          "amiTestTv",
                          "rows of kinds",
                          tvFields,
                          nullptr,
                          nullptr,
                          nullptr,
                          tvViews,
                          nullptr,
                          nullptr};
smdb_table tvTable(tvRecord);
const amicmd_smdb_arg tvNewArg{&tvTable, "amiTestModes tv new", "Create a row", amicmd_visible};
const amicmd_smdbnew tvNew{&tvNewArg};
const amicmd_smdb_arg tvModifyArg{&tvTable, "amiTestModes tv", "Change or enter rows", amicmd_visible};
const amicmd_smdbmodify tvModify{&tvModifyArg};

TEST(RowCommands, ACreateOfATypeBasedViewGoesToTheViewItsKindNames) {
  memory_store special(tvViewTable);
  session_run run = run_lines(tvTable, {{}, 7, nullptr, nullptr},
                              {"amiTestModes tv new a kind special extra x", "amiTestModes tv new b kind plain other y",
                               "amiTestModes tv new c extra z"});
  for (const line_run& line : run.lines) EXPECT_EQ(line.state, amicmd::done) << run.shown;
  EXPECT_EQ(special.writes, (std::vector<std::string>{"create_imp name=a kind=special extra=x",
                                                      "create_imp name=c extra=z"}));  // the default kind
  EXPECT_EQ(run.writes, (std::vector<std::string>{"create_imp name=b kind=plain other=y"}));
}

TEST(RowCommands, AModifyOfTypeBasedViewsChangesOnlyTheRowsWhoseViewHasTheFields) {
  // The special rows' view has no field "other".
  struct Case {
    const char* line;
    std::vector<std::string> writes;
  } cases[] = {
      {"amiTestModes tv * extra q", {"modify_imp name=a extra=q", "modify_imp name=b extra=q"}},
      {"amiTestModes tv * other q", {"modify_imp name=b other=q"}},
      {"amiTestModes tv {extra x} other q", {}},
  };
  for (const Case& c : cases) {
    session_run run =
        run_lines(tvTable, {{{"a", "special", "x", ""}, {"b", "plain", "", ""}}, 7, nullptr, nullptr}, {c.line});
    EXPECT_EQ(run.writes, c.writes) << c.line << run.shown;
  }
  refp<smdb_iterator> other(new smdb_iterator(smdb_table__amiTestLink, nullptr));
  EXPECT_FALSE(tvTable.addTvModifyQuery(*other));
  EXPECT_FALSE(other->query());
}

TEST(RowCommands, TheModeOfARowOfATypeBasedViewStandsOnItsView) {
  // Inside the mode of a special row only its view's fields are set; the
  // change goes to the row itself.
  struct Case {
    const char* row;
    const char* table;  // of the mode's row
    std::vector<std::string> writes;
    bool refused;  // "other z"
  } cases[] = {
      {"a", "amiTestTvSpecial", {"modify_imp name=a extra=z"}, true},
      {"b", "amiTestTv", {"modify_imp name=b other=z", "modify_imp name=b extra=z"}, false},
  };
  memory_store special(tvViewTable);
  for (const Case& c : cases) {
    std::string table;
    store_setup rows{{{"a", "special", "x", ""}, {"b", "plain", "", ""}}, 7, nullptr, [&](ami& s) {
                       if (!s.contexts.empty()) table = s.contexts.back()->iterator()->table().getName();
                     }};
    session_run run = run_lines(tvTable, rows, {std::string("amiTestModes tv ") + c.row, "other z", "extra z"});
    EXPECT_EQ(table, c.table) << c.row << run.shown;
    EXPECT_EQ(run.writes, c.writes) << c.row << run.shown;
    EXPECT_EQ(shows(run, "\"other z\" is not a recognized command"), c.refused) << run.shown;
  }
}

TEST(RowCommands, APushingOwnerIsAskedAgainBehindOneProgressLine) {
  // The owner answers "pushing message" twice, then serves; under the
  // one-line flag its text is cut at a line break or 79 characters.
  const std::string longText(100, 'p');
  struct Case {
    bool oneLine;
    std::string text;
    std::string line;  // between the carriage returns
  } cases[] = {
      {false, "Working", "Working"},
      {true, "Step 1\nStep 2", "Step 1" + std::string(73, ' ')},
      {true, longText, std::string(79, 'p')},
  };
  for (const Case& c : cases) {
    store_setup pushing{{{"a", "b", "1"}},
                        7,
                        [&](memory_store& store, ami& s) {
                          s.env.pushText = c.text;
                          s.env.pushFlag = c.oneLine;
                          store.answer = [](const std::string& hook, int call) {
                            return hook == "modify_imp" && call <= 2 ? CAIRN_PUSHING_MESSAGE : CAIRN_SUCCESS;
                          };
                        },
                        nullptr};
    session_run run = run_lines(smdb_table__amiTestLink, pushing, {"amiTest links a b speed 5"});
    EXPECT_EQ(run.calls["modify_imp"], 3) << c.text;
    EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp from=a to=b speed=5"})) << c.text;
    const std::string progress = "\r" + c.line + "\r";
    const size_t first = run.shown.find(progress);
    EXPECT_NE(first, std::string::npos) << c.text << run.shown;
    EXPECT_NE(run.shown.find(progress, first + 1), std::string::npos) << "rewritten in place";
  }
}

TEST(RowCommands, AFailureMidQueryKeepsTheRowsDone) {
  store_setup failing{{{"a", "b", "1"}, {"a", "c", "2"}, {"a", "d", "3"}},
                      7,
                      [](memory_store& store, ami&) {
                        store.answer = [](const std::string& hook, int call) {
                          return hook == "modify_imp" && call == 2 ? CAIRN_RESOURCE_IN_USE : CAIRN_SUCCESS;
                        };
                      },
                      nullptr};
  session_run run = run_lines(smdb_table__amiTestLink, failing, {"amiTest links a * speed 9"});
  EXPECT_EQ(run.writes, (std::vector<std::string>{"modify_imp from=a to=b speed=9"}));
  EXPECT_TRUE(shows(run, "modification failed: resource in use for entry \"a c\"")) << run.shown;
  EXPECT_TRUE(shows(run, "1 entry was modified.")) << run.shown;
}

TEST(RowCommands, BadInputChangesNothing) {
  struct Case {
    const char* line;
    int state;
    const char* message;
  } cases[] = {
      {"amiTest links a b bogus 5", amicmd::failed, "\"bogus\" is an invalid value for field \"speed\""},
      {"amiTest links a b speed 1 speed 2", amicmd::failed, "\"speed\" was not expected"},
      {"amiTest links a b speed 99999999999", amicmd::failed, nullptr},
      {"amiTest links a b speed x", amicmd::failed, nullptr},
      {"amiTest links new * c", amicmd::queryOnCreate, "Queries can only be used with \"show\", \"modify\", and"},
      {"amiTest cliSettings *", amicmd::usagePrinted, "You must provide at least one value on a modify query"},
      {"no amiTest links {a", amicmd::failed, "Unable to parse command"},
      {"no amiTest links a b 7", amicmd::noSuchEntry, "entry doesn't exist."},  // a query of the speed too
  };
  for (const Case& c : cases) {
    session_run run = run_lines(smdb_table__amiTestLink, {{{"a", "b", "1"}}, 7, nullptr, nullptr}, {c.line});
    EXPECT_EQ(run.lines[0].state, c.state) << c.line << run.shown;
    if (c.message) {
      EXPECT_TRUE(shows(run, c.message)) << c.line << run.shown;
    }
    EXPECT_TRUE(run.writes.empty()) << c.line;
    EXPECT_EQ(run.stored, 1u) << c.line;
  }
}

TEST(RowCommands, TheEchoAndTheLogMaskAPassword) {
  std::string log;
  store_setup echoing{{},
                      7,
                      [](memory_store&, ami& s) {
                        s.cmdEcho = true;
                        EXPECT_TRUE(s.openCliLog("/ram/echo.log"));
                      },
                      [&](ami& s) {
                        s.closeCliLog();
                        log = read_file("/ram/echo.log");
                      }};
  session_run run = run_lines(smdb_table__amiTestSecret, echoing,
                              {"amiTest accounts new al password hunter2", "amiTest accounts al pass hunter3"});
  EXPECT_EQ(run.lines[0].state, amicmd::done) << run.shown;
  EXPECT_EQ(run.lines[1].state, amicmd::modeEntered) << run.shown;
  EXPECT_NE(run.shown.find("( amiTest accounts new al password ********  )"), std::string::npos) << run.shown;
  EXPECT_NE(run.shown.find("( amiTest accounts al pass ********  )"), std::string::npos) << run.shown;
  EXPECT_EQ(run.shown.find("hunter"), std::string::npos) << run.shown;
  EXPECT_NE(log.find("( amiTest accounts new al password ********  )"), std::string::npos) << "[" << log << "]";
  EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
}

// What the operator answers a question for lines of text: the text of a
// file the session reads its multi-line input from.
class text_input {
 public:
  void open(const char* text) {
    write_file("/ram/note.txt", text);
    file_ = ose::fopen("/ram/note.txt", "r");
    ose::set_envp(ose::current_process(), "AMI_RC_IN_FILE", ose::OSADDRESS(file_));
  }
  void close() {
    ose::set_envp(ose::current_process(), "AMI_RC_IN_FILE", 0);
    ose::fclose(file_);
  }

 private:
  ose::FILE* file_ = nullptr;
};

TEST(RowCommands, NewAsksOnceForTheFinalText) {
  struct Case {
    const char* input;  // what the operator gives, from a file
    int state;
    size_t stored;
  } cases[] = {
      {"first line\nsecond\n(ctrl-z)\n", amicmd::done, 1},
      {"", amicmd::failed, 0},  // no text: the create's failure is reported
  };
  for (const Case& c : cases) {
    text_input input;
    store_setup setup{{}, 7, nullptr, nullptr};
    setup.prepare = [&](memory_store&, ami&) { input.open(c.input); };
    setup.after = [&](ami&) { input.close(); };
    session_run run = run_lines(smdb_table__amiTestNote, setup, {"amiTest notes new n1"});
    EXPECT_EQ(run.lines[0].state, c.state) << run.shown;
    EXPECT_EQ(run.stored, c.stored);
    EXPECT_EQ(run.calls["create_imp"], int(c.stored)) << run.shown;  // the first try never reached it
  }
}

// The records of the row operations the session audited, each "<text> ::
// <status>": the session's process stands in for the event manager, with
// the CLI's audit of changes on.
class audit_records {
 public:
  void open() {
    loadmod::test::be_the_event_manager();
    amiset_audit = true;
  }
  std::vector<std::string> collect() {
    amiset_audit = false;
    std::vector<std::string> records;
    constexpr uint32_t kText = loadmod::EVT_HEADER_BYTES + 160, kStatus = loadmod::EVT_HEADER_BYTES + 416;
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::test::Sel{loadmod::EVT_SIGNAL})) {
      const std::string text = loadmod::test::text_at(sig, kText, 256);
      const bool rowOperation =
          text.starts_with("create :: ") || text.starts_with("modify :: ") || text.starts_with("remove :: ");
      if (ose::get32(sig, loadmod::EVT_OFF_ID) == kCliAuditEvent && rowOperation)
        records.push_back(text + " :: " + loadmod::test::text_at(sig, kStatus, 12));
      ose::free_buf(&sig);
    }
    return records;
  }

 private:
  static constexpr uint32_t kCliAuditEvent = 0x3E0000;
};

// A modify at a path below the links' mode: from inside the mode the audit
// names the row the mode stands on.
const amicmd_smdb_arg linkTuneArg{&smdb_table__amiTestLink, "amiTest links tune", "Tune a link", amicmd_visible};
const amicmd_smdbmodify linkTune{&linkTuneArg};

TEST(RowCommands, TheAuditRecordsEveryChangeButAModifyWithoutValuesAndACreateAwaitingItsText) {
  struct Case {
    smdb_table& table;
    std::vector<std::string> lines;
    const char* input;  // the final text the operator gives, or null
    cairn_err failure;  // of every modify
    std::vector<std::string> records;
  } cases[] = {
      {smdb_table__amiTestLink,
       {"amiTest links a b speed 5"},
       nullptr,
       0,
       {"modify :: amiTest links from \"a\" to \"b\" speed \"5\" :: Success"}},
      {smdb_table__amiTestLink,
       {"amiTest links a b speed 5"},
       nullptr,
       CAIRN_CMD_FAILED,
       {"modify :: amiTest links from \"a\" to \"b\" speed \"5\" :: Error"}},
      {smdb_table__amiTestLink, {"amiTest links a b"}, nullptr, 0, {}},  // the row's mode entered, nothing changed
      {smdb_table__amiTestLink,
       {"amiTest links new c d speed 2"},
       nullptr,
       0,
       {"create :: amiTest links new from \"c\" to \"d\" speed \"2\" :: Success"}},
      {smdb_table__amiTestLink,
       {"no amiTest links a b"},
       nullptr,
       0,
       {"remove :: amiTest delete links from \"a\" to \"b\" :: Success"}},
      {smdb_table__amiTestLink,
       {"amiTest links a b", "tune speed 4"},
       nullptr,
       0,
       {"modify :: amiTest links a b tune from \"a\" to \"b\" speed \"4\" :: Success"}},
      // Only the create that carries the text the operator was asked for.
      {smdb_table__amiTestNote,
       {"amiTest notes new n1"},
       "first line\n(ctrl-z)\n",
       0,
       {"create :: amiTest notes new name \"n1\" body <suppressed> :: Success"}},
      {smdb_table__amiTestNote, {"amiTest notes new n1"}, "", 0, {}},
  };
  for (const Case& c : cases) {
    audit_records audit;
    text_input input;
    std::vector<std::string> records;
    store_setup setup{{}, 7, nullptr, nullptr};
    if (&c.table == &smdb_table__amiTestLink) setup.rows = {{"a", "b", "1"}};
    setup.prepare = [&](memory_store& store, ami&) {
      if (c.failure) store.failures["modify_imp"] = c.failure;
      if (c.input) input.open(c.input);
      audit.open();
    };
    setup.after = [&](ami&) {
      records = audit.collect();
      if (c.input) input.close();
    };
    session_run run = run_lines(c.table, setup, c.lines);
    EXPECT_EQ(records, c.records) << c.lines.back() << run.shown;
  }
}

TEST(RowCommands, TheRowEngineModifiesARowWithoutValuesUnaudited) {
  std::vector<std::string> records;
  int modifies = 0;
  in_session([&](ami& s) {
    memory_store store(smdb_table__amiTestLink);
    store.put({"a", "b", "1"});
    audit_records audit;
    audit.open();
    refp<smdb_iterator> it(smdb_table::defaultMakeIterator(&s.env, smdb_table__amiTestLink));
    it->row().fromString(0, "a");
    it->row().fromString(1, "b");
    EXPECT_FALSE(linkTune.runcmd(*it, amicmd_smdb::modifyOp, &s, true));
    it->row().fromString(2, "7");
    EXPECT_FALSE(linkTune.runcmd(*it, amicmd_smdb::modifyOp, &s, true));
    records = audit.collect();
    modifies = store.calls["modify_imp"];
  });
  EXPECT_EQ(modifies, 2);
  EXPECT_EQ(records,
            (std::vector<std::string>{"modify :: amiTest links tune from \"a\" to \"b\" speed \"7\" :: Success"}));
}

}  // namespace
}  // namespace cairn::test
