// The agent core against the fake broker: registrations one at a time in key
// order, replays ending in the completion signal, the broker's death and
// return, refused registrations retried while the rest goes on, push
// messages paced by acknowledgements, and which registrations a request
// reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "agent_fixture.h"
#include "cairn/embmgt/em.h"
#include "ose/bytes.h"
#include "test_tables.h"

namespace cairn::test {
namespace {

using Names = std::vector<std::string>;

// Drives agents against a fake broker and checks both ends: what the broker recorded, and what the
// agent's state, counters, events and owner show. Tables are built, registered and destroyed
// inside act() of the Owner whose agent they belong to, and settle() follows a change before its
// effect is checked, because the parties talk by signals. The broker's hold flags stop a request
// halfway, so that a test can inspect the agent or kill the broker at that point. Tables are reset
// before the test body ends, while their agent still exists. The four names here are registered by
// an agent on its own, ahead of a test's tables.
const Names kDebugTables = {"embmgt_startup_prof_cfg", "embmgt_status", "embmgt_regtable", "embmgt_replayrequests"};

// Does not sort: the caller lists its tables in the order the broker should have seen them. The
// result is compared with the whole record, so an extra or repeated registration fails a test as
// well as a missing one.
Names with_debug(Names tables) {
  Names all = kDebugTables;
  all.insert(all.end(), tables.begin(), tables.end());
  return all;
}

// The signal is its 4-byte number and nothing more. The caller owns it until a replay call takes
// it through the pointer's address and sets that pointer to null.
cairn_Signal_t* completion() { return cairn_kalloc(4, CAIRN_INIT_COMPLETE); }

// The area of a stored row of testRows.
std::vector<uint8_t> row_area(const std::string& name, uint32_t slot, uint32_t count) {
  // Tags 256 and 257 are the key (name and slot) and 258 is the value, the same numbers the
  // requests in these tests use.
  cairn_SignalBuffer b;
  put_text(b, 256, name);
  put_u32(b, 257, slot);
  put_u32(b, 258, count);
  cairn_Signal_t* sig = b.signalBuffer();
  // The area starts kArea bytes into the signal and its length stands in the header, so the header
  // is left out. The bytes are copied before the signal is freed on the next line.
  auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  std::vector<uint8_t> area(bytes + kArea, bytes + kArea + ose::get32(sig, kAreaLength));
  cairn_free_buf(&sig);
  return area;
}

// Finds the registration by table name, since the table index in the key is the agent's own. A
// table without a registration also yields INITIAL, so that result alone does not prove that one
// exists.
emlib_regstate state_of(const em_Lib& agent, const char* table) {
  // The state is read from the map's key, not from the callback stored beside it.
  for (const auto& [key, cb] : agent.registrations())
    if (std::string(agent.tableProps(key.tableIndex)->name) == table) return key.state;
  return emlib_regstate::INITIAL;
}

// Adds the setup shared by the tests that need a replay caught halfway.
class Agent : public AgentTest {
 protected:
  // `owner`'s table testRows in `rows`, registered with the broker started
  // now, and a replay of it with its completion, which the broker holds.
  void holdReplay(Owner& owner, std::unique_ptr<TestRowsTable>& rows) {
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
    });
    // The registration must be through before replays are held. Otherwise the replay the agent
    // asks for by itself would be the one caught, and the count below would not speak of ours.
    broker.start();
    settle();
    broker.holdReplays = true;
    owner.act([&] {
      cairn_Signal_t* done = completion();
      rows->replay(&done);
    });
    settle();
    // A failed ASSERT returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(broker.held(), 1u) << "the replay is in the broker's hands";
  }
};

