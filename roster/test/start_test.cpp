// The provisioning process's start-up, its supervision of the services it
// hunts, and the signals it takes and refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "roster/roster_events.h"
#include "roster_fixture.h"

namespace roster::test {
namespace {

using cairn::cairn_Signal_t;

// The event "Unknown or unhandled signal", which roster raises for a signal it refuses because of
// its number, sender or size.
constexpr uint32_t kUnhandled = 0x22000e;

// The registrations roster sent the event manager: (event id, window).
std::vector<std::pair<uint32_t, uint32_t>> registrations(const Peer& evtMgr) {
  // Peer keeps signals in order of arrival, so comparing the result also checks the order of the
  // registrations.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Peer::Seen& s : evtMgr.seen(evtMgr::EVT_MGR_REG_OBS))
    out.emplace_back(s.word(evtMgr::REG_OFF_KEY), s.word(evtMgr::REG_OFF_WINDOW));
  return out;
}

const std::vector<std::pair<uint32_t, uint32_t>> kThreeRegistrations = {{0x29000e, 0}, {0x29000f, 0}, {0x290010, 0x10}};

// Sends roster a signal of `size` bytes from `from`, its words after the
// number written by `fill`.
void sendFrom(Peer& from, ose::PROCESS to, ose::SIGSELECT number, ose::OSBUFSIZE size,
              const std::function<void(ose::SIGNAL*)>& fill = {}) {
  // The signal is allocated and sent inside the peer, so roster sees that peer as the sender,
  // which is what the sender checks look at. The body is zeroed first, so fields that `fill`
  // leaves alone have a known value; size must be at least 4 for the signal number.
  from.act([&] {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    if (fill) fill(sig);
    ose::send(&sig, to);
  });
  // Lets roster handle the signal before the caller looks at the effects.
  settle();
}

class RosterStart : public RosterTest {};

// Starts roster on an empty broker and checks the outcome from four sides: events raised, tables
// registered, data in roster's memory and rows stored by the broker.
TEST_F(RosterStart, AnEmptyStartEndsWithTheSystemRecordsAndTheName) {
  run([&] {
    startRoster();
    ASSERT_TRUE(published());
    EXPECT_EQ(registrations(*evtMgr), kThreeRegistrations);
    // The events of the start, in their order, the trace events aside.
    std::vector<uint32_t> events = eventsOf(0x23);
    // The trace event 0x230007 is dropped, since how often routines are called is not what this
    // test is about.
    std::erase(events, 0x230007u);
    // Provisioning started, one vSwitch added, two vRouters added (management and shared), then
    // the state transition that ends the start.
    EXPECT_EQ(events, (std::vector<uint32_t>{0x230000, 0x23000a, 0x23000b, 0x23000b, 0x230004}));
    EXPECT_EQ(seenEvents.back().text, "Initialization Complete");
    // The tables registered before the replay, and in their order (the
    // agent's own first).
    std::vector<std::string> tables = broker.registered;
    // The embmgt_ tables belong to the agent and would precede roster's own, so they are taken out
    // before the order is compared.
    std::erase_if(tables, [](const std::string& t) { return t.rfind("embmgt_", 0) == 0; });
    EXPECT_EQ(tables, (std::vector<std::string>{"subscriberConfig", "subscriberStatistics", "realmConfig",
                                                "systemRealmConfig", "realmStatistics", "systemVlan", "loadRecords",
                                                "loadRecordsStats", "portBandwidthResource",
                                                "systemPortBandwidthResource", "serviceEngineBandwidthResource",
                                                "systemServiceEngineBandwidthResource", "lagId", "vlanId"}));
    // The store is read in roster's own process at a tick, not from the test's process.
    inRoster([&] {
      RosterData& data = rosterData();
      ASSERT_EQ(data.subscribers().size(), 1u);
      EXPECT_STREQ(data.findSubscriber(uint8_t(0))->name, "system");
      EXPECT_EQ(data.findSubscriber(uint8_t(0))->operState, OPER_UP);
      ASSERT_EQ(data.getRealmCount(0), 2u);
      EXPECT_STREQ(data.findRealm(0, uint8_t(0))->description, "System Management vRouter");
      realmConfigStruct* shared = data.findRealm(0, "shared");
      ASSERT_NE(shared, nullptr);
      EXPECT_STREQ(shared->description, "Shared vRouter");
      EXPECT_EQ(shared->realmId, 3) << "the first index of the vRouter names";
      EXPECT_TRUE(data.initComplete);
    });
    // The stored rows: the system vSwitch, both vRouters, the discard VLAN.
    EXPECT_EQ(broker.table("subscriberConfig")->rows.size(), 1u);
    EXPECT_EQ(broker.table("realmConfig")->rows.size(), 2u);
    EXPECT_EQ(broker.table("systemVlan")->rows.size(), 1u);
    // One calculation, for vRouter 3 with request id 0. The management vRouter, index 0, gets
    // none.
    EXPECT_EQ(standIn.realmCalcs, (std::vector<std::pair<uint8_t, uint32_t>>{{3, 0}})) << "the shared vRouter's";
  });
}

TEST_F(RosterStart, TheTickComesBackEverySecond) {
  run([&] {
    startRoster();
    ose::OSTICK first = 0, second = 0;
    // inRoster returns once its step has run, so the second step is queued after the first tick
    // has taken its steps and has to wait for the next one. On the virtual clock the gap is
    // exactly 1000.
    inRoster([&] { first = ose::get_ticks(); });
    inRoster([&] { second = ose::get_ticks(); });
    EXPECT_EQ(second - first, 1000u);
  });
}

TEST_F(RosterStart, WaitsForTheApplicationManager) {
  run(
      [&] {
        // Spawned directly because startRoster would itself wait up to a second for the name,
        // which cannot appear here, and shift the times below.
        rosterPid = spawn("roster:255.0", 20, [] { roster_main(0, nullptr); });
        // Stops between two attempts: those at 0, 3, 6 and 9 s have raised their events and the
        // one due at 12 s has not come yet.
        ose::delay(9500);
        EXPECT_EQ(events(0x22000a), 4) << "at 0, 3, 6 and 9 s";
        EXPECT_FALSE(published());
        appMgr = std::make_unique<Peer>(kAppMgrName);
        // Runs the clock to 12.5 s, past the next attempt. The count must stay at 4, as the
        // application manager has been there since 9.5 s.
        ose::delay(3000);
        settle();
        EXPECT_EQ(events(0x22000a), 4);
        EXPECT_TRUE(published());
      },
      {.appMgr = false});
}

// Starts roster and waits for it to end; whether it ended within 10 s.
// `before` runs between its creation and its first step.
bool rosterEnds(ose::PROCESS& pid, const std::function<void()>& before = {}) {
  // The pid is written through the reference right away, so `before` can already use the fixture's
  // rosterPid.
  pid = spawn("roster:255.0", 20, [] { roster_main(0, nullptr); });
  ose::SIGNAL* watch = ose::alloc(4, 0x7E30);
  // The attached signal comes back to this process when roster dies, so waiting for 0x7E30 is
  // waiting for its end. If roster runs on, the receive times out after 10 s of virtual time and
  // returns null.
  ose::attach(&watch, pid);
  if (before) before();
  ose::SIGNAL* died = ose::receive_w_tmo(10000, Sel{0x7E30});
  if (!died) return false;
  ose::free_buf(&died);
  return true;
}

TEST_F(RosterStart, WithoutPlatformInformationRosterEnds) {
  run(
      [&] {
        // Without the platform process roster has to give up by itself: one fatal event, no name
        // published, and an end within the 10 s.
        ASSERT_TRUE(rosterEnds(rosterPid));
        EXPECT_EQ(events(0x230025), 1);
        EXPECT_FALSE(published());
      },
      {.platform = false});
}

TEST_F(RosterStart, WithoutSignalMemoryForTheEventManagerRosterEnds) {
  using cairn::test::StingyPool;
  run([&] {
    ASSERT_TRUE(rosterEnds(rosterPid, [&] {
      const ose::PROCESS roster = rosterPid;
      // Refuses just roster's allocations of exactly REG_BYTES, the size of an event manager
      // registration. Others still succeed, so roster gets as far as that step and can still raise
      // the event about it.
      StingyPool::refuses = [roster](ose::PROCESS caller, ose::OSBUFSIZE size) {
        return caller == roster && size == evtMgr::REG_BYTES;
      };
      ose::bios_install("kos_pool_info", StingyPool::entry);
    }));
    // refuses is static and would carry over into later tests, so it is cleared as soon as roster
    // has ended.
    StingyPool::refuses = nullptr;
    EXPECT_EQ(events(0x230018), 1) << "Failed to generate event, memory allocation failure";
    // The failure comes before the first registration is sent, so the event manager has seen none.
    EXPECT_TRUE(evtMgr->seen(evtMgr::EVT_MGR_REG_OBS).empty());
    EXPECT_FALSE(published());
  });
}

TEST_F(RosterStart, TheEventManagerComesBackAndNothingElseChanges) {
  run([&] {
    startRoster();
    // Taken after the start, so the comparison below shows whether losing and finding the event
    // manager raised any event.
    const size_t before = seenEvents.size();
    ose::kill_proc(evtMgr->pid);
    settle();
    // The new peer's record starts empty, so the three registrations found in it were all sent to
    // this second process. It has no serve function and does not answer them, and roster keeps its
    // name all the same.
    evtMgr = std::make_unique<Peer>(evtMgr::kEvtMgrProcess);
    settle();
    EXPECT_EQ(registrations(*evtMgr), kThreeRegistrations);
    EXPECT_EQ(seenEvents.size(), before);
    EXPECT_TRUE(published());
  });
}

// The supervision's signals, each from its sender: what roster raises, and
// whether the signal comes back.
TEST_F(RosterStart, SignalsAreTakenOnlyFromTheirSenders) {
  run([&] {
    startRoster();
    // Roster finds the element of an event by the process id in the event's body. The hook reports
    // the slot manager's pid, so events naming that pid reach the hook, and its setState records
    // the changes.
    hook.pid = slotMgr->pid;  // an element whose process is the slot manager's stand-in
    // The hook entered the store during the start, when its pid was still 0; it is added again
    // under the same key now that the pid is set.
    inRoster([&] { rosterData().addRae(0xFFFFFFFF, &hook); });
    const auto event = [&](uint32_t id, ose::PROCESS raiser) {
      // Captures by value, because the returned function runs after id and raiser have gone out of
      // scope.
      return [=](ose::SIGNAL* sig) {
        ose::put32(sig, loadmod::EVT_OFF_ID, id);
        ose::put32(sig, loadmod::EVT_OFF_PID, raiser);
      };
    };
    // `raised` holds the events a case must cause and `states` the state changes of the hook; both
    // empty means that roster took the signal quietly.
    struct Case {
      const char* what;
      std::function<void()> send;
      std::vector<uint32_t> raised;
      std::vector<RaeState> states;
    };
    // The cases share one roster and run in order: the hook moves from registered through
    // configuring to running across the second and third. The first names pid 77, which belongs to
    // no element, and is ignored without an event. In the case of the short scrub signal the
    // sender is helm, which the installed check accepts, so it is the size that gets it refused.
    const Case cases[] = {
        {"an event of a process roster did not start",
         [&] { sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x29000e, 77)); },
         {},
         {}},
        {"the started process registers its tables",
         [&] {
           sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x29000e, hook.pid));
         },
         {},
         {RAE_REGISTERED}},
        {"replays them and is done",
         [&] {
           // Two events in a row: 0x29000f brings the hook to RAE_CONFIGURING and 0x290010 to
           // RAE_RUNNING.
           sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x29000f, hook.pid));
           sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x290010, hook.pid));
         },
         {},
         {RAE_CONFIGURING, RAE_RUNNING}},
        {"an unknown event id",
         [&] {
           // The sender and the process are right and just the id is unknown, so roster raises
           // 0x230019 for the event and not the general kUnhandled.
           sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x123456, hook.pid));
         },
         {0x230019},
         {}},
        {"an event that is not the event manager's",
         [&] {
           // The body equals the one accepted above and only the sender differs, so this shows
           // that roster checks who sent an event before it acts on it.
           sendFrom(*helm, rosterPid, evtMgr::EVT_MGR_EVENT, loadmod::EVT_HEADER_BYTES, event(0x29000e, hook.pid));
         },
         {kUnhandled},
         {}},
        {"an unknown signal", [&] { sendFrom(*helm, rosterPid, 0x7777, 8); }, {kUnhandled}, {}},
        {"a stranger's replay completion",
         [&] { sendFrom(*helm, rosterPid, cairn::CAIRN_INIT_COMPLETE, 4); },
         {kUnhandled},
         {}},
        {"a stranger's hunt reply", [&] { sendFrom(*helm, rosterPid, ROSTER_EVTMGR_HUNT, 4); }, {kUnhandled}, {}},
        {"scrub signals from outside the control points",
         [&] { sendFrom(*slotMgr, rosterPid, ROSTER_SCRUB_SUBSCRIBER_START, kScrubSubscriberBytes); },
         {kUnhandled},
         {}},
        {"a scrub signal shorter than its layout",
         [&] { sendFrom(*helm, rosterPid, ROSTER_SCRUB_SUBSCRIBER_DONE, kScrubSubscriberBytes - 4); },
         {kUnhandled},
         {}},
        {"a process-terminated notice of no element",
         [&] {
           // The hook is stored under 0xFFFFFFFF, so this key finds nothing. A notice for an
           // element that is gone is dropped without an event.
           sendFrom(*helm, rosterPid, ROSTER_PROC_TERMINATED, kProcTerminatedBytes,
                    [](ose::SIGNAL* s) { ose::put32(s, kProcTerminatedOffRae, 0x01020304); });
         },
         {},
         {}},
        {"a create answer that is not the application manager's",
         [&] { sendFrom(*helm, rosterPid, APPMGR_CREATE_PROCESS_RSP, kCreateRspBytes); },
         {kUnhandled},
         {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Both lists grow over the whole test, so their sizes are noted before each case and just
      // the part added by it is compared.
      const size_t events = seenEvents.size();
      const size_t states = hook.states.size();
      c.send();
      std::vector<uint32_t> raised;
      for (size_t i = events; i < seenEvents.size(); ++i) raised.push_back(seenEvents[i].id);
      EXPECT_EQ(raised, c.raised);
      EXPECT_EQ(std::vector<RaeState>(hook.states.begin() + long(states), hook.states.end()), c.states);
    }
    // None of the signals made roster start the element's process.
    EXPECT_EQ(hook.starts, 0);
    // The flow-control signal goes back to the event manager as it came.
    sendFrom(*evtMgr, rosterPid, evtMgr::EVT_MGR_FC, evtMgr::FC_BYTES,
             [](ose::SIGNAL* s) { ose::put32(s, evtMgr::FC_OFF_OBSERVER, 0xABCD); });
    // The peer's own sending leaves no trace in its record, so the single entry found here is the
    // signal that roster returned.
    const std::vector<Peer::Seen> back = evtMgr->seen(evtMgr::EVT_MGR_FC);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].sender, rosterPid);
    EXPECT_EQ(back[0].word(evtMgr::FC_OFF_OBSERVER), 0xABCDu);
    // Same size and same observer word as sent: roster passes the signal back without rebuilding
    // it.
    EXPECT_EQ(back[0].bytes.size(), evtMgr::FC_BYTES);
    EXPECT_TRUE(published()) << "nothing stops roster";
  });
}

