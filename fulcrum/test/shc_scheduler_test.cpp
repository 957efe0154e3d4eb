// The probe-request scheduler: grants below the reserve and from it, refusals
// and their priority, releases, the second process's finish signal, names,
// flushes and the full table, on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/test_kernel.h"

namespace fulcrum {
namespace {

using namespace ose::test;

shc_ProbeReqSchedTable& t() { return shc_ProbeReqSched; }

// A process that only waits: a requester with a name.
ose::PROCESS prober(const char* name = "shcHttp.7") {
  return spawn(name, 20, [] { ose::receive(ose::kAnySignal); });
}

int request(ose::PROCESS pid, uint32_t* counter = nullptr) {
  return shcProbeRequestScheduler(kShcSchedRequest, pid, counter);
}
int release(ose::PROCESS pid) { return shcProbeRequestScheduler(kShcSchedRelease, pid, nullptr); }

// Runs `body` on a kernel with the table at its initial image and limits.
void with_table(uint32_t limit, uint32_t reserve, const std::function<void()>& body) {
  in_kernel([&] {
    EXPECT_EQ(shcProbeRequestScheduler(kShcSchedClear, 0, nullptr), 1);
    t().maxOutstanding = limit;
    t().rejectReserve = reserve;
    body();
  });
}

TEST(ShcScheduler, TheInitialImage) {
  EXPECT_EQ(shc_ProbeReqSchedDefault.maxOutstanding, 12u);
  EXPECT_EQ(shc_ProbeReqSchedDefault.rejectReserve, 2u);
  EXPECT_EQ(shc_ProbeReqSchedDefault.usedProcs, 0u);
  EXPECT_EQ(shc_ProbeReqSchedDefault.entries[511].procId1, 0u);
  EXPECT_EQ(sizeof(shc_ProbeReqSchedEntry), 48u);
}

TEST(ShcScheduler, WithoutALimitEveryRequestIsGrantedAndLeavesNoEntry) {
  with_table(0, 2, [] {
    ose::PROCESS p = prober();
    uint32_t counter = 5;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(request(p, &counter), 1);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(t().usedProcs, 0u);
    EXPECT_EQ(t().outstandingReqs, 0u);
    shc_ProbeReqSchedTable before = t();
    EXPECT_EQ(release(p), -1);
    EXPECT_EQ(t().finished, before.finished + 1);
    before.finished = t().finished;
    EXPECT_EQ(std::memcmp(&before, &t(), sizeof before), 0) << "only finished changed";
  });
}

TEST(ShcScheduler, TenBelowTheReserveTwoFromItThenRefusalsByPriority) {
  with_table(12, 2, [] {
    ose::PROCESS a = prober();
    ose::PROCESS b = prober();
    uint32_t ca = 0, cb = 0;
    for (int i = 0; i < 12; ++i) ASSERT_EQ(request(a, &ca), 1) << i;
    EXPECT_EQ(t().startGood, 10u);
    EXPECT_EQ(t().startGoodReserved, 2u);
    EXPECT_EQ(t().outstandingReqs, 12u);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(a)->count, 12);

    EXPECT_EQ(request(a, &ca), 0) << "the 13th";
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(t().rejectPriority, 1u);
    EXPECT_EQ(t().startBad, 1u);

    EXPECT_EQ(release(a), 1);
    EXPECT_EQ(request(b, &cb), 0) << "a counter of 0 waits";
    EXPECT_EQ(cb, 1u);
    EXPECT_EQ(request(a, &ca), 1) << "a counter of 1 is granted from the reserve";
    EXPECT_EQ(ca, 0u);
    EXPECT_EQ(t().rejectPriority, 0u);
    EXPECT_EQ(t().startGoodReserved, 3u);
  });
}

TEST(ShcScheduler, AReserveAboveTheLimitGrantsEveryRequest) {
  with_table(1, 2, [] {
    ose::PROCESS p = prober();
    for (int i = 0; i < 30; ++i) EXPECT_EQ(request(p), 1);
    EXPECT_EQ(t().outstandingReqs, 30u);
    EXPECT_EQ(t().startGood, 30u);
  });
}

TEST(ShcScheduler, StartOfCycleGivesTheProcessesSlotsBack) {
  with_table(12, 2, [] {
    ose::PROCESS a = prober();
    ose::PROCESS b = prober();
    for (int i = 0; i < 3; ++i) request(a);
    request(b);
    uint32_t counter = 4;
    EXPECT_EQ(shcProbeRequestScheduler(kShcSchedStartCycle, a, &counter), 1);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(t().outstandingReqs, 1u) << "lowered by three";
    EXPECT_EQ(shc_SchedulerOutstanding_Find(a)->count, 0);
    EXPECT_EQ(shcProbeRequestScheduler(kShcSchedStartCycle, prober(), nullptr), -1) << "no entry";
  });
}

TEST(ShcScheduler, ReleasesNeverGoBelowZero) {
  with_table(12, 2, [] {
    ose::PROCESS a = prober();
    EXPECT_EQ(release(a), -1) << "no entry";
    request(a);
    EXPECT_EQ(release(a), 1);
    EXPECT_EQ(release(a), 1);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(a)->count, 0);
    EXPECT_EQ(t().outstandingReqs, 0u);
    EXPECT_EQ(t().finished, 3u);
  });
}

