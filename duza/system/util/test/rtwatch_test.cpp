// The stopwatches, on a clock of the test's with ticks of 120 ns.
#include <gtest/gtest.h>

#include "duza/system/util/rtwatch.h"
#include "ose/test_kernel.h"

namespace duza {
namespace {

uint64_t g_ticks = 0;
uint64_t test_ticks() { return g_ticks; }

class RtWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = rtwatch_setClock({test_ticks, 120000});
    for (int32_t i = 0; i < kRtWatches; ++i) rtwatch_reset(i);
  }
  void TearDown() override { rtwatch_setClock(previous_); }

  static std::pair<uint32_t, uint32_t> elapsed(int32_t index) {
    uint32_t seconds = 7, ns = 7;
    rtwatch_getElapsedTime(index, &seconds, &ns);
    return {seconds, ns};
  }

  RtWatchClock previous_;
};

TEST_F(RtWatch, AWatchCountsEachIntervalOnceAndResumesWhereItStopped) {
  g_ticks = 5000;
  rtwatch_start(3);
  g_ticks += 1000000;
  rtwatch_stop(3);
  EXPECT_EQ(elapsed(3), std::make_pair(0u, 120000000u));
  EXPECT_EQ(elapsed(3), std::make_pair(0u, 120000000u)) << "a query changes nothing";
  g_ticks += 777;  // stopped: not counted
  rtwatch_start(3);
  g_ticks += 500000;
  EXPECT_EQ(elapsed(3), std::make_pair(0u, 180000000u)) << "a running watch counts up to now";
  rtwatch_start(3);  // running: nothing
  rtwatch_stop(3);
  rtwatch_stop(3);  // stopped: nothing
  EXPECT_EQ(elapsed(3), std::make_pair(0u, 180000000u));
  g_ticks += 10000000000ull / 120;
  rtwatch_start(3);
  g_ticks += 5000000000ull;
  EXPECT_EQ(elapsed(3).first, 0xFFFFFFFFu) << "ticks beyond 32 bits";
  rtwatch_reset(3);
  EXPECT_EQ(elapsed(3), std::make_pair(0u, 0u)) << "idle";
  rtwatch_start(3);
  g_ticks += 1000000000u / 120 * 2;
  rtwatch_stop(3);
  EXPECT_EQ(elapsed(3).first, 1u) << "restarted from idle, nothing carried";
}

TEST_F(RtWatch, AnIndexOutsideTheWatchesChangesNothing) {
  for (const int32_t index : {32, -1, 1000}) {
    rtwatch_start(index);
    rtwatch_stop(index);
    rtwatch_reset(index);
    EXPECT_EQ(elapsed(index), std::make_pair(7u, 7u)) << index << ": outputs unwritten";
  }
  for (int32_t i = 0; i < kRtWatches; ++i) EXPECT_EQ(elapsed(i), std::make_pair(0u, 0u)) << i;
}

TEST_F(RtWatch, TheDefaultClockIsTheTimeBase) {
  rtwatch_setClock({});
  ose::test::in_kernel([] {
    rtwatch_start(0);
    ose::delay(1500);
    rtwatch_stop(0);
    uint32_t seconds = 0, ns = 0;
    rtwatch_getElapsedTime(0, &seconds, &ns);
    EXPECT_EQ(seconds, 1u);
    EXPECT_EQ(ns, 500000000u);
  });
}

}  // namespace
}  // namespace duza
