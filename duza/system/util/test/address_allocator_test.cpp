// The allocator of offsets behind policy memory: first fit cut from the end
// of the free range, rounding to granules, merging on free, fixed-address
// ranges, resizing in place, a region that starts past 0 and the report of
// a corrupt free list.
#include "duza/system/util/address_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace duza {
namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

Ranges free_ranges(const AddressAllocator& allocator) {
  Ranges ranges;
  for (const AddressBlock* r = allocator.freeList(); r != nullptr; r = r->next) {
    ranges.emplace_back(r->offset, r->length);
    if (r->next != nullptr) {
      EXPECT_EQ(r->next->previous, r) << "links agree";
    }
  }
  return ranges;
}

std::vector<std::string>& reports() {
  static std::vector<std::string> seen;
  return seen;
}

void record_report(duzaOstringstream& text) {
  reports().emplace_back(text.view());
  text.clear();
}

constexpr uint32_t kSize = 0x100000;
constexpr uint32_t kGranule = 256;
constexpr int64_t kNone = -1;

class DuzaAddressAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    reports().clear();
    oOut.clear();
  }
  void TearDown() override {
    for (auto& [name, block] : held) allocator.free(block);
  }
  AddressBlock* take(const std::string& name) {
    AddressBlock* block = held.at(name);
    held.erase(name);
    return block;
  }

  AddressAllocator allocator{kSize, kGranule, record_report};
  std::map<std::string, AddressBlock*> held;
};

