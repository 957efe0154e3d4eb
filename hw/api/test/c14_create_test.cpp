// The handles and identifiers, and the session and stream creation records:
// their field dumps, their one-line summaries and what create() fills in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "c14_records.h"

namespace duza {
namespace {

// Checks how handles and creation records turn their words into text, and what create() returns.
// Each test loads literal words with withWords, then compares the field dump from dumped() or
// fields() and the one-line form from summary() with exact strings. The dumps run from the last
// word to the first and are mostly hexadecimal, while the summaries choose a radix for each value,
// so the same bits often read differently in the two forms.
TEST(C14Handles, EachHandlePrintsItsFieldsInItsOrder) {
  EXPECT_EQ(dumped(withWords<NsHandle>({1u << 21 | 1u << 20 | 5})),
            "DisableSynCookies=1 ClntFirstProtocol=1 StatGroup=0 TcbTemplate=5");
  // Bit 28 is DeferParse and the next four bits are ObjectDest. In 0x19123456 that destination is
  // 9, which has no name; in 0x02123456 it is 2, DLE. The lower digits split into 123 and 456.
  EXPECT_EQ(dumped(withWords<PeHandle>({0x1912'3456})), "DeferParse=1 ObjectDest=?E PolicyOffset=123 SpHandle=456");
  EXPECT_EQ(dumped(withWords<PeHandle>({0x0212'3456})), "DeferParse=0 ObjectDest=DLE PolicyOffset=123 SpHandle=456");
  EXPECT_EQ(dumped(withWords<SessionIdHandle>({0xFFF1'2345})), "SessionId=12345");
  // Bits 31..30 belong to no field but Val.
  EXPECT_EQ(dumped(withWords<SrpPeHandle>({0xC000'0000})),
            "Val=c0000000 XmtRecordLimit=0 RcvDataLimit=0 NextPe=DUZA SslStatGroup=0 SpHandle=0");
  // The top byte 0x3E is 00 111 110 in binary: two bits outside the named fields, then limits 7
  // and 6. The following digits are 3 for TTE, ab for the group and cde for the handle.
  EXPECT_EQ(dumped(withWords<SrpPeHandle>({0x3E3A'BCDE})),
            "Val=3e3abcde XmtRecordLimit=7 RcvDataLimit=6 NextPe=TTE SslStatGroup=ab SpHandle=cde");
  EXPECT_EQ(dumped(withWords<DfaGetObjSessInfo>({1, 2, 0x0050'1F90, 0x0A00'0001, 0xC0A8'0001})),
            "SrcIpAddr=c0a80001 DestIpAddr=a000001 DestPort=50 SrcPort=1f90 NpHandle=2 SnOffset=1");
}

TEST(C14Handles, SummariesShowTheLocalSideFirstAndLeaveTheStreamInHex) {
  // The source is shown as the local side. Ports are decimal here, so 0x0050'1F90 gives
  // destination 80 and source 8080, where the dump shows 50 and 1f90.
  EXPECT_EQ(summary(withWords<DfaGetObjSessInfo>({1, 0xAB, 0x0050'1F90, 0x0A00'0001, 0xC0A8'0001})),
            "Local/srcIp=(0xc0a80001:8080), Remote/destIp=(0x0a000001:80), npHandle=0x000000ab");
  EXPECT_EQ(summary(withWords<SrpPeHandle>({0x3E3A'BCDE})),
            "spHandle=0x00000cde, statGrp=0x000000ab, nextPe=TTE, rcvDataLimit=6, xmtRecordLimit=7");
}

TEST(C14Handles, CreateAllocatesTheHandleZeroed) {
  NsHandle* ns = NsHandle::create();
  // Stops the test before a null handle is read. The later checks only record failures, so the
  // free is still reached.
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->word(0), 0u);
  // The caller owns what create() returns and releases it with free, not delete.
  std::free(ns);
  DfaGetObjSessInfo* info = DfaGetObjSessInfo::create();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(sizeof *info, 20u);
  for (uint32_t i = 0; i < DfaGetObjSessInfo::kWords; ++i) EXPECT_EQ(info->word(i), 0u);
  std::free(info);
}

constexpr uint32_t kTag = 0x8123'4567;

TEST(C14CreateCmds, TheSessionCommandDumpsBothNamesOfASharedRun) {
  // Two runs of bits have two names each: the last word prints as Isn and SessKey, and the 5 at
  // bit 13 as Priority and SvcCat. In 0x0520'5007 the top byte is the subscriber, bits 23..21 are
  // subgroup 1, and 5007 is the NsHandle.
  auto cmd =
      withWords<CreateSession2Cmd>({3u << 28 | 16u << 21 | 1u << 17 | 5u << 13 | 6u << 8 | 0x21, kTag, 0x0520'5007,
                                    0x0612'3456, 0xAB, 0x0A00'0001, 0xC0A8'0001, 0x0050'1F90, 0xDEAD'BEEF});
  // Subgroup 1 has no name, so the dump prints ?E; the summary below prints the number itself.
  EXPECT_EQ(fields(cmd),
            " Isn=deadbeef SessKey=deadbeef DestPort=50 SrcPort=1f90 SrcIpAddr=c0a80001 DestIpAddr=a000001 NpHandle=ab "
            "PeHandle=6123456 SubGrp=?E NsHandle=5007 UseIsn=1 ListenOnly=0 Priority=5 SvcCat=5 Pe=SRP RealmId=21");
  EXPECT_EQ(summary(cmd),
            "CRSES2C: s05, tag=0x81234567, noAck=0, listenOnly=0, peHandle=6123456, npHandle=ab, "
            "srcIp=(0xc0a80001:8080), destIp=(0x0a000001:80), subGrp=1, sessKey=0xdeadbeef");
}

TEST(C14CreateCmds, TheSessionReturnSummarySpansThreeLines) {
  // The eleven words match the 44-byte length of code 112. In word 0, 2 at bit 16 is the status
  // NOBUFF and the low 3 is the chip TTE. Word 3 packs realm 21 above the 24-bit stream abcdef.
  auto rtn = withWords<CreateSession2Rtn>({112u << 21 | 2u << 16 | 1u << 12 | 1u << 11 | 3u << 5 | 3, kTag, 0x0580'0009,
                                           0x21AB'CDEF, 0x77, 0x1212'3456, 0x0A00'0001, 0xC0A8'0001, 0x0050'1F90, 0x100,
                                           0x200});
  EXPECT_EQ(
      fields(rtn),
      " SnOffset=200 Nsn=100 DestPort=50 SrcPort=1f90 SrcIpAddr=c0a80001 DestIpAddr=a000001 PeHandle=12123456 "
      "NpHandle=77 RealmId=21 StreamId=0xabcdef SubGrp=MAXGROUP SessionId=9 SessionStat=ESTABLISHED ProxyCrSess=1 "
      "SvcCat=3 SdsChip=TTE");
  // The same word 0x1212'3456 appears as 12123456 in the dump and as 303182934 here, and its
  // policy offset 0x123 as 291.
  std::string text = summary(rtn);
  // The handle and the policy offset follow the radix oOut had (decimal).
  EXPECT_EQ(text,
            "CRSES2R: s05, tag=0x81234567, st=NOBUFF, sessId=9, sesStat=ESTABLISHED, strId=0xabcdef, nsn=0x00000100\n"
            "\tsds=TTE, subGrp=4, peHandle=303182934 {defer=1,objDst=DLE,policyOfs=291}, npHandle=0x77\n"
            "\tLocal/srcIp=(0xc0a80001:8080), Remote/destIp=(0x0a000001:80)");
}

TEST(C14CreateCmds, StreamCreationRecordsPrintTheirFieldsAndSummaries) {
  // Below the code, Split is bit 16, MaxSize starts at bit 14, UseCount at bit 11 and PriThresh at
  // bit 8. The values 1 to 4 differ so that swapped fields would show.
  auto cmd = withWords<CreateStreamCmd>({4u << 21 | 1u << 16 | 2u << 14 | 3u << 11 | 4u << 8, kTag, 0x0500'1000});
  EXPECT_EQ(fields(cmd), " AllocBytes=1000 Split=1 MaxSize=2 UseCount=3 PriThresh=4");
  EXPECT_EQ(summary(cmd), "CRSTRC: s05, tag=0x81234567, noAck=0, useCount=3, maxSize=2, priThresh=4");

  // SidExhCode 5 has no name.
  auto rtn = withWords<CreateStreamRtn>({36u << 21 | 5, kTag, 0x0512'3456, 0x0100'0040});
  EXPECT_EQ(fields(rtn), " PidExhCode=TOTAL AllocDeficit=40 StreamId=0x123456 SidExhCode=?E");
  EXPECT_EQ(summary(rtn), "CRSTRR: s05, tag=0x81234567, st=OK, strId=0x123456, sidExh=?E, pidExh=TOTAL");

  // The 3 at bit 11 is a stream status printed as U3, the memory status is left at 0 and prints
  // UNKNOWN, and the low 2 is SHARED.
  auto two = withWords<CreateStream2Rtn>({62u << 21 | 3u << 11 | 2, kTag, 0x0500'0042});
  EXPECT_EQ(fields(two), " StreamId=0x000042 StrSubStat=U3 MemSubStat=UNKNOWN SidExhCode=SHARED");
  EXPECT_EQ(summary(two),
            "CRSTR2R: s05, tag=0x81234567, st=OK, strId=0x000042, strSubStat=U3, memSubStat=UNKNOWN, "
            "sidExh=SHARED");
}

TEST(C14CreateCmds, ForSplitIsTheLowBitOfMaxSize) {
  struct Case {
    uint32_t maxSize, forSplit;
  };
  // MaxSize starts at bit 14, so ForSplit is that same bit read alone: 3 gives 1 and 2 gives 0.
  // Setting either field therefore affects the other.
  for (Case c : {Case{1, 1}, Case{2, 0}, Case{3, 1}, Case{0, 0}}) {
    auto cmd = withWords<CreateStream2Cmd>({30u << 21 | c.maxSize << 14 | 10, kTag, 0x0520'0000});
    EXPECT_EQ(cmd.getForSplit(), c.forSplit) << c.maxSize;
    // The use count of ten prints as a in the dump and as 10 in the summary.
    EXPECT_EQ(fields(cmd), " SubGrp=?E MaxSize=" + std::to_string(c.maxSize) +
                               " ForSplit=" + std::to_string(c.forSplit) + " UseCount=a");
    EXPECT_EQ(summary(cmd), "CRSTR2C: s05, tag=0x81234567, noAck=0, useCount=10, forSplit=" +
                                std::to_string(c.forSplit) + ", subGrp=1");
  }
}

TEST(C14CreateCmds, TheAutoStreamFlagsListOnlyTheBitsSet) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char* tail;  // after the prefix
  };
  // Bits 19 and 18 are ACKOD and ACKMD, bits 13..10 are AFREE, ADEC, ATERM and ARLS, and the mode
  // sits between them at bit 14. NoAck is bit 20 and is printed after the list, not inside it.
  const Case cases[] = {
      {"no flag", 0, ", mode=NONE, srcSessId=17, tgtSessId=34, tgtChip=SRP, sn=(00000001:00000002), flags=( )"},
      {"NoAck with flags", 1u << 20 | 1u << 19 | 1u << 13 | 1u << 12 | 2u << 14,
       ", mode=ENDSESSION, srcSessId=17, tgtSessId=34, tgtChip=SRP, sn=(00000001:00000002), "
       "flags=( ACKOD AFREE ADEC ), noAck"},
      {"every flag", 0xF << 10 | 3u << 18,
       ", mode=NONE, srcSessId=17, tgtSessId=34, tgtChip=SRP, sn=(00000001:00000002), "
       "flags=( ACKOD ACKMD AFREE ADEC ATERM ARLS )"},
  };
  for (const Case& c : cases) {
    auto cmd = withWords<AutoStreamCmd>({13u << 21 | c.flags, kTag, 0x0500'0011, 0x0060'0022, 1, 2});
    // The shift binds tighter than &, and & tighter than the conditional, so this tests bit 20
    // alone.
    std::string prefix =
        c.flags & 1u << 20 ? "AUTOSTRC: s05, tag=0x81234567, noAck=1" : "AUTOSTRC: s05, tag=0x81234567, noAck=0";
    EXPECT_EQ(summary(cmd), prefix + c.tail) << c.what;
  }
  auto cmd =
      withWords<AutoStreamCmd>({13u << 21 | 1u << 19 | 2u << 14 | 0xB << 10, kTag, 0x0500'0011, 0x0060'0022, 1, 2});
  // Session ids are decimal even in this dump: 0x22 prints as 34 and 0x11 as 17. The flag digit
  // 0xB is 1011 in binary, which leaves AutoDecUse as the one clear flag of the four.
  EXPECT_EQ(fields(cmd),
            " Nsn=2 Ssn=1 TrgtChip=SRP TrgtSessionId=34 SrcSessionId=17 AckOnAsDone=1 AckMemDone=0 AutoMode=ENDSESSION "
            "AutoFree=1 AutoDecUse=0 AutoTerminate=1 AutoRlsSession=1");
}

TEST(C14CreateCmds, TheAutoStreamReturnNamesItsAcknowledgements) {
  struct Case {
    uint32_t acks;
    const char* tail;
  };
  // The four bits are named from the top down, ackResp0 at bit 15 to ackProxy0 at bit 12. So 0x5,
  // binary 0101, gives ackResp1 and ackProxy0.
  const Case cases[] = {
      {0, ", sessId=9"},
      {0xF, ", ackResp0, ackResp1, ackResp2, ackProxy0, sessId=9"},
      {0x5, ", ackResp1, ackProxy0, sessId=9"},
  };
  for (const Case& c : cases) {
    auto rtn = withWords<AutoStreamRtn>({45u << 21 | c.acks << 12, kTag, 0x0500'0009});
    EXPECT_EQ(summary(rtn), std::string("AUTOSTRR: s05, tag=0x81234567, st=OK") + c.tail);
  }
}

TEST(C14CreateCmds, EachRecordHasItsCodesSizeAndCreateSetsOnlyItsCode) {
  // Nothing enumerates the record types, so a new creation record needs its own call here.
  checkRecord<CreateSession2Cmd>("CreateSession2Cmd");
  checkRecord<CreateSession2Rtn>("CreateSession2Rtn");
  checkRecord<CreateStreamCmd>("CreateStreamCmd");
  checkRecord<CreateStreamRtn>("CreateStreamRtn");
  checkRecord<CreateStream2Cmd>("CreateStream2Cmd");
  checkRecord<CreateStream2Rtn>("CreateStream2Rtn");
  checkRecord<AutoStreamCmd>("AutoStreamCmd");
  checkRecord<AutoStreamRtn>("AutoStreamRtn");
}

}  // namespace
}  // namespace duza
