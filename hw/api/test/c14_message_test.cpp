// The common header of the C14 messages: its fields and how its dump reads
// word 0 by the code's kind and attributes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "hw/api/c14_frame.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// Checks how Message prints raw bytes: header fields, one-line summaries, character streams and
// dumps chosen by code. headerDump lays three words into a twelve-byte buffer and returns what
// _dump prints with the given separator, while later tests use words() for messages of other
// lengths. The code in word 0 decides what the neighbouring bits mean, so the tests put similar
// bit patterns under commands, returns and multi-returns. The last test feeds random bytes to the
// printers and relies on the sanitizers to notice a read out of bounds.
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
  // Word 0 holds the destination from bit 28, the code in bits 21 to 27, five status or request
  // bits from bit 16 and the length below. In the first case 0xA000 sets bits 15 and 13, which a
  // multi-return reads as AckResp0 and AckResp2 rather than as a length. In the last, 0x1FFFF
  // splits into status 1, RESERVED, and length ffff.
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
  // The set bits below the subscriber byte of the third word must leave no trace in the header,
  // and Tag leaves out the top digit of the second.
  for (const Case& c : cases) EXPECT_EQ(headerDump(c.w0, 0x8123'4567, 0x3EFF'FFFF, "|"), c.text) << c.what;
}

TEST(C14Message, ACommandNeverPrintsAStatus) {
  for (uint32_t code = 0; code < C14CmdCode::kValues; ++code) {
    // All five bits from 16 to 20 are set, so a return shows a status and a command shows NoAck
    // and both requests. The searched names start with the separator, so they match whole field
    // names.
    std::string text = headerDump(code << 21 | 0x1F0000, 0, 0, " ");
    bool isReturn = c14IsReturn(code);
    EXPECT_EQ(text.find(" Stat=") != std::string::npos, isReturn) << text;
    EXPECT_EQ(text.find(" NoAck=1 AckReq1=1 AckReq2=1") != std::string::npos, !isReturn) << text;
    bool multi = c14_cmd_code_info[code].multiRtn != 0;
    // Length is missing exactly when the table marks the code as a multi-return.
    EXPECT_EQ(text.find(" Length=") == std::string::npos, multi) << text;
  }
}

TEST(C14Message, AnsweredUnlessNoAckWithoutAnAckRequest) {
  struct Case {
    uint32_t flags;  // word 0 bits 20..16
    bool answered;
  };
  // 0x10 is NoAck; 0x08 and 0x04 are the two acknowledgement requests, and either one brings the
  // answer back. The two lowest bits do not count, so 0x13 stays unanswered. The code is 0, a
  // command.
  const Case cases[] = {{0x00, true}, {0x10, false}, {0x18, true}, {0x14, true}, {0x13, false}};
  for (const Case& c : cases) {
    uint8_t bytes[12] = {};
    ose::put32(bytes, 0, c.flags << 16);
    EXPECT_EQ(Message(bytes, sizeof bytes).answered(), c.answered) << c.flags;
  }
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes(4 * values.size());
  size_t offset = 0;
  for (uint32_t value : values) {
    // put32 takes an offset in bytes, hence the step of 4.
    ose::put32(bytes.data(), offset, value);
    offset += 4;
  }
  return bytes;
}

TEST(C14Message, PutCharGivesEveryByteTwoColumns) {
  struct Case {
    uint8_t byte;
    const char* text;
  };
  // A printable character is padded with a space, quotes and the backslash are escaped, and tab,
  // newline and carriage return have their own escapes. Other bytes become two hex digits, among
  // them 0x7f, which is ASCII but not printable.
  const Case cases[] = {{0x22, "\\\""}, {'\'', "\\'"}, {'\\', "\\\\"}, {0x41, "A "},  {' ', "  "},
                        {'~', "~ "},    {0x00, "00"},  {'\t', "\\t"},  {'\n', "\\n"}, {'\r', "\\r"},
                        {0x7f, "7f"},   {0xff, "ff"},  {0x1f, "1f"}};
  for (const Case& c : cases) {
    duzaOstringstream stream;
    Message::putChar(stream, c.byte);
    EXPECT_EQ(stream.view(), c.text) << int(c.byte);
  }
}

