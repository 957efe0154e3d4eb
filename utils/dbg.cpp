// Debug print into the card's debug ring.

#include "utils/dbg.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "library_state.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "utils/fmt.h"

namespace utils {
namespace {

constexpr size_t kEnabled = 0, kPositions = 12, kWrap = 20, kValidEnd = 24, kHardEnd = 28, kText = 32;

// The card's ring, null until the board layer has told where it is.
uint8_t* g_ring = nullptr;

uint8_t* ring() {
  if (!g_ring) {
    if (uint32_t bios = ose::bios_open("new_dbgprintf"))
      ose::bios_call(bios, 0, reinterpret_cast<ose::OSADDRESS>(&g_ring));
  }
  return g_ring;
}

// The write and read positions as one word (big-endian: write, then read).
struct Positions {
  uint32_t write, read;
};
uint64_t* positions_word(uint8_t* ring) { return reinterpret_cast<uint64_t*>(ring + kPositions); }
Positions decode(uint64_t word) {
  word = __builtin_bswap64(word);
  return {uint32_t(word >> 32), uint32_t(word)};
}
uint64_t encode(Positions p) { return __builtin_bswap64(uint64_t(p.write) << 32 | p.read); }

uint8_t byte_at(uint32_t address) { return __atomic_load_n(ose::fromWord32<uint8_t>(address), __ATOMIC_RELAXED); }

// The read position after dropping the oldest text up to the first line feed
// at or after `from`, wrapping at the threshold. Coming round to `stop` (the
// start of the new text) without a line feed drops every older line.
uint32_t past_next_line(uint32_t from, uint32_t stop, uint32_t text, uint32_t wrap) {
  for (uint32_t p = from;;) {
    if (p >= wrap) p = text;
    if (p == stop) return stop;
    if (byte_at(p++) == '\n') return p;
  }
}

}  // namespace

void forget_debug_state() { g_ring = nullptr; }

uint32_t dbgRingAppend(uint8_t* r, const void* data, uint32_t length) {
  if (!data || length == 0 || !__atomic_load_n(r + kEnabled, __ATOMIC_RELAXED)) return 0;
  const uint32_t text = ose::toWord32(r + kText);
  const uint32_t wrap = ose::get32(r, kWrap);
  const uint32_t hard_end = ose::get32(r, kHardEnd);
  uint64_t seen = __atomic_load_n(positions_word(r), __ATOMIC_ACQUIRE);
  uint32_t start, end;
  for (;;) {
    Positions now = decode(seen);
    start = now.write;
    end = start + std::min(length, hard_end - start);
    Positions next{end >= wrap ? text : end, now.read};
    // The new text runs into the oldest text (or, wrapping, leaves the write
    // position on it): whole lines of it give way. Only text ahead of the
    // write position is read here, which no writer touches until the
    // exchange below succeeds.
    bool overruns = start < now.read && end >= now.read;
    bool wraps_onto = end >= wrap && now.read == text;
    if (overruns || wraps_onto) next.read = past_next_line(end >= wrap ? text : end, start, text, wrap);
    if (__atomic_compare_exchange_n(positions_word(r), &seen, encode(next), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      break;
  }
  if (end >= wrap) {
    uint32_t valid_end;
    ose::put32(&valid_end, 0, end);
    __atomic_store_n(reinterpret_cast<uint32_t*>(r + kValidEnd), valid_end, __ATOMIC_RELEASE);
  }
  std::memcpy(ose::fromWord32(start), data, end - start);
  return end - start;
}

int dbgwrite(const void* data, uint32_t length) {
  uint8_t* r = ring();
  return r ? int(dbgRingAppend(r, data, length)) : -1;
}

namespace {

// Collects formatted text and hands it to the ring in whole lines, so that
// no other writer's text lands inside a line. A line longer than the buffer
// goes in pieces.
class LineBuffer {
 public:
  explicit LineBuffer(uint8_t* ring) : ring_(ring) {}

  static int sink(void* context, const char* data, uint32_t length) {
    auto* self = static_cast<LineBuffer*>(context);
    if (!data) {
      self->emit(self->used_);
      return 0;
    }
    while (length) {
      if (self->used_ == sizeof self->buffer_) self->emit_lines();
      uint32_t n = std::min<uint32_t>(length, uint32_t(sizeof self->buffer_ - self->used_));
      std::memcpy(self->buffer_ + self->used_, data, n);
      self->used_ += n;
      data += n;
      length -= n;
    }
    return 0;
  }

 private:
  // Emits the complete lines of a full buffer, or all of it when it holds
  // part of one line only.
  void emit_lines() {
    const char* last = static_cast<const char*>(memrchr(buffer_, '\n', used_));
    emit(last ? uint32_t(last - buffer_ + 1) : used_);
  }

  void emit(uint32_t n) {
    dbgRingAppend(ring_, buffer_, n);
    used_ -= n;
    std::memmove(buffer_, buffer_ + n, used_);
  }

  uint8_t* ring_;
  char buffer_[1024];
  uint32_t used_ = 0;
};

}  // namespace

int dbgprintf(const char* format, ...) {
  uint8_t* r = ring();
  if (!r) return -1;
  LineBuffer lines(r);
  va_list args;
  va_start(args, format);
  int n = _vsOutFmt(LineBuffer::sink, &lines, format, args);
  va_end(args);
  return n;
}

int dbgprintf_enable(int on) {
  uint8_t* r = ring();
  if (!r) return 0;
  return __atomic_exchange_n(r + kEnabled, uint8_t(on > 0 ? 1 : 0), __ATOMIC_RELAXED);
}

int dbgprintf_stub(...) { return 0; }
int dbgprintf_enable_stub(...) { return 0; }

}  // namespace utils
