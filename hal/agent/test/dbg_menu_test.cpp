// The debug shell's "dbg" menu: each leaf's words, its request and what it
// prints, against a scripted agent and the agent of the NP model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hw/np4gs3/np_tsm.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using Mem = HalDbgMemReq;
namespace npdd = hw::np4gs3;

using HalDbgMenus = ScriptedShellTest;

// The commands run in list order, so the first one stores the word that the second reads back.
// Addresses are hexadecimal without a prefix and lengths decimal: `100 16` prints 16 bytes from
// 0x100. 1000000 is 0x01000000, the first address that needs a 25th bit.
TEST_F(HalDbgMenus, MemoryLeavesOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    const struct {
      const char* line;
      std::string out;
    } cases[] = {
        {"dbg wrmem 100 4 D0 11223344", "wrmem succeeded\n"},
        {"dbg rdmem 100 16 D0", "00000100: 11 22 33 44 00 00 00 00 00 00 00 00 00 00 00 00\n"},
        {"dbg rdmem 0x100 8 D0", "00000000: 00 00 00 00 00 00 00 00\n"},  // no prefix: address 0
        {"dbg rdmem 1000000 4 D0", "rdmem failed: addr 0x01000000 too high (use 24 bits)\n"},
        {"dbg rdmem 10 4 X1",
         "rdmem failed: bad mem name (H0,H1,H2,H3,Z0,D0,D1,D2,D3,D4,D6,S,U_DS,D_DS0,D_DS1,REGS)\n"},
        {"dbg wrmem 1000000 4 D0 1", "wrmem failed: addr 0x01000000 too high (use 24 bits)\n"},
        {"dbg wrmem 10 4 Q 1",
         "wrmem failed: bad mem name (H0,H1,H2,H3,Z0,D0,D1,D2,D3,D4,D6,S,U_DS,D_DS0,D_DS1,REGS)\n"},
        {"dbg rdmem 10 4", "rdmem: invalid number of args: 2\n"},
        {"dbg wrmem 10 4 D0",
         "wrmem: invalid args: 3\nUsage:  wrmem hexaddr> len> memname> data> \n"
         "Beware: wrmem currently only writes 32 bits of the data you entered \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hal(c.line), c.out) << c.line;
  });
}

TEST_F(HalDbgMenus, TableReadsOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    // Sixteen words are written but the leaf prints eight, so the output ends at 07070707 although
    // the entry goes on to 0F0F0F0F.
    uint8_t e[64] = {};
    for (uint32_t i = 0; i < 16; ++i) ose::put32(e, 4 * i, 0x01010101u * i);
    ASSERT_TRUE(npdd::np_tsm_write(np, npdd::NP_TSM_EVENT_TRACE, 9, 1, 64, e, 64));
    EXPECT_EQ(hal("dbg tmsreadi 125 9 1"),
              "tsmreadi succeeded\n 00000000 01010101 02020202 03030303 04040404 05050505 06060606 07070707\n");
    EXPECT_EQ(hal("dbg tmsreadi 99 9 1"), "tsmreadi failed\n") << "a table the NP does not have";
    EXPECT_EQ(hal("dbg tmsreadi 125 9"), "readi: invalid number of args: 2\n");
    // The four words after the poll seconds go to entry 0 of the table: the first is found at
    // offset 4 and the last at offset 16. The read comes after settle() so that it sees the table
    // once the agent's work is done.
    EXPECT_EQ(hal("dbg event 2 1 2 3 4"), "event trace config succeeded\n");
    settle();
    uint8_t config[20] = {};
    ASSERT_TRUE(npdd::np_tsm_read(np, npdd::NP_TSM_EVENT_TRACE, 0, 1, 0, 20, config));
    EXPECT_EQ(ose::get32(config, 4), 1u);
    EXPECT_EQ(ose::get32(config, 16), 4u);
  });
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(HalDbgMenus, TheProfileLeavesReadAndClearTheAgentsProfiler) {
  runShellOnAgent([&] {
    char head[64];
    std::snprintf(head, sizeof head, "HAL CPU profile for PID 0x%08x\n", unsigned(hal_pid));
    const std::string shown = hal("dbg profile show");
    EXPECT_EQ(occurrences(shown, head), 1) << shown;
    EXPECT_EQ(occurrences(shown, "Path  "), 1) << "one header over three chunks";
    // The blank after each name keeps a longer path that begins with the same letters from being
    // counted.
    for (const char* path : {"CHECK_COMMON_PARMS ", "CLIST_DEL_ELEM ", "SORT_W_HELP "})
      EXPECT_EQ(occurrences(shown, path), 1) << path << shown;
    // With nothing sampled, 28 lines end in this zero value. A change in the number of paths that
    // the agent profiles will show up in this count.
    EXPECT_EQ(occurrences(shown, "0x0000000000000000\n"), 28) << "no samples yet";
    const std::string verbose = hal("dbg profile show-verbose");
    EXPECT_NE(verbose.find("min usec"), std::string::npos) << verbose;
    EXPECT_EQ(hal("dbg profile clear"), "");
  });
}

TEST_F(HalDbgMenus, AProfileReplyThatDoesNotHoldItsEntriesIsNotRead) {
  runScripted([&] {
    // The profiler's reply has no HAL header: the script answers 4897 with 4898.
    answers[HalProfileReq::kNumber] = [](ose::SIGNAL* reply) { ose::put32(reply, HalProfileReply::kCount, 5); };
    // The reply claims 5 entries but is 12 bytes long, so the leaf has to compare the count with
    // the size before it reads an entry.
    EXPECT_EQ(hal("dbg profile show"), "profile: bad reply of 12 bytes\n");
    EXPECT_EQ(hal("dbg profile clear"), "");
    // The clear printed nothing although the script has no answer for it, so it does not wait for
    // a reply. The agent may therefore not have taken the signal yet, and settle() has to come
    // before the count.
    settle();
    EXPECT_EQ(got(kHalProfileClear).size(), 1u);
  });
}

TEST_F(HalDbgMenus, RdmemPrintsSixteenBytesALine) {
  runScripted([&] {
    uint32_t length = 0;
    // `length` is captured by reference and set before each command, so one script serves all the
    // cases. The length field may state more than the reply holds, but the fill stops at the end
    // of the signal, which keeps the 2051 case from writing past the buffer.
    answers[Mem::kRead] = [&](ose::SIGNAL* reply) {
      ose::put16(reply, Mem::kReplyLength, uint16_t(length));
      for (uint32_t i = 0; i < length && Mem::kReplyData + i < ose::sigsize(&reply); ++i)
        ose::put8(reply, Mem::kReplyData + i, uint8_t(0xA0 + i));
    };
    const struct {
      uint32_t length;
      // The last line, full or not, is printed in capitals and a line before it in small letters.
      // So 16 bytes give one line of capitals, while 17 give a line of small letters and then B0
      // at 0x20 + 16 = 0x30. A reply that states more than it carries prints none of its data.
      std::string out;
    } cases[] = {
        {16, "00000020: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n"},
        {17, "00000020: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af\n00000030: B0\n"},
        {3, "00000020: A0 A1 A2\n"},
        {2051, "rdmem failed: status extra1: 0x00000000, extra2: 0x00000000\n"},  // more than the reply holds
    };
    for (const auto& c : cases) {
      length = c.length;
      EXPECT_EQ(hal("dbg rdmem 20 " + std::to_string(c.length) + " D3"), c.out) << c.length;
    }
    const std::vector<uint8_t> sent = got(Mem::kRead).back();
    EXPECT_EQ(sent.size(), size_t{Mem::kReadSize});
    EXPECT_EQ(ose::get32(sent.data(), Mem::kAddress), 0x20u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent.data()) + Mem::kMemory, "D3");
    answers[Mem::kRead] = [](ose::SIGNAL* reply) { fail(reply, 7, 9); };
    EXPECT_EQ(hal("dbg rdmem 20 4 D3"), "rdmem failed: status extra1: 0x00000007, extra2: 0x00000009\n");
  });
}

