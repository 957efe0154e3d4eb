// The real services of a subscriber, the RIPs they share, and the
// service-group and real-service requests.

#include <algorithm>
#include <cstring>
#include <new>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "ose/bytes.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using ST = CorralServiceType;
using Rec = hal_real_service_s;
constexpr uint8_t kFailed = HalHeader::kStatusFailed;
constexpr uint32_t kMaxCatBits = 32;

// The L4 bin bytes a server's address translation gives: the bits to
// ignore and the proxy-IP index; a bin names its server by PCB index.
struct L4Bin {
  static constexpr size_t kCatBits = 8, kPipIndex = 10, kPcbIndex = 12;
};

void trace_record(const uint8_t* r) {
  char name[Rec::kNameSize + 1];
  std::memcpy(name, r + Rec::kName, Rec::kNameSize);
  name[Rec::kNameSize] = 0;
  const uint32_t ip = ose::get32(r, Rec::kHostAddress);
  CORRAL_TRACE(HAL_LVL_DEBUG, "REAL SERVICE DETAILS");
  CORRAL_TRACE(HAL_LVL_DEBUG, " rsName: %s", name);
  CORRAL_TRACE(HAL_LVL_DEBUG, " rsID: %u, rsServiceType: %u, rsRealm: %u, rsIP: %u.%u.%u.%u", ose::get32(r, Rec::kRsId),
               r[Rec::kServiceType], ose::get32(r, Rec::kHostVrouter), IP_ARGS(ip));
  CORRAL_TRACE(HAL_LVL_DEBUG, " rsProtocol: %u, rsPorts: %u - %u, rsEphPorts: %u - %u", r[Rec::kProtocol],
               ose::get16(r, Rec::kLowerPort), ose::get16(r, Rec::kUpperPort), ose::get16(r, Rec::kLowerEphemeralPort),
               ose::get16(r, Rec::kUpperEphemeralPort));
  CORRAL_TRACE(HAL_LVL_DEBUG, " rsServiceCategory: %u, rsDownlink: 0x%08X, rsCatBitsToIgnore: %u, rsPipID: %u",
               r[Rec::kServiceCategory], ose::get32(r, Rec::kDownlink), r[Rec::kTranslationBits],
               ose::get32(r, Rec::kPoolIndex));
  CORRAL_TRACE(HAL_LVL_DEBUG, " rsRgID: %u, rsTtID: %u, rsBridgeMode: %u, rsVsID: %u", ose::get32(r, Rec::kRgId),
               ose::get32(r, Rec::kTargetTable), r[Rec::kBridgeMode], ose::get16(r, Rec::kVsIndex));
}

// What the agent holds of a server, into a query's record.
void put_record(uint8_t* r, const SvcMod_CORRAL_CS_RS& rs) {
  ose::put32(r, Rec::kRsId, rs.m_serviceId);
  r[Rec::kServiceType] = rs.m_serviceType;
  ose::put32(r, Rec::kHostAddress, rs.m_lowerIp);
  r[Rec::kProtocol] = rs.m_protocol;
  ose::put16(r, Rec::kLowerPort, rs.m_lowerPort);
  ose::put16(r, Rec::kUpperPort, rs.m_upperPort);
  ose::put32(r, Rec::kHostVrouter, rs.m_realm);
  r[Rec::kServiceCategory] = rs.m_serviceCategory;
  r[Rec::kTranslationBits] = rs.m_catBitsToIgnore;
  ose::put32(r, Rec::kRgId, rs.m_rgId);
  ose::put32(r, Rec::kTargetTable, rs.m_ttId);
  r[Rec::kBridgeMode] = rs.m_bridgeMode;
  ose::put16(r, Rec::kLowerEphemeralPort, rs.m_lowerEphPort);
  ose::put16(r, Rec::kUpperEphemeralPort, rs.m_upperEphPort);
}

uint8_t* bytes_of(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

// ---------------------------------------------------------------------------
// The subscriber's real services

SvcMod_CORRAL_CS_RS* SvcMod_CORRAL_SubInfo::findRs(uint32_t rsId, uint32_t queryType) const {
  return corral_find(m_rsMap, rsId, queryType);
}

SvcMod_CORRAL_CS_RS* SvcMod_CORRAL_SubInfo::addRs(uint32_t rsId) {
  std::unique_ptr<SvcMod_CORRAL_CS_RS> rs(new (std::nothrow) SvcMod_CORRAL_CS_RS(m_sub, rsId, m_svcMod));
  if (!rs || !rs->init()) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not init rsCs");
    return nullptr;
  }
  return (m_rsMap[rsId] = std::move(rs)).get();
}

