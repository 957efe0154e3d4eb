// The entity-table template, through a table of the test whose hooks record
// their calls: create, modify and remove as the broker routes them, the
// order of the hooks, the answers and the parked answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "corral_fixture.h"
#include "loadmod/heap/heap.h"

namespace strata::test {
namespace {

using cairn::CAIRN_CREATE;
using cairn::CAIRN_DELETE;
using cairn::CAIRN_MODIFY;
using Calls = std::vector<std::string>;

// Each test drives its table through the broker: `ask` sends one request and returns its answer,
// and the hooks meanwhile append their names to `calls`. The test steers the hooks by setting the
// table's own fields before it asks, such as `checkResult`, `updateResult`, `confirmResult` and
// `pending`. Afterwards it compares the answer, the hook order, the records left in `entities` and
// the events logged. A test that creates a record first clears `calls`, so that only the request
// under test is compared.
class CorralTemplate : public CorralTest {
 protected:
  // Runs `body` with a Corral of vSwitch 3 and the test's table in it.
  template <class Table = TestTable, class Body>
  void withTable(const Body& body) {
    // Broker, process and table are made anew in each call, so a test that loops over cases starts
    // each one without records. `body` has to do all its checks inside, as the table reference is
    // good only while `process` lives.
    run([&] {
      startCorralBroker();
      CorralProcess process(3);
      Table* table = add_test_table<Table>(process);
      body(process, *table);
    });
  }
  // The table name is fixed to Host_Table, so any table class given to `withTable` is reached
  // under that name.
  RowAnswer ask(ose::SIGSELECT op, const std::string& name, uint32_t index, const std::string& description = {}) {
    return askRow(broker.pid(), host_request(op, tableId("Host_Table"), name, index, 0, description));
  }
  std::vector<std::string> failures() const { return failuresOf(corral_evt_host_config_failed); }
};

TEST_F(CorralTemplate, CreateRunsTheHooksInOrderAndAnswersSuccess) {
  withTable([&](CorralProcess&, TestTable& t) {
    const int before = events(corral_evt_config_success.id);  // the built-in definitions'
    EXPECT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
    // The acknowledgement test comes last, once the record is configured, and decides whether the
    // answer is parked. "web" is not in `pending` here, so the answer comes at once.
    EXPECT_EQ(t.calls, (Calls{"allocEntity", "checkEntity(create)", "updateEntity", "configureEntity",
                              "checkForEntityAcksPending"}));
    ASSERT_NE(t.entities.findEntity(5), nullptr);
    // One record is reached by both keys, so the two lookups must give the same pointer, not equal
    // copies.
    EXPECT_EQ(t.entities.findEntity("web"), t.entities.findEntity(5));
    EXPECT_TRUE(t.entities.findEntity(5)->flags & kEntityChanged);
    EXPECT_EQ(events(corral_evt_config_success.id) - before, 1);
  });
}

TEST_F(CorralTemplate, ATakenIndexAnswers38AndFreesTheNewRecord) {
  withTable([&](CorralProcess&, TestTable& t) {
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
    TestRecord* first = t.entities.findEntity(5);
    t.calls.clear();
    EXPECT_EQ(ask(CAIRN_CREATE, "other", 5).result, 38u);
    // The name "other" is free but index 5 is not, and the clash shows only after updateEntity.
    // The new record is filled by then and has to be freed, and configureEntity must not run for
    // it.
    EXPECT_EQ(t.calls, (Calls{"allocEntity", "checkEntity(create)", "updateEntity", "freeEntity"}));
    EXPECT_EQ(t.entities.findEntity(5), first);
    EXPECT_EQ(first->name, "web");
    EXPECT_EQ(failures(), (std::vector<std::string>{"Error adding Host"}));
  });
}

TEST_F(CorralTemplate, AKeyWithoutNameGivesTheEmptyName) {
  withTable([&](CorralProcess&, TestTable& t) {
    EXPECT_EQ(ask(CAIRN_CREATE, "", 9).result, 0u);
    // The missing name reaches the table as an empty string and is no reason to refuse the create.
    EXPECT_EQ(t.seenNames, (std::vector<std::string>{""}));
  });
}

TEST_F(CorralTemplate, ARefusedCreateLeavesNoRecord) {
  withTable([&](CorralProcess&, TestTable& t) {
    t.checkResult = cairn::CAIRN_INVALID_FIELD;
    EXPECT_EQ(ask(CAIRN_CREATE, "web", 5).result, 35u);
    // The check has to pass again for the second create to get as far as updateEntity; otherwise
    // it would answer 35 once more. The two creates are thus refused at different steps, and each
    // frees its own record, which makes `freed` 2.
    t.checkResult = cairn::CAIRN_SUCCESS;
    t.updateResult = cairn::CAIRN_RESOURCE_LIMIT;
    EXPECT_EQ(ask(CAIRN_CREATE, "web", 5).result, 41u);
    EXPECT_EQ(t.freed, 2);
    EXPECT_TRUE(t.entities.records().empty());
  });
}

// A change whose answer cannot be parked stays applied: the broker stores it
// too, with an answer of success at once, and the memory event says why.
TEST_F(CorralTemplate, ACreateThatCannotBeParkedAnswersSuccessAtOnce) {
  // With "web" pending the create tries to park its answer. The heap failure is armed inside the
  // acknowledgement hook because the request allocates earlier too: armed before `ask`, it would
  // strike one of those allocations instead of the park's entry.
  withTable([&](CorralProcess& process, TestTable& t) {
    t.pending.insert("web");
    // The park's entry is the next block the heap is asked for.
    t.onAckTest = [] { loadmod::heap_inject_exhaustion(1); };
    const RowAnswer answer = ask(CAIRN_CREATE, "web", 5);
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(answer.result, 0u);
    EXPECT_NE(t.entities.findEntity(5), nullptr);
    EXPECT_TRUE(process.corral->entityPendingQueue.empty());
    EXPECT_EQ(texts(corral_evt_mem_alloc_error.id), (std::vector<std::string>{"addToEntityPendingQueue"}));
  });
}

TEST_F(CorralTemplate, ModifyWhilePendingAnswers42AndCallsNoOtherHook) {
  withTable([&](CorralProcess&, TestTable& t) {
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
    // Marked pending only after the create, whose own answer would otherwise be parked.
    t.pending.insert("web");
    t.calls.clear();
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "new").result, 42u);
    EXPECT_EQ(t.calls, (Calls{"checkForEntityAcksPending"}));
    EXPECT_EQ(failures(), (std::vector<std::string>{"Waiting for Host Acks"}));
  });
}

