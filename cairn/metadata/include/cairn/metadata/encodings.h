// The encodings of the metadata rows that describe a table (README.md, "The
// rows that describe a table"): what the broker reads when it builds a table
// from them. Each reader checks the bytes against the table they describe;
// a row that fails a check describes no table that can be built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cairn::metadata {

// The id of field (or message) `n` of table `table`: 16 bits of table id
// and 8 bits of number.
constexpr uint32_t field_id(uint32_t table, unsigned n) { return ((table << 8) & 0xFFFF00u) | (n & 0xFFu); }

// tableproperties.counts.
struct counts {
  uint8_t keys, values, deprecated, messages;
  unsigned fields() const { return unsigned(keys) + values + deprecated; }
};
constexpr counts counts_of(uint32_t word) {
  return {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
}
constexpr uint32_t counts_word(const counts& c) {
  return uint32_t(c.keys) << 24 | uint32_t(c.values) << 16 | uint32_t(c.deprecated) << 8 | c.messages;
}

// tableproperties.props: the table's property word, and in bit 20 (free in
// that word) the "Owner Required" bit of its option word, which the row has
// no field of its own for.
inline constexpr uint32_t kPropsOwnerRequired = 1u << 20;

// tableproperties.pids: true when `pids` is a persistence map of a table of
// `fields` fields: a count byte, then exactly that many field numbers, each
// below `fields` and none twice, or kRetiredPid for an id no field holds.
inline constexpr uint8_t kRetiredPid = 0xFF;
bool valid_pids(std::span<const uint8_t> pids, unsigned fields);

// The most base tables a view can have: the modifiable and creatable masks
// hold one bit per base.
inline constexpr size_t kMaxViewBases = 32;

// viewprops.fieldmap and tablemap: true when both give one byte per field
// of a view of `fields` fields over `bases` bases, and every table map entry
// names one of those bases.
bool valid_view_maps(std::span<const uint8_t> field_map, std::span<const uint8_t> table_map, unsigned fields,
                     size_t bases);

// One viewprops.keymap entry: per key of the base, the field and the base
// that provide it (view_props::none for both when nothing does).
struct key_map {
  std::vector<uint8_t> fields;
  std::vector<uint8_t> tables;
};
// Splits an entry of 2n bytes into its n fields (even positions) and n
// bases (odd positions) in `map`; an empty entry leaves `map` empty (the
// base has no key map). False when the entry has an odd number of bytes or
// names a base at or beyond `bases` other than view_props::none.
bool split_key_map(std::span<const uint8_t> entry, size_t bases, std::optional<key_map>& map);

// viewprops.viewtype as the view record's type: 1 (outer) becomes outer, 3
// (outer with defaults) outerdefault, any other value inner.
uint32_t view_type_of(uint32_t stored);

}  // namespace cairn::metadata
