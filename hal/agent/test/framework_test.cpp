// The HAL request/reply framework and the service-module base: replies,
// version checks, the no-reply flag, registration faults, and the modules'
// reactions to their own and their peers' NPs.
#include <gtest/gtest.h>

#include <cstring>

#include "anvil_fixture.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"

namespace hal::test {
namespace {

class HalFramework : public AnvilTest {};

// A module whose map the test chooses.
class MapModule : public SvcMod_NP {
 public:
  MapModule(AnvilNP* agent, const utils::dispatch_map_s* map, uint32_t size)
      : SvcMod_NP(svcmod_id_t(13), agent), map_(map), size_(size) {}
  const utils::dispatch_map_s* getDispatchMap() const override { return map_; }
  uint32_t getDispatchMapSize() const override { return size_; }
  bool serve(ose::SIGNAL**) { return false; }

 private:
  const utils::dispatch_map_s* map_;
  uint32_t size_;
};

const utils::dispatch_map_s kOneEntry[] = {{0x7E50, svcmod_dispatch<MapModule, &MapModule::serve>}};

TEST_F(HalFramework, AnAnswerComesInTheRequestsBuffer) {
  runAgents([&] {
    AgentProcess agent("anvil:255.2", 2);
    {
      ose::SIGNAL* reply = askAgent(agent.pid, Recorder::kAnswer, 48);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::sigsize(&reply), 48u);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
      EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), NOT_IMPLEMENTED);
      EXPECT_EQ(ose::get32(reply, HalHeader::kDetail), 0u);
      EXPECT_EQ(ose::get32(reply, HalHeader::kTag), 1234u);
      EXPECT_EQ(ose::get8(reply, HalHeader::kSequence), 0xAB);
      EXPECT_EQ(ose::get16(reply, HalHeader::kSequence + 1), 0xCDEF);
      ose::free_buf(&reply);
    }
    // What is never answered stays unanswered.
    for (ose::SIGSELECT number : kHalUnansweredRequests) EXPECT_EQ(askAgent(agent.pid, number, 48), nullptr) << number;
  });
}

// A request of a module the agent serves without a driver (the recorder's).
constexpr ose::SIGSELECT kAnsweredRequest = Recorder::kAnswer;

TEST_F(HalFramework, AVersionMismatchComesBackAtOnceWithItsPayloadUntouched) {
  runAgents([&] {
    AgentProcess agent("anvil:255.2", 2);
    ose::SIGNAL* reply = ask(agent.pid, kAnsweredRequest, 44, kAnsweredRequest + 1, [](ose::SIGNAL* sig) {
      ose::put32(sig, HalHeader::kVersion, 1);
      ose::put8(sig, HalHeader::kSequence, 9);
      ose::put16(sig, HalHeader::kSequence + 1, 0x0A0B);
      ose::put32(sig, HalHeader::kTag, 77);
      for (uint32_t at = HalHeader::kSize; at < 44; ++at) ose::put8(sig, at, uint8_t(at));
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(reply, HalHeader::kReturnCode), SIG_VERSION_MISMATCH);
    EXPECT_EQ(ose::get32(reply, HalHeader::kDetail), 0u) << "the version the handler implements";
    EXPECT_EQ(ose::get32(reply, HalHeader::kTag), 77u);
    EXPECT_EQ(ose::get8(reply, HalHeader::kSequence), 9);
    EXPECT_EQ(ose::get16(reply, HalHeader::kSequence + 1), 0x0A0B);
    for (uint32_t at = HalHeader::kSize; at < 44; ++at) EXPECT_EQ(ose::get8(reply, at), at) << at;
    ose::free_buf(&reply);
  });
}

TEST_F(HalFramework, TheNoReplyFlagAndShortRequestsAreConsumedSilently) {
  runAgents([&] {
    AgentProcess agent("anvil:255.2", 2);
    settle();  // its halMgmt started
    const ose::PoolInfo before = *ose::get_poolcb(ose::get_sig_poolid(agent.pid));
    EXPECT_EQ(askAgent(agent.pid, kAnsweredRequest, 44, 0, HalHeader::kFlagNoReply), nullptr);
    EXPECT_EQ(askAgent(agent.pid, kAnsweredRequest, 44, 5, HalHeader::kFlagNoReply), nullptr) << "also when it fails";
    EXPECT_EQ(askAgent(agent.pid, kAnsweredRequest, HalHeader::kSize - 1), nullptr);
    ose::SIGNAL* reply = askAgent(agent.pid, kAnsweredRequest, HalHeader::kSize);
    EXPECT_NE(reply, nullptr) << "a header alone is answered";
    if (reply) ose::free_buf(&reply);
    // An unknown number is freed by the loop.
    send_new(0x7E60, agent.pid, 64);
    settle();
    EXPECT_EQ(ringCount("signal 32352 from"), 1);
    const uint32_t inUse = ose::get_poolcb(ose::get_sig_poolid(agent.pid))->buffers_in_use;
    EXPECT_EQ(inUse, before.buffers_in_use);
    // A handler that keeps its signal has it untouched.
    send_new(Recorder::kKeep, agent.pid, 40);
    EXPECT_TRUE(agent.act([](TestAnvil& a) {
      ASSERT_EQ(a.recorder.kept.size(), 1u);
      EXPECT_EQ(ose::get32(a.recorder.kept[0], 0), Recorder::kKeep);
      EXPECT_EQ(ose::sigsize(&a.recorder.kept[0]), 40u);
      ose::free_buf(&a.recorder.kept[0]);
    }));
    const auto handler = svcmod_dispatch<Recorder, &Recorder::serve>;
    EXPECT_EQ(handler(nullptr, 0), 0) << "no module: the loop frees it";
  });
}

TEST_F(HalFramework, RegistrationFaultsAreFatal) {
  struct Case {
    const char* what;
    std::function<void(TestAnvil&)> fault;
    const char* line;
  };
  const Case cases[] = {
      {"a null map", [](TestAnvil& a) { (new MapModule(&a, nullptr, 1))->init(); },
       "level: Fatal, rc: [0x00000004] (INVALID_ARG)"},
      {"no entries", [](TestAnvil& a) { (new MapModule(&a, kOneEntry, 0))->init(); },
       "level: Fatal, rc: [0x00000004] (INVALID_ARG)"},
      {"a refusal",
       [](TestAnvil& a) {
         a.dispatcher_ = nullptr;
         MapModule(&a, kOneEntry, 1).registerDispatch(kOneEntry, 1);
       },
       "level: Fatal, rc: [0x00000001] (DISPATCH_REG_FAIL)"},
      {"no registration at clean-up", [](TestAnvil& a) { MapModule(&a, kOneEntry, 1).deregisterDispatch(); },
       "level: Fatal, rc: [0x00000002] (DISPATCH_DEREG_FAIL)"},
      {"no module", [](TestAnvil& a) { a.registerSvcMod(nullptr); }, "level: Fatal, rc: [0x00000004] (INVALID_ARG)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runAgents([&] {
      AgentProcess agent("anvil:255.2", 2);
      EXPECT_FALSE(agent.act(c.fault));
      EXPECT_TRUE(endsWithin(agent.pid));
      EXPECT_EQ(ringCount(c.line), 1) << ring();
    });
  }
}

