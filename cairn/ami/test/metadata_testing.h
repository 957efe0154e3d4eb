// The metadata rows of a test kept in memory (the tests' stand-in for the
// broker's metadata tables), and the debug lines the metadata code wrote.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cairn/ami/metadata_build.h"
#include "cairn/metadata/reading.h"
#include "cairn/types/NamedIndex.h"
#include "memory_store.h"
#include "metadata_tables.h"

namespace cairn::test {

class metadata_rows {
 public:
  metadata_rows() {
    MetaDataApiImpl::debugLine = [](const std::string& line) { lines().push_back(line); };
  }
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
    fields.put(
        {std::to_string(id), std::to_string(order), std::to_string(fieldnum), hex(width << 24 | flags << 16), title});
  }

  // A table's tableproperties row: its name and id, counts and property
  // word, ready or not.
  void table(const std::string& name, uint32_t id, uint32_t counts, uint32_t props, bool ready = true) {
    tables.put({"", hex(counts), hex(props), "described", ready ? "true" : "false"}, [=](smdb_row& r) {
      smdb_type_NamedIndex_class::rename(*static_cast<NamedIndex*>(r.value(0)), name, id);
      r.markField(0);
    });
  }
  // Field `n` of table `id`: its name, type, flags and display name.
  void tableField(uint32_t id, unsigned n, const std::string& name, const std::string& type, uint32_t flags,
                  const std::string& displayName = "") {
    fieldRows.put({hex((id << 8 | n) & 0xFFFFFF), name, type, std::to_string(flags), "about " + name, displayName});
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
  memory_store fieldRows{smdb_table__fieldproperties};
  memory_store messages{smdb_table__messages};
  memory_store enumerations{smdb_table__enumerations};
  memory_store ranges{smdb_table__ranges};
  memory_store namedIndexes{smdb_table__namedindexs};
  memory_store views{smdb_table__typebasedview};
};

}  // namespace cairn::test
