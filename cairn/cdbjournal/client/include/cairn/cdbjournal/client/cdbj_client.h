// The broker's journal client: it keeps the journal service "cdbJournal"
// (cairn/cdbjournal/service) told of every change to a persistent table,
// reads the changes back and applies them again when the broker starts, and
// has the service forget them when the configuration is saved.
//
// The client is a state machine of states × events, one instance in the
// broker's process. Its state and last event are what the table
// `cdbjournal_dyn` shows.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn::cdbjournal {

// The client's states (the values of `cdbjournal_state`).
enum cdbjClientState_t : int32_t {
  cdbjClientState_Invalid = -1,
  cdbjClientState_Initial = 0,
  cdbjClientState_NotConnected = 1,
  cdbjClientState_Connected = 2,
  cdbjClientState_Recovering = 3,
  cdbjClientState_Logging = 4,
  cdbjClientState_Errored = 5,
  cdbjClientState_ErroredNotConnected = 6,
};
inline constexpr int32_t kClientStates = 7;

// The events applied to it (the values of `cdbjournal_event`).
enum cdbjClientEvent_t : int32_t {
  cdbjClientEvent_None = -1,  // the last event before the first
  cdbjClientEvent_Hunt = 0,
  cdbjClientEvent_Attach = 1,
  cdbjClientEvent_LogSuccess = 2,
  cdbjClientEvent_LogFailed = 3,
  cdbjClientEvent_Save = 4,
};
inline constexpr int32_t kClientEvents = 5;

struct cdbjClientStateInfo_t {
  int32_t state = cdbjClientState_Initial;
  int32_t lastEvent = cdbjClientEvent_None;
  ose::PROCESS service = 0;  // the journal service, 0 while unknown
  uint32_t sequence = 0;     // the number of the last entry sent
  bool journaling = false;   // the `journal` switch of `cdbjournal`
};

// The broker's one client.
extern cdbjClientStateInfo_t cdbjClientState_;

// The next state of `state` on `event`: cdbjClientState_Invalid where the
// machine has no transition.
int32_t cdbjClientNextState(int32_t state, int32_t event);

// Applies `event` to `info`: the next state and the event stored. With a
// null record, raises cdbj_unexpected_error and changes nothing. Where there
// is no transition, raises cdbj_invalid_state and stops the process through
// the assertion handler.
void changeClientState(cdbjClientStateInfo_t* info, int32_t event);

}  // namespace cairn::cdbjournal
