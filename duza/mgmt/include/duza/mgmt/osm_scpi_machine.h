// The SCPI state machine of a forwarding slice: at most one request in
// flight, a wait state per kind of request, and the callbacks that take its
// response (checked against the request's transaction word), update the
// slice's entities and policy memory, tell the health-check liaison of
// virtual services whose forwarding changed, and return to idle.
//
// Anything unexpected from the slice is an internal error: an event, then
// the fatal action. The one exception is a refused set state, which undoes
// the entity's transition and goes on.
#pragma once

#include <cstdint>

#include "duza/mgmt/osm_slice_info.h"

namespace duza {

// The states (values of scpiSmState).
enum : uint32_t {
  OSMSCPISL_SMSTATE_INITIAL_CFG_RS_RESP_WAIT = 1,
  OSMSCPISL_SMSTATE_INITIAL_CFG_SG_RESP_WAIT = 2,
  OSMSCPISL_SMSTATE_INITIAL_CFG_PP_RESP_WAIT = 3,
  OSMSCPISL_SMSTATE_INITIAL_CFG_QP_RESP_WAIT = 4,
  OSMSCPISL_SMSTATE_INITIAL_CFG_VS_RESP_WAIT = 5,
  OSMSCPISL_SMSTATE_CFG_RS_RESP_WAIT = 6,
  OSMSCPISL_SMSTATE_CFG_SG_RESP_WAIT = 7,
  OSMSCPISL_SMSTATE_CFG_PP_RESP_WAIT = 8,
  OSMSCPISL_SMSTATE_CFG_QP_RESP_WAIT = 9,
  OSMSCPISL_SMSTATE_CFG_VS_RESP_WAIT = 10,
  OSMSCPISL_SMSTATE_CFG_SBLOCK_RESP_WAIT = 11,
  OSMSCPISL_SMSTATE_DECFG_RS_RESP_WAIT = 12,
  OSMSCPISL_SMSTATE_DECFG_SG_RESP_WAIT = 13,
  OSMSCPISL_SMSTATE_DECFG_PP_RESP_WAIT = 14,
  OSMSCPISL_SMSTATE_DECFG_QP_RESP_WAIT = 15,
  OSMSCPISL_SMSTATE_DECFG_VS_RESP_WAIT = 16,
  OSMSCPISL_SMSTATE_DECFG_SBLOCK_RESP_WAIT = 17,
  OSMSCPISL_SMSTATE_SET_STATE_RS_RESP_WAIT = 18,
  OSMSCPISL_SMSTATE_SET_STATE_SG_RESP_WAIT = 19,
  OSMSCPISL_SMSTATE_SET_STATE_PP_RESP_WAIT = 20,
  OSMSCPISL_SMSTATE_SET_STATE_QP_RESP_WAIT = 21,
  OSMSCPISL_SMSTATE_SET_STATE_VS_RESP_WAIT = 22,
  OSMSCPISL_SMSTATE_COPY_POLICY_MEMORY_CHUNK_WAIT = 23,
  OSMSCPISL_SMSTATE_ADD_RANGES_PIPP_RESP_WAIT = 24,
  OSMSCPISL_SMSTATE_DELETE_RANGES_PIPP_RESP_WAIT = 25,
  OSMSCPISL_SMSTATE_END_STATE = 26,
};

// Response TLVs the callbacks read (big-endian values).
inline constexpr uint16_t kScpiTlvSessionHandle = 26;  // 32-bit NSH
inline constexpr uint16_t kScpiTlvNpId = 29;           // 16-bit NP id, 16-bit NP port id
inline constexpr uint16_t kScpiTlvSBlock = 30;         // 32-bit base, 32-bit length

// How long a slice may leave a request unanswered: the longest the wheel
// holds (255 ticks of 5 s). A configure may wait on the slice for the
// policy compiler, so a healthy slow slice must never reach it; a hung one
// ends in the expiry's fatal action instead of holding the subscriber's
// work for ever.
inline constexpr uint32_t kOsmSliceResponseSeconds = 1275;

// The rows of the state machine, one per state.
extern const osmscpisl_smStateCallback osmscpism_StateRows[OSMSCPISL_SMSTATE_END_STATE];

// Enters the wait state of a request just sent and arms the slice timer
// for the response.
void osmscpism_EnterWaitState(osmscpisl_SliceInfo* slice, uint32_t state);

// The recovery of a new program for which the SBlock has no room: fatal;
// the item that failed is not retried.
void osmscpism_RecoverAllocatePeBlockFailure(osmscpisl_SliceInfo* slice);

}  // namespace duza
