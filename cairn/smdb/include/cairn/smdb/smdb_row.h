// smdb_row: one row of one table.
//
// A row knows which fields are present and holds a value for every field of
// its table at the table's offsets. It never interprets a value: every value
// operation goes to the field's value type through the table descriptor, so
// list fields use the list type. Every value is constructed when the row is
// built and destroyed when it is deleted, present or not; the presence bit
// only says whether the value counts.
//
// A row is one block of the module heap: these members, then the value area
// of the table's row size. Holders that share a row count it through refp;
// the row is deleted when the count drops to 0. A row belongs to one process
// at a time and has no lock.
#pragma once

#include <cstddef>
#include <string>

#include "cairn/util/refp.h"
#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

class smdb_iterator;

class alignas(16) smdb_row : public refcount {
 public:
  // A new empty row of `table` (no field present), or a copy of `row`
  // (present fields copied, the others initial); null when the heap has no
  // room.
  static smdb_row* newInstance(smdb_table& table);
  static smdb_row* newInstance(const smdb_row& row);

  ~smdb_row();
  static void operator delete(void* block);
  smdb_row& operator=(const smdb_row& row);  // same table: present values and presence copied

  smdb_table& table() const { return table_; }

  // The storage of field fx's value.
  void* value(unsigned fx) { return values() + table_.offset(fx); }
  const void* value(unsigned fx) const { return values() + table_.offset(fx); }
  // The storage at the table's `offset` of a field, for codecs that keep
  // the offsets of the fields they walk.
  const void* valueAt(uint16_t offset) const { return values() + offset; }

  // --- Presence. A field index beyond the table is a fatal assertion.
  void markField(unsigned fx) { present_.set(check(fx)); }
  void clearField(unsigned fx) { present_.reset(check(fx)); }
  bool haveField(unsigned fx) const { return present_.test(check(fx)); }
  void markFields(const smdb_field_set& s) { present_.set(s); }
  void clearFields(const smdb_field_set& s) { present_.reset(s); }
  void markAllFields();
  void markAllKeys();
  void clearAllKeys();
  void clearAllValues();
  void clearAllFields() { present_.clear(); }
  // Every field absent and at its initial value, as in a new row; what a
  // value owns may stay for its next value (a text's storage).
  void reset();
  bool haveAnyOfFields(const smdb_field_set& s) const { return present_.any(s); }
  bool haveAllKeys() const;
  bool haveAllValues() const;
  bool haveAllRequiredFields() const;
  bool haveAllFields() const;
  bool haveNoValues() const;
  const smdb_field_set& present() const { return present_; }
  // The type and the storage of field fx, for codecs that bound fx by the
  // table's fields themselves (deprecated ones included).
  struct slot {
    smdb_type& type;
    void* value;
  };
  slot slotOf(unsigned fx) {
    smdb_type* type = table_.types_[fx];
    return {type ? *type : *table_.typeOf(fx), values() + table_.offsets_[fx]};
  }
  // Calls visit(fx, type, value) for every present field in field order,
  // deprecated ones included; false as soon as a visit answers false.
  template <class Visit>
  bool eachPresent(Visit visit) const;

  // --- Values, through the field type.
  // Parses the operator's text: false for an empty text in a required
  // field, a text the type refuses, or a value outside the field's range;
  // else the field becomes present.
  bool fromString(unsigned fx, const std::string& text);
  // The printed value; a list field hands its list kind to the list type in
  // place of `format`.
  std::string toString(unsigned fx, const char* format = nullptr) const;
  std::string toHtmlString(unsigned fx, const char* format = nullptr) const;
  // Decodes the byte form with the checks of fromString.
  bool fromBytes(unsigned fx, const smdb_bytes& b);
  const smdb_bytes toBytes(unsigned fx) const;
  // Decode the saved and the signal form; the field becomes present. No
  // required or range check.
  bool fromCDB(unsigned fx, const smdb_bytes& b, const smdb_iterator& it);
  bool fromSignal(unsigned fx, const smdb_bytes& b, const smdb_iterator& it);
  const smdb_bytes toCDB(unsigned fx, const smdb_iterator& it) const;
  const smdb_bytes toSignal(unsigned fx, const smdb_iterator& it) const;
  // The value lies in the field's range, every element of a list field's
  // (a range field only, else a fatal assertion).
  bool fieldInRange(unsigned fx) const;

  // --- Between rows (of one table, else a fatal assertion)
  // Field fx from `row`: copied and present, or cleared when absent there.
  void copy(const smdb_row& row, unsigned fx);
  // Field `from` of `row` into field fx of this row (the fields' types must
  // be one type, the same object or of one name, else a fatal assertion).
  void copyfield(unsigned fx, const smdb_row& row, unsigned from);
  // Key order by the key types; equal keys are not less.
  bool operator<(const smdb_row& key) const;
  // Non-key fields present here and absent in `dst` into `dst`, whose
  // presence is left as it was.
  void weakCopyOutValues(smdb_row& dst) const;
  // Non-key fields present here into `dst`; every field present here (keys
  // too) becomes present there.
  void copyOutMarkedValues(smdb_row& dst) const;
  // Clears in `other` every non-key field present in both rows with equal
  // values; the number cleared.
  int clearEqualValues(smdb_row& other) const;

 private:
  explicit smdb_row(smdb_table& table);
  smdb_row(const smdb_row& row);

  unsigned check(unsigned fx) const {
    CAIRN_ASSERT(fx < table_.masks.nFields_);
    return fx;
  }
  unsigned char* values() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* values() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  void copyValue(const smdb_row& row, unsigned from, unsigned fx);
  bool finishParse(unsigned fx, bool parsed);

  smdb_table& table_;
  smdb_field_set present_;
};

template <class Visit>
bool smdb_row::eachPresent(Visit visit) const {
  // Held apart from the row: what a visit writes cannot move them.
  const unsigned n = table_.masks.nFields_;
  const uint16_t* const offsets = table_.offsets_.get();
  smdb_type* const* const types = table_.types_.get();
  const unsigned char* const base = values();
  const smdb_field_set present = present_;
  return present.eachBelow(n, [&](unsigned fx) {
    const smdb_type& type = types[fx] ? *types[fx] : *table_.typeOf(fx);
    return visit(fx, type, base + offsets[fx]);
  });
}

}  // namespace cairn
