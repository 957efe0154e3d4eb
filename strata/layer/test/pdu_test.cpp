// The packet path on the standalone kernel: packets allocated and copied
// with their guard word, the pool primed, packets that are malformed, for
// another layer or from another source, the interface states that take
// them, and control signals that overtake queued packets.
#include <gtest/gtest.h>

#include <vector>

#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"
#include "layer_fixture.h"

namespace strata::test {
namespace {

constexpr uint32_t kEvtBadLcm = 0x2d0004, kEvtPduFromUnknown = 0x2d0013, kEvtTrace = 0x2d0000;
constexpr uint32_t kIpIndex = 0x40000000, kIpDn1 = 0x40001001;
// The digits after the 8 are the 0x101 that the tests pass to l_stack(); the 2 that follows marks
// an uplink, where a downlink has 1.
constexpr uint32_t kEthUp1 = 0x81012001;

const LayerDescr* descr(LayerType type) { return LayerDescr::ld_find(type); }

using Packets = LayerTest;

// The link state of eth.1.1's uplink, sent in the Ethernet module's name to
// the interface `to` of `layer`.
void portLinkState(ose::PROCESS eth, ose::PROCESS layer, uint32_t to, LayerIfState state) {
  ose::SIGNAL* sig = ose::alloc(LCM_linkState::kSize, LCM_linkState::kNumber);
  // Clearing starts at offset 4 to keep the signal number that alloc() wrote. Fields not set
  // below, such as the addresses, go out as zero.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, LCM_linkState::kSize - 4);
  ose::put32(sig, LCM_linkState::kPeer, to);
  ose::put32(sig, LCM_linkState::kSender, kEthUp1);
  ose::put32(sig, LCM_linkState::kState, state);
  ose::send_w_s(&sig, eth, layer);
}

// The top layer of the tests: an IP layer that keeps what comes up, its
// downlink 1 connected to the uplink of eth.1.1, which the test plays, and
// up.
struct Top {
  // The order counts: the downlink is stacked first, and the peer's link state is sent after that
  // has settled. A test that builds a Top thus starts with dn up, which the last line checks.
  Top()
      : eth("eth.1"), ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) {
          l.keepsPackets = true;
          l.l_pktTrace = 1;
        }) {
    ip.act([&] { dn = ip.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr); });
    settle();
    portLinkState(eth.pid, ip.pid, kIpDn1, kUp);
    settle();
    EXPECT_EQ(dn->lif_getState(), kUp);
  }
  // Sends `pdu` in the name of the Ethernet module.
  void send(ose::SIGNAL* pdu) { ose::send_w_s(&pdu, eth.pid, ip.pid); }

  // Members are built in this order and destroyed in reverse, so the peer exists before the IP
  // layer starts and outlives it.
  FakePeer eth;
  LayerProcess ip;
  LayerIf* dn = nullptr;
};

// A packet as a peer sends it: `length` payload bytes after `room`, from
// `source` to `dest`.
ose::SIGNAL* packet(uint32_t source, uint32_t dest, uint32_t length = 64, uint32_t room = 14) {
  // The end counts from kData and includes the header room: the defaults give 14 + 64 = 78. The
  // guard word goes right behind it, at kData + 78. The payload bytes stay as alloc() left them.
  const uint32_t end = room + length;
  ose::SIGNAL* pdu = ose::alloc(PduSig::kOverhead + end, PduSig::kNumber);
  std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, PduSig::kData - 4);
  ose::put32(pdu, PduSig::kDest, dest);
  ose::put32(pdu, PduSig::kSource, source);
  ose::put8(pdu, PduSig::kRoom, uint8_t(room));
  ose::put32(pdu, PduSig::kEnd, end);
  ose::put32(pdu, PduSig::kData + end, PduSig::kGuard);
  return pdu;
}

