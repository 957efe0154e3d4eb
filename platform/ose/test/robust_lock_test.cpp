// The lock of shared memory: it excludes, whether its taker got it while
// trying or only after sleeping on it, a holder that died hands it on, and
// a holder lets it go around a system call and has it back after.

#include "ose/robust_lock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ose {
namespace {

// A lock in memory a forked process shares.
struct SharedLock {
  SharedLock() {
    void* at = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    lock = static_cast<pthread_mutex_t*>(at);
    init_robust_lock(lock);
  }
  ~SharedLock() {
    pthread_mutex_destroy(lock);
    munmap(lock, sizeof(pthread_mutex_t));
  }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  pthread_mutex_t* lock;
};

TEST(RobustLock, TwoThreadsThatTakeItInTurnNeverOverlap) {
  SharedLock shared;
  constexpr int kRounds = 200000;
  long counted = 0;  // plain: only the lock keeps the two from losing counts
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto count = [&] {
    for (int i = 0; i < kRounds; ++i) {
      RobustLocked held(shared.lock);
      if (inside.fetch_add(1) != 0) overlapped = true;
      ++counted;
      inside.fetch_sub(1);
    }
  };
  std::thread other(count);
  count();
  other.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counted, 2L * kRounds);
}

TEST(RobustLock, ATakerWaitsForAHolderThatKeepsItLongerThanItsTries) {
  SharedLock shared;
  std::atomic<bool> holding{false}, released{false}, taken{false};
  std::thread holder([&] {
    RobustLocked held(shared.lock);
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
  });
  while (!holding) std::this_thread::yield();
  {
    RobustLocked held(shared.lock);
    taken = released.load();
  }
  holder.join();
  EXPECT_TRUE(taken) << "taken while the holder still held it";
}

TEST(RobustLock, AHolderThatDiedHandsItToTheNextTakerInAUsableState) {
  SharedLock shared;
  const pid_t child = fork();
  if (child == 0) {
    pthread_mutex_lock(shared.lock);
    _exit(0);  // dies holding it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  { RobustLocked held(shared.lock); }
  // Made consistent and unlocked again: a plain take succeeds.
  ASSERT_EQ(pthread_mutex_trylock(shared.lock), 0);
  pthread_mutex_unlock(shared.lock);
}

TEST(RobustLock, AHolderLetsItGoForAScopeAndHasItBackAfter) {
  SharedLock shared;
  RobustLocked held(shared.lock);
  const auto anotherTakes = [&] {
    bool took = false;
    std::thread([&] {
      took = try_robust_lock(shared.lock);
      if (took) pthread_mutex_unlock(shared.lock);
    }).join();
    return took;
  };
  {
    RobustUnlocked free(shared.lock);
    EXPECT_TRUE(anotherTakes());
  }
  EXPECT_FALSE(anotherTakes());
}

}  // namespace
}  // namespace ose
