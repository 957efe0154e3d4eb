// The queues of the virtual-services layer on the virtual clock: parked
// answers with their progress dots and time-out, virtual services answered
// in index order, the quiesce queue, the tick that runs only while there is
// work; and the wait-to-do queues of the status gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "switchProvisioning_schema.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_MODIFY;

// Requests come in through the broker from a FrontEnd and act on a TestTable, whose `pending` set
// of names stands for data path acknowledgements still to come. A request whose name is in that
// set is parked in entityPendingQueue. Tests take names out and then let the Corral look at its
// queues, by check() or by tick().
class CorralQueues : public CorralTest {
 protected:
  // Runs `body` with a Corral of vSwitch 3 whose start-up replay is done and
  // a test table of `kind` in it.
  void withTable(uint16_t kind, const std::function<void(CorralProcess&, TestTable&)>& body) {
    run([&] {
      startCorralBroker();
      CorralProcess process(3);
      process.act([&] { process.corral->cairnInitComplete = 1; });
      TestTable* table = add_test_table(process, kind);
      body(process, *table);
    });
  }
  // The table is Host_Table even when the test table is of another kind, so the kind under test is
  // set by withTable alone. Only a modify carries a description, "x"; create and delete pass an
  // empty one.
  cairn::test::Request request(ose::SIGSELECT op, const std::string& name, uint32_t index) {
    return host_request(op, tableId("Host_Table"), name, index, cairn::CAIRN_FLAG_PUSH, op == CAIRN_MODIFY ? "x" : "");
  }
  // One tick period of the virtual clock. The settle after it lets the work that the tick set off
  // finish before the test looks at the result.
  static void tick() {
    ose::delay(kCorralTickMs);
    settle();
  }
  // Runs one pass over the pending queue in the Corral's own process without moving the clock, so
  // a test can tell an answer due to acknowledgements from one due to the time-out.
  static void check(CorralProcess& process) {
    process.act([&] { process.corral->checkEntityPendingQueue(); });
  }
};

