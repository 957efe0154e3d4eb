// The status tables of virtual services, real services and service groups,
// and the counts behind them: how far a service is configured, and how many
// services are active.

#include "strata/corral/corral_status_tables.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "cairn/embmgt/em.h"
#include "hal/agent/hal_signals.h"
#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_lists.h"
#include "strata/corral/corral_objrules.h"
#include "strata/corral/corral_policies.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_ssl.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"
#include "strata/corral/corral_vsg.h"

namespace strata {

using cairn::cairn_err;

namespace {

// `vsStatus` and `opStatus`/`sgStatus`.
enum : uint32_t {
  kVsMisconfigured = 0,
  kVsActive = 1,
  kVsPending = 2,
  kVsBackup = 3,
  kVsUnavailable = 4,
  kVsDisabled = 5
};
enum : uint32_t {
  kOpInactive = 0,
  kOpActive = 1,
  kOpPending = 2,
  kOpUnavailable = 3,
  kOpDisabled = 4,
  kOpQuiescing = 5,
  kOpStandby = 6,
};
// How far a service is configured (getSGConfigStatus and its callers).
enum : uint32_t {
  kCfgDisabled = 0,
  kCfgNoPolicy = 1,
  kCfgNoRule = 2,
  kCfgNoGroup = 3,
  kCfgNoHealth = 4,
  kCfgNoRealService = 5,
  kCfgNoPool = 6,
  kCfgNoHost = 7,
  kCfgComplete = 8,
};
constexpr uint16_t kMaxVsGroupIndex = 1025;

bool isFtpData(uint32_t type) { return type == kAppFtpData || type == kAppSslFtpData; }

VirtServiceTableStruct* findVs(Corral& corral, uint32_t index) {
  return corral.virtualServices ? corral.virtualServices->entities.findEntity(uint16_t(index)) : nullptr;
}
RealServiceTableStruct* findRs(Corral& corral, uint32_t index) {
  return corral.realServices ? corral.realServices->entities.findEntity(uint16_t(index)) : nullptr;
}
ServiceGroupTableStruct* findSg(const Corral& corral, const std::string& name) {
  return corral.serviceGroups ? corral.serviceGroups->entities.findEntity(name.c_str()) : nullptr;
}
bool vsAcksPending(Corral& corral, const VirtServiceTableStruct& vs) {
  return corral.virtualServices->checkForEntityAcksPending(vs.name.c_str());
}

// A reply's counters, read only as far as it holds them.
struct Counters {
  uint64_t bytesSent = 0, bytesReceived = 0, packetsSent = 0, packetsReceived = 0;
  uint32_t opened = 0, closed = 0;
  uint32_t current() const { return opened < closed ? 0 : opened - closed; }
};
template <class Layout>
std::optional<Counters> read_counters(ose::SIGNAL* reply) {
  if (ose::sigsize(&reply) < Layout::kClosed + 4 ||
      ose::get8(reply, hal::HalHeader::kStatus) != hal::HalHeader::kStatusOk)
    return std::nullopt;
  return Counters{ose::get64(reply, Layout::kBytesOut),   ose::get64(reply, Layout::kBytesIn),
                  ose::get64(reply, Layout::kPacketsOut), ose::get64(reply, Layout::kPacketsIn),
                  ose::get32(reply, Layout::kOpened),     ose::get32(reply, Layout::kClosed)};
}

// The names of the services (FTP data services left out) that `uses`.
template <class Uses>
std::list<std::string> services_that(Corral& corral, Uses uses) {
  std::list<std::string> names;
  for (VirtServiceTableStruct* vs = corral.findNextVirtService(0); vs; vs = corral.findNextVirtService(vs->index))
    if (!isFtpData(vs->appServiceType) && uses(*vs)) names.push_back(vs->name);
  return names;
}

std::list<uint32_t> ciphers_in_use(const Corral& corral, const VirtServiceTableStruct& vs) {
  uint32_t count = 0;
  SslCipherSlots slots{};
  corral.getSSLCiphersInUse(vs, count, slots);
  return {slots.begin(), slots.begin() + count};
}

}  // namespace

// ---------------------------------------------------------------------------
// How far a service is configured

uint32_t Corral::getSGConfigStatus(VirtServiceTableStruct& vs, const ServiceGroupTableStruct* group, uint32_t status) {
  if (!group || !(group->flags & kEntityEnabled) || (group->flags & kEntityCompiling)) return status;
  status = kCfgNoHealth;
  if (!group->healthName.empty() && !shcProfileIsValid(group->healthName.c_str())) return status;
  status = kCfgNoRealService;
  auto* realms = static_cast<corralRealmConfigTable*>(realmConfigTable.get());
  for (const _corralNameList* node = group->allRs; node; node = node->next) {
    const RealServiceTableStruct* rs = realServices ? realServices->entities.findEntity(node->name.c_str()) : nullptr;
    if (!rs || !(rs->flags & kEntityEnabled)) continue;
    if (rs->encryption != 0 && !(rs->encryption == 1 && rs->sslAuth.certPresent && !rs->sslAuth.cert.empty())) continue;
    status = std::max(status, uint32_t(kCfgNoPool));
    if (!rsPIPIsValid(*rs, vs.appServiceType)) continue;
    status = std::max(status, uint32_t(kCfgNoHost));
    const HostTableStruct* host = hosts ? hosts->entities.findEntity(rs->hostName.c_str()) : nullptr;
    if (!host || !(host->flags & kEntityEnabled) || (host->flags & kEntityDeleting)) continue;
    status = kCfgComplete;
    const VrouterStruct* vr = realms ? realms->findVrouter(host->vrouterVSwitch, host->vrouter) : nullptr;
    if (vr && vr->admin) {
      vs.faultBits &= ~kFaultHostVrouter;
      return status;
    }
    vs.faultBits |= kFaultHostVrouter;
  }
  return status;
}

// Whether the group counts as health-checked for the summary and the
// operational state: it names a health check (or does not exist).
static bool groupHealthChecked(const Corral& corral, const std::string& name) {
  const ServiceGroupTableStruct* group = findSg(corral, name);
  return !group || !group->healthName.empty();
}

namespace {

// What the health checker can tell of a service: whether every group it
// forwards to is health-checked, and whether a usable policy of it serves
// sorry data only (no real servers behind it).
struct HealthView {
  bool healthChecked = true;
  bool sorryOnly = false;
};

HealthView health_of(Corral& corral, const VirtServiceTableStruct& vs) {
  HealthView view;
  if (vsIsLayer4(vs.appServiceType)) {
    view.healthChecked = groupHealthChecked(corral, vs.serviceGroup);
    return view;
  }
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = corral.findRequestPolicy(listed);
    if (!qp || !corral.qpConfigComplete(vs, *qp)) continue;
    if (corral.objectRuleExists(qp->objectRule) && qp->action != kQpForward)
      view.sorryOnly = true;
    else if (!groupHealthChecked(corral, qp->serviceGroup))
      view.healthChecked = false;
  }
  return view;
}

}  // namespace

