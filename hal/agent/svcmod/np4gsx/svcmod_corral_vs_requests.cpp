// The virtual-service requests: add (with the preparation of each kind),
// enable, disable and delete.

#include <algorithm>
#include <cstring>

#include "hal/agent/anvil_np.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "ose/bytes.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using ST = CorralServiceType;
constexpr uint8_t kFailed = HalHeader::kStatusFailed;

// The service record of an add request or a query's reply, by offset.
struct VsRecord {
  static constexpr size_t kName = 0, kHostName = 64, kNameBytes = 64, kVsId = 128, kServiceType = 132, kRealm = 136,
                          kLowerIp = 140, kUpperIp = 144, kProtocol = 148, kLowerPort = 150, kUpperPort = 152,
                          kLowerEphPort = 154, kUpperEphPort = 156, kCategory = 158, kConnLimit = 160, kDownlink = 164,
                          kTtSize = 168, kSynRate = 172, kLowerClientIp = 176, kUpperClientIp = 180, kRgId = 184,
                          kHashParms = 188, kTtId = 192, kPcbIndex = 196;
};
constexpr uint32_t kMaxTtSize = 4096;
// A firewall's table hashes no field; a transparent device's its addresses.
constexpr uint8_t kFirewallTableHash = 0, kDeviceTableHash = 0xC0;
constexpr uint32_t kMinSynRate = 10, kMaxSynRate = 300000;
// A SYN policer polices the rate × 10, within these, with bursts of 1250.
constexpr uint32_t kPolicerType = 2, kMinPolicerRate = 100, kMaxPolicerRate = 3000000, kPolicerBurst = 1250;

// A view of the record inside a request.
struct Record {
  const ose::SIGNAL* sig;
  uint32_t u32(size_t at) const { return ose::get32(sig, HalCorralVirtualServiceAddSig::kRecord + at); }
  uint16_t u16(size_t at) const { return ose::get16(sig, HalCorralVirtualServiceAddSig::kRecord + at); }
  uint8_t u8(size_t at) const { return ose::get8(sig, HalCorralVirtualServiceAddSig::kRecord + at); }
  // A name, cut at its 64th byte when it carries no NUL.
  void name(size_t at, char (&out)[VsRecord::kNameBytes + 1]) const {
    std::memcpy(out, reinterpret_cast<const uint8_t*>(sig) + HalCorralVirtualServiceAddSig::kRecord + at,
                VsRecord::kNameBytes);
    out[VsRecord::kNameBytes] = 0;
  }
};

void trace_request(const Record& r, const char* heading, uint8_t sub) {
  using V = VsRecord;
  char name[V::kNameBytes + 1], host[V::kNameBytes + 1];
  r.name(V::kName, name);
  r.name(V::kHostName, host);
  CORRAL_TRACE(HAL_LVL_DEBUG, "%s", heading);
  CORRAL_TRACE(HAL_LVL_DEBUG, " subscriber: %u", sub);
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsName: %s", name);
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsHostName: %s", host);
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsID: %u, vsServiceType: %u, vsRealm: %u", r.u32(V::kVsId), r.u8(V::kServiceType),
               r.u32(V::kRealm));
  CORRAL_TRACE(HAL_LVL_DEBUG,
               " vsIPAddr: %u.%u.%u.%u - %u.%u.%u.%u, vsProtocol: %u, vsPorts: %u - %u, vsEphPorts: %u-%u",
               IP_ARGS(r.u32(V::kLowerIp)), IP_ARGS(r.u32(V::kUpperIp)), r.u8(V::kProtocol), r.u16(V::kLowerPort),
               r.u16(V::kUpperPort), r.u16(V::kLowerEphPort), r.u16(V::kUpperEphPort));
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsServiceCategory: %u, vsClientConnectionLimit: %u, vsDownlink: 0x%08X",
               r.u8(V::kCategory), r.u32(V::kConnLimit), r.u32(V::kDownlink));
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsTtSize: %u, vsTtID: %u, vsSynRate: %u, vsRgID: %u, vsClientHashParms: 0x%0X",
               r.u16(V::kTtSize), r.u32(V::kTtId), r.u32(V::kSynRate), r.u32(V::kRgId), r.u8(V::kHashParms));
  CORRAL_TRACE(HAL_LVL_DEBUG, " vsClientIPAddr: %u.%u.%u.%u - %u.%u.%u.%u", IP_ARGS(r.u32(V::kLowerClientIp)),
               IP_ARGS(r.u32(V::kUpperClientIp)));
}

