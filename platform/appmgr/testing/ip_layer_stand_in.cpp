// The IP layer's side of the routing daemon's exchanges, for its tests.

#include "appmgr/testing/ip_layer_stand_in.h"

#include <cstring>

#include "ose/bytes.h"

namespace appmgr::test {
namespace {

constexpr ose::OSTIME kNextRequestWait = 2000;  // ms for the requester's next chunk request
constexpr ose::OSTIME kQueryWait = 500;

ose::SIGNAL* cleared(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

// The header of an answer: +8 0, +12 the request's source, +16 the layer.
void answer_header(ose::SIGNAL* sig, uint32_t requester) { VIPR_LCM_SIGNAL::put(sig, requester, kIpLayer); }

bool in_subnet(uint32_t address, const IpIfAddr& a) { return (address & a.mask) == (a.address & a.mask); }

}  // namespace

void tell(ose::PROCESS layer, ose::SIGSELECT what, uint32_t word) {
  ose::SIGNAL* sig = ose::alloc(8, what);
  ose::put32(sig, 4, word);
  ose::send(&sig, layer);
}

QueryResult route_to(ose::PROCESS layer, uint32_t destination) {
  tell(layer, kDoQuery, destination);
  const ose::SIGSELECT done_only[] = {1, kQueryDone};
  ose::SIGNAL* done = ose::receive(done_only);
  QueryResult r{ose::get32(done, 4) != 0, ose::get32(done, 8), ose::get32(done, 12), 0};
  ose::free_buf(&done);
  return r;
}

ose::PROCESS StandInIpLayer::start() {
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, ip_layer_name(0).c_str(), [this] { run(); }, 0, 20, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

void StandInIpLayer::run() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::PROCESS from = ose::sender(&sig);
    switch (ose::get32(sig, 0)) {
      case VIPR_LCM_ifRqst::kNumber: if_list(sig); continue;
      case VIPR_LCM_addrRqst::kNumber: addr_list(sig); continue;
      case VIPR_LCM_setRts::kNumber: set_rts(sig); continue;
      case VIPR_LCM_gatedDetach::kNumber: daemon = 0, wake_state_ = 0; break;
      case VIPR_LCM_gatedDetach::kQueryNumber: query_process = 0; break;
      case VIPR_LCM_purgeRqst::kReplyNumber:
        if (from != daemon) break;
        requests.push_back("purgeResp");
        forwarding_enabled = forwarding_configured;
        wake_up();
        break;
      case GatedWakeUp::kNumber:
        if (from != daemon) break;
        ++acknowledgements;
        if (std::exchange(wake_state_, 0) == 2) wake_up();
        break;
      case kDoWakeUp:
        for (uint32_t n = ose::get32(sig, 4); n; --n) wake_up();
        break;
      case kDoPurge:
        forwarding_configured = ose::get32(sig, 4) != 0;
        purge();
        break;
      case kDoQuery: {
        const QueryResult r = query(ose::get32(sig, 4));
        ose::SIGNAL* done = cleared(16, kQueryDone);
        ose::put32(done, 4, r.found);
        ose::put32(done, 8, r.next_hop);
        ose::put32(done, 12, r.if_index);
        ose::send(&done, from);
        break;
      }
    }
    ose::free_buf(&sig);
  }
}

bool StandInIpLayer::find_daemon() {
  if (daemon) return true;
  if (!ose::hunt(gated_name(0, 0).c_str(), 0, &daemon, nullptr)) return false;
  ose::SIGNAL* detach = cleared(VIPR_LCM_gatedDetach::kSize, VIPR_LCM_gatedDetach::kNumber);
  ose::put32(detach, VIPR_LCM_SIGNAL::kDest, kIpLayer);
  ose::attach(&detach, daemon);
  return true;
}

void StandInIpLayer::wake_up() {
  if (!find_daemon()) return;
  if (wake_state_ != 0) {
    wake_state_ = 2;
    return;
  }
  ose::SIGNAL* sig = cleared(GatedWakeUp::kSize, GatedWakeUp::kNumber);
  ose::put8(sig, GatedWakeUp::kAcknowledge, 1);
  ose::send(&sig, daemon);
  ++wake_ups_sent;
  wake_state_ = 1;
}

void StandInIpLayer::purge() {
  if (!find_daemon()) {
    forwarding_enabled = forwarding_configured;
    return;
  }
  ose::SIGNAL* sig = cleared(VIPR_LCM_purgeRqst::kSize, VIPR_LCM_purgeRqst::kNumber);
  ose::send(&sig, daemon);
}

QueryResult StandInIpLayer::query(uint32_t destination) {
  QueryResult r;
  if (!query_process) {
    if (!ose::hunt(gated_name(0, 0).c_str(), 0, &query_process, nullptr)) return r;
    ose::SIGNAL* detach = cleared(VIPR_LCM_gatedDetach::kSize, VIPR_LCM_gatedDetach::kQueryNumber);
    ose::put32(detach, VIPR_LCM_SIGNAL::kDest, kIpLayer);
    ose::attach(&detach, query_process);
  }
  ose::SIGNAL* sig = cleared(GatedRouteQuery::kSize, GatedRouteQuery::kNumber);
  ose::put32(sig, GatedRouteQuery::kDestination, destination);
  ose::send(&sig, query_process);
  const ose::OSTICK start = ose::get_ticks();
  const ose::SIGSELECT selection[] = {2, GatedRouteQuery::kNumber, VIPR_LCM_gatedDetach::kNumber};
  ose::SIGNAL* answer = ose::receive_w_tmo(kQueryWait, selection);
  r.waited = ose::get_ticks() - start;
  if (!answer) return r;
  if (ose::get32(answer, 0) == VIPR_LCM_gatedDetach::kNumber) {
    daemon = 0;
  } else if (ose::get32(answer, GatedRouteQuery::kIfIndex)) {
    r.found = true;
    r.next_hop = ose::get32(answer, GatedRouteQuery::kNextHop);
    r.if_index = ose::get32(answer, GatedRouteQuery::kIfIndex);
  }
  ose::free_buf(&answer);
  return r;
}

// Waits for the requester's next request `next`, serving its address
// requests (unless `routes_only`) and route requests meanwhile. False after
// the time-out or the daemon's end.
bool StandInIpLayer::serve_while_waiting(ose::SIGSELECT next, ose::PROCESS from, bool routes_only) {
  const ose::SIGSELECT selection[] = {4, next, VIPR_LCM_addrRqst::kNumber, VIPR_LCM_setRts::kNumber,
                                      VIPR_LCM_gatedDetach::kNumber};
  for (;;) {
    ose::SIGNAL* sig = ose::receive_from(kNextRequestWait, selection, from);
    if (!sig) return false;
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == next) {
      requests.push_back(next == VIPR_LCM_ifRqst::kNumber ? "ifRqst" : "addrRqst");
      ose::free_buf(&sig);
      return true;
    }
    if (number == VIPR_LCM_addrRqst::kNumber && !routes_only) {
      addr_list(sig);
    } else if (number == VIPR_LCM_setRts::kNumber) {
      set_rts(sig);
    } else {
      ose::free_buf(&sig);
      if (number == VIPR_LCM_gatedDetach::kNumber) {
        daemon = 0;
        wake_state_ = 0;
        return false;
      }
    }
  }
}

