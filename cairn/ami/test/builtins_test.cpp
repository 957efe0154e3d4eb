// What the built-in commands do: their words, texts and result states, the
// session state they change, and what they refuse.

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "amitables_tables.h"
#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/command_choice.h"
#include "cairn/smdb/smdb_table.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

// Drives the built-in commands through real sessions and checks the state each line ends in, the
// text the terminal shows and the session fields it changes. Typed lines pass through the
// session's own command search, while direct calls skip that search to reach a command's inner
// checks. Sessions run over a fresh command tree, and the tests set the access mode by hand: 1 is
// where a session starts, 3 follows "enable" and 7 follows "configure". Refusals depend on both
// that mode and the session's profile. Tests that need Tcl lend the session an interpreter and
// take it back before the session ends.
constexpr int kExecute = rline::lineDone;

// Counts matches that do not overlap, as the search resumes behind each one found: "aa" occurs
// once in "aaa". The part must not be empty, since the search would then never advance.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Puts the line into the line editor as well as handing it to process, so a command that looks at
// the editor finds the same text. It does not add the line to the history; a test that needs it
// there pushes it first.
int run(ami& s, const std::string& line) {
  s.rl->erase();
  s.rl->insert(line);
  int state = 0;
  s.process(line.c_str(), kExecute, 0, &state);
  return state;
}

// Finds a built-in by its exact name, with no abbreviation. The cast is unchecked and relies on
// this list holding only amicmd_internal commands. An unknown name throws, so a misspelt test
// cannot pass unnoticed.
const amicmd_internal& builtin(const std::string& name) {
  for (const amidir::entry& e : *command_choice::internal_cmds)
    if (e.name == name) return *static_cast<const amicmd_internal*>(e.cmd);
  throw std::runtime_error("no built-in " + name);
}

// A line, the state it ends in and a text it shows.
struct Case {
  const char* line;
  int state;
  // Must appear exactly once in all that the session shows; an empty text is not checked.
  const char* shown;
};

// Gives each case its own tree and session, so that a setting made by one line cannot reach the
// next: the cases are independent and their order does not matter.
void expect_lines(const std::vector<Case>& cases, uint32_t accessMode = 3, const std::string& profile = "systemAdmin") {
  for (const Case& k : cases) {
    test_tree tree;
    // Stays -1 if the session never runs the line, which no case expects.
    int state = -1;
    session_options options;
    options.profile = profile;
    const std::string shown = in_session(
        [&](ami& s) {
          s.accessMode = accessMode;
          state = run(s, k.line);
        },
        options);
    EXPECT_EQ(state, k.state) << k.line << shown;
    if (*k.shown) {
      EXPECT_EQ(count(shown, k.shown), 1u) << k.line << shown;
    }
  }
}

// Most wrong words still end in state 5, the state of a plain "rows" that shows its value, so here
// the text tells a refusal from a success. "dbg" differs and ends in 26 for a wrong word.
TEST(BuiltinCommands, SessionSettingsAndTheirWrongWords) {
  expect_lines({
      {"rows", 5, "  24\r\n"},
      {"rows x", 5, "ERROR: Bad value.  Set to 0 to turn off pagination."},
      {"rows 99999999999", 5, "ERROR: Bad value.  Set to 0 to turn off pagination."},
      {"rows 5 6", 5, "ERROR: \"6\" was not expected"},
      {"rows *", 5, "ERROR: Bad value."},
      {"interactive", 5, "  on\r\n"},
      {"interactive maybe", 5, "ERROR: Bad value."},
      {"interactive on off", 5, "ERROR: \"off\" was not expected"},
      {"commandModeEntry", 5, "Command mode entry: ON\r\n"},
      {"commandModeEntry x", 5, "ERROR: Bad value."},
      {"commandModeEntry on off", 5, "ERROR: Too many arguments"},
      {"dbg", 5, "debug mode is: off\r\n"},
      {"dbg maybe", 26, "ERROR: bad argument: should be \"on\" or \"off\""},
      {"dbg on off", 26, "ERROR: bad argument: should be \"on\" or \"off\""},
      {"mode x", 21, "ERROR: Too many arguments"},
      {"enable x", 5, "The argument: x was not expected."},
      {"enable x y", 5, "ERROR: Too many arguments"},
      {"end x", 5, "ERROR: \"x\" was not expected"},
      {"exit x", 5, "ERROR: \"x\" was not expected"},
      {"history x", 5, "ERROR: \"x\" was not expected"},
      {"vn 1", 21, "ERROR: \"vn\" is not a recognized command"},
  });
}

