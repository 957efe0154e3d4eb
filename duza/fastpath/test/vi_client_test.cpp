// The fast path's virtual-interface client against the test control point:
// the retried VI new and its waits, a missing or dying control point, the
// callbacks and memory of the fast path's VI, and the memory-status report.
// The block managers on the card's memory service. The shared stream's chunks and writes on the recording VI. Then what
// the fast path does with the subscriber manager's requests and the control point's TCB answers, with a test OSM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "appmgr/memory_service.h"
#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/ctx_blk_mgr.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/fp_provisioning.h"
#include "duza/fastpath/fp_vi.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/scpiframe.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/testing/peer_double.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/mgmt/osm_events_seen.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/testing/c14_double.h"
#include "duza/system/testing/c14m_double.h"
#include "hw/api/c14sys.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "scpi_print_capture.h"

namespace duza {
namespace {

using namespace loadmod::test;

// The recording VI; its record is one a provider loaded, so the fast path's
// VI can be opened over it.
using CallbackLog = test::C14ViDouble;

// A module on a card with its platform process, the card's debug ring (the
// reports' text), the test as the event manager, and a VI and global data
// in the arena.
struct ViWorld {
  // The three pointers are borrowed from in_vi_world, which destroys what they point to as soon as
  // the body returns. A test must not keep them beyond that.
  const test::CardRing* ring;
  CallbackLog* vi;
  fp_GlobalData* gd;
  // Gives the reports of the whole world so far. Nothing clears them between steps, so a test that
  // repeats a step has to expect a running count, such as 1 and then 2.
  std::string text() const { return ring->text(); }
};

// On a card of platform type `platform` (the C14 board type).
void in_vi_world(const std::function<void(ViWorld&)>& body, uint32_t platform = 5) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char root[] = "/tmp/fp_vi_client_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  in_module(
      [&] {
        const test::CardRing ring(root);
        be_the_event_manager();
        // The VI and the global data lie in arena pages because signals and commands carry their
        // addresses as 32-bit arena words. An object on the stack or the ordinary heap would have
        // no such word.
        auto* vi = new (ose::arena::alloc_pages(sizeof(CallbackLog))) CallbackLog();
        // Marks the record as one a provider loaded, without which the fast path could not open
        // its own VI over it.
        vi->magic = C14Vi::kMagic;
        auto* gd = new (ose::arena::alloc_pages(sizeof(fp_GlobalData))) fp_GlobalData();
        // The subscriber number that fp_InitializeVi passes on; it is found again at offset 16 of
        // the VI new request.
        gd->subscriber = 5;
        ViWorld world{&ring, vi, gd};
        body(world);
        // Objects made by placement new need their destructors called by hand before the pages go
        // back. The global data goes first, since it may still point to the VI.
        gd->~fp_GlobalData();
        ose::arena::free_pages(gd, sizeof(fp_GlobalData));
        vi->~CallbackLog();
        ose::arena::free_pages(vi, sizeof(CallbackLog));
      },
      true, platform);
  // Runs only after in_module has returned, when the card's ring in this directory has been
  // closed.
  std::filesystem::remove_all(root);
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character after the start of each hit, and find returning npos ends it.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The milliseconds between the requests the control point took.
std::vector<ose::OSTICK> waits_of(const test::C14mDouble& c14m) {
  std::vector<ose::OSTICK> waits;
  for (size_t i = 0; i < c14m.requestTicks.size(); ++i) {
    // The first request has no predecessor and counts as 0, so the list is as long as the number
    // of attempts.
    waits.push_back(i == 0 ? 0 : c14m.requestTicks[i] - c14m.requestTicks[i - 1]);
  }
  return waits;
}

// The requests numbered `number` the control point took.
std::vector<std::vector<uint8_t>> requests_of(const test::C14mDouble& c14m, uint32_t number) {
  // Keeps the order of arrival, so that callers can tell by the index which request was sent
  // first.
  std::vector<std::vector<uint8_t>> of;
  for (const std::vector<uint8_t>& r : c14m.requests)
    if (test::word_at(r, 0) == number) of.push_back(r);
  return of;
}

TEST(FpViClient, ViNewRetriesWithGrowingWaitsByTheProvidersAnswers) {
  struct Case {
    const char* name;
    // The answers of the control point in turn, the last one repeated for all further requests: 0
    // serves the VI, 1 is a failure and 2 asks to try again.
    std::vector<uint32_t> plan;
    bool vi;
    std::vector<ose::OSTICK> waits;
    bool exhausted;
  };
  // The waits double from 2000 to 16000 ms and then stop at 30000 where doubling would give 32000.
  // A failing provider is given up after the sixth attempt, 60 s in all, while "try again" goes on
  // at 30 s until it is served.
  const Case cases[] = {
      {"failed twice, then served", {1, 1, 0}, true, {0, 2000, 4000}, false},
      {"failing: six attempts", {1}, false, {0, 2000, 4000, 8000, 16000, 30000}, true},
      {"try again: every 30 s, never given up",
       {2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
       true,
       {0, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000},
       false},
  };
  for (const Case& c : cases) {
    in_vi_world([&](ViWorld& w) {
      test::C14mDouble c14m(0, c.plan, w.vi->record());
      // Starts as a valid pointer, so the null expected in the failing case can only come from
      // viNew itself.
      C14ViRecord* record = w.vi->record();  // set to null first
      C14ViProvCall::viNew(0, C14ChipNum::DUZA, 5, true, &record);
      EXPECT_EQ(record, c.vi ? w.vi->record() : nullptr) << c.name;
      EXPECT_EQ(waits_of(c14m), c.waits) << c.name;
      EXPECT_EQ(count_of(w.text(), "C14M exhausted attempts at VI new."), c.exhausted ? 1u : 0u) << c.name;
      ASSERT_FALSE(c14m.requests.empty());
      // The layout is checked on the first attempt: 24 bytes are six words, beginning with the
      // request number 0x802 and holding the subscriber 5 at offset 16.
      const std::vector<uint8_t>& request = c14m.requests.front();
      ASSERT_EQ(request.size(), 24u) << c.name;
      EXPECT_EQ(test::word_at(request, 0), 0x802u);
      for (auto [at, value] : {std::pair{4, 1u}, {8, 0u}, {12, 0u}, {16, 5u}, {20, 1u}}) {
        EXPECT_EQ(test::word_at(request, at), value) << c.name << " word at " << at;
      }
    });
  }
}

TEST(FpViClient, WithoutAControlPointEachRequestIsWarnedAndNothingSent) {
  in_vi_world([](ViWorld& w) {
    // Non-null at the start, so the null expected below shows that viNew clears the caller's
    // pointer even when it can send nothing.
    C14ViRecord* record = w.vi->record();
    uint8_t* drained = static_cast<uint8_t*>(ose::arena::alloc_pages(1));
    C14ViProvCall::viNew(0, C14ChipNum::DUZA, 5, false, &record);
    C14ViProvCall::viCloseDrain(3, drained);
    C14ViProvCall::viCloseFinal(3);
    C14ViProvCall::registerMem(3, w.gd, 64);
    C14ViProvCall::eventSetCallback(3, 0x12, fpframe_initParserCmdDefaultHandler, w.gd);
    EXPECT_EQ(record, nullptr);
    // Each call names itself in its warning. The count of exactly one also shows that viNew does
    // not go round its retries with a warning each time when the control point is missing.
    for (const char* what : {"open", "CloseDrain", "CloseFinal", "register Mem", "setCallback"}) {
      EXPECT_EQ(count_of(w.text(), std::string("C14M not found, could not ") + what + "\n"), 1u) << what;
    }
    // A timeout of 0 only looks into the queue.
    EXPECT_EQ(ose::receive_w_tmo(0, ose::kAnySignal), nullptr) << "no answer waited for";
    ose::arena::free_pages(drained, 1);
  });
}

TEST(FpViClient, TheRequestsThatAreNotWaitedForCarryArenaWordsAndACallbackHandle) {
  in_vi_world([](ViWorld& w) {
    test::C14mDouble c14m(0, {}, w.vi->record());
    // The drain flag needs an arena address as well, because the request carries it as a 32-bit
    // word.
    uint8_t* drained = static_cast<uint8_t*>(ose::arena::alloc_pages(1));
    C14ViProvCall::viCloseDrain(3, drained);
    C14ViProvCall::viCloseFinal(3);
    C14ViProvCall::eventSetCallback(3, 0x18, fpframe_sessionEvtDefaultHandler, w.gd);
    // registerMem waits for its answer, and signals from one process to another arrive in the
    // order sent. When it returns, the three requests before it have therefore been taken, and the
    // list can be read without a delay.
    C14ViProvCall::registerMem(3, w.gd, 64);  // waited for: the others came before
    C14ViProvCall::eventSetCallback(3, 0x19, fpframe_sessionEvtDefaultHandler, w.gd);
    C14ViProvCall::eventSetCallback(3, 0x1a, fpframe_unknownEvtDefaultHandler, w.gd);
    C14ViProvCall::registerMem(3, w.gd, 64);
    // In order: close drain at 0, close final at 1, callback 0x18 at 2, register at 3, callbacks
    // 0x19 and 0x1a at 4 and 5, and the second register at 6.
    ASSERT_EQ(c14m.requests.size(), 7u);
    const auto& r = c14m.requests;
    EXPECT_EQ(r[0].size(), 16u);
    EXPECT_EQ(test::word_at(r[0], 0), 0x803u);
    EXPECT_EQ(test::word_at(r[0], 8), 3u);
    EXPECT_EQ(test::word_at(r[0], 12), ose::arena::toWord32(drained));
    EXPECT_EQ(r[1].size(), 12u);
    EXPECT_EQ(test::word_at(r[1], 0), 0x804u);
    EXPECT_EQ(test::word_at(r[1], 8), 3u);
    EXPECT_EQ(r[2].size(), 24u);
    EXPECT_EQ(test::word_at(r[2], 0), 0x805u);
    EXPECT_EQ(test::word_at(r[2], 12), 0x18u);
    // The handle stands for the pair of callback and argument, not for the event code: codes 0x18
    // and 0x19 share one, while the other function under 0x1a gets another.
    const uint32_t handle = test::word_at(r[2], 16);
    EXPECT_NE(handle, 0u);
    EXPECT_NE(handle, uint32_t(reinterpret_cast<uintptr_t>(&fpframe_sessionEvtDefaultHandler)))
        << "a handle, not an address";
    EXPECT_EQ(test::word_at(r[4], 16), handle) << "the same callback and argument keep their handle";
    EXPECT_NE(test::word_at(r[5], 16), handle) << "another callback has its own";
    EXPECT_NE(test::word_at(r[5], 16), 0u);
    EXPECT_EQ(test::word_at(r[2], 20), ose::arena::toWord32(w.gd));
    EXPECT_EQ(r[3].size(), 20u);
    EXPECT_EQ(test::word_at(r[3], 0), 0x80cu);
    EXPECT_EQ(test::word_at(r[3], 12), ose::arena::toWord32(w.gd));
    // Offset 12 holds the start of the registered memory as an arena word and offset 16 its length
    // in bytes.
    EXPECT_EQ(test::word_at(r[3], 16), 64u);
    ose::arena::free_pages(drained, 1);
  });
}

// A control point that takes one request and dies without answering.
ose::PROCESS dying_control_point() {
  return ose::test::spawn("C14M.0", 16, [] {
    // Takes whichever request comes first, so that the same process serves the registerMem and the
    // viNew case. Returning from the body ends the process while its client still waits.
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  });
}

TEST(FpViClient, AControlPointThatDiesEndsTheWait) {
  in_vi_world([](ViWorld& w) {
    dying_control_point();
    // A control point that dies during the wait is reported with the same text as one that was not
    // there at all, and the call returns instead of blocking for ever.
    C14ViProvCall::registerMem(0, w.gd, 64);
    EXPECT_EQ(count_of(w.text(), "C14M not found, could not register Mem\n"), 1u);
    // The first one ended with the request it took, so viNew needs another.
    dying_control_point();
    C14ViRecord* record = w.vi->record();
    C14ViProvCall::viNew(0, C14ChipNum::DUZA, 5, false, &record);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(count_of(w.text(), "C14M exhausted attempts at VI new.\n"), 1u) << "each death a failed attempt";
  });
}

TEST(FpViClient, TheFastPathsViGetsItsCallbacks) {
  in_vi_world([](ViWorld& w) {
    test::C14mDouble c14m(0, {0}, w.vi->record());
    // Opens the VI through the control point and then registers the callbacks. The opening is
    // waited for, the callback requests are not.
    fp_InitializeVi(w.gd);
    ASSERT_NE(w.gd->vi, nullptr);
    EXPECT_EQ(w.gd->vi->record(), w.vi->record()) << "opened over the record the control point handed out";
    // Every code to the default handler, then the four of their own, each
    // with the fast path's global data as the argument.
    for (int waited = 0; waited < 2000 && requests_of(c14m, 0x805).size() < 132; ++waited) ose::delay(1);
    // Because their sender does not wait for callback requests, the loop above gives the control
    // point up to 2000 delays of 1 ms to take all 132 of them before they are read.
    const std::vector<std::vector<uint8_t>> sets = requests_of(c14m, 0x805);
    ASSERT_EQ(sets.size(), 128u + 4u);
    // The handle of the default handler, taken from code 0 and compared with that of the other 127
    // codes.
    const uint32_t all = test::word_at(sets[0], 16);
    for (uint32_t code = 0; code < 128; ++code) {
      EXPECT_EQ(test::word_at(sets[code], 12), code);
      EXPECT_EQ(test::word_at(sets[code], 16), all) << "one handler for every code";
      EXPECT_EQ(test::word_at(sets[code], 20), ose::arena::toWord32(w.gd));
    }
    std::vector<uint32_t> handles{all};
    // These four requests must come after the general pass. In the other order the default handler
    // would be the last one registered for codes 0x12, 0x18, 0x2e and 0x0f.
    for (auto [at, code] : {std::pair{128u, 0x12u}, {129u, 0x18u}, {130u, 0x2eu}, {131u, 0x0fu}}) {
      EXPECT_EQ(test::word_at(sets[at], 12), code);
      EXPECT_EQ(test::word_at(sets[at], 20), ose::arena::toWord32(w.gd));
      handles.push_back(test::word_at(sets[at], 16));
    }
    // std::unique only drops equal neighbours, so the handles are sorted first. Sorting also puts
    // the smallest in front, and if that one is not 0, none of the five is.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end()) << "five handlers, five handles";
    EXPECT_NE(handles.front(), 0u);
    EXPECT_EQ(w.vi->debugLevel, 0u);
    EXPECT_EQ(count_of(w.text(), "C14Vi::debug"), 0u) << "no key: nothing said";
    EXPECT_EQ(test::word_at(c14m.requests.at(0), 16), 5u) << "the fast path's subscriber";
  });
}

// Runs `body` as the process "RD.1.0" with the fatal action's settings of
// `gd`, and waits until it has ended.
void run_to_death(fp_GlobalData* gd, const std::function<void()>& body) {
  const ose::PROCESS rd = ose::create_process(
      ose::OS_PRI_PROC, "RD.1.0",
      [gd, &body] {
        // Published from within the new process and before the body, so that a fatal error in the
        // body already finds these settings.
        fp::fp_publishFatalSettings(gd);
        body();
        // A body that returns without a fatal error leaves its process waiting here. It then does
        // not die, the wait below runs out, and the test fails instead of taking a normal return
        // for a death.
        ose::receive(ose::kAnySignal);
      },
      0, 16, 0, 0, nullptr, 0, 0);
  // Attached before it is started, so that even a process that dies at once is noticed. With a
  // null signal the kernel sends its own OS_ATTACH_SIG.
  ose::attach(nullptr, rd);
  ose::start(rd);
  const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
  // The limit is well above the 60 s of virtual time that a viNew spends on its six failing
  // attempts, so a body that opens the VI still has time to reach its end.
  ose::SIGNAL* dead = ose::receive_w_tmo(200000, death);
  ASSERT_NE(dead, nullptr);
  ose::free_buf(&dead);
}

TEST(FpViClient, NoViIsASliceErrorThatEndsTheProcess) {
  in_vi_world([](ViWorld& w) {
    // Each attempt is answered with a failure, so viNew leaves the record null and fp_InitializeVi
    // has nothing to open.
    test::C14mDouble c14m(0, {1}, w.vi->record());
    fp_GlobalData* gd = w.gd;
    run_to_death(gd, [gd] { fp_InitializeVi(gd); });
    EXPECT_EQ(gd->vi, nullptr);
    EXPECT_EQ(count_of(w.text(), "viNew didn't set vip.  Probably OSE processes are miscommunicating.\n"), 1u)
        << "the open's slice error ends the process";
    EXPECT_TRUE(requests_of(c14m, 0x805).empty()) << "no callbacks set";
  });
}

TEST(FpViClient, TheMemoryStatusIsReportedOnChangeAndQuiescesTheBlockManagers) {
  in_vi_world([](ViWorld& w) {
    // The test puts itself in the place of the control point, so the report 0x875 arrives in its
    // own queue.
    w.gd->c14m = ose::current_process();
    struct Step {
      uint32_t subscriber, slice;
      bool reported;
      bool quiesce;
    };
    // Two rules run side by side. The report depends on the subscriber's status having changed,
    // while the quiescing depends on either status being non-zero now. Hence 1/0 given a second
    // time tells nothing but still quiesces, and the return to 0/0 reports and lifts it.
    const Step steps[] = {
        {0, 0, false, false},                       // as recorded from the start
        {0, 1, false, true},                        // the slice alone: quiesced, nothing told
        {1, 0, true, true},   {1, 0, false, true},  // the same status twice: one report
        {0, 0, true, false},
    };
    for (const Step& s : steps) {
      fp_updateMemStatus(w.gd, s.subscriber, s.slice);
      // A selection list starts with how many signal numbers follow it.
      const ose::SIGSELECT sel[] = {1, 0x875};
      ose::SIGNAL* report = ose::receive_w_tmo(0, sel);
      EXPECT_EQ(report != nullptr, s.reported) << s.subscriber << "/" << s.slice;
      if (report != nullptr) {
        // The signal number and one word, the subscriber's status; the slice's status is not part
        // of it.
        EXPECT_EQ(ose::sigsize(&report), 8u);
        EXPECT_EQ(ose::get32(report, 4), s.subscriber);
        ose::free_buf(&report);
      }
      EXPECT_EQ(w.gd->blockMgrQuiesce, s.quiesce) << s.subscriber << "/" << s.slice;
      EXPECT_EQ(w.gd->subGMinMemStatus, s.subscriber);
      EXPECT_EQ(w.gd->sliceMemStatus, s.slice);
    }
  });
}

// The control point's answer 0x835 with `status` at offset 8, `destination`
// at 12 and `templateId` at 16, as the caller received it from itself.
ose::SIGNAL* tcb_answer(uint32_t destination, uint32_t status = 0, uint32_t templateId = 0) {
  ose::SIGNAL* sig = ose::alloc(28, 0x835);
  ose::put32(sig, 8, status);
  ose::put32(sig, 12, destination);
  ose::put32(sig, 16, templateId);
  // Sent to the caller itself, so the signal bears the caller as its sender. The handler compares
  // that sender with gd->c14m, which the tests set to match or not.
  ose::send(&sig, ose::current_process());
  const ose::SIGSELECT sel[] = {1, 0x835};
  return ose::receive(sel);
}

// The receivers below capture nothing and note their calls here. It outlives a test, so it is
// cleared before use.
std::vector<std::string> g_routed;

TEST(FpPeers, TheTcbAllocationAnswerGoesToTheSideItNames) {
  in_vi_world([](ViWorld& w) {
    g_routed.clear();
    // Handlers get the global data as an arena word and turn it back into a pointer; the word is
    // made once here for all calls.
    const uint32_t user = ose::arena::toWord32(w.gd);
    w.gd->c14m = ose::current_process();
    // free_buf sets the pointer it is given to null, and so the handler can see that this receiver
    // took the signal. The receiver in the second slot leaves its signal alone, and the handler
    // has to free it.
    w.gd->c14viReceivers[0] = [](ose::SIGNAL** sig, fp_GlobalData*) {
      g_routed.push_back("VS keeps");
      ose::free_buf(sig);  // as a receiver that keeps it would, later
    };
    w.gd->c14viReceivers[1] = [](ose::SIGNAL**, fp_GlobalData*) { g_routed.push_back("RS"); };
    // Destination 1 leads to receiver slot 0 and destination 2 to slot 1. A result of 1 means that
    // the signal has been dealt with, so the test does not free it.
    EXPECT_EQ(scpiframe_processC14VISignal(tcb_answer(1), user), 1);
    EXPECT_EQ(scpiframe_processC14VISignal(tcb_answer(2), user), 1) << "freed for the receiver that did not keep it";
    EXPECT_EQ(g_routed, (std::vector<std::string>{"VS keeps", "RS"}));

    ose::SIGNAL* foreign = tcb_answer(1);
    // Changed only after the answer has been received, so the signal's sender is now a process
    // other than the recorded control point. The result 0 leaves the signal with the caller, who
    // frees it.
    w.gd->c14m = ose::current_process() + 1;
    EXPECT_EQ(scpiframe_processC14VISignal(foreign, user), 0);
    ose::free_buf(&foreign);
    EXPECT_EQ(count_of(w.text(), "C14VI SCPI Signal from unexpected sender"), 1u);
    EXPECT_EQ(g_routed.size(), 2u);

    // Another requester (the debug shell's 999) is warned, and a template
    // granted to it goes back; the process lives on.
    w.gd->c14m = ose::current_process();
    // The release names the VI by its index, or 0 while none is open.
    const uint32_t viIndex = w.gd->vi != nullptr ? w.gd->vi->viIndex : 0;
    // With status 0 the template 0x55 was granted and has to be given back; with 3 there is none
    // to return, though the answer holds the same number.
    for (const uint32_t status : {0u, 3u}) {
      SCOPED_TRACE(status);
      ose::SIGNAL* answer = tcb_answer(999, status, 0x55);
      EXPECT_EQ(scpiframe_processC14VISignal(answer, user), 0);
      ose::free_buf(&answer);
      const ose::SIGSELECT sel[] = {1, 0x808};
      ose::SIGNAL* release = ose::receive_w_tmo(0, sel);
      ASSERT_EQ(release != nullptr, status == 0) << "only a granted template is given back";
      if (release == nullptr) continue;
      // The destination 999 and the template id of the answer come back in the release at offsets
      // 8 and 12; the signal number and four words make its 20 bytes.
      const std::vector<uint32_t> words = {ose::get32(release, 4), ose::get32(release, 8), ose::get32(release, 12),
                                           ose::get32(release, 16)};
      EXPECT_EQ(words, (std::vector<uint32_t>{1, 999, 0x55, viIndex}));
      EXPECT_EQ(ose::sigsize(&release), 20u);
      ose::free_buf(&release);
    }
    EXPECT_EQ(count_of(w.text(), "Unknown C14VI SCPI Signal Destination\n"), 2u);
    EXPECT_EQ(count_of(w.text(), "%Error"), 0u) << "a warning, not the fatal error";
  });
}

TEST(FpPeers, TheScpiHeaderAndARefusedSubscription) {
  in_vi_world([](ViWorld& w) {
    ose::SIGNAL* sig = scpisup_InitMsgHdr(0x1902, 40);
    // 24 bytes of header plus the capacity of 40. The fifth word keeps that capacity and the sixth
    // counts the bytes used, which is 0 until the first element is added.
    EXPECT_EQ(ose::sigsize(&sig), 64u);
    const uint32_t expected[] = {0x1902, 0, 0, 0, 40, 0};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(ose::get32(sig, 4 * i), expected[i]) << "word " << i;
    ose::free_buf(&sig);

    fp_GlobalData* gd = w.gd;  // without a name-service client
    // Run in a process of its own, because the refused subscription ends the process that asked
    // for it.
    run_to_death(gd, [gd] { scpisup_Initialize(gd); });
    EXPECT_EQ(count_of(w.text(), "Could not Subscribe for OSM: ezns_rc=1\n"), 1u);
    EXPECT_EQ(count_of(w.text(), "Could not Subscribe for SHC"), 0u) << "the first refusal ends the process";
  });
}

// An OSM request `number` with the opaque data `opaque` (none: no tag 1),
// sent by `osm` to the caller and received there.
ose::SIGNAL* osm_request(ose::PROCESS osm, ose::SIGSELECT number, const std::string& opaque) {
  // A capacity of 128 has room for the longest opaque data used here: 61 bytes with their element
  // header, padded, take 68.
  ose::SIGNAL* sig = scpisup_InitMsgHdr(number, 128);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  if (!opaque.empty())
    scpitlv_AddTLV(bytes, ose::sigsize(&sig), kScpiTlvOpaque, uint16_t(opaque.size()), opaque.data());
  // Sent with `osm` as the sender in place of the caller, so that the intake takes it for a
  // request from the subscriber manager.
  ose::send_w_s(&sig, osm, ose::current_process());
  const ose::SIGSELECT sel[] = {1, number};
  return ose::receive_w_tmo(0, sel);
}

// An answer's tag 1 ("-" for none) and status (~0 for none).
std::pair<std::string, uint32_t> answer_of(const std::vector<uint8_t>& answer) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  std::string opaque = "-";
  // Absence is kept apart from emptiness: the marks "-" and ~0 stay as they were unless the
  // element is found.
  if (scpitlv_GetTLV(answer.data(), uint32_t(answer.size()), kScpiTlvOpaque, &length, &value) == SCPITLV_OK) {
    opaque.assign(reinterpret_cast<const char*>(value), length);
  }
  uint32_t status = ~0u;
  if (scpitlv_GetTLV(answer.data(), uint32_t(answer.size()), kScpiTlvStatus, &length, &value) == SCPITLV_OK) {
    status = ose::get32(value, 0);
  }
  return {opaque, status};
}

TEST(FpRequestIntake, RequestsOfAKindAreWorkedOneAtATimeInArrivalOrder) {
  in_vi_world([](ViWorld& w) {
    test::PeerDouble osm("OSM.5");
    // The intake compares each request's sender with this process; without the entry the requests
    // would be dropped as coming from an unknown OSM.
    w.gd->peers[SCPISUP_OSM].process = osm.pid();
    const scpiframe_StateMachine& sg = w.gd->requestContexts[SCPIFRAME_SG];
    ose::SIGNAL* a = osm_request(osm.pid(), 0x1908, "a");
    // The last argument is the state that the kind enters while the request is in work. As long as
    // that state is not 0, further requests of the kind are queued.
    EXPECT_EQ(scpiframe_takeRequest(w.gd, SCPIFRAME_SG, a, 3), scpiframe_Intake::inWork);
    EXPECT_EQ(sg.state, 3u);
    for (const char* opaque : {"bb", "ccc"}) {
      EXPECT_EQ(scpiframe_takeRequest(w.gd, SCPIFRAME_SG, osm_request(osm.pid(), 0x1909, opaque), 3),
                scpiframe_Intake::queued);
    }
    EXPECT_EQ(sg.waiting.count, 2u);
    std::vector<std::string> worked = {"a"};
    // Each response ends the request in work and lets one waiting request go. Round 0 answers "a"
    // and brings back "bb", round 1 answers "bb" and brings back "ccc", and round 2 answers "ccc"
    // and finds the queue empty. The round number is sent as the status.
    for (int i = 0; i < 3; ++i) {
      scpiframe_sendResponse(w.gd, SCPIFRAME_SG, uint32_t(i));
      EXPECT_EQ(sg.state, 0u);
      EXPECT_EQ(sg.tcbWrite.writeState, 1u);
      ose::SIGNAL* next = ose::receive_w_tmo(0, ose::kAnySignal);
      if (i == 2) {
        EXPECT_EQ(next, nullptr) << "nothing waits";
        break;
      }
      ASSERT_NE(next, nullptr);
      // The original sender must survive the re-sending, because the request passes through the
      // same check of the sender when it is taken a second time.
      EXPECT_EQ(ose::sender(&next), osm.pid()) << "re-sent under its first sender";
      EXPECT_EQ(ose::receive_w_tmo(0, ose::kAnySignal), nullptr) << "one per completion";
      uint16_t length = 0;
      const uint8_t* value = nullptr;
      scpitlv_GetTLV(reinterpret_cast<uint8_t*>(next), ose::sigsize(&next), kScpiTlvOpaque, &length, &value);
      worked.emplace_back(reinterpret_cast<const char*>(value), length);
      // A re-sent request is not in work by itself; it has to be taken again just as a new one.
      EXPECT_EQ(scpiframe_takeRequest(w.gd, SCPIFRAME_SG, next, 3), scpiframe_Intake::inWork);
    }
    EXPECT_EQ(worked, (std::vector<std::string>{"a", "bb", "ccc"}));
    // Lets the peer's process run, so that it can collect the three answers.
    ose::delay(1);
    ASSERT_EQ(osm.received.size(), 3u);
    const std::pair<std::string, uint32_t> expected[] = {{"a", 0}, {"bb", 1}, {"ccc", 2}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(answer_of(osm.received[i]), expected[i]) << i;
      // The header of 24 bytes and the answer's capacity, sent in full however little of it is
      // used.
      EXPECT_EQ(osm.received[i].size(), 88u) << "a capacity of 64";
    }
    EXPECT_EQ(test::word_at(osm.received[0], 0), 0x1908u);
    EXPECT_EQ(test::word_at(osm.received[1], 0), 0x1909u);
  });
}

TEST(FpRequestIntake, AnswersWithoutOpaqueDataOrTooMuchOfItAreSentAsFarAsTheyGo) {
  in_vi_world([](ViWorld& w) {
    test::PeerDouble osm("OSM.5");
    w.gd->peers[SCPISUP_OSM].process = osm.pid();
    // An answer holds 64 bytes, and an element takes 4 bytes of header plus its value, padded to a
    // multiple of 4. 61 bytes would need 68, so only the status goes out. 54 bytes take 60 and
    // leave 4, too few for the 8 of the status, so the opaque data goes out alone.
    const struct {
      std::string opaque;
      std::pair<std::string, uint32_t> answer;
      const char* warning;
    } cases[] = {
        {"", {"-", 4}, "SCPI Opaque Data Not Found: tlvRtn=3\n"},
        {std::string(61, 'x'), {"-", 4}, "Could not add SCPI Opaque Data: tlvRtn=2\n"},
        {std::string(54, 'y'), {std::string(54, 'y'), ~0u}, "Could not add Response: tlvRtn=2\n"},
    };
    for (const auto& c : cases) {
      osm.received.clear();
      ose::SIGNAL* request = osm_request(osm.pid(), 0x1910, c.opaque);
      ASSERT_EQ(scpiframe_takeRequest(w.gd, SCPIFRAME_SBLOCK, request, 1), scpiframe_Intake::inWork);
      // Neither element that fails holds back the answer: it is sent with what did fit, and the
      // warning tells which one is absent.
      scpiframe_sendResponse(w.gd, SCPIFRAME_SBLOCK, 4);
      ose::delay(1);
      ASSERT_EQ(osm.received.size(), 1u) << c.warning;
      EXPECT_EQ(test::word_at(osm.received[0], 0), 0x190eu) << "a policy-memory copy is answered as the SBlock's";
      EXPECT_EQ(answer_of(osm.received[0]), c.answer) << c.warning;
      EXPECT_EQ(count_of(w.text(), c.warning), 1u) << c.warning;
    }
  });
}

TEST(FpRequestIntake, ARequestFromAnotherThanTheKnownOsmIsNotAnswered) {
  in_vi_world([](ViWorld& w) {
    // Two subscriber managers exist at once, of which only `current` is recorded as the peer.
    test::PeerDouble stale("OSM.5"), current("OSM.5", 0, "OSM.5.new");
    w.gd->peers[SCPISUP_OSM].process = current.pid();
    ose::SIGNAL* request = osm_request(stale.pid(), 0x1902, "a");
    // "dropped" leaves the signal with the caller, which frees it, whereas requests that are in
    // work or queued are not freed by the tests.
    EXPECT_EQ(scpiframe_takeRequest(w.gd, SCPIFRAME_VS, request, 1), scpiframe_Intake::dropped);
    ose::free_buf(&request);
    // The state stays 0, so a stranger's request does not block the next proper one.
    EXPECT_EQ(w.gd->requestContexts[SCPIFRAME_VS].state, 0u);
    EXPECT_EQ(count_of(w.text(), "OSM request from unknown OSM\n"), 1u);
    ose::delay(1);
    EXPECT_TRUE(stale.received.empty());
    EXPECT_TRUE(current.received.empty());
  });
}

TEST(FpScpiFrame, ElementsArePaddedAndAppendedOnlyWithinTheCapacity) {
  in_vi_world([](ViWorld&) {
    ose::SIGNAL* sig = scpisup_InitMsgHdr(0x1902, 64);
    auto* bytes = reinterpret_cast<uint8_t*>(sig);
    const uint32_t size = ose::sigsize(&sig);
    const uint8_t value[16] = {1, 2, 3};
    ASSERT_EQ(scpitlv_AddTLV(bytes, size, 20, 3, value), SCPITLV_OK);
    ASSERT_EQ(scpitlv_AddTLV(bytes, size, 21, 0, nullptr), SCPITLV_OK);
    // The first element is 4 bytes of header and 3 of value, padded from 7 to 8. The second has no
    // value and takes its header alone, which makes 12 together.
    EXPECT_EQ(ose::get32(sig, 20), 12u) << "3 bytes take 8, a flag 4";
    // A tag is 16 bits with the high byte first, and the padding puts the second one on a multiple
    // of 4.
    EXPECT_EQ(uint32_t(bytes[24 + 8]) << 8 | bytes[24 + 9], 21u) << "the next tag at offset 8";
    const struct {
      uint32_t used;
      int result;
    } cases[] = {{48, SCPITLV_NO_ROOM}, {44, SCPITLV_OK}};
    for (const auto& c : cases) {
      // Overwrites the count of used bytes to test the limit directly. An element with a 16-byte
      // value takes 20: from 44 it ends exactly at the capacity of 64 and fits, from 48 it would
      // end at 68 and is refused.
      ose::put32(sig, 20, c.used);
      EXPECT_EQ(scpitlv_AddTLV(bytes, size, 22, 16, value), c.result) << c.used;
    }
    ose::free_buf(&sig);
  });
}

// Answers the VI's command `index` with status `status` and, at offset 24,
// `word`, served at once.
void answer_command(CallbackLog* vi, size_t index, uint32_t status, uint32_t word = 0) {
  std::vector<uint8_t> bytes(28, 0);
  // The status takes the five low bits of the upper half of the word at offset 16, hence the mask
  // 0x1F and the shift by 16.
  ose::put32(bytes.data(), 16, (status & 0x1F) << 16);
  ose::put32(bytes.data(), 24, word);
  const test::C14ViDouble::Command& command = vi->commands.at(index);
  // Callback, user and handle are those recorded with the command, so the answer takes the way a
  // real one would. The reference is not used after respCall, whose callback may issue further
  // commands and so grow the list.
  vi->queueResponse(bytes, command.callback, command.user, command.userHandle);
  vi->respCall();
}

std::vector<std::string> g_stream_results;

// A shared stream created with id 0x123 on the world's VI.
FPSharedStreamMM& created_stream(ViWorld& w, fpssmm_callback initCb) {
  w.gd->vi = w.vi;
  // Set before initialize, because the stream sends its creation command through the global data's
  // VI.
  FPSharedStreamMM& stream = w.gd->sharedStream;
  stream.initialize(w.gd, initCb, nullptr);
  EXPECT_EQ(w.vi->commands.at(0).msg, (std::vector<uint8_t>{0x43, 0xC0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The top byte 0xAB is there to be dropped; a stream id that kept it would not pass the next
  // check.
  answer_command(w.vi, 0, 0, 0xAB000123);
  EXPECT_EQ(stream.streamId, 0x123u) << "the low 24 bits";
  return stream;
}

void record_init(fp_GlobalData*, void*, bool success) { g_stream_results.push_back(success ? "up" : "failed"); }

std::vector<std::pair<uint32_t, uint32_t>> free_list(const FPSharedStreamMM& stream) {
  std::vector<std::pair<uint32_t, uint32_t>> list;
  // The entries are half-open ranges, the end being the first position that no longer belongs to
  // them.
  for (const _fpssmm_list_s* e = stream.freeList(); e != nullptr; e = e->next) list.emplace_back(e->start, e->end);
  return list;
}

TEST(FpSharedStream, ChunksAreTakenFirstFitAndCoalesceWhenFreedInEitherOrder) {
  // Freeing in either order has to join with neighbours on both sides. With ten first, the list is
  // 0-10 and 30 onwards until twenty closes the gap; with twenty first, 10-30 joins what follows
  // and ten is then put in front. Both end in one range.
  for (bool firstFreedFirst : {true, false}) {
    in_vi_world([&](ViWorld& w) {
      g_stream_results.clear();
      FPSharedStreamMM& stream = created_stream(w, record_init);
      EXPECT_EQ(g_stream_results, std::vector<std::string>{"up"});
      EXPECT_EQ(free_list(stream), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0xFFFFFFFF}}));
      _fpssmm_chunk_s ten, twenty;
      ASSERT_TRUE(stream.allocChunk(10, ten));
      ASSERT_TRUE(stream.allocChunk(20, twenty));
      EXPECT_EQ(std::make_pair(ten.start, ten.end), std::make_pair(0u, 10u));
      EXPECT_EQ(std::make_pair(twenty.start, twenty.end), std::make_pair(10u, 30u));
      // A chunk is freed only if both its start and its end match one allocation. 0-30 spans two
      // of them, and 10-20 starts at one but ends too early, so the free list stays as it was.
      EXPECT_FALSE(stream.freeChunk({0, 30})) << "no such allocated chunk";
      EXPECT_FALSE(stream.freeChunk({10, 20}));
      EXPECT_EQ(free_list(stream), (std::vector<std::pair<uint32_t, uint32_t>>{{30, 0xFFFFFFFF}}));
      EXPECT_TRUE(stream.freeChunk(firstFreedFirst ? ten : twenty));
      EXPECT_TRUE(stream.freeChunk(firstFreedFirst ? twenty : ten));
      EXPECT_EQ(free_list(stream), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0xFFFFFFFF}}))
          << (firstFreedFirst ? "first freed first" : "second freed first");
      EXPECT_EQ(stream.allocatedList(), nullptr);
    });
  }
}

