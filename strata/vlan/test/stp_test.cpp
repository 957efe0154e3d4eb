// The spanning tree of a VLAN with members on the Ethernet module's ports
// and the fake agent, on the virtual clock: the bridge identifier, root
// selection, port roles and states, BPDUs received and sent byte for byte,
// the timers, topology change and the guards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>

#include "cairn/snmp/rfc_traps.h"
#include "hal/agent/hal_signals.h"
#include "hw/testing/free_port.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/lcm.h"
#include "strata/vlan/stp_bridge.h"
#include "strata/vlan/stp_evt.h"
#include "strata/vlan/stp_port.h"
#include "stp_fixture.h"

namespace strata::test {
namespace {

// An event's own arguments start right after its header, so offsets passed to word() and text()
// below are counted from here. Arguments that follow fixed-size names add kLayerEvtNameBytes for
// each name skipped.
constexpr size_t kArgs = loadmod::EVT_HEADER_BYTES;

// ---------------------------------------------------------------------------
// Bridge identifier

TEST_F(Stp, TheBridgeIdTakesTheFirstMembersMacAndMovesToTheNextWhenItGoes) {
  runVlan([&] {
    startWith({});
    // The first two bytes are the priority in big-endian order, 0x8000 = 32768, and the six after
    // them are the MAC, still zero because no member has joined.
    EXPECT_EQ(idOf(bridge().bridgeId), (Id{0x80, 0, 0, 0, 0, 0, 0, 0})) << "priority 32768, no MAC yet";
    EXPECT_EQ(idOf(bridge().designatedRoot), idOf(bridge().bridgeId)) << "its own root";
    EXPECT_EQ(bridge().rootPort, 0);
    EXPECT_EQ(bridge().rootPathCost, 0u);

    link(5, 1);
    ASSERT_EQ(addMember("red", 1, 5).result, 0u);
    link(6, 1);
    ASSERT_EQ(addMember("red", 1, 6).result, 0u);
    ASSERT_FALSE(member(5)->mac().isZero());
    // The two MACs have to differ, or the hasMac checks could not tell which member supplied the
    // bridge's address.
    ASSERT_NE(std::memcmp(member(5)->mac().octets, member(6)->mac().octets, 6), 0);
    EXPECT_TRUE(bridge().bridgeId.hasMac(member(5)->mac().octets))
        << "the first member's MAC; the second changes nothing";
    EXPECT_EQ(bridge().bridgeId.bytes()[0], 0x80);
    EXPECT_EQ(idOf(bridge().designatedRoot), idOf(bridge().bridgeId));

    const LcmMac next = member(6)->mac();
    // The removal is started inside the VLAN's process and is finished by later messages, hence
    // the rounds of settle() before the member is expected to be gone.
    inVlan([&] { EXPECT_EQ(vlan(7)->l_rmIf(member(5)->lif_ifIndex().ifId()), kStackDone); });
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_EQ(member(5), nullptr) << "the first member is gone";
    EXPECT_TRUE(bridge().bridgeId.hasMac(next.octets));
    EXPECT_EQ(idOf(bridge().designatedRoot), idOf(bridge().bridgeId)) << "a root bridge's root moves with it";
  });
}

// ---------------------------------------------------------------------------
// Root selection

TEST_F(Stp, EqualCandidatesAreDecidedByTheOwnPortIdAndThenByMemberOrder) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    // Both ports hear the same default BPDU over equal links, so root, cost, sending bridge and
    // sending port all tie and the receiving port's own id is left to decide.
    superiorOn(5);
    superiorOn(6);
    const uint16_t first = port(5).getPortNumber(), second = port(6).getPortNumber();
    ASSERT_LT(port(5).getPortId(), port(6).getPortId());
    EXPECT_EQ(bridge().rootPort, first) << "the lower own port id";
    inVlan([&] {
      // The id is written directly, leaving the port number alone, so rootPort can still be
      // compared with the numbers saved above. Selection has to be called by hand because no BPDU
      // arrives to trigger it.
      port(6).portId = uint16_t(port(5).getPortId() - 1);
      bridge().rootSelection();
      EXPECT_EQ(bridge().rootPort, second) << "now the second member's id is lower";
      // With equal ids a later member must not displace an earlier one, so the comparison has to
      // be strictly lower. Ids can really coincide, since they hold just the low byte of the port
      // number.
      port(6).portId = port(5).getPortId();
      bridge().rootSelection();
      EXPECT_EQ(bridge().rootPort, first) << "equal ids keep the earlier member";
    });
  });
}

TEST_F(Stp, ARootInconsistentPortIsNeverChosenAndASuperiorBpduThereIsNotRecorded) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    inVlan([&] {
      // Setting the flag alone is not enough: setRootGuard() is the call that applies it to the
      // port.
      port(5).rootGuard = true;
      port(5).setRootGuard();
    });
    const Id before = idOf(port(5).designatedRoot);
    // Priority 0x1000 beats the bridge's own 0x8000, so without the guard this BPDU would make
    // port 5 the root port. Under the guard it changes the port's state and leaves its recorded
    // root untouched.
    superiorOn(5, {.root = bridgeOf(0x1000, 1)});
    EXPECT_EQ(port(5).portState(), P::kRootInconsistent);
    EXPECT_EQ(idOf(port(5).designatedRoot), before) << "nothing recorded";
    EXPECT_EQ(events(vlan_evt_stp_root_inconsistent.id), 1);
    // Root 0x2000 is worse than the 0x1000 offered on port 5, but still better than the bridge's
    // own 0x8000. It wins because the guarded port takes no part in the election.
    superiorOn(6, {.root = bridgeOf(0x2000, 2), .bridge = bridgeOf(0x2000, 2)});
    EXPECT_EQ(bridge().rootPort, port(6).getPortNumber()) << "the worse root, on the port that may be root";
    EXPECT_EQ(idOf(bridge().designatedRoot), bridgeOf(0x2000, 2));
  });
}

TEST_F(Stp, LosingTheLastCandidateMakesTheBridgeRootAndRaisesTheNewRootTrap) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    superiorOn(5, {.cost = 4});
    ASSERT_EQ(bridge().rootPort, port(5).getPortNumber());
    // The cost to the root is the cost in the BPDU plus that of the receiving port: 4 + 18 = 22
    // over a full-duplex 100 Mb/s link.
    EXPECT_EQ(bridge().rootPathCost, 4 + port(5).pathCost);
    // Finding a better root elsewhere raises no event; the event and the trap belong to becoming
    // root.
    EXPECT_EQ(events(vlan_evt_stp_root.id), 0);
    // Port 6 has heard no BPDU, so once port 5 loses its link no candidate is left and the bridge
    // falls back to itself, with root port 0 and cost 0.
    link(5, 0);
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(bridge().rootPort, 0);
    EXPECT_EQ(bridge().rootPathCost, 0u);
    EXPECT_TRUE(bridge().isRootBridge());
    EXPECT_EQ(texts(vlan_evt_stp_root.id).size(), 1u);
    EXPECT_EQ(events(cairn::rfc_trap_new_root.id), 1);
  });
}

