// The debug shell's corral NAT, proxy-IP, redundancy-group and flow leaves:
// the DNAT and static-NAT staging records, each request's words, bytes and
// lines and the query displays, against a scripted agent and the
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

using HalNatMenus = ScriptedShellTest;

std::string snat_text(const std::string& client = "0.0.0.0-224.0.0.0", unsigned id = 20) {
  return " Static NAT Service ID : " + std::to_string(id) +
         "\n ------------------------------------\n         outRealm: 5\n         outRange: 2.2.1.0-2.2.1.255\n"
         "      outDownlink: 0xDEADBEEF\n          inRealm: 4\n          inRange: 10.10.2.0-10.10.2.255\n"
         "       inDownlink: 0xDEADBEEF\n      clientRange: " +
         client + "\n";
}
const std::string kDnat =
    " DNAT Service ID : 666\n ------------------------------------\n           dnatRealm: 3\n"
    "              dnatIP: 5.5.5.5\n        dnatDownlink: 0xAABBCCDD\n            dnatRgID: 0\n";

TEST_F(HalNatMenus, TheNatRecordsStagedShownAndSent) {
  runScripted([&] {
    EXPECT_EQ(hal("corral snat show"), snat_text()) << "before any other corral leaf";
    EXPECT_EQ(hal("corral snat set lowerClientIPAddr 0a000000"), snat_text("10.0.0.0-224.0.0.0"));
    // A hexadecimal number: parsing stops at the first dot.
    EXPECT_EQ(hal("corral snat set lowerClientIPAddr 10.0.0.0"), snat_text("0.0.0.16-224.0.0.0"));
    EXPECT_EQ(hal("corral snat set").rfind("hal: No values given.\n---", 0), 0u);
    EXPECT_EQ(hal("corral snat set snatID").rfind("hal: Invalid number of params 1.\n---", 0), 0u);
    const std::string bad = hal("corral snat set snatID 21 outRealm");
    EXPECT_EQ(bad, snat_text("0.0.0.16-224.0.0.0", 21)) << "a trailing name ignored";
    const std::string unknown = hal("corral snat set snatID 22 bogus 1");
    EXPECT_EQ(unknown.rfind("cmd_hal_corral_snat_set: invalid arg bogus.\n"
                            "------------------------------------------------\nsnatID\t\tsnatID\n",
                            0),
              0u)
        << unknown;
    EXPECT_EQ(hal("corral snat show"), snat_text("0.0.0.16-224.0.0.0", 22)) << "the pairs before it applied";

    EXPECT_EQ(hal("corral dnat show"), kDnat);
    EXPECT_EQ(hal("corral dnat set dnatIP 9.9.9.9 dnatDownlink 1f"),
              " DNAT Service ID : 666\n ------------------------------------\n           dnatRealm: 3\n"
              "              dnatIP: 9.9.9.9\n        dnatDownlink: 0x1F\n            dnatRgID: 0\n");
    EXPECT_EQ(hal("corral dnat set dnatIP 5.5.5.5 dnatDownlink aabbccdd"), kDnat);
    EXPECT_EQ(hal("corral dnat set dnatRealm").rfind("hal: Invalid number of params 1.\n---", 0), 0u);

    using A = HalCorralDnatAddSig;
    answers[A::kNumber] = [](ose::SIGNAL*) {};
    EXPECT_EQ(hal("corral dnat add 2"), "DNAT add succeeded\n");
    std::vector<Sent> dnat = {{28, 1, 2},          {32, 4, 666},        {36, 4, 3},
                              {40, 4, 0x05050505}, {44, 4, 0xAABBCCDD}, {52, 4, 32}};
    for (uint32_t i = 0; i < 32; ++i) {
      const uint32_t net = (i + 1) * 0x01010100;
      for (const Sent& s : std::vector<Sent>{
               {56 + 16 * i, 4, 4}, {60 + 16 * i, 4, net}, {64 + 16 * i, 4, net | 0xFF}, {68 + 16 * i, 4, 0xDDCCBBAA}})
        dnat.push_back(s);
    }
    expect_sent(A::kNumber, 568, 0, dnat);
    EXPECT_EQ(ose::get32(got(A::kNumber)[0].data(), 556), 0x20202000u) << "the last: 32.32.32.0";

    using S = HalCorralSnatAddSig;
    answers[S::kNumber] = [](ose::SIGNAL*) {};
    EXPECT_EQ(hal("corral snat add 2"), "SNAT add succeeded\n");
    expect_sent(S::kNumber, 80, 0,
                {{28, 1, 2},
                 {32, 4, 22},
                 {36, 4, 5},
                 {40, 4, 0x02020100},
                 {44, 4, 0x020201FF},
                 {48, 4, 0xDEADBEEF},
                 {52, 4, 4},
                 {56, 4, 0x0A0A0200},
                 {60, 4, 0x0A0A02FF},
                 {64, 4, 0xDEADBEEF},
                 {68, 4, 0x10},
                 {72, 4, 0xE0000000},
                 {76, 1, 1}});
  });
}

