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

// Takes the lock only if no one holds it (taking over one whose holder
// died); whether it was taken.
inline bool try_robust_lock(pthread_mutex_t* lock) {
  const int result = pthread_mutex_trylock(lock);
  if (result == EOWNERDEAD) pthread_mutex_consistent(lock);
  return result == 0 || result == EOWNERDEAD;
}

// How often a taker tries a held lock before it sleeps on it. Holders keep
// these locks for microseconds (a command, a pass over sockets): a few
// tries spare both threads the system calls of a contended lock, the
// taker's sleep and the holder's wake at its unlock.
inline constexpr int kRobustLockTries = 100;

// Takes the lock, a few tries first, then asleep until it is free.
inline void robust_lock(pthread_mutex_t* lock) {
  for (int i = 0; i < kRobustLockTries; ++i) {
    if (try_robust_lock(lock)) return;
    __builtin_ia32_pause();  // lets the sibling hyperthread run while this one only looks
  }
  if (pthread_mutex_lock(lock) == EOWNERDEAD) pthread_mutex_consistent(lock);
}

// Holds the lock for its scope.
class RobustLocked {
 public:
  explicit RobustLocked(pthread_mutex_t* lock) : lock_(lock) { robust_lock(lock_); }
  ~RobustLocked() { pthread_mutex_unlock(lock_); }
  RobustLocked(const RobustLocked&) = delete;
  RobustLocked& operator=(const RobustLocked&) = delete;

 private:
  pthread_mutex_t* lock_;
};

// Lets a lock its thread holds go for its scope, and takes it again at its
// end: for a holder's system call that needs nothing the lock guards, so
// that others take the lock meanwhile. The call's errno outlives the
// retaking.
class RobustUnlocked {
 public:
  explicit RobustUnlocked(pthread_mutex_t* lock) : lock_(lock) { pthread_mutex_unlock(lock_); }
  ~RobustUnlocked() {
    const int error = errno;
    robust_lock(lock_);
    errno = error;
  }
  RobustUnlocked(const RobustUnlocked&) = delete;
  RobustUnlocked& operator=(const RobustUnlocked&) = delete;

 private:
  pthread_mutex_t* lock_;
};

}  // namespace ose
