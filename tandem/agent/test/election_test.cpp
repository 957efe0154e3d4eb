// The election on the virtual clock: a node alone, equal preferences, the
// preference while active, what the chassis events and a lost election do
// to it, the election events, disabling the node, and the services'
// answers.
#include <gtest/gtest.h>

#include "ose/bytes.h"
#include "tandem/tandem_signals.h"
#include "tandem_fixture.h"

namespace tandem::test {
namespace {

// Event codes that the tests look up with events(). As checked below, arg0 of the first three is
// the id of the node now elected and arg1 the one elected before it, 65535 when there was none.
constexpr uint32_t kElected = 0x4c0003, kUnelected = 0x4c0004, kOtherElected = 0x4c0005, kIntElected = 0x4c000a,
                   kIntUnelected = 0x4c000b;

// The fields of a registration signal. The vSwitch sits in the top byte of its 32-bit word, so sub
// 1 is written as 0x01000000; the cast comes before the shift so that the shift is done unsigned.
std::vector<std::pair<size_t, uint32_t>> service(uint8_t sub, uint32_t id) {
  return {{TandemHeader::kVSwitch, uint32_t(sub) << 24}, {TandemServiceSig::kService, id}};
}

// Sets up a local node and one peer whose state the test dictates. Each test body runs inside
// in_tandem and moves time on with ticks, so an election falls on an exact tick.
class TandemElection : public TandemTest {
 protected:
  // Node `local` with preference `preference`, its peer `peer` over one
  // session; the peer alive when `reported` is given, as its HELLOs would
  // make it. The session stays disabled, so that no socket of it decides.
  TANDEM_Peer* pair(uint32_t local, uint32_t peer, uint32_t preference = 100, int reported = -1) {
    // Field 258 of the node's row is its configured preference; other tests set the elected
    // increase through field 259 in the same way.
    createNode(local, [&](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 258, preference); });
    createPeer(local, peer);
    createSession(local, peer, 1, "red", kLoopbackAddress,
                  [](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 260, kTandemDisabled); });
    TANDEM_Peer* p = node()->firstPeer();
    // A negative default means a silent peer, since 0 is a valid preference for a peer to report.
    if (p && reported >= 0) report(p, uint16_t(reported));
    return p;
  }
  // Sets both halves of what the election needs from a peer: the reported preference and a session
  // in contact. Callers follow it with ticks, runElection or a chassis event, and look at the
  // winner only after that.
  static void report(TANDEM_Peer* peer, uint16_t preference, uint32_t state = kTandemBackup) {
    peer->setLastReported(preference, state);
    peer->firstSession()->setContact(true);
  }
};

TEST_F(TandemElection, ANodeAloneBecomesActiveSixtyTicksAfterItsCreation) {
  in_tandem([&] {
    // The number after the colon matches the vSwitch each watcher registers for, so the test sees
    // that services of two vSwitches are both answered.
    Watcher a("vslA:1.0"), b("vslB:2.0");
    createNode(4);
    a.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 10));
    b.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(2, 20));
    // One tick short of the election: both services have had their deactivate answer and nothing
    // else, and the next tick alone makes the difference.
    ticks(59);
    EXPECT_EQ(a.count(TANDEM_DEACTIVATE_SERVICE), 1) << "registered while backup";
    EXPECT_EQ(b.count(TANDEM_DEACTIVATE_SERVICE), 1);
    EXPECT_EQ(a.count(TANDEM_ACTIVATE_SERVICE), 0);
    ticks(1);
    ASSERT_TRUE(node()->isActive());
    ASSERT_EQ(a.count(TANDEM_ACTIVATE_SERVICE), 1);
    EXPECT_EQ(a.last(TANDEM_ACTIVATE_SERVICE)->u32(TandemServiceSig::kService), 10u);
    EXPECT_EQ(b.count(TANDEM_ACTIVATE_SERVICE), 1);
    EXPECT_EQ(node()->electionChanges, 1u);
    ASSERT_EQ(events(kElected).size(), 1u);
    EXPECT_EQ(events(kElected)[0].arg0, 4u);
    EXPECT_EQ(events(kElected)[0].arg1, 65535u) << "no one was active before";
    ASSERT_EQ(events(kIntElected).size(), 1u);
    EXPECT_EQ(events(kIntElected)[0].arg0, 4u);
    EXPECT_EQ(events(kIntElected)[0].arg1, 4u);
    // A registration now is answered activate at once.
    a.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 11));
    // Time for the answer to arrive without a tick, so the second activate comes from the
    // registration and not from another election. The count of 2 is service 10 at the election and
    // service 11 now.
    ose::delay(20);
    EXPECT_EQ(a.count(TANDEM_ACTIVATE_SERVICE), 2);
  });
}

