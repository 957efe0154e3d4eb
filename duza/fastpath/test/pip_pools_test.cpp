// The slice's proxy-IP pools: ranges added and removed address by address,
// the ports handed out and given back, the counters, the walk of the
// statistics and the dump.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "duza/fastpath/pip_mgr_agent.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// Fills the entries from the front and counts them. There is no check against the array's size, so
// a test must not pass more ranges than it holds.
osmProxyIpPoolRanges_t ranges(std::initializer_list<osmProxyIpPoolRange_t> list) {
  osmProxyIpPoolRanges_t r;
  for (const osmProxyIpPoolRange_t& range : list) r.ranges[r.count++] = range;
  return r;
}

// The agent reports the pool after a given id, so pool 7 is asked for with 6. Pool 0 has no
// predecessor and is asked for with 256, from where the search starts over. If the pool does not
// exist the next one is reported, and the check on the id fails.
osmPippStats_t stats_of(const PIPMgr_Agent& agent, uint32_t poolId) {
  osmPippStats_t s{};
  agent.getNextPoolStats(poolId == 0 ? 256 : poolId - 1, s);
  EXPECT_EQ(s.poolId, poolId);
  return s;
}

std::string g_printed;
// Stands in for printf, so the dump can be compared as text. It appends, which means a test has to
// clear `g_printed` first. One call keeps at most 255 characters, while the return value is the
// full length.
int capture(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_printed += line;
  return n;
}

TEST(FpPipPools, RangesAddEveryAddressOnceAndRemoveWhatThePoolHolds) {
  PIPMgr_Agent agent;
  // Each address gets 100 ports, which makes the port totals below easy to follow.
  agent.init(2, 100);
  EXPECT_EQ(agent.statsToGather(), 0);
  ASSERT_TRUE(agent.addAddr(7, ranges({})));
  EXPECT_TRUE(agent.hasPool(7)) << "count 0: an empty pool";
  EXPECT_EQ(stats_of(agent, 7).addrsInPool, 0u);
  EXPECT_NE(agent.statsToGather(), 0);

  // 10 to 19 and 30 make 11 addresses. The next call brings 20 to 29 and 31, another 11, and the
  // rest of its ranges is already held, so the pool ends at 22 addresses with 22 * 100 ports.
  ASSERT_TRUE(agent.addAddr(7, ranges({{10, 19}, {30, 30}, {25, 20}})));  // the last adds nothing
  ASSERT_TRUE(agent.addAddr(7, ranges({{15, 31}, {10, 19}})));            // overlapping, and twice
  osmPippStats_t s = stats_of(agent, 7);
  EXPECT_EQ(s.addrsInPool, 22u) << "10 to 31, each once";
  EXPECT_EQ(s.portsInPool, 2200u);
  EXPECT_EQ(s.portsAvailable, 2200u);
  EXPECT_EQ(s.portsInUse, 0u);

  // Three of these addresses are held, namely 12, 13 and 31, so 22 becomes 19. Parts of a range
  // the pool does not hold are passed over and do not make the call fail.
  ASSERT_TRUE(agent.remAddr(7, ranges({{12, 13}, {31, 40}, {0, 5}})));
  EXPECT_EQ(stats_of(agent, 7).addrsInPool, 19u);
  for (uint32_t a : {10u, 11u, 14u, 30u}) EXPECT_TRUE(agent.holds(7, a)) << a;
  for (uint32_t a : {9u, 12u, 13u, 31u}) EXPECT_FALSE(agent.holds(7, a)) << a;
  EXPECT_FALSE(agent.remAddr(8, ranges({{10, 11}}))) << "the pool must exist";
  ASSERT_TRUE(agent.remAddr(7, ranges({{0, 0xFFFFFFFF}})));
  EXPECT_FALSE(agent.hasPool(7)) << "freed when empty";

  // Pool ids run from 0 to 256, so 257 is refused. It also serves as the id that ends the
  // statistics walk.
  EXPECT_FALSE(agent.addAddr(257, ranges({{1, 1}})));
  // The range ends at the largest 32-bit value, where a plain loop up to `upper` would wrap to 0
  // and not end.
  ASSERT_TRUE(agent.addAddr(256, ranges({{0xFFFFFF00, 0xFFFFFFFF}})));
  EXPECT_EQ(stats_of(agent, 256).addrsInPool, 256u) << "up to the last address";
  ASSERT_TRUE(agent.addAddr(0, ranges({{0, 0xFFFFFFFF}})));
  EXPECT_EQ(stats_of(agent, 0).addrsInPool, 0xFFFFFFFFu) << "2^32 addresses, saturated";
  agent.remAllPools();
  EXPECT_FALSE(agent.hasPool(0));
  EXPECT_FALSE(agent.hasPool(256));
  EXPECT_EQ(agent.statsToGather(), 0);
}

