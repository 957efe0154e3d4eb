// corral in the running box: the default profile with the test module in
// anvil's place (the fake agent, a probe of corral's events, a management
// application). The vSwitch made through the real broker gets its corral
// from roster, which registers and replays its tables, takes the end of the
// replay and registers with the agent; a host, real services, a group and
// a layer-4 service made in it reach the agent and the IP layer, and the
// agent killed and started again gets them again; the broker
// killed, it registers its tables again; its module killed, it is started afresh; the vSwitch
// deleted, it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appmgr/ktc_parser.h"
#include "appmgr/profile.h"
#include "box_fixture.h"
#include "corral_key_pairs.h"
#include "default_box.h"
#include "strata/babel/zorm/model_interpreter.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

// The default profile on operator ports of the test's own, telnet's on
// `telnet`, with the test module in anvil's place; with `standIns`,
// corral's module is the test's build that carries the policy compiler's
// and the subscriber manager's stand-ins beside the layer, and steward,
// which carries the real subscriber manager, stays out (else a vSwitch's
// "OSM" could come from either module).
std::string profile(bool standIns, uint16_t telnet) {
  std::istringstream lines(appmgr::test::default_box(telnet));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("module.anvil.start", 0) == 0) continue;
    if (standIns && line.rfind("module.steward.", 0) == 0) continue;
    text += line + "\n";
  }
  text += "module.anvil.arena = 32M\nmodule.anvil.program = " CBOX_PEER_PROGRAM "\n";
  if (standIns) text += "module.corral.program = " CBOX_CORRAL_PROGRAM "\n";
  return text;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A box root of the test's own whose flash lets corral's debug lines and the