void Corral::getVirtServiceCounts(const std::shared_ptr<VsSummaryRecord>& summary) {
  VsSummaryRecord& counts = *summary;
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    if (isFtpData(vs->appServiceType)) continue;
    ++counts.total;
    if (!(vs->flags & kEntityActive) || (vs->flags & kEntityWaiting) || !tandemActive) {
      ++counts.inactive;
      continue;
    }
    const HealthView health = health_of(*this, *vs);
    if (health.sorryOnly || !health.healthChecked) {
      ++counts.active;
      continue;
    }
    // A query of the service's state that waits already (another summary's
    // or its own get's) counts for this summary too.
    const auto waiting = shcDbWtdQueue.find(corral_queue_key(kKindVirtualService, vs->index));
    if (waiting != shcDbWtdQueue.end()) {
      waiting->second->summaries.push_back(summary);
    } else if (!sendShcDatabaseVSQuery(vs, 1)) {
      ++counts.active;
    } else if (addToWtdQueue(nullptr, kWtdVsShcState, vs->index) != cairn::CAIRN_SUCCESS) {
      LOGEVT(8, "VS Summary failure adding VS %d to WTD", int(vs->index));
      ++counts.inactive;
    } else {
      shcDbWtdQueue.at(corral_queue_key(kKindVirtualService, vs->index))->summaries.push_back(summary);
    }
  }
}

