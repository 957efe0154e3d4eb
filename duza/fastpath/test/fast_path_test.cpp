// The fast path coming up as its process, on a card with its platform
// process, name server, device server and key file: it waits for a control
// point that appears late, measures the time base and enters its loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appmgr/name_server.h"
#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "appmgr/signals/ddal_signals.h"
#include "appmgr/signals/platproc_signals.h"
#include "board/devices.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/scp.h"
#include "duza/fastpath/scpiframe.h"
#include "duza/fastpath/scpifulcrum.h"
#include "duza/fastpath/scpistats.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/testing/peer_double.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "duza/system/testing/c14m_double.h"
#include "hw/crypto/nitrox.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "runtime_fixture.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

using namespace loadmod::test;

// What the card's device server answers: the name of the queried device
// (empty: none found) and the id of an opened one (0: refused), by default
// the card's Nitrox and HIFN, whose controls then go through "rootbios".
// Its requests, one line each.
struct DeviceServer {
  // A test changes these from its body, before it starts the fast path, to make one step of the
  // bring-up fail. An empty name is answered as such and a device id of 0 is sent as it is; the
  // fast path reads both as failures.
  std::string name = "/pci.0/nitrox.1";
  uint32_t device = 0;
  std::string hifnName = "HIFN8154";
  uint32_t hifnDevice = 0;
  uint32_t refusedSend = 0;  // from this Nitrox instruction on (from 1) the driver refuses
  // Counted only while refusedSend is set, so the number is that of the instructions since the
  // fault was switched on.
  uint32_t sends = 0;
};
// Read by the device server's process and by the "rootbios" replacement, which is a plain function
// and can't carry state of its own. on_card sets it anew for each card.
DeviceServer g_devices;

// "rootbios" with the Nitrox driver refusing instructions as g_devices says.
ose::OSADDRESS refusing_rootbios(ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result,
                                 ose::OSADDRESS length) {
  // The count goes up only for a send with a fault set, since the conditions before it are tested
  // first. With refusedSend 2 the first send gives 1 and passes, the second gives 2 and is
  // refused, as is each one after it. A refused call doesn't reach the board's own "rootbios".
  if (words && reinterpret_cast<const uint32_t*>(words)[0] == hw::crypto::kNitroxSend && g_devices.refusedSend != 0 &&
      ++g_devices.sends >= g_devices.refusedSend)
    return board::kNitroxSendFailure;
  return board::rootbios(operation, words, result, length);
}
// Points to a local variable of on_card, so it may be used only from within the body that on_card
// runs.
const test::CardRing* g_ring = nullptr;  // the ring of the card of on_card
// Kept in the order of arrival, so a test can compare the whole sequence and so tell how far the
// bring-up got.
std::vector<std::string> g_device_requests;

// Builds the answer to one request and records it. The request stays with the caller, which frees
// it; the reply is a new buffer for the caller to send, and null means that there is nothing to
// answer.
ose::SIGNAL* device_answer(ose::SIGNAL* sig) {
  namespace dd = appmgr;
  // Reads a text up to its zero byte, starting at an offset within the signal.
  const auto text = [sig](size_t at) { return std::string(reinterpret_cast<const char*>(sig) + at); };
  if (ose::get32(sig, 0) == dd::DDAL_QUERY_REQUEST) {
    g_device_requests.push_back("query " + std::to_string(ose::get32(sig, dd::ddal_query::kClass)) + " " +
                                text(dd::ddal_query::kFirst) + " '" + text(dd::ddal_query::kSecond) + "'");
    // Any name other than the HIFN's gets the Nitrox answer, so the two devices can be made to
    // fail apart from each other.
    const std::string& name = text(dd::ddal_query::kFirst) == "hifn8154" ? g_devices.hifnName : g_devices.name;
    // The reply is as long as the fixed part, the name and its closing zero. An empty name still
    // takes that one byte and so remains a valid text.
    ose::SIGNAL* reply = ose::alloc(ose::OSBUFSIZE(dd::ddal_query::kResult + name.size() + 1), dd::DDAL_QUERY_REPLY);
    // The transaction, key and user words go back as they came, so that the requester can match
    // the answer to its question.
    for (size_t word : {dd::ddal_query::kTransaction, dd::ddal_query::kKey, dd::ddal_query::kUser})
      ose::put32(reply, word, ose::get32(sig, word));
    ose::put_text(reply, dd::ddal_query::kResult, name.size() + 1, name.c_str());
    return reply;
  }
  if (ose::get32(sig, 0) == dd::DDAL_OPEN_REQUEST) {
    g_device_requests.push_back("open " + text(dd::ddal_open::kName) + " " + text(dd::ddal_open::kMode));
    ose::SIGNAL* reply = ose::alloc(dd::ddal_open::kReplyBytes, dd::DDAL_OPEN_REPLY);
    ose::put32(reply, dd::ddal_open::kHandle, ose::get32(sig, dd::ddal_open::kHandle));
    // The HIFN is opened as "hifn8154" and not under the "HIFN8154" that the query answered, so
    // the comparison uses the small letters. The Nitrox is opened under the name it was found by.
    ose::put32(reply, dd::ddal_open::kDevice,
               text(dd::ddal_open::kName) == "hifn8154" ? g_devices.hifnDevice : g_devices.device);
    // The key and the user word have other offsets in the reply than in the request, so each is
    // copied from its own place.
    ose::put32(reply, dd::ddal_open::kReplyKey, ose::get32(sig, dd::ddal_open::kKey));
    ose::put32(reply, dd::ddal_open::kReplyUser, ose::get32(sig, dd::ddal_open::kUser));
    return reply;
  }
  // A request of another kind gets no reply, but it is recorded, so a list compared as a whole
  // would show it.
  g_device_requests.push_back("other " + std::to_string(ose::get32(sig, 0)));
  return nullptr;
}