// agent library's start-up events leave their module for the probe, beside
// the schema parser's announcements.
struct Root {
  Root() {
    char pattern[] = "/tmp/corral-box-XXXXXX";
    path = ::mkdtemp(pattern);
    std::filesystem::create_directories(path / "card0" / "ftl0");
    std::ofstream(path / "card0" / "ftl0" / "cfgUtil") << appmgr::kKtcParserFilterKeys
                                                       << "FILTER_PROFILE_1 \"corralBox 62\"\n"
                                                          "FILTER_RULE_1 \"corralBox 100 1 0 8 310001\"\n"
                                                          "FILTER_RULE_2 \"corralBox 101 1 0 8 29000e\"\n"
                                                          "FILTER_RULE_3 \"corralBox 102 1 0 8 290010\"\n";
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

class CorralBox : public testing::Test {
 protected:
  // What the management application makes.
  enum class Run { layer4, layer7, endToEnd, compiler };
  // Starts the box. The layer-4 and compiler runs have corral's own module
  // with its policy compiler. For the layer-7 and end-to-end runs, corral's module
  // carries the stand-ins; the end-to-end run has the realm master's
  // stand-in in fulcrum's place too, beside the box's own key manager.
  void start(Run run = Run::layer4) {
    const std::filesystem::path flash = root.path / "card0" / "ftl0";
    std::string text = profile(run == Run::layer7 || run == Run::endToEnd, telnet);
    if (run == Run::layer7) std::ofstream(flash / "layer7") << "go\n";
    if (run == Run::compiler) std::ofstream(flash / "compiler") << "go\n";
    if (run == Run::endToEnd) {
      std::ofstream(flash / "e2e") << "go\n";
      // The function cards terminate SSL.
      std::ofstream(flash / "cfgUtil", std::ios::app) << "USE_SSL 1\n";
      // The realm master's stand-in in fulcrum's place records the groups.
      text += "module.fulcrum.program = " CSHC_PEER_PROGRAM "\n";
    }
    box = std::make_unique<BoxRun>(text, std::vector<std::string>{}, appmgr::test::Output::files, root.path);
  }
  std::string log() const { return box->volume_file(0, "corral_box.log"); }
  std::string appMgr() const { return read_text(box->root() / "card0" / "ram" / "appMgr.log"); }
  void tell(const char* what) { std::ofstream(box->root() / "card0" / "ftl0" / what) << "go\n"; }
  std::string why() const { return log() + appMgr() + box->stderr_text(); }
  // Waits for the vSwitch the management application makes and for the
  // application manager's start of its corral; the vSwitch's number.
  void awaitCorral(std::string& id) {
    ASSERT_TRUE(eventually([&] { return log().find("created ") != std::string::npos; }, 180)) << why();
    ASSERT_NE(log().find("created 0\n"), std::string::npos) << why();
    std::smatch m;
    const std::string made = appMgr();
    ASSERT_TRUE(std::regex_search(made, m, std::regex("create corral at ([0-9]+)\\.0 on processor 0"))) << made;
    id = m[1];
  }
  // The ARP entries of the vRouter corral stacked on last, as the broker
  // shows them to the test module: " [<interface> <address> <type>]" each.
  std::string arpEntries() {
    const std::string asked = "arp " + std::to_string(arpReads_) + ":";
    tell(("arp." + std::to_string(arpReads_++)).c_str());
    std::string entries;
    eventually(
        [&] {
          const std::string text = log();
          const size_t at = text.find(asked);
          if (at == std::string::npos) return false;
          entries = text.substr(at + asked.size(), text.find('\n', at) - at - asked.size());
          return true;
        },
        30);
    return entries;
  }
  // Whether the IP layer shows the host's application ARP entry, within
  // 60 s.
  bool ipLayerHasHost() {
    return eventually([&] { return arpEntries() == kHostEntry; }, 60);
  }
  static constexpr const char* kHostEntry = " [eth.1.1 10.1.1.1 application]";

  Root root;
  const uint16_t telnet = hw::testing::test_port();
  std::unique_ptr<BoxRun> box;

 private:
  int arpReads_ = 0;
};

TEST_F(CorralBox, AVSwitchsCorralRegistersReplaysAndComesBackUntilTheVSwitchGoes) {
  start();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(awaitCorral(id));
  const std::string corral = "corral." + id + " ";
  EXPECT_NE(appMgr().find("create corral: status 0,"), std::string::npos) << appMgr();

  // Its tables registered and replayed (the HTTP object definitions' last
  // kind with its notice), the replay's end taken once, the agent asked
  // once; without a node row of tandem's its redundancy group is active at
  // once.
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "replay-done") == 1; }, 60)) << why();
  ASSERT_TRUE(eventually([&] { return count(log(), "hal 0x11a0 vSwitch " + id + "\n") == 1; }, 30)) << why();
  std::string first = log();
  for (const char* line :
       {"registering", "debug Replaying Realm Config table", "debug Replaying Nat Host range table",
        "debug Replay done for HttpDerivedVariable table", "debug CAIRN Init Complete",
        "debug HAL registration complete, replaying config to Hal", "debug TANDEM Service is ACTIVATED for RG 1"})
    EXPECT_EQ(count(first, corral + line), 1u) << line << "\n" << first;
  EXPECT_LT(first.find(corral + "debug Replaying Realm Config table"),
            first.find(corral + "debug CAIRN Init Complete"));

  // A host made through the broker reaches the IP layer of the vSwitch's
  // vRouter "default" as an application ARP entry, over the downlink corral
  // stacked on that IP layer once the host came; the vRouter given an
  // interface covering the host's address, the layer's ARP table shows the
  // entry. The vRouter disabled, the IP layer goes and the downlink and the
  // entry with it; enabled, the new IP layer gets the entry again.
  tell("host");
  ASSERT_TRUE(eventually([&] { return log().find("host ") != std::string::npos; }, 90)) << why();
  EXPECT_NE(log().find("host 0\n"), std::string::npos) << why();
  const std::string arpAdd = corral + "debug sending IP Application Arp message to VIPR for addr 0xa010101, add= 1";
  ASSERT_TRUE(eventually([&] { return count(log(), arpAdd) == 1; }, 60)) << why();
  EXPECT_EQ(count(log(), corral + "debug Downlink to VIPR for"), 0u) << log();
  tell("interface");
  ASSERT_TRUE(eventually([&] { return log().find("interface ") != std::string::npos; }, 90)) << why();
  EXPECT_NE(log().find("interface 0\n"), std::string::npos) << why();
  EXPECT_TRUE(ipLayerHasHost()) << why();

  // A group of 26 real services and an L4FULCRUM service over it, made
  // through the broker: the agent gets the service, then the group in a
  // batch of 25 and a continuation of one with the last flag; the IP layer
  // of "default" the service's route; the create is answered once the
  // agent acknowledged.
  tell("services");
  ASSERT_TRUE(eventually([&] { return log().find("services ") != std::string::npos; }, 120)) << why();
  EXPECT_NE(log().find("services 0\n"), std::string::npos) << why();
  ASSERT_TRUE(eventually([&] { return log().find("transform ") != std::string::npos; }, 30)) << why();
  ASSERT_TRUE(eventually([&] { return log().find("transform 0\n") != std::string::npos; }, 30)) << why();
  EXPECT_NE(log().find("transform refused 35\n"), std::string::npos) << why();
  // Read back through the broker: the service operational, and counted
  // active in the summary.
  ASSERT_TRUE(eventually([&] { return log().find("summary") != std::string::npos; }, 30)) << why();
  const std::string status = log();
  const std::string oper =
      status.substr(status.find("oper"), status.find('\n', status.find("oper")) - status.find("oper"));
  EXPECT_NE(oper.find("Operational"), std::string::npos) << status;
  EXPECT_NE(status.find("summary [1 1 0]"), std::string::npos) << status;
  ASSERT_TRUE(eventually([&] { return log().find("hal 0x11d4 ") != std::string::npos; }, 30)) << why();
  const std::string pushed = log();
  const size_t vsAdd = pushed.find("hal 0x11a4 vs "), sgAdd = pushed.find("hal 0x11ae 25 0\n"),
               rsAdd = pushed.find("hal 0x11d4 1 1\n");
  ASSERT_NE(vsAdd, std::string::npos) << pushed;
  ASSERT_NE(sgAdd, std::string::npos) << pushed;
  ASSERT_NE(rsAdd, std::string::npos) << pushed;
  EXPECT_LT(vsAdd, sgAdd);
  EXPECT_LT(sgAdd, rsAdd);
  EXPECT_EQ(count(pushed, corral + "debug sending VIP address 0xa010132 to VIPR for VS shop, standby = 0"), 1u)
      << pushed;
  EXPECT_EQ(count(pushed, corral + "debug Hal VS Add resp - shop"), 1u) << pushed;

  tell("disable");
  ASSERT_TRUE(eventually([&] { return log().find("disabled ") != std::string::npos; }, 60)) << why();
  EXPECT_NE(log().find("disabled 0\n"), std::string::npos) << why();
  ASSERT_TRUE(eventually([&] { return count(log(), " IF state changed to DOWN for ") >= 1; }, 60)) << why();
  EXPECT_EQ(count(log(), arpAdd), 1u);
  EXPECT_TRUE(eventually([&] { return arpEntries().empty(); }, 60)) << why();
  tell("enable");
  ASSERT_TRUE(eventually([&] { return count(log(), arpAdd) == 2; }, 90)) << why();
  // The module's answer may come after corral already acted on the row.
  ASSERT_TRUE(eventually([&] { return log().find("enabled ") != std::string::npos; }, 60)) << why();
  EXPECT_NE(log().find("enabled 0\n"), std::string::npos) << why();
  const std::string restored = log();
  EXPECT_LT(restored.rfind(" IF state changed to DOWN for "),
            restored.rfind(corral + "debug Sending routes to VIPR for vrouter"));
  EXPECT_TRUE(ipLayerHasHost()) << why();

  // A node row of tandem's: the redundancy process appears, and corral's
  // group stands by until the node is elected.
  tell("node");
  const std::string deactivated = corral + "debug TANDEM Service 1 is DEACTIVATED";
  const std::string activated = corral + "debug TANDEM Service is ACTIVATED for RG 1";
  ASSERT_TRUE(eventually([&] { return count(log(), deactivated) == 1; }, 60)) << why();
  EXPECT_NE(log().find("node 0\n"), std::string::npos) << why();
  tell("elect");
  ASSERT_TRUE(eventually([&] { return count(log(), activated) == 2; }, 60)) << why();
  // The module says how its write went once the broker answered it, which
  // may come after corral already acted on the row.
  ASSERT_TRUE(eventually([&] { return log().find("hello time ") != std::string::npos; }, 60)) << why();
  EXPECT_NE(log().find("hello time 0\n"), std::string::npos) << why();
  const std::string elected = log();
  EXPECT_LT(elected.find(deactivated), elected.rfind(activated));

  // The agent killed and started again by its module: corral registers
  // with the new one once and sends it the service, the batch of 25 and the
  // continuation of one again.
  const std::string before = log();
  const size_t registrations = count(before, "hal 0x11a0 vSwitch " + id + "\n"),
               continuations = count(before, "hal 0x11d4 1 1\n"),
               answers = count(before, corral + "debug Hal VS Add resp - shop");
  const size_t arpsBeforeAgent = count(before, arpAdd);
  tell("agent");
  ASSERT_TRUE(eventually([&] { return log().find("agent killed\n") != std::string::npos; }, 60)) << why();
  ASSERT_TRUE(eventually([&] { return count(log(), "hal 0x11d4 1 1\n") == continuations + 1; }, 60)) << why();
  // The agent gone, corral's layer and its downlink went down; registered
  // with the new agent, the downlink comes up again and the host reaches
  // the IP layer again.
  EXPECT_TRUE(eventually([&] { return count(log(), arpAdd) > arpsBeforeAgent; }, 60)) << why();
  const std::string replayed = log();
  const size_t restarted = replayed.find("agent killed\n");
  const size_t again = replayed.find("hal 0x11a0 vSwitch " + id + "\n", restarted),
               vsAgain = replayed.find("hal 0x11a4 vs ", restarted),
               sgAgain = replayed.find("hal 0x11ae 25 0\n", restarted),
               rsAgain = replayed.find("hal 0x11d4 1 1\n", restarted);
  EXPECT_EQ(count(replayed, "hal 0x11a0 vSwitch " + id + "\n"), registrations + 1) << replayed;
  ASSERT_NE(again, std::string::npos) << replayed;
  ASSERT_NE(vsAgain, std::string::npos) << replayed;
  ASSERT_NE(sgAgain, std::string::npos) << replayed;
  EXPECT_LT(again, vsAgain);
  EXPECT_LT(vsAgain, sgAgain);
  EXPECT_LT(sgAgain, rsAgain);
  EXPECT_TRUE(eventually([&] { return count(log(), corral + "debug Hal VS Add resp - shop") == answers + 1; }, 30))
      << why();

  // The broker killed: once the new one runs, corral registers its tables
  // again, and nothing is replayed anew.
  const pid_t broker = box->module_pid("cairn");
  ASSERT_GT(broker, 0);
  const size_t replays = count(log(), corral + "replay-done");
  ::kill(broker, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "registering") == 2; }, 90)) << why();
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "replay-done") > replays; }, 90)) << why();
  EXPECT_EQ(count(log(), corral + "debug CAIRN Init Complete"), 1u) << log();

  // corral's module killed: once it is back, roster has the vSwitch's
  // corral started afresh, which registers, replays and registers with the
  // agent again; the framework stacks its saved downlink again, over which
  // the replayed host reaches the IP layer.
  const pid_t module = box->module_pid("corral");
  ASSERT_GT(module, 0);
  ::kill(module, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "debug CAIRN Init Complete") == 2; }, 150)) << why();
  EXPECT_EQ(count(appMgr(), "create corral: status 0,"), 2u) << appMgr();
  EXPECT_TRUE(eventually([&] { return count(log(), "hal 0x11a0 vSwitch " + id + "\n") == registrations + 2; }, 30))
      << why();
  // The new corral makes its downlinks only once its replay is complete.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = log();
        return count(text.substr(text.rfind(corral + "debug CAIRN Init Complete")), arpAdd) >= 1;
      },
      60))
      << why();

  // The vSwitch deleted: its corral ends.
  tell("delete");
  ASSERT_TRUE(eventually([&] { return log().find("deleted ") != std::string::npos; }, 120)) << why();
  EXPECT_NE(log().find("deleted 0\n"), std::string::npos) << why();
  EXPECT_TRUE(eventually([&] { return log().find("ended\n") != std::string::npos; }, 60)) << why();
  EXPECT_EQ(box->stop(30), 0) << box->stderr_text();
  // Nothing else speaks than on the default box: the box itself, the
  // management vRouter's routing daemon, the schema parser, the layer
  // manager, telnetd and the CLI once it has the tables' commands; and the
  // system logger of the errors the test makes: its vSwitch asked for
  // before roster serves it, the refused transform, and the broker killed,
  // whose clients lose it and hunt the next one; a repeat of the asker's
  // error is counted.
  const std::regex madeByTheTest(
      R"(bedrock card 0: \[sysLogger\] (MgmtBroker \S+ \[ERROR\]: (Process asker failed creating row in subscriberConfig with error )"
      R"(application is currently unavailable|Process asker failed creating row in RequestTransformTable with error )"
      R"(The header name has an invalid character\.|Last message repeated [0-9]+ times)|)"
      R"(EmbMgmt \S+ \[ERROR\]: \[[^\]]+\] (Lost connection to broker 0x[0-9a-f]+|)"
      R"(Duplicate CAIRN_HUNT_SIG received from 0x[0-9a-f]+)))");
  std::istringstream lines(box->stderr_text());
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("appliance: ", 0) == 0 || line.rfind("ktcParser: ", 0) == 0 ||
                line.rfind("kiosk card 0: [telnetd] ", 0) == 0 ||
                line == std::string("kiosk card 0: ") + appmgr::test::kCliCommandsLine ||
                std::regex_match(line, madeByTheTest))
        << line;
}

