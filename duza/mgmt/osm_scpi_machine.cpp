// The SCPI state machine's callbacks and its table.
#include "duza/mgmt/osm_scpi_machine.h"

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_scpi_messages.h"
#include "duza/mgmt/osm_slices.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"

namespace duza {

namespace {

// A level-1 debug line: every line here is posted with handleSyslogOut(1).
duzaOstringstream& line(int at) { return osm_syslogLine(1, __FILE__, at) << oDec; }

// A response as the callbacks read it: only as far as its signal reaches.
struct Reply {
  const uint8_t* msg;
  uint32_t bytes;
  bool all;  // bit 31 of the transaction word: every entity of the kind
  uint32_t status;
};

// The value of `tag` when it holds at least `needed` bytes; a shorter one
// counts as absent, so nothing is read past it.
const uint8_t* tlv_value(const Reply& reply, uint16_t tag, uint16_t needed) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (scpitlv_GetTLV(reply.msg, reply.bytes, tag, &length, &value) != SCPITLV_OK || length < needed) return nullptr;
  return value;
}

using Action = void (*)(osmscpisl_SliceInfo& slice, const Reply& reply);

struct Handling {
  const char* text;  // the callback's text in its events
  Action success;
  Action revert = nullptr;  // set state: a refusal undoes the transition instead of ending the process
  const char* opening = nullptr;
  const char* statusLine = nullptr;
};

void back_to_idle(osmscpisl_SliceInfo& slice) {
  slice.cancelSliceTimer();
  slice.scpiSmState = OSMSCPISL_SMSTATE_IDLE;
}

int take_response(osmscpisl_SliceInfo* slice, ose::SIGNAL** response, const Handling& handling) {
  if (handling.opening != nullptr) {
    line(__LINE__) << handling.opening;
    handleSyslogOut(1, oOut);
  }
  Reply reply{reinterpret_cast<const uint8_t*>(*response), uint32_t(ose::sigsize(response)), false, 0};
  const uint8_t* opaque = tlv_value(reply, kScpiTlvOpaque, 4);
  if (opaque == nullptr) {
    OSM_RAISE(duza_osm_missing_opaque_data, handling.text);
    osmErrHandler::errOsmFatal();
    return 0;
  }
  const uint32_t transaction = ose::get32(opaque, 0);
  if (transaction != slice->opaqueData) {
    OSM_RAISE(duza_osm_unexpected_sync_response, handling.text);
    osmErrHandler::errOsmFatal();
    return 0;
  }
  slice->opaqueData = kOsmNoOpaqueData;
  reply.all = (transaction & kOsmOpaqueAllEntities) != 0;
  const uint8_t* status = tlv_value(reply, kScpiTlvStatus, 4);
  if (status == nullptr) {
    OSM_RAISE(duza_osm_no_response_from_scpi, handling.text);
    osmErrHandler::errOsmFatal();
    back_to_idle(*slice);
    return 0;
  }
  reply.status = ose::get32(status, 0);
  if (handling.statusLine != nullptr) {
    line(__LINE__) << handling.statusLine << oHex << reply.status;
    handleSyslogOut(1, oOut << oDec);
  }
  if (reply.status != 0) {
    OSM_RAISE(duza_osm_error_response_from_scpi, handling.text, int(reply.status));
    if (handling.revert != nullptr) {
      handling.revert(*slice, reply);
    } else {
      osmErrHandler::errOsmFatal();
    }
  } else {
    handling.success(*slice, reply);
  }
  back_to_idle(*slice);
  return 0;
}

void commit_if_in_flight(osmscpisl_SliceInfo& slice) {
  if (slice.inFlightPeBlock.valid != 0) slice.commitInFlightPeBlock();
}

// A health-check report of the slice's registry; a slice outside a
// registry has no one to tell.
void report(osmscpisl_SliceInfo& slice, uint32_t vsId, uint32_t tteGroupId, bool force) {
  if (slice.owner != nullptr) slice.owner->sendVSSliceInfoToSHC(vsId, tteGroupId, force);
}

bool active(osmscpisl_SliceInfo& slice, uint32_t vsId) {
  return slice.vsGetState(vsId) == OSMSCPISL_ENTITY_STATE_ACTIVE;
}

// Initial configure of a virtual service: its forwarding ids from the
// slice; it stays inactive, so nobody is told yet.
void initial_vs(osmscpisl_SliceInfo& slice, const Reply& reply) {
  const uint32_t id = slice.currentEntityId;
  slice.vsAdd(id);
  osmscpisl_vsEntityInfo* vs = slice.vsData(id);
  if (const uint8_t* nsh = tlv_value(reply, kScpiTlvSessionHandle, 4); nsh == nullptr) {
    OSM_RAISE(duza_osm_missing_tlv, "no new session handle in VS config response");
    osmErrHandler::errOsmFatal();
  } else {
    vs->nsh = ose::get32(nsh, 0);
    line(__LINE__) << "Initial config VS callback nsh=" << vs->nsh;
    handleSyslogOut(1, oOut);
  }
  if (const uint8_t* np = tlv_value(reply, kScpiTlvNpId, 4); np == nullptr) {
    OSM_RAISE(duza_osm_missing_tlv, "no NP ID in VS config response");
    osmErrHandler::errOsmFatal();
  } else {
    vs->npId = ose::get16(np, 0);
    vs->npPortId = ose::get16(np, 2);
  }
  commit_if_in_flight(slice);
  vs->tteGroupId = slice.currentTteGroup;
  line(__LINE__) << "Initial config VS callback ttId=" << oHex << vs->tteGroupId;
  handleSyslogOut(1, oOut << oDec);
}

// A modified virtual service: the health-check process hears of it when
// its forwarding (session handle, NP ids, TTE group) changed while active.
void changed_vs(osmscpisl_SliceInfo& slice, const Reply& reply) {
  const uint32_t id = slice.currentEntityId;
  osmscpisl_vsEntityInfo* vs = slice.vsData(id);
  if (vs == nullptr) {
    commit_if_in_flight(slice);
    return;
  }
  bool changed = false;
  if (const uint8_t* nsh = tlv_value(reply, kScpiTlvSessionHandle, 4); nsh != nullptr) {
    const uint32_t fresh = ose::get32(nsh, 0);
    changed = vs->nsh != fresh;
    line(__LINE__) << "New Session Handle changed.\nConfig VS callback old nsh=" << vs->nsh << " new nsh=" << fresh;
    handleSyslogOut(1, oOut);
    vs->nsh = fresh;
  }
  if (const uint8_t* np = tlv_value(reply, kScpiTlvNpId, 4); np != nullptr) {
    const uint16_t npId = ose::get16(np, 0);
    const uint16_t npPortId = ose::get16(np, 2);
    if (!changed && (vs->npId != npId || vs->npPortId != npPortId)) {
      changed = true;
      line(__LINE__) << "TTE NpId or npPortId changed.";
      handleSyslogOut(1, oOut);
    }
    vs->npId = npId;
    vs->npPortId = npPortId;
  }
  if (!changed) changed = vs->tteGroupId != slice.currentTteGroup;
  line(__LINE__) << oHex << "Config VS callback old ttId=" << vs->tteGroupId << " new ttId=" << slice.currentTteGroup;
  handleSyslogOut(1, oOut << oDec);
  vs->tteGroupId = slice.currentTteGroup;
  commit_if_in_flight(slice);
  if (active(slice, id) && changed) report(slice, id, vs->tteGroupId, false);
}

void remove_vs(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    for (uint32_t id = 0; id <= kOsmMaxVsId; ++id) {
      if (!slice.vsExist(id) || !active(slice, id)) continue;
      const uint32_t tteGroupId = slice.vsData(id)->tteGroupId;
      slice.deallocatePeBlock(OSMSCPISL_CFG_ENTITY_VS, {id});
      slice.vsRemove(id);
      report(slice, id, tteGroupId, true);
    }
    slice.deallocatePeBlockAll(OSMSCPISL_CFG_ENTITY_VS);
    slice.vsRemoveAll();
    return;
  }
  const uint32_t id = slice.currentEntityId;
  const bool wasActive = active(slice, id);
  const uint32_t tteGroupId = wasActive ? slice.vsData(id)->tteGroupId : 0;
  commit_if_in_flight(slice);
  slice.vsRemove(id);
  if (wasActive) report(slice, id, tteGroupId, true);
}

