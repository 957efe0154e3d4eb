// The registries of a load module: tables by name, display name and id
// (smdb_registry), value types by name (type_registry).
//
// Tables register when their smdb_table is constructed, types when their
// type object is, both during static initialisation; afterwards the maps
// are only read. Every map is made on first use, so a registration from the
// static initialiser of any source unit finds it, whatever the order in
// which the units are initialised.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cairn {

class smdb_table;
class smdb_type;

class smdb_registry {
 public:
  // Enters a table under its name, its id and its display name. A second
  // table of a registered name is entered under neither name nor id (a
  // lookup finds the first) and keeps its record's id. A record without id
  // (0) gets the next one, written into the record: ids follow
  // registration order from 1. A display name that another table has
  // already is noted as a conflict, reported by the first next().
  static void add(smdb_table& table);

  // Exact matches; null when nothing is registered under the key.
  static smdb_table* lookup(const char* name);
  static smdb_table* displayNameLookup(const char* displayName);
  static smdb_table* lookup(uint32_t id);

  // The table whose name follows `name` in byte order (the first for ""),
  // null after the last. When display-name conflicts were noted, logs them
  // at level 3 and stops the calling process instead.
  static smdb_table* next(const char* name);

  // Print the name map ("smdb_registry::dumpMap1 %u %s", id and name) or
  // the id map ("smdb_registry::dumpMap2 %u %s") through the debug output
  // while use_dbgprintf_ is set; both return the last table visited.
  static smdb_table* dumpMap1();
  static smdb_table* dumpMap2();

  static bool use_dbgprintf_;

 private:
  using NameMap = std::map<std::string, smdb_table*>;
  using IdMap = std::map<uint32_t, smdb_table*>;

  static void makeMaps();

  static NameMap* map_;
  static NameMap* displayNameMap_;
  static IdMap* idmap_;
  static std::string* conflictingDisplayNames_;  // null until the first conflict
  static uint32_t next_table_id;
};

class type_registry {
 public:
  constexpr type_registry() = default;
  ~type_registry() { delete map_; }
  type_registry(const type_registry&) = delete;
  type_registry& operator=(const type_registry&) = delete;

  // Enters the type under its name; a type of that name already entered
  // stays.
  void add(smdb_type& type);
  // The type of that name, or null.
  smdb_type* lookup(const std::string& name) const;
  // The type whose name follows `name` in byte order, or null.
  smdb_type* next(const std::string& name) const;
  // Removes the type of that name; true when there was one.
  bool remove(const std::string& name);

 private:
  // Made on first use; lives as long as the load module.
  std::map<std::string, smdb_type*>* map_ = nullptr;
};

// Every value type, and the chartable ones.
extern type_registry cairn_types_registry;
extern type_registry chartable_types_registry;

}  // namespace cairn
