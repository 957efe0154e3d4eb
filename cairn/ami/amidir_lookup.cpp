// Running a command line: the word-by-word walk through the tree with
// whole names first and abbreviations second, the command modes (a word
// naming a command and a directory), the command echo, the help of the
// shell language's own commands, and the report of a word that names
// nothing.

#include <cstdio>
#include <iterator>
#include <ostream>

#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/command_choice.h"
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

int amidir::findCommand(const ami_words& words, int kind, unsigned& index, std::set<const amidir*>& dirs, bool& topFlag,
                        bool& pairWord, const amidir* dir, bool dirsOnly, bool builtinsOnly, ami* session) {
  const amidir* start = dir ? dir : amirootp;
  index = 0;
  pairWord = false;
  bool hiddenTaken = false;
  int count = 0;
  const bool startedAtRoot = kind != global && start == amirootp;
  if (debuglvl)
    debuginternal("findCommand called from \"" + start->dirPath + "\" for " + quoted_words(words) + ", " +
                  kSearchNames[kind] + " search");
  const bool executedLine = !words.empty() && words.back()->request == token::none;
  std::vector<CmdDirAmbiguity> records(words.size());
  std::set<const amidir*> next = kind == global ? all_below(start, session) : std::set<const amidir*>{start};
  size_t lastMatched = 0;
  for (size_t i = 0; i < words.size() && count == 0; ++i) {
    if (i > 0 && next.empty()) break;
    if (!dirsOnly && words.size() > 1 && i > 0) topFlag = false;
    const std::set<const amidir*> set = std::exchange(next, {});
    const std::string& word = words[i]->text;
    const bool last = i + 1 == words.size();
    index = unsigned(i);
    dirs = set;
    for (int pass = 0; pass < (kind == exact ? 1 : 2) && count + next.size() == 0; ++pass) {
      for (const amidir* d : set) {
        // Every entry, hidden ones too, the built-ins first.
        const std::vector<entry>* lists[] = {command_choice::internal_cmds, &d->contents};
        for (const std::vector<entry>* list : lists) {
          if (!list) continue;
          for (const entry& e : *list) {
            const bool isBuiltin = list == command_choice::internal_cmds;
            if (isBuiltin && e.name == "quit" && session && session->isFtpMode()) continue;
            if (isBuiltin && static_cast<const amicmd_internal*>(e.cmd)->scope.empty() && !startedAtRoot) continue;
            // Pass 1 compares the name cut to the word's length.
            if (!(pass == 0 ? is_name(word, e.name) : choice_rules::is_prefix(word, e.name))) continue;
            if (choice_rules::hidden_debug(word, session)) continue;  // the compared name is the word
            bool counted = true;
            if (!word.empty()) {
              const int got = records[i].gotSomething(e.cmd->type(), e.name);
              if (records[i].dirSeen && records[i].cmdSeen && !last) {
                command_choice pair(d, false, true, nullptr);
                std::string ctxName;
                if (pair.seekCmd(word) && pair.current()->cmd->contextCmd) ctxName = pair.getKey();
                if (pair.seekDir(word, false) &&
                    lookupForContextKey(session, static_cast<const amidir*>(pair.current()->cmd), words[i + 1]->text,
                                        ctxName)) {
                  records[i] = CmdDirAmbiguity{};
                  counted = false;
                  if (got == 1) count = 0;
                }
              }
            }
            bool admitted;
            if (builtinsOnly) {
              admitted = isBuiltin;
            } else if (e.visible && (!isBuiltin || d == amirootp)) {
              admitted = true;
            } else if (pass == 0 && (!last || executedLine)) {
              admitted = true;
            } else {
              admitted = isBuiltin;
              hiddenTaken = hiddenTaken || isBuiltin;
            }
            const bool special = isBuiltin || (!e.visible && e.cmd->type() != directory);
            if (admitted && special && !is_keyword_dir(e.name)) {
              admitted = topFlag;
              hiddenTaken = hiddenTaken || topFlag;
            }
            if (!admitted) continue;
            if (e.cmd->type() != directory) {
              if (!dirsOnly && counted) ++count;
            } else {
              next.insert(static_cast<const amidir*>(e.cmd));
              if (e.name == "ftp" && session) session->ftpCommand = true;
            }
          }
        }
      }
    }
    lastMatched = next.size();
  }
  topFlag = hiddenTaken;
  for (size_t i = words.size(); i-- > index;) {
    const CmdDirAmbiguity& r = records[i];
    if (r.dirSeen && r.cmdSeen && is_name(r.cmdName, r.dirName)) {
      pairWord = true;
      break;
    }
  }
  const int found = count + int(count ? lastMatched : next.size());
  if (debuglvl)
    debuginternal("findCommand found " + three_digits(found) + " match(es) during " + kSearchNames[kind] +
                  " search from \"" + start->dirPath + "\"");
  return found;
}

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
  int n = findCommand(words, kind, index, dirs, hidden, pairWord, dir, dirsOnly, builtinsOnly, session);
  token* deciding = words[index].get();
  bool executed = deciding->request == token::none;
  if (executed && n == 0) state = notFound;
  command_choice ch(dirs, dirsOnly, executed && hidden, firstWordCompletion, session);

  if (pairWord && words.size() == 2 && complete) {
    action = token::help;
    complete = false;
  }
  if (pairWord && index + 2 == words.size() && action == token::completion && words.back()->text.empty() &&
      ch.seekCmd(deciding->text) && !ch.current()->cmd->contextCmd) {
    executed = false;
    if (ch.seekDir(deciding->text, true)) {
      command_choice inMode(static_cast<const amidir*>(ch.current()->cmd), false, false, nullptr);
      inMode.handleToken(words.back().get(), session, false, true, false, false, true, false);
    }
    return n;
  }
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
  if (n >= 2) {
    if (executed && !complete) {
      if (debuglvl >= 3) debuginternal("runCommand looking for ambiguous matches");
      for (bool more = ch.reset(); more; more = ch.next()) {
        if (!ch.current()->visible || !choice_rules::is_prefix(deciding->text, ch.getKey())) continue;
        if (debuglvl >= 3) debuginternal("runCommand found ambiguous match \"" + ch.getPath() + "\"");
        session->choice(ch.getPath());
      }
    } else if (!executed) {
      ch.handleToken(deciding, session, false, true, fewWords, false, true, false);
    } else if (debuglvl >= 3) {
      debuginternal("runCommand is just returning");
    }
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

  // The directory of the mode: null when there is none.
  const auto modeDir = [&]() -> const amidir* {
    command_choice dirs(ch.dirs, false, true, false, nullptr);
    return dirs.seekDir(pair, true) ? static_cast<const amidir*>(dirs.current()->cmd) : nullptr;
  };
  const auto enterMode = [&]() -> cmdState {
    if (!ch.seekDir(pair, true)) return done;
    print_cmd(session, ch, action, {});
    if (action == token::none) delCtx = 0;
    ami_words none;
    return ch.current()->cmd->execute(none, session);
  };
  if (args.empty() && action == token::none) {
    print_cmd(session, ch, action, args);
    const cmdState st = cmd->execute(args, session);
    return st == modeEntered ? enterMode() : st;
  }
  key_counts keys;
  const bool allKeys = cmd->hasAllKeys(args, session, keys, command);
  if (allKeys && cmd->contextCmd && keys.keys == keys.givenKeys && keys.otherTerms > 0 && keys.complete &&
      keys.givenKeys < args.size()) {
    const size_t inner = keys.givenKeys;
    const amidir* inMode = modeDir();
    command_choice mode(inMode, false, false, session);
    if (inMode && mode.match(args[inner]->text, false) == 1 && args[inner]->request == token::none) {
      ami_words keyWords(args.begin(), args.begin() + std::ptrdiff_t(inner));
      cmdtype t = command;
      const size_t depth = session->contexts.size();
      cmdState st = cmd->createContext(keyWords, session, t);
      if (st >= rowEngineStopped) return st;
      if (st == modeEntered || st == queryModeEntered) {
        ami_words rest(args.begin() + std::ptrdiff_t(inner), args.end());
        if (!runCommand(rest, session, partial, st, inMode, false, false, true, false)) st = notFound;
        if (!session->ctxEntryAllowed) delCtx = 1;
        if (delCtx == 1 && session->contexts.size() > depth) session->contexts.resize(depth);
      }
      return st;
    }
  }
  print_cmd(session, ch, action, args);
  const size_t depth = session->contexts.size();
  const cmdState st = cmd->execute(args, session);
  if (st != modeEntered && st != modeEnteredComplete && st != modeEnteredHelp && st != queryModeEntered) return st;
  const bool keysExact = allKeys && keys.keys == keys.givenKeys && keys.otherTerms == 0 && keys.complete;
  if (!keysExact || st == queryModeEntered || !session->ctxEntryAllowed) {
    if (session->contexts.size() > depth) session->contexts.resize(depth);
    return st;
  }
  return st == modeEntered && action == token::none ? enterMode() : st;
}

void amidir::print_cmd(ami* session, command_choice& ch, token::action& action, const ami_words& args) {
  const entry* e = ch.current();
  if (action != token::none || !session->cmdEcho || !e) return;
  const cmdtype t = e->cmd->type();
  if (t == smdbshow || t == smdbdelete) return;
  std::string echo = t == directory ? ch.getPath() : e->cmd->path;
  session->buildCmdEcho(echo);
  // The echo of a path of several words begins with a blank.
  std::string text = "( " + echo.substr(echo.starts_with(' ') ? 1 : 0) + " ";
  for (const refp<token>& w : args) text += w->text + " ";
  session->out.paginate(text + " )");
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
