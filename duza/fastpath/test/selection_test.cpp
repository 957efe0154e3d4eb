// Server selection over a slice's tables: the methods, exclusions, the
// merge of target tables and the in-line counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/fp_rand.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpitable.h"
#include "duza/mgmt/osm_events_seen.h"
#include "runtime_fixture.h"

namespace duza {
namespace {

using loadmod::test::in_fresh_kernel_to_the_end;

// A slice's tables and its selection; warnings land in `ring`.
struct World {
  scpitable_Tables tables;
  ose::PROCESS shc = 0;
  // Built from pointers to the two members above, so it has to stay declared after them: members
  // are made in this order and destroyed in reverse.
  scpi_fulcrum fulcrum{&tables, &shc};
  std::function<std::string()> ring;

  // A group of method `type`.
  void group(uint32_t sgId, osmFulcrumType_t type, bool inlineCheck = true) {
    ASSERT_TRUE(tables.allocateSGEntry(sgId));
    tables.getSG(sgId)->fulcrumType = type;
    tables.getSG(sgId)->inlineHealthCheck = inlineCheck ? 1 : 0;
  }
  // An ACTIVE server with its keys.
  void server(uint32_t rsId, uint32_t cookie = 0, uint32_t persist = 0) {
    ASSERT_TRUE(tables.allocateRSEntry(rsId));
    scpitable_RealServiceEntry* rs = tables.getRS(rsId);
    rs->state = ACTIVE;
    rs->smcKey = cookie;
    rs->persistNameKey = persist;
    // In percent; the tests of in-line failures below work out their counts from this 10.
    rs->ilShcFailureRateThreshold = 10;
  }
  // With ackNo 0 the table fits a group whose own seqNo is still 0, so by default it is taken. The
  // default space is the full 0xFFFF, whatever the weights add up to.
  void target(uint32_t sgId, const std::vector<scpifulcrum_TargetEntry>& entries, uint16_t space = 0xFFFF,
              uint16_t ackNo = 0, uint16_t count = 0) {
    fulcrum.setSgWeightTable({uint16_t(sgId), space, count, ackNo, uint16_t(entries.size()), entries.data()});
  }
  // Servers 1..n, ACTIVE, in group `sgId` with `weights`.
  void servers(uint32_t sgId, const std::vector<uint16_t>& weights, uint16_t space = 0xFFFF) {
    std::vector<scpifulcrum_TargetEntry> entries;
    for (size_t i = 0; i < weights.size(); ++i) {
      // A server that exists is left as it is, since making it again would set back the keys a
      // test has given it.
      if (tables.getRS(uint32_t(i + 1)) == nullptr) server(uint32_t(i + 1));
      entries.push_back({uint16_t(i + 1), weights[i]});
    }
    target(sgId, entries, space);
  }
  // Marks the server down directly, without counting failures. The flag sits in the group's table,
  // so target or servers has to come first.
  void down(uint32_t sgId, uint32_t rsId) {
    uint32_t index = 0;
    fulcrum.getFulcrumRs(sgId, rsId, index)->status |= kIlShcDown;
  }
};

// Each body gets a fresh kernel and a new World, so cases can use the same ids. The ring is made
// before the World and so outlives it, which the reference held by w->ring needs.
void in_world(const std::function<void(World&)>& body) {
  EXPECT_EQ(in_fresh_kernel_to_the_end([&](const std::string& root) {
              const test::CardRing ring(root);
              auto w = std::make_unique<World>();
              w->ring = [&ring] { return ring.text(); };
              body(*w);
            }),
            0);
}

// Goes on one character after each match, so overlapping matches count too: aa is found twice in
// aaa.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A positive answer is the chosen rsId. The negative ones tell why none was chosen: -1 the group
// has no table, -2 the weight space does not suit the method, -3 no server was found to take.
TEST(FpSelection, TheMethodsAnswerTheirCases) {
  struct Case {
    const char* name;
    std::function<void(World&)> setUp;
    osmFulcrumType_t type;
    // What the key means depends on the type: the input of the hash for SS, the hash itself for
    // FIELDHASH, a server's cookie or persist key for the two matching types.
    uint32_t key;
    int32_t expected;
  };
  const auto allZero = [](World& w) { w.servers(1, {0, 0, 0}, 0); };
  const auto allDown = [](World& w) {
    w.servers(1, {0x5555, 0x5555, 0x5555});
    for (uint32_t rs : {1u, 2u, 3u}) w.down(1, rs);
  };
  const auto space = [](uint16_t s) { return [s](World& w) { w.servers(1, {10, 20}, s); }; };
  const auto lc = [](World& w) {
    w.servers(1, {5, 0, 5, 5, 5});
    // Indexed by rsId, so the first number is unused. Server 2 ends up with 0 sessions but has
    // weight 0; of the others 4 and 5 tie at 1, and 4 has the lower index.
    const uint32_t sessions[] = {0, 9, 1, 3, 1, 1};
    for (uint32_t rs = 1; rs <= 5; ++rs) w.tables.getRS(rs)->basicStats[RSStats::serverSessions] = sessions[rs];
    w.tables.getRS(2)->basicStats[RSStats::serverSessions] = 0;  // weight 0: never
  };
  // The weights add up to 65535 and split the hash values into shares: 0 to 37120 for server 1,
  // 37121 alone for server 2, 37122 to 65535 for server 3. The cases below probe these borders.
  const auto ss = [](World& w) { w.servers(1, {37120, 1, 28414}); };
  // Cookies and persist keys have no number in common, so a lookup among the wrong ones finds
  // nobody. The servers are made before w.servers, which then keeps them and their keys.
  const auto keys = [](World& w) {
    w.server(1, 71, 81);
    w.server(2, 72, 82);
    w.server(3, 73, 83);
    w.servers(1, {1, 1, 1});
  };
  const auto keysDown = [keys](World& w) {
    keys(w);
    w.down(1, 2);
  };
  const Case cases[] = {
      {"RR, all weights 0 in space 0", allZero, FULCRUM_TYPE_RR, 0, -2},
      {"WRS, all weights 0 in space 0", allZero, FULCRUM_TYPE_WRS, 0, -2},
      {"LC, all weights 0 in space 0", allZero, FULCRUM_TYPE_LC, 0, -2},
      {"switch cookie, all weights 0 in space 0", allZero, FULCRUM_TYPE_SWITCH_COOKIE, 0, -2},
      {"field match, all weights 0 in space 0", allZero, FULCRUM_TYPE_FIELDMATCH, 0, -2},
      {"SS, every server down: fail-over finds none", allDown, FULCRUM_TYPE_SS, 12345, -3},
      {"SS refuses space 65534", space(0xFFFE), FULCRUM_TYPE_SS, 1, -2},
      {"FIELDHASH refuses space 30", space(30), FULCRUM_TYPE_FIELDHASH, 1, -2},
      {"an empty group", [](World& w) { w.target(1, {}); }, FULCRUM_TYPE_RR, 0, -3},
      {"LC: the lowest count, ties to the lowest index", lc, FULCRUM_TYPE_LC, 0, 4},
      {"SS key 0: index 0", ss, FULCRUM_TYPE_SS, 0, 1},
      {"SS key 1: h 0x9101, one past the first weight", ss, FULCRUM_TYPE_SS, 1, 2},
      {"SS key 0x10000: h 0x101", ss, FULCRUM_TYPE_SS, 0x10000, 1},
      {"SS key 0x12345678: h 34842", ss, FULCRUM_TYPE_SS, 0x12345678, 1},
      {"SS key 0xff0000: h 0xffff", ss, FULCRUM_TYPE_SS, 0xff0000, 3},
      {"FIELDHASH 37120: the end of the first share", ss, FULCRUM_TYPE_FIELDHASH, 37120, 1},
      {"FIELDHASH 37122: the third", ss, FULCRUM_TYPE_FIELDHASH, 37122, 3},
      {"FIELDHASH 0x1FFFF: the low 16 bits, the last", ss, FULCRUM_TYPE_FIELDHASH, 0x1FFFF, 3},
      {"switch cookie 72", keys, FULCRUM_TYPE_SWITCH_COOKIE, 72, 2},
      {"switch cookie of nobody", keys, FULCRUM_TYPE_SWITCH_COOKIE, 99, -3},
      {"switch cookie of a down server: fail-over", keysDown, FULCRUM_TYPE_SWITCH_COOKIE, 72, 3},
      {"field match 83", keys, FULCRUM_TYPE_FIELDMATCH, 83, 3},
      {"field match takes no cookie", keys, FULCRUM_TYPE_FIELDMATCH, 73, -3},
      {"SS key 0 with index 0 down: fail-over",
       [ss](World& w) {
         ss(w);
         w.down(1, 1);
       },
       FULCRUM_TYPE_SS, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_world([&](World& w) {
      // The group entry has to come first: a table for a group without one is dropped.
      w.group(1, c.type);
      c.setUp(w);
      EXPECT_EQ(w.fulcrum.executeLb(c.type, 1, c.key), c.expected);
      EXPECT_EQ(count_of(w.ring(), "%Warning"), 0u) << w.ring();
    });
  }
}

TEST(FpSelection, AGroupWithoutTableAndABadType) {
  in_world([](World& w) {
    w.group(1, FULCRUM_TYPE_RR);
    // These warnings print numbers in hex, so group 0x1f appears as 1f and type 42 further down as
    // 2a.
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 0x1f, 0), -1);
    EXPECT_NE(w.ring().find("%Warning: SG inactive or out of range1f\n"), std::string::npos) << w.ring();
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 513, 0), -1) << "beyond the slots";
    w.servers(1, {1, 1});
    EXPECT_EQ(w.fulcrum.executeLb(42, 1, 0), 1);
    EXPECT_EQ(w.fulcrum.executeLb(42, 1, 0), 2) << "round robin";
    EXPECT_NE(w.ring().find("%Warning: Bad fulcrumType value! - Defaulting to RR: fulcrumType=2a\n"),
              std::string::npos);
    EXPECT_FALSE(w.fulcrum.clearSgWeightTable(2));
    EXPECT_NE(w.ring().find("%Warning: SG inactive or out of range: sgId=2\n"), std::string::npos);
    uint16_t weight = 0;
    EXPECT_FALSE(w.fulcrum.getRsWeight(3, 1, weight));
    EXPECT_NE(w.ring().find("out of range: sgId=3\n"), std::string::npos);
    EXPECT_FALSE(w.fulcrum.getRsWeight(1, 9, weight)) << "not in the table";
    EXPECT_TRUE(w.fulcrum.clearSgWeightTable(1));
    EXPECT_FALSE(w.fulcrum.isSgActive(1));
  });
}

