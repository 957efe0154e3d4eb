// Running a command line: the word-by-word walk through the tree with
// whole names first and abbreviations second, the command modes (a word
// naming a command and a directory), the command echo, the help of the
// shell language's own commands, and the report of a word that names
// nothing.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/smdb_iterator.h"
#include "choice_rules.h"

namespace cairn {

int amidir::delCtx = 0;

namespace {

using choice_rules::is_name;

constexpr unsigned kNoPosition = 0xFFFFFFFF;

const char* const kSearchNames[] = {"exact", "partial", "global"};

std::string quoted_words(const ami_words& words) {
  std::string text;
  for (const refp<token>& w : words) text += (text.empty() ? "" : " ") + w->text;
  return "\"" + text + "\"";
}

// The count in three characters, blanks for the missing digits.
std::string three_digits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d", n);
  return text;
}

bool is_keyword_dir(const std::string& name) { return is_name(name, "disp") || is_name(name, "delete"); }

// The first word's directories of a global search: dir and every
// directory below it, breadth first, leaving out the hidden directories
// of the command modes, the debug ones while debug is off, and the show
// and delete ones unless the line holds "show" or "no".
std::set<const amidir*> all_below(const amidir* dir, const ami* session) {
  std::vector<const amidir*> list{dir};
  for (size_t i = 0; i < list.size(); ++i) {
    for (const amidir::entry& e : list[i]->contents) {
      if (e.cmd->type() != amicmd::directory) continue;
      if (choice_rules::hidden_debug(e.name, session)) continue;
      if (!e.visible && !is_keyword_dir(e.name)) continue;
      if (session && !session->noOrShowSeen && is_keyword_dir(e.name)) continue;
      list.push_back(static_cast<const amidir*>(e.cmd));
    }
  }
  return {list.begin(), list.end()};
}

// Whether the word begins the name of the create command of the mode's
// table in the mode's directory.
bool begins_create(const amidir& modeDir, const amicmd& mode, const std::string& word) {
  return !word.empty() && std::any_of(modeDir.contents.begin(), modeDir.contents.end(), [&](const amidir::entry& e) {
    return e.visible && e.cmd->type() == amicmd::smdbnew && e.cmd->table() == mode.table() &&
           choice_rules::is_prefix(word, e.name);
  });
}

// The shell language's commands that pass through, with their help.
struct tcl_command {
  const char* name;
  const char* help;
};

#define TCL_USAGE(name, usage) \
  { name, "tcl command: " name " # args: " usage }
const tcl_command tclCommands[] = {
    {"ls",
     "NAME\n    ls - list directory contents\n\n  SYNOPSIS\n    ls [OPTION]... [FILE]...\n\n  DESCRIPTION\n    List "
     "information about the FILEs (the current directory by default). \n\n    -l     use a long listing format"},
    {"rm",
     "NAME\n    rm removes each specified file.\n\n  OPTIONS\n    Remove (unlink) the FILE(s).\n        -f, --force\n "
     "   ignore nonexistent files, never prompt\n        -r, -R, --recursive\n    remove the contents of directories "
     "recursively\n        -v, --verbose\n    explain what is being done"},
    {"cp", "NAME\n    cp - copy files and directories\n\n  SYNOPSIS\n    cp SOURCE DEST\n    cp SOURCE... DIRECTORY"},
    {"mv",
     "NAME\n    mv - move (rename) files\n\n  SYNOPSIS\n    mv SOURCE DEST\n    mv SOURCE... DIRECTORY\n\n  "
     "DESCRIPTION\n    Rename SOURCE to DEST, or move SOURCE(s) to DIRECTORY."},
    {"rmdir",
     "NAME\n    rmdir - remove empty directories\n\n  SYNOPSIS\n    rmdir DIRECTORY...\n\n  DESCRIPTION\n    Remove "
     "the DIRECTORY(ies), if they are empty."},
    {"mkdir",
     "NAME\n    mkdir - make directories\n\n  SYNOPSIS\n    mkdir [OPTION] DIRECTORY...\n\n  DESCRIPTION\n    Create "
     "the DIRECTORY(ies), if they do not already exist."},
    {"cat",
     "NAME\n    cat - Print files on the standard output\n\n  SYNOPSIS\n    cat [FILE]...\n\n  DESCRIPTION\n    "
     "Concatenate FILE(s), or standard input, to standard output."},
    {"cd",
     "NAME\n    cd - change directory.\n\n  SYNOPSIS\n       cd [DIRECTORY]\n\n  DESCRIPTION\n    Move into the "
     "directory specified."},
    {"pwd",
     "NAME\n    pwd - print name of current/working directory\n\n  SYNOPSIS\n     pwd [OPTION]\n\n  DESCRIPTION\n    "
     "Print the full filename of the current working directory.\n"},
    TCL_USAGE("for", "should be \"for start test next command\""),
    TCL_USAGE("while", "should be \"while test command\""),
    TCL_USAGE("append", "should be \"append varName ?value value ...?\""),
    TCL_USAGE("binary", "should be \"binary option ?arg arg ...?\""),
    TCL_USAGE("break", "should be \"break\" used to break a loop."),
    TCL_USAGE("case", "should be \"case string ?in? patList body ... ?default body?\""),
    TCL_USAGE("catch", "should be \"catch command ?varName?\""),
    TCL_USAGE("concat", "should be \"concat arg arg arg ...\""),
    TCL_USAGE("continue", "no args \"jumps to next iteration of loop\""),
    TCL_USAGE("error", "should be \"error message ?errorInfo? ?errorCode?\""),
    TCL_USAGE("eval", "should be \"eval arg ?arg ...?\""),
    TCL_USAGE("expr", "should be \"expr arg ?arg ...?\""),
    TCL_USAGE("fcopy", "should be \"fcopy input output ?-size size? ?-command callback?\""),
    TCL_USAGE("foreach", "should be \"foreach varList list ?varList list ...? command\""),
    TCL_USAGE("format", "should be \"format formatString ?arg arg ...?\""),
    TCL_USAGE("global", "should be \"global varName ?varName ...?\""),
};
#undef TCL_USAGE

}  // namespace