TEST_F(Agent, RegistrationsGoOneAtATimeInKeyOrder) {
  run([&] {
    // Set before the broker starts, so that the very first registration is already held.
    broker.holdRegistrations = true;
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    std::unique_ptr<TestConfigTable> config;
    owner.act([&] {
      // testRows is built here but registered only later, so the first walk over the registrations
      // does not include it.
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      config = std::make_unique<TestConfigTable>(&owner.agent());
      config->registerRows();
    });
    broker.start();
    settle();
    // Four releases let the agent's own tables through, one per round. The settle gives the agent
    // time to send the next, so after the fourth testConfig is the one held.
    for (size_t i = 0; i < kDebugTables.size(); ++i) {
      EXPECT_EQ(broker.held(), 1u) << "one registration in the broker's hands at a time";
      broker.release();
      settle();
    }
    // testConfig is in flight: testRows, added now, sorts before it.
    EXPECT_EQ(broker.held(), 1u);
    // The new key lies behind the one in flight. A walk that only moved forward from testConfig
    // would miss it, so the agent has to come back for it.
    owner.act([&] { rows->registerRows(); });
    broker.release();
    settle();
    broker.release();
    settle();
    // testConfig stays first because it was already with the broker when testRows was added; key
    // order decides only what is sent next.
    EXPECT_EQ(broker.registered, with_debug({"testConfig", "testRows"}));
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::ACKED);
    EXPECT_EQ(owner.agent().state(), emlib_state::ATTACHED);
    EXPECT_EQ(events(0x290001), 1) << "found the broker";
    // Destroying the tables withdraws their registrations by signal, so the broker must still be
    // running and gets a settle before its list is read.
    owner.act([&] {
      rows.reset();
      config.reset();
    });
    settle();
    for (const FakeRegistration& r : broker.registrations)
      EXPECT_NE(r.table, broker.table("testRows")->id) << "a destroyed table withdrew its registration";
  });
}

TEST_F(Agent, AReplayEndsWithTheCompletionSignal) {
  run([&] {
    broker.declare("testRows", 2, true);
    // 40 rows pass the 32 after which an answer is due but stay short of 64, hence exactly one
    // CAIRN_RESPONSE below. Row r7 is stored with count 7 * 10 = 70, the value looked up later.
    for (uint32_t i = 0; i < 40; ++i) broker.store("testRows", row_area("r" + std::to_string(i), i, i * 10));
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
      // The replay is asked for before there is a broker. The call still succeeds and takes the
      // signal; the request waits in the agent until the table is registered.
      cairn_Signal_t* done = completion();
      EXPECT_EQ(rows->replay(&done), CAIRN_SUCCESS);
      EXPECT_EQ(done, nullptr) << "the agent took it";
    });
    broker.start();
    settle();
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1);
    EXPECT_EQ(rows->rows.size(), 40u);
    EXPECT_EQ(rows->rows[TestRowsTable::Key("r7", 7)].count, 70u);
    EXPECT_EQ(broker.received[CAIRN_RESPONSE], 1) << "the 32nd replayed row is answered";
    EXPECT_EQ(events(0x290006), 1) << "init done signal sent";
    owner.act([&] {
      cairn_Signal_t* done = completion();
      // This form goes by the agent's handle and names no table. The owner's tally is not reset,
      // so the second completion brings it from 1 to 2.
      EXPECT_EQ(em_replayTables(owner.handle, &done), CAIRN_SUCCESS);
    });
    settle();
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 2) << "every registration replayed again";
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(Agent, DuplicateReplaysCompleteTogether) {
  run([&] {
    broker.declare("testRows", 2, true);
    broker.holdReplays = true;
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
      // The three replays below ask for the same name, which makes the later ones duplicates of
      // the first.
      rows->set_name("a");
      for (int i = 0; i < 3; ++i) {
        // Rounds 0 and 2 bring a completion and round 1 brings none. A duplicate that nobody waits
        // for can be dropped, while round 2 must stay queued because its signal is still owed.
        cairn_Signal_t* done = i == 1 ? nullptr : completion();
        rows->replay(&done);
      }
    });
    broker.start();
    settle();
    // A reference to the live queue. Index 0 is the agent's own replay, 1 is round 0 and 2 is
    // round 2, marked DUPE.
    const auto& queue = owner.agent().replayQueue();
    ASSERT_EQ(queue.size(), 3u) << "the agent's own, then ours: the duplicate without a completion is dropped";
    EXPECT_EQ(queue[2].state, emlib_replaystate::DUPE);
    // Finishing one replay can put the next into the broker's hands, so the loop settles after a
    // release before it asks again whether anything is held.
    while (broker.held()) {
      broker.release();
      settle();
    }
    // One signal for round 0 and one for round 2: a duplicate gets its own completion, not a share
    // in the first one's.
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 2);
    EXPECT_TRUE(owner.agent().replayQueue().empty());
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(Agent, TheBrokersDeathAndReturnGiveRegistrationAndReplay) {
  run([&] {
    broker.declare("testRows", 2, true);
    broker.store("testRows", row_area("a", 1, 5));
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    ASSERT_NO_FATAL_FAILURE(holdReplay(owner, rows));
    EXPECT_EQ(em_getBrokerPid(owner.handle), broker.pid());
    // The replay is still unanswered here, so the agent has to remember it across the broker's
    // death.
    broker.kill();
    settle();
    EXPECT_EQ(owner.agent().state(), emlib_state::HUNTING);
    EXPECT_EQ(em_getBrokerPid(owner.handle), 0u);
    EXPECT_EQ(events(0x290002), 1) << "lost the broker";
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::REQUEUED);

    // The new broker must answer replays, or the repeated one would be caught again. Clearing the
    // record makes the later comparison cover this broker's life alone.
    broker.holdReplays = false;
    broker.registered.clear();
    broker.start();
    settle();
    // REATTACHED and REACKED differ from the ATTACHED and ACKED of a first meeting, so the agent
    // remembers that it had a broker before.
    EXPECT_EQ(owner.agent().state(), emlib_state::REATTACHED);
    EXPECT_EQ(broker.registered, with_debug({"testRows"}));
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::REACKED);
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1) << "the lost replay went again";
    EXPECT_EQ(rows->rows.size(), 1u);
    owner.act([&] { rows.reset(); });
  });
}