TEST_F(HalDbgMenus, EventTraceLeaf) {
  runScripted([&] {
    // An empty handler still makes the scripted agent reply, and the leaf takes the untouched
    // reply as success. Silence needs the entry erased from `answers`, as further down.
    answers[HalDbgEventTraceReq::kNumber] = [](ose::SIGNAL*) {};
    EXPECT_EQ(hal("dbg event 5"), "event trace config succeeded\n");
    std::vector<uint8_t> sent = got(HalDbgEventTraceReq::kNumber).back();
    EXPECT_EQ(sent.size(), size_t{HalDbgEventTraceReq::kSize});
    EXPECT_EQ(ose::get32(sent.data(), HalHeader::kVersion), 0u);
    EXPECT_EQ(ose::get32(sent.data(), HalDbgEventTraceReq::kPollSeconds), 5u);
    // Words that are not given go out as all ones. In the next command `abc` and `12` are read as
    // hexadecimal and replace the first two, while the third stays at 0xFFFFFFFF.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ose::get32(sent.data(), 32 + 4 * i), 0xFFFFFFFFu) << i;
    EXPECT_EQ(hal("dbg event 0 abc 12"), "event trace config succeeded\n");
    sent = got(HalDbgEventTraceReq::kNumber).back();
    EXPECT_EQ(ose::get32(sent.data(), 32), 0xABCu);
    EXPECT_EQ(ose::get32(sent.data(), 36), 0x12u);
    EXPECT_EQ(ose::get32(sent.data(), 40), 0xFFFFFFFFu);
    EXPECT_EQ(hal("dbg event"), "hal: Invalid number of params 0.\n");
    // The 33 does not reach the output: this leaf prints the status byte of the reply, which is 1
    // after fail().
    answers[HalDbgEventTraceReq::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 33); };
    EXPECT_EQ(hal("dbg event 1"), "event trace config failed: rc = 1\n") << "the status byte";
    answers.erase(HalDbgEventTraceReq::kNumber);
    // The ticks are taken before the command, so the difference shows that the leaf waited out the
    // full reply time and did not give up early.
    const ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(hal("dbg event 1"), "event trace config failed: receive timeout\n");
    EXPECT_GE(ose::get_ticks() - start, kReplyWait);
  });
}

TEST_F(HalDbgMenus, DirectReadLeaves) {
  runScripted([&] {
    answers[HalDbgTsmReadReq::kNumber] = [](ose::SIGNAL* reply) {
      // Seven patterns are spread over 32 entries, and 32 = 4 * 7 + 4, so the first four occur
      // five times and the last three four times. The counts expected below are sums of these: 9
      // is one pattern of each kind (5 + 4), and 5 is a single pattern.
      const uint32_t firsts[] = {0, 0x00000010, 0x40000000, 0x80000000, 0xC0000000, 0x3FFFFFF0, 0x0000000F};
      for (uint32_t i = 0; i < 32; ++i)
        ose::put32(reply, HalDbgTsmReadReq::kReplyData + 8 * i, firsts[i % std::size(firsts)]);
    };
    // This counts signals of every number, so it also catches a refused command that sends some
    // other request.
    const size_t before = agent->got.size();
    EXPECT_EQ(hal("dbg tmsread 100 257 0 0"), "tmsread: can only read 256 bytes of data\n");
    EXPECT_EQ(hal("dbg tmsread 100 24 0 0"), "bad length 24 ?\n");
    EXPECT_EQ(hal("dbg tmsread 100 24 0"), "tmsread: invalid number of args: 3\n");
    // The last number is a power of two: 2^4 = 16 entries, and 16 / 32 gives no read at all. The
    // leaf then prints its four zero counts without asking the agent.
    EXPECT_EQ(hal("dbg dtcheck 100 4"), "emptyDt: 0, dtPointsToPscb: 0, dtPointsToLeaf: 0, invalidDt: 0\n");
    EXPECT_EQ(agent->got.size(), before) << "nothing sent";
    // The fifth word names the NP, which clears kLocal and fills kNp. The dtcheck commands below
    // name none, so their requests go out with kLocal set. Length 8 prints two words.
    EXPECT_EQ(hal("dbg tmsread 100 8 3 0 3"), " 00000000 00000000\n");
    std::vector<uint8_t> sent = got(HalDbgTsmReadReq::kNumber).back();
    EXPECT_EQ(sent.size(), size_t{HalDbgTsmReadReq::kShellSize});
    EXPECT_EQ(ose::get32(sent.data(), HalDbgTsmReadReq::kAddress), 0x100u);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kWidth], 3);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kLocal], 0) << "an NP given";
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadReq::kNp), 3);
    // 2^5 / 32: one read of 32 entries.
    EXPECT_EQ(hal("dbg dtcheck 100 5"), "emptyDt: 9, dtPointsToPscb: 9, dtPointsToLeaf: 5, invalidDt: 9\n");
    // One request came from the tmsread and one from the dtcheck, so the 32 entries of 8 bytes
    // were fetched in a single read.
    EXPECT_EQ(got(HalDbgTsmReadReq::kNumber).size(), 2u);
    sent = got(HalDbgTsmReadReq::kNumber).back();
    EXPECT_EQ(sent[HalDbgTsmReadReq::kLocal], 1);
    EXPECT_EQ(sent[HalDbgTsmReadReq::kElementSize], 8);
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadReq::kCount), 32);
    // 2^7 = 128 entries take four reads, which start at elements 0, 32, 64 and 96. The script
    // gives the same 32 entries to each read, so the counts are four times those above: 36, 36, 20
    // and 36.
    EXPECT_EQ(hal("dbg dtcheck 100 7"), "emptyDt: 36, dtPointsToPscb: 36, dtPointsToLeaf: 20, invalidDt: 36\n");
    EXPECT_EQ(ose::get16(got(HalDbgTsmReadReq::kNumber).back().data(), HalDbgTsmReadReq::kStartElement), 96)
        << "the fourth read starts at 96";
  });
}

