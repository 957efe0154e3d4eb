// amicmd: a command of the CLI, and amicmd_internal, a built-in command.
//
// Every CLI command is an object of a class derived from amicmd, made during
// static initialisation. Constructing an ordinary command registers it
// under its path in the one command tree of the load module
// (cairn/ami/amidir.h); constructing a built-in registers it in the list of
// built-ins that every directory offers (cairn/ami/command_choice.h). The
// interpreter finds the object a command line names and runs its execute
// with the words that follow the command word; execute answers a cmdState
// that the session reports.
//
// Commands keep no state of a session (that is all in the session, ami)
// and live as long as the process. Their flags change only at start-up,
// before the first session reads them.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "cairn/external/externalize.h"
#include "cairn/util/refp.h"
#include "cairn/util/token.h"

namespace cairn {

class ami;
class smdb_table;
struct amicmd_smdb_arg_show;

// The words of a command line, the last one carrying the line's request.
using ami_words = std::vector<refp<token>>;

class amicmd : public externalize_command {
 public:
  // What a command object is: the value of type(), a bit mask.
  enum cmdtype : uint32_t {
    command = 1,      // a plain command, and every built-in
    directory = 2,    // an amidir
    smdbcmd = 8,      // bit: a generated table command
    smdbshow = 24,    // registered under a hidden word "disp"
    smdbnew = 40,     //
    smdbdelete = 72,  // registered under a hidden word "delete"
    smdbmodify = 136,
    smdbmodifyshow = 520,
  };

  // The result of execute and createContext; 20 and above are errors.
  enum cmdState : int {
    done = 5,
    modeEntered = 6,          // done, and a command mode was entered
    modeEnteredComplete = 7,  // ... the last word asked for completion
    modeEnteredHelp = 8,      // ... the last word asked for help
    ctrlC = 10,               // aborted by Ctrl-C
    queryModeEntered = 12,    // a mode was entered for the rows of a query
    rowEngineStopped = 20,    // question refused, output stopped, no way to ask
    failed = 21,              // the message has been reported
    noPrivilege = 22,         // insufficient privileges or mode
    notFound = 23,
    incomplete = 24,    // a word the command needs is missing
    noOutput = 25,      // no terminal and no script output
    usagePrinted = 26,  // usage printed, bad argument, or a lone "*"
    aborted = 27,       // output stopped or a question answered no
    tableEmpty = 28,    // or its single row does not exist
    queryOnCreate = 29,
    keysIncomplete = 30,
    noSuchEntry = 31,   // so no command mode can be entered
    resultTooBig = 32,  // a result text beyond 8191 characters
    invalidParameter = 33,
    noMatch = 34,
  };

  // An ordinary command at `path` (words separated by one blank): registers
  // it in the tree (hidden unless `visible`) and in gAmiCmdList, creating
  // the root first when there is none. Its name is the last word of the
  // path, or the word before it when the last is "new", "modify" or
  // "delete".
  amicmd(const char* path, const char* help, bool visible, bool contextCmd);
  // A command that registers nothing: directories and built-ins.
  amicmd(const char* help, bool contextCmd);
  virtual ~amicmd() = default;
  amicmd(const amicmd&) = delete;
  amicmd& operator=(const amicmd&) = delete;

  // What hasAllKeys found the words to give of a row of the command's
  // table.
  struct key_counts {
    unsigned keys = 0;        // the table's key fields
    unsigned values = 0;      // the values given
    unsigned givenKeys = 0;   // the key values given
    unsigned fromModes = 0;   // the key fields taken from entered command modes
    unsigned otherTerms = 0;  // the words after the keys
    bool wildcard = false;    // a "*" key was given
    bool complete = false;
  };

  virtual cmdtype type() const { return command; }
  // Whether the words (with the keys of the entered modes) address one
  // complete row of the command's table: none for a command without one.
  virtual bool hasAllKeys(ami_words& words, ami* session, key_counts& counts, cmdtype type) const;
  // Runs the command with the words that follow its word on the line.
  virtual cmdState execute(ami_words& words, ami* session) const = 0;
  // Enters the command's mode: nothing to enter here (failed).
  virtual cmdState createContext(ami_words& words, ami* session, cmdtype& type) const;

  // A table command's table and, for a show command, its show record;
  // null for every other command.
  virtual smdb_table* table() const { return nullptr; }
  virtual const amicmd_smdb_arg_show* showArg() const { return nullptr; }

  // The running-configuration writer's view of the command.
  std::string getFullPath() const override { return path; }
  bool isContext() const override { return contextCmd; }

  // The check of a command that takes no words: true for none. Otherwise
  // false, after answering a help request on one empty word with
  // "command is complete", ignoring a completion request, and reporting
  // anything else as the first word in double quotes + " was not expected".
  bool check_noargs(const ami_words& words, ami* session) const;

  // Creates the root directory of the tree when there is none.
  static void maketable();

  const char* help_;  // one line shown in listings and help; may be null
  bool contextCmd;    // the command half of a command mode
  std::string name;   // the word under which the command is listed
  std::string path;   // the full path it was registered under
};

// The paths of every registered ordinary command, in registration order
// (null until the first one): the metadata builder walks it.
extern std::list<const char*>* gAmiCmdList;

// A built-in command: offered in every directory, with the session mode
// and profile it needs.
class amicmd_internal : public amicmd {
 public:
  // Registers the command as the built-in `name` (hidden unless `visible`),
  // creating the root first when `makeRoot`.
  amicmd_internal(const char* name, bool visible, const char* help, bool makeRoot);
  // Registers it under every name of the null-terminated list, each with
  // its visibility.
  amicmd_internal(const char** names, bool* visible, const char* help);

  cmdtype type() const override { return command; }

  uint8_t listFlag = 0;                        // not listed as a first word (runningConfig, redundantConfig)
  uint8_t inModes = 1;                         // offered in every directory, not only at the root
  std::string scope = "ALLOVER";               // empty: considered only from the root
  uint32_t minMode = 1;                        // session mode needed: 1 exec, 3 enable, 7 configure
  uint32_t adminOnly = 1;                      // 3: only for the profile "systemAdmin"
  std::string minProfile = "vSwitchOperator";  // or "vSwitchAdmin", "systemAdmin"
};

}  // namespace cairn
