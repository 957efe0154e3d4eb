// Interfaces connecting on the standalone kernel: the handshake and its
// refusals, waiting for a peer that is not there yet, the end of a peer's
// process, the pre-shutdown notices and the link state between peers.
#include <gtest/gtest.h>

#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "layer_fixture.h"
#include "ose/arena.h"

namespace strata::test {
namespace {

// The tests count these log events with events(n), so a test that expects 0 checks that the layer
// stayed silent, not only that its state is right.
constexpr uint32_t kEvtRcvdBadHunt = 0x2d0007, kEvtBadIfCairnInit = 0x2d0008, kEvtLayerDetach = 0x2d000f,
                   kEvtIgnoreLinkState = 0x2d0018, kEvtStillTrying = 0x2d0019, kEvtStillTryingDebug = 0x2d001a;

// The indexes of the layers the tests stack.
constexpr uint32_t kIpIndex = 0x40000000, kIpDn1 = 0x40001001, kIpUp1 = 0x40002001;
// An index reads from the top: four bits of type, twelve of instance, then 0x1000 for a downlink
// or 0x2000 for an uplink plus the id. So lag.3 itself is 6, 003, 0000 and its uplink 1 is
// 0x60032001.
constexpr uint32_t kLagIndex = 0x60030000, kLagUp1 = 0x60032001;
constexpr uint32_t kCorralDn1 = 0x10001001;
// Instance 10 of the VLAN type, 0x00a in the twelve instance bits.
constexpr uint32_t kVlanUp1 = 0x500a2001;
// Instances 0x101 and 0x102 are two ports served by the one process eth.1. Both indexes end in
// uplink id 1, so only the instance tells them apart.
constexpr uint32_t kEthUp1 = 0x81012001, kEth2Up1 = 0x81022001;

const LayerDescr* descr(LayerType type) { return LayerDescr::ld_find(type); }

// What the callbacks of the stackings were told.
std::vector<uint32_t> told;
// Leaves the request alone, so it suits only stackings that pass a null request.
void tell(LayerIf*, uint32_t result, ose::SIGNAL*) { told.push_back(result); }
// For stackings that hand over a request: once l_stack has answered pending, this callback is what
// frees the buffer.
void tellAndFree(LayerIf*, uint32_t result, ose::SIGNAL* request) {
  told.push_back(result);
  ose::free_buf(&request);
}

class Connections : public LayerTest {
 protected:
  // The vector is global and would otherwise carry results from one test to the next. A test that
  // loops over cases has to clear it again for each case.
  void SetUp() override { told.clear(); }
};

// A peer that holds the connect request it gets until the test releases it
// with kRelease (+4 the result to answer).
constexpr ose::SIGSELECT kRelease = 0x7E50;
// The handler keeps a reference to the caller's variable, so `held` must be declared before the
// FakePeer and outlive it. Nulling *sig takes the buffer over; the request is then answered from
// this variable.
FakePeer::Handler holding(ose::SIGNAL*& held) {
  return [&held](ose::SIGNAL** sig) {
    if (number_of(*sig) == LCM_connRqst::kNumber) {
      held = *sig;
      *sig = nullptr;
    } else if (number_of(*sig) == kRelease && held) {
      // The result has to be read before the release signal is freed.
      const uint32_t result = ose::get32(*sig, 4);
      ose::free_buf(sig);
      answerConnect(&held, result);
    } else {
      // A release that comes while nothing is held also ends here, and no answer is sent for it.
      ose::free_buf(sig);
    }
  };
}

// A peer that refuses every connect request with `result`.
FakePeer::Handler refusing(uint32_t result) {
  // The result is captured by value, so unlike holding() this handler depends on nothing in the
  // caller.
  return [result](ose::SIGNAL** sig) {
    if (number_of(*sig) == LCM_connRqst::kNumber)
      answerConnect(sig, result);
    else
      ose::free_buf(sig);
  };
}

// Eight bytes: the signal number, then the result at +4. Going through the peer's queue lets its
// handler give the answer, so the layer sees it come from the peer and not from the test.
void release(ose::PROCESS peer, uint32_t result) {
  ose::SIGNAL* sig = ose::alloc(8, kRelease);
  ose::put32(sig, 4, result);
  ose::send(&sig, peer);
}

// A connect request as a peer layer's interface `requester` sends it.
ose::SIGNAL* connectRequest(uint32_t asked, uint32_t requester, ose::PROCESS pid) {
  // The pid is a parameter of its own, so a test can claim a process other than the real sender. A
  // fresh buffer has undefined content, hence the clearing of all but the signal number.
  ose::SIGNAL* sig = ose::alloc(LCM_connRqst::kSize, LCM_connRqst::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, LCM_connRqst::kSize - 4);
  ose::put32(sig, LCM_connRqst::kAsked, asked);
  ose::put32(sig, LCM_connRqst::kRequester, requester);
  ose::put32(sig, LCM_connRqst::kPid, pid);
  return sig;
}

// Sends a control signal of `size` bytes with +8 `dest` and +12 `source` to
// `to`, in the name of `from`; `fill` writes the rest.
void sendAs(ose::PROCESS from, ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t dest,
            uint32_t source, const std::function<void(ose::SIGNAL*)>& fill = {}) {
  // `size` must be at least 12, because +8 is always written. The source goes in only from 16
  // bytes on, so for a 12-byte notice such as LCM_preShutdown the argument is dropped. `fill` runs
  // last and may overwrite any of it.
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, 8, dest);
  if (size >= 16) ose::put32(sig, 12, source);
  if (fill) fill(sig);
  ose::send_w_s(&sig, from, to);
}

// ---------------------------------------------------------------------------
// The handshake

TEST_F(Connections, ADownlinkHuntsConnectsAndIsConnected) {
  // The peer starts late and holds its answer, which makes each state last long enough to be seen:
  // hunting without a peer, connecting while the request is held, connected after the release.
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kLag, 3, true, false, nullptr, nullptr); });
    ASSERT_NE(dn, nullptr);
    EXPECT_EQ(dn->lif_connState(), kHunting) << "no lag.3 yet";
    // Declared before the peer, whose handler writes to it.
    ose::SIGNAL* held = nullptr;
    FakePeer lag("lag.3", holding(held));
    settle();
    EXPECT_EQ(dn->lif_connState(), kConnecting);
    EXPECT_EQ(dn->lif_peerPid(), lag.pid);
    const std::vector<uint8_t>* request = lag.last(LCM_connRqst::kNumber);
    ASSERT_NE(request, nullptr);
    // The whole 24-byte request is compared, so the words at +4 and +20, not set below, must be
    // zero.
    std::vector<uint8_t> expected(24, 0);
    ose::put32(expected.data(), 0, 0xd04);
    // 0x60030000 | 0x2000 is 0x60032000. Id 0 names no particular uplink and leaves the choice to
    // the peer, which is why the connected downlink later shows 0x60032001.
    ose::put32(expected.data(), 8, kLagIndex | 0x2000);  // its uplink, id 0
    ose::put32(expected.data(), 12, kIpDn1);
    ose::put32(expected.data(), 16, ip.pid);
    EXPECT_EQ(*request, expected);
    release(lag.pid, 0);
    settle();
    EXPECT_EQ(dn->lif_connState(), kConnected);
    EXPECT_EQ(dn->lif_peerIndex().word, kLagUp1) << "the id the peer took";
    EXPECT_STREQ(dn->lif_peerName(), "lag.3");
    EXPECT_EQ(events(kEvtRcvdBadHunt), 0) << "the hunt signal that came back later is the downlink's";
  });
}

