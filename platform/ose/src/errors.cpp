// Errors: the handlers of processes and blocks, each on a stack of its own;
// the assertion handler; the OS heap and its exhaustion.

#include <boost/context/detail/fcontext.hpp>

#include <cstdio>
#include <cstdlib>

#include "kernel_impl.h"
#include "ose/arena.h"
#include "ose/bytes.h"

#if defined(APPLIANCE_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

namespace ose::detail {
namespace {

namespace bctx = boost::context::detail;

// A handler's call, handed to the handler's own stack and back.
struct HandlerCall {
  OSERRH fn;
  bool user_called;
  OSERRCODE code;
  OSERRCODE extra;
  OSADDRESS result;
  // Where call_handler stands suspended; handler_main stores it on entry and jumps to it at the
  // end.
  bctx::fcontext_t back;
  const void* caller_bottom;
  size_t caller_size;
};

// Entry point on the handler's stack. It must leave by the jump, never by returning, as there is
// no caller's frame below it. `call` lives on the suspended caller's stack, so the result written
// there outlasts this context.
void handler_main(bctx::transfer_t t) {
  auto* call = static_cast<HandlerCall*>(t.data);
  call->back = t.fctx;
#if defined(APPLIANCE_SANITIZE)
  __sanitizer_finish_switch_fiber(nullptr, &call->caller_bottom, &call->caller_size);
#endif
  call->result = call->fn(call->user_called, call->code, call->extra);
#if defined(APPLIANCE_SANITIZE)
  // The null first argument tells the sanitizer that this context ends here and its fake stack can
  // go.
  __sanitizer_start_switch_fiber(nullptr, call->caller_bottom, call->caller_size);
#endif
  bctx::jump_fcontext(call->back, nullptr);
}

constexpr size_t kHandlerStackFloor = 64 * 1024;

}  // namespace

// Runs a handler on its stack. While it runs, the process's context names
// that stack, so that a switch made inside the handler is annotated right.
OSADDRESS Kernel::call_handler(ErrorHandler& h, bool user_called, OSERRCODE code, OSERRCODE extra) {
  Context& ctx = current_->context;
  HandlerCall call{h.fn, user_called, code, extra, 0, nullptr, nullptr, 0};
  const void* saved_bottom = ctx.stack_bottom;
  size_t saved_size = ctx.stack_size;
  ctx.stack_bottom = h.stack.base + arena::kPage;
  ctx.stack_size = h.stack.usable();
#if defined(APPLIANCE_SANITIZE)
  void* fake = nullptr;
  __sanitizer_start_switch_fiber(&fake, ctx.stack_bottom, ctx.stack_size);
#endif
  // A fresh context is made for each call, so a handler starts at the top of its stack with
  // nothing left from an earlier run.
  bctx::jump_fcontext(bctx::make_fcontext(h.stack.top(), h.stack.usable(), handler_main), &call);
#if defined(APPLIANCE_SANITIZE)
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
  ctx.stack_bottom = saved_bottom;
  ctx.stack_size = saved_size;
  return call.result;
}

// The process's handler is asked first, then its block's; a non-zero result from either settles
// the error. An error raised inside a handler finds in_error set, skips both and is logged at
// once, which stops handlers from recursing. Unhandled, a fatal code also ends the current
// process, while a user error just returns false.
bool Kernel::report_error(bool user_called, OSERRCODE code, OSERRCODE extra) {
  Process* p = current_;
  bool handled = false;
  if (p && !p->in_error) {
    p->in_error = true;
    if (p->error_handler.fn) handled = call_handler(p->error_handler, user_called, code, extra) != 0;
    if (!handled && p->block->error_handler.fn)
      handled = call_handler(p->block->error_handler, user_called, code, extra) != 0;
    p->in_error = false;
  }
  if (handled) return true;
  log("%s error 0x%x (extra 0x%x) in process \"%s\" (0x%x)", (code & OSE_FATAL) ? "fatal" : "user", code, extra,
      p ? p->name.c_str() : "-", p ? p->id : 0);
  if ((code & OSE_FATAL) && p) end_current_faulted();
  return false;
}

// ---------------------------------------------------------------------------
// The OS heap

void* Kernel::os_pages(size_t bytes) {
  // Rounds up to whole pages, which needs kPage to be a power of two: with pages of 4096 bytes,
  // 5000 becomes 8192.
  bytes = (bytes + arena::kPage - 1) & ~(arena::kPage - 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (os_used_ + bytes <= os_limit_)
      if (void* p = arena::alloc_pages(bytes)) {
        os_used_ += bytes;
        return p;
      }
    // The size asked for goes into the record before the report, as the handler gets the record's
    // address as `extra`. A handler that returns non-zero, having freed or added memory perhaps,
    // earns one more attempt; the second failure gives null whatever it returns.
    put32(exhaustion_record_, 0x28, uint32_t(bytes));
    if (!report_error(false, OSE_ENO_KERN_SPACE, toWord32(exhaustion_record_))) return nullptr;
  }
  return nullptr;
}

void Kernel::os_pages_free(void* p, size_t bytes) {
  // The same rounding as in os_pages, so that os_used_ drops by what it rose; `bytes` must be the
  // size given there.
  bytes = (bytes + arena::kPage - 1) & ~(arena::kPage - 1);
  arena::free_pages(p, bytes);
  os_used_ -= bytes;
}

void* Kernel::os_heap_alloc(size_t bytes) {
  // The charge against the limit is the request plus 16 bytes, rounded up to a multiple of 16: 100
  // bytes count as 128, 1 byte as 32.
  size_t taken = (bytes + 16 + 15) & ~size_t{15};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (os_used_ + taken <= os_limit_)
      if (void* p = arena::alloc(bytes)) {
        os_used_ += taken;
        os_blocks_[p] = taken;
        return p;
      }
    put32(exhaustion_record_, 0x28, uint32_t(bytes));
    if (!report_error(false, OSE_ENO_KERN_SPACE, toWord32(exhaustion_record_))) return nullptr;
  }
  return nullptr;
}

