// Plain functions over the field area of a management signal, for code that
// does not use cairn_SignalBuffer: find a field by tag, append a field, make
// a bare answer. The area is that of cairn/embmgt/signal_buffer.h (fields of a
// 32-bit tag, a 32-bit length and the value padded to 4; the area length at
// signal offset 72, the fields from 76).
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

// The value of the first field in the `length` bytes at `area` whose tag
// word equals `tag` (all 32 bits), or null. *field_length (when given)
// receives its length; without a match it holds the length of the last
// field examined, and is untouched for an empty area. Nothing outside the
// area is read: a field whose header or value runs past it ends the search.
const uint8_t* get_field(const uint8_t* area, uint32_t length, uint32_t tag, uint32_t* field_length = nullptr);

// Appends the field {tag, n, value padded to 4} to the OS signal `sig`,
// growing it in place or into a new OS signal (the old one is then freed):
// of 64 bytes more than needed while that stays below 8192, else of exactly
// the size needed. Returns the signal that holds the field, or null when
// it could not grow or its area length runs past it; `sig` is freed then,
// so the caller never uses it again after a call.
ose::SIGNAL* put_field(ose::SIGNAL* sig, uint32_t tag, const void* value, uint32_t n);

// A new 80-byte CAIRN_RESPONSE to `request` carrying `result`, no fields
// and flag 0x0008 (no answer wanted); the version, sub-realm, request id,
// table id and table version are the request's. Null without signal memory.
// With a non-zero `message`, the answer also carries it as field 2.
ose::SIGNAL* make_cairn_rsp(ose::SIGNAL* request, uint32_t result);
ose::SIGNAL* make_cairn_rsp(ose::SIGNAL* request, uint32_t result, uint32_t message);

}  // namespace cairn
