// The time-out list, its runner and the time-out task.

#include "cairn/system/timeout.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/message.h"
#include "cairn/platform/ppc/mutex.h"
#include "loadmod/heap/heap.h"
#include "ose/kernel.h"

namespace cairn {

uint32_t timeout_reg_count = 0;
uint32_t timeout_exp_count = 0;
uint32_t timeout_cancel_count = 0;

namespace {

// The list, earliest first. Insertion starts its search at the entry added
// last, which is usually close to the next one.
timeout_struct* globalTimeouts = nullptr;
timeout_struct* lastTimeout = nullptr;
mutex_recursive timeOutListMutex;

// The time-out task of the module; 0 until the first scheduling.
ose::PROCESS g_task = 0;
bool g_wake_pending = false;

constexpr int32_t kMicrosPerSecond = 1000000;
constexpr int kErrorLevel = 3;  // of the log messages
constexpr const char* kTaskName = "timeout_task";
constexpr ose::OSADDRESS kTaskStack = 0;  // the kernel's floor

// The monotonic clock, so that setting the calendar moves no due time.
timeval monotonic_now() {
  uint64_t us = ose::get_time_base() / ose::time_base_rate();
  return {time_t(us / kMicrosPerSecond), suseconds_t(us % kMicrosPerSecond)};
}

bool earlier(const timeval& a, const timeval& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_usec < b.tv_usec;
}

bool same_time(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }

void add_ms(timeval& t, uint32_t ms) {
  t.tv_sec += ms / 1000;
  t.tv_usec += suseconds_t(ms % 1000) * 1000;
  if (t.tv_usec >= kMicrosPerSecond) {
    t.tv_usec -= kMicrosPerSecond;
    ++t.tv_sec;
  }
}

void link_after(timeout_struct* at, timeout_struct* t) {
  t->t_prev = at;
  t->t_next = at->t_next;
  if (at->t_next) at->t_next->t_prev = t;
  at->t_next = t;
}

void link_before(timeout_struct* at, timeout_struct* t) {
  t->t_next = at;
  t->t_prev = at->t_prev;
  if (at->t_prev)
    at->t_prev->t_next = t;
  else
    globalTimeouts = t;
  at->t_prev = t;
}

// Puts `t` in its place, behind the entries due at the same time; true when
// it became the earliest entry.
bool insert(timeout_struct* t) {
  timeout_struct* tmp = lastTimeout;
  lastTimeout = t;
  if (!tmp) {
    CAIRN_ASSERT(globalTimeouts == nullptr);
    t->t_next = t->t_prev = nullptr;
    globalTimeouts = t;
    return true;
  }
  if (same_time(tmp->due, t->due)) {
    link_after(tmp, t);
  } else if (earlier(t->due, tmp->due)) {
    while (tmp->t_prev && earlier(t->due, tmp->due)) tmp = tmp->t_prev;
    if (earlier(t->due, tmp->due)) {
      CAIRN_ASSERT(tmp == globalTimeouts);
      link_before(tmp, t);
    } else {
      link_after(tmp, t);
    }
  } else {
    while (tmp->t_next && earlier(tmp->due, t->due)) tmp = tmp->t_next;
    if (earlier(tmp->due, t->due))
      link_after(tmp, t);
    else
      link_before(tmp, t);
  }
  return t == globalTimeouts;
}

// lastTimeout must not stay on an entry that leaves the list.
void forget_as_last(timeout_struct* t) {
  if (lastTimeout == t) lastTimeout = t->t_next ? t->t_next : t->t_prev;
}

void unlink(timeout_struct* timeout) {
  forget_as_last(timeout);
  if (timeout->t_prev) {
    timeout->t_prev->t_next = timeout->t_next;
  } else {
    CAIRN_ASSERT(timeout == globalTimeouts);
    globalTimeouts = timeout->t_next;
  }
  if (timeout->t_next) timeout->t_next->t_prev = timeout->t_prev;
  timeout->t_next = timeout->t_prev = nullptr;
}

// The name tells the task from a process that got its id in a later run of
// the kernel (tests run kernels one after another in one Linux process).
bool task_alive() {
  if (!g_task || (ose::get_ptype(g_task) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL))) return false;
  auto pcb = ose::get_pcb(g_task);
  return pcb && pcb->name == kTaskName;
}

// Starts the task when the module has none; otherwise wakes it when the
// earliest entry changed, so that it waits for the new due time.
void tell_task(bool new_head) {
  if (!ose::in_process()) return;
  if (!task_alive()) {
    g_wake_pending = false;
    ose::OSPRIORITY pri = ose::get_pri(ose::current_process());
    g_task = ose::create_process(ose::OS_PRI_PROC, kTaskName, timeout_taskLoop, kTaskStack, pri, 0, 0, nullptr, 0, 0);
    ose::start(g_task);
  } else if (new_head && !g_wake_pending && g_task != ose::current_process()) {
    g_wake_pending = true;
    ose::SIGNAL* wake = ose::alloc(4, TIMEOUT_WAKE);
    ose::send(&wake, g_task);
  }
}

// Milliseconds from now until `due`, rounded up; 0 when it is due.
ose::OSTIME ms_until(const timeval& due) {
  timeval now = monotonic_now();
  int64_t us = int64_t(due.tv_sec - now.tv_sec) * kMicrosPerSecond + (due.tv_usec - now.tv_usec);
  if (us <= 0) return 0;
  int64_t ms = (us + 999) / 1000;
  return ms >= int64_t(ose::OS_NO_TIMEOUT) ? ose::OS_NO_TIMEOUT - 1 : ose::OSTIME(ms);
}

}  // namespace