TEST_F(Connections, TheAnswerIsTheRequestsBufferRenumbered) {
  // Here the test itself plays the requesting layer, so it can look at the raw answer. The claimed
  // pid is its own, as the responder checks it against the sender.
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    ose::SIGNAL* sig = connectRequest(kLagIndex | 0x2000, kIpDn1, ose::current_process());
    // Noted before the send, which gives the buffer away and clears the pointer.
    const uint32_t address = ose::toWord32(sig);
    ose::send(&sig, lag.pid);
    ose::SIGNAL* answer = ose::receive_from(1000, Sel{LCM_connResp::kNumber}, lag.pid);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::toWord32(answer), address) << "the same buffer";
    ASSERT_EQ(ose::sigsize(&answer), 20u);
    // Word by word: the number, zero, the requester at +8, the uplink taken at +12 and the result
    // at +16. The 24-byte request has shrunk to 20 bytes.
    const uint32_t words[] = {0xd05, 0, kIpDn1, kLagUp1, 0};
    for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(ose::get32(answer, 4 * i), words[i]) << i;
    ose::free_buf(&answer);
    LayerIf* up = lag.layer->l_findIf(LayerIfId(0x2001));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->lif_connState(), kConnected);
    // The responder attaches to the requester's process too, so it learns when that process ends.
    EXPECT_EQ(lag.layer->l_attachments.count(ose::current_process()), 1u);
  });
}