TEST(C14Message, PrintStreamGroupsBytesByTheirStreamPosition) {
  // One byte more than a row of four groups of 16, so a full print needs a second row.
  std::vector<uint8_t> x(65, 'x');
  auto print = [&](uint32_t len, uint32_t offset, const char* prefix) {
    duzaOstringstream stream;
    Message::printStream(stream, x.data(), len, offset, prefix);
    return std::string(stream.view());
  };
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "x ";

  // Past its first row the range starts indented to its column.
  std::string indented = print(60, 14, "pre");
  // Offset 14 is 0x000e. The 14 absent bytes take two columns each, 28 spaces, and then two bytes
  // complete the group of 16 before the first bar.
  EXPECT_EQ(indented.rfind("  @000e" + std::string(28, ' ') + "<<x x |", 0), 0u) << indented;
  EXPECT_NE(indented.find("x |\npre        |x "), std::string::npos) << "a row separator of eight spaces";
  // The closing count is the number of bytes printed, not the end position.
  EXPECT_EQ(indented.substr(indented.size() - 6), ">>[60]");
  // Fifty bytes from the same offset get no indent.
  EXPECT_EQ(print(50, 14, "pre").rfind("  @000e<<x ", 0), 0u);

  // After a prefix ending in a tab, or an empty one, the second row begins with a tab and not with
  // the eight spaces seen after "pre".
  EXPECT_EQ(print(65, 0, "P\t"),
            "  @0000<<" + sixteen + "|" + sixteen + "|" + sixteen + "|" + sixteen + "|\nP\t\t|x >>[65]");
  EXPECT_EQ(print(65, 0, ""), "  @0000<<" + sixteen + "|" + sixteen + "|" + sixteen + "|" + sixteen + "|\n\t|x >>[65]");
  const uint8_t mixed[] = {'a', '"', 0x00, '\t'};
  duzaOstringstream stream;
  // From 0x3e two bytes reach position 0x40, so the bar falls after the second byte although the
  // range has just begun.
  Message::printStream(stream, mixed, 4, 0x3e, "");
  EXPECT_EQ(stream.view(), "  @003e<<a \\\"|00\\t>>[4]");
  stream.clear();
  // An empty range still prints its offset, the brackets and a count of 0.
  Message::printStream(stream, mixed, 0, 0x10, "");
  EXPECT_EQ(stream.view(), "  @0010<<>>[0]");
}

TEST(C14Message, TheSummaryPrefixNamesTheCodeSubscriberTagAndStatusOrNoAck) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // A return shows its status, a command its noAck bit in the same place. The tag is the whole
  // second word here, top digit included. The undefined code 127 counts as a return, and status 0
  // reads OK.
  const Case cases[] = {
      {words({40u << 21 | 2u << 16, 0x8123'4567, 0x3E00'0000}), "USESTRR: s3e, tag=0x81234567, st=NOBUFF"},
      {words({21u << 21 | 1u << 20, 0x0000'0001, 0xFF00'0000}), "GETOBJC: sff, tag=0x00000001, noAck=1"},
      {words({127u << 21, 0, 0}), "?E: s00, tag=0x00000000, st=OK"},
  };
  for (const Case& c : cases) {
    duzaOstringstream stream;
    Message(c.bytes.data(), uint32_t(c.bytes.size())).summaryPrefix(stream);
    EXPECT_EQ(stream.view(), c.text);
  }
}

