// The command search behind a session: it finds the command that the words
// of a line name in the tree, runs it with the words that follow, and
// reports the words that name nothing.
//
// The tree's own search (amidir::runCommand, amidir_lookup.cpp) serves
// every session; a test may put a search of its own in its place to see
// what a session asks of it.
#pragma once

#include "cairn/ami/amicmd.h"

namespace cairn {

class amidir;

class command_search {
 public:
  virtual ~command_search() = default;

  // Runs the line from `dir` (null: the root) as search `kind`: 0 when
  // nothing was run (the caller may try another search), 1 when the line
  // was handled (`state` holds the result), 2 and more when the deciding
  // word matched that many entries. `dirsOnly`: only directories match;
  // `topLevel`: the session's topLevelRun; `builtinsOnly`: only built-ins
  // (the search from the root of a session with open contexts).
  virtual int runCommand(ami_words& words, ami* session, int kind, amicmd::cmdState& state, const amidir* dir,
                         bool dirsOnly, bool unused, bool topLevel, bool builtinsOnly) = 0;
  // Help and completion for the shell language's own commands: whether
  // the words were such a command.
  virtual bool helpforTcl(ami_words& words, ami* session) = 0;
  // Reports why the words named no command.
  virtual void makeErrorMessage(const ami_words& words, ami* session, amicmd::cmdtype type) = 0;
};

}  // namespace cairn
