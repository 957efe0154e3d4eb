// The kernel: one processor and what it keeps for its processes. Private to
// platform/ose.
//
// One Kernel exists per Linux process at a time (while ose::run runs). Every
// record is touched only by the scheduler thread; worker threads hand their
// results back through Workers under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar.h"
#include "clock.h"
#include "event_loop.h"
#include "id_table.h"
#include "ready_queues.h"
#include "records.h"
#include "supervision_tables.h"
#include "ose/kernel.h"
#include "ose/arena.h"
#include "ose/id_ranges.h"
#include "ose/ose.h"
#include "ose/services.h"

// For the hot paths of a signal: a blocking call whose way to the switch is
// all inline ends with a tail jump into it, so that its caller is resumed
// straight from the switch (switch.h).
#define ALWAYS_INLINE __attribute__((always_inline))

namespace ose::detail {

class Link;

// What a context that starts or resumes learns of the one it replaced.
struct Landing {
  Context* from = nullptr;
  Process* dying = nullptr;  // the replaced process ended: its stack is freed now
};

// The processor of one module and what it keeps for its processes. Each part
// keeps its own invariants (records.h, id_table.h, ready_queues.h, clock.h,
// event_loop.h, supervision_tables.h); the kernel holds those between them:
// `running_` is the context on the processor and `current_` its process,
// null while the scheduler's own loop runs; every live process, block and
// pool is named by its id in `ids_`, and a pool by its slot in
// `pool_slots_`; a timer in `timers_` is a waiting process's or a pending
// time-out request's of `timeouts_`.
class Kernel {
 public:
  explicit Kernel(const KernelConfig& config);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Runs `first` and schedules until the run ends; see ose::run.
  int run(const char* name, OSENTRYPOINT first);
  void request_stop(int status);

  const KernelConfig& config() const { return config_; }
  Process* current() const { return current_; }
  // The calling process; reports and aborts when called outside one.
  Process* self(const char* call) {
    if (__builtin_expect(!current_, 0)) outside_process(call);
    return current_;
  }
  [[noreturn]] void outside_process(const char* call);

  // Ids
  PROCESS new_id(Kind kind, void* object);
  void retire_id(PROCESS id);  // gives its range back once every id of it is dead
  void give_back_range(PROCESS id);
  bool finished_id(PROCESS id) const { return ids_.finished(id); }
  IdRecords id_records() const { return {ids_.ranges_kept(), ids_.entries_kept()}; }
  uint32_t slot_of(PROCESS pid);
  IdEntry* entry(PROCESS id) { return ids_.entry(id); }
  Process* process(PROCESS id) { return ids_.find<Process>(id, Kind::process); }
  Block* block(PROCESS id) { return ids_.find<Block>(id, Kind::block); }
  Pool* pool(PROCESS id) { return ids_.find<Pool>(id, Kind::pool); }
  Vars* vars_of(PROCESS id, Process** proc = nullptr);

  // Processes and blocks
  Process* create_process(uint32_t type, const char* name, OSENTRYPOINT entry, OSADDRESS stack_size,
                          OSPRIORITY priority, OSTIME timeslice, Block* block, const OS_redir_entry* redir,
                          OSVECTOR vector, OSUSER user);
  Block* create_block(const char* name, OSUSER user, Pool* pool, bool supervisor);
  Block* system_block() const { return system_block_; }
  void start(Process* p);
  void stop(Process* p);
  void kill(Process* p);  // not the caller
  void kill(Block* b);    // the caller last, when it is in b
  [[noreturn]] void end_current();
  // Ends the current process for a fault (a fatal assertion or error): the
  // run reports it when that process is the first.
  [[noreturn]] void end_current_faulted();
  [[noreturn]] void fiber_start();

  // Scheduling
  void ready(Process* p);     // queues p when it may run; never switches
  void wake(Process* p);      // ends p's wait
  void end_wait(Process* p);  // as wake, for a process whose timer is not armed
  void block_current();       // the caller waits; the processor passes
  void pass();                // the caller gives the processor up (it is queued or waits)
  void preempt_if_needed();   // hands the processor to a more urgent ready process
  void preempt();
  void yield();  // the caller goes behind its peers
  void set_priority(Process* p, OSPRIORITY priority);
  void land();  // the first step of a context that starts or resumes

