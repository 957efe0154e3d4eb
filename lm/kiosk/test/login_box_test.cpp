// The operator's login in the running box: accounts made by tools/account,
// Debian's telnet on the profile's port (telnet_session.py drives the
// client) and the box console of a box run on a terminal
// (console_session.py), the authentication process's accounting lines in
// the box log; a module of the test hands the event manager CLI events
// (event_raiser.cpp) for the event display; with roster, a vSwitch made
// over telnet; on the default box, a vSwitch, a syslog host and an
// interface address of the management vRouter saved over telnet and a box
// started again on the same root, and the SSH server's rows shown; a remote syslog host set over telnet, on
// which Debian's rsyslogd takes the box's events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "cairn/cdb/text_consumer.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "runtime_fixture.h"
#include "syslog_peers.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::default_box;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::ProgramLink;
using appmgr::test::telnet_served_line;

using hw::testing::test_port;

std::string profile(uint16_t telnet) {
  return "system.name = box\n"
         "system.platform = 3\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = 02:00:5e:00:00:10\n"
         "card.0.ip = 10.0.0.1\n"
         "card.0.mask = 255.255.255.0\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.kiosk.cards = 0\n"
         "module.kiosk.arena = 128M\n"
         "module.kiosk.start = cli; auth; telnetd\n"
         "module.anvil.cards = 0\n"
         "module.anvil.arena = 32M\n"
         "module.anvil.program = " FAKE_ANVIL_PROGRAM
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = ethMgmt; ip at 0.0; sock at 0.0\n"
         "realm.0.0.netns = no\n"
         "port.telnet = " +
         std::to_string(telnet) + "\nport.ethMgmt = " + std::to_string(hw::testing::test_port()) +
         "\nport.ethMgmt_peer = " + std::to_string(hw::testing::test_port()) + "\n";
}

// tools/account over the test's program, the password on standard input.
std::string account(const std::filesystem::path& root, const std::string& password, const std::string& args) {
  return output_of("printf '%s\\n' '" + password +
                   "' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " + root.string() +
                   " --create --stdin " + args);
}
std::string account(const BoxRun& box, const std::string& password, const std::string& args) {
  return account(box.root(), password, args);
}

std::string session(uint16_t port, const char* mode, const std::string& args = "") {
  return output_of("python3 " TELNET_SESSION " " + std::string(mode) + " " + std::to_string(port) + " " + args);
}

