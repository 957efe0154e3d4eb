// Walks over the whole command tree: the reserved words, the dump and the
// export of the table commands to the metadata.

#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"
#include "cairn/ami/mgmtapp_ostream.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

const amidir* dir_or_root(const amidir* d) { return d ? d : amirootp; }

const amidir* as_dir(const amicmd* cmd) { return static_cast<const amidir*>(cmd); }

bool names_a_field(const std::string& word, const amicmd& cmd) {
  const smdb_table* table = cmd.table();
  if (!table) return false;
  for (unsigned fx = 0; fx < table->nFields() + table->nDeprecatedFields(); ++fx)
    if (cmp_nocase(word, table->getFieldDisplayName(fx)) == 0) return true;
  return false;
}

bool reserved_below(const std::string& word, const amidir& d) {
  for (const amidir::entry& e : d.contents) {
    if (cmp_nocase(word, e.name) == 0 || names_a_field(word, *e.cmd)) return true;
    if (e.cmd->type() == amicmd::directory && reserved_below(word, *as_dir(e.cmd))) return true;
  }
  return false;
}

std::string entry_line(const amidir::entry& e, int level) {
  std::string line = "\n" + std::string(size_t(4 * level), ' ') + e.name;
  const amicmd::cmdtype type = e.cmd->type();
  if (type == amicmd::directory) line += ">";
  if (type == amicmd::smdbnew) line += " new";
  if (type == amicmd::smdbmodify) line += " modify";
  if (!e.visible) line += " (hidden)";
  return line;
}

std::string extended(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + " " + name;
}

}  // namespace

bool amidir::is_a_reservedWord(std::string& word, const amidir* d) {
  const amidir* dir = dir_or_root(d);
  if (command_choice::internal_cmds)
    for (const entry& e : *command_choice::internal_cmds)
      if (cmp_nocase(word, e.name) == 0) return true;
  return dir && reserved_below(word, *dir);
}

bool amidir::printTree(mgmtapp_ostream& out, int level, const amidir* d) {
  if (!d) {
    if (!amirootp) return true;
    if (!out.out("GLOBAL COMMANDS:\n------------------------\n") || !command_choice::printCommands(out) ||
        !out.out("\n\nCOMMAND TREE:\n---------------------"))
      return false;
    d = amirootp;
  }
  for (const entry& e : d->contents) {
    if (!out.out(entry_line(e, level))) return false;
    if (e.cmd->type() == directory && !printTree(out, level + 1, as_dir(e.cmd))) return false;
  }
  return out.out("\n");
}

// The words "disp" and "delete" under which the show and delete commands
// hang add nothing to an exported path. The directory of a command mode
// and a debug directory are hidden too, but only from the listings: their
// words belong to the path.
void amidir::addCommandsToMetadata(const std::string& prefix, metadataCallback callback, const amidir* d) {
  const amidir* dir = dir_or_root(d);
  if (!dir) return;
  for (const entry& e : dir->contents) {
    const cmdtype type = e.cmd->type();
    if (type == directory) {
      const bool listedWord = cmp_nocase(e.name, "disp") != 0 && cmp_nocase(e.name, "delete") != 0;
      addCommandsToMetadata(listedWord ? extended(prefix, e.name) : prefix, callback, as_dir(e.cmd));
    } else if ((type & smdbcmd) && e.name.rfind("CTXCMD", 0) != 0 && e.cmd->table()) {
      callback(type, extended(prefix, e.name), *e.cmd->table(), e.cmd->help_,
               type == smdbshow ? e.cmd->showArg() : nullptr);
    }
  }
}

void callAmiDirAddCommandsToMetadata(amidir::metadataCallback callback) {
  amidir::addCommandsToMetadata("", callback, nullptr);
}

}  // namespace cairn