  // Signals
  // A buffer of p's pool, owned by p; an allocation that fails ends p after
  // the error handlers had their say.
  SigHeader* alloc_signal(Process* p, OSBUFSIZE size, SIGSELECT signo);
  SigHeader* alloc_carved(Process* p, OSBUFSIZE size, SIGSELECT signo);  // alloc_signal's other cases
  SigHeader* alloc_failed(Process* p, OSBUFSIZE size, OSERRCODE why);    // a buffer after the handlers, or never
  SigHeader* free_buffer(Pool* pool, OSBUFSIZE size, unsigned* cls);
  SigHeader* pool_alloc(Pool* pool, OSBUFSIZE size, OSERRCODE* why);
  SigHeader* pool_carve(Pool* pool, unsigned cls, OSBUFSIZE size, OSERRCODE* why);  // pool_alloc's slow paths
  SigHeader* start_buffer(Pool* pool, SigHeader* h, OSBUFSIZE size);                // a taken buffer made live
  SigHeader* take_free(Pool* pool, unsigned cls, SigHeader* h, OSBUFSIZE size);
  void pool_free(SigHeader* h);
  SigHeader* owned(SIGNAL* sig, Process* p);     // the caller's buffer, end mark intact; null after reporting
  SigHeader* held(SIGNAL* sig, Process* p);      // the caller's buffer; null after reporting
  void not_owned(SIGNAL* sig);                   // reports OSE_ENOT_SIG_OWNER
  void overwritten(SIGNAL* sig);                 // reports OSE_EBAD_ENDMARK
  void relinquish(SigHeader* h, Process* from);  // the kernel takes h from `from`
  // Sends h (the kernel's) as `from` to `to`; the addressee stays the one it
  // had when it came from another module redirected.
  void send(SigHeader* h, PROCESS from, PROCESS to, PROCESS addressee = 0);
  void route(SigHeader* h, PROCESS from, PROCESS to, Process* dest);  // redirections, other modules, the dead
  void deliver(SigHeader* h, Process* to);
  // A process's send, after which a more urgent ready process runs. The
  // addressee that waits for the signal takes it inline; every other case
  // goes through send_rest.
  void send_and_preempt(SigHeader* h, PROCESS from, PROCESS to);
  void send_rest(SigHeader* h, PROCESS from, PROCESS to, Process* dest);
  bool ends_receive(Process* to, SigHeader* h) const;  // whether `to` waits in a receive that h ends
  SIGNAL* receive(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever);
  SIGNAL* receive_queued(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever);
  SIGNAL* receive_counted(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever);  // a counted queue
  SIGNAL* wait_for(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever);
  void take(Process* p, SigHeader* h);
  void free_list(SigList& list);
  void free_held(Process* p);  // every buffer p owns outside its queue

  // Pools
  Pool* create_pool(const char* name, void* base, size_t size, const OSBUFSIZE* sigsizes, unsigned n,
                    const OSADDRESS* stacks, unsigned nstacks);
  Pool* pool_at(uint16_t slot) const { return slot < pool_slots_.size() ? pool_slots_[slot] : nullptr; }
  Pool* pool_holding(const void* address) const;
  int sig_info(OS_sig_info* info, Pool* pool, OSADDRESS buffer);
  void release_pool_user(Pool* pool);
  void destroy_pool(Pool* pool);

  // Supervision
  bool hunt(const char* name, PROCESS* pid, SigHeader* sig, Process* hunter);
  OSATTREF attach(SigHeader* sig, Process* watcher, PROCESS target);
  void detach(OSATTREF ref, Process* watcher);
  void attach_received(SigHeader* h);
  // A fired time-out's signal was received: the time-out is spent.
  void timeout_received(SigHeader* h);
  // The owner receives `h`: what an attach or time-out signal leaves behind
  // goes.
  void received(SigHeader* h);

