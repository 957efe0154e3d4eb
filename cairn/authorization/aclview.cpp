// The command access lists: the view "aclview" over the stored entries
// "acl", and the rights of "profile" derived from them.

#include "cairn/authorization/aclview.h"

#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/command_choice.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/rowquery.h"
#include "cairn/util/message.h"
#include "profile_tables.h"

namespace cairn {
namespace {

// The fields of "acl" and "aclview", which share their layout.
enum : unsigned { kProfile = 0, kPath = 1, kKind = 2, kAccess = 3, kQuery = 4 };
// The fields of "profile".
enum : unsigned { kRightsProfile = 0, kTable = 1, kRights = 2, kRowQuery = 3, kQueryRights = 4 };
enum : int32_t { kCommand = 1, kDirectory = 2 };

using mode = smdb_iterator::cairn_access_mode;
using row_ptr = std::unique_ptr<smdb_row>;

constexpr char kDefault[] = "DEFAULT";
constexpr char kSystemAdmin[] = "systemAdmin";
// Message levels of the session's framework messages.
constexpr int kRefusal = 8;
constexpr int kNotice = 48;
constexpr int kWarning = 4;
constexpr int kError = 3;

int32_t enum_of(const smdb_row& r, unsigned fx) { return *static_cast<const int32_t*>(r.value(fx)); }
void set_enum(smdb_row& r, unsigned fx, int32_t value) {
  *static_cast<int32_t*>(r.value(fx)) = value;
  r.markField(fx);
}
mode mode_of(const smdb_row& r, unsigned fx) { return r.haveField(fx) ? mode(enum_of(r, fx)) : smdb_iterator::none; }
const std::string& query_text(const smdb_row& r, unsigned fx) {
  return r.haveField(fx) ? static_cast<const rowquery*>(r.value(fx))->text() : rowquery::nullquery.text();
}
void set_query(smdb_row& r, unsigned fx, const rowquery& q) {
  *static_cast<rowquery*>(r.value(fx)) = q;
  r.markField(fx);
}
const rowquery& query_of(const smdb_row& r, unsigned fx) {
  return r.haveField(fx) ? *static_cast<const rowquery*>(r.value(fx)) : rowquery::nullquery;
}
std::string text_of(const smdb_row& r, unsigned fx) { return r.haveField(fx) ? r.toString(fx) : std::string(); }
// Fields of the view's row and the cursor's, which have one layout.
void copy_fields(smdb_row& to, const smdb_row& from, std::initializer_list<unsigned> fields) {
  for (unsigned fx : fields) {
    if (from.haveField(fx))
      to.copyfield(fx, from, fx);
    else
      to.clearField(fx);
  }
}

bool split_path(const std::string& path, ami_words& words) {
  const token line(path, 0, token::none, token::plain, true);
  return line.split(words, ' ') && !words.empty();
}

std::string joined(const ami_words& words, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? " " : "") + words[i]->text;
  return path;
}

bool is_directory(const amidir::entry& e) { return e.cmd->type() == amicmd::directory; }
bool is_table_command(const amidir::entry& e) {
  return (e.cmd->type() & amicmd::smdbcmd) && e.cmd->type() != amicmd::directory && e.cmd->table();
}
std::string full_path(const amidir::entry& e) {
  return is_directory(e) ? static_cast<const amidir*>(e.cmd)->dirPath : e.cmd->path;
}

// The entry of `dir` of the whole name `word` (any letter case) that is a
// directory, or any other entry; null when there is none.
const amidir::entry* entry_named(const amidir& dir, const std::string& word, bool wantDir) {
  for (const amidir::entry& e : dir.contents)
    if (is_directory(e) == wantDir && cmp_nocase(e.name, word) == 0) return &e;
  return nullptr;
}

// The entry a stored full path names from the root: a directory, or with
// `wantCmd` a command; null when a word names none.
const amidir::entry* walk(const ami_words& words, bool wantCmd) {
  const amidir* dir = amirootp;
  for (size_t i = 0; dir && i + 1 < words.size(); ++i) {
    const amidir::entry* e = entry_named(*dir, words[i]->text, true);
    dir = e ? static_cast<const amidir*>(e->cmd) : nullptr;
  }
  return dir ? entry_named(*dir, words.back()->text, !wantCmd) : nullptr;
}

// What the words name from `start`: every word but the last a directory,
// the last any entry of its name in the directory reached.
struct lookup {
  std::set<const amidir*> dirs;  // where the last word was sought
  std::vector<std::pair<const amidir*, const amidir::entry*>> matches;
};
void lookup_from(const amidir& start, const ami_words& words, lookup& out) {
  const amidir* dir = &start;
  for (size_t i = 0; dir && i + 1 < words.size(); ++i) {
    const amidir::entry* e = entry_named(*dir, words[i]->text, true);
    dir = e ? static_cast<const amidir*>(e->cmd) : nullptr;
  }
  if (!dir) return;
  out.dirs.insert(dir);
  for (const amidir::entry& e : dir->contents)
    if (cmp_nocase(e.name, words.back()->text) == 0) out.matches.emplace_back(dir, &e);
}
// The same from every directory below the root.
void lookup_everywhere(const ami_words& words, lookup& out) {
  std::deque<const amidir*> queue{amirootp};
  while (!queue.empty()) {
    const amidir* dir = queue.front();
    queue.pop_front();
    for (const amidir::entry& e : dir->contents) {
      if (!is_directory(e)) continue;
      const auto* sub = static_cast<const amidir*>(e.cmd);
      lookup_from(*sub, words, out);
      queue.push_back(sub);
    }
  }
}
bool names_builtin(const std::string& word) {
  if (!command_choice::internal_cmds) return false;
  for (const amidir::entry& e : *command_choice::internal_cmds)
    if (cmp_nocase(e.name, word) == 0) return true;
  return false;
}

// A cursor on the stored entries for the request's environment: the broker
// checks the requester's rights on the entries and the rights rows as on any
// other table (none at start-up, which has no environment).
refp<smdb_iterator> acl_cursor(cairn_env* env) { return smdb_table__acl.makeIterator(env); }

// Reads the stored entry (profile, path, kind) into the cursor's row.
bool read_entry(smdb_iterator& c, const std::string& profile, const std::string& path, int32_t kind) {
  smdb_row& r = c.row();
  r.clearAllFields();
  if (!r.fromString(kProfile, profile) || !r.fromString(kPath, path)) return false;
  set_enum(r, kKind, kind);
  return c.get();
}

// A cursor on the row (profile, table) of "profile", only its keys set.
refp<smdb_iterator> rights_of(cairn_env* env, const std::string& profile, const std::string& table) {
  refp<smdb_iterator> p = smdb_table__profile.makeIterator(env);
  if (!p) return p;
  p->row().clearAllFields();
  if (!p->row().fromString(kRightsProfile, profile) || !p->row().fromString(kTable, table)) return nullptr;
  return p;
}

// Writes the rights of one table (or the DEFAULT row, `table` null) after
// operation `op` of an entry at `path`.
void write_rights(aclview_iterator::operation op, smdb_iterator& p, bool parentFound, const std::string& path) {
  if (op == aclview_iterator::remove_op) {
    if (parentFound)
      p.modify();
    else
      p.remove();
    return;
  }
  // A row that is not there yet is created: a modify of it would be a
  // failure the broker reports as an error.
  const row_ptr wanted(smdb_row::newInstance(p.row()));
  const bool exists = p.get();
  p.row() = *wanted;
  bool written = exists && p.modify();
  if (!written && (!exists || p.result() != CAIRN_INVALID_FIELD)) written = p.create();
  if (!written)
    message::log(kWarning, "Failed to parse access control query for command: " + (path.empty() ? kDefault : path) +
                               " " + query_text(p.row(), kRowQuery) +
                               ". Please update entry in access control table if needed.");
}

void do_profile_action(aclview_iterator::operation op, const smdb_table* table, smdb_iterator& p, bool parentFound,
                       const std::string& path) {
  if (table && !path.empty() && (parentFound || op != aclview_iterator::remove_op) && table->isAction() &&
      mode_of(p.row(), kRights) == smdb_iterator::readonly && path.find("show") != std::string::npos)
    message::log(kNotice,
                 "WARNING: \"" + path +
                     "\" will not be accessible.\n         Set the access to \"all\" if you wish to allow it.");
  write_rights(op, p, parentFound, path);
  if (!table || !table->props->tbviews) return;
  for (const tbview* v = table->props->tbviews; v->name || v->table; ++v) {
    if (!v->table || !p.row().fromString(kTable, v->table->getName())) continue;
    write_rights(op, p, parentFound, path);
  }
}

}  // namespace

