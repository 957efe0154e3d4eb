// Row storage.

#include "cairn/smdb/smdb_row.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/platform.h"
#include "loadmod/heap/heap.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// A field's initial value; a list field's is an empty list of the field's
// base type.
void constructField(const smdb_table& table, unsigned fx, void* v) {
  if (table.fieldIsList(fx))
    smdb_type_list_instance.construct_value(v, *table.getBaseType(fx));
  else
    table.getFieldType(fx)->construct_value(v);
}

}  // namespace

smdb_row* smdb_row::newInstance(smdb_table& table) {
  void* block = mem_hpa::alloc(sizeof(smdb_row) + table.rowSize);
  return block ? new (block) smdb_row(table) : nullptr;
}

smdb_row* smdb_row::newInstance(const smdb_row& row) {
  void* block = mem_hpa::alloc(sizeof(smdb_row) + row.table_.rowSize);
  return block ? new (block) smdb_row(row) : nullptr;
}

void smdb_row::operator delete(void* block) { loadmod::free(block); }

smdb_row::smdb_row(smdb_table& table) : table_(table) {
  if (!table_.laidOut_) {
    for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx) constructField(table_, fx, value(fx));
    return;
  }
  std::memset(values(), 0, table_.rowSize);
  for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx)
    if (table_.constructed_.test(fx)) constructField(table_, fx, value(fx));
}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy starts with no holders; the count is never copied
smdb_row::smdb_row(const smdb_row& row) : refcount(), table_(row.table_), present_(row.present_) {
  for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx) {
    if (present_.test(fx))
      table_.getFieldType(fx)->copy_constructor(value(fx), row.value(fx));
    else
      constructField(table_, fx, value(fx));
  }
}

smdb_row::~smdb_row() {
  for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx)
    if (!table_.laidOut_ || table_.constructed_.test(fx)) table_.getFieldType(fx)->destroy_value(value(fx));
}

void smdb_row::reset() {
  present_.clear();
  if (!table_.laidOut_) {
    for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx) {
      table_.getFieldType(fx)->destroy_value(value(fx));
      constructField(table_, fx, value(fx));
    }
    return;
  }
  unsigned char* const base = values();
  for (const auto& [at, bytes] : table_.zeroRuns_) std::memset(base + at, 0, bytes);
  const uint16_t* const offsets = table_.offsets_.get();
  smdb_type* const* const types = table_.types_.get();
  table_.constructed_.eachBelow(table_.masks.nFields_, [&](unsigned fx) {
    void* v = base + offsets[fx];
    if (table_.fieldIsList(fx)) {
      // A list's initial value names its element type.
      types[fx]->destroy_value(v);
      constructField(table_, fx, v);
    } else {
      types[fx]->reset_value(v);
    }
    return true;
  });
}

smdb_row& smdb_row::operator=(const smdb_row& row) {
  CAIRN_ASSERT(&table_ == &row.table_);
  if (this == &row) return *this;
  for (unsigned fx = 0; fx < table_.masks.nFields_; ++fx)
    if (row.present_.test(fx)) table_.getFieldType(fx)->copy(row.value(fx), value(fx));
  present_ = row.present_;
  return *this;
}

void smdb_row::markAllFields() { present_.set(table_.masks.all); }
void smdb_row::markAllKeys() { present_.set(table_.masks.keys); }
void smdb_row::clearAllKeys() { present_.reset(table_.masks.keys); }
void smdb_row::clearAllValues() { present_.reset(table_.masks.values); }
bool smdb_row::haveAllKeys() const { return present_.all(table_.masks.keys); }
bool smdb_row::haveAllValues() const { return present_.all(table_.masks.values); }
bool smdb_row::haveAllRequiredFields() const { return present_.all(table_.masks.required); }
bool smdb_row::haveAllFields() const { return present_.all(table_.masks.all); }
bool smdb_row::haveNoValues() const { return present_.none(table_.masks.values); }

// A list field's kind travels to the list type in place of the format.
static const char* list_format(const smdb_table& table, unsigned fx, const char* format) {
  const unsigned kind = table.fieldIsList(fx);
  return kind ? reinterpret_cast<const char*>(uintptr_t(kind)) : format;
}

bool smdb_row::finishParse(unsigned fx, bool parsed) {
  if (!parsed) return false;
  if (table_.fieldIsRange(fx) && !fieldInRange(fx)) return false;
  present_.set(fx);
  return true;
}

bool smdb_row::fromString(unsigned fx, const std::string& text) {
  if (table_.fieldIsRequired(check(fx)) && text.empty()) return false;
  return finishParse(fx, table_.getFieldType(fx)->fromString(value(fx), text));
}

std::string smdb_row::toString(unsigned fx, const char* format) const {
  return table_.getFieldType(check(fx))->toString(value(fx), list_format(table_, fx, format));
}

