// The timer wheel: what arming refuses, the order of expiry within a slot,
// the slot a node lands in, and the wrap of the current index.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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

std::string g_shown;
int keep(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_shown += text;
  return n;
}

std::string hex8(const void* p) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", unsigned(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// The debug print: all 256 slots, the current one marked, a slot's head
// word and its nodes' links from the one that expires first.
TEST(OsmTimerWheel, TheDebugPrintShowsEverySlotAndEachNodesLinks) {
  auto wheel = std::make_unique<Timer>();
  for (int i = 0; i < 4; ++i) wheel->tickTimer();
  timerNode first, second;
  ASSERT_TRUE(wheel->armTimer(&first, 3));
  ASSERT_TRUE(wheel->armTimer(&second, 3));
  g_shown.clear();
  wheel->showTimer(keep);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = g_shown.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(g_shown.substr(at, end - at));
  ASSERT_EQ(lines.size(), 258u) << "a line a slot, one more a node";
  const std::string head = hex8(first.anchor);
  EXPECT_EQ(lines[0].substr(0, 19), "   SLOT[000]::This=");
  EXPECT_EQ(lines[0].substr(27), "::EMPTY");
  EXPECT_EQ(lines[4].substr(0, 19), ">>>SLOT[004]::This=") << "the current slot";
  EXPECT_EQ(lines[7], "   SLOT[007]::This=" + head + "::Head=" + hex8(&second));
  EXPECT_EQ(lines[8],
            "  NODE::This=" + hex8(&second) + "::Anchor=" + head + "::Next=" + hex8(&first) + "::Prev=00000000");
  EXPECT_EQ(lines[9], "  NODE::This=" + hex8(&first) + "::Anchor=" + head + "::Next=00000000::Prev=" + hex8(&second));
  EXPECT_EQ(lines[10].substr(0, 19), "   SLOT[008]::This=");
  EXPECT_EQ(lines[257].substr(0, 19), "   SLOT[255]::This=");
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
