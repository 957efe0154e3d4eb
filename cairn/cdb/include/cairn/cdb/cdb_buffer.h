// cdb_buffer: the memory of the configuration database's file image, in
// pages of 4096 bytes from the module heap, with a read/write position,
// whole-file reads and writes, and the MD5 trailer (cdb_md5).
//
// The store owns one buffer for its lifetime and reuses it for every dump
// and restore. Between dumps its pages are the memory reserved for the next
// dump: a row operation that makes the configuration grow first makes the
// pages hold the grown size (smdb_cdb_file::reserveDumpSpace), so that a
// save never runs out of memory; after a dump the buffer is trimmed to what
// the next one needs. Pages keep every allocation small, as the broker's
// heap holds many small blocks; the file moves in pieces of many pages.
//
// Byte p of the image lives in page p / 4096 at offset p % 4096. The
// position is kept as pointers into the current page, so that small puts
// and gets are a bounds check and a copy; they cross pages on a slower path.
// When the position lies on a page boundary beyond the allocated pages (the
// end of an image that fills its last page), the page pointers are null.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cairn/platform/ppc/mutex.h"

namespace cairn {

class cdb_buffer {
 public:
  static constexpr uint32_t kPageSize = 4096;
  // The pages of one write of writeFile.
  static constexpr uint32_t kWritePages = 256;

  // Empty: no pages, size 0, position 0. The pages are blocks of the load
  // module's heap, which ends with the module: they are not freed when the
  // statics go.
  cdb_buffer() = default;
  cdb_buffer(const cdb_buffer&) = delete;
  cdb_buffer& operator=(const cdb_buffer&) = delete;

  // The number of valid bytes.
  uint32_t getSize() const { return cur_ > getLimit_ ? getPos() : size_; }
  uint32_t getPos() const { return pageIndex_ * kPageSize + uint32_t(cur_ - base_); }
  uint32_t pageCount() const { return uint32_t(pages_.size()); }
  // A get ran past the end or a put could not grow the buffer.
  bool failed() const { return failed_; }
  void clearFailed() { failed_ = false; }

  // Moves the position to `pos`; false (nothing moved) beyond the size.
  bool seek(uint32_t pos);
  // Allocates pages until they hold at least `bytes`. False when the heap
  // refuses a page; the pages added before stay.
  bool addPages(uint32_t bytes);
  // Frees pages from the end while the rest would still hold max(bytes,
  // size) and a page more, so that exactly the pages max(bytes, size) needs
  // remain.
  void removePages(uint32_t bytes);
  // Makes the image `n` bytes long (new bytes are undefined) and the
  // position at most n; false when the pages cannot be had.
  bool setSize(uint32_t n);

  // Writes `n` bytes at the position and moves past them, growing the
  // image. False, with failed set, when the buffer cannot grow.
  bool put(const void* data, uint32_t n) {
    if (putLimit_ - cur_ < std::ptrdiff_t(n)) return putSlow(data, n);
    copyIn(data, n);
    return true;
  }
  bool put(uint8_t byte) { return put(&byte, 1); }

  // Reads `n` bytes at the position and moves past them. False, with
  // failed set and the position unchanged, when fewer remain.
  bool get(void* data, uint32_t n) {
    // Puts may have left the position past the get limit of the last page.
    if (getLimit_ - cur_ < std::ptrdiff_t(n)) return getSlow(data, n);
    copyOut(data, n);
    return true;
  }
  bool get(uint8_t& byte) { return get(&byte, 1); }

  // Replaces the image by the content of the open file `fd` (ose file
  // calls), position 0 and failed cleared. False when the file cannot be
  // measured or read whole, or (errno BSD_ENOMEM) the pages cannot be had.
  bool readFile(int fd);
  // Writes the image to `fd`, kWritePages pages at a time (one write for a
  // smaller image); false on a short write.
  bool writeFile(int fd) const;

  // Calls f(bytes, n) for the image's bytes, page by page.
  template <class F>
  void eachPage(F f) {
    syncSize();
    for (uint32_t page = 0; uint64_t(page) * kPageSize < size_; ++page)
      f(pages_[page], std::min(kPageSize, size_ - page * kPageSize));
  }

  // Appends the 16-byte trailer: the MD5 of the image so far. False when
  // the buffer cannot grow.
  bool writeMD5();
  // Checks the trailer: false for an image shorter than 16 bytes, which is
  // left untouched. Otherwise the trailer leaves the image, and the result
  // is whether it matches the rest; on a match the position is 0.
  bool checkMD5();

 private:
  void copyIn(const void* data, uint32_t n) {
    if (n == 0) return;
    std::memcpy(cur_, data, n);
    cur_ += n;
  }
  void copyOut(void* data, uint32_t n) {
    if (n == 0) return;
    std::memcpy(data, cur_, n);
    cur_ += n;
  }
  bool putSlow(const void* data, uint32_t n);
  bool getSlow(void* data, uint32_t n);
  // Brings the size up to date after puts that extended the last page.
  void syncSize() { size_ = getSize(); }
  // Points the position at `pos` (at most the size); the page mutex held.
  void place(uint32_t pos);
  void placeLocked(uint32_t pos);

  unsigned char* cur_ = nullptr;       // the position inside the current page
  unsigned char* putLimit_ = nullptr;  // the end of the current page
  unsigned char* getLimit_ = nullptr;  // the end of the valid bytes in the current page
  uint32_t size_ = 0;                  // up to date but for puts in the current page (getSize)
  uint32_t pageIndex_ = 0;
  unsigned char* base_ = nullptr;  // the start of the current page
  std::vector<unsigned char*> pages_;
  // The page vector and the position are shared by the processes of the
  // broker.
  mutex_simple pageMutex_;
  bool failed_ = false;
};

// The MD5 (RFC 1321) of an image, as the trailer of a configuration
// database file holds it: the four state words A, B, C, D of the digest,
// each big-endian (the standard digest with the bytes of each 4-byte group
// reversed).
class cdb_md5 {
 public:
  static constexpr uint32_t kBytes = 16;

  // The digest of every byte of `buffer`, read from position 0 (which is
  // left at the end).
  void compute(cdb_buffer& buffer);
  // The trailer's bytes, and the digest they hold.
  void toBytes(unsigned char out[kBytes]) const;
  void fromBytes(const unsigned char in[kBytes]);
  bool operator==(const cdb_md5& other) const;

  // Whether the file at `path` (an ose path) ends in the trailer of the
  // bytes before it: it opens, measures at least 16 bytes, and reads whole.
  static bool validCdbFile(const char* path);

 private:
  uint32_t words_[4] = {};
};

}  // namespace cairn
