// The store's hold on one of its recursive mutexes (the persistence mutex,
// the device mutex; cairn/smdb/smdb_error.h): it may be let go and taken again,
// and goes with the holder.
#pragma once

#include "cairn/platform/ppc/mutex.h"

namespace cairn {

class cdb_lock {
 public:
  // Takes `mutex` when `wanted`.
  cdb_lock(mutex_recursive* mutex, bool wanted) : mutex_(mutex), wanted_(wanted) { take(); }
  ~cdb_lock() { release(); }
  cdb_lock(const cdb_lock&) = delete;
  cdb_lock& operator=(const cdb_lock&) = delete;

  void take() {
    if (!wanted_ || held_) return;
    mutex_->lock();
    held_ = true;
  }
  void release() {
    if (!held_) return;
    mutex_->unlock();
    held_ = false;
  }

 private:
  mutex_recursive* const mutex_;
  const bool wanted_;
  bool held_ = false;
};

}  // namespace cairn
