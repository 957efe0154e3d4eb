// What a management application builds from the broker's metadata tables
// (cairn/metadata): the show formats of a command family's `show_commands`
// and `show_fields` rows, its CLI table commands and running-configuration
// record from its `commandprops` row, and its web command.
//
// Everything built lives for the life of the load module: the records are
// kept in one store and never freed, as the generated records they stand
// for are static. A row that cannot describe what it is read for builds
// nothing, with a debug line beginning "MetaDataApiImpl: ".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cairn/ami/row_layout.h"

namespace cairn {

class smdb_iterator;
class smdb_row;
class smdb_table;
struct amicmd_smdb_arg;
struct amicmd_smdb_arg_show;
struct externalize_arg;
struct httpcmd_arg;
struct httpcmd_show;

// One field of a show format while it is built, from its `show_fields` row.
struct AmiFormatInfo {
  std::string title;  // lines separated by "\n\r"
  uint8_t field;      // the low byte of `fieldnum`
  uint8_t width;      // bits 24-31 of `displayprops`
  uint8_t flags;      // bits 16-23 of `displayprops`
};

// The kinds of command record a `commandprops` row gives.
enum amiCmdArgType_t { amiCmdNew = 0, amiCmdDelete = 1, amiCmdModify = 2, amiCmdShow = 3, amiCmdBare = 4 };

// The fields of one list view of a web command, at most this many.
inline constexpr unsigned MAXFIELDS = 256;

class MetaDataApiImpl {
 public:
  // --- Show formats

  // The show format of the `show_commands` row `row` holds, for `table`;
  // null when a field it shows lies beyond the table's fields.
  static const amicmd_format_properties* buildAmiFormatProps(const smdb_row& row, const smdb_table& table);
  // The row layout and header text of entries: a list layout (`down`) or a
  // column layout.
  static void buildAmiFormat(const std::vector<AmiFormatInfo>& entries, bool down, std::string& layout,
                             std::string& header);
  // The lines of a title, cut at each "\n\r": one at the very end adds no
  // empty line, and an empty title is one empty line.
  static std::vector<std::string> titleLines(const std::string& title);

  // --- CLI commands

  // The CLI commands and running-configuration record of the family the
  // `commandprops` row `row` holds; none when its table is not known.
  static void buildAmiCmd(smdb_iterator& row);
  // The path of each kind of command of the family at `base`, as the
  // generated commands of a placement have them: the show and delete
  // commands under the hidden words "disp" and "delete" of the placement's
  // directory, new below the placement; the modify command (with the
  // directory of the new beside it, the command of the rows' mode) and an
  // action's bare command are the placement itself.
  static std::string commandPath(const std::string& base, amiCmdArgType_t kind);
  // One command record of the family for `table`; null when a command of
  // its path is registered already.
  static amicmd_smdb_arg* buildAmiCmdArg(smdb_iterator& row, smdb_table* table, amiCmdArgType_t kind);
  // The show record of the family: the show command's record with the
  // empty-table text and the formats of its `show_commands` rows (a
  // format that does not fit the table is left out).
  static amicmd_smdb_arg_show* buildAmiCmdShow(smdb_iterator& row, const amicmd_smdb_arg& show);
  // The family's running-configuration record, handed to the writer's
  // list; none without an `externalize` list or when one of the commands
  // it names has no record.
  static void buildExternalize(smdb_iterator& row, smdb_table* table);

  // --- Web commands

  // The web command of the family; null when its table is not registered
  // or the registry holds its name.
  static const httpcmd_arg* buildHttpCmd(smdb_iterator& row);
  // The record without list views; null when the registry holds the name.
  static httpcmd_arg* buildHttpCmdArg(smdb_iterator& row, smdb_table* table);
  // One list view of the `show_commands` row; null when it has more than
  // MAXFIELDS fields.
  static const httpcmd_show* buildHttpCmdShow(const smdb_row& row);

  // --- Tables

  // The table of the `tableproperties` row `row` holds, or of that name:
  // the registered one, else built from its rows (cairn/metadata/
  // table_builder.h) with its type-based views; null, with a debug line,
  // when its rows describe none.
  static smdb_table* buildTable(smdb_iterator& row);
  static smdb_table* buildTable(const std::string& name);
  // Gives the registered table the row names the broker's id for it.
  static void updateSnmpMap(smdb_iterator& row);
  // Adds the type-based view of the `typebasedview` row to its registered
  // base table: refused with a debug line when the field is beyond the
  // table's or is not the one its other views use, or the view is not
  // known.
  static void addTypeBasedView(smdb_iterator& row);

  // --- The tables of the rows

  // The table the named-index field `fx` of the row names: the registered
  // table of its index, else of its name; null when none is registered.
  static smdb_table* tableOf(smdb_iterator& row, unsigned fx);

  // Where the debug lines of the metadata code go: the debug output
  // unless replaced.
  static void (*debugLine)(const std::string& line);
};

}  // namespace cairn