// Layer-7 services in the box, with corral's module carrying the policy
// compiler's and the subscriber manager's stand-ins: roster has both
// started for the vSwitch beside its corral. An HTTP service with two
// request policies (one forwarding to a group, one answering with sorry
// data), an object rule and a transform, made through the broker, is
// compiled (its group's request before its own), reaches the agent and
// reads back operational; a service whose compile the compiler refuses
// stays out of the data path and shows its fault.
TEST_F(CorralBox, LayerSevenServicesGoThroughThePolicyCompilerInCorralsModule) {
  start(Run::layer7);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(awaitCorral(id));
  const std::string corral = "corral." + id + " ";
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "replay-done") == 1; }, 60)) << why();
  tell("layer7.go");
  ASSERT_TRUE(eventually([&] { return log().find("layer7 done\n") != std::string::npos; }, 180)) << why();
  // The agent's requests are noted apart from the services' states: under
  // load a service's add, or its last group batch, is noted after "layer7
  // done".
  std::string rows;
  eventually(
      [&] {
        rows = log();
        const size_t adds = count(rows, "hal 0x11a4 vs 1\n");
        return adds >= 1 && count(rows, "hal 0x11ae 3 1\n") >= adds;
      },
      60);
  for (const char* row : {"engine", "host", "rs1", "rs2", "rs3", "group", "rule", "sorry", "qpImages", "qpSorry",
                          "qtTag", "site", "refusedSite"})
    EXPECT_NE(rows.find(std::string("\n") + row + " 0\n"), std::string::npos) << row << "\n" << rows;
  for (const char* entry : {"create babel: status 0,", "create OSM: status 0,"})
    EXPECT_NE(appMgr().find(entry), std::string::npos) << entry << "\n" << appMgr();

  // The compiler saw the group's request before the service's; the refused
  // service's compile came too.
  const std::string compiles = box->volume_file(0, "corral_compiles.log");
  const size_t group = compiles.find("0x3009 sg\n"), site = compiles.find("0x3005 site\n");
  ASSERT_NE(group, std::string::npos) << compiles;
  ASSERT_NE(site, std::string::npos) << compiles;
  EXPECT_LT(group, site) << compiles;
  EXPECT_NE(compiles.find("0x3005 refusedSite\n"), std::string::npos) << compiles;
  EXPECT_EQ(compiles.find("(unknown)"), std::string::npos) << compiles;

  // Only the compiled service (index 1) reaches the agent, with its
  // group's three real services in one last batch, and then the subscriber
  // manager; the second service joining its group of services sends it
  // once more.
  EXPECT_GE(count(rows, "hal 0x11a4 vs 1\n"), 1u) << rows;
  EXPECT_EQ(count(rows, "hal 0x11a4 vs "), count(rows, "hal 0x11a4 vs 1\n")) << rows;
  EXPECT_EQ(count(rows, "hal 0x11ae 3 1\n"), count(rows, "hal 0x11a4 vs 1\n")) << rows;
  EXPECT_LT(rows.find(corral + "debug received Babel VS response for VS site"),
            rows.find(corral + "debug Hal VS Add resp - site"));
  EXPECT_LT(rows.find(corral + "debug Hal VS Add resp - site"), rows.find(corral + "debug OSM Add VS 1 ACK"));
  EXPECT_EQ(count(rows, corral + "debug Hal VS Add resp - refusedSite"), 0u) << rows;
  EXPECT_NE(rows.find(corral + "debug sending QP qpSorry 2 to OSM with SG 0"), std::string::npos) << rows;

  const auto oper = [&](const std::string& service) {
    const size_t at = rows.find("oper " + service + " ");
    return at == std::string::npos ? std::string() : rows.substr(at, rows.find('\n', at) - at);
  };
  EXPECT_EQ(oper("site"), "oper site [active Operational]") << rows;
  EXPECT_EQ(oper("refusedSite"), "oper refusedSite [misConfigured Object rule compilation error]") << rows;
  EXPECT_EQ(box->stop(30), 0) << box->stderr_text();
}

