// The debug shell's "corral" menu: the staging records its set leaves
// change and its show leaves print, the requests that send them, the
// queries and the subscriber's lists, against a scripted agent and the
// virtual-service module of the NP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalCorralMenus = ScriptedShellTest;
using Bytes = std::vector<uint8_t>;

// Stands between an error line and the parameter list that follows it; `expect_list` counts its
// newline.
const std::string kDashes = "------------------------------------------------\n";

// The staged virtual service as show prints it, with `id`, `realm` and
// `hostName`.
std::string vs_text(unsigned id = 666, unsigned realm = 3, const std::string& hostName = "",
                    const std::string& name = "") {
  return "  Virtual Service name : " + name +
         "\n ------------------------------------\n             vsHostName: " + hostName +
         "\n                   vsID: " + std::to_string(id) + "\n                vsRealm: " + std::to_string(realm) +
         "\n          vsLowerIPAddr: 192.168.1.100\n          vsUpperIPAddr: 192.168.1.100\n"
         "             vsProtocol: 6\n            vsLowerPort: 80\n            vsUpperPort: 80\n"
         "   vsLowerEphemeralPort: 0\n   vsUpperEphemeralPort: 0\n          vsServiceType: 2\n"
         "      vsServiceCategory: 0\nvsClientConnectionLimit: 100\n             vsDownlink: 0xAABBCCDD\n"
         "               vsTtSize: 1\n              vsSynRate: 10\n    vsLowerClientIPAddr: 0.0.0.0\n"
         "    vsUpperClientIPAddr: 255.255.255.255\n                 vsRgID: 0\n      vsClientHashParms: 0x40\n"
         "                 vsTtID: 666\n";
}

std::string rs_text(unsigned realm = 4) {
  return " Real Service ID : 1\n ----------------------------------------\n              rsRealm: " +
         std::to_string(realm) +
         "\n                 rsIP: 4.4.4.204\n           rsProtocol: 6\n          rsLowerPort: 80\n"
         "          rsUpperPort: 80\n rsLowerEphemeralPort: 0\n rsUpperEphemeralPort: 0\n    rsCatBitsToIgnore: 0\n"
         "              rsPipId: 0\n        rsServiceType: 2\n               rsRgID: 0\n               rsTtId: 666\n"
         "         rsBridgeMode: 0\n        rsVsIDList[0]: 666\n";
}

// The default virtual service's fields, the record at `at`.
std::vector<Sent> vs_fields(size_t at, uint32_t id, uint32_t realm = 3) {
  return {{at + 128, 4, id},         {at + 132, 1, 2},          {at + 136, 4, realm}, {at + 140, 4, 0xC0A80164},
          {at + 144, 4, 0xC0A80164}, {at + 148, 1, 6},          {at + 150, 2, 80},    {at + 152, 2, 80},
          {at + 160, 4, 100},        {at + 164, 4, 0xAABBCCDD}, {at + 168, 2, 1},     {at + 172, 4, 10},
          {at + 180, 4, 0xFFFFFFFF}, {at + 188, 1, 0x40},       {at + 192, 4, 666}};
}
// The default real service's, at `at`.
std::vector<Sent> rs_fields(size_t at, uint32_t realm = 4) {
  // In a group request the first record is at 188, which puts the rsID there and the first entry
  // of the VS list, a 16-bit field, at 188 + 126 = 314.
  return {{at, 4, 1},       {at + 4, 1, 2},      {at + 8, 4, 0x040404CC},  {at + 20, 1, 6},    {at + 22, 2, 80},
          {at + 24, 2, 80}, {at + 28, 4, realm}, {at + 36, 4, 0x11223344}, {at + 116, 4, 666}, {at + 126, 2, 666}};
}
// Writes `fields` into `reply`.
void put_fields(ose::SIGNAL* reply, const std::vector<Sent>& fields) {
  // Only widths 1, 2 and 4 are written; an entry with another width would be passed over silently.
  for (const Sent& f : fields) {
    if (f.width == 1) ose::put8(reply, f.at, uint8_t(f.value));
    if (f.width == 2) ose::put16(reply, f.at, uint16_t(f.value));
    if (f.width == 4) ose::put32(reply, f.at, f.value);
  }
}
// Joins a request's leading fields with those of the record behind them. `a` is taken by value, so
// the caller's list is not changed.
std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A parameter list's first line begins `out` after `line`, and it has
// `entries` entries.
void expect_list(const std::string& out, const std::string& line, const std::string& first, long entries) {
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the whole
  // output is printed when it fails.
  EXPECT_EQ(out.rfind(line + kDashes + first, 0), 0u) << out;
  // The 2 stands for the newline that ends `line` and the one in `kDashes`; each parameter adds
  // one more.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + entries) << out;
}