TEST_F(HalNatMenus, EachRequestLeafSendsItsFieldsAndPrintsItsOutcome) {
  const std::vector<LeafCase> cases = {
      // The staged ids as they stand: nothing initialised the records yet.
      {"corral dnat enable 2", 4546, 36, {{28, 1, 2}}, "DNAT enable succeeded\n"},
      {"corral snat enable 2", 4556, 36, {{28, 1, 2}, {32, 4, 20}}, "SNAT enable succeeded\n"},
      {"corral pip add 1 7 2 10.0.0.1 10.0.0.8",
       4572,
       52,
       {{28, 1, 1}, {32, 4, 1}, {36, 4, 7}, {40, 4, 2}, {44, 4, 0x0A000001}, {48, 4, 0x0A000008}},
       "PIP add succeeded\n"},
      {"corral pip delete 1 7 2 10.0.0.1 10.0.0.8",
       4574,
       52,
       {{28, 1, 1}, {32, 4, 7}, {36, 4, 1}, {40, 4, 2}, {44, 4, 0x0A000001}, {48, 4, 0x0A000008}},
       "PIP delete succeeded\n"},
      {"corral pip quiesce 1 7 2 10.0.0.1 10.0.0.8",
       4576,
       52,
       {{28, 1, 1}, {32, 4, 7}, {36, 4, 1}, {40, 4, 2}, {44, 4, 0x0A000001}, {48, 4, 0x0A000008}},
       "PIP quiesce succeeded\n"},
      {"corral rg add 1 5 1", 4580, 52, {{28, 1, 1}, {32, 4, 5}, {36, 1, 1}}, "RG add succeeded\n"},
      {"corral rg add 1 5 1 3", 4580, 52, {{28, 1, 1}, {32, 4, 5}, {36, 1, 1}}, "RG add succeeded\n"},
      {"corral rg add 1 5 1 3 10.0.0.1",
       4580,
       52,
       {{28, 1, 1}, {32, 4, 5}, {36, 1, 1}, {40, 4, 1}, {44, 4, 3}, {48, 4, 0x0A000001}},
       "RG add succeeded\n"},
      {"corral rg delete 1 5", 4582, 36, {{28, 1, 1}, {32, 4, 5}}, "RG delete succeeded\n"},
      {"corral flow flush 2 70000", 4604, 32, {{28, 2, 2}, {30, 2, 70000 & 0xFFFF}}, "flow flush succeeded\n"},
      {"corral dnat show", 4546, 36, {{28, 1, 2}}, kDnat},
      {"corral dnat disable 2", 4548, 36, {{28, 1, 2}, {32, 4, 666}}, "DNAT disable succeeded\n"},
      {"corral dnat delete 2", 4550, 36, {{28, 1, 2}, {32, 4, 666}}, "DNAT delete succeeded\n"},
      {"corral snat disable 2", 4558, 36, {{28, 1, 2}, {32, 4, 20}}, "SNAT disable succeeded\n"},
      {"corral snat delete 2", 4560, 36, {{28, 1, 2}, {32, 4, 20}}, "SNAT delete succeeded\n"},
  };
  runScripted([&] { expect_leaves(cases, 0); });
}

TEST_F(HalNatMenus, TooFewWordsTimeOutsAndFailures) {
  const std::vector<RefusalCase> cases = {
      {"corral dnat add 2", 1, "DNAT add"},
      {"corral dnat enable 2", 1, "DNAT enable"},
      {"corral dnat disable 2", 1, "DNAT disable"},
      {"corral dnat delete 2", 1, "DNAT delete"},
      {"corral dnat query 2", 1, "vs query"},
      {"corral snat add 2", 1, "SNAT add"},
      {"corral snat enable 2", 1, "SNAT enable"},
      {"corral snat disable 2", 1, "SNAT disable"},
      {"corral snat delete 2", 1, "SNAT delete"},
      {"corral snat query 2 20", 2, "SNAT query"},
      {"corral pip add 1 7 2 10.0.0.1 10.0.0.8", 5, "PIP add"},
      {"corral pip delete 1 7 2 10.0.0.1 10.0.0.8", 5, "PIP delete"},
      {"corral pip quiesce 1 7 2 10.0.0.1 10.0.0.8", 5, "PIP quiesce"},
      {"corral pip query 1 7", 2, "PIP query"},
      {"corral rg add 1 5 1", 3, "RG add"},
      {"corral rg delete 1 5", 2, "RG delete"},
      {"corral rg query 1 5", 2, "RG query"},
      {"corral flow flush 1 2", 2, "flow flush"},
      {"corral flow query 1 10.0.0.1 10.0.0.2 1024 80", 5, "flow query"},
  };
  runScripted([&] {
    expect_refusals(cases, " failed: receive timeout\n", " failed: rc = 3\n", 4536, 4604);
    for (const ose::SIGSELECT n : {4536u, 4552u, 4562u, 4578u, 4584u})
      builders[n] = [](ose::SIGNAL* request) { return new_reply(request, 44); };
    EXPECT_EQ(hal("corral flow query 1 10.0.0.1 10.0.0.2 1024 80"), "flow query failed: reply of 44 bytes\n");
    EXPECT_EQ(hal("corral dnat query 2"), "vs query failed: reply of 44 bytes\n");
    EXPECT_EQ(hal("corral rg query 1 5"), "RG query failed: reply of 44 bytes\n");
  });
}

