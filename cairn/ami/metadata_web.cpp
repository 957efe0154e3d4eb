// Web commands from metadata: the web command of a `commandprops` row with
// a list view for each of its `show_commands` rows.

#include "cairn/ami/metadata_build.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "metadata_rows.h"
#include "metadata_tables.h"

namespace cairn {

using metadata::has_text;
using metadata::text_of;
using metadata::u32_of;
using namespace metadata_fields;

namespace {

// A column title: the field's title without a last colon.
std::string column_title(const smdb_row& r) {
  std::string title = has_text(r, kTitle) ? text_of(r, kTitle) : "";
  if (!title.empty() && title.back() == ':') title.pop_back();
  return title;
}

}  // namespace

const httpcmd_show* MetaDataApiImpl::buildHttpCmdShow(const smdb_row& row) {
  metadata_store& kept = metadata_store::me();
  auto* fields = kept.make<std::vector<uint8_t>>();
  auto* titles = kept.make<std::vector<const char*>>();
  const uint32_t id = u32_of(row, kShowId);
  bool fits = true;
  forEachRowOf(smdb_table__show_fields, id, [&](const smdb_row& field) {
    if (fields->size() == MAXFIELDS) return fits = false;
    fields->push_back(uint8_t(u32_of(field, kFieldNum)));
    titles->push_back(kept.keep(column_title(field)));
    return true;
  });
  if (!fits) {
    metadataDebug("MetaDataApiImpl: list view %u has more than %u fields.\n", id, MAXFIELDS);
    return nullptr;
  }
  // A view without a keyword is the default one, which has no name.
  const char* name =
      has_text(row, kShowArg) && !text_of(row, kShowArg).empty() ? kept.keep(text_of(row, kShowArg)) : nullptr;
  return kept.make<httpcmd_show>(name, uint32_t(fields->size()), fields->data(), titles->data(), nullptr);
}

httpcmd_arg* MetaDataApiImpl::buildHttpCmdArg(smdb_iterator& row, smdb_table* table) {
  const smdb_row& r = row.row();
  const std::string& name = text_of(r, kBaseCommand);
  if (httpcmd::lookup(name)) return nullptr;
  const uint32_t props = table->props->props;
  const bool creatable = (props & TABLE_CREATABLE) != 0;
  metadata_store& kept = metadata_store::me();
  auto* command = kept.make<httpcmd_arg>();
  command->table = table;
  command->name = kept.keep(name);
  command->allowCreate = creatable;
  command->allowModify = (props & TABLE_MODIFIABLE) != 0;
  command->allowDelete = creatable;
  command->emptyMessage = has_text(r, kEmptyMsg) ? kept.keep(text_of(r, kEmptyMsg)) : nullptr;
  return command;
}

const httpcmd_arg* MetaDataApiImpl::buildHttpCmd(smdb_iterator& row) {
  smdb_table* table = tableOf(row, kCommandTable);
  if (!table) return nullptr;
  httpcmd_arg* command = buildHttpCmdArg(row, table);
  if (!command) return nullptr;
  auto* shows = metadata_store::me().make<std::vector<const httpcmd_show*>>();
  forEachRowOf(smdb_table__show_commands, u32_of(row.row(), kCommandId), [&](const smdb_row& format) {
    if (const httpcmd_show* show = buildHttpCmdShow(format)) shows->push_back(show);
    return shows->size() < 255;
  });
  if (!shows->empty()) {
    command->nviews = uint8_t(shows->size());
    command->views = shows->data();
  }
  return command;
}

}  // namespace cairn