TEST_F(HalCorralMenus, TheVirtualServiceStagedShownAndSent) {
  runScripted([&] {
    EXPECT_EQ(hal("corral vs show"), vs_text());
    EXPECT_EQ(hal("corral vs set vsID 7 vsRealm 2"), "");
    EXPECT_EQ(hal("corral vs show"), vs_text(7, 2));
    using A = HalCorralVirtualServiceAddSig;
    // An answer that changes nothing leaves the status at success, so the request can be checked
    // without scripting a result.
    answers[A::kNumber] = [](ose::SIGNAL*) {};
    // The command needs two words and stops before sending when one is missing, so the agent has
    // got nothing.
    EXPECT_EQ(hal("corral vs add 3"), "vs add: Invalid number of params 1.\n");
    EXPECT_TRUE(agent->got.empty());
    // The NP number is cut to one byte: 259 is 0x103, so 3 goes out at offset 28.
    EXPECT_EQ(hal("corral vs add 259 9"), "vs add succeeded\n");
    // The staged record with the command's vsID; the staged one kept.
    expect_sent(A::kNumber, A::kSize, 0, std::vector<Sent>{{28, 1, 3}} + vs_fields(32, 9, 2));
    EXPECT_EQ(hal("corral vs show"), vs_text(7, 2));

    const std::string longName(70, 'h');
    // 70 characters against a field of 64. The vsID 7 set earlier must survive, which shows that
    // set changes only the fields it names.
    EXPECT_EQ(hal("corral vs set vsHostName " + longName + " vsName web"), "");
    EXPECT_EQ(hal("corral vs show"), vs_text(7, 2, longName.substr(0, 64), "web")) << "cut to 64, vsID kept";
    // A single word makes no pair, so the list of 21 parameters is printed. With at least one full
    // pair, as in the vsID 5 line below, a leftover name is ignored without a message.
    expect_list(hal("corral vs set vsID"), "hal: Invalid number of params 1.\n", "vsName\t\t<name>\n", 21);
    expect_list(hal("corral vs set"), "hal: No values given.\n", "vsName\t\t<name>\n", 21);
    EXPECT_EQ(hal("corral vs set vsID 5 vsRealm"), "") << "a trailing name ignored";
    // Pairs are applied from left to right until a name is unknown. The realm becomes 9, but the
    // vsID 8 behind `bogus` is not reached and stays 5.
    expect_list(hal("corral vs set vsRealm 9 bogus 1 vsID 8"), "cmd_hal_corral_vs_set: invalid arg bogus.\n",
                "vsName\t\t<name>\n", 21);
    EXPECT_EQ(hal("corral vs show"), vs_text(5, 9, longName.substr(0, 64), "web")) << "pairs before it applied";
    // Just the one complete add of this whole test has reached the agent.
    EXPECT_TRUE(got(A::kNumber).size() == 1) << "set and show send nothing";
  });
}

