// The management agent's plain functions, for procedural callers.
//
// The agent handle is an opaque 32-bit value (0: none). The results are
// those of the operations of cairn/embmgt/em_lib.h they forward to.
#pragma once

#include <cstdint>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/em_types.h"
#include "cairn/embmgt/transport.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {

// Creates and starts the agent of the calling process on its dispatcher,
// with a name-service client of its own (em_Init) or the given one;
// `userSignals` is a receive list (count, then numbers) or null. 0 when
// memory is exhausted.
uint32_t em_Init(utils::Dispatcher* dispatcher, uint32_t subRealm, const ose::SIGSELECT* userSignals);
uint32_t em_InitWithEzns(utils::Dispatcher* dispatcher, utils::EZNS* ezns, uint32_t subRealm,
                         const ose::SIGSELECT* userSignals);

// Withdraws every registration and destroys the agent.
void em_Cleanup(uint32_t handle);

// Replays every registration; the completion signal is taken and sent to the
// process when the last replay ends (at once when nothing is registered).
cairn_err em_replayTables(uint32_t handle, cairn_Signal_t** completion);

// Serves the calling process's dispatcher until the replay's completion
// (CAIRN_INIT_COMPLETE) comes back from the process itself. A signal no
// handler takes meanwhile is freed with a debug line naming `owner`.
void em_awaitReplay(utils::Dispatcher* dispatcher, const char* owner);

// Asks the broker to purge the stored rows of a sub-realm, and waits.
cairn_err em_purge(uint32_t handle, uint32_t subRealm);

// A push message to the user of the request from `pid` being served; result
// 4 means more follow.
cairn_err em_appPushMessage(uint32_t handle, ose::PROCESS pid, const char* text, cairn_err result, uint32_t value);

// The answer without fields to a kept request.
cairn_err em_sendResponse(uint32_t handle, cairn_Signal_t** request, cairn_err result);

// The broker's process (0 while none is known) and the default sub-realm.
ose::PROCESS em_getBrokerPid(uint32_t handle);
uint32_t em_getSubscriberRealm(uint32_t handle);

// Named-index resolution by the broker `broker` (2000 ms): the index of a
// name, or the name (at most 63 characters and a NUL, into 64 bytes) of an
// index. 45 when `broker` is 0, 36 when a text is missing, 41, 44.
cairn_err em_resolveName(ose::PROCESS broker, const char* table, const char* name, uint32_t subRealm, uint32_t* index);
cairn_err em_resolveIndex(ose::PROCESS broker, const char* table, uint32_t index, uint32_t subRealm, char* name);

// Completes a fragmented row request the dispatcher received: 1 when the
// signal in *sig is complete (possibly a new, heap-held one), 0 when it was
// not (the transport dropped or answered it; *sig is then null).
int em_receiveSigFragments(cairn_Signal_t** sig);

// A fixed set of tables under one registration type and sub-realm, reached
// by their number in the set.
struct em_Ktc {
  uint32_t handle;
  uint32_t count;
  em_RegType_t type;
  uint32_t subRealm;
  uint32_t* indexes;  // the agent's table indexes, `count` of them
};

// Makes a set of the tables of the null-terminated `props` (their indexes on
// the module heap); null when memory is exhausted. em_KtcFree releases it.
em_Ktc* em_KtcCreate(uint32_t handle, const em_TableProps_t* const* props, em_RegType_t type, uint32_t subRealm);
void em_KtcFree(em_Ktc* ktc);

// The operations of one table of the set; 33 for a number out of range.
cairn_err em_replay(em_Ktc* ktc, uint32_t table, cairn_Signal_t** completion);
cairn_err em_getRow(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request);
cairn_err em_nextRow(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request);
cairn_err em_createRow(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request);
cairn_err em_modifyRow(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request);
cairn_err em_deleteRow(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request);
cairn_err em_sendSignal(em_Ktc* ktc, uint32_t table, cairn_Signal_t** request, cairn_Signal_t** response);

}  // namespace cairn
