// The switch-fabric driver "swFabService": it publishes its name in the
// name server "ose_ns" and answers each agent's device status with the
// fabric port's state (up with the device, down without it); asked by
// SWFAB_SWITCHOVER_ASK, it sends an agent a switchover request and hands
// the agent's answer to the asker (appmgr/signals/swfab_signals.h).
#pragma once

#include <string>

#include "ose/ose.h"

namespace appmgr {

// Publishes `name` for the calling process in "ose_ns" (waiting for its
// answer); false when the server cannot be found or refuses it.
bool publish_name(const char* name);

// Creates and starts "swFabService" in the caller's block; it publishes
// its name with the system's namespace suffix ("-<system name>").
ose::PROCESS start_swfab_service(const std::string& nameSuffix);

}  // namespace appmgr
