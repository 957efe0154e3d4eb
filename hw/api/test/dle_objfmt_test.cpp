// The object formatter's rings, processing status and context header, the
// parser loader's and the stream unit's status records, the stream unit's
// line RAMs and the enumerations beside them (hw/api/vregs/dle.xml,
// dle_private.xml): each held against its table in both bases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::Layout;
using vregs_test::printRecord;
using vregs_test::withWords;

// A short local alias, undefined again right after the table.
#define LAYOUT(T) VREGS_LAYOUT(T)
// Each row gives a class, the bits of each word that no field covers, and the texts for all zeros,
// all ones in hex and all ones in decimal. A mask pairs a word index with bits: 0x00E00000 for the
// rings leaves 29 bits, which payldLimit256B (8), full (1), depth (10) and head (10) fill exactly.
// A field that grows or moves needs its mask and texts changed together. The last text is nullptr
// where no field exceeds 3, since such values read the same in both bases.
const Layout kObjFmtLayouts[] = {
    {LAYOUT(R_DleOfGetObjRings),
     {{0, 0x00E00000}},
     {},
     "payldLimit256B=0, full=0, depth=0, head=0",
     "payldLimit256B=ff, full=1, depth=3ff, head=3ff",
     "payldLimit256B=255, full=1, depth=1023, head=1023"},
    {LAYOUT(R_DleOfProcStat),
     {},
     {},
     "plStatW1=0, peStatW1=0, strmStat=0, spare=0, plStatW0=0, peStatW0=0, drStat15to1=0, gorBufsLow=0",
     "plStatW1=ff, peStatW1=ff, strmStat=ff, spare=ff, plStatW0=ff, peStatW0=ff, drStat15to1=7fff, gorBufsLow=1",
     "plStatW1=255, peStatW1=255, strmStat=255, spare=255, plStatW0=255, peStatW0=255, drStat15to1=32767, "
     "gorBufsLow=1"},
    {LAYOUT(DleGetObjProcStat),
     {{1, 0x030C0000}, {0, 0x04000000}},
     {},
     "plParserSel=0, plParserBuf=0, plLexBadHdr=0, plBadQuoStr=0, plBadHexEsc=0, plNoEndOfHdrs=0, peTlbErrAdSeg=0, "
     "pePhysAdrErr=0, peSegAdrErr=0, stObjRangeErr=0, stParsRefills=0, stPeRefills=0, spareW1b7=0, plBadMagic=0, "
     "plBadCfgHdr=0, plTableTooBig=0, plInvalidTbl=0, plBadSymTblPar=0, plHdrNamesMiss=0, plKeywordsHbMiss=0, "
     "peAdSeg12P=0, peTblError=0, peAbort=0, peSema=0, peThread=0, dramErr=GOOD, drMagic=NO_CHECK, drClient=SESC, "
     "drAdSeg=AS0_SUBSCR, drUseNewSpace=0, drCmd=?E, drSpare=0, gorBufsLow=0",
     "plParserSel=1, plParserBuf=1, plLexBadHdr=1, plBadQuoStr=1, plBadHexEsc=1, plNoEndOfHdrs=1, peTlbErrAdSeg=f, "
     "pePhysAdrErr=1, peSegAdrErr=1, stObjRangeErr=1, stParsRefills=7, stPeRefills=f, spareW1b7=ff, plBadMagic=1, "
     "plBadCfgHdr=1, plTableTooBig=1, plInvalidTbl=1, plBadSymTblPar=1, plHdrNamesMiss=1, plKeywordsHbMiss=1, "
     "peAdSeg12P=1, peTblError=1, peAbort=1, peSema=1, peThread=f, dramErr=BAD_MAGIC, drMagic=CHK_MAGIC7, "
     "drClient=PENG, drAdSeg=?E, drUseNewSpace=1, drCmd=WRM, drSpare=1, gorBufsLow=1",
     "plParserSel=1, plParserBuf=1, plLexBadHdr=1, plBadQuoStr=1, plBadHexEsc=1, plNoEndOfHdrs=1, peTlbErrAdSeg=15, "
     "pePhysAdrErr=1, peSegAdrErr=1, stObjRangeErr=1, stParsRefills=7, stPeRefills=15, spareW1b7=255, plBadMagic=1, "
     "plBadCfgHdr=1, plTableTooBig=1, plInvalidTbl=1, plBadSymTblPar=1, plHdrNamesMiss=1, plKeywordsHbMiss=1, "
     "peAdSeg12P=1, peTblError=1, peAbort=1, peSema=1, peThread=15, dramErr=BAD_MAGIC, drMagic=CHK_MAGIC7, "
     "drClient=PENG, drAdSeg=?E, drUseNewSpace=1, drCmd=WRM, drSpare=1, gorBufsLow=1"},
    {LAYOUT(DlePldr_ProcStat),
     {{1, 0xFFFFFE03}, {0, 0xFFFFFF00}},
     {},
     "setProcErr=0, plParserSel=0, plParserBuf=0, plLexBadHdr=0, plBadQuoStr=0, plBadHexEsc=0, plNoEndOfHdrs=0, "
     "plBadMagic=0, plErrBits=0, plBadCfgHdr=0, plTableTooBig=0, plInvalidTbl=0, plBadSymTblPar=0, "
     "plHdrNamesMiss=0, plKeywordsHbMiss=0",
     "setProcErr=1, plParserSel=1, plParserBuf=1, plLexBadHdr=1, plBadQuoStr=1, plBadHexEsc=1, plNoEndOfHdrs=1, "
     "plBadMagic=1, plErrBits=3f, plBadCfgHdr=1, plTableTooBig=1, plInvalidTbl=1, plBadSymTblPar=1, "
     "plHdrNamesMiss=1, plKeywordsHbMiss=1",
     "setProcErr=1, plParserSel=1, plParserBuf=1, plLexBadHdr=1, plBadQuoStr=1, plBadHexEsc=1, plNoEndOfHdrs=1, "
     "plBadMagic=1, plErrBits=63, plBadCfgHdr=1, plTableTooBig=1, plInvalidTbl=1, plBadSymTblPar=1, "
     "plHdrNamesMiss=1, plKeywordsHbMiss=1"},
    {LAYOUT(DleStrm_ProcStat),
     {{0, 0xFFFFFE00}},
     {},
     "setProcErr=0, stObjRangeErr=0, stParsRefills=0, stPeRefills=0",
     "setProcErr=1, stObjRangeErr=1, stParsRefills=7, stPeRefills=f",
     "setProcErr=1, stObjRangeErr=1, stParsRefills=7, stPeRefills=15"},
    {LAYOUT(DleOf_MiCntxHdr),
     {{0, 0x00700000}, {1, 0x00100FFF}, {2, 0xE0000000}, {6, 0xFF000000}},
     {},
     "srcIpAddr=0, destIpAddr=0, destPort=0, sourcePort=0, npHandle=0, snOffset=0, truncated=0, scanDetail=0, "
     "numObjBytes=0, realmId=0, policyOffset=0, spHandle=0, baseSn=0, curSn=0, objOffset=0, nextSn=0, stat=OK, "
     "streamId=0x000000, subscrId=0, svcCat=0, context=0, sessionStatus=LISTEN, jobType=?E, firstGor=0, lastGor=0, "
     "objectResult=GOODOBJ, frozen=0, isPassive=0, sessionId=0",
     "srcIpAddr=ffffffff, destIpAddr=ffffffff, destPort=ffff, sourcePort=ffff, npHandle=ffffffff, snOffset=ffffffff, "
     "truncated=1, scanDetail=7f, numObjBytes=ffff, realmId=ff, policyOffset=fff, spHandle=fff, baseSn=ffffff, "
     "curSn=ffffffff, objOffset=ff, nextSn=ffffffff, stat=INVALID, streamId=0xffffff, subscrId=ff, svcCat=7, "
     "context=f, sessionStatus=?E, jobType=NULL_OBJ, firstGor=1, lastGor=1, objectResult=PEABORT, frozen=1, "
     "isPassive=1, sessionId=1048575",
     "srcIpAddr=4294967295, destIpAddr=4294967295, destPort=65535, sourcePort=65535, npHandle=4294967295, "
     "snOffset=4294967295, truncated=1, scanDetail=127, numObjBytes=65535, realmId=255, policyOffset=4095, "
     "spHandle=4095, baseSn=16777215, curSn=4294967295, objOffset=255, nextSn=4294967295, stat=INVALID, "
     "streamId=0xffffff, subscrId=255, svcCat=7, context=15, sessionStatus=?E, jobType=NULL_OBJ, firstGor=1, "
     "lastGor=1, objectResult=PEABORT, frozen=1, isPassive=1, sessionId=1048575"},
    {LAYOUT(DleStrm_TagRam),
     {{1, 0xFFF00000}},
     {},
     "line3tagVal=0, line3vMask=0, line3tag=0, line2tagVal=0, line2vMask=0, line2tag=0, line1tagVal=0, line1vMask=0, "
     "line1tag=0, line0tagVal=0, line0vMask=0, line0tag=0",
     "line3tagVal=1, line3vMask=f, line3tag=ff, line2tagVal=1, line2vMask=f, line2tag=ff, line1tagVal=1, "
     "line1vMask=f, line1tag=ff, line0tagVal=1, line0vMask=f, line0tag=ff",
     "line3tagVal=1, line3vMask=15, line3tag=255, line2tagVal=1, line2vMask=15, line2tag=255, line1tagVal=1, "
     "line1vMask=15, line1tag=255, line0tagVal=1, line0vMask=15, line0tag=255"},
    {LAYOUT(DleStrm_FillRam),
     {{0, 0xFFFFFFF0}},
     {},
     "line3fill=0, line2fill=0, line1fill=0, line0fill=0",
     "line3fill=1, line2fill=1, line1fill=1, line0fill=1",
     nullptr},
    {LAYOUT(DleStrm_BlkValRam),
     {{0, 0xFFFFFF00}},
     {},
     "line3blkVal=0, line2blkVal=0, line1blkVal=0, line0blkVal=0",
     "line3blkVal=3, line2blkVal=3, line1blkVal=3, line0blkVal=3",
     nullptr},
};
#undef LAYOUT

