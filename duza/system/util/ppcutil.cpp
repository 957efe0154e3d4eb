// The processor helpers on x86-64.
#include "duza/system/util/ppcutil.h"

namespace duza {
namespace {

// How far above a frame its caller's frame may lie and still be taken for
// one: a frame chain that leaves the stack is not followed.
constexpr uintptr_t kFrameReach = 1u << 20;

}  // namespace

uintptr_t current_pc() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

uintptr_t stack_pointer() {
  // This function's frame: its saved frame pointer and the return address
  // lie on top of the caller's stack.
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 2 * sizeof(void*);
}

uintptr_t back_pointer() {
  // The frame pointer this function saved is the caller's.
  return *static_cast<const uintptr_t*>(__builtin_frame_address(0));
}

uintptr_t return_address() {
  const uintptr_t own = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uintptr_t caller = *reinterpret_cast<const uintptr_t*>(own);
  // A caller built without frame pointers leaves no chain to follow.
  if (caller <= own || caller - own > kFrameReach) return 0;
  return reinterpret_cast<const uintptr_t*>(caller)[1];
}

void asmloop(uint32_t count) {
  for (; count != 0; --count) {
    // 197 no-operations: with the decrement, compare and jump, 200 a pass.
    asm volatile(".rept 197\n\tnop\n\t.endr" ::: "memory");
  }
}

}  // namespace duza
