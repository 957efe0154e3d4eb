// Layers in the running box: a test module's base layer, started by the
// application manager, tells the layer manager of its card each change of
// its state and answers the status requests of another module across the
// hub; an IP layer of that other module stacks over it, across the hub,
// and connects again to it when it ended and is back.
#include <gtest/gtest.h>

#include "box_fixture.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::eventually;

std::string profile() {
  return "system.name = box\n"
         "card.0.kind = management\n"
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.lbox_peer.cards = 0\n"
         "module.lbox_peer.arena = 32M\n"
         "module.lbox_peer.program = " LBOX_PEER_PROGRAM
         "\n"
         "module.lbox_layer.cards = 0\n"
         "module.lbox_layer.arena = 32M\n"
         "module.lbox_layer.program = " LBOX_LAYER_PROGRAM
         "\n"
         "module.lbox_layer.start = ethMgmt at 0.0\n";
}

TEST(LayerBox, LayersOfTwoModulesStackAndTheLayerManagerHoldsTheTransitions) {
  BoxRun box(profile());
  auto log = [&] { return box.volume_file(0, "layer.log"); };
  ASSERT_TRUE(eventually([&] { return log().find("done\n") != std::string::npos; }, 60)) << log() << box.stderr_text();
  EXPECT_EQ(log(),
            "status 0x70010000 up admin 1 records 0\n"
            "status 0x70010000 down admin 0 records 0\n"
            "status 0x70010000 up admin 1 records 0\n"
            "ip.0.1 connected: peer 0x70012001 link up\n"
            "ip.0.1 connected again: peer 0x70012001 link up\n"
            "ethMgmt.0 uplink: peer ip.0.1\n"
            "done\n");
  const std::string boxLog = box.stderr_text();
  const size_t up = boxLog.find("[layerMgr] layer ethMgmt.0.1 up, admin enabled, vSwitch 0 vRouter 0");
  const size_t down = boxLog.find("[layerMgr] layer ethMgmt.0.1 down, admin disabled, vSwitch 0 vRouter 0", up);
  const size_t again = boxLog.find("[layerMgr] layer ethMgmt.0.1 up, admin enabled, vSwitch 0 vRouter 0", down);
  EXPECT_NE(up, std::string::npos) << boxLog;
  EXPECT_NE(down, std::string::npos) << boxLog;
  EXPECT_NE(again, std::string::npos) << boxLog;
  EXPECT_EQ(box.stop(), 0);
}

}  // namespace
