// The field area of a management signal.
//
// Positions are byte offsets from the signal's start, so that a growth that
// moves the signal leaves them valid. Reading trusts no length it finds: the
// area must lie inside the signal, and every field and value inside the
// area, before a byte of it is read.

#include "cairn/embmgt/signal_buffer.h"

#include <algorithm>
#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn {
namespace {

constexpr ose::OSBUFSIZE kFreshSize = 120;
constexpr size_t kFieldHeader = 8;
constexpr size_t kTagGrowth = 36;
constexpr uint32_t kTagMask = 0xFFFFFF;

constexpr size_t round4(size_t n) { return (n + 3) & ~size_t(3); }

// The answer, a second text and the prompt of the question field `value`
// of `length` bytes, behind its 8 bytes of properties; false when one is not
// terminated inside the field.
bool question_texts(const uint8_t* value, size_t length, const char* (&texts)[3]) {
  size_t at = 8;
  for (const char*& text : texts) {
    const void* nul = at < length ? std::memchr(value + at, 0, length - at) : nullptr;
    if (!nul) return false;
    text = reinterpret_cast<const char*>(value + at);
    at = static_cast<const uint8_t*>(nul) - value + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

cairn_SignalBuffer::cairn_SignalBuffer(cairn_Signal_t* sig, bool copy) {
  if (!sig) {
    sig_ = cairn_kalloc(kFreshSize, CAIRN_GET);
    if (!sig_) {
      bad_ = true;
      return;
    }
    uint16_t heap = ose::get16(sig_, kFlags) & CAIRN_FLAG_HEAP;
    std::memset(sig_, 0, kFreshSize);
    ose::put32(sig_, kSigNo, CAIRN_GET);
    ose::put16(sig_, kFlags, heap);
    owned_ = writable_ = true;
  } else if (copy) {
    ose::OSBUFSIZE size = cairn_sigsize(&sig);
    sig_ = cairn_kalloc(size, ose::get32(sig, kSigNo));
    if (!sig_) {
      bad_ = true;
      return;
    }
    cairn_sigcpy(sig_, sig, size);
    owned_ = true;
  } else {
    sig_ = sig;
  }
  initTlvPtrs();
}

cairn_SignalBuffer::~cairn_SignalBuffer() {
  if (owned_) cairn_free_buf(&sig_);
}

void cairn_SignalBuffer::initTlvPtrs() {
  ose::OSBUFSIZE size = cairn_sigsize(&sig_);
  tag_pos_ = kArea;
  len_pos_ = kArea + 4;
  val_pos_ = kArea + kFieldHeader;
  values_in_field_ = 0;
  count_read_ = false;
  if (writable_) {
    limit_ = size;
    area_end_ = field_end_ = kArea;
    end_ = true;
    return;
  }
  uint32_t area = size >= kArea ? ose::get32(sig_, kAreaLength) : 0;
  area_end_ = size >= kArea && area <= size - kArea ? kArea + area : kArea;
  end_ = area_end_ < kArea + kFieldHeader;
  field_end_ = end_ ? kArea : std::min<size_t>(val_pos_ + word(len_pos_), area_end_);
}

uint32_t cairn_SignalBuffer::word(size_t offset) const { return ose::get32(sig_, offset); }

// ---------------------------------------------------------------------------
// Writing

void cairn_SignalBuffer::next() {
  if (values_in_field_ == 0) {
    // A field without values: an empty one.
    len_pos_ = tag_pos_ + kFieldHeader;
    val_pos_ = len_pos_ + 4;
  }
  size_t span = val_pos_ - tag_pos_;
  size_t total = span > 12 ? span - 12 : 0;
  if (values_in_field_ > 1) ose::put32(sig_, tag_pos_ + 4, uint32_t(total));
  ose::put32(sig_, kAreaLength, word(kAreaLength) + uint32_t(total));
  tag_pos_ = len_pos_;
  len_pos_ = tag_pos_ + 4;
  val_pos_ = len_pos_ + 4;
  values_in_field_ = 0;
}

bool cairn_SignalBuffer::resize(size_t n) {
  size_t wanted = std::max(limit_, val_pos_) + n;
  // Room for the value padded to 4 and the length word after it, so that a
  // finished signal holds the 80 + area length bytes a send copies.
  wanted = std::max(wanted, val_pos_ + round4(n) + 4);
  if (wanted > 0xFFFFFFFFu) {
    end_ = failed_ = true;
    return false;
  }
  auto size = ose::OSBUFSIZE(wanted);
  if (cairn_set_sigsize(&sig_, size)) {
    limit_ = size;
    end_ = false;
    return true;
  }
  ose::OSBUFSIZE old = cairn_sigsize(&sig_);
  // Beyond an OS buffer every growth is a new heap block and a copy:
  // doubling keeps their number small for large rows.
  if (size > kMaxOsSignal && old <= 0x7FFFFFFFu) size = std::max(size, 2 * old);
  if (size > old) {
    cairn_Signal_t* grown = cairn_kalloc(size, CAIRN_GET);
    if (grown) {
      cairn_sigcpy(grown, sig_, old);
      cairn_free_buf(&sig_);
      sig_ = grown;
      limit_ = size;
      end_ = false;
      return true;
    }
  }
  end_ = failed_ = true;
  return false;
}

bool cairn_SignalBuffer::ensure(size_t n, size_t grow_by) {
  if (bad_ || failed_ || !writable_) return false;
  return !cannotfit(n) || resize(grow_by);
}

bool cairn_SignalBuffer::putTag(uint32_t tag) {
  if (bad_ || failed_ || !writable_) return false;
  if (word(kAreaLength) != 0) next();
  if (tag_pos_ + 12 > limit_ && !resize(kTagGrowth)) return false;
  ose::put32(sig_, tag_pos_, tag & kTagMask);
  ose::put32(sig_, tag_pos_ + 4, 0);
  ose::put32(sig_, tag_pos_ + 8, 0);
  ose::put32(sig_, kAreaLength, word(kAreaLength) + kFieldHeader);
  values_in_field_ = 0;
  end_ = false;
  return true;
}

bool cairn_SignalBuffer::put(uint32_t n, const void* data) {
  if (!ensure(n, n)) return false;
  if (n) std::memcpy(at(val_pos_), data, n);
  ose::put32(sig_, len_pos_, n);
  ++values_in_field_;
  len_pos_ = val_pos_ + round4(n);
  val_pos_ = len_pos_ + 4;
  return true;
}

bool cairn_SignalBuffer::put(uint32_t a, const void* first, uint32_t b, const void* second) {
  size_t n = round4(a) + b;
  if (n > 0xFFFFFFFFu || !ensure(n, n)) return false;
  if (a) std::memcpy(at(val_pos_), first, a);
  if (b) std::memcpy(at(val_pos_ + round4(a)), second, b);
  ose::put32(sig_, len_pos_, uint32_t(n));
  ++values_in_field_;
  len_pos_ = val_pos_ + round4(n);
  val_pos_ = len_pos_ + 4;
  return true;
}

bool cairn_SignalBuffer::put32(uint32_t v) {
  uint8_t bytes[4];
  ose::put32(bytes, 0, v);
  return ensure(4, kTagGrowth) && put(4, bytes);
}

bool cairn_SignalBuffer::put64(uint64_t v) {
  uint8_t bytes[8];
  ose::put64(bytes, 0, v);
  return ensure(8, kTagGrowth) && put(8, bytes);
}

cairn_Signal_t* cairn_SignalBuffer::signalBuffer() {
  if (!good() || !writable_) return nullptr;
  next();
  cairn_set_sigsize(&sig_, ose::OSBUFSIZE(kArea + word(kAreaLength)));
  cairn_Signal_t* sig = sig_;
  sig_ = nullptr;
  bad_ = true;
  return sig;
}

// ---------------------------------------------------------------------------
// Reading

bool cairn_SignalBuffer::seek(uint32_t tag) {
  if (!good()) return false;
  count_read_ = false;
  for (size_t pos = tag_pos_; pos + kFieldHeader <= area_end_;) {
    size_t length = word(pos + 4);
    if ((word(pos) & kTagMask) == (tag & kTagMask)) {
      tag_pos_ = pos;
      len_pos_ = pos + 4;
      val_pos_ = pos + kFieldHeader;
      field_end_ = std::min<size_t>(val_pos_ + length, area_end_);
      return true;
    }
    pos += kFieldHeader + round4(length);
  }
  return false;
}

bool cairn_SignalBuffer::getValue(uint32_t* length, const uint8_t** data) const {
  if (!good()) return false;
  uint32_t n = word(len_pos_);
  if (val_pos_ > field_end_ || n > field_end_ - val_pos_) return false;
  *length = n;
  *data = at(val_pos_);
  return true;
}

bool cairn_SignalBuffer::get32(uint32_t* v) const {
  uint32_t n;
  const uint8_t* data;
  if (!getValue(&n, &data) || n != 4) return false;
  *v = ose::get32(data, 0);
  return true;
}

bool cairn_SignalBuffer::get64(uint64_t* v) const {
  uint32_t n;
  const uint8_t* data;
  if (!getValue(&n, &data) || n != 8) return false;
  *v = ose::get64(data, 0);
  return true;
}

uint32_t cairn_SignalBuffer::getNumEntries() {
  uint32_t n;
  const uint8_t* data;
  if (!getValue(&n, &data) || n < 4) return 0xFFFFFFFF;
  count_read_ = true;
  return ose::get32(data, 0);
}

bool cairn_SignalBuffer::nextEntry() {
  if (!good()) return false;
  size_t next_len;
  if (count_read_) {
    next_len = val_pos_ + 4;
    count_read_ = false;
  } else {
    next_len = val_pos_ + round4(word(len_pos_));
  }
  if (next_len + 4 > field_end_) {
    end_ = true;
    return false;
  }
  len_pos_ = next_len;
  val_pos_ = next_len + 4;
  return true;
}

bool cairn_SignalBuffer::findq(cairn_Signal_t* sig, cairn_qprops_t* props, const char** answer, const char* prompt) {
  if (!sig) return false;
  ose::OSBUFSIZE size = cairn_sigsize(&sig);
  if (size < kArea) return false;
  uint32_t area = ose::get32(sig, kAreaLength);
  if (area == 0 || area > size - kArea) return false;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(sig) + kArea;
  for (size_t pos = 0; pos + kFieldHeader <= area;) {
    uint32_t tag = ose::get32(base, pos) & kTagMask;
    size_t length = ose::get32(base, pos + 4);
    const uint8_t* value = base + pos + kFieldHeader;
    const char* texts[3];
    if (tag == 18 && length >= 12 && length <= area - pos - kFieldHeader && question_texts(value, length, texts)) {
      bool match = prompt ? std::strcmp(texts[2], prompt) == 0
                          : value[4] == props->bytes[4] && value[6] == props->bytes[6] && value[7] == props->bytes[7];
      if (match) {
        std::memcpy(props->bytes, value, 8);
        *answer = texts[0];
        return true;
      }
    }
    pos += kFieldHeader + round4(length);
  }
  return false;
}

}  // namespace cairn
