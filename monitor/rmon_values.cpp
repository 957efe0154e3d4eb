// Samples, thresholds and the poll record of one sampled row: the
// evaluation of each sample and the alarm events of each alarm check.

#include <cmath>
#include <utility>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "monitor/rmon.h"
#include "monitor/vigil_events.h"

namespace monitor {

// --- RmonAlarmPollValue

RmonAlarmPollValue::RmonAlarmPollValue(cairn::smdb_type& type, uint64_t time) : time(time), type(&type), value_(type) {}

RmonAlarmPollValue::RmonAlarmPollValue(const cairn::smdb_iterator& it, unsigned fx, uint64_t time)
    : RmonAlarmPollValue(*it.table().getFieldType(fx), time) {
  if (it.row().haveField(fx))
    type->copy(it.row().value(fx), value_.get());
  else
    type->setMinimum(value_.get());
}

RmonAlarmPollValue::RmonAlarmPollValue(double value, uint64_t time)
    : RmonAlarmPollValue(cairn::smdb_type_double_instance, time) {
  *static_cast<double*>(value_.get()) = value;
}

RmonAlarmPollValue::RmonAlarmPollValue(const RmonAlarmPollValue& other) : RmonAlarmPollValue(*other.type, other.time) {
  type->copy(other.value_.get(), value_.get());
}

RmonAlarmPollValue& RmonAlarmPollValue::operator=(const RmonAlarmPollValue& other) {
  if (this == &other) return *this;
  CAIRN_ASSERT(type == other.type);
  time = other.time;
  type->copy(other.value_.get(), value_.get());
  return *this;
}

refp<RmonAlarmPollValue> RmonAlarmPollValue::parse(cairn::smdb_type& type, const std::string& text) {
  refp<RmonAlarmPollValue> value = new RmonAlarmPollValue(type, 0);
  if (!type.fromString(value->value_.get(), text)) return nullptr;
  return value;
}

refp<RmonAlarmPollValue> RmonAlarmPollValue::createDoublePollValue(const std::string& text, uint64_t time) {
  refp<RmonAlarmPollValue> value = parse(cairn::smdb_type_double_instance, text);
  if (value) value->time = time;
  return value;
}

std::string RmonAlarmPollValue::toString() const { return type->toString(value_.get(), nullptr); }

bool RmonAlarmPollValue::operator<(const RmonAlarmPollValue& other) const {
  CAIRN_ASSERT(type == other.type);
  return type->less(value_.get(), other.value_.get());
}

bool RmonAlarmPollValue::operator==(const RmonAlarmPollValue& other) const {
  CAIRN_ASSERT(type == other.type);
  return type->equal(value_.get(), other.value_.get());
}

bool RmonAlarmPollValue::minus(const RmonAlarmPollValue& other, refp<RmonAlarmPollValue>& out) const {
  CAIRN_ASSERT(type == other.type);
  double difference = 0;
  if (!type->diff(value_.get(), other.value_.get(), difference)) return false;
  out = new RmonAlarmPollValue(difference, time - other.time);
  return true;
}

bool RmonAlarmPollValue::times(float factor, refp<RmonAlarmPollValue>& out) const {
  double product = 0;
  if (!type->multiply(value_.get(), factor, product)) return false;
  out = new RmonAlarmPollValue(product, time);
  return true;
}

bool RmonAlarmPollValue::hasArithmetic(cairn::smdb_type& type) {
  const RmonAlarmPollValue a(type, 0), b(type, 0);
  type.setMinimum(a.value_.get());
  type.setMinimum(b.value_.get());
  double out = 0;
  return type.diff(a.value_.get(), b.value_.get(), out);
}

// --- RmonAlarmPoll

namespace {

constexpr uint64_t kWrap = uint64_t(1) << 32;  // the owners' microsecond count wraps at 32 bits
constexpr double kMicrosPerSecond = 1e6;
constexpr size_t kDescriptionChars = 99;

// The time between two samples of an owner's 32-bit microsecond count: the
// difference modulo 2^32, plus the whole number of wraps that brings it
// nearest to the poll interval (which may span more than one wrap).
uint64_t sample_spacing(uint64_t newer, uint64_t older, int32_t pollInterval) {
  const uint64_t difference = (newer - older) % kWrap;
  const double expected = double(pollInterval) * kMicrosPerSecond;
  const double wraps = std::round((expected - double(difference)) / double(kWrap));
  return difference + (wraps > 0 ? uint64_t(wraps) * kWrap : 0);
}

// Appends `text` to `out` up to the description's length.
void append(std::string& out, const std::string& text) {
  if (out.size() < kDescriptionChars) out += text.substr(0, kDescriptionChars - out.size());
}

}  // namespace

RmonAlarmPoll::RmonAlarmPoll(RmonAlarm* alarm, std::string keyInfo, std::string vSwitchName, std::string vRouterName)
    : alarm(alarm),
      keyInfo(std::move(keyInfo)),
      vSwitchName(std::move(vSwitchName)),
      vRouterName(std::move(vRouterName)) {}

void RmonAlarmPoll::setPolledValue(const refp<RmonAlarmPollValue>& value) {
  samples.push_back(value);
  const size_t kept = alarm->sampleType == kDeltaValue || alarm->sampleType == kFactoredDeltaValue ? 2 : 1;
  while (samples.size() > kept) samples.pop_front();
  checkAndRecordExceededPoll();
}

bool RmonAlarmPoll::comparedValue(refp<RmonAlarmPollValue>& value, refp<RmonAlarmPollValue>& rising,
                                  refp<RmonAlarmPollValue>& falling) const {
  rising = alarm->risingThreshold;
  falling = alarm->fallingThreshold;
  if (!rising || !falling || samples.empty()) return false;
  if (alarm->sampleType != kDeltaValue && alarm->sampleType != kFactoredDeltaValue) {
    value = samples.back();
    return true;
  }
  if (samples.size() < 2) return false;
  const RmonAlarmPollValue& newer = *samples.back();
  const RmonAlarmPollValue& older = *samples.front();
  if (!newer.minus(older, value)) return false;
  if (alarm->sampleType == kDeltaValue) return true;
  // The thresholds are scaled by how far the spacing of the samples is off
  // the poll interval, unless that is within 1%.
  value->time = sample_spacing(newer.time, older.time, alarm->pollInterval);
  const auto factor = float(float(value->time) / (double(alarm->pollInterval) * kMicrosPerSecond));
  if (factor > 0.99F && factor < 1.01F) return true;
  return alarm->risingThreshold->times(factor, rising) && alarm->fallingThreshold->times(factor, falling);
}

void RmonAlarmPoll::checkAndRecordExceededPoll() {
  refp<RmonAlarmPollValue> value, rising, falling;
  if (!comparedValue(value, rising, falling)) return;
  if (canExceedRising && *value >= *rising) {
    VIGIL_DEBUG("Rising on Poll");
    ++risingTriggeredCountSinceLastAlarm;
    ++totalRisingTriggeredCount;
    lastRisingValue = value->toString();
    canExceedRising = false;
    canExceedFalling = true;
  }
  if (canExceedFalling && *value <= *falling) {
    VIGIL_DEBUG("Falling on Poll");
    ++fallingTriggeredCountSinceLastAlarm;
    ++totalFallingTriggeredCount;
    lastFallingValue = value->toString();
    canExceedFalling = false;
    canExceedRising = true;
  }
}

void RmonAlarmPoll::checkForAndGenerateAlarm() {
  if (risingTriggeredCountSinceLastAlarm > 0) generateRisingAlarm();
  if (fallingTriggeredCountSinceLastAlarm > 0) generateFallingAlarm();
}

void RmonAlarmPoll::generateRisingAlarm() { generateAlarm(true); }
void RmonAlarmPoll::generateFallingAlarm() { generateAlarm(false); }

std::string RmonAlarmPoll::description() const {
  static constexpr size_t kVSwitchWord = 8;    // "vSwitch "
  static constexpr size_t kVRouterWords = 16;  // "vSwitch vRouter "
  const std::string& base = alarm->baseCommand;
  const auto rest = [&](size_t omitted) { return base.size() > omitted ? base.substr(omitted) : std::string(); };
  std::string out;
  if (vSwitchName.empty()) {
    append(out, base);
  } else {
    append(out, "vSwitch " + vSwitchName + " ");
    if (!vRouterName.empty())
      append(out, "vRouter " + vRouterName + " " + rest(kVRouterWords));
    else
      append(out, rest(kVSwitchWord));
  }
  append(out, " " + alarm->fieldName + " " + keyInfo);
  return out;
}

void RmonAlarmPoll::generateAlarm(bool rising) {
  VIGIL_DEBUG(rising ? "Exceeded Rising on Alarm" : "Exceeded Falling on Alarm");
  uint32_t& since = rising ? risingTriggeredCountSinceLastAlarm : fallingTriggeredCountSinceLastAlarm;
  ++(rising ? risingAlarmGeneratedCount : fallingAlarmGeneratedCount);
  const uint32_t level = rising ? alarm->risingEventLevel : alarm->fallingEventLevel;
  if (level < std::size(vigil_evt_alarm_triggered)) {
    const refp<RmonAlarmPollValue>& threshold = rising ? alarm->risingThreshold : alarm->fallingThreshold;
    const std::string last = cut_for_event(rising ? lastRisingValue : lastFallingValue, kAlarmShortText);
    const std::string limit = cut_for_event(threshold ? threshold->toString() : std::string(), kAlarmShortText);
    loadmod::genevent(vigil_evt_alarm_triggered[level], rising ? "Rising" : "Falling", unsigned(alarm->index),
                      cut_for_event(description(), kAlarmCommandText).c_str(), last.c_str(), limit.c_str(),
                      unsigned(since), unsigned(alarm->alarmInterval));
  }
  since = 0;
}

std::string RmonAlarmPoll::makeKeyInfo(const cairn::smdb_iterator& it) {
  const cairn::smdb_table& table = it.table();
  std::string out;
  for (unsigned fx = 0; fx < table.nKeys(); ++fx) {
    const char* name = table.getFieldDisplayName(fx);
    out += name ? name : table.getFieldName(fx);
    out += ' ';
    out += it.row().toString(fx);
    out += ' ';
  }
  return out;
}

}  // namespace monitor
