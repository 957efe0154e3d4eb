// The IP routing module of an agent brought up on its NP of the model: its
// routes written into the model's tables, completed by the model's answers,
// found by the model's own look-up and answered by its queries; what they
// cost in the agent and in the model, and that their removal gives it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "hw/np4gs3/np_ipps.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "vipr_fixture.h"

namespace hal::test {
namespace {

namespace np4 = hw::np4gs3;

constexpr uint32_t kIfIndex = 0x80000200, kNextHop = ip(192, 0, 2, 1);

class SvcViprRoutesOnTheModel : public ViprTest {
 protected:
  // Runs `body` with the master agent of NP 2 up on the model, its port 0
  // registered as kIfIndex; the test process is the IP layer.
  void runOnTheModel(const std::function<void(AgentProcess&)>& body) {
    runAgents(
        [&] {
          AgentProcess agent("anvil:255.2", 2);
          ASSERT_TRUE(agent.act([](TestAnvil& t) { t.device.NP::devInit(); }));
          for (int i = 0; i < 1000 && ringCount("port Reconfigured after Device Enabled") < 4; ++i) ose::delay(10);
          ASSERT_EQ(ringCount("port Reconfigured after Device Enabled"), 4) << ring();
          ASSERT_TRUE(ringGets("Registered ANVIL_L2L3 service on Name Server")) << ring();
          agentPid = agent.pid;
          ASSERT_EQ(header(ose::test::ask(
                        agent.pid, HalEthIfRegReq::kNumber, HalEthIfRegReq::kSize, HalEthIfRegReq::kNumber + 1,
                        [](ose::SIGNAL* sig) { ose::put32(sig, HalEthIfRegReq::kIfIndex, kIfIndex); })),
                    kOk)
              << ring();
          model = board::card_np_model(0);
          ASSERT_NE(model, nullptr);
          body(agent);
          agentPid = 0;
          send_new(AnvilStopSig::kNumber, agent.pid, 4);
          EXPECT_TRUE(endsWithin(agent.pid));
        },
        5, true);
  }

  // The realm's routes in the agent: how many, and how many of them the NP
  // has answered and holds (no answer outstanding, none refused).
  struct Routes {
    size_t kept = 0, completed = 0;
  };
  Routes routesOf(AgentProcess& agent, uint32_t realmNo) {
    Routes routes;
    agent.act([&](TestAnvil& t) {
      SvcMod_VIPR_RealmInfo* r = t.vipr.realm(realmNo);
      if (!r) return;
      for (const auto& [key, object] : r->m_fwdTable->objects) {
        const auto* route = static_cast<const SvcMod_ASO_Fwd_Object*>(object);
        ++routes.kept;
        routes.completed += route->installed == kNp2 && !route->outstanding && !route->refused;
      }
    });
    return routes;
  }

