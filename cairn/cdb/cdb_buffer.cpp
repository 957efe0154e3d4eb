// The paged image of the configuration database's file and its checksum.

#include "cairn/cdb/cdb_buffer.h"

#include <algorithm>
#include <cstring>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/md5.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace cairn {

namespace {

constexpr uint32_t kPiece = 64;  // bytes of one MD5 block

// An MD5 fed in pieces of at most 64 bytes: whole blocks, then a shorter
// piece (possibly empty) that finishes it.
class md5_stream {
 public:
  md5_stream() { MDbegin(&md_); }
  // MDupdate swaps the bytes of a block in place: it gets a copy.
  void feed(const unsigned char* piece, uint32_t n) {
    unsigned char block[kPiece];
    std::memcpy(block, piece, n);
    MDupdate(&md_, block, n * 8);
  }
  // Finishes the digest (when the last piece was a whole block) and returns
  // the four state words.
  const uint32_t* finish() {
    MDupdate(&md_, nullptr, 0);
    return md_.buffer;
  }

 private:
  MDstate md_;
};

}  // namespace

// --- Position

void cdb_buffer::placeLocked(uint32_t pos) {
  pageIndex_ = pos / kPageSize;
  if (pageIndex_ < pages_.size()) {
    base_ = pages_[pageIndex_];
    cur_ = base_ + pos % kPageSize;
    putLimit_ = base_ + kPageSize;
    getLimit_ = size_ / kPageSize == pageIndex_ ? base_ + size_ % kPageSize : putLimit_;
  } else {
    base_ = cur_ = putLimit_ = getLimit_ = nullptr;
  }
}

void cdb_buffer::place(uint32_t pos) {
  pageMutex_.lock();
  placeLocked(pos);
  pageMutex_.unlock();
}

bool cdb_buffer::seek(uint32_t pos) {
  syncSize();
  if (pos > size_) return false;
  place(pos);
  return true;
}

// --- Pages

bool cdb_buffer::addPages(uint32_t bytes) {
  pageMutex_.lock();
  bool added = true;
  while (uint64_t(pages_.size()) * kPageSize < bytes) {
    auto* page = static_cast<unsigned char*>(loadmod::malloc(kPageSize));
    if (!page) {
      added = false;
      break;
    }
    pages_.push_back(page);
  }
  pageMutex_.unlock();
  return added;
}

void cdb_buffer::removePages(uint32_t bytes) {
  syncSize();
  const uint32_t pos = getPos();
  pageMutex_.lock();
  const uint64_t keep = std::max(bytes, size_);
  while (!pages_.empty() && uint64_t(pages_.size()) * kPageSize >= keep + kPageSize) {
    loadmod::free(pages_.back());
    pages_.pop_back();
  }
  // The position's page may have gone (an end on a page boundary).
  placeLocked(pos);
  pageMutex_.unlock();
}

bool cdb_buffer::setSize(uint32_t n) {
  syncSize();
  const uint32_t pos = getPos();
  if (!addPages(n)) return false;
  size_ = n;
  place(std::min(pos, n));
  return true;
}

// --- Transfers

void cdb_buffer::copyIn(const void* data, uint32_t n) {
  if (n == 0) return;
  std::memcpy(cur_, data, n);
  cur_ += n;
}

void cdb_buffer::copyOut(void* data, uint32_t n) {
  if (n == 0) return;
  std::memcpy(data, cur_, n);
  cur_ += n;
}

bool cdb_buffer::putSlow(const void* data, uint32_t n) {
  syncSize();
  uint32_t pos = getPos();
  if (uint64_t(pos) + n > UINT32_MAX || (pos + n > size_ && !setSize(pos + n))) {
    failed_ = true;
    return false;
  }
  const auto* from = static_cast<const unsigned char*>(data);
  while (n > 0) {
    place(pos);
    const uint32_t chunk = std::min(n, uint32_t(putLimit_ - cur_));
    copyIn(from, chunk);
    from += chunk;
    pos += chunk;
    n -= chunk;
  }
  return true;
}

