// What the parts of the runtime share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "ose/ose.h"

namespace loadmod {

// Formats (the system's formatter) onto the caller's descriptor 1.
void vazi_print(const char* format, ...);

// Whether a signal numbered as an attach return came from the kernel: its
// sender, the watched process, is dead.
bool is_death_notice(ose::PROCESS sender);

// 252 for a started process (the control process's loop).
void vazi_process_died(ose::SIGNAL** sig);

// Records of the module named in signals by a number, never by address.
// Numbers are not reused.
template <class T>
class HandleTable {
 public:
  uint32_t add(T* record) {
    records_[++last_] = record;
    return last_;
  }
  T* find(uint32_t handle) const {
    auto it = records_.find(handle);
    return it == records_.end() ? nullptr : it->second;
  }
  void remove(uint32_t handle) { records_.erase(handle); }
  void clear() { records_.clear(); }

 private:
  std::map<uint32_t, T*> records_;
  uint32_t last_ = 0;
};

// The module heap and its regions: set up by init_system_kos_heap (the
// frame, before main), else on first use. Regions are registered with
// "mms_cleanup" under `region_owner` (the module's main), so that they go
// back when the module dies.
extern bool vazi_frame_started;

// Whether [p, p + n) lies inside one live region of the module.
bool vazi_region_holds(const void* p, size_t n);
extern ose::PROCESS region_owner;

}  // namespace loadmod
