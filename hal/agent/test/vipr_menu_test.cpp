// The debug shell's "vipr" menu: each leaf's words, its request and what it
// prints, against a scripted agent and the IP forwarding of the NP model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalViprMenus = ScriptedShellTest;
using Bytes = std::vector<uint8_t>;

TEST_F(HalViprMenus, EachLeafSendsItsFieldsAndPrintsItsOutcome) {
  const struct {
    const char* line;
    ose::SIGSELECT number;
    ose::OSBUFSIZE size;
    std::vector<Sent> fields;  // every other byte 0
    std::string out;
  } cases[] = {
      {"realm add 3 7", 4436, 48, {{28, 4, 3}, {32, 1, 7}, {40, 1, 0}, {44, 4, 22}}, "realm add succeeded\n"},
      {"realm rm 3", 4438, 32, {{28, 4, 3}}, "realm rm succeeded\n"},
      {"fwd add 0 10.1.0.0 16 10.1.1.1 3001",
       4420,
       56,
       {{32, 2, 1}, {36, 4, 0x0A010000}, {40, 4, 16}, {44, 4, 0x0A010101}, {48, 4, 0x3001}},
       "fwd add succeeded\n"},
      {"fwd add 2 10.1.0.0 16 10.1.1.1 3001 1",
       4420,
       56,
       {{28, 4, 2}, {32, 2, 1}, {36, 4, 0x0A010000}, {40, 4, 16}, {44, 4, 0x0A010101}, {48, 4, 0x3001}, {52, 1, 1}},
       "fwd add succeeded\n"},
      {"fwd add 0 10.1 16 10.1.1.1 3001",  // an address that is not one
       4420,
       56,
       {{32, 2, 1}, {36, 4, 0xFFFFFFFF}, {40, 4, 16}, {44, 4, 0x0A010101}, {48, 4, 0x3001}},
       "fwd add succeeded\n"},
      {"fwd rm 1 10.1.0.0 16",
       4422,
       44,
       {{28, 4, 1}, {32, 2, 1}, {36, 4, 0x0A010000}, {40, 4, 16}},
       "fwd rm succeeded\n"},
      {"arp add 1 10.0.0.9 3001 2:0:0:0:0:9",
       4426,
       52,
       {{28, 4, 1}, {32, 2, 1}, {36, 4, 0x0A000009}, {40, 4, 0x3001}, {44, 2, 0x0200}, {48, 2, 0x0009}},
       "arp add succeeded\n"},
      {"arp find 1 10.0.0.9 3001",
       4430,
       52,
       {{28, 4, 1}, {32, 2, 1}, {36, 4, 0x0A000009}, {40, 4, 0x3001}},
       "arp query succeeded\n"},
      {"arp rm 1 10.0.0.9 3001",
       4428,
       44,
       {{28, 4, 1}, {32, 2, 1}, {36, 4, 0x0A000009}, {40, 4, 0x3001}},
       "arp rm succeeded\n"},
      {"intf add 0 3001 5", 4416, 56, {{32, 4, 0x3001}, {40, 4, 1500}, {48, 4, 5}}, "if add succeeded\n"},
      {"intf add 4 3001 5 9000",
       4416,
       56,
       {{28, 4, 4}, {32, 4, 0x3001}, {40, 4, 9000}, {48, 4, 5}},
       "if add succeeded\n"},
      {"intf rm 4 3001", 4418, 36, {{28, 4, 4}, {32, 4, 0x3001}}, "if rm succeeded\n"},
      {"intf vrrp 4 3001 1 9",
       4440,
       40,
       {{28, 4, 4}, {32, 4, 0x3001}, {36, 1, 1}, {37, 1, 9}},
       "set VRRP state succeeded\n"},
  };
  runScripted([&] {
    for (const auto& c : cases) answers[c.number] = [](ose::SIGNAL*) {};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      EXPECT_EQ(hal(std::string("vipr ") + c.line), c.out);
      const auto sent = got(c.number);
      ASSERT_FALSE(sent.empty());
      const Bytes& sig = sent.back();
      ASSERT_EQ(sig.size(), size_t{c.size});
      EXPECT_EQ(ose::get32(sig.data(), HalHeader::kTag), 1234u);
      EXPECT_EQ(Bytes(sig.begin() + HalHeader::kSize, sig.end()), request_body(sig.size(), c.fields));
    }
  });
}