TEST(C14Message, AStreamUseCommandPrintsItsSummaryAndLeavesTheStreamInHex) {
  struct Case {
    uint32_t w0, w2;
    const char* text;
  };
  // numUsers is a signed field of three bits from bit 11: 5 is 5 - 8 = -3, 4 is -4, and 3 stays 3,
  // with the raw value in parentheses. Bit 14 is clrUsers and bit 15 clrXtndr.
  const Case cases[] = {
      {8u << 21 | 1u << 20 | 1u << 15 | 5u << 11, 0x3E00'0ABC,
       "USESTRC: s3e, tag=0x81234567, noAck=1, strId=0x000abc, numUsers=-3(0x5), clrXtndr=1, clrUsers=0, noAck"},
      {8u << 21 | 1u << 14 | 3u << 11, 0x01FF'FFFF,
       "USESTRC: s01, tag=0x81234567, noAck=0, strId=0xffffff, numUsers=3(0x3), clrXtndr=0, clrUsers=1"},
      {8u << 21 | 4u << 11, 0,
       "USESTRC: s00, tag=0x81234567, noAck=0, strId=0x000000, numUsers=-4(0x4), "
       "clrXtndr=0, clrUsers=0"},
  };
  for (const Case& c : cases) {
    oOut.clear();
    // Starting in decimal makes the check of the base below meaningful: the summary itself must
    // have switched to hexadecimal.
    oOut << oDec;
    // The vector is a temporary that lives until the end of this statement, long enough for the
    // print.
    oOut << Message(words({c.w0, 0x8123'4567, c.w2}).data(), 12);
    EXPECT_EQ(oOut.base(), 'h') << c.text;
    EXPECT_EQ(oOut.view(), c.text);
    oOut.clear();
  }
}

TEST(C14Message, GeneratedRecordsPrintTheirFieldsByTheCodeInTheHeader) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* fields;
  };
  // The fields come out from the last word to the first. CapTime joins 0x12 from word 2 with the
  // whole of word 3. The code 46 record needs five words and the code 61 record six, so with three
  // and five words they print no fields.
  const Case cases[] = {
      {words({25u << 21 | 5u << 11, 0, 0x0712'A1A5, 0x89AB'CDEF}),
       " CapTime=0000001289abcdef Nmi=1 CapTrig=0 NoInt=1 Vinum=vi1a5 CmpSubStat=U5"},
      {words({61u << 21, 0, 0x0012'3456, 0x180A, 0x8000'0010, 0x55}),
       " Ssn=55 StreamLength=10 StrSubStat=U3 MemSubStat=UNKNOWN ASID=1 SidExhCode=SHARED StreamId=0x123456"},
      {words({46u << 21 | 5u << 12, 0, 0x000F'FFFF, 0xFF00'0001, 0x10}),
       " Nsn=10 StreamId=0x000001 SessionId=1048575 SessionStat=?E"},
      {words({99u << 21, 0, 0x0512'3456}), " LowAddr=123456"},
      {words({37u << 21, 0, 0x00C0'0007, 0x0400'0009, 1}),
       " Ssn=1 PidExhCode=OTHER AllocDeficit=9 XtndrFlag=1 Empty=1 PageNsn=7"},
      // A message shorter than its record prints its header alone.
      {words({46u << 21, 0, 0x0000'0010}), ""},
      {words({61u << 21, 0, 0x0012'3456, 0x180A, 0x8000'0010}), ""},
  };
  for (const Case& c : cases) {
    Message m(c.bytes.data(), uint32_t(c.bytes.size()));
    duzaOstringstream header;
    m._dump(header, " ");
    duzaOstringstream byCode;
    m._dumpMessage(byCode, " ");
    const std::string text(byCode.view());
    // An assertion, not an expectation, because the substr below needs the text to be at least as
    // long as the header.
    ASSERT_EQ(text.rfind(header.view(), 0), 0u) << text;
    EXPECT_EQ(text.substr(header.view().size()), c.fields) << text;
  }
}

// Seeded random buffers of up to 4 KiB under every code, printed in every
// form and as frames; the sanitizers catch a read past a buffer of exactly
// its length.
TEST(C14Message, RandomBuffersPrintInEveryFormWithinTheirBytes) {
  // The fixed seed gives the same buffers on each run, so a failing round can be repeated.
  std::mt19937 random(176);
  for (uint32_t round = 0; round < 1024; ++round) {
    // The first 64 rounds cover the lengths 0 to 63 in turn, where short headers and records are;
    // later ones go up to 4096.
    uint32_t len = round < 64 ? round : random() % 4097;
    std::vector<uint8_t> bytes(len);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    // Replaces just the seven code bits, so the rounds walk through the 128 codes and leave the
    // other bits random. Below four bytes there is no word 0 to write.
    if (len >= 4) ose::put32(bytes.data(), 0, (ose::get32(bytes.data(), 0) & ~(0x7Fu << 21)) | (round % 128) << 21);
    Message m(bytes.data(), len);
    for (int form = 0; form < 4; ++form) {
      duzaOstringstream stream;
      if (form == 0) m._dumpMessage(stream, "\n\t");
      if (form == 1) stream << m;
      if (form == 2) Message::printStream(stream, bytes.data(), len, random() % 0x10000, "\t");
      if (form == 3) npFrameSummary(stream, bytes.data(), len);
      EXPECT_FALSE(stream.view().empty());
      // The truncation mark would mean that the text did not fit the stream.
      EXPECT_EQ(stream.view().find(duzaOstringstream::kTruncated), std::string::npos) << round << " form " << form;
    }
  }
}

}  // namespace
}  // namespace duza