bool hasText(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(Packets, AllocatedAndCopiedWithTheGuardWord) {
  run([&] {
    LayerProcess ip("ip.3", descr(kIp), 3, {{"VAZI_REALM", "3"}});
    ip.act([&] {
      TestLayer& l = *ip.layer;
      ose::SIGNAL* pdu = l.l_allocPdu(1500, 40);
      ASSERT_NE(pdu, nullptr);
      // The end is 40 + 1500 = 1540. Data starts at offset 52, so the guard word is at 52 + 1540 =
      // 1592, and the whole signal takes 60 bytes more than the end.
      EXPECT_EQ(ose::sigsize(&pdu), 1600u);
      EXPECT_EQ(ose::get32(pdu, 1592), PduSig::kGuard);
      EXPECT_EQ(PduSig::end(pdu), 1540u);
      EXPECT_EQ(PduSig::room(pdu), 40u);
      EXPECT_EQ(PduSig::source(pdu).word, 0x40030000u);
      EXPECT_EQ(PduSig::dest(pdu).word, 0u);
      EXPECT_EQ(ose::get8(pdu, PduSig::kVRouter), 3);
      EXPECT_EQ(ose::get8(pdu, PduSig::kVRouter2), 3);
      for (size_t at = PduSig::kData; at < PduSig::kData + 40; ++at) EXPECT_EQ(ose::get8(pdu, at), 0) << at;

      ose::put32(pdu, PduSig::kData + 100, 0x12345678);
      // With the original's guard gone, a plain copy of the bytes would carry the 0 along; the
      // copy has a guard only if l_cpyPdu() writes one.
      ose::put32(pdu, 1592, 0);  // the guard overwritten
      ose::SIGNAL* copy = l.l_cpyPdu(pdu);
      ASSERT_NE(copy, nullptr);
      // One byte shorter than the original, which still holds the guard word at 1592 to 1595.
      EXPECT_EQ(ose::sigsize(&copy), 1599u);
      EXPECT_EQ(ose::get32(copy, PduSig::kData + 100), 0x12345678u);
      EXPECT_EQ(ose::get32(copy, 1592), PduSig::kGuard) << "written again";
      ose::free_buf(&copy);
      ose::free_buf(&pdu);

      ose::SIGNAL* empty = l.l_allocPdu(0, 0);
      ASSERT_NE(empty, nullptr);
      EXPECT_EQ(ose::sigsize(&empty), 60u);
      EXPECT_EQ(PduSig::end(empty), 0u);
      EXPECT_EQ(ose::get32(empty, 52), PduSig::kGuard);
      ose::free_buf(&empty);

      // The temporary interface is gone at the end of this statement, while the packet lives on
      // until it is freed below.
      ose::SIGNAL* fromLif = std::make_unique<LayerIf>(l, kDownlink, 7)->lif_allocPdu(10, 0);
      EXPECT_EQ(PduSig::source(fromLif).word, 0x40031007u) << "an interface's packet is from it";
      ose::free_buf(&fromLif);
    });
  });
}

TEST_F(Packets, APacketItCannotDescribeIsNone) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      TestLayer& l = *ip.layer;
      // 56 + 200 + 65300 = 65556, more than the 65535 that 16 bits hold.
      EXPECT_EQ(l.l_allocPdu(65300, 200), nullptr) << "56 + room + length beyond 16 bits";
      // 56 + 65477 still fits 16 bits, so this case reaches the other limit: 60 + 65477 = 65537,
      // one byte more than the largest buffer of 65536.
      EXPECT_EQ(l.l_allocPdu(65477, 0), nullptr) << "beyond the pool's largest buffer";
      ose::SIGNAL* largest = l.l_allocPdu(65476, 0);
      EXPECT_NE(largest, nullptr) << "60 + 65476 bytes: the largest buffer";
      if (largest) ose::free_buf(&largest);
      // The room is stored in one byte, where 256 would become 0.
      EXPECT_EQ(l.l_allocPdu(100, 256), nullptr) << "a header room of more than a byte";
      EXPECT_EQ(l.l_cpyPdu(nullptr), nullptr);
      ose::SIGNAL* pdu = l.l_allocPdu(100, 10);
      // The signal was made for an end of 110, so a copy that trusted 5000 would read far past the
      // buffer.
      ose::put32(pdu, PduSig::kEnd, 5000);  // beyond the signal
      EXPECT_EQ(l.l_cpyPdu(pdu), nullptr);
      ose::free_buf(&pdu);
    });
    // The refusals above must come back as null and not end the layer's process.
    EXPECT_NE(ose::get_pcb(ip.pid), std::nullopt) << "the layer runs on";
  });
}

