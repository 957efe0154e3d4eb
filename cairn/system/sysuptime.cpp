// The SNMP system up-time.

#include "cairn/system/sysuptime.h"

#include "ose/ose.h"

namespace cairn {

// Turns samples of the 32-bit tick counter into an up-time that goes on past its wrap: init sets
// the tick length, update takes a sample, and the getters work from the stored values alone.
uint32_t SnmpSysUpTime::ticks_ = 0;
uint32_t SnmpSysUpTime::overflows_ = 0;
uint32_t SnmpSysUpTime::microPerTick_ = 0;

void SnmpSysUpTime::init() {
  ticks_ = 0;
  overflows_ = 0;
  microPerTick_ = ose::system_tick();
}

void SnmpSysUpTime::update() {
  uint32_t now = ose::get_ticks();
  if (now < ticks_) ++overflows_;
  ticks_ = now;
}

double SnmpSysUpTime::getInMicroSeconds() {
  // Each wrap stands for 4294967296 ticks; the sum is made in double because 32 bits would cut it
  // off.
  return double(ticks_) * microPerTick_ + double(overflows_) * 4294967296.0 * microPerTick_;
}

// Truncated to 32 bits, as the SNMP counters wrap.
uint32_t SnmpSysUpTime::getInSeconds() { return uint32_t(uint64_t(getInMicroSeconds() / 1000000)); }

uint32_t SnmpSysUpTime::getInHundredths() { return uint32_t(uint64_t(getInMicroSeconds() / 10000)); }

}  // namespace cairn
