// The packet path of the layers: packets allocated and copied with their
// guard word, the pool primed, packets received, checked and passed on
// between a layer's downlinks and uplinks. Nothing here allocates but the
// packet signals themselves.

#include <cstring>
#include <optional>
#include <vector>

#include "strata/layer/layer.h"
#include "strata/layer/layer_evt.h"
#include "strata/layer/layer_if.h"
#include "strata/layer/layer_util.h"
#include "strata/layer/lcm.h"
#include "utils/kalloc.h"

namespace strata {
namespace {

// A full Ethernet frame with the packet header: what the pool is primed
// with.
constexpr ose::OSBUFSIZE kPoolPduBytes = 1595;

uint8_t* bytesOf(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

void putGuard(ose::SIGNAL* pdu, uint32_t endOffset) { ose::put32(pdu, PduSig::kData + endOffset, PduSig::kGuard); }

}  // namespace

// ---------------------------------------------------------------------------
// Allocation

bool Layer::l_pduFits(uint32_t bytes) {
  if (!l_largestSignal) {
    std::optional<ose::PoolInfo> pool = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()));
    l_largestSignal = pool && !pool->sigsizes.empty() ? pool->sigsizes.back() : 0;
  }
  return bytes <= l_largestSignal;
}

ose::SIGNAL* Layer::l_allocPdu(uint16_t length, uint16_t room) {
  // The sizes are 16-bit and the header room a byte: a packet they cannot
  // describe, or larger than a signal can be, is none, whoever asked for it.
  const uint32_t endOffset = uint32_t(room) + length;
  const uint32_t bytes = PduSig::kOverhead + endOffset;
  if (room > 0xFF || PduSig::kData + 4 + endOffset > 0xFFFF || !l_pduFits(bytes)) return nullptr;
  ose::SIGNAL* pdu = utils::kalloc(ose::OSBUFSIZE(bytes), PduSig::kNumber);
  if (!pdu) return nullptr;
  std::memset(bytesOf(pdu) + 4, 0, PduSig::kData - 4 + room);
  ose::put32(pdu, PduSig::kSource, l_index.word);
  ose::put8(pdu, PduSig::kVRouter, l_vr);
  ose::put8(pdu, PduSig::kVRouter2, l_vr);
  ose::put8(pdu, PduSig::kRoom, uint8_t(room));
  ose::put32(pdu, PduSig::kEnd, endOffset);
  putGuard(pdu, endOffset);
  return pdu;
}

ose::SIGNAL* LayerIf::lif_allocPdu(uint16_t length, uint16_t room) {
  ose::SIGNAL* pdu = lif_owner.l_allocPdu(length, room);
  if (pdu) ose::put32(pdu, PduSig::kSource, lif_index.word);
  return pdu;
}

ose::SIGNAL* Layer::l_cpyPdu(ose::SIGNAL* pdu) {
  if (!pdu || !PduSig::wellFormed(pdu)) return nullptr;
  const uint32_t endOffset = PduSig::end(pdu);
  // The header and the data up to the guard word, which is written anew.
  const uint32_t copied = PduSig::kData + endOffset + 3;
  if (copied + 4 > 0xFFFF || !l_pduFits(copied + 4)) return nullptr;
  ose::SIGNAL* copy = utils::kalloc(ose::OSBUFSIZE(copied + 4), PduSig::kNumber);
  if (!copy) return nullptr;
  std::memcpy(bytesOf(copy), bytesOf(pdu), copied);
  putGuard(copy, endOffset);
  return copy;
}

void Layer::l_allocatePdus(uint32_t count) {
  std::vector<ose::SIGNAL*> held;
  held.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    if (ose::SIGNAL* pdu = utils::kalloc(kPoolPduBytes, PduSig::kNumber)) held.push_back(pdu);
  for (ose::SIGNAL*& pdu : held) ose::free_buf(&pdu);
}

// ---------------------------------------------------------------------------
// Reception

