// The TTE's enumerations and register classes (hw/api/vregs/tte.xml): the
// names and long texts of the enumerations, and every register's printout
// held against texts written from the registers' field tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "duza/system/util/duza_ostringstream.h"
#include "tte_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

// ---------------------------------------------------------------------------
// Enumerations

TEST(TteEnums, NamedValuesAndTheUnnamedBetweenThem) {
  // The function pointer lets one table cover every enumeration class, since each static ascii has
  // the same signature. The what text only labels a failure, because the value alone wouldn't tell
  // which enumeration it belongs to.
  struct Case {
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
  // The rows sit mostly at the edges of named runs: TcpConnState 12 has a name and 13 has none,
  // TteRev 2099 falls between two named values. TcpMssIndex is keyed by the size itself, not by a
  // small index, so 1460 gives LEN6 while 6 gives "?E".
  const Case cases[] = {
      {"TcpConnState", TcpConnState::ascii, 0, "CLOSED"},
      {"TcpConnState", TcpConnState::ascii, 12, "ABORTED"},
      {"TcpConnState", TcpConnState::ascii, 13, "?E"},
      {"TcpConnState", TcpConnState::ascii, 17, "?E"},
      {"TcpConnState", TcpConnState::ascii, 18, "SYNSENT_SYNRCV"},
      {"TcpConnState", TcpConnState::ascii, 21, "?E"},
      {"TcpConnState", TcpConnState::ascii, 25, "FINWAIT2_FINRCV"},
      {"TcpConnState", TcpConnState::ascii, 33, "?E"},
      {"TcpConnState", TcpConnState::ascii, 34, "SYNSENT_SYNACKRCV"},
      {"TcpConnState", TcpConnState::ascii, 35, "?E"},
      {"BkgdTimerEvent", BkgdTimerEvent::ascii, 9, "TCB_CORRUPTED"},
      {"BkgdTimerEvent", BkgdTimerEvent::ascii, 10, "?E"},
      {"PecGrantSt", PecGrantSt::ascii, 4, "GRNT_WSTRR"},
      {"PecGrantSt", PecGrantSt::ascii, 7, "GRNT_INVA"},
      {"PicGrantSt", PicGrantSt::ascii, 5, "GRNT_MODST"},
      {"PicGrantSt", PicGrantSt::ascii, 6, "?E"},
      {"TcpMssIndex", TcpMssIndex::ascii, 1460, "LEN6"},
      {"TcpMssIndex", TcpMssIndex::ascii, 8960, "LEN7"},
      {"TcpMssIndex", TcpMssIndex::ascii, 6, "?E"},
      {"TcpMssIndex", TcpMssIndex::ascii, 0, "?E"},
      {"TcpMssIndex", TcpMssIndex::ascii, 1500, "?E"},
      {"TteBase4Usec", TteBase4Usec::ascii, 265, "MHZ_66"},
      {"TteBase4Usec", TteBase4Usec::ascii, 0x14B, "DEFAULT"},
      {"TteBase4Usec", TteBase4Usec::ascii, 398, "MHZ_100"},
      {"TteBase4Usec", TteBase4Usec::ascii, 0, "?E"},
      {"TteBase4Usec", TteBase4Usec::ascii, 400, "?E"},
      {"TteDiagRdSel_e", TteDiagRdSel_e::ascii, 2, "R_TTEDEBUGMUX"},
      {"TteDiagRdSel_e", TteDiagRdSel_e::ascii, 3, "?E"},
      {"TteRev", TteRev::ascii, 2098, "BOOTMIN"},
      {"TteRev", TteRev::ascii, 2099, "?E"},
      {"TteRev", TteRev::ascii, 2100, "HEAD"},
      {"TteRev", TteRev::ascii, 2128, "BOOTMAX"},
      {"TteRev", TteRev::ascii, 2129, "?E"},
      {"TteNmiErr", TteNmiErr::ascii, 0, "NO_ERR"},
      {"TteNmiErr", TteNmiErr::ascii, 14, "SMMB_RTN"},
      {"TteNmiErr", TteNmiErr::ascii, 25, "DMC_FIFOERR"},
      {"TteNmiErr", TteNmiErr::ascii, 31, "TCP_PIC_ERR"},
      {"TteNmiErr", TteNmiErr::ascii, 32, "?E"},
      {"TtePoint", TtePoint::ascii, 0, "TOTAL"},
      {"TtePoint", TtePoint::ascii, 22, "POS_DLE__RX1_STALL"},
      {"TtePoint", TtePoint::ascii, 95, "DMC__DMC_BUSY"},
      {"TtePoint", TtePoint::ascii, 111, "CAC__DM_WRITE_M"},
      {"TtePoint", TtePoint::ascii, 142, "FXBM__S_SRPREQ_STALL"},
      {"TtePoint", TtePoint::ascii, 155, "FXBM__D1_SRP_BUSY"},
      {"TtePoint", TtePoint::ascii, 169, "FXBW__D_DMC_NOTRDY"},
      {"TtePoint", TtePoint::ascii, 215, "PIC_TCPS_RESTART"},
      {"TtePoint", TtePoint::ascii, 229, "PECCMD_WAIT_TCPSCAP"},
  };
  // EXPECT_STREQ compares the characters; a plain EXPECT_EQ on two char pointers would compare
  // addresses.
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.what << " " << c.value;
  // The object form answers as the static one.
  EXPECT_STREQ(TcpConnState{34}.ascii(), "SYNSENT_SYNACKRCV");
  EXPECT_STREQ(TteRev{TteRev::HEAD}.ascii(), "HEAD");
  // 0x834 is 2100, the value that the table above expects to be named HEAD, so the constant and
  // the name lookup are held to the same number.
  EXPECT_EQ(TteRev::HEAD, 0x834u);
}

// Complements the spot checks above. A count can't tell which values are named, so one name lost
// and another gained would cancel out here; the individual rows are what tie names to values.
TEST(TteEnums, EveryEnumerationNamesExactlyItsValues) {
  // The number of named values below a bound past the highest one: a value
  // named twice or one left out changes the count.
  struct Case {
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t named;
  };
  // When a value is added to or removed from an enumeration, its count here has to change as well.
  // TteRev's 3 are 2098, 2100 and 2128, all checked by name above, so the count rules out a
  // further name within the range searched.
  const Case cases[] = {
      {"TcpConnState", TcpConnState::ascii, 19},    {"BkgdTimerEvent", BkgdTimerEvent::ascii, 10},
      {"PecGrantSt", PecGrantSt::ascii, 8},         {"PicGrantSt", PicGrantSt::ascii, 6},
      {"TcpMssIndex", TcpMssIndex::ascii, 8},       {"TteBase4Usec", TteBase4Usec::ascii, 3},
      {"TteDiagRdSel_e", TteDiagRdSel_e::ascii, 3}, {"TteRev", TteRev::ascii, 3},
      {"TteNmiErr", TteNmiErr::ascii, 32},          {"TtePoint", TtePoint::ascii, 129},
  };
  for (const Case& c : cases) EXPECT_EQ(vregs_test::countNamed(c.ascii), c.named) << c.what;
}

TEST(TteEnums, MeasurementPointsHaveALongTextWhereTheyHaveAName) {
  struct Case {
    uint32_t value;
    const char* description;
  };
  // Neighbouring points such as 69 and 70 differ in a single digit of their text, so having both
  // rows catches an entry shifted by one.
  const Case cases[] = {
      {0, "Total"},
      {16, "Dle Pos Tx bus busy"},
      {34, "Smm Pos Tx1 channel backpressure"},
      {52, "Srp Pos Rx bus busy"},
      {69, "Rnp Pos Backpressuring Rx0 channel"},
      {70, "Rnp Pos Backpressuring Rx1 channel"},
      {80, "Dmc Refresh Cycle observed at the memory interface"},
      {95, "Dmc Measure of overall Bank State Machine utilization"},
      {97, "Cache Fully-Associative Stalls on in-progress hits"},
      {107, "Cache Direct-Mapped Pre-fetch misses"},
      {129, "FXB Msg Src lio_msg bus moving or not-EOM"},
      {140, "FXB Msg Src smmrtn bus waiting for grant"},
      {151, "FXB Msg Dest lio_msg backpressured"},
      {162, "FXB Mem Src tbm bus moving or not-EOM"},
      {164, "FXB Mem Src cac bus waiting for grant"},
      {168, "FXB Mem Dest dmc moving"},
      {206, "Pec Ctrl being back-pressured by total Returns in-flight limitation"},
      {215, "Pic Ctrl Servicing back-to-back TCPS"},
      {223, "Pic Ctrl is being back-pressured by the NP running low on BCB s"},
      {229, "PecCmd Block Waiting on TCPS Cap Controller"},
  };
  for (const Case& c : cases) EXPECT_STREQ(TtePoint::description(c.value), c.description) << c.value;
  EXPECT_STREQ(TtePoint{215}.description(), "Pic Ctrl Servicing back-to-back TCPS");
  // These values lie in gaps of the numbering, and 230 lies just after the named 229. Both lookups
  // must give the same "?E" marker rather than null or an empty text.
  for (uint32_t value : {1u, 19u, 112u, 170u, 191u, 230u}) {
    EXPECT_STREQ(TtePoint::ascii(value), "?E") << value;
    EXPECT_STREQ(TtePoint::description(value), "?E") << value;
  }
  // Compares two yes/no answers, not the texts: a value passes if both lookups know it or neither
  // does. The range runs past 229, the highest point named in these tests, and the std::string
  // wrapping makes == compare characters instead of pointers.
  for (uint32_t v = 0; v < 300; ++v)
    EXPECT_EQ(std::string(TtePoint::ascii(v)) == "?E", std::string(TtePoint::description(v)) == "?E") << v;
}

// ---------------------------------------------------------------------------
// Registers

using vregs_test::Golden;
using vregs_test::print;

// With a start position of 0, rfind can match only at index 0, so it returns 0 for a prefix and
// npos otherwise without searching the rest of the text. It is a function so that EXPECT_PRED2 can
// print both strings on failure.
bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Supplies the leading members of a Golden entry from the class name. Written after it are the
// mask of reserved bits, the printout with no field bit set and the printout with all of them set.
#define REG(R) VREGS_GOLDEN(R)
// The 22 one-bit fields that the NMI mask and state registers have in common, bits 30 down to 9.
// The text ends in a separator because the overrun field is appended directly to it.
const std::string kNmiFields =
    "rdStrFault=1, corruptedTcb=1, commonCacErr=1, statEngErr=1, rnpi=1, rnpo=1, smmbEop=1, smmbRtn=1, smmbOut=1, "
    "oqActiveErr=1, picRnpTx=1, picSnoop=1, picFxbm=1, picCmd=1, pecInFlightErr=1, pecTcps=1, pecSnoop=1, "
    "pecFxbm=1, pecCmd=1, pecCmdBp=1, fxbmToFatal=1, dmcEccErr=1, ";
// tteFatalErr is a group over bits 31:4, so its 28 bits print as seven f digits. It covers
// capTrigger, the 22 shared fields and the five bits of fifoOverrunErr (1 + 22 + 5 = 28), all of
// which print again on their own.
const std::string kNmiMaskOnes =
    "capTrigger=1, tteFatalErr=fffffff, " + kNmiFields + "fifoOverrunErr=1f, srpNmi=1, smmNmi=1, dleNmi=1, tteNmi=1";
// Same layout as the mask, but here the overrun field is an enumeration: all five bits set is code
// 31, which prints as TCP_PIC_ERR instead of 1f.
const std::string kNmiStateOnes = "capTrigger=1, tteFatalErr=fffffff, " + kNmiFields +
                                  "fifoOverrunErr=TCP_PIC_ERR, srpNmi=1, smmNmi=1, dleNmi=1, "
                                  "tteNmi=1";
// Derived from the all-ones text so that the field names and their order are written only once.
// Initialisation within a file runs top to bottom, so this must stay below kNmiMaskOnes and above
// kNmiStateZero and kGolden, which read it.
const std::string kNmiZero = [] {
  std::string text = kNmiMaskOnes;
  // Stepping past the '=' just handled keeps the next search from finding it again, which would
  // loop forever.
  for (size_t at = 0; (at = text.find('=', at)) != std::string::npos; ++at) {
    // The value runs from after the '=' to the next comma, or to the end of the text for the last
    // field, which has no comma. For tteFatalErr=fffffff the '=' is at 25 and the comma at 33, so
    // 33 - 25 - 1 = 7 characters become a single 0.
    const size_t end = text.find(',', at);
    text.replace(at + 1, (end == std::string::npos ? text.size() : end) - at - 1, "0");
  }
  return text;
}();
const std::string kNmiStateZero = [] {
  std::string text = kNmiZero;
  // 16 is the length of "fifoOverrunErr=0", so exactly the field and its digit are replaced. Code
  // 0 prints as NO_ERR in the state register.
  text.replace(text.find("fifoOverrunErr=0"), 16, "fifoOverrunErr=NO_ERR");
  return text;
}();

// A group and its members share bits, so the widths in a row can add up to more than 32. Rev and
// baseInterval print "?E" in both columns because neither zero nor all ones is a named value. The
// SYN cookie's mask covers the whole word since none of its bits may show. The table calls c_str()
// on the strings above and so has to follow them.
const Golden kGolden[] = {
    {REG(R_TteRev), 0xFFFF0000, "Rev=?E", "Rev=?E"},
    {REG(R_TteUsecBase), 0xFFFFFC00, "baseInterval=?E", "baseInterval=?E"},
    {REG(R_TteUsecTimer), 0, "cnt=0", "cnt=ffffffff"},
    {REG(R_TteFabricState), 0xFFFFFFF8, "masked=0, nmiEna=0, enabled=0", "masked=1, nmiEna=1, enabled=1"},
    {REG(R_TteTemplateBaseAddr), 0x000FFF00, "addrHi=0, fixRcvWnd=0, tcpErrInject=0, txDropsLog2=0, rxDropsLog2=0",
     "addrHi=fff, fixRcvWnd=1, tcpErrInject=ff, txDropsLog2=7, rxDropsLog2=7"},
    {REG(R_TteDbgReg), 0x1E000000,
     "fasterPosClk=0, padRnpPio=0, logDleOutMsgs=0, cookiesDisabled=0, dbgCtrl=0, cookieClntFirstEnabled=0, "
     "cookieCngThreshold=0, maskPicPecTcbCheck=0, cacRdOnWriteMiss=0, pecRtnsInFlight=0, pecCacWriteNc=0, "
     "picCacWriteNc=0, bkgdCacWriteNc=0, disableFxbRecovery=0, disableGetPiggyBacks=0, disablePicShunt=0, "
     "disableFastStartTcp=0, disableNpTimeWait=0, enableDynWindows=0, enableHttpMode=0, enableFlowMode=0, "
     "enableOrphans=0, enableRxTimer=0, enableDelayedAcks=0, enableFastReXmt=0, enableBkgrdTimer=0",
     "fasterPosClk=1, padRnpPio=1, logDleOutMsgs=1, cookiesDisabled=1, dbgCtrl=1ffffff, cookieClntFirstEnabled=1, "
     "cookieCngThreshold=7, maskPicPecTcbCheck=1, cacRdOnWriteMiss=1, pecRtnsInFlight=3, pecCacWriteNc=1, "
     "picCacWriteNc=1, bkgdCacWriteNc=1, disableFxbRecovery=1, disableGetPiggyBacks=1, disablePicShunt=1, "
     "disableFastStartTcp=1, disableNpTimeWait=1, enableDynWindows=1, enableHttpMode=1, enableFlowMode=1, "
     "enableOrphans=1, enableRxTimer=1, enableDelayedAcks=1, enableFastReXmt=1, enableBkgrdTimer=1"},
    {REG(R_TteOqCfg), 0x001FFFFF, "baseAdrs=0, noFifoCache=0", "baseAdrs=3ff, noFifoCache=1"},
    {REG(R_TtePrefetchCfg), 0xF0000C00,
     "subscrTrig=0, subscrMask=0, picPrefetchReturnHalf=0, prefetchCfgCtrl=0, picPrefetchReturn=0, "
     "picPrefetchAlways2=0, picPrefetchDepth=0, pecPrefetchReturnHalf=0, pecPrefetchReturn=0, pecPrefetchAlways2=0, "
     "pecPrefetchDepth=0",
     "subscrTrig=ff, subscrMask=ff, picPrefetchReturnHalf=1, prefetchCfgCtrl=3ff, picPrefetchReturn=1, "
     "picPrefetchAlways2=1, picPrefetchDepth=3, pecPrefetchReturnHalf=1, pecPrefetchReturn=1, pecPrefetchAlways2=1, "
     "pecPrefetchDepth=3"},
    {REG(R_TteSynCookie), 0xFFFFFFFF, "Secret=", "Secret="},
    {REG(R_TteNmiMask), 0, kNmiZero.c_str(), kNmiMaskOnes.c_str()},
    {REG(R_TteNmiState), 0, kNmiStateZero.c_str(), kNmiStateOnes.c_str()},
    {REG(R_TteNmiStateAlias), 0, "data=0, tteError=0", "data=7fffffff, tteError=1"},
    {REG(R_TteNmiDetails), 0,
     "cacDmcError=0, commonCacFxbqErr=0, pecTcbCorrupted=0, picTcbCorrupted=0, picFxbMsg=0, pecFxbMsg=0, "
     "smmiBulk=0, smmoBulk=0, smmFxbMsg=0, lioFxbMsg=0, dleFxbMsg=0, srpFxbMsg=0, encCsState=0, rnpoPfa=0, "
     "encFrameState=0, rnpBcb=0, rnpTteGnt=0, rnpBypGnt=0, rdstrcFifoFull=0, capFifoFull=0, hdrFifoFull=0, "
     "frameBufFull=0, fxbmToWarn=0, picCacIfWrErr=0, pecCacIfWrErr=0, pecInflightUnderrun=0, pecOqActiveErr=0",
     "cacDmcError=1, commonCacFxbqErr=1, pecTcbCorrupted=1, picTcbCorrupted=1, picFxbMsg=3, pecFxbMsg=3, "
     "smmiBulk=1, smmoBulk=1, smmFxbMsg=1, lioFxbMsg=1, dleFxbMsg=1, srpFxbMsg=1, encCsState=3, rnpoPfa=1, "
     "encFrameState=7, rnpBcb=1, rnpTteGnt=1, rnpBypGnt=1, rdstrcFifoFull=1, capFifoFull=1, hdrFifoFull=1, "
     "frameBufFull=1, fxbmToWarn=1, picCacIfWrErr=1, pecCacIfWrErr=1, pecInflightUnderrun=1, pecOqActiveErr=1"},
    {REG(R_TteDbgCap), 0,
     "autoError=0, capTriggerSources=0, noConnect=0, noSessId=0, rxmtDropConn=0, synAbort=0, npLostHdr=0, "
     "npLostSop=0, npSegErr=0, congestion=0, noPktDescr=0, runtErr=0, tcpWndErr=0, capTriggerEnables=0, "
     "trigOnAutoError=0, trigOnNoConnect=0, trigOnNoSessId=0, trigOnRxmtDropConn=0, trigOnSynAbort=0, "
     "trigOnNpLostHdr=0, trigOnNpLostSop=0, trigOnNpSegErr=0, trigOnCongestion=0, trigOnNoPktDescr=0, "
     "trigOnRuntErr=0, trigOnTcpWndErr=0, capConfig=0, capRnpSnapLen=0",
     "autoError=1, capTriggerSources=fff, noConnect=1, noSessId=1, rxmtDropConn=1, synAbort=1, npLostHdr=1, "
     "npLostSop=1, npSegErr=1, congestion=1, noPktDescr=1, runtErr=1, tcpWndErr=1, capTriggerEnables=fff, "
     "trigOnAutoError=1, trigOnNoConnect=1, trigOnNoSessId=1, trigOnRxmtDropConn=1, trigOnSynAbort=1, "
     "trigOnNpLostHdr=1, trigOnNpLostSop=1, trigOnNpSegErr=1, trigOnCongestion=1, trigOnNoPktDescr=1, "
     "trigOnRuntErr=1, trigOnTcpWndErr=1, capConfig=ff, capRnpSnapLen=7f"},
    {REG(R_TteRcvErrorSegs), 0xFFF00000, "cnt=0", "cnt=fffff"},
    {REG(R_TteNpTcpCtrl), 0xFFF00000, "cnt=0", "cnt=fffff"},
    {REG(R_TteNpPassThru), 0xFFF00000, "cnt=0", "cnt=fffff"},
    {REG(R_TteSmmRunts), 0xFFF00000, "cnt=0", "cnt=fffff"},
    {REG(R_TteSndCookies), 0, "cnt=0", "cnt=ffffffff"},
    {REG(R_TteRcvCookies), 0, "cnt=0", "cnt=ffffffff"},
    {REG(R_TteRcvCookieDrops), 0, "cnt=0", "cnt=ffffffff"},
    {REG(R_TteCongestionState), 0,
     "ClntDisabled=0, ClntSwOverride=0, ClntReserveAlso=0, ClntStrmStale=0, ClntReserve=0, ClntTcbUsage=0, "
     "ClntPageUsage=0, ClntStrmUsage=0, ServDisabled=0, ServSwOverride=0, ServReserve=0, ServStrmStale=0, "
     "GlobalCmpUsage=0, ServTcbUsage=0, ServPageUsage=0, ServStrmUsage=0",
     "ClntDisabled=1, ClntSwOverride=1, ClntReserveAlso=1, ClntStrmStale=1, ClntReserve=7, ClntTcbUsage=7, "
     "ClntPageUsage=7, ClntStrmUsage=7, ServDisabled=1, ServSwOverride=1, ServReserve=1, ServStrmStale=1, "
     "GlobalCmpUsage=7, ServTcbUsage=7, ServPageUsage=7, ServStrmUsage=7"},
    {REG(R_TteStatFastCntrs), 0, "stat=0", "stat=ffffffff"},
    {REG(R_TteStatWrdAccumFast), 0xFFFF0000, "accum=0", "accum=ffff"},
    {REG(R_TteStatLWrdAccumFast), 0xFFFF0000, "accum=0", "accum=ffff"},
    {REG(R_TteRam), 0, "Data=0", "Data=ffffffff"},
};
#undef REG

// The all-ones text fixes a numeric field's name, place in the list and width (dbgCtrl=1ffffff
// means 25 bits), but not its position in the word: two fields of equal width with their bits
// swapped would still pass. The single-bit words in the group test below pin some of the
// positions.
TEST(TteRegs, EveryRegisterPrintsItsFieldsInTheListedOrder) {
  for (const Golden& g : kGolden) vregs_test::expectZeroAndOnes(g);
}

// The two loops check the reserved mask from both sides: a bit marked reserved must not affect the
// text, and a bit not marked must.
TEST(TteRegs, ReservedBitsNeverPrintAndEveryOtherBitDoes) {
  for (const Golden& g : kGolden) vregs_test::expectReservedBitsNeverPrint(g);
  // Where every value has a text of its own, a field bit shows in the text.
  for (const Golden& g : kGolden) {
    const std::string name = g.name;
    // No single bit makes a named revision or time base, so those two print "?E" just as they do
    // for zero, and the secret's text never changes. A "differs from zero" check can't work for
    // them.
    if (name == "R_TteRev" || name == "R_TteUsecBase" || name == "R_TteSynCookie") continue;
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // The shift binds tighter than the &, so this tests one bit of the mask. The unsigned 1u
      // keeps the shift to bit 31 well defined.
      if ((g.reserved & 1u << bit) == 0) {
        EXPECT_NE(g.print(1u << bit, ", ", 'h'), g.zero) << g.name << " bit " << bit;
      }
    }
  }
}