// The kind's address and port rule; false after its trace.
bool addresses_fit(const Record& r, uint8_t serviceType) {
  using V = VsRecord;
  const uint32_t low = r.u32(V::kLowerIp), up = r.u32(V::kUpperIp);
  if (serviceType == ST::L4FULCRUM && (low != up || r.u16(V::kLowerPort) != r.u16(V::kUpperPort))) {
    CORRAL_TRACE(HAL_LVL_ERR, "Lower TCP/IP addr (%u.%u.%u.%u:%u) must match upper (%u.%u.%u.%u:%u) for L4FULCRUM",
                 IP_ARGS(low), r.u16(V::kLowerPort), IP_ARGS(up), r.u16(V::kUpperPort));
    return false;
  }
  if (serviceType == ST::L5FULCRUM && low != up) {
    CORRAL_TRACE(HAL_LVL_ERR, "vsLowerIPAddr (%u.%u.%u.%u) must match vsUpperIPAddr (%u.%u.%u.%u) for L5FULCRUM",
                 IP_ARGS(low), IP_ARGS(up));
    return false;
  }
  return true;
}

// The fields the kind takes from the request; the others keep their value.
void copy_kind_fields(const Record& r, uint8_t serviceType, SvcMod_CORRAL_CS_VS& vs) {
  using V = VsRecord;
  vs.m_lowerIp = r.u32(V::kLowerIp);
  vs.m_upperIp = r.u32(V::kUpperIp);
  vs.m_serviceCategory = r.u8(V::kCategory);
  if (serviceType == ST::FWLB) return;
  vs.m_protocol = r.u8(V::kProtocol);
  vs.m_lowerPort = r.u16(V::kLowerPort);
  vs.m_upperPort = r.u16(V::kUpperPort);
  if (serviceType != ST::L5FULCRUM) return;
  vs.m_lowerEphPort = r.u16(V::kLowerEphPort);
  vs.m_upperEphPort = r.u16(V::kUpperEphPort);
}

// The service's SYN policer follows the rate: 0 removes it; a rate outside
// 10..300000 is refused (false).
bool set_syn_policer(SvcMod_TM_NP& tm, SvcMod_CORRAL_CS_VS& vs, uint32_t rate) {
  if (rate == 0) {
    if (vs.m_policer != SvcMod_CORRAL_CS::kNoPolicer) tm.removePolicer(1, 0, vs.m_policer);
    vs.m_policer = SvcMod_CORRAL_CS::kNoPolicer;
    return true;
  }
  if (rate < kMinSynRate || rate > kMaxSynRate) {
    CORRAL_TRACE(HAL_LVL_ERR, "Bad SYN rate: %u, must be between %u and %u", rate, kMinSynRate, kMaxSynRate);
    return false;
  }
  using P = hal_tm_policer_parms_s;
  P parms;
  const uint32_t policed = std::min(std::max(rate * 10, kMinPolicerRate), kMaxPolicerRate);
  ose::put32(parms.bytes, P::kType, kPolicerType);
  ose::put32(parms.bytes, P::kCir, policed);
  ose::put32(parms.bytes, P::kPir, policed);
  ose::put32(parms.bytes, P::kCbs, kPolicerBurst);
  ose::put32(parms.bytes, P::kPbs, kPolicerBurst);
  if (vs.m_policer != SvcMod_CORRAL_CS::kNoPolicer) {
    tm.modifyPolicer(1, 0, parms.bytes, vs.m_policer);
    return true;
  }
  uint32_t token = 0;
  if (tm.addPolicer(1, 0, parms.bytes, &token))
    vs.m_policer = token;
  else
    CORRAL_TRACE(HAL_LVL_ERR, "addPolicer fails?");
  return true;
}

// The service's record as the query returns it: names, bin count, SYN rate
// and hash parameters are not kept and read 0.
void put_record(ose::SIGNAL* sig, size_t at, const SvcMod_CORRAL_CS_VS& vs) {
  using V = VsRecord;
  std::memset(reinterpret_cast<uint8_t*>(sig) + at, 0, V::kPcbIndex + 4);
  ose::put32(sig, at + V::kVsId, vs.m_serviceId);
  ose::put8(sig, at + V::kServiceType, vs.getServiceType());
  ose::put32(sig, at + V::kRealm, vs.m_realm);
  ose::put32(sig, at + V::kLowerIp, vs.m_lowerIp);
  ose::put32(sig, at + V::kUpperIp, vs.m_upperIp);
  ose::put8(sig, at + V::kProtocol, vs.m_protocol);
  ose::put16(sig, at + V::kLowerPort, vs.m_lowerPort);
  ose::put16(sig, at + V::kUpperPort, vs.m_upperPort);
  ose::put16(sig, at + V::kLowerEphPort, vs.m_lowerEphPort);
  ose::put16(sig, at + V::kUpperEphPort, vs.m_upperEphPort);
  ose::put8(sig, at + V::kCategory, vs.m_serviceCategory);
  ose::put32(sig, at + V::kConnLimit, vs.m_clientConnLimit);
  ose::put32(sig, at + V::kDownlink, vs.m_downlinkCtx);
  ose::put32(sig, at + V::kLowerClientIp, vs.m_lowerClientIp);
  ose::put32(sig, at + V::kUpperClientIp, vs.m_upperClientIp);
  ose::put32(sig, at + V::kRgId, vs.m_rgId);
  ose::put32(sig, at + V::kTtId, vs.m_ttId);
}

}  // namespace