// The card's control point "C14M.0", answering VI new with the record of a
// recording VI of the arena, loaded on the slice's model as a provider would.
struct ControlPoint {
  // The double's model has the one VI window, 0: any other maps nothing, and
  // the load's slice error ends the process loading it, the test's own.
  static constexpr uint32_t kVinum = 0, kRingSize = 64;
  // The VI double is built in pages of the arena because its record is handed out as a 32-bit
  // word, which an address from the ordinary heap might not fit.
  explicit ControlPoint(ose::PROCESS card)
      : vi(new (ose::arena::alloc_pages(sizeof(test::C14ViDouble))) test::C14ViDouble()), c14m(0, {}, loaded(), card) {}
  // Loaded before the control point can hand it out.
  C14ViRecord* loaded() {
    // Runs as an argument of c14m's constructor, when `c14` and `vi` already exist. The record is
    // returned only after the load, so a fast path that asks at once can't get an unloaded VI.
    c14.loadVi(*vi, 1, kVinum, kRingSize);
    return vi->record();
  }
  // The ranges registered by 0x80c: start and length.
  std::vector<std::pair<uint32_t, uint32_t>> registered() const {
    // Picks the 0x80c requests out of all that arrived and keeps their order, so a test can check
    // both which ranges were registered and in which sequence.
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const std::vector<uint8_t>& r : c14m.requests)
      if (test::word_at(r, 0) == 0x80c) ranges.emplace_back(test::word_at(r, 12), test::word_at(r, 16));
    return ranges;
  }
  ~ControlPoint() {
    // An object built by placement new has no matching delete: the destructor is called by hand,
    // and the pages go back with the size they were allocated with.
    vi->~C14ViDouble();
    ose::arena::free_pages(vi, sizeof(test::C14ViDouble));
  }
  // The members are constructed in the order they are declared, whatever the initialiser list
  // says. `c14` has to be first and `c14m` last, because loaded() uses both `c14` and `vi` to make
  // the record that `c14m` is given.
  test::C14SysDouble c14;
  test::C14ViDouble* vi;
  test::C14mDouble c14m;
};
// Global so that start_fast_path can create it and the test's body can look into it. A test may
// create it late, and on_card takes it down after the body.
std::unique_ptr<ControlPoint> g_control;  // of the card of on_card, once started

// A card 0 of the system "sys" with its services; `body` gets the card's block.
void on_card(const std::string& keys, const std::function<void(ose::PROCESS card)>& body) {
  // What the card before this one left behind is cleared first. The bodies set their faults after
  // this point, so a fault lasts for one card only.
  g_device_requests.clear();
  g_devices = {};
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    // The reset above leaves both device ids at 0, which means refused. They are looked up here so
    // that opening works unless a body changes them.
    g_devices.device = board::device_id("nitrox1");
    g_devices.hifnDevice = board::device_id("hifn8154");
    std::filesystem::create_directories(root + "/ftl0");
    // The stream is a temporary that closes at the end of the statement, so the keys are on disk
    // before the platform process and the fast path start.
    std::ofstream(root + "/ftl0/cfgUtil") << keys;
    const test::CardRing ring(root);
    g_ring = &ring;
    // Makes the test's process the receiver of the events, so that next_event sees those raised
    // from here on.
    be_the_event_manager();
    const ose::PROCESS card = start_card_block("card0", 0, "sys");
    std::string error;
    const auto profile = appmgr::parse_profile(
        "system.name = sys\nsystem.platform = 5\ncard.0.kind = management\ncard.2.kind = function\n", &error);
    // Taken here because inside the process spawned below the current process would be that
    // process itself.
    const ose::PROCESS waiter = ose::current_process();
    // The platform process is started from a process inside the card's block, which then tells the
    // waiting test that it is done.
    spawn(
        "start", 16,
        [&] {
          appmgr::start_platproc(*profile, *profile->card(0), root);
          send_new(0x7E5F, waiter);
        },
        card);
    // Holds the test until the platform process has started, so that the services and the fast
    // path that follow find it there.
    take(0x7E5F);
    appmgr::NameRegistry registry("sys");
    appmgr::start_name_server(registry);
    // Puts the refusing function in front of the board's own, which still serves whatever isn't
    // refused. It has to be in place before a body starts the fast path.
    ose::bios_install("rootbios", refusing_rootbios);
    spawn("ddal", 10, [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::SIGNAL* reply = device_answer(sig);
        // The sender is read from the request's buffer, so this has to come before the buffer is
        // freed.
        const ose::PROCESS from = ose::sender(&sig);
        ose::free_buf(&sig);
        if (reply != nullptr) ose::send(&reply, from);
      }
    });
    // Set on the block before the body creates the fast path in it; the first test reads it back
    // as gd->subscriber.
    ose::set_env(card, "VAZI_SUBSCRIBER", "1");
    body(card);
    // The control point holds pages of the arena and a process of this kernel, so it goes before
    // the kernel does. A body that stops at a failed ASSERT still gets here, because the ASSERT
    // only returns from the body.
    g_control.reset();
  });
}

// Starts the process with no control point, checks that it is waiting, then supplies one and
// checks what the start-up left in the global data. The address of that data is read from the
// process's environment, where the fast path publishes it once it got far enough.
TEST(FpStartUp, TheFastPathWaitsForALateControlPointThenRuns) {
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd =
        ose::create_process(ose::OS_PRI_PROC, "RD.1.0", fp_Proc, kFpStackBytes, 20, 0, card, nullptr, 0, 0);
    ose::start(rd);
    ose::delay(100);
    EXPECT_EQ(ose::get_envp(rd, fp::kFpGlobalDataVar), 0u) << "still waiting for the control point";
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::receive);

    g_control = std::make_unique<ControlPoint>(card);
    // The limit leaves room for the measuring of the time base, which alone takes 1000 ms of the
    // kernel's time.
    const test::SeenOsmEvent active = test::next_event(5000);
    EXPECT_EQ(active.id, duza_fp_fast_path_active.id);
    const auto* gd = reinterpret_cast<const fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
    ASSERT_NE(gd, nullptr);
    EXPECT_FALSE(gd->killOnFatal);
    EXPECT_EQ(gd->subscriber, 1u);
    EXPECT_EQ(gd->ticksPerUsec, ose::time_base_rate()) << "measured over the 1000 ms delay";
    EXPECT_NE(gd->ftpPattern, nullptr);
    EXPECT_EQ(gd->stt[XTTE_TLSG], &tlsgStt);
    EXPECT_EQ(gd->vi->record(), g_control->vi->record()) << "over the record the control point handed out";
    constexpr uint32_t kContext = sizeof(scpiframe_StateMachine);
    // Compares the start and length of each range as well as the order. The addresses are turned
    // into 32-bit words, as they stand in the requests.
    EXPECT_EQ(g_control->registered(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                           {ose::arena::toWord32(gd->hism.respArea), 512},
                                           {ose::arena::toWord32(&gd->requestContexts[SCPIFRAME_SG]), kContext},
                                           {ose::arena::toWord32(&gd->requestContexts[SCPIFRAME_VS]), kContext},
                                           {ose::arena::toWord32(gd->policyChunkStaging), 512}}))
        << "the HTTP engine's response area, the two request contexts whole (the DLE reads their PE-block and "
           "template writes) and the policy-chunk staging buffer";
    // Gives the loop time to finish what it had pending, so that the status checked next is that
    // of an idle process.
    ose::delay(10);
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::receive) << "nothing pending: blocked in its receive";
    // The fast path is ended while the control point and its VI still exist; on_card removes both
    // after the body.
    ose::kill_proc(rd);
  });
}

