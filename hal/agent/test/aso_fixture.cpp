/*
 * Runs a test body against the fake driver and gives tests the helpers to route and check answers.
 * runAso sets up the driver, the object process and the tables, publishes them through the
 * fixture's pointers and takes them down again. The policer helpers belong together: one makes the
 * counters an NP answers with, the other expects their sums over the NPs, so their formulas have
 * to change together.
 */
#include "aso_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"

namespace hal::test {

void AsoTest::runAso(const std::function<void()>& body, bool platform) {
  run(
      [&] {
        FakeNpdd fake;
        AsoProcess objects(fake);
        driver = &fake;
        process = &objects;
        std::unique_ptr<TestTables> made;
        act([&] {
          haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_UTIL, HAL_LVL_DEBUG);
          made = std::make_unique<TestTables>();
        });
        tables = made.get();
        body();
        // The tables are destroyed in the object process, as they were built, while that process
        // and the driver still exist. The pointers are cleared last, since act() needs `process`.
        act([&] { made.reset(); });
        tables = nullptr;
        process = nullptr;
        driver = nullptr;
      },
      platform);
}

aso_object_key_t key(uint32_t first, uint32_t second) {
  aso_object_key_t k;
  setKey(k, first, second);
  return k;
}

void start_system_services(utils::Dispatcher* dispatcher) {
  np_ss_init_s init;
  init.dispatcher = dispatcher;
  init.traceEnabled = 1;
  init.compFilter = 0xFFFFFFFF;
  init.levelFilter = 0xFFFF;
  init.traceFormat = 1;
  init.timerUnit = 1;
  EXPECT_EQ(np_ss_init_primary(&init), 0u);
}

// The cast requires that the table holds query objects only.
bool deliverQueryAnswer(SvcMod_ASO_Object_Table& table, const npdd::np_upcall_s& u) {
  for (const auto& [k, o] : table.objects) {
    if (o->correlator != u.correlator) continue;
    static_cast<SvcMod_ASO_Query_Object*>(o)->queryUpcall(np_bit(u.sourceNp), u.correlator, u.completion, u.bytes,
                                                          u.data);
    return true;
  }
  return false;
}

void answerPolicerCounterSet(const FakeNpdd::Call& call, uint32_t np, FakeNpdd::Upcall& u) {
  constexpr uint32_t kHead = 12, kCounters = 4, kCounterBytes = 8;
  u.data.assign(kHead + kCounterBytes * kCounters, 0);
  std::copy_n(call.records.begin(), std::min<size_t>(kHead, call.records.size()), u.data.begin());
  for (uint32_t i = 0; i < kCounters; ++i) {
    // Frames go above bit 40 and bytes below it, low word first. Counter 2 of NP 3 packs 23 frames
    // and 2003 bytes.
    const uint64_t packed = uint64_t(10 * i + np) << 40 | (1000 * i + np);
    ose::put32(u.data.data(), kHead + kCounterBytes * i, uint32_t(packed));
    ose::put32(u.data.data(), kHead + kCounterBytes * i + 4, uint32_t(packed >> 32));
  }
}

void expectPolicerCounterSetSums(ose::SIGNAL* reply, np_mask_t nps) {
  using S = HalTmPolicerStatsReq;
  uint32_t count = 0, npSum = 0;
  for (uint32_t np : {2u, 3u}) {
    if (nps & np_bit(np)) ++count, npSum += np;
  }
  // With NPs 2 and 3, counter 1 sums to 12 + 13 = 25 frames, which is 10 * 1 * 2 + 5.
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ose::get32(reply, S::kGreenFrames + 4 * i), 10 * i * count + npSum) << i;
    EXPECT_EQ(ose::get64(reply, S::kGreenBytes + 8 * i), 1000 * i * count + npSum) << i;
  }
}

}  // namespace hal::test
