// The IP routing module's routes: routes of prefix length 0 and 1 as
// derived /2 routes with their eclipse, the route entry, the kinds of
// interface a route leads to, firewall route services, route queries, the
// forwarding parameters and batches checked against their requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "ose/bytes.h"
#include "vipr_fixture.h"

namespace hal::test {
namespace {

// The helpers read back what was written to the NPs from the calls the fake driver recorded, so
// they need its recording switched on. They match on the address alone, and the tests that use
// them keep to one realm.
class SvcViprRoutes : public ViprTest {
 protected:
  // The out-interface field of the latest route entry written for the
  // address.
  uint32_t lastOutField(uint32_t address) {
    // Later calls overwrite earlier ones, so the newest write wins. 0xDEAD comes back if the
    // address was not written at all.
    uint32_t out = 0xDEAD;
    for (const auto& c : driver->callsOf(NpddCall::ipps_add_ucForwardingEntry))
      if (ose::get32(c.records.data(), 8) == address) out = ose::get32(c.records.data(), 32);
    return out;
  }
  // A LAG the link-aggregation module knows, with its trunk interface.
  void putLag(uint32_t lagIfIndex, uint32_t handle) {
    act([&] {
      SvcMod_ASO_LagInterface_Object* lag = module->agent.lag.interfaces->add(key(lagIfIndex), 1);
      ASSERT_NE(lag, nullptr);
      // The handle is what a route over the LAG must carry in its entry, in place of the LAG's
      // interface index.
      lag->trunkId = 5;
      lag->interfaceHandle = handle;
    });
  }
  uint16_t lastFlags(uint32_t address) {
    // A result of 0 means that no entry was written for the address, as the routes taken in these
    // tests have at least flag 0x0001.
    uint16_t flags = 0;
    for (const auto& c : driver->callsOf(NpddCall::ipps_add_ucForwardingEntry))
      if (ose::get32(c.records.data(), 8) == address) flags = ose::get16(c.records.data(), 42);
    return flags;
  }
};

constexpr uint32_t kLag = 0x60000001, kLagHandle = 0x4005;

// A route of length 0 is held as four /2 routes, at 0, 64, 128 and 192 in the first octet. They
// show t2, while an explicit /2 shows t1 and a quarter of the high /1 shows t3.
const std::vector<std::string> kDefaultQuarters{"0.0.0.0/2 t2 f0001 on 3000", "64.0.0.0/2 t2 f0001 on 3000",
                                                "128.0.0.0/2 t2 f0001 on 3000", "192.0.0.0/2 t2 f0001 on 3000"};

// The explicit quarter hides the derived one for as long as it exists. Its removal must write the
// default's quarter again, or a fourth of the address space would be left without a route.
TEST_F(SvcViprRoutes, ADefaultRouteIsFourQuartersAndAnExplicitQuarterReplacesOneUntilItGoes) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(routesAdd(3, {{ip(9, 9, 9, 9), 0, ip(10, 0, 0, 1), kPort1}}), kOk);
    EXPECT_EQ(routeTable(3), kDefaultQuarters);
    ASSERT_EQ(routesAdd(3, {{ip(64, 0, 0, 0), 2, ip(10, 0, 0, 2), kPort2}}), kOk);
    std::vector<std::string> replaced = kDefaultQuarters;
    replaced[1] = "64.0.0.0/2 t1 f0001 on 3000";
    EXPECT_EQ(routeTable(3), replaced);
    // The table text does not show the interface, so the handle is checked to see that the NP
    // entry really changed.
    EXPECT_EQ(lastOutField(ip(64, 0, 0, 0)), kHandle2);
    ASSERT_EQ(routesRm(3, {{ip(64, 0, 0, 0), 2}}), kOk);
    EXPECT_EQ(routeTable(3), kDefaultQuarters);
    EXPECT_EQ(lastOutField(ip(64, 0, 0, 0)), kHandle1) << "the default's quarter came back";
    EXPECT_EQ(ringCount("Reinstating plZero route to 64.0.0.0 (if 0x80000001) that was eclipsed by route with pl=2"),
              1);
    // One remove of the /0 route takes its four quarters along.
    ASSERT_EQ(routesRm(3, {{0, 0}}), kOk);
    EXPECT_TRUE(routeTable(3).empty());
  });
}

