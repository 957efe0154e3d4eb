// The cursor over the entries of command directories, and the built-ins.

#include "cairn/ami/command_choice.h"

#include <algorithm>
#include <iterator>

#include "cairn/ami/ami.h"
#include "cairn/ami/mgmtapp_ostream.h"

namespace cairn {

// Constant-initialised: the built-ins of any unit register before or
// after this unit's dynamic initialisation alike.
std::vector<amidir::entry>* command_choice::internal_cmds = nullptr;

namespace {

bool vSwitch_profile(const ami* session) {
  if (!session) return false;
  const std::string& profile = session->env.profile;
  return profile == "vSwitchAdmin" || profile == "vSwitchOperator";
}

// The vSwitch directory is the top level of the vSwitch profiles.
bool vSwitch_top(const amidir* dir, const ami* session) {
  return dir && dir->dirPath == "vSwitch" && vSwitch_profile(session);
}

bool is_prefix(const std::string& word, const std::string& name) {
  return word.size() <= name.size() && cmp_nocase(name.substr(0, word.size()), word) == 0;
}

}  // namespace

command_choice::command_choice() = default;

command_choice::command_choice(const amidir* dir, bool dirsOnly, bool includeHidden, ami* session)
    : dirs{dir}, dirsOnly(dirsOnly), includeHidden(includeHidden) {
  nested = dir && !dir->dirPath.empty() && !vSwitch_top(dir, session);
}

command_choice::command_choice(const std::set<const amidir*>& dirs, bool dirsOnly, bool includeHidden,
                               bool offerInternal, ami* session)
    : dirs(dirs), dirsOnly(dirsOnly), includeHidden(includeHidden), offerInternal(offerInternal) {
  const amidir* first = dirs.empty() ? nullptr : *dirs.begin();
  const bool rootAlone = dirs.size() == 1 && first && first->dirPath.empty();
  const bool currentMode = session && first && first->dirPath == session->curDir;
  nested = !(rootAlone || currentMode || vSwitch_top(first, session));
}

const amidir* command_choice::dirAt(size_t pos) const {
  return pos < dirs.size() ? *std::next(dirs.begin(), std::ptrdiff_t(pos)) : nullptr;
}

const std::vector<amidir::entry>* command_choice::list() const {
  if (cursor_.inInternal) return internal_cmds;
  const amidir* d = dirAt(cursor_.dirPos);
  return d ? &d->contents : nullptr;
}

bool command_choice::visits(const amidir::entry& e) const {
  if (!e.visible && !includeHidden) return false;
  return !dirsOnly || e.cmd->type() == amicmd::directory;
}

bool command_choice::advance(bool here) {
  if (!here) ++cursor_.entryPos;
  for (;;) {
    const std::vector<amidir::entry>* entries = list();
    for (; entries && cursor_.entryPos < entries->size(); ++cursor_.entryPos)
      if (visits((*entries)[cursor_.entryPos])) return true;
    if (cursor_.inInternal) {
      cursor_.inInternal = false;
    } else {
      ++cursor_.dirPos;
    }
    cursor_.entryPos = 0;
    if (cursor_.dirPos >= dirs.size()) return false;
  }
}

bool command_choice::reset() {
  cursor_ = cursor{};
  cursor_.inInternal = internal_cmds && (!nested || includeHidden);
  return advance(true);
}

bool command_choice::next() { return advance(false); }

template <class Accepts>
bool command_choice::seekFirst(Accepts accepts) {
  for (bool more = reset(); more; more = next())
    if (accepts(*current())) return true;
  return false;
}

bool command_choice::seek(const std::string& word) {
  const bool rootAlone = dirs.size() == 1 && *dirs.begin() && (*dirs.begin())->getDirName().empty();
  return seekFirst([&](const amidir::entry& e) {
    if (word.size() != e.name.size() || cmp_nocase(word, e.name) != 0) return false;
    if (!cursor_.inInternal) return true;
    if (static_cast<const amicmd_internal*>(e.cmd)->scope.empty() && !rootAlone) return false;
    return !(ftpMode && e.name == "quit");
  });
}

bool command_choice::seekDir(const std::string& word, bool withHidden) {
  const bool saved = includeHidden;
  if (withHidden) includeHidden = true;
  const bool found =
      seekFirst([&](const amidir::entry& e) { return e.cmd->type() == amicmd::directory && is_prefix(word, e.name); });
  includeHidden = saved;
  return found;
}

bool command_choice::seekCmd(const std::string& word) {
  return seekFirst([&](const amidir::entry& e) {
    return !cursor_.inInternal && e.cmd->type() != amicmd::directory && is_prefix(word, e.name);
  });
}

const amidir::entry* command_choice::current() const {
  const std::vector<amidir::entry>* entries = list();
  return entries && cursor_.entryPos < entries->size() ? &(*entries)[cursor_.entryPos] : nullptr;
}

std::string command_choice::getKey() const {
  const amidir::entry* e = current();
  return e ? e->name : "";
}

std::string command_choice::getDescription() {
  const amidir::entry* e = current();
  if (!e) return "";
  if (!e->cmd->help_ && e->cmd->type() == amicmd::directory)
    return "Enter " + static_cast<const amidir*>(e->cmd)->getDirName() + " command mode";
  return e->cmd->help_ ? e->cmd->help_ : "";
}

std::string command_choice::getPath() const {
  const amidir* d = dirAt(cursor_.inInternal ? 0 : cursor_.dirPos);
  const std::string key = getKey();
  return d && !d->dirPath.empty() ? d->dirPath + " " + key : key;
}

std::string command_choice::getErrorText(const std::string& word) {
  return "\"" + word + (dirsOnly ? "\" is not a recognized directory" : "\" is not a recognized command");
}

void command_choice::addCommand(amicmd_internal* cmd, const char* name, bool visible) {
  if (!internal_cmds) internal_cmds = new std::vector<amidir::entry>;
  cmd->path = name;
  auto at = std::find_if(internal_cmds->begin(), internal_cmds->end(),
                         [&](const amidir::entry& e) { return e.name >= std::string(name); });
  if (at != internal_cmds->end() && at->name == name) return;
  internal_cmds->insert(at, amidir::entry{visible, name, cmd});
}

bool command_choice::printCommands(mgmtapp_ostream& out) {
  if (!internal_cmds) return true;
  for (const amidir::entry& e : *internal_cmds)
    if (!out.out("\n" + e.name + (e.visible ? "" : " (hidden)"))) return false;
  return true;
}

}  // namespace cairn
