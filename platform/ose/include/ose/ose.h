// The real-time OS of the load modules, on Linux.
//
// Each load module is one processor: its OS processes are fibers of one Linux
// process, run by one scheduler thread, highest priority first (0 is the most
// urgent). At most one process runs at a time, and the processor passes only
// inside kernel calls: receive, receive with time-out, delay, semaphore waits,
// set_pri (a yield), stop, kill, wait_fd, blocking, and a send or start that
// readies a process of higher priority. Code written for the real-time OS
// keeps its guarantee that processes of one module never race.
//
// What cannot be kept on Linux: there is no pre-emption between kernel calls,
// not even by a more urgent process of the same module. A long computation
// gives the others a turn with a yield (set_pri of its own priority).
//
// Unless a call says otherwise, it may only be made from a process (a fiber
// of the running kernel). Errors in the use of a call are reported through
// the error handlers (see error2); the call's own result says only what its
// comment says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ose {

// A process, block or pool id, unique in the box. The box hands ids out in
// ranges; an id is not handed out again while the 32-bit space lasts, and
// after that only when every id of its range has been dead for 10 minutes.
using PROCESS = uint32_t;
using SIGSELECT = uint32_t;  // a signal number
using OSBUFSIZE = uint32_t;
using OSPRIORITY = uint8_t;  // 0 (most urgent) to 31
using OSTIME = uint32_t;     // milliseconds
using OSTICK = uint32_t;
using OSERRCODE = uint32_t;
using OSADDRESS = uintptr_t;  // a pointer-sized value
using OSUSER = uint32_t;
using OSVECTOR = uint16_t;
using OSATTREF = uint32_t;  // an attach; 0 is none
using OSTMOREF = uint32_t;  // a time-out or alarm request; 0 is none

// A signal buffer. Its first 32-bit word is the signal number; its bytes are
// big-endian and read through ose/bytes.h.
struct SIGNAL;

// Process types, as get_ptype reports them.
inline constexpr uint32_t OS_PRI_PROC = 0;
inline constexpr uint32_t OS_BG_PROC = 0x40;   // runs only when no prioritized process is ready
inline constexpr uint32_t OS_INT_PROC = 0x80;  // scheduled as a prioritized process
inline constexpr uint32_t OS_TI_PROC = 0x100;  // scheduled as a prioritized process
inline constexpr uint32_t OS_PHANTOM = 0x200;  // never runs; also every process of another module
inline constexpr uint32_t OS_BLOCK = 0x400;
inline constexpr uint32_t OS_ZOOMBIE = 0x800;   // a killed process or block
inline constexpr uint32_t OS_ILLEGAL = 0x1000;  // an id never handed out

inline constexpr SIGSELECT OS_ATTACH_SIG = 252;      // the default attach signal
inline constexpr size_t kMaxBoxName = 1023;          // the longest process name other modules see
inline constexpr OSTIME OS_NO_TIMEOUT = 0xFFFFFFFF;  // receive_from and wait_fd: wait without limit

// Selection lists of receive: {0} takes any signal; {n, s1 .. sn} takes the
// first signal whose number is one of s1 .. sn; {-n, s1 .. sn} (the count
// negated, as a 32-bit value) takes the first signal whose number is none of
// them. The list is read in host order.
inline constexpr SIGSELECT kAnySignal[] = {0};

// ---------------------------------------------------------------------------
// Processes and blocks

// A redirection table: entry 0 is {number of entries including itself, 0};
// each further entry sends signals of number `sig`, addressed to the process,
// to `pid` instead. A redirected signal keeps its original addressee.
struct OS_redir_entry {
  SIGSELECT sig;
  PROCESS pid;
};

using OSENTRYPOINT = std::function<void()>;

