// The debug shell's "vlan" and "lag" menus: each leaf's words, its request
// and what it prints, against a scripted agent and the VLAN and LAG modules
// of the NP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalVlanLagMenus = ScriptedShellTest;

// Each row pairs a typed line with the request it must produce. Interface words are read as hex
// and the rest as decimal: "vlan add 401 100 2 0 1 0" puts 0x401 at offset 36 but a plain 100 at
// offset 40. Words typed as 0 have no entry in the field list, so the second row repeats the
// command with 7 and 1 to pin down offsets 32 and 45.
TEST_F(HalVlanLagMenus, EachLeafSendsItsFieldsAndPrintsItsOutcome) {
  const struct {
    const char* line;
    // The request's signal number, which is also the key under which its answer is scripted.
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    uint32_t tag;
    // Each entry is byte offset, width in bytes and value.
    std::vector<Sent> fields;  // every other byte 0
    std::string out;
  } cases[] = {
      {"vlan add 401 100 2 0 1 0",
       4448,
       48,
       1234,
       {{28, 1, 2}, {36, 4, 0x401}, {40, 4, 100}, {44, 1, 1}},
       "VLAN Add succeeded\n"},
      {"vlan add 401 100 2 7 1 1",
       4448,
       48,
       1234,
       {{28, 1, 2}, {32, 4, 7}, {36, 4, 0x401}, {40, 4, 100}, {44, 1, 1}, {45, 1, 1}},
       "VLAN Add succeeded\n"},
      {"vlan addif 401 80000200 1 1",
       4452,
       44,
       1234,
       {{28, 4, 0x401}, {32, 4, 0x80000200}, {40, 1, 1}, {41, 1, 1}},
       "VLAN IF Add succeeded\n"},
      {"vlan modif 401 80000200 1 0",
       4456,
       40,
       1234,
       {{28, 4, 0x401}, {32, 4, 0x80000200}, {36, 1, 1}},
       "VLAN IF Set succeeded\n"},
      {"vlan rmif 401 80000200", 4454, 36, 1234, {{28, 4, 0x401}, {32, 4, 0x80000200}}, "VLAN IF Rm succeeded\n"},
      {"vlan rm 401",
       4450,
       32,
       1234,
       {{28, 4, 0x401}},
       "VLAN Rm: sending request to HAL VLAN Agent\nVLAN Rm succeeded\n"},
      {"lag add 601", 4672, 32, 123, {{28, 4, 0x601}}, "add LAG succeeded\n"},
      {"lag rm 601", 4674, 32, 1234, {{28, 4, 0x601}}, "rm LAG succeeded\n"},
      {"lag enable 601", 4676, 32, 1234, {{28, 4, 0x601}}, "enable LAG succeeded\n"},
      {"lag disable 601", 4678, 32, 1234, {{28, 4, 0x601}}, "disable LAG succeeded\n"},
      {"lag addif 601 801",
       4680,
       44,
       1234,
       {{28, 4, 0x601}, {32, 2, 1}, {36, 4, 0x801}, {40, 2, 100}},
       "addif LAG succeeded\n"},
      {"lag addif 601 801 50 1",
       4680,
       44,
       1234,
       {{28, 4, 0x601}, {32, 2, 1}, {36, 4, 0x801}, {40, 2, 50}, {42, 1, 1}},
       "addif LAG succeeded\n"},
      {"lag rmif 601 801", 4682, 44, 1234, {{28, 4, 0x601}, {32, 2, 1}, {36, 4, 0x801}}, "rmif LAG succeeded\n"},
  };
  runScripted([&] {
    // An empty handler still answers, and the untouched reply reads as success. Without an entry
    // the command would end in a receive timeout.
    for (const auto& c : cases) answers[c.number] = [](ose::SIGNAL*) {};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(hal(c.line), c.out);
      expect_sent(c.number, c.size, c.tag, c.fields);
    }
  });
}

