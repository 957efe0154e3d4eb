// The SCP on the standalone kernel: the fast path it spawns, the two
// shutdown relays, the watch by name and the processes ending together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "duza/fastpath/scp.h"
#include "duza/mgmt/osm_events_seen.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "runtime_fixture.h"
#include "utils/app.h"
#include "utils/dispatch.h"

namespace duza {
namespace {

using namespace loadmod::test;

constexpr ose::OSTIME kWait = 2000;

// What the stand-in fast path was asked: (signal number, its second word).
std::vector<std::pair<uint32_t, uint32_t>> asked;

// A fast path that answers the SCP's two requests and ends with its parent.
void fake_fast_path() {
  utils::Dispatcher* d = nullptr;
  utils::Application* app = nullptr;
  utils::dispatch_Init(&d);
  utils::app_Init(d, &app);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const uint32_t number = ose::get32(sig, 0);
    if (number == kFpShutdownRequest || number == kFpPreShutdownRequest) {
      asked.emplace_back(number, ose::get32(sig, 4));
      ose::SIGNAL* reply = ose::alloc(8, number + 1);
      ose::send(&reply, ose::sender(&sig));
      ose::free_buf(&sig);
      continue;
    }
    uint8_t kept = 0;
    if (utils::dispatch_DispatchSignal(d, sig, &kept) != 0 || kept == 0) ose::free_buf(&sig);
  }
}

ose::PROCESS wait_for(const char* name) {
  for (int i = 0; i < 1000; ++i) {
    ose::PROCESS pid = 0;
    if (ose::hunt(name, 0, &pid, nullptr)) return pid;
    ose::delay(1);
  }
  return 0;
}

// Whether the attach signal of `pid` comes within the wait.
bool dies(ose::PROCESS pid) {
  const ose::SIGSELECT death[] = {1, ose::OS_ATTACH_SIG};
  ose::SIGNAL* sig = ose::receive_from(kWait, death, pid);
  if (sig == nullptr) return false;
  ose::free_buf(&sig);
  return true;
}

// A kernel with a card ring, the test block's subscriber 1 and the event
// manager; `body` gets the ring's text.
void in_scp_kernel(const std::function<void(const std::function<std::string()>& ring)>& body) {
  in_fresh_kernel_to_the_end([&](const std::string& root) {
    const test::CardRing ring(root);
    be_the_event_manager();
    ose::set_env(ose::get_bid(ose::current_process()), "VAZI_SUBSCRIBER", "1");
    asked.clear();
    body([&ring] { return ring.text(); });
  });
}

ose::PROCESS start_scp() {
  const ose::PROCESS scp = ose::create_process(
      ose::OS_PRI_PROC, "SCP.1.0", [] { scp_Run(fake_fast_path); }, 4096, 20, 0, 0, nullptr, 0, 0);
  ose::attach(nullptr, scp);
  ose::start(scp);
  return scp;
}

// Sends `number` (16 bytes, word 2 a mark) to `to`; answers the reply
// `reply` within the wait (null when none) with its mark.
std::pair<ose::SIGNAL*, uint32_t> ask_scp(ose::PROCESS to, ose::SIGSELECT number, ose::SIGSELECT reply) {
  ose::SIGNAL* sig = ose::alloc(16, number);
  ose::put32(sig, 8, 0xfeed0000 | number);
  ose::send(&sig, to);
  const ose::SIGSELECT sel[] = {1, reply};
  ose::SIGNAL* answer = ose::receive_from(kWait, sel, to);
  return {answer, answer != nullptr ? ose::get32(answer, 8) : 0};
}

TEST(ScpSupervision, SpawnsTheFastPathRelaysBothShutdownsAndEndsWithIt) {
  in_scp_kernel([](const std::function<std::string()>& ring) {
    const ose::PROCESS scp = start_scp();
    const ose::PROCESS rd = wait_for("RD.1.0");
    ASSERT_NE(rd, 0u);
    EXPECT_EQ(ose::get_pcb(rd)->stack_size, kFpStackBytes);
    for (const auto& [name, value] : {std::pair{"VAZI_SUBSCRIBER", "1"}, std::pair{"VAZI_REALM", "0"}}) {
      char* text = ose::get_env(rd, name);
      ASSERT_NE(text, nullptr) << name;
      EXPECT_STREQ(text, value) << name;
      ose::free_buf(&text);
    }
    struct Case {
      ose::SIGSELECT request, relayed, answer;
    };
    const Case cases[] = {{kScpShutdownRequest, kFpShutdownRequest, kScpShutdownDone},
                          {kScpPreShutdown, kFpPreShutdownRequest, kScpPreShutdownAck}};
    ose::delay(10);  // the hunt has found the fast path
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.request);
      asked.clear();
      auto [answer, mark] = ask_scp(scp, c.request, c.answer);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(mark, 0xfeed0000 | c.request) << "the request's own buffer, renumbered";
      ose::free_buf(&answer);
      EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{c.relayed, 1}}));
    }

    const size_t before = ring().size();
    ose::SIGNAL* odd = ose::alloc(8, 0x1234);
    ose::send(&odd, scp);
    ose::SIGNAL* stray = ose::alloc(8, kFpShutdownDone);  // not from the fast path, nothing pending
    ose::send(&stray, scp);
    ose::delay(10);
    const std::string printed = ring().substr(before);
    EXPECT_NE(printed.find("%Warning: Unknown signal received.  sigNo=4660"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Signal 0x912 from unexpected sender"), std::string::npos) << printed;

    ose::kill_proc(rd);
    EXPECT_TRUE(dies(scp)) << "the SCP ends with its fast path";
  });
}

