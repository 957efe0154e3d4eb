// The subscriber manager in the running box: the default box with a test
// module that makes a vSwitch through the broker. roster has the vSwitch's
// "OSM" started by steward, which carries it; the process registers
// "OSM.<vSwitch>" once its replay is done and it has met the vSwitch's
// corral, comes back in steward when steward is killed, and goes with the
// vSwitch.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "strata/babel/zorm/model_interpreter.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using appmgr::test::read_text;

// Each group's real service as the road peer reads it twice: by the keys
// of both, then by its walk of the groups' real services.
std::string both_group_reads(const std::string& rows) { return rows + " " + rows; }

// The statistics rows of the road peer's service with no traffic yet: by
// their keys the service, its request policies, groups and real services,
// then the walks of the SSL rows of the service and of the real services
// (in the order of their names), then each group's real service by its
// keys and by the walk.
const std::string kNoTraffic =
    "[shop 0 0 0 0 0 0 0] [qp1 0 0 0 0] [qp2 0 0 0 0] [pp1 0 0 0] [sg1 0] [sg2 0] [rs1 0 0 0 0 0 0 0 0 0] "
    "[rs2 0 0 0 0 0 0 0 0 0] [shop 0 0 0 0] [rs1 0 0 0 0] [rs2 0 0 0 0] " +
    both_group_reads("[sg1 rs1 0 0 0 0 0 0 0 0 0] [sg2 rs2 0 0 0 0 0 0 0 0 0]");

// How many creates of `process` the application manager's log shows done.
size_t creates(const std::string& appMgrLog, const std::string& process) {
  const std::string line = "create " + process + ": status 0";
  size_t count = 0;
  for (size_t at = appMgrLog.find(line); at != std::string::npos; at = appMgrLog.find(line, at + 1)) ++count;
  return count;
}