TEST_F(HalCorralMenus, TheRealServiceAndItsGroup) {
  runScripted([&] {
    // One real service is staged, so 0 is the only valid index.
    expect_list(hal("corral rs set 1 rsRealm 3"), "hal: Invalid rs index 1.\n", "rsID\t\trsID\n", 17);
    // Its own initialisation first: the other records' defaults come after
    // nothing it set.
    EXPECT_EQ(hal("corral rs set 0 rsRealm 3"), "");
    EXPECT_EQ(hal("corral vs show"), vs_text());
    EXPECT_EQ(hal("corral rs show 0"), rs_text(3));
    // `rsInfo show` prints the same staged record as `rs show`.
    EXPECT_EQ(hal("corral rsInfo show 0"), rs_text(3));
    // The downlink is part of the record sent, but it is not among the names that set accepts.
    expect_list(hal("corral rs set 0 rsDownlink 5"), "cmd_hal_corral_rs_set: invalid arg rsDownlink.\n",
                "rsID\t\trsID\n", 17);
    // The count includes the index: `0` and `rsRealm` make 2, one word short of a pair.
    expect_list(hal("corral rs set 0 rsRealm"), "hal: Invalid number of params 2.\n", "rsID\t\trsID\n", 17);
    // `rsInfo set` reports the same error as `rs set` but lists one parameter instead of 17.
    expect_list(hal("corral rsInfo set 0 rsRealm"), "hal: Invalid number of params 2.\n", "rsID\t\trsID\n", 1);
    EXPECT_EQ(hal("corral rs show"), "hal: Invalid number of params 0.\n");
    EXPECT_EQ(hal("corral rs show 1"), "hal: Invalid rs index 1.\n");

    const std::string group =
        " Service Group: 666\n ------------------------------------\n   serviceType: 2\n       natType: 0\n"
        "  numRsEntries: 1\n";
    // The group's text is followed by that of its real service, so the realm set through `rs set`
    // shows up here as well.
    EXPECT_EQ(hal("corral sg show"), group + rs_text(3));
    using G = HalCorralServiceGroupAddSig;
    answers[G::kNumber] = [](ose::SIGNAL*) {};
    // The request carries the staged real service inside it, starting at 188, with the realm 3 set
    // above.
    EXPECT_EQ(hal("corral sg add 3"), "sg add succeeded\n");
    expect_sent(
        G::kNumber, 452, 0,
        std::vector<Sent>{{28, 1, 3}, {32, 4, 666}, {40, 4, 666}, {172, 1, 2}, {176, 4, 1}} + rs_fields(188, 3));
    // The new group ID goes to offset 40, while the word at 32 stays 666 in the request below. The
    // type 2 at 172 is kept and natType takes the byte after it.
    EXPECT_EQ(hal("corral sg set natType 4 sgID 12"), "");
    EXPECT_EQ(hal("corral sg add 3"), "sg add succeeded\n");
    expect_sent(G::kNumber, 452, 0,
                std::vector<Sent>{{28, 1, 3}, {32, 4, 666}, {40, 4, 12}, {172, 1, 2}, {173, 1, 4}, {176, 4, 1}} +
                    rs_fields(188, 3));
    // More real services than the one staged: refused, nothing read past it.
    agent->got.clear();
    // Set accepts a count larger than what is staged; the check comes only with the add, which
    // refuses before it sends anything.
    EXPECT_EQ(hal("corral sg set numEntries 2"), "");
    EXPECT_EQ(hal("corral sg add 3"), "sg add: numEntries 2 is more than the 1 staged real service.\n");
    // Show prints the count as it was set, but then only the one real service that exists.
    EXPECT_NE(hal("corral sg show").find("  numRsEntries: 2\n Real Service ID : 1\n"), std::string::npos);
    EXPECT_EQ(hal("corral sg set numEntries 0"), "");
    EXPECT_EQ(hal("corral sg add 3"), "sg add succeeded\n");
    // Each real service counts for 132 bytes: 320 with none, 452 with the one sent before.
    EXPECT_EQ(got(G::kNumber).back().size(), 320u);
    expect_list(hal("corral sg set numEntries"), "hal: Invalid number of params 1.\n", "sgID\t\tsgID\n", 4);
    EXPECT_EQ(hal("corral sg query 3"), "not yet implemented\n");
    using D = HalCorralServiceGroupDeleteSig;
    answers[D::kNumber] = [](ose::SIGNAL*) {};
    // The delete takes its group from the staged record: 12, as set above, and not a word of the
    // command.
    EXPECT_EQ(hal("corral sg delete 3"), "sg delete succeeded\n");
    expect_sent(D::kNumber, D::kSize, 0, {{28, 1, 3}, {32, 4, 12}});
    // The list was cleared before the refused add, so the one entry is the add with no real
    // services.
    EXPECT_EQ(got(HalCorralServiceGroupAddSig::kNumber).size(), 1u) << "sg query sent nothing";
  });
}

TEST_F(HalCorralMenus, TheTargetTablesStagedAndWritten) {
  using W = HalCorralTargetTableWriteSig;
  // Both tables start with these lines as long as their defaults are unchanged; the layer-4 table
  // is checked against its own text once its load balance type is set.
  const std::string header = " Target Table ID: 666\n ------------------------------------\n loadBalanceType: 0\n";
  runScripted([&] {
    answers[W::kNumber] = [](ose::SIGNAL*) {};
    // The table ID comes from the command and goes to 32. The request has 52 bytes before its
    // entries and 12 for each entry, so one entry makes 64. Its upper range at 62 covers all of
    // the 16 bits.
    EXPECT_EQ(hal("corral l4tt write 3 5"), "tt write succeeded\n");
    expect_sent(W::kNumber, 64, 0,
                {{28, 1, 3}, {32, 4, 5}, {40, 4, 1}, {44, 4, 1}, {52, 4, 666}, {56, 4, 1}, {62, 2, 65535}});
    // Two entries: 52 + 2 * 12 = 76. The second starts at 64, so its ranges are at 72 and 74. The
    // first ends at 32767, the same value the second begins with.
    EXPECT_EQ(hal("corral l5tt write 3 5"), "tt write succeeded\n");
    expect_sent(W::kNumber, 76, 0,
                {{28, 1, 3}, {32, 4, 5}, {40, 4, 2}, {44, 4, 2}, {62, 2, 32767}, {72, 2, 32767}, {74, 2, 65535}});
    // The pairs may come in any order. The handle is given in decimal and shown in hex, 26 as
    // 0x1A. Entry 0 must stay as it was.
    EXPECT_EQ(hal("corral l5tt setEntry 1 lowerRange 100 newSessionHandle 26 targetBlade 3"), "");
    EXPECT_EQ(hal("corral l5tt show"),
              header +
                  "   numberEntries: 2\nfirstEntryNumber: 0\n ----TTE Entry 0-----\n    Target Blade: 0\n"
                  "newSessionHandle: 0x0\n      lowerRange: 0\n      upperRange: 32767\n ----TTE Entry 1-----\n"
                  "    Target Blade: 3\nnewSessionHandle: 0x1A\n      lowerRange: 100\n      upperRange: 65535\n");
    // Valid entries are 0 and 1 here, but only 0 in the layer-4 table checked next.
    expect_list(hal("corral l5tt setEntry 2 lowerRange 100"), "hal: Invalid TTEBin 2.\n",
                "targetBlade\t\ttargetBlade <value>\n", 4);
    expect_list(hal("corral l4tt setEntry 1 lowerRange 100"), "hal: Invalid RS Bin 1.\n", "rsID\t\trsID <value>\n", 3);
    expect_list(hal("corral l4tt setEntry 0 weight 100"), "cmd_hal_corral_l4tt_set: invalid arg weight.\n",
                "rsID\t\trsID <value>\n", 3);
    // 65536 is 0x10000, whose low 16 bits are 0, so entry 0 is changed instead of the index being
    // refused. The show further down has its new rsID 9 and upper range 9.
    EXPECT_EQ(hal("corral l4tt setEntry 65536 rsID 9 upperRange 9"), "") << "the bin read as 16 bits";
    EXPECT_EQ(hal("corral l4tt set loadBalanceType 2 firstEntryNumber 4"), "");
    EXPECT_EQ(hal("corral l4tt show"),
              " Target Table ID: 666\n ------------------------------------\n loadBalanceType: 2\n"
              "   numberEntries: 1\nfirstEntryNumber: 4\n ----RS Entry 0-----\nService Group ID: 666\n"
              " Real Service ID: 9\n      lowerRange: 0\n      upperRange: 9\n");
    expect_list(hal("corral l4tt set numberEntries"), "hal: Invalid number of params 1.\n",
                "loadBalanceType\t\tloadBalanceType <value>\n", 3);
    // More entries than staged: refused, nothing read past them.
    agent->got.clear();
    // As with the group, set takes the number and write refuses it. The limits differ: one entry
    // in the layer-4 table and two in the layer-5 table.
    EXPECT_EQ(hal("corral l4tt set numberEntries 2"), "");
    EXPECT_EQ(hal("corral l4tt write 3 5"), "tt write: numberEntries 2 is more than the 1 staged.\n");
    EXPECT_EQ(hal("corral l5tt set numberEntries 3"), "");
    EXPECT_EQ(hal("corral l5tt write 3 5"), "tt write: numberEntries 3 is more than the 2 staged.\n");
    // Checked before the last command, so it covers both refused writes.
    EXPECT_TRUE(agent->got.empty());
    EXPECT_EQ(hal("corral l4tt write 3"), "hal: Invalid number of params 1.\n");
  });
}

