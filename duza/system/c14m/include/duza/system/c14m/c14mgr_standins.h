// The components of the control point as they stand until each is built:
// a header, a phaseTransition and a timerTick that write a trace line from
// the framework's level 1 on (the fan-out's order shows in the debug
// print).
//
// A test of the gates holds the stand-ins' closures back (s_holdClosures)
// and reports them itself.
//
// VipaMgr as it stands starts the lock service "vipaAtomicAccess" at
// pre-phase 1, serves the VI requests through the provider's agent
// (duza::VipaMgr, from phase 3 on, with the CMP's interrupt service and the
// roster layer's registration of forwarding processes), and takes the VI
// interrupt events on the provider's own VI.
#pragma once

#include <cstdint>
#include <vector>

#include "duza/system/c14m/c14mgr_component.h"
#include "duza/system/c14vi.h"
#include "duza/system/vipa_mgr.h"
#include "ose/ose.h"
#include "utils/app.h"

namespace duza::c14m {

struct C14mStandIns {
  // While set, no stand-in reports a closure.
  static bool s_holdClosures;
  // The closures (bit per id) no stand-in reports.
  static uint32_t s_heldClosures;
};

// One component as it stands: `Name` in its trace lines; `Track` whether
// the header keeps the state last handed to it.
class StandInComponent {
 public:
  C14MgrComponentHeader header;

  void phaseTransition(c14mgr_State state);
  void timerTick();

 protected:
  StandInComponent(const char* name, bool track) : name_(name), track_(track) {}

 private:
  const char* name_;
  bool track_;
};

class VipaMgr : public StandInComponent {
 public:
  VipaMgr() : StandInComponent("VipaMgr", false) {}
  // At pre-phase 1 the provider's debug level ("C14M_C14VIPROV_DEBUG",
  // hexadecimal, 0 without it); at phase 3 the agent's requests and the load
  // module's, then closure 11.
  void phaseTransition(c14mgr_State state);
  // The fallback for a signal no map handles, before phase 3: a new-VI
  // request is answered refused (the requester asks again), with its
  // warning (1); the agent's other requests (of a VI's owner that outlived
  // the last run) wait for the agent, the buffer taken (*sig null, 1); any
  // other is not VipaMgr's (0).
  static int vipa_NonCallbackSigProcess(ose::SIGNAL** sig);
  // The VI requests of the agent, and the attach signals of the owners it
  // watches: served (1), or 0 for another's.
  static int vipa_serveAgent(ose::SIGNAL* sig, uint32_t user);
  // The events on the provider's own VI (vipa_events.h).
  static void vipa_ProcessVIInterruptEvent(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);
  static void vipa_ProcessUnknownEvent(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

  // Forgets the held requests (their buffers went with the process).
  static void forgetEarly();

  // Creates and starts the lock service, a child of the calling process
  // whose end ends the caller; its process id (0 without `app`).
  static ose::PROCESS vipa_installAtomicAccess(utils::Application* app);
  // The lock service's entry: a request (0x809) is granted (0x80a) to one
  // process at a time, in queue order, until that process releases it
  // (0x80b) or ends. A second request of the holder, a release while
  // unlocked, or a failed set-up: the event and the slice's end.
  [[noreturn]] static void vipa_atomicAccess();

  ose::PROCESS atomicAccess = 0;  // the lock service of this run
  // The agent's trace level ("C14M_VIPA_DEBUG", hexadecimal, 0 without it),
  // the one the VI region support reads.
  static inline int32_t& s_debugLevel = duza::VipaMgr::s_debugLevel;

 private:
  static std::vector<ose::SIGNAL*> s_early;  // the agent's requests before phase 3
};

}  // namespace duza::c14m
