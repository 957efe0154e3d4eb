// The processor's ready queues: urgency by level, order within a level.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ready_queues.h"

namespace ose::detail {
namespace {

// Builds bare processes and checks the order in which the ready queues hand them back. Each test
// queues processes from the factory at the front or back, may remove some, and then drains the
// queues, comparing the picked names with the expected order. Draining also checks that a picked
// process is no longer marked queued and that the queues end up empty, so a test can start another
// round on the same fixture.
class Ready : public testing::Test {
 protected:
  // A runnable process of that type and priority, named for the test's records.
  Process* process(const std::string& name, OSPRIORITY priority, uint32_t type = OS_PRI_PROC) {
    Process& p = processes_.emplace_back();
    p.name = name;
    p.type = type;
    p.priority = priority;
    // The level is set here because the queues are handed the process directly; type and priority
    // both decide it.
    p.level = level_of(type, priority);
    p.stopped = false;
    p.context.sp = &p;  // never jumped to: it only has to look started
    return &p;
  }

  // The names of the processes picked until the queues are empty.
  std::vector<std::string> drain() {
    std::vector<std::string> order;
    while (Process* p = queues.pick()) {
      EXPECT_FALSE(p->queued);
      order.push_back(p->name);
    }
    EXPECT_TRUE(queues.empty());
    return order;
  }

  ReadyQueues queues;

 private:
  // A deque, since growing it at the end leaves earlier elements in place: the pointers handed out
  // and queued stay valid.
  std::deque<Process> processes_;
};

TEST_F(Ready, TheMostUrgentLevelFirstAndTheOldestWithinALevel) {
  queues.queue_back(process("bg0", 0, OS_BG_PROC));
  queues.queue_back(process("low31", 31));
  queues.queue_back(process("high2-first", 2));
  queues.queue_back(process("mid16", 16));
  queues.queue_back(process("high2-second", 2));
  queues.queue_back(process("bg31", 31, OS_BG_PROC));
  queues.queue_back(process("top0", 0));
  // Type outweighs the priority number: bg0 has priority 0 yet comes after low31.
  EXPECT_EQ(drain(),
            (std::vector<std::string>{"top0", "high2-first", "high2-second", "mid16", "low31", "bg0", "bg31"}));
}

TEST_F(Ready, AProcessQueuedInFrontGoesBeforeItsPeers) {
  queues.queue_back(process("older", 10));
  queues.queue_front(process("preempted", 10));
  queues.queue_back(process("newer", 10));
  // Going in front counts within a level only: at 12 this one still follows all three at 10.
  queues.queue_front(process("alone", 12));
  EXPECT_EQ(drain(), (std::vector<std::string>{"preempted", "older", "newer", "alone"}));
}

TEST_F(Ready, RemovalFromAnywhereKeepsTheRest) {
  struct Case {
    int removed;
    std::vector<std::string> left;
  };
  const Case cases[] = {{0, {"b", "c"}}, {1, {"a", "c"}}, {2, {"a", "b"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    Process* level[] = {process("a", 5), process("b", 5), process("c", 5)};
    for (Process* p : level) queues.queue_back(p);
    queues.remove(level[c.removed]);
    EXPECT_FALSE(level[c.removed]->queued);
    queues.remove(level[c.removed]);  // on no queue: nothing happens
    EXPECT_EQ(drain(), c.left);
  }
}

TEST_F(Ready, TheLevelEmptiedByARemovalNoLongerCounts) {
  Process* urgent = process("urgent", 3);
  queues.queue_back(process("calm", 20));
  queues.queue_back(urgent);
  EXPECT_EQ(queues.top_level(), 3);
  EXPECT_TRUE(queues.more_urgent_than(4));
  EXPECT_FALSE(queues.more_urgent_than(3)) << "a peer is not more urgent";
  queues.remove(urgent);
  EXPECT_EQ(queues.top_level(), 20);
  EXPECT_FALSE(queues.more_urgent_than(4));
  EXPECT_EQ(drain(), std::vector<std::string>{"calm"});
  // With nothing queued the answer is false even for 31.
  EXPECT_FALSE(queues.more_urgent_than(31));
}

TEST_F(Ready, QueueingAQueuedOrStoppedProcessIsCaught) {
  if (!kInvariantsChecked) GTEST_SKIP() << "invariants are checked in unoptimised and sanitizer builds only";
  Process* p = process("p", 7);
  queues.queue_back(p);
  // The death check runs its statement in a child process, so here p stays queued just once for
  // the next check.
  EXPECT_DEATH(queues.queue_back(p), "kernel invariant broken");
  EXPECT_DEATH(queues.queue_front(p), "kernel invariant broken");
  Process* stopped = process("stopped", 7);
  stopped->stopped = true;
  EXPECT_DEATH(queues.queue_back(stopped), "kernel invariant broken");
}

}  // namespace
}  // namespace ose::detail
