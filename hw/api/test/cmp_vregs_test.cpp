// The command processor's own register classes (hw/api/vregs/cmp.xml): every
// register's printout held against texts written from its field table, and
// the words the boot and the dumps print (revision, errors, error state).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Golden;
using vregs_test::print;

// Fills the members of a row that depend only on the class, among them the print function and the
// name that the tests below read. What is left to write by hand is the reserved mask and the two
// texts.
#define REG(R) VREGS_GOLDEN(R)

// The zero text of R_CmpError, kept apart because of its length. Adjacent literals are joined with
// nothing between them, so the comma and space that end one piece are part of the expected
// printout.
constexpr const char* kErrorZero =
    "AnyErr=0, RtnBitsErr=0, MacLoopErr=0, UserErr=0, BufErr=0, FlightInvErr=0, ViInvErr=0, CinLengthErr=0, "
    "CinCmdErr=0, CinTwoViErr=0, CinAddrErr=0, RouDmaErr=0, CouNoDuzaErr=0, CouLengthErr=0, MacroInvErr=0, "
    "SubCmdErr=0, RdmaErr=0";

// Each row gives the mask of reserved bits, then the text of a zero word and the text with the
// field bits set. The mask and the second text must agree on widths: R_CmpCfg reserves 0xFFFFF000,
// which leaves 12 bits, six for the one-bit flags and six for DuzaMemLog=3f. Fields may overlap.
// In R_CmpError, AnyErr=fffff covers 20 bits, and the 16 flags after it show the lower 16 of them
// again.
const Golden kGolden[] = {
    {REG(R_CmpCfg), 0xFFFFF000,
     "TteUsageEvents=0, CacheFlush=0, PciSingleThread=0, Pci64Ena=0, TraceTraffic=0, NoMbmDealloc=0, DuzaMemLog=0",
     "TteUsageEvents=1, CacheFlush=1, PciSingleThread=1, Pci64Ena=1, TraceTraffic=1, NoMbmDealloc=1, DuzaMemLog=3f"},
    {REG(R_CmpRev), 0x0FF90000, "SrpExists=0, DleExists=0, TteExists=0, SmmExists=0, OnDle=0, Vis256=0, Rev=?E",
     "SrpExists=1, DleExists=1, TteExists=1, SmmExists=1, OnDle=1, Vis256=1, Rev=?E"},
    {REG(R_CmpError), 0xFFF00000, kErrorZero,
     "AnyErr=fffff, RtnBitsErr=1, MacLoopErr=1, UserErr=1, BufErr=1, FlightInvErr=1, ViInvErr=1, CinLengthErr=1, "
     "CinCmdErr=1, CinTwoViErr=1, CinAddrErr=1, RouDmaErr=1, CouNoDuzaErr=1, CouLengthErr=1, MacroInvErr=1, "
     "SubCmdErr=1, RdmaErr=1"},
    {REG(R_CmpErrState), 0x0010FF00, "Src=DUZA, Cmd=NULLC, FxbSrcNum=0, Subscr=s00",
     "Src=?E, Cmd=?E, FxbSrcNum=f, Subscr=sff"},
    {REG(R_CmpErrState2), 0x7FFFFFFF, "PciInt=0", "PciInt=1"},
    {REG(R_CmpCodes), 0xFFFFFF80, "NoDuza=0, VariableLen=0, MultiResp=0, Length=0",
     "NoDuza=1, VariableLen=1, MultiResp=1, Length=f"},
    {REG(R_CmpSubDmaProt), 0x7FFFFF00, "Valid=0, Subscr=s00", "Valid=1, Subscr=sff"},
    {REG(R_CmpUserTrigger), 0xFFFFFFFC, "Nmi=0, Trigger=0", "Nmi=1, Trigger=1"},
    {REG(R_CmpBaseSubEvent), 0x000FFFFF, "Base=0", "Base=fff"},
    {REG(R_CmpFlightBase), 0x000FFFFF, "Base=0", "Base=fff"},
    {REG(R_CmpFlightTop), 0x000FFFFF, "Top=0", "Top=fff"},
    {REG(R_CmpMacroBase), 0x0000FFFF, "Base=0", "Base=ffff"},
    {REG(R_CmpTraceBase), 0x000FFFFF, "Base=0", "Base=fff"},
    {REG(R_CmpTraceTop), 0x000FFFFF, "Top=0", "Top=fff"},
    {REG(R_CmpTraceNext), 0x0000003F, "Addr=0", "Addr=3ffffff"},
    {REG(R_CmpDebug), 0xFFFF0000, "NoAckTag=0", "NoAckTag=ffff"},
    {REG(R_CmpIrqCtl), 0, "Interval=0", "Interval=ffffffff"},
    {REG(R_CmpRam), 0, "Data=0", "Data=ffffffff"},
    {REG(R_CmpVitRam), 0, "Data=0", "Data=ffffffff"},
    {REG(R_CmpViFifo), 0, "SOP=0", "SOP=ffffffff"},
    {REG(R_CmpViEop), 0, "Eop=0", "Eop=ffffffff"},
    {REG(R_CmpViEopData), 0, "EopData=0", "EopData=ffffffff"},
    {REG(R_CmpViRespHead), 0, "RespQTail=0", "RespQTail=ffffffff"},
    {REG(R_PciId), 0, "Dev=0, Vend=0", "Dev=ffff, Vend=ffff"},
    {REG(R_PciSubId), 0, "Dev=0, Vend=0", "Dev=ffff, Vend=ffff"},
    {REG(R_PciCmd), 0x00CFFEB9,
     "PErrSig=0, SErrDet=0, MAbtRec=0, TAbtRec=0, TAbtSig=0, DevSelTim=0, DParErr=0, Mhz66=0, NewCap=0, SerrEna=0, "
     "PErrResp=0, MasEna=0, MemEna=0",
     "PErrSig=1, SErrDet=1, MAbtRec=1, TAbtRec=1, TAbtSig=1, DevSelTim=3, DParErr=1, Mhz66=1, NewCap=1, SerrEna=1, "
     "PErrResp=1, MasEna=1, MemEna=1"},
    {REG(R_PciRev), 0, "ClassCode=0, Rev=0", "ClassCode=ffffff, Rev=ff"},
    {REG(R_PciCtl), 0xFFFF00FF, "LatTime=0", "LatTime=ff"},
    {REG(R_PciMemBase), 0x1FFFFFF7, "Base=0, Pref=0", "Base=7, Pref=1"},
    {REG(R_PciIoPrfBase), 0x0FFFFFFF, "Base=0", "Base=f"},
    {REG(R_PciCap), 0xFFFFFF00, "CapPtr=0", "CapPtr=ff"},
    {REG(R_PciLat), 0, "MaxLat=0, MinGnt=0, IntReg=0, IntLine=0", "MaxLat=ff, MinGnt=ff, IntReg=ff, IntLine=ff"},
    {REG(R_PciXId), 0xFF800000, "SplitCnt=0, RdCnt=0, RelaxOrder=0, DParRecov=0, NextCap=0, CapId=0",
     "SplitCnt=7, RdCnt=3, RelaxOrder=1, DParRecov=1, NextCap=ff, CapId=ff"},
    {REG(R_PciXStat), 0xC0000000,
     "RcvdSplitErr=0, DsnMaxRdSz=0, DsnMaxSplit=0, DsnMaxRdByt=0, DevComplex=0, UnexpSplitErr=0, SplitDiscErr=0, "
     "Mhz133=0, Bus64=0, BusNum=0, DevNum=0, FuncNum=0",
     "RcvdSplitErr=1, DsnMaxRdSz=7, DsnMaxSplit=7, DsnMaxRdByt=3, DevComplex=1, UnexpSplitErr=1, SplitDiscErr=1, "
     "Mhz133=1, Bus64=1, BusNum=ff, DevNum=1f, FuncNum=7"},
    {REG(R_PciIntCount), 0xFF000000, "Count=0", "Count=ffffff"},
    {REG(R_PciIntSet), 0xFFFFFFFE, "Int0=0", "Int0=1"},
    {REG(R_PciIntStatClr), 0xFFFFFFFE, "Int0=0", "Int0=1"},
};