namespace {

// The word-by-word walk of findCommand over one line: for each word, the
// entries of the directories the words before it led to.
class command_walk {
 public:
  command_walk(const ami_words& words, int kind, const amidir* start, bool topFlag, bool dirsOnly, bool builtinsOnly,
               ami* session)
      : words_(words),
        records(words.size()),
        kind_(kind),
        startedAtRoot_(kind != amidir::global && start == amirootp),
        executedLine_(!words.empty() && words.back()->request == token::none),
        topFlag_(topFlag),
        dirsOnly_(dirsOnly),
        builtinsOnly_(builtinsOnly),
        session_(session) {}

  // Word i in the directories of `set`: whole names, then (but for an
  // exact search) beginnings, while nothing matched.
  void walk(size_t i, const std::set<const amidir*>& set) {
    if (!dirsOnly_ && words_.size() > 1 && i > 0) topFlag_ = false;  // built-ins only as the first word
    for (int pass = 0; pass < (kind_ == amidir::exact ? 1 : 2) && count + next.size() == 0; ++pass)
      for (const amidir* d : set) {
        // Every entry, hidden ones too, the built-ins first.
        if (command_choice::internal_cmds)
          for (const amidir::entry& e : *command_choice::internal_cmds) tryEntry(d, e, true, i, pass);
        for (const amidir::entry& e : d->contents) tryEntry(d, e, false, i, pass);
      }
  }

  // Whether a word from `index` on names a command and a directory of one
  // name: a command mode.
  bool pairFrom(unsigned index) const {
    for (size_t i = words_.size(); i-- > index;) {
      const amidir::CmdDirAmbiguity& r = records[i];
      if (r.dirSeen && r.cmdSeen && is_name(r.cmdName, r.dirName)) return true;
    }
    return false;
  }

  int count = 0;                 // the commands the word matched
  bool hiddenTaken = false;      // a hidden entry or a built-in outside the root was taken
  std::set<const amidir*> next;  // the directories the word matched

 private:
  void tryEntry(const amidir* d, const amidir::entry& e, bool isBuiltin, size_t i, int pass) {
    const std::string& word = words_[i]->text;
    if (isBuiltin && passedOver(static_cast<const amicmd_internal&>(*e.cmd))) return;
    // Pass 1 compares the name cut to the word's length.
    if (!(pass == 0 ? is_name(word, e.name) : choice_rules::is_prefix(word, e.name))) return;
    if (choice_rules::hidden_debug(word, session_)) return;  // the compared name is the word
    const bool counted = word.empty() || !takenAsDirectory(d, e, i);
    if (!admitted(d, e, isBuiltin, i, pass)) return;
    if (e.cmd->type() != amicmd::directory) {
      if (!dirsOnly_ && counted) ++count;
      return;
    }
    next.insert(static_cast<const amidir*>(e.cmd));
    if (e.name == "ftp" && session_) session_->ftpCommand = true;
  }

  // "quit" of the file-transfer mode, and the built-ins without scope
  // away from the root.
  bool passedOver(const amicmd_internal& b) const {
    if (b.name == "quit" && session_ && session_->isFtpMode()) return true;
    return b.scope.empty() && !startedAtRoot_;
  }

