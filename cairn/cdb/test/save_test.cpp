// The configuration database's command tables through the broker: the save
// (asking while upgrades are pending, a failed dump), the removal of the
// files, the journal's switch and the journal client's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/cdb/cdb_files.h"
#include "cairn/cdb/save_commands.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cairn/cdbjournal/client/cdbj_client.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/platform.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/files.h"
#include "save_tables.h"

namespace cairn::test {
namespace {

using cdbjournal::cdbjClientState_;

// Tag 18 carries the question in an answer and, in the next request, the reply to it; tag 10
// carries the text that goes with a failure.
constexpr uint32_t kTagQuestion = 18, kTagMessage = 10;

// Each test runs its body inside run_with_broker. A confirmation takes two requests: ask_on sends
// the first, yes_to turns the question in its answer into a reply, and ask_on sends the request
// again with that reply.
class SaveTables : public BrokerTest {
 protected:
  // Runs `body` with the broker up and the journal client as a connected
  // client of no service.
  void run_with_broker(const std::function<void()>& body) {
    run([&] {
      cdb_files::chooseNames();
      startBroker();
      // The state is assigned whole, so fields not named here, such as lastEvent, go back to their
      // defaults. Tests that watch for a transition to Connected must first move the client to
      // another state.
      cdbjClientState_ = {.state = cdbjournal::cdbjClientState_Connected, .journaling = true};
      body();
      // The client's state is global and outlives the test. A failed ASSERT in `body` returns only
      // from `body`, so this reset still happens.
      cdbjClientState_ = {};
    });
  }

  // A request of `number` on `table`, interactive, answering the question
  // `question` (the bytes the broker sent) with yes when given.
  cairn_Signal_t* ask_on(ose::SIGSELECT number, smdb_table& table,
                         const std::function<void(cairn_SignalBuffer&)>& fill = {}, const std::string& question = {}) {
    // The counter gives every request a new number, so the reply to a question travels as a
    // request of its own. `fill` and `question` are captured by value, which keeps the callback
    // independent of the caller's temporaries.
    return ask({number, table.id(), 0, CAIRN_FLAG_INTERACTIVE, CAIRN_SIG_VERSION, ++requests_,
                [fill, question](cairn_SignalBuffer& b) {
                  if (fill) fill(b);
                  // Without a question the tag is left out altogether, not sent empty.
                  if (question.empty()) return;
                  b.putTag(kTagQuestion);
                  b.put(uint32_t(question.size()), question.data());
                }});
  }

  // The question an answer asks, answered yes (empty when it asks none);
  // its text into `text`.
  static std::string yes_to(cairn_Signal_t* answer, std::string* text = nullptr) {
    // Works on the raw value: 8 bytes that go back to the broker, 2 bytes that the reply replaces,
    // then the text up to a NUL.
    cairn_SignalBuffer in(answer, false);
    uint32_t n = 0;
    const uint8_t* v = nullptr;
    // The text starts at byte 10, so a value under 11 bytes has none. Callers take the empty
    // string as "nothing was asked".
    if (!in.seek(kTagQuestion) || !in.getValue(&n, &v) || n < 11) return {};
    const std::string asked(reinterpret_cast<const char*>(v), n);
    // If no NUL follows, the count is still huge after the subtraction and substr takes the rest.
    if (text) *text = asked.substr(10, asked.find('\0', 10) - 10);
    std::string yes = asked.substr(0, 8);
    // The reply is marked by setting bit 0x10 in the first byte; a byte already carrying it stays
    // as it is.
    yes[0] = char(yes[0] | 0x10);
    // The NULs are appended as characters because a literal would be cut at its first one. Bytes 8
    // and 9 give way to "yes" and two NULs, so a question of 60 bytes gets a reply of 8 + 5 + 50 =
    // 63.
    return yes + "yes" + '\0' + '\0' + asked.substr(10);
  }

