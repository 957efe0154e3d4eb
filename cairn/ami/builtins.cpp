// The built-in commands and their attributes.

#include "cairn/ami/builtins.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <ostream>

#include <sys/stat.h>

#include "cairn/ami/ami.h"
#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/running_config.h"
#include "cairn/lib/query_parser.h"
#include "cairn/smdb/qrelem.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/secret_stores.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "choice_rules.h"

namespace cairn {

// Implements the interpreter's built-in commands, from mode changes and session settings to table
// queries, software installation and configuration import. A constant attribute record feeds the
// constructor of each command object at the end, and execute then receives the words typed after
// the command's name. A word's request tells a plain run from a wish for help or completion. show,
// no and the query commands share one search of the command tree, while redo and import hand text
// to the session's Tcl interpreter. Modes, switches and limits are kept in the session object,
// where later commands find them.
const char* const importRunningConfigHelp = "Import running configuration from a file";
const char* const importRedundantConfigHelp = "Import redundant configuration from a file";

// Referred to by the library's link (cairn/ami/CMakeLists.txt), so that a
// program that links the interpreter has its built-ins.
extern "C" const bool cairn_ami_builtins_registered = true;

// One built-in: its name, its help text, where it is offered and what it
// needs of the session.
struct builtin_attributes {
  const char* name;
  const char* help;
  bool inModes;        // offered in every directory, not only at the root
  uint32_t minMode;    // 1 exec, 3 enable, 7 configure
  uint32_t adminOnly;  // 3: "systemAdmin" only
  const char* minProfile;
  bool visible = true;
  bool makeRoot = true;
  bool listFlag = false;  // not listed as a first word
  bool scoped = true;     // false: considered only from the root
};

namespace {

// Has to be open to mode 1: its execute is the step that lifts a session from 1 to 3, and the
// records with minMode 3 depend on that step.
const builtin_attributes k_enable{.name = "enable",
                                  .help = "Turn on privileged commands",
                                  .inModes = true,
                                  .minMode = 1,
                                  .adminOnly = 1,
                                  .minProfile = "vSwitchOperator"};
const builtin_attributes k_allowCtxEntry{
    .name = "commandModeEntry",
    .help = "Allow/Disallow the entry of a contextual command mode on creation or modification",
    .inModes = false,
    .minMode = 1,
    .adminOnly = 1,
    .minProfile = "vSwitchOperator"};
const builtin_attributes k_end{.name = "end",
                               .help = "Go to the top-level directory",
                               .inModes = true,
                               .minMode = 1,
                               .adminOnly = 1,
                               .minProfile = "vSwitchOperator",
                               .makeRoot = false};
const builtin_attributes k_quit{.name = "quit",
                                .help = "Quit the session or terminate a mode",
                                .inModes = true,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator",
                                .makeRoot = false};
const builtin_attributes k_exit{.name = "exit",
                                .help = "Exit the session or terminate a mode",
                                .inModes = true,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator",
                                .makeRoot = false};
const builtin_attributes k_history{.name = "history",
                                   .help = "Show the history of commands for this CLI session",
                                   .inModes = false,
                                   .minMode = 1,
                                   .adminOnly = 1,
                                   .minProfile = "vSwitchOperator"};
const builtin_attributes k_redo{.name = "redo",
                                .help = "Execute a previous command",
                                .inModes = false,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator"};
const builtin_attributes k_rows{.name = "rows",
                                .help = "Show/Set the rows for this CLI session",
                                .inModes = false,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator"};
const builtin_attributes k_interactive{.name = "interactive",
                                       .help = "Show/Set the interactive mode for this CLI session",
                                       .inModes = false,
                                       .minMode = 1,
                                       .adminOnly = 1,
                                       .minProfile = "vSwitchOperator"};
// The list flag lets the search of show accept this name as the first word after it. Whole names
// are tried first and beginnings second, so "show runn" gets here only when no table command or
// directory matched.
const builtin_attributes k_externalize{.name = "runningConfig",
                                       .help = "Show running configuration",
                                       .inModes = false,
                                       .minMode = 1,
                                       .adminOnly = 1,
                                       .minProfile = "vSwitchOperator",
                                       .listFlag = true};
const builtin_attributes k_redconfig{.name = "redundantConfig",
                                     .help = "Show redundant configuration",
                                     .inModes = false,
                                     .minMode = 1,
                                     .adminOnly = 1,
                                     .minProfile = "vSwitchOperator",
                                     .listFlag = true};
const builtin_attributes k_internalize{.name = "import",
                                       .help = "Import running/redundant configuration from a file",
                                       .inModes = false,
                                       .minMode = 1,
                                       .adminOnly = 1,
                                       .minProfile = "vSwitchAdmin",
                                       .scoped = false};
const builtin_attributes k_savecfg{.name = "saveCfg",
                                   .help = "Save configuration to flash",
                                   .inModes = false,
                                   .minMode = 1,
                                   .adminOnly = 1,
                                   .minProfile = "vSwitchAdmin"};
const builtin_attributes k_show{.name = "show",
                                .help = "Show running system information",
                                .inModes = true,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator"};
const builtin_attributes k_mode{.name = "mode",
                                .help = "Return the current session user mode",
                                .inModes = false,
                                .minMode = 1,
                                .adminOnly = 1,
                                .minProfile = "vSwitchOperator"};
const builtin_attributes k_no{.name = "no",
                              .help = "Negate a command or set its defaults",
                              .inModes = true,
                              .minMode = 3,
                              .adminOnly = 1,
                              .minProfile = "vSwitchOperator"};
// Offered from mode 1 although execute demands more: a session that is not yet enabled then gets
// the message that tells it so.
const builtin_attributes k_config{.name = "configure",
                                  .help = "Enter configuration mode",
                                  .inModes = true,
                                  .minMode = 1,
                                  .adminOnly = 1,
                                  .minProfile = "vSwitchOperator"};
const builtin_attributes k_getkey{.name = "getKey",
                                  .help = "Return a TCL list of keys",
                                  .inModes = false,
                                  .minMode = 3,
                                  .adminOnly = 1,
                                  .minProfile = "vSwitchOperator"};
const builtin_attributes k_getrow{.name = "getRow",
                                  .help = "Return a TCL list of values",
                                  .inModes = true,
                                  .minMode = 3,
                                  .adminOnly = 1,
                                  .minProfile = "vSwitchOperator"};
const builtin_attributes k_getrowcount{.name = "getRowCount",
                                       .help = "Return the number of rows for a given query",
                                       .inModes = true,
                                       .minMode = 3,
                                       .adminOnly = 1,
                                       .minProfile = "vSwitchOperator"};
const builtin_attributes k_getfield{.name = "getField",
                                    .help = "Return the field values of rows for a given query",
                                    .inModes = true,
                                    .minMode = 3,
                                    .adminOnly = 1,
                                    .minProfile = "vSwitchOperator"};
const builtin_attributes k_monitor{.name = "monitor",
                                   .help = "Set the monitoring on a given field",
                                   .inModes = true,
                                   .minMode = 3,
                                   .adminOnly = 3,
                                   .minProfile = "systemAdmin"};
const builtin_attributes k_clear{.name = "clear",
                                 .help = "Clear the counters for a specific statistic",
                                 .inModes = true,
                                 .minMode = 3,
                                 .adminOnly = 1,
                                 .minProfile = "vSwitchOperator"};
const builtin_attributes k_debug{.name = "dbg",
                                 .help = "Turn internal debug commands on/off",
                                 .inModes = false,
                                 .minMode = 3,
                                 .adminOnly = 1,
                                 .minProfile = "vSwitchOperator",
                                 .visible = false};
// Not visible, and execute answers as if the name were unknown unless the session is an internal
// run.
const builtin_attributes k_getvsname{.name = "vn",
                                     .help = "Get the vSwitch name for this CLI session",
                                     .inModes = false,
                                     .minMode = 1,
                                     .adminOnly = 1,
                                     .minProfile = "vSwitchOperator",
                                     .visible = false};
// The only record that asks for mode 7. Together with the systemAdmin profile this makes it the
// most restricted of the built-ins.
const builtin_attributes k_install{.name = "install",
                                   .help = "Update software",
                                   .inModes = false,
                                   .minMode = 7,
                                   .adminOnly = 3,
                                   .minProfile = "systemAdmin"};
const builtin_attributes k_clilog{.name = "cliLog",
                                  .help = "Turn on|off the log for CLI output",
                                  .inModes = false,
                                  .minMode = 3,
                                  .adminOnly = 1,
                                  .minProfile = "vSwitchOperator"};

constexpr unsigned kNoPosition = 0xFFFFFFFF;

void refuse(ami* session, const std::string& text) { session->error(text, kNoPosition, 3); }

// Writes the text through the pager, each "\n" ending a line.
void say(ami* session, const std::string& text) {
  std::string::size_type at = 0;
  // Each pass hands over the text up to the next line feed and ends the line itself. "a\nb" gives
  // the line "a" and then "b" left open, because the remainder after the last line feed is written
  // without a line end. A leading "\n" therefore produces an empty line.
  for (std::string::size_type feed; (feed = text.find('\n', at)) != std::string::npos; at = feed + 1) {
    session->out.paginate(text.substr(at, feed - at));
    session->out << std::endl;
  }
  if (at < text.size()) session->out.paginate(text.substr(at));
}

void not_expected(ami* session, const token& word) { refuse(session, "\"" + word.text + "\" was not expected"); }

bool asks(const token& word, token::action action) { return word.request == action; }

// Compares the whole word, ignoring case. A beginning such as "of" does not count as "off" here,
// so callers that accept beginnings test for them separately.
bool is_word(const token& word, const char* text) { return cmp_nocase(word.text, text) == 0; }

// A whole signed integer.
bool read_signed(const std::string& text, long& value) {
  const char* end = text.data() + text.size();
  // from_chars does not take a leading plus, so it is stepped over: "+12" reads as 12 and "-3" as
  // -3. "12x" fails because reading stops before the end, and a number too large for a long fails
  // through ec.
  const auto [at, ec] = std::from_chars(text.data() + (!text.empty() && text[0] == '+'), end, value);
  return !text.empty() && ec == std::errc() && at == end;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// "on" or "off", ignoring case.
bool read_on_off(const token& word, bool& flag) {
  // The assignment is also the answer: it sets the flag and reports the word as understood. A word
  // that is neither "on" nor "off" returns before the flag is written, so a caller may pass a live
  // setting and keep its old value on bad input.
  if (is_word(word, "on")) return flag = true;
  if (!is_word(word, "off")) return false;
  flag = false;
  return true;
}

// The on/off values offered as the completion of a word.
void offer_on_off(ami* session, const token& word) {
  // Both values are tested against the typed beginning: "o" offers the two of them, "of" leaves
  // only "off", and "x" offers nothing.
  for (const char* v : {"on", "off"})
    if (choice_rules::is_prefix(word.text, v)) session->choice(v);
}

// The words of enable and configure: none expected.
amicmd::cmdState no_words_expected(ami_words& words, ami* session) {
  // words[0] is read without a test below, so there must be at least one word; enable and
  // configure both deal with the empty list before they call this. The state is done even when a
  // word is complained about, so the caller never goes on to change the mode.
  if (words.size() > 1) {
    refuse(session, "Too many arguments");
  } else if (words[0]->text.empty() && asks(*words[0], token::help)) {
    say(session, "Command is complete.\n");
  } else if (!(words[0]->text.empty() && asks(*words[0], token::completion))) {
    say(session, "The argument: " + words[0]->text + " was not expected.\n");
  }
  return amicmd::done;
}

// The help of a built-in of one optional word: its syntax on the word, the
// end of the command after it, anything later not expected.
amicmd::cmdState one_word_help(ami_words& words, ami* session, const char* syntax, const char* description) {
  // Needs at least one word, which the callers have established by looking at words.back(). For
  // "rows ?" the syntax is shown, for "rows 24 ?" the end of the command, and for "rows 24 x?" the
  // word x is reported as not expected.
  if (words.size() == 1) {
    session->help(syntax, description);
    return amicmd::done;
  }
  if (words.size() == 2 && words[1]->text.empty()) {
    session->help("command is complete", "");
    return amicmd::done;
  }
  not_expected(session, *words[1]);
  return amicmd::failed;
}

// These two profiles have the directory "vSwitch" as their home, where other profiles have the
// root. exit_control and show_or_delete rely on the same test, so a profile added here changes
// both where exit stops and where a search ends.
bool vSwitch_profile(const ami* session) {
  return session->env.profile == "vSwitchAdmin" || session->env.profile == "vSwitchOperator";
}

bool admin_profile(const ami* session) {
  return session->env.profile == "systemAdmin" || session->env.profile == "vSwitchAdmin";
}

// quit and exit: up one directory, or down one mode at the session's home.
amicmd::cmdState exit_control(const amicmd& cmd, ami_words& words, ami* session) {
  if (!cmd.check_noargs(words, session)) return amicmd::done;
  if (session->noTerminal) return amicmd::done;
  // Home decides whether the command moves up the tree or down a mode. A system session at the
  // root in mode 7 needs three exits: the first leaves it in mode 3, the second in mode 1, and the
  // third ends the session. A vSwitch profile counts the same way from "vSwitch", so it does not
  // climb to the root.
  const std::string home = vSwitch_profile(session) ? "vSwitch" : "";
  if (session->curDir != home) {
    session->dir_up();
  } else if (session->accessMode == 7) {
    session->accessMode = 3;
  } else if (session->accessMode == 3) {
    session->accessMode = 1;
  } else {
    say(session, "Goodbye\n");
    session->sessionEnded = true;
    // A session without a line reader has no input to stop, so sessionEnded alone carries the end
    // there.
    if (session->rl) session->rl->quit();
  }
  return amicmd::done;
}

// cliLog's one word completed: the words it may be.
amicmd::cmdState clilog_complete(const token& first, ami* session) {
  const std::string& w = first.text;
  const auto listed = [&](const char* list) {
    say(session, list);
    session->complete("");
    if (session->rl) session->rl->writeNlCr();
  };
  // The exact words are tested before the beginning of "size". "o" could still become either "on"
  // or "off" and is answered with a list, while "of" has one ending left and is completed with "f
  // " including the blank.
  if (is_word(first, "off")) {
    say(session, "\nThe command is complete.\n");
    if (session->rl) session->rl->writeNlCr();
  } else if (w.empty()) {
    listed("\non off size\n");
  } else if (is_word(first, "o")) {
    listed("\non off\n");
  } else if (is_word(first, "on")) {
    session->complete(" ");
  } else if (is_word(first, "of")) {
    session->complete("f ");
  } else if (choice_rules::is_prefix(w, "size")) {
    // Only the missing letters are sent: "si" is completed with "ze". A word already spelled out
    // gets nothing more. The empty word was answered above, so it does not reach this test.
    if (!is_word(first, "size")) session->complete(std::string("size").substr(w.size()));
  } else {
    refuse(session, "Unknown parameter: " + w);
    return amicmd::invalidParameter;
  }
  return amicmd::done;
}

// cliLog's one word run: off, or on without its file.
amicmd::cmdState clilog_switch(const token& first, ami* session) {
  // "of" is accepted for "off", in line with the completion, which also sees only one way to end
  // it. "o" remains undecided and falls through to the refusal.
  if (is_word(first, "off") || is_word(first, "of")) {
    session->closeCliLog();
    say(session, "\n Turning CLI logging off.\n");
    return amicmd::done;
  }
  if (is_word(first, "on")) {
    say(session, "\nyou must provide a filename to turn on the CLI log.\n");
    return amicmd::incomplete;
  }
  refuse(session, "Unknown parameter: " + first.text);
  return amicmd::invalidParameter;
}

// cliLog's size limit in KiB, all digits, 1 to 1024.
amicmd::cmdState clilog_size(const token& value, ami* session) {
  if (!all_digits(value.text)) {
    refuse(session, "The size value must be all numeric");
    return amicmd::invalidParameter;
  }
  // A text of more than five digits becomes 0 instead of being converted, because stoul throws on
  // a number it cannot hold. Zero is then refused by the lower limit, so "99999999999999999999"
  // ends in the ordinary message.
  const unsigned long size = value.text.size() > 5 ? 0 : std::stoul(value.text);
  if (size < CLI_LOG_MINSIZE || size > 1024) {
    refuse(session, "Invalid log size.");
    return amicmd::invalidParameter;
  }
  // The limit is kept in bytes, while the message repeats the KiB as typed: "64" stores 65536.
  session->logMaxSize = uint32_t(size * 1024);
  say(session, "\n Log size set to: " + value.text + "\n");
  return amicmd::done;
}

// cliLog on a file, or its size.
amicmd::cmdState clilog_value(const token& first, const token& second, ami* session) {
  // Help is given only on an empty second word, and only "on" and "size" have a text. Any other
  // request on the second word returns below without an effect, so asking for completion cannot
  // open a log or change its size.
  if (asks(second, token::help) && second.text.empty()) {
    if (is_word(first, "on")) say(session, " <filename> The file name where the output is to be redirected.\n");
    if (is_word(first, "size"))
      say(session, " <size 40..1024> The maximum file size befor the cli close it automatically.\n");
    return amicmd::done;
  }
  if (!asks(second, token::none)) return amicmd::done;
  if (is_word(first, "size")) return clilog_size(second, session);
  if (!is_word(first, "on")) {
    refuse(session, "Unknown parameter: " + first.text);
    return amicmd::invalidParameter;
  }
  // An open log is left running on its old file and the new name is not used. To change files the
  // user turns the log off first.
  if (session->logOpen) {
    say(session, "\n CLI logging is already active to file: " + session->logPath + "\n");
    return amicmd::done;
  }
  return session->openCliLog(second.text) ? amicmd::done : amicmd::failed;
}

// The line redo recalls for its word: a number, an offset from the end
// (this redo line the newest), or the newest earlier line the word begins.
bool recall(history& h, const std::string& w, std::string& line) {
  long n = 0;
  if (read_signed(w, n) && n >= INT32_MIN && n <= INT32_MAX) {
    // The offset is shifted by one because the redo line is itself already in the history: "-1"
    // becomes -2, the line before it, which is also what redo without a word recalls. A positive
    // number names the event directly, and 0 finds nothing.
    int at = int(n) - 1;  // this redo line is the newest
    return n > 0 ? h.getbynum(unsigned(n), line) : n < 0 && h.getbynumoffset(at, line);
  }
  const auto& lines = h.lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // The walk runs from the newest line to the oldest and passes over the first one, the redo
    // line being executed. Without that, "redo red" would find itself. compare tests only the
    // first w.size() characters and, unlike the built-ins' own words, respects case.
    if (it == lines.rbegin() || it->second.compare(0, w.size(), w) != 0) continue;
    line = it->second;
    return true;
  }
  return false;
}

// Evaluates a command line with the session's shell-language interpreter;
// `kind` names what is evaluated in the messages.
bool evaluate_line(ami* session, const std::string& line, const std::string& kind) {
  // Both the interpreter and the table of Tcl functions have to be there: the calls below go
  // through the function pointers, so the check must precede the first of them.
  if (!session->tclInterp) {
    refuse(session, "Couldn't find TCL interpreter to execute import " + kind + " commands.");
    return false;
  }
  if (!tclFuncPtrs) {
    refuse(session, "Couldn't find TCL function pointers to executeimport " + kind + " commands.");
    return false;
  }
  const cli_tcl_functions& tcl = *tclFuncPtrs;
  Tcl_Obj* script = tcl.newObj();
  // A new Tcl object starts without a reference. Taking one here keeps it alive while the
  // evaluation takes and drops its own, and the matching decrRefCount releases it whether or not
  // the line succeeded.
  tcl.incrRefCount(script);
  tcl.setStringObj(script, line.data(), int(line.size()));
  const bool ok = tcl.recordAndEvalObj(session->tclInterp, script, 0) == 0;
  tcl.decrRefCount(script);
  if (!ok) tcl.getVar(session->tclInterp, "CLI_resultCode", 1);
  return ok;
}

// Opens the file of an import, checked; null after the message.
ose::FILE* open_import(ami* session, std::string& path, const std::string& kind) {
  ose::Stat st{};
  if (path.empty() || path[0] != '/') {
    const bool dist = ose::stat("/ftl0/dist", &st) == 0 && (st.mode & 0444);
    // A relative name is looked up in the distribution directory when that exists and has a read
    // bit: "a.cfg" becomes "/ftl0/dist/a.cfg". Otherwise the name is used as typed. The caller's
    // string is changed, so the messages that follow show the path really opened.
    if (dist) path = "/ftl0/dist/" + path;
  }
  say(session, "\nNote: Opening file \"" + path + "\" to read " + kind + ".\n\n");
  const bool exists = ose::stat(path.c_str(), &st) == 0;
  // The file type bits are compared as a whole, so directories and devices are turned away as well
  // as names that do not exist. An empty path that became "/ftl0/dist/" also ends here.
  if (!exists || (st.mode & S_IFMT) != S_IFREG) {
    refuse(session, "\"" + path + "\" is not a regular file");
    return nullptr;
  }
  // The box's secret stores are read by their owners only.
  if (!(st.mode & 0444) || utils::is_secret_store(st)) {
    refuse(session, "\"" + path + "\" is not readable");
    return nullptr;
  }
  ose::FILE* file = ose::fopen(path.c_str(), "r");
  if (!file) refuse(session, "Could not open file \"" + path + "\" for reading");
  return file;
}

// Runs the lines of an import file through the shell-language
// interpreter, a line that leaves a script open joined with the next.
bool read_file(ami* session, std::string path, const std::string& kind, const std::string& password,
               bool goOnAfterErrors) {
  // Opening comes before any setting is touched, so the early return on a missing file has nothing
  // to restore.
  ose::FILE* file = open_import(session, path, kind);
  if (!file) return false;
  if (!password.empty()) {
    // The password is stored as a question already answered. The import runs as non-interactive
    // from here on, so nobody could be asked for it once the lines are being evaluated.
    refp<qrelem> q(new qrelem("Enter password to encrypt/decrypt private data", 0, 0, 0, 0, 0));
    q->answer = password;
    session->env.addquestion(q);
  }
  // Dereferenced without a test: amicmd_internalize::execute has checked both the function table
  // and the interpreter before it calls this. Another caller would have to do the same.
  const cli_tcl_functions& tcl = *tclFuncPtrs;
  ose::set_env(ose::current_process(), "AMI_RC_IN_FILE", "1");
  session->env.internalizing = true;
  // Both switches are saved because the imported lines may change them: "interactive" writes the
  // first and "commandModeEntry" the second. The user gets the old settings back whatever the file
  // contained.
  const bool savedBatch = session->nonInteractive;
  const bool savedEntry = session->ctxEntryAllowed;
  session->nonInteractive = true;
  bool ok = true;
  std::string script;
  char piece[65];
  // fgets delivers at most 64 characters at a time, so a long line arrives in pieces that are
  // joined until one ends in a line feed. A line of 150 characters plus its line feed comes as 64,
  // 64 and 23, and only the third goes on to the interpreter.
  while (ose::fgets(piece, sizeof piece, file)) {
    script += piece;
    if (script.empty() || script.back() != '\n') continue;
    Tcl_Obj* obj = tcl.newObj();
    tcl.incrRefCount(obj);
    tcl.setStringObj(obj, script.data(), int(script.size()));
    // An open brace or quote makes the text incomplete for Tcl. The script is then kept and the
    // next line appended, so a command spread over several lines is evaluated once and as a whole;
    // only an evaluated script is cleared.
    if (tcl.commandComplete(obj)) {
      ok = tcl.recordAndEvalObj(session->tclInterp, obj, 0) == 0;
      if (!ok) tcl.getVar(session->tclInterp, "CLI_resultCode", 1);
      script.clear();
    }
    tcl.decrRefCount(obj);
    // A stopped row engine ends the import even when errors are to be passed over. A plain failure
    // ends it only when goOnAfterErrors is false.
    if (session->lastState == amicmd::rowEngineStopped || (!ok && !goOnAfterErrors)) break;
  }
  // The loop is left by break and not by return, so all of its endings pass through this block. A
  // new exit from the loop has to do so too, or the session would stay marked as importing and the
  // file would stay open.
  ose::set_env(ose::current_process(), "AMI_RC_IN_FILE", nullptr);
  session->env.internalizing = false;
  ose::fclose(file);
  session->nonInteractive = savedBatch;
  session->ctxEntryAllowed = savedEntry;
  return ok;
}

// The search of show (24) and no (72): partial from the current directory,
// global from it, partial from the top (the root, or "vSwitch" for the
// vSwitch profiles); the state of the command it ran.
amicmd::cmdState show_or_delete(ami_words& words, ami* session, amicmd::cmdtype type) {
  // Callers pass at least one word, since words.back() is read near the end. The starting value
  // matters too: it is the result when a search finds something but runs no command, as with help
  // or several matches.
  amicmd::cmdState state = amicmd::done;
  const amidir* here = amidir::getDir(session->curDir);
  // Only show tries the inner context first. When that answers, its state is final and none of the
  // three searches below runs.
  if (type == amicmd::smdbshow && amidir::runInnerShowCmdContext(words, session, here, state)) return state;
  const amidir* top = vSwitch_profile(session) ? amidir::getDir("vSwitch") : nullptr;
  // The searches stop at the first that finds anything, so their order is the precedence: a match
  // reached from the current directory hides one of the same name deeper in the tree or at the
  // top. A null `top` stands for the root, which findNoShowCmd puts in its place.
  int found = amidir::runNoShowCmd(words, session, amidir::partial, type, state, here);
  // A system session's show looks further as no vSwitch's and vRouter's.
  const uint32_t subRealm = session->env.subRealm;
  const std::string& profile = session->env.profile;
  // The lower 16 bits are cleared for the two wider searches only, the first having run with the
  // full value: 0x00030007 becomes 0x00030000. The bits above them are kept.
  if (type == amicmd::smdbshow && (profile == "systemAdmin" || profile == "systemOperator"))
    session->env.subRealm &= ~0xFFFFu;
  if (!found) found = amidir::runNoShowCmd(words, session, amidir::global, type, state, here);
  if (!found) found = amidir::runNoShowCmd(words, session, amidir::partial, type, state, top);
  // Restored whether or not a search found something, and before the error text is built, so that
  // message and all later commands see the session's own value again.
  session->env.subRealm = subRealm;
  if (!found) {
    // Replaces whatever state the searches left, so "nothing found" is reported alike for show, no
    // and the query commands.
    amidir::makeNoShowErrmsg(words, session, type);
    state = amicmd::notFound;
  }
  if (type == amicmd::smdbshow && words.back()->request == token::completion) session->list_completion_choices();
  session->clean_ambiguousChoices();
  // One match needs no list, as it was run or answered already. More than one means that the word
  // was ambiguous, or that help covered several entries, and the argument becomes true.
  session->list_ambiguous(found > 1);
  return state;
}

// The row of the mode the session stands in (its innermost mode is a row's,
// entered at the current directory), shown by the mode's show command;
// false when it stands in none.
bool show_mode_row(ami* session) {
  // Only the innermost mode counts. The cast gives null when that mode is of another kind than
  // genericContext, and this is treated the same as standing in no mode.
  const auto* mode =
      session->contexts.empty() ? nullptr : dynamic_cast<genericContext*>(session->contexts.back().get());
  // The command's path must equal the current directory. After the user has moved elsewhere the
  // mode may still be on the stack, but its row is no longer what the bare command is about.
  if (!mode || !mode->getCommand() || mode->getCommand()->path != session->curDir) return false;
  mode->showCtx();
  return true;
}

// getKey, getRow, getRowCount, getField, monitor and clear: the show
// command the words name runs with the built-in's flag set, which tells
// it how to answer. Without words, those that `rowOfMode` names answer for
// the row of the session's mode; otherwise "incomplete command" and `bare`.
amicmd::cmdState table_query(ami_words& words, ami* session, bool& flag, amicmd::cmdState bare,
                             bool rowOfMode = false) {
  // The flag is up only while the search or the mode's show runs. It must be down again before any
  // return, or the next plain show would be answered in the manner of getKey or clear.
  flag = true;
  // The && chain matters, because show_mode_row prints when it succeeds: it may run only without
  // words and only for the built-ins that asked for it. With words the search does the work and
  // `shown` remains false.
  const bool shown = words.empty() && rowOfMode && show_mode_row(session);
  const amicmd::cmdState state = words.empty() ? amicmd::done : show_or_delete(words, session, amicmd::smdbshow);
  flag = false;
  if (!words.empty() || shown) return state;
  refuse(session, "incomplete command");
  return bare;
}

}  // namespace

// Name, visibility, help and makeRoot go to the base class, and the remaining attributes are
// copied into members. An unscoped record, such as the one of import, gets an empty scope in place
// of "ALLOVER".
builtin_command::builtin_command(const builtin_attributes& a) : amicmd_internal(a.name, a.visible, a.help, a.makeRoot) {
  inModes = a.inModes;
  minMode = a.minMode;
  adminOnly = a.adminOnly;
  minProfile = a.minProfile;
  listFlag = a.listFlag;
  scope = a.scoped ? "ALLOVER" : "";
}

amicmd::cmdState amicmd_enable::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    // Only mode 1 is raised. In mode 7 the command changes nothing, so it cannot pull a
    // configuring session back to 3.
    if (session->accessMode == 1) session->accessMode = 3;
    return done;
  }
  return no_words_expected(words, session);
}

amicmd::cmdState amicmd_config::execute(ami_words& words, ami* session) const {
  // The operator profiles are refused before the words are looked at, so they get this message for
  // help on the command too.
  if (session->env.profile == "systemOperator" || session->env.profile == "vSwitchOperator") {
    refuse(session, "Not enough privileges to enter the configure mode");
    return failed;
  }
  if (!words.empty()) return no_words_expected(words, session);
  // Mode 7 is not reached from 1 in one step. A session has to run enable first; from 3 it moves
  // up, and in 7 the assignment below changes nothing.
  if (session->accessMode == 1) {
    refuse(session, "Users must be enabled to access the configure mode");
    return failed;
  }
  session->accessMode = 7;
  return done;
}

amicmd::cmdState amicmd_mode::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    // Modes 7 and 3 have their own words and any other value reads as "exec". The text is left in
    // the session and not printed here.
    session->modeResult = session->accessMode == 7 ? "config" : session->accessMode == 3 ? "enable" : "exec";
    session->lineResults[4] = true;
    return done;
  }
  if (words.size() == 1 && words[0]->text.empty() && asks(*words[0], token::help)) {
    session->help("command is complete", "");
    return done;
  }
  if (words.size() == 1 && words[0]->text.empty() && asks(*words[0], token::completion)) {
    say(session, "\ncommand is complete\n");
    if (session->rl) session->rl->writeNlCr();
    return done;
  }
  refuse(session, "Too many arguments");
  return failed;
}

