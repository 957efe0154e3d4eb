// The load records and their process control, through the real broker,
// with the application manager's and the slot manager's stand-ins on the
// virtual clock: what a vSwitch starts, how each process comes up, what a
// failure, a death, a stop and a removal do.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/broker/events/broker_events.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "roster/load_records.h"
#include "roster/rae.h"
#include "roster_fixture.h"

namespace roster::test {
namespace {

using cairn::cairn_Signal_t;
using cairn::cairn_SignalBuffer;

// Tag under which text_of finds the message text in a broker answer. Tests that compare whole
// sentences read it straight from the answer.
constexpr uint32_t kMessageTextTag = 10;
// Needed where a message is compared as a sentence: the real broker answers with the text, while
// the fake one, used by RefusedRecords, passes on roster's number, as "#3".
const RosterTest::Box kReal{.realBroker = true, .loadRecords = true};
const RosterTest::Box kRealOfAGigabyte{.memory = "1024M", .realBroker = true, .loadRecords = true};

class LoadRecordsTest : public RosterTest {
 protected:
  // Creates the vSwitch through the broker; the front end keeps the answers.
  std::unique_ptr<FrontEnd> createVSwitch(const std::string& name) {
    // The caller must keep the returned front end until it has read the answer, because the
    // results collect in that object. The lambda holds its own copy of the name, so it does not
    // depend on the caller's string.
    return std::make_unique<FrontEnd>(
        brokerProcess(),
        request(cairn::CAIRN_CREATE, "subscriberConfig", [name](cairn_SignalBuffer& b) { put_name(b, 256, name); }));
  }
  // Unlike the create, the delete carries the vSwitch's id beside its name, so the id has to be
  // read from roster first.
  std::unique_ptr<FrontEnd> deleteVSwitch(const std::string& name, uint8_t id) {
    return std::make_unique<FrontEnd>(brokerProcess(),
                                      request(cairn::CAIRN_DELETE, "subscriberConfig",
                                              [name, id](cairn_SignalBuffer& b) { put_name(b, 256, name, id); }));
  }
  // Waits (virtual time) until the front end has an answer.
  static bool answered(const FrontEnd& fe, int seconds = 120) {
    // Polls every 100 ms: the default of 120 seconds gives up to 1200 rounds, and an answer
    // already there costs no virtual time. A timeout returns false instead of failing, so callers
    // have to assert the result.
    for (int i = 0; i < seconds * 10 && fe.results.empty(); ++i) ose::delay(100);
    return !fe.results.empty();
  }
  // Returns copies, so a snapshot stays valid outside roster but shows no later change; call it
  // again after each step that alters records.
  std::vector<loadRecordsStruct> records() {
    std::vector<loadRecordsStruct> out;
    inRoster([&] {
      // The walk goes from key to next key. Application -1 lies below each real application
      // number, so that not even a first record with application 0 would be passed over.
      for (loadRecordsStruct* lr = rosterData().findLoadRecordNext({0, 0, -1, 0}); lr;
           lr = rosterData().findLoadRecordNext(lr->key()))
        out.push_back(*lr);
    });
    return out;
  }
  // An unknown name gives a default-constructed struct, whose id of 0 the tests read as "no such
  // vSwitch". The copy is made inside roster because the pointer belongs to its data.
  subscriberConfigStruct vSwitch(const std::string& name) {
    subscriberConfigStruct out;
    inRoster([&] {
      if (subscriberConfigStruct* s = rosterData().findSubscriber(name.c_str())) out = *s;
    });
    return out;
  }
  // Counts over all vSwitches and vRouters and includes restarts: after "t1" is created, "sock"
  // gives 2, the shared vRouter's and t1's. For one vSwitch, filter on the subscriber as well.
  long created(const std::string& entry) const {
    return std::count_if(appManager.created.begin(), appManager.created.end(),
                         [&](const AppManagerStandIn::Created& c) { return c.entry == entry; });
  }
  std::vector<std::string> createdEntries() const {
    std::vector<std::string> out;
    for (const AppManagerStandIn::Created& c : appManager.created) out.push_back(c.entry);
    return out;
  }
  // Counts from the start of the run, so where an event may already have been seen, the caller
  // takes a count before the step and compares.
  size_t count(uint32_t id) const {
    return size_t(std::count_if(seenEvents.begin(), seenEvents.end(), [id](const auto& e) { return e.id == id; }));
  }
  // The states an element of `entry` went through (its state-change events).
  std::vector<std::string> transitions(const std::string& entry) const {
    // The entry's name lies at byte 32 of the event's arguments and the new state's name at byte
    // 16; arguments of 96 bytes or fewer are skipped before either is read. The lists of all
    // processes with the same entry run together, so this suits entries with a single process.
    std::vector<std::string> out;
    for (const cairn::test::SeenEvent& e : seenEvents)
      if (e.id == 0x22000f && e.args.size() > 96 && std::string(e.args.c_str() + 32) == entry)
        out.push_back(std::string(e.args.c_str() + 16));
    return out;
  }
  // The records of a service engine's resource of the vSwitch on the slot.
  uint32_t addServiceEngine(uint8_t subscriber, uint8_t slot) {
    // Starts at a value that is not success, so a call that did not run cannot pass for the 0 the
    // callers expect.
    uint32_t result = 99;
    inRoster([&] {
      // Only the vSwitch and the slot are filled in. The slot decides where the engine's process
      // goes: slot 2 makes SCP start on processor 2 with "2" as its first argument, unless the
      // platform has a single processor.
      bandwidthResourceStruct engine;
      engine.subscriber = subscriber;
      engine.slot = slot;
      result = roster().tables.loadRecords->calculateServiceLoadRecords(&engine, nullptr, 0);
    });
    return result;
  }
  // Starts roster and creates "t1", answered.
  uint8_t startWithT1(uint32_t* result = nullptr, std::string* message = nullptr) {
    startRoster();
    auto fe = createVSwitch("t1");
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one. The lines below therefore have to cope with
    // there being no answer.
    EXPECT_TRUE(answered(*fe));
    if (result && !fe->results.empty()) *result = fe->results.back();
    if (message) {
      // The answer comes into the caller's ownership and is freed once its text is copied. Without
      // an answer, *message keeps what it held, so a caller can tell "no answer" from "empty text"
      // by its starting value.
      cairn_Signal_t* answer = fe->answer();
      if (answer) *message = cairn::test::text_of(answer, kMessageTextTag);
      if (answer) cairn::cairn_free_buf(&answer);
    }
    // Gives 0 if the vSwitch was not made; tests that build keys from the id assert on that first.
    return vSwitch("t1").id;
  }
};

TEST_F(LoadRecordsTest, AUserVSwitchRunsNineProcessesAndIsAnsweredOnceAllRun) {
  run(
      [&] {
        uint32_t result = 99;
        // Different from the expected empty text, so a missing answer does not look like an answer
        // without a message.
        std::string message = "none";
        const uint8_t t1 = startWithT1(&result, &message);
        ASSERT_NE(t1, 0);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(message, "");
        EXPECT_EQ(vSwitch("t1").operState, OPER_UP);
        // The shared vRouter's four come first (at the start), then t1's.
        const std::vector<std::string> expected = {"sock",  "ip", "gated", "vlanMod", "corral", "fulcrum", "OSM",
                                                   "babel", "cv", "sock",  "ip",      "gated",  "vlanMod"};
        // The whole list is compared, so order and number both count: 4 for the shared vRouter, 5
        // for the vSwitch and 4 for its default vRouter, 13 in all. A start too many or out of
        // turn fails here.
        EXPECT_EQ(createdEntries(), expected);
        struct Case {
          uint8_t realm;  // 0: the vSwitch's, else its default vRouter's
          uint32_t application;
          const char* entry;
          uint32_t flags;
        } cases[] = {{0, 3, "corral", 0x1c0}, {0, 4, "fulcrum", 0x40}, {0, 5, "OSM", 0x1c0},
                     {0, 10, "babel", 0x1c0}, {0, 11, "cv", 0x144},    {1, 2, "sock", 0x140},
                     {1, 1, "ip", 0x40},      {1, 9, "gated", 0x144},  {1, 12, "vlanMod", 0xc0}};
        const std::vector<loadRecordsStruct> all = records();
        for (const Case& c : cases) {
          // The realm column is compared as zero or not zero, since the vRouter's number is
          // assigned at run time. The exact number is checked further down, where the record's
          // realm must equal the one the manager was given.
          auto it = std::find_if(all.begin(), all.end(), [&](const loadRecordsStruct& lr) {
            return lr.subscriber == t1 && lr.application == int32_t(c.application) && (lr.realm != 0) == (c.realm != 0);
          });
          ASSERT_NE(it, all.end()) << c.entry;
          EXPECT_EQ(it->rowId, 0u) << c.entry;
          EXPECT_EQ(it->operState, LR_RUNNING) << c.entry;
          EXPECT_EQ(it->outstandingRequestId, 0u) << c.entry;
          // The subscriber has to be part of the search: sock, ip, gated and vlanMod were also
          // created for the shared vRouter, earlier in the list, and by entry alone those would be
          // found first.
          auto made = std::find_if(appManager.created.begin(), appManager.created.end(),
                                   [&](const auto& m) { return m.entry == c.entry && m.subscriber == t1; });
          ASSERT_NE(made, appManager.created.end()) << c.entry;
          EXPECT_EQ(made->processor, 0u) << c.entry;
          EXPECT_EQ(made->flags, c.flags) << c.entry;
          EXPECT_EQ(made->realm, it->realm) << c.entry;
        }
        // The cases show that each of the nine is there; this count shows that there is no tenth.
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const auto& lr) { return lr.subscriber == t1; }), 9);
      },
      kReal);
}