// A broker's answer about `table`, sent by the test's own process: a
// stranger to the agent, as is a broker that died, whose last answers can
// arrive after its death notice.
cairn_Signal_t* broker_answer(ose::SIGSELECT number, uint32_t table) {
  // The size leaves 4 bytes for the signal number plus kArea more. The clearing starts at offset 4
  // and runs kArea bytes, so it reaches the end exactly and keeps the number.
  cairn_Signal_t* sig = cairn_kalloc(kArea + 4, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea);
  ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
  ose::put32(sig, kTableId, table);
  return sig;
}

TEST_F(Agent, TheBrokersAnswersAreTakenFromTheBrokerAttachedAlone) {
  run([&] {
    broker.declare("testRows", 2, true);
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    ASSERT_NO_FATAL_FAILURE(holdReplay(owner, rows));
    const uint32_t table = broker.table("testRows")->id;
    // Both answers carry the right table id and a valid version, so the sender is the only thing
    // that tells them from the broker's.
    for (ose::SIGSELECT number : {CAIRN_REPLAY_DONE, CAIRN_REG_RESP}) {
      cairn_Signal_t* stranger = broker_answer(number, table);
      // The test's process is the sender. Two strangers give two 0x290016 events; the late answer
      // further down makes the third.
      cairn_send(&stranger, owner.pid);
    }
    settle();
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 0) << "a stranger's replay end ended the replay";
    EXPECT_EQ(events(0x290016), 2) << "each dropped with a line";

    // The broker died with the replay: its answer that comes after the
    // death notice is no error, and the replay goes to the next broker.
    broker.kill();
    settle();
    cairn_Signal_t* late = broker_answer(CAIRN_REPLAY_DONE, table);
    cairn_send(&late, owner.pid);
    settle();
    EXPECT_EQ(events(0x290005), 0) << "taken as an invalid table id";
    EXPECT_EQ(events(0x290016), 3);
    broker.holdReplays = false;
    broker.start();
    settle();
    // The first broker never finished the replay and neither the strangers' answers nor the late
    // one counted, so the single completion comes from the new broker.
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1) << "the replay went again and ended once";
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(Agent, ARefusedRegistrationIsRetriedAndTheRestGoesOn) {
  run([&] {
    broker.declare("testConfig", 0, true);
    broker.store("testConfig", {});
    // The 1 limits the refusal to one attempt, which is why the retry succeeds.
    broker.refuse("testRows", CAIRN_CMD_FAILED, 1);
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    std::unique_ptr<TestConfigTable> config;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      config = std::make_unique<TestConfigTable>(&owner.agent());
      rows->registerRows();
      config->registerRows();
      // The variable can be used twice because the replay call has taken the first signal by the
      // time the second is made.
      cairn_Signal_t* done = completion();
      rows->replay(&done);
      done = completion();
      config->replay(&done);
    });
    broker.start();
    settle();
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::NACKED);
    EXPECT_EQ(state_of(owner.agent(), "testConfig"), emlib_regstate::ACKED) << "the walk went past the refusal";
    // This one belongs to testConfig. The replay of testRows waits for its registration, so its
    // completion arrives only after the retry and brings the tally to 2.
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1) << "the replay behind the refused table went";
    EXPECT_EQ(owner.agent().counter(em_Lib::REGISTRATION), 1);

    // 59000 + 1000 ms brackets the retry: still refused at 59 s, accepted at 60 s. One single wait
    // of 60 s would not show a retry that came too early.
    ose::delay(59000);
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::NACKED);
    ose::delay(1000);
    settle();
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::ACKED) << "sent again after 60 s";
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 2);
    owner.act([&] {
      rows.reset();
      config.reset();
    });
  });
}

