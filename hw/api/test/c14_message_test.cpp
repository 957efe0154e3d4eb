// The common header of the C14 messages: its fields and how its dump reads
// word 0 by the code's kind and attributes.
#include <gtest/gtest.h>

#include <string>

#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {
namespace {

std::string headerDump(uint32_t w0, uint32_t w1, uint32_t w2, const char* sep) {
  uint8_t bytes[12];
  ose::put32(bytes, 0, w0);
  ose::put32(bytes, 4, w1);
  ose::put32(bytes, 8, w2);
  duzaOstringstream stream;
  Message(bytes, sizeof bytes)._dump(stream, sep);
  return std::string(stream.view());
}

TEST(C14Message, TheHeaderDumpReadsWordZeroByTheCodesKindAndAttributes) {
  struct Case {
    const char* what;
    uint32_t w0;
    const char* text;
  };
  const Case cases[] = {
      {"a multi-return carries acknowledgement bits, no Length", 0x3000'0000 | 43u << 21 | 3u << 16 | 0xA000,
       "Cmd=SENDSTRR [NON-BULK] [RTN] [MULTI-RTN]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=TTE|Stat=NOSTREAMID|"
       "AckResp0=1|AckResp1=0|AckResp2=1|AckProxy0=0"},
      {"a plain return: Length and Stat only", 0x4000'0000 | 36u << 21 | 31u << 16 | 0x0123,
       "Cmd=CRSTRR [NON-BULK] [RTN]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=SMM|Length=123|Stat=INVALID"},
      {"code 0 is a plain command", 0x1000'0000 | 0u << 21 | 0x10u << 16 | 0x000C,
       "Cmd=NULLC [NON-BULK] [CMD]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=CMP|Length=c|NoAck=1|AckReq1=0|AckReq2=0"},
      {"a command's Stat bits are its acknowledgement requests", 0x2000'0000 | 65u << 21 | 0x0Cu << 16,
       "Cmd=RDMEMC [BULK] [CMD]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=DLE|Length=0|NoAck=0|AckReq1=1|AckReq2=1"},
      {"code 96 is a bulk variable-length return", 0x0000'0000 | 96u << 21 | 0x1Au << 16 | 0x0040,
       "Cmd=PARTDMAR [BULK] [RTN] [VAR-LEN]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=DUZA|Length=40|Stat=ADDRERR"},
      {"an undefined code takes its kind from its bits", 0xF000'0000 | 127u << 21 | 0x1FFFF,
       "Cmd=?E [BULK] [RTN]|Subscr=s3e|Src=RNP|Tag=1234567|Dest=?E|Length=ffff|Stat=RESERVED"},
  };
  for (const Case& c : cases) EXPECT_EQ(headerDump(c.w0, 0x8123'4567, 0x3EFF'FFFF, "|"), c.text) << c.what;
}

TEST(C14Message, ACommandNeverPrintsAStatus) {
  for (uint32_t code = 0; code < C14CmdCode::kValues; ++code) {
    std::string text = headerDump(code << 21 | 0x1F0000, 0, 0, " ");
    bool isReturn = c14IsReturn(code);
    EXPECT_EQ(text.find(" Stat=") != std::string::npos, isReturn) << text;
    EXPECT_EQ(text.find(" NoAck=1 AckReq1=1 AckReq2=1") != std::string::npos, !isReturn) << text;
    bool multi = c14_cmd_code_info[code].multiRtn != 0;
    EXPECT_EQ(text.find(" Length=") == std::string::npos, multi) << text;
  }
}

TEST(C14Message, AnsweredUnlessNoAckWithoutAnAckRequest) {
  struct Case {
    uint32_t flags;  // word 0 bits 20..16
    bool answered;
  };
  const Case cases[] = {{0x00, true}, {0x10, false}, {0x18, true}, {0x14, true}, {0x13, false}};
  for (const Case& c : cases) {
    uint8_t bytes[12] = {};
    ose::put32(bytes, 0, c.flags << 16);
    EXPECT_EQ(Message(bytes, sizeof bytes).answered(), c.answered) << c.flags;
  }
}

}  // namespace
}  // namespace duza
