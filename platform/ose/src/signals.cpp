// Signals: allocation, ownership, send, redirection, receive.

#include <algorithm>
#include <cstring>

#include "kernel_impl.h"
#include "switch.h"
#include "link.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace ose::detail {

// Buffers are not listed by holder: a dead process's are found by walking
// the pools, which costs a death what listing would cost every signal.
void Kernel::free_held(Process* p) {
  for (size_t slot = 0; slot < pool_slots_.size(); ++slot) {
    Pool* pool = pool_slots_[slot];
    for (size_t off = 0; pool && off < pool->carved;) {
      auto* h = reinterpret_cast<SigHeader*>(pool->base + off);
      if (h->cls >= pool->nclasses || h->capacity != pool->classes[h->cls]) break;  // overwritten
      off += buffer_stride(h->capacity);
      if (h->magic == kSigLive && h->owner == p->id && !(h->flags & kSigQueued)) {
        pool_free(h);
        pool = pool_slots_[slot];  // null once the pool went with its last buffer
      }
    }
  }
}

void Kernel::free_list(SigList& list) {
  while (SigHeader* h = list.head) {
    list.unlink(h);
    pool_free(h);
  }
}

// ---------------------------------------------------------------------------
// Allocation and ownership

// The slow paths of pool_alloc: no class holds `size`, a failure was
// injected, or the class's free list is empty and a buffer is carved.
SigHeader* Kernel::pool_carve(Pool* pool, unsigned cls, OSBUFSIZE size, OSERRCODE* why) {
  if (cls == pool->nclasses) {
    *why = OSE_ETOO_LARGE;
    return nullptr;
  }
  // While a failure is injected every allocation comes here: the ones let
  // through first take the ordinary way.
  if (pool->inject && pool->inject_after) {
    --pool->inject_after;
  } else if (pool->inject) {
    --pool->inject;
    *why = OSE_ENO_BUFFER_SPACE;
    return nullptr;
  }
  if (SigHeader* h = pool->free_list[cls]) return take_free(pool, cls, h, size);
  size_t bytes = buffer_stride(pool->classes[cls]);
  if (pool->carved + bytes > pool->size) {
    *why = OSE_ENO_BUFFER_SPACE;
    return nullptr;
  }
  auto* h = reinterpret_cast<SigHeader*>(pool->base + pool->carved);
  pool->carved += bytes;
  h->capacity = pool->classes[cls];
  h->cls = uint8_t(cls);
  h->pool = pool->slot;
  return start_buffer(pool, h, size);
}

SigHeader* Kernel::alloc_carved(Process* p, OSBUFSIZE size, SIGSELECT signo) {
  OSERRCODE why = 0;
  SigHeader* h = pool_alloc(p->block->pool, size, &why);
  if (!h) h = alloc_failed(p, size, why);
  h->owner = p->id;
  set_signo(h, signo);
  return h;
}

SigHeader* Kernel::alloc_failed(Process* p, OSBUFSIZE size, OSERRCODE why) {
  SigHeader* h = report_error(false, why, size) ? pool_alloc(p->block->pool, size, &why) : nullptr;
  if (!h) {
    log("process \"%s\" (0x%x): no buffer of %u bytes (error 0x%x)", p->name.c_str(), p->id, size, why);
    end_current_faulted();
  }
  return h;
}

void Kernel::not_owned(SIGNAL* sig) {
  report_error(true, OSE_ENOT_SIG_OWNER, OSERRCODE(reinterpret_cast<uintptr_t>(sig)));
}

void Kernel::overwritten(SIGNAL* sig) {
  report_error(false, OSE_EBAD_ENDMARK, OSERRCODE(reinterpret_cast<uintptr_t>(sig)));
}

// ---------------------------------------------------------------------------
// Send and receive

void Kernel::route(SigHeader* h, PROCESS from, PROCESS to, Process* dest) {
  PROCESS target = to;
  for (int depth = 0; dest && !dest->redirections.empty() && depth < 16; ++depth) {
    SIGSELECT number = signo_of(h);
    auto it = std::find_if(dest->redirections.begin(), dest->redirections.end(),
                           [&](const OS_redir_entry& e) { return e.sig == number; });
    if (it == dest->redirections.end()) break;
    target = it->pid;
    dest = process(target);
  }
  if (dest) {
    deliver(h, dest);
    return;
  }
  if (link_ && link_->reaches(target)) link_->send(h, from, target);
  pool_free(h);  // copied to another module, or to a dead or unknown process: freed silently
}

