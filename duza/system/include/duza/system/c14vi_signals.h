// The VI provider's request signals and their answers (all words 32-bit
// big-endian; word 1 of every request is 1).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza::vi_signals {

inline constexpr ose::SIGSELECT kViInterrupt = 0x801;    // from the CMP's interrupt service; no fields
inline constexpr ose::SIGSELECT kViNew = 0x802;          // +8 VI number, +12 chip, +16 subscriber (+19), +20 flag
inline constexpr ose::SIGSELECT kViCloseDrain = 0x803;   // +8 VI number, +12 address of the drain answer
inline constexpr ose::SIGSELECT kViCloseFinal = 0x804;   // +8 VI number
inline constexpr ose::SIGSELECT kViSetCallback = 0x805;  // +8 VI number, +12 code, +16 callback handle, +20 argument
inline constexpr ose::SIGSELECT kRegisterMem = 0x80C;    // +8 VI number, +12 host address, +16 byte count
inline constexpr ose::SIGSELECT kDeregisterMem = 0x80D;  // as 0x80C
inline constexpr ose::SIGSELECT kViNewAnswer = 0x833;    // +8 status, +12 the VI's record, +16 region bytes
inline constexpr ose::SIGSELECT kRegisterMemAnswer = 0x836;    // the request, renumbered
inline constexpr ose::SIGSELECT kDeregisterMemAnswer = 0x837;  // the request, renumbered

inline constexpr ose::OSBUFSIZE kViNewBytes = 24;
inline constexpr ose::OSBUFSIZE kViCloseDrainBytes = 16;
inline constexpr ose::OSBUFSIZE kViCloseFinalBytes = 12;
inline constexpr ose::OSBUFSIZE kViSetCallbackBytes = 24;
inline constexpr ose::OSBUFSIZE kRegisterMemBytes = 20;
inline constexpr ose::OSBUFSIZE kViNewAnswerBytes = 20;

// The policy-memory block requests of a forwarding process; each answer is
// the request renumbered. 0x88e: +8 subscriber (+11), +12 the caller's word,
// +16 size (0: the default), +20 status; answered +12 start, +16 size.
// 0x890: +8 subscriber (+11), +12 status.
inline constexpr ose::SIGSELECT kAllocSBlock = 0x88e;
inline constexpr ose::SIGSELECT kAllocSBlockAnswer = 0x88f;
inline constexpr ose::SIGSELECT kFreeSBlock = 0x890;
inline constexpr ose::SIGSELECT kFreeSBlockAnswer = 0x891;
inline constexpr ose::OSBUFSIZE kAllocSBlockBytes = 24;
inline constexpr ose::OSBUFSIZE kFreeSBlockBytes = 16;

// 0x833's status.
inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusFailed = 1;
inline constexpr uint32_t kStatusPending = 2;

}  // namespace duza::vi_signals
