// The CMP's register map, generated from its register document, entered
// into a registry: its 62 rows as 1082 entries without overlap, the rows
// whose masks, sizes or geometry stand out, names inside its arrays and its
// window, the VI windows' flags, a second registration, and the process
// registry and the slice's model agreeing with it.
#include "duza/system/cmp_spec_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common_spec_class_vregs.h"
#include "duza/system/c14regs.h"
#include "duza/system/testing/reg_map_check.h"
#include "hw/c14/c14.h"

namespace duza {
namespace {

constexpr Address kViFifo = 0xD8000000, kViRespHead = 0xD8018010, kViWindow = 0x20000;

class CmpRegInfo : public testing::Test {
 protected:
  void SetUp() override { cmp_spec_info::add_registers(&info_); }

  std::string name(Address address) {
    char buffer[48];
    return info_.addr_name(address, buffer, sizeof buffer);
  }

  VregsRegInfo info_;
};

TEST_F(CmpRegInfo, SixtyTwoRowsMakeTenEightyTwoEntriesWithoutOverlap) {
  EXPECT_EQ(info_.count(), 1082u) << "47 registers, 11 whole arrays, 4 x 256 VI window entries";
  const reg_map_check::Walk w = reg_map_check::walk(info_);
  EXPECT_EQ(w.overlap, "");
  ASSERT_EQ(w.names.size(), 1082u);
  EXPECT_EQ(w.names.front(), "R_CmpRam");
  EXPECT_EQ(w.names[1], "R_CmpCfg");
  EXPECT_EQ(w.names.back(), "R_PciIntCount");
  // Each entry is named by a register class of the CMP's unit.
#define NAME(c) #c,
  const std::set<std::string> classes = {COMMON_SPEC_CLASS_VREGS_CLASSES(NAME)};
#undef NAME
  for (const std::string& entry : w.names) EXPECT_TRUE(classes.contains(entry.substr(0, entry.find('[')))) << entry;
}

TEST_F(CmpRegInfo, RowsThatStandOut) {
  const reg_map_check::Row cases[] = {
      {"R_CmpRam", 0x80000000, 0x20000000, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0x10},
      {"R_CmpCfg", 0xD0000000, 4, 0, 0xFFF, 0xFFF, 0x200, 0xFFF, 0},
      {"R_CmpError", 0xD0000004, 4, 0, 0xFFFFF, 0xFFFF, 0, 0xFFFFF, 2},
      {"R_CmpRev", 0xD0000028, 4, 0, 0xF006FFFF, 0, 0x20081, 0x2FFFF, 0},
      {"R_CmpCodes", 0xD0000200, 128 * 4, 4, 0x7F, 0x7F, 0, 0x7F, 0},
      // Write-only.
      {"R_CmpUserTrigger", 0xD0010000, 4, 0, 0, 3, 0, 0, 2},
      {"R_CmpVitRam", 0xD0040000, 2048 * 4, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0},
      {"R_CmpSubDmaProt", 0xD0080000, 32768 * 4, 4, 0x800000FF, 0x800000FF, 0, 0, 0},
      {"R_CmpMbmCfg", 0xD0400000, 4, 0, 0xFFFF, 0x107, 0x8, 0x10F, 0xA},
      {"R_CmpMbmTotUse", 0xD044FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 0xA},
      {"R_CmpCacTagCam", 0xD0506000, 1536 * 4, 4, 0, 0xFFFFFFFF, 0, 0, 0x1A},
      {"R_CmpDmcPopCfg", 0xD0F00010, 16, 4, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0},
      {"R_CmpDmcRingFrequency", 0xD0F0003C, 4, 0, 0x3FF, 0, 0, 0, 9},
      {"R_PciMemBase", 0xDFFF0010, 4, 0, 0xE0000008, 0xE0000000, 0x80000008, 0xE0000008, 2},
      {"R_PciIntSet", 0xDFFF0084, 4, 0, 0, 1, 0, 1, 2},
  };
  for (const reg_map_check::Row& c : cases) reg_map_check::expectRow(info_, c);
}

TEST_F(CmpRegInfo, AddressesInsideArraysTheWindowAndTheGapsAreNamed) {
  struct Case {
    Address address;
    const char* name;
  };
  const Case cases[] = {
      {0xD0000200 + 8, "R_CmpCodes[2]"},
      {0xD0000200 + 64, "R_CmpCodes[10]"},  // index 16, in hexadecimal
      {0xD0000200 + 2, "R_CmpCodes[0]+2"},
      {kViFifo + kViWindow, "R_CmpViFifo[1]"},
      {kViRespHead + 5 * kViWindow, "R_CmpViRespHead[5]"},
      {kViFifo + 255 * kViWindow + 0x17FFC, "R_CmpViEopData[ff]"},
      {0x80000000 + 0x10000000, "R_CmpRam+10000000"},
      {0x80000000 + 0x20000000, ""},
      {0xD0000020, ""},  // between R_CmpErrState2 and R_CmpDebug
      {0xD0000008, "R_CmpBaseSubEvent"},
  };
  for (const Case& c : cases) EXPECT_EQ(name(c.address), c.name) << std::hex << c.address;
}

// A VI window array keeps its row's flags in the windows 0, 1, 2, 4, ...,
// 128 and 255 and marks the others; its names do not depend on it.
TEST_F(CmpRegInfo, TheViWindowsOfOtherIndexesAreMarked) {
  for (uint32_t window = 0; window < 256; ++window) {
    const VregsRegEntry* e = info_.find_by_addr(kViRespHead + window * kViWindow);
    ASSERT_NE(e, nullptr) << window;
    const bool kept = window == 255 || (window & (window - 1)) == 0;
    EXPECT_EQ(e->flags, kept ? 0x2u : 0x6u) << window;
  }
}

TEST_F(CmpRegInfo, ASecondRegistrationChangesNoLookup) {
  const std::vector<std::string> before = reg_map_check::walk(info_).names;
  cmp_spec_info::add_registers(&info_);
  EXPECT_EQ(info_.count(), 1082u);
  EXPECT_EQ(reg_map_check::walk(info_).names, before);
  EXPECT_EQ(name(0xD0000200 + 64), "R_CmpCodes[10]");
}

// The process registry names the CMP's registers by the map, where the
// slice's model keeps them; the wait buffers, which the map leaves out,
// by the model's place; and every CMP range of the dump list starts at a
// named register and ends inside one.
TEST_F(CmpRegInfo, TheProcessRegistryAndTheModelAgreeWithTheMap) {
  C14Regs::init();
  char buffer[48];
  struct Case {
    Address address;
    const char* name;
  };
  const Case cases[] = {
      {hw::c14::kCmpRegisters, "R_CmpCfg"},
      {hw::c14::kCmpError, "R_CmpError"},
      {hw::c14::kSubEventBaseRegister, "R_CmpBaseSubEvent"},
      {hw::c14::kCmpRevisionRegister, "R_CmpRev"},
      {hw::c14::kCmpVi, "R_CmpVitRam[0]"},
      {hw::c14::kPageTable, "R_CmpSubDmaProt[0]"},
      {hw::c14::kCmpMbm, "R_CmpMbmCfg"},
      {hw::c14::kCmpCache, "R_CmpCacCfg"},
      {hw::c14::kCmpDmc, "R_CmpDmcIntCfg"},
      {hw::c14::kCmpDmcStatus, "R_CmpDmcStatus"},
      {hw::c14::kCmpMemory, "R_CmpRam"},
      {hw::c14::kWaitBuffers + 64 * 3, "R_CmpWaitBuf[3]"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(C14Regs::addr_name(c.address, buffer, sizeof buffer), c.name) << std::hex << c.address;
  uint32_t ranges = 0;
  for (uint32_t i = 0; i + 1 < dump_info_count; ++i) {
    const C14RegDumpInfo& r = dump_info_values[i];
    if (r.start < 0xD0000000 || r.start >= 0xE0000000) continue;
    ++ranges;
    EXPECT_NE(C14Regs::reginfo()->find_by_addr(r.start), nullptr) << std::hex << r.start;
    EXPECT_NE(C14Regs::reginfo()->find_by_addr(r.start + r.bytes - 1), nullptr) << std::hex << r.start + r.bytes;
  }
  EXPECT_EQ(ranges, 12u);
}

}  // namespace
}  // namespace duza
