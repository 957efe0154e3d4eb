// The stream records: their dumps, their one-line forms and what create()
// fills in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c14_records.h"

namespace duza {
namespace {

// The top nibble of a tag matters to the read records, whose summaries decode it. The read test
// below therefore masks it off, while the other records print the tag as it is.
constexpr uint32_t kTag = 0x8123'4567;

TEST(C14StreamCmds, TheModifyCommandShowsOnlyWhatItsCompanionBitsAsk) {
  struct Case {
    const char* what;
    // w0 is ORed into word 0 beside the command code, while nsn and notifyLength become words 3
    // and 4. The last two are set even where they must print as NA, which proves that the bits in
    // w0 decide.
    uint32_t w0, nsn, notifyLength;
    const char* tail;  // after the stream
  };
  // The low byte is a signed change: 0xFF is -1, 0x7F is 127 and 0x80 is -128. Bit 8 clears the
  // count and wins over it. Bit 17 (FreeMem) lets the Nsn show and bit 19 (AckReq1) the length.
  // The first digit of ackReq is 1 unless bit 20 (noAck) is set; the second is AckReq1.
  const Case cases[] = {
      {"a change of -1", 0xFF, 0, 0,
       ", numUsers=-1(0xff), triggerNotify=0, clrXtndr=0, freeNsn=NA, notLen=NA, ackReq=10"},
      {"the count cleared, whatever the change", 1u << 8 | 0x05, 0, 0,
       ", numUsers=CLRUSERS, triggerNotify=0, clrXtndr=0, freeNsn=NA, notLen=NA, ackReq=10"},
      {"no change", 0, 0, 0, ", numUsers=NA, triggerNotify=0, clrXtndr=0, freeNsn=NA, notLen=NA, ackReq=10"},
      {"an Nsn without FreeMem, a length without AckReq1", 1u << 20 | 1u << 16 | 1u << 9 | 0x7F, 0x1234, 99,
       ", numUsers=127(0x7f), triggerNotify=1, clrXtndr=1, freeNsn=NA, notLen=NA, ackReq=00"},
      {"FreeMem and AckReq1", 1u << 19 | 1u << 17 | 0x80, 0x1234, 99,
       ", numUsers=-128(0x80), triggerNotify=0, clrXtndr=0, freeNsn=0x00001234, notLen=99(0x63), ackReq=11"},
  };
  for (const Case& c : cases) {
    auto cmd = withWords<ModStreamCmd>({4u << 28 | 23u << 21 | c.w0, kTag, 0x0500'0abc, c.nsn, c.notifyLength});
    const std::string prefix = c.w0 & 1u << 20 ? "MODSTRC: s05, tag=0x81234567, noAck=1, strId=0x000abc"
                                               : "MODSTRC: s05, tag=0x81234567, noAck=0, strId=0x000abc";
    EXPECT_EQ(summary(cmd), prefix + c.tail) << c.what;
  }
  auto cmd =
      withWords<ModStreamCmd>({23u << 21 | 1u << 17 | 1u << 12 | 3u << 10 | 0xFF, kTag, 0x0500'0abc, 7, 0x8000'0009});
  // The field dump prints raw bits where the summary interprets them: NumUsers is ff here, not -1.
  // The length in word 4 is 0x80000009 but prints as 9, since the top bit is no part of that
  // field.
  EXPECT_EQ(fields(cmd),
            " NotifyLength=9 Nsn=7 StreamId=0x000abc FreeMem=1 TriggerNotify=0 ModMaxSize=1 MaxSize=3 "
            "ClrXtndr=0 ClrUsers=0 NumUsers=ff");
}

TEST(C14StreamCmds, TheModifyReturnDumpsBothNamesOfItsLowBit) {
  // The low two bits are 3, so MaxLen prints 3 and ForSplit, a second name for bit 0, prints 1.
  // The 6 at bit 2 is the notified chip, SRP. In word 2 the B of 0x05B00010 completes group 5
  // (101) and Xtndr (1), and the users 0x10 print as 10 in the dump but as 16 in the summary.
  auto rtn = withWords<ModStreamRtn>(
      {55u << 21 | 1u << 15 | 2u << 9 | 1u << 6 | 6u << 2 | 3, kTag, 0x05B0'0010, 0x100, 0x8000'0040});
  EXPECT_EQ(fields(rtn), " Notify=1 StreamLength=40 Ssn=100 Group=5 Xtndr=1 Users=10 StrSubStat=" +
                             std::string(SubscrStat::ascii(2)) + " MemSubStat=" + SubscrStat::ascii(1) +
                             " Notifiee=SRP MaxLen=3 ForSplit=1");
  EXPECT_EQ(summary(rtn),
            "MODSTRR: s05, tag=0x81234567, st=OK, notify=SRP, ssn=0x00000100, len=0x40, users=16, "
            "xtndr=1, maxLen=3, group=5, strStat=" +
                std::string(SubscrStat::ascii(2)) + ", memStat=" + SubscrStat::ascii(1) + ", resp=10");
  // The chip number 6 stays in the record; clearing Notify alone must turn the name into NA.
  rtn.setNotify(0);
  EXPECT_NE(summary(rtn).find(", notify=NA, "), std::string::npos);
}

TEST(C14StreamCmds, RangesWrapModuloTwoToTheThirtyTwo) {
  // The length is Nsn minus Ssn in 32 bits: 0x10 - 0xFFFFFFF0 wraps to 0x20, which is 32. A wider
  // or signed subtraction would give a wrong length here.
  auto send = withWords<SendStreamCmd>(
      {3u << 28 | 11u << 21 | 1u << 20 | 1u << 18 | 1u << 13 | 1u << 2 | 1u << 9 | 1u << 3 | 1u, kTag, 0x0500'0077,
       0x0012'3456, 0xFFFF'FFF0, 0x10});
  EXPECT_EQ(summary(send),
            "SENDSTRC: s05, tag=0x81234567, noAck=1, tgtSessId=119, strId=0x123456, "
            "sn=(fffffff0:00000010), len=32, flags=( AFREE PSH FIN ), noAck, ackMemDone");
  EXPECT_EQ(fields(send),
            " Nsn=10 Ssn=fffffff0 StreamId=0x123456 TrgtSessionId=119 AckOnTx=0 AckMemDone=1 Urgent=0 "
            "Proxy=0 AutoFree=1 AutoDecUse=0 AbortSession=0 RlsSession=0 SendFin=1 SendRst=0 SslCtl=0 "
            "AutoData=0 SslVersion=1 Push=1 SendCcs=0 UseCipher=1");
  // A read carries its start and length instead of an end, so here the end is what wraps:
  // 0xFFFFFFF0 + 0x20 is 0x00000010.
  auto read = withWords<ReadStreamCmd>({4u << 28 | 6u << 21 | 0x20, kTag & 0x0FFF'FFFF, 0x0500'0042, 0xFFFF'FFF0});
  EXPECT_EQ(summary(read),
            "RDSTRC: s05, tag=0x01234567, noAck=0, strId=0x000042, sn=(fffffff0:00000010), "
            "len=32(0x20)");
  auto rtn = withWords<SendStreamRtn>({43u << 21 | 1u << 15 | 1u << 13, kTag, 0x0500'0009});
  EXPECT_EQ(summary(rtn), "SENDSTRR: s05, tag=0x81234567, st=OK, ackResp0, ackRespMemDone, sessId=9");
}

TEST(C14StreamCmds, AReadFromTheLayerSevenEngineDecodesItsTag) {
  struct Case {
    uint32_t tag;
    const char* second;  // the second line, none when empty
  };
  // The first digit of the tag is the source, and source 2 adds the second line. In 0x2ED00009 the
  // digit E yields firstCmd and client, D is cntx and the low 9 is the session. The middle case
  // has all of these at 0 and still prints the line.
  const Case cases[] = {
      {0x1'0000'005, ""},  // source 1 (CMP): one line
      {0x2'0000'000, "\n\t firstCmd=0, client=SCAN_BODY, cntx=0x0, sessId=0"},
      {0x2'ED0'0009, "\n\t firstCmd=1, client=PE_PREFETCH, cntx=0xd, sessId=9"},
  };
  const std::string range = ", strId=0x000042, sn=(00000100:00000105), len=5(0x5)";
  for (const Case& c : cases) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "0x%08x", c.tag);
    auto rtn = withWords<ReadStreamRtn>({102u << 21 | 5, c.tag, 0x0500'0042, 0x100});
    EXPECT_EQ(summary(rtn), "RDSTRR: s05, tag=" + std::string(tag) + ", st=OK" + range + c.second);
    // The command and the return carry the same tag, stream, start and length, so one expected
    // range and one second line serve both.
    auto cmd = withWords<ReadStreamCmd>({6u << 21 | 5, c.tag, 0x0500'0042, 0x100});
    EXPECT_EQ(summary(cmd), "RDSTRC: s05, tag=" + std::string(tag) + ", noAck=0" + range + c.second);
  }
}

TEST(C14StreamCmds, TheSplitLengthSpansTwoWords) {
  // The 5 in word 0 fills the low seven bits and the 1 in word 2 counts 128 above them: 128 + 5 is
  // 133, or 0x85.
  auto rtn = withWords<SplitStreamRtn>({41u << 21 | 5, kTag, 0x0500'0001});
  EXPECT_EQ(rtn.getNewStreamLength(), 133u);
  EXPECT_EQ(fields(rtn), " NewStreamLength=85");
  EXPECT_EQ(summary(rtn), "SPLTSTRR: s05, tag=0x81234567, st=OK, newStreamLength=0x00000085");
  auto cmd = withWords<SplitStreamCmd>({4u << 28 | 73u << 21 | 1u << 20, kTag, 0x0500'0011, 0x22, 0x300});
  EXPECT_EQ(fields(cmd), " Nsn=300 NewStreamId=0x000022 OldStreamId=0x000011");
  EXPECT_EQ(summary(cmd),
            "SPLTSTRC: s05, tag=0x81234567, noAck=1, strId=0x000011-->strId=0x000022, nsn=0x00000300, noAck");
}

TEST(C14StreamCmds, TheUseCommandsChangeIsAThreeBitSignedNumber) {
  // Three bits hold -4 to 3, so 7 is -1. The raw bits print beside it as 0x7, unlike the modify
  // command, whose change is eight bits wide and would print 0xff.
  auto cmd = withWords<UseStreamCmd>({8u << 21 | 7u << 11, kTag, 0x0500'0001});
  EXPECT_EQ(summary(cmd),
            "USESTRC: s05, tag=0x81234567, noAck=0, strId=0x000001, numUsers=-1(0x7), clrXtndr=0, "
            "clrUsers=0");
}

TEST(C14StreamCmds, AReadReturnIsCreatedWithItsData) { checkCreateWithPayload<ReadStreamRtn>(); }

TEST(C14StreamCmds, EachRecordHasItsCodesSizeAndCreateSetsOnlyItsCode) {
  // Nothing enumerates the record types, so a new one is covered only once it gets a line of its
  // own here, with its name as text beside the type.
  checkRecord<ReadStreamCmd>("ReadStreamCmd");
  checkRecord<ReadStreamRtn>("ReadStreamRtn");
  checkRecord<SendStreamCmd>("SendStreamCmd");
  checkRecord<SendStreamRtn>("SendStreamRtn");
  checkRecord<ModStreamCmd>("ModStreamCmd");
  checkRecord<ModStreamRtn>("ModStreamRtn");
  checkRecord<SplitStreamCmd>("SplitStreamCmd");
  checkRecord<SplitStreamRtn>("SplitStreamRtn");
  checkRecord<UseStreamCmd>("UseStreamCmd");
  checkRecord<UseStreamRtn>("UseStreamRtn");
}

}  // namespace
}  // namespace duza