TEST(FpPipPools, TheStatisticsWalkEndsWith257AndStartsAgainAt0) {
  PIPMgr_Agent agent;
  // A port count of 0 selects the default.
  agent.init(0, 0);
  EXPECT_EQ(agent.portCount(), PIPMgr_Agent::kDefaultPortCount);
  for (uint32_t id : {0u, 5u, 200u}) ASSERT_TRUE(agent.addAddr(id, ranges({{1, 2}})));
  std::vector<uint32_t> walk;
  osmPippStats_t s{};
  // The walk starts at 256, which leads to pool 0, and goes on from each id it gets. The limit of
  // 10 ends the loop even if the end marker never comes.
  for (uint32_t cursor = 256; walk.size() < 10;) {
    agent.getNextPoolStats(cursor, s);
    walk.push_back(s.poolId);
    if (s.poolId == PIPMgr_Agent::kNoPool) break;
    cursor = s.poolId;
  }
  EXPECT_EQ(walk, (std::vector<uint32_t>{0, 5, 200, 257}));
  ASSERT_TRUE(agent.addAddr(256, ranges({{1, 2}})));
  agent.getNextPoolStats(200, s);
  EXPECT_EQ(s.poolId, 256u);
  agent.getNextPoolStats(256, s);
  EXPECT_EQ(s.poolId, 0u) << "256 or more: from pool 0 again";
  agent.getNextPoolStats(300, s);
  EXPECT_EQ(s.poolId, 0u);
  EXPECT_EQ(s.portsInPool, 2 * PIPMgr_Agent::kDefaultPortCount);
  g_printed.clear();
  agent.dumpAgent(capture, 1);
  EXPECT_NE(g_printed.find("--== PIP Mgr For realm (0005) ==--\n--== PIP Mgr Node ==--\npoolId: \n"
                           "addresss in pool   :        2\nports in pool      :    64510\n"),
            std::string::npos)
      << g_printed;
}

// The value holds a count and then two 4-byte numbers for each range, so two ranges need 4 + 2 * 8
// = 20 bytes. The count is checked against both the length given and the limit of 128.
TEST(FpPipPools, ARangeListIsReadOnlyWithinItsValue) {
  std::vector<uint8_t> v(osmProxyIpPoolRanges_t::kBytes, 0);
  ose::put32(v.data(), 0, 2);
  ose::put32(v.data(), 4, 0x0A000001);
  ose::put32(v.data(), 8, 0x0A000003);
  ose::put32(v.data(), 12, 7);
  ose::put32(v.data(), 16, 8);
  osmProxyIpPoolRanges_t r;
  ASSERT_TRUE(osm_readProxyIpPoolRanges(v.data(), uint32_t(v.size()), r));
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.ranges[0].lower, 0x0A000001u);
  EXPECT_EQ(r.ranges[1].upper, 8u);
  EXPECT_TRUE(osm_readProxyIpPoolRanges(v.data(), 20, r)) << "exactly its two ranges";
  EXPECT_FALSE(osm_readProxyIpPoolRanges(v.data(), 19, r)) << "the second runs beyond";
  ose::put32(v.data(), 0, 129);
  EXPECT_FALSE(osm_readProxyIpPoolRanges(v.data(), uint32_t(v.size()), r)) << "more than 128";
  // Three bytes do not even hold the count, so it must not be read.
  EXPECT_FALSE(osm_readProxyIpPoolRanges(v.data(), 3, r));
}

