// The tag-length-value lists that SCPI messages, the slices' statistics and
// the work items carry from byte 16 of their buffer:
//
//   +16 capacity (data bytes available)   +20 used (data bytes written)
//   +24 the entries: tag (16 bits), length (16 bits), the value, and a pad
//       byte after an odd length
//
// all big-endian. Entries and their values therefore start on 2-byte
// boundaries only: values are read through the byte accessors
// (ose/bytes.h), never through a cast.
//
// Every operation is given the buffer's size and never touches a byte past
// it, whatever the list's own words say: a list that arrives from a fast
// path is read only as far as its signal reaches.
//
// Results: SCPITLV_OK, or the codes below.
#pragma once

#include <cstdint>

namespace duza {

inline constexpr int SCPITLV_OK = 0;
inline constexpr int SCPITLV_NO_LIST = 1;    // a null buffer
inline constexpr int SCPITLV_NO_ROOM = 2;    // scpitlv_AddTLV: the entry does not fit
inline constexpr int SCPITLV_NOT_FOUND = 3;  // no such entry, the end of the list, or a list past the buffer

// Offsets of the list in its buffer.
inline constexpr uint32_t kScpiTlvCapacity = 16;
inline constexpr uint32_t kScpiTlvUsed = 20;
inline constexpr uint32_t kScpiTlvData = 24;

// Tags that several messages share.
inline constexpr uint16_t kScpiTlvOpaque = 1;       // echoed by a response
inline constexpr uint16_t kScpiTlvStatus = 7;       // response status
inline constexpr uint16_t kScpiTlvAllOfKind = 8;    // no value
inline constexpr uint16_t kScpiTlvStateAction = 9;  // 32-bit: 0 activate, 1 deactivate
inline constexpr uint16_t kScpiTlvChangedFields = 60000;

// Sets the capacity and empties the list. A buffer of fewer than 24 bytes
// is left alone.
void scpitlv_ResetTLVs(uint8_t* msg, uint32_t msgBytes, uint32_t capacity);

// Appends {tag, length, value}; with a length but no value it appends an
// entry of length 0. SCPITLV_NO_ROOM (the list unchanged) when the entry
// passes the capacity or the buffer.
int scpitlv_AddTLV(uint8_t* msg, uint32_t msgBytes, uint16_t tag, uint16_t length, const void* value);

// The first entry with `tag`: its length into *length and, when the length
// is not 0, a pointer to its value (inside the buffer) into *value; either
// out may be null, and *value is left alone for a length of 0.
int scpitlv_GetTLV(const uint8_t* msg, uint32_t msgBytes, uint16_t tag, uint16_t* length, const uint8_t** value);

// Steps through the list: the first entry when `current` is null, else the
// entry behind `current` (an entry this list returned). The entry (its
// tag) into *entry and its value, when its length is not 0, into *value.
int scpitlv_GetNextTLV(const uint8_t* msg, uint32_t msgBytes, const uint8_t* current, const uint8_t** entry,
                       const uint8_t** value);

// An entry's tag and length (`entry` as scpitlv_GetNextTLV returns it).
uint16_t scpitlv_Tag(const uint8_t* entry);
uint16_t scpitlv_Length(const uint8_t* entry);

}  // namespace duza