TEST_F(Stp, WithSpanningTreeOffLosingTheRootRaisesNothing) {
  runVlan([&] {
    startWith({5});
    inVlan([&] {
      P& p = port(5);
      // The port's record is written by hand in place of a received BPDU, since the protocol is
      // off here. configurationUpdate() then elects from that record as usual.
      p.designatedRoot = bridgeOf(0x1000, 1).data();
      p.designatedBridge = bridgeOf(0x1000, 1).data();
      bridge().rootPathCost = 8;
      bridge().configurationUpdate();
      ASSERT_EQ(bridge().rootPort, p.getPortNumber());
      // Recording the bridge's own id as the port's root ends its candidacy, so the next update
      // makes the bridge root again. That is the same transition that raises the event and the
      // trap when the protocol is enabled.
      p.designatedRoot = bridge().bridgeId;
      bridge().configurationUpdate();
    });
    EXPECT_EQ(events(vlan_evt_stp_root.id), 0) << "adminState 0";
    EXPECT_EQ(events(cairn::rfc_trap_new_root.id), 0);
  });
}

// ---------------------------------------------------------------------------
// Timers

TEST_F(Stp, ARootPortBpduOutsideTheRangesKeepsTheTimesInUse) {
  runVlan([&] {
    startWith({5});
    enableStp();
    // BPDU times are in units of 1/256 s: 0x2900 is 41 s, 0x0300 is 3 s and 0x0400 is 4 s. IEEE
    // 802.1D allows a max age of 6 to 40 s, a hello time of 1 to 10 s and a forward delay of 4 to
    // 30 s.
    superiorOn(5, {.maxAge = 0x2900, .hello = 0x0300, .forwardDelay = 0x0400});
    // A time out of range does not disqualify the BPDU: its root is still recorded and elected,
    // and just the bad time is passed over.
    ASSERT_EQ(bridge().rootPort, port(5).getPortNumber());
    EXPECT_EQ(bridge().maxAge, 20u) << "41 s is no max age";
    ASSERT_EQ(events(vlan_evt_stp_bad_maxage.id), 1);
    // The event carries the raw field as received, in 1/256 s, not the seconds.
    EXPECT_EQ(last(vlan_evt_stp_bad_maxage.id)->word(kArgs), 0x2900u);
    EXPECT_EQ(bridge().helloTime, 3u) << "the others within range are taken";
    EXPECT_EQ(bridge().forwardDelay, 4u);
    // Now all three are out of range: 5 s, 11 s and 31 s. Each is checked by itself and raises its
    // own event, and the values taken from the first BPDU stay in use.
    superiorOn(5, {.maxAge = 0x0500, .hello = 0x0B00, .forwardDelay = 0x1F00});
    EXPECT_EQ(events(vlan_evt_stp_bad_maxage.id), 2);
    EXPECT_EQ(events(vlan_evt_stp_bad_hello_time.id), 1);
    EXPECT_EQ(events(vlan_evt_stp_bad_fwd_delay.id), 1);
    EXPECT_EQ(bridge().helloTime, 3u);
    EXPECT_EQ(bridge().forwardDelay, 4u);
  });
}

TEST_F(Stp, ARootPortsTopologyChangeFlagFlushesOnceWhileItStaysSet) {
  runVlan([&] {
    startWith({5});
    enableStp();
    superiorOn(5);
    // The baseline is taken after the port has become root port, so flushes caused by that change
    // are not counted below.
    const size_t before = flushes();
    // The flush follows a change of the flag, not its value: clear to set flushes once, set to set
    // does nothing, and set to clear flushes again, which makes before + 2 in total.
    superiorOn(5, {.flags = StpBpdu::kTopologyChange});
    EXPECT_EQ(flushes(), before + 1);
    EXPECT_TRUE(bridge().topologyChange);
    superiorOn(5, {.flags = StpBpdu::kTopologyChange});
    EXPECT_EQ(flushes(), before + 1) << "still set: no second flush";
    superiorOn(5);
    EXPECT_EQ(flushes(), before + 2) << "cleared: a change again";
    EXPECT_FALSE(bridge().topologyChange);
  });
}

TEST_F(Stp, AStoppedOrRestartedTimerDeliversNoOldExpiry) {
  runVlan([&] {
    startWith({5});
    SpanningTreeTimer* timer = nullptr;
    inVlan([&] {
      timer = &bridge().tcnTimer;
      ASSERT_TRUE(timer->start(1, 0));
      // The delay runs inside the VLAN's own process, so the 1 s timer fires at a time when its
      // expiry cannot be read and has to wait in the queue. This is the race that stop() and
      // start() must handle.
      ose::delay(1500);  // fires into the queue, unread
      EXPECT_TRUE(timer->isActive()) << "active until stopped";
      // Stopping must also take back an expiry that is already queued; otherwise it would be
      // handled as soon as the process reads its queue again, and the event would appear during
      // the next delay.
      timer->stop();
      EXPECT_FALSE(timer->isActive());
    });
    ose::delay(3000);
    EXPECT_EQ(events(vlan_evt_stp_tcn_timer_expired.id), 0) << "stopped after it fired";
    inVlan([&] {
      ASSERT_TRUE(timer->start(1, 0));
      ose::delay(1500);
      // The restart comes 1.5 s into a 1 s run, so an old expiry is queued at this moment. The new
      // run ends 5 s from here: nothing may be seen at 4 s, and exactly one expiry at 6 s.
      ASSERT_TRUE(timer->start(5, 0));
    });
    ASSERT_NE(last(vlan_evt_stp_timer_start.id), nullptr);
    // Starting a timer that is still active is traced as a reset. The event holds two fixed-size
    // names, of which this is the second, and then the duration in seconds.
    EXPECT_EQ(last(vlan_evt_stp_timer_start.id)->text(kArgs + kLayerEvtNameBytes), "RESET");
    EXPECT_EQ(last(vlan_evt_stp_timer_start.id)->word(kArgs + 2 * kLayerEvtNameBytes), 5u);
    ose::delay(4000);
    EXPECT_EQ(events(vlan_evt_stp_tcn_timer_expired.id), 0) << "the first run's expiry was taken back";
    ose::delay(2000);
    EXPECT_EQ(events(vlan_evt_stp_tcn_timer_expired.id), 1) << "the second run's";
  });
}