TEST_F(DuzaAddressAllocator, ScriptedCallsCutFromTheEndRoundToGranulesAndMergeOnFree) {
  struct Step {
    const char* what;
    std::function<void()> act;
    Ranges freeList;
    std::pair<uint32_t, uint32_t> findQuery;  // {length, address}
    int64_t found;                            // offset of the range find answers, or kNone
  };
  auto allocate = [this](const char* name, uint32_t length, uint32_t offset, uint32_t taken) {
    return [=, this] {
      AddressBlock* block = allocator.allocate(length);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->offset, offset) << name;
      EXPECT_EQ(block->length, taken) << name;
      EXPECT_EQ(block->next, nullptr);
      EXPECT_EQ(block->previous, nullptr);
      held[name] = block;
    };
  };
  auto give_back = [this](const char* name) { return [=, this] { allocator.free(take(name)); }; };
  const Step steps[] = {
      {"fresh", [] {}, {{0, kSize}}, {0x100, 0xFFF00}, 0},
      {"a length of 1 takes 256 from the end",
       allocate("a", 1, 0xFFF00, 0x100),
       {{0, 0xFFF00}},
       {0x100, 0xFFF00},
       kNone},
      {"0x101 takes 512", allocate("b", 0x101, 0xFFD00, 0x200), {{0, 0xFFD00}}, {0x100, 0xFFC00}, 0},
      {"0x1000", allocate("c", 0x1000, 0xFED00, 0x1000), {{0, 0xFED00}}, {0x100, 0xFED00}, kNone},
      {"free b: nothing adjacent, inserted at the end",
       give_back("b"),
       {{0, 0xFED00}, {0xFFD00, 0x200}},
       {0x200, 0xFFD00},
       0xFFD00},
      {"free a: merged into the range before",
       give_back("a"),
       {{0, 0xFED00}, {0xFFD00, 0x300}},
       {0x300, 0xFFD00},
       0xFFD00},
      {"free c: merged before, then absorbs the range after", give_back("c"), {{0, kSize}}, {kSize, 0}, 0},
      {"x", allocate("x", 0x100, 0xFFF00, 0x100), {{0, 0xFFF00}}, {1, 0xFFF00}, kNone},
      {"y", allocate("y", 0x100, 0xFFE00, 0x100), {{0, 0xFFE00}}, {1, 0xFFE00}, kNone},
      {"z", allocate("z", 0x100, 0xFFD00, 0x100), {{0, 0xFFD00}}, {1, 0xFFD00}, kNone},
      {"free x: at the end", give_back("x"), {{0, 0xFFD00}, {0xFFF00, 0x100}}, {0x100, 0xFFF00}, 0xFFF00},
      {"free y: merged into the front of the range after",
       give_back("y"),
       {{0, 0xFFD00}, {0xFFE00, 0x200}},
       {0x200, 0xFFE00},
       0xFFE00},
      {"an exact fit leaves the free list", allocate("w", 0xFFD00, 0, 0xFFD00), {{0xFFE00, 0x200}}, {0x100, 0}, kNone},
      {"the last range fits exactly", allocate("v", 0x200, 0xFFE00, 0x200), {}, {0, 0}, kNone},
      {"nothing left", [this] { EXPECT_EQ(allocator.allocate(1), nullptr); }, {}, {0, 0}, kNone},
      {"free z into an empty list", give_back("z"), {{0xFFD00, 0x100}}, {0x100, 0xFFD00}, 0xFFD00},
      {"free w: inserted before, in order", give_back("w"), {{0, kSize - 0x200}}, {0x100, 0xFFD00}, 0},
      {"free v: all one range again", give_back("v"), {{0, kSize}}, {kSize + 1, 0}, kNone},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(free_ranges(allocator), step.freeList);
    uint32_t sum = 0;
    uint32_t longest = 0;
    for (const auto& [offset, length] : step.freeList) {
      sum += length;
      longest = std::max(longest, length);
    }
    EXPECT_EQ(allocator.freememory(), sum);
    EXPECT_EQ(allocator.maxcontiguousmemory(), longest);
    const AddressBlock* found = allocator.find(step.findQuery.first, step.findQuery.second);
    EXPECT_EQ(found == nullptr ? kNone : int64_t(found->offset), step.found);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(DuzaAddressAllocator, LengthsPastTheRegionOrPast32BitsAreRefused) {
  EXPECT_EQ(allocator.allocate(kSize + 1), nullptr);
  EXPECT_EQ(allocator.allocate(0xFFFFFFFF), nullptr) << "rounding must not wrap to 0";
  EXPECT_EQ(allocator.allocate(0xFFFFFFFF, 0), nullptr);
  EXPECT_EQ(free_ranges(allocator), (Ranges{{0, kSize}}));
}

TEST_F(DuzaAddressAllocator, AFixedAddressTakesExactlyThatRangeAndFreesTheRest) {
  struct Case {
    const char* what;
    uint32_t length, address;
    int64_t length_taken;  // kNone: refused
    Ranges freeList;
  };
  const Case cases[] = {
      {"at the start, rounded up", 0x20020, 0, 0x20100, {{0x20100, kSize - 0x20100}}},
      {"not aligned", 0x100, 0x30080, kNone, {{0x20100, kSize - 0x20100}}},
      {"inside a range: both sides stay free",
       0x100,
       0x30000,
       0x100,
       {{0x20100, 0x30000 - 0x20100}, {0x30100, kSize - 0x30100}}},
      {"already taken", 0x100, 0x30000, kNone, {{0x20100, 0x30000 - 0x20100}, {0x30100, kSize - 0x30100}}},
      {"running into a taken range", 0x200, 0x2FF00, kNone, {{0x20100, 0x30000 - 0x20100}, {0x30100, kSize - 0x30100}}},
      {"the exact end of a range", 0x100, 0xFFF00, 0x100, {{0x20100, 0x30000 - 0x20100}, {0x30100, 0xFFF00 - 0x30100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddressBlock* block = allocator.allocate(c.length, c.address);
    EXPECT_EQ(block == nullptr ? kNone : int64_t(block->length), c.length_taken);
    if (block != nullptr) {
      EXPECT_EQ(block->offset, c.address);
      held[c.what] = block;
    }
    EXPECT_EQ(free_ranges(allocator), c.freeList);
  }
}

TEST_F(DuzaAddressAllocator, RemoveUnlinksAFreeRangeAndClearsItsLinks) {
  held["a"] = allocator.allocate(0x100, 0x1000);
  AddressBlock* tail = allocator.find(0x100, 0x2000);
  ASSERT_NE(tail, nullptr);
  ASSERT_EQ(tail->offset, 0x1100u);
  EXPECT_EQ(allocator.remove(tail), tail);
  EXPECT_EQ(tail->previous, nullptr);
  EXPECT_EQ(tail->next, nullptr);
  EXPECT_EQ(free_ranges(allocator), (Ranges{{0, 0x1000}}));
  held["tail"] = tail;
}

TEST_F(DuzaAddressAllocator, ACorruptFreeListIsReportedThroughTheErrorOutput) {
  AddressBlock* a = allocator.allocate(0x100);
  held["a"] = a;
  AddressBlock* head = allocator.find(0x100, 0);
  ASSERT_NE(head, nullptr);
  AddressBlock stray;

  head->previous = &stray;
  allocator.free(take("a"));
  head->previous = nullptr;
  head->next = head;
  EXPECT_EQ(allocator.allocate(0x100), nullptr);
  head->next = nullptr;

  EXPECT_EQ(reports(),
            (std::vector<std::string>{"%Error: AddressAllocator freelist head node is corrupt (previous != NULL)\n",
                                      "%Error: AddressAllocator freelist node is corrupt (points to self)\n"}));
  EXPECT_EQ(free_ranges(allocator), (Ranges{{0, 0xFFF00}})) << "a corrupt list is left as it was";
  held["a"] = a;
}

// The control point's pool: a region that starts past offset 0, in 256 KiB
// pages, as the policy memory's pool lies in the DLE's window.
constexpr uint32_t kMiB = 0x100000;
constexpr uint32_t kPage = 0x40000;
constexpr uint32_t kStart = 0x03000000;
constexpr uint32_t kPool = 8 * kMiB;

void expect_all_free(AddressAllocator& allocator, const std::vector<AddressBlock*>& blocks) {
  for (AddressBlock* block : blocks) allocator.free(block);
  EXPECT_EQ(free_ranges(allocator), (Ranges{{kStart, kPool}})) << "every page came back";
}

TEST(DuzaAddressAllocatorPool, AllocationsComeFromTheTopOfTheFirstRangeThatFits) {
  reports().clear();
  {
    SCOPED_TRACE("a fresh pool: one page off its top");
    AddressAllocator pool(kStart, kPool, kPage, record_report);
    EXPECT_EQ(pool.start(), kStart);
    AddressBlock* one = pool.allocate(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(std::make_pair(one->offset, one->length), std::make_pair(kStart + kPool - kPage, kPage));
    EXPECT_EQ(pool.freememory(), kPool - kPage);
    EXPECT_EQ(pool.maxcontiguousmemory(), kPool - kPage);
    AddressBlock* none = pool.allocate(0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(std::make_pair(none->offset, none->length), std::make_pair(kStart + kPool - kPage, 0u))
        << "a zero length sits at the top of the first free range";
    expect_all_free(pool, {none, one});
  }
  {
    SCOPED_TRACE("first fit: a low 1 MiB range before a high 4 MiB one");
    AddressAllocator pool(kStart, kPool, kPage, record_report);
    AddressBlock* middle = pool.allocate(3 * kMiB, kStart + kMiB);
    ASSERT_NE(middle, nullptr);
    ASSERT_EQ(free_ranges(pool), (Ranges{{kStart, kMiB}, {kStart + 4 * kMiB, 4 * kMiB}}));
    AddressBlock* low = pool.allocate(kMiB);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(std::make_pair(low->offset, low->length), std::make_pair(kStart, kMiB)) << "the whole low range";
    EXPECT_EQ(free_ranges(pool), (Ranges{{kStart + 4 * kMiB, 4 * kMiB}}));
    expect_all_free(pool, {low, middle});
  }
  EXPECT_TRUE(reports().empty());
}

TEST(DuzaAddressAllocatorPool, TwoBlocksReleasedInEitherOrderMergeBackIntoOne) {
  for (const bool firstBack : {true, false}) {
    SCOPED_TRACE(firstBack ? "the first block back first" : "the second block back first");
    AddressAllocator pool(kStart, kPool, kPage, record_report);
    AddressBlock* first = pool.allocate(kMiB);
    AddressBlock* second = pool.allocate(kMiB);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->offset, kStart + kPool - kMiB);
    EXPECT_EQ(second->offset, kStart + kPool - 2 * kMiB) << "directly below the first";
    if (firstBack) {
      pool.free(first);
      EXPECT_EQ(free_ranges(pool), (Ranges{{kStart, kPool - 2 * kMiB}, {kStart + kPool - kMiB, kMiB}}))
          << "touching no free range, it stays a range of its own";
      pool.free(second);
    } else {
      pool.free(second);
      EXPECT_EQ(free_ranges(pool), (Ranges{{kStart, kPool - kMiB}}));
      pool.free(first);
    }
    EXPECT_EQ(free_ranges(pool), (Ranges{{kStart, kPool}}));
  }
}

TEST(DuzaAddressAllocatorPool, ReallocateResizesInPlaceOrLeavesTheBlockUnchanged) {
  struct Case {
    const char* what;
    Ranges taken;                         // held around the block
    std::pair<uint32_t, uint32_t> block;  // {offset, length} before
    uint32_t length;                      // asked for
    int64_t lengthAfter;                  // kNone: refused, the block unchanged
    Ranges freeList;
  };
  reports().clear();
  const Case cases[] = {
      {"shrinking 4 MiB to 1 MiB frees its top 3 MiB",
       {},
       {kStart + 4 * kMiB, 4 * kMiB},
       kMiB,
       kMiB,
       {{kStart, 4 * kMiB}, {kStart + 5 * kMiB, 3 * kMiB}}},
      {"a shrink rounds up to pages",
       {},
       {kStart + 4 * kMiB, kMiB},
       300 * 1024,
       2 * kPage,
       {{kStart, 4 * kMiB}, {kStart + 4 * kMiB + 2 * kPage, 4 * kMiB - 2 * kPage}}},
      {"growing takes the front of the free successor",
       {},
       {kStart + 4 * kMiB, kMiB},
       2 * kMiB,
       2 * kMiB,
       {{kStart, 4 * kMiB}, {kStart + 6 * kMiB, 2 * kMiB}}},
      {"growing takes the whole successor", {}, {kStart + 4 * kMiB, kMiB}, 4 * kMiB, 4 * kMiB, {{kStart, 4 * kMiB}}},
      {"growing into an allocated successor",
       {{kStart + 5 * kMiB, kMiB}},
       {kStart + 4 * kMiB, kMiB},
       2 * kMiB,
       kNone,
       {{kStart, 4 * kMiB}, {kStart + 6 * kMiB, 2 * kMiB}}},
      {"growing into a successor too small",
       {{kStart + 6 * kMiB, 2 * kMiB}},
       {kStart + 4 * kMiB, kMiB},
       3 * kMiB,
       kNone,
       {{kStart, 4 * kMiB}, {kStart + 5 * kMiB, kMiB}}},
      {"growing past the region's end", {}, {kStart + 7 * kMiB, kMiB}, 2 * kMiB, kNone, {{kStart, 7 * kMiB}}},
      {"the same length",
       {},
       {kStart + 4 * kMiB, kMiB},
       kMiB,
       kMiB,
       {{kStart, 4 * kMiB}, {kStart + 5 * kMiB, 3 * kMiB}}},
      {"a length past 32 bits",
       {},
       {kStart + 4 * kMiB, kMiB},
       0xFFFFFFFF,
       kNone,
       {{kStart, 4 * kMiB}, {kStart + 5 * kMiB, 3 * kMiB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddressAllocator pool(kStart, kPool, kPage, record_report);
    std::vector<AddressBlock*> held;
    for (const auto& [offset, length] : c.taken) held.push_back(pool.allocate(length, offset));
    AddressBlock* block = pool.allocate(c.block.second, c.block.first);
    ASSERT_NE(block, nullptr);
    held.push_back(block);
    AddressBlock* resized = pool.reallocate(block, c.length);
    EXPECT_EQ(resized == nullptr ? kNone : int64_t(resized->length), c.lengthAfter);
    if (resized != nullptr) {
      EXPECT_EQ(resized, block) << "resized in place";
    } else {
      EXPECT_EQ(block->length, c.block.second) << "a refused resize leaves the block as it was";
    }
    EXPECT_EQ(block->offset, c.block.first) << "the block keeps its start";
    EXPECT_EQ(free_ranges(pool), c.freeList);
    expect_all_free(pool, held);
  }
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace duza
