// The codes of the C14 messages as one document gives them: every message
// code with its attribute row, and the names of the statuses, states and
// identifier values.
#include <gtest/gtest.h>

#include <string>

#include "hw/api/c14_message.h"

namespace duza {
namespace {

TEST(C14Codes, SampleCodesCarryTheirKindSizeAttributesAndAnswer) {
  struct Case {
    uint32_t code;
    const char* name;
    bool isReturn;
    C14CmdCodeEntry row;
    const char* answer;
  };
  const Case cases[] = {
      {0, "NULLC", false, {12, 0, 0, 1, 32}, "NULLR"},
      {3, "COPYMEMC", false, {20, 0, 0, 0, 35}, "COPYMEMR"},
      {14, "WMUC", false, {16, 0, 0, 0, 46}, "WMUR"},
      {17, "ACCTCBC", false, {28, 0, 0, 0, 49}, "ACCTCBR"},
      {43, "SENDSTRR", true, {12, 0, 1, 1, 0}, "?E"},
      {65, "RDMEMC", false, {16, 0, 0, 0, 97}, "RDMEMR"},
      {96, "PARTDMAR", true, {16, 1, 0, 1, 0}, "?E"},
      {117, "GETOBJR", true, {40, 1, 0, 1, 0}, "?E"},
      // Commands answered by a bulk return, and bulk commands answered by a
      // plain one.
      {6, "RDSTRC", false, {16, 0, 0, 0, 102}, "RDSTRR"},
      {69, "WRSTRC", false, {20, 1, 0, 0, 37}, "WRSTRR"},
      // The one return the control processor may send; an event.
      {54, "SETSTATER", true, {12, 0, 0, 0, 0}, "?E"},
      {25, "VIINTE", false, {16, 0, 0, 0, 0}, "?E"},
  };
  for (const Case& c : cases) {
    const C14CmdCodeEntry& row = c14_cmd_code_info[c.code];
    EXPECT_STREQ(C14CmdCode::ascii(c.code), c.name);
    EXPECT_EQ(c14IsReturn(c.code), c.isReturn) << c.name;
    EXPECT_EQ(row.fixedLength, c.row.fixedLength) << c.name;
    EXPECT_EQ(row.varLength, c.row.varLength) << c.name;
    EXPECT_EQ(row.multiRtn, c.row.multiRtn) << c.name;
    EXPECT_EQ(row.notSendable, c.row.notSendable) << c.name;
    EXPECT_EQ(row.pairedRtn, c.row.pairedRtn) << c.name;
    EXPECT_STREQ(row.pairedRtn != 0 ? C14CmdCode::ascii(row.pairedRtn) : "?E", c.answer) << c.name;
  }
}

// A command's return is its low five bits with bit 5 set, and bit 6 too
// where the return is bulk; the names end in C, R or E by kind.
TEST(C14Codes, EveryAnswerIsAReturnOfTheCommandsLowBits) {
  uint32_t named = 0;
  for (uint32_t code = 0; code < C14CmdCode::kValues; ++code) {
    std::string name = C14CmdCode::ascii(code);
    const C14CmdCodeEntry& row = c14_cmd_code_info[code];
    if (name == "?E") {
      EXPECT_EQ(row.fixedLength, 0) << code;
      continue;
    }
    ++named;
    EXPECT_NE(row.fixedLength, 0) << name;
    EXPECT_EQ(name.back() == 'R', c14IsReturn(code)) << name;
    if (row.pairedRtn == 0) continue;
    EXPECT_EQ(name.back(), 'C') << name;
    EXPECT_TRUE(c14IsReturn(row.pairedRtn)) << name;
    EXPECT_EQ(row.pairedRtn & 0x1F, code & 0x1F) << name;
  }
  EXPECT_EQ(named, 58u);
}

TEST(C14Codes, ValuesWithoutANamePrintAsUndefined) {
  struct Case {
    const char* (*ascii)(uint32_t);
    uint32_t value;
    const char* name;
  };
  const Case cases[] = {
      {C14CmdCode::ascii, 1, "?E"},
      {C14CmdCode::ascii, 2, "?E"},
      {C14CmdCode::ascii, 5, "?E"},
      {C14CmdCode::ascii, 26, "?E"},
      {C14CmdCode::ascii, 31, "?E"},
      {C14CmdCode::ascii, 118, "?E"},
      {C14CmdCode::ascii, 127, "?E"},
      {C14CmdCode::ascii, 63, "MACROR"},
      {C14StatCode::ascii, 9, "?E"},
      {C14StatCode::ascii, 24, "?E"},
      {C14StatCode::ascii, 25, "?E"},
      {C14StatCode::ascii, 31, "INVALID"},
      {C14StatCode::ascii, 20, "INVALIDTRGTSESSIONSTATE"},
      {SessionId::ascii, 0xfffff, "LAST"},
      {SessionId::ascii, 0xffffff, "?E"},
      {StreamId::ascii, 0xffffff, "LAST"},
      {StreamId::ascii, 0, "INVALID"},
      {C14SessionStatCode::ascii, 5, "?E"},
      {C14SessionStatCode::ascii, 10, "FINRCV_ABORT"},
      {C14ExhStatCode::ascii, 3, "SUBSCR_MAX"},
      {C14ExhStatCode::ascii, 5, "?E"},
      {NpFrType::ascii, 3, "TTEIPFRAME2"},
      {DfaObjResultE::ascii, 5, "?E"},
      {DfaObjResultE::ascii, 7, "PEABORT"},
      {SubscrGroup::ascii, 4, "MAXGROUP"},
      {SubscrStat::ascii, 7, "U7"},
      {C14AutoCmd::ascii, 3, "ENDENTITY"},
      {GorSvcsStatE::ascii, 3, "?E"},
      {DfaScanModeE::ascii, 2, "SKIPENDSESSION"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.ascii(c.value), c.name) << c.value;
}

}  // namespace
}  // namespace duza
