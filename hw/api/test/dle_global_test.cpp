// The DLE's global block (hw/api/vregs/dle.xml): its error, trigger and
// debug registers, the debug signals and global counters, and the
// enumerations of revisions, block magic words, counters and measurement
// points, held against texts written from their field tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dle_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::printRecord;

// errBits repeats the named error bits as one number, so one set bit can appear in several places
// of the text. The samples pick bits that tell these views apart.
TEST(DleGlobal, TheErrorRegistersPrintTheirGroupsBeforeTheirBits) {
  // Bit 29 is dleNmi and lies above errBits. Bit 0 is lioHwErr and is counted in errBits as well.
  const R_DleGblSliceErrs slice(0x20000001);
  const std::string sliceText =
      "setAll=0, clearAll=0, dleNmi=1, seeSubscrErrs=0, errBits=1, fxbmTmoFatal=0, fxbmTmoWarn=0, "
      "fatalUcodeErr=0, rdStrmFatal=0, posOutSrp=0, posOutTte=0, posOutSmm=0, cmpErr=0, pciiErr=0, pcitErr=0, "
      "parsLdrErr=0, preParsErr=0, objFmtErr=0, sessCtlrErr=0, dramMuxErr=0, badMsgDle=0, badMsgSrp=0, "
      "badMsgSmm=0, badMsgTte=0, posInSrp=0, posInTte=0, posInSmm=0, posInNone=0, spare3=0, dmcEccUncor=0, "
      "dmcHwErr=0, lioHwErr=1";
  EXPECT_EQ(printRecord(slice), sliceText);
  EXPECT_EQ(printRecord(slice, ", ", 'd'), sliceText) << "errBits 1 in either base";
  const std::string bit24 = printRecord(R_DleGblSliceErrs(0x01000000));
  EXPECT_NE(bit24.find(", errBits=1000000, "), std::string::npos) << bit24;
  // The first and last "=1" are at the same place only if exactly one value begins with 1, and
  // that one is errBits=1000000.
  EXPECT_EQ(bit24.find("=1"), bit24.rfind("=1")) << "bit 24 has no name: only errBits shows it";

  // Bit 24 appears three times here: in errBits, as capMiscErr, and as the upper bit of the
  // two-bit capMonitorErr, which gives 2.
  const R_DleGblSubscrErrs subscr(1u << 24);
  // The text is cut around errBits, the one value that differs between the bases: 1000000 in
  // hexadecimal and 16777216 in decimal.
  const std::string tail =
      ", rdStrmLate=0, capMiscErr=1, capFilterErr=0, ucodeAbort=0, ppRdStrmErr=0, scRejectMsg=0, ofRejectCmd=0, "
      "memErrSessCtlr=0, memErrObjFmt=0, memErrParsLdr=0, memErrPolicyEng=0, memErrLioMstr=0, sentErrorRtn=0, "
      "sentFatalEvt=0, divertFatalErr=0, unknMsgSrp=0, rtnRdMemErr=0, rtnWrMemErr=0, dmcEccCorr=0, frozePpCntx=0";
  const std::string head =
      "setAll=0, clearAll=0, dleNmi=0, seeSubscrErrs=0, debugNmi=0, capTriggered=0, capMonitorErr=2, ";
  EXPECT_EQ(printRecord(subscr), head + "errBits=1000000" + tail);
  EXPECT_EQ(printRecord(subscr, ", ", 'd'), head + "errBits=16777216" + tail);

  const std::string trig = printRecord(R_DleGblSubscrTrig(0x20000000));
  // A reverse search limited to position 0 succeeds only when the text begins with the pattern, so
  // this is a prefix test.
  EXPECT_EQ(trig.rfind("useLogicAnal=0, dbgRaiseNmi=0, holdForNmi=1, holdForTrig=0, holdNow=0, capMonitorErr=0, "
                       "errBits=0, rdStrmLate=0, ",
                       0),
            0u)
      << trig;
  // 15 is the length of the expected ending and must be changed along with it.
  EXPECT_EQ(trig.substr(trig.size() - 15), ", frozePpCntx=0") << "the subscriber errors' bits follow";
}

// The revision field takes 0x219, which is 537, the value that DleRevE names HEAD.
TEST(DleGlobal, TheRevisionConfigurationAndDebugControlsPrintTheirResetValues) {
  EXPECT_EQ(printRecord(R_DleGblRev(0x219)),
            "posclkIsFaster=0, hasCmp=0, bigGorsAndFtp=0, hasPerfCntrs=0, hasCapture=0, numPolicyEngs=0, "
            "numParsers=0, rev=HEAD");
  EXPECT_EQ(printRecord(R_DleGblConfig(0xC000)),
            "useAlternateIsn=0, noFxbTimeout=0, noPosOutTimeout=0, rsvd=0, objDestChip=DUZA, disabParser=1, "
            "disabPolicyEng=1, deferParse0Len=0");
  // The low half 0xC40D gives smmTmoScale=3 from its top two bits and smmTmoVal=1 from bit 10. Its
  // last digit, binary 1101, gives one payload flag, the other, and capStrmMaxChunks=1.
  EXPECT_EQ(printRecord(R_DleGblDebugCtls(0x0010C40D), ", ", 'd'),
            "noRdStrmNmi=0, altMuxSel=16, smmTmoScale=3, smmTmoVal=1, capObjInfoChunksLog2=0, "
            "capRxDataChunksLog2=0, capStrmPayldPrepars=1, capStrmPayldRefills=1, capStrmMaxChunks=1");
}