// A replay of every table ends without the table the broker refused (the
// box may have no document of it); its rows come once it is taken.
TEST_F(Agent, AReplayOfEveryTableEndsPastARefusedOne) {
  run([&] {
    broker.declare("testRows", 2, true);
    broker.store("testRows", row_area("a", 1, 5));
    broker.refuse("testRows", CAIRN_NO_TABLE, 1);
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
      cairn_Signal_t* done = completion();
      // A replay of one table waits until that table is registered, as in the test before. This
      // one leaves the refused table out, since otherwise one missing table would keep the owner
      // waiting at least 60 s.
      em_replayTables(owner.handle, &done);
    });
    broker.start();
    settle();
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::NACKED);
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1) << "not held by the refused table";
    EXPECT_TRUE(rows->rows.empty());

    ose::delay(60000);
    settle();
    EXPECT_EQ(state_of(owner.agent(), "testRows"), emlib_regstate::ACKED);
    // Nobody asks for a replay after the retry: the late registration brings the row by itself,
    // and the completion already sent is not repeated.
    EXPECT_EQ(rows->rows.size(), 1u) << "its rows came with the retry";
    EXPECT_EQ(owner.unclaimed[CAIRN_INIT_COMPLETE], 1) << "the completion went once";
    EXPECT_TRUE(owner.agent().replayQueue().empty());
    owner.act([&] { rows.reset(); });
  });
}