TEST(FpSharedStream, WritesAreCutToTheirChunkOrTo511Characters) {
  in_vi_world([](ViWorld& w) {
    FPSharedStreamMM& stream = created_stream(w, record_init);
    _fpssmm_chunk_s chunk;
    // The flag true makes printfChunk allocate the chunk itself, sized by the text as cut. Text
    // over 511 characters is shortened and still counts as a success, so a caller cannot tell the
    // cut from the result.
    ASSERT_TRUE(stream.printfChunk(chunk, true, nullptr, nullptr, "%s", std::string(600, 'z').c_str()));
    ASSERT_EQ(w.vi->commands.size(), 2u);
    EXPECT_EQ(chunk.end - chunk.start, 511u);
    // The low bits of the first word, 0x1FF, are the length of 511; the word at offset 8 is the
    // stream's id.
    EXPECT_EQ(test::word_at(w.vi->commands[1].msg, 0), 0x4BA001FFu);
    EXPECT_EQ(test::word_at(w.vi->commands[1].msg, 8), 0x123u);
    EXPECT_EQ(w.vi->commands[1].dma, std::vector<uint8_t>(511, 'z'));
    EXPECT_EQ(w.vi->commands[1].flags, C14Vi::kCDma) << "by DMA: more than a command carries inline";
    EXPECT_EQ(w.vi->registered.back().second, 512u) << "the whole text area";
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    _fpssmm_chunk_s four;
    ASSERT_TRUE(stream.allocChunk(4, four));
    // A chunk already allocated has a firm size: 8 bytes or 5 characters for a chunk of 4 are
    // refused outright and not shortened, and no command goes out.
    EXPECT_FALSE(stream.writeChunk(four, false, false, nullptr, nullptr, data, 8));
    EXPECT_FALSE(stream.printfChunk(four, false, nullptr, nullptr, "%s", "12345"));
    EXPECT_EQ(w.vi->commands.size(), 2u) << "nothing sent";
    ASSERT_TRUE(stream.writeChunk(four, false, false, nullptr, nullptr, data, 4));
    // The word at offset 12 is the position in the stream, here right behind the 511 characters
    // written first.
    EXPECT_EQ(test::word_at(w.vi->commands[2].msg, 12), four.start);
    EXPECT_EQ(w.vi->commands[2].dma, (std::vector<uint8_t>{1, 2, 3, 4}));
    answer_command(w.vi, 1, 0);
    answer_command(w.vi, 2, 0);
    // The answer to the creation, given in created_stream, and the two to the writes.
    EXPECT_EQ(w.vi->respShared, 3u) << "each response acknowledged";
  });
}

