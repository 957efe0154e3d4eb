// The interfaces of a layer and their stacking: the interface set, finding
// and walking it, stacking and unstacking, the saved stack rows, and the
// connect requests of other layers.

#include <cstring>

#include "alike.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"

namespace strata {
namespace {

constexpr uint16_t kLastId = 0xFFF;

bool isInterface(LayerIfIndex index) { return index.ifId() != 0; }

// How many interfaces of `dir` `match`.
template <class Match>
uint32_t countIfs(const Layer& layer, LayerIfDir dir, Match match) {
  uint32_t n = 0;
  const auto count = [&](const Layer::Interfaces& map) {
    for (auto& [id, lif] : map) n += match(*lif);
  };
  if (dir & kDownlink) count(layer.l_dnlinks());
  if (dir & kUplink) count(layer.l_uplinks());
  return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface set

std::unique_ptr<LayerIf> Layer::l_newIf(LayerIfId) { return nullptr; }

LayerIf* Layer::l_addIf(LayerIfId id) {
  const LayerIfDir dir = dirOf(id);
  if (idOf(id) != 0)
    if (LayerIf* existing = l_findIf(id)) return existing;
  const bool onDemand = dir == kUplink ? l_descriptor->ld_dynUplinks : dir == kDownlink && l_descriptor->ld_dynDnlinks;
  if (!onDemand) return nullptr;
  Interfaces& map = dir == kUplink ? l_ups : l_dns;
  uint16_t n = idOf(id);
  if (n == 0) {
    for (uint16_t candidate = 1; candidate <= kLastId && n == 0; ++candidate) {
      auto it = map.find(candidate);
      if (it == map.end() || it->second->lif_connState() == kDisconnected) n = candidate;
    }
    if (n == 0) return nullptr;
  }
  std::unique_ptr<LayerIf> lif = l_newIf(makeLayerIfId(dir, n));
  if (!lif) return nullptr;
  // A disconnected interface in the place goes, with its rows, before the
  // new one registers the same ones.
  if (auto old = map.find(n); old != map.end()) {
    std::unique_ptr<LayerIf> gone = std::move(old->second);
    map.erase(old);
  }
  LayerIf* made = lif.get();
  map[n] = std::move(lif);
  made->lif_initMgt();
  return made;
}

uint32_t Layer::l_rmIf(LayerIfId id) {
  const LayerIfDir dir = dirOf(id);
  const bool onDemand = dir == kUplink ? l_descriptor->ld_dynUplinks : dir == kDownlink && l_descriptor->ld_dynDnlinks;
  if (!onDemand) return kStackFixedIf;
  Interfaces& map = dir == kUplink ? l_ups : l_dns;
  auto it = map.find(idOf(id));
  if (it == map.end()) return kStackNoSuchIf;
  // Out of its map first: its destructor has the layer read its maps.
  std::unique_ptr<LayerIf> gone = std::move(it->second);
  map.erase(it);
  return kStackDone;
}

// ---------------------------------------------------------------------------
// Finding and walking

LayerIf* Layer::l_findIf(LayerIfId id) const {
  const Interfaces* map = dirOf(id) == kDownlink ? &l_dns : dirOf(id) == kUplink ? &l_ups : nullptr;
  if (!map) return nullptr;
  auto it = map->find(idOf(id));
  return it == map->end() ? nullptr : it->second.get();
}

bool Layer::l_findIf(LayerIfIndex index, LayerIf*& lif) const {
  lif = nullptr;
  if (index.layerId() != l_id) return false;
  if (!isInterface(index)) return true;
  lif = l_findIf(index.ifId());
  return lif != nullptr;
}

LayerIf* Layer::l_findIf(LayerIfIndex index) const {
  LayerIf* lif = nullptr;
  l_findIf(index, lif);
  return lif;
}

LayerIf* Layer::l_findIf(const char* name) const {
  if (!name) return nullptr;
  for (auto& [id, dn] : l_dns)
    if (std::strcmp(dn->lif_nameStr(), name) == 0) return dn.get();
  return nullptr;
}

LayerIf* Layer::l_findIfConn(LayerIfIndex peer) const {
  for (auto& [id, dn] : l_dns)
    if (dn->lif_remIfIndex() == peer) return dn.get();
  return nullptr;
}

bool Layer::l_nextIf(LayerIfIndex index, LayerIf*& lif) const {
  lif = nullptr;
  if (index < l_index) return true;
  if (index.layerId() > l_id) return false;
  for (auto& [id, dn] : l_dns) {
    if (dn->lif_id() > index.ifId()) {
      lif = dn.get();
      return true;
    }
  }
  return false;
}

LayerIf* Layer::l_nextIf(LayerIfIndex index) const {
  LayerIf* lif = nullptr;
  l_nextIf(index < l_index ? l_index : index, lif);
  return lif;
}

LayerIf* Layer::l_nextIfConn(LayerIfIndex peer) const {
  LayerIf* next = nullptr;
  for (auto& [id, dn] : l_dns) {
    const LayerIfIndex r = dn->lif_remIfIndex();
    if (peer < r && (!next || r < next->lif_remIfIndex())) next = dn.get();
  }
  return next;
}

uint32_t Layer::l_numIfs(LayerIfDir dir) const {
  return (dir & kDownlink ? uint32_t(l_dns.size()) : 0) + (dir & kUplink ? uint32_t(l_ups.size()) : 0);
}

uint32_t Layer::l_numIfs(LayerIfDir dir, LayerIfState state) const {
  return countIfs(*this, dir, [&](const LayerIf& lif) { return lif.lif_getState() == state; });
}

uint32_t Layer::l_numIfs(LayerIfDir dir, LayerConnState conn) const {
  return countIfs(*this, dir, [&](const LayerIf& lif) { return lif.lif_connState() == conn; });
}

bool Layer::l_stacked(LayerIfIndex hi, LayerIfIndex lo, LayerIf*& lif) const {
  if (!l_findIf(hi, lif)) return false;
  if (lif) return lif->lif_remIfIndex() == lo;
  if (lo.word == 0) return l_dns.empty();
  return l_findIf(lo, lif) && lif;
}

bool Layer::l_nextStacked(LayerIfIndex& hi, LayerIfIndex& lo, LayerIf*& lif) const {
  // The pairs in their order are ordered by (hi, lo) too: the layer's index
  // lies below its downlinks' and its own pairs come by downlink id.
  const auto after = [&](LayerIfIndex h, LayerIfIndex l) { return hi < h || (hi == h && lo < l); };
  const auto take = [&](LayerIfIndex h, LayerIfIndex l, LayerIf* with) {
    hi = h;
    lo = l;
    lif = with;
    return true;
  };
  if (hi < l_index)
    return take(l_index, l_dns.empty() ? LayerIfIndex{} : l_dns.begin()->second->lif_ifIndex(),
                l_dns.empty() ? nullptr : l_dns.begin()->second.get());
  if (l_dns.empty()) return false;
  for (auto& [id, dn] : l_dns)
    if (after(l_index, dn->lif_ifIndex())) return take(l_index, dn->lif_ifIndex(), dn.get());
  for (auto& [id, dn] : l_dns)
    if (after(dn->lif_ifIndex(), dn->lif_remIfIndex())) return take(dn->lif_ifIndex(), dn->lif_remIfIndex(), dn.get());
  return false;
}

bool Layer::l_viprIntMatch(const LayerIfIndex& index) const {
  if (index.layerType() != kIp) return false;
  for (auto& [id, dn] : l_dns)
    if (dn->lif_connState() != kDisconnected && dn->lif_remIfIndex().layerId() == index.layerId())
      return !(dn->lif_remIfIndex() == index);
  return false;
}

// ---------------------------------------------------------------------------
// Stacking

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the stacking's checks in their order, in one place
uint32_t Layer::l_stack(LayerIfIndex& hi, LayerIfIndex& lo, bool waitForPeer, bool save, LifConnCallback callback,
                        ose::SIGNAL* request) {
  if (hi.layerId() != l_id) return kStackNotHere;
  LOGEVT(7, "%s rxd stack connect: hi 0x%0x lo 0x%0x; %s", l_nameStr(), hi.word, lo.word, save ? "save" : "no-save");
  if (lo.layerId() == l_id) {
    // The layer takes one of its own interfaces.
    if (isInterface(hi) || !isInterface(lo)) return kStackNoLocalIf;
    LayerIf* lif = l_addIf(lo.ifId());
    if (!lif) return kStackNoLocalIf;
    if (save) l_saveIfStack(lo, false);
    hi = lif->lif_ifIndex();
    return kStackDone;
  }
  const LayerType lowerType = LayerType(lo.layerType());
  const LayerDescr* lower = LayerDescr::ld_find(lowerType);
  if (!lower) return kStackNoDescr;
  LayerIfId lowerIf = lo.ifId();
  if (!isInterface(lo)) {
    const LayerIfDir side = lower->ld_isAllowedUp(l_descriptor->ld_type)   ? kUplink
                            : lower->ld_isAllowedDn(l_descriptor->ld_type) ? kDownlink
                                                                           : LayerIfDir(0);
    if (!side) return kStackNotAllowed;
    lowerIf = makeLayerIfId(side, 0);
  }
  if (!l_descriptor->ld_isAllowedDn(lowerType, dirOf(lowerIf))) return kStackNotAllowed;
  const LayerIfId higherIf = isInterface(hi) ? hi.ifId() : makeLayerIfId(kDownlink, 0);
  LayerIf* lif = idOf(higherIf) ? l_findIf(higherIf) : nullptr;
  const bool created = !lif;
  if (created) {
    lif = l_addIf(higherIf);
    if (!lif) return kStackNoNewIf;
    hi = lif->lif_ifIndex();
  }
  const uint32_t flags = (created ? kLifCreated : 0) | (save ? kLifSave : 0) | (waitForPeer ? kLifWait : 0);
  const uint32_t result = lif->lif_stack(lo.layerId(), lowerIf, flags, lower, callback, request);
  if (created && result != kStackDone && result != kStackPending) l_rmIf(lif->lif_id());
  return result;
}

uint32_t Layer::l_stack(const char* hiName, const char* loName, bool waitForPeer, bool save, LifConnCallback callback,
                        ose::SIGNAL* request) {
  LayerIfIndex hi = l_parseIfName(hiName);
  if (hi.word == kNoIfIndex) return kStackBadHigherName;
  LayerIfIndex lo = l_parseIfName(loName);
  if (lo.word == kNoIfIndex) return kStackBadLowerName;
  if (hi.layerId() != l_id) return kStackNotHere;
  return l_stack(hi, lo, waitForPeer, save, callback, request);
}

LayerIf* Layer::l_stack(LayerType type, uint16_t instance, bool waitForPeer, bool save, LifConnCallback callback,
                        ose::SIGNAL* request) {
  LayerIfIndex hi = l_index;
  LayerIfIndex lo = makeIfIndex(makeLayerId(type, instance));
  const uint32_t result = l_stack(hi, lo, waitForPeer, save, callback, request);
  return result == kStackDone || result == kStackPending ? l_findIf(hi) : nullptr;
}

uint32_t Layer::l_unstack(LayerIfIndex& hi, LayerIfIndex& lo, bool save, bool remove) {
  LayerIf* lif = nullptr;
  if (!l_stacked(hi, lo, lif)) return kStackNotHere;
  LOGEVT(7, "%s rxd stack disconnect: hi 0x%0x lo 0x%0x; %s", l_nameStr(), hi.word, lo.word, save ? "save" : "no-save");
  if (isInterface(hi)) return lif->lif_unstack(lo.layerId(), lo.ifId(), save, remove);
  const uint32_t result = l_rmIf(lo.ifId());
  if (result == kStackDone && save) l_saveIfStack(lo, true);
  return result;
}

uint32_t Layer::l_unstack(const char* hiName, const char* loName, bool save) {
  LayerIfIndex hi = l_parseIfName(hiName);
  if (hi.word == kNoIfIndex || hi.layerId() != l_id) return kStackNotHere;
  LayerIfIndex lo;
  if (loName) {
    lo = l_parseIfName(loName);
    if (lo.word == kNoIfIndex) return kStackBadLowerName;
  } else {
    LayerIf* lif = l_findIf(hi);
    if (!lif || lif->lif_connState() == kDisconnected) return kStackBadLowerName;
    lo = lif->lif_remIfIndex();
  }
  return l_unstack(hi, lo, save, true);
}

uint32_t Layer::l_saveIfStack(LayerIfIndex lo, bool clear) {
  LOGEVT(7, "%s %s downlink interface higher ifIndex 0x%x lower ifIndex 0x%x", l_nameStr(), clear ? "CLEARED" : "SAVED",
         l_index.word, lo.word);
  if (l_ifStackCfg) writeStackRowOnceReplayed(*l_ifStackCfg, l_index, lo, clear, l_ifStackCfgInited, l_heldStackRows);
  return kStackDone;
}

// ---------------------------------------------------------------------------
// Connect requests of other layers

int Layer::l_connRqst(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex asked{ose::get32(sig, LCM_connRqst::kAsked)};
  const LayerIfIndex requester{ose::get32(sig, LCM_connRqst::kRequester)};
  // The connection is the requester's process's: it must have asked itself.
  if (ose::get32(sig, LCM_connRqst::kPid) != sender) {
    l_sendConnResp(sig, sender, kStackNotDownlink);
    return 1;
  }
  const LayerIfDir dir = dirOf(asked.ifId());
  const LayerType type = LayerType(requester.layerType());
  const bool allowed = dir == kUplink     ? l_descriptor->ld_isAllowedUp(type)
                       : dir == kDownlink ? l_descriptor->ld_isAllowedDn(type, dirOf(requester.ifId()))
                                          : false;
  if (!allowed) {
    if (l_printLevel >= 4 && (dir == kUplink || dir == kDownlink))
      loadmod::genevent(&layer_evt_reject_connect, l_nameStr(), requester.word);
    l_sendConnResp(sig, sender, kStackNotAllowed);
    return 1;
  }
  LayerIfId id = asked.ifId();
  const bool onDemand = dir == kUplink ? l_descriptor->ld_dynUplinks : l_descriptor->ld_dynDnlinks;
  if (idOf(id) == 0 && !onDemand) id = makeLayerIfId(dir, 1);  // the fixed interface
  LayerIf* lif = idOf(id) ? l_findIf(id) : nullptr;
  if (!lif) lif = l_addIf(id);
  if (!lif) {
    loadmod::genevent(&layer_evt_failed_connect, l_nameStr(), requester.word, asked.word);
    l_sendConnResp(sig, sender, kStackNoLocalIf);
    return 1;
  }
  lif->lif_connRqst(sig, sender);
  return 1;
}

void Layer::l_sendConnResp(ose::SIGNAL* req, ose::PROCESS sender, uint32_t result) {
  LCM_connResp::answer(req, {ose::get32(req, LCM_connRqst::kAsked)}, result);
  l_sendCtl(&req, LCM_connResp::kSize, sender);
}

// ---------------------------------------------------------------------------
// The handshake's and the peers' notices

int Layer::l_connResp(ose::SIGNAL* sig, ose::PROCESS sender) {
  if (LayerIf* lif = l_findIf(LCM_SIGNAL::dest(sig).ifId())) lif->lif_connResp(sig, sender);
  return 0;
}

int Layer::l_connTmo(ose::SIGNAL* sig, ose::PROCESS) {
  const LayerIfIndex lif{ose::get32(sig, LCM_connTmo::kIfIndex)};
  if (LayerIf* found = l_findIf(lif.ifId())) {
    found->lif_connTmo();
  } else if (l_printLevel >= 4) {
    loadmod::genevent(&layer_evt_ignore_connect, l_nameStr(), ose::get32(sig, LCM_connTmo::kPeer), lif.word);
  }
  return 0;
}

int Layer::l_disconnect(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex to{ose::get32(sig, LCM_disconnect::kPeer)};
  LayerIf* lif = l_findIf(to.ifId());
  if (!lif) {
    loadmod::genevent(&layer_evt_reject_disconnect, l_nameStr(), ose::get32(sig, LCM_disconnect::kSender), to.word);
    return 0;
  }
  // Only a disconnect the interface took may delete it.
  if (lif->lif_disconnect(sig, sender) && ose::get8(sig, LCM_disconnect::kRemove)) l_rmIf(lif->lif_id());
  return 0;
}

int Layer::l_rxLinkState(ose::SIGNAL* sig, ose::PROCESS sender) {
  const LayerIfIndex to = LCM_SIGNAL::dest(sig);
  if (LayerIf* lif = l_findIf(to.ifId()))
    lif->lif_rxLinkState(sig, sender);
  else
    loadmod::genevent(&layer_evt_invalid_linkstate, l_nameStr(), to.word);
  return 0;
}

int Layer::l_rxDelIf(ose::SIGNAL* sig, ose::PROCESS) {
  const LayerIfIndex lif = LCM_SIGNAL::dest(sig);
  const uint32_t result = l_rmIf(lif.ifId());
  if (result == kStackDone)
    l_staleNotices = uint8_t(l_staleNotices + ose::get8(sig, LCM_delIf::kReplays));
  else
    loadmod::genevent(stackClass(result) == 2 ? &layer_evt_invalid_delete_if : &layer_evt_failed_delete_if, l_nameStr(),
                      lif.word);
  return 0;
}

int Layer::l_rxPreShutdown(ose::SIGNAL* sig, ose::PROCESS) {
  if (LayerIf* lif = l_findIf(LCM_SIGNAL::dest(sig).ifId())) lif->lif_preShutdown();
  return 0;
}

}  // namespace strata
