// Field sets: which fields of a row are present, which a table requires,
// which a request touched; and the per-table group of masks.
#pragma once

#include <bit>
#include <cstdint>

namespace cairn {

struct table_properties;

// A set of field indexes 0..255 in eight 32-bit words: field fx is bit
// fx mod 32 of word fx / 32. Callers check indexes against their table.
class smdb_field_set {
 public:
  static constexpr unsigned kWords = 8;

  void set(unsigned fx) { w_[fx / 32] |= bit(fx); }
  void reset(unsigned fx) { w_[fx / 32] &= ~bit(fx); }
  bool test(unsigned fx) const { return (w_[fx / 32] & bit(fx)) != 0; }

  void set(const smdb_field_set& s);
  void reset(const smdb_field_set& s);
  void clear();
  // Every field of `mask` is in the set / none is / some is.
  bool all(const smdb_field_set& mask) const;
  bool none(const smdb_field_set& mask) const;
  bool any(const smdb_field_set& mask) const;

  bool operator==(const smdb_field_set&) const = default;
  // Calls visit(fx) for every field of the set below `limit`, in ascending
  // order, a word at a time: the fields absent cost nothing each. False as
  // soon as a visit answers false.
  template <class Visit>
  bool eachBelow(unsigned limit, Visit visit) const;

 private:
  static uint32_t bit(unsigned fx) { return 1u << (fx % 32); }

  uint32_t w_[kWords] = {};
};

template <class Visit>
bool smdb_field_set::eachBelow(unsigned limit, Visit visit) const {
  for (unsigned word = 0; word < kWords && word * 32 < limit; ++word) {
    uint32_t bits = w_[word];
    if (limit - word * 32 < 32) bits &= bit(limit) - 1;
    for (; bits; bits &= bits - 1)
      if (!visit(word * 32 + unsigned(std::countr_zero(bits)))) return false;
  }
  return true;
}

// The masks of one table: its keys, its values, the key and value fields
// flagged required (never deprecated ones), all key and value fields; and
// the number of fields, deprecated ones included.
struct smdb_field_spec {
  explicit smdb_field_spec(const table_properties& props);

  smdb_field_set keys;
  smdb_field_set values;
  smdb_field_set required;
  smdb_field_set all;
  uint32_t nFields_;
};

// The required mask of a table alone.
smdb_field_set requiredFieldMask(const table_properties& props);

// The required flag of field `i`; a field beyond the table is a fatal
// assertion.
bool fIsRequired(const table_properties& props, unsigned i);

}  // namespace cairn
