// The DLE's delineation records, address-segment descriptor and DRAM
// formats (hw/api/vregs/dle_private.xml) with the summaries written beside
// them (hw/api/dle_summaries.h), held against texts written from their
// field tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dle_private_class_vregs.h"
#include "hw/api/dle_summaries.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::printRecord;
using vregs_test::summaryOf;
using vregs_test::withWords;

// ---------------------------------------------------------------------------
// Delineation

TEST(DleDelineation, TheSegmentSummaryNamesUnusedImproperSegmentsAndRanges) {
  struct Case {
    uint32_t word;
    const char* text;
  };
  // log2Range sits in bits 4..0 and base256 in bits 23..8. For 0x123400 | 12 the start is 0x1234 *
  // 256 = 0x123400 and the end is start + (1 << 12) = 0x124400, so the end is exclusive. Ranges 7
  // and 8 straddle the smallest valid one, 9 and 10 the step from B to KB, 19 and 20 the step to
  // MB; 31 still prints in MB.
  const Case cases[] = {
      {0, "UNUSED"},
      {0xFF0000E0, "UNUSED"},  // no field's bits
      {5, "Improperly set (log2Range=5, which is less than the min of 8)"},
      {0x123400 | 7, "Improperly set (log2Range=7, which is less than the min of 8)"},
      {0x123400 | 12, "range=(00123400:00124400), size=4KB"},
      {8, "range=(00000000:00000100), size=256B"},
      {9, "range=(00000000:00000200), size=512B"},
      {10, "range=(00000000:00000400), size=1KB"},
      {19, "range=(00000000:00080000), size=512KB"},
      {20, "range=(00000000:00100000), size=1MB"},
      {0xFFFF00 | 31, "range=(00ffff00:80ffff00), size=2048MB"},
  };
  for (const Case& c : cases) {
    const DlePpAdSegDesc segment = withWords<DlePpAdSegDesc>({c.word});
    // One text serves both bases: the range is hexadecimal and the size decimal whichever is asked
    // for.
    for (const char base : {'h', 'd'}) EXPECT_EQ(summaryOf(segment, base), c.text) << std::hex << c.word << base;
  }
  // The field printout gives base256 raw, not multiplied out to an address.
  EXPECT_EQ(printRecord(withWords<DlePpAdSegDesc>({0x123400 | 12})), "base256=1234, log2Range=c");
}

