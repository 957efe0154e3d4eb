// The paged image of the configuration database's file and its checksum.

#include "cairn/cdb/cdb_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/md5.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace cairn {

namespace {

constexpr uint32_t kPiece = 64;  // bytes of one MD5 block of the framework's MD5

// An MD5 fed in pieces of any size, through OpenSSL's digest; where that
// cannot be had, through the framework's MD5 in 64-byte blocks. Both give
// the chaining words A, B, C, D of the standard digest.
class md5_stream {
 public:
  md5_stream() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) useFramework();
  }
  ~md5_stream() { EVP_MD_CTX_free(ctx_); }
  md5_stream(const md5_stream&) = delete;
  md5_stream& operator=(const md5_stream&) = delete;

  void feed(const unsigned char* bytes, uint32_t n) {
    if (!framework_) {
      if (EVP_DigestUpdate(ctx_, bytes, n) == 1) return;
      failed_ = true;  // the stream is lost: it starts again on the framework's MD5 at the end
      return;
    }
    while (n > 0) {
      const uint32_t take = std::min(kPiece - held_, n);
      std::memcpy(block_ + held_, bytes, take);
      held_ += take;
      bytes += take;
      n -= take;
      if (held_ == kPiece) {
        // MDupdate swaps the bytes of a block in place: it gets the copy.
        MDupdate(&md_, block_, kPiece * 8);
        held_ = 0;
      }
    }
  }

  // Finishes the digest; false when OpenSSL failed part-way (the caller
  // feeds the bytes again through a stream on the framework's MD5).
  bool finish(uint32_t words[4]) {
    if (failed_) return false;
    if (framework_) {
      MDupdate(&md_, block_, held_ * 8);
      std::copy_n(md_.buffer, 4, words);
      return true;
    }
    unsigned char digest[cdb_md5::kBytes];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1 || length != sizeof digest) return false;
    // The digest holds each chaining word least significant byte first.
    for (int i = 0; i < 4; ++i)
      words[i] = uint32_t(digest[4 * i]) | uint32_t(digest[4 * i + 1]) << 8 | uint32_t(digest[4 * i + 2]) << 16 |
                 uint32_t(digest[4 * i + 3]) << 24;
    return true;
  }

  // A stream on the framework's MD5 from the start.
  static md5_stream framework() { return md5_stream(nullptr); }

 private:
  explicit md5_stream(std::nullptr_t) { useFramework(); }
  void useFramework() {
    framework_ = true;
    MDbegin(&md_);
  }

  EVP_MD_CTX* ctx_ = nullptr;
  bool framework_ = false;
  bool failed_ = false;
  MDstate md_{};
  unsigned char block_[kPiece] = {};
  uint32_t held_ = 0;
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
  // Each write waits for a worker thread: the pages go out gathered in
  // pieces of kWritePages.
  std::vector<unsigned char> piece;
  for (uint32_t page = 0; uint64_t(page) * kPageSize < size;) {
    const uint32_t at = page * kPageSize;
    const uint32_t n = std::min(kWritePages * kPageSize, size - at);
    piece.resize(n);
    for (uint32_t copied = 0; copied < n; copied += kPageSize, ++page)
      std::memcpy(piece.data() + copied, pages_[page], std::min(kPageSize, n - copied));
    if (ose::write(fd, piece.data(), n) != ssize_t(n)) return false;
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
  buffer.eachPage([&](const unsigned char* bytes, uint32_t n) { md.feed(bytes, n); });
  if (!md.finish(words_)) {
    md5_stream again = md5_stream::framework();
    buffer.eachPage([&](const unsigned char* bytes, uint32_t n) { again.feed(bytes, n); });
    again.finish(words_);
  }
  // As after reading every byte.
  CAIRN_ASSERT(buffer.seek(buffer.getSize()));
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
    // Read twice at most: once more on the framework's MD5 when OpenSSL
    // failed part-way.
    cdb_md5 computed;
    for (int pass = 0; pass < 2 && valid; ++pass) {
      md5_stream md = pass == 0 ? md5_stream() : md5_stream::framework();
      valid = ose::lseek(fd, 0, SEEK_SET) == 0;
      unsigned char piece[cdb_buffer::kPageSize];
      for (uint64_t left = st.size - kBytes; valid && left > 0;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(sizeof piece, left));
        valid = ose::read(fd, piece, n) == ssize_t(n);
        if (valid) md.feed(piece, n);
        left -= n;
      }
      if (valid && md.finish(computed.words_)) break;
    }
    unsigned char trailer[kBytes];
    valid = valid && ose::read(fd, trailer, kBytes) == ssize_t(kBytes);
    if (valid) {
      cdb_md5 stored;
      stored.fromBytes(trailer);
      valid = stored == computed;
    }
  }
  ose::close(fd);
  return valid;
}

}  // namespace cairn