// The all-ones texts also pin the fields that ignore the base: sessionId stays 1048575 and
// streamId 0xffffff even in hex. Enumerated fields show their end codes: drCmd reads ?E at zero
// and WRM at all ones, jobType ?E and then NULL_OBJ. Two swapped fields of equal width would pass
// both patterns; the single bits set in the next test tell such fields apart.
TEST(DleObjFmtState, EveryClassPrintsItsFieldsInOrderInEitherBaseAndNoReservedBit) {
  vregs_test::expectLayouts(kObjFmtLayouts);
}

// The same status words have two readings. R_DleOfProcStat shows bytes and DleGetObjProcStat the
// flags inside them, so 0x80000000 in word 1 is plStatW1=80 in one and plParserSel=1 in the other.
// The loader's own record keeps that flag at bit 7 of word 1, just below setProcErr.
TEST(DleObjFmtState, EachStatusByteAndLineReadsAsItsTableGivesIt) {
  const vregs_test::Printed cases[] = {
      {"a ring's limit and full flag", printRecord(R_DleOfGetObjRings(0x01100000)),
       "payldLimit256B=1, full=1, depth=0, head=0"},
      {"a ring's bits 23..21", printRecord(R_DleOfGetObjRings(0x00E00000)),
       "payldLimit256B=0, full=0, depth=0, head=0"},
      {"the loader's top flag, by byte", printRecord(withWords<R_DleOfProcStat>({0, 0x80000000})),
       "plStatW1=80, peStatW1=0, strmStat=0, spare=0, plStatW0=0, peStatW0=0, drStat15to1=0, gorBufsLow=0"},
      {"the loader's top flag, by flag", printRecord(withWords<DleGetObjProcStat>({0x4, 0x80000000})),
       "plParserSel=1, plParserBuf=0, plLexBadHdr=0, plBadQuoStr=0, plBadHexEsc=0, plNoEndOfHdrs=0, peTlbErrAdSeg=0, "
       "pePhysAdrErr=0, peSegAdrErr=0, stObjRangeErr=0, stParsRefills=0, stPeRefills=0, spareW1b7=0, plBadMagic=0, "
       "plBadCfgHdr=0, plTableTooBig=0, plInvalidTbl=0, plBadSymTblPar=0, plHdrNamesMiss=0, plKeywordsHbMiss=0, "
       "peAdSeg12P=0, peTblError=0, peAbort=0, peSema=0, peThread=0, dramErr=GOOD, drMagic=NO_CHECK, drClient=SESC, "
       "drAdSeg=AS0_SUBSCR, drUseNewSpace=0, drCmd=MODM, drSpare=0, gorBufsLow=0"},
      {"the loader's own record", printRecord(withWords<DlePldr_ProcStat>({0, 0x80})),
       "setProcErr=0, plParserSel=1, plParserBuf=0, plLexBadHdr=0, plBadQuoStr=0, plBadHexEsc=0, plNoEndOfHdrs=0, "
       "plBadMagic=0, plErrBits=0, plBadCfgHdr=0, plTableTooBig=0, plInvalidTbl=0, plBadSymTblPar=0, "
       "plHdrNamesMiss=0, plKeywordsHbMiss=0"},
      {"bit 2 only inside plErrBits", printRecord(withWords<DlePldr_ProcStat>({0x84})),
       "setProcErr=0, plParserSel=0, plParserBuf=0, plLexBadHdr=0, plBadQuoStr=0, plBadHexEsc=0, plNoEndOfHdrs=0, "
       "plBadMagic=1, plErrBits=21, plBadCfgHdr=0, plTableTooBig=0, plInvalidTbl=0, plBadSymTblPar=0, "
       "plHdrNamesMiss=0, plKeywordsHbMiss=0"},
      {"line 2's tag across the words", printRecord(withWords<DleStrm_TagRam>({0xFC000000, 3})),
       "line3tagVal=0, line3vMask=0, line3tag=0, line2tagVal=0, line2vMask=0, line2tag=ff, line1tagVal=0, "
       "line1vMask=0, line1tag=0, line0tagVal=0, line0vMask=0, line0tag=0"},
      {"line 2's tag, decimal", printRecord(withWords<DleStrm_TagRam>({0xFC000000, 3}), ", ", 'd'),
       "line3tagVal=0, line3vMask=0, line3tag=0, line2tagVal=0, line2vMask=0, line2tag=255, line1tagVal=0, "
       "line1vMask=0, line1tag=0, line0tagVal=0, line0vMask=0, line0tag=0"},
      {"line 3's tagVal, w1's top bits", printRecord(withWords<DleStrm_TagRam>({0, 0xFFF80000})),
       "line3tagVal=1, line3vMask=0, line3tag=0, line2tagVal=0, line2vMask=0, line2tag=0, line1tagVal=0, "
       "line1vMask=0, line1tag=0, line0tagVal=0, line0vMask=0, line0tag=0"},
  };
  // In these rows text is the record as printed and want the expected literal.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // The DRAM error and command fields by name.
  const std::string bad = printRecord(withWords<DleGetObjProcStat>({0x0000C000}));
  // 0xC000 sets both bits of dramErr and leaves drCmd at code 0, which its enumeration does not
  // name.
  EXPECT_TRUE(vregs_test::has(bad, "dramErr=BAD_MAGIC, ")) << bad;
  EXPECT_TRUE(vregs_test::has(bad, "drCmd=?E, ")) << bad;
  // The task codes are probed around their gap and their end: 5 and 6 have no name, 7 is IDLE, 15
  // is the last name and 16 must fall back to ?E. Idle is not zero, so a task field cleared to 0
  // reads as A0_CFGHDR_CBANK01.
  const vregs_test::EnumName names[] = {
      {"task", DlePldr_TaskE::ascii, 5, "?E"},
      {"task", DlePldr_TaskE::ascii, 6, "?E"},
      {"task", DlePldr_TaskE::ascii, 7, "IDLE"},
      {"task", DlePldr_TaskE::ascii, 16, "?E"},
      {"task", DlePldr_TaskE::ascii, 15, "B7_POLICY_WORDS"},
      {"task", DlePldr_TaskE::ascii, 0, "A0_CFGHDR_CBANK01"},
      {"client", DleStrm_ClientE::ascii, 3, "PARQ"},
      {"client", DleStrm_ClientE::ascii, 4, "?E"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << " " << n.value;
  // Codes 0 to 15 without 5 and 6 make 14. The count catches a name lost or added at a code the
  // rows above do not list, so it has to change with the enumeration.
  EXPECT_EQ(vregs_test::countNamed(DlePldr_TaskE::ascii), 14u);
}

// Three number forms meet in this header: sessionId is decimal in both bases, streamId is 0x with
// six hex digits in both, and the other plain numbers follow the base. Just four setters are
// called, so a further nonzero field is a second view of bits one of them wrote.
TEST(DleObjFmtState, TheContextHeaderPrintsItsSessionAndStreamInTheirFormsInEitherBase) {
  // Starting from zero, an unset enumerated field prints the name of code 0; jobType has no name
  // there and prints ?E.
  DleOf_MiCntxHdr header{};
  // 70000 needs 17 bits, so a field cut to 16 would print 4464. The field's limit is 20 bits,
  // 1048575.
  header.setsessionId(70000);
  // The value fills four hex digits, so the text 0x001234 shows the padding to six.
  header.setstreamId(0x1234);
  // The value reads 1a in hex and 26 in decimal, so a base that was ignored would show.
  header.setsubscrId(0x1A);
  // curSn shares its word with baseSn (upper 24 bits) and objOffset (low 8), so this one call also
  // yields baseSn=123456 and objOffset=78, or 1193046 and 120 in decimal.
  header.setcurSn(0x12345678);
  const struct {
    char base;
    const char* want;
  } cases[] = {
      {'h',
       "srcIpAddr=0, destIpAddr=0, destPort=0, sourcePort=0, npHandle=0, snOffset=0, truncated=0, scanDetail=0, "
       "numObjBytes=0, realmId=0, policyOffset=0, spHandle=0, baseSn=123456, curSn=12345678, objOffset=78, nextSn=0, "
       "stat=OK, streamId=0x001234, subscrId=1a, svcCat=0, context=0, sessionStatus=LISTEN, jobType=?E, firstGor=0, "
       "lastGor=0, objectResult=GOODOBJ, frozen=0, isPassive=0, sessionId=70000"},
      {'d',
       "srcIpAddr=0, destIpAddr=0, destPort=0, sourcePort=0, npHandle=0, snOffset=0, truncated=0, scanDetail=0, "
       "numObjBytes=0, realmId=0, policyOffset=0, spHandle=0, baseSn=1193046, curSn=305419896, objOffset=120, "
       "nextSn=0, stat=OK, streamId=0x001234, subscrId=26, svcCat=0, context=0, sessionStatus=LISTEN, jobType=?E, "
       "firstGor=0, lastGor=0, objectResult=GOODOBJ, frozen=0, isPassive=0, sessionId=70000"},
  };
  // The base is the third argument, so the separator has to be spelt out to reach it.
  for (const auto& c : cases) EXPECT_EQ(printRecord(header, ", ", c.base), c.want) << c.base;
}

}  // namespace
}  // namespace duza
