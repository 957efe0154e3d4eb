// The DLE's instances of the shared capture, DRAM-controller and
// performance-counter blocks (views in dle.xml of the common unit's
// registers), its compressed latency, and the registers of its pre-parse
// contexts' RAMs: each printout held against its block or its table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common_spec_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/dle_summaries.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Layout;
using vregs_test::printRecord;
using vregs_test::withWords;

// ---------------------------------------------------------------------------
// Capture, DMC and PCN instances

TEST(DleCapDmcPcn, EveryInstancePrintsAsItsBlocksRegister) {
  // The fixed seed gives the same words on each run, because the standard defines the sequence of
  // this engine. A failure can be repeated.
  std::mt19937 random(189);
  for (int i = 0; i < 16; ++i) {
    // Two words are drawn because R_DlePcnCnts is built from two. The casts are needed where the
    // engine's result type is wider than 32 bits, since braces refuse a narrowing conversion.
    // Braces also fix the order of the two draws.
    const std::vector<uint32_t> w = {uint32_t(random()), uint32_t(random())};
    // The DLE's class comes first and the block's class second. The list has 11 capture, 11 DMC
    // and 3 PCN pairs, and their sum is the 25 checked at the end of the test. An instance added
    // to the unit needs a pair here as well as a new count there.
    vregs_test::expectPrintsAsItsBlock<R_DleCapCfg, R_CapCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapBuffBase, R_CapBuffBase>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapBuffBaseMask, R_CapBuffBaseMask>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapState, R_CapState>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTraceTail, R_CapTraceTail>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTraceCfg, R_CapTraceCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTracePostFill, R_CapTracePostFill>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTraceCtrl, R_CapTraceCtrl>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTime, R_CapTime>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTriggerTime, R_CapTriggerTime>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleCapTimeHi, R_CapTimeHi>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcIntCfg, R_DmcIntCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcBusCfg, R_DmcBusCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcPopCfg, R_DmcPopCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcCtrl, R_DmcCtrl>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcStatus, R_DmcStatus>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcEccIntStatus, R_DmcEccIntStatus>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcEccErrStatus, R_DmcEccErrStatus>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcDbgCtrl, R_DmcDbgCtrl>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcIntervalTimer, R_DmcIntervalTimer>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcPosIntervalTimer, R_DmcPosIntervalTimer>(w);
    vregs_test::expectPrintsAsItsBlock<R_DleDmcRingFrequency, R_DmcRingFrequency>(w);
    vregs_test::expectPrintsAsItsBlock<R_DlePcnCfg, R_PcnCfg>(w);
    vregs_test::expectPrintsAsItsBlock<R_DlePcnTimeslice, R_PcnTimeslice>(w);
    vregs_test::expectPrintsAsItsBlock<R_DlePcnCnts, R_PcnCnts>(w);
  }
  // The texts the blocks give, through the DLE's classes.
  EXPECT_EQ(printRecord(R_DleCapState(0x20000000), " "),
            "rev=ALIGN_1MB portCapturing=0 portAvail=0 wrapped=0 triggered=0 state=IDLE");
  // Word 0 is the low half and word 1 the high half, yet the high half prints first.
  EXPECT_EQ(printRecord(withWords<R_DlePcnCnts>({1, 2})), "Hi=2, Lo=1");
  // The 25 instances are the DLE's unit's; the common unit has none.
  auto instances = [](const std::vector<std::string>& names) {
    // Counts by the prefix of the class name, so a new register whose name starts with one of
    // these three changes the count even if it has no pair above.
    return std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.starts_with("R_DleCap") || n.starts_with("R_DleDmc") || n.starts_with("R_DlePcn");
    });
  };
// The class lists are macros that apply their argument to each class. This one turns a class into
// its quoted name and a comma, which makes the list a braced initializer for the vector of names;
// a trailing comma is allowed there.
#define NAME(c) #c,
  EXPECT_EQ(instances({DLE_SPEC_CLASS_VREGS_CLASSES(NAME)}), 25);
  EXPECT_EQ(instances({COMMON_SPEC_CLASS_VREGS_CLASSES(NAME)}), 0);
#undef NAME
}