TEST_F(Stp, TheMessageAgeTimerCountsFromTheReceivedAgeAndExpiresAtOnceWhenItIsNotBelowTheMaxAge) {
  runVlan([&] {
    startWith({5});
    enableStp();
    // A received age of 3 s counts as time already spent: the timer starts at value 3 and runs for
    // 20 - 3 = 17 s. The value then grows with the clock, to 5 after 2 s, while the duration stays
    // 17.
    superiorOn(5, {.messageAge = 3 * 256});
    EXPECT_EQ(port(5).messageAgeTimer.value(), 3u);
    ose::delay(2000);
    EXPECT_EQ(port(5).messageAgeTimer.value(), 5u);
    EXPECT_EQ(port(5).messageAgeTimer.duration(), 17u);
    // An age of 20 s leaves nothing of the 20 s max age. The timer expires at once, the
    // information from port 5 is dropped, and with no other candidate the bridge becomes root.
    superiorOn(5, {.messageAge = 20 * 256});
    settle();
    EXPECT_EQ(events(vlan_evt_stp_msg_age_timer_expired.id), 1) << "an aged-out BPDU expires at once";
    EXPECT_TRUE(bridge().isRootBridge());
  });
}

TEST_F(Stp, ChangingTheHelloTimeOnANonRootBridgeStartsItsHelloTimer) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    superiorOn(5);
    ASSERT_FALSE(bridge().isRootBridge());
    ASSERT_FALSE(bridge().helloTimer.isActive()) << "a bridge that is not root sends no hellos";
    // The superior BPDU made port 6 send, which started its hold timer. Waiting it out keeps a
    // pending frame from that exchange out of the counts below.
    ose::delay(1500);  // past the hold time of the replies
    // Configuring the hello time starts the hello timer even though the bridge is not root, and
    // from then on its expiries send on designated ports.
    configure({.bridgeHelloTime = 3});
    EXPECT_TRUE(bridge().helloTimer.isActive());
    const size_t from = mark();
    // The first hello is due at 3 s and the second at 6 s, each checked 100 ms later. With a
    // period of 2 s, three frames would have left by 6.1 s.
    ose::delay(3100);
    EXPECT_EQ(framesOf(6, from).size(), 1u) << "a configuration BPDU on the designated port";
    EXPECT_EQ(framesOf(5, from).size(), 0u) << "none on the root port";
    ose::delay(3000);
    EXPECT_EQ(framesOf(6, from).size(), 2u) << "every hello time";
  });
}

// ---------------------------------------------------------------------------
// Ports

TEST_F(Stp, ThePortIdIsThePriorityAndTheLowByteOfThePortNumber) {
  runVlan([&] {
    startWith({});
    inVlan([&] {
      // These links are built directly on the VLAN and not added as members, which lets the test
      // choose the port numbers freely.
      VlanDnlink five(*vlan(7), 5);
      P& p = *five.stpPort();
      EXPECT_EQ(p.getPortNumber(), 5);
      EXPECT_EQ(p.getPortId(), 0x8005);
      // The id is a stored value, so a new priority shows in it after setPortPriority() has
      // rebuilt it: priority 16 is 0x10 in the high byte, giving 0x1005.
      p.portPriority = 16;
      p.setPortPriority();
      EXPECT_EQ(p.getPortId(), 0x1005);
      // 0x123 is cut to 0x23, so ports 0x23 and 0x123 of one VLAN would share an id at equal
      // priority. Root selection then falls back on member order.
      VlanDnlink big(*vlan(7), 0x123);
      EXPECT_EQ(big.stpPort()->getPortId(), 0x8023) << "only the low byte of port 0x123";
    });
  });
}

TEST_F(Stp, ABadProtocolIdIsDroppedBeforeTheBpduGuard) {
  runVlan([&] {
    startWith({5});
    enableStp();
    // With port fast and BPDU guard both on, any BPDU that reached the guard would disable the
    // port. An unchanged state therefore shows that the frame was dropped earlier.
    inVlan([&] { port(5).portFast = port(5).bpduGuard = true; });
    const uint32_t state = port(5).portState();
    receive(5, Bpdu{.protocol = 1}.frame());
    EXPECT_EQ(port(5).portState(), state);
    EXPECT_EQ(events(vlan_evt_stp_bad_prot_id.id), 1);
    EXPECT_EQ(events(vlan_evt_stp_bpdu_guard.id), 0);
    // An unexpected version is dropped ahead of the guard as well, with an event of its own.
    receive(5, Bpdu{.version = 2}.frame());
    EXPECT_EQ(events(vlan_evt_stp_bad_ver.id), 1);
    EXPECT_EQ(port(5).portState(), state);
  });
}

TEST_F(Stp, UnderBpduGuardATcnTooDisablesThePortUntilTheMaxAgeInUseRunsOut) {
  runVlan([&] {
    startWith({5});
    enableStp();
    inVlan([&] { port(5).portFast = port(5).bpduGuard = true; });
    // A topology change notification carries no times, so the guard cannot take a max age from it
    // and runs the message age timer for the full max age the bridge is using, 20 s.
    receive(5, Bpdu{.type = StpBpdu::kTcn}.frame());
    EXPECT_EQ(port(5).portState(), P::kErrDisable);
    EXPECT_EQ(events(vlan_evt_stp_bpdu_guard.id), 1);
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{0, 0}));
    EXPECT_EQ(port(5).messageAgeTimer.duration(), bridge().maxAge) << "the max age in use, nothing elapsed";
    ose::delay(10000);
    // The restart is what the delays check. The first run would have ended at 20 s; restarted at
    // 10 s, the timer ends at 30 s, so the port is still disabled at 29 s and released by 30.5 s.
    receive(5, Bpdu{}.frame());
    EXPECT_EQ(port(5).portState(), P::kErrDisable) << "a further BPDU restarts the timer";
    EXPECT_EQ(events(vlan_evt_stp_bpdu_guard.id), 1);
    ose::delay(19000);
    EXPECT_EQ(port(5).portState(), P::kErrDisable);
    ose::delay(1500);
    EXPECT_NE(port(5).portState(), P::kErrDisable) << "its message age ran out";
    // The expiry brings the port back into the protocol instead of leaving it administratively
    // disabled.
    EXPECT_NE(port(5).portState(), P::kDisabled);
  });
}

TEST_F(Stp, ConfigurationFlagsOtherThanChangeAndAcknowledgeAreRefused) {
  runVlan([&] {
    startWith({5});
    enableStp();
    // A configuration BPDU may carry topology change, 0x01, and its acknowledgement, 0x80. 0x02 is
    // neither, so the whole BPDU is refused before anything is recorded, while 0x81 is both
    // together and passes.
    superiorOn(5, {.flags = 0x02});
    EXPECT_EQ(events(vlan_evt_stp_bad_cbpdu_flags.id), 1);
    EXPECT_EQ(bridge().rootPort, 0) << "not recorded";
    superiorOn(5, {.flags = 0x81});
    EXPECT_EQ(bridge().rootPort, port(5).getPortNumber());
    EXPECT_EQ(events(vlan_evt_stp_bad_cbpdu_flags.id), 1);
  });
}

