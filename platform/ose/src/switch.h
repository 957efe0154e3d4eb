// The switch of the processor from one context to another, inline: a
// process that blocks should reach the jump through as few calls as
// possible, since every return after a switch is one the processor cannot
// predict. Private to platform/ose.
#pragma once

#include "kernel_impl.h"

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ose::detail {

// What a context that starts or resumes learns of the one it replaced.
struct Landing {
  Context* from;
  Process* dying;  // the replaced process ended: its stack is freed now
};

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

// Hands the processor from `from` (the running context) to `to`. Returns
// when `from` runs again, unless `dying` says it never will.
ALWAYS_INLINE inline void Kernel::transfer(Context* from, Context* to, Process* dying) {
  save_thread_state(from->ts);
  running_ = to;
  current_ = to->owner;
  Landing landing{from, dying};
  switch_begin(dying ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
  land(bctx::jump_fcontext(to->ctx, &landing));
}

ALWAYS_INLINE inline void Kernel::land(bctx::transfer_t t) {
  auto* landing = static_cast<Landing*>(t.data);
  const void* bottom_old = nullptr;
  size_t size_old = 0;
  switch_end(running_->fake_stack, &bottom_old, &size_old);
  if (kSanitized && landing->from == &idle_ && !idle_.stack_bottom) {
    idle_.stack_bottom = bottom_old;
    idle_.stack_size = size_old;
  }
  landing->from->ctx = t.fctx;
  if (landing->dying) bury(landing->dying);
  restore_thread_state(running_->ts);
}

ALWAYS_INLINE inline void Kernel::pass() {
  Process* me = current_;
  Process* next = stopping_ ? nullptr : pick();
  if (next == me) return;
  transfer(&me->context, next ? &next->context : &idle_, nullptr);
}

// Inline too: a send that readies a more urgent process switches here, and
// every frame between the caller and the jump costs a mispredicted return.
ALWAYS_INLINE inline void Kernel::preempt() {
  if (stopping_) return;
  ready_.queue_front(current_);
  pass();
}

ALWAYS_INLINE inline void Kernel::block_current() {
  poll_sometimes();
  if (current_->wait == Wait::none) return;  // what it waits for came meanwhile
  pass();
}

}  // namespace ose::detail