aclview_iterator::aclview_iterator(cairn_env* env) : smdb_iterator(smdb_table__aclview, env), acl_(acl_cursor(env)) {}

aclview_iterator::~aclview_iterator() = default;

void aclview_iterator::default_imp() {
  smdb_row& r = row();
  if (!r.haveField(kKind)) set_enum(r, kKind, kCommand);
  if (!r.haveField(kAccess)) set_enum(r, kAccess, none);
  if (!r.haveField(kPath)) r.fromString(kPath, kDefault);
  if (!r.haveField(kQuery)) set_query(r, kQuery, rowquery::nullquery);
}

cairn_err aclview_iterator::create_imp() { return all_imp(create_op); }
cairn_err aclview_iterator::modify_imp() { return all_imp(modify_op); }
cairn_err aclview_iterator::remove_imp() { return all_imp(remove_op); }

cairn_err aclview_iterator::get_imp() {
  if (!acl_) return CAIRN_CMD_FAILED;
  smdb_row& c = acl_->row();
  c.clearAllFields();
  copy_fields(c, row(), {kProfile, kPath, kKind});
  bool found = acl_->get();
  const std::string profile = text_of(row(), kProfile);
  const std::string path = text_of(row(), kPath);
  resolved r;
  if (!found && !profile.empty() && !path.empty() && checkValidCmdDir(path, r, true) && !r.builtin) {
    c.fromString(kPath, r.fullPath);
    found = acl_->get();
  }
  if (!found) return translateError(*acl_, nullptr);
  copy_fields(row(), c, {kPath, kAccess, kQuery, kKind});
  return CAIRN_SUCCESS;
}