void remove_sg(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    slice.deallocatePeBlockAll(OSMSCPISL_CFG_ENTITY_SG);
    slice.sgRemoveAll();
    return;
  }
  commit_if_in_flight(slice);
  slice.sgRemove(slice.currentEntityId);
}

void settle_vs(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    slice.vsSetStableState();
    for (uint32_t id = 0; id <= kOsmMaxVsId; ++id)
      if (slice.vsExist(id)) report(slice, id, slice.vsData(id)->tteGroupId, true);
    return;
  }
  const uint32_t id = slice.currentEntityId;
  slice.vsSetStableState(id);
  if (slice.vsExist(id)) report(slice, id, slice.vsData(id)->tteGroupId, true);
}

void configure_sblock(osmscpisl_SliceInfo& slice, const Reply& reply) {
  const uint8_t* sblock = tlv_value(reply, kScpiTlvSBlock, 8);
  if (sblock == nullptr) return;
  const uint32_t base = ose::get32(sblock, 0);
  const uint32_t length = ose::get32(sblock, 4);
  line(__LINE__) << oHex << "SBlock base=" << base << " length=" << length;
  handleSyslogOut(1, oOut << oDec);
  slice.initSBlock(base, length);
}

void nothing(osmscpisl_SliceInfo& /*slice*/, const Reply& /*reply*/) {}

