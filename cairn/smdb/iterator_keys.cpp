// The iterator's keys, defaults and queries: schema defaults set and
// removed, default and minimum keys, row identifiers, copies between tables
// by field name, appending to list fields, and queries given as text.

#include <cstring>
#include <string>
#include <vector>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/util/token.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_query.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// The position of `text` in a null-terminated list; 0 when it is not there.
unsigned position_in(const char* const* list, const std::string& text) {
  for (unsigned i = 0; list[i]; ++i)
    if (text == list[i]) return i;
  return 0;
}

// The entry at position i of a non-empty default list, or its last entry
// when the list is shorter.
const char* entry_at(const char* const* list, unsigned i) {
  unsigned at = 0;
  while (at < i && list[at + 1]) ++at;
  return list[at];
}

// The field whose value chooses the default of field fx, in c; false when
// none does.
bool controlling_field(const smdb_table& table, unsigned fx, unsigned& c) {
  const unsigned dependency = (table.field(fx).flags >> FIELD_DEFAULT_DEP_SHIFT) & 0xFF;
  c = dependency - 1;
  return dependency != 0;
}

// Field fx is absent and takes a default: creatable and not required.
bool wants_default(const smdb_row& row, unsigned fx) {
  const uint32_t flags = row.table().field(fx).flags;
  return !row.haveField(fx) && (flags & FIELD_CREATABLE) && !(flags & FIELD_REQUIRED);
}

bool decimal_digits(const std::string& text) { return text.find_first_not_of("0123456789") == std::string::npos; }

}  // namespace

// --- Defaults

void smdb_iterator::set_hcdefaults() {
  for (unsigned fx = 0; fx < table_.nFields(); ++fx)
    if (wants_default(*row_, fx)) set_hcdefault(fx, -1);
}

void smdb_iterator::set_hcdefault(unsigned fx, int origin) {
  const char* const* defaults = table_.getDefaults(fx);
  if (!defaults || !defaults[0]) return;
  unsigned i = 0;
  unsigned c;
  if (int(fx) != origin && controlling_field(table_, fx, c)) {
    if (wants_default(*row_, c)) set_hcdefault(c, origin != -1 ? origin : int(fx));
    if (row_->haveField(c) && table_.getDefaults(c)) i = position_in(table_.getDefaults(c), row_->toString(c));
  }
  row_->fromString(fx, entry_at(defaults, i));
}

void smdb_iterator::unset_hcdefaults() {
  for (unsigned fx = nKeys(); fx < table_.nFields(); ++fx)
    if (row_->haveField(fx)) unset_hcdefault(fx, -1);
}

void smdb_iterator::unset_hcdefault(unsigned fx, int origin) {
  const char* const* defaults = table_.getDefaults(fx);
  if (!defaults || !defaults[0]) return;
  unsigned i = 0;
  unsigned c;
  if (int(fx) != origin && controlling_field(table_, fx, c) && row_->haveField(c)) {
    const std::string controlling = row_->toString(c);
    unset_hcdefault(c, origin != -1 ? origin : int(fx));
    if (table_.getDefaults(c)) i = position_in(table_.getDefaults(c), controlling);
  }
  if (row_->toString(fx) != entry_at(defaults, i)) return;
  row_->clearField(fx);
  if (table_.fieldIsKey(fx)) positioned_ = false;
}

void smdb_iterator::ProvideDefaultKeys() {
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    if (row_->haveField(fx) || !table_.getDefaults(fx)) continue;
    set_hcdefault(fx, -1);
    positioned_ = false;
    row_->markField(fx);
  }
}

bool smdb_iterator::haveProvidedAndDefaultKeys() const {
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    if (row_->haveField(fx) || table_.getDefaults(fx)) continue;
    if (std::strcmp(table_.getBaseType(fx)->name(), "TestAndIncr") != 0) return false;
  }
  return true;
}

// --- Keys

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

// --- Row identifiers

std::string smdb_iterator::row_identifier(const std::string& sep) const {
  if (nKeys() == 0) return "";
  std::string id = row_->toString(0);
  for (unsigned k = 1; k < nKeys(); ++k) {
    const bool numberFollows = k + 1 < table_.nFields() && decimal_digits(row_->toString(k + 1));
    id += sep == "." && numberFollows ? ":" : sep;
    id += row_->toString(k);
  }
  return id;
}

