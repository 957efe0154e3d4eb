// Tables built from the rows of the metadata tables.

#include "cairn/metadata/table_builder.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cairn/metadata/encodings.h"
#include "cairn/metadata/reading.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/smdb/view_props.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/hexstring.h"
#include "metadata_tables.h"

namespace cairn::metadata {

builder_hooks hooks;

namespace {

// The fields of the metadata tables read here.
enum : unsigned { kTableName = 0, kCounts = 1, kTableProps = 2, kTableDesc = 3, kReady = 4, kPids = 6 };
enum : unsigned { kFieldId = 0, kFieldName = 1, kType = 2, kFieldProps = 3, kFieldDesc = 4, kDisplayName = 5 };
enum : unsigned { kDefaults = 7 };
enum : unsigned { kRangeType = 1, kLow = 2, kHigh = 3 };
enum : unsigned { kEnumValues = 1, kEnumItems = 2 };
enum : unsigned { kIndexLow = 1, kIndexHigh = 2, kIndexTable = 3 };
enum : unsigned { kMessage = 1 };
enum : unsigned { kBases = 1, kTableMap = 2, kFieldMap = 3, kViewType = 4, kModifiable = 5, kCreatable = 6 };
enum : unsigned { kKeyMaps = 7, kStaticBtf = 8, kStaticValues = 9 };

// --- What is kept of the tables and types built

// The texts a record points to, kept where they do not move.
class texts {
 public:
  const char* keep(std::string text) { return kept_.emplace_back(std::move(text)).c_str(); }

