// The schema parser's writing of a document's metadata rows into the
// broker's metadata tables, as row requests of the management protocol
// (cairn/embmgt/signals/cairn_signals.h) from inside the system: no
// profile, so that the broker checks no user's rights.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "appmgr/metadata_rows.h"
#include "ose/ose.h"

namespace appmgr {

// The system-wide broker, by the name its template gives it.
inline constexpr char kSystemBrokerName[] = "CAIRNBroker:255.0";

enum class rows_written {
  written,        // every row is in the broker's tables
  stored_before,  // the document's revision is stored: nothing was written
  broker_gone,    // the broker died
  broker_silent,  // the broker did not answer a row in time
  refused,        // the broker refused a row; the rows after it are not written
};

// What the values of a row stand for: the module of the document (the
// value of `$module`), the id of the table of the last `tableproperties`
// row above (of `@n`) and the ids drawn for the last row of each table (of
// `#<table>`).
struct metadata_ids {
  std::string module;
  uint32_t table_id = 0;
  std::map<std::string, uint32_t> drawn;
};

// The value of each field `row` gives, by field number, as a row request
// carries it (a list's elements together in one value).
std::map<uint8_t, std::string> metadata_row_values(const metadata_row& row, const metadata_ids& ids);

// Writes `rows`, the metadata rows of a document of the load module
// `module` (the value of `$module`), into the tables of `broker`: one
// create or modify (0xA02, 0xA03) per row, the table named in field 1, each
// answer (0xA05) awaited for 5 s before the next row goes.
//
// - When the last row is the document's `parsedktcslist` row and the broker
//   holds it already, nothing is written: that revision was written whole.
// - A `tableproperties` create gives the table id of the rows after it: the
//   index of its named key in the answer. `@n` becomes (id << 8 | n), masked
//   to 24 bits.
// - `#<table>` becomes the id the broker drew for the last row of that table
//   above: its field "id", from the create's answer or read again.
// - A create answered 38 (duplicate entry) counts as written: an earlier
//   write, cut short, left it; a `tableproperties` row so found is read for
//   its index.
//
// `died` is the number of the caller's attach signal on the broker: when it
// arrives the write ends with broker_gone (the signal is freed). `error`
// names the refused row and the broker's code.
rows_written write_metadata_rows(ose::PROCESS broker, ose::SIGSELECT died, const std::string& module,
                                 const std::vector<metadata_row>& rows, std::string& error);

}  // namespace appmgr