// The fast path RD.1.0 of the card and its control point, started.
ose::PROCESS start_fast_path(ose::PROCESS card) {
  // The process starts before its control point exists, so a late control point is the normal case
  // here too. The function doesn't wait for the start-up: a caller first takes the "active" event,
  // both to know that the global data is there and to clear it from the queue.
  const ose::PROCESS rd =
      ose::create_process(ose::OS_PRI_PROC, "RD.1.0", fp_Proc, kFpStackBytes, 20, 0, card, nullptr, 0, 0);
  ose::start(rd);
  g_control = std::make_unique<ControlPoint>(card);
  return rd;
}

// Lets the loop of a fast path that came up run a few passes.
void wake(ose::PROCESS rd) {
  // An idle loop is blocked in its receive, so it needs a signal to make a pass. Three give it
  // several, for work that takes more than one, and the delay hands it the processor.
  for (int i = 0; i < 3; ++i) {
    ose::SIGNAL* sig = ose::alloc(8, 0x7abc);
    ose::send(&sig, rd);
  }
  ose::delay(10);
}

// The control point's module dies and starts again: the fast path hunts
// the new C14M.0 (back before the fast path saw the end, or after) and
// takes the VI notification from it.
TEST(FpStartUp, AControlPointStartedAgainIsHuntedAndFollowed) {
  // Ends and restarts the control point twice. The first time it is back before the fast path has
  // run; the second time the fast path runs in between and has to notice the gap. Both must end
  // with the new process being followed and its notification being accepted.
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    ASSERT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
    auto* gd = reinterpret_cast<fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
    ASSERT_NE(gd, nullptr);
    test::C14mDouble& c14m = g_control->c14m;
    EXPECT_EQ(gd->c14m, c14m.pid());
    // Sets the pending mark by hand and lets the control point send its notification. The mark is
    // cleared only if the fast path took the signal as coming from the process it follows.
    auto notified = [&] {
      gd->vi->notificationPending = true;
      c14m.notify(rd);
      wake(rd);
      return !gd->vi->notificationPending;
    };
    for (bool whileDown : {false, true}) {
      const ose::PROCESS before = c14m.pid();
      // The old process number is kept, because the new one has to differ from it for the hunt to
      // have found the restarted control point.
      c14m.end();
      if (whileDown) {
        wake(rd);
        EXPECT_EQ(gd->c14m, 0u) << "hunting";
      }
      c14m.start();
      wake(rd);
      EXPECT_EQ(gd->c14m, c14m.pid()) << whileDown;
      EXPECT_NE(gd->c14m, before);
      EXPECT_TRUE(notified()) << whileDown;
    }
    // A 0x908 that is none the fast path awaits changes nothing.
    ose::SIGNAL* stray = ose::alloc(8, kFpC14mHunt);
    ose::send(&stray, rd);
    wake(rd);
    EXPECT_EQ(gd->c14m, c14m.pid());
    ose::kill_proc(rd);
  });
}

// Without the USE_SSL key the whole crypto bring-up is skipped, so the device server must not have
// been asked at all. The two pools must stay uninitialised after some passes of the loop as well.
TEST(FpStartUp, WithoutTheCryptoFeatureNoDeviceIsOpenedAndNoPoolPolled) {
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    ASSERT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
    // Runs the loop before the checks; polling the absent pools would have had its chance by then.
    wake(rd);
    EXPECT_EQ(g_device_requests, std::vector<std::string>{});
    const auto* gd = reinterpret_cast<const fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
    ASSERT_NE(gd, nullptr);
    EXPECT_EQ(gd->sidCache.count(), 0u);
    EXPECT_FALSE(gd->capi.initialised());
    EXPECT_FALSE(gd->random[kFpNoncePool].initialized());
    EXPECT_FALSE(gd->random[kFpPreMasterPool].initialized());
    ose::kill_proc(rd);
  });
}

// The level is checked at both ends: on the VI double, where it has to arrive, and in the ring,
// where the fast path reports it.
TEST(FpStartUp, TheViDebugLevelKeyIsSaidAndSet) {
  on_card("errorReboot \"0\"\nFPTRACE_VI_DEBUG_LEVEL \"3\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    ASSERT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
    EXPECT_EQ(g_control->vi->debugLevel, 3u);
    EXPECT_NE(g_ring->text().find("FP: Found cfgUtil, setting C14Vi::debug( 3 )\n"), std::string::npos);
    ose::kill_proc(rd);
  });
}

TEST(FpStartUp, TheCryptoDevicesComeUpAndTheLoopPollsBothPools) {
  on_card("errorReboot \"0\"\nUSE_SSL \"1\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    ASSERT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
    // Each device is queried and then opened, the Nitrox first. The failure cases in the next test
    // rely on this order when they count the requests.
    EXPECT_EQ(g_device_requests, (std::vector<std::string>{"query 0 nitrox1 ''", "open /pci.0/nitrox.1 x",
                                                           "query 0 hifn8154 ''", "open hifn8154 x"}));
    const auto* gd = reinterpret_cast<const fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
    ASSERT_NE(gd, nullptr);
    ASSERT_NE(gd->nitrox, nullptr);
    EXPECT_TRUE(gd->capi.initialised());
    EXPECT_EQ(gd->capi.maxLatency(), 10200u) << "the card's Nitrox answered its four cores";
    EXPECT_TRUE(gd->hapi.ready());
    EXPECT_NE(gd->hapi.templateAddress(5), 0u) << "the HIFN's templates";
    EXPECT_EQ(gd->sidCache.count(), 128u);
    // The device completes both fills on its own (real) time, which the
    // kernel's virtual clock does not wait for; then the loop's passes
    // serve both.
    const std::pair<uint32_t, uint16_t> pools[] = {{kFpNoncePool, 2047}, {kFpPreMasterPool, 1365}};
    // Measured on the real clock, as the device works in real time. When the ten seconds pass, the
    // loop below gives up and the checks after it fail, so a stuck device doesn't hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for one pool after the other until its fill has completed or is no longer outstanding.
    // The sleep is a real one too, because a kernel delay would move only the virtual clock.
    for (const auto& [pool, chunks] : pools)
      while (gd->random[pool].fillOutstanding() && !gd->random[pool].fillCompleted() &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    // A completed fill isn't usable by itself: a pass of the loop has to collect it before the
    // chunks count as available.
    wake(rd);
    for (const auto& [pool, chunks] : pools) {
      SCOPED_TRACE(pool);
      EXPECT_FALSE(gd->random[pool].fillOutstanding());
      EXPECT_EQ(gd->random[pool].chunksRemaining(), chunks) << "filled and full";
    }
    ose::kill_proc(rd);
  });
}

