// What the builders from metadata share.

#include "metadata_rows.h"

#include <cstdarg>
#include <cstdio>

#include "cairn/ami/metadata_build.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "utils/dbg.h"

namespace cairn {

namespace {
void to_debug_output(const std::string& line) { utils::dbgprintf("%s", line.c_str()); }
}  // namespace

void (*MetaDataApiImpl::debugLine)(const std::string& line) = to_debug_output;

void metadataDebug(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  MetaDataApiImpl::debugLine(line);
}

void forEachRowOf(smdb_table& table, uint32_t key, const std::function<bool(const smdb_row&)>& each) {
  metadata::reading it(table);
  if (!it) return;
  // The walk starts behind the rows of the key before, whose other keys
  // start from their minimum.
  if (key > 0) {
    *static_cast<uint32_t*>(it->row().value(0)) = key - 1;
    it->row().markField(0);
  }
  while (it->next()) {
    const uint32_t at = metadata::u32_of(it->row(), 0);
    if (at < key) continue;
    if (at > key || !each(it->row())) return;
  }
}

metadata_store& metadata_store::me() {
  static metadata_store* store = new metadata_store;
  return *store;
}

}  // namespace cairn