cairn_err aclview_iterator::next_imp() {
  if (!acl_) return CAIRN_CMD_FAILED;
  acl_->row().clearAllFields();
  copy_fields(acl_->row(), row(), {kProfile, kPath, kKind});
  return aclview_iterator::nextseq_imp();
}

cairn_err aclview_iterator::nextseq_imp() {
  if (!acl_) return CAIRN_CMD_FAILED;
  if (!acl_->next()) return translateError(*acl_, nullptr);
  copy_fields(row(), acl_->row(), {kProfile, kPath, kKind, kAccess, kQuery});
  return CAIRN_SUCCESS;
}

cairn_err aclview_iterator::all_imp(operation op) {
  if (!acl_) return CAIRN_CMD_FAILED;
  const smdb_row& view = row();
  const std::string profile = text_of(view, kProfile);
  const std::string path = text_of(view, kPath);
  if (profile == kSystemAdmin &&
      !(op == create_op && path == kDefault && mode_of(view, kAccess) == all && query_text(view, kQuery).empty())) {
    message::log(kRefusal, "Sorry, but that entry cannot be changed");
    return CAIRN_CMD_FAILED;
  }
  bool defaultMissing = false;
  if (op == create_op && path != kDefault) {
    refp<smdb_iterator> c = acl_cursor(env());
    defaultMissing = c && !read_entry(*c, profile, kDefault, kDirectory);
  }
  std::vector<std::string> paths;
  if (const cairn_err refused = targets(paths)) return refused;

  smdb_row& entry = acl_->row();
  entry.clearAllFields();
  copy_fields(entry, view, {kProfile, kKind, kAccess, kQuery});
  if (const cairn_err failed = writeTargets(op, paths)) return failed;
  const row_ptr applied(smdb_row::newInstance(entry));
  applied->fromString(kPath, paths.back());
  updateProfileTable(op, *applied);
  if (defaultMissing) {
    entry.clearAllFields();
    entry.fromString(kProfile, profile);
    entry.fromString(kPath, kDefault);
    set_enum(entry, kKind, kDirectory);
    set_enum(entry, kAccess, none);
    set_query(entry, kQuery, rowquery::nullquery);
    const row_ptr made(smdb_row::newInstance(entry));
    if (acl_->create()) updateProfileTable(create_op, *made);
  }
  return CAIRN_SUCCESS;
}