// Each case breaks one step of the bring-up and expects the same ending: a warning in the ring, an
// event, one capture trigger and a process stopped in place. The number of device requests tells
// where it stopped: 1 after the Nitrox query, 2 after its opening, 3 after the HIFN query and 4
// after that device's opening.
TEST(FpStartUp, EachCryptoFailureIsWarnedThenFatal) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* warning;
    const loadmod::EventRecord* event;
    const char* text;
    size_t deviceRequests;
    bool driverRefused = false;  // the pool's fill raised the driver's refusal first
  };
  // The Capi and Hapi cases give each interface the id of the other device. The opening then
  // succeeds and the failure comes from the initialisation after it. The two pool cases let both
  // devices come up and refuse the first or the second instruction, which belong to the nonces and
  // to the pre-master secrets.
  const Case cases[] = {
      {"no Nitrox1", [] { g_devices.name = ""; },
       "%Warning: Couldn't query for Nitrox1 device name: DDAL_FAILURE (-1)\n", &duza_ddal_query_failure,
       "Could not query for Nitrox1 device name: DDAL_FAILURE (-1)", 1},
      {"open refused", [] { g_devices.device = 0; },
       "%Warning: Couldn't open Nitrox1 device: DDAL_ERR_NOT_FOUND (419430402)\n", &duza_ddal_open_failure,
       "Could not open Nitrox1 device: DDAL_ERR_NOT_FOUND (419430402)", 2},
      {"Capi", [] { g_devices.device = board::device_id("hifn8154"); }, "%Warning: Couldn't initialize Cavium API!\n",
       &duza_capi_init_failure, "Could not initialize public key crypto API", 2},
      {"Hapi", [] { g_devices.hifnDevice = g_devices.device; }, "%Warning: Couldn't initialize Hifn API!\n",
       &duza_hapi_init_failure, "Could not initialize bulk crypto API", 4},
      {"no HIFN8154", [] { g_devices.hifnName = ""; }, "%Error: HapiHw: Failed to get Hifn device name!\n",
       &duza_fp_internal_error, "", 3},
      {"HIFN open refused", [] { g_devices.hifnDevice = 0; }, "%Error: HapiHw: DDAL sync_open failed on Hifn!\n",
       &duza_fp_internal_error, "", 4},
      {"nonces", [] { g_devices.refusedSend = 1; }, "%Warning: Couldn't initialize TlsRandom for nonces!\n",
       &duza_rand_init_failure, "Could not initialize random for nonces", 4, true},
      {"pre-master secrets", [] { g_devices.refusedSend = 2; },
       "%Warning: Couldn't initialize TlsRandom for pre-master secrets!\n", &duza_rand_init_failure,
       "Could not initialize random for pre-master secrets", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_card("errorReboot \"0\"\nUSE_SSL \"1\"\n", [&](ose::PROCESS card) {
      // Has to run inside the body, since on_card has just reset the answers, and before the fast
      // path starts to ask.
      c.fault();
      const ose::PROCESS rd = start_fast_path(card);
      // The refused instruction raises an event of its own before the fatal one. It has to be
      // taken first, or it would be compared as the fatal event.
      if (c.driverRefused) {
        const test::SeenOsmEvent refused = test::next_event(5000);
        EXPECT_EQ(refused.id, capi_ddal_error.id);
        EXPECT_EQ(refused.text,
                  "Driver-level failure using SSL handshake crypto processor \"Nitrox device driver failed to send "
                  "instruction to the device\" (436207633)");
      }
      const test::SeenOsmEvent fatal = test::next_event(5000);
      EXPECT_EQ(fatal.id, c.event->id);
      // Cases with this event have no text of their own in the table, so their warning is looked
      // for in the event's first field. The length less one leaves out the newline, which the ring
      // has and the event may not.
      if (c.event == &duza_fp_internal_error) {
        // The interface's own error ends the subscriber: the report line.
        EXPECT_NE(fatal.first.find(std::string(c.warning, std::strlen(c.warning) - 1)), std::string::npos)
            << fatal.first;
      } else {
        EXPECT_EQ(fatal.text, c.text);
      }
      EXPECT_EQ(g_device_requests.size(), c.deviceRequests);
      EXPECT_NE(g_ring->text().find(c.warning), std::string::npos) << g_ring->text();
      // The event can reach the test before the process has stopped, so this polls its status for
      // up to 1000 ms in steps of one.
      for (int waited = 0; waited < 1000 && ose::get_pcb(rd)->status != ose::ProcStatus::stopped; ++waited)
        ose::delay(1);
      EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::stopped) << "errorReboot 0: stopped in place";
      EXPECT_EQ(g_control->c14.triggers(), 1u) << "the fatal action fired the capture trigger";
      // An id of 0 means that no event came within the 100 ms, so the "active" event wasn't raised
      // after the failure.
      EXPECT_EQ(test::next_event(100).id, 0u) << "never active";
      ose::kill_proc(rd);
    });
  }
}

