// The system logger at work in a test (or a benchmark): bedrock's event manager and logger
// in a module of the test, the fake broker, an IP layer that answers the
// logger's address requests, and, when asked, the socket-service stand-in.
// The test raises its events through the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_broker.h"
#include "loadmod/event.h"
#include "module_fixture.h"
#include "sysLogger/destination.h"
#include "sysLogger/syslogger.h"

namespace sysLogger::test {

using namespace ose::test;

// The test's events: NTP's (system-wide) "probe %d %s" at INFO, and
// HealthChecks' (per vSwitch) "check %s failed" at ERROR.
extern const loadmod::EventRecord kProbe;
extern const loadmod::EventRecord kCheck;

// The IP layer "ip.<vRouter>": answers every address request with one entry
// per second word given (none: no usable address).
class IpLayer {
 public:
  explicit IpLayer(uint8_t realm);

  std::vector<uint32_t> second_words{3};
  std::vector<std::vector<uint8_t>> requests;  // the bytes of each request
  std::vector<ose::OSTICK> times;              // when each came
  ose::PROCESS pid = 0;
};

struct LoggerOptions {
  bool virtual_clock = true;
  uint8_t realm = 0;
  bool sockets = false;   // the socket-service stand-in runs
  bool usable = true;     // the IP layer reports a usable address at once
  uint32_t platform = 5;  // the platform type
  // Run before the logger starts (its process exists, held).
  std::function<void(ose::PROCESS logger)> before_start;
};

class LoggerRig : public evtMgr::test::BedrockRig {
 public:
  // Runs `body` once the logger has registered with the event manager and
  // the module's formats are registered with it; the kernel's status.
  int in_logger(const std::function<void()>& body, const LoggerOptions& options = {});

  // Loads the module of the event manager and the logger.
  void load_bedrock();

  // The lines the console received that hold `marker`, in order.
  std::vector<std::string> console_lines(const std::string& marker) const;

  cairn::test::FakeBroker broker;
  std::unique_ptr<IpLayer> ip;
  ose::PROCESS evtmgr = 0;
  ose::PROCESS logger = 0;
};

class LoggerTest : public ::testing::Test, public LoggerRig {
 protected:
  // What the logger made outlives its kernel: freed, so that no later test
  // meets what a dead kernel made.
  void TearDown() override { bury_dead_life(); }
  void in_logger(const std::function<void()>& body, const LoggerOptions& options = {}) {
    EXPECT_EQ(LoggerRig::in_logger(body, options), 0);
  }
  void run(const std::function<void()>& body, uint32_t platform = 5) { EXPECT_EQ(BedrockRig::run(body, platform), 0); }
};

}  // namespace sysLogger::test
