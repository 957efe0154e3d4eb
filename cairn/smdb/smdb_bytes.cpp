// The value holder.

#include "cairn/smdb/smdb_bytes.h"

#include "loadmod/heap/heap.h"

namespace cairn {

const smdb_bytes smdb_bytes::nullBytes_;

smdb_bytes::smdb_bytes(const unsigned char* bytes, int n, bool copy) {
  if (!copy) {
    length = uint32_t(n);
    data = bytes;
    return;
  }
  auto* block = static_cast<unsigned char*>(loadmod::malloc(size_t(n) + 1));
  if (!block) return;
  block[0] = 1;
  if (n > 0) std::memcpy(block + 1, bytes, size_t(n));
  shared = block;
  length = uint32_t(n);
  data = block + 1;
}

smdb_bytes& smdb_bytes::operator=(const smdb_bytes& other) {
  if (this == &other) return *this;
  cleanup();
  take(other);
  return *this;
}

void smdb_bytes::take(const smdb_bytes& other) {
  length = other.length;
  shared = other.shared;
  if (other.data == other.image_) {
    std::memcpy(image_, other.image_, sizeof image_);
    data = image_;
  } else {
    data = other.data;
  }
  if (shared) ++shared[0];
}

// The holder gives up its share whether or not it was the last, so a
// cleanup before the destructor does not count the share twice.
void smdb_bytes::cleanup() {
  if (!shared) return;
  if (--shared[0] == 0) loadmod::free(shared);
  shared = nullptr;
}

}  // namespace cairn
