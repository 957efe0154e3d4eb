// POSIX-style signals over OS signals.

#include "utils/unixSignal/unixSignal.h"

#include <array>

#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace utils {
namespace {

constexpr int kFirst = 1, kLast = 31;
constexpr ose::OSBUFSIZE kSignalBytes = 8;
constexpr size_t kAcknowledge = 4;  // u8 of a POSIX signal
constexpr size_t kDeadNumber = 4;   // u32 of SIG_POSIX_SENDER_DIED

// For each signal: the installed action, and the process that asked for an
// acknowledgement while the signal was pending (with the attach on it).
struct ActionEntry {
  sig_action* action;
  ose::PROCESS acknowledge_to;
  ose::OSATTREF attach;
};

// The signal record of a process, published in its variable SIGNAL_ENV.
struct SignalRecord {
  Dispatcher* dispatcher;
  sig_set pending;
  sig_set enabled;
  uint32_t registration;
  ActionEntry actions[32];
};

bool valid(int n) { return n >= kFirst && n <= kLast; }

bool has(const sig_set& set, int n) { return set.bits[(n - 1) / 32] >> ((n - 1) % 32) & 1; }
void add(sig_set& set, int n) { set.bits[(n - 1) / 32] |= 1u << ((n - 1) % 32); }
void remove(sig_set& set, int n) { set.bits[(n - 1) / 32] &= ~(1u << ((n - 1) % 32)); }

SignalRecord* record() { return reinterpret_cast<SignalRecord*>(ose::get_envp(ose::current_process(), "SIGNAL_ENV")); }

// Delivery of POSIX signal n: the dispatcher's handler of SIG_POSIX_BASE + n.
int deliver(ose::SIGNAL* sig, uint32_t) {
  SignalRecord* r = record();
  if (!r) return 0;
  int n = int(ose::get32(sig, 0) - SIG_POSIX_BASE);
  bool acknowledge = ose::sigsize(&sig) > kAcknowledge && ose::get8(sig, kAcknowledge) == 1;
  ActionEntry& entry = r->actions[n];
  ose::PROCESS from = ose::sender(&sig);
  add(r->pending, n);
  if (!has(r->enabled, n)) {
    if (acknowledge && !entry.acknowledge_to && from && from != ose::current_process()) {
      ose::SIGNAL* died = ose::alloc(kSignalBytes, SIG_POSIX_SENDER_DIED);
      ose::put32(died, kDeadNumber, uint32_t(n));
      entry.acknowledge_to = from;
      entry.attach = ose::attach(&died, from);
    }
    ose::free_buf(&sig);
    return 1;
  }
  // A signal made here (an enabled pending one) has no sender of its own.
  ose::PROCESS to = from && from != ose::current_process() ? from : entry.acknowledge_to;
  if (acknowledge && to)
    ose::send(&sig, to);
  else
    ose::free_buf(&sig);
  remove(r->pending, n);
  if (entry.action && entry.action->handler) entry.action->handler(n);
  return 1;
}

// The process remembered for acknowledging a pending signal died.
int sender_died(ose::SIGNAL* sig, uint32_t) {
  SignalRecord* r = record();
  if (!r || ose::sigsize(&sig) < kSignalBytes) return 0;
  int n = int(ose::get32(sig, kDeadNumber));
  if (!valid(n) || r->actions[n].acknowledge_to != ose::sender(&sig)) return 0;
  r->actions[n].acknowledge_to = 0;
  r->actions[n].attach = 0;
  ose::free_buf(&sig);
  return 1;
}

// Hands a pending signal, now enabled, to the delivery as if it had arrived.
void deliver_pending(SignalRecord& r, int n) {
  if (!has(r.pending, n)) return;
  ose::SIGNAL* sig = ose::alloc(kSignalBytes, SIG_POSIX_BASE + uint32_t(n));
  ose::put8(sig, kAcknowledge, r.actions[n].acknowledge_to ? 1 : 0);
  deliver(sig, 0);
}

void enable(SignalRecord& r, int n) {
  add(r.enabled, n);
  deliver_pending(r, n);
}

// The 31 signal numbers and the attach signal, as registered with the
// dispatcher.
constexpr auto kTable = [] {
  std::array<dispatch_map_s, 32> rows{};
  for (int n = kFirst; n <= kLast; ++n) rows[n - 1] = {SIG_POSIX_BASE + uint32_t(n), deliver};
  rows[31] = {SIG_POSIX_SENDER_DIED, sender_died};
  return rows;
}();

}  // namespace

