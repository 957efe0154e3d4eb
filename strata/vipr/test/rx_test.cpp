// The IP layer's receive path: the receive checks of a lower layer's
// packets, the agent's packets by reason code, local delivery, the packet
// credits toward the agent and the management port, and the management
// port's access filter.
#include <gtest/gtest.h>

#include "appmgr/signals/eth_mgmt_signals.h"
#include "hal/agent/hal_signals.h"
#include "path_fixture.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

constexpr uint32_t kEvtTrace = 0x2e0000, kEvtBadVer = 0x2e0066, kEvtBadHdrLen = 0x2e0067, kEvtBadOpts = 0x2e0068,
                   kEvtBadCksum = 0x2e0069, kEvtBadSrc = 0x2e006a, kEvtBadDst = 0x2e006b;

// The counters a case moves, as differences.
struct Moved {
  uint64_t inReceives = 0, inHdrErrors = 0, inAddrErrors = 0, inDiscards = 0, inDelivers = 0, outNoRoutes = 0,
           outDiscards = 0, fragFails = 0;
  bool operator==(const Moved&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Moved& m) {
  return os << "{in " << m.inReceives << " hdr " << m.inHdrErrors << " addr " << m.inAddrErrors << " discards "
            << m.inDiscards << " delivers " << m.inDelivers << " noRoutes " << m.outNoRoutes << " outDiscards "
            << m.outDiscards << " fragFails " << m.fragFails << "}";
}
Moved operator-(const SoftwareCounters& a, const SoftwareCounters& b) {
  return {a[ViprCtr::inReceives] - b[ViprCtr::inReceives],     a[ViprCtr::inHdrErrors] - b[ViprCtr::inHdrErrors],
          a[ViprCtr::inAddrErrors] - b[ViprCtr::inAddrErrors], a[ViprCtr::inDiscards] - b[ViprCtr::inDiscards],
          a[ViprCtr::inDelivers] - b[ViprCtr::inDelivers],     a[ViprCtr::outNoRoutes] - b[ViprCtr::outNoRoutes],
          a[ViprCtr::outDiscards] - b[ViprCtr::outDiscards],   a[ViprCtr::fragFails] - b[ViprCtr::fragFails]};
}

class Receive : public PathTest {
 protected:
  void setFilters(uint32_t lower, int evtFilt, int pktTrace) {
    ViprDnlink* lif = dnlink(lower);
    act([&] { lif->lif_setIfCfg(Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, evtFilt, pktTrace, false, -1); });
  }
};

TEST_F(Receive, TheChecksOfALowerLayersPacketsInTheirOrder) {
  struct Case {
    const char* what;
    IpFields ip;
    Moved moved;
    uint32_t event;  // 0: none
    std::vector<IcmpError> errors;
  };
  const IpFields rip = with([](IpFields& p) {
    p.dst = 0xFFFFFFFF;
    p.payload = ports(520, 520);
  });
  const std::vector<Case> cases = {
      {"options",
       with([](IpFields& p) { p.verIhl = 0x46; }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadOpts,
       {{12, 20, 0}}},
      {"options in a frame too short for them",
       with([](IpFields& p) {
         p.verIhl = 0x46;
         p.frameBytes = 22;
       }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadHdrLen,
       {}},
      {"version 6", with([](IpFields& p) { p.verIhl = 0x65; }), {.inReceives = 1, .inHdrErrors = 1}, kEvtBadVer, {}},
      {"header of 16",
       with([](IpFields& p) { p.verIhl = 0x44; }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadHdrLen,
       {}},
      {"checksum",
       with([](IpFields& p) { p.badChecksum = true; }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadCksum,
       {}},
      {"a frame shorter than a header",
       with([](IpFields& p) { p.frameBytes = 12; }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadHdrLen,
       {}},
      {"an empty frame",
       with([](IpFields& p) { p.frameBytes = 0; }),
       {.inReceives = 1, .inHdrErrors = 1},
       kEvtBadHdrLen,
       {}},
      {"source 0", with([](IpFields& p) { p.src = 0; }), {.inReceives = 1}, kEvtBadSrc, {}},
      {"source 127/8", with([](IpFields& p) { p.src = 0x7F000001; }), {.inReceives = 1}, kEvtBadSrc, {}},
      {"source 240", with([](IpFields& p) { p.src = 0xF0000001; }), {.inReceives = 1}, kEvtBadSrc, {}},
      {"source 255", with([](IpFields& p) { p.src = 0xFF010203; }), {.inReceives = 1}, kEvtBadSrc, {}},
      {"source class D", with([](IpFields& p) { p.src = 0xE0000005; }), {.inReceives = 1}, kEvtBadSrc, {}},
      {"destination 127/8",
       with([](IpFields& p) { p.dst = 0x7F000001; }),
       {.inReceives = 1, .inAddrErrors = 1},
       kEvtBadDst,
       {}},
      {"destination 240",
       with([](IpFields& p) { p.dst = 0xF0000001; }),
       {.inReceives = 1, .inAddrErrors = 1},
       kEvtBadDst,
       {}},
      {"destination 247",
       with([](IpFields& p) { p.dst = 0xF7FFFFFF; }),
       {.inReceives = 1, .inAddrErrors = 1},
       kEvtBadDst,
       {}},
      {"255.255.255.255 passes, delivered", rip, {.inReceives = 1, .inDelivers = 1}, 0, {}},
      {"248 passes, to the forwarding decision",
       with([](IpFields& p) { p.dst = 0xF8000001; }),
       {.inReceives = 1, .outNoRoutes = 1},
       0,
       {{3, 0, 0}}},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    setFilters(ethPort(1), 7, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const SoftwareCounters before = counters();
      const int eventsBefore = c.event ? events(c.event) : 0;
      pathShare.errors.clear();
      fromLower(ethPort(1), c.ip);
      EXPECT_EQ(counters() - before, c.moved);
      if (c.event) {
        EXPECT_EQ(events(c.event), eventsBefore + 1);
      }
      EXPECT_EQ(pathShare.errors, c.errors);
    }
    EXPECT_EQ(deliveredUp().size(), 1u);
  });
}

TEST_F(Receive, TheTwoWordsAfterTheHeaderAreTracedAsPorts) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    setFilters(ethPort(1), 6, 1);
    fromLower(ethPort(1), with([](IpFields& p) {
                p.protocol = 47;  // GRE: no ports of its own
                p.payload = ports(1000, 2000);
                p.dst = 0xFFFFFFFF;
              }));
    bool traced = false;
    for (const std::string& t : texts(kEvtTrace))
      traced |= t.find("rxd IP PDU length 40 SA:10.1.1.2 DA:255.255.255.255 Prot:47 SPort:1000 DPort:2000") !=
                std::string::npos;
    EXPECT_TRUE(traced);
  });
}

TEST_F(Receive, TheAgentsPacketsByReasonCode) {
  struct Case {
    uint32_t code;
    IpFields ip;
    Moved moved;
    std::vector<IcmpError> errors;
    int delivered = 0, sent = 0, arpFrames = 0, resolvedWithPacket = -1;  // -1: no resolution
  };
  const IpFields rip = with([](IpFields& p) {
    p.dst = 0xFFFFFFFF;
    p.payload = ports(520, 520);
  });
  const IpFields ospf = with([](IpFields& p) {
    p.dst = 0xE0000005;
    p.protocol = 89;
  });
  const IpFields group = with([](IpFields& p) { p.dst = 0xE0000101; });
  const IpFields transit = with([](IpFields& p) { p.dst = 0x0A020209; });
  const std::vector<Case> cases = {
      {0, transit, {}, {}, 0, 0, 1},
      {1, transit, {.inDiscards = 1}, {}},
      {2, ospf, {.inDelivers = 1}, {}, 1},
      {2, group, {.inAddrErrors = 1}, {}},
      {3, transit, {.inDiscards = 1}, {}},
      {4, transit, {.inHdrErrors = 1}, {{12, 20, 0}}},
      {5, transit, {}, {}, 0, 1, 0, 1},
      {6, transit, {}, {}, 0, 0, 0, 0},
      {7, transit, {.outNoRoutes = 1}, {{3, 0, 0}}},
      {8, group, {.inAddrErrors = 1}, {}},
      {9, transit, {.fragFails = 1}, {{3, 4, 0, 1500}}},
      {10, transit, {.outDiscards = 1}, {{11, 0, 0}}},
      {11, rip, {.inDelivers = 1}, {}, 1},
      {12, rip, {.inDelivers = 1}, {}, 1},
      {11, with([](IpFields& p) { p.dst = 0x7F000001; }), {.inAddrErrors = 1}, {}},
      {12, group, {.inAddrErrors = 1}, {}},
      {13, transit, {.inDiscards = 1}, {}},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    for (const Case& c : cases) {
      SCOPED_TRACE("reason " + std::to_string(c.code) + " to " + std::to_string(c.ip.dst));
      const SoftwareCounters before = counters();
      const size_t delivered = deliveredUp().size(), sent = sentByAgent().size();
      const int arp = pathShare.arpFrames;
      pathShare.errors.clear();
      pathShare.resolvedWithPacket.clear();
      fromAgent(c.code, c.ip, eth1, 0x0A010109);
      EXPECT_EQ(counters() - before, c.moved);
      EXPECT_EQ(pathShare.errors, c.errors);
      EXPECT_EQ(deliveredUp().size() - delivered, size_t(c.delivered));
      EXPECT_EQ(sentByAgent().size() - sent, size_t(c.sent));
      EXPECT_EQ(pathShare.arpFrames - arp, c.arpFrames);
      if (c.resolvedWithPacket < 0) {
        EXPECT_TRUE(pathShare.resolvedWithPacket.empty());
      } else {
        EXPECT_EQ(pathShare.resolvedWithPacket, std::vector<bool>{c.resolvedWithPacket == 1});
      }
    }
    // The resolved packet left by the agent with the interface's link header.
    const auto sent = sentByAgent();
    ASSERT_FALSE(sent.empty());
    const auto& out = sent.back();
    EXPECT_EQ(ose::get32(out.data(), PduSig::kSource), eth1);
    EXPECT_EQ(ose::get32(out.data(), PduSig::kDest), ethPort(1)) << "the agent handle";
    EXPECT_EQ(out[PduSig::kLinkLength], 14);
    const uint8_t* link = out.data() + PduSig::kData + out[PduSig::kLinkOffset];
    EXPECT_EQ(link[0], 0x02);
    EXPECT_EQ(link[5], 0xEE) << "the resolved MAC";
    EXPECT_EQ(ose::get16(link, 12), 0x0800);
  });
}

TEST_F(Receive, AnAgentPacketWithoutInterfaceGetsItFromItsReasonCode) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    const uint32_t eth2 = ifIndexOf(ethPort(2)).word;
    // 5: the interface whose subnet holds the next hop.
    fromAgent(5, with([](IpFields& p) { p.dst = 0x0A020209; }), 0, 0x0A020209);
    ASSERT_EQ(sentByAgent().size(), 1u);
    EXPECT_EQ(ose::get32(sentByAgent()[0].data(), PduSig::kSource), eth2);
    EXPECT_EQ(pathShare.resolved, std::vector<uint32_t>{0x0A020209});
    // 12: the interface that owns the destination.
    const size_t up = deliveredUp().size();
    fromAgent(12, with([](IpFields& p) {
                p.dst = 0xFFFFFFFF;
                p.payload = ports(520, 520);
              }));
    EXPECT_EQ(deliveredUp().size(), up) << "255.255.255.255 is no interface's";
    // Without an interface the packet is gone, uncounted.
    const SoftwareCounters before = counters();
    fromAgent(5, IpFields{}, 0, 0x0B000001);
    fromAgent(7, IpFields{});
    fromAgent(12, with([](IpFields& p) { p.dst = 0x0B000001; }));
    EXPECT_EQ(counters() - before, Moved{});
    EXPECT_TRUE(pathShare.errors.empty());
    // 0: an ARP request for an own address goes to that interface's cache;
    // a frame too short to be one is dropped.
    std::vector<uint8_t> arp(28, 0);
    ose::put16(arp.data(), 6, 1);
    ose::put32(arp.data(), 24, 0x0A020201);
    fromAgent(0, with([&](IpFields& p) {
                p.payload.assign(arp.begin() + 20, arp.end());
                p.verIhl = arp[0];
                p.totalLength = ose::get16(arp.data(), 2);
                p.ident = ose::get16(arp.data(), 4);
                p.fragment = ose::get16(arp.data(), 6);
                p.ttl = arp[8];
                p.protocol = arp[9];
                p.src = ose::get32(arp.data(), 12);
                p.dst = ose::get32(arp.data(), 16);
              }));
    EXPECT_EQ(pathShare.arpFrames, 1);
    fromAgent(0, with([&](IpFields& p) { p.frameBytes = 20; }));
    EXPECT_EQ(pathShare.arpFrames, 1);
  });
}