// Creates a process, stopped. `block` 0 puts it in the caller's block. A name
// is seen box-wide up to kMaxBoxName bytes; a longer one stays within the
// module (reported as OSE_EBOX_LIMIT). The
// fiber's stack is max(stack_size, a floor the C++ code needs); the control
// block reports stack_size. `timeslice` and `vector` are kept and reported;
// `user` is kept. The redirection table is copied. An entry function that
// returns ends its process as kill_proc does.
PROCESS create_process(uint32_t type, const char* name, OSENTRYPOINT entry, OSADDRESS stack_size, OSPRIORITY priority,
                       OSTIME timeslice, PROCESS block, const OS_redir_entry* redir, OSVECTOR vector, OSUSER user);

// Creates a block whose processes allocate signals from `pool` (0: the
// caller's pool). `user`, `use_remote_calls` and `supervisor` are kept.
PROCESS create_block(const char* name, OSUSER user, bool use_remote_calls, PROCESS pool, bool supervisor);

// Start and stop a process, or every process of a block. A stopped process
// keeps its state (a process stopped in receive still gets its signals) but is
// not scheduled until started. Stop takes effect at the target's next kernel
// call; stopping oneself passes the processor at once.
void start(PROCESS pid);
void stop(PROCESS pid);

// Ends a process or a block with all its processes. None of the victim's code
// runs: its stack is discarded without unwinding. The kernel frees the
// signals it owns or that wait in its queue, closes its descriptors, drops
// its time-outs, hunts and attaches, and sends the attach signals of those
// watching it (after every signal the victim sent before). A signal later
// sent to it is freed silently. Killing oneself does not return.
void kill_proc(PROCESS pid);

PROCESS current_process();
// The signals waiting in the calling process's queue (0 outside a process):
// the get_pcb count without building the whole block.
uint32_t own_signals_in_queue();

// The block of a process (a block is its own block); 0 for an unknown id.
PROCESS get_bid(PROCESS pid);

// The type of a process or block: OS_ZOOMBIE once killed, OS_ILLEGAL for an
// id never handed out, OS_PHANTOM for a process of another module.
uint32_t get_ptype(PROCESS pid);

OSPRIORITY get_pri(PROCESS pid);

// Sets the caller's priority and returns the old one. The caller then goes
// behind the ready processes of its new priority: set_pri of one's own
// priority is a yield to peers of equal priority.
OSPRIORITY set_pri(OSPRIORITY priority);

// set_pri of the caller's own priority, without looking the caller up: the
// caller goes behind the ready processes of its priority.
void yield();

// Sets another process's priority; returns the old one (0 for an unknown id).
OSPRIORITY set_pri_for(PROCESS pid, OSPRIORITY priority);

enum class ProcStatus : uint32_t {
  ready = 0,    // running or ready to run
  receive = 1,  // waiting for a signal
  delay = 2,
  semaphore = 3,
  fsemaphore = 4,
  descriptor = 5,  // parked on wait_fd
  worker = 6,      // parked on blocking()
  stopped = 7,     // stopped (whatever it waits for)
};

// A process control block. The stack bounds are those the descriptor gave:
// stack_top - stack_limit + 1 == stack_size. The kernel gives every stack at
// least its floor, so the stack really reaches down to stack_bottom, which
// can lie below stack_limit: range checks of a live stack use stack_bottom.
struct Pcb {
  PROCESS pid;
  std::string name;
  uint32_t type;
  ProcStatus status;
  OSPRIORITY priority;
  PROCESS block;
  OSADDRESS stack_limit;
  OSADDRESS stack_top;
  OSADDRESS stack_size;
  OSADDRESS stack_bottom;
  OSTIME timeslice;
  OSVECTOR vector;
  OSUSER user;
  uint32_t signals_in_queue;
};

// The control block of a live process of this module, or the phantom (type
// OS_PHANTOM, its name) of a live process of another module; none otherwise.
std::optional<Pcb> get_pcb(PROCESS pid);

// The live processes of a block, oldest first.
std::vector<PROCESS> get_pid_list(PROCESS block);

