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
// This holds the cursor, the exact, directory and command lookups the tree
// is built and searched with, the entry under the cursor, and the registry
// of the built-in commands.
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
