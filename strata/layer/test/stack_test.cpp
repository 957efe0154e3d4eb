// Stacking layers on the standalone kernel: the stacking rules between the
// layer types, unstacking and the rows it clears, the interface set, the
// walk of the stackings, and the saved stackings replayed after a restart.
#include <gtest/gtest.h>

#include <vector>

#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "layer_fixture.h"

namespace strata::test {
namespace {

// Interface words follow a pattern that the checks lean on. The layer's own word ends in 0x0000
// and its downlink n ends in 0x1000 + n, so ip.0 is 0x40000000 and ip.0.2 is 0x40001002. The
// instance sits just above that, so lag.3 with its first downlink is 0x60031001.
constexpr uint32_t kEvtIfDelete = 0x2d001c, kEvtDebug = 0x2d0001;
constexpr uint32_t kIpIndex = 0x40000000, kIpDn1 = 0x40001001, kIpDn2 = 0x40001002;
constexpr uint32_t kLagIndex = 0x60030000, kLagDn1 = 0x60031001;
constexpr uint32_t kEthIndex = 0x81010000;

const LayerDescr* descr(LayerType type) { return LayerDescr::ld_find(type); }

using Stacking = LayerTest;

TEST_F(Stacking, TheRulesBetweenTheLayerTypes) {
  struct Case {
    const char* name;
    const char *hiProcess, *loProcess;  // the lower one is none when the rules refuse before any hunt
    LayerType hiType, loType;
    uint16_t hiInstance, loInstance;
    const char *hiName, *loName;
    uint32_t result;
    // Zero means that no downlink may exist after the call. Otherwise the word shows which side of
    // the lower layer answered: 0x500a2001 has instance 10 as 0x0a and ends in 0x2001 for uplink
    // 1, while the corral's 0x10001001 ends in 0x1001, a downlink.
    uint32_t peer;  // the interface of the lower layer the new downlink is connected to
  };
  const Case cases[] = {
      {"ip over vlan: VLAN's fixed uplink", "ip.0", "vlan.0", kIp, kVlan, 0, 10, "ip.0", "vlan.10", kStackPending,
       0x500a2001},
      {"sock over eth: refused", "sock.0", nullptr, kSock, kEth, 0, 0x101, "sock.0", "eth.1.1", kStackNotAllowed, 0},
      {"vlan over lag: the LAG's uplink side", "vlan.0", "lag.3", kVlan, kLag, 10, 3, "vlan.10", "lag.3", kStackPending,
       0x60032001},
      {"ip over corral: the corral's downlink side", "ip.0", "corral.0", kIp, kCorral, 0, 0, "ip.0", "corral.0",
       kStackPending, 0x10001001},
  };
  for (const Case& c : cases) {
    run([&] {
      startBroker();
      std::unique_ptr<LayerProcess> lower;
      // The lower process is built first, so it exists when the higher layer asks for a
      // connection, and it is destroyed after the higher one. A type without dynamic uplinks is
      // given fixedUplink, because nothing else here would provide the uplink to connect to.
      if (c.loProcess)
        lower = std::make_unique<LayerProcess>(c.loProcess, descr(c.loType), c.loInstance,
                                               std::map<std::string, std::string>{},
                                               descr(c.loType)->ld_dynUplinks ? nullptr : fixedUplink);
      LayerProcess higher(c.hiProcess, descr(c.hiType), c.hiInstance);
      uint32_t result = 0;
      // l_stack gives its verdict at once, and kStackPending only says that the request is under
      // way. The connection itself is checked after settle().
      higher.act([&] { result = higher.layer->l_stack(c.hiName, c.loName, false, false, nullptr, nullptr); });
      EXPECT_EQ(result, c.result) << c.name;
      settle();
      // A refused stacking must not leave a half-made downlink behind. The return leaves this
      // case's lambda, so the loop goes on with the next case.
      if (!c.peer) {
        EXPECT_TRUE(higher.layer->l_dns.empty()) << c.name;
        return;
      }
      // This has to be an ASSERT, since the next line dereferences begin(), which is undefined on
      // an empty map.
      ASSERT_EQ(higher.layer->l_dns.size(), 1u) << c.name;
      LayerIf* dn = higher.layer->l_dns.begin()->second.get();
      EXPECT_EQ(dn->lif_connState(), kConnected) << c.name;
      EXPECT_EQ(dn->lif_peerIndex().word, c.peer) << c.name;
    });
  }
}

TEST_F(Stacking, NamesThatNameNoInterface) {
  run([&] {
    startBroker();
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      TestLayer& l = *ip.layer;
      EXPECT_EQ(l.l_stack("bogus", "lag.3", false, false, nullptr, nullptr), uint32_t(kStackBadHigherName));
      EXPECT_EQ(l.l_stack("ip.0", "lag", false, false, nullptr, nullptr), uint32_t(kStackBadLowerName));
      EXPECT_EQ(l.l_stack("ip.0", nullptr, false, false, nullptr, nullptr), uint32_t(kStackBadLowerName));
      // "ip.1" is a well-formed name, so it passes the name check and fails on ownership, because
      // this process runs ip.0.
      EXPECT_EQ(l.l_stack("ip.1", "lag.3", false, false, nullptr, nullptr), uint32_t(kStackNotHere)) << "not its own";
      // l_unstack answers an unreadable higher name with kStackNotHere, where l_stack has
      // kStackBadHigherName for it.
      EXPECT_EQ(l.l_unstack("bogus", "lag.3", true), uint32_t(kStackNotHere));
      // ip.0.1 does not exist at this point, yet the answer concerns the lower name, so a bad
      // lower name takes precedence over a missing downlink.
      EXPECT_EQ(l.l_unstack("ip.0.1", "bogus", true), uint32_t(kStackBadLowerName));
      EXPECT_TRUE(l.l_dns.empty());
    });
  });
}

