// The DLE's scan-controller registers and its session context block
// (hw/api/vregs/dle.xml, dle_private.xml): their printouts held against
// texts written from their field tables, the block's summary, the
// wake-me-up tag and the scan-detail readings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dle_private_class_vregs.h"
#include "dle_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/dle_summaries.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::printRecord;

// ---------------------------------------------------------------------------
// Scan-controller registers

TEST(DleScanCtrl, RegistersPrintTheirFieldsAsTheTablesGiveThem) {
  // Word 1 is printed before word 0, so the 5 comes out first as tailPtr. In word 0 the job type
  // starts at bit 20: 3 << 20 | 7 reads as NULL_OBJ with headPtr=7.
  R_DleScWorkQueHT pair{};
  pair.setWord(1, 5);
  pair.setWord(0, 3u << 20 | 7);
  // The bare 7 leaves the job type at 0, a value without a name, which prints as ?E.
  R_DleScWorkQueHead head(7);
  // The texts are made while the array is built, so `pair` and `head` must be filled before it.
  // Several rows mark field borders: 0xFFFFFF10 in the freeze control prints only zeros, so bit 4
  // and bits 31..8 feed no field. In the flow control 0x00402020 has 4 at bit 20 and 2 at bits 12
  // and 4, giving the maxima 4, 2 and 2 with zero counts between them.
  const struct {
    const char* what;
    std::string text;
    const char* want;
  } cases[] = {
      {"a dump window, decimal", printRecord(R_DleScPreparsDmp9(4660), ", ", 'd'), "data=4660"},
      {"a dump window, hexadecimal", printRecord(R_DleScPreparsDmp9(4660)), "data=1234"},
      {"its family's first", printRecord(R_DleScPreparsDmp0(4660)), "data=1234"},
      {"a scan dump window", printRecord(R_DleScScanBodyDmp3(4660)), "data=1234"},
      {"a head and tail pair", printRecord(pair), "tailPtr=5, headJobType=NULL_OBJ, headPtr=7"},
      {"a head without a job type", printRecord(head), "headJobType=?E, headPtr=7"},
      {"the test control's bit 7", printRecord(R_DleScTestCtrl(0x80)),
       "disabGetObjBufs=0, disabCntxAlloc=0, disabCntxFree=0, disabPreparsDone=0, disabPolicyDone=0, disabFxbOut=0, "
       "disabFxbIn=0, restrictCmdSrc=0, testSrcChip=DUZA"},
      {"a policy result 7", printRecord(R_DleScParsPolicyRtn(7u << 6)),
       "testGetNext=0, rtnReady=0, result=PEABORT, freezeReq=0, ppContext=0"},
      {"a policy result 5", printRecord(R_DleScParsPolicyRtn(5u << 6)),
       "testGetNext=0, rtnReady=0, result=?E, freezeReq=0, ppContext=0"},
      {"a policy result 6", printRecord(R_DleScParsPolicyRtn(6u << 6)),
       "testGetNext=0, rtnReady=0, result=?E, freezeReq=0, ppContext=0"},
      {"the freeze control, every bit", printRecord(R_DleScFreezeCtrl(0xFFFFFFFF)),
       "freezeDone=1, ignoredFreeze=1, freezeValid=1, freezeCntx=f"},
      {"the freeze control's bit 4 and 31..8", printRecord(R_DleScFreezeCtrl(0xFFFFFF10)),
       "freezeDone=0, ignoredFreeze=0, freezeValid=0, freezeCntx=0"},
      {"the object formatter's start", printRecord(R_DleScObjFmtStart(0xFFFFFFFF)), "dummy=1"},
      {"a pre-parse start", printRecord(R_DleScPreparsStart(0x7FFFFFFF)), "dummy=0"},
      {"a scan start", printRecord(R_DleScScanBodyStart(0x80000000)), "dummy=1"},
      {"the flow control's reset", printRecord(R_DleScFlowCtrl(0x00402020), ", ", 'd'),
       "maxParseJobs=4, flightParseJobs=0, maxObjFmtJobs=2, flightObjFmtJobs=0, maxParsedObjJobs=2, "
       "pendParsedObjJobs=0"},
      {"the busy pre-parse contexts", printRecord(R_DleScBusyPpCntxs(0x8000000F)), "setAllW1C=1, busyMask=f"},
      {"a scan return", printRecord(R_DleScScanRtnCntx(0xFF)),
       "testGetNext=0, rtnReady=1, outcome=3, isScanCntx=1, ppScContext=f"},
      {"the parse-parameter FIFO", printRecord(R_DleScParseParamFifo(0x8001FFFF), ", ", 'd'),
       "testStart=1, first=1, data=65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
  // 0 and 4 sit just outside the named values 1..3, so a table shifted by one place fails at both
  // ends.
  const vregs_test::EnumName names[] = {
      {"job", DleSc_JobTypeE::ascii, 0, "?E"},         {"job", DleSc_JobTypeE::ascii, 1, "PARSED_OBJ"},
      {"job", DleSc_JobTypeE::ascii, 2, "EVENT_ONLY"}, {"job", DleSc_JobTypeE::ascii, 3, "NULL_OBJ"},
      {"job", DleSc_JobTypeE::ascii, 4, "?E"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.value;
}

// ---------------------------------------------------------------------------
// The session context block

TEST(DleSessCtx, AZeroBlockPrintsItsFortyTwoFields) {
  const std::string text = printRecord(DleSessCtxBlk{});
  EXPECT_EQ(text,
            "truncated=0, scanDetail=0, nextJobType=?E, nextSessionId=0, isResuming=0, scanProgress=0, minParseLen=0, "
            "snOffsetOrSplit=0, npHandle=0, longStartTime=0, ignoreExcess=0, rpcTag=0, baseSn=0, curSn=0, "
            "objOffset=0, nsnTsn=0, firstGor=0, getNextEntity=0, extendEoe=0, splitStream=0, scanMode=SKIPLEN, "
            "ackOnEoe=0, isPassive=0, streamId=0, subscr=s00, svcCat=0, scanStat=OK, sessionStat=LISTEN, "
            "sourceChip=DUZA, gotRpc=0, scbState=INVALID, spare7=0, spare6=0, spare5=0, srcIpAddr=0, spare3=0, "
            "destIpAddr=0, destPort=0, sourcePort=0, realmId=0, policyOffset=0, spHandle=0");
  // Separators stand only between fields, so 42 fields give 41 of them. The count works because no
  // printed value contains a comma and a space itself.
  size_t separators = 0;
  for (size_t at = text.find(", "); at != std::string::npos; at = text.find(", ", at + 1)) ++separators;
  EXPECT_EQ(separators, 41u);
  // w15 23..22 and w8 6 are no field.
  DleSessCtxBlk reserved{};
  reserved.setWord(15, 3u << 22);
  reserved.setWord(8, 1u << 6);
  EXPECT_EQ(printRecord(reserved), text);
}

TEST(DleSessCtx, FieldsReadTheirWordsAsTheTableGivesThem) {
  // One word is set in an otherwise zero block, so a nonzero value in the text can come only from
  // that word.
  auto block = [](uint32_t word, uint32_t value) {
    DleSessCtxBlk b{};
    b.setWord(word, value);
    return b;
  };
  // A part that ends in a comma and a space also fixes where the value stops: "subscr=s05, " would
  // not match a longer number.
  auto has = [](const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; };
  // subscr ignores the base. Under 'd' 255 still prints as sff, and 5 is padded to s05.
  for (char base : {'h', 'd'}) {
    EXPECT_TRUE(has(printRecord(block(8, 255u << 24), ", ", base), "subscr=sff, ")) << base;
    EXPECT_TRUE(has(printRecord(block(8, 5u << 24), ", ", base), "subscr=s05, ")) << base;
  }
  // Three fields read word 11 at once. 384 is 0x180: the whole is curSn, the part from bit 8 up is
  // baseSn=1, and the low byte 0x80 is objOffset, 128 in decimal.
  EXPECT_TRUE(has(printRecord(block(11, 384)), "baseSn=1, curSn=180, objOffset=80, "));
  EXPECT_TRUE(has(printRecord(block(11, 384), ", ", 'd'), "baseSn=1, curSn=384, objOffset=128, "));
  // Bit 31 is isResuming. The remaining 65537 is 0x10001, which scanProgress shows in full, while
  // minParseLen reads only the low part, 1.
  EXPECT_TRUE(has(printRecord(block(14, 0x80000000u + 65537)), "isResuming=1, scanProgress=10001, minParseLen=1, "));
  for (uint32_t state : {6u, 7u, 63u}) EXPECT_TRUE(has(printRecord(block(8, state)), "scbState=?E, ")) << state;
  EXPECT_TRUE(has(printRecord(block(8, 40)), "scbState=FREE_CONTEXT, "));
  // npHandle covers the whole word that longStartTime, ignoreExcess and rpcTag divide among them,
  // so writing one view changes the others.
  EXPECT_TRUE(
      has(printRecord(block(12, 0xFFFFFFFF)), "npHandle=ffffffff, longStartTime=1, ignoreExcess=1, rpcTag=fffffff"));
  // The top byte 0xC2 splits into bit 31, truncated=1, and seven bits of scanDetail, 0x42. The 1
  // at bit 20 is the job type PARSED_OBJ.
  EXPECT_TRUE(has(printRecord(block(15, 0xC2000000u | 1u << 20 | 9)),
                  "truncated=1, scanDetail=42, nextJobType=PARSED_OBJ, nextSessionId=9, "));
}

// The summary of `block` printed into oOut.
std::string summary(const DleSessCtxBlk& block) {
  // oOut is shared by the whole program, so it is emptied first to keep earlier output out of the
  // text. The text is copied before the second clear, which leaves nothing behind for the next
  // user.
  oOut.clear();
  oOut << block;
  std::string text(oOut.view());
  oOut.clear();
  return text;
}

TEST(DleSessCtx, TheSummaryGroupsTheWordsAndLeavesOutInHexadecimal) {
  DleSessCtxBlk b{};
  // From the top, 05 is subscr, the next three bits 101 are svcCat=5, and the low six bits 0x28
  // are scbState 40, FREE_CONTEXT.
  b.setWord(8, 0x05A3C128);
  b.setWord(10, 0);
  // nsnTsn is also shown as a distance from curSn in unsigned 32-bit arithmetic: word 10 is 0 and
  // word 11 is 1, so 0 - 1 wraps to 4294967295.
  b.setWord(11, 1);
  EXPECT_EQ(
      summary(b),
      "w(0)=0x0, w(1)=0x0, w(2)=0x0, w(3)=0x0;\n\tw(4)=0x0, w(5)=0x0, w(6)=0x0, w(7)=0x0;\n\t"
      "w(8) subscr=s05, svcCat=5, scanStat=NOSTREAMID,\n\tw(8) sessionStat=?E, sourceChip=CMP, "
      "scbState=FREE_CONTEXT;\n\t"
      "w(9) firstGor=0, getNextE.=0, extendEoe=0, splitStr.=0, scanMode=SKIPLEN, streamId=0;\n\t"
      "w(10..13) nsnTsn=0x0 (=curSn+4294967295), curSn=0x1 (=1), npHandle=0, snOffsetOrSplit=0x0;\n\t"
      "w(14): isResuming=0, scanProgress=0; w(15): truncated=0, scanDetail=0,\n\tnextJobType=?E, nextSessionId=0");
  b.setWord(10, 384);
  b.setWord(11, 384);
  EXPECT_NE(summary(b).find("nsnTsn=0x180 (=curSn+0), curSn=0x180 (=384)"), std::string::npos);
  // The stream is set to decimal before the block is printed, so the ff for 255 shows that the
  // block's operator switched the base. Code that prints a decimal number after a block has to set
  // the base again.
  oOut << oDec;
  oOut << b << 255u;
  EXPECT_EQ(std::string(oOut.view()).substr(oOut.view().size() - 2), "ff") << "oOut left in hexadecimal";
  oOut.clear();
  DleSessCtxBlk zeroed = b;
  zeroed.fieldsZero();
  const std::string text = summary(zeroed);
  EXPECT_EQ(text.rfind("w(0)=0x0, w(1)=0x0, w(2)=0x0, w(3)=0x0;\n\tw(4)=0x0, w(5)=0x0, w(6)=0x0, w(7)=0x0;", 0), 0u);
  EXPECT_NE(text.find("scbState=INVALID;"), std::string::npos) << text;
  // The summary leaves out some fields, such as minParseLen and rpcTag, so the words themselves
  // are checked too.
  for (uint32_t i = 0; i < DleSessCtxBlk::kWords; ++i) EXPECT_EQ(zeroed.word(i), 0u) << i;
}

TEST(DleSessCtx, TheWakeMeUpTagAndTheScanDetails) {
  DleSc_WmucTag tag{};
  // 2 at bit 28 is the source chip DLE, 3 at bit 25 is PREPARSN, and 74565 is 0x12345.
  tag.setWord(0, 2u << 28 | 3u << 25 | 74565);
  EXPECT_EQ(printRecord(tag), "srcChip=DLE, wmuFor=PREPARSN, curSn=12345");
  // The setter replaces its own bits only: srcChip and curSn keep their values while wmuFor moves
  // to the unnamed 6 and 7.
  tag.setwmuFor(6);
  EXPECT_EQ(printRecord(tag), "srcChip=DLE, wmuFor=?E, curSn=12345");
  tag.setwmuFor(7);
  EXPECT_EQ(printRecord(tag), "srcChip=DLE, wmuFor=?E, curSn=12345");
  DleScanDetail_Prepars prepars{};
  // Only the low byte is read, and scanDetail overlaps the flags. 0xC2 gives truncated=1 from bit
  // 7, scanDetail=0x42 from the other seven bits, and from those same bits usesCrLf=1 and state 2,
  // IN_URI.
  prepars.setWord(0, 0xFFFFFF00u | 0xC2);
  EXPECT_EQ(printRecord(prepars),
            "truncated=1, scanDetail=42, usesCrLf=1, objSizeErr=0, quotedStringLf=0, quotedPairLf=0, "
            "reqLineState=IN_URI");
  DleScanDetail_ScanBody body{};
  body.setWord(0, 0x3F);
  EXPECT_EQ(printRecord(body),
            "truncated=0, scanDetail=3f, jobParamErr=1, chunkSizeErr=1, chunkHdrLenErr=1, chunkSynErr=1, "
            "trailerLenErr=1, hasTrailer=1");
  const vregs_test::EnumName names[] = {
      {"state", DleSc_ScbStateE::ascii, 46, "RPCACK_EOE"},
      {"state", DleSc_ScbStateE::ascii, 47, "?E"},
      {"state", DleSc_ScbStateE::ascii, 15, "?E"},
      {"for", DleSc_WmuForE::ascii, 5, "SCANBODYN"},
  };
  for (const vregs_test::EnumName& n : names) EXPECT_STREQ(n.ascii(n.value), n.name) << n.what << n.value;
  // The rows above sample a few states; the total also catches a name added or lost elsewhere in
  // the table.
  EXPECT_EQ(vregs_test::countNamed(DleSc_ScbStateE::ascii), 30u);
}

}  // namespace
}  // namespace duza
