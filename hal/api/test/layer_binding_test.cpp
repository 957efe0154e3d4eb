// A protocol layer that wants the agent binds to the fake agent by its
// service name, and ends with it.
#include <gtest/gtest.h>

#include "hal_fixture.h"
#include "strata/layer/layer_descr.h"

namespace hal::test {
namespace {

using strata::test::LayerProcess;
using strata::test::TestLayer;

class LayerBinding : public HalTest {};

TEST_F(LayerBinding, ALayerIsUpOnlyOnceTheAgentsServiceAppearsAndEndsWithTheAgent) {
  keys("");
  run([&] {
    broker.declare("if_cfg", 1, true, 3);
    broker.declare("if_stack_cfg", 2, true, 3);
    broker.start();
    // Offers the policy service alone, which must not be enough: the layer stays uninitialized,
    // with l_halPid 0, until the other agent starts.
    FakeHalAgent policyOnly;
    policyOnly.name = "anvil:255.1";
    policyOnly.services = {kHalPolicyService};
    policyOnly.start();
    // The callback sets l_halWanted, which makes this layer wait for an agent.
    LayerProcess port("ethMgmt.0", strata::LayerDescr::ld_find(strata::kEthMgmt), 0x001, {},
                      [](TestLayer& l) { l.l_halWanted = 1; });
    settle();
    EXPECT_EQ(port.layer->l_getState(), strata::kUninitialized) << "no layer-2 and layer-3 service yet";
    EXPECT_EQ(port.layer->l_halPid, 0u);
    agent.start();
    settle();
    EXPECT_EQ(port.layer->l_halPid, agent.pid());
    EXPECT_EQ(port.layer->l_getState(), strata::kUp);
    // Killed while the layer is bound to the other agent, so only a layer that watches its own
    // agent survives. The check after it takes the full second that ended waits.
    policyOnly.kill();
    EXPECT_FALSE(ended(port.pid)) << "another agent's end ends nothing";
    agent.kill();
    EXPECT_TRUE(ended(port.pid));
  });
}

}  // namespace
}  // namespace hal::test
