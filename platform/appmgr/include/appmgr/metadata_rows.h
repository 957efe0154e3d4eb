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
    drawn,     // the id the broker drew for the last row above of the table `text_value`, read
               // from its field `unsigned_value`
  };
  kind_t kind = number;
  uint32_t unsigned_value = 0;
  std::string text_value;
};

// How a field of a metadata table travels in a row request, as the rows
// file declares it.
enum class metadata_codec {
  number,       // a 32-bit word
  boolean,      // one byte, 1 for true
  text,         // the characters and a NUL
  bytes,        // the bytes as they stand
  named_index,  // the index word (none: 0xFFFFFFFF) and the name with a NUL
};

struct metadata_field {
  std::string name;  // a list field repeats it, once per element
  metadata_value value;
  // The field's number in its table (its tag less 256), its codec, and
  // whether it is a list, from the file's declaration of the table.
  uint8_t number = 0;
  metadata_codec codec = metadata_codec::number;
  bool list = false;
};

struct metadata_row {
  bool modify;        // else create
  std::string table;  // the metadata table
  std::vector<metadata_field> fields;
};

// Reads the rows of `text` into `rows`, each field with its table's
// declaration (a "fields" line above the row). False, with `error` naming
// the line and what is wrong with it, when a line is neither a row nor a
// declaration, or a row names a field that is not declared, gives it a
// value its codec cannot carry, or repeats a field that is no list; `rows`
// then holds the rows before that line.
bool read_metadata_rows(std::string_view text, std::vector<metadata_row>& rows, std::string& error);

}  // namespace appmgr
