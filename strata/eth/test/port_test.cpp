// The Ethernet port layer on the standalone kernel with a fake HAL agent and
// the fake broker: its start and record, its state, the layers stacked on
// it (played by the test), their link state, the LAG's configuration, the
// default VLAN, the bandwidth resources and bad control signals.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "strata/eth/eth_signals.h"
#include "strata/eth/eth_tables.h"
#include "port_fixture.h"
#include "hal/agent/hal_signals.h"
#include "strata/layer/lcm.h"

namespace strata::test {
namespace {

// Drives one port at a time through signals from its agent, from layers played by Upper and from
// table requests, and reads the outcome from the port, from the agent's recorded requests and from
// the broker's stored rows. Configuration changes are checked by their change masks: a test notes
// the length of the agent's request list, acts, and compares the masks sent since then. start()
// gives a Trelis board with an agent on processor 0, while the mirror tests mostly use a Vorn
// board through startVorn(). A port counts as up when its replay has ended, it has an uplink and
// its agent reports link.
constexpr uint32_t kEvtBadLcm = 0x320004;

// The default record of a 10/100 and of a gigabit port, as sent at start.
std::vector<uint8_t> defaultRecord(bool gigabit, const EthMac& portMac, const EthMac& routerMac) {
  std::vector<uint8_t> r(EthConfig::kSize, 0);
  // The first record after a registration announces its whole basic set of fields at once; later
  // records carry just the bits of what changed.
  ose::put32(r.data(), EthConfig::kChangeMask, 0x51FF);
  r[EthConfig::kDuplex] = gigabit ? 1 : 0;
  r[EthConfig::kAdvDuplex] = gigabit ? 1 : 2;
  portMac.toBytes(r.data() + EthConfig::kPortMac);
  routerMac.toBytes(r.data() + EthConfig::kRouterMac);
  // A gigabit port starts with fixed settings and autonegotiation off. A 10/100 port negotiates,
  // which is why it advertises more than its own speed and duplex values: 3 against 1, and 2
  // against 0.
  r[EthConfig::kAutoNeg] = gigabit ? 0 : 1;
  r[EthConfig::kSpeed] = gigabit ? 2 : 1;
  r[EthConfig::kAdvSpeed] = gigabit ? 2 : 3;
  ose::put32(r.data(), EthConfig::kDefVlan, 4095);
  return r;
}

// ---------------------------------------------------------------------------
// Start and state

TEST_F(Port, ARegisteredPortSendsItsWholeDefaultRecordAndIsDownWithoutUplink) {
  run({1, 2}, [&] {
    start();
    for (uint16_t p : {uint16_t(5), uint16_t(1)}) {
      SCOPED_TRACE("port " + std::to_string(p));
      // Port p's address is the module's base counted up by p, so port 5 must send base + 5 while
      // both ports send the same router MAC.
      EthMac mac = module->baseMac();
      mac.incr(p);
      EXPECT_EQ(record(p), defaultRecord(p == 1, mac, module->baseMac()));
      EXPECT_TRUE(port(p)->started());
      EXPECT_EQ(port(p)->l_getState(), kDown);
    }
    linkNotice(5, 1);
    EXPECT_TRUE(port(5)->linkIsUp());
    EXPECT_EQ(port(5)->l_getState(), kDown) << "link, but no uplink";
    EXPECT_FALSE(port(5)->enabled());
    EXPECT_EQ(port(6)->l_getState(), kDown);
  });
}

TEST_F(Port, APortIsUninitializedUntilItsConfigurationReplayEnds) {
  run({1, 2}, [&] {
    // Has to be set before start(), or the replays would already be over when the state is
    // checked.
    broker.holdReplays = true;
    start();
    // Registration with the agent does not wait for the replay; the configuration record does.
    EXPECT_TRUE(port(5)->halRegistered());
    EXPECT_EQ(port(5)->l_getState(), kUninitialized);
    EXPECT_FALSE(port(5)->started()) << "nothing sent before the replays";
    broker.holdReplays = false;
    // Letting one replay go can make the module ask for the next, so this settles and looks again
    // until none is held.
    while (broker.held()) {
      broker.release();
      settle();
    }
    EXPECT_EQ(port(5)->l_getState(), kDown);
    EXPECT_TRUE(port(5)->started());
  });
}

TEST_F(Port, OnTheSimulatorPortsLeaveUninitializedWithoutMirrorReplay) {
  run({3, 0}, [&] {
    startModule();
    settle();
    EXPECT_TRUE(module->mirrorReplayed());
    EXPECT_EQ(port(5)->l_getState(), kDown);
    // The table exists but is empty, so an empty replay is enough to let the ports leave the
    // uninitialized state.
    EXPECT_EQ(broker.table("PortMirrorConfig")->rows.size(), 0u);
  });
}

TEST_F(Port, AStackedPortIsUpOnceEnabledWithLinkAndTellsItsLinkState) {
  run({1, 2}, [&] {
    start();
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    ASSERT_EQ(ip.connect(5), 0u);
    EXPECT_EQ(ip.uplink.word, uplinkIndex(5).word);
    // The first uplink is what enables the port at the agent; the port stays down until link is
    // reported too.
    EXPECT_EQ(agent->count(hal::HalEthIfEnableReq::kEnable), 1);
    EXPECT_TRUE(port(5)->enabled());
    EXPECT_EQ(port(5)->l_getState(), kDown) << "no link yet";
    // Up, duplex 0, speed 1. The layer above must see these as half duplex and 100.
    linkNotice(5, 1, 0, 1);
    EXPECT_EQ(port(5)->l_getState(), kUp);
    const std::vector<uint8_t>* state = ip.linkState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->size(), 48u);
    EXPECT_EQ(ose::get32(state->data(), LCM_linkState::kPeer), ip.index.word);
    EXPECT_EQ(ose::get32(state->data(), LCM_linkState::kSender), uplinkIndex(5).word);
    EXPECT_EQ(ose::get32(state->data(), LCM_linkState::kState), uint32_t(kUp));
    // Three addresses are told: the one in use, the port's own default and the module's base. The
    // first two are equal until a LAG gives the port another MAC.
    EXPECT_EQ(EthMac(state->data() + LCM_linkState::kMac1), port(5)->operMac());
    EXPECT_EQ(ose::get32(state->data(), LCM_linkState::kSpeed), 100u);
    EXPECT_EQ(EthMac(state->data() + LCM_linkState::kMac2), port(5)->defaultMac());
    EXPECT_EQ(EthMac(state->data() + LCM_linkState::kMac3), module->baseMac());
    EXPECT_EQ(ose::get32(state->data(), kLinkStateHalfDuplex), 1u) << "autonegotiated half duplex";
    // Link is still up but with other duplex and speed values; the state must not pass through
    // down because of it.
    linkNotice(5, 1, 1, 0);
    EXPECT_EQ(port(5)->l_getState(), kUp) << "the same link again changes nothing";
    linkNotice(5, 0);
    EXPECT_EQ(port(5)->l_getState(), kDown);
    EXPECT_EQ(ose::get32(ip.linkState()->data(), LCM_linkState::kState), uint32_t(kDown));
  });
}

TEST_F(Port, OnTheSimulatorTheAgentsLinkNoticeWorksAsOnTheBoards) {
  run({3, 0}, [&] {
    agent = &addAgent("anvil", "ANVIL_PORT_SERVICE:0", portIds(1, 21));
    agent->start();
    startModule();
    settle();
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    ASSERT_EQ(ip.connect(5), 0u);
    EXPECT_TRUE(port(5)->enabled()) << "enabled at once on the simulator";
    EXPECT_EQ(port(5)->l_getState(), kDown);
    linkNotice(5, 1);
    EXPECT_EQ(port(5)->l_getState(), kUp);
    ASSERT_NE(ip.linkState(), nullptr);
    EXPECT_EQ(ose::get32(ip.linkState()->data(), LCM_linkState::kState), uint32_t(kUp));
  });
}

// ---------------------------------------------------------------------------
// Admission

struct Admission {
  LayerType first;   // the uplink already connected (0: none)
  LayerType second;  // the requester
  uint32_t result;
};

// What is already stacked decides the refusal: a LAG refuses the newcomer with 0x4000b, a VLAN
// with 0x4000c and an IP layer with 0x4000d. The one pair here that may share a port is two VLANs.
// Each case has its own run(), so no uplink is left from the case before.
TEST_F(Port, WhoMayStackOnAPort) {
  for (const Admission& c : std::vector<Admission>{{LayerType(0), kIp, 0},
                                                   {kIp, kVlan, 0x4000d},
                                                   {kLag, kVlan, 0x4000b},
                                                   {kIp, kIp, 0x4000d},
                                                   {kLag, kIp, 0x4000b},
                                                   {kVlan, kIp, 0x4000c},
                                                   {kVlan, kLag, 0x4000c},
                                                   {kVlan, kVlan, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    run({1, 2}, [&] {
      start();
      // Declared outside the if so that the first layer stays alive and connected while the second
      // one asks.
      std::unique_ptr<Upper> first;
      if (c.first) {
        first = std::make_unique<Upper>("first", c.first, 1);
        first->modulePid = modulePid;
        ASSERT_EQ(first->connect(5), 0u);
      }
      Upper second("second", c.second, 2);
      second.modulePid = modulePid;
      EXPECT_EQ(second.connect(5), c.result);
    });
  }
}

TEST_F(Port, TheEndOfAStackedProcessReachesEveryPortThatListsIt) {
  run({1, 2}, [&] {
    start();
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    ASSERT_EQ(ip.connect(5), 0u);
    // The same process on a second port must not bring a second attachment, or its death would be
    // reported twice.
    ASSERT_EQ(ip.connect(6), 0u);
    EXPECT_TRUE(port(5)->attachedTo(ip.peer.pid));
    EXPECT_TRUE(port(6)->attachedTo(ip.peer.pid));
    EXPECT_EQ(module->attachments().count(ip.peer.pid), 1u) << "one attachment for both ports";
    // The process ends without disconnecting, so the clean-up has to come from the attachment
    // alone.
    ose::kill_proc(ip.peer.pid);
    settle();
    for (uint16_t p : {uint16_t(5), uint16_t(6)}) {
      EXPECT_EQ(port(p)->ipUplink(), nullptr) << "port " << p;
      EXPECT_FALSE(port(p)->attachedTo(ip.peer.pid)) << "port " << p;
      EXPECT_EQ(port(p)->findBandwidthResource(3), nullptr) << "port " << p;
    }
    EXPECT_EQ(module->attachments().count(ip.peer.pid), 0u);
    // The real detach finds its two ports and is taken as valid; compare the next test, where the
    // same kind of signal raises an event.
    EXPECT_EQ(events(kEvtBadLcm), 0);
  });
}

TEST_F(Port, AForgedDetachOfAStackedProcessIsDropped) {
  run({1, 2}, [&] {
    start();
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    ASSERT_EQ(ip.connect(5), 0u);
    ose::SIGNAL* forged =
        LCM_detach::make(LCM_detach::kNumber, portIndex(5), LCM_hunt::peer(ip.index.layerId()), ip.peer.pid);
    ose::send(&forged, modulePid);
    settle();
    EXPECT_NE(port(5)->ipUplink(), nullptr);
    EXPECT_EQ(events(kEvtBadLcm), 1);
  });
}

// ---------------------------------------------------------------------------
// VLANs and LAGs

TEST_F(Port, TheFirstVlanTurnsBridgeRoutingOnAndTheLastOneLeavingTurnsItOff) {
  run({1, 2}, [&] {
    start();
    Upper one("vlan.1", kVlan, 10), two("vlan.2", kVlan, 11);
    one.modulePid = two.modulePid = modulePid;
    size_t from = agent->requests.size();
    ASSERT_EQ(one.connect(5), 0u);
    // 0x4100 is 0x4000, the bit sent when the default VLAN changes, plus 0x100 for bridge routing.
    EXPECT_EQ(masks(5, from), std::vector<uint32_t>{0x4100});
    EXPECT_EQ(record(5)[EthConfig::kBrouter], 1);
    ASSERT_EQ(two.connect(5), 0u);
    one.disconnect();
    // Taken again after the first VLAN has left, so the masks below come from the last departure
    // alone.
    from = agent->requests.size();
    two.disconnect();
    EXPECT_EQ(masks(5, from), std::vector<uint32_t>{0x4100});
    EXPECT_EQ(record(5)[EthConfig::kBrouter], 0);
    EXPECT_FALSE(port(5)->enabled()) << "no uplink left: disabled";
  });
}

TEST_F(Port, ALagSetsItsMembersConfigurationAndHearsItsLinkStateAgain) {
  run({1, 2}, [&] {
    start();
    Upper lag("lag.1", kLag, 1, 4);
    lag.modulePid = modulePid;
    ASSERT_EQ(lag.connect(5), 0u);
    const size_t from = agent->requests.size();
    const size_t states = lag.peer.count(LCM_linkState::kNumber);
    // The name follows the fixed part, so the buffer is longer than kSize: "vlan10" and its NUL
    // need 7 bytes.
    ose::SIGNAL* sig = ose::alloc(ETH_LCM_setCfg::kSize + 8, ETH_LCM_setCfg::kNumber);
    // Clears all but the signal number in the first 4 bytes: 4 + kSize + 4 is exactly the
    // allocated kSize + 8.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ETH_LCM_setCfg::kSize + 4);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x77};
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + ETH_LCM_setCfg::kMac, mac, 6);
    ose::put8(sig, ETH_LCM_setCfg::kJumbo, 1);
    // Any value other than 0 turns bridge routing on; the 5 must reach the agent's record as 1.
    ose::put8(sig, ETH_LCM_setCfg::kBroute, 5);
    ose::put8(sig, ETH_LCM_setCfg::kEnable, 1);
    ose::put16(sig, ETH_LCM_setCfg::kDefVlan, 10);
    std::strcpy(reinterpret_cast<char*>(sig) + ETH_LCM_setCfg::kName, "vlan10");
    lag.sendToPort(sig);
    // One request carries all of the LAG's changes: 0x4000 for the default VLAN, 0x100 for bridge
    // routing and 0x16 for the remaining fields.
    EXPECT_EQ(masks(5, from), std::vector<uint32_t>{0x4116});
    const std::vector<uint8_t> r = record(5);
    EXPECT_EQ(EthMac(r.data() + EthConfig::kPortMac), EthMac(mac));
    // The LAG replaces the port's MAC but not the router's, which stays the module's base.
    EXPECT_EQ(EthMac(r.data() + EthConfig::kRouterMac), module->baseMac());
    EXPECT_EQ(r[EthConfig::kJumbo], 1);
    EXPECT_EQ(r[EthConfig::kBrouter], 1);
    EXPECT_EQ(ose::get32(r.data(), EthConfig::kDefVlan), 10u);
    EXPECT_EQ(port(5)->lagDefVlanName(), "vlan10");
    EXPECT_EQ(port(5)->operMac(), EthMac(mac));
    EXPECT_GE(agent->count(hal::HalEthIfEnableReq::kEnable), 1);
    EXPECT_GT(lag.peer.count(LCM_linkState::kNumber), int(states)) << "the link state again";
    // The LAG leaves: the port's own record comes back.
    const size_t left = agent->requests.size();
    lag.disconnect();
    // The same bits as when the LAG's settings came, because each field it had changed has to be
    // sent again with the port's own value.
    EXPECT_EQ(masks(5, left), std::vector<uint32_t>{0x4116});
    EXPECT_EQ(EthMac(record(5).data() + EthConfig::kPortMac), port(5)->defaultMac());
  });
}

TEST_F(Port, AnUntaggedVlanChangesThePortsDefaultVlanAndItsRow) {
  run({1, 2}, [&] {
    start();
    Upper vlan("vlan.1", kVlan, 10);
    // The helper connects the VLAN before it notes the list's length, so the mask of the
    // connection is not in here and 0x4000 stands alone.
    EXPECT_EQ(askDefaultVlan(vlan, 20), std::vector<uint32_t>{0x4000});
    EXPECT_EQ(ose::get32(record(5).data(), EthConfig::kDefVlan), 20u);
    // The port's row, written when its replay ended, now names VLAN 20.
    EXPECT_EQ(storedDefaultVlan(), std::optional<uint32_t>(20));
  });
}

TEST_F(Port, ADefaultVlanTheRowRefusesStillReachesTheAgentAndLeavesNoName) {
  run({1, 2}, [&] {
    start();
    // Makes sure that there is a name to lose; otherwise the empty name at the end would prove
    // nothing.
    ASSERT_EQ(port(5)->defVlanName(), "discard");
    const std::optional<uint32_t> before = storedDefaultVlan();
    // Without a stored row both lookups would give nullopt, and the comparison at the end would
    // pass without testing anything.
    ASSERT_TRUE(before.has_value());
    // Set after start(), so that the refusal meets the VLAN's change and not the rows written at
    // start-up.
    broker.refuseRows("dot3PortConfig", cairn::CAIRN_MODIFY, cairn::CAIRN_CMD_FAILED, 1);
    Upper vlan("vlan.1", kVlan, 10);
    EXPECT_EQ(askDefaultVlan(vlan, 20), std::vector<uint32_t>{0x4000}) << "the agent gets the VLAN all the same";
    EXPECT_EQ(ose::get32(record(5).data(), EthConfig::kDefVlan), 20u);
    EXPECT_EQ(port(5)->defVlanName(), "") << "the row does not name it";
    EXPECT_EQ(storedDefaultVlan(), before) << "the row as it was";
  });
}

// ---------------------------------------------------------------------------
// Bandwidth

TEST_F(Port, AStackedVSwitchGetsAllOfThePortsRateAsItsPolicerAndRow) {
  run({1, 2}, [&] {
    start();
    Upper fast("ip.3", kIp, 3, 3), gig("ip.4", kIp, 4, 4);
    fast.modulePid = gig.modulePid = modulePid;
    ASSERT_EQ(fast.connect(5), 0u);
    ASSERT_EQ(gig.connect(1), 0u);
    // Policers are held by vSwitch and ifIndex. A missing one gives 0xFFFFFFFF, so the comparison
    // fails with a readable value instead of reading past the end of the map.
    const auto policer = [&](uint8_t vSwitch, uint16_t port, size_t off) {
      auto it = agent->policers.find({vSwitch, portIndex(port).word});
      return it == agent->policers.end() ? 0xFFFFFFFFu : ose::get32(it->second.parms.bytes, off);
    };
    using P = hal::hal_tm_policer_parms_s;
    EXPECT_EQ(policer(3, 5, P::kType), 2u);
    // The rates follow from the port's type, as no link has been reported: 76000 is 76 % of
    // 100000, and 98800 is 1.3 times 76000. The gigabit port gets ten times both.
    EXPECT_EQ(policer(3, 5, P::kCir), 76000u);
    EXPECT_EQ(policer(3, 5, P::kPir), 98800u);
    EXPECT_EQ(policer(3, 5, P::kCbs), 65534u);
    EXPECT_EQ(policer(3, 5, P::kPbs), 65535u);
    EXPECT_EQ(policer(4, 1, P::kCir), 760000u);
    EXPECT_EQ(policer(4, 1, P::kPir), 988000u);
    EXPECT_EQ(broker.table("portBandwidthResource")->rows.size(), 2u);
    // The agent's answer marks the policer installed.
    ASSERT_NE(port(5)->findBandwidthResource(3), nullptr);
    EXPECT_EQ(port(5)->findBandwidthResource(3)->installed, 1);
    fast.disconnect();
    // Leaving removes the resource in all three places: the port, the agent's policer and the
    // stored row. The other port's row has to stay.
    EXPECT_EQ(port(5)->findBandwidthResource(3), nullptr);
    EXPECT_EQ(agent->policers.count({3, portIndex(5).word}), 0u);
    EXPECT_EQ(broker.table("portBandwidthResource")->rows.size(), 1u);
  });
}

struct PbwCase {
  uint8_t action;
  // Whether the resource of vSwitch 9 must exist after the action.
  bool kept;
};

TEST_F(Port, SetPbwAddsWithActions1And3AndRemovesWith0And2) {
  for (const PbwCase& c : std::vector<PbwCase>{{1, true}, {3, true}, {0, false}, {2, false}}) {
    SCOPED_TRACE("action " + std::to_string(c.action));
    run({1, 2}, [&] {
      start();
      Upper lag("lag.1", kLag, 1, 6);
      lag.modulePid = modulePid;
      ASSERT_EQ(lag.connect(5), 0u);
      const auto setPbw = [&](uint8_t action) {
        ose::SIGNAL* sig = ose::alloc(ETH_LCM_setPBW::kSize, ETH_LCM_setPBW::kNumber);
        ose::put8(sig, ETH_LCM_setPBW::kAction, action);
        ose::put8(sig, ETH_LCM_setPBW::kVSwitch, 9);
        lag.sendToPort(sig);
      };
      // Without a resource in place, the removing actions would pass even if they did nothing.
      if (!c.kept) setPbw(3);  // something to remove
      setPbw(c.action);
      EXPECT_EQ(port(5)->findBandwidthResource(9) != nullptr, c.kept);
      EXPECT_EQ(agent->policers.count({9, portIndex(5).word}), c.kept ? 1u : 0u);
      size_t rows = 0;
      for (const auto& [key, row] : broker.table("portBandwidthResource")->rows) {
        // The table holds rows of more than one port in principle; position 0 is the ifIndex,
        // which picks out those of port 5.
        if (field(row, 0) != portIndex(5).word) continue;
        ++rows;
        EXPECT_EQ(field(row, 1), 100u);
        EXPECT_EQ(field(row, 3), 65534u);
        EXPECT_EQ(field(row, 5), 1u) << "auto-generated";
      }
      EXPECT_EQ(rows, c.kept ? 1u : 0u) << "a LAG uplink brings no resource of its own";
    });
  }
}

// A row of subscriberConfig: the vSwitch's name and id.
std::vector<uint8_t> subscriberRow(const std::string& name, uint32_t id) {
  cairn::cairn_SignalBuffer b;
  b.putTag(256);
  cairn::toSignal(cairn::cairn_NamedIndex_t(id, name.c_str()), b);
  b.putTag(257);
  cairn::toSignal(id, b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // Copies just the row area out of the signal. It has to happen before the buffer is freed below.
  std::vector<uint8_t> area(bytes + cairn::kArea, bytes + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return area;
}

TEST_F(Port, ASharedPortCarriesOneResourcePerConfiguredVSwitch) {
  run({1, 2}, [&] {
    // The vSwitches must be stored before start(), so that the module learns of them in its replay
    // and knows them when the shared layer connects.
    broker.declare("subscriberConfig", 1, true);
    broker.store("subscriberConfig", subscriberRow("red", 4));
    broker.store("subscriberConfig", subscriberRow("blue", 5));
    start();
    // vSwitch 0 marks the port as shared. Port 5 then carries its own resource 0 and one for each
    // stored vSwitch, 4 and 5.
    Upper shared("ip.0", kIp, 0, 0);
    shared.modulePid = modulePid;
    ASSERT_EQ(shared.connect(5), 0u);
    EXPECT_NE(port(5)->findBandwidthResource(0), nullptr);
    EXPECT_NE(port(5)->findBandwidthResource(4), nullptr);
    EXPECT_NE(port(5)->findBandwidthResource(5), nullptr);
    EXPECT_EQ(port(6)->findBandwidthResource(4), nullptr) << "an unshared port";
    shared.disconnect();
    EXPECT_TRUE(port(5)->bandwidthResources().empty());
  });
}

// ---------------------------------------------------------------------------
// Port mirrors

// A Vorn board whose processor 0 has its agent: it serves all twelve ports.
class Mirrors : public Port {
 protected:
  // One agent with 12 ids serves the whole board, although mirrors are still counted by processor,
  // four ports each.
  void startVorn() {
    agent = &addAgent("anvil:255.1", "ANVIL_PORT_NP:2", portIds(100, 12));
    agent->start();
    startModule();
    settle();
  }
  // The ids run without gaps here, so port p has id 99 + p. record() and mask() use the Trelis
  // numbering and would read another port's record; masks() goes by ifIndex and works on both
  // boards.
  std::vector<uint8_t> vornRecord(uint16_t port) { return agent->ports[99 + port].config; }
  // A mirror of port `mirrored` onto `observer`: the result, and the field
  // named as offending (-1: none).
  std::pair<uint32_t, int> mirror(uint16_t mirrored, uint16_t observer, bool create = true) {
    std::pair<uint32_t, int> out{0, -1};
    act([&] {
      PortMirrorConfigTable row(module->l_agent(), *module);
      row.set_ifindex(portIndex(mirrored).word);
      row.set_observerPort(portIndex(observer).word);
      out.first = module->setPortMirror(row, create, false);
      // Field 0 is the mirrored port and field 1 the observer. If both were flagged, the later one
      // would be returned.
      for (int f : {0, 1})
        if (row.fieldFlagged(unsigned(f))) out.second = f;
    });
    return out;
  }
  // The mirror status of port `mirrored`: its result and operStatus, and
  // the next mirror's key.
  std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> status(uint16_t mirrored) {
    std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> out;
    act([&] {
      PortMirrorStatusTable row(module->l_agent(), *module);
      row.set_ifindex(portIndex(mirrored).word);
      std::get<0>(out) = module->getPortMirror(row);
      // Must be read before nextPortMirror(), which uses the same row and moves its key on to the
      // next mirror.
      std::get<1>(out) = row.operStatus;
      std::get<2>(out) = module->nextPortMirror(row);
      std::get<3>(out) = row.ifindex;
    });
    return out;
  }
  std::string available() {
    std::string text;
    act([&] {
      EthTable<PortMirrorAvailableBaseTable> row(module->l_agent(), cairn::OWNER, 0xFF00);
      module->getPortMirrorSummary(row);
      text = row.portsAvailable;
    });
    return text;
  }
};

TEST_F(Mirrors, AMirrorCopiesAPortToItsObserverOnePerProcessor) {
  run({5, 3}, [&] {
    startVorn();
    EXPECT_EQ(available(), "eth.1.1-eth.1.12");
    // The observer's enabling is measured against this count, since the requests are not cleared.
    const int enables = agent->count(hal::HalEthIfEnableReq::kEnable);
    EXPECT_EQ(mirror(1, 2), std::make_pair(0u, -1));
    std::vector<uint8_t> mirrored = vornRecord(1), watcher = vornRecord(2);
    // Each side gets a request of its own with a single bit: 0x40000 for the mirrored port's
    // settings and 0x20000 for the observer's role.
    EXPECT_EQ(ose::get32(mirrored.data(), EthConfig::kChangeMask), 0x40000u);
    EXPECT_EQ(mirrored[EthConfig::kMirrorOut], 1);
    EXPECT_EQ(mirrored[EthConfig::kMirrorIn], 1);
    EXPECT_EQ(ose::get32(mirrored.data(), EthConfig::kObserverIfIndex), portIndex(2).word);
    EXPECT_EQ(ose::get32(watcher.data(), EthConfig::kChangeMask), 0x20000u);
    EXPECT_EQ(watcher[EthConfig::kObserver], 1);
    EXPECT_EQ(agent->count(hal::HalEthIfEnableReq::kEnable), enables + 1) << "a gigabit observer is enabled";
    // A processor's one mirror uses up all four of its ports, so 3 and 4 disappear from the list
    // along with 1 and 2.
    EXPECT_EQ(available(), "eth.1.5-eth.1.12");
    EXPECT_EQ(mirror(1, 2).first, uint32_t(cairn::CAIRN_DUPLICATE_ENTRY));
    // The pair is the result and the offending field. Ports 3 and 4 are free themselves; what
    // refuses them is the mirror from 1 to 2 on the same processor.
    EXPECT_EQ(mirror(3, 4), std::make_pair(35u, 0)) << "processor 0 holds its mirror";
    EXPECT_EQ(mirror(2, 9), std::make_pair(35u, 0)) << "the observer cannot be mirrored";
    EXPECT_EQ(mirror(9, 1), std::make_pair(35u, 1)) << "the mirrored port cannot observe";
    EXPECT_EQ(mirror(9, 10), std::make_pair(0u, -1)) << "processor 2 has its own";
    EXPECT_EQ(available(), "eth.1.5-eth.1.8");
    // Down: the mirrored port has no uplink, so it is not up.
    EXPECT_EQ(status(1), std::make_tuple(0u, 0u, 0u, portIndex(9).word));
    EXPECT_EQ(std::get<2>(status(9)), uint32_t(cairn::CAIRN_NO_ENTRY)) << "the last one";
    EXPECT_EQ(std::get<0>(status(3)), uint32_t(cairn::CAIRN_NO_ENTRY));
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    EXPECT_EQ(ip.connect(2), 0x4000eu) << "an observer refuses every connection";
    Upper over("ip.4", kIp, 4, 4);
    over.modulePid = modulePid;
    // The mirrored port, unlike the observer, still accepts layers, and it needs one to come up.
    ASSERT_EQ(over.connect(1), 0u);
    linkNotice(1, 1, 1, 2);
    EXPECT_EQ(std::get<1>(status(1)), 0u) << "the observer has no link";
    // The observer takes no uplink and so is never up itself; link is enough on its side. With
    // port 1 up, this completes the pair.
    linkNotice(2, 1, 1, 2);
    EXPECT_EQ(std::get<1>(status(1)), 1u);
    // A port registered again starts with its mirror role; once the observer
    // is configured, the mirror of the lower port is applied again.
    agent->kill();
    settle();
    // Taken after the kill and before the restart, so the masks below cover the new registration
    // alone.
    const size_t from = agent->requests.size();
    agent->start();
    settle();
    // Port 1 is configured before its observer, port 2. Its first record already includes the
    // mirror bit, and 0x40000 follows once more when port 2 has been set up.
    EXPECT_EQ(masks(1, from), (std::vector<uint32_t>{0x51FF | 0x40000, 0x40000}));
    EXPECT_EQ(masks(2, from), std::vector<uint32_t>{0x51FF | 0x20000});
    EXPECT_EQ(masks(3, from), std::vector<uint32_t>{0x51FF});
    // Starts as a failure value, so the 0 checked below must come from delPortMirror().
    uint32_t removed = 1;
    act([&] {
      PortMirrorConfigTable row(module->l_agent(), *module);
      row.set_ifindex(portIndex(1).word);
      removed = module->delPortMirror(row);
    });
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(vornRecord(1)[EthConfig::kMirrorOut], 0);
    EXPECT_EQ(ose::get32(vornRecord(1).data(), EthConfig::kObserverIfIndex), 0u);
    EXPECT_EQ(vornRecord(2)[EthConfig::kObserver], 0);
    // Processor 0's four ports are free again, while ports 9 to 12 stay out because processor 2
    // keeps its mirror.
    EXPECT_EQ(available(), "eth.1.1-eth.1.8");
  });
}

TEST_F(Mirrors, OnVornEveryCombinationOfMirrorsLeavesItsPortsAvailable) {
  run({5, 3}, [&] {
    startVorn();
    // Processors 1, then 0, then 2 take a mirror; then 0 gives its up.
    const std::pair<std::pair<uint16_t, uint16_t>, const char*> steps[] = {
        {{5, 6}, "eth.1.1-eth.1.4,eth.1.9-eth.1.12"},
        {{1, 2}, "eth.1.9-eth.1.12"},
        {{9, 10}, "none"},
    };
    // The steps build on each other; no mirror is removed between them. Neighbouring processors'
    // ports join into one range, and a used processor in the middle splits it in two.
    for (const auto& [ports, text] : steps) {
      ASSERT_EQ(mirror(ports.first, ports.second).first, 0u);
      EXPECT_EQ(available(), text);
    }
    act([&] {
      PortMirrorConfigTable row(module->l_agent(), *module);
      row.set_ifindex(portIndex(1).word);
      module->delPortMirror(row);
    });
    EXPECT_EQ(available(), "eth.1.1-eth.1.4");
  });
}

TEST_F(Mirrors, OnTrelisEachProcessorLeavesTheOthersPortsAvailable) {
  run({1, 2}, [&] {
    start();
    EXPECT_EQ(available(), "eth.1.1-eth.1.44");
    ASSERT_EQ(mirror(5, 6).first, 0u);
    // Processor 0 owns ports 1, 2 and 5-24, so taking it out leaves 3-4 and 25-44, which are not
    // adjacent.
    EXPECT_EQ(available(), "eth.1.3-eth.1.4,eth.1.25-eth.1.44");
    // Processor 1 has no agent in this test. Its mirror is accepted all the same and takes its
    // ports off the list.
    ASSERT_EQ(mirror(25, 26).first, 0u);
    EXPECT_EQ(available(), "none");
  });
}

TEST_F(Mirrors, RefusalsNameTheirMessageAndA10MbPortIsMirroredOnlyWhenReplayed) {
  run({5, 3}, [&] {
    startVorn();
    // Sends a real table request instead of calling the module, because the message number is part
    // of the answer.
    const auto create = [&](uint16_t mirrored, uint16_t observer, uint16_t flags = 0) {
      return askRow(modulePid, {cairn::CAIRN_CREATE, tableId("PortMirrorConfig"), 0, flags, cairn::CAIRN_SIG_VERSION, 7,
                                [&](cairn::cairn_SignalBuffer& b) {
                                  cairn::test::put_u32(b, 256, portIndex(mirrored).word);
                                  cairn::test::put_u32(b, 257, portIndex(observer).word);
                                }});
    };
    ASSERT_EQ(create(1, 2).result, 0u);
    RowAnswer a = create(3, 4);
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 1u) << "Port is not available for mirroring.";
    a = create(2, 9);
    EXPECT_EQ(a.message, 2u) << "Port cannot be both a mirror and an observer.";
    linkNotice(5, 1, 0, 0);  // 10 Mb/s
    // Ports 5 and 6 belong to processor 1, which has no mirror yet, so the speed is the only thing
    // against this one.
    a = create(5, 6);
    EXPECT_EQ(a.result, 35u);
    EXPECT_EQ(a.message, 3u) << "Port mirroring not available for 10MB ports.";
    // The same row at the same speed passes when flagged as replayed; otherwise a stored mirror
    // would be lost whenever the link happened to run at 10 Mb/s.
    EXPECT_EQ(create(5, 6, cairn::CAIRN_FLAG_REPLAYED).result, 0u) << "a stored mirror comes back";
  });
}

TEST_F(Mirrors, PortCopiesAreTheMirrorsSeenFromRmon) {
  run({5, 3}, [&] {
    startVorn();
    const auto copy = [&](ose::SIGSELECT op, uint16_t mirrored, uint16_t observer, uint32_t direction = 0) {
      return askRow(modulePid, {op, tableId("PortCopyConfig"), 0, 0, cairn::CAIRN_SIG_VERSION, 7,
                                [&](cairn::cairn_SignalBuffer& b) {
                                  // Port 0 stands for an empty key, which NEXT uses to begin
                                  // before the first row.
                                  cairn::test::put_u32(b, 256, mirrored ? portIndex(mirrored).word : 0);
                                  cairn::test::put_u32(b, 257, observer ? portIndex(observer).word : 0);
                                  // Tag 259 is left out when no direction is given, so the request
                                  // does not mention it at all.
                                  if (direction) cairn::test::put_u32(b, 259, direction);
                                }});
    };
    // Unlike a mirror made through PortMirrorConfig, a copy needs its source port up; hence the
    // uplink and the link notice that follow.
    EXPECT_EQ(copy(cairn::CAIRN_CREATE, 3, 4).result, 35u) << "the copied port is down";
    Upper ip("ip.3", kIp, 3, 3);
    ip.modulePid = modulePid;
    ASSERT_EQ(ip.connect(3), 0u);
    linkNotice(3, 1, 1, 2);
    // Neither port 1 nor port 4 has link. Port 1 comes before the copied port 3 and is refused;
    // port 4 comes after it and is accepted next.
    EXPECT_EQ(copy(cairn::CAIRN_CREATE, 3, 1).result, 35u) << "an observer before it without link";
    ASSERT_EQ(copy(cairn::CAIRN_CREATE, 3, 4, 1).result, 0u);
    // The list is indexed by processor, and ports 3 and 4 are both on processor 0.
    ASSERT_NE(module->mirrors()[0], nullptr);
    EXPECT_EQ(module->mirrors()[0]->observer, portIndex(4).word);
    EXPECT_EQ(module->mirrors()[0]->direction, 1u);
    EXPECT_EQ(copy(cairn::CAIRN_CREATE, 3, 2).result, 35u) << "another observer";
    RowAnswer a = copy(cairn::CAIRN_GET, 3, 4);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(258), 0u);
    EXPECT_EQ(a.u32(259), 1u);
    a = copy(cairn::CAIRN_NEXT, 0, 0);
    EXPECT_EQ(a.u32(256), portIndex(3).word);
    EXPECT_EQ(a.u32(257), portIndex(4).word);
    // 37 is the answer past the last copy, and below also for a copy that no longer exists.
    EXPECT_EQ(copy(cairn::CAIRN_NEXT, 3, 4).result, 37u);
    // Changes the direction of the existing mirror from 1 to 3 in place; it is not refused as a
    // second mirror on the processor.
    ASSERT_EQ(copy(cairn::CAIRN_MODIFY, 3, 4, 3).result, 0u);
    EXPECT_EQ(module->mirrors()[0]->direction, 3u);
    ASSERT_EQ(copy(cairn::CAIRN_DELETE, 3, 4).result, 0u);
    EXPECT_EQ(module->mirrors()[0], nullptr);
    EXPECT_EQ(copy(cairn::CAIRN_GET, 3, 4).result, 37u);
  });
}

// ---------------------------------------------------------------------------
// Bad control signals

TEST_F(Port, ShortOrUnterminatedPortSignalsAreDroppedWithAnEvent) {
  run({1, 2}, [&] {
    start();
    Upper lag("lag.1", kLag, 1, 4);
    lag.modulePid = modulePid;
    ASSERT_EQ(lag.connect(5), 0u);
    const size_t from = agent->requests.size();
    // One byte less than the fixed size, the nearest length that must be dropped.
    lag.sendToPort(ose::alloc(ETH_LCM_setPBW::kSize - 1, ETH_LCM_setPBW::kNumber));
    EXPECT_EQ(events(kEvtBadLcm), 1);
    ose::SIGNAL* cfg = ose::alloc(ETH_LCM_setCfg::kSize, ETH_LCM_setCfg::kNumber);
    // Fills everything after the signal number with 'x', exactly to the end, so the name has no
    // NUL within the signal. sendToPort() then writes a valid header over the front part.
    std::memset(reinterpret_cast<uint8_t*>(cfg) + 4, 'x', ETH_LCM_setCfg::kSize - 4);
    lag.sendToPort(cfg);
    EXPECT_EQ(events(kEvtBadLcm), 2) << "a name without its NUL";
    // Neither signal may have changed anything at the agent, not even the fields that came before
    // the bad name.
    EXPECT_EQ(masks(5, from), std::vector<uint32_t>{});
    // A long name is cut at 64 characters.
    const std::string name(80, 'n');
    // Room for 80 characters and the NUL. The terminator lies inside the signal, so this one is
    // valid and is shortened, not dropped.
    ose::SIGNAL* sig = ose::alloc(ETH_LCM_setCfg::kName + 81, ETH_LCM_setCfg::kNumber);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ETH_LCM_setCfg::kName + 77);
    std::strcpy(reinterpret_cast<char*>(sig) + ETH_LCM_setCfg::kName, name.c_str());
    lag.sendToPort(sig);
    EXPECT_EQ(port(5)->lagDefVlanName(), std::string(64, 'n'));
    // Still the two events from before: cutting a long name is not reported.
    EXPECT_EQ(events(kEvtBadLcm), 2);
  });
}

}  // namespace
}  // namespace strata::test