// The code has 12 bits: an exponent in bits 11..10 and a 10-bit mantissa. The steps are 1, 16, 256
// and 4096 cycles, and each range starts one step after the last value of the range before. 0x631
// has exponent 1 and mantissa 0x231 = 561, so it is 1024 + 561 * 16 = 10000 cycles.
TEST(DleCapDmcPcn, TheLatencyDecodesByItsExponentAndPrintsCyclesOrKiloCycles) {
  // The rows sit on both sides of each change of exponent and of the change of unit. 9984 still
  // prints as four digits, while 10000 is divided by 1024 and prints as 9.77k. The last row has
  // bits set above the code, and they are ignored.
  const struct {
    uint32_t word;
    uint32_t cycles;
    const char* text;
  } cases[] = {
      {0x000, 0, "0000 cycles"},         {0x007, 7, "0007 cycles"},           {0x3FF, 1023, "1023 cycles"},
      {0x400, 1024, "1024 cycles"},      {0x630, 9984, "9984 cycles"},        {0x631, 10000, "9.77k cycles"},
      {0x7FF, 17392, "16.98k cycles"},   {0x800, 17408, "17.00k cycles"},     {0xBFF, 279296, "272.75k cycles"},
      {0xC00, 279552, "273.00k cycles"}, {0xFFF, 4469760, "4365.00k cycles"}, {0xFFFFF005, 5, "0005 cycles"},
  };
  for (const auto& c : cases) {
    const DleCapFloatLatnc latency(c.word);
    EXPECT_EQ(latency.toInteger(), c.cycles) << std::hex << c.word;
    // The text is the same in both bases: the stream's base must not turn the cycle count into
    // hexadecimal.
    for (char base : {'h', 'd'}) {
      // A new stream for each base, as the view would otherwise hold the earlier text too.
      duzaOstringstream stream;
      stream.setBase(base);
      stream << latency;
      EXPECT_EQ(stream.view(), c.text) << std::hex << c.word << " " << base;
    }
  }
  // Monotonic over every code, whatever the bits above them.
  std::mt19937 random(1890);
  // Carries the value of the code before, which is what ties the four ranges together. At 0x800 it
  // holds 17392, and the new value is 17408.
  uint32_t previous = 0;
  for (uint32_t code = 0; code < 4096; ++code) {
    const uint32_t cycles = DleCapFloatLatnc(code).toInteger();
    // Code 0 has no predecessor, and its value 0 is not greater than the initial 0.
    if (code != 0) {
      EXPECT_GT(cycles, previous) << code;
    }
    previous = cycles;
    // Random bits above the 12 of the code, which must change neither the value nor, beyond the
    // length limit below, the text.
    const uint32_t high = uint32_t(random()) & ~0xFFFu;
    EXPECT_EQ(DleCapFloatLatnc(high | code).toInteger(), cycles) << code;
    duzaOstringstream stream;
    stream << DleCapFloatLatnc(high | code);
    // The largest code prints as "4365.00k cycles", 15 characters, so the bound leaves some room.
    EXPECT_LT(stream.view().size(), 20u) << code;
  }
}

// ---------------------------------------------------------------------------
// Context RAMs

#define LAYOUT(T) VREGS_LAYOUT(T)
// After the class come the reserved bits and the texts for zero, for set bits in hexadecimal and
// for the same in decimal. The stream tag shows its bits twice: lineNstate is a whole 16-bit half
// word, and the five fields after it split those 16 bits as 1 + 1 + 2 + 4 + 8. Four lines fill two
// words.
const Layout kContextLayouts[] = {
    {LAYOUT(R_DleCtxRegsRam0), {}, {}, "data=0", "data=ffffffff", "data=4294967295"},
    {LAYOUT(R_DleCtxStreamRam0), {}, {}, "data=0", "data=ffffffff", "data=4294967295"},
    {LAYOUT(R_DleCtxStreamRam4), {}, {}, "data=0", "data=ffffffff", "data=4294967295"},
    {LAYOUT(R_DleCtxStreamDmp0), {}, {}, "data=0", "data=ffffffff", "data=4294967295"},
    {LAYOUT(R_DleCtxStreamTag),
     {},
     {},
     "line3state=0, line3tagVal=0, line3fill=0, line3blkVal=0, line3vMask=0, line3tag=0, line2state=0, "
     "line2tagVal=0, line2fill=0, line2blkVal=0, line2vMask=0, line2tag=0, line1state=0, line1tagVal=0, "
     "line1fill=0, line1blkVal=0, line1vMask=0, line1tag=0, line0state=0, line0tagVal=0, line0fill=0, "
     "line0blkVal=0, line0vMask=0, line0tag=0",
     "line3state=ffff, line3tagVal=1, line3fill=1, line3blkVal=3, line3vMask=f, line3tag=ff, line2state=ffff, "
     "line2tagVal=1, line2fill=1, line2blkVal=3, line2vMask=f, line2tag=ff, line1state=ffff, line1tagVal=1, "
     "line1fill=1, line1blkVal=3, line1vMask=f, line1tag=ff, line0state=ffff, line0tagVal=1, line0fill=1, "
     "line0blkVal=3, line0vMask=f, line0tag=ff",
     "line3state=65535, line3tagVal=1, line3fill=1, line3blkVal=3, line3vMask=15, line3tag=255, "
     "line2state=65535, line2tagVal=1, line2fill=1, line2blkVal=3, line2vMask=15, line2tag=255, "
     "line1state=65535, line1tagVal=1, line1fill=1, line1blkVal=3, line1vMask=15, line1tag=255, "
     "line0state=65535, line0tagVal=1, line0fill=1, line0blkVal=3, line0vMask=15, line0tag=255"},
};
#undef LAYOUT