amicmd::cmdState amicmd_end::execute(ami_words& words, ami* session) const {
  if (check_noargs(words, session)) session->dir_end();
  return done;
}

amicmd::cmdState amicmd_quit::execute(ami_words& words, ami* session) const {
  return exit_control(*this, words, session);
}

amicmd::cmdState amicmd_exit::execute(ami_words& words, ami* session) const {
  return exit_control(*this, words, session);
}

amicmd::cmdState amicmd_rows::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    say(session, "  " + std::to_string(session->out.screenRows) + "\n");
    return done;
  }
  const token& last = *words.back();
  if (asks(last, token::help))
    return one_word_help(words, session, "[<integer>]", "number of rows the screen can display");
  if (!asks(last, token::none)) return done;
  if (words.size() > 1) {
    not_expected(session, *words[1]);
    return done;
  }
  long rows = 0;
  // A long can be wider than 32 bits, so the range is tested before the value is narrowed to int
  // below. 3000000000 is refused instead of wrapping to a negative number.
  if (!read_signed(words[0]->text, rows) || rows > INT32_MAX || rows < INT32_MIN) {
    refuse(session, "Bad value.  Set to 0 to turn off pagination.");
    return done;
  }
  // A negative count is stored as 0, the value that turns pagination off: "rows -5" and "rows 0"
  // have the same effect.
  session->out.screenRows = rows < 0 ? 0 : int(rows);
  return done;
}

