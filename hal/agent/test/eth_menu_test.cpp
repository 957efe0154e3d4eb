// The debug shell's "eth" menu: each leaf's words, its request and what it
// prints, against a scripted agent and the port service of the NP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalEthMenus = ScriptedShellTest;
using C = HalEthIfConfigReq;
using D = HalEthIfDebugQueryReq;

using Bytes = std::vector<uint8_t>;

uint32_t word(const Bytes& sig, size_t at) { return ose::get32(sig.data(), at); }

TEST_F(HalEthMenus, EachLeafSendsItsRequestWithItsSizeTagAndFields) {
  const struct {
    const char* line;
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    uint32_t tag;
    std::vector<std::pair<size_t, uint32_t>> words;
    std::string out;
  } cases[] = {
      {"eth query", 4480, 44, 0, {}, "query interface succeeded\n"},
      {"eth reg 12 8010", 4482, 36, 123, {{28, 12}, {32, 0x8010}}, "reg interface succeeded\n"},
      {"eth reg 12 0x8010", 4482, 36, 123, {{28, 12}, {32, 0x8010}}, "reg interface succeeded\n"},
      {"eth dereg 8010", 4484, 32, 1234, {{28, 0x8010}}, "dereg interface succeeded\n"},
      {"eth enable 8010", 4488, 32, 1234, {{28, 0x8010}}, "enable interface succeeded\n"},
      {"eth disable 8010", 4490, 32, 1234, {{28, 0x8010}}, "disable interface succeeded\n"},
      {"eth config 8010", 4486, 80, 1234, {{28, 0x8010}, {32, 0x29}, {36, 0}}, "config interface succeeded\n"},
      {"eth stats rcv 8010", 4492, 116, 1234, {{28, 0x8010}}, ""},
      {"eth stats xmit 8010", 4494, 128, 1234, {{28, 0x8010}}, ""},
      {"eth dbgquery 8010", 4496, 232, 0, {{28, 0x8010}}, ""},
  };
  runScripted([&] {
    for (const auto& c : cases) answers[c.number] = [](ose::SIGNAL*) {};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      const size_t before = got(c.number).size();
      const std::string out = hal(c.line);
      if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
      }
      const auto sent = got(c.number);
      ASSERT_EQ(sent.size(), before + 1);
      const Bytes& sig = sent.back();
      ASSERT_EQ(sig.size(), size_t{c.size});
      EXPECT_EQ(word(sig, HalHeader::kVersion), 0u);
      EXPECT_EQ(sig[HalHeader::kFlags], 0) << "a reply is wanted";
      EXPECT_EQ(word(sig, HalHeader::kTag), c.tag);
      for (size_t at = HalHeader::kSize; at < sig.size(); at += 4) {
        uint32_t expected = 0;
        for (const auto& [field, value] : c.words)
          if (field == at) expected = value;
        EXPECT_EQ(word(sig, at), expected) << "+" << at;
      }
    }
  });
}

