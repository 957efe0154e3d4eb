// The event manager in a module of its own: registrations, the relay by id
// and class, windows and probes, acknowledgements, deaths, the runtime's
// credit requests, the events of the OS layer, the queue's heap rule, the
// error handler, and what it refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "evtMgr/evt_mgr.h"
#include "loadmod/event.h"
#include "loadmod/filter.h"
#include "loadmod/heap/heap.h"
#include "loadmod/lmdef.h"
#include "module_fixture.h"

namespace evtMgr::test {

// Starts the manager as a loaded module and checks it from outside: TestObserver processes
// register keys, event() and raise() supply events, and settle() lets the manager work before
// results are read. The observers record what they receive and hold back the flow-control probes,
// so a test decides when credits return. Tests also compare buffer addresses and look into emctx
// directly, which works because manager, observers and test code share one address space. The body
// of a test runs inside in_manager, since registering and raising need a manager that can be
// hunted by name.
constexpr uint32_t kEvtMgrAt = loadmod::VAZI_ANCHOR_ADDRESS + 0x30;
VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr::evtMgr_main, 4096, 19, 0, 2097152,
            evtMgr::evtMgr_buffer_sizes, 1048576, 0, nullptr);

namespace {

using namespace loadmod;

// An observer tells its orders from the traffic under test by number alone, so these two must
// differ from the signals the manager sends.
constexpr ose::SIGSELECT kStep = 0x7E01;
constexpr ose::SIGSELECT kStepDone = 0x7E02;
constexpr uint32_t kEventId = 0x420001;
constexpr uint32_t kOtherId = 0x420002;

// Sleeping lets the manager and the observers run. Counts read without it could miss events still
// on their way.
void settle() { ose::delay(5); }

// What an observer received, in order.
struct Seen {
  ose::SIGSELECT number;
  uint32_t id;     // of an event
  // Only good for comparing addresses: apart from probes, the buffer is freed as soon as it has
  // been recorded.
  const void* at;  // the buffer
  std::string raiser;
  uint64_t mask;
};

// An observing process, more urgent than the manager: it takes what comes
// at once, records it, and keeps the probes until the test returns them.
class TestObserver {
 public:
  // In OSE a lower priority number is more urgent, so at 10 the observer runs as soon as a signal
  // reaches it.
  explicit TestObserver(const char* name) {
    pid = spawn(name, 10, [this] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::SIGSELECT number = number_of(sig);
        if (number == kStep) {
          // The sender has to be read before the buffer is freed, as it is known only through the
          // buffer.
          ose::PROCESS from = ose::sender(&sig);
          ose::free_buf(&sig);
          step_();
          send_new(kStepDone, from);
          continue;
        }
        // A probe is shorter than an event: only what the signal holds is read.
        const ose::OSBUFSIZE size = ose::sigsize(&sig);
        // A 12-byte probe ends before the id word, so it is recorded with id 0 and mask 0 instead
        // of reading past its end.
        Seen s{number, size >= EVT_OFF_ID + 4 ? ose::get32(sig, EVT_OFF_ID) : 0, sig, "",
               size >= EVT_OFF_MASK_HI + 8 ? ose::get64(sig, EVT_OFF_MASK_HI) : 0};
        if (number == EVT_MGR_EVENT) s.raiser = loadmod::test::text_at(sig, EVT_OFF_NAME, 20);
        seen.push_back(s);
        if (number == EVT_MGR_FC)
          probes.push_back(sig);
        else
          ose::free_buf(&sig);
      }
    });
  }

  // Runs `what` in the observer process.
  void act(const std::function<void()>& what) {
    // step_ is set before the order goes out, and the wait for kStepDone keeps the caller's
    // captured locals alive while the step runs. Calls must not overlap, because there is only one
    // step_.
    step_ = what;
    send_new(kStep, pid);
    take(kStepDone);
  }

  // Registers `key` with `window`: the answer's window and status words.
  std::pair<uint32_t, uint32_t> reg(uint32_t key, uint32_t window, ose::OSBUFSIZE size = REG_BYTES) {
    // A failed ASSERT inside the lambda leaves only the lambda, so 99 stays in both words and
    // cannot pass for a real answer of 0 or 1.
    std::pair<uint32_t, uint32_t> words{99, 99};
    act([&] {
      ose::SIGNAL* r = ask(emctx_pid(), EVT_MGR_REG_OBS, size, EVT_MGR_REG_REPLY, [&](ose::SIGNAL* s) {
        // A request may be cut short on purpose: with 4 bytes it is just the signal number, and
        // neither word is written.
        if (size >= 12) ose::put32(s, REG_OFF_KEY, key);
        if (size >= 16) ose::put32(s, REG_OFF_WINDOW, window);
      });
      ASSERT_NE(r, nullptr);
      // The answer has to be full size even for a short request, or the two reads below would run
      // past its end.
      ASSERT_GE(ose::sigsize(&r), REG_BYTES);
      words = {ose::get32(r, REG_OFF_WINDOW), ose::get32(r, REG_OFF_STATUS)};
      ose::free_buf(&r);
    });
    return words;
  }

  uint32_t dereg(uint32_t key) {
    uint32_t result = 99;
    act([&] {
      ose::SIGNAL* r = ask(emctx_pid(), EVT_MGR_DEREG_OBS, DEREG_BYTES, EVT_MGR_DEREG_REPLY,
                           [&](ose::SIGNAL* s) { ose::put32(s, DEREG_OFF_KEY, key); });
      ASSERT_NE(r, nullptr);
      result = ose::get32(r, DEREG_OFF_RESULT);
      ose::free_buf(&r);
    });
    return result;
  }

  // Sends the oldest probe back, its observer word overwritten when asked.
  void return_probe(bool scramble = false) {
    // Runs in the observer's process for two reasons: that process owns the received buffer, and
    // the manager recognises a probe by its sender.
    act([&] {
      ASSERT_FALSE(probes.empty());
      ose::SIGNAL* probe = probes.front();
      probes.erase(probes.begin());
      if (scramble) ose::put32(probe, FC_OFF_OBSERVER, 0xDEADBEEF);
      ose::send(&probe, emctx_pid());
    });
    settle();
  }

  // Id 0 counts events of whatever id; probes are left out either way.
  int events(uint32_t id = 0) const {
    int n = 0;
    for (const Seen& s : seen) n += s.number == EVT_MGR_EVENT && (id == 0 || s.id == id);
    return n;
  }
  // The events received before the first probe, or -1 without a probe.
  int events_before_probe() const {
    // Shows after how many events the manager sent its probe: with a window of 100 the first probe
    // has 50 events before it.
    int n = 0;
    for (const Seen& s : seen) {
      if (s.number == EVT_MGR_FC) return n;
      n += s.number == EVT_MGR_EVENT;
    }
    return -1;
  }

  static ose::PROCESS emctx_pid() {
    ose::PROCESS pid = 0;
    ose::hunt(kEvtMgrProcess, 0, &pid, nullptr);
    return pid;
  }

  ose::PROCESS pid = 0;
  std::vector<Seen> seen;
  std::vector<ose::SIGNAL*> probes;

 private:
  std::function<void()> step_;
};