// A front end that takes push messages and acknowledges them (or aborts).
struct Requester {
  // With acknowledge false the messages are read and freed without an answer, so abort has an
  // effect only together with acknowledge.
  explicit Requester(bool acknowledge, bool abort = false) {
    // The process works on this object's members through `this`, so it has to be told to end with
    // 0x7E20 before the object goes out of scope. The members are ready when it starts, because
    // they are initialized before the constructor's body runs.
    pid = spawn("frontEnd", 16, [this, acknowledge, abort] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(Sel{CAIRN_APPPUSHMSG, CAIRN_RESPONSE, 0x7E20});
        if (number_of(sig) == 0x7E20) {
          ose::free_buf(&sig);
          return;
        }
        if (number_of(sig) == CAIRN_RESPONSE) {
          answers.push_back(ose::get32(sig, kResult));
          ose::free_buf(&sig);
          continue;
        }
        // Text and last-message flag are read first: the acknowledgement overwrites byte 72 and
        // hands the signal away.
        messages.push_back(std::string(reinterpret_cast<char*>(sig) + 88));
        last = ose::get8(sig, 72) != 0;
        if (acknowledge) {
          // The acknowledgement is the message itself sent back to its sender, with byte 73
          // carrying the wish to abort.
          ose::put8(sig, 73, abort ? 1 : 0);
          ose::put8(sig, 72, 0);
          ose::send(&sig, ose::sender(&sig));
        } else {
          ose::free_buf(&sig);
        }
      }
    });
  }
  ose::PROCESS pid;
  std::vector<std::string> messages;
  std::vector<uint32_t> answers;
  // Holds the flag of the newest message, not whether a last one was ever seen.
  bool last = false;
};

TEST_F(Agent, PushMessagesArePacedByAcknowledgements) {
  // The same pushes run once against a silent front end and once against one that acknowledges, so
  // the difference in the count comes from the pacing alone.
  for (bool acknowledge : {false, true}) {
    run([&] {
      Owner owner("owner");
      std::unique_ptr<TestRowsTable> rows;
      owner.act([&] {
        rows = std::make_unique<TestRowsTable>(&owner.agent());
        rows->registerRows();
        // The table's handler answers with this code instead of a final result, which tells the
        // requester to expect messages.
        rows->replace = [] { return CAIRN_APP_MESSAGES; };
      });
      broker.start();
      settle();
      Requester front(acknowledge);
      uint32_t table = broker.table("testRows")->id;
      // The requester asks the owner directly, as the broker would for it.
      ose::test::spawn("ask", 16, [&] {
        cairn_Signal_t* req = make_request({CAIRN_MODIFY, table, 0, CAIRN_FLAG_PUSH, CAIRN_SIG_VERSION, 1, [](auto& b) {
                                              put_text(b, 256, "a");
                                              put_u32(b, 257, 1);
                                            }});
        // Both the envelope word and the sender given to the send name the front end. The answer
        // and the messages therefore go there and not to the short-lived process that sends the
        // request.
        ose::put32(req, kEnvWord, front.pid);
        ose::send_w_s(&req, front.pid, owner.pid);
      });
      settle();
      EXPECT_EQ(front.answers, std::vector<uint32_t>{CAIRN_APP_MESSAGES}) << "messages will follow";
      owner.act([&] {
        // 15 steps and one final message make 16. Without acknowledgements 10 steps and the final
        // one arrive, 11 in all, yet a push that is dropped still returns success.
        for (int i = 0; i < 15; ++i)
          EXPECT_EQ(
              owner.agent().appPushMessage(front.pid, ("step " + std::to_string(i)).c_str(), CAIRN_APP_MESSAGES, 0),
              CAIRN_SUCCESS);
        // A result other than CAIRN_APP_MESSAGES marks the message as the last one. It passes the
        // limit, or the front end would wait for an end that never comes.
        EXPECT_EQ(owner.agent().appPushMessage(front.pid, "done", CAIRN_SUCCESS, 0), CAIRN_SUCCESS);
      });
      settle();
      // Unacknowledged, the messages beyond 10 are dropped; the last always goes.
      EXPECT_EQ(front.messages.size(), acknowledge ? 16u : 11u);
      EXPECT_EQ(front.messages.back(), "done");
      EXPECT_TRUE(front.last);
      owner.act([&] {
        EXPECT_EQ(owner.agent().appPushMessage(front.pid, "again", CAIRN_SUCCESS, 0), CAIRN_CONTROL_C)
            << "no context once the last message went";
        rows.reset();
      });
      send_new(0x7E20, front.pid);
    });
  }
}

