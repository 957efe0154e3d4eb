// The journal client against the journal service's handlers in a process
// of the test: changes of stored rows logged as entries, read back and
// applied at recovery past owners and journal, entries it cannot apply, the
// service lost while logging, and the save.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/cdb/stored_rows.h"
#include "cairn/cdbjournal/client/cdbj_client.h"
#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "cairn/cdbjournal/service/cdbjournal.h"
#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cdb_test_tables.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn::cdbjournal::test {
namespace {

using namespace ose::test;
using cairn::test::clear_stored_rows;
using cairn::test::smdb_table__cdbSystem;

constexpr uint32_t kTableNotFound = 0x3C0002, kVersionMismatch = 0x3C0003, kTimedOut = 0x3C0006,
                   kPendingDropped = 0x3C0009;

// A journal service: the service's handlers over one journal, in a process.
ose::PROCESS start_service() {
  return spawn("CDBJournal", 20, [] {
    CdbJournal journal;
    for (;;) {
      ose::SIGNAL* sig = ose::receive(Sel{CDBJ_LOG_ENTRY, CDBJ_NEXT_LOG_ENTRY, CDBJ_PURGE});
      // The handlers take their context as a 32-bit value, so the journal's address is converted.
      // The journal is local to this process: a service started after another was killed begins
      // with a fresh one.
      uint32_t at = ose::toWord32(&journal);
      switch (ose::get32(sig, 0)) {
        case CDBJ_LOG_ENTRY: cdbjLogEntry(sig, at); break;
        case CDBJ_NEXT_LOG_ENTRY: cdbjNextLogEntry(sig, at); break;
        default: cdbjPurge(sig, at);
      }
      ose::free_buf(&sig);
    }
  });
}

// The broker's factory as far as stored tables go.
smdb_iterator* make_stored(cairn_env* env, smdb_table& table) {
  // cdbjClientApplyChange() casts the table's iterator to smdb_cdb_iterator, so the factory has to
  // produce that type; a table the store does not hold gets none.
  smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(table);
  return rows ? new smdb_cdb_iterator(table, env, rows) : nullptr;
}

// Each test passes its body to run(), which gives it an empty store, a service of its own and a
// connected client. Within the body, change() alters rows, stored() reads them back, and restart()
// followed by cdbjClientRecover() plays a restarted broker.
class Recovery : public ::testing::Test {
 protected:
  void run(const std::function<void()>& body) {
    EXPECT_EQ(loadmod::test::in_module(
                  [&] {
                    loadmod::test::EventSink events;
                    // The sink is local to this run, so the pointer is valid only until the run
                    // ends and is cleared there.
                    sink = &events;
                    auto* saved = smdb_table::defaultMakeIterator;
                    // The factory is a global hook; it is put back below so that later tests find
                    // the one they expect.
                    smdb_table::defaultMakeIterator = make_stored;
                    clear_stored_rows();
                    smdb_cdb_file& store = smdb_cdb_file::me();
                    store.resetCdb();
                    store.availStoreSpace = 1 << 20;
                    service = start_service();
                    cdbjClientState_ = {.journaling = true};
                    // The body's process is the broker's: the client attaches
                    // to the service from it.
                    EXPECT_TRUE(returns([&] {
                      // The record starts in initial, so the hunt enters recovering and, outside
                      // the start-up wait, recovers at once. The journal is still empty, which
                      // leaves the client connected when this returns.
                      connect("CDBJournal");
                      EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
                      // A fixed base makes the entry numbers predictable: the number is
                      // incremented before an entry is sent, so the first change is 101.
                      cdbjClientState_.sequence = 100;
                      // Discards what connecting raised, so that the body sees only its own
                      // events.
                      this->events();
                      body();
                    })) << "the test's process was stopped";
                    // The clean-up stands outside returns(), so it also runs when the body's
                    // process was stopped.
                    clear_stored_rows();
                    cdbjClientState_ = {};
                    smdb_table::defaultMakeIterator = saved;
                    sink = nullptr;
                  },
                  false, 5, {{0, "cairn"}}),
              0)
        << "the test's kernel stands for the broker's module";
  }