TEST(TelnetBox, AnOperatorLogsInOverTelnetAndOut) {
  const uint16_t port = test_port();
  BoxRun box(profile(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("account \"op\" set\n"), std::string::npos);
  EXPECT_NE(account(box, "vsop-secret-2", "vsop vSwitchOperator 1").find("account \"vsop\" set\n"), std::string::npos);
  EXPECT_EQ(account(box, "x", "bad systemKing").find("set"), std::string::npos);
  // A system profile outside vSwitch 0, and no vSwitch at all.
  EXPECT_NE(account(box, "sysop3-secret-3", "sysop3 systemOperator 3").find("set\n"), std::string::npos);
  EXPECT_NE(account(box, "vsadmin-secret-4", "vsadmin vSwitchAdmin 255").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  // The port's line, on the terminal too; the ready line names the port
  // when it came after it.
  const std::string served = telnet_served_line(port);
  EXPECT_TRUE(eventually([&] { return box.box_log().find(served + "\n") != std::string::npos; }, 10)) << box.box_log();
  EXPECT_NE(box.stderr_text().find(served + "\n"), std::string::npos) << box.stderr_text();
  EXPECT_TRUE(eventually([&] { return box.stdout_text().find("ports served: ") != std::string::npos; }, 120));
  const bool served_before_ready = box.box_log().find(served) < box.box_log().find("ports served: ");
  EXPECT_NE(box.stdout_text().find(served_before_ready ? "ports served: telnet 127.0.0.1:" + std::to_string(port)
                                                       : std::string("ports served: none yet")),
            std::string::npos)
      << box.stdout_text();
  EXPECT_EQ(session(port, "login"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "refused"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "vsop"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "ctrlc"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "goes"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "many"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "profile"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "settings"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "prompt"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "reserved"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "pager"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "login"), "OK\n") << "the default prompt is back\n" << box.box_log();
  // A client of Tcl's own sockets, which answers the options itself.
  EXPECT_EQ(output_of("tclsh8.6 " TELNET_CLIENT " " + std::to_string(port) + " op-secret-1"), "OK\n") << box.box_log();
  const std::string log = box.box_log();
  EXPECT_NE(log.find("[auth] accounting start: user op, profile systemAdmin, vSwitch 0, device /telnet/"),
            std::string::npos)
      << log;
  EXPECT_TRUE(eventually(
      [&] {
        return box.box_log().find("[auth] accounting stop: user op, profile systemAdmin, vSwitch 0") !=
               std::string::npos;
      },
      10))
      << box.box_log();
  EXPECT_NE(log.find("termination code 1,"), std::string::npos) << log;
  EXPECT_NE(log.find("[auth] accounting start: user vsop, profile vSwitchOperator, vSwitch 1"), std::string::npos)
      << log;
  // Its client went, once at the prompt and once while Tcl code ran: the
  // terminal closed under the session, which ended both times.
  const auto lost = [&] {
    const std::string now = box.box_log();
    int stops = 0;
    for (size_t at = 0; (at = now.find("[auth] accounting stop: user vsop", at)) != std::string::npos; ++at)
      stops += now.compare(now.find("termination code", at), 19, "termination code 2,") == 0;
    return stops;
  };
  EXPECT_TRUE(eventually([&] { return lost() == 2; }, 20)) << box.box_log();
  EXPECT_NE(log.find("[auth] login refused: device /telnet/"), std::string::npos) << log;
  // The refused profiles' accounting closed with their codes, the vSwitch
  // operator's first session with its exit.
  for (const auto& [user, code] : {std::pair{"sysop3", 10}, std::pair{"vsadmin", 8}, std::pair{"vsop", 1}}) {
    const std::string stop = "[auth] accounting stop: user " + std::string(user) + ",";
    const std::string with_code = "termination code " + std::to_string(code) + ",";
    EXPECT_TRUE(eventually(
        [&] {
          const std::string now = box.box_log();
          const size_t at = now.find(stop);
          return at != std::string::npos &&
                 now.compare(now.find("termination code", at), with_code.size(), with_code) == 0;
        },
        10))
        << stop << with_code << "\n"
        << box.box_log();
  }
  EXPECT_EQ(log.find("assertion failed"), std::string::npos) << log;
  for (const char* secret : {"op-secret-1", "vsop-secret-2", "wrong-secret-9", "sysop3-secret-3", "vsadmin-secret-4"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // The broker's module dies and the box starts it again: the CLI greets
  // the new broker, and the next session's shows answer again.
  const pid_t broker = box.module_pid("cairn");
  ASSERT_GT(broker, 0);
  ::kill(broker, SIGKILL);
  EXPECT_TRUE(eventually(
      [&] {
        const pid_t now = box.module_pid("cairn");
        return now > 0 && now != broker;
      },
      30));
  EXPECT_EQ(session(port, "settings"), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// 200 connections opened at once: each gets the login prompt or the
// refusal line, no module dies of it, and once they are closed a login
// works.
TEST(TelnetBox, ABurstOfConnectionsIsServedOrRefusedAndTheBoxServesOn) {
  const uint16_t port = test_port();
  BoxRun box(profile(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  const std::vector<pid_t> modules = box.module_pids();
  EXPECT_EQ(session(port, "burst"), "OK\n") << box.box_log();
  EXPECT_EQ(box.module_pids(), modules) << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// Lines nested deeper than Tcl's parser can go on a session's stack, typed
// by a vSwitch operator: each gets an error and the next prompt, while a
// system administrator's session held meanwhile answers after each; kiosk
// is the process it was.
TEST(CliNestingBox, LinesOfThousandsOfBracketsGetAnErrorAndEverySessionGoesOn) {
  const uint16_t port = test_port();
  BoxRun box(profile(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  EXPECT_NE(account(box, "vsop-secret-2", "vsop vSwitchOperator 1").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  const pid_t kiosk = box.module_pid("kiosk");
  ASSERT_GT(kiosk, 0);
  EXPECT_EQ(session(port, "nesting"), "OK\n") << box.box_log();
  EXPECT_EQ(box.module_pid("kiosk"), kiosk) << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// Another program's socket listening on the port of loopback; -1 when it
// cannot be had.
int hold_port(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) return fd;
  ::close(fd);
  return -1;
}

// How often `text` holds `part`.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The telnet port is held by another program when the box starts: the box
// log and the terminal say that it cannot be served and why, the tries
// come again with growing waits, the ready line claims no port, and once
// the port is free it is served, which a line says, and a login works.
TEST(TelnetBox, AHeldTelnetPortIsNamedAndServedOnceItIsFree) {
  const uint16_t port = test_port();
  const int held = hold_port(port);
  ASSERT_GE(held, 0);
  BoxRun box(profile(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const std::string refused =
      "[telnetd] cannot serve telnet on " + where + ": address already in use; trying again in ";
  ASSERT_TRUE(eventually([&] { return box.box_log().find(refused + "2 s") != std::string::npos; }, 120))
      << box.box_log();
  EXPECT_NE(box.box_log().find(refused + "1 s\n"), std::string::npos) << box.box_log();
  EXPECT_NE(box.stderr_text().find(refused + "1 s\n"), std::string::npos) << box.stderr_text();
  ASSERT_TRUE(eventually([&] { return box.stdout_text().find("ports served: ") != std::string::npos; }, 120))
      << box.box_log();
  EXPECT_NE(box.stdout_text().find("ports served: none yet\n"), std::string::npos) << box.stdout_text();
  const std::string served = telnet_served_line(port) + "\n";
  EXPECT_EQ(box.box_log().find(served), std::string::npos) << box.box_log();
  ::close(held);
  ASSERT_TRUE(eventually([&] { return box.box_log().find(served) != std::string::npos; }, 90)) << box.box_log();
  EXPECT_EQ(count_of(box.box_log(), served), 1u) << box.box_log();
  EXPECT_NE(box.stderr_text().find(served), std::string::npos) << box.stderr_text();
  EXPECT_EQ(session(port, "login"), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// A module hands the event manager a CLI event twice a second: an idle
// session over telnet shows them, and Ctrl-O switches the display off and
// on again.
TEST(TelnetBox, CtrlOSwitchesTheEventDisplayOfASession) {
  const uint16_t port = test_port();
  BoxRun box(profile(port) +
             "module.kevents.cards = 0\nmodule.kevents.start = raiser\nmodule.kevents.program = " KEVENTS_PROGRAM "\n");
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  EXPECT_EQ(session(port, "events"), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// A module whose program the test switches from one without documents to
// one that brings the document of the table "mcliLate" (its commands "late
// rows"), which the broker then learns: the CLI's process builds the
// commands from the broker's notifications, and a session that logged in
// before gets them while it runs. Meanwhile the process still answers the
// broker's requests for the tables it owns. Over the commands built so, a
// profile that only reads creates nothing, and one whose row query names a
// row sees that row alone.
TEST(TelnetBox, ARunningSessionGetsTheCommandsOfATableTheBrokerLearnsLate) {
  const uint16_t port = test_port();
  ProgramLink late("mclil", MCLIL_BARE_PROGRAM);
  BoxRun box(profile(port) + "module.mclil.cards = 0\nmodule.mclil.program = " + late.path().string() + "\n");
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  const std::filesystem::path asked = box.root() / "late-asked";
  auto watched = std::async(std::launch::async, [&] { return session(port, "watch", asked.string()); });
  // Until the session asks for the late document, or it ended first.
  eventually([&] { return watched.wait_for(std::chrono::seconds(0)) == std::future_status::ready || exists(asked); },
             120);
  ASSERT_TRUE(exists(asked)) << watched.get() << box.box_log();
  late.point_at(MCLIL_DOCUMENTED_PROGRAM);
  const pid_t first = box.module_pid("mclil");
  ASSERT_GT(first, 0) << box.box_log();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(watched.get(), "OK\n") << box.box_log();
  // The late table's rows: a vSwitch operator, who only reads, cannot create one.
  EXPECT_NE(account(box, "vsop-secret-2", "vsop vSwitchOperator 1").find("set\n"), std::string::npos);
  EXPECT_NE(account(box, "sysop-secret-5", "sysop systemOperator").find("set\n"), std::string::npos);
  EXPECT_EQ(session(port, "creates"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "longshow"), "OK\n") << box.box_log();
  EXPECT_EQ(box.box_log().find("assertion failed"), std::string::npos) << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// With roster and the modules of a vSwitch, one of whose processes takes
// seconds to start: a vSwitch created over telnet is answered after
// roster's progress dots, and the broker lists it. Tab completes the
// vSwitch mode's command in every access mode, and help lists each entry
// once.
TEST(TelnetBox, AVSwitchCreatedOverTelnetIsAnsweredAfterRostersDots) {
  const uint16_t port = test_port();
  // The slow stand-in comes before fulcrum's own module, which would else
  // start the vSwitch's "fulcrum".
  BoxRun box(profile(port) + "module.roster.cards = 0\nmodule.roster.start = roster\n" +
             "module.rbox_slow_fulcrum.cards = 0\nmodule.rbox_slow_fulcrum.program = " SLOW_FULCRUM_PROGRAM "\n" +
             "module.corral.cards = 0\nmodule.fulcrum.cards = 0\n");
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  EXPECT_NE(account(box, "vsop-secret-2", "vsop vSwitchOperator 1").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 120)) << box.box_log();
  EXPECT_EQ(session(port, "vswitch"), "OK\n") << box.box_log();
  EXPECT_EQ(session(port, "completion"), "OK\n") << box.box_log();
  EXPECT_EQ(box.box_log().find("assertion failed"), std::string::npos) << box.box_log();
  EXPECT_EQ(box.stop(), 0);
}

// A box root of the test's own, made before the box starts.
struct Root {
  Root() {
    char pattern[] = "/tmp/kiosk-console-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// How the first box of a restart case ends.
enum class Ending { stopped, killed };

struct RestartCase {
  const char* name;
  bool saved;     // saveCfg after the create
  Ending ending;  // SIGTERM to the appliance, or SIGKILL
  bool kept;      // the next box on the root lists the vSwitch
};

// Its name in the test's listing, the same in every run.
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationBox : public testing::TestWithParam<RestartCase> {};

// The saved file as the configuration database's reader takes it, the
// reader the file format's golden tests hold to: its checksum holds, its
// records read without an error, and it has a record of each table the
// operator wrote to (the vSwitch, the syslog host, the interface address).
void expectReadable(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  cairn::test::Decoded decoded;
  EXPECT_EQ(loadmod::test::in_module([&] { decoded = cairn::test::decode(bytes); }), 0);
  EXPECT_TRUE(decoded.checksum) << file;
  EXPECT_TRUE(decoded.read) << decoded.error;
  std::string tables;
  for (const std::string& line : decoded.lines) tables += line + "\n";
  for (const char* table : {"subscriberConfig 0 ", "sysloghosts 0 ", "ipIfAddr 0 "})
    EXPECT_NE(("\n" + tables).find(std::string("\n") + table), std::string::npos) << table << "\n" << tables;
}

// A vSwitch, a syslog host and an interface address of the management
// vRouter made over telnet on the default box, saved or not; the box
// stopped or the appliance killed; a second box on the same root. The
// saved file is the configuration database's ("card0/ftl0/config"); what
// is not saved lives only in the journal of bedrock's memory, which a box
// restart loses.
TEST_P(ConfigurationBox, WhatTheOperatorSavedComesBackAfterARestart) {
  const RestartCase& c = GetParam();
  const uint16_t port = test_port();
  const std::string profile = default_box(port);
  Root root;
  {
    BoxRun box(profile, {}, appmgr::test::Output::files, root.path);
    EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
    ASSERT_EQ(session(port, "save", c.saved ? "saved" : "unsaved"), "OK\n") << box.box_log();
    // The file lies in the flash's "config" directory when there is one.
    const std::filesystem::path flash = root.path / "card0" / "ftl0";
    EXPECT_EQ(exists(flash / "config" / "cdb.dat") || exists(flash / "cdb.dat"), c.saved) << box.box_log();
    if (c.saved)
      expectReadable(exists(flash / "config" / "cdb.dat") ? flash / "config" / "cdb.dat" : flash / "cdb.dat");
    if (c.ending == Ending::killed) {
      ASSERT_EQ(::kill(box.pid(), SIGKILL), 0);
      EXPECT_EQ(box.wait(30), 128 + SIGKILL);
      BoxRun::left_behind(box.module_pids());
      // A module of the killed box ends once it sees its box gone; until then
      // its telnet port would answer for the next box's.
      ASSERT_TRUE(eventually([&] { return !hw::testing::tcp_listening(port); }, 60)) << box.box_log();
    } else {
      EXPECT_EQ(box.stop(30), 0) << box.box_log();
    }
  }
  BoxRun again(profile, {}, appmgr::test::Output::files, root.path);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << again.box_log();
  EXPECT_EQ(session(port, "kept", c.kept ? "kept" : "lost"), "OK\n") << again.box_log();
  EXPECT_EQ(again.box_log().find("assertion failed"), std::string::npos) << again.box_log();
  EXPECT_EQ(again.stop(30), 0);
}

INSTANTIATE_TEST_SUITE_P(Restarts, ConfigurationBox,
                         testing::Values(RestartCase{"SavedAndStopped", true, Ending::stopped, true},
                                         RestartCase{"SavedAndKilled", true, Ending::killed, true},
                                         RestartCase{"UnsavedAndStopped", false, Ending::stopped, false}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

// On the default box, every show command that the metadata rows of the
// modules' documents give is recognised over telnet: "show <path> ?"
// answers with help.
TEST(TelnetBox, EveryShowCommandOfTheModulesDocumentsIsRecognised) {
  const uint16_t port = test_port();
  BoxRun box(default_box(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  EXPECT_EQ(session(port, "tables", DOCUMENT_ROWS), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
}

// On the default box, the SSH server runs in kiosk beside telnetd: op's
// enable mode over telnet shows its configuration's defaults (disabled)
// beside the state its process computes (down, no host key) and answers
// its show of the sessions with the empty text; a value the server's own
// check refuses comes back with its range and one it takes is shown; the
// algorithm lists it offers are the modern ones; in the mode of its row a
// further value is refused with its range or taken. Client keys that are
// files of the flash volume: a key ssh-keygen exported comes into force,
// the account store never. A host key made by Debian's ssh-keygen on the
// flash volume is loaded once op names it, and its public blob is the one
// ssh-keygen derives; an RSA pair of the key manager named in its place
// (confirmed) is fetched and its blob is its certificate's.
TEST(TelnetBox, TheSshServersStateAndSessionsAreShownOverTelnet) {
  const uint16_t port = test_port();
  Root root;
  BoxRun box(default_box(port), {}, appmgr::test::Output::files, root.path);
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  EXPECT_EQ(session(port, "sshd", (root.path / "card0" / "ftl0").string()), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
}

// The SSH server's settings in the running configuration of the default
// box: op changes a value of the server's global row and of its advanced
// row and configures a client key over telnet; "show runningConfig" then
// writes each as the command under the server's path that makes it again.
TEST(TelnetBox, TheSshServersSettingsAreInTheRunningConfiguration) {
  const uint16_t port = test_port();
  BoxRun box(default_box(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  EXPECT_EQ(session(port, "sshdrc"), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
}

// A default box with op's account (and sysop3's, whose SSH privilege is
// none), on which the session `mode` of
// telnet_session.py (its arguments the flash volume's Linux directory and
// the profile's port.ssh) enables the SSH server over telnet and uses it:
// what the session printed, the box log, the port and the box's exit.
struct SshBoxRun {
  std::string printed, log, ssh_port;
  int stopped = -1;
};
SshBoxRun ssh_box_session(const char* mode, const std::vector<std::pair<std::string, std::string>>& accounts = {}) {
  SshBoxRun run;
  const uint16_t port = test_port();
  Root root;
  const std::string text = default_box(port);
  const size_t at = text.find("\nport.ssh = ");
  if (at == std::string::npos) return run;
  run.ssh_port = text.substr(at + 12, text.find('\n', at + 1) - at - 12);
  BoxRun box(text, {}, appmgr::test::Output::files, root.path);
  if (account(box, "op-secret-1", "op systemAdmin").find("set\n") != std::string::npos &&
      account(box, "sysop3-secret-3", "--ssh none sysop3 systemOperator").find("set\n") != std::string::npos &&
      std::all_of(accounts.begin(), accounts.end(),
                  [&](const auto& a) { return account(box, a.first, a.second).find("set\n") != std::string::npos; }) &&
      eventually([&] { return hw::testing::tcp_listening(port); }, 180))
    run.printed = session(port, mode, (root.path / "card0" / "ftl0").string() + " " + run.ssh_port);
  run.log = box.box_log();
  run.stopped = box.stop(30);
  return run;
}

// Debian's ssh reaches the key exchange of the default box's SSH server
// once op named a host key ssh-keygen made on the flash volume and enabled
// the server over telnet: it serves on the profile's port.ssh and says so
// in the box log; ssh -vv agrees on the modern algorithms, takes the new
// keys and is offered the two methods, and ssh-keyscan prints the key's
// public blob.
TEST(SshKexBox, DebianSshReachesTheKeyExchangeOfTheServerEnabledOverTelnet) {
  if (access("/usr/bin/ssh-keyscan", X_OK) != 0) GTEST_SKIP() << "no ssh-keyscan (tools/setup installs openssh-client)";
  const SshBoxRun run = ssh_box_session("sshkex");
  EXPECT_EQ(run.printed, "OK\n") << run.log;
  EXPECT_NE(run.log.find("[sshd] serves ssh on 127.0.0.1:" + run.ssh_port + "\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.stopped, 0);
}

// An operator logs in to the default box over SSH as over telnet: Debian's
// ssh with op's password (a wrong one first), then with a client key op
// configured, reaches the CLI's own login and prompt over the session's
// pseudo-terminal, and show vSwitch answers; the server's sessions list
// the session meanwhile; with the automatic login enabled the prompt comes
// at once. An account whose SSH privilege is none authenticates and is
// told its privileges are insufficient, and so is sftp once "none" is
// enabled. The box log has the CLI's
// accounting of each session on its
// terminal "/sshdTty_127.0.0.1:<port>", and nothing of the password.
TEST(SshLoginBox, DebianSshLogsInWithAPasswordAndAKeyAndReachesTheCli) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no ssh (tools/setup installs openssh-client)";
  const SshBoxRun run = ssh_box_session("sshlogin");
  EXPECT_EQ(run.printed, "OK\n") << run.log;
  for (const char* accounted : {"accounting start: user op, profile systemAdmin, vSwitch 0, device /sshdTty_127.0.0.1:",
                                "accounting stop: user op, profile systemAdmin, vSwitch 0, device /sshdTty_127.0.0.1:"})
    EXPECT_NE(run.log.find(accounted), std::string::npos) << accounted << "\n" << run.log;
  EXPECT_EQ(run.log.find("op-secret-1"), std::string::npos) << run.log;
  EXPECT_EQ(run.stopped, 0);
}

// Clients that stop answering: with a keep-alive request every 10 s, a
// session without a channel and one with a shell end after the fourth
// unanswered request, and each client reads why.
TEST(SshLoginBox, ClientsThatNeverAnswerTheKeepAliveAreEndedAfterFourRequests) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no ssh (tools/setup installs openssh-client)";
  const SshBoxRun run = ssh_box_session("sshkeepalive");
  EXPECT_EQ(run.printed, "OK\n") << run.log;
  EXPECT_EQ(run.stopped, 0);
}

// Debian's sftp against the default box: an account with SFTP write
// rights puts a file of 5 MB into "/ftl0/dist" and gets it back whole,
// lists it with its long name, is refused a rename onto an existing file,
// makes and removes a directory, and its session is listed as SFTP with
// its byte counts; one with SFTP read gets the file and its put ends the
// session; one with session rights only cannot start SFTP.
TEST(SftpBox, DebianSftpPutsGetsAndListsFilesOfTheFlashVolumeByItsUsersRights) {
  if (access("/usr/bin/sftp", X_OK) != 0) GTEST_SKIP() << "no sftp (tools/setup installs openssh-client)";
  const SshBoxRun run = ssh_box_session("sftp", {{"sftpw-secret-6", "--ssh sftpWrite sftpw systemAdmin"},
                                                 {"sftpr-secret-7", "--ssh sftpRead sftpr systemAdmin"}});
  EXPECT_EQ(run.printed, "OK\n") << run.log;
  EXPECT_EQ(run.stopped, 0);
}

// The application manager's module killed five times in a row on the
// default box: it comes back each time and a login works after each,
// every other module lives on, and no process ends of an error.
TEST(TelnetBox, TheApplicationManagerKilledFiveTimesComesBackAndTheBoxGoesOn) {
  const uint16_t port = test_port();
  BoxRun box(default_box(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  EXPECT_EQ(session(port, "login"), "OK\n") << box.box_log();
  // The other modules' processes, which live on.
  const auto others = [&] {
    std::map<std::string, pid_t> pids;
    for (const std::string& name : box.modules())
      if (name != "appMgr") pids[name] = box.module_pid(name);
    return pids;
  };
  const std::map<std::string, pid_t> before = others();
  for (int kill = 0; kill < 5; ++kill) {
    const pid_t manager = box.module_pid("appMgr");
    ASSERT_GT(manager, 0) << box.box_log();
    ::kill(manager, SIGKILL);
    ASSERT_TRUE(eventually(
        [&] {
          const pid_t now = box.module_pid("appMgr");
          return now > 0 && now != manager;
        },
        60))
        << box.box_log();
    EXPECT_EQ(session(port, "login"), "OK\n") << "after kill " << kill << "\n" << box.box_log();
  }
  EXPECT_EQ(others(), before) << box.box_log();
  EXPECT_EQ(box.box_log().find("fatal error"), std::string::npos) << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
}

// Changes that are not saved outlive a restart of the broker's module:
// the journal in bedrock holds them, and the new broker replays them.
TEST(TelnetJournalBox, KeepsAnUnsavedVSwitchWhenTheBrokerRestarts) {
  const uint16_t port = test_port();
  BoxRun box(default_box(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  ASSERT_EQ(session(port, "save", "unsaved"), "OK\n") << box.box_log();
  const pid_t broker = box.module_pid("cairn");
  ASSERT_GT(broker, 0);
  ::kill(broker, SIGKILL);
  ASSERT_TRUE(eventually(
      [&] {
        const pid_t now = box.module_pid("cairn");
        return now > 0 && now != broker;
      },
      60));
  EXPECT_EQ(session(port, "kept", "kept"), "OK\n") << box.box_log();
  EXPECT_EQ(box.stop(30), 0);
}

// A remote syslog host set over telnet, Debian's rsyslogd on 127.0.0.2 and
// a port of the test's, with the default syslog filter profile: the box's
// events reach it, each a datagram in the logger's format. The logger sends
// only once the management vRouter's IP layer has answered its question
// for the management port's address with a usable interface, so the
// datagrams show that question asked and answered in the box. The host is
// set as soon as telnet answers and takes effect at once: the logger's
// tables are in the broker by then, none of them refused at the start and
// registered again only a minute later.
TEST(SyslogBox, RsyslogdReceivesTheBoxsEventsFromAHostSetOverTelnet) {
  if (!sysLogger::test::Rsyslogd::installed())
    GTEST_SKIP() << "rsyslogd is not installed (tools/setup installs Debian's rsyslog)";
  sysLogger::test::Rsyslogd rsyslogd;
  ASSERT_TRUE(rsyslogd.ready());
  const uint16_t port = test_port();
  BoxRun box(default_box(port));
  EXPECT_NE(account(box, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(port); }, 180)) << box.box_log();
  const auto served = std::chrono::steady_clock::now();
  const std::string host_port = std::to_string(rsyslogd.port());
  const std::string logged_out = ":: op :: Logging out :: Success";
  ASSERT_EQ(session(port, "syslog", host_port), "OK\n") << box.box_log();
  // The session's logout arrives well within the minute a refused table
  // would wait.
  ASSERT_TRUE(eventually([&] { return !rsyslogd.datagrams(logged_out).empty(); }, 20)) << box.box_log();
  EXPECT_LT(std::chrono::steady_clock::now() - served, std::chrono::seconds(40)) << box.box_log();
  // Facility 16 (the host's 128), severity 6 (INFO), as the logger writes
  // the line: priority, date, vSwitch, subsystem, process, level, text.
  static const std::regex line(
      R"(<134> [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] 20[0-9]{2} v0 MgmtAudit \[0/[0-9a-f]+\] )"
      R"(\[INFO\]: telnet :: /telnet/[0-9]+ :: op :: Logging out :: Success\n)");
  for (const auto& d : rsyslogd.datagrams(logged_out)) {
    EXPECT_TRUE(std::regex_match(d.raw, line)) << d.raw;
    EXPECT_EQ(d.facility, 16) << d.raw;
    EXPECT_EQ(d.severity, 6) << d.raw;
  }
  EXPECT_EQ(box.stop(30), 0);
}

TEST(CliShellBox, TheBoxConsoleLogsInAndItsLoginComesBack) {
  Root root;
  ASSERT_NE(account(root.path, "op-secret-1", "op systemAdmin").find("set\n"), std::string::npos);
  BoxRun box(profile(test_port()), {}, appmgr::test::Output::files, root.path, {"/usr/bin/python3", CONSOLE_SESSION});
  ASSERT_TRUE(eventually([&] { return !box.stdout_text().empty(); }, 240)) << box.stderr_text() << box.box_log();
  EXPECT_EQ(box.stdout_text(), "OK\n") << box.box_log();
  const std::string log = box.box_log();
  EXPECT_NE(log.find("[auth] accounting start: user op, profile systemAdmin, vSwitch 0, device /tty,"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("device /tty, client 0.0.0.0:0, termination code 1,"), std::string::npos) << log;
  EXPECT_NE(log.find("[auth] login refused: device /tty,"), std::string::npos) << log;
  for (const char* secret : {"op-secret-1", "wrong-secret-9"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