// An event signal of `size` bytes as a raiser's runtime sends it.
ose::SIGNAL* event(uint32_t id, bool loggable, uint32_t ack = 0, ose::OSBUFSIZE size = EVT_HEADER_BYTES + 8,
                   ose::SIGSELECT number = EVT_MGR_EVENT) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  // Clearing starts at byte 4 because the first four bytes hold the signal number set by alloc.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  // A buffer shorter than the header gets no fields, since their offsets may lie beyond its end.
  if (size < EVT_HEADER_BYTES) return sig;
  ose::put32(sig, EVT_OFF_ID, id);
  ose::put32(sig, EVT_OFF_VERSION, 2);
  ose::put8(sig, EVT_OFF_LOGGABLE, loggable ? 1 : 0);
  ose::put32(sig, EVT_OFF_LEVEL, loggable ? 3 : EVT_NOT_LOGGABLE);
  ose::put32(sig, EVT_OFF_ACK, ack);
  // The raiser is whichever process runs this line, so an event meant to come from an observer has
  // to be built inside its act().
  ose::put32(sig, EVT_OFF_PID, ose::current_process());
  return sig;
}

void raise(uint32_t id, bool loggable = true, int times = 1, ose::OSBUFSIZE size = EVT_HEADER_BYTES + 8) {
  // The events go out back to back with a single settle at the end, so a windowed observer meets
  // them as one burst and the surplus is queued.
  for (int i = 0; i < times; ++i) {
    ose::SIGNAL* sig = event(id, loggable, 0, size);
    ose::send(&sig, TestObserver::emctx_pid());
  }
  settle();
}

