// The stream-use, VI interrupt, wake-me-up, memory-write and stream-write
// messages: create's records, the one-line forms (each held against a text
// written from its table) and printing by the code a record holds.
#include <malloc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "c14_records.h"
#include "common_spec_class_vregs.h"
#include "dfa_spec_class_vregs.h"

namespace duza {
namespace {

// Builds records from literal words and compares the text they print with expected strings, so a
// shifted or renamed field shows up as a changed line. The first tests look at allocated records
// and at summaries; the later ones check that the code in word 0, not the declared C++ class,
// selects the printer, down to which unit's dispatch answers. Records from create are freed by the
// tests, the others live on the stack. One test prints to the shared oOut and clears it before and
// after.
constexpr uint32_t kTag = 0x8123'4567;
// A wake-up record or its return with this tag gets an extra DLE line in its summary, which shows
// the low 20 bits as curSn, here 0x12345. The whole word prints as 0x26012345.
constexpr uint32_t kDleTag = 2u << 28 | 3u << 25 | 0x12345;

// The bytes `create` allocated (the sanitizers' allocator gives the size
// asked; another may give more).
template <class R>
void expectAllocated(R* record, size_t bytes, const char* what) {
  // A fatal assertion returns from this helper only, so the helper has to return void and the
  // calling test goes on.
  ASSERT_NE(record, nullptr) << what;
#if APPLIANCE_SANITIZE
  EXPECT_EQ(malloc_usable_size(record), bytes) << what;
#else
  EXPECT_GE(malloc_usable_size(record), bytes) << what;
#endif
  // The helper takes the record over: the caller must not touch it afterwards.
  std::free(record);
}

TEST(C14DfaMessages, CreateAllocatesTheFixedWordsAndTheDataInWholeWords) {
  WriteMemCmd* none = WriteMemCmd::create(0);
  ASSERT_NE(none, nullptr);
  // The code sits from bit 21 up and the byte count in the low 16 bits, so a write of no data
  // leaves the code alone.
  EXPECT_EQ(none->word(0), 66u << 21);
  expectAllocated(none, 16, "WriteMemCmd 0");
  WriteMemCmd* five = WriteMemCmd::create(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->word(0), 66u << 21 | 5);
  // Five bytes of data round up to two words: 16 fixed bytes and 8 make 24. The stream write below
  // has 20 fixed bytes, hence 28, and the 8 bytes of the second stream write are whole words
  // already.
  expectAllocated(five, 24, "WriteMemCmd 5");
  expectAllocated(WriteStreamCmd::create(5), 28, "WriteStreamCmd 5");
  expectAllocated(WriteStream2Cmd::create(8), 24, "WriteStream2Cmd 8");
  // Length is 16 bits: a longer write has no record, where the count would
  // be cut (and near 2^32 the size would wrap).
  for (uint32_t bytes : {65536u, 0xFFFFFFFFu}) {
    EXPECT_EQ(WriteMemCmd::create(bytes), nullptr) << bytes;
    EXPECT_EQ(WriteStreamCmd::create(bytes), nullptr) << bytes;
    EXPECT_EQ(WriteStream2Cmd::create(bytes), nullptr) << bytes;
  }
  WakeMeUpCmd* wake = WakeMeUpCmd::create();
  ASSERT_NE(wake, nullptr);
  EXPECT_EQ(wake->word(0), 14u << 21);
  // Starts at word 1 because word 0 holds the code; the rest must be zero although the memory is
  // freshly allocated.
  for (uint32_t i = 1; i < WakeMeUpCmd::kWords; ++i) EXPECT_EQ(wake->word(i), 0u) << i;
  // Searching backwards from position 0 can match only at index 0, so this tests a prefix and
  // leaves the end of the line open.
  EXPECT_EQ(summary(*wake).rfind("WMUC: s00, tag=0x00000000, noAck=0", 0), 0u) << summary(*wake);
  std::free(wake);
  checkRecord<UseStreamCmd>("UseStreamCmd");
  checkRecord<UseStreamRtn>("UseStreamRtn");
  checkRecord<ViInterruptEvt>("ViInterruptEvt");
  checkRecord<WakeMeUpRtn>("WakeMeUpRtn");
  checkRecord<WriteMemRtn>("WriteMemRtn");
  checkRecord<WriteMemZeroCmd>("WriteMemZeroCmd");
  checkRecord<WriteMemZeroRtn>("WriteMemZeroRtn");
  checkRecord<WriteStreamRtn>("WriteStreamRtn");
  checkRecord<WriteStream2Rtn>("WriteStream2Rtn");
}

TEST(C14DfaMessages, EachSummaryAsItsTableGivesIt) {
  // Words 0 and 1 hold the code and the tag, and the subscriber comes from the top byte of word 2,
  // 5 giving s05. Some bits change how others read: with bit 10 set, a wake-up's low bits 0x12A
  // print as scrubMode=1 and scrubSubscr=s2a, and wmuSn and wmuExtra disappear; with bit 16 set, a
  // second stream write prints useCount and subGrp in place of strId.
  const struct {
    const char* what;
    // Filled while the table is built, so the summaries have all run before the first comparison.
    // Two edge values: a user count of 7 is read as signed and prints -1, and 32 bytes from
    // sequence 0xFFFFFFF0 end at 00000010 because the sum wraps at 32 bits.
    std::string text;
    const char* want;
  } cases[] = {
      {"a stream use of -1", summary(withWords<UseStreamCmd>({8u << 21 | 1u << 15 | 7u << 11, kTag, 0x0500'0042})),
       "USESTRC: s05, tag=0x81234567, noAck=0, strId=0x000042, numUsers=-1(0x7), clrXtndr=1, clrUsers=0"},
      {"its return", summary(withWords<UseStreamRtn>({40u << 21, kTag, 0x0580'0010})),
       "USESTRR: s05, tag=0x81234567, st=OK, numActiveUsers=16, xtndrFlag=1"},  // in the base it met
      {"an interrupt", summary(withWords<ViInterruptEvt>({25u << 21 | 2u << 11, kTag, 0x0512'6003, 0x10})),
       "VIINTE: s05, tag=0x81234567, noAck=0 [NoINT] vi003, time=0000001200000010, cmpSubStat=U2 [TRIG]"},
      {"an interrupt of an NMI", summary(withWords<ViInterruptEvt>({25u << 21, kTag, 0x0500'8000, 0})),
       "VIINTE: s05, tag=0x81234567, noAck=0 vi000, time=0000000000000000, cmpSubStat=UNKNOWN [NMI]"},
      {"a wake-up", summary(withWords<WakeMeUpCmd>({14u << 21 | 1u << 17 | 1u << 11 | 0x3FF, kTag, 0x0500'0009, 0x42})),
       "WMUC: s05, tag=0x81234567, noAck=0, sessId=9, wmuSn=0x00000042, wmuExtra=0x3ff, flags=( EXTEOE IGNOREXS )"},
      {"a scrub's", summary(withWords<WakeMeUpCmd>({14u << 21 | 1u << 10 | 1u << 8 | 0x2A, kTag, 0x0500'0009, 0x42})),
       "WMUC: s05, tag=0x81234567, noAck=0, sessId=9, scrubSubscr=s2a, scrubMode=1, flags=( )"},
      {"the DLE's", summary(withWords<WakeMeUpCmd>({14u << 21, kDleTag, 0x0500'0009, 0})),
       "WMUC: s05, tag=0x26012345, noAck=0, sessId=9, wmuSn=0x00000000, wmuExtra=0x0, flags=( )\n\tDLE "
       "wmuFor=PREPARSN, curSn[19:0]=0x12345"},
      {"its return",
       summary(withWords<WakeMeUpRtn>({46u << 21 | 23u << 16 | 5u << 12, kTag, 0x0500'0009, 0x77, 0x100})),
       "WMUR: s05, tag=0x81234567, st=RCVLIMIT, sessId=9, sesStat=?E, strId=0x000077, nsn=0x00000100"},
      {"the DLE's return", summary(withWords<WakeMeUpRtn>({46u << 21, kDleTag, 0x0500'0009, 0, 0})),
       "WMUR: s05, tag=0x26012345, st=OK, sessId=9, sesStat=LISTEN, strId=0x000000, nsn=0x00000000\n\tDLE "
       "wmuFor=PREPARSN, curSn[19:0]=0x12345"},
      {"a write's return", summary(withWords<WriteMemRtn>({98u << 21, kTag, 0x0512'3456})),
       "WRMEMR: s05, tag=0x81234567, st=OK, lowAddr=0x1193046"},  // decimal, as summary() leaves oOut
      {"a zeroing's return", summary(withWords<WriteMemZeroRtn>({99u << 21, kTag, 0x0500'0abc})),
       "WRMEMZR: s05, tag=0x81234567, st=OK, lowAddr=0x2748"},
      {"a zeroing", summary(withWords<WriteMemZeroCmd>({67u << 21 | 100, kTag, 0x0500'0020, 0x40000000})),
       "WRMEMZC: s05, tag=0x81234567, noAck=0, addr=2040000000, len=100"},
      {"a stream write over 2^32",
       summary(withWords<WriteStreamCmd>({69u << 21 | 32, kTag, 0x0500'0000, 3u << 24 | 0x42, 0xFFFFFFF0})),
       "WRSTRC: s05, tag=0x81234567, noAck=0, strId=0x000042, sn=(fffffff0:00000010), len=32(0x20), priThresh=3"},
      {"its return", summary(withWords<WriteStreamRtn>({37u << 21 | 16, kTag, 0x0500'0123, 5u << 24, 0x100})),
       "WRSTRR: s05, tag=0x81234567, st=OK, sn=(00000100:00000110), len=16(0x10), pidExh=?E, pnsn=0x123"},
      {"a second stream write", summary(withWords<WriteStream2Cmd>({93u << 21 | 8, kTag, 0x0500'0042, 0x10})),
       "WRSTR2C: s05, tag=0x81234567, noAck=0, strId=0x000042, sn=(00000010:00000018), len=8(0x8)"},
      {"one that makes its stream",
       summary(withWords<WriteStream2Cmd>({93u << 21 | 1u << 16 | 8, kTag, 0x0580'0005, 0x10})),
       "WRSTR2C: s05, tag=0x81234567, noAck=0, aSID=1, useCount=5, subGrp=4, sn=(00000010:00000018), len=8(0x8)"},
      {"its return",
       summary(withWords<WriteStream2Rtn>({61u << 21 | 8, kTag, 0x0500'0042, 1u << 11 | 2u << 8 | 1u << 3, 300, 7})),
       "WRSTR2R: s05, tag=0x81234567, st=OK, strId=0x000042, strLen=300, len=8(0x8), strSubStat=U1, "
       "memSubStat=U2, sidExh=OK, aSID=1"},
  };
  // Not fatal, so one wrong summary does not hide those after it.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.want) << c.what;
}

TEST(C14DfaMessages, ARecordPrintsAsTheClassItsCodeNames) {
  // The dump gives the raw field, 7, where the summary decodes the same bits as -1.
  auto use = withWords<UseStreamCmd>({8u << 21 | 7u << 11, kTag, 0x0500'0042});
  oOut.clear();
  oOut << use.dump(" ");
  EXPECT_NE(std::string(oOut.view()).find("NumUsers=7"), std::string::npos) << oOut.view();
  // oOut outlives the test, so text left in it would run into whatever prints there next.
  oOut.clear();
  // Declared a write, holding the wake-up's code.
  auto write = withWords<WriteMemCmd>({14u << 21, kTag, 0x0500'0009, 0x42});
  duzaOstringstream stream;
  stream << write.dump(" ");
  // The dump prints hex without a prefix, so 0x42 appears as 42.
  EXPECT_NE(std::string(stream.view()).find("WmuSn=42"), std::string::npos) << stream.view();
  // Addr= would mean that the declared class had chosen the fields.
  EXPECT_EQ(std::string(stream.view()).find("Addr="), std::string::npos) << stream.view();
  // Shorter than the record its code names, by code and by summary: the
  // header alone.
  auto wake = withWords<WakeMeUpCmd>({14u << 21, kTag, 0x0500'0009, 0x42});
  for (uint32_t bytes : {Message::kHeaderBytes, WakeMeUpCmd::kBytes - 4}) {
    // Only the stated length is short: wake still holds its full words, so a printer that ignored
    // the length would show the record's fields and differ from the header.
    const Message shortWake(wake.bytes, bytes);
    duzaOstringstream header, byCode, summarized;
    shortWake._dump(header, " ");
    shortWake._dumpMessage(byCode, " ");
    summarized << shortWake;
    EXPECT_EQ(byCode.view(), header.view()) << bytes;
    EXPECT_EQ(summarized.view(), header.view()) << bytes;
  }
  // Random words through every record and code: bounded, printable text.
  std::mt19937 random(185);
  for (int i = 0; i < 2000; ++i) {
    // The class is mere storage here. Word 0 is random too, so the code may name another record or
    // none.
    WriteStream2Rtn any{};
    for (uint32_t w = 0; w < WriteStream2Rtn::kWords; ++w) any.setWord(w, uint32_t(random()));
    for (char base : {'h', 'd'}) {
      stream.clear();
      stream.setBase(base);
      stream << any.dump(", ") << " | " << Message(any.bytes, WriteStream2Rtn::kBytes);
      EXPECT_LT(stream.view().size(), 2000u);
      // The cast makes a failure show the character's number, as the character itself may be
      // unprintable.
      for (char c : stream.view()) EXPECT_TRUE((c >= ' ' && c <= '~') || c == '\n' || c == '\t') << int(c);
    }
  }
}

// A zeroed record of its own code, full length, as any message of the code.
template <class R>
Message ofItsCode(R& record) {
  record.fieldsZero();
  // Has to follow the zeroing, which would otherwise wipe the code.
  record.setWord(0, R::kCode << 21);
  return {record.bytes, R::kBytes};
}

// The thirteen are the data-flow unit's alone; a message of their codes is
// printed through that unit's dispatch, the common unit's records through
// the common one's, and _dumpMessage reaches both.
TEST(C14DfaMessages, TheUnitHoldsTheThirteenAndItsDispatchPrintsThem) {
  const std::vector<std::string> unit = {
#define NAME(c) #c,
      DFA_SPEC_CLASS_VREGS_CLASSES(NAME)
#undef NAME
  };
  // Comparing whole vectors pins the order and the number of classes, so adding one to the table
  // means adding it here.
  EXPECT_EQ(unit,
            (std::vector<std::string>{"UseStreamCmd", "UseStreamRtn", "ViInterruptEvt", "WakeMeUpCmd", "WakeMeUpRtn",
                                      "WriteMemCmd", "WriteMemRtn", "WriteMemZeroCmd", "WriteMemZeroRtn",
                                      "WriteStreamCmd", "WriteStreamRtn", "WriteStream2Cmd", "WriteStream2Rtn"}));
  const std::vector<std::string> common = {
#define NAME(c) #c,
      COMMON_SPEC_CLASS_VREGS_CLASSES(NAME)
#undef NAME
  };
  for (const std::string& name : unit) EXPECT_EQ(std::count(common.begin(), common.end(), name), 0) << name;

  duzaOstringstream own, other, byCode;
  auto expectByUnit = [&](const auto& record, const Message& message, bool dfa, const char* what) {
    own.clear();
    other.clear();
    byCode.clear();
    record._dump(own, ",");
    // Both dispatches write to the same stream. The one that does not own the code must return
    // false and also print nothing, or the text would no longer equal the record's own dump.
    EXPECT_EQ(c14_cmd_code_info_dfa_spec_class_dumpRecord(message, other, ","), dfa) << what;
    EXPECT_EQ(c14_cmd_code_info_dumpRecord(message, other, ","), !dfa) << what;
    EXPECT_EQ(other.view(), own.view()) << what;
    message._dumpMessage(byCode, ",");
    EXPECT_EQ(byCode.view(), own.view()) << what;
  };
// The braces give each expansion its own scope, so the names record and m can repeat.
#define EXPECT_DFA(c)                  \
  {                                    \
    c record{};                        \
    Message m = ofItsCode(record);     \
    expectByUnit(record, m, true, #c); \
  }
  DFA_SPEC_CLASS_VREGS_CLASSES(EXPECT_DFA)
#undef EXPECT_DFA
  CreateStreamCmd create{};
  // The opposite case, a common record: ofItsCode runs before the lambda's body, so create already
  // holds its code when it is dumped.
  expectByUnit(create, ofItsCode(create), false, "CreateStreamCmd");
}

}  // namespace
}  // namespace duza