// The per-kind actions, one entity or (bit 31) all of the kind.
#define OSM_KIND_ACTIONS(kind)                                                                                    \
  void add_##kind(osmscpisl_SliceInfo& slice, const Reply& /*reply*/) { slice.kind##Add(slice.currentEntityId); } \
  void remove_##kind(osmscpisl_SliceInfo& slice, const Reply& reply) {                                            \
    if (reply.all) {                                                                                              \
      slice.kind##RemoveAll();                                                                                    \
    } else {                                                                                                      \
      slice.kind##Remove(slice.currentEntityId);                                                                  \
    }                                                                                                             \
  }                                                                                                               \
  void settle_##kind(osmscpisl_SliceInfo& slice, const Reply& reply) {                                            \
    if (reply.all) {                                                                                              \
      slice.kind##SetStableState();                                                                               \
    } else {                                                                                                      \
      slice.kind##SetStableState(slice.currentEntityId);                                                          \
    }                                                                                                             \
  }                                                                                                               \
  void revert_##kind(osmscpisl_SliceInfo& slice, const Reply& reply) {                                            \
    if (reply.all) {                                                                                              \
      slice.kind##RevertStableState();                                                                            \
    } else {                                                                                                      \
      slice.kind##RevertStableState(slice.currentEntityId);                                                       \
    }                                                                                                             \
  }
OSM_KIND_ACTIONS(rs)
OSM_KIND_ACTIONS(pp)
OSM_KIND_ACTIONS(qp)
#undef OSM_KIND_ACTIONS

void add_sg(osmscpisl_SliceInfo& slice, const Reply& /*reply*/) {
  slice.sgAdd(slice.currentEntityId);
  commit_if_in_flight(slice);
}
void commit_sg(osmscpisl_SliceInfo& slice, const Reply& /*reply*/) { commit_if_in_flight(slice); }
void settle_sg(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    slice.sgSetStableState();
  } else {
    slice.sgSetStableState(slice.currentEntityId);
  }
}
void revert_sg(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    slice.sgRevertStableState();
  } else {
    slice.sgRevertStableState(slice.currentEntityId);
  }
}
void revert_vs(osmscpisl_SliceInfo& slice, const Reply& reply) {
  if (reply.all) {
    slice.vsRevertStableState();
  } else {
    slice.vsRevertStableState(slice.currentEntityId);
  }
}
void deconfigure_sblock(osmscpisl_SliceInfo& slice, const Reply& /*reply*/) { slice.deinitSBlock(); }

int expire(osmscpisl_SliceInfo* slice, const char* family) {
  OSM_RAISE(duza_osm_slice_timeout, family);
  osmErrHandler::errOsmFatal();
  slice->opaqueData = kOsmNoOpaqueData;
  slice->scpiSmState = OSMSCPISL_SMSTATE_IDLE;
  return 0;
}

int async_set_state(const char* kind) {
  OSM_RAISE(duza_osm_unexpected_async_set_state, kind);
  osmErrHandler::errOsmFatal();
  return 0;
}

}  // namespace

// The callbacks under the names the events and traces give them.
#define OSM_RESPONSE_CALLBACK(name, ...)                         \
  int name(osmscpisl_SliceInfo* slice, ose::SIGNAL** response) { \
    static const Handling kHandling{__VA_ARGS__};                \
    return take_response(slice, response, kHandling);            \
  }
