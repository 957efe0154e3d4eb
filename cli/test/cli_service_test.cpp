// The CLI shell service with the authentication process over the local
// accounts, the real terminal server and name server: the requests it
// refuses, a login that gets a session and its accounting, a password it
// refuses, and accounting signals of a process that holds no order.
#include "cli/cli_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ami_testing.h"
#include "appmgr/name_server.h"
#include "appmgr/shell_daemon.h"
#include "cairn/ami/ami_tcl.h"
#include "authentication/auth_api.h"
#include "authentication/auth_service.h"
#include "authentication/auth_signals.h"
#include "authentication/local_accounts.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/runtime.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "runtime_fixture.h"
#include "utils/cli_shell.h"
#include "utils/secret_stores.h"
#include "utils/shell.h"

namespace cairn::test {
namespace {

std::vector<std::string>& auth_lines() {
  static std::vector<std::string> lines;
  return lines;
}

void keep_line(const std::string& line) { auth_lines().push_back(line); }

struct Account {
  const char* name;
  const char* profile;
  unsigned vSwitch;
};
constexpr Account kLogins[] = {
    {"sysop", "systemOperator", 0},
    {"sysop3", "systemOperator", 3},
    {"admin3", "systemAdmin", 3},
    {"vsadmin", "vSwitchAdmin", 255},
    // A session in its vSwitch, where exit ends it.
    {"vsop2", "vSwitchOperator", 2},
};

struct Request {
  uint32_t size = cli::kNewSessionBytes;
  std::string terminal = "/telnet/1", user = "op", password = "op-secret";
  bool terminated = true;  // false: the texts fill their fields
};

// The service, the authentication process and the name server, with the
// account "op" (systemAdmin) and the accounts of `logins` (password
// "<name>-secret"); `body` runs beside them, `before` before the service
// starts.
void with_service(const std::function<void(ose::PROCESS service)>& body, const std::function<void()>& before = {}) {
  auth_lines().clear();
  authentication::auth_set_log(keep_line);
  loadmod::test::in_module([&] {
    appmgr::NameRegistry names("sys");
    appmgr::start_name_server(names);
    std::vector<authentication::local_account> accounts;
    std::string reason;
    ASSERT_TRUE(authentication::set_account(accounts, "op", "systemAdmin", 0, "op-secret", &reason)) << reason;
    for (const auto& [name, profile, vSwitch] : kLogins)
      ASSERT_TRUE(authentication::set_account(accounts, name, profile, vSwitch, std::string(name) + "-secret", &reason))
          << reason;
    const std::string text = authentication::format_accounts(accounts);
    const int fd = ose::open(utils::kLocalAccountsFile, ose::EFS_O_WRONLY | ose::EFS_O_CREAT, 0600);
    ose::write(fd, text.data(), text.size());
    ose::close(fd);
    ose::test::spawn(authentication::kAuthProcessName, 16, authentication::auth_main);
    if (before) before();
    const ose::PROCESS service = ose::test::spawn("cli:255.0", 16, cli::cli_main);
    body(service);
  });
  authentication::auth_set_log(nullptr);
}

void send_request(ose::PROCESS service, const Request& r) {
  ose::SIGNAL* sig = ose::alloc(r.size, cli::kNewSession);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, r.terminated ? 0 : 'x', r.size - 4);
  const auto put = [&](size_t at, size_t bytes, const std::string& text) {
    if (at + bytes <= r.size && r.terminated) ose::put_text(sig, at, bytes, text.c_str());
  };
  put(cli::kSessionTerminal, cli::kSessionTerminalBytes, r.terminal);
  put(cli::kSessionUser, cli::kSessionTextBytes, r.user);
  put(cli::kSessionPassword, cli::kSessionTextBytes, r.password);
  ose::send(&sig, service);
}

// The session the service answers with, 0 when none within `ms`.
ose::PROCESS session_for(ose::PROCESS service, const Request& r, ose::OSTIME ms = 2000) {
  send_request(service, r);
  const ose::SIGSELECT made[] = {1, cli::kNewSession};
  ose::SIGNAL* answer = ose::receive_w_tmo(ms, made);
  if (!answer) return 0;
  const ose::PROCESS session = ose::sender(&answer);
  ose::free_buf(&answer);
  return session;
}

bool ended(ose::PROCESS pid, test_terminal& terminal) {
  for (int waits = 0; waits < 500; ++waits) {
    if (ose::get_ptype(pid) == ose::OS_ZOOMBIE) return true;
    terminal.settle(20);
  }
  return false;
}

TEST(CliService, RequestsThatAreNotWholeAreRefused) {
  const struct {
    const char* what;
    Request request;
  } cases[] = {
      {"short", {.size = cli::kNewSessionBytes - 1}},
      {"unterminated", {.terminated = false}},
  };
  with_service([&](ose::PROCESS service) {
    test_terminal terminal;
    for (const auto& c : cases) EXPECT_EQ(session_for(service, c.request, 500), 0u) << c.what;
    // The service goes on.
    EXPECT_NE(session_for(service, {}), 0u);
  });
}

TEST(CliService, ALoginGetsASessionOfItsUserUntilItsEnd) {
  with_service([&](ose::PROCESS service) {
    test_terminal terminal;
    const ose::PROCESS session = session_for(service, {});
    ASSERT_NE(session, 0u);
    terminal.settle(500);
    std::string shown = terminal.output();
    EXPECT_NE(shown.find("> "), std::string::npos) << shown;
    terminal.type("exit\r", 200);
    EXPECT_TRUE(ended(session, terminal));
    shown += terminal.output();
    EXPECT_NE(shown.find("Goodbye"), std::string::npos) << shown;
    ASSERT_EQ(auth_lines().size(), 2u);
    EXPECT_EQ(auth_lines()[0].rfind("accounting start: user op, profile systemAdmin, vSwitch 0, device /telnet/1", 0),
              0u)
        << auth_lines()[0];
    EXPECT_NE(auth_lines()[1].find("accounting stop: user op, profile systemAdmin"), std::string::npos);
    EXPECT_NE(auth_lines()[1].find("termination code 1,"), std::string::npos) << auth_lines()[1];
  });
}

// The SSH privilege word of a user, asked without a password, and the word
// a login brings.
TEST(CliService, TheSshPrivilegeWordOfAUser) {
  const struct {
    const char* user;
    const char* password;  // null: asked without one
    int result;
    uint32_t word;
  } kCases[] = {
      {"op", nullptr, 1, 2},          // an account: a session
      {"vsop2", nullptr, 1, 2},       // whatever its profile
      {"nobody", nullptr, -1, 1},     // no account: none
      {"op", "op-secret", 1, 2},      // the login's answer carries it
      {"op", "wrong-secret", -1, 1},  // a refused login: none
  };
  with_service([&](ose::PROCESS) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.user) + (c.password ? " with a password" : ""));
      authentication::authRequestOrderV1* order = authentication::authApi_ReqOrder_Create();
      ASSERT_NE(order, nullptr);
      ASSERT_EQ(authentication::authApi_ReqOrder_EditUser(order, c.user), 1);
      if (c.password) {
        ASSERT_EQ(authentication::authApi_ReqOrder_EditPassword(order, c.password), 1);
        ASSERT_EQ(authentication::authApi_ReqOrder_SetDevInfo(order, "sshd"), 1);
        EXPECT_EQ(authentication::authApi_ReqOrder_AuthUserSession(order), c.result);
      } else {
        EXPECT_EQ(authentication::authApi_ReqOrder_GetSshdUserPrivs(order), c.result);
      }
      EXPECT_EQ(order->sshPrivs, c.word);
      authentication::authApi_ReqOrder_Delete(order);
    }
  });
}