int timeout_Schedule(timeout_callback callback, void* argument, uint32_t interval, bool periodic,
                     timeout_struct** handle) {
  auto* t = static_cast<timeout_struct*>(loadmod::calloc(1, sizeof(timeout_struct)));
  if (handle) *handle = t;
  if (!t) {
    message_log(kErrorLevel, "Out of memory to allocate new timeout.");
    return -1;
  }
  t->callback = callback;
  t->argument = argument;
  t->periodic = periodic;
  t->interval = interval;
  t->due = monotonic_now();
  add_ms(t->due, interval);
  timeOutListMutex.lock();
  bool new_head = insert(t);
  ++timeout_reg_count;
  timeOutListMutex.unlock();
  tell_task(new_head);
  return 0;
}

int timeout_Cancel(timeout_struct* timeout) {
  CAIRN_ASSERT(timeout != nullptr);
  timeOutListMutex.lock();
  CAIRN_ASSERT(timeout->t_cancelled == false);
  if (timeout->t_executing) {
    timeout->periodic = false;
    timeout->t_cancelled = true;
  } else {
    unlink(timeout);
    loadmod::free(timeout);
  }
  ++timeout_cancel_count;
  timeOutListMutex.unlock();
  return 0;
}

bool timeout_Cancelled(const timeout_struct* timeout) { return timeout->t_cancelled; }

int timeout_run(timeval* next) {
  for (;;) {
    timeOutListMutex.lock();
    timeout_struct* t = globalTimeouts;
    if (!t) {
      timeOutListMutex.unlock();
      return 0;
    }
    if (earlier(monotonic_now(), t->due)) {
      if (next) *next = t->due;
      timeOutListMutex.unlock();
      return 1;
    }
    CAIRN_ASSERT(t->t_prev == nullptr);
    CAIRN_ASSERT(t->t_executing == false);
    unlink(t);
    t->t_executing = true;
    ++timeout_exp_count;
    t->callback(t, t->argument);
    t->t_executing = false;
    if (t->periodic) {
      add_ms(t->due, t->interval);
      insert(t);
    } else {
      loadmod::free(t);
    }
    timeOutListMutex.unlock();
  }
}

void timeout_initialize() {}

void timeout_taskLoop() {
  static const ose::SIGSELECT kWake[] = {1, TIMEOUT_WAKE};
  for (;;) {
    timeval next{};
    ose::SIGNAL* wake = timeout_run(&next) ? ose::receive_w_tmo(ms_until(next), kWake) : ose::receive(kWake);
    if (wake) {
      g_wake_pending = false;
      ose::free_buf(&wake);
    }
  }
}

}  // namespace cairn