// The set-bits text shows the width of each numeric field, since a field of n bits prints 2^n-1. A
// changed order, name or width therefore no longer matches its row.
TEST(C14CmpRegs, EveryRegisterPrintsItsFieldsInOrder) {
  for (const Golden& g : kGolden) vregs_test::expectZeroAndOnes(g);
}

// Works in both directions on the same mask: reserved bits must leave no trace in the text, and a
// bit outside the mask must change it. A mask with a bit too many or too few is caught by one side
// or the other.
TEST(C14CmpRegs, ReservedBitsNeverPrintAndEveryOtherBitDoes) {
  for (const Golden& g : kGolden) {
    vregs_test::expectReservedBitsNeverPrint(g);
    // A single bit of the revision names no revision: it prints "?E" as 0 does.
    const uint32_t unnamed = g.print == &print<R_CmpRev> ? 0xFFFFu : 0u;
    // Tries each bit alone against the zero text. For R_CmpRev, recognised by comparing the row's
    // function pointer, the low 16 bits are left out because they hold Rev, which prints as a name
    // and not as a number. Its flags, such as Vis256 at bit 17, are still tried.
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // The unsigned literal keeps the shift into bit 31 well defined.
      const uint32_t word = 1u << bit;
      if (((g.reserved | unnamed) & word) == 0) {
        EXPECT_NE(g.print(word, ", ", 'h'), g.zero) << g.name << " bit " << bit;
      }
    }
  }
}

