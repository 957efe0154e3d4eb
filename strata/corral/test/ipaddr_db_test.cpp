// The IP address database: its records, the conflicts between hosts, real
// services, virtual services, NAT entries and proxy-IP pools, and its
// checks against a walk over every record in key order, as the checks are
// defined, on random sets of records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "strata/corral/corral_ipaddr_db.h"
#include "strata/corral/corral_types.h"

namespace strata {
namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint8_t kNone = 0xEE;  // an out kind that was not written
constexpr uint8_t kTcp = 1, kUdp = 2;

// What one record of the database is given.
struct Given {
  uint8_t subscriber, kind;
  uint16_t index;
  uint32_t address = 0;
  uint16_t port = 0;
  uint8_t protocol = 0;
  const char* vrouter = "vs1:default";
  std::vector<corralAddrRange> ranges = {};
  const char* host = nullptr;
};

void add(CorralIpAddressDb& db, const Given& g) {
  ASSERT_TRUE(db.addToIpAddressDatabase(g.subscriber, g.kind, g.index, g.address, g.port, g.protocol, g.vrouter,
                                        g.ranges, g.host));
}

TEST(CorralAddrDb, RecordsAreKeptByVSwitchKindAndIndexAndFoundByTheirHost) {
  CorralIpAddressDb db;
  add(db, {1, kCorralRealService, 7, ip(10, 0, 0, 1), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralRealService, 3, ip(10, 0, 0, 2), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralRealService, 5, ip(10, 0, 0, 3), 80, kTcp, "vs1:default", {}, "db"});
  add(db, {2, kCorralRealService, 1, ip(10, 0, 0, 4), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralHost, 9, ip(10, 0, 0, 9), 0, 0, nullptr, {}, "web"});

  const corralIpAddrMgmtStruct* r = db.getIpAddressDbEntry(1, kCorralRealService, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->address, ip(10, 0, 0, 1));
  EXPECT_EQ(r->hostName, "web");
  EXPECT_EQ(CorralIpAddressDb::key(1, kCorralRealService, 7), 0x01020007u);

  std::vector<uint16_t> found;
  for (const corralIpAddrMgmtStruct* e = nullptr;
       (e = db.getNextIpAddressDbEntryFromHostName(e, 1, kCorralRealService, "web"));)
    found.push_back(e->index);
  EXPECT_EQ(found, (std::vector<uint16_t>{3, 7})) << "in key order, of that vSwitch and kind only";

  add(db, {1, kCorralRealService, 7, ip(10, 0, 0, 8), 443, kTcp, "vs1:other", {}, "db"});
  EXPECT_EQ(db.size(), 5u) << "a record of the same key is replaced";
  EXPECT_EQ(db.getIpAddressDbEntry(1, kCorralRealService, 7)->port, 443);
  EXPECT_FALSE(db.ipAddressInUse(1, 99, ip(10, 0, 0, 1), kCorralRealService, 80, "vs1:default", kTcp, nullptr))
      << "the old address is gone with the old record";
  db.removeIpAddressDbEntry(1, kCorralRealService, 7);
  db.removeIpAddressDbEntry(1, kCorralRealService, 7);
  EXPECT_EQ(db.getIpAddressDbEntry(1, kCorralRealService, 7), nullptr);
  EXPECT_EQ(db.size(), 4u);
  EXPECT_FALSE(db.ipAddressInUse(1, 99, ip(10, 0, 0, 8), kCorralRealService, 443, "vs1:other", kTcp, nullptr));
}

// One question to the checks about a set of records.
struct Check {
  const char* what;
  std::vector<Given> records;
  Given asker;
  bool conflict;
  uint8_t outKind = kNone;
};

TEST(CorralAddrDb, HostsRealServicesAndRangesConflictAsTheirKindsSay) {
  const uint32_t a = ip(10, 0, 0, 5);
  const std::vector<corralAddrRange> net{{ip(10, 0, 0, 0), ip(10, 0, 0, 255), 0}};
  const std::vector<corralAddrRange> pair{{ip(10, 0, 0, 5), ip(10, 0, 0, 6), 0}};
  const Check checks[] = {
      {"two hosts of one vSwitch", {{1, kCorralHost, 1, a}}, {1, kCorralHost, 2, a}, true},
      {"two hosts of two vSwitches", {{1, kCorralHost, 1, a}}, {2, kCorralHost, 2, a}, false},
      {"a host in another vRouter", {{1, kCorralHost, 1, a, 0, 0, "vs1:other"}}, {1, kCorralHost, 2, a}, false},
      {"a record without a vRouter", {{1, kCorralHost, 1, a, 0, 0, nullptr}}, {1, kCorralHost, 2, a}, false},
      {"the asker's own record", {{1, kCorralHost, 2, a}}, {1, kCorralHost, 2, a}, false},
      {"real services of two vSwitches", {{1, kCorralRealService, 1, a, 80, kTcp}},
       {2, kCorralRealService, 2, a, 80, kTcp}, true},
      {"real services on other ports", {{1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralRealService, 2, a, 81, kTcp}, false},
      {"real services of other protocols", {{1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralRealService, 2, a, 80, kUdp}, false},
      {"a real service at a host's address", {{1, kCorralHost, 1, a}}, {1, kCorralRealService, 2, a, 80, kTcp}, false},
      {"a virtual service at a host's address", {{1, kCorralHost, 1, a}},
       {1, kCorralVirtualService, 2, a, 80, kTcp}, false},
      {"two virtual services", {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {3, kCorralVirtualService, 2, a, 80, kTcp}, true, kCorralVirtualService},
      {"two virtual services on two ports", {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {3, kCorralVirtualService, 2, a, 81, kTcp}, false},
      {"a dynamic NAT address at a virtual service's", {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralDynamicNat, 2, a}, true, kCorralVirtualService},
      {"a virtual service in a static NAT range", {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralVirtualService, 2, a, 80, kTcp}, true, kCorralStaticNat},
      {"a virtual service beside a static NAT range", {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", pair}},
       {1, kCorralVirtualService, 2, ip(10, 0, 0, 7), 80, kTcp}, false},
      {"a virtual service in another's range", {{1, kCorralVirtualService, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralVirtualService, 2, a, 80, kTcp}, false},
      {"a host in a proxy-IP range", {{1, kCorralProxyIpPool, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralHost, 2, a}, false},
      {"the first conflict in key order names its kind",
       {{1, kCorralHost, 1, a}, {1, kCorralProxyIpPool, 4, 0, 0, 0, "vs1:default", net}, {1, kCorralStaticNat, 3, a}},
       {1, kCorralDynamicNat, 2, a}, true, kCorralStaticNat},
  };
  for (const Check& c : checks) {
    CorralIpAddressDb db;
    for (const Given& g : c.records) add(db, g);
    uint8_t out = kNone;
    const Given& q = c.asker;
    EXPECT_EQ(db.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, q.vrouter, q.protocol, &out),
              c.conflict)
        << c.what;
    EXPECT_EQ(out, c.outKind) << c.what;
  }
}

TEST(CorralAddrDb, RangesConflictWithTheEndsOfStoredRangesAndWithSingleAddresses) {
  const std::vector<corralAddrRange> net{{ip(10, 0, 0, 0), ip(10, 0, 0, 255), 0}};
  const std::vector<corralAddrRange> pair{{ip(10, 0, 0, 5), ip(10, 0, 0, 6), 0}};
  const std::vector<corralAddrRange> two{{ip(10, 1, 0, 0), ip(10, 1, 0, 9), 0}, pair[0]};
  const uint32_t a = ip(10, 0, 0, 5);
  const Check checks[] = {
      {"a range asked inside a stored one", {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", pair}, false},
      {"a stored range inside the asked one", {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", pair}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", net}, true, kCorralStaticNat},
      {"a stored range by its second range", {{1, kCorralDynamicNat, 1, 0, 0, 0, "vs1:default", two}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", {{ip(10, 0, 0, 6), ip(10, 0, 0, 6), 0}}}, true,
       kCorralDynamicNat},
      {"a virtual service in the range", {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}, true, kCorralVirtualService},
      {"a virtual service in a virtual service's range", {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralVirtualService, 2, 0, 0, 0, "vs1:default", net}, false},
      {"hosts and real services in the range",
       {{1, kCorralHost, 1, a}, {1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}, false},
      {"a range of another vRouter", {{1, kCorralVirtualService, 1, a, 80, kTcp, "vs1:other"}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}, false},
      {"the asker's own ranges", {{1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}, false},
  };
  for (const Check& c : checks) {
    CorralIpAddressDb db;
    for (const Given& g : c.records) add(db, g);
    uint8_t out = kNone;
    const Given& q = c.asker;
    EXPECT_EQ(db.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(), uint32_t(q.ranges.size()),
                                     q.vrouter, &out),
              c.conflict)
        << c.what;
    EXPECT_EQ(out, c.outKind) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The checks as defined: a walk over every record in key order.

struct Walk {
  std::map<uint32_t, Given> records;

  static bool visited(const Given& r, uint8_t subscriber, uint16_t index, uint8_t kind, const char* vrouter) {
    if (r.subscriber == subscriber && r.index == index && r.kind == kind) return false;
    return r.vrouter && vrouter && std::strcmp(r.vrouter, vrouter) == 0;
  }
  static bool inside(uint32_t address, const std::vector<corralAddrRange>& ranges) {
    for (const corralAddrRange& range : ranges)
      if (range.lower <= address && address <= range.upper) return true;
    return false;
  }

  bool inUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port, const char* vrouter,
             uint8_t protocol, uint8_t* out) const {
    for (const auto& [key, r] : records) {
      if (!visited(r, subscriber, index, kind, vrouter)) continue;
      if (!r.ranges.empty()) {
        if ((kind == kCorralVirtualService && r.kind == kCorralVirtualService) || kind == kCorralHost ||
            kind == kCorralRealService)
          continue;
        if (inside(address, r.ranges)) return *out = r.kind, true;
      } else if (kind == kCorralVirtualService && r.kind == kCorralVirtualService) {
        if (r.address == address && r.port == port && r.protocol == protocol) return *out = r.kind, true;
      } else if (kind == kCorralHost || r.kind == kCorralHost) {
        if (kind == r.kind && r.address == address && r.subscriber == subscriber) return true;
      } else if (kind == kCorralRealService || r.kind == kCorralRealService) {
        if (kind == r.kind && r.address == address && r.port == port && r.protocol == protocol) return true;
      } else if (r.address == address) {
        return *out = r.kind, true;
      }
    }
    return false;
  }

  bool rangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const std::vector<corralAddrRange>& asked,
                  const char* vrouter, uint8_t* out) const {
    for (const auto& [key, r] : records) {
      if (!visited(r, subscriber, index, kind, vrouter)) continue;
      if (!r.ranges.empty()) {
        for (const corralAddrRange& range : r.ranges)
          if (inside(range.lower, asked) || inside(range.upper, asked)) return *out = r.kind, true;
      } else if (r.kind != kCorralHost && r.kind != kCorralRealService &&
                 !(kind == kCorralVirtualService && r.kind == kCorralVirtualService)) {
        if (inside(r.address, asked)) return *out = r.kind, true;
      }
    }
    return false;
  }
};

class Random {
 public:
  explicit Random(uint32_t seed) : g_(seed) {}
  uint32_t below(uint32_t n) { return uint32_t(g_() % n); }
  // Addresses of a small space, so that records meet.
  uint32_t address() { return ip(10, 0, below(4), below(256)); }
  std::vector<corralAddrRange> ranges() {
    std::vector<corralAddrRange> out(1 + below(3));
    for (corralAddrRange& r : out) {
      r.lower = address();
      r.upper = below(8) ? r.lower + below(24) : r.lower - 1 - below(4);  // now and then one holding nothing
      r.word = uint32_t(g_());
    }
    if (below(50) == 0) out[0] = {ip(255, 255, 255, 250), ip(255, 255, 255, 255), 0};
    return out;
  }
  Given record() {
    static const uint8_t kinds[] = {kCorralHost, kCorralRealService, kCorralVirtualService, kCorralStaticNat,
                                    kCorralDynamicNat, kCorralProxyIpPool};
    static const char* const vrouters[] = {"vs1:default", "vs2:default", "system:shared", nullptr};
    Given g{uint8_t(below(4)), kinds[below(6)], uint16_t(below(2000))};
    g.vrouter = vrouters[below(8) ? below(3) : 3];
    const bool ranged = g.kind == kCorralStaticNat || g.kind == kCorralProxyIpPool ||
                        (g.kind == kCorralDynamicNat && below(2)) || (g.kind == kCorralVirtualService && !below(5));
    if (ranged) {
      g.ranges = ranges();
    } else {
      g.address = address();
    }
    if (g.kind == kCorralRealService || g.kind == kCorralVirtualService) {
      g.port = uint16_t(80 + below(3));
      g.protocol = uint8_t(1 + below(2));
    }
    return g;
  }

 private:
  std::mt19937 g_;
};

TEST(CorralAddrDb, TheIndexAnswersAsTheWalkOverEveryRecordOnRandomSets) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    Random random(seed);
    CorralIpAddressDb db;
    Walk walk;
    auto store = [&](const Given& g) {
      add(db, g);
      walk.records[CorralIpAddressDb::key(g.subscriber, g.kind, g.index)] = g;
    };
    while (walk.records.size() < 5000) store(random.record());
    // Records go and come back changed, as the observers replay and edit rows.
    for (int i = 0; i < 1500; ++i) {
      auto victim = walk.records.begin();
      std::advance(victim, random.below(uint32_t(walk.records.size())));
      const Given g = victim->second;
      db.removeIpAddressDbEntry(g.subscriber, g.kind, g.index);
      walk.records.erase(victim);
      if (i % 2) {
        Given back = random.record();
        back.subscriber = g.subscriber, back.kind = g.kind, back.index = g.index;
        store(back);
      }
    }
    ASSERT_EQ(db.size(), walk.records.size());
    int conflicts = 0;
    for (int i = 0; i < 2500; ++i) {
      const Given q = random.record();
      uint8_t expected = kNone, got = kNone;
      const bool ranged = !q.ranges.empty();
      const bool want = ranged ? walk.rangeInUse(q.subscriber, q.index, q.kind, q.ranges, q.vrouter, &expected)
                               : walk.inUse(q.subscriber, q.index, q.address, q.kind, q.port, q.vrouter, q.protocol,
                                            &expected);
      const bool have = ranged ? db.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(),
                                                        uint32_t(q.ranges.size()), q.vrouter, &got)
                               : db.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, q.vrouter,
                                                   q.protocol, &got);
      ASSERT_EQ(have, want) << "seed " << seed << ", question " << i;
      ASSERT_EQ(got, expected) << "seed " << seed << ", question " << i;
      conflicts += want;
    }
    EXPECT_GT(conflicts, 250) << "the questions meet records";
    EXPECT_LT(conflicts, 2250) << "and miss them";
  }
}

}  // namespace
}  // namespace strata
