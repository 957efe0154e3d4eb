// What the box's benchmarks print: each figure's rounds through the
// service and of its baseline (min, median and max), each round's two
// figures and their ratio, and the ratios' min, median and max; the
// figures read from the tools' output. Beside HAProxy, each round's work
// per second and per CPU-second of both sides, against HAProxy with one
// thread and with as many as the box keeps busy (Comparison).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box/service_netns.h"

namespace duza::box_test {

// The first number the pattern's group catches in `text`; -1 when none.
inline double figure(const std::string& text, const char* pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::stod(m[1]) : -1;
}

// wrk's line of socket errors in `text`; empty when it has none.
inline std::string socket_errors(const std::string& text) {
  const size_t at = text.find("Socket errors");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// A latency of wrk's ("1.23ms") at `percentile` in microseconds; -1 when
// it is not there.
inline double latency_us(const std::string& text, const char* percentile) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(std::string(percentile) + R"(%\s+([0-9.]+)(us|ms|s))"))) return -1;
  const double scale = m[2] == "us" ? 1 : m[2] == "ms" ? 1e3 : 1e6;
  return std::stod(m[1]) * scale;
}

// One `wrk --latency` run's figures: requests per second, the median and
// the 99th percentile of the latency in microseconds, and its socket
// errors' line (or what it printed when it gave no figures).
struct WrkFigures {
  double perSecond = -1, median = -1, p99 = -1;
  std::string errors;
};

inline WrkFigures wrk_figures(const std::string& out) {
  WrkFigures f;
  f.perSecond = figure(out, R"(Requests/sec:\s*([0-9.]+))");
  f.median = latency_us(out, "50");
  f.p99 = latency_us(out, "99");
  f.errors = socket_errors(out);
  if (f.perSecond < 0) f.errors = "no figures: " + out;
  return f;
}

// The CPU seconds (user and system, all threads) the processes `pids`
// used so far, from /proc/<pid>/stat; a process gone counts none.
inline double cpu_seconds(const std::vector<pid_t>& pids) {
  static const double kTicks = double(sysconf(_SC_CLK_TCK));
  double seconds = 0;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t command = text.rfind(')');  // the command's name may hold anything
    if (command == std::string::npos) continue;
    std::istringstream fields(text.substr(command + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)  // utime is field 14, stime 15
      if (n >= 14) ticks += std::strtoull(field.c_str(), nullptr, 10);
    seconds += double(ticks) / kTicks;
  }
  return seconds;
}

// The CPU seconds the waited-for children of this process used so far
// (user and system): a client run to its end counts all of its threads.
inline double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// HAProxy in the card's namespace of `net` with the configuration `conf`,
// written to "<name>.cfg" in `dir`, its output in "<name>.log" there.
inline std::unique_ptr<Child> start_haproxy(const ServiceNetns& net, const TempDir& dir, const std::string& conf,
                                            const std::string& name = "haproxy") {
  std::ofstream(dir / (name + ".cfg")) << conf;
  return std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", net.card(), "haproxy", "-db", "-f", dir / (name + ".cfg")},
      dir / (name + ".log"));
}

// HAProxy's global section: `threads` threads, `maxconn` connections, and
// with `descriptors` (0: as HAProxy reckons them) its descriptor limit,
// which it may not raise beyond the hard one. HAProxy reckons two
// descriptors a connection, more than a pooled round's clients take, so a
// limit below its reckoning is told of but not refused.
inline std::string haproxy_global(int threads, int maxconn = 4000, rlim_t descriptors = 0) {
  return cat("global\n  maxconn ", std::to_string(maxconn), "\n  nbthread ", std::to_string(threads), "\n",
             descriptors != 0 ? cat("  ulimit-n ", std::to_string(descriptors), "\n  no strict-limits\n") : "");
}

// One side's run of a round: the work it did (requests, handshakes,
// connections), in how many seconds, the CPU seconds its processes and its
// client used meanwhile, and why it failed ("" when it did not).
struct SideRun {
  double work = 0;
  double seconds = 0;
  double cpu = 0, clientCpu = 0;
  std::string failure;
  double perSecond() const { return seconds > 0 ? work / seconds : 0; }
  double perCpu() const { return cpu > 0 ? work / cpu : 0; }
};

// Runs `client` (it returns its run's work, seconds and failure) and adds
// the CPU seconds that `pids` (the side's processes) and the client used
// meanwhile; a run that did no work has failed.
inline SideRun measured(const std::function<std::vector<pid_t>()>& pids, const std::function<SideRun()>& client) {
  const double before = cpu_seconds(pids()), clientBefore = children_cpu_seconds();
  SideRun run = client();
  run.cpu = cpu_seconds(pids()) - before;
  run.clientCpu = children_cpu_seconds() - clientBefore;
  if (run.work <= 0 && run.failure.empty()) run.failure = "served nothing";
  return run;
}

