// The runtime's globals and the signals that the shared libraries of a load
// module rely on. The runtime's main and control processes set the globals as
// the module starts.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace loadmod {

// The main process ("DEDIDO:<identity>"), and the control process: 0 until
// the control process runs, so the libraries can tell that the module is
// still starting.
extern ose::PROCESS dedido_pid;
extern ose::PROCESS vazi_pid;
// The control process's name, as the application manager gave it.
extern char vazi_name[16];
// The block of the card's process "main" (0 when there is none).
extern ose::PROCESS main_bid;
// True until the control process's first initialisation has run.
extern bool vazi_coldstart;

// The configuration-key cache fill, served by the control process (20 bytes;
// +16 the arena address of the key file's name). The reply is the same buffer
// under VAZI_CFG_FILL_REPLY, sent once the cache is filled.
inline constexpr ose::SIGSELECT VAZI_CFG_FILL = 0x1824;
inline constexpr ose::SIGSELECT VAZI_CFG_FILL_REPLY = 0x1825;

// The attach signal with which a requester watches the control process.
inline constexpr ose::SIGSELECT VAZI_CONTROL_DIED = 0x180E;

// A variable of the caller's block, else of the module's (where the lines of
// the configuration text are), as an OS buffer the caller frees; null when
// neither has it.
char* vazi_getenv(const char* key);

// Whether `pid` is a live process of this load module.
bool is_module_process(ose::PROCESS pid);

// Whether a request that changes the module may come from `pid`: one of its
// own processes, a process of the application manager's module, or one of
// the box itself, which stops modules (ose::slot_of, never a name).
bool may_change_module(ose::PROCESS pid);

// The calling process's vSwitch and vRouter: the low byte of its variables
// "VAZI_SUBSCRIBER" and "VAZI_REALM" (0 when missing).
uint8_t own_subscriber();
uint8_t own_realm();

// Forgets the runtime's state, as in a load module that has just started. A
// load module's Linux process runs one kernel, so it never needs this; a test
// that runs kernels one after the other in one Linux process calls it at the
// start of each.
void reset_module_state();

}  // namespace loadmod