// The name and card of a live process of this module or of another module of
// the box; false when there is no such process.
bool get_name_and_card(PROCESS pid, std::string* name, uint32_t* card);

// Where an id lies in the box: the module slot whose id ranges hold it, as
// the hub tells every module, or kNoSlot. The box's own kernel (the
// appliance, whose processes serve every card) is slot kBoxSlot; the
// application manager's module is manager_slot() (kNoSlot while none runs,
// as the hub tells it). Checks of who may ask for something compare these, never names. A
// standalone kernel is a box of its own: its ids are its configured slot's
// (kBoxSlot unless set), and a phantom process stands for no module unless a
// test places it with set_phantom_slot.
inline constexpr uint32_t kNoSlot = 0xFFFFFFFF;
inline constexpr uint32_t kBoxSlot = 0;
uint32_t slot_of(PROCESS pid);
uint32_t manager_slot();
// The load module on `slot` as the box's profile names it ("cairn"), told
// by the appliance, never by the module itself; "" for a slot that runs
// none (the box's own kernel, an unknown slot). Whether the box runs a
// module of that name on some slot.
std::string module_name(uint32_t slot);
bool box_runs_module(const std::string& name);
// Test support (standalone kernel): the phantom `pid` stands for a process of
// the module on `slot`.
void set_phantom_slot(PROCESS pid, uint32_t slot);

// Cards: every process is named, and sees names, within its card. A block is
// on its creator's card (the kernel's own card for the first processes) and
// its processes are on the block's; set_block_card moves a block that has no
// processes yet to another card, as the box does for the processes it runs for
// each card.
void set_block_card(PROCESS block, uint32_t card);
uint32_t get_card(PROCESS pid);

// ---------------------------------------------------------------------------
// Signals

// A buffer of `size` bytes from the caller's pool, owned by the caller, its
// first word `signo` (big-endian). Buffers are taken from the smallest size
// class that holds them. It never returns null: exhaustion and a size above
// the largest class are fatal errors (OSE_ENO_BUFFER_SPACE, OSE_ETOO_LARGE).
SIGNAL* alloc(OSBUFSIZE size, SIGSELECT signo);

// As alloc, but an exhausted pool gives null, reported to no one: for the
// platform's pool service, whose callers handle a refusal. A size above the
// largest class is the caller's fault and is reported as alloc reports it.
SIGNAL* alloc_or_null(OSBUFSIZE size, SIGSELECT signo);

// Frees a buffer the caller owns and clears the pointer. Freeing a buffer one
// does not own is an error (OSE_ENOT_SIG_OWNER) and frees nothing.
void free_buf(SIGNAL** sig);
void free_buf(char** text);  // a text from get_env

// Sends a buffer the caller owns to `to`, passing ownership, and clears the
// pointer. A send to a dead process frees the buffer silently. A signal of
// more than kMaxBoxSignal bytes for another module is freed and reported as
// OSE_EBOX_LIMIT; one the box has no ring for, as OSE_ENO_RING. send_w_s
// sends in the name of `from`.
inline constexpr OSBUFSIZE kMaxBoxSignal = 128 * 1024;
void send(SIGNAL** sig, PROCESS to);
void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to);

// Takes the first signal of the caller's queue that the selection list
// admits, waiting as long as needed. The caller owns the result.
SIGNAL* receive(const SIGSELECT* sel);

// As receive, waiting at most `timeout` ms; 0 polls. Null on time-out.
SIGNAL* receive_w_tmo(OSTIME timeout, const SIGSELECT* sel);

// As receive_w_tmo, but only signals sent by `from`; OS_NO_TIMEOUT waits
// without limit.
SIGNAL* receive_from(OSTIME timeout, const SIGSELECT* sel, PROCESS from);

