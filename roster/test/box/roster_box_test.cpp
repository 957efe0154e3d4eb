// roster in a running box, beside the event manager and the real broker,
// with stand-ins of the application and slot managers: it publishes
// "ROSTER" with the system's vSwitch and vRouters, the broker lists the
// sixteen provisioning tables, and when its module is
// killed the box starts it again and it takes them back from the broker's
// stored rows.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "provisioning_tables.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;
using roster::box_test::kProvisioningTables;

std::string profile(const std::string& more = "") {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.rbox_peer.cards = 0\n"
         "module.rbox_peer.arena = 32M\n"
         "module.rbox_peer.program = " RBOX_PEER_PROGRAM
         "\n"
         "module.roster.cards = 0\n"
         "module.roster.start = roster\n" +
         more;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RosterBox, StartsPublishesAndTakesItsRowsBackAfterARestart) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "roster.log"); };
  ASSERT_TRUE(eventually([&] { return count(log(), "published ROSTER") == 1; }, 60)) << log() << box.box_log();
  const std::string first = log();
  EXPECT_EQ(count(first, "event 0x23000a system"), 1u) << first;
  EXPECT_EQ(count(first, "event 0x23000b management"), 1u) << first;
  EXPECT_EQ(count(first, "event 0x23000b shared"), 1u) << first;
  // "cairnbroker tables" prints into the broker's output, the box log.
  auto listed = [&](const std::string& table) {
    return box.box_log().find("cairn card 0: " + table + "\n") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return log().find("ran ") != std::string::npos; }, 60)) << log() << box.box_log();
  EXPECT_EQ(count(log(), "ran 0\n"), 1u) << log();
  eventually([&] { return std::all_of(std::begin(kProvisioningTables), std::end(kProvisioningTables), listed); }, 20);
  for (const char* table : kProvisioningTables) EXPECT_TRUE(listed(table)) << table << "\n" << box.box_log();

  const pid_t roster = box.module_pid("roster");
  ASSERT_GT(roster, 0);
  ::kill(roster, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(log(), "published ROSTER") == 2; }, 60)) << log() << box.box_log();
  EXPECT_NE(log().find("withdrawn ROSTER"), std::string::npos) << log();
  // The stored rows come back from the broker after the new roster published itself.
  const auto since = [&] { return log().substr(first.size()); };
  EXPECT_TRUE(eventually(
      [&] { return count(since(), "event 0x23000a system") > 0 && count(since(), "event 0x23000b shared") > 0; }, 60))
      << since();
  const std::string second = since();
  // The stored rows came back: nothing was made anew, nothing failed.
  EXPECT_EQ(count(second, "event 0x23000a system"), 1u) << second;
  EXPECT_EQ(count(second, "event 0x23000b shared"), 1u) << second;
  for (const char* failed : {"event 0x230008", "event 0x230009", "event 0x230015"})
    EXPECT_EQ(second.find(failed), std::string::npos) << failed << second;
  EXPECT_EQ(box.stop(), 0);
}

// A box with strata and corral, in which the peer has made the vSwitch "t1"
// through the broker (and, one after the other, those that follow it in
// `vSwitches`). fulcrum's module brings the document of the health-check
// profiles that corral observes: without it corral's replay never ends. The
// modules of `more` come first: the first module that carries an entry
// starts its processes, so a stand-in module of "fulcrum" there starts the
// vSwitches' fulcrum in place of fulcrum's own.
class RosterProcessesBox : public testing::Test {
 protected:
  explicit RosterProcessesBox(const std::string& more = "")
      : box{profile(more + "module.strata.cards = 0\nmodule.corral.cards = 0\nmodule.fulcrum.cards = 0\n")} {}
  virtual const char* vSwitches() const { return "t1\n"; }
  void SetUp() override {
    ASSERT_TRUE(eventually([&] { return log().find("ran ") != std::string::npos; }, 90)) << log() << box.box_log();
    std::ofstream(box.root() / "card0" / "ftl0" / "create") << vSwitches();
    ASSERT_TRUE(eventually([&] { return log().find("created ") != std::string::npos; }, 150)) << log() << appMgr();
    std::smatch m;
    madeLog = log();
    ASSERT_TRUE(std::regex_search(madeLog, m, std::regex("created 0 id ([0-9]+)\n"))) << madeLog << appMgr();
    id = m[1];
  }
  std::string log() const { return box.volume_file(0, "roster.log"); }
  std::string appMgr() const { return appmgr::test::read_text(box.root() / "card0" / "ram" / "appMgr.log"); }

  BoxRun box{appmgr::test::default_box()};
  std::string madeLog;  // the peer's log once "t1" was made
  std::string id;       // its number
};

