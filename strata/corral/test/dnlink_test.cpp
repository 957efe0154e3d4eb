// The downlinks of the virtual-services layer to the IP layers of its
// vRouters: made once the start-up replay is over, once per vRouter, again
// after a refusal; found by vRouter and state; their state changes; the
// application ARP push; the IP layer's acknowledgements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corral_fixture.h"
#include "hal/api/fake_hal_agent.h"
#include "ose/bytes.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

// The expected debug lines spell this number out ("for 5", "vrouter 5"), so a new value means new
// texts there. kVrouter + 1 has to stay without a downlink, as one case looks it up and expects
// none.
constexpr uint8_t kVrouter = 5;

class CorralDownlinks : public CorralTest {
 protected:
  // A started Corral (its replay over) and the IP layer of kVrouter.
  void withIpLayer(const std::function<void(CorralProcess&, TestIpLayer&)>& body) {
    run([&] {
      broker.start();
      CorralProcess process(kTestVSwitch);
      TestIpLayer ip(kVrouter);
      // makeDownLink makes nothing while the start-up replay runs, so the body may start only once
      // it is over. A failed ASSERT returns from this lambda alone: the body is then skipped.
      ASSERT_TRUE(await([&] { return process.corral->cairnInitComplete != 0; }));
      body(process, ip);
    });
  }
  // Stacks the downlink inside the Corral's process and looks it up whatever its state, so one
  // that is not up yet is returned too; after a refusal the result is null. The static_cast holds
  // because TestCorral::l_newIf builds each downlink as a ProbeDnlink.
  static ProbeDnlink* made(CorralProcess& process, uint8_t vrouter = kVrouter) {
    process.act([&] { process.corral->makeDownLink(vrouter); });
    settle();
    return static_cast<ProbeDnlink*>(process.corral->findVdlNoState(vrouter));
  }
};

TEST_F(CorralDownlinks, NoneIsMadeWhileTheStartUpReplayRuns) {
  run([&] {
    // Must be set before the Corral starts, or its replay could finish before makeDownLink is
    // called.
    broker.holdReplays = true;
    broker.start();
    CorralProcess process(kTestVSwitch);
    TestIpLayer ip(kVrouter);
    process.act([&] { process.corral->makeDownLink(kVrouter); });
    EXPECT_TRUE(hasLine("Not making downlink for 5, replay in progress"));
    EXPECT_TRUE(process.corral->l_dnlinks().empty());
    // held() is read again after each settle, so a replay that arrives meanwhile is released as
    // well.
    while (broker.held() > 0) {
      broker.release();
      settle();
    }
  });
}

TEST_F(CorralDownlinks, TwoCallsStackOnceAndTheDownlinkComesUp) {
  withIpLayer([&](CorralProcess& process, TestIpLayer&) {
    ProbeDnlink* dnlink = made(process);
    ASSERT_NE(dnlink, nullptr);
    process.act([&] { process.corral->makeDownLink(kVrouter); });
    EXPECT_EQ(process.corral->l_dnlinks().size(), 1u);
    EXPECT_TRUE(hasLine("Downlink to VIPR for 5 already exists"));
    EXPECT_TRUE(hasLine("CORRAL downlink created - 1"));
    // findVdl finds a downlink only while it is up, so the wait has to come before that lookup.
    EXPECT_TRUE(await([&] { return dnlink->lif_getState() == kUp; }));
    EXPECT_EQ(process.corral->findVdl(kVrouter), dnlink);
    EXPECT_EQ(dnlink->vrouter(), kVrouter);
    EXPECT_EQ(process.corral->findVdlNoState(kVrouter + 1), nullptr);
    const std::string name = dnlink->lif_nameStr();
    EXPECT_TRUE(hasLine(std::string(process.corral->l_nameStr()) + " IF state changed to UP for " + name + " "));
    EXPECT_TRUE(hasLine("Sending routes to VIPR for vrouter 5, " + name));
  });
}

