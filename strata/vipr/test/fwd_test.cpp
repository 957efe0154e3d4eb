// The IP layer's forwarding decision: the TTL and its checksum update, the
// source checks of transit packets, broadcasts and own addresses delivered,
// proxy addresses, reject routes, forwarding disabled, policy routes, and a
// locally originated packet to an own address looped back.
#include <gtest/gtest.h>

#include "appmgr/signals/gated_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/event.h"
#include "path_fixture.h"

namespace strata::test {
namespace {

constexpr uint32_t kEvtForwardingFilter = 0x2e006c;

class Forward : public PathTest {
 protected:
  // A packet of eth.1's port 1 toward 10.2.2.9, changed by `change`.
  static IpFields transit(const std::function<void(IpFields&)>& change = {}) {
    return with([&](IpFields& p) {
      p.dst = 0x0A020209;
      if (change) change(p);
    });
  }
  struct Outcome {
    uint64_t forwarded, inDiscards, outDiscards, outNoRoutes, reasmFails;
    size_t sent, up;
    std::vector<IcmpError> errors;
  };
  Outcome send(const IpFields& ip, bool fromAgent = false) {
    const SoftwareCounters before = counters();
    const size_t sent = sentByAgent().size(), up = deliveredUp().size();
    pathShare.errors.clear();
    if (fromAgent)
      PathTest::fromAgent(11, ip, ifIndexOf(ethPort(1)).word);
    else
      fromLower(ethPort(1), ip);
    const SoftwareCounters after = counters();
    return {after[ViprCtr::forwDatagrams] - before[ViprCtr::forwDatagrams],
            after[ViprCtr::inDiscards] - before[ViprCtr::inDiscards],
            after[ViprCtr::outDiscards] - before[ViprCtr::outDiscards],
            after[ViprCtr::outNoRoutes] - before[ViprCtr::outNoRoutes],
            after[ViprCtr::reasmFails] - before[ViprCtr::reasmFails],
            sentByAgent().size() - sent,
            deliveredUp().size() - up,
            pathShare.errors};
  }
};

TEST_F(Forward, TheTtlOfATransitPacket) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    for (uint8_t ttl : {0, 1}) {
      const Outcome o = send(transit([&](IpFields& p) { p.ttl = ttl; }));
      EXPECT_EQ(o.outDiscards, 1u) << int(ttl);
      EXPECT_EQ(o.sent, 0u);
      EXPECT_EQ(o.errors, (std::vector<IcmpError>{{11, 0, 0}}));
    }
    const Outcome o = send(transit([](IpFields& p) { p.ttl = 2; }));
    EXPECT_EQ(o.forwarded, 1u);
    ASSERT_EQ(o.sent, 1u);
    const auto sent = sentByAgent();
    const std::vector<uint8_t> header = ipOf(sent.back());
    EXPECT_EQ(header[8], 1);
    EXPECT_TRUE(checksumVerifies(header.data())) << "the incremental update";
    EXPECT_EQ(ose::get32(sent.back().data(), PduSig::kSource), ifIndexOf(ethPort(2)).word);
    EXPECT_EQ(pathShare.resolved.back(), 0x0A020209u) << "directly connected: the destination is the next hop";
    // Every TTL and checksum: the update always verifies.
    for (uint16_t ident : {0x0000, 0x00FF, 0xFEFF, 0xFFFF, 0x1234}) {
      send(transit([&](IpFields& p) {
        p.ident = ident;
        p.ttl = 200;
      }));
      EXPECT_TRUE(checksumVerifies(ipOf(sentByAgent().back()).data())) << ident;
    }
  });
}

