// The SRP's enumerations and register classes (hw/api/vregs/srp.xml): the
// names and long texts of the enumerations, held against the chip's code
// tables, and every register's printout held against texts written from the
// registers' field tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "duza/system/util/duza_ostringstream.h"
#include "srp_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

// Rows pair a code with the name its enumeration must give, and many of them sit on both sides of
// an edge. BcErrOp 24 is the last named code and 25 must already print "?E"; the SSL record types
// are named from 20 to 23 and again at 128, with "?E" tested at 19 and 24.
TEST(SrpEnums, NamedValuesAndTheUnnamedBetweenThem) {
  struct Case {
    const char* what;
    // The enumerations have an ascii() without argument on an object and a static one taking the
    // code. The type of this pointer makes the bare name BcErrOp::ascii choose the static form, so
    // changing the signature here changes which function is tested.
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
  // Sparse enumerations need the neighbours as well as the names. SrpRev has names for 512 and 597
  // alone, so 511, 513, 596 and 598 must all answer "?E"; a lookup that treated the two as ends of
  // a range would pass the named rows and fail at 513.
  const Case cases[] = {
      {"BcErrOp", BcErrOp::ascii, 0, "OK"},
      {"BcErrOp", BcErrOp::ascii, 12, "CCMP_PKTNUM_MISCOMP"},
      {"BcErrOp", BcErrOp::ascii, 24, "SEGMENTATION_ER"},
      {"BcErrOp", BcErrOp::ascii, 25, "?E"},
      {"CcbState", CcbState::ascii, 0, "INVALID"},
      {"CcbState", CcbState::ascii, 4, "RELEASE"},
      {"MsgNumE", MsgNumE::ascii, 3, "FIRSTANDLAST"},
      {"MsgNumE", MsgNumE::ascii, 4, "?E"},
      {"RpqReasonType", RpqReasonType::ascii, 4, "SENDWMUC"},
      {"TsqReasonType", TsqReasonType::ascii, 2, "CONTROL"},
      {"SrpDiagRdSel_e", SrpDiagRdSel_e::ascii, 0, "R_SRPSLICEERRS"},
      {"SrpDiagRdSel_e", SrpDiagRdSel_e::ascii, 4, "R_CMPERRSTATE2"},
      {"SrpDiagRdSel_e", SrpDiagRdSel_e::ascii, 5, "?E"},
      {"SrpRev", SrpRev::ascii, 512, "BOOTMIN"},
      {"SrpRev", SrpRev::ascii, 597, "BOOTMAX"},
      {"SrpRev", SrpRev::ascii, 511, "?E"},
      {"SrpRev", SrpRev::ascii, 513, "?E"},
      {"SrpRev", SrpRev::ascii, 596, "?E"},
      {"SrpRev", SrpRev::ascii, 598, "?E"},
      {"SslHandshakeType", SslHandshakeType::ascii, 0, "HELLOREQUEST"},
      {"SslHandshakeType", SslHandshakeType::ascii, 2, "SERVERHELLO"},
      {"SslHandshakeType", SslHandshakeType::ascii, 3, "?E"},
      {"SslHandshakeType", SslHandshakeType::ascii, 10, "?E"},
      {"SslHandshakeType", SslHandshakeType::ascii, 11, "CERTIFICATE"},
      {"SslHandshakeType", SslHandshakeType::ascii, 16, "CLIENTKEYEXCHANGE"},
      {"SslHandshakeType", SslHandshakeType::ascii, 17, "?E"},
      {"SslHandshakeType", SslHandshakeType::ascii, 20, "FINISHED"},
      {"SslRecordType", SslRecordType::ascii, 0, "?E"},
      {"SslRecordType", SslRecordType::ascii, 19, "?E"},
      {"SslRecordType", SslRecordType::ascii, 20, "CCS"},
      {"SslRecordType", SslRecordType::ascii, 23, "APPDATA"},
      {"SslRecordType", SslRecordType::ascii, 24, "?E"},
      {"SslRecordType", SslRecordType::ascii, 128, "V2HELLO"},
      {"SrpPoint", SrpPoint::ascii, 0, "TOTAL"},
      {"SrpPoint", SrpPoint::ascii, 5, "PCI_DATA_MAS"},
      {"SrpPoint", SrpPoint::ascii, 26, "POS_DLE__TX1_STALL"},
      {"SrpPoint", SrpPoint::ascii, 28, "POS_DLE__RX_BUSY"},
      {"SrpPoint", SrpPoint::ascii, 38, "POS_SMM__RX1_STALL"},
      {"SrpPoint", SrpPoint::ascii, 46, "POS_TTE__RX1_STALL"},
      {"SrpPoint", SrpPoint::ascii, 49, "CMP_CAC__A_INPROG"},
      {"SrpPoint", SrpPoint::ascii, 63, "CMP_CAC__DM_WRITE_M"},
      {"SrpPoint", SrpPoint::ascii, 79, "DMC__DMC_BUSY"},
      {"SrpPoint", SrpPoint::ascii, 128, "CMP_CIN_BUF_WT"},
      {"SrpPoint", SrpPoint::ascii, 157, "CMP_ENG_VIT"},
      {"SrpPoint", SrpPoint::ascii, 160, "HFN_DATA_NOSPACE"},
      {"SrpPoint", SrpPoint::ascii, 161, "HFN_INFLIGHT_1"},
      {"SrpPoint", SrpPoint::ascii, 178, "HFN_INFLIGHT_18"},
      {"SrpPoint", SrpPoint::ascii, 179, "SRP_GRT_SMM_P0_WT"},
      {"SrpPoint", SrpPoint::ascii, 191, "SRP_GRT_CMP_MSG_WT"},
      {"SrpPoint", SrpPoint::ascii, 200, "SRP_MPP_DATRSR_WT"},
      {"SrpPoint", SrpPoint::ascii, 204, "SRP_MBD_GORH_WT"},
      {"SrpPoint", SrpPoint::ascii, 212, "SRP_HSR_HSISND_WT"},
      {"SrpPoint", SrpPoint::ascii, 221, "SRP_FXBM_SMMPO_1_WT"},
      {"SrpPoint", SrpPoint::ascii, 223, "SRP_MSM_BUSY"},
  };
  // The comparison is by characters, because the names are C strings and == would compare
  // addresses. The enumeration's name and the code go into the failure message, since a function
  // pointer does not tell which table answered.
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.what << " " << c.value;
  // The object form answers as the static one.
  EXPECT_STREQ(SslRecordType{128}.ascii(), "V2HELLO");
  EXPECT_STREQ(SrpRev{SrpRev::BOOTMAX}.ascii(), "BOOTMAX");
  // The constants are held against hex literals apart from the name lookup: 0x200 is the 512 and
  // 0x255 the 597 of the rows above. A constant moved together with its table entry would still
  // agree with its own name, but not with these numbers.
  EXPECT_EQ(SrpRev::BOOTMIN, 0x200u);
  EXPECT_EQ(SrpRev::BOOTMAX, 0x255u);
}

TEST(SrpEnums, ValuesPastAFieldsNamesPrintAsUnnamed) {
  // What a 4-bit state, a 3-bit RPQ reason and a 2-bit TSQ reason can hold
  // beyond their names.
  for (uint32_t v = 5; v <= 15; ++v) EXPECT_STREQ(CcbState{v}.ascii(), "?E") << v;
  // Three bits hold 0 to 7 and the names end at 4, the SENDWMUC tested above, which leaves 5 to 7.
  // In the same way a 2-bit field has 3 as its one value past CONTROL, which is 2.
  for (uint32_t v = 5; v <= 7; ++v) EXPECT_STREQ(RpqReasonType{v}.ascii(), "?E") << v;
  EXPECT_STREQ(TsqReasonType{3}.ascii(), "?E");
}

TEST(SrpEnums, EveryEnumerationNamesExactlyItsValues) {
  // The number of named values below a bound past the highest one: a value
  // named twice or one left out changes the count.
  struct Case {
    // The label is needed for the failure message: a wrong count says that an enumeration has
    // gained or lost a name, but not which code it was. Names that are misspelled or exchanged
    // keep the count right and show only in tests that compare the text.
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t named;
  };
  // The counts follow from the codes: BcErrOp is named from 0 to 24, which makes 25. SrpPoint has
  // 140 names although its codes reach 223, because whole stretches between them are unnamed.
  // Adding a point means changing this 140 and the one expected of the set of long texts further
  // down.
  const Case cases[] = {
      {"BcErrOp", BcErrOp::ascii, 25},
      {"CcbState", CcbState::ascii, 5},
      {"MsgNumE", MsgNumE::ascii, 4},
      {"RpqReasonType", RpqReasonType::ascii, 5},
      {"TsqReasonType", TsqReasonType::ascii, 3},
      {"SrpDiagRdSel_e", SrpDiagRdSel_e::ascii, 5},
      {"SrpRev", SrpRev::ascii, 2},
      {"SslHandshakeType", SslHandshakeType::ascii, 10},
      {"SslRecordType", SslRecordType::ascii, 5},
      {"SrpPoint", SrpPoint::ascii, 140},
  };
  for (const Case& c : cases) EXPECT_EQ(vregs_test::countNamed(c.ascii), c.named) << c.what;
}

// SrpPoint has a second lookup beside ascii(), giving a long text for the same code. The two must
// agree on which codes exist, so a code without a name has to answer "?E" from both.
TEST(SrpEnums, MeasurementPointsHaveALongTextWhereTheyHaveAName) {
  struct Case {
    uint32_t value;
    const char* description;
  };
  // The texts are compared letter by letter, so a row here can change only together with the table
  // it checks. The inflight rows can be verified by arithmetic: the count is the code less 160, so
  // 161 stands for 1, 170 for 10 and 178 for 18.
  const Case cases[] = {
      {0, "Total"},
      {1, "Pci Bus Busy or Turnaround"},
      {5, "Pci Data Cycle as Master"},
      {24, "Pos to Dle Tx bus busy"},
      {26, "Pos to Dle Tx1 channel backpressure"},
      {29, "Pos to Dle Backpressuring Rx0 channel"},
      {33, "Pos to Smm Tx0 channel backpressure"},
      {44, "Pos to Tte Rx bus busy"},
      {46, "Pos to Tte Backpressuring Rx1 channel"},
      {49, "Cmp Cache Fully-Associative Stalls on in-progress hits"},
      {55, "Cmp Cache Fully-Associative Write misses"},
      {59, "Cmp Cache Direct-Mapped Pre-fetch misses"},
      {64, "Dmc Refresh Cycle observed at the memory interface"},
      {68, "Dmc Fbus to DMC address phase"},
      {70, "Dmc DMC to Fbus header cycles"},
      {72, "Dmc Number of allocated write buffers is at limit"},
      {75, "Dmc Dmc is applying backpressure"},
      {78, "Dmc Any bank access is a ReadModifyWrite"},
      {79, "Dmc Measure of overall Bank State Machine utilization"},
      {128, "Cmp Cin Stall for Buffer"},
      {133, "Cmp Eng FSM wait on Rin/Rdm"},
      {146, "Cmp Duza->C14 Cmd w/reponse"},
      {147, "Cmp Duza->C14 Macro"},
      {148, "Cmp Duza->C14 NoAck Cmd"},
      {149, "Cmp C14->Duza Event"},
      {150, "Cmp C14->Duza Response"},
      {151, "Cmp C14->C14 Macro bounce"},
      {153, "Cmp Eng FSM wait on Rou/End cleanup"},
      {154, "Cmp Eng Capture FIFO wait"},
      {160, "HiFN has data to send to SRP but SRP has no space"},
      {161, "HiFN records inflight count is at 1"},
      {170, "HiFN records inflight count is at 10"},
      {178, "HiFN records inflight count is at 18"},
      {179, "FXB Waiting On Grant for Smm Pos0"},
      {186, "FXB Waiting On Grant for Mbd Rtn"},
      {191, "FXB Waiting On Grant for Cmp Msg"},
      {192, "MPP GOC Fifo full"},
      {196, "MPP TSQs are stalled in the arbiter"},
      {198, "MPP RSR port NOT ready because of GOR full"},
      {204, "MBD GOR header FIFO is NOT ready"},
      {205, "HSR HiFN is stalling while the HSR has useful work to do"},
      {208, "HSR Waiting for the FXB GRT to send data to smm"},
      {212, "HSR Pre-HiFN Fifo NOT Ready"},
      {213, "FXBM Msg Arb port 0 is NOT ready (wait)"},
      {220, "FXBM Smm Pos Out port 0 is NOT ready"},
      {223, "MSM state machine is busy processing"},
  };
  for (const Case& c : cases) EXPECT_STREQ(SrpPoint::description(c.value), c.description) << c.value;
  EXPECT_STREQ(SrpPoint{170}.ascii(), "HFN_INFLIGHT_10");
  // The object form of description() must read the object's own code, as ascii() does, so the same
  // point 170 is asked for its name and its text.
  EXPECT_STREQ(SrpPoint{170}.description(), "HiFN records inflight count is at 10");
  // Most of these codes lie at the edges of gaps: 6 follows the named 5, 23 comes before 24, 127
  // before 128, and 224 is the first past the last point, 223. A table shifted by one row would
  // give one of them a name.
  for (uint32_t value : {6u, 23u, 27u, 47u, 80u, 127u, 130u, 141u, 155u, 159u, 222u, 224u}) {
    EXPECT_STREQ(SrpPoint::ascii(value), "?E") << value;
    EXPECT_STREQ(SrpPoint::description(value), "?E") << value;
  }
}

TEST(SrpEnums, EveryNamedPointHasItsOwnLongText) {
  // A point given a name but no text, or two points sharing one text (a row
  // copied and not changed), shows here.
  std::set<std::string> texts;
  for (uint32_t v = 0; v < 256; ++v) {
    // The results are copied into strings so that == compares the text. On the returned pointers
    // it would compare addresses, and two equal texts could count as different.
    const std::string name = SrpPoint::ascii(v);
    const std::string text = SrpPoint::description(v);
    // Two truth values are compared, so the line fails in both directions: for a name without a
    // text and for a text without a name. Codes that have neither pass.
    EXPECT_EQ(name == "?E", text == "?E") << v;
    if (text != "?E") {
      // insert() reports false in its second member when the set already holds the text, which
      // catches the second of two equal rows and prints its code. The final size is then the
      // number of different texts; one duplicate would leave 139.
      EXPECT_TRUE(texts.insert(text).second) << v << " " << text;
    }
  }
  EXPECT_EQ(texts.size(), 140u);
}

// ---------------------------------------------------------------------------
// Registers

using vregs_test::Golden;
using vregs_test::print;

// This short form serves the rows of kGolden and is undefined right after them, so the name REG
// stays out of the tests below.
#define REG(R) VREGS_GOLDEN(R)
// There are 32 names for 32 bits, from bit 31 down to DmcEccErr at bit 0. The literals are joined
// by the language, so the blank at the end of a line is what keeps its last name apart from the
// first of the next.
const char kNmiNames[] =
    "ForceNmi StuckMaxInflight FxbmToFatal FxbmToWarn BadQPop FifoWrErr BcPciIntPin BcInterruptPin LioMstrErr "
    "BcWrstrcSessIdMisMatch SmmStall BcAuthErr BcPadErr BcDecErr BcDeadLock MppFxbRsrError MppFxbMsgError GorTagFull "
    "BcEncErr BcSessIdMisMatch TpdFetchFail BadBcRdstrr InternalSrpErr InvTpdDfaCmd InvDfaCmd TtePosoErr TtePosiErr "
    "SmmPosoErr SmmPosiErr DlePosoErr DlePosiErr DmcEccErr";
// These are 30 names, because the top two bits of the register form one field, Reserved, which
// cannot be written as a flag and is put in front by hand.
const char kSliceNames[] =
    "MppWrErr HfnBadRd RsrWrErr ShdrWrErr RhdrWrErr RcvWrErr HfnWrErr CmdWrErr HsiWrErr DlePosiPerr SmmPosiPerr "
    "TtePosiPerr PciI PciT CmpCac LatCmpCac MppMsg1 MppMsg0 MppRsr DlePos1 DlePos0 TtePos1 TtePos0 SmmPos1 SmmPos0 "
    "CmpPt PciTgt1 PciTgt0 LioMsg CmpMsg";

// "A=v, B=v, ..." of the blank-separated one-bit names.
std::string flags(const char* names, const char* value) {
  // The end of the text is treated as one more blank, so the last name is written out before the
  // function returns; the loop therefore has no condition of its own. flags("A B", "1") gives
  // "A=1, B=1". Two blanks in a row would yield an entry with an empty name, so names are
  // separated by exactly one.
  std::string out, name;
  for (const char* c = names;; ++c) {
    if (*c == ' ' || *c == '\0') {
      out += (out.empty() ? "" : ", ") + name + "=" + value;
      name.clear();
      if (*c == '\0') return out;
    } else {
      name += *c;
    }
  }
}

// The table below takes c_str() of these four strings. Objects of one file are initialised in the
// order of their definitions, so the strings must stay above kGolden; moved below it, they would
// be read before they exist.
const std::string kNmiZero = flags(kNmiNames, "0");
const std::string kNmiOnes = flags(kNmiNames, "1");
const std::string kSliceZero = "Reserved=0, " + flags(kSliceNames, "0");
const std::string kSliceOnes = "Reserved=3, " + flags(kSliceNames, "1");

// A row gives the register, the mask of its reserved bits and its text for a word of zeros and of
// ones. Mask and text can be checked against each other: R_SrpOcqBase reserves the low 23 bits,
// the remaining nine print as 1ff. Fields run from the high bits down. SessionId is decimal even
// here, so its 20 bits give 1048575 and not fffff.
const Golden kGolden[] = {
    {REG(R_SrpRev), 0x7FFF0000, "CacExists=0, Rev=?E", "CacExists=1, Rev=?E"},
    {REG(R_SrpTxRecordCfg), 0, "MinLength=0, MaxLength=0", "MinLength=ffff, MaxLength=ffff"},
    {REG(R_SrpNullCipherCfg), 0xFFF00000, "SessionId=0", "SessionId=1048575"},
    {REG(R_SrpPriorityCfg), 0xFFFFFE00, "SvcCatThresh=0, StreamIdPriority=0, BufPriority=0",
     "SvcCatThresh=7, StreamIdPriority=7, BufPriority=7"},
    {REG(R_SrpGorCfg), 0xFFFFF000, "RxDataMax=0", "RxDataMax=fff"},
    {REG(R_SrpRxMessageCfg), 0xFF000000, "MaxLength=0", "MaxLength=ffffff"},
    {REG(R_SrpMiscCfg), 0xC0000000,
     "BcTOPUF=0, BcR=0, BcMinorEncDec=0, BcMinorPassThr=0, BcResult=0, BcTest=0, CaptureFirstNmi=0, "
     "InhibitFxbTimeout=0, InflightHysteresis=0, MaxInflightRecord=0, TurnOffDeadLock=0, FetchHfnSesId=0, "
     "HsiLoopback=0, UseAlternateIsn=0",
     "BcTOPUF=1f, BcR=1, BcMinorEncDec=1f, BcMinorPassThr=1f, BcResult=1, BcTest=1, CaptureFirstNmi=1, "
     "InhibitFxbTimeout=1, InflightHysteresis=1, MaxInflightRecord=1f, TurnOffDeadLock=1, FetchHfnSesId=1, "
     "HsiLoopback=1, UseAlternateIsn=1"},
    {REG(R_SrpNmiState), 0, kNmiZero.c_str(), kNmiOnes.c_str()},
    {REG(R_SrpNmiMask), 0,
     "NmiMask31=0, NmiMask30=0, NmiMask29=0, NmiMask28=0, NmiMask27=0, NmiMask26=0, NmiMask25=0, NmiMask24=0, "
     "NmiMask23=0, NmiMask22to21=0, NmiMask20=0, NmiMask19=0, NmiMask18=0, NmiMask17to11=0, NmiMask10=0, "
     "NmiMask9to0=0",
     "NmiMask31=1, NmiMask30=1, NmiMask29=1, NmiMask28=1, NmiMask27=1, NmiMask26=1, NmiMask25=1, NmiMask24=1, "
     "NmiMask23=1, NmiMask22to21=3, NmiMask20=1, NmiMask19=1, NmiMask18=1, NmiMask17to11=7f, NmiMask10=1, "
     "NmiMask9to0=3ff"},
    {REG(R_SrpSliceErrs), 0, kSliceZero.c_str(), kSliceOnes.c_str()},
    {REG(R_SrpCcbBase), 0x01FFFFFF, "Addr=0", "Addr=7f"},
    {REG(R_SrpOcqBase), 0x007FFFFF, "Addr=0", "Addr=1ff"},
    {REG(R_SrpStats), 0, "stat=0", "stat=ffffffff"},
    {REG(R_SrpRam), 0, "Data=0", "Data=ffffffff"},
    {REG(SrpDiagWrReg), 0x7FFFF000, "WrDebugMux=0, DiagRdSel=R_SRPSLICEERRS, DebugMuxSel=0",
     "WrDebugMux=1, DiagRdSel=?E, DebugMuxSel=ff"},
};
#undef REG

// The names are part of the expected text, so two fields printed in the wrong order fail even
// where all values are 0.
TEST(SrpRegs, EveryRegisterPrintsItsFieldsInOrder) {
  for (const Golden& g : kGolden) vregs_test::expectZeroAndOnes(g);
}

TEST(SrpRegs, ReservedBitsNeverPrintAndEveryOtherBitDoes) {
  for (const Golden& g : kGolden) {
    vregs_test::expectReservedBitsNeverPrint(g);
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // Every value of a plain field has a text of its own; a revision bit
      // alone has no name.
      if ((g.reserved & 1u << bit) == 0 && (std::string(g.name) != "R_SrpRev" || bit == 31)) {
        // Setting one bit must change the text from that of word 0. Rev is exempt because 0
        // already prints "?E" and so does 1. DiagRdSel needs no exemption although bit 11 gives it
        // an unnamed 8: its 0 has the name R_SRPSLICEERRS, so "?E" still differs.
        EXPECT_NE(g.print(1u << bit, ", ", 'h'), g.zero) << g.name << " bit " << bit;
      }
    }
  }
}

