// The sessions on loopback: the agent against a Linux socket that plays
// the peer appliance, through the socket service's stand-in.
#include <gtest/gtest.h>

#include <random>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "kslsock_standin.h"
#include "ose/bytes.h"
#include "tandem/tandem_msg.h"
#include "tandem_fixture.h"

namespace tandem::test {
namespace {

using B = cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEstablished = 0x4c0006, kLost = 0x4c0007;
constexpr uint16_t kPeerPort = 5100;  // the peer's system port, carried to the Linux peer's

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TandemSessions : public TandemTest {
 protected:
  // Node `local`, peer `peer` on port kPeerPort, a session on vRouter 1 to
  // `address`; the node's hello time 1 and missing count 3.
  void configure(uint32_t local, uint32_t peer, uint32_t address = kLoopbackAddress) {
    ASSERT_EQ(createNode(local).result, 0u);
    ASSERT_EQ(createPeer(local, peer, [](B& b) { put_u32(b, 258, kPeerPort); }).result, 0u);
    ASSERT_EQ(createSession(local, peer, 1, "red", address).result, 0u);
  }
  // Node 1 listening, peer 2 connected to it.
  void connected() {
    configure(1, 2);
    ASSERT_TRUE(connectPeer());
  }
  TANDEM_Session* session() const { return node()->firstPeer()->firstSession(); }
  // `peer` listens where the peer's port kPeerPort leads.
  static void listenAsPeer(LinuxPeer& peer) { kosInetApi::test::kslsock_map_port(kPeerPort, 0, peer.listen()); }
  // The session's status row as the peer's operator reads it.
  RowAnswer status() {
    return row(cairn::CAIRN_GET, "TANDEMSessionDynamic", [](B& b) {
      put_u32(b, 256, 1);
      put_u32(b, 257, 2);
      put_named(b, 258, 1, "");
      put_u32(b, 259, kLoopbackAddress);
    });
  }
};

TEST_F(TandemSessions, TheHigherIdConnectsToThePeersPortAndTheLowerOnlyListens) {
  in_tandem([&] {
    LinuxPeer peer;
    listenAsPeer(peer);
    configure(2, 1);
    ticks(2);
    ASSERT_TRUE(peer.accept()) << "node 2 connected to the peer's port";
    EXPECT_TRUE(session()->isOperational());
    ASSERT_EQ(events(kEstablished).size(), 1u);
    EXPECT_EQ(events(kEstablished)[0].arg0, 1u) << "the peer";
    EXPECT_FALSE(node()->listening[1]) << "the higher id does not listen";
    ticks(1);
    peer.read();
    ASSERT_FALSE(peer.hellos().empty());
    EXPECT_EQ(tandem_readHello(peer.hellos()[0].data()).sourceId, 2u);
    EXPECT_EQ(removeNode(2).result, 0u);

    configure(1, 2);
    ticks(3);
    EXPECT_FALSE(peer.accept()) << "the lower id never connects";
    EXPECT_TRUE(node()->listening[1]);
    EXPECT_EQ(traces("Binding to port 4121 in realm: 1").size(), 1u) << "on its own port";
  });
}

TEST_F(TandemSessions, AHelloCutInsideItsHeaderOrItsBodyIsTakenOnceAndTwoInOneReceiveBoth) {
  in_tandem([&] {
    connected();
    const Bytes hello = hello_bytes(2);
    for (size_t cut : {size_t(3), size_t(20)}) {
      const uint32_t before = session()->validHellosReceived;
      linuxPeer.send(Bytes(hello.begin(), hello.begin() + long(cut)));
      ticks(1);
      EXPECT_EQ(session()->validHellosReceived, before) << cut;
      linuxPeer.send(Bytes(hello.begin() + long(cut), hello.end()));
      ticks(1);
      EXPECT_EQ(session()->validHellosReceived, before + 1) << "cut at " << cut;
    }
    linuxPeer.send(cat(hello, hello));
    ticks(1);
    EXPECT_EQ(session()->validHellosReceived, 4u);
    EXPECT_EQ(session()->invalidHellosReceived, 0u);
  });
}

TEST_F(TandemSessions, InvalidHellosAreCountedAndTheSessionKept) {
  in_tandem([&] {
    connected();
    Bytes length31 = hello_bytes(2);
    length31.pop_back();
    ose::put16(length31.data(), TandemMsgHeader::kLength, 31);
    Bytes version2 = hello_bytes(2);
    ose::put16(version2.data(), TandemMsgHeader::kVersion, 2);
    Bytes areaPastTheEnd = hello_bytes(2, 1, 100, kTandemBackup, kTandemAllOrNone, area_entry(0x0a000001, "a:b"));
    ose::put16(areaPastTheEnd.data(), TandemHelloMsg::kAreaLength, 40);
    struct Case {
      const char* what;
      Bytes bytes;
    };
    const Case cases[] = {
        {"length 31", length31},
        {"the local node's own id", hello_bytes(1)},
        {"an id other than the peer's", hello_bytes(3)},
        {"version 2", version2},
        {"election mode 1", hello_bytes(2, 1, 100, kTandemBackup, kTandemIndividual)},
        {"hello time 0", hello_bytes(2, 0)},
        {"an area past the message", areaPastTheEnd},
    };
    uint32_t invalid = 0;
    for (const Case& c : cases) {
      const uint32_t valid = session()->validHellosReceived;
      linuxPeer.send(cat(c.bytes, hello_bytes(2)));  // a valid one after it: the walk goes on
      ticks(1);
      EXPECT_EQ(session()->invalidHellosReceived, ++invalid) << c.what;
      EXPECT_EQ(session()->validHellosReceived, valid + 1) << c.what;
      EXPECT_TRUE(session()->isOperational()) << c.what;
    }
    EXPECT_EQ(traces("bad HELLO sourceId: 1 is my ID!!").size(), 1u);
    EXPECT_EQ(traces("bad HELLO sourceId: 3 is not what was expected: 2").size(), 1u);
  });
}

TEST_F(TandemSessions, ALengthBelowTheHeaderClosesTheSession) {
  in_tandem([&] {
    connected();
    linuxPeer.send(cat(hello_bytes(2), Bytes{0x00, 0x03, 0x00, 0x01, 0x00, 0x01}));
    ticks(1);
    EXPECT_EQ(session()->validHellosReceived, 1u) << "what came before it counts";
    EXPECT_EQ(session()->invalidHellosReceived, 1u);
    EXPECT_FALSE(session()->isOperational());
    EXPECT_TRUE(linuxPeer.closed());
    EXPECT_TRUE(connectPeer()) << "the peer comes back";
  });
}

TEST_F(TandemSessions, ASilentPeerIsDeadOnTheSixthTickAfterItsLastHello) {
  in_tandem([&] {
    connected();
    linuxPeer.send(hello_bytes(2, 1));
    ticks(1);
    ASSERT_EQ(session()->validHellosReceived, 1u);
    ASSERT_TRUE(session()->hasContact());
    for (int tick = 2; tick <= 5; ++tick) {
      ticks(1);
      EXPECT_TRUE(session()->isOperational()) << "tick " << tick;
    }
    EXPECT_TRUE(events(kLost).empty());
    ticks(1);
    EXPECT_FALSE(session()->isOperational()) << "tick 6";
    ASSERT_EQ(events(kLost).size(), 1u);
    EXPECT_EQ(events(kLost)[0].arg0, 2u);
    EXPECT_EQ(traces("Declaring session to peer: 2 dead").size(), 1u);
    EXPECT_FALSE(session()->hasContact());
    EXPECT_TRUE(node()->isActive()) << "the contact lost, the node alone wins";
  });
}

TEST_F(TandemSessions, AConnectionFromAnAddressOfNoSessionIsAcceptedAndClosed) {
  in_tandem([&] {
    configure(1, 2, 0x7F000002);
    ASSERT_TRUE(linuxPeer.connectTo(listenPort));
    ticks(1);
    EXPECT_TRUE(linuxPeer.closed());
    EXPECT_EQ(
        traces("no session found or not enabled, closing session: realm: 1, ipAddress: 0x7F000001, tcpPort: ").size(),
        1u);
    EXPECT_FALSE(session()->isOperational());
  });
}

TEST_F(TandemSessions, DisablingASessionClosesItAndEnablingOpensItAtOnce) {
  in_tandem([&] {
    LinuxPeer peer;
    listenAsPeer(peer);
    configure(2, 1);
    ticks(2);
    ASSERT_TRUE(peer.accept());
    const auto adminState = [&](uint32_t state) {
      return row(cairn::CAIRN_MODIFY, "TANDEMSession", [&](B& b) {
        put_u32(b, 256, 2);
        put_u32(b, 257, 1);
        put_named(b, 258, 1, "red");
        put_u32(b, 259, kLoopbackAddress);
        put_u32(b, 260, state);
      });
    };
    EXPECT_EQ(adminState(kTandemDisabled).result, 0u);
    EXPECT_EQ(session()->sessionState, TANDEM_Session::kClosed);
    EXPECT_TRUE(peer.closed());
    ticks(2);
    EXPECT_FALSE(peer.accept()) << "a disabled session stays closed";
    EXPECT_EQ(adminState(kTandemEnabled).result, 0u);
    EXPECT_NE(session()->sessionState, TANDEM_Session::kClosed) << "opening without waiting for a tick";
    ticks(1);
    EXPECT_TRUE(peer.accept());
    EXPECT_TRUE(session()->isOperational());
  });
}

TEST_F(TandemSessions, SocketFailuresAreTracedAndTriedAgainNextTick) {
  in_tandem([&] {
    kosInetApi::test::kslsock_map_port(kPeerPort, 0, test_port());  // nobody listens there
    configure(2, 1);
    ticks(3);
    EXPECT_FALSE(session()->isOperational());
    EXPECT_GE(traces("(connection refused)").size(), 2u) << "refused, and refused again a tick later";
    LinuxPeer peer;
    listenAsPeer(peer);
    ticks(2);
    EXPECT_TRUE(peer.accept()) << "the next try reaches the peer";
  });
}

TEST_F(TandemSessions, ASocketNumberTheSelectSetCannotHoldFailsWithoutAWritePastTheSet) {
  in_tandem([&] {
    connected();
    const int real = session()->socket;
    session()->socket = 5000;  // as a socket service might number it
    ticks(1);
    EXPECT_FALSE(session()->isOperational());
    EXPECT_EQ(traces("recvfrom error, no packet present").size(), 1u);
    session()->socket = real;
  });
}

TEST_F(TandemSessions, TheOtherCommandsAreOnlyTraced) {
  in_tandem([&] {
    connected();
    for (uint16_t command : {2, 3, 4, 9}) linuxPeer.send({0x00, 0x06, 0x00, uint8_t(command), 0x00, 0x01});
    ticks(1);
    EXPECT_EQ(traces("TANDEM Service Update received").size(), 1u);
    EXPECT_EQ(traces("TANDEM State Update received").size(), 1u);
    EXPECT_EQ(traces("TANDEM Config Update received").size(), 1u);
    EXPECT_EQ(traces("Unrecognized TANDEM message received, command = 9").size(), 1u);
    EXPECT_TRUE(session()->isOperational());
    EXPECT_EQ(session()->invalidHellosReceived + session()->validHellosReceived, 0u);
  });
}

TEST_F(TandemSessions, TheCountersAreWhatThePeerSawAndSent) {
  in_tandem([&] {
    connected();
    linuxPeer.send(hello_bytes(2, 1, 300, kTandemActive));
    linuxPeer.send(hello_bytes(2, 0));
    ticks(1);
    linuxPeer.send(hello_bytes(2, 2, 300, kTandemActive));
    ticks(1);
    ticks(1);
    linuxPeer.read();
    const RowAnswer a = status();
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(260), 1u) << "up";
    EXPECT_EQ(a.u32(261), 2u) << "the peer's hello time";
    EXPECT_EQ(a.u32(262), 2u) << "the tick that took the last HELLO and one more";
    EXPECT_EQ(a.u32(263), uint32_t(linuxPeer.hellos().size())) << "sent, as the peer received them";
    EXPECT_EQ(a.u32(264), 2u) << "valid";
    EXPECT_EQ(a.u32(265), 1u) << "invalid";
    EXPECT_EQ(node()->electedNodeId, 2u) << "300 beats 100";
    EXPECT_EQ(node()->firstPeer()->lastReportedElectedState, kTandemActive);
  });
}

TEST_F(TandemSessions, AGroupAEventSendsAHelloAtOnce) {
  in_tandem([&] {
    connected();
    linuxPeer.send(hello_bytes(2, 1, 50));
    ticks(1);
    ASSERT_TRUE(node()->isActive());
    linuxPeer.read();
    const size_t before = linuxPeer.hellos().size();
    raiseChassisEvent(0x250015);
    linuxPeer.read();
    const auto hellos = linuxPeer.hellos();
    ASSERT_GT(hellos.size(), before);
    EXPECT_EQ(tandem_readHello(hellos.back().data()).preference, 0u);
  });
}

// Bad input: a peer that sends 1 MiB of random bytes, then zeros, which
// end the message the noise began and then read as a length of 0. At 1024
// bytes a tick the noise takes a thousand ticks.
TEST_F(TandemSessions, RandomBytesHoldOneMessageAtATimeUntilALengthBelowTheHeader) {
  in_tandem([&] {
    connected();
    std::mt19937 random(72);
    Bytes noise(1 << 20);
    for (uint8_t& b : noise) b = uint8_t(random());
    // The HELLO's long hello time keeps the session from missing HELLOs.
    Bytes stream = cat(cat(hello_bytes(2, 65535), noise), Bytes(65536 + 6, 0));
    size_t sent = 0;
    for (int tick = 0; tick < 4000 && session()->isOperational(); ++tick) {
      sent += linuxPeer.offer(stream.data() + sent, stream.size() - sent);
      ticks(1);
      const TANDEM_Reassembly& r = session()->reassembly;
      if (r.missing != TANDEM_Reassembly::kHeaderPending) {
        ASSERT_LE(r.collected + r.missing, 65535u);
      }
    }
    EXPECT_FALSE(session()->isOperational()) << "closed at a length below 6 (sent " << sent << ")";
    EXPECT_GE(session()->invalidHellosReceived, 1u);
  });
}

TEST_F(TandemSessions, TwoHundredConnectionsAreAcceptedAndClosedAndTheAgentTicksOn) {
  in_tandem([&] {
    configure(1, 2, 0x7F000002);
    std::vector<std::unique_ptr<LinuxPeer>> crowd;
    // In waves the listener's backlog of 5 holds: more would wait for
    // Linux's retries of their connects.
    for (int wave = 0; wave < 40; ++wave) {
      for (int i = 0; i < 5; ++i) {
        crowd.push_back(std::make_unique<LinuxPeer>());
        ASSERT_TRUE(crowd.back()->connectTo(listenPort));
      }
      ticks(5);
    }
    ticks(5);
    const auto open = std::count_if(crowd.begin(), crowd.end(), [](const auto& p) { return !p->closed(); });
    EXPECT_EQ(open, 0) << "every connection was accepted and closed";
    EXPECT_EQ(traces("no session found or not enabled, closing session").size(), 200u);
    EXPECT_TRUE(node()->listening[1]);
  });
}

}  // namespace
}  // namespace tandem::test
