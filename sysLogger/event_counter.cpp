// The event counts and their tables.

#include "sysLogger/event_counter.h"

#include <optional>
#include <string>
#include <utility>

#include "cairn/embmgt/signals/cairn_err.h"
#include "sysLogger/defs.h"
#include "sysLogger/roster_ifc.h"
#include "utils/dbg.h"

namespace sysLogger {

const EventCountEntry zero_event_count = {0, 255, 0};

namespace {

using cairn::cairn_err;
using cairn::cairn_NamedIndex_t;

constexpr uint32_t kNone = cairn_NamedIndex_t::kNoIndex;

// A count as a row shows it: the names of its vSwitch and vRouter, whether
// both are known, and the numbers the named indexes carry (kNone: none).
struct Shown {
  std::string vswitch;
  std::string vrouter;
  bool known = true;
  uint32_t vswitch_index = kNone;
  uint32_t vrouter_index = kNone;

  bool operator<(const Shown& o) const {
    int c = vswitch.compare(o.vswitch);
    return c < 0 || (c == 0 && vrouter.compare(o.vrouter) < 0);
  }
};

const char* vswitch_name(uint8_t vswitch) { return subscribers ? subscribers->find(vswitch) : nullptr; }
const char* vrouter_name(uint8_t vswitch, uint8_t vrouter) { return realms ? realms->find(vswitch, vrouter) : nullptr; }

Shown shown(const EventCountEntry& e, uint8_t virtualization) {
  Shown s;
  if (e.count == 0 || (virtualization != kPerVSwitch && virtualization != kPerVRouter)) return s;
  const char* vs = vswitch_name(e.vSwitch);
  s.vswitch = vs ? vs : "";
  if (virtualization == kPerVSwitch) {
    s.known = vs != nullptr;
    s.vswitch_index = e.vSwitch;
    return s;
  }
  const char* vr = vrouter_name(e.vSwitch, e.vRouter);
  s.vrouter = vr ? vr : "";
  s.known = vs && vr;
  if (vs) s.vswitch_index = e.vSwitch;
  if (vr && *vr) s.vrouter_index = e.vRouter;
  return s;
}

std::string name_of(const cairn_NamedIndex_t& v) { return v.name() ? v.name() : ""; }

bool virtualized(uint8_t v) { return v == kPerVSwitch || v == kPerVRouter; }

// The entry with the smallest known names above `after` (none: any), among
// those that `keep` lets through.
template <class Keep>
std::optional<std::pair<const EventCountEntry*, Shown>> smallest(const EventCounter::Entries& list, uint8_t v,
                                                                 const Shown* after, Keep keep) {
  std::optional<std::pair<const EventCountEntry*, Shown>> best;
  for (const EventCountEntry& e : list) {
    Shown s = shown(e, v);
    if (!s.known || !keep(e, s) || (after && !(*after < s))) continue;
    if (!best || s < best->second) best = {{&e, s}};
  }
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Counting

int EventCounter::addEvent(uint32_t event_id) {
  counts_.try_emplace(event_id);
  return 1;
}

void EventCounter::countEvent(uint32_t event_id, uint8_t vswitch, uint8_t vrouter) {
  auto it = counts_.find(event_id);
  if (it == counts_.end()) {
    utils::dbgprintf("EventCounter::countEvent() - Didn't find map entry for eid %d\n", event_id);
    return;
  }
  Entries& list = it->second;
  if (list.empty()) {
    list.push_back({1, vswitch, vrouter});
    return;
  }
  uint8_t v = syslog_find_event_virtualization(event_id);
  if (v == kSystemWide) {
    ++list.front().count;
    return;
  }
  if (!virtualized(v)) return;
  for (EventCountEntry& e : list)
    if (e.vSwitch == vswitch && (v == kPerVSwitch || e.vRouter == vrouter)) {
      ++e.count;
      return;
    }
  list.push_back({1, vswitch, vrouter});
}

const EventCounter::Entries* EventCounter::entries(uint32_t event_id) const {
  auto it = counts_.find(event_id);
  return it != counts_.end() ? &it->second : nullptr;
}

void EventSummary::count(uint8_t vswitch, int32_t level) {
  if (level < 0 || level >= kLevels) return;
  ++counts_.try_emplace(vswitch).first->second[size_t(level)];
}

uint32_t EventSummary::get_count(uint8_t vswitch, int32_t level) const {
  auto it = counts_.find(vswitch);
  return it != counts_.end() && level >= 0 && level < kLevels ? it->second[size_t(level)] : 0;
}

void EventSummary::remove_vswitch(uint8_t vswitch) { counts_.erase(vswitch); }

// ---------------------------------------------------------------------------
// "eventCount"

eventCountTable::eventCountTable(cairn::em_Lib* agent, const EventCounter& counter)
    : eventCountBaseTable(agent), counter_(counter) {}

namespace {

void fill(eventCountBaseTable& t, uint32_t id, const EventCountEntry& e, const Shown& s) {
  t.clearValues();
  t.set_eventId(id);
  t.set_vSwitch(cairn_NamedIndex_t(s.vswitch_index, s.vswitch.c_str()));
  t.set_vRouter(cairn_NamedIndex_t(s.vrouter_index, s.vrouter.c_str()));
  t.set_count(e.count);
}

void fill_zero(eventCountBaseTable& t, uint32_t id) { fill(t, id, zero_event_count, Shown{}); }

}  // namespace

cairn_err eventCountTable::get_imp() {
  const EventCounter::Entries* list = counter_.entries(eventId);
  if (!list) return cairn::CAIRN_NO_ENTRY;
  if (list->empty()) {
    fill_zero(*this, eventId);
    return cairn::CAIRN_SUCCESS;
  }
  uint8_t v = syslog_find_event_virtualization(eventId);
  std::string vs = name_of(vSwitch), vr = name_of(vRouter);
  for (const EventCountEntry& e : *list) {
    Shown s = shown(e, v);
    bool match = !virtualized(v)    ? vs.empty() && vr.empty()
                 : v == kPerVSwitch ? vr.empty() && s.known && s.vswitch == vs
                                    : s.known && s.vswitch == vs && s.vrouter == vr;
    if (match) {
      fill(*this, eventId, e, s);
      return cairn::CAIRN_SUCCESS;
    }
    if (!virtualized(v)) break;  // one count: the first
  }
  return cairn::CAIRN_NO_ENTRY;
}

cairn_err eventCountTable::next_imp() {
  uint32_t id = eventId;
  uint8_t v = syslog_find_event_virtualization(id);
  const EventCounter::Entries* list = counter_.entries(id);
  if (list && virtualized(v)) {
    Shown after{name_of(vSwitch), name_of(vRouter)};
    if (auto best = smallest(*list, v, &after, [](const EventCountEntry&, const Shown&) { return true; })) {
      fill(*this, id, *best->first, best->second);
      return cairn::CAIRN_SUCCESS;
    }
  }
  const auto& all = counter_.all();
  auto it = all.upper_bound(id);
  if (it == all.end()) return cairn::CAIRN_NO_ENTRY;
  id = it->first;
  v = syslog_find_event_virtualization(id);
  const EventCounter::Entries& entries = it->second;
  if (virtualized(v) && !entries.empty()) {
    auto best = smallest(entries, v, nullptr, [](const EventCountEntry&, const Shown&) { return true; });
    if (best)
      fill(*this, id, *best->first, best->second);
    else
      fill_zero(*this, id);
  } else if (entries.size() > 1) {
    utils::dbgprintf("eventCount - An event with system virtualization had multiple event count entries. EID = %x\n",
                     id);
    fill_zero(*this, id);
  } else if (entries.size() == 1) {
    fill(*this, id, entries.front(), Shown{});
  } else {
    fill_zero(*this, id);
  }
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// "vsEventCount"

vsEventCountTable::vsEventCountTable(cairn::em_Lib* agent, const EventCounter& counter, uint32_t subRealm)
    : vsEventCountBaseTable(agent, cairn::OWNER, subRealm), counter_(counter) {}

namespace {

void fill(vsEventCountBaseTable& t, uint32_t id, uint32_t count, const Shown& s) {
  t.clearValues();
  t.set_eventId(id);
  t.set_vRouter(cairn_NamedIndex_t(s.vrouter_index, s.vrouter.c_str()));
  t.set_count(count);
}

}  // namespace

cairn_err vsEventCountTable::get_imp() {
  uint8_t v = syslog_find_event_virtualization(eventId);
  const EventCounter::Entries* list = counter_.entries(eventId);
  if (!virtualized(v) || !list) return cairn::CAIRN_NO_ENTRY;
  uint8_t requester = getSubscriber();
  std::string vr = name_of(vRouter);
  if (!list->empty()) {
    if (v == kPerVSwitch && !vr.empty()) return cairn::CAIRN_NO_ENTRY;
    if (v == kPerVRouter && vRouter.index == kNone) return cairn::CAIRN_NO_ENTRY;
    for (const EventCountEntry& e : *list) {
      if (e.vSwitch != requester) continue;
      Shown s = shown(e, v);
      if (v == kPerVSwitch || (s.known && s.vrouter == vr)) {
        fill(*this, eventId, e.count, v == kPerVSwitch ? Shown{} : s);
        return cairn::CAIRN_SUCCESS;
      }
    }
  }
  fill(*this, eventId, 0, Shown{});
  return cairn::CAIRN_SUCCESS;
}

cairn_err vsEventCountTable::next_imp() {
  uint8_t requester = getSubscriber();
  auto own = [requester](const EventCountEntry& e, const Shown&) { return e.vSwitch == requester; };
  uint32_t id = eventId;
  const EventCounter::Entries* list = counter_.entries(id);
  if (list && syslog_find_event_virtualization(id) == kPerVRouter) {
    Shown after{"", name_of(vRouter)};
    auto best =
        smallest(*list, kPerVRouter, &after, [&](const EventCountEntry& e, const Shown& s) { return own(e, s); });
    if (best) {
      fill(*this, id, best->first->count, best->second);
      return cairn::CAIRN_SUCCESS;
    }
  }
  const auto& all = counter_.all();
  for (auto it = all.upper_bound(id); it != all.end(); ++it) {
    uint8_t v = syslog_find_event_virtualization(it->first);
    if (!virtualized(v)) continue;
    std::optional<std::pair<const EventCountEntry*, Shown>> best;
    if (v == kPerVSwitch) {
      for (const EventCountEntry& e : it->second)
        if (e.vSwitch == requester) best = {{&e, Shown{}}};
    } else {
      best = smallest(it->second, v, nullptr,
                      [&](const EventCountEntry& e, const Shown& s) { return own(e, s) && !s.vrouter.empty(); });
    }
    fill(*this, it->first, best ? best->first->count : 0, best ? best->second : Shown{});
    return cairn::CAIRN_SUCCESS;
  }
  return cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// "vsEventCountSummary"

vsEventCountSummaryTable::vsEventCountSummaryTable(cairn::em_Lib* agent, const EventSummary& summary, uint32_t subRealm)
    : vsEventCountSummaryBaseTable(agent, cairn::OWNER, subRealm), summary_(summary) {}

cairn_err vsEventCountSummaryTable::get_imp() {
  uint8_t requester = getSubscriber();
  using Setter = void (vsEventCountSummaryBaseTable::*)(uint32_t);
  static constexpr Setter kByLevel[] = {
      &vsEventCountSummaryTable::set_emergencyCount,     &vsEventCountSummaryTable::set_alertCount,
      &vsEventCountSummaryTable::set_criticalCount,      &vsEventCountSummaryTable::set_errorCount,
      &vsEventCountSummaryTable::set_warningCount,       &vsEventCountSummaryTable::set_noticeCount,
      &vsEventCountSummaryTable::set_informationalCount, &vsEventCountSummaryTable::set_debugCount};
  uint32_t total = 0;
  for (int level = 0; level < EventSummary::kLevels; ++level) {
    uint32_t n = summary_.get_count(requester, level);
    (this->*kByLevel[level])(n);
    total += n;
  }
  set_totalCount(total);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace sysLogger
