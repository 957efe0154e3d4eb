// The show commands of the tests' documents, as the generator writes them,
// in a session over rows kept in memory: the rows in their formats, the
// texts of nothing to show, and the results the table queries ask for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/amicmd_smdb.h"
#include "table_session.h"

namespace cairn::test {
namespace {

// The lines in a privileged session (the table queries need it) over the
// ports table holding `rows`.
session_run show_lines(const std::vector<std::vector<std::string>>& rows, const std::vector<std::string>& lines) {
  // The 3 makes the session privileged. The first null stands where AnInterruptEndsTheRows passes
  // a function that is given the store and the session.
  return run_lines(smdb_table__amiTestShow, {rows, 3, nullptr, nullptr}, lines);
}

// The create of the alarms that monitor requests make, where a session
// finds it.
const amicmd_smdb_arg alarmArg{&smdb_table__monitor_mgmt_app, "vigil debug alarm new", "create an alarm", 0};
// Built from the address of alarmArg, which therefore has to stay alive as long as the command;
// both last for the whole program.
const amicmd_smdbnew alarmNew{&alarmArg};

TEST(ShowCommands, AMonitorRequestCreatesTheAlarmThatWatchesTheField) {
  struct Case {
    const char* line;
    int state;
    const char* message;
    std::vector<std::string> alarms;
  } cases[] = {
      {"monitor amiTest ports a1 count alarm rising 5",
       amicmd::done,
       nullptr,
       {"create_imp id=1 tableName=amiTestShow baseCommand=amiTest ports "
        "filterFieldAndValues=port a1  fieldName=count rising=5"}},
      {"monitor amiTest ports a1 count", amicmd::incomplete, "You must provide the alarm criteria values", {}},
      {"monitor amiTest ports a1", amicmd::incomplete, "You must provide the field name to be monitored", {}},
  };
  // The cases drop words from the end of the request. Without "alarm rising 5" the criteria are
  // missing, and without "count" the field name is; both end as incomplete.
  for (const Case& c : cases) {
    // The store has to exist before the lines run, since the request's create lands in it and is
    // recorded in writes.
    memory_store alarms(smdb_table__monitor_mgmt_app);
    session_run run = show_lines({{"a1", "x", "", "7"}}, {c.line});
    EXPECT_EQ(run.lines[0].state, c.state) << c.line << run.shown;
    if (c.message) {
      EXPECT_NE(run.shown.find(c.message), std::string::npos) << c.line << run.shown;
    }
    // For the incomplete requests the expected list is empty, so nothing may be written before the
    // whole line has been checked.
    EXPECT_EQ(alarms.writes, c.alarms) << c.line << run.shown;
  }
}

TEST(ShowCommands, TheGeneratedCommandsStandAtTheirPaths) {
  for (const char* path : {"amiTest disp ports", "amiTest disp portList", "amiTest disp vSwitches",
                           "amiTest vSwitches new", "amiTest vSwitches", "amiTest delete vSwitches"})
    EXPECT_NE(amidir::findCommandByFullPath(path), nullptr) << path;
  EXPECT_EQ(amidir::findCommandByFullPath("amiTest ports new"), nullptr);  // the owner serves no creates
  // In the command's path disp follows the table's group, whereas the line a user types begins
  // with show: "show amiTest ports".
  const amicmd* show = amidir::findCommandByFullPath("amiTest disp ports");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->type(), amicmd::smdbshow);
  EXPECT_EQ(show->table(), &smdb_table__amiTestShow);
  ASSERT_NE(show->showArg(), nullptr);
  EXPECT_STREQ(show->showArg()->emptyText, "No port is shown.");
  // One format prints rows as columns and the other is the verbose list of fields; the next test
  // prints both.
  EXPECT_EQ(show->showArg()->formatCount, 2);
}

TEST(ShowCommands, RowsInTheirFormats) {
  session_run run = show_lines({{"a1", "one two three", "", "7"}, {"b2", "x"}},
                               {"show amiTest ports", "show amiTest ports a1", "show amiTest ports verbose b2"});
  EXPECT_EQ(run.lines[0].state, amicmd::done);
  // The text column is 10 wide, so "one two three" breaks after its second word and "three" goes
  // on below, under the same column. Row b2 was given no count and shows N/A.
  EXPECT_NE(run.shown.find("port   text       count\r\n"
                           "------ ---------- -----\r\n"
                           "a1     one two    7\r\n"
                           "       three\r\n"
                           "b2     x          N/A\r\n"),
            std::string::npos)
      << run.shown;
  // One keyed row: the header and the row.
  EXPECT_EQ(run.lines[1].state, amicmd::done);
  // The first listing contains the same text, so the search starts at its b2 row, which comes
  // after that match. Only the output of the second command can satisfy it.
  EXPECT_NE(run.shown.find("-----\r\na1     one two    7\r\n       three\r\n", run.shown.find("b2")), std::string::npos)
      << run.shown;
  // The verbose format lists the fields.
  EXPECT_EQ(run.lines[2].state, amicmd::done);
  EXPECT_NE(run.shown.find("port   b2\r\ntext   x\r\nother  N/A\r\ncount  N/A\r\n"), std::string::npos) << run.shown;
}

TEST(ShowCommands, NothingToShow) {
  // Three kinds of nothing: without a key the table's own empty text is shown, a pattern gives the
  // general message and noMatch, and the row count still sets "0" although its state is noMatch
  // too.
  session_run empty = show_lines({}, {"show amiTest ports", "show amiTest ports a*", "getRowCount amiTest ports"});
  EXPECT_EQ(empty.lines[0].state, amicmd::tableEmpty);
  EXPECT_NE(empty.shown.find("No port is shown.\r\n"), std::string::npos) << empty.shown;
  EXPECT_EQ(empty.lines[1].state, amicmd::noMatch);
  EXPECT_NE(empty.shown.find("There are no entries matching your query.\r\n"), std::string::npos) << empty.shown;
  EXPECT_EQ(empty.lines[2].state, amicmd::noMatch);
  EXPECT_EQ(empty.lines[2].count, "0");

  // Here the table has a row, but not the one asked for, and the answer is the same as for a
  // pattern that matches nothing.
  session_run other = show_lines({{"a"}}, {"show amiTest ports zz"});
  EXPECT_EQ(other.lines[0].state, amicmd::noMatch);
  EXPECT_NE(other.shown.find("There are no entries matching your query."), std::string::npos) << other.shown;
}

TEST(ShowCommands, TheTableQueriesResults) {
  session_run run = show_lines({{"a", "t1"}, {"b", "t2"}},
                               {"getKey amiTest ports", "getRowCount amiTest ports", "getRowCount amiTest ports a",
                                "getRow amiTest ports b", "getField amiTest ports"});
  EXPECT_EQ(run.lines[0].keys, " {port {a} } {port {b} }");
  EXPECT_EQ(run.lines[1].count, "2");
  EXPECT_EQ(run.lines[2].count, "1");
  // Fields without a value are left out: row b has only its port and text, so other and count do
  // not appear.
  EXPECT_EQ(run.lines[3].rows, "{{port {b}} {text {t2}} } ");
  EXPECT_EQ(run.lines[4].state, amicmd::incomplete);
  EXPECT_NE(run.shown.find("You must provide a field name to get its value"), std::string::npos) << run.shown;
}

TEST(ShowCommands, FieldValuesAndClearingCounters) {
  session_run run = show_lines({{"a", "t1"}, {"b", "t2"}}, {"getField amiTest ports * text", "clear amiTest ports"});
  EXPECT_EQ(run.lines[0].state, amicmd::done) << run.shown;
  // The "*" stands for the key and selects both rows, so the values of text are gathered in row
  // order into one list.
  EXPECT_EQ(run.lines[0].field, " {t1 t2 }");
  EXPECT_EQ(run.lines[1].state, amicmd::done) << run.shown;  // no field named: every counter
}

TEST(ShowCommands, AnInterruptEndsTheRows) {
  for (bool ctrlC : {true, false}) {
    session_run run = run_lines(smdb_table__amiTestShow,
                                {{{"a"}, {"b"}},
                                 3,
                                 [&](memory_store&, ami& s) {
                                   // Both flags are set by hand, as an interrupt would leave them.
                                   // interruptState stops the rows, and ctrlCSeen decides only
                                   // which of the two states is reported.
                                   s.interruptState = true;
                                   s.ctrlCSeen = ctrlC;
                                 },
                                 nullptr},
                                {"show amiTest ports"});
    EXPECT_EQ(run.lines[0].state, ctrlC ? amicmd::ctrlC : amicmd::aborted);
    EXPECT_NE(run.shown.find("The command was aborted before completing.\r\n"), std::string::npos) << run.shown;
    // A printed row would show its key padded to the column width, "a" followed by blanks, so this
    // finds any row that slipped out before the stop.
    EXPECT_EQ(run.shown.find("a  "), std::string::npos) << run.shown;
  }
}

TEST(ShowCommands, AResultBeyond8KbIsRefused) {
  std::vector<std::vector<std::string>> rows;
  // Each row carries 100 characters of text, so 100 rows pass 10000 and exceed the 8 KB limit. The
  // keys alone take 16 characters a row, as in " {port {p1000} }", or 1600 in all.
  for (int n = 0; n < 100; ++n) rows.push_back({"p" + std::to_string(1000 + n), std::string(100, 'x')});
  session_run run = show_lines(rows, {"getRow amiTest ports", "getKey amiTest ports"});
  EXPECT_EQ(run.lines[0].state, amicmd::resultTooBig);
  // The result is refused as a whole: no partial list is left for the caller.
  EXPECT_EQ(run.lines[0].rows, "");
  EXPECT_NE(run.shown.find("String too big, limited to 8Kb"), std::string::npos) << run.shown;
  EXPECT_EQ(run.lines[1].state, amicmd::done);  // 100 keys fit
}

}  // namespace
}  // namespace cairn::test
