// The event counts: every event the logger receives is counted by its id
// and, as its subsystem's virtualization says, by the vSwitch (per-vSwitch
// subsystems) or the vSwitch and vRouter (per-vRouter subsystems) that
// raised it; system-wide events have one count. Per vSwitch the events are
// also summed by level. An id enters the counter when its format is
// registered; counts are never reset.
//
// Three tables show them, rows ordered by event id and then by the names of
// the vSwitch and vRouter (roster_ifc.h): "eventCount" (all), "vsEventCount"
// and "vsEventCountSummary" (the requesting vSwitch's).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sysLogger_schema.h"

namespace sysLogger {

struct EventCountEntry {
  uint32_t count;
  uint8_t vSwitch;
  uint8_t vRouter;
};

// A known event without a count to show.
extern const EventCountEntry zero_event_count;

class EventCounter {
 public:
  using Entries = std::vector<EventCountEntry>;

  // Makes sure the id has a (maybe empty) list. 1.
  int addEvent(uint32_t event_id);
  // Counts one event; an id without a list is not counted.
  void countEvent(uint32_t event_id, uint8_t vswitch, uint8_t vrouter);

  // The id's list, or null.
  const Entries* entries(uint32_t event_id) const;
  const std::map<uint32_t, Entries>& all() const { return counts_; }

 private:
  std::map<uint32_t, Entries> counts_;
};

class EventSummary {
 public:
  static constexpr int kLevels = 8;

  // Counts an event of `level` (0-7; others are not counted) for the vSwitch.
  void count(uint8_t vswitch, int32_t level);
  // 0 when the vSwitch has no entry.
  uint32_t get_count(uint8_t vswitch, int32_t level) const;
  void remove_vswitch(uint8_t vswitch);

 private:
  std::map<uint8_t, std::array<uint32_t, kLevels>> counts_;
};

class eventCountTable : public eventCountBaseTable {
 public:
  eventCountTable(cairn::em_Lib* agent, const EventCounter& counter);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventCounter& counter_;
};

class vsEventCountTable : public vsEventCountBaseTable {
 public:
  // The requester's vSwitch decides; outside a request, that of `subRealm`.
  vsEventCountTable(cairn::em_Lib* agent, const EventCounter& counter, uint32_t subRealm = cairn::kDefaultSubRealm);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventCounter& counter_;
};

class vsEventCountSummaryTable : public vsEventCountSummaryBaseTable {
 public:
  vsEventCountSummaryTable(cairn::em_Lib* agent, const EventSummary& summary,
                           uint32_t subRealm = cairn::kDefaultSubRealm);

 protected:
  cairn::cairn_err get_imp() override;
  // The single row is read with get: there is no row after it.
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }

 private:
  const EventSummary& summary_;
};

}  // namespace sysLogger