TEST_F(Connections, TheInitiatorTakesTheInterfaceTheResponderGave) {
  struct Case {
    const char* peer;
    LayerType type;
    uint16_t instance;
    bool fixedUplink;
    uint32_t got;
  };
  const Case cases[] = {
      {"corral.0", kCorral, 0, false, kCorralDn1},  // downlinks made on demand: the one allocated
      {"vlan.0", kVlan, 10, true, kVlanUp1},        // none made on demand: the fixed uplink 1
  };
  for (const Case& c : cases) {
    run([&] {
      startBroker();
      // The peer has to start before the stacking: with no wait asked for and the layer
      // initialized, an absent peer makes l_stack fail at once.
      LayerProcess peer(c.peer, descr(c.type), c.instance, {}, c.fixedUplink ? fixedUplink : nullptr);
      LayerProcess ip("ip.0", descr(kIp), 0);
      LayerIf* dn = nullptr;
      ip.act([&] { dn = ip.layer->l_stack(c.type, c.instance, false, false, nullptr, nullptr); });
      settle();
      ASSERT_NE(dn, nullptr) << c.peer;
      EXPECT_EQ(dn->lif_connState(), kConnected) << c.peer;
      EXPECT_EQ(dn->lif_peerIndex().word, c.got) << c.peer;
    });
  }
}

TEST_F(Connections, ConnectRequestsARefused) {
  // The `responder` column tells how id 0 was treated. An answer that repeats 0x40002000 names no
  // uplink, while kIpUp1 is the fixed uplink that id 0 resolved to before the refusal.
  struct Case {
    const char* name;
    uint32_t asked, requester;
    bool fromItself;  // the requester's process is the sender
    uint32_t result;
    uint32_t responder;  // as the answer names it
  };
  const Case cases[] = {
      {"a requester that is not the sender", 0x40002000, 0x30001001, false, kStackNotDownlink, 0x40002000},
      {"a requester of no known type", 0x40002000, 0x20001001, true, kStackNotDownlink, kIpUp1},
      {"no such interface", 0x40002005, 0x30001001, true, kStackNoLocalIf, 0x40002005},
      {"a type that may not stack there", 0x40002000, kEthUp1, true, kStackNotAllowed, 0x40002000},
      {"the layer itself", 0x40000000, 0x30001001, true, kStackNotAllowed, 0x40000000},
  };
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0, {}, fixedUplink);
    for (const Case& c : cases) {
      // In the first case the request carries the IP layer's own pid while the test sends it, so
      // claimed and real sender differ.
      ose::SIGNAL* sig = connectRequest(c.asked, c.requester, c.fromItself ? ose::current_process() : ip.pid);
      ose::send(&sig, ip.pid);
      ose::SIGNAL* answer = ose::receive_from(1000, Sel{LCM_connResp::kNumber}, ip.pid);
      ASSERT_NE(answer, nullptr) << c.name;
      EXPECT_EQ(ose::get32(answer, 16), c.result) << c.name;
      EXPECT_EQ(ose::get32(answer, 8), c.requester) << c.name;
      EXPECT_EQ(ose::get32(answer, 12), c.responder) << c.name;
      ose::free_buf(&answer);
      // Checked in each round because the cases share one layer: a refusal that left the uplink
      // half connected would falsify the cases after it.
      EXPECT_EQ(ip.layer->l_ups.at(1)->lif_connState(), kDisconnected) << c.name;
    }
    // No refusal may leave an attachment to the requester behind.
    EXPECT_TRUE(ip.layer->l_attachments.empty());
  });
}

TEST_F(Connections, AnInterfaceAlreadyConnectedRefusesWithTheCodeOfItsLayersType) {
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0, {}, fixedUplink);
    FakePeer other("sock.1");
    // The order matters: the first requester takes the only uplink, and the second then meets it
    // connected and gets the IP layer's own code.
    for (auto [requester, pid, result] : {std::tuple{0x30001001u, ose::current_process(), uint32_t(kStackDone)},
                                          std::tuple{0x30011001u, other.pid, uint32_t(kStackInIp)}}) {
      ose::SIGNAL* sig = connectRequest(0x40002000, requester, pid);
      // Sent in the name of `pid`, so that sender and claimed pid agree; otherwise the request
      // would be refused as kStackNotDownlink before the point of this test.
      ose::send_w_s(&sig, pid, ip.pid);
      settle();
      // The answers arrive in two places: the test receives its own, while the one for sock.1 is
      // recorded by that FakePeer.
      ose::SIGNAL* answer = pid == other.pid ? nullptr : ose::receive_from(1000, Sel{0xd05}, ip.pid);
      const std::vector<uint8_t>* got = other.last(LCM_connResp::kNumber);
      // 0xFFFFFFFF stands for no answer in either place and matches no expected result.
      const uint32_t code = answer ? ose::get32(answer, 16) : got ? ose::get32(got->data(), 16) : 0xFFFFFFFF;
      EXPECT_EQ(code, result) << std::hex << requester;
      if (answer) ose::free_buf(&answer);
    }
    LayerIf* up = ip.layer->l_ups.at(1).get();
    EXPECT_EQ(up->lif_connState(), kConnected) << "untouched";
    EXPECT_EQ(up->lif_peerIndex().word, 0x30001001u);
    EXPECT_EQ(up->lif_peerPid(), ose::current_process());
  });
}