TEST_F(HalCorralMenus, EachRequestLeafSendsItsFieldsAndPrintsItsOutcome) {
  // Each case gives the command, the signal number and size, the fields and the printed line. The
  // words over 255 show the cut to one byte: 259 is sent as 3, and the 257 of `vs disable` as 1.
  // An extra word, as in `vs delete`, is ignored.
  const std::vector<LeafCase> cases = {
      {"corral register 3", 4512, 32, {{28, 1, 3}}, "register succeeded\n"},
      {"corral deregister 259", 4514, 32, {{28, 1, 3}}, "deregister succeeded\n"},
      {"corral vs enable 3 9", 4520, 36, {{28, 1, 3}, {32, 4, 9}}, "vs enable succeeded\n"},
      {"corral vs disable 3 9 257", 4522, 40, {{28, 1, 3}, {32, 4, 9}, {36, 1, 1}}, "vs disable succeeded\n"},
      {"corral vs delete 3 9 extra", 4524, 36, {{28, 1, 3}, {32, 4, 9}}, "vs delete succeeded\n"},
      {"corral rs enable 3 4", 4566, 36, {{28, 1, 3}, {32, 4, 4}}, "rs enable succeeded\n"},
      {"corral rs disable 3 4 1", 4568, 40, {{28, 1, 3}, {32, 4, 4}, {36, 1, 1}}, "rs disable succeeded\n"},
  };
  runScripted([&] { expect_leaves(cases, 0); });
}

TEST_F(HalCorralMenus, TooFewWordsTimeOutsAndFailures) {
  // The number is how many words the command needs after its name, and the last text is the name
  // its messages start with. `tt query` reports itself as "vs query", so its case and its
  // short-reply line below expect that.
  const std::vector<RefusalCase> cases = {
      {"corral register 3", 1, "register"},         {"corral deregister 3", 1, "deregister"},
      {"corral vs enable 3 9", 2, "vs enable"},     {"corral vs disable 3 9 1", 3, "vs disable"},
      {"corral vs delete 3 9", 2, "vs delete"},     {"corral rs enable 3 4", 2, "rs enable"},
      {"corral rs disable 3 4 1", 3, "rs disable"}, {"corral sg add 3", 1, "sg add"},
      {"corral sg delete 3", 1, "sg delete"},       {"corral l4tt write 3 5", 2, "tt write"},
      {"corral vs query 3 9", 2, "vs query"},       {"corral rs query 3 4", 2, "rs query"},
      {"corral tt query 3 5", 2, "vs query"},
  };
  runScripted([&] {
    // The range of signal numbers runs from the register request to the target table query and so
    // covers the cases above.
    expect_refusals(cases, " failed: receive timeout\n", " failed: rc = 3\n", 4512, 4592);
    // A reply too short for what a query prints.
    for (const ose::SIGSELECT n : {4518u, 4530u, 4592u})
      builders[n] = [](ose::SIGNAL* request) { return new_reply(request, 40); };
    EXPECT_EQ(hal("corral vs query 3 9"), "vs query failed: reply of 40 bytes\n");
    EXPECT_EQ(hal("corral rs query 3 9"), "rs query failed: reply of 40 bytes\n");
    EXPECT_EQ(hal("corral tt query 3 9"), "vs query failed: reply of 40 bytes\n");
  });
}