TEST_F(Receive, LocalDeliveryFiltersBroadcastsFragmentsAndUnsupportedProtocols) {
  struct Case {
    const char* what;
    IpFields ip;
    Moved moved;
    std::vector<IcmpError> errors;
    bool up;
  };
  const auto bcast = [](std::function<void(IpFields&)> change) {
    return with([&](IpFields& p) {
      p.dst = 0xFFFFFFFF;
      change(p);
    });
  };
  const std::vector<Case> cases = {
      {"UDP to 520", bcast([](IpFields& p) { p.payload = ports(9, 520); }), {.inDelivers = 1}, {}, true},
      {"UDP to 521", bcast([](IpFields& p) { p.payload = ports(9, 521); }), {.inDiscards = 1}, {}, false},
      {"TCP to 520",
       bcast([](IpFields& p) {
         p.protocol = 6;
         p.payload = ports(9, 520);
       }),
       {.inDiscards = 1},
       {},
       false},
      {"router advertisement",
       bcast([](IpFields& p) {
         p.protocol = 1;
         p.payload = icmpMessage(9, 0);
       }),
       {.inDelivers = 1},
       {},
       true},
      {"router solicitation",
       bcast([](IpFields& p) {
         p.protocol = 1;
         p.payload = icmpMessage(10, 0);
       }),
       {.inDelivers = 1},
       {},
       true},
      {"echo to broadcast",
       bcast([](IpFields& p) {
         p.protocol = 1;
         p.payload = icmpMessage(8, 0);
       }),
       {.inDiscards = 1},
       {},
       false},
      {"a fragment",
       bcast([](IpFields& p) {
         p.payload = ports(9, 520);
         p.fragment = 0x2000;
       }),
       {.inDiscards = 1},
       {},
       false},
      {"IGMP",
       with([](IpFields& p) {
         p.dst = 0xE0000001;
         p.protocol = 2;
       }),
       {},
       {{3, 2, 0xE0000001}},
       false},
      {"OSPF",
       with([](IpFields& p) {
         p.dst = 0xE0000005;
         p.protocol = 89;
       }),
       {.inDelivers = 1},
       {},
       true},
  };
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const SoftwareCounters before = counters();
      const size_t up = deliveredUp().size();
      pathShare.errors.clear();
      fromLower(ethPort(1), c.ip);
      Moved moved = c.moved;
      moved.inReceives = 1;
      EXPECT_EQ(counters() - before, moved);
      EXPECT_EQ(pathShare.errors, c.errors);
      EXPECT_EQ(deliveredUp().size() - up, c.up ? 1u : 0u);
    }
    SoftwareCounters c = counters();
    EXPECT_EQ(c[ViprCtr::unknownProts], 1u);
    EXPECT_EQ(c[ViprCtr::reasmFails], 1u);
    // ICMP and VRRP the share takes stay in the layer.
    pathShare.icmpTakes = pathShare.vrrpTakes = true;
    const size_t up = deliveredUp().size();
    fromLower(ethPort(1), with([](IpFields& p) {
                p.dst = 0xE0000012;
                p.protocol = 112;
              }));
    fromLower(ethPort(1), with([](IpFields& p) {
                p.dst = 0xE0000001;
                p.protocol = 1;
                p.payload = icmpMessage(8, 0);
              }));
    EXPECT_EQ(pathShare.vrrpPackets, 1);
    EXPECT_EQ(pathShare.icmpDelivered, 1);
    EXPECT_EQ(deliveredUp().size(), up);
  });
}