// ---------------------------------------------------------------------------
// Waiting for a peer

TEST_F(Connections, WaitingForAnAbsentPeer) {
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0);
    // Lets the layer finish its start. An uninitialized layer waits for peers anyway, which would
    // hide the effect of the wait flag.
    settle();
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kLag, 3, true, true, tell, nullptr); });
    ASSERT_NE(dn, nullptr);
    EXPECT_EQ(dn->lif_connState(), kHunting);
    EXPECT_TRUE(stackRows().empty()) << "nothing saved yet";
    ose::delay(2000);
    EXPECT_EQ(events(kEvtStillTryingDebug), 1) << "its process is not there";
    EXPECT_EQ(told, std::vector<uint32_t>{kStackPending});
    // Pairs of higher and lower: ip.0 over its downlink 1, and that downlink over lag.3. The lower
    // end is the layer's index, 0x60030000, since no uplink of the absent peer is known yet.
    const std::set<std::pair<uint32_t, uint32_t>> rows{{kIpIndex, kIpDn1}, {kIpDn1, kLagIndex}};
    EXPECT_EQ(stackRows(), rows) << "saved at the first expiry";
    // Counted after the first expiry, so that the next one can be shown to create no further rows.
    const int creates = broker.received[cairn::CAIRN_CREATE];
    ose::delay(2000);
    EXPECT_EQ(events(kEvtStillTryingDebug), 2) << "every 2 s";
    EXPECT_EQ(told.size(), 1u) << "the callback was told once";
    EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], creates) << "and the rows saved once";
    LayerProcess lag("lag.3", descr(kLag), 3);
    settle();
    EXPECT_EQ(dn->lif_connState(), kConnected);
    EXPECT_EQ(dn->lif_peerIndex().word, kLagUp1);
    // Two full timer periods, so a timer left running would have raised the count.
    ose::delay(4000);
    EXPECT_EQ(events(kEvtStillTryingDebug), 2) << "no timer once connected";
    EXPECT_EQ(events(kEvtStillTrying), 0);
    EXPECT_EQ(told.size(), 1u);
  });
}

TEST_F(Connections, WhatMakesAStackingWait) {
  // Each of the three reasons stands alone in one row, so a lost condition shows up as its own
  // failing case.
  struct Case {
    const char* name;
    bool waitForPeer, uninitialized, replayedRequest, waits;
  };
  const Case cases[] = {
      {"asked to", true, false, false, true},
      {"the layer starts", false, true, false, true},
      {"a replayed row", false, false, true, true},
      {"none of them", false, false, false, false},
  };
  for (const Case& c : cases) {
    told.clear();
    run([&] {
      startBroker();
      // With its replays held back the layer cannot leave kUninitialized.
      broker.holdReplays = c.uninitialized;
      LayerProcess ip("ip.0", descr(kIp), 0);
      settle();
      ASSERT_EQ(ip.layer->l_getState() == kUninitialized, c.uninitialized) << c.name;
      uint32_t result = 0;
      ip.act([&] {
        // Stands in for the row change that asks for the stacking; the replayed flag is what
        // distinguishes a row coming back from a new one.
        ose::SIGNAL* request = ose::alloc(cairn::kArea + 4, cairn::CAIRN_CREATE);
        ose::put16(request, cairn::kFlags, c.replayedRequest ? cairn::CAIRN_FLAG_REPLAYED : 0);
        LayerIfIndex hi{kIpIndex}, lo{kLagIndex};
        result = ip.layer->l_stack(hi, lo, c.waitForPeer, false, tellAndFree, request);
        // Ownership follows the result: pending leaves the request to tellAndFree, while after any
        // other result the callback is not called and the caller frees it.
        if (result != kStackPending) ose::free_buf(&request);
      });
      EXPECT_EQ(result, c.waits ? uint32_t(kStackPending) : uint32_t(kStackNotHere)) << c.name;
      EXPECT_EQ(ip.layer->l_dns.size(), c.waits ? 1u : 0u) << c.name << ": a created interface goes";
      ose::delay(2000);
      EXPECT_EQ(events(kEvtStillTryingDebug), c.waits ? 1 : 0) << c.name << ": a timer only while waiting";
      EXPECT_EQ(told.size(), c.waits ? 1u : 0u) << c.name;
    });
  }
}

