// The monitor database: the alarms by index and the queues of due alarms.

#include <new>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "monitor/rmon.h"

namespace monitor {

RmonDb* db = nullptr;

namespace {

refp<cairn::smdb_iterator> iterator_over(const char* name, cairn::cairn_env* env) {
  cairn::smdb_table* tp = cairn::smdb_table::lookupTableByName(name);
  CAIRN_ASSERT(tp != NULL);  // NOLINT(modernize-use-nullptr): the assertion's text names it so
  return tp->makeIterator(env);
}

}  // namespace

RmonDb::RmonDb()
    : walkEnv(new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL)),
      vSwitchWalk(iterator_over("subscriberConfig", walkEnv.get())),
      vRouterWalk(iterator_over("realmConfig", walkEnv.get())),
      queryEnv(new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL)),
      vSwitchQueries(iterator_over("subscriberConfig", queryEnv.get())),
      vRouterQueries(iterator_over("realmConfig", queryEnv.get())) {}

cairn::cairn_err RmonDb::insert(uint32_t index, const refp<RmonAlarm>& alarm) {
  if (!alarms.emplace(index, alarm).second) return cairn::CAIRN_DUPLICATE_ENTRY;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err RmonDb::erase(uint32_t index) {
  return alarms.erase(index) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
}

RmonAlarm* RmonDb::find(uint32_t index) const {
  const auto at = alarms.find(index);
  return at == alarms.end() ? nullptr : at->second.get();
}

void RmonDb::insertIntoReadyToBePolled(const refp<RmonAlarm>& alarm) {
  readyToPoll.push_back(alarm);
  alarm->queuedForPoll = true;
}

void RmonDb::insertIntoReadyToBeAlarmed(const refp<RmonAlarm>& alarm) {
  readyToAlarm.push_back(alarm);
  alarm->queuedForAlarm = true;
}

namespace {

refp<RmonAlarm> take_first(std::deque<refp<RmonAlarm>>& queue) {
  if (queue.empty()) return nullptr;
  refp<RmonAlarm> first = std::move(queue.front());
  queue.pop_front();
  return first;
}

}  // namespace

refp<RmonAlarm> RmonDb::getNextReadyToBePolled() { return take_first(readyToPoll); }
refp<RmonAlarm> RmonDb::getNextReadyToBeAlarmed() { return take_first(readyToAlarm); }

void RmonDb::tick() {
  for (auto& [index, alarm] : alarms) {
    if (alarm->decrementAndCheckPollInterval() && !alarm->queuedForPoll) insertIntoReadyToBePolled(alarm);
    if (alarm->decrementAndCheckAlarmInterval() && !alarm->queuedForAlarm) insertIntoReadyToBeAlarmed(alarm);
  }
}

}  // namespace monitor
