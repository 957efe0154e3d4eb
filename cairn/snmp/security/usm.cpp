#include "cairn/snmp/security/usm.h"

#include "cairn/snmp/security/sec_profile.h"

namespace cairn {

namespace {

constexpr unsigned kLatchedBoots = 0x7FFFFFFF;
constexpr unsigned kTimeWindow = 150;  // seconds

}  // namespace

bool snmpV3SecModel::checkTimeliness(unsigned boots, unsigned time) {
  EngineView local;
  if (!readEngineView(local)) return false;
  if (local.boots == kLatchedBoots || boots != local.boots) return false;
  const unsigned apart = time > local.time ? time - local.time : local.time - time;
  return apart <= kTimeWindow;
}

}  // namespace cairn