TEST_F(Connections, AnInterfaceMadeForAFailedConnectIsDeletedAndItsLateNoticesAbsorbed) {
  run([&] {
    // Deleting an interface does not call back the replays asked for it. The layer counts them in
    // l_staleNotices and swallows that many notices for interfaces it no longer has.
    startBroker();
    broker.holdReplays = true;  // the new downlink's two replays stay outstanding
    FakePeer lag("lag.3", refusing(kStackInLag));
    LayerProcess ip("ip.0", descr(kIp), 0);
    uint32_t result = 0;
    ip.act([&] {
      LayerIfIndex hi{kIpIndex}, lo{kLagIndex};
      result = ip.layer->l_stack(hi, lo, false, false, tell, nullptr);
    });
    // Pending only means that the request went out to a peer that is there. The refusal comes
    // later, through the callback.
    EXPECT_EQ(result, uint32_t(kStackPending));
    settle();
    EXPECT_EQ(told, std::vector<uint32_t>{kStackInLag});
    EXPECT_TRUE(ip.layer->l_dns.empty());
    // One for each of the deleted downlink's two replays.
    EXPECT_EQ(ip.layer->l_staleNotices, 2);
    // Released one at a time. The held replays include the layer's own, so the loop also brings
    // the layer out of kUninitialized.
    while (broker.held()) {
      broker.release();
      settle();
    }
    EXPECT_EQ(ip.layer->l_staleNotices, 0);
    EXPECT_EQ(events(kEvtBadIfCairnInit), 0);
    EXPECT_EQ(ip.layer->l_getState(), kDown) << "its own replays are in";
    // The same kind of notice as those absorbed before, but the count is now 0, so it is reported
    // instead.
    sendAs(ose::current_process(), ip.pid, LCM_cairnInited::kNumber, 20, kIpDn1, 0);
    settle();
    EXPECT_EQ(events(kEvtBadIfCairnInit), 1) << "one more is reported";
  });
}

TEST_F(Connections, AReusedInterfaceIsLeftDisconnectedWhenItsConnectFails) {
  run([&] {
    startBroker();
    FakePeer lag("lag.3", refusing(kStackInLag));
    // Downlink 1 exists before the layer starts. Stacking with kIpDn1 as the higher end reuses it,
    // where kIpIndex would have had a new one made, and only a new one is deleted on failure.
    LayerProcess ip("ip.0", descr(kIp), 0, {},
                    [](TestLayer& l) { l.l_dns[1] = std::make_unique<LayerIf>(l, kDownlink, 1); });
    settle();
    ip.act([&] {
      LayerIfIndex hi{kIpDn1}, lo{kLagIndex};
      EXPECT_EQ(ip.layer->l_stack(hi, lo, false, false, nullptr, nullptr), uint32_t(kStackPending));
    });
    settle();
    ASSERT_EQ(ip.layer->l_dns.size(), 1u);
    EXPECT_EQ(ip.layer->l_dns.at(1)->lif_connState(), kDisconnected);
    EXPECT_STREQ(ip.layer->l_dns.at(1)->lif_peerName(), "<disconnected>");
  });
}

TEST_F(Connections, AConnectTimerThatFiredWhileTheAnswerWaitedNeverArrives) {
  // An expiry already in the queue cannot be prevented by stopping the timer alone; connecting has
  // to take it out of the queue as well.
  run([&] {
    startBroker();
    ose::SIGNAL* held = nullptr;
    FakePeer lag("lag.3", holding(held));
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kLag, 3, false, false, nullptr, nullptr); });
    ASSERT_EQ(dn->lif_connState(), kConnecting);
    // 2500 ms outlasts the 2 s timer. The answer is queued at once and the expiry at about 2000
    // ms, so the layer finds both when it is free again.
    ip.layer->handlingTime = 2500;
    send_new(TestLayer::kWork, ip.pid);  // busy while the answer and the expiry queue
    release(lag.pid, 0);
    ose::delay(3000);
    EXPECT_EQ(dn->lif_connState(), kConnected);
    ose::delay(4000);
    EXPECT_EQ(events(kEvtStillTrying), 0) << "connected: no expiry of the old timer";
  });
}

