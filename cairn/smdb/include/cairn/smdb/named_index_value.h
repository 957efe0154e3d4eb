// The value of a named index (cairn/types/NamedIndex.h has its type): a row's name
// and the 32-bit index the management broker gave that name. The database
// core knows the value, as its environment selects a vRouter by one
// (cairn_env::set_subscriberRealm); the value types give it its type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ose/bytes.h"
#include "cairn/smdb/smdb_bytes.h"

namespace cairn {

// The value: null (the empty value: no name, no index) or one heap block
// holding the index, big-endian, and the name with its terminating zero,
// so that the block is the value's byte image. A value may hold a name
// without a known index (parsed from text), an index with an empty name
// (decoded from a signal that carried only the index), both, or neither.
class NamedIndex {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFF;
  static constexpr size_t kMaxName = 64;

  NamedIndex() = default;
  // A copy of the name in a new block, then the source's index.
  NamedIndex(const NamedIndex& other);
  NamedIndex& operator=(const NamedIndex& other);
  ~NamedIndex() { release(); }

  // Empty first; then the names byte by byte (unsigned), a name before its
  // extensions.
  bool operator<(const NamedIndex& other) const;
  // Both empty: equal; one empty: not. Two known indexes decide; otherwise
  // the names (exact text).
  bool operator==(const NamedIndex& other) const;

  // The value takes `text` as its name, with no index. False only when the
  // block cannot be had (the value is then empty).
  bool fromString(const std::string& text);
  // Gives an empty value an empty name first, then stores `index`.
  void setIndex(uint32_t index);
  // The byte image as received, copied in: an unterminated name ends at the
  // image's end, and length 0 empties the value. False for an image too
  // short for an index and a terminator (1 to 4 bytes), or when the block
  // cannot be had; the value is then unchanged, or empty.
  bool setValue(const smdb_bytes& b);
  // The byte image (index, name, zero), pointing into the block; the empty
  // holder for the empty value.
  smdb_bytes getBytes() const;

  bool empty() const { return block_ == nullptr; }
  // kNoIndex for the empty value.
  uint32_t index() const { return block_ ? ose::get32(block_, 0) : kNoIndex; }
  bool hasIndex() const { return index() != kNoIndex; }
  // "" for the empty value.
  const char* name() const { return block_ ? reinterpret_cast<const char*>(block_ + 4) : ""; }
  size_t nameLength() const { return block_ ? length_ - 5 : 0; }
  // The name's characters without terminator, pointing into the block.
  smdb_bytes nameBytes() const {
    return smdb_bytes(reinterpret_cast<const unsigned char*>(name()), int(nameLength()), false);
  }

 private:
  // A block of `bytes` (an image of 5 or more), index unknown and the name
  // empty; false (logged, the value empty) when it cannot be had.
  bool resize(size_t bytes);
  void release();

  unsigned char* block_ = nullptr;
  uint32_t length_ = 0;  // bytes of the image: index, name and zero
};

}  // namespace cairn
