// The debug shell's "policy" menu: the rule record it builds and shows,
// each request leaf's words, request and lines, against a scripted agent
// and the policy module of the NP model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalPolicyMenus = ScriptedShellTest;
using Bytes = std::vector<uint8_t>;

// The head of the display, up to the priority, for a rule nobody has edited. It does not depend on
// the action or the key, so the tests join it with the parts that do.
const std::string kCommon =
    "current policy parameters: \n"
    " sal: 1.2.3.4  (Source Address Upper)\n sau: 1.2.3.4  (Source Address Lower)\n"
    " dal: 2.3.4.5  (Dest Address Upper)\n dau: 2.3.4.5  (Dest Address Lower)\n"
    " iif: 0x0  (Ingress IfId)\n eif: 0x0  (Egress IfId)\n frg: 0  (Frag mask and value)\n";
// The tail of the display when the key's description is 3. Other descriptions print a different
// block in its place, and an unknown one prints none.
const std::string kTcp =
    "TCP attributes:\n spl: 80  (Source Port Lower)\n spu: 80  (Source Port Upper)\n"
    " dpl: 8080  (Dest Port Lower)\n dpu: 8080  (Dest Port Upper)\n"
    " cem: 0x0  (Conn Est. Mask)\n cev: 0x0  (Con Est. Value)\n";
const std::string kDes3 = " des: 3  (Description [0=IP; 1=IPExt; 2=Udp; 3=Tcp])\n";
// The number is printed as it is held, and the legend is fixed text, so an action outside 0 to 4
// still gives this line.
std::string act_line(unsigned act) {
  return " act: " + std::to_string(act) + "  (Action [0=ACL; 1=IpRedir; 2=IpNhRedir; 3=ViprRedir; 4=CORRAL])\n";
}

// The rule as a fresh module holds it: a corral action for subscriber 1 and
// PCB index 2, a TCP key of ports 80 and 8080.
const Bytes kDefaultRule = {1, 2, 3, 4, 1, 2, 3, 4, 2, 3,  4, 5,  2,    3,    4,    5,    0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 1, 0, 0,  0, 0,  0,    4,    1,    0,    0, 2, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 3, 0, 80, 0, 80, 0x1F, 0x90, 0x1F, 0x90, 0, 0, 0, 0};

