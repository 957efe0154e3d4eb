// The command-code table as the send path and the printers read it, and
// how a message prints by its code.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dfa_spec_class_vregs.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// Pins the command-code table as raw bytes, then checks what the table means to its readers.
// kDefined holds the expected rows: the first test compares them with the memory of
// c14_cmd_code_info, and the second derives from the entry fields which codes may be sent. The
// later tests pack words into a buffer with message(), wrap it in a Message and turn that into
// text through printed() or _dump, so a field read from the wrong bits shows up as a wrong string.
// The tests share constants and helpers but no changing state.
struct Row {
  uint32_t code;
  // Code 3 with {20, 0, 0, 0, 35} is a 20-byte command that may be sent and is answered by code
  // 35. A last byte of 0 means no paired return, as for code 24.
  uint8_t bytes[5];
};

// Every defined code: fixed length, variable length, multi-return, not
// sendable, paired return.
const Row kDefined[] = {
    {0, {12, 0, 0, 1, 32}},   {3, {20, 0, 0, 0, 35}},  {4, {12, 0, 0, 0, 36}},  {6, {16, 0, 0, 0, 102}},
    {7, {16, 0, 0, 0, 39}},   {8, {12, 0, 0, 0, 40}},  {10, {20, 0, 0, 0, 42}}, {11, {24, 0, 0, 0, 43}},
    {13, {24, 0, 0, 0, 45}},  {14, {16, 0, 0, 0, 46}}, {15, {12, 0, 0, 0, 47}}, {16, {36, 0, 0, 0, 112}},
    {17, {28, 0, 0, 0, 49}},  {18, {44, 0, 0, 0, 50}}, {19, {20, 0, 0, 0, 51}}, {20, {12, 0, 0, 0, 52}},
    {21, {12, 0, 0, 0, 117}}, {22, {24, 0, 0, 0, 54}}, {23, {20, 0, 0, 0, 55}}, {24, {20, 0, 0, 0, 0}},
    {25, {16, 0, 0, 0, 0}},   {30, {12, 0, 0, 0, 62}}, {32, {12, 0, 0, 1, 0}},  {35, {12, 0, 0, 1, 0}},
    {36, {16, 0, 0, 1, 0}},   {37, {20, 0, 0, 1, 0}},  {39, {12, 0, 0, 1, 0}},  {40, {12, 0, 0, 1, 0}},
    {41, {12, 0, 0, 1, 0}},   {42, {12, 0, 0, 1, 0}},  {43, {12, 0, 1, 1, 0}},  {45, {12, 0, 1, 1, 0}},
    {46, {20, 0, 0, 1, 0}},   {47, {12, 0, 1, 1, 0}},  {49, {44, 0, 0, 1, 0}},  {50, {12, 0, 0, 1, 0}},
    {51, {24, 0, 1, 1, 0}},   {52, {12, 0, 0, 1, 0}},  {54, {12, 0, 0, 0, 0}},  {55, {20, 0, 1, 1, 0}},
    {58, {12, 0, 1, 1, 0}},   {61, {24, 0, 0, 1, 0}},  {62, {12, 0, 0, 1, 0}},  {63, {12, 0, 0, 1, 0}},
    {65, {16, 0, 0, 0, 97}},  {66, {16, 1, 0, 0, 98}}, {67, {16, 0, 0, 0, 99}}, {69, {20, 1, 0, 0, 37}},
    {73, {20, 0, 0, 0, 41}},  {92, {12, 0, 0, 0, 0}},  {93, {16, 1, 0, 0, 61}}, {96, {16, 1, 0, 1, 0}},
    {97, {12, 1, 0, 1, 0}},   {98, {12, 0, 1, 1, 0}},  {99, {12, 0, 0, 1, 0}},  {102, {16, 1, 0, 1, 0}},
    {112, {44, 0, 0, 1, 0}},  {117, {40, 1, 0, 1, 0}},
};

TEST(C14CmdCodeTable, EveryEntryIsFiveBytesAsTheTableGivesThem) {
  // The raw comparison below depends on this size: entry n must start at byte 5 * n, so code 3 is
  // read from bytes 15 to 19. Padding in the entry would shift all rows after the first.
  static_assert(sizeof c14_cmd_code_info == 640, "128 packed entries of five bytes");
  const auto* raw = reinterpret_cast<const uint8_t*>(c14_cmd_code_info);
  std::set<uint32_t> defined;
  for (const Row& row : kDefined) {
    defined.insert(row.code);
    EXPECT_EQ(std::memcmp(raw + 5 * row.code, row.bytes, 5), 0) << "code " << row.code;
  }
  // An undefined code is still marked not sendable, so the expected filler is not all zeros: its
  // fourth byte is 1.
  const uint8_t undefined[5] = {0, 0, 0, 1, 0};
  uint32_t undefinedCount = 0;
  for (uint32_t code = 0; code < C14CmdCode::kValues; ++code) {
    if (defined.count(code) != 0) continue;
    ++undefinedCount;
    EXPECT_EQ(std::memcmp(raw + 5 * code, undefined, 5), 0) << "code " << code;
    EXPECT_STREQ(C14CmdCode::ascii(code), "?E");
  }
  // The 58 rows of kDefined and these 70 make up the 128 entries. Defining a new code means adding
  // its row above and lowering this count.
  EXPECT_EQ(undefinedCount, 70u);
}