// A server not terminated here keeps flows naming a PCB that is about to
// be reused.
void SvcMod_CORRAL_SubInfo::deleteRs(uint32_t rsId) {
  const auto it = m_rsMap.find(rsId);
  if (it == m_rsMap.end()) return;
  if (it->second->m_serviceType != ST::L5FULCRUM) it->second->flushFlows();
  m_rsMap.erase(it);
}

void SvcMod_CORRAL_SubInfo::updateRsInfo(uint32_t rsId) {
  const SvcMod_CORRAL_CS_RS* rs = findRs(rsId, 0);
  if (!rs) return;
  for (auto& [id, tt] : m_ttMap) {
    if (tt->m_serviceType != ST::L4FULCRUM) continue;
    bool changed = false;
    for (uint32_t i = 0; i < tt->m_bins; ++i) {
      uint8_t* bin = tt->m_blocks[i / tt->kBinsPerBlock] ? tt->getTargetTablePtr(i) : nullptr;
      if (!bin || ose::get16(bin, L4Bin::kPcbIndex) != (rs->getPcbIndex() & 0xFFFF)) continue;
      bin[L4Bin::kCatBits] = rs->m_catBitsToIgnore;
      ose::put16(bin, L4Bin::kPipIndex, uint16_t(rs->m_pipIndex));
      changed = true;
    }
    if (changed) tt->writeTargetTable();
  }
}

void SvcMod_CORRAL_SubInfo::arpUpdate(uint32_t realm, uint32_t address, uint32_t vlanId, const hal_mac_addr_s& mac) {
  for (auto& [id, rs] : m_rsMap) {
    if (rs->m_serviceType != ST::FWLB || rs->m_realm != realm || rs->m_lowerIp != address) continue;
    const uint8_t* m = mac.addr;
    CORRAL_TRACE(HAL_LVL_DEBUG,
                 "updating MAC address for FWLB service, sub: %u, rsID: %u, realm: %u, ip: %u.%u.%u.%u, vlan: %u, mac: "
                 "%02X:%02X:%02X:%02X:%02X:%02X",
                 m_sub, id, realm, IP_ARGS(address), vlanId, m[0], m[1], m[2], m[3], m[4], m[5]);
    // The old entry names the old MAC.
    rs->removePolicy();
    rs->setMac(vlanId, mac);
    rs->installPolicy();
  }
}

// ---------------------------------------------------------------------------
// The module's side

void SvcMod_CORRAL_NP::updateRsInfo(uint32_t sub, uint32_t rsId) {
  if (SvcMod_CORRAL_SubInfo* info = subInfo(sub)) info->updateRsInfo(rsId);
}

SvcMod_CORRAL_CS_RIP* SvcMod_CORRAL_NP::findRip(uint32_t realm, uint32_t address) const {
  const auto it = m_ripMap.find({realm, address});
  return it == m_ripMap.end() ? nullptr : it->second.get();
}

int SvcMod_CORRAL_NP::addRsToRip(SvcMod_CORRAL_CS_RS* rs) {
  SvcMod_CORRAL_CS_RIP* rip = findRip(rs->m_realm, rs->m_lowerIp);
  if (!rip) {
    std::unique_ptr<SvcMod_CORRAL_CS_RIP> made(new (std::nothrow)
                                                   SvcMod_CORRAL_CS_RIP(rs->m_realm, rs->m_lowerIp, this));
    if (!made) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not alloc ripCs");
      return 0;
    }
    if (!made->init()) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not init ripCs");
      return 0;
    }
    made->m_rgId = rs->m_rgId;
    rip = (m_ripMap[{rs->m_realm, rs->m_lowerIp}] = std::move(made)).get();
    if (rip->installPolicy()) return 0;
  }
  if (rs->m_rip) {
    CORRAL_TRACE(HAL_LVL_ERR, "rsCs is already in a ripCs list??");
    removeRsFromRip(rs);
  }
  rip->m_rsList.push_back(rs);
  rs->m_rip = rip;
  return 1;
}

int SvcMod_CORRAL_NP::removeRsFromRip(SvcMod_CORRAL_CS_RS* rs) {
  SvcMod_CORRAL_CS_RIP* rip = rs->m_rip;
  if (!rip) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "rsCs not is rip list");
    return 0;
  }
  std::erase(rip->m_rsList, rs);
  rs->m_rip = nullptr;
  if (rip->m_rsList.empty()) m_ripMap.erase({rip->m_realm, rip->m_lowerIp});
  return 1;
}

