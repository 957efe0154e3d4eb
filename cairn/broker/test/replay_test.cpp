// The replay of stored rows into an owner: answered every 32nd row, a
// pattern, one pass per vSwitch, the upgrade of rows stored under an older
// version, the owner's requests served while the broker waits for it, and
// the replays that end early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/broker/broker.h"
#include "cairn/broker/process_registry.h"
#include "broker_fixture.h"
#include "cairn/util/message.h"
#include "loadmod/event.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using Replay = BrokerTest;

// Stores rows `first` to `last` (size = id) of `table` in `word` through
// the broker.
void store_rows(ose::PROCESS broker, uint32_t table, uint32_t last, uint32_t word = 0, uint32_t first = 1) {
  // Each row is answered before the next is sent. The parameter `last` comes before `first`: a
  // last of 34 with a first of 3 adds rows 3 to 34 to those already there. A failing ASSERT leaves
  // this function but not the calling test.
  for (uint32_t id = first; id <= last; ++id) {
    cairn_Signal_t* answer = ask_rows(broker, {CAIRN_CREATE, table, word, 0, 6, id, row_of(id, id)});
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(result_of(answer), CAIRN_SUCCESS) << id;
    cairn_free_buf(&answer);
  }
}

// Without a pattern the request asks for every row of the table in `word`. The request id 77 is
// fixed, and the signal that ends the replay carries it back.
cairn_Signal_t* replay_request(uint32_t table, uint32_t word = 0, uint16_t flags = 0,
                               std::function<void(cairn_SignalBuffer&)> pattern = {}) {
  return make_request({CAIRN_REPLAY, table, word, flags, CAIRN_REPLAY_VERSION, 77, std::move(pattern)});
}

// The replay's end: the last signal held, with its code.
uint32_t done_code(const Holder& owner) {
  // held() is tested first because held() - 1 would wrap round on an owner that has received
  // nothing. 0xFFFFFFFF means that the replay has not ended, and matches none of the codes the
  // tests expect.
  if (!owner.held() || owner.number(owner.held() - 1) != CAIRN_REPLAY_DONE) return 0xFFFFFFFF;
  return owner.result(owner.held() - 1);
}

// The table outlives a single test's kernel, so a mark set through this reference stays until the
// upgrade is done or realmUpgraded() takes it away.
smdb_cdb_table& stored_rows() { return *smdb_cdb::default_cdb()->lookup(smdb_table__brokerTestStored); }

TEST_F(Replay, EveryThirtySecondRowIsAnsweredBeforeTheNextGoes) {
  run([&] {
    startBroker();
    // Forty rows are one group of 32 and a rest of 8, so the replay stops once and then runs to
    // its end without another answer.
    store_rows(brokerPid, stored_id(), 40);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id()));
    ASSERT_EQ(owner.held(), 32u) << "the broker waits for the 32nd row's answer";
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(owner.number(i), CAIRN_CREATE);
      EXPECT_EQ(owner.u32_of(i, 256), i + 1);
      EXPECT_TRUE(owner.flags(i) & CAIRN_FLAG_REPLAYED);
      // Rows 1 to 31 tell the owner not to respond. Index 31, the 32nd row, lacks that flag, and
      // its answer is what the broker waits for.
      EXPECT_EQ((owner.flags(i) & CAIRN_FLAG_NO_RESPONSE) != 0, i != 31) << i;
    }
    owner.answer(31, CAIRN_SUCCESS);
    // The 32 rows held, the remaining 8 and the closing signal make 41: row 40 is at index 39 and
    // the end at index 40.
    ASSERT_EQ(owner.held(), 41u);
    EXPECT_EQ(owner.u32_of(39, 256), 40u);
    EXPECT_EQ(done_code(owner), CAIRN_SUCCESS);
    EXPECT_EQ(owner.word(40, kRequestId), 77u);
  });
}

TEST_F(Replay, APatternSendsOnlyTheRowsItMatches) {
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 9);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id(), 0, 0, row_id(7)));
    ASSERT_EQ(owner.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_REPLAY_DONE}));
    EXPECT_EQ(owner.u32_of(0, 256), 7u);
    // A pattern whose field does not decode (two bytes for a number) sends
    // nothing.
    owner.send(replay_request(stored_id(), 0, 0, [](cairn_SignalBuffer& b) { put_text(b, 256, "x"); }));
    // The first replay left a row and its end. The second adds its end alone, which makes three
    // signals.
    ASSERT_EQ(owner.held(), 3u);
    EXPECT_EQ(done_code(owner), CAIRN_INVALID_FIELD);
  });
}