TEST_F(Stp, ASendWhileTheHoldTimerRunsIsPendingAndTheExpirySendsOne) {
  runVlan([&] {
    startWith({5});
    enableStp();
    // Enabling the protocol already sends BPDUs and starts the 1 s hold timer. After 1.5 s it has
    // run out, so the next send can leave at once.
    ose::delay(1500);
    const size_t from = mark();
    inVlan([&] {
      // The first call sends and starts the hold timer; the second finds it running and just sets
      // configPending. Both return 0, so the return value does not tell a caller whether a frame
      // has left.
      EXPECT_EQ(port(5).sendConfBpdu(), 0);
      EXPECT_EQ(port(5).sendConfBpdu(), 0);
      EXPECT_TRUE(port(5).configPending);
    });
    settle();
    EXPECT_EQ(framesOf(5, from).size(), 1u);
    // The hold timer's expiry sends the pending BPDU and clears the flag. However many sends were
    // asked for meanwhile, one frame goes out, built from the state at that moment.
    ose::delay(1100);
    EXPECT_EQ(framesOf(5, from).size(), 2u) << "the hold timer's expiry";
    EXPECT_FALSE(port(5).configPending);
  });
}

TEST_F(Stp, ANonRootBridgeSendsTheRootPortsMessageAgePlusOneSecond) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    ose::delay(1500);
    const size_t from = mark();
    // A BPDU on the root port makes the bridge pass the information on through its designated port
    // 6. No virtual time passes in between, so the age sent is 3 s plus the 1 s increment: 3 * 256
    // + 256 = 1024 = 0x0400.
    superiorOn(5, {.messageAge = 3 * 256});
    const auto out = framesOf(6, from);
    ASSERT_EQ(out.size(), 1u);
    // The BPDU starts after 14 bytes of Ethernet header and 3 bytes of LLC.
    const uint8_t* bpdu = out[0].frame.data() + 17;
    EXPECT_EQ(bpdu[StpBpdu::kMessageAge], 4) << "1024 in 1/256 s";
    EXPECT_EQ(bpdu[StpBpdu::kMessageAge + 1], 0);
  });
}

TEST(StpPathCost, TheDefaultTable) {
  struct Case {
    uint32_t mbps;
    bool half, lag;
    uint32_t cost;
  };
  // At half duplex the aggregation flag makes no difference: 10 Mb/s costs 100 and any other speed
  // listed costs 19. At full duplex it selects a cheaper set. 10000 Mb/s has no entry of its own
  // and takes the fallback of its group: 19, 18 or 90.
  const Case cases[] = {{10, true, false, 100},    {100, true, false, 19},  {1000, true, false, 19},
                        {10000, true, false, 19},  {10, true, true, 100},   {1000, true, true, 19},
                        {10, false, false, 95},    {100, false, false, 18}, {1000, false, false, 4},
                        {10000, false, false, 18}, {10, false, true, 90},   {100, false, true, 15},
                        {1000, false, true, 3},    {10000, false, true, 90}};
  for (const Case& c : cases)
    EXPECT_EQ(stpDefaultPathCost(c.mbps, c.half, c.lag), c.cost) << c.mbps << " half " << c.half << " lag " << c.lag;
}

TEST_F(Stp, TheLinkSetsThePathCostUntilOneIsConfigured) {
  struct Case {
    uint8_t duplex, speed;
    uint32_t cost;
  };
  const Case cases[] = {{0, 0, 100}, {1, 0, 95}, {0, 1, 19}, {1, 1, 18}};
  runVlan([&] {
    startWith({5});
    EXPECT_EQ(port(5).pathCost, 18u) << "a full-duplex link of 100 Mb/s";
    for (const Case& c : cases) {
      // The link is taken down first so that each combination arrives as a fresh link-up, which is
      // where the cost is worked out again.
      link(5, 0);
      link(5, 1, c.duplex, c.speed);
      EXPECT_EQ(port(5).pathCost, c.cost) << (c.speed ? "100" : "10") << " Mb/s " << (c.duplex ? "full" : "half");
    }
    inVlan([&] {
      // setPathCost() marks the cost as configured. The link going down and up afterwards would
      // otherwise replace the 7 with the default for its speed and duplex.
      port(5).pathCost = 7;
      port(5).setPathCost();
    });
    link(5, 0);
    link(5, 1);
    EXPECT_EQ(port(5).pathCost, 7u) << "a configured cost stays";
  });
}

TEST_F(Stp, AnEqualBpduRefreshesButTheOwnBridgeWithAGreaterPortIdDoesNot) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    superiorOn(5);
    ose::delay(2000);
    EXPECT_EQ(port(5).messageAgeTimer.value(), 2u);
    // A BPDU equal to the recorded one has to count as superior. If it did not, the regular hellos
    // of a stable neighbour would never restart the message age timer and the root would age out.
    superiorOn(5);
    EXPECT_EQ(port(5).messageAgeTimer.value(), 0u) << "refreshed";

    const int better = events(vlan_evt_stp_better_bpdu.id);
    // This BPDU matches what port 6 itself advertises in root, cost and bridge, and differs just
    // in a port id one higher. The last step of the comparison therefore decides, and finds it
    // worse.
    Bpdu own{.cost = bridge().rootPathCost, .port = uint16_t(port(6).getPortId() + 1)};
    own.root = idOf(bridge().designatedRoot);
    own.bridge = idOf(bridge().bridgeId);
    // The hold timer has to be idle here, or the designated port's answer would be left pending
    // and not be counted.
    ose::delay(1500);
    const size_t from = mark();
    receive(6, own.frame());
    EXPECT_EQ(events(vlan_evt_stp_better_bpdu.id), better) << "not superior";
    EXPECT_EQ(port(6).designatedPort, port(6).getPortId());
    EXPECT_EQ(framesOf(6, from).size(), 1u) << "the designated port answers";
    // With the port id equal as well, the comparison ends in a tie, and a tie is treated as
    // superior.
    own.port = port(6).getPortId();
    receive(6, own.frame());
    EXPECT_EQ(events(vlan_evt_stp_better_bpdu.id), better + 1) << "equal: superior";
  });
}

