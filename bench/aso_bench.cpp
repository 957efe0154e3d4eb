// The object layer's replay: n persistent entries, owed to an NP, issued
// when it joins their table (addNp), each answered at once by the fake
// driver; time per object for n = 10, 1,000 and 50,000. Each add starts
// the object's retry timer and its answer stops it: Replay runs on the
// system services' ordered index of timers, ReplayListTimer on a copy of
// the list the driver's port kept sorted by walking it on every start and
// stop, in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "bench_main.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hal/agent/testing/aso_testing.h"
#include "loadmod/runtime.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/module_reset.h"

namespace {

using hal::_np_timer_s;
using hal::np_mask_t;
using hal::np_timer_callback;
using hw::np4gs3::FakeNpdd;

constexpr np_mask_t kNp2 = 0x2000;
constexpr uint32_t kPace = 1024;

// The list-walking timers: sorted by expiry (equal expiries in start
// order) with the tick order across the wrap, walked from the head on every
// start and stop, the processor given away every 1024 elements passed, a
// new wake-up asked for whenever the head changes.
class ListTimers final : public hal::NpSsTimers {
 public:
  uint32_t start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) override {
    if (timer->running) stop(timer);
    timer->callback = callback;
    timer->context = context;
    timer->expiry = ose::get_ticks() + ms * 1000 / ose::system_tick();
    auto at = timers_.begin();
    for (uint32_t passed = 0; at != timers_.end() && !hal::EARLIER_TIMER(timer->expiry, (*at)->expiry); ++at)
      pace(passed++);
    const bool head = at == timers_.begin();
    timers_.insert(at, timer);
    timer->running = 1;
    if (head) requestWake();
    return 0;
  }
  uint32_t stop(_np_timer_s* timer) override {
    if (!timer->running) return 0;
    auto at = timers_.begin();
    for (uint32_t passed = 0; at != timers_.end() && *at != timer; ++at) pace(passed++);
    if (at != timers_.end()) {
      const bool head = at == timers_.begin();
      timers_.erase(at);
      if (head && !timers_.empty()) requestWake();
    }
    timer->callback = nullptr;
    timer->context = nullptr;
    timer->running = 0;
    return 0;
  }
  void expire() override {
    outstanding_ = false;
    const ose::OSTICK now = ose::get_ticks();
    for (uint32_t passed = 0; !timers_.empty() && hal::EARLIER_TIMER(timers_.front()->expiry, now); pace(passed++)) {
      _np_timer_s* timer = timers_.front();
      timers_.pop_front();
      timer->running = 0;
      timer->callback(timer, timer->context);
    }
    if (!timers_.empty()) requestWake();
  }
  uint32_t count() const override { return uint32_t(timers_.size()); }
  ~ListTimers() override {
    if (outstanding_)
      if (ose::SIGNAL* back = ose::cancel_tmo(&tmo_)) ose::free_buf(&back);
  }

 private:
  static void pace(uint32_t passed) {
    if (passed % kPace == 0) ose::set_pri(ose::get_pri(ose::current_process()));
  }
  void requestWake() {
    const ose::OSTICK now = ose::get_ticks(), wake = timers_.front()->expiry;
    const ose::OSTIME ms = now < wake ? (wake - now) * ose::system_tick() / 1000 : 1;
    if (outstanding_)
      if (ose::SIGNAL* back = ose::cancel_tmo(&tmo_)) ose::free_buf(&back);
    ose::SIGNAL* sig = ose::alloc(4, hal::NP_SS_TIMEOUT);
    tmo_ = ose::request_tmo(ms, &sig);
    outstanding_ = true;
  }
  std::list<_np_timer_s*> timers_;
  ose::OSTMOREF tmo_ = 0;
  bool outstanding_ = false;
};

// n entries owed to NP 2; each iteration NP 2 leaves (untimed) and joins,
// and every answer is delivered.
void replay(benchmark::State& state, uint32_t n, bool listTimer) {
  ose::KernelConfig config;
  config.name = "bench";
  config.arena_bytes = 512u << 20;
  ose::run(config, "bench", [&] {
    utils::reset_module_state();
    loadmod::reset_module_state();
    FakeNpdd fake;
    fake.recording = false;
    ListTimers list;
    if (listTimer) hal::np_ss_install_timers(&list);
    {
      hal::testing::TestTables tables;
      for (uint32_t k = 0; k < n; ++k) {
        hal::aso_object_key_t key;
        hal::setKey(key, k, 0);
        tables.entries.add(key)->add(hal::kAllNps);
      }
      const ose::SIGSELECT upcalls[] = {1, FakeNpdd::kUpcallSig};
      for (auto _ : state) {
        state.PauseTiming();
        tables.entries.removeNp(kNp2);
        state.ResumeTiming();
        tables.entries.addNp(kNp2);
        while (fake.pending()) {
          ose::SIGNAL* sig = ose::receive(upcalls);
          fake.deliver(&sig);
        }
      }
      state.counters["per_object"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    hal::np_ss_install_timers(nullptr);
  });
}

// Each size on both timers, in turn.
const bool kRegistered = [] {
  for (uint32_t n : {10u, 1000u, 50000u}) {
    const std::string index = "Replay/" + std::to_string(n), list = "ReplayListTimer/" + std::to_string(n);
    const auto unit = n < 50000 ? benchmark::kMicrosecond : benchmark::kMillisecond;
    for (const bool listTimer : {false, true}) {
      auto* b = benchmark::RegisterBenchmark((listTimer ? list : index).c_str(),
                                             [n, listTimer](benchmark::State& s) { replay(s, n, listTimer); });
      b->Unit(unit)->Repetitions(5)->ReportAggregatesOnly(true);
      b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
      b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
      if (listTimer && n == 50000) b->Iterations(1);
    }
    bench::report_ratio("a replay of " + std::to_string(n) + " objects, the list over the index", list, index);
  }
  return true;
}();

}  // namespace
