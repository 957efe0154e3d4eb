// The monitor's tables: the change hooks of the configuration rows, which
// make the alarms, and the status rows computed from the database.

#include "monitor/rmon_iterators.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/datetime.h"
#include "cairn/util/token.h"
#include "monitor/rmon.h"
#include "vigil_schema.h"
#include "vigil_tables.h"

namespace monitor {

namespace {

using cairn::cairn_err;
using cairn::CAIRN_SUCCESS;
using cairn::smdb_row;
using Config = alarmConfigBaseTable;
using Status = alarmStatusBaseTable;
using Result = rmonAlarmPollResultBaseTable;

constexpr uint32_t kEnabled = 2;           // "enable": enabled
constexpr uint32_t kTrue = 2, kFalse = 1;  // "boolean"
constexpr cairn::smdb_iterator::op_t kModify = cairn::smdb_iterator::op_modify;
constexpr cairn::smdb_iterator::op_t kCreate = cairn::smdb_iterator::op_create;
constexpr cairn::smdb_iterator::op_t kRemove = cairn::smdb_iterator::op_remove;

// A number field (the integers and the enumerations hold 32 bits).
uint32_t number(const smdb_row& row, unsigned fx) {
  uint32_t out = 0;
  std::memcpy(&out, row.value(fx), sizeof out);
  return out;
}

void set_number(smdb_row& row, unsigned fx, uint32_t value) {
  std::memcpy(row.value(fx), &value, sizeof value);
  row.markField(fx);
}

const std::string& text(const smdb_row& row, unsigned fx) { return *static_cast<const std::string*>(row.value(fx)); }

void set_text(smdb_row& row, unsigned fx, const std::string& value) {
  *static_cast<std::string*>(row.value(fx)) = value;
  row.markField(fx);
}

void set_time(smdb_row& row, unsigned fx, const ClockTime& time) {
  if (!time.isSet()) return;
  *static_cast<cairn::DateAndTime*>(row.value(fx)) = cairn::DateAndTime(static_cast<unsigned long>(time.seconds));
  row.markField(fx);
}

}  // namespace

// --- alarmConfig

cairn_err alarmConfig_iterator::notify_imp(op_t op) {
  switch (op) {
    case kCreate: return create_alarm();
    case kModify: return modify_alarm();
    case kRemove: return remove_alarm();
    default: return cairn::CAIRN_CMD_FAILED;
  }
}

cairn_err alarmConfig_iterator::fail(unsigned fx) {
  setInvalidField(fx);
  return cairn::CAIRN_INVALID_FIELD;
}

bool alarmConfig_iterator::parsedQuery(unsigned fx, cairn::smdb_table& table, cairn::refp<cairn::smdb_query>& out) {
  std::vector<cairn::refp<cairn::token>> words;
  if (!cairn::token(text(row(), fx), 0, cairn::token::none, cairn::token::plain, false).split(words, ' ')) return false;
  cairn::refp<cairn::query_parser> parser = cairn::query_parser::create(table, nullptr, nullptr, 0, false, false);
  if (!parser->parseQuery(words, cairn::query_parser::everyField, 0, 0, database_.queryEnv.get(), true, -1, false,
                          false))
    return false;
  out = parser->theQuery().get();
  return true;
}

bool alarmConfig_iterator::selection(unsigned fx, cairn::smdb_iterator& carrier,
                                     const cairn::refp<cairn::smdb_iterator>& walk, RmonAlarm& alarm) {
  cairn::refp<cairn::smdb_query> query;
  if (!parsedQuery(fx, carrier.table(), query)) return false;
  carrier.row().clearAllKeys();
  carrier.setQuery(nullptr);
  carrier.addQuery(query);
  if (fx == Config::vSwitch_fx)
    alarm.setVSwitchIterator(walk, query);
  else
    alarm.setVRouterIterator(walk, query);
  return true;
}

void alarmConfig_iterator::copySettings(RmonAlarm& alarm, bool withIndex) const {
  const smdb_row& r = row();
  if (withIndex && r.haveField(Config::index_fx)) alarm.index = number(r, Config::index_fx);
  if (r.haveField(Config::pollInterval_fx)) alarm.setPollInterval(int32_t(number(r, Config::pollInterval_fx)));
  if (r.haveField(Config::sampleType_fx)) alarm.sampleType = int32_t(number(r, Config::sampleType_fx));
  if (r.haveField(Config::risingEventLevel_fx)) alarm.risingEventLevel = number(r, Config::risingEventLevel_fx);
  if (r.haveField(Config::fallingEventLevel_fx)) alarm.fallingEventLevel = number(r, Config::fallingEventLevel_fx);
  if (r.haveField(Config::alarmInterval_fx)) alarm.setAlarmInterval(int32_t(number(r, Config::alarmInterval_fx)));
  if (r.haveField(Config::baseCommand_fx)) alarm.baseCommand = text(r, Config::baseCommand_fx);
  if (r.haveField(Config::fieldName_fx)) alarm.fieldName = text(r, Config::fieldName_fx);
}

cairn_err alarmConfig_iterator::create_alarm() {
  smdb_row& r = row();
  // The watched table: a table (a view has no owner to sample) known by
  // its display name, whose field is known and of a type that subtracts.
  cairn::smdb_table* watched = r.haveField(Config::tableName_fx)
                                   ? cairn::smdb_table::lookupTableByDisplayName(text(r, Config::tableName_fx).c_str())
                                   : nullptr;
  if (!watched || watched->isView()) return fail(Config::tableName_fx);
  refp<cairn::smdb_iterator> table = watched->makeIterator(database_.walkEnv.get());
  if (!table) return fail(Config::tableName_fx);
  unsigned fieldIndex = 0;
  if (!r.haveField(Config::fieldName_fx) || !table->getFieldIndex(text(r, Config::fieldName_fx).c_str(), fieldIndex) ||
      !RmonAlarmPollValue::hasArithmetic(*watched->getFieldType(fieldIndex)))
    return fail(Config::fieldName_fx);
  if (!r.haveField(Config::sampleType_fx)) return fail(Config::sampleType_fx);
  if (!r.haveField(Config::risingThreshold_fx)) return fail(Config::risingThreshold_fx);

  const auto sampleType = int32_t(number(r, Config::sampleType_fx));
  refp<RmonAlarm> alarm = new RmonAlarm(table, fieldIndex, sampleType);
  refp<RmonAlarmPollValue> rising = alarm->fromString(text(r, Config::risingThreshold_fx), sampleType);
  if (!rising) return fail(Config::risingThreshold_fx);
  // Without a falling threshold the answer carries the rising one.
  const bool fallingGiven = r.haveField(Config::fallingThreshold_fx);
  if (!fallingGiven) set_text(r, Config::fallingThreshold_fx, text(r, Config::risingThreshold_fx));
  refp<RmonAlarmPollValue> falling = alarm->fromString(text(r, Config::fallingThreshold_fx), sampleType);
  if (!falling) return fail(fallingGiven ? Config::fallingThreshold_fx : Config::risingThreshold_fx);
  if (!alarm->setRisingAndFallingThresholds(rising, falling)) return fail(Config::risingThreshold_fx);
  copySettings(*alarm, true);

  if (r.haveField(Config::filterFieldAndValues_fx)) {
    refp<cairn::smdb_query> filter;
    if (!parsedQuery(Config::filterFieldAndValues_fx, *watched, filter)) return fail(Config::filterFieldAndValues_fx);
    table->addQuery(filter);
  }
  if (r.haveField(Config::vSwitch_fx) &&
      !selection(Config::vSwitch_fx, *database_.vSwitchQueries, database_.vSwitchWalk, *alarm))
    return fail(Config::vSwitch_fx);
  if (r.haveField(Config::vRouter_fx) &&
      !selection(Config::vRouter_fx, *database_.vRouterQueries, database_.vRouterWalk, *alarm))
    return fail(Config::vRouter_fx);
  return database_.insert(alarm->index, alarm);
}

cairn_err alarmConfig_iterator::modify_alarm() {
  const smdb_row& r = row();
  RmonAlarm* alarm = r.haveField(Config::index_fx) ? database_.find(number(r, Config::index_fx)) : nullptr;
  if (!alarm) return cairn::CAIRN_NO_ENTRY;
  const bool thresholdsGiven = r.haveField(Config::sampleType_fx) || r.haveField(Config::risingThreshold_fx) ||
                               r.haveField(Config::fallingThreshold_fx);
  if (thresholdsGiven) {
    const int32_t sampleType =
        r.haveField(Config::sampleType_fx) ? int32_t(number(r, Config::sampleType_fx)) : alarm->sampleType;
    const auto given = [&](unsigned fx, const refp<RmonAlarmPollValue>& current) {
      return r.haveField(fx) ? text(r, fx) : current->toString();
    };
    refp<RmonAlarmPollValue> rising =
        alarm->fromString(given(Config::risingThreshold_fx, alarm->risingThreshold), sampleType);
    if (!rising) return fail(Config::risingThreshold_fx);
    refp<RmonAlarmPollValue> falling =
        alarm->fromString(given(Config::fallingThreshold_fx, alarm->fallingThreshold), sampleType);
    if (!falling) return fail(Config::fallingThreshold_fx);
    if (!alarm->setRisingAndFallingThresholds(rising, falling)) return fail(Config::risingThreshold_fx);
  }
  copySettings(*alarm, false);
  return CAIRN_SUCCESS;
}

cairn_err alarmConfig_iterator::remove_alarm() {
  const smdb_row& r = row();
  if (!r.haveField(Config::index_fx)) return cairn::CAIRN_NO_ENTRY;
  return database_.erase(number(r, Config::index_fx));
}

// --- rmonConfig

cairn_err rmonConfig_iterator::notify_imp(op_t op) {
  if (op == kCreate || op == kRemove) return CAIRN_SUCCESS;
  if (op != kModify) return cairn::CAIRN_CMD_FAILED;
  if (row().haveField(rmonConfigBaseTable::adminState_fx))
    database_.enabled = number(row(), rmonConfigBaseTable::adminState_fx) == kEnabled;
  return CAIRN_SUCCESS;
}

// --- The status tables

cairn_err alarmStatus_iterator::get_imp() {
  smdb_row& r = row();
  const RmonAlarm* alarm = database_.find(number(r, Status::index_fx));
  if (!alarm) return cairn::CAIRN_NO_ENTRY;
  r.clearAllValues();
  set_number(r, Status::alarmCheckCount_fx, alarm->alarmCheckCount);
  set_number(r, Status::pollCheckCount_fx, alarm->pollCheckCount);
  set_number(r, Status::resultCount_fx, alarm->resultCount);
  set_number(r, Status::currentResultCount_fx, alarm->currentResultCount);
  set_number(r, Status::totalRisingTriggeredCount_fx, alarm->getTotalRisingTriggeredCount());
  set_number(r, Status::totalFallingTriggeredCount_fx, alarm->getTotalFallingTriggeredCount());
  set_number(r, Status::risingAlarmGeneratedCount_fx, alarm->getRisingAlarmGeneratedCount());
  set_number(r, Status::fallingAlarmGeneratedCount_fx, alarm->getFallingAlarmGeneratedCount());
  set_time(r, Status::lastPollTime_fx, alarm->lastPollTime);
  set_time(r, Status::lastAlarmTime_fx, alarm->lastAlarmTime);
  return CAIRN_SUCCESS;
}

cairn_err rmonStatus_iterator::get_imp() {
  set_number(row(), rmonStatusBaseTable::operationalStatus_fx, database_.status);
  return CAIRN_SUCCESS;
}

namespace {

void fill_record(smdb_row& r, const RmonAlarmPoll& record) {
  set_number(r, Result::index_fx, record.alarm->index);
  set_text(r, Result::keyInfo_fx, record.keyInfo);
  set_text(r, Result::vswitchName_fx, record.vSwitchName);
  set_text(r, Result::vrouterName_fx, record.vRouterName);
  if (!record.samples.empty()) {
    const uint64_t time = record.newest()->time;
    std::memcpy(r.value(Result::time_fx), &time, sizeof time);
    r.markField(Result::time_fx);
    set_text(r, Result::value_fx, record.newest()->toString());
  }
  set_number(r, Result::risingTriggeredCountSinceLastAlarm_fx, record.risingTriggeredCountSinceLastAlarm);
  set_number(r, Result::fallingTriggeredCountSinceLastAlarm_fx, record.fallingTriggeredCountSinceLastAlarm);
  set_number(r, Result::totalRisingTriggeredCount_fx, record.totalRisingTriggeredCount);
  set_number(r, Result::totalFallingTriggeredCount_fx, record.totalFallingTriggeredCount);
  set_number(r, Result::risingAlarmGeneratedCount_fx, record.risingAlarmGeneratedCount);
  set_number(r, Result::fallingAlarmGeneratedCount_fx, record.fallingAlarmGeneratedCount);
  set_number(r, Result::canExceedRising_fx, record.canExceedRising ? kTrue : kFalse);
  set_number(r, Result::canExceedFalling_fx, record.canExceedFalling ? kTrue : kFalse);
}

// The row's key text, keyInfo + vSwitch name + vRouter name (absent keys
// empty).
std::string requested_key(const smdb_row& r) {
  std::string key;
  for (unsigned fx : {Result::keyInfo_fx, Result::vswitchName_fx, Result::vrouterName_fx})
    if (r.haveField(fx)) key += text(r, fx);
  return key;
}

}  // namespace

cairn_err rmonAlarmPollResult_iterator::get_imp() {
  smdb_row& r = row();
  const RmonAlarm* alarm = database_.find(number(r, Result::index_fx));
  if (!alarm) return cairn::CAIRN_NO_ENTRY;
  const auto record = alarm->polls.find(requested_key(r));
  if (record == alarm->polls.end()) return cairn::CAIRN_NO_ENTRY;
  fill_record(r, *record->second);
  return CAIRN_SUCCESS;
}

cairn_err rmonAlarmPollResult_iterator::next_imp() {
  smdb_row& r = row();
  const uint32_t index = r.haveField(Result::index_fx) ? number(r, Result::index_fx) : 0;
  const RmonAlarmPoll* found = nullptr;
  auto alarm = database_.alarms.lower_bound(index);
  if (alarm != database_.alarms.end() && alarm->first == index && r.haveField(Result::index_fx)) {
    const auto record = alarm->second->polls.upper_bound(requested_key(r));
    if (record != alarm->second->polls.end()) found = record->second.get();
    ++alarm;
  }
  for (; !found && alarm != database_.alarms.end(); ++alarm)
    if (!alarm->second->polls.empty()) found = alarm->second->polls.begin()->second.get();
  if (!found) return cairn::CAIRN_NO_ENTRY;
  fill_record(r, *found);
  return CAIRN_SUCCESS;
}

// --- The factories of the database unit

cairn::smdb_iterator* makeAlarmConfigIterator(cairn::cairn_env* env) {
  return new alarmConfig_iterator(smdb_table__alarmConfig, env, *db);
}
cairn::smdb_iterator* makeRmonConfigIterator(cairn::cairn_env* env) {
  return new rmonConfig_iterator(smdb_table__rmonConfig, env, *db);
}
cairn::smdb_iterator* makeAlarmStatusIterator(cairn::cairn_env* env) {
  return new alarmStatus_iterator(smdb_table__alarmStatus, env, *db);
}
cairn::smdb_iterator* makeRmonStatusIterator(cairn::cairn_env* env) {
  return new rmonStatus_iterator(smdb_table__rmonStatus, env, *db);
}
cairn::smdb_iterator* makeRmonAlarmPollResultIterator(cairn::cairn_env* env) {
  return new rmonAlarmPollResult_iterator(smdb_table__rmonAlarmPollResult, env, *db);
}

}  // namespace monitor