OSM_RESPONSE_CALLBACK(initcfgrespwait_ConfigureRSCallback, "initial config RS callback", add_rs)
OSM_RESPONSE_CALLBACK(initcfgrespwait_ConfigureSGCallback, "initial config SG callback", add_sg)
OSM_RESPONSE_CALLBACK(initcfgrespwait_ConfigurePPCallback, "initial config PP callback", add_pp)
OSM_RESPONSE_CALLBACK(initcfgrespwait_ConfigureQPCallback, "initial config QP callback", add_qp)
OSM_RESPONSE_CALLBACK(initcfgrespwait_ConfigureVSCallback, "initial config VS callback", initial_vs)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigureRSCallback, "config RS callback", nothing)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigureSGCallback, "config SG callback", commit_sg)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigurePPCallback, "config PP callback", nothing)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigureQPCallback, "config QP callback", nothing)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigureVSCallback, "config VS callback", changed_vs)
OSM_RESPONSE_CALLBACK(cfgrespwait_ConfigureSBlockCallback, "config SBlock callback", configure_sblock, nullptr,
                      "Callback for config SBlock", "SBlock config response status=")
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigureRSCallback, "deconfig RS callback", remove_rs)
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigureSGCallback, "deconfig SG callback", remove_sg)
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigurePPCallback, "deconfig PP callback", remove_pp)
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigureQPCallback, "deconfig QP callback", remove_qp)
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigureVSCallback, "deconfig VS callback", remove_vs)
OSM_RESPONSE_CALLBACK(decfgrespwait_DeconfigureSBlockCallback, "deconfig SBlock callback", deconfigure_sblock, nullptr,
                      "Callback for deconfig SBlock", "SBlock deconfig response status=")
OSM_RESPONSE_CALLBACK(setstaterespwait_SetstateRSCallback, "set state RS callback", settle_rs, revert_rs)
OSM_RESPONSE_CALLBACK(setstaterespwait_SetstateSGCallback, "set state SG callback", settle_sg, revert_sg)
OSM_RESPONSE_CALLBACK(setstaterespwait_SetstatePPCallback, "set state PP callback", settle_pp, revert_pp)
OSM_RESPONSE_CALLBACK(setstaterespwait_SetstateQPCallback, "set state QP callback", settle_qp, revert_qp)
OSM_RESPONSE_CALLBACK(setstaterespwait_SetstateVSCallback, "set state VS callback", settle_vs, revert_vs)
OSM_RESPONSE_CALLBACK(respwait_AddRangesPIPPCallback, "add ranges PIPP callback", nothing)
OSM_RESPONSE_CALLBACK(respwait_DeleteRangesPIPPCallback, "delete ranges PIPP callback", nothing)
OSM_RESPONSE_CALLBACK(dlerespwait_CopyMemoryChunkCallback, "copy SBlock chunk callback", nothing)
#undef OSM_RESPONSE_CALLBACK

int initcfgrespwait_SCPITimerExpiry(osmscpisl_SliceInfo* slice, osmTimerNode* /*node*/) {
  return expire(slice, "initial config");
}
int cfgrespwait_SCPITimerExpiry(osmscpisl_SliceInfo* slice, osmTimerNode* /*node*/) { return expire(slice, "config"); }
int decfgrespwait_SCPITimerExpiry(osmscpisl_SliceInfo* slice, osmTimerNode* /*node*/) {
  return expire(slice, "deconfig");
}
int setstaterespwait_SCPITimerExpiry(osmscpisl_SliceInfo* slice, osmTimerNode* /*node*/) {
  return expire(slice, "set state");
}
int dlerespwait_SCPITimerExpiry(osmscpisl_SliceInfo* slice, osmTimerNode* /*node*/) {
  return expire(slice, "DLE access");
}

int anystate_AsyncSetStateRSCallback(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** /*response*/) {
  return async_set_state("RS");
}
int anystate_AsyncSetStateSGCallback(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** /*response*/) {
  return async_set_state("SG");
}
int anystate_AsyncSetStatePPCallback(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** /*response*/) {
  return async_set_state("PP");
}
int anystate_AsyncSetStateQPCallback(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** /*response*/) {
  return async_set_state("QP");
}
int anystate_AsyncSetStateVSCallback(osmscpisl_SliceInfo* /*slice*/, ose::SIGNAL** /*response*/) {
  return async_set_state("VS");
}

