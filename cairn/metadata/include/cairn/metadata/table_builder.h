// Tables built from the rows of the metadata tables (the encodings of
// cairn/metadata/README.md): a table of the system that a load module was
// not built with, made from its `tableproperties` row and the rows that
// describe its fields, types, messages and (a view) its view, and
// registered; from then on it is served like a compiled table. The broker
// builds them for the requests that name them, a management application
// for the commands of the families that name them.
//
// A table is built whole or not at all: rows that cannot describe a table
// leave it unbuilt and unregistered. These are a `fieldproperties`,
// `ranges`, `enumerations` or `namedindexs` row that a field needs and that
// is missing, an enumeration without values or with more values than items
// (more items than values take as many as there are values), a persistence
// map, field map, table map or key map that does not fit the table's
// counts or bases (encodings.h), more bases than the view masks hold, and a
// table id that another table has.
//
// A table under construction is not started again: a reference to it from
// the tables it names (its own foreign keys, tables that name each other)
// names it by its name, which is resolved once it is registered. A built
// table and all it points to live for the life of the load module; later
// changes of the table's metadata do not rebuild it. Everything runs in one
// process at a time, between signals.
#pragma once

#include <string>

namespace cairn {
class smdb_iterator;
class smdb_table;
struct field_properties;
struct view_props;
}  // namespace cairn

namespace cairn::metadata {

// What the load module adds to a build: `built` is told of each table built
// (registered and laid out) before it is returned, `refused` of each table
// whose rows describe none.
struct builder_hooks {
  void (*built)(smdb_table& table) = nullptr;
  void (*refused)(const std::string& name) = nullptr;
};
extern builder_hooks hooks;

// The registered table of that name or id, else the table built from the
// `tableproperties` row that names it when that row is ready (2); null
// otherwise.
smdb_table* build_table(const char* name);
smdb_table* build_table(unsigned id);

// Builds and registers the table of the `tableproperties` row that `row`
// holds (the registered one of its name, when there is one); null when its
// rows describe no table that can be built.
smdb_table* build_table(smdb_iterator& row);

// Fills the type of `field` (a range record or a value type) from the
// `fieldproperties` row that `row` holds for field id `id`; false when the
// row that describes the type is missing or describes none.
bool build_field_type(smdb_iterator& row, field_properties* field, unsigned id);

// The view record of the view whose `tableproperties` row `row` holds,
// from its `viewprops` row; null when there is none or it does not fit.
const view_props* build_view_props(smdb_iterator& row);

// The null-terminated texts of the messages stored for table `tableId`,
// in the order of their numbers (gaps closed), or null when its message 0
// is not stored.
const char* const* build_messages(unsigned tableId);

}  // namespace cairn::metadata