  // Makes one change and returns the store's result, not the journal's: a change whose entry could
  // not be logged still gives CAIRN_SUCCESS. An empty string leaves its field unset, so {"1", "6",
  // ""} sets fields 0 and 1 only.
  cairn_err change(smdb_iterator::op_t op, const std::vector<std::string>& fields, uint32_t options = 0) {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    refp<smdb_iterator> it = smdb_table__cdbSystem.makeIterator(env.get());
    auto* rows = dynamic_cast<smdb_cdb_iterator*>(it.get());
    // With the default of 0 the change is journaled, in contrast to a replay, which sets
    // kRestoring.
    rows->options = options;
    for (unsigned fx = 0; fx < fields.size(); ++fx) {
      if (!fields[fx].empty()) {
        EXPECT_TRUE(rows->row().fromString(fx, fields[fx]));
      }
    }
    if (op == smdb_iterator::op_create) rows->create();
    if (op == smdb_iterator::op_modify) rows->modify();
    if (op == smdb_iterator::op_remove) rows->remove();
    return rows->result();
  }

  std::vector<std::string> stored() {
    std::vector<std::string> rows;
    // A missing set counts as no rows, so a cleared table compares equal to an empty list. Unset
    // fields print as "~": a row created from {"4", "", ""} reads "4 ~ ~".
    smdb_cdb_table::row_set* set = smdb_cdb::default_cdb()->lookup(smdb_table__cdbSystem)->getSet(0, false);
    if (!set) return rows;
    for (const smdb_row* row : *set) {
      std::string text;
      for (unsigned fx = 0; fx < 3; ++fx) text += (fx ? " " : "") + (row->haveField(fx) ? row->toString(fx) : "~");
      rows.push_back(text);
    }
    return rows;
  }

  // The client finds the process `name` with its own hunt, as its
  // subscription to the service's name does, and takes the hunt signal.
  static void connect(const char* name) {
    cdbjClientHunt(name);
    ose::SIGNAL* hunt = ose::receive(Sel{CDBJ_HUNT});
    // The handler is called directly in place of the dispatcher, so freeing the signal falls to
    // this function. The buffer must come from cdbjClientHunt(), because the handler ignores a
    // hunt signal that the client did not hand out.
    cdbjClientHuntCB(hunt, 0);
    ose::free_buf(&hunt);
  }

  // The journal events raised since the last call, by id.
  std::vector<uint32_t> events() {
    std::vector<uint32_t> ids;
    // Reading drains the sink, so a bare call to events() serves to discard what came before.
    for (uint32_t id; (id = sink->next().id) != 0;)
      if ((id >> 16) == 0x3C) ids.push_back(id);
    return ids;
  }

  // Forgets the rows in memory, as a restarted broker without a file.
  void restart() {
    clear_stored_rows();
    // The same state and numbering that a hunt from initial would set. The client's service id is
    // kept, so cdbjClientRecover() can ask for entries without another hunt.
    cdbjClientState_.state = cdbjClientState_Recovering;
    cdbjClientState_.sequence = service;
  }

  loadmod::test::EventSink* sink = nullptr;
  ose::PROCESS service = 0;
};

TEST_F(Recovery, LoggedChangesComeBackInOrderWithoutNewEntries) {
  run([this] {
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "5", "first"}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_create, {"2", "", ""}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_modify, {"1", "6", ""}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_remove, {"2", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Logging);
    // Four changes on the base of 100 were sent as 101 to 104.
    EXPECT_EQ(cdbjClientState_.sequence, 104u) << "one number per entry";
    const std::vector<std::string> before = stored();
    restart();
    EXPECT_EQ(stored(), std::vector<std::string>{});
    cdbjClientRecover(&cdbjClientState_);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    // The last entry read was 104, and recovery stores that plus one.
    EXPECT_EQ(cdbjClientState_.sequence, 105u) << "the next after the last replayed";
    // Recovery reads entries without removing them, so a second pass replays the same four.
    // Entries logged by the first pass would be replayed here as well.
    restart();
    cdbjClientRecover(&cdbjClientState_);
    EXPECT_EQ(stored(), before) << "the recovery made no entries of its own";
    EXPECT_EQ(events(), std::vector<uint32_t>{});
  });
}

TEST_F(Recovery, AnEmptyJournalGivesTheNextNumberTwo) {
  run([this] {
    restart();
    cdbjClientRecover(&cdbjClientState_);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS);
    // With no entry read, recovery stores 0 + 1, and the increment before sending makes the first
    // entry number 2.
    EXPECT_EQ(cdbjClientState_.sequence, 2u);
  });
}

