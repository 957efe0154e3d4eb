// The route table of the IP layer: the routes of the layer's addresses and
// the configured ones, the longest-prefix lookup as interfaces come and go,
// and the forwarding entries the agent is given.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/layer_evt.h"
#include "strata/vipr/vipr_route.h"
#include "vipr_fixture.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;
using hal::hal_vipr_fwd_entry_add_s;
using hal::HalViprFwdAddReq;

constexpr uint32_t kEvtBadFwdAdd = 0x2e0029, kEvtBadFwdRm = 0x2e002a, kEvtAddFilter = 0x2e005c, kEvtRmFilter = 0x2e005d,
                   kEvtRtActive = 0x2e0058, kEvtRtInactive = 0x2e0059;
constexpr uint32_t kHost = 0xFFFFFFFF;

constexpr uint32_t addr(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t prefix(uint32_t length) { return length == 0 ? 0 : ~0u << (32 - length); }

IpRtCfg route(uint32_t destination, uint32_t mask, uint32_t nextHop, uint32_t ifIndex = 0,
              uint32_t type = IpRtCfg::kRemote) {
  IpRtCfg cfg;
  cfg.destination = destination;
  cfg.mask = mask;
  cfg.next_hop = nextHop;
  cfg.if_index = ifIndex;
  cfg.type = type;
  return cfg;
}

// The lookup as a walk over every route in key order: the active match
// with the greatest mask value; a later match replaces the kept one only
// with a strictly greater mask.
const ViprRt* walkBestRt(const ViprRtTbl& table, uint32_t destination) {
  const ViprRt* host = table.findRt({destination, kHost});
  if (host && host->active()) return host;
  const ViprRt* best = nullptr;
  table.forEachRt([&](const ViprRt& rt) {
    if (rt.active() && (destination & rt.cfg().mask) == rt.cfg().destination &&
        (!best || rt.cfg().mask > best->cfg().mask))
      best = &rt;
  });
  return best;
}

class Routes : public ViprTest {
 protected:
  void start(uint8_t vRouter = 5) { startOverPorts(vRouter); }
  uint32_t viaBroker(ose::SIGSELECT op, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                     const char* table = "ipIfAddr") {
    const RowAnswer a =
        askRow(broker.pid(), {op, tableId(table), subRealm(), 0, cairn::CAIRN_SIG_VERSION, ++id_, std::move(fill)});
    pass(20);
    return a.result;
  }
  uint32_t addAddress(uint32_t lower, uint32_t address, uint32_t mask) {
    return viaBroker(CAIRN_CREATE, addrRow(lower, address, mask));
  }
  ViprRtTbl& table() const { return *ip->rtTbl(); }
  // The destination of the best route for `address` (1: none).
  uint32_t best(uint32_t address) {
    uint32_t found = 1;
    act([&] {
      if (const ViprRt* rt = table().findBestRt(address)) found = rt->cfg().destination;
    });
    return found;
  }
  uint32_t addIpRt(IpRtCfg cfg) {
    uint32_t result = 0;
    act([&] { result = table().addIpRt(cfg, kIpRtProtoLocal, false); });
    return result;
  }
  void setState(uint32_t lower, LayerIfState state) {
    ViprDnlink* lif = dnlink(lower);
    ASSERT_NE(lif, nullptr);
    act([&] { lif->lif_updateState(state); });
  }
  // The agent's forwarding entries of the layer: (destination, prefix
  // length) to (next hop, interface handle).
  std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> entries(uint32_t realm = 5) const {
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> out;
    auto it = agent->realms.find(realm);
    if (it == agent->realms.end()) return out;
    for (auto& [key, r] : it->second.routes) out[key] = {r.nextHop, r.ipIfIndex};
    return out;
  }
  bool hasEntry(uint32_t destination, uint32_t length, uint32_t realm = 5) const {
    return entries(realm).count({destination, length}) != 0;
  }

 private:
  uint32_t id_ = 300;
};

TEST_F(Routes, TheLongestActivePrefixWinsAndFollowsItsInterface) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 9, 0, 1), 0xFFFF0000), 0u);
    ASSERT_EQ(addAddress(ethPort(2), addr(11, 0, 0, 1), 0xFF000000), 0u);
    ASSERT_EQ(addIpRt(route(addr(10, 0, 0, 0), 0xFF000000, addr(11, 0, 0, 254))), kViprOk);
    ASSERT_EQ(addIpRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254))), kViprOk);
    EXPECT_EQ(best(addr(10, 1, 2, 3)), addr(10, 1, 0, 0));
    EXPECT_EQ(best(addr(10, 2, 0, 1)), addr(10, 0, 0, 0));
    EXPECT_EQ(best(addr(12, 0, 0, 1)), 1u) << "no default route";
    EXPECT_TRUE(hasEntry(addr(10, 1, 0, 0), 16));

    // The /16 leaves by the first interface: while it is down, /8 serves.
    setState(ethPort(1), kDown);
    EXPECT_EQ(best(addr(10, 1, 2, 3)), addr(10, 0, 0, 0));
    EXPECT_FALSE(hasEntry(addr(10, 1, 0, 0), 16)) << "withdrawn from the agent";
    EXPECT_FALSE(hasEntry(addr(10, 9, 0, 0), 16)) << "the subnet's too";
    setState(ethPort(1), kUp);
    EXPECT_EQ(best(addr(10, 1, 2, 3)), addr(10, 1, 0, 0)) << "re-attached by its next hop";
    EXPECT_TRUE(hasEntry(addr(10, 1, 0, 0), 16));

    // An own address's host route beats every prefix.
    act([&] {
      const ViprRt* own = table().findBestRt(addr(10, 9, 0, 1));
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->type(), IpRtCfg::kInternal);
      EXPECT_EQ(own->cfg().mask, kHost);
      EXPECT_EQ(own->proto(), kIpRtProtoLocal);
    });

    // A router address's host route has no interface: inactive, it does
    // not hide the default route.
    ASSERT_EQ(addIpRt(route(0, 0, addr(11, 0, 0, 254))), kViprOk);
    act([&] {
      EXPECT_EQ(ip->vipr_addRtrAddr({addr(13, 0, 0, 1), true}), kViprOk);
      const ViprRt* router = table().findRt({addr(13, 0, 0, 1), kHost});
      ASSERT_NE(router, nullptr);
      EXPECT_FALSE(router->active());
      EXPECT_EQ(router->proto(), kIpRtProtoOther) << "owned by another layer";
      EXPECT_EQ(router->cfg().if_index, ip->l_ifIndex().word) << "the layer's own index";
    });
    EXPECT_EQ(best(addr(13, 0, 0, 1)), 0u) << "the default route";
    act([&] {
      EXPECT_EQ(ip->vipr_rmRtrAddr(addr(13, 0, 0, 1)), kViprOk);
      EXPECT_EQ(table().findRt({addr(13, 0, 0, 1), kHost}), nullptr);
    });
  });
}

