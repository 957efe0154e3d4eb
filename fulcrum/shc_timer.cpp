// Probe timers (see shc_timer.h).
#include "fulcrum/shc_timer.h"

#include <cstring>

#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace fulcrum {

// Keeps a list of probe timers by service group, each backed by an OSE real-time-clock alarm whose
// signal carries the group and the interval. ConfigureProbeTimer leaves a running timer of the
// same interval alone, and otherwise cancels the old one, adds an entry and arms it.
// FastConfigureProbeTimer arms the next alarm with the signal it is given. Both end in
// request_alarm, which notes in the entry what CancelProbeTimer needs later. An entry counts as
// running when its sigNo is not 0.
uint32_t ShcTimer::ConfigureProbeTimer(uint32_t serviceGroup, uint32_t interval, uint32_t alarmType) {
  ShcAlarmInfo* running = LookupProbeTimer(serviceGroup);
  if (running != nullptr && running->probeInterval == interval && running->alarmInfo.sigNo != 0) {
    shcTrace(kShcDbgProbeTimer, "ShcTimer::ConfigureProbeTimer: Already doing it, sg %u, interval %u\n", serviceGroup,
             interval);
    return 1;
  }
  // Cancelling also frees the entry, so running must not be used after this line.
  CancelProbeTimer(serviceGroup);
  ShcAlarmInfo* entry = AddProbeTimer(serviceGroup);
  entry->probeInterval = interval;
  ose::SIGNAL* signal = ose::alloc(kShcProbeTimerSize, SHC_PROBE_TIMER_SIG);
  ose::put32(signal, kShcProbeTimerGroup, serviceGroup);
  ose::put32(signal, kShcProbeTimerInterval, interval);
  // A non-zero alarmType repeats the alarm every interval; zero makes it fire once. The signal is
  // handed over with the call.
  request_alarm(entry, &signal, interval, alarmType != 0 ? interval : 0);
  return 1;
}

// Takes over the signal in every case: a short one is freed, a good one becomes the next alarm, so
// no new buffer is allocated.
uint32_t ShcTimer::FastConfigureProbeTimer(ose::SIGNAL** signal) {
  // The interval is read as four bytes, so the signal must reach past its offset before either
  // field is read.
  if (ose::sigsize(signal) < kShcProbeTimerInterval + 4) {
    shcTrace(kShcDbgError, "ShcTimer::FastConfigureProbeTimer: short alarm signal of %u bytes\n",
             unsigned(ose::sigsize(signal)));
    ose::free_buf(signal);
    return 1;
  }
  uint32_t serviceGroup = ose::get32(*signal, kShcProbeTimerGroup);
  uint32_t interval = ose::get32(*signal, kShcProbeTimerInterval);
  ShcAlarmInfo* entry = LookupProbeTimer(serviceGroup);
  if (entry == nullptr) entry = AddProbeTimer(serviceGroup);
  // Repeat 0: this alarm fires once, and the next needs another call.
  request_alarm(entry, signal, interval, 0);
  return 1;
}

void ShcTimer::request_alarm(ShcAlarmInfo* entry, ose::SIGNAL** signal, uint32_t interval, uint32_t repeat) {
  // The alarm takes an absolute time in seconds. At time 1000 an interval of 30 is due at 1030; a
  // repeat of 30 is passed on as 30000 milliseconds.
  uint32_t due = shcGetEpochTime() + interval;
  ose::TimePair at{due, 0};
  // Read first, because the request below takes the signal away.
  uint32_t number = ose::get32(*signal, 0);
  ose::OSTMOREF ref = ose::request_rtc_alarm(&at, repeat * 1000, signal);
  entry->alarmInfo = {number, ref, due};
  shcTrace(kShcDbgProbeTimer, "ShcTimer: alarm sg %u due %u, repeat %u\n", entry->serviceGroup, due, repeat);
}