TEST_F(TandemElection, TheHigherPreferenceWinsAndOnEqualOnesTheHigherId) {
  struct Case {
    uint32_t local, peer, localPreference, peerPreference, winner;
  };
  in_tandem([&] {
    // The first two cases swap the local node and the peer at equal preferences, so the id decides
    // and not the side. In the next two the lower id wins with 150 against 100. The last has 0 as
    // the local id.
    for (const Case c : {Case{2, 1, 100, 100, 2}, Case{1, 2, 100, 100, 2}, Case{1, 2, 150, 100, 1},
                         Case{2, 1, 100, 150, 1}, Case{0, 7, 100, 100, 7}}) {
      pair(c.local, c.peer, c.localPreference, int(c.peerPreference));
      ticks(60);
      EXPECT_EQ(node()->electedNodeId, c.winner) << c.local << " against " << c.peer;
      EXPECT_EQ(node()->isActive(), c.winner == c.local);
      // Each case needs a node of its own, with a fresh 60 ticks and no peer left over from the
      // case before.
      EXPECT_EQ(removeNode(c.local).result, 0u);
    }
  });
}

TEST_F(TandemElection, TheWinnerAddsItsIncreaseWhileTheSumFits) {
  struct Case {
    uint32_t preference, increase, active;
  };
  in_tandem([&] {
    // 65500 + 100 would pass 65535, so the increase is left out whole and not cut to fit; 65434 +
    // 100 = 65534 still fits.
    for (const Case c : {Case{100, 100, 200}, Case{65500, 100, 65500}, Case{65434, 100, 65534}, Case{0, 0, 0}}) {
      createNode(1, [&](cairn::cairn_SignalBuffer& b) {
        cairn::test::put_u32(b, 258, c.preference);
        cairn::test::put_u32(b, 259, c.increase);
      });
      EXPECT_EQ(node()->currentElectionPreference, c.preference) << "backup";
      ticks(60);
      ASSERT_TRUE(node()->isActive());
      EXPECT_EQ(node()->currentElectionPreference, c.active) << c.preference << " + " << c.increase;
      removeNode(1);
    }
  });
}

TEST_F(TandemElection, ThePreferenceArithmeticWhileActive) {
  in_tandem([&] {
    createNode(1);
    ticks(60);
    TANDEM_Node& n = *node();
    ASSERT_TRUE(n.isActive());
    // setElectionPreference: the increase on top while it fits.
    struct Set {
      uint16_t increase, value, current;
    };
    // The limit is 65534: 65435 + 100 is exactly 65535 and already counts as not fitting, while
    // 65434 + 100 is taken. A configured 65535 is kept as it is.
    for (const Set c : {Set{100, 300, 400}, Set{100, 65435, 65435}, Set{100, 65434, 65534}, Set{0, 65535, 65535}}) {
      n.electedIncrease = c.increase;
      n.setElectionPreference(c.value);
      EXPECT_EQ(n.electionPreference, c.value);
      EXPECT_EQ(n.currentElectionPreference, c.current) << c.value << " + " << c.increase;
    }
    // setElectedIncrease: the old increase off (when the current exceeds
    // it), the new one on (while it fits).
    struct Increase {
      uint16_t current, old, value, result;
    };
    // 200 - 100 + 50 = 150. A current value of 100 does not exceed the old 100, so nothing comes
    // off and 100 + 50 = 150; likewise 50 + 10 = 60. In the last case 65535 - 100 = 65435 stays,
    // because adding 200 would not fit.
    for (const Increase c : {Increase{200, 100, 50, 150}, Increase{100, 100, 50, 150}, Increase{50, 100, 10, 60},
                             Increase{65500, 0, 100, 65500}, Increase{65535, 100, 200, 65435}}) {
      n.currentElectionPreference = c.current;
      n.electedIncrease = c.old;
      n.setElectedIncrease(c.value);
      EXPECT_EQ(n.electedIncrease, c.value);
      EXPECT_EQ(n.currentElectionPreference, c.result) << c.current << " -" << c.old << " +" << c.value;
    }
    // reduceElectionPreference.
    struct Reduce {
      uint16_t current, value, result;
    };
    // A reduction by 0 does not mean "no change": it sets the preference to 0. Otherwise the value
    // comes off only when the current one exceeds it, so 50 - 50 stays 50 and 10 - 50 stays 10
    // instead of wrapping round.
    for (const Reduce c : {Reduce{200, 0, 0}, Reduce{200, 50, 150}, Reduce{50, 50, 50}, Reduce{10, 50, 10}}) {
      n.currentElectionPreference = c.current;
      n.reduceElectionPreference(c.value);
      EXPECT_EQ(n.currentElectionPreference, c.result) << c.current << " - " << c.value;
    }
    // While backup the configured value is the current one.
    n.electedState = kTandemBackup;
    n.setElectionPreference(70);
    EXPECT_EQ(n.currentElectionPreference, 70u);
    n.currentElectionPreference = 70;
    n.setElectedIncrease(5);
    EXPECT_EQ(n.currentElectionPreference, 70u);
  });
}

TEST_F(TandemElection, AGroupBEventWithoutIncreaseSetsThePreferenceToZero) {
  in_tandem([&] {
    // An increase of 0 has to be set explicitly, as a node created without field 259 gets 100. The
    // result agrees with reduceElectionPreference(0) above.
    createNode(1, [&](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 259, 0); });
    raiseChassisEvent(0x25002c);
    EXPECT_EQ(node()->currentElectionPreference, 0u);
  });
}

