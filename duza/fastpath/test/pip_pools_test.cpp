// The slice's proxy-IP pools: ranges added and removed address by address,
// the counters and the walk of the statistics.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "duza/fastpath/pip_mgr_agent.h"
#include "ose/bytes.h"

namespace duza {
namespace {

osmProxyIpPoolRanges_t ranges(std::initializer_list<osmProxyIpPoolRange_t> list) {
  osmProxyIpPoolRanges_t r;
  for (const osmProxyIpPoolRange_t& range : list) r.ranges[r.count++] = range;
  return r;
}

osmPippStats_t stats_of(const PIPMgr_Agent& agent, uint32_t poolId) {
  osmPippStats_t s{};
  agent.getNextPoolStats(poolId == 0 ? 256 : poolId - 1, s);
  EXPECT_EQ(s.poolId, poolId);
  return s;
}

std::string g_printed;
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
  agent.init(2, 100);
  EXPECT_EQ(agent.statsToGather(), 0);
  ASSERT_TRUE(agent.addAddr(7, ranges({})));
  EXPECT_TRUE(agent.hasPool(7)) << "count 0: an empty pool";
  EXPECT_EQ(stats_of(agent, 7).addrsInPool, 0u);
  EXPECT_NE(agent.statsToGather(), 0);

  ASSERT_TRUE(agent.addAddr(7, ranges({{10, 19}, {30, 30}, {25, 20}})));  // the last adds nothing
  ASSERT_TRUE(agent.addAddr(7, ranges({{15, 31}, {10, 19}})));            // overlapping, and twice
  osmPippStats_t s = stats_of(agent, 7);
  EXPECT_EQ(s.addrsInPool, 22u) << "10 to 31, each once";
  EXPECT_EQ(s.portsInPool, 2200u);
  EXPECT_EQ(s.portsAvailable, 2200u);
  EXPECT_EQ(s.portsInUse, 0u);

  ASSERT_TRUE(agent.remAddr(7, ranges({{12, 13}, {31, 40}, {0, 5}})));
  EXPECT_EQ(stats_of(agent, 7).addrsInPool, 19u);
  for (uint32_t a : {10u, 11u, 14u, 30u}) EXPECT_TRUE(agent.holds(7, a)) << a;
  for (uint32_t a : {9u, 12u, 13u, 31u}) EXPECT_FALSE(agent.holds(7, a)) << a;
  EXPECT_FALSE(agent.remAddr(8, ranges({{10, 11}}))) << "the pool must exist";
  ASSERT_TRUE(agent.remAddr(7, ranges({{0, 0xFFFFFFFF}})));
  EXPECT_FALSE(agent.hasPool(7)) << "freed when empty";

  EXPECT_FALSE(agent.addAddr(257, ranges({{1, 1}})));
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
  agent.init(0, 0);
  EXPECT_EQ(agent.portCount(), PIPMgr_Agent::kDefaultPortCount);
  for (uint32_t id : {0u, 5u, 200u}) ASSERT_TRUE(agent.addAddr(id, ranges({{1, 2}})));
  std::vector<uint32_t> walk;
  osmPippStats_t s{};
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
  EXPECT_NE(g_printed.find("Pool 5: addresses 2 ports 64510"), std::string::npos) << g_printed;
  EXPECT_NE(g_printed.find("  00000001 - 00000002\n"), std::string::npos);
}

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
  EXPECT_FALSE(osm_readProxyIpPoolRanges(v.data(), 3, r));
}

}  // namespace
}  // namespace duza
