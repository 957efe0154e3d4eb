// A terminated service reaches the forwarding processes of its vSwitch
// through the subscriber manager: once HAL holds the service and its group,
// the group's real services, the group and then the service go there, each
// only once until the manager has acknowledged it; the deactivations and
// their acknowledgements take them out again; a manager that presents
// itself has everything sent anew.

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "duza/osmapi/osm_signals.h"
#include "duza/osmapi/osmapi.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_sorry.h"
#include "strata/corral/corral_ssl.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "strata/corral/corral_vsg.h"

namespace strata {

namespace {

// The compiler's record of where the programs lie, as the manager's add
// carries it.
duza::babelPolicyAddrSpace_t policy_addr(const babel::BabelPolicyAddrSpace& record) {
  duza::babelPolicyAddrSpace_t copy;
  std::copy(std::begin(record.bytes), std::end(record.bytes), copy.bytes);
  return copy;
}

// A service's TCP template as the manager takes it: its tuning and the
// statistics group's byte; the GET-with-handshake flag of a real service in
// the byte the fast path reads it from.
duza::osmTcbTemplateParams_t tcb_template(const CorralTcbSettings& tcb, uint32_t statsGroup) {
  duza::osmTcbTemplateParams_t out;
  uint8_t* b = out.bytes;
  ose::put32(b, 0, tcb.templateKey);
  ose::put8(b, 4, uint8_t(statsGroup));  // the statistics offset; byte 5, Nagle off, stays 0
  ose::put8(b, 6, tcb.shortRxTimer);
  ose::put8(b, 7, tcb.longRxTimer);
  ose::put32(b, 8, tcb.ipTos);
  ose::put8(b, 12, tcb.xmtRetryLimit);
  ose::put8(b, 13, tcb.estRetryLimit);
  ose::put32(b, 16, tcb.rcvWnd);
  ose::put32(b, 20, tcb.xmtRtt);
  ose::put8(b, 24, tcb.smmStreamLimit);  // the log2 multiple of the window
  ose::put8(b, 25, tcb.estShortTimeout);
  ose::put8(b, 26, tcb.rcvWndDisabled);
  ose::put32(b, 28, tcb.rcvMss);
  ose::put32(b, 32, tcb.xmtMss);
  ose::put8(b, 36, tcb.enableHttpMode);
  ose::put8(b, 37, tcb.initParseWithData);
  ose::put8(b, 38, tcb.httpGetPiggyBack);
  ose::put8(b, 39, tcb.rxUseLongTime);
  return out;
}

// The manager knows RTSP (11) by the type of its generic TCP service.
constexpr uint32_t kAppRtsp = 11, kAppRtspAsSent = 5;
constexpr uint32_t announced_type(uint32_t type) { return type == kAppRtsp ? kAppRtspAsSent : type; }

constexpr uint8_t kPersistSourceAddress = 3;
constexpr uint8_t kEncryptionSsl = 1;
constexpr uint32_t kAdminUp = 1;
// Installed, active there and here: what every add makes an entity.
constexpr uint16_t kAddedToOsm = kEntityInOsm | kEntityActiveOsm | kEntityActive;

// An FTP service's data side for its add (control: its data service and
// active port; data: itself), with its passive pairs; none for any other
// type.
std::optional<duza::osmFtpSvc_t> ftp_record(const VirtServiceTableStruct& vs) {
  if (!vsIsFtpType(vs.appServiceType)) return std::nullopt;
  duza::osmFtpSvc_t ftp;
  const bool control = vs.appServiceType == kAppFtp || vs.appServiceType == kAppSslFtp;
  ftp.dataVsIndex = control ? vs.ftpDataVs : vs.index;
  ftp.activePort = control ? (vs.appServiceType == kAppSslFtp ? 995 : 20) : vs.port;
  ftp.passiveStart = vs.ftpPortLow;
  ftp.passiveEnd = vs.ftpPortHigh;
  // Each passive transfer takes a pair of ports.
  ftp.passivePairs = vs.ftpPortHigh >= vs.ftpPortLow ? (uint32_t(vs.ftpPortHigh) - vs.ftpPortLow + 1) / 2 : 0;
  return ftp;
}

}  // namespace

void osmActiveFunc(void* corral) { static_cast<Corral*>(corral)->replayToOSM(); }

// ---------------------------------------------------------------------------
// Engines

bool Corral::vsNeedsSsl(const VirtServiceTableStruct& vs) const {
  if (vsIsSSLEnabled(vs.appServiceType)) return true;
  for (const ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr); group; group = findNextSGInVS(vs, group))
    for (const _corralNameList* node = group->allRs; node && realServices; node = node->next) {
      const RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
      if (rs && rs->encryption == kEncryptionSsl) return true;
    }
  return false;
}

