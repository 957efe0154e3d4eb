// The forwarding process SCP: spawns and watches the fast path and relays
// the two shutdown conversations to it.
#include "duza/fastpath/scp.h"

#include <cstdio>
#include <string>

#include "duza/fastpath/fp_output.h"
#include "duza/system/util/oasputil.h"
#include "duza/system/util/util_line.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr char kScp[] = "scp";
constexpr char kScpFp[] = "scp_fp";

// The user word given to each handler is the 32-bit form of the one scp_fp_Mgmt in scp_Run. That
// object sits on scp_Run's stack and stays valid because receive_loop never returns.
scp_fp_Mgmt& mgmt(uint32_t user) { return *ose::fromWord32<scp_fp_Mgmt>(user); }

void scp_warn(const char* module, int line, const std::string& text) { fp::fp_warnLine(module, line, text.c_str()); }

// A failure at start-up: the slice error, then the own process ends (the
// fatal action of a process without fast-path data kills it).
[[noreturn]] void scp_fail(int line, const std::string& text) {
  fp::fp_errorLine(kScp, line, text.c_str());
  ose::kill_proc(ose::current_process());
  __builtin_unreachable();
}

using fp::fp_hex;

// scp_Run passes the number of entries as a literal 6, so adding or removing a row here means
// changing that count too.
const utils::dispatch_map_s scp_defaultDispatch[] = {
    {kScpShutdownRequest, scp_handleShutdownRequest}, {kFpShutdownDone, scp_handleShutdownDone},
    {kScpPreShutdown, scp_handlePreShutdownSig},      {kFpPreShutdownAck, scp_handlePreShutdownAck},
    {kScpFastPathAlive, scp_FpHandleFastPathAlive},   {kScpFastPathDead, scp_FpHandleFastPathDead},
};

bool from_roster(ose::PROCESS from) { return ose::module_name(ose::slot_of(from)) == "roster"; }

// Whether `sig` may come from its sender; a stranger's is warned (the
// main loop frees it).
bool sender_ok(const scp_fp_Mgmt& m, ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  const ose::SIGSELECT number = ose::get32(*sig, 0);
  // Starts out refused, so a number without a case of its own is dropped.
  bool ok = false;
  switch (number) {
    case kScpShutdownRequest: ok = loadmod::may_change_module(from); break;
    case kScpPreShutdown: ok = from_roster(from) || loadmod::is_module_process(from); break;
    // The pending test lets an answer through only while a request is held, so release_pending
    // never gets a null request. The pre-shutdown case works the same way.
    case kFpShutdownDone: ok = m.fastPath != 0 && from == m.fastPath && m.pendingShutdown != nullptr; break;
    case kFpPreShutdownAck: ok = m.fastPath != 0 && from == m.fastPath && m.pendingPreShutdown != nullptr; break;
    // Compares buffers, not senders: only the very signal that attachToFastPath allocated passes.
    // Another process sending the same number does so in a different buffer.
    case kScpFastPathAlive: ok = *sig == m.huntSig; break;
    case kScpFastPathDead: ok = *sig == m.attachSig && loadmod::is_death_notice(from); break;
    default: break;
  }
  if (!ok)
    scp_warn(kScp, __LINE__, "Signal 0x" + fp_hex(number) + " from unexpected sender 0x" + fp_hex(from) + ": dropped");
  return ok;
}

// The request renumbered to its answer, back to its sender.
void answer(ose::SIGNAL* request, ose::SIGSELECT number) {
  // The request's own buffer becomes the answer by rewriting its number word, the rest going back
  // as it came. The buffer is gone after the send, so no caller may touch it again.
  ose::put32(request, 0, number);
  ose::send(&request, ose::sender(&request));
}