// Checks the start-up's wiring under two sets of keys: the defaults, and a debug mask with a port
// count. The port count shows how such a key is read: "10" gives 16, so its digits are
// hexadecimal.
TEST(FpStartUp, TheRequestContextsAreNamedAndTheEnginesBoundToTheFastPath) {
  struct Case {
    const char* keys;
    uint32_t contextDebug;  // of every context but the response policies' and the pools'
    uint32_t portCount;
  };
  const Case cases[] = {
      {"errorReboot \"0\"\n", 0, PIPMgr_Agent::kDefaultPortCount},
      {"errorReboot \"0\"\nFPTRACE_DEBUG_MASK \"80\"\nPIP_PORT_COUNT \"10\"\n", 999, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    on_card(c.keys, [&c](ose::PROCESS card) {
      const ose::PROCESS rd = start_fast_path(card);
      ASSERT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
      const auto* gd = reinterpret_cast<const fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
      ASSERT_NE(gd, nullptr);
      // Indexed by the kind of request, as requestContexts is, so the rows have to keep the order
      // of the kinds and cover all of them.
      const std::pair<const char*, uint32_t> contexts[] = {
          {"SCPI_SG", c.contextDebug},
          {"SCPI_VS", c.contextDebug},
          {"SCPI_RS", c.contextDebug},
          {"SCPI_QP", c.contextDebug},
          {"SCPI_PP", 0},
          {"SCPI_SBLOCK", c.contextDebug},
          {"UNKN", 0},
      };
      for (uint32_t kind = 0; kind < SCPIFRAME_KINDS; ++kind) {
        EXPECT_STREQ(gd->requestContexts[kind].name, contexts[kind].first) << kind;
        EXPECT_EQ(gd->requestContexts[kind].debugLevel, contexts[kind].second) << kind;
        EXPECT_EQ(gd->requestContexts[kind].state, 0u);
        EXPECT_EQ(dbl_ll_GetFirstLink(&gd->requestContexts[kind].waiting), nullptr);
      }

      // Milliseconds to microseconds to ticks: 2000 * 1000 * ticksPerUsec. At 33 ticks per
      // microsecond that would be 66,000,000. The suffix makes the product 64 bits wide from the
      // start.
      EXPECT_EQ(gd->pcm.idleLimit(), 2000ull * 1000 * gd->ticksPerUsec)
          << "the pooled connections' default idle limit, on the measured time base";
      EXPECT_NE(ose::shell_find_cmd("ope1::shell"), 0u) << "the subscriber's shell";
      // The engine and the dispatcher have to refer to the same VI and to each other; a pointer to
      // a second instance would leave the responses with nobody to take them.
      EXPECT_EQ(gd->ope.vi(), gd->vi);
      EXPECT_EQ(gd->ope.mfp(), &gd->mfp) << "the policy engine serves the fast path's dispatcher";
      EXPECT_NE(gd->mfp.handler(MFP::RxObj), nullptr);
      EXPECT_EQ(gd->mfp.target(MFP::TxObj), &gd->ope);
      // A handler and its target belong together: the target is what the handler gets as its
      // object, here the global data, while the objects sent and received go to the policy engine.
      EXPECT_EQ(gd->mfp.handler(MFP::NewSession), httpcb_NEWSESSIONC) << "new sessions to the HTTP engine";
      EXPECT_EQ(gd->mfp.target(MFP::NewSession), gd);
      for (uint32_t type : {0u, 3u, 5u}) EXPECT_EQ(gd->mfp.handler(type), nullptr) << "replies have no handler";
      EXPECT_EQ(gd->pipAgent.slot(), 0u);
      EXPECT_EQ(gd->pipAgent.portCount(), c.portCount);
      // Compared by function address. The peer tests further down replace these hooks by counting
      // ones, so this is the place where the real ones are checked.
      EXPECT_EQ(gd->peerHooks.osmFound, scpistats_osmFound) << "the statistics window";
      EXPECT_EQ(gd->peerHooks.shcFound, scpifulcrum_registerForShcSgUpdates) << "the groups registered";
      EXPECT_EQ(gd->peerHooks.shcDetached, scpifulcrum_shcDetached);
      ose::kill_proc(rd);
    });
  }
}

// Checks constant tables and needs no kernel. In the dispatch table the first five rows and the
// last are pinned, so a row inserted at the front or added at the end shows here.
TEST(FpStartUp, TheDispatchTableHas46RowsInOrderAndTheDescriptorIsTheScps) {
  const uint32_t first[] = {0x911, 0x913, 0x904, 0x3606, 0x906};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(fp_defaultDispatch[i].number, first[i]);
  EXPECT_EQ(fp_defaultDispatch[kFpDispatchRows - 1].number, 0x919u);
  EXPECT_EQ(fp_defaultDispatch[1].handler, fp_processPreShutdownSig);
  EXPECT_STREQ(oFwdMain_pocdef.name, "SCP");
  EXPECT_STREQ(oFwdMain_pocdef.version, "1.0");
  EXPECT_EQ(oFwdMain_pocdef.entry, oFwdMain);
  EXPECT_EQ(oFwdMain_pocdef.stack, 4096u);
  EXPECT_EQ(oFwdMain_pocdef.priority, 20u);
  EXPECT_EQ(oFwdMain_pocdef.heap, 0x40000u);
  EXPECT_STREQ(oFwdMain_pocdef.name_template, "SCP.%s.%l");
  // A lower bound and not an exact size: the pool may grow, but not fall below 0x100000 bytes,
  // which is 1 MiB.
  EXPECT_GE(oFwdMain_pocdef.pool, 0x100000u) << "the block's pool carries the fast path's signals beside two stacks";
  std::vector<uint32_t> sizes;
  // The list of signal sizes ends with a zero, which the loop uses to stop and doesn't copy.
  // Without it the loop would run past the table.
  for (const uint32_t* s = oFwdMain_pocdef.sigsizes; *s != 0; ++s) sizes.push_back(*s);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8, 16, 64, 128, 256, 1024, 4096, 32768}));
}

TEST(FpStartUp, TheCipherSuitesByName) {
  // The numbers are the suites' registered ones in decimal: 47 is 0x002F and 100 is 0x0064. The
  // last three cases cover zero, a gap between known suites and the largest value, all of which
  // must give the fallback name instead of a null pointer.
  const std::pair<uint32_t, const char*> cases[] = {
      {3, "TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5"},
      {4, "TLS_CIPHERS_RSA_WITH_RC4_128_MD5"},
      {5, "TLS_CIPHERS_RSA_WITH_RC4_128_SHA"},
      {8, "TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA"},
      {9, "TLS_CIPHERS_RSA_WITH_DES_CBC_SHA"},
      {10, "TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA"},
      {47, "TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA"},
      {98, "TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA"},
      {100, "TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA"},
      {0, "TLS_CIPHERS_UNKNOWN"},
      {6, "TLS_CIPHERS_UNKNOWN"},
      {0xffffffff, "TLS_CIPHERS_UNKNOWN"},
  };
  for (const auto& [suite, name] : cases) EXPECT_STREQ(tls_suiteToString(suite), name) << suite;
}