cairn_err aclview_iterator::targets(std::vector<std::string>& paths) {
  const smdb_row& view = row();
  const std::string path = text_of(view, kPath);
  const bool withQuery = !query_text(view, kQuery).empty();
  if (path == kDefault) {
    if (withQuery) {
      message::log(kRefusal, "The DEFAULT entry cannot have a query");
      setInvalidField(kQuery);
      return CAIRN_INVALID_FIELD;
    }
    paths.push_back(kDefault);
    return CAIRN_SUCCESS;
  }
  resolved r;
  if (!checkValidCmdDir(path, r, true)) {
    refp<smdb_iterator> c = acl_cursor(env());
    if (!c || !read_entry(*c, text_of(view, kProfile), path, kDirectory)) {
      setInvalidField(kPath);
      return CAIRN_INVALID_FIELD;
    }
    paths.push_back(path);
    return CAIRN_SUCCESS;
  }
  if (r.builtin) {
    message::log(kRefusal, "Built-in commands cannot have their accessibility modified.");
    return CAIRN_CMD_FAILED;
  }
  if (is_directory(*r.entry)) {
    if (withQuery) {
      message::log(kRefusal, "Directory entries cannot have queries");
      setInvalidField(kQuery);
      return CAIRN_INVALID_FIELD;
    }
    paths.push_back(r.fullPath);
    return CAIRN_SUCCESS;
  }
  smdb_table* table = r.entry->cmd->table();
  if (withQuery) {
    rowquery parsed = query_of(view, kQuery);
    if (!parsed.parse(table)) {
      setInvalidField(kQuery);
      return CAIRN_INVALID_FIELD;
    }
  }
  std::string others;
  for (const amidir::entry& e : r.dir->contents) {
    if (&e == r.entry || !is_table_command(e) || std::string(e.cmd->table()->getName()) != table->getName()) continue;
    paths.push_back(e.cmd->path);
    others += "    \"" + e.cmd->path + "\"\n";
  }
  if (!others.empty())
    message::log(kNotice, "WARNING: This operation will also affect the following commands:\n" + others);
  paths.push_back(r.fullPath);
  return CAIRN_SUCCESS;
}

cairn_err aclview_iterator::writeTargets(operation op, const std::vector<std::string>& paths) {
  smdb_iterator& c = *acl_;
  auto apply = [&](operation o) { return o == modify_op ? c.modify() : o == create_op ? c.create() : c.remove(); };
  for (size_t k = 0; k < paths.size(); ++k) {
    c.row().fromString(kPath, paths[k]);
    if (apply(op)) continue;
    const cairn_err code = translateError(c, nullptr);
    // The failing target's values are the ones the group shared before.
    const row_ptr request(smdb_row::newInstance(c.row()));
    if (!c.get()) c.row() = *request;
    const operation undo = op == create_op ? remove_op : op == remove_op ? create_op : modify_op;
    for (size_t j = k; j-- > 0;) {
      c.row().fromString(kPath, paths[j]);
      apply(undo);
    }
    return code;
  }
  return CAIRN_SUCCESS;
}