  // Errors and memory of the kernel
  bool report_error(bool user_called, OSERRCODE code, OSERRCODE extra);
  Stack make_stack(size_t bytes);  // a null stack after reporting exhaustion
  void free_stack(Stack& s);
  void* os_pages(size_t bytes);  // memory of the OS heap, reporting exhaustion
  void os_pages_free(void* p, size_t bytes);
  void* os_heap_alloc(size_t bytes);
  void os_heap_free(void* p);
  void os_heap_extend(void* region, size_t bytes);
  void os_heap_set_limit(size_t bytes) { os_limit_ = bytes == SIZE_MAX ? SIZE_MAX : os_used_ + bytes; }
  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Semaphores
  SEMAPHORE* create_semaphore(int32_t initial);
  void delete_semaphore(SEMAPHORE* s);
  void sem_wait(SEMAPHORE* s, Process* p);
  void sem_signal(SEMAPHORE* s);
  void fsem_wait(Process* p, int32_t count);
  void fsem_set(Process* p, int32_t value);

  // Time
  uint64_t now_us() const { return clock_.now_us(); }
  // The calendar of the card of `p` (null: the kernel's own card); the
  // kernel's own card's unless use_card_calendar named another for it.
  Calendar& calendar_of(const Process* p);
  uint64_t calendar_us(const Calendar& c) const { return c.read_ns(clock_.source_ns()) / 1000; }
  // Set the calendar's time or rate; this kernel's alarms on it follow.
  void set_calendar(Calendar& c, uint64_t us);
  void set_calendar_rate(Calendar& c, uint32_t rate);
  void use_card_calendar(uint32_t card, CalendarRecord* record);
  void start_calendar();
  int32_t time_zone() const { return clock_.time_zone(); }
  void set_time_zone(int32_t seconds) { clock_.set_time_zone(seconds); }
  bool virtual_clock() const { return clock_.is_virtual(); }
  void arm(Timer& t, uint64_t due) { timers_.arm(t, due); }
  void disarm(Timer& t) { timers_.disarm(t); }
  void fire_due_timers();
  void advance(uint64_t us);
  OSTMOREF request_timeout(SigHeader* sig, Process* p, uint64_t due);
  OSTMOREF request_alarm(SigHeader* sig, Process* p, uint64_t calendar_due, uint64_t repeat_us);
  SigHeader* cancel_timeout(OSTMOREF ref, Process* p, bool alarm);

  // Descriptors and workers
  // `sel` (null: none) lists the signals that also end the wait.
  uint32_t wait_fd(int fd, uint32_t events, OSTIME timeout, const SIGSELECT* sel, bool kept = false);
  void blocking_call(const std::function<void()>& work);

  Services& services() { return *services_; }

  // The box: what the link hands the kernel.
  Link* link() const { return link_.get(); }
  // False when the receiver's pool has no buffer for it now: the signal
  // stays where it is and is taken once buffers are freed.
  bool inbound_signal(PROCESS from, PROCESS to, PROCESS addressee, const uint8_t* bytes, uint32_t size);
  void inbound_attach(PROCESS target, OSATTREF ref, uint32_t slot);
  void inbound_detach(PROCESS target, OSATTREF ref, uint32_t slot);
  void inbound_death(PROCESS target, OSATTREF ref);
  void hunt_fired(uint32_t token, PROCESS found);
  void module_down(PROCESS first_id, uint32_t ids);
  std::optional<std::string> env_for_peer(PROCESS pid, const char* name);
  bool set_env_for_peer(PROCESS pid, const char* name, const char* value);
  // Counting the changes of variables by name (ose::var_changes).
  uint32_t* var_changes(const char* name);
  void var_changed(std::string_view name);
  void vars_changed(const Vars& vars);
  void fd_ready(FdWatch& w, uint32_t events);
  void complete_jobs();
  void watch(int fd, EventSource* source, bool each_write = false) { events_.watch(fd, source, each_write); }
  // When input on a host descriptor (the network's, for the socket
  // service) last woke a process; 0: never.
  uint64_t last_outside_input_ns() const { return last_outside_input_ns_; }