void StandInIpLayer::if_list(ose::SIGNAL* request) {
  const ose::PROCESS from = ose::sender(&request);
  const uint32_t asked = VIPR_LCM_ifRqst::if_index(request);
  const uint32_t requester = VIPR_LCM_SIGNAL::source(request);
  ose::free_buf(&request);
  requests.push_back("ifRqst");
  const bool all = VIPR_LCM_ifRqst::asks_all(asked);
  size_t next = 0;
  for (bool first = true;; first = false) {
    const ose::OSBUFSIZE size = all && downlinks.size() > 1 ? VIPR_LCM_ifResp::kSizeMany : VIPR_LCM_ifResp::kSize;
    ose::SIGNAL* answer = cleared(size, VIPR_LCM_ifResp::kNumber);
    answer_header(answer, requester);
    ose::put32(answer, VIPR_LCM_ifResp::kLayerState, kUp);
    unsigned n = 0;
    for (; next < downlinks.size() && n < VIPR_LCM_ifResp::kMaxEntries; ++next) {
      const StandInDownlink& d = downlinks[next];
      if (!d.remote || (!all && downlink_index(unsigned(next + 1)) != asked)) continue;
      IfListEntry e{d.remote, d.state, 1500, {2, 0, 0, 0, 0, uint8_t(next + 1)}};
      VIPR_LCM_ifResp::put_entry(answer, n++, e);
    }
    while (next < downlinks.size() && !downlinks[next].remote) ++next;
    const bool last = !all || next == downlinks.size();
    ose::put16(answer, VIPR_LCM_ifResp::kCount, uint16_t(malformed && first ? 11 : n));
    ose::put32(answer, VIPR_LCM_ifResp::kLast, last);
    if (!send_list_answer(&answer, from, n, if_answers)) return;
    if (last || !serve_while_waiting(VIPR_LCM_ifRqst::kNumber, from, false)) return;
  }
}

