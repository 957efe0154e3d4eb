// The walk of the image store that fills the list reply.

#include <algorithm>
#include <cstring>

#include "loom/loom_signals.h"
#include "loom/loom_store.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace loom {

void list_images(const uint8_t* store, uint32_t bytes, uint8_t* reply) {
  namespace r = list_reply;
  const uint32_t count = bytes >= 4 ? ose::get32(store, 0) : 0;
  uint32_t listed = 0;
  // 64-bit offsets: a size near 2^32 must not wrap back into the store.
  uint64_t at = 4;
  while (listed < count && listed < r::kSlots && at + kRecordHeaderBytes <= bytes) {
    const uint32_t size = ose::get32(store, at + r::kNameBytes);
    const uint64_t data = at + kRecordHeaderBytes;
    if (data + size > bytes) break;
    uint8_t* entry = reply + r::kEntries + listed * r::kEntryBytes;
    const size_t name = std::min<size_t>(ose::text_length(store, at, r::kNameBytes), r::kNameBytes - 1);
    std::memcpy(entry + r::kName, store + at, name);
    ose::put32(entry, r::kSize, size);
    ose::put32(entry, r::kAddress, ose::toWord32(store + data));
    ++listed;
    at = data + size;
  }
  ose::put32(reply, r::kCount, listed);
}

}  // namespace loom