TEST_F(RosterStart, EventsAreTheModulesOwn) {
  // Id, level and text of each, byte for byte.
  struct Expected {
    // The ids run without a gap from 0x220000 to 0x220015 and from 0x230000 to 0x230025, except
    // for 0x23001a: 22 + 37 = 59 rows. A new event needs its row at the same position here as in
    // kRosterEvents, since the two lists are compared index by index.
    uint32_t id, level;
    const char* text;
  };
  const Expected expected[] = {
      {0x220000, 3, "Invalid state (%d) - terminating Resource Manager"},
      {0x220001, 4, "Timed out while waiting to start process %s - retrying"},
      {0x220002, 4, "Timed out while waiting for process %s to obtain its configuration"},
      {0x220003, 4, "No memory to start process '%s' - will retry"},
      {0x220004, 4, "No processor available to start process '%s' - will retry"},
      {0x220005, 4, "No PreShutdown ACK received from process '%s'"},
      {0x220006, 2, "Internal inconsistency - POC '%s' not defined in WRW table - abort with no restart"},
      {0x220007, 2,
       "Internal inconsistency - POC '%s' has invalid processor class defined in WRW table - abort with no restart"},
      {0x220008, 7, "Creating process (appid = %d, s = %d, r = %d)"},
      {0x220009, 4, "Application manager returned error %d"},
      {0x22000a, 2, "Cannot attach to application manager - terminating Resource Manager"},
      {0x22000b, 7, "loadRecordsStatsTable::get_imp cannot find RAE for %s:%d.%d"},
      {0x22000c, 7, "Process %s being started in debug mode"},
      {0x22000d, 2, "Cannot register signals with dispatcher, status = 0x%x"},
      {0x22000e, 3, "Unknown or unhandled signal (0x%x)"},
      {0x22000f, 7, "State change (%s -> %s) for %s:%d.%d rowId: %d"},
      {0x220010, 7, "Stopping process %s:%d.%d rowId: %d"},
      {0x220011, 7, "PreShutdown notification for process %s:%d.%d rowId: %d"},
      {0x220012, 2, "Cannot get platform information - Resource Manager is aborting"},
      {0x220013, 3,
       "Could not find slotmgr to start process - resourceBwMap::addBandwidthResource(vSwitch index:%d, slot: %d)"},
      {0x220014, 4,
       "resourceBwMap::addBandwidthResource - waiting for slot to become active - (vSwitch index:%d, slot: %d)"},
      {0x220015, 7,
       "resourceBwMap::addBandwidthResource - No signal to talk to slotMgr - (vSwitch index:%d, slot: %d)"},
      {0x230000, 7, "vSwitch provisioning started"},
      {0x230001, 7, "vSwitch em_purge called."},
      {0x230002, 7, "vRouter em_purge called."},
      {0x230003, 3, "Internal error on configuration registration %s - error: %d"},
      {0x230004, 7, "State transition: %s"},
      {0x230005, 3, "Internal error handler called: %d, ecode 0x%x, extra 0x%x"},
      {0x230006, 3, "Reached internal memory limitation"},
      {0x230007, 7, "CAIRN_ROUTINE_CALLED: %s :: %s"},
      {0x230008, 3, "Failed creating entry in vSwitch config table for system - error: %d"},
      {0x230009, 3, "Failed creating entry management vRouter - error: %d"},
      {0x23000a, 6, "vSwitch %s(%d) was added"},
      {0x23000b, 6, "vRouter %s(%d) was added"},
      {0x23000c, 7, "Resource Allocation Element was added for previous loadRecord"},
      {0x23000d, 7, "loadRecord was created(vSwitch index:%d, application: %d, load record: %d"},
      {0x23000e, 7, "resourceBwMap::addBandwidthResource(vSwitch index:%d, slot: %d, port: %d: bandwidth: %d"},
      {0x23000f, 7, "Calculate loadRecordTable. %s - %s"},
      {0x230010, 3, "Failed to get a load record index for vSwitch"},
      {0x230011, 3,
       "Failed to create an entry in loadRecordTable - error: %d (vSwitch index:%d, application: %d, load record: %d)"},
      {0x230012, 3, "Failed to modify an entry in loadRecordTable - error: %d"},
      {0x230013, 3,
       "loadRecordTable::modify_imp() couldn't find loadRecord for vSwitch:%d vRouter:%d Application:%d RowId:%d"},
      {0x230014, 4, "Failed to find data on remove - %s"},
      {0x230015, 3, "Failed to create default vRouter - error: %d"},
      {0x230016, 3, "Failed to modify the default vRouter - error: %d"},
      {0x230017, 3, "Failed to create vRouter, memory allocation failure"},
      {0x230018, 3, "Failed to generate event, memory allocation failure"},
      {0x230019, 3, "Unexpected event, in event registration: 0x%x"},
      {0x23001b, 2, "Cannot initialize name server, status = 0x%x"},
      {0x23001c, 2, "Cannot register with name server, status = 0x%x"},
      {0x23001d, 7, "scrub started for vSwitch index:%d, slot:%d"},
      {0x23001e, 7, "scrub finished for vSwitch index:%d, slot:%d"},
      {0x23001f, 7, "Scrub entity initialized for slot:%d"},
      {0x230020, 7, "vSwitch remove called phase%d for vSwitch id:%d"},
      {0x230021, 7, "Service Bandwidth remove called phase%d for vSwitch id:%d for slot:%d"},
      {0x230022, 3, "Could not transition removeState for vSwitch: removeState %d, phase %d"},
      {0x230023, 3, "Could not find the vSwitch for the scrub: vSwitchId %d"},
      {0x230024, 7, "Scrub entity vSwitch index:%d removed"},
      {0x230025, 2, "Cannot get platform information - Provisioning is aborting"},
  };
  size_t n = 0;
  // kRosterEvents ends with a null pointer, so it needs no count.
  for (; kRosterEvents[n]; ++n) {
    // Fatal, because with more events than rows the next line would read past the end of
    // `expected`.
    ASSERT_LT(n, std::size(expected));
    SCOPED_TRACE(expected[n].text);
    EXPECT_EQ(kRosterEvents[n]->id, expected[n].id);
    EXPECT_EQ(kRosterEvents[n]->level, expected[n].level);
    // Compares the format itself with its placeholders unfilled, so a change of wording or of an
    // argument's type fails here.
    EXPECT_STREQ(kRosterEvents[n]->format, expected[n].text);
  }
  // Catches the opposite case: if kRosterEvents ends early, the loop stops without a failure and n
  // is smaller than the number of rows.
  EXPECT_EQ(n, std::size(expected)) << "0x23001a is none of them";
}

}  // namespace
}  // namespace roster::test