TEST_F(Receive, TheAgentIsCreditedInBatchesWhileFewerThanABatchWaitUpstairs) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    UpperLayer& socket = connectSocket();
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    const IpFields rip = with([](IpFields& p) {
      p.dst = 0xFFFFFFFF;
      p.payload = ports(520, 520);
    });
    const auto credits = [&] { return agent->count(hal::HalViprPduCreditReq::kNumber); };
    for (int i = 0; i < 19; ++i) fromAgent(11, rip, eth1);
    EXPECT_EQ(credits(), 0);
    fromAgent(11, rip, eth1);
    ASSERT_EQ(credits(), 1) << "the 20th packet, 19 outstanding";
    EXPECT_EQ(agent->last(hal::HalViprPduCreditReq::kNumber)->u32(hal::HalViprPduCreditReq::kCredit), 20u);
    act([&] { EXPECT_EQ(ip->upOutstanding(), 20u); });
    // 20 outstanding: nothing goes back however many packets come.
    for (int i = 0; i < 25; ++i) fromAgent(13, IpFields{}, eth1);
    EXPECT_EQ(credits(), 1);
    // The socket layer's token frees the window, and the credit follows.
    ose::SIGNAL* token = ose::alloc(16, VIPR_GEN_pktToken);
    ose::put32(token, 12, 20);
    ose::send_w_s(&token, socket.peer.pid, ipPid);
    pass(5);
    EXPECT_EQ(credits(), 2);
    act([&] {
      EXPECT_EQ(ip->upOutstanding(), 0u);
      EXPECT_EQ(ip->agentRxCount(), 6u);
    });
    // A token from anyone else counts nothing; one of more than went up
    // leaves none outstanding.
    token = ose::alloc(16, VIPR_GEN_pktToken);
    ose::put32(token, 12, 20);
    ose::send(&token, ipPid);
    fromAgent(11, rip, eth1);
    pass(5);
    act([&] { EXPECT_EQ(ip->upOutstanding(), 1u); });
    token = ose::alloc(16, VIPR_GEN_pktToken);
    ose::put32(token, 12, 40);
    ose::send_w_s(&token, socket.peer.pid, ipPid);
    pass(5);
    act([&] { EXPECT_EQ(ip->upOutstanding(), 0u); });
  });
}

