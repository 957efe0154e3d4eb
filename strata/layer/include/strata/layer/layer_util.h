// Small helpers of the protocol layers: the text forms of directions and
// states, the IPv4 address-range parser of the access lists, and the
// per-process debug print filter.
#pragma once

#include <cstdint>

#include "strata/layer/layer_types.h"
#include "ose/ose.h"

namespace strata {

// --- Text forms

// "downlink" for 1, "uplink" for 2, "unknown" otherwise.
const char* ifDirStr(uint32_t dir);
// "disconnected", "hunting", "connecting", "connected" for 0 to 3,
// "<invalid>" otherwise (also for 4, disconnecting).
const char* ifConnStateStr(uint32_t state);
// "uninitialized", "down", "testing", "up", "<invalid>" otherwise.
const char* layerStateStr(uint32_t state);

// --- IPv4 addresses (32-bit numbers, the first dotted part most significant)

// True when `text` holds only digits and dots and reads as four decimal
// numbers of at most 255 (at most three digits each for the first three
// parts, four for the last); the address goes to `address`. Anything else is
// false and stores nothing.
bool sscanIpAddr(const char* text, uint32_t& address);

// True (invalid) when the address or the mask is 0; when the mask is
// 255.255.255.255 and host routes are not allowed; when the mask is not a
// run of ones from the top followed by zeros; when address AND mask is 0;
// or when the address has bits outside the mask.
bool invalidSubnet(uint32_t address, uint32_t mask, bool allowHost);

// True when `text` (present, shorter than 32 characters) is a valid range,
// with `low` and `high` set:
//   "any" or "ANY"        the whole space;
//   "a-b"                 low a, high b (both addresses, in either order);
//   "a"                   low = high = a;
//   "a/m" (dotted mask)   a mask whose top bit is 0 is a wildcard mask and
//                         is inverted first;
//   "a/n" (8 to 32)       n ones from the top, 32 only with host routes;
// a subnet must pass invalidSubnet; it gives low a, high a OR NOT mask.
bool parseIpAddrRange(const char* text, uint32_t& low, uint32_t& high, bool allowHost);

// --- The debug print filter: the number-valued process variable
// DBG_PRINTF_FILTER, a threshold

// The process's filter value (0 when unset).
int32_t DBGPRINTF_GET_PRI(ose::PROCESS process);
void DBGPRINTF_SET_PRI(ose::PROCESS process, int32_t value);
// The caller's value, or its block's when that is 0: false when both are 0,
// else whether `priority` is at least the value.
bool DBGPRINTF_TEST_PRI(int32_t priority);
// Prints through utils::dbgprintf when DBGPRINTF_TEST_PRI(priority) holds
// (DBGPRINTF_NO_TEST always). The results are dbgprintf's, 0 when filtered.
int DBGPRINTF(int32_t priority, const char* format, ...);
int DBGPRINTF_NO_TEST(const char* format, ...);

}  // namespace strata
