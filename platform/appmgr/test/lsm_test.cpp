// The local system monitor of a function card on the standalone kernel,
// whose processes stand for helm's: it has the control point started by the
// module's control process (again after the module's end), logs the up
// report, asks the slot-0 card's platform process for the card's reset on a
// fatal error, and frees what comes from anyone else.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "appmgr/lsm.h"
#include "appmgr/signals/lsm_signals.h"
#include "appmgr/signals/parser_signals.h"
#include "appmgr/signals/platproc_signals.h"
#include "loadmod/signals/control_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace appmgr::test {
namespace {

using namespace ose;
using namespace ose::test;

constexpr uint32_t kHelmSlot = 5;
constexpr uint32_t kOtherSlot = 6;
constexpr SIGSELECT kSeen = 0x7E30;  // a stand-in to the test: what it got

std::vector<std::string> g_lines;
PROCESS g_card0 = 0;

// A kernel whose processes are helm's, with card 1 (the monitor's) and
// card 0 (its "platProc" stands in, telling the test what it gets).
void in_card(const std::function<void(PROCESS card1, PROCESS lsm)>& body) {
  ose::KernelConfig config = virtual_config();
  config.system_name = "sys";
  config.module_slot = kHelmSlot;
  config.module_names = {{kHelmSlot, "helm"}, {kOtherSlot, "strata"}};
  in_kernel(
      [&] {
        g_lines.clear();
        const PROCESS card0 = start_card_block("card0", 0, "sys");
        g_card0 = card0;
        const PROCESS card1 = start_card_block("card1", 1, "sys");
        const PROCESS test = current_process();
        spawn(
            "platProc", 20,
            [test] {
              for (;;) {
                SIGNAL* request = receive(kAnySignal);
                SIGNAL* seen = alloc(16, kSeen);
                put32(seen, 4, get32(request, 0));
                put32(seen, 8, get8(request, 4 + plat_info::kSlot));
                put32(seen, 12, sigsize(&request));
                free_buf(&request);
                send(&seen, test);
              }
            },
            card0);
        PROCESS lsm = 0;
        spawn(
            "start", 20,
            [&] {
              const auto keep = [](const std::string& line) { g_lines.push_back(line); };
              lsm = start_lsm({1, "sys", "helm", true, keep, keep});
              send_new(0x7E31, test);
            },
            card1);
        take(0x7E31);
        body(card1, lsm);
      },
      config);
}

// The module's control process "VAZI:helm" of card 1: it answers a start
// request OK and hands the test the request's name, subscriber and
// arguments. With `documents` it names schema documents.
PROCESS start_control(PROCESS card1, bool documents = false) {
  static PROCESS test;
  test = current_process();
  // The module's keys, in its block before anyone finds the process.
  set_env(card1, "ARGV", "helm");
  set_env(card1, "VAZI_KTCFILES", documents ? "268566528 268566529" : "");
  const PROCESS control = create_process(
      OS_PRI_PROC, "VAZI:helm",
      [] {
        for (;;) {
          SIGNAL* start = receive(Sel{loadmod::VAZI_START});
          SIGNAL* seen = alloc(64, kSeen);
          std::memset(reinterpret_cast<uint8_t*>(seen) + 4, 0, 60);
          put_text(seen, 4, 24, reinterpret_cast<char*>(start) + loadmod::START_OFF_DESCRIPTION);
          put32(seen, 28, get8(start, loadmod::START_OFF_SUBSCRIBER));
          put32(seen, 32, get32(start, loadmod::START_OFF_ARGLEN));
          std::memcpy(reinterpret_cast<uint8_t*>(seen) + 36,
                      reinterpret_cast<uint8_t*>(start) + loadmod::START_OFF_ARGS,
                      std::min<uint32_t>(get32(start, loadmod::START_OFF_ARGLEN), 8));
          send(&seen, test);
          put32(start, 0, loadmod::VAZI_START_REPLY);
          put32(start, loadmod::VAZI_OFF_STATUS, loadmod::VAZI_STATUS_OK);
          put32(start, loadmod::START_OFF_PID, 0x1234);
          put_text(start, loadmod::START_OFF_FULL_NAME, loadmod::START_FULL_NAME_BYTES, "C14M.1");
          send(&start, sender(&start));
        }
      },
      0, 20, 0, card1, nullptr, 0, 0);
  start(control);
  return control;
}

// The start request the control process got: name, subscriber, argument
// bytes.
std::tuple<std::string, uint32_t, std::string> next_start() {
  SIGNAL* seen = receive_w_tmo(1000, Sel{kSeen});
  if (seen == nullptr) return {};
  std::tuple<std::string, uint32_t, std::string> got{reinterpret_cast<char*>(seen) + 4, get32(seen, 28),
                                                     std::string(reinterpret_cast<char*>(seen) + 36, get32(seen, 32))};
  free_buf(&seen);
  return got;
}

bool logged(const std::string& text) {
  for (const std::string& l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

void report(PROCESS from, PROCESS lsm, uint32_t status, OSBUFSIZE size = LSM_C14M_REPORT_BYTES) {
  SIGNAL* r = alloc(size, LSM_C14M_REPORT);
  std::memset(reinterpret_cast<uint8_t*>(r) + 4, 0, size - 4);
  if (size >= LSM_C14M_REPORT_BYTES) put32(r, LSM_OFF_STATUS, status);
  send_w_s(&r, from, lsm);
}

TEST(Lsm, TheControlPointIsStartedWhenTheModulesControlProcessAppearsAndAgainAfterItsEnd) {
  in_card([](PROCESS card1, PROCESS) {
    delay(50);
    EXPECT_TRUE(g_lines.empty()) << "nothing to start before the module";
    PROCESS control = start_control(card1);
    EXPECT_EQ(next_start(), std::make_tuple(std::string("C14M"), 255u, std::string("1\0", 2)));
    delay(5);
    EXPECT_TRUE(logged("lsm card 1: C14M.1 started (pid 0x1234)"));
    kill_proc(control);
    delay(5);
    EXPECT_TRUE(logged("the module helm ended"));
    control = start_control(card1);
    EXPECT_EQ(std::get<0>(next_start()), "C14M") << "the module's next run gets its control point too";
    kill_proc(control);
  });
}

// The schema parser of card 0: it tells the test each wait it is asked and
// answers it ready when the test says so.
PROCESS start_parser(PROCESS card0) {
  static PROCESS test;
  test = current_process();
  return spawn(
      "ktcParser", 20,
      [] {
        for (;;) {
          SIGNAL* sig = receive(kAnySignal);
          if (get32(sig, 0) == KTC_ROWS_WAIT) {
            SIGNAL* seen = alloc(72, kSeen);
            std::memcpy(reinterpret_cast<uint8_t*>(seen) + 4, reinterpret_cast<uint8_t*>(sig) + 4, 68);
            put32(seen, 68, sender(&sig));
            send(&seen, test);
          } else if (get32(sig, 0) == 0x7E32) {  // the test: answer the wait of tag +4 for +8
            SIGNAL* ready = alloc(KTC_ROWS_READY_BYTES, KTC_ROWS_READY);
            put32(ready, KTC_ROWS_OFF_TAG, get32(sig, 4));
            send(&ready, get32(sig, 8));
          }
          free_buf(&sig);
        }
      },
      card0);
}

// A module with schema documents: its control point starts once the schema
// parser has their rows in the broker, or after 120 s without.
TEST(Lsm, AModuleWithDocumentsHasItsControlPointStartedOnceItsTablesAreIn) {
  in_card([](PROCESS card1, PROCESS lsm) {
    const PROCESS parser = start_parser(g_card0);
    const PROCESS control = start_control(card1, true);
    SIGNAL* wait = receive_w_tmo(1000, Sel{kSeen});
    ASSERT_NE(wait, nullptr);
    ASSERT_EQ(sigsize(&wait), 72u);
    EXPECT_STREQ(reinterpret_cast<char*>(wait) + KTC_ROWS_OFF_MODULE, "helm");
    const uint32_t tag = get32(wait, 4);
    EXPECT_EQ(get32(wait, 68), lsm);
    free_buf(&wait);
    // And for roster's, whose rows the control point observes.
    wait = receive_w_tmo(1000, Sel{kSeen});
    ASSERT_NE(wait, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(wait) + KTC_ROWS_OFF_MODULE, "roster");
    const uint32_t rosterTag = get32(wait, 4);
    EXPECT_NE(rosterTag, tag) << "the parser keeps one wait a sender and tag";
    free_buf(&wait);
    delay(50);
    EXPECT_FALSE(logged("C14M.1 started")) << "it waits for the tables";
    SIGNAL* stray = alloc(KTC_ROWS_READY_BYTES, KTC_ROWS_READY);
    put32(stray, KTC_ROWS_OFF_TAG, tag);
    send(&stray, lsm);  // not from the parser
    delay(5);
    EXPECT_FALSE(logged("C14M.1 started"));
    for (const uint32_t answered : {tag, tag, rosterTag}) {
      EXPECT_FALSE(logged("C14M.1 started")) << "a module's tables are not in yet";
      SIGNAL* answer = alloc(12, 0x7E32);
      put32(answer, 4, answered);
      put32(answer, 8, lsm);
      send(&answer, parser);
      delay(5);
    }
    EXPECT_EQ(std::get<0>(next_start()), "C14M");
    kill_proc(control);
    delay(5);
    // The next run: no answer comes; the control point starts after 120 s,
    // not before (a loaded machine's parser takes tens of seconds).
    const PROCESS again = start_control(card1, true);
    for (int module = 0; module < 2; ++module) {
      wait = receive_w_tmo(1000, Sel{kSeen});
      ASSERT_NE(wait, nullptr);
      free_buf(&wait);
    }
    delay(119900);
    EXPECT_EQ(receive_w_tmo(0, Sel{kSeen}), nullptr);
    EXPECT_EQ(std::get<0>(next_start()), "C14M");
    EXPECT_TRUE(logged("the tables of helm are not in the broker after 120 s: C14M starts"));
    kill_proc(again);
    kill_proc(parser);
  });
}

TEST(Lsm, AnUpReportIsLoggedAndAFatalOneResetsTheCard) {
  in_card([](PROCESS card1, PROCESS lsm) {
    const PROCESS c14m = spawn(
        "C14M.1", 20, [] { receive(Sel{0x7E77}); }, card1);
    report(c14m, lsm, LSM_STATUS_UP);
    delay(5);
    EXPECT_TRUE(logged("the control point 0x" + [&] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", c14m);
      return std::string(hex);
    }() + " is up"));
    EXPECT_EQ(receive_w_tmo(20, Sel{kSeen}), nullptr) << "no reset for an up report";
    report(c14m, lsm, LSM_STATUS_RESET_CARD);
    SIGNAL* seen = receive_w_tmo(1000, Sel{kSeen});
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(get32(seen, 4), PLAT_PROC_RESET_REQUEST);
    EXPECT_EQ(get32(seen, 8), 1u) << "card 1's reset";
    EXPECT_EQ(get32(seen, 12), kPlatSignalBytes);
    free_buf(&seen);
    EXPECT_TRUE(logged("met a fatal error: the card is reset"));
    kill_proc(c14m);
  });
}

// Reports only from helm's processes on the monitor's card, of the full
// layout and a status that means something.
TEST(Lsm, ReportsFromAnyoneElseOrOutOfLayoutAreFreedWithALine) {
  in_card([](PROCESS card1, PROCESS lsm) {
    const PROCESS card2 = start_card_block("card2", 2, "sys");
    const PROCESS elsewhere = spawn(
        "C14M.2", 20, [] { receive(Sel{0x7E77}); }, card2);
    const PROCESS stranger = create_process(OS_PHANTOM, "stranger", nullptr, 0, 0, 0, card1, nullptr, 0, 0);
    set_phantom_slot(stranger, kOtherSlot);
    const PROCESS c14m = spawn(
        "C14M.1", 20, [] { receive(Sel{0x7E77}); }, card1);
    struct Case {
      const char* name;
      PROCESS from;
      uint32_t status;
      OSBUFSIZE size;
      const char* line;
    };
    const Case cases[] = {
        {"another card's", elsewhere, LSM_STATUS_RESET_CARD, 12, "is none of the monitor's: freed"},
        {"another module's", stranger, LSM_STATUS_RESET_CARD, 12, "is none of the monitor's: freed"},
        {"short", c14m, 0, 8, "a report of 8 bytes from 0x"},
        {"an unknown status", c14m, 7, 12, "a report of status 7 from 0x"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      g_lines.clear();
      report(c.from, lsm, c.status, c.size);
      delay(5);
      EXPECT_TRUE(logged(c.line)) << (g_lines.empty() ? "" : g_lines.back());
      EXPECT_EQ(receive_w_tmo(10, Sel{kSeen}), nullptr) << "no reset asked";
    }
    // The monitor's own signals from a stranger: the start reply, the hunt's.
    g_lines.clear();
    for (SIGSELECT n : {loadmod::VAZI_START_REPLY, SIGSELECT(0x1a10), SIGSELECT(0x1a11)}) {
      SIGNAL* s = alloc(0x44, n);
      send_w_s(&s, c14m, lsm);
    }
    delay(5);
    EXPECT_EQ(g_lines.size(), 3u);
    kill_proc(c14m);
    kill_proc(elsewhere);
  });
}

}  // namespace
}  // namespace appmgr::test
