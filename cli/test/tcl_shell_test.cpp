// The shell of a login over a session on the test terminal: Tcl as tclsh
// runs it, CLI lines to the session, a safe interpreter, procedures that
// may not take a reserved word's name.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/tcl_nesting.h"
#include "cli/tcl_shell.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

using cli::tcl_shell;

std::string without_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// What Debian's tclsh prints for a script.
std::string tclsh_prints(const std::string& script) {
  const std::string command = "printf '%s' '" + script + "' | /usr/bin/tclsh8.6";
  FILE* pipe = popen(command.c_str(), "r");
  std::string printed;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) printed.append(buffer, n);
  pclose(pipe);
  return printed;
}

TEST(TclInterface, ATclLoopPrintsAsTclshPrintsIt) {
  const std::string loop = "foreach k {1 2 3} { puts $k }";
  const std::string expected = tclsh_prints(loop);
  ASSERT_EQ(expected, "1\n2\n3\n");
  const std::string shown = in_session([&](ami& s) {
    tcl_shell shell(s);
    s.out.paginate("[");
    EXPECT_EQ(shell.runLine(loop), TCL_OK);
    s.out.paginate("]");
  });
  EXPECT_NE(without_returns(shown).find("[" + expected + "]"), std::string::npos) << shown;
}

TEST(TclInterface, TheInterpreterReachesNothingOfTheHost) {
  in_session([](ami& s) {
    tcl_shell shell(s);
    EXPECT_TRUE(Tcl_IsSafe(shell.interp()));
    // No child interpreter either: it would evaluate what the shell's guard
    // never sees.
    for (const char* hidden :
         {"exec", "open", "socket", "file", "load", "cd", "source", "glob", "exit", "pwd", "interp"}) {
      EXPECT_EQ(shell.runLine(std::string("info commands ") + hidden), TCL_OK);
      EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "") << hidden;
    }
    // Not Tcl any more: the session refuses it as a command line.
    EXPECT_NE(shell.runLine("open /etc/hostname"), TCL_OK);
    EXPECT_NE(shell.runLine("puts notachannel text"), TCL_OK);
  });
}

