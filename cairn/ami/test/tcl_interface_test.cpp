// The functions the Tcl shell's glue drives a session with: the session a
// process's environment makes, the results of a line, the words of a line,
// the history and the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "cairn/ami/ami_shell.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/event_signals.h"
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

// Waits (up to 10 s) until `done` holds, letting other processes run.
bool soon(const std::function<bool()>& done) {
  for (int waits = 0; waits < 2000; ++waits) {
    if (done()) return true;
    ose::delay(5);
  }
  return done();
}

// Whether process `pid` ends within 20 s.
bool ends(ose::PROCESS pid) {
  constexpr ose::SIGSELECT kEnded = 0x7E42;
  ose::SIGNAL* watch = ose::alloc(4, kEnded);
  ose::attach(&watch, pid);
  const ose::SIGSELECT ended[] = {1, kEnded};
  ose::SIGNAL* gone = ose::receive_w_tmo(20000, ended);
  if (!gone) return false;
  ose::free_buf(&gone);
  return true;
}

// A session idle at its prompt, its read waiting at the server: the
// server's end reaches it through the attach, and its process ends.
TEST(TclInterface, ASessionAttachedToItsTerminalServerEndsWithIt) {
  loadmod::test::in_module([] {
    test_terminal terminal;
    ose::PROCESS server = 0;
    bool attached = false;
    const ose::PROCESS session = start_session("/telnet/1", [&](ami& s) {
      ose::FdInfo input;
      ASSERT_EQ(ose::efs_examine_fd(0, &input), 0);
      server = input.server;
      attach_to_confm(&s);
      attach_to_confm(&s);  // once per session
      attached = s.scriptOutAttached;
      read_and_process(s);
    });
    ASSERT_TRUE(soon([&] { return server != 0; }));
    terminal.settle(100);
    EXPECT_TRUE(attached);
    ose::kill_proc(server);
    EXPECT_TRUE(ends(session)) << "the session's process ended";
  });
}

TEST(TclInterface, AWaitRequestIsAnsweredOnceInputIsTyped) {
  loadmod::test::in_module([] {
    test_terminal terminal;
    bool asked = false, answered = false;
    uint32_t waiting = 0;
    start_session("/telnet/1", [&](ami&) {
      ose::FdInfo input;
      ASSERT_EQ(ose::efs_examine_fd(0, &input), 0);
      EXPECT_FALSE(ami_sendFmWait());
      asked = true;
      ose::SIGNAL* reply = ose::receive_from(10000, ose::test::Sel{ose::term::kWaitReply}, input.server);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get32(reply, 4), input.handle);
      EXPECT_EQ(ose::get32(reply, 8), 0u);
      waiting = ose::get32(reply, 12);
      ose::free_buf(&reply);
      answered = true;
    });
    ASSERT_TRUE(soon([&] { return asked; }));
    terminal.settle(50);
    EXPECT_FALSE(answered) << "nothing typed yet";
    terminal.type("ab\r");
    EXPECT_TRUE(soon([&] { return answered; }));
    EXPECT_EQ(waiting, 3u);
    // Without a standard input nothing is sent.
    bool refused = false;
    ose::test::spawn("inputless", 16, [&] {
      ose::close(0);
      refused = ami_sendFmWait();
    });
    EXPECT_TRUE(soon([&] { return refused; }));
  });
}

