// The tables the broker learns from the metadata tables (cairn/metadata):
// a request that names a table the broker's registry lacks finds it here,
// built from its rows (the encodings of cairn/metadata/README.md) and
// registered, and from then on it is served like a compiled table.
//
// Linking this library into the broker sets the broker's builder
// (broker_table_builder, cairn/broker/broker.h). A built table and all it
// points to belong to the broker process for its life; later changes of the
// table's metadata do not rebuild it.
//
// A table is built whole or not at all: rows that cannot describe a table
// leave it unbuilt and unregistered (the request answers 33, "no table"),
// with the event cairn_evt_table_notfound naming it. These are a
// `fieldproperties`, `ranges`, `enumerations` or `namedindexs` row that a
// field needs and that is missing, an enumeration without items or with
// more values than items, a persistence map, field map, table map or key
// map that does not fit the table's counts or bases (encodings.h), more
// bases than the view masks hold, and a table id that another table has.
#pragma once

#include <cstdint>

namespace cairn {

class cairn_env;
class smdb_iterator;
class smdb_table;
struct field_properties;
struct view_props;

// The registered table of that name or id, else the table built from the
// `tableproperties` row that names it when that row is ready (2); null
// otherwise.
smdb_table* buildTableFromMetadata(const char* name);
smdb_table* buildTableFromMetadata(unsigned id);

// Builds and registers the table of the `tableproperties` row that `row`
// holds; null when its rows describe no table that can be built.
smdb_table* buildTableFromMetadata(smdb_iterator& row);

// Fills the type of `field` (a range record or a value type) from the
// `fieldproperties` row that `row` holds for field id `id`; false when the
// row that describes the type is missing or describes none.
bool buildFieldTypeFromMetadata(smdb_iterator& row, field_properties* field, unsigned id);

// The view record of the view whose `tableproperties` row `row` holds,
// from its `viewprops` row; null when there is none or it does not fit.
const view_props* buildViewPropsFromMetadata(smdb_iterator& row);

// The null-terminated texts of the messages stored for table `tableId`,
// in the order of their numbers (gaps closed), or null when its message 0
// is not stored.
const char* const* buildMessagesFromMetadata(unsigned tableId);

// Lays out the rows of a built table.
void initOffsetsForMetadataTable(smdb_table& table);

}  // namespace cairn
