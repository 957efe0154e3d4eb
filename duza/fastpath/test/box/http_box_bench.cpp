// The HTTP service of the running box (http_box.h) beside HAProxy 2.6 in
// mode http on the same topology and the same three nginx back ends, with
// one thread and with as many as the box keeps busy (the cores its
// processes used over a warm-up run through the service). Each round runs
// the service, then HAProxy with one thread, then with n, so that all three
// meet the same load, and prints each side's requests per second, the CPU
// seconds its processes used (the box's: the appliance and every module;
// HAProxy's one process; and the client's, wrk's), its requests per
// CPU-second and the ratios (box_bench.h, Comparison). The measures:
// - one connection (wrk -c 1: a request's wait along the chain, and the
//   median latency beside HAProxy's),
// - 100 kept-alive connections on 4 threads through a service whose group
//   takes the back ends in turn, its server connections each client's own,
//   beside HAProxy's round robin with "http-reuse never",
// - the same through a service whose request policy pools the server
//   connections, beside "http-reuse safe",
// - bodies that only their end frames: nginx's gzip answers of 16 KiB,
//   chunked to wrk's kept-alive HTTP/1.1 requests and ended by the close
//   for its HTTP/1.0 ones (one connection a request), each answer's length
//   and coding checked by wrk's script,
// - on the default profile's capacity (the card's complex as the box makes
//   it), 10,000 kept-alive connections through the pooled service beside
//   "http-reuse safe", with the memory each side's processes held per
//   connection at the peak of the run beside what they held before it
//   (proportional set sizes; the box's over the appliance and its
//   modules, and apart over its data path: the box makes its connections'
//   room when it starts, and its CLI, web, SNMP and database hold theirs
//   with no client at all). Pooled, a client takes one of the card's
//   descriptors, so the round needs no hard limit above 20,000; the bench
//   raises its soft one for wrk, HAProxy and the box.
// A round of either side that served nothing, counted socket errors or
// answers other than 2xx (beyond the reads an answer until its close ends),
// or whose sample fetched by curl is not the body the back ends serve, is a
// failure: the bench names each and exits non-zero.
//
// HAProxy runs in the card's namespace, where the slice's TTE has its
// sockets. The slice's complex holds kSessions sessions and as many
// streams, room for the load: each client takes a session and its server
// connection another, pooled or not, and a request in flight its object's
// stream and its response's (the box's 192 sessions would answer the
// connects of 96 clients and more NOSESSIONID, its 128 streams the requests
// of some 64 NOSTREAMID, and each such request its sorry service); the
// modules that stay idle give the appliance's slice of the arena the room.
// Needs root (network namespaces), wrk, haproxy, nginx and curl.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "box/box_bench.h"
#include "http_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words
using duza::box_test::cat;
using duza::box_test::Comparison;
using duza::box_test::Figures;
using duza::box_test::has;
using duza::box_test::kCardClient;
using duza::box_test::kCardServer;
using duza::box_test::SideRun;

constexpr int kRounds = 3;
constexpr const char* kSeconds = "15s";  // of each wrk run
constexpr const char* kWarmUpSeconds = "5s";
constexpr uint16_t kPooledPort = 81;
// HAProxy's front ends: with one thread, and with n at kManyPorts more.
constexpr uint16_t kHaproxyNever = 8081, kHaproxySafe = 8082;
constexpr uint16_t kManyPorts = 10;
constexpr int kClients = 100;
constexpr const char* kSessions = "1024";
constexpr int kThreads = 4;  // of wrk, at most one a connection
constexpr int kCapacityClients = 10000;
constexpr int kHaproxyBeside = 1000;  // HAProxy's connections beyond the clients'
// HAProxy's connections to a back end at capacity, its requests beyond them
// queued: "http-reuse safe" opens a connection of its own for each client's
// first request. The box's pool opens some 450 to each; the back ends take
// all three sides' at once (http_box.h).
constexpr int kBackEndConnections = 400;

