// Events per second from genevent in a module through the event manager and
// the system logger to a remote syslog host (Debian's rsyslogd on loopback,
// reached through the socket-service stand-in) and to the console, counted
// as rsyslogd writes them; side by side with datagrams of the same size sent
// straight to that rsyslogd by util-linux's "logger -d". Both on the real
// clock; each run counts what rsyslogd took until its count stops growing.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "loadmod/event.h"
#include "logger_fixture.h"
#include "ose/ose.h"
#include "syslog_peers.h"
#include "sysLogger/destination.h"
#include "sysLogger/syslogger.h"

namespace {

using namespace loadmod;
using sysLogger::test::Rsyslogd;

constexpr int kEvents = 20000;
constexpr auto kQuiet = std::chrono::milliseconds(500);  // the count stopped growing

Rsyslogd& rsyslogd() {
  static Rsyslogd server;
  return server;
}

int run_number = 0;
// The size of the system's datagrams, as the first benchmark measures it.
size_t datagram_bytes = 72;

// The datagrams rsyslogd took with `marker`, once their count stops growing;
// the time the last one came, from `start`. `outside` runs the reading of
// rsyslogd's file (away from the kernel's thread while the kernel runs),
// `wait` waits.
size_t settled_count(const std::string& marker, std::chrono::steady_clock::time_point start, double* seconds,
                     const std::function<void(const std::function<void()>&)>& outside,
                     const std::function<void(std::chrono::milliseconds)>& wait) {
  size_t count = 0;
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    size_t now = 0;
    outside([&] { now = rsyslogd().datagrams(marker).size(); });
    auto at = std::chrono::steady_clock::now();
    if (now != count) {
      count = now;
      last = at;
    } else if (at - last > kQuiet || count >= size_t(kEvents)) {
      *seconds = std::chrono::duration<double>(last - start).count();
      return count;
    }
    wait(std::chrono::milliseconds(20));
  }
}

void BM_GeneventToRsyslogdAndConsole(benchmark::State& state) {
  if (!Rsyslogd::installed() || !rsyslogd().ready()) {
    state.SkipWithError("rsyslogd is not installed (tools/setup installs Debian's rsyslog)");
    return;
  }
  for (auto _ : state) {
    std::string marker = "run" + std::to_string(++run_number);
    sysLogger::test::LoggerRig rig;
    rig.configure("SYSLOG_HOST_0 \"-1 0 0: 127.0.0.2 " + std::to_string(rsyslogd().port()) +
                  " 128 all 0\"\nSYSLOG_HOST_1 \"-1 0 0: 127.0.0.1 0 128\"\n");
    sysLogger::test::LoggerOptions options;
    options.virtual_clock = false;
    options.sockets = true;
    double seconds = 0;
    size_t counted = 0;
    uint32_t logged = 0, send_errors = 0;
    rig.in_logger(
        [&] {
          uint32_t received = sysLogger::numRcvd, errors = sysLogger::numSendErrors;
          auto start = std::chrono::steady_clock::now();
          ose::PROCESS raiser = ose::create_process(
              ose::OS_PRI_PROC, "raiser",
              [&] {
                for (int i = 0; i < kEvents; ++i) genevent(&sysLogger::test::kProbe, i, marker.c_str());
              },
              0, 20, 0, 0, nullptr, 0, 0);
          ose::start(raiser);
          counted = settled_count(
              marker, start, &seconds, [](const std::function<void()>& work) { ose::blocking_call(work); },
              [](std::chrono::milliseconds ms) { ose::delay(ms.count()); });
          std::vector<sysLogger::test::Datagram> some = rsyslogd().datagrams(marker);
          if (!some.empty()) datagram_bytes = some.front().raw.size();
          logged = sysLogger::numRcvd - received;
          send_errors = sysLogger::numSendErrors - errors;
        },
        options);
    state.SetIterationTime(seconds);
    state.counters["events_per_s"] = double(counted) / seconds;
    state.counters["lost"] = double(kEvents) - double(counted);
    state.counters["logged"] = logged;  // events the logger took, whatever rsyslogd got
    state.counters["send_errors"] = send_errors;
  }
  state.counters["datagram_bytes"] = double(datagram_bytes);
}
BENCHMARK(BM_GeneventToRsyslogdAndConsole)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The bytes logger puts ahead of its message.
size_t logger_header_bytes() {
  std::string marker = "header-probe";
  std::string command =
      "logger -d --rfc3164 -n 127.0.0.2 -P " + std::to_string(rsyslogd().port()) + " -t bench " + marker;
  if (std::system(command.c_str()) != 0) return 0;
  for (int i = 0; i < 100; ++i) {
    std::vector<sysLogger::test::Datagram> got = rsyslogd().datagrams(marker);
    if (!got.empty()) return got.front().raw.size() - marker.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void BM_LoggerDashDToRsyslogd(benchmark::State& state) {
  if (!Rsyslogd::installed() || !rsyslogd().ready()) {
    state.SkipWithError("rsyslogd is not installed (tools/setup installs Debian's rsyslog)");
    return;
  }
  size_t header = logger_header_bytes();
  for (auto _ : state) {
    std::string marker = "run" + std::to_string(++run_number);
    char path[] = "/tmp/logger-lines-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    {
      std::ofstream lines(path);
      for (int i = 0; i < kEvents; ++i) {
        std::string line = marker + " " + std::to_string(i) + " ";
        if (line.size() + header < datagram_bytes) line.append(datagram_bytes - header - line.size(), 'x');
        lines << line << "\n";
      }
    }
    std::string command =
        "logger -d --rfc3164 -n 127.0.0.2 -P " + std::to_string(rsyslogd().port()) + " -t bench -f " + path;
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = 0;
    size_t counted = settled_count(
        marker, start, &seconds, [](const std::function<void()>& work) { work(); },
        [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
    unlink(path);
    if (rc != 0) state.SkipWithError("logger -d failed");
    state.SetIterationTime(seconds);
    state.counters["events_per_s"] = double(counted) / seconds;
    state.counters["lost"] = double(kEvents) - double(counted);
  }
  state.counters["datagram_bytes"] = double(datagram_bytes);
}
BENCHMARK(BM_LoggerDashDToRsyslogd)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