int SvcMod_CORRAL_NP::addVirtualService(SvcMod_CORRAL_SubInfo& info, SvcMod_CORRAL_CS_VS* vs, uint8_t serviceType,
                                        ose::SIGNAL* sig) {
  using V = VsRecord;
  static constexpr const char* kHeadings[] = {
      "L4 VS DETAILS", "L5 VS DETAILS", "FWLB VS DETAILS", "", "", "Transparent Device VS DETAILS"};
  const Record r{sig};
  const uint32_t vsId = r.u32(V::kVsId);
  trace_request(r, kHeadings[serviceType], info.m_sub);
  if (!vs) {
    switch (serviceType) {
      case ST::L4FULCRUM: vs = info.addL4Vs(vsId); break;
      case ST::L5FULCRUM: vs = info.addL5Vs(vsId); break;
      case ST::FWLB: vs = info.addFWVs(vsId); break;
      default: vs = info.addTDVs(vsId); break;
    }
    if (!vs) {
      CORRAL_TRACE(HAL_LVL_ERR, "could not allocate vs");
      return -1;
    }
  }
  vs->m_realm = r.u32(V::kRealm);
  if (!addresses_fit(r, serviceType)) return -1;
  copy_kind_fields(r, serviceType, *vs);
  if (r.u16(V::kTtSize) > kMaxTtSize) {
    CORRAL_TRACE(HAL_LVL_ERR, "illegal vsTtSize (%u), max is %u", r.u16(V::kTtSize), kMaxTtSize);
    return -1;
  }
  vs->m_clientConnLimit = r.u32(V::kConnLimit);
  vs->m_downlinkCtx = r.u32(V::kDownlink);
  vs->m_lowerClientIp = r.u32(V::kLowerClientIp);
  vs->m_upperClientIp = r.u32(V::kUpperClientIp);
  vs->m_rgId = r.u32(V::kRgId);
  vs->m_ttId = r.u32(V::kTtId);
  if (!npAgent) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not get TM SVCMOD????");
    return -1;
  }
  if (!set_syn_policer(npAgent->tm, *vs, r.u32(V::kSynRate))) return -1;
  if (vs->allocTargetTable(r.u16(V::kTtSize), serviceType)) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not allocate a target table for this vs");
    info.deleteVs(vsId);
    return -1;
  }
  if (serviceType == ST::FWLB) vs->setTargetTableHash(kFirewallTableHash);
  if (serviceType == ST::TD_LB) vs->setTargetTableHash(kDeviceTableHash);
  if (vs->getRedundantMode() != SvcMod_CORRAL_RG::kActive) {
    vs->quiesce();
    vs->flushFlows();
  } else {
    vs->unquiesce();
  }
  vs->enable();
  CORRAL_TRACE(HAL_LVL_DEBUG, "added vs %u, sub: %u", vsId, info.m_sub);
  ose::put32(sig, HalCorralVirtualServiceAddSig::kHandle, vs->getPcbIndex());
  return 0;
}