TEST(FpSelection, RoundRobinPassesAQuiescingServerAndStaysValidWhenTheGroupShrinks) {
  in_world([](World& w) {
    w.group(1, FULCRUM_TYPE_RR);
    w.servers(1, {1, 1, 1});
    w.tables.getRS(2)->quiescing = 1;
    std::vector<int32_t> picks;
    for (int i = 0; i < 4; ++i) picks.push_back(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0));
    EXPECT_EQ(picks, (std::vector<int32_t>{1, 3, 1, 3}));
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0), 1);
    // The position is the index where the next search begins: 1 after server 1 was picked, 0 again
    // after server 3 at the last index.
    EXPECT_EQ(w.fulcrum.table(1)->rrPos(), 1u);
    w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0);  // 3, rrPos 0
    w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0);  // 1, rrPos 1
    ASSERT_EQ(w.fulcrum.table(1)->rrPos(), 1u);
    // With one server left the old position 1 would lie outside the table, so taking a table has
    // to bring it back into range.
    w.target(1, {{3, 1}});
    EXPECT_EQ(w.fulcrum.table(1)->rrPos(), 0u) << "below numRs";
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0), 3);
    w.down(1, 3);
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 1, 0), -3);
    EXPECT_EQ(w.fulcrum.table(1)->rrPos(), 0u) << "a full round leaves it";
  });
}