TEST_F(Recovery, EntriesThatCannotBeAppliedAreReportedAndSkipped) {
  run([this] {
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_create, {"2", "", ""}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_create, {"3", "", ""}), CAIRN_SUCCESS);
    ASSERT_EQ(change(smdb_iterator::op_create, {"4", "", ""}), CAIRN_SUCCESS);
    // The service's copies of entries 101-103 made unusable: an unknown
    // table, another version, a pending entry.
    auto rewrite = [&](uint32_t sequence, const std::function<void(ose::SIGNAL*)>& spoil) {
      ose::SIGNAL* ask = ose::alloc(kNextBytes, CDBJ_NEXT_LOG_ENTRY);
      ose::put32(ask, kOffVersion, 1);
      // The request names the last number already seen, so asking after 100 brings entry 101.
      ose::put32(ask, kOffSequence, sequence - 1);
      ose::send(&ask, service);
      ose::SIGNAL* entry = ose::receive(Sel{CDBJ_LOG_ENTRY});
      spoil(entry);
      // The altered signal goes back under its own number and so takes the place of the service's
      // copy.
      ose::send(&entry, service);
      // The acknowledgement must be taken off the queue here: the client accepts any signal from
      // the service as its answer, so one left behind would end the later recovery at its first
      // request.
      ose::SIGNAL* ack = ose::receive(Sel{CDBJ_LOG_ENTRY_ACK});
      ose::free_buf(&ack);
    };
    rewrite(101, [](ose::SIGNAL* s) { std::strcpy(reinterpret_cast<char*>(s) + kOffTableName, "noSuchTable"); });
    rewrite(102, [](ose::SIGNAL* s) { ose::put32(s, kOffTableVersion, 7); });
    rewrite(103, [](ose::SIGNAL* s) { reinterpret_cast<uint8_t*>(s)[kOffCommitted] = 0; });
    events();
    restart();
    cdbjClientRecover(&cdbjClientState_);
    // Recovery ignores the result of applying an entry and moves on by its number, so three
    // failures do not keep entry 104 from being applied.
    EXPECT_EQ(stored(), (std::vector<std::string>{"4 ~ ~"})) << "the last is still applied";
    EXPECT_EQ(events(), (std::vector<uint32_t>{kTableNotFound, kVersionMismatch, kPendingDropped}));
  });
}

TEST_F(Recovery, TheServiceLostWhileLoggingThenFoundAndASave) {
  run([this] {
    ose::kill_proc(service);
    // The death of the service returns the client's attach signal, which is taken as the answer to
    // the entry. It leads from connected to notconnected, and the logfailed that follows leads to
    // errorednotconnected.
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS) << "the change is kept";
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_ErroredNotConnected);
    EXPECT_EQ(cdbjClientState_.service, 0u);
    service = start_service();
    connect("CDBJournal");
    // A hunt from errorednotconnected leads to errored, not recovering, so nothing is read back
    // from the new service.
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Errored);
    ASSERT_EQ(change(smdb_iterator::op_create, {"2", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Errored) << "refused locally until a save";
    // Save is the one event that leads from errored to connected; until then entries are not even
    // sent.
    EXPECT_EQ(cdbjClientSaveConfig(), 1);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    ASSERT_EQ(change(smdb_iterator::op_create, {"3", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Logging);
  });
}

// The service dies while the client recovers at start: the client is left
// in initial. The service found again later is recovered from at once; a
// change failed meanwhile leaves the client errored instead, as after a
// lost connection.
TEST_F(Recovery, TheServiceDyingDuringTheRecoveryIsRecoveredFromWhenFoundAgain) {
  for (bool changeMeanwhile : {false, true}) {
    SCOPED_TRACE(changeMeanwhile ? "a change meanwhile" : "no change meanwhile");
    run([&] {
      ASSERT_EQ(change(smdb_iterator::op_create, {"1", "5", ""}), CAIRN_SUCCESS);
      const std::vector<std::string> before = stored();
      restart();
      // restart() leaves the client in recovering, where a hunt is ignored; initial lets the next
      // one start a recovery.
      cdbjClientState_.state = cdbjClientState_Initial;
      // A service that dies at the first request of the recovery.
      spawn("dying", 20, [] {
        // The process ends after this one request, so the recovery receives the attach signal
        // instead of an entry. That leads from recovering back to initial and sets the service to
        // 0.
        ose::SIGNAL* sig = ose::receive(Sel{CDBJ_NEXT_LOG_ENTRY});
        ose::free_buf(&sig);
      });
      connect("dying");
      EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Initial);
      EXPECT_EQ(cdbjClientState_.service, 0u);
      if (changeMeanwhile) {
        ASSERT_EQ(change(smdb_iterator::op_create, {"2", "", ""}), CAIRN_SUCCESS);
        EXPECT_EQ(cdbjClientState_.state, cdbjClientState_ErroredNotConnected);
        // Row 2 was stored although its entry failed. Clearing it leaves only what a recovery
        // would bring back.
        clear_stored_rows();
      }
      connect("CDBJournal");
      EXPECT_EQ(cdbjClientState_.service, service);
      // The failed change decides what this hunt does: from errorednotconnected it gives errored,
      // while from initial it enters recovering and replays row 1 from the first service's
      // journal.
      if (changeMeanwhile) {
        EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Errored);
        EXPECT_EQ(stored(), std::vector<std::string>{}) << "no recovery";
      } else {
        EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
        EXPECT_EQ(stored(), before) << "recovered at once";
      }
    });
  }
}

