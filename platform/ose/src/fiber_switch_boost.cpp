// The fibers' context switch on Boost.Context's lower layer, for the
// processors that have no switch of our own.

#include <boost/context/detail/fcontext.hpp>

#include "fiber_switch.h"

namespace {

namespace bctx = boost::context::detail;

// What the context that leaves hands to the one it resumes.
struct Handover {
  void** save;  // where the leaving context is kept
  void* arg;    // for the resumed one's continuation
};

void* taken_over(bctx::transfer_t t) {
  const auto* handover = static_cast<const Handover*>(t.data);
  *handover->save = t.fctx;
  return handover->arg;
}

void first_run(bctx::transfer_t t) { ose_fiber_entry(taken_over(t)); }

}  // namespace

void* ose_fiber_make(void* top, size_t usable) { return bctx::make_fcontext(top, usable, first_run); }

void* ose_fiber_switch(void** save, void* to, void* arg, ose_fiber_resume resume) {
  Handover handover{save, arg};
  return resume(taken_over(bctx::jump_fcontext(to, &handover)));
}