TEST(TteRegs, EnumerationFieldsPrintTheirNameOnly) {
  EXPECT_EQ(print<R_TteRev>(2098), "Rev=BOOTMIN");
  EXPECT_EQ(print<R_TteRev>(2100), "Rev=HEAD");
  EXPECT_EQ(print<R_TteRev>(2128), "Rev=BOOTMAX");
  EXPECT_EQ(print<R_TteRev>(2129), "Rev=?E");
  // 0x835 is 2101, one above HEAD, so a lookup that rounds to a nearby revision would fail here.
  EXPECT_EQ(print<R_TteRev>(0x835), "Rev=?E");
  EXPECT_EQ(print<R_TteRev>(0xABCD0834), "Rev=HEAD") << "bits 31:16 are reserved";
  // The base affects numbers only; a named value prints the same in decimal as in hex.
  EXPECT_EQ(print<R_TteRev>(0x834, ", ", 'd'), "Rev=HEAD");
  // The getter returns the number itself, whereas the printout gives only the name.
  EXPECT_EQ(R_TteRev(0x834).getRev(), 2100u) << "made from the chip's word";
  EXPECT_EQ(print<R_TteUsecBase>(0x14B), "baseInterval=DEFAULT");
  EXPECT_EQ(print<R_TteUsecBase>(265, ", ", 'd'), "baseInterval=MHZ_66");
  // 6 is binary 110: bit 2 is masked, bit 1 is nmiEna and bit 0 is enabled.
  EXPECT_EQ(print<R_TteFabricState>(6), "masked=1, nmiEna=1, enabled=0");
  // The state names its overrun code; the mask prints the same bits as a number.
  EXPECT_NE(print<R_TteNmiState>(25u << 4).find("fifoOverrunErr=DMC_FIFOERR, "), std::string::npos);
  // 25 is 0x19, and hex values print without a prefix. The separator in the searched text makes
  // sure the value ends there, so 190 would not match.
  EXPECT_NE(print<R_TteNmiMask>(25u << 4).find("fifoOverrunErr=19, "), std::string::npos);
}