constexpr uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kB = 0x0A000002;
constexpr uint32_t kC = 0x0A000003;

struct Taken {
  uint32_t address;
  uint16_t port;
  bool operator==(const Taken&) const = default;
};

Taken take(PIPMgr_Agent& agent, uint32_t poolId) {
  // The outputs start with values no test expects, so a failure that leaves them untouched is
  // noticed.
  Taken t{0xDEAD, 0xBEEF};
  const bool ok = agent.allocPort(poolId, t.address, t.port);
  // Address 0 means failure here, so a pool used with this helper must not be able to hand out
  // address 0.
  EXPECT_EQ(ok, t.address != 0) << "success and a non-zero address go together";
  if (!ok) {
    EXPECT_EQ(t.port, 0) << "a failure sets both outputs to 0";
  }
  return t;
}

std::vector<uint32_t> addresses_taken(PIPMgr_Agent& agent, uint32_t poolId, int count) {
  std::vector<uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(take(agent, poolId).address);
  return out;
}

// Ports go up in steps of 2 from a start set by the slot, so slot 1 gets the even and slot 2 the
// odd ones. The default of 32255 ports ends at 1024 + 2 * 32254 = 65532. From 1279 the same count
// would reach 65787, and less 64512 that is 1275.
TEST(PipPools, EachProcessOfACardHandsOutItsOwnHalfOfThePorts) {
  const struct {
    uint32_t slot;
    uint32_t portCount;
    uint16_t first;
    uint16_t last;
  } cases[] = {
      {1, 0, 1024, 65532},      // the default: 65534 never circulates
      {2, 0, 1025, 65533},      //
      {1, 32256, 1024, 65534},  // the whole series
      {2, 32256, 1025, 65535},  //
      {1, 3, 1024, 1028},       //
      {1, 40000, 1024, 65534},  // no more than the queue holds
      {0, 3, 1279, 1283},       // agentId 255
      {0, 0, 1279, 1275},       // past 65535 on from 1025, still odd
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " ports " << c.portCount);
    PIPMgr_Agent agent;
    agent.init(c.slot, c.portCount);
    ASSERT_TRUE(agent.addAddr(1, ranges({{kA, kA}})));
    // The count is read back from the agent because 0 and 40000 are not used as given.
    const uint32_t count = agent.portCount();
    uint32_t expected = c.first;
    Taken t{};
    for (uint32_t i = 0; i < count; ++i) {
      t = take(agent, 1);
      ASSERT_EQ(t, (Taken{kA, uint16_t(expected)})) << i;
      // Stepping past 65535 goes back by 64512, the number of ports from 1024 up. This keeps odd
      // ports odd: 65535 is followed by 1025.
      expected = expected + 2 > 65535 ? expected + 2 - 64512 : expected + 2;
    }
    EXPECT_EQ(t.port, c.last);
    // One request beyond the last port fails. With a single address in the pool this counts as
    // exactly one failure.
    EXPECT_EQ(take(agent, 1), (Taken{0, 0})) << "every port in use";
    const osmPippStats_t s = stats_of(agent, 1);
    EXPECT_EQ(s.portsAllocated, count);
    EXPECT_EQ(s.portsInUse, count);
    EXPECT_EQ(s.portsAvailable, 0u);
    EXPECT_EQ(s.portAllocFailures, 1u);
  }
}

