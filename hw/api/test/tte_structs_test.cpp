// The TTE's structures (hw/api/vregs/tte.xml) and their reports
// (tte_structs.cpp): the TCP control block's field list, setters and
// report, the statistics blocks, the headers, descriptors and capture
// records, held against texts written from their layouts; and random blocks
// through every printer, bounded by the stream and within their words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "duza/system/util/duza_ostringstream.h"
#include "hw/api/tte_structs.h"
#include "tte_spec_class_vregs.h"
#include "vregs_golden.h"

namespace duza {
namespace {

using vregs_test::has;
using vregs_test::list;
using vregs_test::report;
using vregs_test::with;
using vregs_test::Words;

// A one-word record holding `word`.
template <class T>
T one(uint32_t word) {
  // The pairs are word number and value, and a record of one word has number 0 alone, so all its
  // bits come from the argument.
  return with<T>({{0, word}});
}

// ---------------------------------------------------------------------------
// The TCB's field list and setters

TEST(TteTcb, TheListRunsFromWord63DownAndPrintsBothNamesOfAWord) {
  // The list of a zero block is kept as the reference: the checks below look for pieces of it, and
  // the block with its reserved words filled must print exactly the same text.
  const std::string zero = list(Tcb{});
  // rfind() with position 0 can match at the very beginning and nowhere else, so this asks whether
  // the list starts with the text. Enumerated fields print a name even at 0, here AutoCmd=NONE.
  EXPECT_EQ(zero.rfind("AckMemDoneTag=0, RfcTsRecentAge=0, AutoCmd=NONE, ReXmtFin=0", 0), 0u) << zero;
  EXPECT_TRUE(zero.ends_with("AutoEndSession=0, OqHasData=0, OqActive=0")) << zero;
  // Some words and bits carry two or more names. Each text holds the neighbours together with the
  // separator, so it requires that the names follow one another in this order as well as that they
  // are printed.
  for (const char* pair : {"OqPd1=0, Pd1TailSsn=0", "OqPd2=0, Pd2TailSsn=0", "OqPd0=0, Pd0Ssn=0",
                           "RcvSnMax=0, RcvUsn2=0", "PendingAckTag=0, WmucPendingAckTag=0",
                           "AutoNsn=0, TqPeHandleCopy=0", "AutoPendingAckTag=0, IpParametersCopy=0",
                           "PersistExpired=0, RcvSegsNotAcked=0, DelAckEnabled=0, RcvSegNotAcked=0",
                           "Pd0AutoFree=0, Pd0Flags=0, Pd0AutoDecUse=0"})
    EXPECT_TRUE(has(zero, pair)) << pair;
  EXPECT_TRUE(has(zero, "ConnState=CLOSED, DfaState=LISTEN")) << "code 0 of both enumerations";
  EXPECT_TRUE(has(zero, "TqObjDest=DUZA, TqPe=DUZA, TcbStatOffset=0")) << "chips by name";
  // The number counts names and not distinct bits, so a word with a second name adds two. A field
  // added to the list changes it.
  EXPECT_EQ(Tcb::fieldList().size(), 176u);
  EXPECT_EQ(list(Tcb{}, 'h', "").find(", "), std::string::npos);

  // Words 46, 47 and 60 are reserved: nothing of them prints.
  EXPECT_EQ(list(with<Tcb>({{46, ~0u}, {47, ~0u}, {60, ~0u}})), zero);

  // A whole word under two names prints twice, in either base.
  const Tcb pd1 = with<Tcb>({{40, 0x1234}});
  EXPECT_TRUE(has(list(pd1, 'h'), "OqPd1=1234, Pd1TailSsn=1234"));
  EXPECT_TRUE(has(list(pd1, 'd'), "OqPd1=4660, Pd1TailSsn=4660"));
}

// The printers must accept codes without a name, including 13, which lies between named ones, and
// 63. The state goes through the setter and is then looked up in both the field list and the
// report, as the two have separate texts around it.
TEST(TteTcb, AConnectionStateWithoutANamePrintsUnknown) {
  struct Case {
    uint32_t state;
    const char* text;
  };
  for (const Case& c : {Case{34, "SYNSENT_SYNACKRCV"}, Case{13, "?E"}, Case{63, "?E"}, Case{4, "ESTABLISHED"}}) {
    Tcb tcb{};
    tcb.setConnState(c.state);
    // The neighbouring separator and field name are part of the searched text, so a longer name
    // that merely starts with the expected one does not pass.
    EXPECT_TRUE(has(list(tcb), std::string(", ConnState=") + c.text + ", DfaState=")) << c.state;
    EXPECT_TRUE(has(report(tcb), std::string("\ttcp state        : ") + c.text + "\n")) << c.state;
  }
}

// For each row of the field list this shows that clearing and setting touch the right bits and no
// others, which no test with a few chosen fields could do.
TEST(TteTcb, FieldsZeroThenASetterLeavesOnlyThatFieldsBits) {
  for (const VregsField& row : Tcb::fieldList()) {
    SCOPED_TRACE(row.name);
    Tcb tcb;
    // The block is filled with a pattern before it is cleared. On a block already zero, a
    // fieldsZero() that missed a word would go unnoticed; here the loop below finds the pattern,
    // in the reserved words too.
    for (uint32_t w = 0; w < Tcb::kWords; ++w) tcb.setWord(w, 0xA5A5A5A5);
    tcb.fieldsZero();
    const RegField field = row.bits();
    // Setting all ones must be cut to the field's width. mask() has the bits at their place in the
    // word and valueMask() has them shifted down: for TqPe these are 0xF00 in word 3 and 0xF.
    tcb.set(field, ~0u);
    for (uint32_t w = 0; w < Tcb::kWords; ++w)
      EXPECT_EQ(tcb.word(w), w == field.word ? field.mask() : 0u) << "word " << w;
    EXPECT_EQ(tcb.get(field), field.valueMask());
  }
  // The generated setters cut a value to the field's bits.
  Tcb tcb{};
  // TqPe has four bits, so 0x16 loses its upper digit and becomes 6, placed at bit 8 as 0x600.
  // With 0xAB in the low byte the word is 0x6AB. A setter that did not cut would spill the 1 into
  // the field above.
  tcb.setTqPe(0x16);
  tcb.setTcbStatOffset(0xAB);
  EXPECT_EQ(tcb.word(3), 0x6ABu);
  EXPECT_EQ(tcb.get(Tcb::TqPe), 6u);
}

// A template as the forwarding side builds it: the values, and a mask of
// every bit they set.
TEST(TteTcb, ATemplatesValueAndMaskBlocks) {
  Tcb value, mask;
  value.fieldsZero();
  mask.fieldsZero();
  // One list drives both blocks, so the mask covers exactly the fields that were given a value.
  // RcvMss is deliberately too wide for its 16 bits.
  const std::pair<RegField, uint32_t> sets[] = {
      {Tcb::TqSubscrValid, 1}, {Tcb::TqPe, 6}, {Tcb::RcvMss, 0x12345}, {Tcb::IpTos, 0x10}, {Tcb::SessKey, 0xDEADBEEF}};
  for (const auto& [field, v] : sets) {
    value.set(field, v);
    // The mask takes the whole field and not merely the ones of its value: TqPe is 6, which sets
    // 0x600, while its mask is 0xF00. The zero bits of a value therefore count as specified.
    mask.setAll(field);
  }
  EXPECT_EQ(value.word(7), 0x100u);
  EXPECT_EQ(value.word(3), 0x600u);
  EXPECT_EQ(value.word(19), 0x23450000u) << "RcvMss cut to 16 bits";
  EXPECT_EQ(value.word(36), 0x1000u);
  EXPECT_EQ(value.word(2), 0xDEADBEEFu);
  EXPECT_EQ(mask.word(7), 0x100u);
  EXPECT_EQ(mask.word(3), 0xF00u);
  EXPECT_EQ(mask.word(19), 0xFFFF0000u);
  EXPECT_EQ(mask.word(36), 0xFF00u);
  EXPECT_EQ(mask.word(2), 0xFFFFFFFFu);
  // The OR is zero only if both blocks are zero there, so one comparison shows that neither value
  // nor mask touched a word outside the listed fields.
  for (uint32_t w : {0u, 1u, 4u, 63u}) EXPECT_EQ(value.word(w) | mask.word(w), 0u) << w;
}

// ---------------------------------------------------------------------------
// The TCB report

// The report of an all-zero block, line by line from the layout.
std::string zeroTcbReport() {
  // This is also the list of what a zero block leaves out: details of pending streams, further
  // orphan pairs and the section of packet descriptors all depend on bits that are 0 here. Tabs
  // and padding are part of the comparison.
  std::string text =
      "\t[--- Connection State ----------------------------]\n"
      "\ttcp state        : CLOSED\n"
      "\tdfa state        : LISTEN\n"
      "\tsource           : 0.0.0.0:0\n"
      "\tdest             : 0.0.0.0:0\n"
      "\t[--- TQ State Bits -------------------------------]\n"
      "\tvalid            : 0\n"
      "\tsubscr           : 0\n"
      "\trealm            : 0\n"
      "\ttqHandle         : 0x00000000 (0)\n"
      "\ttcbStatOffset    : 0x00000000 (0)\n"
      "\tparsingEntity    : DUZA\n"
      "\tobjectDest       : DUZA\n"
      "\n"
      "\t[--- Outstanding Session Commands ----------------]\n"
      "\tsessRelease      : 0\n"
      "\tsessAbort        : 0\n"
      "\tsessRst          : 0\n"
      "\tsessFin          : 0\n"
      "\n"
      "\t[--- AutoStream Status ---------------------------]\n"
      "\tautoPending      : 0\n"
      "\n"
      "\t[--- WMUC Status ---------------------------------]\n"
      "\twmucPending      : 0\n"
      "\n"
      "\t[--- Receive Status ------------------------------]\n"
      "\tstream id        : 0x000000 (0)\n"
      "\trcvIsn           : 0x00000000 (0)\n"
      "\trcvWnd           : 0x00000000 (0)\n"
      "\trcvMss           : 0x00000000 (0)\n"
      "\trcvUsn0          : 0x00000000 (0)\n"
      "\trcvFsn0          : 0x00000000 (0)\n"
      "\trcvOrphanValid   : 0x00000000 (0)\n"
      "\n"
      "\t[--- Transmit Status -----------------------------]\n"
      "\toqActive         : 0\n"
      "\txmtEmpty         : 0\n"
      "\txmtWnd           : 0x00000000 (0)\n"
      "\txmtCwnd          : 0x00000000 (0)\txmtCwLim256<<8 = 0\n"
      "\txmtSsThresh      : 0x00000000 (0)\n"
      "\txmtMss           : 0x00000000 (0)\n"
      "\txmtSndUnack      : 0x00000000 (0)\n"
      "\txmtSndNxt        : 0x00000000 (0)\n"
      "\n"
      "\t[--- Raw TCB -------------------------------------]\n";
  // Sixteen lines of four words show the 64 words of the block, 256 bytes.
  for (int line = 0; line < 16; ++line) text += "\t  00000000  00000000  00000000  00000000\n";
  return text + "\n\n";
}

TEST(TteTcbReport, AZeroBlockInEitherBase) {
  // Zero reads alike in hex and decimal, so this test checks the layout. That the report ignores
  // the stream's base is shown by the rows with other values in the next test.
  EXPECT_EQ(report(Tcb{}, 'h'), zeroTcbReport());
  EXPECT_EQ(report(Tcb{}, 'd'), zeroTcbReport());
}

TEST(TteTcbReport, SectionsByTheirWords) {
  // A row fills a few words and leaves the rest 0, then names texts that must appear and texts
  // that must not. The second list is needed for the conditional parts, where the presence of a
  // heading says nothing about a line wrongly added below it.
  struct Case {
    const char* what;
    Words words;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Values are packed as in the block: 0x1f900050 holds ports 8080 and 80. Word 0 has the pending
  // bits, 0x8 for an automatic stream and 0x80 for a wake-me-up, so 0x60 alone shows no details.
  // The orphan digit is a bit set: 0xe has bits 1 to 3 and prints three pairs, 0x1 prints none.
  // Send distance wraps: 0x10 less 0xfffffff0 is 0x20, beyond windows of 0x10 but within 0x20 and
  // 0x40.
  const Case cases[] = {
      {"addresses and ports",
       {{37, 0x0a000001}, {38, 0xc0a80102}, {39, 0x1f900050}},
       {"\tsource           : 10.0.0.1:8080\n", "\tdest             : 192.168.1.2:80\n"},
       {}},
      {"the layer-7 engine's bits",
       {{7, 0x1ff}, {3, 0x000a062c}, {34, 0x1234}},
       {"\tvalid            : 1\n\tsubscr           : 255\n\trealm            : 10\n",
        "\ttqHandle         : 0x00001234 (4660)\n", "\ttcbStatOffset    : 0x0000002c (44)\n",
        "\tparsingEntity    : SRP\n\tobjectDest       : DUZA\n"},
       {}},
      {"the session commands",
       {{0, 0x000a0000}},
       {"\tsessRelease      : 1\n\tsessAbort        : 0\n\tsessRst          : 1\n"},
       {}},
      {"an automatic stream pending",
       {{0, 0x8}, {24, 0x6123404f}},
       {"\tautoPending      : 1\n\tautoTrgtSession  : 0x00012340 (74560)\n\tautoTrgtChip     : SRP\n"
        "\tautoEndSession   : 0\n\tautoAckOnAsDone  : 0\n\tautoFree         : 1\n\tautoDecUse       : 1\n"
        "\tautoEsnValid     : 1\n\tautoEsnLast      : 1\n\n"},
       {}},
      {"an automatic stream's words while none is pending",
       {{24, 0xffffffff}},
       {"\tautoPending      : 0\n\n"},
       {"autoTrgtSession"}},
      {"a wake-me-up pending",
       {{0, 0xe0}, {5, 0xabc}, {6, 0x10}},
       {"\twmucPending      : 1\n\twmucPendingTag\t : 0x00000abc\n\twmucNsn\t\t : 0x00000010 (16)\n"
        "\twmucEos\t\t : 1\n\twmucSpStream\t : 1\n\n"},
       {}},
      {"a wake-me-up's words while none is pending", {{0, 0x60}, {5, 1}}, {}, {"wmucPendingTag"}},
      {"orphans 0xe: the three extra pairs",
       {{16, 0xe0000000}, {10, 1}, {11, 2}, {12, 3}, {54, 4}, {50, 5}, {51, 6}},
       {"\trcvOrphanValid   : 0x0000000e (14)\n\trcvUsn1          : 0x00000001 (1)\n"
        "\trcvFsn1          : 0x00000002 (2)\n\trcvUsn2          : 0x00000003 (3)\n"
        "\trcvFsn2          : 0x00000004 (4)\n\trcvUsn3          : 0x00000005 (5)\n"
        "\trcvFsn3          : 0x00000006 (6)\n\n"},
       {}},
      {"orphans 0x1: none", {{16, 0x10000000}, {10, 1}}, {"\trcvOrphanValid   : 0x00000001 (1)\n\n"}, {"rcvUsn1"}},
      {"orphans 0x8 alone", {{16, 0x80000000}}, {"rcvUsn3", "rcvFsn3"}, {"rcvUsn1", "rcvUsn2"}},
      {"the stream and windows",
       {{20, 0x12a}, {14, 0x0ff00010}},
       {"\tstream id        : 0x00012a (298)\n", "\txmtCwnd          : 0x00000010 (16)\txmtCwLim256<<8 = 65280\n"},
       {}},
      {"a send beyond the window",
       {{25, 0xfffffff0}, {26, 0x10}, {14, 0x10}, {15, 0x10}},
       {"\txmtSndUnack      : 0xfffffff0 (4294967280)\n\txmtSndNxt        : 0x00000010 (16)\tBeyond window!\n"},
       {}},
      {"a send within the window",
       {{25, 0xfffffff0}, {26, 0x10}, {14, 0x20}, {15, 0x40}},
       {"\txmtSndNxt        : 0x00000010 (16)\n"},
       {"Beyond"}},
  };
  for (const Case& c : cases) {
    // Both bases must give the same text. The report writes its numbers with an explicit form,
    // such as 0x00001234 (4660), so it has to be independent of what the stream was set to.
    for (char base : {'h', 'd'}) {
      const std::string text = report(with<Tcb>(c.words), base);
      for (const std::string& p : c.present)
        EXPECT_TRUE(has(text, p)) << c.what << " " << base << ": " << p << "\n" << text;
      for (const std::string& a : c.absent) EXPECT_FALSE(has(text, a)) << c.what << ": " << a;
    }
  }
}

TEST(TteTcbReport, DescriptorsFromTheQueuesHead) {
  // Slot 0 at words 28-30, slot 1 at 40-42, slot 2 at 43-45.
  const Words slots = {{28, 0x100},      {29, 0x180}, {30, 0x9000002a}, {40, 0x200},      {41, 0x1f0},
                       {42, 0x6000002b}, {43, 7},     {44, 9},          {45, 0x1000002c}, {27, 0x55}};
  // Both blocks hold the same three slots and count two descriptors; they differ in the head
  // alone. The first must show slots 0 and 1, the second slots 1 and 2.
  Tcb head0 = with<Tcb>(slots), head1 = with<Tcb>(slots);
  head0.setOqPdCount(2);
  head1.setOqPdCount(2);
  head1.setOqHeadPtr(1);
  const std::string first = report(head0);
  // The byte count is nsn less ssn: 0x180 less 0x100 is 128. The top digit of a slot's third word
  // has the flags; 9 gives free and empty, 6 gives decUse and lastNsn.
  EXPECT_TRUE(has(first,
                  "\t[--- Packet Descriptor Status---------------------]\n\tpdCount             : 2\n"
                  "\toqHeadPtr           : 0\n\toqTailPtr           : 0\n"
                  "\toqTotalBytes        : 0x00000055 (85)\n\n"
                  "\t...pd #0 Smm::stream: 0x00002a (42)\n"
                  "\t...pd #0 Smm::ssn   : 0x00000100 (256)\n"
                  "\t...pd #0 Smm::nsn   : 0x00000180 (384)\n"
                  "\t...pd #0 Smm::bytes : 128\n"
                  "\t...pd #0 Pd::empty  : 1\n"
                  "\t...pd #0 Pd::free   : 1\n"
                  "\t...pd #0 pd::decUse : 0\n"
                  "\t...pd #0 Pd::lastNsn: 0\n\n"
                  "\t...pd #1 Smm::stream: 0x00002b (43)\n"))
      << first;
  // Slot 1 has nsn 0x1f0 and ssn 0x200. The difference is -16 and prints as 0; taken as unsigned
  // it would be a number above four billion.
  EXPECT_TRUE(has(first, "\t...pd #1 Smm::bytes : 0\n")) << "nsn below ssn as a signed difference";
  EXPECT_TRUE(has(first, "\t...pd #1 Pd::free   : 0\n\t...pd #1 pd::decUse : 1\n\t...pd #1 Pd::lastNsn: 1\n"));
  EXPECT_FALSE(has(first, "pd #2"));
  const std::string second = report(head1);
  // The number after "pd #" counts from the head and is not the slot: with the head at 1, pd #0 is
  // slot 1, stream 0x2b. A reader who compares it with the raw words must add the head.
  EXPECT_TRUE(has(second, "\t...pd #0 Smm::stream: 0x00002b (43)\n"));
  EXPECT_TRUE(has(second, "\t...pd #1 Smm::stream: 0x00002c (44)\n\t...pd #1 Smm::ssn   : 0x00000007 (7)\n"));
  EXPECT_TRUE(has(second, "\t...pd #1 Smm::bytes : 2\n\t...pd #1 Pd::empty  : 1\n"));
  EXPECT_FALSE(has(report(Tcb{}), "Packet Descriptor")) << "no descriptors, no section";
}

TEST(TteTcbReport, TheDescriptorListStopsAtTheFirstSlotBeyondTheBlock) {
  // Slots 6, 7 and 8 lie at words 55, 58 and 61; slot 9 would be word 64.
  struct Case {
    // shown is how many descriptors must appear: slots from head on, up to the count, as far as
    // they fit. From slot 1 on, slot n starts at word 37 + 3n.
    uint32_t head, count, shown;
  };
  // Head 6 leaves slots 6, 7 and 8, so a count of 31 shows three and does not start again at slot
  // 0. Head 15 lies outside and shows none; head 8 has room for one of two; nine from 0 just fit.
  for (const Case& c : {Case{6, 31, 3}, Case{15, 31, 0}, Case{8, 2, 1}, Case{0, 9, 9}}) {
    Tcb* tcb = Tcb::create();  // exactly its 256 bytes on the heap: a read past them is caught
    ASSERT_NE(tcb, nullptr);
    tcb->setOqHeadPtr(c.head);
    tcb->setOqPdCount(c.count);
    const std::string text = report(*tcb);
    // The caller owns a block from create() and returns it with free(). The report was copied into
    // a string before, so the checks below no longer need the block, and a failing one cannot leak
    // it.
    std::free(tcb);
    EXPECT_TRUE(has(text, "\tpdCount             : " + std::to_string(c.count) + "\n")) << c.head;
    // The loop runs over the claimed count, not the shown one, so it checks the descriptors that
    // must be missing as well. The pdCount line still has to give the claimed number.
    for (uint32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(has(text, "\t...pd #" + std::to_string(i) + " Smm::stream"), i < c.shown) << c.head << " " << i;
  }
}

TEST(TteTcbReport, RandomBlocksStayWithinTheStreamAndTheirWords) {
  std::mt19937 random(195);
  for (int round = 0; round < 4000; ++round) {
    Tcb* tcb = Tcb::create();
    ASSERT_NE(tcb, nullptr);
    for (uint32_t w = 0; w < Tcb::kWords; ++w) tcb->setWord(w, random());
    // The base alternates by round, and the seed is fixed, so the round number alone is enough to
    // repeat a failure.
    const char base = round % 2 ? 'd' : 'h';
    // Some rounds gather reports without emptying the stream until it is full.
    if (round % 50 != 0) {
      // This writes straight into oOut, the stream the tests share, and leaves what is already
      // there. Reports pile up over the rounds until one meets the end of the buffer, a case that
      // printing into an empty stream would not reach.
      oOut.setBase(base);
      oOut << *tcb << tcb->dump("\n\t");
    } else {
      report(*tcb, base);
      list(*tcb, base);
    }
    std::free(tcb);
    // The block is freed before the assertions, because a failing ASSERT leaves the function at
    // once.
    ASSERT_LE(oOut.view().size(), duzaOstringstream::kBufferBytes);
    // With at most one byte left the stream counts as full, and its text must end in the marker.
    // It is emptied then, so that the following rounds print again and do not merely test a full
    // stream.
    if (oOut.available() <= 1) {
      EXPECT_TRUE(oOut.view().ends_with("TRUNCATED\n"));
      oOut.clear();
    }
  }
  // oOut outlives the test, so leftovers would stand in front of whatever is written next.
  oOut.clear();
}

// ---------------------------------------------------------------------------
// Statistics blocks

TEST(TteStats, TheReportListsTheCountersThatAreNotZero) {
  struct Case {
    const char* what;
    Words words;
    std::string text;
  };
  // Failures are a share of both kinds of opens: 1 of 3 + 1 is 25%. The sum is kept to 32 bits, so
  // 0xffffffff and 2 make 1 and give 100%, while 0xffffffff and 1 make 0 and must print n/a
  // instead of dividing. Byte counts join a high and a low word: below 2^31 they are decimal, from
  // there on hex with ten digits.
  const Case cases[] = {
      {"all zero", {}, "\n\n"},
      {"the Part's example",
       {{0, 3}, {2, 1}, {4, 1}},
       "\n ...ActiveOpens       <= 3\n ...PassiveOpens      <= 1\n ...ConnFailures      <= 1\t(25.000000%)\n\n"},
      {"received bytes, high word 1", {{8, 1}}, "\n ...RcvBytes          <= 0x0100000000\n\n"},
      {"received bytes below 2^31", {{9, 0x7fffffff}}, "\n ...RcvBytes          <= 2147483647\n\n"},
      {"received bytes of 2^31", {{9, 0x80000000}}, "\n ...RcvBytes          <= 0x0080000000\n\n"},
      {"sent bytes", {{20, 2}, {21, 5}}, "\n ...SndBytes          <= 0x0200000005\n\n"},
      {"retransmissions",
       {{16, 20}, {18, 5}},
       "\n ...SndTotalSegs      <= 20\n ...SndRexmtSegs      <= 5\t(25.000000%)\n\n"},
      {"opens summed in 32 bits",
       {{0, 0xffffffff}, {2, 2}, {4, 1}},
       "\n ...ActiveOpens       <= 4294967295\n ...PassiveOpens      <= 2\n ...ConnFailures      <= "
       "1\t(100.000000%)\n\n"},
      {"failures without opens", {{4, 7}}, "\n ...ConnFailures      <= 7\t(n/a)\n\n"},
      {"failures while the opens wrap to 0", {{0, 0xffffffff}, {2, 1}, {4, 1}}, "\t(n/a)"},
      {"retransmissions without segments", {{18, 5}}, "\n ...SndRexmtSegs      <= 5\t(n/a)\n\n"},
      {"the last counters; Unused never",
       {{27, 1}, {30, 2}, {31, 9}},
       "\n ...InActivityTimeout <= 1\n ...CngConnAborts     <= 2\n\n"},
  };
  for (const Case& c : cases) {
    for (char base : {'h', 'd'}) {
      const std::string text = report(with<TcbFastStats>(c.words), base);
      // The first character decides the kind of check. A complete report starts with a newline and
      // is compared as a whole; a text that does not is a fragment and needs to occur somewhere.
      if (c.text.front() == '\n')
        EXPECT_EQ(text, c.text) << c.what << " " << base;
      else
        EXPECT_TRUE(has(text, c.text)) << c.what << ": " << text;
    }
  }
}

TEST(TteStats, ACounterWithASecondNameIsListedTwiceAndReportedOnce) {
  // Each filled word is one with a point to make: 0, 16, 24 and 28 have two names, and 31 is the
  // Unused counter.
  const TcbFastStats stats = with<TcbFastStats>({{0, 1}, {16, 2}, {24, 3}, {28, 4}, {31, 5}});
  const std::string names = list(stats, 'd');
  for (const char* pair : {"CngSynDiscard=4, CongCounters=4", "BkgdCounters=3, SndDelAck=3",
                           "PicCounters=2, SndTotalSegs=2", "ActiveOpens=1, PecCounters=1"})
    EXPECT_TRUE(has(names, pair)) << pair;
  // The list runs from word 31 down and includes Unused and counters that are 0; the report leaves
  // both out.
  EXPECT_EQ(names.rfind("Unused=5, CngConnAborts=0, CngAccTimeOut=0, CngSynDiscard=4", 0), 0u) << names;
  EXPECT_TRUE(names.ends_with("ActiveDrops=0, ActiveOpens=1, PecCounters=1"));
  EXPECT_TRUE(has(list(with<TcbFastStats>({{9, 0x20}}), 'h'), "RcvDrop=0, RcvByteLo=20, RcvByteHi=0"));
  const std::string text = report(stats);
  // Four lines for five filled words: the second names, PecCounters among them, do not appear, and
  // neither does Unused. The order is also the reverse of the list, from the lowest word up.
  EXPECT_EQ(text,
            "\n ...ActiveOpens       <= 1\n ...SndTotalSegs      <= 2\n ...SndDelAck         <= 3\n"
            " ...CngSynDiscard     <= 4\n\n");
}

TEST(TteStats, TheTestCountersListFromTheirHighestWord) {
  // The highest and the lowest word are set, so the two ends of the text show the direction of the
  // list as well as the values.
  const std::string test = list(with<TcbFastTestStats>({{15, 1}, {0, 2}}));
  EXPECT_EQ(test.rfind("SndIpTupleHashErr=1, SndOrphanDrops=0", 0), 0u) << test;
  EXPECT_TRUE(test.ends_with("SendOOSegs=0, ActiveOpenAttempts=2"));
  // This block is small enough to be compared as a whole. The third word above the first holds
  // 0x11, which the decimal base prints as 17.
  EXPECT_EQ(list(with<TcbGlobalTestStats>({{3, 0x11}}), 'd'),
            "SndInvalidCookies=0, RequestSynCookies=0, RcvSynCookies=17, SndNpPassThru=0, SndNpCtrl=0, "
            "SndCheckSumErr=0");
}

TEST(TteStats, RandomBlocksStayWithinTheirWords) {
  std::mt19937 random(143);
  for (int round = 0; round < 4000; ++round) {
    TcbFastStats* stats = TcbFastStats::create();
    ASSERT_NE(stats, nullptr);
    // Rounds divisible by three use values from 0 to 2, since full random words are practically
    // never 0. Without them the omitted counters and the shares without a divisor would hardly
    // occur.
    for (uint32_t w = 0; w < TcbFastStats::kWords; ++w) stats->setWord(w, round % 3 ? random() : random() % 3);
    // The returned texts are not compared. The test is that both printers get through any content,
    // on a heap block of its own, where a memory checker notices a read past the end.
    report(*stats, round % 2 ? 'd' : 'h');
    list(*stats, 'd');
    std::free(stats);
  }
  oOut.clear();
}

// ---------------------------------------------------------------------------
// Headers and descriptors

TEST(TteHeaders, TheIpHeaderAndItsLength) {
  // The words are those of a header as a number: 0x45000054 is version 4, length 5 and 0x54 or 84
  // bytes in total. In 0x1c468000 the upper half is the id 7238, and the top three bits of the
  // lower half, 100, make Flags 4.
  const IpHdr ip = with<IpHdr>({{0, 0x45000054}, {1, 0x1c468000}, {2, 0x4006b1e6}, {3, 0xac100a63}, {4, 0xac100a0c}});
  EXPECT_EQ(list(ip, 'd'),
            "DestIpAddr=2886732300, SrcIpAddr=2886732387, Ttl=64, Protocol=6, Checksum=45542, Id=7238, Flags=4, "
            "FragOffset=0, VerNum=4, HdrLength=5, Tos=0, TotalLength=84");
  EXPECT_TRUE(list(ip, 'h').ends_with("VerNum=4, HdrLength=5, Tos=0, TotalLength=54"));
  // The length field counts words of four bytes, so 5 means 20 bytes and its largest value, 15,
  // means 60.
  EXPECT_EQ(ip.hdrSize(), 20u);
  EXPECT_EQ(with<IpHdr>({{0, 0x4f000000}}).hdrSize(), 60u);
  EXPECT_EQ(list(with<IpPseudoHdr>({{2, 0x00060014}})), "Zero=0, Protocol=6, TcpLength=14, DestIpAddr=0, SrcIpAddr=0");
}

TEST(TteHeaders, FlagGroupsPrintBeforeTheirFlags) {
  // 0x50120faf splits into length 5, flags 0x12 and window 0xfaf. Flags 0x12, decimal 18, is Ack
  // and Syn, and both the group and its single bits print, so the same bits appear twice.
  EXPECT_EQ(list(with<TcpHdr>({{0, 0x1f900050}, {3, 0x50120faf}}), 'd'),
            "Checksum=0, UrgPtr=0, HdrLength=5, Zero=0, Flags=18, Urg=0, Ack=1, Push=0, Rst=0, Syn=1, Fin=0, "
            "WindowSize=4015, AckSn=0, Sn=0, SrcPort=8080, DestPort=80");
  // The top byte 0xa8 is 10101000: AutoFree, AckMemDone and Proxy. AutoFree has the highest bit
  // and prints before the group that contains it, the other flags after it.
  EXPECT_EQ(list(with<TteTransPd>({{0, 0xa8000123}, {3, 2}})),
            "Nsn=2, Ssn=0, PendingAckTag=0, AutoFree=1, Flags=a8, AutoDecUse=0, AckMemDone=1, Urgent=0, Proxy=1, "
            "StreamId=123");
  // The upper 24 bits are set and must not print. The low byte 0x47 is 1000111 in its seven used
  // bits: SessRelease, three zeros, Start and a count of 3.
  EXPECT_EQ(list(with<TteGlobCmdRam>({{0, 0xffffff47}})),
            "CngMgmt=0, SessMask=0, SessKey=0, SessRelease=1, SessAbort=0, AllReleased=0, AllAborted=0, Start=1, "
            "Count=3");
  EXPECT_EQ(list(TteDiagWrReg(0x80000105)), "wrDebugMux=1, diagRdSel=R_TTENMIDETAILS, debugMuxSel=5");
  // The bits between wrDebugMux and diagRdSel are all set and leave no trace; selector 3 has no
  // name here.
  EXPECT_EQ(list(TteDiagWrReg(0x7ffff300)), "wrDebugMux=0, diagRdSel=?E, debugMuxSel=0");
}

// ---------------------------------------------------------------------------
// Capture records and the stream trailer

TEST(TteCapture, TheBackgroundTimersEvent) {
  // When several bits are set, one event is reported, and the rows with two bits settle which. The
  // inactivity timer goes before the session release and the window probe, the probe before the
  // RTO, and the RTO before the delayed ack. With none of the five set the event is Rollover,
  // whether or not bit 23 is.
  struct Case {
    uint32_t word;
    const char* event;
  };
  // SessRelease 18, RxExpired 19, RtoExpired 20, PersistExpired 21, DelAck 22.
  const Case cases[] = {
      {1u << 18, " [ SessionRelease ]"},
      {1u << 18 | 1u << 19, " [ Inactivy Timer Expired ]"},
      {1u << 19 | 1u << 21, " [ Inactivy Timer Expired ]"},
      {1u << 21 | 1u << 20, " [ Window Probe ]"},
      {1u << 20 | 1u << 22, " [ RTO Segment ]"},
      {1u << 22, " [ Delayed Ack ]"},
      {0, " [ Rollover ]"},
      {1u << 23 | 0x80000000, " [ Rollover ]"},
  };
  for (const Case& c : cases) {
    const auto record = one<TteCapBkgrdTimer>(c.word);
    // The event stands at the end of the line, so the comparison includes the newline; a second
    // event printed after the first would fail.
    EXPECT_TRUE(report(record, 'h').ends_with(std::string(c.event) + "\n")) << std::hex << c.word;
  }
  // The session prints in decimal and in hex whatever the base, which is why this call asks for
  // hex and the next for decimal. 0x04 in the top byte is state 4, ESTABLISHED; the 0x0d of the
  // next word is state 13, which has no name.
  EXPECT_EQ(report(one<TteCapBkgrdTimer>(0x0403ffff | 1u << 22), 'h'),
            "\t *** BKGRD TIMER : sessId=262143 (0x3ffff), connSt=ESTABLISHED [ Delayed Ack ]\n");
  EXPECT_EQ(report(one<TteCapBkgrdTimer>(0x0d000010), 'd'),
            "\t *** BKGRD TIMER : sessId=16 (0x10), connSt=?E [ Rollover ]\n");
  EXPECT_TRUE(has(list(one<TteCapBkgrdTimer>(1u << 29)), "Format=0, Reserved=2, ConnState=0"));
  // The list gives ConnState as a number, 15, where the report would look up a name.
  EXPECT_EQ(list(one<TteCapBkgrdTimer>(0xff000000), 'd'),
            "BkgdTimer=1, Format=1, Reserved=3, ConnState=15, Rollover=0, DelAck=0, PersistExpired=0, RtoExpired=0, "
            "RxExpired=0, SessRelease=0, SessIdOffset=0");
}

TEST(TteCapture, TheSecondBackgroundTimerFormat) {
  // BkgdEvent 30:27 = 2 RETRANSMIT, ConnState 26:23 = 4, DfaState 22:19 = 1, session 18:0.
  const auto record = one<TteCapBkgrdTimer2>(2u << 27 | 4u << 23 | 1u << 19 | 300);
  for (char base : {'h', 'd'})
    EXPECT_EQ(report(record, base), " **BkgrdTimer [RETRANSMIT] sessId=300, State=ESTABLISHED::ESTABLISHED\n");
  EXPECT_EQ(list(record), "BkgdTimer=0, BkgdEvent=RETRANSMIT, ConnState=4, DfaState=ESTABLISHED, SessIdOffset=12c");
  EXPECT_EQ(report(one<TteCapBkgrdTimer2>(0xf << 27 | 5u << 19)), " **BkgrdTimer [?E] sessId=0, State=CLOSED::?E\n");
}

TEST(TteCapture, ADroppedSegmentsReasonByItsGrant) {
  // GrantSel 31:28, ConnState 27:24, TcpFlags 23:18, DropState 17:11, session 10:0.
  const auto debug = [](uint32_t grant, uint32_t drop, uint32_t more = 0) {
    // The fields are shifted to their places; `more` supplies connection state, flags and session,
    // which most rows leave 0. The shifts are on unsigned values, so a grant of 12 may reach bit
    // 31.
    return one<TteCapDebug>(grant << 28 | drop << 11 | more);
  };
  struct Case {
    const char* what;
    TteCapDebug record;
    const char* reason;  // what follows " **DropTcpSeg " up to " : sessOffset="
  };
  // The same drop code means different things by grant. For WSTRR (4) the low three bits are set
  // when all is well and a cleared one gives the reason, while bit 3 is the SYN abort. For TCPS
  // (6) a set bit is a reason and the first in a fixed order wins: from 0x36 on, each row clears
  // the bit reported before it. For CRSES (2) the code is a status with a name.
  const Case cases[] = {
      {"WSTRR in order, subscriber and status good", debug(4, 0x07), ""},
      {"WSTRR SYN abort", debug(4, 0x0f), " [SynAbort]"},
      {"WSTRR out of order", debug(4, 0x06), " [OutOfOrder]"},
      {"WSTRR wrong subscriber", debug(4, 0x05), " [WrongSubscr]"},
      {"WSTRR return status", debug(4, 0x03), " [RtnStatus]"},
      {"TCPS wrong subscriber first", debug(6, 0x7f), " [WrongSubscr]"},
      {"TCPS unexpected SYN", debug(6, 0x36), " [UnexpectedSyn]"},
      {"TCPS no ACK", debug(6, 0x34), " [NoAckFlag]"},
      {"TCPS ACK of data not sent", debug(6, 0x30), " [AckDataNotSent ]"},
      {"TCPS too big", debug(6, 0x20), " [ExceedMaxSize ]"},
      {"TCPS no reason", debug(6, 0x09), ""},
      {"CRSES status", debug(2, 6), " [INVALIDSEQNO]"},
      {"CRSES unnamed status", debug(2, 9), " [?E]"},
      {"another grant", debug(1, 0x7f), ""},
      {"bit 31: a grant without a name", debug(12, 0x7f), ""},
  };
  for (const Case& c : cases) {
    const std::string text = report(c.record);
    // The text is cut before the session, so a row states the reason alone. An empty reason still
    // leaves the prefix with its blank, and a reason adds a second blank of its own.
    EXPECT_EQ(text.substr(0, text.find(" : sessOffset=")), std::string(" **DropTcpSeg ") + c.reason) << c.what;
  }
  EXPECT_TRUE(has(report(debug(12, 0)), "grantSt=?E"));

  const std::string zero = report(one<TteCapDebug>(0), 'd');
  // A zero word prints neither the DropTcpSeg prefix nor a flag list, but grant and connection
  // state have names for 0.
  EXPECT_EQ(zero, " : sessOffset=0 (0x0), grantSt=GRNT_HDR, connSt=CLOSED, dropCode=0x0\n");
  // The session offset prints first in the base the report found.
  const TteCapDebug full = debug(4, 0x0f, 4u << 24 | 0x12u << 18 | 0x1ab);
  // 0x1ab is 427. The number before the parentheses follows the base, the one inside is hex in
  // both, so the hex report shows 1ab twice. Flags 0x12 print as ACK and SYN.
  EXPECT_EQ(report(full, 'd'),
            " **DropTcpSeg  [SynAbort] : sessOffset=427 (0x1ab), grantSt=GRNT_WSTRR, connSt=ESTABLISHED, "
            "dropCode=0xf [ ACK  SYN ]\n");
  EXPECT_TRUE(report(full, 'h').starts_with(" **DropTcpSeg  [SynAbort] : sessOffset=1ab (0x1ab)"));
  EXPECT_EQ(list(full, 'h'),
            "BkgdTimer=0, GrantSel=GRNT_WSTRR, ConnState=4, TcpFlags=12, DropState=f, SessIdOffset=1ab");
}

TEST(TteCapture, AStreamWritesTrailer) {
  // The four words are the first and last sequence number, the acknowledgement and a word with
  // flags and window. All ones must print as 4294967295, so the acknowledgement is unsigned; 0x400
  // is a window of 1024.
  TteWrtStreamTrailer trailer = with<TteWrtStreamTrailer>({{0, 100}, {1, 200}, {2, 0xffffffff}, {3, 0x50120400}});
  for (char base : {'h', 'd'})
    EXPECT_EQ(report(trailer, base), " Sn=(100:200), Asn=4294967295, AdvWnd=1024 [ ACK  SYN ]\n");
  trailer.setFlags(0x3f);
  // 0x3f sets all six flags, which fixes their order from URG in the highest bit to FIN in the
  // lowest. With no flag set the brackets disappear as well.
  EXPECT_TRUE(report(trailer).ends_with(" [ URG  ACK  PSH  RST  SYN  FIN ]\n"));
  trailer.setFlags(0);
  EXPECT_EQ(report(trailer), " Sn=(100:200), Asn=4294967295, AdvWnd=1024\n");
}

TEST(TteCapture, RandomRecordsThroughEveryPrinter) {
  std::mt19937 random(144);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t word = random();
    const char base = round % 2 ? 'd' : 'h';
    // One random word is read as three different records, so codes without a name and odd mixtures
    // of flags reach all three reports.
    for (const std::string& text : {report(one<TteCapBkgrdTimer>(word), base),
                                    report(one<TteCapBkgrdTimer2>(word), base), report(one<TteCapDebug>(word), base)}) {
      ASSERT_TRUE(text.ends_with("\n"));
      // The first newline must be the last character, so the report is a single line. The check
      // before it also guards the subtraction: on an empty text, size() - 1 would wrap around.
      ASSERT_EQ(text.find('\n'), text.size() - 1) << "one line";
    }
  }
  oOut.clear();
}

}  // namespace
}  // namespace duza
