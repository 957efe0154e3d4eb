// The registry debug tables: the load module's registries and the tables'
// trace switches as tables, for operators of every management load module.
//
//   chartreg    one row per chartable value type (chartable_types_registry)
//   typereg     one row per value type (cairn_types_registry)
//   tablereg    one row per table (smdb_registry)
//   smdb_debug  one row per table whose row operations are traced: "app"
//               traces the public operations (bit 0 of the table's debug
//               options), "imp" their hooks (bit 1), "both" both; a table
//               has a row exactly while its options are not 0
//
// Each walks its registry in name order, so a listing comes out in byte
// order of the names.

#include <string>

#include "registry_tables_tables.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

constexpr unsigned kName = 0;    // the key of every one of them
constexpr unsigned kAction = 1;  // smdb_debug's value
constexpr int32_t kTraceBoth = 3;

// The name of the table registered after `name`, or null.
const char* next_table(const char* name) {
  const smdb_table* t = smdb_registry::next(name);
  return t ? t->getName() : nullptr;
}

// The base of the four: the key is a registered name.
class registry_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  std::string key() const { return row().toString(kName); }

  // Moves the key to the first name that `after` gives from the key on and
  // that the key field takes: 0, or 37 after the last name.
  template <class After>
  cairn_err step(After after) {
    for (const char* name = after(key().c_str()); name; name = after(name)) {
      if (!row().fromString(kName, name)) continue;
      clearPositioned();
      return CAIRN_SUCCESS;
    }
    return CAIRN_NO_ENTRY;
  }
};

// The names of a type registry.
class type_registry_iterator : public registry_iterator {
 public:
  type_registry_iterator(smdb_table& table, cairn_env* env, const type_registry& types)
      : registry_iterator(table, env), types_(types) {}

 protected:
  cairn_err get_imp() override { return types_.lookup(key()) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY; }
  cairn_err next_imp() override {
    return step([this](const char* name) {
      const smdb_type* next = types_.next(name);
      return next ? next->name() : nullptr;
    });
  }

 private:
  const type_registry& types_;
};

// The names of the registered tables.
class tablereg_iterator : public registry_iterator {
 public:
  using registry_iterator::registry_iterator;

 protected:
  cairn_err get_imp() override { return smdb_registry::lookup(key().c_str()) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY; }
  cairn_err next_imp() override { return step(next_table); }
};

// The traced tables and their trace switches.
class smdb_debug_iterator : public registry_iterator {
 public:
  using registry_iterator::registry_iterator;

 protected:
  void default_imp() override {
    if (!row().haveField(kAction)) row().fromBytes(kAction, smdb_bytes::number(kTraceBoth));
  }

  cairn_err get_imp() override {
    const smdb_table* t = named();
    if (!t || !t->debugOptions) return CAIRN_NO_ENTRY;
    showOptions(*t);
    return CAIRN_SUCCESS;
  }

  cairn_err next_imp() override {
    const cairn_err r = step([](const char* name) {
      const smdb_table* t = smdb_registry::next(name);
      while (t && !t->debugOptions) t = smdb_registry::next(t->getName());
      return t ? t->getName() : nullptr;
    });
    if (r == CAIRN_SUCCESS) showOptions(*named());
    return r;
  }

  cairn_err create_imp() override {
    smdb_table* t = named();
    if (!t) {
      setInvalidField(kName);
      return CAIRN_INVALID_FIELD;
    }
    if (t->debugOptions) return CAIRN_DUPLICATE_ENTRY;
    t->debugOptions = options();
    return CAIRN_SUCCESS;
  }

  cairn_err modify_imp() override {
    smdb_table* t = named();
    if (!t) return CAIRN_NO_ENTRY;
    t->debugOptions = options();
    return CAIRN_SUCCESS;
  }

  cairn_err remove_imp() override {
    smdb_table* t = named();
    if (!t || !t->debugOptions) return CAIRN_NO_ENTRY;
    t->debugOptions = 0;
    return CAIRN_SUCCESS;
  }

 private:
  smdb_table* named() const { return smdb_registry::lookup(key().c_str()); }

  // The row's switches (absent: none).
  uint16_t options() const {
    int32_t v = 0;
    if (row().haveField(kAction)) row().toBytes(kAction).convert(v);
    return uint16_t(v);
  }

  void showOptions(const smdb_table& t) { row().fromBytes(kAction, smdb_bytes::number(int32_t(t.debugOptions))); }
};

}  // namespace

smdb_iterator* makeChartregIterator(cairn_env* env) {
  return new type_registry_iterator(smdb_table__chartreg, env, chartable_types_registry);
}

smdb_iterator* makeTyperegIterator(cairn_env* env) {
  return new type_registry_iterator(smdb_table__typereg, env, cairn_types_registry);
}

smdb_iterator* makeTableregIterator(cairn_env* env) { return new tablereg_iterator(smdb_table__tablereg, env); }

smdb_iterator* makeSmdbDebugIterator(cairn_env* env) { return new smdb_debug_iterator(smdb_table__smdb_debug, env); }

}  // namespace cairn