TEST_F(HalDbgMenus, ListLeavesReadTheirTables) {
  runScripted([&] {
    // Each word tells which table and word it came from: ordinal * 16 + index. A head of 0x1F0 is
    // thus word 0 of table 31, and 498 elements (0x1F2) is its word 2. The flow aged list has no
    // tail, so its 481 (0x1E1) is word 1 of table 30.
    answers[HalDbgTsmReadiReq::kNumber] = [](ose::SIGNAL* reply) {
      const uint32_t ordinal = ose::get16(reply, HalDbgTsmReadiReq::kOrdinal);
      for (uint32_t i = 0; i < 8; ++i) ose::put32(reply, HalDbgTsmReadiReq::kReplyData + 4 * i, ordinal * 16 + i);
    };
    EXPECT_EQ(hal("dbg agelist"),
              "SLOW/PERM Aging List:   head: 000001F0, tail: 000001F1, elements: 498\n"
              "FAST/2MSL Aging List:   head: 00000200, tail: 00000201, elements: 514\n"
              "SLOW/PERM Aging B List: head: 00000210, tail: 00000211, elements: 530\n"
              "FAST/2MSL Aging B List: head: 00000220, tail: 00000221, elements: 546\n"
              "Flow Aged List: head: 000001E0, elements: 481\n");
    // The head 0x1B0 shows a read of table 27, and the last word 0x1B7 is word 7 of the entry. The
    // first number of the command is the entry and the second the NP.
    EXPECT_EQ(hal("dbg freelist 13 2"),
              "Freelist: 13  head: 000001B0, tail: 000001B1, elements: 434, lastword: 000001B7\n");
    const std::vector<uint8_t> sent = got(HalDbgTsmReadiReq::kNumber).back();
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadiReq::kEntry), 13);
    EXPECT_EQ(ose::get16(sent.data(), HalDbgTsmReadiReq::kNp), 2);
    EXPECT_EQ(hal("dbg freelist"), "freelist: invalid number of args: 0\n");
    // A failed list goes on with the next; a time-out ends the leaf.
    answers[HalDbgTsmReadiReq::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 8); };
    EXPECT_EQ(hal("dbg agelist"),
              "tsmreadi failed\ntsmreadi failed\ntsmreadi failed\ntsmreadi failed\ntsmreadi failed\n");
    // With no answer at all the message appears once and not five times, since the leaf would
    // otherwise wait out the reply time for every list.
    answers.erase(HalDbgTsmReadiReq::kNumber);
    EXPECT_EQ(hal("dbg agelist"), "tsmreadi failed: receive timeout\n");
  });
}

using Walk = HalDbgTableWalkReq;

// A leaf of `HalDbgTableWalkReq::kLeafBytes`: its first word, then bytes
// placed from offset 4 on: {offset, {bytes}}.
std::vector<uint8_t> leafOf(uint32_t first, std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> bytes) {
  // Bytes that are not placed stay 0. The copy has no bounds check, so offset plus length must
  // stay within kLeafBytes, and an offset below 4 would overwrite the first word. That word
  // matters to the walk: 0 stands for an empty tree, and the bit 0x04000000 marks a deleted leaf.
  std::vector<uint8_t> leaf(Walk::kLeafBytes, 0);
  ose::put32(leaf.data(), 0, first);
  for (const auto& [at, b] : bytes) std::copy(b.begin(), b.end(), leaf.begin() + long(at));
  return leaf;
}

// One leaf of each tree, as the picocode lays it out (the key's colour
// hashed in at the tree's bit offset).
const std::vector<uint8_t> kArpLeaf =
    leafOf(1, {{5, {12, 0x28, 0, 10, 4, 8, 0x0C}}, {22, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}});
// The colour sits inside the source address, after its first three octets: 10, 0, 0, then 0x02
// 0x40, then 5. 0x0240 >> 6 = 9 is the number shown in brackets. 0x04D2 is port 1234, and the
// type, flags and age follow at offsets 19, 20 and 21.
const std::vector<uint8_t> kFlowLeaf =
    leafOf(4, {{5, {10, 0, 0, 2, 0x40, 5, 10, 0, 0, 9, 0x04, 0xD2, 0, 80, 2, 0x80, 3, 0, 7}}});
// The line stops before the leaf's first word. The walk adds that word in hexadecimal, while the
// flow test prints the line as it stands, so both can share this text.
const char* const kFlowLine =
    "L4: [(9)        10.0.0.5:1234  -> 10.0.0.9:80          ] FLGS:0x80(GC) PCB:7 Age:3 <act>";

class HalDbgWalk : public HalDbgMenus {
 protected:
  // The scripted agent answers each walk request with the next of `leaves`
  // (from the first again after the last).
  void answerLeaves(std::vector<std::vector<uint8_t>> leaves) {
    // The position lives in the lambda, so a new call starts again at the first leaf. The list
    // must not be empty, because the index is taken modulo its size. With one leaf the second
    // request gets the same leaf again, which is what ends a walk.
    answers[Walk::kNumber] = [leaves = std::move(leaves), next = size_t{0}](ose::SIGNAL* reply) mutable {
      const std::vector<uint8_t>& leaf = leaves[next++ % leaves.size()];
      std::memcpy(reinterpret_cast<uint8_t*>(reply) + Walk::kReplyData, leaf.data(), leaf.size());
    };
  }
};

TEST_F(HalDbgWalk, EachTreesLeavesAreDecodedUntilTheFirstComesBack) {
  // In the two route trees byte 4 of the leaf is the prefix length plus 16 realm bits less one: 39
  // gives 39 + 1 - 16 = 24, and 31 gives 16. The realm is set in after the first 16 address bits
  // for ipdt16 and after the first 2 for ipdt2, where the bytes 0, 3, 10 hold realm 12 followed by
  // the rest of 10.
  const struct {
    const char* line;
    uint16_t tree, width;
    std::vector<uint8_t> leaf;
    // The l2lrn and l2fwd cases use the same leaf, so the flag byte 0xA0 must get its text from
    // the tree: STATIC-TRUNK in one and CP-TRUNK in the other. Their vlan is 0x0640 >> 4 = 100,
    // and the low nine bits of 0xA189 split at bit 7 into TB 3 and port 9.
    std::string out;
  } cases[] = {
      {"arp", 2, 8, kArpLeaf,
       "realm\tport \tip address \tmac address\n5 \t3 \t10.1.2.3 \t00:11:22:33:44:55 \t<active>\n"},
      {"ipdt16", 7, 16,
       leafOf(0x04000002, {{4, {39, 192, 168, 0, 7, 1, 0}}, {22, {10, 0, 0, 1, 2, 0x85, 0x80, 0x01, 0x01, 0x02}}}),
       "realm\tsubnet\t\t\tnhip\t\t\tTB \tTP \tEgrCtx \tFlags\n"
       "7 \t192.168.001.000\\24 \t010.000.000.001 \t2 \t5 \t258 \t0x8001 \tCORRAL-CLS- \t<deleted>\n"},
      {"ipdt2", 8, 16, leafOf(5, {{4, {31, 0, 3, 10, 1, 0, 0}}, {22, {10, 1, 0, 254, 0, 1, 0x20, 0x00}}}),
       "realm\tsubnet\t\t\tnhip\t\t\tTB \tTP \tEgrCtx \tFlags\n"
       "12 \t010.001.000.000\\16 \t010.001.000.254 \t0 \t1 \t0 \t0x2000 \tARP- \t<active>\n"},
      {"l2lrn", 17, 16, leafOf(3, {{5, {2, 0, 0, 0, 0, 1, 0x06, 0x40}}, {15, {0xA1, 0x89}}, {21, {12}}}),
       "vlan       MAC         TB Port  Age Flags\n"
       "0100 02:00:00:00:00:01  3    9   12  0xA0 <STATIC-TRUNK>     <active>\n"},
      {"l2fwd", 16, 16, leafOf(3, {{5, {2, 0, 0, 0, 0, 1, 0x06, 0x40}}, {15, {0xA1, 0x89}}, {21, {12}}}),
       "vlan       MAC         TB Port  Age Flags\n"
       "0100 02:00:00:00:00:01  3    9   12  0xA0 <CP-TRUNK>         <active>\n"},
      {"flow", 19, 8, kFlowLeaf, std::string(kFlowLine) + " 00000004\n"},
      {"fwlbmac", 20, 8, leafOf(6, {{5, {0, 5, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x00, 0x42}}}),
       "vlan       MAC         PCB Index\n20 \t0a:0b:0c:0d:0e:0f 0x0042\t<active>\n"},
  };
  runScripted([&] {
    for (const auto& c : cases) {
      answerLeaves({c.leaf});
      // The scripted agent keeps the requests of the earlier cases, so the check below has to
      // compare with the count from before this command.
      const size_t before = got(Walk::kNumber).size();
      EXPECT_EQ(hal(std::string("dbg walk ") + c.line), c.out + "Walk found 1 entries\n") << c.line;
      const auto sent = got(Walk::kNumber);
      ASSERT_EQ(sent.size(), before + 2) << c.line << ": the leaf, then the first again";
      EXPECT_EQ(sent.back().size(), size_t{Walk::kShellSize});
      EXPECT_EQ(ose::get16(sent.back().data(), Walk::kTree), c.tree) << c.line;
      EXPECT_EQ(ose::get16(sent.back().data(), Walk::kLeafWidth), c.width) << c.line;
      EXPECT_EQ(sent.back()[Walk::kLocal], 1) << c.line;
    }
  });
}