  // A word of a command and a directory whose next word begins an entry of
  // the directory goes into the directory: its command is not counted. For
  // a mode's command the words after it are the row's keys, unless its
  // mode is open, or the next word begins the create of the mode's rows
  // that lies in the directory ("t new").
  bool takenAsDirectory(const amidir* d, const amidir::entry& e, size_t i) {
    amidir::CmdDirAmbiguity& r = records[i];
    const int got = r.gotSomething(e.cmd->type(), e.name);
    if (!r.dirSeen || !r.cmdSeen || i + 1 == words_.size()) return false;
    const std::string& word = words_[i]->text;
    const std::string& nextWord = words_[i + 1]->text;
    command_choice pair(d, false, true, nullptr);
    std::string ctxName;
    const amicmd* mode = nullptr;
    if (pair.seekCmd(word) && pair.current()->cmd->contextCmd) {
      ctxName = pair.getKey();
      mode = pair.current()->cmd;
    }
    if (!pair.seekDir(word, false)) return false;
    const auto* dir = static_cast<const amidir*>(pair.current()->cmd);
    if (!amidir::lookupForContextKey(session_, dir, nextWord, ctxName) &&
        !(mode && begins_create(*dir, *mode, nextWord)))
      return false;
    r = amidir::CmdDirAmbiguity{};
    if (got == 1) count = 0;
    return true;
  }

  bool admitted(const amidir* d, const amidir::entry& e, bool isBuiltin, size_t i, int pass) {
    if (builtinsOnly_ && !isBuiltin) return false;
    const bool shown = e.visible && (!isBuiltin || d == amirootp);
    const bool anyInFirstPass = pass == 0 && (i + 1 < words_.size() || executedLine_);
    if (!builtinsOnly_ && !shown && !anyInFirstPass) {
      // Pass 1, or the last word of a help or completion line: built-ins
      // only.
      if (!isBuiltin) return false;
      hiddenTaken = true;
    }
    const bool special = isBuiltin || (!e.visible && e.cmd->type() != amicmd::directory);
    if (!special || is_keyword_dir(e.name)) return true;
    hiddenTaken = hiddenTaken || topFlag_;
    return topFlag_;
  }

  const ami_words& words_;
  std::vector<amidir::CmdDirAmbiguity> records;  // one per word
  const int kind_;
  const bool startedAtRoot_;
  const bool executedLine_;
  bool topFlag_;
  const bool dirsOnly_;
  const bool builtinsOnly_;
  ami* const session_;
};

}  // namespace

int amidir::findCommand(const ami_words& words, int kind, unsigned& index, std::set<const amidir*>& dirs, bool& topFlag,
                        bool& pairWord, const amidir* dir, bool dirsOnly, bool builtinsOnly, ami* session) {
  const amidir* start = dir ? dir : amirootp;
  index = 0;
  if (debuglvl)
    debuginternal("findCommand called from \"" + start->dirPath + "\" for " + quoted_words(words) + ", " +
                  kSearchNames[kind] + " search");
  command_walk walk(words, kind, start, topFlag, dirsOnly, builtinsOnly, session);
  walk.next = kind == global ? all_below(start, session) : std::set<const amidir*>{start};
  for (size_t i = 0; i < words.size() && walk.count == 0 && (i == 0 || !walk.next.empty()); ++i) {
    index = unsigned(i);
    dirs = std::exchange(walk.next, {});
    walk.walk(i, dirs);
  }
  topFlag = walk.hiddenTaken;
  pairWord = walk.pairFrom(index);
  const int found = walk.count + int(walk.next.size());
  if (debuglvl)
    debuginternal("findCommand found " + three_digits(found) + " match(es) during " + kSearchNames[kind] +
                  " search from \"" + start->dirPath + "\"");
  return found;
}

