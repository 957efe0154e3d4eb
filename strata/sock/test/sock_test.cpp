// The socket layer: its registration with the IP layer, the realm's
// addresses, the datagrams from the IP layer and its tokens, the source
// lookup, what it refuses; the stack's interface eth1 in the realm's
// namespace (root).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <cstring>

#include "bsdsocket/init/bsd_if.h"
#include "ose/bytes.h"
#include "sock_fixture.h"
#include "strata/layer/lcm.h"
#include "strata/sock/sock_evt.h"

namespace strata::test {
namespace {

using Sig = SockSignals;

// Drives the socket layer with the signals and packets of a scripted IP layer and checks what it
// sends back, its counters, its events and its state. A test that needs the layer works inside
// run() and calls start() first; the others call static or free functions directly. The SockLayer
// tests look at the layer itself. The BsdIf tests look at the Linux side too, with real sockets
// and iproute2 in the realm's namespace, and are skipped where that is impossible.
constexpr uint32_t kA = 0x0A000005, kB = 0x0A000006, kC = 0x0A000007;  // 10.0.0.5, .6, .7
constexpr uint32_t kPeer = 0xC6336407;                                 // 198.51.100.7

class SockLayer : public SockTest {};

TEST_F(SockLayer, RegistersUdpThenTcpAndComesUpWithTheIpLayersAnswer) {
  run([&] {
    // Leaves out the IP layer's answer, so that the state before it can be seen.
    start(false);
    const std::vector<uint8_t>* reg = ip->last(Sig::kProtoReg);
    ASSERT_NE(reg, nullptr);
    // 24 bytes and two entries of 16. The entries begin at 24 and 40 with the protocol 8 bytes in,
    // UDP (17) before TCP (6).
    ASSERT_EQ(reg->size(), 56u);
    EXPECT_EQ(ose::get32(reg->data(), 12), ipUplink().word);
    EXPECT_EQ(ose::get32(reg->data(), 16), downlink().word);
    EXPECT_EQ(ose::get16(reg->data(), 20), 2);
    EXPECT_EQ(ose::get16(reg->data(), 24 + 8), 17);
    EXPECT_EQ(ose::get16(reg->data(), 40 + 8), 6);
    EXPECT_NE(sock->sock_dnlink().lif_getState(), kUp);
    // Flag 0 is enough to bring the interface up but leaves it merely registered; the second
    // answer, with flag 1, makes it confirmed.
    fromIp(Sig::kProtoReged, {downlink().word, ipUplink().word, 0}, 24);
    EXPECT_EQ(sock->sock_dnlink().sdl_registration(), SockDnlink::kRegistered);
    EXPECT_EQ(sock->sock_dnlink().lif_getState(), kUp);
    fromIp(Sig::kProtoReged, {downlink().word, ipUplink().word, 1}, 24);
    EXPECT_EQ(sock->sock_dnlink().sdl_registration(), SockDnlink::kConfirmed);
  });
}

// Control signals the layer refuses, each with its warning.
TEST_F(SockLayer, WrongControlSignalsAreDroppedWithTheirWarnings) {
  struct Case {
    const char* what;
    ose::SIGSELECT number;
    std::vector<uint32_t> words;  // from +8
    bool stranger;
    uint32_t event;
  };
  // The right layer with interface 2 where 1 exists; the next index is the reverse, a layer of
  // realm 9 with the right interface.
  const uint32_t other = makeIfIndex(makeLayerId(kSock, kRealm), makeLayerIfId(kDownlink, 2)).word;
  const uint32_t otherLayer = makeIfIndex(makeLayerId(kSock, 9), makeLayerIfId(kDownlink, 1)).word;
  // Each case is wrong in one respect. The counts past the signal claim more addresses than were
  // sent: three would need 36 bytes, but with one address the signal has 28.
  const std::vector<Case> cases = {
      {"registered from another interface", Sig::kProtoReged, {0, 0, 0, 0x40010001, 1}, false, 0x30000C},
      {"registered on another interface", Sig::kProtoReged, {0, 0, other, 0, 1}, false, 0x300006},
      {"for another layer", Sig::kProtoReged, {0, 0, otherLayer, 0, 1}, false, 0x300004},
      {"from a stranger", Sig::kAddAddr, {0, 0, 0, 0, 1, kA}, true, 0x300004},
      {"unknown", 0xF05, {0, 0, 0, 0, 0}, false, 0x300005},
      {"an address added on another interface", Sig::kAddAddr, {0, 0, other, 0, 1, kA}, false, 0x300007},
      {"an address count past the signal", Sig::kAddAddr, {0, 0, 0, 0, 3, kA}, false, 0x300007},
      {"an address removed on another interface", Sig::kRemAddr, {0, 0, other, 0, 1, kA}, false, 0x30000A},
      {"a removal count past the signal", Sig::kRemAddr, {0, 0, 0, 0, 2, kA}, false, 0x30000A},
  };
  run([&] {
    start();
    for (const Case& c : cases) {
      // The first two entries are dropped because the helpers write from +12 on, so entry 2
      // becomes the destination and entry 3 the source.
      std::vector<uint32_t> words(c.words.begin() + 2, c.words.end());
      // A 0 stands for the right interface, so that a case spells out only what is wrong with it.
      if (c.words[2] == 0) words[0] = downlink().word;
      if (c.words[3] == 0) words[1] = ipUplink().word;
      // Several cases share an event number, so the rise is checked and not the total.
      const int before = events(c.event);
      if (c.stranger)
        fromStranger(c.number, words);
      else
        fromIp(c.number, words);
      EXPECT_EQ(events(c.event), before + 1) << c.what;
    }
    // Beyond the warnings, nothing may have changed: no address from a refused signal was kept,
    // and the registration still stands.
    EXPECT_TRUE(sock->sock_addresses().empty());
    EXPECT_EQ(sock->sock_dnlink().sdl_registration(), SockDnlink::kConfirmed);
  });
}

TEST_F(SockLayer, TheFirstAddressIsActiveUntilRemovedThenTheFirstLeft) {
  run([&] {
    start();
    addAddresses({kA});
    EXPECT_EQ(sock->sock_activeAddr(), kA);
    EXPECT_EQ(activeVariable(), kA);
    // kA is sent a second time and must not be listed twice.
    addAddresses({kB, kA});
    addAddresses({kC});
    EXPECT_EQ(sock->sock_addresses(), (std::vector<uint32_t>{kA, kB, kC}));
    EXPECT_EQ(sock->sock_activeAddr(), kA);
    removeAddresses({kB});
    EXPECT_EQ(sock->sock_activeAddr(), kA);
    // kB returns at the end, making the list A, C, B. When kA goes, kC must become active although
    // kB is the lower address, which shows that list order decides.
    addAddresses({kB});
    removeAddresses({kA});
    EXPECT_EQ(sock->sock_activeAddr(), kC) << "the first address left in the list";
    EXPECT_EQ(activeVariable(), kC);
    removeAddresses({0x0A000063});
    const SeenEvent* failed = last(sock_evt_rm_addr_failed.id);
    ASSERT_NE(failed, nullptr);
    const std::string bytes(failed->bytes.begin(), failed->bytes.end());
    EXPECT_NE(bytes.find("List Table Remove Operation failed - Could not find entry"), std::string::npos);
    // Both remaining addresses go in one signal, and the active address must end at 0 in the layer
    // and in the block's variable alike.
    removeAddresses({kC, kB});
    EXPECT_EQ(sock->sock_activeAddr(), 0u);
    EXPECT_EQ(activeVariable(), 0u);
  });
}

TEST_F(SockLayer, TheMonitorsDeathInstallsTheActiveAddressAgain) {
  run([&] {
    start();
    addAddresses({kA});
    // Cleared first, so that the value found at the end can only have been written after the
    // monitor's death.
    ose::set_envp(sockBlock, "ACTIVE_ADDR", 0);
    ose::kill_proc(ose::PROCESS(ose::get_envp(sockBlock, "MON_PROC_PID")));
    settle();
    EXPECT_EQ(activeVariable(), kA);
  });
}

TEST_F(SockLayer, TwentyTokensGoBackForEveryTwentyPackets) {
  run([&] {
    start();
    const std::vector<uint8_t> d = Datagram::udp(kPeer, kA, 1000, 7, "x");
    for (int i = 1; i <= 40; ++i) {
      packet(d);
      // The integer division gives the expected grants: 0 up to packet 19, 1 from packet 20, 2 at
      // packet 40.
      EXPECT_EQ(ip->count(Sig::kPktToken), i / 20) << "after packet " << i;
    }
    const std::vector<uint8_t>* grant = ip->last(Sig::kPktToken);
    ASSERT_NE(grant, nullptr);
    // One word after the first 12 bytes, the number of tokens.
    EXPECT_EQ(grant->size(), 16u);
    EXPECT_EQ(ose::get32(grant->data(), 12), 20u);
  });
}

// What the layer makes of each datagram of the IP layer.
TEST_F(SockLayer, DatagramsAreCheckedBeforeTheStackSeesThem) {
  using Counter = uint32_t SockCounters::*;
  // The counter is a pointer to member, so one loop can check a different counter for each
  // datagram.
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    Counter counter;
  };
  // Takes the datagram by value and leaves its checksums as they were, so a changed payload byte
  // no longer fits them.
  auto corrupt = [](std::vector<uint8_t> d, size_t at, uint8_t value) {
    d[at] = value;
    return d;
  };
  const auto udp = Datagram::udp(kPeer, kA, 1000, 7, "hello");
  const auto odd = Datagram::tcp(kPeer, kA, 1000, 7, "abc");  // 23 bytes of TCP
  auto udpLong = udp;
  // Offset 24 is the UDP length, 20 + 4. The datagram has 20 + 8 + 5 = 33 bytes, so 200 runs past
  // it, as does the total length of 400 below.
  ose::put16(udpLong.data(), 24, 200);
  auto totalLong = udp;
  ose::put16(totalLong.data(), 2, 400);
  // Offset 30 is the first "l" of "hello" (20 + 8 + 2) and offset 42 the "c" of "abc" (20 + 20 +
  // 2). The first byte 0x44 claims an IP header of 16 bytes, below the minimum of 20, and 0x4F one
  // of 60 bytes in a datagram of 33.
  const std::vector<Case> cases = {
      {"UDP with a good checksum", udp, &SockCounters::udpAccepted},
      {"UDP without a checksum", Datagram::udp(kPeer, kA, 1000, 7, "hello", false), &SockCounters::udpAccepted},
      {"UDP with a bad checksum", corrupt(udp, 30, 'j'), &SockCounters::udpBadCksum},
      {"TCP of odd length", odd, &SockCounters::tcpAccepted},
      // The pad byte counts as 0: a last byte moved into it breaks the sum.
      {"TCP of odd length, its last byte changed", corrupt(odd, 42, 'd'), &SockCounters::tcpBadCksum},
      {"ICMP", Datagram::icmpEcho(kPeer, kA, 0, "ping"), &SockCounters::otherPassed},
      {"OSPF", Datagram::raw(kPeer, kA, 89, 24), &SockCounters::otherPassed},
      {"an IP header length of 4 words", corrupt(udp, 0, 0x44), &SockCounters::malformed},
      {"an IP header past the data", corrupt(udp, 0, 0x4F), &SockCounters::malformed},
      {"a total length past the packet", totalLong, &SockCounters::malformed},
      {"a UDP length past the datagram", udpLong, &SockCounters::malformed},
  };
  run([&] {
    start();
    for (const Case& c : cases) {
      // A copy, not a reference: the counters move on while the packet is handled.
      const SockCounters before = sock->sock_counters();
      packet(c.datagram);
      EXPECT_EQ(sock->sock_counters().*c.counter, before.*c.counter + 1) << c.what;
    }
    packet(Datagram::raw(kPeer, kA, 50, 8));
    // A total of exactly 1 also proves that none of the datagrams above, OSPF and ICMP among them,
    // raised this event.
    ASSERT_EQ(events(sock_evt_bad_prot.id), 1);
    const SeenEvent* bad = last(sock_evt_bad_prot.id);
    // The event's words start after the 32 bytes of the name. Word 1 at +4 is the source's first
    // byte, 0xC6 = 198, and word 8 at +32 the destination's last.
    const size_t words = loadmod::EVT_HEADER_BYTES + 32;  // after the layer's name
    EXPECT_EQ(bad->word(words), 50u) << "the protocol";
    EXPECT_EQ(bad->word(words + 4), 198u) << "the source's first byte";
    EXPECT_EQ(bad->word(words + 32), 5u) << "the destination's last byte";
  });
}

TEST_F(SockLayer, TheChecksumsOfTheClassComeOutZeroForGoodSegments) {
  // The payload has 23 bytes, so the UDP segment has an odd length of 31 and its last byte is
  // padded in the sum.
  const auto udp = Datagram::udp(kPeer, kA, 53, 9999, "a payload of odd length");
  EXPECT_EQ(Sock::udp_cksum(udp.data()), 0);
  auto tcp = Datagram::tcp(kPeer, kA, 80, 1234, "odd");
  EXPECT_EQ(Sock::tcp_cksum(tcp.data()), 0);
  // With the field cleared, the sum is the field's value.
  const uint16_t field = ose::get16(tcp.data(), 36);
  ose::put16(tcp.data(), 36, 0);
  EXPECT_EQ(Sock::tcp_cksum(tcp.data()), field);
}

TEST_F(SockLayer, ALookupTakesOnlyItsOwnAnswer) {
  run([&] {
    start();
    // 1 is neither a possible answer nor the 0 of a failure, so it shows that the lookup has not
    // returned.
    uint32_t got = 1;
    lookupAnswer = kB;
    // The lookup blocks until it is answered or gives up, so it gets a process of its own while
    // the test goes on.
    ose::PROCESS proxy = spawn(
        "lookup", 20, [&] { got = sockIpSaLookup(kPeer, sock); }, sockBlock);
    (void)proxy;
    settle();
    EXPECT_EQ(got, kB);
    const std::vector<uint8_t>* asked = ip->last(Sig::kSaLookup);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->size(), 24u);
    EXPECT_EQ(ose::get32(asked->data(), 12), kPeer);
    // The answer still carries kB, but its id is one too high, so the result must be 0 and not kB.
    lookupWrongId = true;
    got = 1;
    spawn(
        "lookup", 20, [&] { got = sockIpSaLookup(kPeer, sock); }, sockBlock);
    settle();
    EXPECT_EQ(got, 0u) << "an answer to another lookup";
    lookupSilent = true;
    got = 1;
    spawn(
        "lookup", 20, [&] { got = sockIpSaLookup(kPeer, sock); }, sockBlock);
    // The two delays close in on the limit from both sides: at 499 ms the lookup still waits, at
    // 501 ms it has given up.
    ose::delay(499);
    EXPECT_EQ(got, 1u) << "still waiting";
    ose::delay(2);
    EXPECT_EQ(got, 0u) << "no answer in 500 ms";
  });
}