bool Layer::l_rxPdu(ose::SIGNAL** pdu) {
  if (ose::get32(*pdu, 0) != PduSig::kNumber) return false;
  if (!PduSig::wellFormed(*pdu)) {
    // Its data cannot be found: nothing of it is read.
    const ose::OSBUFSIZE size = ose::sigsize(pdu);
    if (l_printLevel >= 4)
      loadmod::genevent(&layer_evt_bad_generic_lcm, l_nameStr(), PduSig::kNumber,
                        size >= PduSig::kDest + 4 ? ose::get32(*pdu, PduSig::kDest) : 0,
                        size >= PduSig::kSource + 4 ? ose::get32(*pdu, PduSig::kSource) : 0);
    ose::free_buf(pdu);
    return true;
  }
  const LayerIfIndex dest = PduSig::dest(*pdu);
  const LayerIfIndex source = PduSig::source(*pdu);
  if (source.layerId() != PduSig::kHalLayerId && dest.layerId() != l_id) {
    LOGEVT(8, "%s rxd PDU with incorrect dest i/f 0x%0x from i/f 0x%0x", l_nameStr(), dest.word, source.word);
    ose::free_buf(pdu);
    return true;
  }
  LayerIf* lif = l_findIf(dest);
  if (!lif) {
    LOGEVT(8, "%s rxd PDU on invalid i/f 0x%x from 0x%x", l_nameStr(), dest.word, source.word);
    ose::free_buf(pdu);
    return true;
  }
  if (!lif->lif_rxPdu(pdu)) {
    LOGEVT(8, "%s dropping PDU from Layer 0x%x Interface %s unable to handle it", l_nameStr(), source.word,
           lif->lif_nameStr());
    ose::free_buf(pdu);
  }
  return true;
}

bool LayerIf::lif_rxPduCheck(ose::SIGNAL** pdu) {
  const LayerIfIndex source = PduSig::source(*pdu);
  if (source.layerId() != PduSig::kHalLayerId && !(source == lif_remIndex)) {
    if (lif_printLevel >= 4)
      loadmod::genevent(&layer_evt_pdu_from_unknown, lif_nameStr(), source.word, lif_remName.c_str(),
                        lif_remIndex.word);
    ose::free_buf(pdu);
    return false;
  }
  if (lif_state != kTesting && lif_state != kUp) {
    LOGEVT(8, "%s dropping PDU, state <%s>", lif_nameStr(), layerStateStr(lif_state));
    ose::free_buf(pdu);
    return false;
  }
  return true;
}

bool LayerIf::lif_rxPdu(ose::SIGNAL** pdu) {
  if (!lif_rxPduCheck(pdu)) return true;
  LOGEVT(8, "%s received PDU from %s ", lif_nameStr(), lif_remName.c_str());
  const bool taken = lif_dir() == kDownlink ? lif_owner.l_rxDnlinkPdu(this, pdu) : lif_owner.l_rxUplinkPdu(this, pdu);
  if (!taken) {
    LOGEVT(8, "%s dropping PDU from Layer %s ; %s unable to handle it", lif_nameStr(), lif_remName.c_str(),
           lif_owner.l_nameStr());
    ose::free_buf(pdu);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Passing on

bool Layer::l_rxDnlinkPdu(LayerIf*, ose::SIGNAL** pdu) {
  for (auto& [id, up] : l_ups)
    if (up->lif_txPdu(pdu)) return true;
  LOGEVT(8, "%s dropping pkt, unable to dispatch up through uplink interfaces", l_nameStr());
  ose::free_buf(pdu);
  return true;
}

bool Layer::l_rxUplinkPdu(LayerIf*, ose::SIGNAL** pdu) {
  for (auto& [id, dn] : l_dns)
    if (dn->lif_txPdu(pdu)) return true;
  LOGEVT(8, "%s dropping pkt, unable to send down through uplink interfaces", l_nameStr());
  ose::free_buf(pdu);
  return true;
}

bool LayerIf::lif_txPdu(ose::SIGNAL** pdu) {
  if (lif_state != kUp && lif_remLinkState != kUp) return false;
  if (!lif_remPid) ose::assertion_failed("lif_remPid != 0", __FILE__, __LINE__);
  ose::put32(*pdu, PduSig::kSource, lif_index.word);
  ose::put32(*pdu, PduSig::kDest, lif_remIndex.word);
  LOGEVT(8, "%s sending pkt to %s", lif_nameStr(), lif_remName.c_str());
  ose::send(pdu, lif_remPid);
  return true;
}

}  // namespace strata
