// The kernel's records: signal buffers and their lists, pools, processes,
// blocks, stacks, contexts, deadlines and time-out requests. Private to
// platform/ose.
//
// Every record is touched only by the scheduler thread.
#pragma once

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "invariant.h"
#include "ose/ose.h"
#include "ose/services.h"

namespace ose::detail {

struct Process;
struct Block;
struct Pool;

// ---------------------------------------------------------------------------
// Signal buffers. The header lies in front of the caller's bytes, in the
// pool's memory; the caller's bytes are followed by a 4-byte end mark.

inline constexpr uint32_t kSigLive = 0x5349474C;  // "SIGL"
inline constexpr uint32_t kSigFree = 0x53494746;  // "SIGF"
inline constexpr uint32_t kEndMark = 0xEE0DAB1E;

// Header flags.
inline constexpr uint8_t kSigAttach = 0x1;   // an attach signal; `tag` is its reference
inline constexpr uint8_t kSigQueued = 0x2;   // in its owner's queue, not yet received
inline constexpr uint8_t kSigTimeout = 0x4;  // a fired time-out's signal; `tag` is its reference

// A buffer is live (kSigLive) from its allocation to its free, and then
// free (kSigFree) on its pool's free list of its class; `capacity`, `cls`
// and `pool` never change once the buffer is carved. While live and in no
// list, `next` and `prev` are null.
struct SigHeader {
  uint32_t magic;
  uint32_t size;      // bytes the caller asked for
  uint32_t capacity;  // bytes of the size class
  uint16_t pool;      // slot of the pool in Kernel::pool_slots
  uint8_t cls;        // size class within the pool
  uint8_t flags;
  PROCESS owner;  // 0 while the kernel holds it, or free
  PROCESS sender;
  PROCESS addressee;  // the original addressee; the pool for a free buffer
  uint32_t tag;
  SigHeader* next;
  SigHeader* prev;
};
static_assert(sizeof(SigHeader) == 48);

inline SigHeader* header_of(SIGNAL* sig) {
  return reinterpret_cast<SigHeader*>(reinterpret_cast<uint8_t*>(sig) - sizeof(SigHeader));
}
inline SIGNAL* signal_of(SigHeader* h) {
  return reinterpret_cast<SIGNAL*>(reinterpret_cast<uint8_t*>(h) + sizeof(SigHeader));
}
inline uint8_t* data_of(SigHeader* h) { return reinterpret_cast<uint8_t*>(h) + sizeof(SigHeader); }

// The big-endian word at `off` of a buffer's data.
inline uint32_t signo_at(SigHeader* h, size_t off) {
  uint32_t v;
  __builtin_memcpy(&v, data_of(h) + off, 4);
  return __builtin_bswap32(v);
}

inline SIGSELECT signo_of(SigHeader* h) { return signo_at(h, 0); }
inline void set_signo(SigHeader* h, SIGSELECT signo) {
  uint32_t v = __builtin_bswap32(signo);
  __builtin_memcpy(data_of(h), &v, 4);
}

// Bytes one buffer of a class takes in its pool: header, data, end mark.
inline size_t buffer_stride(OSBUFSIZE capacity) { return (sizeof(SigHeader) + capacity + 4 + 15) & ~size_t{15}; }

// Where a buffer's end mark lies: after its bytes, the signal number's
// word at least.
inline uint32_t end_mark_at(const SigHeader* h) { return h->size < 4 ? 4 : h->size; }

// In sanitizer builds the bytes of a buffer past its size (the end mark
// among them) and all the bytes of a free buffer are poisoned, so that a
// read or write there is reported; its header never is. The kernel reaches
// the end mark, and the number of a free buffer that a pool walk reports,
// through the calls below, which the sanitizer does not watch.
__attribute__((no_sanitize_address)) inline uint32_t peek32(SigHeader* h, size_t off) {
  const uint8_t* at = data_of(h) + off;
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}
inline uint32_t end_mark_of(SigHeader* h) { return peek32(h, end_mark_at(h)); }
__attribute__((no_sanitize_address)) inline void set_end_mark(SigHeader* h) {
  uint8_t* at = data_of(h) + end_mark_at(h);
  at[0] = uint8_t(kEndMark >> 24);
  at[1] = uint8_t(kEndMark >> 16);
  at[2] = uint8_t(kEndMark >> 8);
  at[3] = uint8_t(kEndMark);
}
#if defined(APPLIANCE_SANITIZE)
// A live buffer: its bytes open, the rest of its room closed.
inline void poison_past_size(SigHeader* h) {
  const size_t open = end_mark_at(h), room = buffer_stride(h->capacity) - sizeof(SigHeader);
  __asan_unpoison_memory_region(data_of(h), open);
  __asan_poison_memory_region(data_of(h) + open, room - open);
}
// A free buffer: all of its room closed.
inline void poison_free(SigHeader* h) {
  __asan_poison_memory_region(data_of(h), buffer_stride(h->capacity) - sizeof(SigHeader));
}
// Memory that leaves the pool: open again for its next user.
inline void unpoison_pool_memory(void* base, size_t bytes) { __asan_unpoison_memory_region(base, bytes); }
#else
inline void poison_past_size(SigHeader*) {}
inline void poison_free(SigHeader*) {}
inline void unpoison_pool_memory(void*, size_t) {}
#endif

// How many buffers of each signal number a list holds: an open-addressed
// table of the numbers seen, whose counts may fall to 0; it is rebuilt
// without those when half its slots are taken.
class SignoCounts {
 public:
  SignoCounts() { resize(16); }