TEST(C14CmdCodeTable, OnlyTheEventsAndSetStateReturnMaySendBesideTheCommands) {
  for (uint32_t code = 0; code < C14CmdCode::kValues; ++code) {
    const C14CmdCodeEntry& e = c14_cmd_code_info[code];
    bool sendable = e.notSendable == 0;
    // Undefined codes drop out through their zero length. Code 0 has a length of 12 and is no
    // return, so it needs its own exclusion, while 54 is a return that is let through.
    bool expected = (e.fixedLength != 0 && !c14IsReturn(code) && code != 0) || code == 54;
    EXPECT_EQ(sendable, expected) << "code " << code;
  }
  // These are the four sendable codes without a paired return. Naming them keeps the check
  // independent of c14IsReturn and of the rule in the loop.
  for (uint32_t code : {54u, 24u, 25u, 92u}) EXPECT_EQ(c14_cmd_code_info[code].notSendable, 0) << code;
  EXPECT_EQ(c14_cmd_code_info[0].notSendable, 1);
  EXPECT_EQ(c14_cmd_code_info[0].fixedLength, 12);
}

// Builds the three header words followed by the words in more, so the buffer is 12 bytes plus 4
// for each extra word. The size matters because a Message reads words beyond its length as zero.
std::vector<uint8_t> message(uint32_t w0, uint32_t w1, uint32_t w2, std::vector<uint32_t> more = {}) {
  std::vector<uint8_t> bytes(12 + 4 * more.size());
  ose::put32(bytes.data(), 0, w0);
  ose::put32(bytes.data(), 4, w1);
  ose::put32(bytes.data(), 8, w2);
  for (size_t i = 0; i < more.size(); ++i) ose::put32(bytes.data(), 12 + 4 * i, more[i]);
  return bytes;
}

// Gives either the comma-separated field dump chosen by the code or the one-line form of
// operator<<. The text is copied into a string because the stream ends with this function.
std::string printed(const Message& m, bool dumpMessage) {
  duzaOstringstream stream;
  if (dumpMessage) {
    m._dumpMessage(stream, ",");
  } else {
    stream << m;
  }
  return std::string(stream.view());
}

TEST(C14CmdCodeTable, TheHeaderCarriesTheTablesAnnotations) {
  struct Case {
    uint32_t w0;
    bool header;  // the header's print, else the message's summary
    const char* text;
  };
  // The third argument of c14Word0 lands in bits 20..16 and the fourth in bits 15..0. For the
  // multi-return, 3 is the status NOSTREAMID, and 0xA000 sets bits 15 and 13, hence AckResp0=1 and
  // AckResp2=1.
  const Case cases[] = {
      // WRMEMC: a bulk command with a summary of its own.
      {c14Word0(C14ChipNum::DLE, 66, 0x10, 0), false,
       "WRMEMC: s07, tag=0x6000001f, noAck=1, addr=2000400000, len=0, noAck"},
      // WRMEMR: a multi-return's header has AckResp bits and no Length.
      {c14Word0(C14ChipNum::TTE, 98, 3, 0xA000), true,
       "Cmd=WRMEMR [BULK] [RTN] [MULTI-RTN] Subscr=s07 Src=SRP Tag=1f Dest=TTE Stat=NOSTREAMID AckResp0=1 "
       "AckResp1=0 AckResp2=1 AckProxy0=0"},
      // WRSTRC: a variable-length bulk command's header.
      {c14Word0(C14ChipNum::DLE, 69, 0x16, 0x30), true,
       "Cmd=WRSTRC [BULK] [CMD] [VAR-LEN] Subscr=s07 Src=SRP Tag=1f Dest=DLE Length=30 NoAck=1 AckReq1=0 AckReq2=1"},
      // An undefined code prints the common header.
      {c14Word0(C14ChipNum::SMM, 1, 0, 4), false,
       "Cmd=?E [NON-BULK] [CMD] Subscr=s07 Src=SRP Tag=1f Dest=SMM Length=4 NoAck=0 AckReq1=0 AckReq2=0"},
  };
  for (const Case& c : cases) {
    // The same three words serve all cases. The top digit of 0x6000001F is the source, 6 for SRP,
    // and the rest is tag 1f; 0x07000020 gives subscriber s07. WRMEMC joins the low byte 0x20 with
    // the next word 0x00400000 into address 2000400000.
    auto bytes = message(c.w0, 0x6000001F, 0x07000020, {0x00400000});
    const Message m(bytes.data(), uint32_t(bytes.size()));
    duzaOstringstream header;
    m._dump(header, " ");
    const std::string text = c.header ? std::string(header.view()) : printed(m, false);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and text after the expected part is not checked.
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
  }
}

