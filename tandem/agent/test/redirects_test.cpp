// The redirect-address exchange: the IP layer's rows reach the agent as its
// second owner and go out in HELLOs; the peer's HELLOs fill the peer map,
// which the virtual-services layers hear of and ask for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "tandem/tandem_msg.h"
#include "tandem/tandem_signals.h"
#include "tandem_fixture.h"

namespace tandem::test {
namespace {

using B = cairn::cairn_SignalBuffer;
using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::pair<uint32_t, std::string>>;

Bytes area_of(const Entries& entries) {
  Bytes area;
  for (const auto& [address, name] : entries) {
    const Bytes e = area_entry(address, name);
    area.insert(area.end(), e.begin(), e.end());
  }
  return area;
}

Entries entries_of(const Bytes& hello) {
  Entries out;
  tandem_forEachEntry(hello.data() + TandemHelloMsg::kArea, ose::get16(hello.data(), TandemHelloMsg::kAreaLength),
                      [&](uint32_t address, std::string_view name) { out.emplace_back(address, std::string(name)); });
  return out;
}

class TandemRedirects : public TandemTest {
 protected:
  // vSwitches red (1) and blue (2), vRouters vr1 to vr16; node 1 with the
  // peer 2 connected.
  void connected() {
    nameVSwitch("red", 1);
    nameVSwitch("blue", 2);
    for (uint32_t v = 1; v <= 16; ++v) nameVRouter("vr" + std::to_string(v), v);
    ASSERT_EQ(createNode(1).result, 0u);
    ASSERT_EQ(createPeer(1, 2).result, 0u);
    ASSERT_EQ(createSession(1, 2, 1, "red", kLoopbackAddress).result, 0u);
    ASSERT_TRUE(connectPeer());
  }
  // The IP layer's row of vSwitch `vs`, vRouter `vr`.
  RowAnswer redirect(ose::SIGSELECT op, uint32_t vs, uint32_t vr, uint32_t address) {
    return row(
        op, "ipRedirectTraffic", [&](B& b) { cairn::test::put_u32(b, 256, address); }, vs << 8 | vr);
  }
  // The last HELLO the agent sent.
  Bytes lastHello() {
    linuxPeer.read();
    const auto hellos = linuxPeer.hellos();
    return hellos.empty() ? Bytes{} : hellos.back();
  }
  // A HELLO from the peer with preference `preference`, taken in a tick.
  void peerSays(uint16_t preference, const Entries& entries) {
    linuxPeer.send(hello_bytes(2, 1, preference, kTandemActive, kTandemAllOrNone, area_of(entries)));
    ticks(1);
  }
  TANDEM_Peer& peer() const { return *node()->firstPeer(); }
};

TEST_F(TandemRedirects, ACreateIsOnlyTracedAModifySendsAHelloAtOnceAndARemoveOneWithoutIt) {
  in_tandem([&] {
    connected();
    const uint32_t sent = node()->firstPeer()->firstSession()->hellosSent;
    EXPECT_EQ(redirect(cairn::CAIRN_CREATE, 1, 3, 0x0a000103).result, 0u);
    EXPECT_EQ(traces("create for IpRedirect Address 10.0.1.3, vswitch - 1, vrouter - 3").size(), 1u);
    EXPECT_TRUE(agent().redirects.empty());
    EXPECT_EQ(node()->firstPeer()->firstSession()->hellosSent, sent);

    EXPECT_EQ(redirect(cairn::CAIRN_MODIFY, 1, 3, 0x0a000103).result, 0u);
    EXPECT_EQ(entries_of(lastHello()), (Entries{{0x0a000103, "red:vr3"}})) << "at once, without a tick";
    EXPECT_EQ(redirect(cairn::CAIRN_MODIFY, 2, 5, 0x0a000205).result, 0u);
    EXPECT_EQ(entries_of(lastHello()), (Entries{{0x0a000103, "red:vr3"}, {0x0a000205, "blue:vr5"}})) << "key order";
    EXPECT_EQ(redirect(cairn::CAIRN_MODIFY, 1, 3, 0x0a000104).result, 0u);
    EXPECT_EQ(entries_of(lastHello()), (Entries{{0x0a000104, "red:vr3"}, {0x0a000205, "blue:vr5"}})) << "changed";

    EXPECT_EQ(redirect(cairn::CAIRN_DELETE, 1, 3, 0x0a000104).result, 0u);
    EXPECT_EQ(entries_of(lastHello()), (Entries{{0x0a000205, "blue:vr5"}}));
    EXPECT_EQ(redirect(cairn::CAIRN_DELETE, 1, 3, 0x0a000104).result, 0u) << "never a failure";
    EXPECT_EQ(traces("Can't remove IP address 10.0.1.4").size(), 1u);
    EXPECT_EQ(redirect(cairn::CAIRN_MODIFY, 9, 3, 0x0a000903).result, 0u) << "an unnamed vSwitch";
    EXPECT_EQ(traces("unable to resolve Vswitch name for vswitch 9").size(), 1u);
    EXPECT_EQ(traces("Can't add IP address 10.0.9.3").size(), 1u);
  });
}

TEST_F(TandemRedirects, TheBackupTakesThePeersAddressesAndTellsItsServicesOfEachChange) {
  in_tandem([&] {
    connected();
    Watcher vsl("vsl:1.0");
    vsl.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem,
             {{TandemHeader::kVSwitch, 1u << 24}, {TandemServiceSig::kService, 7}});
    const auto changes = [&] { return vsl.count(TANDEM_REDIRECT_ADDRESSES_CHANGED); };
    peerSays(300, {{0x0a090901, "red:vr1"}, {0x0a090902, "blue:vr2"}});
    ASSERT_EQ(node()->electedNodeId, 2u) << "the peer's 300 wins: the node is backup";
    ASSERT_EQ(peer().redirects.size(), 2u);
    EXPECT_EQ(peer().redirects.at(tandem_redirectKey(2, 2))->address, 0x0a090902u) << "blue is vSwitch 2 here";
    EXPECT_EQ(changes(), 1);
    peerSays(300, {{0x0a090901, "red:vr1"}, {0x0a090902, "blue:vr2"}});
    EXPECT_EQ(changes(), 1) << "nothing changed";
    peerSays(300, {{0x0a090901, "red:vr1"}});
    EXPECT_EQ(peer().redirects.count(tandem_redirectKey(2, 2)), 0u) << "no longer announced";
    EXPECT_EQ(changes(), 2);
    peerSays(300, {});
    EXPECT_EQ(peer().redirects.size(), 1u) << "a HELLO without addresses changes nothing";
    EXPECT_EQ(changes(), 2);
    peerSays(300, {{0x0a090901, "red:vr1"}, {0x0a090903, "green:vr3"}, {0x0a090904, "novswitch"}});
    EXPECT_EQ(traces("unable to resolve Vswitch Index for name green:vr3").size(), 1u);
    EXPECT_EQ(traces("Vswitch name novswitch from peer is invalid").size(), 1u);
    EXPECT_EQ(peer().redirects.size(), 1u);
    EXPECT_EQ(changes(), 2);
    const SeenSignal* change = vsl.last(TANDEM_REDIRECT_ADDRESSES_CHANGED);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->size(), kTandemChangedSize);
    EXPECT_EQ(change->u32(TandemHeader::kWord), 1u) << "the node id";
  });
}

