// The command tree: registration, the command modes and the lookups.

#include "cairn/ami/amidir.h"

#include <algorithm>
#include <cctype>

#include "cairn/ami/ami.h"
#include "cairn/ami/command_choice.h"
#include "cairn/util/message.h"
#include "ose/ose.h"

namespace cairn {

amidir* amirootp = nullptr;
std::vector<std::string>* amidir::contextPath = nullptr;
int amidir::debuglvl = 0;

const std::string amidir::ExceptionContextPath[7] = {
    "vSwitch vRouter ip route",
    "vSwitch vRouter ip arp",
    "vSwitch vRouter vlan interface",
    "vSwitch vRouter rip interface",
    "vSwitch vRouter debug stack",
    "event syslog",
    "",
};
const char* const amidir::CtxCmdHelp = "COMMAND MODE";
const char* const amidir::CtxCmdDesc = "Inner commands/command modes";
const char* const amidir::CtxAttrHelp = "COMMAND MODE ARGUMENTS";
const char* const amidir::CtxAttrDesc = "";

namespace {

// A registration fault: a programming error that stops the process.
void registration_check(bool ok, const char* condition) {
  if (!ok) ose::assertion_failed(condition, __FILE__, __LINE__);
}

// The words of a path; false when it cannot be split (unbalanced quotes).
bool path_words(const std::string& path, ami_words& words) {
  return token(path, 0, token::none, token::plain, false).split(words, ' ');
}

std::string join(const ami_words& words, size_t count) {
  std::string text;
  for (size_t i = 0; i < count && i < words.size(); ++i) text += (i ? " " : "") + words[i]->text;
  return text;
}

bool hidden_word(const std::string& word) { return cmp_nocase(word, "disp") == 0 || cmp_nocase(word, "delete") == 0; }

// The choice that registration and the lookups walk a directory with:
// hidden entries and the built-ins included.
command_choice choice_on(const amidir* d) { return command_choice(d, false, true, nullptr); }

amidir* as_dir(amicmd* cmd) { return static_cast<amidir*>(cmd); }

// The entry of `d` that holds `cmd`, or null.
amidir::entry* entry_of(amidir* d, const amicmd* cmd) {
  for (amidir::entry& e : d->contents)
    if (e.cmd == cmd) return &e;
  return nullptr;
}

// A new directory at the words 0 to i of the path, visible under word i of
// `parent` unless hidden.
amidir* make_dir(amidir* parent, const ami_words& words, size_t i, bool visible) {
  auto* dir = new amidir(join(words, i + 1), nullptr);
  parent->addToContents(dir, words[i]->text, visible);
  return dir;
}

// Walks a mode's path from the root through directories: its directory and
// the directory that holds it, or false when a word names no directory.
bool walk_mode(const ami_words& words, amidir*& parent, amidir*& dir) {
  parent = nullptr;
  dir = amirootp;
  for (const refp<token>& w : words) {
    command_choice ch = choice_on(dir);
    if (!ch.seekDir(w->text)) return false;
    parent = dir;
    dir = as_dir(ch.current()->cmd);
  }
  return parent != nullptr;
}

// The command of the mode named like `dir` beside it in `parent`.
amicmd* mode_command(amidir* parent, const amidir* dir) {
  const std::string name = dir->getDirName();
  for (amidir::entry& e : parent->contents)
    if (e.cmd->type() != amicmd::directory && e.name == name) return e.cmd;
  return nullptr;
}

// Hides the directory of the mode at `path`, flags it and makes its command
// a context command.
void set_mode_up(const std::string& path) {
  ami_words words;
  registration_check(path_words(path, words), "token::createlist(path, (*contextPath)[i], token::parse)");
  amidir* parent = nullptr;
  amidir* dir = nullptr;
  registration_check(walk_mode(words, parent, dir), "(*ch)->type() == directory");
  entry_of(parent, dir)->visible = false;
  dir->isContext = 1;
  if (amicmd* cmd = mode_command(parent, dir)) cmd->contextCmd = true;
}

// A new command mode. Registered once the modes are set up (a table whose
// commands the broker's metadata brought), it is set up at once.
void add_mode(const ami_words& words, size_t count) {
  const std::string path = join(words, count);
  amidir::contextPath->push_back(path);
  if (!ami::initTree) return;
  set_mode_up(path);
  amidir::setupExceptionContextCommand(amirootp);
}

// The visible entries of d whose name begins with a non-empty word.
template <class Accepts>
bool any_prefix_entry(const amidir* d, const std::string& word, bool withHidden, Accepts accepts) {
  if (!d || word.empty()) return false;
  for (const amidir::entry& e : d->contents) {
    if (!e.visible && !withHidden) continue;
    if (e.name.size() >= word.size() && cmp_nocase(e.name.substr(0, word.size()), word) == 0 && accepts(e)) return true;
  }
  return false;
}

}  // namespace

int amidir::CmdDirAmbiguity::gotSomething(cmdtype type, const std::string& name) {
  if (type == directory) {
    dirName = name;
    dirSeen = true;
    return 1;
  }
  if (type == smdbshow || type == smdbnew || type == smdbdelete || type == smdbmodify) {
    cmdName = name;
    cmdSeen = true;
    return dirSeen ? 1 : 0;
  }
  return 0;
}

amidir::amidir(const std::string& path, const char* help) : amicmd(help, false), dirPath(path) {}

amidir::~amidir() {
  for (entry& e : contents)
    if (e.cmd->type() == directory) delete as_dir(e.cmd);
}

amicmd::cmdState amidir::execute(ami_words&, ami* session) const {
  session->cleanUpContext(dirPath);
  session->dir_top();
  session->dir_down(dirPath);
  return done;
}

bool amidir::addToContents(amicmd* cmd, const std::string& entryName, bool visible) {
  if (std::count_if(contents.begin(), contents.end(), [&](const entry& e) { return e.name == entryName; }) >= 2)
    return true;
  auto at = std::find_if(contents.begin(), contents.end(), [&](const entry& e) { return e.name >= entryName; });
  contents.insert(at, entry{visible, entryName, cmd});
  return true;
}

std::string amidir::getDirName() const {
  std::string::size_type blank = dirPath.rfind(' ');
  return blank == std::string::npos ? dirPath : dirPath.substr(blank + 1);
}

// --- Building the tree

void amidir::addCommand(amicmd* cmd, const char* pathname, bool visible) {
  if (!contextPath) contextPath = new std::vector<std::string>;
  cmd->path = pathname ? pathname : "";
  ami_words words;
  registration_check(path_words(cmd->path, words), "token::createlist(path, pathname, token::parse)");
  amicmd::maketable();
  amidir* curdir = amirootp;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i]->text;
    const bool last = i + 1 == words.size();
    command_choice ch = choice_on(curdir);
    // The built-ins are no entries of the directory: a command of a
    // built-in's name ("quit" of the file-transfer mode) is its own.
    if (!ch.seek(word) || ch.onBuiltin()) {
      if (last) {
        curdir->addToContents(cmd, word, hidden_word(word) ? false : visible);
      } else {
        curdir = make_dir(curdir, words, i, !hidden_word(word));
      }
      continue;
    }
    const bool isDir = ch.current()->cmd->type() == directory;
    if (last) {
      if (!isDir) return;  // the first command of a path wins
      curdir->addToContents(cmd, word, visible);
      add_mode(words, i + 1);
    } else if (isDir || ch.seekDir(word)) {
      curdir = as_dir(ch.current()->cmd);
    } else {
      curdir = make_dir(curdir, words, i, true);
      add_mode(words, i + 1);
    }
  }
}