TEST(C14CmdCodeTable, CopyMemPrintsTheCommonFormButDumpsItsOwnFields) {
  auto bytes = message(c14Word0(C14ChipNum::CMP, 3, 0, 0), 0, 0, {0x1000, 0x2000});
  Message m(bytes.data(), uint32_t(bytes.size()));
  std::string inserted = printed(m, false);
  std::string dumped = printed(m, true);
  EXPECT_EQ(inserted, "COPYMEMC: s00, tag=0x00000000, noAck=0");
  EXPECT_NE(dumped.find("Cmd=COPYMEMC [NON-BULK] [CMD],Subscr=s00,Src=DUZA,Tag=0,Dest=CMP,Length=0"), std::string::npos)
      << dumped;
  // Fields are listed from the last word back: srcAddr comes from word 4, then addr from word 3,
  // with addrHi from word 2.
  EXPECT_NE(dumped.find(",srcAddr=2000,addr=0000001000,addrHi=0"), std::string::npos) << dumped;
}

TEST(C14CmdCodeTable, ClassesPrintTheirOwnFieldsAfterTheHeader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* fields;  // what follows the header
  };
  // In 0x0505, bit 10 is ScrubCmd. The remaining 0x105 prints twice, whole as WmuExtra and split
  // into ScrubMode 1 and ScrubSubscr s05.
  const Case cases[] = {
      {"WakeMeUpCmd", message(c14Word0(C14ChipNum::SRP, 14, 0, 0x0505), 0, 0x05000000, {0}),
       " WmuSn=0 SessionId=0 ExtendEoe=0 LastEoe=0 SplitStream=0 EndSession=0 CurLongTime=0 IgnoreExcess=0 "
       "ScrubCmd=1 WmuExtra=105 ScrubMode=1 ScrubSubscr=s05"},
  };
  for (const Case& c : cases) {
    Message m(c.bytes.data(), uint32_t(c.bytes.size()));
    duzaOstringstream header;
    m._dump(header, " ");
    duzaOstringstream byCode;
    m._dumpMessage(byCode, " ");
    const std::string inserted(byCode.view());
    // This has to stop the test on failure: the substr below cuts by the header's length, which
    // means nothing unless the text starts with that header, and throws if the text is shorter.
    ASSERT_EQ(inserted.rfind(header.view(), 0), 0u) << c.name << ": " << inserted;
    EXPECT_EQ(inserted.substr(header.view().size()), c.fields) << c.name << ": " << inserted;
    duzaOstringstream commaHeader;
    m._dump(commaHeader, ",");
    std::string dumped = printed(m, true);
    std::string commas(c.fields);
    // One expected string serves both separators. This works while no field value contains a
    // space; the header does, in "[NON-BULK] [CMD]", which is why it is dumped again with commas
    // instead of being converted.
    for (char& ch : commas)
      if (ch == ' ') ch = ',';
    ASSERT_EQ(dumped.rfind(commaHeader.view(), 0), 0u) << c.name << ": " << dumped;
    EXPECT_EQ(dumped.substr(commaHeader.view().size()), commas) << c.name << ": " << dumped;
  }
}

// The records whose one-line form is the common prefix alone.
TEST(C14CmdCodeTable, RecordsWithoutASummaryOfTheirOwnPrintTheCommonForm) {
  for (uint32_t code : {3u, 20u, 21u, 32u, 35u, 49u, 50u, 52u, 54u, 58u, 63u, 92u}) {
    // Eleven words make 44 bytes, enough for code 49, the longest record in the list. The extra
    // words are nonzero, so a field added to the one-line form would break the comparison.
    auto bytes = message(c14Word0(C14ChipNum::TTE, code, 0, 0), 0x1234, 0x05000031, {1, 2, 3, 4, 5, 6, 7, 8});
    Message m(bytes.data(), uint32_t(bytes.size()));
    duzaOstringstream prefix;
    m.summaryPrefix(prefix);
    EXPECT_EQ(printed(m, false), prefix.view()) << code;
  }
}

TEST(C14CmdCodeTable, AShortMessageReadsItsMissingWordsAsZero) {
  // Half a word counts as missing. Were these two bytes used as the top of word 0, the code bits
  // would be 127 instead of 0.
  const uint8_t two[2] = {0xFF, 0xFF};
  Message m(two, 2);
  EXPECT_EQ(m.word(0), 0u);
  EXPECT_EQ(m.cmdCode(), 0u);
  EXPECT_EQ(printed(m, false), "NULLC: s00, tag=0x00000000, noAck=0");
}

}  // namespace
}  // namespace duza
