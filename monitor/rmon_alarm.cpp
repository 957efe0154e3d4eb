// An alarm: its thresholds, and the poller's walks of the watched table in
// every selected vSwitch and vRouter.

#include <utility>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "monitor/rmon.h"

namespace monitor {

namespace {

// subscriberConfig's and realmConfig's name and number.
constexpr unsigned kNameField = 0, kNumberField = 1;

struct Named {
  std::string name;
  uint32_t number;
};

Named named_row(const cairn::smdb_iterator& it) {
  const cairn::smdb_row& row = it.row();
  const uint32_t number = row.haveField(kNumberField) ? *static_cast<const uint32_t*>(row.value(kNumberField)) : 0;
  return {row.toString(kNameField), number & 0xFF};
}

// The walk iterator from its first row again, without keys, with `query`.
void restart_walk(cairn::smdb_iterator& walk, const refp<cairn::smdb_query>& query) {
  walk.reset();
  walk.row().clearAllKeys();
  walk.setQuery(query);
}

}  // namespace

RmonAlarm::RmonAlarm(const refp<cairn::smdb_iterator>& table, unsigned fieldIndex, int32_t sampleType)
    : table(table), fieldIndex(fieldIndex), sampleType(sampleType) {}

refp<RmonAlarmPollValue> RmonAlarm::fromString(const std::string& text, int32_t type) const {
  switch (type) {
    case kAbsoluteValue: return RmonAlarmPollValue::parse(*table->table().getFieldType(fieldIndex), text);
    case kDeltaValue:
    case kFactoredDeltaValue: return RmonAlarmPollValue::createDoublePollValue(text, 0);
    default: return nullptr;
  }
}

bool RmonAlarm::setRisingAndFallingThresholds(const refp<RmonAlarmPollValue>& rising,
                                              const refp<RmonAlarmPollValue>& falling) {
  const bool taken = *falling <= *rising;
  if (taken) {
    risingThreshold = rising;
    fallingThreshold = falling;
  }
  for (auto& [key, record] : polls) record->resetCanExceedFlags();
  return taken;
}

void RmonAlarm::selectSubRealm(uint32_t vSwitch, uint32_t vRealm) {
  cairn::cairn_env* env = table->env();
  env->subRealm = (env->subRealm & 0xFFFF0000) | (vSwitch << 8) | vRealm;
}

void RmonAlarm::poll() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  lastPollTime = {now.seconds, now.micros};
  ++pollCheckCount;
  currentResultCount = 0;
  switch (table->table().level()) {
    case cairn::Virtualization::system: walkTheTable("", ""); break;
    case cairn::Virtualization::vSwitch: walkInVSwitchLoop(); break;
    case cairn::Virtualization::vRouter: walkInVRouterLoop(); break;
    case cairn::Virtualization::any:
      if (vSwitchWalk && !vRouterWalk)
        walkInVSwitchLoop();
      else
        walkInVRouterLoop();
      break;
  }
}

void RmonAlarm::walkTheTable(const std::string& vSwitchName, const std::string& vRouterName) {
  while (nextResult(vSwitchName, vRouterName)) {
  }
}

RmonAlarmPoll* RmonAlarm::nextResult(const std::string& vSwitchName, const std::string& vRouterName) {
  if (!table->next()) {
    table->reset();
    table->row().clearAllKeys();
    return nullptr;
  }
  ++resultCount;
  ++currentResultCount;
  std::string keyInfo = RmonAlarmPoll::makeKeyInfo(*table);
  const std::string key = keyInfo + vSwitchName + vRouterName;
  refp<RmonAlarmPoll>& record = polls[key];
  if (!record) record = new RmonAlarmPoll(this, std::move(keyInfo), vSwitchName, vRouterName);
  // The owner's time stamp is its 32-bit microsecond count.
  const uint64_t stamp = uint32_t(table->timestamp64);
  record->setPolledValue(new RmonAlarmPollValue(*table, fieldIndex, stamp));
  return record.get();
}

void RmonAlarm::walkInVSwitchLoop() {
  if (!vSwitchWalk) {
    selectSubRealm(0, 0);
    walkTheTable("system", "");
    return;
  }
  restart_walk(*vSwitchWalk, vSwitchQuery);
  while (vSwitchWalk->next()) {
    const Named vSwitch = named_row(*vSwitchWalk);
    selectSubRealm(vSwitch.number, 0);
    walkTheTable(vSwitch.name, "");
  }
  vSwitchWalk->reset();
}

void RmonAlarm::walkInVRouterLoop() {
  if (!vSwitchWalk || !vRouterWalk) {
    selectSubRealm(0, 0);
    walkTheTable("system", "management");
    return;
  }
  restart_walk(*vSwitchWalk, vSwitchQuery);
  while (vSwitchWalk->next()) {
    const Named vSwitch = named_row(*vSwitchWalk);
    restart_walk(*vRouterWalk, vRouterQuery);
    selectSubRealm(vSwitch.number, 0);
    // The vRouter walk runs in the walk environment: it sees the vRouters
    // of this vSwitch.
    while (vRouterWalk->next()) {
      const Named vRouter = named_row(*vRouterWalk);
      selectSubRealm(vSwitch.number, vRouter.number);
      walkTheTable(vSwitch.name, vRouter.name);
      selectSubRealm(vSwitch.number, 0);
    }
    vRouterWalk->reset();
  }
  vSwitchWalk->reset();
}

void RmonAlarm::alarm() {
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  lastAlarmTime = {now.seconds, now.micros};
  ++alarmCheckCount;
  for (auto& [key, record] : polls) record->checkForAndGenerateAlarm();
}

template <class Counter>
uint32_t RmonAlarm::sum(Counter counter) const {
  uint32_t total = 0;
  for (const auto& [key, record] : polls) total += (*record).*counter;
  return total;
}

uint32_t RmonAlarm::getTotalRisingTriggeredCount() const { return sum(&RmonAlarmPoll::totalRisingTriggeredCount); }
uint32_t RmonAlarm::getTotalFallingTriggeredCount() const { return sum(&RmonAlarmPoll::totalFallingTriggeredCount); }
uint32_t RmonAlarm::getRisingAlarmGeneratedCount() const { return sum(&RmonAlarmPoll::risingAlarmGeneratedCount); }
uint32_t RmonAlarm::getFallingAlarmGeneratedCount() const { return sum(&RmonAlarmPoll::fallingAlarmGeneratedCount); }

}  // namespace monitor
