// The schema record of index2name_map.

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/index2name_map.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

namespace {

constexpr uint32_t kEntryField = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;

const field_properties index2name_map_fields[] = {
    {kEntryField, "tableid", "TableId", "table identifier", &smdb_type_unsigned_instance, nullptr, "tableId"},
    {kEntryField, "index", "ID", "Index", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kEntryField, "name", "Name", "Name which has been mapped to index", &smdb_type_text_instance, nullptr, nullptr},
};

// Creatable, not modifiable, resetable, initable, automatic (never saved),
// a table of virtualization level Any/All, CLI level 1, version 1.
table_properties index2name_map_props{{2, 1, 0, 0},
                                      0x9A690400,
                                      0,
                                      0,
                                      "index2name_map",
                                      "Stores name to index mapping",
                                      index2name_map_fields,
                                      index2name_map_makeIterator,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};

}  // namespace

smdb_table smdb_table__index2name_map(index2name_map_props);

void setIndex2NameKeys(smdb_iterator& it, uint32_t tableId, uint32_t index) {
  smdb_row& row = it.row();
  smdb_type& number = *row.table().getFieldType(I2N_TABLEID);
  number.fromBytes(row.value(I2N_TABLEID), smdb_bytes::number(tableId));
  number.fromBytes(row.value(I2N_INDEX), smdb_bytes::number(index));
  row.markField(I2N_TABLEID);
  row.markField(I2N_INDEX);
  it.clearPositioned();
}

}  // namespace cairn