// Two addresses with two ports each are used up by four requests. As the addresses alternate,
// entries 0 and 2 of `taken` belong to the same one, and the test gives these back in reverse
// order to tell a queue from a stack.
TEST(PipPools, PortsComeBackFirstInFirstOutAndStrayReleasesAreIgnored) {
  PIPMgr_Agent agent;
  agent.init(1, 2);
  ASSERT_TRUE(agent.addAddr(4, ranges({{kA, kB}})));
  std::vector<Taken> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(take(agent, 4));
  EXPECT_EQ(take(agent, 4), (Taken{0, 0}));
  EXPECT_EQ(stats_of(agent, 4).portAllocFailures, 2u) << "one for each address visited";
  const Taken second = taken[2];  // the second port of its address
  agent.freePort(4, second.address, second.port);
  agent.freePort(4, taken[0].address, taken[0].port);
  EXPECT_EQ(take(agent, 4), second) << "the first given back is the first handed out";
  EXPECT_EQ(take(agent, 4), taken[0]);

  osmPippStats_t before = stats_of(agent, 4);
  agent.freePort(4, kC, 1024);  // not in the pool
  agent.freePort(5, kA, 1024);  // no such pool
  agent.freePort(4, taken[0].address, taken[0].port);
  agent.freePort(4, taken[2].address, taken[2].port);
  agent.freePort(4, taken[0].address, 1030);  // its queue is full again
  osmPippStats_t after = stats_of(agent, 4);
  // Of the five releases just two count. An unknown address, an unknown pool and a port for a full
  // queue change no counter, so the totals still add up: 2 in use and 2 available make 4.
  EXPECT_EQ(after.portsReleased, before.portsReleased + 2);
  EXPECT_EQ(after.portsInUse, before.portsInUse - 2);
  EXPECT_EQ(after.portsAvailable, 2u);
  EXPECT_EQ(after.portsInPool, 4u);
}

TEST(PipPools, AddressesTakeTurns) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  ASSERT_TRUE(agent.addAddr(2, ranges({{kA, kB}})));
  const std::vector<uint32_t> order = addresses_taken(agent, 2, 6);
  // Each address must equal the one two places earlier, which proves the alternation without
  // fixing which address comes first.
  for (size_t i = 2; i < order.size(); ++i) EXPECT_EQ(order[i], order[i - 2]) << i;
  EXPECT_NE(order[0], order[1]);
  EXPECT_EQ(stats_of(agent, 2).portsInUse, 6u);
}

TEST(PipPools, AQuiescedAddressHandsOutNothingButTakesItsPortsBack) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  ASSERT_TRUE(agent.addAddr(2, ranges({{kA, kB}})));
  const Taken a = take(agent, 2);
  ASSERT_EQ(a.address, kA);
  // The second range lies wholly outside the pool. It must neither fail the call nor add
  // addresses.
  ASSERT_TRUE(agent.quiesceAddr(2, ranges({{kA, kA}, {0x0B000000, 0x0BFFFFFF}})));
  EXPECT_EQ(addresses_taken(agent, 2, 3), (std::vector<uint32_t>{kB, kB, kB}));
  agent.freePort(2, a.address, a.port);
  osmPippStats_t s = stats_of(agent, 2);
  EXPECT_EQ(s.portsReleased, 1u) << "still taken back";
  // One port came from the first address and three from the second. One was returned, which leaves
  // 3.
  EXPECT_EQ(s.portsInUse, 3u);
  EXPECT_EQ(s.addrsInPool, 2u) << "quiescing a range the pool does not hold adds nothing";

  ASSERT_TRUE(agent.quiesceAddr(2, ranges({{kB, kB}})));
  EXPECT_EQ(take(agent, 2), (Taken{0, 0}));
  EXPECT_EQ(stats_of(agent, 2).portAllocFailures, 0u) << "a quiesced address is skipped, not a failure";
  EXPECT_FALSE(agent.quiesceAddr(3, ranges({{kA, kA}}))) << "no such pool";

  // Adding an address that is already held makes it active again without a second entry, so the
  // address count stays at 2.
  ASSERT_TRUE(agent.addAddr(2, ranges({{kA, kA}})));
  EXPECT_EQ(addresses_taken(agent, 2, 2), (std::vector<uint32_t>{kA, kA})) << "added again: active again";
  EXPECT_EQ(stats_of(agent, 2).addrsInPool, 2u);
}

