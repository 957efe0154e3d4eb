// The IP layer's uplink toward the socket layer (protocol registration,
// address notices) and its send path: locally originated packets, their
// route by the agent or the routing daemon, the link header and ARP, and
// the source-address lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "appmgr/signals/gated_signals.h"
#include "hal/agent/hal_signals.h"
#include "path_fixture.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata::test {
namespace {

using Sig = ViprUplinkSignals;

constexpr uint32_t kEvtBadSendPdu = 0x2e0005;

// The test's TCP checksum: the Internet checksum over the pseudo-header and
// the segment, the field taken as zero.
uint16_t tcpChecksum(const uint8_t* ip) {
  const uint16_t total = ose::get16(ip, 2);
  const size_t ihl = size_t(ip[0] & 0x0F) * 4;
  uint32_t sum = (ose::get32(ip, 12) >> 16) + (ose::get32(ip, 12) & 0xFFFF) + (ose::get32(ip, 16) >> 16) +
                 (ose::get32(ip, 16) & 0xFFFF) + 6 + (total - ihl);
  for (size_t i = ihl; i + 1 < total; i += 2)
    if (i - ihl != 16) sum += ose::get16(ip, i);
  if ((total - ihl) & 1) sum += uint32_t(ip[total - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

class Send : public PathTest {
 protected:
  void TearDown() override {
    viprInstallTcpCksum(nullptr);
    PathTest::TearDown();
  }
  // The socket layer sends `ip` down (its +12 the requested next hop, its
  // +40 the flags).
  void fromSocket(const IpFields& ip, uint32_t nextHop = 0, uint32_t flags = 0) {
    ose::SIGNAL* pdu = ipPacket(ip, sock->index.word, sock->uplink.word);
    ose::put32(pdu, PduSig::kNextHop, nextHop);
    ose::put32(pdu, PduSig::kIpFlags, flags);
    ose::send_w_s(&pdu, sock->peer.pid, ipPid);
    pass(5);
  }
  // The source address the layer chooses for `dst`, as the socket layer
  // asks for it.
  uint32_t sourceFor(uint32_t dst) {
    ose::SIGNAL* req = ose::alloc(24, VIPR_GEN_saLookup);
    std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, 20);
    ose::put32(req, 12, dst);
    ose::send_w_s(&req, sock->peer.pid, ipPid);
    pass(5);
    const auto* answer = sock->peer.last(0x1002);
    return answer && ose::get32(answer->data(), 12) == dst ? ose::get32(answer->data(), 16) : 0xFFFFFFFF;
  }
  // The agent's route of vRouter 5 toward `destination`/`length`.
  void agentRoute(uint32_t destination, uint32_t length, uint32_t nextHop, uint32_t ifIndex) {
    agent->realms[5].routes[{destination, length}] = {nextHop, ifIndex};
  }
  // The IP control header toward the uplink, from the socket layer.
  void toUplink(ose::SIGSELECT number, uint32_t source) {
    ose::SIGNAL* sig = ose::alloc(20, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 16);
    ose::put32(sig, 12, sock->uplink.word);
    ose::put32(sig, 16, source);
    ose::send_w_s(&sig, sock->peer.pid, ipPid);
    pass(5);
  }
  std::vector<uint32_t> noticed(ose::SIGSELECT number) const {
    std::vector<uint32_t> out;
    for (const auto& g : sock->peer.got)
      if (ose::get32(g.data(), 0) == number) out.push_back(ose::get32(g.data(), Sig::kAddress));
    return out;
  }
};

TEST_F(Send, TheProtocolRegistrationIsAnsweredOnlyForThePeer) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    toUplink(Sig::kProtoReg, sock->index.word);
    const auto* answer = sock->peer.last(Sig::kProtoReged);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->size(), 24u);
    EXPECT_EQ(ose::get32(answer->data(), 8), 0u);
    EXPECT_EQ(ose::get32(answer->data(), 12), sock->index.word);
    EXPECT_EQ(ose::get32(answer->data(), 16), sock->uplink.word);
    EXPECT_EQ(ose::get32(answer->data(), 20), 1u);
    toUplink(Sig::kProtoReg, sock->index.word + 1);
    EXPECT_EQ(sock->peer.count(Sig::kProtoReged), 1) << "another index gets no answer";
  });
}

