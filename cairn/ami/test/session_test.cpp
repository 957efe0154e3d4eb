// A session's construction and end, its process variables, and the lines
// that process takes: the history shorthand, blank lines, the misplaced
// "no" and "show", the base-shell escape, lines that cannot be split and
// words that name nothing, and the pager after a completion.

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/ami_registry.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

constexpr int kExecute = rline::lineDone;
constexpr int kComplete = rline::completeRequest;
constexpr int kHelp = rline::helpRequest;

// Counts overlapping matches too, because the search resumes one character after each hit: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Processes `line` with the editor's line and cursor as typed: the cursor
// at `cursor` (at the end when negative).
int typed(ami& s, const std::string& line, int readType, int* state, int cursor = -1) {
  // The editor must hold the line before process runs: help and completion work on the text before
  // its cursor, while an execution uses the whole line passed in.
  s.rl->erase();
  s.rl->insert(line);
  if (cursor >= 0) s.rl->setPos(unsigned(cursor));
  return s.process(line.c_str(), readType, 0, state);
}

TEST(AmiSession, TheHistoryShorthandBecomesRedo) {
  struct Case {
    const char* line;
    const char* recalled;  // the line redo evaluated, or "" for none
    const char* xRan;      // the words x ran with, or null when it did not run
    const char* shown;     // a text shown, or "" for none to look for
  };
  // The history holds "first one", "second one" and the typed line itself. So "!!" means the line
  // before the typed one, "!1" counts from the oldest and "!fi" goes by prefix. In "x !!" the
  // shorthand is not at the front and stays an ordinary word of x.
  const Case cases[] = {
      {"!!", "second one", nullptr, ""},
      {"!1", "first one", nullptr, ""},
      {"  !fi", "first one", nullptr, ""},
      {"!9", "", nullptr, "ERROR: 9: Event not found"},
      {"!", "", nullptr, "ERROR: Ambiguous argument."},  // the choice's word is the empty rest
      {"! x", "", nullptr, "ERROR: Ambiguous argument."},
      {"x !!", "", "!!", ""},
  };
  for (const Case& k : cases) {
    test_tree tree;
    test_command& x = tree.add("x");
    tcl_interpreter tcl;
    // What the interpreter evaluates, without the history it records.
    Tcl_Eval(tcl.get(),
             "set recalled {}; proc unknown {args} { if {[lindex $args 0] ne {::history}} { lappend ::recalled "
             "{*}$args } }");
    session_options unpaged;
    unpaged.pageLength = 0;
    const std::string shown = in_session(
        [&](ami& s) {
          s.tclInterp = *k.recalled ? tcl.get() : nullptr;  // else the messages are printed
          for (const char* line : {"first one", "second one", k.line}) s.rl->push(line);
          int state = 0;
          typed(s, k.line, kExecute, &state);
          // The interpreter belongs to the test's tcl object, so the session lets go of it before
          // it ends.
          s.tclInterp = nullptr;
        },
        unpaged);
    // The unknown procedure appends each word of the evaluated line to a list, whose text is again
    // "second one". The variable was set to empty beforehand, so a case without a recall reads ""
    // here and not null, which would fail against "".
    EXPECT_STREQ(Tcl_GetVar(tcl.get(), "recalled", 0), k.recalled) << k.line << shown;
    EXPECT_EQ(x.runs, k.xRan ? std::vector<std::string>{k.xRan} : std::vector<std::string>{}) << k.line;
    if (*k.shown) {
      EXPECT_EQ(count(shown, k.shown), 1u) << k.line << shown;
    }
  }
}

