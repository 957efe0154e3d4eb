// The routing daemon of a vRouter.

#include "appmgr/gated.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "appmgr/signals/gated_signals.h"
#include "appmgr/signals/process_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

constexpr ose::SIGSELECT kLayerFound = 0x2E70;  // the hunt signal of the layer
constexpr ose::SIGSELECT kLayerEnded = 0x2E71;  // the attach signal on it
constexpr ose::OSTIME kAnswerWait = 2000;       // ms the layer has for each answer
constexpr unsigned kRoutesPerSignal = 32;
// Answers of one reading: a layer of 4095 interfaces needs 410 for its
// interfaces; one that goes on beyond this never ends its list.
constexpr unsigned kMaxAnswers = 4096;

std::string dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  return text;
}

unsigned prefix_length(uint32_t mask) { return unsigned(__builtin_popcount(mask)); }

std::string route_text(const StaticRoute& r) {
  std::string text = dotted(r.destination) + "/" + std::to_string(prefix_length(r.mask));
  if (r.next_hop) text += " via " + dotted(r.next_hop);
  if (r.if_index) {
    char dev[20];
    std::snprintf(dev, sizeof dev, " dev 0x%x", unsigned(r.if_index));
    text += dev;
  }
  return text;
}

// A signal of `size` bytes, zero but for its number.
ose::SIGNAL* cleared(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

// Where a destination is reached: the next hop (0: on a connected subnet)
// and the lower layer's ifIndex (0: not reached).
struct Hop {
  uint32_t next_hop = 0;
  uint32_t if_index = 0;
};

struct Subnet {
  uint32_t address;
  uint32_t mask;
  uint32_t if_index;
};

// What the daemon knows of the layer: its interfaces that are up (by the
// lower layer's ifIndex) and their subnets.
struct Lists {
  std::vector<uint32_t> up;
  std::vector<Subnet> subnets;
};

class Gated {
 public:
  explicit Gated(GatedConfig config)
      : config_(std::move(config)),
        name_(gated_name(config_.vSwitch, config_.vRouter)),
        layer_name_(ip_layer_name(config_.vRouter)) {
    if (!config_.log)
      config_.log = [name = name_](const std::string& line) {
        std::fprintf(stderr, "[%s] %s\n", name.c_str(), line.c_str());
      };
  }

  const std::string& name() const { return name_; }
  void run();

 private:
  void hunt_layer();
  void adopt(ose::PROCESS layer);
  void layer_ended();
  void drop_queued_from(ose::PROCESS ended);
  bool accept(ose::SIGNAL* sig, const char* what);
  void wake_up(ose::SIGNAL* sig);
  void purge(ose::SIGNAL* sig);
  void answer_query(ose::SIGNAL* sig);

  bool read_lists();
  template <class Request, class Answer, class Take>
  bool read_list(Take take);
  void send_routes(uint32_t operation);
  void report_routes(ose::SIGNAL* answer, size_t first, unsigned n);
  ose::SIGNAL* await(ose::SIGSELECT reply);
  ose::SIGNAL* to_layer(ose::SIGSELECT number, ose::OSBUFSIZE size) const;

  Hop route_to(uint32_t destination) const;
  Hop resolve(const StaticRoute& r) const;
  const Subnet* subnet_of(uint32_t address, uint32_t if_index) const;
  bool is_up(uint32_t if_index) const;

  void log(const std::string& line) const { config_.log(line); }

  GatedConfig config_;
  std::string name_;
  std::string layer_name_;
  ose::PROCESS layer_ = 0;  // 0 while it is hunted
  Lists lists_;
};

void Gated::run() {
  if (config_.started) config_.started();
  hunt_layer();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::PROCESS from = ose::sender(&sig);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    switch (number) {
      case kLayerFound:
        ose::free_buf(&sig);
        if (!layer_) adopt(from);  // else found already, by its first signal
        break;
      case kLayerEnded:
        ose::free_buf(&sig);
        if (from == layer_) layer_ended();
        break;
      case GatedRouteQuery::kNumber: answer_query(sig); break;
      case GatedWakeUp::kNumber: wake_up(sig); break;
      case VIPR_LCM_purgeRqst::kNumber: purge(sig); break;
      case ROSTER_PRE_SHUTDOWN_NOTIFICATION: acknowledge_pre_shutdown(&sig); break;
      default: {
        char line[80];
        std::snprintf(line, sizeof line, "signal 0x%x from 0x%x ignored", unsigned(number), unsigned(from));
        log(line);
        ose::free_buf(&sig);
      }
    }
  }
}

