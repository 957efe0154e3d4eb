// Mutexes between processes: waiting while another process holds one across
// a kernel call, recursion, a holder that was killed, the global mutex that
// does nothing, and the transaction lock with its party.
#include <string>
#include <vector>

#include "cairn/platform/ppc/mutex.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using namespace ose::test;
using Events = std::vector<std::string>;

// A process that takes the mutex, holds it across a delay and records when
// it has it.
template <class Mutex>
void contend(Mutex& m, Events& events, const std::string& name, ose::OSTIME hold) {
  spawn(name.c_str(), 16, [&m, &events, name, hold] {
    m.lock();
    events.push_back(name + " has it");
    ose::delay(hold);
    events.push_back(name + " lets go");
    m.unlock();
  });
}

TEST(Mutex, AnotherProcessWaitsWhileTheHolderPassesTheProcessor) {
  in_kernel([] {
    mutex_simple simple;
    mutex_recursive recursive;
    for (mutex_generic* m : {static_cast<mutex_generic*>(&simple), static_cast<mutex_generic*>(&recursive)}) {
      Events events;
      contend(*m, events, "a", 50);
      ose::delay(1);
      EXPECT_FALSE(m->have());
      contend(*m, events, "b", 1);
      ose::delay(200);
      EXPECT_EQ(events, (Events{"a has it", "a lets go", "b has it", "b lets go"}));
      EXPECT_TRUE(m->have());
    }
  });
}

TEST(Mutex, RecursiveHolderTakesItAgain) {
  in_kernel([] {
    mutex_recursive m;
    m.lock();
    m.lock();
    EXPECT_TRUE(m.trylock());
    EXPECT_TRUE(m.have());
    bool other_try = true, other_unlock = true;
    returns([&] {
      other_try = m.trylock();
      other_unlock = m.unlock();
    });
    EXPECT_FALSE(other_try);
    EXPECT_FALSE(other_unlock);
    EXPECT_TRUE(m.unlock());
    EXPECT_TRUE(m.unlock());
    returns([&] { other_try = m.trylock(); });
    EXPECT_FALSE(other_try) << "one level is still held";
    EXPECT_TRUE(m.unlock());
    EXPECT_FALSE(m.unlock());
    returns([&] {
      other_try = m.trylock();
      m.unlock();
    });
    EXPECT_TRUE(other_try);
  });
}

TEST(Mutex, AHolderThatWasKilledLeavesItFree) {
  in_kernel([] {
    mutex_recursive m;
    ose::PROCESS holder = spawn("holder", 16, [&] {
      m.lock();
      ose::receive(ose::kAnySignal);
    });
    ose::delay(1);
    EXPECT_FALSE(m.have());
    ose::kill_proc(holder);
    EXPECT_TRUE(m.have());
    EXPECT_TRUE(m.trylock());
  });
}

TEST(Mutex, TrylockOfASimpleMutexIsAFatalAssertion) {
  in_kernel([] {
    mutex_simple m;
    EXPECT_FALSE(returns([&] { m.trylock(); }));
  });
}

TEST(Mutex, TheGlobalMutexDoesNothing) {
  in_kernel([] {
    cairn_global_mutex->lock();
    bool have = false, taken = false;
    EXPECT_TRUE(returns([&] {
      cairn_global_mutex->lock();  // would wait for ever if it were real
      have = cairn_global_mutex->have();
      taken = cairn_global_mutex->trylock();
      cairn_global_mutex->unlock();
    }));
    EXPECT_TRUE(have);
    EXPECT_TRUE(taken);
    EXPECT_TRUE(cairn_global_mutex->unlock());
  });
}

struct Party : transaction::party {
  void joined() override { events.push_back("joined"); }
  void released() override { events.push_back("released"); }
  Events events;
};

TEST(Transaction, ThePartyHearsWhenTheOutermostLockEnds) {
  in_kernel([] {
    transaction t;
    Party p;
    t.lock();
    t.lock();
    t.join(p);
    t.join(p);
    t.unlock();
    EXPECT_EQ(p.events, (Events{"joined"}));
    t.unlock();
    EXPECT_EQ(p.events, (Events{"joined", "released"}));
    // The party was forgotten: the next transaction takes a new one.
    Party q;
    t.lock();
    t.join(q);
    t.unlock();
    EXPECT_EQ(q.events, (Events{"joined", "released"}));
    EXPECT_EQ(p.events.size(), 2u);
  });
}

TEST(Transaction, JoiningWithoutALockOrASecondPartyIsFatal) {
  in_kernel([] {
    transaction t;
    Party p, q;
    EXPECT_FALSE(returns([&] { t.join(p); }));
    EXPECT_FALSE(returns([&] {
      t.lock();
      t.join(p);
      t.join(q);
    }));
    EXPECT_TRUE(q.events.empty());
  });
}

}  // namespace
}  // namespace cairn