TEST(FpSharedStream, TheConstantTextsLieInTheirChunksByteForByte) {
  in_vi_world([](ViWorld& w) {
    // fp_fpssmmInitCb writes the constant texts as soon as the creation is answered, so all the
    // write commands are there when this returns.
    FPSharedStreamMM& stream = created_stream(w, fp_fpssmmInitCb);
    const FPSharedStreamMM& s = stream;
    std::vector<std::pair<const _fpssmm_chunk_s*, std::string>> expected;
    for (uint32_t suite : {3u, 4u, 5u, 8u, 9u, 10u, 47u, 98u, 100u}) {
      expected.emplace_back(fp_tlsCipherChunk(w.gd, suite),
                            std::string("SSLClientCipher: ") + tls_suiteToString(suite) + "\r\n");
    }
    expected.emplace_back(&s.connectionClose, "Connection: close\r\n");
    expected.emplace_back(&s.connectionKeepAlive, "Connection: keep-alive\r\n");
    expected.emplace_back(&s.ftpResourceUnavailable, "421 Resource Unavailable. Closing control connection.\r\n");
    expected.emplace_back(&s.ftpAbort, "ABOR\r\n");
    // One creation and 13 writes: nine cipher lines and four fixed texts.
    ASSERT_EQ(w.vi->commands.size(), 1 + expected.size());
    uint32_t at = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& [chunk, text] = expected[i];
      ASSERT_NE(chunk, nullptr) << text;
      // The chunks lie end to end from position 0 in the order written, so each must start where
      // the one before it ended.
      EXPECT_EQ(chunk->start, at) << text;
      EXPECT_EQ(chunk->end - chunk->start, text.size()) << text;
      EXPECT_EQ(test::word_at(w.vi->commands[1 + i].msg, 12), chunk->start) << text;
      EXPECT_EQ(std::string(w.vi->commands[1 + i].dma.begin(), w.vi->commands[1 + i].dma.end()), text);
      at = chunk->end;
    }
    // A suite for which no line was written has no chunk, so callers must expect null.
    EXPECT_EQ(fp_tlsCipherChunk(w.gd, 6), nullptr);
    // Begins at 1, since command 0, the creation, has been answered already.
    for (size_t i = 1; i < w.vi->commands.size(); ++i) answer_command(w.vi, i, 0);
  });
}

