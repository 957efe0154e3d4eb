// The client library of the redundancy protocol.

#include "tandem/tandem_api.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_signals.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace tandem {
namespace {

bool valid(const tandem_handle* h) { return h && h->magic == kTandemMagic; }

tandem_handle* handle_of(uint32_t user) {
  auto* h = ose::fromWord32<tandem_handle>(user);
  return valid(h) ? h : nullptr;
}

// A request of `size` bytes with the common header; null when no buffer.
ose::SIGNAL* request(const tandem_handle* h, ose::SIGSELECT number, ose::OSBUFSIZE size) {
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  ose::put32(sig, TandemHeader::kTag, TandemHeader::kClientTag);
  ose::put8(sig, TandemHeader::kVSwitch, h->vSwitch);
  return sig;
}

uint32_t send_service(const tandem_handle* h, ose::SIGSELECT number, uint32_t service) {
  ose::SIGNAL* sig = request(h, number, TandemServiceSig::kSize);
  if (!sig) return TANDEM_RC_NO_MEM;
  ose::put32(sig, TandemServiceSig::kService, service);
  ose::send(&sig, h->pid);
  return TANDEM_RC_OK;
}

// Whether `sig` comes from the redundancy process and holds `size` bytes;
// a debug line names what is refused.
bool from_redundancy(const tandem_handle* h, ose::SIGNAL* sig, ose::OSBUFSIZE size) {
  const ose::PROCESS from = ose::sender(&sig);
  if (h->pid && from == h->pid && ose::sigsize(&sig) >= size) return true;
  utils::dbgprintf("tandem: 0x%x of %u bytes from 0x%x, not the redundancy process 0x%x: freed\n", ose::get32(sig, 0),
                   ose::sigsize(&sig), from, h->pid);
  return false;
}

// The activate and deactivate signals: the service's callback, when it has
// one; a service never registered is ignored.
int handle_state(ose::SIGNAL* sig, uint32_t user, bool active) {
  tandem_handle* h = handle_of(user);
  if (h && from_redundancy(h, sig, TandemServiceSig::kSize)) {
    const uint32_t id = ose::get32(sig, TandemServiceSig::kService);
    if (tandem_service* s = tandem_findService(h, id)) {
      tandem_serviceCallback callback = active ? s->activate : s->deactivate;
      if (callback) callback(s->arg, id);
    }
  }
  ose::free_buf(&sig);
  return 1;
}

int handleActivateServiceSig(ose::SIGNAL* sig, uint32_t user) { return handle_state(sig, user, true); }
int handleDeactivateServiceSig(ose::SIGNAL* sig, uint32_t user) { return handle_state(sig, user, false); }

// The redundancy process ended.
int handleAttachSig(ose::SIGNAL* sig, uint32_t user) {
  tandem_handle* h = handle_of(user);
  if (h && sig == h->attachSig && from_redundancy(h, sig, kTandemAttachSize)) {
    h->pid = 0;
    h->attach = 0;
    h->attachSig = nullptr;
  } else {
    utils::dbgprintf("tandem: an attach signal from 0x%x, which no attach of the client gave: freed\n",
                     ose::sender(&sig));
  }
  ose::free_buf(&sig);
  return 1;
}

// Stops watching the redundancy process.
void detach_redundancy(tandem_handle* h) {
  if (h->attach) ose::detach(&h->attach);
  h->attachSig = nullptr;
}

// The hunt found the redundancy process: watched, and every service
// registered with it.
int handleHuntSig(ose::SIGNAL* sig, uint32_t user) {
  tandem_handle* h = handle_of(user);
  const ose::PROCESS from = ose::sender(&sig);
  const bool awaited = h && sig == h->huntSig;
  ose::free_buf(&sig);
  if (!awaited) {
    utils::dbgprintf("tandem: a hunt signal from 0x%x, which no hunt of the client gave: freed\n", from);
    return 1;
  }
  h->huntSig = nullptr;
  h->pid = from;
  detach_redundancy(h);
  if (ose::SIGNAL* watch = utils::kalloc(kTandemAttachSize, TANDEM_ATTACH_SIG)) {
    h->attachSig = watch;
    h->attach = ose::attach(&watch, from);
  }
  tandem_replayServices(h);
  return 1;
}

int handleRedirectAddrChangeSig(ose::SIGNAL* sig, uint32_t user) {
  tandem_handle* h = handle_of(user);
  if (h && from_redundancy(h, sig, kTandemChangedSize) && h->redirectChanged) h->redirectChanged(h->redirectArg);
  ose::free_buf(&sig);
  return 1;
}

const utils::dispatch_map_s kDispatch[] = {
    {TANDEM_ACTIVATE_SERVICE, handleActivateServiceSig},
    {TANDEM_DEACTIVATE_SERVICE, handleDeactivateServiceSig},
    {TANDEM_ATTACH_SIG, handleAttachSig},
    {TANDEM_HUNT_SIG, handleHuntSig},
    {TANDEM_REDIRECT_ADDRESSES_CHANGED, handleRedirectAddrChangeSig},
};

// "TANDEM_service" is published: its holder is hunted.
void tandem_subscribeCB(const char*, const char* path, uint32_t user) {
  tandem_handle* h = handle_of(user);
  if (!h) return;
  h->namePresent = 1;
  ose::SIGNAL* hunt = utils::kalloc(kTandemHuntSize, TANDEM_HUNT_SIG);
  if (!hunt) return;
  // A later hunt replaces an outstanding one, whose signal is then refused.
  h->huntSig = hunt;
  ose::hunt(path, 0, nullptr, &hunt);
}

void tandem_removeCB(const char*, const char*, uint32_t user) {
  if (tandem_handle* h = handle_of(user)) h->namePresent = 0;
}

}  // namespace

