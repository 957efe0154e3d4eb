// Modules that trade signals in lock-step share one processor of the host.
// Private to platform/ose.
#pragma once

#include <sched.h>

#include <cstdint>

#include "ose/box_channel.h"

namespace ose::detail {

// Where and how the calling thread is scheduled (its processors, its
// policy), read once and put back on a thread later.
class ThreadPlacement {
 public:
  ThreadPlacement();
  bool known() const { return known_; }
  const cpu_set_t& cpus() const { return cpus_; }
  // The calling thread placed so.
  void apply() const;

 private:
  cpu_set_t cpus_;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool known_ = false;
};

// Two modules in lock-step (one sends, waits idle for the other's answer,
// sends again: a transfer through the socket service, a long listing) each
// sleep once per exchange. On different processors every such sleep is an
// idle processor woken by another (the costliest part of an exchange on a
// virtual machine); on one processor the exchange is a switch between them.
// After kStreak exchanges in a row with one peer, none more than kGapNs
// after the one before (records from another peer break the row, and
// records of the peer that came while the module was busy do not count:
// modules that work at once, as a pipeline does, keep their processors),
// the module of the lower slot stays on the processor it runs on, and the
// other joins it; either leaves once kRestNs pass without such an exchange
// (its placement as it was), or the follower when its leader left. The
// link rings a peer on the processor only as the module goes idle
// (link.h), and the peer, woken, takes the processor at once: its answer
// then finds the module awake. Only a module that input on a host
// descriptor woke within kRestNs (the socket service, woken by the
// network) stays as a batch thread: its peer's requests are served while
// the peer goes to sleep, not in its place, for such a module usually
// waits for the network next, and the peer would have run again only to
// sleep. The module publishes its processor in its control block, so that
// a follower finds it and a sender knows whether the peer shares it.
class CpuPairing {
 public:
  static constexpr uint32_t kStreak = 256;
  static constexpr uint64_t kGapNs = 2'000'000;
  static constexpr uint64_t kRestNs = 20'000'000;

  explicit CpuPairing(uint32_t own_slot);

  // The module's control block, once the hub named it.
  void attach(box::ModuleControl* own) { own_ = own; }
  // Records were taken from `peer` (its control block given) in answer to
  // what this module sent it; `outside_input_ns`: when input on a host
  // descriptor last woke a process of the module (0: never).
  void exchanged(uint32_t peer, const box::ModuleControl& control, uint64_t now_ns, uint64_t outside_input_ns);
  // Records came from another module than the peer of the streak.
  void other_records() { streak_ = 0; }
  // The slot of the peer of the streak as a bit; 0 for none.
  uint64_t streak_peer() const { return streak_ ? uint64_t{1} << streak_peer_ : 0; }
  // At each take-in: leaves the processor once the exchanges that kept it
  // ended; `leader` is the control block of the module followed, if any.
  void review(uint64_t now_ns, const box::ModuleControl* leader);
  // Whether the peer of `control` runs on this module's processor: an
  // answer from it cannot come while this module looks for one.
  bool shares_cpu(const box::ModuleControl& control) const {
    return cpu_ >= 0 && control.pinned_cpu.load(std::memory_order_relaxed) == cpu_;
  }
  bool pinned() const { return cpu_ >= 0; }
  // The slot of the module followed; box::kMaxModules for none.
  uint32_t leader() const { return leader_; }

 private:
  void pin(int32_t cpu, bool woken_from_outside);
  void unpin();

  uint32_t own_slot_;
  box::ModuleControl* own_ = nullptr;
  ThreadPlacement free_;  // the thread's placement before any pairing
  int32_t cpu_ = -1;      // the processor the module stays on; -1: free
  uint32_t streak_peer_ = box::kMaxModules;
  uint32_t streak_ = 0;
  uint64_t last_ns_ = 0;      // the last exchange of the streak
  uint64_t led_ns_ = 0;       // the last exchange with a follower
  uint64_t followed_ns_ = 0;  // the last exchange with the leader
  uint32_t leader_ = box::kMaxModules;
};

}  // namespace ose::detail