TEST_F(CorralDownlinks, ARefusedStackRaisesItsEventAndTheNextCallTriesAgain) {
  withIpLayer([&](CorralProcess& process, TestIpLayer&) {
    // TestCorral::l_newIf reads this flag in the Corral's process, so it is changed there, as a
    // step between the Corral's own.
    process.act([&] { process.corral->refusesInterfaces = true; });
    EXPECT_EQ(made(process), nullptr);
    ASSERT_EQ(events(corral_evt_bad_dnlink_create.id), 1);
    // The event carries the refused vRouter as a single byte at 0x50.
    EXPECT_EQ(last(corral_evt_bad_dnlink_create.id)->bytes.at(0x50), kVrouter);
    process.act([&] { process.corral->refusesInterfaces = false; });
    EXPECT_NE(made(process), nullptr);
    // The count stays at one: the successful second attempt raises nothing.
    EXPECT_EQ(events(corral_evt_bad_dnlink_create.id), 1);
  });
}

TEST_F(CorralDownlinks, OnlyUpAndDownReachTheLayerAndOnlyAnUpDownlinkIsFound) {
  withIpLayer([&](CorralProcess& process, TestIpLayer&) {
    ProbeDnlink* dnlink = made(process);
    ASSERT_TRUE(await([&] { return dnlink->lif_getState() == kUp; }));
    struct Case {
      LayerIfState state;
      const char* line;  // none: nothing reaches the layer
      bool found;
    };
    // The order matters. The downlink is already up when the loop starts, and the two silent
    // states come first, so the kUp case is again a real change. The last case leaves it down.
    const Case cases[] = {
        {kTesting, nullptr, false},
        {kUninitialized, nullptr, false},
        {kUp, " IF state changed to UP for ", true},
        {kDown, " IF state changed to DOWN for ", false},
    };
    for (const Case& c : cases) {
      // Coming up has already written an UP line and a routes line, and each case may add more.
      // Only lines past this mark belong to the current case.
      const size_t before = debugLines().size();
      process.act([&] { dnlink->force(c.state); });
      std::vector<std::string> lines = debugLines();
      lines.erase(lines.begin(), lines.begin() + long(before));
      // The line ends in a blank after the interface name, and the count below compares whole
      // lines, so the blank is needed.
      const std::string expected =
          c.line ? std::string(process.corral->l_nameStr()) + c.line + dnlink->lif_nameStr() + " " : "";
      // Searches for a change to whatever state, not just the expected one, so that a silent case
      // fails on a line about another state too.
      const bool reached = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                             return line.find(" IF state changed to ") != std::string::npos;
                           }) > 0;
      EXPECT_EQ(reached, c.line != nullptr) << c.state;
      if (c.line) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << c.state;
      }
      // Only up re-sends; down withdraws nothing.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& line) { return line.rfind("Sending routes to VIPR", 0) == 0; }),
                c.state == kUp ? 1 : 0)
          << c.state;
      // The two lookups part here: findVdl follows the state, while findVdlNoState returns the
      // same downlink in all four cases.
      EXPECT_EQ(process.corral->findVdl(kVrouter) != nullptr, c.found) << c.state;
      EXPECT_EQ(process.corral->findVdlNoState(kVrouter), dnlink) << c.state;
    }
  });
}

TEST_F(CorralDownlinks, ACorralThatEndsRemovesItsDownlinksWhileItIsWhole) {
  withIpLayer([&](CorralProcess& process, TestIpLayer&) {
    ASSERT_NE(made(process), nullptr);
    // The Corral is destroyed in its own process, and its downlinks go with it. Once
    // process.corral is null, no pointer to either may be used; only the recorded lines are left
    // to check.
    send_new(TestCorral::kQuit, process.pid);
    ASSERT_TRUE(await([&] { return process.corral == nullptr; }));
    EXPECT_TRUE(hasLine("CORRAL downlink removed - 1"));
  });
}

TEST_F(CorralDownlinks, NewInterfacesAreDownlinksOnly) {
  run([&] {
    broker.start();
    CorralProcess process(kTestVSwitch);
    process.act([&] {
      Corral& corral = *process.corral;
      // The qualified call bypasses TestCorral's override, which would return a ProbeDnlink, and
      // reaches the choice made by Corral itself.
      EXPECT_EQ(corral.Corral::l_newIf(makeLayerIfId(kUplink, 7)), nullptr);
      std::unique_ptr<LayerIf> lif = corral.Corral::l_newIf(makeLayerIfId(kDownlink, 7));
      ASSERT_NE(dynamic_cast<CorralDnlink*>(lif.get()), nullptr);
      EXPECT_EQ(lif->lif_id(), makeLayerIfId(kDownlink, 7));
      // The test owns this interface. It is ended within the step, while the Corral it refers to
      // still exists and in that Corral's process.
      lif.reset();
    });
    EXPECT_TRUE(hasLine("CORRAL downlink created - 7"));
    EXPECT_TRUE(hasLine("CORRAL downlink removed - 7"));
  });
}