TEST(PipPools, RemovingTheLastUsedAddressStartsAgainAtTheFirst) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  ASSERT_TRUE(agent.addAddr(2, ranges({{kA, kC}})));
  EXPECT_EQ(take(agent, 2).address, kA);
  const Taken held = take(agent, 2);
  ASSERT_EQ(held.address, kB);
  EXPECT_EQ(take(agent, 2).address, kC);
  EXPECT_EQ(take(agent, 2).address, kA) << "round again";
  EXPECT_EQ(take(agent, 2).address, kB);
  // The address removed is the one used last. Going on from its place would give kC, so getting kA
  // shows that the turn starts over.
  ASSERT_TRUE(agent.remAddr(2, ranges({{kB, kB}})));
  EXPECT_EQ(take(agent, 2).address, kA) << "from the first, not from the one after the removed";
  EXPECT_EQ(take(agent, 2).address, kC);
  osmPippStats_t s = stats_of(agent, 2);
  // Seven ports were taken in all. The two of the removed address drop out of the count, which
  // leaves 5.
  EXPECT_EQ(s.portsInUse, 5u) << "the removed address's two ports are forgotten";
  EXPECT_EQ(s.portsAvailable, 2 * PIPMgr_Agent::kDefaultPortCount - 5);
  agent.freePort(2, held.address, held.port);
  EXPECT_EQ(stats_of(agent, 2).portsReleased, 0u) << "a late release finds no address";

  ASSERT_TRUE(agent.remAddr(2, ranges({{kA, kC}})));
  EXPECT_FALSE(agent.hasPool(2)) << "the last address gone: the pool is freed";
  EXPECT_EQ(take(agent, 2), (Taken{0, 0}));
  // The address was in this pool before with ports in use. It starts again at port 1024, so
  // nothing of its former state survived the removal.
  ASSERT_TRUE(agent.addAddr(2, ranges({{kB, kB}})));
  EXPECT_EQ(take(agent, 2), (Taken{kB, 1024})) << "a new address, all its ports free";
  agent.remAll(2);
  EXPECT_FALSE(agent.hasPool(2));
}

TEST(PipPools, AWholeAddressSpaceAllocatesAroundItsQuiescedPart) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  ASSERT_TRUE(agent.addAddr(0, ranges({{0, 0xFFFFFFFF}})));
  // All but the top two addresses are quiesced, so the search has to pass from the end of the
  // address space back to its start and over the whole quiesced part.
  ASSERT_TRUE(agent.quiesceAddr(0, ranges({{0, 0xFFFFFFFD}})));
  EXPECT_EQ(addresses_taken(agent, 0, 3), (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFE}))
      << "round the end of the space and back";
  // This wakes one address inside the quiesced range and so splits it. The last address used was
  // 0xFFFFFFFE, so the turn goes on with 0xFFFFFFFF, then 7.
  ASSERT_TRUE(agent.addAddr(0, ranges({{7, 7}})));
  EXPECT_EQ(addresses_taken(agent, 0, 3), (std::vector<uint32_t>{0xFFFFFFFF, 7, 0xFFFFFFFE}));
}

