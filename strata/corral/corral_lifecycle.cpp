// A virtual service in the data path: the complete check over its chain of
// objects, the enable (the service to the HAL agent, its VIP route to the
// IP layer, its group's push), the disable and delete that take it and the
// objects only it used out again, the agent's answer to the add, the VIP
// routes, and the queries over services, groups and real services that
// these and the tables ask.

#include <cstring>

#include "corral_schema.h"
#include "duza/osmapi/osmapi.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {

namespace {

using hal::hal_virtual_service_s;
using VsAdd = hal::HalCorralVirtualServiceAddSig;

constexpr uint8_t kIpProtocolTcp = 6, kIpProtocolUdp = 17;
// The service type whose address range sendVSAddToHal widens to 0 through 0xFFFFFFFF. Having no
// single VIP, it gets no host route either.
constexpr uint32_t kAppEveryAddress = 8;
// The pending message of a service whose group's load-balance type it
// switched.
constexpr uint32_t kLbTypeToWeightedHash = 1, kLbTypeToRoundRobin = 2;

// A VIP route entry of the IP layer: its id (kind 1, the VIP), the VIP as a
// host route, the port and the standby state.
constexpr uint32_t kRouteKindVip = 1;
// Both sizes allow for exactly one entry, so a message carries one VIP. The remove message ends
// after the entry's id, the kind and the VIP; port, mask and standby are not part of it.
constexpr ose::OSBUFSIZE kSetRouteSize = VIPR_LCM_polRts::kEntries + ViprPolicyEntry::kSize;
constexpr ose::OSBUFSIZE kRemoveRouteSize = VIPR_LCM_polRts::kEntries + VIPR_LCM_polRts::kIdSize;
// Byte offsets counted from the start of an entry, not from the start of the signal; fill_route
// adds them to the entry's position.
constexpr size_t kEntryPort = 32, kEntryRedirect = 36;

}  // namespace

// ---------------------------------------------------------------------------
// Queries

VirtServiceTableStruct* Corral::findNextVirtService(uint16_t index) const {
  // upper_bound finds the first index strictly above the one given, so a walk starts at 0 and
  // passes the last index seen each time. With records 3 and 7, 0 gives 3, 3 gives 7 and 7 gives
  // null. Index 0 itself is never returned. No iterator is held between steps, so a caller may
  // change the table while walking.
  if (!virtualServices) return nullptr;
  auto it = virtualServices->entities.records().upper_bound(index);
  return it == virtualServices->entities.records().end() ? nullptr : it->second;
}

RealServiceTableStruct* Corral::findNextRealService(uint16_t index) const {
  // Same walk as findNextVirtService: start at 0, pass the last index seen, stop on null.
  if (!realServices) return nullptr;
  auto it = realServices->entities.records().upper_bound(index);
  return it == realServices->entities.records().end() ? nullptr : it->second;
}

ServiceGroupTableStruct* Corral::findNextSGInVS(const VirtServiceTableStruct& vs,
                                                const ServiceGroupTableStruct* after) const {
  if (!serviceGroups) return nullptr;
  // A layer 4 service has one group, named in the service itself, so asking for the one after it
  // ends the walk at once.
  if (vsIsLayer4(vs.appServiceType))
    return after ? nullptr : serviceGroups->entities.findEntity(vs.serviceGroup.c_str());
  ServiceGroupTableStruct* next = nullptr;
  // Layer 7 groups come out in rising index order, whatever the order of the policies. Each call
  // scans the whole list for the smallest index above that of `after`, so a group named by several
  // policies is returned once. Policies naming groups 9, 4 and 9 yield 4, then 9, then null.
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(listed);
    ServiceGroupTableStruct* group =
        qp && qp->action == kQpForward ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    // The first test skips what was already returned, the second keeps the lowest candidate so
    // far.
    if (group && (!after || group->index > after->index) && (!next || group->index < next->index)) next = group;
  }
  return next;
}

bool Corral::vsUsesServiceGroup(const VirtServiceTableStruct& vs, const std::string& group) const {
  // The comparison is by name, so the group need not exist in the table. For layer 7, a policy
  // counts whatever its action, while findNextSGInVS considers forwarding policies alone.
  if (vsIsLayer4(vs.appServiceType)) return vs.serviceGroup == group;
  for (const std::string& listed : vs.reqPolicies)
    if (const ReqPolicyTableStruct* qp = findRequestPolicy(listed); qp && qp->serviceGroup == group) return true;
  return false;
}

bool Corral::sgInMultipleVs(const VirtServiceTableStruct& vs, const ServiceGroupTableStruct& group) const {
  // Tells the disable paths whether a group must stay. Only other services that are active hold
  // it; one that is merely configured does not stop the group from being taken down.
  if (!virtualServices) return false;
  for (const auto& [index, other] : virtualServices->entities.records())
    if (other != &vs && (other->flags & kEntityActive) && vsUsesServiceGroup(*other, group.name)) return true;
  return false;
}

bool Corral::serviceGroupHasChanged(const ServiceGroupTableStruct& group) const {
  // A change counts at three levels: the group itself, any real service it lists, and the host
  // behind each of those. Names that no longer resolve to a record are passed over, not treated as
  // changes.
  if (group.flags & kEntityChanged) return true;
  for (const _corralNameList* node = group.allRs; node; node = node->next) {
    const RealServiceTableStruct* rs = realServices ? realServices->entities.findEntity(node->name.c_str()) : nullptr;
    if (!rs) continue;
    if (rs->flags & kEntityChanged) return true;
    const HostTableStruct* host = hosts ? hosts->entities.findEntity(rs->hostName.c_str()) : nullptr;
    if (host && (host->flags & kEntityChanged)) return true;
  }
  return false;
}

