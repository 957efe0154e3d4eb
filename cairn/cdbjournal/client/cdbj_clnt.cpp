// The broker's journal client: its state machine.

#include "cairn/cdbjournal/client/cdbj_client.h"

#include "cairn/cdbjournal/protocol/cdbj_events.h"
#include "loadmod/event.h"

namespace cairn::cdbjournal {

namespace {

constexpr int32_t I = cdbjClientState_Invalid;
constexpr int32_t Ini = cdbjClientState_Initial;
constexpr int32_t NC = cdbjClientState_NotConnected;
constexpr int32_t C = cdbjClientState_Connected;
constexpr int32_t R = cdbjClientState_Recovering;
constexpr int32_t L = cdbjClientState_Logging;
constexpr int32_t E = cdbjClientState_Errored;
constexpr int32_t ENC = cdbjClientState_ErroredNotConnected;

// The next state, by state × event (hunt, attach, logsuccess, logfailed,
// save). A change logged before the service was first found (initial,
// logfailed) fails as it does when the service is not connected: the
// service can die during the start-up recovery, which leaves the client in
// initial while the broker already serves requests.
constexpr int32_t stt[kClientStates * kClientEvents] = {
    R, I,   I,   ENC, I,   // initial
    C, I,   ENC, ENC, NC,  // notconnected
    I, NC,  L,   E,   C,   // connected
    I, Ini, I,   I,   I,   // recovering
    I, ENC, L,   E,   C,   // logging
    I, ENC, E,   E,   C,   // errored
    E, I,   ENC, ENC, NC,  // errorednotconnected
};

}  // namespace

cdbjClientStateInfo_t cdbjClientState_;

int32_t cdbjClientNextState(int32_t state, int32_t event) {
  if (state < 0 || state >= kClientStates || event < 0 || event >= kClientEvents) return I;
  return stt[state * kClientEvents + event];
}

void changeClientState(cdbjClientStateInfo_t* info, int32_t event) {
  if (!info) {
    loadmod::genevent(&cdbj_unexpected_error, "changeClientState called with NULL", "cdbjClientStateInfo_t object");
    return;
  }
  int32_t nexts = cdbjClientNextState(info->state, event);
  if (nexts == cdbjClientState_Invalid) {
    loadmod::genevent(&cdbj_invalid_state, info->state, info->lastEvent, event);
    ose::assertion_failed("nexts != cdbjClientState_Invalid", "cdbj_clnt", 236);
  }
  info->state = nexts;
  info->lastEvent = event;
}

}  // namespace cairn::cdbjournal