TEST_F(Agent, ARequesterThatAbortsOrEndsStopsTheMessages) {
  run([&] {
    Owner owner("owner");
    Requester front(true, true);
    owner.act([&] {
      // The request is not sent but given straight to the agent, which only reads the requester
      // from it; the test still owns it and frees it below.
      cairn_Signal_t* req = make_request({CAIRN_MODIFY, 1, 0, CAIRN_FLAG_PUSH, CAIRN_SIG_VERSION, 1, {}});
      ose::put32(req, kEnvWord, front.pid);
      EXPECT_EQ(owner.agent().initPushMessageCookie(req), CAIRN_SUCCESS);
      cairn_free_buf(&req);
      EXPECT_EQ(owner.agent().appPushMessage(front.pid, "one", CAIRN_APP_MESSAGES, 0), CAIRN_SUCCESS);
      // The abort came back with the acknowledgement of "one", so the next push is the first that
      // can report it.
      EXPECT_EQ(owner.agent().appPushMessage(front.pid, "two", CAIRN_APP_MESSAGES, 7), CAIRN_CONTROL_C)
          << "the user aborted";
      // 12 is more than the limit of 10, where an unacknowledged push would be dropped and
      // reported as success. The abort has to be looked at before the limit.
      for (int i = 0; i < 12; ++i)
        EXPECT_EQ(owner.agent().appPushMessage(front.pid, "more", CAIRN_APP_MESSAGES, 0), CAIRN_CONTROL_C)
            << "the abort stands past the unacknowledged limit, push " << i;
    });
    send_new(0x7E20, front.pid);
    settle();
    EXPECT_EQ(front.answers, std::vector<uint32_t>{CAIRN_APP_MESSAGES_RESPONSE});
    owner.act([&] {
      // The front end has ended by now, so the push fails because its receiver is gone. Process 0,
      // tried next, fails in the same way.
      EXPECT_EQ(owner.agent().appPushMessage(front.pid, "three", CAIRN_APP_MESSAGES, 0), CAIRN_CONTROL_C)
          << "the requester ended";
      EXPECT_EQ(owner.agent().appPushMessage(0, "none", CAIRN_SUCCESS, 0), CAIRN_CONTROL_C);
    });
  });
}

TEST_F(Agent, WildcardsAndVirtualizationMasksDecideWhoServes) {
  run([&] {
    broker.start();
    Owner realm5("realm5"), everyRealm("everyRealm");
    std::unique_ptr<TestRealmTable> a, b;
    // Both owners register the same table name, so one table id serves for both and only the realm
    // in the mask tells them apart.
    realm5.act([&] {
      a = std::make_unique<TestRealmTable>(&realm5.agent(), 0x0305, "realm5");
      a->registerRows();
    });
    everyRealm.act([&] {
      b = std::make_unique<TestRealmTable>(&everyRealm.agent(), 0x0301, "every");
      b->registerRows();
    });
    settle();
    uint32_t table = broker.table("testRealm")->id;
    struct Case {
      ose::PROCESS to;
      uint32_t subRealm;
      uint32_t result;
    };
    // The low byte of the request is the realm. 0x0905 asks for realm 5 with subscriber 9 and is
    // served by the realm 5 table, while 0x0007 asks for realm 7 and finds nothing there.
    const Case cases[] = {
        {realm5.pid, 0x0005, CAIRN_SUCCESS},
        {realm5.pid, 0x0905, CAIRN_SUCCESS},  // a vRouter table ignores the subscriber
        {realm5.pid, 0x0007, CAIRN_NO_ENTRY},
        {everyRealm.pid, 0x0007, CAIRN_SUCCESS},  // realm 1 stands for every realm
        {everyRealm.pid, 0x0805, CAIRN_SUCCESS},
    };
    for (const Case& c : cases) {
      // The owner is asked directly, so the result shows the agent's own check and not the
      // broker's choice of owner.
      cairn_Signal_t* rsp = ask_rows(
          c.to, {CAIRN_GET, table, c.subRealm, 0, CAIRN_SIG_VERSION, 1, [](auto& buf) { put_u32(buf, 256, 4); }});
      ASSERT_NE(rsp, nullptr);
      EXPECT_EQ(ose::get32(rsp, kResult), c.result) << std::hex << c.subRealm;
      cairn_free_buf(&rsp);
    }
    realm5.act([&] { a.reset(); });
    everyRealm.act([&] { b.reset(); });
  });
}