TEST_F(Replay, OnlyStoredRowsAreReplayed) {
  run([&] {
    startBroker();
    Holder owner("owner", brokerPid);
    owner.send(replay_request(smdb_table__brokerTestRows.id()));
    // A refused replay is closed with the same signal as a completed one, so the owner gets an end
    // to wait for in either case; the code tells them apart.
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_REPLAY_DONE});
    EXPECT_EQ(done_code(owner), CAIRN_CMD_FAILED);
  });
}

// vSwitches alpha (1) and beta (3).
void provision_vswitches(ose::PROCESS broker) {
  const uint32_t table = smdb_table__subscriberConfig.id();
  // The replay of every vSwitch makes a pass for each one configured here, so their rows must be
  // stored before it starts. Field 256 is the name and 257 the id. The first pair spells out its
  // type because the braced list takes its element type from it.
  for (const std::pair<const char*, uint32_t>& vSwitch : {std::pair<const char*, uint32_t>{"alpha", 1}, {"beta", 3}}) {
    cairn_Signal_t* answer = ask_rows(broker, {CAIRN_CREATE, table, 0, 0, 6, 1, [&](cairn_SignalBuffer& b) {
                                                 put_named(b, 256, vSwitch.first);
                                                 put_u32(b, 257, vSwitch.second);
                                               }});
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(result_of(answer), CAIRN_SUCCESS);
    cairn_free_buf(&answer);
  }
}

TEST_F(Replay, EveryVSwitchIsOnePassAndTheFirstFailingPassEndsTheReplay) {
  run([&] {
    startBroker();
    provision_vswitches(brokerPid);
    const uint32_t owned = smdb_table__brokerTestOwned.id();
    store_rows(brokerPid, owned, 2, 0x0100);
    store_rows(brokerPid, owned, 1, 0x0300);
    Holder owner("owner", brokerPid, "brokerTestOwned", false, 0xFE00);
    owner.send(replay_request(owned, 0xFE00));
    // Two rows of vSwitch 1, one of vSwitch 3 and a single end for both passes. The owner
    // registers and asks with 0xFE00, but each row carries the sub-realm it is stored in.
    ASSERT_EQ(owner.held(), 4u);
    EXPECT_EQ(owner.word(0, kSubRealm), 0x0100u);
    EXPECT_EQ(owner.word(1, kSubRealm), 0x0100u);
    EXPECT_EQ(owner.word(2, kSubRealm), 0x0300u);
    EXPECT_EQ(done_code(owner), CAIRN_SUCCESS);

    // An owner that never answers the 32nd row of vSwitch 1 ends the replay
    // after 60 s: vSwitch 3 is not replayed.
    ose::kill_proc(owner.pid);
    // The broker must have dropped the first owner before the next one registers for the same
    // table.
    settle();
    // Adds rows 3 to 34, so vSwitch 1 now has 34 rows and its pass reaches a 32nd row that needs
    // an answer.
    store_rows(brokerPid, owned, 34, 0x0100, 3);
    Holder silent("silent", brokerPid, "brokerTestOwned", false, 0xFE00);
    silent.send(replay_request(owned, 0xFE00));
    ASSERT_EQ(silent.held(), 32u);
    // The two delays enclose the limit: nothing may change after 59 s, and after 61 s the replay
    // must have ended.
    ose::delay(59000);
    EXPECT_EQ(silent.held(), 32u);
    ose::delay(2000);
    settle();
    // Only the end has been added: neither rows 33 and 34 of vSwitch 1 nor the row of vSwitch 3
    // went out.
    ASSERT_EQ(silent.held(), 33u);
    EXPECT_EQ(done_code(silent), CAIRN_NOT_RESPONDING);
  });
}

