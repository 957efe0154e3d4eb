// The NP's side of the GP queues in D6: it consumes the transmit queue and
// the receive-buffer queues and produces the received-frame queues. It
// trusts nothing the host wrote: the block, every ring and every buffer
// must lie in the D6 window.

#include <atomic>
#include <cstring>

#include "np_model_state.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

// The host's control block, checked against the window.
class Block {
 public:
  // Each check returns early and leaves cb_ null, so open() is false unless all of them passed.
  // Callers build a Block per operation, which repeats the checks each time.
  explicit Block(const NpDevice* np) : start_(window(np) + NP_D6_OFFSET), end_(start_ + NP_D6_BYTES) {
    const uint32_t address = mailbox(np, GP_MBX_CONTROL_BLOCK).load();
    auto* cb = reinterpret_cast<uint8_t*>(uintptr_t(address));
    // Alignment and range come before the first read through cb, as the address is whatever the
    // mailbox holds.
    if (address % 8 || cb < start_ || cb > end_ - GP_RINGS_OFFSET) return;
    if (ose::get32(cb, 0) != GP_CB_MAGIC) return;
    // The acquire load keeps the descriptor reads below from moving ahead of the state check.
    if (std::atomic_ref(*reinterpret_cast<uint32_t*>(cb + GP_CB_STATE)).load(std::memory_order_acquire) !=
        GP_STATE_OPEN)
      return;
    for (uint32_t q = 0; q < GP_QUEUES; ++q) {
      const uint8_t* d = cb + GP_CB_QUEUES + q * GP_QUEUE_DESC;
      const uint64_t ring = ose::get32(d, 0), entries = ose::get32(d, 4);
      // The 64-bit operands keep entries * GP_ENTRY from wrapping. Zero entries are refused
      // because slot() divides by the count.
      if (ring < GP_RINGS_OFFSET || !entries || cb + ring + entries * GP_ENTRY > end_) return;
    }
    cb_ = cb;
  }
  bool open() const { return cb_ != nullptr; }
  uint8_t* cb() const { return cb_; }

  uint32_t entries(uint32_t q) const { return ose::get32(desc(q), 4); }
  std::atomic_ref<uint32_t> head(uint32_t q) const { return count(q, 8); }
  std::atomic_ref<uint32_t> tail(uint32_t q) const { return count(q, 12); }
  // Heads and tails are running counts, reduced to a ring position only here: count 10 in a ring
  // of 8 is slot 2.
  uint8_t* slot(uint32_t q, uint32_t n) const { return cb_ + ose::get32(desc(q), 0) + (n % entries(q)) * GP_ENTRY; }
  // A buffer of `length` bytes at a host address, when it lies in the window.
  uint8_t* buffer(uint32_t address, uint32_t length) const {
    auto* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
    // Compares the length with the room left instead of adding it to p, which could overflow. With
    // 100 bytes left, a length of 100 passes and 101 gives null.
    return p >= start_ && p <= end_ && length <= uint64_t(end_ - p) ? p : nullptr;
  }

 private:
  const uint8_t* desc(uint32_t q) const { return cb_ + GP_CB_QUEUES + q * GP_QUEUE_DESC; }
  std::atomic_ref<uint32_t> count(uint32_t q, uint32_t at) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(cb_ + GP_CB_QUEUES + q * GP_QUEUE_DESC + at));
  }
  uint8_t* start_;
  uint8_t* end_;
  // Null until the constructor's checks pass; the queue accessors may be used only when open() is
  // true.
  uint8_t* cb_ = nullptr;
};

struct Entry {
  uint32_t buffer, correlator, length;
};
// Copies the entry out, so the values checked are the values used even if the host rewrites the
// slot meanwhile.
Entry read_entry(const uint8_t* e) { return {ose::get32(e, 0), ose::get32(e, 4), ose::get32(e, 8)}; }

// The receive-buffer queues that feed a received-frame queue, small first.
std::pair<uint32_t, uint32_t> buffer_queues(gp_queue_t queue) {
  return queue == GP_Q_RCV_C ? std::pair{uint32_t(GP_Q_RBA_SC), uint32_t(GP_Q_RBA_LC)}
                             : std::pair{uint32_t(GP_Q_RBA_SD), uint32_t(GP_Q_RBA_LD)};
}

}  // namespace

// Rings the doorbell even when no open block can take the code. It takes no lock, since its
// callers here already hold txLock or rxLock.
void np_gp_fatal(NpDevice* np, uint32_t code) {
  const Block block(np);
  if (block.open()) ose::put32(block.cb(), GP_CB_FATAL, code);
  np_ring_e2h(np, GPH_FATAL_ERROR);
}