// The reply of a query of the virtual service staged by default, named
// "web", vsID 7: every counter different, its low half printed.
void answer_vs(ose::SIGNAL* reply) {
  using Q = HalCorralVirtualServiceQuerySig;
  // The record comes first and the name is put over its first 64 bytes. The vsID is written both
  // in the record and in the reply's own field, with the same value.
  put_fields(reply, vs_fields(Q::kRecord, 7));
  ose::put_text(reply, Q::kRecord, 64, "web");
  ose::put32(reply, Q::kVsId, 7);
  uint32_t value = 1;
  // These counters are 64 bits wide, high word first. The 0x100 in the high word would show up at
  // once if more than the low half were printed.
  for (size_t at = Q::kPacketsOut; at < Q::kOpened; at += 8, ++value) {
    ose::put32(reply, at, 0x100);
    ose::put32(reply, at + 4, value);
  }
  // Carries on with the same running value in 32-bit counters, so each printed number points to
  // one field.
  for (size_t at = Q::kOpened; at < Q::kPolicyHandles; at += 4) ose::put32(reply, at, value++);
  // With this word in place, the query prints that policing is disabled and asks for no policer
  // statistics.
  ose::put32(reply, Q::kWord, Q::kNoPolicer);
}

// Bytes sent print as 3 and packets received as 2, because the reply holds both packet counters
// before both byte counters, while the text puts the transmit pair first.
const std::string kVsCounters =
    "              txPackets: 1\n                txBytes: 3\n              rxPackets: 2\n"
    "                rxBytes: 4\n         openedSessions: 5\n         closedSessions: 6\n"
    "            queuedOpens: 7\n            failedOpens: 8\n";

TEST_F(HalCorralMenus, AVirtualServiceQueryWithItsRulesAndPolicer) {
  using Q = HalCorralVirtualServiceQuerySig;
  runScripted([&] {
    answers[Q::kNumber] = answer_vs;
    // The name and ID are the reply's, not the staged record's, which still holds 666 and no name.
    std::string vs = vs_text(7, 3, "", "web");
    EXPECT_EQ(hal("corral vs query 3 7"), vs + kVsCounters + "  SYN rate policing disabled\n");
    expect_sent(Q::kNumber, Q::kSize, 0, {{28, 1, 3}, {32, 4, 7}});

    // Two rules (one unanswered) and a policer.
    answers[Q::kNumber] = [](ose::SIGNAL* reply) {
      answer_vs(reply);
      ose::put32(reply, Q::kPolicyHandles, 0x2A);
      // The second handle is three words after the first, and the expected output names just these
      // two rules.
      ose::put32(reply, Q::kPolicyHandles + 12, 0x2B);
      // Any value but `kNoPolicer` is a token, which the policer request then carries at offset
      // 32.
      ose::put32(reply, Q::kWord, 5);
    };
    using Hits = HalPolicyQueryRuleHitsReq;
    builders[Hits::kNumber] = [](ose::SIGNAL* request) -> ose::SIGNAL* {
      // No reply for the other handle: its query must time out, and the rest of the output must
      // still follow.
      if (ose::get32(request, Hits::kHandle) != 0x2A) return nullptr;
      ose::SIGNAL* reply = new_reply(request, Hits::kSize);
      ose::put32(reply, Hits::kHandle, 0x2A);
      // The hit count is 64 bits wide, and its low half is in the second word.
      ose::put32(reply, Hits::kHits + 4, 77);
      return reply;
    };
    using P = HalTmPolicerStatsReq;
    answers[P::kNumber] = [](ose::SIGNAL* reply) {
      // Each word holds its own offset, so the printed number tells which word was read. The frame
      // counts are 4 bytes apart, from 44 to 52; the byte counts are 8 apart, from 60 to 100.
      for (size_t at = 44; at + 4 <= P::kSize; at += 4) ose::put32(reply, at, uint32_t(at));
    };
    EXPECT_EQ(hal("corral vs query 3 7"),
              vs + kVsCounters + " Rule 0x0000002A has had 77 hits\n" +
                  "Hit count query for rule 0x0000002B failed: receive timeout\n" +
                  "SYN Policer stats for Token 5 on NP: 0\n  greenFrames: 44\n yellowFrames: 48\n    redFrames: 52\n"
                  "   greenBytes: 60\n  yellowBytes: 68\n     redBytes: 76\n hwGreenBytes: 84\nhwYellowBytes: 92\n"
                  "   hwRedBytes: 100\n");
    expect_sent(Hits::kNumber, Hits::kSize, 0, {{28, 4, 0x2B}});
    expect_sent(P::kNumber, P::kSize, 1234, {{28, 1, 1}, {32, 4, 5}});
    // A failed rule query names the reply's handle; a failed policer query.
    builders.erase(Hits::kNumber);
    // Here both rules are answered, each with status 2. The policer's status 6 must not be mixed
    // up with theirs.
    answers[Hits::kNumber] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 2); };
    answers[P::kNumber] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 6); };
    EXPECT_EQ(hal("corral vs query 3 7"), vs + kVsCounters + "Hit count query for rule 0x0000002A failed: rc = 2\n" +
                                              "Hit count query for rule 0x0000002B failed: rc = 2\n" +
                                              "TM SYN Policer stats: rc = 6\n");
  });
}