 private:
  void transfer(Context* from, Context* to, Process* dying);
  template <auto After>
  auto switch_to(Context* from, Context* to, Process* dying);
  template <auto After>
  static void* resumed(void* kernel) noexcept;
  template <auto After>
  auto pass_then();
  template <auto After>
  auto block_then();
  template <auto After>
  auto poll_then_block();
  template <auto After>
  auto wait_then();
  void go_on() {}        // what a switch's caller makes of its turn when it only goes on
  SIGNAL* signal_got();  // what a receive that waited returns
  Process* pick() { return ready_.pick(); }
  void poll_now();
  bool idle_wait();  // false: nothing can ever happen again
  void rearm_fd(FdWatch& w, PROCESS keeper = 0);
  void fire_remote_watchers(std::vector<RemoteWatch>& watchers, PROCESS dead);
  void release(Process* p);
  void bury(Process* p);
  void teardown();
  void timer_fired(Timer* t);
  void timeout_fired(TimeoutRequest* r);
  OSTMOREF add_request(std::unique_ptr<TimeoutRequest> r);
  void arm_alarm(TimeoutRequest* r);
  void rearm_alarms(const Calendar& c);

  // Supervision
  struct HuntedName {
    uint32_t card;
    std::string name;
  };
  std::optional<HuntedName> resolve_hunt(const std::string& name, Process* hunter);
  void name_appeared(Process* p);
  void fire_watchers(std::vector<OSATTREF>& watchers, PROCESS dead);
  void drop_attaches(Process* p);
  void drop_hunts(Process* p);
  void drop_timeouts(Process* p);
  void forget_fd_wait(Process* p);
  void signal_ends_fd_wait(Process* p);
  void forget_job(Process* p);
  void forget_semaphore(Process* p);

  // Errors
  OSADDRESS call_handler(ErrorHandler& h, bool user_called, OSERRCODE code, OSERRCODE extra);

  // What the scheduler thread carries per process, saved at every switch:
  // errno and the C++ runtime's exception state.
  void save_thread_state(ThreadState& ts);
  void restore_thread_state(const ThreadState& ts);
  int* errno_ = nullptr;

  KernelConfig config_;
  size_t stack_floor_;

  IdTable ids_;
  std::unique_ptr<IdRanges> own_ranges_;  // a standalone kernel's: no hub hands it ranges

  Context idle_;
  Process* current_ = nullptr;
  Context* running_ = nullptr;  // the context on the processor: a process's or idle_
  Landing landing_;             // what the context that starts or resumes learns of the one it replaced
  Process* first_ = nullptr;
  Block* system_block_ = nullptr;
  Pool* system_pool_ = nullptr;

  ReadyQueues ready_;

  bool stopping_ = false;
  int status_ = 0;

  std::vector<Pool*> pool_slots_;
  NameTable names_;
  HuntTable hunts_;
  AttachTable attaches_;

  // Fixed variable sets of ids 0, 0x10001 and 0x10008.
  Vars fixed_vars_[3];
  // The names whose changes are counted, with their counts (which must not
  // move: callers hold their addresses).
  std::vector<std::pair<std::string, std::unique_ptr<uint32_t>>> counted_vars_;

  // The OS heap: what the kernel takes from the arena for stacks and its own
  // blocks, and the record an exhaustion error points at.
  size_t os_used_ = 0;
  size_t os_limit_ = SIZE_MAX;
  uint8_t* exhaustion_record_ = nullptr;
  std::unordered_map<void*, size_t> os_blocks_;

  // Time
  Clock clock_;
  std::map<uint32_t, Calendar> calendars_;  // by card
  TimerHeap timers_;
  std::unordered_map<OSTMOREF, std::unique_ptr<TimeoutRequest>> timeouts_;
  OSTMOREF next_timeout_ = 1;

