// The stopwatches.
#include "duza/system/util/rtwatch.h"

#include "duza/system/util/util.h"
#include "ose/ose.h"

namespace duza {
namespace {

enum class WatchState : uint32_t { idle = 0, running = 1, stopped = 2 };

struct Watch {
  WatchState state = WatchState::idle;
  uint64_t start = 0;
  uint64_t accumulated = 0;
};

Watch g_watches[kRtWatches];
RtWatchClock g_clock;

Watch* watch(int32_t index) { return index >= 0 && index < kRtWatches ? &g_watches[index] : nullptr; }

uint64_t ticks() { return g_clock.ticks != nullptr ? g_clock.ticks() : hrnow(); }

uint64_t picos_per_tick() { return g_clock.ticks != nullptr ? g_clock.picosPerTick : 1000000u / ose::time_base_rate(); }

}  // namespace

RtWatchClock rtwatch_setClock(const RtWatchClock& clock) {
  const RtWatchClock previous = g_clock;
  g_clock = clock;
  return previous;
}

void rtwatch_reset(int32_t index) {
  if (Watch* w = watch(index)) w->state = WatchState::idle;
}

void rtwatch_start(int32_t index) {
  Watch* w = watch(index);
  if (w == nullptr || w->state == WatchState::running) return;
  if (w->state == WatchState::idle) w->accumulated = 0;
  w->state = WatchState::running;
  w->start = ticks();
}

void rtwatch_stop(int32_t index) {
  Watch* w = watch(index);
  if (w == nullptr || w->state != WatchState::running) return;
  w->accumulated += ticks() - w->start;
  w->state = WatchState::stopped;
}

void rtwatch_getElapsedTime(int32_t index, uint32_t* seconds, uint32_t* nanoseconds) {
  const Watch* w = watch(index);
  if (w == nullptr) return;
  uint64_t elapsed = 0;
  if (w->state == WatchState::running) elapsed = w->accumulated + (ticks() - w->start);
  if (w->state == WatchState::stopped) elapsed = w->accumulated;
  if (elapsed > 0xFFFFFFFFu) {
    *seconds = *nanoseconds = 0xFFFFFFFFu;
    return;
  }
  const uint64_t ns = elapsed * picos_per_tick() / 1000u;
  *seconds = uint32_t(ns / 1000000000u);
  *nanoseconds = uint32_t(ns % 1000000000u);
}

}  // namespace duza
