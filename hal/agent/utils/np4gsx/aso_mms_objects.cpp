// The memory-management kinds.

#include "hal/agent/utils/np4gsx/aso_mms_objects.h"

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hw/np4gs3/npdd.h"

#define MMS_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

using MmsCall = uint32_t (*)(const npdd::np_req_header_s&, const uint8_t*);

// Traces the progress with the resource's id and makes the call.
bool define(const SvcMod_ASO_Object& o, np_mask_t npMask, MmsCall call, const uint8_t* record, uint32_t id,
            const char* progressText, const char* failedText) {
  MMS_TRACE(HAL_LVL_DEBUG, progressText, id);
  return asoSucceeded(call(asoRequestHeader(o, npMask), record), HAL_COMP_UTIL, failedText);
}

}  // namespace

bool SvcMod_ASO_Table_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_tms_define_table, record.bytes, record.id(), "table asoAdd, id: %u",
                "np_tms_define_table failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Freelist_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_tms_alloc_free_list, record.bytes, record.id(), "asoAdd, id: %u",
                "np_tms_alloc_free_list, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Counter_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_cms_alloc_counter_block, record.bytes, record.id(), "asoAdd, id: %u",
                "np_cms_alloc_counter_block, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Timer_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_tims_define_timer, record.bytes, record.id(), "asoAdd, id: %u",
                "np_tims_define_timer, rc: 0x%X (%s)");
}

bool SvcMod_ASO_Timer_Object::asoStart(np_mask_t npMask) {
  // The driver reads the first four words.
  return define(*this, npMask, npdd::np_tims_start_timer, record.bytes, record.id(), "asoStart, id: %u",
                "np_tims_start_timer, rc: 0x%X (%s)");
}

bool SvcMod_ASO_HwTimer_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_tims_config_hw_timer, record.bytes, record.id(), "asoAdd, id: %u",
                "np_tims_config_hw_timer, rc: 0x%X (%s)");
}

bool SvcMod_ASO_MemBlock_Object::asoAdd(np_mask_t npMask) {
  return define(*this, npMask, npdd::np_mas_alloc_memory_block, record.bytes, record.id(), "MemBlock asoAdd, id: %u",
                "np_mas_alloc_memory_block, rc: 0x%X (%s)");
}

}  // namespace hal