// A null record makes the function ask the card, whose profile in on_card says 5; a record given
// to it is read instead, here with 11. The two values differ so that one source can't pass for the
// other.
TEST(FpStartUp, ThePlatformTypeOfARecordOrOfTheCard) {
  on_card("", [](ose::PROCESS card) {
    uint32_t local = 0, given = 0;
    // The -1 tells that the process hasn't finished. It is written last there, so once it changes
    // the other two results are in place as well.
    int debug = -1;
    // The question is asked from a process inside the card's block, since the answer for a null
    // record depends on the card the caller runs on.
    ose::test::spawn(
        "RD.1.0", 16,
        [&] {
          local = fp_PlatformType(nullptr);
          // The record is zero but for the platform type, so the 11 can only have come from that
          // field.
          uint8_t record[256] = {};
          ose::put32(record, appmgr::plat_info::kPlatType, 11);
          given = fp_PlatformType(record);
          debug = vipaDebug();
        },
        card);
    // Waits at most 1000 ms. If the process doesn't get to its end, `debug` is still -1 and the
    // last check fails.
    for (int waited = 0; waited < 1000 && debug == -1; ++waited) ose::delay(1);
    EXPECT_EQ(local, 5u) << "the card's profile";
    EXPECT_EQ(given, 11u) << "the record's own";
    EXPECT_EQ(debug, 0);
  });
}

// Tests the double itself, since the start-up tests above depend on how it answers. The test's own
// process plays the client and goes through each kind of request.
TEST(FpStartUp, TheControlPointDoubleAnswersByItsPlan) {
  in_fresh_kernel_to_the_end([](const std::string&) {
    // Built in the arena so that its record has a 32-bit address, which the answers below carry as
    // a word.
    auto* vi = new (ose::arena::alloc_pages(sizeof(test::C14ViDouble))) test::C14ViDouble();
    {
      // The inner block ends the control point before the VI whose record it hands out is
      // destroyed. Its first argument is the number in the name hunted for next.
      test::C14mDouble c14m(3, {2, 1, 0}, vi->record());
      ose::PROCESS found = 0;
      EXPECT_TRUE(ose::hunt("C14M.3", 0, &found, nullptr));
      EXPECT_EQ(found, c14m.pid());
      // Sends one request and returns the answer, or null when none comes within 100 ms. The
      // caller owns the answer and has to free it.
      const auto ask = [&c14m](ose::SIGSELECT number, ose::OSBUFSIZE size) {
        ose::SIGNAL* sig = ose::alloc(size, number);
        ose::put32(sig, 4, 1);
        ose::send(&sig, c14m.pid());
        return ose::receive_w_tmo(100, ose::kAnySignal);
      };
      // Four requests against a plan of three show what happens when the plan runs out. The VI
      // word is 0 as long as the status isn't 0, so a client can't take a record from a refusal.
      std::vector<std::pair<uint32_t, uint32_t>> answers;  // status, VI word
      for (int i = 0; i < 4; ++i) {
        ose::SIGNAL* answer = ask(0x802, 24);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(ose::get32(answer, 0), 0x833u);
        EXPECT_EQ(ose::sigsize(&answer), 20u);
        answers.emplace_back(ose::get32(answer, 8), ose::get32(answer, 12));
        ose::free_buf(&answer);
      }
      const uint32_t word = ose::arena::toWord32(vi->record());
      EXPECT_EQ(answers, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {1, 0}, {0, word}, {0, word}}))
          << "the plan, its last status repeated";
      ose::SIGNAL* registered = ask(0x80c, 20);
      ASSERT_NE(registered, nullptr);
      EXPECT_EQ(ose::get32(registered, 0), 0x836u);
      ose::free_buf(&registered);
      // These requests get no answer, but the double still records them, as the count after this
      // shows.
      for (ose::SIGSELECT unanswered : {0x803u, 0x804u, 0x805u}) EXPECT_EQ(ask(unanswered, 16), nullptr);
      // Four for the VI, one for the range and three unanswered make 8, so index 7 is the last
      // one, 0x805.
      ASSERT_EQ(c14m.requests.size(), 8u);
      EXPECT_EQ(ose::get32(c14m.requests[7].data(), 0), 0x805u);
      EXPECT_EQ(c14m.requests[7].size(), 16u);
      // Sent by the double's own process without a request before it. The sender is checked
      // because the fast path accepts the notification only from the control point it follows.
      c14m.notify(ose::current_process());
      ose::SIGNAL* note = ose::receive_w_tmo(100, ose::kAnySignal);
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(ose::get32(note, 0), 0x834u);
      EXPECT_EQ(ose::sender(&note), c14m.pid());
      ose::free_buf(&note);
    }
    vi->~C14ViDouble();
    ose::arena::free_pages(vi, sizeof(test::C14ViDouble));
  });
}

}  // namespace
}  // namespace duza

namespace duza {
namespace {

// The peer events raised until none comes for a while: "up OSM", "down Cv".
std::vector<std::string> peer_events() {
  // Reads events until 500 ms pass without one, which next_event reports as id 0. Events of other
  // kinds are taken from the queue and dropped, so a test that needs one of them must read it
  // before calling this. A call also consumes what it returns: the next one starts with newer
  // events.
  std::vector<std::string> seen;
  for (test::SeenOsmEvent e = test::next_event(500); e.id != 0; e = test::next_event(500)) {
    if (e.id == duza_fp_peer_up.id) seen.push_back("up " + e.first);
    if (e.id == duza_fp_peer_down.id) seen.push_back("down " + e.first);
  }
  return seen;
}

// The counting hooks are lambdas without captures, so their counters are global; they are set to
// zero for each fast path.
uint32_t g_osm_found = 0, g_shc_found = 0, g_shc_detached = 0;

// A fast path that came up on the card, with the peers' hooks counting.
fp_GlobalData* fast_path_with_hooks(ose::PROCESS rd) {
  // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value. The
  // event is awaited first, as the address of the global data is read right after it.
  EXPECT_EQ(test::next_event(5000).id, duza_fp_fast_path_active.id);
  auto* gd = reinterpret_cast<fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar));
  g_osm_found = g_shc_found = g_shc_detached = 0;
  // Replaces the hooks in the data of the running fast path. This has to happen before a peer is
  // published, or the real hook would run for it and the count would be short.
  gd->peerHooks = {[](fp_GlobalData*) { ++g_osm_found; }, [](fp_GlobalData*) { ++g_shc_found; },
                   [](fp_GlobalData*) { ++g_shc_detached; }};
  return gd;
}

