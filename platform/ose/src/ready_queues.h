// The processor's ready queues. Private to platform/ose.
#pragma once

#include <cstdint>

#include "invariant.h"
#include "records.h"

namespace ose::detail {

// One queue per level, oldest first: level = priority for prioritized
// processes, 32 + priority for background ones, so a lower level is more
// urgent. A process is on the queue of its `level` exactly when its `queued`
// is set, linked through ready_next and ready_prev; bit n of the mask is set
// exactly when level n's queue is not empty.
class ReadyQueues {
 public:
  static constexpr int kLevels = 64;

  bool empty() const { return mask_ == 0; }
  // The most urgent level that holds a process; the queues must not be empty.
  int top_level() const { return __builtin_ctzll(mask_); }
  bool more_urgent_than(int level) const { return mask_ && top_level() < level; }

  // Queues p behind the processes of its level; p must be on no queue.
  void queue_back(Process* p) {
    OSE_INVARIANT(!p->queued && p->runnable());
    int level = p->level;
    p->queued = true;
    p->ready_next = nullptr;
    p->ready_prev = tail_[level];
    if (tail_[level])
      tail_[level]->ready_next = p;
    else
      head_[level] = p;
    tail_[level] = p;
    mask_ |= uint64_t{1} << level;
  }

  // Queues p before the processes of its level; p must be on no queue.
  void queue_front(Process* p) {
    OSE_INVARIANT(!p->queued);
    int level = p->level;
    p->queued = true;
    p->ready_prev = nullptr;
    p->ready_next = head_[level];
    if (head_[level])
      head_[level]->ready_prev = p;
    else
      tail_[level] = p;
    head_[level] = p;
    mask_ |= uint64_t{1} << level;
  }

  // Takes p off its queue, if it is on one.
  void remove(Process* p) {
    if (!p->queued) return;
    int level = p->level;
    (p->ready_prev ? p->ready_prev->ready_next : head_[level]) = p->ready_next;
    (p->ready_next ? p->ready_next->ready_prev : tail_[level]) = p->ready_prev;
    if (!head_[level]) mask_ &= ~(uint64_t{1} << level);
    p->queued = false;
    p->ready_next = p->ready_prev = nullptr;
  }

  // Takes the oldest process of the most urgent level off its queue; null
  // when every queue is empty.
  Process* pick() {
    if (!mask_) return nullptr;
    int level = top_level();
    Process* p = head_[level];
    head_[level] = p->ready_next;
    if (p->ready_next) {
      p->ready_next->ready_prev = nullptr;
    } else {
      tail_[level] = nullptr;
      mask_ &= ~(uint64_t{1} << level);
    }
    p->queued = false;
    p->ready_next = nullptr;
    return p;
  }

 private:
  Process* head_[kLevels] = {};
  Process* tail_[kLevels] = {};
  uint64_t mask_ = 0;
};

}  // namespace ose::detail