TEST_F(Receive, TheManagementPortGetsTokensByTheSameRule) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    connectSocket();
    const IpFields rip = with([](IpFields& p) {
      p.src = 0x0A000002;
      p.dst = 0xFFFFFFFF;
      p.payload = ports(520, 520);
    });
    const auto tokens = [&] { return mgmtPort->count(appmgr::EthMgmtToken::kNumber); };
    for (int i = 0; i < 20; ++i) fromLower(kMgmtPort, rip);
    ASSERT_EQ(tokens(), 1);
    EXPECT_EQ(ose::get32(mgmtPort->last(appmgr::EthMgmtToken::kNumber)->data(), 8), 20u);
    EXPECT_EQ(mgmtPort->last(appmgr::EthMgmtToken::kNumber)->size(), 12u);
    for (int i = 0; i < 30; ++i) fromLower(kMgmtPort, with([](IpFields& p) { p.verIhl = 0x65; }));
    EXPECT_EQ(tokens(), 1) << "20 wait upstairs";
    ose::SIGNAL* token = ose::alloc(16, VIPR_GEN_pktToken);
    ose::put32(token, 12, 20);
    ose::send_w_s(&token, sock->peer.pid, ipPid);
    pass(5);
    EXPECT_EQ(tokens(), 2);
  });
}

}  // namespace
}  // namespace strata::test