// ---------------------------------------------------------------------------
// CORRAL_dyn

cairn_err CORRAL_dynTable::get_imp() {
  const VirtServiceTableStruct* vs = findVs(corral_, name.index);
  if (!vs) return cairn::CAIRN_NO_ENTRY;
  const cairn::cairn_NamedIndex_t key = name;
  clearValues();
  set_name(key);
  if (!corral_.registeredWithHal() || hal::halapi_corral_query_vs(corral_.l_vSwitch(), vs->index, corral_.halPid()))
    return cairn::CAIRN_SUCCESS;
  ose::SIGNAL* request = takeRequest();
  if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdVsCounters, vs->index)) sendResponse(&request, rc);
  return cairn::CAIRN_PENDING_RESPONSE;
}

void CORRAL_dynTable::VS_dynComplete(ose::SIGNAL* reply) {
  wtdQueueStruct* waiting = waitingGet(reply);
  if (!waiting) return;
  const auto index = uint16_t(waiting->index);
  // Out of the queue before the answer goes: answering lets other signals
  // be handled.
  ose::SIGNAL* request = std::exchange(waiting->request, nullptr);
  corral_.removeVSWtd(index);
  const VirtServiceTableStruct* vs = findVs(corral_, index);
  const std::optional<Counters> counters = read_counters<hal::HalCorralVirtualServiceQuerySig>(reply);
  auto control = ftpControls_.extract(index);
  if (!vs) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  if (!counters) return (void)sendResponse(&request, cairn::CAIRN_SUCCESS);
  const Counters& c = *counters;
  if (vs->appServiceType == kAppFtp || vs->appServiceType == kAppSslFtp) {
    const VirtServiceTableStruct* data = findVs(corral_, vs->ftpDataVs);
    if (!data || !vs->ftpDataVs) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
    ftpControls_[data->index] = {index,           vs->name,      c.bytesSent,
                                 c.bytesReceived, c.packetsSent, c.packetsReceived,
                                 c.opened,        c.closed,      c.opened - c.closed};
    if (hal::halapi_corral_query_vs(corral_.l_vSwitch(), data->index, corral_.halPid())) {
      ftpControls_.erase(data->index);
      return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
    }
    if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdVsCounters, data->index)) {
      ftpControls_.erase(data->index);
      sendResponse(&request, rc);
    }
    return;
  }
  if (!control.empty()) {
    // The data service's reply: the sums, under the control's key.
    const FtpControlCounters& s = control.mapped();
    set_name(cairn::cairn_NamedIndex_t(s.control, s.name.c_str()));
    set_bytesSent(s.bytesSent + c.bytesSent);
    set_packetsSent(uint32_t(s.packetsSent + c.packetsSent));
    set_bytesReceived(s.bytesReceived + c.bytesReceived);
    set_packetsReceived(uint32_t(s.packetsReceived + c.packetsReceived));
    set_openSessions(s.opened + c.opened);
    set_closedSessions(s.closed + c.closed);
    set_currentSessions(s.current + c.opened - c.closed);
    return (void)sendResponse(&request, cairn::CAIRN_SUCCESS);
  }
  if (vs->appServiceType != kAppTdlb && vs->appServiceType != 8) {
    set_bytesSent(c.bytesSent);
    set_packetsSent(uint32_t(c.packetsSent));
  }
  set_bytesReceived(c.bytesReceived);
  set_packetsReceived(uint32_t(c.packetsReceived));
  set_openSessions(c.opened);
  set_closedSessions(c.closed);
  set_currentSessions(c.current());
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

// ---------------------------------------------------------------------------
// CORRAL_oper

void CORRAL_operTable::operational(uint32_t status, const char* message) {
  set_OperStatus(status);
  set_OperMessage(message);
}