// The policy compiler of a vSwitch in corral's own module: the rule
// editor's check through the broker is the compiler's answer. The
// compiler's load record deleted through the broker, the application
// manager kills the compiler and the check answers that no compiler runs;
// roster killed, the box starts it again, and it makes the vSwitch's load
// records anew: the vSwitch's corral runs on as it was, the compiler is
// started afresh and answers the check again, and compiles an HTTP service
// made through the broker, which reaches the data path and the subscriber
// manager and reads back operational; its policy program decides in the
// engine's model as its policy says.
TEST_F(CorralBox, TheRuleCheckAnswersThatNoCompilerRunsUntilRosterStartsItAgain) {
  start(Run::compiler);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(awaitCorral(id));
  const std::string corral = "corral." + id + " ";
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "replay-done") >= 1; }, 60)) << why();
  tell("compiler.go");
  ASSERT_TRUE(eventually([&] { return log().find("compiler away\n") != std::string::npos; }, 240)) << why();
  const auto started = [&](const std::string& what) {
    std::vector<std::string> pids;
    const std::string text = appMgr(), line = "create " + what + ": status 0, process ";
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      pids.push_back(text.substr(at + line.size(), text.find('\n', at) - at - line.size()));
    return pids;
  };
  ASSERT_EQ(started("babel").size(), 1u) << appMgr();
  const std::vector<std::string> corrals = started("corral");
  ASSERT_EQ(corrals.size(), 1u) << appMgr();
  const pid_t roster = box->module_pid("roster");
  ASSERT_GT(roster, 0);
  ::kill(roster, SIGKILL);
  ASSERT_TRUE(eventually([&] { return started("babel").size() == 2; }, 150)) << why();
  tell("compiler.up");
  ASSERT_TRUE(eventually([&] { return log().find("compiler done\n") != std::string::npos; }, 120)) << why();

  const std::string steps = log();
  std::istringstream lines(steps.substr(steps.find("\nlint ") + 1));
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("corral.") && !line.starts_with("hal ")) said.push_back(line);
  ASSERT_EQ(said.size(), 17u) << steps;
  EXPECT_EQ(said[0], "lint 0 []");
  EXPECT_TRUE(std::regex_match(said[1], std::regex(R"(lint 35 \[.*1:10: ERROR: syntax error.*\])"))) << said[1];
  EXPECT_EQ(said[2], "removed 0");
  EXPECT_EQ(said[3], "compiler gone");
  EXPECT_TRUE(std::regex_match(said[4], std::regex(R"(lint down 35 \[(\\n)?PolicyCompiler not running\\n\])")))
      << said[4];
  EXPECT_EQ(said[5], "compiler away");
  EXPECT_EQ(said[6], "compiler back");
  EXPECT_EQ(said[7], "lint up 0 []");
  for (size_t i = 8; i < 15; ++i) EXPECT_TRUE(said[i].ends_with(" 0")) << said[i];
  EXPECT_TRUE(said[15].starts_with("oper site [active Operational")) << said[15];
  EXPECT_EQ(said[16], "compiler done");
  // The service's policy program, as the new compiler wrote it into its
  // directory, decides as the policy says in the engine's model.
  const std::regex policyProgram("[0-9a-f]{4}0[23]05\\.tcl");
  std::vector<std::filesystem::path> programs;
  for (const auto& file : std::filesystem::directory_iterator(box->root() / "card0" / "ram" / ("babel." + id)))
    if (std::regex_match(file.path().filename().string(), policyProgram)) programs.push_back(file.path());
  ASSERT_EQ(programs.size(), 1u);
  zorm::test::ModelInterpreter model(ZORM_POLICY_MODEL);
  std::string error;
  const std::string policy = model.load(read_text(programs[0]), &error);
  ASSERT_EQ(error, "") << read_text(programs[0]);
  EXPECT_EQ(model.eval("decide " + policy + " {method GET uri /images/a.png}"), "fpID 1");
  EXPECT_EQ(model.eval("decide " + policy + " {method POST uri /images/b}"), "fpID 1");
  EXPECT_EQ(model.eval("decide " + policy + " {method GET uri /index.html}"), "none");
  // The application manager killed the first compiler at roster's request;
  // the corral that roster asked for again is the one that ran.
  const std::string made = appMgr();
  EXPECT_NE(made.find("kill " + started("babel")[0] + ": status 0"), std::string::npos) << made;
  for (const std::string& pid : started("corral")) EXPECT_EQ(pid, corrals[0]) << made;
  tell("compiler.end");
  EXPECT_EQ(box->stop(30), 0) << box->stderr_text();
}

