// The byte holder: borrowed and shared bytes, the use count of a shared
// block, numbers as big-endian images, and conversion by exact length.
#include <gtest/gtest.h>

#include <cstdint>

#include "loadmod/heap/heap.h"
#include "cairn/smdb/smdb_bytes.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

// These tests check a byte holder in three modes: pointing at the caller's bytes, sharing a
// counted block, and keeping the image of a number within itself. The constructor's last argument
// picks the mode for plain bytes, false to borrow and true to copy. Cases that copy run inside
// test::in_kernel, since the shared block comes from the module heap.
const unsigned char kBytes[] = {1, 2, 3, 4, 5};

TEST(SmdbBytes, BorrowedBytesPointAtTheCallersData) {
  smdb_bytes b(kBytes, 5, false);
  EXPECT_EQ(b.data, kBytes);
  EXPECT_EQ(b.length, 5u);
  EXPECT_EQ(b.shared, nullptr);
}

TEST(SmdbBytes, ACopyOwnsASharedBlockCountedByItsHolders) {
  test::in_kernel([] {
    smdb_bytes first(kBytes, 5, true);
    ASSERT_NE(first.shared, nullptr);
    EXPECT_NE(first.data, kBytes);
    // The count takes the one byte in front of the data, so data and shared lie one apart.
    EXPECT_EQ(first.data, first.shared + 1);
    EXPECT_EQ(first.shared[0], 1);
    EXPECT_EQ(std::memcmp(first.data, kBytes, 5), 0);
    {
      smdb_bytes second(first);
      smdb_bytes third;
      third = second;
      // first, second and third hold the block here; the end of the inner scope destroys two of
      // them and takes the count from 3 back to 1.
      EXPECT_EQ(first.shared[0], 3);
      EXPECT_EQ(third.data, first.data);
      const smdb_bytes& itself = third;
      third = itself;  // to itself: no change of the count
      EXPECT_EQ(first.shared[0], 3);
    }
    EXPECT_EQ(first.shared[0], 1);
    // An early cleanup gives up the share once; the destructor adds nothing.
    first.cleanup();
    // The length outlives the share, so after cleanup a length of 5 is no sign that there are
    // bytes to read.
    EXPECT_EQ(first.shared, nullptr);
    EXPECT_EQ(first.length, 5u);
  });
}

TEST(SmdbBytes, AssigningReleasesTheOldBlock) {
  test::in_kernel([] {
    smdb_bytes a(kBytes, 5, true);
    smdb_bytes b(kBytes, 3, true);
    smdb_bytes keep(b);
    EXPECT_EQ(b.shared[0], 2);
    // The assignment moves one use between blocks: the 3-byte block falls from 2 to 1 and lives on
    // through keep, the 5-byte block rises from 1 to 2.
    b = a;
    EXPECT_EQ(keep.shared[0], 1);
    EXPECT_EQ(a.shared[0], 2);
    EXPECT_EQ(b.length, 5u);
  });
}

TEST(SmdbBytes, ACopyThatFindsNoMemoryLeavesAnEmptyHolder) {
  test::in_kernel([] {
    // Exhaustion is injected around the one constructor and switched off with 0 before the checks,
    // so that nothing after it runs short of memory.
    loadmod::heap_inject_exhaustion(1);
    smdb_bytes b(kBytes, 5, true);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.shared, nullptr);
  });
}

TEST(SmdbBytes, NumbersTravelAsTheirBigEndianImageInsideTheHolder) {
  smdb_bytes b = smdb_bytes::number(uint32_t(0x01020304));
  ASSERT_EQ(b.length, 4u);
  EXPECT_EQ(b.shared, nullptr);
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(b.data[3], 4);
  smdb_bytes copy(b);  // the image moves with the copy
  // The copy must point at its own image; a pointer into b would dangle once b is gone.
  EXPECT_NE(copy.data, b.data);
  EXPECT_EQ(copy.data[0], 1);
  uint32_t back = 0;
  EXPECT_TRUE(copy.convert(back));
  EXPECT_EQ(back, 0x01020304u);

  int64_t wide = -2;
  smdb_bytes w = smdb_bytes::number(wide);
  // In eight bytes -2 is seven times 0xFF, then 0xFE.
  EXPECT_EQ(w.length, 8u);
  EXPECT_EQ(w.data[0], 0xFF);
  EXPECT_EQ(w.data[7], 0xFE);
  double real = 0;
  EXPECT_TRUE(smdb_bytes::number(1.5).convert(real));
  EXPECT_EQ(real, 1.5);
}

TEST(SmdbBytes, ConvertTakesOnlyTheExactLength) {
  const unsigned char five[] = {0, 0, 0, 7, 9};
  uint32_t out = 42;
  // Five, three and zero bytes are refused for a 4-byte number, and out keeping its 42 shows that
  // a refusal writes nothing.
  EXPECT_FALSE(smdb_bytes(five, 5, false).convert(out));
  EXPECT_FALSE(smdb_bytes(five, 3, false).convert(out));
  EXPECT_FALSE(smdb_bytes::nullBytes_.convert(out));
  EXPECT_EQ(out, 42u);
  // The first four bytes, 0 0 0 7, read big-endian as 7; the 9 lies outside the given length.
  EXPECT_TRUE(smdb_bytes(five, 4, false).convert(out));
  EXPECT_EQ(out, 7u);
  uint8_t small = 0;
  EXPECT_FALSE(smdb_bytes::nullBytes_.convert(small));
  EXPECT_EQ(smdb_bytes::nullBytes_.length, 0u);
  EXPECT_EQ(smdb_bytes::nullBytes_.data, nullptr);
}

}  // namespace
}  // namespace cairn