// The rows of "web" (round robin over the three back ends, their real
// services' connections from the proxy address) and, beside it, "web2" at
// the virtual address's port kPooledPort, whose request policy "qp2" pools
// the connections to the same group.
ServiceRows web() {
  ServiceRows service;
  service.before = "create ProxyIPTable 0=pip1|1=" + dotted(kCardServer) + "-" + dotted(kCardServer) +
                   "|3=L4FULCRUM_ADV_OR_HTTP_OR_SSL\n";
  service.realServiceFields = "|10=pip1";
  return service;
}
std::string pooled_rows() {
  return "create RequestPolicyTable 0=qp2|1=forward|2=gets|3=sg1|11=enabled\n" +
         cat("create CORRAL 0=web2|1=HTTP|2=h1:default|3=", dotted(kVip), "|5=TCP|6=", std::to_string(kPooledPort),
             "|7=qp2\n");
}

// wrk's script of the until-close runs: kWrkScript's checks, each request
// HTTP/1.0, so that nginx answers until its close.
const std::string kUntilCloseScript =
    std::string(kWrkScript) +
    R"(request = function() return "GET /gz/sixteen HTTP/1.0\r\nHost: web\r\nAccept-Encoding: gzip\r\n\r\n" end
)";

// What HAProxy's log of the errors (option httplog, dontlog-normal) tells
// of `lines`: each answer's status and termination state, with its count
// ("503 sQ-- x20, 400 CR-- x3"); "" when it logged none.
std::string haproxy_errors(const std::string& lines) {
  std::map<std::string, size_t> counts;
  const std::regex answer(R"(\] \S+ \S+ \S+ ([0-9]{3}) \S+ \S+ \S+ (\S+) )");
  for (std::sregex_iterator it(lines.begin(), lines.end(), answer), end; it != end; ++it)
    ++counts[(*it)[1].str() + " " + (*it)[2].str()];
  std::string told;
  for (const auto& [what, count] : counts) told += cat(told.empty() ? "" : ", ", what, " x", std::to_string(count));
  return told;
}

// The clients of a port from listings of their sockets (`ss -Htin`): the
// bytes sent to each when last listed and since when they stood; those
// that stood longer than `limit` seconds.
class AnswerWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit AnswerWatch(double limit) : limit_(limit) {}

  // A listing taken at `now`: a line of each socket, its details below it.
  void take(const std::string& listing, Clock::time_point now) {
    std::istringstream lines(listing);
    std::string peer;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, socket_)) {
        peer = m[1];
      } else if (!peer.empty()) {
        note(peer, std::regex_search(line, m, sent_) ? std::stoull(m[1]) : 0, now);
        peer.clear();
      }
    }
  }
  size_t left_waiting() const { return leftWaiting_.size(); }

 private:
  void note(const std::string& peer, uint64_t bytes, Clock::time_point now) {
    auto [at, fresh] = lastSent_.try_emplace(peer, bytes, now);
    if (!fresh && at->second.first != bytes) at->second = {bytes, now};
    if (std::chrono::duration<double>(now - at->second.second).count() > limit_) leftWaiting_.insert(peer);
  }

  double limit_;
  const std::regex socket_{R"(^\S+\s+\S+\s+\S+\s+(\S+))"}, sent_{R"(bytes_sent:([0-9]+))"};
  std::map<std::string, std::pair<uint64_t, Clock::time_point>> lastSent_;  // by peer
  std::set<std::string> leftWaiting_;
};

