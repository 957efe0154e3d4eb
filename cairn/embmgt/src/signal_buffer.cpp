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
    startWriting(kFreshSize);
    return;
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

cairn_SignalBuffer::cairn_SignalBuffer(sized expected) { startWriting(std::max(kFreshSize, expected.bytes)); }

void cairn_SignalBuffer::startWriting(ose::OSBUFSIZE size) {
  sig_ = cairn_kalloc(size, CAIRN_GET);
  if (!sig_) {
    bad_ = true;
    return;
  }
  uint16_t heap = ose::get16(sig_, kFlags) & CAIRN_FLAG_HEAP;
  std::memset(sig_, 0, kFreshSize);
  ose::put32(sig_, kSigNo, CAIRN_GET);
  ose::put16(sig_, kFlags, heap);
  owned_ = writable_ = writing_ = true;
  initTlvPtrs();
}

cairn_SignalBuffer::~cairn_SignalBuffer() {
  if (owned_) cairn_free_buf(&sig_);
}

bool cairn_SignalBuffer::walk_to(uint32_t wanted) {
  std::bitset<kNotedTags> passed;
  for (size_t pos = tag_pos_; pos + kFieldHeader <= area_end_;) {
    const size_t length = word(pos + 4);
    const uint32_t at = word(pos) & kTagMask;
    if (at == wanted) {
      tag_pos_ = pos;
      len_pos_ = pos + 4;
      val_pos_ = pos + kFieldHeader;
      field_end_ = std::min<size_t>(val_pos_ + length, area_end_);
      return true;
    }
    if (at - kFirstFieldTag < kNotedTags) passed.set(at - kFirstFieldTag);
    pos += kFieldHeader + round4(length);
  }
  missed_from_ = tag_pos_;
  tags_behind_ = passed;
  return false;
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

// ---------------------------------------------------------------------------
// Writing

bool cairn_SignalBuffer::resize(size_t n) {
  // Room for the value padded to 4 and the length word after it, so that a
  // finished signal holds the 80 + area length bytes a send copies.
  return grow(std::max(std::max(limit_, val_pos_) + n, val_pos_ + round4(n) + 4));
}

bool cairn_SignalBuffer::grow(size_t wanted) {
  // Growing by half at least keeps the growths of a row few.
  if (wanted <= kMaxOsSignal) wanted = std::min<size_t>(std::max(wanted, limit_ + limit_ / 2), kMaxOsSignal);
  if (wanted > 0xFFFFFFFFu) {
    end_ = failed_ = true;
    writing_ = false;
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
  writing_ = false;
  return false;
}

bool cairn_SignalBuffer::put(uint32_t a, const void* first, uint32_t b, const void* second) {
  size_t n = round4(a) + b;
  if (n > 0xFFFFFFFFu || !ensure(round4(n), n)) return false;
  // Both paddings are zeroed.
  if (a) {
    ose::put32(at(val_pos_), round4(a) - 4, 0);
    std::memcpy(at(val_pos_), first, a);
  }
  if (b) {
    ose::put32(at(val_pos_ + round4(a)), round4(b) - 4, 0);
    std::memcpy(at(val_pos_ + round4(a)), second, b);
  }
  ose::put32(sig_, len_pos_, uint32_t(n));
  ++values_in_field_;
  len_pos_ = val_pos_ + round4(n);
  val_pos_ = len_pos_ + 4;
  return true;
}

cairn_Signal_t* cairn_SignalBuffer::signalBuffer() {
  if (!good() || !writable_) return nullptr;
  if (open_) next();
  ose::put32(sig_, kAreaLength, area_);
  cairn_set_sigsize(&sig_, ose::OSBUFSIZE(kArea + area_));
  cairn_Signal_t* sig = sig_;
  sig_ = nullptr;
  bad_ = true;
  writing_ = false;
  return sig;
}

// ---------------------------------------------------------------------------
// Reading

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