TEST_F(HalDbgWalk, WordsLeavesAndFailures) {
  runScripted([&] {
    EXPECT_EQ(hal("dbg walk bogus"), "hal: Invalid tree specified: bogus.\n");
    EXPECT_EQ(hal("dbg walk"), "hal: Invalid number of params 0.\n");
    EXPECT_TRUE(got(Walk::kNumber).empty()) << "nothing sent";
    // A first word of 0 ends the walk at once. The column header is not printed either, so it has
    // to wait for the first real leaf.
    answerLeaves({leafOf(0, {})});
    EXPECT_EQ(hal("dbg walk arp"), "Walk found 0 entries\n") << "an empty tree";
    // Two leaves, then the first again; the NP word and "hex".
    std::vector<uint8_t> second = kFlowLeaf;
    // 0x04000000 | 77 is 0x0400004D. It differs from the first leaf's word, so the walk goes on,
    // and its high bit turns <act> into <del>. The rest of the leaf is unchanged.
    ose::put32(second.data(), 0, 0x04000000 | 77);
    answerLeaves({kFlowLeaf, second});
    EXPECT_EQ(hal("dbg walk flow 3 hex"),
              "Hex for entry below: 00000004 000A0000 0240050A 00000904 D2005002 80030007 00000000 00000000\n" +
                  std::string(kFlowLine) + " 00000004\n" +
                  "Hex for entry below: 0400004D 000A0000 0240050A 00000904 D2005002 80030007 00000000 00000000\n" +
                  "L4: [(9)        10.0.0.5:1234  -> 10.0.0.9:80          ] FLGS:0x80(GC) PCB:7 Age:3 <del> "
                  "0400004D\n"
                  "Walk found 2 entries\n");
    const auto sent = got(Walk::kNumber).back();
    // The word 3 after the tree selects the NP, so the request is no longer marked as local. The
    // walks without it have kLocal at 1.
    EXPECT_EQ(sent[Walk::kLocal], 0);
    EXPECT_EQ(ose::get16(sent.data(), Walk::kNp), 3);
    // The flow's type and flag texts.
    const struct {
      // Flags of 0 have two texts, and the age decides: age 1 gives Timewait and age 0 gives
      // Deleted. Type 1 and the unknown type 9 also print the subscriber and session, which type 5
      // does not.
      uint8_t type, flags, age;
      std::string out;
    } flows[] = {
        {1, 0x20, 0,
         "L5: [(9)        10.0.0.5:1234  -> 10.0.0.9:80          ] FLGS:0x20(Permanent) Subscriber Id:0 "
         "Session Id:     0 PCB:7 Age:0 <act> 00000004\n"},
        {5, 0x00, 1,
         "FW: [(9)        10.0.0.5:1234  -> 10.0.0.9:80          ] FLGS:0x00(Timewait )  PCB:7 Age:1 <act> "
         "00000004\n"},
        {9, 0x00, 0,
         "Flow type 0x9?? L5? [(9)        10.0.0.5:1234  -> 10.0.0.9:80          ] FLGS:0x00(Deleted  ) "
         "Subscriber Id:0 Session Id:     0 PCB:7 Age:0 <act> 00000004)\n"},
    };
    for (const auto& f : flows) {
      std::vector<uint8_t> leaf = kFlowLeaf;
      // These offsets are those of kFlowLeaf, whose bytes start at 5: the type is its fifteenth
      // byte, 5 + 14 = 19. Each round changes a fresh copy, so the shared leaf stays as it is for
      // the other tests.
      leaf[19] = f.type;
      leaf[20] = f.flags;
      leaf[21] = f.age;
      answerLeaves({leaf});
      EXPECT_EQ(hal("dbg walk flow"), f.out + "Walk found 1 entries\n") << unsigned(f.type);
    }
    // The walk prints the number given to fail(), here 7, unlike the event leaf, which prints the
    // status byte.
    answers[Walk::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 7); };
    EXPECT_EQ(hal("dbg walk l2fwd"), "Walk failed: rc = 7\n");
    answers.erase(Walk::kNumber);
    EXPECT_EQ(hal("dbg walk l2fwd"), "Walk failed: receive timeout\n");
  });
}

TEST_F(HalDbgWalk, TheFlowTestShowsTheColouredFlowsAndADotPer101Others) {
  runScripted([&] {
    std::vector<std::vector<uint8_t>> leaves{kFlowLeaf};
    // The first words run from 10 to 211, so none of them equals the 4 of the flow leaf or the 0
    // of an empty tree. Their keys are zero, so they have no colour and are counted but not shown:
    // 202 / 101 = 2 dots.
    for (int i = 0; i < 202; ++i) leaves.push_back(leafOf(uint32_t(i + 10), {}));
    answers[Walk::kNumber] = [leaves, next = size_t{0}](ose::SIGNAL* reply) mutable {
      // This script does not start over like answerLeaves. It fails once the 203 leaves are used
      // up, which fixes where the output ends: the flow line, two dots and then the failure.
      if (next == leaves.size()) return fail(reply, 5);
      std::memcpy(reinterpret_cast<uint8_t*>(reply) + Walk::kReplyData, leaves[next].data(), Walk::kLeafBytes);
      ++next;
    };
    EXPECT_EQ(hal("dbg flowtest"), "\n" + std::string(kFlowLine) + "\n..Flow walk failed: rc = 5\n");
    EXPECT_EQ(got(Walk::kNumber).front()[Walk::kLocal], 1);
    answers.erase(Walk::kNumber);
    EXPECT_EQ(hal("dbg flowtest"), "Flow walk failed: receive timeout\n");
  });
}