bool Corral::vsUsesRealService(const VirtServiceTableStruct& vs, const char* name,
                               ServiceGroupTableStruct** group) const {
  // For layer 7 the search stops at the first policy whose group lists the real service, so a
  // caller gets that group even if later policies name others that list it too. `group` is written
  // only when the answer is true.
  ServiceGroupTableStruct* found = nullptr;
  if (vsIsLayer4(vs.appServiceType)) {
    found = findNextSGInVS(vs, nullptr);
  } else if (serviceGroups) {
    for (auto it = vs.reqPolicies.begin(); it != vs.reqPolicies.end() && !found; ++it)
      if (const ReqPolicyTableStruct* qp = findRequestPolicy(*it))
        if (ServiceGroupTableStruct* named = serviceGroups->entities.findEntity(qp->serviceGroup.c_str());
            named && findNameInList(name, named->allRs))
          found = named;
  }
  // The layer 4 branch took its group without looking at the members, so the membership test has
  // to happen here; for layer 7 it repeats a test already passed.
  if (!found || !findNameInList(name, found->allRs)) return false;
  if (group) *group = found;
  return true;
}

// Asks whether a real service is still needed once `group` goes. It walks every group of every
// service that uses the real service, and another group counts only if rsIsActive holds for the
// pair. The given group does not count, even when several services share it.
bool Corral::rsInMultipleSG(const ServiceGroupTableStruct& group, const RealServiceTableStruct& rs) {
  if (!virtualServices) return false;
  for (const auto& [index, vs] : virtualServices->entities.records()) {
    if (!vsUsesRealService(*vs, rs.name.c_str())) continue;
    for (ServiceGroupTableStruct* other = findNextSGInVS(*vs, nullptr); other; other = findNextSGInVS(*vs, other))
      if (other != &group && findNameInList(rs.name.c_str(), other->allRs) && rsIsActive(other, &rs, true)) return true;
  }
  return false;
}

bool Corral::rsProtocolMismatch(uint8_t protocol, const _corralNameList* list) {
  // Stops at the first real service whose protocol differs and logs it. Listed names without a
  // record are skipped, so an empty or wholly unresolved list is no mismatch.
  for (const _corralNameList* node = list; node && realServices; node = node->next) {
    const RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
    if (!rs || rs->protocol == protocol) continue;
    LOGEVT(7, "RealService %s protocol %d does not match vs protocol %d", rs->name.c_str(), int(rs->protocol),
           int(protocol));
    return true;
  }
  return false;
}

bool Corral::rsEncryptionMismatch(uint32_t type, const _corralNameList* list) {
  // Terminated types pass whatever their members are set to; for the others, one member with
  // encryption equal to 1 is enough to fail the list.
  if (vsIsTerminatedType(type)) return false;
  for (const _corralNameList* node = list; node && realServices; node = node->next) {
    const RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
    if (!rs || rs->encryption != 1) continue;
    LOGEVT(7, "RealService %s encryption does not work with nonTerminated services", rs->name.c_str());
    return true;
  }
  return false;
}

void Corral::updateLoadBalanceType(VirtServiceTableStruct& vs, const std::string& name, uint32_t type) {
  if (!vsIsLayer4(type) || !serviceGroups || !sgClient) return;
  ServiceGroupTableStruct* group = serviceGroups->entities.findEntity(name.c_str());
  if (!group) return;
  const bool terminated = vsIsTerminatedType(type);
  // Nothing to do when the type already fits: a terminated service accepts anything but weighted
  // hash, and others need weighted hash. Terminated with weighted hash compares true with false
  // and goes on to switch to round robin; terminated with round robin compares true with true and
  // returns.
  if (terminated == (group->lbType != kLbWeightedHash)) return;
  group->lbType = terminated ? kLbRoundRobin : kLbWeightedHash;
  auto& row = static_cast<SG_TableBaseTable&>(*sgClient);
  // The row belongs to the long-lived client object, so presence marks from an earlier use are
  // cleared first. The modify then carries just the name and the load-balance type set below.
  for (unsigned fx = 0; fx < SG_TableBaseTable::kFieldCount; ++fx) row.clearPresent(fx);
  row.set_name(cairn::cairn_NamedIndex_t(group->index, group->name.c_str()));
  row.set_loadBalanceType(group->lbType);
  if (cairn::cairn_err rc = row.modify())
    LOGEVT(7, "ServiceGroup %s loadBalanceType not stored: %d", group->name.c_str(), int(rc));
  loadmod::genevent(&corral_evt_sg_lbtype_changed, terminated ? "RoundRobin" : "WeightedHash");
  // Left on the service so that the switch can be reported for it; the value tells which way the
  // type went.
  vs.pendingMsg = terminated ? kLbTypeToRoundRobin : kLbTypeToWeightedHash;
}

namespace {

// Configures again every service `uses` holds for, unless it waits; whether
// any service was found.
template <class Uses>
bool reconfigure_users(Corral& corral, Uses uses) {
  bool used = false;
  for (VirtServiceTableStruct* vs = corral.findNextVirtService(0); vs; vs = corral.findNextVirtService(vs->index)) {
    if (!uses(*vs)) continue;
    // Set before the pending check, so a service that still waits for an acknowledgement counts as
    // a user although it is not configured again here.
    used = true;
    if (!corral.virtualServices->checkForEntityAcksPending(vs->name.c_str()))
      corral.virtualServices->configureEntity(vs);
  }
  return used;
}

}  // namespace

bool Corral::reconfigureUsersOfGroup(const std::string& group) {
  return reconfigure_users(*this, [&](const VirtServiceTableStruct& vs) { return vsUsesServiceGroup(vs, group); });
}