TEST_F(HalNatMenus, TheQueryDisplays) {
  runScripted([&] {
    using DQ = HalCorralDnatQuerySig;
    answers[DQ::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, 40, 666);
      ose::put32(reply, 44, 3);
      ose::put32(reply, 48, 0x05050505);
      ose::put32(reply, 52, 0xAABBCCDD);
      uint32_t value = 1;
      for (size_t at = 64; at < 96; at += 8) ose::put32(reply, at + 4, value++);
      for (size_t at = 96; at < 112; at += 4) ose::put32(reply, at, value++);
    };
    EXPECT_EQ(hal("corral dnat show"), kDnat);
    EXPECT_EQ(hal("corral dnat query 2"),
              kDnat +
                  "        txPackets: 1\n          txBytes: 3\n        rxPackets: 2\n          rxBytes: 4\n"
                  "   openedSessions: 5\n   closedSessions: 6\n      queuedOpens: 7\n      failedOpens: 8\n");
    expect_sent(DQ::kNumber, 160, 0, {{28, 1, 2}, {32, 4, 666}});

    using SQ = HalCorralSnatQuerySig;
    answers[SQ::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, 40, 5);
      ose::put32(reply, 44, 0x02020100);
      ose::put32(reply, 48, 0x020201FF);
      ose::put32(reply, 52, 0xDEADBEEF);
      ose::put32(reply, 56, 4);
      ose::put32(reply, 60, 0x0A0A0200);
      ose::put32(reply, 64, 0x0A0A02FF);
      ose::put32(reply, 68, 0xDEADBEEF);
      ose::put32(reply, 76, 0xE0000000);
      for (uint32_t i = 0; i < 4; ++i) ose::put32(reply, 88 + 8 * i + 4, 10 + i);
      ose::put32(reply, 124, 0x31);
    };
    using Hits = HalPolicyQueryRuleHitsReq;
    answers[Hits::kNumber] = [](ose::SIGNAL* reply) { ose::put32(reply, Hits::kHits + 4, 9); };
    EXPECT_EQ(hal("corral snat query 2 20"),
              snat_text() +
                  "        inPackets: 10\n          inBytes: 12\n       outPackets: 11\n         outBytes: 13\n"
                  "  In policy stats\nNULL policy handle\n Out policy stats\n Rule 0x00000031 has had 9 hits\n");
    expect_sent(SQ::kNumber, 128, 0, {{28, 1, 2}, {32, 4, 20}});

    using PQ = HalCorralPipQuerySig;
    answers[PQ::kNumber] = [](ose::SIGNAL* reply) {
      for (uint32_t i = 0; i < 7; ++i) ose::put32(reply, 40 + 4 * i, 100 + i);
    };
    EXPECT_EQ(hal("corral pip query 1 7"),
              "PIP Stats for sub: 1, pipID: 7:\n        addressesInPool : 100\n            portsInPool : 101\n"
              "         portsAllocated : 102\n          portsReleased : 103\n             portsInUse : 104\n"
              "         portsAvailable : 105\n portAllocationFailures : 106\n");
    expect_sent(PQ::kNumber, 68, 0, {{28, 1, 1}, {32, 4, 7}});

    using RQ = HalCorralRgQuerySig;
    uint32_t said = 2;
    answers[RQ::kNumber] = [&said](ose::SIGNAL* reply) {
      ose::put8(reply, 40, 1);
      ose::put32(reply, 44, said);
      for (uint32_t i = 0; i < 255; ++i) {
        ose::put32(reply, 48 + 8 * i, i + 3);
        ose::put32(reply, 52 + 8 * i, 0x0A000001 + i);
      }
    };
    const std::string group =
        "Redundancy Group Details\n------------------------\n   Subscriber: 1\n        RG ID: 5\n"
        "redundantMode: 1\n   numEntries: ";
    EXPECT_EQ(hal("corral rg query 1 5"),
              group + "2\n  realm - redirect IP address\n    003 - 10.0.0.1\n    004 - 10.0.0.2\n");
    expect_sent(RQ::kNumber, 2088, 0, {{28, 1, 1}, {32, 4, 5}});
    said = 300;
    const std::string many = hal("corral rg query 1 5");
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), 7 + 255) << "the 255 that fit";
    EXPECT_NE(many.find("    257 - 10.0.0.255\n"), std::string::npos);
  });
}

