// The IP forwarding kinds over the fake driver: the route entry by action
// flags, remove records, purges, the longest-prefix look-up, ARP entries
// and forwarding parameters.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

constexpr uint32_t kLocalNp = 2, kCpPort = 65;

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// The driver's answer records: a route's {realm, prefix length at 4,
// address at 8}, an ARP entry's {realm, interface at 4, address at 8}.
Bytes route_answer(uint32_t address, uint32_t length) {
  Bytes r(16);
  ose::put16(r.data(), 4, uint16_t(length));
  ose::put32(r.data(), 8, address);
  return r;
}

// The IP forwarding module's tables of one realm, on an agent of NP 2 (a
// Vorn board), with its routing of the IPPS upcalls.
struct IppsModule {
  IppsModule()
      : agent(kLocalNp, agent_plat_type_t::Vorn),
        routes(&agent),
        route(npdd::np_component_t::IPPS, [this](const npdd::np_upcall_s& u) { deliver(u); }) {
    routes.userHandle = arps.userHandle = parms.userHandle = route.handle;
    addNp(kNp2 | kNp3);
  }
  void addNp(np_mask_t mask) {
    routes.addNp(mask);
    arps.addNp(mask);
    parms.addNp(mask);
  }
  void deliver(const npdd::np_upcall_s& u) {
    if (u.bytes < 12) return;
    const np_mask_t bit = np_bit(u.sourceNp);
    if (u.type <= 3) {
      SvcMod_ASO_Fwd_Object* r = routes.find(key(ose::get32(u.data, 8), ose::get16(u.data, 4)), 0);
      if (!r) return;
      if (u.type == 1) r->addUpcall(bit, u.correlator, u.completion);
      if (u.type == 2) r->modifyUpcall(bit, u.correlator, u.completion);
      if (u.type == 3) r->removeUpcall(bit, u.correlator, u.completion);
    } else if (u.type >= 6 && u.type <= 8) {
      SvcMod_ASO_Arp_Object* a = arps.find(key(ose::get32(u.data, 8), ose::get32(u.data, 4)), 0);
      if (!a) return;
      if (u.type == 6) a->addUpcall(bit, u.correlator, u.completion);
      if (u.type == 7) a->modifyUpcall(bit, u.correlator, u.completion);
      if (u.type == 8) a->removeUpcall(bit, u.correlator, u.completion);
    } else if (u.type == 11) {
      if (auto* p = parms.find(key(0), 0)) p->addUpcall(bit, u.correlator, u.completion);
    }
  }

  TestAnvil agent;
  SvcMod_ASO_Fwd_Object_Table routes;
  SvcMod_ASO_Arp_Object_Table arps;
  SvcMod_ASO_FwdParms_Object_Table parms;
  UpcallRoute route;
};

class AsoIpps : public AsoTest {
 protected:
  void runIpps(const std::function<void()>& body) {
    runModule(ipps, [&] {
      // The driver answers a route's remove with its own record.
      FakeNpdd::Answer removes;
      removes.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
        u.data = route_answer(ose::get32(c.records.data(), 4), ose::get16(c.records.data(), 0));
      };
      driver->answer(NpddCall::ipps_delete_ucForwardingEntry, removes);
      body();
    });
  }
  // A route of realm 3 with the fields the cases share.
  SvcMod_ASO_Fwd_Object* newRoute(uint32_t address, uint32_t length, uint16_t flags) {
    SvcMod_ASO_Fwd_Object* r = ipps->routes.add(key(address, length));
    r->m_realm = 3;
    r->m_ipInterface = 0x12345;
    r->m_nextHop = ip(10, 0, 0, 1);
    r->m_context = 0x0777;
    r->m_actionFlags = flags;
    r->m_outItfHandle = 0x00AB00CD;
    r->m_targetPort = 9;
    r->m_pcbIndex = 0x00AB;
    return r;
  }
  std::unique_ptr<IppsModule> ipps;
};

// The entry of the route 10.1.0.0/16 of newRoute.
struct Target {
  uint8_t type = 0;
  uint16_t blade = 0;
  uint8_t port = 0;
  uint32_t outHandle = 0, nextHop = ip(10, 0, 0, 1);
};
Bytes route_entry(uint16_t flags, const Target& t, uint32_t counter = SvcMod_ASO_Fwd_Object::kNoCounter) {
  Bytes e(SvcMod_ASO_Fwd_Object::kEntryBytes);
  uint8_t* p = e.data();
  ose::put16(p, 0, 3);
  ose::put16(p, 4, 16);
  ose::put32(p, 8, ip(10, 1, 0, 0));
  ose::put8(p, 16, counter == SvcMod_ASO_Fwd_Object::kNoCounter ? 1 : 0);
  if (counter != SvcMod_ASO_Fwd_Object::kNoCounter) ose::put32(p, 20, counter);
  ose::put8(p, 24, 100);
  ose::put8(p, 25, 100);
  ose::put32(p, 32, t.outHandle);
  ose::put32(p, 36, t.nextHop);
  ose::put16(p, 40, 0x0777);
  ose::put16(p, 42, flags);
  ose::put8(p, 44, t.type);
  ose::put16(p, 46, t.blade);
  ose::put8(p, 48, t.port);
  return e;
}

