// The multicast-id kinds: ingress and egress parts, port bit arrays.

#include "hal/agent/utils/np4gsx/aso_mid_objects.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

#define MID_TRACE(level, ...) HALTRACE(HAL_COMP_SM_MID, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

constexpr uint32_t kPortBits = 96, kReserved = 0, kFrameSize = 1500;
constexpr uint8_t kEntryTypePort = 5;
constexpr uint32_t kOperationAdd = 1, kOperationRemove = 2;

void trace_bits(const mid_port_bits_t bits) {
  MID_TRACE(HAL_LVL_DEBUG, "mid bitArray[]: %08X %08X %08X", bits[0], bits[1], bits[2]);
}

bool succeeded(uint32_t rc, const char* failedText) {
  if (rc == npdd::NP_RC_SUCCESS) return true;
  MID_TRACE(HAL_LVL_ERR, failedText, rc, asoRcToText(rc));
  return false;
}

}  // namespace

void setPortBit(mid_port_bits_t bits, uint32_t port) {
  if (port < kPortBits) bits[port / 32] |= 1u << (port % 32);
  trace_bits(bits);
}

void clearPortBit(mid_port_bits_t bits, uint32_t port) {
  if (port < kPortBits) bits[port / 32] &= ~(1u << (port % 32));
  trace_bits(bits);
}

bool portBitIsSet(const mid_port_bits_t bits, uint32_t port) {
  return port < kPortBits && (bits[port / 32] & 1u << (port % 32));
}

void clearAllPortBits(mid_port_bits_t bits) { bits[0] = bits[1] = bits[2] = 0; }

bool anyPortBitIsSet(const mid_port_bits_t bits) { return bits[0] || bits[1] || bits[2]; }

// ---------------------------------------------------------------------------
// Ingress

void SvcMod_ASO_IngMid_Object::setLagMember(uint8_t trunkId, uint8_t isMember) {
  const uint8_t bit = uint8_t(0x80 >> (trunkId % 8));
  if (isMember)
    lagMembers[trunkId / 8] |= bit;
  else
    lagMembers[trunkId / 8] &= uint8_t(~bit);
}

bool SvcMod_ASO_IngMid_Object::isLagMember(uint8_t trunkId) const {
  return lagMembers[trunkId / 8] & (0x80 >> (trunkId % 8));
}