// Draws of WRS over `draws` seeded calls, by rsId.
std::map<int32_t, int> draws(World& w, uint32_t sgId, int n, const std::vector<uint32_t>& excluded = {}) {
  w.fulcrum.wrsRand().seed(7);
  std::map<int32_t, int> seen;
  for (int i = 0; i < n; ++i)
    ++seen[excluded.empty()
               ? w.fulcrum.executeLb(FULCRUM_TYPE_WRS, sgId, 0)
               : w.fulcrum.executeLb(FULCRUM_TYPE_WRS, sgId, 0, uint32_t(excluded.size()), excluded.data())];
  return seen;
}

TEST(FpSelection, WeightedRandomFollowsTheWeightsAndNeverAWeightZero) {
  in_world([](World& w) {
    w.group(1, FULCRUM_TYPE_WRS);
    w.servers(1, {10000, 0, 20000, 35535});
    // With as many draws as the space is wide, each server's expected count equals its weight; the
    // 5 % allowed is 500 for server 1.
    const std::map<int32_t, int> seen = draws(w, 1, 65535);
    EXPECT_EQ(seen.count(2), 0u) << "weight 0";
    const double shares[] = {10000, 0, 20000, 35535};
    for (int32_t rs : {1, 3, 4}) {
      const double expected = 65535.0 * shares[rs - 1] / 65535.0;
      EXPECT_NEAR(seen.at(rs), expected, expected * 0.05) << "server " << rs;
    }
  });
}