TEST_F(CorralQueues, AParkedAnswerLeavesWhenNothingIsPending) {
  withTable(kKindHost, [&](CorralProcess& process, TestTable& t) {
    // The name has to be pending before the create arrives; a create with nothing pending is not
    // parked, and there would be no answer to hold back.
    t.pending.insert("web");
    FrontEnd user(broker.pid(), request(CAIRN_CREATE, "web", 5));
    EXPECT_FALSE(user.answered());
    EXPECT_TRUE(hasLine("Host web create pending"));
    // This pass finds "web" still pending and must leave the entry parked. The second pass, after
    // the set is cleared, is the one that answers.
    check(process);
    EXPECT_FALSE(user.answered());
    t.pending.clear();
    check(process);
    settle();
    EXPECT_EQ(user.results, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(hasLine("Host web pending complete"));
    EXPECT_TRUE(process.corral->entityPendingQueue.empty());
  });
}

// A parked create is answered with its own key alone: what a later request
// left in the table meanwhile is no value of the parked row.
TEST_F(CorralQueues, AParkedAnswerCarriesNoValueOfALaterRequest) {
  withTable(kKindHost, [&](CorralProcess& process, TestTable& t) {
    t.pending.insert("web");
    FrontEnd user(broker.pid(), request(CAIRN_CREATE, "web", 5));
    // This one names another row, "db", which is not pending, so it is answered while the create
    // of "web" is still parked.
    FrontEnd later(broker.pid(), request(CAIRN_MODIFY, "db", 6));  // with the description "x"
    ASSERT_TRUE(await([&] { return later.answered(); }));
    t.pending.clear();
    check(process);
    settle();
    ASSERT_EQ(user.results, (std::vector<uint32_t>{0}));
    // Looks for the tag itself, so a description sent along with an empty value would fail here
    // too.
    EXPECT_EQ(user.fields[0].count(256 + Host_TableBaseTable::description_fx), 0u);
  });
}

// Each tick without an acknowledgement sends one dot. After 71 ticks there are 71 dots and no
// answer; the 72nd tick sends its dot, then the time-out text, and answers the request.
TEST_F(CorralQueues, SeventyTwoDotsThenTheAnswer) {
  withTable(kKindHost, [&](CorralProcess& process, TestTable& t) {
    t.pending.insert("web");
    FrontEnd user(broker.pid(), request(CAIRN_CREATE, "web", 5));
    for (int i = 0; i < 71; ++i) tick();
    EXPECT_FALSE(user.answered());
    EXPECT_EQ(user.messages, std::vector<std::string>(71, "."));
    tick();
    std::vector<std::string> expected(72, ".");
    expected.push_back("Data path did not acknowledge the change\n");
    EXPECT_EQ(user.messages, expected);
    // A time-out still answers 0. The user learns of the failure from the message text, and the
    // event records it, so the result code alone does not tell the two endings apart.
    EXPECT_EQ(user.results, (std::vector<uint32_t>{0}));
    EXPECT_EQ(failuresOf(corral_evt_host_config_failed), (std::vector<std::string>{"Host pending TimedOut"}));
    EXPECT_TRUE(process.corral->entityPendingQueue.empty());
    // Nothing left: no further tick.
    EXPECT_EQ(process.corral->tickRunning, 0);
  });
}

TEST_F(CorralQueues, FreeOnAnswerFreesARecordBeingDeleted) {
  for (uint16_t kind : {kKindHost, kKindRealService}) {
    withTable(kind, [&](CorralProcess& process, TestTable& t) {
      // Nothing is pending yet, so the create is not parked; it only puts the record with index 5
      // in the table for the delete to work on.
      FrontEnd create(broker.pid(), request(CAIRN_CREATE, "web", 5));
      // With these two set the delete becomes pending through the disable, without the test adding
      // a name itself. They are set after the create so that only the delete is affected.
      t.disableTakesOver = true;
      t.pendsOnDisable = true;
      FrontEnd remove(broker.pid(), request(cairn::CAIRN_DELETE, "web", 5));
      EXPECT_FALSE(remove.answered());
      t.pending.clear();
      check(process);
      settle();
      EXPECT_EQ(remove.results, (std::vector<uint32_t>{0}));
      // Hosts free on answer, real services are left to their table.
      EXPECT_EQ(t.entities.findEntity(5) == nullptr, kind == kKindHost);
    });
  }
}

TEST_F(CorralQueues, VirtualServicesAreAnsweredInIndexOrder) {
  withTable(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
    t.pending = {"vs3", "vs5"};
    FrontEnd three(broker.pid(), request(CAIRN_CREATE, "vs3", 3));
    FrontEnd five(broker.pid(), request(CAIRN_CREATE, "vs5", 5));
    // The acknowledgement for index 5 comes first, but index 3 is still pending, so the answer for
    // vs5 has to wait behind it.
    t.pending.erase("vs5");
    check(process);
    settle();
    EXPECT_FALSE(five.answered());
    t.pending.clear();
    check(process);
    settle();
    EXPECT_TRUE(three.answered());
    EXPECT_TRUE(five.answered());
    std::vector<std::string> done;
    for (const std::string& line : debugLines())
      if (line.find("pending complete") != std::string::npos) done.push_back(line);
    // Both answers arrive after the same pass, so answered() cannot show their order; the order of
    // the debug lines does.
    EXPECT_EQ(done, (std::vector<std::string>{"Virtual Service vs3 pending complete",
                                              "Virtual Service vs5 pending complete"}));
  });
}