amicmd::cmdState amicmd_interactive::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    say(session, std::string("  ") + (session->nonInteractive ? "off" : "on") + "\n");
    return done;
  }
  const token& last = *words.back();
  if (asks(last, token::help)) {
    if (words.size() == 1) say(session, "Usage:\n");
    return one_word_help(words, session, "[on|off]", "Turn interactive mode on or off.");
  }
  if (asks(last, token::completion)) {
    if (words.size() == 1) offer_on_off(session, last);
    return done;
  }
  if (words.size() > 1) {
    not_expected(session, *words[1]);
    return done;
  }
  bool on = false;
  if (!read_on_off(*words[0], on)) {
    refuse(session, "Bad value.");
  } else {
    // The session keeps the opposite of the word typed: "on" stores false. The display at the top
    // of the method turns it round in the same way.
    session->nonInteractive = !on;
  }
  return done;
}

amicmd::cmdState amicmd_allowCtxEntry::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    say(session, std::string("Command mode entry: ") + (session->ctxEntryAllowed ? "ON" : "OFF") + "\n");
  } else if (words.size() > 1) {
    refuse(session, "Too many arguments");
  } else if (asks(*words[0], token::help)) {
    say(session, "on or off\n");
  } else if (asks(*words[0], token::completion)) {
    // The session's flag is handed over directly. That works because read_on_off leaves it alone
    // for a word it does not know, so "maybe" yields the message and the old setting.
    offer_on_off(session, *words[0]);
  } else if (!read_on_off(*words[0], session->ctxEntryAllowed)) {
    refuse(session, "Bad value.");
  }
  return done;
}

