// The redundancy-service monitor.

#include "strata/vrrp/tandem_monitor.h"

#include <algorithm>

#include "ose/bytes.h"
#include "strata/vrrp/vrrp_evt.h"
#include "strata/vrrp/vrrp_host.h"
#include "utils/kalloc.h"

namespace strata {

// The transition table: 7 states by 9 events, each cell the next state and
// its action.
struct TandemMonStt {
  enum Action : uint8_t { kNone, kUnexpected, kSendReg, kProcessRsp, kSendStateReq, kUpdate, kEvtMgrGone, kTandemGone };
  struct Cell {
    uint8_t next;
    Action action;
  };
  static constexpr uint32_t kStates = 7, kEvents = 9;
  // Rows are indexed by the monitor's state and columns by the TandemMonitorEvent_t value, so a
  // new or moved enumerator needs the same change in the cell order and in kStates or kEvents.
  static const Cell kTable[kStates][kEvents];

  static void executeTransition(TandemMonitor& monitor, TandemMonitorEvent_t event, ose::SIGNAL* sig);
};

namespace {

using C = TandemMonStt::Cell;
using A = TandemMonStt::Action;
constexpr A n = A::kNone, u = A::kUnexpected;

// A row whose cells all stay in `s` as unexpected, but for those given.
constexpr C x(uint8_t s) { return {s, u}; }

}  // namespace

// With both services attached the monitor reaches row 3 and registers. The first response moves it
// to row 4, a further one keeps it there, and the follow-up event raised by the response's action
// leads to 5 or 6. Every row has an expected cell for each service's death, which falls back to
// the state of the service that is left, as from 6 to 2 when the event manager goes.
const TandemMonStt::Cell TandemMonStt::kTable[kStates][kEvents] = {
    // evtMgr attached, tandem attached, reg. response, ask state, state response, evtMgr gone, tandem gone,
    // state known, election event
    {{1, n}, {2, n}, x(0), x(0), x(0), {0, n}, {0, n}, x(0), x(0)},
    {x(1), {3, A::kSendReg}, x(1), x(1), x(1), {0, A::kEvtMgrGone}, {1, n}, x(1), x(1)},
    {{3, A::kSendReg}, x(2), x(2), x(2), x(2), {2, n}, {0, A::kTandemGone}, x(2), x(2)},
    {x(3),
     x(3),
     {4, A::kProcessRsp},
     {5, A::kSendStateReq},
     x(3),
     {2, A::kEvtMgrGone},
     {1, A::kTandemGone},
     x(3),
     x(3)},
    {x(4),
     x(4),
     {4, A::kProcessRsp},
     {5, A::kSendStateReq},
     x(4),
     {2, A::kEvtMgrGone},
     {1, A::kTandemGone},
     {6, n},
     {4, A::kUpdate}},
    {x(5), x(5), x(5), x(5), {6, A::kUpdate}, {2, A::kEvtMgrGone}, {1, A::kTandemGone}, x(5), {5, A::kUpdate}},
    {x(6), x(6), x(6), x(6), x(6), {2, A::kEvtMgrGone}, {1, A::kTandemGone}, {6, n}, {6, A::kUpdate}},
};

// The next state is stored before the action runs because some actions feed a further event into
// the table. In state 3 with registered already true, kSendReg raises kTmAskState, which must find
// row 3 to reach state 5; storing cell.next afterwards would overwrite that 5.
void TandemMonStt::executeTransition(TandemMonitor& monitor, TandemMonitorEvent_t event, ose::SIGNAL* sig) {
  if (monitor.state >= kStates || event >= kEvents) return;
  const uint32_t old = monitor.state;
  const Cell cell = kTable[old][event];
  monitor.state = cell.next;
  loadmod::genevent(&vrrpevt_state_transition, "tandemMon", int(old), int(event), int(cell.next));
  switch (cell.action) {
    case kNone: break;
    case kUnexpected:
      loadmod::genevent(&vrrpevt_unexpected_state_transition, "tandemMon", int(old), int(event), int(cell.next));
      break;
    case kSendReg: monitor.vmaSendRegReq(); break;
    case kProcessRsp: monitor.vmaProcessRegRsp(sig); break;
    case kSendStateReq: monitor.vmaSendStateReq(); break;
    case kUpdate: monitor.vmaStateUpdate(sig); break;
    case kEvtMgrGone: monitor.vmaHandleEvtmgrDied(); break;
    case kTandemGone: monitor.vmaHandleTandemDied(); break;
  }
}

void TandemMonitor::executeTransition(TandemMonitorEvent_t event, ose::SIGNAL* sig) {
  TandemMonStt::executeTransition(*this, event, sig);
}

// Entries without a signal pass null. That holds only while the cells with kProcessRsp or kUpdate,
// whose actions read the signal, stay in the columns of the three entries that pass one.
void TandemMonitor::vmeEvtMgrAttached() { executeTransition(kTmEvtMgrAttached, nullptr); }
void TandemMonitor::vmeTandemAttached() { executeTransition(kTmTandemAttached, nullptr); }
void TandemMonitor::vmeRegRspRcvd(ose::SIGNAL* sig) { executeTransition(kTmRegRsp, sig); }
void TandemMonitor::vmeRcvdTandemState(ose::SIGNAL* sig) { executeTransition(kTmStateRsp, sig); }
void TandemMonitor::vmeEvtMgrDied() { executeTransition(kTmEvtMgrDied, nullptr); }
void TandemMonitor::vmeTandemDied() { executeTransition(kTmTandemDied, nullptr); }
void TandemMonitor::vmeTandemEventRcvd(ose::SIGNAL* sig) { executeTransition(kTmTandemEvent, sig); }

// A registration outlives the tandem service's death, so when that service attaches again only its
// state has to be asked for.
void TandemMonitor::vmaSendRegReq() {
  if (registered) {
    executeTransition(kTmAskState, nullptr);
    return;
  }
  for (uint32_t event : {kTandemElected, kTandemNotElected}) {
    ose::SIGNAL* req = utils::kalloc(kEvtRegSize, kEvtRegReq);
    if (!req) return;
    const ose::PROCESS evtMgr = v_host.evtMgrPid();
    // A request that is not sent still belongs to this process and has to be freed here.
    if (!evtMgr) {
      ose::free_buf(&req);
      continue;
    }
    ose::put32(req, 4, 0);
    ose::put32(req, kEvtRegEvent, event);
    ose::put32(req, kEvtRegFlow, 0);
    ose::send(&req, evtMgr);
    pending.push_back(event);
  }
}

// Both responses must be in before the monitor goes on: with both events pending, the response for
// 0x4c000a leaves 0x4c000b and returns, and the second one empties the list. std::erase drops all
// equal entries, so an event noted twice is cleared by one response.
void TandemMonitor::vmaProcessRegRsp(ose::SIGNAL* sig) {
  const uint32_t event = ose::get32(sig, kEvtRegEvent);
  std::erase(pending, event);
  if (!pending.empty()) return;
  registered = true;
  // An election event may already have set tandemState in kAnswered, between the two responses;
  // then the request is skipped and the monitor goes straight to kFollowing.
  executeTransition(tandemState == kTandemUnknown ? kTmAskState : kTmStateKnown, nullptr);
}

void TandemMonitor::vmaSendStateReq() {
  const ose::PROCESS tandem = v_host.tandemPid();
  if (!tandem) return;
  ose::SIGNAL* req = utils::kalloc(kTandemStateSize, kTandemStateReq);
  if (!req) return;
  ose::put32(req, 4, 0);
  ose::put32(req, 8, 0);
  ose::put16(req, kTandemStateElected, 0);
  ose::send(&req, tandem);
}

// Two signal layouts arrive here, told apart by the signal number in the first four bytes: an
// election event, or the answer to the state request.
void TandemMonitor::vmaStateUpdate(ose::SIGNAL* sig) {
  if (ose::get32(sig, 0) == kEvtDelivered) {
    const uint32_t event = ose::get32(sig, kEvtDeliveredId);
    if (event == kTandemElected)
      tandemState = kTandemMaster;
    else if (event == kTandemNotElected)
      tandemState = kTandemBackup;
    else
      loadmod::genevent(&vrrpevt_generic_debug, "Received an unexpected event from the event manager");
    return;
  }
  // Only the value 1 means elected; any other value counts as backup, so an answer never leaves
  // the state unknown.
  tandemState = ose::get16(sig, kTandemStateElected) == 1 ? kTandemMaster : kTandemBackup;
}

// Clearing registered makes the next attachment send both registration requests again.
void TandemMonitor::vmaHandleEvtmgrDied() {
  tandemState = kTandemUnknown;
  registered = false;
}

// The registrations are held by the event manager, so registered stays as it is.
void TandemMonitor::vmaHandleTandemDied() { tandemState = kTandemUnknown; }

}  // namespace strata
