// The names of the operator profiles that an SNMP user's row holds.

#include <iterator>

#include "cairn/snmp/security/agent_services.h"

namespace cairn {

std::string profileEnum2profileString(uint32_t profile) {
  static const char* const kNames[] = {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
  return profile >= 1 && profile <= std::size(kNames) ? kNames[profile - 1] : "";
}

}  // namespace cairn
