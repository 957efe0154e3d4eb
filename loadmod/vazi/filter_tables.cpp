// The event filter's management tables, and the profiles and rules the
// application manager's module creates.

#include "loadmod/vazi/filter_tables.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/em_lib.h"
#include "ose/arena.h"
#include "event_filter_schema.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace loadmod {
namespace {

using cairn::cairn_err;
using cairn::cairn_NamedIndex_t;

// The tables' default sub-realm: every subscriber.
constexpr uint32_t kFilterSubRealm = 0xFE00;

// Messages of filterProfileRule.
constexpr uint8_t kMsgFieldCombination = 1;
constexpr uint8_t kMsgEventId = 2;

// Only the text handed to FilterProfile is cut to this length; the map key made by live() keeps
// the whole name.
constexpr size_t kProfileNameChars = 99;

// The traces of the profiles and rules the runtime creates: silenced, as the
// runtime ships them (utils::dbgprintf in place of the stub shows them).
constexpr auto trace = utils::dbgprintf_stub;
// key_value() takes its buffer as a reference to an array of exactly this size, so a caller with a
// smaller buffer does not compile.
constexpr size_t kKeyValueBytes = 257;

// The name decides when there is one, and must be exactly "All"; the index counts only for an
// entry without a name. An entry named "web" with no index is therefore not "All".
bool is_all(const cairn_NamedIndex_t& n) {
  return n.name() ? std::strcmp(n.name(), "All") == 0 : n.index == cairn_NamedIndex_t::kNoIndex;
}

bool is_all(const NamedIndex& n) { return n.has_name ? n.name == "All" : n.index == -1; }

// Converts a row's name and index to the form the live copy is keyed by. A null name leaves
// has_name unset, because a std::string must not be built from null.
NamedIndex live(const cairn_NamedIndex_t& n) {
  NamedIndex r;
  r.index = int32_t(n.index);
  if (n.name()) {
    r.has_name = true;
    r.name = n.name();
  }
  return r;
}

// An event id: a whole unsigned hexadecimal number of 32 bits, with optional
// leading blanks, sign and "0x".
bool parse_event_id(const std::string& text, uint32_t* id) {
  const char* start = text.c_str();
  char* end = nullptr;
  // strtoull sets errno only on failure, so an old ERANGE would make a good number look bad.
  errno = 0;
  unsigned long long value = std::strtoull(start, &end, 16);
  // Refuses text without digits, text with anything after the number, and values over 32 bits.
  // "0x1F" gives 31 and "12G" is refused at the G; "-1" wraps to the largest 64-bit value and
  // fails the last test. On refusal *id is not written.
  if (end == start || *end != 0 || errno == ERANGE || value > 0xFFFFFFFFull) return false;
  *id = uint32_t(value);
  return true;
}

// The profile stays owned by the map, so the pointer is good only until its entry is erased. The
// result is null when the profile is unknown or the map has not been made yet.
FilterProfile* find_profile(const cairn_NamedIndex_t& name) {
  if (!master_profile_list) return nullptr;
  auto it = master_profile_list->find(live(name));
  return it == master_profile_list->end() ? nullptr : it->second.get();
}

// Looks the profile up by name alone and falls back to kNoIndex when the live copy does not hold
// it.
uint32_t profile_index(const char* name) {
  FilterProfile* p = find_profile(cairn_NamedIndex_t(cairn_NamedIndex_t::kNoIndex, name));
  return p ? p->index : cairn_NamedIndex_t::kNoIndex;
}

bool replayed(cairn::cairn_Signal_t* request) {
  return request && (ose::get16(request, cairn::kFlags) & cairn::CAIRN_FLAG_REPLAYED);
}

const char* level_name(uint32_t level) {
  static const char* const kNames[] = {"emergency", "alert",  "critical",      "error",
                                       "warning",   "notice", "informational", "debug"};
  // Levels 0 to 7 index the table, so 4 is "warning"; 8 and above fall outside it and read "all".
  return level < 8 ? kNames[level] : "all";
}

class filterProfileTable : public filterProfileBaseTable {
 public:
  using filterProfileBaseTable::filterProfileBaseTable;

  // Creates a profile row through the broker and, when the broker accepts
  // it, in the live copy at once: the broker's result (41 when the name
  // cannot be stored).
  cairn_err createProfile(const char* profile, uint32_t index, const char* text, uint32_t subRealm);

