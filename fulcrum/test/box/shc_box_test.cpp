// The health checker's module in a running box: the schema parser
// "ktcParserService" reads the module's document and writes its rows into
// the broker, which then knows the health-check tables, as a management
// application that knows them only by their schema finds. Served from a test
// module through the broker, a delete of a profile in use asks its requester
// first, and an on-demand test in a vSwitch that roster made runs in the
// realm of the vSwitch's default vRouter. In a vSwitch that roster made, the
// module's own slot master and realm master serve the profiles. On the
// default box in fake HAL mode, a vSwitch's corral gives its groups to the
// vSwitch's realm master, and gives them again to the one that follows it;
// with the test's build of corral, corral's status queries are answered by
// the vSwitch's results database, whose activity answers let a probe with
// passive probing on skip its probes. An operator over telnet runs on-demand
// tests whose probes reach a real server.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appmgr/ktc_parser.h"
#include "appmgr/profile.h"
#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "hw/testing/http_server.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;
using hw::testing::HttpServer;
using hw::testing::tcp_listening;
using hw::testing::test_port;

// The broker's code "confirmation needed", as the client logs it.
const std::string kConfirmNeeded = "1";
// Its "entry doesn't exist" and "command failed".
const std::string kNoEntry = "37";
const std::string kCommandFailed = "36";

// With `standIns`, roster's stand-in fulcrum (`rbox_fulcrum`, its module
// first, so that it starts the vSwitch's "fulcrum") and the test module
// that holds the realm master's tables; without, fulcrum's own processes.
std::string profile(bool standIns) {
  const std::string standInModules =
      "module.rbox_fulcrum.cards = 0\nmodule.rbox_fulcrum.program = " RBOX_FULCRUM_PROGRAM
      "\nmodule.shc_box_master.cards = 0\nmodule.shc_box_master.arena = 32M\n"
      "module.shc_box_master.program = " SHC_BOX_MASTER "\n";
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.program = " BEDROCK_PROGRAM
         "\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.program = " CAIRN_PROGRAM
         "\n"
         "module.cairn.start = CAIRNBroker\n" +
         (standIns ? standInModules : "") +
         "module.fulcrum.cards = 0\n"
         "module.fulcrum.program = " FULCRUM_PROGRAM
         "\n"
         "module.shc_rows_client.cards = 0\n"
         "module.shc_rows_client.arena = 32M\n"
         "module.shc_rows_client.program = " SHC_ROWS_CLIENT
         "\n"
         "module.strata.cards = 0\n"
         "module.roster.cards = 0\n"
         "module.roster.start = roster\n"
         "module.rbox_peer.cards = 0\n"
         "module.rbox_peer.arena = 32M\n"
         "module.rbox_peer.program = " RBOX_PEER_PROGRAM "\n";
}

TEST(ShcBox, TheSchemaParserReadsTheHealthCheckDocument) {
  BoxRun box(profile(true));
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("known\n") != std::string::npos; }, 90)) << log() << box.stderr_text();
  EXPECT_EQ(box.stderr_text().find("ktcParser: "), std::string::npos) << "no document refused: " << box.stderr_text();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

