// The socket layer in the running box: the application manager starts
// strata's "sock" for vSwitch 0 and vRouter 0 as the profile says, under its
// name "sock.0", above the management vRouter's IP layer, and with bedrock
// beside, the broker learns its tables from strata's documents; a client
// module gets the realm's TCP statistics through the broker.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"
#include "hw/testing/free_port.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return "system.name = box\n"
         "system.platform = 5\n"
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
         "module.anvil.cards = 0\n"
         "module.anvil.arena = 32M\n"
         "module.anvil.program = " FAKE_ANVIL_PROGRAM
         "\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.start = ethMgmt; ip at 0.0; sock at 0.0\n"
         "module.sock_client.cards = 0\n"
         "module.sock_client.arena = 32M\n"
         "module.sock_client.program = " SOCK_CLIENT_PROGRAM
         "\n"
         "port.ethMgmt = " +
         std::to_string(hw::testing::test_port()) +
         "\nport.ethMgmt_peer = " + std::to_string(hw::testing::test_port()) + "\n";
}

TEST(SockBox, TheBoxStartsTheSocketLayerAndServesItsTables) {
  BoxRun box(profile());
  const auto log = [&] { return appmgr::test::read_text(box.root() / "card0" / "ram" / "appMgr.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("start strata on card 0: sock status 0") != std::string::npos; }, 90))
      << log() << box.box_log();
  EXPECT_NE(log().find("name sock.0\n"), std::string::npos) << log();
  const auto client = [&] { return box.volume_file(0, "sock_client.log"); };
  ASSERT_TRUE(eventually([&] { return client().find("get tcp 0\n") != std::string::npos; }, 120))
      << client() << box.box_log();
  // Linux's figures in milliseconds.
  EXPECT_TRUE(eventually([&] { return client().find("rtoMin 200 rtoMax 120000\n") != std::string::npos; }, 10))
      << client();
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