TEST_F(Stp, RootGuardOnTheRootPortMakesItRootInconsistentAndTheBridgeChoosesAgain) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    superiorOn(5);
    // The same root through another bridge, farther: an alternate port.
    superiorOn(6, {.bridge = bridgeOf(0x3000, 3), .cost = 10});
    ASSERT_EQ(bridge().rootPort, port(5).getPortNumber());
    // Port 6 blocks because its neighbour offers the same root at cost 10, while this bridge could
    // offer at least 18, the cost of its own link on port 5.
    ASSERT_EQ(port(6).portState(), P::kBlocking);
    inVlan([&] {
      port(5).rootGuard = false;
      port(5).setRootGuard();
    });
    EXPECT_EQ(bridge().rootPort, port(5).getPortNumber()) << "off on a root port changes nothing";
    inVlan([&] {
      // Turning the guard on for the current root port acts at once, without waiting for a BPDU:
      // the port becomes root-inconsistent and a new election runs without it.
      port(5).rootGuard = true;
      port(5).setRootGuard();
    });
    EXPECT_EQ(events(vlan_evt_stp_root_inconsistent.id), 1);
    EXPECT_EQ(bridge().rootPort, port(6).getPortNumber()) << "chosen again without the guarded port";
    EXPECT_EQ(idOf(bridge().designatedRoot), bridgeOf(0x1000, 1));
    // The path now goes through port 6: 10 from the BPDU plus 18 for the link makes 28. The root
    // itself stays the same.
    EXPECT_EQ(bridge().rootPathCost, 10 + port(6).pathCost);
    // Port state selection finds the guarded port designated, which ends
    // its root-inconsistent state.
    EXPECT_TRUE(port(5).isDesignatedPort());
    EXPECT_EQ(events(vlan_evt_stp_root_consistent.id), 1);
  });
}

// ---------------------------------------------------------------------------
// The agent

TEST_F(Stp, EachStateSetsLearningAndForwardingAndTheListenerFollowsTheAdminState) {
  runVlan([&] {
    startWith({5});
    // The pair holds learning first and forwarding second, as last sent to the agent for this
    // member.
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{1, 1})) << "spanning tree off: forwarding";
    const size_t from = mark();
    enableStp();
    // The agent is asked for a BPDU listener once when the protocol is enabled, and told to remove
    // it once when it is disabled.
    EXPECT_EQ(sent(hal::HalL2AmBridgeReq::kAdd, from).size(), 1u);
    EXPECT_EQ(port(5).portState(), P::kListening) << "a designated port of a root bridge";
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{0, 0}));
    // The forward delay is 15 s and is spent twice, in listening and in learning. The extra 100 ms
    // puts the checks at 15.1 s and 30.1 s, just past each transition.
    ose::delay(15100);
    EXPECT_EQ(port(5).portState(), P::kLearning);
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{1, 0}));
    ose::delay(15000);
    EXPECT_EQ(port(5).portState(), P::kForwarding);
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{1, 1}));
    EXPECT_EQ(port(5).forwardTransitions, 1u);
    EXPECT_EQ(bridge().topologyChangeCount, 1u) << "a designated port forwarding is a change";
    EXPECT_TRUE(bridge().topologyChange);
    const size_t flushed = flushes();
    // Disabling skips the delays: the port stays forwarding, the listener is removed, and a
    // topology change still in progress is closed with one last flush.
    configure({.adminState = 0});
    EXPECT_EQ(sent(hal::HalL2AmBridgeReq::kRm, from).size(), 1u);
    EXPECT_EQ(flushes(), flushed + 1) << "a change in progress is flushed";
    EXPECT_FALSE(bridge().topologyChange);
    EXPECT_EQ(port(5).portState(), P::kForwarding);
    EXPECT_EQ(flags(5), (std::pair<uint8_t, uint8_t>{1, 1}));
  });
}

TEST_F(Stp, AStateWithoutLearningIsSentOnlyForAMemberTheAgentHas) {
  runVlan([&] {
    startWith({5});
    enableStp();
    std::unique_ptr<VlanDnlink> loose;
    const size_t from = mark();
    inVlan([&] {
      // The link exists in the VLAN's code, but port 9 was never added through the agent, so the
      // agent has no member to apply a state to.
      loose = std::make_unique<VlanDnlink>(*vlan(7), 9);
      loose->stpPort()->setPortState(P::kBlocking);
    });
    settle();
    EXPECT_EQ(sent(hal::HalVlanSetIfReq::kNumber, from).size(), 0u) << "not added to the VLAN: not sent";
    // Learning is sent without asking whether the agent has the member. The same link with the
    // same missing membership thus yields no request for blocking and one for learning.
    inVlan([&] { loose->stpPort()->setPortState(P::kLearning); });
    settle();
    EXPECT_EQ(sent(hal::HalVlanSetIfReq::kNumber, from).size(), 1u) << "learning is sent always";
    // The link is destroyed inside the VLAN's process, where it was built, and before the VLAN it
    // refers to goes away.
    inVlan([&] { loose.reset(); });
  });
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(Stp, BpduFramesByteForByte) {
  runVlan([&] {
    startWith({5, 6});
    enableStp();
    ose::delay(1500);
    size_t from = mark();
    inVlan([&] { EXPECT_EQ(port(5).sendConfBpdu(), 0); });
    settle();
    auto out = framesOf(5, from);
    ASSERT_EQ(out.size(), 1u);
    // 60 bytes is the shortest Ethernet frame without its checksum. Starting from zeros also
    // covers the fields expected to be zero, such as flags, root path cost and message age, and
    // the padding.
    Bytes expect(60, 0);
    std::memcpy(expect.data(), StpBpdu::kGroupAddress, 6);
    std::memcpy(expect.data() + 6, member(5)->mac().octets, 6);
    // The length field counts 3 bytes of LLC and 35 of BPDU, 38 in all. The zeros that follow are
    // protocol id, version, type and flags, at offsets 17 to 21.
    const uint8_t head[] = {0x00, 38, 0x42, 0x42, 0x03, 0, 0, 0, 0, 0};
    std::memcpy(expect.data() + 12, head, sizeof head);
    // With the BPDU at offset 17, the root id sits at 17 + 5 = 22 and the bridge id at 17 + 17 =
    // 34. They are equal because the bridge is its own root; the four bytes between them are the
    // cost, 0.
    std::memcpy(expect.data() + 22, bridge().bridgeId.bytes(), 8);
    std::memcpy(expect.data() + 34, bridge().bridgeId.bytes(), 8);
    // From offset 42 on: port id, message age, max age, hello time and forward delay. They are
    // big-endian and the times are in 1/256 s, so a max age of 20 s goes out as 0x1400.
    const uint16_t words[] = {port(5).getPortId(), 0, 20 * 256, 2 * 256, 15 * 256};
    for (int i = 0; i < 5; ++i) {
      expect[42 + 2 * i] = uint8_t(words[i] >> 8);
      expect[43 + 2 * i] = uint8_t(words[i]);
    }
    EXPECT_EQ(out[0].frame, expect);
    EXPECT_EQ(out[0].linkLength, 17u);

    from = mark();
    inVlan([&] { EXPECT_EQ(port(6).sendTcnBpdu(), 0); });
    settle();
    out = framesOf(6, from);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame.size(), 60u);
    // A notification is just protocol id, version and type, so the length is 3 + 4 = 7. Offset 20
    // holds the type, 0x80, and the rest up to 60 bytes is padding.
    EXPECT_EQ(Bytes(out[0].frame.begin() + 12, out[0].frame.begin() + 21),
              (Bytes{0x00, 7, 0x42, 0x42, 0x03, 0, 0, 0, 0x80}));

    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word).flag(true)).result,
              0u);
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_TRUE(member(5)->tagging());
    // The previous BPDU on this port may still hold the next one back, and the frame is wanted at
    // once.
    ose::delay(1500);
    from = mark();
    inVlan([&] { EXPECT_EQ(port(5).sendConfBpdu(), 0); });
    settle();
    out = framesOf(5, from);
    ASSERT_EQ(out.size(), 1u);
    // The VLAN tag adds 4 bytes, 17 + 4 = 21, and moves everything after the addresses. The length
    // field still says 38, since it does not count the tag.
    EXPECT_EQ(out[0].linkLength, 21u);
    EXPECT_EQ(Bytes(out[0].frame.begin() + 12, out[0].frame.begin() + 21),
              (Bytes{0x81, 0x00, 0x00, 7, 0x00, 38, 0x42, 0x42, 0x03}));
    EXPECT_EQ(Bytes(out[0].frame.begin() + 21 + 17, out[0].frame.begin() + 21 + 25),
              Bytes(bridge().bridgeId.bytes(), bridge().bridgeId.bytes() + 8));
  });
}

