// The load modules of the timed wait benchmark. "timed_wait_echo" sends
// every signal back to its sender; "timed_wait_client" times round trips to
// that echo in another module and to an echo of its own module, each waiting
// for the answer with receive and with receive_w_tmo and a long deadline,
// interleaved; the medians into "/ftl0/timed_wait_bench.txt" (every figure
// -1 when a timed wait ended without its answer).

#include <cstdio>
#include <cstring>
#include <vector>

#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace timed_wait_bench {
namespace {

using namespace loadmod;

constexpr ose::SIGSELECT kPing = 0x7E90, kFound = 0x7E91;
constexpr ose::OSBUFSIZE kSize = 64;
// Far beyond any round trip: the deadline is kept, never reached.
constexpr ose::OSTIME kDeadlineMs = 700'000;

const ose::SIGSELECT kBack[] = {1, kPing};

void echo_main(int, char**) { bench::echo(); }
void near_echo_main(int, char**) { bench::echo(); }

void ping(ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(kSize, kPing);
  ose::send(&sig, to);
  sig = ose::receive(kBack);
  ose::free_buf(&sig);
}

// Whether the answer came before the deadline.
bool ping_with_deadline(ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(kSize, kPing);
  ose::send(&sig, to);
  sig = ose::receive_w_tmo(kDeadlineMs, kBack);
  if (!sig) return false;
  ose::free_buf(&sig);
  return true;
}

void client_main(int, char**) {
  const ose::PROCESS far = bench::find("timedWaitEcho", kFound), near = bench::find("timedWaitNearEcho", kFound);
  std::vector<double> figures[4];
  bool answered = true;
  for (int r = 0; r <= bench::kRepetitions; ++r) {
    const double block[4] = {
        bench::round_trip_us([&] { ping(far); }),
        bench::round_trip_us([&] { answered = ping_with_deadline(far) && answered; }),
        bench::round_trip_us([&] { ping(near); }),
        bench::round_trip_us([&] { answered = ping_with_deadline(near) && answered; }),
    };
    if (r == 0) continue;
    for (int i = 0; i < 4; ++i) figures[i].push_back(block[i]);
  }
  char text[160];
  if (!answered)
    std::snprintf(text, sizeof text, "far -1\nfar_deadline -1\nnear -1\nnear_deadline -1\n");
  else
    std::snprintf(text, sizeof text, "far %.3f\nfar_deadline %.3f\nnear %.3f\nnear_deadline %.3f\n",
                  bench::median(figures[0]), bench::median(figures[1]), bench::median(figures[2]),
                  bench::median(figures[3]));
  bench::write_figures("/ftl0/timed_wait_bench.txt", text);
  bench::idle();
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

}  // namespace

VAZI_POCDEF(echo_main, At(1), "echo", "1.0", 0, echo_main, 8192, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "timedWaitEcho");
VAZI_POCDEF(client_main, At(2), "client", "1.0", 0, client_main, 16384, 20, 0, 65536, vazi_default_sigsizes, 65536, 0,
            "%p");
VAZI_POCDEF(near_echo_main, At(3), "nearEcho", "1.0", 0, near_echo_main, 8192, 20, 0, 65536, vazi_default_sigsizes,
            65536, 0, "timedWaitNearEcho");

}  // namespace timed_wait_bench