TEST_F(HalViprMenus, TooFewWordsFailuresAndTimeOuts) {
  runScripted([&] {
    const struct {
      const char* line;
      int words;
    } few[] = {{"realm add 3", 1},        {"realm rm", 0},         {"fwd add 0 1.2.3.4 8 1.1.1.1", 4},
               {"fwd find 0 1.2.3.4", 2}, {"fwd rm 0 1.2.3.4", 2}, {"arp add 0 1.2.3.4 3001", 3},
               {"arp find 0 1.2.3.4", 2}, {"arp rm 0", 1},         {"arp test 0 1.2.3.4 3001", 3},
               {"intf add 0 3001", 2},    {"intf rm 0", 1},        {"intf vrrp 0 3001 1", 3},
               {"stats global 0", 1},     {"stats intf 3001", 1}};
    for (const auto& f : few)
      EXPECT_EQ(hal(std::string("vipr ") + f.line), "hal: Invalid number of params " + std::to_string(f.words) + ".\n")
          << f.line;
    EXPECT_TRUE(agent->got.empty()) << "nothing sent";
    answers[HalViprRealmAddReq::kNumber] = [](ose::SIGNAL* reply) {
      fail(reply, 7);
      ose::put8(reply, HalHeader::kStatus, 1);
    };
    EXPECT_EQ(hal("vipr realm add 300 7"), "realm add failed: rc = 1\n");
    EXPECT_EQ(hal("vipr fwd add 0 10.1.0.0 16 10.1.1.1 3001"), "fwd add failed: receive timeout\n");
    builders[HalViprFwdQueryReq::kNumber] = [](ose::SIGNAL* request) { return new_reply(request, 60); };
    EXPECT_EQ(hal("vipr fwd find 0 10.1.0.0 16"), "fwd query failed: reply of 60 bytes\n") << "read within its size";
  });
}

TEST_F(HalViprMenus, ARouteQueryShowsWhatWasSearchedAndWhatWasFound) {
  runScripted([&] {
    answers[HalViprFwdQueryReq::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, 36, 0x0A010000);  // masked by the agent
      ose::put32(reply, 48, 0x0A000000);
      ose::put16(reply, 52, 8);
      ose::put32(reply, 56, 0x0A010101);
      ose::put32(reply, 60, 0x3001);
    };
    EXPECT_EQ(hal("vipr fwd find 0 10.1.2.3 16 99"),
              "Search parameters: \n    IP address: 10.1.0.0\n    prefix len: 16\nFwd entry parameters: \n"
              "    IP address: 10.0.0.0\n    prefix len: 8\n      next hop: 10.1.1.1\n  IP interface: 0x3001\n");
    const Bytes sent = got(HalViprFwdQueryReq::kNumber).back();
    EXPECT_EQ(ose::get32(sent.data(), 36), 0x0A010203u);
    EXPECT_EQ(ose::get16(sent.data(), 40), 16) << "the fourth word unread";
  });
}

TEST_F(HalViprMenus, ArpTestAddsConsecutiveAddressesUntilTheFirstFailure) {
  runScripted([&] {
    std::vector<uint32_t> added;
    answers[HalViprArpAddReq::kNumber] = [&](ose::SIGNAL* reply) {
      added.push_back(ose::get32(reply, 36));
      if (added.size() == 5) ose::put8(reply, HalHeader::kStatus, 1);
    };
    EXPECT_EQ(hal("vipr arp test 0 10.0.0.254 3001 3"), "arp add succeeded\narp add succeeded\narp add succeeded\n");
    EXPECT_EQ(added, (std::vector<uint32_t>{0x0A0000FE, 0x0A0000FF, 0x0A000100}));
    for (const Bytes& sig : got(HalViprArpAddReq::kNumber)) {
      EXPECT_EQ(ose::get32(sig.data(), 40), 0x3001u);
      EXPECT_EQ(Bytes(sig.begin() + 44, sig.begin() + 50), Bytes(6, 0)) << "a zero MAC address";
    }
    EXPECT_EQ(hal("vipr arp test 0 10.0.0.254 3001 0"), "");
    EXPECT_EQ(added.size(), 3u) << "count 0 sends nothing";
    EXPECT_EQ(hal("vipr arp test 0 10.0.0.1 3001 100000"), "arp add succeeded\narp add failed: rc = 1\n")
        << "the first failure ends the test";
    EXPECT_EQ(added.size(), 5u);
    answers.clear();
    EXPECT_EQ(hal("vipr arp test 0 10.0.0.1 3001 2"), "arp add failed: receive timeout\n");
  });
}