bool StandInIpLayer::send_list_answer(ose::SIGNAL** answer, ose::PROCESS to, unsigned n,
                                      std::vector<unsigned>& counts) {
  if (query_first) queries_first.push_back(query(query_first));
  if (mute) {
    ose::free_buf(answer);
    return false;
  }
  ose::send(answer, to);
  counts.push_back(n);
  return true;
}

std::vector<AddrListEntry> StandInIpLayer::addr_entries(uint32_t asked, size_t* addresses) const {
  for (unsigned id = 1; id <= downlinks.size(); ++id)
    if (downlinks[id - 1].remote && downlinks[id - 1].remote == asked) asked = downlink_index(id);
  const bool all = VIPR_LCM_ifRqst::asks_all(asked);
  std::vector<AddrListEntry> entries;
  *addresses = 0;
  for (unsigned id = 1; id <= downlinks.size(); ++id) {
    const StandInDownlink& d = downlinks[id - 1];
    if (!all && downlink_index(id) != asked) continue;
    *addresses += d.addrs.size();
    if (!d.remote) continue;
    for (const IpIfAddr& a : d.addrs)
      if (!(a.flags & IpIfAddr::kStandby)) entries.push_back({d.remote, d.state, a});
  }
  return entries;
}

void StandInIpLayer::addr_list(ose::SIGNAL* request) {
  const ose::PROCESS from = ose::sender(&request);
  const uint32_t asked = VIPR_LCM_addrRqst::if_index(request);
  const uint32_t requester = VIPR_LCM_SIGNAL::source(request);
  ose::free_buf(&request);
  requests.push_back("addrRqst");
  size_t addresses = 0;
  const std::vector<AddrListEntry> entries = addr_entries(asked, &addresses);
  const ose::OSBUFSIZE size = addresses > 1 ? VIPR_LCM_addrResp::kSizeMany : VIPR_LCM_addrResp::kSize;
  size_t next = 0;
  for (;;) {
    ose::SIGNAL* answer = cleared(size, VIPR_LCM_addrResp::kNumber);
    answer_header(answer, requester);
    unsigned n = 0;
    for (; next < entries.size() && n < VIPR_LCM_addrResp::kMaxEntries; ++next)
      VIPR_LCM_addrResp::put_entry(answer, n++, entries[next]);
    const bool last = next == entries.size();
    ose::put16(answer, VIPR_LCM_addrResp::kCount, uint16_t(n));
    ose::put32(answer, VIPR_LCM_addrResp::kLast, last);
    if (!send_list_answer(&answer, from, n, addr_answers)) return;
    if (last || !serve_while_waiting(VIPR_LCM_addrRqst::kNumber, from, true)) return;
  }
}