// Counts in the whole ring of the current card, so it covers what was printed since the card
// started and not only the last step.
size_t ring_count(const std::string& needle) {
  const std::string text = g_ring->text();
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Publishes the four peers one by one and then ends them in the same order. The delay after each
// step lets the fast path handle it, so that the events come in the order of the loop.
TEST(FpPeers, EachPeerFoundIsToldItsPresenceAndEachGoneIsReported) {
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    fp_GlobalData* gd = fast_path_with_hooks(rd);
    test::PeerDouble osm("OSM.1", card), shc("shcDatabase.1", card), babel("babel.1", card), cv("cv.1", card);
    for (test::PeerDouble* p : {&osm, &shc, &babel, &cv}) {
      p->publish();
      ose::delay(50);
    }
    EXPECT_EQ(peer_events(), (std::vector<std::string>{"up OSM", "up SHC", "up BABEL", "up Cv"}));
    // The SHC is left out of this loop on purpose and checked on its own below: it is found and
    // its hook runs, but it gets no presence signal.
    for (test::PeerDouble* p : {&osm, &babel, &cv}) {
      ASSERT_EQ(p->received.size(), 1u);
      const std::vector<uint8_t>& prsn = p->received[0];
      // With no capacity and no TLV data the signal is just its 24-byte header, and a peer that
      // reads the length must find 0 there.
      ASSERT_EQ(prsn.size(), 24u) << "the bare header";
      EXPECT_EQ(test::word_at(prsn, 0), OS_PRSN);
      EXPECT_EQ(test::word_at(prsn, 8), 0u) << "slot";
      EXPECT_EQ(test::word_at(prsn, 16), 0u) << "capacity";
      EXPECT_EQ(test::word_at(prsn, 20), 0u) << "TLV length";
    }
    EXPECT_TRUE(shc.received.empty()) << "the SHC is not told";
    EXPECT_EQ(g_shc_found, 1u);
    EXPECT_EQ(g_osm_found, 1u) << "the statistics window starts anew";
    EXPECT_EQ(gd->peers[SCPISUP_OSM].process, osm.pid());
    EXPECT_EQ(gd->peers[SCPISUP_CV].process, cv.pid());

    for (test::PeerDouble* p : {&osm, &shc, &babel, &cv}) {
      p->die();
      ose::delay(50);
    }
    EXPECT_EQ(peer_events(), (std::vector<std::string>{"down OSM", "down SHC", "down Cv"})) << "BABEL silent";
    for (const char* warning : {"DuZA OSM Dead\n", "DuZA SHC Dead\n", "DuZA Cv Dead\n"}) {
      EXPECT_EQ(ring_count(warning), 1u) << warning;
    }
    // The needle is the bare name, so this covers any line that mentions the peer, not only one
    // about its death.
    EXPECT_EQ(ring_count("BABEL"), 0u);
    EXPECT_EQ(g_shc_detached, 1u);
    for (const scpisup_Peer& peer : gd->peers) EXPECT_EQ(peer.process, 0u);
    ose::kill_proc(rd);
  });
}

// The second holder publishes the same name while the first is still alive, as after a restart
// that was quicker than the death notice. The fast path has to move to the new one and drop its
// tie to the old one.
TEST(FpPeers, AnOsmFoundAgainOrTwiceIsToldAgainAndTheOldOneForgotten) {
  on_card("errorReboot \"0\"\n", [](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    fp_GlobalData* gd = fast_path_with_hooks(rd);
    auto first = std::make_unique<test::PeerDouble>("OSM.1", card);
    first->publish();
    ose::delay(50);
    EXPECT_EQ(gd->peers[SCPISUP_OSM].generation, 1u);
    // The third argument gives the process a name of its own, since the first double still runs;
    // what it publishes is "OSM.1" again.
    test::PeerDouble second("OSM.1", card, "OSM.1.restarted");
    second.publish();
    ose::delay(50);
    EXPECT_EQ(gd->peers[SCPISUP_OSM].process, second.pid()) << "the first detached before the new hunt";
    // The generation goes up each time a peer is found, which lets the fast path tell signals
    // about the former holder from those about the present one.
    EXPECT_EQ(gd->peers[SCPISUP_OSM].generation, 2u);
    EXPECT_EQ(peer_events(), (std::vector<std::string>{"up OSM", "up OSM"}));
    // Ends the first process only now, after it was replaced. Had it stayed attached, its death
    // would be taken for that of the second.
    first.reset();
    ose::delay(50);
    EXPECT_EQ(peer_events(), std::vector<std::string>{}) << "the detached one's death is not reported";
    ASSERT_FALSE(second.received.empty());
    EXPECT_EQ(test::word_at(second.received[0], 0), OS_PRSN);
    // Adds 1 for each presence signal among all that arrived. The statistics reports follow in a
    // number that depends on time, so the total isn't checked.
    size_t presences = 0;
    for (const std::vector<uint8_t>& sig : second.received) presences += test::word_at(sig, 0) == OS_PRSN;
    EXPECT_EQ(presences, 1u) << "told once; the rest are its statistics reports";
    EXPECT_EQ(g_osm_found, 2u);
    ose::kill_proc(rd);
  });
}

// A fast path on the card that found the peer publishing `name` (raised as
// `event`); `body` gets its global data, its process and the peer.
void with_peer(const char* name, const char* event,
               const std::function<void(fp_GlobalData* gd, ose::PROCESS rd, test::PeerDouble& peer)>& body) {
  // Brings up a fast path with one peer and takes the event of its finding before the body runs,
  // so the body sees only the events that it causes itself.
  on_card("errorReboot \"0\"\n", [&](ose::PROCESS card) {
    const ose::PROCESS rd = start_fast_path(card);
    fp_GlobalData* gd = fast_path_with_hooks(rd);
    test::PeerDouble peer(name, card);
    peer.publish();
    ose::delay(50);
    ASSERT_EQ(peer_events(), std::vector<std::string>{std::string("up ") + event});
    body(gd, rd, peer);
    ose::kill_proc(rd);
  });
}

