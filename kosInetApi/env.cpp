// The client record: set-up and cleanup, finding and watching the socket
// layer, the error number and the small helpers.

#include <algorithm>
#include <cstring>

#include "appmgr/signals/name_signals.h"
#include "ksl_impl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"
#include "utils/proc.h"
#include "utils/text.h"

namespace kosInetApi {

namespace detail {

// One hunt of a holder of the service name by its path; hunts nest when the
// name service announces a holder while another is hunted.
struct HolderHunt {
  const char* path;
  bool gone;  // the holder withdrew or died
  HolderHunt* outer;
};

}  // namespace detail

using detail::process_record;

namespace {

constexpr const char* kRecordVariable = "KOS_INET_ENV";
constexpr const char* kErrnoVariable = "ose_errno";
constexpr ose::OSTIME kRetryMs = 1000;

const utils::dispatch_map_s kHandlers[] = {
    {KSL_ATTACH_SIG, kosInetSockAttachSock},
    {KSL_HUNT_SIG, kosInetSockHuntSock},
};

// What the name-service client (utils/ezns.h) receives: the name server's
// replies and notices, and the client's own hunt and attach signals.
constexpr ose::SIGSELECT kNameServiceSignals[] = {
    8,
    appmgr::NS_ADD_REPLY,
    appmgr::NS_REMOVE_REPLY,
    appmgr::NS_SUBSCRIBE_REPLY,
    appmgr::NS_NAME_ADDED,
    appmgr::NS_NAME_REMOVED,
    appmgr::NS_CANCEL_REPLY,
    utils::EZNS_HUNT_SIG,
    utils::EZNS_ATTACH_SIG,
};

using detail::HolderHunt;
using detail::Name;
using detail::own_name;

// "<base>:0.<realm>": a socket layer's process or service name.
Name realm_name(const char* base, uint32_t realm) {
  Name n;
  utils::snprintf(n.text, sizeof n.text, "%s:%d.%d", base, 0, realm);
  return n;
}

Name socket_layer_name(const ksl_env_t* env) { return realm_name(KSL_PROCESS_NAME, env->realm); }

void set_process_record(ksl_env_t* env) {
  ose::set_envp(ose::current_process(), kRecordVariable, reinterpret_cast<ose::OSADDRESS>(env));
}

ksl_env_t* new_record() {
  auto* env = static_cast<ksl_env_t*>(loadmod::calloc(1, sizeof(ksl_env_t)));
  if (env) env->maxHuntTime = -1;
  return env;
}

// Owner, realm, subscriber and the use-local flag, as the process's
// variables (else its block's) say now.
void refresh(ksl_env_t* env) {
  const ose::PROCESS self = ose::current_process();
  env->owner = self;
  env->realm = uint32_t(ose::get_envp(self, "VAZI_REALM"));
  env->subscriber = uint32_t(ose::get_envp(self, "VAZI_SUBSCRIBER"));
  char* use_local = ose::get_env(self, "USE_LOCAL");
  env->useLocal = !(use_local && std::strcmp(use_local, "0") == 0);
  if (use_local) ose::free_buf(&use_local);
}

// The socket layer is known: watch it and tell the found callback.
void watch(ksl_env_t* env) {
  ose::SIGNAL* notice = ose::alloc(8, KSL_ATTACH_SIG);
  ose::put32(notice, 4, 0);
  env->attachRef = ose::attach(&notice, env->sock);
  if (env->found) env->found(env->foundArg);
}

// The socket layer is found by its process name.
void kosInetSockInit(ksl_env_t* env) {
  utils::dbgprintf("%s: kosInetSockInit: Found %s process with pid 0x%x locally.\n", own_name().text,
                   socket_layer_name(env).text, env->sock);
  watch(env);
}

// Hands the record's dispatcher the signals of the name-service client (and
// so every client on it) that arrive within `ms` milliseconds (-1: without
// limit), until `done()` holds. Whether it holds at the end.
template <class Done>
bool serve_name_service(ksl_env_t* env, int64_t ms, Done done) {
  const ose::OSTICK start = ose::get_ticks();
  while (!done()) {
    ose::SIGNAL* sig = nullptr;
    if (ms < 0) {
      sig = ose::receive(kNameServiceSignals);
    } else {
      const int64_t left = ms - int64_t(ose::get_ticks() - start);
      if (left >= 0) sig = ose::receive_w_tmo(ose::OSTIME(left), kNameServiceSignals);
    }
    if (!sig) break;
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(env->dispatcher, sig, &consumed) != utils::DISPATCH_DONE) {
      utils::dbgprintf("kosInetApi: Received unknown signal: (%x) while looking for socket service (discarding it)\n",
                       ose::get32(sig, 0));
      ose::free_buf(&sig);
    } else if (!consumed) {
      ose::free_buf(&sig);
    }
  }
  return done();
}

// The added callback of the subscription: a process holds the service name.
// Unless the socket layer is known, hunts it by the path given, once a
// second, until it is found or removeCB tells that it went; the name
// service is served meanwhile, so that its news can arrive.
void subscribeCB(const char*, const char* path, uint32_t user) {
  auto* env = ose::fromWord32<ksl_env_t>(user);
  if (env->sock) return;
  HolderHunt hunt{path, false, env->hunts};
  env->hunts = &hunt;
  ose::PROCESS pid = 0;
  bool found = ose::hunt(path, 0, &pid, nullptr);
  while (!found && !serve_name_service(env, kRetryMs, [&] { return env->sock || hunt.gone; }))
    found = ose::hunt(path, 0, &pid, nullptr);
  env->hunts = hunt.outer;
  if (!found || env->sock) return;  // gone, or found meanwhile through another holder
  env->sock = pid;
  watch(env);
}

// The removed callback: a holder of the service name went, which ends its
// hunt. A socket layer found already is watched by its attach instead.
void removeCB(const char*, const char* path, uint32_t user) {
  for (HolderHunt* h = ose::fromWord32<ksl_env_t>(user)->hunts; h; h = h->outer)
    if (std::strcmp(h->path, path) == 0) h->gone = true;
}

// Holds the subscription to the service name of the record's realm, and
// gives up one of a realm the process has left. False when the name-service
// client refuses it.
bool subscribe(ksl_env_t* env) {
  if (env->subscribed && env->subscribedRealm == env->realm) return true;
  if (env->subscribed) utils::ezns_UnsubscribeName(env->ezns, realm_name(KSL_SERVICE_NAME, env->subscribedRealm).text);
  env->subscribed = 0;
  if (utils::ezns_SubscribeName(env->ezns, realm_name(KSL_SERVICE_NAME, env->realm).text, subscribeCB, removeCB,
                                ose::toWord32(env)) != utils::EZNS_DONE)
    return false;
  env->subscribed = 1;
  env->subscribedRealm = env->realm;
  return true;
}

// Finds the socket layer through the name service: subscribes to its
// service name, whose holders subscribeCB hunts. With a found callback the
// search goes on through the caller's dispatcher; otherwise the name service
// is served here for the record's maximum hunt time in seconds (-1: until
// the socket layer is known).
void search_by_name(ksl_env_t* env) {
  if (subscribe(env)) {
    if (env->found) return;
    const int64_t ms = env->maxHuntTime == -1 ? -1 : std::max(env->maxHuntTime, 0) * int64_t(kRetryMs);
    if (serve_name_service(env, ms, [env] { return env->sock != 0; })) return;
  }
  utils::dbgprintf("%s: kosInetSockGetEnv: Hunt Failed\n", own_name().text);
}

// Hunts the socket layer by its process name: with a found callback by a
// hunt signal that the handler completes later; otherwise now, retrying once
// a second as the record's maximum hunt time allows.
void search_by_process(ksl_env_t* env) {
  const Name name = socket_layer_name(env);
  if (env->found) {
    ose::SIGNAL* hunt_sig = ose::alloc(12, KSL_HUNT_SIG);
    ose::put32(hunt_sig, 4, 0);
    ose::put32(hunt_sig, 8, ose::toWord32(env));
    ose::hunt(name.text, 0, nullptr, &hunt_sig);
    return;
  }
  ose::PROCESS pid = 0;
  bool found = ose::hunt(name.text, 0, &pid, nullptr);
  for (int32_t retries = 0; !found; ++retries) {
    if (env->maxHuntTime == 0) break;
    if (env->maxHuntTime != -1 && retries > env->maxHuntTime) {
      utils::dbgprintf("kosInetSockGetEnv: max-time (%d) exceeded (%d)\n", env->maxHuntTime, retries);
      break;
    }
    ose::delay(kRetryMs);
    found = ose::hunt(name.text, 0, &pid, nullptr);
  }
  if (!found) {
    utils::dbgprintf("%s: kosInetSockGetEnv: Hunt Failed\n", own_name().text);
    return;
  }
  env->sock = pid;
  kosInetSockInit(env);
}

// Searches the socket layer: through the name service when the record has
// a client and the process does not use the local socket layer.
void search(ksl_env_t* env) {
  if (!env->useLocal && env->ezns)
    search_by_name(env);
  else
    search_by_process(env);
}

// The set-up that both Init forms share.
uint32_t setup(ksl_env_t* env, utils::Dispatcher* dispatcher, bool setRealm, uint32_t realm, uint8_t burst,
               ksl_callback died, void* diedArg, int32_t maxHuntTime, ksl_callback found, void* foundArg,
               const ose::SIGSELECT* signals) {
  if (setRealm) ose::set_envp(ose::current_process(), "VAZI_REALM", realm);
  if (!env->ezns) {
    if (utils::ezns_Init(&env->ezns, dispatcher) != utils::EZNS_DONE) return 3;
    env->dispatcher = dispatcher;
  }
  if (!env->dispatchId) {
    uint32_t id = 0;
    if (utils::dispatch_Register(dispatcher, kHandlers, 2, &id, 0) != utils::DISPATCH_DONE) return 4;
    env->dispatcher = dispatcher;
    env->dispatchId = id;
  }
  if (died) {
    env->died = died;
    env->diedArg = diedArg;
  }
  if (found) {
    env->found = found;
    env->foundArg = foundArg;
  }
  loadmod::free(env->waitList);
  env->waitList = nullptr;
  env->waitDispatcher = nullptr;
  if (signals && int32_t(signals[0]) >= 0) {
    const uint32_t n = signals[0];
    auto* list = static_cast<ose::SIGSELECT*>(loadmod::calloc(n + 3, sizeof(ose::SIGSELECT)));
    if (list) {
      list[0] = n + 2;
      std::memcpy(list + 3, signals + 1, n * sizeof(ose::SIGSELECT));
      env->waitList = list;
      env->waitDispatcher = dispatcher;
    }
  }
  env->maxHuntTime = maxHuntTime;
  kosInetSockGetEnv();
  if (!env->sock && !env->found) return 5;
  env->burst = burst;
  return 0;
}

uint32_t cleanup(ksl_env_t* env) {
  if (env->ezns) {
    const uint32_t destroyed = utils::ezns_Cleanup(env->ezns);  // also on a failure
    env->ezns = nullptr;
    env->subscribed = 0;
    if (destroyed != utils::EZNS_DONE) return 3;
  }
  if (env->dispatchId && utils::dispatch_Deregister(env->dispatcher, env->dispatchId) != utils::DISPATCH_DONE) return 4;
  loadmod::free(env->waitList);
  if (env->attachRef) ose::detach(&env->attachRef);
  if (process_record() == env) set_process_record(nullptr);
  detail::forget_all_input(env);
  detail::forget_all_posted(env);
  loadmod::free(env);
  return 0;
}

}  // namespace