TEST(C14CmpRegs, SampleWordsPrintAsTheBootAndTheDumpsShowThem) {
  // The printout is owned by the case, as it is produced while the table is being built. All the
  // words are thus printed before the first comparison.
  struct Case {
    std::string printed;
    const char* want;
  };
  // Cases without a separator or base rely on the defaults of print, a comma with a space and
  // hexadecimal. For a decimal trace take 0x84A, which is 2048 + 64 + 10: bit 11 gives
  // TteUsageEvents=1, bit 6 gives NoMbmDealloc=1, and the low six bits give DuzaMemLog=10. In
  // 0x61E9002A the top four bits are 6, bits 27..21 are 15, bits 19..16 are 9 and the low byte is
  // 2a.
  const Case cases[] = {
      {print<R_CmpRev>(0x20081), "SrpExists=0, DleExists=0, TteExists=0, SmmExists=0, OnDle=0, Vis256=1, Rev=HEAD"},
      {print<R_CmpRev>(0x20083), "SrpExists=0, DleExists=0, TteExists=0, SmmExists=0, OnDle=0, Vis256=1, Rev=?E"},
      {print<R_CmpRev>(0xF0040080),
       "SrpExists=1, DleExists=1, TteExists=1, SmmExists=1, OnDle=1, Vis256=0, Rev=BOOTMIN"},
      // Only CinCmdErr: the aggregate first, in the stream's radix.
      {print<R_CmpError>(0x100, ", ", 'd'),
       "AnyErr=256, RtnBitsErr=0, MacLoopErr=0, UserErr=0, BufErr=0, FlightInvErr=0, ViInvErr=0, CinLengthErr=0, "
       "CinCmdErr=1, CinTwoViErr=0, CinAddrErr=0, RouDmaErr=0, CouNoDuzaErr=0, CouLengthErr=0, MacroInvErr=0, "
       "SubCmdErr=0, RdmaErr=0"},
      {print<R_CmpError>(0x100, ", ", 'h'),
       "AnyErr=100, RtnBitsErr=0, MacLoopErr=0, UserErr=0, BufErr=0, FlightInvErr=0, ViInvErr=0, CinLengthErr=0, "
       "CinCmdErr=1, CinTwoViErr=0, CinAddrErr=0, RouDmaErr=0, CouNoDuzaErr=0, CouLengthErr=0, MacroInvErr=0, "
       "SubCmdErr=0, RdmaErr=0"},
      // A bit of 19..16 shows in the aggregate only.
      {print<R_CmpError>(0x40000, ", ", 'd'),
       "AnyErr=262144, RtnBitsErr=0, MacLoopErr=0, UserErr=0, BufErr=0, FlightInvErr=0, ViInvErr=0, CinLengthErr=0, "
       "CinCmdErr=0, CinTwoViErr=0, CinAddrErr=0, RouDmaErr=0, CouNoDuzaErr=0, CouLengthErr=0, MacroInvErr=0, "
       "SubCmdErr=0, RdmaErr=0"},
      // SRP (6) sent SESC (15) for subscriber 0x2a, fxb source 9: names and "s" with two hex digits in either radix.
      {print<R_CmpErrState>(0x61E9002A, ", ", 'h'), "Src=SRP, Cmd=SESC, FxbSrcNum=9, Subscr=s2a"},
      {print<R_CmpErrState>(0x61E9002A, ", ", 'd'), "Src=SRP, Cmd=SESC, FxbSrcNum=9, Subscr=s2a"},
      {print<R_CmpErrState>(0x17E00005, " ", 'd'), "Src=CMP Cmd=MACROR FxbSrcNum=0 Subscr=s05"},
      {print<R_CmpErrState>(0x90000000, " ", 'd'), "Src=?E Cmd=NULLC FxbSrcNum=0 Subscr=s00"},
      {print<R_CmpCfg>(0xFFFFFFFF, "\n\t"),
       "TteUsageEvents=1\n\tCacheFlush=1\n\tPciSingleThread=1\n\tPci64Ena=1\n\tTraceTraffic=1\n\tNoMbmDealloc=1\n\t"
       "DuzaMemLog=3f"},
      {print<R_CmpCfg>(0x84A, ", ", 'd'),
       "TteUsageEvents=1, CacheFlush=0, PciSingleThread=0, Pci64Ena=0, TraceTraffic=0, NoMbmDealloc=1, DuzaMemLog=10"},
      {print<R_CmpSubDmaProt>(0x80000007), "Valid=1, Subscr=s07"},
      {print<R_CmpUserTrigger>(0x2), "Nmi=1, Trigger=0"},
  };
  // One side is a std::string, so this compares characters and not addresses.
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.want);
}

