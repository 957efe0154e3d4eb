// The traffic-management kinds.

#include "hal/agent/utils/np4gsx/aso_tems_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hw/np4gs3/npdd.h"
#include "ose/bytes.h"

// Turns traffic-management objects into driver calls: the add and modify methods lay their fields
// out in a byte record and pass it on with a request header for the NP mask. Counter queries go
// the other way: asoQuery picks the driver call by the reply's signal number, queryResults adds
// the answer's words into the reply by a layout table, and queryDone may pass a policer request on
// to a counter set query. Subscriber slots are collected in memory first and reach the NPs only
// when the object is added or removed.
#define TM_TRACE(level, ...) HALTRACE(HAL_COMP_SM_TM, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

// Binds the trace component, so failedText must hold one conversion for the code and one for its
// name, in that order.
bool succeeded(uint32_t rc, const char* failedText) { return asoSucceeded(rc, HAL_COMP_SM_TM, failedText); }

}  // namespace

bool SvcMod_ASO_TmAttr_Object::asoAdd(np_mask_t npMask) {
  // The list is not owned or built here, so an add before it is set is refused instead of giving
  // the driver a null list.
  if (!attributeList) {
    TM_TRACE(HAL_LVL_ERR, "SvcMod_ASO_TmAttr_Object: add without object data!!");
    return false;
  }
  TM_TRACE(HAL_LVL_DEBUG, "SvcMod_ASO_TmAttr_Object: asoAdd");
  return succeeded(npdd::np_tems_attribute_configure(asoRequestHeader(*this, npMask), attributeCount, attributeList),
                   "SvcMod_ASO_TmAttr_Object: np_tems_attribute_configure, rc = 0x%X (%s)");
}

// ---------------------------------------------------------------------------
// Flow queues and policers

bool SvcMod_ASO_FlowQ_Object::asoAdd(np_mask_t npMask) {
  TM_TRACE(HAL_LVL_DEBUG, "SvcMod_ASO_FlowQ_Object: FlowQ asoAdd, tokenId: %u", tokenId);
  uint8_t record[kRecordBytes] = {};
  ose::put32(record, 0, tokenId);
  // The parameters follow the token id without a gap: parameter 0 lies at byte 4, parameter 2 at
  // byte 12.
  for (uint32_t i = 0; i < kParms; ++i) ose::put32(record, 4 + 4 * i, parms[i]);
  return succeeded(npdd::np_tems_flowQ_configure(asoRequestHeader(*this, npMask), 1, record),
                   "SvcMod_ASO_FlowQ_Object: np_tems_flowQ_configure failed, rc = 0x%X (%s)");
}

// An update differs from a configure record by the field mask at byte 4, which pushes the
// parameters to byte 8. The mask names every field, so all of parms must be valid here, not just
// the changed ones.
bool SvcMod_ASO_FlowQ_Object::asoModify(np_mask_t npMask) {
  TM_TRACE(HAL_LVL_DEBUG, "SvcMod_ASO_FlowQ_Object: FlowQ asoModify, tokenId: %u", tokenId);
  uint8_t update[kUpdateBytes] = {};
  ose::put32(update, 0, tokenId);
  ose::put32(update, 4, kEveryField);
  for (uint32_t i = 0; i < kParms; ++i) ose::put32(update, 8 + 4 * i, parms[i]);
  return succeeded(npdd::np_tems_flowQ_update(asoRequestHeader(*this, npMask), 1, update),
                   "SvcMod_ASO_FlowQ_Object: np_tems_flowQ_update failed, rc = 0x%X (%s)");
}

// Shared by add and modify, whose records have the same layout. Bytes 5 to 7 are not written, so
// the caller must hand in a zeroed record.
void SvcMod_ASO_Policer_Object::fill(uint8_t* record) const {
  ose::put32(record, 0, policerIndex);
  ose::put8(record, 4, mode);
  for (uint32_t i = 0; i < kParms; ++i) ose::put32(record, 8 + 4 * i, parms[i]);
}