TEST(ScpSupervision, TheFastPathEndsWithItsScp) {
  in_scp_kernel([](const std::function<std::string()>&) {
    const ose::PROCESS scp = start_scp();
    const ose::PROCESS rd = wait_for("RD.1.0");
    ASSERT_NE(rd, 0u);
    ose::attach(nullptr, rd);
    ose::kill_proc(scp);
    EXPECT_TRUE(dies(rd));
  });
}

// A process named `name` that waits for ever.
ose::PROCESS idle(const char* name) {
  return ose::test::spawn(name, 16, [] { ose::receive(ose::kAnySignal); });
}

// Takes the next signal `number` and hands it to `handler` as the SCP's
// loop does; answers whether one came.
bool serve(ose::SIGSELECT number, utils::dispatch_handler handler, scp_fp_Mgmt& m) {
  const ose::SIGSELECT sel[] = {1, number};
  ose::SIGNAL* sig = ose::receive_w_tmo(kWait, sel);
  if (sig == nullptr) return false;
  if (handler(sig, ose::toWord32(&m)) == 0) ose::free_buf(&sig);
  return true;
}

TEST(ScpSupervision, TheWatchFollowsTheFastPathByName) {
  in_scp_kernel([](const std::function<std::string()>& ring) {
    scp_fp_Mgmt m;
    const ose::PROCESS first = idle("RD.1.0");
    m.attachToFastPath();
    ASSERT_TRUE(serve(kScpFastPathAlive, scp_FpHandleFastPathAlive, m));
    EXPECT_TRUE(m.fastPathActive);
    EXPECT_EQ(m.fastPath, first);

    struct Row {
      const char* name;
      std::function<void()> act;
      const char* warning;
      ose::PROCESS watched;
    };
    const ose::PROCESS other = idle("other");
    auto from = [&](ose::PROCESS sender, ose::SIGSELECT number) {
      ose::SIGNAL* sig = ose::alloc(4, number);
      ose::send_w_s(&sig, sender, ose::current_process());
      const ose::SIGSELECT sel[] = {1, number};
      return ose::receive(sel);
    };
    const std::vector<Row> rows = {
        {"a stranger's hunt signal",
         [&] {
           ose::SIGNAL* sig = from(other, kScpFastPathAlive);
           if (scp_FpHandleFastPathAlive(sig, ose::toWord32(&m)) == 0) ose::free_buf(&sig);
         },
         "Signal 0x4611 from unexpected sender", first},
        {"a stranger's attach signal",
         [&] {
           ose::SIGNAL* sig = from(other, kScpFastPathDead);
           if (scp_FpHandleFastPathDead(sig, ose::toWord32(&m)) == 0) ose::free_buf(&sig);
         },
         "Signal 0x4612 from unexpected sender", first},
        {"a death of another process",
         [&] {
           ose::SIGNAL* sig = from(other, kScpFastPathDead);
           m.processFastPathDead(&sig);
           ose::free_buf(&sig);
         },
         "Dead from unrecognized fastpath", first},
        {"a second fast path found",
         [&] {
           ose::SIGNAL* sig = from(other, kScpFastPathAlive);
           m.processFastPathActive(&sig);
           ose::free_buf(&sig);
         },
         "Overwrite active fast path", other},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      const size_t before = ring().size();
      r.act();
      EXPECT_NE(ring().substr(before).find(r.warning), std::string::npos) << ring().substr(before);
      EXPECT_EQ(m.fastPath, r.watched);
    }

    // The first one's attach outlived the overwrite: its death notice is a stale buffer.
    ose::kill_proc(first);
    ose::SIGNAL* stale = nullptr;
    const ose::SIGSELECT any_dead[] = {1, kScpFastPathDead};
    while ((stale = ose::receive_w_tmo(10, any_dead)) != nullptr) {
      if (scp_FpHandleFastPathDead(stale, ose::toWord32(&m)) == 0) ose::free_buf(&stale);
    }
    EXPECT_EQ(m.fastPath, other);

    // The watched one dies: the record clears and a new hunt finds its successor.
    size_t before = ring().size();
    ose::kill_proc(other);
    ASSERT_TRUE(serve(kScpFastPathDead, scp_FpHandleFastPathDead, m));
    EXPECT_FALSE(m.fastPathActive);
    EXPECT_EQ(m.fastPath, 0u);
    EXPECT_NE(ring().substr(before).find("DuZA Fastpath Dead"), std::string::npos);

    before = ring().size();
    ose::SIGNAL* sig = from(first, kScpFastPathDead);
    m.processFastPathDead(&sig);
    ose::free_buf(&sig);
    EXPECT_NE(ring().substr(before).find("Dead from non-active fastpath"), std::string::npos);

    const ose::PROCESS restarted = idle("RD.1.0");
    ASSERT_TRUE(serve(kScpFastPathAlive, scp_FpHandleFastPathAlive, m));
    EXPECT_EQ(m.fastPath, restarted);
    EXPECT_TRUE(m.fastPathActive);
  });
}

TEST(ScpSupervision, WithoutAFastPathBothRequestsAreAnsweredAtOnce) {
  in_scp_kernel([](const std::function<std::string()>&) {
    scp_fp_Mgmt m;
    for (auto [request, answer] :
         {std::pair{kScpShutdownRequest, kScpShutdownDone}, std::pair{kScpPreShutdown, kScpPreShutdownAck}}) {
      SCOPED_TRACE(testing::Message() << std::hex << request);
      ose::SIGNAL* sig = ose::alloc(16, request);
      ose::put32(sig, 8, 0xabcd);
      ose::send(&sig, ose::current_process());
      const utils::dispatch_handler handler =
          request == kScpShutdownRequest ? scp_handleShutdownRequest : scp_handlePreShutdownSig;
      ASSERT_TRUE(serve(request, handler, m));
      const ose::SIGSELECT sel[] = {1, answer};
      ose::SIGNAL* back = ose::receive_w_tmo(kWait, sel);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(ose::get32(back, 8), 0xabcdu);
      ose::free_buf(&back);
    }
  });
}

}  // namespace
}  // namespace duza
