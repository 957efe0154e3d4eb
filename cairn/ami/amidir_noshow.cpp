// The search of "show" and "no": the words after them name a table path,
// and the command to run is the show (or delete) command that the path's
// last directory keeps in its hidden directory "disp" (or "delete").

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"
#include "choice_rules.h"

namespace cairn {

namespace {

using choice_rules::is_name;
using choice_rules::is_prefix;

constexpr unsigned kNoPosition = 0xFFFFFFFF;

const char* keyword_of(amicmd::cmdtype t) { return t == amicmd::smdbshow ? "show" : "no"; }

bool holds(const amidir* d, const amidir::entry* e) {
  return d && e && !d->contents.empty() && e >= &d->contents.front() && e <= &d->contents.back();
}

// Whole names in the first pass, beginnings in the second.
bool names(const std::string& word, const std::string& name, int pass) {
  return pass == 0 ? is_name(word, name) : !word.empty() && is_prefix(word, name);
}

bool usable(const amidir::entry& e, const amidir* d, ami* session) {
  const std::string path = d->dirPath.empty() ? e.name : d->dirPath + " " + e.name;
  return !choice_rules::path_refused(session, path) && !choice_rules::hidden_debug(e.name, session);
}

// A built-in that "show" lists (runningConfig, redundantConfig).
const amicmd_internal* listed_builtin(const std::string& word, int pass) {
  if (!command_choice::internal_cmds) return nullptr;
  for (const amidir::entry& e : *command_choice::internal_cmds) {
    const auto* b = static_cast<const amicmd_internal*>(e.cmd);
    if (b->listFlag && names(word, e.name, pass)) return b;
  }
  return nullptr;
}

}  // namespace

void amidir::lookupDirectory(std::set<const amidir*>& dirs, int kind, const amidir* dir, const std::string& name) {
  const auto named = [&](const amidir* d, const auto& take) {
    for (const entry& e : d->contents)
      if (e.cmd->type() == directory && acceptDirLookup(e.name, name)) take(static_cast<const amidir*>(e.cmd));
  };
  if (kind != global) {
    named(dir, [&](const amidir* found) { dirs.insert(found); });
    return;
  }
  // The directories of the name in dir, and of the name below those.
  std::vector<const amidir*> list{dir};
  for (size_t i = 0; i < list.size(); ++i) named(list[i], [&](const amidir* found) { list.push_back(found); });
  dirs = std::set<const amidir*>(list.begin() + 1, list.end());
}

namespace {

// What one word of a show or no line matched: commands of the type in the
// show (or delete) directories, and directories of the path that lead to
// one.
struct word_matches {
  std::set<const amidir*> cmdDirs;  // where the commands stand
  size_t commands = 0;
  std::set<const amidir*> subDirs;
  bool empty() const { return commands == 0 && subDirs.empty(); }
};

// An entry of the show (delete) directory `k` that is a command of the type
// the session may run.
bool command_of(const amidir::entry& e, const amidir* k, amicmd::cmdtype t, ami* session) {
  return e.cmd->type() == t && usable(e, k, session);
}

// The directory of entry `e` of the path directory `d` when it leads the
// session to a command of the type, else null.
const amidir* leading_directory(const amidir::entry& e, const amidir* d, amicmd::cmdtype t, ami* session) {
  if (e.cmd->type() != amicmd::directory || amidir::acceptDirLookup(e.name, amidir::cmdLookupType(t))) return nullptr;
  const auto* sub = static_cast<const amidir*>(e.cmd);
  return (e.visible || sub->isContext) && usable(e, d, session) && amidir::hasAnInnerShowOrNoDir(t, sub) ? sub
                                                                                                         : nullptr;
}

void match_commands(word_matches& m, const std::set<const amidir*>& commands, const std::string& word, int pass,
                    amicmd::cmdtype t, ami* session) {
  for (const amidir* k : commands)
    for (const amidir::entry& e : k->contents)
      if (names(word, e.name, pass) && command_of(e, k, t, session)) {
        m.cmdDirs.insert(k);
        ++m.commands;
      }
}

void match_directories(word_matches& m, const std::set<const amidir*>& path, const std::string& word, int pass,
                       amicmd::cmdtype t, ami* session) {
  for (const amidir* d : path)
    for (const amidir::entry& e : d->contents)
      if (const amidir* sub = names(word, e.name, pass) ? leading_directory(e, d, t, session) : nullptr)
        m.subDirs.insert(sub);
}

// Whether directory `d` holds anything that help on the empty word lists
// for the session: a command of the type in its show (delete) directory or
// a directory that leads to one. One whose entries the session does not
// see (hidden debug ones) holds nothing.
bool offers_something(const amidir* d, amicmd::cmdtype t, ami* session) {
  if (const amidir* k = amidir::findLookupTypeDir(d, t))
    for (const amidir::entry& e : k->contents)
      if (command_of(e, k, t, session)) return true;
  for (const amidir::entry& e : d->contents)
    if (leading_directory(e, d, t, session)) return true;
  return false;
}

// What one word matches, whole names first, then (in a second pass, when
// `passes` is 2) beginnings, while nothing matched. True when instead the
// word names a built-in that "show" lists, which only the first word of a
// show line (`firstOfShow`) may.
bool match_word(word_matches& m, const std::set<const amidir*>& commands, const std::set<const amidir*>& path,
                const std::string& word, int passes, bool firstOfShow, amicmd::cmdtype t, ami* session) {
  for (int pass = 0; pass < passes && m.empty(); ++pass) {
    match_commands(m, commands, word, pass, t, session);
    match_directories(m, path, word, pass, t, session);
    if (firstOfShow && m.empty() && listed_builtin(word, pass)) return true;
  }
  return false;
}

// A word that names a command and a directory of the path goes into the
// directory when the next word begins an entry of it or a command of its
// show (delete) directory; help on the empty word goes in only where the
// directory offers the session something, and is otherwise the command's.
bool goes_into(const word_matches& m, const token& next, amicmd::cmdtype t, ami* session) {
  const bool helpOnEmpty = next.text.empty() && next.request == token::help;
  for (const amidir* d : m.subDirs) {
    if (helpOnEmpty ? offers_something(d, t, session)
                    : amidir::lookupForKey(d, next.text) ||
                          amidir::oneTokenLookahead(amidir::findLookupTypeDir(d, t), next.text, next.request, true))
      return true;
  }
  return false;
}

// For a word that names both a command and directories of the path: true
// when it is the command, its keys after it (the directories dropped),
// false when the search goes into the directories (the command dropped).
bool command_before_keys(word_matches& m, const token& next, amicmd::cmdtype t, ami* session) {
  if (goes_into(m, next, t, session)) {
    m.commands = 0;
    return false;
  }
  m.subDirs.clear();
  return true;
}

// Help, completion or usage on the word that decides the command.
void ask_about(command_choice& ch, token* deciding, ami* session, amicmd::cmdtype t) {
  if (deciding->request == token::help && !ch.seekWType(deciding->text, t) && !ch.seekDir(deciding->text, true))
    ch.popBack(t, "");
  // A mode's directory is hidden, yet the search reaches its rows: the
  // help lists the modes too.
  if (deciding->request == token::help) ch.includeHidden = true;
  ch.handleToken(deciding, session, t, false, false);
}

// The commands of the type that the deciding word begins, offered as the
// session's choices.
void offer_ambiguous(command_choice& ch, const token* deciding, ami* session, amicmd::cmdtype t) {
  if (amidir::debuglvl >= 3) amidir::debuginternal("runCommand looking for ambiguous matches");
  for (bool more = ch.reset(); more; more = ch.next()) {
    if (ch.current()->cmd->type() != t || !is_prefix(deciding->text, ch.getKey())) continue;
    if (amidir::debuglvl >= 3) amidir::debuginternal("runCommand found ambiguous match \"" + ch.getPath() + "\"");
    session->choice(ch.getPath());
  }
}

}  // namespace

int amidir::findNoShowCmd(const ami_words& words, int kind, unsigned& index, std::set<const amidir*>& dirs, cmdtype t,
                          bool& pairWord, bool& open, const amidir* dir, ami* session) {
  const amidir* start = dir ? dir : amirootp;
  pairWord = open = false;
  index = 0;
  // The directories of the path so far, and their show or delete ones.
  std::set<const amidir*> path{start};
  std::set<const amidir*> commands;
  lookupDirectory(commands, kind, start, cmdLookupType(t));
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i]->text;
    const bool last = i + 1 == words.size();
    index = unsigned(i);
    word_matches m;
    if (match_word(m, commands, path, word, kind == exact ? 1 : 2, i == 0 && t == smdbshow, t, session)) {
      dirs = {amirootp};
      return 1;
    }
    if (m.commands && !m.subDirs.empty() && !last) pairWord = command_before_keys(m, *words[i + 1], t, session);
    if (m.commands) {
      dirs = m.cmdDirs;
      return int(m.commands);
    }
    if (m.subDirs.empty() || last) {
      dirs = commands;
      dirs.insert(path.begin(), path.end());
      open = !m.subDirs.empty();
      // Help on the empty word after a path ("show a b ?") lists what the
      // path's directories hold.
      const bool helpAfterPath = last && i > 0 && word.empty() && words[i]->request == token::help;
      return m.subDirs.empty() && helpAfterPath ? 1 : int(m.subDirs.size());
    }
    path = m.subDirs;
    commands.clear();
    for (const amidir* d : path)
      if (const amidir* k = findLookupTypeDir(d, t)) commands.insert(k);
  }
  return 0;
}

