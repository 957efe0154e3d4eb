// The weights and hash ranges of a service group: the figures of the
// single-precision arithmetic, and over seeded random groups the ranges of
// the servers in service contiguous, covering 0 to 65535 exactly, none empty.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"

namespace fulcrum {
namespace {

struct Server {
  uint32_t latency = 0;
  uint32_t configured = 0;  // 0: dynamic
  uint32_t state = kShcRsUp;
  uint32_t role = kShcRolePrimary;
  uint32_t activated = 0;
};

// Builds a record with one result row and one range entry per server, in the order given. The
// three sizes have to agree, so numServers, results and rsInfo are all taken from the same vector.
// The range entries are only sized here; they hold no ranges until weigh has run.
ShcDatabaseMasterEntry group(const std::vector<Server>& servers) {
  ShcDatabaseMasterEntry db;
  db.numServers = uint32_t(servers.size());
  db.results.resize(servers.size());
  db.rsInfo.resize(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    ShcHealthCheckResultsTable& r = db.results[i];
    r.averageLatency = servers[i].latency;
    r.configuredWeight = servers[i].configured;
    r.weightMode = servers[i].configured != 0 ? kShcWeightConfigured : kShcWeightDynamic;
    r.state = servers[i].state;
    // A held-out server keeps an in-line state of up, so being held out shows in state alone; any
    // other server carries the same value in both fields.
    r.ilState = servers[i].state == kShcRsHeldOut ? kShcRsUp : servers[i].state;
    r.role = servers[i].role;
    r.activated = servers[i].activated;
    r.rsId = uint32_t(i + 1);
  }
  return db;
}

// The order matters: the raw weights are computed first, then coerced, and the range entries are
// updated from the finished figures. Call it again after changing a row, or rangeOf still reads
// the previous ranges.
void weigh(ShcDatabaseMasterEntry& db) {
  UpdateHealthCheckWeights(db);
  CoerceHealthCheckWeightsForTheNP(db);
  UpdateRSInfoEntries(db);
}

using Range = std::pair<uint32_t, uint32_t>;

// Both ends are inclusive, so a range holds upper - lower + 1 values: {0, 999} is the thousand
// values of a weight of 1000.
Range rangeOf(const ShcDatabaseMasterEntry& db, size_t i) {
  return {ose::get16(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kLowerRange),
          ose::get16(db.rsInfo[i].bytes, hal::hal_RSInfo_s::kUpperRange)};
}

// The two expectation vectors can differ in length: with one of two servers down there are two
// weights but a single range.
struct Case {
  const char* what;
  std::vector<Server> servers;
  std::vector<uint32_t> weights;  // of every server, 0 when out of service
  std::vector<Range> ranges;      // of the servers in service, in record order
};

TEST(ShcWeights, TheFiguresOfTheArithmetic) {
  // The role decides here. The plain {100} rows also leave activated at 0, yet as primaries they
  // stay in service.
  const Server standbyUp{100, 0, kShcRsUp, kShcRoleBackup, 0};
  // In each row the weights add up to 65535, while the ranges cover 65536 values, so the last
  // range is one wider than its weight. In the first row 24577 + 24575 + 16383 = 65535, and 49152
  // to 65535 holds 16384 values.
  const Case cases[] = {
      {"latencies 100 100 200",
       {{100}, {100}, {200}},
       {24577, 24575, 16383},
       {{0, 24576}, {24577, 49151}, {49152, 65535}}},
      {"one dynamic server", {{150}}, {65535}, {{0, 65535}}},
      {"latency 0 weighs 1 before scaling", {{0}, {100}}, {1, 65534}, {{0, 0}, {1, 65535}}},
      {"configured 1 and 3 alone", {{0, 1}, {0, 3}}, {16383, 49152}, {{0, 16382}, {16383, 65535}}},
      {"configured beside dynamic keep theirs",
       {{0, 1000}, {100}, {100}},
       {1000, 32268, 32267},
       {{0, 999}, {1000, 33267}, {33268, 65535}}},
      {"a dying server stays in", {{100}, {100, 0, kShcRsDying}}, {32768, 32767}, {{0, 32767}, {32768, 65535}}},
      {"a down server is out", {{100}, {100, 0, kShcRsDown}}, {65535, 0}, {{0, 65535}}},
      {"an unactivated standby is out", {{100}, standbyUp}, {65535, 0}, {{0, 65535}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShcDatabaseMasterEntry db = group(c.servers);
    weigh(db);
    std::vector<uint32_t> weights;
    std::vector<Range> ranges;
    for (size_t i = 0; i < db.results.size(); ++i) {
      weights.push_back(db.results[i].weight);
      if (shcServerIsConsideredActive(&db.results[i])) ranges.push_back(rangeOf(db, i));
    }
    EXPECT_EQ(weights, c.weights);
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST(ShcWeights, AnInLineFailureTakesAServerOutOnlyWhileTheSettingCountsIt) {
  ShcDatabaseMasterEntry db = group({{100}, {100}});
  db.results[1].ilState = kShcIlDisabled;
  weigh(db);
  EXPECT_EQ(db.results[1].weight, 0u);
  // With the setting at 0 the same row counts again and gets 32767, the second share of two equal
  // servers. The 0 from the first pass does not stick, because weigh works the weight out anew.
  shcEnv.ilFailureWgtAdj = 0;
  weigh(db);
  EXPECT_EQ(db.results[1].weight, 32767u);
  // shcEnv is global to the test process. The checks above do not return on failure, so this reset
  // is reached and later tests start from the defaults.
  shcEnv = ShcEnv{};
}

// Configured weights that leave less than one value per dynamic server in
// service would wrap the remainder; the weights are then shared out anew.
TEST(ShcWeights, ConfiguredWeightsThatCrowdOutTheDynamicServersStillCoverTheSpace) {
  // 65000 + 600 is 65600, already 65 above 65535 before either dynamic server has a share.
  ShcDatabaseMasterEntry db = group({{0, 65000}, {0, 600}, {100}, {200}});
  weigh(db);
  // Summed in 64 bits so that a huge wrapped weight shows up in the total and cannot wrap it back
  // to 65535.
  uint64_t sum = 0;
  for (const ShcHealthCheckResultsTable& r : db.results) {
    EXPECT_GE(r.weight, 1u);
    sum += r.weight;
  }
  EXPECT_EQ(sum, 65535u);
  EXPECT_EQ(rangeOf(db, 3).second, 65535u);
}

TEST(ShcWeights, RandomGroupsGiveContiguousRangesOverTheWholeSpace) {
  // The fixed seed makes each run draw the same groups, so a failing round can be repeated.
  std::mt19937 random(20261230);
  // Up is listed twice, which makes it two draws in five.
  const uint32_t states[] = {kShcRsDown, kShcRsDying, kShcRsUp, kShcRsUp, kShcRsHeldOut};
  for (int round = 0; round < 300; ++round) {
    // The first 100 rounds stay at 1 to 16 servers, where edge cases such as a group with none in
    // service turn up often; the rest go up to 1024.
    const size_t n = round < 100 ? 1 + random() % 16 : 1 + random() % 1024;
    std::vector<Server> servers(n);
    for (Server& s : servers) {
      s.latency = random() % 4 == 0 ? 0 : random() % 100000;
      s.configured = random() % 3 == 0 ? 1 + random() % 65535 : 0;
      // Overrides the draw above for one server in five with a weight of 1 to 4, so tiny shares
      // sit beside configured weights of up to 65535.
      if (random() % 5 == 0) s.configured = 1 + random() % 4;
      s.state = states[random() % std::size(states)];
      s.role = random() % 4 == 0 ? kShcRoleBackup : kShcRolePrimary;
      s.activated = random() % 2;
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " servers");
    ShcDatabaseMasterEntry db = group(servers);
    weigh(db);
    // Held in 32 bits: after a range that ends at 65535 it becomes 65536 and does not wrap to 0.
    uint32_t next = 0;
    size_t active = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!shcServerIsConsideredActive(&db.results[i])) continue;
      ++active;
      const Range r = rangeOf(db, i);
      ASSERT_EQ(r.first, next) << "server " << i << " follows the previous range";
      // Contiguity alone would miss an empty range: one from 10 to 9 starts where expected and
      // leaves next at 10.
      ASSERT_LE(r.first, r.second) << "server " << i << " has at least one value";
      next = r.second + 1;
    }
    // With no server in service there is no range to check and next is still 0.
    if (active != 0) {
      EXPECT_EQ(next, 65536u) << "the ranges end at 65535";
    }
  }
}

}  // namespace
}  // namespace fulcrum
