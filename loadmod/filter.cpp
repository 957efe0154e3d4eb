// The event filter's live copy and its matching.

#include "loadmod/filter.h"

#include <algorithm>
#include <cstring>

#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace loadmod {

// Decides which profiles let an event through and reports them as a 64-bit mask. filter_event
// walks master_profile_list, a profile asks its rules in ascending position until one matches, and
// a rule tests the conditions it has switched on. The first matching rule settles the profile's
// answer, so the order of rules matters as much as their content. Without a list, or with an empty
// one, an event passes with every mask bit set.
std::unique_ptr<FilterProfileMap> master_profile_list;

FilterRule::FilterRule(uint32_t position_, FilterAction action_) : position(position_), action(action_) {}

namespace {

// A module is held in the upper 16 bits of an event id, and its index carries the same position:
// id 0x00120034 matches a module whose index is 0x00120000, not 0x12.
bool matches_module(const std::vector<NamedIndex>& modules, uint32_t id) {
  return std::any_of(modules.begin(), modules.end(),
                     [&](const NamedIndex& m) { return uint32_t(m.index) == (id & 0xFFFF0000); });
}

bool matches_event(const std::vector<EventIdSpec>& events, uint32_t id) {
  return std::any_of(events.begin(), events.end(), [&](const EventIdSpec& e) { return e.first == id; });
}

const char* level_name(uint32_t level) {
  static const char* const kNames[] = {"emergency", "alert",  "critical",      "error",
                                       "warning",   "notice", "informational", "debug"};
  return level < 8 ? kNames[level] : "all";
}

template <class T, class F>
void append_list(std::string& text, const std::vector<T>& items, F piece) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += piece(items[i]);
  }
}

}  // namespace

// The switched-on conditions are joined by "and": the first that fails ends the test with
// FILTER_NO_MATCH, which lets the profile go on to its next rule. A rule with no condition bits
// matches like one with `all`.
uint32_t FilterRule::filter(uint32_t id, uint8_t event_subscriber, uint8_t event_realm, uint32_t event_level) const {
  if (all) return action;
  if ((conditions & FILTER_COND_MODULES) && !matches_module(modules, id)) return FILTER_NO_MATCH;
  if ((conditions & FILTER_COND_EVENTS) && !matches_event(events, id)) return FILTER_NO_MATCH;
  if ((conditions & FILTER_COND_SUBSCRIBER) && uint32_t(subscriber.index) != event_subscriber) return FILTER_NO_MATCH;
  if ((conditions & FILTER_COND_REALM) && uint32_t(realm.index) != event_realm) return FILTER_NO_MATCH;
  if ((conditions & FILTER_COND_LEVEL) && level != FILTER_LEVEL_ALL) {
    // Lower numbers are more severe. A send rule with level 3 takes events of level 0 to 3, while
    // a rule with another action and level 4 takes level 4 and up.
    bool in_range = action == FILTER_SEND ? event_level <= level : event_level >= level;
    if (!in_range) return FILTER_NO_MATCH;
  }
  return action;
}

// Appends to `text`, except that an `all` rule replaces it. The parts depend on the names and
// lists rather than on `conditions`, and each ends in a space.
void FilterRule::calculate_summary(std::string& text) const {
  if (all) {
    text = "all";
    return;
  }
  if (subscriber.name != "All") text += "vSwitch=" + subscriber.name + " ";
  if (realm.name != "All") text += "vRouter=" + realm.name + " ";
  if (!modules.empty()) {
    text += "subsystem=";
    append_list(text, modules, [](const NamedIndex& m) { return m.name; });
    text += ' ';
  }
  if (!events.empty()) {
    text += "event=";
    append_list(text, events, [](const EventIdSpec& e) {
      char hex[9];
      utils::snprintf(hex, sizeof hex, "%08x", e.first);
      return std::string(hex);
    });
    text += ' ';
  }
  if (level != FILTER_LEVEL_ALL) {
    // The sign speaks of severity, not of the number: a send rule with level 3 matches numbers up
    // to 3 and reads "level>=error".
    text += action == FILTER_SEND ? "level>=" : "level<=";
    text += level_name(level);
    text += ' ';
  }
}

FilterProfile::FilterProfile(uint32_t index_, std::string name_) : index(index_), name(std::move(name_)) {
  if (name.size() > 99) name.resize(99);
}

bool FilterProfile::filter(uint32_t id, uint8_t event_subscriber, uint8_t event_realm, uint32_t event_level) const {
  for (const auto& rule : rules_) {
    uint32_t answer = rule->filter(id, event_subscriber, event_realm, event_level);
    if (answer != FILTER_NO_MATCH) return answer == FILTER_SEND;
  }
  // An event that no rule matches is held back, so a profile without rules passes nothing.
  return false;
}

void FilterProfile::add_rule(std::unique_ptr<FilterRule> rule) {
  rules_.push_back(std::move(rule));
  // filter relies on this order. The sort is stable, so rules with equal positions stay in the
  // order they were added, and get_rule and remove_rule find the earliest of them.
  std::stable_sort(rules_.begin(), rules_.end(),
                   [](const auto& a, const auto& b) { return a->position < b->position; });
}

uint32_t FilterProfile::remove_rule(uint32_t position) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r->position == position; });
  if (it == rules_.end()) return FILTER_NO_ENTRY;
  rules_.erase(it);
  return 0;
}

FilterRule* FilterProfile::get_rule(uint32_t position) const {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r->position == position; });
  return it == rules_.end() ? nullptr : it->get();
}

bool FilterProfile::is_duplicate_rule(uint32_t position) const { return get_rule(position) != nullptr; }

void FilterProfile::remove_all_rules() { rules_.clear(); }

bool filter_event(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t level, uint64_t* mask) {
  *mask = 0;
  if (!master_profile_list || master_profile_list->empty()) {
    *mask = ~uint64_t{0};
    return true;
  }
  // The profile's own index, not the map key, picks the bit: index 5 sets 0x20. An index of 64 or
  // more has no bit, and shifting by it would be undefined, so such a profile is passed over.
  for (const auto& [key, profile] : *master_profile_list)
    if (profile->index < 64 && profile->filter(id, subscriber, realm, level)) *mask |= uint64_t{1} << profile->index;
  return *mask != 0;
}

bool filter_event_sig(const void* sig, uint64_t* mask) {
  return filter_event(ose::get32(sig, EVT_OFF_ID), ose::get8(sig, EVT_OFF_SUBSCRIBER), ose::get8(sig, EVT_OFF_REALM),
                      ose::get32(sig, EVT_OFF_LEVEL), mask);
}

bool is_lm_app_mgr() {
  char* identity = vazi_getenv("OSE_LM_IDENTITY");
  bool app_mgr = identity && std::strcmp(identity, "appMgr") == 0;
  if (identity) ose::free_buf(&identity);
  return app_mgr;
}

}  // namespace loadmod