// send_and_preempt's cases that call out: its checks once more, in the order
// of send's.
void Kernel::send_rest(SigHeader* h, PROCESS from, PROCESS to, Process* dest) {
  if (dest && dest->redirections.empty())
    deliver(h, dest);
  else
    route(h, from, to, dest);
  preempt_if_needed();
}

// A signal from another module: copied into the pool of its addressee.
bool Kernel::inbound_signal(PROCESS from, PROCESS to, PROCESS addressee, const uint8_t* bytes, uint32_t size) {
  Process* dest = process(to);
  Pool* pool = dest ? dest->block->pool : system_pool_;
  OSERRCODE why;
  SigHeader* h = pool_alloc(pool, size, &why);
  if (!h && why == OSE_ENO_BUFFER_SPACE) return false;
  if (!h) {
    log("no buffer class of %u bytes for a signal from 0x%x to 0x%x: dropped", size, from, to);
    return true;
  }
  std::memcpy(data_of(h), bytes, size);
  send(h, from, to, addressee);
  return true;
}

// The first queued signal the selection admits, in the order of receipt.
// Once a selective receive found nothing in a long queue, the queue counts
// its signals by number, so that a selection that names numbers none of
// which is queued (a layer's control signals behind a flood of packets)
// answers without the walk. The walk and the counts are calls of their own,
// so that a receive that waits at once makes no call on its way to the
// switch and keeps to registers it need not save.
ALWAYS_INLINE inline SIGNAL* Kernel::receive(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever) {
  const SigList& queue = current_->queue;
  if (__builtin_expect(queue.numbers != nullptr, 0)) return receive_counted(sel, from, timeout_us, forever);
  if (queue.count != 0) return receive_queued(sel, from, timeout_us, forever);
  return wait_for(sel, from, timeout_us, forever);
}

SIGNAL* Kernel::receive_counted(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever) {
  if (current_->queue.may_hold(sel)) return receive_queued(sel, from, timeout_us, forever);
  return wait_for(sel, from, timeout_us, forever);
}

SIGNAL* Kernel::receive_queued(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever) {
  constexpr uint32_t kCountFrom = 16;
  Process* me = current_;
  for (SigHeader* h = me->queue.head; h; h = h->next)
    if (admits(sel, from, h)) {
      take(me, h);
      return signal_of(h);
    }
  if (sel[0] != 0 && me->queue.count >= kCountFrom) me->queue.count_numbers();
  return wait_for(sel, from, timeout_us, forever);
}

// The caller waits for a signal that `sel` and `from` admit, for `timeout_us`
// unless `forever`.
ALWAYS_INLINE inline SIGNAL* Kernel::wait_for(const SIGSELECT* sel, PROCESS from, uint64_t timeout_us, bool forever) {
  Process* me = current_;
  if (!forever && timeout_us == 0) return nullptr;
  me->selection = sel;
  me->selection_from = from;
  me->got = nullptr;
  me->wait = Wait::receive;
  if (!forever) arm(me->timer, now_us() + timeout_us);
  return block_then<&Kernel::signal_got>();
}

