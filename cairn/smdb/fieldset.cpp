// Field sets and the masks of a table.

#include "cairn/smdb/fieldset.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

void smdb_field_set::set(const smdb_field_set& s) {
  for (unsigned i = 0; i < kWords; ++i) w_[i] |= s.w_[i];
}

void smdb_field_set::reset(const smdb_field_set& s) {
  for (unsigned i = 0; i < kWords; ++i) w_[i] &= ~s.w_[i];
}

void smdb_field_set::clear() {
  for (uint32_t& w : w_) w = 0;
}

bool smdb_field_set::all(const smdb_field_set& mask) const {
  for (unsigned i = 0; i < kWords; ++i)
    if ((w_[i] & mask.w_[i]) != mask.w_[i]) return false;
  return true;
}

bool smdb_field_set::none(const smdb_field_set& mask) const {
  for (unsigned i = 0; i < kWords; ++i)
    if ((w_[i] & mask.w_[i]) != 0) return false;
  return true;
}

bool smdb_field_set::any(const smdb_field_set& mask) const { return !none(mask); }

smdb_field_spec::smdb_field_spec(const table_properties& props)
    : required(requiredFieldMask(props)), nFields_(props.num.Keys + props.num.Values + props.num.Deprecated) {
  for (unsigned fx = 0; fx < props.num.Keys; ++fx) keys.set(fx);
  for (unsigned fx = props.num.Keys; fx < unsigned(props.num.Keys + props.num.Values); ++fx) values.set(fx);
  all.set(keys);
  all.set(values);
}

smdb_field_set requiredFieldMask(const table_properties& props) {
  smdb_field_set required;
  for (unsigned fx = 0; fx < unsigned(props.num.Keys + props.num.Values); ++fx)
    if (props.fields[fx].flags & FIELD_REQUIRED) required.set(fx);
  return required;
}

bool fIsRequired(const table_properties& props, unsigned i) {
  CAIRN_ASSERT(i < unsigned(props.num.Keys + props.num.Values + props.num.Deprecated));
  return (props.fields[i].flags & FIELD_REQUIRED) != 0;
}

}  // namespace cairn