// An authenticated user whose profile may not log in on its vSwitch is
// refused, and the accounting it started closes with the reason.
TEST(CliService, AProfileOutsideItsVSwitchIsRefusedWithItsCode) {
  const struct {
    const char* user;
    int code;  // 0: a session
  } cases[] = {
      {"sysop", 0},
      {"sysop3", 10},
      {"admin3", 10},
      {"vsadmin", 8},
      // Starts in its vSwitch directory, where exit ends it.
      {"vsop2", 0},
  };
  for (const auto& c : cases) {
    with_service([&](ose::PROCESS service) {
      test_terminal terminal;
      const ose::PROCESS session = session_for(service, {.user = c.user, .password = std::string(c.user) + "-secret"});
      ASSERT_NE(session, 0u) << c.user;
      terminal.settle(300);
      if (!c.code) terminal.type("exit\r", 200);
      EXPECT_TRUE(ended(session, terminal)) << c.user;
      const std::string shown = terminal.output();
      EXPECT_EQ(shown.find("Login incorrect") != std::string::npos, c.code != 0) << c.user << ": " << shown;
      EXPECT_EQ(shown.find("> ") != std::string::npos, c.code == 0) << c.user << ": " << shown;
      ASSERT_EQ(auth_lines().size(), 2u) << c.user;
      EXPECT_EQ(auth_lines()[0].rfind("accounting start: user " + std::string(c.user) + ",", 0), 0u) << auth_lines()[0];
      const std::string stop = "termination code " + std::to_string(c.code ? c.code : 1) + ",";
      EXPECT_NE(auth_lines()[1].find(stop), std::string::npos) << auth_lines()[1];
    });
  }
}

