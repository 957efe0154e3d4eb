// Process loggers with the logger at work: their registration, the filters
// of their lines, and the event manager's probe held until they answered.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "evtMgr/evtmgr_signals.h"
#include "logger_fixture.h"
#include "ose/bytes.h"
#include "sysLogger/process_logger.h"

namespace sysLogger::test {
namespace {

constexpr ose::SIGSELECT kRelease = 0x7E70;     // a watcher returns the probes it holds
constexpr ose::SIGSELECT kDeregister = 0x7E71;  // a watcher deregisters

// A process logger of the test: registers with the logger and keeps the
// lines it gets; holds the logger's probes until told, or returns them at
// once.
class Watcher {
 public:
  // The process body captures the settings by value but writes its results through this, so the
  // object must stay in place while signals can still reach the process. With hold set, probes are
  // kept until kRelease.
  Watcher(ose::PROCESS logger, uint16_t flags, int32_t level, uint8_t vswitch, uint8_t vrouter, uint32_t flow,
          bool hold = false) {
    pid = spawn("watcher", 16, [=, this] {
      ose::SIGNAL* reg = ose::alloc(kRegisterBytes, SL_REGISTER_LOGGER);
      // Clears everything behind the four-byte signal number, so that fields not set below go out
      // as zero.
      std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, kRegisterBytes - 4);
      ose::put16(reg, PL_OFF_FLAGS, flags);
      ose::put32(reg, PL_OFF_LEVEL, uint32_t(level));
      ose::put8(reg, PL_OFF_SUBSCRIBER, vswitch);
      ose::put8(reg, PL_OFF_REALM, vrouter);
      ose::put32(reg, PL_OFF_FLOW, flow);
      ose::send(&reg, logger);
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        switch (ose::get32(sig, 0)) {
          case SL_REGISTER_LOGGER_REPLY: registered = ose::get32(sig, PL_OFF_STATUS); break;
          case SL_DEREGISTER_LOGGER_REPLY: deregistered = ose::get32(sig, PL_OFF_STATUS); break;
          // Copies the text into a string, because the signal buffer is freed at the end of this
          // round.
          case SL_LOG_LINE: lines.emplace_back(reinterpret_cast<const char*>(sig) + LINE_OFF_TEXT); break;
          case SL_LOGGER_FC:
            ++probes;
            if (hold) {
              held.push_back(sig);
              // Keeps the free below away from a probe that is now in held. A sent signal is
              // likewise no longer ours, and send clears the pointer.
              sig = nullptr;
            } else {
              ose::send(&sig, ose::sender(&sig));
            }
            break;
          case kRelease:
            for (ose::SIGNAL* probe : held) ose::send(&probe, logger);
            held.clear();
            break;
          case kDeregister: send_new(SL_DEREGISTER_LOGGER, logger, kDeregisterBytes); break;
          default: break;
        }
        if (sig) ose::free_buf(&sig);
      }
    });
    // Lets the new process run and get its reply, so a test can read registered right after
    // construction.
    ose::delay(5);
  }

  // The lines that hold `marker`.
  std::vector<std::string> with(const std::string& marker) const {
    std::vector<std::string> found;
    for (const std::string& l : lines)
      if (l.find(marker) != std::string::npos) found.push_back(l);
    return found;
  }

  ose::PROCESS pid = 0;
  // 99 stands until a reply arrives, and tells a missing answer from a received status.
  uint32_t registered = 99, deregistered = 99;
  int probes = 0;
  std::vector<std::string> lines;
  std::vector<ose::SIGNAL*> held;
};

class ProcessLoggers : public LoggerTest {
 protected:
  // The event manager's probe as the test sends it: whether it came back
  // within 10 ms.
  bool probe_returns() {
    send_new(evtMgr::EVT_MGR_FC, logger, evtMgr::FC_BYTES);
    return answered();
  }
  // Waits without sending, so a test can ask again about a probe that is still out. Selecting this
  // one signal number leaves other signals in the queue.
  bool answered() {
    ose::SIGNAL* back = ose::receive_w_tmo(10, Sel{evtMgr::EVT_MGR_FC});
    if (!back) return false;
    ose::free_buf(&back);
    return true;
  }
};

TEST_F(ProcessLoggers, RegistrationsAreAnsweredAsTheyStand) {
  in_logger([this] {
    Watcher w(logger, 0, 0, 0, 0, FLOW_NONE);
    EXPECT_EQ(w.registered, PL_REGISTERED);
    send_new(SL_REGISTER_LOGGER, logger, kRegisterBytes);
    ose::SIGNAL* again = ose::receive_w_tmo(10, Sel{SL_REGISTER_LOGGER_REPLY});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ose::get32(again, PL_OFF_STATUS), PL_REGISTERED) << "the test itself";
    // Turns the reply buffer back into a request by changing its signal number. It is still long
    // enough for a registration, as the answer is PL_ALREADY_REGISTERED and not PL_REFUSED.
    ose::put32(again, 0, SL_REGISTER_LOGGER);
    ose::send(&again, logger);
    again = ose::receive_w_tmo(10, Sel{SL_REGISTER_LOGGER_REPLY});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ose::get32(again, PL_OFF_STATUS), PL_ALREADY_REGISTERED) << "a second registration";
    ose::free_buf(&again);

    send_new(SL_DEREGISTER_LOGGER, logger, kDeregisterBytes);
    // Both requests are queued before an answer is read. The first succeeds, which is reported as
    // PL_REGISTERED, and the second finds no registration left.
    send_new(SL_DEREGISTER_LOGGER, logger, kDeregisterBytes);
    std::vector<uint32_t> results;
    for (int i = 0; i < 2; ++i) {
      ose::SIGNAL* answer = ose::receive_w_tmo(10, Sel{SL_DEREGISTER_LOGGER_REPLY});
      ASSERT_NE(answer, nullptr);
      results.push_back(ose::get32(answer, PL_OFF_STATUS));
      ose::free_buf(&answer);
    }
    EXPECT_EQ(results, (std::vector<uint32_t>{PL_REGISTERED, PL_NOT_REGISTERED}));

    send_new(SL_REGISTER_LOGGER, logger, 16);
    ose::SIGNAL* short_one = ose::receive_w_tmo(10, Sel{SL_REGISTER_LOGGER_REPLY});
    ASSERT_NE(short_one, nullptr);
    EXPECT_EQ(ose::get32(short_one, PL_OFF_STATUS), PL_REFUSED) << "shorter than its layout";
    ose::free_buf(&short_one);
    // A refused request must leave no entry behind for this process.
    EXPECT_EQ(loggers.count({ose::current_process(), kProcessLoggerKey}), 0u);
  });
}

