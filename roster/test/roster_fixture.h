// Running the provisioning process in a test: a fresh kernel on the virtual
// clock with a card, its platform process, the name server, the event sink
// and the fake broker or the real one; stand-ins for the event manager, the application
// manager and the slot manager; the load records' stand-in, which records
// what the configuration asks of it and lets the test settle it by hand.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appmgr/signals/process_signals.h"
#include "broker_fixture.h"
#include "roster/rae.h"
#include "roster/roster.h"

namespace roster::test {

using namespace ose::test;
using cairn::test::settle;

// A peer process under `name` that keeps a copy of every signal it gets and
// runs steps of the test inside itself.
class Peer {
 public:
  struct Seen {
    ose::SIGSELECT number;
    ose::PROCESS sender;
    std::vector<uint8_t> bytes;
    uint32_t word(size_t off) const { return ose::get32(bytes.data(), off); }
  };
  // `serve` handles a signal first (true: it took it).
  explicit Peer(const char* name, std::function<bool(ose::SIGNAL**)> serve = {});
  void act(const std::function<void()>& what);
  std::vector<Seen> seen(ose::SIGSELECT number) const;
  ose::PROCESS pid = 0;
  std::vector<Seen> all;

 private:
  std::function<bool(ose::SIGNAL**)> serve_;
  std::function<void()> step_;
};

// An element of the store that stands for one started process, and runs the
// test's steps inside roster at each tick.
class TestRae : public RAE {
 public:
  ose::PROCESS processId() const override { return pid; }
  RaeState state() const override { return state_; }
  void setState(RaeState s) override { states.push_back(state_ = s); }
  void startProcess() override { ++starts; }
  void stopProcess() override { ++stops; }
  void tick() override;
  bool appMgrCreateComplete(ose::SIGNAL*) override { return false; }

  ose::PROCESS pid = 0;
  std::vector<RaeState> states;
  int starts = 0, stops = 0;
  std::deque<std::function<void()>> steps;

 private:
  RaeState state_ = RAE_STARTED;
};

// What the configuration asked of the load records. With `records` each
// calculation adds one record that waits for the request.
class LoadRecordsStandIn : public LoadRecordCalculator {
 public:
  cairn::cairn_err calculateSubscriberLoadRecords(subscriberConfigStruct& s, uint32_t requestId) override;
  cairn::cairn_err calculateRealmLoadRecords(realmConfigStruct& r, uint32_t requestId) override;
  void preShutdownNotificationSubscriber(uint8_t subscriber) override { notices.push_back(subscriber); }
  // Each record stops waiting for the request, as a stop does.
  void clean(uint8_t subscriber, int realm, uint32_t requestId) override;

  bool records = false;
  std::vector<std::pair<uint8_t, uint32_t>> subscriberCalcs;  // (vSwitch, request)
  std::vector<std::pair<uint8_t, uint32_t>> realmCalcs;       // (vRouter, request)
  std::vector<uint8_t> notices;
  std::vector<std::pair<uint8_t, int>> cleans;
};

// The application manager as roster sees it: each create starts an idle
// process "<entry>:<vSwitch>.<vRouter>" and is answered at once; the
// processes of entries with tables then raise the agent's three start-up
// events through the event manager (those of `early` entries before the
// answer). Each kill ends the process it names.
struct AppManagerStandIn {
  bool serve(ose::SIGNAL** sig);
  struct Created {
    std::string entry;
    uint8_t subscriber, realm;
    uint32_t processor, flags;
    std::vector<std::string> args;
    ose::PROCESS pid;
  };
  std::vector<Created> created;
  std::vector<ose::PROCESS> killed;
  std::set<std::string> refused;     // answered status 1
  std::set<std::string> unanswered;  // answered by answerHeld only
  std::set<std::string> mute;        // no pre-shutdown acknowledgement
  std::set<std::string> silent;      // raise no events
  std::set<std::string> early;       // raise them before the create answer
  ose::PROCESS evtMgr = 0, roster = 0;
  std::vector<std::string> notified;  // the processes that got the pre-shutdown notice
  // Answers the creates of `unanswered` entries kept so far (in the
  // stand-in's process).
  void answerHeld();
  // Frees what it holds and forgets everything.
  void forget();
  // The processes that run, by name.
  std::vector<std::string> running() const;