TEST_F(Stp, BpdusTravelThroughTheAgentsFrameCarrier) {
  runVlan([&] {
    startWith({5});
    std::string error;
    auto links = hw::testing::udp_pair(&error);
    ASSERT_TRUE(links.first && links.second) << error;
    const std::unique_ptr<hw::FrameLink>& wire = links.second;
    // The agent takes over one end of the socket pair as the wire of port 5, and the test keeps
    // the other. Binding comes before enabling so that the first BPDU already travels this way.
    agent->bindFrames(portIndex(5).word, std::move(links.first));
    enableStp();
    // Frames cross Linux's loopback, on Linux's clock: waited for in real time.
    const auto settled = [&](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done() && std::chrono::steady_clock::now() < end) settle();
    };
    Bytes got(1600);
    ssize_t n = 0;
    // The receive is tried again after each round until it returns data, and n keeps the size of
    // that frame for the checks below.
    settled([&] { return (n = wire->receive(got.data(), got.size())) > 0; });
    ASSERT_EQ(n, 60) << "the bridge's configuration BPDU left by the port's device";
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), Bytes(StpBpdu::kGroupAddress, StpBpdu::kGroupAddress + 6));
    EXPECT_EQ(Bytes(got.begin() + 17 + 17, got.begin() + 17 + 25),
              Bytes(bridge().bridgeId.bytes(), bridge().bridgeId.bytes() + 8));

    // A better root on the wire, unpadded: the agent pads it and hands it
    // to the VLAN's listener for the member.
    const Bytes frame = Bpdu{}.frame();
    // Header and BPDU alone are 17 + 35 = 52 bytes, 8 short of the minimum frame.
    ASSERT_TRUE(wire->send(frame.data(), 17 + 35));
    settled([&] { return bridge().rootPort != 0; });
    EXPECT_EQ(bridge().rootPort, port(5).getPortNumber());
    EXPECT_EQ(idOf(bridge().designatedRoot), bridgeOf(0x1000, 1));

    const Bytes other = {1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    const int before = events(vlan_evt_stp_bad_prot_id.id);
    Bytes unicast = other;
    // Filling with 0xFF makes a wrong delivery visible: read as a BPDU, the frame would show
    // protocol id 0xFFFF and raise the event counted here.
    unicast.resize(60, 0xFF);
    ASSERT_TRUE(wire->send(unicast.data(), unicast.size()));
    // Nothing is supposed to happen, so there is no condition to wait for; a few rounds give the
    // frame its chance to arrive.
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_EQ(events(vlan_evt_stp_bad_prot_id.id), before) << "only BPDUs go up";
  });
}

// ---------------------------------------------------------------------------
// Bad input

TEST(StpHeader, TheHeaderLengthByTheTypeField) {
  struct Case {
    Bytes head;  // from offset 12
    // The expected offset of the payload: 14 for a plain type field, 17 with LLC, 22 with SNAP,
    // and 4 more when tagged. Zero means the header is not recognised, as when 0xAA is not
    // followed by a second 0xAA.
    size_t length;
  };
  const Case cases[] = {
      {{0x08, 0x00}, 14},
      {{0x81, 0x00, 0x00, 0x07, 0x08, 0x00}, 18},
      {{0x00, 0x26, 0xAA, 0xAA, 0x03}, 22},
      {{0x00, 0x26, 0x42, 0x42, 0x03}, 17},
      {{0x81, 0x00, 0x00, 0x07, 0x00, 0x26, 0x42, 0x42}, 21},
      {{0x00, 0x26, 0xAA, 0x42, 0x03}, 0},
      {{0x81, 0x00, 0x00, 0x07, 0x00, 0x26, 0xAA, 0x42}, 0},
  };
  for (const Case& c : cases) {
    Bytes frame(12, 0);
    frame.insert(frame.end(), c.head.begin(), c.head.end());
    frame.resize(60, 0);
    EXPECT_EQ(stpHeaderLength(frame.data(), frame.size()), c.length) << std::hex << int(c.head[0]) << int(c.head[1]);
    // Cut just before what decides it: nothing is read beyond.
    EXPECT_EQ(stpHeaderLength(frame.data(), 12 + std::min<size_t>(c.head.size(), c.length ? c.length - 12 : 99) - 1),
              0u);
  }
}