// Sends the hunt and the death signal by hand, each with an old generation (0) and with the
// current one (1). The old ones are dropped for their generation; the current ones get past that
// and are stopped because the test, not the peer, sent them. None may change the peer followed.
TEST(FpPeers, StaleOrForeignPeerSignalsAreNotTaken) {
  with_peer("OSM.1", "OSM", [](fp_GlobalData* gd, ose::PROCESS rd, test::PeerDouble& osm) {
    const uint32_t warnings = fp::util_warn_count;
    for (auto [number, generation] : {std::pair{0x906u, 0u}, {0x907u, 0u}, {0x906u, 1u}, {0x907u, 1u}}) {
      ose::SIGNAL* forged = ose::alloc(12, number);
      ose::put32(forged, 4, 1);
      ose::put32(forged, 8, generation);
      ose::send(&forged, rd);
    }
    ose::delay(50);
    EXPECT_EQ(peer_events(), std::vector<std::string>{});
    EXPECT_EQ(gd->peers[SCPISUP_OSM].process, osm.pid());
    EXPECT_EQ(fp::util_warn_count, warnings + 2) << "the stale ones silent, those of the current generation warned";
    EXPECT_EQ(ring_count("from unexpected sender"), 2u);
  });
}

// The shutdown silences the report but not the bookkeeping: the peer's process is still set back
// to 0, so nothing more is sent to it.
TEST(FpPeers, AfterThePreShutdownADeadPeerIsNotReported) {
  with_peer("OSM.1", "OSM", [](fp_GlobalData* gd, ose::PROCESS, test::PeerDouble& osm) {
    gd->preShutdown = true;
    osm.die();
    ose::delay(50);
    EXPECT_EQ(peer_events(), std::vector<std::string>{});
    EXPECT_EQ(ring_count("DuZA OSM Dead"), 0u);
    EXPECT_EQ(gd->peers[SCPISUP_OSM].process, 0u);
  });
}

// Real services 1 to 3 with their verification caches empty, awaiting "cv"
// and holding a verdict; 4 without SSL.
void with_cert_verify_caches(fp_GlobalData* gd) {
  // Real service n takes state n - 1 of the list: service 1 is empty, 2 is outstanding and 3 holds
  // a verdict.
  const uint32_t states[] = {kCertVerifyEmpty, kCertVerifyOutstanding, kCertVerifyVerdict};
  for (uint32_t rs = 1; rs <= 4; ++rs) {
    ASSERT_TRUE(gd->tables.allocateRSEntry(rs));
    // Service 4 exists but has no SSL block. It is there so that a walk over the services has to
    // cope with a missing one.
    if (rs == 4) continue;
    gd->tables.getRS(rs)->sslBlock = new scpitable_RsSslBlock{};
    gd->tables.getRS(rs)->sslBlock->certVerifyState = states[rs - 1];
  }
}

// Stops at 3, because the fourth service has no block whose state could be read.
std::vector<uint32_t> cert_verify_states(fp_GlobalData* gd) {
  std::vector<uint32_t> states;
  for (uint32_t rs = 1; rs <= 3; ++rs) states.push_back(gd->tables.getRS(rs)->sslBlock->certVerifyState);
  return states;
}

// A request sent to a verifier that is gone would be waited for without end. Both ways of losing
// it, by death and by replacement, have to set the outstanding state back to empty so that the
// question can be asked again, while a verdict already received stays valid.
TEST(FpPeers, AVerifierGoneOrReplacedLeavesNoCacheAwaitingItsAnswer) {
  const struct {
    const char* name;
    bool replaced;  // by another holder of the name; otherwise it dies
    const char* event;
  } cases[] = {{"dies", false, "down Cv"}, {"replaced", true, "up Cv"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_card("errorReboot \"0\"\n", [&](ose::PROCESS card) {
      const ose::PROCESS rd = start_fast_path(card);
      fp_GlobalData* gd = fast_path_with_hooks(rd);
      with_cert_verify_caches(gd);
      // Both holders exist from the start, but only a published one can be found, so `next` plays
      // no part until the second case publishes it.
      test::PeerDouble cv("cv.1", card), next("cv.1", card, "cv.1.restarted");
      cv.publish();
      ASSERT_EQ(peer_events(), std::vector<std::string>{"up Cv"});
      // Finding the first verifier must leave the states alone. This makes sure that the change
      // checked below comes from losing it.
      ASSERT_EQ(cert_verify_states(gd),
                (std::vector<uint32_t>{kCertVerifyEmpty, kCertVerifyOutstanding, kCertVerifyVerdict}));
      if (c.replaced)
        next.publish();
      else
        cv.die();
      // Taking the events also waits until the fast path has been quiet for 500 ms, so the states
      // read next are final. A replacement shows as a second "up" without a "down".
      EXPECT_EQ(peer_events(), std::vector<std::string>{c.event});
      EXPECT_EQ(cert_verify_states(gd), (std::vector<uint32_t>{kCertVerifyEmpty, kCertVerifyEmpty, kCertVerifyVerdict}))
          << "only the request outstanding forgotten";
      ose::kill_proc(rd);
    });
  }
}

// The death of this peer is normally silent. With the mark for an outstanding chunk set by hand it
// is reported as down and then ends in the fatal action, as the answer can no longer come.
TEST(FpPeers, BabelGoneWithAChunkRequestOutstandingIsFatal) {
  with_peer("babel.1", "BABEL", [](fp_GlobalData* gd, ose::PROCESS rd, test::PeerDouble& babel) {
    gd->babelChunkOutstanding = true;
    babel.die();
    ose::delay(50);
    const std::vector<std::string> events = peer_events();
    ASSERT_FALSE(events.empty());
    // Only the first event is compared, since the report of the death has to come before the fatal
    // action stops the process.
    EXPECT_EQ(events[0], "down BABEL");
    EXPECT_EQ(ring_count("DuZA BABEL Dead with outstanding request"), 1u);
    EXPECT_EQ(ose::get_pcb(rd)->status, ose::ProcStatus::stopped) << "the fatal action, errorReboot 0";
  });
}

}  // namespace
}  // namespace duza