TEST_F(Recovery, ASaveSendsThePurgeOf88BytesAndWaitsForNoAnswer) {
  run([] {
    // Taken here because inside the recorder current_process() would name the recorder itself.
    const ose::PROCESS test = ose::current_process();
    ose::PROCESS recorder = spawn("recorder", 20, [test] {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      // The signal number fills the first 4 bytes, so the two reported words sit at 4 and 8, 12
      // bytes in all.
      ose::SIGNAL* seen = ose::alloc(12, 0x7E77);
      ose::put32(seen, 4, ose::get32(sig, 0));
      ose::put32(seen, 8, ose::sigsize(&sig));
      ose::send(&seen, test);
      ose::free_buf(&sig);
    });
    // No hunt is needed: a save looks only at the journaling switch, the service id and the state.
    cdbjClientState_.service = recorder;
    cdbjClientState_.state = cdbjClientState_Logging;
    EXPECT_EQ(cdbjClientSaveConfig(), 1);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    ose::SIGNAL* seen = ose::receive_w_tmo(100, Sel{0x7E77});
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(ose::get32(seen, 4), CDBJ_PURGE);
    EXPECT_EQ(ose::get32(seen, 8), kPurgeBytes);
    EXPECT_EQ(kPurgeBytes, 88u);
    ose::free_buf(&seen);
  });
}

TEST_F(Recovery, ASaveWithJournalingOffSendsNothing) {
  run([this] {
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS);
    cdbjClientState_.journaling = false;
    EXPECT_EQ(cdbjClientSaveConfig(), 1);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Logging) << "the state is kept";
    ASSERT_EQ(change(smdb_iterator::op_create, {"2", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.sequence, 101u) << "nothing logged";
    cdbjClientState_.journaling = true;
    restart();
    cdbjClientRecover(&cdbjClientState_);
    // Row 2 was created while the switch was off and has no entry, so only row 1 returns.
    EXPECT_EQ(stored(), (std::vector<std::string>{"1 ~ ~"})) << "the journal was not purged";
  });
}

TEST_F(Recovery, AServiceSilentForThreeSecondsEndsTheRecoveryAndFailsAChange) {
  run([this] {
    ose::PROCESS silent = spawn("silent", 20, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::free_buf(&sig);
      }
    });
    // Only the client's record is pointed at the silent process; the fixture's `service` still
    // names the real one, whose id restart() uses for the numbering.
    cdbjClientState_.service = silent;
    restart();
    ose::OSTICK began = ose::get_ticks();
    cdbjClientRecover(&cdbjClientState_);
    EXPECT_GE(ose::get_ticks() - began, 3000u);
    // A time-out in recovery ends in connected, not errored, so the next change is still sent and
    // waits its own 3 seconds.
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Connected);
    // Only the answer that no entries are left sets a new number; the time-out path leaves it
    // alone.
    EXPECT_EQ(cdbjClientState_.sequence, service) << "the numbering keeps the service's id";
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Errored);
    // One time-out comes from the recovery's first request and one from the change.
    EXPECT_EQ(events(), (std::vector<uint32_t>{kTimedOut, kTimedOut}));
  });
}

TEST_F(Recovery, AChangeBeforeTheServiceWasFoundFailsAsNotConnected) {
  run([this] {
    cdbjClientState_.state = cdbjClientState_Initial;
    // Outside connected and logging no entry is built. The machine has a transition from initial
    // on logfailed, so changeClientState() does not assert.
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", ""}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_ErroredNotConnected) << "the broker is not stopped";
  });
}

TEST_F(Recovery, ARowTooLargeForOneEntryIsRefusedLocally) {
  run([this] {
    // The row's data passes kMaxRowData, so no signal is made and the service is never asked. The
    // store keeps the row, while logfailed takes the client from connected to errored.
    ASSERT_EQ(change(smdb_iterator::op_create, {"1", "", std::string(8100, 'n')}), CAIRN_SUCCESS);
    EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Errored);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x3C0005u}) << "the resource limit";
  });
}

}  // namespace
}  // namespace cairn::cdbjournal::test
