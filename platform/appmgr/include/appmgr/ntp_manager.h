// The NTP manager "NTP:255.0" of a card: it starts the card's NTP service
// ("tq_ntp") and configures it from the box profile, and writes what the
// service reports (its drift and its notifications) to the box's log.
//
// It finds the service by its name on the card and watches it. To each new
// instance it sends the start request (the profile's drift and drift
// interval, itself as the manager, the service's own name
// "<system>_<slot>/tq_ntp", by which the NTP services of other cards reach
// it); when the service asks for its configuration, it sends the global
// configuration, the parameters, the keys, the local clock and the servers,
// and logs every request the service refuses. When the service ends it waits
// for the next instance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appmgr/profile.h"
#include "ose/ose.h"

namespace appmgr {

struct NtpManagerHooks {
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
};

// Creates and starts "NTP:255.0" for the card `slot` of the system
// `system_name` in the caller's block (on that card). Returns its id.
ose::PROCESS start_ntp_manager(const std::string& system_name, uint32_t slot, const NtpConfig& config,
                               NtpManagerHooks hooks = {});

}  // namespace appmgr