TEST_F(Stacking, UnstackingClearsOnlyTheOwnersRowsAndThePeerRemovesItsInterface) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess lag("lag.3", descr(kLag), 3);
    LayerProcess ip("ip.0", descr(kIp), 0);
    // This overload takes a type and an instance and returns the interface, or null on failure,
    // whereas the overload with names returns a result code. Instance 0x101 is eth.1.1.
    lag.act([&] { EXPECT_NE(lag.layer->l_stack(kEth, 0x101, false, true, nullptr, nullptr), nullptr); });
    ip.act([&] { EXPECT_NE(ip.layer->l_stack(kLag, 3, false, true, nullptr, nullptr), nullptr); });
    settle();
    // One saved stacking makes two rows: the layer over its own downlink, and that downlink over
    // the peer. The peer is entered by its layer word, so the LAG's second row names 0x81010000
    // and not an uplink of eth.1.1.
    const std::set<std::pair<uint32_t, uint32_t>> lagRows{{kLagIndex, kLagDn1}, {kLagDn1, kEthIndex}};
    std::set<std::pair<uint32_t, uint32_t>> all = lagRows;
    all.insert({{kIpIndex, kIpDn1}, {kIpDn1, kLagIndex}});
    EXPECT_EQ(stackRows(), all);
    ASSERT_EQ(lag.layer->l_ups.size(), 1u);
    // Unstacking a downlink from its peer keeps the downlink itself. It stays in l_dns as
    // disconnected, and so does the row that puts it under ip.0; just the row down to the LAG is
    // cleared.
    ip.act([&] { EXPECT_EQ(ip.layer->l_unstack("ip.0.1", "lag.3", true), uint32_t(kStackDone)); });
    settle();
    EXPECT_EQ(ip.layer->l_dns.at(1)->lif_connState(), kDisconnected);
    EXPECT_TRUE(lag.layer->l_ups.empty()) << "the peer removed its interface";
    std::set<std::pair<uint32_t, uint32_t>> left = lagRows;
    left.insert({kIpIndex, kIpDn1});
    EXPECT_EQ(stackRows(), left) << "the IP layer's stacking over the LAG went";
    ip.act([&] {
      // The pair is now the layer and its own downlink, not the downlink and its peer. Unstacking
      // that pair removes the interface and the last IP row, while the LAG's two rows must
      // survive.
      LayerIfIndex hi{kIpIndex}, lo{kIpDn1};
      EXPECT_EQ(ip.layer->l_unstack(hi, lo, true, true), uint32_t(kStackDone));
    });
    EXPECT_TRUE(ip.layer->l_dns.empty());
    EXPECT_EQ(stackRows(), lagRows);
  });
}