  void add(SIGSELECT number) {
    if (2 * (taken_ + 1) > slots_.size()) rebuild();
    Slot& s = slots_[index_of(number)];
    if (!s.used) {
      s = Slot{number, 0, true};
      ++taken_;
    }
    ++s.count;
  }
  // `number` must have been added more often than removed.
  void remove(SIGSELECT number) {
    Slot& s = slots_[index_of(number)];
    OSE_INVARIANT(s.used && s.count > 0);
    --s.count;
  }
  uint32_t of(SIGSELECT number) const {
    const Slot& s = slots_[index_of(number)];
    return s.used ? s.count : 0;
  }

 private:
  struct Slot {
    SIGSELECT number = 0;
    uint32_t count = 0;
    bool used = false;
  };
  // The slot that holds `number`, or the free one where it would go. The
  // hash takes the product's top bits: numbers often differ only in their
  // upper ones.
  size_t index_of(SIGSELECT number) const {
    size_t mask = slots_.size() - 1;
    size_t i = size_t((uint64_t{number} * 0x9E3779B97F4A7C15u) >> shift_);
    while (slots_[i].used && slots_[i].number != number) i = (i + 1) & mask;
    return i;
  }
  void resize(size_t size) {
    slots_.assign(size, Slot{});
    shift_ = 64 - uint32_t(__builtin_ctzll(size));
    taken_ = 0;
  }
  void rebuild() {
    std::vector<Slot> old;
    old.swap(slots_);
    size_t live = 0;
    for (const Slot& s : old) live += s.used && s.count;
    size_t size = 16;
    while (size < 4 * (live + 1)) size *= 2;
    resize(size);
    for (const Slot& s : old) {
      if (!s.used || !s.count) continue;
      slots_[index_of(s.number)] = s;
      ++taken_;
    }
  }

  std::vector<Slot> slots_;
  uint32_t shift_ = 0;
  size_t taken_ = 0;  // slots holding a number, its count 0 or not
};

// An intrusive list of buffers: a process's queue, or the buffers it holds.
// `count` is the number of buffers from `head` to `tail`; head and tail are
// both null or both set. Once count_numbers() ran, `numbers` counts its
// buffers by signal number.
struct SigList {
  SigHeader* head = nullptr;
  SigHeader* tail = nullptr;
  uint32_t count = 0;
  std::unique_ptr<SignoCounts> numbers;

  void push_back(SigHeader* h) {
    h->next = nullptr;
    h->prev = tail;
    (tail ? tail->next : head) = h;
    tail = h;
    ++count;
    if (numbers) numbers->add(signo_of(h));
  }
  // `h` must be in this list.
  void unlink(SigHeader* h) {
    OSE_INVARIANT(h->prev ? h->prev->next == h : head == h);
    OSE_INVARIANT(h->next ? h->next->prev == h : tail == h);
    (h->prev ? h->prev->next : head) = h->next;
    (h->next ? h->next->prev : tail) = h->prev;
    h->next = h->prev = nullptr;
    --count;
    if (numbers) numbers->remove(signo_of(h));
  }
  bool empty() const { return head == nullptr; }