TEST(DleDelineation, TheRegistersPrintTheirNamedSlotsOnly) {
  // Code n owns the two bits at 2n of the 128, so a full slot reads 3. Word 3 holds codes 48 to
  // 63, the last eight of which form the 16-bit spare.
  const DlePpDrSumBmReg all = withWords<DlePpDrSumBmReg>({~0u, ~0u, ~0u, ~0u});
  EXPECT_EQ(printRecord(all), "spare=ffff, dr55=3, dr48=3, dr47=3, dr32=3, dr31=3, dr16=3, dr15=3, rsvdDr0=3");
  // dr54 to dr49 and every other code between the named ones.
  const DlePpDrSumBmReg unnamed = withWords<DlePpDrSumBmReg>({0x3FFFFFFC, 0x3FFFFFFC, 0x3FFFFFFC, 0x00003FFC});
  // 0x3FFFFFFC clears only the first and last slot of a word, which are the named ones; 0x00003FFC
  // clears dr48, dr55 and spare. A nonzero field here would mean a slot read at the wrong bits.
  EXPECT_EQ(printRecord(unnamed), "spare=0, dr55=0, dr48=0, dr47=0, dr32=0, dr31=0, dr16=0, dr15=0, rsvdDr0=0");

  // DlePpDelin1Reg prints these same fields first and then its own, so a change here affects both
  // expectations.
  const std::string base =
      "hdrValueOffset=0,hdrNumElements=0,hdrLostInst=0,hdrInstance=0,extractGood=0,triggerCnt=0,hdrUnknownElem=0,"
      "hdrRepeatedElem=0,extractTooShort=0,funcValid=0,trigdBadElem=0,trigdGoodElem=0,skipdBadElem=0,"
      "skipdGoodElem=0,oddSave=0,format=0,spareW1=0,headerStart=0,headerLength=0";
  EXPECT_EQ(printRecord(DlePpDelinRegBase{}, ","), base);
  EXPECT_EQ(printRecord(DlePpDelin1Reg{}, ","),
            base + ",funcValue=0,enumNoWord=0,enumZero=0,adjEnumCode=0,spareW2=0,extractLength=0,extractStart=0");
  // Word 3 is read twice: whole as funcValue, and in pieces, where 0xC1FF gives enumNoWord=1,
  // enumZero=1 and adjEnumCode=1ff.
  const DlePpDelin1Reg extracted = withWords<DlePpDelin1Reg>({0x00120034, 0xFC000004, 0xA0560078, 0xABCDC1FF});
  EXPECT_EQ(printRecord(extracted, ", ", 'd').substr(0, 26), "hdrValueOffset=63, hdrNumE");
  EXPECT_NE(printRecord(extracted).find(", format=1, spareW1=0, headerStart=12, headerLength=34, funcValue=abcdc1ff, "
                                        "enumNoWord=1, enumZero=1, adjEnumCode=1ff, spareW2=a, extractLength=56, "
                                        "extractStart=78"),
            std::string::npos)
      << printRecord(extracted);

  DlePpDelinBmReg bitmap{};
  // Symbol n takes the two bits at 2n, counted from the bottom of word 2, so sym5 is at bits
  // 11..10.
  bitmap.setWord(2, 3u << 10 | 1u);  // sym5 flagged, sym0 present
  // sym28 lands at 2 * 28 = 56, which is bit 24 of word 3. noWord has the top two bits, so
  // 0x80000000 reads as 2.
  bitmap.setWord(3, 0x80000000u | 2u << 24);
  const std::string text = printRecord(bitmap);
  EXPECT_NE(text.find(", noWord=2, unknown=0, symGeq29=0, sym28=2, sym27=0, "), std::string::npos) << text;
  EXPECT_NE(text.find(", sym6=0, sym5=3, sym4=0, "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 16), ", sym1=0, sym0=1");
}

