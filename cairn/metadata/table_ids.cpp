// The broker's table ids: each table is known by the index of its name in
// tableproperties (256 to 65535), so that its id stays when the stored rows
// are saved and restored, whatever order the tables register in.
//
// At start (the first start-up module of the applications' group, after
// the framework's, among which the store restores itself) every registered
// table gets the row of its name in
// tableproperties, made when there is none yet, and takes the row's index as
// its id. tableproperties is the first table: its own name has the first
// index, so that the rows naming tables have a fixed table id to be read
// under. The entries of index2name_map follow their tables to the new ids.

#include "cairn/metadata/table_ids.h"

#include <map>

#include "cairn/cairn/cairn_module.h"
#include "cairn/util/refp.h"
#include "metadata_tables.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map_store.h"

namespace cairn {
namespace {

enum : unsigned { kName = 0, kCounts = 1, kProps = 2, kDesc = 3, kReady = 4, kPids = 6 };

// Before every other module of the applications, which may read tables by
// id.
constexpr int kTableIdsOrder = -1;

// The row that describes `table` as its record does: its counts (keys,
// values, deprecated fields and messages, most significant first), its
// property word, its description and its persistence map, ready.
bool describe(smdb_iterator& row, const smdb_table& table) {
  const table_counts& n = table.props->num;
  const uint32_t counts = uint32_t(n.Keys) << 24 | uint32_t(n.Values) << 16 | uint32_t(n.Deprecated) << 8 | n.Messages;
  smdb_row& r = row.row();
  bool ok =
      r.fromBytes(kCounts, smdb_bytes::number(counts)) && r.fromBytes(kProps, smdb_bytes::number(table.props->props)) &&
      r.fromString(kDesc, table.props->description ? table.props->description : "") && r.fromString(kReady, "true");
  const uint8_t* pids = table.props->persistentIds;
  if (ok && pids) ok = r.fromBytes(kPids, smdb_bytes(pids, 1 + pids[0], false));
  return ok;
}

// The index of `table`'s name in tableproperties, its row made (with the
// index `wanted` when it is not 0xFFFFFFFF) when there is none; false when
// the row can neither be read nor made.
bool name_index(smdb_table& table, uint32_t wanted, uint32_t& index) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> row = smdb_table__tableproperties.makeIterator(env.get());
  if (!row || !row->row().fromString(kName, table.getName())) return false;
  NamedIndex& name = smdb_type_NamedIndex_class::valueOf(row->row().value(kName));
  if (!row->get()) {
    row->row().clearAllValues();
    if (wanted != NamedIndex::kNoIndex) name.setIndex(wanted);
    if (!describe(*row, table) || !row->create()) return false;
  }
  index = name.index();
  return index != NamedIndex::kNoIndex;
}

class table_ids final : public cairn_app_module {
 public:
  table_ids() : cairn_app_module(kTableIdsOrder) {}
  void module_init() override { assign_table_ids(); }
};

table_ids the_table_ids;

}  // namespace

void assign_table_ids() {
  std::map<smdb_table*, uint32_t> ids;
  std::map<uint32_t, uint32_t> renumbered;
  auto take = [&](smdb_table& table, uint32_t id) {
    if (table.id() != id) renumbered[table.id()] = id;
    ids[&table] = id;
  };
  // The rows that name tables are read under tableproperties' own id: it
  // takes the first index before any row is read.
  smdb_table& self = smdb_table__tableproperties;
  take(self, kFirstTableId);
  smdb_registry::renumber(ids);
  index2name_map_cdb_table.renumberTables(renumbered);
  renumbered.clear();
  uint32_t index = 0;
  if (!name_index(self, kFirstTableId, index)) return;
  for (smdb_table* t = smdb_registry::next(""); t; t = smdb_registry::next(t->getName()))
    if (t != &self && name_index(*t, NamedIndex::kNoIndex, index)) take(*t, index);
  smdb_registry::renumber(ids);
  index2name_map_cdb_table.renumberTables(renumbered);
}

}  // namespace cairn