TEST_F(Routes, ConfiguredRoutesAreCheckedAndCorrectedInPlace) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 9, 0, 1), 0xFFFF0000), 0u);
    ViprDnlink* lif = dnlink(ethPort(1));
    uint32_t own = 0;
    act([&] { own = lif->lif_ifIndex().word; });
    struct Case {
      const char* what;
      IpRtCfg given;
      uint32_t result;
      IpRtCfg corrected;
    } const cases[] = {
        {"bits outside the mask", route(addr(10, 1, 2, 3), 0xFFFF0000, addr(10, 9, 0, 254)), kViprInvalid,
         route(addr(10, 1, 2, 3), addr(255, 255, 2, 3), addr(10, 9, 0, 254))},
        {"a loopback next hop", route(addr(20, 0, 0, 0), 0xFF000000, addr(127, 0, 0, 1)), kViprInvalid,
         route(addr(20, 0, 0, 0), 0xFF000000, kHost)},
        {"a multicast next hop", route(addr(20, 0, 0, 0), 0xFF000000, addr(239, 1, 1, 1)), kViprInvalid,
         route(addr(20, 0, 0, 0), 0xFF000000, kHost)},
        {"neither next hop nor interface", route(addr(20, 0, 0, 0), 0xFF000000, 0), kViprInvalid,
         route(addr(20, 0, 0, 0), 0xFF000000, kHost, 0)},
        {"an unknown interface", route(addr(20, 0, 0, 0), 0xFF000000, 0, 0x40051FFF), kViprInvalid,
         route(addr(20, 0, 0, 0), 0xFF000000, 0, 0)},
        {"the interface by its index", route(addr(21, 0, 0, 0), 0xFF000000, 0, own), kViprOk,
         route(addr(21, 0, 0, 0), 0xFF000000, 0, own)},
        {"a next hop on a subnet", route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254)), kViprOk,
         route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254))},
        {"the same key again", route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 253)), kViprPresent,
         route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 253))},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      IpRtCfg cfg = c.given;
      act([&] { EXPECT_EQ(table().addIpRt(cfg, kIpRtProtoLocal, false), c.result); });
      EXPECT_EQ(cfg.destination, c.corrected.destination);
      EXPECT_EQ(cfg.mask, c.corrected.mask);
      EXPECT_EQ(cfg.next_hop, c.corrected.next_hop);
      EXPECT_EQ(cfg.if_index, c.corrected.if_index);
    }
    IpRtCfg reserved = route(addr(22, 0, 0, 0), 0xFF000000, addr(10, 9, 0, 254));
    reserved.reserved = 9;
    act([&] {
      EXPECT_EQ(table().addIpRt(reserved, kIpRtProtoLocal, false), kViprInvalid);
      EXPECT_EQ(reserved.reserved, 0u);
      // Checked only: accepted, not added.
      IpRtCfg checked = route(addr(23, 0, 0, 0), 0xFF000000, addr(10, 9, 0, 254));
      EXPECT_EQ(table().addIpRt(checked, kIpRtProtoLocal, true), kViprOk);
      EXPECT_EQ(table().findRt({addr(23, 0, 0, 0), 0xFF000000}), nullptr);
      // Direct over its interface: the agent entry has no next hop.
      const ViprRt* direct = table().findRt({addr(21, 0, 0, 0), 0xFF000000});
      ASSERT_NE(direct, nullptr);
      EXPECT_TRUE(direct->active());
    });
    EXPECT_EQ(entries().at({addr(21, 0, 0, 0), 8}), std::make_pair(0u, ethPort(1)));

    // Removal needs the same next hop.
    act([&] {
      EXPECT_EQ(table().rmIpRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 253))), kViprNotFound);
      EXPECT_NE(table().getRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254))), nullptr);
      const ViprRt* next = table().nextRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254)));
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->cfg().destination, addr(10, 9, 0, 0)) << "the subnet of 10.9.0.1";
      EXPECT_EQ(table().rmIpRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254))), kViprOk);
      EXPECT_EQ(table().rmIpRt(route(addr(10, 1, 0, 0), 0xFFFF0000, addr(10, 9, 0, 254))), kViprNotFound);
    });
    EXPECT_FALSE(hasEntry(addr(10, 1, 0, 0), 16));
  });
}

