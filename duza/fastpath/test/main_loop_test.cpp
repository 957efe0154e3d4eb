// The fast path's main loop on the standalone kernel: the order of its
// sources, the VI burst, blocking and yielding, the signals it serves
// itself, the periodic tick and the quiesce watchdog.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "board/devices.h"
#include "context_managers.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/testing/c14_double.h"
#include "hw/crypto/nitrox.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

using namespace loadmod::test;

constexpr ose::SIGSELECT kTestSignal = 0x7001;

// Each source's handler appends its name here, so the vector is the order of service. The
// constructor of Loop empties it, which matters where one test runs in_loop twice.
std::vector<std::string> served;

// The first row has no handlers; only the middle handler of the second row logs.
const xtteSttRow kRows[] = {
    {nullptr, nullptr, nullptr},
    {nullptr,
     [](const iqEntry* e, xtteContext*, fp_GlobalData*) {
       // The timer is recognised first, by its code, because an expired short timer arrives
       // through the inter-layer ring like any other entry. The rest are told apart by the first
       // body byte, which the test sets to 1 for the unblock queue and 2 for the inter-layer one.
       served.push_back(e->msgCode == kTimerFired ? "timer" : e->body[0] == 1 ? "unblock" : "interlayer");
     },
     nullptr},
};
const xtteStt kLoggingStt = {kRows, 2};

// The callback of the responses that queue_vi makes. It releases the response itself after logging
// it.
void log_vi(C14Vi* vi, void*, C14RespWrap*, void*) {
  served.push_back("vi");
  vi->respRelease();
}

// The constructor registers these with a literal count of 2, so a further row needs that number
// changed too. The test signal's handler owns the signal and frees it.
const utils::dispatch_map_s kRowsOfTest[] = {{kFpPreShutdownReq, fp_processPreShutdownSig},
                                             {kTestSignal, [](ose::SIGNAL* sig, uint32_t) {
                                                served.push_back("sig");
                                                ose::free_buf(&sig);
                                                return 1;
                                              }}};

// The global data in the arena (its address goes into the dispatcher's
// user word), with the recording VI, a dispatcher and the logging engine.
struct Loop {
  // The order of the members matters: `contexts` is built from `gd`, so `gd` has to be initialised
  // first.
  fp_GlobalData* gd;
  std::unique_ptr<test::ContextManagers> contexts;
  test::C14ViDouble vi;
  std::function<std::string()> ring;

  Loop()
      : gd(new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData()),
        contexts(std::make_unique<test::ContextManagers>(gd)) {
    served.clear();
    gd->vi = &vi;
    // Every engine gets the same logging table, so an entry is logged whichever engine its context
    // belongs to.
    for (const xtteStt*& t : gd->stt) t = &kLoggingStt;
    utils::dispatch_Init(&gd->dispatcher);
    uint32_t id = 0;
    utils::dispatch_Register(gd->dispatcher, kRowsOfTest, 2, &id, ose::arena::toWord32(gd));
    gd->runSlice = 1000000;  // no yield unless a test asks for one
    fp::fp_publishFatalSettings(gd);
  }
  ~Loop() {
    // The contexts go first because they were built on the global data. That was made by placement
    // new, so it needs the explicit destructor call and then its pages freed with the same size.
    // The device is closed last, since the pools inside the global data still finish their calls
    // through the client.
    contexts.reset();
    utils::dispatch_Cleanup(gd->dispatcher);
    gd->~fp_GlobalData();
    ose::arena::free_pages(gd, sizeof(fp_GlobalData));
    // Null unless the test called bring_up_capi, so the other tests skip the close.
    if (gd_ddal != nullptr) {
      kos::ddal_sync_close(gd_ddal, gd_nitrox);
      kos::ddal_finalize(&gd_ddal);
    }
  }
  // The card's Nitrox opened and the crypto interface bound to it, as the
  // start-up does (the client outlives the pools, which finish their calls).
  void bring_up_capi() {
    // The steps build on each other: the DDAL server must run before a client can be set up, the
    // client opens the device, and the crypto interface takes both handles.
    board::install_rootbios();
    appmgr::start_ddal();
    ASSERT_EQ(kos::ddal_sync_init(&gd_ddal), kos::DDAL_SUCCESS);
    ASSERT_EQ(kos::ddal_sync_open(gd_ddal, "nitrox1", "x", &gd_nitrox), kos::DDAL_SUCCESS);
    ASSERT_TRUE(gd->capi.init(gd_ddal, gd_nitrox, ose::current_process()));
  }
  // Waits (real time, 10 s at most) for the device to complete `pool`'s fill.
  static void await_fill(const TlsRandom& pool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The sleep is on the host's clock, as the device completes in real time. Completed does not
    // mean succeeded: the test of failing fills waits here as well.
    while (!pool.fillCompleted() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_TRUE(pool.fillCompleted());
  }
  kos::DdalClient* gd_ddal = nullptr;
  kos::DdalHandle* gd_nitrox = nullptr;
  void queue_vi(int n) {
    for (int i = 0; i < n; ++i) vi.queueResponse(std::vector<uint8_t>(20, 0), log_vi, nullptr, nullptr);
  }
  // A pass with nothing pending blocks, so a count beyond the work at hand would hang the test.
  void run(fp_LoopState& state, int passes) {
    for (int i = 0; i < passes; ++i) fp_RunOnce(gd, state);
  }
};

void in_loop(const std::function<void(Loop&)>& body) {
  char root[] = "/tmp/fp_main_loop_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  in_module(
      [&] {
        // The ring is declared before the loop and so outlives it, which the reference captured in
        // `loop.ring` relies on. The directory is removed only after the module has ended.
        const test::CardRing ring(root);
        be_the_event_manager();
        Loop loop;
        loop.ring = [&ring] { return ring.text(); };
        body(loop);
      },
      true);
  std::filesystem::remove_all(root);
}

