// The IP address database: its records, the conflicts between hosts, real
// services, virtual services, NAT entries and proxy-IP pools, and its
// checks against a walk over every record in key order, as the checks are
// defined, on random sets of records (strata_corral_testing).
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "strata/corral/addr_walk.h"
#include "strata/corral/corral_ipaddr_db.h"
#include "strata/corral/corral_types.h"

namespace strata {
namespace {

// Packs the octets with the first in the top byte, so ip(10, 0, 0, 5) is 0x0A000005 and comparing
// two values as numbers compares the addresses. Each octet must stay below 256, or it spills into
// the one before it.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint8_t kNone = 0xEE;  // an out kind that was not written
// These are not the IP protocol numbers, which are 6 for TCP and 17 for UDP.
constexpr uint8_t kTcp = 1, kUdp = 2;

// What one record of the database is given.
struct Given {
  // The subscriber is the vSwitch of the test names. With kind and index it makes up the record's
  // key, so two records that agree in all three are one record.
  uint8_t subscriber, kind;
  uint16_t index;
  // Stays 0 in the rows that give ranges instead of a single address.
  uint32_t address = 0;
  uint16_t port = 0;
  uint8_t protocol = 0;
  // Records and askers share this vRouter unless a row says otherwise, so a row about ports or
  // kinds cannot pass merely because the vRouters differ. A null stands for a record without one.
  const char* vrouter = "vs1:default";
  // Each range is its first address, its last address (which belongs to the range) and a third
  // field the tests leave at 0.
  std::vector<corralAddrRange> ranges = {};
  const char* host = nullptr;
};

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper, and the
// calling test runs on with the record not added.
void add(CorralIpAddressDb& db, const Given& g) {
  ASSERT_TRUE(db.addToIpAddressDatabase(g.subscriber, g.kind, g.index, g.address, g.port, g.protocol, g.vrouter,
                                        g.ranges, g.host));
}

TEST(CorralAddrDb, RecordsAreKeptByVSwitchKindAndIndexAndFoundByTheirHost) {
  CorralIpAddressDb db;
  // Index 7 goes in before 3, so a lookup by host that followed the order of insertion would give
  // 7 first. The next three records each differ from the wanted ones in one respect: host, vSwitch
  // or kind.
  add(db, {1, kCorralRealService, 7, ip(10, 0, 0, 1), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralRealService, 3, ip(10, 0, 0, 2), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralRealService, 5, ip(10, 0, 0, 3), 80, kTcp, "vs1:default", {}, "db"});
  add(db, {2, kCorralRealService, 1, ip(10, 0, 0, 4), 80, kTcp, "vs1:default", {}, "web"});
  add(db, {1, kCorralHost, 9, ip(10, 0, 0, 9), 0, 0, nullptr, {}, "web"});

  const corralIpAddrMgmtStruct* r = db.getIpAddressDbEntry(1, kCorralRealService, 7);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->address, ip(10, 0, 0, 1));
  EXPECT_EQ(r->hostName, "web");
  // The key is subscriber, kind and index from the top byte down: 1 << 24 | 2 << 16 | 7. Sorting
  // by it therefore groups records by vSwitch, then by kind, then by index.
  EXPECT_EQ(CorralIpAddressDb::key(1, kCorralRealService, 7), 0x01020007u);

  std::vector<uint16_t> found;
  // A null entry starts the search, each found entry is handed back to get the next, and null ends
  // it.
  for (const corralIpAddrMgmtStruct* e = nullptr;
       (e = db.getNextIpAddressDbEntryFromHostName(e, 1, kCorralRealService, "web"));)
    found.push_back(e->index);
  EXPECT_EQ(found, (std::vector<uint16_t>{3, 7})) << "in key order, of that vSwitch and kind only";

