// The control point's agent for the VI requests: it unpacks the request
// signals of the forwarding processes (c14vi_signals.h) and calls the
// provider with the sender's id, answers where the request has an answer,
// serves the CMP's interrupt on the provider's VI, and shuts the VIs of a
// process that ends.
//
// A signal is taken only from whom it may come: a request about a VI only
// from its owner or the provider, 0x801 only from the interrupt service,
// an attach signal only of an owner it watches; any other, and any request
// shorter than its layout, is freed with a line and reaches no slice error.
#pragma once

#include <cstdint>
#include <set>

#include "duza/system/util/vipasupp.h"
#include "hw/api/c14_types.h"
#include "ose/ose.h"

namespace duza {

struct C14ViRecord;

class VipaMgr {
 public:
  // Registers a forwarding process of a non-zero subscriber with the
  // subscriber layer before its first VI: 0 registered, 1 refused, 2
  // pending (ask again later).
  using Registration = uint32_t (*)(ose::PROCESS pid, Subscr subscriber);
  // After the answer that granted a registered process its VI.
  using Granted = void (*)(ose::PROCESS pid, Subscr subscriber);

  // Enables the CMP's interrupt notice again, which each notice disables
  // (the driver's control); the control point's ends the slice when the
  // driver refuses.
  using Rearm = void (*)();

  // The control point's registration, what follows a grant, and the re-arm
  // of its interrupt notice; watches the owners of the VIs already open (a
  // provider that took over).
  static void init(Registration registration, Granted granted, Rearm rearm);
  // The interrupt service, the only sender of 0x801 taken.
  static void setInterruptService(ose::PROCESS pid) { s_interruptService = pid; }

  // The CMP's interrupt as its notice 0x801 serves it: acknowledged (the
  // provider's write, read back, so it reached the device first), the
  // notice enabled again, then every response on the provider's VI handed
  // to its callback until the ring is empty.
  static void interruptNotice();

  // Told of each new-VI request served, before its registration, and of
  // its answer: the status, the VI granted (null when none was), and
  // whether the provider was asked for it (false when it was refused
  // before).
  using Asked = void (*)(ose::PROCESS pid);
  using Answered = void (*)(ose::PROCESS pid, uint32_t status, const C14ViRecord* record, bool providerAsked);
  // And of each response taken from the provider's VI at a notice.
  using Drained = void (*)();
  static void observe(Asked asked, Answered answered, Drained drained = nullptr) {
    s_asked = asked;
    s_answered = answered;
    s_drained = drained;
  }

  // Serves `*sig` when it is the agent's (a request, 0x801, the attach
  // signal of an owner) and frees it: true. False, untouched, otherwise.
  static bool serve(ose::SIGNAL** sig);

  // Forgets the owners it watches (a new run of the module's tests).
  static void reset();

  static uint32_t s_dropped;  // signals freed with a line
  // The agent's trace level, which C14M reads from "C14M_VIPA_DEBUG": the
  // VI region support's, which warns only while it is not 0.
  static inline int32_t& s_debugLevel = vipaDebug;

 private:
  static void logDrop(ose::SIGNAL* sig, const char* why);
  static void drop(ose::SIGNAL** sig, const char* why);
  static bool fromOwner(ose::SIGNAL** sig, uint32_t vinum);
  static void viNew(ose::SIGNAL** sig, ose::PROCESS from);
  static void watch(ose::PROCESS owner);

  static Registration s_registration;
  static Granted s_granted;
  static Asked s_asked;
  static Answered s_answered;
  static Drained s_drained;
  static Rearm s_rearm;
  static ose::PROCESS s_interruptService;
  static std::set<ose::PROCESS> s_watched;
};

}  // namespace duza