TEST(BuiltinCommands, RowsInteractiveAndCommandModeEntrySetTheSession) {
  test_tree tree;
  in_session([&](ami& s) {
    // A negative count is taken as 0, the value that turns pagination off, and is not refused.
    run(s, "rows -5");
    EXPECT_EQ(s.out.screenRows, 0);
    run(s, "rows 30");
    // A refused value leaves the setting alone: the 30 of the line before must survive.
    run(s, "rows x");
    EXPECT_EQ(s.out.screenRows, 30);
    run(s, "interactive off");
    EXPECT_TRUE(s.nonInteractive);
    run(s, "interactive ON");
    EXPECT_FALSE(s.nonInteractive);
    run(s, "commandModeEntry off");
    EXPECT_FALSE(s.ctxEntryAllowed);
    s.accessMode = 3;
    run(s, "dbg on");
    EXPECT_TRUE(s.debugMode);
    run(s, "dbg OFF");
    EXPECT_FALSE(s.debugMode);
    // The mode's name is left in modeResult; mode 1 is called "exec".
    s.accessMode = 1;
    run(s, "mode");
    EXPECT_EQ(s.modeResult, "exec");
  });
}

// A quit first climbs the directories and lowers the access mode only once it is at the profile's
// home. From "vSwitch vRouter" in mode 7 the first quit only moves to "vSwitch"; the next three
// leave modes 7, 3 and 1 in turn, and the last of them ends the session.
TEST(BuiltinCommands, QuitStepsDownTheModesAtHome) {
  test_tree tree;
  tree.add("vSwitch x");
  bool ended = false;
  std::vector<uint32_t> modes;
  session_options operatorSession;
  operatorSession.profile = "vSwitchOperator";
  const std::string shown = in_session(
      [&](ami& s) {
        s.curDir = "vSwitch vRouter";
        s.accessMode = 7;
        run(s, "quit");
        EXPECT_EQ(s.curDir, "vSwitch");
        for (int i = 0; i < 3; ++i) {
          // Recorded before the line runs, so the list holds the mode each quit starts from.
          modes.push_back(s.accessMode);
          // The middle step uses "exit" to show that it steps down just as "quit" does.
          run(s, i == 1 ? "exit" : "quit");
        }
        ended = s.sessionEnded;
      },
      operatorSession);
  EXPECT_EQ(modes, (std::vector<uint32_t>{7, 3, 1}));
  EXPECT_TRUE(ended);
  EXPECT_EQ(count(shown, "Goodbye\r\n"), 1u) << shown;
}

TEST(BuiltinCommands, EnableAndConfigure) {
  test_tree tree;
  const std::string shown = in_session([&](ami& s) {
    // Refused because the session still is in mode 1: "configure" does not enable by itself, and
    // the mode stays as it was.
    EXPECT_EQ(run(s, "configure"), amicmd::failed);
    EXPECT_EQ(s.accessMode, 1u);
    run(s, "enable");
    EXPECT_EQ(s.accessMode, 3u);
    EXPECT_EQ(run(s, "configure"), amicmd::done);
    EXPECT_EQ(s.accessMode, 7u);
    run(s, "end");
    EXPECT_EQ(s.accessMode, 3u);
  });
  EXPECT_EQ(count(shown, "ERROR: Users must be enabled to access the configure mode"), 1u) << shown;
  // Starts in mode 3, so the refusal comes from the profile and not from a missing "enable".
  expect_lines({{"configure", 21, "ERROR: Not enough privileges to enter the configure mode"}}, 3, "systemOperator");
}

TEST(BuiltinCommands, NoInTheUserMode) {
  test_tree tree;
  in_session([&](ami& s) {
    ami_words words;
    // With no words after it, "no" claims to be unknown in mode 1, but in mode 3 it is known and
    // merely incomplete.
    EXPECT_EQ(builtin("no").execute(words, &s), amicmd::notFound);
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].second, "Unrecognized command");
    // Without this the first message would still be pending when the second call runs.
    s.clear_error();
    s.accessMode = 3;
    EXPECT_EQ(builtin("no").execute(words, &s), amicmd::incomplete);
    s.clear_error();
  });
}

