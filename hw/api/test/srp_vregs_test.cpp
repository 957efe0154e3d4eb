// The SRP's enumerations (hw/api/vregs/srp.xml): the names and long texts of
// the enumerations, held against the chip's code tables, and the values
// between and beyond them that have no name.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "srp_spec_class_vregs.h"

namespace duza {
namespace {

TEST(SrpEnums, NamedValuesAndTheUnnamedBetweenThem) {
  struct Case {
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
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
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.what << " " << c.value;
  // The object form answers as the static one.
  EXPECT_STREQ(SslRecordType{128}.ascii(), "V2HELLO");
  EXPECT_STREQ(SrpRev{SrpRev::BOOTMAX}.ascii(), "BOOTMAX");
  EXPECT_EQ(SrpRev::BOOTMIN, 0x200u);
  EXPECT_EQ(SrpRev::BOOTMAX, 0x255u);
}

TEST(SrpEnums, ValuesPastAFieldsNamesPrintAsUnnamed) {
  // What a 4-bit state, a 3-bit RPQ reason and a 2-bit TSQ reason can hold
  // beyond their names.
  for (uint32_t v = 5; v <= 15; ++v) EXPECT_STREQ(CcbState{v}.ascii(), "?E") << v;
  for (uint32_t v = 5; v <= 7; ++v) EXPECT_STREQ(RpqReasonType{v}.ascii(), "?E") << v;
  EXPECT_STREQ(TsqReasonType{3}.ascii(), "?E");
}

TEST(SrpEnums, EveryEnumerationNamesExactlyItsValues) {
  // The number of named values below a bound past the highest one: a value
  // named twice or one left out changes the count.
  struct Case {
    const char* what;
    const char* (*ascii)(uint32_t);
    uint32_t named;
  };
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
  for (const Case& c : cases) {
    uint32_t named = 0;
    for (uint32_t v = 0; v < 10000; ++v) named += std::string(c.ascii(v)) != "?E";
    EXPECT_EQ(named, c.named) << c.what;
  }
}

TEST(SrpEnums, MeasurementPointsHaveALongTextWhereTheyHaveAName) {
  struct Case {
    uint32_t value;
    const char* description;
  };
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
  EXPECT_STREQ(SrpPoint{170}.description(), "HiFN records inflight count is at 10");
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
    const std::string name = SrpPoint::ascii(v);
    const std::string text = SrpPoint::description(v);
    EXPECT_EQ(name == "?E", text == "?E") << v;
    if (text != "?E") {
      EXPECT_TRUE(texts.insert(text).second) << v << " " << text;
    }
  }
  EXPECT_EQ(texts.size(), 140u);
}

}  // namespace
}  // namespace duza
