// The readers of the metadata rows' encodings.

#include "cairn/metadata/encodings.h"

#include <utility>

#include "cairn/smdb/view_props.h"

namespace cairn::metadata {

bool valid_pids(std::span<const uint8_t> pids, unsigned fields) {
  if (pids.empty() || pids.size() != size_t(1) + pids[0]) return false;
  std::vector<bool> seen(fields, false);
  for (uint8_t field : pids.subspan(1)) {
    if (field == kRetiredPid) continue;
    if (field >= fields || seen[field]) return false;
    seen[field] = true;
  }
  return true;
}

bool valid_view_maps(std::span<const uint8_t> field_map, std::span<const uint8_t> table_map, unsigned fields,
                     size_t bases) {
  if (bases == 0 || bases > kMaxViewBases || field_map.size() != fields || table_map.size() != fields) return false;
  for (uint8_t base : table_map)
    if (base >= bases) return false;
  return true;
}

bool split_key_map(std::span<const uint8_t> entry, size_t bases, std::optional<key_map>& map) {
  map.reset();
  if (entry.size() % 2) return false;
  if (entry.empty()) return true;
  key_map keys;
  for (size_t i = 0; i < entry.size(); i += 2) {
    uint8_t base = entry[i + 1];
    if (base >= bases && base != view_props::none) return false;
    keys.fields.push_back(entry[i]);
    keys.tables.push_back(base);
  }
  map = std::move(keys);
  return true;
}

uint32_t view_type_of(uint32_t stored) {
  switch (stored) {
    case 1: return view_props::outer;
    case 3: return view_props::outerdefault;
    default: return view_props::inner;
  }
}

}  // namespace cairn::metadata