cairn_err CORRAL_operTable::get_imp() {
  VirtServiceTableStruct* vs = findVs(corral_, name.index);
  if (!vs) return cairn::CAIRN_NO_ENTRY;
  const cairn::cairn_NamedIndex_t key = name;
  clearValues();
  set_name(key);
  if (vsIsSSLEnabled(vs->appServiceType)) set_sslCiphersInUse(ciphers_in_use(corral_, *vs));
  const VsGroupTableStruct* group = vs->groupId <= kMaxVsGroupIndex && corral_.vsGroups
                                        ? corral_.vsGroups->entities.findEntity(vs->groupId)
                                        : nullptr;
  if (group) set_vsGroup(cairn::cairn_NamedIndex_t(group->index, group->name.c_str()));
  if (!(vs->flags & kEntityActive)) {
    notActive(*vs);
    return cairn::CAIRN_SUCCESS;
  }
  if (vsIsTerminatedType(vs->appServiceType)) set_functionCard(group ? group->engine.slot : vs->engine.slot);
  return active(*vs);
}

namespace {

// How far a service is configured, and what a layer-7 service's policies
// lack on the way.
struct ConfigStatus {
  uint32_t code = kCfgDisabled;
  bool cookieMissing = false, sorryMissing = false;
};

// The request policies in list order, up to the first that is usable.
ConfigStatus layer7_status(Corral& corral, VirtServiceTableStruct& vs) {
  ConfigStatus status{kCfgNoPolicy};
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = corral.findRequestPolicy(listed);
    if (!qp) {
      status.code = kCfgNoPolicy;
      continue;
    }
    status.code = kCfgNoRule;
    if (!corral.objectRuleExists(qp->objectRule)) break;
    status.code = kCfgNoGroup;
    if (qp->persistType == kPersistSwitchCookie &&
        !(corral.cookieProfiles && corral.cookieProfiles->entities.findEntity(qp->cookiePersist.c_str()))) {
      status.cookieMissing = true;
      break;
    }
    if (qp->action == kQpForward) {
      status.code = corral.getSGConfigStatus(vs, findSg(corral, qp->serviceGroup), status.code);
      if (status.code == kCfgComplete) break;
    } else if (corral.sorryDataExists(qp->sorryData)) {
      status.code = kCfgComplete;
      break;
    } else {
      status.sorryMissing = true;
    }
  }
  return status;
}

ConfigStatus config_status(Corral& corral, VirtServiceTableStruct& vs) {
  if (!(vs.flags & kEntityEnabled)) return {};
  if (vsIsLayer4(vs.appServiceType))
    return {corral.getSGConfigStatus(vs, findSg(corral, vs.serviceGroup), kCfgNoPolicy)};
  return layer7_status(corral, vs);
}

// What an incomplete service lacks.
const char* missing_message(const VirtServiceTableStruct& vs, const ConfigStatus& status) {
  switch (status.code) {
    case kCfgDisabled: return vs.quiescing ? "Virtual Service disabled after delay" : "Virtual Service disabled";
    case kCfgNoPolicy:
      return vsIsLayer4(vs.appServiceType) ? "Service Group not configured" : "Request Policy not configured";
    case kCfgNoRule: return "Object Rule not configured";
    case kCfgNoGroup:
      return status.cookieMissing  ? "Cookie Persistence not configured"
             : status.sorryMissing ? "Sorry Data not configured"
                                   : "Service Group not configured";
    case kCfgNoHealth: return "Health Check profile not configured";
    case kCfgNoRealService: return "Real Service not configured";
    case kCfgNoPool: return "Proxy IP Pool not configured";
    case kCfgNoHost: return "Host not configured";
    default: return nullptr;
  }
}

// Why the key manager gave an SSL service no key.
const char* key_message(uint32_t result) {
  switch (result) {
    case 3: return "TESSERA keypair does not contain private key";
    case 4: return "TESSERA keypair does not contain public key or certificate";
    case 14: return "TESSERA keypair is DSA, SSL requires RSA";
    case 15: return "TESSERA keypair is not a certified keypair";
    default: return "SSL certificate unavailable";
  }
}