TEST_F(LoadRecordsTest, OneProcessInErrorAnswersCouldNotStartAndTheVSwitchIsDown) {
  run(
      [&] {
        // Set before roster starts, so that already the first attempt at OSM is refused.
        appManager.refused = {"OSM"};
        uint32_t result = 99;
        std::string message;
        startWithT1(&result, &message);
        // The create itself still counts as a success and the vSwitch is kept. That a process is
        // missing shows only in the message and in the operational state.
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(message, "vSwitch could not start all processes.");
        EXPECT_EQ(vSwitch("t1").operState, OPER_DOWN);
        // At least one and not exactly one, because a refused start is tried again later and may
        // be refused again.
        EXPECT_GE(count(0x220009), 1u) << "the manager's error";
        EXPECT_EQ(transitions("OSM").back(), "RESTART");
      },
      kReal);
}

TEST_F(LoadRecordsTest, SystemAndManagementHaveNoneTheSharedVRouterItsFour) {
  run(
      [&] {
        startRoster();
        const std::vector<loadRecordsStruct> all = records();
        ASSERT_EQ(all.size(), 4u);
        std::vector<int32_t> applications;
        for (const loadRecordsStruct& lr : all) {
          EXPECT_EQ(lr.subscriber, 0);
          EXPECT_NE(lr.realm, 0) << "not the management vRouter";
          applications.push_back(lr.application);
        }
        // Sorted so that the comparison does not depend on the order of the walk. The four numbers
        // are ip (1), sock (2), gated (9) and vlanMod (12), as in the table of the first test.
        std::sort(applications.begin(), applications.end());
        EXPECT_EQ(applications, (std::vector<int32_t>{1, 2, 9, 12}));
      },
      kReal);
}