// --- The stack's interface (root: the realm's namespace)

class BsdIf : public SockTest {
 protected:
  // A skip in SetUp() keeps the test's body from running at all.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the realm's namespace and its TUN need root";
    if (!have("nsenter") || !have("ip")) GTEST_SKIP() << "nsenter and ip (iproute2) are missing";
  }
};

TEST_F(BsdIf, OnlyTheActiveAddressLiesOnEth1WithTheDefaultRoute) {
  run([&] {
    start();
    ASSERT_FALSE(netns().empty());
    addAddresses({kA, kB});
    // A /32 leaves no neighbour on the link, so the default route below names the interface and no
    // gateway.
    EXPECT_NE(inRealm("ip -4 -o addr show dev eth1").find("inet 10.0.0.5/32"), std::string::npos);
    // kB is in the layer's list but must not be on the interface while kA is active.
    EXPECT_EQ(inRealm("ip -4 -o addr show dev eth1").find("10.0.0.6"), std::string::npos);
    EXPECT_NE(inRealm("ip link show dev eth1").find("mtu 1500"), std::string::npos);
    EXPECT_NE(inRealm("ip route show").find("default dev eth1 scope link src 10.0.0.5"), std::string::npos)
        << inRealm("ip route show");
    // The address and the route's source must move to kB together; otherwise the stack would go on
    // sending from an address it no longer has.
    removeAddresses({kA});
    const std::string now = inRealm("ip -4 -o addr show dev eth1");
    EXPECT_NE(now.find("inet 10.0.0.6/32"), std::string::npos) << now;
    EXPECT_EQ(now.find("10.0.0.5"), std::string::npos) << now;
    EXPECT_NE(inRealm("ip route show").find("default dev eth1 scope link src 10.0.0.6"), std::string::npos);
  });
}