  static void create_default_profiles();
  static void create_cfg_util_profiles();

 protected:
  cairn_err create_imp() override;
  // The live profile is built from the row's name and index only, so a changed description needs
  // no work here.
  cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err remove_imp() override;
};

// The inherited row fields serve two uses: they bring in the row a callback handles, and
// startRow() and the setters fill them for a row the runtime creates. Each use overwrites the last
// one, so a row must be finished before the next is started.
class filterProfileRuleTable : public filterProfileRuleBaseTable {
 public:
  using filterProfileRuleBaseTable::filterProfileRuleBaseTable;

  // Deletes a rule's row through the broker.
  cairn_err removeRow(uint32_t index, const std::string& profile, uint32_t position);

  static void create_default_profile_rules();
  static void create_cfg_util_rules();

 protected:
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  // Prepares a row the runtime creates itself: the profile, position and
  // action; the caller adds the rest.
  bool startRow(const char* profile, uint32_t position, FilterAction act);
  // Creates the row prepared through the broker and then in the live copy;
  // a row the live copy would refuse is not sent. The broker's result.
  cairn_err createRow();
  bool conditionsGiven() const;
  bool field_combo_ok_create() const;
  bool field_combo_ok_modify(const FilterRule& rule) const;
  bool valuesValid() const;
  void copy_fields_to_filter_rule(FilterRule& rule) const;
  void calculate_summary_field();
};

class eventFilterConfigTable : public eventFilterConfigBaseTable {
 public:
  using eventFilterConfigBaseTable::eventFilterConfigBaseTable;