amicmd::cmdState amicmd_debug::execute(ami_words& words, ami* session) const {
  if (words.empty()) {
    say(session, std::string("debug mode is: ") + (session->debugMode ? "on\n" : "off\n"));
    return done;
  }
  if (words.size() == 1 && asks(*words[0], token::help)) {
    say(session, "Usage:\ndbg on | off\n");
    return done;
  }
  bool on = false;
  if (words.size() > 1 || !read_on_off(*words[0], on)) {
    refuse(session, "bad argument: should be \"on\" or \"off\"");
    return usagePrinted;
  }
  // The command tree is told only about a real change; repeating "dbg on" does not go through
  // debugCmd again.
  if (on != session->debugMode) {
    session->debugMode = on;
    amidir::debugCmd(on, amirootp);
  }
  return done;
}

amicmd::cmdState amicmd_clilog::execute(ami_words& words, ami* session) const {
  if (words.empty() || (words.size() == 1 && asks(*words[0], token::help))) {
    say(session,
        "Usage:\n[on <filename> |  Will turn on the CLI ouput logging.\noff            |  Will turn off the CLI ouput "
        "logging.\nsize <1..1024>]  Set the maximum file size in K bytes, default is 40K.\n");
    return done;
  }
  // Two words mean a value, either a file name or a size. One word is completed or run as a
  // switch, help on it having been answered above. Words after the second are not looked at.
  if (words.size() > 1) return clilog_value(*words[0], *words[1], session);
  return asks(*words[0], token::completion) ? clilog_complete(*words[0], session) : clilog_switch(*words[0], session);
}