int sig_Init(Dispatcher* dispatcher) {
  SignalRecord* r = record();
  if (!r) {
    r = static_cast<SignalRecord*>(loadmod::calloc(1, sizeof(SignalRecord)));
    if (!r) {
      ose::error(SIG_ENO_MEMORY);
      ose::kill_proc(ose::current_process());
    }
    ose::set_envp(ose::current_process(), "SIGNAL_ENV", reinterpret_cast<ose::OSADDRESS>(r));
  }
  r->dispatcher = dispatcher;
  r->pending = {};
  r->enabled = {};
  uint32_t status = dispatch_Register(dispatcher, kTable.data(), kTable.size(), &r->registration, 0);
  if (status != DISPATCH_DONE) {
    ose::error(status);
    return -1;
  }
  return 0;
}

int sigaction(int n, const sig_action* action, sig_action* old) {
  SignalRecord* r = record();
  if (!valid(n) || !r || !action) return -1;
  sig_action*& stored = r->actions[n].action;
  if (stored) {
    if (old) *old = *stored;
    loadmod::free(stored);
    stored = nullptr;
  }
  if (action->handler == SIGACT_IGNORE) return 0;
  stored = static_cast<sig_action*>(loadmod::calloc(1, sizeof(sig_action)));
  if (!stored) return -1;
  if (action->handler != SIGACT_DEFAULT) *stored = *action;
  return 0;
}

namespace {

// Sets or clears bit n in *set and in the caller's enabled set (enabling
// delivers a pending n). The given set changes also without a record.
int change_membership(sig_set* set, int n, bool member) {
  if (!valid(n) || !set) return -1;
  SignalRecord* r = record();
  if (member) {
    add(*set, n);
    if (r) enable(*r, n);
  } else {
    remove(*set, n);
    if (r) remove(r->enabled, n);
  }
  return r ? 0 : -1;
}

}  // namespace

int sigaddset(sig_set* set, int n) { return change_membership(set, n, true); }

int sigdelset(sig_set* set, int n) { return change_membership(set, n, false); }

int sigemptyset(sig_set* set) {
  for (int n = kFirst; n <= kLast; ++n) sigdelset(set, n);
  return 0;
}

int sigfillset(sig_set* set) {
  for (int n = kFirst; n <= kLast; ++n) sigaddset(set, n);
  return 0;
}

int sigismember(const sig_set* set, int n) {
  if (!valid(n) || !set) return -1;
  return has(*set, n) ? 1 : 0;
}

int sigpending(sig_set* set) {
  SignalRecord* r = record();
  if (!r || !set) return -1;
  *set = r->pending;
  return 0;
}

int sigprocmask(int how, const sig_set* set, sig_set* old) {
  SignalRecord* r = record();
  if (!r) return -1;
  if (how != SIG_BLOCK_SET && how != SIG_UNBLOCK_SET && how != SIG_SET_MASK) {
    ose::error(SIG_ENOT_SUPPORTED);
    return -1;
  }
  if (old) {
    *old = {};
    for (int n = kFirst; n <= kLast; ++n)
      if (!has(r->enabled, n)) add(*old, n);
  }
  if (!set) return 0;
  for (int n = kFirst; n <= kLast; ++n) {
    bool listed = has(*set, n), enabled = has(r->enabled, n);
    bool disable = listed && enabled && how != SIG_UNBLOCK_SET;
    bool enable_it = !enabled && (how == SIG_UNBLOCK_SET ? listed : how == SIG_SET_MASK && !listed);
    if (disable) remove(r->enabled, n);
    if (enable_it) enable(*r, n);
  }
  return 0;
}

int sigsuspend(const sig_set*) {
  ose::error(SIG_ENOT_SUPPORTED);
  return -1;
}

int sigwait(const sig_set*, int*) {
  ose::error(SIG_ENOT_SUPPORTED);
  return -1;
}

int sigsend(ose::PROCESS process, int n, ose::PROCESS sender, bool acknowledge) {
  if (!valid(n)) return -1;
  ose::SIGNAL* sig = kalloc(kSignalBytes, SIG_POSIX_BASE + uint32_t(n));
  if (!sig) return -1;
  ose::put32(sig, kAcknowledge, 0);
  ose::put8(sig, kAcknowledge, acknowledge ? 1 : 0);
  if (sender)
    ose::send_w_s(&sig, sender, process);
  else
    ose::send(&sig, process);
  return 0;
}

int kill(ose::PROCESS process, int n) { return sigsend(process, n, 0, false); }

uint32_t siggethandle() {
  SignalRecord* r = record();
  return r ? r->registration : 0xFFFFFFFF;
}

}  // namespace utils