bool SvcMod_CORRAL_NP::handleVirtualServiceAddReqSig(ose::SIGNAL** sig) {
  using A = HalCorralVirtualServiceAddSig;
  if (!acceptRequest(sig, A::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const Record r{*sig};
  const uint32_t vsId = r.u32(VsRecord::kVsId);
  const uint8_t serviceType = r.u8(VsRecord::kServiceType);
  SvcMod_CORRAL_CS_VS* vs = info->findVs(vsId, 0);
  if (vs && vs->getServiceType() != serviceType) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "VS, vsID: %u has changed types from %u to %u", vsId, vs->getServiceType(),
                 serviceType);
    info->deleteVs(vsId);
    vs = nullptr;
  }
  if (serviceType != ST::L4FULCRUM && serviceType != ST::L5FULCRUM && serviceType != ST::FWLB &&
      serviceType != ST::TD_LB) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad vsServiceType: %u", serviceType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const int rc = addVirtualService(*info, vs, serviceType, *sig);
  returnToSender(sig, rc == 0 ? 0 : kFailed, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleVirtualServiceEnableReqSig(ose::SIGNAL** sig) {
  using E = HalCorralVirtualServiceEnableSig;
  if (!acceptRequest(sig, E::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t vsId = ose::get32(*sig, E::kVsId);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleVirtualServiceEnableReqSig - sub: %u, vsId: %u",
               ose::get8(*sig, HalCorralHeader::kSubscriber), vsId);
  SvcMod_CORRAL_CS_VS* vs = requestVs(sig, vsId);
  if (!vs) return true;
  vs->enable();
  CORRAL_TRACE(HAL_LVL_DEBUG, "enabled vs %u, sub: %u", vsId, vs->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Force 0 only quiesces: the rules and the flows stay.
bool SvcMod_CORRAL_NP::handleVirtualServiceDisableReqSig(ose::SIGNAL** sig) {
  using D = HalCorralVirtualServiceDisableSig;
  if (!acceptRequest(sig, D::kSize, HAL_COMP_SM_CORRAL)) return true;
  const uint32_t vsId = ose::get32(*sig, D::kVsId);
  const uint8_t force = ose::get8(*sig, D::kForce);
  CORRAL_TRACE(HAL_LVL_DEBUG, "handleVirtualServiceDisableReqSig - sub: %u, vsId: %u, force: %u",
               ose::get8(*sig, HalCorralHeader::kSubscriber), vsId, force);
  SvcMod_CORRAL_CS_VS* vs = requestVs(sig, vsId);
  if (!vs) return true;
  if (force)
    vs->disable();
  else
    vs->quiesce();
  CORRAL_TRACE(HAL_LVL_DEBUG, "disabled vs %u, sub: %u", vsId, vs->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

bool SvcMod_CORRAL_NP::handleVirtualServiceDeleteReqSig(ose::SIGNAL** sig) {
  using D = HalCorralVirtualServiceDeleteSig;
  if (!acceptRequest(sig, D::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t vsId = ose::get32(*sig, D::kVsId);
  info->deleteVs(vsId);
  CORRAL_TRACE(HAL_LVL_DEBUG, "deleted vs %u, sub: %u", vsId, info->m_sub);
  returnToSender(sig, 0, 0, 0);
  return true;
}

// The counters of the service's PCB index are summed over the NPs that
// answer, blocks 28, 29 and 30 in turn; the last read answers.
bool SvcMod_CORRAL_NP::handleVirtualServiceQueryReqSig(ose::SIGNAL** sig) {
  using Q = HalCorralVirtualServiceQuerySig;
  using CS = SvcMod_ASO_CounterSetQuery_Object;
  if (!acceptRequest(sig, Q::kSize, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t vsId = ose::get32(*sig, Q::kVsId), queryType = ose::get32(*sig, Q::kQueryType);
  const SvcMod_CORRAL_CS_VS* vs = info->findVs(vsId, queryType);
  if (!vs) {
    CORRAL_TRACE(HAL_LVL_ERR, "findVS returns NULL (sub: %u, vsID: %u, queryType: %u)", info->m_sub, vsId, queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, Q::kVsId, vs->m_serviceId);
  put_record(*sig, Q::kRecord, *vs);
  std::memset(reinterpret_cast<uint8_t*>(*sig) + Q::kPacketsOut, 0, Q::kPolicyHandles - Q::kPacketsOut);
  for (uint32_t n = 0; n < 4; ++n) ose::put32(*sig, Q::kPolicyHandles + 4 * n, vs->getNthPolicyHandle(n));
  ose::put32(*sig, Q::kWord, vs->m_policer);
  CS* q = counterQuery(sig, CS::kServiceBlock1, vs->getPcbIndex(), 2);
  if (q) runQuery(q, sig, kAllNps);
  return true;
}

SvcMod_CORRAL_CS_VS* SvcMod_CORRAL_NP::requestVs(ose::SIGNAL** sig, uint32_t vsId) {
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return nullptr;
  SvcMod_CORRAL_CS_VS* vs = info->findVs(vsId, 0);
  if (!vs) {
    CORRAL_TRACE(HAL_LVL_ERR, "bad vsid: %u", vsId);
    returnToSender(sig, kFailed, 0, 0);
  }
  return vs;
}

}  // namespace hal