// The end-to-end run: the layer-7 run's corral module, the realm master's
// stand-in in fulcrum's place, the box's own key manager, the agent
// answering each service's add late; the data path's requests, as the
// agent, the subscriber manager and the realm master recorded them with
// their fields, read from the flash.
class CorralEndToEnd : public CorralBox {
 protected:
  std::string halLog() const { return box->volume_file(0, "corral_hal.log"); }
  std::string osmLog() const { return box->volume_file(0, "corral_osm.log"); }
  std::string slicesLog() const { return box->volume_file(0, "corral_osm_slices.log"); }
  std::string shcLog() const { return box->volume_file(0, "corral_shc.log"); }
  // The line of the latest read back of `service`'s state from `from` on.
  std::string oper(const std::string& service, size_t from) const {
    const std::string text = log();
    const size_t at = text.find("oper " + service + " ", from);
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }
};

// The service-group adds the realm master recorded in `text`, each as
// "<group> <real services>": the name at 44 and the count at 176 of the
// agent's layout, recorded from behind its header of 28 bytes.
std::multiset<std::string> groupAdds(const std::string& text) {
  constexpr size_t kHeader = 28, kName = 44 - kHeader, kNameSize = 64, kCount = 176 - kHeader;
  const auto bytes = [](const std::string& hex, size_t at, size_t n) {
    std::string out;
    for (size_t i = at; i < at + n && 2 * i + 2 <= hex.size(); ++i)
      out += char(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
  };
  std::multiset<std::string> adds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("0x11ae ")) continue;
    const std::string hex = line.substr(7);
    std::string name = bytes(hex, kName, kNameSize);
    name.resize(std::min(name.find('\0'), name.size()));
    const std::string count = bytes(hex, kCount, 4);
    uint32_t n = 0;
    for (char c : count) n = n << 8 | uint8_t(c);
    adds.insert(name + " " + std::to_string(n));
  }
  return adds;
}