// Sender and receiver are the same process. The periodic tick needs this, since one from another
// process is ignored, and so does the pre-shutdown test, which makes itself the SCP.
void send_self(ose::SIGSELECT number, ose::OSBUFSIZE size = 8) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  ose::send(&sig, ose::current_process());
}

size_t count_wraps(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("wrapped!!!"); at != std::string::npos; at = text.find("wrapped!!!", at + 1)) ++n;
  return n;
}

std::vector<std::string> times(int n, const char* what) { return std::vector<std::string>(n, what); }

TEST(FpMainLoop, TwentyViResponsesThenTheWaitingSignalThenTheRest) {
  in_loop([](Loop& l) {
    // All 25 responses and the signal are waiting before the first pass. The signal is served
    // after the 20th response, so a full response queue can delay it but not starve it.
    l.queue_vi(25);
    send_self(kTestSignal);
    fp_LoopState state;
    state.lastYield = utils::gettbr();
    // 27 passes for 26 log entries: one pass logs nothing.
    l.run(state, 27);
    std::vector<std::string> expected = times(20, "vi");
    expected.push_back("sig");
    for (const std::string& s : times(5, "vi")) expected.push_back(s);
    EXPECT_EQ(served, expected);
    EXPECT_TRUE(l.vi.respQueueEmpty());
  });
}

TEST(FpMainLoop, ServesUnblockThenInterLayerThenShortTimerThenSignalThenVi) {
  in_loop([](Loop& l) {
    xtteContext* ctx = l.gd->tlsContexts.getContext(XTTE_TLSG);
    // The work is queued in an order unlike the expected one, the response first and the unblock
    // entry last, so the result shows the rank of the sources and not the order of arrival.
    l.queue_vi(1);
    fp_LoopState state;
    state.lastYield = utils::gettbr();
    state.inHand = ose::alloc(8, kTestSignal);
    l.gd->shortTimers.startTimer(ctx, 7, 0);
    // The timer was started with a time of 0, and this delay lets it expire before the first pass.
    ose::delay(1);  // the timer has expired
    iqEntry e;
    e.dst = e.src = ctx;
    e.msgCode = 0x10c;
    e.body[0] = 2;
    l.gd->interlayerQ.append(e);
    e.body[0] = 1;
    l.gd->unblockQ.append(e);
    // The slice is started anew because the delay above would otherwise count towards it.
    state.lastYield = utils::gettbr();
    l.run(state, 6);  // the timer takes two: into the inter-layer ring, then out
    EXPECT_EQ(served, (std::vector<std::string>{"unblock", "interlayer", "timer", "sig", "vi"}));
    EXPECT_FALSE(fp_WorkPending(l.gd, state));
  });
}

