// The fast path's main loop and the units of work it serves.
#include "duza/fastpath/fp_main.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include <sys/epoll.h>
#include <sys/socket.h>

#include "duza/fastpath/fpframe.h"
#include "duza/system/util/oasputil.h"
#include "hw/api/c14sys.h"
#include "duza/mgmt/duza_events.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

constexpr char kFp[] = "fp";

fp_GlobalData* global(uint32_t user) { return ose::fromWord32<fp_GlobalData>(user); }

using fp::fp_hex;

void fp_warn(int line, const std::string& text) { fp::fp_warnLine(kFp, line, text.c_str()); }
void fp_error(int line, const std::string& text) { fp::fp_errorLine(kFp, line, text.c_str()); }

// Whether a signal the loop serves itself may come from its sender: the VI
// notification from the control point, the tick as the delivery of the own
// alarm.
bool own_signal_from(const fp_GlobalData* gd, ose::SIGNAL** sig) {
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  const ose::PROCESS from = ose::sender(sig);
  if (number == kFpViNotification) return from != 0 && from == gd->c14m;
  if (number == kFpC14mHunt) return *sig == gd->c14mFollow;
  if (number == kFpPeriodicTick) return from == ose::current_process() && ose::sigsize(sig) >= 16;
  return true;
}

void attach_c14m(fp_GlobalData* gd) {
  ose::SIGNAL* attach = ose::alloc(8, kFpC14mHunt);
  ose::put32(attach, 4, 1);
  gd->c14mFollow = attach;
  ose::attach(&attach, gd->c14m);
}

// The control point ended: the one its module starts again is hunted; the
// signals taken only from C14M wait for it meanwhile.
void hunt_c14m(fp_GlobalData* gd) {
  fp_warn(__LINE__, "C14M ended: hunting it again");
  gd->c14m = 0;
  char name[32];
  oasputil_formProcessName_slot(name, sizeof name, "C14M", int(oasputil_GetSlotId()));
  ose::SIGNAL* hunt = ose::alloc(8, kFpC14mHunt);
  ose::put32(hunt, 4, 1);
  gd->c14mFollow = hunt;
  // The hunt signal comes also when the name is there now.
  ose::hunt(name, 0, nullptr, &hunt);
}

// The 0x908 awaited: the followed control point's end, or the hunt's find.
void c14m_followed(fp_GlobalData* gd, ose::SIGNAL* sig) {
  gd->c14mFollow = nullptr;
  if (gd->c14m != 0) {
    hunt_c14m(gd);
  } else {
    gd->c14m = ose::sender(&sig);
    attach_c14m(gd);
  }
}

void periodic_tick(fp_GlobalData* gd) {
  if (gd->timerWheel.nextTimerIsExpired()) fp_warn(__LINE__, "The timer wheel has wrapped!!!");
  gd->timerWheel.tickTimer();
  fp_UpdateStats(gd);
  fp_tickQuiesceWatchdogTimer(gd);
  fp_blockMgrMaintenance(gd);
  gd->pcm.maintenance();
}

// What the loop does with a signal no handler took: the warnings, then the
// signal freed. Out of line, so that the served signal's way stays short.
[[gnu::noinline, gnu::cold]] void dispatch_failed(ose::SIGNAL* sig, uint32_t result) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (result == 1) {
    // Warned and raised, never fatal: any process could otherwise end a
    // subscriber's forwarding with one stray signal.
    fp_warn(__LINE__, "Unknown signal received: sigNo(" + fp_hex(number) + ")");
    loadmod::genevent(&duza_fp_unexpected_signal, fp::fp_sourceName(__FILE__), __LINE__, int(number));
  } else if (result == 2 || result == 3) {
    fp_error(__LINE__, "Dispatch Error rc(" + fp_hex(result) + ")");
  } else if (result != 0) {
    fp_error(__LINE__, "Unexpected Dispatch Error rc(" + fp_hex(result) + ")");
  }
  ose::free_buf(&sig);
}

void dispatch(fp_GlobalData* gd, ose::SIGNAL* sig) {
  uint8_t kept = 0;
  const uint32_t result = utils::dispatch_DispatchSignal(gd->dispatcher, sig, &kept);
  if (result != 0 || kept == 0) dispatch_failed(sig, result);
}

// The random pools that came up refill from the device between units of work.
// Out of line: without the crypto devices the loop never calls it.
[[gnu::noinline]] void poll_random_pools(fp_GlobalData* gd) {
  static const char* const kPollFailed[kFpRandomPools] = {
      "Nonce Random poll from nitrox did not complete successfully!",
      "Pre-Master Secret Random poll from nitrox did not complete successfully!"};
  for (uint32_t pool = 0; pool < kFpRandomPools; ++pool) {
    if (gd->random[pool].initialized() && gd->random[pool].doPoll() == 0) fp_error(__LINE__, kPollFailed[pool]);
  }
}