TEST(AmiSession, ABlankLineOnATerminalDoesNothing) {
  test_tree tree;
  int result = -1;
  // The odd starting values show who wrote what: -7 must survive, since a blank line leaves the
  // caller's state alone, while result must turn from -1 to 0.
  int state = -7;
  int shown = 0;
  const std::string output = in_session([&](ami& s) {
    // Five lines already on the page must still be counted afterwards, so a blank line does not
    // begin a new page.
    s.out.linesShown = 5;
    s.error("queued before", 0xFFFFFFFF, 3);
    result = typed(s, "   ", kExecute, &state);
    shown = s.out.linesShown;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state, -7);
  EXPECT_EQ(shown, 5);
  EXPECT_EQ(output, "");  // neither the queued message nor one of the search
}

TEST(AmiSession, NoAndShowAreCommandsNotParameters) {
  struct Case {
    const char* line;
    int readType;
    int result;           // 21, or -1 for what the search answers
    const char* message;  // printed, or "" for none
    const char* xRan;     // the words x ran with, or null when it did not run
    const char* answer;   // what the search showed, or "" for nothing to look for
  };
  // With two misplaced words the message names the last one: "x no show" complains of show, "x
  // show no" of no. Case is ignored, so "No" is refused as well. The rule spares the first word,
  // the argument of redo, and help and completion requests, which hand the words on to x.
  const Case cases[] = {
      {"show x", kExecute, -1, "", nullptr, "ERROR: \"x\" is not a recognized command\r\n"},
      {"x show", kExecute, 21, "ERROR: show is a command not a parameter!\r\n", nullptr, ""},
      {"x No y", kExecute, 21, "ERROR: no is a command not a parameter!\r\n", nullptr, ""},
      {"x no show", kExecute, 21, "ERROR: show is a command not a parameter!\r\n", nullptr, ""},
      {"x show no", kExecute, 21, "ERROR: no is a command not a parameter!\r\n", nullptr, ""},
      {"redo no", kExecute, -1, "", nullptr, "ERROR: no: Event not found\r\n"},
      {"x show ", kHelp, -1, "", "show ?", ""},
      {"x show", kComplete, -1, "", "show\t", ""},
  };
  for (const Case& k : cases) {
    test_tree tree;
    test_command& x = tree.add("x");
    int result = 0;
    int state = 0;
    const std::string output = in_session([&](ami& s) {
      s.accessMode = 3;
      result = typed(s, k.line, k.readType, &state);
    });
    EXPECT_EQ(x.runs, k.xRan ? std::vector<std::string>{k.xRan} : std::vector<std::string>{}) << k.line;
    if (*k.answer) {
      EXPECT_EQ(count(output, k.answer), 1u) << k.line << output;
    }
    // A case marked -1 leaves the exact value to the search. The next check still holds it to one
    // rule: the state written equals the value returned.
    if (k.result >= 0) {
      EXPECT_EQ(result, k.result) << k.line;
    }
    EXPECT_EQ(state, result) << k.line;
    if (*k.message) {
      EXPECT_EQ(count(output, k.message), 1u) << k.line << output;
    }
    // Checked for every case, so the message must also be missing where none is expected, whatever
    // name it would have carried.
    EXPECT_EQ(count(output, "is a command not a parameter"), *k.message ? 1u : 0u) << k.line;
  }
}

TEST(AmiSession, NoFirstInUserModeIsUnknownForEveryAction) {
  for (int readType : {kExecute, kHelp, kComplete}) {
    test_tree tree;
    // The command is registered under "delete x", the path that a leading "no" leads to. In user
    // mode it must not be reached, not even by a help or completion request.
    const test_command& x = tree.add("delete x", "a test command", true, amicmd::smdbdelete);
    int result = 0;
    int state = 0;
    const std::string output = in_session([&](ami& s) { result = typed(s, "no x", readType, &state); });
    EXPECT_EQ(result, 21) << readType;
    EXPECT_EQ(state, 21) << readType;
    EXPECT_NE(output.find("\r\nERROR: \"no\" unknown command\r\n"), std::string::npos) << readType;
    EXPECT_TRUE(x.runs.empty()) << readType;
  }
  test_tree tree;
  const test_command& x = tree.add("delete x", "a test command", true, amicmd::smdbdelete);
  int state = 0;
  in_session([&](ami& s) {
    // The same line in access mode 3 finds "delete x". Both words are used up in naming the
    // command, so it runs with no words, recorded as one empty string.
    s.accessMode = 3;
    typed(s, "no x", kExecute, &state);
  });
  EXPECT_EQ(x.runs, std::vector<std::string>{""});
  EXPECT_EQ(state, amicmd::done);
}

TEST(AmiSession, AHelpRequestTakesTheTextBeforeTheCursor) {
  test_tree tree;
  const test_command& greet = tree.add("greet");
  std::string completed;
  in_session([&](ami& s) {
    int state = 0;
    // Cursor 8 stands after two blanks, the five letters of greet and one more blank. The text
    // before it ends in a blank, so the question is about greet's first word and not about
    // commands beginning with "greet".
    typed(s, "  greet there", kHelp, &state, 8);
    typed(s, "greet there", kComplete, &state, 3);
    completed = s.rl->getLine();
    typed(s, "greet there", kExecute, &state, 3);
  });
  // The help asks greet for its first word; the completion completes
  // "gre" and runs nothing; the executed line is the whole line.
  EXPECT_EQ(greet.runs, (std::vector<std::string>{"?", "there"}));
  // The completion puts "et " in at cursor 3 and keeps what followed: "gre", then "et ", then the
  // untouched "et there".
  EXPECT_EQ(completed, "greet et there");
}

TEST(AmiSession, TheBaseShellIsReachedOnlyInDebugModeAndForTheSystemAdministrator) {
  {
    test_tree tree;
    const test_command& shell = tree.add("shell");
    in_session([&](ami& s) {
      int state = 0;
      typed(s, "shell", kExecute, &state);
    });
    EXPECT_EQ(shell.runs, std::vector<std::string>{""});  // without debug mode an ordinary line
  }
  test_tree tree;
  const test_command& shell = tree.add("shell");
  int result = -1;
  int state = -1;
  session_options operatorSession;
  // This profile is not the system administrator's, so the escape is recognized but refused. The
  // upper-case line shows that it is matched without regard to case.
  operatorSession.profile = "vSwitchAdmin";
  const std::string output = in_session(
      [&](ami& s) {
        s.debugMode = true;
        result = typed(s, "SHELL", kExecute, &state);
      },
      operatorSession);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state, 0);
  EXPECT_NE(output.find("ERROR: not enough privileges for this command\r\n"), std::string::npos);
  // In debug mode the word no longer reaches the registered command of that name, even when the
  // escape is refused.
  EXPECT_TRUE(shell.runs.empty());
}