TEST(FpMainLoop, YieldsAfterItsRunSliceAndBlocksOnlyWithNothingPending) {
  in_loop([](Loop& l) {
    l.gd->runSlice = 1;  // 33 ticks
    l.queue_vi(3);
    fp_LoopState state;
    state.lastYield = utils::gettbr();
    fp_RunOnce(l.gd, state);
    // Kernel time stands still during the pass, so the two readings can be compared for exact
    // equality.
    EXPECT_EQ(state.lastYield, utils::gettbr()) << "no time passed: no yield";
    const uint64_t before = state.lastYield;
    // One tick is far more than the 33 time base ticks of the slice. Two responses are still
    // queued at this point, so the next pass finds both its slice used up and work pending.
    ose::delay(1);
    fp_RunOnce(l.gd, state);
    EXPECT_GT(state.lastYield, before) << "a run slice passed with work pending: a yield";
    EXPECT_EQ(served.size(), 2u) << "and the work goes on";

    // With nothing pending the loop blocks in its receive until a signal comes.
    l.run(state, 1);
    ASSERT_FALSE(fp_WorkPending(l.gd, state));
    bool done = false;
    const ose::PROCESS tester = ose::current_process();
    // The pass that blocks runs in a process of its own, so that the tester can look at it from
    // outside. It works on the tester's `state`, which the tester leaves alone until 0x7E01
    // arrives. The last receive keeps the process alive until it is killed.
    const ose::PROCESS runner = ose::test::spawn("RD.1.0", 16, [&] {
      fp_RunOnce(l.gd, state);
      done = true;
      ose::test::send_new(0x7E01, tester);
      ose::receive(ose::kAnySignal);
    });
    ose::delay(5);
    EXPECT_FALSE(done);
    // The status shows that the runner is parked in a receive; `done` alone could not tell that
    // from a busy loop.
    EXPECT_EQ(ose::get_pcb(runner)->status, ose::ProcStatus::receive);
    ose::SIGNAL* sig = ose::alloc(8, kTestSignal);
    ose::send(&sig, runner);
    ose::test::take(0x7E01);
    EXPECT_TRUE(done);
    ASSERT_NE(state.inHand, nullptr) << "the signal is kept in hand for the next pass";
    // No further pass will serve the signal in hand, so the test frees it.
    ose::free_buf(&state.inHand);
    ose::kill_proc(runner);
  });
}