TEST_F(CorralQueues, AServiceHeldBackForAChangeIsConfiguredAgain) {
  struct Case {
    bool acksArrive;  // else the time-out configures it
  };
  for (Case c : {Case{true}, Case{false}}) {
    withTable(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
      FrontEnd create(broker.pid(), request(CAIRN_CREATE, "vs5", 5));
      // The flag is set by hand, and the entry below is parked with a null request: no caller
      // waits for it, and its end shows only in the table's calls and in the flag.
      t.entities.findEntity(5)->flags |= kEntityDisabledForChange;
      t.pending.insert("vs5");
      process.act([&] { process.corral->addToEntityPendingQueue(nullptr, kKindVirtualService, 5, "vs5", 0, 0); });
      // Forgets the calls made for the create, so the count of configureEntity below covers the
      // end of the wait alone.
      t.calls.clear();
      if (c.acksArrive) {
        t.pending.clear();
        check(process);
        EXPECT_TRUE(hasLine("VS vs5 reenabled after change"));
      } else {
        // "vs5" stays pending here, so the 72nd tick ends the wait by time-out.
        for (int i = 0; i < 72; ++i) tick();
      }
      EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "configureEntity"), 1);
      EXPECT_FALSE(t.entities.findEntity(5)->flags & kEntityDisabledForChange);
      EXPECT_TRUE(process.corral->entityPendingQueue.empty());
    });
  }
}

TEST_F(CorralQueues, ASecondParkKeepsOneRecordAndDropsNoRequest) {
  withTable(kKindVirtualService, [&](CorralProcess& process, TestTable& t) {
    t.pending.insert("vs5");
    FrontEnd create(broker.pid(), request(CAIRN_CREATE, "vs5", 5));
    // Same kind and index as the parked create, but with a null request. The entry must keep the
    // signal it already holds; if the null replaced it, the create would never be answered.
    process.act([&] { process.corral->addToEntityPendingQueue(nullptr, kKindVirtualService, 5, "vs5", 0, 0); });
    ASSERT_EQ(process.corral->entityPendingQueue.size(), 1u);
    EXPECT_NE(process.corral->entityPendingQueue.begin()->second->request, nullptr);
    t.pending.clear();
    check(process);
    settle();
    EXPECT_EQ(create.results, (std::vector<uint32_t>{0}));
  });
}

TEST_F(CorralQueues, TheTickRunsOnlyWhileAQueueHoldsWork) {
  withTable(kKindRealService, [&](CorralProcess& process, TestTable& t) {
    EXPECT_EQ(process.corral->tickRunning, 0);
    FrontEnd create(broker.pid(), request(CAIRN_CREATE, "rs", 5));
    EXPECT_EQ(process.corral->tickRunning, 0);
    // Both fields are needed before queuing: a record that is not quiescing is dropped with a
    // debug line, and the delay of 1 lets the first tick finish the work.
    t.entities.findEntity(5)->quiescing = 1;
    t.entities.findEntity(5)->disableDelay = 1;
    process.act([&] { process.corral->addToQuiesceQueue(kKindRealService, 5); });
    EXPECT_EQ(process.corral->tickRunning, 1);
    tick();
    EXPECT_TRUE(process.corral->quiesceQueue.empty());
    EXPECT_EQ(process.corral->tickRunning, 0);
    // One more period shows that the tick, once stopped, does not start again by itself.
    tick();
    EXPECT_EQ(process.corral->tickRunning, 0);
  });
}

// With a delay of 3, two ticks leave 1. Queuing again puts the count back to 3, so two more ticks
// leave 1 again instead of ending the delay. The fifth tick uses it up but finds "rs" pending and
// keeps the entry; the sixth, with nothing pending, disables the service.
TEST_F(CorralQueues, ADisableDelayEndsOnItsTickUnlessAcknowledgementsArePending) {
  withTable(kKindRealService, [&](CorralProcess& process, TestTable& t) {
    FrontEnd create(broker.pid(), request(CAIRN_CREATE, "rs", 5));
    TestRecord* rs = t.entities.findEntity(5);
    rs->quiescing = 1;
    rs->disableDelay = 3;
    rs->flags |= kEntityActive;
    process.act([&] { process.corral->addToQuiesceQueue(kKindRealService, 5); });
    t.calls.clear();
    tick();
    tick();
    // Queuing again starts the count again.
    process.act([&] { process.corral->addToQuiesceQueue(kKindRealService, 5); });
    tick();
    tick();
    EXPECT_FALSE(process.corral->quiesceQueue.empty());
    t.pending.insert("rs");
    tick();
    EXPECT_TRUE(hasLine("RS rs quiesce time done but waiting for ACKs"));
    EXPECT_FALSE(process.corral->quiesceQueue.empty());
    t.pending.clear();
    tick();
    EXPECT_TRUE(process.corral->quiesceQueue.empty());
    // The line names the configured delay of 3, not the six ticks that really passed.
    EXPECT_TRUE(hasLine("RS rs disabled after 3 sec. delay "));
    // One call in all: neither the counting ticks nor the one that waited for acknowledgements
    // configures the service.
    EXPECT_EQ(std::count(t.calls.begin(), t.calls.end(), "configureEntity"), 1);
    EXPECT_EQ(rs->quiescing, 0);
    EXPECT_FALSE(rs->flags & kEntityActive);
  });
}

