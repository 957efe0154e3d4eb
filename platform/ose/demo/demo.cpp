// A demonstration of the OS layer: two processes find each other by name,
// exchange signals and watch each other die.

#include <cstdio>

#include "ose/bytes.h"
#include "ose/kernel.h"
#include "ose/ose.h"

namespace {

constexpr ose::SIGSELECT kPing = 0x100;
constexpr ose::SIGSELECT kPong = 0x101;
// A selection starts with the count of the signal numbers that follow.
constexpr ose::SIGSELECT kPingOnly[] = {1, kPing};

void ponger() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kPingOnly);
    // Answers in the buffer it received: the signal number in the first word is overwritten, so
    // the reply needs no allocation and the main process frees it.
    ose::put32(sig, 0, kPong);
    ose::send(&sig, ose::sender(&sig));
  }
}

void main_process(int rounds) {
  ose::PROCESS pong = ose::create_process(ose::OS_PRI_PROC, "ponger", ponger, 8192, 16, 0, 0, nullptr, 0, 0);
  ose::start(pong);

  ose::PROCESS found = 0;
  ose::hunt("ponger", 0, &found, nullptr);
  std::printf("hunt \"ponger\": 0x%x\n", found);

  ose::OSTICK t0_us;
  ose::OSTICK t0 = ose::get_systime(&t0_us);
  static const ose::SIGSELECT pong_only[] = {1, kPong};
  for (int i = 0; i < rounds; ++i) {
    ose::SIGNAL* sig = ose::alloc(16, kPing);
    ose::send(&sig, found);
    sig = ose::receive(pong_only);
    ose::free_buf(&sig);
  }
  ose::OSTICK t1_us;
  ose::OSTICK t1 = ose::get_systime(&t1_us);
  // A tick counts as 1000 us, and the part within a tick may be smaller at the end than at the
  // start: 3 ticks, with 900 us before and 100 us after, give 3000 - 800 = 2200 us.
  double us = (t1 - t0) * 1000.0 + (double(t1_us) - double(t0_us));
  std::printf("%d signal round trips in %.0f us (%.1f ns each)\n", rounds, us, us * 1000.0 / rounds);

  // Attached before the kill, so that the death of the process is what brings the signal awaited
  // below.
  ose::attach(nullptr, pong);
  ose::kill_proc(pong);
  static const ose::SIGSELECT attach_only[] = {1, ose::OS_ATTACH_SIG};
  ose::SIGNAL* notice = ose::receive(attach_only);
  std::printf("attach signal %u from 0x%x: \"ponger\" is %s\n", ose::get32(notice, 0), ose::sender(&notice),
              ose::get_ptype(pong) == ose::OS_ZOOMBIE ? "dead" : "alive");
  ose::free_buf(&notice);
}

}  // namespace

int main() {
  ose::KernelConfig config;
  config.name = "ose-demo";
  return ose::run(config, "main", [] { main_process(std::atoi(getenv("ROUNDS") ? getenv("ROUNDS") : "1000000")); });
}