  // Creates a row of an action table and answers its question yes: the
  // results of both rounds, and the question asked.
  std::vector<uint32_t> confirmed(smdb_table& table, std::string* question, std::string* message = nullptr) {
    // The length of the result tells how far the exchange went: {41} is a request settled in the
    // first round, {1, 0} one that asked and then succeeded.
    cairn_Signal_t* first = ask_on(CAIRN_CREATE, table);
    std::vector<uint32_t> results{result_of(first)};
    // yes_to copies what it needs into strings, so it has to run before the answer's buffer is
    // freed.
    const std::string yes = yes_to(first, question);
    cairn_free_buf(&first);
    // No second request is sent here, and `message` keeps whatever the caller had in it.
    if (yes.empty()) return results;
    cairn_Signal_t* second = ask_on(CAIRN_CREATE, table, {}, yes);
    results.push_back(result_of(second));
    if (message) *message = text_of(second, kTagMessage);
    cairn_free_buf(&second);
    return results;
  }

  // The two parts are joined without a separator.
  std::string host(const std::string& path) const { return root.path() + path; }

  uint32_t requests_ = 0;
};

TEST_F(SaveTables, ASaveWhileUpgradesArePendingAsksAndWithYesWritesTheFileAndPurgesTheJournal) {
  run_with_broker([&] {
    smdb_cdb_table& rows = *smdb_cdb::default_cdb()->lookup(smdb_table__brokerTestStored);
    // `true` makes the set for key 0 if it is absent.
    rows.getSet(0, true);
    rows.markRealmForUpgrade(0, 1);
    smdb_cdb_upgrade::startupScan();
    // Checked first because a save asks only while an upgrade is pending; without one there would
    // be a single result below.
    ASSERT_TRUE(smdb_cdb_upgrade::needUpgrade());
    // With the old file gone, finding one afterwards proves that this save wrote it.
    std::filesystem::remove(host(cairn_config::cdb_filename));
    // run_with_broker leaves the client in Connected, the very state expected after the save, so
    // it must start elsewhere for the change to show.
    cdbjClientState_.state = cdbjournal::cdbjClientState_Logging;

    std::string question;
    EXPECT_EQ(confirmed(smdb_table__cdb_save_cmd, &question), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(question,
              "Applications haven't finished upgrading CDB tables yet. It is recommended that you wait till all CDB "
              "tables are upgraded. Continue & save configuration anyway ?");
    EXPECT_TRUE(std::filesystem::exists(host(cairn_config::cdb_filename))) << "the file is written";
    EXPECT_EQ(events(cairn_evt_cdb_saved.id), 1);
    EXPECT_EQ(cdbjClientState_.state, cdbjournal::cdbjClientState_Connected) << "the client was told";
    EXPECT_EQ(cdbjClientState_.lastEvent, cdbjournal::cdbjClientEvent_Save);
    // The store is static and would carry the mark into the next test, whose save would then ask.
    rows.realmUpgraded(0);
  });
}

TEST_F(SaveTables, AFailedDumpAnswers41WithoutEventOrJournalPurge) {
  run_with_broker([&] {
    // A backup name taken by a directory that is not empty: the dump
    // cannot move the current file aside.
    std::ofstream(host(cairn_config::cdb_filename)) << "old";
    // One call makes both the directory under the backup's name and the entry that keeps it from
    // being empty.
    std::filesystem::create_directories(host(cairn_config::cdb_bakfilename) + "/x");
    cdbjClientState_.state = cdbjournal::cdbjClientState_Logging;
    // No upgrade is pending, so nothing is asked and the failure arrives in the first round.
    EXPECT_EQ(confirmed(smdb_table__cdb_save_cmd, nullptr), std::vector<uint32_t>{41});
    EXPECT_EQ(events(cairn_evt_cdb_saved.id), 0);
    EXPECT_EQ(cdbjClientState_.state, cdbjournal::cdbjClientState_Logging) << "the client was not told";
    std::filesystem::remove_all(host(cairn_config::cdb_bakfilename));
  });
}

// The unlinks of volume files, in order; the backup file turned into a
// directory that is not empty when `stuck`, just before its unlink.
struct Unlinks {
  // The hook is a plain function pointer and cannot carry data, so what it needs is static. The
  // values last beyond a test and have to be cleared by hand.
  static inline std::vector<std::string> paths;
  static inline std::string stuck;
  static inline std::string root;
  static void hook(const char* step, const char* path) {
    if (std::string(step) != "unlink") return;
    // Recorded before the swap below, so an unlink that goes on to fail is listed too.
    paths.push_back(path);
    if (path != stuck) return;
    // The file must go first, since a directory cannot be created over it. Swapping only at this
    // step lets anything that looks at the path earlier still find a plain file.
    std::filesystem::remove(root + path);
    std::filesystem::create_directories(root + path + "/x");
  }
};

TEST_F(SaveTables, RemoveAsksThenUnlinksTheTemporaryTheCurrentAndTheBackupFile) {
  run_with_broker([&] {
    // The order matters: the recorded unlinks are compared with this list element by element.
    const std::vector<std::string> files = {cairn_config::cdb_tempfilename, cairn_config::cdb_filename,
                                            cairn_config::cdb_bakfilename};
    Unlinks::root = root.path();
    ose::set_file_step_hook(Unlinks::hook);

    // None there: nothing to unlink.
    Unlinks::paths.clear();
    std::string question;
    // Missing files are no failure: the confirmed removal still answers 0.
    EXPECT_EQ(confirmed(smdb_table__cdb_remove_cmd, &question), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(question,
              "This will permanently remove the configuration database files from the flash file system . Reboot the "
              "switch before executing the savecfg command to use the factory default configuration.");
    EXPECT_TRUE(Unlinks::paths.empty());

    for (const std::string& f : files) std::ofstream(host(f)) << "x";
    // `paths` was just seen to be empty, so it will hold the unlinks of this request alone.
    EXPECT_EQ(confirmed(smdb_table__cdb_remove_cmd, nullptr), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(Unlinks::paths, files) << "in this order";
    for (const std::string& f : files) EXPECT_FALSE(std::filesystem::exists(host(f))) << f;

    // The backup cannot be removed: the other two are gone.
    for (const std::string& f : files) std::ofstream(host(f)) << "x";
    Unlinks::stuck = cairn_config::cdb_bakfilename;
    std::string message;
    // The question is asked as before; only the confirmed round fails, with 37 and a message
    // naming the file.
    EXPECT_EQ(confirmed(smdb_table__cdb_remove_cmd, nullptr, &message), (std::vector<uint32_t>{1, 37}));
    EXPECT_EQ(message, "Failed removing file " + cairn_config::cdb_bakfilename + " : errno(" + std::to_string(EISDIR) +
                           ") " + std::strerror(EISDIR));
    EXPECT_FALSE(std::filesystem::exists(host(files[0])));
    EXPECT_FALSE(std::filesystem::exists(host(files[1])));
    // Hook and `stuck` are global, so both are reset before the directory is cleaned up and other
    // tests run.
    ose::set_file_step_hook(nullptr);
    Unlinks::stuck.clear();
    std::filesystem::remove_all(host(cairn_config::cdb_bakfilename));
  });
}

TEST_F(SaveTables, TurningTheJournalOffAsksOnceAndTurningItOnAsksNothing) {
  run_with_broker([&] {
    auto journal = [](const char* value) {
      // On the wire the switch is one byte: 1 on, 0 off.
      return [value](cairn_SignalBuffer& b) {
        const uint8_t on = std::string(value) == "on";
        // The GET at the end of this test finds the switch under the same tag.
        b.putTag(256);
        b.put(1, &on);
      };
    };
    cairn_Signal_t* first = ask_on(CAIRN_MODIFY, smdb_table__cdbjournal, journal("off"));
    EXPECT_EQ(result_of(first), 1u);
    std::string question;
    const std::string yes = yes_to(first, &question);
    cairn_free_buf(&first);
    EXPECT_EQ(question,
              "Turning off CDB journaling will cause you to lose unsaved changes to configuration in the event of "
              "CAIRN Broker reset/failure.");
    EXPECT_TRUE(cdbjClientState_.journaling) << "not before the answer";
    // The second request repeats the new value along with the reply.
    cairn_Signal_t* second = ask_on(CAIRN_MODIFY, smdb_table__cdbjournal, journal("off"), yes);
    EXPECT_EQ(result_of(second), 0u);
    cairn_free_buf(&second);
    EXPECT_FALSE(cdbjClientState_.journaling);

    cairn_Signal_t* on = ask_on(CAIRN_MODIFY, smdb_table__cdbjournal, journal("on"));
    EXPECT_EQ(result_of(on), 0u);
    EXPECT_EQ(yes_to(on), "") << "no question";
    cairn_free_buf(&on);
    EXPECT_TRUE(cdbjClientState_.journaling);

    cairn_Signal_t* get = ask_on(CAIRN_GET, smdb_table__cdbjournal);
    cairn_SignalBuffer in(get, false);
    uint32_t n = 0;
    const uint8_t* v = nullptr;
    ASSERT_TRUE(in.seek(256) && in.getValue(&n, &v));
    EXPECT_EQ(std::vector<uint8_t>(v, v + n), std::vector<uint8_t>{1}) << "stored: on";
    cairn_free_buf(&get);
  });
}

TEST_F(SaveTables, AJournalChangeWithoutTheSwitchAnswers36) {
  run_with_broker([&] {
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    refp<smdb_iterator> made = smdb_table__cdbjournal.makeIterator(env.get());
    // notify_imp is called directly on the table's own iterator type, without a request through
    // the broker. `made` keeps the ownership; `it` only borrows.
    auto* it = dynamic_cast<cdbjournal_iterator*>(made.get());
    ASSERT_NE(it, nullptr);
    // The row is still empty here. Setting field 0 on the same iterator is enough to make the next
    // call succeed.
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_CMD_FAILED);
    it->row().fromString(0, "off");
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS) << "not interactive: confirmed";
    EXPECT_FALSE(cdbjClientState_.journaling);
  });
}

// After every transition of the client's machine, the state table shows
// the state reached and the event; before the first event, -1.
TEST_F(SaveTables, TheStateTableShowsTheClientsStateAndLastEventAfterEveryTransition) {
  run_with_broker([&] {
    // Reads state (tag 256) and last event (tag 257) in a fresh request each time, copying both
    // before the buffer is freed.
    auto shown = [&] {
      cairn_Signal_t* get = ask_on(CAIRN_GET, smdb_table__cdbjournal_dyn);
      EXPECT_EQ(result_of(get), 0u);
      std::pair<uint32_t, uint32_t> fields{u32_of(get, 256), u32_of(get, 257)};
      cairn_free_buf(&get);
      return fields;
    };
    cdbjClientState_ = {};
    // The event -1 reads as 0xFFFFFFFF because the fields are compared unsigned.
    EXPECT_EQ(shown(), std::make_pair(0u, 0xFFFFFFFFu)) << "initial, no event yet";
    int transitions = 0;
    for (int32_t state = 0; state < cdbjournal::kClientStates; ++state) {
      for (int32_t event = 0; event < cdbjournal::kClientEvents; ++event) {
        const int32_t next = cdbjournal::cdbjClientNextState(state, event);
        if (next == cdbjournal::cdbjClientState_Invalid) continue;
        // The state is set directly, so each pair is tried without first finding a path of events
        // that leads to it.
        cdbjClientState_.state = state;
        cdbjournal::changeClientState(&cdbjClientState_, event);
        EXPECT_EQ(shown(), std::make_pair(uint32_t(next), uint32_t(event))) << state << " x " << event;
        ++transitions;
      }
    }
    // The count keeps the loop from passing with pairs silently skipped as invalid.
    EXPECT_EQ(transitions, 23) << "the table's 22 and a change logged in initial";
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    refp<smdb_iterator> it = smdb_table__cdbjournal_dyn.makeIterator(env.get());
    cdbjClientState_.state = cdbjournal::cdbjClientState_ErroredNotConnected;
    ASSERT_TRUE(it->get());
    EXPECT_EQ(it->row().toString(0), "errorednotconnected") << "the enumeration's item";
  });
}

}  // namespace
}  // namespace cairn::test
