// The load module's CLI sessions by handle.
//
// Code of a session's process that holds no pointer to the session (the
// push-message and interrupt handlers, the CLI settings tables) finds it
// through a process variable. A variable holds a handle of this registry,
// never an address: a variable that another process set, that an ended
// session left behind, or that names a session of another process names
// no session. Handles are never issued twice.
//
// The module's processes share one processor and its registry is used
// between kernel calls only, so it needs no lock.
#pragma once

#include <cstdint>

namespace cairn {

class ami;

namespace ami_registry {

// The process variables of a published session.
inline constexpr const char* kSessionVariable = "AMI_POINTER";
inline constexpr const char* kPushHandlerVariable = "PUSHMSG_HANDLER";
inline constexpr const char* kInterruptHandlerVariable = "USER_INTERRUPT_HANDLER";

// A new handle of `session`, owned by the calling process.
uint32_t add(ami& session);
// The handle names no session any more.
void remove(uint32_t handle);
// The session of a handle that the registry issued to the calling process
// and that was not removed; null otherwise.
ami* lookup(uint32_t handle);
// The session that the calling process's variable `name` names; null when
// it names none.
ami* fromVariable(const char* name);

}  // namespace ami_registry

}  // namespace cairn
