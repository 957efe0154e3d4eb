// The port-mirroring kinds over the fake driver: each acts on its own NP
// only, and the descriptor carries the directions asked for.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_pm_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

// The port module's tables, with its routing of the PM upcalls.
struct PmModule {
  PmModule() : route(npdd::np_component_t::PM, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    observing.userHandle = mirrored.userHandle = route.handle;
    observing.addNp(kNp2 | kNp3);
    mirrored.addNp(kNp2 | kNp3);
  }
  void deliver(const npdd::np_upcall_s& u) {
    const aso_object_key_t k = key(u.sourceNp);
    const np_mask_t bit = np_bit(u.sourceNp);
    SvcMod_ASO_Persistent_Object* o = nullptr;
    if (u.type == 2 || u.type == 3) o = observing.find(k, 0);
    if (u.type == 4 || u.type == 5) o = mirrored.find(k, 0);
    if (!o) return;
    if (u.type == 2 || u.type == 4) o->addUpcall(bit, u.correlator, u.completion);
    if (u.type == 3 || u.type == 5) o->removeUpcall(bit, u.correlator, u.completion);
  }

  ASO_PM_Observing_Port_Object_Table observing;
  ASO_PM_Mirrored_Port_Object_Table mirrored;
  UpcallRoute route;
};

class AsoPm : public AsoTest {
 protected:
  void runPm(const std::function<void()>& body) { runModule(pm, body); }
  std::unique_ptr<PmModule> pm;
};

TEST_F(AsoPm, AMirroredPortStartsOnItsOwnNpOnlyWithTheDirectionsAsked) {
  const struct {
    const char* direction;
    uint8_t inbound, outbound;
  } cases[] = {{"both", 1, 1}, {"in", 1, 0}, {"out", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    runPm([&] {
      act([&] {
        ASO_PM_Mirrored_Port_Object* m = pm->mirrored.add(key(2));
        m->mirroredPort = 4;
        m->observingBlade = 3;
        m->observingPort = 7;
        m->inbound = c.inbound;
        m->outbound = c.outbound;
        m->add(kAllNps);
      });
      settle();
      auto starts = driver->callsOf(NpddCall::pm_start_port_mirroring);
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].destType, npdd::NP_DEST_ONE_NP);
      EXPECT_EQ(starts[0].target, 2);
      EXPECT_EQ(starts[0].records,
                (Bytes{0, 0, c.inbound, 4, 0, 15, 0, 0, 0, 3, 7, c.outbound, 4, 0, 15, 0, 0, 3, 7, 0}));
      ASO_PM_Mirrored_Port_Object* m = pm->mirrored.find(key(2));
      EXPECT_EQ(m->installed, kNp2);
      EXPECT_EQ(m->outstanding, 0) << "no other NP's answer is awaited";
      EXPECT_FALSE(m->retryTimer.running);

      act([&] { pm->mirrored.find(key(2))->remove(kAllNps); });
      settle();
      auto stops = driver->callsOf(NpddCall::pm_stop_port_mirroring);
      ASSERT_EQ(stops.size(), 1u);
      EXPECT_EQ(stops[0].target, 2);
      EXPECT_TRUE(pm->mirrored.objects.empty());
    });
  }
}

TEST_F(AsoPm, AnObservingPortIsEnabledAndDisabledOnItsNp) {
  runPm([&] {
    act([&] {
      ASO_PM_Observing_Port_Object* o = pm->observing.add(key(3));
      o->observingPort = 9;
      o->add(kAllNps);
    });
    settle();
    auto enables = driver->callsOf(NpddCall::pm_enable_observing_port);
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].target, 3);
    EXPECT_EQ(enables[0].args[0], 9u);
    EXPECT_EQ(pm->observing.find(key(3))->installed, kNp3);

    // The NP leaves and comes back: it gets its observing port again.
    act([&] {
      pm->observing.removeNp(kNp3);
      pm->observing.addNp(kNp3);
    });
    settle();
    EXPECT_EQ(callsOf(NpddCall::pm_enable_observing_port), 2u);

    driver->answer(NpddCall::pm_disable_observing_port, FakeNpdd::refuse(npdd::NP_RC_BADPARMS));
    act([&] { pm->observing.find(key(3))->remove(kAllNps); });
    settle();
    EXPECT_EQ(ringCount("np_pm_disable_observing_port failed - 0x"), 1);
    auto disables = driver->callsOf(NpddCall::pm_disable_observing_port);
    ASSERT_EQ(disables.size(), 1u);
    EXPECT_EQ(disables[0].args[0], 9u);
  });
}

}  // namespace
}  // namespace hal::test