namespace detail {

Name own_name() {
  Name n;
  utils::get_proc_name(0, n.text, sizeof n.text);
  return n;
}

int fail(int error) {
  *ksl_errno() = error;
  return -1;
}

ksl_env_t* process_record() {
  return reinterpret_cast<ksl_env_t*>(ose::get_envp(ose::current_process(), kRecordVariable));
}

void kosInetSockCleanup(ksl_env_t* env) {
  forget_all_input(env);  // its sockets went with it
  forget_all_posted(env);
  env->sock = 0;
  env->attachRef = 0;  // the notice came
  if (env->found) search(env);
  if (env->died) env->died(env->diedArg);
}

}  // namespace detail

ksl_env_t* kosInetSockGetEnv() {
  ksl_env_t* env = process_record();
  if (env && env->sock) return env;
  if (!env) {
    env = new_record();
    if (!env) return nullptr;
    set_process_record(env);
  }
  refresh(env);
  search(env);
  return env;
}

uint32_t ksl_Init(utils::Dispatcher* dispatcher, bool setRealm, uint32_t realm, uint8_t burst, ksl_callback died,
                  void* diedArg, int32_t maxHuntTime, ksl_callback found, void* foundArg,
                  const ose::SIGSELECT* signals) {
  if (!dispatcher) return 1;
  ksl_env_t* env = process_record();
  if (!env) {
    env = new_record();
    if (!env) return 5;
    set_process_record(env);
  }
  env->explicitRecord = 0;
  return setup(env, dispatcher, setRealm, realm, burst, died, diedArg, maxHuntTime, found, foundArg, signals);
}