TEST_F(TandemElection, LosingLowersThePreferenceToTheConfiguredOneOnlyFromAbove) {
  in_tandem([&] {
    // The peer is silent at first, so node 1 wins and goes to 100 + 100 = 200; only then does a
    // report of 300 beat it.
    TANDEM_Peer* peer = pair(1, 2, 100);
    ticks(60);
    ASSERT_TRUE(node()->isActive());
    ASSERT_EQ(node()->currentElectionPreference, 200u);
    report(peer, 300);
    node()->runElection();
    ose::delay(20);
    EXPECT_EQ(node()->electedNodeId, 2u);
    EXPECT_FALSE(node()->isActive());
    EXPECT_EQ(node()->currentElectionPreference, 100u) << "down to the configured one";
    ASSERT_EQ(events(kUnelected).size(), 1u);
    EXPECT_EQ(events(kUnelected)[0].arg0, 2u);
    EXPECT_EQ(events(kUnelected)[0].arg1, 1u);
    ASSERT_EQ(events(kIntUnelected).size(), 1u);
    EXPECT_EQ(events(kIntUnelected)[0].arg0, 2u);
    EXPECT_EQ(events(kIntUnelected)[0].arg1, 1u);
    removeNode(1);
    // The peer is fetched again because the earlier pointer belonged to the node just removed.
    peer = pair(1, 2, 100);
    ticks(60);
    ASSERT_TRUE(node()->isActive());
    // 50 alone would lose to the active node's 200. The chassis event drops that to 0 and the
    // election follows with no tick in between.
    report(peer, 50);
    raiseChassisEvent(0x250015);
    EXPECT_EQ(node()->electedNodeId, 2u) << "50 beats 0";
    EXPECT_EQ(node()->currentElectionPreference, 0u) << "0 from the chassis event stays 0";
  });
}

TEST_F(TandemElection, AnotherNodeElectedWhileBackupIsReportedWithThePreviousOne) {
  in_tandem([&] {
    // The peer reports 300 from the start, so node 1 is never active and neither its election nor
    // its loss may be reported.
    pair(1, 2, 100, 300);
    ticks(60);
    ASSERT_EQ(events(kOtherElected).size(), 1u);
    EXPECT_EQ(events(kOtherElected)[0].arg0, 2u);
    EXPECT_EQ(events(kOtherElected)[0].arg1, 65535u);
    EXPECT_TRUE(events(kElected).empty());
    EXPECT_TRUE(events(kUnelected).empty());
  });
}

TEST_F(TandemElection, DisablingTheNodeClosesItsSessionsWithdrawsTheNameAndActivatesTheLocalNode) {
  in_tandem([&] {
    createNode(1);
    createPeer(1, 2);
    // Unlike in pair(), the session is left enabled, since this test needs a real connection for
    // the HELLO and for its closing.
    createSession(1, 2, 1, "red", kLoopbackAddress);
    ASSERT_TRUE(connectPeer());
    linuxPeer.send(hello_bytes(2, 1, 300));
    ticks(1);
    ASSERT_EQ(node()->electedNodeId, 2u) << "the peer's first HELLO elects at once";
    ASSERT_TRUE(published());
    // Field 256 is the key, node 1, and 261 the administrative state. The checks follow without a
    // tick: disabling takes effect with the modify, and the local node becomes active although the
    // peer had won.
    row(cairn::CAIRN_MODIFY, "TANDEMNode", [](cairn::cairn_SignalBuffer& b) {
      cairn::test::put_u32(b, 256, 1);
      cairn::test::put_u32(b, 261, kTandemDisabled);
    });
    EXPECT_TRUE(linuxPeer.closed());
    EXPECT_FALSE(node()->listening[1]);
    EXPECT_FALSE(node()->firstPeer()->firstSession()->isOperational());
    EXPECT_FALSE(published());
    EXPECT_TRUE(node()->isActive());
    EXPECT_EQ(node()->electedNodeId, 1u);
  });
}

TEST_F(TandemElection, ADuplicateRegistrationReplacesTheOwnerAndIsAnsweredAgain) {
  in_tandem([&] {
    createNode(1);
    // Both watchers are in vSwitch 1 and register the same service, so the second registration
    // meets the first one's entry and takes it over, leaving one entry.
    Watcher first("vslA:1.0"), second("vslB:1.0");
    first.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 5));
    second.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem, service(1, 5));
    ose::delay(20);
    EXPECT_EQ(first.count(TANDEM_DEACTIVATE_SERVICE), 1);
    EXPECT_EQ(second.count(TANDEM_DEACTIVATE_SERVICE), 1) << "answered like the first";
    EXPECT_EQ(node()->services.size(), 1u);
    ticks(60);
    EXPECT_EQ(first.count(TANDEM_ACTIVATE_SERVICE), 0) << "the old owner hears nothing more";
    EXPECT_EQ(second.count(TANDEM_ACTIVATE_SERVICE), 1);
  });
}

}  // namespace
}  // namespace tandem::test