  // Address, port, vRouter and host all change under the same key, so whatever the database finds
  // records by has to let go of the old values.
  add(db, {1, kCorralRealService, 7, ip(10, 0, 0, 8), 443, kTcp, "vs1:other", {}, "db"});
  EXPECT_EQ(db.size(), 5u) << "a record of the same key is replaced";
  EXPECT_EQ(db.getIpAddressDbEntry(1, kCorralRealService, 7)->port, 443);
  // Asks as index 99, which no record has. Asking as 7 would skip the asker's own record and prove
  // nothing.
  EXPECT_FALSE(db.ipAddressInUse(1, 99, ip(10, 0, 0, 1), kCorralRealService, 80, "vs1:default", kTcp, nullptr))
      << "the old address is gone with the old record";
  db.removeIpAddressDbEntry(1, kCorralRealService, 7);
  // Removing a key that is already gone must change nothing: the size drops from 5 to 4 once, not
  // twice.
  db.removeIpAddressDbEntry(1, kCorralRealService, 7);
  EXPECT_EQ(db.getIpAddressDbEntry(1, kCorralRealService, 7), nullptr);
  EXPECT_EQ(db.size(), 4u);
  // Asks with exactly the address, port and vRouter of the replacement, which would still conflict
  // if the removal had left a trace of it.
  EXPECT_FALSE(db.ipAddressInUse(1, 99, ip(10, 0, 0, 8), kCorralRealService, 443, "vs1:other", kTcp, nullptr));
}

// One question to the checks about a set of records.
struct Check {
  const char* what;
  std::vector<Given> records;
  // Never stored: its fields become the arguments of the check, and its subscriber, kind and index
  // tell the check which stored record is its own.
  Given asker;
  bool conflict;
  // Left at kNone where the check must not write a kind. That includes some conflicts: two hosts,
  // or two real services, clash without one being reported.
  uint8_t outKind = kNone;
};

TEST(CorralAddrDb, HostsRealServicesAndRangesConflictAsTheirKindsSay) {
  const uint32_t a = ip(10, 0, 0, 5);
  const std::vector<corralAddrRange> net{{ip(10, 0, 0, 0), ip(10, 0, 0, 255), 0}};
  const std::vector<corralAddrRange> pair{{ip(10, 0, 0, 5), ip(10, 0, 0, 6), 0}};
  // In these rows hosts clash only within one vSwitch and vRouter, while real services clash
  // across vSwitches once address, port and protocol all match. Virtual services clash with each
  // other in the same way, and with NAT addresses and ranges whatever the port.
  const Check checks[] = {
      {"two hosts of one vSwitch", {{1, kCorralHost, 1, a}}, {1, kCorralHost, 2, a}, true},
      {"two hosts of two vSwitches", {{1, kCorralHost, 1, a}}, {2, kCorralHost, 2, a}, false},
      {"a host in another vRouter", {{1, kCorralHost, 1, a, 0, 0, "vs1:other"}}, {1, kCorralHost, 2, a}, false},
      {"a record without a vRouter", {{1, kCorralHost, 1, a, 0, 0, nullptr}}, {1, kCorralHost, 2, a}, false},
      {"the asker's own record", {{1, kCorralHost, 2, a}}, {1, kCorralHost, 2, a}, false},
      {"real services of two vSwitches",
       {{1, kCorralRealService, 1, a, 80, kTcp}},
       {2, kCorralRealService, 2, a, 80, kTcp},
       true},
      {"real services on other ports",
       {{1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralRealService, 2, a, 81, kTcp},
       false},
      {"real services of other protocols",
       {{1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralRealService, 2, a, 80, kUdp},
       false},
      {"a real service at a host's address", {{1, kCorralHost, 1, a}}, {1, kCorralRealService, 2, a, 80, kTcp}, false},
      {"a virtual service at a host's address",
       {{1, kCorralHost, 1, a}},
       {1, kCorralVirtualService, 2, a, 80, kTcp},
       false},
      {"two virtual services",
       {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {3, kCorralVirtualService, 2, a, 80, kTcp},
       true,
       kCorralVirtualService},
      {"two virtual services on two ports",
       {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {3, kCorralVirtualService, 2, a, 81, kTcp},
       false},
      {"a dynamic NAT address at a virtual service's",
       {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralDynamicNat, 2, a},
       true,
       kCorralVirtualService},
      {"a virtual service in a static NAT range",
       {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralVirtualService, 2, a, 80, kTcp},
       true,
       kCorralStaticNat},
      {"a virtual service beside a static NAT range",
       {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", pair}},
       {1, kCorralVirtualService, 2, ip(10, 0, 0, 7), 80, kTcp},
       false},
      {"a virtual service in another's range",
       {{1, kCorralVirtualService, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralVirtualService, 2, a, 80, kTcp},
       false},
      {"a virtual service in a wide static NAT range",
       {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", {{ip(10, 0, 0, 0), ip(10, 255, 255, 255), 0}}}},
       {1, kCorralVirtualService, 2, ip(10, 200, 0, 1), 80, kTcp},
       true,
       kCorralStaticNat},
      {"a host in a proxy-IP range",
       {{1, kCorralProxyIpPool, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralHost, 2, a},
       false},
      {"the first conflict in key order names its kind",
       {{1, kCorralHost, 1, a}, {1, kCorralProxyIpPool, 4, 0, 0, 0, "vs1:default", net}, {1, kCorralStaticNat, 3, a}},
       {1, kCorralDynamicNat, 2, a},
       true,
       kCorralStaticNat},
  };
  for (const Check& c : checks) {
    // A fresh database for each row, so that records of one row cannot answer for another.
    CorralIpAddressDb db;
    for (const Given& g : c.records) add(db, g);
    uint8_t out = kNone;
    const Given& q = c.asker;
    EXPECT_EQ(db.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, q.vrouter, q.protocol, &out),
              c.conflict)
        << c.what;
    // Checked after a miss as well, so a check that writes a kind without finding a conflict fails
    // here.
    EXPECT_EQ(out, c.outKind) << c.what;
  }
}

TEST(CorralAddrDb, RangesConflictWithTheEndsOfStoredRangesAndWithSingleAddresses) {
  const std::vector<corralAddrRange> net{{ip(10, 0, 0, 0), ip(10, 0, 0, 255), 0}};
  const std::vector<corralAddrRange> pair{{ip(10, 0, 0, 5), ip(10, 0, 0, 6), 0}};
  // The first range lies far from the address asked about, so a hit can only come from the second.
  const std::vector<corralAddrRange> two{{ip(10, 1, 0, 0), ip(10, 1, 0, 9), 0}, pair[0]};
  const uint32_t a = ip(10, 0, 0, 5);
  // What counts is whether an end of a stored range lies in the asked one. Stored .0 to .255
  // against asked .5 to .6 gives no conflict, as neither 0 nor 255 is within 5 to 6; the other way
  // round, 5 and 6 are both within 0 to 255. One end is enough: stored .5 to .6 conflicts with
  // asked .6 to .6.
  const Check checks[] = {
      {"a range asked inside a stored one",
       {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", net}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", pair},
       false},
      {"a stored range inside the asked one",
       {{1, kCorralStaticNat, 1, 0, 0, 0, "vs1:default", pair}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", net},
       true,
       kCorralStaticNat},
      {"a stored range by its second range",
       {{1, kCorralDynamicNat, 1, 0, 0, 0, "vs1:default", two}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", {{ip(10, 0, 0, 6), ip(10, 0, 0, 6), 0}}},
       true,
       kCorralDynamicNat},
      {"a wide range over a dynamic NAT address",
       {{1, kCorralDynamicNat, 1, ip(10, 200, 0, 1)}},
       {1, kCorralProxyIpPool, 2, 0, 0, 0, "vs1:default", {{ip(10, 0, 0, 0), ip(10, 255, 255, 255), 0}}},
       true,
       kCorralDynamicNat},
      {"a virtual service in the range",
       {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net},
       true,
       kCorralVirtualService},
      {"a virtual service in a virtual service's range",
       {{1, kCorralVirtualService, 1, a, 80, kTcp}},
       {1, kCorralVirtualService, 2, 0, 0, 0, "vs1:default", net},
       false},
      {"hosts and real services in the range",
       {{1, kCorralHost, 1, a}, {1, kCorralRealService, 1, a, 80, kTcp}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net},
       false},
      {"a range of another vRouter",
       {{1, kCorralVirtualService, 1, a, 80, kTcp, "vs1:other"}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net},
       false},
      {"the asker's own ranges",
       {{1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net}},
       {1, kCorralStaticNat, 2, 0, 0, 0, "vs1:default", net},
       false},
  };
  for (const Check& c : checks) {
    CorralIpAddressDb db;
    for (const Given& g : c.records) add(db, g);
    uint8_t out = kNone;
    const Given& q = c.asker;
    // No address, port or protocol is passed, so a virtual service in the range conflicts whatever
    // its port.
    EXPECT_EQ(db.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(), uint32_t(q.ranges.size()),
                                     q.vrouter, &out),
              c.conflict)
        << c.what;
    EXPECT_EQ(out, c.outKind) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The checks as defined: a walk over every record in key order.

TEST(CorralAddrDb, TheIndexAnswersAsTheWalkOverEveryRecordOnRandomSets) {
  for (uint32_t seed = 1; seed <= 2; ++seed) {
    test::RandomRecords random(seed);
    CorralIpAddressDb db;
    test::AddrWalk walk;
    // Every change goes to both sides, or their answers could not be compared. A random record may
    // repeat a key and replace one, which is why the filling below runs until the size is reached
    // instead of counting calls.
    auto store = [&](const corralIpAddrMgmtStruct& r) {
      test::AddrWalk::addTo(db, r);
      walk.add(r);
    };
    while (walk.records().size() < 5000) store(random.record());
    // Records go and come back changed, as the observers replay and edit rows.
    for (int i = 0; i < 1500; ++i) {
      auto victim = walk.records().begin();
      // The offset must stay below the size, as the end iterator cannot be read.
      std::advance(victim, random.below(uint32_t(walk.records().size())));
      // A copy, because the removal from the walk destroys the element the iterator points to
      // while its key is still needed below.
      const corralIpAddrMgmtStruct r = victim->second;
      db.removeIpAddressDbEntry(r.subscriber, r.kind, r.index);
      walk.remove(r.subscriber, r.kind, r.index);
      // Odd rounds put a record back and even ones do not, so 750 of the 1500 removals last and
      // 5000 records become 4250.
      if (i % 2) {
        corralIpAddrMgmtStruct back = random.record();
        // The new contents take the removed record's key, so anything left over from the old
        // contents would show up as a wrong answer.
        back.subscriber = r.subscriber, back.kind = r.kind, back.index = r.index;
        store(back);
      }
    }
    // Stops the test here, since questions to two different sets would tell nothing.
    ASSERT_EQ(db.size(), walk.records().size());
    int conflicts = 0;
    for (int i = 0; i < 2500; ++i) {
      const corralIpAddrMgmtStruct q = random.record();
      const char* vrouter = q.vrouter ? q.vrouter->c_str() : nullptr;
      // Both start from the same marker, so the two sides must also agree on when no kind is
      // written.
      uint8_t expected = kNone, got = kNone;
      const bool ranged = !q.ranges.empty();
      const bool want = ranged ? walk.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(),
                                                          q.rangeCount(), vrouter, &expected)
                               : walk.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, vrouter,
                                                     q.protocol, &expected);
      const bool have =
          ranged ? db.ipAddressRangeInUse(q.subscriber, q.index, q.kind, q.ranges.data(), q.rangeCount(), vrouter, &got)
                 : db.ipAddressInUse(q.subscriber, q.index, q.address, q.kind, q.port, vrouter, q.protocol, &got);
      ASSERT_EQ(have, want) << "seed " << seed << ", question " << i;
      ASSERT_EQ(got, expected) << "seed " << seed << ", question " << i;
      conflicts += want;
    }
    // More than a tenth of the 2500 questions must conflict and more than a tenth must not.
    // Otherwise the two sides could agree by nearly always giving the same answer.
    EXPECT_GT(conflicts, 250) << "the questions meet records";
    EXPECT_LT(conflicts, 2250) << "and miss them";
  }
}

}  // namespace
}  // namespace strata
