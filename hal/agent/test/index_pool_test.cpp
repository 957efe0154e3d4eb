// The index pools: the lowest free index first, the sizes the modules set,
// blocks within a word and across words, and the faults they trace.
#include <gtest/gtest.h>

#include <vector>

#include "aso_fixture.h"
#include "hal/agent/haltrace.h"
#include "loadmod/heap/heap.h"

namespace hal::test {
namespace {

// Both pools return this when they can't serve a request, which lets the loops below use it as
// their end mark.
constexpr uint32_t kNone = SvcMod_Index_Pool::kNoIndex;

class IndexPool : public AsoTest {};

// Every index a pool hands out until it has none.
std::vector<uint32_t> drain(SvcMod_Index_Pool& pool) {
  // Draining leaves every returned index taken, so a caller has to free some before the pool can
  // serve again. The order of the result is the order of allocation.
  std::vector<uint32_t> out;
  for (uint32_t i = pool.allocFromPool(); i != kNone; i = pool.allocFromPool()) out.push_back(i);
  return out;
}

TEST_F(IndexPool, APoolHandsOutItsIndexesLowestFirstThenNone) {
  runAso([&] {
    act([&] {
      SvcMod_Index_Pool pool(1000);
      EXPECT_EQ(pool.allocFromPool(), kNone) << "no size yet";
      pool.setPoolSize(40);
      const std::vector<uint32_t> all = drain(pool);
      ASSERT_EQ(all.size(), 40u);
      for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(all[i], 1000 + i);
      // Freed high before low, so a pool that reused indexes in the order they came back, or
      // latest first, would fail here.
      pool.freeToPool(1017);
      pool.freeToPool(1003);
      EXPECT_EQ(pool.allocFromPool(), 1003u);
      EXPECT_EQ(pool.allocFromPool(), 1017u);
    });
  });
}

TEST_F(IndexPool, EachSizeTheModulesSetHandsOutExactlyThatMany) {
  runAso([&] {
    act([&] {
      haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG], HAL_LVL_DEBUG);
      // 2048, 512 and 16384 fill whole 32-bit words; the others end in a partial one, such as 507
      // = 15 * 32 + 27, where handing out the unused top bits would make the count too large.
      for (uint32_t size : {2048u, 512u, 32767u, 4094u, 507u, 1941u, 254u, 16384u}) {
        SCOPED_TRACE(size);
        SvcMod_Index_Pool pool(7);
        pool.setPoolSize(size);
        const std::vector<uint32_t> all = drain(pool);
        ASSERT_EQ(all.size(), size);
        EXPECT_EQ(all.front(), 7u);
        EXPECT_EQ(all.back(), 7 + size - 1);
        SvcMod_Index_Block_Pool blocks(0);
        blocks.setPoolSize(size);
        uint32_t taken = 0;
        while (blocks.allocBlockFromPool(1) != kNone) ++taken;
        EXPECT_EQ(taken, size);
      }
    });
  });
}

TEST_F(IndexPool, FaultsAreTracedAndChangeNothing) {
  runAso([&] {
    act([&] {
      SvcMod_Index_Pool pool(100);
      // A refused zero doesn't count as the first size, so 40 still takes effect and only 64 is
      // the second call.
      pool.setPoolSize(0);
      pool.setPoolSize(40);
      pool.setPoolSize(64);
      EXPECT_EQ(drain(pool).size(), 40u) << "the first size holds";
      // The drain above left the pool empty, so a bad free that got through would show up as an
      // extra index in the next drain. Index 140 is offset 40, bit 8 of word 1, which holds only
      // offsets 32 to 39: a check by word alone would let it pass.
      pool.freeToPool(99);   // below the base
      pool.freeToPool(140);  // beyond the size, in the last word
      pool.freeToPool(kNone);
      pool.freeToPool(120);
      pool.freeToPool(120);
      EXPECT_EQ(drain(pool), std::vector<uint32_t>{120});

      SvcMod_Index_Block_Pool blocks(0);
      blocks.setPoolSize(64);
      ASSERT_EQ(blocks.allocBlockFromPool(8), 0u);
      blocks.freeBlockToPool(0, 4);
      // A set bit means taken, with index 0 in the lowest bit: after 0 to 3 are freed the word is
      // 0xF0, which doesn't cover the mask 0xFF, so the free is refused and 4 to 7 stay taken.
      blocks.freeBlockToPool(0, 8);  // its first half is free already
      EXPECT_EQ(blocks.allocBlockFromPool(4), 0u) << "the words cleared before the fault stay cleared";
      EXPECT_EQ(blocks.allocBlockFromPool(0), kNone);
      blocks.freeBlockToPool(64, 2);  // beyond the pool
      EXPECT_EQ(blocks.allocBlockFromPool(4), 8u) << "4 to 7 still taken";
    });
    EXPECT_EQ(ringCount("setIndicesInBlock called with zero indices???"), 1);
    EXPECT_EQ(ringCount("setIndicesInBlock called twice???"), 1);
    // The closing quote pins the end of the message, so a longer number starting with 99 can't
    // match.
    EXPECT_EQ(ringCount("invalid index 99\""), 1);
    EXPECT_EQ(ringCount("invalid index 140\""), 1);
    EXPECT_EQ(ringCount("index 120 already freed!!!"), 1);
    EXPECT_EQ(ringCount("some bits of index 0 already freed (flags: 0x000000F0, mask: 0x000000FF)!!!"), 1);
    EXPECT_EQ(ringCount("bad block count: 0"), 1);
    EXPECT_EQ(ringCount("invalid index 64 or count 2"), 1);
  });
}

