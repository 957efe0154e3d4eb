// SpanningTreeTimer: one spanning-tree protocol timer over the OS time-out
// server. A run sends the owner's process a 12-byte expiry signal (0x1004
// for a bridge timer, carrying the VLAN layer's ifIndex; 0x1005 for a port
// timer, carrying the member's) with the timer type at +8. Stopping or
// restarting takes the signal back from the time-out server, also when it
// has fired and still waits in the queue, so no old expiry arrives.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace strata {

class Vlan;
class VlanDnlink;

// The timer types (stpTimerType).
enum StpTimerType : uint8_t {
  kStpHello = 1,
  kStpTcn = 2,
  kStpTopChange = 3,
  kStpHold = 4,
  kStpForwardDelay = 5,
  kStpMessageAge = 6,
};

// Whole seconds of the OS tick count.
uint32_t stpSecondsNow();
// Hundredths of a second of the OS tick count.
uint32_t stpCentisecondsNow();

// A bridge timer (owner the VLAN layer).
class SpanningTreeTimer {
 public:
  SpanningTreeTimer(uint32_t value, uint8_t type, const Vlan& owner, bool tracksElapsed);
  virtual ~SpanningTreeTimer();
  SpanningTreeTimer(const SpanningTreeTimer&) = delete;
  SpanningTreeTimer& operator=(const SpanningTreeTimer&) = delete;

  // Runs the timer for `value` - `elapsed` seconds from now, replacing a
  // run under way: true when started, false when no signal could be had.
  virtual bool start(uint32_t value, uint32_t elapsed);
  // Ends a run; a fired expiry not yet received is taken back.
  virtual void stop();
  // As stop, without the event.
  void stopTmo();
  // True from start until stop, also once the expiry has fired.
  bool isActive() const { return m_tmo != 0; }
  // Tracking timers: the seconds since the run's start plus its elapsed
  // value; else 0.
  uint32_t value() const;
  // The type's name, or null for an unknown type.
  const char* timerName() const;
  uint8_t type() const { return m_type; }
  // The seconds of the current run.
  uint32_t duration() const { return m_duration; }

 protected:
  SpanningTreeTimer(uint32_t value, uint8_t type, bool tracksElapsed);
  // Arms the time-out with a signal `number` carrying `ifIndex`; `word` is
  // "SET" or "RESET". False when no signal could be had.
  bool arm(uint32_t value, uint32_t elapsed, ose::SIGSELECT number, uint32_t ifIndex, const char** word);

 private:
  ose::OSTMOREF m_tmo = 0;  // 0 while inactive
  uint32_t m_duration;
  uint8_t m_type;
  bool m_tracksElapsed;
  uint32_t m_startTime = 0;
  const Vlan* m_owner = nullptr;
};

// A port timer (owner the member): signal 0x1005 and the member's events.
class SpanningTreePortTimer : public SpanningTreeTimer {
 public:
  SpanningTreePortTimer(uint32_t value, uint8_t type, const VlanDnlink& member, bool tracksElapsed);
  bool start(uint32_t value, uint32_t elapsed) override;
  void stop() override;

 private:
  const VlanDnlink& m_member;
};

}  // namespace strata
