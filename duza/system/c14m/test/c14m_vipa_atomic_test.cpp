// The lock service "vipaAtomicAccess" of a booted control point, asked by
// processes of the test: one holder at a time in queue order, the holder's
// end releasing the lock, and the misuses that end the slice.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "ose/test_kernel.h"

namespace duza::c14m {
namespace {

using test::C14mWorld;

// The test to a client: send the signal numbered +4 to the lock service.
// The client to the test: the grant it got.
constexpr ose::SIGSELECT kSendToLock = 0x7E90, kClientGranted = 0x7E91;

// A process of the card that asks the lock service as the test tells it.
class Client {
 public:
  Client(C14mWorld& world, const char* name, ose::PROCESS lock) {
    const ose::PROCESS test = ose::current_process();
    pid_ = ose::test::spawn(
        name, 16, [test, lock] { serve(test, lock); }, world.card());
  }
  ~Client() {
    if (pid_ != 0) ose::kill_proc(pid_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void request() { tell(kVipaLockRequest); }
  void release() { tell(kVipaLockRelease); }
  // Whether a grant came within `ms`.
  bool granted(ose::OSTIME ms = 2000) {
    const ose::SIGSELECT sel[] = {1, kClientGranted};
    ose::SIGNAL* sig = ose::receive_from(ms, sel, pid_);
    if (sig == nullptr) return false;
    ose::free_buf(&sig);
    return true;
  }
  void kill() {
    ose::kill_proc(pid_);
    pid_ = 0;
  }
  ose::PROCESS pid() const { return pid_; }

 private:
  void tell(ose::SIGSELECT number) {
    ose::SIGNAL* sig = ose::alloc(8, kSendToLock);
    ose::put32(sig, 4, number);
    ose::send(&sig, pid_);
  }
  static void serve(ose::PROCESS test, ose::PROCESS lock) {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = ose::get32(sig, 0);
      if (number == kSendToLock && ose::sender(&sig) == test) {
        ose::SIGNAL* out = ose::alloc(8, ose::get32(sig, 4));
        ose::send(&out, lock);
      } else if (number == kVipaLockGranted && ose::sender(&sig) == lock) {
        ose::test::send_new(kClientGranted, test);
      }
      ose::free_buf(&sig);
    }
  }
  ose::PROCESS pid_ = 0;
};

// The lock service of a booted control point.
ose::PROCESS boot(C14mWorld& world) {
  world.startByLsm();
  EXPECT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
  return gC14MgrData.vipaMgr.atomicAccess;
}

TEST(VipaAtomic, TheLockGoesToOneProcessAtATimeInTheOrderOfTheRequests) {
  C14mWorld::run({}, [](C14mWorld& world) {
    const ose::PROCESS lock = boot(world);
    ASSERT_NE(lock, 0u);
    Client a(world, "a", lock), b(world, "b", lock), c(world, "c", lock);
    a.request();
    ASSERT_TRUE(a.granted());
    b.request();
    c.request();
    EXPECT_FALSE(b.granted(100));
    a.release();
    EXPECT_TRUE(b.granted());
    EXPECT_FALSE(c.granted(100));
    b.release();
    EXPECT_TRUE(c.granted());
    c.release();
    a.request();
    EXPECT_TRUE(a.granted()) << "released again";
    EXPECT_TRUE(world.quiet_texts(100).empty());
  });
}

// The holder's end releases the lock with a line; the next request is
// granted.
TEST(VipaAtomic, AHolderThatEndsReleasesTheLock) {
  C14mWorld::run({}, [](C14mWorld& world) {
    const ose::PROCESS lock = boot(world);
    ASSERT_NE(lock, 0u);
    Client a(world, "a", lock), b(world, "b", lock);
    a.request();
    ASSERT_TRUE(a.granted());
    b.request();
    EXPECT_FALSE(b.granted(100));
    char holder[16];
    std::snprintf(holder, sizeof holder, "0x%x", unsigned(a.pid()));
    a.kill();
    EXPECT_TRUE(b.granted());
    EXPECT_NE(world.ring().find(std::string("vipaAtomicAccess: lock holder pid ") + holder + " ended: lock released"),
              std::string::npos)
        << world.ring();
    b.release();
    EXPECT_TRUE(world.quiet_texts(100).empty());
    EXPECT_FALSE(C14mWorld::stops(lock));
  });
}

// The misuses: each raises its text and ends the slice (the monitor is
// asked for a reset by the lock service, which stops); a release of another
// process while the lock is held waits in the queue until it is released.
TEST(VipaAtomic, ASecondRequestOfTheHolderOrAReleaseWhileUnlockedEndsTheSlice) {
  struct Case {
    const char* name;
    bool heldByA;
    void (*misuse)(C14mWorld& world, Client& a, Client& b);
    const char* text;
  };
  const std::string unlocked = "CRITICAL ERROR! Rcvd RELEASE in the UNLOCKED state!";
  const Case cases[] = {
      {"a second request of the holder", true, [](C14mWorld&, Client& a, Client&) { a.request(); },
       "CRITICAL ERROR! Process requested atomicLock when it already had one outstanding!"},
      {"a release while unlocked", false, [](C14mWorld&, Client& a, Client&) { a.release(); }, unlocked.c_str()},
      {"another's release, taken once the holder released", true,
       [](C14mWorld& world, Client& a, Client& b) {
         b.release();
         b.request();
         EXPECT_FALSE(b.granted(100)) << "a's lock taken by b's release";
         EXPECT_TRUE(world.quiet_texts(100).empty());
         a.release();
       },
       unlocked.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    C14mWorld::run({}, [&](C14mWorld& world) {
      const ose::PROCESS lock = boot(world);
      ASSERT_NE(lock, 0u);
      Client a(world, "a", lock), b(world, "b", lock);
      if (c.heldByA) {
        a.request();
        ASSERT_TRUE(a.granted());
      }
      c.misuse(world, a, b);
      const std::vector<duza::test::SeenOsmEvent> seen = world.until(c14m_detected_error_fatal);
      ASSERT_GE(seen.size(), 2u);
      const std::string raised = "Internal application error detected - " + std::string(c.text) + " (";
      EXPECT_EQ(seen[seen.size() - 2].text.rfind(raised, 0), 0u) << seen[seen.size() - 2].text;
      // After C14M's own report of its boot.
      test::LsmReport report = world.lsmReport();
      while (report.from != 0 && report.from != lock) report = world.lsmReport();
      EXPECT_EQ(report.from, lock);
      EXPECT_EQ(report.status, 1u) << "a reset asked";
      EXPECT_TRUE(C14mWorld::stops(lock));
      ose::kill_proc(lock);
    });
  }
}

}  // namespace
}  // namespace duza::c14m
