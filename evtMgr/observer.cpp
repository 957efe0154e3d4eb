// One observer of the event manager: its window, credits, probe and queue.

#include <cstring>

#include "evtMgr/evt_mgr.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"

namespace evtMgr {
namespace {

// Windows stay in the range of the signed credits.
constexpr uint32_t kLargestWindow = 0x7FFFFFFE;

// A queued event stays only while more than this part of the heap is free,
// and while a further block of this size could still be had.
constexpr uint32_t kHeapReserveShare = 16;
constexpr size_t kHeapProbeBytes = 256;

// The largest buffer the caller's pool holds (0 when it has none).
ose::OSBUFSIZE largest_buffer() {
  static ose::PROCESS known = 0;
  static ose::OSBUFSIZE largest = 0;
  ose::PROCESS self = ose::current_process();
  if (self != known) {
    auto pool = ose::get_poolcb(ose::get_sig_poolid(self));
    largest = pool && !pool->sigsizes.empty() ? pool->sigsizes.back() : 0;
    known = self;
  }
  return largest;
}

// A buffer from the caller's pool, waiting in steps of 10 ms while the pool
// is exhausted; null when the size is above what the pool can ever give.
ose::SIGNAL* wait_alloc(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  if (size > largest_buffer()) return nullptr;
  for (;;) {
    if (ose::SIGNAL* sig = ose::alloc_or_null(size, number)) return sig;
    ose::delay(10);
  }
}

// Whether the heap can spare a block of `bytes` for the queue.
bool heap_allows_queueing() {
  uint32_t total = 0, free_bytes = 0;
  return loadmod::vazi_heap_status(&total, &free_bytes) && free_bytes > total / kHeapReserveShare;
}

// A heap copy of the event (byte count, then the bytes), or null.
uint8_t* queue_entry(ose::SIGNAL* event) {
  if (!heap_allows_queueing()) return nullptr;
  ose::OSBUFSIZE size = ose::sigsize(&event);
  auto* entry = static_cast<uint8_t*>(loadmod::malloc(size + 4));
  if (!entry) return nullptr;
  void* probe = loadmod::malloc(kHeapProbeBytes);
  if (!probe) {
    loadmod::free(entry);
    return nullptr;
  }
  loadmod::free(probe);
  ose::put32(entry, 0, size);
  std::memcpy(entry + 4, event, size);
  return entry;
}

// The signal of the oldest queue entry, which is freed. The entry keeps its
// place while the pool cannot give the buffer.
ose::SIGNAL* take_oldest(std::deque<uint8_t*>& queue) {
  uint8_t* entry = queue.front();
  uint32_t size = ose::get32(entry, 0);
  ose::SIGNAL* sig = wait_alloc(size, ose::get32(entry, 4));
  if (sig) std::memcpy(sig, entry + 4, size);
  queue.pop_front();
  loadmod::free(entry);
  return sig;
}

}  // namespace

ose::SIGNAL* dupsig(ose::SIGNAL* sig) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  ose::SIGNAL* copy = wait_alloc(size, ose::get32(sig, 0));
  if (copy) std::memcpy(copy, sig, size);
  return copy;
}

Observer::Observer(ose::PROCESS process) {
  ose::SIGNAL* death = ose::alloc_or_null(4, EVT_MGR_OBSERVER_DIED);
  if (!death) return;
  attach_ref = ose::attach(&death, process);
  pid = process;
}

Observer::~Observer() {
  if (fc_signal) ose::free_buf(&fc_signal);
  for (uint8_t* entry : queue) loadmod::free(entry);
  if (attach_ref) ose::detach(&attach_ref);
}

void Observer::set_fc(uint32_t n) {
  window = uint32_t((uint64_t{n} + 1) & ~uint64_t{1});
  if (window > kLargestWindow) window = kLargestWindow;
  if (n != 0) {
    credits = int32_t(window);
    if (!fc_signal && !probe_out) {
      fc_signal = ose::alloc_or_null(FC_BYTES, EVT_MGR_FC);
      if (fc_signal) ose::put32(fc_signal, FC_OFF_OBSERVER, pid);
    }
    return;
  }
  if (fc_signal) {
    ose::free_buf(&fc_signal);
    send_events(nullptr);
  }
}

void Observer::send_events(ose::SIGNAL** event) {
  ose::SIGNAL* sig = nullptr;
  if (event) std::swap(sig, *event);
  while (may_send()) {
    if (!sig) {
      if (queue.empty()) break;
      sig = take_oldest(queue);
      if (!sig) continue;  // an entry no buffer of the pool can hold
    }
    ose::send(&sig, pid);
    if (window == 0) continue;
    --credits;
    if (fc_signal && credits == int32_t(window / 2)) {
      ose::send(&fc_signal, pid);
      probe_out = true;
    }
  }
  if (sig) enqueue_event(&sig);  // only when the caller gave one that may not go yet
}

void Observer::enqueue_event(ose::SIGNAL** event) {
  if (queue.empty() && may_send()) {
    send_events(event);
    return;
  }
  if (uint8_t* entry = queue_entry(*event)) queue.push_back(entry);
  ose::free_buf(event);
}

bool Observer::handle_fc_response(ose::SIGNAL** probe) {
  if (!probe_out) return false;
  probe_out = false;
  if (window == 0) return false;  // flow control ended while it was out
  fc_signal = *probe;
  *probe = nullptr;
  credits += int32_t(window / 2);
  send_events(nullptr);
  return true;
}

}  // namespace evtMgr