uint32_t SvcMod_CORRAL_NP::addRealService(uint8_t sub, uint8_t* r) {
  trace_record(r);
  SvcMod_CORRAL_SubInfo* info = subInfo(sub);
  const uint32_t rsId = ose::get32(r, Rec::kRsId);
  SvcMod_CORRAL_CS_RS* rs = info ? info->findRs(rsId, 0) : nullptr;
  const bool made = !rs;
  if (made) rs = info ? info->addRs(rsId) : nullptr;
  if (!rs) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc RS");
    return 0;
  }
  const uint32_t realm = ose::get32(r, Rec::kHostVrouter), ip = ose::get32(r, Rec::kHostAddress);
  rs->m_serviceType = r[Rec::kServiceType];
  const bool toRip = made || rs->m_lowerIp != ip || rs->m_realm != realm;
  if (toRip && rs->m_lowerIp != 0) removeRsFromRip(rs);
  rs->m_realm = realm;
  rs->m_lowerIp = rs->m_upperIp = ip;
  rs->m_protocol = r[Rec::kProtocol];
  rs->m_lowerPort = ose::get16(r, Rec::kLowerPort);
  rs->m_upperPort = ose::get16(r, Rec::kUpperPort);
  rs->m_lowerEphPort = ose::get16(r, Rec::kLowerEphemeralPort);
  rs->m_upperEphPort = ose::get16(r, Rec::kUpperEphemeralPort);
  rs->m_serviceCategory = r[Rec::kServiceCategory];
  rs->m_vsId = ose::get16(r, Rec::kVsIndex);
  rs->m_downlinkCtx = ose::get32(r, Rec::kDownlink);
  rs->m_rgId = ose::get32(r, Rec::kRgId);
  rs->m_ttId = ose::get32(r, Rec::kTargetTable);
  rs->m_bridgeMode = r[Rec::kBridgeMode];
  const uint8_t catBits = r[Rec::kTranslationBits];
  if (catBits > kMaxCatBits) {
    CORRAL_TRACE(HAL_LVL_ERR, "Invalid rsCatBitsToIgnore value %u.", catBits);
    return 0;
  }
  rs->m_pipIndex = catBits ? info->getPipIndex(ose::get32(r, Rec::kPoolIndex)) : SvcMod_Index_Pool::kNoIndex;
  rs->m_catBitsToIgnore = catBits;
  if (rs->m_serviceType == ST::L5FULCRUM) {
    if (!rs->joinTargetTable()) {
      CORRAL_TRACE(HAL_LVL_ERR, "can't alloc tt for rs??");
      return 0;
    }
  } else {
    rs->leaveTargetTable();
  }
  if (rs->enable()) return 0;
  if (toRip && !addRsToRip(rs)) CORRAL_TRACE(HAL_LVL_ERR, "addRsToRip failed");
  ose::put32(r, Rec::kHandle, rs->getPcbIndex());
  return 1;
}

// ---------------------------------------------------------------------------
// Requests

// The sender says how many records follow; the agent reads no more than a
// request carries, and never past its end.
uint8_t SvcMod_CORRAL_NP::addRealServices(uint8_t sub, ose::SIGNAL* sig, size_t at, uint32_t count) {
  const uint32_t fit = ose::sigsize(&sig) < at ? 0 : uint32_t((ose::sigsize(&sig) - at) / Rec::kSize);
  if (count > std::min(fit, HalCorralServiceGroupAddSig::kMaxRecords)) {
    CORRAL_TRACE(HAL_LVL_ERR, "%u real services beyond the %u the request holds", count,
                 std::min(fit, HalCorralServiceGroupAddSig::kMaxRecords));
    return kFailed;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!addRealService(sub, bytes_of(sig) + at + size_t(i) * Rec::kSize)) {
      CORRAL_TRACE(HAL_LVL_ERR, "addRealService fails");
      return kFailed;
    }
  }
  return 0;
}