TEST_F(Routes, ARouteWaitsForAnInterfaceWhoseSubnetHoldsItsNextHop) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 9, 0, 1), 0xFFFF0000), 0u);
    ASSERT_EQ(addIpRt(route(addr(20, 0, 0, 0), 0xFF000000, addr(12, 1, 1, 254))), kViprOk);
    act([&] {
      const ViprRt* waiting = table().findRt({addr(20, 0, 0, 0), 0xFF000000});
      ASSERT_NE(waiting, nullptr);
      EXPECT_EQ(waiting->lif(), nullptr);
      EXPECT_EQ(waiting->state(), kIpRtInactive);
    });
    EXPECT_FALSE(hasEntry(addr(20, 0, 0, 0), 8));
    EXPECT_EQ(best(addr(20, 1, 1, 1)), 1u);

    ASSERT_EQ(addAddress(ethPort(3), addr(12, 1, 1, 1), 0xFFFFFF00), 0u);
    EXPECT_EQ(best(addr(20, 1, 1, 1)), addr(20, 0, 0, 0));
    EXPECT_EQ(entries().at({addr(20, 0, 0, 0), 8}), std::make_pair(addr(12, 1, 1, 254), ethPort(3)));
    // The agent's cookie is the route's handle in the table.
    const auto* add = agent->last(HalViprFwdAddReq::kNumber);
    ASSERT_NE(add, nullptr);
    act([&] {
      const ViprRt* rt = table().findRt({addr(20, 0, 0, 0), 0xFF000000});
      ASSERT_NE(rt, nullptr);
      EXPECT_EQ(add->u32(hal::HalHeader::kTag), rt->handle());
      EXPECT_EQ(table().rtOfHandle(rt->handle()), rt);
    });

    // The interface goes away: the route stays, detached, without entry.
    ASSERT_EQ(viaBroker(CAIRN_DELETE, ifAddRow(ethPort(3)), "ipIfAdd"), 0u);
    act([&] {
      const ViprRt* rt = table().findRt({addr(20, 0, 0, 0), 0xFF000000});
      ASSERT_NE(rt, nullptr);
      EXPECT_EQ(rt->lif(), nullptr);
      EXPECT_EQ(table().findRt({addr(12, 1, 1, 0), 0xFFFFFF00}), nullptr) << "the subnet left with its address";
    });
    EXPECT_FALSE(hasEntry(addr(20, 0, 0, 0), 8));
    EXPECT_FALSE(hasEntry(addr(12, 1, 1, 0), 24));
  });
}

