// The connection of an interface to its peer: the initiator's hunt and
// handshake, the responder's acceptance, disconnects, the end of the peer's
// process, and the stack rows.

#include <memory>
#include <string>

#include "alike.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/layer/if_tables.h"
#include "strata/layer/layer.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/lcm.h"

namespace strata {
namespace {

// A connect is retried and reported this often while the peer is missing.
constexpr ose::OSTIME kConnectPeriod = 2000;  // ms
constexpr uint32_t kConnectPeriodSeconds = kConnectPeriod / 1000;

// Whether the management request behind a stacking is a row the broker
// replays (the saved configuration, whose peers may come up later).
bool isReplayedRow(ose::SIGNAL* request) {
  return request && (ose::get16(request, cairn::kFlags) & cairn::CAIRN_FLAG_REPLAYED);
}

std::string ifName(LayerIfIndex index) {
  std::unique_ptr<char[]> name = LayerDescr::ld_allocIfName(index);
  return name ? name.get() : "";
}

// What a layer of `type` answers when the interface asked for is taken.
uint32_t alreadyConnected(LayerType type) {
  switch (type) {
    case kLag: return kStackInLag;
    case kVlan: return kStackInVlan;
    case kIp: return kStackInIp;
    default: return kStackConnected;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The initiator

uint32_t LayerIf::lif_stack(LayerId peerId, LayerIfId peerIfId, uint32_t flags, const LayerDescr* descr,
                            LifConnCallback callback, ose::SIGNAL* request) {
  if (lif_dir() != kDownlink) return kStackNotDownlink;
  const bool samePeer =
      lif_remIndex.layerId() == peerId &&
      (lif_remIndex.ifId() == peerIfId || (idOf(peerIfId) == 0 && dirOf(peerIfId) == dirOf(lif_remIndex.ifId())));
  if ((lif_conn == kConnected || lif_conn == kConnecting) && samePeer) return kStackDone;
  if (!descr) descr = LayerDescr::ld_find(typeOf(peerId));
  if (!descr) return kStackNoDescr;
  if (lif_conn != kDisconnected) return kStackBusy;
  lif_conn = kHunting;
  lif_remPid = 0;
  lif_remIndex = makeIfIndex(peerId, peerIfId);
  lif_remName = ifName(lif_remIndex);
  lif_remLinkState = kDown;
  lif_remDescr = descr;
  lif_callback = callback;
  lif_callbackRequest = request;
  lif_connFlags = kLifInitiator | (descr->ld_isEtherType() ? kLifEtherPeer : 0) | (flags & (kLifSave | kLifCreated));
  lif_huntingReported = 0;
  // A refusal now is the caller's to answer: the callback is not told.
  const auto refuse = [this](uint32_t result) {
    lif_callback = nullptr;
    lif_callbackRequest = nullptr;
    lif_setDisconnected();
    return result;
  };
  std::unique_ptr<char[]> process = lif_remProcName();
  ose::SIGNAL* hunt = process ? LCM_hunt::make(lif_index, LCM_hunt::peer(peerId)) : nullptr;
  if (!hunt) return refuse(kStackNoBuffer);
  ose::PROCESS pid = 0;
  const bool present = lif_owner.l_huntWith(process.get(), &hunt, &pid);
  const bool wait = (flags & kLifWait) || lif_owner.l_getState() == kUninitialized || isReplayedRow(request);
  if (present) {
    lif_connect(peerId, pid);
  } else if (wait) {
    LOGEVT(7, "%s connecting/hunting for %s", lif_nameStr(), lif_remName.c_str());
  } else {
    return refuse(kStackNotHere);
  }
  lif_setConnTmo(kConnectPeriod);
  return kStackPending;
}

uint32_t LayerIf::lif_stack(LayerType type, uint16_t instance, LayerIfDir dir, uint16_t id) {
  return lif_stack(makeLayerId(type, instance), makeLayerIfId(dir, id), 0, nullptr, nullptr, nullptr);
}

uint32_t LayerIf::lif_stack(LayerType type, uint8_t slot, uint8_t port) {
  return lif_stack(type, uint16_t(slot << 8 | port), kUplink, 0);
}

void LayerIf::lif_hunt(ose::SIGNAL* hunt, ose::PROCESS sender) {
  lif_connect(LayerId(ose::get32(hunt, LCM_hunt::kWho) >> 16), sender);
}

void LayerIf::lif_connect(LayerId peerId, ose::PROCESS pid) {
  if (peerId != lif_remIndex.layerId() || lif_conn != kHunting) return;
  lif_conn = kConnecting;
  lif_remPid = pid;
  LOGEVT(7, "%s connect found %s, pid %x", lif_nameStr(), lif_remName.c_str(), pid);
  lif_owner.l_attach(peerId, pid);
  ose::SIGNAL* request = LCM_connRqst::make(lif_remIndex, lif_index, ose::current_process(), lif_owner.l_vSwitch());
  if (request) lif_owner.l_sendCtl(&request, LCM_connRqst::kSize, pid);
}

void LayerIf::lif_connResp(ose::SIGNAL* resp, ose::PROCESS sender) {
  const LayerIfIndex responder{ose::get32(resp, LCM_connResp::kResponder)};
  if (responder.layerId() != lif_remIndex.layerId() || sender != lif_remPid || lif_conn != kConnecting) {
    if (lif_printLevel >= 4) loadmod::genevent(&layer_evt_invalid_ifconnected, lif_nameStr(), responder.word, sender);
    return;
  }
  const uint32_t result = ose::get32(resp, LCM_connResp::kResult);
  const LifConnCallback callback = lif_callback;
  ose::SIGNAL* request = lif_callbackRequest;
  lif_callback = nullptr;
  lif_callbackRequest = nullptr;
  if (stackClass(result) != 0) {
    LOGEVT(6, "LayerIf %s connected to %s FAILED", lif_nameStr(), lif_remName.c_str());
    lif_setDisconnected();
  } else {
    lif_conn = kConnected;
    lif_remIndex = responder;
    lif_remName = ifName(responder);
    if (lif_connFlags & kLifSave) {
      lif_owner.l_saveIfStack(lif_index, false);
      lif_saveIfStack(lif_remIfIndex(), false);
    }
    lif_connStateChanged();
  }
  lif_canConnTmo();
  if (callback) callback(this, result, request);
  if (result >= kStackPending && (lif_connFlags & kLifCreated)) {
    ose::SIGNAL* deletion = LCM_delIf::make(lif_index, lif_replaysOutstanding);
    if (deletion) lif_owner.l_sendCtl(&deletion, LCM_delIf::kSize, ose::current_process());
  }
}

void LayerIf::lif_connTmo() {
  lif_connTimer = 0;
  if (lif_printLevel >= 4)
    loadmod::genevent(
        lif_remotePidPresent() ? &layer_evt_connect_timedout_hunting : &layer_evt_connect_timedout_hunting_debug,
        lif_nameStr(), lif_remName.c_str(), kConnectPeriodSeconds);
  lif_setConnTmo(kConnectPeriod);
  if (lif_huntingReported) return;
  lif_huntingReported = 1;
  // A peer that comes up later finds the stacking in the configuration.
  if (lif_connFlags & kLifSave) {
    lif_owner.l_saveIfStack(lif_index, false);
    lif_saveIfStack(lif_remIfIndex(), false);
  }
  lif_complete(kStackPending);
}

void LayerIf::lif_setConnTmo(ose::OSTIME ms) {
  lif_canConnTmo();
  ose::SIGNAL* expiry = LCM_connTmo::make(lif_index, lif_remIndex);
  if (expiry) lif_connTimer = ose::request_tmo(ms, &expiry);
}

void LayerIf::lif_canConnTmo() {
  if (!lif_connTimer) return;
  if (ose::SIGNAL* expiry = ose::cancel_tmo(&lif_connTimer)) ose::free_buf(&expiry);
}

void LayerIf::lif_complete(uint32_t result) {
  const LifConnCallback callback = lif_callback;
  ose::SIGNAL* request = lif_callbackRequest;
  lif_callback = nullptr;
  lif_callbackRequest = nullptr;
  if (callback) callback(this, result, request);
}

// ---------------------------------------------------------------------------
// The responder

void LayerIf::lif_connRqst(ose::SIGNAL* req, ose::PROCESS sender) {
  const LayerIfIndex requester{ose::get32(req, LCM_connRqst::kRequester)};
  const LayerDescr* descr = LayerDescr::ld_find(LayerType(requester.layerType()));
  uint32_t result = kStackDone;
  if (!descr) {
    if (lif_printLevel >= 4) loadmod::genevent(&layer_evt_reject_if_connect_unknown, lif_nameStr(), requester.word);
    result = kStackNotDownlink;
  } else if (lif_conn != kDisconnected) {
    if (lif_printLevel >= 7) loadmod::genevent(&layer_evt_reject_if_connect_already, lif_nameStr(), requester.word);
    result = alreadyConnected(lif_owner.l_descr()->ld_type);
  } else {
    lif_conn = kConnected;
    lif_remPid = sender;  // the requester's process, which sent the request
    lif_remIndex = requester;
    lif_remName = ifName(requester);
    lif_remVSwitch = ose::get8(req, LCM_connRqst::kVSwitch);
    lif_remLinkState = kDown;
    lif_remDescr = descr;
    lif_connFlags = descr->ld_isEtherType() ? kLifEtherPeer : 0;
    LOGEVT(7, "LayerIf %s accepted connect request from %s", lif_nameStr(), lif_remName.c_str());
    lif_owner.l_attach(requester.layerId(), sender);
    lif_connStateChanged();
  }
  LCM_connResp::answer(req, lif_index, result);
  lif_owner.l_sendCtl(&req, LCM_connResp::kSize, sender);
  // The peer learns this interface's state after the answer.
  if (result == kStackDone && lif_peerIsDownlink()) lif_updateState(kUp);
}

// ---------------------------------------------------------------------------
// Disconnecting

void LayerIf::lif_disconnect(bool remove) {
  if (lif_conn == kDisconnected) return;
  LOGEVT(6, "LayerIf %s disconnecting from %s", lif_nameStr(), lif_remName.c_str());
  const bool hunting = lif_conn == kHunting;
  lif_updateState(kDown);
  if (!hunting) {
    ose::SIGNAL* notice = LCM_disconnect::make(lif_remIndex, lif_index, remove);
    if (notice) lif_owner.l_sendCtl(&notice, LCM_disconnect::kSize, lif_remPid);
  }
  lif_setDisconnected();
}

bool LayerIf::lif_disconnect(ose::SIGNAL* notice, ose::PROCESS sender) {
  if (lif_conn == kDisconnected) return false;
  const LayerIfIndex from{ose::get32(notice, LCM_disconnect::kSender)};
  if (!(from == lif_remIndex) || sender != lif_remPid) {
    loadmod::genevent(&layer_evt_if_reject_disconnect, lif_nameStr(), lif_remName.c_str(), from.word);
    return false;
  }
  LOGEVT(7, "LayerIf %s accepted disconnect from %s", lif_nameStr(), lif_remName.c_str());
  lif_conn = kDisconnecting;
  lif_updateState(kDown);
  lif_setDisconnected();
  return true;
}

void LayerIf::lif_setDisconnected() {
  const bool wasConnected = lif_conn == kConnected || lif_conn == kDisconnecting;
  const ose::PROCESS pid = lif_remPid;
  lif_conn = kDisconnected;
  lif_canConnTmo();
  lif_complete(kStackNotHere);
  if (pid) lif_owner.l_unattach(pid, true);
  if (wasConnected) lif_connStateChanged();
  lif_remPid = 0;
  lif_remLinkState = kDown;
  lif_remDescr = nullptr;
  lif_remName = "<disconnected>";
}

void LayerIf::lif_detach(bool shared) {
  if (lif_conn == kDisconnected) return;
  lif_peerPreShutdown = 0;
  if (!(lif_connFlags & kLifInitiator)) {
    lif_owner.l_attach_erase(lif_remPid);
    lif_disconnect(false);
    return;
  }
  const LayerId peerId = lif_remIndex.layerId();
  const LayerIfId peerIfId = lif_remIndex.ifId();
  const ose::PROCESS pid = lif_remPid;
  lif_updateState(kDown);
  lif_conn = kDisconnected;
  lif_remLinkState = kDown;
  if (!shared) lif_owner.l_unattach(pid, false);
  lif_remPid = 0;
  lif_remIndex = {};
  lif_canConnTmo();
  lif_complete(kStackPending);
  // Hunts until the peer's process is back, whatever the owner's state.
  lif_stack(peerId, peerIfId, lif_connFlags | kLifWait, lif_remDescr, nullptr, nullptr);
  if (lif_conn != kDisconnected) lif_remName = "<detached>";
}

void LayerIf::lif_connStateChanged() {
  const bool connected = lif_conn == kConnected;
  if (lif_dir() == kDownlink && lif_owner.l_descr()->ld_type != kCorral && !lif_peerIsDownlink()) {
    // Every uplink of a peer layer answers to the layer's index.
    const LayerIfIndex peer = makeIfIndex(lif_remIndex.layerId());
    if (connected) {
      LOGEVT(7, "registering with CAIRN for IfConnMap- %s/%s", lif_nameStr(), lif_remName.c_str());
      lif_owner.l_connMapRow(peer, true);
    } else if (!lif_owner.l_isShuttingDown()) {
      lif_owner.l_connMapRow(peer, false);
    }
  }
  LOGEVT(6, connected ? "LayerIf %s CONNECTED to %s" : "LayerIf %s DISCONNECTED from %s", lif_nameStr(),
         lif_remName.c_str());
  lif_owner.l_connStateChanged(this);
}

// ---------------------------------------------------------------------------
// Stacking rows

uint32_t LayerIf::lif_saveIfStack(LayerIfIndex lo, bool clear) {
  if (!clear && dirOf(lo.ifId()) == kDownlink && idOf(lo.ifId()) == 0) {
    if (lif_printLevel >= 6) loadmod::genevent(&layer_evt_bad_stack_save, lif_nameStr(), lo.word);
    return kStackBadSave;
  }
  LOGEVT(7, "%s %s CAIRN stack config higher ifIndex 0x%x lower ifIndex 0x%x", lif_nameStr(),
         clear ? "CLEARED" : "SAVED", lif_index.word, lo.word);
  if (lif_ifStackCfg)
    writeStackRowOnceReplayed(*lif_ifStackCfg, lif_index, lo, clear, lif_ifStackCfgInited, lif_heldStackRows);
  return kStackDone;
}

uint32_t LayerIf::lif_unstack(LayerId peerId, LayerIfId peerIfId, bool save, bool remove) {
  if (lif_dir() != kDownlink) return kStackNotDownlink;
  if (peerId != lif_remIndex.layerId() || (peerIfId != 0 && peerIfId != lif_remIndex.ifId())) return kStackNotPeer;
  if (peerIfId == 0 && lif_peerIsDownlink()) return kStackPeerIsDownlink;
  const LayerIfIndex lo = lif_peerIsUplink() ? makeIfIndex(lif_remIndex.layerId()) : lif_remIndex;
  lif_disconnect(remove);
  if (save) lif_saveIfStack(lo, true);
  return kStackDone;
}

}  // namespace strata