TEST_F(TandemRedirects, SixteenAddressesAreAnsweredWithFifteen) {
  in_tandem([&] {
    connected();
    Entries sixteen;
    for (uint32_t v = 1; v <= 16; ++v) sixteen.emplace_back(0x0a000000 + v, "red:vr" + std::to_string(v));
    peerSays(300, sixteen);
    ASSERT_EQ(peer().redirects.size(), 16u);
    Watcher vsl("vsl:1.0");
    vsl.send(TandemRedirectAddressesMsg, TandemRedirectSig::kSize, tandem, {{TandemHeader::kVSwitch, 1u << 24}});
    ose::delay(20);
    const SeenSignal* answer = vsl.last(TANDEM_REDIRECT_ADDRESSES_RESP);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->u16(TandemRedirectSig::kCount), 15u);
    for (uint32_t i = 0; i < 15; ++i) {
      const size_t at = TandemRedirectSig::kEntries + i * TandemRedirectSig::kEntrySize;
      EXPECT_EQ(answer->u16(at + TandemRedirectSig::kEntryVSwitch), 1u);
      EXPECT_EQ(answer->u16(at + TandemRedirectSig::kEntryVrouter), i + 1) << "key order";
      EXPECT_EQ(answer->u32(at + TandemRedirectSig::kEntryAddress), 0x0a000001 + i);
    }
    EXPECT_EQ(traces("redirect address will exceed signal pool 10.0.0.16 for vrouter ID 16, count 15").size(), 1u);
  });
}

TEST_F(TandemRedirects, WhileElectedThePeersChangesUpdateTheMapSilently) {
  in_tandem([&] {
    connected();
    Watcher vsl("vsl:1.0");
    vsl.send(TANDEM_REGISTER_SERVICE, TandemServiceSig::kSize, tandem,
             {{TandemHeader::kVSwitch, 1u << 24}, {TandemServiceSig::kService, 7}});
    peerSays(50, {{0x0a090901, "red:vr1"}});
    ASSERT_TRUE(node()->isActive()) << "100 beats the peer's 50";
    peerSays(50, {{0x0a090902, "red:vr1"}, {0x0a090903, "red:vr2"}});
    EXPECT_EQ(peer().redirects.size(), 2u);
    EXPECT_EQ(peer().redirects.at(tandem_redirectKey(1, 1))->address, 0x0a090902u);
    EXPECT_EQ(vsl.count(TANDEM_REDIRECT_ADDRESSES_CHANGED), 0);
  });
}

TEST_F(TandemRedirects, TheAreaHoldsWhatFitsTheSixteenBitLength) {
  in_tandem([&] {
    connected();
    // 600 addresses of 128-character names: 135 bytes an entry, 485 fit.
    for (uint16_t v = 0; v < 600; ++v) {
      auto record = std::make_unique<tandem_redirectAddr_info_t>();
      record->vSwitch = uint16_t(v / 200);
      record->vRouter = uint16_t(v % 200);
      record->address = 0x0a000000u + v;
      std::string name = "vs" + std::to_string(v) + ":";
      name.resize(128, 'r');
      std::memcpy(record->name, name.c_str(), name.size() + 1);
      agent().redirects.emplace(tandem_redirectKey(record->vSwitch, record->vRouter), std::move(record));
    }
    const uint16_t area = agent().getStringsLength();
    EXPECT_LE(TandemHelloMsg::kFixedSize + area, 0xFFFFu);
    EXPECT_GT(TandemHelloMsg::kFixedSize + area + 135u, 0xFFFFu) << "as many as fit";
    agent().sendAllHellos();
    const Bytes hello = lastHello();
    ASSERT_EQ(hello.size(), TandemHelloMsg::kFixedSize + area) << "the length as sent, not wrapped";
    EXPECT_TRUE(tandem_helloAreaValid(hello.data(), hello.size()));
    EXPECT_EQ(entries_of(hello).size(), area / 135u);
    EXPECT_FALSE(traces("no room in the HELLO for the redirect address of vs599").empty());
  });
}

}  // namespace
}  // namespace tandem::test