bool SvcMod_ASO_IngMid_Object::asoAdd(np_mask_t npMask) {
  MID_TRACE(HAL_LVL_DEBUG, "ing mid asoAdd, mid = %u, memberNPs: 0x%0X", key.first, memberNps);
  uint8_t request[8] = {};
  ose::put32(request, 0, key.first);
  ose::put16(request, 6, memberNps);
  return succeeded(npdd::np_mid_add_ingress_request(asoRequestHeader(*this, npMask), 1, request),
                   "np_mid_add_ingress_request failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_IngMid_Object::asoRemove(np_mask_t npMask) {
  MID_TRACE(HAL_LVL_DEBUG, "mid asoRemove mid: %u", key.first);
  uint8_t request[4] = {};
  ose::put32(request, 0, key.first);
  return succeeded(npdd::np_mid_delete_ingress_request(asoRequestHeader(*this, npMask), 1, request),
                   "np_mid_delete_ingress_request failed, rc: 0x%X (%s)");
}

void SvcMod_ASO_IngMid_Object_Table::newLagFloodPort(SvcMod_MID_NP* midModule, uint8_t trunkId, uint32_t oldPort,
                                                     uint32_t newPort) {
  for (const auto& [key, object] : objects) {
    const auto* mid = static_cast<const SvcMod_ASO_IngMid_Object*>(object);
    if (!mid->isLagMember(trunkId)) {
      MID_TRACE(HAL_LVL_DEBUG, "mid %u does not have trunkID %d as a member", key.first, int(trunkId));
      continue;
    }
    MID_TRACE(HAL_LVL_DEBUG, "changing flood port for mid %u from 0x%0X to 0x%0X", key.first, oldPort, newPort);
    if (oldPort) midModule->midRmEthPort(key.first, oldPort);
    if (newPort) midModule->midAddEthPort(key.first, newPort);
  }
}

// ---------------------------------------------------------------------------
// Egress

namespace {

npdd::np_req_header_s own_header(const SvcMod_ASO_EgMid_Object& o) {
  return npdd::np_req_header(o.table->userHandle, o.correlator, npdd::NP_DEST_ONE_NP, o.np());
}

}  // namespace

void SvcMod_ASO_EgMid_Object::addPort(uint32_t port) {
  MID_TRACE(HAL_LVL_DEBUG, "egr mid addPort, MID: %u, NP: %u, Port: %u", mid(), np(), port);
  setPortBit(members, port);
  setPortBit(needAdd, port);
  clearPortBit(needRemove, port);
}

void SvcMod_ASO_EgMid_Object::removePort(uint32_t port) {
  MID_TRACE(HAL_LVL_DEBUG, "egr mid rmPort, MID: %u, NP: %u, Port: %u", mid(), np(), port);
  clearPortBit(members, port);
  setPortBit(needRemove, port);
  clearPortBit(needAdd, port);
}

uint32_t SvcMod_ASO_EgMid_Object::entries(const mid_port_bits_t bits, uint8_t* out, bool markInFlight) {
  uint32_t n = 0;
  for (uint32_t port = 0; port <= kLastPort; ++port) {
    if (!portBitIsSet(bits, port)) continue;
    uint8_t* entry = out + kEntryBytes * n++;
    ose::put8(entry, 0, kEntryTypePort);
    ose::put8(entry, 4, uint8_t(port));
    if (markInFlight) setPortBit(inFlight, port);
  }
  return n;
}

bool SvcMod_ASO_EgMid_Object::asoAdd(np_mask_t npMask) {
  MID_TRACE(HAL_LVL_DEBUG, "egr mid asoAdd %u, NP:%u", mid(), np());
  if (npMask != np_bit(np()))
    MID_TRACE(HAL_LVL_ERR, "egr mid %u, asoAdd to wrong NP?? nps: 0x%04X, egr mid NP: 0x%04X", mid(), npMask,
              np_bit(np()));
  if (!hasMembers()) {
    MID_TRACE(HAL_LVL_ERR, "asoAdd but no port members???");
    return false;
  }
  uint8_t list[(kLastPort + 1) * kEntryBytes] = {};
  const uint32_t n = entries(members, list, false);
  if (n == 0) {
    MID_TRACE(HAL_LVL_ERR, "mid %u hasMembers but portCount = 0????", mid());
    return false;
  }
  clearAllPortBits(needAdd);
  m_action = kActionAdd;
  return succeeded(npdd::np_mid_add_egress_request(own_header(*this), mid(), kReserved, kFrameSize, n, list),
                   "np_mid_add_egress_request failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_EgMid_Object::modifyPorts(mid_port_bits_t bits, uint32_t operation, np_mask_t, const char* noneText) {
  uint8_t list[(kLastPort + 1) * kEntryBytes] = {};
  const uint32_t n = entries(bits, list, true);
  if (n == 0) {
    MID_TRACE(HAL_LVL_ERR, noneText, mid());
    return false;
  }
  m_action = operation == kOperationAdd ? kActionAdd : kActionRemove;
  return succeeded(
      npdd::np_mid_modify_egress_request(own_header(*this), mid(), kReserved, kFrameSize, operation, n, list),
      "np_mid_modify_egress_request failed, rc: 0x%X (%s)");
}

bool SvcMod_ASO_EgMid_Object::asoModify(np_mask_t npMask) {
  MID_TRACE(HAL_LVL_DEBUG, "egr mid asoMod %u", mid());
  if (needsAdd()) return modifyPorts(needAdd, kOperationAdd, npMask, "mid %u needsAdd but portCount = 0????");
  if (needsRm()) return modifyPorts(needRemove, kOperationRemove, npMask, "mid %u needsRm but portCount = 0????");
  return false;
}

void SvcMod_ASO_EgMid_Object::modifyUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode) {
  // Only the answer to the modification in flight confirms its ports; the
  // base traces any other as stray.
  if (action != ACTION_MODIFY || correlator != this->correlator || !(outstanding & npBit)) {
    SvcMod_ASO_Persistent_Object::modifyUpcall(npBit, correlator, completionCode);
    return;
  }
  mid_port_bits_t* confirmed = m_action == kActionAdd ? &needAdd : m_action == kActionRemove ? &needRemove : nullptr;
  if (confirmed) {
    for (uint32_t w = 0; w < 3; ++w) (*confirmed)[w] &= ~inFlight[w];
    clearAllPortBits(inFlight);
  } else {
    MID_TRACE(HAL_LVL_ERR, "m_action not add or remove: %u???", m_action);
  }
  if (needsAdd() || needsRm()) modify(kAllNps);
  SvcMod_ASO_Persistent_Object::modifyUpcall(npBit, correlator, completionCode);
}

bool SvcMod_ASO_EgMid_Object::asoRemove(np_mask_t) {
  uint8_t request[4] = {};
  ose::put32(request, 0, mid());
  return succeeded(npdd::np_mid_delete_egress_request(own_header(*this), 1, request),
                   "np_mid_delete_egress_request failed, rc: 0x%X (%s)");
}

}  // namespace hal