namespace {

// The pair word's completion of an empty word after it, for a command
// that enters no mode: the word is completed over the directory.
bool complete_after_pair(command_choice& ch, ami_words& words, unsigned index, token::action action, ami* session) {
  const std::string& pair = words[index]->text;
  if (index + 2 != words.size() || action != token::completion || !words.back()->text.empty() || !ch.seekCmd(pair) ||
      ch.current()->cmd->contextCmd)
    return false;
  if (ch.seekDir(pair, true)) {
    command_choice inMode(static_cast<const amidir*>(ch.current()->cmd), false, false, nullptr);
    inMode.handleToken(words.back().get(), session, false, true, false, false, true, false);
  }
  return true;
}

// An executed word that several entries begin: their paths, which the
// session lists.
void offer_ambiguous(command_choice& ch, const std::string& word, ami* session) {
  if (amidir::debuglvl >= 3) amidir::debuginternal("runCommand looking for ambiguous matches");
  for (bool more = ch.reset(); more; more = ch.next()) {
    if (!ch.current()->visible || !choice_rules::is_prefix(word, ch.getKey())) continue;
    if (amidir::debuglvl >= 3) amidir::debuginternal("runCommand found ambiguous match \"" + ch.getPath() + "\"");
    session->choice(ch.getPath());
  }
}

// The directory of the mode of a pair word: null when there is none.
const amidir* mode_dir(const command_choice& ch, const std::string& pair) {
  command_choice dirs(ch.dirs, false, true, false, nullptr);
  return dirs.seekDir(pair, true) ? static_cast<const amidir*>(dirs.current()->cmd) : nullptr;
}

// Moves the session into the mode's directory once its command entered
// the mode.
amicmd::cmdState enter_mode(ami* session, command_choice& ch, const std::string& pair, token::action& action) {
  if (!ch.seekDir(pair, true)) return amicmd::done;
  ami_words none;
  amidir::print_cmd(session, ch, action, none);
  if (action == token::none) amidir::delCtx = 0;
  return ch.current()->cmd->execute(none, session);
}

bool in_mode(amicmd::cmdState st) {
  return st == amicmd::modeEntered || st == amicmd::modeEnteredComplete || st == amicmd::modeEnteredHelp ||
         st == amicmd::queryModeEntered;
}

// A mode command whose keys are followed by an inner command of the mode:
// the inner command runs in the row's context, which the line leaves again
// unless the command entered a directory. False when the word after the
// keys is none of the mode's.
bool run_inside_mode(ami* session, const amicmd& cmd, const amidir* inMode, ami_words& args, size_t inner,
                     amicmd::cmdState& st) {
  command_choice mode(inMode, false, false, session);
  if (!inMode || mode.match(args[inner]->text, false) != 1 || args[inner]->request != token::none) return false;
  ami_words keyWords(args.begin(), args.begin() + std::ptrdiff_t(inner));
  amicmd::cmdtype t = amicmd::command;
  const size_t depth = session->contexts.size();
  st = cmd.createContext(keyWords, session, t);
  if (st >= amicmd::rowEngineStopped || (st != amicmd::modeEntered && st != amicmd::queryModeEntered)) return true;
  ami_words rest(args.begin() + std::ptrdiff_t(inner), args.end());
  if (!amidir::runCommand(rest, session, amidir::partial, st, inMode, false, false, true, false)) st = amicmd::notFound;
  if (!session->ctxEntryAllowed) amidir::delCtx = 1;
  if (amidir::delCtx == 1 && session->contexts.size() > depth) session->contexts.resize(depth);
  return true;
}

}  // namespace

int amidir::runCommand(ami_words& words, ami* session, int kind, cmdState& state, const amidir* dir, bool dirsOnly,
                       bool, bool topLevel, bool builtinsOnly) {
  state = done;
  if (words.empty()) return 0;
  token::action action = words.back()->request;
  bool complete = action == token::completion;
  const bool firstWordCompletion = words.size() == 1 && complete;
  unsigned index = 0;
  std::set<const amidir*> dirs;
  bool hidden = topLevel;
  bool pairWord = false;
  const int n = findCommand(words, kind, index, dirs, hidden, pairWord, dir, dirsOnly, builtinsOnly, session);
  token* deciding = words[index].get();
  const bool executed = deciding->request == token::none;
  if (executed && n == 0) state = notFound;
  command_choice ch(dirs, dirsOnly, executed && hidden, firstWordCompletion, session);
  if (pairWord && words.size() == 2 && complete) {  // a help request from here on
    action = token::help;
    complete = false;
  }
  if (pairWord && complete_after_pair(ch, words, index, action, session)) return n;
  const bool fewWords = words.size() < 2;
  if (n == 1 || (n == 2 && pairWord)) {
    if (!ch.handleToken(deciding, session, false, true, fewWords, pairWord, true, false)) {
      session->error("command not found!", kNoPosition, 3);
      state = notFound;
      return 1;
    }
    if (!executed) return n;
    ami_words args(words.begin() + index + 1, words.end());
    delCtx = 1;
    state = cmdExecution(session, ch, words, index, pairWord, action, args, nullptr, command);
    return state == notFound ? 0 : n;
  }
  if (n < 2) return n;
  if (!executed) {
    ch.handleToken(deciding, session, false, true, fewWords, false, true, false);
  } else if (!complete) {
    offer_ambiguous(ch, deciding->text, session);
  } else if (debuglvl >= 3) {
    debuginternal("runCommand is just returning");
  }
  return n;
}