// A vSwitch as the CLI makes it is stored without its id (its owner
// writes the id back only at its own replay): a replay of every vSwitch
// before that still passes over it, by its name's index, and over nothing
// else. The first name stored gets index 1.
TEST_F(Replay, EveryVSwitchTakesAVSwitchStoredWithoutItsIdByItsIndex) {
  run([&] {
    startBroker();
    cairn_Signal_t* made = ask_rows(brokerPid, {CAIRN_CREATE, smdb_table__subscriberConfig.id(), 0, 0, 6, 1,
                                                [](cairn_SignalBuffer& b) { put_named(b, 256, "gamma"); }});
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(result_of(made), CAIRN_SUCCESS);
    cairn_free_buf(&made);
    const uint32_t owned = smdb_table__brokerTestOwned.id();
    store_rows(brokerPid, owned, 2, 0x0100);
    // This row belongs to no vSwitch. It must stay out of the replay, which the exact list of
    // signals below checks.
    store_rows(brokerPid, owned, 1, 0x0000);
    Holder watcher("watcher", brokerPid, "brokerTestOwned", true, 0xFE00);
    watcher.send(replay_request(owned, 0xFE00, CAIRN_FLAG_OBSERVER));
    ASSERT_EQ(watcher.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_CREATE, CAIRN_REPLAY_DONE}));
    EXPECT_EQ(watcher.word(0, kSubRealm), 0x0100u);
    EXPECT_EQ(watcher.word(1, kSubRealm), 0x0100u);
    EXPECT_EQ(done_code(watcher), CAIRN_SUCCESS);
  });
}

TEST_F(Replay, AnObserversReplayNeverUpgrades) {
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 2);
    // An owner would now be sent CAIRN_UPGRADE for these rows; the observer has to get them as
    // plain creates.
    stored_rows().markRealmForUpgrade(0, 1);
    Holder watcher("watcher", brokerPid, kStored, true);
    watcher.send(replay_request(stored_id(), 0, CAIRN_FLAG_OBSERVER));
    EXPECT_EQ(watcher.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_CREATE, CAIRN_CREATE, CAIRN_REPLAY_DONE}));
    EXPECT_NE(stored_rows().upgradeRealm(0), 0u) << "still to upgrade";
    // The observer's replay leaves the mark in place, so the test removes it itself; otherwise a
    // later owner's replay of this table would begin with an upgrade.
    stored_rows().realmUpgraded(0);
  });
}

TEST_F(Replay, AnUpgradeWritesBackWhatTheOwnerAnswersAndDropsWhatItRefuses) {
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 3);
    stored_rows().markRealmForUpgrade(0, 1);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id()));
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_UPGRADE}) << "one row at a time";
    EXPECT_FALSE(owner.flags(0) & CAIRN_FLAG_NO_RESPONSE);
    EXPECT_EQ(owner.word(0, kTableVersion), 1u) << "the stored rows' version";
    // The owner answers row 1 with size 10 instead of 1 and sets the replayed flag. The broker
    // stores the new size, sends the row back as a create, and then goes on to row 2.
    owner.answer(0, CAIRN_SUCCESS, row_of(1, 10), CAIRN_FLAG_REPLAYED);
    ASSERT_EQ(owner.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_UPGRADE, CAIRN_CREATE, CAIRN_UPGRADE}))
        << "the upgraded row is sent back";
    EXPECT_EQ(owner.u32_of(1, 257), 10u);
    EXPECT_TRUE(owner.flags(1) & CAIRN_FLAG_NO_RESPONSE);
    // Index 2 is the upgrade of row 2. A refusal does not end the replay: the row is dropped and
    // row 3 follows at index 3.
    owner.answer(2, CAIRN_CMD_FAILED);
    ASSERT_EQ(owner.held(), 4u);
    // This answer has no replayed flag, and no create follows it: the fifth signal is already the
    // end. The stored row takes over the answer as a whole, so its former size 3 disappears.
    owner.answer(3, CAIRN_SUCCESS, row_id(3));  // without its size
    ASSERT_EQ(owner.held(), 5u);
    EXPECT_EQ(done_code(owner), CAIRN_SUCCESS);
    // The broker clears the mark when the replay is done, so no realmUpgraded() call is needed
    // here.
    EXPECT_EQ(stored_rows().upgradeRealm(0), 0u) << "the key is upgraded";

    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 10}, {3, 0xFFFFFFFF}};
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    // Walks the table by asking for the row after the last one seen. Starting from 0 it finds 1,
    // then 3, and the request after 3 fails, which ends the loop. 0xFFFFFFFF in the expected rows
    // stands for a size that is no longer there.
    for (uint32_t position = 0;;) {
      cairn_Signal_t* row = ask({CAIRN_NEXT, stored_id(), 0, 0, 6, 50 + position, row_id(position)});
      ASSERT_NE(row, nullptr);
      if (result_of(row) != CAIRN_SUCCESS) {
        cairn_free_buf(&row);
        break;
      }
      position = u32_of(row, 256);
      rows.emplace_back(position, u32_of(row, 257));
      cairn_free_buf(&row);
    }
    EXPECT_EQ(rows, expected) << "row 2 refused, row 3's size cleared";
    // rfind with position 0 tests whether the text begins with the given words. The rest is left
    // open because the process number is not known beforehand.
    bool logged = false;
    for (const SeenEvent& e : seenEvents)
      logged =
          logged || (e.id == cairn_mlog_evt_info.id &&
                     e.text.rfind("upgrade: removing row from table brokerTestStored vSwitch 0x0 process 0x", 0) == 0);
    EXPECT_TRUE(logged);
  });
}

