// A state of the kit's own for each process that uses it: kept in a signal
// buffer the process owns (so it goes with the process) and named by a
// process variable. A process that copied another's variables has none of
// its own until it makes one.
#pragma once

#include <new>

#include "ose/ose.h"

namespace hw::np4gs3 {

// T leads with {ose::SIGSELECT sigNo; ose::PROCESS owner;}.
template <class T>
T* own_state(const char* variable) {
  auto* state = reinterpret_cast<T*>(ose::get_envp(ose::current_process(), variable));
  return state && state->owner == ose::current_process() ? state : nullptr;
}

// The calling process's state, made (value-initialised) on first use; null
// when no signal buffer can be had.
template <class T>
T* make_own_state(const char* variable, ose::SIGSELECT signo) {
  if (T* state = own_state<T>(variable)) return state;
  ose::SIGNAL* sig = ose::alloc_or_null(sizeof(T), signo);
  if (!sig) return nullptr;
  auto* state = new (sig) T();
  state->sigNo = signo;
  state->owner = ose::current_process();
  ose::set_envp(state->owner, variable, reinterpret_cast<ose::OSADDRESS>(state));
  return state;
}

}  // namespace hw::np4gs3