  // Counts the buffers by number from now on.
  void count_numbers() {
    if (numbers) return;
    numbers = std::make_unique<SignoCounts>();
    for (SigHeader* h = head; h; h = h->next) numbers->add(signo_of(h));
  }
  // Whether a buffer whose number the selection admits may be in the list:
  // false only when the counts say none is. Senders are not counted.
  bool may_hold(const SIGSELECT* sel) const {
    return __builtin_expect(!numbers, 1) ? count != 0 : counted_may_hold(sel);
  }
  bool counted_may_hold(const SIGSELECT* sel) const {
    auto n = static_cast<int32_t>(sel[0]);
    if (n == 0 || n < -kMostExcluded) return count != 0;
    if (n > 0) {
      for (int32_t i = 1; i <= n; ++i)
        if (numbers->of(sel[i])) return true;
      return false;
    }
    uint32_t excluded = 0;  // the buffers of the numbers named, each number once
    for (int32_t i = 1; i <= -n; ++i)
      if (std::find(sel + 1, sel + i, sel[i]) == sel + i) excluded += numbers->of(sel[i]);
    return excluded < count;
  }

  // An exclusion list longer than this is walked rather than counted.
  static constexpr int32_t kMostExcluded = 16;
};

// Whether a selection list (and sender) admits a signal.
inline bool admits(const SIGSELECT* sel, PROCESS from, SigHeader* h) {
  if (from && h->sender != from) return false;
  auto count = static_cast<int32_t>(sel[0]);
  if (count == 0) return true;
  SIGSELECT number = signo_of(h);
  int32_t n = count > 0 ? count : -count;
  for (int32_t i = 1; i <= n; ++i)
    if (sel[i] == number) return count > 0;
  return count < 0;
}

// ---------------------------------------------------------------------------
// Pools

// Buffers lie back to back in [base, base + carved), carved <= size; the
// freed ones of class c are chained through `next` from free_list[c];
// `in_use` counts the live ones.
struct Pool {
  PROCESS id = 0;
  uint16_t slot = 0;
  std::string name;
  uint8_t* base = nullptr;
  size_t size = 0;
  size_t carved = 0;     // bytes cut from [base, base + size)
  size_t walk_hint = 0;  // offset of a buffer that an inspection found
  uint32_t nclasses = 0;
  OSBUFSIZE classes[8] = {};
  SigHeader* free_list[8] = {};
  std::vector<OSADDRESS> stacksizes;
  uint32_t in_use = 0;
  uint32_t blocks = 0;        // live blocks that allocate from it
  uint32_t inject = 0;        // allocations still to fail
  uint32_t inject_after = 0;  // allocations that succeed before those fail
  bool dying = false;         // its block was killed; it goes when in_use reaches 0
  bool owns_memory = false;   // the kernel took [base, base + size) from the arena
};

// ---------------------------------------------------------------------------
// Scheduling

// A stack from the arena: [base, base + bytes), the lowest page a guard.
struct Stack {
  uint8_t* base = nullptr;
  size_t bytes = 0;
  uint8_t* top() const { return base + bytes; }
  size_t usable() const;
  explicit operator bool() const { return base != nullptr; }
};

// What the scheduler thread must carry over a switch.
struct ThreadState {
  int err = 0;
  void* caught_exceptions = nullptr;
  unsigned int uncaught_exceptions = 0;
};

// Something the processor can run: a process, or the scheduler's own loop.
struct Context {
  Process* owner = nullptr;            // null for the scheduler's loop
  void* sp = nullptr;                  // its saved stack pointer (fiber_switch.h), while it does not run
  const void* stack_bottom = nullptr;  // for the sanitizers: the running stack
  size_t stack_size = 0;
  void* fake_stack = nullptr;
  ThreadState ts;
};

enum class Wait : uint8_t { none, receive, delay, semaphore, fsemaphore, descriptor, worker };

struct TimeoutRequest;

// A deadline in the kernel's timer heap: a process's receive time-out or
// delay, or a time-out request. Exactly one of `process` and `request` is
// set, for the timer's whole life.
struct Timer {
  uint64_t due = 0;                   // microseconds on the kernel's clock
  uint64_t seq = 0;                   // keeps equal deadlines in request order
  int32_t index = -1;                 // position in the heap; -1 when not armed
  Process* process = nullptr;         // set for a process's own timer
  TimeoutRequest* request = nullptr;  // set for a time-out request
  bool armed() const { return index >= 0; }
};

struct ErrorHandler {
  OSERRH fn = nullptr;
  Stack stack;
};

// An attach on a process of this module made by a process of another.
struct RemoteWatch {
  uint32_t slot;  // the watcher's module
  OSATTREF ref;   // the watcher's reference
};

// Looked up by a name as the caller gives it, without making a string of it
// (the runtime's heap reads a variable on every allocation).
struct Vars {
  std::map<std::string, std::string, std::less<>> text;
  std::map<std::string, OSADDRESS, std::less<>> pointers;
};

// A process is on a ready queue (`queued`) only while it waits for nothing
// and is runnable; its `level` changes only while it is on none. Its timer
// is armed only while it waits.
struct Process {
  PROCESS id = 0;
  std::string name;
  uint32_t type = OS_PRI_PROC;
  OSPRIORITY priority = 0;
  Block* block = nullptr;
  uint32_t card = 0;                // the card whose names it sees and among which it is named
  uint32_t phantom_slot = kNoSlot;  // a test's phantom: the module slot it stands for
  OSENTRYPOINT entry;
  OSADDRESS stack_size = 0;  // as the creator asked; what the control block reports
  OSTIME timeslice = 0;
  OSVECTOR vector = 0;
  OSUSER user = 0;
  std::vector<OS_redir_entry> redirections;

