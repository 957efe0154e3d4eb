// The switch between the stacks of fibers. Our own on x86-64 System V
// (fiber_switch_x86_64.S), so that a process that blocks resumes its caller
// through an indirect jump, which the processor predicts; Boost.Context's
// lower layer elsewhere (fiber_switch_boost.cpp). Private to platform/ose.
#pragma once

#include <cstddef>

extern "C" {

// What a context runs first when it is resumed, on its own stack: its value
// is what that context's ose_fiber_switch returns. Must not throw.
using ose_fiber_resume = void* (*)(void* arg);

// A new context on the stack that ends below `top` (`usable` bytes): its
// first resumption calls ose_fiber_entry(arg) and never returns.
__attribute__((visibility("hidden"))) void* ose_fiber_make(void* top, size_t usable);

// Saves the running context in `*save` and resumes the context `to`, which
// runs its continuation with `arg`. When the saved context is resumed in
// turn, `resume` runs on its stack and ose_fiber_switch returns its value.
// A call that reaches this one by a tail jump returns to its own caller
// straight from the switch.
__attribute__((visibility("hidden"))) void* ose_fiber_switch(void** save, void* to, void* arg, ose_fiber_resume resume);

// The first code of every fiber; defined by the scheduler.
[[noreturn]] __attribute__((visibility("hidden"))) void* ose_fiber_entry(void* kernel);
}
