// The timers of the driver's system services.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"

#include <map>
#include <new>
#include <utility>

#include "hal/agent/haltrace.h"
#include "loadmod/heap/heap.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

// The process variable that names a process's timer state.
constexpr char kTimersVariable[] = "NP_SS_TIMERS";
// A sweep gives the other processes a turn every so many expired timers.
constexpr uint32_t kSweepPace = 1024;

// The running timers of one process, ordered by (expiry, start).
class NpSsTimerIndex final : public NpSsTimers {
 public:
  uint32_t start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) override;
  uint32_t stop(_np_timer_s* timer) override;
  void expire() override;
  uint32_t count() const override { return uint32_t(running_.size()); }

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  using Index = std::map<Key, _np_timer_s*, std::less<Key>, loadmod::HeapAllocator<std::pair<const Key, _np_timer_s*>>>;

  // The OS ticks, carried past the wrap of their 32 bits.
  uint64_t now();
  // Asks for NP_SS_TIMEOUT at `wake` (in place of the one outstanding).
  void arm(uint64_t wake);

  Index running_;
  uint64_t sequence_ = 0;
  uint64_t ticksHigh_ = 0;
  uint32_t lastTicks_ = 0;
  ose::OSTMOREF tmo_ = 0;
  bool armed_ = false;
  uint64_t armedWake_ = 0;
};

uint64_t NpSsTimerIndex::now() {
  const uint32_t ticks = ose::get_ticks();
  if (ticks < lastTicks_) ticksHigh_ += uint64_t{1} << 32;
  lastTicks_ = ticks;
  return ticksHigh_ | ticks;
}

void NpSsTimerIndex::arm(uint64_t wake) {
  if (armed_)
    if (ose::SIGNAL* back = ose::cancel_tmo(&tmo_)) ose::free_buf(&back);
  const uint64_t at = now();
  const uint64_t micros = wake > at ? (wake - at) * ose::system_tick() : 1000;
  const uint64_t ms = micros / 1000;
  ose::SIGNAL* sig = ose::alloc(4, NP_SS_TIMEOUT);
  tmo_ = ose::request_tmo(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : ose::OSTIME(ms), &sig);
  armed_ = true;
  armedWake_ = wake;
}

uint32_t NpSsTimerIndex::start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) {
  if (timer->running) stop(timer);
  const uint64_t wake = now() + uint64_t{ms} * 1000 / ose::system_tick();
  try {
    running_.emplace(Key{wake, ++sequence_}, timer);
  } catch (const std::bad_alloc&) {
    return NP_SS_NO_TIMER_MEMORY;
  }
  timer->callback = callback;
  timer->context = context;
  timer->running = 1;
  timer->expiry = uint32_t(wake);
  timer->wake = wake;
  timer->sequence = sequence_;
  // A later expiry than the one asked for waits for that one's sweep.
  if (!armed_ || wake < armedWake_) arm(wake);
  return 0;
}

uint32_t NpSsTimerIndex::stop(_np_timer_s* timer) {
  if (!timer->running) return 0;
  running_.erase(Key{timer->wake, timer->sequence});
  timer->callback = nullptr;
  timer->context = nullptr;
  timer->running = 0;
  return 0;
}

void NpSsTimerIndex::expire() {
  armed_ = false;
  tmo_ = 0;
  const uint64_t at = now();
  // A timer expiring at this very tick waits for the next sweep.
  for (uint32_t fired = 0; !running_.empty() && running_.begin()->first.first < at; ++fired) {
    if (fired % kSweepPace == 0) ose::set_pri(ose::get_pri(ose::current_process()));
    _np_timer_s* timer = running_.begin()->second;
    running_.erase(running_.begin());
    timer->running = 0;
    timer->callback(timer, timer->context);
  }
  // The callbacks may have asked for a later wake-up than the earliest left.
  if (!running_.empty() && (!armed_ || running_.begin()->first.first < armedWake_)) arm(running_.begin()->first.first);
}

// What a process keeps: its own index, and the timers it uses.
struct TimerState {
  ose::PROCESS owner = 0;
  NpSsTimers* use = nullptr;
  NpSsTimerIndex own;
};

// The calling process's state, made on its first use; null without heap.
TimerState* state() {
  const ose::PROCESS me = ose::current_process();
  auto* s = reinterpret_cast<TimerState*>(ose::get_envp(me, kTimersVariable));
  // A process that copied another's variables has none of its own yet.
  if (s && s->owner == me) return s;
  void* memory = loadmod::malloc(sizeof(TimerState));
  if (!memory) return nullptr;
  s = new (memory) TimerState();
  s->owner = me;
  s->use = &s->own;
  ose::set_envp(me, kTimersVariable, reinterpret_cast<ose::OSADDRESS>(s));
  return s;
}

}  // namespace

const utils::dispatch_map_s ss_dispatch_map[1] = {{NP_SS_TIMEOUT, np_ss_mgr_handle_tmo}};

NpSsTimers* np_ss_timers() {
  TimerState* s = state();
  return s ? s->use : nullptr;
}

void np_ss_install_timers(NpSsTimers* timers) {
  if (TimerState* s = state()) s->use = timers ? timers : &s->own;
}

uint32_t np_ss_mgr_init_timer(_np_timer_s* timer) {
  timer->callback = nullptr;
  timer->context = nullptr;
  timer->running = 0;
  return 0;
}

uint32_t np_ss_mgr_start_timer(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) {
  NpSsTimers* timers = np_ss_timers();
  return timers ? timers->start(timer, ms, callback, context) : NP_SS_NO_TIMER_MEMORY;
}

uint32_t np_ss_mgr_stop_timer(_np_timer_s* timer) {
  if (!timer->running) return 0;
  NpSsTimers* timers = np_ss_timers();
  return timers ? timers->stop(timer) : 0;
}

int np_ss_mgr_handle_tmo(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  if (from != ose::current_process()) {
    HALTRACE(HAL_COMP_SUPPORT, HAL_LVL_ERR, "time-out signal of process 0x%x dropped", from);
    return 1;
  }
  if (NpSsTimers* timers = np_ss_timers()) timers->expire();
  return 1;
}

}  // namespace hal
