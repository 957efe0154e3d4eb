// The profiles a login may have.

#include <string>

#include "cairn/authorization/profile_mgr.h"

namespace cairn {

profileMgr::termCode profileMgr::loginTermCode(const std::string& profile, uint32_t vSwitch) {
  const bool system = profile == "systemAdmin" || profile == "systemOperator";
  termCode code =
      system || profile == "vSwitchAdmin" || profile == "vSwitchOperator" ? accepted : noAccessInvalidProfile;
  if (vSwitch == kNoVSwitch) code = noAccessInvalidVSwitch;
  if (system && vSwitch != 0) code = noAccessInvalidVSwitchProfile;
  return code;
}

}  // namespace cairn
