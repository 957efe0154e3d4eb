// The layer-2 address module's bridge PDUs: the listener of each interface
// (bridge add and remove), the credit of tagged ones, and their delivery as
// packet signals. Only the master agent delivers; the others relay the
// frames the NPs hand them to it (4799).

#include <algorithm>
#include <cstring>
#include <limits>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_l2am_np.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "svcmod_frames_internal.h"
#include "svcmod_l2am_np_internal.h"
#include "svcmod_vipr_np_internal.h"
#include "utils/kalloc.h"

namespace hal {
using namespace l2am_internal;
using namespace frame_internal;
using namespace vipr_internal;

namespace {

constexpr uint32_t kTypeVlan = 5;
constexpr uint8_t kHeaderMac = 0, kCompL2 = 6, kReasonBpdu = 0;
constexpr uint32_t kVlanIdMask = 0xFFF, kMacHeaderBytes = 14;
// A BPDU's packet signal: its header, then the frame and the guard word.
constexpr uint32_t kBpduOverhead = kPduData + 4;
// The source interface word is written as two 16-bit halves: the layer id at kPduSrcIf and the
// interface index two bytes on.
constexpr size_t kPduSrcIfIndex = kPduSrcIf + 2;

}  // namespace

// Takes one credit and tells whether there was one. At zero it leaves the count alone, so the
// unsigned counter can't wrap round to a huge allowance.
bool SvcMod_L2AM_NP::PduCreditStore::usePduCredit() {
  if (credit == 0) return false;
  --credit;
  return true;
}

void SvcMod_L2AM_NP::PduCreditStore::addPduCredit(uint32_t increment) {
  // The sum saturates instead of wrapping. The test compares with the room left, since the sum
  // itself could overflow: with credit 0xFFFFFFF0 the room is 0xF, so an increment of 0x20 gives
  // 0xFFFFFFFF and not 0x10.
  credit = increment > std::numeric_limits<uint32_t>::max() - credit ? std::numeric_limits<uint32_t>::max()
                                                                     : credit + increment;
}

// ---------------------------------------------------------------------------
// Listeners and credit

uint32_t SvcMod_L2AM_NP::addBpduListener(uint32_t ifIndex, ose::PROCESS process) {
  // A listener already present is only traced. The assignment at the end replaces it, so an
  // interface has one listener at a time and the latest add wins.
  if (auto it = m_bpduListeners.find(ifIndex); it != m_bpduListeners.end())
    L2AM_TRACE(HAL_LVL_ERR, "addBpduListener - already a BDPU listener (Pid: 0x%0X) for if: 0x%08X", it->second,
               ifIndex);
  // The interface type picks nothing but the trace text; the registration below is the same for
  // each type, an unrecognized one included.
  switch (if_type(ifIndex)) {
    case kTypeEthernet:
      L2AM_TRACE(HAL_LVL_DEBUG, "Adding BDPU listener on an ETH interface, if: 0x%08X ", ifIndex);
      break;
    case kTypeVlan: L2AM_TRACE(HAL_LVL_DEBUG, "Adding BDPU listener on a VLAN interface, if: 0x%08X ", ifIndex); break;
    case kTypeLag: L2AM_TRACE(HAL_LVL_DEBUG, "Adding BDPU listener on a LAG interface, if: 0x%08X ", ifIndex); break;
    default: L2AM_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u ", if_type(ifIndex)); break;
  }
  m_bpduListeners[ifIndex] = process;
  return 0;
}

// Returns 0 when a listener is found, and callers treat any other result as "none". On failure
// *process is left as it was, so it may be used only after a 0.
uint32_t SvcMod_L2AM_NP::findBpduListener(uint32_t ifIndex, ose::PROCESS* process) const {
  const auto it = m_bpduListeners.find(ifIndex);
  if (it == m_bpduListeners.end()) return UNEXPECTED_ERROR;
  *process = it->second;
  return 0;
}

uint32_t SvcMod_L2AM_NP::rmBpduListener(uint32_t ifIndex) {
  // Removing an interface that has no listener is traced and still returns 0, so a repeated remove
  // does no harm.
  if (!m_bpduListeners.erase(ifIndex))
    L2AM_TRACE(HAL_LVL_DEBUG, "rmBpduListener - no BDPU listener for if: 0x%08X", ifIndex);
  return 0;
}

bool SvcMod_L2AM_NP::handleL2AmBridgeAddReqSig(ose::SIGNAL** sig) {
  using R = HalL2AmBridgeReq;
  // The sending process itself becomes the listener; the request carries no process of its own
  // that is read here. It is read before acceptRequest is handed the signal by address.
  const ose::PROCESS from = ose::sender(sig);
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_L2AM)) return true;
  const uint32_t ifIndex = ose::get32(*sig, R::kIfIndex);
  L2AM_TRACE(HAL_LVL_DEBUG, "add BDPU listener (PID: 0x%0X) for if: 0x%08X", from, ifIndex);
  addBpduListener(ifIndex, from);
  return succeeded(sig);
}