bool Corral::reconfigureUsersOfRealService(const char* name) {
  return reconfigure_users(*this, [&](const VirtServiceTableStruct& vs) { return vsUsesRealService(vs, name); });
}

// ---------------------------------------------------------------------------
// The complete check

bool Corral::qpConfigComplete(const VirtServiceTableStruct& vs) {
  // The layer 4 form of the check, on the service's first group. The group must be enabled, not
  // marked for disable, have at least one real service with quiescing ones counted, and have a
  // valid health profile. The mark matters: once markGroupForDisable has set it, the group fails
  // here until the mark is cleared, as sendServiceGroupDisable does.
  const ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr);
  return group && (group->flags & kEntityEnabled) && !(group->flags & kEntityDisableRequested) &&
         countRSinList(group, true) >= 1 && shcProfileIsValid(group->healthName.c_str());
}

void Corral::markGroupForDisable(ServiceGroupTableStruct& group, const VirtServiceTableStruct& vs) {
  // An inactive group has nothing to take down, so it is not marked. The mark only records intent;
  // disableMarkedSGandQP acts on it later and uses disablingVs to pick the groups this service
  // gave up.
  if (!(group.flags & kEntityActive)) return;
  LOGEVT(7, "Marking sg %s for disable", group.name.c_str());
  group.flags |= kEntityDisableRequested;
  group.disablingVs = vs.index;
}

bool Corral::checkLayer4GroupComplete(VirtServiceTableStruct& vs) {
  ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr);
  if (!group) return false;
  const bool complete = qpConfigComplete(vs);
  // An incomplete service gives up its group here, but the group stays up until a later pass
  // disables the marked ones.
  if (!complete) markGroupForDisable(*group, vs);
  return complete;
}

bool Corral::checkLayer7PoliciesComplete(VirtServiceTableStruct& vs) {
  // Every policy is looked at: those that cannot be used give up their
  // groups even when another makes the service complete.
  bool complete = false;
  for (const std::string& name : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = findRequestPolicy(name);
    if (!qp) continue;
    ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    // An old compile fault is cleared before the policy is judged, whatever its action, so the
    // group starts this check without it.
    if (group) group->faultBits &= ~kFaultCompile;
    if (qpConfigComplete(vs, *qp))
      complete = true;
    else if (group && qp->action == kQpForward)
      markGroupForDisable(*group, vs);
  }
  return complete;
}

bool Corral::checkVirtualServiceComplete(VirtServiceTableStruct& vs) {
  // Cleared first, so after a check the bits describe this run alone. The tests below go from the
  // switch to the engine, the virtual router and the certificate, and the first failure ends the
  // check, leaving at most one of these faults set.
  vs.faultBits = 0;
  const char* name = vs.name.c_str();
  bool complete = false;
  if (vs.flags & kEntityEnabled) {
    if (!vswitchAdminUp) {
      LOGEVT(7, "vSwitch is disabled");
      vs.faultBits = kFaultVswitchDisabled;
      return false;
    }
    // Terminated services need room on a service engine, and the lookup depends on whether they
    // need SSL. When halapi_corral_fake_out holds, the lookup is skipped.
    if (vsIsTerminatedType(vs.appServiceType) && !hal::halapi_corral_fake_out() &&
        !getServiceEngineByAllocation(vsNeedsSsl(vs))) {
      LOGEVT(7, "no service engine bandwidth available");
      vs.faultBits = kFaultNoEngine;
      return false;
    }
    if (vs.vrouter == kNoVrouter) {
      LOGEVT(7, "vrouter not configured for VirtualService %s", name);
      vs.faultBits = kFaultVrouterUnknown;
      return false;
    }
    auto* realms = static_cast<corralRealmConfigTable*>(realmConfigTable.get());
    // The router is looked up by virtual switch and number together, and a missing realm table
    // gives the same result as an unknown router.
    const VrouterStruct* vr = realms ? realms->findVrouter(vs.vrouterVSwitch, vs.vrouter) : nullptr;
    if (!vr) {
      LOGEVT(7, "vrouter %d %d doesn't exist for VirtualService %s", int(vs.vrouterVSwitch), int(vs.vrouter), name);
      vs.faultBits = kFaultVrouterUnknown;
      return false;
    }
    if (!vr->admin) {
      LOGEVT(7, "vrouter %d adminState disabled for VirtualService %s", int(vs.vrouter), name);
      vs.faultBits = kFaultVrouterDisabled;
      return false;
    }
    LOGEVT(7, "VirtualService %s using vrouter %s - %d %d", name, vs.vrouterName.c_str(), int(vs.vrouterVSwitch),
           int(vs.vrouter));
    // An SSL service cannot run without its keys. This case is reported through the log and leaves
    // faultBits at 0.
    if (vsIsSSLEnabled(vs.appServiceType) && !vs.keys.present) {
      LOGEVT(7, "VirtualService %s TESSERA certificate unavailable", name);
      return false;
    }
    // Reached once the service's own prerequisites hold. These calls do more than answer: they
    // mark groups that can no longer be used, which is why an early return above leaves the groups
    // unmarked.
    complete = vsIsLayer4(vs.appServiceType) ? checkLayer4GroupComplete(vs) : checkLayer7PoliciesComplete(vs);
  }
  if (!complete) LOGEVT(7, "%s config NOT complete", name);
  return complete;
}

// ---------------------------------------------------------------------------
// Enable

