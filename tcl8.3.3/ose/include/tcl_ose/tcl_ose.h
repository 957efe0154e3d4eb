// The Tcl platform layer of the real-time OS: what the object policy
// engine's interpreters reach of their host. Tcl 8.6's own Unix port stays
// underneath; the layer takes over through Tcl's public hooks: a filesystem
// over the OS's file calls (so no path leaves its volume), the `env` array
// from the calling OS process's environment, the platform values, a socket
// channel over non-blocking sockets that waits in the OS kernel, and the
// facilities the OS lacks (child processes, pipes, owners, file copies)
// refused with their fixed texts.
//
// Everything here is called from a process of the running OS kernel.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace tcl_ose {

// At most this many environment entries are taken (the table keeps a null
// after the last).
inline constexpr int kEnvironEntries = 1024;

// The platform's values.
inline constexpr const char* kDefaultLibrary = "/ftl0/lib/tcl";
inline constexpr const char* kPkgPath = "/ftl0";

// Builds the environment table from the calling process's OS environment and
// registers the filesystem (once per Linux process).
void TclpInitPlatform();

// The environment table: "name=value" texts.
const std::vector<std::string>& environTable();

// The index of `name` in the environment table, or -1; `*length` gets the
// length of its "name=" prefix when found.
int TclpFindVariable(const char* name, int* length);

// Sets the platform values, the `env` array and the commands the OS shapes
// (exec, open of pipelines, pid, socket) in `interp`.
void TclpSetVariables(Tcl_Interp* interp);

// Both of the above for a new interpreter: what the engine calls after
// Tcl_CreateInterp.
void Tcl_OseInit(Tcl_Interp* interp);

}  // namespace tcl_ose
