// A walk of the realm's "tcpConn" table from the empty key to its end over
// 1,000 and 10,000 loopback connections (each listed at both its ends,
// with the listeners), row by row as MIB-II's getnext asks: a fresh sorted
// snapshot of the kernel's connections (sock_diag) taken at the walk's
// start, then each row's next found in it. The time per row should not grow
// with the table; the ratio of the two per-row times says so. Needs root
// (a network namespace for each table).

#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bsdsocket/init/bsd_stats.h"
#include "ose/kernel.h"
#include "strata/sock/sock_tables.h"

namespace {

constexpr uint16_t kPort = 7000;
constexpr size_t kQueued = 4000;  // connections per listener, below its namespace's somaxconn

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int namespace_of_thread() { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// `n` connections to a listener in a network namespace of their own with
// its loopback up, both their ends held open; the namespace.
int hold_connections(size_t n) {
  static std::map<size_t, int> held;
  if (const auto found = held.find(n); found != held.end()) return found->second;
  const int home = namespace_of_thread();
  if (::unshare(CLONE_NEWNET) != 0) fail("tcp_conn_bench: unshare");
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  lo.ifr_flags = IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0) fail("tcp_conn_bench: loopback up");
  ::close(s);
  // The server ends wait in the listeners' queues, so that only the
  // clients take descriptors.
  for (size_t i = 0; i < n; ++i) {
    const sockaddr_in a = loopback(uint16_t(kPort + i / kQueued));
    if (i % kQueued == 0) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, kQueued) != 0)
        fail("tcp_conn_bench: listen");
    }
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fail("tcp_conn_bench: connect");
  }
  const int netns = held[n] = namespace_of_thread();
  if (::setns(home, CLONE_NEWNET) != 0) fail("tcp_conn_bench: setns");
  ::close(home);
  return netns;
}

// The rows of `connections`: both ends of each and the listeners.
size_t table_rows(size_t connections) { return 2 * connections + (connections + kQueued - 1) / kQueued; }

// The walk: rows from the empty key until there is no next one.
size_t walk() {
  bsdsocket::bsd_conns_changed();
  size_t rows = 0;
  bsdsocket::BsdConn key{};
  while (const bsdsocket::BsdConn* next = strata::sock_findConn(bsdsocket::bsd_tcp_conns(), key, true)) {
    key = *next;
    ++rows;
  }
  return rows;
}

void tcp_conn_walk(benchmark::State& state) {
  const size_t connections = size_t(state.range(0));
  const int netns = hold_connections(connections);
  const int home = namespace_of_thread();
  if (::setns(netns, CLONE_NEWNET) != 0) fail("tcp_conn_bench: setns");
  size_t rows = 0;
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 64u << 20;
  ose::run(config, "bench", [&] {
    for (auto _ : state) benchmark::DoNotOptimize(rows = walk());
  });
  ::setns(home, CLONE_NEWNET);
  ::close(home);
  if (rows != table_rows(connections)) state.SkipWithError("the walk missed connections");
  state.counters["rows"] = double(rows);
  state.counters["per_row"] = benchmark::Counter(double(rows) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool kRegistered = [] {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "tcp_conn_bench needs root (network namespaces)\n");
    return false;
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;  // the 11,000 clients and the rest
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0) fail("tcp_conn_bench: setrlimit");
  for (const int n : {1000, 10000}) {
    auto* b = benchmark::RegisterBenchmark("TcpConnWalk", tcp_conn_walk);
    b->Arg(n)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
  }
  bench::report_ratio("time per row, 10,000 connections over 1,000", "TcpConnWalk/10000", "TcpConnWalk/1000",
                      double(table_rows(1000)) / double(table_rows(10000)));
  return true;
}();

}  // namespace