TEST(AmiSession, ALineThatCannotBeSplitIsRefused) {
  // An open quote, brace or parenthesis each makes the line unsplittable. The whole line is then
  // refused before any command is looked up, so x does not run, although its name comes first.
  for (const char* line : {"x \"unclosed", "x {open", "x (a"}) {
    test_tree tree;
    const test_command& x = tree.add("x");
    int state = 0;
    const std::string output = in_session([&](ami& s) { typed(s, line, kExecute, &state); });
    EXPECT_EQ(state, 21) << line;
    EXPECT_NE(output.find("ERROR: Unable to parse command\r\n"), std::string::npos) << line;
    EXPECT_TRUE(x.runs.empty()) << line;
  }
}

TEST(AmiSession, WordsThatNameNothing) {
  test_tree tree;
  const test_command& greet = tree.add("greet");
  tree.add("sub y");
  int fromSub = -1;
  int unknown = -1;
  const std::string without = in_session([&](ami& s) {
    int state = 0;
    typed(s, "foo  bar", kExecute, &state);
    unknown = state;
    // From sub, a word is looked up there and then at the root, which is how greet is still found.
    // An unknown word fails in both places.
    s.curDir = "sub";
    typed(s, "greet", kExecute, &fromSub);  // not in sub: the root is searched next
    typed(s, "foo  bar", kExecute, &state);
  });
  EXPECT_EQ(unknown, amicmd::notFound);
  EXPECT_EQ(fromSub, amicmd::done);
  EXPECT_EQ(greet.runs, std::vector<std::string>{""});
  // The search's own message, once for each line.
  EXPECT_EQ(count(without, "ERROR: \"foo\" is not a recognized command\r\n"), 2u) << without;
  // Two failing lines give two errors in all, so the second search at the root adds no message of
  // its own.
  EXPECT_EQ(count(without, "ERROR"), 2u) << without;

  // With a context in place the message quotes the whole line instead of its first word, and the
  // two blanks between the words have become one.
  const std::string with = in_session([&](ami& s) {
    int state = 0;
    s.addContext(new test_context("vSwitch", context::GENERIC, "vs1", "vSwitch"));
    typed(s, "foo  bar", kExecute, &state);
  });
  EXPECT_EQ(count(with, "ERROR: \"foo bar\" is not a recognized command\r\n"), 1u) << with;
  EXPECT_EQ(count(with, "ERROR"), 1u) << with;
}

