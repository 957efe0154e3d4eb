// The socket server: the well-known address of the realm's service. It
// forwards every call of an application to the application's proxy, which
// it makes on the first call and keeps in its Application List.

#include <cstring>
#include <string>

#include "kosInet/kosInet.h"
#include "kosInetApi/ksl_signals.h"
#include "kosInet_impl.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "strata/layer/layer_util.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"
#include "utils/proc.h"
#include "utils/sll.h"

namespace kosInet {

using namespace detail;
using namespace kosInetApi;
using strata::DBGPRINTF;

namespace {

// Runs the server process: it sets itself up, then receives signals in an endless loop and hands
// them to serve. Application calls go to forward, which finds or creates the caller's proxy
// through kosInetSockFindProxy and passes the signal on; the server answers by itself just the
// requests it refuses. The list of AppEntry ties an application to its proxy. An entry lasts from
// the first call until the proxy's cleanup signal, and a proxy that dies while still listed ends
// the server.
constexpr ose::OSERRCODE kNoList = 0x5100001;
// Read once, when kosInetSockMain makes the list; a capacity set later does not reach a list that
// exists.
uint32_t g_app_list_capacity = 10000;

// An entry of the Application List; the application's pid is its key.
struct AppEntry {
  // The list is given the size of its key but no offset, so the pid stays the first field.
  ose::PROCESS app;
  ose::PROCESS proxy;
  ose::OSATTREF attach;
};

struct Server {
  ose::PROCESS monitor;
  utils::Dispatcher* dispatcher;
  utils::EZNS* ns;
  utils::sllHdl* list;
  Name name;
};

AppEntry* entry_of(utils::sllHdl* list, ose::PROCESS app) {
  return static_cast<AppEntry*>(utils::sllHdlLookup(list, &app));
}

// Answers a request itself: -1 and `error`.
void refuse(ose::SIGNAL** sig, int32_t error) {
  ose::put32(*sig, KSL_RESULT, uint32_t(-1));
  ose::put32(*sig, KSL_ERRNO, uint32_t(error));
  // The sender is read while the signal is still owned, because send gives the buffer away.
  const ose::PROCESS to = ose::sender(sig);
  ose::send(sig, to);
}

// A hand-over names the application that is to take the socket; its proxy
// (made when it has none) is what the giver's proxy needs: the value is
// replaced by that proxy's pid. 0, or the error the request is refused
// with.
int32_t prepare_handover(ose::SIGNAL* sig, utils::sllHdl* list) {
  const uint32_t size = ose::sigsize(&sig);
  // Other options, and requests too short to tell, go on to the proxy unchanged.
  if (size < ksl_fixed(KSL_SETSOCKOPT) || ose::get32(sig, ksl_arg(2)) != SO_HANDOVER) return 0;
  if (ose::get32(sig, ksl_arg(4)) != 4) return ose::BSD_EINVAL;
  uint8_t* value = nullptr;
  if (!ksl_area(sig, size, 3, 4, &value) || !value) return ose::BSD_EFAULT;
  ose::PROCESS taker;
  std::memcpy(&taker, value, 4);  // in the caller's byte order
  const ose::PROCESS proxy = kosInetSockFindProxy(taker, list);
  if (!proxy) return ose::BSD_EAGAIN;
  std::memcpy(value, &proxy, 4);
  return 0;
}

void forward(Server& s, ose::SIGNAL** sig) {
  const ose::PROCESS app = ose::sender(sig);
  if (ose::sigsize(sig) < kHeaderBytes) {
    DBGPRINTF(4, "%s kosInetSockMain: request 0x%08x of %u bytes from 0x%x dropped.\n", s.name.text,
              ose::get32(*sig, 0), ose::sigsize(sig), app);
    ose::free_buf(sig);
    return;
  }
  const ose::PROCESS proxy = kosInetSockFindProxy(app, s.list);
  int32_t error = proxy ? 0 : ose::BSD_EAGAIN;
  if (!error && ose::get32(*sig, 0) == KSL_SETSOCKOPT) error = prepare_handover(*sig, s.list);
  if (error) {
    refuse(sig, error);
    return;
  }
  // Sent under the application's pid, so the proxy sees the application as the sender and not this
  // server.
  ose::send_w_s(sig, app, proxy);
}

// The word at +8 of one of the service's own signals: the application it
// concerns; 0 for one too short to hold it.
ose::PROCESS application_of(ose::SIGNAL* sig) {
  return ose::sigsize(&sig) >= KSL_APP_PID + 4 ? ose::get32(sig, KSL_APP_PID) : 0;
}

// A proxy ended after its application: its entry goes, without its death
// being taken as a fault.
void proxy_cleanup(Server& s, ose::SIGNAL* sig) {
  const ose::PROCESS app = application_of(sig);
  const AppEntry* e = entry_of(s.list, app);
  // A listed entry is removed only at the word of its own proxy. With no entry this test is passed
  // over, and the removal below fails and is traced.
  if (e && e->proxy != ose::sender(&sig)) {
    DBGPRINTF(4, "%s kosInetSockMain: cleanup of application 0x%08x from 0x%x, not its proxy: dropped.\n", s.name.text,
              app, ose::sender(&sig));
    return;
  }
  void* item = nullptr;
  const uint32_t rc = utils::sllHdlRemove(s.list, &app, &item);
  if (rc != utils::SLL_SUCCESS) {
    DBGPRINTF(4, "%s kosInetSockMain: Could not remove application (pid 0x%08x) from the Application List: %s.\n",
              s.name.text, app, utils::sllHdlError(rc));
    return;
  }
  auto* entry = static_cast<AppEntry*>(item);
  DBGPRINTF(2,
            "%s kosInetSockMain: Application proxy (pid 0x%08x) for application (pid 0x%08x) exited.  Detaching with "
            "attachRef 0x%x.\n",
            s.name.text, entry->proxy, app, entry->attach);
  // Withdraws the watch set in kosInetSockFindProxy. Left in place, it would bring an attach
  // signal with no entry to match, which serve would pass to the dispatcher.
  ose::detach(&entry->attach);
  loadmod::free(entry);
}

[[noreturn]] void end(ose::SIGNAL** sig) {
  ose::free_buf(sig);
  ose::kill_proc(ose::current_process());
  __builtin_unreachable();
}

// Takes over sig. forward sends it on or frees it, and end frees it before the process goes; in
// the other cases it is freed at the bottom, unless the dispatcher has kept it.
void serve(Server& s, ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  if (ksl_fixed(number)) {
    forward(s, &sig);
    return;
  }
  if (number == KSL_PROXY_CLEANUP) {
    proxy_cleanup(s, sig);
  } else if (number == KSL_PROXY_ATTACH && from && entry_of(s.list, application_of(sig)) &&
             entry_of(s.list, application_of(sig))->proxy == from) {
    DBGPRINTF(4, "%s kosInetSockMain: Application proxy (pid 0x%08x) died.\n", s.name.text, from);
    end(&sig);
  } else if (number == ose::OS_ATTACH_SIG && from == s.monitor) {
    DBGPRINTF(4, "%s kosInetSockMain: KOS INET Monitor process died.\n", s.name.text);
    end(&sig);
  } else {
    uint8_t kept = 0;
    if (utils::dispatch_DispatchSignal(s.dispatcher, sig, &kept) != utils::DISPATCH_DONE) {
      DBGPRINTF(4, "%s: kosInetSockMain: Unknown signal (0x%08x).\n", s.name.text, number);
    } else if (kept) {
      // The dispatcher now holds the buffer, so it must not be freed here as well.
      return;
    }
  }
  ose::free_buf(&sig);
}

}  // namespace

void kosInetSetAppListCapacity(uint32_t capacity) { g_app_list_capacity = capacity; }

void kosInetSockRegService(utils::EZNS* client) {
  const std::string service = service_name(KSL_SERVICE_NAME);
  // A failed registration is traced and the server carries on.
  const uint32_t status = utils::ezns_RegisterName(client, service.c_str());
  if (status == utils::EZNS_DONE)
    DBGPRINTF(3, "%s: kosInetSockRegService: Registered %s service on Name Server\n", own_name().text, service.c_str());
  else
    DBGPRINTF(5, "%s: kosInetSockRegService: Couldn't register %s service on Name Server, ezns status %d\n",
              own_name().text, service.c_str(), status);
}

ose::PROCESS kosInetSockFindProxy(ose::PROCESS app, utils::sllHdl* list) {
  if (const AppEntry* e = entry_of(list, app)) return e->proxy;
  // The init signal and the entry are obtained before the process is created, so a failure of
  // either leaves no process to undo.
  ose::SIGNAL* init = utils::kalloc(8, KSL_PROXY_INIT);
  if (!init) {
    DBGPRINTF(4, "kosInetSockFindProxy: Couldn't allocate INIT signal for app pid 0x%x.\n", app);
    return 0;
  }
  auto* e = static_cast<AppEntry*>(loadmod::calloc(1, sizeof(AppEntry)));
  if (!e) {
    DBGPRINTF(4, "kosInetSockFindProxy: Failed to allocate memory.\n");
    ose::free_buf(&init);
    return 0;
  }
  char name[64];
  utils::snprintf(name, sizeof name, "kslPxy:%s.%s.0x%x", kSubscriber, realm_text().c_str(), app);
  // The process is created stopped and runs from the start call at the end; its environment,
  // watch, error handler and init signal are in place by then.
  const ose::PROCESS proxy =
      ose::create_process(ose::OS_PRI_PROC, name, kosInetProxyMain, kStackSize, kPriority, 0, 0, nullptr, 0, 0);
  if (!proxy) {  // the module's OS heap holds no more (kosInetSockErrHnd lets the creation fail)
    DBGPRINTF(4, "kosInetSockFindProxy: No room for a proxy of app pid 0x%x: its request is refused.\n", app);
    ose::free_buf(&init);
    loadmod::free(e);
    return 0;
  }
  DBGPRINTF(2, "kosInetSockFindProxy: Creating application proxy %s pid 0x%x for app pid 0x%x.\n", name, proxy, app);
  ose::set_envp(proxy, "PROXY_APP_PID", app);
  ose::set_envp(proxy, "PARENT_PID", ose::current_process());
  *e = {app, proxy, 0};
  // 12 bytes, because the pid takes the word at +8; application_of reads it back from there when
  // the signal arrives.
  ose::SIGNAL* watch = utils::balloc(12, KSL_PROXY_ATTACH);
  ose::put32(watch, KSL_APP_PID, app);
  e->attach = ose::attach(&watch, proxy);
  DBGPRINTF(2, "kosInetSockFindProxy: attachRef 0x%x.\n", e->attach);
  const uint32_t rc = utils::sllHdlAdd(list, e);
  if (rc != utils::SLL_SUCCESS) {
    char app_name[64];
    utils::get_proc_name(app, app_name, sizeof app_name);
    DBGPRINTF(4,
              "kosInetSockFindProxy: Could not add application %s to the Application List: %s.  Detaching with "
              "attachRef 0x%x.\n",
              app_name, utils::sllHdlError(rc), e->attach);
    // Detached before the kill, so that this end is not reported as a proxy's death. The init
    // signal has not been sent yet and is still ours to free.
    ose::detach(&e->attach);
    ose::kill_proc(proxy);
    ose::free_buf(&init);
    loadmod::free(e);
    return 0;
  }
  ose::create_error_handler(proxy, kosInetProxyErrHnd, kErrorHandlerStack);
  ose::send(&init, proxy);
  ose::start(proxy);
  return proxy;
}

void kosInetSockMain() {
  Server s{pid_variable("PARENT_PID"), nullptr, nullptr, nullptr, own_name()};
  // With no signal given, the monitor's death arrives as OS_ATTACH_SIG, which serve looks for.
  ose::attach(nullptr, s.monitor);
  if (utils::dispatch_Init(&s.dispatcher) != utils::DISPATCH_DONE) {
    DBGPRINTF(4, "kosInetSockMain: dispatch_Init failed\n");
    ose::kill_proc(ose::current_process());
  }
  // The name client is built on the dispatcher, so the dispatcher has to exist first.
  if (utils::ezns_Init(&s.ns, s.dispatcher) != utils::EZNS_DONE) {
    DBGPRINTF(4, "kosInetSockMain: ezns_Init failed\n");
    ose::kill_proc(ose::current_process());
  }
  register_shell_commands();
  s.list = utils::sllHdlInit(g_app_list_capacity, sizeof(ose::PROCESS), utils::SLL_DUMP_FAILURE);
  if (!s.list) ose::error(ose::OSE_FATAL | kNoList);
  // Registered once the list exists. Requests that arrive before the loop starts wait in the
  // signal queue.
  kosInetSockRegService(s.ns);
  for (;;) serve(s, ose::receive(ose::kAnySignal));
}

}  // namespace kosInet
