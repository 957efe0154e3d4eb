// Registration keys: order and match.

#include "cairn/embmgt/regkey.h"

#include <algorithm>
#include <cstring>

#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

constexpr uint32_t kTagMask = 0xFFFFFF;

constexpr uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// Walks the fields of a key list; stops at its end or at a field that does
// not lie inside it.
class Fields {
 public:
  explicit Fields(const em_TableKeys& keys) : Fields(keys.bytes(), keys.length()) {}
  Fields(const uint8_t* bytes, uint64_t length) : bytes_(bytes), length_(length) {}

  bool done() const { return offset_ + 8 > length_ || offset_ + 8 + len() > length_; }
  uint32_t tag() const { return ose::get32(bytes_, offset_) & kTagMask; }
  uint32_t len() const { return ose::get32(bytes_, offset_ + 4); }
  const uint8_t* value() const { return bytes_ + offset_ + 8; }
  void step() { offset_ += 8 + round4(len()); }

 private:
  const uint8_t* bytes_;
  uint64_t length_;
  uint64_t offset_ = 0;
};

// Values compared bytewise over the shorter length, a shorter equal prefix
// first: <0, 0 or >0.
int compare_values(const Fields& a, const Fields& b) {
  uint32_t n = std::min(a.len(), b.len());
  if (int c = n ? std::memcmp(a.value(), b.value(), n) : 0) return c;
  return a.len() < b.len() ? -1 : a.len() > b.len() ? 1 : 0;
}

// Realm 1 (every realm) sorts after every other realm.
unsigned realm_rank(uint8_t realm) { return realm == kAnyRealm ? 0x100 : realm; }

}  // namespace

// ---------------------------------------------------------------------------
// Key fields

uint32_t getTlvLengthOfKeys(const em_TableProps_t* props, uint32_t length, const uint8_t* bytes) {
  if (!bytes) return 0;
  uint64_t offset = 0;
  for (unsigned n = 0; n < props->numKeys && offset + 8 <= length; ++n) {
    uint32_t len = ose::get32(bytes, offset + 4);
    if ((ose::get32(bytes, offset) & kTagMask) != props->keyTags[n] || offset + 8 + len > length) break;
    offset += 8 + round4(len);
  }
  return uint32_t(std::min<uint64_t>(offset, length));
}

em_TableKeys* em_TableKeys::newInstance(const em_TableProps_t* props, uint32_t length, const uint8_t* bytes,
                                        bool copy) {
  if (!bytes) return nullptr;
  uint32_t n = getTlvLengthOfKeys(props, length, bytes);
  return copy ? copyOf(bytes, uint16_t(n)) : new em_TableKeys(bytes, uint16_t(n));
}

em_TableKeys* em_TableKeys::copyOf(const uint8_t* bytes, uint16_t length) {
  auto* owned = static_cast<uint8_t*>(loadmod::malloc(length ? length : 1));
  if (!owned) return nullptr;
  if (length) std::memcpy(owned, bytes, length);
  auto* keys = new em_TableKeys(owned, length);
  keys->owns_ = true;
  return keys;
}

em_TableKeys::~em_TableKeys() {
  if (owns_) loadmod::free(const_cast<uint8_t*>(bytes_));
}

void em_TableKeys::release() {
  if (--count_ == 0) delete this;
}

bool em_TableKeys::operator<(const em_TableKeys& other) const {
  if (length_ == 0) return false;
  if (other.length_ == 0) return true;
  Fields a(*this), b(other);
  for (; !a.done() && !b.done(); a.step(), b.step()) {
    if (a.tag() != b.tag()) return a.tag() < b.tag();
    if (int c = compare_values(a, b)) return c < 0;
  }
  return !a.done() && b.done();
}

bool em_TableKeys::operator==(const em_TableKeys& other) const {
  return length_ == other.length_ && (length_ == 0 || std::memcmp(bytes_, other.bytes_, length_) == 0);
}

bool em_TableKeys::keysMatch(const em_TableKeys& first, const em_TableKeys& second) {
  Fields a(first), b(second);
  while (!a.done() && !b.done()) {
    if (a.tag() < b.tag()) {
      a.step();
    } else if (b.tag() < a.tag()) {
      b.step();
    } else {
      if (a.len() != b.len() || std::memcmp(a.value(), b.value(), a.len()) != 0) return false;
      a.step();
      b.step();
    }
  }
  return true;
}

bool lessOfKeyFields(uint32_t length1, const uint8_t* payload1, uint32_t length2, const uint8_t* payload2) {
  Fields a(payload1, payload1 ? length1 : 0), b(payload2, payload2 ? length2 : 0);
  for (; !a.done() && !b.done(); a.step(), b.step()) {
    if (a.tag() != b.tag()) return a.tag() < b.tag();
    if (a.len() != b.len()) return a.len() < b.len();
    if (int c = std::memcmp(a.value(), b.value(), a.len())) return c < 0;
  }
  return a.done() && !b.done();
}

// ---------------------------------------------------------------------------
// Registration keys

em_RegKey::em_RegKey(uint32_t subRealm, em_RegType_t type, uint32_t tableIndex, em_TableKeys* keys)
    : subRealm(subRealm), type(type), tableIndex(tableIndex), keys(keys) {
  if (keys) keys->hold();
}

em_RegKey::em_RegKey(const em_RegKey& other) { *this = other; }

// NOLINTNEXTLINE(bugprone-unhandled-self-assignment): the other's keys are held before ours are released
em_RegKey& em_RegKey::operator=(const em_RegKey& other) {
  if (other.keys) other.keys->hold();
  if (keys) keys->release();
  subRealm = other.subRealm;
  type = other.type;
  tableIndex = other.tableIndex;
  keys = other.keys;
  state = other.state;
  refusal = other.refusal;
  option = other.option;
  return *this;
}

em_RegKey::~em_RegKey() {
  if (keys) keys->release();
}

bool em_RegKey::operator==(const em_RegKey& other) const {
  if (subRealm != other.subRealm || type != other.type || tableIndex != other.tableIndex) return false;
  if (keys && other.keys && *keys == *other.keys) return true;
  return keysLength() == 0 && other.keysLength() == 0;
}

bool em_RegKey::keysMatch(const em_RegKey& request, const em_RegKey& registration) {
  if (request.tableIndex != registration.tableIndex) return false;
  uint8_t s1 = request.subscriber(), s2 = registration.subscriber();
  if (s1 != s2 && s1 != kAnySubscriber && s2 != kAnySubscriber) return false;
  uint8_t r1 = request.realm(), r2 = registration.realm();
  if (r1 != r2 && r1 != kAnyRealm && r2 != kAnyRealm) return false;
  if (request.keysLength() == 0 || registration.keysLength() == 0) return true;
  return em_TableKeys::keysMatch(*request.keys, *registration.keys);
}

bool operator<(const em_RegKey& a, const em_RegKey& b) {
  if (a.tableIndex != b.tableIndex) return a.tableIndex < b.tableIndex;
  if (a.type != b.type) return a.type < b.type;
  if (a.subscriber() != b.subscriber()) return a.subscriber() < b.subscriber();
  if (realm_rank(a.realm()) != realm_rank(b.realm())) return realm_rank(a.realm()) < realm_rank(b.realm());
  bool a_fields = a.keysLength() > 0, b_fields = b.keysLength() > 0;
  if (a_fields != b_fields) return a_fields;
  return a_fields && *a.keys < *b.keys;
}

}  // namespace cairn