bool SvcMod_ASO_Policer_Object::asoAdd(np_mask_t npMask) {
  TM_TRACE(HAL_LVL_DEBUG, "SvcMod_ASO_Policer_Object: Policer asoAdd, tokenId: %u", policerIndex);
  uint8_t record[kRecordBytes] = {};
  fill(record);
  return succeeded(npdd::np_tems_policer_configure(asoRequestHeader(*this, npMask), 1, record),
                   "SvcMod_ASO_Policer_Object: np_tems_policer_configure failed, rc = 0x%X (%s)");
}

bool SvcMod_ASO_Policer_Object::asoModify(np_mask_t npMask) {
  TM_TRACE(HAL_LVL_DEBUG, "SvcMod_ASO_Policer_Object: Policer asoModify, tokenId: %u", policerIndex);
  uint8_t record[kRecordBytes] = {};
  fill(record);
  return succeeded(npdd::np_tems_policer_update(asoRequestHeader(*this, npMask), 1, record),
                   "SvcMod_ASO_Policer_Object: np_tems_policer_update failed, rc = 0x%X (%s)");
}

// ---------------------------------------------------------------------------
// Flow control and discard probabilities

bool SvcMod_ASO_FcConfig_Object::asoAdd(np_mask_t npMask) {
  // The bytes count only once set is true; without this test an add would program whatever the
  // record holds by default.
  if (!record.set) {
    TM_TRACE(HAL_LVL_ERR, "SvcMod_ASO_FcConfig_Object: add without object data!!");
    return false;
  }
  const npdd::np_req_header_s header = asoRequestHeader(*this, npMask);
  uint32_t rc;
  // key.first selects the driver call and with it the way record.bytes is read, so the record must
  // have been filled for that same key. An unknown key sends nothing.
  switch (key.first) {
    case GLOBAL: rc = npdd::np_tems_fC_global_config(header, record.bytes); break;
    case INGRESS_FREEQ: rc = npdd::np_tems_fC_ingress_freeQ_config(header, record.bytes); break;
    case EGRESS_FREEQ: rc = npdd::np_tems_fC_egress_freeQ_config(header, record.bytes); break;
    case TNPQ: rc = npdd::np_tems_fC_tnpQ_config(header, 1, record.bytes); break;
    default: TM_TRACE(HAL_LVL_ERR, "Bogus key??? (%u)", key.first); return false;
  }
  return succeeded(rc, "SvcMod_ASO_FcConfig_Object: np_tems_xxx_config failed, rc = 0x%X (%s)");
}

bool SvcMod_ASO_DptConfig_Object::asoAdd(np_mask_t npMask) {
  if (!record.set) {
    TM_TRACE(HAL_LVL_ERR, "SvcMod_ASO_DptConfig_Object: add without object data!!");
    return false;
  }
  // The driver gets a plain 0 or 1: a key.second of 5 selects 1 just as 1 does.
  return succeeded(npdd::np_tems_fC_dpt_download(asoRequestHeader(*this, npMask), key.second ? 1 : 0, 1, record.bytes),
                   "SvcMod_ASO_DptConfig_Object: np_tems_fC_dpt_download failed, rc = 0x%X (%s)");
}

// ---------------------------------------------------------------------------
// Counter queries