amicmd::cmdState amicmd_history::execute(ami_words& words, ami* session) const {
  if (!check_noargs(words, session)) return done;
  // Without a line reader there is no history to list, which is reported by a state of its own and
  // not as a failure.
  if (!session->rl) return noOutput;
  for (const auto& [number, text] : session->rl->lines()) {
    // The padding puts the numbers flush right in five columns up to 999: 7 gets four blanks, 42
    // gets three and 123 gets two. From 1000 on the column grows.
    const char* pad = number >= 100 ? "  " : number >= 10 ? "   " : "    ";
    say(session, pad + std::to_string(number) + "  " + text + "\n");
  }
  return done;
}

amicmd::cmdState amicmd_redo::execute(ami_words& words, ami* session) const {
  if (!session->rl) {
    refuse(session, "Redo doesn't work in batch files.");
    return failed;
  }
  history& h = *session->rl;
  std::string line;
  if (words.empty()) {
    int before = -2;
    // Offset -2 is the line before the redo line, which holds the newest place. With fewer than
    // two lines there is nothing before it.
    if (h.size() < 2 || !h.getbynumoffset(before, line)) {
      h.clear();
      refuse(session, "No previous commands exist");
      return failed;
    }
  } else {
    const token& last = *words.back();
    if (asks(last, token::help))
      return one_word_help(words, session, "[<text>]",
                           "a string to match, or\na number matching a history event, or\na negative offset from end "
                           "of history list");
    if (!asks(last, token::none)) return done;
    if (words.size() > 1) {
      not_expected(session, *words[1]);
      return failed;
    }
    const std::string& w = words[0]->text;
    if (!recall(h, w, line)) {
      long n = 0;
      refuse(session, (read_signed(w, n) ? std::to_string(n) : w) + ": Event not found");
      return failed;
    }
  }
  // A redo line recalled by redo would run itself again.
  ami_words recalled;
  if (token(line, 0, token::none, token::plain, false).split(recalled, ' ') && !recalled.empty() &&
      is_word(*recalled[0], "redo")) {
    refuse(session, "\"" + line + "\": a redo line is not redone");
    return failed;
  }
  // The recalled command takes the place of the redo line in the history. A later redo then finds
  // the command that ran, and not a redo line, which the check above would refuse.
  h.replaceNewest(line);
  return evaluate_line(session, line, "runningConfig") ? done : failed;
}