uint32_t ShcTimer::CancelProbeTimer(uint32_t serviceGroup) {
  ShcAlarmInfo* entry = LookupProbeTimer(serviceGroup);
  if (entry == nullptr || entry->alarmInfo.sigNo == 0) {
    shcTrace(kShcDbgProbeTimer, "ShcTimer::CancelProbeTimer: Timer NOT FOUND, sg %u\n", serviceGroup);
    return 0;
  }
  ose::OSTMOREF ref = entry->alarmInfo.instance;
  ose::SIGNAL* returned = ose::cancel_rtc_alarm(&ref);
  // A signal handed back by the cancelled alarm belongs to this method again and has to be freed.
  if (returned != nullptr) ose::free_buf(&returned);
  RemoveProbeTimer(serviceGroup);
  shcTrace(kShcDbgTrace, "ShcTimer::CancelProbeTimer: removed sg %u\n", serviceGroup);
  return 1;
}

ShcAlarmInfo* ShcTimer::AddProbeTimer(uint32_t serviceGroup) {
  ose::SIGNAL* buffer = ose::alloc(sizeof(ShcAlarmInfo), 0);
  // The zeroing gives null links and a sigNo of 0, so the entry is not taken for a running timer
  // before request_alarm fills it in.
  std::memset(buffer, 0, sizeof(ShcAlarmInfo));
  auto* entry = reinterpret_cast<ShcAlarmInfo*>(buffer);
  entry->serviceGroup = serviceGroup;
  if (head_ == nullptr) {
    head_ = entry;
    return entry;
  }
  ShcAlarmInfo* tail = head_;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = entry;
  entry->prev = tail;
  return entry;
}

// Only unlinks and frees the entry. The alarm is not touched, which is why CancelProbeTimer stops
// it first.
uint32_t ShcTimer::RemoveProbeTimer(uint32_t serviceGroup) {
  ShcAlarmInfo* entry = head_;
  while (entry != nullptr && entry->serviceGroup != serviceGroup) entry = entry->next;
  if (entry == nullptr) return 0;
  DumpTimerList("before remove");
  shcTrace(kShcDbgInfo, "ShcTimer::RemoveProbeTimer: sg %u\n", serviceGroup);
  if (entry->prev == nullptr) {
    head_ = entry->next;
  } else {
    entry->prev->next = entry->next;
  }
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  auto* buffer = reinterpret_cast<ose::SIGNAL*>(entry);
  // The entry came from ose::alloc and has to go back through free_buf, not delete.
  ose::free_buf(&buffer);
  DumpTimerList("after remove");
  return 1;
}

// The pointer returned is the list's own entry and is good until RemoveProbeTimer frees it.
ShcAlarmInfo* ShcTimer::LookupProbeTimer(uint32_t serviceGroup) {
  DumpTimerList("lookup");
  for (ShcAlarmInfo* e = head_; e != nullptr; e = e->next) {
    if (e->serviceGroup == serviceGroup) return e;
  }
  return nullptr;
}

void ShcTimer::DumpTimerList(const char* label) const {
  if ((shcEnv.debugLevel & kShcDbgProbeTimer) == 0) return;
  shcTrace(kShcDbgProbeTimer, "ShcTimer::DumpTimerList: %s\n", label != nullptr ? label : " ");
  shcTrace(kShcDbgProbeTimer, " Idx   pointer  SvcGrp  Intl  sigNo  Inst alrmPtr  PrevPtr  NextPtr\n");
  auto word = [](const ShcAlarmInfo* e) { return e != nullptr ? ose::toWord32(e) : 0u; };
  int index = 1;
  // The limit of 1024 rows keeps the dump finite whatever the links hold.
  for (const ShcAlarmInfo* e = head_; e != nullptr && index <= 1024; e = e->next, ++index) {
    shcTrace(kShcDbgProbeTimer, " %d - %08x  %3d %3d  %08x  %08x %08x  %08x %08x\n", index, word(e),
             int(e->serviceGroup), int(e->probeInterval), e->alarmInfo.sigNo, e->alarmInfo.instance,
             e->alarmInfo.pointer, word(e->prev), word(e->next));
  }
}

}  // namespace fulcrum
