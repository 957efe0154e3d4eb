// A session's construction and end, its process variables, and the lines
// that process takes: the history shorthand, blank lines, the misplaced
// "no" and "show", the base-shell escape, lines that cannot be split and
// words that name nothing, and the pager after a completion.

#include <gtest/gtest.h>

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

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Processes `line` with the editor's line and cursor as typed: the cursor
// at `cursor` (at the end when negative).
int typed(ami& s, const std::string& line, int readType, int* state, int cursor = -1) {
  s.rl->erase();
  s.rl->insert(line);
  if (cursor >= 0) s.rl->setPos(unsigned(cursor));
  return s.process(line.c_str(), readType, 0, state);
}

TEST(AmiSession, TheHistoryShorthandBecomesRedo) {
  struct Case {
    const char* line;
    const char* searched;  // the first search
  };
  const Case cases[] = {{"!!", ": redo -1"}, {"!5", ": redo 5"}, {"  !sh", ": redo sh"},
                        {"!", ": !"},        {"! x", ": ! x"},   {"x !!", ": x !!"}};
  for (const Case& k : cases) {
    test_tree tree;
    exact_search search;
    in_session([&](ami& s) {
      int state = 0;
      typed(s, k.line, kExecute, &state);
    });
    ASSERT_FALSE(search.searches.empty()) << k.line;
    EXPECT_EQ(search.searches[0], k.searched) << k.line;
  }
}

