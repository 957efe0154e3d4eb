// The monitor database and what it holds: the alarms made from the rows of
// alarmConfig, their poll records (one per sampled row) and the samples and
// thresholds those compare.
//
//   RmonAlarmPollValue  a typed value with a time stamp (microseconds)
//   RmonAlarmPoll       one sampled row of an alarm: its last samples, the
//                       crossings counted and the re-arm state
//   RmonAlarm           one alarm: the watched table and field, its
//                       thresholds, intervals, countdowns, counters and
//                       its vSwitch, vRouter and row selections
//   RmonDb              the alarms by index, the walk iterators and the two
//                       queues of due alarms, the administrative flag and
//                       the operational status
//
// The monitor process and its poller share these without locks: both run
// at one priority in one address space, and every change runs to its end
// between the blocking points (the monitor's receive, the poller's pauses,
// either one's wait for a broker answer). The queues and the poller hold
// their own references, so that an alarm removed meanwhile ends only once
// they let it go.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_query.h"
#include "cairn/util/refp.h"
#include "ose/ose.h"

namespace monitor {

using cairn::refcount;
using cairn::refp;

// alarmConfig's sample types and the levels of its events.
enum SampleType : int32_t { kAbsoluteValue = 1, kDeltaValue = 2, kFactoredDeltaValue = 3 };
inline constexpr uint32_t kEventLevelNone = 8, kEventLevelWarning = 4;
// rmonOperationalStatus.
inline constexpr uint32_t kStatusUp = 1, kStatusDown = 2;

class RmonAlarm;
class RmonDb;

class RmonAlarmPollValue : public refcount {
 public:
  // Field fx of the iterator's row, in the field's type; the type's
  // minimum when the row does not carry the field.
  RmonAlarmPollValue(const cairn::smdb_iterator& it, unsigned fx, uint64_t time);
  RmonAlarmPollValue(double value, uint64_t time);
  RmonAlarmPollValue(const RmonAlarmPollValue& other);
  RmonAlarmPollValue& operator=(const RmonAlarmPollValue& other);
  ~RmonAlarmPollValue() = default;

  // The text parsed by `type` (time 0); null when the type refuses it.
  static refp<RmonAlarmPollValue> parse(cairn::smdb_type& type, const std::string& text);
  // The text as a double-precision number; null when it is none.
  static refp<RmonAlarmPollValue> createDoublePollValue(const std::string& text, uint64_t time);

  std::string toString() const;
  // The type's order and equality; both operands of one type (else a
  // fatal assertion).
  bool operator<(const RmonAlarmPollValue& other) const;
  bool operator==(const RmonAlarmPollValue& other) const;
  bool operator>(const RmonAlarmPollValue& other) const { return !(*this < other) && !(*this == other); }
  bool operator>=(const RmonAlarmPollValue& other) const { return !(*this < other); }
  bool operator<=(const RmonAlarmPollValue& other) const { return !(*this > other); }
  // The type's difference, a double; time = this time - the other's
  // (64 bits, wrapping). False when the type has no arithmetic.
  bool minus(const RmonAlarmPollValue& other, refp<RmonAlarmPollValue>& out) const;
  // The type's product with `factor`, a double with this time stamp.
  bool times(float factor, refp<RmonAlarmPollValue>& out) const;
  // Whether the type subtracts (a field of it can be sampled).
  static bool hasArithmetic(cairn::smdb_type& type);

  uint64_t time;
  cairn::smdb_type* type;

 private:
  RmonAlarmPollValue(cairn::smdb_type& type, uint64_t time);
  cairn::smdb_type_auto_ptr value_;
};

class RmonAlarmPoll : public refcount {
 public:
  RmonAlarmPoll(RmonAlarm* alarm, std::string keyInfo, std::string vSwitchName, std::string vRouterName);