  Context context;
  Stack stack;

  // Scheduling
  Wait wait = Wait::none;
  uint8_t level = 0;  // its ready queue: priority, or 32 + priority for background processes
  bool stopped = true;
  bool queued = false;
  bool returned = false;  // its entry returned: its stack holds nothing of its own
  bool faulted = false;   // a fault ended it: a fatal assertion or error, an exception leaving its entry
  Process* ready_next = nullptr;
  Process* ready_prev = nullptr;

  SigList queue;  // sent to it, not yet received; the buffers it holds are found by owner
  const SIGSELECT* selection = nullptr;
  PROCESS selection_from = 0;
  SigHeader* got = nullptr;  // the signal that ended its receive, in no queue
  Timer timer;               // receive time-out or delay

  int32_t fsem = 0;
  SEMAPHORE* sem = nullptr;  // the semaphore it waits on
  int fd_waiting = -1;       // the descriptor it waits on
  uint32_t fd_wanted = 0;
  uint32_t fd_events = 0;  // what wait_fd saw

  std::vector<OSATTREF> attaches;            // made by it, not yet delivered
  std::vector<OSATTREF> watchers;            // on it
  std::vector<RemoteWatch> remote_watchers;  // on it, from other modules
  Vars vars;
  ErrorHandler error_handler;
  bool in_error = false;

  bool runnable() const { return !stopped && !phantom() && context.sp; }
  bool phantom() const { return type == OS_PHANTOM; }
};

// The ready queue of a process of this type and priority.
inline uint8_t level_of(uint32_t type, OSPRIORITY priority) {
  return uint8_t((type == OS_BG_PROC ? 32 : 0) + (priority & 31));
}

struct Block {
  PROCESS id = 0;
  std::string name;
  OSUSER user = 0;
  Pool* pool = nullptr;
  uint32_t card = 0;  // the card of the processes created in it
  bool supervisor = false;
  bool killed = false;              // retired; it goes with its last process
  std::vector<Process*> processes;  // oldest first
  Vars vars;
  ErrorHandler error_handler;
  std::vector<OSATTREF> watchers;
  std::vector<RemoteWatch> remote_watchers;
};

class Calendar;

// A time-out or alarm. A one-shot one that fired is kept until its signal
// is received, so that a cancel can still take the signal back.
struct TimeoutRequest {
  OSTMOREF ref = 0;
  PROCESS requester = 0;
  SigHeader* sig = nullptr;
  Timer timer;
  Calendar* calendar = nullptr;  // alarms: the calendar they wait for; null for a time-out
  uint64_t calendar_due = 0;     // alarms: microseconds since 1970
  uint64_t repeat_us = 0;
  bool fired = false;  // its signal was sent and is not yet received
};

// The in-process services: BIOS entries and shell commands, by handle.
struct Services {
  std::vector<std::pair<std::string, BiosEntry>> bios;  // handle = index + 1
  std::vector<ShellCommand> commands;                   // handle = index + 1
};

}  // namespace ose::detail

namespace ose {
struct SEMAPHORE {
  int32_t value = 0;  // below 0: minus the number of waiters
  bool killed = false;
  std::vector<detail::Process*> waiters;  // most urgent first, then oldest
};
}  // namespace ose
