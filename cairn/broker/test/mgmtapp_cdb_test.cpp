// The management applications' copies of the persistent-table classes:
// operations forwarded to the broker, a keyless walk that stays local, and
// the operations only the broker performs refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent_fixture.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/broker_events.h"
#include "cairn/broker/cdb_iterators.h"
#include "broker_test_tables.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "fake_peer_broker.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {
namespace {

using ApplicationCopies = AgentTest;

smdb_table& stored() { return smdb_table__brokerTestStored; }

// The failing round runs first, then the successful one, each with a fresh iterator, so nothing
// the first round left in a row can help the second.
TEST_F(ApplicationCopies, StoredRowsComeFromTheBrokerAndAFailureLeavesTheRowAsItWas) {
  run([&] {
    PeerBroker broker;
    broker.ids = {{"brokerTestStored", 3}};
    cairn_err answerWith = CAIRN_SUCCESS;
    // The handler reads answerWith by reference when a request comes, so each round changes the
    // broker's code without installing a new handler. Fields 256 and 257 are columns 0 and 1 of
    // the row.
    broker.onRow = [&](cairn_Signal_t*& request) {
      answer(request, answerWith, [](cairn_SignalBuffer& b) {
        put_u32(b, 256, 1);
        put_u32(b, 257, 99);
      });
    };
    greet_system_broker();
    smdb_cdb_table rows(stored(), nullptr);
    for (cairn_err result : {CAIRN_NO_ENTRY, CAIRN_SUCCESS}) {
      answerWith = result;
      smdb_cdb_iterator it(stored(), nullptr, &rows);
      it.row().fromString(0, "1");
      it.row().fromString(1, "5");
      const bool got = it.get();
      EXPECT_EQ(got, result == CAIRN_SUCCESS);
      EXPECT_EQ(it.result(), result);
      // A failed get clears the values before it asks; a failed modify
      // keeps the row as it was.
      it.row().fromString(1, "5");
      // Both rounds' answers carry 99 in field 257. Reading "5" after the refusal therefore shows
      // that a row sent along with a failure code is not taken over, while the successful round
      // replaces "5" by "99".
      const bool modified = it.modify();
      EXPECT_EQ(modified, result == CAIRN_SUCCESS);
      EXPECT_EQ(it.row().toString(1), result == CAIRN_SUCCESS ? "99" : "5");
    }
    // Two rounds with one get and one modify each make two of either; the refused operations
    // reached the broker as well.
    EXPECT_EQ(broker.received[CAIRN_GET], 2);
    EXPECT_EQ(broker.received[CAIRN_MODIFY], 2);
  });
}

// No key is set on the iterator. The first next() is served by a single CAIRN_GET, and the second
// ends the walk without another request, which is why the get count stays at 1.
TEST_F(ApplicationCopies, ANextWithoutKeysDoesNotGoToTheBroker) {
  run([&] {
    PeerBroker broker;
    broker.ids = {{"brokerTestSingle", 4}};
    greet_system_broker();
    smdb_cdb_table rows(smdb_table__brokerTestSingle, nullptr);
    smdb_cdb_iterator it(smdb_table__brokerTestSingle, nullptr, &rows);
    EXPECT_TRUE(it.next()) << "the one row, read";
    EXPECT_FALSE(it.next()) << "and no other";
    // received is a map, so asking for a number that never came yields 0.
    EXPECT_EQ(broker.received[CAIRN_NEXT], 0);
    EXPECT_EQ(broker.received[CAIRN_GET], 1);
  });
}

// The body starts no PeerBroker: the refusals are made in the calling process and show up as a
// return code plus one event.
TEST_F(ApplicationCopies, WhatOnlyTheBrokerDoesIsRefused) {
  run([&] {
    smdb_cdb_table rows(stored(), nullptr);
    smdb_cdb_iterator cdb(stored(), nullptr, &rows);
    cdbjournal_iterator journal(stored(), nullptr, &rows);
    cdb_save_cmd_iterator save(stored(), nullptr);
    cdb_remove_cmd_iterator remove(stored(), nullptr);
    cdbjournal_dyn_iterator state(stored(), nullptr);
    // `first` is compared with the event's text and `second` with the string found further on in
    // its arguments.
    struct Case {
      std::function<cairn_err()> call;
      const char* first;
      const char* second;
    };
    const char* table = stored().getDisplayName();
    const Case cases[] = {
        {[&] { return cdb.notify_imp(smdb_iterator::op_create); },
         "Management applications copy of smdb_cdb_iterator::notify_imp() got called for table", table},
        {[&] { return cdb.upgrade_imp(smdb_iterator::op_create, 1); },
         "Management applications copy of smdb_cdb_iterator::upgrade_imp() got called for table", table},
        {[&] { return cdb.downgrade_imp(smdb_iterator::op_create, 1); },
         "Management applications copy of smdb_cdb_iterator::upgrade_imp() got called for table", table},
        {[&] { return save.create_imp(); }, "Management applications copy of ",
         "cdb_save_cmd_iterator::create_imp() got called"},
        {[&] { return remove.create_imp(); }, "Management applications copy of ",
         "cdb_remove_cmd_iterator::create_imp() got called"},
        {[&] { return journal.notify_imp(smdb_iterator::op_modify); }, "Management applications copy of ",
         "cdbjournal_iterator::notify_imp() got called"},
        {[&] { return state.get_imp(); },
         "Management applications copy of cdbjournal_dyn_iterator::get_imp() got called", ""},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.call(), CAIRN_CMD_FAILED) << c.first << c.second;
      // The event has to arrive in seenEvents before it is looked at, and back() needs a vector
      // that is not empty.
      settle();
      ASSERT_FALSE(seenEvents.empty());
      EXPECT_EQ(seenEvents.back().id, cairn_evt_unexpected_err.id);
      EXPECT_EQ(seenEvents.back().text, c.first);
      // The second string starts at byte 128 of the event's arguments, so the arguments must be at
      // least that long.
      EXPECT_STREQ(seenEvents.back().args.c_str() + 128, c.second);
    }
    // The test owns the new row and deletes it below.
    smdb_row* other = smdb_row::newInstance(stored());
    other->fromString(0, "7");
    // copyKeyFields() gives no code to check here, so the refusal is seen from key column 0 still
    // being unset and from the event's text.
    cdb.copyKeyFields(*other);
    EXPECT_FALSE(cdb.row().haveField(0)) << "copies nothing";
    delete other;
    EXPECT_EQ(seenEvents.back().text,
              "Management applications copy of smdb_cdb_iterator::copyKeyFields() got called for table");

    // The copies in sigcdb_iterator behave differently from those above: they agree to everything,
    // with CAIRN_SUCCESS or true, instead of failing.
    sigcdb_iterator owners(stored(), nullptr, &rows);
    bool flag = false;
    EXPECT_EQ(owners.notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    EXPECT_TRUE(owners.extern_imp(flag));
    EXPECT_EQ(owners.upgrade_imp(smdb_iterator::op_create, 1), CAIRN_SUCCESS);
    EXPECT_EQ(owners.downgrade_imp(smdb_iterator::op_create, 1), CAIRN_SUCCESS);
  });
}

}  // namespace
}  // namespace cairn::test