TEST_F(AsoIpps, TheRouteEntryFollowsTheActionFlagsOnAddAndOnModify) {
  const Target cp{1, kLocalNp, kCpPort, 0x00AB00CD};
  const struct {
    uint16_t flags;
    Target added, modified;
  } cases[] = {
      {0x0004, cp, {1, kLocalNp, kCpPort, 0}},
      {0x8000, {1, kLocalNp, 64, 0}, {0, 0, 0, 0x00AB00CD}},
      {0x1000, {1, 0x00CD, 9, 0, 0x345}, {1, 0x00CD, 9, 0}},
      {0x4000, {0, 0, 0, 0x00AB00CD}, {0, 0, 0, 0x00AB00CD}},
      {0x0010, {0, 0, 0, 0x00AB}, {0, 0, 0, 0x00AB00CD}},
      {0x4010, {0, 0, 0, 0x00AB00CD}, {0, 0, 0, 0x00AB00CD}},
      {0x0014, {1, kLocalNp, kCpPort, 0x00AB}, {1, kLocalNp, kCpPort, 0}},
      {0x0000, {0, 0, 0, 0x00AB00CD}, {0, 0, 0, 0x00AB00CD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    runIpps([&] {
      act([&] { newRoute(ip(10, 1, 0, 0), 16, c.flags)->add(kAllNps); });
      settle();
      act([&] { ipps->routes.find(key(ip(10, 1, 0, 0), 16))->modify(kAllNps); });
      settle();
      auto adds = driver->callsOf(NpddCall::ipps_add_ucForwardingEntry);
      auto modifies = driver->callsOf(NpddCall::ipps_update_ucForwardingEntry);
      ASSERT_EQ(adds.size(), 1u);
      ASSERT_EQ(modifies.size(), 1u);
      EXPECT_EQ(adds[0].targets, kNp2 | kNp3);
      EXPECT_EQ(adds[0].records, route_entry(c.flags, c.added));
      EXPECT_EQ(modifies[0].records, route_entry(c.flags, c.modified));
      EXPECT_EQ(ipps->routes.find(key(ip(10, 1, 0, 0), 16))->installed, kNp2 | kNp3);
    });
  }
}

TEST_F(AsoIpps, ARouteWithACounterSendsItsIndexAndRemovesSendPrefixAddressAndRealm) {
  runIpps([&] {
    act([&] {
      SvcMod_ASO_Fwd_Object* r = newRoute(ip(10, 1, 0, 0), 16, 0x4000);
      r->m_counterIndex = 77;
      r->m_realm = 0x0103;
      r->add(kAllNps);
    });
    settle();
    auto adds = driver->callsOf(NpddCall::ipps_add_ucForwardingEntry);
    ASSERT_EQ(adds.size(), 1u);
    Bytes expected = route_entry(0x4000, {0, 0, 0, 0x00AB00CD}, 77);
    ose::put16(expected.data(), 0, 0x0103);
    EXPECT_EQ(adds[0].records, expected);
    EXPECT_EQ(ringCount("fwd asoAdd realm: 259, route: 10.1.0.0/16, ipInterface: 0x12345, outItfHandle: 0xAB00CD, "
                        "ActionFlags: 0x4000"),
              1);

    act([&] { ipps->routes.find(key(ip(10, 1, 0, 0), 16))->remove(kAllNps); });
    settle();
    auto removes = driver->callsOf(NpddCall::ipps_delete_ucForwardingEntry);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(removes[0].records, (Bytes{0, 16, 0, 0, 10, 1, 0, 0, 0x03, 0, 0, 0})) << "the realm's low byte";
    EXPECT_TRUE(ipps->routes.objects.empty());
  });
}

TEST_F(AsoIpps, APurgeRemovesEveryRouteFromBothNpsAndDeletesItWhenTheyAnswered) {
  runIpps([&] {
    act([&] {
      newRoute(ip(10, 0, 0, 0), 8, 0)->add(kAllNps);
      newRoute(ip(10, 1, 0, 0), 16, 0)->add(kAllNps);
    });
    settle();
    driver->answer(NpddCall::ipps_delete_ucForwardingEntry, [] {
      FakeNpdd::Answer a;
      a.delayMs = 50;
      a.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
        u.data = route_answer(ose::get32(c.records.data(), 4), ose::get16(c.records.data(), 0));
      };
      return a;
    }());
    act([&] { ipps->routes.purge(); });
    auto removes = driver->callsOf(NpddCall::ipps_delete_ucForwardingEntry);
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(ose::get32(removes[0].records.data(), 4), ip(10, 0, 0, 0)) << "in key order";
    EXPECT_EQ(ose::get32(removes[1].records.data(), 4), ip(10, 1, 0, 0));
    for (const auto& r : removes) EXPECT_EQ(r.targets, kNp2 | kNp3);
    EXPECT_EQ(ipps->routes.objects.size(), 2u) << "until the removes completed";
    ose::delay(100);
    EXPECT_TRUE(ipps->routes.objects.empty());
  });
}

TEST_F(AsoIpps, TheLongestPrefixCoveringAHostIsFound) {
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> routes;
    uint32_t host;
    int found;  // index into routes, -1 for none
  } cases[] = {
      {"the /16 over the /8", {{ip(10, 0, 0, 0), 8}, {ip(10, 1, 0, 0), 16}}, ip(10, 1, 2, 3), 1},
      {"outside the /16", {{ip(10, 0, 0, 0), 8}, {ip(10, 1, 0, 0), 16}}, ip(10, 2, 2, 3), 0},
      {"a /32 is never one", {{ip(10, 1, 2, 3), 32}}, ip(10, 1, 2, 3), -1},
      {"the default covers all", {{0, 0}}, ip(192, 168, 7, 9), 0},
      {"no route", {{ip(10, 0, 0, 0), 8}}, ip(11, 0, 0, 1), -1},
      {"the longest of three", {{ip(10, 0, 0, 0), 9}, {ip(10, 0, 0, 0), 10}, {ip(10, 0, 0, 0), 7}}, ip(10, 0, 0, 1), 1},
      {"an unmasked key covers nothing", {{ip(10, 1, 0, 0), 8}}, ip(10, 1, 0, 1), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runIpps([&] {
      act([&] {
        std::vector<SvcMod_ASO_Fwd_Object*> made;
        for (const auto& [address, length] : c.routes) made.push_back(newRoute(address, length, 0));
        EXPECT_EQ(ipps->routes.findLpm(c.host), c.found < 0 ? nullptr : made[size_t(c.found)]);
      });
      EXPECT_EQ(ringCount(c.found < 0 ? "LPM no route found for host" : "LPM found"), 1);
    });
  }
}

TEST_F(AsoIpps, ArpEntriesSendTheirBlockAndRemoveItsFirstFields) {
  runIpps([&] {
    Bytes block(SvcMod_ASO_Arp_Object::kEntryBytes);
    for (size_t i = 12; i < block.size(); ++i) block[i] = uint8_t(i);
    ose::put16(block.data(), 0, 3);
    ose::put32(block.data(), 4, 0x21);
    ose::put32(block.data(), 8, ip(10, 1, 2, 3));
    act([&] {
      SvcMod_ASO_Arp_Object* a = ipps->arps.add(key(ip(10, 1, 2, 3), 0x21));
      std::copy(block.begin(), block.end(), a->m_entry);
      a->add(kAllNps);
    });
    settle();
    act([&] { ipps->arps.find(key(ip(10, 1, 2, 3), 0x21))->modify(kAllNps); });
    settle();
    act([&] { ipps->arps.purge(); });
    settle();
    auto adds = driver->callsOf(NpddCall::ipps_add_arpEntry);
    auto modifies = driver->callsOf(NpddCall::ipps_update_arpEntry);
    auto removes = driver->callsOf(NpddCall::ipps_delete_arpEntry);
    ASSERT_EQ(adds.size(), 1u);
    ASSERT_EQ(modifies.size(), 1u);
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_EQ(adds[0].records, block);
    EXPECT_EQ(modifies[0].records, block);
    EXPECT_EQ(removes[0].records, Bytes(block.begin(), block.begin() + 12));
    EXPECT_TRUE(ipps->arps.objects.empty());
    EXPECT_EQ(ringCount("arp asoAdd 10.1.2.3, itf: 33"), 1);
    EXPECT_EQ(ringCount("arp asoRemove realm 3, 10.1.2.3 itf:33"), 1);
  });
}

TEST_F(AsoIpps, ForwardingParametersGoAsSetAndOnlyWhenComplete) {
  runIpps([&] {
    act([&] {
      SvcMod_ASO_FwdParms_Object* p = ipps->parms.add(key(0));
      p->add(kAllNps);  // nothing set yet
    });
    EXPECT_EQ(ringCount("add without m_request!!"), 1);
    act([&] {
      SvcMod_ASO_FwdParms_Object* p = ipps->parms.find(key(0));
      p->m_count = 2;
      p->m_request.assign(SvcMod_ASO_FwdParms_Object::kRecordBytes, 0x11);  // one record for two
      p->add(kAllNps);
    });
    EXPECT_EQ(ringCount("m_request holds 24 bytes for 2 records"), 1);
    EXPECT_EQ(callsOf(NpddCall::ipps_configure_forwardingParms), 0u);
    Bytes records(2 * SvcMod_ASO_FwdParms_Object::kRecordBytes);
    for (size_t i = 0; i < records.size(); ++i) records[i] = uint8_t(i);
    act([&] {
      SvcMod_ASO_FwdParms_Object* p = ipps->parms.find(key(0));
      p->m_request = records;
      p->add(kAllNps);
    });
    settle();
    auto configures = driver->callsOf(NpddCall::ipps_configure_forwardingParms);
    ASSERT_EQ(configures.size(), 1u);
    EXPECT_EQ(configures[0].count, 2u);
    EXPECT_EQ(configures[0].records, records);
    EXPECT_EQ(ipps->parms.find(key(0))->installed, kNp2 | kNp3);
  });
}

}  // namespace
}  // namespace hal::test