TEST(AmiSession, ACompletionThatInsertedTextKeepsThePage) {
  struct Case {
    const char* line;
    int expectedLines;  // on the page after the line
  };
  // "zzz" completes nothing: the page goes on under its one-line error.
  const Case cases[] = {{"gre", 5}, {"zzz", 6}, {"se", 0}, {"greet", 0}};
  for (const Case& k : cases) {
    test_tree tree;
    tree.add("greet");
    tree.add("sessions");
    tree.add("settings");
    int lines = -1;
    std::string line;
    const std::string shown = in_session([&](ami& s) {
      int state = 0;
      s.out.linesShown = 5;
      // "gre" has a single match, so text is inserted and the count stays at 5. "se" begins both
      // sessions and settings, which differ right after it, so nothing can be inserted and the
      // count goes back to 0, as it does for the executed "greet".
      typed(s, k.line, std::string(k.line) == "greet" ? kExecute : kComplete, &state);
      lines = s.out.linesShown;
      line = s.rl->getLine();
    });
    EXPECT_EQ(lines, k.expectedLines) << k.line << shown;
    if (std::string(k.line) == "gre") {
      EXPECT_EQ(line, "greet ");
    }
  }
}

TEST(AmiSession, ItsConstructionsAndItsEnd) {
  loadmod::test::in_module([] {
    test_terminal terminal;
    loadmod::test::EventSink events;
    loadmod::test::open_events_to(events.pid());
    bool done = false;
    start_session(
        "/telnet/1",
        [&](ami& s) {
          EXPECT_TRUE(s.env.interactive);
          EXPECT_EQ(s.env.user, "op");
          EXPECT_EQ(s.env.profile, "vSwitchAdmin");
          // The top byte of subRealm carries the number given at construction: 3 from the options
          // at the end of this call, and 7 for the script session below.
          EXPECT_EQ(s.env.subRealm >> 24, 3u);
          EXPECT_TRUE(s.env.switch1);
          // No settings table exists in this test, as the event checked at the end reports, so
          // these are the values a session has without one.
          EXPECT_EQ(s.rl->getTimeout(), 600u);
          EXPECT_EQ(s.out.screenRows, 12);
          EXPECT_EQ(s.logMaxSize, 40u * 1024);
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), &s);
          // The framework calls these two by address.
          EXPECT_EQ(ose::get_envp(ose::current_process(), "PUSHMSG_HANDLER"),
                    reinterpret_cast<ose::OSADDRESS>(&cliPushMsgsHandler));
          EXPECT_EQ(ose::get_envp(ose::current_process(), "USER_INTERRUPT_HANDLER"),
                    reinterpret_cast<ose::OSADDRESS>(&cliUserInterruptHandler));

          ami* script = new ami(7, "vSwitchOperator");
          EXPECT_TRUE(script->noTerminal);
          EXPECT_FALSE(script->env.interactive);
          EXPECT_EQ(script->env.user, "script");
          EXPECT_EQ(script->env.profile, "vSwitchOperator");
          EXPECT_EQ(script->env.subRealm >> 24, 7u);
          EXPECT_FALSE(script->env.switch1);
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), script);  // the newer one
          // The two callbacks add 1 and 10, so a total of 11 proves that each ran exactly once; a
          // missed or repeated call would give another sum.
          static int ended = 0;
          ami::logout_register(
              &script->env, [](void* n) { *static_cast<int*>(n) += 1; }, &ended);
          ami::logout_register(
              &script->env, [](void* n) { *static_cast<int*>(n) += 10; }, &ended);
          delete script;
          EXPECT_EQ(ended, 11);
          // The variable does not fall back to the older session, although s is still alive in
          // this process.
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);  // ended

          ami batch;
          EXPECT_EQ(batch.env.user, "batch");
          EXPECT_EQ(batch.env.profile, "systemAdmin");
          EXPECT_TRUE(batch.noTerminal && batch.nonInteractive);
          // A batch session starts with its output off, and the first call of process turns it on,
          // even for an empty line.
          EXPECT_FALSE(batch.out.enabled);
          int state = 0;
          batch.process("", 0, 0, &state);
          EXPECT_TRUE(batch.out.enabled);
          done = true;
        },
        session_options{"vSwitchAdmin", 3, 12});
    // Each call of output gives the session a chance to run. The limit of 100 ends the test with a
    // failure, not a hang, if the body never reaches its last statement, which sets done.
    for (int waits = 0; waits < 100 && !done; ++waits) terminal.output();
    EXPECT_TRUE(done);
    bool logged = false;
    // Reads until an event with id 0 marks the end of the queue. Other events may come before or
    // after the wanted one, so a match is kept and not overwritten.
    for (loadmod::test::SeenEvent e = events.next(); e.id; e = events.next())
      logged |= e.id == 0x3D0007 && e.first_text == "cli failed to read default config: no CLI settings table";
    EXPECT_TRUE(logged);
  });
}