TEST_F(Send, TheSocketLayerHearsEveryAddressAtConnectAndEachChangeWhileConnected) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    EXPECT_EQ(noticed(Sig::kAddAddr), (std::vector<uint32_t>{0x0A010101, 0x0A020201}))
        << "the addresses added before the connection";
    const auto* notice = sock->peer.last(Sig::kAddAddr);
    EXPECT_EQ(notice->size(), 28u);
    EXPECT_EQ(ose::get32(notice->data(), 12), sock->index.word);
    EXPECT_EQ(ose::get32(notice->data(), 16), sock->uplink.word);
    EXPECT_EQ(ose::get32(notice->data(), 20), 1u);
    ASSERT_EQ(addAddress(ethPort(3), 0x0A030301, 0xFFFFFF00), 0u);
    EXPECT_EQ(noticed(Sig::kAddAddr).back(), 0x0A030301u);
    ViprDnlink* lif = dnlink(ethPort(3));
    act([&] { EXPECT_EQ(ip->vipr_rmIfAddr(0x0A030301), 0u); });
    EXPECT_EQ(noticed(Sig::kRemAddr), std::vector<uint32_t>{0x0A030301});
    // Disconnected, nothing is told and nothing kept for later.
    sock->disconnectFrom(ipPid);
    act([&] { lif->vdl_addIfAddr({0x0A030302, 0xFFFFFF00}, false, false); });
    const size_t before = noticed(Sig::kAddAddr).size();
    pass(5);
    EXPECT_EQ(noticed(Sig::kAddAddr).size(), before);
  });
}

TEST_F(Send, LocallyOriginatedPacketsThatCannotBeSentAreRefused) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    const std::vector<IpFields> refused = {
        with([](IpFields& p) { p.payload.clear(); }),    // 20 bytes
        with([](IpFields& p) { p.dst = 0; }),            // to 0
        with([](IpFields& p) { p.protocol = 0; }),       // protocol 0
        with([](IpFields& p) { p.totalLength = 200; }),  // longer than its frame
        with([](IpFields& p) { p.frameBytes = 10; }),    // no whole header
    };
    for (const IpFields& packet : refused) {
      const SoftwareCounters before = counters();
      const int bad = events(kEvtBadSendPdu);
      fromSocket(packet);
      const SoftwareCounters after = counters();
      EXPECT_EQ(after[ViprCtr::outRequests] - before[ViprCtr::outRequests], 1u);
      EXPECT_EQ(after[ViprCtr::outDiscards] - before[ViprCtr::outDiscards], 1u);
      EXPECT_EQ(events(kEvtBadSendPdu), bad + 1);
    }
    EXPECT_TRUE(sentByAgent().empty());
  });
}

