// Test doubles of the model's host: a VI as the provider sets it up, with
// a host that writes commands into its window, and a page granted to the
// VI's subscriber; the words of commands and returns.
#pragma once

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::c14 {

// A model of board type 9 with two VI windows, 64 KiB of DLE memory and
// room for `sessions` sessions, `streams` streams and `windows` windows
// (0: the model's two a session), destroyed with its owner: a world holds
// it first, so that it goes last.
struct OwnedModel {
  explicit OwnedModel(uint32_t sessions = kDleSessions, uint32_t streams = kSmmStreams, uint32_t windows = 0)
      : model(c14_create({9, 2, 1 << 16, sessions, streams, windows})) {}
  OwnedModel(const OwnedModel&) = delete;
  OwnedModel& operator=(const OwnedModel&) = delete;
  ~OwnedModel() { c14_destroy(model); }
  C14Model* model;
};

// The subscriber of the doubles' VIs and pages, unless a test names another.
inline constexpr uint32_t kSubscriber = 5;
// A page table entry's owner that grants the page to every subscriber.
inline constexpr uint32_t kSharedPage = 254;
// An auto stream's flags: ENDSESSION, AutoFree.
inline constexpr uint32_t kEndSessionAuto = 2u << 14 | 1u << 13;

// A VI of the model as the provider sets it up, and a host that writes
// commands into its window as the access layer does.
class Vi {
 public:
  // A ring of 2^log2Ring records, its indexes from `start`, on a VI of
  // `subscriber`.
  Vi(C14Model* model, uint32_t vi, uint32_t start = 0, uint32_t log2Ring = 2, uint32_t subscriber = kSubscriber)
      : model_(model), vi_(vi), ringSize_(1u << log2Ring) {
    ring_ = static_cast<uint8_t*>(ose::arena::alloc_pages(4096));
    std::memset(ring_, 0, 4096);
    producer_ = reinterpret_cast<uint32_t*>(ring_ + 64 * ringSize_);
    *producer_ = start;
    uint8_t* regs = c14_map(model, kCmpVi + 32 * vi, 32);
    std::memset(regs, 0, 32);
    ose::put32(regs, 0, log2Ring << 20 | 1u << 9 | subscriber);  // valid
    ose::put32(regs, 16, start);
    ose::put32(regs, 20, start);
    ose::put32(regs, 24, ose::toWord32(ring_));
    ose::put32(regs, 28, ose::toWord32(producer_));
    consumer_ = start;
  }
  ~Vi() { ose::arena::free_pages(ring_, 4096); }

  // Writes the host's words, the message and inline data (the last word on
  // the trigger word) and rings.
  // `callback`: the host's first word (0 names none, as a real VI sends a
  // command that asks no acknowledge).
  void send(const std::vector<uint32_t>& words, uint32_t dma = 0, uint32_t descriptor = 0, uint32_t callback = 0xCA11) {
    uint8_t* window = c14_map(model_, kViWindows + kViWindowBytes * vi_, kViWindowBytes);
    std::vector<uint32_t> all = {callback, 0x4A4D, dma, descriptor};
    all.insert(all.end(), words.begin(), words.end());
    for (size_t i = 0; i + 1 < all.size(); ++i) ose::put32(window, 4 * i, all[i]);
    ose::put32(window, kTriggerWord, all.back());
    c14_doorbell(model_, kViWindows + kViWindowBytes * vi_ + kTriggerWord);
  }
  bool empty() const { return __atomic_load_n(producer_, __ATOMIC_ACQUIRE) == consumer_; }
  // Waits (up to five seconds: the model's own threads post too) for the
  // next record; a failure and a zero record when none came.
  std::vector<uint8_t> await() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (empty()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "no record within five seconds";
        return std::vector<uint8_t>(64, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return take();
  }
  // The next record, consumed and published.
  std::vector<uint8_t> take() {
    const uint8_t* record = ring_ + 64 * (consumer_ & (ringSize_ - 1));
    std::vector<uint8_t> bytes(record, record + 64);
    publish(++consumer_);
    return bytes;
  }
  // Every record the ring holds, consumed with one consumer index.
  std::vector<std::vector<uint8_t>> take_all() {
    std::vector<std::vector<uint8_t>> records;
    for (const uint32_t producer = __atomic_load_n(producer_, __ATOMIC_ACQUIRE); consumer_ != producer; ++consumer_) {
      const uint8_t* record = ring_ + 64 * (consumer_ & (ringSize_ - 1));
      records.emplace_back(record, record + 64);
    }
    publish(consumer_);
    return records;
  }
  void publish(uint32_t head) {
    uint8_t* window = c14_map(model_, kViWindows + kViWindowBytes * vi_, kViWindowBytes);
    ose::put32(window, kResponseHead, head);
    c14_doorbell(model_, kViWindows + kViWindowBytes * vi_ + kResponseHead);
  }
  uint8_t* ring() { return ring_; }

 private:
  C14Model* model_;
  uint32_t vi_;
  uint32_t ringSize_;
  uint8_t* ring_;
  uint32_t* producer_;
  uint32_t consumer_;
};

inline uint32_t stat_of(const std::vector<uint8_t>& record) { return (ose::get32(record.data(), 16) >> 16) & 0x1F; }
inline uint32_t code_of(const std::vector<uint8_t>& record) { return (ose::get32(record.data(), 16) >> 21) & 0x7F; }

inline uint32_t command(uint32_t chip, uint32_t code, uint32_t flags, uint32_t length) {
  return chip << 28 | code << 21 | flags << 16 | length;
}
inline uint32_t msg_word(const std::vector<uint8_t>& record, uint32_t word) {
  return ose::get32(record.data(), 16 + 4 * word);
}

// A page of the arena granted to `subscriber`, for GetObject buffers and blocks.
class GrantedPage {
 public:
  explicit GrantedPage(C14Model* model, uint32_t subscriber = kSubscriber)
      : bytes_(static_cast<uint8_t*>(ose::arena::alloc_pages(4096))) {
    std::memset(bytes_, 0xEE, 4096);
    const uint32_t address = ose::toWord32(bytes_);
    const uint32_t index = ((address >> 12) & 0x7FF8) | ((address >> 27) & 7);
    ose::put32(c14_map(model, kPageTable + 4 * index, 4), 0, 0x80000000 | subscriber);
  }
  ~GrantedPage() { ose::arena::free_pages(bytes_, 4096); }
  uint8_t* at(uint32_t offset) { return bytes_ + offset; }
  uint32_t address(uint32_t offset) { return ose::toWord32(bytes_ + offset); }

 private:
  uint8_t* bytes_;
};

// The datagrams waiting on an interrupt or wake descriptor, drained.
inline int datagrams(int fd) {
  int n = 0;
  char byte[16];
  while (recv(fd, byte, sizeof byte, MSG_DONTWAIT) > 0) ++n;
  return n;
}

inline void post_goc(Vi& vi, GrantedPage& page, uint32_t offset, uint32_t bytes, uint32_t tag) {
  vi.send({command(2, kGetObjC, 0, 0), tag, 5u << 24}, page.address(offset), 1u << 26 | bytes);
}

// A parser restart behind `entity` bytes of body; `next` asks for the next
// object (GetNextEntity), else the restart only finds the body's end.
inline void restart(Vi& vi, uint32_t session, uint32_t entity, bool next = true) {
  vi.send({command(2, 19, next ? 0x1B : 0x19, 0x8000), 0x40, session, entity, 7u << 12});
}
// The restart behind an object whose body the DLE scans for its end (the
// HTTP engine's: AckOnEoe, ExtendEoe, SplitStream and ScanMode `mode`).
inline void restart_scan(Vi& vi, uint32_t session, uint32_t mode) {
  vi.send({command(2, 19, 0x19, 0x8000 | mode << 12), 0x41, session, 0, 7u << 12});
}
// A global counter of the DLE (R_DleGblCntrs).
inline uint32_t dle_counter(C14Model* model, DleGblCounter counter) {
  return ose::get32(c14_register(model, kDleGblCntrs + 4 * uint32_t(counter), 4), 0);
}

}  // namespace hw::c14
