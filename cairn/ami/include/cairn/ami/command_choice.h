// command_choice: the words that may come next at one point of a command
// line: the entries of one or more command directories, optionally after
// the built-in commands, walked by a cursor.
//
// A choice is a short-lived value built on the stack for one lookup; it
// copies the set of directories it is given (they are the tree's). The
// entries it visits, in order: the built-ins in name order (unless the
// directories lie below the session's top level and hidden entries are not
// asked for), then each directory's contents in name order, skipping
// hidden entries unless includeHidden, and non-directories when dirsOnly.
// Words are compared with entry names ignoring letter case (cmp_nocase).
//
// This holds the cursor, the lookups by whole name and by abbreviation the
// tree is built and searched with, the entry under the cursor, the access
// checks, the handling of one word of a command line (execute, complete,
// help, usage: token_actions.cpp), and the registry of the built-in
// commands.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "cairn/ami/amidir.h"
#include "cairn/util/choice.h"

namespace cairn {

class ami;
class amicmd_internal;
class mgmtapp_ostream;

class command_choice : public choice {
 public:
  // An empty set of directories, every flag false.
  command_choice();
  // The directory `dir`. Below the root it lies below the top level
  // (nested), except "vSwitch" for a session of the profiles
  // "vSwitchAdmin" and "vSwitchOperator" (session may be null).
  command_choice(const amidir* dir, bool dirsOnly, bool includeHidden, ami* session);
  // A set of directories; nested unless it is the root alone, or its first
  // directory is the session's current mode, or the vSwitch exception.
  command_choice(const std::set<const amidir*>& dirs, bool dirsOnly, bool includeHidden, bool offerInternal,
                 ami* session);

  // The directory (or set) the choice walks from now on, with its flags;
  // nested below the root (the set: unless it is the root alone).
  void reconfig(const amidir* dir, bool dirsOnly, bool includeHidden);
  void reconfig(const std::set<const amidir*>& dirs, bool dirsOnly, bool includeHidden);

  bool reset() override;
  bool next() override;
  void save() override { saved_ = cursor_; }
  void restore() override { cursor_ = saved_; }

  // The first visited entry whose name equals the word, passing over a
  // built-in without scope unless the set is the root alone, and the
  // built-in "quit" in the file-transfer mode.
  bool seek(const std::string& word) override;
  // The first directory whose name begins with the word (hidden entries
  // too while withHidden).
  bool seekDir(const std::string& word, bool withHidden = false);
  // The first entry that is neither a directory nor a built-in whose name
  // begins with the word.
  bool seekCmd(const std::string& word);
  // The first entry of the type whose name begins with the word.
  bool seekCmdType(const std::string& word, amicmd::cmdtype& type);
  // Type 1: the entry of the word's whole name. Otherwise the first entry
  // whose name begins with the word and that is of the type, a directory,
  // or for 24 (show) a built-in listed by "show".
  bool seekWType(const std::string& word, const amicmd::cmdtype& type);

  // 0 nothing, 1 one entry (the cursor on it), 2 ambiguous: a whole name
  // wins unless two abbreviated names came before it. The built-in "quit"
  // is passed over in the file-transfer mode.
  int match(const std::string& word) override;
  // The same among the built-ins only, or among the directories' entries
  // only.
  int match(const std::string& word, bool builtinsOnly);
  // The first abbreviated name stands when there are several: 0 or 1.
  int ambiguous_match(const std::string& word);
  // Only entries of the type count (type 1: every entry).
  int match_lastTok(const std::string& word, amicmd::cmdtype type);
  // Appends every name the word begins: table commands the session's
  // access mode reaches, built-ins listed at this level. False.
  bool matchlist(const std::string& word, bool unused, std::vector<std::string>& out, ami* session);

  // The entry under the cursor.
  std::string getKey() const override;
  std::string getHelpText() override { return getKey(); }
  // The command's help text; for a directory without one "Enter " + its
  // last word + " command mode".
  std::string getDescription() override;
  // The directory's path and the name (the name alone at the root).
  std::string getPath() const;
  // "\"" + word + "\" is not a recognized command" (or "directory" with
  // dirsOnly).
  std::string getErrorText(const std::string& word) override;
  std::string getErrorText(const std::string&, std::string&) override { return ""; }
  // A built-in the session's profile may run; the entry under the cursor
  // (a built-in so, any other unless its path is refused to the session).
  bool internalCommandIsAccessable(const amicmd_internal* cmd, const ami* session) const;
  bool curInternalCommandIsAccessable(const ami* session) const;
  bool curCommandIsAccessable(const ami* session) const;

  // Drops the last directory (name empty), or the first in which the name
  // is an entry of the type.
  void popBack(amicmd::cmdtype& type, const std::string& name);
  // Drops the first directory of that directory name.
  void deleteDir(const std::string& name);

  // --- One word of a command line (token_actions.cpp)