// While `run` runs, the clients of the card's namespace's `port` that no
// byte was sent to for more than `limit` seconds (listed every half
// second): wrk asks again only once answered, so each waits for an answer
// all the while.
size_t clients_left_waiting(const ServiceNetns& net, uint16_t port, double limit, const std::function<void()>& run) {
  const std::string command =
      cat("ip netns exec ", net.card(), " ss -Htin state established '( sport = :", std::to_string(port), " )'");
  AnswerWatch answers(limit);
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      const AnswerWatch::Clock::time_point now = AnswerWatch::Clock::now();
      answers.take(output_of(command), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  run();
  done = true;
  watch.join();
  return answers.left_waiting();
}

// What one measure asks: the path on each side's port, wrk's script (and
// the arguments behind it) and extra options, whether answers end their
// connections (each a read error to wrk), and how a sample's body is
// checked.
struct Ask {
  std::string path = "/";
  std::string script;  // "" for none
  std::vector<std::string> scriptArgs;
  std::vector<std::string> options;
  bool untilClose = false;  // HTTP/1.0, each answer until the server's close
  // A client left this many seconds without a byte of an answer fails the
  // run (wrk counts only the answers that came); 0: not watched.
  double waitLimit = 0;
  std::function<bool(const std::string&)> sampleGood = [](const std::string& body) {
    return body.rfind("back end ", 0) == 0;
  };
};

class HttpBoxBench : public HttpBox {
 protected:
  std::string modules() const override { return duza::box_test::bench_modules(kSessions); }

  void SetUp() override {
    for (const char* program : {"wrk", "haproxy"})
      if (!has(program)) GTEST_SKIP() << program << " is not installed";
    HttpBox::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    one_ = startHaproxy("haproxy1", 1, 0);
  }

  // HAProxy with `threads` threads, its front ends at the ports kManyPorts
  // x `many` beyond the one-thread ones: round robin over the back ends,
  // "never" and "safe" reuse of the server connections.
  std::unique_ptr<duza::box_test::Child> startHaproxy(const std::string& name, int threads, int many) {
    std::ostringstream conf;
    conf << duza::box_test::haproxy_global(threads, maxconn_, descriptors_)
         << "defaults\n  mode http\n  option http-keep-alive\n  timeout connect 5s\n  timeout client 60s\n"
         // Only what went wrong, to its log: a failed run tells why.
         << "  log stdout format raw local0\n  option httplog\n  option dontlog-normal\n"
         << "  timeout server 60s\n"
         << (serverMaxconn_ != 0 ? "  timeout queue 60s\n" : "");
    for (const auto& [reuse, port] :
         {std::pair<const char*, uint16_t>{"never", kHaproxyNever}, {"safe", kHaproxySafe}}) {
      conf << "frontend " << reuse << "\n  bind " << dotted(kCardClient) << ":" << port + many * kManyPorts
           << "\n  default_backend " << reuse << "\nbackend " << reuse << "\n  balance roundrobin\n  http-reuse "
           << reuse << "\n";
      for (uint32_t k = 0; k < kBackEnds; ++k)
        conf << "  server b" << k << " " << dotted(kBackEnd + k) << ":" << kBackEndPort
             << (serverMaxconn_ != 0 ? cat(" maxconn ", std::to_string(serverMaxconn_)) : "") << "\n";
    }
    auto haproxy = duza::box_test::start_haproxy(net_, root_, conf.str(), name);
    EXPECT_TRUE(
        eventually([&] { return duza::box_test::card_listens(net_, uint16_t(kHaproxySafe + many * kManyPorts)); }, 10))
        << read_text(root_ / (name + ".log"));
    EXPECT_EQ(read_text("/proc/" + std::to_string(haproxy->pid()) + "/comm"), "haproxy\n");
    return haproxy;
  }

  // HAProxy with as many threads as the box keeps busy over a warm-up run
  // of kClients kept-alive connections through the service.
  void startManyThreadedHaproxy() {
    const SideRun warm = duza::box_test::measured([this] { return boxProcesses(); },
                                                  [&] { return wrk(kClients, service(80, "/"), {}, kWarmUpSeconds); });
    threads_ = duza::box_test::busy_cores(warm);
    std::printf("http_box_bench: the box kept %.2f cores busy over %.1f s: HAProxy of %d threads beside it\n",
                warm.seconds > 0 ? warm.cpu / warm.seconds : 0, warm.seconds, threads_);
    many_ = startHaproxy("haproxyN", threads_, 1);
  }

  std::string service(uint16_t port, const std::string& path) const {
    return cat("http://", dotted(kVip), ":", std::to_string(port), path);
  }
  std::string haproxy(uint16_t port, int many, const std::string& path) const {
    return cat("http://", dotted(kCardClient), ":", std::to_string(port + many * kManyPorts), path);
  }

  // wrk's run of `clients` for `seconds` asking for `url`, `options`
  // among its arguments (a script's behind "--"): its work and failure.
  SideRun wrk(int clients, const std::string& url, const std::vector<std::string>& options,
              const std::string& seconds = kSeconds, bool untilClose = false, std::string* out = nullptr) {
    std::vector<std::string> argv = {
        "wrk",   "-c",       std::to_string(clients), "-t", std::to_string(std::min(clients, kThreads)), "-d",
        seconds, "--latency"};
    const auto script = std::find(options.begin(), options.end(), "--");
    argv.insert(argv.end(), options.begin(), script);
    argv.push_back(url);
    argv.insert(argv.end(), script, options.end());
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    const std::string printed = output_of(command);
    if (out != nullptr) *out = printed;
    SideRun run = duza::box_test::wrk_run(printed, untilClose);
    const double bad = duza::box_test::figure(printed, R"(bad ([0-9]+))");
    if (bad > 0) run.failure += cat(run.failure.empty() ? "" : "; ", std::to_string(size_t(bad)), " answers not whole");
    return run;
  }

  // Whether curl's answer of `url` (HTTP/1.0 for an answer until its
  // close), unpacked, is good by the ask's check.
  bool sampleGood(const std::string& url, const Ask& ask) {
    const std::string sample = root_ / "sample";
    std::string command;
    for (const std::string& word : net_.in_client({"curl", "-sS", "-m", "10", "--compressed",
                                                   ask.untilClose ? "--http1.0" : "--http1.1", "-o", sample, url}))
      command += word + " ";
    output_of(command);
    return ask.sampleGood(read_text(sample));
  }

  // One side of a comparison: the URL it serves, its processes, its place
  // in a round, and (but for HAProxy's n threads) its series of the figures
  // beside the work.
  struct Side {
    std::string url;
    std::function<std::vector<pid_t>()> pids;
    SideRun Comparison::Round::*slot;
    Figures::Of figures;  // nullptr for none
    fs::path log;         // HAProxy's; empty for the box
    uint16_t port;        // its clients' in the card's namespace
    // Those of its processes that carry the connections; nullptr: all.
    std::function<bool(pid_t)> dataPath = nullptr;
  };

  // The latencies and memory a comparison reports beside its work, each
  // only when asked for.
  struct Beside {
    bool latencies, memory;
    Figures median{"  median latency (HAProxy 1 thread)", "us", 1, {}, {}};
    Figures p99{"  99th-percentile latency (HAProxy 1 thread)", "us", 1, {}, {}};
    Figures addedPerConnection{"  memory added per connection at the peak (HAProxy 1 thread)", "KiB", 1, {}, {}};
    Figures heldPerConnection{"  memory held per connection at the peak (HAProxy 1 thread)", "KiB", 1, {}, {}};
    Figures dataPathPerConnection{
        "  memory held per connection at the peak by the box's data path (the appliance with the cards' "
        "complexes, helm, conduit; HAProxy 1 thread)",
        "KiB",
        1,
        {},
        {}};

    void report() const {
      if (latencies) {
        duza::box_test::report(median);
        duza::box_test::report(p99);
      }
      if (memory) {
        duza::box_test::report(addedPerConnection);
        duza::box_test::report(heldPerConnection);
        duza::box_test::report(dataPathPerConnection);
      }
    }
  };

  // wrk's options for `ask`: its own and, with a script, the script (written
  // under the root) and its arguments.
  std::vector<std::string> wrkOptions(const Ask& ask) const {
    std::vector<std::string> options = ask.options;
    if (!ask.script.empty()) {
      std::ofstream(root_ / "bench.lua") << ask.script;
      options.insert(options.end(), {"-s", root_ / "bench.lua", "--"});
      options.insert(options.end(), ask.scriptArgs.begin(), ask.scriptArgs.end());
    }
    return options;
  }

  // One side's wrk run of `clients` asking `ask` with `options`, its sample
  // checked; the latencies and the memory the side's processes added and
  // held per client at the run's peak go to `beside` as it asks.
  SideRun runSide(const Side& side, int clients, const std::vector<std::string>& options, const Ask& ask,
                  Beside& beside) {
    const bool memory = beside.memory && side.figures != nullptr;
    const size_t logged = side.log.empty() ? 0 : read_text(side.log).size();
    std::string out;
    SideRun run;
    size_t leftWaiting = 0;
    const auto measure = [&] {
      const auto wrkRun = [&] { return wrk(clients, side.url, options, kSeconds, ask.untilClose, &out); };
      if (ask.waitLimit <= 0) {
        run = duza::box_test::measured(side.pids, wrkRun);
        return;
      }
      leftWaiting = clients_left_waiting(net_, side.port, ask.waitLimit,
                                         [&] { run = duza::box_test::measured(side.pids, wrkRun); });
    };
    if (memory) {
      const duza::box_test::PeakMemory m = duza::box_test::peak_memory(side.pids, measure, side.dataPath);
      (beside.addedPerConnection.*side.figures).push_back((m.peak - m.before) / clients);
      (beside.heldPerConnection.*side.figures).push_back(m.peak / clients);
      (beside.dataPathPerConnection.*side.figures).push_back(m.partPeak / clients);
    } else {
      measure();
    }
    if (!sampleGood(side.url, ask)) run.failure += cat(run.failure.empty() ? "" : "; ", "a sample's body differs");
    if (leftWaiting > 0)
      run.failure += cat(run.failure.empty() ? "" : "; ", std::to_string(leftWaiting), " clients left over ",
                         std::to_string(int(ask.waitLimit)), " s without an answer");
    if (!run.failure.empty() && !side.log.empty()) {
      const std::string told = haproxy_errors(read_text(side.log).substr(logged));
      if (!told.empty()) run.failure += "; HAProxy logged " + told;
    }
    if (beside.latencies && side.figures != nullptr) {
      const duza::box_test::WrkFigures f = duza::box_test::wrk_figures(out);
      (beside.median.*side.figures).push_back(f.median);
      (beside.p99.*side.figures).push_back(f.p99);
    }
    return run;
  }

  // kRounds of `ask` by `clients` through the service's port and HAProxy's
  // with one and n threads; their figures, median and 99th-percentile
  // latencies beside HAProxy's with one thread when `latencies`, and the
  // memory added per connection when `memory`.
  Comparison compare(const std::string& what, int clients, uint16_t servicePort, uint16_t haproxyPort, const Ask& ask,
                     bool latencies, bool memory = false) {
    Comparison c{what, "req", threads_, {}};
    Beside beside{latencies, memory};
    const std::vector<std::string> options = wrkOptions(ask);
    const pid_t one = one_->pid(), many = many_->pid();
    const Side sides[] = {
        {service(servicePort, ask.path),
         [this] { return boxProcesses(); },
         &Comparison::Round::service,
         &Figures::service,
         {},
         servicePort,
         [this](pid_t pid) { return onDataPath(pid); }},
        {haproxy(haproxyPort, 0, ask.path), [one] { return std::vector<pid_t>{one}; }, &Comparison::Round::one,
         &Figures::baseline, root_ / "haproxy1.log", haproxyPort},
        {haproxy(haproxyPort, 1, ask.path), [many] { return std::vector<pid_t>{many}; }, &Comparison::Round::many,
         nullptr, root_ / "haproxyN.log", uint16_t(haproxyPort + kManyPorts)},
    };
    for (int r = 0; r < kRounds; ++r) {
      Comparison::Round round;
      for (const Side& side : sides) round.*side.slot = runSide(side, clients, options, ask, beside);
      c.rounds.push_back(round);
    }
    c.report();
    beside.report();
    failures_ += c.failures();
    return c;
  }

  // "web" and its pooled twin, once the twin answers, and HAProxy with as
  // many threads as the box keeps busy; the load average printed.
  void startPooledSides() {
    ASSERT_NO_FATAL_FAILURE(serve(web()));
    ASSERT_NO_FATAL_FAILURE(rows(pooled_rows()));
    ASSERT_TRUE(eventually(
        [&] { return curl({":" + std::to_string(kPooledPort) + "/"}).body().rfind("back end ", 0) == 0; }, 60));
    std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
    ASSERT_NO_FATAL_FAILURE(startManyThreadedHaproxy());
  }

  // Whether `pid` is one of the box's processes that carry the connections:
  // the appliance, whose slice holds the cards' complexes, and the modules
  // of the cards' fast path. The others (the CLI, the web and SNMP agents,
  // the database, ...) hold what they hold with no client at all.
  bool onDataPath(pid_t pid) const {
    const std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
    return pid == box_->pid() || comm == "helm\n" || comm == "conduit\n";
  }

  // The box's processes: the appliance and the modules that run now.
  std::vector<pid_t> boxProcesses() const {
    std::vector<pid_t> pids = box_->module_pids();
    pids.push_back(box_->pid());
    return pids;
  }

  std::unique_ptr<duza::box_test::Child> one_, many_;
  int threads_ = 1;
  int maxconn_ = 4000;      // HAProxy's
  rlim_t descriptors_ = 0;  // HAProxy's limit; 0: its own reckoning
  int serverMaxconn_ = 0;   // HAProxy's connections to a back end (the rest queued); 0: no limit
  std::string failures_;    // each failed side's reason, a line each
};

TEST_F(HttpBoxBench, RequestsPerSecondBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(startPooledSides());
  compare("one connection, wrk -c 1 -t 1 --latency, kept alive (HAProxy: http-reuse never)", 1, 80, kHaproxyNever, {},
          true);
  compare(cat("wrk -c ", std::to_string(kClients), " -t 4 --latency, kept alive (HAProxy: http-reuse never)"), kClients,
          80, kHaproxyNever, {}, true);
  compare(cat("wrk -c ", std::to_string(kClients), ", pooled server connections (HAProxy: http-reuse safe)"), kClients,
          kPooledPort, kHaproxySafe, {}, false);
  std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  EXPECT_EQ(failures_, "") << "rounds that failed";
}

// The box on the default profile's capacity (the file comment), its soft
// descriptor limit raised to the hard one (inherited by wrk, HAProxy and the
// box), HAProxy's connections the clients' and a thousand more, and
// kBackEndConnections to each back end.
class HttpBoxBenchAtCapacity : public HttpBoxBench {
 protected:
  std::string modules() const override { return duza::box_test::idle_modules(); }

  void SetUp() override {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(kCapacityClients) + 4096)
      GTEST_SKIP() << "a descriptor limit of " << limit.rlim_max << " holds too few clients";
    maxconn_ = kCapacityClients + kHaproxyBeside;
    descriptors_ = limit.rlim_max;
    serverMaxconn_ = kBackEndConnections;
    HttpBoxBench::SetUp();
  }
};