// One tick meets three entries it cannot serve. The missing real service and the one that is not
// quiescing are reported and leave the queue; the host entry is reported too but stays.
TEST_F(CorralQueues, QuiesceRecordsThatCannotBeServedLeaveOrStay) {
  withTable(kKindRealService, [&](CorralProcess& process, TestTable& t) {
    FrontEnd create(broker.pid(), request(CAIRN_CREATE, "rs", 5));
    process.act([&] {
      Corral& c = *process.corral;
      // Removing an entry that was never queued counts as success.
      EXPECT_TRUE(c.removeFromQuiesceQueue(kKindRealService, 9));
      c.addToQuiesceQueue(kKindRealService, 9);  // no such real service
      c.addToQuiesceQueue(kKindRealService, 5);  // not quiescing
      c.addToQuiesceQueue(kKindHost, 5);         // not a kind that quiesces
    });
    tick();
    EXPECT_TRUE(hasLine("RS 9 not found in quiesce queue"));
    EXPECT_TRUE(hasLine("RS rs in queue but quiesce not in progress"));
    EXPECT_TRUE(hasLine("Invalid type 1 in quiesce queue"));
    ASSERT_EQ(process.corral->quiesceQueue.size(), 1u);
    EXPECT_EQ(process.corral->quiesceQueue.begin()->second->kind, kKindHost);
    (void)t;
  });
}

// Entries are filed by calling addToWtdQueue directly, with no front end and no test table. A get
// from holdGet stands in where the answer matters; null is enough where only the filing or
// matching does.
class CorralWaitToDo : public CorralTest {
 protected:
  void withCorral(const std::function<void(CorralProcess&)>& body) {
    run([&] {
      startCorralBroker();
      CorralProcess process(3);
      body(process);
    });
  }
  using Words = std::vector<std::pair<ose::OSBUFSIZE, uint32_t>>;
  // The entry that a reply of `number` and `bytes` with the words `words`
  // (offset, value) completes, found in the Corral's process.
  static wtdQueueStruct* match(CorralProcess& process, ose::SIGSELECT number, ose::OSBUFSIZE bytes,
                               const Words& words) {
    wtdQueueStruct* found = nullptr;
    process.act([&] {
      ose::SIGNAL* sig = ose::alloc(bytes, number);
      // The first four bytes hold the signal number that alloc wrote and must not be cleared. The
      // rest is zeroed so that a word the test does not name cannot match by chance.
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
      for (auto [offset, value] : words) ose::put32(sig, offset, value);
      found = process.corral->findMatchedReq(sig);
      // findMatchedReq only reads the reply, so it is freed here. The entry returned still belongs
      // to its queue and is valid only while it stays there.
      ose::free_buf(&sig);
    });
    return found;
  }
  // Answers that reached the caller.
  static std::vector<uint32_t> answers() {
    std::vector<uint32_t> out;
    // The time-out of 0 takes only what has already arrived, so callers settle first. Reading also
    // empties the mailbox: a second call returns only newer answers.
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, Sel{cairn::CAIRN_RESPONSE})) {
      out.push_back(ose::get32(sig, cairn::kResult));
      ose::free_buf(&sig);
    }
    return out;
  }
};