TEST_F(Send, TheAgentRoutesLocallyOriginatedPacketsWithTheirHeaderFilledIn) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    viprInstallTcpCksum(tcpChecksum);
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    agentRoute(0x0B000000, 8, 0x0A010109, eth1);
    fromSocket(with([](IpFields& p) {
      p.src = 0;
      p.dst = 0x0B010101;
      p.ident = 0;
      p.ttl = 0;
      p.verIhl = 0x40;
      p.protocol = 6;
      p.payload = ports(4000, 80, 0x10);
    }));
    fromSocket(with([](IpFields& p) {
      p.dst = 0x0B010102;
      p.ident = 0;
    }));
    const auto sent = sentByAgent();
    ASSERT_EQ(sent.size(), 2u);
    const std::vector<uint8_t> tcp = ipOf(sent[0]);
    EXPECT_EQ(tcp[0], 0x45);
    EXPECT_EQ(ose::get16(tcp.data(), 4), 1u) << "the first identification";
    EXPECT_EQ(tcp[8], 64) << "the default TTL";
    EXPECT_EQ(ose::get32(tcp.data(), 12), 0x0A010101u) << "the source of the next hop's subnet";
    EXPECT_TRUE(checksumVerifies(tcp.data()));
    EXPECT_EQ(ose::get16(tcp.data(), 20 + 16), tcpChecksum(tcp.data()));
    EXPECT_NE(ose::get16(tcp.data(), 20 + 16), 0u);
    // Forwarding enabled: the agent chooses interface and next hop.
    EXPECT_EQ(ose::get32(sent[0].data(), PduSig::kDest), 0u);
    EXPECT_EQ(ose::get32(sent[0].data(), PduSig::kNextHop), 0u);
    EXPECT_EQ(ose::get32(sent[0].data(), PduSig::kSource), makeIfIndex(makeLayerId(kIp, 5)).word);
    EXPECT_EQ(ose::get16(ipOf(sent[1]).data(), 4), 2u) << "the next identification";
    EXPECT_EQ(ose::get32(ipOf(sent[1]).data(), 12), 0x0A010102u) << "a source given stays";
    EXPECT_EQ(agent->count(hal::HalViprFwdQueryReq::kNumber), 2);
    EXPECT_EQ(agent->last(hal::HalViprFwdQueryReq::kNumber)->u16(hal::HalViprFwdQueryReq::kPrefixLength), 32u);
  });
}

TEST_F(Send, AnAgentAnswerWithoutInterfaceLeavesOnlyOwnAddressesAndBroadcasts) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    const uint32_t eth1 = ifIndexOf(ethPort(1)).word;
    struct Case {
      uint32_t dst;
      uint32_t result, nextHop, ifIndex;
    };
    for (const Case& c :
         {Case{0x0A010101, 0, 0x0A010101, eth1}, Case{0x0A0101FF, 0, 0x0A0101FF, eth1}, Case{0x0B000001, 2, 0, 0}}) {
      ose::SIGNAL* pdu = ipPacket(with([&](IpFields& p) { p.dst = c.dst; }), 0, 0);
      uint32_t result = 0;
      act([&] { result = ip->vipr_fwdLookup(pdu, 0); });
      EXPECT_EQ(result, c.result);
      if (result == 0) {
        EXPECT_EQ(ose::get32(pdu, PduSig::kNextHop), c.nextHop);
        EXPECT_EQ(ose::get32(pdu, PduSig::kDest), c.ifIndex);
      }
      ose::free_buf(&pdu);
    }
    const SoftwareCounters before = counters();
    fromSocket(with([](IpFields& p) { p.dst = 0x0B000001; }));
    EXPECT_EQ(counters()[ViprCtr::outNoRoutes] - before[ViprCtr::outNoRoutes], 1u);
    // The directed broadcast leaves with its broadcast link header.
    fromSocket(with([](IpFields& p) {
      p.dst = 0x0A0101FF;
      p.protocol = 1;
      p.payload = icmpMessage(9, 0);
    }));
    ASSERT_EQ(sentByAgent().size(), 1u);
    const auto sent = sentByAgent();
    const auto& out = sent[0];
    EXPECT_EQ(ose::get32(out.data(), PduSig::kDest), ethPort(1)) << "the agent handle";
    EXPECT_EQ(ose::get32(out.data(), PduSig::kSource), eth1) << "ICMP names its interface";
    const uint8_t* link = out.data() + PduSig::kData + out[PduSig::kLinkOffset];
    EXPECT_EQ(out[PduSig::kLinkLength], 14);
    EXPECT_EQ(std::vector<uint8_t>(link, link + 6), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(pathShare.routerAdverts, 1) << "the uplink counts a router advertisement sent";
  });
}