TEST_F(IndexPool, BlocksUpTo32StayInAWordAndLongerOnesRunOn) {
  runAso([&] {
    act([&] {
      SvcMod_Index_Block_Pool pool(500);
      pool.setPoolSize(96);
      // The words are 500 to 531, 532 to 563 and 564 to 595. The single index spoils word 0 for a
      // block of 32, and the 31 then fills the rest of it.
      EXPECT_EQ(pool.allocBlockFromPool(1), 500u);
      EXPECT_EQ(pool.allocBlockFromPool(32), 532u) << "32 needs a free word";
      EXPECT_EQ(pool.allocBlockFromPool(31), 501u);
      EXPECT_EQ(pool.allocBlockFromPool(20), 564u);
      EXPECT_EQ(pool.allocBlockFromPool(13), kNone) << "never across a word";
      EXPECT_EQ(pool.allocBlockFromPool(12), 584u);
      EXPECT_EQ(pool.allocBlockFromPool(1), kNone);
      pool.freeBlockToPool(532, 32);
      // This range was taken as blocks of 20 and 12; a free needs only taken bits, not the bounds
      // of the original allocation.
      pool.freeBlockToPool(564, 32);
      EXPECT_EQ(pool.allocBlockFromPool(40), 532u) << "the free top of word 1 and the start of word 2";
      EXPECT_EQ(pool.allocBlockFromPool(1), 572u);

      SvcMod_Index_Block_Pool empty(0);
      empty.setPoolSize(64);
      EXPECT_EQ(empty.allocBlockFromPool(33), 0u);
      EXPECT_EQ(empty.allocBlockFromPool(1), 33u) << "0 to 32 taken";
      EXPECT_EQ(empty.allocBlockFromPool(33), kNone);
      // 34 to 63 are free, which is 30 indexes, one too few.
      EXPECT_EQ(empty.allocBlockFromPool(31), kNone);
      EXPECT_EQ(empty.allocBlockFromPool(30), 34u) << "the rest of word 1";
      SvcMod_Index_Block_Pool tail(0);
      // Word 1 has only offsets 32 to 39, so a search that counted its full 32 bits would wrongly
      // grant 41 or, later, 9.
      tail.setPoolSize(40);
      EXPECT_EQ(tail.allocBlockFromPool(40), 0u);
      tail.freeBlockToPool(0, 40);
      EXPECT_EQ(tail.allocBlockFromPool(41), kNone) << "the last word holds 8";
      EXPECT_EQ(tail.allocBlockFromPool(32), 0u);
      EXPECT_EQ(tail.allocBlockFromPool(9), kNone);
      EXPECT_EQ(tail.allocBlockFromPool(8), 32u);
    });
  });
}

TEST_F(IndexPool, APoolWithoutItsBitmapHandsOutNothing) {
  runAso([&] {
    act([&] {
      SvcMod_Index_Block_Pool pool(0);
      loadmod::heap_inject_exhaustion(1);
      pool.setPoolSize(64);
      // Exhaustion spans the sizing call alone, so the calls below fail for want of a bitmap and
      // not of heap.
      loadmod::heap_inject_exhaustion(0);
      EXPECT_EQ(pool.allocFromPool(), kNone);
      EXPECT_EQ(pool.allocBlockFromPool(2), kNone);
      // Frees must also cope with the absent bitmap; there is no result to check, only that the
      // run goes on.
      pool.freeToPool(3);
      pool.freeBlockToPool(3, 2);
    });
    // 64 indexes at one bit each take 8 bytes.
    EXPECT_EQ(ringCount("could not malloc pool of size : 8"), 1);
  });
}

}  // namespace
}  // namespace hal::test
