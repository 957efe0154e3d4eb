// The module heap: blocks in the arena, their sizes across realloc, zeroing,
// overflow and injected exhaustion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "ose/arena.h"

namespace {

// Maps one 64 MiB arena for the whole suite, so the tests share a single heap and a block or
// setting left behind by one test reaches the next.
class Heap : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    constexpr size_t kBytes = 64u << 20;
    ose::arena::map(kBytes);
    ose::arena::use_slice(ose::arena::kBase, kBytes);
  }
  // Runs even when an ASSERT has ended a test early, so failures that are still armed cannot hit
  // the next test.
  void TearDown() override { loadmod::heap_inject_exhaustion(0); }
};

TEST_F(Heap, BlocksLieInTheArenaAligned) {
  for (size_t size : {0, 1, 15, 16, 2047, 2048, 100000}) {
    void* p = loadmod::malloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(ose::arena::contains(p, size)) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    EXPECT_EQ(ose::toWord32(p), reinterpret_cast<uintptr_t>(p)) << "fits a 32-bit field";
    loadmod::free(p);
  }
  loadmod::free(nullptr);
}

TEST_F(Heap, CallocZeroesAndRefusesOverflow) {
  auto* p = static_cast<uint8_t*>(loadmod::malloc(4096));
  // Dirties 4096 bytes and frees them, so that calloc(64, 64), the same size, may get them back;
  // fresh pages could be zero by themselves.
  std::memset(p, 0xAB, 4096);
  loadmod::free(p);
  auto* z = static_cast<uint8_t*>(loadmod::calloc(64, 64));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(z[i], 0) << i;
  loadmod::free(z);
  EXPECT_EQ(loadmod::calloc(SIZE_MAX / 2, 3), nullptr);
  // This size fits in size_t, but adding as little as 5 bytes to it wraps to 0.
  EXPECT_EQ(loadmod::malloc(SIZE_MAX - 4), nullptr);
}

TEST_F(Heap, ReallocKeepsTheBytes) {
  EXPECT_EQ(loadmod::realloc(loadmod::malloc(10), 0), nullptr) << "size 0 frees";
  auto* p = static_cast<char*>(loadmod::realloc(nullptr, 8));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefg", 8);
  p = static_cast<char*>(loadmod::realloc(p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abcdefg");
  p = static_cast<char*>(loadmod::realloc(p, 4));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  p = static_cast<char*>(loadmod::realloc(p, 3000));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  loadmod::free(p);
}

TEST_F(Heap, InjectedExhaustionFailsThenPasses) {
  void* keep = loadmod::malloc(16);
  // Two failures are armed: the malloc and the realloc use them up, and the next malloc passes.
  loadmod::heap_inject_exhaustion(2);
  EXPECT_EQ(loadmod::malloc(16), nullptr);
  EXPECT_EQ(loadmod::realloc(keep, 100), nullptr) << "a failed growth keeps the old block";
  void* p = loadmod::malloc(16);
  EXPECT_NE(p, nullptr);
  loadmod::free(p);

  // The second argument lets two allocations through first.
  loadmod::heap_inject_exhaustion(1, 2);
  void* a = loadmod::malloc(16);
  void* b = loadmod::calloc(2, 8);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(loadmod::malloc(16), nullptr) << "the third fails";
  p = loadmod::malloc(16);
  EXPECT_NE(p, nullptr);
  for (void* q : {a, b, p, keep}) loadmod::free(q);
}

}  // namespace
