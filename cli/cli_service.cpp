// The CLI shell service: a session process per login, over the
// authentication process and a Tcl shell.

#include "cli/cli_service.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "appmgr/signals/shell_signals.h"
#include "authentication/auth_api.h"
#include "cairn/ami/ami.h"
#include "cairn/ami/ami_tcl.h"
#include "cairn/ami/metadata_api.h"
#include "cairn/ami/version_tables.h"
#include "cairn/authorization/profile_mgr.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/smdb/smdb_table.h"
#include "cli/tcl_shell.h"
#include "metadata_watch.h"
#include "session_events.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/cli_shell.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/login.h"
#include "utils/shell.h"

namespace cli {
namespace {

using namespace authentication;

constexpr ose::OSADDRESS kSessionStack = 65536;
// Where the service puts the requester when it passes the request on to
// the session process (a word the request leaves unused).
constexpr size_t kRequester = 4;

// The termination codes of a session's end.
constexpr int kUserRequest = 1, kLostCarrier = 2, kIdleTimeout = 4;

// How long a login waits at most for the first build of the table
// commands, and how often it looks.
constexpr ose::OSTIME kFirstBuildWait = 120000, kFirstBuildLook = 50;

ose::PROCESS g_service = 0;  // the service's process, the only sender of requests to sessions
uint32_t g_sessions = 0;     // sessions made, for their names

// Whether each text of the request ends within its field.
bool well_formed(ose::SIGNAL** request) {
  if (ose::sigsize(request) < kNewSessionBytes) return false;
  return ose::text_length(*request, kSessionTerminal, kSessionTerminalBytes) < kSessionTerminalBytes &&
         ose::text_length(*request, kSessionUser, kSessionTextBytes) < kSessionTextBytes &&
         ose::text_length(*request, kSessionPassword, kSessionTextBytes) < kSessionTextBytes;
}

void drop(ose::SIGNAL** sig, const char* why) {
  utils::dbgprintf("cli: signal 0x%x from 0x%x dropped: %s\n", unsigned(ose::get32(*sig, 0)),
                   unsigned(ose::sender(sig)), why);
  OPENSSL_cleanse(*sig, ose::sigsize(sig));
  ose::free_buf(sig);
}

void open_terminal(const char* device) {
  for (int fd = 0; fd < 3; ++fd) ose::close(fd);
  ose::open(device, ose::EFS_O_RDONLY);
  ose::open(device, ose::EFS_O_WRONLY);
  ose::open(device, ose::EFS_O_WRONLY);
}

void say(const char* text) { ose::write(1, text, std::strlen(text)); }

// What one login asked for, off the request.
struct Login {
  ose::PROCESS requester = 0;
  char terminal[kSessionTerminalBytes] = {};
  char user[kSessionTextBytes] = {};
  char password[kSessionTextBytes] = {};
  uint32_t address = 0, port = 0;