TEST_F(BsdIf, ADatagramBeforeAnyAddressIsDroppedAndCounted) {
  run([&] {
    start();
    packet(Datagram::udp(kPeer, kA, 1000, 7, "early"));
    // The datagram passes the layer's checks and counts as accepted, and only then finds no stack
    // to take it, so both counters rise.
    EXPECT_EQ(sock->sock_counters().notTaken, 1u);
    EXPECT_EQ(sock->sock_counters().udpAccepted, 1u);
  });
}

TEST_F(BsdIf, DatagramsReachTheRealmsSocketsAndTheirAnswersComeDown) {
  run([&] {
    start();
    addAddresses({kA});
    // Non-blocking, so that a datagram that never arrives fails the test at recvfrom() instead of
    // hanging it.
    const int s = realmSocket(SOCK_DGRAM | SOCK_NONBLOCK);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7000);
    // Bound to port 7000 on any address, since sin_addr stays 0.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    packet(Datagram::udp(kPeer, kA, 1000, 7000, "to the stack"));
    char got[64] = {};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::recvfrom(s, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 12);
    EXPECT_STREQ(got, "to the stack");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), kPeer);
    // Answers to the address recvfrom() filled in, so the datagram has to leave through the
    // realm's default route.
    ASSERT_EQ(::sendto(s, "back", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 4);
    ASSERT_TRUE(awaitPackets(1));
    const std::vector<uint8_t> pdu = packets().back();
    const uint8_t room = pdu[PduSig::kRoom];
    EXPECT_EQ(room, Sig::kHeaderRoom);
    EXPECT_EQ(ose::get32(pdu.data(), PduSig::kIpFlags), 0u);
    // The datagram begins after the room and ends 8 bytes before the signal does; its 32 bytes are
    // 20 of IP, 8 of UDP and the 4 of "back".
    const std::vector<uint8_t> datagram(pdu.begin() + PduSig::kData + room, pdu.end() - 8);
    ASSERT_EQ(datagram.size(), 32u);
    EXPECT_EQ(ose::get32(datagram.data(), 12), kA);
    EXPECT_EQ(ose::get32(datagram.data(), 16), kPeer);
    EXPECT_EQ(Datagram::segmentSum(datagram), 0) << "the kernel's UDP checksum";
    ::close(s);
  });
}