TEST_F(LoadRecordsTest, RecalculatingRewritesTheFiveWithTheirIds) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        const std::vector<loadRecordsStruct> before = records();
        // Taken before the recalculation, so that the last check can tell a rewritten record from
        // a restarted process: rewriting must leave the number of creates unchanged.
        const size_t creates = appManager.created.size();
        inRoster([&] { roster().loadRecords->calculateSubscriberLoadRecords(*rosterData().findSubscriber(t1), 0); });
        const std::vector<loadRecordsStruct> after = records();
        // Has to be an ASSERT: the loop below indexes `before` with the size of `after`. Comparing
        // by position works because both lists come from the same walk in key order.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].index, before[i].index);
        EXPECT_EQ(appManager.created.size(), creates) << "nothing started again";
      },
      kReal);
}

TEST_F(LoadRecordsTest, ServiceEngineAndLinkAggregationRecordsCarryTheirArguments) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        EXPECT_EQ(addServiceEngine(t1, 2), 0u);
        inRoster([&] { EXPECT_EQ(roster().tables.loadRecords->calculateElagLoadRecords(3, "lag3", false, 0), 0u); });
        ose::delay(100);
        // A reference to the manager's live list, and scp and lag are iterators into it. Nothing
        // may be created while they are in use, since a new entry can move the elements.
        const auto& made = appManager.created;
        auto scp = std::find_if(made.begin(), made.end(), [](const auto& c) { return c.entry == "SCP"; });
        ASSERT_NE(scp, made.end());
        EXPECT_EQ(scp->args, (std::vector<std::string>{"2", "0"}));
        EXPECT_EQ(scp->processor, 2u) << "its slot, once the slot manager called it active";
        // One query in all, although t1's nine processes were started too: those run on processor
        // 0 and ask for no slot.
        EXPECT_EQ(slotMgr->seen(appmgr::SLOTMGR_QUERY).size(), 1u);
        auto lag = std::find_if(made.begin(), made.end(), [](const auto& c) { return c.entry == "lag"; });
        ASSERT_NE(lag, made.end());
        // The number and the name given to calculateElagLoadRecords, passed on as text. The record
        // belongs to no user vSwitch, hence subscriber 0 below.
        EXPECT_EQ(lag->args, (std::vector<std::string>{"3", "lag3"}));
        EXPECT_EQ(lag->subscriber, 0);
        std::vector<loadRecordsStruct> all = records();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& lr) {
          return lr.subscriber == t1 && lr.application == APP_DUZA_FWD && lr.rowId == 200;
        }));
        // The same call with true takes the record away and stops its process; with false, as
        // above, it made them.
        inRoster([&] { roster().tables.loadRecords->calculateElagLoadRecords(3, "lag3", true, 0); });
        // The stop takes several signals, so it is polled for at most 50 times 100 ms, that is 5
        // virtual seconds. The test for a pid keeps get_ptype from being asked about process 0.
        for (int i = 0; i < 50 && lag->pid && ose::get_ptype(lag->pid) != ose::OS_ZOOMBIE; ++i) ose::delay(100);
        EXPECT_EQ(ose::get_ptype(lag->pid), ose::OS_ZOOMBIE) << "stopped";
        all = records();
        EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const auto& lr) { return lr.application == APP_ELAG; }));
      },
      kReal);
}

TEST_F(LoadRecordsTest, StatisticsAnswerTheMemoryAndNextNothing) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        // Tags 256 to 259 hold a load record's key in its usual order: vSwitch, realm,
        // application, row.
        const auto keys = [&](uint32_t application) {
          // Captures by value, because the returned lambda outlives this call and its
          // `application` parameter; a reference would dangle.
          return [=](cairn_SignalBuffer& b) {
            cairn::test::put_u32(b, 256, t1);
            cairn::test::put_u32(b, 257, 0);
            cairn::test::put_u32(b, 258, application);
            cairn::test::put_u32(b, 259, 0);
          };
        };
        cairn_Signal_t* got = ask(cairn::CAIRN_GET, "loadRecordsStats", keys(APP_CORRAL));
        EXPECT_EQ(result_of(got), 0u);
        EXPECT_EQ(u32_of(got, 260), 640u);
        cairn::cairn_free_buf(&got);
        cairn_Signal_t* next = ask(cairn::CAIRN_NEXT, "loadRecordsStats", keys(APP_CORRAL));
        // The same keys that a GET has just answered with a row get an error from NEXT, so the
        // table cannot be walked by a client.
        EXPECT_EQ(result_of(next), 37u);
        cairn::cairn_free_buf(&next);
      },
      kReal);
}

