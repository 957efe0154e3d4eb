// The web commands' lookups, the transient command of a table without one,
// and how a command's views relate to their table.

#include <cstring>
#include <map>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// The command buffer's and the view buffer's capacities, without their NUL.
constexpr size_t kCommandCapacity = 127;
constexpr size_t kViewCapacity = 31;

// Whether some non-key position of `view` shows a field `wanted` picks.
template <class Predicate>
bool shows_value_field(const httpcmd_arg* command, const httpcmd_show* view, Predicate wanted) {
  const smdb_table* table = command->table;
  if (WebCommon::getTvIndexView(table) != WebCommon::kNoField) return false;
  for (uint32_t p = 0; p < view->nfields; ++p) {
    const unsigned fx = view->fields[p];
    if (fx >= table->nKeys() && wanted(*table, fx)) return true;
  }
  return false;
}

}  // namespace

bool WebCommon::LookupHttpCommand(const char* cmd, const char* show, const httpcmd_arg** command,
                                  const httpcmd_show** view) {
  *command = httpcmd::lookup(cmd);
  if (!*command) return false;
  const httpcmd_arg& found = **command;
  if (found.nviews == 0) {
    *view = nullptr;
    return found.table && found.table->isAction();
  }
  if (*show == '\0') {
    *view = found.views[0];
    return true;
  }
  for (unsigned v = 1; v < found.nviews; ++v)
    if (std::strcmp(found.views[v]->name, show) == 0) {
      *view = found.views[v];
      return true;
    }
  return false;
}

bool WebCommon::SearchHttpCommand(const char* text, const httpcmd_arg** command, const httpcmd_show** view) {
  if (httpcmd::lookup(text)) return LookupHttpCommand(text, "", command, view);
  *command = nullptr;
  const char* blank = std::strrchr(text, ' ');
  if (!blank || size_t(blank - text) > kCommandCapacity) return false;
  const std::string name(text, blank);
  const std::string viewName(blank + 1, strnlen(blank + 1, kViewCapacity));
  return LookupHttpCommand(name.c_str(), viewName.c_str(), command, view);
}

bool WebCommon::MakeHttpCommand(const httpcmd_arg** command, const httpcmd_show** view, const char* tableName) {
  *command = nullptr;
  *view = nullptr;
  smdb_table* table = nullptr;
  if (!LookupSmdbTable(tableName, &table)) return false;
  httpcmd_show* made = nullptr;
  if (!table->isAction()) {
    auto* fields = new uint8_t[table->nFields()];
    for (unsigned fx = 0; fx < table->nFields(); ++fx) fields[fx] = uint8_t(fx);
    made = new httpcmd_show{"show", table->nFields(), fields, nullptr, nullptr};
  }
  auto* transient = new httpcmd_arg{};
  transient->table = table;
  transient->name = table->props->name;
  transient->mode = "raw";
  transient->nviews = 1;
  transient->views = new const httpcmd_show* [1] { made };
  *command = transient;
  *view = made;
  return true;
}

void WebCommon::FreeHttpCommand(const httpcmd_arg** command, const httpcmd_show** view) {
  if (*view) {
    delete[](*view)->fields;
    delete *view;
    *view = nullptr;
  }
  if (*command) {
    delete[](*command)->views;
    delete *command;
    *command = nullptr;
  }
}

bool WebCommon::LookupSmdbTable(const char* name, smdb_table** table) {
  smdb_table* found = smdb_registry::lookup(name);
  if (table && found) *table = found;
  return found != nullptr;
}

bool WebCommon::LookupSmdbTable(unsigned tableId, smdb_table** table) {
  smdb_table* found = smdb_registry::lookup(uint32_t(tableId));
  if (table && found) *table = found;
  return found != nullptr;
}

uint32_t WebCommon::FieldIDX2ShowFieldIDX(const httpcmd_show* view, unsigned fx) {
  for (uint32_t p = 0; p < view->nfields; ++p)
    if (view->fields[p] == fx) return p;
  return kNoField;
}

uint32_t WebCommon::getTvIndex(const smdb_table* table) {
  return table->props->tbviews ? table->props->props & TABLE_TRIGGER_MASK : kNoField;
}

uint32_t WebCommon::getTvIndexView(const smdb_table* table) {
  if (table->isAction()) return kNoField;
  if (!table->isView()) return getTvIndex(table);
  for (unsigned fx = 0; fx < table->nFields(); ++fx)
    if (table->isTvField(fx)) return fx;
  return kNoField;
}

smdb_table* WebCommon::findTvView(smdb_table* table, const std::string& value) {
  const tbview* views = table->props->tbviews;
  if (!views) return table;
  for (const tbview* v = views; v->name; ++v)
    if (value == v->name) return v->table;
  return std::strcmp(views[0].name, "(default)") == 0 ? views[0].table : table;
}

void WebCommon::makeTvFieldMapping(const smdb_table* base, const smdb_table* tv, std::vector<int>& map) {
  if (getTvIndex(base) == kNoField) return;
  std::map<std::string, int> byDisplayName;
  for (unsigned fx = 0; fx < base->nFields(); ++fx) byDisplayName[base->getFieldDisplayName(fx)] = int(fx);
  for (unsigned fx = 0; fx < tv->nFields(); ++fx) {
    auto it = byDisplayName.find(tv->getFieldDisplayName(fx));
    map.push_back(it == byDisplayName.end() ? 0 : it->second);
  }
}

bool WebCommon::showIsGraphable(const httpcmd_arg* command, const httpcmd_show* view) {
  return shows_value_field(command, view, [](const smdb_table& table, unsigned fx) {
    return (table.field(fx).flags & FIELD_CHARTABLE) != 0;
  });
}

bool WebCommon::showIsClearable(const httpcmd_arg* command, const httpcmd_show* view) {
  return shows_value_field(command, view,
                           [](const smdb_table& table, unsigned fx) { return table.fieldIsManglable(fx); });
}

}  // namespace cairn