void amidir::addHelpDirectory(const char* pathname, const char* help, bool) {
  ami_words words;
  registration_check(path_words(pathname ? pathname : "", words), "token::createlist(path, pathname, token::parse)");
  amicmd::maketable();
  amidir* curdir = amirootp;
  for (const refp<token>& w : words) {
    command_choice ch = choice_on(curdir);
    if (!ch.seekDir(w->text)) return;
    curdir = as_dir(ch.current()->cmd);
  }
  if (!help || words.empty()) return;
  registration_check(!curdir->help_, "!curdir->help_");
  curdir->help_ = help;
}

void amidir::setupContextCommand(amidir* root) {
  if (!contextPath || !root) return;
  for (const std::string& path : *contextPath) set_mode_up(path);
}

// A module carries the commands of the components it links: an exception
// path that it does not have is passed over.
void amidir::setupExceptionContextCommand(amidir* root) {
  if (!root) return;
  for (const std::string* path = ExceptionContextPath; !path->empty(); ++path) {
    ami_words words;
    registration_check(path_words(*path, words), "token::createlist(path, ExceptionContextPath[i], token::parse)");
    amidir* parent = nullptr;
    amidir* dir = nullptr;
    if (!walk_mode(words, parent, dir)) continue;
    if (amicmd* cmd = mode_command(parent, dir)) cmd->contextCmd = false;
    entry_of(parent, dir)->visible = true;
  }
}

void amidir::debugCmd(bool on, const amidir* dir) {
  auto* d = const_cast<amidir*>(dir ? dir : amirootp);
  if (!d) return;
  for (entry& e : d->contents) {
    std::string lower = e.name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("debug") != std::string::npos) e.visible = on;
    if (e.cmd->type() == directory) debugCmd(on, as_dir(e.cmd));
  }
}

// --- Finding things