// Weights 1, 2 and 3, in a space of their sum and as the health check
// spreads them over the whole space: every draw of the generator picks the
// server whose share holds it (draw modulo the space below the first
// weight: server 1; below the first two: server 2; else 3).
TEST(FpSelection, EachWeightedRandomDrawFallsInItsServersShare) {
  const struct {
    const char* what;
    std::vector<uint16_t> weights;
    uint16_t space;
  } cases[] = {
      {"weights 1, 2, 3 in a space of 6", {1, 2, 3}, 6},
      {"as the health check spreads them", {10922, 21845, 32768}, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    in_world([&](World& w) {
      w.group(1, FULCRUM_TYPE_WRS);
      w.servers(1, c.weights, c.space);
      w.fulcrum.wrsRand().seed(5);
      // A second generator with the same seed foretells each draw. This holds while a selection
      // takes exactly one draw; one more or one less would shift the later comparisons.
      FpRand same;
      same.seed(5);
      std::map<int32_t, int> seen;
      for (int i = 0; i < 6000; ++i) {
        const uint32_t r = uint32_t(same.draw()) % c.space;
        // In the space of 6, draw 0 goes to server 1, draws 1 and 2 to server 2, and 3, 4 and 5 to
        // server 3.
        const int32_t expected = r < c.weights[0] ? 1 : r < uint32_t(c.weights[0] + c.weights[1]) ? 2 : 3;
        const int32_t chosen = w.fulcrum.executeLb(FULCRUM_TYPE_WRS, 1, 0);
        ASSERT_EQ(chosen, expected) << "draw " << i << ": " << r;
        ++seen[chosen];
      }
      EXPECT_NEAR(seen[1], 1000, 100);
      EXPECT_NEAR(seen[2], 2000, 140);
      EXPECT_NEAR(seen[3], 3000, 160);
    });
  }
}

TEST(FpSelection, AnExcludedServerIsReachedOnlyByFailOverAndKeepsItsWeight) {
  in_world([](World& w) {
    w.group(1, FULCRUM_TYPE_WRS);
    w.servers(1, {20000, 25535, 20000});
    // An excluded server has its weight set to 0 for the call and given back after it. Listing
    // server 2 twice catches a restore that saves the 0 seen at the second listing.
    const std::map<int32_t, int> seen = draws(w, 1, 20000, {2, 2});
    EXPECT_EQ(seen.count(2), 0u) << "never by weight";
    EXPECT_GT(seen.at(1), 0);
    EXPECT_GT(seen.at(3), 0);
    uint16_t weight = 0;
    ASSERT_TRUE(w.fulcrum.getRsWeight(1, 2, weight));
    EXPECT_EQ(weight, 25535) << "listed twice, given back the weight it had";
    EXPECT_EQ(w.fulcrum.table(1)->weightSpace(), 0xFFFF);

    w.down(1, 1);
    w.down(1, 3);
    const uint32_t excluded[] = {2, 77};
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_WRS, 1, 0, 2, excluded), 2) << "the fail-over ignores weights";
    // Without the 25535 of server 2 the space is 40000, and SS takes no space but the full one.
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_SS, 1, 0, 2, excluded), -2) << "the space dropped";
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_SS, 1, 0), 2) << "key 0: index 0 down, the next";
    ASSERT_TRUE(w.fulcrum.getRsWeight(1, 2, weight));
    EXPECT_EQ(weight, 25535);
    EXPECT_EQ(w.fulcrum.table(1)->weightSpace(), 0xFFFF);
    EXPECT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_RR, 9, 0, 1, excluded), -1) << "no table";
  });
}

// The selections by weight as the walks over the weights make them, one
// entry at a time, with the fail-over: the reference of the slot tables and
// the searches over running sums. The walk of weighted random draws with
// the C library's rand(), the selection with its own generator seeded alike:
// the two choose the same only while the draws are the same.
int32_t reference_fail_over(const sgWtTable& t, uint32_t index) {
  // Goes round from the entry after index and comes to index itself last: from index 2 of 3 it
  // looks at 0, 1 and 2. Coming back to the start means that no other server is up, hence -3.
  for (uint32_t k = 1; k <= t.numRs(); ++k) {
    const uint32_t c = (index + k) % t.numRs();
    if (!t.isRsDownOrInactive(t.entry(c))) return c == index ? -3 : t.entry(c).rsId;
  }
  return -3;
}
int32_t reference_chosen(const sgWtTable& t, uint32_t index) {
  return t.isRsDownOrInactive(t.entry(index)) ? reference_fail_over(t, index) : t.entry(index).rsId;
}
int32_t reference_by_hash(const sgWtTable& t, uint32_t hash) {
  // The order of the checks decides the answer for an empty group, which is -3 whatever its space.
  // It also keeps numRs() - 1 below from wrapping at 0.
  if (t.numRs() == 0) return -3;
  if (t.weightSpace() != 0xFFFF) return -2;
  int32_t h = int32_t(hash);
  uint32_t index = 0;
  if (h != 0) {
    // An entry's share includes its upper end: with weights 10 and 20, hash 10 still goes to index
    // 0 and 11 to index 1. The walk stops at the last entry, which takes what is left when the
    // weights add up to less than the space.
    do {
      h -= t.entry(index).weight;
      if (h > 0) ++index;
    } while (h > 0 && index < t.numRs() - 1u);
  }
  return reference_chosen(t, index);
}
int32_t reference_wrs(const sgWtTable& t) {
  if (t.numRs() == 0) return -3;
  if (t.weightSpace() == 0) return -2;
  int32_t r = int32_t(uint32_t(std::rand()) % t.weightSpace());
  // The last entry stands in when the draw lies beyond the sum of the weights.
  uint32_t index = t.numRs() - 1u;
  for (uint32_t i = 0; i < t.numRs(); ++i) {
    r -= t.entry(i).weight;
    // Here the upper end is left out, since draws start at 0: with weights 1, 2 and 3, draw 0
    // takes index 0 and draw 1 already index 1, where the hash walk would still give index 0 for
    // 1.
    if (r < 0) {
      index = i;
      break;
    }
  }
  return reference_chosen(t, index);
}
// Folds all 32 bits into 16: 0 stays 0, and 1 gives 0x100 ^ 0x1000 ^ 0x8000 ^ 1 = 0x9101. The mask
// drops what the left shifts push above bit 15.
uint32_t ss_hash(uint32_t k) { return ((k << 8) ^ (k << 12) ^ (k << 15) ^ k ^ (k >> 8) ^ (k >> 16)) & 0xFFFF; }