// Relays `request` as `relay` to the fast path and holds it in `pending`, or
// answers it at once as `done` when no fast path is recorded.
int relay_or_answer(scp_fp_Mgmt& m, ose::SIGNAL* request, ose::SIGNAL*& pending, ose::SIGSELECT relay,
                    ose::SIGSELECT done) {
  // The return value says who has the buffer: 1 once it was sent back or held in `pending`, 0 when
  // it is left for the receive loop to free.
  if (pending != nullptr) {
    // One conversation at a time: the first one's answer is still to come.
    scp_warn(kScp, __LINE__, "Request 0x" + fp_hex(ose::get32(request, 0)) + " while one is pending: dropped");
    return 0;
  }
  if (m.fastPath == 0) {
    answer(request, done);
    return 1;
  }
  // The fast path gets a signal of its own, the number and one word. The request itself stays here
  // because its sender is the address for the later answer.
  ose::SIGNAL* sig = ose::alloc(8, relay);
  ose::put32(sig, 4, 1);
  ose::send(&sig, m.fastPath);
  pending = request;
  return 1;
}

// Ends the conversation that relay_or_answer opened: with kFpShutdownDone, the held
// kScpShutdownRequest goes back as kScpShutdownDone. Clearing `pending` lets the next request in.
// The 0 concerns the fast path's signal, which is still to be freed, not the request.
int release_pending(ose::SIGNAL*& pending, ose::SIGSELECT done) {
  ose::SIGNAL* request = pending;
  pending = nullptr;
  answer(request, done);
  return 0;
}

[[noreturn]] void receive_loop(scp_fp_Mgmt& m) {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t kept = 0;
    // Read before the dispatch, since a handler may have sent the buffer away by the time the
    // warning needs the number.
    const ose::SIGSELECT number = ose::get32(sig, 0);
    const uint32_t result = utils::dispatch_DispatchSignal(m.dispatcher, sig, &kept);
    // A signal escapes the free below only when it was dispatched without error and its handler
    // kept it.
    if (result == 0 && kept != 0) continue;
    if (result == 1) {
      scp_warn(kScp, __LINE__, "Unknown signal received.  sigNo=" + std::to_string(number));
    } else if (result == 2 || result == 3) {
      scp_warn(kScp, __LINE__, "Dispatch Error\n");
    } else if (result != 0) {
      scp_warn(kScp, __LINE__, "Unexpected Dispatch Error\n");
    }
    ose::free_buf(&sig);
  }
}

}  // namespace

// Both the spawn and the hunt take the name from here, so the process is looked up under the name
// it was created with. Without a subscriber in the environment the result is false and `name` is
// not written.
bool scp_fastPathName(char* name, size_t size) {
  uint8_t subscriber = 0;
  if (oasputil_getSubIdFromEnv(&subscriber) == 0) return false;
  oasputil_formProcessName_sub_slot(name, size, "RD", subscriber, int(oasputil_GetSlotId()));
  return true;
}

