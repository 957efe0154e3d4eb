// Process families: a process that creates children at run time supervises
// them, and each child supervises its parent.
//
// When a child dies, its parent restarts it, kills itself, or calls a
// function of its own, as the child's death action says. When a parent dies,
// each child kills itself, whose own children then see their parent die: a
// family unwinds from the top. The OS's death notices arrive through the
// process's dispatcher, which hands them to the Application and leaves them
// unconsumed, so that the receive loop frees them.
//
// An Application belongs to its process, is created once right after the
// process's dispatcher, and lives as long as the process.
#pragma once

#include <cstdint>

#include "ose/ose.h"
#include "utils/dispatch.h"

namespace utils {

// What the parent does when a child dies. Other values: nothing but
// forgetting the child.
enum DeathActionType : uint32_t {
  APP_RESTART = 0,    // create the child again with the same parameters and start it
  APP_KILL_SELF = 1,  // forget every supervised process and kill the calling process
  APP_CALLBACK = 2,   // call the child's death callback with the dead child's id
};

// Called with the dead child's process id; its result is ignored.
using app_DeathCallback = uint32_t (*)(uint32_t pid);

// The death notices, 4 bytes each, sent by the OS in the dead process's name.
inline constexpr ose::SIGSELECT APP_CHILD_DIED = 0x600;
inline constexpr ose::SIGSELECT APP_PARENT_DIED = 0x601;

class Application;

// Creates the calling process's Application on `dispatcher` into *out; in a
// child (one with APP_PPID) it also supervises the parent, whose death kills
// the child. Results: 0 done; 1 an argument is null; 2 no memory for the
// object; 3 its handlers cannot be registered with the dispatcher.
uint32_t app_Init(Dispatcher* dispatcher, Application** out);

// Creates a child process, stopped (the caller starts it), with the OS's
// creation arguments and the caller's descriptors (so that it prints where
// the caller does), sets its APP_PPID to the caller and supervises it with
// `action` (`callback` is kept only for APP_CALLBACK). A restart repeats the
// creation exactly, so `redir` must outlive the child. Returns the child's id,
// or 0 (nothing created) when `app` is null.
ose::PROCESS app_SpawnChild(Application* app, uint32_t type, const char* name, ose::OSENTRYPOINT entry,
                            ose::OSADDRESS stack_size, ose::OSPRIORITY priority, ose::OSTIME timeslice,
                            ose::PROCESS block, const ose::OS_redir_entry* redir, ose::OSVECTOR vector,
                            ose::OSUSER user, DeathActionType action, app_DeathCallback callback);

// app_SpawnChild with the caller's own process type, priority and stack size
// (4096 when its control block cannot be read), in the caller's block, with
// time slice, vector and user 0 and no redirection table.
ose::PROCESS app_SpawnClone(Application* app, const char* name, ose::OSENTRYPOINT entry, DeathActionType action,
                            app_DeathCallback callback);

// The caller's parent (its APP_PPID), or 0 for a process not created through
// app_SpawnChild.
ose::PROCESS app_GetParent();

}  // namespace utils
