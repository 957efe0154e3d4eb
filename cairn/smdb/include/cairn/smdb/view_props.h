// view_props: the schema record of a view, a table whose rows are composed
// of rows of other tables, its bases.
//
// The schema generator writes one constant record per view beside the
// view's table_properties, which point to it (`extension`); the broker
// builds records of the views it learns from metadata. Every view field is
// one field of one base; bases are named by their position (the base
// index). The iterator that reads and writes through a view is
// view_iterator (cairn/views/view_iterator.h).
#pragma once

#include <cstdint>

namespace cairn {

class smdb_table;
struct table_properties;

// How the keys of one base are formed from the fields of other bases: one
// entry per key of the base.
struct view_key_map {
  // The field of the providing base; none: nothing provides the key.
  const uint8_t* fields;
  // The providing base; none: nothing provides it, and the key takes no
  // part in the check that an inner base's row belongs to its outer one.
  const uint8_t* tables;
};

struct view_props {
  // What a missing row of a looked-up base does to a read.
  enum type : uint32_t {
    outer = 0,         // the row is shown without that base's fields
    inner = 1,         // the row is not shown
    outerdefault = 2,  // the row is shown with that base's defaults
  };
  static constexpr uint8_t none = 255;

  smdb_table* const* base_tables;                  // in join order, null-terminated
  const uint8_t* field_map;                        // per view field: its field in its base
  const uint8_t* table_map;                        // per view field: its base; null: every field is base 0's
  uint32_t modifiable;                             // bit i: a modify of the view modifies base i's row
  uint32_t creatable;                              // bit i: a create creates base i's row, a remove removes it
  const view_key_map* const* base_table_key_maps;  // per base (null: none), or null
  // Static values, until the first null value: base, field and text of
  // each. A base shows only its rows whose field has the value, and every
  // row the view creates there gets it.
  const uint8_t* sv_tables;
  const uint8_t* sv_fields;
  const char* const* sv_values;
  uint32_t viewtype;

  // Whether field fx of the view that `props` describe is a base field
  // that selects its base's type-based views (smdb_table::isTvField, which
  // follows a base that is a view in turn). False for a table that is no
  // view, has no record, or has no field fx.
  static bool isTvField(unsigned fx, const table_properties& props);
};

}  // namespace cairn