class EvtMgrTest : public ModuleTest {
 protected:
  void in_manager(const std::function<void()>& body) {
    run([&] {
      load({{"evtMgr_main", kEvtMgrAt, "evtMgr", "2.0", 2097152}});
      manager = start("evtMgr");
      ASSERT_NE(manager, 0u);
      // Gives the manager time to finish Initialize and reach its receive loop before the body
      // turns to it.
      settle();
      body();
    });
  }
  ose::PROCESS manager = 0;
};

// ---------------------------------------------------------------------------
// Windows and probes

TEST_F(EvtMgrTest, AWindowOfOneBecomesTwo) {
  // Asking for 1 gives (1 + 1) rounded down to even, so 2 credits. The first event leaves 1, which
  // is half the window, so the probe goes out; it is also too few to send on, so two events wait.
  // The returned probe brings the credits back to 2, one queued event follows, and the probe
  // leaves again.
  in_manager([] {
    TestObserver o("watcher");
    EXPECT_EQ(o.reg(kEventId, 1), std::make_pair(0u, 0u)) << "accepted: the window word answers 0";
    raise(kEventId, true, 3);
    ASSERT_EQ(o.seen.size(), 2u) << "one event, then the probe, then nothing";
    EXPECT_EQ(o.seen[0].number, EVT_MGR_EVENT);
    EXPECT_EQ(o.seen[1].number, EVT_MGR_FC);
    o.return_probe();
    EXPECT_EQ(o.events(), 2) << "the returned probe grants one more";
    EXPECT_EQ(o.seen.back().number, EVT_MGR_FC) << "and the probe goes out again";
  });
}

TEST_F(EvtMgrTest, TheLoggersWindowStallsAfterNinetyNineWithTheProbeAfterTheFiftieth) {
  // From 100 credits, the 50th event leaves 50 and triggers the probe; the 99th leaves 1 and
  // sending stops with 21 events queued. The returned probe grants 50, and the resulting 51
  // credits are enough for all 21.
  in_manager([] {
    TestObserver o("logger");
    o.reg(EVT_MGR_LOGGABLE_KEY, 100);
    raise(kEventId, true, 120);
    EXPECT_EQ(o.events(), 99);
    EXPECT_EQ(o.events_before_probe(), 50);
    o.return_probe(true);
    EXPECT_EQ(o.events(), 120) << "the probe is known by its sender, whatever its observer word says";
  });
}

TEST_F(EvtMgrTest, WindowZeroSendsEverythingAndALaterWindowStartsFull) {
  in_manager([] {
    TestObserver o("free");
    o.reg(kEventId, 0);
    raise(kEventId, true, 10);
    EXPECT_EQ(o.events(), 10);
    EXPECT_EQ(o.events_before_probe(), -1) << "no probe without a window";
    // The window belongs to the observer and not to the key: registering kOtherId also limits the
    // events of kEventId. Four credits allow three events, with the probe after the second, hence
    // 10 + 3 and 10 + 2.
    o.reg(kOtherId, 4);
    raise(kEventId, true, 10);
    EXPECT_EQ(o.events(), 13) << "a full window of four: three more";
    EXPECT_EQ(o.events_before_probe(), 12) << "the probe after the second";
  });
}