TEST(BuiltinCommands, TheTableQueriesRunAShowCommandWithTheirFlag) {
  expect_lines({
      {"getKey", 24, "ERROR: incomplete command"},
      {"getRow", 24, "ERROR: incomplete command"},
      {"getRowCount", 24, "ERROR: incomplete command"},
      {"getField", 5, "ERROR: incomplete command"},
      {"clear", 5, "ERROR: incomplete command"},
  });
  test_tree tree;
  // Stands in for a show command: the queries name only "sessions" and must find it under "disp".
  test_command& t = tree.add("disp sessions", "a test command", true, amicmd::smdbshow);
  std::vector<bool> armed;
  t.run = [&](ami_words&, ami* s) {
    // Read while the command runs, the only time the flag is set. The order must match that of the
    // queries below, as they are compared by index.
    armed = {s->getKeyArmed, s->getRowArmed, s->getRowCountArmed, s->getFieldArmed, s->clearRequest.armed};
    return amicmd::done;
  };
  in_session([&](ami& s) {
    s.accessMode = 3;
    const char* queries[] = {"getKey", "getRow", "getRowCount", "getField", "clear"};
    for (size_t i = 0; i < std::size(queries); ++i) {
      // Emptied so that a query that never reaches the command compares an empty list, not the
      // flags of the query before.
      armed.clear();
      EXPECT_EQ(run(s, std::string(queries[i]) + " sessions"), amicmd::done) << queries[i];
      std::vector<bool> expected(std::size(queries), false);
      // Exactly one flag may be armed: for "getRowCount", index 2, the list is false, false, true,
      // false, false.
      expected[i] = true;
      EXPECT_EQ(armed, expected) << queries[i];
      // The flags last for one command; one left armed would turn the next show command into a
      // query.
      EXPECT_FALSE(s.getKeyArmed || s.getRowArmed || s.getRowCountArmed || s.getFieldArmed || s.clearRequest.armed);
    }
  });
}

// Sizes from 1 to 1024 are accepted, so 0 and 1025 lie just outside. A number too large to hold
// gets the same refusal, while "-1" counts as not numeric because of its sign.
TEST(BuiltinCommands, TheCliLogSize) {
  expect_lines({
      {"cliLog size 0", 33, "ERROR: Invalid log size."},
      {"cliLog size 1025", 33, "ERROR: Invalid log size."},
      {"cliLog size 99999999999999", 33, "ERROR: Invalid log size."},
      {"cliLog size 12a", 33, "ERROR: The size value must be all numeric"},
      {"cliLog size -1", 33, "ERROR: The size value must be all numeric"},
      {"cliLog size 64", 5, "Log size set to: 64"},
      {"cliLog on", 24, "you must provide a filename to turn on the CLI log."},
      {"cliLog x", 33, "ERROR: Unknown parameter: x"},
      {"cliLog off", 5, "Turning CLI logging off."},
      {"cliLog", 5, "size <1..1024>]  Set the maximum file size in K bytes, default is 40K."},
  });
}

TEST(BuiltinCommands, HistoryAndRedo) {
  test_tree tree;
  tcl_interpreter tcl;
  // What the interpreter evaluates, without the history it records.
  Tcl_Eval(
      tcl.get(),
      "set recalled {}; proc unknown {args} { if {[lindex $args 0] ne {::history}} { lappend ::recalled $args } }");
  const std::string shown = in_session([&](ami& s) {
    s.tclInterp = tcl.get();
    for (const char* line : {"first one", "second one", "redo -1"}) s.rl->push(line);
    EXPECT_EQ(run(s, "redo -1"), amicmd::done);
    EXPECT_EQ(s.rl->lines().rbegin()->second, "second one");
    s.rl->push("redo fi");
    EXPECT_EQ(run(s, "redo fi"), amicmd::done);
    s.tclInterp = nullptr;  // the messages are printed, not the interpreter's result
    s.rl->push("redo 9999");
    EXPECT_EQ(run(s, "redo 9999"), amicmd::failed);
    s.rl->push("redo 6");  // its own line
    EXPECT_EQ(run(s, "redo 6"), amicmd::failed);
    s.rl->push("redo 5");  // a redo line
    EXPECT_EQ(run(s, "redo 5"), amicmd::failed);
    EXPECT_EQ(run(s, "history"), amicmd::done);
  });
  // Each recalled line is one list element, in the order in which they were redone.
  EXPECT_STREQ(Tcl_GetVar(tcl.get(), "recalled", 0), "{second one} {first one}");
  EXPECT_EQ(count(shown, "ERROR: 9999: Event not found"), 1u) << shown;
  EXPECT_EQ(count(shown, "    1  first one\r\n"), 1u) << shown;
  EXPECT_EQ(count(shown, "    5  redo 9999\r\n"), 1u) << shown;
  EXPECT_EQ(count(shown, "a redo line is not redone"), 2u) << shown;
}

