// The SMM's enumerations, registers and memory structures
// (hw/api/vregs/smm.xml, smm_structs.cpp): names and long texts to the
// letter, registers held against texts written from their layouts, a hash
// bucket's entries against a plain bit extraction from the layout's
// positions, and the bucket's and the stream-table entry's printers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/c14_report.h"
#include "hw/api/smm_structs.h"
#include "ose/test_kernel.h"
#include "smm_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

// ---------------------------------------------------------------------------
// Enumerations

TEST(SmmEnums, UnnamedValuesAnswerUnknownFromBothOperations) {
  // The list samples the gaps rather than naming all of them. With the two runs added below it
  // holds 48 values under 300, while 197 names among 0 to 299 leave 103 values without one; the
  // total further down accounts for the rest. 256 and 1000 lie past eight bits: a lookup that cut
  // its argument to a byte would turn 256 into 0 and answer TOTAL.
  std::vector<uint32_t> unnamed = {1, 2, 3, 4, 5, 6, 7, 11, 15, 146, 148, 174, 175, 227, 231, 246, 247, 255, 256, 1000};
  for (uint32_t v = 199; v <= 223; ++v) unnamed.push_back(v);
  for (uint32_t v = 236; v <= 239; ++v) unnamed.push_back(v);
  for (uint32_t v : unnamed) {
    EXPECT_STREQ(SmmPoint::ascii(v), "?E") << v;
    EXPECT_STREQ(SmmPoint::description(v), "?E") << v;
  }
  // The sweep pins the exact number of names, so a name added or lost fails here even when its
  // value is in none of the lists. It also holds the two lookups to the same gaps: a value may not
  // have a name without a text, nor a text without a name.
  uint32_t named = 0;
  for (uint32_t v = 0; v < 300; ++v) {
    named += std::string(SmmPoint::ascii(v)) != "?E";
    EXPECT_EQ(std::string(SmmPoint::ascii(v)) == "?E", std::string(SmmPoint::description(v)) == "?E") << v;
  }
  EXPECT_EQ(named, 197u);
  // Each row carries the lookup as a plain function pointer, so a single loop can count the names
  // of unrelated enumerations; the string tells a failure which one it was.
  struct Count {
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t named;
  };
  for (const Count& c : {Count{"SmmCmPoint", SmmCmPoint::ascii, 7}, Count{"SmmDRPoint", SmmDRPoint::ascii, 6},
                         Count{"SmmDWPoint", SmmDWPoint::ascii, 6}, Count{"SmmDmcPoint", SmmDmcPoint::ascii, 16},
                         Count{"SmmEmPoint", SmmEmPoint::ascii, 6}, Count{"SmmHmPoint", SmmHmPoint::ascii, 16},
                         Count{"SmmPdPoint", SmmPdPoint::ascii, 7}, Count{"SmmScPoint", SmmScPoint::ascii, 32},
                         Count{"SmmDebugMuxSel_e", SmmDebugMuxSel_e::ascii, 16},
                         Count{"SmmDiagRdSel_e", SmmDiagRdSel_e::ascii, 13}, Count{"SmmRev", SmmRev::ascii, 2}})
    EXPECT_EQ(vregs_test::countNamed(c.ascii), c.named) << c.what;
  // Six names with holes at 2 and 4 cannot be a run from 0, so the last of them is 7 or more. The
  // count alone would not notice a name that had slid into a hole.
  for (uint32_t v : {2u, 4u, 8u}) {
    EXPECT_STREQ(SmmDWPoint::ascii(v), "?E") << v;
    EXPECT_STREQ(SmmDWPoint::description(v), "?E") << v;
  }
  // The select is four bits wide in SmmDiagWrReg, so the register can hold these three values
  // although the enumeration's thirteen names leave them out.
  for (uint32_t v : {13u, 14u, 15u}) EXPECT_STREQ(SmmDiagRdSel_e::ascii(v), "?E") << v;
  // 16 is the first value after R_BUSY at 15, and 255 is what the eight-bit field of SmmDiagWrReg
  // holds when all its bits are set.
  for (uint32_t v : {16u, 100u, 255u}) EXPECT_STREQ(SmmDebugMuxSel_e::ascii(v), "?E") << v;
  // 37 and 40 are the neighbours of the two named revisions, 38 and 39. The last value is 0x127,
  // whose low byte is the 0x27 of BOOTMAX: the lookup has to compare the whole argument and not
  // its low byte.
  for (uint32_t v : {0u, 37u, 40u, 0x27u + 0x100}) EXPECT_STREQ(SmmRev::ascii(v), "?E") << v;
}