// Only roster makes load records: a management client's create, with or
// without an application roster knows, is refused and logged, starts no
// process, and roster goes on answering and making its own.
TEST_F(LoadRecordsTest, ACreateFromOutsideIsRefusedAndRosterRunsOn) {
  run(
      [&] {
        startRoster();
        // The shared vRouter's four records and starts are there already, so the checks after the
        // loop compare with these counts and not with zero.
        const size_t recordsBefore = records().size(), startsBefore = appManager.created.size();
        for (const uint32_t application : {uint32_t(APP_CORRAL), uint32_t(APP_VLAN), 99u}) {
          // Taken anew in each round, so that each refused create has to log exactly one event of
          // its own.
          const size_t logged = count(0x230011);
          cairn_Signal_t* answer = ask(cairn::CAIRN_CREATE, "loadRecords", [=](cairn_SignalBuffer& b) {
            cairn::test::put_u32(b, 256, 0);
            cairn::test::put_u32(b, 257, 0);
            cairn::test::put_u32(b, 258, application);
            cairn::test::put_u32(b, 259, 7);
          });
          EXPECT_EQ(result_of(answer), uint32_t(cairn::CAIRN_CMD_FAILED)) << application;
          if (answer) cairn::cairn_free_buf(&answer);
          EXPECT_EQ(count(0x230011), logged + 1) << application;
          // An ASSERT, as the next round's request makes sense only while roster lives.
          ASSERT_NE(ose::get_ptype(rosterPid), ose::OS_ZOOMBIE) << application;
        }
        EXPECT_EQ(records().size(), recordsBefore);
        EXPECT_EQ(appManager.created.size(), startsBefore);
        auto fe = createVSwitch("t1");
        ASSERT_TRUE(answered(*fe));
        EXPECT_EQ(fe->results.back(), 0u);
        EXPECT_EQ(vSwitch("t1").operState, OPER_UP);
        // Nine more than before: the refusals neither left a record behind nor keep roster from
        // writing its own through the same broker.
        EXPECT_EQ(records().size(), recordsBefore + 9);
      },
      kReal);
}

// ---------------------------------------------------------------------------
// Creates side by side

// Ten clients ask for a vSwitch each at the same moment, through the real
// broker, whose nested requests hold eight: roster writes the load records
// and the default vRouter of the eight it serves while the broker waits for
// it, the two more are answered busy (6) and ask again. Each create is
// answered success only once its nine processes run.
class RosterConcurrentCreates : public LoadRecordsTest {
 protected:
  struct Client {
    std::string name;
    std::vector<uint32_t> results;  // each answer, the last one final
    ose::PROCESS pid = 0;
  };

  // Starts the clients together: each sends its create, and sends it again
  // while the answer is busy.
  void makeSideBySide(std::vector<Client>& clients) {
    // Each process works on its Client by reference, so the vector must not grow, shrink or move
    // until the processes are killed at the end of this method.
    for (Client& c : clients)
      c.pid = spawn("client", 16, [this, &c] {
        // Holds each client back until all of them are spawned; the loop that sends kGo then
        // releases them together. Otherwise the first could be served before the last exists.
        ose::receive(Sel{kGo});
        // Starts as busy to enter the loop and ends with the first other answer: 6, 6, 0 leaves
        // exactly those three in results. Fifty busy answers end it too, with busy as the last
        // one, which the test then reports.
        for (uint32_t code = cairn::CAIRN_APP_BUSY; code == cairn::CAIRN_APP_BUSY && c.results.size() < 50;) {
          cairn_Signal_t* sig = cairn::test::make_request(request(
              cairn::CAIRN_CREATE, "subscriberConfig", [&](cairn_SignalBuffer& b) { put_name(b, 256, c.name); }));
          ose::send(&sig, brokerProcess());
          ose::SIGNAL* in = ose::receive(Sel{cairn::CAIRN_RESPONSE});
          c.results.push_back(code = ose::get32(in, cairn::kResult));
          ose::free_buf(&in);
          // Gives the broker virtual time to finish some of its nested requests; asking again at
          // once would mostly use up the fifty attempts.
          if (code == cairn::CAIRN_APP_BUSY) ose::delay(100);
        }
        // The process waits here instead of returning, so that its pid stays valid for the
        // kill_proc below.
        ose::receive(ose::kAnySignal);
      });
    for (Client& c : clients) send_new(kGo, c.pid);
    // A busy answer in last place means that the client is still trying, so having some answer is
    // not enough.
    const auto done = [&] {
      return std::all_of(clients.begin(), clients.end(), [](const Client& c) {
        return !c.results.empty() && c.results.back() != cairn::CAIRN_APP_BUSY;
      });
    };
    // At most 300 virtual seconds. Running out of them is not reported here but by the caller's
    // checks on the last answer.
    for (int i = 0; i < 3000 && !done(); ++i) ose::delay(100);
    // Must come before the return: the processes hold references into the caller's vector.
    for (Client& c : clients) ose::kill_proc(c.pid);
  }
  static constexpr ose::SIGSELECT kGo = 0x7E60;
};

TEST_F(RosterConcurrentCreates, EachIsAnsweredOnceItsProcessesRunABusyOneAsksAgain) {
  run(
      [&] {
        startRoster();
        // Made at its full size at once, because makeSideBySide hands out references to the
        // elements.
        std::vector<Client> clients(10);
        for (size_t i = 0; i < clients.size(); ++i) clients[i].name = "c" + std::to_string(i + 1);
        makeSideBySide(clients);
        const std::vector<loadRecordsStruct> all = records();
        for (const Client& c : clients) {
          SCOPED_TRACE(c.name);
          ASSERT_FALSE(c.results.empty());
          EXPECT_EQ(c.results.back(), 0u) << "answered at last";
          // Only the last answer may be something other than busy. A create that was answered
          // success or failure must not have been sent again.
          for (size_t i = 0; i + 1 < c.results.size(); ++i) EXPECT_EQ(c.results[i], uint32_t(cairn::CAIRN_APP_BUSY));
          const subscriberConfigStruct made = vSwitch(c.name);
          ASSERT_NE(made.id, 0);
          EXPECT_EQ(made.operState, OPER_UP);
          EXPECT_EQ(
              std::count_if(all.begin(), all.end(),
                            [&](const auto& lr) { return lr.subscriber == made.id && lr.operState == LR_RUNNING; }),
              9)
              << "its nine processes run";
          // Counts by vSwitch as well as by entry, as ten vSwitches start the same nine entries.
          const auto rows = [&](const char* entry) {
            return std::count_if(appManager.created.begin(), appManager.created.end(),
                                 [&](const auto& m) { return m.entry == entry && m.subscriber == made.id; });
          };
          // Exactly one of each, also for a client that was told busy first: the refused attempts
          // must leave no process behind.
          for (const char* entry : {"corral", "fulcrum", "OSM", "babel", "cv", "sock", "ip", "gated", "vlanMod"})
            EXPECT_EQ(rows(entry), 1) << entry;
          cairn_Signal_t* row = ask(cairn::CAIRN_GET, "subscriberConfig",
                                    [&](cairn_SignalBuffer& b) { put_name(b, 256, c.name, made.id); });
          EXPECT_EQ(result_of(row), 0u) << "the broker keeps its row";
          if (row) cairn::cairn_free_buf(&row);
        }
        size_t vSwitches = 0;
        inRoster([&] { vSwitches = rosterData().subscribers().size(); });
        // Ten clients and the system's vSwitch make 11. A busy create that had left a vSwitch
        // behind would raise the number.
        EXPECT_EQ(vSwitches, clients.size() + 1) << "the system's and each client's once";
      },
      kRealOfAGigabyte);
}