const char* tandem_rcToText(uint32_t rc) {
  switch (rc) {
    case TANDEM_RC_OK: return "TANDEM_RC_OK";
    case TANDEM_RC_BAD_ENV: return "TANDEM_RC_BAD_ENV";
    case TANDEM_RC_NO_MEM: return "TANDEM_RC_NO_MEM";
    case TANDEM_RC_SERVICE_NOT_REGISTERED: return "TANDEM_RC_SERVICE_NOT_REGISTERED";
    case TANDEM_INIT_ERR: return "TANDEM_INIT_ERR";
    default: return "Unknown";
  }
}

uint32_t tandem_init(utils::Dispatcher* dispatcher, uint8_t vSwitch, tandem_handle** out, utils::EZNS* ezns) {
  if (!out) return TANDEM_RC_BAD_ENV;
  *out = nullptr;
  void* memory = loadmod::malloc(sizeof(tandem_handle));
  if (!memory) return TANDEM_RC_NO_MEM;
  auto* h = new (memory) tandem_handle;
  h->dispatcher = dispatcher;
  h->ezns = ezns;
  h->vSwitch = vSwitch;
  const uint32_t user = ose::toWord32(h);
  if (utils::dispatch_Register(dispatcher, kDispatch, std::size(kDispatch), &h->dispatchRegistration, user) !=
      utils::DISPATCH_DONE) {
    h->~tandem_handle();
    loadmod::free(memory);
    return TANDEM_INIT_ERR;
  }
  utils::ezns_SubscribeName(ezns, kTandemServiceName, tandem_subscribeCB, tandem_removeCB, user);
  *out = h;
  return TANDEM_RC_OK;
}

uint32_t tandem_registerService(tandem_handle* h, uint32_t service, tandem_serviceCallback activate,
                                tandem_serviceCallback deactivate, void* arg) {
  if (!valid(h)) return TANDEM_RC_BAD_ENV;
  tandem_service* s = tandem_findService(h, service);
  if (!s) s = &h->services.emplace_back();
  *s = {service, activate, deactivate, arg};
  if (h->pid) return send_service(h, TANDEM_REGISTER_SERVICE, service);
  if (activate) activate(arg, service);
  return TANDEM_RC_OK;
}

uint32_t tandem_deregisterService(tandem_handle* h, uint32_t service) {
  if (!valid(h)) return TANDEM_RC_BAD_ENV;
  auto found = std::find_if(h->services.begin(), h->services.end(),
                            [service](const tandem_service& s) { return s.id == service; });
  if (found == h->services.end()) return TANDEM_RC_SERVICE_NOT_REGISTERED;
  h->services.erase(found);
  return h->pid ? send_service(h, TANDEM_DEREGISTER_SERVICE, service) : TANDEM_RC_OK;
}

uint32_t tandem_replayServices(tandem_handle* h) {
  if (!valid(h)) return TANDEM_RC_BAD_ENV;
  if (!h->pid) return TANDEM_RC_OK;
  for (const tandem_service& s : h->services)
    if (send_service(h, TANDEM_REGISTER_SERVICE, s.id) != TANDEM_RC_OK) return TANDEM_RC_NO_MEM;
  return TANDEM_RC_OK;
}

uint32_t tandem_requestRedirectAddresses(tandem_handle* h, tandem_redirectCallback changed, void* arg) {
  if (!valid(h)) return TANDEM_RC_BAD_ENV;
  if (!h->pid) return TANDEM_RC_OK;
  h->redirectChanged = changed;
  h->redirectArg = arg;
  ose::SIGNAL* sig = request(h, TandemRedirectAddressesMsg, TandemRedirectSig::kSize);
  if (!sig) return TANDEM_RC_NO_MEM;
  ose::send(&sig, h->pid);
  return TANDEM_RC_OK;
}

uint32_t tandem_readRedirectAddresses(tandem_handle* h, ose::SIGNAL* answer, TandemRedirectAddress* entries,
                                      uint16_t* count) {
  using T = TandemRedirectSig;
  if (!valid(h) || !answer || !entries || !count) return TANDEM_RC_BAD_ENV;
  if (!from_redundancy(h, answer, T::kEntries)) return TANDEM_RC_BAD_ENV;
  const uint16_t n = ose::get16(answer, T::kCount);
  if (n > T::kMaxEntries || T::kEntries + T::kEntrySize * n > ose::sigsize(&answer)) {
    utils::dbgprintf("tandem: a redirect-address answer of %u entries in %u bytes: refused\n", unsigned(n),
                     ose::sigsize(&answer));
    return TANDEM_RC_BAD_ENV;
  }
  for (uint16_t i = 0; i < n; ++i) {
    const size_t at = T::kEntries + T::kEntrySize * i;
    entries[i] = {ose::get16(answer, at + T::kEntryVSwitch), ose::get16(answer, at + T::kEntryVrouter),
                  ose::get32(answer, at + T::kEntryAddress)};
  }
  *count = n;
  return TANDEM_RC_OK;
}

tandem_service* tandem_findService(tandem_handle* h, uint32_t service) {
  if (!valid(h)) return nullptr;
  for (tandem_service& s : h->services)
    if (s.id == service) return &s;
  return nullptr;
}

uint32_t tandem_cleanup(tandem_handle* h) {
  if (!valid(h)) return TANDEM_RC_BAD_ENV;
  detach_redundancy(h);
  utils::ezns_UnsubscribeName(h->ezns, kTandemServiceName);
  if (h->dispatchRegistration) utils::dispatch_Deregister(h->dispatcher, h->dispatchRegistration);
  h->magic = 0;
  h->~tandem_handle();
  loadmod::free(h);
  return TANDEM_RC_OK;
}

}  // namespace tandem
