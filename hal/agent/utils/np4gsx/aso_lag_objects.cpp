// The link-aggregate kinds: members, thresholds, flood port, trunk and state.

#include "hal/agent/utils/np4gsx/aso_lag_objects.h"

#include "hal/agent/anvil_np.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"

#define LAG_TRACE(level, ...) HALTRACE(HAL_COMP_SM_LAG, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

constexpr uint32_t kHashUnits = 255;

SvcMod_ASO_LagInterface_Object_Table& modules_of(SvcMod_ASO_Object_Table* table) {
  return *static_cast<SvcMod_ASO_LagInterface_Object_Table*>(table);
}

}  // namespace

void SvcMod_ASO_LagInterface_Object::calculateThresholds() {
  uint32_t total = 0;
  for (const Member& m : members)
    if (m.valid) total += m.weight;
  if (total == 0) {
    LAG_TRACE(HAL_LVL_DEBUG, "LAG members have no weight???");
    return;
  }
  uint32_t share[kMembers] = {};
  int64_t error[kMembers] = {};
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kMembers; ++i) {
    if (!members[i].valid) continue;
    share[i] = members[i].weight * kHashUnits / total;
    error[i] = int64_t(members[i].weight) * kHashUnits - int64_t(share[i]) * total;
    LAG_TRACE(HAL_LVL_DEBUG, "calculated weight %u, error %d for member %u, (relative weight %u) ", share[i],
              int(error[i]), i, members[i].weight);
    sum += share[i];
  }
  // Largest remainder first; ties go to the lowest slot.
  for (; sum < kHashUnits; ++sum) {
    int best = -1;
    int64_t bestError = -1;
    for (uint32_t i = 0; i < kMembers; ++i)
      if (members[i].valid && error[i] > bestError) {
        best = int(i);
        bestError = error[i];
      }
    if (best < 0) {
      LAG_TRACE(HAL_LVL_ERR, "Weighting error adjust failed???");
      break;
    }
    ++share[best];
    error[best] = -1;
  }
  uint8_t running = 0;
  for (uint32_t i = 0; i < kMembers; ++i) {
    if (!members[i].valid) continue;
    members[i].threshold = uint8_t(running + share[i]);
    running = members[i].threshold;
    LAG_TRACE(HAL_LVL_DEBUG, "calculated thresh %u for member %u, weight %u ", members[i].threshold, i,
              members[i].weight);
  }
}

bool SvcMod_ASO_LagInterface_Object::asoAdd(np_mask_t npMask) {
  calculateThresholds();
  uint8_t descriptor[kDescriptorBytes] = {};
  ose::put32(descriptor, 0, interfaceHandle);
  uint32_t n = 0;
  for (const Member& m : members) {
    if (!m.valid) continue;
    // The last member's threshold is always 255 and has no place.
    if (n < kMembers - 1) ose::put8(descriptor, 5 + n, m.threshold);
    ose::put32(descriptor, 20 + 4 * n, m.portHandle);
    ++n;
  }
  if (n == 0) return false;
  ose::put8(descriptor, 4, uint8_t(n));
  const uint32_t rc = npdd::np_ims_trunk_configure(asoRequestHeader(*this, npMask), 1, descriptor);
  if (rc == npdd::NP_RC_SUCCESS) return true;
  LAG_TRACE(HAL_LVL_ERR, "np_ims_trunk_configure rc: 0x%0X (%s)", rc, asoRcToText(rc));
  return false;
}

SvcMod_ASO_LagInterface_Object::Member* SvcMod_ASO_LagInterface_Object::findMember(uint32_t ifIndex) {
  for (Member& m : members)
    if (m.valid && m.ifIndex == ifIndex) return &m;
  return nullptr;
}

void SvcMod_ASO_LagInterface_Object::changeFloodPort(uint32_t newPort) {
  if (newPort == floodPort) return;
  LAG_TRACE(HAL_LVL_DEBUG, "LAG 0x%08X Flood port change from 0x%08X to 0x%08X", lagIfIndex(), floodPort, newPort);
  const uint32_t oldPort = floodPort;
  floodPort = newPort;
  modules_of(table).mid->newLagFloodPort(lagIfIndex(), oldPort, newPort);
}

uint32_t SvcMod_ASO_LagInterface_Object::addIf(const uint8_t* entry) {
  const uint32_t ifIndex = ose::get32(entry, hal_lag_if_member_s::kPortIfIndex);
  const uint16_t weight = ose::get16(entry, hal_lag_if_member_s::kWeight);
  const uint8_t wantsFlood = ose::get8(entry, hal_lag_if_member_s::kFloodPort);
  Member* slot = findMember(ifIndex);
  for (uint32_t i = 0; !slot && i < kMembers; ++i)
    if (!members[i].valid) slot = &members[i];
  if (!slot) {
    LAG_TRACE(HAL_LVL_ERR, "trunk 0x%08X is full", ifIndex);
    return 1;
  }
  SvcMod_ASO_LagInterface_Object_Table& modules = modules_of(table);
  uint32_t handle = 0;
  if (modules.eth->ifIndexToIfHandle(ifIndex, &handle) != 0) {
    LAG_TRACE(HAL_LVL_ERR, "invalid port id 0x%08X", ifIndex);
    return 1;
  }
  slot->portHandle = handle;
  LAG_TRACE(HAL_LVL_DEBUG, "Adding IF 0x%08X (weight %u, floodPort: %u) to Lag 0x%08X ", ifIndex, weight, wantsFlood,
            lagIfIndex());
  slot->valid = 1;
  slot->weight = weight;
  slot->ifIndex = ifIndex;
  if (floodPort == 0 || wantsFlood) changeFloodPort(ifIndex);
  configIfs(0, ifIndex);
  modules.vlan->addLagMember(lagIfIndex(), ifIndex);
  if (ipEnable) modules.vipr->addLagMember(lagIfIndex(), ifIndex);
  return 0;
}