  np4::NpDevice* model = nullptr;
};

// 100,000 /24 routes of realm 0 through 4420 in batches: the NP completes
// each; the model's look-up finds each with its next hop and out interface;
// sampled 4424 queries come back with what the model holds; then 4422 in
// batches takes every one away from the agent and the model and gives their
// memory back.
TEST_F(SvcViprRoutesOnTheModel, AHundredThousandRoutesAreCompletedFoundAndAnsweredByTheModelAndGoAgain) {
  constexpr uint32_t kRoutes = 100000, kBatch = 200, kSampleEvery = 997;
  const auto address = [](uint32_t i) { return ip(10, 0, 0, 0) + (i << 8); };
  const auto batch = [&](uint32_t first) {
    std::vector<RouteOf> routes;
    for (uint32_t i = first; i < std::min(first + kBatch, kRoutes); ++i)
      routes.push_back({address(i), 24, kNextHop, kIfIndex});
    return routes;
  };
  runOnTheModel([&](AgentProcess& agent) {
    ASSERT_EQ(realmAdd(0), kOk);
    uint32_t handle = 0;
    ASSERT_TRUE(agent.act([&](TestAnvil& t) { EXPECT_EQ(t.eth.ifIndexToIfHandle(kIfIndex, &handle), 0u); }));
    settle();
    const size_t heapBefore = allocatedBytes(), arenaBefore = ose::arena::available(),
                 modelBefore = np4::np_ipps_backed_bytes(model);
    const uint32_t routesBefore = np4::np_ipps_route_count(model);

    for (uint32_t first = 0; first < kRoutes; first += kBatch) ASSERT_EQ(routesAdd(0, batch(first)), kOk) << first;
    Routes routes;
    for (int i = 0; i < 100 && (routes = routesOf(agent, 0)).completed < kRoutes; ++i) settle();
    EXPECT_EQ(routes.kept, size_t(kRoutes));
    EXPECT_EQ(routes.completed, size_t(kRoutes)) << "every completion arrived";
    EXPECT_EQ(np4::np_ipps_route_count(model), routesBefore + kRoutes);

    uint32_t found = 0;
    for (uint32_t i = 0; i < kRoutes; ++i) {
      np4::NpRoute r;
      found += np4::np_ipps_lookup(model, 0, address(i) | 0x11, &r) && r.address == address(i) && r.length == 24 &&
               r.nextHop == kNextHop && r.outHandle == handle;
    }
    EXPECT_EQ(found, kRoutes) << "the model's look-up";

    for (uint32_t i = 0; i < kRoutes; i += kSampleEvery) {
      SCOPED_TRACE(i);
      ose::SIGNAL* reply = request(HalViprFwdQueryReq::kNumber, HalViprFwdQueryReq::kSize, [&](ose::SIGNAL* sig) {
        ose::put32(sig, HalViprFwdQueryReq::kRealm, 0);
        ose::put32(sig, HalViprFwdQueryReq::kAddress, address(i) | 0x11);
        ose::put16(sig, HalViprFwdQueryReq::kPrefixLength, 24);
      });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
      EXPECT_EQ(ose::get32(reply, HalViprFwdQueryReq::kAddress), address(i)) << "the address masked";
      EXPECT_EQ(ose::get32(reply, 48), address(i)) << "the entry the model holds";
      EXPECT_EQ(ose::get16(reply, 52), 24);
      EXPECT_EQ(ose::get32(reply, HalViprFwdQueryReq::kNextHop), kNextHop);
      EXPECT_EQ(ose::get32(reply, 64), handle);
      ose::free_buf(&reply);
    }

    settle();
    const double heap = double(allocatedBytes() - heapBefore) / kRoutes,
                 arena = (double(arenaBefore) - double(ose::arena::available())) / kRoutes,
                 inModel = double(np4::np_ipps_backed_bytes(model) - modelBefore) / kRoutes;
    std::printf("bytes per route: agent heap %.1f, agent arena %.1f, model %.1f\n", heap, arena, inModel);
    EXPECT_GE(heap, double(sizeof(SvcMod_ASO_Fwd_Object)));
    EXPECT_LT(heap, 512.0);
    EXPECT_LT(arena, 16.0) << "routes take no arena memory of their own";
    EXPECT_GE(inModel, double(sizeof(np4::NpRoute)));
    EXPECT_LT(inModel, 128.0);

    for (uint32_t first = 0; first < kRoutes; first += kBatch) ASSERT_EQ(routesRm(0, batch(first)), kOk) << first;
    for (int i = 0; i < 100 && routesOf(agent, 0).kept; ++i) settle();
    EXPECT_EQ(routesOf(agent, 0).kept, 0u) << "every removal completed";
    EXPECT_EQ(np4::np_ipps_route_count(model), routesBefore);
    np4::NpRoute left;
    EXPECT_FALSE(np4::np_ipps_lookup(model, 0, address(kRoutes / 2) | 0x11, &left));
    settle();
    EXPECT_LT(allocatedBytes(), heapBefore + 64 * 1024) << "the agent's heap given back";
    EXPECT_GE(ose::arena::available() + 64 * 1024, arenaBefore) << "the arena given back";
    // One page of slack: what the queries touched beside the routes.
    EXPECT_LE(np4::np_ipps_backed_bytes(model), modelBefore + 4096) << "the model's pages given back";
  });
}

}  // namespace
}  // namespace hal::test