// A load record the broker answers busy is written again at the next ticks,
// and the create waits for it and its process; a record refused otherwise,
// or busy for a minute, answers the create that not all its processes run.
class RefusedRecords : public RosterConcurrentCreates {
 protected:
  // Creates "t1" while the broker refuses the first `times` creates of a
  // load record with `refusal`: the create is answered success with
  // `message` (the fake broker passes roster's number on: 3 "vSwitch could
  // not start all processes."), and the vSwitch holds `held` records (up
  // with nine).
  void createWhileRefused(uint32_t refusal, int times, const std::string& message, size_t held) {
    run(
        [&] {
          startRoster();
          // Set only after the start, so the shared vRouter's four records are already written and
          // use up none of the `times` refusals; the first one hits t1's own records.
          broker.refuseRows("loadRecords", cairn::CAIRN_CREATE, refusal, times);
          auto fe = createVSwitch("t1");
          ASSERT_TRUE(answered(*fe));
          // Holds for each kind of refusal: the outcome is told by the message, not by the result
          // code.
          EXPECT_EQ(fe->results.back(), 0u);
          EXPECT_EQ(outcome(fe->answer()).message, message);
          const uint8_t t1 = vSwitch("t1").id;
          const std::vector<loadRecordsStruct> all = records();
          EXPECT_EQ(size_t(std::count_if(all.begin(), all.end(), [&](const auto& lr) { return lr.subscriber == t1; })),
                    held);
          EXPECT_EQ(vSwitch("t1").operState, held == 9 ? OPER_UP : OPER_DOWN);
        },
        RosterTest::Box{.loadRecords = true});
  }
};

TEST_F(RefusedRecords, BusyThreeTimesIsWrittenAgainAndAnsweredOnceAllRun) {
  // Three busy answers delay the start but cost nothing: all nine records are held, the message is
  // empty and the vSwitch is up.
  createWhileRefused(cairn::CAIRN_APP_BUSY, 3, "", 9);
}

TEST_F(RefusedRecords, NoIdLeftAnswersThatNotAllProcessesRun) {
  // A single refusal that is not busy is enough to leave t1 with no records at all, not with eight
  // of nine. It is not tried again, unlike busy.
  createWhileRefused(cairn::CAIRN_RESOURCE_LIMIT, 1, "#3", 0);
}

TEST_F(RefusedRecords, BusyForAMinuteAnswersThatNotAllProcessesRun) {
  // The count is high enough for the busy answers to outlast the minute, after which the outcome
  // is the same as for a final refusal. The 120 seconds that answered() waits leave room for that.
  createWhileRefused(cairn::CAIRN_APP_BUSY, 1000, "#3", 0);
}

// ---------------------------------------------------------------------------
// The process control

class RaeControl : public LoadRecordsTest {};

TEST_F(RaeControl, EachStateShowsItsOperationalState) {
  // Indexed by the state's number, so both arrays must follow the order of the enumeration. The
  // mapping is not one to one: INIT and STARTING both show 4, ERROR and RESTART both 7, so a state
  // cannot be told from the operational state alone.
  const uint32_t expected[kRaeStates] = {4, 8, 11, 7, 7, 4, 5, 6, 9, 10};
  const char* names[kRaeStates] = {"INIT",     "APPMGR_HUNT", "RUNNING", "ERROR",      "RESTART",
                                   "STARTING", "STOPPING",    "STARTED", "REGISTERED", "CONFIGURING"};
  for (uint32_t s = 0; s < kRaeStates; ++s) {
    EXPECT_EQ(raeOperState(RaeState(s)), expected[s]) << s;
    EXPECT_STREQ(raeStateName(RaeState(s)), names[s]);
  }
}

TEST_F(RaeControl, ProcessesComeUpByTheirEventsOrAtOnceWithoutTables) {
  run(
      [&] {
        startWithT1();
        // The long way up: corral passes REGISTERED and CONFIGURING before it counts as running,
        // while cv and babel below go from STARTED straight to RUNNING.
        EXPECT_EQ(transitions("corral"),
                  (std::vector<std::string>{"STARTING", "STARTED", "REGISTERED", "CONFIGURING", "RUNNING"}));
        EXPECT_EQ(transitions("cv"), (std::vector<std::string>{"STARTING", "STARTED", "RUNNING"}));
        EXPECT_EQ(transitions("babel"), (std::vector<std::string>{"STARTING", "STARTED", "RUNNING"}));
      },
      kReal);
}

