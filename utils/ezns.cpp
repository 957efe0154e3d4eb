// The name-service client.
//
// Each published name and each subscription keeps one of five states:
//   0 wanted: the request is not sent (the name server is unknown, or the
//     request is to be repeated)
//   1 the request is sent, no reply yet
//   2 done: published, or subscribed
//   3 withdrawal wanted: the remove or cancel request is not sent
//   4 the remove or cancel request is sent, no reply yet
// When the name server dies, what was sent or done becomes wanted again and
// what was being withdrawn is forgotten; when it is found again, everything
// wanted is sent. Requests are sent only while the name server is known.

#include "utils/ezns.h"

#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "appmgr/signals/name_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"
#include "utils/ns_suffix.h"

namespace utils {

namespace {

enum : uint32_t { kWanted = 0, kSent = 1, kDone = 2, kWithdraw = 3, kWithdrawing = 4 };

constexpr uint32_t kValid = 0xFEEDFACE;
constexpr uint32_t kDestroyed = 0xDEADBEEF;

using Text = std::basic_string<char, std::char_traits<char>, loadmod::HeapAllocator<char>>;
template <class Info>
using NameMap = std::map<Text, Info, std::less<>, loadmod::HeapAllocator<std::pair<const Text, Info>>>;

// The last tag given to a client of this module: each client's hunt and
// attach signals carry its own, so that a client acts on no other's.
uint32_t g_last_tag = 0;

// The NUL-terminated text at `at` of a received signal; none when it does not
// end inside the signal.
std::optional<std::string_view> text_at(ose::SIGNAL* sig, size_t at) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (at >= size) return std::nullopt;
  size_t length = ose::text_length(sig, at, size - at);
  if (length == size - at) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(sig) + at, length);
}

// A word of a received signal; none when the signal is too short for it.
std::optional<uint32_t> word_at(ose::SIGNAL* sig, size_t at) {
  if (ose::sigsize(&sig) < at + 4) return std::nullopt;
  return ose::get32(sig, at);
}

}  // namespace

struct EZNSRegInfo {
  uint32_t state;
};

struct EZNSSubInfo {
  uint32_t state;
  ezns_callback added;
  ezns_callback removed;
  uint32_t user;
  uint32_t id;  // given by the name server's subscribe reply; 0 until then
};

class EZNS {
 public:
  EZNS() : suffix_(kos_get_namespace_suffix()), tag_(++g_last_tag) {}
  ~EZNS() { head_guard_ = tail_guard_ = kDestroyed; }

  uint32_t init(Dispatcher* dispatcher);
  uint32_t cleanup();
  uint32_t validate() const { return head_guard_ == kValid && tail_guard_ == kValid ? EZNS_DONE : EZNS_INVALID; }

  // The operations on names; each takes the caller's name without suffix.
  // They throw std::bad_alloc when the module heap is exhausted.
  uint32_t registerName(const char* name);
  uint32_t deregisterName(const char* name);
  uint32_t subscribeName(const char* name, ezns_callback added, ezns_callback removed, uint32_t user);
  uint32_t unsubscribeName(const char* name);

  // The handlers of the name server's signals and of the client's own. Each
  // reads what it needs within the signal's size and leaves the signal to
  // the receive loop; a signal meant for another client, or malformed,
  // changes nothing.
  void handleEZNSHuntReplySig(ose::SIGNAL* sig);
  void handleEZNSAttachSig(ose::SIGNAL* sig);
  void handleNSAddServiceReply(ose::SIGNAL* sig);
  void handleNSRemoveServiceReply(ose::SIGNAL* sig);
  void handleNSSubscribeServicePathReply(ose::SIGNAL* sig);
  void handleNSCancelSubscriptionReply(ose::SIGNAL* sig);
  void handleNSSubscribeServiceAddedPath(ose::SIGNAL* sig);
  void handleNSSubscribeServiceRemovedPath(ose::SIGNAL* sig);