 private:
  std::deque<std::string> kept_;
};

struct built_view {
  std::vector<smdb_table*> bases;  // null-terminated
  std::vector<uint8_t> field_map, table_map;
  std::deque<metadata::key_map> key_maps;
  std::deque<view_key_map> key_map_records;
  std::vector<const view_key_map*> key_map_of;  // per base
  // The static values: base, field and text of each, the texts ended by a
  // null.
  std::vector<uint8_t> sv_tables, sv_fields;
  texts sv_texts;
  std::vector<const char*> sv_values;
  view_props record{};
};

struct built_table {
  texts strings;
  std::vector<field_properties> fields;
  std::deque<std::vector<const char*>> defaults;
  std::vector<uint8_t> pids;
  table_properties record{};
  std::unique_ptr<smdb_table> table;
};

// Type objects are never deleted through their bases: these are the types
// themselves, which the store owns.
struct owned_enum final : smdb_enum {
  using smdb_enum::smdb_enum;
};
struct owned_kind final : smdb_type_NamedIndex_class {
  using smdb_type_NamedIndex_class::smdb_type_NamedIndex_class;
};

struct built_enum {
  texts strings;
  std::vector<enum_strings_map> items;
  std::unique_ptr<owned_enum> type;
};

struct built_kind {
  texts strings;
  std::unique_ptr<owned_kind> type;
};

// Everything built, for the life of the load module.
struct built_store {
  std::vector<std::unique_ptr<built_table>> tables;
  std::deque<texts> message_texts;
  std::deque<std::vector<const char*>> message_lists;
  std::map<std::string, std::unique_ptr<built_enum>> enums;
  std::map<std::string, std::unique_ptr<built_kind>> kinds;
  std::deque<std::unique_ptr<built_view>> views;
  std::deque<field_range> ranges;
  std::set<std::string> building;  // names whose build is under way
};

built_store& store() {
  static built_store* s = new built_store;
  return *s;
}

// --- Types

smdb_type* enumeration_type(const std::string& name) {
  auto kept = store().enums.find(name);
  if (kept != store().enums.end()) return kept->second->type.get();
  reading row = row_by_text(smdb_table__enumerations, name);
  if (!row.found()) return nullptr;
  const std::vector<int32_t> values = list_of<int32_t>(row->row(), kEnumValues);
  const std::vector<std::string> items = list_of<std::string>(row->row(), kEnumItems);
  // Each value names an item: more items than values take as many as
  // there are values; more values than items describe no enumeration.
  if (values.empty() || items.size() < values.size()) return nullptr;
  auto e = std::make_unique<built_enum>();
  std::string choices;
  for (size_t i = 0; i < values.size(); ++i) {
    // The item's name, then its (empty) help text.
    e->items.push_back({e->strings.keep(items[i] + '\0'), 0, values[i]});
    choices += (i ? "|" : "") + items[i];
  }
  e->items.push_back({nullptr, 0, 0});
  const char* label = e->strings.keep(choices);
  e->type = std::make_unique<owned_enum>(e->items.data(), unsigned(values.size()), label, e->strings.keep(name));
  return store().enums.emplace(name, std::move(e)).first->second->type.get();
}

smdb_type* named_index_kind(const std::string& name) {
  auto kept = store().kinds.find(name);
  if (kept != store().kinds.end()) return kept->second->type.get();
  reading row = row_by_text(smdb_table__namedindexs, name);
  if (!row.found()) return nullptr;
  const smdb_row& r = row->row();
  const bool refers = metadata::has_text(r, kIndexTable);
  // The table it names is known first, so that its indexes resolve.
  if (refers) build_table(text_of(r, kIndexTable).c_str());
  auto k = std::make_unique<built_kind>();
  const char* base = refers ? k->strings.keep(text_of(r, kIndexTable)) : nullptr;
  k->type = std::make_unique<owned_kind>(k->strings.keep(name), base, u32_of(r, kIndexLow), u32_of(r, kIndexHigh));
  return store().kinds.emplace(name, std::move(k)).first->second->type.get();
}

// --- Tables

// The descriptor of field `n` of table `id`; false when its row is missing
// or its type cannot be had.
bool build_field(built_table& t, uint32_t id, unsigned n) {
  const unsigned fieldId = metadata::field_id(id, n);
  reading row = row_by_number(smdb_table__fieldproperties, fieldId);
  if (!row.found()) return false;
  const smdb_row& r = row->row();
  field_properties& f = t.fields[n];
  f.flags = u32_of(r, kFieldProps);
  const bool displayed = metadata::has_text(r, kDisplayName);
  f.name = t.strings.keep(text_of(r, displayed ? kDisplayName : kFieldName));
  f.description = t.strings.keep(text_of(r, kFieldDesc));
  if (r.haveField(kDefaults)) {
    std::vector<const char*>& defaults = t.defaults.emplace_back();
    for (const std::string& d : list_of<std::string>(r, kDefaults)) defaults.push_back(t.strings.keep(d));
    defaults.push_back(nullptr);
    f.defaults = defaults.data();
  }
  return build_field_type(*row, &f, fieldId);
}

// The view's static values (each base << 8 | field, and its text); false
// when the two lists differ in length or a value names a base beyond
// `bases`.
bool static_values(built_view& v, const smdb_row& r, size_t bases) {
  const std::vector<uint32_t> where = list_of<uint32_t>(r, kStaticBtf);
  const std::vector<std::string> values = list_of<std::string>(r, kStaticValues);
  if (where.size() != values.size()) return false;
  for (size_t i = 0; i < where.size(); ++i) {
    if ((where[i] >> 8) >= bases) return false;
    v.sv_tables.push_back(uint8_t(where[i] >> 8));
    v.sv_fields.push_back(uint8_t(where[i]));
    v.sv_values.push_back(v.sv_texts.keep(values[i]));
  }
  v.sv_values.push_back(nullptr);
  return true;
}

// Fills `v` from the view's viewprops row; false when it does not fit a
// view of `fields` fields.
bool build_view(built_view& v, smdb_iterator& row, unsigned fields) {
  const smdb_row& r = row.row();
  std::vector<NamedIndex> bases = list_of<NamedIndex>(r, kBases);
  if (bases.empty() || bases.size() > metadata::kMaxViewBases) return false;
  for (const NamedIndex& b : bases) v.bases.push_back(build_table(b.name()));
  v.bases.push_back(nullptr);
  const std::span<const uint8_t> field_map = bytes_of(r, kFieldMap), table_map = bytes_of(r, kTableMap);
  if (!metadata::valid_view_maps(field_map, table_map, fields, bases.size())) return false;
  v.field_map.assign(field_map.begin(), field_map.end());
  v.table_map.assign(table_map.begin(), table_map.end());
  if (r.haveField(kKeyMaps)) {
    const std::vector<HexString> entries = list_of<HexString>(r, kKeyMaps);
    if (entries.size() > bases.size()) return false;
    v.key_map_of.assign(bases.size(), nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::optional<metadata::key_map> map;
      if (!metadata::split_key_map({entries[i].data(), entries[i].size()}, bases.size(), map)) return false;
      if (!map) continue;
      const metadata::key_map& kept = v.key_maps.emplace_back(std::move(*map));
      v.key_map_of[i] = &v.key_map_records.emplace_back(view_key_map{kept.fields.data(), kept.tables.data()});
    }
  }
  if (!static_values(v, r, bases.size())) return false;
  v.record.base_tables = v.bases.data();
  v.record.field_map = v.field_map.data();
  v.record.table_map = v.table_map.data();
  v.record.modifiable = u32_of(r, kModifiable);
  v.record.creatable = u32_of(r, kCreatable);
  v.record.base_table_key_maps = v.key_map_of.empty() ? nullptr : v.key_map_of.data();
  v.record.viewtype = metadata::view_type_of(uint32_t(i32_of(r, kViewType)));
  v.record.sv_tables = v.sv_tables.data();
  v.record.sv_fields = v.sv_fields.data();
  v.record.sv_values = v.sv_values.data();
  return true;
}

smdb_table* build(smdb_iterator& row) {
  const smdb_row& r = row.row();
  const auto& key = *static_cast<const NamedIndex*>(r.value(kTableName));
  const std::string name = key.name();
  const uint32_t id = key.index();
  auto t = std::make_unique<built_table>();
  const metadata::counts n = metadata::counts_of(u32_of(r, kCounts));
  table_properties& record = t->record;
  record.num = {n.keys, n.values, n.deprecated, 0};
  const uint32_t props = u32_of(r, kTableProps);
  record.props = props & ~metadata::kPropsOwnerRequired;
  record.options = props & metadata::kPropsOwnerRequired ? TABLE_OWNER_REQUIRED : 0;
  record.id = id;
  record.name = t->strings.keep(name);
  record.description = t->strings.keep(text_of(r, kTableDesc));
  const bool view = ((record.props >> TABLE_KIND_SHIFT) & 3) == KIND_VIEW;
  if (view && !(record.extension = build_view_props(row))) return nullptr;
  if (r.haveField(kPids)) {
    const std::span<const uint8_t> pids = bytes_of(r, kPids);
    if (!metadata::valid_pids(pids, n.fields())) return nullptr;
    t->pids.assign(pids.begin(), pids.end());
    record.persistentIds = t->pids.data();
  }
  if (const char* const* messages = build_messages(id)) {
    record.messages = messages;
    while (messages[record.num.Messages]) ++record.num.Messages;
  }
  t->fields.assign(n.fields(), field_properties{0, nullptr, nullptr, nullptr, static_cast<const smdb_type*>(nullptr),
                                                nullptr, nullptr});
  for (unsigned i = 0; i < n.fields(); ++i)
    if (!build_field(*t, id, i)) return nullptr;
  record.fields = t->fields.data();
  // Whole: now it may be seen.
  t->table = std::make_unique<smdb_table>(record);
  t->table->init_offsets();
  smdb_table* table = t->table.get();
  store().tables.push_back(std::move(t));
  return table;
}

// The table of the row `row` names when it is there and ready, built; null
// for none.
smdb_table* build_ready(reading& row) {
  if (!row.found() || i32_of(row->row(), kReady) != kTrue) return nullptr;
  return build_table(*row);
}

}  // namespace

smdb_table* build_table(const char* name) {
  if (smdb_table* known = smdb_registry::lookup(name)) return known;
  reading row = row_by_text(smdb_table__tableproperties, name);
  return build_ready(row);
}

smdb_table* build_table(unsigned id) {
  if (smdb_table* known = smdb_registry::lookup(uint32_t(id))) return known;
  reading row(smdb_table__tableproperties);
  // The key by its index alone: the name is looked up.
  uint8_t key[5] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0};
  if (!row || !row->row().fromSignal(kTableName, smdb_bytes(key, sizeof key, false), *row)) return nullptr;
  return build_ready(row);
}