TEST_F(SvcViprRoutes, AHighSlashOneRouteTakesTwoQuartersAndGivesThemBackToTheDefault) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(routesAdd(3, {{0, 0, ip(10, 0, 0, 1), kPort1}}), kOk);
    ASSERT_EQ(routesAdd(3, {{ip(200, 1, 1, 1), 1, ip(10, 0, 0, 2), kPort2}}), kOk);
    EXPECT_EQ(routeTable(3),
              (std::vector<std::string>{"0.0.0.0/2 t2 f0001 on 3000", "64.0.0.0/2 t2 f0001 on 3000",
                                        "128.0.0.0/2 t3 f0001 on 3000", "192.0.0.0/2 t3 f0001 on 3000"}));
    EXPECT_EQ(lastOutField(ip(192, 0, 0, 0)), kHandle2);
    // A default added again is eclipsed where the /1 route holds.
    ASSERT_EQ(routesAdd(3, {{0, 0, ip(10, 0, 0, 1), kPort1}}), kOk);
    // The repeated default must not write over a quarter that the longer prefix holds.
    EXPECT_EQ(lastOutField(ip(192, 0, 0, 0)), kHandle2);
    ASSERT_EQ(routesRm(3, {{ip(128, 0, 0, 0), 1}}), kOk);
    EXPECT_EQ(routeTable(3), kDefaultQuarters);
    // Both quarters are checked, since each one has to be given back to the default on its own.
    EXPECT_EQ(lastOutField(ip(128, 0, 0, 0)), kHandle1);
    EXPECT_EQ(lastOutField(ip(192, 0, 0, 0)), kHandle1);
    EXPECT_EQ(ringCount("remove plOneHigh route but is doesn't exist??"), 0);
    // A second remove of the /1 route is answered kOk and leaves just a trace. It must not touch
    // the quarters at 128 and 192, which are the default's again.
    ASSERT_EQ(routesRm(3, {{ip(128, 0, 0, 0), 1}}), kOk);
    EXPECT_EQ(ringCount("remove plOneHigh route but is doesn't exist??"), 1);
    EXPECT_EQ(routeTable(3), kDefaultQuarters) << "the default's quarters are not the /1 route's to delete";
  });
}

// The reverse order of the first test: the explicit quarter is there before the default, so the
// derived one is held back and not put in and replaced.
TEST_F(SvcViprRoutes, ADefaultAddedOverAnExplicitQuarterLeavesItAndARemoveOfNothingSucceeds) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(routesAdd(3, {{ip(64, 0, 0, 0), 2, ip(10, 0, 0, 2), kPort2}}), kOk);
    // The add succeeds although only three of the four quarters go in.
    EXPECT_EQ(routesAdd(3, {{0, 0, ip(10, 0, 0, 1), kPort1}}), kOk);
    std::vector<std::string> expected = kDefaultQuarters;
    expected[1] = "64.0.0.0/2 t1 f0001 on 3000";
    EXPECT_EQ(routeTable(3), expected);
    EXPECT_EQ(lastOutField(ip(64, 0, 0, 0)), kHandle2);
    EXPECT_EQ(ringCount("Derived route to 64.0.0.0 is eclipsed so is not being added"), 1);
    // No such route was added, and the remove still counts as done.
    EXPECT_EQ(routesRm(3, {{ip(172, 16, 0, 0), 12}}), kOk);
    EXPECT_EQ(routeTable(3), expected);
  });
}

