// The application manager's process control "appMgr:255.0" and the slot
// manager "slotMgr:255.0", two processes of the manager's block (their
// signals are in appmgr/signals/process_signals.h).
//
// The process control creates and kills the processes of the vSwitches and
// vRouters for the provisioning process, and takes its requests from that
// process only (by default the processes of the module "roster"); others
// are freed with a line of the log.
// - A create (0x102) names a process entry, its vSwitch and vRouter, the
//   processor (the card of that slot) and its arguments. The control
//   process of the module on that card whose descriptions carry the entry
//   starts it (0x1804, named as the description names its processes);
//   "gated" is the box's routing daemon "gatedCore:<vSwitch>.<vRouter>",
//   in the manager's block, and "cv" the certificate verifier
//   "cv:<vSwitch>.<vRouter>" (appmgr/cert_verifier.h) there, unless a
//   module of the card carries it. The entries of the subsystems no module carries
//   yet (kStandInEntries) start an idle stand-in "<entry>:<vSwitch>.<vRouter>"
//   in the manager's block, whatever the processor. The daemon and the
//   stand-ins with tables raise the agent's three start-up events (its
//   tables registered, replaying, replay done) as they start, as a process
//   with management tables does once the broker replayed them; the
//   stand-ins acknowledge the notice that their vSwitch goes. The answer 0x103
//   carries the process id, or status 1 and 0 for a request whose argument
//   length runs past the signal, whose entry name has no 0 within its 32
//   bytes, whose processor names no card, whose entry nothing carries (or
//   a module of the card carried, which is starting again: no stand-in then,
//   the asker tries again), or that the module's control process refused.
//   Once such a module has joined again (module_joined), each asker it
//   refused gets APPMGR_ENTRY_READY for the entry, once.
// - A kill (0x104) of a process it started and that still runs: the module's
//   control process kills it (0x1802 wrapping 0x1880), a process of the
//   manager's block is killed at once; the answer 0x105 carries status 0.
//   Any other process id: status 1, nothing killed.
// - Requests shorter than their layouts are freed with a line of the log.
// The slot manager answers the query 0x3911 of any process: SLOTMGR_ACTIVE
// for the processor of a function card of the profile whose modules run,
// else 0.
// Each request and answer is a line of "/ram/appMgr.log".
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "appmgr/profile.h"
#include "ose/ose.h"

namespace appmgr {

// The entries whose processes are stand-ins, and those of them that have no
// management tables (no agent raises their start-up events).
inline constexpr const char* kStandInEntries[] = {"OSM", "babel"};
inline constexpr const char* kStandInsWithoutTables[] = {"babel"};

struct ProcessControlSetup {
  const Profile* profile = nullptr;
  // Whose requests it takes (empty: the processes of the module "roster").
  std::function<bool(ose::PROCESS sender)> client;
  // The control processes of the modules that run on a card, in the
  // profile's order (none: the card's modules do not run).
  std::function<std::vector<ose::PROCESS>(uint32_t card)> controls;
};

// Creates and starts both processes in the caller's block.
void start_process_control(const ProcessControlSetup& setup);

// Tells the process control, from a process of its module, that the modules
// of `card` whose control processes run have changed (one joined again).
void module_joined(uint32_t card);

}  // namespace appmgr