TEST_F(CorralWaitToDo, OneGetPerObjectAndKey) {
  withCorral([&](CorralProcess& process) {
    struct Case {
      uint32_t first, second;
      uint32_t result;
    };
    const Case cases[] = {
        {kWtdRsCounters, kWtdRsCounters, 42},  // the same real service again
        {kWtdVsShcState, kWtdVsShcState, 42},  // operational and summary share their key
        {kWtdRsCounters, kWtdRsShcState, 0},   // another queue
        {kWtdSgShcState, kWtdQpShcState, 0},   // another key
        {kWtdRsCounters, 11, 41},              // no such kind
        {kWtdRsCounters, 0, 41},
    };
    // Each case gets an index of its own, so an entry left by an earlier case cannot make a later
    // one look like a duplicate.
    uint16_t index = 1;
    for (const Case& c : cases) {
      ose::SIGNAL* a = process.holdGet();
      ose::SIGNAL* b = process.holdGet();
      cairn::cairn_err first = cairn::CAIRN_CMD_FAILED, second = cairn::CAIRN_CMD_FAILED;
      process.act([&] {
        first = process.corral->addToWtdQueue(a, c.first, index);
        second = process.corral->addToWtdQueue(b, c.second, index);
      });
      EXPECT_EQ(first, 0u);
      // 42 refuses a second get for a key already filed, 41 a kind that has no queue.
      EXPECT_EQ(second, c.result) << c.first << " then " << c.second;
      ++index;
    }
  });
}

TEST_F(CorralWaitToDo, RepliesFindTheirEntries) {
  withCorral([&](CorralProcess& process) {
    process.act([&] {
      Corral& c = *process.corral;
      c.addToWtdQueue(nullptr, kWtdSgShcState, 7);
      // Filed under the same index as the group above, so only the upper half of the key tells
      // them apart: 0x30007 for the group, 0x40007 for the policy.
      c.addToWtdQueue(nullptr, kWtdQpShcState, 7);
      c.addToWtdQueue(nullptr, kWtdDnatStats, 9);
      c.addToWtdQueue(nullptr, kWtdVsShcState, 4);
      c.addToWtdQueue(nullptr, kWtdOsmPipStats, 2);
    });
    Corral& c = *process.corral;
    // 0 at 16: the request policy named at 12; else the group at 8.
    EXPECT_EQ(match(process, 0xc1f, 40, Words{{8, 1}, {12, 7}, {16, 0}}), c.shcDbWtdQueue.at(0x40007).get());
    EXPECT_EQ(match(process, 0xc1f, 40, Words{{8, 7}, {12, 1}, {16, 1}}), c.shcDbWtdQueue.at(0x30007).get());
    // The dynamic NAT answer is matched on its word at 40, not 32.
    EXPECT_EQ(match(process, 0x11c9, 160, Words{{32, 1}, {40, 9}}), c.dnatWtdQueue.at(9).get());
    EXPECT_EQ(match(process, 0x11c9, 160, Words{{32, 9}, {40, 1}}), nullptr);
    // The index sits in the lower 16 bits of the key: 0x80004 is index 4 under the upper half 8.
    // The NAT and OSM queues use the bare index, 9 and 2 here.
    EXPECT_EQ(match(process, 0xc1d, 272, Words{{8, 4}}), c.shcDbWtdQueue.at(0x80004).get());
    EXPECT_EQ(match(process, 0x212f, 40, Words{{8, 2}}), c.osmPipWtdQueue.at(2).get());
    // Index 4 is filed, but for a health check; a reply with this signal number must not be given
    // that entry.
    EXPECT_EQ(match(process, 0x11a7, 312, Words{{32, 4}}), nullptr);
    EXPECT_EQ(match(process, 0x1234, 16, Words{}), nullptr);
    // 4660 is 0x1234 in decimal.
    EXPECT_TRUE(hasLine("Invalid signal ID 4660 in findMatchedReq"));
  });
}