 protected:
  cairn_err modify_imp() override {
    if (isPresent(defaultsCreated_fx) && defaultsCreated) vazi_default_filters_created();
    return cairn::CAIRN_SUCCESS;
  }
};

// Owns the three tables. The profile and rule tables also reach each other through g_tables:
// removing a profile deletes rule rows, and creating a rule may create its profile.
struct FilterTables {
  std::unique_ptr<filterProfileTable> profiles;
  std::unique_ptr<filterProfileRuleTable> rules;
  std::unique_ptr<eventFilterConfigTable> config;
};

// Kept for the life of the control process; a kernel run after it in the
// same Linux process (a test's) forgets them, and keeps them undestroyed:
// they belong to the arena of the earlier run.
FilterTables* g_tables = nullptr;
const ModuleStateForgetter filter_tables_forgetter([] {
  // Has to come before the reset, since the range passed is the storage of g_tables itself and
  // would hold only null afterwards.
  ose::arena::keep_what_is_referred_from(&g_tables, &g_tables + 1);
  g_tables = nullptr;
});

// ---------------------------------------------------------------------------
// Profiles

cairn_err filterProfileTable::create_imp() {
  if (!isPresent(name_fx) || !name.name()) return cairn::CAIRN_INVALID_FIELD;
  NamedIndex key = live(name);
  // A profile already in the map is kept and reported as success, so handling the same row twice
  // does not lose the rules it has gathered.
  if (!master_profile_list->count(key)) {
    std::string text(name.name(), strnlen(name.name(), kProfileNameChars));
    master_profile_list->emplace(key, std::make_unique<FilterProfile>(name.index, text));
  }
  return cairn::CAIRN_SUCCESS;
}

cairn_err filterProfileTable::remove_imp() {
  if (!isPresent(name_fx)) return cairn::CAIRN_INVALID_FIELD;
  auto it = master_profile_list->find(live(name));
  if (it == master_profile_list->end()) return cairn::CAIRN_NO_ENTRY;
  FilterProfile& profile = *it->second;
  // Only the owning module deletes the rule rows through the broker. This must precede
  // remove_all_rules(), because the positions of the rows are read from the live rules. The other
  // modules just drop their live copy.
  if (is_lm_app_mgr())
    for (const auto& rule : profile.rules()) g_tables->rules->removeRow(profile.index, profile.name, rule->position);
  profile.remove_all_rules();
  master_profile_list->erase(it);
  return cairn::CAIRN_SUCCESS;
}

cairn_err filterProfileTable::createProfile(const char* profile, uint32_t index, const char* text, uint32_t subRealm) {
  // The one table object serves every row created, so fields left from the previous row must go
  // before the new ones are set.
  clearKeys();
  clearValues();
  cairn_NamedIndex_t n;
  if (!n.setName(profile)) return cairn::CAIRN_RESOURCE_LIMIT;
  n.index = index;
  set_name(n);
  set_description(text);
  cairn_err rc = create(subRealm);
  // create_imp() reads the name and index still set in the fields above, so nothing may clear them
  // between the two calls. Its own result is not passed on.
  if (rc == cairn::CAIRN_SUCCESS) create_imp();
  return rc;
}

void filterProfileTable::create_default_profiles() {
  static const struct {
    const char* name;
    const char* description;
  } kProfiles[] = {
      {"defaultSyslog", "default syslog filter"},
      {"defaultTrapd", "default trapd filter"},
      {"defaultLog", "default log filter"},
      {"defaultFile", "default filter for saving to file"},
  };
  // A profile that fails is traced and the remaining ones are still tried, unlike the default
  // rules, which stop at the first failure.
  for (const auto& p : kProfiles) {
    cairn_err rc = g_tables->profiles->createProfile(p.name, cairn_NamedIndex_t::kNoIndex, p.description, 0);
    if (rc == cairn::CAIRN_SUCCESS)
      trace("VAZI[%x]: create_default_profiles. Create %s profile succeeded\n", ose::current_process(), p.name);
    else
      trace("VAZI[%x]: create_default_profiles. Create %s profile failed, %u\n", ose::current_process(), p.name, rc);
  }
}

// The value of configuration key `key`: false when the key is missing.
bool key_value(const char* key, char (&value)[kKeyValueBytes]) {
  // Goes in as the capacity of the buffer; the length that comes back is not used.
  uint32_t length = sizeof value;
  return utils::cfgUtilGetField(nullptr, key, value, &length) == utils::CFG_UTIL_SUCCESS;
}

// Reads FILTER_PROFILE_0, FILTER_PROFILE_1 and so on, and stops at the first missing number: with
// 0 and 2 configured but not 1, key 2 is not read. The value "web 5" creates profile "web" with
// index 5, and the key's own name becomes its description.
void filterProfileTable::create_cfg_util_profiles() {
  for (int n = 0;; ++n) {
    char key[32], value[kKeyValueBytes];
    utils::snprintf(key, sizeof key, "FILTER_PROFILE_%d", n);
    if (!key_value(key, value)) return;
    // Room for the 64 characters that "%64s" allows, plus the terminating zero; the two numbers
    // must change together.
    char profile[65];
    int index;
    // An empty or incomplete value skips this key only; the numbering goes on.
    if (!value[0] || utils::sscanf(value, "%64s %d", profile, &index) != 2) continue;
    cairn_err rc = g_tables->profiles->createProfile(profile, uint32_t(index), key, 0);
    // This result, which createProfile() also gives for a name it cannot store, ends the whole
    // run. Other failures are traced and the next key is read.
    if (rc == cairn::CAIRN_RESOURCE_LIMIT) return;
    if (rc == cairn::CAIRN_SUCCESS)
      trace("VAZI[%x]: create_cfg_util_profiles. Create %s profile succeeded\n", ose::current_process(), profile);
    else
      trace("VAZI[%x]: create_cfg_util_profiles. Create %s profile failed, %u\n", ose::current_process(), profile, rc);
  }
}

// ---------------------------------------------------------------------------
// Rules

bool filterProfileRuleTable::conditionsGiven() const {
  // A field counts as a condition only when it is present and narrows the match: "All", an empty
  // list and FILTER_LEVEL_ALL count as no condition.
  return (isPresent(vSwitchName_fx) && !is_all(vSwitchName)) || (isPresent(vRouterName_fx) && !is_all(vRouterName)) ||
         (isPresent(eventSubsystem_fx) && !eventSubsystem.empty()) || (isPresent(eventId_fx) && !eventId.empty()) ||
         (isPresent(logLevel_fx) && logLevel != FILTER_LEVEL_ALL);
}

// A rule either matches everything or has at least one condition, never both and never neither.
// With all set and no other field it passes; with all false and level 7 it passes; with all false
// and nothing else it is refused.
bool filterProfileRuleTable::field_combo_ok_create() const {
  bool everything = isPresent(all_fx) && all;
  return everything ? !conditionsGiven() : conditionsGiven();
}

// Applies the rule of field_combo_ok_create() to the outcome of the change: a field in the row
// counts as given, an absent one keeps the live rule's value. For a rule with only level 4, a
// change that sets just all is refused, since the level would remain; it must also bring
// FILTER_LEVEL_ALL.
bool filterProfileRuleTable::field_combo_ok_modify(const FilterRule& rule) const {
  bool conditions = (isPresent(vSwitchName_fx) ? !is_all(vSwitchName) : !is_all(rule.subscriber)) ||
                    (isPresent(vRouterName_fx) ? !is_all(vRouterName) : !is_all(rule.realm)) ||
                    (isPresent(eventSubsystem_fx) ? !eventSubsystem.empty() : !rule.modules.empty()) ||
                    (isPresent(eventId_fx) ? !eventId.empty() : !rule.events.empty()) ||
                    (isPresent(logLevel_fx) ? logLevel != FILTER_LEVEL_ALL : rule.level != FILTER_LEVEL_ALL);
  bool everything = isPresent(all_fx) ? all : rule.all;
  return everything ? !conditions : conditions;
}

// The enumerations hold what they may: an action, a level.
bool filterProfileRuleTable::valuesValid() const {
  // Absent fields pass, which suits a partial change; create_imp() demands the action separately.
  return (!isPresent(action_fx) || action == FILTER_SEND || action == FILTER_DROP) &&
         (!isPresent(logLevel_fx) || logLevel <= FILTER_LEVEL_ALL);
}

// Touches only what the row brings, so the same code fills a new rule and applies a partial
// change. For most fields the matching bit in rule.conditions is kept in step with the value.
void filterProfileRuleTable::copy_fields_to_filter_rule(FilterRule& rule) const {
  if (isPresent(all_fx)) rule.all = all;
  auto place = [&](unsigned fx, const cairn_NamedIndex_t& given, NamedIndex& target, uint32_t condition) {
    if (!isPresent(fx)) return;
    // Going back to "All" must clear the condition bit as well as the name, or the rule would
    // still be marked as limited by the old value.
    if (is_all(given)) {
      rule.conditions &= ~condition;
      target = NamedIndex(-1, "All");
    } else {
      target = live(given);
      rule.conditions |= condition;
    }
  };
  place(vSwitchName_fx, vSwitchName, rule.subscriber, FILTER_COND_SUBSCRIBER);
  place(vRouterName_fx, vRouterName, rule.realm, FILTER_COND_REALM);
  if (isPresent(eventSubsystem_fx)) {
    // The given list replaces the old one; without the clear, a change would add to the earlier
    // modules.
    rule.modules.clear();
    for (const cairn_NamedIndex_t& m : eventSubsystem) rule.modules.push_back(live(m));
    rule.conditions =
        eventSubsystem.empty() ? rule.conditions & ~FILTER_COND_MODULES : rule.conditions | FILTER_COND_MODULES;
  }
  if (isPresent(eventId_fx)) {
    rule.events.clear();
    for (const std::string& text : eventId) {
      uint32_t id;
      if (parse_event_id(text, &id)) rule.events.emplace_back(id);
    }
    rule.conditions = eventId.empty() ? rule.conditions & ~FILTER_COND_EVENTS : rule.conditions | FILTER_COND_EVENTS;
  }
  if (isPresent(logLevel_fx)) {
    rule.level = logLevel;
    rule.conditions |= FILTER_COND_LEVEL;
  }
  if (isPresent(action_fx)) rule.action = FilterAction(action);
}

// The names of `list`, comma-separated.
std::string joined_names(const std::list<cairn_NamedIndex_t>& list) {
  std::string joined;
  // An entry without a name contributes empty text, since null cannot be turned into a
  // std::string.
  for (const cairn_NamedIndex_t& n : list)
    joined += (joined.empty() ? "" : ",") + std::string(n.name() ? n.name() : "");
  return joined;
}

// The texts, comma-separated.
std::string joined(const std::list<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ",") + text;
  return joined;
}