TEST_F(Agent, NamedIndexesAreResolvedByTheBroker) {
  run([&] {
    FakeTable& things = broker.declare("things", 1, true);
    things.named = true;
    // 70 characters are more than a caller gets back, which puts the cut at 63 to the test.
    const std::string longName(70, 'n');
    for (auto [index, name] : {std::pair<uint32_t, std::string>{7, "seven"}, {8, longName}}) {
      cairn_SignalBuffer b;
      // The index and its name are written together under one tag, the one for the table's first
      // index.
      b.putTag(256);
      toSignal(cairn_NamedIndex_t(index, name.c_str()), b);
      cairn_Signal_t* sig = b.signalBuffer();
      auto* bytes = reinterpret_cast<uint8_t*>(sig);
      broker.store("things", std::vector<uint8_t>(bytes + kArea, bytes + kArea + ose::get32(sig, kAreaLength)));
      cairn_free_buf(&sig);
    }
    broker.start();
    settle();
    uint32_t index = 0;
    EXPECT_EQ(em_resolveName(broker.pid(), "things", "seven", 0, &index), CAIRN_SUCCESS);
    EXPECT_EQ(index, 7u);
    EXPECT_EQ(em_resolveName(broker.pid(), "things", "eight", 0, &index), CAIRN_NO_ENTRY);
    // em_resolveIndex is given no size, so the caller must provide 64 bytes: 63 characters and the
    // NUL.
    char name[64];
    EXPECT_EQ(em_resolveIndex(broker.pid(), "things", 8, 0, name), CAIRN_SUCCESS);
    EXPECT_EQ(std::string(name), longName.substr(0, 63)) << "63 characters and a NUL";
    EXPECT_EQ(em_resolveName(0, "things", "seven", 0, &index), CAIRN_NOT_INITIALIZED);
    EXPECT_EQ(em_resolveName(broker.pid(), nullptr, "seven", 0, &index), CAIRN_CMD_FAILED);
    broker.kill();
    // Takes the query and ends without an answer, so only the timeout can finish the call.
    ose::PROCESS silent = ose::test::spawn("silent", 16, [] { ose::receive(ose::kAnySignal); });
    ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(em_resolveIndex(silent, "things", 8, 0, name), CAIRN_NOT_RESPONDING);
    EXPECT_GE(ose::get_ticks() - start, 2000u);
  });
}

