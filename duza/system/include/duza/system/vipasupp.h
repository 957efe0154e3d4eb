// The regions a VI shares between its owner and the provider, from the
// card's memory-management service "ose_mms".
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

// A region of at least `bytes` bytes (rounded up to whole pages, with two
// warnings when `bytes` is not), named "VIIntf_%03d" with the VI number in
// decimal; null when the service is missing, dies, refuses or names memory
// outside the arena. `requester`, the process the VI is for, appears only in
// the warnings.
void* vipasupp_GetAndMapVISharedRegion(ose::PROCESS requester, uint32_t vinum, uint32_t bytes);
// Gives the region back; null sends nothing (a warning).
void vipasupp_FreeVISharedRegion(uint32_t vinum, void* region);

namespace vipasupp {

// The support's warning printer: the message (at most 1024 characters) on the
// debug print, under a rule and the calling process's name and id, only while
// the agent's debug level (VipaMgr::s_debugLevel) is not 0.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vipasupp
}  // namespace duza