void record_write(fp_GlobalData*, void*, bool success) {
  g_stream_results.push_back(success ? "written" : "not written");
}

TEST(FpSharedStream, AFailedCreationIsWarnedAndAFailedWriteIsFatal) {
  in_vi_world([](ViWorld& w) {
    w.gd->vi = w.vi;
    w.gd->sharedStream.initialize(w.gd, fp_fpssmmInitCb, nullptr);
    // The answer has an id in it, yet with a status other than 0 it is not taken over and the
    // stream keeps id 0.
    answer_command(w.vi, 0, 3, 0x123);
    EXPECT_EQ(w.gd->sharedStream.streamId, 0u);
    EXPECT_EQ(count_of(w.text(), "%Warning: FPSSMM Initialized with failure status\n"), 1u);
    EXPECT_EQ(w.vi->commands.size(), 1u) << "nothing written";

    g_stream_results.clear();
    fp_GlobalData* gd = w.gd;
    CallbackLog* vi = w.vi;
    run_to_death(gd, [gd, vi] {
      FPSharedStreamMM& stream = gd->sharedStream;
      // Brings the stream up directly, without a creation command, so that the write can be
      // issued.
      stream.createStreamCb(0x77);
      _fpssmm_chunk_s chunk;
      stream.printfChunk(chunk, true, record_write, nullptr, "%s", "text");
      // The command just issued is the last one recorded. Its failing status ends this process,
      // and run_to_death waits for exactly that.
      answer_command(vi, vi->commands.size() - 1, 2);
    });
    EXPECT_EQ(count_of(w.text(), "Non-OK Write return Status: NOBUFF\n"), 1u);
  });
}