void StandInIpLayer::set_rts(ose::SIGNAL* request) {
  if (!VIPR_LCM_setRts::fits(request, ose::sigsize(&request))) {
    ose::free_buf(&request);
    return;
  }
  const unsigned n = VIPR_LCM_setRts::count(request);
  const bool reply = VIPR_LCM_setRts::reply_wanted(request);
  uint32_t operation = VIPR_LCM_setRts::kAdd;
  for (unsigned i = 0; i < n; ++i) {
    IpRtCfg cfg = VIPR_LCM_setRts::cfg(request, i);
    const uint32_t came_with = cfg.if_index;
    operation = VIPR_LCM_setRts::state(request, i);
    const uint32_t state = apply(cfg, VIPR_LCM_setRts::proto(request, i), operation);
    cfg.if_index = came_with;
    VIPR_LCM_setRts::put_entry(request, i, cfg, VIPR_LCM_setRts::proto(request, i), state);
  }
  requests.push_back(std::string("setRts ") + (operation == VIPR_LCM_setRts::kAdd ? "add " : "remove ") +
                     std::to_string(n) + (reply ? " reply" : ""));
  if (!reply) {
    ose::free_buf(&request);
    return;
  }
  ose::put32(request, 0, VIPR_LCM_setRts::kReplyNumber);
  VIPR_LCM_SIGNAL::put(request, VIPR_LCM_SIGNAL::source(request), kIpLayer);
  ose::send(&request, ose::sender(&request));
}

// Adds or removes one route, correcting its configuration as the layer does;
// the route's state afterwards.
uint32_t StandInIpLayer::apply(IpRtCfg& cfg, uint32_t proto, uint32_t operation) {
  for (unsigned id = 1; id <= downlinks.size(); ++id)
    if (cfg.if_index && downlinks[id - 1].remote == cfg.if_index) cfg.if_index = downlink_index(id);
  const auto key = std::make_pair(cfg.destination & cfg.mask, cfg.mask);
  if (operation == VIPR_LCM_setRts::kRemove) {
    routes.erase(key);
    return VIPR_LCM_setRts::kNoSuchRoute;
  }
  bool invalid = false;
  const uint32_t first_octet = cfg.next_hop >> 24;
  if (cfg.next_hop && (first_octet == 127 || (first_octet >= 224 && first_octet <= 247)))
    cfg.next_hop = 0xFFFFFFFF, invalid = true;
  if (!cfg.next_hop && !cfg.if_index) cfg.next_hop = cfg.if_index = 0xFFFFFFFF, invalid = true;
  const StandInDownlink* via = cfg.next_hop && !invalid ? holding(cfg.next_hop) : nullptr;
  if (cfg.if_index && !invalid) {
    via = by_own(cfg.if_index);
    if (!via) cfg.if_index = 0, invalid = true;
  }
  if (invalid) return VIPR_LCM_setRts::kNoSuchRoute;
  const uint32_t state = via && via->state == kUp ? VIPR_LCM_setRts::kActive : VIPR_LCM_setRts::kInactive;
  routes.try_emplace(key, StandInRoute{cfg, proto, state});
  return routes.at(key).state;
}

const StandInDownlink* StandInIpLayer::by_own(uint32_t if_index) const {
  for (unsigned id = 1; id <= downlinks.size(); ++id)
    if (downlink_index(id) == if_index) return &downlinks[id - 1];
  return nullptr;
}

const StandInDownlink* StandInIpLayer::holding(uint32_t address) const {
  for (const StandInDownlink& d : downlinks)
    for (const IpIfAddr& a : d.addrs)
      if (in_subnet(address, a)) return &d;
  return nullptr;
}

}  // namespace appmgr::test