void Corral::assignVsGroupEngine(VsGroupTableStruct& group) {
  if (group.engine != CorralEnginePair{}) return;
  if (ServiceEngine* engine = getServiceEngineForGroup()) {
    group.engine = addToServiceEngine(engine);
    group.sslCapable = engine->sslCapable;
  }
}

void Corral::removeFromServiceEngine(VirtServiceTableStruct& vs) {
  // Only an engine counted for the service itself is given back, and once:
  // a group's engine is the group's to give back.
  removeFromServiceEngine(vs.engine, vs.name.c_str(), vs.ownEngine);
  vs.ownEngine = false;
}

// ---------------------------------------------------------------------------
// Adds

void Corral::sendGroupToOSM(ServiceGroupTableStruct& group, VirtServiceTableStruct& vs) {
  // As the group went to HAL: a quiescing real service only when nothing
  // else is left.
  const bool withQuiescing = countRSinList(&group, false) == 0;
  std::set<uint16_t> listed;
  for (const _corralNameList* node = countRSinList(&group, true) != 0 ? group.allRs : nullptr; node && realServices;
       node = node->next) {
    RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
    if (!rs || !rsIsActive(&group, rs, withQuiescing)) continue;
    listed.insert(rs->index);
    // Sent and not deactivated since: the manager has it.
    if (rs->flags & (kEntityWaitOsm | kEntityActiveOsm)) continue;
    const HostTableStruct* host = hosts->entities.findEntity(rs->hostName.c_str());
    if (!host) continue;  // an active real service has its host
    rs->statsGroup = 2u * l_vSwitch() - 1;
    rs->flags = uint16_t((rs->flags | kAddedToOsm) & ~kEntityDisableRequested);
    sendConfigureRSToOSM(*rs, *host, group, vs);
  }
  const bool layer7 = !vsIsLayer4(vs.appServiceType);
  const std::vector<uint32_t> pps = layer7 ? sendGroupPoliciesToOSM(group) : std::vector<uint32_t>{};
  if (!(group.flags & kEntityWaitOsm)) {
    const std::vector<uint16_t> indexes(listed.begin(), listed.end());
    LOGEVT(7, "sending SG %s %d to OSM with %d RSs and %d PPs", group.name.c_str(), int(group.index),
           int(indexes.size()), int(pps.size()));
    group.flags = uint16_t((group.flags | kAddedToOsm | kEntityWaitOsm) & ~kEntityDisableRequested);
    const duza::osmRsList_t list{uint32_t(indexes.size()), indexes.data()};
    const duza::babelPolicyAddrSpace_t programs = policy_addr(group.policyAddr);
    if (!osmData || !duza::osmapi_AddSG(osmData, group.index, group.lbType, pps.data(), uint32_t(pps.size()), &programs,
                                        &list, uint8_t(group.inlineHealthCheck), uint8_t(group.retryCount)))
      handleOsmAddSGComplete(group);
  }
  disableMarkedRealServices(&vs, group);
  if (!layer7) return;
  // The service's policies that forward to the group follow it.
  for (const std::string& name : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(name);
    if (qp && qp->serviceGroup == group.name && !(qp->flags & kEntityWaitOsm) && qpConfigComplete(vs, *qp))
      sendConfigureQPToOSM(*qp, group.index);
  }
}

std::vector<uint32_t> Corral::sendGroupPoliciesToOSM(ServiceGroupTableStruct& group) {
  std::vector<uint32_t> pps;
  for (const _corralNameList* node = group.ppList; node && responsePolicies; node = node->next) {
    RespPolicyTableStruct* pp = responsePolicies->entities.findEntity(node->name.c_str());
    if (!pp || !ppConfigComplete(*pp)) continue;
    if (pps.size() == duza::OsmSgAdd::kMaxPolicies) break;
    pps.push_back(pp->index);
    if (!(pp->flags & kEntityWaitOsm)) sendConfigurePPToOSM(*pp, group.index);
  }
  return pps;
}

