// The loopback layer of vRouter 5, inside its IP layer's process: an IP
// interface stacked over it, the link state it follows, its self tests.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_loopback.h"

namespace strata {

// The IP layer's loopback layer, for the test.
struct ViprTestAccess {
  // The cast is unchecked: it holds only while v_loopback points at a strata::LoopbackLayer.
  static strata::LoopbackLayer& loopback(Vipr& layer) { return static_cast<strata::LoopbackLayer&>(*layer.v_loopback); }
};

namespace test {
namespace {

// The fixture has the same name as the layer it tests. Inside this namespace the plain name means
// the fixture, so the layer itself has to be written strata::LoopbackLayer.
class LoopbackLayer : public EngineTest {
 protected:
  // Instance 5 here has to match the 5 that start() passes to startIp(). The index names the layer
  // as a whole, with no interface part, and its word is also what the tests hand to ipIfAdd as the
  // row's key.
  static constexpr LayerIfIndex kLoopbackLayer = makeIfIndex(makeLayerId(kLoopback, 5));
  static constexpr LayerIfIndex kLoopbackUplink = makeIfIndex(makeLayerId(kLoopback, 5), makeLayerIfId(kUplink, 1));

  // Call it through ASSERT_NO_FATAL_FAILURE: it returns void, so a fatal failure inside would
  // otherwise end only this helper and let the test run on.
  void start() {
    viprInstallShare(&viprEngineFactory());
    startBroker();
    startAgent();
    startIp(5);
    pass(50);
  }
  strata::LoopbackLayer& loopback() { return ViprTestAccess::loopback(*ip); }
  // The states of the loopback layer and of its uplink.
  std::pair<LayerState, LayerIfState> states() {
    std::pair<LayerState, LayerIfState> s;
    // Both states are read in one act(), so the pair belongs to a single moment.
    act([&] { s = {loopback().l_getState(), loopback().uplink().lif_getState()}; });
    return s;
  }
  // A link-state notice to the uplink, in `from`'s name and naming
  // `sender`.
  void linkState(ose::PROCESS from, LayerIfIndex sender, LayerIfState state) {
    // The sending process and the interface named in the notice are separate arguments, so a test
    // can get one right and the other wrong.
    ose::SIGNAL* notice = LCM_linkState::make(kLoopbackUplink, sender, state, {}, {}, {}, 0);
    ose::send_w_s(&notice, from, ipPid);
    // Gives the IP process time to handle the notice before the caller looks at the states.
    pass(5);
  }
  // The IP layer's debug texts so far.
  size_t debugTexts() const { return texts(vipr_evt_debug_msg.id).size(); }
};

TEST_F(LoopbackLayer, AnIpInterfaceOverItConnectsAndComesUp) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(states(), std::make_pair(kDown, kDown)) << "nothing over it yet";
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(kLoopbackLayer.word)).result, 0u);
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAddr", addrRow(kLoopbackLayer.word, 0x0A090901, 0xFFFFFF00)).result,
              0u);
    ViprDnlink* lif = dnlink(kLoopbackLayer.word);
    // Fatal, because the lambda below dereferences the pointer.
    ASSERT_NE(lif, nullptr);
    LayerIfState state = kUninitialized;
    LayerConnState conn = kDisconnected;
    act([&] {
      state = lif->lif_getState();
      conn = lif->lif_connState();
    });
    EXPECT_EQ(conn, kConnected);
    EXPECT_EQ(state, kUp);
    EXPECT_EQ(states(), std::make_pair(kUp, kUp));
    act([&] { EXPECT_EQ(loopback().uplink().lif_connState(), kConnected); });
  });
}

TEST_F(LoopbackLayer, TheUplinkFollowsOnlyItsPeersLinkState) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAdd", ifAddRow(kLoopbackLayer.word)).result, 0u);
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAddr", addrRow(kLoopbackLayer.word, 0x0A090901, 0xFFFFFF00)).result,
              0u);
    act([&] {
      ip->l_setIfCfg(nullptr, Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, Layer::kKeep, false,
                     Layer::kKeep);
    });
    // Looked up only after ipIfAdd has succeeded, as the interface exists from then on.
    const LayerIfIndex peer = ifIndexOf(kLoopbackLayer.word);
    ASSERT_EQ(states(), std::make_pair(kUp, kUp));
    FakePeer stranger("stranger", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    // Taken after the configuration and the connection, so texts from those steps don't count.
    const size_t logged = debugTexts();
    // Not the peer: the wrong interface, or the right one from another
    // process.
    linkState(ipPid, makeIfIndex(makeLayerId(kIp, 5), makeLayerIfId(kDownlink, 99)), kDown);
    // Both refused notices say down while everything is up, so accepting either would show in the
    // states.
    linkState(stranger.pid, peer, kDown);
    EXPECT_EQ(states(), std::make_pair(kUp, kUp));
    EXPECT_EQ(debugTexts(), logged) << "nothing logged";
    // Testing: the uplink tests, the layer stays.
    linkState(ipPid, peer, kTesting);
    EXPECT_EQ(states(), std::make_pair(kUp, kTesting));
    // Exactly one more than the baseline: the two refused notices added nothing, the accepted one
    // added a single text.
    EXPECT_EQ(debugTexts(), logged + 1);
    EXPECT_NE(texts(vipr_evt_debug_msg.id).back().find("rxd linkState <testing>"), std::string::npos);
    // Sent straight from testing, with no up between; unlike testing, down takes the layer along
    // with its uplink, and the up that follows brings both back.
    linkState(ipPid, peer, kDown);
    EXPECT_EQ(states(), std::make_pair(kDown, kDown));
    linkState(ipPid, peer, kUp);
    EXPECT_EQ(states(), std::make_pair(kUp, kUp));
  });
}

TEST_F(LoopbackLayer, BeforeItsUplinkIsConnectedItTakesNoLinkStateAndTestsDown) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(start());
    act([&] {
      loopback().l_setIfCfg(nullptr, Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, Layer::kKeep,
                            false, Layer::kKeep);
      ip->l_setIfCfg(nullptr, Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, 7, Layer::kKeep, Layer::kKeep, false,
                     Layer::kKeep);
    });
    const size_t ipTexts = debugTexts();
    // No ipIfAdd has run in this test, so the uplink has no peer and the downlink index is simply
    // built by hand. The notice says up because the states start down: one that was taken would be
    // visible.
    linkState(ipPid, makeIfIndex(makeLayerId(kIp, 5), makeLayerIfId(kDownlink, 1)), kUp);
    EXPECT_EQ(states(), std::make_pair(kDown, kDown));
    EXPECT_EQ(debugTexts(), ipTexts) << "a notice before the connection is not even logged";
    // Starts as up so that the down expected below can only have come from l_selfTest().
    LayerState tested = kUp;
    act([&] { tested = loopback().l_selfTest(); });
    EXPECT_EQ(tested, kDown) << "the base test, whose tables are in, would answer up";
  });
}

}  // namespace
}  // namespace test
}  // namespace strata
