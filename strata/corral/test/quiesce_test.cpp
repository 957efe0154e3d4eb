// Disable delays on the virtual clock, through the broker to the fake HAL
// agent: a real service that quiesces its services or has them
// reconfigured, its delay changed or ended, its disable in the agent; a
// virtual service cut on its delay's last tick unless acknowledgements are
// pending, never with 9999, at once with 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "l4_fixture.h"

namespace strata::test {
namespace {

using VsDisable = hal::HalCorralVirtualServiceDisableSig;
using RsDisable = hal::HalCorralRealServiceDisableSig;

class CorralQuiesce : public CorralL4Services {
 protected:
  static void tick() {
    ose::delay(kCorralTickMs);
    settle();
  }
  // A modify of the real service `index` ("rs<index>"): its delay, or its
  // state; the answer, with its message.
  uint32_t rsDelay(uint32_t index, uint32_t delay, uint32_t* message = nullptr) {
    return rsModify(index, message, [&](cairn_SignalBuffer& b) { word(b, RS::disableDelay_fx, delay); });
  }
  uint32_t rsAdmin(uint32_t index, bool up, uint32_t* message = nullptr) {
    return rsModify(index, message, [&](cairn_SignalBuffer& b) {
      b.putTag(256 + RS::adminState_fx);
      toSignal(up, b);
    });
  }
  uint32_t rsModify(uint32_t index, uint32_t* message, const std::function<void(cairn_SignalBuffer&)>& more) {
    const std::string name = "rs" + std::to_string(index);
    return ask(
        cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, RS::name_fx, index, name.c_str());
          more(b);
        },
        message);
  }
  uint32_t vsDelay(uint32_t delay) {
    return ask(cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch, [&](cairn_SignalBuffer& b) {
      key(b, VS::name_fx, 1, "v1");
      word(b, VS::disableDelay_fx, delay);
    });
  }
  uint32_t vsAdmin(bool up, uint32_t* message) {
    return ask(
        cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, VS::name_fx, 1, "v1");
          b.putTag(256 + VS::adminState_fx);
          toSignal(up, b);
        },
        message);
  }
  // The service v1 over a group of `count` real services, in the agent.
  void activeService(CorralProcess& process, uint32_t count) {
    ready(process, count);
    ASSERT_EQ(service({"v1", 1}), 0u);
    ASSERT_TRUE(await([&] { return vs(process, 1)->flags & kEntityActive; }));
  }
  // The force bytes of the agent's service disables, in order.
  std::vector<uint8_t> vsDisables() const {
    std::vector<uint8_t> out;
    for (const hal::test::FakeRequest& r : agent.requests)
      if (r.number == VsDisable::kNumber) out.push_back(r.u8(VsDisable::kForce));
    return out;
  }
  static bool queued(CorralProcess& process, uint16_t kind, uint16_t index) {
    return process.corral->quiesceQueue.count(corral_queue_key(kind, index)) != 0;
  }
};

// The only real service of the group quiesces the service: the agent lets
// its sessions run out (force 0); a delay of 0 then ends the quiesce and
// the service goes (force 1).
TEST_F(CorralQuiesce, TheOnlyRealServiceOfAGroupQuiescesItsService) {
  start([&](CorralProcess& process) {
    activeService(process, 1);
    ASSERT_EQ(rsDelay(1, 30), 0u);
    uint32_t message = 0;
    ASSERT_EQ(rsAdmin(1, false, &message), 0u);
    EXPECT_EQ(message, 8u);
    ASSERT_TRUE(await([&] { return vsDisables().size() == 1; }));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0}));
    EXPECT_EQ(agent.last(VsDisable::kNumber)->u32(VsDisable::kVsId), 1u);
    EXPECT_TRUE(hasLine("QUIESCE: Virtual Service v1 quiesced disable sent to Hal"));
    EXPECT_EQ(realService(process, 1)->quiescing, 1);
    EXPECT_TRUE(queued(process, kKindRealService, 1));

    ASSERT_EQ(rsDelay(1, 0), 0u);
    EXPECT_EQ(realService(process, 1)->quiescing, 0);
    EXPECT_FALSE(queued(process, kKindRealService, 1));
    ASSERT_TRUE(await([&] { return vsDisables().size() == 2; }));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0, 1}));
  });
}

