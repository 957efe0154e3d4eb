// The console login on a pseudo-terminal, with fakes of the management
// processes and of the CLI shell service; the shell login table and the
// maintenance account.

#include "utils/login.h"

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/signals/name_signals.h"
#include "appmgr/shell_daemon.h"
#include "appmgr/signals/shell_signals.h"
#include "appmgr/terminal_server.h"
#include "box_fixture.h"
#include "ose/files.h"
#include "ose/test_terminal.h"
#include "utils/cli_shell.h"
#include "utils/ns_suffix.h"

namespace utils::test {
namespace {

using Login = BoxTest;

// Starts the management processes the login waits for.
void start_management(bool with_roster = true) {
  for (const char* name : {"CAIRNBroker:255.0", "cli:255.0", "auth:255.0", "roster:255.0"}) {
    if (!with_roster && std::strcmp(name, "roster:255.0") == 0) continue;
    spawn_here(name, [] { ose::delay(100000000); });
  }
}

// A fake of the CLI shell service: publishes its suffixed name, answers a
// new-session request from a session process of its own, and keeps the
// request's bytes.
struct FakeCliService {
  std::vector<uint8_t> request;
  ose::PROCESS session = 0;

  void start() {
    spawn_here("cli", [this] {
      char name[80];
      kos_add_namespace(name, sizeof name, cli::CAIRN_SHELL_SERVICE);
      ose::PROCESS ns = 0;
      ose::hunt("ose_ns", 0, &ns, nullptr);
      ose::SIGNAL* add = ose::alloc(uint32_t(4 + std::strlen(name) + 1), appmgr::NS_ADD_REQUEST);
      std::strcpy(reinterpret_cast<char*>(add) + 4, name);
      ose::send(&add, ns);
      ose::SIGNAL* reply = ose::receive(Sel{appmgr::NS_ADD_REPLY});
      ose::free_buf(&reply);
      ose::SIGNAL* sig = ose::receive(Sel{cli::kNewSession});
      const uint8_t* b = reinterpret_cast<const uint8_t*>(sig);
      request.assign(b, b + ose::sigsize(&sig));
      ose::PROCESS shell = ose::sender(&sig);
      ose::free_buf(&sig);
      session = spawn_here("session", [shell] {
        send_new(cli::kNewSession, shell, 4);
        ose::delay(100000000);
      });
      ose::delay(100000000);
    });
  }

