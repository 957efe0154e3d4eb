// The kinds of the traffic-management module (SvcMod_TM_NP) over the
// driver's traffic manager (TEMS): carriers of one configuration record
// each (attributes, flow queues, policers, flow control, discard
// probabilities), the counter query of a flow queue, policer or NP queue,
// and a subscriber's 64 port slots in the NPs' tree-search memory. No kind
// issues a removal request but the slots. Traces go to SM_TM.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_cms_objects.h"
#include "hal/agent/utils/np4gsx/aso_ipps_objects.h"
#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

// The attribute list, keyed {0, 0}: `attributeCount` entries of 20 bytes
// (an attribute id and the length 20, 16 bits each, then the value) at
// `attributeList`, which the module owns.
class SvcMod_ASO_TmAttr_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TmAttr_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  uint16_t attributeCount = 0;
  const uint8_t* attributeList = nullptr;
};

// A flow queue, keyed {token id, NP or 0}: the token id and ten parameters.
class SvcMod_ASO_FlowQ_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FlowQ_Object";
  static constexpr uint32_t kParms = 10, kRecordBytes = 44, kUpdateBytes = 48, kEveryField = 255;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;

  uint32_t tokenId = 0;
  uint32_t parms[kParms] = {};
};

// A policer, keyed {policer index, NP or 0}: its record of 28 bytes, the
// index (32 bits), the mode (8 at 4), four parameters (32 bits at 8 to 20)
// and a final 0 byte (at 24).
class SvcMod_ASO_Policer_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Policer_Object";
  static constexpr uint32_t kParms = 4, kRecordBytes = 28;
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override;

  uint32_t policerIndex = 0;
  uint8_t mode = 0;
  uint32_t parms[kParms] = {};

 private:
  void fill(uint8_t* record) const;
};

// A carrier of one record the module sets whole: without it the object
// sends nothing.
template <uint32_t Bytes>
struct aso_tems_record_s {
  static constexpr uint32_t kBytes = Bytes;
  uint8_t bytes[Bytes] = {};
  bool set = false;
  void assign(const uint8_t* from, uint32_t n);
};

// Flow control, keyed {kind, detail}: kind 0 global, 1 ingress free queue,
// 2 egress free queue, 3 NP queues; a 28-byte record.
class SvcMod_ASO_FcConfig_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_FcConfig_Object";
  enum : uint32_t { GLOBAL = 0, INGRESS_FREEQ = 1, EGRESS_FREEQ = 2, TNPQ = 3 };
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  aso_tems_record_s<28> record;
};

// A discard-probability table, keyed {table, direction}: the table number
// (16 bits) and 16 entries of 4 bytes (at 4), 68 bytes.
class SvcMod_ASO_DptConfig_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_DptConfig_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;

  aso_tems_record_s<68> record;
};

// The statistics of a flow queue (reply 4713), a policer (4715) or an NP
// queue (4717), keyed {token id, NP or 0}, summed over the NPs into the
// request itself. A policer's continue, also after a failed read, with its
// frame counts: the counter set {32, token id}, read on the NP of the key
// for a token id of 517 or more, else on all NPs; that read answers.
class SvcMod_ASO_TmCounterQuery_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TmCounterQuery_Object";
  static constexpr ose::SIGSELECT kFlowQStats = 4713, kPolicerStats = 4715, kNpQueueStats = 4717;
  static constexpr uint32_t kClearFlag = 40, kPolicerCounterSet = 32, kPolicerCounters = 4, kFirstOwnNpPolicer = 517;
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  bool asoQuery(np_mask_t npMask) override;
  void queryResults(uint32_t length, const uint8_t* data) override;
  void queryDone(uint8_t completionCode) override;

  SvcMod_ASO_CounterSetQuery_Object_Table* m_counterSetTable = nullptr;
  uint32_t tokenId = 0;
  uint8_t clear = 0;

 private:
  ose::SIGSELECT replyNumber() const;
};

// A subscriber's slots on one NP, keyed {subscriber, NP number}: one 16-bit
// slot per target port in the ingress policer table (132) or the egress
// flow-queue table (133), 65535 where none is set.
class SvcMod_ASO_SubTm_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_SubTm_Object";
  static constexpr uint32_t kSlots = 64;
  static constexpr uint16_t kNone = 65535;

  SvcMod_ASO_SubTm_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
  bool asoAdd(np_mask_t npMask) override;
  bool asoRemove(np_mask_t npMask) override;

  // A policer control block (10 bits; −1: none).
  void setPolCB(uint32_t slot, int32_t polcb);
  // A flow queue (11 bits) with its priority (1 to 8 in bits 13-11; 0:
  // none).
  void setEFQ(uint32_t slot, uint32_t queueId, uint8_t priority);

  uint16_t tableNumber = 0;
  uint16_t slots[kSlots];

 private:
  bool write(np_mask_t npMask);
};

using SvcMod_ASO_TmAttr_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TmAttr_Object>;
using SvcMod_ASO_FlowQ_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_FlowQ_Object>;
using SvcMod_ASO_Policer_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Policer_Object>;
using SvcMod_ASO_FcConfig_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_FcConfig_Object>;
using SvcMod_ASO_DptConfig_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_DptConfig_Object>;
using SvcMod_ASO_TmCounterQuery_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TmCounterQuery_Object>;
using SvcMod_ASO_SubTm_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_SubTm_Object>;

template <uint32_t Bytes>
void aso_tems_record_s<Bytes>::assign(const uint8_t* from, uint32_t n) {
  for (uint32_t i = 0; i < Bytes; ++i) bytes[i] = i < n ? from[i] : 0;
  set = true;
}

}  // namespace hal