TEST_F(Stacking, TheWalkOfTheStackings) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess lag("lag.3", descr(kLag), 3);
    LayerProcess ip("ip.0", descr(kIp), 0);
    const auto walk = [](TestLayer& l) {
      std::vector<std::pair<uint32_t, uint32_t>> pairs;
      // hi and lo are both the cursor and the result: each successful call moves them to the next
      // pair, and the walk starts from {0, 0}.
      LayerIfIndex hi{0}, lo{0};
      LayerIf* lif = nullptr;
      while (l.l_nextStacked(hi, lo, lif)) pairs.emplace_back(hi.word, lo.word);
      return pairs;
    };
    // A layer without downlinks still yields one pair, with 0 as the lower word, so that it shows
    // up in the walk at all.
    ip.act([&] { EXPECT_EQ(walk(*ip.layer), (std::vector<std::pair<uint32_t, uint32_t>>{{kIpIndex, 0}})); });
    ip.act([&] {
      ip.layer->l_stack(kLag, 3, false, false, nullptr, nullptr);
      ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr);
    });
    settle();
    ip.act([&] {
      // The walk goes up by the higher word and then by the lower one. The layer's pairs with its
      // downlinks therefore come before the pairs of each downlink with its peer.
      const std::vector<std::pair<uint32_t, uint32_t>> pairs{
          {kIpIndex, kIpDn1}, {kIpIndex, kIpDn2}, {kIpDn1, kLagIndex}, {kIpDn2, kEthIndex}};
      EXPECT_EQ(walk(*ip.layer), pairs);
      LayerIf* lif = nullptr;
      // On a match lif is set to the downlink that carries the pair, here downlink 1. The pair
      // further down with eth.1.1 fails because that peer is under downlink 2.
      EXPECT_TRUE(ip.layer->l_stacked({kIpDn1}, {kLagIndex}, lif));
      EXPECT_EQ(lif, ip.layer->l_dns.at(1).get());
      EXPECT_TRUE(ip.layer->l_stacked({kIpIndex}, {kIpDn2}, lif));
      EXPECT_FALSE(ip.layer->l_stacked({kIpDn1}, {kEthIndex}, lif));
      EXPECT_FALSE(ip.layer->l_stacked({kIpIndex}, {0}, lif)) << "it has downlinks";
      EXPECT_EQ(ip.layer->l_findIfConn({kEthIndex}), ip.layer->l_dns.at(2).get());
      EXPECT_EQ(ip.layer->l_nextIfConn({0}), ip.layer->l_dns.at(1).get()) << "lag.3 lies below eth.1.1";
      EXPECT_EQ(ip.layer->l_nextIfConn({kLagIndex}), ip.layer->l_dns.at(2).get());
      EXPECT_EQ(ip.layer->l_nextIfConn({kEthIndex}), nullptr);
      EXPECT_EQ(ip.layer->l_numIfs(kDownlink), 2u);
      EXPECT_EQ(ip.layer->l_numIfs(kBothDirections, kConnected), 2u);
      EXPECT_EQ(ip.layer->l_numIfs(kUplink), 0u);
      EXPECT_EQ(ip.layer->l_findIf("ip.0.2"), ip.layer->l_dns.at(2).get());
    });
  });
}

TEST_F(Stacking, ANewInterfaceTakesTheFirstFreeOrDisconnectedId) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      TestLayer& l = *ip.layer;
      // Ports 1 to 3 give the instances 0x101 to 0x103, that is eth.1.1 to eth.1.3, and the calls
      // fill the downlink ids 1 to 3 in the same order.
      for (uint16_t port : {1, 2, 3}) l.l_stack(kEth, uint16_t(0x100 | port), false, false, nullptr, nullptr);
    });
    settle();
    ip.act([&] { ip.layer->l_dns.at(2)->lif_disconnect(false); });
    // The pointer is kept for comparison and must not be dereferenced after l_addIf, which
    // disposes of this interface.
    LayerIf* old = ip.layer->l_dns.at(2).get();
    const int deletes = broker.received[cairn::CAIRN_DELETE];
    LayerIf* made = nullptr;
    // Id 0 asks the layer to choose. Ids 1 and 3 are connected and 2 is disconnected, so 2 is
    // reused rather than 4 being opened.
    ip.act([&] { made = ip.layer->l_addIf(makeLayerIfId(kDownlink, 0)); });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->lif_ifIndex().word, kIpDn2) << "the disconnected one's place";
    EXPECT_NE(made, old);
    EXPECT_EQ(events(kEvtIfDelete), 1) << "the old one went";
    EXPECT_EQ(last(kEvtIfDelete)->text(0x50), "ip.0.2");
    EXPECT_EQ(broker.received[cairn::CAIRN_DELETE], deletes + 1) << "with its configuration row";
    // Connecting the new downlink 2 makes ids 1 to 3 busy again; otherwise the next request for a
    // free id would get 2 and not 4.
    ip.act([&] { EXPECT_EQ(made->lif_stack(kEth, 1, 2), uint32_t(kStackPending)); });
    settle();
    ASSERT_EQ(made->lif_connState(), kConnected);
    ip.act([&] {
      LayerIf* next = ip.layer->l_addIf(makeLayerIfId(kDownlink, 0));
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->lif_ifIndex().word, 0x40001004u) << "1 to 3 are connected";
      EXPECT_EQ(ip.layer->l_addIf(makeLayerIfId(kDownlink, 3)), ip.layer->l_dns.at(3).get()) << "an existing id";
      EXPECT_EQ(ip.layer->l_addIf(makeLayerIfId(kUplink, 0)), nullptr) << "no uplinks on demand";
      EXPECT_EQ(ip.layer->l_rmIf(makeLayerIfId(kUplink, 1)), uint32_t(kStackFixedIf));
      EXPECT_EQ(ip.layer->l_rmIf(makeLayerIfId(kDownlink, 9)), uint32_t(kStackNoSuchIf));
      // This comes last because no interface can be made once it is cleared, as the request for
      // the unused id 7 shows.
      ip.layer->makesInterfaces = false;
      EXPECT_EQ(ip.layer->l_addIf(makeLayerIfId(kDownlink, 7)), nullptr) << "the base makes none";
    });
  });
}