// Each word is filled with a value made from its own index, so a field read from the wrong word
// shows a wrong number.
TEST(DleGlobal, TheDebugSignalsAndCountersPrintFromTheirHighestWord) {
  DleDebugSigs sigs{};
  for (uint32_t w = 0; w < DleDebugSigs::kWords; ++w) sigs.setWord(w, 0x10 + w);
  // Word 3 is replaced after the loop, as it is the word with small fields. stateW3 repeats it
  // whole; bit 31 is freezeValid, bit 13 the fill stall, and the last two digits, 31, give
  // srpPosoNotRdy=3 and smmPosoNotRdy=1.
  sigs.setWord(3, 0xA0002031);
  EXPECT_EQ(printRecord(sigs),
            "spareW7=17, altMux95to64=16, altMux63to32=15, altMux31to0=14, freezeValid=1, stateW3=a0002031, "
            "busyScanCntxs=2, busyPpCntxs=0, strmPrepFillRtnStall=1, ppmSmmPosiBusy=0, prepSescRtnReady=0, "
            "peSescRtnReady=0, dmcFxbwNotRdy=0, sescFxbmNotRdy=0, objfFxbmNotRdy=0, lioFxbmNotRdy=0, "
            "srpPosoNotRdy=3, ttePosoNotRdy=0, smmPosoNotRdy=1, dbgMux95to64=12, dbgMux63to32=11, dbgMux31to0=10");

  DleGblCounters counters{};
  // Word w holds w, so each counter prints its own index. The same index selects the name in
  // DleGblCntrs_e, as with rparsrAckEoe=13 and RPARSR_ACKEOE.
  for (uint32_t w = 0; w < DleGblCounters::kWords; ++w) counters.setWord(w, w);
  const std::string text = printRecord(counters, ", ", 'd');
  EXPECT_EQ(DleGblCounters::kWords, 28u);
  EXPECT_EQ(text.rfind("scanBodyMoreData=27, scanBodyFinished=26, preparsMoreData=25, ", 0), 0u) << text;
  EXPECT_NE(text.find(", getobjc=15, spare14=14, rparsrAckEoe=13, "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 42), "tteIpcAndCsrDefer0=2, tteWmur=1, wmucTte=0");
  // The record still prints word 14 as spare14; just the enumeration leaves it out. 28 is the
  // first value past the end.
  EXPECT_STREQ(DleGblCntrs_e::ascii(14), "?E") << "the spare counter has no name";
  EXPECT_STREQ(DleGblCntrs_e::ascii(13), "RPARSR_ACKEOE");
  EXPECT_STREQ(DleGblCntrs_e::ascii(15), "GETOBJC");
  EXPECT_STREQ(DleGblCntrs_e::ascii(27), "SCANBODY_MOREDATA");
  EXPECT_STREQ(DleGblCntrs_e::ascii(28), "?E");
}

TEST(DleGlobal, TheEnumerationsNameTheirValuesAndNothingElse) {
  struct Case {
    // The enumerations share this signature, which lets one table hold rows of several of them.
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
  // The unnamed rows are near misses: the next number in the magic series, the low half alone, and
  // a word that differs in its last digit. They would get a name if just part of the word were
  // compared.
  const Case cases[] = {
      {DleRevE::ascii, 537, "HEAD"},
      {DleRevE::ascii, 520, "V621_624"},
      {DleRevE::ascii, 536, "BOOTMIN_DLE"},
      {DleRevE::ascii, 544, "BOOTMAX"},
      {DleRevE::ascii, 531, "?E"},
      {DleDefs32E::ascii, 0xD1E1900D, "MAGIC_PEBLOCK"},
      {DleDefs32E::ascii, 0xD1E2900D, "MAGIC_PARSCONF"},
      {DleDefs32E::ascii, 0xD1E3900D, "MAGIC_POLICYHDR"},
      {DleDefs32E::ascii, 0xD1E4900D, "MAGIC_PRBLOCK"},
      {DleDefs32E::ascii, 0xD1E15BAD, "DBGTRIG_PE_TRACE"},
      {DleDefs32E::ascii, 0, "?E"},
      {DleDefs32E::ascii, 0xD1E5900D, "?E"},
      {DleDefs32E::ascii, 0x0000900D, "?E"},
      {DleDefs32E::ascii, 0xD1E2900C, "?E"},
      {DlePoint::ascii, 0, "TOTAL"},
      {DlePoint::ascii, 79, "DMC__DMC_BUSY"},
      {DlePoint::ascii, 128, "FXBM__S_LIO_MSG_BUSY"},
      {DlePoint::ascii, 153, "FXBM__D1_TTE_POSO_BUSY"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.value;

  EXPECT_STREQ(DlePoint::description(79), "DMC Measure of overall Bank State Machine utilization");
  EXPECT_STREQ(DlePoint::description(0), "Total cycles");
  EXPECT_STREQ(DlePoint::description(37), "POS to SRP/CMP Backpressuring Rx0 channel");
  // Values from the gaps between the named points, the first past the end, and the largest word.
  // Both functions answer with the text "?E" and not with a null pointer, so their results can be
  // printed directly.
  for (const uint32_t none : {1u, 80u, 127u, 135u, 143u, 154u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(DlePoint::ascii(none), "?E") << none;
    EXPECT_STREQ(DlePoint::description(none), "?E") << none;
  }
  const DleDefs32E magic{0xD1E4900D};
  EXPECT_STREQ(magic.ascii(), "MAGIC_PRBLOCK") << "compared as the whole word";
}

}  // namespace
}  // namespace duza
