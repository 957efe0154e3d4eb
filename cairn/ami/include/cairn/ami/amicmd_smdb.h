// The generic table commands: the records the schema generator writes for
// every CLI placement of a table, and the commands made from them.
//
// A placement "a b t" of table T gives the show command "a b disp t", the
// delete command "a b delete t", the new command "a b t new" and the modify
// command "a b t"; each is a static object of the generated unit (the
// module that links the unit has the commands). The show record carries the
// show formats: header, row layout (row_layout.h), separator and trailer.
#pragma once

#include <cstdint>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/row_layout.h"

namespace cairn {

class query_parser;
class smdb_iterator;
class smdb_table;

// Bit 31 of a record's flags: the command or directory is visible in help
// and completion.
inline constexpr uint32_t amicmd_visible = 0x80000000u;

struct amicmd_smdb_arg {
  smdb_table* table;
  const char* path;  // words separated by one blank
  const char* help;
  uint32_t flags;
};

struct amicmd_smdb_arg_show {
  smdb_table* table;
  const char* path;
  const char* help;
  uint32_t flags;
  const char* emptyText;  // null: "This table is currently empty."
  uint16_t formatCount;
  uint16_t reserved;
  const amicmd_format_properties* formats;  // format 0 is the default
};

struct amidir_smdb_arg {
  const char* path;
  const char* help;
  uint32_t flags;
};

// What every table command has: its table.
class amicmd_smdb : public amicmd {
 public:
  explicit amicmd_smdb(const amicmd_smdb_arg* arg);
  amicmd_smdb(const char* path, const char* help, uint32_t flags, smdb_table* table);

  smdb_table* table() const override { return table_; }

 protected:
  // The iterator a command works on: the table's own for the CLI settings
  // views, else the one the request environment's factory makes (the
  // broker's).
  refp<smdb_iterator> makeIterator(ami* session) const;
  // Whether the session's level reaches the table's CLI level; else the
  // refusal is reported.
  bool accessible(ami* session) const;

  smdb_table* table_;
};

class amicmd_smdbshow : public amicmd_smdb {
 public:
  explicit amicmd_smdbshow(const amicmd_smdb_arg_show* arg);

  cmdtype type() const override { return smdbshow; }
  cmdState execute(ami_words& words, ami* session) const override;
  const amicmd_smdb_arg_show* showArg() const override { return arg_; }

 private:
  struct show_run;
  cmdState showRows(show_run& run) const;
  cmdState showOneRow(show_run& run) const;

  const amicmd_smdb_arg_show* arg_;
};

// The commands that change rows: registered, so that the tree, the help
// and the running-configuration writer know them; running one is refused
// until the row engine is built.
class amicmd_smdbrow : public amicmd_smdb {
 public:
  amicmd_smdbrow(const amicmd_smdb_arg* arg, cmdtype type) : amicmd_smdb(arg), type_(type) {}

  cmdtype type() const override { return type_; }
  cmdState execute(ami_words& words, ami* session) const override;

 private:
  cmdtype type_;
};

class amicmd_smdbnew : public amicmd_smdbrow {
 public:
  explicit amicmd_smdbnew(const amicmd_smdb_arg* arg) : amicmd_smdbrow(arg, smdbnew) {}
};

class amicmd_smdbdelete : public amicmd_smdbrow {
 public:
  explicit amicmd_smdbdelete(const amicmd_smdb_arg* arg) : amicmd_smdbrow(arg, smdbdelete) {}
};

class amicmd_smdbmodify : public amicmd_smdbrow {
 public:
  explicit amicmd_smdbmodify(const amicmd_smdb_arg* arg) : amicmd_smdbrow(arg, smdbmodify) {}
};

// Registers a help directory of the command tree; keeps nothing.
class amidir_smdb {
 public:
  explicit amidir_smdb(const amidir_smdb_arg* arg);
};

}  // namespace cairn
