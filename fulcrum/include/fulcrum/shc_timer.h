// Probe timers: one alarm per service group, delivering SHC_PROBE_TIMER_SIG
// to the owning process each time it falls due. The alarms live in the
// kernel's real-time-clock alarm service, due at whole seconds of the card's
// calendar; ShcTimer keeps the identifier of each so that it can be replaced
// or cancelled. The list belongs to the process that made the object.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace fulcrum {

// The identifier of one alarm as the alarm service gave it.
struct ShcAlarmId {
  uint32_t sigNo;     // the alarm signal's number (SHC_PROBE_TIMER_SIG); 0: never requested
  uint32_t instance;  // the alarm service's reference, for cancelling it
  uint32_t pointer;   // the epoch second the alarm (first) falls due
};

// One service group's entry, a zero-filled buffer of the owner's pool.
struct ShcAlarmInfo {
  ShcAlarmInfo* next;
  ShcAlarmInfo* prev;
  uint32_t probeInterval;  // seconds, as configured; 0 in an entry FastConfigureProbeTimer made
  uint32_t serviceGroup;   // the key of the list
  ShcAlarmId alarmInfo;
};

class ShcTimer {
 public:
  ShcTimer() = default;
  // Releases the object only: neither cancels the alarms nor frees entries.
  ~ShcTimer() = default;
  ShcTimer(const ShcTimer&) = delete;
  ShcTimer& operator=(const ShcTimer&) = delete;

  // Arms the alarm of `serviceGroup`, due `interval` seconds from now; with
  // `alarmType` 1 it then repeats each interval, with 0 it falls due once.
  // A group already running with this interval is left as it is, whatever
  // the type. Otherwise its alarm is cancelled and a new entry appended at
  // the tail. Returns 1.
  uint32_t ConfigureProbeTimer(uint32_t serviceGroup, uint32_t interval, uint32_t alarmType);

  // Re-arms a one-shot alarm from the SHC_PROBE_TIMER_SIG just received,
  // which it takes over (the caller reads group and interval first): due the
  // signal's interval from now, for its group's entry, appended with
  // interval 0 when there is none. A signal too short for the interval re-arms
  // nothing and is freed. Returns 1.
  uint32_t FastConfigureProbeTimer(ose::SIGNAL** signal);

  // Cancels the alarm of the group and removes its entry, freeing the signal
  // the alarm service gives back: 1, or 0 when the group has no entry with
  // an alarm (an entry that never had one stays).
  uint32_t CancelProbeTimer(uint32_t serviceGroup);

  // A new zero-filled entry of the group at the tail (no search for one).
  ShcAlarmInfo* AddProbeTimer(uint32_t serviceGroup);
  // Unlinks and frees the first entry of the group: 1, or 0 when none.
  uint32_t RemoveProbeTimer(uint32_t serviceGroup);
  // The first entry of the group, or null.
  ShcAlarmInfo* LookupProbeTimer(uint32_t serviceGroup);
  // Under the timer trace: the entries, at most 1024 lines.
  void DumpTimerList(const char* label) const;

  ShcAlarmInfo* head() const { return head_; }

 private:
  // Hands `signal` to the alarm service, due `interval` seconds from now,
  // repeating every `repeat` seconds (0: once); records the identifier.
  static void request_alarm(ShcAlarmInfo* entry, ose::SIGNAL** signal, uint32_t interval, uint32_t repeat);

  ShcAlarmInfo* head_ = nullptr;
};

}  // namespace fulcrum