  // Linux events
  uint64_t last_outside_input_ns_ = 0;
  EventLoop events_;
  Workers workers_;
  struct JobEvents final : EventSource {
    void on_events(uint32_t) override;
  } job_events_;
  DeadlineAlarm deadline_alarm_;  // real clock only

  std::unordered_map<SEMAPHORE*, std::unique_ptr<SEMAPHORE>> semaphores_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<Services> services_;
  void* eh_globals_ = nullptr;
};

extern Kernel* g_kernel;

[[noreturn]] void no_kernel(const char* call);

// The running kernel; aborts with a message when there is none.
inline Kernel& kernel(const char* call) {
  if (__builtin_expect(!g_kernel, 0)) no_kernel(call);
  return *g_kernel;
}

// ---------------------------------------------------------------------------
// The hot paths, inline: readiness, ownership, send and delivery.

inline void Kernel::ready(Process* p) {
  if (p->queued || p->wait != Wait::none || !p->runnable() || p == current_) return;
  ready_.queue_back(p);
}

// A waiting process is on no ready queue and is not a phantom: it goes on
// one unless it is stopped (or runs, when it woke itself).
inline void Kernel::wake(Process* p) {
  if (p->timer.armed()) disarm(p->timer);
  end_wait(p);
}

inline void Kernel::end_wait(Process* p) {
  p->wait = Wait::none;
  if (!p->stopped && p != current_) ready_.queue_back(p);
}

// The caller's own buffer behind `sig`, or null after the error is reported.
// A caller that returns on null reaches the report by a tail call, and its
// own way on keeps to registers it need not save.
inline SigHeader* Kernel::held(SIGNAL* sig, Process* p) {
  SigHeader* h = sig ? header_of(sig) : nullptr;
  if (__builtin_expect(
          !h || !arena::contains(h, sizeof *h) || h->magic != kSigLive || h->owner != p->id || (h->flags & kSigQueued),
          0)) {
    not_owned(sig);
    return nullptr;
  }
  return h;
}

// As held, and the buffer was not written beyond its size: checked where a
// buffer changes hands or is freed.
inline SigHeader* Kernel::owned(SIGNAL* sig, Process* p) {
  SigHeader* h = held(sig, p);
  if (__builtin_expect(h && end_mark_of(h) != kEndMark, 0)) {
    overwritten(sig);
    return nullptr;
  }
  return h;
}

// A buffer of the smallest class that holds `size`, from its free list;
// pool_carve takes every other case.
ALWAYS_INLINE inline SigHeader* Kernel::pool_alloc(Pool* pool, OSBUFSIZE size, OSERRCODE* why) {
  unsigned cls = 0;
  SigHeader* h = free_buffer(pool, size, &cls);
  if (__builtin_expect(!h, 0)) return pool_carve(pool, cls, size, why);
  return take_free(pool, cls, h, size);
}

// `h`, the first buffer on the free list of class `cls`, made live.
ALWAYS_INLINE inline SigHeader* Kernel::take_free(Pool* pool, unsigned cls, SigHeader* h, OSBUFSIZE size) {
  pool->free_list[cls] = h->next;
  return start_buffer(pool, h, size);
}

// The first buffer on the free list of the smallest class that holds
// `size` (`*cls`); null when there is none, or a failure is injected.
ALWAYS_INLINE inline SigHeader* Kernel::free_buffer(Pool* pool, OSBUFSIZE size, unsigned* cls) {
  OSBUFSIZE stored = size < 4 ? 4 : size;
  unsigned c = 0;
  while (c < pool->nclasses && pool->classes[c] < stored) ++c;
  *cls = c;
  return c < pool->nclasses && !pool->inject ? pool->free_list[c] : nullptr;
}

ALWAYS_INLINE inline SigHeader* Kernel::start_buffer(Pool* pool, SigHeader* h, OSBUFSIZE size) {
  h->magic = kSigLive;
  h->size = size;
  h->flags = 0;
  h->owner = h->sender = h->addressee = 0;
  h->tag = 0;
  h->next = h->prev = nullptr;
  poison_past_size(h);
  set_end_mark(h);
  ++pool->in_use;
  return h;
}

// `h` is live and in no list.
ALWAYS_INLINE inline void Kernel::pool_free(SigHeader* h) {
  OSE_INVARIANT(h->magic == kSigLive && !h->next && !h->prev);
  OSE_INVARIANT(h->pool < pool_slots_.size() && pool_slots_[h->pool]);
  Pool* pool = pool_slots_[h->pool];
  OSE_INVARIANT(h->cls < pool->nclasses && pool->in_use > 0);
  h->magic = kSigFree;
  h->owner = 0;
  h->flags = 0;
  h->addressee = pool->id;
  poison_free(h);
  h->next = pool->free_list[h->cls];
  pool->free_list[h->cls] = h;
  if (__builtin_expect(--pool->in_use == 0 && pool->dying, 0)) destroy_pool(pool);
}

// A buffer from its class's free list inline; every other case is one tail
// call, so that the way on keeps to registers it need not save.
ALWAYS_INLINE inline SigHeader* Kernel::alloc_signal(Process* p, OSBUFSIZE size, SIGSELECT signo) {
  Pool* pool = p->block->pool;
  unsigned cls = 0;
  SigHeader* h = free_buffer(pool, size, &cls);
  if (__builtin_expect(!h, 0)) return alloc_carved(p, size, signo);
  take_free(pool, cls, h, size);
  h->owner = p->id;
  set_signo(h, signo);
  return h;
}

inline void Kernel::relinquish(SigHeader* h, Process*) { h->owner = 0; }

inline void Kernel::received(SigHeader* h) {
  if (__builtin_expect(!(h->flags & (kSigAttach | kSigTimeout)), 1)) return;
  if (h->flags & kSigAttach) attach_received(h);
  if (h->flags & kSigTimeout) timeout_received(h);
}

inline void Kernel::take(Process* p, SigHeader* h) {
  p->queue.unlink(h);
  h->flags &= ~kSigQueued;
  received(h);
}

// The common case inline: a process of this module without redirections.
ALWAYS_INLINE inline void Kernel::send(SigHeader* h, PROCESS from, PROCESS to, PROCESS addressee) {
  h->sender = from;
  h->addressee = addressee ? addressee : to;
  Process* dest = process(to);
  if (__builtin_expect(dest && dest->redirections.empty(), 1)) {
    deliver(h, dest);
    return;
  }
  route(h, from, to, dest);
}

inline bool Kernel::ends_receive(Process* to, SigHeader* h) const {
  return to->wait == Wait::receive && !to->got && admits(to->selection, to->selection_from, h);
}

// A signal for a process that waits for it goes straight to it; any other
// joins its queue.
ALWAYS_INLINE inline void Kernel::deliver(SigHeader* h, Process* to) {
  h->owner = to->id;
  if (ends_receive(to, h)) {
    to->got = h;
    wake(to);
    return;
  }
  h->flags |= kSigQueued;
  to->queue.push_back(h);
  if (__builtin_expect(to->wait == Wait::descriptor && to->selection, 0) && admits(to->selection, 0, h))
    signal_ends_fd_wait(to);
}

inline void Kernel::preempt_if_needed() {
  if (__builtin_expect(!ready_.empty(), 0) && current_ && ready_.more_urgent_than(current_->level)) preempt();
}

// As send and then preempt_if_needed. Inline is only what needs no call, so
// that the way on keeps to registers it need not save: the rest (a queue, a
// redirection, another module, a receive's timer to stop) is one tail call.
ALWAYS_INLINE inline void Kernel::send_and_preempt(SigHeader* h, PROCESS from, PROCESS to) {
  h->sender = from;
  h->addressee = to;
  Process* dest = process(to);
  if (__builtin_expect(!dest || !dest->redirections.empty() || dest->timer.armed() || !ends_receive(dest, h), 0)) {
    send_rest(h, from, to, dest);
    return;
  }
  h->owner = to;
  dest->got = h;
  end_wait(dest);
  preempt_if_needed();
}

}  // namespace ose::detail
