// The redundancy-service monitor of an IP layer's VRRP engine: it follows
// the event manager and the tandem service, registers for the two election
// events of the tandem service, asks it once for the local node's state and
// then keeps that state from the events (TandemMonStt). The state raises
// every virtual router's actual priority while the node is the elected one.
#pragma once

#include <cstdint>
#include <vector>

#include "ose/ose.h"

namespace strata {

class VrrpHost;

// tandemStates.
inline constexpr uint32_t kTandemUnknown = 1, kTandemBackup = 2, kTandemMaster = 3;
// The tandem service's election events.
inline constexpr uint32_t kTandemElected = 0x4c000a, kTandemNotElected = 0x4c000b;

// The monitor's signals: registration with the event manager (answered as
// 0x502 or 0x504), an event (0x505), the state request and its answer.
inline constexpr ose::SIGSELECT kEvtRegReq = 0x501, kEvtRegRsp = 0x502, kEvtRegRsp2 = 0x504, kEvtDelivered = 0x505;
inline constexpr ose::SIGSELECT kTandemStateReq = 0x3c16, kTandemStateRsp = 0x3c17;
inline constexpr size_t kEvtRegSize = 20, kEvtRegEvent = 8, kEvtRegFlow = 12, kEvtRegStatus = 16;
inline constexpr size_t kEvtDeliveredId = 12;
inline constexpr size_t kTandemStateSize = 16, kTandemStateElected = 12;

enum TandemMonitorEvent_t : uint32_t {
  kTmEvtMgrAttached = 0,
  kTmTandemAttached = 1,
  kTmRegRsp = 2,
  kTmAskState = 3,
  kTmStateRsp = 4,
  kTmEvtMgrDied = 5,
  kTmTandemDied = 6,
  kTmStateKnown = 7,
  kTmTandemEvent = 8,
};

class TandemMonitor {
 public:
  // The monitor's states.
  enum State : uint32_t {
    kIdle = 0,
    kEvtMgrOnly = 1,
    kTandemOnly = 2,
    kRegistering = 3,
    kAnswered = 4,
    kStateAsked = 5,
    kFollowing = 6
  };

  explicit TandemMonitor(VrrpHost& host) : v_host(host) {}

  // The entries: each feeds its event into the state table. The signals
  // stay the caller's.
  void vmeEvtMgrAttached();
  void vmeTandemAttached();
  void vmeRegRspRcvd(ose::SIGNAL* sig);
  void vmeRcvdTandemState(ose::SIGNAL* sig);
  void vmeEvtMgrDied();
  void vmeTandemDied();
  void vmeTandemEventRcvd(ose::SIGNAL* sig);

  uint32_t tandemState = kTandemUnknown;
  uint8_t tandemPreference = 0;
  uint32_t state = kIdle;
  bool registered = false;
  std::vector<uint32_t> pending;

 private:
  friend struct TandemMonStt;
  void executeTransition(TandemMonitorEvent_t event, ose::SIGNAL* sig);

  void vmaSendRegReq();
  void vmaProcessRegRsp(ose::SIGNAL* sig);
  void vmaSendStateReq();
  void vmaStateUpdate(ose::SIGNAL* sig);
  void vmaHandleEvtmgrDied();
  void vmaHandleTandemDied();

  VrrpHost& v_host;
};

}  // namespace strata