TEST_F(HalCorralMenus, ARealServiceQuery) {
  using Q = HalCorralRealServiceQuerySig;
  runScripted([&] {
    answers[Q::kNumber] = [](ose::SIGNAL* reply) {
      // The record has the default realm 4, the one `rs_text` prints without arguments.
      put_fields(reply, rs_fields(Q::kRecord));
      uint32_t value = 1;
      // Writes only the low word of each 64-bit counter; the 32-bit ones below carry on from 5.
      for (size_t at = Q::kPacketsOut; at < Q::kOpened; at += 8) ose::put32(reply, at + 4, value++);
      for (size_t at = Q::kOpened; at < Q::kWords; at += 4) ose::put32(reply, at, value++);
    };
    EXPECT_EQ(hal("corral rs query 3 1"),
              rs_text() +
                  "        txPackets: 1\n          txBytes: 3\n        rxPackets: 2\n          rxBytes: 4\n"
                  "   openedSessions: 5\n   closedSessions: 6\n      queuedOpens: 7\n      failedOpens: 8\n");
    expect_sent(Q::kNumber, Q::kSize, 0, {{28, 1, 3}, {32, 4, 1}});
  });
}

TEST_F(HalCorralMenus, ATargetTableQueryPrintsTheEntriesItsReplyCarries) {
  using Q = HalCorralTargetTableQuerySig;
  const std::string l4Heading =
      "   lower-upper  pcb  rsRealm      rsIP       rsPort rsPipIndex rsCatBitsToIgnore rsDownlink\n";
  // `entries` and `type` are captured by reference, so changing them between the commands changes
  // the next reply without a new script.
  runScripted([&] {
    uint32_t entries = 3;
    uint8_t type = 0;
    answers[Q::kNumber] = [&](ose::SIGNAL* reply) {
      ose::put8(reply, Q::kServiceType, type);
      ose::put32(reply, Q::kBins, 64);
      ose::put32(reply, Q::kCount, entries);
      // A record has no padding: 11 bytes in a layer-5 table, which is type 1, and 19 in a layer-4
      // one. The step must match the type, or each record after the first is read from the wrong
      // place.
      const uint32_t bytes = type == 1 ? 11 : 19;
      // Fills every whole record the reply has room for, whatever `entries` says, so that rows
      // printed past a limit would show up.
      for (uint32_t i = 0; i * bytes + bytes <= Q::kSize - Q::kRecords; ++i) {
        uint8_t* e = reinterpret_cast<uint8_t*>(reply) + Q::kRecords + bytes * i;
        // Entry `i` covers 256 values: for `i` = 2 it runs from 0x0200 to 0x02FF.
        ose::put16(e, 0, uint16_t(0x100 * i));
        ose::put16(e, 2, uint16_t(0x100 * i + 0xFF));
        if (type == 1) {
          ose::put32(e, 4, 0xAB00 + i);
          ose::put16(e, 8, uint16_t(i + 1));
          continue;
        }
        // The values differ by column, so a swapped field is noticed. In the printed row the 20 +
        // `i` at 12 is the pcb, the 7 at 10 the PIP index, the 0x1F at 14 the downlink and the 4
        // at 18 the realm.
        ose::put32(e, 4, 0x0A000001 + i);
        ose::put8(e, 8, 1);
        ose::put16(e, 10, 7);
        ose::put16(e, 12, uint16_t(20 + i));
        ose::put16(e, 14, 0x1F);
        ose::put16(e, 16, 80);
        ose::put8(e, 18, 4);
      }
    };
    EXPECT_EQ(hal("corral tt query 3 5"),
              "TT ID 5, type: L4FULCRUM, numberOfBins: 64, numberEntries: 3\n" + l4Heading +
                  "   0000 - 00FF 00020   004   010.000.000.001 00080    0007     1    0x001F\n"
                  "   0100 - 01FF 00021   004   010.000.000.002 00080    0007     1    0x001F\n"
                  "   0200 - 02FF 00022   004   010.000.000.003 00080    0007     1    0x001F\n");
    expect_sent(Q::kNumber, Q::kSize, 0, {{28, 1, 3}, {32, 4, 5}});
    entries = 40;
    std::string out = hal("corral tt query 3 5");
    // The count in the reply says 40, but the rows stop at 32; the other two lines are the title
    // and the column heading.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 32) << "at most 32 entries";
    type = 1;
    entries = 2;
    EXPECT_EQ(hal("corral tt query 3 5"),
              "TT ID 5, type: L5FULCRUM, numberOfBins: 64, numberEntries: 2\n"
              "   lower-upper targetBlade newSessionHandle\n"
              "   0000 - 00FF     01          0xAB00\n   0100 - 01FF     02          0xAB01\n");
    // An unknown type prints as question marks, and with no entries a single line takes the place
    // of the column heading and the rows.
    entries = 0;
    type = 9;
    EXPECT_EQ(hal("corral tt query 3 5"),
              "TT ID 5, type: ?????, numberOfBins: 64, numberEntries: 0\n  target table has no entries.\n");
    // A short reply: only the entries inside it.
    type = 0;
    entries = 5;
    answers.erase(Q::kNumber);
    builders[Q::kNumber] = [](ose::SIGNAL* request) {
      // Room for two whole records and 5 bytes of a third, while the count claims 5. Only the two
      // that lie fully inside are printed.
      ose::SIGNAL* reply = new_reply(request, Q::kRecords + 19 * 2 + 5);
      ose::put32(reply, Q::kCount, 5);
      return reply;
    };
    out = hal("corral tt query 3 5");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 2) << out;
  });
}

