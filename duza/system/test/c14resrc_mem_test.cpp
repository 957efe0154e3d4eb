// The region allocator: blocks from either end with their alignment and
// waste rules, fixed claims, and the texts of every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14resrc_mem.h"
#include "hw/api/c14_report.h"
#include "ose/test_kernel.h"

namespace duza::test {
namespace {

// Checks C14ResrcMem by table: each row brings a fresh region to a given bottom and top pointer,
// makes one call and compares the address, the error text and both pointers. The callbacks
// installed for a row write to the two globals here, errors to one and reported blocks to the
// other, so a row clears them before it starts. A block that is granted must be reported once and
// leave the pointers in order; a refused one must report an error and change nothing. A separate
// test covers the rounding of align.
std::string g_errors;
// One line for each block the observer is told of: address and size in hexadecimal, then the name,
// as in "2000 10 blk".
std::vector<std::string> g_described;

enum class Op { Malloc, Calloc, MallocTop, BotAlloc, TopAlloc };

// One call and its outcome. A refusal is written as result 0 with a nonempty error, which is
// searched for within the printed text, so a row may give just the telling part of a long message.
struct Case {
  const char* what;
  Address next;  // the bottom pointer before the call (botAlloc from the start)
  Address top;   // the top pointer before the call (topAlloc at it)
  Op op;
  Address sizeOrAddress;  // botAlloc/topAlloc: the address
  Address alignmentOrSize;
  // Reaches malloc, calloc and mallocTop; the two fixed claims take no such argument and ignore
  // what the row says.
  bool allowWaste;
  Address result;
  const char* error;  // "" for none
};

// The setup claims the bottom block from a literal 0 and takes a next of 0 to mean an untouched
// region, so another start would need changes there too.
constexpr Address kStart = 0;
constexpr Address kSize = 0x100000;

// Waste is the gap that alignment skips: from 0x1 to 0x20000 it is 0x1FFFF and refused unless
// allowed, from 0x10001 it is 0xFFFF and accepted. From the top, 0x100000 - 0x300 = 0xFFD00 is
// already a multiple of 0x100. A fixed block may touch the top pointer, 0x7000 + 0x1000 = 0x8000,
// but not cross it, as 0x7800 + 0x1000 = 0x8800 does. The row with top 0x100 and size 0x200 guards
// the subtraction, which would wrap below zero in unsigned arithmetic.
const Case kCases[] = {
    {"aligned up, 0xFFF wasted", 0x1001, kSize, Op::Malloc, 0x10, 0x1000, false, 0x2000, ""},
    {"calloc as malloc", 0x1001, kSize, Op::Calloc, 0x10, 0x1000, false, 0x2000, ""},
    {"0x1FFFF wasted", 0x1, kSize, Op::Malloc, 0x10, 0x20000, false, 0,
     "Allocation of 16 bytes with an alignment of 131072 bytes is wasting 131071 bytes!\n"},
    {"0x1FFFF wasted when allowed", 0x1, kSize, Op::Malloc, 0x10, 0x20000, true, 0x20000, ""},
    {"0xFFFF wasted", 0x10001, kSize, Op::Malloc, 0x10, 0x20000, false, 0x20000, ""},
    {"alignment 1", 0x1234, kSize, Op::Malloc, 0x10, 1, false, 0x1234, ""},
    {"alignment not a power of two", 0x1000, kSize, Op::Malloc, 0x10, 0x30, false, 0,
     "Allocation with an alignment of 0000000030, which is not a power of two!\n"},
    {"alignment 0", 0x1000, kSize, Op::MallocTop, 0x10, 0, false, 0,
     "Allocation with an alignment of 0000000000, which is not a power of two!\n"},
    {"from the top", 0x1000, kSize, Op::MallocTop, 0x300, 0x100, false, 0xFFD00, ""},
    {"out of memory at the bottom", 0x1000, 0x2000, Op::Malloc, 0x1001, 0x10, false, 0,
     "Out of top.dle memory!  Asked for 4097 bytes with an alignment of 16 bytes, 4096 avail\n"},
    {"out of memory at the top", 0x1000, 0x2000, Op::MallocTop, 0x1100, 0x100, false, 0,
     "Out of top.dle memory!  Asked for 4352 bytes with an alignment of 256 bytes, 4096 avail\n"},
    {"a size beyond 2^31 prints in hexadecimal", 0x1000, kSize, Op::Malloc, 0x180000000, 0x10, false, 0,
     "Asked for 0x0180000000 bytes"},
    {"top beyond the address space's start", 0x0, 0x100, Op::MallocTop, 0x200, 0x1, false, 0, "Out of top.dle memory!"},
    {"fixed at the bottom", 0x1000, kSize, Op::BotAlloc, 0x3000, 0x100, false, 0x3000, ""},
    {"fixed at the bottom below next", 0x4000, kSize, Op::BotAlloc, 0x3000, 0x100, false, 0,
     "Requested block (0x0000003000+[0..0x0000000100-1] overlaps prior allocations (up to 0x0000004000 and beyond "
     "0x0000100000) in top.dle memory.\n"},
    {"fixed at the top", 0x1000, 0x8000, Op::TopAlloc, 0x7000, 0x1000, false, 0x7000, ""},
    {"fixed at the top above top", 0x1000, 0x8000, Op::TopAlloc, 0x7800, 0x1000, false, 0,
     "overlaps prior allocations (up to 0x0000001000 and beyond 0x0000008000)"},
    {"fixed beyond the region", 0x1000, kSize, Op::BotAlloc, 0xFFF00, 0x200, false, 0,
     "Requested block (0x00000fff00+[0..0x200-1]) falls outside of top.dle memory.\n"},
};

class C14ResrcMemTable : public ::testing::TestWithParam<Case> {};

TEST_P(C14ResrcMemTable, Allocates) {
  const Case& c = GetParam();
  ose::test::in_kernel(
      [&] {
        // Both globals outlive a row, so text left by an earlier one would otherwise be taken for
        // this one's.
        g_errors.clear();
        g_described.clear();
        C14ReportHandlers previous = c14SetReportHandlers({nullptr, nullptr, [](duzaOstringstream& s) {
                                                             g_errors += s.view();
                                                             s.clear();
                                                           }});
        C14Acc::MemInfoObserver observer =
            C14Acc::setMemInfoObserver([](Address address, uint32_t bytes, const char* name) {
              // Room for 16 and 8 hexadecimal digits, two spaces and a short name; snprintf cuts a
              // longer name instead of overrunning.
              char text[64];
              std::snprintf(text, sizeof text, "%llx %x %s", (unsigned long long)address, bytes, name);
              g_described.push_back(text);
            });
        C14ResrcMem region("top.dle", kStart, kSize);
        // Brings the pointers to the row's start by claiming what lies outside them. For a top of
        // 0x8000 that is 0x100000 - 0x8000 = 0xF8000 bytes at 0x8000. A pointer already in place
        // is skipped, which avoids a claim of no bytes.
        if (c.top != kSize) region.topAlloc(c.top, kSize - c.top, "above");
        if (c.next != 0) region.botAlloc(0, c.next, "below");
        // The setup is asserted, not assumed: if a claim failed here, the outcome of the call
        // under test would say nothing about the row.
        ASSERT_EQ(g_errors, "");
        ASSERT_EQ(region.next(), c.next);
        ASSERT_EQ(region.endUnusedAddr(), c.top);
        // Drops the reports of "above" and "below", so that what remains comes from the call under
        // test.
        g_described.clear();

        Address result = 0;
        switch (c.op) {
          case Op::Malloc: result = region.malloc(c.sizeOrAddress, c.alignmentOrSize, "blk", c.allowWaste); break;
          case Op::Calloc: result = region.calloc(c.sizeOrAddress, c.alignmentOrSize, "blk", c.allowWaste); break;
          case Op::MallocTop: result = region.mallocTop(c.sizeOrAddress, c.alignmentOrSize, "blk", c.allowWaste); break;
          case Op::BotAlloc: result = region.botAlloc(c.sizeOrAddress, c.alignmentOrSize, "blk"); break;
          case Op::TopAlloc: result = region.topAlloc(c.sizeOrAddress, c.alignmentOrSize, "blk"); break;
        }
        EXPECT_EQ(result, c.result);
        if (*c.error == '\0') {
          EXPECT_EQ(g_errors, "");
          // The fixed claims take the address first and the size second, so their size stands in
          // the other field.
          Address bytes = c.op == Op::BotAlloc || c.op == Op::TopAlloc ? c.alignmentOrSize : c.sizeOrAddress;
          char text[64];
          // The observer gets the size as 32 bits, hence the narrowing. The one row with a larger
          // size, 0x180000000, is a refusal and does not come this way.
          std::snprintf(text, sizeof text, "%llx %x blk", (unsigned long long)result, unsigned(bytes));
          // Comparing the whole vector also proves that the block was reported exactly once.
          EXPECT_EQ(g_described, std::vector<std::string>{text});
          // The order that holds after a granted block: start, bottom pointer, top pointer, end of
          // the region. What is available is the gap between the two pointers.
          EXPECT_LE(region.startAddr(), region.next());
          EXPECT_LE(region.next(), region.endUnusedAddr());
          EXPECT_LE(region.endUnusedAddr(), region.startAddr() + region.size());
          EXPECT_EQ(region.avail(), region.endUnusedAddr() - region.next());
        } else {
          EXPECT_NE(g_errors.find(c.error), std::string::npos) << g_errors;
          // The line names the region where the unit would, "top." cut.
          EXPECT_NE(g_errors.find(":dle:"), std::string::npos) << g_errors;
          EXPECT_TRUE(g_described.empty());
          EXPECT_EQ(region.next(), c.next) << "a refused block moves nothing";
          EXPECT_EQ(region.endUnusedAddr(), c.top);
        }
        // Puts back the observer and handlers that were in force before the row, so that later
        // tests do not write into these globals.
        C14Acc::setMemInfoObserver(observer);
        c14SetReportHandlers(previous);
      },
      ose::test::virtual_config());
}

INSTANTIATE_TEST_SUITE_P(C14ResrcMem, C14ResrcMemTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Test names may hold only letters, digits and underscores, so "aligned
                           // up, 0xFFF wasted" becomes "aligned_up__0xFFF_wasted". The names must
                           // be unique within the suite, so two rows may not differ in punctuation
                           // alone. The cast is needed because isalnum is undefined for negative
                           // char values.
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(C14ResrcMem, AlignRoundsUp) {
  ose::test::in_kernel(
      [] {
        g_errors.clear();
        C14ReportHandlers previous = c14SetReportHandlers({nullptr, nullptr, [](duzaOstringstream& s) {
                                                             g_errors += s.view();
                                                             s.clear();
                                                           }});
        C14ResrcMem region("sram", 0, 0x1000);
        EXPECT_EQ(region.align(0, 0x100), 0u);
        EXPECT_EQ(region.align(0x100, 0x100), 0x100u);
        EXPECT_EQ(region.align(0x101, 0x100), 0x200u);
        // An address above 32 bits must keep its upper part, which a mask of only 32 bits would
        // cut off.
        EXPECT_EQ(region.align(0xFF00000001, 0x1000), 0xFF00001000u);
        EXPECT_EQ(g_errors, "");
        // Only the error counts here; the value returned for a bad alignment is not looked at.
        region.align(0x10, 3);
        EXPECT_NE(g_errors.find("Cannot align an address to (N * 3); it is not a power of two!\n"), std::string::npos)
            << g_errors;
        EXPECT_EQ(C14Resrc::debug(), 5);
        EXPECT_STREQ(region.name(), "sram");
        c14SetReportHandlers(previous);
      },
      ose::test::virtual_config());
}

}  // namespace
}  // namespace duza::test
