// A slice's policy memory: the SBlock and its reserved start, PE blocks
// handed out and recycled, the in-flight change with its three outcomes,
// the request records, the failures that end the process, and the slice
// printout.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/osmapi/osmapi.h"
#include "osm_test_support.h"

namespace duza {
namespace {

using test::contains;
using test::ends_fatally;
using test::event_texts;
using test::on_runtime;

// Base address of the test SBlock. Segment offsets are relative to it, so offset 0xfff00 is the
// address 0x400fff00.
constexpr uint32_t kBase = 0x40000000;
constexpr uint32_t kLength = 0x100000;
constexpr uint32_t kNo = kOsmNoSegment;
constexpr uint32_t VS = OSMSCPISL_CFG_ENTITY_VS;
constexpr uint32_t SG = OSMSCPISL_CFG_ENTITY_SG;

// A default Space has the handle for no segment, so a test names the spaces it needs and leaves
// out the rest.
struct Space {
  uint32_t handle = kNo;
  uint32_t length = 0;
};

// An address-space record with control bytes 0x12 and 0x34.
babelPolicyAddrSpace_t program(Space as4, Space as5 = {}, Space as6 = {}, Space as7 = {}) {
  babelPolicyAddrSpace_t record;
  record.bytes[0] = 0x12;
  record.bytes[1] = 0x34;
  const Space spaces[] = {as4, as5, as6, as7};
  // The record has four header bytes and then four pairs of handle and length, eight bytes a pair:
  // AS4 has its handle at byte 4 and its length at 8, AS7 at 28 and 32. The values are copied in
  // the machine's own byte order.
  for (uint32_t i = 0; i < 4; ++i) {
    std::memcpy(record.bytes + 4 + 8 * i, &spaces[i].handle, 4);
    std::memcpy(record.bytes + 8 + 8 * i, &spaces[i].length, 4);
  }
  return record;
}
const babelPolicyAddrSpace_t kNoProgram = program({});
const babelPolicyAddrSpace_t kOneGranule = program({1, 1});

std::unique_ptr<osmscpisl_SliceInfo> make_slice(uint32_t length = kLength) {
  auto slice = std::make_unique<osmscpisl_SliceInfo>();
  slice->init({3, 1}, 0, test::callback_rows(), nullptr, nullptr);
  // Length 0 leaves the SBlock out, for the printout of a slice that has none.
  if (length != 0) slice->initSBlock(kBase, length);
  return slice;
}

// Prepares and commits a program for a virtual service (added when absent).
int install(osmscpisl_SliceInfo& slice, uint32_t type, uint32_t id, const babelPolicyAddrSpace_t& record) {
  if (type == VS && !slice.vsExist(id)) slice.vsAdd(id);
  if (type == SG && !slice.sgExist(id)) slice.sgAdd(id);
  const int result = slice.allocatePeBlock(type, {id}, &record);
  // A commit without an in-flight change is fatal, and a refused allocation leaves no change
  // behind. The result returned is the allocation's, so a caller can still see the refusal.
  if (slice.inFlightPeBlock.valid != 0) slice.commitInFlightPeBlock();
  return result;
}

std::vector<std::pair<uint32_t, uint32_t>> free_ranges(const osmscpisl_SliceInfo& slice) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // Follows the list's own order and does not join adjacent ranges, so a comparison also shows
  // whether freed segments were merged again.
  for (const AddressBlock* r = slice.sBlockAllocator->freeList(); r != nullptr; r = r->next)
    ranges.emplace_back(r->offset, r->length);
  return ranges;
}

TEST(OsmPolicyMemory, TheSBlockReservesItsStartAndSegmentsComeFromItsEnd) {
  on_runtime([] {
    auto slice = make_slice();
    EXPECT_EQ(slice->sBlockValid, 1u);
    // One free range is left, from 0x20100 to the end of the SBlock: 0x100000 - 0x20100 = 0xdff00
    // bytes.
    EXPECT_EQ(free_ranges(*slice), (std::vector<std::pair<uint32_t, uint32_t>>{{0x20100, kLength - 0x20100}}))
        << "0x20020 rounded to 0x20100";
    EXPECT_TRUE(contains(event_texts(), "Reserved space for PEB array and PrBlock.  AddressBlock"));

    struct Case {
      const char* what;
      babelPolicyAddrSpace_t record;
      uint32_t as4Offset, as4Length, as5Offset, as5Length;
    };
    // The cases share the slice, so the second continues below the first. Taken from the end,
    // length 1 becomes 0x100 at 0xfff00; then 0x101 becomes 0x200 at 0xffd00 for AS4 and another
    // 0x200 at 0xffb00 for AS5.
    const Case cases[] = {
        {"a length of 1 takes 256 at the end", program({7, 1}), kLength - 0x100, 0x100, 0, 0},
        {"0x101 takes 512 below", program({8, 0x101}, {9, 0x101}), kLength - 0x300, 0x200, kLength - 0x500, 0x200},
    };
    uint32_t id = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(install(*slice, VS, id, c.record), kOsmPeBlockReady);
      // The id moves on with each case. A second program for the same service would reuse its PE
      // block and free the first case's segment on commit.
      const osmscpisl_peBlock* block = slice->vsData(id++)->peBlock;
      ASSERT_NE(block, nullptr);
      ASSERT_NE(block->spaces[0], nullptr);
      EXPECT_EQ(block->spaces[0]->offset, c.as4Offset);
      EXPECT_EQ(block->spaces[0]->length, c.as4Length);
      if (c.as5Length != 0) {
        ASSERT_NE(block->spaces[1], nullptr);
        EXPECT_EQ(block->spaces[1]->offset, c.as5Offset);
        EXPECT_EQ(block->spaces[1]->length, c.as5Length);
      }
      EXPECT_EQ(block->header0, 0x12);
      EXPECT_EQ(block->header1, 0x34);
    }
    EXPECT_TRUE(ends_fatally([&] { slice->initSBlock(kBase, kLength); }));
    EXPECT_TRUE(contains(event_texts(), "Internal application error detected - SBlockAllocator not NULL"));
  });
}