TEST(DleDelineation, TheGeneralRegistersPrintTheirHalvesAndViews) {
  // gr14 is printed whole and split: 0xC1E5 gives truncated from bit 15 and scanDetail=41 from
  // bits 14..8. scanDetail is split again, its top bit as usesCrLf and its low three as
  // reqLineState, while 0xE5 gives outcome=3, firstGor=1 and spareW2=5.
  const DlePpSpecialRegs special = withWords<DlePpSpecialRegs>({0x12345ABC, 0, 0, 0xC1E5FFFF});
  EXPECT_EQ(printRecord(special),
            "gr14=c1e5, truncated=1, scanDetail=41, usesCrLf=1, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, "
            "reqLineState=IN_METHOD, outcome=3, firstGor=1, spareW2=5, gr15=ffff, gr12=0, gr13=0, parseLength=0, "
            "gorRxLength=0, numObjBytes=1234, resultAdSeg=AS5_POLICY, resultAddr16B=abc");
  // Word 0 packs three fields: 0x0A, 0x123 and 0x456 print as 10, 291 and 1110.
  const DlePpSavedRegs0to7 saved = withWords<DlePpSavedRegs0to7>({0x0A123456, 0x00500051, 0x0A000001, 7});
  EXPECT_EQ(printRecord(saved, ", ", 'd'),
            "gr6to7=7, destIpAddr=167772161, destPort=80, sourcePort=81, realmId=10, policyOffset=291, spHandle=1110");
  EXPECT_EQ(printRecord(withWords<DlePpSavedRegs32to39>({1, 2, 3, 4})),
            "gr38to39=4, gr36to37=3, gr34to35=2, srcIpAddr=1");
  // A code without a name gives ?E, also in the gap between two named segments. Bitmap code 2 has
  // no name, yet the register prints it as a plain 2.
  const vregs_test::EnumName names[] = {
      {"segment", DleAdSegE::ascii, 8, "AS8_DLEBASE"},  {"segment", DleAdSegE::ascii, 9, "?E"},
      {"segment", DleAdSegE::ascii, 10, "?E"},          {"segment", DleAdSegE::ascii, 11, "?E"},
      {"segment", DleAdSegE::ascii, 12, "AS12_DLETOP"}, {"segment", DleAdSegE::ascii, 13, "?E"},
      {"bitmap", DlePpDelinBmE::ascii, 2, "?E"},        {"bitmap", DlePpDelinBmE::ascii, 3, "FLAGGED"},
      {"summary", DlePpDrSumBmE::ascii, 1, "GOOD_ODD"}, {"summary", DlePpDrSumBmE::ascii, 4, "?E"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << n.value;
}

// ---------------------------------------------------------------------------
// DRAM formats

TEST(DleMemFormats, TheCommandSummaryFollowsTheAddressFormat) {
  struct Case {
    const char* what;
    uint32_t w0, w1, w2;
    const char* text;
  };
  // Bits 31..30 of w0 choose the format. The segment's low two bits double as address bits 29..28:
  // segment 7 leaves them out (0x1234000), while segment 11, binary 1011, puts 3 there
  // (0x31234000). A physical address joins the low 18 bits of w0 to the top 12 of w1, so 0x01234
  // and 0x5cd give 0x12345cd. Format 3 has no address text, so its summary starts at the comma
  // before the bytes.
  const Case cases[] = {
      {"the largest physical address", 0x0003FFFF, 0xFFF00000, 0,
       "PHYSIC:s00, cmd=IDLE, vAddr30=0x3fffffff, bytes=0x0, pcn=0"},
      {"a physical write", 0x35A01234, 0x5CD40000, 0x70, "PHYSIC:s5a, cmd=WRM, vAddr30=0x12345cd, bytes=0x40, pcn=7"},
      {"a context below segment 8: bits 29..28 are the segment's", 1u << 30 | 12u << 20 | 7u << 16 | 0x1234, 0, 0,
       "CONTEXT:12, cmd=IDLE, as=AS7_SW7, vAddr=0x1234000, bytes=0x0, pcn=0"},
      {"a context from segment 8 on: the address's", 1u << 30 | 12u << 20 | 11u << 16 | 0x1234, 0, 0,
       "CONTEXT:12, cmd=IDLE, as=?E, vAddr=0x31234000, bytes=0x0, pcn=0"},
      {"segment 9: bit 28", 1u << 30 | 9u << 16, 0, 0,
       "CONTEXT:0, cmd=IDLE, as=?E, vAddr=0x10000000, bytes=0x0, pcn=0"},
      {"a subscriber's read", 2u << 30 | 2u << 28 | 0x5Au << 20 | 8u << 16 | 1, 0xCAB40815, 0x30,
       "SUBSCR:s5a, cmd=RDM, as=AS8_DLEBASE, vAddr=0x1cab, bytes=0x40, pcn=3, rdBuf=0x15, chk=CHK_PRBLOCK"},
      {"format 3", 3u << 30 | 1u << 28 | 0xFFFFF, 0xFFF40000, 0x20, ", bytes=0x40, pcn=2"},
  };
  for (const Case& c : cases) {
    const auto header = withWords<DleDram_CmdHdr>({c.w0, c.w1, c.w2, 0});
    EXPECT_EQ(summaryOf(header), c.text) << c.what;
  }
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(summaryOf(withWords<DleDram_CmdHdr>({1u << 30 | 12u << 20, 0, 0, 0}), 'd').rfind("CONTEXT:12, ", 0), 0u)
      << "the context in decimal from either base";
}

TEST(DleMemFormats, TheHeadersPrintEveryReadingOfTheirBits) {
  EXPECT_EQ(printRecord(DleDram_CmdHdr{}),
            "spareWrd3=0, physAddr31to12=0, physAddr11to8=0, pcnSel=0, clientId=SESC, useNewSpace=0, "
            "virtAddr11to8=0, virtAddr7to0=0, byteCnt=0, checkMagic=NO_CHECK, rdBufIndex=0, addrFmt=PHYSICAL, "
            "cmd=IDLE, subscr=s00, ppContext=0, adSeg=AS0_SUBSCR, virtAddr29to28=0, virtAddr27to12=0");
  const auto header = withWords<DleDram_CmdHdr>({0xFFFFFFFF, 0, 0x00000006, 0});
  EXPECT_NE(printRecord(header).find("clientId=PENG, useNewSpace=0, "), std::string::npos);
  // The printout does not choose by addrFmt as the summary does: the same set bits appear both in
  // adSeg and in virtAddr29to28.
  EXPECT_NE(printRecord(header).find("addrFmt=?E, cmd=WRM, subscr=sff, ppContext=f, adSeg=?E, virtAddr29to28=3, "
                                     "virtAddr27to12=ffff"),
            std::string::npos)
      << printRecord(header);

  const auto ret = withWords<DleDram_RdRtnHdr>({0x0000C000});
  EXPECT_EQ(printRecord(ret, ", ", 'd'),
            "lsbAddr=0, rrCntx=0, drStat15to1=49152, readErr=BAD_MAGIC, rrAddrProtErr=1, rrMagic=NO_CHECK, "
            "rrClientId=SESC, rrAdSeg=AS0_SUBSCR, rrUseNewSpace=0, rrCmd=0, rrSubClient=0, addrFmtCntx=0");
  EXPECT_EQ(printRecord(ret).substr(0, 38), "lsbAddr=0, rrCntx=0, drStat15to1=c000,");
  // drStat15to1 prints the whole low half, bit 0 included, and the fields after it split the same
  // bits: in 0x8B61 the top two bits, 10, give BAD_ADDR, and rrAddrProtErr repeats the lower of
  // them.
  EXPECT_EQ(printRecord(withWords<DleDram_RdRtnHdr>({0x00358B61})),
            "lsbAddr=3, rrCntx=5, drStat15to1=8b61, readErr=BAD_ADDR, rrAddrProtErr=0, rrMagic=CHK_PEBLOCK, "
            "rrClientId=LIOM, rrAdSeg=?E, rrUseNewSpace=0, rrCmd=0, rrSubClient=0, addrFmtCntx=1");

  // Words 0 to 3 describe segments 4 to 7, each with its base above a low byte of log2 range:
  // 0x00123414 is base 1234, range 14. Word 4 gives subscr from its low byte and useNewSpace from
  // bit 8.
  const auto params = withWords<DleDram_CtxParams>({0x00123414, 0x0000FF08, 0x1, 0x00FFFF1F, 0x1A5});
  EXPECT_EQ(printRecord(params),
            "useNewSpace=1, subscr=sa5, as7Base256=ffff, as7Log2Rng=1f, as6Base256=0, as6Log2Rng=1, "
            "as5Base256=ff, as5Log2Rng=8, as4Base256=1234, as4Log2Rng=14");
  // Code 0 is ?E in DleDram_CmdE but IDLE in DleMemCmd, so the two command enumerations are not
  // interchangeable.
  const vregs_test::EnumName names[] = {
      {"size", DleMemCfgSizeE::ascii, 5, "?E"},     {"size", DleMemCfgSizeE::ascii, 4, "MEM_1GB"},
      {"dram cmd", DleDram_CmdE::ascii, 0, "?E"},   {"dram cmd", DleDram_CmdE::ascii, 3, "WRM"},
      {"mem cmd", DleMemCmd::ascii, 0, "IDLE"},     {"magic", DleDram_MagicE::ascii, 7, "CHK_MAGIC7"},
      {"magic", DleDram_MagicE::ascii, 8, "?E"},    {"read", DleDram_RdErrE::ascii, 1, "?E"},
      {"format", DleDram_AddrFmtE::ascii, 3, "?E"}, {"client", DleDram_ClientE::ascii, 2, "PLDR"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << n.value;
}

}  // namespace
}  // namespace duza
