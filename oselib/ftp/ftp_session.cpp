// The operators' FTP sessions: the directory of the FTP process, the
// session processes that run the actions, and the lines of a session on
// their way to its operator.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cairn/embmgt/em.h"
#include "kosInetApi/ksl.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "oselib/ftp/ftp_main.h"
#include "oselib/ftp/ftp_tables.h"
#include "utils/kalloc.h"
#include "utils/process_variables.h"

namespace oselib::ftp {

namespace {

using cairn::cairn_err;

// These limits matter outside this block too: a working directory of kLcdBytes or more is not
// passed on by arguments_of, and a reply of kServiceClosing makes ftp_session report the session
// as over whatever the action answered.
constexpr ose::OSADDRESS kSessionStack = 4000;
constexpr ose::OSPRIORITY kPriority = 20;
constexpr char kSessionVariable[] = "FTP_ENV";
constexpr char kSessionDirectory[] = "/ftl0/dist";
constexpr uint32_t kServiceClosing = 421;
constexpr size_t kLcdBytes = 100;

// Process id 0 stands for no process and is never looked up; a zombie or an illegal id counts as
// gone.
bool alive(uint32_t pid) { return pid && !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL)); }

void kill_if_alive(uint32_t pid) {
  if (alive(pid)) ose::kill_proc(pid);
}

// The pointer is put into the process environment by create_action, so each session process finds
// its own connection without touching the directory's map. Callers test the result for null.
ftp_connection* own_session() {
  return reinterpret_cast<ftp_connection*>(ose::get_envp(ose::current_process(), kSessionVariable));
}

// The argument vector of a command: entry 0 unused, then the values; none
// when the command runs without a call.
std::optional<std::vector<std::string>> arguments_of(FtpCommand::Arguments kind,
                                                     const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> argv{""};
  for (const std::optional<std::string>& v : values) {
    // The first missing value ends the vector. With allOrNone it cancels the call; otherwise the
    // values after the gap are dropped, so "a", none, "b" gives argc 2 with only "a".
    if (!v) {
      if (kind == FtpCommand::Arguments::allOrNone) return std::nullopt;
      break;
    }
    argv.push_back(*v);
  }
  // An open without a host makes no call, and run_action turns that into kFtpSessionOver, where
  // the other kinds answer 0.
  if (kind == FtpCommand::Arguments::open && argv.size() < 2) return std::nullopt;
  // lcd without a directory gets the current one as its argument. A path of up to 99 characters is
  // passed on; an empty or longer one means no call.
  if (kind == FtpCommand::Arguments::lcd && argv.size() < 2) {
    const std::string here = ose::getcwd();
    if (here.empty() || here.size() >= kLcdBytes) return std::nullopt;
    argv.push_back(here);
  }
  return argv;
}

}  // namespace

// --- The actions

int32_t FtpAction::run_action(ftp_connection& c) const {
  // The vector built here owns the strings; argv below only points into them, so args has to
  // outlive the operation.
  const std::optional<std::vector<std::string>> args = arguments_of(command_.arguments, values_);
  const bool opens = command_.arguments == FtpCommand::Arguments::open;
  if (!args) return opens ? kFtpSessionOver : 0;
  std::vector<const char*> argv;
  for (const std::string& a : *args) argv.push_back(a.c_str());
  const int answer = command_.operation(c, int(argv.size()), argv.data());
  // The wait keeps the status from going back while the data process still runs, so the next
  // action cannot start in the middle of a transfer.
  if (command_.transfer) ftpi_wait_datadone(c);
  // An open that answers 0 ends the session, since no connection is left to work on. With any
  // other action 0 is handed on as a plain status.
  if (command_.ends || (opens && answer == 0)) return kFtpSessionOver;
  return answer;
}