bool SvcMod_CORRAL_NP::handleServiceGroupAddReqSig(ose::SIGNAL** sig) {
  using G = HalCorralServiceGroupAddSig;
  if (!acceptRequest(sig, G::kBase, HAL_COMP_SM_CORRAL)) return true;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleServiceGroupAddReqSig - entry, pSig=0x%0X", uint32_t(uintptr_t(*sig)));
  const uint8_t sub = ose::get8(*sig, HalCorralHeader::kSubscriber);
  if (sub >= kSubscribers) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad subscriber: %u", sub);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const uint8_t status = addRealServices(sub, *sig, G::kRecords, ose::get32(*sig, G::kCount));
  if (!status) CORRAL_TRACE(HAL_LVL_DEBUG, "added sg %u, sub: %u", ose::get32(*sig, G::kSgId), sub);
  returnToSender(sig, status, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRealServiceAddReqSig(ose::SIGNAL** sig) {
  using A = HalCorralRealServiceAddSig;
  if (!acceptRequest(sig, A::kRecords, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint8_t status = addRealServices(info->m_sub, *sig, A::kRecords, ose::get32(*sig, A::kCount));
  if (!status)
    CORRAL_TRACE(HAL_LVL_DEBUG, "added real services for SG %u, sub: %u", ose::get32(*sig, A::kSgId), info->m_sub);
  returnToSender(sig, status, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleServiceGroupDeleteReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, HalCorralServiceGroupDeleteSig::kSize, HAL_COMP_SM_CORRAL)) return true;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleServiceGroupDeleteReqSig - entry, pSig=0x%0X", uint32_t(uintptr_t(*sig)));
  if (requestSubInfo(sig)) returnToSender(sig, 0, 0, 0);
  return true;
}

SvcMod_CORRAL_CS_RS* SvcMod_CORRAL_NP::requestRs(ose::SIGNAL** sig, uint32_t rsId) {
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return nullptr;
  SvcMod_CORRAL_CS_RS* rs = info->findRs(rsId, 0);
  if (!rs) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not find rs, sub: %u, rsID: %u", info->m_sub, rsId);
    returnToSender(sig, kFailed, 0, 0);
  }
  return rs;
}

bool SvcMod_CORRAL_NP::handleRealServiceEnableReqSig(ose::SIGNAL** sig) {
  using E = HalCorralRealServiceEnableSig;
  if (!acceptRequest(sig, E::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t rsId = ose::get32(*sig, E::kRsId);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleRealServiceEnableReqSig - entry, sub: %u, rsID: %u",
               ose::get8(*sig, HalCorralHeader::kSubscriber), rsId);
  SvcMod_CORRAL_CS_RS* rs = requestRs(sig, rsId);
  if (rs) returnToSender(sig, rs->enable() ? kFailed : 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRealServiceDisableReqSig(ose::SIGNAL** sig) {
  using D = HalCorralRealServiceDisableSig;
  if (!acceptRequest(sig, D::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t rsId = ose::get32(*sig, D::kRsId);
  const uint8_t force = ose::get8(*sig, D::kForce);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleRealServiceDisableReqSig, sub: %u, rsID: %u, force: %u",
               ose::get8(*sig, HalCorralHeader::kSubscriber), rsId, force);
  SvcMod_CORRAL_CS_RS* rs = requestRs(sig, rsId);
  if (!rs) return true;
  if (force)
    rs->disable();
  else
    rs->quiesce();
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRealServiceDeleteReqSig(ose::SIGNAL** sig) {
  using D = HalCorralRealServiceDeleteSig;
  if (!acceptRequest(sig, D::kBase, HAL_COMP_SM_CORRAL)) return true;
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleRealServiceDeleteReqSig - sub: %u", ose::get8(*sig, HalCorralHeader::kSubscriber));
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t count = std::min<uint32_t>(ose::get32(*sig, D::kCount), (ose::sigsize(sig) - D::kRsIds) / 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t rsId = ose::get32(*sig, D::kRsIds + 4 * size_t(i));
    if (!info->findRs(rsId, 0)) continue;
    info->deleteRs(rsId);
    CORRAL_TRACE(HAL_LVL_DEBUG, "deleted RS - sub: %u, rsID: %u", info->m_sub, rsId);
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleRealServiceQueryReqSig(ose::SIGNAL** sig) {
  using Q = HalCorralRealServiceQuerySig;
  using CS = SvcMod_ASO_CounterSetQuery_Object;
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t rsId = ose::get32(*sig, Q::kRsId), queryType = ose::get32(*sig, Q::kQueryType);
  const SvcMod_CORRAL_CS_RS* rs = info->findRs(rsId, queryType);
  if (!rs) {
    CORRAL_TRACE(HAL_LVL_ERR, "findRS returns NULL (sub: %u, rsID: %u, queryType: %u)", info->m_sub, rsId, queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, Q::kRsId, rs->m_serviceId);
  put_record(bytes_of(*sig) + Q::kRecord, *rs);
  std::memset(bytes_of(*sig) + Q::kPacketsOut, 0, Q::kWords - Q::kPacketsOut);
  for (uint32_t n = 0; n < 4; ++n) ose::put32(*sig, Q::kWords + 4 * n, rs->getNthPolicyHandle(n));
  CS* q = counterQuery(sig, CS::kServiceBlock1, rs->getPcbIndex(), 2);
  if (q) runQuery(q, sig, kAllNps);
  return true;
}

}  // namespace hal