// Without the crypto devices no pool comes up: the loop's every pass asks
// only this.
bool any_random_pool(const fp_GlobalData* gd) {
  static_assert(kFpRandomPools == 2);
  return gd->random[kFpNoncePool].initialized() || gd->random[kFpPreMasterPool].initialized();
}

// Whether the VI has responses to serve (none before a VI is open).
bool vi_pending(const fp_GlobalData* gd) { return gd->vi != nullptr && !gd->vi->respQueueEmpty(); }

// The units of work the loop serves on every pass, of internal linkage: the
// library is built position-independent, where the loop could not inline a
// call of the public names, which only wrap these.
// The signals the loop serves itself, out of line beside the dispatched ones.
[[gnu::noinline]] void process_own_signal(fp_GlobalData* gd, ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (!own_signal_from(gd, &sig)) {
    fp_warn(__LINE__,
            "Signal 0x" + fp_hex(number) + " from unexpected sender 0x" + fp_hex(ose::sender(&sig)) + ": dropped");
  } else if (number == kFpViNotification) {
    if (gd->vi != nullptr) gd->vi->notificationPending = false;
  } else if (number == kFpPeriodicTick) {
    periodic_tick(gd);
  } else if (number == kFpC14mHunt) {
    c14m_followed(gd, sig);
  }
  ose::free_buf(&sig);
}

void process_received_signal(fp_GlobalData* gd, ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (number == kFpViNotification || number == kFpPeriodicTick || number == kFpC14mHunt) {
    process_own_signal(gd, sig);
  } else {
    dispatch(gd, sig);
  }
}

void process_vi_queues(fp_GlobalData* gd) { gd->vi->respCall(); }