TEST(PipPools, TheStatisticsScanFindsTheNextPool) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  for (uint32_t id : {3u, 9u}) ASSERT_TRUE(agent.addAddr(id, ranges({{kA, kA}})));
  const struct {
    uint32_t previous;
    uint32_t next;
  } cases[] = {{0, 3}, {3, 9}, {9, 257}, {256, 3}, {2, 3}, {8, 9}};
  for (const auto& c : cases) {
    osmPippStats_t s{};
    agent.getNextPoolStats(c.previous, s);
    EXPECT_EQ(s.poolId, c.next) << "after " << c.previous;
    EXPECT_EQ(s.addrsInPool, c.next == 257 ? 0u : 1u);
  }
}

TEST(PipPools, TheBucketOfAnAddressMixesItsFourBytes) {
  EXPECT_EQ(PIPMgr_Node::compute_hash(0x0A000001), 78u);   // (10*92 + 182) & 127
  EXPECT_EQ(PIPMgr_Node::compute_hash(0xFFFFFFFF), 60u);   // 255 * 580 & 127
  EXPECT_EQ(PIPMgr_Node::compute_hash(0x00C50000), 25u);   // 197 * 197 & 127
  EXPECT_EQ(PIPMgr_Node::compute_hash(0x00006D00), 105u);  // 109 * 109 & 127
  EXPECT_EQ(PIPMgr_Node::compute_hash(0), 0u);
}

TEST(PipPools, TheDumpShowsEachPoolAndItsAddresses) {
  PIPMgr_Agent agent;
  agent.init(1, 0);
  ASSERT_TRUE(agent.addAddr(3, ranges({{kA, kB}})));
  ASSERT_TRUE(agent.quiesceAddr(3, ranges({{kB, kB}})));
  // This draws a port from the active address, so its entry shows one success and 32254 ports
  // left. The quiesced address keeps all its 32255, and they still count as available: 64510 - 1 =
  // 64509.
  take(agent, 3);
  g_printed.clear();
  agent.dumpAgent(capture, 1);
  const std::string entry =
      "--== PIP Mgr Node Entry ==--\n"
      "Address            : 0a000001\n"
      "active             :        1\n"
      "alloc successes    :        1\n"
      "alloc failures     :        0\n"
      "releases           :        0\n"
      "head               :        1\n"
      "tail               :        0\n"
      "entries            :    32254\n"
      "Port Queue - NYI\n"
      "--== PIP Mgr Node Entry ==--\n"
      "Address            : 0a000002\n"
      "active             :        0\n"
      "alloc successes    :        0\n"
      "alloc failures     :        0\n"
      "releases           :        0\n"
      "head               :        0\n"
      "tail               :        0\n"
      "entries            :    32255\n"
      "Port Queue - NYI\n";
  EXPECT_EQ(g_printed,
            "--== PIP Mgr For realm (0003) ==--\n"
            "--== PIP Mgr Node ==--\n"
            "poolId: \n"
            "addresss in pool   :        2\n"
            "ports in pool      :    64510\n"
            "ports allocated    :        1\n"
            "ports released     :        0\n"
            "ports in use       :        1\n"
            "ports available    :    64509\n"
            "port alloc failures:        0\n"
            "last address: 0a000001\n"
            "\n\n" +
                entry);
  g_printed.clear();
  // With 0 as the second argument the dump leaves out the port queue lines.
  agent.dumpAgent(capture, 0);
  EXPECT_EQ(g_printed.find("Port Queue"), std::string::npos);

  ASSERT_TRUE(agent.addAddr(4, ranges({{0, 0xFFFFFFFF}})));
  g_printed.clear();
  agent.dumpAgent(capture, 0);
  // The dump lists the first 1024 addresses of a pool, here 0 to 0x3ff, and then gives the number
  // of those left out: 4294967296 - 1024 = 4294966272.
  EXPECT_NE(g_printed.find("Address            : 000003ff\n"), std::string::npos);
  EXPECT_EQ(g_printed.find("Address            : 00000400\n"), std::string::npos);
  EXPECT_NE(g_printed.find("... 4294966272 more addresses\n"), std::string::npos) << "a pool may hold millions";
}

}  // namespace
}  // namespace duza