 private:
  Text full_name(const char* name) const {
    Text full(name);
    full += suffix_;
    return full;
  }

  ose::SIGNAL* own_signal(ose::SIGSELECT number) const;
  bool mine(ose::SIGNAL* sig) const { return word_at(sig, 4) == tag_; }
  void hunt() const;
  void send_name(ose::SIGSELECT number, size_t at, std::string_view name, uint32_t tag = 0) const;
  // The requests to the name server; each puts its entry in the state that
  // awaits the reply.
  void request_add(std::string_view name, EZNSRegInfo& reg) const;
  void request_remove(std::string_view name, EZNSRegInfo& reg) const;
  void request_subscribe(std::string_view name, EZNSSubInfo& sub) const;
  void request_cancel(EZNSSubInfo& sub) const;
  void notified(ose::SIGNAL* sig, bool added);

  uint32_t head_guard_ = kValid;
  NameMap<EZNSRegInfo> registrations_;
  NameMap<EZNSSubInfo> subscriptions_;
  ose::PROCESS name_server_ = 0;  // learnt from the hunt signal; 0 while unknown
  ose::OSATTREF attach_ = 0;      // the attach to the name server; 0 if none
  Dispatcher* dispatcher_ = nullptr;
  uint32_t dispatch_id_ = 0;
  uint32_t tail_guard_ = kValid;
  const char* suffix_;  // the process's namespace suffix, taken at construction
  uint32_t tag_;
};