TEST(OsmPolicyMemory, NothingIsPlacedBelowTheReservedStartWhateverTheRecordSays) {
  on_runtime([] {
    struct Case {
      const char* what;
      uint32_t sBlockLength;
      babelPolicyAddrSpace_t record;
      int result;
    };
    // Rounded up in 32 bits by adding 0xff and clearing the low byte, 0xfffffff0 would wrap to
    // 0xef and end as 0, a segment of no length instead of one that is too large. The two short
    // SBlocks end below 0x20100, so after the reserved start not even one granule is left.
    const Case cases[] = {
        {"a length above the SBlock", kLength, program({1, kLength}), kOsmPeBlockMemoryShort},
        {"a length that would wrap when rounded", kLength, program({1, 0xFFFFFFF0}), kOsmPeBlockMemoryShort},
        {"an SBlock too short for the PE block array", 0x10000, program({1, 1}), kOsmPeBlockMemoryShort},
        {"an SBlock of less than a granule", 0x80, program({1, 1}), kOsmPeBlockMemoryShort},
        {"all four handles none", kLength, kNoProgram, kOsmPeBlockNoProgram},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto slice = make_slice(c.sBlockLength);
      slice->vsAdd(1);
      const uint32_t freeBefore = slice->sBlockAllocator->freememory();
      EXPECT_EQ(slice->allocatePeBlock(VS, {1}, &c.record), c.result);
      EXPECT_EQ(slice->inFlightPeBlock.valid, 0);
      EXPECT_EQ(slice->sBlockAllocator->freememory(), freeBefore);
      EXPECT_EQ(slice->freePeBlocks.size(), 4091u);
    }
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, PeBlocksAreHandedOutFromTheFrontAndReturnBehindAllFreeOnes) {
  on_runtime([] {
    auto slice = make_slice();
    // The first block handed out has policy offset 4 and the next one 5. The two installs take the
    // free list from 4091 blocks to 4089.
    EXPECT_EQ(install(*slice, VS, 1, program({1, 1})), kOsmPeBlockReady);
    EXPECT_EQ(install(*slice, SG, 2, program({1, 1})), kOsmPeBlockReady);
    EXPECT_EQ(slice->vsData(1)->peBlock->policyOffset, 4u);
    EXPECT_EQ(slice->sgData(2)->peBlock->policyOffset, 5u);
    EXPECT_TRUE(contains(event_texts(),
                         "Allocating peBlock from free list Policy Offset number 5 size PeBlock free list=4089"));

    const uint32_t freeBefore = slice->sBlockAllocator->freememory();
    // Releases at once, without an in-flight change or a commit, unlike invalidatePeBlock.
    slice->deallocatePeBlock(VS, {1});
    EXPECT_EQ(slice->vsData(1)->peBlock, nullptr);
    EXPECT_EQ(slice->freePeBlocks.back()->policyOffset, 4u) << "behind the blocks never used";
    EXPECT_EQ(slice->freePeBlocks.back()->spaces[0], nullptr);
    EXPECT_EQ(slice->sBlockAllocator->freememory(), freeBefore + 0x100);
    EXPECT_TRUE(contains(event_texts(), "Returning to free list Policy Offset number 4 size PeBlock free list=4090"));
    EXPECT_EQ(install(*slice, VS, 3, program({1, 1})), kOsmPeBlockReady);
    // Block 4 now waits at the back of the list, so the one at the front, 6, is next.
    EXPECT_EQ(slice->vsData(3)->peBlock->policyOffset, 6u);

    // Service 1 still exists but has no PE block, which is accepted; releasing for an entity that
    // does not exist is fatal. The count is 4090 after the release above, less the one block that
    // service 3 took.
    slice->deallocatePeBlock(VS, {1});
    EXPECT_EQ(slice->freePeBlocks.size(), 4089u) << "an entity without PE block releases nothing";
    slice->deallocatePeBlockAll(SG);
    EXPECT_EQ(slice->sgData(2)->peBlock, nullptr);
    EXPECT_EQ(slice->freePeBlocks.back()->policyOffset, 5u);
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, WithEveryPeBlockOwnedTheNextAllocationIsRefused) {
  on_runtime([] {
    // 4091 segments of 0x100 take 0xffb00 bytes, more than the 0xdff00 that are free in an SBlock
    // of kLength. The larger SBlock lets the PE blocks run out before the memory does.
    auto slice = make_slice(0x2000000);
    for (uint32_t id = 0; id < 4091; ++id) {
      ASSERT_EQ(install(*slice, VS, id, program({1, 1})), kOsmPeBlockReady) << id;
      event_texts(0);
    }
    slice->vsAdd(5000);
    const uint32_t freeBefore = slice->sBlockAllocator->freememory();
    EXPECT_EQ(slice->allocatePeBlock(VS, {5000}, &kOneGranule), kOsmPeBlockExhausted);
    EXPECT_TRUE(contains(event_texts(), "Free PeBlocks exhausted  (osm_policy_memory.cpp("));
    EXPECT_EQ(slice->inFlightPeBlock.valid, 0);
    EXPECT_EQ(slice->sBlockAllocator->freememory(), freeBefore);
    EXPECT_EQ(install(*slice, VS, 7, program({1, 0x200})), kOsmPeBlockReady) << "an owner still reuses its own";
    // The loop gave service id the block 4 + id, so service 7 holds 11. Its new program needs a
    // segment but no block from the empty list.
    EXPECT_EQ(slice->vsData(7)->peBlock->policyOffset, 11u);
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, AFailedSegmentGivesBackEverythingTheCallTook) {
  on_runtime([] {
    // Leaves 0x300 bytes behind the reserved start. AS4 takes 0x100 at 0x20300 and AS5 0x100 at
    // 0x20200; AS6 then needs 0x200 and finds 0x100.
    auto slice = make_slice(0x20100 + 0x300);
    slice->vsAdd(1);
    const auto rangesBefore = free_ranges(*slice);
    const babelPolicyAddrSpace_t record = program({1, 0x100}, {2, 0x100}, {3, 0x200});
    EXPECT_EQ(slice->allocatePeBlock(VS, {1}, &record), kOsmPeBlockMemoryShort);
    // The segments given back have to merge into the one range of 0x300 bytes at 0x20100 again,
    // not merely add up to the same size.
    EXPECT_EQ(free_ranges(*slice), rangesBefore);
    // A block from a failed call returns to the front, so the next allocation would get 4 again. A
    // block released by its owner goes to the back instead.
    EXPECT_EQ(slice->freePeBlocks.front()->policyOffset, 4u) << "back at the front";
    EXPECT_EQ(slice->freePeBlocks.size(), 4091u);
    EXPECT_EQ(slice->inFlightPeBlock.valid, 0);
    EXPECT_EQ(slice->vsData(1)->peBlock, nullptr);
    const std::vector<std::string> seen = event_texts();
    EXPECT_TRUE(
        contains(seen, "New AS5\n    AS5 Handle=2\n    AS5 SegLength=100\n    AS5 Base  =20200\n    AS5 Length=100"));
    EXPECT_TRUE(contains(seen,
                         "Failed allocating AS6\n    AS6 Handle=3\n    AS6 SegLength=200\n    sBlock Size=20400\n"
                         "    sBlock Free=100\n    sBlock MaxContiguous=100"));
    EXPECT_TRUE(contains(seen, "Returning to free list Policy Offset number 4 size PeBlock free list=4091"));
  });
}

TEST(OsmPolicyMemory, AProgramWithoutSegmentsInvalidatesOnlyAnExistingPeBlock) {
  on_runtime([] {
    auto slice = make_slice();
    slice->vsAdd(1);
    // The result is the same with and without a PE block. Whether there is something to
    // invalidate, and so to commit, shows only in the in-flight change.
    EXPECT_EQ(slice->allocatePeBlock(VS, {1}, &kNoProgram), kOsmPeBlockNoProgram);
    EXPECT_EQ(slice->inFlightPeBlock.valid, 0) << "no in-flight change";

    const uint32_t freeBefore = slice->sBlockAllocator->freememory();
    ASSERT_EQ(install(*slice, VS, 1, program({1, 1}, {}, {}, {2, 0x300})), kOsmPeBlockReady);
    EXPECT_EQ(slice->allocatePeBlock(VS, {1}, &kNoProgram), kOsmPeBlockNoProgram);
    EXPECT_EQ(slice->inFlightPeBlock.invalidate, 1);
    EXPECT_EQ(slice->vsData(1)->peBlock->policyOffset, 4u) << "kept until the commit";
    // The commit releases the PE block and both its segments, 0x100 bytes for AS4 and 0x300 for
    // AS7, which brings the free memory back to the value read before the install.
    slice->commitInFlightPeBlock();
    EXPECT_EQ(slice->vsData(1)->peBlock, nullptr);
    EXPECT_EQ(slice->freePeBlocks.back()->policyOffset, 4u);
    EXPECT_EQ(slice->sBlockAllocator->freememory(), freeBefore);
    EXPECT_EQ(slice->inFlightPeBlock.valid, 0);

    ASSERT_EQ(install(*slice, SG, 2, program({1, 1})), kOsmPeBlockReady);
    slice->invalidatePeBlock(SG, {2});
    scpiPeBlockInvalidation_t invalidation;
    slice->getInFlightPeBlockInvalidation(&invalidation);
    EXPECT_EQ(invalidation.number, 5u);
    // An entry takes 32 bytes and is found by policy offset from the SBlock's base: 0x40000000 +
    // 32 * 5 = 0x400000a0. Block 4 is at the back of the list by now, so the group got 5.
    EXPECT_EQ(invalidation.entryAddress, kBase + 32 * 5);
    slice->commitInFlightPeBlock();
    EXPECT_EQ(slice->sgData(2)->peBlock, nullptr);
    // Accepted for a group that exists but has no PE block. No change is opened, so a commit after
    // this would be fatal.
    slice->invalidatePeBlock(SG, {2});
    EXPECT_EQ(slice->inFlightPeBlock.valid, 0) << "nothing to release";
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, AReusedPeBlockKeepsItsOldSegmentsUntilTheCommit) {
  on_runtime([] {
    auto slice = make_slice();
    ASSERT_EQ(install(*slice, VS, 1, program({1, 0x100}, {}, {}, {4, 0x400})), kOsmPeBlockReady);
    osmscpisl_peBlock* block = slice->vsData(1)->peBlock;
    const AddressBlock* oldAs4 = block->spaces[0];
    const uint32_t freeBefore = slice->sBlockAllocator->freememory();

    const babelPolicyAddrSpace_t next = program({5, 0x200}, {6, 0x100});
    // Old and new segments are both held until the commit, so a reuse needs free room for the
    // whole new program next to the old one.
    ASSERT_EQ(slice->allocatePeBlock(VS, {1}, &next), kOsmPeBlockReady);
    EXPECT_TRUE(contains(event_texts(), "Reusing peBlock Policy Offset number 4"));
    EXPECT_EQ(slice->inFlightPeBlock.peBlock, block);
    EXPECT_EQ(block->spaces[0], oldAs4) << "the slice still runs the old program";

    scpiWritePolicyMemSpaces_t write;
    // The addresses come from the in-flight segments and not from the PE block, whose spaces still
    // belong to the old program. The record passed has to be the one just allocated for.
    slice->getInFlightWritePolicyMemorySpaces(&write, &next, 1);
    EXPECT_EQ(write.entityId, 1u);
    EXPECT_EQ(write.spaces[0].handle, 5u);
    EXPECT_EQ(write.spaces[0].address, kBase + slice->inFlightPeBlock.spaces[0]->offset);
    EXPECT_EQ(write.spaces[0].length, 0x200u) << "the record's length";
    EXPECT_EQ(write.spaces[3].handle, kNo);
    EXPECT_EQ(write.spaces[3].address, 0u);
    scpiPeBlockParams_t params;
    // Filled with other values first, so that the checks for zero below prove that the call clears
    // these fields and does not merely leave them alone.
    params.zero[0] = 0xAA;
    params.spaces[3] = {0xAA, 0xAA};
    slice->getInFlightPeBlockParameters(&params);
    EXPECT_EQ(params.entryAddress, kBase + 32 * 4);
    EXPECT_EQ(params.number, 4u);
    EXPECT_EQ(params.header0, 0x12);
    EXPECT_EQ(params.header1, 0x34);
    EXPECT_EQ(params.zero[0] | params.zero[1], 0);
    EXPECT_EQ(params.spaces[1].offset, slice->inFlightPeBlock.spaces[1]->offset);
    EXPECT_EQ(params.spaces[1].length, 0x100u);
    EXPECT_EQ(params.spaces[3].offset | params.spaces[3].length, 0u) << "no AS7 in the new program";

    slice->commitInFlightPeBlock();
    EXPECT_EQ(block->spaces[3], nullptr) << "the old AS7 segment freed";
    ASSERT_NE(block->spaces[1], nullptr);
    // The commit frees the old 0x100 + 0x400 = 0x500 bytes. The new 0x200 + 0x100 = 0x300 were not
    // yet taken when freeBefore was read, so 0x200 more are free now.
    EXPECT_EQ(slice->sBlockAllocator->freememory(), freeBefore + 0x500 - 0x300);
    EXPECT_EQ(slice->freePeBlocks.size(), 4090u);
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, BadOwnersMissingSBlockAndAbsentChangesAreRefused) {
  on_runtime([] {
    auto slice = make_slice();
    const babelPolicyAddrSpace_t record = program({1, 1});
    // Type 2 is neither VS nor SG. Allocation answers it with a result, while deallocatePeBlockAll
    // with the same type, below, ends the process.
    EXPECT_EQ(slice->allocatePeBlock(2, {1}, &record), kOsmPeBlockInvalidOwner);
    EXPECT_TRUE(
        contains(event_texts(), "Invalid config entity type for PeBlock owner, type=2  (osm_policy_memory.cpp("));

    struct Fatal {
      const char* what;
      std::function<void(osmscpisl_SliceInfo&)> act;
      const char* text;
    };
    const Fatal cases[] = {
        {"commit without change", [](osmscpisl_SliceInfo& s) { s.commitInFlightPeBlock(); },
         "Invalid in flight PeBlock  (osm_policy_memory.cpp("},
        {"parameters without change",
         [](osmscpisl_SliceInfo& s) {
           scpiPeBlockParams_t p;
           s.getInFlightPeBlockParameters(&p);
         },
         "Invalid in flight PeBlock  ("},
        {"invalidating an absent service", [](osmscpisl_SliceInfo& s) { s.invalidatePeBlock(VS, {9}); },
         "VS entity does not exist (osm_policy_memory.cpp("},
        {"releasing an absent group", [](osmscpisl_SliceInfo& s) { s.deallocatePeBlock(SG, {9}); },
         "SG entity does not exist ("},
        {"releasing all of another kind", [](osmscpisl_SliceInfo& s) { s.deallocatePeBlockAll(2); },
         "Invalid config entity type for PeBlock owner, type=2"},
        {"allocating without SBlock",
         [&](osmscpisl_SliceInfo& s) {
           s.deinitSBlock();
           // The service is added so that the missing SBlock is the one thing wrong with the call.
           s.vsAdd(1);
           s.allocatePeBlock(VS, {1}, &record);
         },
         "Sblock allocator uninitialized  (osm_policy_memory.cpp("},
    };
    for (const Fatal& c : cases) {
      SCOPED_TRACE(c.what);
      // A slice of its own for each case, as the fatal end breaks the call off and may leave the
      // slice half changed.
      auto victim = make_slice();
      EXPECT_TRUE(ends_fatally([&] { c.act(*victim); }));
      EXPECT_TRUE(contains(event_texts(), c.text));
    }

    scpiCopyPolicyMemSpace_t copy;
    copy.words[0] = 77;
    // With nothing to copy the call returns 0 and writes nothing, so a caller has to look at the
    // result before it reads the words.
    EXPECT_EQ(slice->getNextCopyPolicyMemorySpace(&copy), 0);
    EXPECT_EQ(copy.words[0], 77u) << "left untouched";
  });
}

TEST(OsmPolicyMemory, ACorruptSBlockFreeListEndsTheProcessThroughTheSliceErrorOutput) {
  on_runtime([] {
    auto slice = make_slice();
    slice->vsAdd(1);
    AddressBlock* head = slice->sBlockAllocator->find(0x100, 0x20100);
    ASSERT_NE(head, nullptr);
    // The single free range starts at 0x20100. Pointing it to itself makes a list without an end,
    // which the allocator has to notice instead of walking it forever.
    head->next = head;
    const babelPolicyAddrSpace_t record = program({1, 1});
    EXPECT_TRUE(ends_fatally([&] { slice->allocatePeBlock(VS, {1}, &record); }));
    // Takes the loop out before the slice is destroyed, so that a walk of the list comes to an end
    // again.
    head->next = nullptr;
    event_texts(1);
  });
}

TEST(OsmPolicyMemory, ThePrintoutShowsEverySectionAndTheSegments) {
  on_runtime([] {
    auto slice = make_slice(0);
    test::printed().clear();
    slice->printSliceInfo(test::print_to_text);
    EXPECT_EQ(test::printed(),
              "   scpiSmState: OSMSCPISL_SMSTATE_IDLE\n"
              "   -= SBlock =-\n         Valid: 0\n         Base:   0x00000000\n         Length: 0x00000000\n"
              "   -= End SBlock =-\n"
              "   -= Virtual Services =-\n   -= End Virtual Services =-\n"
              "   -= Request Policies =-\n   -= End Request Policies =-\n"
              "   -= Service Groups =-\n   -= End Service Groups =-\n"
              "   -= Response Policies =-\n   -= End Response Policies =-\n"
              "   -= Real Services =-\n   -= End Real Services =-\n");

    // State 26 has a name while its neighbours 25 and 27 have none, so names go by exact value and
    // not by a range. A state without a name is printed with its number.
    for (uint32_t state : {20u, 21u, 24u, 25u, 27u}) {
      slice->scpiSmState = state;
      test::printed().clear();
      slice->printSliceInfo(test::print_to_text);
      EXPECT_EQ(test::printed().substr(0, test::printed().find('\n') + 1),
                "   scpiSmState: Unknown: " + std::to_string(state) + "\n");
    }
    slice->scpiSmState = 26;
    test::printed().clear();
    slice->printSliceInfo(test::print_to_text);
    EXPECT_EQ(test::printed().rfind("   scpiSmState: OSMSCPISL_SMSTATE_END_STATE\n", 0), 0u);

    slice->scpiSmState = 0;
    slice->initSBlock(kBase, kLength);
    // AS5 is left out, so the printout goes from AS4 straight to AS6. AS4 takes 0x100 at 0xfff00
    // and AS6 takes 0x200 below it at 0xffd00, printed with the base as 0x400ffd00.
    ASSERT_EQ(install(*slice, VS, 3, program({1, 1}, {}, {2, 0x200})), kOsmPeBlockReady);
    slice->vsData(3)->nsh = 77;
    slice->vsData(3)->tteGroupId = 2;
    slice->sgAdd(4);
    test::printed().clear();
    slice->printSliceInfo(test::print_to_text);
    EXPECT_NE(test::printed().find("      VSID: 0003\n         state: OSMSCPISL_ENTITY_STATE_INACTIVE\n"
                                   "         previous state: OSMSCPISL_ENTITY_STATE_INACTIVE\n"
                                   "         Time of last state change: "),
              std::string::npos);
    // The time differs from run to run, so the text on both sides of it is checked instead. What
    // ctime returns already ends in a line break, and the NSH line has to follow it with no empty
    // line between.
    const size_t changed = test::printed().find("Time of last state change: ");
    EXPECT_EQ(test::printed().find('\n', changed) + 1, test::printed().find("         NSH: 77\n"))
        << "ctime's own line break";
    EXPECT_NE(
        test::printed().find("         NSH: 77\n         NP ID: 0\n         NP Port ID: 0\n         TTE GroupID: 2\n"
                             "         PeBlock:\n            Policy Offset: 4\n"
                             "            AS4 Base   Address: 0x400fff00\n"
                             "            AS4 SBlock Address: 0x000fff00\n"
                             "            AS4 SBlock Length:  0x00000100\n"
                             "            AS6 Base   Address: 0x400ffd00\n"),
        std::string::npos);
    EXPECT_NE(test::printed().find("      SGID: 0004\n"), std::string::npos);
    EXPECT_NE(test::printed().find("         PeBlock: NONE\n   -= End Service Groups =-\n"), std::string::npos);

    // The registry puts a line with slot and engine index, two digits each, before and after the
    // slice's own printout.
    osmscpisl registry;
    registry.createSlice({2, 1}, 0, 0, nullptr);
    test::printed().clear();
    registry.printSliceInfo(test::print_to_text);
    EXPECT_EQ(test::printed().rfind("--== SCPI-SubLayer Slice (slot:02 engineIndex:01) ==--\n   scpiSmState: ", 0), 0u);
    EXPECT_NE(test::printed().find(
                  "   -= End Real Services =-\n--== End SCPI-SubLayer Slice (slot:02 engineIndex:01) ==--\n"),
              std::string::npos);
    event_texts(1);
  });
}

}  // namespace
}  // namespace duza
