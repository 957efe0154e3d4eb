// Checks of what the kernel's internals take on trust from their callers (a
// buffer unlinked from the list it is in, a process queued once, a buffer
// freed once). They are on in unoptimised and sanitizer builds, where a broken
// one ends the program with its place, and cost nothing in the others, where
// these paths are hot. Private to platform/ose.
#pragma once

#if defined(APPLIANCE_SANITIZE) || !defined(__OPTIMIZE__)
#define OSE_CHECK_INVARIANTS 1
#else
#define OSE_CHECK_INVARIANTS 0
#endif

namespace ose::detail {

inline constexpr bool kInvariantsChecked = OSE_CHECK_INVARIANTS;

// Reports "<file>:<line>: kernel invariant broken: <cond>" and aborts.
[[noreturn]] void invariant_broken(const char* cond, const char* file, int line);

}  // namespace ose::detail

#if OSE_CHECK_INVARIANTS
#define OSE_INVARIANT(cond) \
  (__builtin_expect(!!(cond), 1) ? void(0) : ::ose::detail::invariant_broken(#cond, __FILE__, __LINE__))
#else
#define OSE_INVARIANT(cond) ((void)sizeof(cond))
#endif