void Kernel::os_heap_free(void* p) {
  auto it = os_blocks_.find(p);
  // A pointer that is not in os_blocks_, null included, is ignored, and the count stays as it is.
  if (it == os_blocks_.end()) return;
  os_used_ -= it->second;
  os_blocks_.erase(it);
  arena::free(p);
}

void Kernel::os_heap_extend(void* region, size_t bytes) {
  arena::add_range(region, bytes);
  // SIZE_MAX stands for no limit; adding to it would wrap round to a tiny one.
  if (os_limit_ != SIZE_MAX) os_limit_ += bytes;
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;

OSERRH create_error_handler(PROCESS pid, OSERRH handler, OSADDRESS stack_size) {
  auto& k = kernel("create_error_handler");
  detail::ErrorHandler* h = nullptr;
  if (detail::Process* p = k.process(pid))
    h = &p->error_handler;
  else if (detail::Block* b = k.block(pid))
    h = &b->error_handler;
  if (!h) {
    k.report_error(true, OSE_EBAD_PROCESS, pid);
    return nullptr;
  }
  OSERRH old = h->fn;
  k.free_stack(h->stack);
  // Cleared before the new stack is made: if make_stack fails, no handler is installed, rather
  // than one without a stack. The old handler is returned in either case.
  h->fn = nullptr;
  if (handler) {
    h->stack = k.make_stack(std::max<size_t>(stack_size, detail::kHandlerStackFloor));
    if (h->stack) h->fn = handler;
  }
  return old;
}

void error(OSERRCODE ecode) { error2(ecode, 0); }

// Reports with user_called true, where the heap's own exhaustion reports pass false.
void error2(OSERRCODE ecode, OSERRCODE extra) { kernel("error").report_error(true, ecode, extra); }

void assertion_failed(const char* cond, const char* file, int line) {
  if (!detail::g_kernel || !detail::g_kernel->current()) {  // no process to end: the program ends
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, cond);
    std::abort();
  }
  detail::g_kernel->log("%s:%d: assertion failed: %s", file, line, cond);
  detail::g_kernel->end_current_faulted();
}

void* os_heap_alloc(size_t bytes) { return kernel("os_heap_alloc").os_heap_alloc(bytes); }
void os_heap_free(void* p) { kernel("os_heap_free").os_heap_free(p); }
void os_heap_extend(void* region, size_t bytes) { kernel("os_heap_extend").os_heap_extend(region, bytes); }
void os_heap_set_limit(size_t bytes) { kernel("os_heap_set_limit").os_heap_set_limit(bytes); }

}  // namespace ose
