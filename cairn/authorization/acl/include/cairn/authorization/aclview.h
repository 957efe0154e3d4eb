// aclview_iterator: every change of the command access lists.
//
// The view "aclview" shows and changes the stored access lists "acl" (per
// profile, a command or directory path of the CLI and its kind, an access
// level and, for a table command, a row query) and derives from them the
// rights the broker enforces, the rows of "profile" (per profile and
// table). A path is taken as typed, in any letter case and possibly from a
// directory below the root, and stored as the full path of the one entry it
// names. Its rows live in the broker: the cursors on "acl" and "profile"
// are the tables' own iterators without environment, which in a management
// application forward every operation to the broker.
//
// An iterator lives for one request. Messages go to the request's session
// through message::log.
#pragma once

#include <string>
#include <vector>

#include "cairn/ami/amidir.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/util/refp.h"
#include "cairn/util/token.h"

namespace cairn {

class aclview_iterator final : public smdb_iterator {
 public:
  // The row operations of the view, as the access lists number them.
  enum operation : int { modify_op = 0, create_op = 1, remove_op = 2 };

  // What a path names in the command tree.
  struct resolved {
    const amidir* dir = nullptr;           // the directory that holds the entry
    const amidir::entry* entry = nullptr;  // null for a built-in
    bool builtin = false;
    std::string fullPath;
  };

  explicit aclview_iterator(cairn_env* env);
  ~aclview_iterator() override;

  // Absent fields of a row being created: kind command, access none, path
  // "DEFAULT", the empty query.
  void default_imp() override;
  // The entry of the keys; a path that is not stored as typed is resolved
  // to its full path and read again. The stored full path comes back.
  cairn_err get_imp() override;
  // The stored entries after the keys, in the store's order.
  cairn_err next_imp() override;
  cairn_err nextseq_imp() override;
  // Writes the entry (all_imp); 0, or 35 (error field query or
  // cmddirname), 36, or the code of the store's failing write.
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

  // Rebuilds the "profile" rows from every stored entry.
  void initialize();

  // Resolves `path` (whole words, any letter case; first from the root,
  // then from any directory): true with `out` on the one entry, a
  // directory when the row's kind is directory, else a command. Reports
  // the ambiguity (with `verbose`) and the wrong kind.
  bool checkValidCmdDir(const std::string& path, resolved& out, bool verbose);
  // The level `profile` inherits at the path of `words`: its nearest
  // directory entry above (found), else its DEFAULT entry, else none.
  cairn_access_mode getParentAccess(const std::string& profile, const ami_words& words, bool& found);
  // Derives the "profile" rows of one stored entry after operation `op`.
  void updateProfileTable(operation op, const smdb_row& entry);

 private:
  cairn_err all_imp(operation op);
  // The entry's targets: the full paths the write applies to; 0 or the
  // refusal.
  cairn_err targets(std::vector<std::string>& paths);
  cairn_err writeTargets(operation op, const std::vector<std::string>& paths);
  void updateDefault(operation op, const smdb_row& entry);
  void updateCommand(operation op, const smdb_row& entry, const amicmd& cmd, bool parentFound,
                     cairn_access_mode parentAccess);
  void updateDirectory(operation op, const smdb_row& entry, const amidir& dir, bool parentFound,
                       cairn_access_mode parentAccess);

  refp<smdb_iterator> acl_;  // the cursor on the stored entries
};

// Whether the command tree has the entry a full path names (whole words,
// any letter case, from the root): a directory, else a table command.
bool inCommandTree(const std::string& path, bool directory);

// The factory of the table "aclview".
smdb_iterator* makeAclviewIterator(cairn_env* env);

// Enters the built-in entries of the built-in profiles (those entered
// before stay as they are) and derives the rights of every stored entry
// over the process's command tree; run at start and again by a process
// whose tree grows (the commands the CLI learns from the broker). Nothing
// without the table "aclview".
void enterBuiltInAccessRules();

}  // namespace cairn