  // Appends the sample, keeps the last one (absoluteValue) or two (the
  // delta types) and evaluates.
  void setPolledValue(const refp<RmonAlarmPollValue>& value);
  // Counts a rising crossing when armed for it and the compared value
  // reached the rising threshold, then a falling one likewise.
  void checkAndRecordExceededPoll();
  // One rising and one falling alarm event for the crossings counted since
  // the last check, each at its configured level.
  void checkForAndGenerateAlarm();
  void generateRisingAlarm();
  void generateFallingAlarm();
  void resetCanExceedFlags() { canExceedRising = canExceedFalling = true; }
  // The event's command text: the base command with its "vSwitch " or
  // "vSwitch vRouter " replaced by the row's names, the field and the keys,
  // at most 99 characters.
  std::string description() const;
  // The keys of the iterator's row: per key, its display name, a blank,
  // its value, a blank.
  static std::string makeKeyInfo(const cairn::smdb_iterator& it);
  const refp<RmonAlarmPollValue>& newest() const { return samples.back(); }

  RmonAlarm* alarm;  // the owner; not counted
  std::string keyInfo;
  std::string vSwitchName;
  std::string vRouterName;
  std::deque<refp<RmonAlarmPollValue>> samples;
  uint32_t risingTriggeredCountSinceLastAlarm = 0;
  uint32_t fallingTriggeredCountSinceLastAlarm = 0;
  uint32_t totalRisingTriggeredCount = 0;
  uint32_t totalFallingTriggeredCount = 0;
  uint32_t risingAlarmGeneratedCount = 0;
  uint32_t fallingAlarmGeneratedCount = 0;
  std::string lastRisingValue;
  std::string lastFallingValue;
  bool canExceedRising = true;
  bool canExceedFalling = true;

 private:
  // The compared value, with the thresholds to compare it with; false when
  // there is nothing to compare yet.
  bool comparedValue(refp<RmonAlarmPollValue>& value, refp<RmonAlarmPollValue>& rising,
                     refp<RmonAlarmPollValue>& falling) const;
  void generateAlarm(bool rising);
};

// A clock time, seconds and microseconds; zero until set.
struct ClockTime {
  uint32_t seconds = 0;
  uint32_t micros = 0;
  bool isSet() const { return seconds != 0 || micros != 0; }
};

class RmonAlarm : public refcount {
 public:
  RmonAlarm(const refp<cairn::smdb_iterator>& table, unsigned fieldIndex, int32_t sampleType);

  // --- Thresholds
  // sampleType 1: the text in the watched field's type; 2 and 3: a double;
  // null for a text the type refuses or another sample type.
  refp<RmonAlarmPollValue> fromString(const std::string& text, int32_t sampleType) const;
  // Both become the thresholds when falling <= rising (true); every poll
  // record is re-armed either way.
  bool setRisingAndFallingThresholds(const refp<RmonAlarmPollValue>& rising, const refp<RmonAlarmPollValue>& falling);

  // --- Countdowns: decrement and answer whether the countdown is due.
  bool decrementAndCheckPollInterval() { return --pollCountdown <= 0; }
  bool decrementAndCheckAlarmInterval() { return --alarmCountdown <= 0; }
  void resetPollIntervalTimer() { pollCountdown = pollInterval; }
  void resetAlarmIntervalTimer() { alarmCountdown = alarmInterval; }
  void setPollInterval(int32_t seconds) {
    pollInterval = seconds;
    resetPollIntervalTimer();
  }
  void setAlarmInterval(int32_t seconds) {
    alarmInterval = seconds;
    resetAlarmIntervalTimer();
  }
  void setVSwitchIterator(const refp<cairn::smdb_iterator>& walk, const refp<cairn::smdb_query>& query) {
    vSwitchWalk = walk;
    vSwitchQuery = query;
  }
  void setVRouterIterator(const refp<cairn::smdb_iterator>& walk, const refp<cairn::smdb_query>& query) {
    vRouterWalk = walk;
    vRouterQuery = query;
  }

  // --- The poller's work
  // One poll of every selected row.
  void poll();
  // One alarm check of every poll record.
  void alarm();
  void walkTheTable(const std::string& vSwitchName, const std::string& vRouterName);
  void walkInVSwitchLoop();
  void walkInVRouterLoop();
  // Samples the next row of the table and yields its record; null at the
  // end of the table (the iterator then starts again at the first row).
  RmonAlarmPoll* nextResult(const std::string& vSwitchName, const std::string& vRouterName);