TEST(TteRegs, GroupsAndTheirMembersBothPrintInTheListedOrder) {
  // Bit 31 is capTrigger and also the top bit of the group, which starts at bit 4: 0x80000000 >> 4
  // is 0x8000000. From rdStrFault onwards the text must equal the all-zero one.
  EXPECT_EQ(print<R_TteNmiMask>(0x80000000),
            "capTrigger=1, tteFatalErr=8000000, " + kNmiZero.substr(kNmiZero.find("rdStrFault=")));
  // In decimal the group is the value of bits 31:4.
  EXPECT_PRED2(startsWith, print<R_TteNmiMask>(0xC0000010, ", ", 'd'),
               "capTrigger=1, tteFatalErr=201326593, rdStrFault=1, corruptedTcb=0");
  // Bit 24 is cookiesDisabled and also the highest of dbgCtrl's 25 bits, so it prints both as 1
  // and as 1000000.
  EXPECT_PRED2(startsWith, print<R_TteDbgReg>(1u << 24),
               "fasterPosClk=0, padRnpPio=0, logDleOutMsgs=0, cookiesDisabled=1, dbgCtrl=1000000, cookieClnt");
  // capTriggerEnables spans bits 19:8. Bit 19 is its top bit, 0x800 once shifted down, and is also
  // the first member, trigOnAutoError.
  EXPECT_NE(print<R_TteDbgCap>(1u << 19).find("capTriggerEnables=800, trigOnAutoError=1, trigOnNoConnect=0"),
            std::string::npos);
  // Bit 4 lies in both capConfig (bits 7:0) and capRnpSnapLen (bits 6:0), so the two print the
  // same value.
  EXPECT_NE(print<R_TteDbgCap>(0x10).find("capConfig=10, capRnpSnapLen=10"), std::string::npos);
  EXPECT_NE(print<R_TteDbgCap>(0x80).find("capConfig=80, capRnpSnapLen=0"), std::string::npos)
      << "bit 7 is the group's alone";
  EXPECT_EQ(print<R_TteTemplateBaseAddr>(0x00000008),
            "addrHi=0, fixRcvWnd=0, tcpErrInject=8, txDropsLog2=0, "
            "rxDropsLog2=0")
      << "bit 3 is the group's alone";
  // Bit 9 is the top of the ten-bit prefetchCfgCtrl and also picPrefetchReturnHalf, which is
  // listed ahead of its group.
  EXPECT_PRED2(startsWith, print<R_TtePrefetchCfg>(0x200),
               "subscrTrig=0, subscrMask=0, picPrefetchReturnHalf=1, prefetchCfgCtrl=200, pic");
}