TEST(CliService, AWrongPasswordGetsNoSession) {
  for (const char* password : {"op-secreT", "", "op-secret-and-more"}) {
    with_service([&](ose::PROCESS service) {
      test_terminal terminal;
      Request r;
      r.password = password;
      const ose::PROCESS session = session_for(service, r);
      ASSERT_NE(session, 0u);
      EXPECT_TRUE(ended(session, terminal)) << password;
      const std::string shown = terminal.output();
      EXPECT_NE(shown.find("Login incorrect"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("> "), std::string::npos) << shown;
      ASSERT_EQ(auth_lines().size(), 1u) << password;
      EXPECT_EQ(auth_lines()[0], "login refused: device /telnet/1, client 0.0.0.0:0");
    });
  }
}

// A process that holds no order cannot start or stop anybody's accounting.
TEST(CliService, AccountingOfAnotherProcessesOrderIsDropped) {
  with_service([&](ose::PROCESS service) {
    test_terminal terminal;
    const ose::PROCESS session = session_for(service, {});
    ASSERT_NE(session, 0u);
    terminal.settle(500);
    ose::PROCESS auth = 0;
    ASSERT_TRUE(ose::hunt(authentication::kAuthProcessName, 0, &auth, nullptr));
    for (ose::SIGSELECT number : {authentication::AUTH_ACCOUNTING_STOP, authentication::AUTH_ORDER_DELETE}) {
      ose::SIGNAL* forged = ose::alloc(authentication::kAuthAccountingBytes, number);
      ose::put32(forged, authentication::kAuthOrder, 1);
      ose::put32(forged, authentication::kAuthTermCode, 6);
      ose::send(&forged, auth);
    }
    terminal.settle(200);
    EXPECT_EQ(auth_lines().size(), 1u) << "only the start";
    terminal.type("exit\r", 200);
    EXPECT_TRUE(ended(session, terminal));
    ASSERT_EQ(auth_lines().size(), 2u);
    EXPECT_NE(auth_lines()[1].find("termination code 1,"), std::string::npos) << auth_lines()[1];
  });
}

// A stand-in of the broker that greets back and answers nothing else: the
// service's first build of the table commands never ends.
void silent_broker() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == cairn::CAIRN_HELLO) {
      const ose::PROCESS from = ose::sender(&sig);
      ose::send(&sig, from);
      continue;
    }
    ose::free_buf(&sig);
  }
}

// A login while the service builds the table commands of the broker's
// metadata for the first time gets its prompt once they are built (a line
// typed at once meets them); a broker that never answers holds it two
// minutes at most. Without a broker the prompt comes at once (the cases
// above).
TEST(CliService, ALoginWaitsForTheFirstBuildOfTheTableCommands) {
  with_service(
      [&](ose::PROCESS service) {
        test_terminal terminal;
        const ose::PROCESS session = session_for(service, {});
        ASSERT_NE(session, 0u);
        terminal.settle(100000);
        std::string shown = terminal.output();
        EXPECT_EQ(shown.find("> "), std::string::npos) << "a prompt while the commands are built: " << shown;
        terminal.settle(25000);
        shown += terminal.output();
        EXPECT_NE(shown.find("> "), std::string::npos) << "no prompt after two minutes: " << shown;
        terminal.type("exit\r", 200);
        EXPECT_TRUE(ended(session, terminal));
      },
      [] {
        const std::string broker =
            "CAIRNBroker:" + std::to_string(loadmod::own_subscriber()) + "." + std::to_string(loadmod::own_realm());
        ose::test::spawn(broker.c_str(), 16, silent_broker);
      });
}

// A stand-in of the event manager: answers a registration in place and
// relays to its observer each event the test hands it (kRaise: +4 the
// event id, the text from +8).
constexpr ose::SIGSELECT kRaise = 0x7E50;
constexpr uint32_t kCliEvent = 0x10002;
struct Registration {
  uint32_t key = 0, window = 0;
};
std::vector<Registration> g_registrations;

ose::SIGNAL* event_signal(uint32_t id, const std::string& text) {
  constexpr uint32_t kEventBytes = 600;
  ose::SIGNAL* event = ose::alloc(kEventBytes, evtMgr::EVT_MGR_EVENT);
  std::memset(reinterpret_cast<uint8_t*>(event) + 4, 0, kEventBytes - 4);
  ose::put32(event, loadmod::EVT_OFF_ID, id);
  ose::put_text(event, loadmod::EVT_HEADER_BYTES, 500, text.c_str());
  return event;
}