bool aclview_iterator::checkValidCmdDir(const std::string& path, resolved& out, bool verbose) {
  ami_words words;
  if (!amirootp || !split_path(path, words)) return false;
  const bool wantDir = row().haveField(kKind) && enum_of(row(), kKind) == kDirectory;
  lookup found;
  lookup_from(*amirootp, words, found);
  if (found.matches.empty()) lookup_everywhere(words, found);
  const std::string& last = words.back()->text;
  if (found.matches.empty()) {
    if (found.dirs.empty() || !names_builtin(last)) return false;
    out.builtin = true;
    out.fullPath = last;
    return true;
  }
  auto accept = [&](const amidir* dir, const amidir::entry* e) {
    out.dir = dir;
    out.entry = e;
    out.fullPath = full_path(*e);
    return true;
  };
  if (found.matches.size() == 1) {
    const auto [dir, e] = found.matches.front();
    if (wantDir && !is_directory(*e)) {
      message_fmt(kError, "directory not found", "%s", path.c_str());
      return false;
    }
    if (!wantDir && !is_table_command(*e)) {
      message_fmt(kError, "command not found", "%s", path.c_str());
      return false;
    }
    return accept(dir, e);
  }
  const bool onePair = found.matches.size() == 2 && found.matches[0].first == found.matches[1].first &&
                       is_directory(*found.matches[0].second) != is_directory(*found.matches[1].second);
  if (onePair) {
    for (const auto& [dir, e] : found.matches)
      if (wantDir ? is_directory(*e) : is_table_command(*e)) return accept(dir, e);
    message_fmt(kError, "directory not found", "%s", path.c_str());
    return false;
  }
  if (!verbose) return false;
  message::log(kRefusal, "Ambiguous command/directory name. Possible matches include:");
  for (const amidir* dir : found.dirs)
    for (const amidir::entry& e : dir->contents)
      if (e.visible && cmp_nocase(e.name.substr(0, last.size()), last) == 0)
        message::log(kNotice, "       " + full_path(e));
  return false;
}

mode aclview_iterator::getParentAccess(const std::string& profile, const ami_words& words, bool& found) {
  found = false;
  refp<smdb_iterator> c = acl_cursor(env());
  if (!c) return none;
  for (size_t i = words.size(); i-- > 1;) {
    if (read_entry(*c, profile, joined(words, i), kDirectory)) {
      found = true;
      return mode_of(c->row(), kAccess);
    }
  }
  return read_entry(*c, profile, kDefault, kDirectory) ? mode_of(c->row(), kAccess) : none;
}

void aclview_iterator::updateProfileTable(operation op, const smdb_row& entry) {
  const std::string path = text_of(entry, kPath);
  if (path == kDefault) {
    updateDefault(op, entry);
    return;
  }
  ami_words words;
  if (!split_path(path, words)) {
    message::log(kWarning, "Access control entry \"" + path + "\" of profile " + text_of(entry, kProfile) +
                               " is not applied: its path cannot be split into words");
    return;
  }
  const amidir::entry* e = amirootp ? walk(words, enum_of(entry, kKind) == kCommand) : nullptr;
  if (!e) return;
  bool parentFound = false;
  const mode parentAccess = getParentAccess(text_of(entry, kProfile), words, parentFound);
  if (is_table_command(*e))
    updateCommand(op, entry, *e->cmd, parentFound, parentAccess);
  else if (is_directory(*e))
    updateDirectory(op, entry, *static_cast<const amidir*>(e->cmd), parentFound, parentAccess);
}

void aclview_iterator::updateCommand(operation op, const smdb_row& entry, const amicmd& cmd, bool parentFound,
                                     mode parentAccess) {
  smdb_table* table = cmd.table();
  const std::string profile = text_of(entry, kProfile);
  refp<smdb_iterator> p = rights_of(env(), profile, table->getName());
  if (!p) return;
  smdb_row& to = p->row();
  const bool access = entry.haveField(kAccess);
  const bool withQuery = !query_text(entry, kQuery).empty();
  if (op == create_op) {
    if (withQuery) {
      set_enum(to, kRights, parentAccess);
      set_enum(to, kQueryRights, mode_of(entry, kAccess));
      set_query(to, kRowQuery, query_of(entry, kQuery));
    } else {
      set_enum(to, kRights, mode_of(entry, kAccess));
    }
  } else if (op == modify_op) {
    refp<smdb_iterator> q = rights_of(env(), profile, table->getName());
    if (!q || !q->get()) return;
    const bool hadQuery = !query_text(q->row(), kRowQuery).empty();
    if (hadQuery && entry.haveField(kQuery)) {
      if (!withQuery) {
        set_enum(to, kRights, access ? mode_of(entry, kAccess) : mode_of(q->row(), kQueryRights));
        set_enum(to, kQueryRights, none);
      } else if (access) {
        set_enum(to, kQueryRights, mode_of(entry, kAccess));
      }
      set_query(to, kRowQuery, query_of(entry, kQuery));
    } else if (hadQuery) {
      if (access) set_enum(to, kQueryRights, mode_of(entry, kAccess));
    } else if (withQuery) {
      set_enum(to, kQueryRights, access ? mode_of(entry, kAccess) : mode_of(q->row(), kRights));
      set_enum(to, kRights, parentAccess);
      set_query(to, kRowQuery, query_of(entry, kQuery));
    } else if (access) {
      set_enum(to, kRights, mode_of(entry, kAccess));
    }
  } else if (parentFound) {
    set_enum(to, kRights, parentAccess);
    set_enum(to, kQueryRights, none);
    set_query(to, kRowQuery, rowquery::nullquery);
  }
  do_profile_action(op, table, *p, parentFound, cmd.path);
}