// Builds the summary from the row's fields, for a row not yet in the live copy; create_imp() and
// modify_imp() take theirs from the live rule. A drop rule with event 1f and level 4 reads
// "event=1f level<=warning", while a send rule shows ">=" before the level.
void filterProfileRuleTable::calculate_summary_field() {
  if (isPresent(all_fx) && all) {
    set_summary("all");
    return;
  }
  std::string text;
  if (isPresent(vSwitchName_fx) && !is_all(vSwitchName)) text += "vSwitch=" + std::string(vSwitchName.name()) + " ";
  if (isPresent(vRouterName_fx) && !is_all(vRouterName)) text += "vRouter=" + std::string(vRouterName.name()) + " ";
  if (isPresent(eventSubsystem_fx) && !eventSubsystem.empty())
    text += "subsystem=" + joined_names(eventSubsystem) + " ";
  if (isPresent(eventId_fx) && !eventId.empty()) text += "event=" + joined(eventId) + " ";
  if (isPresent(logLevel_fx) && logLevel != FILTER_LEVEL_ALL)
    text += std::string("level") + (isPresent(action_fx) && action == FILTER_SEND ? ">=" : "<=") +
            level_name(logLevel) + " ";
  set_summary(text);
}

// Validates the whole row before it looks for or creates the profile, so a refused row leaves the
// live copy as it was.
cairn_err filterProfileRuleTable::create_imp() {
  if (!isPresent(position_fx) || !isPresent(name_fx) || !isPresent(action_fx) || !valuesValid())
    return cairn::CAIRN_INVALID_FIELD;
  if (!field_combo_ok_create()) {
    message(kMsgFieldCombination);
    return cairn::CAIRN_CMD_FAILED;
  }
  // copy_fields_to_filter_rule() skips an id it cannot parse, so a bad one has to be refused here,
  // before the rule is built. The parsed number is not kept.
  if (isPresent(eventId_fx)) {
    for (const std::string& text : eventId) {
      uint32_t id;
      if (!parse_event_id(text, &id)) {
        message(kMsgEventId);
        return cairn::CAIRN_INVALID_FIELD;
      }
    }
  }
  FilterProfile* profile = find_profile(name);
  // In the owning module a rule may arrive before its profile, which is then created with an empty
  // description and looked up again. This uses the profile table's fields, so the rule's own stay
  // intact. In any other module, or if the creation fails, the rule ends with CAIRN_NO_ENTRY.
  if (!profile && is_lm_app_mgr() && name.name()) {
    g_tables->profiles->createProfile(name.name(), name.index, "", cairn::kDefaultSubRealm);
    profile = find_profile(name);
  }
  if (!profile) return cairn::CAIRN_NO_ENTRY;
  if (profile->is_duplicate_rule(position)) {
    // A replay may bring a rule the live copy already holds; that is a success and the existing
    // rule stays unchanged.
    if (replayed(currentRequest_)) return cairn::CAIRN_SUCCESS;
    vazi_print("filterProfileRuleTable::create_imp() duplicate row detected\n");
  }
  // The nothrow form turns a lack of memory into a status for the caller instead of an exception.
  auto rule = std::unique_ptr<FilterRule>(new (std::nothrow) FilterRule(position, FilterAction(action)));
  if (!rule) return cairn::CAIRN_RESOURCE_LIMIT;
  copy_fields_to_filter_rule(*rule);
  std::string text;
  rule->calculate_summary(text);
  set_summary(text);
  // The profile takes ownership here, so the fields and the summary must be finished first; rule
  // is empty after the move.
  profile->add_rule(std::move(rule));
  return cairn::CAIRN_SUCCESS;
}