TEST_F(Routes, AnAddressInstallsItsHostItsSubnetAndTheSubnetsBroadcasts) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(192, 168, 1, 1), 0xFFFFFF00), 0u);
    using Entries = std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(entries(), (Entries{{{addr(192, 168, 1, 0), 24}, {0, ethPort(1)}},
                                  {{addr(192, 168, 1, 0), 32}, {0, 0}},
                                  {{addr(192, 168, 1, 1), 32}, {0, 0}},
                                  {{addr(192, 168, 1, 255), 32}, {0, 0}}}));
    act([&] {
      // Without an interface only the host route.
      IpIfAddr router;
      router.address = addr(192, 168, 2, 1);
      router.mask = 0xFFFFFF00;
      EXPECT_EQ(table().addIntRt(nullptr, router), kViprOk);
      EXPECT_EQ(table().findRt({addr(192, 168, 2, 0), 0xFFFFFF00}), nullptr);
      EXPECT_EQ(table().rmIntRt(router), kViprOk);
      EXPECT_EQ(table().findRt({router.address, kHost}), nullptr);
    });
    // A second address of the subnet: its host route is added, the
    // subnet's is there; the subnet's stays while one of them is.
    ASSERT_EQ(addAddress(ethPort(1), addr(192, 168, 1, 2), 0xFFFFFF00), 0u);
    EXPECT_TRUE(hasEntry(addr(192, 168, 1, 2), 32));
    act([&] {
      ViprDnlink* lif = static_cast<ViprDnlink*>(ip->l_findIfConn({ethPort(1)}));
      IpIfAddr first;
      first.address = addr(192, 168, 1, 1);
      first.mask = 0xFFFFFF00;
      EXPECT_EQ(table().addIntRt(lif, first), kViprPresent) << "its host route is there";
    });
    ASSERT_EQ(viaBroker(CAIRN_DELETE, addrRow(ethPort(1), addr(192, 168, 1, 1))), 0u);
    EXPECT_FALSE(hasEntry(addr(192, 168, 1, 1), 32));
    EXPECT_TRUE(hasEntry(addr(192, 168, 1, 0), 24)) << "192.168.1.2 is still on the subnet";
    ASSERT_EQ(viaBroker(CAIRN_DELETE, addrRow(ethPort(1), addr(192, 168, 1, 2))), 0u);
    EXPECT_TRUE(entries().empty()) << "all withdrawn";
    act([&] { EXPECT_EQ(table().size(), 0u); });
  });
}

