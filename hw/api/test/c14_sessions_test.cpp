// The session records: their dumps, their one-line forms and what create()
// fills in.
#include <string>

#include "c14_records.h"

namespace duza {
namespace {

// Goes into word 1 of the records below, apart from the SRP event, whose word 1 carries result
// data. The summaries print the word whole, so the digits 81234567 must come back unchanged.
constexpr uint32_t kTag = 0x8123'4567;

TEST(C14SessionCmds, TheSessionCommandNamesAnAbortThatSendsAnAlert) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char* tail;  // after the session
  };
  // Bit 13 asks for the alert, bit 12 is its level, bit 11 the abort and the low byte the alert
  // byte. With bit 13 clear, 0x28 must not show, as "abort alone" checks. 0xF << 14 | 0x7 << 8
  // sets bits 14 to 17 and 8 to 10, leaving out exactly the abort and alert bits.
  const Case cases[] = {
      {"abort with an alert", 1u << 13 | 1u << 12 | 1u << 11 | 0x28,
       ", sendAlert(level=1, byte=0x28), flags=( ABORTSENDALERT )"},
      {"abort alone", 1u << 11 | 0x28, ", flags=( ABORT )"},
      {"no flag", 0, ", flags=( )"},
      {"every other flag, no abort", 0xF << 14 | 0x7 << 8,
       ", flags=( RLS SENDFIN SENDRST FINRCVD RSTRCVD ADEC DISCRXDATA )"},
      {"NoAck", 1u << 20 | 1u << 9, ", flags=( SENDFIN ), noAck"},
  };
  for (const Case& c : cases) {
    // The command code sits at bit 21 of word 0. The top byte of word 2 prints as the subscriber,
    // s05, and its low part as the session, 9.
    auto cmd = withWords<SessionCmd>({3u << 28 | 15u << 21 | c.flags, kTag, 0x0500'0009});
    // The shift binds tighter than &, so this tests bit 20. That bit shows twice in a summary: as
    // noAck=1 here and as a closing ", noAck" in the tail.
    const std::string prefix = c.flags & 1u << 20 ? "SESC: s05, tag=0x81234567, noAck=1, sessId=9"
                                                  : "SESC: s05, tag=0x81234567, noAck=0, sessId=9";
    EXPECT_EQ(summary(cmd), prefix + c.tail) << c.what;
  }
}

TEST(C14SessionCmds, TheSessionFlagsPrintAsOneNumberBesideTheirParts) {
  // 0xA is 1010 in bits 11 to 8: SessFlags prints the four bits as a, then AbortSession (bit 11)
  // and SendFin (bit 9) print as 1.
  auto cmd = withWords<SessionCmd>({15u << 21 | 0xA << 8 | 0x41, kTag, 0x0500'0009});
  EXPECT_EQ(fields(cmd),
            " SessionId=9 DiscardRxData=0 AutoDecUse=0 FinRcvd=0 RstRcvd=0 SendAlert=0 AlertLevel=0 "
            "AbortSession=1 SessFlags=a RlsSession=0 SendFin=1 SendRst=0 AlertByte=41");
}

TEST(C14SessionCmds, TheSrpEventReadsItsDataEveryWay) {
  // Several fields are views of the same bits. The low part of word 1, 0x228, prints as AlertData
  // and HfnData, and its low byte 28 as AlertDesc and ResultCode. The 9 above it sets EncFail and
  // AuthErr. SessionIdCopy is decimal among hex fields: 0x12345 is 74565.
  auto evt = withWords<SrpEvt>({3u << 28 | 92u << 21 | 0x12345, 0x0009'0228, 0x0500'0007});
  EXPECT_EQ(fields(evt),
            " SessionId=7 EncFail=1 DecFail=0 DecLenErr=0 AuthErr=1 AlertData=228 AlertLevel=2 Ccs=2 "
            "HfnData=228 ResultFlags=2 BadPad=0 AlertDesc=28 ResultCode=28 EvtType=3 "
            "SessionIdCopy=74565");
  duzaOstringstream stream;
  stream << Message(evt.bytes, SrpEvt::kBytes);
  // A find() result of 0 means the dump starts with this text; what follows it is left open.
  EXPECT_EQ(stream.view().find("SRPE: s05, tag=0x00090228, noAck=0"), 0u) << stream.view();
}

TEST(C14SessionCmds, TheOtherSessionRecordsPrintTheirSummaries) {
  EXPECT_EQ(summary(withWords<SessionRtn>({47u << 21 | 1u << 15, kTag, 0x0500'0009})),
            "SESR: s05, tag=0x81234567, st=OK, sessId=9");
  EXPECT_EQ(summary(withWords<SessionEvt>({24u << 21 | 1u << 12, kTag, 0x0500'0009, 0xAB, 0x100})),
            "SESSE: s05, tag=0x81234567, noAck=0, sessId=9, strId=0x0000ab, sesStat=ESTABLISHED");
  EXPECT_EQ(summary(withWords<SetCipherStateCmd>({22u << 21 | 1u << 20, kTag, 0x0500'0009, 0x1234, 0xFFF05, 7})),
            "SETSTATEC: s05, tag=0x81234567, noAck=1, sessId=9, peHandle=0x00001234, hfnSessId=0x000fff05, "
            "sppSessId=0x00000007, noAck");
}

TEST(C14SessionCmds, TheGlobCommandsSessionIsAPlainNumber) {
  // The low bits 0x9 are 1001: SessScrub at bit 3 and Start at bit 0. The session 0x10 shows only
  // in the field dump, in hex and without a prefix; the summary leaves it out.
  auto glob = withWords<GlobCmd>({10u << 21 | 0x9, kTag, 0x0500'0010, 0xAB00, 0xFF00});
  EXPECT_EQ(summary(glob),
            "GLOBC: s05, tag=0x81234567, noAck=0, GlobKey=0xab00, GlobMask=0xff00, start=1, "
            "sessScrub=1, sessAbort=0, sessRelease=0");
  EXPECT_EQ(fields(glob), " GlobMask=ff00 GlobKey=ab00 SessionId=10 SessScrub=1 SessRelease=0 SessAbort=0 Start=1");
  EXPECT_EQ(summary(withWords<GlobRtn>({42u << 21 | 2, kTag, 0x0500'0000})),
            "GLOBR: s05, tag=0x81234567, st=OK, allAborted=1, allRlsd=0");
}

TEST(C14SessionCmds, EachRecordHasItsCodesSizeAndCreateSetsOnlyItsCode) {
  checkRecord<GlobCmd>("GlobCmd");
  checkRecord<GlobRtn>("GlobRtn");
  checkRecord<SessionCmd>("SessionCmd");
  checkRecord<SessionRtn>("SessionRtn");
  checkRecord<SessionEvt>("SessionEvt");
  checkRecord<SetCipherStateCmd>("SetCipherStateCmd");
  checkRecord<SetCipherStateRtn>("SetCipherStateRtn");
  checkRecord<SrpEvt>("SrpEvt");
}

}  // namespace
}  // namespace duza