amicmd::cmdState amidir::cmdExecution(ami* session, command_choice& ch, ami_words& words, unsigned& index,
                                      bool& pairWord, token::action& action, ami_words& args,
                                      std::set<const amidir*>* dirs, cmdtype) {
  const entry* e = ch.current();
  if (!pairWord || dirs) {
    print_cmd(session, ch, action, args);
    if (e->cmd->type() == directory && action == token::none) delCtx = 0;
    return e->cmd->execute(args, session);
  }
  const std::string pair = e->name;
  if (e->cmd->type() == directory) ch.seekCmd(pair);
  const amicmd* cmd = ch.current()->cmd;
  if (index + 2 == words.size() && action == token::help && words.back()->text.empty())
    return providePureHelp(session, ch, words, args);
  if (args.empty() && action == token::none) {
    print_cmd(session, ch, action, args);
    const cmdState st = cmd->execute(args, session);
    return st == modeEntered ? enter_mode(session, ch, pair, action) : st;
  }
  key_counts keys;
  const bool allKeys = cmd->hasAllKeys(args, session, keys, command);
  cmdState st = done;
  if (allKeys && cmd->contextCmd && keys.keys == keys.givenKeys && keys.otherTerms > 0 && keys.complete &&
      keys.givenKeys < args.size() && run_inside_mode(session, *cmd, mode_dir(ch, pair), args, keys.givenKeys, st))
    return st;
  print_cmd(session, ch, action, args);
  const size_t depth = session->contexts.size();
  st = cmd->execute(args, session);
  if (!in_mode(st)) return st;
  const bool keysExact = allKeys && keys.keys == keys.givenKeys && keys.otherTerms == 0 && keys.complete;
  if (!keysExact || st == queryModeEntered || !session->ctxEntryAllowed) {
    if (session->contexts.size() > depth) session->contexts.resize(depth);
    return st;
  }
  return st == modeEntered && action == token::none ? enter_mode(session, ch, pair, action) : st;
}

void amidir::print_cmd(ami* session, command_choice& ch, token::action& action, const ami_words& args) {
  const entry* e = ch.current();
  if (action != token::none || !session->cmdEcho || !e) return;
  const cmdtype t = e->cmd->type();
  if (t == smdbshow || t == smdbdelete) return;
  std::string echo = t == directory ? ch.getPath() : e->cmd->path;
  session->buildCmdEcho(echo);
  // The echo of a path of several words begins with a blank.
  std::string typed;
  for (const refp<token>& w : args) typed += w->text + " ";
  // The echo (and the CLI log that copies it) never shows a password typed
  // on the line.
  if (smdb_table* table = e->cmd->table()) typed = cairnauditMaskSecrets(smdb_iterator(*table, nullptr), typed);
  session->out.paginate("( " + echo.substr(echo.starts_with(' ') ? 1 : 0) + " " + typed + " )");
  session->out << std::endl;
}

amicmd::cmdState amidir::providePureHelp(ami* session, command_choice& ch, ami_words& words, ami_words& args) {
  const std::string pair = ch.getKey();
  ch.seekCmd(pair);
  token::action none = token::none;
  print_cmd(session, ch, none, args);
  session->keepHelp = true;
  if (!ch.seekDir(pair, true)) return failed;
  command_choice mode(static_cast<const amidir*>(ch.current()->cmd), false, false, session);
  return mode.handleToken(words.back().get(), session, false, true, false, false, true, false) ? done : failed;
}

void amidir::makeErrorMessage(const ami_words& words, ami* session, cmdtype type) {
  if (debuglvl) debuginternal("makeErrorMessage called for " + quoted_words(words));
  const amidir* d = getDir(session->curDir);
  for (const refp<token>& w : words) {
    if (!d) return;
    command_choice ch(d, false, false, nullptr);
    if (!ch.handleToken(w.get(), session, type, false, false)) return;
    if (ch.current()->cmd->type() != directory) return;
    d = static_cast<const amidir*>(ch.current()->cmd);
  }
}

bool amidir::helpforTcl(ami_words& words, ami* session) {
  if (words.empty()) return false;
  const token::action action = words.back()->request;
  for (const tcl_command& c : tclCommands) {
    if (!is_name(words[0]->text, c.name)) continue;
    if (action == token::help) {
      session->help(c.help, "");
      return true;
    }
    if (action == token::completion) {
      session->complete("");
      session->out.paginate("\nThe command is complete\n");
      if (session->rl) session->rl->writeNlCr();
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace cairn