// Compares two classes with each other and not with a written text, so it proves agreement only. A
// field changed in both classes alike would still pass here.
TEST(C14CmpRegs, TheChipsBlockCopiesPrintExactlyAsTheSharedBlocks) {
  // Zero and all ones bring out differences in names and widths. The two mixed words are needed
  // for position: two layouts with equal widths but shifted fields would print alike for the first
  // two words.
  for (uint32_t word : {0u, 0xFFFFFFFFu, 0x12345678u, 0xB6D3A5E9u}) {
    EXPECT_EQ(print<R_CmpMbmCfg>(word), print<R_BhLCfg>(word)) << std::hex << word;
    EXPECT_EQ(print<R_CmpCacCfg>(word), print<R_CacCfg>(word)) << std::hex << word;
    EXPECT_EQ(print<R_CmpDmcCtrl>(word), print<R_DmcCtrl>(word)) << std::hex << word;
    EXPECT_EQ(print<R_CmpMbmPeakUse>(word, " ", 'd'), print<R_BhLPeakUse>(word, " ", 'd')) << std::hex << word;
  }
}

// The setters take the value of the field, not an address, so the caller shifts the address down
// by the position of the field's low bit. The braces zero each register first, which lets the
// whole word be compared afterwards.
TEST(C14CmpRegs, SettersKeepTheBaseRegistersAddressBitsInPlace) {
  R_CmpFlightBase base{};
  // 0x12345678 >> 20 is 0x123, and the setter puts it back at bits 31..20. The low 20 address bits
  // are lost, giving 0x12300000, so a base must be aligned to 1 MB to survive.
  base.setBase(0x12345678u >> 20);
  EXPECT_EQ(base.word(0), 0x12300000u);
  R_CmpMacroBase macros{};
  // Here the low 16 bits are already zero, so the address comes back whole.
  macros.setBase(0xABCD0000u >> 16);
  EXPECT_EQ(macros.word(0), 0xABCD0000u);
  R_CmpTraceNext next{};
  // The six bits below Addr are reserved, which makes the unit 64 bytes. 0x40001040 is a multiple
  // of 64 and comes back unchanged.
  next.setAddr(0x40001040u >> 6);
  EXPECT_EQ(next.word(0), 0x40001040u);
  R_CmpUserTrigger trigger{};
  // Nmi is bit 1 and Trigger is bit 0. The expected 0x2 also shows that setting Nmi leaves Trigger
  // clear.
  trigger.setNmi(1);
  EXPECT_EQ(trigger.word(0), 0x2u);
}

}  // namespace
}  // namespace duza