TEST_F(EvtMgrTest, AnObserverOfAKeyTwiceGetsItsEventsTwice) {
  in_manager([] {
    // The key's list holds one entry per registration, and each entry gets its own delivery.
    TestObserver o("twice");
    o.reg(kEventId, 0);
    o.reg(kEventId, 0);
    raise(kEventId);
    EXPECT_EQ(o.events(), 2);
  });
}

// ---------------------------------------------------------------------------
// The relay by id and class

TEST_F(EvtMgrTest, ALoggableEventGoesAsCopiesAndAsItselfToTheLastClassObserver) {
  in_manager([this] {
    TestObserver by_id("byId"), first("first"), last("last");
    by_id.reg(kEventId, 0);
    first.reg(EVT_MGR_LOGGABLE_KEY, 0);
    last.reg(EVT_MGR_LOGGABLE_KEY, 0);
    ose::SIGNAL* sig = event(kEventId, true);
    const void* original = sig;
    ose::send(&sig, manager);
    settle();
    ASSERT_EQ(by_id.events(), 1);
    ASSERT_EQ(first.events(), 1);
    ASSERT_EQ(last.events(), 1);
    // The id observers are served with copies because the class observers still need the event;
    // the last of those takes the raiser's buffer, which saves one copy.
    EXPECT_NE(by_id.seen[0].at, original);
    EXPECT_NE(first.seen[0].at, original);
    EXPECT_EQ(last.seen[0].at, original);
    EXPECT_EQ(last.seen[0].raiser, "test") << "the raiser's process name, filled in";
  });
}

TEST_F(EvtMgrTest, AnEventNeitherLoggableNorAcknowledgedReachesIdAndClassObservers) {
  in_manager([this] {
    TestObserver by_id("byId"), by_class("byClass");
    by_id.reg(kEventId, 0);
    by_class.reg(EVT_MGR_NOT_LOGGABLE_KEY, 0);
    ose::SIGNAL* sig = event(kEventId, false);
    const void* original = sig;
    ose::send(&sig, manager);
    settle();
    ASSERT_EQ(by_id.events(), 1);
    ASSERT_EQ(by_class.events(), 1) << "the class observer is not left without";
    EXPECT_NE(by_id.seen[0].at, original);
    EXPECT_EQ(by_class.seen[0].at, original);

    // With the class list empty, nobody after the id observers needs the buffer, so the last id
    // observer may now take it.
    by_class.dereg(EVT_MGR_NOT_LOGGABLE_KEY);
    sig = event(kEventId, false);
    original = sig;
    ose::send(&sig, manager);
    settle();
    ASSERT_EQ(by_id.events(), 2);
    EXPECT_EQ(by_id.seen[1].at, original) << "without class observers the last id observer takes the buffer";
  });
}

TEST_F(EvtMgrTest, AnAcknowledgedEventGoesAsCopiesAndComesBackToItsRaiser) {
  in_manager([this] {
    TestObserver by_id("byId"), by_class("byClass");
    by_id.reg(kEventId, 0);
    by_class.reg(EVT_MGR_LOGGABLE_KEY, 0);
    // A nonzero acknowledgement word means the raiser gets its own buffer back, so even the last
    // class observer has to be given a copy.
    ose::SIGNAL* sig = event(kEventId, true, 7);
    const void* original = sig;
    ose::send(&sig, manager);
    ose::SIGNAL* ack = ose::receive_from(1000, Sel{EVT_MGR_EVENT_ACK}, manager);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(static_cast<const void*>(ack), original);
    // The acknowledgement's status is at +0x0C, where the event carried its id, so kEventId has
    // been overwritten by 0.
    EXPECT_EQ(ose::get32(ack, EVT_OFF_ID), 0u) << "the status";
    ose::free_buf(&ack);
    // Read without a settle, which relies on the copies being sent before the acknowledgement and
    // on the observers being more urgent than the manager.
    EXPECT_NE(by_id.seen.at(0).at, original);
    EXPECT_NE(by_class.seen.at(0).at, original);
  });
}

