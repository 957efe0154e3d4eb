// A stand-in of a vSwitch's "fulcrum" process for the roster box test: it
// raises the agent's start-up events (tables registered, replayed, replay
// done) the moment it starts, and its start is answered only once the event
// manager has passed them on (the module's control process, which answers
// it, waits meanwhile). So they come to roster before the application
// manager's create answer that names the process.

#include <cstring>

#include "cairn/embmgt/em_events.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "loadmod/heap/module_base.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace {

using cairn::embmgtevt_replay_done;

constexpr ose::OSTIME kPassedOnWait = 10000;
// How long the process waits before its start-up: none here; the module
// rbox_slow_fulcrum builds this source with a delay, for a vSwitch that
// takes seconds to come up.
#ifndef RBOX_FULCRUM_START_DELAY
#define RBOX_FULCRUM_START_DELAY 0
#endif
constexpr ose::OSTIME kStartDelay = RBOX_FULCRUM_START_DELAY;

// Follows the replay-done events; false when the event manager is unknown.
bool followReplayDone() {
  ose::PROCESS evtMgr = 0;
  if (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &evtMgr, nullptr)) return false;
  ose::SIGNAL* reg = ose::alloc(evtMgr::REG_BYTES, evtMgr::EVT_MGR_REG_OBS);
  std::memset(reinterpret_cast<uint8_t*>(reg) + 4, 0, evtMgr::REG_BYTES - 4);
  ose::put32(reg, evtMgr::REG_OFF_KEY, embmgtevt_replay_done.id);
  ose::send(&reg, evtMgr);
  return true;
}

// Waits (bounded) for the event manager's copy of its own replay done.
void awaitOwnReplayDone() {
  const ose::SIGSELECT events[] = {1, evtMgr::EVT_MGR_EVENT};
  while (ose::SIGNAL* sig = ose::receive_w_tmo(kPassedOnWait, events)) {
    const bool own = ose::sigsize(&sig) >= loadmod::EVT_OFF_PID + 4 &&
                     ose::get32(sig, loadmod::EVT_OFF_ID) == embmgtevt_replay_done.id &&
                     ose::get32(sig, loadmod::EVT_OFF_PID) == ose::current_process();
    ose::free_buf(&sig);
    if (own) return;
  }
}

void fulcrum_main(int, char**) {
  ose::stop(loadmod::vazi_pid);
  if (kStartDelay) ose::delay(kStartDelay);
  const bool following = followReplayDone();
  for (const loadmod::EventRecord* record :
       {&cairn::embmgtevt_registering_tables, &cairn::embmgtevt_replaying_tables, &embmgtevt_replay_done})
    loadmod::genevent(record);
  if (following) awaitOwnReplayDone();
  ose::start(loadmod::vazi_pid);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

}  // namespace

// Above the control process's priority (20): it runs as soon as it is
// started, before the control process answers the start.
VAZI_POCDEF(fulcrum_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "fulcrum", "1.0", 0, fulcrum_main, 8192, 10, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