// The rule lives as long as the module: its steps run in one order.
TEST_F(HalPolicyMenus, TheRuleFromItsDefaultsThroughEachSetting) {
  runScripted([&] {
    // Must come before any "policy set", because the rule outlives each command and the defaults
    // cannot be read again later.
    EXPECT_EQ(hal("policy show"), kCommon + " pri: 1  (Priority)\n" + act_line(4) + kDes3 +
                                      "CORRAL attributes:\n sub: 1\n pcb: 0x2 (PCB Index)\n" + kTcp);
    using Add = HalPolicyAddRuleReq;
    // Fills in the handle in the scripted reply. The leaf prints it as eight hex digits, so 0x2A0
    // becomes 0x000002A0.
    answers[Add::kNumber] = [](ose::SIGNAL* reply) { ose::put32(reply, Add::kHandle, 0x2A0); };
    EXPECT_EQ(hal("policy add 1 2"), "add rule succeeded, handle: 0x000002A0\n");
    ASSERT_EQ(got(Add::kNumber).size(), 1u);
    const Bytes add = got(Add::kNumber)[0];
    ASSERT_EQ(add.size(), size_t{Add::kSize});
    EXPECT_EQ(ose::get32(add.data(), HalHeader::kTag), 0u);
    // The two words of the command: 1 as the byte at 28, and 2 as the last byte of the four at 32.
    EXPECT_EQ(Bytes(add.begin() + 28, add.begin() + 36), (Bytes{1, 0, 0, 0, 0, 0, 0, 2}));
    // The 64 bytes of the rule follow at 36 to 99. Inside the rule the priority ends at byte 29,
    // the action at 35 and the description at 51, and the four ports start at 52.
    EXPECT_EQ(Bytes(add.begin() + 36, add.begin() + 100), kDefaultRule);
    // Parentheses, not braces: sixteen zero bytes rather than the two bytes 16 and 0.
    EXPECT_EQ(Bytes(add.begin() + 100, add.end()), Bytes(16, 0));

    // An attribute alone, with no value after it, is answered with the usage text and changes
    // nothing that the steps below rely on.
    EXPECT_EQ(hal("policy set pri"), "hal policy set <attrib> <value> [<attrib> <value> ...]\n");
    // Each step edits the rule left by the one before. Action attributes share bytes, so the
    // filter 5 set under action 0 reads back as sub 5 under action 4. Keys do too: ff and 12 set
    // as byte 1's mask and value read back as port 0xFF12, or 65298, and port 8080 shows as 0x1F
    // and 0x90.
    const struct {
      const char* line;
      std::string shown;  // a part of what show prints then
    } steps[] = {
        {"policy set act 0 flt 5", act_line(0) + kDes3 + "ACL attributes:\n flt: 0x5  (filter options)\n" + kTcp},
        {"policy set act 4", "CORRAL attributes:\n sub: 5\n pcb: 0x2 (PCB Index)\n"},
        {"policy set sal 10.0.0.1 pri 7", " sal: 10.0.0.1  (Source Address Upper)\n"},
        {"policy set bogus 3 pri 9", " pri: 9  (Priority)\n"},
        {"policy set sau pri 12", " sau: 255.255.255.255  (Source Address Lower)\n"},
        {"policy set sau pri 12", " pri: 12  (Priority)\n"},
        {"policy set pri 70000 iif 1a",
         " iif: 0x1a  (Ingress IfId)\n eif: 0x0  (Egress IfId)\n frg: 0  (Frag mask and value)\n pri: 4464  "
         "(Priority)\n"},
        {"policy set act 1 nhp 10.1.1.1 ipi 16",
         "IpRedirect attributes:\n nhp: 10.1.1.1\n ipi: 0x10)\nTCP attributes:\n"},
        {"policy set act 2 nho 10.2.2.2", "IpNhRedirect attributes:\n nho: 10.2.2.2\n)\n"},
        {"policy set act 3 pol 1 tok 6",
         "ViprRedirect attributes:\n pol: 1 (Policing enable)\n tok: 6TCP attributes:\n"},
        {"policy set act 9", "Unknown Rule Action TYPE???:\nTCP attributes:\n"},
        {"policy set des 1 prl 6 pru 17 b1m ff b1v 0x12",
         " prl: 6  (Protocol Lower)\n pru: 17  (Protocol Upper)\n"
         " b1m: 0xFF  (Byte-1 mask)\n b1v: 0x12  (Byte-1 value)\n"
         " b2m: 0x1F  (Byte-2 mask)\n b2v: 0x90  (Byte-2 value)\n"},
        {"policy set des 0", "IP attributes:\n prl: 6  (Protocol Lower)\n pru: 17  (Protocol Upper)\n"},
        {"policy set des 2 spl 53",
         "UDP attributes:\n spl: 53  (Source Port Lower)\n spu: 65298  (Source Port Upper)\n"},
        {"policy set des 7 pri",
         " des: 7  (Description [0=IP; 1=IPExt; 2=Udp; 3=Tcp])\nUnknown Rule Action TYPE???:\n"},
    };
    for (const auto& s : steps) {
      SCOPED_TRACE(s.line);
      EXPECT_EQ(hal(s.line), "");
      const std::string shown = hal("policy show");
      EXPECT_NE(shown.find(s.shown), std::string::npos) << shown;
    }
    // A key of an unknown description ends the display after the action.
    const std::string last = hal("policy show");
    // 29 is the length of that line with its newline, so the text has to be the very end of the
    // display. Action 9 and description 7 are both left over from the steps above.
    EXPECT_EQ(last.substr(last.size() - 29), "Unknown Rule Action TYPE???:\n") << last;
    EXPECT_EQ(got(Add::kNumber).size(), 1u) << "set and show send nothing";
  });
}