// `n` servers' entries of random weights, some 0, summing to at most the
// whole space; `left` is what they leave of it.
std::vector<scpifulcrum_TargetEntry> random_entries(uint32_t n, uint32_t& left) {
  std::vector<scpifulcrum_TargetEntry> entries;
  left = 65535;
  for (uint32_t i = 0; i < n; ++i) {
    // About one server in five gets weight 0. The others get less than 3000 and no more than is
    // left, so the sum cannot pass 65535.
    const uint16_t weight = std::rand() % 5 == 0 ? 0 : uint16_t(std::min<uint32_t>(left, std::rand() % 3000));
    left -= weight;
    entries.push_back({uint16_t(i + 1), weight});
  }
  return entries;
}

// Draws of every selection by weight on group 1 against the walks.
void draw_against_the_walks(World& w, const sgWtTable& t) {
  for (int draw = 0; draw < 200; ++draw) {
    const uint32_t key = uint32_t(std::rand()) * 2654435761u;
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_SS, 1, key), reference_by_hash(t, ss_hash(key))) << key;
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_FIELDHASH, 1, key), reference_by_hash(t, key & 0xFFFF)) << key;
    const unsigned seed = unsigned(std::rand());
    // The walk and the selection get the same seed, so they compare the same draw. The seed itself
    // comes from rand(), so the whole run follows from the test's first srand.
    std::srand(seed);
    const int32_t expected = reference_wrs(t);
    w.fulcrum.wrsRand().seed(seed);
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_WRS, 1, 0), expected);
  }
}

TEST(FpSelection, TheSelectionsByWeightChooseAsTheWalksDo) {
  in_world([](World& w) {
    std::srand(11);
    w.group(1, FULCRUM_TYPE_SS);
    for (uint32_t rs = 1; rs <= 1024; ++rs) w.server(rs);
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(round);
      // A group of 1 to 1024 servers, some of weight 0, over the full
      // space or not; some down, some quiescing.
      const uint32_t n = round % 10 == 9 ? 1024 : 1 + uint32_t(std::rand()) % 40;
      uint32_t left = 0;
      const std::vector<scpifulcrum_TargetEntry> entries = random_entries(n, left);
      // Every seventh round the space is just the sum of the weights; unless that is 65535, the
      // two hashing types must refuse it with -2, as the walk does.
      const uint16_t space = round % 7 == 3 ? uint16_t(65535 - left) : 0xFFFF;
      // Cleared first because a new table merged into an old one keeps its down servers down, and
      // each round is to start with none of them down.
      w.fulcrum.clearSgWeightTable(1);
      w.target(1, entries, space);
      for (uint32_t rs = 1; rs <= n; ++rs) {
        // Quiescing belongs to the server, not to the group's table, so clearing the table does
        // not undo it and each round sets it either way.
        w.tables.getRS(rs)->quiescing = std::rand() % 6 == 0;
        if (std::rand() % 6 == 0) w.down(1, rs);
      }
      const sgWtTable& t = *w.fulcrum.table(1);
      ASSERT_NO_FATAL_FAILURE(draw_against_the_walks(w, t));
      // Excluded servers: the sums follow the weights set to 0 and back.
      const uint32_t excluded[] = {1 + uint32_t(std::rand()) % n, 1 + uint32_t(std::rand()) % n};
      const unsigned seed = unsigned(std::rand());
      // The exclusion is first done by hand, weights to 0, walk, weights back, and the selection
      // must come to the same server when it is given the excluded ids. The two ids can be equal.
      for (uint32_t rs : excluded) w.fulcrum.setRsWeight(1, rs, 0);
      std::srand(seed);
      const int32_t expected = reference_wrs(t);
      for (uint32_t rs : excluded) w.fulcrum.setRsWeight(1, rs, entries[rs - 1].weight);
      w.fulcrum.wrsRand().seed(seed);
      ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_WRS, 1, 0, 2, excluded), expected);
      const uint32_t key = uint32_t(std::rand());
      ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_SS, 1, key), reference_by_hash(t, ss_hash(key))) << "restored";
    }
  });
}