 private:
  void answer(ose::SIGNAL** sig, Created& c);
  std::vector<ose::SIGNAL*> held_;
};

// A front end in a process of its own: sends one request to the broker and
// keeps every answer and push message that comes back, acknowledging the
// messages.
struct FrontEnd {
  FrontEnd(ose::PROCESS broker, const cairn::test::Request& request);
  ~FrontEnd();
  ose::PROCESS pid = 0;
  std::vector<uint32_t> results;
  std::vector<std::vector<uint8_t>> answers;  // the last one's bytes: answer()
  std::vector<std::string> messages;
  std::vector<std::pair<uint32_t, bool>> endings;  // each message's result and whether it was the last
  cairn::cairn_Signal_t* answer() const;           // a copy of the last answer (the caller frees it), or null
};

class RosterTest : public cairn::test::BrokerTest {
 public:
  struct Box {
    std::string memory = "512M";
    bool appMgr = true;
    bool platform = true;
    bool realBroker = false;  // the broker process "CAIRNBroker" in place of the fake
    // roster's own load records and process control in place of the
    // stand-in, and the application manager's stand-in (appManager)
    bool loadRecords = false;
    uint32_t platformType = 5;
  };
  // A request's code, message and flagged field. The message is its text as
  // the broker gives it, or "#<number>" as roster answers it.
  struct Outcome {
    uint32_t code;
    std::string message;
    int field;  // -1: none
    bool operator==(const Outcome&) const = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
      *os << "{" << o.code << ", \"" << o.message << "\", " << o.field << "}";
    }
  };

 protected:
  void run(const std::function<void()>& body, const Box& box);
  void run(const std::function<void()>& body) { run(body, Box{}); }

  // Starts roster and lets it come up (the replay done, or as far as it
  // gets); its process.
  ose::PROCESS startRoster();
  // Runs `what` inside roster at its next tick.
  void inRoster(const std::function<void()>& what);
  // Whether "ROSTER" is published.
  bool published() const;
  // The ids of the events raised of module `module` (0x23 or 0x22).
  std::vector<uint32_t> eventsOf(uint32_t module) const;

  // A front end's request to the broker for `table` in `subRealm`.
  cairn::cairn_Signal_t* ask(ose::SIGSELECT op, const std::string& table,
                             std::function<void(cairn::cairn_SignalBuffer&)> fill, uint32_t subRealm = 0,
                             uint16_t flags = 0, uint32_t requestId = 0);
  uint32_t tableId(const std::string& table);
  // A create of `table` that a stand-in owner takes while roster is not
  // running: the broker stores the row, and roster's replay brings it back.
  void storeWithoutRoster(const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                          uint32_t subRealm = 0);
  // The outcome of an answer (null: none), which is freed.
  static Outcome outcome(cairn::cairn_Signal_t* answer);
  // The broker that the front ends ask, the real one or the fake.
  ose::PROCESS brokerProcess() const { return realBroker_ ? brokerPid : broker.pid(); }
  cairn::test::Request request(ose::SIGSELECT op, const std::string& table,
                               std::function<void(cairn::cairn_SignalBuffer&)> fill, uint32_t subRealm = 0,
                               uint16_t flags = 0);

  std::unique_ptr<Peer> evtMgr, appMgr, slotMgr, helm;
  LoadRecordsStandIn standIn;
  AppManagerStandIn appManager;
  uint32_t slotState = appmgr::SLOTMGR_ACTIVE;                // what the slot manager answers
  static inline bool cardsIn[4] = {true, true, true, false};  // the slots that hold a card
  TestRae hook;                                               // in the store from the first calculation on
  ose::PROCESS rosterPid = 0;
  uint32_t requests_ = 0x100;

 private:
  void startFakeBroker();
  bool realBroker_ = false;
  bool loadRecords_ = false;
};

// A named-index field.
void put_name(cairn::cairn_SignalBuffer& b, uint32_t tag, const std::string& name,
              uint32_t index = cairn::cairn_NamedIndex_t::kNoIndex);
// Fields of an answer.
uint32_t result_of(cairn::cairn_Signal_t* sig);
uint32_t message_of(cairn::cairn_Signal_t* sig);
// A 4-byte field of an answer; all ones when absent.
uint32_t u32_of(cairn::cairn_Signal_t* sig, uint32_t tag);
bool flagged(cairn::cairn_Signal_t* sig, uint32_t fx);

}  // namespace roster::test
