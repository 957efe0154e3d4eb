// The web command's descriptor: the table whose pages it offers, the row
// actions its pages may offer, the text of an empty table and its views.
#pragma once

#include <cstdint>

#include "cairn/httpd/httpcmd.h"

namespace cairn {

class smdb_table;

// One view of a command: the table fields it shows, position by position.
struct httpcmd_show {
  const char* name;             // null for the default view
  uint32_t nfields;             // positions, at most 256
  const uint8_t* fields;        // the table field shown at each position
  const char* const* headings;  // one per position, or null: the table's own
  const uint8_t* suppress;      // per position 1 when a single-row page leaves it
                                // out while the row has no value there; or null
};

struct httpcmd_arg {
  smdb_table* table;
  const char* name;         // the registry key: words separated by one blank
  const char* mode;         // null in a registered command, "raw" in a transient one
  uint8_t nviews;           // 0 only for an action table's command
  uint8_t allowCreate : 1;  // the pages offer Add and Copy
  uint8_t allowModify : 1;
  uint8_t allowDelete : 1;
  uint8_t hidden : 1;                // not listed in the navigation menus
  const char* emptyMessage;          // null: the page's default text
  const httpcmd_show* const* views;  // nviews of them, the default first; or null
};

}  // namespace cairn
