// The D6 buffer pools: their layout in the window, allocation by size and
// type with the reserves, and the checks on every release.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

constexpr uint32_t kD6 = 0x40000000;

// Small pools that the tests can drain: sizes 256, 1560, 65664.
struct Pools {
  // The sizes are both input and output: init passes their addresses, and a good d6mms_init writes
  // the rounded values back, so largeSize starts as 1558 and reads 1560 afterwards. A watermark is
  // the number of buffers that a data request has to leave free.
  uint32_t smallCount = 10, largeCount = 4, hugeCount = 2;
  uint32_t smallWm = 5, largeWm = 1, hugeWm = 0;
  uint32_t smallSize = 256, largeSize = 1558, hugeSize = 0x10080;
  uint32_t cbAddr = 0;
  int32_t init(uint32_t d6 = kD6) {
    // Sizes, counts and watermarks go in as huge, large, small, the reverse of the index order in
    // the control block, where pools[0] is small and pools[2] is huge. They are plain uint32_t
    // values, so a swapped pair would still compile.
    return d6mms_init(d6, hugeCount, largeCount, smallCount, &hugeSize, &largeSize, &smallSize, hugeWm, largeWm,
                      smallWm, &cbAddr);
  }
};

// Takes `n` buffers of `length`, their addresses in order.
std::vector<uint32_t> take(uint32_t n, uint32_t length, uint32_t type = D6MMS_BUF_CTRL) {
  // A failed request stays in the list as address 0, so a caller can ask for more than the pool
  // holds and see which request ran dry. The correlators are dropped: whoever releases one of
  // these buffers must pass the constant of the pool that `length` selects.
  std::vector<uint32_t> taken;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t correlator = 0;
    taken.push_back(d6mms_alloc(length, &correlator, type));
  }
  return taken;
}

class D6Pools : public AsoTest {
 protected:
  // Runs `body` in the object process with the services' traces let through.
  void run(const std::function<void()>& body) {
    runAso([&] {
      act([&] {
        start_system_services(process->dispatcher);
        body();
      });
    });
  }
};

TEST_F(D6Pools, TheTransportsPoolsFillTheWindowAndTheControlBlockFollows) {
  run([&] {
    // The pools lie back to back: 65010 * 256 = 16,642,560 bytes, then 8005 * 1560 = 12,487,800,
    // then 37 * 65664 = 2,429,568. The sum is 8 bytes short of a multiple of 128, which is the gap
    // before the control block.
    Pools pools{.smallCount = 65010, .largeCount = 8005, .hugeCount = 37, .smallWm = 5, .largeWm = 5, .hugeWm = 4};
    ASSERT_EQ(pools.init(), 0);
    EXPECT_EQ(pools.smallSize, 256u);
    EXPECT_EQ(pools.largeSize, 1560u);
    EXPECT_EQ(pools.hugeSize, 65664u);
    EXPECT_EQ(d6mms_smallsize(), 256u);
    EXPECT_EQ(d6mms_largesize(), 1560u);
    EXPECT_EQ(d6mms_hugesize(), 65664u);
    EXPECT_EQ(d6mms_getd6base(), kD6);
    // 31,559,928 bytes of pools, the control block at the next 128 bytes.
    const d6_cb_s* cb = d6mms_cb();
    EXPECT_EQ(cb->pools[1].start, kD6 + 65010u * 256);
    EXPECT_EQ(cb->pools[2].start, kD6 + 65010u * 256 + 8005u * 1560);
    EXPECT_EQ(cb->pools[2].start + 37u * 65664, kD6 + 31559928u);
    EXPECT_EQ(pools.cbAddr, kD6 + 31559936u);
    EXPECT_EQ(cb->pools[0].stack[0], kD6);
    // The stack has one entry more than the pool has buffers. Entries 0 to 65009 hold addresses in
    // rising order and entry 65010 the end mark. `top` counts the free entries, so a request takes
    // entry top - 1, here 0x40000000 + 65009 * 256 = 0x40FDF100.
    EXPECT_EQ(cb->pools[0].stack[65010], D6MMS_STACK_END);
    // The highest buffer goes out first.
    uint32_t correlator = 0;
    EXPECT_EQ(d6mms_alloc(100, &correlator, D6MMS_BUF_DATA), kD6 + 65009u * 256);
    EXPECT_EQ(correlator, D6MMS_SMALL);
    EXPECT_EQ(cb->pools[0].top, 65009u);
  });
  EXPECT_EQ(ringCount("d6mms_init: D6 mem init complete:\n(sbcnt/sbs: 65010/256, lbcnt/lbs: 8005/1560, "
                      "hbcnt/hbs: 37/65664, d6_start: 0x40000000 sb_start: 0x40000000, lb_start: 0x40FDF200, "
                      "hb_start: 0x41BC7E78, cb_addr 0x41E19100)"),
            1)
      << ring();
  EXPECT_EQ(ringCount("ASO[PTS ]: d6mms_alloc: request for buflen (100), buftype (DATA)"), 1);
  EXPECT_EQ(ringCount("d6mms_alloc (small): allocation successful (addr = 0x40FDF100 num_out = 1)"), 1);
}