TEST_F(Connections, AnInterfaceUnstackedWhileHuntingStopsTrying) {
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kLag, 3, true, false, tell, nullptr); });
    ose::delay(2000);
    ASSERT_EQ(events(kEvtStillTryingDebug), 1);
    ip.act([&] { EXPECT_EQ(ip.layer->l_unstack("ip.0.1", "lag.3", false), uint32_t(kStackDone)); });
    // The interface object survives this unstacking, so `dn` may still be read.
    EXPECT_EQ(dn->lif_connState(), kDisconnected);
    ose::delay(4000);
    EXPECT_EQ(events(kEvtStillTryingDebug), 1) << "its timer went with the connection";
    // The unstacking does not take back the hunt, so the peer's arrival still brings its signal to
    // the layer.
    LayerProcess lag("lag.3", descr(kLag), 3);
    settle();
    EXPECT_EQ(dn->lif_connState(), kDisconnected) << "the old hunt finds nothing to do";
  });
}

TEST_F(Connections, NoticesThatAreNotThePeersOrTheLayersOwnChangeNothing) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr); });
    settle();
    ASSERT_EQ(dn->lif_connState(), kConnected);
    // Every disconnect carries the remove flag, so one accepted by mistake would delete the
    // downlink and show in l_dns.
    const auto disconnect = [&](ose::PROCESS from, uint32_t sender) {
      sendAs(from, ip.pid, LCM_disconnect::kNumber, LCM_disconnect::kSize, kIpDn1, sender,
             [](ose::SIGNAL* s) { ose::put8(s, LCM_disconnect::kRemove, 1); });
      settle();
    };
    disconnect(eth.pid, kEth2Up1);                // another interface of the peer's process
    disconnect(ose::current_process(), kEthUp1);  // the peer's index from another process
    EXPECT_EQ(events(0x2d0017), 2);
    // A connect timer and a deletion notice come only from the layer's own process.
    sendAs(ose::current_process(), ip.pid, LCM_connTmo::kNumber, LCM_connTmo::kSize, kIpDn1, kEthUp1);
    // Both notices name valid interfaces; only the sending process is wrong, so the sender check
    // alone must stop them.
    sendAs(ose::current_process(), ip.pid, LCM_delIf::kNumber, LCM_delIf::kSize, kIpDn1, kIpDn1);
    settle();
    EXPECT_EQ(events(0x2d0004), 2);
    ASSERT_EQ(ip.layer->l_dns.size(), 1u) << "not deleted";
    EXPECT_EQ(dn->lif_connState(), kConnected);
    // Process and index now both match. The downlink is deleted, and `dn` must not be used after
    // this.
    disconnect(eth.pid, kEthUp1);
    EXPECT_TRUE(ip.layer->l_dns.empty()) << "the peer's own disconnect, with the remove flag";
  });
}

// ---------------------------------------------------------------------------
// The end of a peer's process

TEST_F(Connections, TheInitiatorHuntsAgainTheResponderDisconnects) {
  // The two ends behave differently: the one that stacked keeps wanting its peer and hunts again,
  // while the one that was asked frees its uplink for whoever connects next.
  run([&] {
    startBroker();
    auto lag = std::make_unique<LayerProcess>("lag.3", descr(kLag), 3);
    auto ip = std::make_unique<LayerProcess>("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip->act([&] { dn = ip->layer->l_stack(kLag, 3, false, false, nullptr, nullptr); });
    settle();
    ASSERT_EQ(dn->lif_connState(), kConnected);
    ose::kill_proc(lag->pid);
    settle();
    // The stacking did not ask to wait, but that flag governs only the first attempt; a connection
    // once made is always hunted for again.
    EXPECT_EQ(dn->lif_connState(), kHunting);
    EXPECT_STREQ(dn->lif_peerName(), "<detached>");
    EXPECT_EQ(dn->lif_peerPid(), 0u);
    EXPECT_EQ(events(kEvtLayerDetach), 1);
    EXPECT_TRUE(ip->layer->l_attachments.empty());
    // The right side runs first, so the new lag.3 starts before the old object is destroyed. Two
    // of them do not run together only because the old process was killed above.
    lag = std::make_unique<LayerProcess>("lag.3", descr(kLag), 3);
    settle();
    EXPECT_EQ(dn->lif_connState(), kConnected) << "back with the peer";
    EXPECT_EQ(dn->lif_peerPid(), lag->pid);
    EXPECT_STREQ(dn->lif_peerName(), "lag.3");
    LayerIf* up = lag->layer->l_findIf(LayerIfId(0x2001));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->lif_connState(), kConnected);
    ose::kill_proc(ip->pid);
    settle();
    EXPECT_EQ(up->lif_connState(), kDisconnected) << "the responder lets go";
    EXPECT_TRUE(lag->layer->l_attachments.empty());
    // One report for each kill: the first from ip.0, the second from lag.3.
    EXPECT_EQ(events(kEvtLayerDetach), 2);
  });
}