bool cdb_buffer::getSlow(void* data, uint32_t n) {
  syncSize();
  uint32_t pos = getPos();
  if (size_ - pos < n) {
    failed_ = true;
    return false;
  }
  auto* to = static_cast<unsigned char*>(data);
  while (n > 0) {
    place(pos);
    const uint32_t chunk = std::min(n, uint32_t(getLimit_ - cur_));
    copyOut(to, chunk);
    to += chunk;
    pos += chunk;
    n -= chunk;
  }
  return true;
}

// --- Files

bool cdb_buffer::readFile(int fd) {
  ose::Stat st;
  if (ose::fstat(fd, &st) != 0) return false;
  if (st.size > UINT32_MAX || !setSize(uint32_t(st.size))) {
    errno = ose::BSD_ENOMEM;
    return false;
  }
  for (uint32_t page = 0; uint64_t(page) * kPageSize < size_; ++page) {
    const uint32_t n = std::min(kPageSize, size_ - page * kPageSize);
    if (ose::read(fd, pages_[page], n) != ssize_t(n)) return false;
  }
  CAIRN_ASSERT(seek(0));
  failed_ = false;
  return true;
}

bool cdb_buffer::writeFile(int fd) const {
  const uint32_t size = getSize();
  for (uint32_t page = 0; uint64_t(page) * kPageSize < size; ++page) {
    const uint32_t n = std::min(kPageSize, size - page * kPageSize);
    if (ose::write(fd, pages_[page], n) != ssize_t(n)) return false;
  }
  return true;
}

// --- The trailer

bool cdb_buffer::writeMD5() {
  cdb_md5 md5;
  md5.compute(*this);
  CAIRN_ASSERT(seek(getPos()));
  unsigned char trailer[cdb_md5::kBytes];
  md5.toBytes(trailer);
  return put(trailer, sizeof trailer);
}

bool cdb_buffer::checkMD5() {
  syncSize();
  if (size_ < cdb_md5::kBytes) return false;
  const uint32_t md5offset = size_ - cdb_md5::kBytes;
  unsigned char trailer[cdb_md5::kBytes];
  CAIRN_ASSERT(seek(md5offset));
  CAIRN_ASSERT(get(trailer, sizeof trailer));
  CAIRN_ASSERT(setSize(md5offset));
  cdb_md5 stored, computed;
  stored.fromBytes(trailer);
  computed.compute(*this);
  if (!(stored == computed)) return false;
  CAIRN_ASSERT(seek(0));
  return true;
}

// --- The checksum

void cdb_md5::compute(cdb_buffer& buffer) {
  md5_stream md;
  CAIRN_ASSERT(buffer.seek(0));
  const uint32_t size = buffer.getSize();
  unsigned char piece[kPiece];
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(kPiece, size - done);
    CAIRN_ASSERT(buffer.get(piece, n));
    md.feed(piece, n);
    done += n;
  }
  std::copy_n(md.finish(), 4, words_);
}

void cdb_md5::toBytes(unsigned char out[kBytes]) const {
  for (int i = 0; i < 4; ++i) ose::put32(out, 4 * i, words_[i]);
}

void cdb_md5::fromBytes(const unsigned char in[kBytes]) {
  for (int i = 0; i < 4; ++i) words_[i] = ose::get32(in, 4 * i);
}

bool cdb_md5::operator==(const cdb_md5& other) const { return std::equal(words_, words_ + 4, other.words_); }

bool cdb_md5::validCdbFile(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  ose::Stat st;
  bool valid = ose::fstat(fd, &st) == 0 && st.size >= kBytes;
  if (valid) {
    md5_stream md;
    unsigned char piece[kPiece];
    for (uint64_t left = st.size - kBytes; valid && left > 0;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(kPiece, left));
      valid = ose::read(fd, piece, n) == ssize_t(n);
      if (valid) md.feed(piece, n);
      left -= n;
    }
    unsigned char trailer[kBytes];
    valid = valid && ose::read(fd, trailer, kBytes) == ssize_t(kBytes);
    if (valid) {
      cdb_md5 stored, computed;
      stored.fromBytes(trailer);
      std::copy_n(md.finish(), 4, computed.words_);
      valid = stored == computed;
    }
  }
  ose::close(fd);
  return valid;
}

}  // namespace cairn
