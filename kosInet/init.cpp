// The service's start from the socket layer, its monitor and its error
// handlers.

#include <cstdlib>
#include <string>

#include "bsdsocket/init/bsd_if.h"
#include "bsdsocket/init/bsd_init.h"
#include "kosInet/kosInet.h"
#include "kosInet_impl.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/layer/layer_util.h"
#include "utils/proc.h"

namespace kosInet {

using strata::DBGPRINTF;

namespace detail {

std::string realm_text() {
  // get_env hands back a buffer that belongs to the caller, so the text is copied into the string
  // before the buffer is freed. A block without the variable counts as realm "0".
  char* text = ose::get_env(ose::get_bid(ose::current_process()), "REALM");
  std::string realm = text ? text : "0";
  if (text) ose::free_buf(&text);
  return realm;
}

// The realm is read afresh on every call, so "REALM" must be in the block first: with "REALM" at
// "3", base "kslSock" gives "kslSock:0.3".
std::string service_name(const char* base) { return std::string(base) + ":" + kSubscriber + "." + realm_text(); }

ose::PROCESS pid_variable(const char* name) { return ose::PROCESS(ose::get_envp(ose::current_process(), name)); }

Name own_name() {
  Name n;
  utils::get_proc_name(0, n.text, sizeof n.text);
  return n;
}

}  // namespace detail

using namespace detail;

namespace {

constexpr char kParent[] = "PARENT_PID";
constexpr char kMonitorRef[] = "MON_PROC_ATTACH_REF";
constexpr char kMonitorPid[] = "MON_PROC_PID";

ose::PROCESS own_block() { return ose::get_bid(ose::current_process()); }

// Creates a process of the service in the caller's block, watched by the
// caller, its parent: not started yet.
ose::PROCESS create_child(const char* base, ose::OSENTRYPOINT entry, ose::OSERRH handler, ose::OSATTREF* ref) {
  const std::string name = service_name(base);
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name.c_str(), std::move(entry), kStackSize, kPriority, 0, 0, nullptr, 0, 0);
  // The child is still stopped here, so the watch, the error handler and the parent's pid are all
  // in place before its first instruction runs.
  const ose::OSATTREF attached = ose::attach(nullptr, pid);
  if (ref) *ref = attached;
  ose::create_error_handler(pid, handler, kErrorHandlerStack);
  // Set on the child itself, not on the block, so the monitor and the server, which share a block,
  // each find their own creator under the same name.
  ose::set_envp(pid, kParent, ose::current_process());
  return pid;
}

ose::OSADDRESS low_byte(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  // Keeps bits 0 to 7 of the generic handler's answer: 0x1234 becomes 0x34, and 0x100 becomes 0.
  return utils::genericErrHnd(user_called, ecode, extra) & 0xFF;
}

}  // namespace

void kosInetInitSockLayer(uint32_t, uint32_t realm, void* sockObj) {
  const ose::PROCESS block = own_block();
  const std::string realm_string = std::to_string(realm);
  // The block's variables come before anything is created, because create_child builds the
  // monitor's name from "REALM".
  ose::set_env(block, "SUBSCRIBER", kSubscriber);
  ose::set_env(block, "REALM", realm_string.c_str());
  ose::set_envp(block, "SOCK_OBJ", reinterpret_cast<ose::OSADDRESS>(sockObj));
  strata::DBGPRINTF_SET_PRI(block, 4);
  if (!bsdsocket::bsdInit()) {
    DBGPRINTF(4, "BSD Socket layer could not be initialized in realm %s.\n", realm_string.c_str());
    return;
  }
  ose::OSATTREF ref = 0;
  const ose::PROCESS monitor = create_child("kslMon", kosInetMonMain, kosInetMonErrHnd, &ref);
  ose::set_envp(block, kMonitorRef, ref);
  ose::set_envp(block, kMonitorPid, monitor);
  ose::start(monitor);
}

namespace {

// The address is in host order, its top byte printed first: 0x01020304 reads 1.2.3.4.
void route_refused(const char* change, uint32_t address) {
  DBGPRINTF(5, "Couldn't %s default route nh %d.%d.%d.%d.\n", change, int(address >> 24), int((address >> 16) & 0xFF),
            int((address >> 8) & 0xFF), int(address & 0xFF));
}

}  // namespace

void kosInetAddAddress(uint32_t address) {
  ose::set_envp(own_block(), "ACTIVE_ADDR", address);
  // The interface must exist before the default route that goes through it; removal runs in the
  // opposite order.
  bsdsocket::bsdIfCreate(address, "eth");
  if (!bsdsocket::bsdRtAddDf(address)) route_refused("add", address);
}

void kosInetRemAddress(uint32_t address) {
  if (!bsdsocket::bsdRtRemDf(address)) route_refused("remove", address);
  bsdsocket::bsdIfDelete(address, "eth");
  ose::set_envp(own_block(), "ACTIVE_ADDR", 0);
}

void kosInetShutdownSockLayer() {
  const ose::PROCESS block = own_block();
  auto ref = ose::OSATTREF(ose::get_envp(block, kMonitorRef));
  // Detached before the monitor is told to end, so its death sends no attach signal back to this
  // process. Clearing the variable keeps a later call from detaching the same reference again.
  if (ref) ose::detach(&ref);
  ose::set_envp(block, kMonitorRef, 0);
  // The monitor looks only at the signal number and the sender, so this message works exactly like
  // the caller's death. It must therefore come from the process that created the monitor; from
  // another one it would be dropped.
  ose::SIGNAL* end = ose::alloc(4, ose::OS_ATTACH_SIG);
  ose::send(&end, ose::PROCESS(ose::get_envp(block, kMonitorPid)));
}

// The monitor ties the service to the socket layer: the parent's death (or
// its word to end) kills the server, the server's death ends the monitor.
// Nothing else is taken.
void kosInetMonMain() {
  const ose::PROCESS parent = pid_variable(kParent);
  ose::attach(nullptr, parent);
  DBGPRINTF(4, "Starting BSD Socket layer in realm %s.\n", realm_text().c_str());
  // No attach reference is kept, since the loop below knows the server's death by its sender and
  // never detaches.
  const ose::PROCESS server = create_child("kslSock", kosInetSockMain, kosInetSockErrHnd, nullptr);
  ose::start(server);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    // Sender and number are taken while the signal is still owned; after free_buf it can't be
    // read.
    const ose::PROCESS from = ose::sender(&sig);
    const bool death = ose::get32(sig, 0) == ose::OS_ATTACH_SIG;
    if (death && (from == parent || from == server)) {
      // Only the parent's end leaves a server to kill; when the signal is from the server, it is
      // already gone.
      if (from == parent) ose::kill_proc(server);
      ose::free_buf(&sig);
      // Killing itself is the loop's only way out, so the signal is freed first and the trace line
      // below is never reached for a death that counts.
      ose::kill_proc(ose::current_process());
    }
    DBGPRINTF(4, "%s: signal 0x%08x from 0x%x dropped.\n", own_name().text, ose::get32(sig, 0), from);
    ose::free_buf(&sig);
  }
}

ose::OSADDRESS kosInetMonErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  return low_byte(user_called, ecode, extra);
}

ose::OSADDRESS kosInetSockErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  // A full OS heap fails the proxy being made, whose application is
  // refused: the service itself serves on.
  if (ecode == ose::OSE_ENO_KERN_SPACE) return 1;
  return low_byte(user_called, ecode, extra);
}

ose::OSADDRESS kosInetProxyErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra) {
  return low_byte(user_called, ecode, extra);
}

}  // namespace kosInet