TEST_F(HalFramework, TheModulesFollowTheirOwnAndTheirPeersNps) {
  runAgents([&] {
    AgentProcess agent("anvil:255.2", 2);
    const auto advert = [](TestAnvil& a, uint8_t available, uint32_t np, agent_hw_type_t hw) {
      AgentNetAdvertData data{available, np, hw, agent_plat_type_t::Vorn, 0x4321};
      a.agentNet.advertEvent.trigger(&data);
    };
    ASSERT_TRUE(agent.act([&](TestAnvil& a) {
      haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_SM, HAL_LVL_DEBUG);
      // With the local NP down a peer's NP joins the set without addNp.
      advert(a, 1, 3, agent_hw_type_t::NP4GS3);
      EXPECT_EQ(a.recorder.activeNps, 0x1000);
      EXPECT_EQ(a.ts.activeNps, 0x1000) << "every module hears the advert";
      EXPECT_EQ(a.eth.activeNps, 0) << "but the port module, without a driver to register with";
      EXPECT_EQ(a.vipr.activeNps, 0) << "and the IP module, for the same reason";
      EXPECT_EQ(a.mid.activeNps, 0) << "and the multicast-id module";
      EXPECT_EQ(a.vlan.activeNps, 0) << "and the VLAN module";
      EXPECT_EQ(a.l2am.activeNps, 0) << "and the layer-2 address module";
      EXPECT_EQ(a.lag.activeNps, 0) << "and the link-aggregation module";
      // Another hardware type, and an NP above 15, change nothing.
      advert(a, 1, 4, agent_hw_type_t(1));
      advert(a, 1, 16, agent_hw_type_t::NP4GS3);
      EXPECT_EQ(a.recorder.activeNps, 0x1000);
      EXPECT_TRUE(a.recorder.added.empty());
      EXPECT_EQ(a.state, agent_state_t::Initialized);

      // The local NP comes up: addNp once with both bits; the module is Up,
      // and the first module Up made the agent Enabled.
      a.device.setState(device_state_t::Enabled);
      EXPECT_EQ(a.recorder.added, std::vector<np_mask_t>{0x3000});
      EXPECT_EQ(a.recorder.localNpUp, 1);
      EXPECT_EQ(a.recorder.state, svcmod_state_t::Up);
      EXPECT_EQ(a.ts.state, svcmod_state_t::Up);
      EXPECT_EQ(a.state, agent_state_t::Enabled);

      // A peer's NP up or down while the local one is up: that one bit.
      advert(a, 1, 5, agent_hw_type_t::NP4GS3);
      advert(a, 0, 3, agent_hw_type_t::NP4GS3);
      EXPECT_EQ(a.recorder.added, (std::vector<np_mask_t>{0x3000, 0x0400}));
      EXPECT_EQ(a.recorder.removed, std::vector<np_mask_t>{0x1000});
      EXPECT_EQ(a.recorder.activeNps, 0x2400);

      // Other device states change nothing; Disabled withdraws every NP.
      a.device.setState(device_state_t::Opened);
      EXPECT_EQ(a.recorder.state, svcmod_state_t::Up);
      a.device.setState(device_state_t::Disabled);
      EXPECT_EQ(a.recorder.removed, (std::vector<np_mask_t>{0x1000, 0x2400}));
      EXPECT_EQ(a.recorder.activeNps, 0x0400);
      EXPECT_EQ(a.recorder.localNpUp, 0);
      EXPECT_EQ(a.recorder.state, svcmod_state_t::Down);
      EXPECT_EQ(a.state, agent_state_t::Enabled) << "the agent never goes Disabled";
    }));
    // Every module registered: all but the port, IP, multicast-id, VLAN,
    // layer-2 address and link-aggregation modules, and the policy,
    // traffic-management, virtual-service, debug and diagnostics modules,
    // which find no driver here.
    EXPECT_EQ(ringCount("\"Remote NP 4 is active\""), 2) << "the other hardware type is traced by every module";
    EXPECT_EQ(ringCount("\"Local NP 2 is active\""), 2);
    EXPECT_EQ(np_bit(15), 0x0001);
    EXPECT_EQ(np_bit(16), 0);
  });
}

}  // namespace
}  // namespace hal::test
