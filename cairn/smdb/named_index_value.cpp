// The value of a named index: its block, copies, order and equality.

#include "cairn/smdb/named_index_value.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cairn/util/message.h"

namespace cairn {

NamedIndex::NamedIndex(const NamedIndex& other) {
  if (!other.empty() && fromString(other.name())) setIndex(other.index());
}

NamedIndex& NamedIndex::operator=(const NamedIndex& other) {
  if (this == &other) return *this;
  if (other.empty())
    release();
  else if (fromString(other.name()))
    setIndex(other.index());
  return *this;
}

void NamedIndex::release() {
  std::free(block_);
  block_ = nullptr;
  length_ = 0;
}

bool NamedIndex::resize(size_t bytes) {
  auto* block = static_cast<unsigned char*>(std::realloc(block_, bytes));
  if (!block) {
    message_log(4, "Failed allocating memory to store name in NamedIndex");
    release();
    return false;
  }
  block_ = block;
  length_ = uint32_t(bytes);
  ose::put32(block_, 0, kNoIndex);
  block_[4] = 0;
  return true;
}

bool NamedIndex::fromString(const std::string& text) {
  const size_t n = ::strnlen(text.c_str(), text.size());
  // The text may be this value's own name: keep it while the block moves.
  const std::string copy(text.c_str(), n);
  if (!resize(n + 5)) return false;
  std::memcpy(block_ + 4, copy.c_str(), n + 1);
  return true;
}

void NamedIndex::setIndex(uint32_t index) {
  if (empty() && !resize(5)) return;
  ose::put32(block_, 0, index);
}

bool NamedIndex::setValue(const smdb_bytes& b) {
  if (b.length == 0) {
    release();
    return true;
  }
  // An image without room for the index and the terminator is no value.
  if (b.length < 5) return false;
  const size_t n = ::strnlen(reinterpret_cast<const char*>(b.data) + 4, b.length - 4);
  if (!resize(n + 5)) return false;
  std::memcpy(block_, b.data, n + 4);
  block_[n + 4] = 0;
  return true;
}

smdb_bytes NamedIndex::getBytes() const { return empty() ? smdb_bytes() : smdb_bytes(block_, int(length_), false); }

bool NamedIndex::operator<(const NamedIndex& other) const {
  if (empty() || other.empty()) return empty() && !other.empty();
  return std::string_view(name(), nameLength()) < std::string_view(other.name(), other.nameLength());
}

bool NamedIndex::operator==(const NamedIndex& other) const {
  if (empty() || other.empty()) return empty() && other.empty();
  if (hasIndex() && other.hasIndex()) return index() == other.index();
  return std::strcmp(name(), other.name()) == 0;
}

}  // namespace cairn
