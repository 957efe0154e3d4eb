// The kernel's life: start, the scheduler's loop, the end of a run; ids.

#include <cxxabi.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif
#include "files_hooks.h"
#include "kernel_impl.h"
#include "link.h"
#include "switch.h"
#include "ose/arena.h"

namespace ose::detail {

Kernel* g_kernel = nullptr;

void no_kernel(const char* call) {
  std::fprintf(stderr, "ose::%s called outside a running kernel\n", call);
  std::abort();
}

void invariant_broken(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: kernel invariant broken: %s\n", file, line, cond);
  std::abort();
}

namespace {

#if defined(APPLIANCE_SANITIZE)
constexpr size_t kDefaultStackFloor = 512 * 1024;
#else
constexpr size_t kDefaultStackFloor = 128 * 1024;
#endif

}  // namespace

Kernel::Kernel(const KernelConfig& config)
    : config_(config),
      stack_floor_(config.stack_floor ? config.stack_floor : kDefaultStackFloor),
      ids_(config.first_id, config.id_range_bits, config.id_space_bits),
      clock_(config.virtual_clock) {
  size_t arena_bytes = (config.arena_bytes + arena::kPage - 1) & ~(arena::kPage - 1);
  arena::map(arena_bytes);
  if (config.slice_bytes)
    arena::use_slice(config.slice_base, config.slice_bytes);
  else
    arena::use_slice(arena::kBase, arena_bytes);
  eh_globals_ = abi::__cxa_get_globals();
  errno_ = &errno;
  // A write to a closed pipe or socket fails with EPIPE in the writing
  // process; it never ends the whole module.
  std::signal(SIGPIPE, SIG_IGN);

  watch(workers_.done_fd(), &job_events_);
  if (!clock_.is_virtual()) watch(deadline_alarm_.fd(), &deadline_alarm_);

  if (config.hub_fd < 0) {
    own_ranges_ = std::make_unique<IdRanges>(config.id_range_bits, config.id_space_bits);
    own_ranges_->claim(config.first_id);
  }
  exhaustion_record_ = static_cast<uint8_t*>(arena::alloc(64));
  services_ = std::make_unique<Services>();

  void* pool_memory = arena::alloc_pages(config.pool_bytes);
  if (!pool_memory) {
    log("a signal pool of %zu bytes does not fit the arena", config.pool_bytes);
    std::abort();
  }
  system_pool_ = create_pool("system", pool_memory, config.pool_bytes, config.sigsizes.data(),
                             unsigned(config.sigsizes.size()), nullptr, 0);
  system_pool_->owns_memory = true;
  system_block_ = create_block("system", 0, system_pool_, true);
  start_calendar();
  files_start(config_);
  if (config.hub_fd >= 0) {
    link_ = std::make_unique<Link>(*this, config_);
    link_->start();
  }
}

Kernel::~Kernel() { teardown(); }

int Kernel::run(const char* name, OSENTRYPOINT first) {
  first_ = create_process(OS_PRI_PROC, name, std::move(first), config_.first_stack, config_.first_priority, 0,
                          system_block_, nullptr, 0, 0);
  start(first_);
  // Timers end their waits when due, not up to the thread's default 50 us
  // of slack later: paced processes wait a millisecond at a time.
  prctl(PR_SET_TIMERSLACK, 1UL);
  while (!stopping_) {
    if (Process* p = pick()) {
      transfer(&idle_, &p->context, nullptr);
      continue;
    }
    if (!idle_wait()) {
      log("every process waits for something that cannot come");
      status_ = kDeadlock;
      break;
    }
  }
  return status_;
}

void Kernel::request_stop(int status) {
  if (stopping_) return;
  stopping_ = true;
  status_ = status;
}

// Every process still alive is discarded; the arena is reset by the next run.
void Kernel::teardown() {
  arena::keep_what_the_slice_refers_to();
  workers_.stop();
  files_stop();
  ids_.for_each([](IdEntry& e) {
    switch (e.kind) {
      case Kind::process: delete static_cast<Process*>(e.object); break;
      case Kind::block: delete static_cast<Block*>(e.object); break;
      case Kind::pool: delete static_cast<Pool*>(e.object); break;
      default: break;
    }
    e = IdEntry{};
  });
  timeouts_.clear();
}

void Kernel::outside_process(const char* call) {
  log("%s called outside a process", call);
  std::abort();
}

void Kernel::log(const char* fmt, ...) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "[%s] ", config_.name.c_str());
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
  va_end(ap);
  size_t len = std::min(sizeof line - 2, size_t(n + (m > 0 ? m : 0)));
  line[len++] = '\n';
  ssize_t ignored = ::write(2, line, len);
  (void)ignored;
}