TEST_F(RaeControl, WithoutReplayDoneAProcessRunsAfterSixtySeconds) {
  run(
      [&] {
        appManager.silent = {"corral"};
        startWithT1();
        // REGISTERED and CONFIGURING are missing because their events did not come; the timer
        // moves corral on from STARTED. The wait inside startWithT1 is 120 seconds, long enough
        // for the sixty.
        EXPECT_EQ(transitions("corral"), (std::vector<std::string>{"STARTING", "STARTED", "RUNNING"}));
        // Logged once when a process is taken as running by the timer alone. The next test expects
        // none, which shows that it came up by its events.
        EXPECT_EQ(count(0x220002), 1u);
      },
      kReal);
}

// The events come through the event manager, the answer straight from the
// manager: either may come first.
TEST_F(RaeControl, StartUpEventsThatComeBeforeTheCreateAnswerStillCount) {
  run(
      [&] {
        appManager.early = {"corral", "fulcrum"};
        startWithT1();
        // The order must be the usual one although the events overtook the answer: they take
        // effect after STARTED and are not lost.
        for (const char* entry : {"corral", "fulcrum"})
          EXPECT_EQ(transitions(entry),
                    (std::vector<std::string>{"STARTING", "STARTED", "REGISTERED", "CONFIGURING", "RUNNING"}))
              << entry;
        EXPECT_EQ(count(0x220002), 0u);
      },
      kReal);
}

TEST_F(RaeControl, AFunctionCardProcessWaitsForItsSlotAndRetriesEveryMinute) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        // Set before the engine is added, so that the first query already finds the slot not
        // active.
        slotState = 0;
        addServiceEngine(t1, 2);
        EXPECT_EQ(transitions("SCP"), (std::vector<std::string>{"STARTING", "RESTART"}));
        EXPECT_EQ(count(0x220014), 1u);
        // One second more than the retry interval, so that exactly one retry falls into each of
        // the two waits.
        ose::delay(61000);
        EXPECT_EQ(slotMgr->seen(appmgr::SLOTMGR_QUERY).size(), 2u) << "the retry a minute later";
        // vlanMod is the last process started for t1, so finding it still at the end means that
        // SCP was not even asked for.
        EXPECT_EQ(createdEntries().back(), "vlanMod") << "nothing created";
        slotState = appmgr::SLOTMGR_ACTIVE;
        ose::delay(61000);
        EXPECT_EQ(createdEntries().back(), "SCP");
        EXPECT_EQ(transitions("SCP").back(), "RUNNING");
      },
      kReal);
}

TEST_F(RaeControl, OnASingleProcessorPlatformEverythingRunsOnProcessorZero) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        addServiceEngine(t1, 2);
        ose::delay(100);
        EXPECT_EQ(createdEntries().back(), "SCP");
        EXPECT_EQ(appManager.created.back().processor, 0u);
        // The engine's record still names slot 2, but with one processor there is no slot to wait
        // for: SCP starts on processor 0 and the slot manager is not asked.
        EXPECT_TRUE(slotMgr->seen(appmgr::SLOTMGR_QUERY).empty());
      },
      RosterTest::Box{.realBroker = true, .loadRecords = true, .platformType = 3});
}

TEST_F(RaeControl, AStartWhoseAnswerNeverComesIsRetriedAndItsRequestSettles) {
  run(
      [&] {
        appManager.unanswered = {"fulcrum"};
        startRoster();
        auto fe = createVSwitch("t1");
        // Shorter than the default wait on purpose of the check: the create has to be answered
        // when the attempt is given up at about a minute, not after a second attempt.
        ASSERT_TRUE(answered(*fe, 70)) << "settled when the attempt is given up";
        cairn_Signal_t* answer = fe->answer();
        EXPECT_EQ(cairn::test::text_of(answer, kMessageTextTag), "vSwitch could not start all processes.");
        cairn::cairn_free_buf(&answer);
        EXPECT_EQ(count(0x220001), 1u);
        EXPECT_EQ(transitions("fulcrum"), (std::vector<std::string>{"STARTING", "RESTART"}));
        // The late answer's process is killed; the retry a minute later runs.
        appMgr->act([&] { appManager.answerHeld(); });
        settle();
        ASSERT_EQ(appManager.killed.size(), 1u);
        ose::delay(61000);
        EXPECT_EQ(transitions("fulcrum").back(), "RUNNING");
        // The attempt that was given up and the retry.
        EXPECT_EQ(created("fulcrum"), 2);
      },
      kReal);
}

TEST_F(RaeControl, AKilledProcessWithTheRestartFlagIsCreatedAgain) {
  run(
      [&] {
        startWithT1();
        auto cv = std::find_if(appManager.created.begin(), appManager.created.end(),
                               [](const auto& c) { return c.entry == "cv"; });
        ASSERT_NE(cv, appManager.created.end());
        ose::kill_proc(cv->pid);  // the restart adds to the list: `cv` is not used again
        settle();
        // Far less than a minute: a process that dies while running is started again at once,
        // whereas a refused start has to wait for the retry timer.
        ose::delay(100);
        EXPECT_EQ(created("cv"), 2);
        EXPECT_EQ(transitions("cv").back(), "RUNNING");
      },
      kReal);
}