bool Corral::layer7OsmLists(VirtServiceTableStruct& vs, std::vector<uint32_t>& qps, std::vector<uint32_t>& sgs) {
  for (const std::string& name : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(name);
    if (!qp || !qpConfigComplete(vs, *qp)) continue;
    if (qps.size() == duza::OsmVsAdd::kMaxPolicies) break;
    if (qp->action != kQpForward) {
      if (!(qp->flags & kEntityWaitOsm)) sendConfigureQPToOSM(*qp, 0);
      qps.push_back(qp->index);
      continue;
    }
    const ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (!group || !(group->flags & kEntityActiveOsm) || (group->flags & kEntityWaitHal)) {
      LOGEVT(7, "VS %s waits for SG %s", vs.name.c_str(), qp->serviceGroup.c_str());
      return false;
    }
    qps.push_back(qp->index);
    if (std::find(sgs.begin(), sgs.end(), group->index) == sgs.end() && sgs.size() < duza::OsmVsAdd::kMaxGroups)
      sgs.push_back(group->index);
  }
  return true;
}

void Corral::sendConfigureQPToOSM(ReqPolicyTableStruct& qp, uint32_t sgIndex) {
  LOGEVT(7, "sending QP %s %d to OSM with SG %d", qp.name.c_str(), int(qp.index), int(sgIndex));
  qp.flags = uint16_t((qp.flags | kAddedToOsm | kEntityWaitOsm) & ~kEntityDisableRequested);
  const SorryDataStruct* sorry =
      sorryData && !qp.sorryData.empty() ? sorryData->entities.findEntity(qp.sorryData.c_str()) : nullptr;
  if (!osmData || !duza::osmapi_AddQP(osmData, qp.index, qp.action, sgIndex, sorry ? sorry->action : 0,
                                      sorry ? sorry->actionString.c_str() : nullptr, qp.usePooledConnections,
                                      qp.persistType, qp.srcAddressMask))
    handleOsmAddQPComplete(qp);
}

void Corral::sendConfigurePPToOSM(RespPolicyTableStruct& pp, uint32_t sgIndex) {
  LOGEVT(7, "sending PP %s %d to OSM for SG %d", pp.name.c_str(), int(pp.index), int(sgIndex));
  pp.flags = uint16_t((pp.flags | kAddedToOsm | kEntityWaitOsm) & ~kEntityDisableRequested);
  // The manager numbers the actions its own way: retry 2, sorry 1.
  const uint32_t action = pp.action == kPpRetry ? 2 : pp.action == kPpSorry ? 1 : 0;
  const SorryDataStruct* sorry = pp.action == kPpSorry && sorryData && !pp.sorryData.empty()
                                     ? sorryData->entities.findEntity(pp.sorryData.c_str())
                                     : nullptr;
  if (!osmData || !duza::osmapi_AddPP(osmData, pp.index, action, sorry ? sorry->action : 0,
                                      sorry ? sorry->actionString.c_str() : nullptr, pp.overrideCookieInsert ? 0 : 1,
                                      pp.inlineHealthCheckFailure))
    handleOsmAddPPComplete(pp);
}

void Corral::sendAddToOSM(ServiceGroupTableStruct* group, VirtServiceTableStruct* vs) {
  if (!vs) return;
  LOGEVT(7, "Sending add to OSM for vs %s", vs->name.c_str());
  if (group) sendGroupToOSM(*group, *vs);
  std::vector<uint32_t> qps, sgs;
  if (vsIsLayer4(vs->appServiceType)) {
    // One group and no request policies.
    if (group) sgs.push_back(group->index);
  } else if (!layer7OsmLists(*vs, qps, sgs)) {
    return;
  }
  sendConfigureVSToOSM(*vs, qps.data(), uint32_t(qps.size()), sgs.data(), uint32_t(sgs.size()));
}