TEST_F(EvtMgrTest, DeregisteringAKeyNeverRegisteredAnswersTwoAndChangesNothing) {
  in_manager([] {
    TestObserver o("watcher");
    o.reg(kEventId, 0);
    EXPECT_EQ(o.dereg(kOtherId), EVT_MGR_DEREG_FAILURE);
    raise(kEventId);
    EXPECT_EQ(o.events(), 1);
    EXPECT_EQ(o.dereg(kEventId), EVT_MGR_SUCCESS);
    raise(kEventId);
    EXPECT_EQ(o.events(), 1);
    EXPECT_EQ(o.dereg(kEventId), EVT_MGR_DEREG_FAILURE);
    // An observer lives until its process dies, even with no key left, so its window and credits
    // outlast a deregistration.
    EXPECT_EQ(emctx->observers.count(o.pid), 1u) << "the observer stays without keys";
  });
}

TEST_F(EvtMgrTest, AnObserverThatDiesWithItsProbeOutIsDestroyed) {
  in_manager([] {
    TestObserver dying("dying"), other("other");
    // With two credits the first event sends the probe out and the other two are queued, so the
    // death finds both a probe away from home and a queue to free.
    dying.reg(kEventId, 2);
    other.reg(kEventId, 0);
    raise(kEventId, true, 3);
    ASSERT_EQ(dying.probes.size(), 1u);
    ose::kill_proc(dying.pid);
    settle();
    EXPECT_EQ(emctx->observers.count(dying.pid), 0u);
    raise(kEventId);
    EXPECT_EQ(other.events(), 4) << "the others go on";
    ASSERT_EQ(emctx->keys.count(kEventId), 1u);
    // The key lists hold plain pointers, so the dead observer's entry must go along with the
    // observer; otherwise the next relay would use freed memory.
    EXPECT_EQ(emctx->keys[kEventId].size(), 1u);
  });
}

// Each raiser's events carry its own name; the name kept for a raiser goes
// with its death, so a long-running box keeps no names of the dead.
TEST_F(EvtMgrTest, EventsCarryTheirRaisersNamesAndADeadRaisersNameIsForgotten) {
  in_manager([] {
    TestObserver o("observer"), first("raiserOne"), second("raiserTwo");
    o.reg(kEventId, 0);
    const auto raise_from = [](TestObserver& raiser) {
      raiser.act([] {
        ose::SIGNAL* sig = event(kEventId, true);
        ose::send(&sig, TestObserver::emctx_pid());
      });
      settle();
    };
    raise_from(first);
    raise_from(second);
    // Going back to the first raiser shows that names are kept per process: a single remembered
    // name would give "raiserTwo" here.
    raise_from(first);
    ASSERT_EQ(o.events(), 3);
    EXPECT_EQ(o.seen[0].raiser, "raiserOne");
    EXPECT_EQ(o.seen[1].raiser, "raiserTwo");
    EXPECT_EQ(o.seen[2].raiser, "raiserOne");
    EXPECT_EQ(emctx->raisers.count(first.pid), 1u);
    ose::kill_proc(first.pid);
    settle();
    EXPECT_EQ(emctx->raisers.count(first.pid), 0u);
    EXPECT_EQ(emctx->raisers.count(second.pid), 1u);
  });
}

// ---------------------------------------------------------------------------
// The runtime's signals

TEST_F(EvtMgrTest, ACreditRequestComesBackAtOnce) {
  in_manager([this] {
    // The request is four bytes, its number alone, and comes from a process that is not registered
    // as an observer.
    ose::SIGNAL* r = ask(manager, EVT_CREDIT_REQUEST, 4, EVT_CREDIT_ACK);
    ASSERT_NE(r, nullptr);
    ose::free_buf(&r);
  });
}