void Gated::hunt_layer() {
  ose::SIGNAL* found = ose::alloc(4, kLayerFound);
  ose::hunt(layer_name_.c_str(), 0, nullptr, &found);
}

// The layer appeared: watch it, read its lists and install the routes.
void Gated::adopt(ose::PROCESS layer) {
  layer_ = layer;
  ose::SIGNAL* ended = ose::alloc(4, kLayerEnded);
  ose::attach(&ended, layer_);
  char line[80];
  std::snprintf(line, sizeof line, "%s is 0x%x", layer_name_.c_str(), unsigned(layer_));
  log(line);
  read_lists();
  send_routes(VIPR_LCM_setRts::kAdd);
}

void Gated::layer_ended() {
  log(layer_name_ + " ended");
  drop_queued_from(layer_);
  layer_ = 0;
  lists_ = {};
  hunt_layer();
}

// A reading that learns of the layer's end skips over what the layer sent
// before it: its wake-ups and purges still queued are moot (the next layer's
// lists are read when it is found), not a stranger's to refuse.
void Gated::drop_queued_from(ose::PROCESS ended) {
  const ose::SIGSELECT moot[] = {2, GatedWakeUp::kNumber, VIPR_LCM_purgeRqst::kNumber};
  while (ose::SIGNAL* sig = ose::receive_from(0, moot, ended)) ose::free_buf(&sig);
}

// Whether `sig` comes from the layer. A process that holds the layer's name
// is the layer, also before the hunt for it answered or the end of the one
// before arrived (so that its first wake-up is not lost). Anything else is
// refused: the signal is freed with a line of the log.
bool Gated::accept(ose::SIGNAL* sig, const char* what) {
  const ose::PROCESS from = ose::sender(&sig);
  if (layer_ && from == layer_) return true;
  ose::PROCESS holder = 0;
  if (ose::hunt(layer_name_.c_str(), 0, &holder, nullptr) && holder == from) {
    adopt(from);
    return true;
  }
  char line[96];
  std::snprintf(line, sizeof line, "a %s from 0x%x, not %s, refused", what, unsigned(from), layer_name_.c_str());
  log(line);
  ose::free_buf(&sig);
  return false;
}

void Gated::wake_up(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!accept(sig, "wake-up")) return;
  const bool acknowledge = ose::sigsize(&sig) > GatedWakeUp::kAcknowledge && ose::get8(sig, GatedWakeUp::kAcknowledge);
  if (acknowledge)
    ose::send(&sig, from);
  else
    ose::free_buf(&sig);
  read_lists();
}

// The layer switches forwarding: the routes leave it before the answer and
// come back after, so that it installs them under the new setting.
void Gated::purge(ose::SIGNAL* sig) {
  if (!accept(sig, "purge")) return;
  ose::free_buf(&sig);
  send_routes(VIPR_LCM_setRts::kRemove);
  if (layer_) {
    ose::SIGNAL* answer = to_layer(VIPR_LCM_purgeRqst::kReplyNumber, VIPR_LCM_SIGNAL::kSize);
    ose::send(&answer, layer_);
  }
  read_lists();
  send_routes(VIPR_LCM_setRts::kAdd);
}

void Gated::answer_query(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < GatedRouteQuery::kSize) {
    char line[80];
    std::snprintf(line, sizeof line, "a route query of %u bytes from 0x%x refused", unsigned(ose::sigsize(&sig)),
                  unsigned(from));
    log(line);
    ose::free_buf(&sig);
    return;
  }
  const Hop hop = route_to(ose::get32(sig, GatedRouteQuery::kDestination));
  ose::put32(sig, GatedRouteQuery::kNextHop, hop.next_hop);
  ose::put32(sig, GatedRouteQuery::kIfIndex, hop.if_index);
  ose::send(&sig, from);
}

