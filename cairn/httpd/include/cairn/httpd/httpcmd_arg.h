// The web command's descriptor: the table whose pages it offers, the
// operations its pages may offer and the columns of its list views.
#pragma once

#include <cstdint>

#include "cairn/httpd/httpcmd.h"

namespace cairn {

class smdb_table;

// One list view: the fields it shows, each with its column title.
struct httpcmd_show {
  const char* keyword;        // "" for the default view
  uint32_t fieldCount;        // at most 256
  const uint8_t* fields;      // the positions of the fields in the table
  const char* const* titles;  // one per field
  const void* reserved;
};

struct httpcmd_arg {
  // Bits of `flags`.
  static constexpr uint16_t CREATE = 0x8000;  // rows may be created
  static constexpr uint16_t MODIFY = 0x4000;  // rows may be modified
  static constexpr uint16_t REMOVE = 0x2000;  // rows may be deleted

  smdb_table* table;
  const char* name;
  uint32_t reserved;
  uint8_t reserved2;
  uint8_t showCount;  // the list views, at most 255
  uint16_t flags;
  const char* emptyText;             // null: the default text
  const httpcmd_show* const* shows;  // showCount of them, or null
};

}  // namespace cairn
