// The IP layer and the routing daemon of its vRouter: the interface and
// address lists the daemon reads chunk by chunk, its global request, the
// wake-ups and purges the layer sends it, and the route queries.

#include <algorithm>
#include <cstring>
#include <vector>

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {
namespace {

using appmgr::GatedRouteQuery;
using appmgr::GatedWakeUp;
using appmgr::VIPR_LCM_addrResp;
using appmgr::VIPR_LCM_addrRqst;
using appmgr::VIPR_LCM_gatedDetach;
using appmgr::VIPR_LCM_gblRqst;
using appmgr::VIPR_LCM_ifResp;
using appmgr::VIPR_LCM_ifRqst;
using appmgr::VIPR_LCM_purgeRqst;

// How long the layer waits for the requester's next chunk request, and for
// the answer to a route query (ms).
constexpr ose::OSTIME kChunkWait = 2000;
constexpr ose::OSTIME kQueryWait = 500;

// What is left of a wait of `total` ms that began at `start`.
ose::OSTIME leftOf(ose::OSTIME total, ose::OSTICK start) {
  const ose::OSTICK ticks = total * 1000 / ose::system_tick();
  const ose::OSTICK waited = ose::get_ticks() - start;
  return waited < ticks ? (ticks - waited) * ose::system_tick() / 1000 : 0;
}

// A signal of `size` bytes, zero but for its number; none without a buffer.
ose::SIGNAL* cleared(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (sig) std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  return sig;
}

// The header of a list answer to `request`'s sender: 0, the request's
// source, the layer.
template <class Resp>
void putHeader(ose::SIGNAL* answer, uint32_t requester, uint32_t layer) {
  ose::put32(answer, 8, 0);
  ose::put32(answer, Resp::kRequester, requester);
  ose::put32(answer, Resp::kLayer, layer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dispatch

std::optional<bool> Vipr::vipr_rxServiceCtl(ose::SIGNAL** sig, ose::PROCESS sender) {
  switch (ose::get32(*sig, 0)) {
    case VIPR_LCM_ifRqst::kNumber: return vipr_ifRqst(sig, sender);
    case VIPR_LCM_addrRqst::kNumber: return vipr_addrRqst(sig, sender);
    case VIPR_LCM_gblRqst::kNumber: return vipr_gblRqst(sig, sender);
    case appmgr::VIPR_LCM_setRts::kNumber: return vipr_setRts(sig, sender);
    case VIPR_LCM_purgeRqst::kReplyNumber: vipr_purgeRsp(sender); return false;
    case VIPR_LCM_gatedDetach::kNumber:
      // The attach signal comes from the process that ended.
      if (sender == v_gatedPid) {
        v_gatedPid = 0;
        v_wakeUpState = 0;
      }
      return false;
    case VIPR_LCM_gatedDetach::kQueryNumber:
      if (sender == v_gatedQueryPid) v_gatedQueryPid = 0;
      return false;
    case VIPR_LCM_addNatRange: vipr_addNatRange(*sig, sender); return false;
    case VIPR_LCM_rmNatRange: vipr_rmNatRange(*sig, sender); return false;
    case VIPR_LCM_appArp: return handle_app_arp(sig, sender);
    case VIPR_LCM_appArpAttach: handle_app_arp_attach(sender); return false;
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// The lists

namespace {

// Sends `entries` to `requester` in answers of `Resp`, ten to an answer of
// `size` bytes, each after the requester's next request (`awaitNext`,
// none: the exchange ends). `request` is the first request: it goes back
// as an empty, complete answer when no buffer is had. Whether the request
// was kept.
template <class Resp, class Entry, class AwaitNext>
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the chunks of both lists, in one exchange
bool sendChunks(ose::SIGNAL** request, ose::PROCESS requester, const std::vector<Entry>& entries, ose::OSBUFSIZE size,
                uint32_t layer, uint32_t layerState, const loadmod::EventRecord& allocFail, int32_t printLevel,
                AwaitNext awaitNext) {
  const uint32_t to = ose::get32(*request, appmgr::VIPR_LCM_SIGNAL::kSource);
  size_t sent = 0;
  ose::SIGNAL* next = nullptr;
  bool kept = false;
  for (;;) {
    ose::SIGNAL* answer = cleared(size, Resp::kNumber);
    if (!answer) {
      if (printLevel >= 4) loadmod::genevent(&allocFail, uint32_t(size));
      ose::SIGNAL** back = next ? &next : request;
      if (ose::sigsize(back) >= Resp::kEntries) {
        ose::put32(*back, 0, Resp::kNumber);
        putHeader<Resp>(*back, to, layer);
        ose::put16(*back, Resp::kCount, 0);
        ose::put32(*back, Resp::kLast, 1);
        ose::send(back, requester);
        kept = back == request;
      }
      break;
    }
    putHeader<Resp>(answer, to, layer);
    if constexpr (std::is_same_v<Resp, VIPR_LCM_ifResp>) ose::put32(answer, VIPR_LCM_ifResp::kLayerState, layerState);
    const unsigned maxHere = size > Resp::kSize ? Resp::kMaxEntries : 1;
    unsigned n = 0;
    for (; n < maxHere && sent < entries.size(); ++n) Resp::put_entry(answer, n, entries[sent++]);
    const bool last = sent == entries.size();
    ose::put16(answer, Resp::kCount, uint16_t(n));
    ose::put32(answer, Resp::kLast, last ? 1 : 0);
    ose::send(&answer, requester);
    if (next) ose::free_buf(&next);
    if (last) break;
    next = awaitNext();
    if (!next) break;
  }
  if (next) ose::free_buf(&next);
  return kept;
}

}  // namespace

bool Vipr::vipr_ifRqst(ose::SIGNAL** request, ose::PROCESS sender) {
  if (ose::sigsize(request) < VIPR_LCM_ifRqst::kSize) return false;
  const uint32_t asked = VIPR_LCM_ifRqst::if_index(*request);
  LOGEVT(7, "rxd ifInfo request for ifIndex 0x%x", asked);
  std::vector<appmgr::IfListEntry> entries;
  const auto add = [&](const ViprDnlink& lif) {
    if (!lif.lif_remIfIndex().word) return;
    appmgr::IfListEntry e;
    e.if_index = lif.lif_remIfIndex().word;
    e.state = lif.lif_getState();
    e.mtu = uint16_t(lif.lif_getMtu());
    std::memcpy(e.mac, lif.vdl_ipMac(), sizeof e.mac);
    entries.push_back(e);
  };
  const bool all = VIPR_LCM_ifRqst::asks_all(asked);
  if (all) {
    forEachDnlink(add);
  } else if (LayerIf* lif = l_findIf(LayerIfIndex{asked}.ifId());
             lif && lif->lif_ifIndex().word == asked && dirOf(lif->lif_ifIndex().ifId()) == kDownlink) {
    add(static_cast<ViprDnlink&>(*lif));
  }
  const ose::OSBUFSIZE size = all && l_dns.size() > 1 ? VIPR_LCM_ifResp::kSizeMany : VIPR_LCM_ifResp::kSize;
  return sendChunks<VIPR_LCM_ifResp>(request, sender, entries, size, l_index.word, l_state, vipr_evt_if_resp_alloc_fail,
                                     l_printLevel,
                                     [&] { return vipr_awaitNextChunk(sender, VIPR_LCM_ifRqst::kNumber, true); });
}

bool Vipr::vipr_addrRqst(ose::SIGNAL** request, ose::PROCESS sender) {
  if (ose::sigsize(request) < VIPR_LCM_addrRqst::kSize) return false;
  uint32_t asked = VIPR_LCM_addrRqst::if_index(*request);
  LOGEVT(7, "rxd addr request for ifIndex 0x%x", asked);
  // A requester may name the interface by its lower layer.
  if (ViprDnlink* lower = asked ? static_cast<ViprDnlink*>(Layer::l_findIfConn({asked})) : nullptr) {
    asked = lower->lif_ifIndex().word;
    ose::put32(*request, VIPR_LCM_addrRqst::kIfIndex, asked);
  }
  std::vector<appmgr::AddrListEntry> entries;
  const auto add = [&](const ViprDnlink& lif) {
    if (!lif.lif_remIfIndex().word) return;
    for (const IpIfAddr& a : lif.vdl_addresses()) {
      if (a.flags & IpIfAddr::kStandby) continue;
      entries.push_back({lif.lif_remIfIndex().word, uint32_t(lif.lif_getState()),
                         appmgr::IpIfAddr{a.address, a.mask, a.selector, a.handle, a.flags}});
    }
  };
  if (VIPR_LCM_ifRqst::asks_all(asked)) {
    forEachDnlink(add);
  } else if (LayerIf* lif = l_findIf(LayerIfIndex{asked}.ifId());
             lif && lif->lif_ifIndex().word == asked && dirOf(lif->lif_ifIndex().ifId()) == kDownlink) {
    add(static_cast<ViprDnlink&>(*lif));
  }
  const ose::OSBUFSIZE size = vipr_numIfAddrs(asked) > 1 ? VIPR_LCM_addrResp::kSizeMany : VIPR_LCM_addrResp::kSize;
  return sendChunks<VIPR_LCM_addrResp>(request, sender, entries, size, l_index.word, l_state,
                                       vipr_evt_addr_resp_alloc_fail, l_printLevel,
                                       [&] { return vipr_awaitNextChunk(sender, VIPR_LCM_addrRqst::kNumber, false); });
}

// The original exchange waits for the next request without limit, taking
// it from anyone; here only the requester continues it, and its silence for
// two seconds, or the daemon's end, ends the exchange.
ose::SIGNAL* Vipr::vipr_awaitNextChunk(ose::PROCESS requester, ose::SIGSELECT next, bool servesAddresses) {
  const ose::SIGSELECT withAddresses[] = {4, next, VIPR_LCM_addrRqst::kNumber, appmgr::VIPR_LCM_setRts::kNumber,
                                          VIPR_LCM_gatedDetach::kNumber};
  const ose::SIGSELECT withoutAddresses[] = {3, next, appmgr::VIPR_LCM_setRts::kNumber, VIPR_LCM_gatedDetach::kNumber};
  const ose::SIGSELECT* selection = servesAddresses ? withAddresses : withoutAddresses;
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    ose::SIGNAL* sig = ose::receive_from(leftOf(kChunkWait, start), selection, requester);
    if (!sig) {
      LOGEVT(6, "%s ended a list exchange: no request within %u ms", l_nameStr(), unsigned(kChunkWait));
      return nullptr;
    }
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == next) return sig;
    if (number == VIPR_LCM_gatedDetach::kNumber) {
      // The requester ended: the exchange with it too.
      ose::SIGNAL* ended = sig;
      if (!vipr_rxIpCtl(&ended, requester) && ended) ose::free_buf(&ended);
      return nullptr;
    }
    if (!vipr_rxIpCtl(&sig, requester) && sig) ose::free_buf(&sig);
  }
}

bool Vipr::vipr_gblRqst(ose::SIGNAL** request, ose::PROCESS sender) {
  LOGEVT(7, "rxd global request");
  ose::SIGNAL* answer = cleared(VIPR_LCM_gblRqst::kReplySize, VIPR_LCM_gblRqst::kReplyNumber);
  if (!answer) {
    // Served again later.
    ose::send_w_s(request, sender, ose::current_process());
    return true;
  }
  ose::put32(answer, VIPR_LCM_gblRqst::kRequester, ose::get32(*request, VIPR_LCM::kSource));
  ose::put32(answer, VIPR_LCM_gblRqst::kLayer, l_index.word);
  ose::put32(answer, VIPR_LCM_gblRqst::kForwarding, v_fwdEnabled ? 1 : 0);
  ose::send(&answer, sender);
  return false;
}

// ---------------------------------------------------------------------------
// Route configuration

bool Vipr::vipr_setRts(ose::SIGNAL** request, ose::PROCESS sender) {
  using appmgr::VIPR_LCM_setRts;
  const ose::OSBUFSIZE size = ose::sigsize(request);
  if (size < VIPR_LCM_setRts::kEntries) return false;
  // The count is bounded by what the signal holds.
  const unsigned n = std::min<unsigned>(VIPR_LCM_setRts::count(*request),
                                        unsigned((size - VIPR_LCM_setRts::kEntries) / VIPR_LCM_setRts::kEntryBytes));
  LOGEVT(7, "rxd setRts msg with %d entries", n);
  for (unsigned i = 0; i < n; ++i) {
    IpRtCfg cfg = VIPR_LCM_setRts::cfg(*request, i);
    const uint32_t named = cfg.if_index;
    const uint32_t proto = VIPR_LCM_setRts::proto(*request, i);
    // The daemon names interfaces by their lower layer.
    if (named)
      if (LayerIf* lif = l_findIfConn({named})) cfg.if_index = lif->lif_ifIndex().word;
    if (VIPR_LCM_setRts::state(*request, i) == VIPR_LCM_setRts::kAdd)
      v_rtTbl->addIpRt(cfg, IpRtProto(proto), false);
    else
      v_rtTbl->rmIpRt(cfg);
    const ViprRt* route = v_rtTbl->getRt(cfg);
    cfg.if_index = named;
    VIPR_LCM_setRts::put_entry(*request, i, cfg, proto,
                               route ? uint32_t(route->state()) : VIPR_LCM_setRts::kNoSuchRoute);
  }
  if (!VIPR_LCM_setRts::reply_wanted(*request)) return false;
  const uint32_t requester = ose::get32(*request, VIPR_LCM::kSource);
  ose::put32(*request, 0, VIPR_LCM_setRts::kReplyNumber);
  ose::put32(*request, VIPR_LCM::kDest, requester);
  ose::put32(*request, VIPR_LCM::kSource, l_index.word);
  ose::send(request, sender);
  return true;
}

// ---------------------------------------------------------------------------
// Wake-up, purge, route query

bool Vipr::vipr_findGated(ose::PROCESS& pid, ose::SIGSELECT detach) {
  if (pid) return true;
  ose::PROCESS found = 0;
  if (!ose::hunt(appmgr::gated_name(l_vs, l_vr).c_str(), 0, &found, nullptr)) return false;
  ose::SIGNAL* sig = cleared(VIPR_LCM_gatedDetach::kSize, detach);
  if (!sig) return false;
  ose::put32(sig, VIPR_LCM::kDest, uint32_t(l_id) << 16);
  ose::attach(&sig, found);
  pid = found;
  return true;
}

void Vipr::vipr_gatedWakeUp() {
  if (!vipr_findGated(v_gatedPid, VIPR_LCM_gatedDetach::kNumber)) return;
  if (v_wakeUpState != 0) {
    v_wakeUpState = 2;
    return;
  }
  ose::SIGNAL* wake = cleared(GatedWakeUp::kSize, GatedWakeUp::kNumber);
  if (!wake) return;
  ose::put8(wake, GatedWakeUp::kAcknowledge, 1);
  ose::send(&wake, v_gatedPid);
  v_wakeUpState = 1;
}

// Only the daemon acknowledges its wake-ups.
void Vipr::vipr_wakeUpAcked(ose::PROCESS sender) {
  if (!sender || sender != v_gatedPid) return;
  const uint32_t was = v_wakeUpState;
  v_wakeUpState = 0;
  if (was == 2) vipr_gatedWakeUp();
}

bool Vipr::vipr_gatedPurge() {
  if (!vipr_findGated(v_gatedPid, VIPR_LCM_gatedDetach::kNumber)) return false;
  if (ose::SIGNAL* purge = cleared(VIPR_LCM_purgeRqst::kSize, VIPR_LCM_purgeRqst::kNumber))
    ose::send(&purge, v_gatedPid);
  return true;
}

// Only the daemon's answer switches forwarding.
void Vipr::vipr_purgeRsp(ose::PROCESS sender) {
  if (!sender || sender != v_gatedPid) return;
  v_fwdEnabled = v_fwdConfigured;
  vipr_gatedWakeUp();
}

bool Vipr::vipr_gatedQueryRt(uint32_t destination, uint32_t& nextHop, uint32_t& ifIndex) {
  if (!vipr_findGated(v_gatedQueryPid, VIPR_LCM_gatedDetach::kQueryNumber)) return false;
  ose::SIGNAL* query = cleared(GatedRouteQuery::kSize, GatedRouteQuery::kNumber);
  if (!query) return false;
  ose::put32(query, GatedRouteQuery::kDestination, destination);
  ose::send(&query, v_gatedQueryPid);
  const ose::SIGSELECT selection[] = {2, GatedRouteQuery::kNumber, VIPR_LCM_gatedDetach::kNumber};
  const ose::OSTICK start = ose::get_ticks();
  for (;;) {
    ose::SIGNAL* sig = ose::receive_w_tmo(leftOf(kQueryWait, start), selection);
    if (!sig) return false;
    const ose::PROCESS from = ose::sender(&sig);
    const bool answer = ose::get32(sig, 0) == GatedRouteQuery::kNumber;
    if (answer && from == v_gatedQueryPid && ose::sigsize(&sig) >= GatedRouteQuery::kSize &&
        ose::get32(sig, GatedRouteQuery::kDestination) == destination) {
      const bool found = ose::get32(sig, GatedRouteQuery::kIfIndex) != 0;
      if (found) {
        nextHop = ose::get32(sig, GatedRouteQuery::kNextHop);
        ifIndex = ose::get32(sig, GatedRouteQuery::kIfIndex);
      }
      ose::free_buf(&sig);
      return found;
    }
    if (!answer && from == v_gatedPid) {
      ose::free_buf(&sig);
      v_gatedPid = 0;
      v_wakeUpState = 0;
      return false;
    }
    // A late answer to an earlier query, or another process's.
    ose::free_buf(&sig);
  }
}

}  // namespace strata