TEST_F(HalPolicyMenus, EachRequestLeafSendsItsFieldsAndPrintsItsOutcome) {
  // A field is given as offset, width in bytes and value. Values are cut to their width:
  // subscriber 259 goes out as 3 in one byte, and handle 123456789, read as hex, as 0x23456789.
  // The four search leaves share request 4842; the word at 48 tells the last three apart as 1, 2
  // and 3, and the bytes from 52 on hold what is particular to each kind.
  const std::vector<LeafCase> cases = {
      {"policy rm 3 1a", 4834, 48, {{28, 1, 3}, {32, 4, 0x1A}}, "rm rule succeeded\n"},
      {"policy rm 259 123456789", 4834, 48, {{28, 1, 3}, {32, 4, 0x23456789}}, "rm rule succeeded\n"},
      {"policy manage 7 1", 4836, 40, {{28, 4, 7}, {32, 1, 1}}, "Manage succeeded\n"},
      {"policy hits 1a", 4838, 48, {{28, 4, 0x1A}}, "Rule counter 26 has had 77 hits\n"},
      {"policy limit 4 25", 4844, 32, {{28, 1, 4}, {30, 2, 25}}, "Limit set succeeded\n"},
      {"policy searchIp 2 10.0.0.1 10.0.0.2 1 1 1f 2e 3 6",
       4842,
       60,
       {{28, 4, 2},
        {32, 4, 0x0A000001},
        {36, 4, 0x0A000002},
        {40, 1, 1},
        {41, 1, 1},
        {42, 2, 0x1F},
        {44, 2, 0x2E},
        {46, 1, 3},
        {52, 1, 6}},
       "Policy Search results...\n"},
      {"policy searchIpExt 2 10.0.0.1 10.0.0.2 0 0 0 0 0 17 8 9",
       4842,
       60,
       {{28, 4, 2}, {32, 4, 0x0A000001}, {36, 4, 0x0A000002}, {48, 4, 1}, {52, 1, 17}, {53, 1, 8}, {54, 1, 9}},
       "Policy Search results...\n"},
      {"policy searchUdp 2 10.0.0.1 10.0.0.2 0 0 0 0 0 1000 53",
       4842,
       60,
       {{28, 4, 2}, {32, 4, 0x0A000001}, {36, 4, 0x0A000002}, {48, 4, 2}, {52, 2, 1000}, {54, 2, 53}},
       "Policy Search results...\n"},
      {"policy searchTcp 2 10.0.0.1 10.0.0.2 0 0 0 0 0 1000 80 1",
       4842,
       60,
       {{28, 4, 2}, {32, 4, 0x0A000001}, {36, 4, 0x0A000002}, {48, 4, 3}, {52, 2, 1000}, {54, 2, 80}, {56, 1, 1}},
       "Policy Search results...\n"},
  };
  runScripted([&] {
    // The count is 64 bits wide, in two words. The leaf prints the rule handle 1a in decimal as
    // 26, and the low word as the hits.
    answers[HalPolicyQueryRuleHitsReq::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, HalPolicyQueryRuleHitsReq::kHits, 1);  // the high half is not printed
      ose::put32(reply, HalPolicyQueryRuleHitsReq::kHits + 4, 77);
    };
    expect_leaves(cases, 0);
  });
}