void Corral::sendVirtServiceEnable(VirtServiceTableStruct& vs) {
  // Layer 7 and the FTP control services reach the data path once the
  // compiler has their program; the groups go to it first.
  if (!vsIsLayer4(vs.appServiceType) || vs.appServiceType == kAppFtp || vs.appServiceType == kAppSslFtp) {
    LOGEVT(7, "sending to Babel for VS %s", vs.name.c_str());
    for (const std::string& name : vs.reqPolicies) {
      const ReqPolicyTableStruct* qp = findRequestPolicy(name);
      // Groups of incomplete policies are held back, so the compiler sees the groups that can take
      // traffic and then the service that refers to them.
      if (!qp || qp->action != kQpForward || !qpConfigComplete(vs, *qp)) continue;
      if (ServiceGroupTableStruct* group =
              serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr)
        corralSendSgToBabelCompiler(*group);
    }
    corralSendVsToBabelCompiler(vs);
    return;
  }
  if (ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr)) {
    // The service is announced before its group, whose push refers to it by vs.index. Without a
    // group nothing is sent.
    sendVirtServiceInfoToHW(vs);
    sendServiceGroupEnable(*group, vs);
  }
  // For services that are not terminated, whatever earlier checks marked is taken down here, after
  // the new group has been pushed.
  if (!vsIsTerminatedType(vs.appServiceType)) disableMarkedSGandQP(vs);
}

bool Corral::sendVSAddToHal(VirtServiceTableStruct& vs) {
  hal_virtual_service_s record;
  uint8_t* r = record.bytes;
  ose::put32(r, hal_virtual_service_s::kVsId, vs.index);
  ose::put8(r, hal_virtual_service_s::kServiceType, getHalServiceType(vs.appServiceType));
  ose::put32(r, hal_virtual_service_s::kVrouter, vs.vrouter);
  // An ordinary service covers one address, so both bounds are its VIP. The two special types
  // replace them with a configured range or with every address.
  uint32_t low = vs.vip, high = vs.vip;
  if (vs.appServiceType == kAppTdlb) {
    low = vs.rangeLow;
    high = vs.rangeHigh;
  } else if (vs.appServiceType == kAppEveryAddress) {
    low = 0;
    high = 0xFFFFFFFF;
  }
  ose::put32(r, hal_virtual_service_s::kLowerAddress, low);
  ose::put32(r, hal_virtual_service_s::kUpperAddress, high);
  ose::put8(r, hal_virtual_service_s::kProtocol, vs.protocol == kVsProtocolTcp ? kIpProtocolTcp : kIpProtocolUdp);
  // Both bounds hold the same value: a service on port 443 is given the range 443 to 443. The data
  // range of an FTP data service goes into separate fields below.
  ose::put16(r, hal_virtual_service_s::kLowerPort, vs.port);
  ose::put16(r, hal_virtual_service_s::kUpperPort, vs.port);
  if (vs.appServiceType == kAppFtpData || vs.appServiceType == kAppSslFtpData) {
    ose::put16(r, hal_virtual_service_s::kFtpLowerPort, vs.ftpPortLow);
    ose::put16(r, hal_virtual_service_s::kFtpUpperPort, vs.ftpPortHigh);
  }
  ose::put32(r, hal_virtual_service_s::kSynRateLimit, vs.synRateLimit);
  ose::put32(r, hal_virtual_service_s::kClientLow, vs.clientLow);
  ose::put32(r, hal_virtual_service_s::kClientHigh, vs.clientHigh);
  // Terminated services report a fixed count of 2. The others report their real services,
  // quiescing ones included, or 0 when the group is missing or disabled.
  uint32_t rsCount = 2;
  if (!vsIsTerminatedType(vs.appServiceType)) {
    const ServiceGroupTableStruct* group = findNextSGInVS(vs, nullptr);
    rsCount = group && (group->flags & kEntityEnabled) ? countRSinList(group, true) : 0;
  }
  ose::put16(r, hal_virtual_service_s::kRsCount, uint16_t(rsCount));
  ose::put32(r, hal_virtual_service_s::kTargetTable, vs.index);
  LOGEVT(7, "Virtual Service %s Enable to HAL in %s mode", vs.name.c_str(),
         tandemStateKnown && tandemActive ? "ACTIVE" : "INACTIVE");
  if (!l_halRegistered || hal::halapi_corral_add_vs(l_vSwitch(), &record, l_halPid) != 0) return false;
  // The agent has accepted the request but has not answered yet. Active is dropped until
  // handleVsAddReply sets it again. InHal stays as the record that the agent knows the service,
  // and decides later whether a disable or delete must be sent to it.
  vs.flags = uint16_t((vs.flags | kEntityInHal) & ~kEntityActive);
  return true;
}

bool Corral::sendVirtServiceInfoToHW(VirtServiceTableStruct& vs) {
  LOGEVT(7, "sending data to HAL and VIPR for VS %s", vs.name.c_str());
  const bool sent = sendVSAddToHal(vs);
  if (!sent) {
    LOGEVT(7, "Hal unavailable, could not send VS entry %s", vs.name.c_str());
    vs.faultBits |= kFaultHalUnavailable;
  }
  vs.flags |= kEntityWaitHal;
  // A route already in the IP layer is changed in place, otherwise it is set. This happens whether
  // or not the agent took the service.
  if (vs.flags & kEntityRouteInstalled)
    changeDstPolRtToVIPR(vs);
  else
    sendDstPolRtToVIPR(vs);
  // Note the sense: true means that the add could not be sent.
  return !sent;
}

