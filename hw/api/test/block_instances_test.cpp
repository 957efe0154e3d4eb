// The SMM's, SRP's and TTE's instances of the shared blocks (views in their
// units of the common unit's R_Bh, R_Cac, R_Cap, R_Dmc and R_Pcn
// registers): every instance the chips' tables name exists, derives from
// its block's register and prints its text, through either class.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common_spec_class_vregs.h"
#include "smm_spec_class_vregs.h"
#include "srp_spec_class_vregs.h"
#include "tte_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::list;
using vregs_test::with;

// Turns each class name of the units' lists into a string followed by a comma, so that the three
// expansions below join into one initializer list.
#define NAME(c) #c,
const std::set<std::string> kUnitClasses = {SMM_SPEC_CLASS_VREGS_CLASSES(NAME) SRP_SPEC_CLASS_VREGS_CLASSES(NAME)
                                                TTE_SPEC_CLASS_VREGS_CLASSES(NAME)};
#undef NAME

// Checks names and not objects: each register name of a block is put behind each of its instances'
// prefixes, and the result must be in the set taken from the units' class lists. R_SmmCap with
// BuffBase, for instance, asks for R_SmmCapBuffBase.
TEST(SharedBlockInstances, EveryInstanceOfTheChipsTablesIsAClassOfItsUnit) {
  const std::vector<std::string> cap = {"BuffBase",      "BuffBaseMask", "Cfg",        "State",
                                        "Time",          "TimeHi",       "TraceCfg",   "TraceCtrl",
                                        "TracePostFill", "TraceTail",    "TriggerTime"};
  const std::vector<std::string> dmc = {"BusCfg",           "Ctrl",          "DbgCtrl",       "EccErrStatus",
                                        "EccIntStatus",     "IntCfg",        "IntervalTimer", "PopCfg",
                                        "PosIntervalTimer", "RingFrequency", "Status"};
  const std::vector<std::string> pcn = {"Cfg", "Cnts", "Timeslice"};
  const std::vector<std::string> bh = {"HClassLimits", "HClassUse", "HShLimit",    "HShUse",    "LCfg",
                                       "LClassAlloc",  "LFailCnt",  "LGrandLimit", "LGrandUse", "LPeakUse",
                                       "LStkPtr",      "LTotLimit", "LTotUse"};
  const std::vector<std::string> cac = {"Cfg", "Data", "Tag", "TagCam", "TagState"};
  struct Instance {
    const char* prefix;
    const std::vector<std::string>* registers;
  };
  const Instance instances[] = {
      {"R_SmmCap", &cap}, {"R_SmmDmc0", &dmc}, {"R_SmmDmc1", &dmc}, {"R_SmmDmc2", &dmc}, {"R_SmmPcn", &pcn},
      {"R_SmmPm", &bh},   {"R_SmmSm", &bh},    {"R_SrpCap", &cap},  {"R_SrpDmc", &dmc},  {"R_SrpHsm", &bh},
      {"R_SrpTbh", &bh},  {"R_SrpPcn", &pcn},  {"R_TteCac", &cac},  {"R_TteCap", &cap},  {"R_TteDmc", &dmc},
      {"R_TtePcn", &pcn}, {"R_TteTbh", &bh},
  };
  size_t count = 0;
  for (const Instance& i : instances) {
    for (const std::string& r : *i.registers) {
      EXPECT_TRUE(kUnitClasses.contains(i.prefix + r)) << i.prefix + r;
      ++count;
    }
  }
  // A row lost from the tables would let the loop pass with less checked, so the total is fixed as
  // well: three instances of 11 Cap registers, five of 11 Dmc, three of 3 Pcn, five of 13 Bh and
  // one of 5 Cac are 33 + 55 + 9 + 65 + 5 = 167.
  EXPECT_EQ(count, 167u);
}

TEST(SharedBlockInstances, EachChipsInstancesPrintAsTheirBlock) {
  // The seed is fixed and the standard defines this generator's sequence, so a failing word comes
  // up again on every run.
  std::mt19937 random(198);
  for (int i = 0; i < 16; ++i) {
    // Two words, because the Cnts registers hold a Hi and a Lo word.
    const std::vector<uint32_t> w = {uint32_t(random()), uint32_t(random())};
    // One register is picked for each of the 17 instances, spread so that different registers of a
    // block get their turn.
    vregs_test::expectPrintsAsItsBlock<R_SmmCapState, R_CapState>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmDmc0Ctrl, R_DmcCtrl>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmDmc1PopCfg, R_DmcPopCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmDmc2Status, R_DmcStatus>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmPcnCnts, R_PcnCnts>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmPmLCfg, R_BhLCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_SmmSmHClassLimits, R_BhHClassLimits>(w);
    vregs_test::expectPrintsAsItsBlock<R_SrpCapBuffBaseMask, R_CapBuffBaseMask>(w);
    vregs_test::expectPrintsAsItsBlock<R_SrpDmcEccIntStatus, R_DmcEccIntStatus>(w);
    vregs_test::expectPrintsAsItsBlock<R_SrpHsmLStkPtr, R_BhLStkPtr>(w);
    vregs_test::expectPrintsAsItsBlock<R_SrpTbhLClassAlloc, R_BhLClassAlloc>(w);
    vregs_test::expectPrintsAsItsBlock<R_SrpPcnCfg, R_PcnCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_TteCacTag, R_CacTag>(w);
    vregs_test::expectPrintsAsItsBlock<R_TteCapTraceCfg, R_CapTraceCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_TteDmcBusCfg, R_DmcBusCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_TtePcnCnts, R_PcnCnts>(w);
    vregs_test::expectPrintsAsItsBlock<R_TteTbhHShUse, R_BhHShUse>(w);
  }
}

TEST(SharedBlockInstances, TheTextsTheBlocksDefine) {
  const uint32_t word = 0xB6D3A5E9;
  const std::string ctrl = list(R_DmcCtrl(word));
  // The text is spelled out once for the block, so the instances below are held to a known text
  // and not just to one another. The word ends in the bits 01001, which are the five values from
  // bit 4 down to bit 0.
  EXPECT_EQ(ctrl, "PosTxNoDelay=0, MemClrEnable=1, EssEnable=0, Enable=0, CfgChange=1");
  for (const std::string& text :
       {list(R_SmmDmc0Ctrl(word)), list(R_SmmDmc2Ctrl(word)), list(R_SrpDmcCtrl(word)), list(R_TteDmcCtrl(word))})
    EXPECT_EQ(text, ctrl);
  // The counter pair: word 1 is Hi and prints first.
  EXPECT_EQ(list(with<R_TtePcnCnts>({{0, 1}, {1, 2}})), "Hi=2, Lo=1");
  // Each pair is a word's index and its value. The values are below ten, so base 'd' gives the
  // same text as the call without a base.
  EXPECT_EQ(list(with<R_SrpPcnCnts>({{0, 1}, {1, 2}}), 'd'), "Hi=2, Lo=1");
  // The same bits twice, as mask and as size.
  EXPECT_EQ(list(R_SrpCapBuffBaseMask(0xFFC00000)), "mask=ffc, size=ffc");
  // Only the top 12 bits count: the 20 set bits below them leave both fields 0.
  EXPECT_EQ(list(R_SrpCapBuffBaseMask(0x000FFFFF)), "mask=0, size=0");
  // Where in the block an instance's register lies is its block's.
  EXPECT_EQ(R_SmmDmc2PopCfg::kOffset, 0x10u);
  EXPECT_EQ(R_SmmDmc2PopCfg::kEntries, 4u);
}

}  // namespace
}  // namespace duza