TEST_F(BsdIf, TcpSegmentsGoDownWithTheirChecksumClearedAndRouteToMarked) {
  run([&] {
    start();
    addAddresses({kA});
    bsdsocket::BsdFlowKey key{};
    const int s = realmSocket(SOCK_STREAM | SOCK_NONBLOCK);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(kPeer);
    // Nobody answers the SYN, so a non-blocking connect normally reports EINPROGRESS; the SYN is
    // what the test is after.
    ASSERT_TRUE(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
    act([&] {
      bsdsocket::BsdFlowKey toward{};
      toward.remote = kPeer;
      toward.remote_port = 80;
      // Only the remote end is given; the local address and port the kernel chose come back in
      // `key`.
      ASSERT_TRUE(bsdsocket::bsd_flow_key_of(s, &toward, &key));
      bsdsocket::bsd_flow_record(key, true, 0x0A0000FE);
    });
    EXPECT_EQ(key.local, kA);
    EXPECT_EQ(key.remote_port, 80);
    ASSERT_TRUE(awaitPackets(1));
    const std::vector<uint8_t> syn = packets().front();
    const uint8_t room = syn[PduSig::kRoom];
    const uint8_t* ip4 = syn.data() + PduSig::kData + room;
    EXPECT_EQ(ip4[9], 6);
    // Offset 16 of the TCP header is the checksum. It is 0 here, unlike the UDP one, which comes
    // down complete.
    EXPECT_EQ(ose::get16(ip4, 20 + 16), 0) << "the IP layer fills the TCP checksum";
    EXPECT_EQ(ose::get32(syn.data(), PduSig::kIpFlags), Sig::kPduDontRoute | Sig::kPduRouteTo);
    EXPECT_EQ(ose::get32(syn.data(), PduSig::kNextHop), 0x0A0000FEu);
    ::close(s);
  });
}

// A closed connection's segments still leave after the close (its end):
// its flow keeps its marks for the linger time, then goes at the next
// record; one recorded again meanwhile stays.
TEST_F(BsdIf, AClosedConnectionsMarksOutliveItForItsEnd) {
  run([&] {
    start();
    addAddresses({kA});
    const auto flow = [](uint16_t localPort) { return bsdsocket::BsdFlowKey{6, kA, localPort, kPeer, 80}; };
    // Asks with an outgoing segment of the flow, as the stack would send it; 0 means the flow has
    // no marks.
    const auto routedTo = [](uint16_t localPort) {
      const std::vector<uint8_t> segment = Datagram::tcp(kA, kPeer, localPort, 80, "");
      uint32_t flags = 0, routeTo = 0;
      return bsdsocket::bsd_flow_marks(segment.data(), uint32_t(segment.size()), &flags, &routeTo) ? routeTo : 0;
    };
    act([&] {
      bsdsocket::bsd_flow_record(flow(1001), false, 0x0A0000FE);
      bsdsocket::bsd_flow_record(flow(1002), false, 0x0A0000FE);
      bsdsocket::bsd_flow_release(flow(1001));
      bsdsocket::bsd_flow_release(flow(1002));
      bsdsocket::bsd_flow_record(flow(1002), false, 0x0A0000FD);  // a new connection of the same ports
    });
    act([&] { EXPECT_EQ(routedTo(1001), 0x0A0000FEu) << "released, still marked"; });
    ose::delay(bsdsocket::kBsdFlowLingerMs - 1000);
    act([&] {
      // Old flows go when another is recorded, so this record gives 1001 its chance to vanish too
      // early, one second before its time.
      bsdsocket::bsd_flow_record(flow(1003), false, 0x0A0000FE);
      EXPECT_EQ(routedTo(1001), 0x0A0000FEu) << "within the linger time";
    });
    // Completes the linger time; the record that follows is what removes 1001.
    ose::delay(1000);
    act([&] {
      bsdsocket::bsd_flow_record(flow(1003), false, 0x0A0000FE);
      EXPECT_EQ(routedTo(1001), 0u) << "forgotten after it";
      EXPECT_EQ(routedTo(1002), 0x0A0000FDu) << "the connection recorded again stays";
      // Flow 1002 is in use again and 1001 is gone, so no released flow may be left.
      EXPECT_FALSE(bsdsocket::bsd_flows_released());
    });
  });
}

TEST_F(BsdIf, AProbeReplyIsForTheRawSocketOfItsOwnerOnly) {
  const std::string text = "Kestrane Networks ICMP Health Check Probe   ";
  auto probe = [&](uint32_t owner, size_t textAt) {
    // `textAt` counts from the start of the datagram: 20 bytes of IP, 8 of ICMP and 12 of payload
    // put the text at 40, and 52 moves it 12 bytes further.
    std::string payload(12 + (textAt - 40), '\0');
    payload += text;
    payload += '\0';
    std::vector<uint8_t> d = Datagram::icmpEcho(kPeer, kA, 0, payload);
    // Offset 36 is the last of the three words before the text. It is written after the ICMP
    // checksum was computed, and the owner is expected to be found all the same.
    ose::put32(d.data(), 36, owner);
    return d;
  };
  EXPECT_EQ(bsdsocket::isKestraneProbePacket(probe(0x00010203, 40).data(), uint32_t(probe(0x00010203, 40).size())),
            0x00010203u);
  EXPECT_EQ(bsdsocket::isKestraneProbePacket(probe(0x00010203, 52).data(), uint32_t(probe(0x00010203, 52).size())),
            0x00010203u)
      << "the text found later still counts";
  // The same layout with other words in the text's place, for which the answer must be 0, no
  // owner.
  const auto other =
      Datagram::icmpEcho(kPeer, kA, 0, std::string(12, '\0') + "Another text of sixty characters or so!!!!!");
  EXPECT_EQ(bsdsocket::isKestraneProbePacket(other.data(), uint32_t(other.size())), 0u);
}

}  // namespace
}  // namespace strata::test