TEST_F(CorralDownlinks, AnArpEntryGoesOnlyOverAnUpDownlink) {
  withIpLayer([&](CorralProcess& process, TestIpLayer& ip) {
    // There are two distinct failures: with no downlink at all the event is dnlnk_unavailable, and
    // with one that exists but is down it is dnlnk_disabled.
    process.act([&] { process.corral->sendArpEntryToVIPR(kVrouter, 0x0A000001, true); });
    EXPECT_EQ(events(corral_evt_dnlnk_unavailable.id), 1);
    ProbeDnlink* dnlink = made(process);
    ASSERT_TRUE(await([&] { return dnlink->lif_getState() == kUp; }));
    process.act([&] { dnlink->force(kDown); });
    process.act([&] { process.corral->sendArpEntryToVIPR(kVrouter, 0x0A000001, true); });
    EXPECT_EQ(events(corral_evt_dnlnk_disabled.id), 1);
    // Neither failed attempt sent a signal, so the two sent below are exactly entries 0 and 1 of
    // the list.
    EXPECT_TRUE(ip.of(VIPR_LCM_appArp).empty());

    process.act([&] { dnlink->force(kUp); });
    process.act([&] {
      process.corral->sendArpEntryToVIPR(kVrouter, 0x0A000001, true);
      process.corral->sendArpEntryToVIPR(kVrouter, 0x0A000002, false);
    });
    settle();
    const std::vector<std::vector<uint8_t>> sent = ip.of(VIPR_LCM_appArp);
    ASSERT_EQ(sent.size(), 2u);
    // Entry 0 is the add of 0x0A000001, with 1 in byte 24; entry 1 is the removal of 0x0A000002,
    // with 0 there. The receiver's interface index is at 12 and the sender's at 16.
    for (size_t i = 0; i < 2; ++i) {
      const uint8_t* b = sent[i].data();
      EXPECT_EQ(sent[i].size(), 40u);
      EXPECT_EQ(ose::get32(b, 8), 0u);
      EXPECT_EQ(ose::get32(b, 12), dnlink->lif_peerIndex().word);
      EXPECT_EQ(ose::get32(b, 16), dnlink->lif_ifIndex().word);
      EXPECT_EQ(ose::get32(b, 20), 1u);
      EXPECT_EQ(b[24], i == 0 ? 1 : 0);
      EXPECT_EQ(ose::get32(b, 32), i == 0 ? 0x0A000001u : 0x0A000002u);
    }
    EXPECT_TRUE(hasLine("sending IP Application Arp message to VIPR for addr 0xa000001, add= 1"));
    EXPECT_EQ(events(corral_evt_dnlnk_unavailable.id) + events(corral_evt_dnlnk_disabled.id), 2);
  });
}