// A block manager of 10 buffers a block, min 1, max 3, on the card's memory
// service (its regions in `regions`).
void with_block_mgr(const std::function<void(ViWorld&, BlockMgr&, appmgr::RegionTable&)>& body) {
  in_vi_world([&](ViWorld& w) {
    appmgr::RegionTable regions;
    const ose::PROCESS service = appmgr::start_memory_service(regions);
    const ose::PROCESS cleanup = appmgr::start_memory_cleanup(regions);
    {
      // The inner scope ends the manager before the services are stopped, because its destructor
      // gives the regions back and needs them running for that.
      BlockMgr m;
      m.initialize(32, 10, "test_blk", false, true, nullptr);
      m.setCapacity(1, 3);
      body(w, m, regions);
    }
    ose::kill_proc(cleanup);
    ose::kill_proc(service);
  });
}

std::vector<uint32_t> lists_of(const BlockMgr& m) {
  std::vector<uint32_t> lengths;
  for (uint32_t l = 0; l < BlockMgr::LISTS; ++l) lengths.push_back(m.listLength(BlockMgr::List(l)));
  return lengths;  // GM Full, Variable, Empty, NG Full, Variable, Empty
}

std::vector<void*> take(BlockMgr& m, int n) {
  std::vector<void*> taken;
  // A refused buffer is stored as null as well, so the list is always `n` long.
  for (int i = 0; i < n; ++i) taken.push_back(m.allocBuf());
  return taken;
}

TEST(FpBlockMgr, BlocksAboveTheMinimumComeOnDemandAndGoAfterTheirIdleTime) {
  with_block_mgr([](ViWorld&, BlockMgr& m, appmgr::RegionTable& regions) {
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{1, 0, 0, 0, 0, 0})) << "the guaranteed block";
    std::vector<void*> bufs = take(m, 25);
    // The list names tell how many buffers are still free: "Full" has all of them, "Variable" some
    // and "Empty" none. 25 buffers use up the guaranteed block and one more, and take 5 of a
    // third, which gives Empty, NG Empty and NG Variable.
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{0, 0, 1, 0, 1, 1}));
    EXPECT_EQ(m.blockCount, 3u);
    for (void* b : take(m, 5)) bufs.push_back(b);
    for (void* b : bufs) EXPECT_NE(b, nullptr);
    // The maximum of 3 blocks with 10 buffers each is reached.
    EXPECT_EQ(m.allocBuf(), nullptr) << "the 31st";
    EXPECT_EQ(m.bufPeak, 30u);
    EXPECT_EQ(regions.regions.size(), 3u);
    for (void* b : bufs) m.freeBuf(b);
    // Freed blocks are kept at first: the guaranteed one and both others are entirely free but
    // still held.
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{1, 0, 0, 2, 0, 0}));
    m.maintenance();
    // One millisecond is 100,000 ticks, so 33 of them stay just within the idle time and the 34th
    // goes beyond it. Only then does maintenance release the two blocks above the minimum; the
    // guaranteed one stays however long it is idle.
    ose::delay(33);  // 3,300,000 ticks: not more than the idle time
    m.maintenance();
    EXPECT_EQ(m.blockCount, 3u);
    ose::delay(1);
    m.maintenance();
    EXPECT_EQ(m.blockCount, 1u);
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(regions.regions.size(), 1u) << "the regions given back";
    EXPECT_EQ(m.bufsInUse, 0u);
  });
}

TEST(FpBlockMgr, CapacityChangesMoveAndReleaseBlocks) {
  with_block_mgr([](ViWorld&, BlockMgr& m, appmgr::RegionTable&) {
    std::vector<void*> bufs = take(m, 25);
    // Lowering the maximum below the three blocks held takes nothing away from their users. The
    // surplus is released when a block becomes entirely free, here once buffers 20 to 24 are back.
    m.setCapacity(1, 2);
    for (int i = 24; i >= 20; --i) m.freeBuf(bufs[size_t(i)]);  // the partly used NG block empties
    EXPECT_EQ(m.blockCount, 2u) << "released as it emptied, above the maximum";
    m.setCapacity(1, 5);
    // Both remaining blocks are used up, so buffers 25 to 34 fill one new block and 35 to 39 start
    // another.
    for (void* b : take(m, 15)) bufs.push_back(b);  // two new NG blocks: 10 and 5 of them
    ASSERT_EQ(m.blockCount, 4u);
    for (size_t i = 25; i < 40; ++i) ASSERT_NE(bufs[i], nullptr);
    for (size_t i = 25; i < 35; ++i) m.freeBuf(bufs[i]);  // the NG block of 10 entirely free again
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{0, 0, 1, 1, 1, 1}));
    // Raising the minimum to 5 turns the three NG blocks into guaranteed ones and adds one. Full
    // then counts the turned free block and the new one, Variable the one with 5 taken, and Empty
    // the two used up.
    m.setCapacity(5, 5);
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{2, 1, 2, 0, 0, 0})) << "NG Empty, Variable, Full turned, one new";
    EXPECT_EQ(m.blockCount, 5u);
    m.setCapacity(1, 5);
    // Of the five guaranteed blocks, the two free ones are released and two of those in use turn
    // back to NG, leaving one guaranteed. No buffer in use moves.
    EXPECT_EQ(lists_of(m), (std::vector<uint32_t>{0, 0, 1, 0, 1, 1}))
        << "the free ones released, then a variable and a used one turned";
    EXPECT_EQ(m.blockCount, 3u);
    // One buffer from each of the three blocks kept: the first guaranteed one, the first NG one
    // and the block begun with buffer 35.
    for (size_t i : {size_t(0), size_t(10), size_t(35)}) EXPECT_TRUE(m.ownsInUse(bufs[i])) << i;
  });
}

// A buffer's state is told wherever the free ones stand: alone on the
// block's free list, at its head, in its middle, at its tail, or taken
// again; an address inside a buffer is no buffer at all.
TEST(FpBlockMgr, OwnsInUseTellsEachBufferWhereverItStandsOnTheFreeList) {
  with_block_mgr([](ViWorld&, BlockMgr& m, appmgr::RegionTable&) {
    std::vector<void*> bufs = take(m, 10);  // the guaranteed block, full
    std::vector<bool> inUse(10, true);
    struct Step {
      const char* what;
      bool take;     // allocBuf, else freeBuf of `index`
      size_t index;  // the buffer freed, or the one allocBuf must give
    };
    // The free list is last in, first out. After 4, 7 and 1 are freed it reads 1, 7, 4, so the
    // next allocation must give 1. Then 9 goes in front and is the next to be given.
    const Step steps[] = {
        {"4 freed, alone on the free list", false, 4},
        {"7 freed, 4 at the tail", false, 7},
        {"1 freed, 7 in the middle", false, 1},
        {"1 taken again from the head", true, 1},
        {"9 freed at the head", false, 9},
        {"9 taken again", true, 9},
    };
    for (const Step& step : steps) {
      if (step.take) {
        ASSERT_EQ(m.allocBuf(), bufs[step.index]) << step.what;
      } else {
        m.freeBuf(bufs[step.index]);
      }
      // Keeps the expected state of all ten, so each step also checks that the buffers it did not
      // touch still read as before.
      inUse[step.index] = step.take;
      for (size_t i = 0; i < bufs.size(); ++i)
        EXPECT_EQ(m.ownsInUse(bufs[i]), inUse[i]) << step.what << ", buffer " << i;
    }
    EXPECT_FALSE(m.ownsInUse(static_cast<uint8_t*>(bufs[2]) + 8)) << "inside a buffer";
    EXPECT_FALSE(m.ownsInUse(static_cast<uint8_t*>(bufs[4]) + 8)) << "inside a free one";
  });
}

TEST(FpBlockMgr, QuiesceServesGuaranteedBlocksOnlyAndASecondInitializeChangesNothing) {
  with_block_mgr([](ViWorld& w, BlockMgr& m, appmgr::RegionTable&) {
    // Set before the first allocation. The guaranteed block still serves its 10 buffers, while the
    // eleventh, which would need a new block, is refused although the maximum is 3.
    m.quiesce = 1;
    std::vector<void*> bufs = take(m, 10);
    EXPECT_EQ(m.allocBuf(), nullptr);
    EXPECT_EQ(m.blockCount, 1u);
    EXPECT_TRUE(m.ownsInUse(bufs[3]));
    m.freeBuf(bufs[3]);
    EXPECT_FALSE(m.ownsInUse(bufs[3]));
    EXPECT_FALSE(m.ownsInUse(&m));
    // The arguments differ from the first call throughout, so any value taken over would show in
    // the checks below.
    m.initialize(64, 20, "other", true, false, w.vi);
    EXPECT_EQ(count_of(w.text(), "Attempting to initialize BlockMgr more than once\n"), 1u);
    EXPECT_EQ(m.bufSize, 32u);
    EXPECT_EQ(m.bufsPerBlock, 10u);
    EXPECT_STREQ(m.name, "test_blk");
    EXPECT_EQ(m.vi, nullptr);
  });
}

TEST(FpBlockMgr, ARegionHasAtLeastOneByteOfSlack) {
  // Each buffer costs its control record plus its bytes, and a block has one header on top.
  const uint32_t perBuf = uint32_t(sizeof(bufctl)) + 32, head = uint32_t(sizeof(blkctl));
  const uint32_t exact = (8192 - head) / perBuf;  // buffers that fill pages exactly, when they do
  const struct {
    uint32_t bufSize, bufs, bytes;
  } cases[] = {
      {32, 10, 4096},
      {32, 1, 4096},
      {(4096 - head) - uint32_t(sizeof(bufctl)), 1, 8192},  // exactly one page: a whole page more
      {32, exact, (perBuf * exact + head) / 4096 * 4096 + 4096},
  };
  // The size is rounded down to whole pages and one page is added, so something is always left
  // over. In the third case header, control record and buffer make exactly 4096, which gives 8192
  // and not 4096.
  for (const auto& c : cases) EXPECT_EQ(bufblk_regionSize(c.bufSize, c.bufs), c.bytes) << c.bufSize << " x " << c.bufs;
  // A block of no buffers is refused with null, which the manager has to take as a block it could
  // not get.
  EXPECT_EQ(bufblk_allocBlock(32, 0, 0, 0, "none", false, true), nullptr) << "no empty regions";
}

// The memory service of the card for `body`.
void with_regions(const std::function<void(ViWorld&)>& body, uint32_t platform = 5) {
  in_vi_world(
      [&](ViWorld& w) {
        appmgr::RegionTable regions;
        const ose::PROCESS service = appmgr::start_memory_service(regions);
        const ose::PROCESS cleanup = appmgr::start_memory_cleanup(regions);
        body(w);
        ose::kill_proc(cleanup);
        ose::kill_proc(service);
      },
      platform);
}

// Does nothing; the tests only check that this function was passed on with each posted buffer.
void gor_response(C14Vi*, void*, C14RespWrap*, void*) {}