void fake_event_manager() {
  ose::PROCESS observer = 0;
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == evtMgr::EVT_MGR_REG_OBS) {
      observer = ose::sender(&sig);
      g_registrations.push_back({ose::get32(sig, evtMgr::REG_OFF_KEY), ose::get32(sig, evtMgr::REG_OFF_WINDOW)});
      ose::put32(sig, 0, evtMgr::EVT_MGR_REG_REPLY);
      ose::send(&sig, observer);
      continue;
    }
    if (ose::get32(sig, 0) == kRaise && observer) {
      ose::SIGNAL* event = event_signal(ose::get32(sig, 4), reinterpret_cast<const char*>(sig) + 8);
      ose::send(&event, observer);
    }
    ose::free_buf(&sig);
  }
}

void relay_event(ose::PROCESS manager, uint32_t id, const std::string& text) {
  ose::SIGNAL* sig = ose::alloc(8 + uint32_t(text.size()) + 1, kRaise);
  ose::put32(sig, 4, id);
  ose::put_text(sig, 8, uint32_t(text.size()) + 1, text.c_str());
  ose::send(&sig, manager);
}

// What the terminal shows until it shows `wanted` (all of it when it never
// does within `seconds`).
std::string shown_until(test_terminal& terminal, const std::string& wanted, int seconds = 5) {
  std::string shown;
  for (int waits = 0; waits < seconds * 10 && shown.find(wanted) == std::string::npos; ++waits)
    shown += terminal.output(100);
  return shown;
}

// A session observes the CLI events of the event manager and shows them at
// its idle prompt; Ctrl-O holds them back and shows the held ones when it
// switches the display on again. Events of another id, and events that do
// not come from the event manager, are not shown.
TEST(CliService, CtrlOSwitchesTheEventDisplay) {
  g_registrations.clear();
  with_service([&](ose::PROCESS service) {
    test_terminal terminal;
    const ose::PROCESS manager = ose::test::spawn(evtMgr::kEvtMgrProcess, 16, fake_event_manager);
    const ose::PROCESS session = session_for(service, {});
    ASSERT_NE(session, 0u);
    ASSERT_NE(shown_until(terminal, "> ").find("> "), std::string::npos);
    ASSERT_EQ(g_registrations.size(), 1u);
    EXPECT_EQ(g_registrations[0].key, kCliEvent);
    EXPECT_EQ(g_registrations[0].window, 0u) << "no flow control";

    relay_event(manager, kCliEvent, "first event\n");
    EXPECT_NE(shown_until(terminal, "first event").find("first event"), std::string::npos);

    ose::SIGNAL* forged = event_signal(kCliEvent, "forged event\n");
    ose::send(&forged, session);
    relay_event(manager, kCliEvent + 1, "other event\n");
    relay_event(manager, kCliEvent, "second event\n");
    std::string shown = shown_until(terminal, "second event");
    EXPECT_NE(shown.find("second event"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("other event"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("forged event"), std::string::npos) << shown;

    terminal.type("\x0f", 200);
    relay_event(manager, kCliEvent, "held event\n");
    shown = shown_until(terminal, "held event", 3);
    EXPECT_EQ(shown.find("held event"), std::string::npos) << "display off: " << shown;
    terminal.type("\x0f", 200);
    shown = shown_until(terminal, "held event");
    EXPECT_NE(shown.find("held event"), std::string::npos) << "display on again: " << shown;

    terminal.type("exit\r", 200);
    EXPECT_TRUE(ended(session, terminal));
  });
}

int g_runs = 0;
std::string g_args;

int hello_command(int argc, char** argv) {
  ++g_runs;
  for (int i = 1; i < argc; ++i) g_args += std::string(i > 1 ? " " : "") + argv[i];
  return 0;
}

// The interpreter's operating-system shell is the card's shell daemon: only
// registered commands run.
TEST(CliService, TheShellRunsRegisteredCommandsOnly) {
  g_runs = 0;
  g_args.clear();
  with_service([&](ose::PROCESS) {
    EXPECT_EQ(cli::run_shell_command("hello", "test"), ose::BSD_EIO) << "no daemon yet";
    appmgr::start_shell_daemon();
    ASSERT_EQ(utils::shell_add_cmd_bindProxy("hello", "hello [words]", "greets", hello_command, "pid", 0, 0, 0), 1);
    ose::delay(10);
    ASSERT_EQ(cairn::shCmd, cli::run_shell_command) << "the service installs it";
    EXPECT_EQ(cairn::shCmd("hello a b", "test"), 0);
    EXPECT_EQ(g_runs, 1) << "the command ended before the answer";
    EXPECT_EQ(g_args, "a b");
    EXPECT_EQ(cairn::shCmd("rm -rf /", "test"), ose::BSD_ENOENT);
    EXPECT_EQ(cairn::shCmd(std::string(300, 'x').c_str(), "test"), ose::BSD_EINVAL);
    EXPECT_EQ(g_runs, 1);
  });
}

}  // namespace
}  // namespace cairn::test