bool SvcMod_L2AM_NP::handleL2AmBridgeRmReqSig(ose::SIGNAL** sig) {
  using R = HalL2AmBridgeReq;
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_L2AM)) return true;
  // The index is copied out first, because succeeded() is then given the signal and the handler
  // doesn't touch it again.
  const uint32_t ifIndex = ose::get32(*sig, R::kIfIndex);
  L2AM_TRACE(HAL_LVL_DEBUG, "remove BDPU listener for if: 0x%08X", ifIndex);
  rmBpduListener(ifIndex);
  return succeeded(sig);
}

// Credit goes into one pool shared by the whole module, not one per listener: what one bridge
// grants may be spent on a tagged BPDU for another. A sender counts as a listener if it is
// registered on at least one interface. The signal is freed here, whether the credit was taken or
// dropped.
bool SvcMod_L2AM_NP::handleL2AmPduCreditReqSig(ose::SIGNAL** sig) {
  using R = HalL2AmPduCreditReq;
  const ose::PROCESS from = ose::sender(sig);
  if (!acceptRequest(sig, R::kSize, HAL_COMP_SM_L2AM, false, false)) return true;
  // The credit is the listeners' to give.
  if (std::none_of(m_bpduListeners.begin(), m_bpduListeners.end(),
                   [from](const auto& listener) { return listener.second == from; })) {
    L2AM_TRACE(HAL_LVL_ERR, "PDU credit from 0x%0X, which listens on no interface, dropped", from);
  } else {
    const uint32_t increment = ose::get32(*sig, R::kCredit);
    m_pduCredits.addPduCredit(increment);
    L2AM_TRACE(HAL_LVL_DEBUG, "handleL2AmPduCreditReqSig - creditIncr: %u, new credit: %u\n", increment,
               m_pduCredits.credit);
  }
  ose::free_buf(sig);
  return true;
}

// ---------------------------------------------------------------------------
// Frames the NPs send up

uint32_t SvcMod_L2AM_NP::if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                        uint8_t reason, const uint8_t* redirection) {
  // On the master the frame is handled in place. Another agent passes it with all its arguments to
  // the master, whose handleL2AmUpcallSig goes on with local_if_data_upcall directly, so a relayed
  // frame isn't relayed a second time.
  if (npAgent->L2L3Master()) return local_if_data_upcall(ifIndex, rbuf, headerType, component, reason, redirection);
  const ose::PROCESS master = npAgent->agentNet.masterAgentProcess();
  // Both a known master and readable frame data are needed before relaying. If both are lacking,
  // the trace names the missing master. A dropped frame still returns 0.
  if (!master || !rbuf_data(rbuf)) {
    L2AM_TRACE(HAL_LVL_ERR, "layer-2 frame not relayed: %s", master ? "bad buffer" : "no master agent");
    return 0;
  }
  relay_upcall(kHalL2AmUpcallSig, master, {ifIndex, rbuf, headerType, component, reason, redirection});
  return 0;
}

