// The NP resources the device model defines through the driver's memory
// management when it configures an NP: tree tables, free lists, counter
// blocks, timers, hardware timers and memory blocks, one persistent object
// each, so that an NP that is initialised again gets every definition
// again. Each holds the driver's record, copied from the device model's
// definition lists; its first word is the resource's id. No kind issues a
// removal request. Traces go to UTIL.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_object.h"

namespace hal {

// A record of `Bytes` bytes, big-endian, the id in its first word.
template <uint32_t Bytes>
struct aso_mms_record_s {
  static constexpr uint32_t kBytes = Bytes;
  uint8_t bytes[Bytes] = {};
  uint32_t id() const { return uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]; }
};

// A tree table, keyed {table id, 0}; a modify defines it again.
class SvcMod_ASO_Table_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Table_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoModify(np_mask_t npMask) override { return asoAdd(npMask); }
  aso_mms_record_s<28> record;
};

// A free list, keyed {free-list id, memory type}.
class SvcMod_ASO_Freelist_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Freelist_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  aso_mms_record_s<12> record;
};

// A counter block, keyed {counter block id, 0}.
class SvcMod_ASO_Counter_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Counter_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  aso_mms_record_s<12> record;
};

// A timer, keyed {timer id, 0}: defined, then started where its definition
// is installed, with the first four words of its record.
class SvcMod_ASO_Timer_Object : public SvcMod_ASO_Started_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_Timer_Object";
  static constexpr uint32_t kStartBytes = 16;
  using SvcMod_ASO_Started_Object::SvcMod_ASO_Started_Object;
  bool asoAdd(np_mask_t npMask) override;
  bool asoStart(np_mask_t npMask) override;
  aso_mms_record_s<20> record;  // np_tims_define_timer_parms_s
};

// A hardware timer, keyed {hardware timer id, 0}.
class SvcMod_ASO_HwTimer_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_HwTimer_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  aso_mms_record_s<12> record;
};

// A memory block, keyed {memory block id, 0}.
class SvcMod_ASO_MemBlock_Object : public SvcMod_ASO_Persistent_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_MemBlock_Object";
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;
  bool asoAdd(np_mask_t npMask) override;
  aso_mms_record_s<12> record;
};

using SvcMod_ASO_Table_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Table_Object>;
using SvcMod_ASO_Freelist_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Freelist_Object>;
using SvcMod_ASO_Counter_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Counter_Object>;
using SvcMod_ASO_Timer_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_Timer_Object>;
using SvcMod_ASO_HwTimer_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_HwTimer_Object>;
using SvcMod_ASO_MemBlock_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_MemBlock_Object>;

}  // namespace hal