// The first fault of a complete service, in their order.
const char* fault_message(const Corral& corral, uint8_t faults) {
  static const std::pair<uint8_t, const char*> kFaults[] = {
      {kFaultHalUnavailable, "H/W Config error"},
      {kFaultCompile, "Object rule compilation error"},
      {kFaultVrouterUnknown, "Invalid vRouter"},
      {kFaultVrouterDisabled, "Disabled vRouter"},
      {kFaultHostVrouter, "Default Host vRouter not configured or disabled"},
      {kFaultVswitchDisabled, "vSwitch Disabled"},
  };
  for (const auto& [bit, text] : kFaults)
    if (faults & bit) return text;
  if (!(faults & kFaultNoEngine)) return "Configuration error";
  if (!corral.serviceEngineExists()) return "SE Bandwidth not configured";
  if (!corral.hwSupportsSsl()) return "SSL not supported on this hardware";
  return "Configuration error";
}

}  // namespace

void CORRAL_operTable::notActive(const VirtServiceTableStruct& vs) {
  // The configuration walk notes a host's disabled vRouter in the faults.
  VirtServiceTableStruct& record = const_cast<VirtServiceTableStruct&>(vs);
  const bool enabled = vs.flags & kEntityEnabled;
  set_OperStatus(!enabled ? kVsDisabled : vsAcksPending(corral_, vs) ? kVsPending : kVsMisconfigured);
  const ConfigStatus status = config_status(corral_, record);
  if (const char* missing = missing_message(vs, status))
    set_OperMessage(missing);
  else if (vsIsSSLEnabled(vs.appServiceType) && !vs.keys.present)
    set_OperMessage(key_message(vs.keys.result));
  else
    set_OperMessage(fault_message(corral_, vs.faultBits));
}

cairn_err CORRAL_operTable::active(const VirtServiceTableStruct& vs) {
  if (vsAcksPending(corral_, vs)) {
    operational(kVsPending, "Operational - Pending");
    return cairn::CAIRN_SUCCESS;
  }
  if (!corral_.tandemActive) {
    operational(kVsBackup, "TANDEM Backup");
    set_tandemRedirectAddress(corral_.tandemGetRedirectAddress(corral_.l_vSwitch(), vs.vrouter));
    return cairn::CAIRN_SUCCESS;
  }
  bool realServers = vsIsLayer4(vs.appServiceType);
  for (const std::string& listed : vs.reqPolicies) {
    const ReqPolicyTableStruct* qp = corral_.findRequestPolicy(listed);
    realServers = realServers || (qp && corral_.qpConfigComplete(vs, *qp) && findSg(corral_, qp->serviceGroup));
  }
  set_totalRealServices(0);
  set_activeRealServices(0);
  if (!realServers) {
    operational(kVsActive, "Operational");
    return cairn::CAIRN_SUCCESS;
  }
  if (!corral_.sendShcDatabaseVSQuery(&vs, 0)) {
    operational(kVsActive, "Operational; Real Server status not available");
    return cairn::CAIRN_SUCCESS;
  }
  Parked& kept = parked_[vs.index];
  kept = {};
  if (isPresent(vsGroup_fx)) kept.group = uint16_t(vsGroup.index);
  if (isPresent(functionCard_fx)) kept.functionCard = functionCard;
  if (isPresent(sslCiphersInUse_fx)) kept.ciphers = sslCiphersInUse;
  ose::SIGNAL* request = takeRequest();
  if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdVsShcState, vs.index)) {
    parked_.erase(vs.index);
    sendResponse(&request, rc);
  }
  return cairn::CAIRN_PENDING_RESPONSE;
}

