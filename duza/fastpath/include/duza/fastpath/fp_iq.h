// The inter-layer rings of the fast path: fixed rings of queue entries that
// carry events between engine contexts (and from the short timers) for the
// main loop to deliver later.
//
// A ring of N entries: head the oldest, tail the next free slot, full set
// when the tail meets the head after an append; operations counts every
// append and removal, which is how the event frame sees that a handler
// queued something.
#pragma once

#include <cstdint>

namespace duza {

// Message classes by bit of the message code.
inline constexpr uint32_t kIqMsgTls = 0x100;
inline constexpr uint32_t kIqMsgTimer = 0x200;
inline constexpr uint32_t kIqMsgFtp = 0x400;
inline constexpr uint32_t kTimerFired = 0x200;

struct iqEntry {
  void* dst = nullptr;  // the engine context that receives the event
  void* src = nullptr;  // the one that produced it
  uint32_t msgCode = 0;
  uint32_t body[12] = {};
};

template <uint32_t N>
struct iq {
  iqEntry entries[N];
  uint32_t head = 0;
  uint32_t tail = 0;
  uint8_t full = 0;
  uint32_t operations = 0;

  static constexpr uint32_t kSize = N;
  bool empty() const { return head == tail && full == 0; }
  bool isFull() const { return full != 0; }
  // Appends at the tail; false (nothing changes) when the ring is full.
  bool append(const iqEntry& entry) {
    if (isFull()) return false;
    entries[tail] = entry;
    tail = (tail + 1) % N;
    full = tail == head;
    ++operations;
    return true;
  }
  const iqEntry& front() const { return entries[head]; }
  void removeHead() {
    head = (head + 1) % N;
    full = 0;
    ++operations;
  }
};

using iqUnblock = iq<4>;
using iqInterlayer = iq<8>;

// The entry after `cursor` (advanced modulo N), or none at the tail; lists a
// ring from its head.
template <uint32_t N>
const iqEntry* iq_PeekNext(const iq<N>& ring, uint32_t& cursor) {
  cursor = (cursor + 1) % N;
  return cursor == ring.tail ? nullptr : &ring.entries[cursor];
}

const char* getTimerMsgText(uint32_t code);
const char* getTlsgMsgText(uint32_t code);
const char* getFtpMsgText(uint32_t code);
const char* getIqMsgTypeText(uint32_t code);
const char* getIqMsgDetailText(uint32_t code);

}  // namespace duza