bool Corral::sendServiceGroupEnable(ServiceGroupTableStruct& group, VirtServiceTableStruct& vs) {
  const uint32_t n = countRSinList(&group, true);
  // With no real service to offer, nothing is pushed; instead the real services marked for disable
  // under this group are taken down.
  if (n == 0) {
    LOGEVT(7, "No RealServices available for SG %s", group.name.c_str());
    disableMarkedRealServices(&vs, group);
    return false;
  }
  vs.nextQp = 0;
  // A quiescing real service takes no new sessions while another one can:
  // it is pushed only to keep a group that has nothing else.
  const bool withQuiescing = countRSinList(&group, false) == 0;
  bool result = false;
  if (l_halRegistered) {
    result = sendSgAddToHal(group, vs.index, vs.appServiceType,
                            createRSList(vs.index, vs.appServiceType, group, withQuiescing));
    if (result) {
      LOGEVT(7, "Service Group %s, VS %s Enable to HAL", group.name.c_str(), vs.name.c_str());
      group.flags |= kEntityWaitHal;
    } else {
      loadmod::genevent(&corral_evt_hal_shc_sg_add_failure, group.name.c_str());
    }
  }
  // The second push goes to the health checker if one is known, though not for FTP data services.
  // When it is tried, its outcome replaces the agent's as the return value.
  if (shcMasterPid && countRSinList(&group, true) != 0 && vs.appServiceType != kAppFtpData &&
      vs.appServiceType != kAppSslFtpData) {
    result = sendSgAddToSHC(group, vs.index, vs.appServiceType,
                            createRSList(vs.index, vs.appServiceType, group, withQuiescing));
    if (result)
      LOGEVT(7, "Service Group %s, VS %s Enable to SHC", group.name.c_str(), vs.name.c_str());
    else
      loadmod::genevent(&corral_evt_hal_shc_sg_add_failure, group.name.c_str());
  }
  return result;
}

void Corral::handleVsAddReply(ose::SIGNAL* sig) {
  // The record and handle are read at fixed offsets, so a shorter signal must be turned away
  // before any of them is touched.
  if (ose::sigsize(&sig) < VsAdd::kSize) {
    LOGEVT(7, "HAL reply 0x%x too short", unsigned(ose::get32(sig, 0)));
    return;
  }
  if (ose::get8(sig, hal::HalHeader::kStatus) != hal::HalHeader::kStatusOk) {
    LOGEVT(7, "Hal VS Add resp failed");
    return;
  }
  const uint32_t id = ose::get32(sig, VsAdd::kRecord + hal_virtual_service_s::kVsId);
  VirtServiceTableStruct* vs = virtualServices ? virtualServices->entities.findEntity(uint16_t(id)) : nullptr;
  // The service may have been deleted between the add and its answer, so an unknown id is reported
  // and otherwise ignored.
  if (!vs) {
    loadmod::genevent(&corral_evt_hal_ack_invalid_id, "VS", id, unsigned(VsAdd::kNumber + 1));
    return;
  }
  LOGEVT(7, "Hal VS Add resp - %s", vs->name.c_str());
  vs->flags = uint16_t((vs->flags | kEntityActive) & ~kEntityWaitHal);
  // A terminated service keeps its changed flag here; the agent's answer alone does not clear it.
  if (!vsIsTerminatedType(vs->appServiceType)) vs->flags &= ~kEntityChanged;
  const uint32_t handle = ose::get32(sig, VsAdd::kHandle);
  // A data service lives on its control's handle, which it waits for.
  if (vs->appServiceType == kAppFtpData || vs->appServiceType == kAppSslFtpData) return;
  vs->handle = handle;
  if (vs->appServiceType != kAppFtp && vs->appServiceType != kAppSslFtp) return;
  // The control service passes its handle on. The handle must be in the data service before
  // configureEntity runs, since that is what the data service was waiting for.
  if (VirtServiceTableStruct* data = virtualServices->entities.findEntity(vs->ftpDataVs)) {
    LOGEVT(7, "Setting npHandle for FTP Data VS %s to %d", data->name.c_str(), int(handle));
    data->handle = handle;
    virtualServices->configureEntity(data);
  }
}

// ---------------------------------------------------------------------------
// Disable and delete

void Corral::sendVSDisableToHal(VirtServiceTableStruct& vs, bool force) {
  // A forced disable drops Active at once, while a plain one leaves it set, as sendVSQuiesce
  // wants. WaitHal is set only when the agent took the request, because otherwise no answer would
  // come to clear it.
  if (l_halRegistered && hal::halapi_corral_disable_vs(l_vSwitch(), vs.index, force ? 1 : 0, l_halPid) == 0) {
    vs.flags |= kEntityWaitHal;
    if (force) vs.flags &= ~kEntityActive;
    LOGEVT(7, "Virtual Service %s Disable to HAL", vs.name.c_str());
    return;
  }
  LOGEVT(7, "Virtual Service %s Disable to HAL FAILED", vs.name.c_str());
}

void Corral::sendVSDeleteToHal(VirtServiceTableStruct& vs) {
  // On success the record stays until the agent answers. On failure a service being deleted is
  // freed inside this call, so callers must not touch it afterwards.
  if (l_halRegistered && hal::halapi_corral_delete_vs(l_vSwitch(), vs.index, l_halPid) == 0) {
    vs.flags |= kEntityWaitHal;
    LOGEVT(7, "Virtual Service %s Delete to HAL", vs.name.c_str());
    return;
  }
  LOGEVT(7, "Virtual Service %s Delete to HAL FAILED", vs.name.c_str());
  // Nothing will answer for it: it goes now.
  if (vs.flags & kEntityDeleting) virtualServices->entities.unmapAndFreeEntity(&vs);
}

void Corral::sendVSQuiesce(VirtServiceTableStruct& vs) {
  LOGEVT(7, "QUIESCE: Virtual Service %s quiesced disable sent to Hal", vs.name.c_str());
  // The unforced form is used, so the service stays active while it drains. A service the agent
  // does not know has nothing to quiesce.
  if (vs.flags & kEntityInHal) sendVSDisableToHal(vs, false);
}