TEST_F(EvtMgrTest, EventsOfTheOsLayerPassBedrocksOwnFilter) {
  in_manager([this] {
    TestObserver o("watcher");
    o.reg(kEventId, 0);
    filter_tables_replayed = false;
    // The count is compared with a starting value, as the runtime may already hold early events
    // from before.
    uint32_t early = vazi_early_event_count();
    ose::SIGNAL* sig = event(kEventId, true, 0, EVT_HEADER_BYTES + 8, EVT_MGR_KOS_EVENT);
    ose::send(&sig, manager);
    settle();
    EXPECT_EQ(o.events(), 0);
    EXPECT_EQ(vazi_early_event_count(), early + 1) << "kept while the runtime keeps early events";

    ASSERT_EQ(vazi_evtmgr_pid, manager) << "the runtime knows the manager by its service name";
    filter_tables_replayed = true;
    master_profile_list = std::make_unique<FilterProfileMap>();
    auto& profile = (*master_profile_list)[NamedIndex(5, "errors")];
    profile = std::make_unique<FilterProfile>(5, "errors");
    auto rule = std::make_unique<FilterRule>(10, FILTER_SEND);
    rule->conditions = FILTER_COND_LEVEL;
    rule->level = 3;
    profile->add_rule(std::move(rule));
    // Only level 3 meets the rule's condition, so the event of level 7 finds no rule that sends
    // it. The passing event gets bit 5, the profile's index, which makes the mask 32.
    for (uint32_t level : {7u, 3u}) {
      sig = event(kEventId, true, 0, EVT_HEADER_BYTES + 8, EVT_MGR_KOS_EVENT);
      ose::put32(sig, EVT_OFF_LEVEL, level);
      ose::send(&sig, manager);
    }
    settle();
    ASSERT_EQ(o.events(), 1) << "the debug event is dropped";
    EXPECT_EQ(o.seen.back().mask, uint64_t{1} << 5) << "the error gets the mask of the profile it passes";
    // The profile list is global to the runtime, so it is dropped here to keep this rule from
    // filtering events elsewhere.
    master_profile_list.reset();
  });
}

// ---------------------------------------------------------------------------
// Memory

TEST_F(EvtMgrTest, AQueueStopsAtTheSixteenthOfFreeHeapAndOthersStillGetTheEvent) {
  in_manager([this] {
    TestObserver blocked("blocked"), free("free");
    blocked.reg(kEventId, 2);
    free.reg(kEventId, 0);
    // 600 events of 8000 bytes come to 4800000, more than twice the 2097152 the module is loaded
    // with, so the blocked observer's queue must reach the limit.
    constexpr int kSent = 600;
    constexpr ose::OSBUFSIZE kEventBytes = 8000;
    raise(kEventId, true, kSent, kEventBytes);
    EXPECT_EQ(free.events(), kSent);
    // The queue took entries while more than a sixteenth of the heap was
    // free: the last left at most that, and not an entry less.
    const auto* heap = reinterpret_cast<const VaziHeap*>(ose::get_envp(ose::get_bid(manager), "H"));
    ASSERT_NE(heap, nullptr);
    uint32_t freeList = 0, used = 0, total = 0, reserved = 0;
    vazi_get_heap_info(heap, &freeList, &used, &total, &reserved);
    EXPECT_LE(total - used, total / 16);
    // An entry is accepted while free space is above a sixteenth, so the last one can push it
    // below by at most its own block. Two event sizes leave room for the block's overhead.
    EXPECT_GT(total - used, total / 16 - 2 * kEventBytes);
    // Each returned probe grants one credit, which releases one queued event and sends the probe
    // out again. Once the queue is empty no event follows and so no probe, which ends the loop.
    for (int i = 0; i < kSent && !blocked.probes.empty(); ++i) blocked.return_probe();
    EXPECT_GT(blocked.events(), 100) << "queued while the heap allowed";
    EXPECT_LT(blocked.events(), kSent) << "dropped for the blocked observer once it did not";
  });
}