TEST_F(SvcViprRoutes, TheEntryCarriesTheRouteWithThePrefixLengthReadAsAWord) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // The interface gives the entry its context: 0x021 from the low part of 0x00050021.
    ASSERT_EQ(ifAdd(3, kPort1, 0x00050021), kOk);
    ASSERT_EQ(routesAdd(3, {{ip(10, 1, 2, 3), 24, ip(10, 0, 0, 1), kPort1}}), kOk);
    auto adds = driver->callsOf(NpddCall::ipps_add_ucForwardingEntry);
    // One call serves both NPs.
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].targets, kNp2 | kNp3);
    // The buffer starts out as zeros, so the comparison below also fails on a byte that is set
    // where nothing is expected.
    Bytes expected(SvcMod_ASO_Fwd_Object::kEntryBytes);
    uint8_t* e = expected.data();
    ose::put16(e, 0, 3);
    ose::put16(e, 4, 24);
    ose::put32(e, 8, ip(10, 1, 2, 0));
    ose::put8(e, 16, 1);  // no counter
    ose::put8(e, 24, 100);
    ose::put8(e, 25, 100);
    ose::put32(e, 32, kHandle1);
    ose::put32(e, 36, ip(10, 0, 0, 1));
    ose::put16(e, 40, 0x021);
    ose::put16(e, 42, 0x0001);
    EXPECT_EQ(adds[0].records, expected);
    EXPECT_EQ(routeTable(3), std::vector<std::string>{"10.1.2.0/24 t1 f0001 on 3000"});
  });
}