cairn_err filterProfileRuleTable::modify_imp() {
  FilterProfile* profile = find_profile(name);
  if (!profile) return cairn::CAIRN_NO_ENTRY;
  FilterRule* rule = profile->get_rule(position);
  if (!rule) return cairn::CAIRN_NO_ENTRY;
  if (!valuesValid()) return cairn::CAIRN_INVALID_FIELD;
  // Checked against the live rule before anything is copied into it, so a refused change leaves
  // the rule as it was.
  if (!field_combo_ok_modify(*rule)) {
    message(kMsgFieldCombination);
    return cairn::CAIRN_CMD_FAILED;
  }
  copy_fields_to_filter_rule(*rule);
  std::string text;
  // Taken from the merged rule, because the row may hold only the fields that changed.
  rule->calculate_summary(text);
  set_summary(text);
  return cairn::CAIRN_SUCCESS;
}

cairn_err filterProfileRuleTable::remove_imp() {
  if (!isPresent(name_fx)) return cairn::CAIRN_INVALID_FIELD;
  FilterProfile* profile = find_profile(name);
  if (!profile) return cairn::CAIRN_NO_ENTRY;
  return profile->remove_rule(position);
}

// Overwrites the table's row fields with the key of the row to delete. It does not touch the live
// rule itself; filterProfileTable::remove_imp() clears the live rules after its calls.
cairn_err filterProfileRuleTable::removeRow(uint32_t index, const std::string& profile, uint32_t pos) {
  clearKeys();
  clearValues();
  set_name(cairn_NamedIndex_t(index, profile.c_str()));
  set_position(pos);
  return remove(cairn::kDefaultSubRealm);
}

