// A process outside the load modules keeping a name published in the name
// server "ose_ns" across the server's restarts: it hunts the server, whose
// hunt signal kNameServerFound arrives from the server once it exists,
// publishes the name there and attaches to it (kNameServerDied when it
// ends), then hunts the next one. The server answers each publication with
// NS_ADD_REPLY (appmgr/signals/name_signals.h).
#pragma once

#include <string>

#include "ose/ose.h"

namespace appmgr {

// The hunt and the attach, as every client of the name server has them.
inline constexpr ose::SIGSELECT kNameServerFound = 0xB00;
inline constexpr ose::SIGSELECT kNameServerDied = 0xB01;

void hunt_name_server();
void publish_at(ose::PROCESS server, const std::string& name);

}  // namespace appmgr
