// The table and type registries.

#include "cairn/smdb/registry.h"

#include "mlog.h"
#include "ose/ose.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/dbg.h"

namespace cairn {

type_registry cairn_types_registry;
type_registry chartable_types_registry;

smdb_registry::NameMap* smdb_registry::map_ = nullptr;
smdb_registry::NameMap* smdb_registry::displayNameMap_ = nullptr;
smdb_registry::IdMap* smdb_registry::idmap_ = nullptr;
std::string* smdb_registry::conflictingDisplayNames_ = nullptr;
uint32_t smdb_registry::next_table_id = 0;
bool smdb_registry::use_dbgprintf_ = true;

void smdb_registry::makeMaps() {
  if (!map_) map_ = new NameMap;
  if (!displayNameMap_) displayNameMap_ = new NameMap;
  if (!idmap_) idmap_ = new IdMap;
}

void smdb_registry::add(smdb_table& table) {
  makeMaps();
  if (map_->emplace(table.getName(), &table).second) {
    if (table.props->id == 0) table.props->id = ++next_table_id;
    idmap_->emplace(table.props->id, &table);
  }
  auto [at, fresh] = displayNameMap_->emplace(table.getDisplayName(), &table);
  if (fresh) return;
  if (!conflictingDisplayNames_) conflictingDisplayNames_ = new std::string;
  *conflictingDisplayNames_ +=
      std::string(" (") + table.getDisplayName() + ": " + table.getName() + " " + at->second->getName() + ")";
}

namespace {

template <class Map, class Key>
smdb_table* find(const Map* map, const Key& key) {
  if (!map) return nullptr;
  auto at = map->find(key);
  return at == map->end() ? nullptr : at->second;
}

}  // namespace

smdb_table* smdb_registry::lookup(const char* name) { return find(map_, std::string(name)); }
smdb_table* smdb_registry::displayNameLookup(const char* name) { return find(displayNameMap_, std::string(name)); }
smdb_table* smdb_registry::lookup(uint32_t id) { return find(idmap_, id); }

smdb_table* smdb_registry::next(const char* name) {
  if (conflictingDisplayNames_) {
    smdb_log(3, "following tables had conflicting displayNames" + *conflictingDisplayNames_);
    ose::stop(ose::current_process());
  }
  if (!map_) return nullptr;
  auto at = map_->upper_bound(name);
  return at == map_->end() ? nullptr : at->second;
}

smdb_table* smdb_registry::dumpMap1() {
  smdb_table* last = nullptr;
  for (const auto& [name, table] : map_ ? *map_ : NameMap{}) {
    if (use_dbgprintf_) utils::dbgprintf("smdb_registry::dumpMap1 %u %s", table->id(), name.c_str());
    last = table;
  }
  return last;
}

smdb_table* smdb_registry::dumpMap2() {
  smdb_table* last = nullptr;
  for (const auto& [id, table] : idmap_ ? *idmap_ : IdMap{}) {
    if (use_dbgprintf_) utils::dbgprintf("smdb_registry::dumpMap2 %u %s", id, table->getName());
    last = table;
  }
  return last;
}

void type_registry::add(smdb_type& type) {
  if (!map_) map_ = new std::map<std::string, smdb_type*>;
  map_->emplace(type.name(), &type);
}

smdb_type* type_registry::lookup(const std::string& name) const {
  if (!map_) return nullptr;
  auto at = map_->find(name);
  return at == map_->end() ? nullptr : at->second;
}

smdb_type* type_registry::next(const std::string& name) const {
  if (!map_) return nullptr;
  auto at = map_->upper_bound(name);
  return at == map_->end() ? nullptr : at->second;
}

bool type_registry::remove(const std::string& name) { return map_ && map_->erase(name) > 0; }

}  // namespace cairn
