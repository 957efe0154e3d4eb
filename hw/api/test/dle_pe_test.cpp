// The DLE's policy engine (hw/api/vregs/dle.xml, dle_private.xml): its
// instruction views, registers, blocks and state, with the policy-engine
// block's summary (hw/api/dle_summaries.h), held against texts written from
// their field tables; then every record and summary of the DLE's private
// unit under random words.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "hw/api/dle_summaries.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::printRecord;
using vregs_test::summaryOf;
using vregs_test::withWords;

// The value printed after "name=" in `text` ("" when the field is not there).
std::string fieldOf(const std::string& text, const std::string& name) {
  // The name counts just at the start of the text or after a separator, so a field whose name
  // merely ends in the wanted one is passed over. The "=" at the end does the same for longer
  // names: memUNUSED does not find memUNUSED2.
  size_t at = text.rfind(name + "=", 0) == 0 ? 0 : text.find(", " + name + "=");
  // A missing field gives an empty string, which no printed value equals, so a comparison with a
  // value fails instead of reading some other field.
  if (at == std::string::npos) return "";
  at = text.find('=', at) + 1;
  // For the last field there is no further separator and find returns npos. The length is then
  // still larger than the rest of the text, and substr stops at its end.
  return text.substr(at, text.find(", ", at) - at);
}

// An instruction of words w0 (bits 63..32) and w1 viewed as format `T`.
template <class T>
std::string instruction(uint32_t w0, uint32_t w1, char base = 'h') {
  // The word order matters to the callers below: w0 is the record's first word and holds the upper
  // half of the instruction.
  return printRecord(withWords<T>({w0, w1}), ", ", base);
}

// ---------------------------------------------------------------------------
// Instructions

TEST(DlePeInstr, AZeroInstructionPrintsEveryViewOfTheConditionalFormat) {
  // A format prints its overlapping fields side by side without picking the ones that apply, so a
  // zero instruction shows the name of code 0 in each enumeration. The other formats are then
  // checked where their fields differ.
  EXPECT_EQ(instruction<DlePe_InstrucCond>(0, 0),
            "format6=0, formatHi=0, longBrFmt=0, brCondReg=AL_NONE, brCond=ALU_NZ, brCacheLine=0, brTarget6to3=0, "
            "rsltElse=0, aOpType=AOP_LIT5ROT, aOpRotate=0, aOpSel=0, bOpType=BOP_LIT16, bOpSel=0, "
            "aluCondReg=AL_NONE, aluOp=ALUOP_OR, dstSelLit=0, dramBuf=0, streamWin=0, blkFlag=CLR_FLAG1, "
            "opType=OP_ALU47, alu47=0000000000, mrgMask=0, bOpShift=BOP_SHIFT_NONE, aOpMask=0")
      << "a wide field in hexadecimal: its two halves' digits";
  // Unlike the conditional format, the long branch shows alu32, bOpType32 and aluOp32 as plain
  // numbers, because their values come from the second word alone.
  EXPECT_EQ(instruction<DlePe_InstrucLongBr>(0, 0),
            "format6=0, formatHi=0, longBrFmt=0, brCondReg=AL_NONE, brCond=ALU_NZ, brCacheLine=0, brTarget6to3=0, "
            "rsltElse=0, aOpType=AOP_LIT5ROT, alu32=0, aOpRotate=0, aOpSel=0, longAddr1=0, bOpType32=0, bOpSel=0, "
            "aluCondReg=AL_NONE, aluOp32=0, dstSelLit=0, longBrType=BR_LONGGOTO, longAddr0=0, brAdSeg=0, "
            "brVirtAddr19to7=0");
  const std::string threeWay = instruction<DlePe_InstrucBr3Way>(0, 0);
  // The comparison starts at rsltElse, where the fields special to the three-way branch begin.
  EXPECT_EQ(threeWay.substr(threeWay.find("rsltElse=")),
            "rsltElse=0, long3WaySkip=0, long3WayElse=ELSE_PCPLUSONE, long3WayGt=0, long3WayEq=0, long3WayPrfx=0, "
            "long3WayLtRet=0");
  const std::string sideEffect = instruction<DlePe_InstrucSideEffect>(0, 0);
  EXPECT_NE(sideEffect.find(", dstSelLit=0, brOvrType=?E, move16GrDest=0, move8GrDest=0, moveGrSrc=0, move16Src=0, "
                            "memLength=0, move8Src=0, memUNUSED2=0, memUNUSED=0, opType=OP_ALU47, alu47=0000000000, "
                            "mrgMask=0, strSkip=0, string47=0000000000, strCi=0, strLen=0, bOpShift=BOP_SHIFT_NONE, "
                            "strLiteral=0000000000, aOpMask=0"),
            std::string::npos)
      << sideEffect;
  const std::string shortBr = instruction<DlePe_InstrucShortBr>(0, 0);
  EXPECT_NE(shortBr.find(", dstSelLit=0, shBrType=BR_GOTO, opType=OP_ALU47, alu47=0000000000, "), std::string::npos)
      << shortBr;
  // In decimal a wide zero is a single digit, while the hexadecimal form above pads it to ten.
  EXPECT_NE(instruction<DlePe_InstrucCond>(0, 0, 'd').find(", alu47=0, "), std::string::npos);
}