void Corral::sendConfigureVSToOSM(VirtServiceTableStruct& vs, const uint32_t* qps, uint32_t qpCount,
                                  const uint32_t* sgs, uint32_t sgCount) {
  // The manager takes no add for a service whose last request it has not
  // answered yet.
  if (vs.flags & kEntityWaitOsm) {
    LOGEVT(7, "VS %s waits for OSM ACK, add held", vs.name.c_str());
    vs.osmAddOwed = true;
    return;
  }
  // An engine of its own from an earlier push goes back first: the service
  // may have joined a group since, and is counted once in any case.
  removeFromServiceEngine(vs);
  if (vs.groupId <= kMaxVsGroupId) {
    if (VsGroupTableStruct* group = vsGroups ? vsGroups->entities.findEntity(vs.groupId) : nullptr) {
      assignVsGroupEngine(*group);
      vs.engine = group->engine;
    } else {
      LOGEVT(7, "Could not find tte from vsGroup for VS %s", vs.name.c_str());
      vs.engine.slot = 1;
    }
  } else {
    ServiceEngine* engine = getServiceEngineByAllocation(vsNeedsSsl(vs));
    vs.engine = addToServiceEngine(engine);
    vs.ownEngine = engine != nullptr;
  }
  LOGEVT(7, "VS %s using TTE slot %d", vs.name.c_str(), int(vs.engine.slot));
  vs.statsGroup = 2u * l_vSwitch();

  SslProtoSlots protos{};
  SslCipherSlots ciphers{};
  uint32_t protoCount = 0, cipherCount = 0;
  normalizeSslProtos(protos, protoCount, vs.sslProto.data(), vs.sslProtoCount);
  getSSLCiphersInUse(vs, cipherCount, ciphers);

  const bool layer4 = vsIsLayer4(vs.appServiceType);
  const uint8_t sourcePersist = layer4 && vs.persistType == kPersistSourceAddress ? 1 : 0;
  const uint32_t sourceMask = layer4 ? vs.persistMask : 0;
  LOGEVT(7, "sending VS %s %d to OSM with %d QPs and %d SGs", vs.name.c_str(), int(vs.index), int(qpCount),
         int(sgCount));
  vs.flags |= kAddedToOsm | kEntityWaitOsm;
  const duza::osmTte_t engine{vs.engine.slot, vs.engine.engine};
  // Only material the key manager delivered for the service's pair goes.
  const std::vector<uint8_t> none;
  const std::vector<uint8_t>& key = vs.keys.present ? vs.keys.key : none;
  const std::vector<uint8_t>& cert = vs.keys.present ? vs.keys.cert : none;
  const uint16_t keyBits = vs.keys.present ? vs.keys.keyBits : 0;
  const uint32_t type = announced_type(vs.appServiceType);
  const std::optional<duza::osmFtpSvc_t> ftp = ftp_record(vs);
  const duza::babelPolicyAddrSpace_t programs = policy_addr(vs.policyAddr);
  // Where the slices take the service's connections.
  const duza::osmVsListenPlace_t place{vs.vip, vs.port, vs.vrouter};
  const duza::osmTcbTemplateParams_t tcb = tcb_template(vs.tcb, vs.statsGroup);
  if (!osmData || !duza::osmapi_AddVS(osmData, vs.index, kAdminUp, type, vs.protocol, qps, qpCount, sgs, sgCount,
                                      &programs, &tcb, vs.index, 1, &engine, kAdminUp, ftp ? &*ftp : nullptr, vs.handle,
                                      vs.noSynCookies, vs.clientFirst, sourcePersist, sourceMask, protos.data(),
                                      ciphers.data(), vs.reneg, vs.sgcSupport, vs.resume, vs.statsGroup, keyBits,
                                      uint32_t(key.size()), key.data(), uint32_t(cert.size()), cert.data(), &place))
    handleOsmAddVSComplete(vs);
  // The manager holds the data path's handle now.
  vs.handle = 0xFFFFFFFF;
}

void Corral::sendConfigureRSToOSM(RealServiceTableStruct& rs, const HostTableStruct& host,
                                  const ServiceGroupTableStruct& group, const VirtServiceTableStruct& vs) {
  rs.flags |= kAddedToOsm | kEntityWaitOsm;
  SslProtoSlots protos{};
  SslCipherSlots ciphers{};
  uint32_t protoCount = 0, cipherCount = 0;
  normalizeSslProtos(protos, protoCount, rs.sslProto.data(), rs.sslProtoCount);
  normalizeSslCiphers(ciphers, cipherCount, rs.ciphers.data(), rs.cipherCount, false);
  LOGEVT(7, "sending RS %s %d to OSM for SG %s", rs.name.c_str(), int(rs.index), group.name.c_str());
  const uint32_t hostRealm = uint32_t(host.vrouterVSwitch) << 8 | host.vrouter;
  const uint32_t poolIndex = proxyIpPoolIndex(rs.proxyPool);
  const duza::osmTcbTemplateParams_t tcb = tcb_template(rs.tcb, rs.statsGroup);
  if (!osmData ||
      !duza::osmapi_AddRS(osmData, rs.index, kAdminUp, host.address, rs.port, hostRealm, rs.protocol,
                          announced_type(vs.appServiceType), rs.handle, rs.nameKey, rs.persistKey, rs.catMask,
                          poolIndex, rs.ilShcThreshold, rs.quiescing, &tcb, rs.encryption == kEncryptionSsl,
                          protos.data(), ciphers.data(), rs.reneg, rs.resume, rs.statsGroup,
                          uint32_t(rs.sslAuth.cert.size()), rs.sslAuth.cert.data(), rs.certType,
                          uint32_t(rs.sslAuth.publicKey.size()), rs.sslAuth.publicKey.data()))
    handleOsmAddRSComplete(rs);
}