// The count in the message covers only the words after the leaf, so "vlan add 401 100 2 0 1"
// reports 5.
TEST_F(HalVlanLagMenus, TooFewWordsAndFailuresInEachMenusWording) {
  runScripted([&] {
    EXPECT_EQ(hal("vlan add 401 100 2 0 1"), "hal: Invalid number of params 5.\n");
    EXPECT_EQ(hal("vlan vstats 401"), "hal: Invalid number of params 1.\n");
    EXPECT_EQ(hal("lag addif 601"), "hal: Invalid number of params 1.\n");
    // The word count is checked before anything is sent, so the agent has seen no request from the
    // three lines above.
    EXPECT_TRUE(agent->got.empty());
    answers[HalLagReq::kEnable] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 200); };
    EXPECT_EQ(hal("lag enable 601"), "enable LAG failed: rc = 200\n");
    answers[HalVlanAddReq::kNumber] = [](ose::SIGNAL* reply) { ose::put8(reply, HalHeader::kStatus, 200); };
    EXPECT_EQ(hal("vlan add 401 100 2 0 1 0"), "VLAN Add failed: rc = 200\n");
    // No answer is scripted for the query, so the shell gives up waiting and says so in the same
    // "failed" wording.
    EXPECT_EQ(hal("lag query 601"), "query LAG failed: receive timeout\n");
  });
}

TEST_F(HalVlanLagMenus, QueriesShowBitmapsCountersAndMembers) {
  runScripted([&] {
    // Each byte holds the low byte of its own offset, so the printed hex shows where a bitmap was
    // read from: 26 is a byte whose offset ends in 0x26.
    answers[HalVlanQueryReq::kNumber] = [](ose::SIGNAL* reply) {
      for (size_t at = 32; at < 744; ++at) ose::put8(reply, at, uint8_t(at));
    };
    const std::string vlan = hal("vlan query 401");
    // Two heading lines, then four bitmaps for each of the NPs 0 to 4, 4 * 5 = 20.
    EXPECT_EQ(std::count(vlan.begin(), vlan.end(), '\n'), 2 + 20) << vlan;
    EXPECT_EQ(vlan.rfind("VLAN Data for VLAN 0x401\n-----------------------------\n"
                         "NP: 0:    members: 26 27 28 29 2A 2B\nNP: 0: forwarding: E6 E7 E8 E9 EA EB\n"
                         "NP: 0:   learning: 86 87 88 89 8A 8B\nNP: 0:   untagged: 46 47 48 49 4A 4B\n",
                         0),
              0u)
        << vlan;
    // A bitmap takes 6 bytes per NP, so NP 4's starts 24 bytes after NP 0's: 0x46 + 0x18 = 0x5E.
    EXPECT_NE(vlan.find("NP: 4:   untagged: 5E 5F 60 61 62 63\n"), std::string::npos) << vlan;
    using Q = HalVlanQueryIfSig;
    // Answers are keyed by the request's number, here one below Q::kNumber.
    answers[Q::kNumber - 1] = [](ose::SIGNAL* reply) {
      // The counters are 64 bits wide, high word first. The high word is 1 and the low word the
      // counter's offset, and the expected text shows the low word alone: 40, not 4294967336.
      for (size_t at : {Q::kRxFrames, Q::kTxFrames, Q::kRxDiscards, Q::kMtuExceeded}) {
        ose::put32(reply, at, 1);
        ose::put32(reply, at + 4, uint32_t(at));
      }
    };
    EXPECT_EQ(hal("vlan istats 80000200"),
              "Intf query: sending request to HAL VLAN Agent\nIntf Statistics for intf 0x80000200\n"
              "-----------------------------\n   inFrames: 40\n  outFrames: 48\n inDiscards: 56\nmtuExceeded: 64\n");
    // The same reply serves this leaf, but its output leaves out mtuExceeded.
    EXPECT_EQ(hal("vlan vstats 401 80000200"),
              "VLAN query: sending request to HAL VLAN Agent\nVLAN Statistics for VLAN 0x401 Intf 0x80000200\n"
              "-----------------------------\n   inFrames: 40\n  outFrames: 48\n inDiscards: 56\n");
    // Both leaves send the same signal number. The kPerMember byte tells them apart, 0 for istats
    // and 1 for vstats, and the latter also names the VLAN.
    const auto stats = got(Q::kNumber - 1);
    EXPECT_EQ(stats[0][Q::kPerMember], 0);
    EXPECT_EQ(stats[1][Q::kPerMember], 1);
    EXPECT_EQ(ose::get32(stats[1].data(), Q::kVlanIfIndex), 0x401u);

    // Captured by reference, so that one scripted answer serves all three queries below with a
    // different member count.
    uint16_t members = 0;
    answers[HalLagQueryReq::kNumber] = [&members](ose::SIGNAL* reply) {
      ose::put16(reply, 32, 3);
      ose::put32(reply, 36, 0x801);
      ose::put8(reply, 40, 1);
      ose::put32(reply, 44, 2);
      ose::put16(reply, 56, 0x12);
      ose::put32(reply, 60, 5);
      ose::put16(reply, 64, members);
      // All 16 member records are filled whatever the count says, so the count alone decides how
      // many rows appear. Records are 8 bytes from offset 68: record 1 at 76 holds weight 101,
      // threshold 1 and interface 0x801.
      for (uint32_t i = 0; i < 16; ++i) {
        ose::put16(reply, 68 + 8 * i, uint16_t(100 + i));
        ose::put16(reply, 70 + 8 * i, uint16_t(i));
        ose::put32(reply, 72 + 8 * i, 0x800 + i);
      }
    };
    // With no members the output stops at numPorts, after 11 lines, and the table heading is left
    // out.
    const std::string none = hal("lag query 601");
    EXPECT_EQ(none,
              "Details for LAG 0x00000601:\n        trunkId: 3\n      floodPort: 0x00000801\n       ipEnable: 1\n"
              "          realm: 2\n     subscriber: 0\n            mtu: 0\n ingressContext: 0x0012\n"
              "         encaps: 0\n vrrpActiveMask: 0x0005\n       numPorts: 0\n");
    members = 2;
    const std::string two = hal("lag query 601");
    EXPECT_NE(two.find("       numPorts: 2\n IfIndex \tWeight \tThreshold \n 0x00000800 \t 100 \t\t 0 \n"
                       " 0x00000801 \t 101 \t\t 1 \n"),
              std::string::npos)
        << two;
    // The count claims more members than the 16 records filled above. The rows must stop there: 11
    // detail lines, 1 table heading and 16 rows.
    members = 40;
    const std::string many = hal("lag query 601");
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 11 + 1 + 16) << "at most 16 members";
  });
}