TEST_F(Connections, InterfacesToLayersOfOneProcessShareOneAttachment) {
  // Attachments are kept by process, not by interface, so the end of eth.1 must reach both
  // downlinks from a single entry.
  run([&] {
    startBroker();
    auto eth = std::make_unique<FakePeer>("eth.1");  // the Ethernet module: its ports eth.1.1 and eth.1.2
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf *one = nullptr, *two = nullptr;
    ip.act([&] {
      one = ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr);
      two = ip.layer->l_stack(kEth, 0x102, false, false, nullptr, nullptr);
    });
    settle();
    ASSERT_EQ(one->lif_connState(), kConnected);
    ASSERT_EQ(two->lif_connState(), kConnected);
    EXPECT_EQ(one->lif_peerIndex().word, kEthUp1);
    EXPECT_EQ(two->lif_peerIndex().word, kEth2Up1);
    ASSERT_EQ(ip.layer->l_attachments.size(), 1u);
    EXPECT_EQ(ip.layer->l_attachments.begin()->first, eth->pid);
    ose::kill_proc(eth->pid);
    settle();
    EXPECT_EQ(events(kEvtLayerDetach), 1) << "one end, one report";
    EXPECT_TRUE(ip.layer->l_attachments.empty()) << "forgotten";
    for (LayerIf* dn : {one, two}) {
      EXPECT_EQ(dn->lif_connState(), kHunting);
      EXPECT_STREQ(dn->lif_peerName(), "<detached>");
    }
    // The one new process serves both hunts, and the two downlinks share an attachment again.
    eth = std::make_unique<FakePeer>("eth.1");
    settle();
    EXPECT_EQ(one->lif_connState(), kConnected);
    EXPECT_EQ(two->lif_connState(), kConnected);
    EXPECT_EQ(ip.layer->l_attachments.size(), 1u);
  });
}

TEST_F(Connections, APeerThatToldOfItsShutdownEndsQuietly) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr); });
    settle();
    ASSERT_EQ(dn->lif_connState(), kConnected);
    // The notice goes to the downlink in the peer's name. It leaves the connection up and only
    // marks that the coming end is expected.
    sendAs(eth.pid, ip.pid, LCM_preShutdown::kNumber, LCM_preShutdown::kSize, kIpDn1, 0);
    settle();
    EXPECT_TRUE(dn->lif_peerShuttingDown());
    // The process ends as in the tests above, and the downlink hunts again all the same; only the
    // report is left out.
    ose::kill_proc(eth.pid);
    settle();
    EXPECT_EQ(events(kEvtLayerDetach), 0);
    EXPECT_EQ(dn->lif_connState(), kHunting);
    EXPECT_FALSE(dn->lif_peerShuttingDown()) << "cleared for the next connection";
  });
}

TEST_F(Connections, APreShutdownNoticeTellsThePeerOfEachConnectedDownlink) {
  // The layer is now the one being shut down, and FakePeer records what it sends to its peers.
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr);
      ip.layer->l_stack(kEth, 0x102, false, false, nullptr, nullptr);
      ip.layer->l_stack(kLag, 3, true, false, nullptr, nullptr);  // hunting: not told
    });
    settle();
    ose::SIGNAL* ack = ask(ip.pid, rosterPreShutdownNotificationSig, 16, rosterPreShutdownNotificationAck);
    ASSERT_NE(ack, nullptr);
    ose::free_buf(&ack);
    settle();
    std::vector<uint32_t> notified;
    // The record also holds the connect requests, so the notices are picked out by number. A
    // notice is 12 bytes and names the peer's uplink at +8.
    for (const auto& sig : eth.got)
      if (ose::get32(sig.data(), 0) == LCM_preShutdown::kNumber) {
        EXPECT_EQ(sig.size(), 12u);
        notified.push_back(ose::get32(sig.data(), 8));
      }
    // In the order of the downlinks' ids, 1 before 2.
    EXPECT_EQ(notified, (std::vector<uint32_t>{kEthUp1, kEth2Up1}));
  });
}

// ---------------------------------------------------------------------------
// Link state

