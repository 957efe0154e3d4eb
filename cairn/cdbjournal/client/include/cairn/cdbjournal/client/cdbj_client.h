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

namespace cairn {
class smdb_cdb_iterator;
class smdb_iterator;
enum class cdb_op : uint32_t;
}  // namespace cairn

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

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

// --- The client's work in the broker

// Starts the client (the store's start-up, after the restore): its handlers
// in the broker's dispatcher, the subscription to "cdbJournal", then, unless
// the stored `cdbjournal` row switches journaling off, a wait of up to 60 s
// for the service and the recovery of what it holds. Returns when the
// client is connected, recovered or has given up.
void cdbjClientInit(utils::Dispatcher* dispatcher, utils::EZNS* ezns);

// Sends the change that `it` just made (`op`) to the service and waits up
// to 3 s for its answer: the event logsuccess or logfailed. Nothing while
// journaling is off.
void cdbjClientLogJournalEntry(smdb_cdb_iterator& it, cdb_op op, bool committed);

// After the configuration was saved: the service forgets its entries (no
// answer awaited) and the event save is applied. 1; nothing while
// journaling is off.
int cdbjClientSaveConfig();

// The `journal` field of `it` (a row of `cdbjournal`) is changed: 1 while
// turning journaling off waits for the user's confirmation, else 0 and the
// switch taken.
int cdbjClientUpdateState(smdb_iterator& it);

// Fills the `cdbjournal_dyn` row of `it` with the state and the last event;
// 0.
int cdbjClientGetState(smdb_iterator& it);

// The broker's start-up: nothing is pending in this client.
void cdbjClientRecoverPending();

// Hunts for the service by `name` with the client's own hunt signal (the
// subscription to "cdbJournal" calls it with the name's path).
void cdbjClientHunt(const char* name);

// The handlers of the client's hunt, attach and start-up time-out signals
// (the broker's dispatcher calls them; 0: the loop frees the signal). Each
// takes only the buffer the client handed to the kernel for it; any other
// signal of its number, whoever sent it, raises cdbj_unhandled_sig and
// changes nothing.
int cdbjClientHuntCB(ose::SIGNAL* sig, uint32_t);
int cdbjClientAttachCB(ose::SIGNAL* sig, uint32_t);
int cdbjClientTimeoutCB(ose::SIGNAL* sig, uint32_t);

// Reads the service's entries in order and applies each (only in
// recovering); ends connected, or initial when the service died.
void cdbjClientRecover(cdbjClientStateInfo_t* info);

// Applies one entry signal to the stored tables, past every owner and
// without a new entry: the operation's result, or -1 when it was not run.
int cdbjClientApplyChange(ose::SIGNAL* entry);

}  // namespace cairn::cdbjournal