TEST_F(HalCorralMenus, TheSubscribersListsInTheirOrder) {
  const std::string empty =
      "Configured VSs:\n no VSs are configured\nConfigured RSs:\n no RSs are configured\n"
      "Configured PIPs:\n no PIPs are configured\nConfigured DNATs:\n no DNATs are configured\n"
      "Configured SNATs:\n no SNATs are configured\nConfigured TTs:\n no TTs are configured\n"
      "Configured RGs:\n no RGs are configured\n";
  // One query number for each list of the dump. The script below answers 4518 as the virtual
  // services, 4530 as the real ones and 4584 as the redundancy groups.
  const ose::SIGSELECT lists[] = {4518, 4530, 4578, 4552, 4562, 4592, 4584};
  runScripted([&] {
    // Status 1 marks the end of a list and is not reported as a failure; at the very first query
    // it means that nothing is configured.
    for (const ose::SIGSELECT n : lists)
      answers[n] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 1); };
    EXPECT_EQ(hal("corral dump 3"), empty);
    for (const ose::SIGSELECT n : lists) {
      ASSERT_EQ(got(n).size(), 1u) << n;
      EXPECT_EQ(got(n)[0][28], 3);
      // A 1 at offset 36 asks for the first entry. It is a field of its own because an ID of 0
      // can't serve as the mark: the redundancy groups below begin with 0.
      EXPECT_EQ(ose::get32(got(n)[0].data(), 36), 1u);
    }
    EXPECT_EQ(hal("corral dump"), "hal: Invalid number of params 0.\n");

    // Two virtual services and a redundancy group of each mode; the
    // real-service list times out after its first.
    answers[4518] = [](ose::SIGNAL* reply) {
      // Walks from 7 to 8 to the end. The ID at 32 is the one found last, and it counts only when
      // the word at 36 isn't asking for the first entry.
      const uint32_t found = ose::get32(reply, 36) == 1 ? 0 : ose::get32(reply, 32);
      if (found == 8) return ose::put8(reply, HalHeader::kStatus, 1);
      ose::put32(reply, 32, found == 0 ? 7 : 8);
      ose::put8(reply, 172, 1);
      ose::put32(reply, 176, 2);
      ose::put32(reply, 180, 0x0A000001);
      ose::put32(reply, 184, 0x0A000002);
      ose::put8(reply, 188, 6);
      ose::put16(reply, 190, 80);
      ose::put16(reply, 192, 81);
      ose::put16(reply, 196, 9);
    };
    // The empty answer is taken away, so that the builder alone decides what 4530 gets.
    answers.erase(4530);
    builders[4530] = [](ose::SIGNAL* request) -> ose::SIGNAL* {
      // Leaves the second query unanswered. The dump must report the timeout, keep the entry it
      // has already printed and go on with the next list.
      if (ose::get32(request, 36) != 1) return nullptr;
      ose::SIGNAL* reply = new_reply(request, 240);
      ose::put32(reply, 32, 4);
      ose::put8(reply, 44, 2);
      ose::put32(reply, 48, 0x0A000009);
      ose::put8(reply, 60, 6);
      ose::put16(reply, 62, 80);
      ose::put16(reply, 64, 80);
      ose::put32(reply, 68, 5);
      return reply;
    };
    answers[4584] = [](ose::SIGNAL* reply) {
      // Gives the IDs 0, 1 and 2 and then the end. Each ID is used as the mode too, so that all
      // three mode names are printed.
      const uint32_t id = ose::get32(reply, 36) == 1 ? 0 : ose::get32(reply, 32) + 1;
      if (id == 3) return ose::put8(reply, HalHeader::kStatus, 1);
      ose::put32(reply, 32, id);
      ose::put8(reply, 40, uint8_t(id));
    };
    agent->got.clear();
    EXPECT_EQ(hal("corral dump 3"),
              "Configured VSs:\n"
              " VS ID 7, type: L5FULCRUM, vsRealm: 2, vsIP: 10.0.0.1 - 10.0.0.2, vsProtocol: 6, vsPorts: 80-81, "
              "vsEphPorts: 0-9\n"
              " VS ID 8, type: L5FULCRUM, vsRealm: 2, vsIP: 10.0.0.1 - 10.0.0.2, vsProtocol: 6, vsPorts: 80-81, "
              "vsEphPorts: 0-9\n"
              "Configured RSs:\n"
              " RS ID 4, type: FWLB, rsRealm: 5, rsIP: 10.0.0.9, rsProtocol: 6, rsPorts: 80 - 80, rsEphPorts: 0 - 0\n"
              "query failed: receive timeout\n"
              "Configured PIPs:\n no PIPs are configured\nConfigured DNATs:\n no DNATs are configured\n"
              "Configured SNATs:\n no SNATs are configured\nConfigured TTs:\n no TTs are configured\n"
              "Configured RGs:\n RG ID 0, redundant mode: 0 (standby)\n RG ID 1, redundant mode: 1 (active)\n"
              " RG ID 2, redundant mode: 2 (failed)\n");
    // Each next query continues after the one found, in the same buffer.
    const auto vss = got(4518);
    // Two services take three queries, since the last one only learns that the list has ended.
    ASSERT_EQ(vss.size(), 3u);
    // The follow-up queries carry 2 at offset 36 and the last found ID at 32, which is 8 in the
    // third.
    EXPECT_EQ(ose::get32(vss[1].data(), 36), 2u);
    EXPECT_EQ(ose::get32(vss[2].data(), 32), 8u);
  });
}