TEST_F(Send, TheSourceAddressLookup) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    agentRoute(0x0B000000, 8, 0x0A020209, ifIndexOf(ethPort(2)).word);
    struct Case {
      uint32_t dst, src;
    };
    for (const Case& c : {Case{0x0B000001, 0x0A020201}, Case{0x0C000001, 0}, Case{0x0A010101, 0x0A010101}}) {
      ose::SIGNAL* req = ose::alloc(24, VIPR_GEN_saLookup);
      std::memset(reinterpret_cast<uint8_t*>(req) + 4, 0, 20);
      ose::put32(req, 12, c.dst);
      ose::put32(req, 16, 0xDEAD);
      ose::put32(req, 20, 77);
      ose::send_w_s(&req, sock->peer.pid, ipPid);
      pass(5);
      const auto* answer = sock->peer.last(0x1002);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::get32(answer->data(), 12), c.dst);
      EXPECT_EQ(ose::get32(answer->data(), 16), c.src);
      EXPECT_EQ(ose::get32(answer->data(), 20), 77u);
    }
  });
}

TEST_F(Send, AnAgentThatDoesNotAnswerIsAFailedLookupNotItsEnd) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    agent->plan(hal::HalViprFwdQueryReq::kNumber, hal::test::Answer::silent);
    const SoftwareCounters before = counters();
    fromSocket(with([](IpFields& p) { p.dst = 0x0B000001; }));
    pass(3000);
    EXPECT_EQ(counters()[ViprCtr::outNoRoutes] - before[ViprCtr::outNoRoutes], 1u);
    act([&] { EXPECT_EQ(ip->halPid(), agent->pid()) << "the agent is still the layer's"; });
  });
}

TEST_F(Send, TheManagementPortsSoftwarePathAsksTheRoutingDaemonAndResolves) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    connectSocket();
    // The routing daemon: everything by the management port, 10.0.0.0/24
    // directly, the rest through 10.0.0.254.
    FakePeer gated("gatedCore:0.0", [](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) == appmgr::GatedRouteQuery::kNumber) {
        const uint32_t dst = ose::get32(*sig, appmgr::GatedRouteQuery::kDestination);
        const bool local = (dst & 0xFFFFFF00) == 0x0A000000 || (dst >> 28) == 0xE;
        ose::put32(*sig, appmgr::GatedRouteQuery::kNextHop, local ? 0 : 0x0A0000FE);
        ose::put32(*sig, appmgr::GatedRouteQuery::kIfIndex, dst == 0x0C000001 ? 0 : kMgmtPort);
        ose::send(sig, ose::sender(sig));
        return;
      }
      ose::free_buf(sig);
    });
    const size_t framesBefore = mgmtPort->count(PduSig::kNumber);
    // Unicast: resolved by ARP toward the next hop.
    fromSocket(with([](IpFields& p) {
      p.src = 0;
      p.dst = 0x0B000001;
    }));
    EXPECT_EQ(pathShare.resolved, std::vector<uint32_t>{0x0A0000FE});
    // Class D: the group's MAC, no ARP.
    fromSocket(with([](IpFields& p) {
      p.src = 0x0A000001;
      p.dst = 0xE0000009;
    }));
    EXPECT_EQ(pathShare.resolved.size(), 1u);
    ASSERT_EQ(size_t(mgmtPort->count(PduSig::kNumber)) - framesBefore, 2u);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& g : mgmtPort->got)
      if (ose::get32(g.data(), 0) == PduSig::kNumber) frames.push_back(g);
    const auto& unicast = frames[frames.size() - 2];
    const auto& group = frames.back();
    EXPECT_EQ(ose::get32(ipOf(unicast).data(), 12), 0x0A000001u) << "the source of the next hop's subnet";
    EXPECT_EQ(ose::get32(unicast.data(), PduSig::kNextHop), 0x0A0000FEu);
    const uint8_t* link = group.data() + PduSig::kData + group[PduSig::kLinkOffset];
    EXPECT_EQ(std::vector<uint8_t>(link, link + 6), (std::vector<uint8_t>{0x01, 0x00, 0x5E, 0x00, 0x00, 0x09}));
    EXPECT_EQ(ose::get16(link, 12), 0x0800u);
    EXPECT_EQ(group[PduSig::kLinkLength], 14);
    // A destination the daemon has no route for.
    const SoftwareCounters before = counters();
    fromSocket(with([](IpFields& p) { p.dst = 0x0C000001; }));
    EXPECT_EQ(counters()[ViprCtr::outNoRoutes] - before[ViprCtr::outNoRoutes], 1u);
    // On the port's own subnet the daemon names no next hop: ARP resolves
    // the destination itself, whether the source is chosen or given (an
    // echo reply's).
    for (const uint32_t src : {0u, 0x0A000001u}) {
      fromSocket(with([&](IpFields& p) {
        p.src = src;
        p.dst = 0x0A000005;
      }));
      EXPECT_EQ(pathShare.resolved.back(), 0x0A000005u) << "source " << src;
      ASSERT_EQ(ose::get32(mgmtPort->got.back().data(), 0), PduSig::kNumber);
      EXPECT_EQ(ose::get32(ipOf(mgmtPort->got.back()).data(), 12), 0x0A000001u);
    }
    EXPECT_EQ(sourceFor(0x0A000005), 0x0A000001u) << "connected";
    EXPECT_EQ(sourceFor(0x0B000001), 0x0A000001u) << "by the next hop";
  });
}