TEST_F(Stp, FramesTooShortForTheirHeaderOrBpduAreDropped) {
  runVlan([&] {
    startWith({5});
    enableStp();
    const Bytes good = Bpdu{}.frame();
    for (size_t header : {14u, 17u, 18u, 21u, 22u}) {
      // Just the two addresses are kept from the good frame; each header form is put behind them,
      // followed by the same 35-byte BPDU.
      Bytes frame(good.begin(), good.begin() + 12);
      if (header == 14) frame.insert(frame.end(), {0x08, 0x00});
      if (header == 17) frame.insert(frame.end(), {0x00, 38, 0x42, 0x42, 0x03});
      if (header == 18) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x07, 0x08, 0x00});
      if (header == 21) frame.insert(frame.end(), {0x81, 0x00, 0x00, 0x07, 0x00, 38, 0x42, 0x42, 0x03});
      if (header == 22) frame.insert(frame.end(), {0x00, 38, 0xAA, 0xAA, 0x03, 0, 0, 0, 0, 0});
      ASSERT_EQ(frame.size(), header);
      frame.insert(frame.end(), good.begin() + 17, good.begin() + 17 + 35);
      // Three edges: one byte missing from the header, 3 bytes of BPDU where the type field needs
      // a fourth, and 34 bytes where a configuration BPDU needs 35.
      for (size_t cut : {header - 1, header + 3, header + 34}) {
        receive(5, Bytes(frame.begin(), frame.begin() + cut));
        EXPECT_EQ(bridge().rootPort, 0) << "header " << header << " cut at " << cut;
      }
      receive(5, frame);
      EXPECT_EQ(bridge().rootPort, port(5).getPortNumber()) << "header " << header << " whole";
      // Disabling and enabling the port drops the root it has just recorded. Without this,
      // rootPort would still be set when the next header's cut frames are checked against 0.
      inVlan([&] {
        port(5).disableInterface();
        port(5).enableInterface();
      });
    }
  });
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(Stp, TheBridgeTimesAreCheckedAgainstEachOther) {
  runVlan([&] {
    startWith({});
    // Two rules from IEEE 802.1D link the times: 2 * (forward delay - 1) >= max age >= 2 * (hello
    // + 1). Forward delay 10 gives 18, below 20: message 1. Hello 3 needs 8, above 6: message 2.
    // The last case just fits, as hello 2 needs 6. Times missing from a request are taken from the
    // current configuration.
    struct Case {
      const char* what;
      Fields row;
      uint32_t result, message, field;
    };
    // Fields: vlanId, adminState, priority, bridgemaxage, bridgehellotime,
    // bridgeforwarddelay.
    const Case cases[] = {
        {"max age 20, forward delay 10", Fields().u32(7).skip().skip().u32(20).skip().u32(10), 35, 1, 3},
        {"max age 6, hello 3", Fields().u32(7).skip().skip().u32(6).u32(3), 35, 2, 3},
        {"hello 10 alone at max age 20", Fields().u32(7).skip().skip().skip().u32(10), 35, 2, 4},
        {"forward delay 10 alone at max age 20", Fields().u32(7).skip().skip().skip().skip().u32(10), 35, 1, 5},
        {"max age 6 with the hello in use", Fields().u32(7).skip().skip().u32(6), 0, 0, 0},
    };
    for (const Case& c : cases) {
      const RowAnswer a = ask(cairn::CAIRN_MODIFY, "VLANStpConfig", c.row);
      ASSERT_TRUE(a.answered) << c.what;
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      if (c.result) {
        // The field index counts from 0 and names a field that was in the request: max age, 3,
        // when it was given, and otherwise the hello time, 4, or the forward delay, 5.
        EXPECT_EQ(a.errors, std::vector<uint32_t>{c.field}) << c.what;
      }
    }
    EXPECT_EQ(bridge().bridgeMaxAge, 6u) << "only the last was applied";
    EXPECT_EQ(bridge().bridgeHelloTime, 2u);
    EXPECT_EQ(bridge().bridgeForwardDelay, 15u);
    // The topology change time follows the configured times: max age 6 + forward delay 15 = 21.
    EXPECT_EQ(bridge().topologyChangeTime, 21u);
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "VLANStpConfig", Fields().u32(8).skip().skip().u32(10)).result, 37u)
        << "another VLAN";
    // The row lives as long as its VLAN, so a delete request for it is refused.
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, "VLANStpConfig", Fields().u32(7)).result, 36u);
  });
}

TEST_F(Stp, PortFastAndBpduGuardGoTogether) {
  runVlan([&] {
    startWith({5});
    const uint32_t port5 = portIndex(5).word;
    // Fields: vlanId, port, priority, adminState, pathcost, portfast,
    // rootguard, bpduguard.
    RowAnswer a = ask(cairn::CAIRN_MODIFY, "VLANStpInterfaceConfig",
                      Fields().u32(7).u32(port5).skip().skip().skip().skip().skip().u32(1));
    EXPECT_EQ(a.result, 35u) << "BPDU guard alone";
    EXPECT_EQ(a.message, 1u);
    EXPECT_EQ(a.errors, std::vector<uint32_t>{7});
    // A refused request leaves the port as it was, which the next request relies on.
    EXPECT_FALSE(port(5).bpduGuard);
    // The pair is judged by what the port would have after the whole request, so turning both on
    // together passes where the guard alone did not.
    a = ask(cairn::CAIRN_MODIFY, "VLANStpInterfaceConfig",
            Fields().u32(7).u32(port5).u32(16).skip().skip().u32(1).skip().u32(1));
    EXPECT_EQ(a.result, 0u) << "both in one request";
    EXPECT_TRUE(port(5).bpduGuard);
    EXPECT_TRUE(port(5).portFast);
    EXPECT_EQ(port(5).getPortId() >> 8, 16) << "the priority of the same request";
    // Port fast cannot be taken away from under the guard; the guard has to go first, as the next
    // request does.
    a = ask(cairn::CAIRN_MODIFY, "VLANStpInterfaceConfig", Fields().u32(7).u32(port5).skip().skip().skip().u32(0));
    EXPECT_EQ(a.result, 35u) << "port fast off under BPDU guard";
    EXPECT_EQ(a.message, 2u);
    EXPECT_TRUE(port(5).portFast);
    a = ask(cairn::CAIRN_MODIFY, "VLANStpInterfaceConfig",
            Fields().u32(7).u32(port5).skip().skip().skip().skip().skip().u32(0));
    EXPECT_EQ(a.result, 0u) << "guard off";
    EXPECT_EQ(a.message, 3u) << "port fast stays on";
    EXPECT_FALSE(port(5).bpduGuard);
    EXPECT_TRUE(port(5).portFast);
  });
}

TEST_F(Stp, TheOperationalRowsShowTheBridgeAndThePort) {
  runVlan([&] {
    startWith({5});
    EXPECT_EQ(ask(cairn::CAIRN_NEXT, "VLANStpOper", Fields().u32(7)).result, 37u) << "never a row for next";
    // Some virtual time has to pass so that the time since the last topology change is not simply
    // zero.
    ose::delay(500);
    const RowAnswer a = ask(cairn::CAIRN_GET, "VLANStpOper", Fields().u32(7));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(257), stpCentisecondsNow()) << "since the clock's origin: no change yet";
    EXPECT_EQ(a.u32(258), 0u);
    const Id root = idOf(bridge().bridgeId);
    EXPECT_EQ(a.fields.at(259), Bytes(root.begin(), root.end()));
    EXPECT_EQ(a.u32(261), 0u) << "no root port";
    // The four times in row order: max age, hello time, hold time and forward delay, in seconds.
    EXPECT_EQ(a.u32(262), 20u);
    EXPECT_EQ(a.u32(263), 2u);
    EXPECT_EQ(a.u32(264), 1u);
    EXPECT_EQ(a.u32(265), 15u);
    const RowAnswer p = ask(cairn::CAIRN_NEXT, "VLANStpInterfaceOper", Fields().u32(7).u32(portIndex(5).word));
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(p.u32(257), portIndex(5).word);
    EXPECT_EQ(p.u32(258), uint32_t(P::kForwarding));
    // The port id is given as two bytes, high byte first, not as a number.
    EXPECT_EQ(p.fields.at(262), (Bytes{uint8_t(port(5).getPortId() >> 8), uint8_t(port(5).getPortId())}));
  });
}