TEST(OsmBox, AVSwitchsOsmRunsInStewardComesBackWithItAndGoesWithTheVSwitch) {
  BoxRun box(appmgr::test::default_box() +
             "module.osm_box_peer.cards = 0\nmodule.osm_box_peer.arena = 32M\n"
             "module.osm_box_peer.program = " OSM_BOX_PEER_PROGRAM "\n");
  const auto log = [&] { return box.volume_file(0, "osm_box.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return log() + appMgr() + box.box_log(); };
  ASSERT_TRUE(eventually([&] { return log().find("osm ") != std::string::npos; }, 150)) << why();
  std::smatch m;
  const std::string made = log();
  ASSERT_TRUE(std::regex_search(made, m, std::regex("^created 0\nosm ([1-9][0-9]*)\n"))) << why();
  const std::string vSwitch = m[1];
  EXPECT_NE(appMgr().find("create OSM at " + vSwitch + ".0 on processor 0"), std::string::npos) << appMgr();
  EXPECT_EQ(appMgr().find("create OSM: status 1"), std::string::npos) << appMgr();

  // steward killed: the box starts it again, and the vSwitch's OSM, asked
  // again by roster, comes back in it under its name, not as a stand-in.
  const pid_t steward = box.module_pid("steward");
  ASSERT_GT(steward, 0);
  ::kill(steward, SIGKILL);
  ASSERT_TRUE(eventually([&] { return log().find("osm back ") != std::string::npos; }, 200)) << why();
  EXPECT_NE(log().find("osm lost\nosm back " + vSwitch + "\n"), std::string::npos) << why();
  // Roster asks again until the new steward takes the create (an ask that
  // meets the module down is refused with status 1, one sent as it dies is
  // never answered): the OSM is created anew in it.
  EXPECT_EQ(creates(appMgr(), "OSM"), 2u) << appMgr();

  std::ofstream(box.root() / "card0" / "ftl0" / "delete") << "go\n";
  ASSERT_TRUE(eventually([&] { return log().find("osm gone") != std::string::npos; }, 120)) << why();
  EXPECT_NE(log().find("deleted 0\n"), std::string::npos) << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// The operator's rows of a service over two groups, made through the real
// broker in a vSwitch with a share of both function cards: corral takes
// them and pushes them through its real client to the vSwitch's OSM, which
// serves the statistics rows of the service, its request policies, groups
// and real services through the broker; roster has the forwarding process
// "SCP" started on both slices. A slice's conduit killed, its SCP comes
// back and the rows are still served; corral killed, they are served again
// once the new corral has pushed them.
TEST(OsmBox, TheRowsOfAServiceOverTwoGroupsReachOsmAndItsStatisticsRowsAreServedThroughTheBroker) {
  BoxRun box(appmgr::test::default_box() +
             "module.osm_road_peer.cards = 0\nmodule.osm_road_peer.arena = 32M\n"
             "module.osm_road_peer.program = " OSM_ROAD_PEER_PROGRAM "\n");
  const auto log = [&] { return box.volume_file(0, "road.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return log() + appMgr() + box.box_log(); };
  // Every row the subscriber manager holds, with no traffic yet.
  const std::string served = "stats " + kNoTraffic + "\n";
  ASSERT_TRUE(eventually([&] { return log().find(served) != std::string::npos; }, 200)) << why();
  std::smatch m;
  const std::string made = log();
  ASSERT_TRUE(std::regex_search(made, m,
                                std::regex("^created 0\nosm ([1-9][0-9]*)\nengines 0 0\ngroups 0 0 0 0 0 0 0\n"
                                           "policies 0 0 0 0\nservice 0\n")))
      << why();
  const std::string vSwitch = m[1];
  for (const char* processor : {"1", "2"})
    EXPECT_NE(appMgr().find("create SCP at " + vSwitch + ".0 on processor " + processor), std::string::npos)
        << appMgr();
  const auto starts = [&](const std::string& process) { return creates(appMgr(), process); };
  const auto scpStarts = [&] { return starts("SCP"); };
  EXPECT_EQ(scpStarts(), 2u) << appMgr();

  const pid_t conduit = box.module_pid("conduit");
  ASSERT_GT(conduit, 0);
  ::kill(conduit, SIGKILL);
  ASSERT_TRUE(eventually([&] { return scpStarts() == 3; }, 150)) << why();
  const size_t before = log().size();
  ASSERT_TRUE(eventually([&] { return log().find(served, before) != std::string::npos; }, 180)) << why();

  // corral killed: the vSwitch's corral comes back, presents itself to the
  // OSM, which clears what it held, and pushes everything again.
  const size_t corrals = starts("corral");
  const pid_t corral = box.module_pid("corral");
  ASSERT_GT(corral, 0);
  ::kill(corral, SIGKILL);
  ASSERT_TRUE(eventually([&] { return starts("corral") > corrals; }, 150)) << why();
  const size_t returned = log().size();
  ASSERT_TRUE(eventually([&] { return log().find(served, returned) != std::string::npos; }, 180)) << why();
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// The default box with the forwarding support of both slices replaced by
// the stand-in slices of the test module osm_slices, and the operator's
// rows of the road peer.
std::string standin_slices_box() {
  std::istringstream lines(appmgr::test::default_box());
  std::string text;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("module.conduit.", 0) != 0) text += line + "\n";
  return text + "module.osm_slices.cards = 1, 2\nmodule.osm_slices.program = " OSM_SLICES_PROGRAM
                "\nmodule.osm_road_peer.cards = 0\nmodule.osm_road_peer.arena = 32M\n"
                "module.osm_road_peer.program = " OSM_ROAD_PEER_PROGRAM "\n";
}

// The lines of `text` from `from` on that start with `prefix`, without it.
std::vector<std::string> lines_of(const std::string& text, const std::string& prefix, size_t from = 0) {
  std::istringstream in(text.substr(std::min(from, text.size())));
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

// The requests of a slice's stand-in fast path in `log`, each run after
// its announcement: the reset and what follows it.
std::vector<std::vector<std::string>> runs_of(const std::string& log, const std::string& slice) {
  std::vector<std::vector<std::string>> runs;
  for (const std::string& line : lines_of(log, slice + " ")) {
    if (line == "present")
      runs.emplace_back();
    else if (!runs.empty() && line != "osm gone" && line != "ended" && line.rfind("configured ", 0) != 0 &&
             line.rfind("report ", 0) != 0 && line.rfind("babel ", 0) != 0)
      runs.back().push_back(line);
  }
  return runs;
}

// A new slice's reset: every kind deactivated, then deconfigured, the
// proxy-IP ranges deleted, the SBlock deconfigured and configured.
const std::vector<std::string> kReset = {"1904", "1907", "190a", "1916", "190d", "1903", "1906",
                                         "1909", "1915", "190c", "1913", "190f", "190e"};
// The road's service on its slice, children first: the first group's
// response policy, each group's real service, then the group; the request
// policies; the service.
const std::vector<std::string> kHierarchy = {"1914", "1916", "190b", "190d", "1908", "190a", "190b", "190d",
                                             "1908", "190a", "1905", "1907", "1905", "1907", "1902", "1904"};
// What corral's return clears on the slice: the service, its request
// policies, each group with its response policy and its real service,
// deactivated and deconfigured.
const std::vector<std::string> kCleared = {"1904", "1903", "1907", "1906", "1907", "1906", "190a", "1909",
                                           "1916", "1915", "190d", "190c", "190a", "1909", "190d", "190c"};

// Writes `text` into the volume file `path` at once, as the box sees it.
void put_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path writing = path.string() + ".new";
  std::ofstream(writing) << text;
  std::filesystem::rename(writing, path);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// How many times `pattern` occurs in `text`.
size_t matches(const std::string& text, const std::regex& pattern) {
  return size_t(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// The lines "events ..." of the road peer's log that its reading of the
// saved events writes once `box`'s test asks for it.
template <typename Log>
std::vector<std::string> saved_events(const BoxRun& box, const Log& road) {
  const size_t from = road().size();
  put_file(box.root() / "card0" / "ftl0" / "events", "go\n");
  eventually([&] { return !lines_of(road(), "events", from).empty(); }, 30);
  return lines_of(road(), "events", from);
}

// The slices of the service of the road peer, on a box whose forwarding
// support is the stand-in slices: each slice that the vSwitch's
// service-engine rows give announces itself to OSM, which resets its fast
// path with 13 requests and then configures the service's hierarchy on it,
// children first, on the slice that carries it; corral sees the service
// pending until that slice has answered. The OSM's debug shell commands
// run through the shell daemon, and so do fulcrum's results dump, which
// shows the slice OSM's 0x0c15 named for the service, a stand-in slice's
// command through its function card's daemon, and the broker's, which shows the
// management vRouter's system ping registered. steward killed, the new OSM resets both
// slices again and configures the service as before; corral killed, OSM
// clears the service's hierarchy on its slice and configures it again from
// the new corral's pushes; OSM killed by its fatal path, once and then
// twice in a row, steward makes it again each time, and the slices are
// reset and configured from corral's pushes as before; a slice's fast path
// ended, OSM lets it go, and its 0x0c15 leaves fulcrum's group of the
// service without a slice.
TEST(OsmBox, EverySliceOfTheServiceIsResetThenGetsTheHierarchyAndComesBackAfterItsOsm) {
  BoxRun box(standin_slices_box());
  const std::filesystem::path card1 = box.root() / "card1" / "ftl0";
  std::filesystem::create_directories(card1);
  std::ofstream(card1 / "hold") << "hold\n";
  const auto road = [&] { return box.volume_file(0, "road.log"); };
  const auto slices = [&](uint32_t card) { return box.volume_file(card, "slices.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return road() + slices(1) + slices(2) + appMgr() + box.box_log(); };
  const auto runs = [&](uint32_t card) { return runs_of(slices(card), card == 1 ? "1.0" : "2.0"); };
  // Whether run `run` of the slice on `card` has had `count` requests.
  const auto reached = [&](uint32_t card, size_t run, size_t count) {
    const auto all = runs(card);
    return all.size() > run && all[run].size() >= count;
  };
  const std::vector<std::string> configured = joined(kReset, kHierarchy);
  // Card 0's debug ring, where OSM and corral write their debug lines, as
  // the road peer copies it.
  const auto ring = [&] {
    const std::filesystem::path copy = box.root() / "card0" / "ftl0" / "ring.txt";
    std::filesystem::remove(copy);
    put_file(box.root() / "card0" / "ftl0" / "ring", "go\n");
    eventually([&] { return std::filesystem::exists(copy); }, 30);
    return read_text(copy);
  };
  // The OSM processes whose presence reached corral before their name
  // "OSM.<vSwitch>" did: corral's client wrote that it waits for the name.
  std::set<std::string> presentBeforeTheirName;
  const auto presentBeforeName = [&](const std::string& vSwitch) {
    const std::string text = ring();
    const std::regex waits("osmapi: OA_PRST from 0x([0-9a-f]+), which does not hold OSM\\." + vSwitch +
                           ": not taken\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), waits); it != std::sregex_iterator(); ++it)
      presentBeforeTheirName.insert((*it)[1]);
    return presentBeforeTheirName.size();
  };

  // Both slices are reset; slice 1.0, which carries the service, holds its
  // first answer, and corral sees the service pending.
  ASSERT_TRUE(eventually([&] { return reached(2, 0, kReset.size()); }, 200)) << why();
  EXPECT_EQ(runs(2)[0], kReset) << why();
  ASSERT_TRUE(eventually([&] { return !lines_of(road(), "oper").empty(); }, 200)) << why();
  std::smatch m;
  const std::string made = road();
  ASSERT_TRUE(std::regex_search(made, m, std::regex("^created 0\nosm ([1-9][0-9]*)\n"))) << why();
  const std::string vSwitch = m[1];
  for (const char* processor : {"1", "2"})
    EXPECT_NE(appMgr().find("create SCP at " + vSwitch + ".0 on processor " + processor), std::string::npos)
        << appMgr();
  EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{"1904"}})) << "one request in flight";
  size_t from = road().size();
  ASSERT_TRUE(eventually([&] { return !lines_of(road(), "oper", from).empty(); }, 30)) << why();
  EXPECT_EQ(lines_of(road(), "oper", from)[0], " [shop 1 pending]") << "no acknowledgement without slice 1.0";

  // Slice 1.0 answers: it is reset, then configured with the service's
  // hierarchy, children first; slice 2.0 gets nothing more.
  std::filesystem::remove(card1 / "hold");
  ASSERT_TRUE(eventually([&] { return reached(1, 0, configured.size()); }, 60)) << why();
  EXPECT_EQ(runs(1)[0], configured) << why();
  from = road().size();
  ASSERT_TRUE(eventually([&] { return !lines_of(road(), "oper", from).empty(); }, 30)) << why();
  EXPECT_NE(lines_of(road(), "oper", from)[0], " [shop 1 pending]") << why();
  EXPECT_EQ(runs(2), std::vector<std::vector<std::string>>{kReset}) << why();
  // OSM registered its name only after its first contact with corral: its
  // presence came to corral while corral's client knew no holder of the
  // name, so the client wrote that it waits for the name.
  EXPECT_EQ(presentBeforeName(vSwitch), 1u) << ring();

  // The OSM's debug shell commands, through the shell daemon: they run in
  // the OSM's block, and what they print goes to the box log.
  const std::string showSlices = "S" + vSwitch + "_osmshell_showSCPI_SL";
  const std::string showTables = "S" + vSwitch + "_osmshell_showCAIRN_SL";
  // The box log from the command `line` on, once `until` is in it: the
  // road peer runs it through card 0's shell daemon, the stand-in slice's
  // SCP through its own card's.
  const auto shell = [&](const std::string& line, const std::string& until, uint32_t card = 0) {
    const auto ran = [&] { return card == 0 ? road() : slices(card); };
    const size_t logged = box.box_log().size(), asked = ran().size();
    put_file(box.root() / ("card" + std::to_string(card)) / "ftl0" / "shell", line + "\n");
    EXPECT_TRUE(eventually([&] { return !lines_of(ran(), "shell " + line + " ", asked).empty(); }, 30)) << why();
    EXPECT_EQ(lines_of(ran(), "shell " + line + " ", asked), std::vector<std::string>{"0"}) << why();
    std::string printed = box.box_log_until(logged, until, 30);
    EXPECT_NE(printed.find(until), std::string::npos) << printed;
    return printed;
  };
  const std::string lastSlice = "--== End SCPI-SubLayer Slice (slot:02 engineIndex:00) ==--";
  std::string printed = shell(showSlices, lastSlice);
  // The service is active on slice 1.0 with the session handle its answer
  // gave, and not on slice 2.0.
  const size_t slice1 = printed.find("--== SCPI-SubLayer Slice (slot:01 engineIndex:00) ==--");
  const size_t slice2 = printed.find("--== SCPI-SubLayer Slice (slot:02 engineIndex:00) ==--");
  ASSERT_NE(slice1, std::string::npos) << printed;
  ASSERT_NE(slice2, std::string::npos) << printed;
  ASSERT_LT(slice1, slice2) << printed;
  const std::string onSlice1 = printed.substr(slice1, slice2 - slice1), onSlice2 = printed.substr(slice2);
  EXPECT_NE(onSlice1.find("VSID: 0001\n"), std::string::npos) << printed;
  EXPECT_NE(onSlice1.find("state: OSMSCPISL_ENTITY_STATE_ACTIVE\n"), std::string::npos) << printed;
  EXPECT_NE(onSlice1.find("NSH: 9\n"), std::string::npos) << printed;
  EXPECT_EQ(onSlice2.substr(0, onSlice2.find(lastSlice)).find("VSID:"), std::string::npos) << printed;
  printed = shell(showTables, "--== End CAIRN-SubLayer proxy IP Pools ==--");
  EXPECT_NE(printed.find("-= Virtual Service ("), std::string::npos) << printed;
  // fulcrum's results database, dumped by its own command through the
  // shell daemon, holds what OSM's 0x0c15 told it: the service's TTE group
  // served by slice 1.0 alone, with the session handle of its answer and
  // the whole range.
  const std::string results = "shc-pRslt." + vSwitch;
  printed = shell(results, "tte group ");
  EXPECT_TRUE(std::regex_search(
      printed, std::regex("tte group [0-9]+: 1 entries \\[session 9 np [0-9]+ port [0-9]+ range 0-65535\\]\n")))
      << printed;
  // A function card's command, run through that card's shell daemon: what
  // it prints reaches the box log as card 0's do.
  shell("S" + vSwitch + "_standin_showSlice", "stand-in slice 2.0 of vSwitch " + vSwitch + "\n", 2);
  // The management vRouter's IP layer had its vRouter's name from the
  // broker and registered its system ping, as the broker shows.
  printed = shell("cairnbroker regdump systemPing", "systemPing");
  EXPECT_TRUE(std::regex_search(printed, std::regex("ip\\.0 +OWNER +systemPing "))) << printed;

  // steward killed: the slices see their OSM go, announce themselves to
  // the new one and are reset and configured as before.
  const pid_t steward = box.module_pid("steward");
  ASSERT_GT(steward, 0);
  ::kill(steward, SIGKILL);
  ASSERT_TRUE(eventually([&] { return reached(1, 1, configured.size()); }, 200)) << why();
  EXPECT_EQ(runs(1)[1], configured) << why();
  ASSERT_TRUE(eventually([&] { return reached(2, 1, kReset.size()); }, 60)) << why();
  EXPECT_EQ(runs(2)[1], kReset) << why();
  // The new OSM too.
  EXPECT_EQ(presentBeforeName(vSwitch), 2u) << ring();

  // corral killed: the new corral presents itself, OSM clears what it held
  // on the slices and takes the configuration again.
  const pid_t corral = box.module_pid("corral");
  ASSERT_GT(corral, 0);
  ::kill(corral, SIGKILL);
  const std::vector<std::string> again = joined(configured, joined(kCleared, kHierarchy));
  ASSERT_TRUE(eventually([&] { return reached(1, 1, again.size()); }, 200)) << why();
  EXPECT_EQ(runs(1)[1], again) << why();
  EXPECT_EQ(runs(2), (std::vector<std::vector<std::string>>{kReset, kReset})) << why();
  // The operator's list of saved events, read through the broker, has the
  // OSM's warning that corral went, once.
  const std::vector<std::string> events = saved_events(box, road);
  ASSERT_EQ(events.size(), 1u) << why();
  const std::regex corralDead(
      "\\[warning [0-9a-f]+: Load balancing services are no longer available  \\(osmcairnsl\\.cpp\\([0-9]+\\)\\)\\]");
  EXPECT_EQ(matches(events[0], corralDead), 1u) << events[0];

  // OSM killed by its fatal path: slice 1.0 reports a record of a tag no
  // report may carry. steward makes the OSM again at once, in the room its
  // dead one leaves, and the new one resets the slices and takes corral's
  // pushes; so it does after two such deaths in a row, the second as soon
  // as the OSM made after the first has begun the slice's reset.
  const size_t osmCreates = creates(appMgr(), "OSM"), appMgrSeen = appMgr().size();
  for (const int inARow : {1, 2}) {
    size_t run = runs(1).size();
    const size_t resets2 = runs(2).size();
    for (int death = 0; death < inARow; ++death, ++run) {
      put_file(card1 / "report", "1e08 9999 1\n");
      ASSERT_TRUE(eventually([&] { return reached(1, run, 1); }, 120)) << "death " << death << "\n" << why();
    }
    ASSERT_TRUE(eventually([&] { return reached(1, run - 1, configured.size()); }, 120)) << why();
    EXPECT_EQ(runs(1)[run - 1], configured) << why();
    ASSERT_TRUE(eventually(
        [&] {
          const auto all = runs(2);
          return all.size() > resets2 && all.back() == kReset;
        },
        60))
        << why();
  }
  EXPECT_EQ(appMgr().find("create OSM: status 1", appMgrSeen), std::string::npos) << appMgr();
  EXPECT_GT(creates(appMgr(), "OSM"), osmCreates) << "roster's asks answered with the OSM made again\n" << appMgr();

  // Slice 1.0 ended: OSM warns of it on its card's debug ring, with the
  // slice's slot and engine behind its line prefix, and keeps only slice
  // 2.0.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "OMs%02u:", unsigned(std::stoul(vSwitch)));
  const std::regex attachWarning("\\[[0-9]+(\\.[0-9]{6})?\\] " + std::string(prefix) +
                                 "osm\\.cpp:[0-9]{4}: +%Warning: Got SCPI attach signal from slot=1 engineIndex=0\n");
  const auto warnings = [&] { return matches(ring(), attachWarning); };
  ASSERT_FALSE(ring().empty());
  EXPECT_EQ(warnings(), 0u) << ring();
  std::ofstream(card1 / "end_slice") << "end\n";
  ASSERT_TRUE(eventually([&] { return slices(1).find("1.0 ended\n") != std::string::npos; }, 30)) << why();
  EXPECT_TRUE(eventually([&] { return warnings() == 1; }, 30)) << ring();
  printed = shell(showSlices, lastSlice);
  EXPECT_EQ(printed.find("slot:01 engineIndex:00"), std::string::npos) << printed;
  // OSM's 0x0c15 without slice 1.0 leaves the service's group in fulcrum's
  // database with no slice.
  printed = shell(results, "tte group ");
  EXPECT_TRUE(std::regex_search(printed, std::regex("tte group [0-9]+: 0 entries\n"))) << printed;
  EXPECT_EQ(printed.find(" [session "), std::string::npos) << printed;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// A program segment that a stand-in slice fetched from the policy
// compiler: the chunk request it used, its handle, its length and in how
// many chunks it came.
struct Fetched {
  std::string request;
  uint32_t handle, length, chunks;
};

// The segments the slice `slice` fetched, as its lines in `log` say.
std::vector<Fetched> fetched_of(const std::string& log, const std::string& slice) {
  std::vector<Fetched> all;
  for (const std::string& line : lines_of(log, slice + " babel fetched ")) {
    std::istringstream fields(line);
    Fetched f{};
    fields >> f.request >> std::hex >> f.handle >> std::dec >> f.length >> f.chunks;
    all.push_back(f);
  }
  return all;
}

// The decisions of `program` over `messages` in the engine's model.
std::vector<std::string> decisions(const std::string& program, const std::vector<std::string>& messages) {
  return zorm::test::decisions(ZORM_POLICY_MODEL, program, messages);
}

// The file `handle` of the directory `dir`, as a program segment names it.
std::string program_file(const std::filesystem::path& dir, uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.tcl", unsigned(handle));
  return read_text(dir / name);
}

// What slice 1.0 fetched in `log`, the lines of one configure of the road's
// hierarchy: three segments of the service through 0x3001 and three of
// each group through 0x3003, each in chunks of 512 bytes and less, whole as
// the compiler's directory `compiled` holds it and as the slice kept it on
// `card1`; the service's request program takes the GETs to qp1 and the
// images to qp2, the first choice first, and the first group's response
// program returns every response by pp1. The service's segments.
std::vector<Fetched> expect_fetched_whole(const std::string& log, const std::filesystem::path& compiled,
                                          const std::filesystem::path& card1) {
  std::map<std::string, std::vector<Fetched>> byRequest;
  for (const Fetched& f : fetched_of(log, "1.0")) {
    byRequest[f.request].push_back(f);
    const std::string got = program_file(card1, f.handle);
    EXPECT_EQ(got.size(), f.length) << std::hex << f.handle;
    EXPECT_EQ(got, program_file(compiled, f.handle)) << std::hex << f.handle;
    EXPECT_EQ(f.chunks, (f.length + 511) / 512) << std::hex << f.handle;
  }
  EXPECT_EQ(byRequest["3003"].size(), 6u) << log;
  std::map<uint32_t, std::string> programs;  // the service's, by address space (4 to 6)
  for (const Fetched& f : byRequest["3001"]) programs[f.handle & 0xFF] = program_file(card1, f.handle);
  EXPECT_EQ(programs.size(), 3u) << log;
  if (byRequest["3001"].size() != 3 || programs.size() != 3) return {};
  EXPECT_EQ(programs[4], "return [GPP 0]\n");

  const std::vector<std::string> policies = lines_of(log, "1.0 configured 1905 ");
  EXPECT_EQ(policies.size(), 2u) << log;
  if (policies.size() == 2) {
    EXPECT_EQ(decisions(programs[5], {"method GET uri /index.html", "method POST uri /images/a.png",
                                      "method GET uri /images/a.png", "method POST uri /"}),
              (std::vector<std::string>{"fpID " + policies[0], "fpID " + policies[1], "fpID " + policies[0], "none"}));
  }
  const std::vector<std::string> responsePolicies = lines_of(log, "1.0 configured 1914 ");
  std::vector<std::string> responses;
  for (const Fetched& f : byRequest["3003"])
    if ((f.handle & 0xFF) == 5)
      responses.push_back(decisions(program_file(card1, f.handle), {"method GET uri / status 200"})[0]);
  std::sort(responses.begin(), responses.end());
  EXPECT_EQ(responsePolicies.size(), 1u) << log;
  if (responsePolicies.size() == 1) {
    EXPECT_EQ(responses, (std::vector<std::string>{"fpID " + responsePolicies[0], "none"}))
        << "sg1's by pp1, sg2's none";
  }
  return byRequest["3001"];
}

// The road's service compiled by the vSwitch's own policy compiler, on the
// stand-in slices: corral pushes the service and its groups with the
// address spaces of their programs, which OSM records and, configuring
// slice 1.0, has the slice write into policy memory. The slice, announced
// to the compiler, fetches every segment through the compiler's chunks
// (the service's through 0x3001, the groups' through 0x3003) before it
// answers; each comes whole, as the compiler wrote it, and decides in the
// engine's model as the policies say. corral's module killed, the compiler
// goes with it; the one started again compiles the new corral's pushes and
// serves them to the slice as the first did.
TEST(OsmBox, TheSliceFetchesTheProgramsOfTheRealCompileFromThePolicyCompiler) {
  BoxRun box(standin_slices_box());
  const auto road = [&] { return box.volume_file(0, "road.log"); };
  const auto slices = [&] { return box.volume_file(1, "slices.log"); };
  const auto appMgr = [&] { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  const auto why = [&] { return road() + slices() + appMgr() + box.box_log(); };
  // Whether slice 1.0's first run has had the requests `requests`.
  const auto configured = [&](const std::vector<std::string>& requests) {
    const auto runs = runs_of(slices(), "1.0");
    return !runs.empty() && runs[0] == requests;
  };
  const std::vector<std::string> first = joined(kReset, kHierarchy);
  ASSERT_TRUE(eventually([&] { return configured(first); }, 240)) << why();
  std::smatch m;
  const std::string made = road();
  ASSERT_TRUE(std::regex_search(made, m, std::regex("^created 0\nosm ([1-9][0-9]*)\n"))) << why();
  const std::string vSwitch = m[1];
  const std::filesystem::path compiled = box.root() / "card0" / "ram" / ("babel." + vSwitch);
  const std::filesystem::path card1 = box.root() / "card1" / "ftl0";
  const std::string log = slices();
  const size_t announced = log.find("1.0 babel present\n");
  ASSERT_NE(announced, std::string::npos) << log;
  EXPECT_LT(announced, log.find("1.0 babel fetched ")) << log;
  EXPECT_EQ(log.find("babel chunk "), std::string::npos) << "no chunk refused\n" << log;
  const std::vector<Fetched> service = expect_fetched_whole(log, compiled, card1);
  ASSERT_EQ(service.size(), 3u) << log;

  // The address space that OSM recorded for the service is the one the
  // slice fetched by.
  const size_t logged = box.box_log().size();
  put_file(box.root() / "card0" / "ftl0" / "shell", "S" + vSwitch + "_osmshell_showCAIRN_SL\n");
  const std::string end = "--== End CAIRN-SubLayer proxy IP Pools ==--";
  ASSERT_TRUE(eventually([&] { return box.box_log().find(end, logged) != std::string::npos; }, 120)) << why();
  const std::string printed = box.box_log().substr(logged);
  const size_t at = printed.find("-= Virtual Service (");
  ASSERT_NE(at, std::string::npos) << printed;
  const std::string ofService = printed.substr(at, printed.find("-= ", at + 3) - at);
  const auto printedLine = [&](const std::string& space, const char* what, uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, " %s %s:         0x%08x\n", space.c_str(), what, unsigned(value));
    EXPECT_NE(ofService.find(line), std::string::npos) << line << ofService;
  };
  for (const Fetched& f : service) {
    const std::string space = "AS" + std::to_string(f.handle & 0xFF);
    printedLine(space, "handle", f.handle);
    printedLine(space, "length", f.length);
  }
  printedLine("AS7", "handle", 0xFFFFFFFF);

  // corral's module killed: the slice sees the compiler go and the new one
  // come, and fetches the programs of the hierarchy configured again from
  // it.
  const size_t before = slices().size();
  const pid_t corral = box.module_pid("corral");
  ASSERT_GT(corral, 0);
  ::kill(corral, SIGKILL);
  const std::vector<std::string> again = joined(first, joined(kCleared, kHierarchy));
  ASSERT_TRUE(eventually([&] { return configured(again); }, 200)) << why();
  const std::string later = slices().substr(before);
  const size_t gone = later.find("1.0 babel gone\n"), back = later.find("1.0 babel present\n");
  ASSERT_NE(gone, std::string::npos) << later;
  ASSERT_NE(back, std::string::npos) << later;
  EXPECT_LT(gone, back) << later;
  EXPECT_LT(back, later.find("1.0 babel fetched ")) << later;
  EXPECT_EQ(later.find("babel chunk "), std::string::npos) << "no chunk refused\n" << later;
  EXPECT_EQ(expect_fetched_whole(later, compiled, card1).size(), 3u) << later;
  EXPECT_EQ(box.stop(30), 0) << box.stderr_text();
}

// The statistics records of one report of each kind from the slice of
// `slot`, as osm_slices takes them, for the entities that the lines
// "configured <request> <index>" of slice 1.0 in `log` name: the service,
// the request policies, the response policy, the groups and the real
// services. Every word after an entity's index is the slot times (the
// kind's base plus the word's position): 100 for the service, 200 for a
// request policy, 500 for the response policy, 300 for a group and 400 for
// a real service, so that each slice's figures and their sums are known
// apart. The service's report starts with the header of a slice's first
// report.
std::string report_lines(uint32_t slot, const std::string& log) {
  struct Kind {
    const char* configure;
    const char* number;
    uint16_t tag;
    uint32_t base, words;  // words after the index
  };
  const Kind kinds[] = {{"1902", "1e08", 1025, 100, 11},
                        {"1905", "1e09", 1026, 200, 4},
                        {"1914", "1e13", 1030, 500, 3},
                        {"1908", "1e0a", 1027, 300, 1},
                        {"190b", "1e0b", 1028, 400, 13}};
  std::string text = "1e08 1024 0 4\n";
  for (const Kind& kind : kinds)
    for (const std::string& index : lines_of(log, "1.0 configured " + std::string(kind.configure) + " ")) {
      text += std::string(kind.number) + " " + std::to_string(kind.tag) + " " + index;
      for (uint32_t at = 1; at <= kind.words; ++at) text += " " + std::to_string(slot * (kind.base + at));
      text += "\n";
    }
  return text;
}

// The stand-in box with the road's service: its logs, and the statistics
// reports its slices send when the test says so.
class StandinRoad {
 public:
  std::string road() const { return box.volume_file(0, "road.log"); }
  std::string slices(uint32_t card) const { return box.volume_file(card, "slices.log"); }
  std::string appMgr() const { return read_text(box.root() / "card0" / "ram" / "appMgr.log"); }
  std::string why() const { return road() + slices(1) + slices(2) + appMgr() + box.box_log(); }
  // Whether the road has read the rows `rows` since `from` in its log.
  bool read(const std::string& rows, size_t from) const {
    return road().find("stats " + rows + "\n", from) != std::string::npos;
  }
  // Whether slice 1.0 has been reset and configured with the service, and
  // the road has read its rows with no traffic yet.
  bool configuredAndRead() const {
    const auto runs = runs_of(slices(1), "1.0");
    return !runs.empty() && runs[0] == joined(kReset, kHierarchy) && read(kNoTraffic, 0);
  }
  // The slice `slice` on `card` sends one report of each kind (the records
  // of report_lines); where the road's log stood before.
  size_t report(uint32_t card, const std::string& slice) {
    const size_t from = road().size();
    put_file(box.root() / ("card" + std::to_string(card)) / "ftl0" / "report", report_lines(card, slices(1)));
    EXPECT_TRUE(eventually([&] { return slices(card).find(slice + " report 1e0b\n") != std::string::npos; }, 30))
        << why();
    EXPECT_EQ(lines_of(slices(card), slice + " report "),
              (std::vector<std::string>{"1e08", "1e09", "1e13", "1e0a", "1e0b"}));
    return from;
  }

  BoxRun box{standin_slices_box()};
};

// The statistics rows once slice 1.0 has sent its reports: every word
// slice 1.0's own.
const std::string kSlice1Rows =
    "[shop 101 102 103 104 105 106 107] [qp1 201 202 204 203] [qp2 201 202 204 203] [pp1 501 0 503] [sg1 301] "
    "[sg2 301] "
    "[rs1 401 402 403 404 405 406 407 408 409] [rs2 401 402 403 404 405 406 407 408 409] "
    "[shop 108 109 110 111] [rs1 410 411 412 413] [rs2 410 411 412 413] " +
    both_group_reads("[sg1 rs1 401 402 403 404 405 406 407 408 409] [sg2 rs2 401 402 403 404 405 406 407 408 409]");

// The road's service on the stand-in slices, which send it one
// statistics report of each kind, slice 1.0 (which carries the service)
// and then slice 2.0: the rows that the vSwitch's OSM serves through the
// broker carry each slice's counts summed. The current sessions and the
// pooled connections are slice 1.0's alone, the only slice the service and
// its children are configured on, and the peaks follow them; the current
// and peak SSL connections are those of the latest report, slice 2.0's.
// The response policy returns the response: its row has no sorry hits.
TEST(OsmStatsBox, TheStatisticsRowsOfTheEightTablesCarryTheTotalsOfBothSlicesReports) {
  StandinRoad box;
  ASSERT_TRUE(eventually([&] { return box.configuredAndRead(); }, 200)) << box.why();
  const std::string records = report_lines(1, box.slices(1));
  ASSERT_EQ(std::count(records.begin(), records.end(), '\n'), 9) << "the header and eight entities\n" << records;

  size_t from = box.report(1, "1.0");
  ASSERT_TRUE(eventually([&] { return box.read(kSlice1Rows, from); }, 30)) << box.road().substr(from) << box.why();

  from = box.report(2, "2.0");
  const std::string merged =
      "[shop 101 306 309 312 315 318 321] [qp1 603 606 612 609] [qp2 603 606 612 609] [pp1 1503 0 1509] [sg1 903] "
      "[sg2 903] "
      "[rs1 401 1206 1209 1212 1215 1218 1221 408 1227] [rs2 401 1206 1209 1212 1215 1218 1221 408 1227] "
      "[shop 216 218 330 333] [rs1 820 822 1236 1239] [rs2 820 822 1236 1239] " +
      both_group_reads(
          "[sg1 rs1 401 1206 1209 1212 1215 1218 1221 408 1227] "
          "[sg2 rs2 401 1206 1209 1212 1215 1218 1221 408 1227]");
  EXPECT_TRUE(eventually([&] { return box.read(merged, from); }, 30)) << box.road().substr(from) << box.why();
  EXPECT_EQ(box.box.stop(30), 0) << box.box.stderr_text();
}

// Rows the broker refuses, once slice 1.0's reports are counted: the
// service's statistics row created, a count of it modified, the row
// deleted (the subscriber manager serves reads only: 36), a walk of it
// (read by its key alone: 36), a group's summary row with the other
// group's real service (37), a second service and a second request policy
// of the names the road made, over another policy and group (duplicates:
// 38). The statistics read as before, nothing
// reaches the slices, and the OSM runs on in its first process.
TEST(OsmBox, RowsTheBrokerRefusesLeaveTheCountsAndTheSlicesAsTheyWere) {
  StandinRoad box;
  ASSERT_TRUE(eventually([&] { return box.configuredAndRead(); }, 200)) << box.why();
  const size_t reported = box.report(1, "1.0");
  ASSERT_TRUE(eventually([&] { return box.read(kSlice1Rows, reported); }, 30)) << box.why();
  const std::string before1 = box.slices(1), before2 = box.slices(2);

  put_file(box.box.root() / "card0" / "ftl0" / "refuse", "go\n");
  ASSERT_TRUE(eventually([&] { return !lines_of(box.road(), "refused").empty(); }, 30)) << box.why();
  EXPECT_EQ(lines_of(box.road(), "refused"), std::vector<std::string>{" 36 36 36 36 37 38 38"}) << box.why();
  const size_t refused = box.road().find("refused");
  EXPECT_TRUE(eventually([&] { return box.read(kSlice1Rows, refused); }, 30)) << box.road().substr(refused);
  EXPECT_EQ(box.slices(1), before1);
  EXPECT_EQ(box.slices(2), before2);
  EXPECT_EQ(creates(box.appMgr(), "OSM"), 1u) << box.appMgr();
  EXPECT_EQ(box.box.stop(30), 0) << box.box.stderr_text();
}

// Two services more once the road's service is configured, each over one
// of its request policies: "shop2" over qp2, "shop3" over qp1. Sharing a
// policy, corral puts the three into one service group, which it places
// on the last engine, card 2's: slice 1.0 lets the road's service and its
// hierarchy go, and slice 2.0, which announces itself as the engine corral
// names, gets the hierarchy and each of the three services once; corral
// sees the three active there.
TEST(OsmBox, ServicesSharingRequestPoliciesAreConfiguredTogetherOnCardTwosSlice) {
  StandinRoad box;
  ASSERT_TRUE(eventually([&] { return box.configuredAndRead(); }, 200)) << box.why();
  const std::vector<std::string> shop = lines_of(box.slices(1), "1.0 configured 1902 ");
  ASSERT_EQ(shop.size(), 1u) << box.slices(1);
  const size_t on1 = box.slices(1).size(), on2 = box.slices(2).size();

  put_file(box.box.root() / "card0" / "ftl0" / "more", "go\n");
  ASSERT_TRUE(eventually([&] { return !lines_of(box.road(), "more").empty(); }, 60)) << box.why();
  EXPECT_EQ(lines_of(box.road(), "more"), std::vector<std::string>{" 0 0"}) << box.why();
  const auto served = [&] {
    const std::vector<std::string> services = lines_of(box.slices(2), "2.0 configured 1902 ", on2);
    return std::set<std::string>(services.begin(), services.end()).size() == 3;
  };
  ASSERT_TRUE(eventually(served, 60)) << box.why();
  const std::string active = " [shop 2 active] [shop2 2 active] [shop3 2 active]";
  const auto corralSees = [&] {
    const std::vector<std::string> oper = lines_of(box.road(), "oper");
    return !oper.empty() && oper.back() == active;
  };
  ASSERT_TRUE(eventually(corralSees, 30)) << box.why();

  const std::vector<std::string> onSlice2 = lines_of(box.slices(2), "2.0 configured 1902 ", on2);
  EXPECT_EQ(onSlice2.size(), 3u) << "each service once\n" << box.slices(2);
  EXPECT_NE(std::find(onSlice2.begin(), onSlice2.end(), shop[0]), onSlice2.end()) << box.slices(2);
  // Both policies and both groups with it.
  for (const char* child : {"1905", "1908"}) {
    const std::vector<std::string> children =
        lines_of(box.slices(2), "2.0 configured " + std::string(child) + " ", on2);
    EXPECT_EQ(std::set<std::string>(children.begin(), children.end()).size(), 2u) << child << "\n" << box.slices(2);
  }
  // Slice 1.0 configures no service more and ends with the road's
  // hierarchy cleared.
  EXPECT_TRUE(lines_of(box.slices(1), "1.0 configured 1902 ", on1).empty()) << box.slices(1).substr(on1);
  const std::vector<std::vector<std::string>> runs = runs_of(box.slices(1), "1.0");
  ASSERT_EQ(runs.size(), 1u) << box.slices(1);
  ASSERT_GE(runs[0].size(), kCleared.size()) << box.slices(1);
  EXPECT_EQ(std::vector<std::string>(runs[0].end() - ptrdiff_t(kCleared.size()), runs[0].end()), kCleared)
      << box.slices(1).substr(on1);
  EXPECT_EQ(box.box.stop(30), 0) << box.box.stderr_text();
}

}  // namespace