  // --- Sums over the poll records
  uint32_t getTotalRisingTriggeredCount() const;
  uint32_t getTotalFallingTriggeredCount() const;
  uint32_t getRisingAlarmGeneratedCount() const;
  uint32_t getFallingAlarmGeneratedCount() const;

  using PollMap = std::map<std::string, refp<RmonAlarmPoll>>;

  int32_t pollInterval = 60;
  int32_t alarmInterval = 60;
  int32_t pollCountdown = 60;
  int32_t alarmCountdown = 60;
  ClockTime lastPollTime;
  ClockTime lastAlarmTime;
  uint32_t fallingEventLevel = kEventLevelNone;
  uint32_t risingEventLevel = kEventLevelWarning;
  uint32_t index = 0;
  refp<cairn::smdb_iterator> table;
  unsigned fieldIndex;
  int32_t sampleType;
  refp<RmonAlarmPollValue> risingThreshold;
  refp<RmonAlarmPollValue> fallingThreshold;
  PollMap polls;
  std::string baseCommand;
  std::string fieldName;
  uint32_t alarmCheckCount = 0;
  uint32_t pollCheckCount = 0;
  uint32_t resultCount = 0;
  uint32_t currentResultCount = 0;
  refp<cairn::smdb_iterator> vSwitchWalk;
  refp<cairn::smdb_iterator> vRouterWalk;
  refp<cairn::smdb_query> vSwitchQuery;
  refp<cairn::smdb_query> vRouterQuery;
  bool queuedForPoll = false;
  bool queuedForAlarm = false;

 private:
  // Sets the walk environment's vSwitch and vRouter.
  void selectSubRealm(uint32_t vSwitch, uint32_t vRealm);
  template <class Counter>
  uint32_t sum(Counter counter) const;
};

// The poller's handle: the process, the vSwitch and vRouter it was given
// and the database.
class RmonPollProcess {
 public:
  RmonPollProcess(RmonDb& database, uint8_t subscriber, uint8_t realm)
      : subscriber(subscriber), realm(realm), database(database) {}
  // Creates "rmonAlarmPoll" (entry poll_loop_main, stack 8192, priority
  // 20) in the caller's block with its error handler and the handle's
  // vSwitch and vRouter, and starts it.
  void startPoller();

  ose::PROCESS pid = 0;
  uint8_t subscriber;
  uint8_t realm;
  RmonDb& database;
};

class RmonDb {
 public:
  // The walk and query environments and their iterators over
  // subscriberConfig and realmConfig (both must be known by name: a fatal
  // assertion otherwise).
  RmonDb();

  // 38 when the index is taken, else stored and 0.
  cairn::cairn_err insert(uint32_t index, const refp<RmonAlarm>& alarm);
  // 37 when there is none, else the map's reference dropped and 0.
  cairn::cairn_err erase(uint32_t index);
  RmonAlarm* find(uint32_t index) const;

  void insertIntoReadyToBePolled(const refp<RmonAlarm>& alarm);
  void insertIntoReadyToBeAlarmed(const refp<RmonAlarm>& alarm);
  refp<RmonAlarm> getNextReadyToBePolled();
  refp<RmonAlarm> getNextReadyToBeAlarmed();

  // One tick of the monitor while enabled: every alarm counted down, those
  // due queued once.
  void tick();

  std::unique_ptr<RmonPollProcess> poller;
  bool enabled = false;
  uint32_t status = kStatusDown;
  std::map<uint32_t, refp<RmonAlarm>> alarms;
  refp<cairn::cairn_env> walkEnv;
  refp<cairn::smdb_iterator> vSwitchWalk;
  refp<cairn::smdb_iterator> vRouterWalk;
  refp<cairn::cairn_env> queryEnv;
  refp<cairn::smdb_iterator> vSwitchQueries;
  refp<cairn::smdb_iterator> vRouterQueries;
  std::deque<refp<RmonAlarm>> readyToPoll;
  std::deque<refp<RmonAlarm>> readyToAlarm;
};

// The database of the load module's processes: set once by the monitor
// process, never freed.
extern RmonDb* db;

}  // namespace monitor
