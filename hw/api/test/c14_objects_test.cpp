// The parser commands and the object return: their dumps and summaries, and
// the object return's short dump over the payload that came with it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "c14_records.h"

namespace duza {
namespace {

// Checks the parser commands and, above all, the object return, whose dump depends on both its
// fixed words and the payload behind them. objectReturn builds the fixed part and sessInfoAnd a
// payload, and dumpSmall gets the two separately with a byte count. The fixed part may announce
// more than the payload holds, so the tests look for the text that says so and for bytes that must
// not appear. Bit 29 of word 7 switches from the parsed-object reading to the SSL one. Summaries
// of whole messages and the shared record checks complete the set.
constexpr uint32_t kTag = 0x8123'4567;
// Both flags belong to word 3, the first argument of objectReturn.
constexpr uint32_t kFirst = 1u << 31, kPassive = 1u << 24;
// Belongs to word 7. The same bit in word 3 is a different flag, which prints as SESEVT.
constexpr uint32_t kSslGor = 1u << 29;

// An object return: word 3 (flags and stream), word 5 (ObjSsn), word 6
// (GorRxLength, PreambleSize, ObjInfoSize), word 7 (reading and NumObjBytes).
GetObjectRtn objectReturn(uint32_t w3, uint32_t w5, uint32_t w6, uint32_t w7, uint32_t length = 0) {
  // The constant words show up in the texts below: 0x31 is session 49, 0x100 the nsn, and
  // 0x0312300A splits into realm 3, policy offset 0x123 and handle 0xa.
  return withWords<GetObjectRtn>({117u << 21 | length, kTag, 0x0500'0031, w3, 0x100, w5, w6, w7, 0x0312'300A, 0});
}

std::string smallDump(const GetObjectRtn& rtn, const std::vector<uint8_t>& payload) {
  duzaOstringstream stream;
  GetObjectRtn::dumpSmall(stream, rtn, payload.data(), uint32_t(payload.size()), nullptr);
  return std::string(stream.view());
}

// The connection information, then `more` bytes counting up from 1.
std::vector<uint8_t> sessInfoAnd(uint32_t more) {
  // Five words: one leading word, npHandle 0x77, the ports, then the two addresses. The remote
  // port and address come before the local ones, while the printed text names the local side
  // first: 0x1F90 is 8080, 0x0050 is 80.
  std::vector<uint8_t> bytes = {0, 0, 0, 1, 0, 0, 0, 0x77, 0, 0x50, 0x1F, 0x90, 10, 0, 0, 1, 192, 168, 0, 1};
  for (uint32_t i = 0; i < more; ++i) bytes.push_back(uint8_t(i + 1));
  return bytes;
}

// Addresses print in hexadecimal, ports in decimal.
constexpr const char* kSessInfo = "Local/srcIp=(0xc0a80001:8080), Remote/destIp=(0x0a000001:80), npHandle=0x00000077";

TEST(C14ObjectCmds, TheShortDumpShowsThePayloadAsFarAsItCame) {
  // More bytes than the display shows, so that the cut at 312 can be seen.
  std::vector<uint8_t> counting(400);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i);
  struct Case {
    const char* what;
    GetObjectRtn rtn;
    std::vector<uint8_t> payload;
    std::string shown;     // in the dump
    std::string notShown;  // never in it
  };
  // The preamble size counts words from bit 12 of word 6. Six words are five of connection
  // information and one more, so 20 + 8 bytes leave 01020304 as preamble and 05060708 as object
  // information. Preamble size 0 leaves the parsed reading no connection information, even on a
  // first object, whereas the SSL reading shows it there. Six payload bytes make 01020304
  // 05060000, the absent bytes as zeros. In a record the bytes are type, version and a two-byte
  // length: 21, 3 1, 0 2 is an ALERT of version 3.1 and length 2.
  const Case cases[] = {
      {"the summary's four bytes and a preamble of six words",
       objectReturn(kFirst, 0, 6u << 12, 0),
       {1, 2, 3, 4},
       "\n\t(DfaGetObjSessInfo not in GOR payld)\n\tMore preamble:  (rest not in GOR payld)",
       "Obj-info"},
      {"a preamble of six words that came", objectReturn(kFirst, 0, 6u << 12 | 1, 0), sessInfoAnd(8),
       std::string("\n\tDfaGetObjSessInfo: ") + kSessInfo + "\n\tMore preamble:  01020304\n\tObj-info [0]:\t 05060708",
       "rest not"},
      {"a preamble of none does not skip the connection information", objectReturn(kFirst, 0, 2, 0), sessInfoAnd(0),
       "\n\tObj-info [0]:\t 00000001 00000077", "DfaGetObjSessInfo"},
      {"a partial last word shows whole, then stops",
       objectReturn(0, 0, 4, 0),
       {1, 2, 3, 4, 5, 6},
       "\n\tObj-info [0]:\t 01020304 05060000",
       "05060000 "},
      {"object information past the payload",
       objectReturn(0, 0, 1u << 12 | 3, 0),
       {1, 2, 3, 4},
       "\n\tMore preamble:  01020304\n\t(Object-info not in GOR payld)",
       "Obj-info ["},
      {"received data cut to the display", objectReturn(0, 0x1c, 400u << 16, 0), counting, ">>[312]...", ">>[313]"},
      {"received data shown whole", objectReturn(0, 0x1c, 100u << 16, 0), counting, ">>[100]", "..."},
      {"received data past the payload",
       objectReturn(0, 0, 1u << 12 | 100u << 16, 0),
       {1, 2, 3, 4},
       "\n\t(Rx-data not in GOR payld)",
       "<<"},
      {"an active object", objectReturn(0, 0, 0, 0), {}, ", ( Active ), truncScan=", "PASSIVE"},
      {"a passive first and last object",
       objectReturn(kFirst | 1u << 30 | kPassive | 1u << 29, 0x5, 0, 0x00C0'0010),
       {},
       ", ( FIRST LAST SESEVT PASSIVE ), truncScan=0xc0",
       "Active"},
      {"an SSL record after the connection information, too short for its length", objectReturn(kFirst, 0, 0, kSslGor),
       sessInfoAnd(5),
       std::string("\n\tDfaGetObjSessInfo: ") + kSessInfo +
           "\n\tSrpPeHandle:       spHandle=0x00000000, statGrp=0x00000000, nextPe=DUZA, rcvDataLimit=0, "
           "xmtRecordLimit=0\n\tSslRecord:         type=?E, ver=2.3",
       "ver=2.3, len="},
      {"an alert record",
       objectReturn(0, 0, 0, kSslGor),
       {21, 3, 1, 0, 2, 2, 40, 0},
       "\n\tSslRecord:         type=ALERT, ver=3.1, len=2, level=0x2, byte=0x28(40)",
       "data="},
      {"a cipher-change (CCS) record of no length",
       objectReturn(0, 0, 0, kSslGor),
       {20, 3, 1, 0, 0, 1, 0, 0},
       "type=CCS, ver=3.1, len=0",
       "data="},
      {"a cipher-change (CCS) record",
       objectReturn(0, 0, 0, kSslGor),
       {20, 3, 1, 0, 1, 1, 0, 0},
       "type=CCS, ver=3.1, len=1, data=0x1",
       "level="},
  };
  for (const Case& c : cases) {
    std::string text = smallDump(c.rtn, c.payload);
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.what << ":\n" << text;
    // The second text catches a part that is shown although its bytes did not come, or a notice
    // given although they did.
    EXPECT_EQ(text.find(c.notShown), std::string::npos) << c.what << ":\n" << text;
  }
}

TEST(C14ObjectCmds, TheShortDumpBeginsWithTheFixedPartAndLeavesTheStreamInHex) {
  // Word 6 packs three sizes: 0x40 bytes received from bit 16, 2 preamble words from bit 12 and 3
  // words of object information below.
  auto rtn = objectReturn(kFirst | 0x123456, 0x0000'1234, 2u << 12 | 3 | 0x40u << 16, 0x0200'0010, 0x40);
  oOut.clear();
  // Decimal on purpose, so that finding 'h' afterwards proves that the dump sets the base.
  oOut << oDec;
  // A null payload with count 0 is valid input: the fixed part prints in full and the announced
  // parts are reported as not in the payload.
  GetObjectRtn::dumpSmall(oOut, rtn, nullptr, 0, nullptr);
  EXPECT_EQ(oOut.base(), 'h');
  EXPECT_EQ(std::string(oOut.view()),
            "GETOBJR: s05, tag=0x81234567, st=OK, len=64, sessId=49, sesStat2=FINRCV_XMTCLSD, strId=0x123456, "
            "nsn=0x00000100\n"
            "\tobjSsn=0x00001234, numObjBytes=0x10, preamblWds=0x2, objInfoWds=0x3, gorRxLength=0x40 (pad=4)\n"
            "\tobjRes=GOODOBJ, ( FIRST Active ), truncScan=0x00, polyOffs=0x123, spHandl=0xa, realm=0x3\n"
            "\t(Object-info not in GOR payld)\n\t(Rx-data not in GOR payld)");
  oOut.clear();
  // In the SSL reading bit 31 of word 7 prints as FULLOBJ and its low bits are sppStreamId. The
  // result and hfnSessionId go in through the setters, so this checks setter and summary together.
  auto ssl = objectReturn(0, 0, 0, kSslGor | 1u << 31 | 0x000ABC);
  ssl.setSslObjResult(9);
  ssl.setHfnSessionId(77);
  EXPECT_NE(summary(ssl).find(", sslObjResult=PARTIALRECORD, flags=( FULLOBJ )\n"
                              "\thfnSessionId=77, rcvCtlMsgStreamId=0x000000, sppStreamId=0x000abc"),
            std::string::npos)
      << summary(ssl);
}

TEST(C14ObjectCmds, TheSummaryOfAMessageShowsAtMostFourPayloadBytes) {
  // Eight words of object information are announced but Length is 12 bytes, and the summary stops
  // after the first word.
  auto rtn = objectReturn(0, 0, 8, 0, 12);
  std::vector<uint8_t> message(rtn.bytes, rtn.bytes + GetObjectRtn::kBytes);
  for (uint8_t b : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) message.push_back(b);
  duzaOstringstream stream;
  stream << Message(message.data(), uint32_t(message.size()));
  std::string text(stream.view());
  EXPECT_NE(text.find("\n\tObj-info [0]:\t 01020304"), std::string::npos) << text;
  EXPECT_EQ(text.find("05060708"), std::string::npos) << text;
  // A message that holds less than its Length shows what it holds.
  stream.clear();
  // Two payload bytes remain while Length still says 12. The count given to Message has to win, so
  // the word shows as 01020000.
  stream << Message(message.data(), GetObjectRtn::kBytes + 2);
  EXPECT_NE(std::string(stream.view()).find("\n\tObj-info [0]:\t 01020000"), std::string::npos) << stream.view();
}

// The short dump of `rtn` over `len` bytes of `given`, once in a buffer of
// exactly that size (the sanitizers catch a read past it) and once followed
// by other bytes, which must not change the text.
void expectReadWithin(const GetObjectRtn& rtn, const std::vector<uint8_t>& given, uint32_t len, const char* what) {
  // len must not exceed given.size(), or the iterator range is invalid.
  std::vector<uint8_t> longer(given.begin(), given.begin() + len);
  // The callers' payload bytes never contain 0xEE, so an "ee" in the text can only come from this
  // filler.
  longer.resize(len + 64, 0xEE);
  // malloc(0) may return null, so the empty case asks for one byte; the dump is then given a null
  // pointer, not this buffer.
  auto* exact = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : len));
  std::copy_n(given.begin(), len, exact);
  duzaOstringstream alone, followed;
  GetObjectRtn::dumpSmall(alone, rtn, len == 0 ? nullptr : exact, len, nullptr);
  GetObjectRtn::dumpSmall(followed, rtn, longer.data(), len, nullptr);
  std::free(exact);
  // Equal texts show that the bytes after the count have no influence, even where a read past it
  // would not crash.
  EXPECT_EQ(alone.view(), followed.view()) << what << ", " << len << " bytes";
  EXPECT_EQ(std::string(followed.view()).find("ee"), std::string::npos) << what << ": " << followed.view();
}

