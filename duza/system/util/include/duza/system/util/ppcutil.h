// The processor helpers, as this processor (x86-64) has them: the caller's
// code and stack positions for diagnostic lines, and a calibrated busy
// delay.
#pragma once

#include <cstdint>

namespace duza {

// The address just behind the call of current_pc in its caller.
[[gnu::noinline]] uintptr_t current_pc();
// The caller's stack pointer.
[[gnu::noinline]] uintptr_t stack_pointer();
// The caller's frame pointer: where its frame's back chain starts (0 when
// the frame keeps none).
[[gnu::noinline]] uintptr_t back_pointer();
// Where the caller returns to.
[[gnu::noinline]] uintptr_t return_address();

// A busy delay of `count` passes of 200 instructions (197 no-operations, the
// count's decrement, compare and jump), for calibrating the processor's speed
// against the time base. A count of 0 does nothing.
void asmloop(uint32_t count);

}  // namespace duza