TEST_F(HalDbgWalk, AWalkOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    EXPECT_EQ(hal("dbg walk arp"), "Walk found 0 entries\n") << "no leaves yet";
    std::vector<uint8_t> second = kArpLeaf;
    // The leaves need different first words, or the second would be taken for the first coming
    // back. Byte 27 is the last octet of the MAC address, so that is where the two printed lines
    // differ.
    ose::put32(second.data(), 0, 2);
    second[27] = 0x66;
    driver->setTreeLeaves(2, 2, {kArpLeaf, second});
    // The agent is asked three times: for the first leaf, the second, and the first again, which
    // ends the walk. This leaves the NP standing before the second leaf, so the next walk begins
    // there and prints the same two entries in the other order.
    EXPECT_EQ(hal("dbg walk arp"),
              "realm\tport \tip address \tmac address\n5 \t3 \t10.1.2.3 \t00:11:22:33:44:55 \t<active>\n"
              "5 \t3 \t10.1.2.3 \t00:11:22:33:44:66 \t<active>\nWalk found 2 entries\n");
    // The NP goes on from where the last walk left it: the second leaf.
    EXPECT_EQ(hal("dbg walk arp"),
              "realm\tport \tip address \tmac address\n5 \t3 \t10.1.2.3 \t00:11:22:33:44:66 \t<active>\n"
              "5 \t3 \t10.1.2.3 \t00:11:22:33:44:55 \t<active>\nWalk found 2 entries\n");
  });
}

TEST_F(HalDbgMenus, RopeShowsTheTablesRopeUsers) {
  runScripted([&] {
    using R = HalDbgTsmReadiReq;
    // Only the three entries below are filled in. A read of another entry still succeeds but
    // brings zeros, so a wrong ordinal or entry would change the printed text.
    answers[R::kNumber] = [](ose::SIGNAL* reply) {
      const uint16_t ordinal = ose::get16(reply, R::kOrdinal), entry = ose::get16(reply, R::kEntry);
      const auto put = [reply](std::initializer_list<uint32_t> words) {
        uint32_t i = 0;
        for (uint32_t w : words) ose::put32(reply, R::kReplyData + 4 * i++, w);
      };
      if (ordinal == 28 && entry == 6) put({0x100, 0x200, 3, 0xCAFEBABE});
      // An entry holds four 16-bit values, so table 6 is in entry 6 / 4 = 1 at position 6 % 4 = 2.
      // In 0x0503 the high byte has a bit for each user, 0x05 for users 0 and 2, and the low byte
      // 3 is the entry to read in table 17.
      if (ordinal == 16 && entry == 1) put({0, 0x05030000});  // table 6: the third 16-bit value
      // Each user has two words here, so user 2 finds its HBP and CP in words 4 and 5, 0x30 and
      // 0x31. The pairs of users 1 and 3 are filled in as well but must not be printed.
      if (ordinal == 17 && entry == 3) put({0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41});
    };
    EXPECT_EQ(hal("dbg rope 6"),
              "RQT for table 6: PLA: 00000100 CLA: 00000200 Num Entries: 00000003 (3) Unused (Guardword) CAFEBABE \n"
              "Rope user 0 active for table 6 (RUT: 0x0503)\n"
              " Rope user 0 HBP: 0x00000010, CP: 0x00000011\n"
              "Rope user 1 not active for table 6 (RUT: 0x0503)\n"
              "Rope user 2 active for table 6 (RUT: 0x0503)\n"
              " Rope user 2 HBP: 0x00000030, CP: 0x00000031\n"
              "Rope user 3 not active for table 6 (RUT: 0x0503)\n");
    const auto sent = got(R::kNumber);
    // The reads are the table's queue entry, its user entry, and then the pointer entry once for
    // each active user, which is why the last two are the same.
    ASSERT_EQ(sent.size(), 4u);
    const struct {
      uint16_t ordinal, entry;
      uint8_t size;
    } reads[] = {{28, 6, 16}, {16, 1, 8}, {17, 3, 32}, {17, 3, 32}};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ose::get16(sent[i].data(), R::kOrdinal), reads[i].ordinal) << i;
      EXPECT_EQ(ose::get16(sent[i].data(), R::kEntry), reads[i].entry) << i;
      EXPECT_EQ(sent[i][R::kElementSize], reads[i].size) << i;
      EXPECT_EQ(sent[i][R::kDbaType], 1) << i;
    }
    EXPECT_EQ(hal("dbg rope"), "rope: invalid number of args: 0\n");
    answers[R::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 2); };
    EXPECT_EQ(hal("dbg rope 6"), "tsmreadi failed\n") << "the leaf ends at its first failure";
  });
}

// The check of a pool of two free leaves at its end, the free list's head
// referring to itself and the tail to the head.
const char* const kSelfReferringHead =
    "leaf 024FFFFE is multi-referenced (normal for freelistHead to refer to itself, plus one other reference)\n"
    "  apparently-freed leaf 024FFFFE references leaf 024FFFFE\n"
    "  apparently-freed leaf 024FFFFF references leaf 024FFFFE\n"
    "leaf 024FFFFF is not referenced (since it is at tail of freelist)\n"
    "found 0 in use, 2 freed leafs (freelist says 2)\n";

class HalDbgMtv : public HalDbgMenus {
 protected:
  // The leaf counts its pool back from this address, so a check of n leaves starts at kPoolEnd -
  // n: 8 leaves start at 0x24FFFF8.
  static constexpr uint32_t kPoolEnd = 0x2500000;
  // The scripted agent answers free list 13 with {head, tail, count} and
  // the direct reads of the pool with the leaves `leafAt` gives by address.
  void answerPool(uint32_t head, uint32_t tail, uint32_t listed,
                  const std::function<std::pair<uint32_t, bool>(uint32_t address)>& leafAt) {
    // Both handlers stay in `answers` after this function has returned, so they hold copies of the
    // arguments. A capture by reference would dangle.
    answers[HalDbgTsmReadiReq::kNumber] = [=](ose::SIGNAL* reply) {
      // A read of another list is refused and not answered with zeros, so a wrong table or entry
      // shows up as a failure in the output.
      if (ose::get16(reply, HalDbgTsmReadiReq::kOrdinal) != 27 || ose::get16(reply, HalDbgTsmReadiReq::kEntry) != 13)
        return fail(reply, 1);
      ose::put32(reply, HalDbgTsmReadiReq::kReplyData, head);
      ose::put32(reply, HalDbgTsmReadiReq::kReplyData + 4, tail);
      ose::put32(reply, HalDbgTsmReadiReq::kReplyData + 8, listed);
    };
    answers[HalDbgTsmReadReq::kNumber] = [leafAt](ose::SIGNAL* reply) {
      using R = HalDbgTsmReadReq;
      const uint32_t address = ose::get32(reply, R::kAddress);
      // The address and count are read from the reply, where the fields of the request are still
      // in place. Each leaf takes 32 bytes, with its link in the first word and the mark of a
      // freed leaf at offset 12.
      for (uint32_t i = 0; i < ose::get16(reply, R::kCount); ++i) {
        const auto [link, freed] = leafAt(address + i);
        ose::put32(reply, R::kReplyData + 32 * i, link);
        ose::put32(reply, R::kReplyData + 32 * i + 12, freed ? 0xA67B4AB6 : 0);
      }
    };
  }
};

