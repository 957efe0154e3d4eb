// Tables from metadata: the tables the rows name, built when the module was
// not built with them, the broker's ids for them and their type-based
// views.

#include <cstring>

#include "cairn/ami/metadata_build.h"
#include "cairn/metadata/table_builder.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/types/NamedIndex.h"
#include "metadata_rows.h"
#include "metadata_tables.h"

namespace cairn {

using metadata::text_of;
using metadata::u32_of;

namespace {

enum : unsigned { kViewTable = 0, kViewField = 1, kViewValue = 2, kViewId = 3 };

const NamedIndex& named(const smdb_row& r, unsigned fx) { return *static_cast<const NamedIndex*>(r.value(fx)); }

}  // namespace

namespace {

// The type-based views of a table just built: one per typebasedview row of
// its id, in key order. The table is registered, so a view that names it
// back finds it.
void type_based_views(smdb_table& table) {
  metadata::reading it(smdb_table__typebasedview);
  if (!it) return;
  smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(it->row().value(kViewTable)), table.getName(),
                                     table.id());
  it->row().markField(kViewTable);
  while (it->next() && named(it->row(), kViewTable).name() == std::string(table.getName()))
    MetaDataApiImpl::addTypeBasedView(*it);
}

void refused(const std::string& name) { metadataDebug("MetaDataApiImpl: table %s not built.\n", name.c_str()); }

const bool hooks_set = (metadata::hooks = {type_based_views, refused}, true);

}  // namespace

smdb_table* MetaDataApiImpl::buildTable(smdb_iterator& row) { return metadata::build_table(row); }

smdb_table* MetaDataApiImpl::buildTable(const std::string& name) { return metadata::build_table(name.c_str()); }

void MetaDataApiImpl::updateSnmpMap(smdb_iterator& row) {
  const NamedIndex& name = named(row.row(), 0);
  if (smdb_table* known = smdb_registry::lookup(name.name())) known->brokerId = name.index();
}

void MetaDataApiImpl::addTypeBasedView(smdb_iterator& row) {
  const smdb_row& r = row.row();
  const std::string base = named(r, kViewTable).name();
  smdb_table* table = tableOf(row, kViewTable);
  if (!table) {
    metadataDebug("MetaDataApi: typebasedview couldn't find the base table %s\n", base.c_str());
    return;
  }
  table_properties& tp = *table->props;
  const uint32_t field = u32_of(r, kViewField);
  const bool listed = tp.tbviews && tp.tbviews[0].name;
  if (field >= table->nFields() + table->nDeprecatedFields() || (listed && field != (tp.props & TABLE_TRIGGER_MASK))) {
    metadataDebug("MetaDataApi: invalid field number specified in typeBasedView for table %s: %d\n", base.c_str(),
                  int(field));
    return;
  }
  // The view is built as the table was, when the module was not built
  // with it: no command names it.
  smdb_table* view = tableOf(row, kViewId);
  if (!view && r.haveField(kViewId)) view = buildTable(named(r, kViewId).name());
  if (!view) {
    metadataDebug("MetaDataApi: couldn't find the view %s specified in typeBasedView for table %s: %d\n",
                  named(r, kViewId).name(), base.c_str(), int(field));
    return;
  }
  metadata_store& kept = metadata_store::me();
  auto* views = kept.make<std::vector<tbview>>();
  for (const tbview* v = tp.tbviews; v && v->name; ++v) views->push_back(*v);
  views->push_back({kept.keep(text_of(r, kViewValue)), view});
  views->push_back({nullptr, nullptr});
  tp.tbviews = views->data();
  tp.props = (tp.props & ~TABLE_TRIGGER_MASK) | field;
  metadataDebug("MetaDataApi: added typebasedview for base table %s for value %s\n", base.c_str(),
                text_of(r, kViewValue).c_str());
}

}  // namespace cairn
