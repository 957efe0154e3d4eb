// Reading and writing the frame of management signals: the 76-byte header
// (embmgt/cairn_signals.h), the payload length at 72 and the payload of
// tag-length-value fields from 76. Every read is checked against the
// signal: a frame from another module is outside input.
#pragma once

#include <cstdint>

#include "cairn/embmgt/transport.h"

namespace cairn {

// The payload of `sig`: true with its bytes and length when the signal
// holds the length word and every byte it announces; false otherwise.
bool frame_payload(cairn_Signal_t* sig, const uint8_t** payload, uint32_t* length);

// The value of the payload's field 1, the table name, wherever it stands
// among the fields, when it and every field before it lie inside the
// payload and its text ends inside the field; else null. With `end` the
// offset just past the field's value (before its padding).
const char* frame_table_name(const uint8_t* payload, uint32_t length, uint32_t* end = nullptr);

// Whether the signal's number and version do not belong together: valid are
// version 6 for 0xA00-0xA05, 0xA09-0xA0D and 0xA10 and version 7 for 0xA0E,
// in a signal that holds the header; everything else is invalid.
bool invalidSigVer(cairn_Signal_t* sig);

// Writes the field header {tag, length} at `at` and copies `length` bytes of
// `value` after it. False, writing nothing, for a null destination or a
// non-empty value without data.
bool put_field(unsigned char* at, unsigned tag, unsigned length, const void* value);

}  // namespace cairn