namespace {

using TmQuery = SvcMod_ASO_TmCounterQuery_Object;

// The counter request: the token id and the clear flag.
constexpr uint32_t kCounterRequestBytes = 8;

// What a reply's answers need: the words of the NP's answer and the bytes
// of the reply; a pair of words (high, low) goes to a 64-bit field, or
// split into a 40-bit byte field and a 24-bit frame field.
struct PairTarget {
  // The high word comes first, so in {5, 6, 40, 48} word 5 of the answer (byte 20) is the high
  // half and word 6 (byte 24) the low half.
  uint32_t high, low;     // word numbers
  uint32_t offset;        // the 64-bit field, or the byte field
  // Offset 0 can stand for "not split" because the reply's signal number lies there, so no frame
  // field can.
  uint32_t framesOffset;  // 0: not split
};
// One row per reply signal; a new counter reply needs a row here and a case in asoQuery.
struct ReplyLayout {
  ose::SIGSELECT number;
  uint32_t replyBytes;
  PairTarget pairs[6];
  uint32_t pairCount;
};
// replyBytes must reach past the last field written: the flow queue row ends with a 64-bit field
// at 64, hence 72.
constexpr ReplyLayout kLayouts[] = {
    {TmQuery::kPolicerStats, 104, {{2, 3, 80, 0}, {4, 5, 88, 0}, {6, 7, 96, 0}}, 3},
    {TmQuery::kFlowQStats, 72, {{2, 3, 40, 48}, {4, 5, 56, 0}, {6, 7, 64, 0}}, 3},
    {TmQuery::kNpQueueStats,
     104,
     {{5, 6, 40, 48}, {3, 4, 56, 0}, {1, 2, 64, 0}, {11, 12, 72, 80}, {9, 10, 88, 0}, {7, 8, 96, 0}},
     6},
};

const ReplyLayout* layout_of(ose::SIGSELECT number) {
  for (const ReplyLayout& l : kLayouts)
    if (l.number == number) return &l;
  return nullptr;
}

// The answer must reach the highest word a pair names, whichever half that is. For the NP queue
// row this is word 12, so 13 words or 52 bytes; the flow queue row needs 8 words or 32 bytes.
uint32_t answer_bytes(const ReplyLayout& l) {
  uint32_t words = 0;
  for (uint32_t i = 0; i < l.pairCount; ++i) {
    const uint32_t last = l.pairs[i].high > l.pairs[i].low ? l.pairs[i].high : l.pairs[i].low;
    if (last + 1 > words) words = last + 1;
  }
  return 4 * words;
}

}  // namespace

// Reads the signal number from the first word of the signal that will be filled, and yields 0 when
// there is none. After queryDone clears the signals the kind is therefore lost.
ose::SIGSELECT TmQuery::replyNumber() const {
  const ose::SIGNAL* reply = replySig ? replySig : requestSig;
  return reply ? ose::get32(reply, 0) : 0;
}

bool TmQuery::asoQuery(np_mask_t npMask) {
  using Call = uint32_t (*)(const npdd::np_req_header_s&, uint32_t, const uint8_t*);
  // The three driver calls share one signature, so the switch only picks the function and the
  // request is built once below.
  Call call;
  switch (replyNumber()) {
    case kPolicerStats: call = npdd::np_tems_policer_queryCounters; break;
    case kFlowQStats: call = npdd::np_tems_flowQ_queryCounters; break;
    case kNpQueueStats: call = npdd::np_tems_fC_tnpQ_queryCounters; break;
    default: TM_TRACE(HAL_LVL_ERR, "SvcMod_ASO_TmCounterQuery_Object: bad sigNo??? = %u", replyNumber()); return false;
  }
  uint8_t request[kCounterRequestBytes] = {};
  ose::put32(request, 0, tokenId);
  ose::put8(request, 4, clear);
  return succeeded(call(asoRequestHeader(*this, npMask), 1, request),
                   "SvcMod_ASO_TmCounterQuery_Object: queryCounters, rc = 0x%X (%s)");
}

void TmQuery::queryResults(uint32_t length, const uint8_t* data) {
  TM_TRACE(HAL_LVL_DEBUG, "Ctrquery: query results - entry");
  // Without a signal there is nothing to fill; leaving early keeps this case from being traced as
  // an unknown reply type.
  if (!replySig && !requestSig) return;
  const ReplyLayout* l = layout_of(replyNumber());
  if (!l) {
    TM_TRACE(HAL_LVL_ERR, "Ctrquery: unknown resp type: %u????", replyNumber());
    return;
  }
  ose::SIGNAL* reply = asoReplyOf(*this, l->replyBytes, "Ctrquery: no reply", HAL_COMP_SM_TM);
  // Both checks come before the first add, so a short answer leaves the reply's counters untouched
  // instead of half summed.
  if (!reply || !asoAnswerHolds(*this, length, answer_bytes(*l), HAL_COMP_SM_TM)) return;
  for (uint32_t i = 0; i < l->pairCount; ++i) {
    const PairTarget& p = l->pairs[i];
    const uint32_t high = ose::get32(data, 4 * p.high), low = ose::get32(data, 4 * p.low);
    if (p.framesOffset)
      asoAdd24_40(reply, p.offset, p.framesOffset, low, high);
    else
      asoAdd64(reply, p.offset, low, high);
  }
}