bool filterProfileRuleTable::startRow(const char* profile, uint32_t pos, FilterAction act) {
  clearKeys();
  clearValues();
  cairn_NamedIndex_t n;
  if (!n.setName(profile)) return false;
  // The index comes from the live profile, so a profile should be created before its rules;
  // otherwise the row carries kNoIndex.
  n.index = profile_index(profile);
  set_name(n);
  set_position(pos);
  set_action(act);
  return true;
}

cairn_err filterProfileRuleTable::createRow() {
  // Must run before create(), so that the summary is among the fields when the row goes to the
  // broker.
  calculate_summary_field();
  if (!field_combo_ok_create()) return cairn::CAIRN_CMD_FAILED;
  cairn_err rc = create(0);
  // Builds the live rule from the same fields that were just sent, so they must not be cleared in
  // between.
  if (rc == cairn::CAIRN_SUCCESS) create_imp();
  return rc;
}

void filterProfileRuleTable::create_default_profile_rules() {
  // The level is used only where all is false; the 0 in the other rows is never set. For
  // defaultTrapd, position 90 drops with level 4, summarised as "level<=warning", and position 100
  // sends everything.
  static const struct {
    const char* profile;
    uint32_t position;
    FilterAction action;
    bool all;
    uint32_t level;
  } kRules[] = {
      {"defaultSyslog", 90, FILTER_DROP, false, 7}, {"defaultSyslog", 100, FILTER_SEND, true, 0},
      {"defaultTrapd", 90, FILTER_DROP, false, 4},  {"defaultTrapd", 100, FILTER_SEND, true, 0},
      {"defaultLog", 90, FILTER_DROP, false, 7},    {"defaultLog", 100, FILTER_SEND, true, 0},
      {"defaultFile", 130, FILTER_DROP, false, 4},  {"defaultFile", 200, FILTER_SEND, true, 0},
  };
  filterProfileRuleTable& t = *g_tables->rules;
  for (const auto& r : kRules) {
    // The result reported when startRow() cannot store the profile name and createRow() is not
    // reached.
    cairn_err rc = cairn::CAIRN_RESOURCE_LIMIT;
    if (t.startRow(r.profile, r.position, r.action)) {
      t.set_all(r.all);
      if (!r.all) t.set_logLevel(r.level);
      rc = t.createRow();
    }
    // The first failure ends the run, and the rules after it in the table are not tried.
    if (rc != cairn::CAIRN_SUCCESS) {
      trace("VAZI[%x]: create_default_profile_rules. Create %s rule %d failed, %u\n", ose::current_process(), r.profile,
            r.position, rc);
      return;
    }
  }
}

// Reads FILTER_RULE_0 onwards up to the first missing number. The fields are profile, position,
// action (1 sends, 0 drops), all, level and a hexadecimal event id: "web 90 0 0 4 1f" makes a rule
// at position 90 of "web" that drops, with level 4 and event 1f.
void filterProfileRuleTable::create_cfg_util_rules() {
  filterProfileRuleTable& t = *g_tables->rules;
  for (int n = 0;; ++n) {
    char key[32], value[kKeyValueBytes];
    utils::snprintf(key, sizeof key, "FILTER_RULE_%d", n);
    if (!key_value(key, value)) return;
    char profile[65];
    int pos, act, all, level;
    unsigned id;
    if (!value[0] || utils::sscanf(value, "%64s %d %d %d %d %x", profile, &pos, &act, &all, &level, &id) != 6) continue;
    if (act != 0 && act != 1) continue;
    if (!t.startRow(profile, uint32_t(pos), act == 1 ? FILTER_SEND : FILTER_DROP)) continue;
    // With all set, the level and event id are ignored, since conditions beside it would be
    // refused. A value other than 0 or 1 sets neither all nor a condition, and createRow() then
    // refuses the row.
    if (all == 1) {
      t.set_all(true);
    } else if (all == 0) {
      t.set_all(false);
      // A level out of range becomes FILTER_LEVEL_ALL, which is no condition. If the event id is 0
      // too, the rule has no condition left and createRow() refuses it.
      t.set_logLevel(level >= 0 && level <= int(FILTER_LEVEL_ALL) ? uint32_t(level) : FILTER_LEVEL_ALL);
      if (id) {
        char text[16];
        // Written in hexadecimal because parse_event_id() reads the text back in base 16; eight
        // digits and the terminating zero fit the buffer.
        utils::snprintf(text, sizeof text, "%x", id);
        t.set_eventId({text});
      }
    }
    cairn_err rc = t.createRow();
    if (rc != cairn::CAIRN_SUCCESS)
      trace("VAZI[%x]: create_cfg_util_rules. Create %s rule %d failed, %u\n", ose::current_process(), profile, pos,
            rc);
  }
}