ALWAYS_INLINE inline SIGNAL* Kernel::signal_got() {
  Process* me = current_;
  SigHeader* h = me->got;
  me->got = nullptr;
  me->selection = nullptr;
  if (!h) return nullptr;
  received(h);
  return signal_of(h);
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::header_of;
using detail::kernel;
using detail::Process;
using detail::SigHeader;
using detail::signal_of;

SIGNAL* alloc(OSBUFSIZE size, SIGSELECT signo) {
  auto& k = kernel("alloc");
  return signal_of(k.alloc_signal(k.self("alloc"), size, signo));
}

SIGNAL* alloc_or_null(OSBUFSIZE size, SIGSELECT signo) {
  auto& k = kernel("alloc_or_null");
  Process* me = k.self("alloc_or_null");
  OSERRCODE why = 0;
  SigHeader* h = k.pool_alloc(me->block->pool, size, &why);
  if (!h) return why == OSE_ETOO_LARGE ? signal_of(k.alloc_signal(me, size, signo)) : nullptr;
  h->owner = me->id;
  detail::set_signo(h, signo);
  return signal_of(h);
}

void free_buf(SIGNAL** sig) {
  auto& k = kernel("free_buf");
  Process* me = k.self("free_buf");
  SigHeader* h = k.owned(*sig, me);
  if (!h) return;
  *sig = nullptr;
  k.pool_free(h);  // last: a pool that goes with its last buffer goes by a tail call
}

void free_buf(char** text) { free_buf(reinterpret_cast<SIGNAL**>(text)); }

namespace {

ALWAYS_INLINE inline void send_as(detail::Kernel& k, Process* me, SIGNAL** sig, PROCESS from, PROCESS to) {
  SigHeader* h = k.owned(*sig, me);
  if (!h) return;
  k.relinquish(h, me);
  *sig = nullptr;
  k.send_and_preempt(h, from, to);
}

}  // namespace

void send_w_s(SIGNAL** sig, PROCESS from, PROCESS to) {
  auto& k = kernel("send_w_s");
  send_as(k, k.self("send_w_s"), sig, from, to);
}

void send(SIGNAL** sig, PROCESS to) {
  auto& k = kernel("send");
  Process* me = k.self("send");
  send_as(k, me, sig, me->id, to);
}

SIGNAL* receive(const SIGSELECT* sel) {
  auto& k = kernel("receive");
  k.self("receive");
  return k.receive(sel, 0, 0, true);
}

SIGNAL* receive_w_tmo(OSTIME timeout, const SIGSELECT* sel) {
  auto& k = kernel("receive_w_tmo");
  k.self("receive_w_tmo");
  return k.receive(sel, 0, uint64_t(timeout) * 1000, false);
}

SIGNAL* receive_from(OSTIME timeout, const SIGSELECT* sel, PROCESS from) {
  auto& k = kernel("receive_from");
  k.self("receive_from");
  return k.receive(sel, from, uint64_t(timeout) * 1000, timeout == OS_NO_TIMEOUT);
}

namespace {

ALWAYS_INLINE inline SigHeader* owned_by_caller(SIGNAL** sig, const char* call) {
  auto& k = kernel(call);
  return k.held(*sig, k.self(call));
}

}  // namespace

PROCESS sender(SIGNAL** sig) {
  SigHeader* h = owned_by_caller(sig, "sender");
  return h ? h->sender : 0;
}

PROCESS addressee(SIGNAL** sig) {
  SigHeader* h = owned_by_caller(sig, "addressee");
  return h ? h->addressee : 0;
}

OSBUFSIZE sigsize(SIGNAL** sig) {
  SigHeader* h = owned_by_caller(sig, "sigsize");
  return h ? h->size : 0;
}

OSBUFSIZE sigcapacity(SIGNAL** sig) {
  SigHeader* h = owned_by_caller(sig, "sigcapacity");
  return h ? h->capacity : 0;
}

bool set_sigsize(SIGNAL** sig, OSBUFSIZE size) {
  SigHeader* h = owned_by_caller(sig, "set_sigsize");
  if (!h || size > h->capacity) return false;
  h->size = size;
  detail::poison_past_size(h);
  detail::set_end_mark(h);
  return true;
}

SIGNAL* resize(SIGNAL** sig, OSBUFSIZE size) {
  if (set_sigsize(sig, size)) return *sig;
  auto& k = kernel("resize");
  Process* me = k.self("resize");
  SigHeader* old = k.owned(*sig, me);
  if (!old) return nullptr;
  SigHeader* h = k.alloc_signal(me, size, 0);
  std::memcpy(detail::data_of(h), detail::data_of(old), old->size);
  h->sender = old->sender;
  h->addressee = old->addressee;
  k.pool_free(old);
  *sig = signal_of(h);
  return *sig;
}

void restore(SIGNAL* sig) {
  auto& k = kernel("restore");
  Process* me = k.self("restore");
  SigHeader* h = sig ? header_of(sig) : nullptr;
  if (!h || !arena::contains(h, sizeof *h) || h->magic != detail::kSigLive || !k.pool_at(h->pool) || h->owner == 0) {
    k.report_error(true, OSE_ENOT_SIG_OWNER, OSERRCODE(reinterpret_cast<uintptr_t>(sig)));
    return;
  }
  // A buffer still in its owner's queue leaves it as a receive would take
  // it: an attach signal among them counts as delivered.
  Process* owner = k.process(h->owner);
  if (owner && (h->flags & detail::kSigQueued)) k.take(owner, h);
  h->owner = me->id;
}

}  // namespace ose