TEST_F(CorralDownlinks, AnAcknowledgementNotNamingAnInterfaceOfTheLayerRaisesItsEvent) {
  withIpLayer([&](CorralProcess& process, TestIpLayer& ip) {
    ProbeDnlink* dnlink = made(process);
    ASSERT_NE(dnlink, nullptr);
    const uint32_t own = dnlink->lif_ifIndex().word;
    const uint32_t peer = makeIfIndex(makeLayerId(kIp, kVrouter), makeLayerIfId(kUplink, 1)).word;
    // Each bad destination is wrong in one part only: this one has the downlink's interface id
    // under the layer of vSwitch 4, the next has the right layer with interface 99, which was
    // never made.
    const uint32_t otherLayer = makeIfIndex(makeLayerId(kCorral, kTestVSwitch + 1), dnlink->lif_id()).word;
    const uint32_t unknownIf = makeIfIndex(process.corral->l_layerId(), makeLayerIfId(kDownlink, 99)).word;
    struct Case {
      ose::SIGSELECT number;
      uint32_t dest;
      ose::OSBUFSIZE bytes;
      const loadmod::EventRecord* event;  // none: good
    };
    const Case cases[] = {
        {VIPR_LCM_ackPolRts, own, 40, nullptr},
        {VIPR_LCM_ackNatRange, own, 40, nullptr},
        {VIPR_LCM_ackPolRts, otherLayer, 40, &corral_evt_bad_vipr_ack_pol_rt},
        {VIPR_LCM_ackNatRange, unknownIf, 40, &corral_evt_bad_vipr_ack_nat_range},
        {VIPR_LCM_ackPolRts, otherLayer, 16, nullptr},  // shorter than its header: only a line
    };
    for (const Case& c : cases) {
      const int before3 = events(corral_evt_bad_vipr_ack_pol_rt.id),
                before4 = events(corral_evt_bad_vipr_ack_nat_range.id);
      ip.acknowledge(process.pid, c.number, c.dest, peer, c.bytes);
      // Sums both events, so a good acknowledgement must raise neither. For a bad one, last()
      // below tells which was raised; that works because the table expects each event only once.
      const int raised =
          events(corral_evt_bad_vipr_ack_pol_rt.id) - before3 + events(corral_evt_bad_vipr_ack_nat_range.id) - before4;
      EXPECT_EQ(raised, c.event ? 1 : 0) << std::hex << c.number << " " << c.dest;
      if (!c.event) continue;
      const SeenEvent* seen = last(c.event->id);
      ASSERT_NE(seen, nullptr);
      // The event holds the acknowledgement's source at 0x50 and its destination at 0x54.
      EXPECT_EQ(seen->word(0x50), peer);
      EXPECT_EQ(seen->word(0x54), c.dest);
    }
    EXPECT_TRUE(hasLine("IP layer signal 0xf04 too short"));
  });
}

TEST_F(CorralDownlinks, TheRegisteredAgentGetsPoolsThenNatThenServicesAMillisecondApart) {
  run([&] {
    broker.start();
    hal::test::FakeHalAgent agent;
    agent.plan(0x11a0, hal::test::Answer::late, 100);
    agent.start();
    CorralProcess process(kTestVSwitch);
    std::vector<std::string> log;
    std::vector<TestTable*> tables;
    process.act([&] {
      // Made in another order than they are replayed.
      for (uint16_t kind : {kKindVirtualService, kKindStaticNat, kKindProxyIp, kKindDynamicNat}) {
        auto* table = new TestTable(process.corral, kind);
        table->replayLog = &log;
        // Index 2 is added before index 1, yet the log must show n1 before n2: the replay goes by
        // index, not by order of adding.
        for (uint16_t index : {2, 1}) {
          auto* record = new TestRecord;
          record->index = index;
          record->name = "n" + std::to_string(index);
          // The entity table takes the record over and frees it through freeEntity when the table
          // ends.
          table->entities.addEntity(record);
        }
        tables.push_back(table);
      }
    });
    // Four kinds with two records each make eight lines.
    ASSERT_TRUE(await([&] { return log.size() == 8; }, 1000)) << log.size();
    EXPECT_TRUE(process.corral->registeredWithHal());
    std::vector<std::string> order;
    // A line is "<kind> <name> <ms>". Cutting at the last blank turns "14 n1 120" into "14 n1",
    // which keeps the time out of the order check; the ms helper below takes the other part.
    for (const std::string& line : log) order.push_back(line.substr(0, line.rfind(' ')));
    EXPECT_EQ(order, (std::vector<std::string>{"14 n1", "14 n2", "13 n1", "13 n2", "12 n1", "12 n2", "8 n1", "8 n2"}));
    const auto ms = [&](size_t i) { return std::stoul(log[i].substr(log[i].rfind(' ') + 1)); };
    // Entries 0 to 3, kinds 14 and 13, share one millisecond; entries 6 and 7 are the two records
    // of kind 8, one apart. Exact comparison works because the clock is virtual.
    EXPECT_EQ(ms(3), ms(0)) << "no pause before the services";
    EXPECT_EQ(ms(7) - ms(6), 1u) << "a millisecond after each service";
    // The tables point to the Corral, so they are deleted in its process before it ends.
    process.act([&] {
      for (TestTable* table : tables) delete table;
    });
  });
}

}  // namespace
}  // namespace strata::test