// The creations of 0xA19, in the order the configuration asks for.
void create_filters() {
  eventFilterConfigTable& config = *g_tables->config;
  config.clearValues();
  // Without the configuration row it is unknown whether the defaults exist already, so nothing at
  // all is created.
  if (config.get(cairn::kDefaultSubRealm) != cairn::CAIRN_SUCCESS) return;
  // Kept in a local because the table's fields are cleared and reused below. An absent flag counts
  // as not created.
  bool created = config.isPresent(eventFilterConfigTable::defaultsCreated_fx) && config.defaultsCreated;
  // Profiles go before rules, here and for the defaults, because startRow() takes the index from
  // the live profile. The configured entries are created on every run, the defaults only while the
  // flag is unset.
  filterProfileTable::create_cfg_util_profiles();
  filterProfileRuleTable::create_cfg_util_rules();
  if (created) return;
  filterProfileTable::create_default_profiles();
  filterProfileRuleTable::create_default_profile_rules();
  vazi_default_filters_created();
  config.clearValues();
  // Stored last, so that a process ending partway leaves the flag unset and the next run tries the
  // defaults again.
  config.set_defaultsCreated(true);
  config.modify(cairn::kDefaultSubRealm);
}

// Registers a table's rows and asks for their replay; false (after the
// trace) when either fails.
template <class Table>
bool start_table(Table& table, const char* name, cairn::cairn_Signal_t* completion) {
  if (cairn_err rc = table.registerRows()) {
    vazi_print("VAZI: Error registering rows %s, error = 0x%x\n", name, rc);
    return false;
  }
  if (cairn_err rc = table.replay(&completion)) {
    vazi_print("VAZI: Error replaying rows %s, error = 0x%x\n",
               std::strcmp(name, "eventFilterConfig") == 0 ? "eventFilterConnfig" : name, rc);
    return false;
  }
  return true;
}

}  // namespace

void init_event_filters(uint32_t agent, uint32_t) {
  // The map must exist before any row arrives, as the profile table's callbacks use it without
  // checking for null.
  master_profile_list = std::make_unique<FilterProfileMap>();
  cairn::em_Lib* lib = cairn::em_Lib::fromHandle(agent);
  cairn::em_RegType_t type = is_lm_app_mgr() ? cairn::OWNER : cairn::OBSERVER;
  auto* tables = new (std::nothrow) FilterTables;
  if (tables) {
    tables->profiles.reset(new (std::nothrow) filterProfileTable(lib, type, kFilterSubRealm));
    tables->rules.reset(new (std::nothrow) filterProfileRuleTable(lib, type, kFilterSubRealm));
    tables->config.reset(new (std::nothrow) eventFilterConfigTable(lib, type, kFilterSubRealm));
  }
  // Each allocation yields null instead of throwing, so this one test covers all four.
  if (!tables || !tables->profiles || !tables->rules || !tables->config) {
    vazi_print("VAZI: init_event_filters() out of heap memory\n");
    ose::kill_proc(ose::current_process());
  }
  // Set before the tables start, since the callbacks for the replayed rows reach the other tables
  // through g_tables.
  g_tables = tables;
  cairn::cairn_Signal_t* done = utils::kalloc(4, cairn::CAIRN_INIT_COMPLETE);
  // The order matters: a replayed rule needs its profile, and an observer does not create a
  // missing one. Only the last table gets the completion signal, and the first failure keeps the
  // later tables from starting.
  if (!start_table(*tables->profiles, "filterProfile", nullptr) ||
      !start_table(*tables->rules, "filterProfileRule", nullptr) ||
      !start_table(*tables->config, "eventFilterConfig", done))
    ose::kill_proc(ose::current_process());
}

void vazi_event_create_default_filters() {
  // Observers create nothing of their own, and without tables there is nothing to create through.
  if (is_lm_app_mgr() && g_tables) create_filters();
}

}  // namespace loadmod
