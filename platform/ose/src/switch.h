// The switch of the processor from one context to another, inline: a
// process that blocks reaches the switch through no call of its own, and a
// blocking call ends with the switch, so that the processor predicts where
// the resumed process goes on (fiber_switch.h). Private to platform/ose.
#pragma once

#include <type_traits>

#include "fiber_switch.h"
#include "kernel_impl.h"

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ose::detail {

#if defined(APPLIANCE_SANITIZE)
inline constexpr bool kSanitized = true;  // the sanitizers follow the stacks
inline void switch_begin(void** fake_stack, const void* bottom, size_t size) {
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
}
inline void switch_end(void* fake_stack, const void** bottom_old, size_t* size_old) {
  __sanitizer_finish_switch_fiber(fake_stack, bottom_old, size_old);
}
#else
inline constexpr bool kSanitized = false;
inline void switch_begin(void**, const void*, size_t) {}
inline void switch_end(void*, const void**, size_t*) {}
#endif

struct EhGlobals {  // the C++ ABI's per-thread exception record
  void* caught_exceptions;
  unsigned int uncaught_exceptions;
};

ALWAYS_INLINE inline void Kernel::save_thread_state(ThreadState& ts) {
  ts.err = *errno_;
  auto* g = static_cast<EhGlobals*>(eh_globals_);
  ts.caught_exceptions = g->caught_exceptions;
  ts.uncaught_exceptions = g->uncaught_exceptions;
}

ALWAYS_INLINE inline void Kernel::restore_thread_state(const ThreadState& ts) {
  auto* g = static_cast<EhGlobals*>(eh_globals_);
  g->caught_exceptions = ts.caught_exceptions;
  g->uncaught_exceptions = ts.uncaught_exceptions;
  *errno_ = ts.err;
}

// Hands the processor from `from` (the running context) to `to`. When
// `from` runs again, unless `dying` says it never will, the call returns
// what `After` makes of its wait. Every call of this one inlines to a call
// of the switch: in a call that ends with it, a tail jump, so the caller's
// caller is resumed straight from the switch.
template <auto After>
ALWAYS_INLINE inline auto Kernel::switch_to(Context* from, Context* to, Process* dying) {
  using Result = decltype((this->*After)());
  static_assert(std::is_void_v<Result> || std::is_pointer_v<Result>, "a switch returns what fits the switch's value");
  save_thread_state(from->ts);
  running_ = to;
  current_ = to->owner;
  landing_ = Landing{from, dying};
  switch_begin(dying ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
  void* result = ose_fiber_switch(&from->sp, to->sp, this, &resumed<After>);
  if constexpr (!std::is_void_v<Result>) return static_cast<Result>(result);
}

// A context's continuation: it lands, then `After` makes its call's value.
template <auto After>
void* Kernel::resumed(void* kernel) noexcept {
  auto& k = *static_cast<Kernel*>(kernel);
  k.land();
  if constexpr (std::is_void_v<decltype((k.*After)())>) {
    (k.*After)();
    return nullptr;
  } else {
    return (k.*After)();
  }
}

ALWAYS_INLINE inline void Kernel::land() {
  const void* bottom_old = nullptr;
  size_t size_old = 0;
  switch_end(running_->fake_stack, &bottom_old, &size_old);
  if (kSanitized && landing_.from == &idle_ && !idle_.stack_bottom) {
    idle_.stack_bottom = bottom_old;
    idle_.stack_size = size_old;
  }
  if (landing_.dying) bury(landing_.dying);
  restore_thread_state(running_->ts);
}

ALWAYS_INLINE inline void Kernel::transfer(Context* from, Context* to, Process* dying) {
  switch_to<&Kernel::go_on>(from, to, dying);
}

// The processor passes to the most urgent ready process, or to the idle
// loop; the caller then returns what `After` makes of its turn.
template <auto After>
ALWAYS_INLINE inline auto Kernel::pass_then() {
  Process* me = current_;
  Process* next = stopping_ ? nullptr : pick();
  if (next == me) return (this->*After)();
  return switch_to<After>(&me->context, next ? &next->context : &idle_, nullptr);
}

ALWAYS_INLINE inline void Kernel::pass() { pass_then<&Kernel::go_on>(); }

// Inline too: a send that readies a more urgent process switches here, and
// ends with the switch.
ALWAYS_INLINE inline void Kernel::preempt() {
  if (stopping_) return;
  ready_.queue_front(current_);
  pass();
}

// The caller waits (its `wait` says for what); its call returns what
// `After` makes of the wait once it ended. A poll that is due goes out of
// line, so that the way to the switch makes no call and keeps to registers
// it need not save.
template <auto After>
ALWAYS_INLINE inline auto Kernel::block_then() {
  if (__builtin_expect(events_.count_switch(), 0)) return poll_then_block<After>();
  return wait_then<After>();
}

template <auto After>
__attribute__((noinline)) auto Kernel::poll_then_block() {
  if (events_.poll_due()) poll_now();
  return wait_then<After>();
}

template <auto After>
ALWAYS_INLINE inline auto Kernel::wait_then() {
  if (current_->wait == Wait::none) return (this->*After)();  // what it waits for came meanwhile
  return pass_then<After>();
}

ALWAYS_INLINE inline void Kernel::block_current() { block_then<&Kernel::go_on>(); }

}  // namespace ose::detail
