// The pool's pages: whole pages of the region, the split by the shared
// ratio (each pair cut on its own side), the per-vSwitch maximum and the
// Get-Object ring word.
#include "duza/system/sblock_partition.h"

#include <gtest/gtest.h>

namespace duza {
namespace {

TEST(SBlockPartition, TheRegionGivesWholeMiBOfWholePages) {
  constexpr uint32_t kMiB = 0x100000;
  // The odd 1000 bytes are cut off first; 95 MiB in pages of 0x40000 bytes is then 95 x 4 = 380.
  EXPECT_EQ(SBlockPartition::poolBytes(95 * kMiB + 1000), 95 * kMiB);
  EXPECT_EQ(SBlockPartition::bytesToPages(SBlockPartition::poolBytes(95 * kMiB + 1000)), 380u);
  EXPECT_EQ(SBlockPartition::bytesToPages(100), 1u);
  EXPECT_EQ(SBlockPartition::bytesToPages(0x40000), 1u);
  EXPECT_EQ(SBlockPartition::bytesToPages(0x40001), 2u);
  EXPECT_EQ(SBlockPartition::bytesToPages(0), 0u);
  // Page counts round up, and the largest 32-bit size must still give 0x4000: adding 0x3FFFF to it
  // in 32 bits would wrap and yield 0.
  EXPECT_EQ(SBlockPartition::bytesToPages(0xFFFFFFFF), 0x4000u);
}

TEST(SBlockPartition, TheSplitCutsEachPairOnItsOwnSide) {
  struct Case {
    uint32_t pages;
    double ratio;
    uint32_t totalPrivate, totalShared, shownShared, shownPrivate;
  };
  // Ten pages at 0.25 put the cut at 2.5 shared and 7.5 private. The totals round private down to
  // 7 and leave 3 shared; the shown pair rounds shared down to 2 and leaves 8 private. Each pair
  // still sums to 10.
  const Case cases[] = {
      {10, 0.25, 7, 3, 2, 8},
      {10, 0.0, 10, 0, 0, 10},
      {10, 1.0, 0, 10, 10, 0},
      {380, 0.5, 190, 190, 190, 190},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    const SBlockPartition::Split s = SBlockPartition::split(c.pages, c.ratio);
    EXPECT_EQ(s.total, c.pages);
    EXPECT_EQ(s.totalPrivate, c.totalPrivate);
    EXPECT_EQ(s.totalShared, c.totalShared);
    EXPECT_EQ(s.shownShared, c.shownShared);
    EXPECT_EQ(s.shownPrivate, c.shownPrivate);
  }
}

TEST(SBlockPartition, TheMaximumComesFromGMinAndIsCappedAt64) {
  struct Case {
    uint32_t gMin, privatePages, pagesMax;
  };
  // The expected value is gMin x privatePages + 1, at most 64: 3 x 20 + 1 = 61, while 256 + 1 is
  // capped. No private pages still allow one.
  const Case cases[] = {{1, 256, 64}, {1, 10, 11}, {3, 20, 61}, {1, 0, 1}, {100, 0, 1}, {100, 0xFFFFFFFF, 64}};
  for (const Case& c : cases) {
    EXPECT_EQ(SBlockPartition::pagesMax(c.gMin, c.privatePages), c.pagesMax) << c.gMin << " x " << c.privatePages;
  }
}

TEST(SBlockPartition, TheGetObjectRingWordHoldsThePayloadLimit) {
  // 3840 is 0xF00, so 15 units of 256 land in the top byte; 255 is less than one unit and gives 0.
  EXPECT_EQ(SBlockPartition::getObjRingsWord(3840), 0x0f000000u);
  EXPECT_EQ(SBlockPartition::getObjRingsWord(255), 0u);
}

}  // namespace
}  // namespace duza
