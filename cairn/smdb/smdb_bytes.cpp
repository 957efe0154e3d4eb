// The value holder.

#include "cairn/smdb/smdb_bytes.h"

#include "loadmod/heap/heap.h"

namespace cairn {

const smdb_bytes smdb_bytes::nullBytes_;

void smdb_bytes::copyOf(const unsigned char* bytes, int n) {
  auto* block = static_cast<unsigned char*>(loadmod::malloc(size_t(n) + 1));
  if (!block) return;
  block[0] = 1;
  if (n > 0) std::memcpy(block + 1, bytes, size_t(n));
  shared = block;
  length = uint32_t(n);
  data = block + 1;
}

// The holder gives up its share whether or not it was the last, so a
// cleanup before the destructor does not count the share twice.
void smdb_bytes::release() {
  if (--shared[0] == 0) loadmod::free(shared);
  shared = nullptr;
}

}  // namespace cairn
