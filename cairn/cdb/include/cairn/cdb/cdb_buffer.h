// cdb_buffer: the memory of the configuration database's file image, in
// pages of 4096 bytes from the module heap.
//
// The store owns one buffer for its lifetime. Between dumps its pages are
// the memory reserved for the next dump: a row operation that makes the
// configuration grow first makes the pages hold the grown size
// (smdb_cdb_file::reserveDumpSpace), so that a save never runs out of
// memory; after a dump the buffer is trimmed to what the next one needs.
// Pages keep every allocation small, as the broker's heap holds many small
// blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "cairn/platform/ppc/mutex.h"

namespace cairn {

class cdb_buffer {
 public:
  static constexpr uint32_t kPageSize = 4096;

  // The pages are blocks of the load module's heap, which ends with the
  // module: they are not freed when the statics go.
  cdb_buffer() = default;
  cdb_buffer(const cdb_buffer&) = delete;
  cdb_buffer& operator=(const cdb_buffer&) = delete;

  // Allocates pages until they hold at least `bytes`. False when the heap
  // refuses a page; the pages added before stay.
  bool addPages(uint32_t bytes);
  // Frees pages from the end while the rest would still hold max(bytes,
  // size) and a page more, so that exactly the pages max(bytes, size) needs
  // remain.
  void removePages(uint32_t bytes);

  uint32_t pageCount() const { return uint32_t(pages_.size()); }
  // The bytes of the image held (none between dumps).
  uint32_t getSize() const { return size_; }

 private:
  std::vector<unsigned char*> pages_;
  // The page vector is shared by the processes of the broker.
  mutex_simple pageMutex_;
  uint32_t size_ = 0;
};

}  // namespace cairn