TEST_F(HalDbgMtv, EachLeafOfThePoolIsCheckedAgainstItsLinks) {
  runScripted([&] {
    // The eight leaves are A0 to A7 from 0x24FFFF8 on. A3 to A6 are in use. A0, A1, A2 and A7
    // carry the freed mark, but the list holds only the first three, hence 4 freed against
    // "freelist says 3". A6 has two referrers, so the chains from A3 and A5 both end there.
    constexpr uint32_t a0 = kPoolEnd - 8;
    // A0 (head) -> A1 -> A2 (tail, links to 0); A3 -> A4 -> A6 <- A5; A6
    // links outside; A7 (freed) links outside.
    const std::map<uint32_t, std::pair<uint32_t, bool>> pool = {
        {a0, {a0 + 1, true}},      {a0 + 1, {a0 + 2, true}},  {a0 + 2, {0, true}},          {a0 + 3, {a0 + 4, false}},
        {a0 + 4, {a0 + 6, false}}, {a0 + 5, {a0 + 6, false}}, {a0 + 6, {0x3FFFFFF, false}}, {a0 + 7, {0x1234, true}},
    };
    // at() throws for an address outside the eight leaves and so does not make up a leaf for a
    // stray read.
    answerPool(a0, a0 + 2, 3, [pool](uint32_t address) { return pool.at(address); });
    EXPECT_EQ(hal("dbg mtv 8 1"),
              "leaf 024FFFF8 is not referenced (orphaned? should be in freelist?)\n"
              "  chain has 3 leafs, ends at leaf 024FFFFA linking to crap (00000000)\n"
              "leaf 024FFFFA points nowhere (?)\n"
              "leaf 024FFFFB is not referenced (orphaned? should be in rope?)\n"
              "  chain has 2 leafs, ends at multi-referenced leaf 024FFFFE via leaf 024FFFFC\n"
              "leaf 024FFFFD is not referenced (orphaned? should be in rope?)\n"
              "  chain has 1 leafs, ends at multi-referenced leaf 024FFFFE via leaf 024FFFFD\n"
              "apparently-inuse leaf 024FFFFE is multi-referenced (abnormal?)\n"
              "  apparently-inuse leaf 024FFFFC references leaf 024FFFFE\n"
              "  apparently-inuse leaf 024FFFFD references leaf 024FFFFE\n"
              "leaf 024FFFFE points nowhere (?)\n"
              "leaf 024FFFFF points nowhere (?)\n"
              "leaf 024FFFFF is not referenced (orphaned? should be in freelist?)\n"
              "  chain has 1 leafs, ends at leaf 024FFFFF linking to crap (00001234)\n"
              "found 4 in use, 4 freed leafs (freelist says 3)\n");
    const auto reads = got(HalDbgTsmReadReq::kNumber);
    // Eight leaves of 32 bytes fit in one read. The second word of the command is the NP, so the
    // read is not marked as local.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(ose::get32(reads[0].data(), HalDbgTsmReadReq::kAddress), a0);
    EXPECT_EQ(reads[0][HalDbgTsmReadReq::kWidth], 3);
    EXPECT_EQ(reads[0][HalDbgTsmReadReq::kElementSize], 32);
    EXPECT_EQ(ose::get16(reads[0].data(), HalDbgTsmReadReq::kCount), 8);
    EXPECT_EQ(reads[0][HalDbgTsmReadReq::kLocal], 0);
    EXPECT_EQ(ose::get16(reads[0].data(), HalDbgTsmReadReq::kNp), 1);
    // The head that refers to itself, and the tail.
    const uint32_t b0 = kPoolEnd - 2;
    // Both leaves link to the head whatever the address, so the head has two referrers, itself and
    // the tail, and the tail has none. The check must call this pattern normal and not report
    // orphans.
    answerPool(b0, b0 + 1, 2, [b0](uint32_t) { return std::pair<uint32_t, bool>{b0, true}; });
    EXPECT_EQ(hal("dbg mtv 2"), kSelfReferringHead);
    EXPECT_EQ(hal("dbg mtv"), "tmsread: invalid number of args: 0\n");
  });
}

TEST_F(HalDbgMtv, ACountAbove100000Checks100000Leaves) {
  runScripted([&] {
    // One chain through the pool, leaving it at the end.
    answerPool(0, 0, 0, [](uint32_t address) { return std::pair<uint32_t, bool>{address + 1, false}; });
    // The 100000 leaves end at the end of the pool, so the first is 0x2500000 - 0x186A0 =
    // 0x24E7960. It is the one leaf without a referrer, and the last leaf links to 0x2500000, just
    // outside the pool.
    EXPECT_EQ(hal("dbg mtv 200000"),
              "leaf 024E7960 is not referenced (orphaned? should be in rope?)\n"
              "  chain has 100000 leafs, ends at leaf 024FFFFF linking to crap (02500000)\n"
              "leaf 024FFFFF points nowhere (?)\n"
              "found 100000 in use, 0 freed leafs (freelist says 0)\n");
    const auto reads = got(HalDbgTsmReadReq::kNumber);
    // 100000 / 32 = 3125 reads with nothing left over, the last of them at 32 leaves before the
    // end.
    ASSERT_EQ(reads.size(), 3125u);
    EXPECT_EQ(ose::get32(reads.front().data(), HalDbgTsmReadReq::kAddress), kPoolEnd - 100000);
    EXPECT_EQ(ose::get32(reads.back().data(), HalDbgTsmReadReq::kAddress), kPoolEnd - 32);
    // The free list is still answered, so the failure comes from the pool reads. 40 leaves do not
    // fit in one read of 32, yet the message appears once: the first failure ends the leaf.
    answers[HalDbgTsmReadReq::kNumber] = [](ose::SIGNAL* reply) { fail(reply, 3); };
    EXPECT_EQ(hal("dbg mtv 40"), "tsmread failed\n");
  });
}

