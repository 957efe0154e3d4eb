// The generic table commands: the records the schema generator writes for
// every CLI placement of a table, and the commands made from them.
//
// A placement "a b t" of table T gives the show command "a b disp t", the
// delete command "a b delete t", the new command "a b t new" and the modify
// command "a b t modify"; each is a static object of the generated unit (the
// module that links the unit has the commands). The show record carries the
// show formats: header, row layout (row_layout.h), separator and trailer.
#pragma once

#include <cstdint>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/row_layout.h"

namespace cairn {

class query_parser;
class smdb_iterator;
class smdb_row;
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
  // Whether the words, with the keys of the entered modes, name one row
  // (an action table always does); `counts` tells what they gave.
  bool hasAllKeys(ami_words& words, ami* session, key_counts& counts, cmdtype type) const override;

 public:
  // The row operations the row engine performs.
  enum cmd_token { createOp = 0, removeOp = 1, modifyOp = 2 };

  // Performs one create, remove or modify of the iterator's row: audits it,
  // answers the owner's questions (asking the operator, or with
  // `askDirectly` false answering confirmations itself), shows its
  // progress while it pushes messages, prints an action's results. True
  // when the command must stop.
  bool runcmd(smdb_iterator& it, cmd_token op, ami* session, bool askDirectly) const;
  // Asks the owner to finish a batch (op_create, op_modify, op_remove) in
  // the same way; true when the command must stop.
  bool postop(smdb_iterator& it, ami* session, uint32_t op) const;
  // Reports the iterator's failure after `prefix` (with the row's keys when
  // `showEntry`); true when it failed and the caller must stop.
  static bool error(const std::string& prefix, smdb_iterator& it, ami* session, bool showEntry);
  // A first word in braces is the selection query of its words, parsed
  // over every field into `parser` (for the caller to add to its
  // iterator); a modify's values follow the braces. False with `state`
  // set (29 a group that cannot be split, 21 a selection that does not
  // parse, 26 a modify without values) when it fails; `report`: the
  // parser and the refusals report, `checking`: counted quietly.
  bool parseExquery(ami_words& words, ami* session, query_parser& parser, bool report, cmdState& state,
                    bool checking) const;
  static bool isBracedQuery(const ami_words& words) { return !words.empty() && words[0]->quoting == token::brace; }
  // Passes the owner's remark on a success on as a warning.
  static void warning(smdb_iterator& it, ami* session);
  // Modifies the rows the words select, or the one they name; `changed`
  // counts the rows changed. `existing`: the row a create found (whose
  // create-only fields may be given their current values). `missing`, when
  // given, is set when the owner has no row the words name.
  cmdState modify_value(ami_words& words, ami* session, unsigned& changed, const smdb_row* existing,
                        bool* missing = nullptr) const;

 protected:
  // The two halves of modify_value: the one row the words name, the rows
  // of their query (the count printed).
  cmdState modifyOne(query_parser& parser, smdb_iterator& it, ami* session, unsigned& changed, bool* missing) const;
  cmdState modifyQuery(query_parser& parser, smdb_iterator& it, ami* session, unsigned& changed) const;
  // A configuration file read back (import) names its rows with the
  // modify command, the running configuration's line of a row: there a row
  // that does not exist yet is created from the same keys and values (a
  // line of keys alone enters the row's mode, creating it the same way).
  bool restoring(const ami* session) const;
  // Creates the row the iterator holds.
  cmdState createRestored(smdb_iterator& it, ami* session) const;
  // The rows of a braced selection, given the values after the braces.
  cmdState modifyBraced(ami_words& words, ami* session, smdb_iterator& it, unsigned& changed) const;
  // Stores the values into each row of the selection and modifies it.
  cmdState modifyRows(query_parser& selection, const query_parser& values, smdb_iterator& it, ami* session,
                      unsigned& changed) const;
  // The iterator a command works on: the table's own for the CLI settings
  // views, else the one the request environment's factory makes (the
  // broker's); of the command's table, or of `table` (a view of it).
  refp<smdb_iterator> makeIterator(ami* session) const;
  static refp<smdb_iterator> makeIterator(smdb_table& table, ami* session);
  // Enters the mode of the row the words name, which must exist: the row
  // of a new or modify command that is a command mode.
  cmdState enterRowMode(ami_words& words, ami* session, cmdtype type) const;
  // Reads the row whose keys the parser holds and enters its mode; a row
  // that does not exist is reported.
  cmdState enterExisting(query_parser& parser, const refp<smdb_iterator>& it, const ami_words& words,
                         ami* session) const;
  // Pushes the mode of the iterator's row; the state tells how the line
  // ended (executed, completion, help).
  cmdState pushRowMode(const refp<smdb_iterator>& it, const ami_words& words, ami* session) const;
  // Enters the mode of the one row the parsed keys name, which must
  // exist, or of the rows of their query (12).
  cmdState enterNamedRows(query_parser& parser, const refp<smdb_iterator>& it, const ami_words& words,
                          ami* session) const;
  // Pushes the mode of the rows of the iterator's query (12).
  cmdState pushQueryMode(const refp<smdb_iterator>& it, ami* session) const;
  // Whether the parsed keys select rows: all given, or one a pattern; else
  // the refusal is reported.
  bool keysSelectRows(const query_parser& parser, ami* session) const;
  // Hands the parsed query, and the keys of the entered modes as query
  // terms, to the iterator.
  static void addRowsQuery(query_parser& parser, smdb_iterator& it, ami* session);
  // A table of type-based views: the iterator becomes one of the table
  // its trigger field's value (or default; no default for a help word)
  // names, holding the fields of the same names. False when the table has
  // no views or the row names none.
  static bool findTvView(refp<smdb_iterator>& it, ami* session, token::action action);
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
  // The monitor request over the iterator's rows: the texts of the alarm
  // that watches the session's field, and the alarm's create command run
  // with the criteria words.
  cmdState exec_monitor(ami_words& words, ami* session, const refp<smdb_iterator>& it) const;