TEST(ShcScheduler, AReleaseByTheSecondProcessTellsTheFirst) {
  with_table(12, 2, [] {
    ose::PROCESS receiver = prober("shcL3Receive.7");
    ose::PROCESS me = ose::current_process();
    EXPECT_EQ(shcProbeRequestScheduler(kShcSchedRegister, me, nullptr, receiver), 1);
    EXPECT_EQ(request(me), 1);
    EXPECT_EQ(request(me), 1);
    EXPECT_EQ(release(receiver), 1);
    ose::SIGNAL* finish = ose::receive_w_tmo(100, Sel{SHC_PROBE_FINISH_SIG});
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(ose::sigsize(&finish), kShcProbeFinishSize);
    ose::free_buf(&finish);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(me)->count, 1);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(receiver), shc_SchedulerOutstanding_Find(me));
    EXPECT_EQ(release(me), 1);
    EXPECT_EQ(ose::receive_w_tmo(100, Sel{SHC_PROBE_FINISH_SIG}), nullptr) << "not for the first's own release";
  });
}

TEST(ShcScheduler, NamesAreCutTo29Characters) {
  with_table(12, 2, [] {
    const std::string long_name = "shcHttp.7-abcdefghijklmnopqrstuvwxyz";
    ose::PROCESS p = prober(long_name.c_str());
    request(p);
    const shc_ProbeReqSchedEntry* e = shc_SchedulerOutstanding_Find(p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->name), long_name.substr(0, 29));
    EXPECT_EQ(e->name[29], '\0');
  });
}

TEST(ShcScheduler, EntriesWithoutAGrantFor30SecondsAreFlushed) {
  with_table(12, 2, [] {
    ose::PROCESS idle = prober();
    ose::PROCESS busy = prober();
    request(idle);
    shcProbeRequestScheduler(kShcSchedRegister, prober(), nullptr, 1);  // never granted: lastTime 0
    EXPECT_EQ(t().usedProcs, 2u);
    ose::delay(20000);
    request(busy);
    ose::delay(11000);
    // A grant from the reserve checks for a flush; the last was at the clear,
    // over 10 s ago.
    for (int i = 0; i < 11; ++i) request(busy);
    EXPECT_EQ(request(busy), 0);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(busy)->count, 12);
    EXPECT_EQ(shc_SchedulerOutstanding_Find(idle), nullptr) << "31 s without a grant";
    EXPECT_NE(shc_SchedulerOutstanding_Find(busy), nullptr) << "11 s";
    EXPECT_EQ(t().usedProcs, 1u);
    EXPECT_EQ(t().outstandingReqs, 12u) << "recounted without the flushed entry's slot";
    uint32_t flushed_at = t().lastFlushTime;
    EXPECT_EQ(flushed_at, shcGetEpochTime());
    ose::delay(5000);
    EXPECT_EQ(request(busy), 0);
    EXPECT_EQ(t().lastFlushTime, flushed_at) << "at most every 10 s";
  });
}

TEST(ShcScheduler, AFullTableAndUnknownOperations) {
  with_table(0, 0, [] {
    t().maxOutstanding = 100000;
    t().rejectReserve = 0;
    ose::PROCESS p = prober();
    for (uint32_t i = 0; i < kShcSchedProcs; ++i) {
      ASSERT_EQ(shcProbeRequestScheduler(kShcSchedRegister, 0x7000000 + i, nullptr, 0), 1) << i;
    }
    EXPECT_EQ(t().usedProcs, 512u);
    EXPECT_EQ(request(p), -1);
    EXPECT_EQ(shcProbeRequestScheduler(kShcSchedRegister, p, nullptr, 0), -1);
    shc_ProbeReqSchedTable before = t();
    EXPECT_EQ(shcProbeRequestScheduler(7, p, nullptr), -1);
    EXPECT_EQ(std::memcmp(&before, &t(), sizeof before), 0) << "an unknown operation changes nothing";
  });
}

}  // namespace
}  // namespace fulcrum