TEST_F(CorralTemplate, ModifyOfAnAbsentRecordAnswers37) {
  withTable([&](CorralProcess&, TestTable& t) {
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "new").result, 37u);
    EXPECT_EQ(ask(CAIRN_DELETE, "web", 5).result, 37u);
    // The lookup fails before the first hook, so neither request reaches the table. Both answer
    // 37, and only the failure texts tell a modify from a remove.
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(failures(), (std::vector<std::string>{"could not find", "Cannot find Host to remove"}));
  });
}

TEST_F(CorralTemplate, ModifyWithoutChangeSkipsHandleEntityChanges) {
  withTable([&](CorralProcess&, TestTable& t) {
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5, "same").result, 0u);
    t.calls.clear();
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "same").result, 0u);
    // The acknowledgement test runs twice: first to refuse a modify while an earlier change still
    // waits, then to decide whether this answer is parked. With a changed description
    // handleEntityChanges would be called as well.
    EXPECT_EQ(t.calls, (Calls{"checkForEntityAcksPending", "checkConfirmation(modify)", "checkEntity(modify)",
                              "updateEntity", "checkForEntityAcksPending"}));
  });
}

TEST_F(CorralTemplate, ChangesSeeTheOldValuesAsARealCopy) {
  withTable([&](CorralProcess&, TestTable& t) {
    // In the usual std::string implementations 100 characters do not fit in the string object
    // itself. A bytewise copy of the record would share the buffer with the live one, and writing
    // "new" would spoil the old value; a short text could hide that.
    const std::string old(100, 'o');
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5, old).result, 0u);
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "new").result, 0u);
    EXPECT_EQ(t.oldDescriptions, (std::vector<std::string>{old}));
    EXPECT_EQ(t.entities.findEntity(5)->description, "new");
  });
}

TEST_F(CorralTemplate, AModifyRefusedByTheUpdateKeepsTheOldValues) {
  withTable([&](CorralProcess&, TestTable& t) {
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5, "old").result, 0u);
    // Set after the create, which runs updateEntity too and would itself be refused.
    t.updateResult = cairn::CAIRN_INVALID_FIELD;
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "new").result, 35u);
    EXPECT_EQ(t.entities.findEntity(5)->description, "old");
  });
}