TEST_F(HalNatMenus, AFlowQueryPrintsItsKindsBlock) {
  using F = HalCorralFlowQuerySig;
  const std::string common =
      " Flow Query results:\n -------------------\n         realm: 1\n            sa: 10.0.0.1\n"
      "            da: 10.0.0.2\n         sport: 1024\n         dport: 80\n";
  runScripted([&] {
    uint8_t kind = 1;
    answers[F::kNumber] = [&kind](ose::SIGNAL* reply) {
      ose::put8(reply, 44, kind);
      ose::put8(reply, 49, 3);
      ose::put8(reply, 50, 4);
      ose::put8(reply, 51, 5);
      ose::put16(reply, 52, 0x0607);
      ose::put8(reply, 54, 8);
      ose::put8(reply, 55, 9);
      ose::put32(reply, 56, 0xA0A0A0A0);
      ose::put32(reply, 60, 0x11);
      ose::put32(reply, 64, 0x22);
      ose::put32(reply, 68, 0x0A000063);
      ose::put16(reply, 72, 4000);
      ose::put16(reply, 74, 12);
      ose::put16(reply, 76, 13);
    };
    EXPECT_EQ(hal("corral flow query 1 10.0.0.1 10.0.0.2 1024 80"),
              common +
                  "   serviceType: L5\n         flags: 3\n           age: 4\n      pcbIndex: 1543\n"
                  "           pla: 0x00000011\n      sequence: 0x00000022\n sessionHandle: 0xA0A0A0A0\n");
    expect_sent(F::kNumber, 96, 0, {{28, 4, 1}, {32, 4, 0x0A000001}, {36, 4, 0x0A000002}, {40, 2, 1024}, {42, 2, 80}});
    kind = 0;
    EXPECT_EQ(hal("corral flow query 1 10.0.0.1 10.0.0.2 1024 80"),
              common +
                  "   serviceType: L4\n         flags: 3\n           age: 4\n      pcbIndex: 5\n    serviceCBI: 1543\n"
                  "      unused_0: 8\n         realm: 9\n      unused_2: 8\n           pla: 0x00000011\n"
                  "      sequence: 0x00000022\n            ip: 10.0.0.99\n    sourcePort: 4000\n      eptIndex: 12\n"
                  "      pipIndex: 13\n");
  });
}

// On the agent of NP 2: a DNAT service, a static NAT pair, a proxy-IP pool
// and a redundancy group through the virtual-service module.
TEST_F(HalNatMenus, NatPoolsAndGroupsOnTheModel) {
  runShellOnAgent([&] {
    EXPECT_EQ(hal("corral register 2"), "register succeeded\n");
    EXPECT_EQ(hal("corral dnat add 2"), "DNAT add succeeded\n");
    EXPECT_EQ(hal("corral dnat query 2").rfind(kDnat, 0), 0u);
    EXPECT_EQ(hal("corral snat add 2"), "SNAT add succeeded\n");
    EXPECT_EQ(hal("corral pip add 2 7 2 10.0.0.1 10.0.0.8"), "PIP add succeeded\n");
    const std::string pool = hal("corral pip query 2 7");
    EXPECT_EQ(pool.rfind("PIP Stats for sub: 2, pipID: 7:\n        addressesInPool : 8\n", 0), 0u) << pool;
    EXPECT_EQ(hal("corral rg add 2 5 1 3 10.0.0.1"), "RG add succeeded\n");
    EXPECT_EQ(hal("corral rg query 2 5"),
              "Redundancy Group Details\n------------------------\n   Subscriber: 2\n        RG ID: 5\n"
              "redundantMode: 1\n   numEntries: 1\n  realm - redirect IP address\n    003 - 10.0.0.1\n");
    EXPECT_EQ(hal("corral rg delete 2 5"), "RG delete succeeded\n");
    EXPECT_EQ(hal("corral rg query 2 5"), "RG query failed: rc = 1\n");
  });
}

}  // namespace
}  // namespace hal::test
