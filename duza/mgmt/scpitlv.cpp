// The SCPI tag-length-value lists.
#include "duza/mgmt/scpitlv.h"

#include <cstring>

#include "ose/bytes.h"

namespace duza {
namespace {

// An entry starts with its tag at offset 0 and its value's length at offset 2, 16 bits each; the
// value follows.
constexpr uint32_t kEntryHeader = 4;

// Rounds up to an even count: 3 gives 4, 4 stays 4. The sum is made in int, so 65535 gives 65536
// instead of wrapping to 0.
uint32_t padded(uint16_t length) { return uint32_t(length + 1) & ~1u; }

// The list's data bytes that lie inside the buffer: min(used, capacity,
// what the buffer holds past the header); 0 for a buffer without a header.
uint32_t readable_bytes(const uint8_t* msg, uint32_t msgBytes) {
  if (msgBytes < kScpiTlvData) return 0;
  uint32_t n = ose::get32(msg, kScpiTlvUsed);
  const uint32_t capacity = ose::get32(msg, kScpiTlvCapacity);
  if (capacity < n) n = capacity;
  if (msgBytes - kScpiTlvData < n) n = msgBytes - kScpiTlvData;
  return n;
}

// The entry at data offset `at` when its header and value lie within the
// `limit` readable bytes; its step (header, value, pad) into *step.
const uint8_t* entry_at(const uint8_t* msg, uint32_t at, uint32_t limit, uint32_t* step) {
  // Testing `at` against `limit` first keeps the unsigned subtraction from wrapping. A step can
  // pass the limit when the last value's pad byte is not counted in it: with 7 readable bytes and
  // a 3-byte value, the next offset is 8.
  if (at >= limit || limit - at < kEntryHeader) return nullptr;
  const uint8_t* entry = msg + kScpiTlvData + at;
  const uint16_t length = ose::get16(entry, 2);
  if (limit - at - kEntryHeader < length) return nullptr;
  *step = kEntryHeader + padded(length);
  return entry;
}

// Leaves *value untouched for an empty value, so a caller that must tell the two apart sets it
// beforehand or looks at the length.
void give_value(const uint8_t* entry, const uint8_t** value) {
  if (value != nullptr && ose::get16(entry, 2) != 0) *value = entry + kEntryHeader;
}

}  // namespace

// Only the two header words change; old entries stay in the buffer but are out of reach once the
// used count is 0.
void scpitlv_ResetTLVs(uint8_t* msg, uint32_t msgBytes, uint32_t capacity) {
  if (msg == nullptr || msgBytes < kScpiTlvData) return;
  ose::put32(msg, kScpiTlvCapacity, capacity);
  ose::put32(msg, kScpiTlvUsed, 0);
}

int scpitlv_AddTLV(uint8_t* msg, uint32_t msgBytes, uint16_t tag, uint16_t length, const void* value) {
  if (msg == nullptr) return SCPITLV_NO_LIST;
  if (msgBytes < kScpiTlvData) return SCPITLV_NO_ROOM;
  const uint32_t used = ose::get32(msg, kScpiTlvUsed);
  // Summed in 64 bits, because a used count near the 32-bit limit would otherwise wrap to a small
  // end and pass the test below.
  const uint64_t end = uint64_t(used) + padded(length) + kEntryHeader;
  if (end > ose::get32(msg, kScpiTlvCapacity) || end > msgBytes - kScpiTlvData) return SCPITLV_NO_ROOM;
  uint8_t* entry = msg + kScpiTlvData + used;
  uint32_t step = kEntryHeader;
  if (length != 0 && value != nullptr) {
    std::memcpy(entry + kEntryHeader, value, length);
    step += padded(length);
  } else {
    // A length without a value is stored as an empty entry, which takes 4 bytes.
    length = 0;
  }
  ose::put16(entry, 0, tag);
  ose::put16(entry, 2, length);
  ose::put32(msg, kScpiTlvUsed, used + step);
  return SCPITLV_OK;
}

// The first entry with the tag wins; later duplicates are reached only through scpitlv_GetNextTLV.
int scpitlv_GetTLV(const uint8_t* msg, uint32_t msgBytes, uint16_t tag, uint16_t* length, const uint8_t** value) {
  if (msg == nullptr) return SCPITLV_NO_LIST;
  const uint32_t limit = readable_bytes(msg, msgBytes);
  uint32_t step = 0;
  for (uint32_t at = 0; const uint8_t* entry = entry_at(msg, at, limit, &step); at += step) {
    if (ose::get16(entry, 0) != tag) continue;
    if (length != nullptr) *length = ose::get16(entry, 2);
    give_value(entry, value);
    return SCPITLV_OK;
  }
  return SCPITLV_NOT_FOUND;
}

// A null `current` starts at the first entry; otherwise pass the entry returned last, from the
// same buffer.
int scpitlv_GetNextTLV(const uint8_t* msg, uint32_t msgBytes, const uint8_t* current, const uint8_t** entry,
                       const uint8_t** value) {
  if (msg == nullptr) return SCPITLV_NO_LIST;
  const uint32_t limit = readable_bytes(msg, msgBytes);
  uint32_t at = 0;
  uint32_t step = 0;
  if (current != nullptr) {
    if (current < msg + kScpiTlvData) return SCPITLV_NOT_FOUND;
    at = uint32_t(current - (msg + kScpiTlvData));
    // Checks `current` against the readable bytes again and yields the step to its successor.
    if (entry_at(msg, at, limit, &step) == nullptr) return SCPITLV_NOT_FOUND;
    at += step;
  }
  const uint8_t* next = entry_at(msg, at, limit, &step);
  if (next == nullptr) return SCPITLV_NOT_FOUND;
  if (entry != nullptr) *entry = next;
  give_value(next, value);
  return SCPITLV_OK;
}

uint16_t scpitlv_Tag(const uint8_t* entry) { return ose::get16(entry, 0); }
uint16_t scpitlv_Length(const uint8_t* entry) { return ose::get16(entry, 2); }

}  // namespace duza
