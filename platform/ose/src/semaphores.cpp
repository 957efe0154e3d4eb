// Semaphores and fast semaphores.

#include <algorithm>

#include "kernel_impl.h"
#include "switch.h"

namespace ose::detail {

// Below zero, the value counts what is owed: created with 0, two waits take it to -1 and -2 and
// queue both callers.
void Kernel::sem_wait(SEMAPHORE* s, Process* p) {
  if (--s->value >= 0) return;
  // Most urgent first, then oldest.
  auto at = std::find_if(s->waiters.begin(), s->waiters.end(), [&](Process* w) { return w->priority > p->priority; });
  // The test is strict, so an equal priority goes behind its peers: 10 entering 5, 10, 20 lands
  // just before 20.
  s->waiters.insert(at, p);
  // Lets forget_semaphore find the list if the process dies waiting.
  p->sem = s;
  p->wait = Wait::semaphore;
  block_current();
}

void Kernel::sem_signal(SEMAPHORE* s) {
  // The empty check matters for a negative initial value: the count can be below zero with nobody
  // queued.
  if (++s->value > 0 || s->waiters.empty()) return;
  Process* p = s->waiters.front();
  s->waiters.erase(s->waiters.begin());
  // Cleared with the list entry, so a later forget_semaphore does not raise the value a second
  // time.
  p->sem = nullptr;
  wake(p);
}

// The whole count is taken at once: with 1 in hand, waiting for 3 leaves -2, and two signals bring
// it to 0 and wake the process.
void Kernel::fsem_wait(Process* p, int32_t count) {
  p->fsem -= count;
  if (p->fsem >= 0) return;
  p->wait = Wait::fsemaphore;
  block_current();
}

void Kernel::fsem_set(Process* p, int32_t value) {
  p->fsem = value;
  if (p->wait == Wait::fsemaphore && p->fsem >= 0) wake(p);
}

SEMAPHORE* Kernel::create_semaphore(int32_t initial) {
  auto s = std::make_unique<SEMAPHORE>();
  s->value = initial;
  SEMAPHORE* raw = s.get();
  // The map owns the semaphore under its own address, so callers hold a plain pointer that erasing
  // makes invalid.
  semaphores_.emplace(raw, std::move(s));
  return raw;
}

void Kernel::delete_semaphore(SEMAPHORE* s) { semaphores_.erase(s); }

// A waiter dies: it no longer counts against the semaphore.
void Kernel::forget_semaphore(Process* p) {
  SEMAPHORE* s = p->sem;
  if (!s) return;
  s->waiters.erase(std::find(s->waiters.begin(), s->waiters.end(), p));
  // Gives back the decrement of sem_wait: -2 with two waiters becomes -1 with one.
  ++s->value;
  p->sem = nullptr;
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;

SEMAPHORE* create_sem(int32_t initial) { return kernel("create_sem").create_semaphore(initial); }

void wait_sem(SEMAPHORE* sem) {
  auto& k = kernel("wait_sem");
  k.sem_wait(sem, k.self("wait_sem"));
}

void signal_sem(SEMAPHORE* sem) {
  auto& k = kernel("signal_sem");
  if (sem->killed) return;
  k.sem_signal(sem);
  // Comes last, when value and waiter list are settled, because other processes may run here.
  k.preempt_if_needed();
}

int32_t get_sem(SEMAPHORE* sem) { return sem->value; }

// A killed semaphore with waiters stays until the kernel ends: they wait for ever.
void kill_sem(SEMAPHORE* sem) {
  sem->killed = true;
  if (sem->waiters.empty()) kernel("kill_sem").delete_semaphore(sem);
}

void wait_fsem(int32_t count) {
  auto& k = kernel("wait_fsem");
  k.fsem_wait(k.self("wait_fsem"), count);
}

void signal_fsem(PROCESS pid) {
  auto& k = kernel("signal_fsem");
  if (detail::Process* p = k.process(pid)) {
    k.fsem_set(p, p->fsem + 1);
    k.preempt_if_needed();
  }
}

void set_fsem(int32_t value, PROCESS pid) {
  auto& k = kernel("set_fsem");
  if (detail::Process* p = k.process(pid)) {
    k.fsem_set(p, value);
    k.preempt_if_needed();
  }
}

int32_t get_fsem(PROCESS pid) {
  detail::Process* p = kernel("get_fsem").process(pid);
  // An unknown process reads as 0, just like one whose count is 0.
  return p ? p->fsem : 0;
}

}  // namespace ose
