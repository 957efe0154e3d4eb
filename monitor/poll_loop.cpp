// The poller "rmonAlarmPoll": twice a second the due alarm checks, then the
// due polls, and the operational status.

#include "monitor/rmon.h"
#include "monitor/rmon_main.h"

namespace monitor {

void poll_loop_main() {
  for (;;) {
    if (!db->enabled) {
      db->status = kStatusDown;
      ose::delay(kPollDisabledMs);
    } else {
      db->status = kStatusUp;
      // Each alarm is held by the poller's own reference while it works:
      // a remove meanwhile ends it only afterwards.
      while (refp<RmonAlarm> alarm = db->getNextReadyToBeAlarmed()) {
        alarm->alarm();
        alarm->resetAlarmIntervalTimer();
        alarm->queuedForAlarm = false;
      }
      while (refp<RmonAlarm> alarm = db->getNextReadyToBePolled()) {
        alarm->poll();
        alarm->resetPollIntervalTimer();
        alarm->queuedForPoll = false;
      }
    }
    ose::delay(kPollPassMs);
  }
}

}  // namespace monitor