TEST(FpBlockMgr, TheGocSupplyPostsUpToItsLimitAndCountsWhatComesBack) {
  with_regions([](ViWorld& w) {
    auto* handle = reinterpret_cast<void*>(uintptr_t(7));
    {
      GORBlkMgr srp(6, handle, gor_response);
      // Set before setGOCCapacity, which posts buffers at once and sends this pointer along with
      // each.
      srp.callbackUser = w.gd;
      srp.initialize(1024, 40, "gor_blk_srp", true, true, w.vi);
      // One block holds 40 buffers, but only the limit of 30 are posted, each with its 1024 bytes
      // as the command's DMA.
      srp.setGOCCapacity(1, 1, 30);
      EXPECT_EQ(srp.gocsInFlight, 30);
      ASSERT_EQ(w.vi->commands.size(), 30u);
      for (const auto& c : w.vi->commands) {
        EXPECT_EQ(c.msg, (std::vector<uint8_t>{0x62, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(c.dma.size(), 1024u);
        EXPECT_EQ(c.user, w.gd);
        EXPECT_EQ(c.userHandle, handle);
        EXPECT_EQ(c.callback, gor_response);
      }
      EXPECT_EQ(w.vi->registered.size(), 1u) << "its one block registered";
    }
    // Forgets the 30 commands of the first supply, so that only those of the small one are
    // counted.
    w.vi->commands.clear();
    GORBlkMgr small(6, handle, gor_response);
    small.initialize(64, 10, "gor_small", true, true, w.vi);
    // The limit is 30, but one block of 10 is all it may have. It posts those 10 and warns twice:
    // once for the buffer it could not get and once for the supply left short.
    small.setGOCCapacity(1, 1, 30);
    EXPECT_EQ(small.gocsInFlight, 10);
    EXPECT_EQ(w.vi->commands.size(), 10u);
    EXPECT_EQ(count_of(w.text(), "Unable to get GOC buffer!: gocsInFlight=10\n"), 1u);
    EXPECT_EQ(count_of(w.text(), "Unable to load all GOCS! maxGocsInFlight=30\n"), 1u);

    fp_GlobalData* gd = w.gd;
    GORBlkMgr* none = &small;
    // Puts the count where the next returned buffer would take it below zero. That is a fatal
    // error, so it runs in a process of its own, and the count is left at 0.
    none->gocsInFlight = 0;
    run_to_death(gd, [none] { none->reclaimBuf(); });
    EXPECT_EQ(none->gocsInFlight, 0);
    EXPECT_EQ(count_of(w.text(), "%Error: gocsInFlight count went negative!\n"), 1u);
  });
}

// GOCs due while no block could be had (quiesced, no guaranteed block) go
// once a guaranteed block is there, up to the limit and no further.
TEST(FpBlockMgr, GocsThatFoundNoBufferGoOnceGuaranteedBuffersAreFree) {
  with_regions([](ViWorld& w) {
    GORBlkMgr srp(6, nullptr, gor_response);
    srp.initialize(1024, 40, "gor_blk_srp", true, true, w.vi);
    srp.quiesce = 1;
    // A minimum of 0 gives no guaranteed block, and while quiesced the manager may not fetch one
    // on demand, so none of the 5 can be posted.
    srp.setGOCCapacity(0, 1, 5);
    EXPECT_EQ(srp.gocsInFlight, 0);
    srp.refillGocs();
    EXPECT_EQ(w.vi->commands.size(), 0u) << "no guaranteed buffer yet";
    // A guaranteed block is fetched even while quiesced. Raising the minimum does not post
    // anything in this test; the refill that follows does.
    srp.setCapacity(1, 1);
    srp.refillGocs();
    EXPECT_EQ(srp.gocsInFlight, 5);
    EXPECT_EQ(w.vi->commands.size(), 5u);
    // Five are in flight already, so a refill without need sends nothing and can be repeated
    // freely.
    srp.refillGocs();
    EXPECT_EQ(w.vi->commands.size(), 5u) << "the limit holds";
  });
}

TEST(FpBlockMgr, TheTransformThrottleClosesAndReopensTheDleGate) {
  with_regions([](ViWorld& w) {
    DleGorBlkMgr dle;
    dle.init(64, 3, "gor_blk_dle", w.vi, gor_response);
    ASSERT_EQ(w.vi->commands.size(), 3u) << "every buffer posted at the open";
    EXPECT_EQ(test::word_at(w.vi->commands[0].msg, 0), 0x22A00000u);
    EXPECT_EQ(w.vi->commands[0].flags, C14Vi::kRDma) << "the buffer is the return's DMA, its length with it";
    ASSERT_NE(dle.lists[BlockMgr::GM_EMPTY], nullptr);
    // Works out buffer addresses from the block's layout: the header first, then each buffer
    // behind its own control record, so neighbours lie sizeof(bufctl) + 64 apart. The block is on
    // the Empty list because all three buffers are posted.
    auto* first = reinterpret_cast<uint8_t*>(dle.lists[BlockMgr::GM_EMPTY] + 1) + sizeof(bufctl);
    void* consumed[2] = {first, first + sizeof(bufctl) + 64};  // two buffers whose GORs came back
    // Declared after the DLE manager, so it is destroyed before it; it works on that manager's
    // gate.
    XFormBlkMgr xform;
    xform.init(64, 5, "xform_blk", w.vi, &dle);
    // The gate has its limit at 3, the number of DLE buffers. Going from 5 free to 3 keeps it
    // open; the third one taken leaves 2 and closes it.
    std::vector<void*> taken = {xform.getXFormBuf(), xform.getXFormBuf()};
    EXPECT_EQ(dle.gateOpen, 1u) << "5, then 4 free";
    taken.push_back(xform.getXFormBuf());
    EXPECT_EQ(dle.gateOpen, 0u) << "fell from 3, the DLE's buffers";
    EXPECT_EQ(dle.gateCloses, 1u);
    EXPECT_EQ(xform.freeCount, 2u);
    // While the gate is closed, a returned buffer goes back to the free ones and is not posted, so
    // the count in use falls from 3 to 2.
    dle.refreshGoc(consumed[0]);
    EXPECT_EQ(w.vi->commands.size(), 3u) << "freed while closed";
    EXPECT_EQ(dle.bufsInUse, 2u);
    xform.freeXFormBuf(taken.back());
    EXPECT_EQ(dle.gateOpen, 1u) << "back to 3 free";
    // The opening at the start counts as the first, so this one is the second.
    EXPECT_EQ(dle.gateOpens, 2u);
    EXPECT_EQ(w.vi->commands.size(), 4u) << "the free DLE buffer posted";
    EXPECT_EQ(dle.bufsInUse, 3u);
    dle.refreshGoc(consumed[1]);
    EXPECT_EQ(w.vi->commands.size(), 5u) << "posted again while open";
    // Hands back the two still out before the manager ends.
    for (size_t i = 0; i < 2; ++i) xform.freeXFormBuf(taken[i]);
  });
}

// The test hook `number` with two words, handled and its answer taken.
std::vector<uint32_t> test_hook(fp_GlobalData* gd, ose::SIGSELECT number, uint32_t first = 0, uint32_t second = 0) {
  ose::SIGNAL* sig = ose::alloc(12, number);
  ose::put32(sig, 4, first);
  ose::put32(sig, 8, second);
  // The test sends the request to itself, so it is the sender to whom the hook's answer goes.
  ose::send(&sig, ose::current_process());
  const ose::SIGSELECT sel[] = {1, number};
  sig = ose::receive(sel);
  EXPECT_EQ(fp_testBlkMgrSignal(sig, ose::arena::toWord32(gd)), 1) << "kept: answered";
  ose::SIGNAL* answer = ose::receive_w_tmo(0, sel);
  // Not every hook answers: the one that frees a buffer gives an empty list, so callers must not
  // read words from it.
  if (answer == nullptr) return {};
  std::vector<uint32_t> words = {ose::get32(answer, 0), ose::get32(answer, 4)};
  ose::free_buf(&answer);
  return words;
}

// What `m` prints of itself through a print function.
std::string dumped(const BlockMgr& m, bool detailed) {
  // The capture is shared by all tests and only grows, so it is emptied before each dump.
  test::g_scpi_printed.clear();
  m.dump(test::scpi_capture, detailed);
  return test::g_scpi_printed;
}

TEST(FpBlockMgr, TheDumpGivesTheFiguresAndEveryBlockOfEachList) {
  with_block_mgr([](ViWorld&, BlockMgr& m, appmgr::RegionTable&) {
    const std::vector<void*> bufs = take(m, 25);
    // Set only after the 25 buffers are taken; set earlier, it would have held them to the 10 of
    // the guaranteed block.
    m.quiesce = 1;
    const std::string brief = dumped(m, false);
    EXPECT_EQ(brief,
              "Block Manager Info for \"test_blk\"\n"
              "BufSize=32, NumBufsPerBlock=10\n"
              "Buf Usage=25, Buf Peak=25\n"
              "Min=1, Max=3, Block Usage=3, Block Peak=3, Quiesce=true, Global=false, Cacheable=true\n");
    const std::string text = dumped(m, true);
    ASSERT_EQ(text.substr(0, brief.size()), brief);
    std::string lists;
    for (const char* title : {"GM Full List:\n--\n--\n", "GM Variable List:\n--\n--\n",
                              "GM Empty List:\n--\n  addr=", "NG Full List:\n--\n--\n",
                              "NG Variable List:\n--\n  addr=", "NG Empty List:\n--\n  addr="}) {
      const size_t at = text.find(title);
      ASSERT_NE(at, std::string::npos) << title;
      // `lists` holds the text before the title found last, so a title that stood further up would
      // fail here. This checks the order as well as the presence of the six lists.
      EXPECT_GT(at, lists.size()) << "in their order: " << title;
      lists = text.substr(0, at);
    }
    EXPECT_EQ(count_of(text, "  bufSize=32, numBufs=10\n"), 3u) << "one entry a block";
    // A guaranteed block shows udata1 as 0 and one above the minimum shows 1, which is how the
    // next two checks tell the blocks apart.
    EXPECT_EQ(count_of(text, "udata1=0x00000000, udata2=0x00000000, numInUse=10\n\n"), 1u) << "the guaranteed block";
    EXPECT_EQ(count_of(text, "udata1=0x00000001, udata2=0x00000000, numInUse=5\n\n"), 1u);
    // A block whose buffers are all taken has no free list left, so its pointer prints as 0.
    EXPECT_EQ(count_of(text, "  flist_p=0x00000000, udata1=0x00000001"), 1u) << "the full one";
    for (void* b : bufs) m.freeBuf(b);
  });
}

TEST(FpBlockMgr, TheDleDumpAddsTheGateFigures) {
  with_regions([](ViWorld& w) {
    DleGorBlkMgr dle;
    dle.init(64, 4, "gor_blk_dle", w.vi, gor_response);
    ose::delay(10);  // open for 1,000,000 ticks
    dle.closeGate();
    ose::delay(20);  // closed for 2,000,000 so far
    const std::string text = dumped(dle, false);
    EXPECT_NE(text.find("Block Manager Info for \"gor_blk_dle\"\n"), std::string::npos);
    const std::string gate = "Gate Opens: 1\nGate Closes: 1\nGate Open Time: 1000 (ms)\nGate Close Time: 2000 (ms)\n";
    // Checked first, because the subtraction below would wrap round if the dump were shorter than
    // the expected ending.
    ASSERT_GE(text.size(), gate.size());
    EXPECT_EQ(text.substr(text.size() - gate.size()), gate);
  });
}

TEST(FpBlockMgr, TheTestHooksAnswerInTheirOwnBuffers) {
  with_regions([](ViWorld& w) {
    fp_GlobalData* gd = w.gd;
    // The answer repeats the hook's number and first word. The two words here are the buffer size
    // and the buffers per block, and the next hook sets one block as minimum and maximum.
    EXPECT_EQ(test_hook(gd, 0x916, 48, 4), (std::vector<uint32_t>{0x916, 48}));
    EXPECT_EQ(std::string(gd->testBlockMgr.name).rfind("test_blk@", 0), 0u) << gd->testBlockMgr.name;
    EXPECT_EQ(test_hook(gd, 0x917, 1, 1), (std::vector<uint32_t>{0x917, 1}));
    std::vector<uint32_t> addresses;
    for (int i = 0; i < 5; ++i) addresses.push_back(test_hook(gd, 0x918).at(1));
    EXPECT_EQ(addresses[4], 0u) << "four buffers, the fifth refused";
    EXPECT_EQ(gd->testBlockMgr.bufsInUse, 4u);
    test_hook(gd, 0x919, addresses[0]);
    // The second free of one address and the free of an address that is no buffer must both be
    // ignored, since the words come from outside the manager. The count drops by one only, from 4
    // to 3.
    test_hook(gd, 0x919, addresses[0]);  // no longer in use: nothing
    test_hook(gd, 0x919, ose::arena::toWord32(gd));
    EXPECT_EQ(gd->testBlockMgr.bufsInUse, 3u);
    for (size_t i = 1; i < 4; ++i) test_hook(gd, 0x919, addresses[i]);
    EXPECT_EQ(gd->testBlockMgr.bufsInUse, 0u);
    // The global data's own destructor runs after the memory service has been stopped. The manager
    // is therefore ended here and a fresh one built in its place, which holds nothing and can be
    // destroyed later.
    gd->testBlockMgr.~BlockMgr();  // its regions back while the service runs
    new (&gd->testBlockMgr) BlockMgr();
  });
}

TEST(FpBlockMgr, ContextsComeFromTheirBlocksAndOnlyTheirOwnWordsNameThem) {
  with_regions([](ViWorld& w) {
    fp_GlobalData* gd = w.gd;
    CtxBlkMgr& m = gd->fwdContexts;
    m.init(gd, 2, "fwd_ctx_blk");
    // Two contexts a block and at most two blocks: a and b share the guaranteed one, c and d the
    // second.
    m.setCapacity(1, 2);
    xtteContext* a = m.getContext(XTTE_FPI);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->engineType, uint32_t{XTTE_FPI});
    EXPECT_EQ(a->inUse, 1u);
    EXPECT_EQ(a->state, 1u);
    EXPECT_EQ(a->regEntry.ctx, a);
    xtteContext* b = m.getContext(XTTE_FPD);
    xtteContext* c = m.getContext(XTTE_FPD);  // the second block, above the minimum
    xtteContext* d = m.getContext(XTTE_FPD);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m.getContext(XTTE_FPD), nullptr) << "two blocks of two";
    EXPECT_EQ(m.inUse(), 4u);

    EXPECT_EQ(m.fromWord(ose::arena::toWord32(a)), a);
    // Only the exact start of a context is accepted, so a word that is slightly off gives null and
    // not a shifted context.
    EXPECT_EQ(m.fromWord(ose::arena::toWord32(a) + 4), nullptr) << "inside a context, not at its start";
    EXPECT_EQ(m.fromWord(ose::arena::toWord32(gd)), nullptr);
    EXPECT_FALSE(m.freeContext(reinterpret_cast<xtteContext*>(gd))) << "not one of its contexts";
    EXPECT_TRUE(m.freeContext(a));
    EXPECT_EQ(a->inUse, 0u);
    EXPECT_EQ(a->creationTime, 0u);
    // The state is checked before anything is returned, so freeing twice is refused and the count
    // in use stays at 3.
    EXPECT_FALSE(m.freeContext(a)) << "already free";
    EXPECT_EQ(m.inUse(), 3u);

    const uint32_t word = ose::arena::toWord32(c);
    // The maximum falls to 1 while two blocks are in use, so the second stays until both of its
    // contexts are free.
    m.setCapacity(1, 1);
    EXPECT_TRUE(m.freeContext(c));
    // A pointer from fromWord does not say that the context is in use: c has been freed, but its
    // block is still held for d.
    EXPECT_EQ(m.fromWord(word), c) << "a free context of a block still held";
    EXPECT_TRUE(m.freeContext(d));  // their block empties above the maximum and goes
    EXPECT_EQ(m.blockCount, 1u);
    EXPECT_EQ(m.fromWord(word), nullptr) << "a word into a block given back";
    EXPECT_TRUE(m.freeContext(b));
    std::destroy_at(&m);  // its regions back while the service runs
    std::construct_at(&m);
  });
}

TEST(FpProvisioning, SharesPlatformsAndRunSlice) {
  struct Case {
    uint32_t platform, gmin, amax, interval;
    std::vector<uint32_t> want;  // gmin, amax, quantum, min, max, slice
  };
  // For 40 and 60 percent of 10000: the quantum is 40 percent, 4000; the blocks are half the
  // shares, 20 and 30; the slice is an eighth of the quantum, 500. An odd 41 rounds up to 21
  // blocks, while 4100 / 8 rounds down to 512. Platforms 3 and 4 get shares of 1 whatever was
  // asked.
  const Case cases[] = {
      {5, 40, 60, 10000, {40, 60, 4000, 20, 30, 500}},
      {5, 41, 61, 10000, {41, 61, 4100, 21, 31, 512}},
      {3, 40, 60, 10000, {1, 1, 100, 1, 1, 12}},
      {4, 40, 60, 700, {1, 1, 7, 1, 1, 1}},                   // a slice of 0 is 1
      {5, 150, 200, 10000, {100, 100, 10000, 50, 50, 1250}},  // shares above 100
      {5, 30, 10, 10000, {30, 30, 3000, 15, 15, 375}},        // amax below gmin
      {5, 0, 0, 10000, {0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    fp_ProvisioningUpdate u;
    u.gmin = c.gmin;
    u.amax = c.amax;
    u.baseRunInterval = c.interval;
    const fp_ProvisioningFigures f = fp_provisioningFigures(u, c.platform);
    EXPECT_EQ((std::vector<uint32_t>{f.gmin, f.amax, f.runQuantum, f.minBlocks, f.maxBlocks, f.runSlice}), c.want)
        << "platform " << c.platform << " gmin " << c.gmin << " amax " << c.amax;
  }
  EXPECT_EQ(fp_gorBufferBytes(5120, 4096, 1), 5120u) << "with useDle the size only grows";
  EXPECT_EQ(fp_gorBufferBytes(5120, 5120, 1), 5120u);
  EXPECT_EQ(fp_gorBufferBytes(5120, 6000, 1), 6000u);
  // Without useDle the size from the update is taken even when it is smaller.
  EXPECT_EQ(fp_gorBufferBytes(4096, 2048, 0), 2048u);
}

TEST(FpProvisioning, AnUpdateFromTheControlPointIsTakenAndAnyOtherDropped) {
  // On a board of the fast path's own: the update's set-up asks which
  // chips the board carries.
  with_regions(
      [](ViWorld& w) {
        w.gd->vi = w.vi;
        test::C14mDouble c14m(0, {0}, w.vi->record());
        // The handler takes updates only from this process.
        w.gd->c14m = c14m.pid();
        w.gd->settings.useDle = 0;
        w.gd->settings.gorBufferBytes = 4096;
        const ose::SIGSELECT sel[] = {1, kFpProvisioningUpdate};

        ose::SIGNAL* stray = ose::alloc(kFpProvisioningBytes, kFpProvisioningUpdate);
        // Offset 16 holds the base run interval. With it set, an update wrongly taken could change
        // the slice.
        ose::put32(stray, 16, 80000);
        ose::send(&stray, ose::current_process());  // from the test, not the control point
        stray = ose::receive(sel);
        EXPECT_EQ(fp_UpdateProvisioning(stray, ose::arena::toWord32(w.gd)), 0);
        ose::free_buf(&stray);
        EXPECT_EQ(w.gd->runSlice, 1u) << "not from the control point";
        EXPECT_EQ(count_of(w.text(), "Provisioning update from unexpected sender"), 1u);
        // From the control point, a word short of the 36 bytes it reads.
        ose::SIGNAL* cut = ose::alloc(kFpProvisioningBytes - 4, kFpProvisioningUpdate);
        std::memset(reinterpret_cast<uint8_t*>(cut) + 4, 0, kFpProvisioningBytes - 8);
        ose::put32(cut, 16, 80000);
        // Sent in the control point's name, so that only its length can be the reason for refusing
        // it.
        ose::send_w_s(&cut, c14m.pid(), ose::current_process());
        cut = ose::receive(sel);
        ASSERT_EQ(ose::sender(&cut), c14m.pid());
        EXPECT_EQ(fp_UpdateProvisioning(cut, ose::arena::toWord32(w.gd)), 0);
        ose::free_buf(&cut);
        EXPECT_EQ(w.gd->runSlice, 1u) << "too short";
        // A short update gives the same warning as one from a stranger, hence the second count.
        EXPECT_EQ(count_of(w.text(), "Provisioning update from unexpected sender"), 2u);

        // 40 percent of 80000 is the quantum of 32000, and an eighth of that the slice of 4000.
        // The first word is the slice's memory status, and as it is 1 the block managers are
        // quiesced. The last is the new buffer size of 3000.
        c14m.provision(ose::current_process(), {1, 40, 60, 80000, 1000, 1000, 500, 3000});
        ose::SIGNAL* update = ose::receive(sel);
        EXPECT_EQ(fp_UpdateProvisioning(update, ose::arena::toWord32(w.gd)), 0);
        ose::free_buf(&update);
        const test::SeenOsmEvent event = test::next_event(2000);
        EXPECT_EQ(event.id, duza_fp_provisioning_update.id);
        EXPECT_EQ(event.text, "Provisioning update received: run_quantum=32000 us, gmin=40 percent, amax=60 percent");
        EXPECT_EQ(w.gd->runSlice, 4000u);
        EXPECT_EQ(w.gd->settings.gorBufferBytes, 3000u);
        EXPECT_EQ(w.gd->sliceMemStatus, 1u);
        EXPECT_TRUE(w.gd->blockMgrQuiesce) << "the slice below its guaranteed memory";
      },
      2);
}

// Hands an update from the control point to the handler.
void provision(fp_GlobalData* gd, const test::C14mDouble& c14m, const std::array<uint32_t, 8>& words) {
  const ose::SIGSELECT sel[] = {1, kFpProvisioningUpdate};
  // The words follow the signal number in the update's own order: slice status, gmin, amax, run
  // interval, client, server and SSL connections, and the buffer size.
  c14m.provision(ose::current_process(), words);
  ose::SIGNAL* update = ose::receive(sel);
  EXPECT_EQ(fp_UpdateProvisioning(update, ose::arena::toWord32(gd)), 0);
  ose::free_buf(&update);
}

// The GOCs posted with `word` whose answers go with the fast path's global
// data `gd` and the handle `handle`.
size_t gocs_with_word(const CallbackLog* vi, uint32_t word, const fp_GlobalData* gd, uintptr_t handle) {
  // The callback's user and handle are compared too, so a buffer posted with the right command but
  // the wrong context does not count.
  size_t n = 0;
  for (const auto& c : vi->commands)
    n += test::word_at(c.msg, 0) == word && c.user == gd && c.userHandle == reinterpret_cast<void*>(handle) ? 1 : 0;
  return n;
}

// The managers give their regions back while the memory service runs.
void release_managers(fp_GlobalData* gd) {
  // Each manager is ended and built anew in its place. Left to the global data's destructor, it
  // would give its regions back after the service has stopped. A manager added to the global data
  // has to be added here as well.
  std::destroy_at(&gd->ope.evaluationContexts);
  std::construct_at(&gd->ope.evaluationContexts);
  std::destroy_at(&gd->httpSessions);
  std::construct_at(&gd->httpSessions);
  std::destroy_at(&gd->fwdContexts);
  std::construct_at(&gd->fwdContexts);
  std::destroy_at(&gd->tlsContexts);
  std::construct_at(&gd->tlsContexts);
  std::destroy_at(&gd->sslBuffers);
  std::construct_at(&gd->sslBuffers);
  std::destroy_at(&gd->xformBuffers);
  std::construct_at(&gd->xformBuffers);
  std::destroy_at(&gd->dleGorBuffers);
  std::construct_at(&gd->dleGorBuffers);
  std::destroy_at(&gd->srpGorBuffers);
  // The only one built with arguments, as it has to keep its engine; callback and handle start as
  // null.
  std::construct_at(&gd->srpGorBuffers, kFpSrpEngine, nullptr, nullptr);
}

TEST(FpProvisioning, TheFirstUpdateSetsUpTheBlockManagersAndEveryUpdateSizesThem) {
  // Board type 8 has the DLE (chip 2), type 2 has not; every board the SRP.
  struct Board {
    uint32_t type;
    bool dle;
  };
  for (const Board board : {Board{8, true}, Board{2, false}}) {
    SCOPED_TRACE("board type " + std::to_string(board.type));
    const bool dle = board.dle;
    with_regions(
        [dle](ViWorld& w) {
          fp_GlobalData* gd = w.gd;
          gd->vi = w.vi;
          test::C14mDouble c14m(0, {0}, w.vi->record());
          gd->c14m = c14m.pid();
          gd->settings.useDle = 0;
          gd->settings.gorBufferBytes = 4096;
          // The loop runs on two cards in one program, so what was known of the board before must
          // be dropped first.
          C14Sys::reset();  // the board type of this card
          ASSERT_EQ(C14Sys::chipPresent(C14ChipNum::DLE), dle);
          char pid[16];
          // The managers add this suffix, the process id in hex, to their names, which keeps the
          // blocks of several processes apart.
          std::snprintf(pid, sizeof pid, "@%x", unsigned(ose::current_process()));

          // The upkeep may run before any update has come, when the managers are not set up; it
          // must then leave them alone.
          fp_blockMgrMaintenance(gd);  // before the first update: nothing to keep
          EXPECT_EQ(gd->sslBuffers.initialized, 0u);
          // gmin 2, amax 4: min 1 and max 2 blocks; 500 SSL connections: 20 a block.
          provision(gd, c14m, {0, 2, 4, 80000, 1000, 1000, 500, 3000});
          EXPECT_EQ(std::string(gd->sslBuffers.name), std::string("ssl_blk") + pid);
          EXPECT_EQ(gd->sslBuffers.bufSize, 3072u);
          EXPECT_EQ(gd->sslBuffers.bufsPerBlock, 20u);
          EXPECT_EQ(gd->sslBuffers.global, 1u);
          EXPECT_EQ(gd->sslBuffers.vi, w.vi);
          // Not derived from gmin and amax like the others: it is 2 and 4 here and still has a
          // minimum of 2 after the second update, where the others move to 3 and 4.
          EXPECT_EQ(gd->sslBuffers.minBlocks, 2u) << "the SSL buffers' own capacity";
          EXPECT_EQ(gd->sslBuffers.maxBlocks, 4u);
          EXPECT_EQ(gd->sslBuffers.blockCount, 2u);

          // gmin 2, amax 4 give the contexts min 1 and max 2; 1000 client and
          // 500 SSL connections: 20 contexts a block each.
          for (const CtxBlkMgr* ctx : {&gd->fwdContexts, &gd->tlsContexts}) {
            EXPECT_EQ(ctx->bufSize, CtxBlkMgr::kContextBytes);
            EXPECT_EQ(ctx->bufsPerBlock, 20u);
            EXPECT_EQ(ctx->global, 0u);
            EXPECT_EQ(ctx->cacheable, 1u);
            EXPECT_EQ(ctx->vi, nullptr);
            EXPECT_EQ(ctx->minBlocks, 1u);
            EXPECT_EQ(ctx->maxBlocks, 2u);
            EXPECT_EQ(ctx->blockCount, 1u);
          }
          EXPECT_EQ(std::string(gd->fwdContexts.name), std::string("fwd_ctx_blk") + pid);
          EXPECT_EQ(std::string(gd->tlsContexts.name), std::string("tls_ctx_blk") + pid);

          const GORBlkMgr& srp = gd->srpGorBuffers;
          EXPECT_EQ(std::string(srp.name), std::string("gor_blk_srp") + pid);
          EXPECT_EQ(srp.bufSize, 1024u);
          EXPECT_EQ(srp.bufsPerBlock, 800u);
          EXPECT_EQ(srp.minBlocks, 1u);
          EXPECT_EQ(srp.maxBlocks, 2u);
          // A block has 800 buffers, yet no more than the limit of 30 are posted.
          EXPECT_EQ(srp.gocsInFlight, 30);
          EXPECT_EQ(srp.callback, fpframe_sppGorHandler);
          EXPECT_EQ(srp.userData, nullptr) << "a real VI takes no handle outside the arena";
          EXPECT_EQ(gocs_with_word(w.vi, 0x62A00000, gd, 0), 30u) << "answered with the global data and no handle";

          EXPECT_EQ(gd->dleGorBuffers.initialized, dle ? 1u : 0u) << "with chip 2 only";
          EXPECT_EQ(gd->xformBuffers.initialized, dle ? 1u : 0u);
          const BlockMgr& op = gd->ope.evaluationContexts;
          EXPECT_EQ(op.initialized, dle ? 1u : 0u) << "the policy contexts with chip 2 only";
          // Without chip 2 the manager is not set up and holds no blocks, but the capacity is
          // still noted and reported.
          EXPECT_EQ(op.minBlocks, 1u) << "the capacity recorded either way";
          EXPECT_EQ(op.maxBlocks, 2u);
          EXPECT_EQ(gd->ope.dleMaxHdrLen, 3000u);
          EXPECT_EQ(count_of(w.text(), "OPE: about to setCapacity( 1, 2 );\n"), 1u);
          if (dle) {
            EXPECT_EQ(std::string(gd->dleGorBuffers.name), std::string("gor_blk_dle") + pid);
            // The managers are set up before the update's 3000 bytes are taken over, so this one
            // keeps the 4096 from the settings.
            EXPECT_EQ(gd->dleGorBuffers.bufSize, 4096u) << "the size before the update";
            EXPECT_EQ(gocs_with_word(w.vi, 0x22A00000, gd, 0), 30u)
                << "every DLE buffer posted, answered with the global data and handle 0";
            EXPECT_EQ(std::string(gd->xformBuffers.name), std::string("xform_blk") + pid);
            EXPECT_EQ(gd->xformBuffers.bufsPerBlock, 300u);
            EXPECT_EQ(gd->xformBuffers.cacheable, 0u);
            // 1000 client and 1000 server connections: 2 x 2000 / 100 a block.
            EXPECT_EQ(std::string(op.name), std::string("op_ctx_blk") + pid);
            EXPECT_EQ(op.bufSize, OPE::kEvaluationContextBytes);
            EXPECT_EQ(op.bufsPerBlock, 40u);
            EXPECT_EQ(op.global, 0u);
            EXPECT_EQ(op.vi, nullptr);
            EXPECT_EQ(op.blockCount, 1u);
          }
          // The HTTP engine's server sessions, with or without the DLE: 1000
          // server connections, 1000 / 50 a block.
          EXPECT_EQ(gd->httpSessions.initialized, 1u);
          EXPECT_EQ(std::string(gd->httpSessions.name), std::string("http_act_sess_blk") + pid);
          EXPECT_EQ(gd->httpSessions.bufsPerBlock, 20u);
          EXPECT_EQ(gd->httpSessions.blockCount, 1u);
          // Two SSL blocks and one SRP block make 3; the DLE and transform managers add one each.
          // The context, policy and session blocks are not registered.
          EXPECT_EQ(w.vi->registered.size(), dle ? 5u : 3u) << "every block registered on the VI";
          EXPECT_EQ(gd->subGMinMemStatus, 0u) << "every minimum held";

          // A later update sizes them again and sets nothing up twice.
          provision(gd, c14m, {0, 6, 8, 80000, 1000, 1000, 500, 3500});
          EXPECT_EQ(count_of(w.text(), "Attempting to initialize BlockMgr more than once"), 0u);
          EXPECT_EQ(srp.minBlocks, 3u);
          EXPECT_EQ(srp.maxBlocks, 4u);
          EXPECT_EQ(gd->sslBuffers.minBlocks, 2u);
          EXPECT_EQ(count_of(w.text(), "OPE: about to setCapacity( 3, 4 );\n"), 1u);
          // The raised minimum fetches blocks at once where the manager was set up, and none where
          // it was not.
          EXPECT_EQ(gd->ope.evaluationContexts.blockCount, dle ? 3u : 0u);
          EXPECT_EQ(gd->ope.dleMaxHdrLen, 3500u) << "handed to the policy engine";
          for (const CtxBlkMgr* ctx : {&gd->fwdContexts, &gd->tlsContexts}) {
            EXPECT_EQ(ctx->minBlocks, 3u);
            EXPECT_EQ(ctx->maxBlocks, 4u);
            EXPECT_EQ(ctx->blockCount, 3u);
          }

          // Has to come before the body ends, while the memory service still runs.
          release_managers(gd);
        },
        board.type);
  }
}

TEST(FpProvisioning, AManagerWithoutBuffersHandsOutNothingAndHoldsTheSubscriberBelowItsGuarantee) {
  with_regions(
      [](ViWorld& w) {
        C14Sys::reset();
        fp_GlobalData* gd = w.gd;
        gd->vi = w.vi;
        test::C14mDouble c14m(0, {0}, w.vi->record());
        gd->c14m = c14m.pid();
        // Only the SSL connections are few: 2 x 10 / 50 gives 0 in whole numbers, and so no
        // buffers a block for the SSL buffers and the TLS contexts.
        provision(gd, c14m, {0, 2, 4, 80000, 1000, 1000, 10, 3000});  // 2 x 10 / 50: no SSL buffer a block
        EXPECT_EQ(gd->sslBuffers.bufsPerBlock, 0u);
        EXPECT_EQ(gd->sslBuffers.blockCount, 0u) << "no empty regions";
        EXPECT_EQ(gd->sslBuffers.allocBuf(), nullptr);
        // A minimum of blocks is demanded and cannot be had, so the subscriber counts as below its
        // guarantee. That quiesces all managers, among them the SRP supply, which has its own
        // minimum.
        EXPECT_EQ(gd->subGMinMemStatus, 1u);
        EXPECT_EQ(gd->sslBuffers.quiesce, 1u);
        EXPECT_EQ(gd->srpGorBuffers.quiesce, 1u);
        EXPECT_EQ(gd->tlsContexts.getContext(XTTE_TLSG), nullptr) << "no TLS context a block either";
        EXPECT_EQ(gd->tlsContexts.quiesce, 1u);

        // With a minimum of 0 nothing is missing any more. The status does not follow by itself;
        // the upkeep below works it out again and lifts the quiescing without a new update.
        gd->sslBuffers.setCapacity(0, 4);  // as the control point could lower them
        gd->tlsContexts.setCapacity(0, 4);
        fp_blockMgrMaintenance(gd);
        EXPECT_EQ(gd->subGMinMemStatus, 0u) << "the periodic upkeep finds every minimum held";
        EXPECT_EQ(gd->sslBuffers.quiesce, 0u);
        release_managers(gd);
      },
      2);
}

}  // namespace
}  // namespace duza
