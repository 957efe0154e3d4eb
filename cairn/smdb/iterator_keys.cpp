// The iterator's keys and defaults: completing partial keys, schema
// defaults, and copying keys from another row.

#include <string>

#include "smdb/cairntype.h"
#include "smdb/smdb_bytes.h"
#include "smdb/smdb_iterator.h"
#include "smdb/smdb_row.h"
#include "smdb/smdb_table.h"

namespace cairn {

void smdb_iterator::copyKeyFields(const smdb_row& other) {
  for (unsigned fx = 0; fx < other.table().nKeys(); ++fx) row_->copyfield(fx, other, fx);
  positioned_ = false;
}

bool smdb_iterator::minimizeKeys() {
  if (row_->haveAllKeys()) return false;
  unsigned k = 0;
  while (row_->haveField(k)) ++k;
  for (unsigned fx = k; fx < nKeys(); ++fx) {
    if (table_.fieldIsRange(fx)) {
      const int32_t minimum = table_.fieldRange(fx).minimum;
      table_.getFieldType(fx)->fromBytes(row_->value(fx), smdb_bytes::number(minimum));
    } else {
      table_.getFieldType(fx)->setMinimum(row_->value(fx));
    }
    row_->markField(fx);
  }
  positioned_ = false;
  return true;
}

void smdb_iterator::set_hcdefaults() {
  for (unsigned fx = 0; fx < table_.nFields(); ++fx) {
    const uint32_t flags = table_.field(fx).flags;
    if (!row_->haveField(fx) && (flags & FIELD_CREATABLE) && !(flags & FIELD_REQUIRED)) set_hcdefault(fx, -1);
  }
}

namespace {

// The position of `text` in a null-terminated list; 0 when it is not there.
unsigned position_in(const char* const* list, const std::string& text) {
  for (unsigned i = 0; list[i]; ++i)
    if (text == list[i]) return i;
  return 0;
}

}  // namespace

void smdb_iterator::set_hcdefault(unsigned fx, int origin) {
  const char* const* defaults = table_.getDefaults(fx);
  if (!defaults || !defaults[0]) return;
  unsigned i = 0;
  const unsigned dependency = (table_.field(fx).flags >> FIELD_DEFAULT_DEP_SHIFT) & 0xFF;
  if (int(fx) != origin && dependency) {
    const unsigned c = dependency - 1;
    const uint32_t flags = table_.field(c).flags;
    if (!row_->haveField(c) && (flags & FIELD_CREATABLE) && !(flags & FIELD_REQUIRED))
      set_hcdefault(c, origin != -1 ? origin : int(fx));
    if (row_->haveField(c) && table_.getDefaults(c)) i = position_in(table_.getDefaults(c), row_->toString(c));
  }
  unsigned last = 0;
  while (defaults[last + 1] && last < i) ++last;
  row_->fromString(fx, defaults[last]);
}

}  // namespace cairn