TEST_F(HalPolicyMenus, TooFewWordsTimeOutsAndFailuresInEachLeafsWording) {
  // `timeout` is expected while nothing answers, and `failed` once the replies carry status 9. The
  // wording is each leaf's own, and the search leaves share theirs with "policy stats".
  const struct {
    const char* line;
    std::string few;  // with one word too few ("" when the leaf takes none)
    std::string timeout, failed;
  } cases[] = {
      {"policy add 1 2", "policy add 1", "add rule failed: receive timeout\n", "add rule failed: rc = 9\n"},
      {"policy rm 1 2", "policy rm 1", "rm rule failed: receive timeout\n", "rm rule failed: rc = 9\n"},
      {"policy hits 2", "policy hits", "Hit count query failed: receive timeout\n", "Hit count query failed: rc = 9\n"},
      {"policy limit 1 2", "policy limit 1", "Limit set: receive timeout\n", "Limit set failed: rc = 9\n"},
      {"policy limits", "", "Limit set: receive timeout\n", "Limit set failed: rc = 9\n"},
      {"policy manage 1 0", "policy manage 1", "Manage: receive timeout\n", "Manage failed: rc = 9\n"},
      {"policy stats", "", "statistics query failed: receive timeout\n", "statistics query failed: rc = 9\n"},
      {"policy searchIp 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6", "policy searchIp 0 1.1.1.1 2.2.2.2 0 0 0 0 0",
       "statistics query failed: receive timeout\n", "statistics query failed: rc = 9\n"},
      {"policy searchIpExt 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6 1 2", "policy searchIpExt 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6 1",
       "statistics query failed: receive timeout\n", "statistics query failed: rc = 9\n"},
      {"policy searchUdp 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6 1", "policy searchUdp 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6",
       "statistics query failed: receive timeout\n", "statistics query failed: rc = 9\n"},
      {"policy searchTcp 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6 1 1", "policy searchTcp 0 1.1.1.1 2.2.2.2 0 0 0 0 0 6 1",
       "statistics query failed: receive timeout\n", "statistics query failed: rc = 9\n"},
  };
  // Three passes that must stay in this order: first no answer is scripted, so requests time out;
  // then answers with status 9 are installed; last come replies cut down to the header.
  runScripted([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      if (!c.few.empty()) {
        // The menu counts the words after the leaf's name. "policy rm 1" has two spaces, so it
        // reports 1 parameter, and "policy hits" with one space reports 0.
        const long words = std::count(c.few.begin(), c.few.end(), ' ') - 1;
        EXPECT_EQ(hal(c.few), "hal: Invalid number of params " + std::to_string(words) + ".\n");
      }
      EXPECT_TRUE(agent->got.empty()) << "too few words send nothing";
      EXPECT_EQ(hal(c.line), c.timeout);
      // The timed-out request was still sent and kept, so it is dropped here; otherwise the next
      // case's check that nothing was sent would see it.
      agent->got.clear();
    }
    // Requests have even numbers, so steps of two reach the eight of this range.
    for (ose::SIGSELECT n = 4832; n <= 4846; n += 2)
      answers[n] = [](ose::SIGNAL* r) { ose::put8(r, HalHeader::kStatus, 9); };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(hal(c.line), c.failed);
    }
    // Replies too short for what the leaves print.
    for (ose::SIGSELECT n : {4832, 4838, 4840, 4846})
      builders[n] = [](ose::SIGNAL* request) { return new_reply(request, HalHeader::kSize); };
    // 28 bytes is the bare header. These four leaves print data that follows it, so they must look
    // at the reply's size before reading; the others print only the outcome and are left out.
    EXPECT_EQ(hal("policy add 1 2"), "add rule failed: reply of 28 bytes\n");
    EXPECT_EQ(hal("policy hits 2"), "Hit count query failed: reply of 28 bytes\n");
    EXPECT_EQ(hal("policy stats"), "statistics query failed: reply of 28 bytes\n");
    EXPECT_EQ(hal("policy limits"), "Limit set failed: reply of 28 bytes\n");
  });
}

