// What the layer keeps for other components: the NAT ranges of the
// virtual-services layer, the ARP entries of applications, the VRRP hooks
// and the redirect-traffic address.
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace strata::test {
namespace {

constexpr uint32_t kEvtBadAddNatRange = 0x2e004c, kEvtRangeNotPresent = 0x2e0053, kEvtAppArpDeleteFailed = 0x2e0080;

IpRtCfg hostRoute(uint32_t address) {
  IpRtCfg cfg;
  cfg.destination = address;
  cfg.mask = 0xFFFFFFFF;
  return cfg;
}

struct Range {
  uint32_t id, first, last;
};

class Services : public ServiceTest {
 protected:
  // The virtual-services layer's NAT range add to `to`, claiming `claimed`
  // ranges (all given by default): the statuses of its answer.
  std::vector<uint32_t> addRanges(LayerIfIndex to, const std::vector<Range>& ranges, int claimed = -1) {
    const int before = corral->count(VIPR_LCM_ackNatRange);
    sendLcm(
        corral->pid, VIPR_LCM_addNatRange, 24 + 12 * ranges.size(),
        [&](ose::SIGNAL* sig) {
          ose::put16(sig, VIPR_LCM_natRange::kCount, uint16_t(claimed < 0 ? ranges.size() : claimed));
          for (size_t i = 0; i < ranges.size(); ++i) {
            ose::put32(sig, 24 + 12 * i, ranges[i].id);
            ose::put32(sig, 28 + 12 * i, ranges[i].first);
            ose::put32(sig, 32 + 12 * i, ranges[i].last);
          }
        },
        to.word, kCorralDnlink.word);
    if (corral->count(VIPR_LCM_ackNatRange) != before + 1) return {0xDEAD};
    const auto& ack = *corral->last(VIPR_LCM_ackNatRange);
    const uint16_t n = ose::get16(ack.data(), VIPR_LCM_natRange::kCount);
    EXPECT_EQ(ack.size(), 32u + 8 * n);
    EXPECT_EQ(ose::get32(ack.data(), 12), kCorralDnlink.word) << "to the request's source";
    EXPECT_EQ(ose::get32(ack.data(), 16), to.word);
    std::vector<uint32_t> statuses;
    for (uint16_t i = 0; i < n; ++i) statuses.push_back(ose::get32(ack.data(), 24 + 8 * i + 4));
    return statuses;
  }
  void removeRanges(LayerIfIndex to, const std::vector<uint32_t>& ids) {
    sendLcm(
        corral->pid, VIPR_LCM_rmNatRange, 24 + 4 * ids.size(),
        [&](ose::SIGNAL* sig) {
          ose::put32(sig, VIPR_LCM_natRange::kCount, uint32_t(ids.size()));
          for (size_t i = 0; i < ids.size(); ++i) ose::put32(sig, 24 + 4 * i, ids[i]);
        },
        to.word, kCorralDnlink.word);
  }
  size_t hostCount(uint32_t lower) {
    size_t n = 0;
    ViprDnlink* lif = dnlink(lower);
    act([&] { n = lif ? lif->vdl_addresses().size() : 0; });
    return n;
  }

  struct Entry {
    uint8_t operation;
    uint32_t lower, address;
  };
  // An application's ARP request: the results it gets back.
  std::vector<int32_t> appArp(FakePeer& app, const std::vector<Entry>& entries, int claimed = -1) {
    const int before = app.count(VIPR_LCM_appArp);
    sendLcm(app.pid, VIPR_LCM_appArp, 24 + 16 * entries.size(), [&](ose::SIGNAL* sig) {
      ose::put32(sig, VIPR_LCM_appArpSig::kCount, uint32_t(claimed < 0 ? entries.size() : claimed));
      for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 24 + 16 * i;
        ose::put8(sig, at, entries[i].operation);
        ose::put32(sig, at + 1, entries[i].lower);
        ose::put32(sig, at + 8, entries[i].address);
        ose::put32(sig, at + 12, 0x55);
      }
    });
    if (app.count(VIPR_LCM_appArp) != before + 1) return {0xDEAD};
    const auto& back = *app.last(VIPR_LCM_appArp);
    std::vector<int32_t> results;
    for (size_t i = 0; i < entries.size(); ++i) results.push_back(int32_t(ose::get32(back.data(), 24 + 16 * i + 12)));
    return results;
  }
};

TEST_F(Services, NatRangesBecomeHostAddressesOfTheDownlink) {
  run({}, [&] {
    start();
    const LayerIfIndex vs = connectCorral();
    ASSERT_NE(vs.word, 0u);
    EXPECT_EQ(addRanges(vs, {{1, 0x0A000001, 0x0A000003}, {1, 0x0A000005, 0x0A000006}}), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(hostCount(kCorralDnlink.word), 3u) << "exactly the first range's";
    act([&] {
      EXPECT_NE(ip->rtTbl()->getRt(hostRoute(0x0A000002)), nullptr) << "each address has its host route";
      EXPECT_TRUE(ip->vipr_withinNatRange(0x0A000003));
      EXPECT_FALSE(ip->vipr_withinNatRange(0x0A000004));
      EXPECT_FALSE(ip->vipr_withinNatRange(0x0A000005)) << "the refused range";
    });

    EXPECT_EQ(addRanges(vs, {{2, 0x0A000009, 0x0A000001}}), (std::vector<uint32_t>{0})) << "first above last";
    EXPECT_EQ(addRanges(vs, {{3, 0x0B000000, 0x0BFFFFFF}}), (std::vector<uint32_t>{0})) << "too large a range";
    EXPECT_EQ(hostCount(kCorralDnlink.word), 3u);

    // A count beyond what the signal holds is cut to it.
    EXPECT_EQ(addRanges(vs, {{4, 0x0C000001, 0x0C000001}}, 50), (std::vector<uint32_t>{2}));
    EXPECT_EQ(hostCount(kCorralDnlink.word), 4u);

    removeRanges(vs, {77, 1});
    EXPECT_EQ(events(kEvtRangeNotPresent), 1);
    EXPECT_EQ(hostCount(kCorralDnlink.word), 1u) << "range 4 stays";
    act([&] {
      EXPECT_EQ(ip->rtTbl()->getRt(hostRoute(0x0A000002)), nullptr) << "gone with the range";
      EXPECT_FALSE(ip->vipr_withinNatRange(0x0A000002));
      EXPECT_TRUE(ip->vipr_withinNatRange(0x0C000001));
    });
  });
}

TEST_F(Services, ARangeForAMissingDownlinkOrFromAnotherProcessIsRefusedWhole) {
  run({}, [&] {
    start();
    const LayerIfIndex vs = connectCorral();
    ASSERT_NE(vs.word, 0u);
    const LayerIfIndex missing = makeIfIndex(LayerIfIndex{kLayer}.layerId(), makeLayerIfId(kDownlink, 99));
    EXPECT_EQ(addRanges(missing, {{1, 0x0A000001, 0x0A000001}, {2, 0x0A000002, 0x0A000002}}),
              (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(events(kEvtBadAddNatRange), 1);
    // From another process than the downlink's peer: the same.
    FakePeer stranger("stranger");
    sendLcm(
        stranger.pid, VIPR_LCM_addNatRange, 36,
        [](ose::SIGNAL* sig) {
          ose::put16(sig, VIPR_LCM_natRange::kCount, 1);
          ose::put32(sig, 28, 0x0A000001);
          ose::put32(sig, 32, 0x0A000001);
        },
        vs.word, kCorralDnlink.word);
    EXPECT_EQ(events(kEvtBadAddNatRange), 2);
    act([&] { EXPECT_TRUE(ip->natRanges().empty()); });
  });
}

TEST_F(Services, TheArpDecisionAnswersForNatAddresses) {
  run({}, [&] {
    start();
    const LayerIfIndex vs = connectCorral();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A000064, 0xFFFFFF00), 0u);
    ASSERT_EQ(addRanges(vs, {{1, 0x0A000001, 0x0A000003}}), (std::vector<uint32_t>{2}));
    ViprDnlink* eth = dnlink(ethPort(1));
    ViprDnlink* corralIf = dnlink(kCorralDnlink.word);
    act([&] {
      // Without its host address the range still answers.
      corralIf->vdl_rmIfAddr(0x0A000002, false);
      EXPECT_TRUE(eth->vdl_arpReply(0x0A000002, 0x0A000099, nullptr));
      EXPECT_FALSE(eth->vdl_arpReply(0x0A000009, 0x0A000099, nullptr));
    });
  });
}

TEST_F(Services, ApplicationEntriesLiveWithTheirApplication) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A000064, 0xFFFFFF00), 0u);
    auto app = std::make_unique<FakePeer>("app");
    EXPECT_EQ(appArp(*app, {{1, 0, 0x0A000010}, {1, ethPort(1), 0x0A000011}}), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(appArp(*app, {{1, 0, 0x0A000012}}), (std::vector<int32_t>{0}));
    act([&] {
      const auto& entries = ip->appArpEntries();
      ASSERT_EQ(entries.size(), 3u);
      ose::OSATTREF shared = 0;
      for (const auto& [key, e] : entries) {
        EXPECT_EQ(e.lower, ethPort(1)) << "installed";
        EXPECT_NE(e.attach, 0u);
        if (!shared) shared = e.attach;
        EXPECT_EQ(e.attach, shared) << "one attach per application";
      }
    });
    EXPECT_EQ(services.arp, (std::vector<std::string>{"add 167772176", "add 167772177", "add 167772178"}));

    // A missing entry answers -1; one of another application is not its.
    FakePeer other("other");
    EXPECT_EQ(appArp(other, {{0, 0, 0x0A000010}, {0, 0, 0x0A000099}}), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(events(kEvtAppArpDeleteFailed), 2);
    EXPECT_EQ(appArp(*app, {{0, 0, 0x0A000012}}), (std::vector<int32_t>{0}));

    services.arp.clear();
    ose::kill_proc(app->pid);
    pass(20);
    act([&] { EXPECT_TRUE(ip->appArpEntries().empty()) << "the application ended"; });
    EXPECT_EQ(services.arp, (std::vector<std::string>{"del 167772176", "del 167772177"}));
  });
}

