// The application module of the broker benchmark: "BENCH_CLIENTS" processes
// (a key of the module's text) read the 50-field row of the owner module
// through the broker with request iterators, all at once, and the first
// writes the median requests per second of 5 runs to
// /ftl0/broker_bench_<clients>.txt.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_row_tables.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "loadmod/runtime.h"
#include "ose/files.h"
#include "cairn/smdb/smdb_row.h"

namespace {

constexpr int kRounds = 2000;
constexpr int kRuns = 5;

// The module's processes meet here; they pass the processor only inside
// kernel calls, so the counters need no lock.
struct Meeting {
  int clients = 0;
  bool greeted = false;
  int arrived = 0;
  int finished = 0;
  std::chrono::steady_clock::time_point start;
  std::vector<double> rates;
} g_meeting;

int clients() {
  char* text = loadmod::vazi_getenv("BENCH_CLIENTS");
  const int n = text ? std::atoi(text) : 1;
  if (text) ose::free_buf(&text);
  return n;
}

bool get_row() {
  cairn::sig_iterator it(bench::smdb_table__benchRow, nullptr);
  it.row().fromString(0, "row-of-fifty");
  return it.get();
}

void wait_for(int& count, int until) {
  while (count < until) ose::delay(1);
}

void client(bool first) {
  if (first) {
    g_meeting.clients = clients();
    cairn::module::startup("cairn0");
    cairn::hunt_broker();
    while (!get_row()) ose::delay(20);  // the owner registered
    g_meeting.greeted = true;
  }
  while (!g_meeting.greeted) ose::delay(1);
  const int n = g_meeting.clients;
  for (int i = 0; i < kRounds / 10; ++i) get_row();  // warm-up
  for (int run = 0; run < kRuns; ++run) {
    if (++g_meeting.arrived == n * (run + 1)) g_meeting.start = std::chrono::steady_clock::now();
    wait_for(g_meeting.arrived, n * (run + 1));
    for (int i = 0; i < kRounds; ++i) get_row();
    if (++g_meeting.finished == n * (run + 1)) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_meeting.start).count();
      g_meeting.rates.push_back(n * kRounds / seconds);
    }
    wait_for(g_meeting.finished, n * (run + 1));
  }
  if (!first) return;
  std::sort(g_meeting.rates.begin(), g_meeting.rates.end());
  char name[64], line[64];
  std::snprintf(name, sizeof name, "/ftl0/broker_bench_%d.txt", n);
  const int length = std::snprintf(line, sizeof line, "%.0f\n", g_meeting.rates[kRuns / 2]);
  const int fd = ose::open(name, ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, 0644);
  ose::write(fd, line, size_t(length));
  ose::close(fd);
}

void client1(int, char**) { client(true); }
void client2(int, char**) { client(false); }
void client3(int, char**) { client(false); }
void client4(int, char**) { client(false); }

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(client1, At(1), "client1", "1.0", 0, client1, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072,
            0, "%p");
VAZI_POCDEF(client2, At(2), "client2", "1.0", 0, client2, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072,
            0, "%p");
VAZI_POCDEF(client3, At(3), "client3", "1.0", 0, client3, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072,
            0, "%p");
VAZI_POCDEF(client4, At(4), "client4", "1.0", 0, client4, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072,
            0, "%p");