TEST_F(Forward, SourcesAndDestinationsOfTheDecision) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    // Class A sources with an all-zero or all-one host part pass the
    // receive checks and are dropped here.
    for (uint32_t src : {0x0A000000u, 0x0AFFFFFFu}) {
      const Outcome o = send(transit([&](IpFields& p) { p.src = src; }));
      EXPECT_EQ(o.inDiscards, 1u) << src;
      EXPECT_EQ(o.sent, 0u);
    }
    // An agent packet's class D source reaches the decision and passes.
    EXPECT_EQ(send(transit([](IpFields& p) { p.src = 0xE0000005; }), true).forwarded, 1u);
    // 255.255.255.255 is delivered with the limited-broadcast flag, the
    // subnet's broadcast with the directed one.
    for (auto [dst, flag] : {std::pair{0xFFFFFFFFu, 0x10000000u}, std::pair{0x0A0101FFu, 0x20000000u}}) {
      const Outcome o = send(transit([dst = dst](IpFields& p) {
        p.dst = dst;
        p.payload = ports(520, 520);
      }));
      ASSERT_EQ(o.up, 1u);
      EXPECT_EQ(ose::get32(deliveredUp().back().data(), PduSig::kIpFlags) & flag, flag);
    }
    // An own address is delivered, a fragment for it is not.
    EXPECT_EQ(send(transit([](IpFields& p) { p.dst = 0x0A020201; })).up, 1u);
    const Outcome fragment = send(transit([](IpFields& p) {
      p.dst = 0x0A010101;
      p.fragment = 0x0010;
    }));
    EXPECT_EQ(fragment.up, 0u);
    EXPECT_EQ(fragment.inDiscards, 1u);
    EXPECT_EQ(fragment.reasmFails, 1u);
    // No route.
    const Outcome none = send(transit([](IpFields& p) { p.dst = 0x0B000001; }));
    EXPECT_EQ(none.outNoRoutes, 1u);
    EXPECT_EQ(none.errors, (std::vector<IcmpError>{{3, 0, 0}}));
  });
}

TEST_F(Forward, ProxyAddressesAndRejectRoutes) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    ViprDnlink* eth1 = dnlink(ethPort(1));
    act([&] {
      // An address another layer owns: its host route is a proxy's.
      eth1->vdl_addIfAddr({0x0A010164, 0xFFFFFFFF, 0, 0, IpIfAddr::kOwnedByOther}, false, false);
      IpRtCfg reject;
      reject.destination = 0x0A090000;
      reject.mask = 0xFFFF0000;
      reject.if_index = eth1->lif_ifIndex().word;
      reject.type = IpRtCfg::kReject;
      ASSERT_EQ(ip->rtTbl()->addIpRt(reject, kIpRtProtoLocal, false), kViprOk);
    });
    const Outcome udp = send(transit([](IpFields& p) { p.dst = 0x0A010164; }));
    EXPECT_EQ(udp.outDiscards, 1u);
    EXPECT_EQ(udp.errors, (std::vector<IcmpError>{{3, 2, 0x0A010164}}));
    EXPECT_EQ(udp.up, 0u);
    const Outcome icmp = send(transit([](IpFields& p) {
      p.dst = 0x0A010164;
      p.protocol = 1;
      p.payload = icmpMessage(8, 0);
    }));
    EXPECT_EQ(icmp.up, 1u) << "ICMP to a proxy address is answered here";
    const Outcome rejected = send(transit([](IpFields& p) { p.dst = 0x0A090101; }));
    EXPECT_EQ(rejected.outDiscards, 1u);
    EXPECT_EQ(rejected.errors, (std::vector<IcmpError>{{3, 0, 0}}));
    EXPECT_EQ(rejected.sent, 0u);
  });
}

TEST_F(Forward, WithForwardingDisabledTransitPacketsVanish) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    connectSocket();
    // The ipCfg row turns forwarding off (at once: no routing daemon).
    ASSERT_EQ(row(cairn::CAIRN_MODIFY, "ipCfg",
                  [](cairn::cairn_SignalBuffer& b) {
                    b.putTag(256);
                    const uint8_t off = 0;
                    b.put(1, &off);
                  })
                  .result,
              0u);
    act([&] {
      ASSERT_EQ(ip->forwardingEnabled(), 0u);
      ip->l_setIfCfg(nullptr, Layer::kKeep, Layer::kKeep, Layer::kKeep, nullptr, Layer::kKeep, 1, Layer::kKeep, false,
                     Layer::kKeep);
    });
    const int filtered = events(kEvtForwardingFilter);
    const Outcome o = send(transit());
    EXPECT_EQ(o.sent, 0u);
    EXPECT_EQ(o.forwarded + o.inDiscards + o.outDiscards + o.outNoRoutes, 0u) << "no counter";
    EXPECT_TRUE(o.errors.empty());
    ASSERT_EQ(events(kEvtForwardingFilter), filtered + 1);
    const SeenEvent* event = last(kEvtForwardingFilter);
    const auto octet = [&](int n) { return event->word(loadmod::EVT_HEADER_BYTES + 4 * n); };
    EXPECT_EQ(octet(2), 1u) << "the source 10.1.1.2 first";
    EXPECT_EQ(octet(6), 2u) << "then the destination 10.2.2.9";
    EXPECT_EQ(send(transit([](IpFields& p) { p.dst = 0x0A020201; })).up, 1u) << "own addresses still delivered";
  });
}