TEST(TclInterface, AProcedureMayNotTakeAReservedWord) {
  test_tree tree;
  tree.add("go");
  const std::string shown = in_session([](ami& s) {
    ami::initCmdTree();
    tcl_shell shell(s);
    for (const char* reserved : {"go", "exit"}) {
      EXPECT_EQ(shell.runLine(std::string("proc ") + reserved + " {} { return 1 }"), TCL_ERROR) << reserved;
      EXPECT_NE(std::string(Tcl_GetStringResult(shell.interp())).find("reserved word"), std::string::npos);
    }
    EXPECT_EQ(shell.runLine("proc mine {} { return 7 }"), TCL_OK);
    EXPECT_EQ(shell.runLine("mine"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "7");
  });
  EXPECT_NE(shown.find('7'), std::string::npos) << shown;
}

TEST(TclInterface, WhatTclDoesNotKnowGoesToTheSession) {
  test_tree tree;
  test_command& go = tree.add("go");
  test_command& quiet = tree.add("quiet");
  quiet.answer = amicmd::cmdState(27);
  test_command& broken = tree.add("broken");
  broken.answer = amicmd::failed;
  in_session([&](ami& s) {
    tcl_shell shell(s);
    EXPECT_EQ(shell.runLine("go a \"b c\""), TCL_OK);
    EXPECT_EQ(shell.runLine("foreach v {x y} { go $v }"), TCL_OK);
    EXPECT_EQ(shell.runLine("quiet"), TCL_RETURN);
    EXPECT_EQ(shell.runLine("broken"), TCL_ERROR);
    EXPECT_EQ(shell.runLine("set n 4"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "4");
  });
  ASSERT_EQ(go.runs.size(), 3u);
  EXPECT_EQ(go.runs[1], "x");
  EXPECT_EQ(go.runs[2], "y");
}

// At the prompt a line that fails shows why, as tclsh shows a Tcl error:
// the messages of a CLI line, the text of a Tcl error.
TEST(TclInterface, ALineThatFailsShowsWhy) {
  test_tree tree;
  tree.add("refused").run = [](ami_words&, ami* s) {
    s->error("refused for a reason", 0xFFFFFFFF, 3);
    return amicmd::failed;
  };
  const std::string shown = without_returns(in_session([&](ami& s) {
    tcl_shell shell(s);
    EXPECT_EQ(shell.runLine("refused"), TCL_ERROR);
    EXPECT_EQ(shell.runLine("error boom"), TCL_ERROR);
  }));
  const size_t reason = shown.find("refused for a reason\n");
  ASSERT_NE(reason, std::string::npos) << shown;
  EXPECT_EQ(shown.find("refused for a reason", reason + 1), std::string::npos) << "shown once: " << shown;
  EXPECT_NE(shown.find("boom\n"), std::string::npos) << shown;
}

// Inside a script the command gets the words as Tcl read them, one word
// for each, whatever blanks, quotes or braces a word holds.
TEST(TclInterface, TheSessionGetsTheWordsAsTclReadThem) {
  struct Case {
    const char* script;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"if 1 { go h1 80 {two words} }", {"h1", "80", "two words"}},
      {"if 1 { go plain words }", {"plain", "words"}},
      {"if 1 { go a {} b }", {"a", "", "b"}},
      {"if 1 { go {say \"hi\"} }", {"say \"hi\""}},
      {"if 1 { go {a {b c}} }", {"a {b c}"}},
      {"if 1 { go a\\}b }", {"a}b"}},
      {"foreach v {{x y}} { go $v }", {"x y"}},
  };
  for (const Case& c : cases) {
    test_tree tree;
    test_command& go = tree.add("go");
    std::vector<std::string> words;
    go.run = [&](ami_words& got, ami*) {
      for (const refp<token>& w : got) words.push_back(w->text);
      return amicmd::done;
    };
    in_session([&](ami& s) {
      tcl_shell shell(s);
      EXPECT_EQ(shell.runLine(c.script), TCL_OK) << c.script;
    });
    EXPECT_EQ(words, c.words) << c.script;
  }
}

TEST(TclInterface, TheReadLoopJoinsTheLinesOfAScript) {
  test_tree tree;
  test_command& go = tree.add("go");
  const std::string shown = in_session([](ami& s) {
    tcl_shell shell(s);
    s.rl->giveinput("foreach k {1 2} {\rputs \"<$k>\" }\rgo z\r");
    s.rl->setTimeout(1);
    shell.run();
  });
  EXPECT_NE(without_returns(shown).find("<1>\n<2>\n"), std::string::npos) << shown;
  EXPECT_EQ(go.runs, (std::vector<std::string>{"z"}));
  EXPECT_NE(shown.find("Exiting due to timeout"), std::string::npos) << shown;
}

std::string repeated(const std::string& piece, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// Lines nested deeper than Tcl's parser can go on the session's stack, as
// typed, as a script builds them and as a command would build a script of
// its words, get an error, and the session goes on.
TEST(TclInterface, ScriptsNestedBeyondTheBoundAreRefusedAndTheSessionGoesOn) {
  const std::string parens = repeated("(", 5000) + "a" + repeated(")", 5000);
  struct Case {
    std::string script;
    const char* error;
  };
  const Case cases[] = {
      {"puts " + repeated("[", 100000), cairn::kTclTooDeep},
      {"eval [string repeat {[} 5000]", cairn::kTclTooDeep},
      {"set d [string repeat {$a(} 5000]; subst $d", cairn::kTclTooDeep},
      {"eval [list subst [string repeat {[} 5000]]", cairn::kTclTooDeep},
      {"eval [string repeat {[} 20] [string repeat {[} 20]", cairn::kTclTooDeep},  // the words joined
      // switch evaluates the items of a list that no reading of it as a
      // whole nests.
      {"switch {[} [string map {x [} \"{\\[} {[string repeat x 5000]list[string repeat \\] 5000]}\"]",
       cairn::kTclTooDeep},
      // The words a trace appends would go inside the open quote.
      {"trace add variable v write {puts \"}",
       "a command prefix must not end inside a word, brace, quote or substitution"},
      {"regexp {" + parens + "} a", "regular expression too complex for this shell: more than 64 parentheses"},
      {"switch -regexp a {" + parens + " {}}",
       "regular expression too complex for this shell: more than 64 parentheses"},
      // No bytecode of the operator's own: Tcl is not asked, the CLI refuses it.
      {"::tcl::unsupported::assemble {push 1}",
       "ERROR: \"::tcl::unsupported::assemble\" is not a recognized command\n"},
  };
  session_options unpaged;
  unpaged.pageLength = 0;
  in_session(
      [&](ami& s) {
        tcl_shell shell(s);
        for (const Case& c : cases) {
          EXPECT_EQ(shell.runLine(c.script), TCL_ERROR) << c.script.substr(0, 80);
          EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), c.error) << c.script.substr(0, 80);
          EXPECT_EQ(shell.runLine("set y 5"), TCL_OK);
        }
        // Within the bound all of it runs.
        EXPECT_EQ(shell.runLine("eval [string repeat {[} 32]list[string repeat {]} 32]"), TCL_OK);
        EXPECT_EQ(shell.runLine("regexp {" + repeated("(", 64) + "a" + repeated(")", 64) + "} a"), TCL_OK);
        EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "1");
      },
      unpaged);
}