TEST(SrpRegs, NumbersFollowTheStreamsBaseWhereTheFieldIsPlain) {
  struct Case {
    std::string printed;
    const char* expected;
  };
  // Values are chosen to read differently in the two bases: 0x7d0 is 2000, 0x3e8 is 1000.
  // 0x7FFF0255 sets all reserved bits of R_SrpRev and must print like 0x255. In 0x80000300 bit 31
  // is WrDebugMux and the 3 above the low byte selects R_CMPERRSTATE; 0x00600000 sets bits 22 and
  // 21, hence NmiMask22to21=3.
  const Case cases[] = {
      {print<R_SrpTxRecordCfg>(0x000007d0, ", ", 'h'), "MinLength=0, MaxLength=7d0"},
      {print<R_SrpTxRecordCfg>(0x000007d0, ", ", 'd'), "MinLength=0, MaxLength=2000"},
      {print<R_SrpRev>(0x80000255), "CacExists=1, Rev=BOOTMAX"},
      {print<R_SrpRev>(597), "CacExists=0, Rev=BOOTMAX"},
      {print<R_SrpRev>(512, ", ", 'd'), "CacExists=0, Rev=BOOTMIN"},
      {print<R_SrpRev>(513), "CacExists=0, Rev=?E"},
      {print<R_SrpRev>(0x7FFF0255), "CacExists=0, Rev=BOOTMAX"},
      // The session is decimal in either base; the limit follows the base.
      {print<R_SrpNullCipherCfg>(0x000003e8, ", ", 'h'), "SessionId=1000"},
      {print<R_SrpNullCipherCfg>(0x000003e8, ", ", 'd'), "SessionId=1000"},
      {print<R_SrpGorCfg>(0x000003e8, ", ", 'h'), "RxDataMax=3e8"},
      {print<R_SrpGorCfg>(0x000003e8, ", ", 'd'), "RxDataMax=1000"},
      {print<SrpDiagWrReg>(0x80000300), "WrDebugMux=1, DiagRdSel=R_CMPERRSTATE, DebugMuxSel=0"},
      {print<R_SrpNmiMask>(0x00600000, ", ", 'd'),
       "NmiMask31=0, NmiMask30=0, NmiMask29=0, NmiMask28=0, NmiMask27=0, NmiMask26=0, NmiMask25=0, NmiMask24=0, "
       "NmiMask23=0, NmiMask22to21=3, NmiMask20=0, NmiMask19=0, NmiMask18=0, NmiMask17to11=0, NmiMask10=0, "
       "NmiMask9to0=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(SrpRegs, TheSliceErrorsNameEveryBitAndTheirFirstFieldIsPlain) {
  const std::string ones = print<R_SrpSliceErrs>(0xFFFFFFFF);
  size_t fields = 1;
  // Fields are counted by the commas between them, starting from 1 because the last has none after
  // it. The 31 are 30 single bits and the two-bit Reserved.
  for (char c : ones) fields += c == ',';
  EXPECT_EQ(fields, 31u);
  // Bit 31 alone is the upper half of the two-bit field, so it prints 2 and the next name stays 0.
  // The lengths given to substr are those of the expected texts, here 22 characters, and change
  // with any name in them.
  EXPECT_EQ(print<R_SrpSliceErrs>(0x80000000).substr(0, 22), "Reserved=2, MppWrErr=0");
  EXPECT_EQ(print<R_SrpSliceErrs>(0xC0000000, ", ", 'd').substr(0, 11), "Reserved=3,");
  // The bring-up's form: one field a line after the first.
  const std::string lines = print<R_SrpNmiState>(1, "\n\t", 'h');
  EXPECT_EQ(lines.substr(0, 12), "ForceNmi=0\n\t");
  // Word 1 sets bit 0, which belongs to the last name. The 13 characters are the separator's two
  // and the eleven of "DmcEccErr=1"; no separator may follow the last field.
  EXPECT_EQ(lines.substr(lines.size() - 13), "\n\tDmcEccErr=1");
}

TEST(SrpRegs, TheResetValuesOfTheMapDecodeAsTheChipDocumentsThem) {
  struct Case {
    std::string printed;
    const char* expected;
  };
  // Two rows traced: 0x12d is 100 101 101 in binary, three fields of three bits, so 4, 5 and 5. In
  // 0x11b0 bit 12 is BcTest, and bits 8 to 4 are 11011, which makes MaxInflightRecord 27; the
  // other fields are 0.
  const Case cases[] = {
      {print<R_SrpRev>(0x255), "CacExists=0, Rev=BOOTMAX"},
      {print<R_SrpPriorityCfg>(0x12d, ", ", 'd'), "SvcCatThresh=4, StreamIdPriority=5, BufPriority=5"},
      {print<R_SrpGorCfg>(0x3e7, ", ", 'd'), "RxDataMax=999"},
      {print<R_SrpRxMessageCfg>(0x4e20, ", ", 'd'), "MaxLength=20000"},
      {print<R_SrpMiscCfg>(0x11b0, ", ", 'd'),
       "BcTOPUF=0, BcR=0, BcMinorEncDec=0, BcMinorPassThr=0, BcResult=0, BcTest=1, CaptureFirstNmi=0, "
       "InhibitFxbTimeout=0, InflightHysteresis=0, MaxInflightRecord=27, TurnOffDeadLock=0, FetchHfnSesId=0, "
       "HsiLoopback=0, UseAlternateIsn=0"},
      {print<R_SrpNmiMask>(0x8b9c0400),
       "NmiMask31=1, NmiMask30=0, NmiMask29=0, NmiMask28=0, NmiMask27=1, NmiMask26=0, NmiMask25=1, NmiMask24=1, "
       "NmiMask23=1, NmiMask22to21=0, NmiMask20=1, NmiMask19=1, NmiMask18=1, NmiMask17to11=0, NmiMask10=1, "
       "NmiMask9to0=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.printed, c.expected);
}

TEST(SrpRegs, AnyWordInEitherBasePrintsTheSameFieldsWithinBounds) {
  // A fixed seed gives the same words on each run, so a failure can be repeated. The words are not
  // masked: reserved bits are set at random too and must not add a field.
  std::mt19937 random(196);
  for (const Golden& g : kGolden) {
    size_t fields = 0;
    // The number of fields is taken from the row's own zero text by counting "=", which works as
    // long as no name or value contains that character.
    for (char c : std::string(g.zero)) fields += c == '=';
    for (char base : {'h', 'd'}) {
      for (int i = 0; i < 64; ++i) {
        const uint32_t word = uint32_t(random());
        const std::string text = g.print(word, ", ", base);
        size_t printed = 0;
        for (char c : text) printed += c == '=';
        EXPECT_EQ(printed, fields) << g.name << " " << std::hex << word;
        EXPECT_LT(text.size(), 1200u) << g.name;
        // A std::string can carry a zero byte in its middle, where it would hide from comparisons
        // made on C strings. Finding one here means a terminator was copied into the output.
        EXPECT_EQ(text.find('\0'), std::string::npos) << g.name;
      }
    }
  }
}

}  // namespace
}  // namespace duza