uint32_t ksl_env_Init(utils::Dispatcher* dispatcher, bool setRealm, uint32_t realm, uint8_t burst, ksl_callback died,
                      void* diedArg, int32_t maxHuntTime, ksl_env_t** record, ksl_callback found, void* foundArg,
                      const ose::SIGSELECT* signals) {
  if (!record) return 2;
  if (*record) return 0;
  if (!dispatcher) return 3;
  ksl_env_t* env = new_record();
  if (!env) return 5;
  // The implicit record it replaces goes as ksl_Cleanup would end it, so
  // that its client, handlers and attach do not outlive it.
  if (ksl_env_t* old = process_record(); old && !old->explicitRecord) cleanup(old);
  set_process_record(env);
  env->explicitRecord = 1;
  uint32_t result =
      setup(env, dispatcher, setRealm, realm, burst, died, diedArg, maxHuntTime, found, foundArg, signals);
  *record = env;
  return result;
}

uint32_t ksl_Cleanup(utils::Dispatcher* dispatcher) {
  if (!dispatcher) return 1;
  ksl_env_t* env = process_record();
  if (!env) return 6;
  return cleanup(env);
}

uint32_t ksl_env_Cleanup(ksl_env_t* record, utils::Dispatcher* dispatcher) {
  if (!record) return 2;
  if (!dispatcher) return 1;
  return cleanup(record);
}

