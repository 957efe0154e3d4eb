// amidir: a directory of the one CLI command tree of the load module.
//
// Every CLI command hangs in one tree rooted at amirootp. A directory is
// itself a command: typing its name moves the session into it, so the
// directories are the CLI's modes ("vSwitch", "vSwitch vRouter",
// "switchServices snmp"). A command path is a text of words separated by
// single blanks. A command and a directory of the same name side by side
// make a command mode (a context command): the command selects a row, the
// directory holds the commands of that row.
//
// The tree is built during static initialisation (every amicmd constructor
// registers itself, generated help-directory records attach help texts),
// and ami::initCmdTree then sets the command-mode flags once. From then on
// it is only read, by every session of the load module, without a lock:
// the processes of a module share one processor, and the only writer left,
// debugCmd, flips visibility flags between kernel calls. Registration
// faults are programming errors and stop the process with an assertion; a
// lookup at run time answers null or false and never asserts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cairn/ami/amicmd.h"

namespace cairn {

class command_choice;
class mgmtapp_ostream;

class amidir : public amicmd {
 public:
  // One name of a directory's contents.
  struct entry {
    bool visible;  // hidden entries are not offered, but run by their full name
    std::string name;
    amicmd* cmd;  // the command, or the sub-directory (type() 2)
  };

  // What a lookup saw of one word: the directory and the table command of
  // that name (cmdtype 24, 40, 72, 136).
  struct CmdDirAmbiguity {
    bool dirSeen = false;
    bool cmdSeen = false;
    std::string cmdName;
    std::string dirName;
    // Records a directory (1) or a table command (1 when a directory was
    // recorded before, else 0); other types record nothing (0).
    int gotSomething(cmdtype type, const std::string& name);
  };

  // The callback of the metadata export: one table command.
  using metadataCallback = void (*)(cmdtype type, const std::string& path, smdb_table& table, const char* help,
                                    const amicmd_smdb_arg_show* show);

  amidir(const std::string& path, const char* help);
  // Deletes the sub-directories; commands are not the tree's.
  ~amidir() override;

  cmdtype type() const override { return directory; }
  // A directory typed as a command: the session leaves the contexts that
  // do not lie on dirPath and moves into it (done).
  cmdState execute(ami_words& words, ami* session) const override;

  // Inserts an entry in name order (byte comparison), before the names
  // equal to it; nothing when two entries of that name exist. True.
  bool addToContents(amicmd* cmd, const std::string& name, bool visible = true);
  // The last word of dirPath (all of it when there is no blank).
  std::string getDirName() const;

  std::string dirPath;    // the words from the root down to this directory; "" for the root
  uint8_t isContext = 0;  // the directory of a command mode
  std::vector<entry> contents;

  // --- Building the tree (static initialisation and initCmdTree)

  // Registers `cmd` under `pathname`, creating the missing directories.
  static void addCommand(amicmd* cmd, const char* pathname, bool visible);
  // Gives the directory at `pathname` its help text; nothing when a
  // directory of the path is missing.
  static void addHelpDirectory(const char* pathname, const char* help, bool unused);
  // Hide the directories of the command modes and flag them and their
  // commands; then undo that for ExceptionContextPath.
  static void setupContextCommand(amidir* root);
  static void setupExceptionContextCommand(amidir* root);
  // Shows or hides every entry below `dir` (null: the root) whose name
  // holds "debug" in any letter case.
  static void debugCmd(bool on, const amidir* dir);

  // --- Finding things

  // The directory of a path ("" the root), or null.
  static amidir* getDir(const std::string& path);
  // The directory the words name, through directories only, or null.
  static amidir* findDir(const ami_words& words);
  // The command (not a directory) at a full path, or null.
  static amicmd* findCommandByFullPath(const char* path);
  // The show command under "disp" beside the context command the choice
  // stands on, or null.
  static amicmd* getShowCtxCmd(command_choice& ch);
  static bool dirIsContext(const std::string& path);
  static bool isThereAnyDir(const amidir* d);
  // The sub-directory "disp" (24) or "delete" (72) of d, else null.
  static amidir* findLookupTypeDir(const amidir* d, cmdtype t);
  // Whether a directory named cmdLookupType(t) lies anywhere below d.
  static bool hasAnInnerShowOrNoDir(cmdtype& t, const amidir* d);
  // "disp" for 24, "delete" for 72, "" otherwise.
  static std::string cmdLookupType(cmdtype t);

  // Prefix probes of the "show" and "no" parsing over one directory's
  // visible entries: whether the first word.size() characters of an entry
  // name equal the word, ignoring case (an empty word matches nothing).
  static bool lookupForKey(const amidir* d, const std::string& word);
  static bool lookupForInnerCmd(const ami* s, const amidir* d, const std::string& word, std::string& unused);
  // ... only when the session has an open context named ctx (any case),
  // unless ctx is empty.
  static bool lookupForContextKey(const ami* s, const amidir* d, const std::string& word, std::string& ctx);
  // ... a match that is not a directory, hidden entries too; true at once
  // for an empty help word when f.
  static bool oneTokenLookahead(const amidir* d, const std::string& word, token::action a, bool f);
  // ... a match that is a directory, hidden entries too.
  static bool dirLookahead(const amidir* d, const std::string& word);
  static bool acceptDirLookup(const std::string& a, const std::string& b);

