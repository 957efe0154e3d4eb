// The event filter: rule matching, profile decisions, the destination mask
// and the rule summary.

#include <gtest/gtest.h>

#include "loadmod/filter.h"

namespace loadmod {
namespace {

// A smaller number is more severe, so "level>=error" in a summary covers the numbers 0 to 3.
constexpr uint32_t kError = 3, kWarning = 4, kDebug = 7;

// The condition bit is what makes filter() look at the level; the summary works from the fields
// alone.
std::unique_ptr<FilterRule> level_rule(uint32_t position, FilterAction action, uint32_t level) {
  auto r = std::make_unique<FilterRule>(position, action);
  r->conditions = FILTER_COND_LEVEL;
  r->level = level;
  return r;
}

std::unique_ptr<FilterRule> all_rule(uint32_t position, FilterAction action) {
  auto r = std::make_unique<FilterRule>(position, action);
  r->all = true;
  return r;
}

// The profile list is a global, so each test starts with a new empty one and drops it at the end.
// Otherwise profiles would leak into the next test's mask.
class Filter : public testing::Test {
 protected:
  void SetUp() override { master_profile_list = std::make_unique<FilterProfileMap>(); }
  void TearDown() override { master_profile_list.reset(); }

  // Entries are found by name, so a second call with the same name replaces the profile by one
  // without rules, and a reference returned earlier dangles.
  FilterProfile& profile(uint32_t index, const std::string& name) {
    auto& p = (*master_profile_list)[NamedIndex(int32_t(index), name)];
    p = std::make_unique<FilterProfile>(index, name);
    return *p;
  }
};

TEST_F(Filter, WithoutProfilesEveryDestinationTakesTheEvent) {
  uint64_t mask = 0;
  EXPECT_TRUE(filter_event(0x20000, 0, 0, kDebug, &mask));
  EXPECT_EQ(mask, ~uint64_t{0});
  // A list that does not exist is treated like an empty one: the event passes to all 64
  // destinations.
  master_profile_list.reset();
  EXPECT_TRUE(filter_event(0x20000, 0, 0, kDebug, &mask));
  EXPECT_EQ(mask, ~uint64_t{0});
}

TEST_F(Filter, TheFirstMatchingRuleDecidesAProfile) {
  FilterProfile p(0, "defaultSyslog");
  // A profile without rules passes nothing, whereas a list without profiles passes everything.
  EXPECT_FALSE(p.filter(0x20000, 0, 0, kError)) << "no rule passes nothing";
  p.add_rule(all_rule(100, FILTER_SEND));
  EXPECT_TRUE(p.filter(0x20000, 0, 0, kError));
  EXPECT_TRUE(p.filter(0x20000, 0, 0, kDebug));
  // Added last but sorted in front of position 100. Debug (7) now meets the drop rule first, while
  // error (3) does not match it and falls through to the "all" rule.
  p.add_rule(level_rule(90, FILTER_DROP, kDebug));
  EXPECT_EQ(p.rules().front()->position, 90u) << "kept in ascending position";
  EXPECT_TRUE(p.filter(0x20000, 0, 0, kError));
  EXPECT_FALSE(p.filter(0x20000, 0, 0, kDebug));
}

TEST_F(Filter, LevelConditions) {
  struct Case {
    FilterAction action;
    uint32_t rule_level, event_level;
    uint32_t answer;
  };
  // A send rule matches event levels up to its own, a drop rule those from its own upward. With
  // the threshold 4, level 3 is matched by send (3 <= 4) but not by drop, and level 7 the other
  // way round.
  const Case cases[] = {
      {FILTER_SEND, kWarning, kError, FILTER_SEND},  // more severe than the threshold
      {FILTER_SEND, kWarning, kWarning, FILTER_SEND},
      {FILTER_SEND, kWarning, kDebug, FILTER_NO_MATCH},
      {FILTER_DROP, kWarning, kDebug, FILTER_DROP},  // less severe
      {FILTER_DROP, kWarning, kError, FILTER_NO_MATCH},
      {FILTER_SEND, FILTER_LEVEL_ALL, kDebug, FILTER_SEND},
      // An event without a format carries level 0xFFFFFFFF.
      {FILTER_SEND, kDebug, 0xFFFFFFFF, FILTER_NO_MATCH},
      {FILTER_DROP, 0, 0xFFFFFFFF, FILTER_DROP},
  };
  for (const Case& c : cases)
    EXPECT_EQ(level_rule(1, c.action, c.rule_level)->filter(0x20000, 0, 0, c.event_level), c.answer)
        << c.action << " " << c.rule_level << " " << c.event_level;
}

TEST_F(Filter, ModuleEventSubscriberAndRealmConditions) {
  FilterRule modules(1, FILTER_SEND);
  modules.conditions = FILTER_COND_MODULES;
  modules.modules = {NamedIndex(0x20000, "vazi")};
  EXPECT_EQ(modules.filter(0x20000, 0, 0, kError), FILTER_SEND);
  // Only the upper 16 bits are compared: 0x2FFFF belongs to module 0x20000, and 0x30000 is the
  // next module.
  EXPECT_EQ(modules.filter(0x2FFFF, 0, 0, kError), FILTER_SEND);
  EXPECT_EQ(modules.filter(0x30000, 0, 0, kError), FILTER_NO_MATCH);

  FilterRule events(1, FILTER_DROP);
  events.conditions = FILTER_COND_EVENTS;
  // One equal id in the list is enough, but it must be equal in full; 0x20006 between the two does
  // not match.
  events.events = {EventIdSpec(0x20005), EventIdSpec(0x20007)};
  EXPECT_EQ(events.filter(0x20007, 0, 0, kError), FILTER_DROP);
  EXPECT_EQ(events.filter(0x20006, 0, 0, kError), FILTER_NO_MATCH);

  FilterRule place(1, FILTER_SEND);
  // Several conditions must all hold, so a wrong realm or a wrong subscriber alone is enough for
  // no match.
  place.conditions = FILTER_COND_SUBSCRIBER | FILTER_COND_REALM;
  place.subscriber = NamedIndex(3, "sub3");
  place.realm = NamedIndex(1, "r1");
  EXPECT_EQ(place.filter(0x20000, 3, 1, kError), FILTER_SEND);
  EXPECT_EQ(place.filter(0x20000, 3, 2, kError), FILTER_NO_MATCH);
  EXPECT_EQ(place.filter(0x20000, 4, 1, kError), FILTER_NO_MATCH);
  FilterRule all_subscribers(1, FILTER_SEND);
  all_subscribers.conditions = FILTER_COND_SUBSCRIBER;
  // 255 is what -1 becomes when cut to eight bits, so a comparison in that width would wrongly
  // match here.
  EXPECT_EQ(all_subscribers.filter(0x20000, 255, 0, kError), FILTER_NO_MATCH) << "index -1 matches no subscriber";
}

TEST_F(Filter, TheMaskHasTheBitOfEveryPassingProfile) {
  // Bit 40 needs a 64-bit shift, and bit 31 would spread into the upper half if it were shifted as
  // a signed int and then widened.
  profile(40, "p40").add_rule(all_rule(1, FILTER_SEND));
  profile(31, "p31").add_rule(all_rule(1, FILTER_SEND));
  profile(2, "drops").add_rule(all_rule(1, FILTER_DROP));
  uint64_t mask = 0;
  EXPECT_TRUE(filter_event(0x20000, 0, 0, kError, &mask));
  EXPECT_EQ(mask, uint64_t{1} << 40 | uint64_t{1} << 31);
  master_profile_list->clear();
  profile(2, "drops").add_rule(all_rule(1, FILTER_DROP));
  EXPECT_FALSE(filter_event(0x20000, 0, 0, kError, &mask));
  // The mask still held bits 40 and 31 from the call above, so it is written even when the event
  // is dropped.
  EXPECT_EQ(mask, 0u);
}

TEST_F(Filter, RulesOfOnePositionAreAllKeptInTheOrderAdded) {
  FilterProfile p(0, "p");
  p.add_rule(all_rule(50, FILTER_DROP));
  p.add_rule(all_rule(10, FILTER_SEND));
  // The order is now 10, 50 (drop), 50 (send): an equal position goes behind those already there,
  // and the lookups and removals below take the first one.
  p.add_rule(all_rule(50, FILTER_SEND));
  ASSERT_EQ(p.rules().size(), 3u);
  EXPECT_EQ(p.get_rule(50)->action, FILTER_DROP) << "the earlier one first";
  EXPECT_TRUE(p.is_duplicate_rule(50));
  EXPECT_EQ(p.remove_rule(50), 0u);
  EXPECT_EQ(p.get_rule(50)->action, FILTER_SEND) << "only the first is removed";
  EXPECT_EQ(p.remove_rule(77), FILTER_NO_ENTRY);
  p.remove_all_rules();
  EXPECT_TRUE(p.rules().empty());
  EXPECT_FALSE(p.is_duplicate_rule(10));
}

TEST_F(Filter, Summaries) {
  // No condition bits are set in this rule, yet all pieces appear: the summary is built from the
  // fields.
  FilterRule r(1, FILTER_SEND);
  r.subscriber = NamedIndex(1, "sub1");
  r.modules = {NamedIndex(0x20000, "vazi"), NamedIndex(0x30000, "www")};
  r.level = kError;
  std::string text;
  r.calculate_summary(text);
  EXPECT_EQ(text, "vSwitch=sub1 subsystem=vazi,www level>=error ");

  FilterRule drop = *level_rule(90, FILTER_DROP, kDebug);
  text.clear();
  drop.calculate_summary(text);
  EXPECT_EQ(text, "level<=debug ");

  FilterRule ids(1, FILTER_DROP);
  ids.realm = NamedIndex(0, "r0");
  // Ids are padded to eight lowercase digits, so 0xABC becomes 00000abc.
  ids.events = {EventIdSpec(0x20005), EventIdSpec(0xABC)};
  text = "x ";
  ids.calculate_summary(text);
  EXPECT_EQ(text, "x vRouter=r0 event=00020005,00000abc ") << "appended";

  text = "kept";
  FilterRule(1, FILTER_SEND).calculate_summary(text);
  EXPECT_EQ(text, "kept") << "no condition adds nothing";
  // Unlike the pieces of single conditions, "all" replaces the text that was there.
  all_rule(1, FILTER_SEND)->calculate_summary(text);
  EXPECT_EQ(text, "all");
}

TEST(NamedIndex, OrdersByNameOnly) {
  EXPECT_TRUE(NamedIndex() < NamedIndex(5, "a"));
  EXPECT_FALSE(NamedIndex(5, "a") < NamedIndex());
  EXPECT_FALSE(NamedIndex() < NamedIndex());
  EXPECT_TRUE(NamedIndex(9, "a") < NamedIndex(1, "b"));
  // The same name with another index is not smaller, which lets a map find an entry by name with a
  // filler index.
  EXPECT_FALSE(NamedIndex(1, "a") < NamedIndex(9, "a"));
}

}  // namespace
}  // namespace loadmod
