// Reading the changed-field list of a configure work item while its
// request is built.
#include "duza/mgmt/osm_changed_fields.h"

#include "duza/mgmt/osm_output.h"
#include "duza/mgmt/osm_signals.h"
#include "duza/mgmt/osm_slice_info.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/bytes.h"

namespace duza {

namespace {

// Copies fields from a configure work item into the request being built: either the ones its
// changed-field list names, or nearly everything the item carries. The list is itself a TLV of the
// item, with a 32-bit count at offset 0 followed by 16-bit ids. Both copy paths hand each TLV they
// keep to osmscpism_AddRequestTLV, which treats a failed add as fatal.
constexpr uint16_t kTlvTteGroup = 28;
constexpr uint16_t kTlvPeBlockParams = 40;

const uint8_t* bytes_of(ose::SIGNAL* const* sig) { return reinterpret_cast<const uint8_t*>(*sig); }

void failed_changed_read(int at, uint32_t id) {
  ::loadmod::genevent(&duza_osm_failed_tlv_changed_read, osm_sourceName(__FILE__), at, int(id));
  osmErrHandler::errOsmFatal();
}

// The item's list and the number of ids its TLV really holds.
bool changed_list(ose::SIGNAL** item, const uint8_t** list, uint32_t* count) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (scpitlv_GetTLV(bytes_of(item), osmscpisl_workItemBytes(*item), kScpiTlvChangedFields, &length, &value) !=
          SCPITLV_OK ||
      length < osmutil_changedFieldListBytes(0))
    return false;
  // The TLV's length limits the count stored in the list: held is how many 16-bit ids fit after
  // the count. A stored count of 5 in a TLV with room for 3 ids yields 3, so readers stay inside
  // the value.
  const uint32_t held = (length - osmutil_changedFieldListBytes(0)) / 2;
  const uint32_t n = ose::get32(value, 0);
  *list = value;
  *count = n < held ? n : held;
  return true;
}

// The tag of the item's own id, which the request already carries.
uint16_t own_id_tag(uint32_t number) {
  switch (number) {
    case OI_VSCF: return 2;
    case OI_QPCF: return 6;
    case OI_SGCF: return 11;
    case OI_RSCF: return 22;
    case OI_PPCF: return 71;
    default: return 0;
  }
}

}  // namespace

// Appends at the slot the current count points to, then raises the count. The buffer must already
// hold a valid count (0 for a new list) and have room for one more id, since no size is passed in.
void osmutil_PutChangedFieldID(uint8_t* list, uint16_t id) {
  const uint32_t n = ose::get32(list, 0);
  ose::put16(list, osmutil_changedFieldListBytes(n), id);
  ose::put32(list, 0, n + 1);
}

uint16_t osmutil_GetChangedFieldID(const uint8_t* list, uint32_t index) {
  return ose::get16(list, osmutil_changedFieldListBytes(index));
}

int osmscpism_AddRequestTLV(ose::SIGNAL* request, uint16_t tag, uint16_t length, const void* value) {
  const int result = scpitlv_AddTLV(reinterpret_cast<uint8_t*>(request), ose::sigsize(&request), tag, length, value);
  if (result != SCPITLV_OK) {
    OSM_RAISE(duza_osm_failed_tlv_add, result);
    osmErrHandler::errOsmFatal();
  }
  return result;
}

// An item without a readable list is fatal here, whereas
// osmscpism_SetupCfgRequestWithChangedFields just returns SCPITLV_NOT_FOUND for it.
int osmscpism_CheckForChangedField(ose::SIGNAL** item, uint16_t id) {
  const uint8_t* list = nullptr;
  uint32_t n = 0;
  if (!changed_list(item, &list, &n)) {
    failed_changed_read(__LINE__, kScpiTlvChangedFields);
    return 0;
  }
  for (uint32_t index = 0; index < n; ++index)
    if (osmutil_GetChangedFieldID(list, index) == id) return 1;
  return 0;
}

int osmscpism_SetupCfgRequestWithChangedFields(ose::SIGNAL** request, ose::SIGNAL** item) {
  const uint8_t* list = nullptr;
  uint32_t n = 0;
  if (!changed_list(item, &list, &n)) return SCPITLV_NOT_FOUND;
  int result = SCPITLV_OK;
  for (uint32_t index = 0; index < n; ++index) {
    const uint16_t id = osmutil_GetChangedFieldID(list, index);
    if (id == kTlvPeBlockParams) continue;
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    result = scpitlv_GetTLV(bytes_of(item), osmscpisl_workItemBytes(*item), id, &length, &value);
    if (result != SCPITLV_OK) {
      failed_changed_read(__LINE__, id);
      // If the fatal action returns, the remaining ids are still copied.
      continue;
    }
    result = osmscpism_AddRequestTLV(*request, id, length, length == 0 ? nullptr : value);
  }
  return result;
}

int osmscpism_SetupCfgRequestWithAllFields(ose::SIGNAL** request, ose::SIGNAL** item) {
  const uint8_t* msg = bytes_of(item);
  const uint32_t bytes = osmscpisl_workItemBytes(*item);
  const uint16_t ownId = own_id_tag(ose::get32(msg, 0));
  const uint8_t* entry = nullptr;
  int result = SCPITLV_OK;
  for (;;) {
    const uint8_t* value = nullptr;
    result = scpitlv_GetNextTLV(msg, bytes, entry, &entry, &value);
    // This is the loop's only exit, so even a complete walk returns the non-OK code that ended it,
    // not SCPITLV_OK.
    if (result != SCPITLV_OK) return result;
    const uint16_t tag = scpitlv_Tag(entry);
    if (tag == kScpiTlvAllOfKind || tag == kTlvTteGroup || tag == kTlvPeBlockParams || tag == ownId) continue;
    const uint16_t length = scpitlv_Length(entry);
    osmscpism_AddRequestTLV(*request, tag, length, length == 0 ? nullptr : value);
  }
}

}  // namespace duza