// The texts are compared as they stand, odd spacing and hyphens included, so tidying one in the
// register description fails here.
TEST(SmmEnums, TextsToTheLetter) {
  struct Case {
    const char* what;
    const char* (*text)(uint32_t);
    uint32_t value;
    const char* expected;
  };
  // Long texts stop at 80 characters, and a point's text is cut after its unit's name has been put
  // in front. Point 132 shows it: "Hash Manager " takes 13 characters, which leaves 67 for the
  // text of HM 4 and ends it at "oper" instead of "epoch c". Points 99 and 100 therefore share one
  // text, as what would tell them apart lies past the cut. Point 103 has 79 characters, "read"
  // being one shorter than "write".
  const Case cases[] = {
      {"HM 4, cut at 80", SmmHmPoint::description, 4,
       "HM is waiting for EM to accept an increment of either the data operation epoch c"},
      {"point 132", SmmPoint::description, 132,
       "Hash Manager HM is waiting for EM to accept an increment of either the data oper"},
      {"DR 1", SmmDRPoint::description, 1, "DFA Header FIFO near- full"},
      {"DW 0", SmmDWPoint::description, 0, "DFA Header FIFO near full"},
      {"point 99", SmmPoint::description, 99,
       "Stream Controller OAU is blocking dispatch of a channel 0 write operation due to"},
      {"point 100", SmmPoint::description, 100,
       "Stream Controller OAU is blocking dispatch of a channel 0 write operation due to"},
      {"point 103", SmmPoint::description, 103,
       "Stream Controller OAU is blocking dispatch of a channel 0 read operation due to"},
      {"SC 3", SmmScPoint::description, 3,
       "OAU is blocking dispatch of a channel 0 write operation due to a full status FIF"},
      {"DMC client 0", SmmDmcPoint::description, 0, "Read request from Client Channel 0 s data path"},
      {"point 0", SmmPoint::description, 0, "Total"},
      {"point 0", SmmPoint::ascii, 0, "TOTAL"},
      {"point 13", SmmPoint::ascii, 13, "POS_DLE__RX0_STALL"},
      {"point 13", SmmPoint::description, 13, "Dle Pos Backpressuring Rx0 channel"},
      {"point 47", SmmPoint::ascii, 47, "DMC0__DMC_BUSY"},
      {"point 81", SmmPoint::description, 81, "Dmc1 s client counters Write request from Client Channel 0 s data path"},
      {"point 151", SmmPoint::ascii, 151, "DW_C0__BWB_IDLE"},
      {"point 189", SmmPoint::ascii, 189, "DR_C2__HDS_STALL"},
      {"point 198", SmmPoint::description, 198, "Page Dispatcher R2 FifoFull"},
      {"point 233", SmmPoint::ascii, 233, "TBMXB__D_POS2_O_NOTRDY"},
      {"point 233", SmmPoint::description, 233, "Transmit Bulk Message Crossbar Dest pos2_o backpressured"},
      {"point 254", SmmPoint::description, 254, "Split Count Manager CM is doing something or waiting"},
      {"mux 15", SmmDebugMuxSel_e::ascii, 15, "R_BUSY"},
      {"diag read 12", SmmDiagRdSel_e::ascii, 12, "R_SMMDBWRPOINTS"},
      {"revision 38", SmmRev::ascii, 38, "BOOTMIN"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text(c.value), c.expected) << c.what;
  // The bound is checked over the whole range and not just for the long texts picked above; values
  // without a name pass with the two characters of "?E".
  for (uint32_t v = 0; v < 300; ++v) EXPECT_LE(std::string(SmmPoint::description(v)).size(), 80u) << v;
}

// ---------------------------------------------------------------------------
// Registers

TEST(SmmRegs, TheRevisionPrintsItsNameAlone) {
  // The name stands without its number, so the text is the same in both bases: the other fields
  // are single bits and read 0 or 1 either way.
  struct Case {
    uint32_t word;
    const char* text;
  };
  // In the first word 0x15 sits above bit 16, which sets bits 20, 18 and 16: SplitMem, ConstPgCfg
  // and FasterPosClk. The last word sets the ten reserved bits 31 to 22, which must not show, and
  // the revision 0x28, which has no name.
  for (const Case& c :
       {Case{0x00150027,
             "DataFlatMem=0, SplitMem=1, MinDebug=0, ConstPgCfg=1, ConstMemCfg=0, FasterPosClk=1, Rev=BOOTMAX"},
        Case{0x00000026,
             "DataFlatMem=0, SplitMem=0, MinDebug=0, ConstPgCfg=0, ConstMemCfg=0, FasterPosClk=0, Rev=BOOTMIN"},
        Case{0xffc00028,
             "DataFlatMem=0, SplitMem=0, MinDebug=0, ConstPgCfg=0, ConstMemCfg=0, FasterPosClk=0, Rev=?E"}}) {
    EXPECT_EQ(vregs_test::print<R_SmmRev>(c.word, ", ", 'h'), c.text);
    EXPECT_EQ(vregs_test::print<R_SmmRev>(c.word, ", ", 'd'), c.text);
  }
}

TEST(SmmRegs, EveryRegisterAtZeroAndAllOnes) {
  using vregs_test::Golden;
  // The mask holds the bits that no field covers, so mask and field widths must add up to 32 bits.
  // R_SmmPgCfg leaves 22 bits for hTSize (3) and hTBase (19), and R_SmmDebugCfg leaves 15 for two
  // fields of two bits and eleven of one. The two texts are the list for a zero word and for a
  // word of ones, in hexadecimal; a code without a name at all ones reads "?E".
  const Golden cases[] = {
      {VREGS_GOLDEN(R_SmmRev), 0xffc00000,
       "DataFlatMem=0, SplitMem=0, MinDebug=0, ConstPgCfg=0, ConstMemCfg=0, FasterPosClk=0, Rev=?E",
       "DataFlatMem=1, SplitMem=1, MinDebug=1, ConstPgCfg=1, ConstMemCfg=1, FasterPosClk=1, Rev=?E"},
      {VREGS_GOLDEN(R_SmmInit), 0x7ffffffe, "busy=0, enableStreams=0", "busy=1, enableStreams=1"},
      {VREGS_GOLDEN(R_SmmIntStat), 0x17c00000,
       "forceClear=0, forceSet=0, cap=0, auxNmi=0, bogusSte=0, lioErr=0, dmc2HwInt=0, dmc1HwInt=0, dmc0HwInt=0, "
       "hMPidAllocErr=0, hMHung=0, pos0BIErr=0, pos0NIErr=0, pos0BOErr=0, pos0NOErr=0, pos1BIErr=0, pos1NIErr=0, "
       "pos1BOErr=0, pos1NOErr=0, pos2BIErr=0, pos2NIErr=0, pos2BOErr=0, pos2NOErr=0, dmc2EccInt=0, dmc1EccInt=0, "
       "dmc0EccInt=0",
       "forceClear=1, forceSet=1, cap=1, auxNmi=1, bogusSte=1, lioErr=1, dmc2HwInt=1, dmc1HwInt=1, dmc0HwInt=1, "
       "hMPidAllocErr=1, hMHung=1, pos0BIErr=1, pos0NIErr=1, pos0BOErr=1, pos0NOErr=1, pos1BIErr=1, pos1NIErr=1, "
       "pos1BOErr=1, pos1NOErr=1, pos2BIErr=1, pos2NIErr=1, pos2BOErr=1, pos2NOErr=1, dmc2EccInt=1, dmc1EccInt=1, "
       "dmc0EccInt=1"},
      {VREGS_GOLDEN(R_SmmMemCfg), 0xfffffffc, "pgSize=0", "pgSize=3"},
      {VREGS_GOLDEN(R_SmmPgCfg), 0xffc00000, "hTSize=0, hTBase=0", "hTSize=7, hTBase=7ffff"},
      {VREGS_GOLDEN(R_SmmSTBase), 0xfff80000, "sTBase=0", "sTBase=7ffff"},
      {VREGS_GOLDEN(R_SmmStrmCfg), 0xff000000, "streams=0", "streams=ffffff"},
      {VREGS_GOLDEN(R_SmmHeapBase), 0xfff80000, "heapBase=0", "heapBase=7ffff"},
      {VREGS_GOLDEN(R_SmmHashTotalEntries), 0xfc000000, "hashTotalEntries=0", "hashTotalEntries=3ffffff"},
      {VREGS_GOLDEN(R_SmmSCTBase), 0xfff80000, "sCTBase=0", "sCTBase=7ffff"},
      {VREGS_GOLDEN(R_SmmMaxStreamLength), 0x80000000, "maxStreamLength=0", "maxStreamLength=7fffffff"},
      {VREGS_GOLDEN(R_SmmDebugCfg), 0xfff10708,
       "epochMaxIndex=0, ignoreFxbTimeout=0, disableOnNmi=0, dpvCapEna=0, hmCapBucket=0, hmCapEna=0, "
       "inhibitAheadFull=0, searchLimit=0, haltOnSearchLimit=0, intOnSearchLimit=0, hashAlias=0, "
       "singleEntryBucket=0, nonZeroISN=0",
       "epochMaxIndex=3, ignoreFxbTimeout=1, disableOnNmi=1, dpvCapEna=1, hmCapBucket=1, hmCapEna=1, "
       "inhibitAheadFull=1, searchLimit=3, haltOnSearchLimit=1, intOnSearchLimit=1, hashAlias=1, "
       "singleEntryBucket=1, nonZeroISN=1"},
      {VREGS_GOLDEN(R_SmmCtrlRam), 0, "Data=0", "Data=ffffffff"},
      {VREGS_GOLDEN(R_SmmRam), 0, "Data=0", "Data=ffffffff"},
      {VREGS_GOLDEN(SmmDiagWrReg), 0xfffff000, "diagRdSel=R_DEBUGLOWBITS, debugMuxSel=R_DEFAULT",
       "diagRdSel=?E, debugMuxSel=?E"},
      {VREGS_GOLDEN(SplitCountEntry), 0xffff0000, "Reserved=0, SCE=0", "Reserved=7, SCE=1fff"},
      {VREGS_GOLDEN(SmmDebugDefault), 0x60000000,
       "Nmi=0, DouStatCode=OK, DouStatSrc=DUZA, DouStatAvailable=0, DouStatCmd=NULLC, DpvOpSrc=DUZA, "
       "DpvOpAvailable=0, DpvOpCmd=NULLC",
       "Nmi=1, DouStatCode=INVALID, DouStatSrc=?E, DouStatAvailable=1, DouStatCmd=?E, DpvOpSrc=?E, "
       "DpvOpAvailable=1, DpvOpCmd=?E"},
      {VREGS_GOLDEN(SmmDebugDmc), 0, "start=0, src=0, addr=0", "start=1, src=f, addr=7ffffff"},
  };
  // The two checks complete each other: the texts fix the fields' order and widths, and the mask
  // fixes which bits must leave the text alone.
  for (const Golden& g : cases) {
    vregs_test::expectZeroAndOnes(g);
    vregs_test::expectReservedBitsNeverPrint(g);
  }
  // This register has thirty-two fields of one bit, so there is no reserved bit to test. Setting
  // just the outermost bits shows that the list runs from bit 31 down to bit 0: forceClear comes
  // first and fifoOverflow last.
  EXPECT_EQ(vregs_test::print<R_SmmAuxIntStat>(0x80000001),
            "forceClear=1, forceSet=0, pos2BlockTbmxb=0, pos1BlockTbmxb=0, pos2BlockTnmxb=0, pos1BlockTnmxb=0, "
            "pos0BlockTnmxb=0, lioBlockRbmxb=0, db2BlockRbmxb=0, db1BlockRbmxb=0, lioOutCtrlFifoWrErr=0, "
            "lioOutDataFifoWrErr=0, lioInFifoWrErr=0, lioTimeout=0, rnmxbFTimeout=0, rnmxbWTimeout=0, "
            "tnmxbFTimeout=0, tnmxbWTimeout=0, rbmxbFTimeout=0, rbmxbWTimeout=0, tbmxbFTimeout=0, tbmxbWTimeout=0, "
            "r2NotSane=0, r1NotSane=0, r0NotSane=0, w2NotSane=0, w1NotSane=0, w0NotSane=0, hMMultiEntryErr=0, "
            "hMReAllocErr=0, hMDirtyEmptyEntryErr=0, fifoOverflow=1");
  // Bits 11 to 8 hold 12 and the low byte holds 13. Both print as names, so the decimal base
  // changes nothing.
  EXPECT_EQ(vregs_test::print<SmmDiagWrReg>(0x0c0d, ", ", 'd'), "diagRdSel=R_SMMDBWRPOINTS, debugMuxSel=R_AUXINTSTAT");
  // The terms follow the printed order from bit 31 down: status code 6, source 3, available bit
  // 19, command 17, then operation source 11, available bit 7 and command 49. Source 11 has no
  // name and must print "?E" without disturbing the fields on either side.
  EXPECT_EQ(vregs_test::print<SmmDebugDefault>(0x80000000 | 6u << 24 | 3u << 20 | 1u << 19 | 17u << 12 | 0xbu << 8 |
                                               0x80 | 49),
            "Nmi=1, DouStatCode=INVALIDSEQNO, DouStatSrc=TTE, DouStatAvailable=1, DouStatCmd=ACCTCBC, DpvOpSrc=?E, "
            "DpvOpAvailable=1, DpvOpCmd=ACCTCBR");
}

TEST(SmmRegs, TheTwoWordDebugWordsHoldTheHighBitsInWordOne) {
  // The word with the higher index is the more significant one and prints first. The stream has
  // not been given a base here, and Data comes out in hexadecimal.
  SmmDebugDpv dpv{};
  dpv.setWord(1, 0xfffff41f);  // Valid, DebugState, and the reserved bits around them
  dpv.setWord(0, 0x12345678);
  duzaOstringstream stream;
  stream << dpv.dump(", ");
  EXPECT_EQ(std::string(stream.view()), "Valid=1, DebugState=1f, Data=12345678");
  SmmDebugHM hm{};
  // 0x7ff is eleven bits: Valid takes the top one, OpState the next five and DebugState the lowest
  // five. Word 0 is never set, so Data shows the zero of the empty object.
  hm.setWord(1, 0x7ff);
  // The expected text is compared whole, so what the first dump wrote has to go before the second.
  stream.clear();
  stream << hm.dump(", ");
  EXPECT_EQ(std::string(stream.view()), "Valid=1, OpState=1f, DebugState=1f, Data=0");
}

// ---------------------------------------------------------------------------
// The hash bucket

// Bit b of eight words, word k holding bits 32k+31..32k.
uint32_t bits(const SmmHashBucket& b, uint32_t high, uint32_t low) {
  // The sum is built from the highest bit down, one bit a step, with no regard for word borders;
  // that makes it an independent check on accessors that must join parts of two words. The widest
  // range asked for here is 26 bits, so the cut to 32 bits at the end loses nothing.
  uint64_t value = 0;
  // The index is compared before it is lowered, so the body sees high down to low and the loop
  // also ends properly for low = 0, where a plain unsigned countdown would never stop. For bits 73
  // to 48 it starts at bit 9 of word 2 and ends at bit 16 of word 1.
  for (uint32_t bit = high + 1; bit-- > low;) value = value << 1 | (b.word(bit / 32) >> (bit % 32) & 1);
  return uint32_t(value);
}

// The generator comes in by reference: with a copy, every round would test the same bucket.
SmmHashBucket randomBucket(std::mt19937& random) {
  SmmHashBucket bucket{};
  for (uint32_t w = 0; w < SmmHashBucket::kWords; ++w) bucket.setWord(w, random());
  return bucket;
}

TEST(SmmHashBucket, EachEntryFieldIsItsBitsInTheBucket) {
  // The fixed seed gives the same buckets on every run, so a failing round number can be tried
  // again.
  std::mt19937 random(112);
  for (int round = 0; round < 500; ++round) {
    const SmmHashBucket b = randomBucket(random);
    for (uint32_t i = 0; i < 3; ++i) {
      // Entries lie 74 bits apart, which is no multiple of 32, so a field falls differently into
      // the words for each entry. Entry 2 starts at bit 148 and its pPID fills bits 221 to 196;
      // the three entries end there, and bits 223 and 222 are the Reserved field.
      const uint32_t base = 74 * i;
      SCOPED_TRACE(std::to_string(round) + " entry " + std::to_string(i));
      EXPECT_EQ(b.alloc(i), bits(b, base, base) != 0);
      EXPECT_EQ(b.split(i), bits(b, base + 1, base + 1) != 0);
      EXPECT_EQ(b.sID(i), bits(b, base + 25, base + 2));
      EXPECT_EQ(b.sPSN(i), bits(b, base + 47, base + 26));
      EXPECT_EQ(b.pPID(i), bits(b, base + 73, base + 48));
    }
  }
  // One field at a time set in an empty bucket: only that accessor answers.
  SmmHashBucket b{};
  b.setWord(2, 0x3ff);  // bits 73:64, PPID's upper ten bits of entry 0
  b.setWord(1, 0xffff0000);
  EXPECT_EQ(b.pPID(0), 0x3ffffffu);
  // The values are joined with OR, so a stray bit in any of the four fields makes the result
  // nonzero.
  EXPECT_EQ(b.sPSN(0) | b.sID(0) | b.pPID(1) | b.sID(1), 0u);
  // An entry on its own has the layout of entry 0 in the bucket, so the same two words must give
  // the same page.
  SmmHashEntry entry{};
  entry.setWord(2, 0x3ff);
  entry.setWord(1, 0xffff0000);
  EXPECT_EQ(entry.getPPID(), 0x3ffffffu) << "bits 9:0 of word 2, then 31:16 of word 1";
}

TEST(SmmHashBucket, ThePrinterShowsTheEntriesInUse) {
  SmmHashBucket bucket{};
  oOut.clear();
  oOut << bucket;
  EXPECT_EQ(std::string(oOut.view()), "") << "three zero entries print nothing";
  oOut.clear();
  // The decimal switch has to be taken back at the end of the expression, since oOut is shared and
  // the later dump expects hexadecimal.
  oOut << oDec << bucket.dump(", ") << oHex;
  EXPECT_EQ(std::string(oOut.view()),
            "Reserved=0, Entry2PPID=0, Entry2SPSN=0, Entry2SID=0, Entry2Split=0, Entry2Alloc=0, Entry1PPID=0, "
            "Entry1SPSN=0, Entry1SID=0, Entry1Split=0, Entry1Alloc=0, Entry0PPID=0, Entry0SPSN=0, Entry0SID=0, "
            "Entry0Split=0, Entry0Alloc=0");

  // Only bits 223:222: Reserved 3, every entry 0.
  bucket.setWord(6, 0xc0000000);
  oOut.clear();
  oOut << bucket;
  EXPECT_EQ(std::string(oOut.view()), "");
  oOut.clear();
  oOut << oDec << bucket.dump(", ") << oHex;
  // A search from the back limited to position 0 succeeds only when the text starts with the
  // pattern.
  EXPECT_EQ(std::string(oOut.view()).rfind("Reserved=3, Entry2PPID=0", 0), 0u);
  oOut.clear();
  oOut << bucket.dump(", ");
  // In hexadecimal Reserved is padded to ten digits, while in decimal the same value is a bare 3.
  EXPECT_EQ(std::string(oOut.view()).rfind("Reserved=0000000003, Entry2PPID=0", 0), 0u);

  // Entry 1 unused but with a page; entry 2 in use with a split.
  SmmHashBucket used{};
  // What selects an entry for printing is that it is not all zero, and not its alloc bit: entry 1
  // shows with alloc=0 because of its page, while entry 0 is empty and is skipped.
  used.setEntry1PPID(0x100);
  used.setEntry2Alloc(1);
  used.setEntry2Split(1);
  used.setEntry2SPSN(0x12);
  for (char base : {'h', 'd'}) {
    oOut.clear();
    oOut.setBase(base);
    oOut << used;
    // The printer leaves the stream in hexadecimal whichever base it found, so code that prints
    // after it must not count on its own base still being set.
    EXPECT_EQ(oOut.base(), 'h');
    EXPECT_EQ(std::string(oOut.view()),
              "  Entry-1:  alloc=0, strId=0x000000, sPSN=0x0, pPID=0x100, split=0\n"
              "  Entry-2:  alloc=1, strId=0x000000, sPSN=0x12, pPID=0x0, split=1\n");
  }
  oOut.clear();
}

// Every accessor refuses an index past the three entries: the error text
// with the index, a slice error, and 0.
TEST(SmmHashBucket, AnIndexPastTheEntriesIsASliceError) {
  // The line prefix reads the calling process: the accessors run in one.
  const int status = ose::test::in_kernel([] {
    // The handlers below capture nothing, so the text they collect has to live in a static object;
    // the clearing that follows drops what an earlier call may have left.
    static std::string errors;
    errors.clear();
    // Only the third handler keeps its text; the first two throw theirs away. The former handlers
    // are remembered because the setting outlives this test's own code and has to be put back.
    const C14ReportHandlers previous =
        c14SetReportHandlers({[](duzaOstringstream& s) { s.clear(); }, [](duzaOstringstream& s) { s.clear(); },
                              [](duzaOstringstream& s) {
                                errors += s.c_str();
                                s.clear();
                              }});
    SmmHashBucket* bucket = SmmHashBucket::create();  // its own 32 bytes: a read past them is caught
    if (bucket == nullptr) return ADD_FAILURE() << "no memory";
    // With every bit set no field of a valid entry is 0, so a 0 for a bad index cannot have come
    // from the bucket's data.
    for (uint32_t w = 0; w < SmmHashBucket::kWords; ++w) bucket->setWord(w, ~0u);
    struct Case {
      const char* text;
      uint32_t (*call)(const SmmHashBucket&, uint32_t);
    };
    const Case cases[] = {
        {"SmmHashBucket::alloc():  Index of ", [](const SmmHashBucket& b, uint32_t i) { return uint32_t(b.alloc(i)); }},
        {"SmmHashBucket::split():  Index of ", [](const SmmHashBucket& b, uint32_t i) { return uint32_t(b.split(i)); }},
        {"SmmHashBucket::pPID():  Index of ", [](const SmmHashBucket& b, uint32_t i) { return b.pPID(i); }},
        {"SmmHashBucket::sPSN():  Index of ", [](const SmmHashBucket& b, uint32_t i) { return b.sPSN(i); }},
        {"SmmHashBucket::sID():  Index of ", [](const SmmHashBucket& b, uint32_t i) { return b.sID(i); }},
    };
    for (const Case& c : cases) {
      // 3 is the first index past the end, and the largest unsigned value shows that the bound is
      // compared without a sign; as a signed number it would be -1 and pass a test for less than
      // 3.
      for (uint32_t index : {3u, 7u, 0xFFFFFFFFu}) {
        errors.clear();
        EXPECT_EQ(c.call(*bucket, index), 0u) << c.text << index;
        const std::string expected =
            std::string("%Error: ") + c.text + std::to_string(index) + " is invalid (must be 0-2)!\n";
        // Only the end is compared, as the prefix in front of it varies with the process and the
        // source line.
        EXPECT_TRUE(errors.ends_with(expected)) << errors;
        EXPECT_NE(errors.find("smm_structs.cpp"), std::string::npos) << "the line prefix names the source: " << errors;
      }
      // The same accessor must still answer for the last valid index, or one that refused
      // everything would pass.
      EXPECT_NE(c.call(*bucket, 2), 0u) << c.text;
    }
    std::free(bucket);
    c14SetReportHandlers(previous);
  });
  EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------
// The stream table

StreamTableEntry2 streamEntry(uint32_t ssn, uint32_t length) {
  // The three fixed values differ from one another, so a summary that mixed up subscriber, group
  // and users would show it.
  StreamTableEntry2 e{};
  e.setSSN(ssn);
  e.setLength(length);
  e.setSubscr(3);
  e.setGroup(5);
  e.setUsers(2);
  return e;
}

// Besides returning the text, this checks for each caller that the printer ends in hexadecimal,
// whatever base it was started in.
std::string summary(const StreamTableEntry2& e, char base = 'h') {
  oOut.clear();
  oOut.setBase(base);
  oOut << e;
  EXPECT_EQ(oOut.base(), 'h');
  return std::string(oOut.view());
}

TEST(SmmStreamTable, TheSummaryOfAStream) {
  // The end of the range is start plus length: 0x1000 + 300 is 0x1000 + 0x12c = 0x112c. The length
  // itself stays decimal in both bases.
  StreamTableEntry2 e = streamEntry(0x1000, 300);
  // With Nof set the summary says NONE even though a tag is present; the tag counts only once Nof
  // is cleared below.
  e.setNof(1);
  e.setNotifyTag(7);
  for (char base : {'h', 'd'})
    EXPECT_EQ(summary(e, base),
              "s03:g5, sn=(00001000:0000112c), length=300, users=2, xtndr=0, notify=NONE, ssnMoved=0");
  e.setNof(0);
  // The chip shows twice: by name, and as the top digit of the printed tag, where chip 4 and tag 1
  // give 0x40000001.
  e.setNotifyChip(4);
  e.setNotifyTag(1);
  e.setNotifyLength(0x40000000);
  EXPECT_EQ(summary(e),
            "s03:g5, sn=(00001000:0000112c), length=300, users=2, xtndr=0, notify=SMM (tag=0x40000001, "
            "notifyLen=1073741824), ssnMoved=0");
  // A range that wraps ends below its start.
  EXPECT_EQ(summary(streamEntry(0xfffffff0, 0x20)).substr(0, 30), "s03:g5, sn=(fffffff0:00000010)");
  // The bits no field covers never print.
  StreamTableEntry2 reserved = streamEntry(1, 1);
  // Both texts are taken before the uncovered bits are set, so the later comparisons show the
  // effect of those bits alone.
  const std::string plain = summary(reserved);
  oOut.clear();
  oOut << reserved.dump(", ");
  const std::string list(oOut.view());
  // The bits are added with OR, so the fields that share these words keep their values.
  reserved.setWord(7, reserved.word(7) | 0x7fffffff);
  reserved.setWord(6, reserved.word(6) | 0xfc000000);
  EXPECT_EQ(summary(reserved), plain);
  oOut.clear();
  oOut << reserved.dump(", ");
  EXPECT_EQ(std::string(oOut.view()), list);
  EXPECT_EQ(list,
            "Reserved=0, CreateChip=DUZA, CreateTag=0, SidValid=0, Sid=0x000000, NotifyLength=0, NotifyTag=0, "
            "NotifyChip=DUZA, Nof=0, Group=5, Subscr=3, Xtndr=0, Users=2, SSNMoved=0, ForSplit=0, Length=1, SSN=1");
  oOut.clear();
}

TEST(SmmStreamTable, RandomEntriesAndBucketsThroughEveryPrinter) {
  std::mt19937 random(197);
  for (int round = 0; round < 4000; ++round) {
    StreamTableEntry2* entry = StreamTableEntry2::create();
    SmmHashBucket* bucket = SmmHashBucket::create();
    // Both objects are written to next, so the test has to stop here if either is null.
    ASSERT_TRUE(entry != nullptr && bucket != nullptr);
    for (uint32_t w = 0; w < 8; ++w) {
      entry->setWord(w, random());
      // Every fourth bucket is all zero, so the case in which the bucket printer writes nothing is
      // covered too.
      bucket->setWord(w, round % 4 ? random() : 0);
    }
    const char base = round % 2 ? 'd' : 'h';
    oOut.clear();
    oOut.setBase(base);
    oOut << *entry << *bucket << entry->dump(", ") << bucket->dump("\n\t");
    // 2048 bounds the four texts together, as they are written into oOut one after another.
    ASSERT_LT(oOut.view().size(), 2048u);
    std::free(entry);
    std::free(bucket);
  }
  oOut.clear();
}

}  // namespace
}  // namespace duza