TEST_F(CorralTemplate, RemoveConfirmsBeforeTheAcknowledgementTest) {
  withTable([&](CorralProcess&, TestTable& t) {
    ASSERT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
    t.pending.insert("web");
    // Both obstacles are in place at once, so the answer shows which is asked first: 1 for the
    // confirmation, and 42 only once that succeeds. A modify asks in the opposite order, the
    // acknowledgement test before the confirmation.
    t.confirmResult = cairn::CAIRN_CONFIRM_NEEDED;
    t.calls.clear();
    EXPECT_EQ(ask(CAIRN_DELETE, "web", 5).result, 1u);
    EXPECT_EQ(t.calls, (Calls{"checkConfirmation(remove)"}));
    t.confirmResult = cairn::CAIRN_SUCCESS;
    t.calls.clear();
    EXPECT_EQ(ask(CAIRN_DELETE, "web", 5).result, 42u);
    EXPECT_EQ(t.calls, (Calls{"checkConfirmation(remove)", "checkForEntityAcksPending"}));
  });
}

TEST_F(CorralTemplate, RemoveFreesTheRecordOrLeavesItToTheTable) {
  struct Case {
    bool disableTakesOver;
    bool inOsm;
    bool osmDeleteSent;
    // The hooks expected between disableEntity and the final acknowledgement test, if there is
    // one.
    Calls afterDisable;
    bool freed;
  };
  // In order: nothing holds the record, so it is freed at once; disableEntity takes it over; an
  // OSM delete was sent and the record waits; no OSM delete was sent, so handleOsmDeleteComplete
  // follows directly. In the last three the record stays in the map.
  const Case cases[] = {
      {false, false, false, {"freeEntity"}, true},
      {true, false, false, {}, false},
      {false, true, true, {"sendOsmDelete"}, false},
      {false, true, false, {"sendOsmDelete", "handleOsmDeleteComplete"}, false},
  };
  for (const Case& c : cases) {
    withTable([&](CorralProcess&, TestTable& t) {
      ASSERT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
      if (c.inOsm) t.entities.findEntity(5)->flags |= kEntityInOsm;
      t.disableTakesOver = c.disableTakesOver;
      t.osmDeleteSent = c.osmDeleteSent;
      t.calls.clear();
      // A record left in the map waits for nothing: the removal succeeds.
      EXPECT_EQ(ask(CAIRN_DELETE, "web", 5).result, 0u);
      Calls expected{"checkConfirmation(remove)", "checkForEntityAcksPending", "disableEntity"};
      expected.insert(expected.end(), c.afterDisable.begin(), c.afterDisable.end());
      // The closing acknowledgement test needs a record to ask about, so it is missing when the
      // record was freed.
      if (!c.freed) expected.push_back("checkForEntityAcksPending");
      EXPECT_EQ(t.calls, expected);
      EXPECT_EQ(t.entities.findEntity(5) == nullptr, c.freed);
      if (!c.freed) {
        EXPECT_TRUE(t.entities.findEntity(5)->flags & kEntityDeleting);
      }
      if (c.inOsm) {
        EXPECT_TRUE(t.entities.findEntity(5)->flags & kEntityWaitOsm);
      }
      EXPECT_EQ(events(corral_evt_remove_success.id), 1);
    });
  }
}

TEST_F(CorralTemplate, APendingMessageIsAttachedOnce) {
  withTable([&](CorralProcess&, TestTable& t) {
    t.messageOnCreate = 3;
    cairn::test::Request create = host_request(CAIRN_CREATE, tableId("Host_Table"), "web", 5);
    FrontEnd first(broker.pid(), create);
    // Cleared so that the 0 expected from the second request can only come from the record: the
    // first answer carried message 3 and took it off.
    t.messageOnCreate = 0;
    FrontEnd second(broker.pid(), host_request(CAIRN_MODIFY, tableId("Host_Table"), "web", 5, 0, "x"));
    EXPECT_EQ(first.messageNumbers, (std::vector<uint32_t>{3}));
    EXPECT_EQ(second.messageNumbers, (std::vector<uint32_t>{0}));
    EXPECT_EQ(t.entities.findEntity(5)->pendingMsg, 0u);
  });
}

TEST_F(CorralTemplate, TablesWithoutAnAcknowledgementTestNeverPark) {
  withTable<NeverParkingTable>([&](CorralProcess& process, NeverParkingTable& t) {
    EXPECT_EQ(ask(CAIRN_CREATE, "web", 5).result, 0u);
    EXPECT_EQ(ask(CAIRN_MODIFY, "web", 5, "x").result, 0u);
    // Keeps the record in the map after the remove. A freed record would skip the closing
    // acknowledgement step, and the remove would prove nothing about parking.
    t.disableTakesOver = true;
    EXPECT_EQ(ask(CAIRN_DELETE, "web", 5).result, 0u);
    EXPECT_TRUE(process.corral->entityPendingQueue.empty());
  });
}

}  // namespace
}  // namespace strata::test