int amidir::runNoShowCmd(ami_words& words, ami* session, int kind, cmdtype t, cmdState& state, const amidir* dir) {
  state = done;
  if (words.empty()) return 0;
  if (words[0]->text.empty() && words[0]->request == token::none) {
    session->error("\"\" is not a command!", kNoPosition, 3);
    state = notFound;
    return notFound;
  }
  unsigned index = 0;
  std::set<const amidir*> dirs;
  bool pairWord = false;
  bool open = false;
  const int n = findNoShowCmd(words, kind, index, dirs, t, pairWord, open, dir, session);
  if (n == 0) return 0;
  token* deciding = words[index].get();
  command_choice ch(dirs, false, false, false, session);
  if (dirs == std::set<const amidir*>{amirootp}) ch.reconfig(amirootp, false, false);
  if (deciding->request != token::none) {
    ask_about(ch, deciding, session, t);
    return n;
  }
  if (n >= 2 && !pairWord) {
    offer_ambiguous(ch, deciding, session, t);
    return n;
  }
  if (!ch.handleToken(deciding, session, t, false, false)) return 1;
  ami_words args(words.begin() + index + 1, words.end());
  if (ch.current()->cmd->type() == directory) {
    session->error("Incomplete command: please use help ? for complete choices", kNoPosition, 3);
    state = incomplete;
    return 1;
  }
  token::action action = token::none;
  state = cmdExecution(session, ch, words, index, pairWord, action, args, &dirs, t);
  return 1;
}