TEST_F(Stacking, SavedStackingsAreReplayedAfterARestartAndStackWithoutSaving) {
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    // Level 7 makes the layer print its debug events. Without them the search for "SAVED" below
    // would pass with nothing to search, which is why the test ends by requiring that some were
    // printed.
    const auto debugLevel = [](TestLayer& l) { l.l_printLevel = 7; };
    auto ip = std::make_unique<LayerProcess>("ip.0", descr(kIp), 0, std::map<std::string, std::string>{}, debugLevel);
    ip->act([&] { ip->layer->l_stack(kLag, 3, false, true, nullptr, nullptr); });
    settle();
    const std::set<std::pair<uint32_t, uint32_t>> rows{{kIpIndex, kIpDn1}, {kIpDn1, kLagIndex}};
    ASSERT_EQ(stackRows(), rows);
    // The broker keeps running while the layer's process dies, so the saved rows are there for the
    // next ip.0 to replay.
    ose::kill_proc(ip->pid);
    settle();
    // The first process printed its own events while it saved the stacking; they must go before
    // the replay is judged.
    seen.clear();
    ip = std::make_unique<LayerProcess>("ip.0", descr(kIp), 0, std::map<std::string, std::string>{}, debugLevel);
    settle();
    ASSERT_EQ(ip->layer->l_dns.size(), 1u) << "the downlink of the saved row";
    LayerIf* dn = ip->layer->l_dns.at(1).get();
    EXPECT_EQ(dn->lif_connState(), kConnected);
    EXPECT_EQ(dn->lif_peerPid(), lag.pid);
    EXPECT_EQ(ip->layer->postDnlinks, 1) << "once every downlink's replay is in";
    EXPECT_EQ(stackRows(), rows);
    for (const std::string& text : texts(kEvtDebug))
      EXPECT_EQ(text.find("SAVED"), std::string::npos) << text << ": replayed rows are not saved again";
    EXPECT_FALSE(texts(kEvtDebug).empty()) << "the layer prints at level 7";
  });
}

// A stacking saved before the broker answered the registration of the
// layer's table of stackings (it refuses a row of a table it does not know
// yet) is written once the table's replay is in, and comes back after a
// restart.
TEST_F(Stacking, AStackingSavedBeforeItsTableIsRegisteredIsWrittenOnceItIs) {
  run([&] {
    startBroker();
    LayerProcess lag("lag.3", descr(kLag), 3);
    settle();
    // The holds are switched on after lag.3 has settled, so they affect the registrations of ip.0
    // and not those of the LAG.
    broker.holdRegistrations = broker.rowsNeedRegistration = true;
    auto ip = std::make_unique<LayerProcess>("ip.0", descr(kIp), 0);
    ip->act([&] { ip->layer->l_stack(kLag, 3, false, true, nullptr, nullptr); });
    settle();
    // New registrations are answered directly from here on, which the second ip.0 below also
    // depends on. The loop lets out those already held, and its limit of 40 rounds keeps a broker
    // that never empties from hanging the test.
    broker.holdRegistrations = false;
    for (int i = 0; i < 40 && broker.held(); ++i) {
      broker.release();
      settle();
    }
    settle();
    const std::set<std::pair<uint32_t, uint32_t>> rows{{kIpIndex, kIpDn1}, {kIpDn1, kLagIndex}};
    EXPECT_EQ(stackRows(), rows);
    // Stacking again from a fresh process proves that the rows really reached the broker and did
    // not just live in the first layer's memory.
    ose::kill_proc(ip->pid);
    settle();
    ip = std::make_unique<LayerProcess>("ip.0", descr(kIp), 0);
    settle();
    EXPECT_EQ(ip->layer->l_dns.size(), 1u) << "the downlink of the saved row";
  });
}

}  // namespace
}  // namespace strata::test