void CORRAL_operTable::VS_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read) {
  const auto index = uint16_t(entry.index);
  auto kept = parked_.extract(index);
  ose::SIGNAL* request = std::exchange(entry.request, nullptr);
  const VirtServiceTableStruct* vs = findVs(corral_, index);
  clearValues();
  if (!vs) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  set_name(cairn::cairn_NamedIndex_t(vs->index, vs->name.c_str()));
  const HealthView health = health_of(corral_, *vs);
  if (!health.sorryOnly && !health.healthChecked)
    operational(kVsActive, "Operational; Server Health Checking not configured on all ServiceGroups");
  else if (health.sorryOnly || read.active)
    operational(kVsActive, "Operational");
  else
    operational(kVsUnavailable, "All RealServices are Down");
  set_totalRealServices(read.servers);
  set_activeRealServices(read.active);
  if (!kept.empty()) {
    const Parked& p = kept.mapped();
    const VsGroupTableStruct* group =
        p.group && corral_.vsGroups ? corral_.vsGroups->entities.findEntity(*p.group) : nullptr;
    if (group) set_vsGroup(cairn::cairn_NamedIndex_t(group->index, group->name.c_str()));
    if (p.functionCard) set_functionCard(*p.functionCard);
    if (p.ciphers) set_sslCiphersInUse(*p.ciphers);
  }
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

// ---------------------------------------------------------------------------
// CORRAL_SSL_Key, VS_Summary

cairn_err CORRAL_SSL_KeyTable::get_imp() {
  const VirtServiceTableStruct* vs = findVs(corral_, name.index);
  return vs && vsIsSSLEnabled(vs->appServiceType) ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
}

VsSummaryRecord::~VsSummaryRecord() {
  if (!request) return;
  // Entries dropped without their answer (the database gone, a time-out).
  inactive = total - active;
  answer();
}

void VsSummaryRecord::count(bool up) {
  ++(up ? active : inactive);
  if (request && active + inactive >= total) answer();
}

void VsSummaryRecord::fail() {
  if (request) cairn::em_sendResponse(corral.l_emHandle(), &request, cairn::CAIRN_NO_ENTRY);
  request = nullptr;
}

void VsSummaryRecord::answer() {
  if (auto* table = static_cast<VS_SummaryTable*>(corral.vsSummaryTable.get()))
    table->respond(*this);
  else
    cairn::em_sendResponse(corral.l_emHandle(), &request, cairn::CAIRN_NO_ENTRY);
}

void VS_SummaryTable::respond(VsSummaryRecord& summary) {
  clearValues();
  set_totalVirtualServices(summary.total);
  set_activeVirtualServices(summary.active);
  set_inactiveVirtualServices(summary.inactive);
  ose::SIGNAL* request = std::exchange(summary.request, nullptr);
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

cairn_err VS_SummaryTable::get_imp() {
  // A vSwitch without virtual services has no summary to show: the front
  // ends say that there are none.
  if (!corral_.findNextVirtService(0)) return cairn::CAIRN_NO_ENTRY;
  auto summary = std::make_shared<VsSummaryRecord>(corral_, takeRequest());
  corral_.getVirtServiceCounts(summary);
  // Counted at once: answered now. Otherwise the waiting entries hold the
  // summary, and the last answer (or the last entry to go) answers it.
  if (summary->active + summary->inactive >= summary->total) respond(*summary);
  return cairn::CAIRN_PENDING_RESPONSE;
}

// ---------------------------------------------------------------------------
// RS_dyn, RS_oper, RS_SSL_Key

cairn_err RS_dynTable::get_imp() {
  const RealServiceTableStruct* rs = findRs(corral_, name.index);
  if (!rs) return cairn::CAIRN_NO_ENTRY;
  const cairn::cairn_NamedIndex_t key = name;
  clearValues();
  set_name(key);
  if (!corral_.registeredWithHal() || hal::halapi_corral_query_rs(corral_.l_vSwitch(), rs->index, corral_.halPid())) {
    set_bytesSent(0);
    set_bytesReceived(0);
    set_packetsSent(0);
    set_packetsReceived(0);
    return cairn::CAIRN_SUCCESS;
  }
  ose::SIGNAL* request = takeRequest();
  if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdRsCounters, rs->index)) sendResponse(&request, rc);
  return cairn::CAIRN_PENDING_RESPONSE;
}