int amidir::run_NoShow_Commands(ami_words& words, ami* session, cmdtype t, cmdState& state, const amidir* dir) {
  if (int found = runNoShowCmd(words, session, partial, t, state, dir)) return found;
  if (int found = runNoShowCmd(words, session, global, t, state, dir)) return found;
  return runNoShowCmd(words, session, partial, t, state, nullptr);
}

void amidir::makeNoShowErrmsg(const ami_words& words, ami* session, cmdtype t) {
  const amidir* d = getDir(session->curDir);
  if (!d || words.empty()) return;
  std::set<const amidir*> set{d};
  const auto withKeyword = [&](const amidir* from) {
    if (const amidir* k = findLookupTypeDir(from, t)) set.insert(k);
  };
  if (!command_choice(d, true, false, nullptr).seekDir(words[0]->text)) withKeyword(d);
  for (const refp<token>& w : words) {
    // A mode's directory is hidden, yet the search reaches its rows ("show
    // vSwitch"): the help lists it among the modes.
    command_choice ch(set, false, w->request == token::help, false, session);
    if (!ch.handleToken(w.get(), session, t, false, false)) return;
    const entry* e = ch.current();
    if (!e) return;  // a help or completion word, answered
    if (ch.onBuiltin() || holds(d, e)) {
      session->clearAll();
      session->error(std::string("could not find any command for: \"") + keyword_of(t) + "\"", kNoPosition, 3);
      return;
    }
    if (e->cmd->type() != directory && !ch.seekDir(e->name, true)) return;
    d = static_cast<const amidir*>(ch.current()->cmd);
    set = {d};
    withKeyword(d);
  }
}

}  // namespace cairn
