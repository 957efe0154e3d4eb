// profileMgr: whether the profile that authentication delivered may log in.
#pragma once

#include <cstdint>
#include <string>

namespace cairn {

class profileMgr {
 public:
  // The termination codes of a refused login, as the accounting records
  // them; 0 accepts it.
  enum termCode : int {
    accepted = 0,
    noAccessInvalidVSwitch = 8,
    noAccessInvalidProfile = 9,
    noAccessInvalidVSwitchProfile = 10,
  };
  // The vSwitch identifier of a login to which no vSwitch applies.
  static constexpr uint32_t kNoVSwitch = 255;

  // The code of a login with `profile` (compared exactly) on vSwitch
  // `vSwitch`: 9 for a profile other than "systemAdmin", "systemOperator",
  // "vSwitchAdmin" and "vSwitchOperator"; 8 for vSwitch 255; 10 for a system
  // profile outside vSwitch 0, which decides over the other two; else 0.
  // The login closes the accounting of a refused one with the code.
  static termCode loginTermCode(const std::string& profile, uint32_t vSwitch);
};

}  // namespace cairn