// With 10,000 clients asking in a loop at some thousands of answers a
// second, a request waits a second or two in turn; wrk's timeout of 2 s
// would count each such wait as an error, so an answer within 10 s counts
// as answered and the latencies tell how long it took.
Ask capacity_ask() {
  Ask ask;
  ask.options = {"--timeout", "10s"};
  ask.waitLimit = 10;
  return ask;
}

TEST_F(HttpBoxBenchAtCapacity, TenThousandKeptAliveClientsBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(startPooledSides());
  compare(cat("wrk -c ", std::to_string(kCapacityClients),
              " -t 4 --latency, kept alive, pooled server connections (HAProxy: http-reuse safe)"),
          kCapacityClients, kPooledPort, kHaproxySafe, capacity_ask(), true, true);
  for (uint32_t k = 0; k < kBackEnds; ++k)
    EXPECT_EQ(backEnds_[k]->why().find("worker_connections are not enough"), std::string::npos)
        << "back end " << k << " ran out of connections and cut the sides' idle ones: " << backEnds_[k]->why();
  std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  EXPECT_EQ(failures_, "") << "rounds that failed";
}

// Bodies that only their end frames (the file comment): 16 KiB of gzip,
// chunked to kept-alive clients and until the close to HTTP/1.0 ones, each
// run checked whole on all sides.
TEST_F(HttpBoxBench, ChunkedAndUntilCloseBodiesBesideHaproxy) {
  ASSERT_NO_FATAL_FAILURE(serve(web()));
  std::mt19937 random(16);
  std::string sixteen(kSixteenKiB, '\0');
  for (char& c : sixteen) c = char(random());
  for (uint32_t k = 0; k < kBackEnds; ++k) std::ofstream(backEnds_[k]->gz() / "sixteen", std::ios::binary) << sixteen;
  const std::string compressed = root_ / "compressed";
  curl({"/gz/sixteen"}, {"-H", "'Accept-Encoding: gzip'", "-o", compressed});
  ASSERT_GT(fs::file_size(compressed), kSixteenKiB) << "16 KiB that gzip cannot shrink";
  std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  ASSERT_NO_FATAL_FAILURE(startManyThreadedHaproxy());
  for (const bool untilClose : {false, true}) {
    Ask ask;
    ask.path = "/gz/sixteen";
    ask.script = untilClose ? kUntilCloseScript : std::string(kWrkScript);
    ask.scriptArgs = {std::to_string(fs::file_size(compressed))};
    if (!untilClose) ask.scriptArgs.push_back("chunked");
    ask.options = {"-H", "'Accept-Encoding: gzip'"};
    ask.untilClose = untilClose;
    ask.sampleGood = [&sixteen](const std::string& body) { return body == sixteen; };
    compare(
        cat("16 KiB of gzip ", untilClose ? "until the close, HTTP/1.0, a connection a request" : "chunked, kept alive",
            ", wrk -c ", std::to_string(kClients), " (HAProxy: http-reuse never)"),
        kClients, 80, kHaproxyNever, ask, false);
  }
  std::printf("http_box_bench: load average %s", read_text("/proc/loadavg").c_str());
  EXPECT_EQ(failures_, "") << "rounds that failed";
}

}  // namespace