// With a second active real service the service is configured again, its
// group pushed without the quiescing one, and not quiesced.
TEST_F(CorralQuiesce, ASecondActiveRealServiceHasTheServiceReconfigured) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    const int adds = agent.count(SgAdd::kNumber);
    ASSERT_EQ(rsDelay(1, 30), 0u);
    uint32_t message = 0;
    ASSERT_EQ(rsAdmin(1, false, &message), 0u);
    EXPECT_EQ(message, 8u);
    EXPECT_TRUE(hasLine("QUIESCE: Reconfiguring VS v1 due to RS rs1 quiesce"));
    ASSERT_TRUE(await([&] { return agent.count(SgAdd::kNumber) > adds; }));
    const hal::test::FakeRequest& add = *agent.last(SgAdd::kNumber);
    ASSERT_EQ(add.u32(SgAdd::kCount), 1u);
    EXPECT_EQ(add.u32(SgAdd::kRecords + hal_real_service_s::kRsId), 2u);
    EXPECT_TRUE(vsDisables().empty());
  });
}

// The delay's life: enabling ends it; 9999 keeps it without a timer until
// a finite delay runs out on the virtual clock.
TEST_F(CorralQuiesce, EnablingEndsTheQuiesceAndNoLimitHasNoTimer) {
  start([&](CorralProcess& process) {
    activeService(process, 1);
    ASSERT_EQ(rsDelay(1, 30), 0u);
    ASSERT_EQ(rsAdmin(1, false), 0u);
    ASSERT_TRUE(queued(process, kKindRealService, 1));
    ASSERT_EQ(rsAdmin(1, true), 0u);
    EXPECT_EQ(realService(process, 1)->quiescing, 0);
    EXPECT_FALSE(queued(process, kKindRealService, 1));

    ASSERT_EQ(rsDelay(1, 9999), 0u);
    uint32_t message = 0;
    ASSERT_EQ(rsAdmin(1, false, &message), 0u);
    EXPECT_EQ(message, 9u);
    EXPECT_EQ(realService(process, 1)->quiescing, 1);
    EXPECT_FALSE(queued(process, kKindRealService, 1)) << "no timer";
    ASSERT_EQ(rsDelay(1, 3), 0u);
    EXPECT_TRUE(queued(process, kKindRealService, 1));
    for (int i = 0; i < 4 && queued(process, kKindRealService, 1); ++i) tick();
    EXPECT_FALSE(queued(process, kKindRealService, 1));
    EXPECT_TRUE(hasLine("RS rs1 disabled after 3 sec. delay "));
    EXPECT_EQ(realService(process, 1)->quiescing, 0);
  });
}

// A real service only in the agent is disabled there at once (force 1);
// one being deleted is deleted.
TEST_F(CorralQuiesce, ARealServiceOnlyInTheAgentIsDisabledWithForceOrDeleted) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    ASSERT_EQ(realService(process, 2)->flags & kEntityInHal, kEntityInHal);
    process.act([&] {
      process.corral->realServices->sendRealServiceDisable(process.corral->realServices->entities.findEntity(2));
    });
    ASSERT_TRUE(await([&] { return agent.count(RsDisable::kNumber) == 1; }));
    EXPECT_EQ(agent.last(RsDisable::kNumber)->u32(RsDisable::kRsId), 2u);
    EXPECT_EQ(agent.last(RsDisable::kNumber)->u8(RsDisable::kForce), 1);
    EXPECT_EQ(agent.count(hal::HalCorralRealServiceDeleteSig::kNumber), 0);
    process.act([&] {
      RealServiceTableStruct* rs = process.corral->realServices->entities.findEntity(2);
      rs->flags |= kEntityDeleting;
      process.corral->realServices->sendRealServiceDisable(rs);
    });
    ASSERT_TRUE(await([&] { return agent.count(hal::HalCorralRealServiceDeleteSig::kNumber) == 1; }));
    EXPECT_EQ(agent.count(RsDisable::kNumber), 1);
  });
}