// bOpType and aluOp: the low bit from w0, the rest from w1.
TEST(DlePeInstr, TheAluOperandsTakeTheirLowestBitFromTheFirstWord) {
  struct Case {
    uint32_t w0, w1;
    const char* bOpType;
    const char* aluOp;
  };
  // With w1 bit 19 set, bOpType has 2 from the second word. Bit 1 of w0 adds the lowest bit, which
  // turns BOP_GRSEL into BOP_MRGLIT16. For aluOp, 3 at bit 8 of w1 counts as 6, ALUOP_SUB, and bit
  // 0 of w0 makes it 7, ALUOP_SUB1GE0.
  const Case cases[] = {
      {0, 1u << 19, "BOP_GRSEL", "ALUOP_OR"}, {2, 1u << 19, "BOP_MRGLIT16", "ALUOP_OR"},
      {2, 0, "BOP_LIT11", "ALUOP_OR"},        {1, 3u << 8, "BOP_LIT16", "ALUOP_SUB1GE0"},
      {0, 3u << 8, "BOP_LIT16", "ALUOP_SUB"}, {1, 0, "BOP_LIT16", "ALUOP_AND"},
  };
  for (const Case& c : cases) {
    // The same two words are read through three formats, since each of them has to join the split
    // fields in the same way.
    for (const std::string& text :
         {instruction<DlePe_InstrucCond>(c.w0, c.w1), instruction<DlePe_InstrucShortBr>(c.w0, c.w1),
          instruction<DlePe_InstrucSideEffect>(c.w0, c.w1)}) {
      EXPECT_EQ(fieldOf(text, "bOpType"), c.bOpType) << std::hex << c.w0 << " " << c.w1;
      EXPECT_EQ(fieldOf(text, "aluOp"), c.aluOp) << std::hex << c.w0 << " " << c.w1;
    }
  }
  // Bit 0 of w0 is set here as well, yet aluOp32 stays 3 and does not become 7.
  const std::string longBr = instruction<DlePe_InstrucLongBr>(1, 3u << 8 | 1u << 19);
  EXPECT_EQ(fieldOf(longBr, "aluOp32"), "3") << "w1's part only, as a number";
  EXPECT_EQ(fieldOf(longBr, "bOpType32"), "1");
}