  // Recognises the word (execute: the cursor is left on its entry) or
  // answers its completion, help or usage through the session. lastWord:
  // the word is what follows the value's last blank or ";"; digitPrefixOk:
  // "port1" may stand for "port10"; offerShowNo: help may list "show" and
  // "no", and an empty listing fails; takeFirst: an ambiguous abbreviation
  // takes the first; report: failures are reported and completions
  // inserted; listChoices: every completion candidate is offered.
  virtual bool handleToken(const token* tok, ami* session, bool lastWord, bool digitPrefixOk, bool offerShowNo,
                           bool takeFirst, bool report, bool listChoices);
  // The same for a word that must name a command of `type`, a directory
  // that leads to one, or a built-in listed by "show".
  bool handleToken(const token* tok, ami* session, amicmd::cmdtype type, bool offerShowNo, bool listChoices);
  // The typed form once for each directory in which the word (or the
  // word after it, `next`) names no command of the type; each
  // directory's own errors are dropped.
  bool handleDoubleLookupToken(token* tok, token::action action, ami* session, amicmd::cmdtype type, const token* next);

  // Null when the cursor stands on nothing.
  const amidir::entry* current() const;
  bool onBuiltin() const { return cursor_.inInternal; }

  // --- The built-in registry

  // Registers a built-in under `name` (its path); a second one of a name
  // is not registered.
  static void addCommand(amicmd_internal* cmd, const char* name, bool visible);
  // Writes "\n" + name for each built-in, " (hidden)" after a hidden one;
  // false when a write failed.
  static bool printCommands(mgmtapp_ostream& out);
  // In name order (byte comparison); null until the first registration.
  static std::vector<amidir::entry>* internal_cmds;

  std::set<const amidir*> dirs;
  bool dirsOnly = false;
  bool includeHidden = false;
  bool nested = false;         // the built-ins are not visited (unless includeHidden)
  bool offerInternal = false;  // the built-ins take part in completion
  bool exactUnique = false;
  bool ambiguous = false;
  bool ftpMode = false;  // hides the built-in "quit"

 private:
  // Positions by number, so that a copy of the choice walks its own set.
  struct cursor {
    bool inInternal = false;
    size_t dirPos = 0;  // in dirs
    size_t entryPos = 0;
  };

  const amidir* dirAt(size_t pos) const;
  bool rootAlone() const;
  // The loop of the abbreviation lookups over the entries that `counts`;
  // with `firstStands` a second abbreviation is not ambiguous.
  template <class Counts>
  int matchBy(const std::string& word, Counts counts, bool firstStands);
  // The parts of the general handleToken.
  bool execute(const token* tok, const std::string& word, ami* session, bool digitPrefixOk, bool takeFirst, bool report,
               bool listChoices);
  bool completion(const token* tok, const std::string& word, ami* session, bool report, bool listChoices);
  bool help(const token* tok, const std::string& word, ami* session, bool offerShowNo, bool report);
  bool usage(const token* tok, const std::string& word, ami* session);
  bool typedExecute(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type);
  bool typedCompletion(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type);
  bool typedHelp(const token* tok, const std::string& word, ami* session, amicmd::cmdtype type, bool offerShowNo);
  // An entry a completion considers: a built-in only when offered, the
  // word its beginning, accessible, not the hidden debug word.
  bool completionCandidate(const amidir::entry& e, const std::string& word, const ami* session) const;
  // Nothing was found for the word: for an empty one "No executable
  // command found in this command mode." (no position).
  void reportNothing(const token* tok, const std::string& word, ami* session);
  // "Unknown command" for the hidden debug word; false.
  static bool unknownDebug(const token* tok, ami* session);
  // A table command (no mode's) beyond the session's access mode.
  bool beyondAccessMode(const amidir::entry& e, const ami* session) const;
  // An entry of the word's whole name the session may run.
  bool exactStands(const amidir::entry& e, const ami* session) const;
  // What a completion offers: built-ins of the session's mode and
  // profile listed here, shown directories, commands of its access mode.
  bool completionAccepts(const amidir::entry& e, const ami* session) const;
  // A built-in the help lists here; in the typed form, for its type.
  bool builtinListed(const amicmd_internal* b, const ami* session) const;
  bool typedBuiltinListed(const amicmd_internal* b, const ami* session, amicmd::cmdtype type, bool offerShowNo) const;
  // Whether the match under the cursor stands the incomplete-number rule
  // ("port1" for "port10" does not), logging one that does not.
  bool completeNumber(const std::string& word) const;
  const std::vector<amidir::entry>* list() const;
  bool visits(const amidir::entry& e) const;
  // Moves on from the cursor (itself first when `here`) to a visited entry.
  bool advance(bool here);
  // The first visited entry from reset that `accepts`.
  template <class Accepts>
  bool seekFirst(Accepts accepts);

  cursor cursor_;
  cursor saved_;
};

}  // namespace cairn