TEST(AmiSession, ABlankLineOnATerminalDoesNothing) {
  test_tree tree;
  exact_search search;
  int result = -1;
  int state = -7;
  int shown = 0;
  const std::string output = in_session([&](ami& s) {
    s.out.linesShown = 5;
    s.error("queued before", 0xFFFFFFFF, 3);
    result = typed(s, "   ", kExecute, &state);
    shown = s.out.linesShown;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(state, -7);
  EXPECT_EQ(shown, 5);
  EXPECT_TRUE(search.searches.empty());
  EXPECT_EQ(output.find("queued before"), std::string::npos);
}

TEST(AmiSession, NoAndShowAreCommandsNotParameters) {
  struct Case {
    const char* line;
    int readType;
    int result;           // 21, or -1 for what the search answers
    const char* message;  // printed, or "" for none
    bool searched;
  };
  const Case cases[] = {
      {"show x", kExecute, -1, "", true},
      {"x show", kExecute, 21, "ERROR: show is a command not a parameter!\r\n", false},
      {"x No y", kExecute, 21, "ERROR: no is a command not a parameter!\r\n", false},
      {"x no show", kExecute, 21, "ERROR: show is a command not a parameter!\r\n", false},
      {"x show no", kExecute, 21, "ERROR: no is a command not a parameter!\r\n", false},
      {"redo no", kExecute, -1, "", true},
      {"x show ", kHelp, -1, "", true},
      {"x show", kComplete, -1, "", true},
  };
  for (const Case& k : cases) {
    test_tree tree;
    tree.add("x");
    exact_search search;
    int result = 0;
    int state = 0;
    const std::string output = in_session([&](ami& s) {
      s.accessMode = 3;
      result = typed(s, k.line, k.readType, &state);
    });
    EXPECT_EQ(search.searches.size(), k.searched ? 1u : 0u) << k.line;
    if (k.result >= 0) {
      EXPECT_EQ(result, k.result) << k.line;
    }
    EXPECT_EQ(state, result) << k.line;
    if (*k.message) {
      EXPECT_EQ(count(output, k.message), 1u) << k.line << output;
    }
    EXPECT_EQ(count(output, "is a command not a parameter"), *k.message ? 1u : 0u) << k.line;
  }
}

TEST(AmiSession, NoFirstInUserModeIsUnknownForEveryAction) {
  for (int readType : {kExecute, kHelp, kComplete}) {
    test_tree tree;
    tree.add("no x");
    exact_search search;
    int result = 0;
    int state = 0;
    const std::string output = in_session([&](ami& s) { result = typed(s, "no x", readType, &state); });
    EXPECT_EQ(result, 21) << readType;
    EXPECT_EQ(state, 21) << readType;
    EXPECT_NE(output.find("\r\nERROR: \"no\" unknown command\r\n"), std::string::npos) << readType;
    EXPECT_TRUE(search.searches.empty()) << readType;
  }
  test_tree tree;
  exact_search search;
  in_session([&](ami& s) {
    s.accessMode = 3;
    int state = 0;
    typed(s, "no x", kExecute, &state);
  });
  EXPECT_EQ(search.searches, std::vector<std::string>{": no x"});
}

TEST(AmiSession, AHelpRequestTakesTheTextBeforeTheCursor) {
  test_tree tree;
  tree.add("greet");
  exact_search search;
  in_session([&](ami& s) {
    int state = 0;
    typed(s, "  greet there", kHelp, &state, 8);
    typed(s, "greet there", kComplete, &state, 3);
    typed(s, "greet there", kExecute, &state, 3);
  });
  EXPECT_EQ(search.searches, (std::vector<std::string>{": greet ?", ": gre\t", ": greet there"}));
}

TEST(AmiSession, TheBaseShellIsReachedOnlyInDebugModeAndForTheSystemAdministrator) {
  {
    test_tree tree;
    exact_search search;
    in_session([&](ami& s) {
      int state = 0;
      typed(s, "shell", kExecute, &state);
    });
    ASSERT_FALSE(search.searches.empty());
    EXPECT_EQ(search.searches[0], ": shell");
  }
  test_tree tree;
  exact_search search;
  int result = -1;
  int state = -1;
  session_options operatorSession;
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
  EXPECT_TRUE(search.searches.empty());
}

TEST(AmiSession, ALineThatCannotBeSplitIsRefused) {
  for (const char* line : {"x \"unclosed", "x {open", "x (a"}) {
    test_tree tree;
    exact_search search;
    int state = 0;
    const std::string output = in_session([&](ami& s) { typed(s, line, kExecute, &state); });
    EXPECT_EQ(state, 21) << line;
    EXPECT_NE(output.find("ERROR: Unable to parse command\r\n"), std::string::npos) << line;
    EXPECT_TRUE(search.searches.empty()) << line;
  }
}

TEST(AmiSession, WordsThatNameNothing) {
  test_tree tree;
  exact_search search;
  const std::string without = in_session([&](ami& s) {
    int state = 0;
    typed(s, "foo  bar", kExecute, &state);
  });
  EXPECT_EQ(search.searches, (std::vector<std::string>{": foo bar", ": foo bar"}));
  EXPECT_EQ(count(without, "ERROR: \"foo\" is unknown\r\n"), 1u) << without;  // the search's own message

  const std::string with = in_session([&](ami& s) {
    int state = 0;
    s.addContext(new test_context("vSwitch", context::GENERIC, "vs1", "vSwitch"));
    typed(s, "foo  bar", kExecute, &state);
  });
  EXPECT_EQ(count(with, "ERROR: \"foo bar\" is not a recognized command\r\n"), 1u) << with;
  EXPECT_EQ(count(with, "is unknown"), 0u);
}

TEST(AmiSession, ACompletionThatInsertedTextKeepsThePage) {
  struct Case {
    const char* line;
    int expectedLines;  // on the page after the line
  };
  const Case cases[] = {{"gre", 5}, {"zzz", 5}, {"se", 0}, {"greet", 0}};
  for (const Case& k : cases) {
    test_tree tree;
    tree.add("greet");
    tree.add("sessions");
    tree.add("settings");
    exact_search search;
    int lines = -1;
    std::string line;
    in_session([&](ami& s) {
      int state = 0;
      s.out.linesShown = 5;
      typed(s, k.line, std::string(k.line) == "greet" ? kExecute : kComplete, &state);
      lines = s.out.linesShown;
      line = s.rl->getLine();
    });
    EXPECT_EQ(lines, k.expectedLines) << k.line;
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
          EXPECT_EQ(s.env.subRealm >> 24, 3u);
          EXPECT_TRUE(s.env.switch1);
          EXPECT_EQ(s.rl->getTimeout(), 600u);
          EXPECT_EQ(s.out.screenRows, 12);
          EXPECT_EQ(s.logMaxSize, 40u * 1024);
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), &s);
          EXPECT_EQ(ami_registry::fromVariable("PUSHMSG_HANDLER"), &s);
          EXPECT_EQ(ami_registry::fromVariable("USER_INTERRUPT_HANDLER"), &s);

          ami* script = new ami(7, "vSwitchOperator");
          EXPECT_TRUE(script->noTerminal);
          EXPECT_FALSE(script->env.interactive);
          EXPECT_EQ(script->env.user, "script");
          EXPECT_EQ(script->env.profile, "vSwitchOperator");
          EXPECT_EQ(script->env.subRealm >> 24, 7u);
          EXPECT_FALSE(script->env.switch1);
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), script);  // the newer one
          static int ended = 0;
          ami::logout_register(
              &script->env, [](void* n) { *static_cast<int*>(n) += 1; }, &ended);
          ami::logout_register(
              &script->env, [](void* n) { *static_cast<int*>(n) += 10; }, &ended);
          delete script;
          EXPECT_EQ(ended, 11);
          EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);  // ended

          ami batch;
          EXPECT_EQ(batch.env.user, "batch");
          EXPECT_EQ(batch.env.profile, "systemAdmin");
          EXPECT_TRUE(batch.noTerminal && batch.nonInteractive);
          EXPECT_FALSE(batch.out.enabled);
          int state = 0;
          batch.process("", 0, 0, &state);
          EXPECT_TRUE(batch.out.enabled);
          done = true;
        },
        session_options{"vSwitchAdmin", 3, 12});
    for (int waits = 0; waits < 100 && !done; ++waits) terminal.output();
    EXPECT_TRUE(done);
    bool logged = false;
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
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(ami_registry::lookup(handle), nullptr);  // the test's process did not get it
    ose::set_envp(ose::current_process(), "AMI_POINTER", handle);
    EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);
    ose::set_envp(ose::current_process(), "AMI_POINTER", handle + 1000);
    EXPECT_EQ(ami_registry::fromVariable("AMI_POINTER"), nullptr);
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
    exact_search search;
    std::vector<int> states;
    session_options unpaged;
    unpaged.pageLength = 0;  // long messages wrap to many lines
    in_session(
        [&](ami& s) {
          for (const std::string& line : lines) {
            int state = -1;
            typed(s, line, readType, &state);
            states.push_back(state);
          }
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
    EXPECT_EQ(x.runs.back(), "");  // the session goes on
  }
}

}  // namespace
}  // namespace cairn::test
