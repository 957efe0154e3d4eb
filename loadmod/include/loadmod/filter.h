// The event filter: the load module's live copy of the filter profiles and
// their rules, and the decision to which destinations an event goes.
//
// A profile is a named, ordered list of rules that send or drop events
// selected by module, event id, subscriber, realm and level. Each profile has
// an index 0-63; filtering an event gives the 64-bit destination mask with
// bit n set when the event passes the profile of index n. Every consumer of
// events is tied to a profile.
//
// The live copy is built from the rows of the module's filter tables and
// changed only by the control process. Raising processes read it in
// filter_event; neither side makes a kernel call while it reads or changes
// the copy, so (processes of a module passing the processor only inside
// kernel calls) a reader always sees it whole.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace loadmod {

// A reference to a row of another table by its index and name (-1 and no
// name when unassigned). Ordered by name only: no name before any name.
struct NamedIndex {
  int32_t index = -1;
  bool has_name = false;
  std::string name;

  NamedIndex() = default;
  NamedIndex(int32_t i, std::string n) : index(i), has_name(true), name(std::move(n)) {}

  bool operator<(const NamedIndex& other) const {
    if (!has_name || !other.has_name) return !has_name && other.has_name;
    return name < other.name;
  }
};

enum FilterAction : uint32_t { FILTER_SEND = 1, FILTER_DROP = 2 };
inline constexpr uint32_t FILTER_NO_MATCH = 3;

// Levels 0 (emergency) to 7 (debug); 8 is no level condition.
inline constexpr uint32_t FILTER_LEVEL_ALL = 8;

// Which conditions of a rule apply.
inline constexpr uint32_t FILTER_COND_MODULES = 0x01;
inline constexpr uint32_t FILTER_COND_EVENTS = 0x02;
inline constexpr uint32_t FILTER_COND_SUBSCRIBER = 0x04;
inline constexpr uint32_t FILTER_COND_REALM = 0x08;
inline constexpr uint32_t FILTER_COND_LEVEL = 0x10;

// The "entry doesn't exist" result of the management agent.
inline constexpr uint32_t FILTER_NO_ENTRY = 37;

struct EventIdSpec {
  uint32_t first;
  uint32_t second;
  explicit EventIdSpec(uint32_t id) : first(id), second(id) {}
};

class FilterRule {
 public:
  // A rule with no condition: subscriber and realm "All" (index -1), level 8.
  FilterRule(uint32_t position, FilterAction action);

  // FILTER_SEND or FILTER_DROP when the rule decides the event, else
  // FILTER_NO_MATCH. Levels compare as unsigned: a send rule takes events at
  // least as severe as its level, a drop rule events at most as severe.
  uint32_t filter(uint32_t id, uint8_t event_subscriber, uint8_t event_realm, uint32_t event_level) const;

  // Appends the rule's summary ("all", or the pieces of its conditions each
  // followed by one blank) to `text`; "all" replaces what `text` held.
  void calculate_summary(std::string& text) const;

  uint32_t position;
  uint32_t conditions = 0;
  bool all = false;
  FilterAction action;
  std::vector<NamedIndex> modules;  // each index is its module's event-id prefix
  std::vector<EventIdSpec> events;
  NamedIndex subscriber{-1, "All"};
  NamedIndex realm{-1, "All"};
  uint32_t level = FILTER_LEVEL_ALL;
};

class FilterProfile {
 public:
  FilterProfile(uint32_t index, std::string name);

  // Whether the profile passes the event: the first rule (ascending position)
  // that matches decides; none matching, or no rule, drops it.
  bool filter(uint32_t id, uint8_t event_subscriber, uint8_t event_realm, uint32_t event_level) const;

  // Takes the rule, keeping the rules in ascending position (equal positions
  // in the order they were added).
  void add_rule(std::unique_ptr<FilterRule> rule);
  // Removes the first rule of that position: 0, or FILTER_NO_ENTRY.
  uint32_t remove_rule(uint32_t position);
  // The first rule of that position, or null.
  FilterRule* get_rule(uint32_t position) const;
  bool is_duplicate_rule(uint32_t position) const;
  void remove_all_rules();

  const std::vector<std::unique_ptr<FilterRule>>& rules() const { return rules_; }

  uint32_t index;
  std::string name;  // at most 99 characters

 private:
  std::vector<std::unique_ptr<FilterRule>> rules_;
};

// The module's profiles by their named index; null until the filter tables
// create it.
using FilterProfileMap = std::map<NamedIndex, std::unique_ptr<FilterProfile>>;
extern std::unique_ptr<FilterProfileMap> master_profile_list;

// The destination mask of an event into *mask; whether any bit is set.
// Without profiles every bit is set.
bool filter_event(uint32_t id, uint8_t subscriber, uint8_t realm, uint32_t level, uint64_t* mask);

// The same with id, subscriber, realm and level taken from an event signal.
bool filter_event_sig(const void* sig, uint64_t* mask);

// Whether this is the application manager's load module (its block variable
// "OSE_LM_IDENTITY" is "appMgr").
bool is_lm_app_mgr();

}  // namespace loadmod