// Checks both ways out, the returned text and dumpCout. The field's name still prints, so a reader
// can see that the register is there without learning its value.
TEST(TteRegs, TheSynCookieSecretNeverReachesAnOutput) {
  // Zero is included because the output must not even reveal whether a secret has been set.
  for (uint32_t word : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(print<R_TteSynCookie>(word), "Secret=");
    EXPECT_EQ(print<R_TteSynCookie>(word, "", 'd'), "Secret=");
  }
  R_TteSynCookie cookie{};
  cookie.setWord(0, 0x12345678);
  // oOut is shared by the whole program, and clear() empties its text. Clearing before the dump
  // leaves only the dump to compare, and clearing afterwards keeps it out of later tests.
  oOut.clear();
  cookie.dumpCout();
  EXPECT_EQ(std::string(oOut.view()), "Secret=\n");
  oOut.clear();
}

TEST(TteRegs, SeparatorsAndDumpCout) {
  // 5 is binary 101, so masked and enabled are set. With an empty separator the fields run
  // together, which shows that print adds nothing of its own between them.
  EXPECT_EQ(print<R_TteFabricState>(5, ""), "masked=1nmiEna=0enabled=1");
  EXPECT_EQ(print<R_TteUsecTimer>(0xFFFFFFFF, ", ", 'd'), "cnt=4294967295") << "one field: no separator";
  // 0x00070000 sets bits 18:16, the lowest field of the client half. The text stops at "Serv"
  // because the lower half isn't under test here.
  EXPECT_PRED2(startsWith, print<R_TteCongestionState>(0x00070000, ", ", 'd'),
               "ClntDisabled=0, ClntSwOverride=0, ClntReserveAlso=0, ClntStrmStale=0, ClntReserve=0, ClntTcbUsage=0, "
               "ClntPageUsage=0, ClntStrmUsage=7, Serv");

  R_TteOqCfg oq{};
  oq.setWord(0, 0x00600000);  // baseAdrs 1, noFifoCache 1
  oOut.clear();
  // The base is set explicitly, since it belongs to the shared stream and an earlier user may have
  // changed it. The "oq " prefix shows that a dump continues the current line.
  oOut << oDec << "oq ";
  oq.dumpCout();
  // dumpCout puts a newline and a tab between fields and ends with a newline, unlike print, whose
  // caller chooses the separator.
  EXPECT_EQ(std::string(oOut.view()), "oq baseAdrs=1\n\tnoFifoCache=1\n");
  oOut.clear();
  R_TteUsecTimer timer{};
  timer.setWord(0, 26);
  oOut << oHex;
  // 26 is 1a in hex. Dumping twice shows that the first dump doesn't switch the stream back to
  // decimal.
  timer.dumpCout();
  timer.dumpCout();
  EXPECT_EQ(std::string(oOut.view()), "cnt=1a\ncnt=1a\n") << "a dump keeps the stream's base";
  oOut.clear();
}