// Every value where an entry's share begins or ends, and the ends of the
// space: where a slot table built from other weights answers otherwise.
std::vector<uint32_t> share_edges(const sgWtTable& t) {
  std::vector<uint32_t> values = {0, 1, 0xFFFE, 0xFFFF};
  uint32_t sum = 0;
  for (uint32_t i = 0; i < t.numRs(); ++i) {
    sum += t.entry(i).weight;
    // With weights 10 and 20 these are 9, 10, 11 and 29, 30, 31. While the sum is 0, sum - 1 wraps
    // to 0xFFFFFFFF and is dropped by the check, as is 65536 behind a full space.
    for (uint32_t v : {sum - 1, sum, sum + 1})
      if (v <= 0xFFFF) values.push_back(v);
  }
  return values;
}

// The selections by weight on one group's table, through the changes that
// move its shares, against the walks.
void expect_walks(World& w, uint32_t sgId) {
  const sgWtTable& t = *w.fulcrum.table(sgId);
  for (uint32_t value : share_edges(t))
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_FIELDHASH, sgId, 0x12340000 | value), reference_by_hash(t, value))
        << value;
  for (int draw = 0; draw < 100; ++draw) {
    const uint32_t key = uint32_t(std::rand()) * 2654435761u;
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_SS, sgId, key), reference_by_hash(t, ss_hash(key))) << key;
    const unsigned seed = unsigned(std::rand());
    std::srand(seed);
    const int32_t expected = reference_wrs(t);
    w.fulcrum.wrsRand().seed(seed);
    ASSERT_EQ(w.fulcrum.executeLb(FULCRUM_TYPE_WRS, sgId, 0), expected);
  }
}

TEST(FpSelection, AGroupsSlotTableFollowsEveryChangeOfItsWeights) {
  in_world([](World& w) {
    std::srand(5);
    w.group(1, FULCRUM_TYPE_SS);
    for (uint32_t rs = 1; rs <= 1024; ++rs) w.server(rs);
    uint16_t weight = 0;
    // Takes from one server and adds to the other, so the sum of the weights is as before once
    // both are set. The amount must not exceed the weight it is taken from, or the uint16_t would
    // wrap.
    const auto move_weight = [&](uint32_t from, uint32_t to, uint16_t amount) {
      ASSERT_TRUE(w.fulcrum.getRsWeight(1, from, weight));
      ASSERT_TRUE(w.fulcrum.setRsWeight(1, from, uint16_t(weight - amount)));
      ASSERT_TRUE(w.fulcrum.getRsWeight(1, to, weight));
      ASSERT_TRUE(w.fulcrum.setRsWeight(1, to, uint16_t(weight + amount)));
    };
    // Equal shares, with the remainder on the last: of 1024 servers the last gets 1086 and the
    // others 63, of 16 the last gets 4110 and the others 4095. Both add up to 65535, as the
    // hashing types need.
    const auto spread = [](uint32_t n, uint32_t first) {
      std::vector<scpifulcrum_TargetEntry> entries;
      for (uint32_t i = 0; i < n; ++i)
        entries.push_back({uint16_t(first + i), uint16_t(i + 1 < n ? 65535 / n : 65535 - (n - 1) * (65535 / n))});
      return entries;
    };
    const struct Step {
      const char* what;
      std::function<void()> change;
    } steps[] = {
        {"a first table",
         [&] {
           w.target(1, {{1, 1000}, {2, 0}, {3, 30000}, {4, 1}, {5, 34534}});
         }},
        {"new weights of the same servers",
         [&] {
           w.target(1, {{1, 34534}, {2, 1}, {3, 0}, {4, 30000}, {5, 1000}});
         }},
        {"a server leaves, two come",
         [&] {
           w.target(1, {{1, 34534}, {2, 1}, {4, 20000}, {6, 5000}, {9, 6000}});
         }},
        {"weight set from one server to another", [&] { move_weight(1, 9, 30000); }},
        {"exclusions, given back",
         [&] {
           const uint32_t excluded[] = {4, 4, 77};
           w.fulcrum.executeLb(FULCRUM_TYPE_SS, 1, 0x5555, 3, excluded);
           w.fulcrum.executeLb(FULCRUM_TYPE_WRS, 1, 0, 3, excluded);
         }},
        {"weight set after the exclusions", [&] { move_weight(4, 2, 19999); }},
        {"servers down and quiescing",
         [&] {
           w.down(1, 2);
           w.tables.getRS(9)->quiescing = 1;
         }},
        {"a partial space",
         [&] {
           w.target(1, {{1, 10000}, {2, 0}, {7, 20000}, {9, 300}}, 30300);
         }},
        {"1024 servers", [&] { w.target(1, spread(1024, 1)); }},
        {"exclusions before any selection of a new table",
         [&] {
           // The first selection on this table already has exclusions, so what it works out with
           // two weights at 0 must not serve the later ones.
           w.target(1, spread(16, 100));
           const uint32_t excluded[] = {100, 115};
           w.fulcrum.executeLb(FULCRUM_TYPE_FIELDHASH, 1, 0, 2, excluded);
         }},
        {"one server",
         [&] {
           w.target(1, {{500, 0xFFFF}});
         }},
        {"no servers", [&] { w.target(1, {}); }},
    };
    // Each step works on what the steps before it left, so their order matters: servers 2 and 9,
    // for instance, must be in the table before one is taken down and the other quiesces. The
    // selections after each step mean that the next change meets a table already in use.
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.change();
      expect_walks(w, 1);
    }
  });
}