// Entry of a session process. It serves one run signal at a time and returns the same buffer to
// its sender with the status filled in, so answering needs no allocation that could fail.
void ftp_session() {
  ose::chdir(kSessionDirectory);
  static const ose::SIGSELECT kRun[] = {1, FTP_RUN_ACTION_SIG};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kRun);
    ftp_connection* c = own_session();
    // This start value stays when there is no connection or no action, so the requester is still
    // answered and told that the session is over.
    int32_t status = kFtpSessionOver;
    if (c && c->action) {
      status = c->action->run_action(*c);
      if ((c->reply & 0xFFFF) == kServiceClosing) status = kFtpSessionOver;
    }
    ose::put32(sig, kFtpActionStatus, uint32_t(status));
    ose::send(&sig, ose::sender(&sig));
  }
}

// --- The directory

FtpGlobalTable::~FtpGlobalTable() {
  while (!sessions_.empty()) delete_env(sessions_.begin()->first);
}

ftp_connection* FtpGlobalTable::find_env(uint32_t key) const {
  const auto s = sessions_.find(key);
  return s == sessions_.end() ? nullptr : s->second;
}

// Asking again for a known key returns the existing session and leaves its agent as it was. The
// attach signal is allocated first, so a failure there leaves nothing to undo.
ftp_connection* FtpGlobalTable::create_env(uint32_t key, uint32_t agent) {
  if (ftp_connection* existing = find_env(key)) return existing;
  ose::SIGNAL* ended = utils::kalloc(kFtpMgmtAttachBytes, FTP_MGMT_ATTACH_SIG);
  if (!ended) return nullptr;
  auto* c = new ftp_connection;
  c->verbose = kFtpEveryLine;
  c->mgmt_app = key;
  c->agent = agent;
  c->lines = [](const char* text) { sendPushMessage(text, cairn::CAIRN_APP_MESSAGES); };
  // The key doubles as the process id of the management application: the kernel delivers this
  // signal once that process has ended.
  c->mgmt_attach = ose::attach(&ended, key);
  sessions_[key] = c;
  return c;
}

// The order matters. The attaches are withdrawn before the kills, so ending the session process
// here does not report itself. The action and the connection are freed only after the processes
// that use them are killed. An unknown key is ignored.
void FtpGlobalTable::delete_env(uint32_t key) {
  ftp_connection* c = find_env(key);
  if (!c) return;
  for (uint32_t* ref : {&c->mgmt_attach, &c->session_attach})
    if (*ref) ose::detach(ref);
  kill_if_alive(c->data_process);
  kill_if_alive(c->session_proc);
  // A killed process closes no socket of its own.
  ftp_close_sockets(*c);
  if (c->data >= 0) kosInetApi::ksl_close(c->data);
  actions_.erase(key);
  sessions_.erase(key);
  delete c;
}

ftp_connection* FtpGlobalTable::session_of(uint32_t pid, bool data_too) const {
  // Id 0 has to be turned away first: a session without a running data process holds 0 in these
  // fields and would match.
  if (!pid) return nullptr;
  const auto s = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& kv) {
    const ftp_connection& c = *kv.second;
    return c.session_proc == pid || (data_too && (c.data_process == pid || c.last_data_process == pid));
  });
  return s == sessions_.end() ? nullptr : s->second;
}

// Builds a session in full before its process runs: directory entry, process, attach, environment,
// start. A key that already has a session is refused, unlike in create_env.
cairn_err FtpGlobalTable::create_action(uint32_t key, uint32_t agent) {
  if (find_env(key)) return cairn::CAIRN_CMD_FAILED;
  ftp_connection* c = create_env(key, agent);
  if (!c) return cairn::CAIRN_RESOURCE_LIMIT;
  ose::SIGNAL* ended = utils::kalloc(kFtpSignalBytes, FTP_SESSION_ATTACH_SIG);
  char name[32];
  // Key 0x1a2b gives "ftpSession:0x1a2b"; the longest name takes 21 characters and fits.
  std::snprintf(name, sizeof name, "ftpSession:0x%x", unsigned(key));
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS pid = ended ? ose::create_process(ose::OS_PRI_PROC, name, ftp_session, kSessionStack, kPriority, 0,
                                                       ose::get_bid(self), nullptr, 0, 0)
                                 : 0;
  // Without the attach signal no process is created, so both failures end here. The unused signal
  // is freed and delete_env removes the entry made above, leaving the key free for another try.
  if (!pid) {
    if (ended) ose::free_buf(&ended);
    delete_env(key);
    return cairn::CAIRN_RESOURCE_LIMIT;
  }
  c->session_attach = ose::attach(&ended, pid);
  c->session_proc = pid;
  c->busy = 0;
  // The created process does not run until start, so the variables are in place before ftp_session
  // first looks for its connection.
  ose::set_envp(pid, kSessionVariable, reinterpret_cast<ose::OSADDRESS>(c));
  for (const char* variable : {"VAZI_SUBSCRIBER", "VAZI_REALM", "OSE_FTP_PORT"})
    utils::copy_process_variable(self, pid, variable);
  ose::start(pid);
  return cairn::CAIRN_SUCCESS;
}