TEST_F(Send, AVirtualServicesSourceLeavesUnderItsVirtualRouter) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    agentRoute(0x0A010100, 24, 0, ifIndexOf(ethPort(1)).word);
    // The virtual-services layer's interface with the address 20.0.0.1.
    FakePeer corral("corral.5", [](ose::SIGNAL** sig) { ose::free_buf(sig); });
    const LayerIfIndex corralDnlink = makeIfIndex(makeLayerId(kCorral, 5), makeLayerIfId(kDownlink, 1));
    ose::SIGNAL* req =
        LCM_connRqst::make(makeIfIndex(makeLayerId(kIp, 5), makeLayerIfId(kDownlink, 0)), corralDnlink, corral.pid, 0);
    ose::send_w_s(&req, corral.pid, ipPid);
    pass(20);
    ViprDnlink* vs = dnlink(corralDnlink.word);
    ASSERT_NE(vs, nullptr);
    ViprDnlink* lif = dnlink(ethPort(1));
    const uint8_t routerMac[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07};
    act([&] {
      vs->vdl_addIfAddr({0x14000001, 0xFFFFFFFF, 0, 0, IpIfAddr::kOwnedByOther}, false, true);
      lif->vdl_updateVrrpState(7, IpVrrpEntry::kBackup);
      lif->vdl_addVrrpAddr(0x140000FE, 7, routerMac);
    });
    const auto sendFrom = [&](uint32_t src) {
      act([&] {
        // The layer's process owns the packet it sends.
        ose::SIGNAL* pdu = ipPacket(with([&](IpFields& p) {
                                      p.src = src;
                                      p.dst = 0x0A010150;
                                    }),
                                    0, 0);
        EXPECT_TRUE(lif->vdl_sendPdu(&pdu, src, 0x0A010150, 0x0A010150));
        if (pdu) ose::free_buf(&pdu);
      });
    };
    sendFrom(0x14000001);
    EXPECT_TRUE(sentByAgent().empty()) << "a backup's packet is released";
    EXPECT_TRUE(pathShare.resolved.empty());
    act([&] { lif->vdl_updateVrrpState(7, IpVrrpEntry::kMaster); });
    sendFrom(0x14000001);
    ASSERT_EQ(sentByAgent().size(), 1u);
    const auto sent = sentByAgent();
    const auto& out = sent[0];
    const uint8_t* link = out.data() + PduSig::kData + out[PduSig::kLinkOffset];
    EXPECT_EQ(std::vector<uint8_t>(link + 6, link + 12), std::vector<uint8_t>(routerMac, routerMac + 6));
  });
}

}  // namespace
}  // namespace strata::test