TEST_F(Replay, AnUpgradedRowThatDoesNotDecodeIsLoggedAndTheStoredRowKept) {
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 1);
    stored_rows().markRealmForUpgrade(0, 1);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id()));
    ASSERT_EQ(owner.numbers(), std::vector<ose::SIGSELECT>{CAIRN_UPGRADE});
    // The replayed flag is set as for a good answer, so a row that did decode would be sent back.
    // The missing create is therefore due to field 257 alone.
    owner.answer(
        0, CAIRN_SUCCESS,
        [](cairn_SignalBuffer& b) {
          put_u32(b, 256, 1);
          put_text(b, 257, "x");  // a text where a number goes
        },
        CAIRN_FLAG_REPLAYED);
    EXPECT_EQ(owner.numbers(), (std::vector<ose::SIGSELECT>{CAIRN_UPGRADE, CAIRN_REPLAY_DONE}))
        << "nothing is sent back";
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 9, row_id(1)});
    ASSERT_NE(row, nullptr);
    // The refused answer changes nothing: the size is still the 1 that store_rows() gave the row,
    // and the replay ends normally.
    EXPECT_EQ(u32_of(row, 257), 1u) << "the stored row as it was";
    cairn_free_buf(&row);
    bool logged = false;
    for (const SeenEvent& e : seenEvents)
      logged =
          logged ||
          (e.id == cairn_mlog_evt_err.id &&
           e.text.rfind("Failed unmarshalling upgrade response for table brokerTestStored from process 0x", 0) == 0);
    EXPECT_TRUE(logged);
  });
}

TEST_F(Replay, WhileTheBrokerWaitsItServesTheOwnersRequestsOnStoredTables) {
  run([&] {
    startBroker();
    // One row more than a group, so the broker is held at the 32nd row while something is left to
    // send.
    store_rows(brokerPid, stored_id(), 33);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id()));
    ASSERT_EQ(owner.held(), 32u);
    owner.send(make_request({CAIRN_GET, stored_id(), 0, 0, 6, 500, row_id(5)}));
    // A get of a table that processes own would need an owner's answer, so it is refused during
    // the wait, while the get of the stored table succeeds.
    owner.send(make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 501, row_name("r")}));
    ASSERT_EQ(owner.held(), 34u);
    EXPECT_EQ(owner.number(32), CAIRN_RESPONSE);
    EXPECT_EQ(owner.result(32), CAIRN_SUCCESS);
    EXPECT_EQ(owner.u32_of(32, 257), 5u);
    EXPECT_EQ(owner.result(33), CAIRN_CMD_FAILED) << "a table of owners";
    owner.answer(31, CAIRN_SUCCESS);
    // The 32 rows and two responses make 34 signals; the answer to index 31 brings row 33 and the
    // end.
    EXPECT_EQ(owner.held(), 36u);
    EXPECT_EQ(done_code(owner), CAIRN_SUCCESS);
  });
}