TEST(BuiltinCommands, RedoWithoutAnInterpreter) {
  test_tree tree;
  const std::string shown = in_session([&](ami& s) {
    s.rl->push("first");
    s.rl->push("redo");
    EXPECT_EQ(run(s, "redo"), amicmd::failed);
    // An empty history is reported as such, ahead of the missing interpreter.
    s.rl->clear();
    EXPECT_EQ(run(s, "redo"), amicmd::failed);
  });
  EXPECT_EQ(count(shown, "Couldn't find TCL interpreter to execute import runningConfig"), 1u) << shown;
  EXPECT_EQ(count(shown, "No previous commands exist"), 1u) << shown;
}

// Runs a built-in directly, past the access checks of the search: its
// state and its messages.
std::pair<int, std::vector<std::string>> direct(const std::string& name, const std::string& profile, uint32_t mode,
                                                std::vector<std::string> words = {}) {
  test_tree tree;
  std::pair<int, std::vector<std::string>> result;
  session_options options;
  options.profile = profile;
  in_session(
      [&](ami& s) {
        s.accessMode = mode;
        ami_words line;
        for (const std::string& w : words) line.emplace_back(new token(w, 0, token::none, token::plain, true));
        result.first = builtin(name).execute(line, &s);
        // Copied before clear_error empties the session's list.
        for (const auto& m : s.messages) result.second.push_back(m.second);
        s.clear_error();
      },
      options);
  return result;
}

TEST(BuiltinCommands, SaveCfgIsTheAdministratorsInTheModesAbove) {
  using Result = std::pair<int, std::vector<std::string>>;
  const Result onlyAdmins{22, {"Only Admin users can save the configuration."}};
  // The profile is checked whatever the mode: operators are refused even in modes 3 and 7, while
  // an administrator in mode 1 is told about the mode instead.
  EXPECT_EQ(direct("saveCfg", "vSwitchOperator", 3), onlyAdmins);
  EXPECT_EQ(direct("saveCfg", "systemOperator", 7), onlyAdmins);
  EXPECT_EQ(direct("saveCfg", "vSwitchAdmin", 1),
            (Result{22, {"You must be at least in enable mode to execute the saveCfg command."}}));
  // The extra word stops the command after both checks have passed, so nothing is saved.
  expect_lines({{"saveCfg x", 5, "ERROR: \"x\" was not expected"}}, 3);
  expect_lines({{"saveCfg", 23, "command not found!"}}, 3, "vSwitchOperator");  // not offered at all
}

// The shell-command hook: what it was handed.
std::vector<std::string> shell_commands;
int record_shell_command(const char* text, const char* caller) {
  shell_commands.push_back(std::string(caller) + ": " + text);
  return 0;
}

TEST(BuiltinCommands, InstallHandsACheckedNameToTheShell) {
  // The hook and its record are global: the record is emptied first and the hook taken away at the
  // end, or other tests would see them.
  shCmd = record_shell_command;
  shell_commands.clear();
  test_tree tree;
  const std::string shown = in_session([&](ami& s) {
    s.accessMode = 7;
    // Keeps install from asking for confirmation, which nobody here would answer.
    s.nonInteractive = true;
    EXPECT_EQ(run(s, "install /ftl0/dist/V10B1 3"), amicmd::done);
    EXPECT_EQ(run(s, "install /ftl0/dist/V10B1 x"), amicmd::failed);
    EXPECT_EQ(run(s, "install \"a; reboot\""), amicmd::failed);
    EXPECT_EQ(run(s, "install a|b"), amicmd::failed);
    // Ends in done although it is refused; that the shell got only the first command shows that
    // nothing was installed.
    EXPECT_EQ(run(s, "install a b c"), amicmd::done);
  });
  shCmd = nullptr;
  EXPECT_EQ(shell_commands, std::vector<std::string>{"cairn shell: install /ftl0/dist/V10B1 3"});
  EXPECT_EQ(count(shown, "ERROR: If you provide a second argument it has to be numeric"), 1u) << shown;
  EXPECT_EQ(count(shown, "ERROR: Invalid file name"), 2u) << shown;
  EXPECT_EQ(count(shown, "ERROR: Too many arguments"), 1u) << shown;
}

