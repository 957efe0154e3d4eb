// The timers of the driver's system services.

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"

#include <map>
#include <new>
#include <utility>

#include "hal/agent/haltrace.h"
#include "loadmod/heap/heap.h"
#include "np_ss_internal.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

// A sweep gives the other processes a turn every so many expired timers.
constexpr uint32_t kSweepPace = 1024;

// What the events show of a timer: its address's low 32 bits.
uint32_t shown(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The running timers of one process, ordered by (expiry, start).
class NpSsTimerIndex final : public NpSsTimers {
 public:
  explicit NpSsTimerIndex(np_ss_gd_s* gd) : gd_(gd) {}
  uint32_t start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) override;
  uint32_t stop(_np_timer_s* timer) override;
  void expire() override;
  uint32_t count() const override { return uint32_t(running_.size()); }

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  using Index = std::map<Key, _np_timer_s*, std::less<Key>, loadmod::HeapAllocator<std::pair<const Key, _np_timer_s*>>>;

  // The OS ticks, carried past the wrap of their 32 bits.
  uint64_t now();
  uint64_t tickMicros() const { return gd_->tickMicros ? gd_->tickMicros : ose::system_tick(); }
  // Asks for NP_SS_TIMEOUT at `wake` (in place of the one outstanding).
  void arm(uint64_t wake);

  np_ss_gd_s* gd_;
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
  const uint64_t ms = wake > at ? (wake - at) * tickMicros() / 1000 : 1;
  const auto delay = ose::OSTIME(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : ms);
  ose::SIGNAL* sig = ose::alloc(4, NP_SS_TIMEOUT);
  tmo_ = ose::request_tmo(delay, &sig);
  armed_ = true;
  armedWake_ = wake;
  NP_SS_EVENT(gd_, NP_SS_EVT_OS_WAKEUP, delay, uint32_t(at), uint32_t(wake));
}

uint32_t NpSsTimerIndex::start(_np_timer_s* timer, uint32_t ms, np_timer_callback callback, void* context) {
  if (timer->running) stop(timer);
  // In 64 bits: a long duration does not wrap to an early expiry.
  const uint64_t wake = now() + uint64_t{ms} * 1000 / tickMicros();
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
  NP_SS_EVENT(gd_, NP_SS_EVT_START_TIMER, shown(timer), ms, timer->expiry);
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
  NP_SS_EVENT(gd_, NP_SS_EVT_STOP_TIMER, shown(timer));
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
    NP_SS_EVENT(gd_, NP_SS_EVT_TIMER_EXPIRED, shown(timer), uint32_t(at));
    timer->running = 0;
    timer->callback(timer, timer->context);
  }
  // Timers remain (also when none fired: a wake-up that came early), or the
  // callbacks asked for a later wake-up than the earliest left.
  if (!running_.empty() && (!armed_ || running_.begin()->first.first < armedWake_)) arm(running_.begin()->first.first);
}

}  // namespace

NpSsTimers* np_ss_tim_make_index(np_ss_gd_s* gd) {
  void* memory = loadmod::malloc(sizeof(NpSsTimerIndex));
  return memory ? new (memory) NpSsTimerIndex(gd) : nullptr;
}

const utils::dispatch_map_s ss_dispatch_map[1] = {{NP_SS_TIMEOUT, np_ss_mgr_handle_tmo}};

NpSsTimers* np_ss_timers() {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->timers : nullptr;
}

void np_ss_install_timers(NpSsTimers* timers) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->timers = timers ? timers : gd->ownTimers;
}

void np_ss_mgr_set_tick_length(uint32_t micros) {
  if (np_ss_gd_s* gd = np_ss_gd()) gd->tickMicros = micros;
}

uint32_t np_ss_mgr_init_timer(_np_timer_s* timer) {
  timer->callback = nullptr;
  timer->context = nullptr;
  timer->running = 0;
  return 0;
}

uint32_t np_ss_mgr_start_timer(_np_timer_s* timer, uint32_t duration, np_timer_callback callback, void* context) {
  np_ss_gd_s* gd = np_ss_gd();
  return gd ? gd->timers->start(timer, duration * gd->timerUnit, callback, context) : NP_SS_NO_TIMER_MEMORY;
}

uint32_t np_ss_mgr_stop_timer(_np_timer_s* timer) {
  if (!timer->running) return 0;
  NpSsTimers* timers = np_ss_timers();
  return timers ? timers->stop(timer) : 0;
}

uint32_t np_ss_mgr_create_timer(_np_timer_s** handle) {
  void* memory = np_ss_malloc(sizeof(_np_timer_s), "np_ss_mgr_create_timer");
  if (!memory) return NP_SS_NO_TIMER_MEMORY;
  *handle = new (memory) _np_timer_s();
  NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_CREATE_TIMER, shown(handle), shown(*handle));
  return 0;
}

uint32_t np_ss_mgr_delete_timer(_np_timer_s* timer) {
  if (uint32_t rc = np_ss_mgr_stop_timer(timer)) return rc;
  NP_SS_EVENT(np_ss_gd(), NP_SS_EVT_DELETE_TIMER, shown(timer), shown(timer));
  np_ss_free(timer, "np_ss_mgr_delete_timer");
  return 0;
}

uint32_t np_ss_create_timer(_np_timer_s** handle) { return np_ss_mgr_create_timer(handle); }
uint32_t np_ss_delete_timer(_np_timer_s* timer) { return np_ss_mgr_delete_timer(timer); }
uint32_t np_ss_start_timer(_np_timer_s* timer, uint32_t duration, np_timer_callback callback, void* context) {
  return np_ss_mgr_start_timer(timer, duration, callback, context);
}
uint32_t np_ss_stop_timer(_np_timer_s* timer) { return np_ss_mgr_stop_timer(timer); }
uint8_t np_ss_timer_is_active(const _np_timer_s* timer) { return timer->running; }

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