int kosInetSockAttachSock(ose::SIGNAL* sig, uint32_t) {
  if (ose::get32(sig, 0) != KSL_ATTACH_SIG) {
    utils::dbgprintf("Calling kosInetSockAttachSock with bad signal.\n");
    return 0;
  }
  ksl_env_t* env = process_record();
  if (!env) {
    utils::dbgprintf("Received Socket Attach signal but no environment.\n");
    return 0;
  }
  if (!env->sock || ose::sender(&sig) != env->sock) return 0;
  detail::kosInetSockCleanup(env);
  ose::free_buf(&sig);
  return 1;
}

int kosInetSockHuntSock(ose::SIGNAL* sig, uint32_t) {
  if (ose::get32(sig, 0) != KSL_HUNT_SIG) {
    utils::dbgprintf("Calling kosInetSockHuntSock with bad signal.\n");
    return 0;
  }
  ksl_env_t* env = process_record();
  if (!env) {
    utils::dbgprintf("Received Socket Hunt signal but no environment.\n");
    return 0;
  }
  if (ose::sigsize(&sig) < 12 || ose::get32(sig, 8) != ose::toWord32(env)) return 0;
  // Every failed call starts a search; the first answer is taken, the others
  // find the socket layer known and are only freed.
  if (!env->sock) {
    env->sock = ose::sender(&sig);
    kosInetSockInit(env);
  }
  ose::free_buf(&sig);
  return 1;
}

int* ksl_errno() {
  const ose::PROCESS self = ose::current_process();
  ose::OSADDRESS word = ose::get_envp(self, kErrnoVariable);
  if (!word) {
    ose::SIGNAL* buffer = ose::alloc(4, 0);
    word = reinterpret_cast<ose::OSADDRESS>(buffer);
    ose::set_envp(self, kErrnoVariable, word);
  }
  return reinterpret_cast<int*>(word);
}

const char* ksl_ntoa(uint32_t address) {
  static char text[sizeof "255.255.255.255"];
  utils::snprintf(text, sizeof text, "%d.%d.%d.%d", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF);
  *ksl_errno() = 0;
  return text;
}

uint32_t ksl_inet_addr(const char* text) {
  *ksl_errno() = 0;
  return utils::charToIpAddr(text);
}

uint8_t kosInetSockGetBurstMode() {
  ksl_env_t* env = process_record();
  if (!env) {
    utils::dbgprintf("Get application's burst mode was called but no environment.\n");
    return 0;
  }
  return env->burst;
}

void kosInetSockSetBurstMode(uint8_t burst) {
  if (ksl_env_t* env = process_record()) env->burst = burst;
}

bool ksl_area_at(ose::SIGNAL* sig, uint32_t size, size_t word, uint32_t length, uint8_t** area) {
  *area = nullptr;
  if (word + 4 > size) return false;
  const uint32_t pointer = ose::get32(sig, word);
  if (!pointer) return true;
  const uint32_t offset = pointer - ose::get32(sig, KSL_BASE);
  if (offset > size || length > size - offset) return false;
  *area = reinterpret_cast<uint8_t*>(sig) + offset;
  return true;
}

bool ksl_area(ose::SIGNAL* sig, uint32_t size, unsigned n, uint32_t length, uint8_t** area) {
  return ksl_area_at(sig, size, ksl_arg(n), length, area);
}

}  // namespace kosInetApi