void Corral::sendVirtServiceDisable(VirtServiceTableStruct& vs) {
  LOGEVT(7, "disabling VS %s", vs.name.c_str());
  if (vs.groupId > kMaxVsGroupId) removeFromServiceEngine(vs);
  rmPolRtFromVIPR(vs, vs.vrouter, vs.vip);
  // Index and flags are copied now because the calls below may free or change the record. The
  // copies remain usable when `vs` no longer is.
  const uint16_t index = vs.index;
  const bool deleting = vs.flags & kEntityDeleting;
  const bool inHal = vs.flags & kEntityInHal;
  const bool ftp = vsIsFtpType(vs.appServiceType);
  // Layer 4 keeps its group in the service, so it is found now, while the record surely exists,
  // and dropped from the plan if another active service uses it. Layer 7 groups go through
  // disableLayer7Policies instead.
  ServiceGroupTableStruct* group = vsIsLayer4(vs.appServiceType) ? findNextSGInVS(vs, nullptr) : nullptr;
  if (group && sgInMultipleVs(vs, *group)) group = nullptr;
  VirtServiceTableStruct* still = &vs;
  if (vs.flags & kEntityInOsm) {
    // The manager's acknowledgement does the rest, and may delete the
    // record: it is looked up again after.
    sendVSDisableToOSM(vs);
    still = virtualServices->entities.findEntity(index);
  } else {
    // With the manager not involved, the forced disable and the clean-up of marked objects are
    // done directly.
    if (inHal) sendVSDisableToHal(vs, true);
    disableMarkedSGandQP(vs);
  }
  if (group) sendServiceGroupDisable(*group);
  if (!vsIsLayer4(vs.appServiceType) && still) disableLayer7Policies(*still);
  if (!ftp && realServices) {
    for (const auto& [rsIndex, rs] : realServices->entities.records()) {
      // ttId holds the index of a service, so real services that still point at the disabled one
      // are reset to 0.
      if (rs->ttId != index) continue;
      LOGEVT(7, "Configuring RS %s, using disabled VS %d ttId", rs->name.c_str(), int(index));
      rs->ttId = 0;
    }
  }
  // The delete goes last: its failure frees the record.
  if (!still || (still->flags & kEntityInOsm) || !deleting) return;
  if (inHal)
    sendVSDeleteToHal(vs);
  else
    virtualServices->entities.unmapAndFreeEntity(&vs);
}

void Corral::sendServiceGroupDisable(ServiceGroupTableStruct& group) {
  LOGEVT(7, "Disabling Service Group %s", group.name.c_str());
  // A group waiting for the manager is left alone, apart from losing its disable mark at the end.
  if (!(group.flags & kEntityWaitOsm)) {
    for (const _corralNameList* node = group.allRs; node && realServices; node = node->next) {
      RealServiceTableStruct* rs = realServices->entities.findEntity(node->name.c_str());
      // A real service keeps its active flags while another group still has it active.
      if (rs && !rsInMultipleSG(group, *rs)) rs->flags &= ~(kEntityActive | kEntityActiveOsm);
    }
    // A group active in the manager is deactivated there, along with response policies no other
    // active group uses, and no hardware delete is sent from this branch. Otherwise the hardware
    // delete goes out now, unless an answer from the agent is already due.
    if (group.flags & kEntityActiveOsm) {
      sendSGDisableToOSM(group);
      for (const _corralNameList* node = group.ppList; node && responsePolicies; node = node->next) {
        RespPolicyTableStruct* pp = responsePolicies->entities.findEntity(node->name.c_str());
        if (pp && !ppInMultipleActiveSg(group, *pp)) sendRespPolicyDisable(*pp);
      }
    } else if (!(group.flags & kEntityWaitHal))
      sendServiceGroupDeleteToHW(group);
    disableMarkedRealServices(nullptr, group);
  }
  group.flags &= ~kEntityDisableRequested;
}

void Corral::sendServiceGroupDeleteToHW(ServiceGroupTableStruct& group) {
  sendSgDeleteToSHC(group);
  // Active is dropped whether or not the agent accepts the delete; WaitHal follows only on
  // acceptance, when an answer is due.
  group.flags &= ~kEntityActive;
  if (l_halRegistered && hal::halapi_corral_delete_sg(l_vSwitch(), group.index, l_halPid) == 0) {
    group.flags |= kEntityWaitHal;
    LOGEVT(7, "Service Group %s Disable to HAL", group.name.c_str());
    return;
  }
  LOGEVT(7, "Service Group %s Disable to HAL FAILED", group.name.c_str());
}

void Corral::disableLayer7Policies(VirtServiceTableStruct& vs) {
  for (const std::string& name : vs.reqPolicies) {
    ReqPolicyTableStruct* qp = findRequestPolicy(name);
    // A policy that another active service uses stays, and its group with it.
    if (!qp || qpInMultipleActiveVs(vs, *qp)) continue;
    // Looked up first: the policy's disable may free it.
    ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    sendReqPolicyDisable(*qp);
    if (group && !sgInMultipleVs(vs, *group)) sendServiceGroupDisable(*group);
  }
}

