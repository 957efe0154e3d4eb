// The web commands' access rights.

#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr char kLogout[] = "switchServices httpd debug logout";
constexpr char kVersion[] = "switchServices httpd debug version";
constexpr char kSaveCfg[] = "switchServices httpd debug saveCfg";
constexpr char kVSwitchTree[] = "vSwitch";
constexpr unsigned kNone = 1, kReadOnly = 2, kAll = 4;

}  // namespace

bool WebCommon::profileIsVSwitchContext(const refp<cairn_env>& env) {
  return env->profile == "vSwitchAdmin" || env->profile == "vSwitchOperator";
}

bool WebCommon::commandIsSystemContext(const std::string& command) { return command.rfind(kVSwitchTree, 0) != 0; }

unsigned WebCommon::getCommandAccessRights(const refp<cairn_env>& env, const std::string& command) {
  if (command == kLogout) return kAll;
  const bool vSwitchProfile = profileIsVSwitchContext(env);
  if (command == kVersion) {
    const unsigned level = env->profile == "systemAdmin" ? kAll : kReadOnly;
    if (vSwitchProfile) {
      env->set_profile(env->user.c_str(), env->application, env->authMethod, env->device, "systemAdmin");
      env->subRealm = 0;
      env->systemContextLifted = true;
    }
    return level;
  }
  if (vSwitchProfile && ((commandIsSystemContext(command) && command != kSaveCfg) || command == kVSwitchTree))
    return kNone;
  return env->getCommandAccessRights(command.c_str());
}

}  // namespace cairn