TEST_F(HalEthMenus, ConfigurationOptionsSetTheirFieldsAndTheirBits) {
  const struct {
    const char* options;
    uint32_t mask;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // besides the ifIndex and the masks
    uint32_t observer = 0;
  } cases[] = {
      {"", 0x29, {}},
      {"jumbo 1 speed", 0x39, {{C::kJumbo, 1}}},  // a trailing option without its value
      {"eth_tte 1", 0x10029, {}},
      {"mirrored 0", 0x40029, {}},
      {"mirrored 8020", 0x40029, {{C::kMirrorTx, 1}, {C::kMirrorRx, 1}}, 0x8020},
      {"duplex 1 pause 1 autoneg 1", 0x29, {{C::kDuplex, 1}, {C::kHonorPause, 1}, {C::kAutoneg, 1}}},
      {"pmac 0:1:2:3:4:a5 rmac 2:0:0:0:0:9",
       0x2f,
       {{C::kPortMac + 1, 1},
        {C::kPortMac + 2, 2},
        {C::kPortMac + 3, 3},
        {C::kPortMac + 4, 4},
        {C::kPortMac + 5, 0xA5},
        {C::kRouterMac, 2},
        {C::kRouterMac + 5, 9}}},
      {"speed 2 rem_fault 1 mode 1 brouter 1 sa_lkp 1 sa_lkp_flt 1 ing_flt 1 priority 5 ignore 1 observing 1",
       0x2BFE9,
       {{C::kSpeed, 2},
        {C::kRemoteFault, 1},
        {C::kMode, 1},
        {C::kBrouter, 1},
        {C::kSaLookup, 1},
        {C::kSaLookupFilter, 1},
        {C::kIngressFilter, 1},
        {C::kUntaggedPriority, 5},
        {C::kIgnoreVlanTag, 1},
        {C::kObserving, 1}}},
      {"def_vlan 300", 0x4029, {{C::kDefaultVlan + 2, 300 >> 8}, {C::kDefaultVlan + 3, 300 & 0xFF}}},
  };
  runScripted([&] {
    answers[C::kNumber] = [](ose::SIGNAL*) {};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.options);
      EXPECT_EQ(hal(std::string("eth config 8010 ") + c.options), "config interface succeeded\n");
      const Bytes sig = got(C::kNumber).back();
      EXPECT_EQ(word(sig, C::kIfIndex), 0x8010u);
      EXPECT_EQ(word(sig, C::kItems), c.mask);
      EXPECT_EQ(word(sig, C::kObservingIfIndex), c.observer);
      for (size_t at = C::kFailedItems; at < C::kObservingIfIndex; ++at) {
        uint8_t expected = 0;
        for (const auto& [field, value] : c.bytes)
          if (field == at) expected = value;
        EXPECT_EQ(sig[at], expected) << "+" << at;
      }
    }
  });
}

TEST_F(HalEthMenus, ConfigurationRefusalsHelpAndTheFailedOptionReport) {
  runScripted([&] {
    const size_t sent = agent->got.size();
    EXPECT_EQ(hal("eth config 8010 bogus 1"), "invalid arg bogus.\n");
    EXPECT_EQ(hal("eth config 8010 jumbo 1 Jumbo 1"), "invalid arg Jumbo.\n");
    EXPECT_EQ(hal("eth config"), "hal: Invalid number of params 0.\n");
    const std::string help = hal("eth config help");
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 22) << help;
    EXPECT_EQ(help.rfind("config <ifIndex> [<option> [<value>]] ...\n options      value\n", 0), 0u) << help;
    EXPECT_NE(help.find(" mirrored     0|<observingifIndex>\n"), std::string::npos);
    EXPECT_EQ(agent->got.size(), sent) << "nothing sent";
    answers[C::kNumber] = [](ose::SIGNAL* reply) {
      fail(reply, 5);
      ose::put32(reply, C::kFailedItems, C::kDuplexItem | C::kMirroredItem);
    };
    EXPECT_EQ(hal("eth config 8010 mirrored 8020"),
              "config interface failed: rc = 1\n  duplex failed\n  mirrored port failed\n");
    answers[C::kNumber] = [](ose::SIGNAL* reply) {
      fail(reply, 1);
      ose::put32(reply, C::kFailedItems, 0x7FFFF);
    };
    const std::string all = hal("eth config 8010");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 20) << all;
    EXPECT_NE(all.find("  rem fault failed\n  priority failed\n"), std::string::npos) << all;
    answers.erase(C::kNumber);
    EXPECT_EQ(hal("eth config 8010"), "config interface failed: receive timeout\n");
  });
}