// The distinct lines of `text` from `from` on.
std::set<std::string> distinctLines(const std::string& text, size_t from = 0) {
  std::istringstream lines(text.substr(std::min(from, text.size())));
  std::set<std::string> distinct;
  for (std::string line; std::getline(lines, line);) distinct.insert(line);
  return distinct;
}

// Every service type made through the broker by an operator's session in a
// vSwitch that roster made, the SSL service's key pair imported by op over
// telnet: each create answers once the data path acknowledged it, with
// progress dots meanwhile; the agent, the subscriber
// manager, the realm master and the IP layer hold what the services need,
// and the state tables read back operational. corral's module killed, the
// vSwitch's corral starts afresh, replays its tables and sends the agent,
// the manager and the realm master the same requests again, and the
// services read back operational again.
TEST_F(CorralEndToEnd, EveryServiceTypeReachesTheDataPathAndIsSentAgainAfterCorralIsKilled) {
  start(Run::endToEnd);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(awaitCorral(id));
  const std::string corral = "corral." + id + " ";
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "replay-done") >= 1; }, 60)) << why();
  ASSERT_NO_FATAL_FAILURE(corral_box_test::makeKeys(root.path, {"kp1"}));
  ASSERT_NO_FATAL_FAILURE(corral_box_test::importPairs(root.path, telnet, "c1", " kp1:kp1.key:kp1.pem"));
  tell("e2e.go");
  ASSERT_TRUE(eventually([&] { return log().find("e2e done\n") != std::string::npos; }, 240)) << why();
  const std::string rows = log();
  for (const char* row : {"engine", "host", "interface", "rs1", "g1", "rs2", "g2", "rs3", "g3", "rs4", "g4", "rs5",
                          "g5", "rs6", "g6", "rule", "sorry", "qpImages", "qpSorry"})
    EXPECT_NE(rows.find(std::string("\n") + row + " 0\n"), std::string::npos) << row << "\n" << rows;
  const char* const services[] = {"l4", "td", "adv", "ssl", "site", "ftp"};
  for (const char* service : services) {
    std::smatch m;
    const bool answered = std::regex_search(rows, m, std::regex(std::string("\n") + service + " 0 dots ([0-9]+)\n"));
    EXPECT_TRUE(answered) << service << "\n" << rows;
    EXPECT_GE(answered ? std::stoi(m[1]) : 0, 1) << service << ": answered only after the late acknowledgement";
    EXPECT_TRUE(oper(service, 0).starts_with("oper " + std::string(service) + " [active Operational"))
        << oper(service, 0) << "\n"
        << rows;
  }
  EXPECT_NE(rows.find("\narp: [eth.1.1 10.1.1.1 application]"), std::string::npos) << rows;
  // The IP layer is given the route of each service's address (10.1.1.51
  // to .56), but for the TDLB service, which has none.
  const auto routed = [&](size_t from) {
    std::string names;
    for (size_t i = 0; i < std::size(services); ++i) {
      char line[96];
      std::snprintf(line, sizeof line, " VIP address 0x%x to VIPR for VS %s, standby = 0", unsigned(0x0a010133 + i),
                    services[i]);
      if (log().find(line, from) != std::string::npos) names += std::string(" ") + services[i];
    }
    return names;
  };
  EXPECT_EQ(routed(0), " l4 adv ssl site ftp") << rows;

  // The agent got every service (the FTP service's data service too) and
  // their groups; the subscriber manager the terminated ones, the policies
  // and the groups behind them.
  const std::string hal = halLog(), osm = osmLog();
  EXPECT_EQ(count(hal, "0x11a4 "), 7u) << hal;
  EXPECT_GE(count(hal, "0x11ae "), 6u) << hal;
  EXPECT_GE(count(osm, "0x2104 "), 1u) << osm;
  EXPECT_GE(count(osm, "0x2107 "), 2u) << osm;
  // The realm master got the groups with their real services, once each.
  const std::string shc = shcLog();
  EXPECT_EQ(groupAdds(shc), (std::multiset<std::string>{"g1 1", "g2 1", "g3 1", "g4 1", "g5 1", "g6 1"})) << shc;

  // corral's module killed: the vSwitch's corral starts afresh and sends
  // the same requests again.
  const size_t halBefore = hal.size(), osmBefore = osm.size(), shcBefore = shc.size(), logBefore = rows.size();
  const size_t slicesBefore = slicesLog().size();
  const pid_t module = box->module_pid("cbox_corral");
  ASSERT_GT(module, 0);
  ::kill(module, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(log(), corral + "debug CAIRN Init Complete") == 2; }, 150)) << why();
  EXPECT_TRUE(eventually([&] { return distinctLines(halLog(), halBefore) == distinctLines(hal); }, 60))
      << hal << "\nafter:\n"
      << halLog().substr(halBefore) << why();
  EXPECT_TRUE(eventually([&] { return distinctLines(osmLog(), osmBefore) == distinctLines(osm); }, 60))
      << osm << "\nafter:\n"
      << osmLog().substr(osmBefore);
  EXPECT_TRUE(eventually([&] { return distinctLines(shcLog(), shcBefore) == distinctLines(shc); }, 60))
      << shc << "\nafter:\n"
      << shcLog().substr(shcBefore);
  // The slices follow the new manager: their statistics reports reach it
  // with the window of unacknowledged reports open again (a credit of 4
  // beside the report's token).
  const std::regex openWindow("^0x1e08 [0-9a-f]{32}04000008[0-9a-f]{8}00000004");
  EXPECT_TRUE(eventually(
      [&] {
        const std::set<std::string> reports = distinctLines(slicesLog(), slicesBefore);
        return std::any_of(reports.begin(), reports.end(),
                           [&](const std::string& line) { return std::regex_search(line, openWindow); });
      },
      60))
      << slicesLog();
  tell("e2e.1");
  ASSERT_TRUE(eventually([&] { return log().find("e2e 1 done\n") != std::string::npos; }, 120)) << why();
  for (const char* service : services)
    EXPECT_TRUE(oper(service, logBefore).starts_with("oper " + std::string(service) + " [active Operational"))
        << oper(service, logBefore) << "\n"
        << log();
  EXPECT_NE(log().find("\narp 1: [eth.1.1 10.1.1.1 application]"), std::string::npos) << log();
  EXPECT_EQ(routed(logBefore), " l4 adv ssl site ftp") << log();
  EXPECT_EQ(box->stop(30), 0) << box->stderr_text();
}