TEST_F(Services, AnEntryOutsideEverySubnetIsInstalledWhenItsInterfaceComesUp) {
  run({}, [&] {
    start();
    FakePeer app("app");
    EXPECT_EQ(appArp(app, {{1, 0, 0x0A000010}}), (std::vector<int32_t>{0}));
    act([&] { EXPECT_EQ(ip->appArpEntries().begin()->second.lower, 0u) << "not installed"; });
    EXPECT_TRUE(services.arp.empty());
    // A count beyond what the signal holds reads what it holds.
    EXPECT_EQ(appArp(app, {{1, 0, 0x0A000011}}, 9), (std::vector<int32_t>{0}));

    ASSERT_EQ(addAddress(ethPort(1), 0x0A000064, 0xFFFFFF00), 0u);
    act([&] {
      for (const auto& [key, e] : ip->appArpEntries()) EXPECT_EQ(e.lower, ethPort(1));
    });
    EXPECT_EQ(services.arp, (std::vector<std::string>{"add 167772176", "add 167772177"}));
  });
}

TEST_F(Services, VrrpHooksActOnTheRouterOfTheVirtualMac) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A000064, 0xFFFFFF00), 0u);
    const LayerIfIndex vs = connectCorral();
    ASSERT_EQ(addRanges(vs, {{1, 0x0A000005, 0x0A000005}}), (std::vector<uint32_t>{2}));
    ViprDnlink* eth = dnlink(ethPort(1));
    const uint8_t mac[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07};
    services.arp.clear();
    act([&] {
      EXPECT_EQ(ip->vipr_vrrpRouterState(7, ethPort(1), IpVrrpEntry::kMaster), kViprOk);
      EXPECT_EQ(ip->vipr_vrrpAddressUpdate(ethPort(1), mac, {0x0A0000FE}, {}), 0u);
      EXPECT_EQ(eth->vdl_getVrrpState(7), IpVrrpEntry::kMaster);
      EXPECT_NE(eth->vdl_myVrrpAddr(0x0A0000FE), nullptr) << "router 7 has the address";
      EXPECT_EQ(ip->vipr_vrrpRouterState(7, ethPort(9), IpVrrpEntry::kMaster), 0u) << "no interface";
      EXPECT_TRUE(ip->vipr_vrrpIsIfUp(ethPort(1)));
      EXPECT_FALSE(ip->vipr_vrrpIsIfUp(ethPort(9)));
    });
    // The virtual-services address is announced with router 7's MAC once
    // the router covers it.
    EXPECT_NE(std::find(services.arp.begin(), services.arp.end(), "garp 167772165 7"), services.arp.end());
    act([&] {
      EXPECT_EQ(ip->vipr_vrrpIcmpState(7, ethPort(1), true), kViprOk);
      EXPECT_NE(eth->vdl_findIfAddr(0x0A0000FE), nullptr) << "a host address now";
      EXPECT_EQ(ip->vipr_vrrpIcmpState(7, ethPort(9), true), 0u);
    });
  });
}