TEST_F(CorralWaitToDo, APurgeAnswersTheCountersAndKeepsTheHealthChecks) {
  withCorral([&](CorralProcess& process) {
    ose::SIGNAL* counters = process.holdGet();
    ose::SIGNAL* stats = process.holdGet();
    ose::SIGNAL* health = process.holdGet();
    process.act([&] {
      process.corral->addToWtdQueue(counters, kWtdRsCounters, 1);
      process.corral->addToWtdQueue(stats, kWtdHalPipStats, 1);
      // Three entries share index 1 without a clash, since each goes to a different queue.
      process.corral->addToWtdQueue(health, kWtdRsShcState, 1);
      process.corral->purgeWtdQueue();
    });
    settle();
    // Both statistics gets are answered with 37. The health get is still held, and gets the same
    // code only from its own purge below.
    EXPECT_EQ(answers(), (std::vector<uint32_t>{37, 37}));
    EXPECT_EQ(process.corral->shcDbWtdQueue.size(), 1u);
    EXPECT_TRUE(process.corral->rsWtdQueue.empty());
    process.act([&] { process.corral->purgeShcDbWtdQueue(); });
    settle();
    EXPECT_EQ(answers(), (std::vector<uint32_t>{37}));
    EXPECT_TRUE(process.corral->shcDbWtdQueue.empty());
  });
}

TEST_F(CorralWaitToDo, AGetWithoutReplyIsAnsweredAfterTenTicks) {
  withCorral([&](CorralProcess& process) {
    ose::SIGNAL* get = process.holdGet();
    process.act([&] { process.corral->addToWtdQueue(get, kWtdVsCounters, 4); });
    EXPECT_EQ(process.corral->tickRunning, 1);
    // Nine ticks must bring no answer; the tenth, after the loop, brings result 44.
    for (int i = 0; i < 9; ++i) {
      ose::delay(kCorralTickMs);
      settle();
    }
    EXPECT_TRUE(answers().empty());
    ose::delay(kCorralTickMs);
    settle();
    EXPECT_EQ(answers(), (std::vector<uint32_t>{44}));
    EXPECT_TRUE(process.corral->vsWtdQueue.empty());
    // The object can be asked about again.
    ose::SIGNAL* again = process.holdGet();
    cairn::cairn_err rc = cairn::CAIRN_CMD_FAILED;
    process.act([&] { rc = process.corral->addToWtdQueue(again, kWtdVsCounters, 4); });
    // Were the timed-out entry still in its queue, this get would be refused with 42 as a
    // duplicate.
    EXPECT_EQ(rc, 0u);
  });
}

// Without room on the heap no queue takes an entry: each says so with the
// memory event naming it, and holds nothing.
TEST_F(CorralWaitToDo, AFullHeapLeavesEveryQueueAsItWas) {
  withCorral([&](CorralProcess& process) {
    Corral& c = *process.corral;
    // All three start at the opposite of what is expected, so a call that left its result unset
    // would fail the checks.
    bool parked = true, quiescing = true;
    cairn::cairn_err filed = cairn::CAIRN_SUCCESS;
    process.act([&] {
      loadmod::heap_inject_exhaustion(3);
      filed = c.addToWtdQueue(nullptr, kWtdRsCounters, 1);
      parked = c.addToEntityPendingQueue(nullptr, kKindVirtualService, 1, "vs", 0, 0);
      quiescing = c.addToQuiesceQueue(kKindRealService, 1);
      loadmod::heap_inject_exhaustion(0);
    });
    EXPECT_EQ(filed, cairn::CAIRN_RESOURCE_LIMIT);
    EXPECT_FALSE(parked);
    EXPECT_FALSE(quiescing);
    EXPECT_TRUE(c.rsWtdQueue.empty());
    EXPECT_TRUE(c.entityPendingQueue.empty());
    EXPECT_TRUE(c.quiesceQueue.empty());
    // An entry that was refused must not start the tick, as there is nothing for it to work on.
    EXPECT_EQ(c.tickRunning, 0);
    // One event for each refused call, in the order of the calls.
    EXPECT_EQ(texts(corral_evt_mem_alloc_error.id),
              (std::vector<std::string>{"addToWtdQueue", "addToEntityPendingQueue", "addToQuiesceQueue"}));
  });
}

}  // namespace
}  // namespace strata::test