TEST(BuiltinCommands, InstallAsksFirstInAnInteractiveSession) {
  shCmd = record_shell_command;
  shell_commands.clear();
  test_tree tree;
  std::string shown;
  int state = 0;
  loadmod::test::in_module([&] {
    test_terminal terminal;
    bool done = false;
    start_session("/telnet/1", [&](ami& s) {
      s.accessMode = 7;
      state = run(s, "install /ftl0/dist/V10B1");
      done = true;
    });
    bool answered = false;
    // Takes output until the session reports its end, at most 200 times, so a session that hangs
    // fails the test instead of blocking it.
    for (int waits = 0; waits < 200 && !done; ++waits) {
      // Collected piece by piece, as the question may arrive split over several reads.
      shown += terminal.output();
      if (!answered && shown.find("Do you really want to install /ftl0/dist/V10B1") != std::string::npos) {
        terminal.type("n");  // each key on its own
        terminal.type("\r");
        answered = true;
      }
    }
    EXPECT_TRUE(done) << shown;
  });
  shCmd = nullptr;
  EXPECT_EQ(state, amicmd::failed) << shown;
  EXPECT_TRUE(shell_commands.empty());
}

TEST(BuiltinCommands, ImportNeedsTheFileAndAReadableOne) {
  test_tree tree;
  tcl_interpreter tcl;
  const std::string shown = in_session([&](ami& s) {
    EXPECT_EQ(run(s, "import"), amicmd::incomplete);
    EXPECT_EQ(run(s, "import other"), amicmd::failed);
    EXPECT_EQ(run(s, "import runningConfig"), amicmd::failed);
  });
  EXPECT_EQ(count(shown, "ERROR: incomplete command"), 1u) << shown;
  EXPECT_EQ(count(shown, "ERROR: \"other\" is not a recognized command"), 1u) << shown;
  EXPECT_EQ(count(shown, "Couldn't find TCL interpreter to execute import runningConfig"), 1u) << shown;
  EXPECT_EQ(direct("import", "systemOperator", 3),
            (std::pair<int, std::vector<std::string>>{23, {"Command not found!"}}));
  // The table is registered under its lower-case name, and the lookup must give this very object.
  ASSERT_EQ(smdb_table::lookupTableByName("importrunningconfig"), &smdb_table__importrunningconfig);
  const std::string noFile = in_session([&](ami& s) {
    s.tclInterp = tcl.get();
    EXPECT_EQ(run(s, "import runningConfig"), amicmd::failed);
    s.tclInterp = nullptr;
  });
  // With an interpreter lent, the error is left as its result instead of being printed by the
  // session.
  EXPECT_EQ(tcl.result(), "ERROR: import runningConfig failed: \"fromFile\" is a required field.\n");
  // The missing field is noticed before any file is opened.
  EXPECT_EQ(count(noFile, "Opening file"), 0u) << noFile;
  const std::string missing = in_session([&](ami& s) {
    s.tclInterp = tcl.get();
    EXPECT_EQ(run(s, "import runningConfig fromFile /nowhere/x.cfg"), amicmd::failed);
    s.tclInterp = nullptr;
  });
  EXPECT_EQ(tcl.result(), "ERROR: \"/nowhere/x.cfg\" is not a regular file\n");
  // The note is printed before the file is checked, so it appears even for a file that does not
  // exist.
  EXPECT_EQ(count(missing, "Note: Opening file \"/nowhere/x.cfg\" to read runningConfig."), 1u) << missing;
}

TEST(BuiltinCommands, ImportEvaluatesTheFileScriptByScript) {
  test_tree tree;
  tcl_interpreter tcl;
  // Tcl calls "unknown" for a command it does not have; this one swallows such calls so that they
  // cannot fail the import.
  Tcl_Eval(tcl.get(), "proc unknown {args} {}");
  std::string secret;
  in_session([&](ami& s) {
    // The second command spans two lines and can be evaluated only once its brackets close, giving
    // b the value 2.
    write_file("/ram/import.cfg", "set a 1\nset b [expr {\n  1 + 1}]\nset c " + std::string(100, 'x') + "\n");
    write_file("/ftl0/shellAccount", "op:hash\n");
    s.tclInterp = tcl.get();
    EXPECT_EQ(run(s, "import runningConfig fromFile /ram/import.cfg"), amicmd::done);
    // The file exists, having just been written, yet import refuses it by its path and the result
    // holds only the refusal, not its content.
    EXPECT_EQ(run(s, "import runningConfig fromFile /ftl0/shellAccount"), amicmd::failed);
    secret = tcl.result();
    s.tclInterp = nullptr;
  });
  EXPECT_STREQ(Tcl_GetVar(tcl.get(), "a", 0), "1");
  EXPECT_STREQ(Tcl_GetVar(tcl.get(), "b", 0), "2");
  EXPECT_EQ(std::string(Tcl_GetVar(tcl.get(), "c", 0)), std::string(100, 'x'));
  EXPECT_EQ(secret, "ERROR: \"/ftl0/shellAccount\" is not readable\n");
}

}  // namespace
}  // namespace cairn::test
