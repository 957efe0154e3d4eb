// The functions the Tcl shell's glue drives a session with: the session a
// process's environment makes, the results of a line, the words of a line,
// the history and the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/ami_shell.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

// A text the glue got, freed.
std::string taken(char* text) {
  std::string copy = text ? text : "<null>";
  std::free(text);
  return copy;
}

struct init_case {
  std::vector<std::pair<const char*, const char*>> variables;
  int result;
  const char* user;
  const char* profile;
  const char* method;
  unsigned vSwitch;
};

TEST(TclInterface, TheSessionComesFromTheEnvironment) {
  const init_case cases[] = {
      // Neither a script nor a login: not the console, so no session.
      {{}, -1, nullptr, nullptr, nullptr, 0},
      {{{"SCRIPT_MODE", "3"}}, 0, "script", "vSwitchAdmin", "", 3},
      {{{"CAIRNAUTH_RO_DATA_USER", "op"}, {"CAIRN_AUTH_RO_DATA_PROFILE", "vSwitchOperator"}},
       0,
       "op",
       "vSwitchOperator",
       "null",
       0},
      {{{"CAIRNAUTH_RO_DATA_USER", "vsop"},
        {"CAIRN_AUTH_RO_DATA_METH", "password"},
        {"CAIRN_AUTH_RO_DATA_PROFILE", "vSwitchAdmin"},
        {"CAIRN_AUTH_RO_DATA_SUBSCRIBERID", "5"}},
       0,
       "vsop",
       "vSwitchAdmin",
       "password",
       5},
  };
  for (const init_case& c : cases) {
    in_session([&](ami&) {
      for (const auto& [name, value] : c.variables) ose::set_env(ose::current_process(), name, value);
      ami* made = reinterpret_cast<ami*>(1);
      EXPECT_EQ(ami_Init(&made), c.result);
      if (!c.user) {
        EXPECT_EQ(made, nullptr);
        return;
      }
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->env.user, c.user);
      EXPECT_EQ(made->env.profile, c.profile);
      if (*c.method) {
        EXPECT_EQ(made->env.authMethod, c.method);
      }
      EXPECT_EQ(made->env.subRealm >> 24, c.vSwitch);
      EXPECT_EQ(ami_Cleanup(made), 0);
    });
  }
}

TEST(TclInterface, WhatALineAnswersIsWhatTheShellIsTold) {
  test_tree tree;
  struct {
    amicmd::cmdState answer;
    int told;
  } const cases[] = {{amicmd::done, 0}, {amicmd::cmdState(27), 999}, {amicmd::ctrlC, 10}, {amicmd::failed, 0}};
  test_command& cmd = tree.add("go");
  in_session([&](ami& s) {
    for (const auto& c : cases) {
      cmd.answer = c.answer;
      int state = -1;
      EXPECT_EQ(ami_ProcessCmd(&s, "go", 2, 0, &state), c.told) << c.answer;
      EXPECT_EQ(state, c.answer);
    }
    int state = -1;
    EXPECT_EQ(ami_ProcessCmd(&s, "  ", 2, 0, &state), 2) << "a blank line";
    EXPECT_EQ(ami_wasThereAGet(&s), nullptr);
    s.rowCountResult = "3";
    s.fieldResult = "up";
    s.lineResults[2] = s.lineResults[3] = true;
    EXPECT_STREQ(ami_wasThereAGet(&s), "3");
    EXPECT_STREQ(ami_wasThereAGet(&s), "up");
    EXPECT_EQ(ami_wasThereAGet(&s), nullptr);
  });
}

TEST(TclInterface, TheWordsOfALine) {
  struct {
    const char* line;
    int index;
    const char* word;
  } const cases[] = {
      {"show (a;b) {c}", 0, "show"},
      {"show (a;b) {c}", 2, "b"},
      {"show (a;b) {c}", 3, "c"},
      {"show (a;b) {c}", 4, "<null>"},
      {"", 0, "<null>"},
      {" ;() ", 0, "<null>"},
      {"a", -1, "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(taken(ami_GetToken(c.line, c.index)), c.word) << c.line << " " << c.index;
  EXPECT_TRUE(checkForFtpCommands("mkdir"));
  EXPECT_FALSE(checkForFtpCommands("mkdirs"));
}

TEST(TclInterface, History) {
  const std::string shown = in_session([](ami& s) {
    char* out = nullptr;
    EXPECT_EQ(ami_GetHistory(&s, 0, "sh", &out), -1);
    EXPECT_STREQ(out, "No previous commands exist");
    ami_addHistory(&s, 2, "show vSwitch");
    ami_addHistory(&s, 4, "help key");  // not kept
    ami_addHistory(&s, 2, "enable");
    EXPECT_EQ(ami_GetHistory(&s, 0, "sh", &out), 1);
    EXPECT_STREQ(out, "show vSwitch");
    EXPECT_EQ(ami_GetHistory(&s, -1, "", &out), 1);
    EXPECT_STREQ(out, "enable");
    EXPECT_EQ(ami_GetHistory(&s, 0, "help", &out), -1);
    EXPECT_STREQ(out, "help: Event not found");
    EXPECT_EQ(ami_GetHistory(&s, 7, "", &out), -1);
    EXPECT_STREQ(out, "7: Event not found");
    const std::string prefix(3000, 'x');
    EXPECT_EQ(ami_GetHistory(&s, 0, prefix.c_str(), &out), -1);
    EXPECT_EQ(out, prefix + ": Event not found") << "whole";
    std::free(out);
    EXPECT_EQ(ami_GetHistory(nullptr, 0, "", &out), -1);
  });
  EXPECT_NE(shown.find("  (show vSwitch)"), std::string::npos) << shown;
}

TEST(TclInterface, InputLines) {
  const std::string shown = in_session([](ami& s) {
    char* line = nullptr;
    s.rl->giveinput("show vSwitch\r");
    EXPECT_EQ(ami_GetInput(&s, &line, 2, false), rline::lineDone);
    EXPECT_STREQ(line, "show vSwitch");
    s.rl->setTimeout(1);
    EXPECT_EQ(ami_GetInput(&s, &line, 2, false), -1);
    std::free(line);
  });
  EXPECT_NE(shown.find("Exiting due to timeout\n"), std::string::npos) << shown;
}

TEST(TclInterface, AGoneTerminalServerEndsTheSessionsProcess) {
  loadmod::test::in_module([] {
    test_terminal terminal;
    bool returned = false;
    const ose::PROCESS session = start_session("/telnet/1", [&](ami&) {
      ose::FdInfo input;
      ASSERT_EQ(ose::efs_examine_fd(0, &input), 0);
      ose::kill_proc(input.server);
      ami_checkForCtrlC();
      returned = true;
    });
    constexpr ose::SIGSELECT kEnded = 0x7E41;
    ose::SIGNAL* watch = ose::alloc(4, kEnded);
    ose::attach(&watch, session);
    const ose::SIGSELECT ended[] = {1, kEnded};
    ose::SIGNAL* gone = ose::receive_w_tmo(20000, ended);
    EXPECT_NE(gone, nullptr) << "the session's process ended";
    if (gone) ose::free_buf(&gone);
    EXPECT_FALSE(returned);
  });
}

}  // namespace
}  // namespace cairn::test