// The replaying owner also owns a table whose get waits open: the broker,
// waiting for the owner's rows, takes its answer to the get or its end for
// the get as well.
TEST_F(Replay, AnOpenGetOfTheReplayingOwnerEndsDuringTheReplay) {
  struct Case {
    const char* what;
    bool ownerEnds;
    uint32_t result;
  };
  const Case cases[] = {{"the owner answers the get", false, CAIRN_SUCCESS}, {"the owner ends", true, CAIRN_NO_ENTRY}};
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 33);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Holder owner("owner", brokerPid, kStored);
      // The holder registers for a second table, so that it replays one table and serves gets of
      // the other.
      owner.send(registration("brokerTestRows"));
      cairn_Signal_t* get = make_request({CAIRN_GET, smdb_table__brokerTestRows.id(), 0, 0, 6, 600, row_name("r")});
      // Sent without waiting for the answer, because the get must still be open when the replay
      // starts.
      cairn_send(&get, brokerPid);
      settle();
      ASSERT_EQ(owner.numbers().back(), CAIRN_GET);
      // The index of the open get. The 32 rows follow it at asked + 1 to asked + 32, which gives
      // asked + 33 signals in all.
      const size_t asked = owner.held() - 1;
      owner.send(replay_request(stored_id()));
      ASSERT_EQ(owner.held(), asked + 33) << "the broker waits for the 32nd row's answer";
      if (c.ownerEnds) {
        ose::kill_proc(owner.pid);
      } else {
        // Answers the get and not the 32nd row, so the replay is still waiting when the get's
        // answer is checked.
        owner.answer(asked, CAIRN_SUCCESS);
      }
      settle();
      cairn_Signal_t* answer = nullptr;
      // With no waiting time, the answer must already be there after settle(). An answer held back
      // until the replay ended would not be found.
      cairn_receive_w_tmo(0, Sel{CAIRN_RESPONSE}, &answer);
      ASSERT_NE(answer, nullptr) << "the get is answered during the replay";
      EXPECT_EQ(ose::get32(answer, kRequestId), 600u);
      EXPECT_EQ(result_of(answer), c.result);
      cairn_free_buf(&answer);
      if (!c.ownerEnds) {
        // Lets the replay finish, then ends the owner, so that the next case can register a new
        // one for the same tables.
        owner.answer(asked + 32, CAIRN_SUCCESS);
        EXPECT_EQ(done_code(owner), CAIRN_SUCCESS);
        ose::kill_proc(owner.pid);
        settle();
      }
    }
  });
}

TEST_F(Replay, TheOwnersEndEndsItsReplay) {
  run([&] {
    startBroker();
    store_rows(brokerPid, stored_id(), 40);
    Holder owner("owner", brokerPid, kStored);
    owner.send(replay_request(stored_id()));
    ASSERT_EQ(owner.held(), 32u);
    // The owner ends while the broker waits for its answer to the 32nd row. The successful get
    // below shows that the broker has left that wait without the 60 s passing.
    ose::kill_proc(owner.pid);
    settle();
    for (const auto& [key, pid] : broker_registry().registrations()) EXPECT_NE(pid, owner.pid);
    cairn_Signal_t* row = ask({CAIRN_GET, stored_id(), 0, 0, 6, 9, row_id(40)});
    ASSERT_NE(row, nullptr) << "the broker serves the others again";
    EXPECT_EQ(result_of(row), CAIRN_SUCCESS);
    cairn_free_buf(&row);

    // The end of an owner as the broker learns of it, its attach signal,
    // from one that can still read: the replay is answered all the same.
    Holder ending("ending", brokerPid, kStored);
    ending.send(replay_request(stored_id()));
    ASSERT_EQ(ending.held(), 32u);
    // The signal consists of its 4-byte number. Sending it as the owner makes the broker treat
    // that process as ended while it can still receive.
    ose::SIGNAL* attach = ose::alloc(4, CAIRN_ATTACH_SIG);
    ending.send(reinterpret_cast<cairn_Signal_t*>(attach));
    ASSERT_EQ(ending.held(), 33u) << "no row more";
    // The end carries success although 8 rows were not sent, so this code does not prove that an
    // owner received every row.
    EXPECT_EQ(done_code(ending), CAIRN_SUCCESS);
    // The registrations go on the strength of the attach signal, although the process itself is
    // still running.
    for (const auto& [key, pid] : broker_registry().registrations()) EXPECT_NE(pid, ending.pid);
  });
}

}  // namespace
}  // namespace cairn::test
