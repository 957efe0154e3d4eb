// The application module of the broker benchmark. Four processes read the
// 50-field row of the owner module through the broker, each with a request
// iterator of its own. The first one leads. In each run it times, one after the
// other:
// - bare signal round trips to "pong" in another module (the floor: a get
//   through the broker is two module round trips);
// - the get's road without the broker's work: signals of the sizes of a
//   get's request and answer passed on by "relay" in a third module to
//   "pong" and back;
// - gets of its own while the others wait;
// - gets of all four at once.
// It writes one line per run to /ftl0/broker_bench.txt, "<microseconds
// per round trip> <microseconds through the relay> <microseconds per get>
// <gets per second with four>", and then a line "end".

#include <cstdio>
#include <string>
#include <vector>

#include "bench_row_tables.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace {

constexpr int kHelpers = 3;
constexpr ose::SIGSELECT kPing = 0x6000;
constexpr ose::SIGSELECT kHunt = 0x6100;
// The sizes of a get's request and of its answer with the row.
constexpr ose::OSBUFSIZE kRequestBytes = 136;
constexpr ose::OSBUFSIZE kAnswerBytes = 888;
// The leader starts a helper's round of gets with kGo; the helper answers
// kDone when its round is over.
constexpr ose::SIGSELECT kGo = 0x6200;
constexpr ose::SIGSELECT kDone = 0x6201;
// What the leader's request waits leave queued: the wait's own list
// (cairn/broker/sig_iterator.h), and kDone.
const ose::SIGSELECT kLeftQueued[] = {ose::SIGSELECT(-5), 0x2F17, 0xA11, 0x75D5, 0x75CF, kDone};

// The helpers, as they come up. The module's processes pass the processor
// only inside kernel calls, so no lock is needed.
std::vector<ose::PROCESS> g_helpers;

// A get of the row by the process's own iterator, made fresh for it: the
// row's texts keep their storage from the last get, as a client that reads
// its rows again and again keeps them.
bool get_row(cairn::sig_iterator& it) {
  it.reset();
  it.row().fromString(0, "row-of-fifty");
  return it.get();
}

void get_rows(cairn::sig_iterator& it) {
  for (int i = 0; i < bench::kRounds; ++i) get_row(it);
}

ose::SIGNAL* receive_one(ose::SIGSELECT number) {
  const ose::SIGSELECT selection[] = {1, number};
  return ose::receive(selection);
}

// Microseconds per round trip of a signal of `size` bytes to `peer`;
// `answer` goes in its third word (the relay answers with that size).
double round_trip_us(ose::PROCESS peer, ose::OSBUFSIZE size = 32, ose::OSBUFSIZE answer = 0) {
  return bench::round_trip_us([=] {
    ose::SIGNAL* sig = ose::alloc(size, kPing);
    ose::put32(sig, 8, answer);
    ose::send(&sig, peer);
    sig = receive_one(kPing);
    ose::free_buf(&sig);
  });
}

double get_us(cairn::sig_iterator& it) {
  return bench::round_trip_us([&] { get_row(it); });
}

// Gets per second of the leader and the helpers at once.
double gets_per_second_of_four(cairn::sig_iterator& it) {
  const auto start = std::chrono::steady_clock::now();
  for (ose::PROCESS helper : g_helpers) {
    ose::SIGNAL* go = ose::alloc(4, kGo);
    ose::send(&go, helper);
  }
  get_rows(it);
  for (int i = 0; i < kHelpers; ++i) {
    ose::SIGNAL* done = receive_one(kDone);
    ose::free_buf(&done);
  }
  return (kHelpers + 1) * bench::kRounds /
         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void lead(int, char**) {
  ose::set_envp(ose::current_process(), "SIG_SEL_OVERRIDE", reinterpret_cast<ose::OSADDRESS>(kLeftQueued));
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  cairn::sig_iterator it(bench::smdb_table__benchRow, nullptr);
  while (!get_row(it)) ose::delay(20);  // the owner registered
  const ose::PROCESS pong = bench::find("pong", kHunt);
  const ose::PROCESS relay = bench::find("relay", kHunt);
  while (g_helpers.size() < kHelpers) ose::delay(1);
  round_trip_us(pong);  // warm-up: the rings are opened, caches fill
  round_trip_us(relay, kRequestBytes, kAnswerBytes);
  gets_per_second_of_four(it);
  std::string figures;
  for (int run = 0; run < bench::kRepetitions; ++run) {
    const double bare = round_trip_us(pong);
    const double relayed = round_trip_us(relay, kRequestBytes, kAnswerBytes);
    const double one = get_us(it);
    const double four = gets_per_second_of_four(it);
    char line[96];
    std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.1f\n", bare, relayed, one, four);
    figures += line;
  }
  bench::write_figures("/ftl0/broker_bench.txt", figures + "end\n");
}

void help(int, char**) {
  g_helpers.push_back(ose::current_process());
  cairn::sig_iterator it(bench::smdb_table__benchRow, nullptr);
  for (;;) {
    ose::SIGNAL* go = receive_one(kGo);
    const ose::PROCESS leader = ose::sender(&go);
    ose::free_buf(&go);
    get_rows(it);
    ose::SIGNAL* done = ose::alloc(4, kDone);
    ose::send(&done, leader);
  }
}

constexpr uint32_t At(uint32_t i) { return loadmod::VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(client1, At(1), "client1", "1.0", 0, lead, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072, 0,
            "%p");
VAZI_POCDEF(client2, At(2), "client2", "1.0", 0, help, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072, 0,
            "%p");
VAZI_POCDEF(client3, At(3), "client3", "1.0", 0, help, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072, 0,
            "%p");
VAZI_POCDEF(client4, At(4), "client4", "1.0", 0, help, 32768, 20, 0, 65536, loadmod::vazi_default_sigsizes, 131072, 0,
            "%p");