// Reads the interfaces, then the addresses; the lists change only when both
// readings are complete. False when a reading was abandoned.
bool Gated::read_lists() {
  Lists fresh;
  const bool read = read_list<VIPR_LCM_ifRqst, VIPR_LCM_ifResp>([&](const IfListEntry& e) {
                      if (e.state == kIfStateUp) fresh.up.push_back(e.if_index);
                    }) &&
                    read_list<VIPR_LCM_addrRqst, VIPR_LCM_addrResp>([&](const AddrListEntry& e) {
                      if (e.state == kIfStateUp) fresh.subnets.push_back({e.addr.address, e.addr.mask, e.if_index});
                    });
  if (read) lists_ = std::move(fresh);
  return read;
}

// One list of the layer: the request for all interfaces, sent again for each
// answer whose last flag is 0; `take` gets every entry.
template <class Request, class Answer, class Take>
bool Gated::read_list(Take take) {
  for (unsigned answers = 0; answers < kMaxAnswers && layer_; ++answers) {
    ose::SIGNAL* request = to_layer(Request::kNumber, Request::kSize);
    ose::put32(request, Request::kIfIndex, ip_layer_index(config_.vRouter));
    ose::send(&request, layer_);
    ose::SIGNAL* answer = await(Answer::kNumber);
    if (!answer) return false;
    if (!Answer::fits(answer, ose::sigsize(&answer))) {
      char line[96];
      std::snprintf(line, sizeof line, "an answer 0x%x of %u bytes that does not hold its %u entries ended the reading",
                    unsigned(Answer::kNumber), unsigned(ose::sigsize(&answer)),
                    ose::sigsize(&answer) >= Answer::kEntries ? Answer::count(answer) : 0);
      log(line);
      ose::free_buf(&answer);
      return false;
    }
    for (unsigned i = 0; i < Answer::count(answer); ++i) take(Answer::entry(answer, i));
    const bool last = Answer::last(answer);
    ose::free_buf(&answer);
    if (last) return true;
  }
  if (layer_) log(layer_name_ + " did not end its list after " + std::to_string(kMaxAnswers) + " answers");
  return false;
}

// The static routes to the layer, 32 to a signal: to add, with a reply
// whose refusals are logged, or to remove, without.
void Gated::send_routes(uint32_t operation) {
  const std::vector<StaticRoute>& routes = config_.routes;
  const bool reply = operation == VIPR_LCM_setRts::kAdd;
  for (size_t first = 0; first < routes.size() && layer_; first += kRoutesPerSignal) {
    const unsigned n = unsigned(std::min<size_t>(kRoutesPerSignal, routes.size() - first));
    ose::SIGNAL* sig = to_layer(VIPR_LCM_setRts::kNumber, VIPR_LCM_setRts::size(n));
    ose::put8(sig, VIPR_LCM_setRts::kReplyWanted, reply);
    ose::put8(sig, VIPR_LCM_setRts::kCount, uint8_t(n));
    for (unsigned i = 0; i < n; ++i) {
      const StaticRoute& r = routes[first + i];
      IpRtCfg cfg;
      cfg.destination = r.destination;
      cfg.mask = r.mask;
      cfg.next_hop = r.next_hop;
      cfg.if_index = r.if_index;
      cfg.type = IpRtCfg::kRemote;
      VIPR_LCM_setRts::put_entry(sig, i, cfg, VIPR_LCM_setRts::kProtoStatic, operation);
    }
    ose::send(&sig, layer_);
    if (!reply) continue;
    ose::SIGNAL* answer = await(VIPR_LCM_setRts::kReplyNumber);
    if (!answer) return;
    report_routes(answer, first, n);
    ose::free_buf(&answer);
  }
}

