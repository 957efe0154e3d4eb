// The requester of loom_bench, a module of its own: blocks of image-list
// requests to "loom" (0x4900, answered by the 404-byte list) alternate with
// blocks of bare round trips of a signal of the list's size to "pong" in a
// third module, and the medians go to /ftl0/loom_bench.txt.

#include <cstdio>

#include "loom/loom_signals.h"
#include "loom_bench_module.h"
#include "ose/ose.h"
#include "round_trips.h"

namespace {

constexpr ose::SIGSELECT kHunt = 0x6101;
constexpr ose::SIGSELECT kPing = 0x6000;
constexpr ose::OSTIME kSettle = 1000;  // the box's other modules end their start first

}  // namespace

void loom_bench_main(int, char**) {
  const ose::PROCESS loom = bench::find("loom", kHunt);
  const ose::PROCESS pong = bench::find("pong", kHunt);
  ose::delay(kSettle);
  const ose::SIGSELECT echo[] = {1, kPing};
  const ose::SIGSELECT listed[] = {1, loom::LOOM_LIST_SIG};
  auto bare = [pong, &echo] {
    ose::SIGNAL* sig = ose::alloc(loom::list_reply::kReplyBytes, kPing);
    ose::send(&sig, pong);
    sig = ose::receive_from(ose::OS_NO_TIMEOUT, echo, pong);
    ose::free_buf(&sig);
  };
  auto list = [loom, &listed] {
    ose::SIGNAL* sig = ose::alloc(4, loom::LOOM_GET_LIST_SIG);
    ose::send(&sig, loom);
    sig = ose::receive_from(ose::OS_NO_TIMEOUT, listed, loom);
    ose::free_buf(&sig);
  };
  const auto [bareUs, listUs] = bench::interleaved_medians(bare, list);
  char text[64];
  std::snprintf(text, sizeof text, "bare %.2f\nlist %.2f\n", bareUs, listUs);
  bench::write_figures("/ftl0/loom_bench.txt", text);
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