TEST_F(Agent, AResolutionTakesOnlyTheBrokersAnswerWithinItsWait) {
  for (bool forged : {false, true}) {
    run([&] {
      // Taken here because inside the spawned processes the current process would be their own.
      const ose::PROCESS asker = ose::current_process();
      // A broker that answers other queries, one every 500 ms for 5 s, and
      // never this one.
      ose::PROCESS busy = spawn("busyBroker", 16, [asker] {
        ose::SIGNAL* request = ose::receive(ose::kAnySignal);
        ose::free_buf(&request);
        // Answers fall at 500, 1000, 1500 ms and so on up to 5000. If an answer restarted the 2000
        // ms wait, the call would last about 7000 ms instead of 2000.
        for (int i = 0; i < 10; ++i) {
          ose::delay(500);
          cairn_Signal_t* other = resolve_answer("things", "other", 1, CAIRN_SUCCESS);
          cairn_send(&other, asker);
        }
      });
      if (forged) {
        // Another process answers the query itself.
        spawn("forger", 16, [asker] {
          // Table and name fit the query, so only the sender gives this answer away.
          cairn_Signal_t* rsp = resolve_answer("things", "seven", 99, CAIRN_SUCCESS);
          cairn_send(&rsp, asker);
        });
      }
      uint32_t index = 0;
      ose::OSTICK start = ose::get_ticks();
      EXPECT_EQ(em_resolveName(busy, "things", "seven", 0, &index), CAIRN_NOT_RESPONDING) << forged;
      EXPECT_EQ(ose::get_ticks() - start, 2000u) << "other answers do not extend the wait";
      // The result is left alone on failure: neither the 1 of the other answers nor the forged 99
      // got in.
      EXPECT_EQ(index, 0u);
    });
  }
}

TEST_F(Agent, AFixedSetOfTablesIsReachedByNumber) {
  run([&] {
    broker.start();
    Owner owner("owner"), client("client");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->registerRows();
      rows->rows[TestRowsTable::Key("a", 1)].count = 5;
    });
    settle();
    client.act([&] {
      // The list ends with a null entry, which is not counted, so the set holds one table and 0 is
      // its only valid number.
      const em_TableProps_t* props[] = {&testRowsBaseTable::tableprops_, nullptr};
      em_Ktc* ktc = em_KtcCreate(client.handle, props, OWNER, 0);
      ASSERT_NE(ktc, nullptr);
      EXPECT_EQ(ktc->count, 1u);
      // The client knows no table id: the request names the table.
      cairn_Signal_t* request = make_request({CAIRN_GET, em_Lib::kNoTableId, 0, 0, CAIRN_SIG_VERSION, 1, [](auto& b) {
                                                put_text(b, 256, "a");
                                                put_u32(b, 257, 1);
                                                // Tag 1 carries the table's name and stands in for
                                                // the id that kNoTableId leaves open.
                                                put_text(b, 1, "testRows");
                                              }});
      EXPECT_EQ(em_getRow(ktc, 0, &request), CAIRN_SUCCESS);
      // On success the request has been consumed and the same variable points to the response,
      // which the caller must free.
      ASSERT_NE(request, nullptr);
      cairn_SignalBuffer in(request, false);
      uint32_t count = 0;
      EXPECT_TRUE(in.seek(258) && fromSignal(count, in));
      EXPECT_EQ(count, 5u);
      cairn_free_buf(&request);
      EXPECT_EQ(em_getRow(ktc, 1, &request), CAIRN_NO_TABLE) << "a number out of the set";
      EXPECT_EQ(em_sendSignal(ktc, 1, &request, &request), CAIRN_NO_TABLE);
      em_KtcFree(ktc);
    });
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(Agent, ClientRequestsNeedTheBroker) {
  run([&] {
    Owner owner("owner");
    std::unique_ptr<TestRowsTable> rows;
    owner.act([&] {
      rows = std::make_unique<TestRowsTable>(&owner.agent());
      rows->set_name("a");
      rows->set_slot(1);
      // The two calls made without a broker, this and the purge, account for the 2 in the
      // NOT_INITED counter.
      EXPECT_EQ(rows->get(), CAIRN_NOT_INITIALIZED);
      EXPECT_EQ(em_purge(owner.handle, 0), CAIRN_NOT_INITIALIZED);
    });
    EXPECT_EQ(owner.agent().counter(em_Lib::NOT_INITED), 2);
    broker.start();
    settle();
    owner.act([&] {
      EXPECT_EQ(em_purge(owner.handle, 0x0100), CAIRN_SUCCESS);
      rows.reset();
    });
  });
}

}  // namespace
}  // namespace cairn::test