TEST_F(Routes, WithForwardingDisabledOnlyEntriesWithoutAnInterfaceHandleAreInstalled) {
  run({}, [&] {
    start(0);  // the management vRouter does not forward
    act([&] { ASSERT_FALSE(ip->forwardingEnabled()); });
    ASSERT_EQ(addAddress(ethPort(1), addr(192, 168, 1, 1), 0xFFFFFF00), 0u);
    ASSERT_EQ(addIpRt(route(addr(20, 0, 0, 0), 0xFF000000, addr(192, 168, 1, 254))), kViprOk);
    EXPECT_FALSE(hasEntry(addr(192, 168, 1, 0), 24, 0)) << "the subnet leaves by the port";
    EXPECT_FALSE(hasEntry(addr(20, 0, 0, 0), 8, 0));
    EXPECT_TRUE(hasEntry(addr(192, 168, 1, 255), 32, 0));
    EXPECT_TRUE(hasEntry(addr(192, 168, 1, 0), 32, 0));
    EXPECT_TRUE(hasEntry(addr(192, 168, 1, 1), 32, 0)) << "an own address";
    EXPECT_EQ(events(kEvtAddFilter), 2);
    EXPECT_EQ(best(addr(20, 1, 1, 1)), addr(20, 0, 0, 0)) << "the layer still knows the route";

    ASSERT_EQ(viaBroker(CAIRN_DELETE, addrRow(ethPort(1), addr(192, 168, 1, 1))), 0u);
    EXPECT_TRUE(entries(0).empty());
    EXPECT_EQ(events(kEvtRmFilter), 2) << "the subnet and the route that left with the interface's state";
    EXPECT_EQ(events(kEvtBadFwdRm), 0) << "nothing removed that was not installed";
  });
}

TEST_F(Routes, AFailedBroadcastEntryTakesBackTheEntriesBeforeIt) {
  run({}, [&] {
    start();
    const auto normal = agent->handlers[HalViprFwdAddReq::kNumber];
    agent->handlers[HalViprFwdAddReq::kNumber].handle = [&](ose::SIGNAL** sig, ose::PROCESS from) {
      if (ose::get32(*sig, HalViprFwdAddReq::kEntry + hal_vipr_fwd_entry_add_s::kDestination) == addr(192, 168, 1, 0) &&
          ose::get32(*sig, HalViprFwdAddReq::kEntry + hal_vipr_fwd_entry_add_s::kPrefixLength) == 32)
        return hal::test::Outcome::failed();
      return normal.handle(sig, from);
    };
    ASSERT_EQ(addAddress(ethPort(1), addr(192, 168, 1, 1), 0xFFFFFF00), 0u);
    EXPECT_EQ(events(kEvtBadFwdAdd), 1);
    const SeenEvent* bad = last(kEvtBadFwdAdd);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->text(loadmod::EVT_HEADER_BYTES), "local");
    EXPECT_EQ(bad->word(loadmod::EVT_HEADER_BYTES + kLayerEvtNameBytes + 16), 32u) << "the prefix length";
    using Entries = std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(entries(), (Entries{{{addr(192, 168, 1, 1), 32}, {0, 0}}})) << "only the host route is left";
    act([&] {
      const ViprRt* subnet = table().findRt({addr(192, 168, 1, 0), 0xFFFFFF00});
      ASSERT_NE(subnet, nullptr);
      EXPECT_TRUE(subnet->active()) << "a failed agent call leaves the route in its state";
    });
    agent->handlers[HalViprFwdAddReq::kNumber] = normal;
  });
}

