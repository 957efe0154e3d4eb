// The functions of the Tcl shell's glue.

#include "cairn/ami/ami_shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "cairn/ami/ami.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/platform/ppc/kos_io.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace cairn {

const loadmod::EventRecord tcl_evt_finalized = loadmod::evt_record(0x4A0000, 5, "");

namespace {

constexpr ose::OSTIME kCtrlCAnswerWait = 5000;
constexpr ose::OSTIME kFinalizeWait = 60000, kFinalizePoll = 1000;
constexpr int kTerminalPageLength = 24;
constexpr int kDefaultWidth = 79;
constexpr const char* kApplication = "veycoAppSwitch";
// The results of process the shell tells apart.
constexpr int kShellDone = 2, kShellEmptyResult = 999, kShellCtrlC = 10;

// A process variable's text; `missing` when it is not set.
std::string variable(const char* name, const char* missing = "null") {
  char* value = ose::get_env(ose::current_process(), name);
  if (!value) return missing;
  std::string text = value;
  ose::free_buf(&value);
  return text;
}

bool is_set(const char* name) {
  char* value = ose::get_env(ose::current_process(), name);
  if (!value) return false;
  ose::free_buf(&value);
  return true;
}

// A malloc'd copy, for the glue to free.
char* copy_out(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void replace_out(char** out, const std::string& text) {
  std::free(*out);
  *out = copy_out(text);
}

bool on_the_console() {
  ose::FdInfo input;
  return ose::efs_examine_fd(0, &input) == 0 && input.device == "/tty";
}

}  // namespace

int ami_Init(ami** out) {
  *out = nullptr;
  const std::string application = std::string(kApplication).substr(0, std::string(kApplication).find('.'));
  if (is_set("SCRIPT_MODE")) {
    *out = new ami(std::atoi(variable("SCRIPT_MODE").c_str()), "vSwitchAdmin");
  } else if (is_set("CAIRNAUTH_RO_DATA_USER")) {
    const std::string vSwitch = variable("CAIRN_AUTH_RO_DATA_SUBSCRIBERID");
    *out = new ami(variable("CAIRNAUTH_RO_DATA_USER").c_str(), variable("CAIRN_AUTH_RO_DATA_METH"),
                   variable("CAIRNAUTH_RO_DATA_APP"), variable("CAIRN_AUTH_RO_DATA_DEV"), application,
                   vSwitch == "null" ? 0 : std::atoi(vSwitch.c_str()), 0, true, kTerminalPageLength, nullptr,
                   variable("CAIRN_AUTH_RO_DATA_PROFILE"));
  } else if (on_the_console()) {
    // Only the box console may run without a login: anywhere else an
    // unauthenticated process would get every right.
    *out = new ami("KX10", "password", "console", "localhost", application, 0, 0, true, kTerminalPageLength, nullptr,
                   "systemAdmin");
  } else {
    return -1;
  }
  return 0;
}

int ami_Cleanup(ami* session) {
  if (!session) return 0;
  session->io.shutdown();
  delete session;
  return 0;
}

void ami_setTclamiInterp(ami* session, Tcl_Interp* interp) {
  if (session) session->tclInterp = interp;
}

int ami_ProcessCmd(ami* session, const char* line, int readType, int extra, int* state) {
  switch (session->process(line, readType, extra, state)) {
    case 0: return kShellDone;
    case 27: return kShellEmptyResult;
    case amicmd::ctrlC: return kShellCtrlC;
    default: return 0;
  }
}

const char* ami_wasThereAGet(ami* session) {
  const std::string* results[] = {&session->keyResult, &session->rowResult, &session->rowCountResult,
                                  &session->fieldResult, &session->modeResult};
  for (unsigned r = 0; r < 5; ++r)
    if (std::exchange(session->lineResults[r], false)) return results[r]->c_str();
  return nullptr;
}

char* ami_GetToken(const char* line, int index) {
  if (!line || index < 0) return nullptr;
  std::string text = line;
  std::replace_if(
      text.begin(), text.end(), [](char c) { return std::strchr("();{}", c) && c; }, ' ');
  std::istringstream words(text);
  std::string word;
  for (int at = 0; words >> word; ++at)
    if (at == index) return copy_out(word);
  return nullptr;
}

bool ami_isProcConflicting(ami* session, const char* name) {
  std::string word = name ? name : "";
  return session && session->findReservedWord(word);
}

bool checkForFtpCommands(const char* word) {
  static const char* const ftpWords[] = {"open", "close", "ls", "mkdir", "pwd", "rename", "rmdir", "cd", "binary"};
  return word && std::any_of(std::begin(ftpWords), std::end(ftpWords),
                             [word](const char* w) { return std::strcmp(w, word) == 0; });
}

int ami_GetInput(ami* session, char** out, int kind, bool continuation) {
  if (!(continuation && kind == rline::lineDone)) session->setPrompt();
  rline& editor = *session->rl;
  const rline::type got = editor.readLine(true, rline::type(kind), continuation);
  std::string line = editor.getLine();
  switch (got) {
    case rline::none: editor.erase(); return 0;
    case rline::interrupted: return -EIO;
    case rline::timedOut: session->out.paginate("Exiting due to timeout\n"); return -1;
    case rline::timeoutWarning: return 0;
    case rline::inputClosed:
      session->sessionEnded = true;
      editor.quit();
      return -ESRCH;
    case rline::inputEnded: line = line.empty() ? "end" : line + "\n"; break;
    default: break;
  }
  session->out.linesShown = 0;
  session->out.enabled = true;
  replace_out(out, line);
  return got;
}

const char* ami_GetPrompt(ami* session) { return session->getPrompt(); }

int ami_addHistory(ami* session, int kind, const char* text) {
  if (ami_isHelp(kind) || !session->rl) return 0;
  if (text)
    session->rl->push(text);
  else
    session->rl->push_cmd();
  return 0;
}

int ami_GetHistory(ami* session, int number, const char* prefix, char** out) {
  if (!session) return -1;
  std::free(*out);
  *out = nullptr;
  if (!session->rl || session->rl->lines().empty()) {
    *out = copy_out("No previous commands exist");
    return -1;
  }
  history& h = *session->rl;
  std::string line = number == 0 && prefix ? prefix : "";
  const bool found = number > 0   ? h.getbynum(unsigned(number), line)
                     : number < 0 ? h.getbynumoffset(number, line)
                                  : h.getprevbystring(line);
  if (!found) {
    *out = copy_out((number ? std::to_string(number) : std::string(prefix ? prefix : "")) + ": Event not found");
    return -1;
  }
  *out = copy_out(line);
  session->out.paginate("  (" + line + ")\n");
  return 1;
}

void ami_newLine(ami* session) {
  if (session->rl) session->rl->newline();
}

bool ami_isHelp(int kind) { return kind == rline::completeRequest || kind == rline::helpRequest; }
bool ami_isExecute(int kind) { return kind == rline::lineDone; }

void ami_printOut(ami* session, const char* text) { session->out.paginate(text); }
bool ami_isSystemAdmin(ami* session) { return session->env.profile == "systemAdmin"; }
bool ami_hasDiskModifyAccess(ami* session) {
  return session->env.profile != "systemOperator" && session->env.profile != "vSwitchOperator";
}
bool ami_profileIsSystemAdmin(ami* session) { return ami_isSystemAdmin(session); }
bool ami_isQuitFlag(ami* session) { return session && session->sessionEnded; }
bool ami_isEchoEnabled(ami* session) { return session->cmdEcho; }
void ami_setCmdEcho(ami* session, bool on) { session->cmdEcho = on; }
int ami_getDebugMode(ami* session) { return session && session->debugMode ? 1 : 0; }
bool ami_isFtpMode(ami* session) { return session->isFtpMode(); }
bool ami_getVswitchName(ami* session) { return session->findVsName() != amicmd::done; }

void ami_clearResetInputLine(ami* session) {
  if (session) session->clearResetInputLine();
}

bool ami_isContinueOutput(ami* session, int& lines) { return session->out.promptToContinue(lines); }
int ami_getLineWrap(ami* session) { return session->rl ? session->rl->getWidth() : kDefaultWidth; }

void ami_logTclOutput(ami* session, const char* text) {
  if (!session->logFile) return;
  ose::fputs(text, session->logFile);
  ose::fflush(session->logFile);
}

const char* ami_GetString(ami* session) {
  const char* text = session->rl->readString();
  session->out.linesShown = 0;
  session->out.enabled = true;
  return text;
}
bool ami_isSerial(ami* session) { return session->env.device.find("tty") != std::string::npos; }

bool ami_checkForCtrlC() {
  if (is_set("SCRIPT_OUT")) return false;
  ose::FdInfo input;
  if (ose::efs_examine_fd(0, &input) != 0 || !input.server) return false;
  ose::SIGNAL* query = ose::alloc(16, ose::term::kCtrlCQuery);
  ose::put32(query, 4, input.handle);
  ose::put32(query, 8, 0);
  ose::put32(query, 12, 0);
  // Watched while it answers: a server that is gone answers never.
  ose::OSATTREF watch = ose::attach(nullptr, input.server);
  ose::send(&query, input.server);
  const ose::SIGSELECT answers[] = {3, ose::term::kCtrlCReply, kos_io::kServerGone, ose::OS_ATTACH_SIG};
  ose::SIGNAL* answer = ose::receive_from(kCtrlCAnswerWait, answers, input.server);
  if (answer && ose::get32(answer, 0) != ose::term::kCtrlCReply) ose::kill_proc(ose::current_process());
  ose::detach(&watch);
  if (!answer) return false;
  // A terminal the server no longer knows has nobody left to wait for.
  const bool pressed = ose::sigsize(&answer) >= 16 && (ose::get32(answer, 12) == 1 || ose::get32(answer, 8) != 0);
  ose::free_buf(&answer);
  return pressed;
}

void attach_to_confm(ami* session) {
  if (!session || is_set("SCRIPT_OUT")) return;
  ose::FdInfo input;
  if (ose::efs_examine_fd(0, &input) != 0) return;
  if (!input.server) ose::kill_proc(ose::current_process());
  if (session->scriptOutAttached) return;
  ose::SIGNAL* gone = ose::alloc(4, kos_io::kServerGone);
  ose::attach(&gone, input.server);
  session->scriptOutAttached = true;
}

bool ami_sendFmWait() {
  ose::FdInfo input;
  if (ose::efs_examine_fd(0, &input) != 0 || !input.server) return true;
  ose::SIGNAL* wait = ose::alloc(20, ose::term::kWait);
  ose::put32(wait, 4, 0);
  ose::put32(wait, 8, input.handle);
  ose::put32(wait, 12, 1);
  ose::put32(wait, 16, 0);
  ose::send(&wait, input.server);
  return false;
}

bool ami_checkForFinalizeSig(bool wait) {
  ose::PROCESS manager = 0;
  ose::hunt(evtMgr::kEvtMgrProcess, 0, &manager, nullptr);
  const ose::OSTIME limit = wait ? kFinalizeWait : kFinalizePoll;
  const ose::SIGSELECT events[] = {1, evtMgr::EVT_MGR_EVENT};
  const ose::OSTICK start = ose::get_ticks();
  for (ose::OSTICK waited = 0; waited <= limit; waited = ose::get_ticks() - start) {
    ose::SIGNAL* sig = ose::receive_w_tmo(limit - waited, events);
    if (!sig) break;
    const bool finalized = manager && ose::sender(&sig) == manager && ose::sigsize(&sig) >= loadmod::EVT_OFF_ID + 4 &&
                           ose::get32(sig, loadmod::EVT_OFF_ID) == tcl_evt_finalized.id;
    if (finalized) {
      ose::free_buf(&sig);
      return true;
    }
    if (cli::cli_CliEvent_DefaultHandler(sig, nullptr)) continue;
    utils::dbgprintf("ami_checkForFinalizeSig: event signal of 0x%x dropped\n", unsigned(ose::sender(&sig)));
    ose::free_buf(&sig);
  }
  return !wait;
}

void ami_TclSigFinalize() { loadmod::genevent(&tcl_evt_finalized); }

}  // namespace cairn