// Sends the link state of `from` (in the name of `sender`) to the IP
// layer's downlink 1.
void sendLinkState(ose::PROCESS sender, ose::PROCESS ip, uint32_t from, LayerIfState state) {
  // The receiver is always kIpDn1. `sender` and `from` are separate so that a test can make either
  // one wrong.
  sendAs(sender, ip, LCM_linkState::kNumber, LCM_linkState::kSize, kIpDn1, from, [state](ose::SIGNAL* s) {
    ose::put32(s, LCM_linkState::kState, state);
    // Three different addresses, so that a test can tell which of them the layer used where.
    const uint8_t mac1[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, mac2[] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66},
                  mac3[] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    for (size_t i = 0; i < 6; ++i) {
      ose::put8(s, LCM_linkState::kMac1 + i, mac1[i]);
      ose::put8(s, LCM_linkState::kMac2 + i, mac2[i]);
      ose::put8(s, LCM_linkState::kMac3 + i, mac3[i]);
    }
    ose::put32(s, LCM_linkState::kSpeed, 1000);
  });
}

TEST_F(Connections, ADownlinkOverAnUplinkKeepsItsPeersAddressesAndSpeed) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr); });
    settle();
    ASSERT_EQ(dn->lif_connState(), kConnected);
    EXPECT_EQ(dn->lif_getState(), kDown) << "until the peer tells its link";
    sendLinkState(eth.pid, ip.pid, kEthUp1, kUp);
    settle();
    EXPECT_EQ(dn->lif_getState(), kUp);
    EXPECT_EQ(ip.layer->l_getState(), kUp) << "a downlink up";
    // Reads the downlink's row in if_stat; field 256 is the key and holds the interface's index.
    RowAnswer row = askRow(ip.pid, {cairn::CAIRN_GET, tableId("if_stat"), 0, 0, cairn::CAIRN_SIG_VERSION, 1,
                                    [](cairn::cairn_SignalBuffer& b) { cairn::test::put_u32(b, 256, kIpDn1); }});
    ASSERT_TRUE(row.answered);
    EXPECT_EQ(row.result, 0u);
    EXPECT_EQ(row.fields[260], (std::vector<uint8_t>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}))
        << "an IP layer shows the address for IP use";
    // The link state gave 1000 and the row shows 1000000000, so the signal counts in megabits.
    EXPECT_EQ(row.u32(259), 1000000000u) << "speed in bits";
    bool registered = false;
    // The receive address row is keyed by the first address of the link state, at bytes 20 to 25
    // of the key. The size test keeps the comparison inside the key.
    for (const cairn::test::FakeRegistration& r : broker.registrations)
      registered = registered || (r.table == tableId("ifRcvAddress") && r.keys.size() >= 26 &&
                                  std::equal(r.keys.begin() + 20, r.keys.begin() + 26,
                                             std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}.begin()));
    EXPECT_TRUE(registered) << "its receive address row";

    // Each of the two signals has one thing wrong, first the interface and then the process. They
    // say down while the link is up, so accepting either would be seen.
    sendLinkState(eth.pid, ip.pid, kEth2Up1, kDown);
    sendLinkState(ose::current_process(), ip.pid, kEthUp1, kDown);
    settle();
    EXPECT_EQ(events(kEvtIgnoreLinkState), 2) << "another interface's, or another process's";
    EXPECT_EQ(dn->lif_getState(), kUp) << "unchanged";
  });
}

// What decides is the kind of interface the peer gave: 0x1000 in corral's 0x10001001 is a
// downlink, 0x2000 in eth's 0x81012001 an uplink.
TEST_F(Connections, TestingMakesAPeerToPeerDownlinkUpAnyOtherDown) {
  struct Case {
    const char* peer;
    LayerType type;
    uint16_t instance;
    uint32_t peerIf;
    LayerIfState result;
  };
  const Case cases[] = {
      {"corral.0", kCorral, 0, kCorralDn1, kUp},  // downlink to downlink
      {"eth.1", kEth, 0x101, kEthUp1, kDown},     // downlink to uplink
  };
  for (const Case& c : cases) {
    run([&] {
      startBroker();
      FakePeer peer(c.peer);
      LayerProcess ip("ip.0", descr(kIp), 0);
      LayerIf* dn = nullptr;
      ip.act([&] { dn = ip.layer->l_stack(c.type, c.instance, false, false, nullptr, nullptr); });
      settle();
      // Must hold before the link state is sent, as a state from any interface but the connected
      // one is ignored and the result would prove nothing.
      ASSERT_EQ(dn->lif_peerIndex().word, c.peerIf) << c.peer;
      sendLinkState(peer.pid, ip.pid, c.peerIf, kTesting);
      settle();
      EXPECT_EQ(dn->lif_getState(), c.result) << c.peer;
    });
  }
}

}  // namespace
}  // namespace strata::test