std::vector<uint8_t> wordsOf(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes;
  // The bytes go out with the highest first, so 0xCAFEBABE becomes CA FE BA BE.
  for (uint32_t w : words) bytes.insert(bytes.end(), {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
  return bytes;
}

TEST_F(HalDbgMenus, RopesListsAndTheLeafPoolOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    // The entry is written with the size of `bytes`, so a short list leaves the rest of the entry
    // alone. A failed ASSERT returns from this lambda only, and the test body goes on.
    const auto write = [&](uint16_t table, uint32_t entry, const std::vector<uint8_t>& bytes) {
      ASSERT_TRUE(npdd::np_tsm_write(np, table, entry, 1, uint32_t(bytes.size()), bytes.data(), 0)) << table;
    };
    write(npdd::NP_TSM_ROPE_QUEUES, 6, wordsOf({0x100, 0x200, 3, 0xCAFEBABE}));
    // The three writes are linked by their values: table 6 has its user value in entry 1, and
    // 0x0103 there means user 0 alone, with its pointers in entry 3.
    write(npdd::NP_TSM_ROPE_USERS, 1, wordsOf({0, 0x01030000}));
    write(npdd::NP_TSM_ROPE_POINTERS, 3, wordsOf({0x10, 0x11}));
    EXPECT_EQ(hal("dbg rope 6"),
              "RQT for table 6: PLA: 00000100 CLA: 00000200 Num Entries: 00000003 (3) Unused (Guardword) CAFEBABE \n"
              "Rope user 0 active for table 6 (RUT: 0x0103)\n"
              " Rope user 0 HBP: 0x00000010, CP: 0x00000011\n"
              "Rope user 1 not active for table 6 (RUT: 0x0103)\n"
              "Rope user 2 not active for table 6 (RUT: 0x0103)\n"
              "Rope user 3 not active for table 6 (RUT: 0x0103)\n");
    // Table 32 is the FAST/2MSL list. The other lists are not written, so they must print as
    // zeros, which shows that each line reads a table of its own.
    write(32, 0, wordsOf({0xA, 0xB, 2}));
    EXPECT_EQ(hal("dbg agelist"),
              "SLOW/PERM Aging List:   head: 00000000, tail: 00000000, elements: 0\n"
              "FAST/2MSL Aging List:   head: 0000000A, tail: 0000000B, elements: 2\n"
              "SLOW/PERM Aging B List: head: 00000000, tail: 00000000, elements: 0\n"
              "FAST/2MSL Aging B List: head: 00000000, tail: 00000000, elements: 0\n"
              "Flow Aged List: head: 00000000, elements: 0\n");
    // Two free leaves at the end of the pool, the head referring to itself.
    const uint32_t head = 0x2500000 - 2;
    write(npdd::NP_TSM_FREE_LISTS, 13, wordsOf({head, head + 1, 2}));
    // Both leaves get the same words: the link to the head first and the freed mark as the fourth
    // word, at offset 12. This is the pool the scripted test describes, so the expected text is
    // shared.
    for (uint32_t leaf : {head, head + 1}) driver->setTsmAddress(2, leaf, wordsOf({head, 0, 0, 0xA67B4AB6}));
    EXPECT_EQ(hal("dbg mtv 2"), kSelfReferringHead);
  });
}

// ---------------------------------------------------------------------------
// The diagnostics and wrap-test menus

TEST_F(HalDbgMenus, DiagLeavesSendTheirRequestsAndPrintTheirAnswers) {
  runScripted([&] {
    using Cab = HalDiagCabReq;
    // Only the read puts data in its reply. The write commands print the address, value and mask
    // that the operator typed, so empty replies are enough for them.
    answers[Cab::kRead] = [](ose::SIGNAL* reply) { ose::put32(reply, Cab::kData, 0xBEEF); };
    answers[Cab::kWrite] = [](ose::SIGNAL*) {};
    answers[Cab::kMaskedWrite] = [](ose::SIGNAL*) {};
    answers[HalDiagTraceReq::kComponent] = [](ose::SIGNAL*) {};
    answers[HalDiagTraceReq::kTsFormat] = [](ose::SIGNAL*) {};
    answers[kHalDiagEpost] = [](ose::SIGNAL*) {};
    // The numbers of the cab and component commands are hexadecimal without a prefix: 12 is sent
    // as 0x12 and 104 as 0x104. Each usage error has a text of its own, with the number of words
    // given in the cab ones.
    const struct {
      const char* line;
      std::string out;
    } cases[] = {
        {"diag cab read a0004080", "cab read success: addr(0xA0004080) val(0x0000BEEF)\n"},
        {"diag cab write a0004080 12", "cab write success: addr(0xA0004080) val(0x00000012)\n"},
        {"diag cab masked-write a0004080 12 f0",
         "cab write success: addr(0xA0004080) val(0x00000012) mask(0x000000F0)\n"},
        {"diag cab read", "cab read: Invalid number of params 0.\n"},
        {"diag cab write 1", "cab write: Invalid number of params 1.\n"},
        {"diag cab masked-write 1 2", "cab masked write: Invalid number of params 2.\n"},
        {"diag trace component 104", "trace component success\n"},
        {"diag trace component", "trace component: <comp-mask:hex>\n"},
        {"diag trace tsformat 3", "trace tsformat success\n"},
        {"diag trace tsformat 4", "trace tsformat: invalid format 4\n"},
        {"diag epost", "EPOST Started - Please check udp log for results\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hal(c.line), c.out) << c.line;
    // Of the two formats tried, 3 was sent and 4 was refused in the shell, so the agent must have
    // seen one request.
    EXPECT_EQ(got(HalDiagTraceReq::kTsFormat).size(), 1u) << "format 4 sent nothing";
    const auto masked = got(Cab::kMaskedWrite).back();
    EXPECT_EQ(masked.size(), size_t{Cab::kSize});
    EXPECT_EQ(ose::get32(masked.data(), Cab::kMask), 0xF0u);
    EXPECT_EQ(ose::get32(got(HalDiagTraceReq::kComponent).back().data(), HalDiagTraceReq::kValue), 0x104u);
    EXPECT_EQ(got(kHalDiagEpost).back().size(), size_t{HalHeader::kSize});
    // The 3 is not shown: like the event leaf, this one prints the status byte, which is 1.
    answers[Cab::kRead] = [](ose::SIGNAL* reply) { fail(reply, 3); };
    EXPECT_EQ(hal("diag cab read 1"), "cab read: failed: rc = 1\n");
    answers.erase(kHalDiagEpost);
    EXPECT_EQ(hal("diag epost"), "EPOST: failed: receive timeout\n");
  });
}

TEST_F(HalDbgMenus, WrapSetKeepsEachAttributeInItsField) {
  runScripted([&] {
    EXPECT_EQ(hal("wrap set psz"), "hal wrap set <attrib> <value> [<attrib> <value> ...]\n");
    // Sizes are brought into the range 64 to 9018: psz 10 and maxsz 1 become 64, and minsz 10000
    // becomes 9018. The unknown `bogus` is skipped together with its 5, so the pairs after it stay
    // in step and rx still gets its 4.
    const std::string shown = hal("wrap set psz 10 minsz 10000 maxsz 1 tx 3 bogus 5 rx 4 dmu internal dasl no-wrap");
    EXPECT_EQ(shown,
              "current wrap test parameters: \n dmu:   internal\n tx:    3\n rx:    4\n dasl:  no-wrap, dasl is not "
              "used\n stop:  no-stop\n tb:    0\n psz:   64\n patt:  0\n minsz: 9018\n maxsz: 64\n incsz: 0\n delay: "
              "10\n tmo:   1000\n loop:  10\n ocrc:  0\n");
    // The settings last from one command to the next, so this changes four of them and leaves the
    // others as they were. The words are turned into values: `ocrc crc` is shown as 1.
    const std::string again = hal("wrap set psz 200 stop stop ocrc crc loop 3");
    EXPECT_NE(again.find(" stop:  stop\n"), std::string::npos) << again;
    EXPECT_NE(again.find(" psz:   200\n"), std::string::npos) << again;
    EXPECT_NE(hal("wrap show").find(" loop:  3\n ocrc:  1\n"), std::string::npos);
    // The start sends the block; the result record is printed.
    answers[HalDiagWrapReq::kStart] = [](ose::SIGNAL* reply) {
      ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kOk, 1);
    };
    const size_t before = got(HalDiagWrapReq::kStart).size();
    EXPECT_EQ(hal("wrap start"),
              "hal wrap start: sending request to HAL Agent\nhal wrap test failed: status extra1: "
              "0x00000000\n extra2: 0x00000000\n")
        << "a reply without the result record";
    const auto sent = got(HalDiagWrapReq::kStart);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().size(), size_t{HalDiagWrapReq::kSize});
    // The block that is sent is the one built by the two set commands: tx 3 and the limited minsz
    // of 9018 come from the first of them and were kept through the second.
    EXPECT_EQ(sent.back()[HalDiagWrapReq::kParams + HalWrapParams::kTx], 3);
    EXPECT_EQ(ose::get16(sent.back().data(), HalDiagWrapReq::kParams + HalWrapParams::kMinsz), 9018);
  });
}

