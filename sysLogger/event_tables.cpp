// The tables of events: subsystems, the four lists of the RAM log, the
// statistics, the configuration and the filter profiles followed.

#include "sysLogger/event_tables.h"

#include <cstring>
#include <ctime>
#include <string>

#include "cairn/embmgt/signals/cairn_err.h"
#include "sysLogger/defs.h"
#include "sysLogger/event_log.h"
#include "sysLogger/persistent_log.h"
#include "utils/fmt.h"
#include "utils/text.h"

namespace sysLogger {

namespace {

using cairn::cairn_err;
using cairn::cairn_NamedIndex_t;
using cairn::CAIRN_NO_ENTRY;
using cairn::CAIRN_SUCCESS;

constexpr char kHeadingEnd[] = "]: ";

// The record of number `seq`: null when its slot is empty or holds another.
const EventLogRecord* record_of(const EventLog& log, uint32_t seq) {
  const EventLogRecord* r = log.slot_of(seq);
  return r && r->seq == seq ? r : nullptr;
}

template <class Table>
cairn_err fill_row(Table& t, const EventLogRecord* r) {
  if (!r) return CAIRN_NO_ENTRY;
  t.clearValues();
  t.set_id(r->seq);
  time_t when = time_t(r->time);
  tm date{};
  gmtime_r(&when, &date);
  t.set_date(date);
  t.set_level(r->level);
  t.set_subsystem(cairn_NamedIndex_t(cairn_NamedIndex_t::kNoIndex, sysLoggerFindDefs(r->event_id & 0xFFFF0000)->name));
  char pid[12];
  utils::snprintf(pid, sizeof pid, "%x", r->pid);
  const char* body = std::strstr(r->text, kHeadingEnd);
  t.set_message(body ? std::string(pid) + ": " + (body + sizeof kHeadingEnd - 1) : std::string(r->text));
  t.set_module(r->card);
  t.set_pid(pid);
  return CAIRN_SUCCESS;
}

// A record within the numbers the log holds, by plain comparison.
const EventLogRecord* ranged(const EventLog& log, uint32_t id) {
  return id < log.oldest() || id > log.newest() ? nullptr : record_of(log, id);
}

// The lists of one vSwitch: from `start`, the first record of `vswitch`
// walking by `step`; null at the first empty slot.
const EventLogRecord* walk(const EventLog& log, uint32_t start, int step, uint8_t vswitch) {
  uint32_t seq = start;
  for (uint32_t n = 0; n < log.capacity(); ++n, seq = next_seq(seq, step)) {
    const EventLogRecord* r = record_of(log, seq);
    if (!r) return nullptr;
    if (r->subscriber == vswitch) return r;
  }
  return nullptr;
}

const EventLogRecord* own(const EventLog& log, uint32_t seq, uint8_t vswitch) {
  const EventLogRecord* r = record_of(log, seq);
  return r && r->subscriber == vswitch ? r : nullptr;
}

// A destination takes a profile: its number and name (none: -1, empty).
void take_profile(SysLoggerDestination& d, const cairn_NamedIndex_t& profile) {
  d.filter_profile = int32_t(profile.index);
  utils::strlcpy(d.filter_profile_name, profile.name() ? profile.name() : "", sizeof d.filter_profile_name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Subsystems

void eventModuleTable::initComplete() {
  if (!sysLoggerHaveDefs()) return;
  for (size_t i = 0; i < sl_defs_count; ++i) add_subsystem(sl_defs[i]);
}

cairn_err eventModuleTable::add_subsystem(const syslogger_sysdef& def) {
  clearKeys();
  clearValues();
  set_name(cairn_NamedIndex_t(def.module_id, def.name));
  set_description(def.description);
  return create();
}

cairn_err eventModuleTable::get_imp() {
  if (!isPresent(name_fx)) return CAIRN_NO_ENTRY;
  set_description(sysLoggerFindDefs(name.index & 0xFFFF0000)->description);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// The lists

eventListTable::eventListTable(cairn::em_Lib* agent, const EventLog& log) : eventListBaseTable(agent), log_(log) {}

cairn_err eventListTable::get_imp() { return fill_row(*this, ranged(log_, id)); }

cairn_err eventListTable::next_imp() {
  uint32_t candidate = id == 0 ? log_.newest() : next_seq(id, -1);
  return fill_row(*this, record_of(log_, candidate));
}

lexEventListTable::lexEventListTable(cairn::em_Lib* agent, const EventLog& log)
    : lexEventListBaseTable(agent), log_(log) {}

cairn_err lexEventListTable::get_imp() { return fill_row(*this, ranged(log_, id)); }

cairn_err lexEventListTable::next_imp() {
  if (id >= log_.newest()) return CAIRN_NO_ENTRY;
  uint32_t from = id < log_.oldest() ? log_.oldest() - 1 : id;
  return fill_row(*this, record_of(log_, next_seq(from, 1)));
}

vsEventListTable::vsEventListTable(cairn::em_Lib* agent, const EventLog& log, uint32_t subRealm)
    : vsEventListBaseTable(agent, cairn::OWNER, subRealm), log_(log) {}

cairn_err vsEventListTable::get_imp() { return fill_row(*this, own(log_, id ? id : log_.newest(), getSubscriber())); }

cairn_err vsEventListTable::next_imp() {
  return fill_row(*this, walk(log_, id ? next_seq(id, -1) : log_.newest(), -1, getSubscriber()));
}

lexVsEventListTable::lexVsEventListTable(cairn::em_Lib* agent, const EventLog& log, uint32_t subRealm)
    : lexVsEventListBaseTable(agent, cairn::OWNER, subRealm), log_(log) {}

cairn_err lexVsEventListTable::get_imp() {
  return fill_row(*this, own(log_, id ? id : log_.oldest(), getSubscriber()));
}

cairn_err lexVsEventListTable::next_imp() {
  return fill_row(*this, walk(log_, id ? next_seq(id, 1) : log_.oldest(), 1, getSubscriber()));
}

// ---------------------------------------------------------------------------
// Statistics

eventStatisticsTable::eventStatisticsTable(cairn::em_Lib* agent, const EventLog& log)
    : eventStatisticsBaseTable(agent), log_(log) {}

cairn_err eventStatisticsTable::get_imp() {
  using Setter = void (eventStatisticsBaseTable::*)(uint32_t);
  static constexpr Setter kByLevel[] = {
      &eventStatisticsTable::set_emergencyEventCount,     &eventStatisticsTable::set_alertEventCount,
      &eventStatisticsTable::set_criticalEventCount,      &eventStatisticsTable::set_errorEventCount,
      &eventStatisticsTable::set_warningEventCount,       &eventStatisticsTable::set_noticeEventCount,
      &eventStatisticsTable::set_informationalEventCount, &eventStatisticsTable::set_debugEventCount};
  set_currentLogSize(kCurrentLogSize);
  uint32_t total = 0;
  for (int32_t level = 0; level < int32_t(EventLog::kLevels); ++level) {
    uint32_t n = log_.get_event_count(level);
    (this->*kByLevel[level])(n);
    total += n;
  }
  set_totalEventCount(total);
  return CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Configuration

eventConfigTable::eventConfigTable(cairn::em_Lib* agent) : eventConfigBaseTable(agent) {
  if (!persistent_log) init_persistent_log();
}

cairn_err eventConfigTable::modify_imp() {
  cairn_err result = CAIRN_SUCCESS;
  if (isPresent(persistentLogName_fx) && !persistent_log->set_log_name(persistentLogName.c_str())) {
    flagField(persistentLogName_fx);
    message(kMsgFileName);
    result = cairn::CAIRN_INVALID_FIELD;
  }
  if (isPresent(persistentLogSize_fx)) persistent_log->set_log_size(persistentLogSize);
  if (isPresent(persistentLogFilter_fx)) take_profile(*persistent_log, persistentLogFilter);
  if (isPresent(logFilter_fx) && eventLog) take_profile(*eventLog, logFilter);
  return result;
}

void eventConfigTable::initComplete() {
  clearKeys();
  clearValues();
  if (get() == CAIRN_SUCCESS) {
    if (isPresent(logFilter_fx) && eventLog && eventLog->filter_profile == -1)
      eventLog->filter_profile = int32_t(logFilter.index);
    if (isPresent(persistentLogFilter_fx) && persistent_log->filter_profile == -1)
      persistent_log->filter_profile = int32_t(persistentLogFilter.index);
  }
  persistent_log->initComplete();
}

// ---------------------------------------------------------------------------
// Filter profiles

filterTable::filterTable(cairn::em_Lib* agent) : filterProfileBaseTable(agent, cairn::OBSERVER) {}

void filterTable::update_index(bool added) {
  const char* profile = name.name() ? name.name() : "";
  for (auto& [key, d] : loggers)
    if (std::strcmp(d->filter_profile_name, profile) == 0) d->filter_profile = added ? int32_t(name.index) : -1;
}

cairn_err filterTable::create_imp() {
  update_index(true);
  return CAIRN_SUCCESS;
}

cairn_err filterTable::remove_imp() {
  update_index(false);
  return CAIRN_SUCCESS;
}

}  // namespace sysLogger