// A vSwitch made through the broker: the application manager starts its
// nine processes under its number, the answer comes once they run; its
// delete kills them and forgets it.
TEST_F(RosterProcessesBox, AVSwitchRunsItsNineProcessesUntilItIsDeleted) {
  const std::string made = appMgr();
  for (const char* entry : {"corral", "fulcrum", "OSM", "babel", "cv"})
    EXPECT_NE(made.find(std::string("create ") + entry + " at " + id + ".0 on processor 0"), std::string::npos)
        << entry << made;
  for (const char* entry : {"sock", "ip", "gated", "vlanMod"})
    EXPECT_TRUE(std::regex_search(made, std::regex(std::string("create ") + entry + " at " + id + "\\.[1-9][0-9]* ")))
        << entry << made << log();
  EXPECT_EQ(count(made, ": status 1,"), 0u) << made;
  std::ofstream(box.root() / "card0" / "ftl0" / "delete") << "go\n";
  ASSERT_TRUE(eventually([&] { return log().find("deleted ") != std::string::npos; }, 120)) << log() << appMgr();
  EXPECT_NE(log().find("deleted 0\n"), std::string::npos) << log();
  const std::string after = appMgr();
  // Each kill is a line of the request and one of its answer.
  EXPECT_GE(count(after, "kill 0x") - count(made, "kill 0x"), 18u) << after;
  EXPECT_EQ(count(after, "refused"), 0u) << after;
  EXPECT_EQ(box.stop(), 0);
}

// vSwitches asked one right after the other's answer: each is answered at
// once, well before a process start's one-minute retry, with its nine
// processes asked of the manager under its own number. Their fulcrum
// reports its start-up before its start is answered.
class RosterThreeVSwitchesBox : public RosterProcessesBox {
 protected:
  RosterThreeVSwitchesBox()
      : RosterProcessesBox("module.rbox_fulcrum.cards = 0\nmodule.rbox_fulcrum.program = " RBOX_FULCRUM_PROGRAM "\n") {}
  const char* vSwitches() const override { return "t1\nt2\nt3\n"; }
};

TEST_F(RosterThreeVSwitchesBox, EachVSwitchAnswersAsSoonAsTheOneBefore) {
  ASSERT_TRUE(eventually([&] { return count(log(), "created ") == 3; }, 40)) << log() << appMgr() << box.box_log();
  const std::string made = log();
  EXPECT_EQ(count(made, "created 0 id "), 3u) << made;
  const std::string text = appMgr();
  const std::regex created("created 0 id ([0-9]+)\n");
  std::set<std::string> ids;
  for (auto it = std::sregex_iterator(made.begin(), made.end(), created); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1];
    ids.insert(id);
    for (const char* entry : {"corral", "fulcrum", "OSM", "babel", "cv", "sock", "ip", "gated", "vlanMod"})
      EXPECT_TRUE(std::regex_search(text, std::regex(std::string("create ") + entry + " at " + id + "\\.[0-9]+ ")))
          << entry << " of " << id << text;
  }
  EXPECT_EQ(ids.size(), 3u) << made;
  EXPECT_EQ(box.stop(), 0);
}

// In the manager's log from its `from`th byte on: how many creates of `entry`
// were asked under vSwitch `id`, and how many creates of `entry` ran (the
// answers do not name the vSwitch).
struct Creates {
  size_t asked, ran;
};
Creates createsOf(const std::string& text, size_t from, const std::string& entry, const std::string& id) {
  const std::string rest = text.substr(std::min(from, text.size()));
  const std::regex asked("create " + entry + " at " + id + "\\.[0-9]+ ");
  const auto matches = [&](const std::regex& r) {
    return size_t(std::distance(std::sregex_iterator(rest.begin(), rest.end(), r), std::sregex_iterator()));
  };
  return {matches(asked), count(rest, "create " + entry + ": status 0,")};
}

// A vSwitch's processes outlive what kills them: the vRouter's, whose module
// is killed, are created again once it is back (their restart flag is set);
// roster, killed, takes the vSwitch back from the broker and starts its
// processes again.
TEST_F(RosterProcessesBox, KilledModulesComeBackAndTheVSwitchsProcessesRunAgain) {
  const pid_t strata = box.module_pid("strata");
  ASSERT_GT(strata, 0);
  // The manager may hear of the module's processes ending before it hears
  // of the module itself, and asks for them again at once: count from the kill.
  const size_t killed = appMgr().size();
  ::kill(strata, SIGKILL);
  ASSERT_TRUE(eventually([&] { return appMgr().find("module strata on card 0 ended") != std::string::npos; }, 30));
  // Each is asked again at once and refused while the module is away, then
  // tried again a minute later; the shared vRouter's come back too.
  for (const char* entry : {"sock", "ip", "vlanMod"}) {
    EXPECT_TRUE(eventually(
        [&] {
          const Creates c = createsOf(appMgr(), killed, entry, id);
          return c.asked >= 2 && c.ran >= 2;
        },
        150))
        << entry << appMgr();
  }

  const pid_t roster = box.module_pid("roster");
  ASSERT_GT(roster, 0);
  const size_t before = appMgr().size();
  ::kill(roster, SIGKILL);
  ASSERT_TRUE(eventually([&] { return count(log(), "published ROSTER") == 2; }, 90)) << log() << box.box_log();
  const std::string second = log().substr(madeLog.size());
  EXPECT_EQ(count(second, "event 0x23000a t1"), 1u) << "taken back from the broker's rows: " << second;
  for (const char* failed : {"event 0x230008", "event 0x230009", "event 0x230015"})
    EXPECT_EQ(second.find(failed), std::string::npos) << failed << second;
  for (const char* entry : {"corral", "fulcrum", "OSM", "babel", "cv", "sock", "ip", "gated", "vlanMod"}) {
    EXPECT_TRUE(eventually(
        [&] {
          const Creates c = createsOf(appMgr(), before, entry, id);
          return c.asked == 1 && c.ran >= 1;
        },
        90))
        << entry << appMgr();
  }
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