// A scripted agent of NP `np` that answers each port test with the
// result `fill` gives, replies made to hold the result record.
class HalWrapMenus : public HalDbgMenus {
 protected:
  void runOnVorn(const std::function<void()>& body) {
    runShell(
        [&] {
          // Both peers live in this scope, so they answer while `body` runs and are gone after it.
          // They share `tested`, which therefore records the order of the tests over both NPs, and
          // the number passed to answerPortTest tells them apart.
          strata::test::FakePeer agent2("anvil:255.2", [this](ose::SIGNAL** sig) { answerPortTest(sig, 2); });
          strata::test::FakePeer agent3("anvil:255.3", [this](ose::SIGNAL** sig) { answerPortTest(sig, 3); });
          body();
        },
        5);
  }
  void answerPortTest(ose::SIGNAL** sig, uint32_t np) {
    using W = HalDiagWrapReq;
    const uint8_t port = ose::get8(*sig, W::kParams + HalWrapParams::kTx);
    tested.push_back({np, port, ose::get8(*sig, W::kLoopback)});
    // The reply is made with the full reply size, so it has room for the result record, and
    // `result` can fill it by offset. An empty `result` leaves the reply as made.
    ose::SIGNAL* reply = new_reply(*sig, W::kReplySize);
    if (result) result(reply);
    // The sender has to be read from the request before the request is freed. This function owns
    // the request and frees it once the reply is on its way.
    ose::send(&reply, ose::sender(sig));
    ose::free_buf(sig);
  }
  struct Tested {
    uint32_t np;
    uint8_t port, loopback;
    bool operator==(const Tested&) const = default;
  };
  std::vector<Tested> tested;
  // The default is a passed test. A test that replaces it must put a passing result back before it
  // expects PASSED again.
  std::function<void(ose::SIGNAL*)> result = [](ose::SIGNAL* reply) {
    ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kOk, 1);
  };
};

TEST_F(HalWrapMenus, PortTestsRunOnTheAgentsOfTheMapsNps) {
  runOnVorn([&] {
    // Port numbers start at 1 and run on over the NPs, while an agent gets the port within its own
    // NP: 3 becomes port 2 of NP 2, and 5 and 6 become ports 0 and 1 of NP 3.
    EXPECT_EQ(hal("wrap port-test ext ports 3,5-6"),
              "Port-test on 3 initiated...PASSED\nPort-test on 5 initiated...PASSED\nPort-test on 6 initiated..."
              "PASSED\n");
    EXPECT_EQ(tested, (std::vector<Tested>{{2, 0x02, 1}, {3, 0x00, 1}, {3, 0x01, 1}}));
    tested.clear();
    const struct {
      const char* spec;
      std::string out;
    } refused[] = {
        {"40-50", "WARNING: Requested port number exceeds range\n         (truncating to actual range)\n"},
        {"8-3", "ERROR: port range begin > end\n"},
        {"13", "ERROR: port number out of range\n"},
        {"5,", "ERROR: port number out of range\n"},
        {"0-", "ERROR: port number out of range\n"},
        {"0", "ERROR: port number out of range\n"},
    };
    for (const auto& r : refused) EXPECT_EQ(hal(std::string("wrap port-test ports ") + r.spec), r.out) << r.spec;
    // The list is checked as a whole before the first test starts: `5,` begins with a good port
    // but must not send a test for it. A range beyond the last port gives its warning and tests
    // nothing either.
    EXPECT_TRUE(tested.empty()) << "nothing tested";
    // The first failure ends the loop; its completion code's text.
    result = [](ose::SIGNAL* reply) { ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kCompletion, 2); };
    // The record leaves kOk at 0, which makes the port FAILED, and completion code 2 selects the
    // time-out text.
    EXPECT_EQ(hal("wrap port-test ports 1-2"),
              "Port-test on 1 initiated...FAILED\nDMU timeout on reception of looped test frame\n"
              "Port-test on 2 initiated...FAILED\nDMU timeout on reception of looped test frame\n")
        << "a failed port is a result: the loop goes on";
    // Here the agent refuses the request itself, so there is no result to print. The answer would
    // be the same for the next port, and the loop stops after the first.
    result = [](ose::SIGNAL* reply) { fail(reply, 2); };
    const std::string help = hal("wrap port-test ports 1-2");
    EXPECT_NE(help.find("is not in ACTIVE_DIAGS mode"), std::string::npos) << help;
    EXPECT_EQ(help.find("Port-test on 2"), std::string::npos) << "a refusal ends the loop";
    // Completion code 4 prints the details of the record. The fields that are not set here come
    // out as 0, so 224 and 0x1f show that the frame size and the expected byte are read from their
    // own places.
    result = [](ose::SIGNAL* reply) {
      ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kCompletion, 4);
      ose::put16(reply, HalDiagWrapReq::kResult + HalWrapResult::kFrameSize, 224);
      ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kExpected, 0x1F);
    };
    EXPECT_EQ(hal("wrap port-test ports 1"),
              "Port-test on 1 initiated...FAILED\n       loop count: 0\n       frame size: 224\n corrupted offset: 0\n"
              "    expected data: 0x1f\n      actual data: 0x0\nReturn code is corrupt DMU \n");
    EXPECT_EQ(hal("wrap dasl-test src-np 5"), "ERROR: src-np can only be 2, 3, or 4\n");
    EXPECT_EQ(hal("wrap dasl-test dest-np 2"), "ERROR: dest-np can only be 0 or 1\n");
    // The record is cleared and a passing result restored, so that what follows does not see the
    // port tests or their failures.
    tested.clear();
    result = [](ose::SIGNAL* reply) { ose::put8(reply, HalDiagWrapReq::kResult + HalWrapResult::kOk, 1); };
    EXPECT_EQ(hal("wrap dasl-test src-np 3 dest-np 1"), "DASL test initiated...PASSED\n");
    // The source NP chooses the agent, so the one request is found at NP 3 and NP 2 gets none.
    EXPECT_EQ(tested, (std::vector<Tested>{{3, 0, 1}}));
  });
}

// The wrap test as the operator runs it on the agent of the model: wrapped
// inside the DMU it passes; out of a port without a plug it times out.
TEST_F(HalDbgMenus, AWrapTestOnTheAgentOfTheModel) {
  runShellOnAgent([&] {
    hal("wrap set dmu internal tx 1 rx 1 loop 3");
    const std::string passed = hal("wrap start");
    EXPECT_NE(passed.find("wrap test results:\n               Ok: 1\n"), std::string::npos) << passed;
    // Only `dmu` changes here. tx, rx and loop keep the values of the first command, so the
    // different outcome comes from the place of the wrap alone.
    hal("wrap set dmu external");
    const std::string lost = hal("wrap start");
    EXPECT_NE(lost.find("  completion_code: 2\n"), std::string::npos) << lost;
  });
}

}  // namespace
}  // namespace hal::test