smdb_table* build_table(smdb_iterator& row) {
  const auto& key = *static_cast<const NamedIndex*>(row.row().value(kTableName));
  const std::string name = key.name();
  if (smdb_table* known = smdb_registry::lookup(name.c_str())) return known;
  // A table that names itself (its own foreign keys) is under way.
  if (!store().building.insert(name).second) return nullptr;
  smdb_table* table = smdb_registry::lookup(key.index()) ? nullptr : build(row);
  store().building.erase(name);
  if (!table && hooks.refused) hooks.refused(name);
  if (table && hooks.built) hooks.built(*table);
  return table;
}

bool build_field_type(smdb_iterator& row, field_properties* field, unsigned id) {
  if (field->flags & FIELD_RANGE) {
    reading range = row_by_number(smdb_table__ranges, id);
    if (!range.found()) return false;
    const smdb_row& b = range->row();
    field->type =
        &store().ranges.emplace_back(field_range{i32_of(b, kLow), i32_of(b, kHigh), uint32_t(i32_of(b, kRangeType))});
    return true;
  }
  const std::string& name = text_of(row.row(), kType);
  smdb_type* type = cairn_types_registry.lookup(name);
  if (!type) type = namedIndexValueType(name);
  // A confirmed password is named as the password text it prints as, and
  // the registry finds that one by the name: the documents' own name finds
  // the confirmed one, which the row engine confirms.
  if (!type && name == "confirmedPassword") type = &smdb_type_confirmedPassword_instance;
  if (!type) type = name.find("NamedIndex") != std::string::npos ? named_index_kind(name) : enumeration_type(name);
  if (!type) return false;
  field->type = type;
  return true;
}

const view_props* build_view_props(smdb_iterator& row) {
  const metadata::counts n = metadata::counts_of(u32_of(row.row(), kCounts));
  reading props = row_by_text(smdb_table__viewprops, row.row().toString(kTableName));
  auto v = std::make_unique<built_view>();
  if (!props.found() || !build_view(*v, *props, n.fields())) return nullptr;
  return &store().views.emplace_back(std::move(v))->record;
}

const char* const* build_messages(unsigned tableId) {
  const uint32_t first = metadata::field_id(tableId, 0);
  reading it = row_by_number(smdb_table__messages, first);
  if (!it.found()) return nullptr;
  texts& kept = store().message_texts.emplace_back();
  std::vector<const char*>& list = store().message_lists.emplace_back();
  do {
    list.push_back(kept.keep(text_of(it->row(), kMessage)));
  } while (it->next() && u32_of(it->row(), 0) < first + 256);
  list.push_back(nullptr);
  return list.data();
}

}  // namespace cairn::metadata
