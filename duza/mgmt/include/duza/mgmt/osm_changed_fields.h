// The changed-field list of a configure work item (TLV 60000): the ids of
// the fields an entity changed since it was last configured on its slices,
// so that a slice that already holds the entity gets only those. A field's
// id is the tag it travels under in the item and the request.
//
// The list is {32-bit n, n 16-bit ids}, big-endian as the TLV list; it is
// read only as far as its TLV reaches, whatever n says.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace duza {

// The bytes of a list of `n` ids.
constexpr uint32_t osmutil_changedFieldListBytes(uint32_t n) { return 4 + 2 * n; }

// Stores `id` at index n and counts it; the caller set n to 0 and gave room.
void osmutil_PutChangedFieldID(uint8_t* list, uint16_t id);
// The id at `index` (below n).
uint16_t osmutil_GetChangedFieldID(const uint8_t* list, uint32_t index);

// 1 when `id` is in the item's list; 0 when not, and when the item has no
// list (duza_osm_failed_tlv_changed_read, fatal).
int osmscpism_CheckForChangedField(ose::SIGNAL** item, uint16_t id);

// Copies the listed fields of the item (never 40, which the request makes
// itself) behind the request's TLVs, in list order; a listed field the item
// lacks is fatal. The last TLV result.
int osmscpism_SetupCfgRequestWithChangedFields(ose::SIGNAL** request, ose::SIGNAL** item);

// Copies every field of the item but 8, 28, 40 and the item's own id
// (already in the request). The result that ended the walk.
int osmscpism_SetupCfgRequestWithAllFields(ose::SIGNAL** request, ose::SIGNAL** item);

// Adds a TLV to a request; a failure raises duza_osm_failed_tlv_add with its
// code and takes the fatal action.
int osmscpism_AddRequestTLV(ose::SIGNAL* request, uint16_t tag, uint16_t length, const void* value);

}  // namespace duza