// With only a short timer running the loop waits for a signal until the
// last millisecond before the timer's expiry, not in a poll of the queue
// on every pass; a signal ends the wait at once.
TEST(FpMainLoop, WithOnlyAShortTimerRunningThePassWaitsForASignalUntilNearItsExpiry) {
  in_loop([](Loop& l) {
    xtteContext* ctx = l.gd->tlsContexts.getContext(XTTE_TLSG);
    fp_LoopState state;
    const ose::OSTICK started = ose::get_ticks();
    // 100000 microseconds are 100 ticks of a millisecond. The wait ends one tick before the
    // expiry, so at least 99 ticks must have gone by, with no signal in hand and no timer logged.
    l.gd->shortTimers.startTimer(ctx, 7, 100000);
    state.lastYield = utils::gettbr();
    fp_RunOnce(l.gd, state);
    EXPECT_GE(ose::get_ticks() - started, 99u);
    EXPECT_EQ(state.inHand, nullptr);
    EXPECT_TRUE(served.empty()) << "the timer has not expired yet";
    // The same context gets a new timer below, so the first one is cancelled before it can expire.
    l.gd->shortTimers.cancelTimer(ctx);

    bool done = false;
    const ose::PROCESS tester = ose::current_process();
    // 60 seconds, far beyond the 10 second limit of the polling below, so only the signal can end
    // this wait during the test.
    l.gd->shortTimers.startTimer(ctx, 8, 60000000);
    const ose::PROCESS runner = ose::test::spawn("RD.1.0", 16, [&] {
      fp_LoopState waiting;
      waiting.lastYield = utils::gettbr();
      fp_RunOnce(l.gd, waiting);
      // A pass that came back by timeout would leave the hand empty and `done` false, so the flag
      // tells the two ways out apart.
      done = waiting.inHand != nullptr;
      if (done) ose::free_buf(&waiting.inHand);
      ose::test::send_new(0x7E01, tester);
      ose::receive(ose::kAnySignal);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ose::get_pcb(runner)->status != ose::ProcStatus::receive && std::chrono::steady_clock::now() < deadline)
      ose::delay(1);
    ASSERT_EQ(ose::get_pcb(runner)->status, ose::ProcStatus::receive) << "waiting, not polling";
    ose::SIGNAL* sig = ose::alloc(8, kTestSignal);
    ose::send(&sig, runner);
    ose::test::take(0x7E01);
    EXPECT_TRUE(done) << "the signal ended the wait and is kept in hand";
    ose::kill_proc(runner);
    l.gd->shortTimers.cancelTimer(ctx);
  });
}

// Where the command processor wakes the loop itself, the idle loop waits
// on its descriptor as well as for a signal: a return that lands with a
// datagram there is served without any signal, the datagram drained; a
// signal still ends the wait.
TEST(FpMainLoop, AnIdleLoopWokenByTheCommandProcessorsDescriptorServesTheReturnWithoutASignal) {
  in_loop([](Loop& l) {
    int pair[2];
    // A datagram pair without blocking: the loop waits on the first end, and the test plays the
    // command processor on the second.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    l.gd->viWake = pair[0];
    const ose::PROCESS tester = ose::current_process();
    bool woken = false;
    bool signalled = false;
    const ose::PROCESS runner = ose::test::spawn("RD.1.0", 16, [&] {
      // The first pass blocks and is woken by the datagram, and the second serves the response.
      // The third blocks again until the signal comes. Each flag is set before the message that
      // lets the tester read it.
      fp_LoopState state;
      state.lastYield = utils::gettbr();
      fp_RunOnce(l.gd, state);
      woken = state.inHand == nullptr;
      fp_RunOnce(l.gd, state);
      ose::test::send_new(0x7E01, tester);
      fp_RunOnce(l.gd, state);
      signalled = state.inHand != nullptr;
      if (signalled) ose::free_buf(&state.inHand);
      ose::test::send_new(0x7E02, tester);
      ose::receive(ose::kAnySignal);
    });
    auto await_parked = [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The status `descriptor` differs from the plain `receive` of the earlier tests, so this
      // also proves which kind of wait the loop chose.
      while (ose::get_pcb(runner)->status != ose::ProcStatus::descriptor && std::chrono::steady_clock::now() < deadline)
        ose::delay(1);
      return ose::get_pcb(runner)->status == ose::ProcStatus::descriptor;
    };
    ASSERT_TRUE(await_parked()) << "the loop waits on the descriptor";
    // The response is queued before the datagram is sent, so the woken loop finds it. In the other
    // order it could wake, find nothing and block again.
    l.queue_vi(1);
    const char one = 1;
    ASSERT_EQ(send(pair[1], &one, 1, 0), 1);
    ose::test::take(0x7E01);
    EXPECT_TRUE(woken) << "no signal came";
    EXPECT_EQ(served, times(1, "vi")) << "the return is served";
    char left = 0;
    // On the empty socket the receive fails. A datagram left behind would keep the descriptor
    // readable and the idle loop would not rest.
    EXPECT_LT(recv(pair[0], &left, 1, MSG_DONTWAIT), 0) << "the datagram is drained";

    ASSERT_TRUE(await_parked());
    ose::SIGNAL* sig = ose::alloc(8, kTestSignal);
    ose::send(&sig, runner);
    ose::test::take(0x7E02);
    EXPECT_TRUE(signalled) << "a signal ends the wait and is kept in hand";
    // The runner goes first, then the descriptor is taken out of the global data and only then
    // closed, so no pass can wait on a closed one.
    ose::kill_proc(runner);
    l.gd->viWake = -1;
    close(pair[0]);
    close(pair[1]);
  });
}

TEST(FpMainLoop, TheViNotificationClearsTheFlagOnlyFromTheControlPoint) {
  in_loop([](Loop& l) {
    // This process does nothing but exist, so that the notification can be sent in its name.
    const ose::PROCESS c14m = ose::test::spawn("C14M.0", 16, [] { ose::receive(ose::kAnySignal); });
    l.gd->c14m = c14m;
    // The stranger comes first and must leave the flag set; the control point's own notification
    // then clears it. The warning looked for after the loop belongs to the first round.
    for (const bool fromControlPoint : {false, true}) {
      l.vi.notificationPending = true;
      ose::SIGNAL* sig = ose::alloc(8, kFpViNotification);
      ose::send_w_s(&sig, fromControlPoint ? c14m : ose::current_process(), ose::current_process());
      // In a selection the first element is the count of signal numbers that follow it.
      const ose::SIGSELECT sel[] = {1, kFpViNotification};
      fp_ProcessReceivedSignal(l.gd, ose::receive(sel));
      EXPECT_EQ(l.vi.notificationPending, !fromControlPoint);
    }
    EXPECT_NE(l.ring().find("Signal 0x834 from unexpected sender"), std::string::npos);
    ose::kill_proc(c14m);
  });
}

// The watchdog takes a plain function without captures, so its findings go into these variables.
// They outlive a test, and the test resets the call count itself.
int quiesce_calls = 0;
uint32_t wheel_at_callback = 0;
uint32_t pcm_at_callback = 0;

void quiesce_callback(fp_GlobalData* gd) {
  ++quiesce_calls;
  // Takes the wheel's position and the node count in the middle of a tick. These two values prove
  // the order of the steps: the wheel has already moved, the upkeep has not yet run.
  wheel_at_callback = gd->timerWheel.current();
  pcm_at_callback = gd->pcm.nodeCount();
}

void tick(Loop& l) {
  send_self(kFpPeriodicTick, 16);
  const ose::SIGSELECT sel[] = {1, kFpPeriodicTick};
  fp_ProcessReceivedSignal(l.gd, ose::receive(sel));
}

TEST(FpMainLoop, ThePeriodicTickDoesItsStepsInOrderAndDrivesTheQuiesceWatchdog) {
  in_loop([](Loop& l) {
    quiesce_calls = 0;
    // An empty key node past the idle limit: the engines' upkeep frees it.
    l.gd->pcm.setTimer(0);
    ASSERT_NE(l.gd->pcm.insertNode(1, 2, 3), nullptr);
    timerNode a, b;
    Timer::initTimerNode(&a);
    Timer::initTimerNode(&b);
    // Both timers land in slot 0, which the first tick serves before the wheel moves on to 1. Two
    // timers but one line in the ring show that the line is written per slot.
    l.gd->timerWheel.armTimer(&a, 0);
    l.gd->timerWheel.armTimer(&b, 0);
    fp_setQuiesceWatchdogTimer(quiesce_callback, l.gd);

    tick(l);
    EXPECT_EQ(count_wraps(l.ring()), 1u) << "once per tick, however many timers the slot holds";
    EXPECT_EQ(quiesce_calls, 1) << "at the next tick after arming";
    EXPECT_EQ(wheel_at_callback, 1u) << "after the wheel advanced";
    EXPECT_EQ(pcm_at_callback, 1u) << "before the engines' upkeep";
    EXPECT_EQ(l.gd->pcm.nodeCount(), 0u) << "the pooled connections' maintenance ran";

    tick(l);
    EXPECT_EQ(quiesce_calls, 2) << "and every tick until cancelled";
    EXPECT_EQ(count_wraps(l.ring()), 1u) << "slot 1 was empty";
    // Cancelled after two calls, so the third tick must leave the count at 2. That tick still
    // moves the wheel, to 3.
    fp_cancelQuiesceWatchdogTimer(l.gd);
    tick(l);
    EXPECT_EQ(quiesce_calls, 2);

    // A tick from another process is no tick.
    ose::SIGNAL* forged = ose::alloc(16, kFpPeriodicTick);
    const ose::PROCESS other = ose::test::spawn("other", 16, [] { ose::receive(ose::kAnySignal); });
    ose::send_w_s(&forged, other, ose::current_process());
    const ose::SIGSELECT sel[] = {1, kFpPeriodicTick};
    fp_ProcessReceivedSignal(l.gd, ose::receive(sel));
    // Still 3, the number of genuine ticks: the forged one moved nothing.
    EXPECT_EQ(l.gd->timerWheel.current(), 3u);
    ose::kill_proc(other);
    // The nodes are locals of this body, while the wheel lives on in the loop, so they are
    // disarmed before they go out of scope.
    l.gd->timerWheel.disarmTimer(&a);
    l.gd->timerWheel.disarmTimer(&b);
  });
}

TEST(FpMainLoop, AnExpiredWatchdogWithoutCallbackIsTheSliceError) {
  in_loop([](Loop& l) {
    test::C14SysDouble c14;
    fp_setQuiesceWatchdogTimer(nullptr, l.gd);
    // The slice error ends the process it occurs in, so the tick runs in a process that the test
    // can afford to lose. It publishes the fatal settings for itself first. Its final receive is
    // reached only if the tick returns, and then no death is reported and the wait below times
    // out.
    const ose::PROCESS rd = ose::create_process(
        ose::OS_PRI_PROC, "RD.1.0",
        [&] {
          fp::fp_publishFatalSettings(l.gd);
          fp_tickQuiesceWatchdogTimer(l.gd);
          ose::receive(ose::kAnySignal);
        },
        0, 16, 0, 0, nullptr, 0, 0);
    // Attaching without a signal of one's own brings the kernel's OS_ATTACH_SIG when the process
    // dies.
    ose::attach(nullptr, rd);
    ose::start(rd);
    const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
    ose::SIGNAL* dead = ose::receive_w_tmo(1000, death);
    ASSERT_NE(dead, nullptr);
    ose::free_buf(&dead);
    EXPECT_NE(l.ring().find("%Error: In fp_tickQuiesceWatchdogTimer with expired timer and NULL callback function"),
              std::string::npos);
    EXPECT_EQ(c14.triggers(), 1u);
  });
}

TEST(FpMainLoop, ASignalWithoutHandlerIsWarnedRaisedAndFreed) {
  in_loop([](Loop& l) {
    // The counter is shared by the whole program, so the test compares with its value beforehand
    // and not with 0.
    const uint32_t warnings = fp::util_warn_count;
    ose::SIGNAL* sig = ose::alloc(8, 0x7abc);
    // Handed over directly, without a send. The handler takes the signal over, so the test does
    // not free it.
    fp_ProcessReceivedSignal(l.gd, sig);
    EXPECT_EQ(fp::util_warn_count, warnings + 1);
    EXPECT_NE(l.ring().find("Unknown signal received: sigNo(7abc)"), std::string::npos);
    const test::SeenOsmEvent seen = test::next_event();
    EXPECT_EQ(seen.id, duza_fp_unexpected_signal.id);
    EXPECT_EQ(seen.level, 4u);
    // The event gives the number in decimal where the ring has hexadecimal: 0x7abc is 31420.
    EXPECT_NE(seen.text.find("received unexpected signal signo=31420"), std::string::npos) << seen.text;
  });
}

TEST(FpMainLoop, ThePreShutdownIsAcknowledgedToTheScpOnly) {
  in_loop([](Loop& l) {
    const ose::PROCESS scp = ose::test::spawn("SCP.1.0", 16, [] { ose::receive(ose::kAnySignal); });
    // The test makes itself the SCP. The process named SCP.1.0 is the stranger here, which shows
    // that the sender is matched by its process id and not by its name.
    l.gd->scp = ose::current_process();
    ose::SIGNAL* stranger = ose::alloc(8, kFpPreShutdownReq);
    ose::send_w_s(&stranger, scp, ose::current_process());
    const ose::SIGSELECT sel[] = {1, kFpPreShutdownReq};
    fp_ProcessReceivedSignal(l.gd, ose::receive(sel));
    EXPECT_FALSE(l.gd->preShutdown);

    send_self(kFpPreShutdownReq);
    fp_ProcessReceivedSignal(l.gd, ose::receive(sel));
    EXPECT_TRUE(l.gd->preShutdown);
    const ose::SIGSELECT ack[] = {1, kFpPreShutdownAckSig};
    ose::SIGNAL* back = ose::receive_w_tmo(1000, ack);
    ASSERT_NE(back, nullptr) << "the request renumbered, back to the SCP";
    ose::free_buf(&back);
    ose::kill_proc(scp);
  });
}

// The pass after a block takes its run slice as just begun, unless the
// random pools polled the device in between: then the time the poll took
// (the test's delay) counts, and a slice gone by with work pending yields.
TEST(FpMainLoop, APassAfterABlockChecksItsSliceOnlyWhenThePoolsPolledFirst) {
  for (const bool pools : {false, true}) {
    SCOPED_TRACE(pools ? "with a pool up" : "without pools");
    in_loop([pools](Loop& l) {
      if (pools) {
        l.bring_up_capi();
        // 2047 items of 32 bytes are 65504 bytes; the pre-master pool of the next test, 1365 items
        // of 48, comes to 65520.
        ASSERT_TRUE(l.gd->random[kFpNoncePool].init(&l.gd->capi, 32, 2047));
        Loop::await_fill(l.gd->random[kFpNoncePool]);  // no poll meets a fill past its deadline
      }
      l.gd->runSlice = 1;
      fp_LoopState state;
      state.lastYield = utils::gettbr();
      // The signal already waits, so the first pass takes it in hand without sleeping. It is not
      // served until the next pass.
      send_self(kTestSignal);
      fp_RunOnce(l.gd, state);
      ASSERT_NE(state.inHand, nullptr) << "nothing pending: blocked and took the signal";
      const uint64_t blocked = state.lastYield;
      // Longer than the slice of 1. Together with the response queued next it meets both
      // conditions for a yield, so only the poll decides whether the clock is looked at.
      ose::delay(1);
      l.queue_vi(1);
      fp_RunOnce(l.gd, state);
      if (pools) {
        EXPECT_GT(state.lastYield, blocked) << "the slice passed during the poll: a yield";
      } else {
        EXPECT_EQ(state.lastYield, blocked) << "no clock read";
      }
      EXPECT_EQ(state.inHand, nullptr) << "the signal served either way";
      l.run(state, 1);
      EXPECT_EQ(served, (std::vector<std::string>{"sig", "vi"}));
    });
  }
}

TEST(FpMainLoop, EveryPassPollsThePoolsThatCameUpAndAFailedPollIsTheSliceError) {
  in_loop([](Loop& l) {
    l.bring_up_capi();
    ASSERT_TRUE(l.gd->random[kFpPreMasterPool].init(&l.gd->capi, 48, 1365));
    fp_LoopState state;
    state.lastYield = utils::gettbr();
    Loop::await_fill(l.gd->random[kFpPreMasterPool]);
    // Gives the pass something to do; with nothing pending it could block and wait for a signal.
    l.queue_vi(1);
    l.run(state, 1);
    EXPECT_FALSE(l.gd->random[kFpPreMasterPool].fillOutstanding()) << "a pass served the device's fill";
    EXPECT_EQ(l.gd->random[kFpPreMasterPool].chunksRemaining(), 1365u);
    // A pool that was never set up has to be passed over, or its poll would fail and end the
    // process.
    EXPECT_FALSE(l.gd->random[kFpNoncePool].initialized()) << "not the other";

    struct Case {
      uint32_t pool, itemBytes;
      const char* error;
    };
    const Case cases[] = {
        {kFpNoncePool, 32, "%Error: Nonce Random poll from nitrox did not complete successfully!"},
        {kFpPreMasterPool, 48, "%Error: Pre-Master Secret Random poll from nitrox did not complete successfully!"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error);
      test::C14SysDouble c14;
      fp_GlobalData* gd = l.gd;
      // Both pools are destroyed and rebuilt in place, so that only the one of this case comes up
      // and the other's error text cannot appear.
      for (TlsRandom& pool : gd->random) {
        pool.~TlsRandom();
        new (&pool) TlsRandom();
      }
      board::card_nitrox().set_forced_code(hw::crypto::kNitroxBadRecord);  // every fill fails
      ASSERT_TRUE(gd->random[c.pool].init(&gd->capi, c.itemBytes, 1));
      Loop::await_fill(gd->random[c.pool]);
      const ose::PROCESS rd = ose::create_process(
          ose::OS_PRI_PROC, "RD.1.0",
          [gd] {
            fp::fp_publishFatalSettings(gd);
            fp_LoopState loop;
            loop.lastYield = utils::gettbr();
            // The pass meets the failed fill and dies in its poll, so the receive after it is not
            // reached when the check works.
            fp_RunOnce(gd, loop);
            ose::receive(ose::kAnySignal);
          },
          0, 16, 0, 0, nullptr, 0, 0);
      ose::attach(nullptr, rd);
      ose::start(rd);
      const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
      ose::SIGNAL* dead = ose::receive_w_tmo(1000, death);
      ASSERT_NE(dead, nullptr) << "the fatal action ended the process";
      ose::free_buf(&dead);
      // The ring still holds the text of the earlier case, but each pool has its own wording, so
      // an old line cannot satisfy this check. The trigger count starts afresh with the double
      // made in each round.
      EXPECT_NE(l.ring().find(c.error), std::string::npos) << l.ring();
      EXPECT_EQ(c14.triggers(), 1u);
    }
  });
}

}  // namespace
}  // namespace duza
