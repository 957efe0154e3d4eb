// The allocator of offsets behind policy memory: first fit cut from the end
// of the free range, rounding to granules, merging on free, fixed-address
// ranges and the report of a corrupt free list.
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

}  // namespace
}  // namespace duza