// A virtual service with a delay of 30 is cut on the 30th tick.
TEST_F(CorralQuiesce, AServiceIsCutOnItsDelaysLastTick) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    ASSERT_EQ(vsDelay(30), 0u);
    uint32_t message = 0;
    ASSERT_EQ(vsAdmin(false, &message), 0u);
    EXPECT_EQ(message, 16u);
    ASSERT_TRUE(await([&] { return vsDisables().size() == 1; }));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0}));
    for (int i = 1; i < 30; ++i) tick();
    EXPECT_EQ(vsDisables().size(), 1u) << "29 ticks";
    EXPECT_EQ(vs(process, 1)->quiescing, 1);
    tick();
    EXPECT_TRUE(hasLine("VS v1 disabled after 30 sec. delay "));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0, 1}));
    EXPECT_FALSE(queued(process, kKindVirtualService, 1));
  });
}

// While acknowledgements are pending the cut waits, saying so every tick.
TEST_F(CorralQuiesce, AServiceWaitingForAcknowledgementsIsCutWhenTheyAreIn) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    ASSERT_EQ(vsDelay(2), 0u);
    agent.plan(VsDisable::kNumber, hal::test::Answer::silent);
    // The answer waits for the agent too.
    FrontEnd disable(broker.pid(), {cairn::CAIRN_MODIFY, tableId("CORRAL"), kTestVSwitch << 8, flags,
                                    cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                      key(b, VS::name_fx, 1, "v1");
                                      b.putTag(256 + VS::adminState_fx);
                                      toSignal(false, b);
                                    }});
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_FALSE(disable.answered());
    const std::string waiting = "VS v1 quiesce time done but waiting for ACKs";
    EXPECT_GE(countLines(waiting), 3);
    EXPECT_EQ(vsDisables().size(), 1u);
    const int before = countLines(waiting);
    tick();
    EXPECT_EQ(countLines(waiting), before + 1) << "each tick";
    process.act([&] { vs(process, 1)->flags &= ~kEntityWaitHal; });
    tick();
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0, 1}));
    EXPECT_FALSE(queued(process, kKindVirtualService, 1));
    ASSERT_TRUE(await([&] { return disable.answered(); }));
    EXPECT_EQ(disable.results, (std::vector<uint32_t>{0}));
    EXPECT_EQ(disable.messageNumbers, (std::vector<uint32_t>{16}));
  });
}

// 9999 quiesces without a timer; 0 cuts at once.
TEST_F(CorralQuiesce, NoLimitIsNeverCutAndNoDelayAtOnce) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    ASSERT_EQ(vsDelay(9999), 0u);
    uint32_t message = 0;
    ASSERT_EQ(vsAdmin(false, &message), 0u);
    EXPECT_EQ(message, 15u);
    EXPECT_FALSE(queued(process, kKindVirtualService, 1));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0}));
    EXPECT_EQ(vs(process, 1)->quiescing, 1);
    ASSERT_EQ(vsDelay(0), 0u);
    ASSERT_TRUE(await([&] { return vsDisables().size() == 2; }));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(vs(process, 1)->quiescing, 0);
  });
}

TEST_F(CorralQuiesce, AServiceWithoutDelayIsCutAtOnce) {
  start([&](CorralProcess& process) {
    activeService(process, 2);
    uint32_t message = 0;
    ASSERT_EQ(vsAdmin(false, &message), 0u);
    EXPECT_EQ(message, 0u);
    ASSERT_TRUE(await([&] { return !vsDisables().empty(); }));
    EXPECT_EQ(vsDisables(), (std::vector<uint8_t>{1}));
    EXPECT_EQ(vs(process, 1)->quiescing, 0);
  });
}

}  // namespace
}  // namespace strata::test
