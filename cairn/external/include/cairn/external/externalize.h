// The running-configuration writer: every configurable row as a CLI command
// line, in an order that respects the dependencies between commands, so
// that the script, replayed line by line, recreates the configuration.
//
// Each externalizable CLI command is a record (externalize_arg) that the
// generated command units append to one list at static initialisation. At
// start the start-up module extern_init binds every record to its CLI
// command and orders the list (externalize::initList): by command path,
// except that a dependency and every command below it come before the
// commands that depend on it.
//
// The CLI's running-configuration command drives a walk per context level
// (externalize): it steps through the tables of the level (nexttable or
// findTableByCmd), reads their rows through the broker (getcmd, nextcmd),
// has each row formatted as command lines (givecmd), enters and leaves the
// contexts of context commands and writes the lines. Key pairs of the key
// manager are written as paste-import commands carrying the key manager's
// own export text.
//
// Private data never leaves in the clear: a password value is written only
// when the run has an export password, sealed under it (cairn/external/rc_secret.h),
// and private keys only then; otherwise they are left out and the run says
// so (rc_args_t::privateDataLeftOut).
//
// The list is the load module's; a walk belongs to the process of its run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cairn/util/refp.h"

namespace cairn {

class cairn_env;
class rc_secret_key;
class smdb_iterator;
class smdb_table;

// What the writer needs of a CLI command: the CLI interpreter's command
// objects provide it.
class externalize_command {
 public:
  // The command's path, words separated by one blank.
  virtual std::string getFullPath() const = 0;
  // Whether the command enters a context (a mode whose following commands
  // are nested under it).
  virtual bool isContext() const = 0;

 protected:
  ~externalize_command() = default;
};

// The contexts (vSwitch, vRouter, other modes) entered while writing: the
// CLI session's context stack provides them.
class externalize_contexts {
 public:
  // Appends the command text that re-enters every entered context; a first
  // "vSwitch" context is left out unless `full`.
  virtual void getContextCommandString(std::string& out, bool full) const = 0;
  // Whether one of the first `depth` contexts (all for -1) supplies the key
  // field of that display name.
  virtual bool keyComesFromContext(const char* displayName, int depth) const = 0;
  // Copies the entered contexts' key values into the iterator's row (as
  // queries when `asQueries`); the number of keys copied.
  virtual unsigned copyKeysFromContext(smdb_iterator& it, bool asQueries) const = 0;
  // The command path of the innermost entered context, "" when none.
  virtual std::string getCommandPathOfLastContext() const = 0;

 protected:
  ~externalize_contexts() = default;
};

// One externalizable CLI command, as the schema generator writes it.
struct externalize_arg {
  // Flags.
  static constexpr uint16_t BOUND = 0x1000;     // `bound` is its CLI command
  static constexpr uint16_t ACTION = 0x2000;    // an action command (the walk does not look)
  static constexpr uint16_t ORDERING = 0x4000;  // being ordered
  static constexpr uint16_t ORDERED = 0x8000;

  smdb_table* table;                     // whose rows the command recreates
  const char* command;                   // its full path, words separated by one blank
  externalize_arg* const* dependencies;  // commands whose lines come first
  externalize_arg* next;                 // the ordered list
  uint16_t nDependencies;
  uint16_t flags;
  const externalize_command* bound;  // the CLI command, when BOUND

  // The bound command's path, else `command`.
  std::string getCommandPath() const;
  // Whether the bound command enters a context.
  bool isContext() const;
};

// The arguments of one running-configuration run, filled by the CLI
// command from its options.
struct rc_args_t {
  bool showHeaders = false;    // used by the driver
  bool defaultValues = false;  // fields holding their default are written too
  cairn_env* env = nullptr;    // of every iterator of the run
  // Only tables this profile may access are written (null: all).
  const char* profileName = nullptr;
  // Protects private data; null: private data is left out.
  const char* exportPassword = nullptr;
  // The contexts entered while writing (null: none).
  const externalize_contexts* contexts = nullptr;
  // False for the vSwitch profiles: the "vSwitch" command itself is not
  // written.
  bool systemScope = true;
  bool nameValuePairs = false;   // every value preceded by its field name
  bool fullCommandPath = false;  // every line starts with the contexts' command string
  int lineWidth = 79;
  std::string indentation;  // of every line inside the current context