TEST_F(Packets, ThePoolIsPrimedWithPacketBuffers) {
  run([&] {
    LayerProcess ip("ip.0", descr(kIp), 0);
    ip.act([&] {
      // act() runs this in the layer's process, so this is the pool that l_allocatePdus() fills.
      const ose::PROCESS pool = ose::get_sig_poolid(ose::current_process());
      const auto used = [&] { return ose::get_poolcb(pool)->used; };
      const auto takeAndFree = [](int n) {
        std::vector<ose::SIGNAL*> held;
        // The buffers are held together before the first is freed. Freeing each at once would let
        // a single buffer serve all the requests, and the count would prove nothing.
        for (int i = 0; i < n; ++i) held.push_back(ose::alloc(1595, PduSig::kNumber));
        for (ose::SIGNAL*& sig : held) ose::free_buf(&sig);
      };
      const uint64_t before = used();
      ip.layer->l_allocatePdus(6);
      const uint64_t primed = used();
      EXPECT_GE(primed, before + 6 * 1595);
      takeAndFree(6);
      EXPECT_EQ(used(), primed) << "six are there";
      // The pool's use grows only when no free buffer fits, so growth at seven, after none at six,
      // shows that exactly six were primed.
      takeAndFree(7);
      EXPECT_GT(used(), primed) << "a seventh was not";
    });
  });
}

