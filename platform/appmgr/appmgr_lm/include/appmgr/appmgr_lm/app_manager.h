// The application manager: the process "appMgr" of the platform's load
// module of that name.
//
// For each load module of the box profile on each of its cards, it finds the
// module's main ("DEDIDO:<module>"), tells it the control process's name
// ("VAZI:<module>", at most 15 characters) with 0x1800, and once that control
// process exists asks its signal version (0x1884) and sends the starts the
// profile names (module.<name>.start: 0x1804 once, 0x1806 otherwise). A
// module with schema documents (VAZI_KTCFILES), in a box whose other modules
// start the event manager and the broker, gets its starts once
// the schema parser reports the documents' rows in the broker (0x18A6,
// 0x18A7), or after 20 s: so its first registrations find its tables. Such
// a box's other modules (those that do not start the event manager or the
// broker) start once every one of them that joined has its tables in, since
// a process may serve the tables of another module's documents (roster
// those of strata's VLANs and groups). On each card the modules with starts then start in the order of the profile,
// those that start the event manager or the broker excepted: a module's
// starts go once those of the modules before it went (or 120 s after it
// joined), so that its processes find the servers those started (the agents
// before the layers that bind to them). When a
// module's main dies (the box starts the module again), it does all of that
// again for the new one. What it sends and what comes back is written to
// "/ram/appMgr.log", one line each.
//
// Operators ask it, through the OS shell command "appmgr" of its module, to
// kill a process (0x1880) or report its heap (0x1882), both addressed to the
// process wrapped as 0x1802, or to ask a control process for its version
// (0x1884). It takes such requests only from the processes of its own module.
#pragma once

#include <cstdint>
#include <functional>

#include "appmgr/profile.h"
#include "ose/ose.h"

namespace appmgr {

// The operator's request to the application manager: +0x08 status (reply),
// +0x0C the request (0x1880, 0x1882 or 0x1884), +0x10 the answer's word
// (reply: the heap's block; the version), +0x14 the hunt name of the process
// it is for (a control process for 0x1884), 48 bytes. The reply is the same
// buffer under APPMGR_REQUEST_REPLY; status 0 done, 1 refused or failed, 2
// no such process.
inline constexpr ose::SIGSELECT APPMGR_REQUEST = 0x18A0;
inline constexpr ose::SIGSELECT APPMGR_REQUEST_REPLY = 0x18A1;
inline constexpr uint32_t APPMGR_REQUEST_BYTES = 0x44;
inline constexpr uint32_t APPMGR_OFF_TARGET = 0x14;
inline constexpr uint32_t APPMGR_TARGET_BYTES = 48;
inline constexpr uint32_t APPMGR_NO_PROCESS = 2;

// Where the application manager writes what it does.
inline constexpr char kAppMgrLog[] = "/ram/appMgr.log";

// Writes one line (printf-style) to kAppMgrLog.
void appmgr_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs the application manager for `profile` in the calling process, with
// its process control and slot manager beside it in its block
// (appmgr/appmgr_lm/process_control.h; `process_control_client` whose
// creates and kills the process control takes, empty: roster's); does not
// return.
[[noreturn]] void run_app_manager(const Profile& profile,
                                  std::function<bool(ose::PROCESS)> process_control_client = {});

// The process's entry: the profile from the box (kProfileEnv), else the
// embedded default.
void appMgr_main(int argc, char** argv);

}  // namespace appmgr
