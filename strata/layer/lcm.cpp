// Building the layer-control signals.

#include "strata/layer/lcm.h"

#include "utils/kalloc.h"

namespace strata {
namespace {

using ose::put32;
using ose::put8;

// A zeroed signal with its destination and source words.
ose::SIGNAL* header(ose::SIGSELECT number, ose::OSBUFSIZE size, uint32_t dest, uint32_t source) {
  ose::SIGNAL* sig = utils::bkalloc(size, number);
  if (!sig) return nullptr;
  put32(sig, LCM_SIGNAL::kDest, dest);
  if (size >= LCM_SIGNAL::kSize) put32(sig, LCM_SIGNAL::kSource, source);
  return sig;
}

void putMac(ose::SIGNAL* sig, size_t off, const LcmMac& mac) {
  for (size_t i = 0; i < sizeof mac.octets; ++i) put8(sig, off + i, mac.octets[i]);
}

}  // namespace

ose::OSBUFSIZE LCM_SIGNAL::minimumSize(ose::SIGSELECT number) {
  switch (number) {
    case LCM_hunt::kNumber: return LCM_hunt::kSize;
    case LCM_detach::kNumber:
    case LCM_detach::kHalNumber: return LCM_detach::kSize;
    case LCM_cairnInited::kNumber: return LCM_cairnInited::kSize;
    case LCM_connRqst::kNumber: return LCM_connRqst::kSize;
    case LCM_connResp::kNumber: return LCM_connResp::kSize;
    case LCM_connTmo::kNumber: return LCM_connTmo::kSize;
    case LCM_disconnect::kNumber: return LCM_disconnect::kSize;
    case LCM_linkState::kNumber: return LCM_linkState::kSize;
    case LCM_delIf::kNumber: return LCM_delIf::kSize;
    default: return LCM_getStatus::kSize;  // 0xd09, 0xd0e and the numbers without a variant
  }
}

ose::SIGNAL* LCM_hunt::make(LayerIfIndex hunter, uint32_t who) { return header(kNumber, kSize, hunter.word, who); }

ose::SIGNAL* LCM_detach::make(ose::SIGSELECT number, LayerIfIndex layer, uint32_t who, ose::PROCESS pid) {
  ose::SIGNAL* sig = header(number, kSize, layer.word, who);
  if (sig) put32(sig, kPid, pid);
  return sig;
}

ose::SIGNAL* LCM_cairnInited::make(LayerIfIndex index, uint32_t handle) {
  ose::SIGNAL* sig = header(kNumber, kSize, index.word, 0);
  if (sig) put32(sig, kHandle, handle);
  return sig;
}

ose::SIGNAL* LCM_connRqst::make(LayerIfIndex asked, LayerIfIndex requester, ose::PROCESS pid, uint8_t vSwitch) {
  ose::SIGNAL* sig = header(kNumber, kSize, asked.word, requester.word);
  if (!sig) return nullptr;
  put32(sig, kPid, pid);
  put8(sig, kVSwitch, vSwitch);
  return sig;
}

void LCM_connResp::answer(ose::SIGNAL* request, LayerIfIndex responder, uint32_t result) {
  const uint32_t requester = ose::get32(request, LCM_connRqst::kRequester);
  put32(request, 0, kNumber);
  put32(request, kRequester, requester);
  put32(request, kResponder, responder.word);
  put32(request, kResult, result);
  ose::set_sigsize(&request, kSize);
}

ose::SIGNAL* LCM_connTmo::make(LayerIfIndex lif, LayerIfIndex peer) {
  return header(kNumber, kSize, lif.word, peer.word);
}

ose::SIGNAL* LCM_disconnect::make(LayerIfIndex peer, LayerIfIndex sender, bool remove) {
  ose::SIGNAL* sig = header(kNumber, kSize, peer.word, sender.word);
  if (sig) put8(sig, kRemove, remove ? 1 : 0);
  return sig;
}

ose::SIGNAL* LCM_layerStatus::make(LayerIfIndex layer, uint8_t admin, LayerState state, ose::OSTICK lastChange,
                                   uint8_t vSwitch, uint8_t vRouter, const LayerIfStatus* lif) {
  namespace at = appmgr::layer_status;
  ose::SIGNAL* sig = utils::bkalloc(kSize, kNumber);
  if (!sig) return nullptr;
  put32(sig, at::kIfIndex, layer.word);
  put8(sig, at::kAdmin, admin);
  put32(sig, at::kState, state);
  put32(sig, at::kLastChange, lastChange);
  put8(sig, at::kVSwitch, vSwitch);
  put8(sig, at::kVRouter, vRouter);
  ose::put16(sig, at::kRecords, lif ? 1 : 0);
  if (!lif) return sig;
  ose::put16(sig, at::kRecord + at::kIfId, lif->id);
  put8(sig, at::kRecord + at::kIfAdmin, lif->admin);
  put32(sig, at::kRecord + at::kIfState, lif->state);
  put32(sig, at::kRecord + at::kIfMtu, lif->mtu);
  put32(sig, at::kRecord + at::kIfSpeed, lif->speed);
  put32(sig, at::kRecord + at::kIfLastChange, lif->lastChange);
  put32(sig, at::kRecord + at::kIfPeerPid, lif->peerPid);
  put32(sig, at::kRecord + at::kIfPeer, lif->peer.word);
  put32(sig, at::kRecord + at::kIfPeerLinkState, lif->peerLinkState);
  return sig;
}

ose::SIGNAL* LCM_linkState::make(LayerIfIndex peer, LayerIfIndex sender, LayerIfState state, const LcmMac& mac1,
                                 const LcmMac& mac2, const LcmMac& mac3, uint32_t speed) {
  ose::SIGNAL* sig = header(kNumber, kSize, peer.word, sender.word);
  if (!sig) return nullptr;
  put32(sig, kState, state);
  putMac(sig, kMac1, mac1);
  put32(sig, kSpeed, speed);
  putMac(sig, kMac2, mac2);
  putMac(sig, kMac3, mac3);
  return sig;
}

LcmMac LCM_linkState::mac(ose::SIGNAL* sig, size_t off) {
  LcmMac mac;
  for (size_t i = 0; i < sizeof mac.octets; ++i) mac.octets[i] = ose::get8(sig, off + i);
  return mac;
}

ose::SIGNAL* LCM_delIf::make(LayerIfIndex lif, uint8_t replays) {
  ose::SIGNAL* sig = header(kNumber, kSize, lif.word, lif.word);
  if (sig) put8(sig, kReplays, replays);
  return sig;
}

ose::SIGNAL* LCM_preShutdown::make(LayerIfIndex peer) { return header(kNumber, kSize, peer.word, 0); }

bool PduSig::wellFormed(ose::SIGNAL* pdu) {
  const uint64_t size = ose::sigsize(&pdu);
  if (size < kData + 4) return false;
  const uint64_t endOffset = end(pdu);
  return room(pdu) <= endOffset && kData + endOffset + 4 <= size;
}

}  // namespace strata
