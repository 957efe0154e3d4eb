// The lock service "vipaAtomicAccess", a child of the control point: one
// process at a time holds the lock, granted in the order the requests were
// queued.
#include <cstdio>

#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14m_signals.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_errHnd.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/util/util_line.h"
#include "ose/bytes.h"
#include "utils/app.h"
#include "utils/dispatch.h"

namespace duza::c14m {
namespace {

[[noreturn]] void atomic_fatal(const char* text) {
  C14M_RAISE(c14m_internal_app_error, text);
  C14MgrErrHandler::errSliceFatal();
}

// The unlocked state: the next request is granted to its sender, which is
// returned. A release, held by nobody, ends the slice; any other signal
// goes to the process's own handlers.
ose::PROCESS await_request(utils::Dispatcher* dispatcher) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == kVipaLockRequest) {
      const ose::PROCESS holder = ose::sender(&sig);
      ose::put32(sig, 0, kVipaLockGranted);
      ose::send(&sig, holder);
      return holder;
    }
    if (number == kVipaLockRelease) {
      ose::free_buf(&sig);
      atomic_fatal("CRITICAL ERROR! Rcvd RELEASE in the UNLOCKED state!");
    }
    if (!utils::dispatch_Offer(dispatcher, &sig)) {
      C14M_RAISE(c14m_unexpected_signal, number);
      ose::free_buf(&sig);
    }
  }
}

// The locked state: only the holder's signals are taken, every other
// process's (a request, a release) stays queued. The holder's release, or
// its end (the service attaches to it, so that a holder that dies does not
// stall the lock), returns to the unlocked state.
void await_release(ose::PROCESS holder) {
  ose::SIGNAL* ended = ose::alloc(kVipaHolderEndedBytes, kVipaHolderEnded);
  const ose::SIGNAL* const endNotice = ended;
  ose::OSATTREF attached = ose::attach(&ended, holder);
  static const ose::SIGSELECT kHolders[] = {3, kVipaLockRequest, kVipaLockRelease, kVipaHolderEnded};
  for (;;) {
    ose::SIGNAL* sig = ose::receive_from(ose::OS_NO_TIMEOUT, kHolders, holder);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (sig == endNotice) {
      ose::free_buf(&sig);
      char text[96];
      std::snprintf(text, sizeof text, "vipaAtomicAccess: lock holder pid 0x%x ended: lock released", unsigned(holder));
      handleOut(utilLine(__FILE__, __LINE__, "", 0) << text << oEndl);
      return;
    }
    ose::free_buf(&sig);
    if (number == kVipaLockRequest)
      atomic_fatal("CRITICAL ERROR! Process requested atomicLock when it already had one outstanding!");
    if (number == kVipaLockRelease) {
      ose::detach(&attached);
      return;
    }
    // A stray kVipaHolderEnded the holder sent itself: freed.
  }
}

}  // namespace

void VipaMgr::vipa_atomicAccess() {
  utils::Dispatcher* dispatcher = nullptr;
  if (const uint32_t result = utils::dispatch_Init(&dispatcher); result != 0) {
    C14M_RAISE(c14m_unexpected_dispatch_return, result);
    C14MgrErrHandler::errSliceFatal();
  }
  utils::Application* app = nullptr;
  if (utils::app_Init(dispatcher, &app) != 0) atomic_fatal("app_Init return code not sucess");
  for (;;) await_release(await_request(dispatcher));
}

ose::PROCESS VipaMgr::vipa_installAtomicAccess(utils::Application* app) {
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS child =
      utils::app_SpawnChild(app, ose::OS_PRI_PROC, kVipaAtomicAccessName, vipa_atomicAccess, kVipaAtomicStack,
                            ose::get_pri(self), 0, ose::get_bid(self), nullptr, 0, 0, utils::APP_KILL_SELF, nullptr);
  if (child != 0) ose::start(child);
  return child;
}

}  // namespace duza::c14m