namespace {

// Columns of a row (the response columns at [column - 1]).
constexpr uint32_t kCfgRs = 1, kSetRs = 2, kDecfgRs = 3, kCfgSg = 4, kSetSg = 5, kDecfgSg = 6, kCfgPp = 7, kSetPp = 8,
                   kDecfgPp = 9, kCfgQp = 10, kSetQp = 11, kDecfgQp = 12, kCfgVs = 13, kSetVs = 14, kDecfgVs = 15,
                   kAddRanges = 16, kDeleteRanges = 17, kCfgSBlock = 18, kDecfgSBlock = 19, kCopyMemory = 20;

struct Cell {
  uint32_t column;
  osmscpisl_ResponseCallback callback;
};

// A wait row: the asynchronous set-state cells, then its own response and
// its expiry.
constexpr osmscpisl_smStateCallback wait_row(Cell own, osmscpisl_TimerCallback expiry) {
  osmscpisl_smStateCallback row;
  row.responses[kSetRs - 1] = anystate_AsyncSetStateRSCallback;
  row.responses[kSetSg - 1] = anystate_AsyncSetStateSGCallback;
  row.responses[kSetPp - 1] = anystate_AsyncSetStatePPCallback;
  row.responses[kSetQp - 1] = anystate_AsyncSetStateQPCallback;
  row.responses[kSetVs - 1] = anystate_AsyncSetStateVSCallback;
  if (own.callback != nullptr) row.responses[own.column - 1] = own.callback;
  row.timerExpiry = expiry;
  return row;
}

// The idle row: the work item, and the set-state responses that no wait
// expects.
constexpr osmscpisl_smStateCallback idle_row() {
  osmscpisl_smStateCallback row = wait_row({0, nullptr}, nullptr);
  row.workQueue = idle_WorkQueueCallback;
  return row;
}

}  // namespace

const osmscpisl_smStateCallback osmscpism_StateRows[OSMSCPISL_SMSTATE_END_STATE] = {
    idle_row(),
    wait_row({kCfgRs, initcfgrespwait_ConfigureRSCallback}, initcfgrespwait_SCPITimerExpiry),
    wait_row({kCfgSg, initcfgrespwait_ConfigureSGCallback}, initcfgrespwait_SCPITimerExpiry),
    wait_row({kCfgPp, initcfgrespwait_ConfigurePPCallback}, initcfgrespwait_SCPITimerExpiry),
    wait_row({kCfgQp, initcfgrespwait_ConfigureQPCallback}, initcfgrespwait_SCPITimerExpiry),
    wait_row({kCfgVs, initcfgrespwait_ConfigureVSCallback}, initcfgrespwait_SCPITimerExpiry),
    wait_row({kCfgRs, cfgrespwait_ConfigureRSCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kCfgSg, cfgrespwait_ConfigureSGCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kCfgPp, cfgrespwait_ConfigurePPCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kCfgQp, cfgrespwait_ConfigureQPCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kCfgVs, cfgrespwait_ConfigureVSCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kCfgSBlock, cfgrespwait_ConfigureSBlockCallback}, cfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgRs, decfgrespwait_DeconfigureRSCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgSg, decfgrespwait_DeconfigureSGCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgPp, decfgrespwait_DeconfigurePPCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgQp, decfgrespwait_DeconfigureQPCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgVs, decfgrespwait_DeconfigureVSCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kDecfgSBlock, decfgrespwait_DeconfigureSBlockCallback}, decfgrespwait_SCPITimerExpiry),
    wait_row({kSetRs, setstaterespwait_SetstateRSCallback}, setstaterespwait_SCPITimerExpiry),
    wait_row({kSetSg, setstaterespwait_SetstateSGCallback}, setstaterespwait_SCPITimerExpiry),
    wait_row({kSetPp, setstaterespwait_SetstatePPCallback}, setstaterespwait_SCPITimerExpiry),
    wait_row({kSetQp, setstaterespwait_SetstateQPCallback}, setstaterespwait_SCPITimerExpiry),
    wait_row({kSetVs, setstaterespwait_SetstateVSCallback}, setstaterespwait_SCPITimerExpiry),
    wait_row({kCopyMemory, dlerespwait_CopyMemoryChunkCallback}, dlerespwait_SCPITimerExpiry),
    wait_row({kAddRanges, respwait_AddRangesPIPPCallback}, dlerespwait_SCPITimerExpiry),
    wait_row({kDeleteRanges, respwait_DeleteRangesPIPPCallback}, dlerespwait_SCPITimerExpiry),
};

extern const osmscpisl_smStateCallback* const osmscpisl_CallbackTable = osmscpism_StateRows;

void osmscpism_EnterWaitState(osmscpisl_SliceInfo* slice, uint32_t state) {
  slice->scpiSmState = state;
  slice->startSliceTimer(kOsmSliceResponseSeconds);
}

void osmscpism_RecoverAllocatePeBlockFailure(osmscpisl_SliceInfo* slice) {
  OSM_RAISE(duza_osm_unexpected_internal_app_error, "peBlock memory allocation failure");
  osmErrHandler::errOsmFatal();
  if (!slice->defragmentSBlock()) slice->reallocateSBlock();
}

}  // namespace duza