// The sink gets a pointer into the window, not a copy, and runs under txLock. The result counts
// every entry consumed, including those with a bad buffer.
uint32_t np_gp_take_transmits(NpDevice* np, const std::function<void(const uint8_t*, uint32_t)>& sink) {
  NpState* s = state(np);
  ose::RobustLocked held(&s->txLock);
  const Block block(np);
  if (!block.open()) return 0;
  const uint32_t consumed = block.tail(GP_Q_XMIT).load(std::memory_order_relaxed);
  // The acquire load makes the entries the host wrote before raising the head visible to the loop.
  const uint32_t produced = block.head(GP_Q_XMIT).load(std::memory_order_acquire);
  // Unsigned subtraction stays right when the counts wrap: consumed 0xFFFFFFFE and produced 1 give
  // 3. More than the ring holds means the counts are corrupt.
  if (produced - consumed > block.entries(GP_Q_XMIT)) {
    np_gp_fatal(np, NP_GP_FATAL_QUEUES);
    return 0;
  }
  for (uint32_t n = consumed; n != produced; ++n) {
    const Entry e = read_entry(block.slot(GP_Q_XMIT, n));
    if (const uint8_t* frame = block.buffer(e.buffer, e.length)) {
      sink(frame, e.length);
      ++s->counters.transmitted;
    } else {
      ++s->counters.transmitErrors;
    }
    // The slot is released only after the sink has returned, as the host may then reuse it. A bad
    // entry is released too, so it cannot block the queue.
    block.tail(GP_Q_XMIT).store(n + 1, std::memory_order_release);
  }
  if (produced != consumed) np_ring_e2h(np, GPH_TRANSMIT_COMPLETE);
  return produced - consumed;
}

bool np_gp_send_up(NpDevice* np, gp_queue_t queue, const uint8_t* frame, uint32_t length) {
  NpState* s = state(np);
  ose::RobustLocked held(&s->rxLock);
  const Block block(np);
  if (!block.open() || (queue != GP_Q_RCV_C && queue != GP_Q_RCV_D)) return false;
  // The roles are reversed from transmit: here the NP raises the head and the host the tail.
  const uint32_t posted = block.head(queue).load(std::memory_order_relaxed);
  const uint32_t taken = block.tail(queue).load(std::memory_order_acquire);
  if (posted - taken > block.entries(queue)) {
    np_gp_fatal(np, NP_GP_FATAL_QUEUES);
    return false;
  }
  if (posted - taken == block.entries(queue)) {
    ++s->counters.queueFull;
    return false;
  }
  const auto [small, large] = buffer_queues(queue);
  // The large queue is tried when the small one is empty or its next buffer is too short. Only the
  // oldest buffer of each queue is considered.
  for (const uint32_t rba : {small, large}) {
    const uint32_t used = block.tail(rba).load(std::memory_order_relaxed);
    const uint32_t given = block.head(rba).load(std::memory_order_acquire);
    if (given - used > block.entries(rba)) {
      np_gp_fatal(np, NP_GP_FATAL_QUEUES);
      return false;
    }
    if (given == used) continue;
    const Entry e = read_entry(block.slot(rba, used));
    // The tail has not moved yet, so the buffer stays queued for a shorter frame.
    if (e.length < length) continue;
    uint8_t* into = block.buffer(e.buffer, e.length);
    if (!into) {
      np_gp_fatal(np, NP_GP_FATAL_QUEUES);
      return false;
    }
    std::memcpy(into, frame, length);
    uint8_t* post = block.slot(queue, posted);
    ose::put32(post, 0, e.buffer);
    ose::put32(post, 4, e.correlator);
    ose::put32(post, 8, length);
    // Frame and entry are written before these release stores, so a host that sees the new head
    // sees both complete.
    block.tail(rba).store(used + 1, std::memory_order_release);
    block.head(queue).store(posted + 1, std::memory_order_release);
    ++s->counters.received;
    np_ring_e2h(np, queue == GP_Q_RCV_C ? GPH_RECEIVE_CONTROL : GPH_RECEIVE_DATA);
    return true;
  }
  // Reached when neither queue offered a buffer that is long enough; the frame is not kept for a
  // retry.
  ++s->counters.noBuffers;
  np_ring_e2h(np, GPH_NO_BUFFERS);
  return false;
}

}  // namespace hw::np4gs3