void RS_dynTable::RS_dynComplete(ose::SIGNAL* reply) {
  wtdQueueStruct* waiting = waitingGet(reply);
  if (!waiting) return;
  const auto index = uint16_t(waiting->index);
  ose::SIGNAL* request = std::exchange(waiting->request, nullptr);
  corral_.removeRSWtd(index);
  if (!findRs(corral_, index)) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  if (const std::optional<Counters> c = read_counters<hal::HalCorralRealServiceQuerySig>(reply)) {
    set_bytesSent(c->bytesSent);
    set_bytesReceived(c->bytesReceived);
    set_packetsSent(uint32_t(c->packetsSent));
    set_packetsReceived(uint32_t(c->packetsReceived));
    set_openSessions(c->opened);
    set_closedSessions(c->closed);
    set_currentSessions(c->current());
  }
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

cairn_err RS_operTable::get_imp() {
  const RealServiceTableStruct* rs = findRs(corral_, name.index);
  if (!rs) return cairn::CAIRN_NO_ENTRY;
  const cairn::cairn_NamedIndex_t key = name;
  clearValues();
  set_name(key);
  set_virtualService(services_that(
      corral_, [&](const VirtServiceTableStruct& vs) { return corral_.vsUsesRealService(vs, rs->name.c_str()); }));
  const HostTableStruct* host = corral_.hosts ? corral_.hosts->entities.findEntity(rs->hostName.c_str()) : nullptr;
  if (!corral_.tandemActive && host)
    set_tandemRedirectAddress(corral_.tandemGetRedirectAddress(host->vrouterVSwitch, host->vrouter));
  const bool pending = corral_.realServices->checkForEntityAcksPending(rs->name.c_str());
  if (!(rs->flags & kEntityEnabled)) {
    set_operStatus(rs->quiescing ? kOpQuiescing : kOpDisabled);
  } else if (pending) {
    set_operStatus(kOpPending);
  } else if (!(rs->flags & kEntityActive)) {
    set_operStatus(kOpInactive);
  } else if (!corral_.sendShcDatabaseRSQuery(rs)) {
    set_operStatus(kOpActive);
  } else {
    std::optional<uint32_t> redirect;
    if (isPresent(tandemRedirectAddress_fx)) redirect = tandemRedirectAddress;
    parked_[rs->index] = {virtualService, redirect};
    ose::SIGNAL* request = takeRequest();
    if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdRsShcState, rs->index)) {
      parked_.erase(rs->index);
      sendResponse(&request, rc);
    }
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  return cairn::CAIRN_SUCCESS;
}