PROCESS sender(SIGNAL** sig);
PROCESS addressee(SIGNAL** sig);      // the original addressee, also after redirection
OSBUFSIZE sigsize(SIGNAL** sig);      // the size requested
OSBUFSIZE sigcapacity(SIGNAL** sig);  // the size of the buffer's class

// Changes the requested size in place when it fits the buffer's capacity;
// false (and nothing changes) otherwise.
bool set_sigsize(SIGNAL** sig, OSBUFSIZE size);

// Changes the size: in place when it fits, otherwise into a new buffer of
// the caller's pool that holds the old bytes (the old one is freed). Returns
// the buffer and stores it in *sig.
SIGNAL* resize(SIGNAL** sig, OSBUFSIZE size);

// Makes the caller the owner of a live buffer of this module's pools (one
// handed over by other means than a signal). A buffer still waiting in a
// process's queue is taken out as a receive would take it: an attach signal
// counts as delivered, so its watcher's later detach reports OSE_EDETACH_USED.
void restore(SIGNAL* sig);

// ---------------------------------------------------------------------------
// Signal pools

// Creates a pool in the caller's memory [base, base + size) with up to eight
// signal sizes (ascending) and up to eight stack sizes (kept and reported).
// Returns its id. Buffers are carved from the memory as needed; when it is
// used up, alloc fails as exhaustion.
PROCESS create_pool(const char* name, void* base, OSADDRESS size, const OSBUFSIZE* sigsizes, unsigned nsigsizes,
                    const OSADDRESS* stacksizes, unsigned nstacksizes);

// The pool a process or block allocates from; 0 when unknown.
PROCESS get_sig_poolid(PROCESS pid);

// Whether a pool still exists. A killed block's pool goes away once the last
// of its buffers is freed.
bool pool_exists(PROCESS pool);

struct PoolInfo {
  PROCESS pool;
  std::string name;
  OSADDRESS base;
  OSADDRESS size;
  std::vector<OSBUFSIZE> sigsizes;
  std::vector<OSADDRESS> stacksizes;
  OSADDRESS used;  // bytes carved from the memory
  uint32_t buffers_in_use;
};
std::optional<PoolInfo> get_poolcb(PROCESS pool);

// Test support: the next `count` allocations from the pool fail as exhaustion.
void pool_inject_exhaustion(PROCESS pool, uint32_t count);

// What get_sig_info reports of one buffer.
struct OS_sig_info {
  SIGSELECT sig_no;
  PROCESS owner;  // 0 for a free buffer
  PROCESS sender;
  PROCESS addressee;  // the pool for a free buffer
  OSBUFSIZE sig_size;
  OSADDRESS next;  // the next buffer of the pool, 0 at the end
};

// What get_sig_info says of the address it was given.
inline constexpr int OS_SIG_VALID = 1;         // a valid buffer
inline constexpr int OS_SIG_BAD_ENDMARK = 2;   // a buffer whose end mark is overwritten
inline constexpr int OS_SIG_BAD_ADMIN = 3;     // a buffer whose administration block is faulty
inline constexpr int OS_SIG_WILD_IN_POOL = 4;  // inside the pool, but no buffer's
inline constexpr int OS_SIG_WILD_OUTSIDE = 5;  // inside no pool

// Signal information of the buffer at `buffer` (a buffer address as alloc
// returns it) in `pool`. Results: OS_SIG_VALID, OS_SIG_BAD_ENDMARK,
// OS_SIG_BAD_ADMIN, OS_SIG_WILD_IN_POOL or OS_SIG_WILD_OUTSIDE (also for an
// unknown pool). A query with address 0 answers OS_SIG_WILD_OUTSIDE with
// `next` set to the pool's first buffer, which starts a walk.
int get_sig_info(OS_sig_info* info, PROCESS pool, OSADDRESS buffer);

// ---------------------------------------------------------------------------
// Supervision