bool SvcMod_L2AM_NP::handleL2AmUpcallSig(ose::SIGNAL** sig) {
  L2AM_TRACE(HAL_LVL_DEBUG, "handleL2AmUpcallSig");
  const ose::PROCESS from = ose::sender(sig);
  UpcallFrame f{};
  // The sender is checked before the content is parsed, and f is used only when relayed_upcall has
  // filled it.
  if (!npAgent->agentNet.peers.count(from))
    L2AM_TRACE(HAL_LVL_ERR, "relayed frame from 0x%08X, which is no peer agent, dropped", from);
  else if (!relayed_upcall(*sig, &f))
    L2AM_TRACE(HAL_LVL_ERR, "relayed frame of %u bytes dropped: its buffer holds %u", ose::sigsize(sig),
               relayed_length(*sig));
  else
    local_if_data_upcall(f.ifIndex, f.rbuf, f.headerType, f.component, f.reason, f.redirection);
  // Freed only after delivery, as f was filled from this signal. sendBpdu copies the frame, so the
  // listener's signal doesn't depend on this one.
  ose::free_buf(sig);
  return true;
}

// Turns the port a frame came in on into the interface that listeners and VLAN members are looked
// up by. A port outside a trunk stands for itself; a trunk member is replaced by its LAG's
// interface, so BPDUs from different ports of one LAG reach the same listener. The result may be
// used only when this returns true.
bool SvcMod_L2AM_NP::arrivalInterface(uint32_t ifIndex, uint32_t* arrival) {
  uint8_t trunkFlag = 0, trunkId = 0;
  if (npAgent->eth.getTrunkId(ifIndex, &trunkFlag, &trunkId)) {
    L2AM_TRACE(HAL_LVL_ERR, "ifIndex: 0x%08X not found or getTrunkId fails", ifIndex);
    return false;
  }
  *arrival = ifIndex;
  if (!trunkFlag) return true;
  auto* lag = static_cast<SvcMod_LAG_NP*>(npAgent->getSvcMod(svcmod_id_t::LAG));
  // The lookups return nonzero on failure, and the null test has to come first because the module
  // is used in the same condition.
  if (!lag || lag->getLagIfIndex(trunkId, arrival)) {
    L2AM_TRACE(HAL_LVL_ERR, "getLagIfIndex fails???");
    return false;
  }
  L2AM_TRACE(HAL_LVL_DEBUG, "Converted port ifIndex: 0x%08X to lagIfIndex: 0x%08X", ifIndex, *arrival);
  return true;
}

// Two different interfaces come out of the VLAN id. The VLAN's own interface is the key to the
// listener, while vlanSide is the VLAN's interface for the arrival port or LAG and becomes the
// destination in the PDU. A VLAN that doesn't have the arrival interface fails even if it has a
// listener.
bool SvcMod_L2AM_NP::vlanListener(uint32_t vlanId, uint32_t arrival, ose::PROCESS* listener, uint32_t* vlanSide) {
  auto* vlan = static_cast<SvcMod_VLAN_NP*>(npAgent->getSvcMod(svcmod_id_t::VLAN));
  uint32_t vlanIfIndex = 0;
  if (!vlan || vlan->vlanIdToIfIndex(vlanId, &vlanIfIndex) ||
      vlan->getVlanInterfaceIfIndex(vlanId, arrival, vlanSide)) {
    L2AM_TRACE(HAL_LVL_ERR, "Vlan %u not found or it doesn't have if 0x%08X", vlanId, arrival);
    return false;
  }
  if (findBpduListener(vlanIfIndex, listener)) {
    L2AM_TRACE(HAL_LVL_DEBUG, "No BPDU listener for Vlan: %u (if: 0x%08X)", vlanId, vlanIfIndex);
    return false;
  }
  return true;
}