TEST(AmiSession, AVariableNamesOnlyASessionOfItsProcess) {
  loadmod::test::in_module([] {
    test_terminal terminal;
    uint32_t handle = 0;
    ose::PROCESS session = start_session(
        "/telnet/1", [&](ami&) { handle = uint32_t(ose::get_envp(ose::current_process(), "AMI_POINTER")); });
    for (int waits = 0; waits < 100 && !handle; ++waits) terminal.output();
    // With a handle of 0 the checks below would pass without testing anything, so the test stops
    // here.
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ami_registry::lookup(handle), nullptr);  // the test's process did not get it
    // A copied handle is not enough: the number is genuine, but its session belongs to another
    // process.
    ose::set_envp(ose::current_process(), "AMI_POINTER", handle);
    EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);
    ose::set_envp(ose::current_process(), "AMI_POINTER", handle + 1000);
    EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);
    // The address of a live object that is no session must give null as well, so the value has to
    // be looked up and not followed as a pointer.
    ose::set_envp(ose::current_process(), "AMI_POINTER", ose::OSADDRESS(&terminal));
    EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);
    EXPECT_NE(session, 0u);
  });
}

TEST(AmiSession, BadLinesGiveAMessageAndLoseNothing) {
  std::string words1000;
  for (int i = 0; i < 1000; ++i) words1000 += "w" + std::to_string(i) + " ";
  const std::string lines[] = {
      std::string(40000, 'x'),
      "x " + std::string(40000, 'y') + " z",
      std::string("a\x01\x02\x1b[2J\x7f b"),
      "x \"a {b",
      "x {a \"b} c",
      "x }}} {{",
      "x " + words1000,
      "\"",
      "x \\",
  };
  for (int readType : {kExecute, kHelp, kComplete}) {
    test_tree tree;
    test_command& x = tree.add("x");
    std::vector<int> states;
    session_options unpaged;
    unpaged.pageLength = 0;  // long messages wrap to many lines
    in_session(
        [&](ami& s) {
          for (const std::string& line : lines) {
            // Every line must write its state, whatever is wrong with it; a -1 left in place is
            // counted as a failure after the session.
            int state = -1;
            typed(s, line, readType, &state);
            states.push_back(state);
          }
          // These calls give the help and choice output texts far wider than a line, outside any
          // command, and then list them.
          s.help(std::string(500, 'h'), std::string(300, 't'));
          s.choice(std::string(500, 'c'));
          s.list_help();
          s.list_completion_choices();
          int state = -1;
          typed(s, "x", kExecute, &state);
        },
        unpaged);
    EXPECT_EQ(std::count(states.begin(), states.end(), -1), 0) << readType;
    ASSERT_FALSE(x.runs.empty()) << readType;
    // Some of the bad lines may have run x too, so only the last run is checked: the plain "x"
    // typed after everything else.
    EXPECT_EQ(x.runs.back(), "");  // the session goes on
  }
}

}  // namespace
}  // namespace cairn::test