amidir* amidir::getDir(const std::string& path) {
  if (debuglvl >= 1) debuginternal("getDir called for \"" + path + "\"");
  ami_words words;
  if (!path_words(path, words)) {
    if (debuglvl) debuginternal("getDir couldn't parse the path");
    return nullptr;
  }
  amidir* dir = amirootp;
  for (const refp<token>& w : words) {
    if (!dir) return nullptr;
    command_choice ch = choice_on(dir);
    if (!ch.seek(w->text)) {
      if (debuglvl) debuginternal("getDir found no match");
      return nullptr;
    }
    if (ch.current()->cmd->type() != directory && !ch.seekDir(w->text)) {
      if (debuglvl) debuginternal("getDir found no match\n");
      return nullptr;
    }
    dir = as_dir(ch.current()->cmd);
  }
  return dir;
}

amidir* amidir::findDir(const ami_words& words) {
  amidir* dir = amirootp;
  for (const refp<token>& w : words) {
    if (!dir) return nullptr;
    command_choice ch = choice_on(dir);
    if (!ch.seekDir(w->text)) return nullptr;
    dir = as_dir(ch.current()->cmd);
  }
  return dir;
}

amicmd* amidir::findCommandByFullPath(const char* path) {
  ami_words words;
  if (!path || !path_words(path, words) || words.empty()) return nullptr;
  refp<token> last = words.back();
  words.pop_back();
  amidir* dir = words.empty() ? amirootp : findDir(words);
  if (!dir) return nullptr;
  command_choice ch = choice_on(dir);
  return ch.seekCmd(last->text) ? ch.current()->cmd : nullptr;
}

amicmd* amidir::getShowCtxCmd(command_choice& ch) {
  const amidir::entry* e = ch.current();
  if (!e) return nullptr;
  ami_words words;
  if (!path_words(ch.getPath(), words) || words.empty()) return nullptr;
  words.pop_back();
  amidir* dir = findDir(words);
  if (!dir) return nullptr;
  command_choice inDir = choice_on(dir);
  if (!inDir.seekDir("disp")) return nullptr;
  command_choice inDisp = choice_on(as_dir(inDir.current()->cmd));
  return inDisp.seekCmd(e->name) ? inDisp.current()->cmd : nullptr;
}

bool amidir::dirIsContext(const std::string& path) {
  return contextPath && std::find(contextPath->begin(), contextPath->end(), path) != contextPath->end();
}

bool amidir::isThereAnyDir(const amidir* d) {
  return d &&
         std::any_of(d->contents.begin(), d->contents.end(), [](const entry& e) { return e.cmd->type() == directory; });
}

std::string amidir::cmdLookupType(cmdtype t) {
  if (t == smdbshow) return "disp";
  if (t == smdbdelete) return "delete";
  return "";
}

amidir* amidir::findLookupTypeDir(const amidir* d, cmdtype t) {
  const std::string word = cmdLookupType(t);
  if (!d || word.empty()) return nullptr;
  command_choice ch = choice_on(d);
  return ch.seekDir(word) ? as_dir(ch.current()->cmd) : nullptr;
}

bool amidir::hasAnInnerShowOrNoDir(cmdtype& t, const amidir* d) {
  const amidir* dir = d ? d : amirootp;
  const std::string word = cmdLookupType(t);
  if (!dir || word.empty()) return false;
  for (const entry& e : dir->contents) {
    if (e.cmd->type() != directory) continue;
    if (e.name == word || hasAnInnerShowOrNoDir(t, as_dir(e.cmd))) return true;
  }
  return false;
}

bool amidir::lookupForKey(const amidir* d, const std::string& word) {
  return any_prefix_entry(d, word, false, [](const entry&) { return true; });
}

bool amidir::lookupForInnerCmd(const ami*, const amidir* d, const std::string& word, std::string&) {
  return lookupForKey(d, word);
}

bool amidir::lookupForContextKey(const ami* s, const amidir* d, const std::string& word, std::string& ctx) {
  if (!ctx.empty() && (!s || !s->contexts.haveThisContext(ctx))) return false;
  return lookupForKey(d, word);
}

bool amidir::oneTokenLookahead(const amidir* d, const std::string& word, token::action a, bool f) {
  if (f && a == token::help && word.empty()) return true;
  return any_prefix_entry(d, word, true, [](const entry& e) { return e.cmd->type() != directory; });
}

bool amidir::dirLookahead(const amidir* d, const std::string& word) {
  return any_prefix_entry(d, word, true, [](const entry& e) { return e.cmd->type() == directory; });
}

bool amidir::acceptDirLookup(const std::string& a, const std::string& b) { return cmp_nocase(a, b) == 0; }

void amidir::debuginternal(const std::string& text) { message::log(7, text); }

}  // namespace cairn