TEST(DleCtxRam, EveryClassPrintsItsFieldsInOrderInEitherBase) { vregs_test::expectLayouts(kContextLayouts); }

// dumpCout writes to the shared stream oOut, so the test has to clear it and choose its base
// before each dump. It ends the record with a newline, which the texts from printRecord do not
// have.
TEST(DleCtxRam, AWordPrintsAsItsFamilysFirstAndOneALineIntoOut) {
  for (const auto& [base, want] : {std::pair{'h', "data=12345678\n"}, std::pair{'d', "data=305419896\n"}}) {
    oOut.clear();
    oOut.setBase(base);
    R_DleCtxRegsRam9(0x12345678).dumpCout();
    EXPECT_EQ(oOut.view(), want) << base;
  }
  // The loop leaves oOut in decimal with text in it. It is emptied and put back to hexadecimal so
  // that neither is carried past this point.
  oOut.clear();
  oOut.setBase('h');
  std::mt19937 random(18900);
  for (int i = 0; i < 16; ++i) {
    const uint32_t word = uint32_t(random());
    for (char base : {'h', 'd'}) {
      // The first class of each family is the reference: StreamRam0 for StreamRam2, and StreamRam4
      // for StreamRam12.
      const std::string ram0 = printRecord(R_DleCtxStreamRam0(word), ", ", base);
      const std::string ram4 = printRecord(R_DleCtxStreamRam4(word), ", ", base);
      EXPECT_EQ(printRecord(R_DleCtxStreamRam2(word), ", ", base), ram0);
      EXPECT_EQ(printRecord(R_DleCtxStreamRam12(word), ", ", base), ram4);
      EXPECT_EQ(printRecord(R_DleCtxRegsRam15(word), ", ", base), printRecord(R_DleCtxRegsRam0(word), ", ", base));
      EXPECT_EQ(printRecord(R_DleCtxStreamDmp3(word), ", ", base), printRecord(R_DleCtxStreamDmp0(word), ", ", base));
    }
  }
  // The two stream RAM families are classes apart.
  static_assert(!std::is_base_of_v<R_DleCtxStreamRam0, R_DleCtxStreamRam12>);
  // Checked on the types because a printout cannot show it: both families print a single data
  // field with the same text. StreamRam12 belongs with StreamRam4, so code that takes one family
  // by its base class does not accept the other.
  static_assert(std::is_base_of_v<R_DleCtxStreamRam4, R_DleCtxStreamRam12>);
}

TEST(DleCtxRam, AStreamTagPrintsEachLinesStateThenItsFields) {
  EXPECT_EQ(printRecord(withWords<R_DleCtxStreamTag>({0, 0x80000000})),
            "line3state=8000, line3tagVal=1, line3fill=0, line3blkVal=0, line3vMask=0, line3tag=0, line2state=0, "
            "line2tagVal=0, line2fill=0, line2blkVal=0, line2vMask=0, line2tag=0, line1state=0, line1tagVal=0, "
            "line1fill=0, line1blkVal=0, line1vMask=0, line1tag=0, line0state=0, line0tagVal=0, line0fill=0, "
            "line0blkVal=0, line0vMask=0, line0tag=0");
  // 0x5A12 splits into tagVal 0, fill 1, blkVal 01, vMask a and tag 12, from the top bit down.
  // Only the end of the text is looked for, as the other lines are zero.
  EXPECT_TRUE(vregs_test::has(printRecord(withWords<R_DleCtxStreamTag>({0x00005A12, 0})),
                              "line0state=5a12, line0tagVal=0, line0fill=1, line0blkVal=1, line0vMask=a, line0tag=12"));
}

}  // namespace
}  // namespace duza