// On the agent of NP 2 on the model: a VLAN with a port member shows the
// port in NP 2's member bitmap; a LAG with a member lists it.
TEST_F(HalVlanLagMenus, AVlanAndALagOnTheModel) {
  // The port is registered first and the VLAN and LAG are added before their members, since each
  // later command names what an earlier one created.
  runShellOnAgent([&] {
    EXPECT_EQ(hal("eth reg 1 80000200"), "reg interface succeeded\n");
    EXPECT_EQ(hal("vlan add 50000401 100 0 0 1 0"), "VLAN Add succeeded\n");
    EXPECT_EQ(hal("vlan addif 50000401 80000200 1 0"), "VLAN IF Add succeeded\n");
    const std::string vlan = hal("vlan query 50000401");
    EXPECT_NE(vlan.find("VLAN Data for VLAN 0x50000401\n"), std::string::npos) << vlan;
    // The model's agent yields the same 2 + 20 lines as the scripted reply.
    EXPECT_EQ(std::count(vlan.begin(), vlan.end(), '\n'), 22) << vlan;
    EXPECT_EQ(hal("lag add 60000601"), "add LAG succeeded\n");
    EXPECT_EQ(hal("lag addif 60000601 80000200"), "addif LAG succeeded\n");
    const std::string lag = hal("lag query 60000601");
    // The command gave no weight, so 100 is the value the shell fills in by itself.
    EXPECT_NE(lag.find("       numPorts: 1\n IfIndex \tWeight \tThreshold \n 0x80000200 \t 100"), std::string::npos)
        << lag;
  });
}

}  // namespace
}  // namespace hal::test
