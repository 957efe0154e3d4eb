// Processes and blocks: creation, start, stop, kill, control blocks.

#include <sys/mman.h>

#include <algorithm>

#include "files_hooks.h"
#include "kernel_impl.h"
#include "link.h"
#include "switch.h"
#include "ose/arena.h"

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace ose::detail {

// ---------------------------------------------------------------------------
// Stacks

size_t Stack::usable() const { return bytes - arena::kPage; }

Stack Kernel::make_stack(size_t bytes) {
  // The request is raised to stack_floor_ and then rounded up to whole pages, with the guard page
  // added on top. Were kPage 4096, a request of 5000 above the floor would give 8192 usable bytes
  // and 12288 in all.
  size_t usable = (std::max(bytes, stack_floor_) + arena::kPage - 1) & ~(arena::kPage - 1);
  Stack s;
  s.bytes = usable + arena::kPage;
  s.base = static_cast<uint8_t*>(os_pages(s.bytes));
  if (!s.base) return Stack{};
  mprotect(s.base, arena::kPage, PROT_NONE);  // the guard page
  return s;
}

void Kernel::free_stack(Stack& s) {
  if (!s) return;
  // A protection stays on the pages until it is changed, so the guard page is opened before they
  // go back; otherwise it could fault their next user.
  mprotect(s.base, arena::kPage, PROT_READ | PROT_WRITE);
#if defined(APPLIANCE_SANITIZE)
  // Frames of a fiber that never returned leave their red zones behind.
  __asan_unpoison_memory_region(s.base, s.bytes);
#endif
  os_pages_free(s.base, s.bytes);
  // Clearing the record makes a second free_stack() on it return at the first check.
  s = Stack{};
}

// ---------------------------------------------------------------------------
// Creation

Process* Kernel::create_process(uint32_t type, const char* name, OSENTRYPOINT entry, OSADDRESS stack_size,
                                OSPRIORITY priority, OSTIME timeslice, Block* block, const OS_redir_entry* redir,
                                OSVECTOR vector, OSUSER user) {
  // Until release() below, the unique_ptr owns the record, so the early return for a failed stack
  // frees it.
  auto p = std::make_unique<Process>();
  p->type = type;
  p->name = name ? name : "";
  // Only the low five bits count: 33 becomes 1. For a background process of priority 5, level_of()
  // then gives 37.
  p->priority = priority & 31;
  p->level = level_of(type, p->priority);
  p->block = block;
  p->card = block->card;
  p->entry = std::move(entry);
  p->stack_size = stack_size;
  p->timeslice = timeslice;
  p->vector = vector;
  p->user = user;
  // The first entry is no redirection: its `sig` holds the length of the table, itself included. A
  // value of 3 copies entries 1 and 2; 0 or 1 copies none.
  if (redir)
    for (uint32_t i = 1; i < redir[0].sig; ++i) p->redirections.push_back(redir[i]);
  p->context.owner = p.get();
  p->timer.process = p.get();
  // A phantom gets no stack and its context.sp stays null. Like its type, that keeps runnable()
  // false.
  if (type != OS_PHANTOM) {
    p->stack = make_stack(stack_size);
    if (!p->stack) return nullptr;
    p->context.sp = ose_fiber_make(p->stack.top(), p->stack.usable());
    p->context.stack_bottom = p->stack.base + arena::kPage;
    p->context.stack_size = p->stack.usable();
  }
  // The id, the block's list and the name table learn of the process only once its stack exists,
  // so a failed creation leaves nothing to undo.
  p->id = new_id(Kind::process, p.get());
  block->processes.push_back(p.get());
  names_.add(p->card, p->name, p->id);
  // From here the record is held by plain pointers, and bury() is what deletes it.
  Process* created = p.release();
  // In a box the name is known box-wide before the creator goes on.
  if (link_) link_->name_added(created->card, created->name, created->id);
  name_appeared(created);
  return created;
}

Block* Kernel::create_block(const char* name, OSUSER user, Pool* pool, bool supervisor) {
  auto* b = new Block;
  b->name = name ? name : "";
  b->user = user;
  b->pool = pool;
  b->supervisor = supervisor;
  // A block takes the card of the process that creates it, or the module's configured one when no
  // process is running.
  b->card = current_ ? current_->card : config_.card_slot;
  // Balanced by release_pool_user() when the block is killed.
  ++pool->blocks;
  b->id = new_id(Kind::block, b);
  return b;
}

// ---------------------------------------------------------------------------
// Start, stop

void Kernel::start(Process* p) {
  // The flag is cleared first because a stopped process is not runnable, and
  // ReadyQueues::queue_back() takes only runnable ones.
  p->stopped = false;
  ready(p);
}

void Kernel::stop(Process* p) {
  p->stopped = true;
  // The running process is on no ready queue, so stopping it changes nothing at this point; the
  // public stop() makes it give up the processor.
  ready_.remove(p);
}

// ---------------------------------------------------------------------------
// Death

// Everything the kernel holds for a process, except its stack and record.
void Kernel::release(Process* p) {
  ready_.remove(p);
  disarm(p->timer);
  forget_semaphore(p);
  forget_fd_wait(p);
  forget_job(p);
  drop_timeouts(p);
  drop_hunts(p);
  drop_attaches(p);
  free_list(p->queue);
  free_held(p);  // with the signal that ended a receive it never returned from
  files_process_ended(p->id);

  names_.remove(p->card, p->name, p->id);
  if (link_) link_->name_removed(p->card, p->name, p->id);
  Block* b = p->block;
  b->processes.erase(std::find(b->processes.begin(), b->processes.end(), p));
  // For a killed block this was the last process, so the block goes here; nothing below may use
  // `b`.
  if (b->killed && b->processes.empty()) delete b;
  // The id is retired before the watchers fire, so they are told of an id that is already dead.
  retire_id(p->id);
  vars_changed(p->vars);
  fire_watchers(p->watchers, p->id);
  fire_remote_watchers(p->remote_watchers, p->id);
  // The end of the first process asks the kernel to stop, and the status tells a fault from an
  // ordinary end.
  if (p == first_) request_stop(p->faulted ? kFirstFaulted : 0);
}

void Kernel::bury(Process* p) {
  // A process that ended inside a call (killed, or ending itself) runs none
  // of its code again: what its frames from there up refer to is never
  // freed, by design.
  if (p->stack && !p->returned)
    arena::keep_what_is_referred_from(std::max<const void*>(p->context.sp, p->stack.base), p->stack.top());
  // The stack is freed only after the look through it above, which reads its memory.
  free_stack(p->stack);
  free_stack(p->error_handler.stack);
  delete p;
}

// Not for the running process, since bury() would free the stack under it. kill_proc() sends that
// case to end_current(), and killing a block skips it.
void Kernel::kill(Process* p) {
  release(p);
  bury(p);
}

void Kernel::end_current() {
  Process* me = current_;
  release(me);
  Process* next = stopping_ ? nullptr : pick();
  // The process still runs on its own stack and so cannot bury itself; it is passed along to
  // transfer() instead. With nothing to run, or when stopping, control goes to idle_.
  transfer(&me->context, next ? &next->context : &idle_, me);
  __builtin_unreachable();
}

void Kernel::end_current_faulted() {
  // Set before the end because release() reads it to choose the stop status of the first process.
  current_->faulted = true;
  end_current();
}

// A block whose killer is one of its processes goes when the killer's own
// death takes its last process.
void Kernel::kill(Block* b) {
  Process* me = current_;
  // A copy, because release() erases each victim from b->processes while the loop runs.
  std::vector<Process*> victims = b->processes;
  for (Process* p : victims)
    if (p != me) kill(p);
  retire_id(b->id);
  vars_changed(b->vars);
  fire_watchers(b->watchers, b->id);
  fire_remote_watchers(b->remote_watchers, b->id);
  release_pool_user(b->pool);
  free_stack(b->error_handler.stack);
  // Set only after the loop and the clean-up: with it set earlier, the release() of the last
  // victim would delete the block while this function still uses it.
  b->killed = true;
  if (b->processes.empty()) {
    delete b;
    return;
  }
  // Only the caller is left in the block. Its release() finds `killed` set and the list empty, and
  // deletes the block.
  end_current();
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::Block;
using detail::kernel;
using detail::Kind;
using detail::Process;

PROCESS create_process(uint32_t type, const char* name, OSENTRYPOINT entry, OSADDRESS stack_size, OSPRIORITY priority,
                       OSTIME timeslice, PROCESS block, const OS_redir_entry* redir, OSVECTOR vector, OSUSER user) {
  auto& k = kernel("create_process");
  Process* me = k.current();
  // Block 0 means the caller's own block, or the system block when no process is running.
  Block* b = block ? k.block(block) : (me ? me->block : k.system_block());
  if (!b) {
    k.report_error(true, OSE_EBAD_PROCESS, block);
    return 0;
  }
  Process* p = k.create_process(type, name, std::move(entry), stack_size, priority, timeslice, b, redir, vector, user);
  k.preempt_if_needed();  // a hunt for its name may have readied a more urgent hunter
  // The new process is still stopped and runs only after start(). A stack that could not be had
  // gives 0.
  return p ? p->id : 0;
}

PROCESS create_block(const char* name, OSUSER user, bool, PROCESS pool, bool supervisor) {
  auto& k = kernel("create_block");
  Process* me = k.current();
  detail::Pool* pl = pool ? k.pool(pool) : (me ? me->block->pool : k.system_block()->pool);
  if (!pl) {
    k.report_error(true, OSE_EBAD_PROCESS, pool);
    return 0;
  }
  return k.create_block(name, user, pl, supervisor)->id;
}

void start(PROCESS pid) {
  auto& k = kernel("start");
  if (Process* p = k.process(pid)) {
    k.start(p);
  } else if (Block* b = k.block(pid)) {
    for (Process* q : b->processes) k.start(q);
  } else {
    k.report_error(true, OSE_EBAD_PROCESS, pid);
    return;
  }
  // The check for a switch comes once, after the loop, so a whole block is started before the
  // caller may give way.
  k.preempt_if_needed();
}

void stop(PROCESS pid) {
  auto& k = kernel("stop");
  Process* me = k.current();
  if (Process* p = k.process(pid)) {
    k.stop(p);
  } else if (Block* b = k.block(pid)) {
    for (Process* q : b->processes) k.stop(q);
  } else {
    k.report_error(true, OSE_EBAD_PROCESS, pid);
    return;
  }
  // True only when the caller stopped itself, alone or with its block; pass() then gives up the
  // processor.
  if (me && me->stopped) k.pass();
}

void kill_proc(PROCESS pid) {
  auto& k = kernel("kill_proc");
  Process* me = k.current();
  if (Process* p = k.process(pid)) {
    // end_current() does not return, so the kill below is reached only for another process.
    if (p == me) k.end_current();
    k.kill(p);
  } else if (Block* b = k.block(pid)) {
    k.kill(b);
  } else {
    k.report_error(true, OSE_EBAD_PROCESS, pid);
    return;
  }
  k.preempt_if_needed();
}

PROCESS current_process() {
  auto& k = kernel("current_process");
  return k.current() ? k.current()->id : 0;
}

uint32_t own_signals_in_queue() {
  auto& k = kernel("own_signals_in_queue");
  return k.current() ? k.current()->queue.count : 0;
}

PROCESS get_bid(PROCESS pid) {
  auto& k = kernel("get_bid");
  if (Process* p = k.process(pid)) return p->block->id;
  if (Block* b = k.block(pid)) return b->id;
  return 0;
}

// An id of no live range of this module: another module's, one of a range of
// this module whose ids all died, or none.
uint32_t get_ptype(PROCESS pid) {
  auto& k = kernel("get_ptype");
  detail::IdEntry* e = k.entry(pid);
  // reaches() also looks for a range the hub announced but this module has not read yet, so a new
  // module's id is not mistaken for an illegal one.
  if (!e && k.link() && k.link()->reaches(pid)) return OS_PHANTOM;
  if (!e && k.finished_id(pid)) return OS_ZOOMBIE;
  if (!e) return k.link() ? k.link()->type_of(pid) : OS_ILLEGAL;
  switch (e->kind) {
    case Kind::process: return static_cast<Process*>(e->object)->type;
    case Kind::block: return OS_BLOCK;
    case Kind::dead: return OS_ZOOMBIE;
    default: return OS_ILLEGAL;
  }
}

OSPRIORITY get_pri(PROCESS pid) {
  Process* p = kernel("get_pri").process(pid);
  // An unknown id gives 0, which is also a valid priority, so the result alone does not tell them
  // apart.
  return p ? p->priority : 0;
}

OSPRIORITY set_pri(OSPRIORITY priority) {
  auto& k = kernel("set_pri");
  Process* me = k.self("set_pri");
  OSPRIORITY old = me->priority;
  k.set_priority(me, priority);
  k.yield();
  return old;
}

void yield() {
  auto& k = kernel("yield");
  k.self("yield");
  k.yield();
}

OSPRIORITY set_pri_for(PROCESS pid, OSPRIORITY priority) {
  auto& k = kernel("set_pri_for");
  Process* p = k.process(pid);
  if (!p) return 0;
  // For the caller itself this yields, as set_pri() does; for another process there is only a
  // check for a more urgent one.
  if (p == k.current()) return set_pri(priority);
  OSPRIORITY old = p->priority;
  k.set_priority(p, priority);
  k.preempt_if_needed();
  return old;
}

// A process of another module shows as the phantom that stands for it.
std::optional<Pcb> phantom_pcb(detail::Kernel& k, PROCESS pid) {
  // Fields not set below stay zero. The card is fetched only because name_of() delivers it with
  // the name.
  Pcb pcb{};
  uint32_t card = 0;
  if (!k.link() || !k.link()->reaches(pid) || !k.link()->name_of(pid, &pcb.name, &card)) return std::nullopt;
  pcb.pid = pid;
  pcb.type = OS_PHANTOM;
  return pcb;
}

std::optional<Pcb> get_pcb(PROCESS pid) {
  auto& k = kernel("get_pcb");
  Process* p = k.process(pid);
  if (!p) return phantom_pcb(k, pid);
  Pcb pcb{};
  pcb.pid = p->id;
  pcb.name = p->name;
  pcb.type = p->type;
  // Being stopped hides what the process waits for. The cast needs ProcStatus to keep the values
  // of Wait.
  pcb.status = p->stopped ? ProcStatus::stopped : static_cast<ProcStatus>(p->wait);
  pcb.priority = p->priority;
  pcb.block = p->block->id;
  OSADDRESS top = reinterpret_cast<OSADDRESS>(p->stack.base ? p->stack.top() : nullptr);
  pcb.stack_top = top ? top - 1 : 0;
  // The limit follows the size the creator asked for, the bottom the rounded one. With 5000 asked
  // and 8192 usable, they lie 5000 and 8192 below the top. A phantom has no stack and shows zeros.
  pcb.stack_limit = top ? top - p->stack_size : 0;
  pcb.stack_size = p->stack_size;
  pcb.stack_bottom = top ? top - p->stack.usable() : 0;
  pcb.timeslice = p->timeslice;
  pcb.vector = p->vector;
  pcb.user = p->user;
  pcb.signals_in_queue = p->queue.count;
  return pcb;
}

bool get_name_and_card(PROCESS pid, std::string* name, uint32_t* card) {
  auto& k = kernel("get_name_and_card");
  if (Process* p = k.process(pid)) {
    *name = p->name;
    *card = p->card;
    return true;
  }
  return k.link() && k.link()->reaches(pid) && k.link()->name_of(pid, name, card);
}

uint32_t slot_of(PROCESS pid) { return kernel("slot_of").slot_of(pid); }

uint32_t manager_slot() {
  auto& k = kernel("manager_slot");
  return k.link() ? k.link()->manager_slot() : k.config().manager_slot;
}

std::string module_name(uint32_t slot) {
  const auto& names = kernel("module_name").config().module_names;
  auto at = names.find(slot);
  return at == names.end() ? std::string() : at->second;
}

bool box_runs_module(const std::string& name) {
  for (const auto& [slot, module] : kernel("box_runs_module").config().module_names)
    if (module == name) return true;
  return false;
}

void set_phantom_slot(PROCESS pid, uint32_t slot) {
  Process* p = kernel("set_phantom_slot").process(pid);
  // Any other process, or an unknown id, is silently left as it is.
  if (p && p->type == OS_PHANTOM) p->phantom_slot = slot;
}

void set_block_card(PROCESS block, uint32_t card) {
  // Processes copy the card when they are created, so those already in the block keep their old
  // one.
  auto& k = kernel("set_block_card");
  if (Block* b = k.block(block))
    b->card = card;
  else
    k.report_error(true, OSE_EBAD_PROCESS, block);
}

uint32_t get_card(PROCESS pid) {
  auto& k = kernel("get_card");
  if (Process* p = k.process(pid)) return p->card;
  if (Block* b = k.block(pid)) return b->card;
  // An id unknown here gives this module's own card rather than an error.
  return k.config().card_slot;
}

std::vector<PROCESS> get_pid_list(PROCESS block) {
  // The ids are copied, oldest process first, so the list outlives later deaths; an unknown block
  // gives an empty one.
  std::vector<PROCESS> pids;
  if (Block* b = kernel("get_pid_list").block(block))
    for (Process* p : b->processes) pids.push_back(p->id);
  return pids;
}

}  // namespace ose