TEST_F(Services, TheRedirectTrafficAddressPrefersTheFlaggedOne) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), 0x0A000002, 0xFFFFFF00), 0u);
    act([&] { EXPECT_EQ(ip->redirectTraffic(), 0x0A000002u) << "the smallest, without a flag"; });
    ASSERT_EQ(viaBroker(cairn::CAIRN_CREATE, "ipIfAddr",
                        [](cairn::cairn_SignalBuffer& b) {
                          addrRow(ethPort(2), 0x0B000005, 0xFFFFFF00)(b);
                          b.putTag(256 + ipIfAddrBaseTable::redirectTraffic_fx);
                          const uint8_t on = 1;
                          b.put(1, &on);
                        })
                  .result,
              0u);
    act([&] { EXPECT_EQ(ip->redirectTraffic(), 0x0B000005u) << "the flagged one, though larger"; });
    ViprDnlink* eth1 = dnlink(ethPort(1));
    ViprDnlink* eth2 = dnlink(ethPort(2));
    act([&] {
      eth2->lif_updateState(kDown);
      EXPECT_EQ(ip->redirectTraffic(), 0x0A000002u);
      eth1->lif_updateState(kDown);
      EXPECT_EQ(ip->redirectTraffic(), 0u) << "no interface up";
    });
  });
}

}  // namespace
}  // namespace strata::test