TEST_F(SvcViprRoutes, EachKindOfInterfaceGivesItsRouteItsFlags) {
  // Flag 0x0001 is in each route taken here. A next hop of 0 on a port or LAG makes a local
  // subnet, 0x0041; interface 0 leads to the control point, 0x0005. The context is that of the
  // realm's interface, 0x021 or 0x022, and 0 where the realm has none, apart from the 4094 of
  // virtual services.
  const struct {
    const char* name;
    RouteOf route;
    bool taken;
    uint16_t flags, context;
    const char* trace;
  } cases[] = {
      {"to the control point", {ip(10, 1, 0, 0), 16, ip(1, 1, 1, 1), 0}, true, 0x0005, 0, "add route to CP: realm 3"},
      {"local subnet", {ip(10, 2, 0, 0), 16, 0, kPort1}, true, 0x0041, 0x021, "add local-subnet route: realm 3"},
      {"virtual services", {ip(10, 3, 0, 0), 16, 0, 0x10000005}, true, 0x8001, 4094, "add CORRAL route"},
      {"another realm", {ip(10, 4, 0, 0), 16, ip(10, 9, 9, 9), 0x40070000}, true, 0x1001, 0, "dest realm: 7"},
      {"VLAN next hop without ARP",
       {ip(10, 5, 0, 0), 16, ip(10, 9, 9, 9), 0x50000010},
       true,
       0x2005,
       0,
       "add vlan route, no arp entry"},
      {"VLAN subnet", {ip(10, 6, 0, 0), 16, 0, 0x50000010}, true, 0x2005, 0, "add DASVI route"},
      {"VLAN broadcast",
       {ip(10, 7, 0, 0), 16, 0, 0x50000012, 1},
       true,
       0x4001,
       0,
       "adding route to vlan if: 0x50000012"},
      {"VLAN broadcast, a VLAN the module lacks",
       {ip(10, 12, 0, 0), 16, 0, 0x50000011, 1},
       false,
       0,
       0,
       "can't get MID for vlan: 0x50000011"},
      {"LAG next hop",
       {ip(10, 8, 0, 0), 16, ip(10, 9, 9, 9), kLag},
       true,
       0x0001,
       0x022,
       "add normal LAG route: realm 3, 10.8.0.0/16, nexthop: 10.9.9.9 if: 0x60000001"},
      {"LAG local subnet",
       {ip(10, 13, 0, 0), 16, 0, kLag},
       true,
       0x0041,
       0x022,
       "add LAG local-subnet route: realm 3, 10.13.0.0/16, if: 0x60000001"},
      {"LAG the module lacks",
       {ip(10, 14, 0, 0), 16, ip(10, 9, 9, 9), 0x60000009},
       false,
       0,
       0,
       "invalid LAG if: 0x60000009"},
      {"management port",
       {ip(10, 9, 0, 0), 16, 0, 0x70000001},
       false,
       0,
       0,
       "invalid interface type (7) for fwd entry, entry being ignored"},
      {"unknown port", {ip(10, 10, 0, 0), 16, 0, 0x80000077}, false, 0, 0, "invalid if: 0x80000077"},
      {"a type no layer has",
       {ip(10, 11, 0, 0), 16, 0, 0x20000001},
       false,
       0,
       0,
       "invalid interface type (2) for fwd entry, entry being ignored"},
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // Realm 7 is the destination of interface 0x40070000. Its subscriber 9 differs from the
    // default so that it can be recognised in the route.
    ASSERT_EQ(realmAdd(7, 9), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, 0x21), kOk);
    ASSERT_EQ(ifAdd(3, kLag, 0x22), kOk);
    // The interface on the LAG was added before the LAG itself, which costs it its IP settings but
    // not its place in the realm. The routes need the LAG, so it has to be here before the loop.
    putLag(kLag, kLagHandle);
    // The two values differ so that the check can tell which of them the broadcast route took.
    constexpr uint32_t kFloodMid = 0x65, kCpFloodMid = 0x66;
    act([&] {
      // Only VLAN 0x50000012 is put in. The case with 0x50000011 relies on its absence.
      SvcMod_ASO_Vlan_Object* vlan = vipr().npAgent->vlan.vlanTable.add(key(0x50000012));
      ASSERT_NE(vlan, nullptr);
      vipr().npAgent->vlan.vlanTable.setFloodMids(*vlan, kFloodMid, kCpFloodMid);
    });
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(routesAdd(3, {c.route}), c.taken ? kOk : kRefused);
      EXPECT_EQ(ringCount(c.trace), 1);
      // The installed mask is filled in when the NPs complete the write, so it can be read only
      // after settling.
      settle();
      act([&] {
        SvcMod_ASO_Fwd_Object* route = realm(3)->m_fwdTable->find(key(c.route.address, 16), 0);
        // A failed ASSERT leaves the lambda, and the next line leaves it for refused routes, so
        // the pointer below is not null.
        ASSERT_EQ(route != nullptr, c.taken) << "a refused route is not kept";
        if (!route) return;
        EXPECT_EQ(route->m_actionFlags, c.flags);
        EXPECT_EQ(route->m_context, c.context);
        EXPECT_EQ(route->installed, kNp2 | kNp3);
      });
    }
    act([&] {
      SvcMod_ASO_Fwd_Object* interRealm = realm(3)->m_fwdTable->find(key(ip(10, 4, 0, 0), 16));
      // For a route into another realm this field holds the number of that realm and not an
      // interface handle.
      EXPECT_EQ(interRealm->m_outItfHandle, 7u);
      EXPECT_EQ(interRealm->m_targetPort, 9) << "the destination realm's subscriber";
      EXPECT_EQ(realm(3)->m_fwdTable->find(key(ip(10, 7, 0, 0), 16))->m_outItfHandle, kCpFloodMid)
          << "flooded with the control point";
      // A route to a VLAN subnet also creates this second entry, from which host routes are later
      // made.
      EXPECT_NE(realm(3)->findDasviFwdEntry(ip(10, 6, 0, 0), 16), nullptr);
    });
    for (uint32_t lagRoute : {ip(10, 8, 0, 0), ip(10, 13, 0, 0)})
      EXPECT_EQ(lastOutField(lagRoute), kLagHandle) << "the trunk interface's handle";
    // The subnet's route replaced, its DASVI entry goes.
    ASSERT_EQ(routesAdd(3, {{ip(10, 6, 0, 0), 16, 0, kPort1}}), kOk);
    // The route was added again with the same prefix but on a port. It replaces the old one in
    // place, and the entry for the VLAN subnet must not outlive it.
    act([&] { EXPECT_EQ(realm(3)->findDasviFwdEntry(ip(10, 6, 0, 0), 16), nullptr); });
  });
}

