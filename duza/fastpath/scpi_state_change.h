// The set state of the entities whose deactivation aborts their sessions in
// the TTE (service groups and real services): one entity or all in turn, a
// Glob per entity with sessions, the quiesce watchdog asking again until
// the TTE reports them released. `Kind` names the entity's words, table,
// context and its Glob key.
#pragma once

#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_main.h"
#include "duza/mgmt/scpitlv.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14_commands.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "scpivs_support.h"

namespace duza::scpistate {

// The first word of the request's state action element; a value other than these two is answered
// with status 4.
constexpr uint32_t kActionUp = 0;
constexpr uint32_t kActionDown = 1;
// Only its presence counts. It is read for a request that names one entity; walkAll always passes
// false for it.
constexpr uint16_t kTlvSkipAbort = 54;

template <typename Kind>
scpiframe_StateMachine& context(fp_GlobalData* gd) {
  // One context per kind is enough because one request of a kind is in work at a time, so its
  // state and entityId belong to that request.
  return gd->requestContexts[Kind::kKind];
}

template <typename Kind>
void stateTrace(uint32_t id, const char* outcome) {
  scpivs::trace(std::string("Set state ") + Kind::kName + ", " + Kind::kId + "=" + std::to_string(id) + outcome);
}

template <typename Kind>
void stateEvent(uint32_t id, const char* state) {
  loadmod::genevent(&Kind::stateEvent(), int(id), state);
}

template <typename Kind>
void processGlobAbortViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*);

// Drops the entity's pooled and idle server sessions and asks the TTE to
// abort the others (`start`: the first time).
template <typename Kind>
void sendGlobAbort(fp_GlobalData* gd, uint32_t id, bool start) {
  // Runs again on each repeat from the quiesce watchdog, not just on the first Glob.
  Kind::disableSessions(gd, id);
  const GlobCmd cmd = c14GlobAbort(C14ChipNum::TTE, start, Kind::globKey(id), Kind::kGlobMask);
  gd->vi->cmdSendGuts(cmd.bytes, GlobCmd::kBytes, processGlobAbortViResponse<Kind>, gd, nullptr, 0, 0, nullptr);
}

// Moves entity `id` towards `action`; `done` turns false while its
// sessions are being aborted, `status` 4 for an unknown action.
template <typename Kind>
void processStateChange(fp_GlobalData* gd, uint32_t id, uint32_t action, bool skipAbort, bool& done, uint32_t& status) {
  // Not checked for null: callers make sure that the entity is configured first.
  auto* entry = Kind::get(gd->tables, id);
  // Going up takes effect at once from any state and leaves `done` true, so the request is
  // answered without waiting for the TTE.
  if (action == kActionUp) {
    stateEvent<Kind>(id, "Up");
    stateTrace<Kind>(id, " ACTIVE");
    entry->state = ACTIVE;
    return;
  }
  if (action != kActionDown) {
    scpivs::warn(__LINE__, std::string(Kind::kId) + " unexpected set stat action", Kind::kModule);
    status = 4;
    return;
  }
  switch (entry->state) {
    case INACTIVE:
      stateEvent<Kind>(id, "Down");
      stateTrace<Kind>(id, " INACTIVE (no change)");
      return;
    case ACTIVE:
    // An entity already deactivating is treated like an active one, and a new abort is started for
    // it.
    case DEACTIVATING:
      if (skipAbort || !gd->globAbort) {
        entry->state = INACTIVE;
        stateEvent<Kind>(id, "Down");
        stateTrace<Kind>(id, " INACTIVE (skip glob abort)");
        return;
      }
      stateTrace<Kind>(id, " DEACTIVATING");
      entry->state = DEACTIVATING;
      // Makes finish hold the answer back; processGlobAbortViResponse sets INACTIVE and carries on
      // from there.
      done = false;
      sendGlobAbort<Kind>(gd, id, true);
      return;
    default: scpivs::fatal(__LINE__, std::string("Unknown ") + Kind::kName + " state", Kind::kModule); return;
  }
}

// The state change, and the entry printed after it when debugging.
template <typename Kind>
void changeState(fp_GlobalData* gd, uint32_t id, uint32_t action, bool skipAbort, bool& done, uint32_t& status) {
  processStateChange<Kind>(gd, id, action, skipAbort, done, status);
  if (scpivs::dumpsEntries(gd)) Kind::dump(gd, id);
}

// Answers unless an entity's sessions are still being aborted.
template <typename Kind>
void finish(fp_GlobalData* gd, bool done, uint32_t status) {
  // A status other than 0 is answered even if `done` is false. Otherwise the context is parked in
  // kAwaitingAbort, the state that both the Glob response and the watchdog insist on. The Glob has
  // already been sent by now, so its response must not be handled before this assignment.
  if (status != 0 || done) {
    scpiframe_sendResponse(gd, Kind::kKind, status);
  } else {
    context<Kind>(gd).state = Kind::kAwaitingAbort;
  }
}

// The configured entities from `first` on, while none waits and all went
// well.
template <typename Kind>
void walkAll(fp_GlobalData* gd, uint32_t first, uint32_t action) {
  bool done = true;
  uint32_t status = 0;
  // Stops at the first entity that has to wait; the Glob response resumes with the id after it.
  // With 0 and 3 configured, active and needing an abort, the walk from 0 parks on 0, the walk
  // from 1 skips to 3 and parks, and the walk from 4 finds nothing and answers with status 0.
  for (uint32_t id = first; id <= Kind::kMaxId && done && status == 0; ++id) {
    if (Kind::get(gd->tables, id) == nullptr) continue;
    // Recorded before the change because the response and the watchdog take the entity from the
    // context, not from an argument.
    context<Kind>(gd).entityId = id;
    changeState<Kind>(gd, id, action, false, done, status);
  }
  finish<Kind>(gd, done, status);
}

