// The register registry: arrays as entries, names by address, the search
// for the next register, the printed dump; the register dump list.
#include "duza/system/vregs_reg_info.h"

#include <gtest/gtest.h>

#include <string>

#include "duza/system/c14regs.h"
#include "hw/api/c14_report.h"
#include "hw/c14/c14.h"

namespace duza {
namespace {

// The handler below captures nothing, so it reaches the text of the living Printed through this
// pointer.
std::string* g_out = nullptr;

// What the registry prints, while it lives.
struct Printed {
  std::string text;
  C14ReportHandlers previous;
  Printed() {
    // Set before the handler goes in, because the handler appends through it from its first call
    // on.
    g_out = &text;
    previous = c14SetReportHandlers({[](duzaOstringstream& s) {
      *g_out += s.view();
      s.clear();
    }});
  }
  ~Printed() { c14SetReportHandlers(previous); }
};

// The sixth number after the name's stride and first index is an end, not a count: 7 up to but not
// including 27 gives 20 entries, 16 bytes apart, with indices 7 to 26.
TEST(VregsRegInfo, AnArrayOfMoreThan16ElementsListsFirstLastAndPowersOfTwo) {
  VregsRegInfo r;
  r.add_register(0x1000, 4, "R_x", 16, 7, 27, 1, 2, 3, 4, 0x10);
  ASSERT_EQ(r.count(), 20u);
  std::string unlisted;
  for (uint32_t i = 0; i < 20; ++i) {
    const VregsRegEntry* e = r.find_by_addr(0x1000 + 16 * i);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->size, 4u);
    EXPECT_EQ(e->stride, 4u) << "an element's stride is its size";
    EXPECT_EQ(e->index, 7 + i);
    EXPECT_EQ(e->m3, 3u);
    EXPECT_EQ(e->flags & 0x10, 0x10u);
    if (e->flags & VregsRegEntry::kUnlisted) unlisted += std::to_string(i) + " ";
  }
  // These are positions in the array, not register indices. Listed are the first (0), the powers
  // of two 1, 2, 4, 8 and 16, and the last (19); the other 13 carry kUnlisted.
  EXPECT_EQ(unlisted, "3 5 6 7 9 10 11 12 13 14 15 17 18 ");
  // Sixteen elements are the boundary: one entry each, and none of them flagged.
  VregsRegInfo sixteen;
  sixteen.add_register(0x1000, 4, "R_y", 16, 0, 16, 0, 0, 0, 0, 0);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(sixteen.find_by_addr(0x1000 + 16 * i)->flags, 0u) << i;
}

TEST(VregsRegInfo, NamesAndTheNextRegister) {
  VregsRegInfo r;
  // Stride equals size, so the elements leave no gaps and merge into one entry: indices 0x10 to
  // 0x1f, 16 elements of 8 bytes, 0x80 bytes in all.
  r.add_register(0x2000, 8, "R_x", 8, 0x10, 0x20, 0, 0, 0, 0, 0);  // one entry for the array
  r.add_register(0x3000, 4, "R_plain", 0, 0, 0, 0, 0, 0, 0, 0);
  r.add_register(0x3000, 4, "R_second", 0, 0, 0, 0, 0, 0, 0, 0);  // the first entry stays
  ASSERT_EQ(r.count(), 2u);
  EXPECT_EQ(r.find_by_addr(0x2000)->size, 0x80u);
  char buffer[32];
  // Offset 20 is element 2 with 4 bytes over; the index counts from 0x10 and prints in hex, hence
  // 12 and "+4".
  EXPECT_STREQ(r.addr_name(0x2000 + 2 * 8 + 4, buffer, sizeof buffer), "R_x[12]+4");
  EXPECT_STREQ(r.addr_name(0x2000 + 8, buffer, sizeof buffer), "R_x[11]");
  EXPECT_STREQ(r.addr_name(0x3002, buffer, sizeof buffer), "R_plain+2");
  EXPECT_STREQ(r.addr_name(0x2080, buffer, sizeof buffer), "") << "between the registers";
  // Six bytes hold five characters and the terminator.
  EXPECT_STREQ(r.addr_name(0x2000 + 2 * 8 + 4, buffer, 6), "R_x[1") << "cut to the buffer";
  struct Case {
    Address at;
    Address found;  // 0: none
  };
  // An address inside an entry finds that entry, not the one after it. 0x2080 is the first byte
  // past the array and moves on to 0x3000; 0x3004 lies past the last entry and finds nothing.
  const Case cases[] = {{0x100, 0x2000},  {0x2000, 0x2000}, {0x207F, 0x2000},
                        {0x2080, 0x3000}, {0x3003, 0x3000}, {0x3004, 0}};
  for (const Case& c : cases) {
    const VregsRegEntry* e = r.find_by_next_addr(c.at);
    EXPECT_EQ(e != nullptr ? e->address : 0, c.found) << std::hex << c.at;
  }
  EXPECT_EQ(r.find_by_addr(0x2080), nullptr);
  EXPECT_EQ(VregsRegInfo().find_by_next_addr(0), nullptr);
}

TEST(VregsRegInfo, TheDumpPrintsEveryEntry) {
  VregsRegInfo r;
  // Added with the higher address first, while the dump is expected in ascending order.
  r.add_register(0x20D0000004, 4, "R_err", 0, 0, 0, 0, 0, 0, 0, 0);
  // Indices 3 and 4 of 32 bytes each make one entry of 0x40 bytes, so the inclusive end printed is
  // 00d004003f.
  r.add_register(0x00D0040000, 32, "R_vi", 32, 3, 5, 0, 0, 0, 0, 0);
  Printed printed;
  r.dump();
  EXPECT_EQ(printed.text,
            "VregsRegInfo dump\n"
            "  REnt: Address 00d0040000 - 00d004003f  Reg R_vi[3]  Size 0000000040\n"
            "  REnt: Address 20d0000004 - 20d0000007  Reg R_err  Size 0000000004\n");
}

TEST(VregsRegInfo, TheDumpListAscendsEndsWithZeroAndLiesInTheModel) {
  ASSERT_GE(dump_info_count, 2u);
  EXPECT_EQ(dump_info_values[dump_info_count - 1].start, 0u);
  EXPECT_EQ(dump_info_values[dump_info_count - 1].bytes, 0u);
  // Stops one short of the count, since the last element is the zero terminator checked above.
  for (uint32_t i = 0; i + 1 < dump_info_count; ++i) {
    const C14RegDumpInfo& r = dump_info_values[i];
    SCOPED_TRACE(std::to_string(i));
    EXPECT_GE(r.bytes, 4u);
    EXPECT_LE(r.bytes, 131072u);
    if (i > 0) {
      // Ranges may touch but not overlap.
      EXPECT_GE(r.start, dump_info_values[i - 1].start + dump_info_values[i - 1].bytes);
    }
    // Addresses below 4 GiB pass without a matching register window; those above must lie wholly
    // inside a single one.
    const bool pci = (r.start >> 32) == 0;
    bool inModel = false;
    for (const hw::c14::RegisterWindow& w : hw::c14::kRegisterWindows)
      inModel = inModel || (r.start >= w.address && r.start + r.bytes <= w.address + w.bytes);
    EXPECT_TRUE(pci || inModel) << std::hex << r.start;
    EXPECT_NE(C14Regs::reginfo()->find_by_next_addr(r.start), nullptr);
  }
  Address next = 0;
  uint32_t bytes = 0;
  ASSERT_TRUE(C14Regs::nextRegToDump(0, &next, &bytes));
  EXPECT_EQ(next, 0xD0000000u);
  EXPECT_EQ(bytes, 4u);
  ASSERT_TRUE(C14Regs::nextRegToDump(0xD0000201, &next, &bytes));
  EXPECT_EQ(next, 0xD0010000u) << "the first range starting at or after";
  // The terminator sits at count - 1, so the last real range is at count - 2.
  const C14RegDumpInfo& last = dump_info_values[dump_info_count - 2];
  ASSERT_TRUE(C14Regs::nextRegToDump(last.start, &next, &bytes));
  EXPECT_EQ(next, last.start);
  // Only a range's start counts: one byte past it finds nothing, even though that byte is still
  // inside the range.
  EXPECT_FALSE(C14Regs::nextRegToDump(last.start + 1, &next, &bytes)) << "above the last range";
  char buffer[40];
  // Byte offset 32 * 3 + 8 is 104, which is 4-byte word 26, or 1a in hex.
  EXPECT_STREQ(C14Regs::addr_name(0x00D0040000 + 32 * 3 + 8, buffer, sizeof buffer), "R_CmpVitRam[1a]")
      << "word 2 of VI 3's CmpVi";
  EXPECT_STREQ(C14Regs::addr_name(0x2035000028, buffer, sizeof buffer), "R_DleDmcEccIntStatus");
}

}  // namespace
}  // namespace duza