// The rounds of one measure through the service and through HAProxy with
// one thread and with `threads`, as many as the box keeps busy. Each
// round's lines: each side's rate, CPU seconds (the box's: the appliance
// and its modules) and work per CPU-second; the ratios of the rates and of
// the work per CPU-second against both; then the ratios' min, median and
// max. A side's failure is a line of its own and of failures().
struct Comparison {
  std::string what;
  std::string unit;  // of the work: "req", "hs", "conn"
  int threads = 1;
  struct Round {
    SideRun service, one, many;
  };
  std::vector<Round> rounds;

  // The failed sides' reasons, "" when none failed.
  std::string failures() const {
    std::string out;
    for (size_t r = 0; r < rounds.size(); ++r)
      for (const auto& [who, run] : sides(rounds[r]))
        if (!run->failure.empty())
          out += cat(what, ", round ", std::to_string(r + 1), ", ", who, ": ", run->failure, "\n");
    return out;
  }

  void report() const {
    const std::string many = cat("HAProxy ", std::to_string(threads), " threads");
    std::printf("%s\n", what.c_str());
    std::vector<double> rate1, rateN, cpu1, cpuN;
    for (size_t r = 0; r < rounds.size(); ++r) {
      const Round& round = rounds[r];
      for (const auto& [who, run] : sides(round))
        std::printf("  round %zu %-20s %10.1f %s/s, %6.2f CPU-s (client %6.2f), %8.1f %s/CPU-s%s%s\n", r + 1,
                    who == std::string("HAProxy n threads") ? many.c_str() : who, run->perSecond(), unit.c_str(),
                    run->cpu, run->clientCpu, run->perCpu(), unit.c_str(),
                    run->failure.empty() ? "" : ", FAILED: ", run->failure.c_str());
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
      rate1.push_back(ratio(round.service.perSecond(), round.one.perSecond()));
      rateN.push_back(ratio(round.service.perSecond(), round.many.perSecond()));
      cpu1.push_back(ratio(round.service.perCpu(), round.one.perCpu()));
      cpuN.push_back(ratio(round.service.perCpu(), round.many.perCpu()));
      std::printf(
          "  round %zu ratios: %s/s %.2f (1 thread) %.2f (%d threads); %s/CPU-s %.2f (1 thread) %.2f (%d threads)\n",
          r + 1, unit.c_str(), rate1.back(), rateN.back(), threads, unit.c_str(), cpu1.back(), cpuN.back(), threads);
    }
    const auto line = [](const std::string& name, std::vector<double> v) {
      if (v.empty()) return;
      std::sort(v.begin(), v.end());
      std::printf("  %-44s min %6.2f, median %6.2f, max %6.2f x\n", name.c_str(), v.front(), v[v.size() / 2], v.back());
    };
    line(cat(unit, "/s ratio, HAProxy 1 thread"), rate1);
    line(cat(unit, "/s ratio, ", many), rateN);
    line(cat(unit, "/CPU-s ratio, HAProxy 1 thread"), cpu1);
    line(cat(unit, "/CPU-s ratio, ", many), cpuN);
    std::fflush(stdout);
  }

 private:
  static std::vector<std::pair<const char*, const SideRun*>> sides(const Round& r) {
    return {{"service", &r.service}, {"HAProxy 1 thread", &r.one}, {"HAProxy n threads", &r.many}};
  }
};

// The module lines that give the modules no benchmark drives small arenas.
inline std::string idle_modules() {
  std::string lines;
  for (const char* idle : {"portico", "snmp", "vigil", "loom", "tessera", "steward", "kiosk"})
    lines += cat("module.", idle, ".arena = 32M\n");
  return lines;
}

// The module lines of a benchmark's box: the slice's complex with
// `sessions` sessions and as many streams, and the idle modules.
inline std::string bench_modules(const std::string& sessions) {
  return cat("card.1.c14_sessions = ", sessions, "\ncard.1.c14_streams = ", sessions, "\n", idle_modules());
}

// The memory (KiB) the processes `pids` hold, each shared page counted once
// over its sharers (the proportional set size, /proc/<pid>/smaps_rollup).
inline double proportional_kib(const std::vector<pid_t>& pids) {
  double kib = 0;
  for (const pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Pss:", 0) == 0) kib += std::strtod(line.c_str() + 4, nullptr);
  }
  return kib;
}

