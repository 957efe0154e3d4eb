// The metadata rows of a schema document, as the schema generator writes
// them beside it ("<document>.rows"; the format is that of
// cairn/metadata/README.md): what the schema parser writes into the
// broker's metadata tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace appmgr {

struct metadata_value {
  enum kind_t {
    number,    // `unsigned_value`; a negative number is its 32-bit two's complement
    boolean,   // `unsigned_value` 1 (true) or 0
    text,      // `text_value`
    bytes,     // `text_value` holds the bytes
    table_id,  // `unsigned_value` n: (id of the row's table << 8) | n
    module,    // the name of the document's load module
  };
  kind_t kind;
  uint32_t unsigned_value = 0;
  std::string text_value;
};

struct metadata_field {
  std::string name;  // a list field repeats it, once per element
  metadata_value value;
};

struct metadata_row {
  bool modify;        // else create
  std::string table;  // the metadata table
  std::vector<metadata_field> fields;
};

// Reads the rows of `text` into `rows`. False, with `error` naming the line
// and what is wrong with it, when a line is not a row; `rows` then holds
// the rows before that line.
bool read_metadata_rows(std::string_view text, std::vector<metadata_row>& rows, std::string& error);

}  // namespace appmgr