TEST(FpSelection, ATargetTableMergesServersKeysAndCounters) {
  in_world([](World& w) {
    w.group(4, FULCRUM_TYPE_WRR);
    w.server(1, 71, 81);
    w.server(2, 72, 82);
    w.server(3, 73, 83);
    w.target(4, {{1, 100}, {2, 200}}, 0xFFFF, 0, 9);
    sgWtTable* t = w.fulcrum.table(4);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->synchronized());
    EXPECT_EQ(t->tableCount(), 9u);
    EXPECT_TRUE(w.fulcrum.verifyHash(4, 72, 2, RS_HASH_MATCH) == false);
    EXPECT_TRUE(w.fulcrum.verifyHash(4, 82, 2, RS_HASH_MATCH));
    EXPECT_TRUE(w.fulcrum.verifyHash(4, 72, 2, RS_HASH_COOKIE));
    EXPECT_TRUE(w.fulcrum.verifyHash(4, 2, 2, RS_HASH_RSID));
    w.fulcrum.ilShcFailure(4, 1, ILSHC_CONNECT_FAILURE);  // weight 100 of WRR: by the ratio, not down
    w.down(4, 2);
    w.fulcrum.ilShcSuccess(4, 2);

    // The same servers with new weights: server 1 comes in with a failure reported and starts
    // again at 0 failures, while the down flag of server 2 outlives the merge.
    w.target(4, {{1, 300}, {2, 400}});
    EXPECT_EQ(t->entry(0).weight, 300u);
    EXPECT_EQ(t->entry(0).failures, 0u);
    EXPECT_EQ(t->entry(0).successes, 500u) << "the seed";
    EXPECT_EQ(t->entry(1).status & kIlShcDown, kIlShcDown) << "a down server stays down";
    EXPECT_EQ(t->entry(1).successes, 500u);

    // Server 1 leaves, so server 2 moves from index 1 to index 0, and the key lookups must drop
    // server 1 and find server 3.
    w.target(4, {{2, 400}, {3, 500}});
    EXPECT_EQ(t->numRs(), 2u);
    EXPECT_EQ(t->entry(0).rsId, 2u);
    EXPECT_EQ(t->entry(1).rsId, 3u);
    for (rsHshTypes_t type : {RS_HASH_COOKIE, RS_HASH_MATCH, RS_HASH_RSID}) {
      // Indexed by the hash type, so the order cookie, match, rsId has to follow the values of the
      // enum.
      const uint32_t keys1[] = {71, 81, 1};
      const uint32_t keys3[] = {73, 83, 3};
      EXPECT_FALSE(w.fulcrum.verifyHash(4, keys1[type], 1, type)) << "server 1 left: " << type;
      EXPECT_TRUE(w.fulcrum.verifyHash(4, keys3[type], 3, type)) << "server 3 came: " << type;
    }
    EXPECT_EQ(count_of(w.ring(), "%Warning"), 0u) << w.ring();
  });
}

TEST(FpSelection, TheSequenceNumbersGateTheTablesAndOutOfRangeGroups) {
  in_world([](World& w) {
    w.group(4, FULCRUM_TYPE_RR);
    w.servers(4, {1, 1});
    sgWtTable* t = w.fulcrum.table(4);
    // A synchronized group takes a table if the ackNo matches its own seqNo, here 0. After the
    // reset it takes the next table in spite of the 3 and adopts 3 for both numbers, so the 2
    // further down is refused again.
    w.target(4, {{1, 1}}, 0xFFFF, 3, 11);
    EXPECT_EQ(t->numRs(), 2u) << "acknowledges 3, not seqNo 0: ignored";
    EXPECT_EQ(t->tableCount(), 11u) << "its counter kept all the same";
    w.fulcrum.ilShcShcDetached();
    EXPECT_FALSE(t->synchronized());
    EXPECT_EQ(t->tableCount(), 0u);
    w.target(4, {{1, 1}}, 0xFFFF, 3, 1);
    EXPECT_EQ(t->numRs(), 1u) << "the first after a reset is taken";
    EXPECT_EQ(t->seqNo(), 3u);
    EXPECT_EQ(t->ackNo(), 3u);
    w.target(4, {{1, 1}, {2, 1}}, 0xFFFF, 2);
    EXPECT_EQ(t->numRs(), 1u) << "synchronized again";

    // Two bounds are at work: 600 is beyond the group slots and dropped without a word, 2000 is
    // far enough out to be warned about, in hex as 7d0.
    w.target(600, {{1, 1}});
    EXPECT_FALSE(w.fulcrum.isSgActive(600));
    EXPECT_EQ(count_of(w.ring(), "%Warning"), 0u) << "600: silently";
    w.target(2000, {{1, 1}});
    EXPECT_NE(w.ring().find("%Warning: SG out of range: sgId=7d0\n"), std::string::npos) << w.ring();
    w.target(5, {{1, 1}});
    EXPECT_FALSE(w.fulcrum.isSgActive(5)) << "no group entry";
  });
}

