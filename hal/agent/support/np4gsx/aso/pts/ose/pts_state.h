// The transports' state "one per process": a heap block of the calling
// process, named by a process variable and checked against its owner (a
// process that copied another's variables has none of its own).
#pragma once

#include <new>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "ose/ose.h"

namespace hal {

template <class T>
struct OwnedState {
  ose::PROCESS owner = 0;
  T state{};
};

template <class T>
T* own_state(const char* variable) {
  auto* held = reinterpret_cast<OwnedState<T>*>(ose::get_envp(ose::current_process(), variable));
  return held && held->owner == ose::current_process() ? &held->state : nullptr;
}

// Made (value-initialised) on first use; null when the heap has no room.
template <class T>
T* make_own_state(const char* variable) {
  if (T* state = own_state<T>(variable)) return state;
  void* memory = np_ss_malloc(sizeof(OwnedState<T>), variable);
  if (!memory) return nullptr;
  auto* held = new (memory) OwnedState<T>();
  held->owner = ose::current_process();
  ose::set_envp(held->owner, variable, reinterpret_cast<ose::OSADDRESS>(held));
  return &held->state;
}

}  // namespace hal
