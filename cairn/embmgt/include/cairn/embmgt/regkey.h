// Registration keys: which rows of a table a table object serves.
//
// A registration names a table, a registration type, a sub-realm (already
// masked by the table's virtualization level) and optionally the values of
// leading key fields, as fields of the area format. The agent keeps its
// registrations ordered by em_RegKey; a row request becomes a key of the same
// kind, and the order and match rules below decide which registrations serve
// it. Subscriber 254 and realm 1 are wildcards when keys are matched.
#pragma once

#include <cstdint>

#include "cairn/embmgt/em_types.h"

namespace cairn {

// The key fields of a registration or a request, shared by counting: every
// holder adds one, the last release frees it (and the bytes when it owns
// them). A request's keys point into the request signal and own nothing.
class em_TableKeys {
 public:
  // Keys over the leading key fields of `bytes` (see getTlvLengthOfKeys);
  // with `copy` the bytes are copied into an owned block. Null without
  // bytes, or when the copy cannot be had. The result is held once, for the
  // caller, who releases it.
  static em_TableKeys* newInstance(const em_TableProps_t* props, uint32_t length, const uint8_t* bytes, bool copy);
  // An owned copy of all `length` bytes, held once for the caller; null
  // when the copy cannot be had.
  static em_TableKeys* copyOf(const uint8_t* bytes, uint16_t length);

  // A view over `length` bytes that the caller keeps alive, held once by the
  // caller (a request's keys on the stack).
  em_TableKeys(const uint8_t* bytes, uint16_t length) : bytes_(bytes), length_(length) {}
  ~em_TableKeys();
  em_TableKeys(const em_TableKeys&) = delete;
  em_TableKeys& operator=(const em_TableKeys&) = delete;

  void hold() { ++count_; }
  void release();

  uint16_t length() const { return length_; }
  const uint8_t* bytes() const { return bytes_; }

  // Key fields ordered field by field: tags, then values bytewise (a shorter
  // equal prefix first); a list that runs out first does not sort first.
  bool operator<(const em_TableKeys& other) const;
  bool operator==(const em_TableKeys& other) const;

  // Every key field present in both lists is equal.
  static bool keysMatch(const em_TableKeys& first, const em_TableKeys& second);

 private:
  uint32_t count_ = 1;
  const uint8_t* bytes_;
  uint16_t length_;
  bool owns_ = false;
};

// Whether the field list of `length1` bytes at `payload1` sorts before that
// of `length2` bytes at `payload2`, field by field: by tag, then by length,
// then by the value bytes; a list that is a prefix of the other sorts first.
// Only fields lying wholly inside their list are compared.
bool lessOfKeyFields(uint32_t length1, const uint8_t* payload1, uint32_t length2, const uint8_t* payload2);

// The byte length of the leading key fields of `bytes`: fields read from the
// start while fewer than the table's key fields were read, each with the key
// tag of its position and lying wholly inside `length`. 0 without bytes.
uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, uint32_t length, const uint8_t* bytes);

struct em_RegKey {
  em_RegKey() = default;
  em_RegKey(uint32_t subRealm, em_RegType_t type, uint32_t tableIndex, em_TableKeys* keys);
  em_RegKey(const em_RegKey& other);
  em_RegKey& operator=(const em_RegKey& other);
  ~em_RegKey();

  uint32_t keysLength() const { return keys ? keys->length() : 0; }
  uint8_t subscriber() const { return uint8_t(subRealm >> 8); }
  uint8_t realm() const { return uint8_t(subRealm); }

  // Same sub-realm, type and table; then equal key fields, or none on
  // either side.
  bool operator==(const em_RegKey& other) const;

  // Whether a registration serves a request: same table, subscribers equal
  // or either 254, realms equal or either 1, and key fields that match (or
  // none on either side). The type is not compared.
  static bool keysMatch(const em_RegKey& request, const em_RegKey& registration);

  uint32_t subRealm = 0;
  em_RegType_t type = OWNER;
  uint32_t tableIndex = 0;
  em_TableKeys* keys = nullptr;  // held
  // Not part of the order: the registration's state and option.
  mutable emlib_regstate state = emlib_regstate::QUEUED;
  // The broker's answer when it last refused the registration.
  mutable uint32_t refusal = 0;
  bool option = false;
};

// Table index, type, subscriber, realm (realm 1 after every other realm),
// then key fields: a key with fields before one without.
bool operator<(const em_RegKey& a, const em_RegKey& b);

}  // namespace cairn