TEST_F(Routes, AnAgentThatDoesNotAnswerFailsTheEntryAndTheLayerGoesOn) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 9, 0, 1), 0xFFFF0000), 0u);
    agent->plan(HalViprFwdAddReq::kNumber, hal::test::Answer::silent);
    ASSERT_EQ(addIpRt(route(addr(20, 0, 0, 0), 0xFF000000, addr(10, 9, 0, 254))), kViprOk);
    EXPECT_EQ(events(kEvtBadFwdAdd), 1) << "the wait timed out";
    EXPECT_FALSE(hasEntry(addr(20, 0, 0, 0), 8));
    ASSERT_EQ(addIpRt(route(addr(21, 0, 0, 0), 0xFF000000, addr(10, 9, 0, 254))), kViprOk);
    EXPECT_TRUE(hasEntry(addr(21, 0, 0, 0), 8)) << "the layer still runs, with its agent";
    setState(ethPort(1), kDown);
    int removals = 0;
    for (const auto& r : agent->requests)
      if (r.number == hal::HalViprFwdRmReq::kNumber &&
          r.u32(hal::HalViprFwdRmReq::kEntry + hal::hal_vipr_fwd_entry_rm_s::kDestination) == addr(20, 0, 0, 0))
        ++removals;
    EXPECT_EQ(removals, 0) << "nothing to withdraw of the entry that failed";
    EXPECT_FALSE(hasEntry(addr(21, 0, 0, 0), 8));
  });
}

TEST_F(Routes, StateChangesAreReportedOnTheInterface) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 9, 0, 1), 0xFFFF0000), 0u);
    const int active = events(kEvtRtActive);
    EXPECT_GE(active, 2) << "the host route and the subnet";
    setState(ethPort(1), kDown);
    EXPECT_EQ(events(kEvtRtInactive), 2);
    const SeenEvent* down = last(kEvtRtInactive);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->word(loadmod::EVT_HEADER_BYTES + kLayerEvtNameBytes), 10u) << "10.9.0.1/32, the last in order";
    EXPECT_EQ(down->word(loadmod::EVT_HEADER_BYTES + kLayerEvtNameBytes + 16), 32u);
    std::string name;
    ViprDnlink* lif = dnlink(ethPort(1));
    act([&] { name = lif->lif_nameStr(); });
    EXPECT_EQ(down->text(loadmod::EVT_HEADER_BYTES), name.substr(0, kLayerEvtNameBytes - 1)) << "the interface it left";
  });
}

// A random table in the layer: routes by next hop over two interfaces and
// one that is down, masks of any shape, host routes; the lookup answers as
// the walk over every route.
TEST_F(Routes, TheLookupAnswersAsTheWalkOverEveryRoute) {
  run({}, [&] {
    start();
    ASSERT_EQ(addAddress(ethPort(1), addr(10, 0, 0, 1), 0xFF000000), 0u);
    ASSERT_EQ(addAddress(ethPort(2), addr(11, 0, 0, 1), 0xFF000000), 0u);
    ASSERT_EQ(addAddress(ethPort(3), addr(12, 0, 0, 1), 0xFF000000), 0u);
    std::mt19937 random(35);
    const auto randomMask = [&] {
      switch (random() % 4) {
        case 0: return uint32_t(random());  // any bits
        case 1: return kHost;               // a host route
        default: return prefix(random() % 33);
      }
    };
    std::vector<uint32_t> destinations;
    act([&] {
      for (int i = 0; i < 1500; ++i) {
        // Few distinct high octets, so that prefixes overlap.
        IpRtCfg cfg;
        cfg.mask = randomMask();
        cfg.destination = (uint32_t(random() % 8 + 20) << 24 | (random() & 0xFFFFFF)) & cfg.mask;
        cfg.next_hop = addr(10 + random() % 3, 0, 0, 254);
        cfg.type = IpRtCfg::kRemote;
        table().addIpRt(cfg, kIpRtProtoLocal, false);
        destinations.push_back(cfg.destination);
      }
    });
    setState(ethPort(3), kDown);
    act([&] {
      std::set<bool> states;
      table().forEachRt([&](const ViprRt& rt) { states.insert(rt.active()); });
      EXPECT_EQ(states.size(), 2u) << "active and inactive routes";
      int answered = 0;
      for (int i = 0; i < 6000; ++i) {
        const uint32_t at = i % 2 ? destinations[random() % destinations.size()] | (random() & 0xFF) : random();
        const ViprRt* expected = walkBestRt(table(), at);
        ASSERT_EQ(table().findBestRt(at), expected) << std::hex << at;
        answered += expected != nullptr;
      }
      EXPECT_GT(answered, 1500);
    });
  });
}