uint32_t SvcMod_ASO_LagInterface_Object::rmIf(const uint8_t* entry) {
  const uint32_t ifIndex = ose::get32(entry, hal_lag_if_member_s::kPortIfIndex);
  Member* slot = findMember(ifIndex);
  if (!slot) {
    LAG_TRACE(HAL_LVL_ERR, "rmIf from lag but int: 0x%08X not part of trunk: 0x%08X", ifIndex, lagIfIndex());
    return 1;
  }
  LAG_TRACE(HAL_LVL_DEBUG, "rm int: 0x%08X from trunk: 0x%08X", ifIndex, lagIfIndex());
  if (floodPort == ifIndex) {
    uint32_t next = 0;
    for (const Member& m : members)
      if (m.valid && &m != slot) {
        next = m.ifIndex;
        break;
      }
    changeFloodPort(next);
  }
  slot->valid = 0;
  SvcMod_ASO_LagInterface_Object_Table& modules = modules_of(table);
  modules.vlan->removeLagMember(lagIfIndex(), ifIndex);
  if (ipEnable) {
    if (modules.eth->configIP(ifIndex, 0, 1500, 0, 0, 0, 0, 0) != 0)
      LAG_TRACE(HAL_LVL_ERR, "can't disable IP on port: 0x%08X", ifIndex);
    modules.vipr->removeLagMember(lagIfIndex(), ifIndex);
  }
  if (modules.eth->configTrunkId(ifIndex, 0, 0) != 0) {
    LAG_TRACE(HAL_LVL_ERR, "can't reconfig port id 0x%08X", ifIndex);
    return 1;
  }
  return 0;
}

uint32_t SvcMod_ASO_LagInterface_Object::rmAllIfs() {
  floodPort = 0;
  for (Member& m : members) {
    if (!m.valid) continue;
    LAG_TRACE(HAL_LVL_DEBUG, "rm int: 0x%08X from trunk: %u", m.ifIndex, trunkId);
    m.valid = 0;
    if (modules_of(table).eth->configTrunkId(m.ifIndex, 0, 0) != 0)
      LAG_TRACE(HAL_LVL_ERR, "invalid port id 0x%08X??", m.ifIndex);
  }
  return 0;
}

uint32_t SvcMod_ASO_LagInterface_Object::configIfs(uint8_t all, uint32_t ifIndex) {
  SvcMod_ETH_NP* eth = modules_of(table).eth;
  for (const Member& m : members) {
    if (!m.valid || (!all && m.ifIndex != ifIndex)) continue;
    if (eth->configTrunkId(m.ifIndex, 1, trunkId) != 0) {
      LAG_TRACE(HAL_LVL_ERR, "configTrunkId failed for ifIndex 0x%08X", m.ifIndex);
      return 1;
    }
    if (eth->configIP(m.ifIndex, ipEnable, mtu, encapsulation, realm, subscriber, ingressContext, vrrpActiveMask) !=
        0) {
      LAG_TRACE(HAL_LVL_ERR, "configIP failed for ifIndex 0x%08X", m.ifIndex);
      return 1;
    }
  }
  return 0;
}

uint32_t SvcMod_ASO_LagInterface_Object::getNextLagMember(uint32_t* ifIndex) const {
  uint32_t next = 0;
  bool found = false;
  for (const Member& m : members)
    if (m.valid && m.ifIndex > *ifIndex && (!found || m.ifIndex < next)) {
      next = m.ifIndex;
      found = true;
    }
  *ifIndex = next;
  return found ? 0 : kUnexpectedError;
}

void SvcMod_ASO_LagInterface_Object::getLagInfo(uint8_t* info, uint16_t* count, uint8_t* ports) const {
  ose::put16(info, 0, trunkId);
  ose::put32(info, 4, floodPort);
  ose::put8(info, 8, ipEnable);
  ose::put32(info, 12, realm);
  ose::put8(info, 16, subscriber);
  ose::put32(info, 20, mtu);
  ose::put16(info, 24, ingressContext);
  ose::put8(info, 26, encapsulation);
  ose::put32(info, 28, vrrpActiveMask);
  uint16_t n = 0;
  for (const Member& m : members) {
    if (!m.valid) continue;
    uint8_t* port = ports + kLagPortInfoBytes * n++;
    ose::put16(port, 0, m.weight);
    ose::put16(port, 2, m.threshold);
    ose::put32(port, 4, m.ifIndex);
  }
  *count = n;
}

SvcMod_ASO_LagInterface_Object* SvcMod_ASO_LagInterface_Object_Table::getLagByTrunkId(uint8_t trunkId) {
  for (const auto& [key, object] : objects) {
    auto* lag = static_cast<SvcMod_ASO_LagInterface_Object*>(object);
    if (lag->trunkId == trunkId) return lag;
  }
  return nullptr;
}

bool SvcMod_ASO_LagState_Object::asoAdd(np_mask_t npMask) {
  const npdd::np_req_header_s header = asoRequestHeader(*this, npMask);
  const uint32_t rc = enabled ? npdd::np_ims_interface_enable(interfaceHandle, header)
                              : npdd::np_ims_interface_disable(interfaceHandle, header);
  if (rc == npdd::NP_RC_SUCCESS) return true;
  LAG_TRACE(HAL_LVL_ERR, enabled ? "np_ims_interface_enable rc: 0x%0X (%s)" : "np_ims_interface_disable rc: 0x%0X (%s)",
            rc, asoRcToText(rc));
  return false;
}

}  // namespace hal