// ---------------------------------------------------------------------------
// Ids

// A used-up range is followed by one from the hub, or from the kernel's own
// allocator. None is left only when every range of the 32-bit space holds a
// live id or died less than 10 minutes ago.
PROCESS Kernel::new_id(Kind kind, void* object) {
  if (ids_.full()) {
    std::optional<uint32_t> range = link_ ? link_->new_range() : own_ranges_->take(now_us());
    if (!range) {
      log("no range of process ids is left in the box");
      std::abort();
    }
    PROCESS used_up = ids_.first_of_current();
    if (ids_.add_range(PROCESS(uint64_t(*range) << config_.id_range_bits))) give_back_range(used_up);
  }
  return ids_.add(kind, object);
}

// The slot whose ranges hold `pid`: this module's own ids (live or dead)
// are its slot's, except a test's phantom placed in another module. A range
// of this module that finished may be another module's by now.
uint32_t Kernel::slot_of(PROCESS pid) {
  if (IdEntry* e = ids_.entry(pid)) {
    if (e->kind == Kind::process && static_cast<Process*>(e->object)->phantom_slot != kNoSlot)
      return static_cast<Process*>(e->object)->phantom_slot;
    if (e->kind == Kind::process && static_cast<Process*>(e->object)->type == OS_PHANTOM && !link_) return kNoSlot;
    return config_.module_slot;
  }
  if (int slot = link_ ? link_->slot_of(pid) : -1; slot >= 0) return uint32_t(slot);
  return ids_.finished(pid) ? config_.module_slot : kNoSlot;
}

void Kernel::retire_id(PROCESS id) {
  if (ids_.retire(id)) give_back_range(id);
}

// Every id of the range of `id` is dead: the box may hand it out again.
void Kernel::give_back_range(PROCESS id) {
  uint32_t range = uint32_t(uint64_t(id) >> config_.id_range_bits);
  if (link_)
    link_->range_done(range);
  else
    own_ranges_->release(range, now_us());
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::g_kernel;
using detail::kernel;

int run(const KernelConfig& config, const char* name, OSENTRYPOINT first) {
  if (g_kernel) {
    std::fprintf(stderr, "ose::run: a kernel runs already in this process\n");
    std::abort();
  }
  detail::Kernel k(config);
  g_kernel = &k;
  int status = k.run(name, std::move(first));
  g_kernel = nullptr;
  return status;
}

void shutdown(int status) { kernel("shutdown").request_stop(status); }

void check_leaks_at_the_end() {
#if defined(APPLIANCE_SANITIZE)
  __lsan_do_leak_check();
#endif
}

void clock_advance(OSTIME ms) {
  detail::Kernel& k = kernel("clock_advance");
  if (!k.virtual_clock()) {
    k.log("clock_advance needs a virtual clock");
    std::abort();
  }
  k.advance(uint64_t(ms) * 1000);
  k.preempt_if_needed();
}

size_t arena_budget() { return g_kernel ? g_kernel->config().slice_bytes : 0; }

uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  }
  return limit.rlim_max;
}

bool in_process() { return g_kernel && g_kernel->current(); }
PROCESS process_or_none() { return g_kernel && g_kernel->current() ? g_kernel->current()->id : 0; }

IdRecords id_records() { return kernel("id_records").id_records(); }

}  // namespace ose