// Looks a process up by name: a bare name within the caller's card, or
// "<system>_<slot>/name" within that card of this system. On success stores the id in
// *pid (when pid is not null) and returns true. With a hunt signal (which the
// caller relinquishes) the signal is also sent to the caller, with the found
// process as sender, now or when a process of that name appears; it keeps its
// size and payload, fires once, and is freed when the hunter dies first.
bool hunt(const char* name, OSUSER user, PROCESS* pid, SIGNAL** hunt_sig);

// Asks for `sig` (null: a new 4-byte signal OS_ATTACH_SIG, which the caller
// relinquishes) to be sent to the caller, with `pid` as sender, when `pid`
// dies, or at once when it is dead already. It arrives after every signal
// the dying process sent before its death.
OSATTREF attach(SIGNAL** sig, PROCESS pid);

// Cancels an attach and clears the reference; an attach signal already
// queued but not yet received is withdrawn and freed. Detaching an attach
// whose signal was received already is an error (OSE_EDETACH_USED).
void detach(OSATTREF* ref);

// ---------------------------------------------------------------------------
// Process and block variables

// Text variables of a process or block, of this module or another. A process
// that lacks a variable shows its block's. Ids 0, 0x10001 and 0x10008 name
// fixed variable sets of the card and are never handed out.
// set_env with a null value removes the variable. Both fail (false / null)
// for an unknown id. Variables of another module's process or block cross
// the box with names up to kMaxBoxEnvName and values up to kMaxBoxEnvValue
// bytes: a longer name or value, or a value read that is longer, fails the
// call and is reported as OSE_EBOX_LIMIT (never cut). A module that does not
// answer within 5 s fails the call too.
inline constexpr size_t kMaxBoxEnvName = 63;
inline constexpr size_t kMaxBoxEnvValue = 1023;
bool set_env(PROCESS pid, const char* name, const char* value);

// A copy of the variable's text in a buffer of the caller's pool, which the
// caller frees with free_buf; null when the variable is not set.
char* get_env(PROCESS pid, const char* name);

// The names of the variables of a process or block (not those of its block).
std::vector<std::string> get_env_list(PROCESS pid);

// Pointer-sized variables, of this module's processes and blocks only. A
// process that lacks one shows its block's; 0 when neither has it.
bool set_envp(PROCESS pid, const char* name, OSADDRESS value);
OSADDRESS get_envp(PROCESS pid, const char* name);

// Copies the caller's text and pointer variables into process `to`.
void clone_env(PROCESS to);

// A count of the changes of the variables named `name` (text or pointer) of
// this module's processes, blocks and fixed sets: it grows whenever one is
// set or removed, also from another module, copied by clone_env, or goes
// with its process or block. Whoever caches what such variables say keeps
// it while the count stays, and reads them again when it moved. The count
// stays where it is for as long as the kernel runs; a kernel counts up to 8
// names, and a ninth gives null.
const uint32_t* var_changes(const char* name);

// ---------------------------------------------------------------------------
// Errors

// An error handler: returns non-zero when it handled the error. It runs in
// the failing process, on a stack of its own.
using OSERRH = OSADDRESS (*)(bool user_called, OSERRCODE ecode, OSERRCODE extra);

// Installs the error handler of a process or block, run on a stack of
// `stack_size` bytes (at least the kernel's floor); returns the previous one.
// A null handler removes it.
OSERRH create_error_handler(PROCESS pid, OSERRH handler, OSADDRESS stack_size);

// Bit 31 of an error code marks a fatal error.
inline constexpr OSERRCODE OSE_FATAL = 0x80000000;

