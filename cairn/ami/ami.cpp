// The session: its construction and end, and one command line.

#include "cairn/ami/ami.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "cairn/ami/ami_registry.h"
#include "cairn/ami/amidir.h"
#include "cairn/cairn/cairnaudit.h"
#include "ose/ose.h"
#include "utils/login.h"

namespace cairn {

mutex_simple session_mutex;
bool (*ami::readCliDefaults)(ami& session, std::string& error) = nullptr;

namespace {

constexpr uint32_t kNoPosition = 0xFFFFFFFF;

const char* const shellMsg =
    "***************** Warning ************************\n"
    "Execution of commands at the base shell can\n"
    "affect performance of the box and should only\n"
    "be done with supervision of Veyco Support\n"
    "**************************************************\n";

// The command the monitor built-in arms its requests with: the create of
// the monitor's monitor_mgmt_app, placed at "vigil debug alarm".
const char* const AlarmPath = "vigil debug alarm new";

using logout_entry = std::pair<ami::logoutCallback, void*>;

std::multimap<const cairn_env*, logout_entry>& logout_callback_() {
  static std::multimap<const cairn_env*, logout_entry> callbacks;
  return callbacks;
}

// Takes the callbacks of `env` out of the map: they run without the mutex
// held, so that one may register or unregister.
std::vector<logout_entry> take_logout_callbacks(const cairn_env* env) {
  session_mutex.lock();
  auto [from, to] = logout_callback_().equal_range(env);
  std::vector<logout_entry> taken;
  for (auto at = from; at != to; ++at) taken.push_back(at->second);
  logout_callback_().erase(from, to);
  session_mutex.unlock();
  return taken;
}

bool is_word(const refp<token>& w, const char* text) { return cmp_nocase(w->text, text) == 0; }

std::string joined_words(const ami_words& words) {
  std::string text;
  for (const refp<token>& w : words)
    if (!w->text.empty()) text += (text.empty() ? "" : " ") + w->text;
  return text;
}

}  // namespace

// --- Construction and end. The members' initialisers are a session's
// defaults.

ami::ami(const char* user, const std::string& method, const std::string& application, const std::string& device,
         const std::string&, int subscriberId, unsigned long timeout, bool annoy, int pageLength, rline* editor,
         const std::string& profile)
    : message::receiver(true, 0x7FFFFFFF), out(&io, nullptr), env(true, CAIRN_APP_CLI), appOut(out) {
  out.screenRows = pageLength;
  annoyArg = annoy;
  timeoutArg = uint32_t(timeout);
  env.set_profile(user, application, method, device, profile);
  setLoginVSwitch(subscriberId);
  env.switch1 = true;
  io.init();
  if (editor) {
    rl = editor;
    rl->set_annoy(annoy);
    rl->setTimeout(timeout);
  } else {
    rl = rline::create(io, timeout, annoy);
  }
  out.editor = rl;
  publish();
  rl->setTimeout(uint32_t(idleTimeout) * 60);
  readStoredDefaults();
  monitorRequest.alarmCmd = amidir::findCommandByFullPath(AlarmPath);
}

ami::ami() : message::receiver(true, 0x7FFFFFFF), out(&io, nullptr), env(false, CAIRN_APP_CLI), appOut(out) {
  out.enabled = false;  // until the end of the first line
  nonInteractive = noTerminal = true;
  annoyArg = false;
  env.set_profile("batch", "batch", "unknown", "localhost", "systemAdmin");
  io.init();
}

ami::ami(int subscriberId, const std::string& profile)
    : message::receiver(true, 0x7FFFFFFF), out(&io, nullptr), env(false, CAIRN_APP_CLI), appOut(out) {
  nonInteractive = noTerminal = true;
  annoyArg = false;
  env.set_profile("script", "script", "unknown", "localhost", profile);
  setLoginVSwitch(subscriberId);
  env.switch1 = false;
  io.initBatch();
  publish();
  monitorRequest.alarmCmd = amidir::findCommandByFullPath(AlarmPath);
  cmdEcho = false;
}

ami::~ami() {
  cairnaudit(&env, "Logging out", AUDIT_SUCCESS);
  for (const logout_entry& callback : take_logout_callbacks(&env)) callback.first(callback.second);
  if (handle_) ami_registry::remove(handle_);
  closeCliLog();
}

void ami::setLoginVSwitch(int subscriberId) {
  env.subRealm = (uint32_t(uint8_t(subscriberId)) << 24) | (env.subRealm & 0xFFFF);
}

// The session by its handle; the framework calls the two hooks by address.
void ami::publish() {
  handle_ = ami_registry::add(*this);
  const ose::PROCESS self = ose::current_process();
  ose::set_envp(self, ami_registry::kSessionVariable, handle_);
  ose::set_envp(self, ami_registry::kPushHandlerVariable, reinterpret_cast<ose::OSADDRESS>(&cliPushMsgsHandler));
  ose::set_envp(self, ami_registry::kInterruptHandlerVariable,
                reinterpret_cast<ose::OSADDRESS>(&cliUserInterruptHandler));
}

void ami::readStoredDefaults() {
  std::string reason = "no CLI settings table";
  if (readCliDefaults && readCliDefaults(*this, reason)) return;
  message_fmt(7, "cli failed to read default config", "%s", reason.c_str());
}

void ami::logout_register(const cairn_env* e, logoutCallback callback, void* argument) {
  session_mutex.lock();
  logout_callback_().emplace(e, logout_entry{callback, argument});
  session_mutex.unlock();
}

void ami::logout_unregister(const cairn_env* e, logoutCallback callback, void* argument) {
  session_mutex.lock();
  auto [from, to] = logout_callback_().equal_range(e);
  auto at = std::find_if(from, to, [&](const auto& entry) { return entry.second == logout_entry{callback, argument}; });
  if (at != to) logout_callback_().erase(at);
  session_mutex.unlock();
}

// --- One line

token::action ami::rl_to_tkn(int readType) {
  if (readType == rline::completeRequest) return token::completion;
  if (readType == rline::helpRequest) return token::help;
  return token::none;
}

int ami::process(const char* line, int readType, int, int* state) {
  startLine();
  if (sessionEnded && !noTerminal) {
    stdin_reset();
    return 0;
  }
  lineAction = noTerminal ? token::none : rl_to_tkn(readType);
  std::string s = line ? line : "";
  if (!takeLine(s)) return 0;

  const amidir* dir = amidir::getDir(curDir);
  amicmd::cmdState st = amicmd::notFound;
  ami_words words;
  int early = 0;
  if (!token(s, 0, token::action(lineAction), token::plain, false).split(words, ' ')) {
    error("Unable to parse command", kNoPosition, 3);
    st = amicmd::failed;
  } else if (endsEarly(words, early)) {
    if (state) *state = early;
    return early;
  } else if (misplacedNoOrShow(words)) {
    st = amicmd::failed;
  } else {
    runWords(words, dir, st);
  }
  if (state) *state = st;
  lastState = st;
  finishLine(st);
  return st;
}

void ami::startLine() {
  std::fill(std::begin(lineResults), std::end(lineResults), false);
  prefixPending = false;
  monitorFieldName.clear();
  monitorRequest.baseCommand.clear();
  monitorFieldIndex = -1;
}

// The text of the line that the words come from: with the history
// shorthand replaced, and for a help or completion request only what lies
// before the cursor. False for a blank line on the terminal, which only
// empties the editor's line.
bool ami::takeLine(std::string& s) {
  const std::string::size_type pos = s.find_first_not_of(' ');
  unsigned cursor = noTerminal ? kNoPosition : rl->getPos();
  if (pos != std::string::npos) historyShorthand(s, pos, cursor);
  if (lineAction != token::none) {
    if (!noTerminal && pos != std::string::npos) s = cursor > pos ? s.substr(pos, cursor - pos) : "";
    if (lineAction == token::completion) {
      completeRequested = true;
      completed = false;
      choicesShown.clear();
    }
    return true;
  }
  if (pos != std::string::npos || noTerminal) return true;
  rl->erase();
  rl->reset();
  return false;
}

// The lines that end before the command search, with their result: the
// base shell's escape (0), and "no" first in the user mode (21).
bool ami::endsEarly(const ami_words& words, int& result) {
  if (debugMode && words.size() == 1 && lineAction == token::none && is_word(words[0], "shell") && !noTerminal) {
    shellEscape();
    result = 0;
    return true;
  }
  cliLogLine();
  topLevelRun = true;
  noOrShowSeen = false;
  if (accessMode != 1 || words.empty() || !is_word(words[0], "no")) return false;
  complete("");
  print("\nERROR: \"no\" unknown command\n");
  if (rl) rl->newline();
  result = amicmd::failed;
  return true;
}

// "!!" becomes "redo -1", "!" followed by a word "redo " and the word;
// the cursor moves with the text.
void ami::historyShorthand(std::string& s, std::string::size_type pos, unsigned& cursor) {
  if (s[pos] != '!' || pos + 1 >= s.size() || s[pos + 1] == ' ') return;
  if (s[pos + 1] == '!') {
    s.replace(pos + 1, 1, "-1");
    cursor += 1;
  }
  s.replace(pos, 1, "redo ");
  cursor += 4;
}

void ami::shellEscape() {
  if (env.profile != "systemAdmin") {
    print("ERROR: not enough privileges for this command\n");
    return;
  }
  print(shellMsg);
  rl->releaseStdin();
  utils::spawn_new_shell();
  rl->reopenStdin();
  rl->erase();
  rl->reset();
  rl->writeNlCr();
}

// "no" and "show" are commands: after the first word (of a line that does
// not redo an earlier one) they are refused.
bool ami::misplacedNoOrShow(const ami_words& words) {
  if (lineAction != token::none) return false;
  std::string errText;
  for (size_t i = 0; i < words.size(); ++i) {
    const bool no = is_word(words[i], "no");
    if (!no && !is_word(words[i], "show")) continue;
    noOrShowSeen = true;
    if (i > 0 && !is_word(words[0], "redo"))
      errText = no ? "no is a command not a parameter!" : "show is a command not a parameter!";
  }
  if (errText.empty()) return false;
  error(errText, kNoPosition, 3);
  return true;
}

void ami::runWords(ami_words& words, const amidir* dir, amicmd::cmdState& st) {
  if (amidir::runInnerCmdContext(words, this, dir, st, false)) return;
  int result = search(words, 1, st, dir, false, topLevelRun, false);
  if (!result) result = search(words, 1, st, nullptr, false, topLevelRun, !contexts.empty());
  if (!result) {
    if (amidir::helpforTcl(words, this)) {
      st = amicmd::done;
    } else if (!contexts.empty()) {
      error("\"" + joined_words(words) + "\" is not a recognized command", kNoPosition, 3);
    } else {
      amidir::makeErrorMessage(words, this, amicmd::command);
    }
  }
  if (lineAction != token::completion) list_ambiguous(result > 1);
}

int ami::search(ami_words& words, int kind, amicmd::cmdState& st, const amidir* dir, bool dirsOnly, bool topLevel,
                bool builtinsOnly) {
  return amidir::runCommand(words, this, kind, st, dir, dirsOnly, false, topLevel, builtinsOnly);
}

// What follows every line that ran: the request state is dropped, what the
// line queued is reported, the editor and the pager start afresh.
void ami::finishLine(int st) {
  if (!env.internalizing) {
    env.aborted = false;
    ctrlCSeen = false;
    env.clearQuestions();
    env.donepush();
    env.pushText.clear();
  }
  report_errors(st);
  if (lineAction == token::completion) list_completion_choices();
  choices.clear();
  maxChoiceLength = 0;
  list_help();
  if (usageOpen) {
    usageOpen = false;
    newLine();
  }
  if (lineAction == token::none && rl) {
    rl->erase();
    rl->reset();
  }
  if (!completeRequested || (!completed && choicesListed)) {
    out.linesShown = 0;
    out.enabled = true;
  }
  completeRequested = choicesListed = ftpCommand = false;
  // The editor follows the file-transfer mode both ways: "?" inside a word
  // is text only while the session is in it.
  if (rl) rl->ftpMode = cmp_nocase(curDir, "switchServices ftp") == 0;
}

// --- What the query parser and the choices read

std::vector<refp<ami_context>> ami::openContexts() const {
  std::vector<refp<ami_context>> open;
  for (const refp<context>& c : contexts) open.emplace_back(c.get());
  return open;
}

ami_base::command ami::runningCommand() const {
  if (getFieldArmed) return command::getfield;
  if (monitorRequest.armed) return command::monitor;
  if (clearRequest.armed) return command::clear;
  return command::other;
}

std::vector<std::string> ami::completionCandidates() const { return {choices.begin(), choices.end()}; }

}  // namespace cairn