// Payloads of 0 to 64 bytes under every preamble size, with and without the
// connection information, in both readings and every record type.
TEST(C14ObjectCmds, NoPayloadIsReadPastItsCount) {
  struct Reading {
    const char* what;
    uint32_t w7, type;
  };
  const Reading readings[] = {{"parsed object", 0, 0},    {"CCS", kSslGor, 20},     {"ALERT", kSslGor, 21},
                              {"HANDSHAKE", kSslGor, 22}, {"APPDATA", kSslGor, 23}, {"V2HELLO", kSslGor, 128}};
  for (const Reading& r : readings) {
    std::vector<uint8_t> given(64);
    // The values run from 0xA0 to 0xDF, clear of the 0xEE filler.
    for (uint32_t i = 0; i < given.size(); ++i) given[i] = uint8_t(0xA0 + i);
    // This is the record's type only when no connection information comes first; on a first object
    // the record begins 20 bytes later.
    if (r.type != 0) given[0] = uint8_t(r.type);
    // 255 is more than the 64 bytes there are, so the length inside a record cannot serve as the
    // bound.
    given[3] = 0, given[4] = 0xFF;  // a record length of 255
    // The sixteen preamble sizes, with and without the first flag, at 65 lengths make 2080
    // comparisons for each reading. The 300 bytes of received data never fit; the nine words of
    // object information sometimes do.
    for (uint32_t preamble = 0; preamble < 16; ++preamble)
      for (uint32_t w3 : {0u, kFirst})
        for (uint32_t len = 0; len <= given.size(); ++len)
          expectReadWithin(objectReturn(w3, 0x1f, preamble << 12 | 9 | 300u << 16, r.w7), given, len, r.what);
  }
}