TEST(TteRegs, AnyWordInEitherBaseStaysWithinTheStream) {
  // The fixed seed produces the same words on every run, so a failure can be repeated.
  std::mt19937 random(194);
  // Static so that an object with a 64 KB buffer doesn't sit on the stack.
  static duzaOstringstream stream;
  for (const Golden& g : kGolden) {
    for (char base : {'h', 'd'}) {
      for (int i = 0; i < 64; ++i) {
        // The first word has every bit set, so each register is certain to be tried with all its
        // fields full; the other 63 are random. The cast is there because the generator's result
        // type may be wider than 32 bits.
        const uint32_t word = i == 0 ? 0xFFFFFFFF : uint32_t(random());
        const std::string text = g.print(word, ", ", base);
        EXPECT_LT(text.size(), 1200u) << g.name;
        // A std::string can hold a zero byte in the middle, so this finds one that a C-string
        // comparison would stop at.
        EXPECT_EQ(text.find('\0'), std::string::npos) << g.name;
      }
    }
  }
  // Filling the 64 KB stream ends it in the marker and writes nothing past it.
  stream.clear();
  R_TteDbgCap cap{};
  cap.setWord(0, 0xFFFFFFFF);
  size_t before = 0;
  // A full stream holds one character less than the buffer's size. The loop relies on reaching
  // exactly that length, since nothing else ends it normally.
  while (stream.view().size() < duzaOstringstream::kBufferBytes - 1) {
    before = stream.view().size();
    stream << cap.dump(", ") << "\n";
    // ASSERT leaves the test at once, where EXPECT would carry on and loop forever if the stream
    // stopped growing early.
    ASSERT_GT(stream.view().size(), before) << "the stream stopped growing before it was full";
  }
  // Copied so that the full text and its length stay fixed while the stream is written to again
  // below.
  const std::string text(stream.view());
  EXPECT_EQ(text.size(), duzaOstringstream::kBufferBytes - 1);
  // "TRUNCATED\n" is 10 characters long. The marker lies within the size limit, so it takes the
  // place of dump text rather than being added after it.
  EXPECT_EQ(text.substr(text.size() - 10), "TRUNCATED\n");
  // Writing to a stream that is already full must change neither its length nor the marker at its
  // end.
  stream << cap.dump(", ");
  EXPECT_EQ(stream.view().size(), duzaOstringstream::kBufferBytes - 1);
  EXPECT_EQ(std::string(stream.view()).substr(text.size() - 10), "TRUNCATED\n");
}

}  // namespace
}  // namespace duza