TEST_F(SvcViprRoutes, AHostRouteOfAVlanSubnetComesWithItsArpEntryAndIsNotTheIpLayersToRemove) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // The subnet's route comes first, because it creates the entry that addHostFwdEntry is called
    // on below.
    ASSERT_EQ(routesAdd(3, {{ip(10, 6, 0, 0), 16, 0, 0x50000010}}), kOk);
    const uint32_t host = ip(10, 6, 1, 2);
    act([&] {
      SvcMod_VIPR_RealmInfo* r = realm(3);
      // The ARP entry is built by hand, with a handle of its own that can be traced into the host
      // route.
      auto arp = std::make_unique<SvcMod_VIPR_Arp_Entry>(&module->agent, r, host, 0x50000010);
      arp->m_outItfHandle = 0x7777;
      // The plain pointer is taken before the move, which leaves arp null. The object itself stays
      // where it is, owned by the realm's map from then on.
      SvcMod_VIPR_Arp_Entry* entry = arp.get();
      r->m_arpEntries[{host, 0x50000010}] = std::move(arp);
      r->findDasviFwdEntry(ip(10, 6, 0, 0), 16)->addHostFwdEntry(entry, r->m_fwdTable->find(key(ip(10, 6, 0, 0), 16)));
    });
    EXPECT_EQ(routeTable(3),
              (std::vector<std::string>{"10.6.0.0/16 t1 f2005 on 3000", "10.6.1.2/32 t1 f0001 on 3000"}));
    // The host route goes out through the handle of its ARP entry.
    EXPECT_EQ(lastOutField(host), 0x7777u);
    // The /32 belongs to the ARP entry, so a remove request for it is refused and the route stays.
    EXPECT_EQ(routesRm(3, {{host, 32}}), kRefused);
    EXPECT_EQ(ringCount("Trying to delete DASVI HOST ROUTE!!!!"), 1);
    // A route inside the subnet takes the host over.
    ASSERT_EQ(routesAdd(3, {{ip(10, 6, 1, 0), 24, ip(10, 0, 0, 1), kPort1}}), kOk);
    EXPECT_EQ(routeTable(3),
              (std::vector<std::string>{"10.6.0.0/16 t1 f2005 on 3000", "10.6.1.0/24 t1 f0001 on 3000"}));
    // The ARP entry's removal leaves the routes of the realm alone.
    EXPECT_EQ(arpRm(3, host, 0x50000010), kOk);
    // The host route went earlier, so removing the ARP entry has no route left to take away.
    EXPECT_EQ(routeTable(3).size(), 2u);
  });
}

TEST_F(SvcViprRoutes, AQueryAsksTheLocalNpAndAMulticastOneNone) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    ASSERT_EQ(ifAdd(3, kPort1, 0x00050021), kOk);
    FakeNpdd::Answer a;
    a.build = [](const FakeNpdd::Call&, uint32_t, FakeNpdd::Upcall& u) {
      Bytes r(152);
      ose::put16(r.data(), 8, 8);
      ose::put32(r.data(), 12, ip(10, 0, 0, 0));
      ose::put32(r.data(), 20, 1);
      ose::put32(r.data(), 32, kHandle1);
      ose::put32(r.data(), 36, ip(10, 0, 0, 1));
      ose::put16(r.data(), 40, 0x021);
      u.data = r;
    };
    driver->answer(NpddCall::ipps_query_ucForwardingEntry, a);
    const auto query = [&](uint32_t address, uint16_t length) {
      return request(HalViprFwdQueryReq::kNumber, HalViprFwdQueryReq::kSize, [&](ose::SIGNAL* sig) {
        ose::put32(sig, 28, 3);
        ose::put32(sig, 36, address);
        ose::put16(sig, 40, length);
      });
    };
    EXPECT_EQ(header(query(ip(224, 1, 2, 3), 32)), kRefused);
    EXPECT_EQ(ringCount("Ignoring multicast forward query (ip: 224.1.2.3)"), 1);
    EXPECT_EQ(callsOf(NpddCall::ipps_query_ucForwardingEntry), 0u);

    ose::SIGNAL* reply = query(ip(10, 1, 2, 3), 16);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
    EXPECT_EQ(ose::get32(reply, 36), ip(10, 1, 0, 0)) << "the address masked";
    EXPECT_EQ(ose::get32(reply, 48), ip(10, 0, 0, 0));
    EXPECT_EQ(ose::get16(reply, 52), 8);
    EXPECT_EQ(ose::get32(reply, 56), ip(10, 0, 0, 1));
    // The NP knows just the context 0x021. The module turns it back into the full id 0x00050021,
    // which works because the interface was added above.
    EXPECT_EQ(ose::get32(reply, 60), 0x00050021u) << "the interface of the entry's context";
    EXPECT_EQ(ose::get32(reply, 64), kHandle1);
    ose::free_buf(&reply);
    auto asked = driver->callsOf(NpddCall::ipps_query_ucForwardingEntry);
    ASSERT_EQ(asked.size(), 1u);
    // One NP is enough for a query, while adds go to both.
    EXPECT_EQ(asked[0].targets, kNp2);
  });
}