TEST_F(HalEthMenus, TooFewWordsFailuresAndTimeOuts) {
  runScripted([&] {
    const size_t sent = agent->got.size();
    const struct {
      const char* line;
      std::string out;
    } refused[] = {
        {"eth reg 1", "hal: Invalid number of params 1.\n"},
        {"eth reg", "hal: Invalid number of params 0.\n"},
        {"eth dereg", "hal: Invalid number of params 0.\n"},
        {"eth enable", "hal: Invalid number of params 0.\n"},
        {"eth disable", "hal: Invalid number of params 0.\n"},
        {"eth stats rcv", "hal: Invalid number of params 0.\n"},
        {"eth stats xmit", "hal: Invalid number of params 0.\n"},
        {"eth dbgquery", "invalid number of args"},
    };
    for (const auto& r : refused) EXPECT_EQ(hal(r.line), r.out) << r.line;
    EXPECT_EQ(agent->got.size(), sent) << "nothing sent";
    for (ose::SIGSELECT number : {4480, 4482, 4484, 4488, 4490, 4492, 4494, 4496})
      answers[number] = [](ose::SIGNAL* reply) {
        fail(reply, 69);
        ose::put8(reply, HalHeader::kStatus, 3);
      };
    const struct {
      const char* line;
      std::string out;
    } failed[] = {
        {"eth query", "query interface failed: rc = 3\n"},
        {"eth reg 1 2", "reg interface failed: rc = 3\n"},
        {"eth dereg 2", "dereg interface failed: rc = 3\n"},
        {"eth enable 2", "enable interface failed: rc = 3\n"},
        {"eth disable 2", "disable interface failed: rc = 3\n"},
        {"eth stats rcv 2", "query interface failed: rc = 3\n"},
        {"eth stats xmit 2", "query interface failed: rc = 3\n"},
        {"eth dbgquery 2", "debug query interface failed: rc = 3\n"},
    };
    for (const auto& f : failed) EXPECT_EQ(hal(f.line), f.out) << f.line;
    answers.clear();
    EXPECT_EQ(hal("eth enable 2"), "enable interface failed: receive timeout\n");
    EXPECT_EQ(hal("eth dbgquery 2"), "debug query interface failed: receive timeout\n");
  });
}

TEST_F(HalEthMenus, ThePortListIsReadWithinItsReply) {
  runScripted([&] {
    using Q = HalEthIfQuerySig;
    builders[HalEthIfQueryReq::kNumber] = [](ose::SIGNAL* request) {
      ose::SIGNAL* reply = new_reply(request, Q::kEntries + 3 * Q::kEntrySize);
      ose::put32(reply, Q::kCount, 5);  // more than it holds
      const uint32_t entries[3][3] = {{0, 0, 0x8010}, {1, 1, 0}, {0x26, 7, 0xABCDEF01}};
      for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) ose::put32(reply, Q::kEntries + Q::kEntrySize * i + 4 * j, entries[i][j]);
      return reply;
    };
    EXPECT_EQ(hal("eth query"),
              "query interface succeeded\n"
              "  port 0: portid (0), porttype (Gigabit Ethernet), ifindex (0x8010)\n"
              "  port 1: portid (1), porttype (Fast Ethernet), ifindex (0x0)\n"
              "  port 2: portid (38), porttype (Unknown), ifindex (0xABCDEF01)\n");
    builders[HalEthIfQueryReq::kNumber] = [](ose::SIGNAL* request) { return new_reply(request, Q::kEntries - 1); };
    EXPECT_EQ(hal("eth query"), "query interface failed: reply of 31 bytes\n");
  });
}