bool smdb_iterator::setKeysUsingRowId(const std::string& id, const std::string& seps) {
  if (id.empty() || seps.empty() || nKeys() == 0) return true;
  unsigned k = 0;
  bool parsed = true;
  std::string key;
  forEachWord(id, seps, [&](std::string_view piece) {
    positioned_ = false;
    parsed = row_->fromString(k, key.assign(piece));
    return parsed && ++k < nKeys();
  });
  return parsed;
}

// --- Copies between tables

void smdb_iterator::copyKeyFields(const smdb_row& other) {
  for (unsigned fx = 0; fx < other.table().nKeys(); ++fx) row_->copyfield(fx, other, fx);
  positioned_ = false;
}

unsigned smdb_iterator::copySameNamedFields(const smdb_row& other) {
  const smdb_table& from = other.table();
  unsigned copied = 0;
  for (unsigned ofx = 0; ofx < from.nFields(); ++ofx) {
    if (!other.haveField(ofx)) continue;
    unsigned fx;
    if (!getFieldIndex(from.getFieldDisplayName(ofx), fx)) continue;
    row_->copyfield(fx, other, ofx);
    if (table_.fieldIsKey(fx)) positioned_ = false;
    ++copied;
  }
  return copied;
}

unsigned smdb_iterator::copySameNamedKeyFields(const smdb_row& other, bool asQueries) {
  const smdb_table& from = other.table();
  unsigned copied = 0;
  for (unsigned ofx = 0; ofx < from.nKeys(); ++ofx) {
    if (!other.haveField(ofx)) continue;
    const std::string name = from.getFieldDisplayName(ofx);
    for (unsigned fx = 0; fx < nKeys(); ++fx) {
      if (cmp_nocase(table_.getFieldDisplayName(fx), name) != 0) continue;
      row_->copyfield(fx, other, ofx);
      positioned_ = false;
      if (asQueries) addQuery(fx, row_->toString(fx));
      ++copied;
      break;
    }
  }
  return copied;
}

bool smdb_iterator::getFieldIndex(const char* name, unsigned& fx) const {
  if (!name) return false;
  for (unsigned f = 0; f < table_.nFields(); ++f) {
    if (std::strcmp(table_.getFieldDisplayName(f), name) != 0) continue;
    fx = f;
    return true;
  }
  return false;
}

// --- List fields

void smdb_iterator::push_back(unsigned fx, const void* element) {
  const smdb_table& table = table_;
  CAIRN_ASSERT(table.fieldIsList(fx));
  smdb_list& list = smdb_list_instance::of(row_->value(fx));
  if (!row_->haveField(fx)) {
    list.setMinimum();
    if (table.fieldIsKey(fx)) positioned_ = false;
    row_->markField(fx);
  }
  list.push_back(element);
}

// --- Queries

namespace {

smdb_field_query_reader g_field_query_reader = nullptr;

}  // namespace

void bind_field_query_reader(smdb_field_query_reader reader) { g_field_query_reader = reader; }

bool smdb_iterator::addQuery(unsigned fx, const std::string& text) {
  CAIRN_ASSERT(g_field_query_reader);
  refp<smdb_query> q = g_field_query_reader(table_, fx, text.empty() ? "\"\"" : text);
  if (!q) return false;
  addQuery(q);
  return true;
}

void smdb_iterator::addQuery(const refp<smdb_query>& q) {
  if (query_)
    query_->intersect(*q);
  else
    query_ = q;
}

bool smdb_iterator::copyQueriesFromItr(const smdb_iterator& other) {
  if (!other.query_) return false;
  addQuery(other.query_);
  return true;
}

std::string smdb_iterator::getSimpleQueryString(bool withNames) const {
  std::string text;
  for (unsigned fx = 0; fx < nKeys(); ++fx) {
    if (!row_->haveField(fx)) continue;
    if (withNames) text += table_.getFieldDisplayName(fx) + std::string(" ");
    text += row_->toString(fx) + " ";
  }
  return text;
}

}  // namespace cairn
