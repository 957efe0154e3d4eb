// A lock in memory that several modules share (the arena): process-shared
// and robust, so that the lock of a module that died holding it is taken
// over by the next one instead of hanging the box. What it guards must be
// complete at every point where its holder could die.
#pragma once

#include <pthread.h>

#include <cerrno>

namespace ose {

// Formats the lock in place (once, by the memory's owner).
inline void init_robust_lock(pthread_mutex_t* lock) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Holds the lock for its scope.
class RobustLocked {
 public:
  explicit RobustLocked(pthread_mutex_t* lock) : lock_(lock) {
    if (pthread_mutex_lock(lock_) == EOWNERDEAD) pthread_mutex_consistent(lock_);
  }
  ~RobustLocked() { pthread_mutex_unlock(lock_); }
  RobustLocked(const RobustLocked&) = delete;
  RobustLocked& operator=(const RobustLocked&) = delete;

 private:
  pthread_mutex_t* lock_;
};

}  // namespace ose
