// Tables built from metadata, in the broker: the shared builder's tables
// (cairn/metadata/table_builder.h), each stored one with its row store.

#include "cairn/broker/built/built_tables.h"

#include <deque>
#include <memory>
#include <string>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/metadata/table_builder.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

// The row stores of the stored tables built, for the life of the broker.
std::deque<std::unique_ptr<smdb_cdb_table>>& row_stores() {
  static auto* stores = new std::deque<std::unique_ptr<smdb_cdb_table>>;
  return *stores;
}

void stored(smdb_table& table) {
  if (table.props->persistentIds) row_stores().push_back(std::make_unique<smdb_cdb_table>(table, nullptr));
}

void refused(const std::string& name) { loadmod::genevent(&cairn_evt_table_notfound, name.c_str()); }

smdb_table* by_name(const char* name) { return name ? buildTableFromMetadata(name) : nullptr; }
smdb_table* by_id(uint32_t id) { return buildTableFromMetadata(unsigned(id)); }

// The restore of the stored rows at start, and the journal's replay, find
// the tables of the other modules' documents the same way: their metadata
// rows come first.
const bool builder_set = (broker_table_builder = {by_name, by_id}, metadata::hooks = {stored, refused},
                          smdb_cdb::tableBuilder = by_name, true);

}  // namespace

smdb_table* buildTableFromMetadata(const char* name) { return metadata::build_table(name); }
smdb_table* buildTableFromMetadata(unsigned id) { return metadata::build_table(id); }
smdb_table* buildTableFromMetadata(smdb_iterator& row) { return metadata::build_table(row); }

bool buildFieldTypeFromMetadata(smdb_iterator& row, field_properties* field, unsigned id) {
  return metadata::build_field_type(row, field, id);
}

const view_props* buildViewPropsFromMetadata(smdb_iterator& row) { return metadata::build_view_props(row); }

const char* const* buildMessagesFromMetadata(unsigned tableId) { return metadata::build_messages(tableId); }

void initOffsetsForMetadataTable(smdb_table& table) { table.init_offsets(); }

}  // namespace cairn