TEST_F(HalViprMenus, StatisticsPrintEachCounterOnItsLine) {
  runScripted([&] {
    answers[HalViprGlobalStatsReq::kNumber] = [](ose::SIGNAL* reply) {
      for (uint32_t at = 40; at < 104; at += 4) ose::put32(reply, at, at);
      for (uint32_t at = 104; at < 264; at += 8) {
        ose::put32(reply, at, 0xFFFF);  // the high word is not shown
        ose::put32(reply, at + 4, at);
      }
    };
    const std::string global = hal("vipr stats global 0 1");
    EXPECT_EQ(std::count(global.begin(), global.end(), '\n'), 2 + 36) << global;
    EXPECT_EQ(
        global.rfind("IP Global Statistics:\n------------------------------\nip_ing_version_mismatch:        40\n", 0),
        0u)
        << global;
    EXPECT_NE(global.find("\n  ip_frags_len_below_iphl:      144\n"), std::string::npos) << global;
    EXPECT_NE(global.find("\nip_hal_vipr_no_credits_burst:   256\n"), std::string::npos) << global;
    EXPECT_EQ(got(HalViprGlobalStatsReq::kNumber).back()[32], 1) << "the reset flag";
    answers[HalViprIntfStatsReq::kNumber] = [](ose::SIGNAL* reply) {
      ose::put32(reply, 28, 0x3001);
      for (uint32_t at = 40; at < 120; at += 8) ose::put32(reply, at + 4, at);
    };
    const std::string intf = hal("vipr stats intf 3001 0");
    EXPECT_EQ(intf.rfind("Interface statistics for interface  0x3001\n--------------------------------------\n"
                         "ip_ing_intf_discard_dgrams: 40\n",
                         0),
              0u)
        << intf;
    EXPECT_NE(intf.find("\nip_ing_uc_intf_frames:      56\n"), std::string::npos) << intf;
    EXPECT_EQ(std::count(intf.begin(), intf.end(), '\n'), 12);
  });
}

// The leaves on the IP forwarding of the agent of NP 2 on the model: a
// realm, its interface and a route, found again (shown by the IP layer's
// interface id).
TEST_F(HalViprMenus, ARouteAddedOnTheModelIsFound) {
  runShellOnAgent([&] {
    // A port's ifIndex names its layer in its top four bits: 8, Ethernet.
    EXPECT_EQ(hal("eth reg 1 80000200"), "reg interface succeeded\n");
    EXPECT_EQ(hal("vipr realm add 3 7"), "realm add succeeded\n");
    EXPECT_EQ(hal("vipr intf add 3 80000200 3001"), "if add succeeded\n");
    EXPECT_EQ(hal("vipr fwd add 3 10.1.0.0 16 10.1.1.1 80000200"), "fwd add succeeded\n");
    const std::string found = hal("vipr fwd find 3 10.1.2.3 16");
    EXPECT_NE(found.find("Fwd entry parameters: \n    IP address: 10.1.0.0\n    prefix len: 16\n"
                         "      next hop: 10.1.1.1\n  IP interface: 0x3001\n"),
              std::string::npos)
        << found;
    EXPECT_EQ(hal("vipr realm add 255 1"), "realm add failed: rc = 1\n");
    EXPECT_EQ(hal("vipr fwd find 9 10.1.2.3 16"), "fwd query failed: rc = 1\n") << "no such realm";
  });
}

}  // namespace
}  // namespace hal::test