TEST_F(EvtMgrTest, CopiesWaitForAnExhaustedPoolAndNoEventIsLost) {
  in_manager([this] {
    TestObserver first("first"), second("second");
    first.reg(kEventId, 0);
    second.reg(kEventId, 0);
    ose::pool_inject_exhaustion(ose::get_sig_poolid(manager), 5);
    raise(kEventId);
    // The settle in raise lasts 5 ms, less than one 10 ms wait for the pool. The manager is a
    // single loop, so one missing copy holds up both observers.
    EXPECT_EQ(first.events() + second.events(), 0) << "the manager waits for the pool";
    // Leaves room for up to ten waits of 10 ms before both deliveries are checked.
    ose::delay(100);
    EXPECT_EQ(first.events(), 1);
    EXPECT_EQ(second.events(), 1);
  });
}

// ---------------------------------------------------------------------------
// The error handler

TEST_F(EvtMgrTest, TheErrorHandlerHandlesADeadAddresseeAndNothingFatal) {
  in_manager([this] {
    struct Case {
      ose::OSERRCODE ecode;
      ose::OSADDRESS handled;
    };
    // The cases cover each way out of the handler: 0x17 has class 0, 0x00300001 has a class that
    // is not handled, and 0x802D0032 is the dead addressee again but with the fatal bit, which
    // wins.
    for (Case c : {Case{0x2D0032, 1}, Case{0x80000020, 0}, Case{0x000E002F, 1}, Case{0x000E0030, 0}, Case{0x17, 0},
                   Case{0x00300001, 0}, Case{0x802D0032, 0}})
      EXPECT_EQ(em_ErrHandler(false, c.ecode, 0), c.handled) << std::hex << c.ecode;
    EXPECT_EQ(em_ErrHandler(true, 0x2D0032, 5), 1u);
    EXPECT_EQ(em_ErrHandler(false, 0x80000020, 6), 0u);
    std::string text = ring();
    // Searching for the three messages as one string also checks their order and that nothing is
    // printed between them.
    EXPECT_NE(
        text.find("Event Manager error handler: user_called 1, ecode 0x2d0032, extra 0x5\n"
                  "em_ErrHandler: A process which we sent a signal to died recently.\n"
                  "em_ErrHandler: Non fatal error: user_called 0x00000001, ecode 0x002d0032, extra 0x00000005.\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("em_ErrHandler: Can't fix this!\n"
                        "em_ErrHandler: user_called 0, ecode 0x80000020, extra 0x6.\n"),
              std::string::npos)
        << text;
  });
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(EvtMgrTest, WhatItRefuses) {
  in_manager([this] {
    TestObserver o("watcher");
    EXPECT_EQ(o.reg(kEventId, 0, 4).second, EVT_MGR_REG_FAILURE) << "a registration without payload";
    EXPECT_EQ(emctx->keys.count(kEventId), 0u);
    o.reg(EVT_MGR_LOGGABLE_KEY, 0);

    ose::SIGNAL* stranger = ose::alloc(FC_BYTES, EVT_MGR_FC);
    ose::send(&stranger, manager);
    settle();
    // FindObserver creates an observer when there is none, so a probe must not be looked up
    // through it; otherwise a process that never registered would gain an entry.
    EXPECT_EQ(emctx->observers.count(ose::current_process()), 0u) << "a stranger's probe makes no observer";

    ose::SIGNAL* short_event = event(kEventId, true, 0, 0x40);
    ose::send(&short_event, manager);
    settle();
    EXPECT_EQ(o.events(), 0) << "an event shorter than its header";

    // This observer has window 0 and no probe out, so handle_fc_response answers false, the caller
    // frees the buffer and the credits stay as they are.
    o.act([] {
      ose::SIGNAL* early = ose::alloc(FC_BYTES, EVT_MGR_FC);
      ose::send(&early, TestObserver::emctx_pid());
    });
    settle();
    raise(kEventId);
    EXPECT_EQ(o.events(), 1) << "a probe of an observer without window changes nothing";
  });
}

}  // namespace
}  // namespace evtMgr::test