bool SvcMod_L2AM_NP::sendBpdu(ose::PROCESS listener, const uint8_t* frame, uint32_t length, uint32_t dstIf,
                              uint32_t arrival, uint8_t vlanId) {
  // The size is summed in 64 bits so that the fit test sees the true total. In 32 bits a length
  // near 0xFFFFFFFF would wrap to a small number and pass, and the copy below would overrun the
  // buffer.
  ose::SIGNAL* pdu = utils::kalloc_fits(uint64_t(length) + kBpduOverhead)
                         ? utils::kalloc(length + kBpduOverhead, kHalPacketSend)
                         : nullptr;
  if (!pdu) return false;
  uint8_t* s = reinterpret_cast<uint8_t*>(pdu);
  // Clears the header except its first four bytes, which hold the signal number in an OSE signal.
  // It must precede the field writes. The frame and guard word overwrite the rest, so that part
  // needs no clearing.
  std::memset(s + 4, 0, kPduData - 4);
  ose::put32(s, kPduDstIf, dstIf);
  ose::put16(s, kPduSrcIf, kHalLayerId);
  // Only the low 16 bits of the interface index fit here: 0x01000005 is sent as 0x0005.
  ose::put16(s, kPduSrcIfIndex, uint16_t(arrival));
  s[kPduRealm] = vlanId;
  s[kPduL2HdrLen] = uint8_t(length);
  // The whole frame is the data; its end and guard word let the listener
  // find its length as every packet signal's reader does.
  ose::put32(s, kPduBufLen, length);
  std::memcpy(s + kPduData, frame, length);
  // The guard sits right behind the frame and uses the four extra bytes of kBpduOverhead. For a
  // 60-byte frame, the buffer has kPduData + 64 bytes and the guard fills the last four.
  ose::put32(s, kPduData + length, kPduGuard);
  // Sending hands the buffer over to the listener, so nothing may use pdu or s afterwards.
  ose::send(&pdu, listener);
  return true;
}