// The shifts place a code in its field of w0: bOpShift starts at bit 7, blkFlag at bit 17 and
// brOvrType at bit 26. Known codes stand beside the unknown ones, so a wrong position can't pass
// by printing ?E throughout.
TEST(DlePeInstr, UnnamedCodesPrintAsUnknown) {
  for (uint32_t shift = 4; shift <= 7; ++shift)
    EXPECT_EQ(fieldOf(instruction<DlePe_InstrucCond>(shift << 7, 0), "bOpShift"), "?E") << shift;
  for (uint32_t over = 0; over <= 2; ++over)
    EXPECT_EQ(fieldOf(instruction<DlePe_InstrucSideEffect>(over << 26, 0), "brOvrType"), "?E") << over;
  EXPECT_EQ(fieldOf(instruction<DlePe_InstrucSideEffect>(7u << 26, 0), "brOvrType"), "BR_MODIFYMEM");
  for (uint32_t flag : {6u, 7u}) EXPECT_EQ(fieldOf(instruction<DlePe_InstrucCond>(flag << 17, 0), "blkFlag"), "?E");
  EXPECT_EQ(fieldOf(instruction<DlePe_InstrucCond>(15u << 17, 0), "blkFlag"), "BLK_END");
  const vregs_test::EnumName names[] = {
      {"src", DlePe_SpecialHwSrc::ascii, 10, "?E"},
      {"src", DlePe_SpecialHwSrc::ascii, 15, "SRC_RETURNPC_HI_MIRROR"},
      {"dst", DlePe_SpecialHwDst::ascii, 12, "DST_POSV"},
      {"dst", DlePe_SpecialHwDst::ascii, 13, "?E"},
      {"else", DlePe_3WayElse::ascii, 3, "ELSE_GOTOADR1"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << n.value;
}

// longAddr0 has 23 bits, taken from bits 23..17 and 15..0 of w0, with rsltElse in between at bit
// 16. The word 0x00FEFFFF fills the address and leaves that bit clear, which gives 0x7fffff or
// 8388607. brCacheLine and brTarget6to3 are views of the upper seven bits and so read 7 and 15.
TEST(DlePeInstr, TheBranchFieldsAndTheLongAddresses) {
  const std::string elseOnly = instruction<DlePe_InstrucLongBr>(1u << 16, 0);
  EXPECT_EQ(fieldOf(elseOnly, "rsltElse"), "1");
  EXPECT_EQ(fieldOf(elseOnly, "longAddr0"), "0") << "w0 bit 16 is not the address's";
  const std::string full = instruction<DlePe_InstrucLongBr>(0x00FEFFFF, 0x00FEFFFF, 'd');
  EXPECT_EQ(fieldOf(full, "longAddr0"), "8388607");
  EXPECT_EQ(fieldOf(full, "longAddr1"), "8388607");
  EXPECT_EQ(fieldOf(full, "brCacheLine"), "7");
  EXPECT_EQ(fieldOf(full, "brTarget6to3"), "15");
  EXPECT_EQ(fieldOf(instruction<DlePe_InstrucLongBr>(0x00FEFFFF, 0), "longAddr0"), "7fffff");

  std::mt19937 random(187);
  // dramBuf and streamWin must show the same value for whatever words are given. The whole
  // instruction is printed on a mismatch, and ASSERT stops at the first.
  for (int i = 0; i < 200; ++i) {
    const std::string text = instruction<DlePe_InstrucCond>(uint32_t(random()), uint32_t(random()));
    ASSERT_EQ(fieldOf(text, "dramBuf"), fieldOf(text, "streamWin")) << text;
  }
}

// In a decimal stream a wide value below 2^31 is a plain number, and the large ones here come out
// in hexadecimal with 0x in front. In a hexadecimal stream the prefix is left out. The 15 low bits
// of w0 and the 32 of w1 make up the 47 ones of alu47.
TEST(DlePeInstr, TheWideOperandsPrintByTheStreamsBase) {
  const std::string decimal = instruction<DlePe_InstrucShortBr>(0x00007FFF, 0xFFFFFFFF, 'd');
  EXPECT_EQ(fieldOf(decimal, "alu47"), "0x7fffffffffff");
  EXPECT_EQ(fieldOf(decimal, "string47"), "0x7fffffffffff");
  EXPECT_EQ(fieldOf(decimal, "strLiteral"), "0xffffffffff");
  const std::string hexadecimal = instruction<DlePe_InstrucShortBr>(0x00007FFF, 0xFFFFFFFF);
  EXPECT_EQ(fieldOf(hexadecimal, "alu47"), "7fffffffffff");
  EXPECT_EQ(fieldOf(instruction<DlePe_InstrucCond>(0, 1234, 'd'), "alu47"), "1234") << "below 2^31: the number";
}

// The top bit of w0 in every format: format6 by 32, formatHi by 4,
// longBrFmt from 0 to 1.
template <class T>
void expectTopBit(const char* name) {
  // The two words differ in bit 31 alone. 0x03FFFFFF leaves the top six bits clear, so format6
  // goes from 0 to 32 and formatHi from 0 to 4, while the ones below must not leak into either.
  const std::string low = instruction<T>(0x03FFFFFF, 0, 'd'), high = instruction<T>(0x83FFFFFF, 0, 'd');
  // Decimal printing is needed because stoul reads base ten here. If a format lacked the field,
  // the empty string would make stoul throw and the test would fail.
  EXPECT_EQ(std::stoul(fieldOf(high, "format6")) - std::stoul(fieldOf(low, "format6")), 32u) << name;
  EXPECT_EQ(std::stoul(fieldOf(high, "formatHi")) - std::stoul(fieldOf(low, "formatHi")), 4u) << name;
  EXPECT_EQ(fieldOf(low, "longBrFmt"), "0") << name;
  EXPECT_EQ(fieldOf(high, "longBrFmt"), "1") << name;
}

TEST(DlePeInstr, TheTopBitShowsInEveryFormat) {
  expectTopBit<DlePe_InstrucBase>("base");
  expectTopBit<DlePe_InstrucLongBr>("long branch");
  expectTopBit<DlePe_InstrucShortBr>("short branch");
  expectTopBit<DlePe_InstrucCond>("conditional");
  expectTopBit<DlePe_InstrucSideEffect>("side effect");
  expectTopBit<DlePe_InstrucBr3Way>("three-way");
}

// ---------------------------------------------------------------------------
// Registers

TEST(DlePeRegs, TheRegistersPrintTheirFieldsAndNoOtherBits) {
  for (const bool third : {false, true}) {
    // dumpCout writes to the shared oOut, so what earlier output left there must go before the
    // text can be compared whole.
    oOut.clear();
    if (third) {
      withWords<R_DlePeIcDataRam3>({0x12345678, 0x9ABCDEF0}).dumpCout();
    } else {
      withWords<R_DlePeIcDataRam0>({0x12345678, 0x9ABCDEF0}).dumpCout();
    }
    // The second word comes out first, as dataLo, and the fields are parted by a line end and a
    // tab.
    EXPECT_EQ(std::string(oOut.view()), "dataLo=9abcdef0\n\tdataHi=12345678\n") << third;
  }
  oOut.clear();
  // The second word's ones show as two groups of five bits and one byte. The next check sets the
  // remaining bits of that word and expects the text of a zero record, so the two masks together
  // cover it.
  EXPECT_EQ(printRecord(withWords<R_DlePeStrBuf0>({0, 0xFFFFFFFF}), ", ", 'd'),
            "valid0to5=31, xformErr0to5=31, data5=255, data0to4=0");
  EXPECT_EQ(printRecord(withWords<R_DlePeStrBuf7>({0, 0xE0E0FF00})), printRecord(R_DlePeStrBuf0{}))
      << "w1 31..29, 23..21 and 15..8 are no field's";
  EXPECT_EQ(printRecord(R_DlePeIcState(0xFFFFFFFF), ", ", 'd'),
            "unused=16383, state5=7, state4=7, state3=7, state2=7, state1=7, state0=7");
  EXPECT_EQ(printRecord(R_DlePeBusyThreads(0x800003FF), ", ", 'd'), "setAllW1C=1, busyMask=1023");
  EXPECT_EQ(printRecord(R_DlePeBusyThreads(0x7FFFFC00)), "setAllW1C=0, busyMask=0");
  EXPECT_EQ(printRecord(R_DlePeIcTag(0xFFFFFFFF)), "adSeg=7, virtAddr29to8=1fff");
  EXPECT_EQ(printRecord(R_DlePeIcTlb(0xFFFFFFFF)), "tlbError=1, baseAddr29to8=3fffff");
  EXPECT_EQ(printRecord(R_DlePeFreezeCtrl(0xFFFFFFFF)), "freezeValid=1, missedFreeze=1, freezeThread=f, freezeCntx=f");
  EXPECT_EQ(printRecord(R_DlePeGrRam9(0xABC)), "data=abc");

  // These are holes between named selectors, and 64 is the first value after the last name. The
  // names checked below stand next to several of them, which pins where each run of names begins
  // or ends.
  for (const uint32_t none : {6u, 7u, 10u, 11u, 15u, 17u, 23u, 25u, 33u, 62u, 64u})
    EXPECT_STREQ(DleDiagRdSel_e::ascii(none), "?E") << none;
  EXPECT_STREQ(DleDiagRdSel_e::ascii(63), "R_DLEGBLCNTR_31");
  EXPECT_STREQ(DleDiagRdSel_e::ascii(32), "R_DLEGBLCNTR_0");
  EXPECT_STREQ(DleDiagRdSel_e::ascii(16), "R_DLEGBLDEBUGSIGS_0");
  EXPECT_STREQ(DleDiagRdSel_e::ascii(14), "R_CMPERRSTATE2");
  EXPECT_STREQ(DleDiagRdSel_e::ascii(0), "R_DLEGBLREV");
}

// ---------------------------------------------------------------------------
// Blocks and state

TEST(DlePeBlocks, TheSummaryGivesTheLimitsInBytesAndTheFourSegments) {
  // Zero fields do not mean zero limits. The parse length is stored less one in units of 256
  // bytes, so 0 gives 256, and a trailer code of 0 gives 1024. The object limit has no such offset
  // and stays 0.
  EXPECT_EQ(summaryOf(DlePeBlock{}, 'd'),
            "maxNumObjBytes=0, maxTrailerLen=1024, maxParsLen=256, parseMode=EXACT_LENGTH, useNewSpace=0\n"
            "\tAdSeg4 (Parser):  UNUSED\n\tAdSeg5 (Policy):  UNUSED\n\tAdSeg6 (Misc):    UNUSED\n"
            "\tAdSeg7 (Misc):    UNUSED\n");
  // The top byte 0xFF gives 255 times 256, or 65280 bytes. The trailer code 15 counts in units of
  // 4096 and gives 61440, and the stored parse length 255 gives 256 times 256, or 65536.
  const std::string limits = summaryOf(withWords<DlePeBlock>({0, 0xFF0FFF00}), 'd');
  EXPECT_EQ(limits.substr(0, 60), "maxNumObjBytes=65280, maxTrailerLen=61440, maxParsLen=65536,");
  EXPECT_NE(summaryOf(withWords<DlePeBlock>({0, 1u << 16 | 2u << 5}), 'd')
                .find("maxTrailerLen=4096, maxParsLen=256, "
                      "parseMode=MIME_HDRS,"),
            std::string::npos);
  // The low bits of a segment word are the log2 of its size and the upper ones its base.
  // 0x80123414 has 0x14, or 20, for 1MB from 00123400, and its top bit is useNewSpace, which the
  // range must leave out. A log2 of 5 lies below the least size of 256 bytes and prints a message
  // in place of a range, while a zero word counts as unused.
  const std::string segments =
      summaryOf(withWords<DlePeBlock>({0, 0, 0, 0, 0x80123414, 0x00000105, 0x00FFFF1F, 0x00000008}), 'd');
  EXPECT_EQ(segments.substr(segments.find("useNewSpace=")),
            "useNewSpace=1\n\tAdSeg4 (Parser):  range=(00123400:00223400), size=1MB\n"
            "\tAdSeg5 (Policy):  Improperly set (log2Range=5, which is less than the min of 8)\n"
            "\tAdSeg6 (Misc):    range=(00ffff00:80ffff00), size=2048MB\n"
            "\tAdSeg7 (Misc):    range=(00000000:00000100), size=256B\n");

  // Into a stream of its own: its base stays, the line end goes to oOut.
  static duzaOstringstream other;
  // The stream is static and keeps its text and base, so both are set before use.
  other.clear();
  other.setBase('h');
  oOut.clear();
  other << withWords<DlePeBlock>({0, 0xFF0FFF00});
  EXPECT_EQ(std::string(other.view()).rfind("maxNumObjBytes=ff00, maxTrailerLen=f000, maxParsLen=10000, ", 0), 0u)
      << other.view();
  // The summary's final line end is missing from this stream and is found in oOut. Code that sends
  // a summary elsewhere has to expect that newline in the shared stream.
  EXPECT_EQ(std::string(other.view()).back(), 'D') << "UNUSED, no line end: " << other.view();
  EXPECT_EQ(std::string(oOut.view()), "\n");
  // Later output to oOut must not start with the newline this check has left.
  oOut.clear();
}

TEST(DlePeBlocks, TheBlocksPrintTheirWordsRawAndZeroWhole) {
  EXPECT_EQ(printRecord(DlePeBlock{}),
            "adSeg7=0, adSeg6=0, as5Policy=0, as4Parser=0, useNewSpace=0, spareW3=0, spareW2=0, "
            "maxNumObjBytes256B=0, parseCtls=0, maxTrailerLen=0, maxParsLenM1=0, parseCtlsLo=0, "
            "parseMode=EXACT_LENGTH, magic=?E");
  const std::string valid = printRecord(withWords<DlePeBlock>({0xD1E1900D}));
  // The field is cut out by its length: 19 characters for this text and 8 for magic=?E further
  // down.
  EXPECT_EQ(valid.substr(valid.size() - 19), "magic=MAGIC_PEBLOCK");
  EXPECT_NE(printRecord(withWords<DlePeBlock>({0, 0, 0, 0, 0x80000000})).find("as4Parser=80000000, useNewSpace=1, "),
            std::string::npos);
  std::mt19937 random(187);
  DlePeBlock block{};
  // Setting the lowest bit keeps a random word from being zero, so fieldsZero has something to
  // clear in each word.
  for (uint32_t w = 0; w < DlePeBlock::kWords; ++w) block.setWord(w, uint32_t(random()) | 1);
  block.fieldsZero();
  for (const uint8_t byte : block.bytes) EXPECT_EQ(byte, 0u);
  const std::string zeroed = printRecord(block);
  EXPECT_EQ(zeroed.substr(zeroed.size() - 8), "magic=?E");
  // The fast path sets fields by their constants.
  block.set(DlePeBlock::magic, DleDefs32E::MAGIC_PEBLOCK);
  // The value is stored as given, at bit 8 of word 1, and the rest of the word stays zero. It is
  // the limit less one, so 0x3F stands for 64 units of 256, or 16384 bytes.
  block.set(DlePeBlock::maxParsLenM1, 0x3F);
  EXPECT_EQ(block.word(0), 0xD1E1900Du);
  EXPECT_EQ(block.word(1), 0x3F00u);

  // The third word 0xEEEEEFFF is split at bit 8 into drMask23to0, eeeeef, and the low byte ff of
  // grMask63to0. The tally is the low six bits of the second word: 0x33 is 51, and 0xFFFFFFC5
  // keeps just 5.
  const auto pr = withWords<DlePrBlock>({0xD1E4900D, 0x33, 0xEEEEEFFF, 0xEEEEEEEE});
  EXPECT_EQ(printRecord(pr),
            "drMask55to24=eeeeeeee, drMask23to0=eeeeef, grMask63to0=ff, regTally=33, magic=MAGIC_PRBLOCK");
  EXPECT_EQ(pr.regTally(), 51u);
  EXPECT_EQ(withWords<DlePrBlock>({0, 0xFFFFFFC5}).regTally(), 5u) << "six bits";
}

// One bit can appear in two fields. The two bits of 0x30000000 are the event code 3, BLOCKEND, and
// one of them is also probeErr. In the status record the upper digit of 0xA5 prints as peErrBitsW0
// and again as single flags, of which peAbort is set.
TEST(DlePeBlocks, TheEngineStateShowsBothViewsOfItsWords) {
  EXPECT_EQ(printRecord(withWords<DlePe_DbgState>({0x30000000})),
            "schedValid=0, probeValid=0, probeErr=1, schedEvent=BLOCKEND, probeAdSeg=AS4_PARSER, blkReason=CLR_FLAG1, "
            "probeAddr29to8=0, cacheLine=0, brTarget6to3=0, schedThread=0, ppContext=0");
  EXPECT_EQ(printRecord(withWords<DlePe_ProcStat>({0xA5, 0x1F3})),
            "setProcErr=1, peTlbErrAdSeg=f, pePhysAdrErr=1, peSegAdrErr=1, peAdSeg12P=1, peErrBitsW0=a, peTblError=0, "
            "peAbort=1, peSema=0, peThread=5");
  DlePeIcMisc misc{};
  // Each word holds its own index, so the printout shows at once which word a field reads.
  for (uint32_t w = 0; w < DlePeIcMisc::kWords; ++w) misc.setWord(w, w);
  EXPECT_EQ(printRecord(misc),
            "threadSave4=9, threadSave0=8, loadBufBHiC=7, loadBufBHi8=6, loadBufBLo4=5, loadBufBLo0=4, "
            "loadBufAHiC=3, loadBufAHi8=2, loadBufALo4=1, loadBufALo0=0");
  for (const uint32_t op : {4u, 5u, 0xFFFFFFFFu}) EXPECT_STREQ(DlePe_SchedOpE::ascii(op), "?E") << op;
  EXPECT_STREQ(DlePe_SchedOpE::ascii(3), "BLOCKEND");
}

// ---------------------------------------------------------------------------
// Every record and summary under random words, both bases: bounded text of
// printable characters, no read past a record (the sanitizers watch).

template <class T>
void printRandom(std::mt19937& random) {
  T record{};
  for (uint32_t i = 0; i < T::kWords; ++i) record.setWord(i, uint32_t(random()));
  for (const char base : {'h', 'd'}) {
    const std::string text = printRecord(record, ", ", base);
    EXPECT_LT(text.size(), 3000u);
    // ASSERT returns from this helper alone, and googletest requires a void function for it. The
    // character goes out as a number, because the bad ones may not be printable.
    for (const char c : text) ASSERT_TRUE(c >= ' ' && c <= '~') << int(c);
  }
}

template <class T>
void summarizeRandom(std::mt19937& random) {
  // The summary is written to oOut itself and not to a separate stream, so that the line end it
  // sends there is part of the text checked. Line ends and tabs are therefore allowed here, unlike
  // in the records' printouts.
  T record{};
  for (uint32_t i = 0; i < T::kWords; ++i) record.setWord(i, uint32_t(random()));
  for (const char base : {'h', 'd'}) {
    oOut.clear();
    oOut.setBase(base);
    oOut << record;
    EXPECT_LT(oOut.view().size(), 1000u);
    for (const char c : oOut.view()) ASSERT_TRUE((c >= ' ' && c <= '~') || c == '\n' || c == '\t') << int(c);
  }
  oOut.clear();
}

TEST(DlePeBlocks, AnyWordsInEveryPrivateRecordAndSummaryStayBounded) {
  std::mt19937 random(1870);
  for (int round = 0; round < 32; ++round) {
// The class list is a macro that applies its argument to the names it holds, so a class added to
// the list is tried here without a change to the test. The three summaries below are named by hand
// and need a line of their own.
#define PRINT_RANDOM(name) printRandom<name>(random);
    DLE_PRIVATE_CLASS_VREGS_CLASSES(PRINT_RANDOM)
#undef PRINT_RANDOM
    summarizeRandom<DlePpAdSegDesc>(random);
    summarizeRandom<DleDram_CmdHdr>(random);
    summarizeRandom<DlePeBlock>(random);
  }
  for (const uint32_t v : {0u, 1u, 63u, 1000u, 0xFFFFFFFFu}) {
// A value without a name must still give a string, since callers stream the result directly. The
// largest 32-bit value is among those tried.
#define ASCII(name) EXPECT_NE(name::ascii(v), nullptr);
    DLE_PRIVATE_CLASS_VREGS_ENUMERATIONS(ASCII)
#undef ASCII
  }
}

}  // namespace
}  // namespace duza