void Gated::report_routes(ose::SIGNAL* answer, size_t first, unsigned n) {
  if (!VIPR_LCM_setRts::fits(answer, ose::sigsize(&answer)) || VIPR_LCM_setRts::count(answer) != n) {
    log("an answer 0xf10 that does not hold the " + std::to_string(n) + " routes sent");
    return;
  }
  unsigned active = 0, inactive = 0, refused = 0;
  for (unsigned i = 0; i < n; ++i) {
    const uint32_t state = VIPR_LCM_setRts::state(answer, i);
    if (state == VIPR_LCM_setRts::kActive)
      ++active;
    else if (state == VIPR_LCM_setRts::kInactive)
      ++inactive;
    else {
      ++refused;
      log(layer_name_ + " refused the static route " + route_text(config_.routes[first + i]));
    }
  }
  char line[120];
  std::snprintf(line, sizeof line, "%u static routes in %s: %u active, %u inactive, %u refused", n, layer_name_.c_str(),
                active, inactive, refused);
  log(line);
}

// The answer `reply` of the layer, within 2 s. Meanwhile route queries are
// answered, and the layer's end abandons the wait; every other signal stays
// queued. None after the time-out or the end.
ose::SIGNAL* Gated::await(ose::SIGSELECT reply) {
  const ose::SIGSELECT selection[] = {3, reply, GatedRouteQuery::kNumber, kLayerEnded};
  const ose::OSTICK ticks = kAnswerWait * 1000 / ose::system_tick();
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    const ose::OSTICK waited = ose::get_ticks() - start;
    const ose::OSTIME left = waited < ticks ? (ticks - waited) * ose::system_tick() / 1000 : 0;
    ose::SIGNAL* sig = ose::receive_from(left, selection, layer_);
    if (!sig) {
      char line[96];
      std::snprintf(line, sizeof line, "%s did not answer with 0x%x within %u ms", layer_name_.c_str(), unsigned(reply),
                    unsigned(kAnswerWait));
      log(line);
      return nullptr;
    }
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == reply) return sig;
    if (number == GatedRouteQuery::kNumber) {
      answer_query(sig);
      continue;
    }
    ose::free_buf(&sig);
    layer_ended();
    return nullptr;
  }
}

// A signal to the layer: the header, the layer as its destination, the
// daemon (no layer) as source 0.
ose::SIGNAL* Gated::to_layer(ose::SIGSELECT number, ose::OSBUFSIZE size) const {
  ose::SIGNAL* sig = cleared(size, number);
  VIPR_LCM_SIGNAL::put(sig, ip_layer_index(config_.vRouter), 0);
  return sig;
}

// The longest prefix over the connected subnets and the static routes that
// resolve; a connected subnet wins a tie.
Hop Gated::route_to(uint32_t destination) const {
  Hop best;
  uint32_t best_mask = 0;
  auto consider = [&](uint32_t net, uint32_t mask, Hop hop) {
    if (!hop.if_index || (destination & mask) != (net & mask) || (best.if_index && mask <= best_mask)) return;
    best = hop;
    best_mask = mask;
  };
  for (const Subnet& s : lists_.subnets) consider(s.address, s.mask, {0, s.if_index});
  for (const StaticRoute& r : config_.routes) consider(r.destination, r.mask, resolve(r));
  return best;
}

// A route with a next hop leaves by the interface whose subnet holds it (the
// route's own, when it names one); one without, by its interface when that
// is up.
Hop Gated::resolve(const StaticRoute& r) const {
  if (!r.next_hop) return is_up(r.if_index) ? Hop{0, r.if_index} : Hop{};
  const Subnet* s = subnet_of(r.next_hop, r.if_index);
  return s ? Hop{r.next_hop, s->if_index} : Hop{};
}

// The first subnet that holds `address`, on the interface `if_index` when it
// is not 0.
const Subnet* Gated::subnet_of(uint32_t address, uint32_t if_index) const {
  for (const Subnet& s : lists_.subnets)
    if ((address & s.mask) == (s.address & s.mask) && (!if_index || s.if_index == if_index)) return &s;
  return nullptr;
}

bool Gated::is_up(uint32_t if_index) const {
  return std::find(lists_.up.begin(), lists_.up.end(), if_index) != lists_.up.end();
}

}  // namespace

ose::PROCESS start_gated(GatedConfig config) {
  auto body = std::make_shared<Gated>(std::move(config));
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, body->name().c_str(), [body] { body->run(); }, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