namespace {

// The client a handler row was registered with; null when the user argument
// names none that is valid.
EZNS* client_of(uint32_t user) {
  if (!user || !ose::arena::contains(reinterpret_cast<void*>(uintptr_t{user}), sizeof(EZNS))) return nullptr;
  auto* client = ose::fromWord32<EZNS>(user);
  return client->validate() == EZNS_DONE ? client : nullptr;
}

// A handler row: the client's operation, the signal left to the receive
// loop. A row whose client is not valid takes the signal and frees it, so
// that it goes no further.
template <void (EZNS::*Operation)(ose::SIGNAL*)>
int on_signal(ose::SIGNAL* sig, uint32_t user) {
  EZNS* client = client_of(user);
  if (!client) {
    ose::free_buf(&sig);
    return 1;
  }
  (client->*Operation)(sig);
  return 0;
}

const dispatch_map_s kTable[] = {
    {appmgr::NS_ADD_REPLY, on_signal<&EZNS::handleNSAddServiceReply>},
    {appmgr::NS_REMOVE_REPLY, on_signal<&EZNS::handleNSRemoveServiceReply>},
    {appmgr::NS_SUBSCRIBE_REPLY, on_signal<&EZNS::handleNSSubscribeServicePathReply>},
    {appmgr::NS_CANCEL_REPLY, on_signal<&EZNS::handleNSCancelSubscriptionReply>},
    {appmgr::NS_NAME_ADDED, on_signal<&EZNS::handleNSSubscribeServiceAddedPath>},
    {appmgr::NS_NAME_REMOVED, on_signal<&EZNS::handleNSSubscribeServiceRemovedPath>},
    {EZNS_HUNT_SIG, on_signal<&EZNS::handleEZNSHuntReplySig>},
    {EZNS_ATTACH_SIG, on_signal<&EZNS::handleEZNSAttachSig>},
};

void restart(EZNSRegInfo& r) { r.state = kWanted; }
void restart(EZNSSubInfo& s) {
  s.state = kWanted;
  s.id = 0;  // the dead server's id means nothing to the next one
}

// The first step of withdrawing an entry: one never sent is erased, one sent
// or done is to be withdrawn (*send: the request is to go out), one being
// withdrawn stays as it is. EZNS_BAD_STATE for an entry in no known state.
template <class Info>
uint32_t withdraw(NameMap<Info>& entries, typename NameMap<Info>::iterator it, bool* send) {
  switch (it->second.state) {
    case kWanted: entries.erase(it); return EZNS_DONE;
    case kSent:
    case kDone:
      it->second.state = kWithdraw;
      *send = true;
      return EZNS_DONE;
    case kWithdraw:
    case kWithdrawing: return EZNS_DONE;
    default: return EZNS_BAD_STATE;
  }
}

// The name server died: what was sent or done must be asked for again, what
// was being withdrawn went with it. Every entry is visited once.
template <class Info>
void forget_server(NameMap<Info>& entries) {
  for (auto it = entries.begin(); it != entries.end();) {
    uint32_t state = it->second.state;
    if (state == kWithdraw || state == kWithdrawing) {
      it = entries.erase(it);
      continue;
    }
    if (state == kSent || state == kDone) restart(it->second);
    ++it;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle and requests

uint32_t EZNS::init(Dispatcher* dispatcher) {
  if (!dispatcher) return EZNS_BAD_ARGUMENT;
  dispatcher_ = dispatcher;
  attach_ = 0;
  hunt();
  return dispatch_Register(dispatcher, kTable, sizeof kTable / sizeof kTable[0], &dispatch_id_, ose::toWord32(this)) ==
                 DISPATCH_DONE
             ? EZNS_DONE
             : EZNS_REGISTER_FAILED;
}

uint32_t EZNS::cleanup() {
  uint32_t result =
      dispatch_Deregister(dispatcher_, dispatch_id_) == DISPATCH_DONE ? EZNS_DONE : EZNS_DEREGISTER_FAILED;
  if (attach_) ose::detach(&attach_);
  return result;
}

ose::SIGNAL* EZNS::own_signal(ose::SIGSELECT number) const {
  ose::SIGNAL* sig = ose::alloc(8, number);
  ose::put32(sig, 4, tag_);
  return sig;
}

void EZNS::hunt() const {
  ose::SIGNAL* found = own_signal(EZNS_HUNT_SIG);
  ose::hunt("ose_ns", 0, nullptr, &found);
}

// A request carrying `name` at `at` (the add and remove requests at +4, the
// subscribe request at +8, behind the client's tag), sent to the name server. The OS allocates it: a
// request that silently stayed unsent would leave the name unpublished.
void EZNS::send_name(ose::SIGSELECT number, size_t at, std::string_view name, uint32_t tag) const {
  ose::SIGNAL* sig = balloc(ose::OSBUFSIZE(name.size() + at + 4), number);
  if (at >= 8) ose::put32(sig, 4, tag);
  std::memcpy(reinterpret_cast<char*>(sig) + at, name.data(), name.size());
  ose::send(&sig, name_server_);
}

void EZNS::request_add(std::string_view name, EZNSRegInfo& reg) const {
  send_name(appmgr::NS_ADD_REQUEST, 4, name);
  reg.state = kSent;
}

void EZNS::request_remove(std::string_view name, EZNSRegInfo& reg) const {
  send_name(appmgr::NS_REMOVE_REQUEST, 4, name);
  reg.state = kWithdrawing;
}

// The request carries the client's tag, which the reply echoes.
void EZNS::request_subscribe(std::string_view name, EZNSSubInfo& sub) const {
  send_name(appmgr::NS_SUBSCRIBE_REQUEST, 8, name, tag_);
  sub.state = kSent;
}

void EZNS::request_cancel(EZNSSubInfo& sub) const {
  ose::SIGNAL* sig = balloc(8, appmgr::NS_CANCEL_REQUEST);
  ose::put32(sig, 4, sub.id);
  ose::send(&sig, name_server_);
  sub.state = kWithdrawing;
}

// ---------------------------------------------------------------------------
// Names

uint32_t EZNS::registerName(const char* name) {
  auto [it, fresh] = registrations_.try_emplace(full_name(name), EZNSRegInfo{kWanted});
  EZNSRegInfo& reg = it->second;
  if (!fresh) {
    switch (reg.state) {
      case kWanted:
      case kSent:
      case kDone: return EZNS_DONE;
      case kWithdraw: reg.state = kDone; return EZNS_DONE;  // the withdrawal was never sent
      case kWithdrawing: reg.state = kWanted; break;
      default: return EZNS_BAD_STATE;
    }
  }
  if (name_server_) request_add(it->first, reg);
  return EZNS_DONE;
}

uint32_t EZNS::deregisterName(const char* name) {
  auto it = registrations_.find(full_name(name));
  if (it == registrations_.end()) return EZNS_DONE;
  bool send = false;
  uint32_t result = withdraw(registrations_, it, &send);
  if (send && name_server_) request_remove(it->first, it->second);
  return result;
}

uint32_t EZNS::subscribeName(const char* name, ezns_callback added, ezns_callback removed, uint32_t user) {
  auto [it, fresh] = subscriptions_.try_emplace(full_name(name), EZNSSubInfo{kWanted, added, removed, user, 0});
  EZNSSubInfo& sub = it->second;
  if (!fresh) {
    switch (sub.state) {
      case kWanted:
      case kSent:
      case kDone: return EZNS_DONE;  // the subscription keeps its callbacks
      case kWithdraw:
        // The cancel was never sent: the subscription stands again, done when
        // it has its id, else still waiting for the reply that brings it.
        sub = {sub.id ? kDone : kSent, added, removed, user, sub.id};
        return EZNS_DONE;
      case kWithdrawing: sub = {kWanted, added, removed, user, 0}; break;
      default: return EZNS_BAD_STATE;
    }
  }
  if (name_server_) request_subscribe(it->first, sub);
  return EZNS_DONE;
}

uint32_t EZNS::unsubscribeName(const char* name) {
  auto it = subscriptions_.find(full_name(name));
  if (it == subscriptions_.end()) return EZNS_DONE;
  bool send = false;
  uint32_t result = withdraw(subscriptions_, it, &send);
  // Without an id the cancel waits for the subscribe reply.
  if (send && name_server_ && it->second.id) request_cancel(it->second);
  return result;
}

// ---------------------------------------------------------------------------
// The name server's coming and going

void EZNS::handleEZNSHuntReplySig(ose::SIGNAL* sig) {
  if (!mine(sig)) return;
  name_server_ = ose::sender(&sig);
  ose::SIGNAL* death = own_signal(EZNS_ATTACH_SIG);
  attach_ = ose::attach(&death, name_server_);
  for (auto& [name, reg] : registrations_) {
    if (reg.state == kWanted) request_add(name, reg);
    if (reg.state == kWithdraw) request_remove(name, reg);
  }
  for (auto& [name, sub] : subscriptions_) {
    if (sub.state == kWanted) request_subscribe(name, sub);
    if (sub.state == kWithdraw && sub.id) request_cancel(sub);
  }
}

void EZNS::handleEZNSAttachSig(ose::SIGNAL* sig) {
  if (!mine(sig)) return;
  // The dead server is forgotten at once: what is asked until the next one is
  // found waits for it, rather than going to the dead process.
  name_server_ = 0;
  attach_ = 0;  // delivered
  hunt();
  forget_server(registrations_);
  forget_server(subscriptions_);
}

// ---------------------------------------------------------------------------
// Replies and notifications

void EZNS::handleNSAddServiceReply(ose::SIGNAL* sig) {
  auto name = text_at(sig, 8);
  if (!name || word_at(sig, 4) != 0u) return;  // a refused add stays sent
  auto it = registrations_.find(*name);
  if (it != registrations_.end() && it->second.state == kSent) it->second.state = kDone;
}

void EZNS::handleNSRemoveServiceReply(ose::SIGNAL* sig) {
  auto name = text_at(sig, 8);
  if (!name || word_at(sig, 4) != 0u) return;
  auto it = registrations_.find(*name);
  if (it != registrations_.end() && it->second.state == kWithdrawing) registrations_.erase(it);
}

void EZNS::handleNSSubscribeServicePathReply(ose::SIGNAL* sig) {
  auto name = text_at(sig, 12);
  auto id = word_at(sig, 4);
  if (!name || !id || word_at(sig, 8) != tag_) return;  // another client's
  auto it = subscriptions_.find(*name);
  if (it == subscriptions_.end()) return;
  EZNSSubInfo& sub = it->second;
  if (sub.state == kSent) {
    sub.id = *id;
    sub.state = kDone;
  } else if (sub.state == kWithdraw) {
    sub.id = *id;
    if (name_server_) request_cancel(sub);
  }
}

void EZNS::handleNSCancelSubscriptionReply(ose::SIGNAL* sig) {
  auto id = word_at(sig, 4);
  if (!id) return;
  for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
    if (it->second.id != *id) continue;
    if (it->second.state == kWithdrawing) subscriptions_.erase(it);
    return;
  }
}

void EZNS::handleNSSubscribeServiceAddedPath(ose::SIGNAL* sig) { notified(sig, true); }
void EZNS::handleNSSubscribeServiceRemovedPath(ose::SIGNAL* sig) { notified(sig, false); }

// A holder of a subscribed name came or went: the callback runs only for the
// current subscription (its id) once it is done.
void EZNS::notified(ose::SIGNAL* sig, bool added) {
  auto id = word_at(sig, 4);
  auto path_at = word_at(sig, 8);
  auto name_at = word_at(sig, 12);
  if (!id || !path_at || !name_at) return;
  auto path = text_at(sig, appmgr::kNsNoticeTexts + size_t{*path_at});
  auto name = text_at(sig, appmgr::kNsNoticeTexts + size_t{*name_at});
  if (!path || !name) return;
  auto it = subscriptions_.find(*name);
  if (it == subscriptions_.end() || it->second.id != *id || it->second.state != kDone) return;
  // The callback may change the subscriptions: it gets copies, never the entry.
  EZNSSubInfo sub = it->second;
  (added ? sub.added : sub.removed)(name->data(), path->data(), sub.user);
}

// ---------------------------------------------------------------------------
// The flat interface

namespace {

uint32_t check(const EZNS* client) { return client ? client->validate() : EZNS_INVALID; }

// Runs a name operation; an exhausted module heap gives EZNS_NO_MEMORY.
template <class Operation>
uint32_t guarded(EZNS* client, const char* name, Operation operation) {
  if (!name) return EZNS_BAD_ARGUMENT;
  if (uint32_t r = check(client)) return r;
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return EZNS_NO_MEMORY;
  }
}

void destroy(EZNS* client) {
  client->~EZNS();
  loadmod::free(client);
}

}  // namespace

uint32_t ezns_Init(EZNS** out, Dispatcher* dispatcher) {
  if (!out || !dispatcher) return EZNS_BAD_ARGUMENT;
  void* memory = loadmod::malloc(sizeof(EZNS));
  if (!memory) return EZNS_NO_MEMORY;
  auto* client = new (memory) EZNS();
  if (uint32_t r = client->init(dispatcher)) {
    destroy(client);
    return r;
  }
  *out = client;
  return EZNS_DONE;
}

uint32_t ezns_Cleanup(EZNS* client) {
  if (uint32_t r = check(client)) return r;
  uint32_t result = client->cleanup();
  destroy(client);
  return result;
}

uint32_t ezns_RegisterName(EZNS* client, const char* name) {
  return guarded(client, name, [&] { return client->registerName(name); });
}

uint32_t ezns_DeregisterName(EZNS* client, const char* name) {
  return guarded(client, name, [&] { return client->deregisterName(name); });
}

uint32_t ezns_SubscribeName(EZNS* client, const char* name, ezns_callback added, ezns_callback removed, uint32_t user) {
  if (!added || !removed) return EZNS_BAD_ARGUMENT;
  return guarded(client, name, [&] { return client->subscribeName(name, added, removed, user); });
}

uint32_t ezns_UnsubscribeName(EZNS* client, const char* name) {
  return guarded(client, name, [&] { return client->unsubscribeName(name); });
}

}  // namespace utils