inline const uint8_t* stateAction(ose::SIGNAL* r, const char* module) {
  const uint8_t* action = scpivs::tlvValue(r, kScpiTlvStateAction, 4);
  if (action == nullptr) scpivs::warn(__LINE__, "State Action Not Found", module);
  return action;
}

template <typename Kind>
void setStateOne(fp_GlobalData* gd, ose::SIGNAL* r, uint32_t id) {
  // The range is tested first, so the table is never asked for an id above kMaxId. Such an id is
  // answered with 4, one in range but not configured with 2.
  if (id > Kind::kMaxId || Kind::get(gd->tables, id) == nullptr) {
    scpivs::warn(__LINE__, std::string(Kind::kName) + " Not Configured: " + Kind::kId + "=" + std::to_string(id),
                 Kind::kModule);
    scpiframe_sendResponse(gd, Kind::kKind, id > Kind::kMaxId ? 4 : 2);
    return;
  }
  context<Kind>(gd).entityId = id;
  const uint8_t* action = stateAction(r, Kind::kModule);
  if (action == nullptr) {
    scpiframe_sendResponse(gd, Kind::kKind, 4);
    return;
  }
  bool done = true;
  uint32_t status = 0;
  changeState<Kind>(gd, id, ose::get32(action, 0), scpivs::tlvPresent(r, kTlvSkipAbort), done, status);
  finish<Kind>(gd, done, status);
}

// The set-state request in work.
template <typename Kind>
void setState(fp_GlobalData* gd, ose::SIGNAL* r) {
  const auto* msg = reinterpret_cast<const uint8_t*>(r);
  // The opaque data is only tested for here, hence the null outputs; scpiframe_sendResponse copies
  // it into the answer. An id element takes precedence over "all of kind", which is looked at only
  // when there is no id.
  if (const int rc = scpitlv_GetTLV(msg, ose::sigsize(&r), kScpiTlvOpaque, nullptr, nullptr); rc != SCPITLV_OK) {
    scpivs::warn(__LINE__, "SCPI Opaque Data Not Found: tlvRtn=" + std::to_string(rc), Kind::kModule);
    scpiframe_sendResponse(gd, Kind::kKind, 4);
  } else if (const uint8_t* id = scpivs::tlvValue(r, Kind::kIdTag, 4)) {
    setStateOne<Kind>(gd, r, ose::get32(id, 0));
  } else if (!scpivs::tlvPresent(r, kScpiTlvAllOfKind)) {
    scpivs::warn(__LINE__, std::string(Kind::kName) + " set state type unknown", Kind::kModule);
    scpiframe_sendResponse(gd, Kind::kKind, 4);
  } else if (const uint8_t* action = stateAction(r, Kind::kModule)) {
    walkAll<Kind>(gd, 0, ose::get32(action, 0));
  } else {
    scpiframe_sendResponse(gd, Kind::kKind, 4);
  }
}

template <typename Kind>
void processQuiesceTimeout(fp_GlobalData* gd) {
  // The request is still in work here and its entity still DEACTIVATING. The repeated Glob ends in
  // the same response handler, which sets the timer again if sessions remain, so the cycle lasts
  // until all are released.
  fp_cancelQuiesceWatchdogTimer(gd);
  const scpiframe_StateMachine& c = context<Kind>(gd);
  if (c.state != Kind::kAwaitingAbort) {
    scpivs::fatal(__LINE__, Kind::kQuiesceStateText, Kind::kModule);
    return;
  }
  sendGlobAbort<Kind>(gd, c.entityId, false);
}

template <typename Kind>
void processGlobAbortViResponse(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  scpiframe_StateMachine& c = context<Kind>(gd);
  if (c.state != Kind::kAwaitingAbort) {
    vi->respRelease();
    scpivs::fatal(__LINE__, "Unexpected state=" + std::to_string(c.state), Kind::kModule);
    return;
  }
  uint32_t header = 0;
  // Copied out before checkReturn is given the response, so the test for released sessions needs
  // only the copy.
  resp->word(C14RespWrap::kMsgOffset, header);
  if (!scpivs::checkReturn(vi, resp, C14CmdCode::GLOBR, "Glob Command", Kind::kModule)) return;
  if (!c14GlobAllReleased(header)) {
    fp_setQuiesceWatchdogTimer(processQuiesceTimeout<Kind>, gd);
    return;
  }
  const uint32_t id = c.entityId;
  Kind::get(gd->tables, id)->state = INACTIVE;
  stateEvent<Kind>(id, "Down");
  stateTrace<Kind>(id, " INACTIVE");
  // The request in work still tells one entity from all, by the same precedence as in setState, so
  // it must stay held until the answer. Only a Down leads to a Glob, which is why the walk resumes
  // with kActionDown.
  if (scpivs::tlvValue(c.inWork, Kind::kIdTag, 4) == nullptr && scpivs::tlvPresent(c.inWork, kScpiTlvAllOfKind)) {
    walkAll<Kind>(gd, id + 1, kActionDown);
  } else {
    scpiframe_sendResponse(gd, Kind::kKind, 0);
  }
}

}  // namespace duza::scpistate