// The service is tied to a next hop, not to a route. It redirects the routes that exist, catches
// those added later, and on its removal each route must get back the handle of its own interface.
TEST_F(SvcViprRoutes, AFirewallServiceTakesItsNextHopsRoutesAndGivesThemTheirHandleBack) {
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    // Two next hops, so that the second route shows what the service leaves alone.
    ASSERT_EQ(
        routesAdd(3, {{ip(10, 1, 0, 0), 16, ip(10, 0, 0, 1), kPort1}, {ip(10, 2, 0, 0), 16, ip(10, 0, 0, 2), kPort1}}),
        kOk);
    act([&] { EXPECT_EQ(module->agent.corral.addRouteService(3, ip(10, 0, 0, 1), 0x77), 0); });
    // The service rewrites the routes without a request that could be waited for, so the test
    // settles before it looks at the writes.
    settle();
    EXPECT_EQ(lastOutField(ip(10, 1, 0, 0)), 0x77u) << "the PCB in place of the handle";
    // 0x0010 is added to the plain 0x0001 while the service holds the route.
    EXPECT_EQ(lastFlags(ip(10, 1, 0, 0)), 0x0011);
    EXPECT_EQ(lastOutField(ip(10, 2, 0, 0)), kHandle1);
    // This route uses kPort2, so its handle after the removal cannot be mixed up with that of the
    // first.
    ASSERT_EQ(routesAdd(3, {{ip(10, 3, 0, 0), 16, ip(10, 0, 0, 1), kPort2}}), kOk);
    EXPECT_EQ(lastOutField(ip(10, 3, 0, 0)), 0x77u) << "a new route through the service";
    putLag(kLag, kLagHandle);
    ASSERT_EQ(routesAdd(3, {{ip(10, 4, 0, 0), 16, ip(10, 0, 0, 1), kLag}}), kOk);
    EXPECT_EQ(lastOutField(ip(10, 4, 0, 0)), 0x77u) << "a LAG route through the service";
    // 119 is 0x77 in decimal.
    EXPECT_EQ(ringCount("add LAG firewall route: realm 3, 10.4.0.0/16, nexthop: 10.0.0.1 pcbIndex: 119"), 1);
    act([&] {
      EXPECT_EQ(module->agent.corral.removeRouteService(3, ip(10, 0, 0, 1)), 0);
      // The second remove finds no service any more and returns -1.
      EXPECT_EQ(module->agent.corral.removeRouteService(3, ip(10, 0, 0, 1)), -1);
      EXPECT_EQ(vipr().addRouteService(8, ip(10, 0, 0, 1), 1), int(UNEXPECTED_ERROR)) << "a realm never added";
    });
    settle();
    EXPECT_EQ(lastOutField(ip(10, 1, 0, 0)), kHandle1);
    EXPECT_EQ(lastFlags(ip(10, 1, 0, 0)), 0x0001);
    // The routes went through the same service but come back with different handles: port 1, port
    // 2 and the trunk of the LAG.
    EXPECT_EQ(lastOutField(ip(10, 3, 0, 0)), kHandle2);
    EXPECT_EQ(lastOutField(ip(10, 4, 0, 0)), kLagHandle);
  });
}

