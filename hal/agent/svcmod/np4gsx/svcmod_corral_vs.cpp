// The virtual services of a subscriber and the VIPs that the L4 and L5
// services of one (realm, address) share.

#include <new>

#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

// A new service of a kind with its PCB, into the map; null after the
// kind's trace.
template <class Kind>
SvcMod_CORRAL_CS_VS* add_vs(SvcMod_CORRAL_SubInfo& info, uint32_t vsId, const char* allocText, const char* initText) {
  std::unique_ptr<SvcMod_CORRAL_CS_VS> vs(new (std::nothrow) Kind(info.m_sub, vsId, info.m_svcMod));
  if (!vs) {
    CORRAL_TRACE(HAL_LVL_ERR, "%s", allocText);
    return nullptr;
  }
  if (!vs->init()) {
    CORRAL_TRACE(HAL_LVL_ERR, "%s", initText);
    return nullptr;
  }
  return (info.m_vsMap[vsId] = std::move(vs)).get();
}

}  // namespace

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_SubInfo::findVs(uint32_t vsId, uint32_t queryType) const {
  return corral_find(m_vsMap, vsId, queryType);
}

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_SubInfo::addL4Vs(uint32_t vsId) {
  return add_vs<SvcMod_CORRAL_CS_VS_L4>(*this, vsId, "could not alloc l4vsCs", "could not init l4vsCs");
}

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_SubInfo::addL5Vs(uint32_t vsId) {
  return add_vs<SvcMod_CORRAL_CS_VS_L5>(*this, vsId, "could not alloc l5vsCs", "could not init l5vsCs");
}

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_SubInfo::addFWVs(uint32_t vsId) {
  return add_vs<SvcMod_CORRAL_CS_VS_FW>(*this, vsId, "could not alloc fwvsCs", "could not init fwvsCs");
}

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_SubInfo::addTDVs(uint32_t vsId) {
  return add_vs<SvcMod_CORRAL_CS_VS_TD>(*this, vsId, "could not alloc tdvsCs", "could not init tdvsCs");
}

// A terminated (L5) service's flows end at the box; the others' would
// keep reaching a PCB that is about to be reused.
void SvcMod_CORRAL_SubInfo::deleteVs(uint32_t vsId) {
  const auto it = m_vsMap.find(vsId);
  if (it == m_vsMap.end()) return;
  SvcMod_CORRAL_CS_VS& vs = *it->second;
  if (vs.getServiceType() != CorralServiceType::L5FULCRUM) {
    CORRAL_TRACE(HAL_LVL_DEBUG,
                 "Flushing flows upon deletion of non-terminated virtual service ID: %u, realm: %u, Sub: %u, "
                 "PCBIndex: %u",
                 vsId, vs.m_realm, m_sub, vs.getPcbIndex());
    vs.quiesce();
    vs.flushFlows();
  }
  m_vsMap.erase(it);
}

SvcMod_CORRAL_CS_VIP* SvcMod_CORRAL_NP::findVip(uint32_t realm, uint32_t address) const {
  const auto it = m_vipMap.find({realm, address});
  return it == m_vipMap.end() ? nullptr : it->second.get();
}

int SvcMod_CORRAL_NP::addVsToVip(SvcMod_CORRAL_CS_VS* vs) {
  SvcMod_CORRAL_CS_VIP* vip = findVip(vs->m_realm, vs->m_lowerIp);
  if (!vip) {
    std::unique_ptr<SvcMod_CORRAL_CS_VIP> made(new (std::nothrow)
                                                   SvcMod_CORRAL_CS_VIP(vs->m_realm, vs->m_lowerIp, this));
    if (!made) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not alloc vipCs");
      return 0;
    }
    if (!made->init()) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not init vipCs");
      return 0;
    }
    made->m_rgId = vs->m_rgId;
    vip = (m_vipMap[{vs->m_realm, vs->m_lowerIp}] = std::move(made)).get();
    if (vip->installPolicy()) return 0;
  }
  if (vs->m_vip == vip) return 1;
  if (vs->m_vip) removeVsFromVip(vs);
  vip->m_vsList.push_back(vs);
  vs->m_vip = vip;
  return 1;
}

int SvcMod_CORRAL_NP::removeVsFromVip(SvcMod_CORRAL_CS_VS* vs) {
  SvcMod_CORRAL_CS_VIP* vip = vs->m_vip;
  if (!vip) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "vsCs not is vip list");
    return 0;
  }
  std::erase(vip->m_vsList, vs);
  vs->m_vip = nullptr;
  if (vip->m_vsList.empty()) m_vipMap.erase({vip->m_realm, vip->m_lowerIp});
  return 1;
}

}  // namespace hal