// A start the manager refused waits in RESTART for the minute's timer; once
// the manager says that the module of its entry joined again (0x106), it
// goes at once. The notice of a stranger, or of another entry, starts
// nothing.
TEST_F(RaeControl, ARefusedStartGoesAtOnceWhenTheManagerSaysItsModuleJoined) {
  run(
      [&] {
        startRoster();
        appManager.refused = {"corral"};
        auto fe = createVSwitch("t1");
        // Waits for corral's first change of state and not for the create's answer, so that little
        // of the minute's timer has passed when the notices are sent.
        for (int i = 0; i < 50 && transitions("corral").empty(); ++i) ose::delay(100);
        ASSERT_FALSE(transitions("corral").empty());
        EXPECT_EQ(transitions("corral").back(), "RESTART");
        // Cleared before the notices go out, so that a start set off by the wrong notice would
        // succeed and be seen.
        appManager.refused.clear();
        const auto ready = [&](const char* entry) {
          return [=, this] {
            ose::SIGNAL* notice = ose::alloc(appmgr::APPMGR_CREATE_BYTES, appmgr::APPMGR_ENTRY_READY);
            // The first four bytes hold the signal number that alloc has set, so zeroing begins
            // behind them.
            std::memset(reinterpret_cast<uint8_t*>(notice) + 4, 0, appmgr::APPMGR_CREATE_BYTES - 4);
            ose::put_text(notice, appmgr::APPMGR_OFF_ENTRY, appmgr::APPMGR_ENTRY_BYTES, entry);
            ose::send(&notice, rosterPid);
          };
        };
        const long tries = created("corral");
        ready("corral")();  // from the test: a stranger
        // Comes from the manager, so the sender is right, but it names another entry; corral must
        // stay where it is.
        appMgr->act(ready("fulcrum"));
        // Long enough for a wrong start to show and well short of the minute, so the timer cannot
        // be what starts corral.
        ose::delay(1000);
        EXPECT_EQ(created("corral"), tries) << "nothing started";
        appMgr->act(ready("corral"));
        ose::delay(100);
        EXPECT_EQ(created("corral"), tries + 1) << "at once, not after 60 s";
        ASSERT_TRUE(answered(*fe));
        EXPECT_EQ(fe->results.back(), 0u);
        EXPECT_EQ(transitions("corral").back(), "RUNNING");
      },
      kReal);
}

TEST_F(RaeControl, AKilledProcessWithoutTheRestartFlagIsNotCreatedAgain) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        // Writes a second cv record for t1, under row 7, beside the ordinary one in row 0. The two
        // differ in the restart flag, which is what decides about a new start after a death.
        inRoster([&] {
          roster().tables.loadRecords->writeRow(loadRecordsTable::ROW_CREATE, {t1, 0, APP_CV, 7},
                                                [](loadRecordsBaseTable& row) {
                                                  row.set_restart(false);
                                                  row.set_applicationLMPOC("cv");
                                                  row.set_index(200);
                                                });
        });
        settle();
        // t1's ordinary cv and the one of row 7. An ASSERT, because the next line takes the last
        // create to be that of row 7.
        ASSERT_EQ(created("cv"), 2);
        ose::kill_proc(appManager.created.back().pid);
        settle();
        ose::delay(100);
        EXPECT_EQ(created("cv"), 2) << "not created again";
        std::vector<loadRecordsStruct> all = records();
        auto record = std::find_if(all.begin(), all.end(), [](const auto& lr) { return lr.rowId == 7; });
        ASSERT_NE(record, all.end());
        // The death of a process that is not restarted leaves its record in place, with the state
        // it had.
        EXPECT_EQ(record->operState, LR_RUNNING);
      },
      kReal);
}

// While the broker is gone, and at a new broker until it has answered
// roster's registration of the table, a change of a load record would reach
// nobody, roster included (the new broker answers it "application is
// currently unavailable" and logs that as an error): roster applies it
// alone. Once registered again, changes go through the broker as before.
TEST_F(RaeControl, ALoadRecordsChangeWithoutTheBrokersRegistrationIsRostersAlone) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        ASSERT_NE(t1, 0);
        const auto setMemory = [&](uint32_t kb) {
          // Starts as a failure, so success can only come from writeRow itself.
          cairn::cairn_err result = cairn::CAIRN_CMD_FAILED;
          inRoster([&] {
            result = roster().tables.loadRecords->writeRow(loadRecordsTable::ROW_MODIFY, {t1, 0, APP_CV, 0},
                                                           [kb](loadRecordsBaseTable& row) { row.set_memory(kb); });
          });
          return result;
        };
        // Reads roster's own data, not the broker's copy. The value for "no such record" differs
        // from both 100 and 200, so a lost record cannot pass.
        const auto memory = [&] {
          for (const loadRecordsStruct& lr : records())
            if (lr.subscriber == t1 && lr.application == APP_CV) return lr.memory;
          return 0xFFFFFFFFu;
        };
        ose::kill_proc(brokerPid);
        settle();
        EXPECT_EQ(setMemory(100), cairn::CAIRN_SUCCESS) << "the broker gone";
        EXPECT_EQ(memory(), 100u);
        startBroker();
        // Lets roster find the new broker and have its registration answered; before that, the
        // change would still be applied by roster alone.
        settle();
        EXPECT_EQ(setMemory(200), cairn::CAIRN_SUCCESS) << "through the new broker";
        EXPECT_EQ(memory(), 200u);
        // Covers both changes: neither may have been sent to a broker that could not deliver it.
        EXPECT_EQ(count(cairn::cairn_evt_modify_failed.id), 0u);
      },
      kReal);
}

TEST_F(RaeControl, WhileTheManagerIsGoneStartingElementsWaitForIt) {
  run(
      [&] {
        // Keeps corral in STARTING, with its create open, at the moment the manager dies.
        appManager.unanswered = {"corral"};
        startRoster();
        auto fe = createVSwitch("t1");
        settle();
        ose::kill_proc(appMgr->pid);
        settle();
        EXPECT_EQ(transitions("corral").back(), "APPMGR_HUNT");
        appMgr = std::make_unique<Peer>(kAppMgrName, [this](ose::SIGNAL** sig) { return appManager.serve(sig); });
        appManager.unanswered.clear();
        // Twenty seconds are less than the retry's minute: the waiting start must go on because
        // the manager is back, not because a timer ran out.
        ASSERT_TRUE(answered(*fe, 20));
        EXPECT_EQ(transitions("corral").back(), "RUNNING");
        EXPECT_EQ(fe->results.back(), 0u);
      },
      kReal);
}