  explicit Login(ose::SIGNAL* request) {
    requester = ose::get32(request, kRequester);
    std::memcpy(terminal, reinterpret_cast<const char*>(request) + kSessionTerminal, sizeof terminal);
    std::memcpy(user, reinterpret_cast<const char*>(request) + kSessionUser, sizeof user);
    std::memcpy(password, reinterpret_cast<const char*>(request) + kSessionPassword, sizeof password);
    address = ose::get32(request, kSessionAddress);
    port = ose::get32(request, kSessionPort);
  }
  ~Login() { OPENSSL_cleanse(password, sizeof password); }
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
};

// The order of the login, authenticated: null when the user may not log in.
authRequestOrderV1* authenticate(Login& login) {
  authRequestOrderV1* order = authApi_ReqOrder_Create();
  if (!order) return nullptr;
  const bool filled = authApi_ReqOrder_EditUser(order, login.user) == 1 &&
                      authApi_ReqOrder_EditPassword(order, login.password) == 1 &&
                      authApi_ReqOrder_SetDevInfo(order, login.terminal) == 1 &&
                      authApi_ReqOrder_SetIpInfo(order, login.address, login.port) == 1;
  OPENSSL_cleanse(login.password, sizeof login.password);
  if (filled && authApi_ReqOrder_AuthUserSession(order) == 1) return order;
  authApi_ReqOrder_Delete(order);
  return nullptr;
}

// The variables from which the session takes its user (ami_Init).
void set_session_variables(const authRequestOrderV1& order) {
  const ose::PROCESS self = ose::current_process();
  ose::set_env(self, "CAIRNAUTH_RO_DATA_USER", order.user);
  ose::set_env(self, "CAIRNAUTH_RO_DATA_APP", order.appType);
  ose::set_env(self, "CAIRN_AUTH_RO_DATA_DEV", order.device);
  ose::set_env(self, "CAIRN_AUTH_RO_DATA_METH", "local");
  ose::set_env(self, "CAIRN_AUTH_RO_DATA_PROFILE", order.profile);
  ose::set_env(self, "CAIRN_AUTH_RO_DATA_SUBSCRIBERID", std::to_string(order.vSwitch).c_str());
}

int termination_code(int ended) {
  if (ended == -1) return kIdleTimeout;
  return ended == 0 ? kUserRequest : kLostCarrier;
}

// The accounting of a started session closed with `code`, the order gone.
void end_accounting(authRequestOrderV1* order, int code) {
  authApi_ReqOrder_EditTermCode(order, code);
  authApi_ReqOrder_ActgStop(order);
  authApi_ReqOrder_Delete(order);
}

// A login served while the service builds the commands of the broker's
// metadata the first time gets its prompt once they are built: a line
// typed at once finds them (a broker that never answers holds it
// kFirstBuildWait at most).
void await_table_commands() {
  for (ose::OSTIME waited = 0; first_build_running() && waited < kFirstBuildWait; waited += kFirstBuildLook)
    ose::delay(kFirstBuildLook);
}

void run_session(Login& login) {
  open_terminal(login.terminal);
  authRequestOrderV1* order = authenticate(login);
  if (!order) {
    say(kLoginRefused);
    return;
  }
  authApi_ReqOrder_ActgStart(order);
  // An authenticated user whose profile may not log in on its vSwitch gets
  // no session; the accounting records why.
  if (const int refused = cairn::profileMgr::loginTermCode(order->profile, order->vSwitch)) {
    end_accounting(order, refused);
    say(kLoginRefused);
    return;
  }
  set_session_variables(*order);
  await_table_commands();
  watch_session_events();
  int ended = -ESRCH;
  if (auto shell = tcl_shell::forLogin()) ended = shell->run();
  forget_session_events();
  end_accounting(order, termination_code(ended));
}

// The body of a session process: the request from the service, the
// requester told, the session.
void session_main() {
  const ose::SIGSELECT selection[] = {1, kNewSession};
  ose::SIGNAL* request = ose::receive_from(ose::OS_NO_TIMEOUT, selection, g_service);
  Login login(request);
  OPENSSL_cleanse(request, ose::sigsize(&request));
  ose::free_buf(&request);
  ose::SIGNAL* made = ose::alloc(4, kNewSession);
  ose::send(&made, login.requester);
  run_session(login);
}

void new_session(ose::SIGNAL** request) {
  if (!well_formed(request)) return drop(request, "not a new-session request");
  const std::string name = "cli/" + std::to_string(g_sessions++);
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS session = ose::create_process(ose::OS_PRI_PROC, name.c_str(), session_main, kSessionStack,
                                                   ose::get_pri(self), 0, 0, nullptr, 0, 0);
  ose::put32(*request, kRequester, ose::sender(request));
  ose::start(session);
  ose::send(request, session);
}

// The new-session requests through the dispatcher, also while the process
// waits for the broker.
int new_session_requested(ose::SIGNAL* sig, uint32_t) {
  new_session(&sig);
  return 1;
}
const utils::dispatch_map_s kServiceMap[] = {{kNewSession, new_session_requested}};

constexpr ose::SIGSELECT kShellGone = 0x16F0;  // attach: the daemon or the command process ended

// The level of the events shown to the sessions (cliEventFilterLevel), one
// for the module; off until the CLI settings set it.
constexpr int kEventsOff = 1;
std::atomic<int> g_eventLevel{kEventsOff};
const CliEventFilter kEventFilter = {[] { return g_eventLevel.load(); }, [](int level) { g_eventLevel = level; }};

// The tables the service's process owns: the software versions on flash.
struct OwnTables {
  explicit OwnTables(cairn::em_Lib* agent)
      : versions(agent, cairn::OWNER, cairn::kDefaultSubRealm), installs(agent, cairn::OWNER, cairn::kDefaultSubRealm) {
    versions.registerRows();
    installs.registerRows();
  }
  cairn::softwareVersion_iterator versions;
  cairn::softwareInstall_iterator installs;
};

}  // namespace

void start_console_login() {
  open_terminal("/tty");
  ose::FdInfo console;
  if (ose::efs_examine_fd(0, &console) != 0) return;
  const ose::PROCESS login = ose::create_process(ose::OS_PRI_PROC, "login/tty", utils::kos_login, kSessionStack,
                                                 ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
  ose::efs_clone(login);
  for (int fd = 0; fd < 3; ++fd) ose::close(fd);
  ose::SIGNAL* go = ose::alloc(8, utils::kLoginStart);
  ose::put32(go, 4, 0);  // no end
  ose::send(&go, login);
  ose::start(login);
}

int run_shell_command(const char* text, const char* caller) {
  if (!text || std::strlen(text) >= appmgr::kShelldPathBytes) return ose::BSD_EINVAL;
  const ose::PROCESS daemon = utils::find_shell_daemon();
  if (!daemon) return ose::BSD_EIO;
  utils::dbgprintf("cli: %s runs \"%s\"\n", caller ? caller : "?", text);
  ose::SIGNAL* request = ose::alloc(appmgr::kShelldExecuteBytes, appmgr::SHELLD_EXECUTE);
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, appmgr::kShelldExecuteBytes - 4);
  ose::put_text(request, appmgr::kShelldLine, appmgr::kShelldPathBytes, text);
  ose::SIGNAL* gone = ose::alloc(4, kShellGone);
  ose::OSATTREF ref = ose::attach(&gone, daemon);
  ose::send(&request, daemon);
  const ose::SIGSELECT answers[] = {2, appmgr::SHELLD_EXECUTE_REPLY, kShellGone};
  ose::SIGNAL* reply = ose::receive_from(ose::OS_NO_TIMEOUT, answers, daemon);
  if (ose::get32(reply, 0) == kShellGone) {
    ose::free_buf(&reply);
    return ose::BSD_EIO;
  }
  ose::detach(&ref);
  const bool whole = ose::sigsize(&reply) >= appmgr::kShelldExecuteReplyBytes;
  const int status = whole ? int(ose::get32(reply, appmgr::kShelldStatus)) : ose::BSD_EIO;
  const ose::PROCESS command = whole ? ose::get32(reply, appmgr::kShelldProcess) : 0;
  ose::free_buf(&reply);
  if (status != 0 || !command) return status ? status : ose::BSD_EIO;
  // The command runs to its end before the session goes on.
  ose::SIGNAL* ended = ose::alloc(4, kShellGone);
  ose::attach(&ended, command);
  const ose::SIGSELECT end[] = {1, kShellGone};
  ended = ose::receive_from(ose::OS_NO_TIMEOUT, end, command);
  ose::free_buf(&ended);
  return 0;
}

void cli_main() {
  g_service = ose::current_process();
  // The sessions make rows of the tables linked in; no broker lays them out here.
  cairn::smdb_table::init_all_offsets();
  // The command modes of the tree linked in, and with them the reserved
  // words that a session's procs may not take; the running configuration's
  // records bind to the tree's commands, those the metadata brings too.
  cairn::ami::initInterpreter();
  cairn::shCmd = run_shell_command;
  cli_CliEvent_RegisterFilter(&kEventFilter);
  register_session_events();
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* names = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE ||
      utils::ezns_Init(&names, dispatcher) != utils::EZNS_DONE ||
      utils::ezns_RegisterName(names, CAIRN_SHELL_SERVICE) != utils::EZNS_DONE) {
    utils::dbgprintf("cli: cannot publish %s\n", CAIRN_SHELL_SERVICE);
    ose::kill_proc(g_service);
  }
  // A wait for the broker serves the process's signals through its dispatcher.
  ose::set_envp(g_service, utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(dispatcher));
  uint32_t service = 0;
  utils::dispatch_Register(dispatcher, kServiceMap, std::size(kServiceMap), &service, 0);
  watch_metadata(dispatcher);
  const uint32_t agent = cairn::em_InitWithEzns(dispatcher, names, 0, nullptr);
  if (!agent) {
    utils::dbgprintf("cli: no management agent\n");
    ose::kill_proc(g_service);
  }
  OwnTables tables(cairn::em_Lib::fromHandle(agent));
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
    cairn::metaDataProcessUpdates();
  }
}

}  // namespace cli
