// The regions a VI shares between its owner and the provider, and the C14's
// IO pages, from the card's memory-management service "ose_mms".
//
// Each call finds the service by name, sends one request and waits for the
// answer without limit: the wait ends with the answer or with the service's
// death (then the result is as for a refusal). Every failure is a warning
// (vipasupp::warn) and a null result; nothing here ends the slice. No state
// is kept: any process may call.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

// The VI provider agent's trace level (VipaMgr::s_debugLevel): the
// support's warnings print only while it is not 0.
inline int32_t vipaDebug = 0;

// A region of at least `bytes` bytes (rounded up to whole pages, with two
// warnings when `bytes` is not), named "VIIntf_%03d" with the VI number in
// decimal; null when the service is missing, dies, refuses or names memory
// outside the arena. `requester`, the process the VI is for, appears only in
// the warnings.
void* vipasupp_GetAndMapVISharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t bytes);
// Gives the region back; null sends nothing (a warning).
void vipasupp_FreeVISharedRegion(uint32_t vinum, void* region);

// Where the IO range of `bytes` bytes at the C14 address `address` is
// mapped; null when the service is missing, dies or refuses (the range
// mapped already is refused with a notice). The service maps whole pages:
// a size that is not is raised to them, and an address inside a page maps
// from the page's start, over as many more bytes, the result pointing at
// `address` itself (each with warnings). `requester` and `vinum` appear only
// in the warnings (the platform layer passes 0 for both).
void* vipasupp_GetAndMapIOSharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t address, uint32_t bytes);

namespace vipasupp {

// The support's warning printer: the message (at most 1024 characters) on the
// debug print, under a rule and the calling process's name and id, only while
// vipaDebug is not 0.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vipasupp
}  // namespace duza