TEST(ShcBox, ADeleteAsksItsRequesterAndATestRunsInTheDefaultVRouter) {
  BoxRun box(profile(true));
  // roster's peer makes the vSwitch "t1" through the broker once it has
  // found roster's tables.
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };
  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  // The client's steps wait on the vSwitch's processes, which start slowly
  // beside a loaded suite.
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 200))
      << log() << rosterLog() << box.volume_file(0, "master.log");
  const std::string text = log();
  EXPECT_NE(text.find("owner serves\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create web1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create lst 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delete web1 " + kConfirmNeeded + " question 21\n"), std::string::npos)
      << "question 21 reaches the requester: " << text;
  EXPECT_NE(text.find("answered n " + kConfirmNeeded + " question 21\n"), std::string::npos) << "no keeps it: " << text;
  EXPECT_NE(text.find("answered y 0 question 21\n"), std::string::npos) << "yes deletes it: " << text;
  EXPECT_NE(text.find("get web1 " + kNoEntry + "\n"), std::string::npos) << "gone: " << text;
  EXPECT_NE(text.find("create tcp1 0\n"), std::string::npos) << text;
  // The owner's early answer opens the requester's output; the request ends
  // with the outcome pushed once the test is done.
  EXPECT_NE(text.find("test tcp1 0\n"), std::string::npos) << text;
  const std::string master = box.volume_file(0, "master.log");
  EXPECT_NE(master.find("test tcp1 group 1073741824 realm 4 done 1\n"), std::string::npos)
      << "built, in the realm of vSwitch 1's default vRouter: " << master;
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// roster makes vSwitch 1: the application manager starts its "fulcrum",
// whose realm master registers and replays the profiles and publishes its
// name; roster answers the vSwitch made once the slot master reports the
// replay done. The realm master's rules serve the operator's requests.
TEST(ShcBox, TheRealmMasterOfAVSwitchServesItsProfiles) {
  BoxRun box(profile(false));
  const auto rosterLog = [&] { return box.volume_file(0, "roster.log"); };
  ASSERT_TRUE(eventually([&] { return rosterLog().find("ran ") != std::string::npos; }, 90)) << rosterLog();
  std::ofstream(box.root() / "card0" / "ftl0" / "create") << "t1\n";
  const auto log = [&] { return box.volume_file(0, "client.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("create tcp1 ") != std::string::npos; }, 140)) << log() << rosterLog();
  EXPECT_NE(rosterLog().find("created 0 id 1\n"), std::string::npos) << "fulcrum reported its replay: " << rosterLog();
  const std::string text = log();
  EXPECT_NE(text.find("owner serves\n"), std::string::npos) << "the rules refuse the probe: " << text;
  EXPECT_NE(text.find("create web1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("create lst 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("delete web1 0\n"), std::string::npos) << "no group uses it: " << text;
  EXPECT_NE(text.find("get web1 " + kNoEntry + "\n"), std::string::npos) << "gone: " << text;
  EXPECT_NE(text.find("create tcp1 0\n"), std::string::npos) << text;
  // The results process of the vSwitch serves its statistics: no group yet
  // gives a row, and writes fail.
  EXPECT_NE(text.find("stats ServerHealthCheckStatsForRS next " + kNoEntry + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stats ServerHealthCheckStatsForSG next " + kNoEntry + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stats create " + kCommandFailed + "\n"), std::string::npos) << text;
  // The shell daemon knows the dumps of the vSwitch's results process and
  // realm master, and runs them; they print where their process does, into
  // the box log.
  EXPECT_NE(text.find("shell shc-pRslt.1 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("shell shc-pRm.1 0\n"), std::string::npos) << text;
  EXPECT_NE(box.box_log_until(0, ">> Realm Master Debug Info       <<").find(">> Realm Master Debug Info       <<"),
            std::string::npos)
      << box.box_log();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

// The default profile with the test module that makes the vSwitch and its
// group and reads the group's statistics (`shc_corral_peer`); with
// `queryCorral`, corral's module is the test's build that takes the test
// module's requests for its queries (`shc_query_corral`).
std::string defaultProfile(bool queryCorral = false) {
  return appmgr::default_profile_text() +
         "module.shc_corral_peer.cards = 0\nmodule.shc_corral_peer.arena = 32M\n"
         "module.shc_corral_peer.program = " SHC_CORRAL_PEER "\n" +
         (queryCorral ? "module.corral.program = " SHC_QUERY_CORRAL "\n" : "");
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The flash's configuration keys: fake HAL mode and the event filters.
constexpr char kFakeHalKeys[] =
    "FAKE_OUT_HAL 1\n"
    "FILTER_PROFILE_1 \"shcBox 62\"\n"
    "FILTER_RULE_1 \"shcBox 100 1 0 8 310001\"\n"
    "FILTER_RULE_2 \"shcBox 101 1 0 8 290010\"\n";

// A box root of the test's own: the HAL client faked out in every process,
// and a flash that lets corral's debug lines and the agent library's ends
// of replays leave their module for the test module's probe. With `query`,
// the flash tells the test module to have corral query the database; with
// `servers`, the host's address and its real services' ports.
struct FakeHalRoot {
  explicit FakeHalRoot(bool query = false, const std::string& servers = "") {
    char pattern[] = "/tmp/shc-corral-box-XXXXXX";
    path = ::mkdtemp(pattern);
    const std::filesystem::path flash = path / "card0" / "ftl0";
    std::filesystem::create_directories(flash);
    std::ofstream(flash / "cfgUtil") << appmgr::kKtcParserFilterKeys << kFakeHalKeys;
    if (query) std::ofstream(flash / "query") << "go\n";
    if (!servers.empty()) std::ofstream(flash / "servers") << servers << "\n";
  }
  ~FakeHalRoot() { std::filesystem::remove_all(path, ignored); }
  std::error_code ignored;
  std::filesystem::path path;
};

// The vSwitch made through the broker gets its corral and fulcrum from
// roster; the slot master ends its replay, and the realm master gets the
// group of the layer-4 service that corral serves: the results process it
// made shows the group's real services in its statistics. fulcrum's module
// killed, the new slot master replays the profiles from the broker's store
// and ends its replay again, and corral, finding the new realm master,
// gives it the group again.
TEST(ShcBox, CorralGivesAVSwitchsRealmMasterItsGroupsAgainAfterARestart) {
  FakeHalRoot root;
  BoxRun box{defaultProfile(), {}, appmgr::test::Output::files, root.path};
  const auto log = [&] { return box.volume_file(0, "shc_corral.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return log() + appMgr() + box.stderr_text(); };
  ASSERT_TRUE(eventually([&] { return log().find("stats 0:") != std::string::npos; }, 240)) << why();
  const std::string first = log();
  for (const char* line : {"created 0\n", "profile 0\n", "host 0\n", "rs1 0\n", "rs2 0\n", "group 0\n", "service 0\n"})
    EXPECT_NE(first.find(line), std::string::npos) << line << first;
  EXPECT_NE(appMgr().find("create fulcrum at 1.0 on processor 0"), std::string::npos) << appMgr();
  EXPECT_NE(appMgr().find("create corral at 1.0 on processor 0"), std::string::npos) << appMgr();
  EXPECT_NE(first.find("stats 0: [sg rs1 "), std::string::npos) << first;
  EXPECT_NE(first.find(" [sg rs2 "), std::string::npos) << first;
  EXPECT_EQ(count(first, " replay-done\n"), 1u) << first;
  EXPECT_EQ(count(first, "corral.1 debug SHC realm master "), 1u) << first;

  const pid_t module = box.module_pid("fulcrum");
  ASSERT_GT(module, 0);
  ::kill(module, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(appMgr(), "create fulcrum at 1.0 on processor 0") == 2; }, 120)) << why();
  std::ofstream(box.root() / "card0" / "ftl0" / "again") << "go\n";
  ASSERT_TRUE(eventually([&] { return log().find("stats 1:") != std::string::npos; }, 120)) << why();
  const std::string again = log();
  const size_t restarted = again.find("stats 1:");
  EXPECT_NE(again.find("stats 1: [sg rs1 "), std::string::npos) << again;
  EXPECT_NE(again.find(" [sg rs2 ", restarted), std::string::npos) << again;
  EXPECT_TRUE(eventually([&] { return count(log(), " replay-done\n") == 2; }, 30)) << log();
  EXPECT_EQ(count(again, "corral.1 debug SHC realm master "), 3u) << "present, ended, present: " << again;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// corral's queries to the vSwitch's results database, which holds the
// group "sg" of the service "shop" that corral gave the realm master, its
// real services probed by the TCP probe in the realm of the vSwitch's
// default vRouter (the host's sockets, "realm.0.4.netns = no"): rs1 and the
// group's standby rs4 on real HTTP servers' ports, rs2 on a closed one,
// which the probe's results take down, so that the standby is activated.
// Asked then: the service's distinct servers that are not standbys (rs1,
// rs2) and the active ones (rs1, rs4); the group's servers, its active ones
// and their ids; a real service's flags over every group (rs4 active and a
// standby); a group that no service uses, which the database does not
// know, 0 and 0; and a real service of that group none. Then, rs2 taken
// out, passive probing on and a forwarding process of the test's reporting
// in-line successes for rs1 and rs4, the probe asks the database for the
// group's activity and, answered with a recent time, skips its probes:
// rs1's row counts the skipped ones.
TEST(ShcCorralBox, CorralsQueriesAreAnsweredByTheResultsDatabase) {
  const uint16_t closedPort = test_port();
  HttpServer server(test_port()), standby(test_port());
  ASSERT_TRUE(server.serves() && standby.serves()) << "python3's http.server did not start: " << server.requests();
  FakeHalRoot root(true, "127.0.0.1 " + std::to_string(server.port()) + " " + std::to_string(closedPort) + " " +
                             std::to_string(standby.port()));
  BoxRun box{defaultProfile(true) + "realm.0.4.netns = no\n", {}, appmgr::test::Output::files, root.path};
  const auto log = [&] { return box.volume_file(0, "shc_corral.log"); };
  const auto why = [&] { return log() + read_text(box.root() / "card0" / "ram" / "appMgr.log") + box.stderr_text(); };
  // Seven answers and the request that was not asked.
  ASSERT_TRUE(eventually(
      [&] { return count(log(), "SHC test answer ") == 7 && log().find(" not asked\n") != std::string::npos; }, 150))
      << why();
  ASSERT_TRUE(eventually([&] { return log().find("stats passive:") != std::string::npos; }, 120)) << why();
  const std::string text = log();
  // corral's debug line calls the flags at 12 and 16 "up" and "out".
  for (const char* line : {"service 0\n", "rs3 0\n", "spare 0\n", "rs4 0\n", "standby 0\n",
                           "stats down: [sg rs1 UP] [sg rs2 DOWN] [sg rs4 UP]\n",
                           "SHC test answer 0xc1d index 1 servers 2 active 2 up 0 out 0 ids\n",
                           "SHC test answer 0xc1f index 1 servers 3 active 2 up 0 out 0 ids 1 4\n",
                           "SHC test answer 0xc1f index 2 servers 0 active 0 up 0 out 0 ids\n",
                           "SHC test answer 0xc21 index 1 servers 0 active 0 up 1 out 0 ids\n",
                           "SHC test answer 0xc21 index 2 servers 0 active 0 up 0 out 0 ids\n",
                           "SHC test answer 0xc21 index 3 servers 0 active 0 up 0 out 0 ids\n",
                           "SHC test answer 0xc21 index 4 servers 0 active 0 up 1 out 1 ids\n",
                           "corral.1 debug SHC test nothing not asked\n", "alone 0\n", "passive 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const size_t passive = text.find("stats passive:");
  EXPECT_NE(text.find(" [sg rs1 UP ", passive), std::string::npos) << text;
  EXPECT_EQ(text.find(" [sg rs1 UP 0]", passive), std::string::npos) << "no probe skipped: " << text;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// What the operator's session printed for the test of `profile` against
// `port`: the lines after its "== " line, up to the next.
std::string testOutput(const std::string& session, const std::string& profile, uint16_t port) {
  const std::string head = "== " + profile + " " + std::to_string(port) + "\n";
  const size_t at = session.find(head);
  if (at == std::string::npos) return {};
  const size_t from = at + head.size(), next = session.find("\n== ", from);
  return session.substr(from, next == std::string::npos ? std::string::npos : next + 1 - from);
}

// On the default box an operator makes the vSwitch "h1" over telnet and in
// it a TCP and an HTTP profile, then runs on-demand tests: the realm master
// of h1 makes the test's probe in the realm of h1's default vRouter, which
// reaches a real HTTP server on the test's own port (the realm's sockets are
// the host's: "realm.0.4.netns = no", realm 4 being the first vSwitch's
// default vRouter), and the session prints the outcome once the probe
// reported. A closed port fails, and a profile that does not exist fails at
// once with the table's message.
TEST(ShcBox, AnOperatorsTestOverTelnetProbesARealServer) {
  const uint16_t telnet = test_port(), serverPort = test_port(), closedPort = test_port();
  BoxRun box(appmgr::test::default_box(telnet) + "realm.0.4.netns = no\n");
  HttpServer server(serverPort);
  ASSERT_TRUE(server.serves()) << "python3's http.server did not start: " << server.requests();
  EXPECT_NE(output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                      box.root().string() + " --create --stdin op systemAdmin")
                .find("account \"op\" set\n"),
            std::string::npos);
  ASSERT_TRUE(eventually([&] { return tcp_listening(telnet); }, 180)) << box.box_log();
  const std::string session =
      output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " SHC_TELNET_SESSION " " + std::to_string(telnet) + " " +
                std::to_string(serverPort) + " " + std::to_string(closedPort));
  EXPECT_EQ(session.find("FAILED"), std::string::npos) << session << box.box_log();
  const std::string passed = "\nHealth check test succeeded\n";
  EXPECT_NE(testOutput(session, "tcp1", serverPort).find(passed), std::string::npos) << session;
  EXPECT_NE(testOutput(session, "web1", serverPort).find(passed), std::string::npos) << session;
  EXPECT_NE(server.requests().find("\"GET / HTTP/1.0\" 200"), std::string::npos)
      << "the HTTP probe's request: " << server.requests();
  const std::string refused = testOutput(session, "tcp1", closedPort);
  EXPECT_NE(refused.find("\nERROR: action failed: "), std::string::npos) << session;
  EXPECT_EQ(refused.find("succeeded"), std::string::npos) << session;
  EXPECT_NE(
      testOutput(session, "nothing", serverPort).find("\nERROR: action failed: Health check profile does not exist.\n"),
      std::string::npos)
      << session;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

}  // namespace