TEST(C14ObjectCmds, CreateWithAPayloadSetsTheLength) {
  checkCreateWithPayload<GetObjectRtn>();
  // Length keeps the exact 3 bytes and is not rounded up to a word, although the allocation is.
  GetObjectRtn* rtn = GetObjectRtn::create(3);
  ASSERT_NE(rtn, nullptr);
  EXPECT_EQ(Message(rtn->bytes, GetObjectRtn::kBytes).length(), 3u);
  std::free(rtn);
}

TEST(C14ObjectCmds, TheParserCommandsPrintTheirFieldsAndSummaries) {
  auto init =
      withWords<InitParserCmd>({2u << 28 | 18u << 21 | 1u << 12 | 1u << 11 | 3u << 5, kTag, 0x0580'0009, 0x21AB'CDEF,
                                0x77, 0x1212'3456, 0x0A00'0001, 0xC0A8'0001, 0x0050'1F90, 0x100, 0x200});
  // Values are mostly raw hexadecimal here: SrcPort=1f90 is the 8080 of the summary. Word 3
  // divides into realm 0x21 and stream 0xabcdef.
  EXPECT_EQ(fields(init),
            " SnOffset=200 Nsn=100 DestPort=50 SrcPort=1f90 SrcIpAddr=c0a80001 DestIpAddr=a000001 PeHandle=12123456 "
            "NpHandle=77 RealmId=21 StreamId=0xabcdef SubGrp=MAXGROUP SessionId=9 SessionStat=ESTABLISHED "
            "ProxyCrSess=1 SvcCat=3");
  // The handle 0x12123456 prints in decimal, followed by its parts; policyOfs is its digits 123,
  // which is 291.
  EXPECT_EQ(summary(init),
            "INITPARSC: s05, tag=0x81234567, noAck=0 sessId=9, sesStat=ESTABLISHED, strId=0xabcdef, nsn=00000100\n"
            "\tsubGrp=4, peHandle=303182934 {defer=1,objDst=DLE,policyOfs=291}, npHandle=0x77\n"
            "\tLocal/srcIp=(0xc0a80001:8080), Remote/destIp=(0x0a000001:80)");

  auto restart =
      withWords<RestartParserCmd>({2u << 28 | 19u << 21 | 1u << 19 | 1u << 17 | 2u << 12 | 1u << 10 | 1u << 8, kTag,
                                   0x0500'0009, 1000, 0x0012'3040});
  // The word 1000, 0x3e8, appears under two names, EntityLength and SppSessionId. The last word is
  // also read twice: whole as PeHandle, and as policy offset 0x123 with minimum length 0x40.
  EXPECT_EQ(fields(restart),
            " PeHandle=123040 PolicyOffset=123 MinParseLen=40 EntityLength=3e8 SppSessionId=3e8 SessionId=9 "
            "AckOnEoe=1 GetNextEntity=1 ExtendEoe=0 SplitStream=0 ScanMode=" +
                std::string(DfaScanModeE::ascii(2)) + " TxData=0 RxData=1 LongStartTime=0 IgnoreExcess=1");
  // The same numbers in decimal, 64 and 291. Flags that are clear are left out of the list instead
  // of printing as 0.
  EXPECT_EQ(summary(restart),
            "RPARSC: s05, tag=0x81234567, noAck=0, sessId=9, entityLen=1000, minParseLen=64, "
            "policy=291, scanMode=" +
                std::string(DfaScanModeE::ascii(2)) + ", flags=( ACKEOE GETNEXT RXDATA IGNOREXS )");

  // The low byte 0x85 holds the truncated bit and scan detail 5; the fields show them apart, the
  // summary as one number. Bit 14 of word 0 prints as EndEnt.
  auto rtn = withWords<RestartParserRtn>({51u << 21 | 1u << 14, kTag, 0x0500'0285, 0x42, 0x1000, 0x2000});
  EXPECT_EQ(fields(rtn), " Nsn=2000 CurSn=1000 StreamId=0x000042 SessionStat=FINRCV_XMTCLSD Truncated=1 ScanDetail=5");
  EXPECT_EQ(summary(rtn),
            "RPARSR: s05, tag=0x81234567, st=OK, ack[ EndEnt ], curSn=0x00001000, sesStat=FINRCV_XMTCLSD, "
            "strId=0x000042, nsn=0x00002000, (trunc,scan)=0x85");
}

TEST(C14ObjectCmds, TheHeaderOnlyRecordsDumpTheirHeader) {
  auto cmd = withWords<GetObjectCmd>({2u << 28 | 21u << 21, kTag, 0x0500'0000});
  duzaOstringstream header;
  Message(cmd.bytes, GetObjectCmd::kBytes)._dump(header, " ");
  // Equal to the bare header: a record with no fields must add nothing, not even a trailing
  // separator.
  EXPECT_EQ(dumped(cmd), header.view());
  // Only word 0 is given, and withWords leaves the others zero.
  EXPECT_EQ(dumped(withWords<InitParserRtn>({50u << 21})).find("Cmd=INITPARSR"), 0u);
}

// checkRecord calls create() first with a failing allocator and then with the real one, which
// FailingAllocator puts back when its scope ends, so the order of these lines does not matter.
TEST(C14ObjectCmds, EachRecordHasItsCodesSizeAndCreateSetsOnlyItsCode) {
  checkRecord<GetObjectCmd>("GetObjectCmd");
  checkRecord<GetObjectRtn>("GetObjectRtn");
  checkRecord<InitParserCmd>("InitParserCmd");
  checkRecord<InitParserRtn>("InitParserRtn");
  checkRecord<RestartParserCmd>("RestartParserCmd");
  checkRecord<RestartParserRtn>("RestartParserRtn");
}

}  // namespace
}  // namespace duza