  // Set when a password or a private key was left out for want of an
  // export password.
  bool privateDataLeftOut = false;
  // The key that seals the run's passwords, made at the first one.
  std::shared_ptr<const rc_secret_key> secretKey;
};

class externalize {
 public:
  // The CLI interpreter's command lookup: the command of a path, or null.
  // Installed by the interpreter; without it no record is bound.
  static const externalize_command* (*findCommandByFullPath)(const char* path);

  // --- The list of commands

  // Appends a generated unit's null-terminated records, in array order (at
  // static initialisation).
  static void append(externalize_arg* const* records);
  // Binds every appended record to its CLI command (one that is not found
  // is logged "externalize command not found" and walked under its path),
  // and orders the list. False when no record was appended.
  static bool initList();
  // Adds a record at run time (a table built from metadata): binds it and
  // orders the whole list again.
  static void addToList(externalize_arg* record);
  // The record of that command path, or null.
  static externalize_arg* find(const std::string& path);
  // The first record of the ordered list, or null.
  static externalize_arg* first();

  // --- One walk

  // A walk that continues `parent`'s (from its cursor), or from the start;
  // it takes only commands whose path starts with `filter`.
  externalize(const externalize* parent, const std::string& filter);
  ~externalize();
  externalize(const externalize&) = delete;
  externalize& operator=(const externalize&) = delete;

  // Back to the start; true when the list has records.
  bool reset();

  // Moves on to the next table of the walk: its iterator is made and given
  // the entered contexts' keys as queries; `description` is the table's,
  // `keysFromContext` whether the contexts gave all its keys. False at the
  // end of the list.
  bool nexttable(std::string& description, rc_args_t& args, bool& keysFromContext);
  // The same, taking only the record of the command path `path`.
  bool findTableByCmd(std::string& description, rc_args_t& args, bool& keysFromContext, const std::string& path);

  // Reads the row the iterator's keys name / steps to the next row
  // (passing over rows that answer 46; a table without keys gives its one
  // row once). False without an iterator.
  bool getcmd(rc_args_t& args);
  bool nextcmd(rc_args_t& args);

  // Appends the command lines of the current row to `out`; false when the
  // row yields none.
  bool givecmd(std::string& out, rc_args_t& args);
  // The paste-import commands of the current key pair: its private key
  // (only with an export password) and its certificate, each with the key
  // manager's export text. False when none was written.
  bool givetesseracmd(std::string& out, rc_args_t& args);

  // An iterator over the key manager's key pairs that are neither empty
  // nor malformed; null when the table is not registered.
  static refp<smdb_iterator> makeTesseraKeypairsIterator(cairn_env* env);

  // Wraps a finished line at the run's width: a backslash, a line end and
  // the indentation plus two blanks before the blank where it breaks.
  static void insertBackslashNewline(std::string& line, const rc_args_t& args);

  // The current record (null before the first table) and its iterator.
  const externalize_arg* current() const;
  smdb_iterator* iterator() const { return table_.get(); }

 private:
  bool step(std::string& description, rc_args_t& args, bool& keysFromContext, const std::string* path);
  bool accepts(const externalize_arg& record, rc_args_t& args, bool byPath);
  bool intersects(const smdb_table& table, const char* profile);
  bool initIterator(const externalize_arg& record, rc_args_t& args);
  smdb_iterator* rows() const;
  bool format(smdb_iterator& base, std::string& out, rc_args_t& args);
  bool exportKey(const std::string& keyId, const char* half, rc_args_t& args, std::string& text);

  externalize_arg* cursor_;
  refp<smdb_iterator> table_;
  refp<smdb_iterator> keyPairs_;
  refp<smdb_iterator> profiles_;
  std::string filter_;
  bool keyExport_ = false;
  bool keylessRowRead_ = false;  // the one row of a table without keys
};

// The hook of the views (the view iterators of the database core): an
// iterator over the type-based view `view` holding the row of `base`; null
// when it cannot be made. Without it a row of a type-based view yields no
// line.
extern smdb_iterator* (*rc_makeViewIterator)(smdb_table& view, cairn_env* env, const smdb_iterator& base);

// Shell command: prints the ordered list, only the paths that start with
// argv[1] when given; a context command as "\n<path> -- context\n". 0.
int runningconfig_cmdlist(int argc, char** argv);

}  // namespace cairn
