// The metadata rows of a test kept in memory (the tests' stand-in for the
// broker's metadata tables), and the debug lines the metadata code wrote.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cairn/ami/metadata_build.h"
#include "cairn/metadata/reading.h"
#include "memory_store.h"
#include "metadata_tables.h"

namespace cairn::test {

class metadata_rows {
 public:
  metadata_rows() { MetaDataApiImpl::debugLine = [](const std::string& line) { lines().push_back(line); }; }
  ~metadata_rows() { lines().clear(); }

  // The debug lines written since the rows were made.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> written;
    return written;
  }
  static bool wrote(const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }

  // A command family: basecommand, id, table, ready; then externalize,
  // help_new, help_modify, help_delete, help_show, empty_msg.
  void command(const std::vector<std::string>& fields) {
    // A base command has blanks, which no key text takes.
    std::vector<std::string> row = {"", fields[1], fields[2], "0", fields[3]};
    row.insert(row.end(), fields.begin() + 4, fields.end());
    commands.put(row, [&](smdb_row& r) {
      *static_cast<std::string*>(r.value(0)) = fields[0];
      r.markField(0);
      // An empty externalize list is present, with its one empty text.
      if (fields.size() > 4 && fields[4].empty()) r.fromString(5, "");
    });
  }
  // A show format of family `family`: its keyword (not empty: a row kept
  // in memory leaves an empty key out), id and layout.
  void format(unsigned family, const std::string& arg, unsigned id, bool down) {
    formats.put({std::to_string(family), arg, std::to_string(id), down ? "true" : "false"});
  }
  // A field of format `id`: its order, field, width, flags and title.
  void field(unsigned id, unsigned order, unsigned fieldnum, unsigned width, unsigned flags, const std::string& title) {
    fields.put({std::to_string(id), std::to_string(order), std::to_string(fieldnum),
                hex(width << 24 | flags << 16), title});
  }

  static std::string hex(unsigned word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
  }

  memory_store commands{smdb_table__commandprops};
  memory_store formats{smdb_table__show_commands};
  memory_store fields{smdb_table__show_fields};
  memory_store tables{smdb_table__tableproperties};
  memory_store views{smdb_table__typebasedview};
};

}  // namespace cairn::test
