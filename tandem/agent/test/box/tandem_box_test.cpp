// The redundancy process in the running box, beside provisioning (with its
// test's stand-ins of the application and slot managers): a management
// application configures the node through the broker, a session in vRouter
// "management" named as the operator names it, a process of vSwitch 1 registers a
// service through the client library and is answered by the agent, its
// registration in the name of vSwitch 2 is not, and after the tandem module
// is killed the broker's rows bring the node back.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

const std::string kProfile =
    "system.name = box\n"
    "system.platform = 5\n"
    "card.0.kind = management\n"
    "card.0.nps = 0\n"
    "card.0.mac = 02:00:5e:00:00:10\n"
    "module.appMgr.cards = 0\n"
    "module.bedrock.cards = 0\n"
    "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
    "module.cairn.cards = 0\n"
    "module.cairn.start = CAIRNBroker\n"
    "module.tandem.cards = 0\n"
    "module.tandem.start = tandem\n"
    "module.tandem_box_client.cards = 0\n"
    "module.tandem_box_client.arena = 32M\n"
    "module.tandem_box_client.program = " TANDEM_BOX_CLIENT_PROGRAM
    "\n"
    "module.roster.cards = 0\n"
    "module.roster.start = roster\n"
    "module.rbox_peer.cards = 0\n"
    "module.rbox_peer.arena = 32M\n"
    "module.rbox_peer.program = " RBOX_PEER_PROGRAM "\n";

int count(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  int n = 0;
  for (std::string l; std::getline(lines, l);) n += l == line;
  return n;
}

TEST(TandemBox, AClientOfVSwitchOneIsServedAndTheNodeComesBackAfterARestart) {
  BoxRun box(kProfile);
  const auto log = [&] { return box.volume_file(0, "tandem_box.log"); };
  ASSERT_TRUE(eventually([&] { return count(log(), "activate 7") == 1 && count(log(), "waited 8") == 1; }, 120))
      << log() << box.stderr_text();
  const std::string text = log();
  EXPECT_EQ(count(text, "node 0"), 1) << text;
  EXPECT_EQ(count(text, "session 0"), 1) << "in vRouter management, named through provisioning\n" << text;
  EXPECT_EQ(count(text, "second 35"), 1) << "one node only\n" << text;
  for (const char* refused : {"port 0 refused", "port 65536 refused", "missing count 11 refused"})
    EXPECT_EQ(count(text, refused), 1) << "by the field's value type\n" << text;
  EXPECT_EQ(count(text, "deactivate 7"), 1) << "registered while backup\n" << text;
  EXPECT_EQ(count(text, "hello time 0"), 1) << text;
  EXPECT_EQ(count(text, "answered 8"), 0) << "vSwitch 2 named from vSwitch 1\n" << text;
  EXPECT_LT(text.find("deactivate 7"), text.find("\nactivate 7")) << "elected by the new hello time";
  // Killed, tandem starts again, its rows come back, and the client
  // registers again with the node that is back.
  const pid_t tandem = box.module_pid("tandem");
  ASSERT_GT(tandem, 0);
  ASSERT_EQ(::kill(tandem, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return count(log(), "deactivate 7") == 2; }, 120)) << log() << box.box_log();
  EXPECT_EQ(box.stop(), 0) << box.stderr_text();
}

}  // namespace