void TmQuery::queryDone(uint8_t completionCode) {
  // Only policer statistics with a counter set table take the second step; other queries end in
  // the base class at once.
  if (replyNumber() != kPolicerStats || !m_counterSetTable) return SvcMod_ASO_Query_Object::queryDone(completionCode);
  aso_object_key_t counterKey;
  setKey(counterKey, kPolicerCounterSet, tokenId);
  SvcMod_ASO_CounterSetQuery_Object* counters = m_counterSetTable->add(counterKey);
  if (!counters) {
    TM_TRACE(HAL_LVL_ERR, "addObject failed??");
    return SvcMod_ASO_Query_Object::queryDone(completionCode);
  }
  // The new query must have its settings and signals before query starts it, since it then answers
  // in place of this one.
  counters->counterCount = kPolicerCounters;
  counters->readAndClear = clear;
  counters->requestSig = requestSig;
  counters->replySig = replySig;
  // The signals now belong to the counter set query. Clearing them here keeps the removal below
  // from touching signals that another object answers with.
  requestSig = replySig = nullptr;
  // Policers from kFirstOwnNpPolicer on are read from the one NP numbered in key.second, lower
  // ones from all NPs.
  counters->query(tokenId >= kFirstOwnNpPolicer ? np_bit(key.second) : kAllNps);
  // The counter set answers the request, with the status of its read.
  table->rmObject(key);
}

// ---------------------------------------------------------------------------
// Subscriber slots

SvcMod_ASO_SubTm_Object::SvcMod_ASO_SubTm_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
    : SvcMod_ASO_Persistent_Object(table, key) {
  for (uint16_t& s : slots) s = kNone;
}

// Changes the slot in memory only. A slot out of range is ignored; -1 empties the slot, and other
// values keep their low 10 bits, so 0x405 is stored as 0x005.
void SvcMod_ASO_SubTm_Object::setPolCB(uint32_t slot, int32_t polcb) {
  if (slot >= kSlots) return;
  slots[slot] = polcb == -1 ? kNone : uint16_t(polcb & 0x3FF);
}

// Priority 0 empties the slot. Priorities 1 to 8 are stored as 0 to 7 from bit 11 up, above an
// 11-bit queue id: queue 5 with priority 3 gives 2 << 11 | 5, or 0x1005.
void SvcMod_ASO_SubTm_Object::setEFQ(uint32_t slot, uint32_t queueId, uint8_t priority) {
  if (slot >= kSlots) return;
  slots[slot] = priority == 0 ? kNone : uint16_t(((priority - 1u) & 7u) << 11 | (queueId & 0x7FF));
}

bool SvcMod_ASO_SubTm_Object::write(np_mask_t npMask) {
  constexpr uint32_t kSlotsPerEntry = 2, kEntryBytes = 4, kEntriesPerSubscriber = kSlots / kSlotsPerEntry;
  uint8_t data[2 * kSlots];
  for (uint32_t i = 0; i < kSlots; ++i) ose::put16(data, 2 * i, slots[i]);
  aso_tsm_write_s w;
  w.tableNumber = tableNumber;
  // Each subscriber owns a run of kEntriesPerSubscriber entries, numbered by the low byte of
  // key.first; keys that differ only above that byte share the same run.
  w.entryAddress = uint16_t((key.first & 0xFF) * kEntriesPerSubscriber);
  w.entrySize = kEntryBytes;
  w.entries = kEntriesPerSubscriber;
  // Points at the local array, so w is usable only until this method returns.
  w.data = data;
  return asoTsmWrite(*this, npdd::NP_DEST_NP_MASK, npMask, w, HAL_COMP_SM_TM,
                     "np_msg_fmt_guided_command_1s error: rc = 0x%X (%s)");
}

bool SvcMod_ASO_SubTm_Object::asoAdd(np_mask_t npMask) { return write(npMask); }

// Removing means overwriting the entries with kNone. The object's own slots are emptied too,
// whatever the mask, so a later add writes empty slots until they are set again.
bool SvcMod_ASO_SubTm_Object::asoRemove(np_mask_t npMask) {
  for (uint16_t& s : slots) s = kNone;
  return write(npMask);
}

}  // namespace hal
