// The SNMP system up-time: the OS tick counter with its wrap-arounds counted.
// The SNMP agent samples it (update) at least once per wrap period of the
// tick counter and reads it for sysUpTime and the engine time. No lock: its
// callers are the SNMP module's processes.
#pragma once

#include <cstdint>

namespace cairn {

class SnmpSysUpTime {
 public:
  // Restarts the count at 0 and reads the length of a tick.
  static void init();
  // Samples the tick counter; a count below the last one is a wrap-around.
  static void update();
  // The up-time as last sampled (update is not called here).
  static double getInMicroSeconds();
  static uint32_t getInSeconds();
  static uint32_t getInHundredths();

  static uint32_t ticks_;
  static uint32_t overflows_;
  static uint32_t microPerTick_;
};

}  // namespace cairn