amicmd::cmdState amicmd_getvsname::execute(ami_words& words, ami* session) const {
  // Refused in the words used for an unknown command, so that a user who types the hidden name
  // learns nothing about it.
  if (!session->internalRun) {
    refuse(session, "\"vn\" is not a recognized command");
    return failed;
  }
  if (!vSwitch_profile(session)) return done;
  smdb_table* table = smdb_table::lookupTableByName("subscriberConfig");
  if (!table || words.empty()) return failed;
  // The name of the login's own vSwitch, read in the system's environment:
  // a vSwitch profile has no right on the vSwitches' store. Its mode is
  // then entered with the session's own rights.
  refp<cairn_env> system(new cairn_env(false, CAIRN_APP_INTERNAL));
  refp<smdb_iterator> it(table->makeIterator(system.get()));
  // The first word is matched against field 1 and only the first matching row is used. The text of
  // its field 0 becomes the vSwitch name that the command line below enters.
  if (!it || !it->addQuery(1, words[0]->text) || !it->next()) return failed;
  session->vSwitchText = it->row().toString(0);
  ami::initCmdTree();
  ami_words line;
  if (!token("vSwitch " + session->vSwitchText, 0, token::none, token::plain, false).split(line, ' ')) return failed;
  cmdState state = done;
  amidir::runCommand(line, session, amidir::partial, state, amidir::getDir(session->curDir), false, false, true, false);
  return done;
}