void aclview_iterator::updateDirectory(operation op, const smdb_row& entry, const amidir& dir, bool parentFound,
                                       mode parentAccess) {
  const std::string profile = text_of(entry, kProfile);
  const mode level = op == remove_op ? parentAccess : mode_of(entry, kAccess);
  refp<smdb_iterator> c = acl_cursor(env());
  if (!c) return;
  std::deque<const amidir*> queue{&dir};
  while (!queue.empty()) {
    const amidir* d = queue.front();
    queue.pop_front();
    for (const amidir::entry& e : d->contents) {
      const bool stored = read_entry(*c, profile, full_path(e), is_directory(e) ? kDirectory : kCommand);
      if (is_directory(e)) {
        if (!stored) queue.push_back(static_cast<const amidir*>(e.cmd));
        continue;
      }
      if (!is_table_command(e) || (stored && query_text(c->row(), kQuery).empty())) continue;
      refp<smdb_iterator> p = rights_of(env(), profile, e.cmd->table()->getName());
      if (!p) continue;
      set_enum(p->row(), kRights, level);
      do_profile_action(stored ? modify_op : op, e.cmd->table(), *p, parentFound, e.cmd->path);
    }
  }
}

void aclview_iterator::updateDefault(operation op, const smdb_row& entry) {
  const std::string profile = text_of(entry, kProfile);
  const mode level = op == remove_op ? none : mode_of(entry, kAccess);
  refp<smdb_iterator> p = rights_of(env(), profile, kDefault);
  if (!p) return;
  set_enum(p->row(), kRights, level);
  do_profile_action(op, nullptr, *p, false, "");
  // The rows outside a command's query follow the default, unless a
  // directory entry above the command decides them.
  refp<smdb_iterator> all = acl_cursor(env());
  if (!all) return;
  all->row().clearAllFields();
  while (all->next()) {
    const smdb_row& r = all->row();
    if (text_of(r, kProfile) != profile || enum_of(r, kKind) != kCommand || query_text(r, kQuery).empty()) continue;
    ami_words words;
    bool underDirectory = false;
    if (!split_path(text_of(r, kPath), words)) continue;
    getParentAccess(profile, words, underDirectory);
    const amidir::entry* e = underDirectory || !amirootp ? nullptr : walk(words, true);
    if (!e || !is_table_command(*e)) continue;
    refp<smdb_iterator> rights = rights_of(env(), profile, e->cmd->table()->getName());
    if (!rights) continue;
    set_enum(rights->row(), kRights, level);
    do_profile_action(modify_op, e->cmd->table(), *rights, false, e->cmd->path);
  }
}

void aclview_iterator::initialize() {
  refp<smdb_iterator> all = acl_cursor(env());
  if (!all) return;
  all->row().clearAllFields();
  while (all->next()) {
    const row_ptr entry(smdb_row::newInstance(all->row()));
    updateProfileTable(create_op, *entry);
  }
}

bool inCommandTree(const std::string& path, bool directory) {
  ami_words words;
  if (!amirootp || !split_path(path, words)) return false;
  const amidir::entry* e = walk(words, !directory);
  return e && (directory || is_table_command(*e));
}

smdb_iterator* makeAclviewIterator(cairn_env* env) { return new (std::nothrow) aclview_iterator(env); }

}  // namespace cairn