TEST_F(HalEthMenus, CountersArePrintedByNameInTheirOrder) {
  runScripted([&] {
    const auto numbered = [](ose::SIGNAL* reply) {
      for (uint32_t i = 0; i < 24; ++i)
        if (32 + 4 * i + 4 <= ose::sigsize(&reply)) ose::put32(reply, 32 + 4 * i, 100 + i);
    };
    answers[HalEthIfQueryRxStatsReq::kNumber] = numbered;
    answers[HalEthIfQueryTxStatsReq::kNumber] = numbered;
    const std::string rcv = hal("eth stats rcv 8010");
    EXPECT_EQ(rcv.rfind("Receive statistics for interface 0x00008010:\n---------------------------------------\n"
                        "     r_short: 100\n  r_fragment: 101\n",
                        0),
              0u)
        << rcv;
    EXPECT_NE(rcv.find("\n r_broadcast: 112\n"), std::string::npos) << rcv;
    EXPECT_EQ(rcv.size() - rcv.rfind("     r_jumbo: 120\n"), sizeof "     r_jumbo: 120\n" - 1) << "the last";
    EXPECT_EQ(std::count(rcv.begin(), rcv.end(), '\n'), 23);
    const std::string xmit = hal("eth stats xmit 8010");
    EXPECT_EQ(xmit.rfind("Transmit statistics for interface 0x00008010:\n---------------------------------------\n"
                         "      x_short: 100\n",
                         0),
              0u)
        << xmit;
    EXPECT_NE(xmit.find("\nx_x_coll_late: 110\n"), std::string::npos) << xmit;
    EXPECT_NE(xmit.find("\n      x_abort: 123\n"), std::string::npos) << xmit;
    EXPECT_EQ(std::count(xmit.begin(), xmit.end(), '\n'), 26);
  });
}

TEST_F(HalEthMenus, ThePortDumpShowsIdentityAndBothBlocks) {
  runScripted([&] {
    answers[D::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, D::kPortType, 7);
      ose::put32(reply, D::kPortId, 3);
      ose::put32(reply, D::kQueryIfIndex, 0x8010);
      ose::put32(reply, D::kIfState, 9);
      ose::put32(reply, D::kIfHandle, 16);
      ose::put32(reply, D::kTargetBlade, 2);
      ose::put32(reply, D::kDmuId, 1);
      ose::put32(reply, D::kPortNumber, 4);
      const size_t a = D::kRequested, o = D::kApplied;
      ose::put8(reply, a + D::kDuplex, 1);
      for (uint8_t i = 0; i < 6; ++i) ose::put8(reply, a + D::kPortMac + i, uint8_t(0xA0 + i));
      ose::put8(reply, a + D::kSpeed, 3);
      ose::put8(reply, a + D::kJumbo, 1);
      ose::put16(reply, a + D::kIngressContext, 0x12);
      ose::put32(reply, a + D::kUnicastQBase, 3);
      ose::put32(reply, a + D::kIpMtu, 1500);
      ose::put8(reply, a + D::kIpEncaps, 3);
      ose::put32(reply, a + D::kVrrpMask, 0x5);
      ose::put8(reply, a + D::kSaLookupFilter, 1);
      ose::put32(reply, a + D::kDefaultVlan, 4095);
      ose::put32(reply, a + D::kObservingIfIndex, 0x8020);
      ose::put8(reply, o + D::kSpeed, 2);
      ose::put8(reply, o + D::kMode, 1);
      ose::put8(reply, o + D::kIpEncaps, 9);
    };
    const std::string shown = hal("eth dbgquery 8010");
    const std::string head =
        "debug query interface succeeded:\n-------------------------------------\nPort ID: (3)\nDMU: (DMU_B)\n"
        "Subport: (4)\nNP:  (2)\nIfIndex: (0x00008010)\nIfHandle: (0x00000010:16)\nPort Type: (Unknown)\n"
        "Port State: (Unknown)\nAdmin Configuration:\n========================================\n"
        "                 Duplex: (Full)\n               Port MAC: (A0:A1:A2:A3:A4:A5)\n"
        "             Router MAC: (00:00:00:00:00:00)\n            Honor Pause: (Disabled)\n"
        "            Jumbo Frame: (Enabled)\n                Autoneg: (Disabled)\n                  Speed: (UNKN)\n"
        "                   Mode: (Normal)\n        Ingress Context: (0x0012:18)\n     Unicast Queue Base: 3\n"
        "Unicast Max Queue Index: 0\n   Multicast Queue Base: 0\n  Mcast Max Queue Index: 0\n"
        "             IP Enabled: (Disabled)\n           IP IF Encaps: (Eth-attached TTE)\n"
        "                 IP MTU: (1500)\n               IP Realm: (0)\n          IP Subscriber: (0)\n"
        "       VRRP active mask: (0x0005)\n        Brouter Enabled: (Disabled)\n"
        "         SA Lkp Enabled: (Disabled)\n     SA Lkp Fail Action: (Filter)\n"
        "    Ingress Flt Enabled: (Disabled)\n      Untagged Priority: (0)\n           Default VLAN: (4095)\n"
        "Ignore VLAN tag Enabled: (Disabled)\n  Observing Port Enable: (Disabled)\n"
        "Mirrored TX Port Enable: (Disabled)\nMirrored RX Port Enable: (Disabled)\n"
        "         Observing Port: 0x00008020\nOper Configuration:\n========================================\n";
    EXPECT_EQ(shown.substr(0, head.size()), head);
    const std::string oper = shown.substr(head.size());
    EXPECT_NE(oper.find("                  Speed: (1 Gb/s)\n                   Mode: (Loopback)\n"), std::string::npos)
        << oper;
    EXPECT_NE(oper.find("           IP IF Encaps: (UNKN)\n"), std::string::npos) << oper;
    EXPECT_EQ(std::count(oper.begin(), oper.end(), '\n'), 30);
    const struct {
      uint32_t dmu, state;
      const char *dmuText, *stateText;
    } named[] = {{0, 0, "DMU_A", "Down"},
                 {2, 1, "DMU_C", "Unregistered"},
                 {3, 5, "DMU_D", "Disabling"},
                 {4, 6, "Unknown", "Unknown"}};
    for (const auto& n : named) {
      answers[D::kNumber] = [&n](ose::SIGNAL* reply) {
        ose::put32(reply, D::kDmuId, n.dmu);
        ose::put32(reply, D::kIfState, n.state);
      };
      const std::string out = hal("eth dbgquery 1");
      EXPECT_NE(out.find(std::string("DMU: (") + n.dmuText + ")\n"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string("Port State: (") + n.stateText + ")\n"), std::string::npos) << out;
    }
  });
}

