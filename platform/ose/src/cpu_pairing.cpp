// Modules in lock-step on one processor.

#include "cpu_pairing.h"

namespace ose::detail {

// Counts back-to-back exchanges with one peer and, once the row is long enough, ties the thread to
// a processor shared with that peer. exchanged() builds the row and pins; review() ends the
// pairing when the exchanges stop and puts back the placement read at construction. The two
// modules meet only through pinned_cpu in their control blocks. The scheduler calls name thread 0,
// the calling one, so construction, pinning and release belong on the same thread.
ThreadPlacement::ThreadPlacement() {
  CPU_ZERO(&cpus_);
  known_ = sched_getaffinity(0, sizeof cpus_, &cpus_) == 0;
  policy_ = sched_getscheduler(0);
  if (policy_ < 0 || sched_getparam(0, &param_) != 0) policy_ = -1;
}

void ThreadPlacement::apply() const {
  if (!known_) return;
  sched_setaffinity(0, sizeof cpus_, &cpus_);
  if (policy_ >= 0) sched_setscheduler(0, policy_, &param_);
}

CpuPairing::CpuPairing(uint32_t own_slot) : own_slot_(own_slot) {}

void CpuPairing::exchanged(uint32_t peer, const box::ModuleControl& control, uint64_t now_ns,
                           uint64_t outside_input_ns) {
  if (!free_.known() || peer == own_slot_) return;
  const bool woken_from_outside = outside_input_ns && now_ns - outside_input_ns <= kRestNs;
  if (peer == streak_peer_ && now_ns - last_ns_ <= kGapNs) {
    ++streak_;
  } else {
    streak_peer_ = peer;
    streak_ = 1;
  }
  last_ns_ = now_ns;
  if (streak_ < kStreak) return;
  if (peer > own_slot_) {
    led_ns_ = now_ns;
    if (cpu_ < 0) pin(sched_getcpu(), woken_from_outside);
    return;
  }
  const int32_t leader_cpu = control.pinned_cpu.load(std::memory_order_relaxed);
  // A follower keeps to one leader: a second lower slot is ignored until review() resets leader_
  // to kMaxModules.
  if (leader_cpu < 0 || (leader_ != peer && leader_ != box::kMaxModules)) return;
  leader_ = peer;
  followed_ns_ = now_ns;
  if (cpu_ != leader_cpu) pin(leader_cpu, woken_from_outside);
}

void CpuPairing::review(uint64_t now_ns, const box::ModuleControl* leader) {
  if (cpu_ < 0) return;
  const bool leading = led_ns_ && now_ns - led_ns_ <= kRestNs;
  bool following = leader_ != box::kMaxModules && now_ns - followed_ns_ <= kRestNs;
  if (following && (!leader || leader->pinned_cpu.load(std::memory_order_relaxed) != cpu_)) following = false;
  if (!following) leader_ = box::kMaxModules;
  if (!leading) led_ns_ = 0;
  if (!leading && !following) unpin();
}

void CpuPairing::pin(int32_t cpu, bool woken_from_outside) {
  // A processor outside the thread's original set is refused, so pairing never runs the module
  // where its placement forbade it.
  if (cpu < 0 || !CPU_ISSET(cpu, &free_.cpus())) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return;
  const sched_param none{};
  if (woken_from_outside && sched_getscheduler(0) == SCHED_OTHER) sched_setscheduler(0, SCHED_BATCH, &none);
  cpu_ = cpu;
  if (own_) own_->pinned_cpu.store(cpu, std::memory_order_relaxed);
}

void CpuPairing::unpin() {
  free_.apply();
  cpu_ = -1;
  if (own_) own_->pinned_cpu.store(-1, std::memory_order_relaxed);
}

}  // namespace ose::detail