TEST_F(RaeControl, DeletingAVSwitchWarnsStopsAndRemovesEverything) {
  run(
      [&] {
        const uint8_t t1 = startWithT1();
        ASSERT_NE(t1, 0);
        // Read now, while the last create is still vlanMod's, in t1's default vRouter. Once cv is
        // started again the last create is cv's, whose realm is 0.
        const std::string r = std::to_string(appManager.created.back().realm);  // its default vRouter's
        // cv dies and its new start is still unanswered as the vSwitch goes.
        appManager.unanswered = {"cv"};
        auto cv = std::find_if(appManager.created.begin(), appManager.created.end(),
                               [](const auto& c) { return c.entry == "cv"; });
        ASSERT_NE(cv, appManager.created.end());
        const ose::PROCESS first = cv->pid;
        ose::kill_proc(first);
        settle();
        ASSERT_EQ(transitions("cv").back(), "STARTING");
        auto remove = deleteVSwitch("t1", t1);
        settle();
        // Those that take the notice got it; a stop of the starting one sends
        // no kill before its create is answered.
        std::vector<std::string> notified = appManager.notified;
        // Sorted by character code, so "OSM" comes before the lower-case names. Entries have the
        // form name:vSwitch.realm; for id 1, corral's would be "corral:1.0".
        std::sort(notified.begin(), notified.end());
        const std::string d = ":" + std::to_string(t1) + ".";
        EXPECT_EQ(notified, (std::vector<std::string>{"OSM" + d + "0", "corral" + d + "0", "gated" + d + r,
                                                      "ip" + d + r, "sock" + d + r, "vlanMod" + d + r}));
        // Nine processes less cv, whose create is still open: roster has no process to kill until
        // the answer names it.
        EXPECT_EQ(appManager.killed.size(), 8u) << "all but the starting one";
        appMgr->act([&] { appManager.answerHeld(); });
        ASSERT_TRUE(answered(*remove, 20));
        EXPECT_EQ(appManager.killed.size(), 9u) << "the kill follows the create's answer";
        EXPECT_EQ(remove->results.back(), 0u);
        EXPECT_EQ(vSwitch("t1").id, 0) << "forgotten";
        for (const loadRecordsStruct& lr : records()) EXPECT_NE(lr.subscriber, t1);
        // The colon and the dot around the id make the search exact: ":1." is not found in a name
        // that holds ":12.0".
        for (const std::string& name : appManager.running()) EXPECT_EQ(name.find(d), std::string::npos) << name;
        std::vector<uint32_t> phases;
        for (const cairn::test::SeenEvent& e : seenEvents)
          if (e.id == 0x230020) phases.push_back(ose::get32(e.args.data(), 0));
        // Each phase of the removal is announced once and in this order; a phase skipped or
        // repeated changes the list.
        EXPECT_EQ(phases, (std::vector<uint32_t>{0, 1, 2, 3}));
      },
      kReal);
}

TEST_F(RaeControl, AProcessThatDoesNotAcknowledgeThePreShutdownDelaysTheStopOnly) {
  run(
      [&] {
        appManager.mute = {"OSM"};
        const uint8_t t1 = startWithT1();
        auto remove = deleteVSwitch("t1", t1);
        // The missing acknowledgement must not hold up the removal for good: the answer has to
        // come within 20 seconds, with one event logged for the silent process.
        ASSERT_TRUE(answered(*remove, 20));
        EXPECT_EQ(count(0x220005), 1u);
        EXPECT_EQ(vSwitch("t1").id, 0);
      },
      kReal);
}

TEST_F(RaeControl, TerminationsAreTakenOnlyFromRosterOrTheProcess) {
  run(
      [&] {
        startWithT1();
        auto cv = std::find_if(appManager.created.begin(), appManager.created.end(),
                               [](const auto& c) { return c.entry == "cv"; });
        ASSERT_NE(cv, appManager.created.end());
        // The key of a record that exists, so the sender is the one thing wrong with the signal
        // sent below.
        const uint32_t key = RosterData::raeKey({cv->subscriber, 0, APP_CV, 0});
        const size_t unhandled = count(0x22000e);
        helm->act([&] {
          ose::SIGNAL* sig = ose::alloc(kProcTerminatedBytes, ROSTER_PROC_TERMINATED);
          std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kProcTerminatedBytes - 4);
          ose::put32(sig, kProcTerminatedOffRae, key);
          ose::send(&sig, rosterPid);
        });
        settle();
        EXPECT_EQ(count(0x22000e), unhandled + 1);
        // cv has the restart flag, so if the notice had been believed, a second create would be
        // here.
        EXPECT_EQ(created("cv"), 1) << "not started again";
      },
      kReal);
}

TEST_F(RaeControl, AnEntryMissingFromTheProcessTableStopsRoster) {
  run(
      [&] {
        startRoster();
        // Queued as a step instead of run through inRoster, as roster does not live to finish it;
        // the loop below watches for its end.
        hook.steps.push_back([] {
          roster().tables.loadRecords->writeRecord({0, 0, APP_VLAN, 0}, 0, ADMIN_ENABLED, {},
                                                   cairn::cairn_NamedIndex_t(0, "system"), nullptr);
        });
        for (int i = 0; i < 50 && ose::get_ptype(rosterPid) != ose::OS_ZOOMBIE; ++i) ose::delay(100);
        EXPECT_EQ(ose::get_ptype(rosterPid), ose::OS_ZOOMBIE);
        // The reason is logged before roster goes down, and once.
        EXPECT_EQ(count(0x220006), 1u);
      },
      kReal);
}

}  // namespace
}  // namespace roster::test