TEST_F(D6Pools, SizesRoundUpToEightAndAStartOffEightIsRefused) {
  run([&] {
    // 1558 + 7 with the low three bits cleared is 1560, and 1559 and 1560 come to the same. A size
    // already on eight must not grow to 1568.
    for (uint32_t size : {1558u, 1559u, 1560u}) {
      Pools pools{.largeSize = size};
      ASSERT_EQ(pools.init(), 0);
      EXPECT_EQ(pools.largeSize, 1560u) << size;
    }
    // This is a copy, not a reference, so it keeps the old stack pointer for the comparison. The
    // refused call must leave both sides alone: 250 is not rounded to 256 in the caller's field,
    // and the earlier pools stay in place.
    const d6_cb_s before = *d6mms_cb();
    Pools odd{.smallSize = 250};
    EXPECT_EQ(odd.init(kD6 + 4), -1);
    EXPECT_EQ(odd.smallSize, 250u);
    EXPECT_EQ(d6mms_cb()->d6Start, before.d6Start);
    EXPECT_EQ(d6mms_cb()->pools[0].stack, before.pools[0].stack);
  });
  EXPECT_EQ(ringCount("d6mms_init: d6 memory is not on 8 byte boundary"), 1);
}

TEST_F(D6Pools, EachStackThatFindsNoRoomGivesMinusTwoAndKeepsNothing) {
  run([&] {
    Pools first;
    ASSERT_EQ(first.init(), 0);  // the control block exists from here
    for (uint32_t failing = 0; failing < 3; ++failing) {
      // The second argument moves the failure along the allocations, so the three rounds strike
      // three different stacks. The log lines checked at the end, one for each pool, confirm it.
      loadmod::heap_inject_exhaustion(1, failing);
      Pools pools;
      EXPECT_EQ(pools.init(), -2) << failing;
      loadmod::heap_inject_exhaustion(0);
      // The first pools went with the new attempt, and so did the stacks it made.
      for (const d6_pool_s& pool : d6mms_cb()->pools) EXPECT_EQ(pool.stack, nullptr) << failing;
      uint32_t correlator = 0;
      // With the stacks gone, a request has to fail with address 0 and not read through a null
      // stack.
      EXPECT_EQ(d6mms_alloc(10, &correlator, D6MMS_BUF_CTRL), 0u);
      // The next round needs live pools to give up. The sizes in `first` were rounded by its first
      // init, and rounding them again changes nothing.
      ASSERT_EQ(first.init(), 0);
    }
  });
  EXPECT_EQ(ringCount("d6mms_init: np_ss_malloc failed for small buf stack"), 1) << ring();
  EXPECT_EQ(ringCount("d6mms_init: np_ss_malloc failed for large buf stack"), 1);
  EXPECT_EQ(ringCount("d6mms_init: np_ss_malloc failed for huge buf stack"), 1);
}

TEST_F(D6Pools, DataRequestsLeaveTheWatermarkToControlRequests) {
  run([&] {
    Pools pools;
    ASSERT_EQ(pools.init(), 0);
    // The small pool has 10 buffers and a watermark of 5. With 6 free a data request succeeds and
    // leaves 5; the next one would cut into the reserve and is refused. The two control requests
    // still succeed, so 4 + 1 + 1 + 1 = 7 are out.
    take(4, 100);  // 6 free
    EXPECT_NE(take(1, 100, D6MMS_BUF_DATA)[0], 0u);
    EXPECT_EQ(take(1, 100, D6MMS_BUF_DATA)[0], 0u);  // 5 free
    EXPECT_NE(take(1, 100, D6MMS_BUF_CTRL)[0], 0u);
    EXPECT_NE(take(1, 100, 7)[0], 0u);  // any type but DATA is CTRL
    EXPECT_EQ(d6mms_cb()->pools[0].out, 7u);
  });
  EXPECT_EQ(ringCount("d6mms_alloc (small): watermark hit (5)"), 1) << ring();
  EXPECT_EQ(ringCount("buftype (CTRL)"), 6);
}