// The leaves on the port service of the agent of NP 2 on the model: a
// port registered, configured, shown, enabled and removed again.
TEST_F(HalEthMenus, APortOfTheModelRegisteredConfiguredShownAndRemoved) {
  runShellOnAgent([&] {
    const std::string list = hal("eth query");
    EXPECT_EQ(
        list.rfind("query interface succeeded\n  port 0: portid (0), porttype (Gigabit Ethernet), ifindex (0x0)\n", 0),
        0u)
        << list;
    EXPECT_EQ(hal("eth reg 1 8010"), "reg interface succeeded\n");
    EXPECT_NE(hal("eth query").find("  port 1: portid (1), porttype (Gigabit Ethernet), ifindex (0x8010)\n"),
              std::string::npos);
    EXPECT_EQ(hal("eth config 8010 jumbo 1 def_vlan 12"), "config interface succeeded\n");
    const std::string dump = hal("eth dbgquery 8010");
    EXPECT_NE(dump.find("Port ID: (1)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("IfIndex: (0x00008010)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("            Jumbo Frame: (Enabled)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("           Default VLAN: (12)\n"), std::string::npos) << dump;
    EXPECT_EQ(hal("eth enable 8010"), "enable interface succeeded\n");
    EXPECT_EQ(hal("eth disable 8010"), "disable interface succeeded\n");
    EXPECT_EQ(hal("eth enable 1234"), "enable interface failed: rc = 1\n") << "an unknown ifIndex";
    EXPECT_EQ(hal("eth reg 40 8020"), "reg interface failed: rc = 1\n") << "a port id the NP lacks";
    EXPECT_EQ(hal("eth dereg 8010"), "dereg interface succeeded\n");
    EXPECT_EQ(hal("eth dbgquery 8010"), "debug query interface failed: rc = 1\n");
  });
}

}  // namespace
}  // namespace hal::test