TEST_F(HalPolicyMenus, TheLimitsListAndTheStatisticsBlock) {
  using Limits = HalPolicyQuerySubLimitsReq;
  using Stats = HalPolicyQueryStatsReq;
  runScripted([&] {
    // An entry takes 8 bytes from offset 28 on: the limit, then the current number of rules.
    // Subscribers 0 to 250 get a limit here but only subscriber 4 gets a rule, so only it may be
    // listed.
    answers[Limits::kNumber] = [](ose::SIGNAL* reply) {
      for (uint32_t sub = 0; sub < 251; ++sub) ose::put32(reply, 28 + 8 * sub, 32767);
      ose::put32(reply, 28 + 8 * 4 + 4, 3);
      ose::put32(reply, 28 + 8 * 4, 100);
    };
    EXPECT_EQ(hal("policy limits"), "sub 4, currentRules: 3, maxRules: 100\nLimits query succeeded\n");
    // The last entry, at 28 + 8 * 250 = 2028. Only its current count at 2032 is set, which shows
    // that a rule is enough to be listed even with a limit of 0, and that the leaf reads the table
    // to its end.
    answers[Limits::kNumber] = [](ose::SIGNAL* reply) { ose::put32(reply, 28 + 8 * 250 + 4, 1); };
    EXPECT_EQ(hal("policy limits"), "sub 250, currentRules: 1, maxRules: 0\nLimits query succeeded\n");
    ASSERT_EQ(got(Limits::kNumber).back().size(), size_t{Limits::kSize});

    answers[Stats::kNumber] = [](ose::SIGNAL* reply) {
      // Fourteen counts at 32 to 84, each with a value of its own, so that two swapped offsets
      // would show in the text.
      for (uint32_t i = 0; i < 14; ++i) ose::put32(reply, 32 + 4 * i, 100 + i);
      // 123456 cycles of the test card's 100 a microsecond: 1234560 ns.
      ose::put32(reply, 88, 0);
      // The low word of a 64-bit cycle count. 123456 cycles at 100 a microsecond are printed as
      // 1234.56 usec.
      ose::put32(reply, 92, 123456);
      // The four download ids, right after the cycle count, at 96 to 108.
      for (uint32_t i = 0; i < 4; ++i) ose::put32(reply, 96 + 4 * i, 200 + i);
    };
    EXPECT_EQ(hal("policy stats"),
              "Policy Table Statistics:\n-----------------------------\n"
              "        numberOfRules: 100\n        leafNodeCount: 101\n      storedRuleCount: 102\n"
              "       leafChainCount: 103\nmaxLeavesInChainCount: 104\n    internalNodeCount: 105\n"
              "uncompressedRuleCount: 106\n            nodeDepth: 107\n        subchainCount: 108\n"
              "       pscbsInPrimary: 109\n     pscbsInSecondary: 110\n      leavesInPrimary: 111\n"
              "    leavesInSecondary: 112\n         sumNodeDepth: 113\n      maxDownloadTime: 1234.56 usec\n"
              "   lastGoodDownloadId: 200\n    lastBadDownloadId: 201\n       lastDownloadId: 202\n"
              "       nextDownloadId: 203\n");
    EXPECT_EQ(got(Stats::kNumber).back().size(), size_t{Stats::kSize});
  });
}

// On the agent of NP 2 on the model, the policy master: a rule added for
// subscriber 4 counts in its limits and the table's statistics until it is
// removed by its handle.
TEST_F(HalPolicyMenus, ARuleOnTheModel) {
  runShellOnAgent([&] {
    // Edits only the shell's own rule record; the module sees it first with the "policy add"
    // below.
    EXPECT_EQ(hal("policy set act 0 flt 1 des 2"), "");
    EXPECT_EQ(hal("policy add 4 0"), "add rule succeeded, handle: 0x00000001\n");
    EXPECT_EQ(hal("policy limits"), "sub 4, currentRules: 1, maxRules: 32767\nLimits query succeeded\n");
    const std::string stats = hal("policy stats");
    // Compares just the start of the text, up to the number of rules. The counts after it are left
    // open and printed if the check fails.
    EXPECT_EQ(stats.rfind("Policy Table Statistics:\n-----------------------------\n        numberOfRules: 1\n", 0), 0u)
        << stats;
    EXPECT_EQ(hal("policy hits 1"), "Rule counter 1 has had 0 hits\n");
    // The handle is right but the subscriber is not. The rule must survive this, or the removal
    // below would fail.
    EXPECT_EQ(hal("policy rm 5 1"), "rm rule failed: rc = 1\n") << "another subscriber's rule";
    EXPECT_EQ(hal("policy rm 4 1"), "rm rule succeeded\n");
    // With no rule left, subscriber 4 drops out of the list and only the closing line remains.
    EXPECT_EQ(hal("policy limits"), "Limits query succeeded\n");
  });
}

}  // namespace
}  // namespace hal::test