TEST_F(Forward, APolicyRouteForwardsUntouched) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startRouter());
    ViprDnlink* eth2 = dnlink(ethPort(2));
    act([&] {
      IpPolRtSel sel;
      sel.srcAddr = 0x0A010102;
      sel.srcMask = 0xFFFFFFFF;
      sel.protocol = 17;
      IpPolRtDst dst;
      dst.nextHop = 0x0A02024D;
      dst.outIfId = idOf(eth2->lif_id());
      ASSERT_EQ(ip->polRtTbl().addPolRt("toEth2", sel, dst, false, false), kViprOk);
    });
    const Outcome o = send(transit([](IpFields& p) {
      p.dst = 0x0B000001;  // no route, and a TTL that would expire
      p.ttl = 1;
    }));
    EXPECT_EQ(o.forwarded, 1u);
    ASSERT_EQ(o.sent, 1u);
    EXPECT_TRUE(o.errors.empty());
    const std::vector<uint8_t> header = ipOf(sentByAgent().back());
    EXPECT_EQ(header[8], 1) << "TTL unchanged";
    std::vector<uint8_t> original(20);
    ose::SIGNAL* sig = ipPacket(transit([](IpFields& p) {
                                  p.dst = 0x0B000001;
                                  p.ttl = 1;
                                }),
                                0, 0);
    EXPECT_EQ(ose::get16(header.data(), 10), ose::get16(reinterpret_cast<uint8_t*>(sig), PduSig::kData + 14 + 10))
        << "checksum unchanged";
    ose::free_buf(&sig);
    EXPECT_EQ(pathShare.resolved.back(), 0x0A02024Du) << "toward the policy's next hop";
  });
}

TEST_F(Forward, ALocallyOriginatedPacketToAnOwnAddressLoopsBack) {
  run({}, [&] {
    ASSERT_NO_FATAL_FAILURE(startManagement());
    connectSocket();
    FakePeer gated("gatedCore:0.0", [](ose::SIGNAL** sig) {
      if (ose::get32(*sig, 0) != appmgr::GatedRouteQuery::kNumber) return ose::free_buf(sig);
      ose::put32(*sig, appmgr::GatedRouteQuery::kNextHop, 0);
      ose::put32(*sig, appmgr::GatedRouteQuery::kIfIndex, kMgmtPort);
      ose::send(sig, ose::sender(sig));
    });
    const SoftwareCounters before = counters();
    ose::SIGNAL* pdu = ipPacket(with([](IpFields& p) {
                                  p.src = 0;
                                  p.dst = 0x0A000001;
                                  p.payload = ports(7, 7);
                                }),
                                sock->index.word, sock->uplink.word);
    ose::send_w_s(&pdu, sock->peer.pid, ipPid);
    pass(10);
    ASSERT_EQ(deliveredUp().size(), 1u);
    const auto up = deliveredUp();
    const auto& back = up[0];
    EXPECT_EQ(ose::get32(back.data(), PduSig::kIpIfIndex), ifIndexOf(kMgmtPort).word) << "as received there";
    EXPECT_EQ(ose::get32(ipOf(back).data(), 12), 0x0A000001u);
    EXPECT_EQ(counters()[ViprCtr::inReceives] - before[ViprCtr::inReceives], 1u);
    EXPECT_EQ(mgmtPort->count(PduSig::kNumber), 0) << "nothing left by the port";
  });
}

}  // namespace
}  // namespace strata::test
