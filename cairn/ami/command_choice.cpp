// The cursor over the entries of command directories, and the built-ins.

#include "cairn/ami/command_choice.h"

#include <algorithm>
#include <iterator>

#include "cairn/ami/ami.h"
#include "cairn/ami/mgmtapp_ostream.h"
#include "choice_rules.h"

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

using choice_rules::is_name;
using choice_rules::is_prefix;

bool admin_profile(const std::string& profile) { return profile == "systemAdmin" || profile == "vSwitchAdmin"; }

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

void command_choice::reconfig(const amidir* dir, bool dirsOnly_, bool includeHidden_) {
  dirs = {dir};
  dirsOnly = dirsOnly_;
  includeHidden = includeHidden_;
  nested = dir && !dir->dirPath.empty();
}

void command_choice::reconfig(const std::set<const amidir*>& dirs_, bool dirsOnly_, bool includeHidden_) {
  if (&dirs_ != &dirs) dirs = dirs_;
  dirsOnly = dirsOnly_;
  includeHidden = includeHidden_;
  nested = !(dirs.size() == 1 && *dirs.begin() && (*dirs.begin())->dirPath.empty());
}

bool command_choice::rootAlone() const {
  return dirs.size() == 1 && *dirs.begin() && (*dirs.begin())->getDirName().empty();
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
  const bool atRoot = rootAlone();
  return seekFirst([&](const amidir::entry& e) {
    if (!is_name(word, e.name)) return false;
    if (!cursor_.inInternal) return true;
    if (static_cast<const amicmd_internal*>(e.cmd)->scope.empty() && !atRoot) return false;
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

bool command_choice::seekCmdType(const std::string& word, amicmd::cmdtype& type) {
  return seekFirst([&](const amidir::entry& e) { return is_prefix(word, e.name) && e.cmd->type() == type; });
}

bool command_choice::seekWType(const std::string& word, const amicmd::cmdtype& type) {
  if (type == amicmd::command) return choice::seek(word);
  return seekFirst([&](const amidir::entry& e) {
    if (!is_prefix(word, e.name)) return false;
    if (cursor_.inInternal && static_cast<const amicmd_internal*>(e.cmd)->listFlag && type == amicmd::smdbshow)
      return true;
    return e.cmd->type() == type || e.cmd->type() == amicmd::directory;
  });
}

template <class Counts>
int command_choice::matchBy(const std::string& word, Counts counts, bool firstStands) {
  bool seen = false;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (!counts(e)) continue;
    if (is_name(word, e.name)) return 1;
    if (!is_prefix(word, e.name)) continue;
    if (seen) {
      if (firstStands) continue;
      return 2;
    }
    save();
    seen = true;
  }
  if (!seen) return 0;
  restore();
  return 1;
}

int command_choice::match(const std::string& word) {
  return matchBy(
      word, [&](const amidir::entry& e) { return !(ftpMode && cursor_.inInternal && e.name == "quit"); }, false);
}

int command_choice::match(const std::string& word, bool builtinsOnly) {
  return matchBy(
      word, [&](const amidir::entry&) { return cursor_.inInternal == builtinsOnly; }, false);
}

int command_choice::ambiguous_match(const std::string& word) {
  return matchBy(
      word, [](const amidir::entry&) { return true; }, true);
}

int command_choice::match_lastTok(const std::string& word, amicmd::cmdtype type) {
  if (type == amicmd::command)
    return matchBy(
        word, [](const amidir::entry&) { return true; }, false);
  return matchBy(
      word, [&](const amidir::entry& e) { return e.cmd->type() == type; }, false);
}

bool command_choice::matchlist(const std::string& word, bool, std::vector<std::string>& out, ami* session) {
  bool exactSeen = false;
  for (bool more = reset(); more; more = next()) {
    const amidir::entry& e = *current();
    if (!is_prefix(word, e.name)) continue;
    if (cursor_.inInternal) {
      const auto* b = static_cast<const amicmd_internal*>(e.cmd);
      if (b->listFlag || (nested && !includeHidden && !b->inModes)) continue;
    } else if (e.cmd->type() != amicmd::directory && session &&
               session->accessMode < choice_rules::table_access_mode(e.cmd)) {
      continue;
    }
    out.push_back(e.name);
    if (is_name(word, e.name)) {
      exactUnique = !exactSeen;
      exactSeen = true;
    }
  }
  return false;
}

bool command_choice::internalCommandIsAccessable(const amicmd_internal* cmd, const ami* session) const {
  if (!admin_profile(cmd->minProfile)) return true;
  return session && admin_profile(session->env.profile);
}

bool command_choice::curInternalCommandIsAccessable(const ami* session) const {
  const amidir::entry* e = current();
  return e && internalCommandIsAccessable(static_cast<const amicmd_internal*>(e->cmd), session);
}

bool command_choice::curCommandIsAccessable(const ami* session) const {
  if (cursor_.inInternal) return curInternalCommandIsAccessable(session);
  return !choice_rules::path_refused(session, getPath());
}

void command_choice::popBack(amicmd::cmdtype& type, const std::string& name) {
  if (dirs.empty()) return;
  if (name.empty()) {
    dirs.erase(std::prev(dirs.end()));
    return;
  }
  for (const amidir* d : dirs) {
    if (command_choice(d, false, true, nullptr).seekWType(name, type)) {
      dirs.erase(d);
      return;
    }
  }
}

void command_choice::deleteDir(const std::string& name) {
  for (const amidir* d : dirs) {
    if (d && d->getDirName() == name) {
      dirs.erase(d);
      return;
    }
  }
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