// ---------------------------------------------------------------------------
// Deactivations

void Corral::sendSGDisableToOSM(ServiceGroupTableStruct& group) {
  LOGEVT(7, "sending deactivate SG %s %d to OSM", group.name.c_str(), int(group.index));
  group.flags =
      uint16_t((group.flags | kEntityWaitOsm) & ~(kEntityDisableRequested | kEntityActiveOsm | kEntityActive));
  if (!osmData || !duza::osmapi_DeactivateSG(osmData, group.index)) handleOsmDeactivateSGComplete(group);
}

void Corral::sendVSDisableToOSM(VirtServiceTableStruct& vs) {
  LOGEVT(7, "sending deactivate VS %s %d to OSM", vs.name.c_str(), int(vs.index));
  vs.flags = uint16_t((vs.flags | kEntityWaitOsm) & ~(kEntityActiveOsm | kEntityActive));
  if (!osmData || !duza::osmapi_DeactivateVS(osmData, vs.index)) handleOsmDeactivateVSComplete(vs);
}

void Corral::sendRSDisableToOSM(RealServiceTableStruct& rs) {
  if (rs.flags & kEntityWaitOsm) return;
  LOGEVT(7, "sending deactivate RS %s %d to OSM", rs.name.c_str(), int(rs.index));
  rs.flags = uint16_t((rs.flags | kEntityWaitOsm) & ~(kEntityActiveOsm | kEntityActive));
  if (!osmData || !duza::osmapi_DeactivateRS(osmData, rs.index)) handleOsmDeactivateRSComplete(rs);
}

// ---------------------------------------------------------------------------
// Acknowledgements

void Corral::handleOsmAddVSComplete(VirtServiceTableStruct& vs) {
  LOGEVT(7, "OSM Add VS %d ACK", int(vs.index));
  vs.flags &= ~(kEntityWaitOsm | kEntityChanged);
  if (!vsIsLayer4(vs.appServiceType)) tellCompilerInstalled(vs);
  disableMarkedSGandQP(vs);
  if (!vs.osmAddOwed) return;
  vs.osmAddOwed = false;
  LOGEVT(7, "Sending held add to OSM for vs %s", vs.name.c_str());
  sendAddToOSM(vsIsLayer4(vs.appServiceType) ? findNextSGInVS(vs, nullptr) : nullptr, &vs);
}

void Corral::tellCompilerInstalled(const VirtServiceTableStruct& vs) {
  corralSendVsInstalledToBabel(vs);
  std::vector<const ServiceGroupTableStruct*> told;
  for (const std::string& name : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(name);
    const ServiceGroupTableStruct* group =
        qp && serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    if (!group || std::find(told.begin(), told.end(), group) != told.end()) continue;
    told.push_back(group);
    if (serviceGroups->checkForEntityAcksPending(group->name.c_str())) {
      LOGEVT(7, "SG %d ACKs pending => don't tell BABEL installed", int(group->index));
      continue;
    }
    LOGEVT(7, "Tell BABEL SG %d is installed", int(group->index));
    corralSendSgInstalledToBabel(*group);
  }
}

void Corral::handleOsmAddQPComplete(ReqPolicyTableStruct& qp) {
  LOGEVT(7, "OSM Add QP %d ACK", int(qp.index));
  qp.flags = uint16_t((qp.flags | kEntityActive) & ~kEntityWaitOsm);
}

void Corral::handleOsmDeactivateQPComplete(ReqPolicyTableStruct& qp) {
  LOGEVT(7, "OSM Deactivate QP %d ACK", int(qp.index));
  qp.flags &= ~(kEntityWaitOsm | kEntityActive);
  if (qp.flags & kEntityDeleting) requestPolicies->entities.deleteFromOsm(&qp);
}