void RS_operTable::RS_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read) {
  const auto index = uint16_t(entry.index);
  auto kept = parked_.extract(index);
  ose::SIGNAL* request = std::exchange(entry.request, nullptr);
  const RealServiceTableStruct* rs = findRs(corral_, index);
  clearValues();
  if (!rs) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  set_name(cairn::cairn_NamedIndex_t(rs->index, rs->name.c_str()));
  set_operStatus(read.up ? kOpActive : read.outOfService ? kOpStandby : kOpUnavailable);
  if (!kept.empty()) {
    set_virtualService(kept.mapped().first);
    if (kept.mapped().second) set_tandemRedirectAddress(*kept.mapped().second);
  }
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

cairn_err RS_SSL_KeyTable::get_imp() {
  const RealServiceTableStruct* rs = findRs(corral_, name.index);
  return rs && rs->encryption == 1 ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
}

// ---------------------------------------------------------------------------
// SG_dynTable

cairn_err SG_dynTableTable::next_imp() {
  corral_.LOGEVT(8, "SG_dynTableTable::next_imp() was called (shouldn't happen)");
  return cairn::CAIRN_NO_ENTRY;
}

cairn_err SG_dynTableTable::get_imp() {
  const ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(uint16_t(name.index)) : nullptr;
  if (!group) return cairn::CAIRN_NO_ENTRY;
  const cairn::cairn_NamedIndex_t key = name;
  clearValues();
  set_name(key);
  set_virtualService(services_that(
      corral_, [&](const VirtServiceTableStruct& vs) { return corral_.vsUsesServiceGroup(vs, group->name); }));
  const bool pending = corral_.serviceGroups->checkForEntityAcksPending(group->name.c_str());
  if (!(group->flags & kEntityEnabled)) {
    set_OperStatus(kOpDisabled);
  } else if (pending) {
    set_OperStatus(kOpPending);
  } else if (!(group->flags & kEntityActive)) {
    set_OperStatus(kOpInactive);
  } else if (!corral_.sendShcDatabaseSGQuery(group, 0)) {
    set_OperStatus(kOpActive);
    std::list<std::string> up;
    for (const _corralNameList* node = group->allRs; node; node = node->next)
      if (const RealServiceTableStruct* rs = corral_.realServices->entities.findEntity(node->name.c_str());
          rs && (rs->flags & kEntityActive))
        up.push_back(rs->name);
    set_realServices(up);
  } else {
    parked_[group->index] = virtualService;
    ose::SIGNAL* request = takeRequest();
    if (const cairn_err rc = corral_.addToWtdQueue(request, kWtdSgShcState, group->index)) {
      parked_.erase(group->index);
      sendResponse(&request, rc);
    }
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  return cairn::CAIRN_SUCCESS;
}

void SG_dynTableTable::SG_ShcDbQueryComplete(wtdQueueStruct& entry, const Corral::ShcAnswer& read) {
  const auto index = uint16_t(entry.index);
  auto kept = parked_.extract(index);
  ose::SIGNAL* request = std::exchange(entry.request, nullptr);
  const ServiceGroupTableStruct* group =
      corral_.serviceGroups ? corral_.serviceGroups->entities.findEntity(index) : nullptr;
  clearValues();
  if (!group) return (void)sendResponse(&request, cairn::CAIRN_NO_ENTRY);
  set_name(cairn::cairn_NamedIndex_t(group->index, group->name.c_str()));
  uint32_t quiescing = 0;
  std::list<std::string> up;
  for (const _corralNameList* node = group->allRs; node; node = node->next) {
    const RealServiceTableStruct* rs = corral_.realServices->entities.findEntity(node->name.c_str());
    if (!rs) continue;
    if (rs->quiescing)
      ++quiescing;
    else if (std::find(read.activeRs.begin(), read.activeRs.end(), rs->index) != read.activeRs.end())
      up.push_back(rs->name);
  }
  set_OperStatus(read.active > quiescing ? kOpActive : quiescing ? kOpQuiescing : kOpUnavailable);
  set_realServices(up);
  if (!kept.empty()) set_virtualService(kept.mapped());
  sendResponse(&request, cairn::CAIRN_SUCCESS);
}

// ---------------------------------------------------------------------------
// The replies

bool handleStatusCounters(Corral& corral, ose::SIGNAL* sig, const std::function<bool()>& fromAgent) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const bool vsReply = number == hal::HalCorralVirtualServiceQuerySig::kNumber + 1;
  if (!vsReply && number != hal::HalCorralRealServiceQuerySig::kNumber + 1) return false;
  if (!fromAgent()) return true;
  if (vsReply) {
    if (auto* table = static_cast<CORRAL_dynTable*>(corral.vsDynTable.get())) table->VS_dynComplete(sig);
  } else if (auto* table = static_cast<RS_dynTable*>(corral.rsDynTable.get())) {
    table->RS_dynComplete(sig);
  }
  return true;
}

bool completeStatusShc(Corral& corral, wtdQueueStruct& entry, ose::SIGNAL* answer, const Corral::ShcAnswer& read) {
  switch (ose::get32(answer, 0)) {
    case 0xc1d: {
      const bool exists = findVs(corral, entry.index) != nullptr;
      for (const std::shared_ptr<VsSummaryRecord>& summary : entry.summaries) {
        if (exists)
          summary->count(read.active > 0);
        else
          summary->fail();
      }
      if (!entry.request) return true;  // the summaries' own query
      if (auto* table = static_cast<CORRAL_operTable*>(corral.vsOperTable.get())) {
        table->VS_ShcDbQueryComplete(entry, read);
        return true;
      }
      return false;
    }
    case 0xc1f:
      if (auto* table = static_cast<SG_dynTableTable*>(corral.sgDynTable.get())) {
        table->SG_ShcDbQueryComplete(entry, read);
        return true;
      }
      return false;
    case 0xc21:
      if (auto* table = static_cast<RS_operTable*>(corral.rsOperTable.get())) {
        table->RS_ShcDbQueryComplete(entry, read);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace strata