// On the agent of NP 2: a subscriber registered, the staged service, its
// group and its table sent to the virtual-service module, enabled, queried
// and listed, then the subscriber deregistered. The module takes target
// tables and the deregistration from its registered client only: those
// lines run in the process that registered.
TEST_F(HalCorralMenus, AServiceBuiltOnTheModel) {
  runShellOnAgent([&] {
    // Table 9 is named by the virtual service here and by the real service below, and it is the
    // table the write command creates, so the three fit together.
    EXPECT_EQ(hal("corral vs set vsName web vsRealm 2 vsTtID 9"), "");
    EXPECT_EQ(hal("corral rs set 0 rsRealm 2 rsTtID 9 rsVsIDList[0] 9"), "");
    // The five commands run in one process, because the module accepts the table write only from
    // the client that registered. The vsID 9 comes from the add; the staged one stays at its
    // default.
    EXPECT_EQ(hal_lines({"corral register 3", "corral vs add 3 9", "corral sg add 3", "corral l4tt write 3 9",
                         "corral vs enable 3 9"}),
              "register succeeded\nvs add succeeded\nsg add succeeded\ntt write succeeded\nvs enable succeeded\n");
    const std::string query = hal("corral vs query 3 9");
    // The name "web" was staged, but the module's reply to the query carries none.
    EXPECT_EQ(query.rfind("  Virtual Service name : \n", 0), 0u) << query;
    EXPECT_NE(query.find("                   vsID: 9\n                vsRealm: 2\n"), std::string::npos) << query;
    EXPECT_NE(query.find(kVsCounters.substr(0, 0) + "              txPackets: 0\n"), std::string::npos) << query;
    const std::string dump = hal("corral dump 3");
    // Type 2, the staged default, is printed as FWLB.
    EXPECT_EQ(dump.rfind("Configured VSs:\n VS ID 9, type: FWLB, vsRealm: 2, vsIP: 192.168.1.100 - 192.168.1.100, ", 0),
              0u)
        << dump;
    EXPECT_NE(dump.find("Configured RSs:\n RS ID 1, type: FWLB, rsRealm: 2, rsIP: 4.4.4.204,"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Configured TTs:\n TT ID 9, type: FWLB,"), std::string::npos) << dump;
    // The module answers an ID it doesn't have with status 1.
    EXPECT_EQ(hal("corral vs query 3 10"), "vs query failed: rc = 1\n");
    EXPECT_EQ(hal("corral vs disable 3 9 1"), "vs disable succeeded\n");
    // This command runs in a process other than the one that registered, so the module refuses it.
    EXPECT_EQ(hal("corral deregister 3"), "deregister failed: rc = 1\n") << "not from the client";
    // Registering again makes this process the client, so the deregistration right after it is
    // accepted.
    EXPECT_EQ(hal_lines({"corral register 3", "corral deregister 3"}), "register succeeded\nderegister succeeded\n");
    EXPECT_EQ(hal("corral vs query 3 9"), "vs query failed: rc = 1\n") << "the subscriber emptied";
  });
}

}  // namespace
}  // namespace hal::test