TEST_F(D6Pools, TheSmallestPoolThatHoldsTheLengthGivesTheBufferAndNoOtherIsTried) {
  run([&] {
    Pools pools;
    ASSERT_EQ(pools.init(), 0);
    // The lengths sit on both sides of each pool's size, so 256 still fits the small pool and 257
    // moves to the large one. A correlator of 0 means that no pool fits, and the address is then 0
    // too.
    struct Case {
      uint32_t length, correlator;
    } cases[] = {{0, D6MMS_SMALL},   {256, D6MMS_SMALL},  {257, D6MMS_LARGE}, {1560, D6MMS_LARGE},
                 {1561, D6MMS_HUGE}, {65664, D6MMS_HUGE}, {65665, 0}};
    for (const Case& c : cases) {
      uint32_t correlator = 0;
      const uint32_t address = d6mms_alloc(c.length, &correlator, D6MMS_BUF_CTRL);
      EXPECT_EQ(correlator, c.correlator) << c.length;
      EXPECT_EQ(address != 0, c.correlator != 0) << c.length;
      // Two of the cases take small buffers. Without this release the drain below would find 8
      // instead of 10.
      if (address) d6mms_free(address, correlator);
    }
    // An empty small pool does not reach into the large one.
    const std::vector<uint32_t> all = take(10, 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), 0u), 0);
    EXPECT_EQ(take(1, 1)[0], 0u);
    EXPECT_EQ(d6mms_cb()->pools[1].out, 0u);
  });
  EXPECT_EQ(ringCount("d6mms_alloc: request too large"), 1) << ring();
  EXPECT_EQ(ringCount("d6mms_alloc (small): no bufs available"), 1);
  EXPECT_EQ(ringCount("d6mms_free: free request on 0x"), 6);
}

TEST_F(D6Pools, ReleasesOutsideAPoolOffABoundaryOrWithAWrongCorrelatorAreRefused) {
  run([&] {
    Pools pools;
    ASSERT_EQ(pools.init(), 0);
    const uint32_t small = take(1, 100)[0];
    const uint32_t firstLarge = kD6 + 10 * 256;
    // Three ways to miss the small pool: one past its last buffer (10 * 256, where the large pool
    // begins), 8 bytes into a buffer, and one buffer below the window. They make up the three
    // sanity failures counted at the end.
    d6mms_free(firstLarge, D6MMS_SMALL);
    d6mms_free(small + 8, D6MMS_SMALL);
    d6mms_free(kD6 - 256, D6MMS_SMALL);
    d6mms_free(small, 0);
    d6mms_free(small, 4);
    d6mms_free(small, D6MMS_LARGE);
    // Address 0 is logged as a request but does not count among the sanity failures of the small
    // pool.
    d6mms_free(0, D6MMS_SMALL);
    EXPECT_EQ(d6mms_cb()->pools[0].out, 1u);
    EXPECT_EQ(d6mms_cb()->pools[0].top, 9u);
    d6mms_free(small, D6MMS_SMALL);
    EXPECT_EQ(d6mms_cb()->pools[0].out, 0u);
  });
  EXPECT_EQ(ringCount("d6mms_free (small): buf pointer sanity check failed"), 3) << ring();
  EXPECT_EQ(ringCount("d6mms_free (large): buf pointer sanity check failed"), 1);
  EXPECT_EQ(ringCount("d6mms_free: invalid correlator 0 (neither large nor small)"), 1);
  EXPECT_EQ(ringCount("d6mms_free: invalid correlator 4 (neither large nor small)"), 1);
  EXPECT_EQ(ringCount("d6mms_free: free request on 0x00000000 (S)"), 1);
  EXPECT_EQ(ringCount("(small): buffer successfully freed (num_out 0)"), 1);
}

TEST_F(D6Pools, ASecondReleaseIsRefusedSoEveryBufferGoesOutOnce) {
  run([&] {
    Pools pools;
    ASSERT_EQ(pools.init(), 0);
    const std::vector<uint32_t> three = take(3, 1000);
    d6mms_free(three[0], D6MMS_LARGE);
    // Two buffers are still out here, so a check of the count alone would let this second release
    // through. The buffer itself has to be found on the free stack.
    d6mms_free(three[0], D6MMS_LARGE);  // already free
    d6mms_free(three[1], D6MMS_LARGE);
    d6mms_free(three[2], D6MMS_LARGE);
    d6mms_free(three[2], D6MMS_LARGE);  // nothing out
    // This is the first large buffer, which was not handed out. Its address is in range and on a
    // boundary, so the refusal must come from its being free.
    d6mms_free(kD6 + 10 * 256, D6MMS_LARGE);
    const d6_pool_s& large = d6mms_cb()->pools[1];
    EXPECT_EQ(large.out, 0u);
    EXPECT_EQ(large.top, 4u);
    EXPECT_EQ(large.stack[4], D6MMS_STACK_END);
    // A buffer pushed twice would come out twice here. Four distinct addresses and then a 0 show
    // that the refused releases added nothing to the stack.
    const std::vector<uint32_t> drained = take(5, 1000);
    EXPECT_EQ(drained[4], 0u);
    const std::set<uint32_t> distinct(drained.begin(), drained.begin() + 4);
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(large.out, 4u);
    EXPECT_EQ(large.top, 0u);
  });
  EXPECT_EQ(ringCount("d6mms_free (large): buffer 0x"), 3) << ring();
  EXPECT_EQ(ringCount("is already free (num_out 0)"), 2);
}

}  // namespace
}  // namespace hal::test