// Errors the kernel reports (user_called false).
inline constexpr OSERRCODE OSE_ENO_BUFFER_SPACE = 0x80000020;     // a pool is exhausted
inline constexpr OSERRCODE OSE_ETOO_LARGE = 0x80000021;           // a size above the pool's largest
inline constexpr OSERRCODE OSE_ENO_KERN_SPACE = 0x80820105;       // the OS heap is exhausted; extra: see os_heap_alloc
inline constexpr OSERRCODE OSE_EDETACH_USED = 0x30;               // detach of an attach already delivered
inline constexpr OSERRCODE OSE_ENOT_SIG_OWNER = 0x71;             // a buffer the caller does not own
inline constexpr OSERRCODE OSE_EBAD_ENDMARK = 0x80000022;         // a buffer written beyond its size
inline constexpr OSERRCODE OSE_EBAD_PROCESS = 0x72;               // an id that names no live process
inline constexpr OSERRCODE OSE_EPROCESS_RETURNED = 0x73;          // reserved: entry returned (ends the process)
inline constexpr OSERRCODE OSE_EUNCAUGHT_EXCEPTION = 0x80000023;  // an exception left a process entry
// The box (none fatal: the call fails as its comment says).
inline constexpr OSERRCODE OSE_EHUB_TIMEOUT = 0x74;  // the hub did not answer in 10 s; extra: the request's type
inline constexpr OSERRCODE OSE_EBOX_LIMIT =
    0x75;  // a name, variable or signal too long to cross modules; extra: its bytes
inline constexpr OSERRCODE OSE_ENO_RING = 0x76;  // no ring to the module (the arena is full); extra: its slot

// Reports an error: the caller's process handler, then its block's, then the
// default handler are called until one handles it. The default handler logs
// the error; a fatal error that no handler handles ends the process.
void error(OSERRCODE ecode);
void error2(OSERRCODE ecode, OSERRCODE extra);

// The assertion handler: logs "<file>:<line>: assertion failed: <cond>" and
// ends the calling process (not the module); outside a process it ends the
// program. Does not return.
[[noreturn]] void assertion_failed(const char* cond, const char* file, int line);

// The OS heap: kernel-side memory of the module in the arena. When it is
// exhausted, error2(OSE_ENO_KERN_SPACE, extra) is reported, where extra is the
// arena address of a record whose word at +0x28 (big-endian) is the size
// asked for; a handler that returns non-zero after giving memory with
// os_heap_extend makes the allocation try once more. Null when it stays
// exhausted.
void* os_heap_alloc(size_t bytes);
void os_heap_free(void* p);
void os_heap_extend(void* region, size_t bytes);
// From now on the OS heap may take `bytes` more from the arena (SIZE_MAX: no
// limit).
void os_heap_set_limit(size_t bytes);

// ---------------------------------------------------------------------------
// Semaphores

struct SEMAPHORE;
SEMAPHORE* create_sem(int32_t initial);
void wait_sem(SEMAPHORE* sem);    // waits while the value is 0 or below, then decrements
void signal_sem(SEMAPHORE* sem);  // increments; wakes the most urgent, oldest waiter
int32_t get_sem(SEMAPHORE* sem);
void kill_sem(SEMAPHORE* sem);  // waiters stay blocked for ever

// Fast semaphores: one per process.
void wait_fsem(int32_t count);  // subtracts count; waits while the value is negative
void signal_fsem(PROCESS pid);  // adds one
void set_fsem(int32_t value, PROCESS pid);
int32_t get_fsem(PROCESS pid);

// ---------------------------------------------------------------------------
// Time

// Milliseconds since the kernel started, in 32 bits (it wraps).
OSTICK get_ticks();
// The length of a tick in microseconds (1000).
OSTICK system_tick();
// The ticks, and the microseconds within the current tick in *micros.
OSTICK get_systime(OSTICK* micros);

void delay(OSTIME ms);

// Calendar time: seconds and microseconds since 1970-01-01 UTC.
struct TimePair {
  uint32_t seconds;
  uint32_t micros;
};
// The calendar is the card's: every module of a card reads the same one, and
// a module on another card reads its own. Setting it never sets the host's
// clock, and moves no time-out or delay.
void rtc_get_time(TimePair* now);
void rtc_set_time(const TimePair* now);  // alarms follow the new calendar
// The calendar's rate: nanoseconds of calendar time per second of real time,
// 10^9 nominal. A new rate holds from now on (the calendar does not jump);
// alarms follow it. A rate of 0 is refused and changes nothing.
uint32_t rtc_get_scale();
void rtc_set_scale(uint32_t ns_per_second);
// The local time zone: seconds east of UTC.
int32_t get_time_zone();
void set_time_zone(int32_t seconds_east);