// Hands an action to the session process and returns without waiting for it. Only one action may
// be out per session; a second one is refused while busy is set.
cairn_err FtpGlobalTable::fork_action(uint32_t key, std::unique_ptr<FtpAction> action) {
  ftp_connection* c = find_env(key);
  if (!c) return cairn::CAIRN_CMD_FAILED;
  if (c->busy) return cairn::CAIRN_RESOURCE_IN_USE;
  ose::SIGNAL* run = utils::kalloc(kFtpSignalBytes, FTP_RUN_ACTION_SIG);
  // Nothing has been changed yet at this point, so running out of memory leaves the session idle
  // and usable.
  if (!run) return cairn::CAIRN_RESOURCE_LIMIT;
  // The raw pointer is taken before the move empties the unique_ptr. Storing the new action
  // destroys the previous one, which is no longer running because busy was 0.
  c->action = action.get();
  actions_[key] = std::move(action);
  c->busy = 1;
  ose::send(&run, c->session_proc);
  return cairn::CAIRN_APP_MESSAGES;
}

// --- The lines

cairn_err FtpGlobalTable::pushMessage(uint32_t agent, uint32_t key, const char* text, uint32_t sender, uint32_t code) {
  // The agent's answer is also the way an interrupt comes back: on CAIRN_CONTROL_C only the data
  // process of the sender's session is killed, which stops the transfer but keeps the session. The
  // sender may be the session process or a data process.
  const cairn_err answer = cairn::em_appPushMessage(agent, ose::PROCESS(key), text, cairn_err(code), 0);
  if (answer == cairn::CAIRN_CONTROL_C)
    if (ftp_connection* c = session_of(sender, true)) kill_if_alive(c->data_process);
  return answer;
}

// Runs in the process that produced the line and passes it to the main process with the agent and
// key needed for delivery. Without a session, a main process or a buffer the line is dropped
// silently.
void FtpGlobalTable::sendPushMessage(const char* text, uint32_t code) {
  const ftp_connection* c = own_session();
  const auto main = ose::PROCESS(ftp_get_ftp_main_pid());
  if (!c || !main) return;
  ose::SIGNAL* line = utils::kalloc(kFtpSignalBytes, FTP_PUSH_MESSAGE_SIG);
  if (!line) return;
  auto* bytes = reinterpret_cast<uint8_t*>(line);
  // Everything after the signal number is cleared, so a text cut at kTextBytes - 1 still ends in
  // NUL and no old buffer contents travel along.
  std::memset(bytes + 4, 0, kFtpSignalBytes - 4);
  ose::put32(line, push_line::kAgent, c->agent);
  ose::put32(line, push_line::kKey, c->mgmt_app);
  std::strncpy(reinterpret_cast<char*>(bytes + push_line::kText), text, push_line::kTextBytes - 1);
  ose::put32(line, push_line::kResult, code);
  ose::send(&line, main);
}

// A formatted line longer than the text field is cut to fit, with its NUL kept.
void ftpPushMessage_c(const char* format, ...) {
  char text[push_line::kTextBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  FtpGlobalTable::sendPushMessage(text, cairn::CAIRN_APP_MESSAGES);
}

}  // namespace oselib::ftp
