// The SMM's register map entered into a registry: every row in address
// order without overlap, the rows whose masks, sizes or geometry stand out,
// the windows beyond 32 bits, and names of addresses inside its arrays.
#include "duza/system/smm_spec_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duza/system/c14acc.h"
#include "duza/system/c14regs.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "duza/system/testing/reg_map_check.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/smm_structs.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "smm_spec_class_vregs.h"

namespace duza {
namespace {

using reg_map_check::Walk;
using reg_map_check::walk;

// A block's rows in offset order: the page or stream manager's, a memory
// controller's.
std::vector<std::string> bufferHandler(const std::string& prefix) {
  std::vector<std::string> names;
  for (const char* r : {"LCfg", "LStkPtr", "LFailCnt", "LGrandLimit", "HShLimit", "HShUse", "LGrandUse", "LPeakUse",
                        "LTotLimit", "LTotUse", "HClassLimits", "HClassUse", "LClassAlloc"})
    names.push_back(prefix + r);
  return names;
}
std::vector<std::string> memoryController(const std::string& prefix) {
  std::vector<std::string> names;
  for (const char* r : {"IntCfg", "BusCfg", "PopCfg", "Ctrl", "Status", "EccIntStatus", "EccErrStatus", "DbgCtrl",
                        "IntervalTimer", "PosIntervalTimer", "RingFrequency"})
    names.push_back(prefix + r);
  return names;
}

std::vector<std::string> inAddressOrder() {
  std::vector<std::string> names = {"R_SmmRev",        "R_SmmInit",
                                    "R_SmmAuxIntStat", "R_SmmIntStat",
                                    "R_SmmMemCfg",     "R_SmmPgCfg",
                                    "R_SmmSTBase",     "R_SmmStrmCfg",
                                    "R_SmmHeapBase",   "R_SmmHashTotalEntries",
                                    "R_SmmSCTBase",    "R_SmmMaxStreamLength",
                                    "R_SmmDebugCfg"};
  for (const auto& block : {bufferHandler("R_SmmPm"), bufferHandler("R_SmmSm"), memoryController("R_SmmDmc0"),
                            memoryController("R_SmmDmc1")})
    names.insert(names.end(), block.begin(), block.end());
  for (const char* r : {"Cfg", "BuffBase", "BuffBaseMask", "State", "TraceTail", "TraceCfg", "TracePostFill",
                        "TraceCtrl", "Time", "TriggerTime", "TimeHi"})
    names.push_back(std::string("R_SmmCap") + r);
  for (const char* r : {"R_SmmPcnCfg", "R_SmmPcnTimeslice", "R_SmmPcnCnts"}) names.push_back(r);
  const auto dmc2 = memoryController("R_SmmDmc2");
  names.insert(names.end(), dmc2.begin(), dmc2.end());
  names.push_back("R_SmmCtrlRam");
  names.push_back("R_SmmRam");
  return names;
}

class SmmRegInfo : public testing::Test {
 protected:
  void SetUp() override { smm_spec_info::add_registers(&info_); }
  VregsRegInfo info_;
};

TEST_F(SmmRegInfo, EveryRowInAscendingAddressOrderWithoutOverlap) {
  const std::vector<std::string> names = inAddressOrder();
  ASSERT_EQ(names.size(), 88u);
  EXPECT_EQ(info_.count(), 88u) << "every array is one entry";
  const Walk w = walk(info_);
  EXPECT_EQ(w.overlap, "");
  EXPECT_EQ(w.names, names);
  VregsRegInfo planted;
  smm_spec_info::add_registers(&planted);
  planted.add_register(0x4000610010, 4, "R_Planted", 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NE(walk(planted).overlap, "") << "a register planted inside the counters";
}

TEST_F(SmmRegInfo, RowsThatStandOut) {
  const reg_map_check::Row cases[] = {
      {"R_SmmRev", 0x4000000000, 4, 0, 0x3FFFFF, 0, 0x27, 0xFFFF, 0},
      {"R_SmmIntStat", 0x400000000C, 4, 0, 0xE83FFFFF, 0xC03FFFF8, 0, 0xE83FFFFF, 2},
      {"R_SmmDebugCfg", 0x4000000040, 4, 0, 0xEF8F7, 0xEF8F7, 0, 0xEF8F7, 0},
      // Write-only; bits 9:8 take writes but read nothing back.
      {"R_SmmCapTraceCtrl", 0x4000500020, 4, 0, 0, 0x7, 0, 0, 2},
      {"R_SmmPcnCfg", 0x4000600000, 4, 0, 0xCFF, 0x300, 0x1, 0xFFF, 2},
      // Four elements 0x10 bytes below a 64 KiB boundary.
      {"R_SmmPmLTotLimit", 0x400012FFF0, 16, 4, 0xFFFF, 0xFFFF, 0, 0, 8},
      {"R_SmmPmLTotUse", 0x400014FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      {"R_SmmSmLTotLimit", 0x400022FFF0, 16, 4, 0xFFFF, 0xFFFF, 0, 0, 8},
      {"R_SmmSmLTotUse", 0x400024FFF0, 16, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      {"R_SmmSmLClassAlloc", 0x40002E0000, 1024, 4, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0, 3},
      {"R_SmmPmHClassUse", 0x40001C0000, 252 * 4, 4, 0xFFFFFF, 0xFFFFFF, 0, 0, 10},
      // The only array of 8-byte elements.
      {"R_SmmPcnCnts", 0x4000610000, 2048, 8, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0},
      {"R_SmmDmc2PopCfg", 0x4000700010, 16, 4, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0},
      {"R_SmmDmc1RingFrequency", 0x400040003C, 4, 0, 0x3FF, 0, 0, 0, 9},
      // The memory windows, sizes beyond 32 bits.
      {"R_SmmCtrlRam", 0x4F00000000, 0x100000000, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 16},
      {"R_SmmRam", 0x5000000000, 0x1000000000, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 16},
  };
  for (const reg_map_check::Row& c : cases) reg_map_check::expectRow(info_, c);
  for (const std::string& name : inAddressOrder()) {
    const VregsRegEntry& e = reg_map_check::entry(info_, name);
    EXPECT_EQ(e.size > 0xFFFFFFFF, name == "R_SmmCtrlRam" || name == "R_SmmRam") << name;
    if (e.stride == 0 && e.size <= 0xFFFFFFFF) {
      EXPECT_EQ(e.size, 4u) << name;
    }
  }
}

TEST_F(SmmRegInfo, AddressesInsideArraysAndWindowsAreNamed) {
  char buffer[48];
  struct Case {
    Address address;
    const char* name;
  };
  const Case cases[] = {
      {0x4000610000 + 5 * 8, "R_SmmPcnCnts[5]"},
      {0x4000610000 + 5 * 8 + 4, "R_SmmPcnCnts[5]+4"},
      {0x4000610000 + 256 * 8, ""},
      {0x40001E0000 + 4 * 255, "R_SmmPmLClassAlloc[ff]"},
      {0x4000000030, "R_SmmMaxStreamLength"},
      {0x400000002C, ""},
      {0x4FFFFFFFFC, "R_SmmCtrlRam+fffffffc"},
      {0x5FFFFFFFFF, "R_SmmRam+fffffffff"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(info_.addr_name(c.address, buffer, sizeof buffer), c.name) << std::hex << c.address;
}

TEST_F(SmmRegInfo, TheProcessRegistryAndTheDumpListFollowTheMap) {
  C14Regs::init();
  char buffer[48];
  EXPECT_STREQ(C14Regs::addr_name(0x4000000000, buffer, sizeof buffer), "R_SmmRev");
  EXPECT_STREQ(C14Regs::addr_name(0x4000610000 + 5 * 8, buffer, sizeof buffer), "R_SmmPcnCnts[5]");
  EXPECT_STREQ(C14Regs::addr_name(0x4000700024, buffer, sizeof buffer), "R_SmmDmc2Status");
  EXPECT_EQ(reg_map_check::expectDumpRangesInMap(info_, [](Address a) { return a >> 36 == 4; }), 11u);
}

}  // namespace

namespace test {
namespace {

class SmmRegsOnModel : public ViOnModel {};

// The revision the model holds, and a hash bucket and a stream-table entry
// planted in the SMM's memory read back through a VI at the hash table's
// address in the registry's data window, as their words say.
TEST_F(SmmRegsOnModel, TheRevisionAndStructuresReadThroughAVi) {
  run([&] {
    C14Acc acc(vi_);
    R_SmmRev rev(acc.readLong(Address(0x4000000000)));
    EXPECT_EQ(rev.getRev(), 0x27u);
    duzaOstringstream stream;
    stream << rev.dump(", ");
    EXPECT_EQ(std::string(stream.view()),
              "DataFlatMem=0, SplitMem=0, MinDebug=0, ConstPgCfg=0, ConstMemCfg=0, FasterPosClk=0, Rev=BOOTMAX");

    // A bucket and a stream-table entry, 32 bytes each, at the start of the
    // SMM's data memory (R_SmmRam), paged in the model.
    constexpr uint64_t kBucket = 0x5000000000, kEntry = kBucket + 32;
    uint8_t memory[64];
    const uint32_t bucketWords[8] = {0x0000048d, 0x12340000, 0x00000401, 0, 0, 0, 0, 0};
    const uint32_t entryWords[8] = {0xfffffff0, 0x00000020, 0x00c00005 | 1u << 30, 0x00000010 | 1u << 6 | 1, 0, 0,
                                    0,          0};
    for (uint32_t w = 0; w < 8; ++w) {
      ose::put32(memory, 4 * w, bucketWords[w]);
      ose::put32(memory, 32 + 4 * w, entryWords[w]);
    }
    ASSERT_TRUE(hw::c14::c14_write_paged_memory(model_, kBucket, memory, sizeof memory));
    SmmHashBucket bucket{};
    StreamTableEntry2 entry{};
    for (uint32_t w = 0; w < 8; ++w) {
      bucket.setWord(w, acc.readLong(Address(kBucket + 4 * w)));
      entry.setWord(w, acc.readLong(Address(kEntry + 4 * w)));
    }
    oOut.clear();
    oOut << bucket;
    // Entry 0: Alloc (bit 0), SID 0x123 (25:2), PPID 0x11234 (word 2's low
    // bits over word 1's high half); entry 1: Alloc alone (bit 74).
    EXPECT_EQ(std::string(oOut.view()),
              "  Entry-0:  alloc=1, strId=0x000123, sPSN=0x0, pPID=0x11234, split=0\n"
              "  Entry-1:  alloc=1, strId=0x000000, sPSN=0x0, pPID=0x0, split=0\n");
    oOut.clear();
    oOut << entry;
    EXPECT_EQ(std::string(oOut.view()),
              "s03:g5, sn=(fffffff0:00000010), length=32, users=2, xtndr=0, notify=SMM (tag=0x40000001, "
              "notifyLen=0), ssnMoved=1");
    oOut.clear();
    EXPECT_EQ(printed_.errors, "");
  });
}

}  // namespace
}  // namespace test
}  // namespace duza