// The next signal, waited for up to `timeout` (OS_NO_TIMEOUT: without
// limit); nullptr also when a return landed on the VI meanwhile, where the
// command processor wakes the loop itself (the provider's wake-up 0x834
// two hops later otherwise). It sends one datagram a wait; one left by a
// wait that a signal ended only makes the next wait return at once.
ose::SIGNAL* await_signal(fp_GlobalData* gd, ose::OSTIME timeout) {
  if (timeout == ose::OS_NO_TIMEOUT && gd->viWake < 0) return ose::receive(ose::kAnySignal);
  if (timeout == 0 || gd->viWake < 0) return ose::receive_w_tmo(timeout, ose::kAnySignal);
  C14Sys::viAwait(gd->vi->viIndex);
  if (vi_pending(gd)) return nullptr;
  if ((ose::wait_fd(gd->viWake, EPOLLIN, ose::kAnySignal, timeout) & ose::OS_FD_SIGNAL) != 0)
    return ose::receive_w_tmo(0, ose::kAnySignal);
  char drain[16];
  while (recv(gd->viWake, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
  return nullptr;
}

ose::SIGNAL* receive_signal(fp_GlobalData* gd) { return await_signal(gd, ose::OS_NO_TIMEOUT); }

// How long the loop may wait for a signal while only short timers run: the
// whole milliseconds before the first expires. A processor of the card's
// own would poll until then; here the loop shares the machine, so it polls
// only the last fraction of a millisecond, which the clock cannot wait.
ose::OSTIME short_timer_wait(const fp_GlobalData* gd) {
  return ose::OSTIME(std::min<uint64_t>(gd->shortTimers.microsecondsToNext() / 1000, ose::OS_NO_TIMEOUT - 1));
}

}  // namespace

void fp_FollowC14m(fp_GlobalData* gd) { attach_c14m(gd); }

void fp_ProcessReceivedSignal(fp_GlobalData* gd, ose::SIGNAL* sig) { process_received_signal(gd, sig); }

void fp_ProcessViQueues(fp_GlobalData* gd) { process_vi_queues(gd); }

void fp_ProcessUnblockIq(fp_GlobalData* gd) {
  const iqEntry entry = gd->unblockQ.front();
  gd->unblockQ.removeHead();
  fpframe_processIQEvent(&entry, gd);
}

void fp_ProcessInterlayerIq(fp_GlobalData* gd) {
  const iqEntry entry = gd->interlayerQ.front();
  gd->interlayerQ.removeHead();
  fpframe_processIQEvent(&entry, gd);
}

void fp_ProcessExpiredShortTimer(fp_GlobalData* gd) {
  iqEntry entry;
  gd->shortTimers.procNextTimer(entry.dst, entry.body[0]);
  entry.src = entry.dst;
  entry.msgCode = kTimerFired;
  gd->interlayerQ.append(entry);
}

ose::SIGNAL* fp_ReceiveSignal(fp_GlobalData* gd) { return receive_signal(gd); }

ose::SIGNAL* fp_ReceiveSignalTmo(fp_GlobalData* /*gd*/, ose::OSTIME timeout) {
  return ose::receive_w_tmo(timeout, ose::kAnySignal);
}

bool fp_WorkPending(const fp_GlobalData* gd, const fp_LoopState& loop) {
  return loop.inHand != nullptr || vi_pending(gd) || !gd->unblockQ.empty() || !gd->interlayerQ.empty() ||
         gd->timerWheel.nextTimerIsExpired() || !gd->shortTimers.empty();
}

void fp_RunOnce(fp_GlobalData* gd, fp_LoopState& loop) {
  // A pass right after a block reads no clock: nothing ran since the time
  // was noted, unless the pools polled the device.
  const bool pools = any_random_pool(gd);
  if (pools) poll_random_pools(gd);
  const bool sliceJustBegun = loop.sliceJustBegun && !pools;
  loop.sliceJustBegun = false;
  if (!sliceJustBegun && utils::gettbr() - loop.lastYield >= uint64_t(gd->runSlice) * kFpTicksPerUsec) {
    if (!fp_WorkPending(gd, loop)) {
      loop.inHand = receive_signal(gd);
      loop.viServiced = 0;
    } else {
      ose::yield();
    }
    loop.lastYield = utils::gettbr();
  }
  if (!gd->unblockQ.empty()) {
    fp_ProcessUnblockIq(gd);
  } else if (!gd->interlayerQ.empty()) {
    fp_ProcessInterlayerIq(gd);
  } else if (gd->shortTimers.nextTimerIsExpired()) {
    fp_ProcessExpiredShortTimer(gd);
  } else if (loop.inHand != nullptr) {
    ose::SIGNAL* sig = loop.inHand;
    loop.inHand = nullptr;
    process_received_signal(gd, sig);
  } else if (vi_pending(gd) && loop.viServiced < kFpViBurst) {
    process_vi_queues(gd);
    ++loop.viServiced;
  } else if (vi_pending(gd) || !gd->shortTimers.empty()) {
    loop.inHand = await_signal(gd, vi_pending(gd) ? 0 : short_timer_wait(gd));
    loop.viServiced = 0;
  } else {
    // Idle: the return of a command rung wakes the loop by its descriptor
    // (await_signal), which costs less than looking at the ring meanwhile.
    ose::yield();
    loop.inHand = receive_signal(gd);
    loop.lastYield = utils::gettbr();
    loop.sliceJustBegun = true;
    loop.viServiced = 0;
  }
}

void fp_MainLoop(fp_GlobalData* gd) {
  fp_LoopState loop;
  loop.lastYield = utils::gettbr();
  for (;;) fp_RunOnce(gd, loop);
}

void fp_InitializePeriodicTimer(fp_GlobalData* /*gd*/) {
  ose::TimePair at{};
  ose::rtc_get_time(&at);
  at.seconds += 2;
  ose::SIGNAL* tick = ose::alloc(16, kFpPeriodicTick);
  ose::request_rtc_alarm(&at, 1000, &tick);
}

int fp_processPreShutdownSig(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = global(user);
  const ose::PROCESS from = ose::sender(&sig);
  if (from == 0 || from != gd->scp) {
    fp_warn(__LINE__, "Signal 0x913 from unexpected sender 0x" + fp_hex(from) + ": dropped");
    return 0;
  }
  gd->preShutdown = true;
  ose::put32(sig, 0, kFpPreShutdownAckSig);
  ose::send(&sig, from);
  return 1;
}

void fp_setQuiesceWatchdogTimer(fp_QuiesceCallback callback, fp_GlobalData* gd) {
  gd->quiesce.active = 1;
  gd->quiesce.callback = callback;
  gd->quiesce.remaining = gd->quiesce.reload;
}

void fp_cancelQuiesceWatchdogTimer(fp_GlobalData* gd) {
  gd->quiesce.active = 0;
  gd->quiesce.callback = nullptr;
  gd->quiesce.remaining = 0;
}

void fp_tickQuiesceWatchdogTimer(fp_GlobalData* gd) {
  if (gd->quiesce.active == 0) return;
  if (--gd->quiesce.remaining > 0) return;
  if (gd->quiesce.callback == nullptr) {
    fp_error(__LINE__, "In fp_tickQuiesceWatchdogTimer with expired timer and NULL callback function");
    return;
  }
  gd->quiesce.callback(gd);
}

}  // namespace duza