TEST_F(SvcViprRoutes, TheSevenForwardingParametersGoToTheOwnNpWithTheControlPointOfThePlatform) {
  // The NP and the control point's blade and port depend on the platform, so the module is started
  // once for each case.
  const struct {
    agent_plat_type_t platform;
    uint32_t np;
    uint16_t cpBlade;
    uint8_t cpPort;
  } cases[] = {{agent_plat_type_t::Vorn, 2, 2, 65},
               {agent_plat_type_t::SimTrelis, 0, 0, 0},
               {agent_plat_type_t::Dulvex, 3, 3, 65}};
  // type, to the control point, +10, code, value.
  const struct {
    uint16_t type;
    bool cp;
    uint16_t word10, code;
    uint32_t value;
  } records[] = {{5, true, 0, 0xC2, 2}, {12, true, 0, 0xC2, 2}, {6, false, 0x0FFF, 0x40, 0}, {0, true, 0, 0x80, 1},
                 {4, true, 0, 0x82, 2}, {2, true, 0, 0x80, 1},  {3, true, 0, 0x82, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.platform));
    runVipr(
        [&] {
          // The test sends no request of its own here; the records are written while the module
          // starts.
          auto sent = driver->callsOf(NpddCall::ipps_configure_forwardingParms);
          ASSERT_EQ(sent.size(), 1u);
          EXPECT_EQ(sent[0].targets, np_bit(c.np));
          EXPECT_EQ(sent[0].count, 7u);
          // Seven records of 24 bytes make 168, and bytes not set below are expected to be zero.
          Bytes expected(7 * 24);
          for (size_t i = 0; i < 7; ++i) {
            uint8_t* r = expected.data() + i * 24;
            ose::put16(r, 0, records[i].type);
            ose::put16(r, 2, 24);
            ose::put16(r, 4, 1);
            // A record is aimed either at the control point of the platform or at the module's own
            // NP, and blade and port have to be chosen together.
            ose::put16(r, 6, records[i].cp ? c.cpBlade : uint16_t(c.np));
            ose::put8(r, 8, records[i].cp ? c.cpPort : 64);
            ose::put16(r, 10, records[i].word10);
            ose::put16(r, 12, records[i].code);
            ose::put32(r, 16, records[i].value);
          }
          EXPECT_EQ(sent[0].records, expected);
          act([&] {
            aso_object_key_t k = key(0);
            // The seven records share a single object under key 0, marked as installed once the NP
            // has answered.
            EXPECT_EQ(vipr().m_fwdParmsTable->find(k)->installed, np_bit(c.np)) << "the NP answered";
          });
        },
        c.np, c.platform);
  }
}

TEST_F(SvcViprRoutes, BatchesAreCheckedAgainstTheirRequestBeforeAnyEntry) {
  // The four batch requests share one header and differ in the size of an entry, which decides how
  // many entries fit.
  const struct {
    ose::SIGSELECT number;
    uint32_t entryBytes;
  } kinds[] = {{HalViprFwdAddReq::kNumber, 20},
               {HalViprFwdRmReq::kNumber, 8},
               {HalViprArpAddReq::kNumber, 16},
               {HalViprArpRmReq::kNumber, 8}};
  runVipr([&] {
    ASSERT_EQ(realmAdd(3), kOk);
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.number);
      // The count claimed in the request and the room really allocated are set apart, so that the
      // two can disagree.
      const auto batch = [&](uint32_t realmNo, uint16_t count, uint32_t room) {
        return answer(k.number, ose::OSBUFSIZE(36 + k.entryBytes * room), [&](ose::SIGNAL* sig) {
          ose::put32(sig, 28, realmNo);
          ose::put16(sig, 32, count);
          // The entries are filled in so that a refusal comes from the count or the realm and not
          // from empty entries.
          for (uint32_t i = 0; i < room; ++i) {
            ose::put32(sig, 36 + i * k.entryBytes, ip(10, 1, uint8_t(i), 0));
            ose::put32(sig, 40 + i * k.entryBytes, k.entryBytes == 16 ? kPort1 : 24);
            if (k.entryBytes == 16) ose::put8(sig, 49 + i * 16, 1);
          }
        });
      };
      // Three entries are claimed and two fit; the answer carries the claimed count as its detail.
      EXPECT_EQ(batch(3, 3, 2), (ViprAnswer{1, INVALID_ARG, 3}));
      EXPECT_EQ(batch(3, 0, 1), kRefused);
      EXPECT_EQ(batch(255, 1, 1), kRefused);
      // Realm 40 is a possible number but was not added, unlike 255, which is out of range.
      EXPECT_EQ(batch(40, 1, 1), kRefused);
    }
    // The request has 36 + 2 * 20 = 76 bytes, while three entries would need 96.
    EXPECT_EQ(ringCount("3 entries of 20 bytes do not fit a request of 76 bytes"), 1);
    // Once for each of the four kinds of request.
    EXPECT_EQ(ringCount("numEntries == 0"), 4);
    EXPECT_TRUE(routeTable(3).empty());
    act([&] { EXPECT_TRUE(realm(3)->m_arpEntries.empty()); });
    // A prefix length above 32 ends its batch; the entries before it stay.
    EXPECT_EQ(routesAdd(3, {{ip(10, 1, 0, 0), 16}, {ip(10, 2, 0, 0), 33}, {ip(10, 3, 0, 0), 16}}),
              (ViprAnswer{1, INVALID_ARG, 33}));
    // The answer names the bad length, 33. The first route stays, and the third, valid in itself,
    // is not reached.
    EXPECT_EQ(routeTable(3), std::vector<std::string>{"10.1.0.0/16 t1 f0041 on 3000"});
    EXPECT_EQ(routesRm(3, {{ip(10, 1, 0, 0), 40}}), (ViprAnswer{1, INVALID_ARG, 40}));
    // The remove with length 40 is refused in the same way and does not touch the /16 route.
    EXPECT_EQ(routeTable(3).size(), 1u);
  });
}