// The memory (KiB, proportional_kib) some processes held before a run and
// the most they held while it ran; `partPeak` the most a part of them held.
struct PeakMemory {
  double before = 0, peak = 0, partPeak = 0;
};

// `pids`' memory before `run` and its peak while `run` ran, looked at every
// 200 ms; the peak of those `inPart` takes beside it (all when none).
inline PeakMemory peak_memory(const std::function<std::vector<pid_t>()>& pids, const std::function<void()>& run,
                              const std::function<bool(pid_t)>& inPart = nullptr) {
  const double before = proportional_kib(pids());
  std::atomic<bool> done{false};
  std::atomic<double> peak{before}, partPeak{0};
  std::thread watch([&] {
    while (!done) {
      double all = 0, part = 0;
      for (const pid_t pid : pids()) {
        const double kib = proportional_kib({pid});
        all += kib;
        if (!inPart || inPart(pid)) part += kib;
      }
      peak = std::max(peak.load(), all);
      partPeak = std::max(partPeak.load(), part);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  run();
  done = true;
  watch.join();
  return {before, peak, partPeak};
}

// The threads HAProxy takes to match the box: the cores the box kept busy
// over a run (its CPU seconds over the run's seconds), rounded, 1 to 8.
inline int busy_cores(const SideRun& run) {
  const double cores = run.seconds > 0 ? run.cpu / run.seconds : 1;
  return std::clamp(int(std::lround(cores)), 1, 8);
}

// wrk's work: its requests and seconds; a failure when it printed no
// figures, or counted socket errors or answers that were not a 2xx or 3xx.
// With `closesAreReads`, the server's close of each answer until its close,
// and of each connection at the run's end, is a read error wrk counts, and
// only reads beyond those fail.
inline SideRun wrk_run(const std::string& out, bool closesAreReads = false) {
  SideRun run;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(([0-9]+) requests in ([0-9.]+)(us|ms|s|m))"))) {
    run.work = std::stod(m[1]);
    const double scale = m[3] == "us" ? 1e-6 : m[3] == "ms" ? 1e-3 : m[3] == "m" ? 60 : 1;
    run.seconds = std::stod(m[2]) * scale;
  } else {
    run.failure = "no figures: " + out.substr(0, 400);
    return run;
  }
  size_t reads = 0, others = 0;
  if (std::regex_search(out, m, std::regex(R"(connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+))"))) {
    reads = std::stoull(m[2]);
    others = std::stoull(m[1]) + std::stoull(m[3]) + std::stoull(m[4]);
  }
  const double non2xx = figure(out, R"(Non-2xx or 3xx responses:\s*([0-9]+))");
  const double connections = figure(out, R"(([0-9]+) connections)");
  const size_t readsAllowed = closesAreReads ? size_t(run.work + std::max(connections, 0.0)) : 0;
  if (others > 0 || reads > readsAllowed || non2xx > 0)
    run.failure = cat(socket_errors(out), non2xx > 0 ? cat(", non-2xx or 3xx ", std::to_string(size_t(non2xx))) : "");
  return run;
}

// Whether something in the card's namespace of `net` listens on TCP `port`.
inline bool card_listens(const ServiceNetns& net, uint16_t port) {
  return std::system(cat("ip netns exec ", net.card(), " ss -ltn | grep -q ':", std::to_string(port), " '").c_str()) ==
         0;
}

struct Figures {
  const char* what;
  const char* unit;
  double scale;
  std::vector<double> service, baseline;
  using Of = std::vector<double> Figures::*;  // the service's or the baseline's
};

inline void report(const Figures& f) {
  const auto line = [&](const char* who, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return;
    std::printf("  %-22s min %10.1f, median %10.1f, max %10.1f %s\n", who, v.front() / f.scale,
                v[v.size() / 2] / f.scale, v.back() / f.scale, f.unit);
  };
  std::printf("%s\n", f.what);
  line("through the service", f.service);
  line("baseline", f.baseline);
  std::vector<double> ratios;
  for (size_t i = 0; i < f.service.size() && i < f.baseline.size(); ++i) {
    const double ratio = f.baseline[i] > 0 ? f.service[i] / f.baseline[i] : 0;
    std::printf("  round %-16zu service %10.1f, baseline %10.1f %s, ratio %.2f\n", i + 1, f.service[i] / f.scale,
                f.baseline[i] / f.scale, f.unit, ratio);
    if (f.baseline[i] > 0) ratios.push_back(ratio);
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty())
    std::printf("  %-22s min %10.2f, median %10.2f, max %10.2f x\n", "ratio", ratios.front(), ratios[ratios.size() / 2],
                ratios.back());
}

}  // namespace duza::box_test