// The time-out server: sends `sig` (relinquished) to the caller after
// `timeout` ms, with the caller as sender. cancel_tmo clears the reference
// and hands the signal back until the caller has received it: before the
// time-out, and after it while the signal still waits in the caller's queue
// (it is taken out of it). Null only once the caller has received it (or for
// a reference that names none of the caller's time-outs), so a cancelled
// time-out never arrives.
OSTMOREF request_tmo(OSTIME timeout, SIGNAL** sig);
SIGNAL* cancel_tmo(OSTMOREF* ref);

// Real-time-clock alarms: sends `sig` to the caller when the calendar reaches
// `at`, and then, with `repeat` > 0, a copy every `repeat` ms of calendar
// time. Setting the calendar, or its rate, moves pending alarms with it, also
// when another module of the card sets it (then the alarm falls due within
// 100 ms of the calendar reaching its time). cancel_rtc_alarm is as cancel_tmo.
OSTMOREF request_rtc_alarm(const TimePair* at, OSTIME repeat, SIGNAL** sig);
SIGNAL* cancel_rtc_alarm(OSTMOREF* ref);

// The time base: a 64-bit counter of time_base_rate() steps per microsecond.
uint64_t get_time_base();
uint32_t time_base_rate();

// ---------------------------------------------------------------------------
// Linux descriptors and blocking calls

// Parks the caller until `fd` is ready for `events` (EPOLLIN, EPOLLOUT, ...)
// or `timeout` ms passed; returns the events seen, 0 on time-out. The
// descriptor stays the caller's; the kernel only watches it. At most one
// process waits on one descriptor for input and one for output.
uint32_t wait_fd(int fd, uint32_t events, OSTIME timeout = OS_NO_TIMEOUT);

// As wait_fd, and a signal that the selection list `sel` admits ends the
// wait too: one that arrives meanwhile, or one that waits in the caller's
// queue already (then the call returns at once). The signal stays in the
// queue for the receive that follows; the result then holds OS_FD_SIGNAL,
// beside the events seen when they came at the same moment. This is how a
// process parked on a descriptor is told of a death or a request.
inline constexpr uint32_t OS_FD_SIGNAL = 0x80000000;  // never an event wait_fd reports
uint32_t wait_fd(int fd, uint32_t events, const SIGSELECT* sel, OSTIME timeout);

// As wait_fd with a selection, for a descriptor the caller keeps open from
// its first such wait until it no longer waits on it (a process that waits
// on its own epoll at each turn of its loop): a wait that a signal ended
// leaves epoll's watch armed, and the caller's next wait for the same events
// finds it so and asks nothing of Linux. A descriptor closed and opened
// again under the same number must not be waited on so again.
uint32_t wait_kept_fd(int fd, uint32_t events, const SIGSELECT* sel, OSTIME timeout);

// Runs `work` on a worker thread while the caller is parked, and returns when
// it is done. The other processes run meanwhile. `work` must not make kernel
// calls. A process killed while parked is discarded when the work ends.
//
// fork() belongs in here: a process's stack lies in the arena, which is
// shared memory, so a child forked from it would run on the parent's stack.
void blocking_call(const std::function<void()>& work);

template <class F>
auto blocking(F&& f) -> decltype(f()) {
  if constexpr (std::is_void_v<decltype(f())>) {
    blocking_call([&] { f(); });
  } else {
    std::optional<decltype(f())> result;
    blocking_call([&] { result.emplace(f()); });
    return std::move(*result);
  }
}

}  // namespace ose