  // Whether the word names, ignoring case, any directory or command below
  // d (null: the root), a built-in, or a field of any table command.
  static bool is_a_reservedWord(std::string& word, const amidir* d);
  // Writes the tree below d (null: the built-ins and the whole tree); false
  // when a write failed.
  static bool printTree(mgmtapp_ostream& out, int level, const amidir* d);
  // Hands every table command below d (null: the root) to the callback,
  // with its path without hidden directories.
  static void addCommandsToMetadata(const std::string& prefix, metadataCallback callback, const amidir* d);

  // --- Running a command line (amidir_lookup.cpp)

  // How the first word is sought: a whole name; whole names first, then
  // beginnings; as partial, in every directory below the start.
  enum search : int { exact = 0, partial = 1, global = 2 };

  // Finds the command the words name from `dir` (null: the root) and runs
  // it with the words after it. 0: nothing ran (state may hold 23); 1: the
  // line was handled; 2 and more: the deciding word matched that many
  // entries (2 also for a handled command mode word). dirsOnly: only
  // directories match; topLevel: built-ins and hidden commands may be the
  // first word; builtinsOnly: nothing but built-ins.
  static int runCommand(ami_words& words, ami* session, int kind, cmdState& state, const amidir* dir, bool dirsOnly,
                        bool unused, bool topLevel, bool builtinsOnly);
  // The word-by-word walk: the matches of the deciding word (at index),
  // the directories it was sought in, whether it names a command mode
  // (pairWord); topFlag comes back true when a hidden entry or a built-in
  // outside the root was taken.
  static int findCommand(const ami_words& words, int kind, unsigned& index, std::set<const amidir*>& dirs,
                         bool& topFlag, bool& pairWord, const amidir* dir, bool dirsOnly, bool builtinsOnly,
                         ami* session);
  // Offers a line to the mode of the row the session stands in: a settable
  // field's name and value change the row, the mode's command word and
  // other keys move to another row. 0 when the line is not the mode's
  // (the ordinary lookup follows). `forced`: a help or completion word
  // after the keys of a one-line mode command.
  static int runInnerCmdContext(ami_words& words, ami* session, const amidir* dir, cmdState& state, bool forced);
  // The same for the words after "show": a format keyword of the mode's
  // show command shows the row in that format; help on an empty word lists
  // the keywords before the ordinary help.
  static int runInnerShowCmdContext(ami_words& words, ami* session, const amidir* dir, cmdState& state);
  // The show command of a mode's command ("a b disp t" for "a b t"), or null.
  static const amicmd* showCommandOf(const amicmd& mode);
  // Runs the entry the choice stands on with args.
  static cmdState cmdExecution(ami* session, command_choice& ch, ami_words& words, unsigned& index, bool& pairWord,
                               token::action& action, ami_words& args, std::set<const amidir*>* dirs, cmdtype type);
  // The echo "( path a b  )" of an executed command (not of show and
  // delete) while the session's echo is on.
  static void print_cmd(ami* session, command_choice& ch, token::action& action, const ami_words& args);
  // Help on the empty word after a command mode word.
  static cmdState providePureHelp(ami* session, command_choice& ch, ami_words& words, ami_words& args);
  // Reports the first word of the line that names nothing.
  static void makeErrorMessage(const ami_words& words, ami* session, cmdtype type);
  // Help and completion of the shell language's own commands.
  static bool helpforTcl(ami_words& words, ami* session);

  // --- "show" and "no" (amidir_noshow.cpp): the words after them name a
  // table path whose show (24) or delete (72) command lies in the hidden
  // directory "disp" or "delete" of the path's last directory.

  // The partial search from dir, the global one from dir, the partial one
  // from the root: the first that handles the line.
  static int run_NoShow_Commands(ami_words& words, ami* session, cmdtype t, cmdState& state, const amidir* dir);
  // One search: 0 when nothing was found; 1 when the line was handled
  // (23 for an empty first word); the matches of an ambiguous word.
  static int runNoShowCmd(ami_words& words, ami* session, int kind, cmdtype t, cmdState& state, const amidir* dir);
  // The walk of the words through the directories and their show or
  // delete directories: the matches of the deciding word (at index) and
  // the directories it was sought in; pairWord when it names a command of
  // the type beside a directory of its name and the command stands.
  static int findNoShowCmd(const ami_words& words, int kind, unsigned& index, std::set<const amidir*>& dirs, cmdtype t,
                           bool& pairWord, bool& open, const amidir* dir, ami* session);
  // The directories named `name` in dir (kinds 0, 1) or anywhere below it
  // (kind 2), hidden ones too.
  static void lookupDirectory(std::set<const amidir*>& dirs, int kind, const amidir* dir, const std::string& name);
  // Reports why a show or no line found no command.
  static void makeNoShowErrmsg(const ami_words& words, ami* session, cmdtype t);

  // Set before each command runs; a directory entered by the line clears
  // it, and a one-line mode command then keeps its context.
  static int delCtx;

  // Writes a trace text at debug level (7).
  static void debuginternal(const std::string& text);

  // The paths of the command modes, in registration order (null until the
  // first registration).
  static std::vector<std::string>* contextPath;
  // The modes that stay a command beside a visible directory.
  static const std::string ExceptionContextPath[7];
  static const char* const CtxCmdHelp;
  static const char* const CtxCmdDesc;
  static const char* const CtxAttrHelp;
  static const char* const CtxAttrDesc;
  static int debuglvl;  // 1 and more: getDir traces
};

// The root of the tree (path "", no help), made by amicmd::maketable.
// Built at static initialisation and set up once by ami::initCmdTree; from
// then on every session of the load module reads the tree without a lock.
extern amidir* amirootp;

// The broker's entry to the export: every table command from the root.
void callAmiDirAddCommandsToMetadata(amidir::metadataCallback callback);

}  // namespace cairn
