#include "roster_fixture.h"

#include <algorithm>
#include <cstring>

#include "appmgr/platproc.h"
#include "appmgr/signals/process_signals.h"
#include "appmgr/profile.h"
#include "cairn/smdb/smdb_table.h"
#include "evtMgr/evtmgr_signals.h"
#include "ose/bytes.h"

namespace roster::test {
namespace {

// The handshake between Peer::act and the peer's loop. The loop takes kStep before it records
// anything, so steps leave no trace in `all`; a test must not use this number for a signal of its
// own to a peer.
constexpr ose::SIGSELECT kStep = 0x7E21;
constexpr ose::SIGSELECT kStepDone = 0x7E22;
constexpr uint32_t kMessageTextTag = 10;

// The profile of the test's box: the default one with the card's memory.
std::string profileText(const std::string& memory, uint32_t platformType) {
  // Both keys are replaced by their exact default text. If the default profile no longer holds one
  // of them, find returns npos and replace throws std::out_of_range, so a changed default shows up
  // at once. With memory "1G" the first line becomes "card.0.memory = 1G".
  std::string text = appmgr::default_profile_text();
  const std::string from = "card.0.memory = 512M", platform = "system.platform = 5";
  text.replace(text.find(from), from.size(), "card.0.memory = " + memory);
  text.replace(text.find(platform), platform.size(), "system.platform = " + std::to_string(platformType));
  return text;
}

}  // namespace

Peer::Peer(const char* name, std::function<bool(ose::SIGNAL**)> serve) : serve_(std::move(serve)) {
  pid = spawn(name, 15, [this] {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      const ose::SIGSELECT number = number_of(sig);
      if (number == kStep) {
        // The sender must be read before the buffer is freed, because the reply goes to it.
        const ose::PROCESS from = ose::sender(&sig);
        ose::free_buf(&sig);
        step_();
        send_new(kStepDone, from);
        continue;
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
      // The copy is taken before serve_ runs, since serve_ may overwrite the number to build a
      // reply in place and send the buffer away.
      all.push_back({number, ose::sender(&sig), std::vector<uint8_t>(bytes, bytes + ose::sigsize(&sig))});
      // A serve_ that returns true has taken over the buffer. When it declines, or there is none,
      // the loop frees the signal here.
      if (!(serve_ && serve_(&sig)) && sig) ose::free_buf(&sig);
    }
  });
}

// Runs `what` in the peer's process, so that signals sent there carry the peer's pid as sender.
// The caller blocks until kStepDone comes back; therefore `what` may capture locals by reference,
// and step_ is not replaced while it runs.
void Peer::act(const std::function<void()>& what) {
  step_ = what;
  send_new(kStep, pid);
  take(kStepDone);
}

std::vector<Peer::Seen> Peer::seen(ose::SIGSELECT number) const {
  std::vector<Seen> out;
  for (const Seen& s : all)
    if (s.number == number) out.push_back(s);
  return out;
}

void TestRae::tick() {
  while (!steps.empty()) {
    // The step is moved out and popped before it runs, so it may queue further steps itself; the
    // loop then runs those in the same tick.
    std::function<void()> step = std::move(steps.front());
    steps.pop_front();
    step();
  }
}

namespace {
TestRae* gHook = nullptr;

void addHook() {
  if (gHook && !rosterData().findRae(0xFFFFFFFF)) rosterData().addRae(0xFFFFFFFF, gHook);
}

// One record of the vSwitch (vRouter 0) or of the vRouter, waiting for the
// request.
void addRecord(uint8_t subscriber, uint8_t realm, uint32_t requestId) {
  auto r = std::make_unique<loadRecordsStruct>();
  r->subscriber = subscriber;
  r->realm = realm;
  // Realm 0 marks a vSwitch record and gets application 1; a vRouter record gets 9 and its realm
  // as row id. Subscriber 2 with realm 5 thus gives application 9, row 5, and the rows of two
  // vRouters stay apart.
  r->application = realm ? 9 : 1;
  r->rowId = realm;
  r->outstandingRequestId = requestId;
  r->operState = 4;
  rosterData().addLoadRecord(std::move(r));
}
}  // namespace

cairn::cairn_err LoadRecordsStandIn::calculateSubscriberLoadRecords(subscriberConfigStruct& s, uint32_t requestId) {
  addHook();
  subscriberCalcs.emplace_back(s.id, requestId);
  // Id 0, the system vSwitch, gets no record, though its calculation is still listed in
  // subscriberCalcs.
  if (records && s.id) addRecord(s.id, 0, requestId);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err LoadRecordsStandIn::calculateRealmLoadRecords(realmConfigStruct& r, uint32_t requestId) {
  addHook();
  realmCalcs.emplace_back(r.realmId, requestId);
  if (records) addRecord(r.subscriberId, r.realmId, requestId);
  return cairn::CAIRN_SUCCESS;
}

void LoadRecordsStandIn::clean(uint8_t subscriber, int realm, uint32_t requestId) {
  cleans.emplace_back(subscriber, realm);
  RosterData& data = rosterData();
  // Starts at the subscriber's first record and follows the key order until another subscriber's
  // record or the end. This needs the records of one subscriber to lie next to each other in that
  // order. With kAllRealms the realm is not compared.
  for (loadRecordsStruct* lr = data.findLoadRecordSubscriber(subscriber); lr && lr->subscriber == subscriber;
       lr = data.findLoadRecordNext(lr->key()))
    if (realm == kAllRealms || lr->realm == realm) lr->outstandingRequestId = requestId;
}

bool AppManagerStandIn::serve(ose::SIGNAL** sig) {
  using namespace appmgr;
  const ose::SIGSELECT number = number_of(*sig);
  if (number == APPMGR_KILL_PROCESS) {
    const ose::PROCESS pid = ose::get32(*sig, APPMGR_KILL_OFF_PID);
    killed.push_back(pid);
    if (std::any_of(created.begin(), created.end(), [pid](const Created& c) { return c.pid == pid; }))
      ose::kill_proc(pid);
    ose::put32(*sig, 0, APPMGR_KILL_PROCESS_RSP);
    ose::send(sig, ose::sender(sig));
    return true;
  }
  if (number != APPMGR_CREATE_PROCESS) return false;
  // The initializers follow the field order of Created. The pid stays 0 until answer starts a
  // process, and answerHeld uses that 0 to find creates still waiting.
  Created c{std::string(reinterpret_cast<char*>(*sig) + APPMGR_OFF_ENTRY),
            ose::get8(*sig, APPMGR_OFF_SUBSCRIBER),
            ose::get8(*sig, APPMGR_OFF_REALM),
            ose::get32(*sig, APPMGR_OFF_PROCESSOR),
            ose::get32(*sig, APPMGR_OFF_FLAGS),
            {},
            0};
  const char* args = reinterpret_cast<char*>(*sig) + APPMGR_OFF_ARGS;
  // The arguments are NUL-terminated strings laid end to end in ARGLEN bytes. For "-s" and "12"
  // the length is 6: `at` goes from 0 to 3 to 6 and the loop ends with two arguments.
  for (uint32_t at = 0, n = ose::get32(*sig, APPMGR_OFF_ARGLEN); at < n; at += uint32_t(c.args.back().size()) + 1)
    c.args.emplace_back(args + at);
  created.push_back(c);
  if (unanswered.count(c.entry)) {
    // The buffer is kept for answerHeld, and the caller's pointer is cleared so that ownership is
    // plain. Returning true keeps Peer's loop from freeing it.
    held_.push_back(*sig);
    *sig = nullptr;
    return true;
  }
  // Works on the stored element, not the local copy, so that the new pid ends up in `created`,
  // where kill and running look for it.
  answer(sig, created.back());
  return true;
}

// Assigning a fresh object also clears the evtMgr and roster pids, so whoever calls this must set
// them again before the next create is served. The held buffers are freed first because the vector
// holds bare pointers.
void AppManagerStandIn::forget() {
  for (ose::SIGNAL* sig : held_) ose::free_buf(&sig);
  held_.clear();
  *this = AppManagerStandIn{};
}

void AppManagerStandIn::answerHeld() {
  for (ose::SIGNAL* sig : held_) {
    const std::string entry(reinterpret_cast<char*>(sig) + appmgr::APPMGR_OFF_ENTRY);
    // Erasing the entry lets later creates of it be answered at once. The held signal is then
    // matched with the first Created of that entry that has no pid, so several creates of one
    // entry are answered in their order of arrival.
    unanswered.erase(entry);
    for (Created& c : created)
      if (c.entry == entry && !c.pid) {
        answer(&sig, c);
        break;
      }
  }
  held_.clear();
}

void AppManagerStandIn::answer(ose::SIGNAL** sig, Created& c) {
  using namespace appmgr;
  const std::string name = c.entry + ":" + std::to_string(c.subscriber) + "." + std::to_string(c.realm);
  if (!refused.count(c.entry)) {
    const bool acks = !mute.count(c.entry);
    // The process outlives this call, so name and acks are captured by value; changing `mute`
    // later does not affect a process already started. It notes signal 0x4405 in `notified` even
    // when it is mute, and otherwise just frees what it receives.
    c.pid = spawn(name.c_str(), 22, [this, name, acks] {
      for (;;) {
        ose::SIGNAL* in = ose::receive(ose::kAnySignal);
        if (number_of(in) == 0x4405) notified.push_back(name);
        if (number_of(in) == 0x4405 && acks) {
          ose::put32(in, 0, 0x4406);
          ose::send(&in, ose::sender(&in));
        } else {
          ose::free_buf(&in);
        }
      }
    });
  }
  ose::put32(*sig, 0, APPMGR_CREATE_PROCESS_RSP);
  // A refused entry started no process, so its pid is still 0 and the status becomes 1.
  ose::put32(*sig, APPMGR_OFF_STATUS, c.pid ? 0 : 1);
  ose::put32(*sig, APPMGR_OFF_PID, c.pid);
  ose::put32(*sig, APPMGR_OFF_MEMORY, 640);
  // Those without tables have no agent to raise them.
  const bool raises = c.pid && !silent.count(c.entry) && c.entry != "cv" && c.entry != "babel" && c.entry != "SCP";
  const auto raiseStartUpEvents = [&] {
    for (uint32_t id : {0x29000Eu, 0x29000Fu, 0x290010u}) {
      ose::SIGNAL* event = ose::alloc(loadmod::EVT_HEADER_BYTES, evtMgr::EVT_MGR_EVENT);
      std::memset(reinterpret_cast<uint8_t*>(event) + 4, 0, loadmod::EVT_HEADER_BYTES - 4);
      ose::put32(event, loadmod::EVT_OFF_ID, id);
      ose::put32(event, loadmod::EVT_OFF_PID, c.pid);
      // Sent in the event manager's name, since roster takes these events from that process alone.
      // The pid in the body tells roster which element the event is about.
      ose::send_w_s(&event, evtMgr, roster);
    }
  };
  const bool first = raises && early.count(c.entry);
  // For `early` entries the events overtake the create answer, so roster hears about a pid it has
  // not been told of yet. The answer's buffer is gone after the send; the later branch uses just
  // c.
  if (first) raiseStartUpEvents();
  ose::send(sig, roster);
  if (raises && !first) raiseStartUpEvents();
}

std::vector<std::string> AppManagerStandIn::running() const {
  std::vector<std::string> names;
  for (const Created& c : created)
    if (c.pid && ose::get_ptype(c.pid) != ose::OS_ZOOMBIE)
      names.push_back(c.entry + ":" + std::to_string(c.subscriber) + "." + std::to_string(c.realm));
  return names;
}

void RosterTest::run(const std::function<void()>& body, const Box& box) {
  realBroker_ = box.realBroker;
  loadRecords_ = box.loadRecords;
  BrokerTest::run([&] {
    // Static, so the profile outlives this block and the platform process started from it.
    static appmgr::Profile profile;
    std::string error;
    profile = *appmgr::parse_profile(profileText(box.memory, box.platformType), &error);
    if (box.platform) appmgr::start_platproc(profile, *profile.card(0), root.path());
    evtMgr = std::make_unique<Peer>(evtMgr::kEvtMgrProcess, [](ose::SIGNAL** sig) {
      if (number_of(*sig) != evtMgr::EVT_MGR_REG_OBS) return false;
      ose::put32(*sig, 0, evtMgr::EVT_MGR_REG_REPLY);
      ose::put32(*sig, evtMgr::REG_OFF_STATUS, 0);
      ose::send(sig, ose::sender(sig));
      return true;
    });
    // Must come before the evtMgr pid is set below, because forget resets that field too.
    appManager.forget();
    if (box.appMgr)
      appMgr = std::make_unique<Peer>(
          kAppMgrName, [this, real = box.loadRecords](ose::SIGNAL** sig) { return real && appManager.serve(sig); });
    appManager.evtMgr = evtMgr->pid;
    slotMgr = std::make_unique<Peer>(kSlotMgrName, [this](ose::SIGNAL** sig) {
      if (number_of(*sig) != appmgr::SLOTMGR_QUERY) return false;
      ose::put32(*sig, appmgr::SLOTMGR_OFF_STATE, slotState);
      ose::send(sig, ose::sender(sig));
      return true;
    });
    helm = std::make_unique<Peer>("c14");
    // Static because the lambda below has no capture and so can reach just static storage; cardsIn
    // is static for the same reason. The pid is set anew on each run.
    static ose::PROCESS helmPid;
    helmPid = helm->pid;
    rosterInstallScrubSender([](ose::PROCESS sender) { return sender == helmPid; });
    rosterInstallLoadRecords(box.loadRecords ? nullptr : &standIn);
    // Reset on each run, since the array is shared by the whole class and a test may change it.
    // Slots 0 to 2 hold a card and slot 3 is empty; a slot number beyond the array counts as
    // empty.
    std::fill(std::begin(cardsIn), std::end(cardsIn), true);
    cardsIn[3] = false;
    rosterInstallCardPresence([](uint32_t slot) { return slot < std::size(cardsIn) && cardsIn[slot]; });
    gHook = &hook;
    if (box.realBroker)
      startBroker();
    else
      startFakeBroker();
    body();
    // Reached even when an ASSERT in the body fails, as that returns from the body's function
    // alone. The installed hooks point to members of this fixture and are withdrawn so that a
    // later test does not inherit them.
    destroyElements(rosterData());
    rosterData().clear();
    rosterInstallLoadRecords(nullptr);
    rosterInstallScrubSender(nullptr);
    rosterInstallCardPresence(nullptr);
    gHook = nullptr;
    appManager.forget();
    evtMgr.reset();
    appMgr.reset();
    slotMgr.reset();
    helm.reset();
  });
}

ose::PROCESS RosterTest::startRoster() {
  rosterPid = spawn("roster:255.0", 20, [] { roster_main(0, nullptr); });
  appManager.roster = rosterPid;
  // Polls for up to 100 steps of 10 ms and returns in either case; a test that needs roster to be
  // up checks published itself.
  for (int i = 0; i < 100 && !published(); ++i) ose::delay(10);
  // The hook that runs the test's steps in roster comes with the stand-in's
  // first calculation; roster's own records need it at once.
  if (loadRecords_ && !rosterData().findRae(0xFFFFFFFF)) rosterData().addRae(0xFFFFFFFF, &hook);
  return rosterPid;
}

// Needs the hook in the store, so it works from the first calculation on, or from startRoster with
// loadRecords. It waits up to five seconds of virtual time, against a tick of one second. A failed
// ASSERT here leaves this function but not the calling test.
void RosterTest::inRoster(const std::function<void()>& what) {
  bool done = false;
  hook.steps.push_back([&] {
    what();
    done = true;
  });
  for (int i = 0; i < 5 && !done; ++i) ose::delay(1000);
  ASSERT_TRUE(done) << "roster ran the step";
}

bool RosterTest::published() const {
  // Compares the start of the name, so a published name with something after kRosterName counts
  // too.
  for (const appmgr::NameRegistry::Holder& h : registry.holders)
    if (h.name.rfind(kRosterName, 0) == 0) return true;
  return false;
}

std::vector<uint32_t> RosterTest::eventsOf(uint32_t module) const {
  std::vector<uint32_t> ids;
  // The module is the upper half of the id: 0x230004 shifted right by 16 gives 0x23.
  for (uint32_t id : eventIds())
    if (id >> 16 == module) ids.push_back(id);
  return ids;
}

void RosterTest::startFakeBroker() {
  // The tables are declared before the broker starts. The low and high bounds set the index range
  // for named rows: the first free vRouter index is 3, which is the id the shared vRouter gets in
  // the start test.
  for (const char* t : {"subscriberStatistics", "realmStatistics", "systemRealmConfig"}) broker.declare(t, 1, false);
  cairn::test::FakeTable& vswitches = broker.declare("subscriberConfig", 1, true, 0);
  vswitches.named = true;
  vswitches.low = 1;
  vswitches.high = 250;
  cairn::test::FakeTable& vrouters = broker.declare("realmConfig", 1, true, 1);
  vrouters.named = true;
  vrouters.low = 3;
  vrouters.high = 254;
  broker.declare("systemVlan", 1, true, 0);
  broker.declare("loadRecords", 1, false);
  broker.declare("loadRecordsStats", 1, false);
  broker.start();
}

uint32_t RosterTest::tableId(const std::string& table) {
  if (!realBroker_) return broker.table(table)->id;
  const cairn::smdb_table* known = cairn::smdb_table::lookupTableByName(table.c_str());
  // With the real broker an unknown table gives id 0.
  return known ? known->id() : 0;
}

cairn::cairn_Signal_t* RosterTest::ask(ose::SIGSELECT op, const std::string& table,
                                       std::function<void(cairn::cairn_SignalBuffer&)> fill, uint32_t subRealm,
                                       uint16_t flags, uint32_t requestId) {
  // A request id of 0 means "pick one": requests_ starts at 0x100, so the first is 0x101. The
  // caller owns the answer and usually hands it to outcome, which frees it.
  cairn::cairn_Signal_t* answer =
      cairn::test::ask_rows(brokerProcess(), {op, tableId(table), subRealm, flags, cairn::CAIRN_SIG_VERSION,
                                              requestId ? requestId : ++requests_, std::move(fill)});
  settle();
  return answer;
}

void put_name(cairn::cairn_SignalBuffer& b, uint32_t tag, const std::string& name, uint32_t index) {
  b.putTag(tag);
  toSignal(cairn::cairn_NamedIndex_t(index, name.c_str()), b);
}

uint32_t result_of(cairn::cairn_Signal_t* sig) { return sig ? ose::get32(sig, cairn::kResult) : 0xFFFFFFFF; }

uint32_t u32_of(cairn::cairn_Signal_t* sig, uint32_t tag) {
  if (!sig) return 0xFFFFFFFF;
  cairn::cairn_SignalBuffer b(sig, false);
  uint32_t v = 0xFFFFFFFF;
  return b.seek(tag) && b.get32(&v) ? v : 0xFFFFFFFF;
}

uint32_t message_of(cairn::cairn_Signal_t* sig) {
  const uint32_t number = u32_of(sig, 2);
  // An absent number and a missing answer both become 0, which outcome reads as "no message".
  return number == 0xFFFFFFFF ? 0 : number;
}

bool flagged(cairn::cairn_Signal_t* sig, uint32_t fx) {
  if (!sig) return false;
  cairn::cairn_SignalBuffer b(sig, false);
  uint32_t v = 0;
  return b.seek(9) && b.get32(&v) && v == fx;
}

FrontEnd::FrontEnd(ose::PROCESS broker, const cairn::test::Request& request) {
  // The process sends the request itself so that the answers come back to it. Broker and request
  // are captured by value because the loop runs on after the constructor has returned.
  pid = spawn("frontEnd", 16, [this, broker, request] {
    cairn::cairn_Signal_t* sig = cairn::test::make_request(request);
    ose::send(&sig, broker);
    for (;;) {
      ose::SIGNAL* in = ose::receive(Sel{cairn::CAIRN_APPPUSHMSG, cairn::CAIRN_RESPONSE});
      if (number_of(in) == cairn::CAIRN_RESPONSE) {
        results.push_back(ose::get32(in, cairn::kResult));
        const auto* bytes = reinterpret_cast<const uint8_t*>(in);
        answers.emplace_back(bytes, bytes + ose::sigsize(&in));
        ose::free_buf(&in);
        continue;
      }
      messages.push_back(std::string(reinterpret_cast<char*>(in) + 88));
      endings.emplace_back(ose::get32(in, cairn::kResult), ose::get8(in, cairn::kPushLast) != 0);
      // The message goes back to its sender in the same buffer, with these two bytes cleared, as
      // the acknowledgement. Text and ending are read before that, because send gives the buffer
      // away.
      ose::put8(in, 73, 0);
      ose::put8(in, 72, 0);
      ose::send(&in, ose::sender(&in));
    }
  });
  settle();
}

// The process writes into this object's vectors, so it is killed before they are destroyed.
FrontEnd::~FrontEnd() { ose::kill_proc(pid); }

cairn::cairn_Signal_t* FrontEnd::answer() const {
  if (answers.empty()) return nullptr;
  cairn::cairn_Signal_t* sig = cairn::cairn_kalloc(ose::OSBUFSIZE(answers.back().size()), cairn::CAIRN_RESPONSE);
  std::memcpy(reinterpret_cast<uint8_t*>(sig), answers.back().data(), answers.back().size());
  return sig;
}

RosterTest::Outcome RosterTest::outcome(cairn::cairn_Signal_t* answer) {
  if (!answer) return {0xFFFFFFFF, "no answer", -1};
  const std::string text = cairn::test::text_of(answer, kMessageTextTag);
  const uint32_t number = message_of(answer);
  // Text takes precedence over the number, and the number over an empty message: an answer with
  // number 12 and no text gives "#12".
  Outcome o{result_of(answer), !text.empty() ? text : number ? "#" + std::to_string(number) : "", -1};
  // Tries field numbers 0 to 7 against the one value the answer carries, so a field of 8 or more
  // is reported as -1.
  for (uint32_t fx = 0; fx < 8; ++fx)
    if (flagged(answer, fx)) o.field = int(fx);
  cairn::cairn_free_buf(&answer);
  return o;
}

void RosterTest::storeWithoutRoster(const std::string& table, std::function<void(cairn::cairn_SignalBuffer&)> fill,
                                    uint32_t subRealm) {
  cairn::test::Holder standIn("standInOwner", brokerPid, table.c_str(), false, subRealm);
  FrontEnd front(brokerPid, request(cairn::CAIRN_CREATE, table, std::move(fill), subRealm));
  ASSERT_EQ(standIn.held(), 1u);
  standIn.answer(0, cairn::CAIRN_SUCCESS);
  ASSERT_EQ(front.results, std::vector<uint32_t>{cairn::CAIRN_SUCCESS}) << "stored";
  ose::kill_proc(standIn.pid);
  settle();
}

cairn::test::Request RosterTest::request(ose::SIGSELECT op, const std::string& table,
                                         std::function<void(cairn::cairn_SignalBuffer&)> fill, uint32_t subRealm,
                                         uint16_t flags) {
  return {op, tableId(table), subRealm, flags, cairn::CAIRN_SIG_VERSION, ++requests_, std::move(fill)};
}

}  // namespace roster::test