// Delivers a frame on the master. It passes through the checks in turn, and each drop returns 0 as
// a delivery does, so the caller can't tell them apart. A tagged BPDU goes to its VLAN's listener
// and costs a credit; an untagged one goes first to the listener of its port or LAG.
uint32_t SvcMod_L2AM_NP::local_if_data_upcall(uint32_t ifIndex, uint8_t* rbuf, uint8_t headerType, uint8_t component,
                                              uint8_t reason, const uint8_t*) {
  const uint8_t* frame = rbuf_data(rbuf);
  // A buffer without usable data gets length 0, which lets the trace below run before the null
  // test.
  const uint32_t length = frame ? rbuf_length(rbuf) : 0;
  L2AM_TRACE(HAL_LVL_DEBUG, "if_data_upcall, ifIndex: 0x%08X, ht: %s, comp: %u(%s), reason: %u(%s), payload_len: %d",
             ifIndex, headerType == kHeaderMac ? "MAC" : "IP", component, asoComponentToText(component), reason,
             asoReasonToText(component, reason), int(length));
  uint32_t arrival = 0;
  if (!arrivalInterface(ifIndex, &arrival)) return 0;
  if (headerType != kHeaderMac || component != kCompL2) {
    L2AM_TRACE(HAL_LVL_ERR, "if_data_upcall, unrecognized component: %u, or header type: %u", component, headerType);
    return 0;
  }
  if (!frame) {
    L2AM_TRACE(HAL_LVL_ERR, "layer-2 frame dropped: its buffer is not intact");
    return 0;
  }
  // The trace below reads both addresses and the type, 6 + 6 + 2 bytes, so a shorter frame must be
  // gone by then.
  if (length < kMacHeaderBytes) {
    L2AM_TRACE(HAL_LVL_ERR, "layer-2 frame of %u bytes dropped: shorter than a MAC header", length);
    return 0;
  }
  L2AM_TRACE(HAL_LVL_DEBUG, "MAC: da: " MAC_FMT ", sa: " MAC_FMT ", protocol 0x%04X, len: %d", MAC_BYTES(frame),
             MAC_BYTES(frame + 6), frame_type(frame, length), int(mac_header_length(frame, length)));
  // Frames sent up for another reason are traced and go no further.
  if (reason != kReasonBpdu) return 0;
  L2AM_TRACE(HAL_LVL_DEBUG, "if_data_upcall, received BPDU");
  ose::PROCESS listener = 0;
  if (is_tagged(frame, length)) {
    // In a tagged frame the tag's control field follows the addresses and the tag type, at byte
    // 14. Its top four bits aren't part of the id: 0xE064 masked with 0xFFF gives VLAN 100.
    const uint32_t vlanId = field16(frame, length, 14) & kVlanIdMask;
    uint32_t vlanSide = 0;
    if (!vlanListener(vlanId, arrival, &listener, &vlanSide)) return 0;
    // Credit is taken only once a listener is known, so a BPDU that nobody would receive doesn't
    // use any up.
    if (!m_pduCredits.usePduCredit()) {
      L2AM_TRACE(HAL_LVL_DEBUG, "no PDU credits");
      return 0;
    }
    if (!sendBpdu(listener, frame, length, vlanSide, arrival, uint8_t(vlanId))) {
      // Nothing was sent, so the credit taken above is given back; otherwise each failed
      // allocation would shrink the pool.
      m_pduCredits.addPduCredit(1);
      return 0;
    }
    L2AM_TRACE(HAL_LVL_DEBUG, "sending bpdu: pid: 0x%0X, vlan: %u, srcIf: 0x%08X, dstIf: 0x%08X", listener, vlanId,
               arrival, vlanSide);
    return 0;
  }
  // The port's or LAG's own listener comes first, and the VLAN is tried only when there is none.
  // On the direct way the arrival interface is both source and destination, and the VLAN field is
  // 0.
  if (findBpduListener(arrival, &listener)) return untaggedVlanBpdu(frame, length, arrival);
  if (sendBpdu(listener, frame, length, arrival, arrival, 0))
    L2AM_TRACE(HAL_LVL_DEBUG, "sending bpdu: pid: 0x%0X, srcIf: 0x%08X", listener, arrival);
  return 0;
}

// The bridge of a VLAN listens on the VLAN alone, and its untagged members'
// BPDUs come untagged: an untagged BPDU that no listener of its port or
// LAG takes goes to the listener of the VLAN the NP puts the frame in, as
// from that member, without credit.
uint32_t SvcMod_L2AM_NP::untaggedVlanBpdu(const uint8_t* frame, uint32_t length, uint32_t arrival) {
  auto* vlan = static_cast<SvcMod_VLAN_NP*>(npAgent->getSvcMod(svcmod_id_t::VLAN));
  uint32_t vlanId = 0, vlanIfIndex = 0, vlanSide = 0;
  ose::PROCESS listener = 0;
  // The order matters, as each lookup feeds a later one: the arrival interface gives the VLAN id,
  // that gives the VLAN's interface, and that finds the listener. The first failure ends the chain
  // and drops the frame.
  if (!vlan || vlan->getUntaggedVlanId(arrival, &vlanId) || vlan->vlanIdToIfIndex(vlanId, &vlanIfIndex) ||
      vlan->getVlanInterfaceIfIndex(vlanId, arrival, &vlanSide) || findBpduListener(vlanIfIndex, &listener)) {
    L2AM_TRACE(HAL_LVL_ERR, "No BPDU listener for Eth if: 0x%08X", arrival);
    return 0;
  }
  if (sendBpdu(listener, frame, length, vlanSide, arrival, uint8_t(vlanId)))
    L2AM_TRACE(HAL_LVL_DEBUG, "sending bpdu: pid: 0x%0X, untagged vlan: %u, srcIf: 0x%08X, dstIf: 0x%08X", listener,
               vlanId, arrival, vlanSide);
  return 0;
}

}  // namespace hal
