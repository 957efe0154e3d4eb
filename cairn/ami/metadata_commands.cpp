// CLI commands from metadata: the table commands of a `commandprops` row,
// with the show formats of its `show_commands` rows, and its
// running-configuration record.

#include <algorithm>
#include <cstring>

#include "cairn/ami/amicmd_smdb.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/external/externalize.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/named_index_value.h"
#include "metadata_rows.h"
#include "metadata_tables.h"

namespace cairn {

using metadata::has_text;
using metadata::list_of;
using metadata::text_of;
using metadata::u32_of;
using namespace metadata_fields;

std::string MetaDataApiImpl::commandPath(const std::string& base, amiCmdArgType_t kind) {
  const size_t blank = base.rfind(' ');
  const std::string directory = blank == std::string::npos ? "" : base.substr(0, blank + 1);
  const std::string name = blank == std::string::npos ? base : base.substr(blank + 1);
  switch (kind) {
    case amiCmdNew: return base + " new";
    case amiCmdDelete: return directory + "delete " + name;
    case amiCmdShow: return directory + "disp " + name;
    case amiCmdModify:
    case amiCmdBare: break;
  }
  return base;
}

namespace {

unsigned help_field(amiCmdArgType_t kind) {
  switch (kind) {
    case amiCmdDelete: return kHelpDelete;
    case amiCmdModify: return kHelpModify;
    case amiCmdShow: return kHelpShow;
    case amiCmdNew:
    case amiCmdBare: break;
  }
  return kHelpNew;
}

bool registered(const std::string& path) {
  return gAmiCmdList && std::any_of(gAmiCmdList->begin(), gAmiCmdList->end(), [&](const char* p) { return path == p; });
}

// The text of field `fx`, or "" when it is absent.
std::string text_or_empty(const smdb_row& r, unsigned fx) { return has_text(r, fx) ? text_of(r, fx) : ""; }

}  // namespace

smdb_table* MetaDataApiImpl::tableOf(smdb_iterator& row, unsigned fx) {
  if (!row.row().haveField(fx)) return nullptr;
  const auto& name = *static_cast<const NamedIndex*>(row.row().value(fx));
  if (smdb_table* t = smdb_registry::lookup(name.index())) return t;
  return smdb_registry::lookup(name.name());
}

amicmd_smdb_arg* MetaDataApiImpl::buildAmiCmdArg(smdb_iterator& row, smdb_table* table, amiCmdArgType_t kind) {
  const smdb_row& r = row.row();
  const std::string path = commandPath(text_of(r, kBaseCommand), kind);
  if (registered(path)) {
    metadataDebug("Cmd = '%s' is already in the tree\n", path.c_str());
    return nullptr;
  }
  metadata_store& kept = metadata_store::me();
  return kept.make<amicmd_smdb_arg>(table, kept.keep(path), kept.keep(text_or_empty(r, help_field(kind))),
                                    amicmd_visible);
}

amicmd_smdb_arg_show* MetaDataApiImpl::buildAmiCmdShow(smdb_iterator& row, const amicmd_smdb_arg& show) {
  const smdb_row& r = row.row();
  std::vector<amicmd_format_properties> formats;
  forEachRowOf(smdb_table__show_commands, u32_of(r, kCommandId), [&](const smdb_row& format) {
    if (const amicmd_format_properties* built = buildAmiFormatProps(format, *show.table)) formats.push_back(*built);
    return formats.size() < 0xFFFF;
  });
  metadata_store& kept = metadata_store::me();
  const auto count = uint16_t(formats.size());
  const amicmd_format_properties* list =
      count ? kept.make<std::vector<amicmd_format_properties>>(std::move(formats))->data() : nullptr;
  return kept.make<amicmd_smdb_arg_show>(show.table, show.path, show.help, show.flags,
                                         has_text(r, kEmptyMsg) ? kept.keep(text_of(r, kEmptyMsg)) : nullptr, count,
                                         uint16_t(0), list);
}

void MetaDataApiImpl::buildAmiCmd(smdb_iterator& row) {
  smdb_table* table = tableOf(row, kCommandTable);
  if (!table && row.row().haveField(kCommandTable))
    table = buildTable(static_cast<const NamedIndex*>(row.row().value(kCommandTable))->name());
  if (!table) {
    metadataDebug("MetaDataApiImpl: no table %s for command %s.\n", row.row().toString(kCommandTable).c_str(),
                  text_of(row.row(), kBaseCommand).c_str());
    return;
  }
  const uint32_t props = table->props->props;
  const bool action = table->isAction();
  // An action table has its bare command only; another table its show
  // command and the commands of the operations it takes, as far as the
  // family offers them (a family that names none of its commands offers
  // what the table takes).
  const uint32_t cprops = row.row().haveField(kCommandProps) ? u32_of(row.row(), kCommandProps) : 0;
  const bool named = (cprops & kCpropsSubcommands) != 0;
  const auto offers = [&](uint32_t bit) { return !named || (cprops & bit); };
  const auto kind = [&](amiCmdArgType_t k, bool offered) { return offered ? buildAmiCmdArg(row, table, k) : nullptr; };
  const bool creatable = !action && (props & TABLE_CREATABLE);
  amicmd_smdb_arg* create = action ? kind(amiCmdBare, true) : kind(amiCmdNew, creatable && offers(kCpropsNew));
  amicmd_smdb_arg* remove = kind(amiCmdDelete, creatable && offers(kCpropsDelete));
  amicmd_smdb_arg* modify = kind(amiCmdModify, !action && (props & TABLE_MODIFIABLE) && offers(kCpropsModify));
  amicmd_smdb_arg* show = kind(amiCmdShow, !action);
  amicmd::maketable();
  metadata_store& kept = metadata_store::me();
  if (create) kept.make<amicmd_smdbnew>(create);
  if (remove) kept.make<amicmd_smdbdelete>(remove);
  if (modify) kept.make<amicmd_smdbmodify>(modify);
  if (show) kept.make<amicmd_smdbshow>(buildAmiCmdShow(row, *show));
  buildExternalize(row, table);
}

void MetaDataApiImpl::buildExternalize(smdb_iterator& row, smdb_table* table) {
  const smdb_row& r = row.row();
  if (!r.haveField(kExternalize)) return;
  const std::string& base = text_of(r, kBaseCommand);
  if (externalize::find(base)) {
    metadataDebug("MetaDataApiImpl: command %s has its externalize info already.\n", base.c_str());
    return;
  }
  std::vector<std::string> paths = list_of<std::string>(r, kExternalize);
  if (!paths.empty() && paths.front().empty()) paths.clear();
  std::vector<externalize_arg*> dependencies;
  for (const std::string& path : paths) {
    externalize_arg* dependency = externalize::find(path);
    if (!dependency) {
      metadataDebug("Error building the externalize info for commmand = %s\n", base.c_str());
      return;
    }
    dependencies.push_back(dependency);
  }
  dependencies.push_back(nullptr);
  metadata_store& kept = metadata_store::me();
  auto* list = kept.make<std::vector<externalize_arg*>>(std::move(dependencies));
  externalize::addToList(kept.make<externalize_arg>(table, kept.keep(base), list->data(), nullptr,
                                                    uint16_t(list->size() - 1), uint16_t(0), nullptr));
}

}  // namespace cairn