TEST_F(Stp, TheDefaultRowsAreCreatedAtTheReplaysEndWithTheLinksCost) {
  runVlan([&] {
    // The tables are declared before the VLAN starts so that a row can already be stored and is
    // then replayed to it.
    declareTables();
    // A stored member row without a cost.
    broker.store("VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(5).word).u32(100).area());
    startWith({5, 6});
    for (int i = 0; i < 5; ++i) settle();
    const RowAnswer vlanRow = stored("VLANStpConfig", Fields().u32(7));
    ASSERT_EQ(vlanRow.result, 0u) << "created with the key alone";
    EXPECT_TRUE(port(5).configRowSeen);
    EXPECT_EQ(port(5).portPriority, 100u) << "the replayed row applied";
    const RowAnswer replayed = stored("VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(5).word));
    ASSERT_EQ(replayed.result, 0u);
    // Field 260 is the path cost. The stored row had none, so the port filled in the 18 of its
    // full-duplex 100 Mb/s link while keeping the replayed priority of 100.
    EXPECT_EQ(replayed.u32(260), 18u) << "the owner stored the cost the link set";
    const RowAnswer fresh = stored("VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(6).word));
    ASSERT_EQ(fresh.result, 0u) << "created for a port without a row";
    EXPECT_EQ(fresh.u32(260), 18u);
    // The cost a port stores comes from its link, not from an operator. If it counted as
    // configured, a later link of another speed could no longer change it.
    EXPECT_FALSE(port(6).pathCostConfigured) << "a cost the port stored itself does not freeze it";
  });
}

// A VLAN that goes takes its spanning-tree configuration row and each
// member's with it, beside the members' own rows; another VLAN keeps its.
TEST_F(Stp, AVlanThatGoesDeletesItsAndItsMembersConfigurationRows) {
  runVlan([&] {
    startWith({5, 6});
    // A second VLAN with a member of its own is the control: its rows must outlive the deletion of
    // the first.
    createVlan("blue", 8, 2);
    ASSERT_EQ(addMember("blue", 2, 7).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    // The broker keeps the join rows, which the test made at the owner.
    for (uint16_t p : {5, 6}) broker.store("vlanIfAdd", Fields().named("red", 1).u32(portIndex(p).word).area());
    struct Row {
      const char* table;
      Fields keys;
      bool kept;
    };
    const Row rows[] = {
        {"VLANStpConfig", Fields().u32(7), false},
        {"VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(5).word), false},
        {"VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(6).word), false},
        {"vlanIfCfg", Fields().named("red", 1).u32(portIndex(5).word), false},
        {"vlanIfAdd", Fields().named("red", 1).u32(portIndex(6).word), false},
        {"VLANStpConfig", Fields().u32(8), true},
        {"VLANStpInterfaceConfig", Fields().u32(8).u32(portIndex(7).word), true},
    };
    // Each row has to be there beforehand, or finding it missing afterwards would prove nothing.
    for (const Row& r : rows) ASSERT_EQ(stored(r.table, r.keys).result, 0u) << r.table << " before";
    ASSERT_EQ(ask(cairn::CAIRN_DELETE, "vlanId", Fields().named("red", 1)).result, 0u);
    for (int i = 0; i < 5; ++i) settle();
    ASSERT_EQ(vlan(7), nullptr);
    // Result 37 means that no such row exists, and 0 that it was found.
    for (const Row& r : rows)
      EXPECT_EQ(stored(r.table, r.keys).result, r.kept ? 0u : 37u) << r.table << (r.kept ? " kept" : " deleted");
  });
}

TEST_F(Stp, ALinkOfAnotherSpeedStoresItsCostUntilOneIsConfigured) {
  runVlan([&] {
    startWith({5});
    const Fields keys = Fields().u32(7).u32(portIndex(5).word);
    auto storedCost = [&] { return stored("VLANStpInterfaceConfig", keys).u32(260); };
    ASSERT_EQ(storedCost(), 18u) << "created with the cost of its 100 Mb/s link";
    // Takes the link down and brings it up full duplex at the given speed, 0 for 10 Mb/s and 1 for
    // 100, then leaves time for the cost to reach the broker's row.
    auto relink = [&](uint8_t speed) {
      link(5, 0);
      agent->sendLinkNotice(modulePid, portIndex(5).word, 1, 1, speed);
      for (int i = 0; i < 5; ++i) settle();
    };
    relink(0);
    EXPECT_EQ(port(5).pathCost, 95u) << "10 Mb/s";
    EXPECT_EQ(storedCost(), 95u) << "the owner stored the cost in use";
    // Fields: vlanId, port, priority, adminState, pathcost.
    ASSERT_EQ(
        ask(cairn::CAIRN_MODIFY, "VLANStpInterfaceConfig", Fields().u32(7).u32(portIndex(5).word).skip().skip().u32(7))
            .result,
        0u);
    // Back at 100 Mb/s the link's default would be 18, but the configured 7 holds. The stored row
    // still shows 95, since the request went to the owner and the link no longer writes its cost.
    relink(1);
    EXPECT_EQ(port(5).pathCost, 7u) << "a configured cost stays";
    EXPECT_EQ(storedCost(), 95u) << "and the link stores nothing over it";
  });
}

TEST_F(Stp, ASpanningTreeRowEnablesTheProtocolThroughTheBroker) {
  runVlan([&] {
    startWith({5});
    const size_t from = mark();
    // The fields are VLAN 7, adminState 1 and priority 4096. 4096 is 0x1000, so the first byte of
    // the bridge id becomes 0x10.
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "VLANStpConfig", Fields().u32(7).u32(1).u32(4096)).result, 0u);
    EXPECT_EQ(bridge().adminState, 1u);
    EXPECT_EQ(bridge().bridgeId.bytes()[0], 0x10);
    EXPECT_EQ(sent(hal::HalL2AmBridgeReq::kAdd, from).size(), 1u);
    EXPECT_EQ(port(5).portState(), P::kListening);
    // Taken after enabling has sent its port states, so the identical request that follows must
    // leave this count and the listener count unchanged.
    const size_t sets = sent(hal::HalVlanSetIfReq::kNumber, from).size();
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, "VLANStpConfig", Fields().u32(7).u32(1).u32(4096)).result, 0u);
    EXPECT_EQ(sent(hal::HalL2AmBridgeReq::kAdd, from).size(), 1u) << "a row that changes nothing does nothing";
    EXPECT_EQ(sent(hal::HalVlanSetIfReq::kNumber, from).size(), sets);
  });
}

}  // namespace
}  // namespace strata::test