namespace {

// A policy's way out of the subscriber manager: its deactivate, or, for a
// deleting one it no longer holds active, its delete; a deleting policy it
// never held is freed.
template <class Record, class Table>
void disable_policy(Corral& corral, Record& policy, Table& table, const char* kind,
                    uint32_t (*deactivate)(duza::osmapi_GlobalData*, uint32_t), void (Corral::*deactivated)(Record&)) {
  // Cleared at the start, so the marked passes do not select the policy again for the same
  // request.
  policy.flags &= ~kEntityDisableRequested;
  if (policy.flags & kEntityActiveOsm) {
    if (policy.flags & kEntityWaitOsm) return;
    corral.LOGEVT(7, "sending deactivate %s %s to OSM", kind, policy.name.c_str());
    // The flags change before the call, so if the completion handler is run directly it finds the
    // policy in the same waiting state as after a real request.
    policy.flags = uint16_t((policy.flags | kEntityWaitOsm) & ~(kEntityActive | kEntityActiveOsm));
    // With no manager connection, or a deactivate that returns 0, no acknowledgement will come, so
    // the completion handler is called here in its place.
    if (!corral.osmData || !deactivate(corral.osmData, policy.index)) (corral.*deactivated)(policy);
    return;
  }
  if (!(policy.flags & kEntityDeleting)) return;
  // This frees the policy, so a caller must look up whatever it needs from it beforehand. The
  // other branch leaves a request already under way alone and does not send the delete twice.
  if (!(policy.flags & kEntityInOsm))
    table.entities.unmapAndFreeEntity(&policy);
  else if (!(policy.flags & kEntityWaitOsm))
    table.entities.deleteFromOsm(&policy);
}

}  // namespace

void Corral::sendReqPolicyDisable(ReqPolicyTableStruct& qp) {
  disable_policy(*this, qp, *requestPolicies, "QP", duza::osmapi_DeactivateQP, &Corral::handleOsmDeactivateQPComplete);
}

void Corral::sendRespPolicyDisable(RespPolicyTableStruct& pp) {
  disable_policy(*this, pp, *responsePolicies, "PP", duza::osmapi_DeactivatePP, &Corral::handleOsmDeactivatePPComplete);
}

void Corral::disableMarkedSGandQP(const VirtServiceTableStruct& vs) {
  LOGEVT(7, "Disabling orphaned QP, PP, and SG");
  // Policies go before the groups they forward to, and real services come last.
  if (!vsIsLayer4(vs.appServiceType)) disableMarkedPolicies(vs);
  if (serviceGroups) {
    // Records are gathered first and disabled afterwards, because a disable can alter the tables
    // being walked.
    std::vector<ServiceGroupTableStruct*> marked;
    for (const auto& [index, group] : serviceGroups->entities.records())
      if ((group->flags & kEntityDisableRequested) && group->disablingVs == vs.index) marked.push_back(group);
    for (ServiceGroupTableStruct* group : marked) sendServiceGroupDisable(*group);
  }
  if (!realServices) return;
  std::vector<RealServiceTableStruct*> marked;
  // Unlike the groups above, marked real services are not matched to this service: every one in
  // the table is taken.
  for (const auto& [index, rs] : realServices->entities.records())
    if (rs->flags & kRsDisableRequested) marked.push_back(rs);
  for (RealServiceTableStruct* rs : marked) {
    rs->flags &= ~kRsDisableRequested;
    rs->sgIndex = 0;
    realServices->sendRealServiceDisable(rs);
  }
}

void Corral::disableMarkedPolicies(const VirtServiceTableStruct& vs) {
  const auto marked = [&](const auto& record) {
    // A policy still waiting for the manager is passed over and keeps its mark, so a later pass
    // can pick it up.
    return (record.flags & kEntityDisableRequested) && record.disablingVs == vs.index &&
           !(record.flags & kEntityWaitOsm);
  };
  std::vector<ReqPolicyTableStruct*> qps;
  if (requestPolicies)
    for (const auto& [index, qp] : requestPolicies->entities.records())
      if (marked(*qp)) qps.push_back(qp);
  for (ReqPolicyTableStruct* qp : qps) {
    // Decided first: the policy's disable may free it.
    ServiceGroupTableStruct* group =
        serviceGroups ? serviceGroups->entities.findEntity(qp->serviceGroup.c_str()) : nullptr;
    // The group goes with its policy unless another active service uses it or sgInAnotherQpInVs
    // finds it elsewhere in this service.
    const bool dropGroup = group && !sgInMultipleVs(vs, *group) && !sgInAnotherQpInVs(vs, *qp, qp->serviceGroup);
    sendReqPolicyDisable(*qp);
    if (dropGroup) sendServiceGroupDisable(*group);
  }
  std::vector<RespPolicyTableStruct*> pps;
  if (responsePolicies)
    for (const auto& [index, pp] : responsePolicies->entities.records())
      if (marked(*pp)) pps.push_back(pp);
  for (RespPolicyTableStruct* pp : pps) sendRespPolicyDisable(*pp);
}

// Selection rests on the group's index alone. The service argument plays no part, so
// sendServiceGroupDisable can pass null for it.
void Corral::disableMarkedRealServices(const VirtServiceTableStruct*, const ServiceGroupTableStruct& group) {
  LOGEVT(7, "Disabling orphaned RS");
  if (!realServices) return;
  std::vector<RealServiceTableStruct*> marked;
  for (const auto& [index, rs] : realServices->entities.records())
    if ((rs->flags & kRsDisableRequested) && rs->sgIndex == group.index) marked.push_back(rs);
  for (RealServiceTableStruct* rs : marked) {
    // Mark and group index are cleared before the disable goes out, so the real service no longer
    // counts as marked under this group while that runs.
    rs->flags &= ~kRsDisableRequested;
    rs->sgIndex = 0;
    realServices->sendRealServiceDisable(rs);
  }
}

// ---------------------------------------------------------------------------
// VIP routes