TEST_F(ProcessLoggers, TheFlagsFilterByLevelVSwitchAndVRouter) {
  in_logger([this] {
    Watcher by_vswitch(logger, PL_BY_SUBSCRIBER, 0, 5, 0, FLOW_NONE);
    Watcher by_vrouter(logger, PL_BY_REALM, 0, 0, 1, FLOW_NONE);
    Watcher by_either(logger, PL_BY_SUBSCRIBER | PL_BY_REALM, 0, 5, 1, FLOW_NONE);
    Watcher by_level(logger, PL_BY_LEVEL, 3, 0, 0, FLOW_NONE);
    // The numbers after the event are vSwitch and vRouter. Events a, b and c are errors, level 3,
    // and the probe is informational, level 6, so a limit of 3 passes the first three. With both
    // PL_BY_SUBSCRIBER and PL_BY_REALM one match is enough: a matches by vSwitch 5, b by vRouter
    // 1, the probe by both, and c by neither.
    genevent_sr(&kCheck, 5, 0, "a");
    genevent_sr(&kCheck, 7, 1, "b");
    genevent_sr(&kCheck, 7, 2, "c");
    genevent_sr(&kProbe, 5, 1, 9, "info");
    ose::delay(10);
    auto marks = [](const Watcher& w) {
      std::string seen;
      // Each marker is reduced to its last character, so "a9" means that check a and probe 9
      // arrived.
      for (const char* m : {"check a", "check b", "check c", "probe 9"})
        if (!w.with(m).empty()) seen += m[std::strlen(m) - 1];
      return seen;
    };
    EXPECT_EQ(marks(by_vswitch), "a9") << "vSwitch 5";
    EXPECT_EQ(marks(by_vrouter), "b9") << "vRouter 1";
    EXPECT_EQ(marks(by_either), "ab9") << "vSwitch 5 or vRouter 1";
    EXPECT_EQ(marks(by_level), "abc") << "EMERGENCY to ERROR";
    ASSERT_EQ(by_level.with("check a").size(), 1u);
    std::string text = by_level.with("check a")[0];
    // "check a failed" has 14 characters, so a newline left at the end would shift the comparison.
    EXPECT_EQ(text.substr(text.size() - 14), "check a failed") << "the final newline goes: " << text;
    EXPECT_EQ(text.substr(0, 6), "<131> ");
  });
}

TEST_F(ProcessLoggers, TheEventManagersProbeWaitsForEveryProbedProcessLogger) {
  in_logger([this] {
    EXPECT_TRUE(probe_returns()) << "no process loggers: answered at once";
    // These hold their probes, which lets the test decide when each one answers. The logger must
    // return the event manager's probe after the last outstanding answer, not the first.
    Watcher first(logger, 0, 0, 0, 0, FLOW_READY, true);
    Watcher second(logger, 0, 0, 0, 0, FLOW_READY, true);
    Watcher never(logger, 0, 0, 0, 0, FLOW_NONE, true);
    EXPECT_FALSE(probe_returns());
    send_new(kRelease, first.pid);
    EXPECT_FALSE(answered()) << "one of two answered";
    send_new(kRelease, second.pid);
    EXPECT_TRUE(answered()) << "both answered";
    EXPECT_EQ(first.probes, 1);
    EXPECT_EQ(never.probes, 0) << "registered with flow state 0: never probed";

    // A new round: both watchers have answered, so both are probed again. This time second
    // deregisters with its probe still held, and the logger must stop waiting for it.
    EXPECT_FALSE(probe_returns());
    send_new(kRelease, first.pid);
    send_new(kDeregister, second.pid);
    EXPECT_TRUE(answered()) << "a process logger with its probe out deregistered";
    // Gives second time to store its deregistration reply before the check.
    ose::delay(1);
    EXPECT_EQ(second.deregistered, PL_REGISTERED);

    Watcher third(logger, 0, 0, 0, 0, FLOW_READY, true);
    EXPECT_FALSE(probe_returns());
    // With first answered and second gone, third is the last one outstanding. Killing it while it
    // holds its probe must complete the round, or the event manager's probe would stay out.
    send_new(kRelease, first.pid);
    ose::kill_proc(third.pid);
    EXPECT_TRUE(answered()) << "one died";
  });
}

}  // namespace
}  // namespace sysLogger::test