// 100,000 routes of realm 0 in batches: each batch is answered, every route
// is kept and installed on the NP once its completion came, the memory
// grows by a bounded amount per route, and removing them all gives it back.
TEST_F(SvcViprRoutes, AHundredThousandRoutesComeAndGoInBatchesAndGiveTheirMemoryBack) {
  // The routes go in 500 batches. 100,000 is above the 4096 of an ordinary subscriber and below
  // the system's limit of 131072.
  constexpr uint32_t kRoutes = 100000, kBatch = 200;
  const auto batch = [&](uint32_t first) {
    std::vector<RouteOf> routes;
    for (uint32_t i = first; i < std::min(first + kBatch, kRoutes); ++i)
      routes.push_back({ip(10, 0, 0, 0) + (i << 8), 24, ip(192, 0, 2, 1), kPort1});
    return routes;
  };
  const auto installed = [&] {
    size_t count = 0;
    // The count is taken from the objects themselves, so a route that was answered but not
    // completed by the NPs is left out.
    act([&] {
      for (const auto& [key, object] : realm(0)->m_fwdTable->objects)
        count += static_cast<SvcMod_ASO_Fwd_Object*>(object)->installed != 0;
    });
    return count;
  };
  runVipr([&] {
    ASSERT_EQ(realmAdd(0), kOk);
    driver->recording = false;  // what the fake keeps would count as the module's
    // Work left over from the start must be finished before the memory is measured, or it would
    // shift the baseline.
    settle();
    const size_t before = allocatedBytes();
    for (uint32_t first = 0; first < kRoutes; first += kBatch) ASSERT_EQ(routesAdd(0, batch(first)), kOk) << first;
    settle();
    // No driver call may be open here, as its buffers would count as memory of the routes.
    EXPECT_EQ(driver->pending(), 0u);
    EXPECT_EQ(installed(), size_t(kRoutes));
    const size_t grown = allocatedBytes() - before;
    std::printf("bytes per route: %.1f\n", double(grown) / kRoutes);
    // The lower bound shows that the measurement works: the growth must cover at least the route
    // objects.
    EXPECT_GE(grown, kRoutes * sizeof(SvcMod_ASO_Fwd_Object));
    // At 512 bytes per route the whole set may take up to 51.2 million bytes.
    EXPECT_LT(grown / kRoutes, 512u) << "bytes per route";

    for (uint32_t first = 0; first < kRoutes; first += kBatch) ASSERT_EQ(routesRm(0, batch(first)), kOk) << first;
    settle();
    EXPECT_EQ(installed(), 0u);
    act([&] { EXPECT_TRUE(realm(0)->m_fwdTable->objects.empty()); });
    // The 64 KiB of slack comes to less than one byte per route, so a leak of even a small block
    // for each would show.
    EXPECT_LT(allocatedBytes(), before + 64 * 1024) << "given back";
  });
}

}  // namespace
}  // namespace hal::test