// Evaluations that recurse in C, not in Tcl's own stack of calls, end with
// an error before the session's stack does, whatever recursion Tcl allows.
TEST(TclInterface, ARecursionThroughCEndsBeforeTheStackDoes) {
  in_session([&](ami& s) {
    tcl_shell shell(s);
    Tcl_SetRecursionLimit(shell.interp(), 1000000);
    EXPECT_EQ(shell.runLine("proc f {} { lsort -command g {1 2} }; proc g {a b} { f; return 0 }; f"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "out of stack space (infinite loop?)");
    EXPECT_EQ(shell.runLine("set y 5"), TCL_OK);
  });
}

// The read loop: a typed line nested without bound is refused before Tcl
// reads it to see whether it is complete; the next line runs.
TEST(TclInterface, TheReadLoopRefusesALineNestedBeyondTheBound) {
  const std::string shown = without_returns(in_session([](ami& s) {
    tcl_shell shell(s);
    s.rl->giveinput(repeated("[", 5000) + "\rputs after\r");
    s.rl->setTimeout(1);
    shell.run();
  }));
  EXPECT_NE(shown.find(std::string(cairn::kTclTooDeep) + "\n"), std::string::npos) << shown.substr(shown.size() - 400);
  EXPECT_NE(shown.find("\nafter\n"), std::string::npos) << shown.substr(shown.size() - 400);
}

// Code that never ends by itself (a loop of commands, one compiled to
// bytecode, a procedure) ends at a Ctrl-C waiting at the terminal server.
TEST(TclInterface, CtrlCEndsTclCodeThatRunsLong) {
  for (const char* code :
       {"while 1 { set x [string length abc] }", "set n 0; while 1 { incr n }", "proc spin {} { while 1 {} }; spin"}) {
    loadmod::test::in_module([&] {
      test_terminal terminal;
      terminal.type("\x03");
      bool done = false;
      int result = -1;
      start_session("/telnet/1", [&](ami& s) {
        tcl_shell shell(s);
        result = shell.runLine(code);
        EXPECT_STREQ(Tcl_GetStringResult(shell.interp()), "");
        EXPECT_EQ(shell.runLine("set y 5"), TCL_OK);  // the next code runs
        done = true;
      });
      for (int waits = 0; waits < 1000 && !done; ++waits) terminal.settle(10);
      EXPECT_TRUE(done) << code;
      EXPECT_EQ(result, TCL_BREAK) << code;
    });
  }
}

}  // namespace
}  // namespace cairn::test