// The end of a script comes from the event manager as its finalized event:
// another event, or the same event from any other process, ends no wait.
TEST(TclInterface, TheEndOfAScriptIsTheEventManagersFinalizedEvent) {
  loadmod::test::in_module([] {
    constexpr ose::SIGSELECT kSend = 0x7E43;  // +4 the event id, to the waiter
    ose::PROCESS waiter = 0;
    auto event_sender = [&] {
      for (;;) {
        ose::SIGNAL* order = ose::receive(ose::test::Sel{kSend});
        ose::SIGNAL* event = ose::alloc(loadmod::EVT_HEADER_BYTES, evtMgr::EVT_MGR_EVENT);
        std::memset(reinterpret_cast<uint8_t*>(event) + 4, 0, loadmod::EVT_HEADER_BYTES - 4);
        ose::put32(event, loadmod::EVT_OFF_ID, ose::get32(order, 4));
        ose::free_buf(&order);
        ose::send(&event, waiter);
      }
    };
    const ose::PROCESS manager = ose::test::spawn(evtMgr::kEvtMgrProcess, 16, event_sender);
    const ose::PROCESS stranger = ose::test::spawn("stranger", 16, event_sender);
    auto send = [&](ose::PROCESS from, uint32_t id) {
      ose::SIGNAL* order = ose::alloc(8, kSend);
      ose::put32(order, 4, id);
      ose::send(&order, from);
    };
    bool polled = false, awaited = false, last = false;
    bool finished = false;
    waiter = ose::test::spawn("script", 16, [&] {
      polled = ami_checkForFinalizeSig(false);  // none comes: a second, then true
      awaited = ami_checkForFinalizeSig(true);
      last = true;
      finished = true;
    });
    ASSERT_TRUE(soon([&] { return polled; }));
    ose::delay(20);
    send(stranger, tcl_evt_finalized.id);
    send(manager, tcl_evt_finalized.id + 1);
    ose::delay(50);
    EXPECT_FALSE(finished) << "neither ended the wait";
    send(manager, tcl_evt_finalized.id);
    EXPECT_TRUE(soon([&] { return finished; }));
    EXPECT_TRUE(awaited);
    EXPECT_TRUE(last);
  });
}

// Ctrl-C typed while a line runs reaches its command's poll: typed with the
// line in one burst (in the editor's type-ahead), typed after it (in the
// answer to the read the editor left at the server; what follows the key
// stays for the editor's next read), or not at all.
TEST(TclInterface, ACtrlCTypedWhileALineRunsReachesItsCommand) {
  struct {
    const char* withLine;  // typed in one burst
    const char* after;     // typed once the line was read
    bool interrupted;
    const char* rest;  // typed after the poll, to end the next line "next"
  } const cases[] = {
      {"show x\r\x03", "", true, "next"},
      {"show x\rtyped \x03", "", true, "next"},
      {"show x\r", "\x03ne", true, "xt"},
      {"show x\r", "", false, "next"},
  };
  for (const auto& c : cases) {
    loadmod::test::in_module([&] {
      test_terminal terminal;
      auto until = [&](const std::function<bool()>& done) {
        for (int waits = 0; waits < 2000 && !done(); ++waits) terminal.settle(5);
        return done();
      };
      bool read = false, typed = false, polled = false, interrupted = false, ended = false;
      std::string first, next;
      start_session("/telnet/1", [&](ami& s) {
        char* line = nullptr;
        ami_GetInput(&s, &line, 2, false);
        first = line ? line : "";
        ami_newLine(&s);  // as the shell does, before it runs the line
        read = true;
        soon([&] { return typed; });
        interrupted = s.ctrlCTyped();
        polled = true;
        ami_clearResetInputLine(&s);  // as the line's end does
        while (ami_GetInput(&s, &line, 2, false) <= 0) continue;
        next = line;
        std::free(line);
        ended = true;
      });
      terminal.type(c.withLine);
      ASSERT_TRUE(until([&] { return read; })) << c.withLine;
      if (*c.after) terminal.type(c.after);
      typed = true;
      ASSERT_TRUE(until([&] { return polled; }));
      terminal.type(std::string(c.rest) + "\r");
      EXPECT_TRUE(until([&] { return ended; })) << c.withLine;
      EXPECT_EQ(first, "show x");
      EXPECT_EQ(interrupted, c.interrupted) << c.withLine << " / " << c.after;
      EXPECT_EQ(next, "next") << c.withLine << " / " << c.after;
    });
  }
}

}  // namespace
}  // namespace cairn::test
