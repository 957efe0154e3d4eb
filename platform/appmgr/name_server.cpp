// The OS name server.

#include "appmgr/name_server.h"

#include <algorithm>
#include <cstring>

#include "appmgr/signals/name_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

constexpr ose::SIGSELECT kDied = 0x7B7E;  // the server's own attach signal: a holder or subscriber died

// The text at `off` of a request, bounded by the signal's size.
std::string text_at(ose::SIGNAL* sig, size_t off) {
  ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (off >= size) return "";
  return std::string(reinterpret_cast<const char*>(sig) + off, ose::text_length(sig, off, size - off));
}

class Server {
 public:
  explicit Server(NameRegistry& r) : r_(r), me_(ose::current_process()) {}

  void serve() {
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      r_.forget_dead_servers();
      handle(sig);
      if (sig) ose::free_buf(&sig);
    }
  }

 private:
  void handle(ose::SIGNAL*& sig) {
    ose::PROCESS from = ose::sender(&sig);
    switch (ose::get32(sig, 0)) {
      case NS_ADD_REQUEST: add(from, text_at(sig, 4)); break;
      case NS_REMOVE_REQUEST: remove(from, text_at(sig, 4)); break;
      case NS_LOOKUP_REQUEST: lookup(from, text_at(sig, 8)); break;
      case NS_SUBSCRIBE_REQUEST:
        subscribe(from, text_at(sig, 8), ose::sigsize(&sig) >= 8 ? ose::get32(sig, 4) : 0);
        break;
      case NS_CANCEL_REQUEST: cancel(from, ose::sigsize(&sig) >= 8 ? ose::get32(sig, 4) : 0); break;
      case kDied: died(from); break;
      default: break;
    }
  }

  static void reply_with_name(ose::SIGSELECT number, uint32_t status, const std::string& name, ose::PROCESS to) {
    ose::SIGNAL* r = ose::alloc(ose::OSBUFSIZE(8 + name.size() + 1), number);
    ose::put32(r, 4, status);
    std::memcpy(reinterpret_cast<char*>(r) + 8, name.c_str(), name.size() + 1);
    ose::send(&r, to);
  }

  // Watches a process once, to forget what it held or asked when it dies.
  void watch(ose::PROCESS pid) {
    if (std::find(watched_.begin(), watched_.end(), pid) != watched_.end()) return;
    watched_.push_back(pid);
    ose::SIGNAL* notice = ose::alloc(4, kDied);
    ose::attach(&notice, pid);
  }

  void add(ose::PROCESS holder, const std::string& name) {
    NameRegistry::Holder h{name, holder, "", 0, me_};
    bool known = !name.empty() && ose::get_name_and_card(holder, &h.process, &h.card);
    reply_with_name(NS_ADD_REPLY, known ? 0 : 1, name, holder);
    if (!known) return;
    r_.holders.push_back(h);
    watch(holder);
    for (const auto& s : r_.subscriptions)
      if (s.name == name) notify(NS_NAME_ADDED, s, r_.holders.back());
  }

  void remove(ose::PROCESS holder, const std::string& name) {
    auto it = std::find_if(r_.holders.begin(), r_.holders.end(),
                           [&](const NameRegistry::Holder& h) { return h.pid == holder && h.name == name; });
    reply_with_name(NS_REMOVE_REPLY, it == r_.holders.end() ? 1 : 0, name, holder);
    if (it == r_.holders.end()) return;
    NameRegistry::Holder gone = *it;
    r_.holders.erase(it);
    tell_removed(gone);
  }

  void lookup(ose::PROCESS asker, const std::string& name) {
    auto it = std::find_if(r_.holders.begin(), r_.holders.end(),
                           [&](const NameRegistry::Holder& h) { return h.name == name; });
    ose::SIGNAL* r = ose::alloc(8, NS_LOOKUP_REPLY);
    ose::put32(r, 4, it == r_.holders.end() ? 0 : it->pid);
    ose::send(&r, asker);
  }

  // The reply echoes the client's tag (+4 of the request) at +8, so that two
  // clients of one process asking for one name tell their replies apart.
  void subscribe(ose::PROCESS subscriber, const std::string& name, uint32_t tag) {
    NameRegistry::Subscription s{r_.next_id++, name, subscriber, 0, me_};
    std::string process;
    ose::get_name_and_card(subscriber, &process, &s.card);
    ose::SIGNAL* r = ose::alloc(ose::OSBUFSIZE(12 + name.size() + 1), NS_SUBSCRIBE_REPLY);
    ose::put32(r, 4, s.id);
    ose::put32(r, 8, tag);
    std::memcpy(reinterpret_cast<char*>(r) + 12, name.c_str(), name.size() + 1);
    ose::send(&r, subscriber);
    r_.subscriptions.push_back(s);
    watch(subscriber);
    for (const auto& h : r_.holders)
      if (h.name == name) notify(NS_NAME_ADDED, s, h);
  }

  // Only the subscriber ends its subscription.
  void cancel(ose::PROCESS subscriber, uint32_t id) {
    std::erase_if(r_.subscriptions,
                  [&](const NameRegistry::Subscription& s) { return s.id == id && s.subscriber == subscriber; });
    ose::SIGNAL* r = ose::alloc(8, NS_CANCEL_REPLY);
    ose::put32(r, 4, id);
    ose::send(&r, subscriber);
  }

  void died(ose::PROCESS pid) {
    std::erase(watched_, pid);
    std::erase_if(r_.subscriptions, [&](const NameRegistry::Subscription& s) { return s.subscriber == pid; });
    std::vector<NameRegistry::Holder> gone;
    for (auto it = r_.holders.begin(); it != r_.holders.end();) {
      if (it->pid != pid) {
        ++it;
        continue;
      }
      gone.push_back(*it);
      it = r_.holders.erase(it);
    }
    for (const auto& h : gone) tell_removed(h);
  }

  void tell_removed(const NameRegistry::Holder& h) {
    for (const auto& s : r_.subscriptions)
      if (s.name == h.name) notify(NS_NAME_REMOVED, s, h);
  }

  // 0x7B7B or 0x7B7C: +4 the subscription id, +8 and +12 the offsets (from
  // byte 16) of the hunt path and of the name, the texts from byte 16. It
  // comes from the server the subscriber asked.
  void notify(ose::SIGSELECT number, const NameRegistry::Subscription& s, const NameRegistry::Holder& h) {
    std::string path = r_.path(h, s.card);
    ose::SIGNAL* n = ose::alloc(ose::OSBUFSIZE(16 + path.size() + 1 + h.name.size() + 1), number);
    ose::put32(n, 4, s.id);
    ose::put32(n, 8, 0);
    ose::put32(n, 12, uint32_t(path.size() + 1));
    char* text = reinterpret_cast<char*>(n) + 16;
    std::memcpy(text, path.c_str(), path.size() + 1);
    std::memcpy(text + path.size() + 1, h.name.c_str(), h.name.size() + 1);
    ose::send_w_s(&n, s.server, s.subscriber);
  }

  NameRegistry& r_;
  ose::PROCESS me_;
  std::vector<ose::PROCESS> watched_;
};

}  // namespace

std::string NameRegistry::path(const Holder& h, uint32_t card) const {
  if (h.card == card) return h.process;
  return system_ + "_" + std::to_string(h.card) + "/" + h.process;
}

void NameRegistry::forget_dead_servers() {
  auto dead = [](ose::PROCESS server) { return ose::get_ptype(server) == ose::OS_ZOOMBIE; };
  std::erase_if(holders, [&](const Holder& h) { return dead(h.server); });
  std::erase_if(subscriptions, [&](const Subscription& s) { return dead(s.server); });
}

ose::PROCESS start_name_server(NameRegistry& registry) {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "ose_ns", [&registry] { Server(registry).serve(); }, 8192, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