std::string smdb_row::toHtmlString(unsigned fx, const char* format) const {
  return table_.getFieldType(check(fx))->toHtmlString(value(fx), list_format(table_, fx, format));
}

bool smdb_row::fromBytes(unsigned fx, const smdb_bytes& b) {
  if (table_.fieldIsRequired(check(fx)) && b.length == 0) return false;
  return finishParse(fx, table_.getFieldType(fx)->fromBytes(value(fx), b));
}

const smdb_bytes smdb_row::toBytes(unsigned fx) const { return table_.getFieldType(check(fx))->toBytes(value(fx)); }

bool smdb_row::fromCDB(unsigned fx, const smdb_bytes& b, const smdb_iterator& it) {
  if (!table_.getFieldType(check(fx))->fromCDB(value(fx), b, it)) return false;
  present_.set(fx);
  return true;
}

bool smdb_row::fromSignal(unsigned fx, const smdb_bytes& b, const smdb_iterator& it) {
  if (!table_.getFieldType(check(fx))->fromSignal(value(fx), b, it)) return false;
  present_.set(fx);
  return true;
}

const smdb_bytes smdb_row::toCDB(unsigned fx, const smdb_iterator& it) const {
  return table_.getFieldType(check(fx))->toCDB(value(fx), it);
}

const smdb_bytes smdb_row::toSignal(unsigned fx, const smdb_iterator& it) const {
  return table_.getFieldType(check(fx))->toSignal(value(fx), it);
}

namespace {

bool numberInRange(const void* number, const field_range& range) {
  int32_t v;
  std::memcpy(&v, number, sizeof v);
  return range.minimum <= v && v <= range.maximum;
}

}  // namespace

bool smdb_row::fieldInRange(unsigned fx) const {
  CAIRN_ASSERT(table_.fieldIsRange(fx));
  const field_range& range = table_.fieldRange(fx);
  if (!table_.fieldIsList(fx)) return numberInRange(value(fx), range);
  const auto& list = *static_cast<const smdb_list*>(value(fx));
  for (const void* element = list.reset(); element; element = list.next())
    if (!numberInRange(element, range)) return false;
  return true;
}

void smdb_row::copyValue(const smdb_row& row, unsigned from, unsigned fx) {
  if (row.present_.test(from)) {
    table_.getFieldType(fx)->copy(row.value(from), value(fx));
    present_.set(fx);
  } else {
    present_.reset(fx);
  }
}

void smdb_row::copy(const smdb_row& row, unsigned fx) {
  CAIRN_ASSERT(&table_ == &row.table_);
  copyValue(row, check(fx), fx);
}

void smdb_row::copyfield(unsigned fx, const smdb_row& row, unsigned from) {
  const smdb_type* ft1 = table_.getFieldType(check(fx));
  const smdb_type* ft2 = row.table_.getFieldType(row.check(from));
  CAIRN_ASSERT(*ft1 == *ft2);
  copyValue(row, from, fx);
}

// The keys in turn; the last one, the keys before it equal, decides alone,
// which spares a row set's lookups a second comparison at every step.
bool smdb_row::operator<(const smdb_row& key) const {
  CAIRN_ASSERT(&table_ == &key.table_);
  const unsigned keys = table_.nKeys();
  if (keys == 0) return false;
  for (unsigned fx = 0; fx + 1 < keys; ++fx) {
    const smdb_type* type = table_.getFieldType(fx);
    if (type->less(value(fx), key.value(fx))) return true;
    if (type->less(key.value(fx), value(fx))) return false;
  }
  return table_.getFieldType(keys - 1)->less(value(keys - 1), key.value(keys - 1));
}

void smdb_row::weakCopyOutValues(smdb_row& dst) const {
  CAIRN_ASSERT(&table_ == &dst.table_);
  for (unsigned fx = table_.nKeys(); fx < table_.masks.nFields_; ++fx)
    if (present_.test(fx) && !dst.present_.test(fx)) table_.getFieldType(fx)->copy(value(fx), dst.value(fx));
}

void smdb_row::copyOutMarkedValues(smdb_row& dst) const {
  CAIRN_ASSERT(&table_ == &dst.table_);
  for (unsigned fx = table_.nKeys(); fx < table_.masks.nFields_; ++fx)
    if (present_.test(fx)) table_.getFieldType(fx)->copy(value(fx), dst.value(fx));
  dst.present_.set(present_);
}

int smdb_row::clearEqualValues(smdb_row& other) const {
  CAIRN_ASSERT(&table_ == &other.table_);
  int cleared = 0;
  for (unsigned fx = table_.nKeys(); fx < table_.masks.nFields_; ++fx) {
    if (present_.test(fx) && other.present_.test(fx) && table_.getFieldType(fx)->equal(value(fx), other.value(fx))) {
      other.present_.reset(fx);
      ++cleared;
    }
  }
  return cleared;
}

}  // namespace cairn