  const amicmd_smdb_arg_show* arg_;
};

class amicmd_smdbnew : public amicmd_smdb {
 public:
  explicit amicmd_smdbnew(const amicmd_smdb_arg* arg) : amicmd_smdb(arg) {}
  cmdtype type() const override { return smdbnew; }
  cmdState execute(ami_words& words, ami* session) const override;
  cmdState createContext(ami_words& words, ami* session, cmdtype& type) const override;

 private:
  // When the words name a row that exists (`exists`), the create changes
  // it; otherwise done, or the failure of reading it.
  cmdState changeExisting(ami_words& words, ami* session, const char* failure, bool& exists) const;
  // The table a new row of the words is made in: for a table of type-based
  // views, the view of the value the words give its selector field (a
  // value still being completed or asked about chooses none); else, and
  // when the words choose none, the command's table.
  smdb_table& chosenView(const ami_words& words, ami* session) const;
  // The last field the help of a new row in `table` lists: until the words
  // choose a type-based view, the selector, after which the help says that
  // more fields follow from its value; else all (-1).
  int lastHelpedField(const smdb_table& table) const;
};

class amicmd_smdbdelete : public amicmd_smdb {
 public:
  explicit amicmd_smdbdelete(const amicmd_smdb_arg* arg) : amicmd_smdb(arg) {}
  cmdtype type() const override { return smdbdelete; }
  cmdState execute(ami_words& words, ami* session) const override;

 private:
  cmdState deleteRows(query_parser& parser, smdb_iterator& it, ami* session, bool all) const;
};

class amicmd_smdbmodify : public amicmd_smdb {
 public:
  explicit amicmd_smdbmodify(const amicmd_smdb_arg* arg) : amicmd_smdb(arg) {}
  cmdtype type() const override { return smdbmodify; }
  cmdState execute(ami_words& words, ami* session) const override;
  cmdState createContext(ami_words& words, ami* session, cmdtype& type) const override;
};

// The command of a single-row settings table: without words it shows the
// row in format 0, with words it changes the row.
class amicmd_smdbmod_or_show : public amicmd_smdb {
 public:
  explicit amicmd_smdbmod_or_show(const amicmd_smdb_arg_show* arg);
  cmdtype type() const override { return smdbmodifyshow; }
  cmdState execute(ami_words& words, ami* session) const override;
  const amicmd_smdb_arg_show* showArg() const override { return arg_; }

 private:
  const amicmd_smdb_arg_show* arg_;
};

// The create command of the RMON alarms, which runs the modifies of the
// alarm view that a configuration import reads; null until a module that
// links the alarm view's table publishes one.
extern const amicmd* vigil_alarm_new_ptr;

// Registers a help directory of the command tree; keeps nothing.
class amidir_smdb {
 public:
  explicit amidir_smdb(const amidir_smdb_arg* arg);
};

}  // namespace cairn