void scp_StartFastPath(utils::Application* application, const ose::OSENTRYPOINT& entry) {
  uint8_t subscriber = 0;
  char name[32];
  if (oasputil_getSubIdFromEnv(&subscriber) == 0 || !scp_fastPathName(name, sizeof name)) {
    scp_fail(__LINE__, "Sub ID Env Variable not found when starting fast path");
  }
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS fp = utils::app_SpawnChild(application, ose::OS_PRI_PROC, name, entry, kFpStackBytes,
                                                ose::get_pri(self), 0, 0, nullptr, 0, 0, utils::APP_KILL_SELF, nullptr);
  // A fast path that cannot be created leaves nothing to supervise: ending
  // the SCP tells the application manager.
  if (fp == 0) scp_fail(__LINE__, "Couldn't spawn the fast path");
  // The variables are set between the spawn and ose::start, so they are in place before the fast
  // path runs its first instruction.
  ose::set_env(fp, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(fp, "VAZI_REALM", "0");
  ose::start(fp);
}

// Asks to be told when a process of the fast path's name exists; the alive signal comes back once
// it is found. `handed` is a second copy of the pointer, so huntSig keeps its value for the
// comparison in sender_ok whatever the call does to its argument.
void scp_fp_Mgmt::attachToFastPath() {
  char name[32];
  if (!scp_fastPathName(name, sizeof name)) return;
  huntSig = ose::alloc(4, kScpFastPathAlive);
  ose::SIGNAL* handed = huntSig;
  ose::hunt(name, ose::get_pcb(ose::current_process())->user, nullptr, &handed);
}

// The sender of the returned hunt signal is the process that was found, which is how the SCP
// learns its number. Supervision then runs in a circle: hunt, alive, attach, dead, hunt again.
void scp_fp_Mgmt::processFastPathActive(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  // The receive loop frees this buffer next. A pointer left here could match a later signal
  // allocated at the same address.
  huntSig = nullptr;
  if (fastPathActive && from != fastPath) scp_warn(kScpFp, __LINE__, "Overwrite active fast path");
  fastPath = from;
  fastPathActive = true;
  // The attach signal comes back when the fast path ends. As with the hunt, attachSig keeps the
  // pointer by which sender_ok recognises it.
  attachSig = ose::alloc(4, kScpFastPathDead);
  ose::SIGNAL* handed = attachSig;
  ose::attach(&handed, fastPath);
}

void scp_fp_Mgmt::processFastPathDead(ose::SIGNAL** sig) {
  const ose::PROCESS from = ose::sender(sig);
  attachSig = nullptr;
  if (!fastPathActive) {
    scp_warn(kScpFp, __LINE__, "Dead from non-active fastpath");
  } else if (from != fastPath) {
    scp_warn(kScpFp, __LINE__, "Dead from unrecognized fastpath");
  } else {
    fastPathActive = false;
    // From here until the next alive signal, relay_or_answer finds no fast path and answers
    // shutdown requests itself.
    fastPath = 0;
    attachToFastPath();
    scp_warn(kScpFp, __LINE__, "DuZA Fastpath Dead");
  }
}

int scp_handleShutdownRequest(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (!sender_ok(m, &sig)) return 0;
  return relay_or_answer(m, sig, m.pendingShutdown, kFpShutdownRequest, kScpShutdownDone);
}

int scp_handleShutdownDone(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (!sender_ok(m, &sig)) return 0;
  return release_pending(m.pendingShutdown, kScpShutdownDone);
}

int scp_handlePreShutdownSig(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (!sender_ok(m, &sig)) return 0;
  return relay_or_answer(m, sig, m.pendingPreShutdown, kFpPreShutdownRequest, kScpPreShutdownAck);
}

int scp_handlePreShutdownAck(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (!sender_ok(m, &sig)) return 0;
  return release_pending(m.pendingPreShutdown, kScpPreShutdownAck);
}

int scp_FpHandleFastPathAlive(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (sender_ok(m, &sig)) m.processFastPathActive(&sig);
  // Returns 0 on both paths: the processing only reads the sender, so the buffer is always left to
  // the receive loop.
  return 0;
}

int scp_FpHandleFastPathDead(ose::SIGNAL* sig, uint32_t user) {
  scp_fp_Mgmt& m = mgmt(user);
  if (sender_ok(m, &sig)) m.processFastPathDead(&sig);
  return 0;
}

// The order matters: the dispatcher must exist before the handlers are registered and before the
// application is built on it, and the application is needed to spawn the child. Any failure up to
// the spawn ends the process through scp_fail.
void scp_Run(const ose::OSENTRYPOINT& fastPath) {
  utilSetAppTag("FP");
  // The forwarding processes' streams format without checking themselves.
  duzaOstringstream::setChecked(false);
  scp_fp_Mgmt m;
  uint32_t rc = utils::dispatch_Init(&m.dispatcher);
  if (rc != 0) scp_fail(__LINE__, "Dispatch Init Failed: dispatchReturn=" + fp_hex(rc));
  uint32_t id = 0;
  rc = utils::dispatch_Register(m.dispatcher, scp_defaultDispatch, 6, &id, ose::toWord32(&m));
  if (rc != 0) scp_fail(__LINE__, "Dispatch Register Failed: dispatchReturn=" + fp_hex(rc));
  rc = utils::app_Init(m.dispatcher, &m.application);
  if (rc != 0) scp_fail(__LINE__, "App Init Failed: appReturn=" + fp_hex(rc));
  scp_StartFastPath(m.application, fastPath);
  m.attachToFastPath();
  receive_loop(m);
}

}  // namespace duza