amicmd::cmdState amicmd_savecfg::execute(ami_words& words, ami* session) const {
  if (!admin_profile(session)) {
    refuse(session, "Only Admin users can save the configuration.");
    return noPrivilege;
  }
  // The profile has been checked before, so an operator hears about the missing right and an
  // administrator about the mode. Both refusals give the same state.
  if (session->accessMode != 3 && session->accessMode != 7) {
    refuse(session, "You must be at least in enable mode to execute the saveCfg command.");
    return noPrivilege;
  }
  if (words.empty()) {
    smdb_table* table = smdb_table::lookupTableByName("cdb_save_cmd");
    if (!table) {
      refuse(session, "Couldn't find cdb_save_cmd table!");
      return notFound;
    }
    refp<smdb_iterator> it(table->makeIterator(&session->env));
    // Creating the row is what starts the save; the command itself writes no file. On failure the
    // iterator supplies the text, which requires one to exist, hence the test in the next line.
    if (it && it->create()) return done;
    refuse(session, it ? it->getErrorText(true) : "Couldn't find cdb_save_cmd table!");
    return failed;
  }
  if (words.size() == 1 && asks(*words[0], token::help)) {
    session->help("Save configuration to flash", "");
    return done;
  }
  for (const refp<token>& w : words)
    if (!asks(*w, token::help)) not_expected(session, *w);
  return done;
}

amicmd::cmdState amicmd_install::execute(ami_words& words, ami* session) const {
  if (!words.empty() && asks(*words.back(), token::help)) {
    const bool first = words.size() == 1 && words[0]->text.empty();
    const std::string pad = first ? "     " : "    ";
    say(session, "Usage:\n  <filename>" + pad + "Fully qualified pathname \n                 to a KCI file e.g. " +
                     "/ftl0/dist/V10B1 \n  [<(2|3|4|5)>]  Number of previous versions\n                 to keep, " +
                     "e.g., if you specify 2\n                 then the last 2 versions are kept>\n");
    return done;
  }
  if (words.empty()) {
    refuse(session, "incomplete command");
    return incomplete;
  }
  // A completion request ends here without a word, before anything is checked or asked, so
  // pressing the completion key cannot start an installation.
  if (!asks(*words.back(), token::none)) return done;
  if (words.size() > 2) {
    refuse(session, "Too many arguments");
    return done;
  }
  const std::string& file = words[0]->text;
  // The name goes to the operating system's shell inside a command line:
  // nothing in it may end the word.
  if (file.empty() || file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") !=
                          std::string::npos) {
    refuse(session, "Invalid file name");
    return failed;
  }
  // The command line is put together only after the file name has passed the character test, and
  // the count is added only when it is all digits: "install /ftl0/dist/V10B1 2".
  std::string text = "install " + file;
  if (words.size() == 2) {
    if (!all_digits(words[1]->text)) {
      refuse(session, "If you provide a second argument it has to be numeric");
      return failed;
    }
    text += " " + words[1]->text;
  }
  std::string question = "Do you really want to install " + file;
  // The question is put only where someone can answer it: in an interactive session that has a
  // line reader. A batch run goes ahead without it, and a "no" ends the command as failed.
  if (!session->nonInteractive && session->rl && !session->out.promptYesNo(question)) return failed;
  return shCmd && shCmd(text.c_str(), "cairn shell") == 0 ? done : failed;
}

amicmd::cmdState amicmd_internalize::execute(ami_words& words, ami* session) const {
  // Other profiles get the answer for an unknown command and its state, so import looks absent to
  // them.
  if (!admin_profile(session)) {
    refuse(session, "Command not found!");
    return notFound;
  }
  if (words.empty()) {
    refuse(session, "incomplete command");
    return incomplete;
  }
  const token& first = *words[0];
  const bool running = cmp_nocase(first.text, "runningconfig") == 0;
  if (words.size() == 1 && asks(first, token::help)) {
    say(session, "  Usage:\n");
    session->help(running ? "runningConfig" : "redundantConfig",
                  running ? importRunningConfigHelp : importRedundantConfigHelp);
    return done;
  }
  if (!running && cmp_nocase(first.text, "redundantconfig") != 0) {
    refuse(session, "\"" + first.text + "\" is not a recognized command");
    return failed;
  }
  const std::string& kind = first.text;
  // read_file uses the interpreter and the function table without testing them, so both must be
  // proved present before the call at the end. Checking here also means the user hears of it
  // before the file is opened.
  if (!session->tclInterp) {
    refuse(session, "Couldn't find TCL interpreter to execute import " + kind + " commands.");
    return failed;
  }
  if (!tclFuncPtrs) {
    refuse(session, "Couldn't find TCL function pointers to executeimport " + kind + " commands.");
    return failed;
  }
  smdb_table* table = smdb_table::lookupTableByName("importrunningconfig");
  if (!table) {
    refuse(session, "Couldn't find importRunningConfig table");
    return failed;
  }
  // The rest leaves out the word that names the kind, because the parser expects only the fields
  // of the import table. `words` itself is not changed.
  ami_words rest(words.begin() + 1, words.end());
  refp<query_parser> parser = query_parser::create(*table, session, nullptr, 0, false, false);
  if (!parser->parseQuery(rest, query_parser::everyField, query_parser::createFields, 0, &session->env, true, -1, false,
                          false))
    return failed;
  // A line that ended in a request for help or completion was answered during the parse. It stops
  // here, so that a user still typing is not told about the missing required field.
  if (!rest.empty() && !asks(*rest.back(), token::none)) return done;
  if (!parser->haveField(0)) {
    refuse(session, "import " + kind + " failed: \"fromFile\" is a required field.");
    return failed;
  }
  refp<smdb_iterator> it(table->makeIterator(&session->env));
  if (!it) return failed;
  parser->storeValues(*it);
  std::string path = it->row().toString(0);
  const std::string password = parser->haveField(1) ? it->row().toString(1) : "";
  // The length is tested only when a password was given, as leaving it out is allowed. Three
  // characters are refused and four accepted, at the upper end 255 accepted and 256 refused.
  if (parser->haveField(1) && (password.size() < 4 || password.size() > 255)) {
    refuse(session, "Password must be between 4 and 255 characters long");
    return failed;
  }
  // The third field has to be given and read "false" for the import to go on after errors. Left
  // out or set to anything else, the first line that fails ends it.
  return read_file(session, path, kind, password, parser->haveField(2) && it->row().toString(2) == "false") ? done
                                                                                                            : failed;
}

