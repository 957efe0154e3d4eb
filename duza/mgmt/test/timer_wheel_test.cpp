// The timer wheel: what arming refuses, the order of expiry within a slot,
// the slot a node lands in, and the wrap of the current index.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "duza/mgmt/osm_timer.h"

namespace duza {
namespace {

// Ticks `wheel` once and takes every node that expires at that tick.
std::vector<timerNode*> tick(Timer& wheel) {
  wheel.tickTimer();
  std::vector<timerNode*> expired;
  timerNode* node = nullptr;
  while (wheel.procNextExpiredTimer(&node)) {
    EXPECT_EQ(node->armed, 0) << "an expired node comes out disarmed";
    expired.push_back(node);
  }
  return expired;
}

// The tick (1-based) at which each node expires, within `ticks` ticks; 0
// when it did not.
std::vector<uint32_t> expiry_ticks(Timer& wheel, const std::vector<timerNode*>& nodes, uint32_t ticks) {
  std::vector<uint32_t> when(nodes.size(), 0);
  for (uint32_t t = 1; t <= ticks; ++t) {
    for (timerNode* n : tick(wheel)) {
      for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i] == n) when[i] = t;
    }
  }
  return when;
}

TEST(OsmTimerWheel, ArmingRefusesAndChangesNothing) {
  struct Case {
    const char* name;
    bool null_node;
    bool armed_before;
    uint32_t ticks;
  };
  const Case cases[] = {
      {"an armed node", false, true, 3},
      {"a null node", true, false, 3},
      {"256 ticks", false, false, 256},
      {"far more ticks", false, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wheel = std::make_unique<Timer>();
    timerNode node;
    if (c.armed_before) {
      ASSERT_TRUE(wheel->armTimer(&node, 2));
    }
    EXPECT_FALSE(wheel->armTimer(c.null_node ? nullptr : &node, c.ticks));
    // The node still expires where it was armed, and alone.
    const uint32_t expected = c.armed_before ? 2 : 0;
    EXPECT_EQ(expiry_ticks(*wheel, {&node}, 300), std::vector<uint32_t>{expected});
  }
}

TEST(OsmTimerWheel, ANodeExpiresAtTheTickItWasArmedForAndDisarmingStopsIt) {
  struct Case {
    uint32_t ticks;
    uint32_t expires;  // 0: not within 300 ticks
  };
  const Case cases[] = {{1, 1}, {7, 7}, {255, 255}, {0, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    auto wheel = std::make_unique<Timer>();
    timerNode node;
    timerNode other;
    ASSERT_TRUE(wheel->armTimer(&node, c.ticks));
    ASSERT_TRUE(wheel->armTimer(&other, c.ticks));
    wheel->disarmTimer(&other);
    wheel->disarmTimer(&other);  // twice: harmless
    wheel->disarmTimer(nullptr);
    EXPECT_EQ(expiry_ticks(*wheel, {&node, &other}, 300), (std::vector<uint32_t>{c.expires, 0}));
  }
}

TEST(OsmTimerWheel, OneSlotExpiresInReverseArmingOrderAndAMiddleNodeUnlinks) {
  auto wheel = std::make_unique<Timer>();
  timerNode a, b, c, d;
  for (timerNode* n : {&a, &b, &c, &d}) ASSERT_TRUE(wheel->armTimer(n, 3));
  wheel->disarmTimer(&c);  // between d and b
  wheel->disarmTimer(&d);  // the head
  EXPECT_TRUE(tick(*wheel).empty());
  EXPECT_TRUE(tick(*wheel).empty());
  EXPECT_EQ(tick(*wheel), (std::vector<timerNode*>{&b, &a}));
  EXPECT_TRUE(wheel->armTimer(&a, 1)) << "an expired node may be armed again";
  EXPECT_EQ(tick(*wheel), std::vector<timerNode*>{&a});
}

TEST(OsmTimerWheel, TheCurrentIndexWrapsFrom255To0) {
  auto wheel = std::make_unique<Timer>();
  for (int i = 0; i < 255; ++i) wheel->tickTimer();
  EXPECT_EQ(wheel->current(), 255u);
  timerNode node;
  ASSERT_TRUE(wheel->armTimer(&node, 2));
  EXPECT_FALSE(wheel->nextTimerIsExpired());
  wheel->tickTimer();
  EXPECT_EQ(wheel->current(), 0u);
  wheel->tickTimer();
  EXPECT_TRUE(wheel->nextTimerIsExpired());
  timerNode* expired = nullptr;
  ASSERT_TRUE(wheel->procNextExpiredTimer(&expired));
  EXPECT_EQ(expired, &node);
  EXPECT_FALSE(wheel->procNextExpiredTimer(&expired));
}

TEST(OsmTimerWheel, InitClearsANode) {
  timerNode other;
  osmTimerNode node;
  node.slice = {3, 1};
  node.next = node.prev = &other;
  node.armed = 1;
  Timer::initTimerNode(&node);
  EXPECT_EQ(node.next, nullptr);
  EXPECT_EQ(node.prev, nullptr);
  EXPECT_EQ(node.anchor, nullptr);
  EXPECT_EQ(node.armed, 0);
  EXPECT_EQ(node.slice, (osm_sliceId{3, 1})) << "the owner's fields stay";
}

}  // namespace
}  // namespace duza
