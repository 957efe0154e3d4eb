// The runtime's globals and the signals that the shared libraries of a load
// module rely on. The runtime's main and control processes set the globals as
// the module starts.
#pragma once

#include <cstdint>

#include "loadmod/heap/module_base.h"
#include "loadmod/signals/control_signals.h"
#include "ose/ose.h"

namespace loadmod {

// The main process and the control process (dedido_pid and vazi_pid) and
// the module's variables (vazi_getenv) are the module heap's:
// loadmod/heap/module_base.h.
// The control process's name, as the application manager gave it.
extern char vazi_name[16];
// The block of the card's process "main" (0 when there is none).
extern ose::PROCESS main_bid;
// True until the control process's first initialisation has run.
extern bool vazi_coldstart;

// Whether `pid` is a live process of this load module.
bool is_module_process(ose::PROCESS pid);

// Formats (the system's formatter) onto the caller's descriptor 1.
void vazi_print(const char* format, ...);

// Whether a request that changes the module may come from `pid`: one of its
// own processes, a process of the application manager's module, or one of
// the box itself, which stops modules (ose::slot_of, never a name).
bool may_change_module(ose::PROCESS pid);

// The calling process's vSwitch and vRouter: the low byte of its variables
// "VAZI_SUBSCRIBER" and "VAZI_REALM" (0 when missing).
uint8_t own_subscriber();
uint8_t own_realm();

// Whether a signal numbered as an attach return came from the kernel: its
// sender, the watched process, is dead.
bool is_death_notice(ose::PROCESS sender);

// Forgets the runtime's state, as in a load module that has just started. A
// load module's Linux process runs one kernel, so it never needs this; a test
// that runs kernels one after the other in one Linux process calls it at the
// start of each.
void reset_module_state();

// What a part of the runtime above this library (loadmod/vazi) keeps for its
// load module: a static object of the unit that keeps it registers how it is
// forgotten, and reset_module_state forgets it too.
class ModuleStateForgetter {
 public:
  explicit ModuleStateForgetter(void (*forget)());
  ModuleStateForgetter(const ModuleStateForgetter&) = delete;
  ModuleStateForgetter& operator=(const ModuleStateForgetter&) = delete;

 private:
  friend void reset_module_state();
  void (*forget_)();
  const ModuleStateForgetter* next_;
};

}  // namespace loadmod
