// The profiles a login may have, and the codes of the refused ones.
#include <gtest/gtest.h>

#include "cairn/authorization/profile_mgr.h"

namespace cairn::test {
namespace {

// Pins the code profileMgr::loginTermCode gives for pairs of profile name and vSwitch, one table
// row per pair. Accepted pairs put the system profiles on vSwitch 0 and the vSwitch profiles on 3
// and 7.
TEST(LoginProfiles, TheCodeOfEachProfileAndVSwitch) {
  struct Case {
    const char* profile;
    uint32_t vSwitch;
    profileMgr::termCode code;
  };
  // The 255 rows fix which refusal wins: "redundancy" gets the profile code on 0 but the vSwitch
  // code on 255, while "systemAdmin" on 255 keeps its own code.
  const Case cases[] = {
      {"systemAdmin", 0, profileMgr::accepted},
      {"systemOperator", 0, profileMgr::accepted},
      {"systemOperator", 3, profileMgr::noAccessInvalidVSwitchProfile},
      {"systemAdmin", 1, profileMgr::noAccessInvalidVSwitchProfile},
      {"vSwitchAdmin", 3, profileMgr::accepted},
      {"vSwitchOperator", 7, profileMgr::accepted},
      {"redundancy", 0, profileMgr::noAccessInvalidProfile},
      {"vswitchadmin", 3, profileMgr::noAccessInvalidProfile},  // compared exactly
      {"", 0, profileMgr::noAccessInvalidProfile},
      {"vSwitchAdmin", 255, profileMgr::noAccessInvalidVSwitch},
      {"redundancy", 255, profileMgr::noAccessInvalidVSwitch},
      {"systemAdmin", 255, profileMgr::noAccessInvalidVSwitchProfile},  // a system profile outside vSwitch 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(profileMgr::loginTermCode(c.profile, c.vSwitch), c.code) << c.profile << " on " << c.vSwitch;
}

}  // namespace
}  // namespace cairn::test