// The ratio holds for counts whose product with 800, or whose sum, passes
// 32 bits: a server with 60 % failures among ten million goes down.
TEST(FpSelection, TheFailureRatioHoldsForCountsBeyond32Bits) {
  struct Case {
    const char* name;
    uint32_t failures, successes;
    bool down;
  };
  // The ratio, failures x 800 / (failures + successes), has to pass 80. In 32 bits 6,000,000 x 800
  // would wrap to 505,032,704 and give 50, leaving the server up; the true value is 480. At 5 % it
  // is 40.
  const Case cases[] = {
      {"60 % of ten million", 6'000'000, 4'000'000, true},
      {"5 % of ten million", 500'000, 9'500'000, false},
      {"a sum beyond 32 bits, all but failures", 0xFFFFFF00, 0x200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_world([&](World& w) {
      w.group(1, FULCRUM_TYPE_WRR);
      w.servers(1, {4, 1});  // weight 4: by the ratio; threshold 10 %
      uint32_t index = 0;
      rsWtTableEntry* e = w.fulcrum.getFulcrumRs(1, 1, index);
      ASSERT_NE(e, nullptr);
      // One short of the count, so the single failure reported below completes it and brings on
      // the decision.
      e->failures = c.failures - 1;
      e->successes = c.successes;
      w.fulcrum.ilShcFailure(1, 1, ILSHC_CONNECT_FAILURE);
      EXPECT_EQ(e->failures, c.failures);
      EXPECT_EQ((e->status & kIlShcDown) != 0, c.down);
    });
  }
}

TEST(FpSelection, InLineFailuresTakeServersDown) {
  // Under WRR a server of weight 3 goes down at its first failure and one of weight 4 by the
  // ratio, while SS judges weight 3 by the ratio as well. The division drops the remainder: 56 x
  // 800 / 556 gives 80, which does not pass, and 57 x 800 / 557 gives 81.
  struct Case {
    const char* name;
    osmFulcrumType_t type;
    uint16_t weight;
    uint32_t failuresToDown;  // 0: at once
  };
  // Threshold 10 %: down once failures x 800 / (failures + 500) > 80, at 57.
  const Case cases[] = {
      {"WRR weight 3: at once", FULCRUM_TYPE_WRR, 3, 1},
      {"WRR weight 4: by the ratio", FULCRUM_TYPE_WRR, 4, 57},
      {"SS weight 3: by the ratio", FULCRUM_TYPE_SS, 3, 57},
      {"RR weight 0: at once", FULCRUM_TYPE_RR, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_world([&](World& w) {
      w.group(1, c.type);
      w.servers(1, {c.weight, 1});
      const sgWtTable* t = w.fulcrum.table(1);
      for (uint32_t n = 1; n < c.failuresToDown; ++n) w.fulcrum.ilShcFailure(1, 1, ILSHC_CONNECT_FAILURE);
      EXPECT_EQ(t->entry(0).status & kIlShcDown, 0u);
      EXPECT_FALSE(t->updatePending());
      // A failure of the other kind goes into the same count and can be the one that takes the
      // server down.
      w.fulcrum.ilShcFailure(1, 1, ILSHC_RESPONSE_FAILURE);
      EXPECT_EQ(t->entry(0).status & kIlShcDown, kIlShcDown);
      EXPECT_TRUE(t->updatePending());
      EXPECT_EQ(t->entry(0).failures, c.failuresToDown);
    });
  }
  in_world([](World& w) {
    // WRR with weight 3 would go down at the first failure, so a status that stays 0 shows that
    // the switched-off check is what prevents it.
    w.group(1, FULCRUM_TYPE_WRR, false);
    w.servers(1, {3});
    w.fulcrum.ilShcFailure(1, 1, ILSHC_CONNECT_FAILURE);
    w.fulcrum.ilShcSuccess(1, 1);
    EXPECT_EQ(w.fulcrum.table(1)->entry(0).failures, 0u) << "without the in-line check nothing counts";
    EXPECT_EQ(w.fulcrum.table(1)->entry(0).successes, 500u);
    EXPECT_EQ(w.fulcrum.table(1)->entry(0).status, 0u);
  });
}

}  // namespace
}  // namespace duza