// corral's and then steward's module killed in the default box, once the
// management application made a host, an interface of the vRouter, a group
// of 26 real services and a layer-4 service over it through the broker: the application manager tells
// roster when the module has joined the box again, and roster has the
// vSwitch's process of that module started within 2 s of the return; the
// operator's show of the vSwitch's service summary, which its corral
// answers, over telnet in the vSwitch's mode, answers within 5 s of it.
class CorralRestartBox : public CorralBox {
 protected:
  // The session's markers: "ready" once its first show answered, then
  // "back.<n>" of each round and "stop" at the test's end, written by the
  // test.
  std::filesystem::path markers() const { return root.path / "session"; }
};

TEST_F(CorralRestartBox, TheVSwitchsProcessesStartAndItsRowsAnswerWithinSecondsOfTheirModulesReturn) {
  start();
  std::string id;
  ASSERT_NO_FATAL_FAILURE(awaitCorral(id));
  ASSERT_TRUE(eventually([&] { return count(log(), "corral." + id + " replay-done") >= 1; }, 60)) << why();
  tell("host");
  ASSERT_TRUE(eventually([&] { return log().find("host ") != std::string::npos; }, 90)) << why();
  EXPECT_NE(log().find("host 0\n"), std::string::npos) << why();
  tell("interface");
  ASSERT_TRUE(eventually([&] { return log().find("interface ") != std::string::npos; }, 90)) << why();
  tell("services");
  ASSERT_TRUE(eventually([&] { return log().find("services ") != std::string::npos; }, 120)) << why();
  EXPECT_NE(log().find("services 0\n"), std::string::npos) << why();
  EXPECT_NE(appmgr::test::output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT
                                    " --root " +
                                    box->root().string() + " --create --stdin op systemAdmin")
                .find("account \"op\" set\n"),
            std::string::npos);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 120)) << box->box_log();
  std::filesystem::create_directories(markers());
  std::future<std::string> session = std::async(std::launch::async, [&] {
    return appmgr::test::output_of("KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " CORRAL_TELNET_SESSION " " +
                                   std::to_string(telnet) + " " + markers().string() + " 2");
  });
  // However the test ends, the session ends with it.
  struct Stop {
    std::filesystem::path file;
    ~Stop() { std::ofstream touched(file); }
  } stop{markers() / "stop"};
  const bool ready = eventually([&] { return std::filesystem::exists(markers() / "ready"); }, 180);
  const struct {
    const char* module;
    const char* entry;  // the vSwitch's process of the module
  } rounds[] = {{"corral", "corral"}, {"steward", "OSM"}};
  for (size_t n = 0; ready && n < std::size(rounds); ++n) {
    const std::string module = rounds[n].module, started = std::string("create ") + rounds[n].entry + ": status 0,";
    const std::string joined = "appliance: module " + module + " on card 0 joined the box again";
    const size_t joins = count(box->box_log(), joined), starts = count(appMgr(), started);
    const pid_t pid = box->module_pid(module);
    ASSERT_GT(pid, 0) << module;
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return count(box->box_log(), joined) > joins; }, 60)) << module << why();
    const auto back = std::chrono::steady_clock::now();
    std::ofstream(markers() / ("back." + std::to_string(n))) << n << "\n";
    ASSERT_TRUE(eventually([&] { return count(appMgr(), started) > starts; }, 90)) << module << appMgr();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count(), 2.0)
        << module << ": its vSwitch's process started that long after the module's return\n"
        << appMgr();
  }
  const std::string shown = session.get();
  ASSERT_TRUE(ready) << shown << box->box_log();
  for (size_t n = 0; n < std::size(rounds); ++n) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown, m, std::regex("answered " + std::to_string(n) + " ([0-9.]+)\n")))
        << rounds[n].module << "\n"
        << shown;
    EXPECT_LT(std::stod(m[1]), 5.0) << rounds[n].module << ": the hosts answered that long after its return";
  }
  // The summary's row: one service in all, one active, none inactive.
  EXPECT_TRUE(std::regex_search(shown, std::regex("\nsummary [^\n]*\\|1 +1 +0\\|"))) << shown;
  EXPECT_EQ(shown.find("FAILED"), std::string::npos) << shown;
  EXPECT_EQ(box->stop(30), 0) << box->stderr_text();
}

}  // namespace