amicmd::cmdState amicmd_getkey::execute(ami_words& words, ami* session) const {
  return table_query(words, session, session->getKeyArmed, amicmd::incomplete, true);
}

amicmd::cmdState amicmd_getrow::execute(ami_words& words, ami* session) const {
  return table_query(words, session, session->getRowArmed, amicmd::incomplete, true);
}

amicmd::cmdState amicmd_getrowcount::execute(ami_words& words, ami* session) const {
  return table_query(words, session, session->getRowCountArmed, amicmd::incomplete, true);
}

amicmd::cmdState amicmd_getfield::execute(ami_words& words, ami* session) const {
  // Without words this one does not fall back on the row of the mode: it reports the incomplete
  // command and still returns done. monitor and clear behave the same, whereas getKey, getRow and
  // getRowCount try the mode's row first.
  return table_query(words, session, session->getFieldArmed, amicmd::done);
}

amicmd::cmdState amicmd_monitor::execute(ami_words& words, ami* session) const {
  return table_query(words, session, session->monitorRequest.armed, amicmd::done);
}

amicmd::cmdState amicmd_clear::execute(ami_words& words, ami* session) const {
  return table_query(words, session, session->clearRequest.armed, amicmd::done);
}

amicmd::cmdState amicmd_show::execute(ami_words& words, ami* session) const {
  if (!words.empty()) return show_or_delete(words, session, smdbshow);
  if (show_mode_row(session)) return done;
  refuse(session, "incomplete command");
  return incomplete;
}

amicmd::cmdState amicmd_no::execute(ami_words& words, ami* session) const {
  // Mode 1 is turned away here as well as by the record's minMode, and before the empty line is
  // considered, so such a session gets no hint that the command exists.
  if (session->accessMode == 1) {
    refuse(session, "Unrecognized command");
    return notFound;
  }
  if (words.empty()) {
    refuse(session, "incomplete command");
    return incomplete;
  }
  return show_or_delete(words, session, smdbdelete);
}

namespace {

// Writes the running configuration (the redundant one for the profile
// "redundancy") through a row of "runningconfig" that names the session.
amicmd::cmdState running_config(ami_words& words, ami* session, const char* missingTable, bool redundant) {
  smdb_table* table = smdb_table::lookupTableByName("runningconfig");
  if (!table) {
    refuse(session, missingTable);
    return amicmd::failed;
  }
  refp<query_parser> parser = query_parser::create(*table, session, nullptr, 0, false, false);
  if (!parser->parseQuery(words, query_parser::everyField, query_parser::createFields, 0, &session->env, true, -1,
                          false, false))
    return amicmd::failed;
  // A help or completion request has been answered by the parser. Returning now keeps it from
  // creating the row, which is what writes the configuration.
  if (!words.empty() && !asks(*words.back(), token::none)) return amicmd::done;
  refp<runningconfig_iterator> it(new runningconfig_iterator(*table, &session->env));
  parser->storeValues(*it);
  // Set after storeValues, so the session's handle wins over a value typed for that field. The
  // redundant profile in the next line is put in last for the same reason.
  it->row().fromString(runningconfig_iterator::amiptr_fx, std::to_string(session->handle()));
  if (redundant) it->row().fromString(runningconfig_iterator::redundantProfileName_fx, "redundancy");
  // A create that needs a confirmation is tried again once the user agrees, with the same row.
  // Declining ends the command without a further message, since the user knows why; any other
  // result is reported with the iterator's text and not retried.
  while (!it->create()) {
    if (it->result() == CAIRN_CONFIRM_NEEDED && session->confirm()) continue;
    if (it->result() != CAIRN_CONFIRM_NEEDED) refuse(session, it->getErrorText(false));
    return amicmd::failed;
  }
  return amicmd::done;
}

}  // namespace

amicmd::cmdState amicmd_externalize::execute(ami_words& words, ami* session) const {
  return running_config(words, session, "Couldn't find runningConfig table", false);
}

amicmd::cmdState amicmd_redconfig::execute(ami_words& words, ami* session) const {
  return running_config(words, session, "Couldn't find runningconfig table", true);
}

// The objects, in the order of their registration.
namespace {
// Objects in one source file are constructed from top to bottom, so moving a line changes the
// order in which the commands are set up. The attribute records stand earlier in the file and are
// ready when the constructors read them.
const amicmd_enable enable_command{k_enable};
const amicmd_allowCtxEntry allowCtxEntry_command{k_allowCtxEntry};
const amicmd_end end_command{k_end};
const amicmd_quit quit_command{k_quit};
const amicmd_exit exit_command{k_exit};
const amicmd_history history_command{k_history};
const amicmd_redo redo_command{k_redo};
const amicmd_rows rows_command{k_rows};
const amicmd_interactive interactive_command{k_interactive};
const amicmd_externalize externalize_command{k_externalize};
const amicmd_redconfig redconfig_command{k_redconfig};
const amicmd_internalize internalize_command{k_internalize};
const amicmd_savecfg savecfg_command{k_savecfg};
const amicmd_show show_command{k_show};
const amicmd_mode mode_command{k_mode};
const amicmd_no no_command{k_no};
const amicmd_config config_command{k_config};
const amicmd_getkey getkey_command{k_getkey};
const amicmd_getrow getrow_command{k_getrow};
const amicmd_getrowcount getrowcount_command{k_getrowcount};
const amicmd_getfield getfield_command{k_getfield};
const amicmd_monitor monitor_command{k_monitor};
const amicmd_clear clear_command{k_clear};
const amicmd_debug debug_command{k_debug};
const amicmd_getvsname getvsname_command{k_getvsname};
const amicmd_install install_command{k_install};
const amicmd_clilog clilog_command{k_clilog};
}  // namespace

}  // namespace cairn