namespace {

void fill_route(ose::SIGNAL* sig, size_t at, const VirtServiceTableStruct& vs, uint16_t standby, uint32_t redirect) {
  // The kind and VIP form the entry's id, the part a remove message repeats. The VIP then appears
  // again as the address, with an all-ones mask so that the route matches that one host.
  ose::put32(sig, at, kRouteKindVip);
  ose::put32(sig, at + 4, vs.vip);
  ose::put32(sig, at + ViprPolicyEntry::kAddress, vs.vip);
  ose::put32(sig, at + ViprPolicyEntry::kMask, 0xFFFFFFFF);
  ose::put16(sig, at + kEntryPort, vs.port);
  ose::put16(sig, at + ViprPolicyEntry::kStandby, standby);
  ose::put32(sig, at + kEntryRedirect, redirect);
}

// These two types cover a range of addresses, not one VIP, so there is no host route to install
// for them.
bool has_route(uint32_t type) { return type != kAppTdlb && type != kAppEveryAddress; }

}  // namespace

void Corral::sendDstPolRtToVIPR(VirtServiceTableStruct& vs) {
  // Returning here leaves the installed flag clear, so a later push tries to set the route again.
  if (!has_route(vs.appServiceType) || !usableDownlink(vs.vrouter)) return;
  CorralDnlink* dnlink = findVdl(vs.vrouter);
  ose::SIGNAL* sig = ip_control(VIPR_LCM_setPolRts, kSetRouteSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendDstPolRtToVIPR", unsigned(__LINE__));
    return;
  }
  // The route is active only when the tandem state is known and this side is the active one. An
  // unknown state counts as standby, and a standby route carries the redirect address where an
  // active one carries 0.
  const uint16_t standby = tandemStateKnown && tandemActive ? 0 : 1;
  ose::put16(sig, VIPR_LCM_polRts::kCount, 1);
  fill_route(sig, VIPR_LCM_polRts::kEntries, vs, standby,
             standby ? tandemGetRedirectAddress(l_vSwitch(), vs.vrouter) : 0);
  LOGEVT(7, "sending VIP address 0x%x to VIPR for VS %s, standby = %d", unsigned(vs.vip), vs.name.c_str(),
         int(standby));
  l_sendCtl(&sig, kSetRouteSize, dnlink->lif_peerPid());
  // Set on sending, without waiting for an answer. From now on sendVirtServiceInfoToHW sends
  // changes, and rmPolRtFromVIPR has a route to remove.
  vs.flags |= kEntityRouteInstalled;
}

void Corral::changeDstPolRtToVIPR(VirtServiceTableStruct& vs) {
  // A disabled service gets no update; its route is taken out by rmPolRtFromVIPR.
  if (!(vs.flags & kEntityEnabled) || vs.appServiceType == kAppEveryAddress || !usableDownlink(vs.vrouter)) return;
  CorralDnlink* dnlink = findVdl(vs.vrouter);
  ose::SIGNAL* sig = ip_control(VIPR_LCM_changePolRts, kSetRouteSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "changeDstPolRtToVIPR", unsigned(__LINE__));
    return;
  }
  // Standby state and redirect are worked out afresh, so a change sent after a tandem switch
  // carries the new role.
  const uint16_t standby = tandemStateKnown && tandemActive ? 0 : 1;
  fill_route(sig, VIPR_LCM_polRts::kEntries, vs, standby,
             standby ? tandemGetRedirectAddress(l_vSwitch(), vs.vrouter) : 0);
  LOGEVT(7, "changing VIP address 0x%x to VIPR for VS %s, standby = %d", unsigned(vs.vip), vs.name.c_str(),
         int(standby));
  l_sendCtl(&sig, kSetRouteSize, dnlink->lif_peerPid());
}

void Corral::rmPolRtFromVIPR(VirtServiceTableStruct& vs, uint8_t vrouter, uint32_t vip) {
  if (!(vs.flags & kEntityRouteInstalled)) return;
  // This service gives up its claim first, even if the route itself stays for another one. The
  // router and VIP come from the arguments, not from the record.
  vs.flags &= ~kEntityRouteInstalled;
  // The route belongs to the VIP within a router, not to a port, so several services can share it.
  // With two services on one VIP at ports 80 and 443, disabling the first leaves the route in
  // place and disabling the second removes it.
  for (VirtServiceTableStruct* other = findNextVirtService(0); other; other = findNextVirtService(other->index)) {
    if (other == &vs || other->vip != vip || other->vrouter != vrouter || !(other->flags & kEntityRouteInstalled))
      continue;
    LOGEVT(7, "Not removing VIP 0x%x from VIPR, in use by VS %s", unsigned(vip), other->name.c_str());
    return;
  }
  CorralDnlink* dnlink = findVdl(vrouter);
  if (!dnlink) {
    loadmod::genevent(&corral_evt_dnlnk_rm_error, unsigned(vrouter));
    return;
  }
  ose::SIGNAL* sig = ip_control(VIPR_LCM_rmPolRts, kRemoveRouteSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "rmPolRtFromVIPR", unsigned(__LINE__));
    return;
  }
  ose::put16(sig, VIPR_LCM_polRts::kCount, 1);
  // Kind and VIP are enough to name the route; they match the id that fill_route wrote when it was
  // set.
  ose::put32(sig, VIPR_LCM_polRts::kEntries, kRouteKindVip);
  ose::put32(sig, VIPR_LCM_polRts::kEntries + 4, vip);
  LOGEVT(7, "Virtual Service %s removing VIP 0x%x from VIPR", vs.name.c_str(), unsigned(vip));
  l_sendCtl(&sig, kRemoveRouteSize, dnlink->lif_peerPid());
}

}  // namespace strata