void Corral::handleOsmAddPPComplete(RespPolicyTableStruct& pp) {
  LOGEVT(7, "OSM Add PP %d ACK", int(pp.index));
  pp.flags &= ~kEntityWaitOsm;
}

void Corral::handleOsmDeactivatePPComplete(RespPolicyTableStruct& pp) {
  LOGEVT(7, "OSM Deactivate PP %d ACK", int(pp.index));
  pp.flags &= ~kEntityWaitOsm;
  if (pp.flags & kEntityDeleting) responsePolicies->entities.deleteFromOsm(&pp);
}

void Corral::handleOsmDeactivateVSComplete(VirtServiceTableStruct& vs) {
  LOGEVT(7, "OSM Deactivate VS %d ACK", int(vs.index));
  vs.flags &= ~kEntityWaitOsm;
  // An add held behind a deactivation is not sent: the deactivation goes
  // on to HAL, and the service's next configure pushes it anew.
  if (vs.osmAddOwed) LOGEVT(7, "Held add to OSM for vs %s dropped", vs.name.c_str());
  vs.osmAddOwed = false;
  if (vsIsTerminatedType(vs.appServiceType)) sendVSQuiesce(vs);
  disableMarkedSGandQP(vs);
  if (vs.flags & kEntityDeleting) virtualServices->entities.deleteFromOsm(&vs);
}

void Corral::handleOsmAddSGComplete(ServiceGroupTableStruct& group) {
  LOGEVT(7, "OSM Add SG %d ACK", int(group.index));
  group.flags &= ~kEntityWaitOsm;
}

void Corral::handleOsmDeactivateSGComplete(ServiceGroupTableStruct& group) {
  LOGEVT(7, "OSM Deactivate SG %d ACK", int(group.index));
  group.flags &= ~kEntityWaitOsm;
  sendServiceGroupDeleteToHW(group);
}

void Corral::handleOsmAddRSComplete(RealServiceTableStruct& rs) {
  LOGEVT(7, "OSM Add RS %d ACK", int(rs.index));
  rs.flags &= ~kEntityWaitOsm;
}

void Corral::handleOsmDeactivateRSComplete(RealServiceTableStruct& rs) {
  LOGEVT(7, "OSM Deactivate RS %d ACK", int(rs.index));
  rs.flags &= ~kEntityWaitOsm;
  if (rs.flags & kEntityDeleting) realServices->entities.deleteFromOsm(&rs);
}

// ---------------------------------------------------------------------------
// Replay

void Corral::replayedGroup(ServiceGroupTableStruct& group) {
  group.flags &= ~kEntityWaitOsm;
  for (const _corralNameList* node = group.allRs; node && realServices; node = node->next)
    if (RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str()))
      rs->flags &= ~(kEntityWaitOsm | kEntityActiveOsm);
}

void Corral::replayToOSM() {
  LOGEVT(7, "Replaying config to OSM");
  // The pools first: the real services name them.
  if (proxyIpPools)
    for (const auto& [index, pool] : proxyIpPools->entities.records()) {
      if (pool->vrouter == 255 || pool->appType == kPipL4) continue;
      makeDownLink(pool->vrouter);
      sendProxyIPPoolAdd(*pool, true, false, true);
    }
  if (!virtualServices) return;
  // By index: configuring a service may free another's record.
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs;) {
    const uint16_t index = vs->index;
    if (vsIsTerminatedType(vs->appServiceType)) replayService(*vs);
    // Paced: the manager takes each service to every forwarding process.
    ose::delay(1);
    vs = findNextVirtService(index);
  }
}

// A terminated service configured again, nothing of it waiting any more:
// its group, and a layer-7 service's policies and the groups they name.
void Corral::replayService(VirtServiceTableStruct& vs) {
  vs.flags &= ~kEntityWaitOsm;
  vs.osmAddOwed = false;
  if (ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr)) replayedGroup(*group);
  for (const std::string& name : vsIsLayer4(vs.appServiceType) ? std::vector<std::string>{} : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(name);
    if (!qp) continue;
    qp->flags &= ~kEntityWaitOsm;
    if (ServiceGroupTableStruct* group =
            serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr)
      replayedGroup(*group);
  }
  virtualServices->configureEntity(&vs);
}

}  // namespace strata