  std::string text(size_t off, size_t n) const {
    return std::string(reinterpret_cast<const char*>(request.data()) + off, ose::text_length(request.data(), off, n));
  }
};

// The login process on "/tty", as a console's is started.
ose::PROCESS start_login(uint32_t logins, int* status = nullptr) {
  ose::PROCESS login = ose::create_process(ose::OS_PRI_PROC, "login", kos_login, 4096, 16, 0, 0, nullptr, 0, 0);
  ose::set_env(login, "SHELLS_KOSLOGIN_ENV_IPADDRESS", "10.1.2.3");
  ose::set_env(login, "SHELLS_KOSLOGIN_ENV_PORTNUMBER", "2323");
  spawn_here("opener", [login, status, logins] {
    ose::open("/tty", ose::EFS_O_RDONLY);
    ose::open("/tty", ose::EFS_O_WRONLY);
    ose::open("/tty", ose::EFS_O_WRONLY);
    ose::efs_clone(login);
    ose::SIGNAL* go = ose::alloc(8, kLoginStart);
    ose::put32(go, 4, logins);
    ose::send(&go, login);
    ose::start(login);
    int s = -1;
    if (ose::wait_child(login, &s) == 0 && status) *status = s;
  });
  return login;
}

TEST_F(Login, WaitsForTheManagementThenHandsTheUserToANewSession) {
  run([&] {
    start_card(0);
    appmgr::NameRegistry names("box");
    appmgr::start_name_server(names);
    appmgr::start_shell_daemon();
    FakeCliService service;
    service.start();
    PseudoTerminal tty(appmgr::start_terminal_server(), "/tty");
    start_login(1);
    tty.settle(10000);
    std::string out = tty.output();
    EXPECT_EQ(out.find("\n\n...system initializing "), 0u) << out;
    EXPECT_NE(out.find("|  (0/15)  \b\b\b\b\b\b\b\b\b\b\b"), std::string::npos) << out;
    EXPECT_EQ(out.find("username: "), std::string::npos);  // not before they are up
    start_management();
    tty.settle(20000);
    out = tty.output();
    EXPECT_NE(out.find("(15/15)"), std::string::npos) << out;
    EXPECT_NE(out.find("   (f)  \n\n...finished initializing...\n\n"), std::string::npos) << out;
    EXPECT_EQ(out.size() - out.rfind("username: "), 10u) << out;
    tty.type("  \r");  // an empty name asks again
    EXPECT_EQ(tty.output(), "  \r\nusername: ");
    tty.type("admin  \r");
    EXPECT_EQ(tty.output(), "admin  \r\npassword: ");
    tty.type("\r");  // an empty password asks again
    EXPECT_EQ(tty.output(), "\r\npassword: ");
    tty.type("pw\r", 200);
    EXPECT_EQ(tty.output(), "\r\n");  // the password is not echoed
    ASSERT_EQ(service.request.size(), cli::kNewSessionBytes);
    EXPECT_EQ(service.text(cli::kSessionTerminal, cli::kSessionTerminalBytes), "/tty");
    EXPECT_EQ(service.text(cli::kSessionUser, cli::kSessionTextBytes), "admin");
    EXPECT_EQ(service.text(cli::kSessionPassword, cli::kSessionTextBytes), "pw");
    EXPECT_EQ(ose::get32(service.request.data(), cli::kSessionAddress), 0x0A010203u);
    EXPECT_EQ(ose::get32(service.request.data(), cli::kSessionPort), 2323u);
    // The shell lives as long as the session.
    ose::PROCESS shell = 0;
    ASSERT_TRUE(ose::hunt("shell", 0, &shell, nullptr));
    ose::kill_proc(service.session);
    ose::delay(10);
    EXPECT_EQ(ose::get_ptype(shell), ose::OS_ZOOMBIE);
    EXPECT_NE(ring_text().find("got CAIRN_ATTACH_SIG\r\n"), std::string::npos);
  });
}

TEST_F(Login, OnTheDevelopmentPlatformTheRosterIsNotAwaited) {
  std::string error;
  auto development =
      appmgr::parse_profile("system.name = box\nsystem.platform = 3\ncard.0.kind = management\n", &error);
  ASSERT_TRUE(development) << error;
  run([&] {
    start_card(*development, 0);
    start_management(false);
    PseudoTerminal tty(appmgr::start_terminal_server(), "/tty");
    int result = 0;
    spawn_here("waiter", [&] {
      ose::open("/tty", ose::EFS_O_RDONLY);
      ose::open("/tty", ose::EFS_O_WRONLY);
      result = login_wait(false);
    });
    tty.settle(1000);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tty.output(), "");  // up already: nothing to show
  });
}

TEST_F(Login, PlatformsWithoutManagementDoNotWait) {
  for (const char* type : {"8", "11"}) {
    std::string error;
    auto profile = appmgr::parse_profile(
        std::string("system.name = box\nsystem.platform = ") + type + "\ncard.0.kind = management\n", &error);
    ASSERT_TRUE(profile) << error;
    run([&] {
      start_card(*profile, 0);
      start_management();
      EXPECT_EQ(login_wait(false), -1) << type;
    });
  }
}

// The system shell of the tests: notes its user and ends.
std::string g_shell_user;
void fake_system_shell() {
  ose::PROCESS daemon = 0;
  ose::hunt(appmgr::kShellDaemonName, 0, &daemon, nullptr);
  ose::SIGNAL* reply =
      ask(daemon, appmgr::SHELLD_GET_USER, appmgr::kShelldUserBytes, appmgr::SHELLD_GET_USER_REPLY,
          [](ose::SIGNAL* s) { ose::put_text(s, appmgr::kShelldTerminal, appmgr::kShelldTerminalBytes, "/tty"); });
  g_shell_user = reply ? reinterpret_cast<const char*>(reply) + appmgr::kShelldUser : "?";
  if (reply) ose::free_buf(&reply);
  ose::write(1, "system shell\n", 13);
  ose::exit(5);
}

TEST_F(Login, CtrlCOnTheConsoleLetsOnlyTheMaintenanceAccountIn) {
  run([&] {
    start_card(0);
    appmgr::start_shell_daemon();
    login_set_system_shell(fake_system_shell);
    g_shell_user.clear();
    PseudoTerminal tty(appmgr::start_terminal_server(), "/tty");
    int status = -1;
    start_login(1, &status);
    tty.settle(3000);
    tty.type("\x03", 2500);
    std::string out = tty.output();
    EXPECT_NE(out.find("ESCAPE SEQUENCE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Initialization Aborted.  User-Authentication not performed\n\nusername: "), std::string::npos);
    // No password is set: nobody gets in, the login starts over.
    tty.type("maint\r");
    tty.type("anything\r", 3000);
    tty.type("\x03", 2500);
    EXPECT_NE(tty.output().rfind("username: "), std::string::npos);
    ASSERT_EQ(shell_account_set("maint", "right horse battery"), 0);
    tty.type("maint\r");
    tty.type("wrong\r", 3000);
    tty.type("\x03", 2500);
    EXPECT_EQ(g_shell_user, "");
    tty.type("maint\r");
    tty.type("right horse battery\r", 200);
    EXPECT_NE(tty.output().find("system shell\n"), std::string::npos);
    EXPECT_EQ(g_shell_user, "maint");
    EXPECT_EQ(status, 5);  // the login ends with its last shell's status
    login_set_system_shell(nullptr);
  });
}

TEST_F(Login, TheShellLoginTable) {
  run([&] {
    login_set_system_shell(fake_system_shell);
    uint32_t word = 9;
    LoginEntry entry = nullptr;
    EXPECT_EQ(validate_user("maint", "pw", "/tty", &word, &entry), 0);  // no account until one is set
    ASSERT_EQ(shell_account_set("maint", "s3cret pass"), 0);
    struct Case {
      const char* user;
      const char* password;
      const char* terminal;
      int result;
      LoginEntry entry;
    };
    const Case cases[] = {
        {"maint", "s3cret pass", "/tty", 1, fake_system_shell},
        {"maint", "s3cret", "/tty", 0, nullptr},
        {"maint", nullptr, "/tty", 0, nullptr},  // an absent password matches nothing
        {"MAINT", "s3cret pass", "/tty", 0, nullptr},
        {"ftp", "", "/telnet/2", 1, no_shell},
        {"ftp", "x", "/tty", 0, nullptr},
        {"ftp", nullptr, "/tty", 0, nullptr},
        {"guest", "", "/tty", 0, nullptr},
        {nullptr, "", "/tty", 0, nullptr},
    };
    for (const Case& c : cases) {
      ose::chdir("/ram");
      entry = nullptr;
      EXPECT_EQ(validate_user(c.user, c.password, c.terminal, &word, &entry), c.result) << (c.user ? c.user : "null");
      EXPECT_EQ(entry, c.entry) << (c.user ? c.user : "null");
      EXPECT_EQ(ose::getcwd(), c.result ? "/ftl0" : "/ram");
    }
    EXPECT_EQ(word, 0u);
    ASSERT_EQ(shell_account_set("root", "toor toor"), 0);
    EXPECT_EQ(validate_user("root", "toor toor", "/telnet/3", &word, &entry), 1);
    EXPECT_EQ(entry, no_telnet);
    EXPECT_EQ(validate_user("root", "toor toor", "/tty", &word, &entry), 1);
    EXPECT_EQ(entry, fake_system_shell);
    // The password never shows: not in the debug ring, not in the file.
    EXPECT_EQ(ring_text().find("toor"), std::string::npos);
    EXPECT_NE(ring_text().find("validate_user: user root, terminal /tty"), std::string::npos);
    int fd = ose::open("/ftl0/shellAccount", ose::EFS_O_RDONLY);
    char text[400] = {};
    ose::read(fd, text, sizeof text - 1);
    ose::close(fd);
    EXPECT_EQ(std::string(text).find("toor"), std::string::npos);
    EXPECT_NE(std::string(text).find("shellAccountPassword \"pbkdf2-sha256$"), std::string::npos);
    ose::Stat st;
    ASSERT_EQ(ose::stat("/ftl0/shellAccount", &st), 0);
    EXPECT_EQ(st.mode & 0777, 0600u);
    login_set_system_shell(nullptr);
    EXPECT_EQ(validate_user("root", "toor toor", "/tty", &word, &entry), 1);
    EXPECT_EQ(entry, no_shell);  // no system shell in this module
  });
}

std::string account_file() {
  int fd = ose::open("/ftl0/shellAccount", ose::EFS_O_RDONLY);
  char text[400] = {};
  if (fd >= 0) ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  return text;
}

TEST_F(Login, TheMaintenanceAccountIsHashedAtTodaysCostAndAnOlderHashMovesUp) {
  run([&] {
    login_set_system_shell(fake_system_shell);
    ASSERT_EQ(shell_account_set("maint", "new horse"), 0);
    EXPECT_NE(account_file().find("shellAccountPassword \"pbkdf2-sha256$600000$"), std::string::npos);
    // A hash made at the cost of 10000 iterations ("old horse").
    const std::string old_text =
        "shellAccountName \"maint\"\n"
        "shellAccountPassword \"pbkdf2-sha256$10000$00112233445566778899aabbccddeeff$"
        "f9027b48cfa71249cdf2b3d032338ce90a455f992030e8d4aa0aa75176380963\"\n";
    int fd = ose::open("/ftl0/shellAccount", ose::EFS_O_WRONLY | ose::EFS_O_TRUNC);
    ASSERT_EQ(ose::write(fd, old_text.data(), old_text.size()), ssize_t(old_text.size()));
    ose::close(fd);
    uint32_t word;
    LoginEntry entry;
    EXPECT_EQ(validate_user("maint", "new horse", "/tty", &word, &entry), 0);
    EXPECT_EQ(account_file(), old_text) << "a failed login changes nothing";
    EXPECT_EQ(validate_user("maint", "old horse", "/tty", &word, &entry), 1);
    const std::string stored = account_file();
    EXPECT_NE(stored.find("shellAccountPassword \"pbkdf2-sha256$600000$"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("f9027b48"), std::string::npos);
    EXPECT_EQ(validate_user("maint", "old horse", "/tty", &word, &entry), 1);
    EXPECT_EQ(entry, fake_system_shell);
    login_set_system_shell(nullptr);
  });
}

TEST_F(Login, TheMaintenanceAccountRefusesBadSettings) {
  run([&] {
    struct Case {
      const char* name;
      const char* password;
    };
    const std::string too_long(80, 'n');
    const Case cases[] = {{"", "pw"},    {nullptr, "pw"},    {"a b", "pw"},     {"a\"b", "pw"},
                          {"maint", ""}, {"maint", nullptr}, {"maint", "a\"b"}, {too_long.c_str(), "pw"}};
    for (const Case& c : cases) EXPECT_EQ(shell_account_set(c.name, c.password), ose::BSD_EINVAL);
    EXPECT_EQ(ose::open("/ftl0/shellAccount", ose::EFS_O_RDONLY), -1) << "no account file was written";
    EXPECT_EQ(errno, ose::BSD_ENOENT);
  });
}

TEST_F(Login, WithoutTheServiceTheShellEndsAfterThirteenTries) {
  run([&] {
    start_card(0);
    appmgr::NameRegistry names("box");
    appmgr::start_name_server(names);
    ose::PROCESS shell = spawn_here("shell", cairn_shell);
    ose::SIGNAL* login = ose::alloc(kLoginSignalBytes, kLoginSignal);
    std::memset(reinterpret_cast<uint8_t*>(login) + 4, 0, kLoginSignalBytes - 4);
    ose::send(&login, shell);
    ose::OSTICK t0 = ose::get_ticks();
    ose::SIGNAL* watch = ose::alloc(4, 0x7000);
    ose::attach(&watch, shell);
    take(0x7000);
    EXPECT_EQ(ose::get_ticks() - t0, 12 * 5000u);
    std::string ring = ring_text();
    EXPECT_NE(ring.find("hunting for CAIRN_SHELL_SERVICE\r\n"), std::string::npos) << ring;
    EXPECT_NE(ring.find("could not find CAIRN_SHELL_SERVICE-box\r\n"), std::string::npos) << ring;
  });
}

TEST_F(Login, ASystemShellFromTheCommandLineRunsOnTheCallersTerminal) {
  run([&] {
    appmgr::start_shell_daemon();
    login_set_system_shell(fake_system_shell);
    g_shell_user.clear();
    ASSERT_EQ(shell_account_set("maint", "long enough"), 0);
    PseudoTerminal tty(appmgr::start_terminal_server(), "/tty");
    bool returned = false;
    spawn_here("cli session", [&] {
      ose::open("/tty", ose::EFS_O_RDONLY);
      ose::open("/tty", ose::EFS_O_WRONLY);
      spawn_new_shell();
      returned = true;
    });
    EXPECT_EQ(tty.output(100), "system shell\n");
    EXPECT_TRUE(returned);
    EXPECT_EQ(g_shell_user, "maint");
    login_set_system_shell(nullptr);
  });
}

}  // namespace
}  // namespace utils::test