TEST_F(Packets, MalformedPacketsAreFreedBeforeTheirDataIsRead) {
  run([&] {
    startBroker();
    Top top;
    struct Case {
      const char* name;
      ose::OSBUFSIZE size;
      uint32_t room, end;
    };
    // With data at 52 and a 4-byte guard, 55 bytes are one too few, and an end of 150 needs 206 of
    // the 200 there are. In 32 bits 0xFFFFFFF0 + 56 wraps to 40, which would pass a check that
    // adds before it compares.
    const Case cases[] = {
        {"shorter than its header", 40, 0, 0},       {"no room for the guard word", 55, 0, 0},
        {"the end beyond the signal", 200, 14, 150}, {"the header room beyond the end", 200, 100, 60},
        {"an end that wraps", 200, 14, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* pdu = ose::alloc(c.size, PduSig::kNumber);
      std::memset(reinterpret_cast<uint8_t*>(pdu) + 4, 0, c.size - 4);
      // The 40-byte signal ends before the header does, so writing the fields would run past its
      // buffer.
      if (c.size >= PduSig::kData) {
        ose::put32(pdu, PduSig::kDest, kIpDn1);
        ose::put32(pdu, PduSig::kSource, kEthUp1);
        ose::put8(pdu, PduSig::kRoom, uint8_t(c.room));
        ose::put32(pdu, PduSig::kEnd, c.end);
      }
      top.send(pdu);
    }
    // A sound packet goes last, to show that the layer still takes packets after the malformed
    // ones.
    top.send(packet(kEthUp1, kIpDn1));
    settle();
    EXPECT_EQ(events(kEvtBadLcm), int(std::size(cases)));
    EXPECT_EQ(top.ip.layer->handled, std::vector<std::string>{"pdu"}) << "only the sound one came up";
  });
}

TEST_F(Packets, WhereAPacketGoes) {
  run([&] {
    startBroker();
    Top top;
    // Another layer's, from the Ethernet module, and from the HAL agent.
    top.send(packet(kEthUp1, 0x40011001));
    // Same destination as before, interface 1 of ip.1, but the agent's source word leads to a
    // different trace text.
    top.send(packet(0x00FF0000, 0x40011001));
    // This one is addressed to the right layer, but to a downlink 9 that was not stacked.
    top.send(packet(kEthUp1, 0x40001009));
    settle();
    const std::vector<std::string> trace = texts(kEvtTrace);
    EXPECT_TRUE(hasText(trace, "ip.0 rxd PDU with incorrect dest i/f 0x40011001 from i/f 0x81012001"));
    EXPECT_TRUE(hasText(trace, "ip.0 rxd PDU on invalid i/f 0x40011001 from 0xff0000")) << "the agent's";
    EXPECT_TRUE(hasText(trace, "ip.0 rxd PDU on invalid i/f 0x40001009 from 0x81012001"));
    // From another source than the peer.
    top.send(packet(0x81022001, kIpDn1));
    settle();
    // The destination is right this time; the source has 0x102 where the connected peer has 0x101.
    // It is reported as an event of its own, and none of the four packets has come up.
    EXPECT_EQ(events(kEvtPduFromUnknown), 1);
    EXPECT_TRUE(top.ip.layer->handled.empty());
  });
}

TEST_F(Packets, ADownInterfaceDropsATestingOneTakes) {
  run([&] {
    startBroker();
    FakePeer corral("corral.0");  // a peer-to-peer stacking: the downlink tests while its peer is down
    LayerProcess ip("ip.0", descr(kIp), 0, {}, [](TestLayer& l) {
      l.keepsPackets = true;
      l.l_pktTrace = 1;
    });
    LayerIf* dn = nullptr;
    ip.act([&] { dn = ip.layer->l_stack(kCorral, 0, false, false, nullptr, nullptr); });
    settle();
    ASSERT_EQ(dn->lif_getState(), kTesting) << "its peer has not told its link";
    const auto send = [&](uint32_t source) {
      ose::SIGNAL* pdu = packet(source, kIpDn1);
      ose::send_w_s(&pdu, corral.pid, ip.pid);
      settle();
    };
    send(0x10001001);
    // The source differs from the peer's word 0x10001001, yet the packet is taken, unlike the one
    // from a strange Ethernet interface in the test before.
    send(0x00FF0000);  // the agent's need no peer
    EXPECT_EQ(ip.layer->handled, (std::vector<std::string>{"pdu", "pdu"})) << "testing takes them";
    // Setting the interface down changes its state from testing to down, so the same packet that
    // was taken above is now dropped.
    ip.act([&] { dn->lif_setIfCfg(0, -1, -1, nullptr, -1, -1, false, -1); });
    ASSERT_EQ(dn->lif_getState(), kDown);
    send(0x10001001);
    EXPECT_TRUE(hasText(texts(kEvtTrace), "ip.0.1 dropping PDU, state <down>"));
    EXPECT_EQ(ip.layer->handled.size(), 2u) << "down drops";
  });
}

TEST_F(Packets, AMiddleLayerPassesPacketsUpThroughItsUplinks) {
  run([&] {
    startBroker();
    FakePeer eth("eth.1");
    LayerProcess lag("lag.3", descr(kLag), 3, {}, [](TestLayer& l) { l.l_pktTrace = 1; });
    LayerProcess top("ip.0", descr(kIp), 0, {}, [](TestLayer& l) { l.keepsPackets = true; });
    lag.act([&] { lag.layer->l_stack(kEth, 0x101, false, false, nullptr, nullptr); });
    top.act([&] { top.layer->l_stack(kLag, 3, false, false, nullptr, nullptr); });
    settle();
    // 0x60031001 is downlink 1 of lag.3. Its state has to come up first, as the LAG's uplink
    // passes the link state on to the IP layer.
    portLinkState(eth.pid, lag.pid, 0x60031001, kUp);
    settle();
    ASSERT_EQ(lag.layer->l_dns.at(1)->lif_getState(), kUp);
    ASSERT_EQ(top.layer->l_dns.at(1)->lif_getState(), kUp) << "the LAG's uplink told the IP layer";
    const auto fromPort = [&] {
      ose::SIGNAL* pdu = packet(kEthUp1, 0x60031001);
      ose::send_w_s(&pdu, eth.pid, lag.pid);
      settle();
    };
    fromPort();
    EXPECT_EQ(top.layer->handled, std::vector<std::string>{"pdu"}) << "through the LAG";
    // Taking the LAG's uplink down also brings down the IP layer's downlink, which follows its
    // peer's link.
    lag.act([&] { lag.layer->l_ups.at(1)->lif_setIfCfg(0, -1, -1, nullptr, -1, -1, false, -1); });
    ASSERT_EQ(top.layer->l_dns.at(1)->lif_getState(), kDown);
    fromPort();
    EXPECT_EQ(top.layer->handled.size(), 1u) << "no uplink up, no peer link up";
    // The IP layer's own interface is down too and would drop the packet, so the count above
    // cannot tell who did. This text shows that the LAG dropped it.
    EXPECT_TRUE(hasText(texts(kEvtTrace), "lag.3 dropping pkt, unable to dispatch up through uplink interfaces"));
  });
}

TEST_F(Packets, ADownInterfaceSendsWhenItsPeersLinkIsUp) {
  run([&] {
    startBroker();
    Top top;
    portLinkState(top.eth.pid, top.ip.pid, kIpDn1, kUp);
    settle();
    top.ip.act([&] {
      // The interface itself goes down while the peer's link stays up. Receiving depends on the
      // interface's own state, but sending goes by the peer's link.
      top.dn->lif_setIfCfg(0, -1, -1, nullptr, -1, -1, false, -1);
      ASSERT_EQ(top.dn->lif_getState(), kDown);
      ose::SIGNAL* pdu = top.ip.layer->l_allocPdu(100, 0);
      // On success the signal is handed over and the pointer cleared. On failure, as further down,
      // it stays with the caller, who must free it.
      EXPECT_TRUE(top.dn->lif_txPdu(&pdu));
      EXPECT_EQ(pdu, nullptr) << "sent";
    });
    settle();
    const std::vector<uint8_t>* sent = top.eth.last(PduSig::kNumber);
    ASSERT_NE(sent, nullptr);
    // l_allocPdu() put in the layer's own word as source and 0 as destination; lif_txPdu()
    // replaced them with the interface and its connected peer.
    EXPECT_EQ(ose::get32(sent->data(), PduSig::kSource), kIpDn1);
    EXPECT_EQ(ose::get32(sent->data(), PduSig::kDest), kEthUp1);
    portLinkState(top.eth.pid, top.ip.pid, kIpDn1, kDown);
    settle();
    top.ip.act([&] {
      ose::SIGNAL* pdu = top.ip.layer->l_allocPdu(100, 0);
      EXPECT_FALSE(top.dn->lif_txPdu(&pdu));
      ASSERT_NE(pdu, nullptr) << "untouched";
      ose::free_buf(&pdu);
    });
  });
}

TEST_F(Packets, ControlSignalsOvertakeQueuedPackets) {
  run([&] {
    startBroker();
    Top top;
    // The handling time keeps the layer occupied with the kWork signal, so the three packets and
    // the status request are all waiting when it next chooses a signal.
    top.ip.layer->handlingTime = 10;
    send_new(TestLayer::kWork, top.ip.pid);  // the layer is busy while both queue
    for (int i = 0; i < 3; ++i) top.send(packet(kEthUp1, kIpDn1));
    // Sent last, yet expected first in the list below. If signals were taken in order of arrival,
    // the three packets would come before it.
    ose::SIGNAL* ask = ose::alloc(LCM_getStatus::kSize, LCM_getStatus::kNumber);
    ose::put32(ask, LCM_getStatus::kLayer, kIpIndex);
    ose::send(&ask, top.ip.pid);
    // Longer than the handling time of 10, so the layer can finish its work and empty the queue
    // before the check.
    ose::delay(20);
    EXPECT_EQ(top.ip.layer->handled, (std::vector<std::string>{"status", "pdu", "pdu", "pdu"}));
  });
}

}  // namespace
}  // namespace strata::test