TEST(RouteHelpers, TypeTextsAndPrefixLengths) {
  EXPECT_STREQ(rtTypeStr(IpRtCfg::kInternal), "internal");
  EXPECT_STREQ(rtTypeStr(IpRtCfg::kLocal), "local");
  EXPECT_STREQ(rtTypeStr(IpRtCfg::kReject), "normal");
  EXPECT_STREQ(rtTypeStr(IpRtCfg::kRemote), "normal");
  struct Case {
    uint32_t mask, length;
  } const cases[] = {{0, 0}, {0x80000000, 1}, {0xFFFFFF00, 24}, {kHost, 32}, {0xFF00FF00, 8}, {0x7FFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(ipMaskLen(c.mask), c.length) << std::hex << c.mask;
}

// The index alone against the walk, over many small random tables whose
// masks are of every shape.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): random tables against the walk, in one test
TEST(RouteIndex, AnswersAsTheWalkForMasksOfAnyShape) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::map<IpRtKey, bool, ltrt> routes;  // active or not
    IpRtMaskIndex<const IpRtKey> index;
    const int n = 1 + int(random() % 64);
    for (int i = 0; i < n; ++i) {
      const uint32_t mask = random() % 3 ? prefix(random() % 33) : uint32_t(random());
      const uint32_t destination = (0x0A000000 | (random() & 0x00FF00FF)) & mask;
      routes[{destination, mask}] = random() % 4 != 0;
    }
    for (auto& [key, active] : routes)
      if (active) index.add(key.destination, key.mask, &key);
    // Removing keys it never had leaves the index as it was.
    for (auto& [key, active] : routes)
      if (!active) index.remove(key.destination, key.mask);
    for (int probe = 0; probe < 200; ++probe) {
      const uint32_t at = 0x0A000000 | (random() & 0x00FF00FF);
      const IpRtKey* expected = nullptr;
      for (auto& [key, active] : routes)
        if (active && (at & key.mask) == key.destination && (!expected || key.mask > expected->mask)) expected = &key;
      ASSERT_EQ(index.best(at), expected) << std::hex << at;
    }
  }
}

// Groups large enough to keep their filter of upper halves, through adds
// and removals: the index still answers as the walk.
TEST(RouteIndex, LargeGroupsAnswerAsTheWalkThroughRemovals) {
  std::mt19937 random(7);
  const uint32_t masks[] = {prefix(12), prefix(20), prefix(28), 0xFF0FF0FF, kHost};
  std::map<IpRtKey, bool, ltrt> routes;  // filed or removed
  IpRtMaskIndex<const IpRtKey> index;
  for (int i = 0; i < 4000; ++i) {
    const uint32_t mask = masks[random() % std::size(masks)];
    routes[{uint32_t(0x0A000000 | (random() & 0x00FFFFFF)) & mask, mask}] = true;
  }
  for (auto& [key, filed] : routes) index.add(key.destination, key.mask, &key);
  for (auto& [key, filed] : routes)
    if (random() % 2) {
      index.remove(key.destination, key.mask);
      filed = false;
    }
  std::vector<const IpRtKey*> all;
  for (auto& [key, filed] : routes) all.push_back(&key);
  for (int probe = 0; probe < 4000; ++probe) {
    const IpRtKey& near = *all[random() % all.size()];
    const uint32_t at =
        uint32_t(probe % 2 ? 0x0A000000 | (random() & 0x00FFFFFF) : near.destination | (random() & ~near.mask));
    const IpRtKey* expected = nullptr;
    for (auto& [key, filed] : routes)
      if (filed && (at & key.mask) == key.destination && (!expected || key.mask > expected->mask)) expected = &key;
    ASSERT_EQ(index.best(at), expected) << std::hex << at;
  }
}

}  // namespace
}  // namespace strata::test
