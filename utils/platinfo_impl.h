// What the parts of the platform information client share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace utils::platform {

// The platform errno.
extern uint32_t g_errno;

// The cache index of `slot` (32: the local slot). False, with errno 4, for a
// slot above 32 or a local slot beyond the cache.
bool slot_index(uint32_t slot, uint32_t* index);

// The name of the platform process of cache slot `index` as the caller hunts
// it: "platProc" on the local card, else "<system>_<slot>/platProc".
void platproc_name(uint32_t index, char* buffer, size_t size);

// Waits for the reply `reply_number` of platform process `pid`, to which the
// caller has just sent a request, or for its death (then a debug line names
// the request `what`, unless it is null). The reply, or null when the process
// died.
ose::SIGNAL* await_reply(ose::PROCESS pid, ose::SIGSELECT reply_number, const char* what);

// Attaches to `pid`, sends `request` to it and awaits its reply (as
// await_reply); detaches unless the process died.
ose::SIGNAL* request_reply(ose::PROCESS pid, ose::SIGNAL* request, ose::SIGSELECT reply_number, const char* what);

}  // namespace utils::platform
