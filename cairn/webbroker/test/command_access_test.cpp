// The web commands' access rights by profile, and the environment a
// vSwitch user's version page leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "cairn/webbroker/web_common.h"

namespace cairn {
namespace {

constexpr uint32_t kVSwitch3 = 0x03000300;  // owned by vSwitch 3, vSwitch 3, vRouter 0

refp<cairn_env> web_env(const char* profile, uint32_t subRealm) {
  refp<cairn_env> env = new cairn_env(true, CAIRN_APP_HTTP);
  env->set_profile("ann", "http", "local", "10.1.1.1", profile);
  env->subRealm = subRealm;
  return env;
}

TEST(CommandAccessRights, EachProfileAndCommandGetsItsLevelAndOnlyAVSwitchUsersVersionPageMovesItsEnvironment) {
  const std::string logout = "switchServices httpd debug logout", version = "switchServices httpd debug version",
                    saveCfg = "switchServices httpd debug saveCfg";
  struct Case {
    const char* profile;
    uint32_t subRealm;
    std::string command;
    unsigned level;            // 0: the framework's level for the environment as it was
    const char* profileAfter;  // null: unchanged
  };
  const Case cases[] = {
      {"vSwitchOperator", kVSwitch3, logout, 4, nullptr},
      {"vSwitchOperator", kVSwitch3, "switchServices snmp", 1, nullptr},
      {"vSwitchOperator", kVSwitch3, "switchServices httpd debug saveCfg ", 1, nullptr},  // not exactly saveCfg
      {"vSwitchOperator", kVSwitch3, saveCfg, 0, nullptr},
      {"vSwitchAdmin", kVSwitch3, saveCfg, 0, nullptr},
      {"vSwitchAdmin", kVSwitch3, version, 2, "systemAdmin"},
      {"vSwitchOperator", kVSwitch3, version, 2, "systemAdmin"},
      {"systemOperator", 0, version, 2, nullptr},
      {"systemAdmin", 0, version, 4, nullptr},
      {"systemOperator", 0, logout, 4, nullptr},
      {"vSwitchAdmin", kVSwitch3, "vSwitch", 1, nullptr},
      {"vSwitchAdmin", kVSwitch3, "vSwitchFoo", 0, nullptr},
      {"vSwitchAdmin", kVSwitch3, "vSwitch vRouter ip", 0, nullptr},
      {"vSwitchAdmin", kVSwitch3, "vSwitc", 1, nullptr},
      {"vSwitchAdmin", kVSwitch3, "Vswitch vRouter ip", 1, nullptr},
      {"systemAdmin", 0, "vSwitch", 0, nullptr},
      {"systemOperator", 0, "switchServices snmp", 0, nullptr},
      {"systemOperator", 0, "switchServices HTTPD debug logout", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " asks for '" + c.command + "'");
    const refp<cairn_env> env = web_env(c.profile, c.subRealm);
    const unsigned framework = web_env(c.profile, c.subRealm)->getCommandAccessRights(c.command.c_str());
    EXPECT_EQ(WebCommon::getCommandAccessRights(env, c.command), c.level ? c.level : framework);
    EXPECT_EQ(env->profile, c.profileAfter ? c.profileAfter : c.profile);
    EXPECT_EQ(env->effectiveProfile, env->profile);
    EXPECT_EQ(env->subRealm, c.profileAfter ? 0u : c.subRealm);
    EXPECT_EQ(env->systemContextLifted, c.profileAfter != nullptr);
    EXPECT_EQ(env->user, "ann");
    EXPECT_EQ(env->device, "10.1.1.1");
  }
}

TEST(CommandAccessRights, TheFrameworksLevelsDifferWhereTheWebDefersToThem) {
  // The cases above that take the framework's level show it only where it
  // differs from the web's own answers.
  EXPECT_EQ(web_env("vSwitchOperator", kVSwitch3)->getCommandAccessRights("switchServices httpd debug saveCfg"), 1u);
  EXPECT_EQ(web_env("vSwitchAdmin", kVSwitch3)->getCommandAccessRights("switchServices httpd debug saveCfg"), 4u);
  EXPECT_EQ(web_env("systemOperator", 0)->getCommandAccessRights("switchServices snmp"), 2u);
  EXPECT_EQ(web_env("vSwitchAdmin", kVSwitch3)->getCommandAccessRights("vSwitch"), 4u);
}

TEST(CommandAccessRights, ContextsByProfileAndPath) {
  struct Case {
    const char* profile;
    bool vSwitch;
  };
  for (const Case& c : {Case{"vSwitchAdmin", true}, Case{"vSwitchOperator", true}, Case{"systemAdmin", false},
                        Case{"systemOperator", false}, Case{"vswitchAdmin", false}, Case{"vSwitchAdmin ", false}})
    EXPECT_EQ(WebCommon::profileIsVSwitchContext(web_env(c.profile, 0)), c.vSwitch) << c.profile;
  struct Path {
    const char* path;
    bool system;
  };
  for (const Path& p :
       {Path{"vSwitch", false}, Path{"vSwitchFoo", false}, Path{"vSwitch vRouter", false}, Path{"vSwitc", true},
        Path{"", true}, Path{"switchServices", true}, Path{"VSwitch", true}, Path{" vSwitch", true}})
    EXPECT_EQ(WebCommon::commandIsSystemContext(p.path), p.system) << "'" << p.path << "'";
}

}  // namespace
}  // namespace cairn
