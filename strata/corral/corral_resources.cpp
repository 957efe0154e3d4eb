// The vRouters of every vSwitch and the state of this vSwitch, as the
// provisioning component's rows tell them, and the reconfiguration of the
// objects that use them.

#include "strata/corral/corral_resources.h"

#include <cstring>
#include <string>

#include "cairn/embmgt/em.h"
#include "hal/api/hal_corral_api.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_host.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_snat.h"
#include "strata/corral/corral_vs.h"
#include "utils/platinfo.h"

namespace strata {

namespace {

constexpr uint32_t kAdminEnabled = 1, kAdminDisabled = 3;
// The names' lengths: a vSwitch's as the full name takes it, the full name.
constexpr size_t kVswitchNameMax = 63, kFullNameMax = 128;

}  // namespace

// ---------------------------------------------------------------------------
// Service engines

corralServiceEngineBandwidthResourceTable::corralServiceEngineBandwidthResourceTable(Corral& corral)
    : serviceEngineBandwidthResourceBaseTable(corral.l_agent(), cairn::OBSERVER, 0xFE00), corral_(corral) {}

ServiceEngine* corralServiceEngineBandwidthResourceTable::findServiceEngine(uint32_t k) {
  auto it = engines_.find(k);
  return it == engines_.end() ? nullptr : &it->second;
}

namespace {

// Whether the card in `slot` terminates SSL, as its platform record says.
uint8_t ssl_capable(Corral& corral, uint32_t slot, uint32_t engine) {
  const uint8_t* info = utils::platGetInfoForSlot(slot, 0);
  if (!info) {
    corral.LOGEVT(7, "could not get platInfo for %d %d", int(slot), int(engine));
    return 0;
  }
  if (utils::platHasFeature(info, 1)) {
    corral.LOGEVT(7, "service engine %d %d SUPPORTS SSL", int(slot), int(engine));
    return 1;
  }
  corral.LOGEVT(7, "service engine %d %d DOES NOT support SSL", int(slot), int(engine));
  return 0;
}

}  // namespace

cairn::cairn_err corralServiceEngineBandwidthResourceTable::create_imp() {
  if (!ownRow()) return cairn::CAIRN_SUCCESS;
  ServiceEngine record{slotIndex, 0, 0, ssl_capable(corral_, slotIndex, 0)};
  if (!engines_.try_emplace(key(record.slot, record.engine), record).second) {
    loadmod::genevent(&corral_evt_se_config_failed, "Duplicate service engine create attempt");
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  corral_.LOGEVT(7, "adding service engine %d %d", int(record.slot), int(record.engine));
  loadmod::genevent(&corral_evt_config_success, "Service Engine", "SE", unsigned(corral_.l_vSwitch()));
  // The enabled virtual services that are not active are configured again
  // here once their table exists.
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralServiceEngineBandwidthResourceTable::remove_imp() {
  if (!ownRow()) return cairn::CAIRN_SUCCESS;
  auto it = engines_.find(key(slotIndex, 0));
  if (it == engines_.end()) {
    loadmod::genevent(&corral_evt_se_config_failed, "Cannot find ServiceEngine to remove");
    return cairn::CAIRN_NO_ENTRY;
  }
  loadmod::genevent(&corral_evt_remove_success, "Service Engine", unsigned(corral_.l_vSwitch()));
  corral_.LOGEVT(7, "removing service engine %d %d", int(it->second.slot), int(it->second.engine));
  engines_.erase(it);
  // The services and groups on the engine are configured again here once
  // their tables exist.
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralServiceEngineBandwidthResourceTable::modify_imp() {
  if (!ownRow() || findServiceEngine(key(slotIndex, 0))) return cairn::CAIRN_SUCCESS;
  loadmod::genevent(&corral_evt_se_config_failed, "Cannot find ServiceEngine");
  return cairn::CAIRN_NO_ENTRY;
}

namespace {

corralServiceEngineBandwidthResourceTable* engines_of(const Corral& corral) {
  return static_cast<corralServiceEngineBandwidthResourceTable*>(corral.seBandwidthTable.get());
}

}  // namespace

bool Corral::serviceEngineExists() const { return engines_of(*this) && !engines_of(*this)->engines().empty(); }

bool Corral::hwSupportsSsl() const { return getServiceEngineByAllocation(true) != nullptr; }

ServiceEngine* Corral::getServiceEngineByAllocation(bool needsSsl) const {
  if (!engines_of(*this)) return nullptr;
  ServiceEngine* best = nullptr;
  for (const auto& [key, engine] : engines_of(*this)->engines()) {
    if (needsSsl && !engine.sslCapable) continue;
    if (!best || engine.users < best->users) best = const_cast<ServiceEngine*>(&engine);
  }
  return best;
}

ServiceEngine* Corral::getServiceEngineForGroup() const {
  if (!engines_of(*this) || engines_of(*this)->engines().empty()) return nullptr;
  if (ServiceEngine* ssl = getServiceEngineByAllocation(true)) return ssl;
  return const_cast<ServiceEngine*>(&engines_of(*this)->engines().rbegin()->second);
}

CorralEnginePair Corral::addToServiceEngine(ServiceEngine* engine) {
  if (engine) {
    ++engine->users;
    LOGEVT(7, "assigning to TTE slot %d, engine %d", int(engine->slot), int(engine->engine));
    return {uint16_t(engine->slot), uint16_t(engine->engine)};
  }
  const CorralEnginePair fallback{uint16_t(hal::halapi_corral_fake_out() ? 0 : 1), 0};
  LOGEVT(7, "using TTE slot %d, engine %d by default", int(fallback.slot), 0);
  return fallback;
}

namespace {

// The engine of `pair` when it exists and has users.
ServiceEngine* used_engine(const Corral& corral, const CorralEnginePair& pair) {
  corralServiceEngineBandwidthResourceTable* table = engines_of(corral);
  ServiceEngine* engine = table ? table->findServiceEngine(uint32_t(pair.slot) << 16 | pair.engine) : nullptr;
  return engine && engine->users ? engine : nullptr;
}

}  // namespace

bool Corral::removeFromServiceEngine(const CorralEnginePair& pair, const char* name, bool activeTerminated) {
  if (!activeTerminated) return true;
  if (ServiceEngine* engine = used_engine(*this, pair)) {
    LOGEVT(7, "removing vs %s from TTE slot %d, engine %d", name, int(pair.slot), int(pair.engine));
    --engine->users;
  }
  return true;
}

bool Corral::removeGroupFromServiceEngine(CorralEnginePair& pair, const char* name) {
  if (pair == CorralEnginePair{}) return true;
  if (ServiceEngine* engine = used_engine(*this, pair)) {
    LOGEVT(7, "removing VS Group %s from TTE slot %d, engine %d", name, int(pair.slot), int(pair.engine));
    --engine->users;
  }
  pair = {};
  return true;
}

// ---------------------------------------------------------------------------
// vRouters

corralRealmConfigTable::corralRealmConfigTable(Corral& corral)
    : realmConfigBaseTable(corral.l_agent(), cairn::OBSERVER, 0xFE00), corral_(corral) {}

VrouterStruct* corralRealmConfigTable::findVrouter(uint32_t vSwitch, uint32_t vRouter) {
  auto it = vrouters_.find(key(vSwitch, vRouter));
  return it == vrouters_.end() ? nullptr : &it->second;
}

bool corralRealmConfigTable::validKey() const {
  return isPresent(realmName_fx) && realmName.index >= 3 && realmName.index <= 254;
}

bool corralRealmConfigTable::ownDefault() const {
  return getSubscriber() == corral_.l_vSwitch() && realmName.name() && std::strcmp(realmName.name(), "default") == 0;
}

cairn::cairn_err corralRealmConfigTable::create_imp() {
  if (!validKey()) return cairn::CAIRN_INVALID_FIELD;
  VrouterStruct record{getSubscriber(), realmName.index,
                       uint8_t(isPresent(adminState_fx) && adminState == kAdminEnabled ? 1 : 0)};
  const char* name = realmName.name() ? realmName.name() : "";
  auto [it, added] = vrouters_.try_emplace(key(record.vSwitch, record.vRouter), record);
  if (!added) {
    corral_.LOGEVT(4, "Duplicate vrouter %d %d create attempt", int(record.vSwitch), int(record.vRouter));
    return cairn::CAIRN_DUPLICATE_ENTRY;
  }
  corral_.LOGEVT(7, "adding vrouter %d %d", int(record.vSwitch), int(record.vRouter));
  loadmod::genevent(&corral_evt_config_success, "Vrouter", name, unsigned(corral_.l_vSwitch()));
  if (ownDefault()) {
    corral_.defaultVrouter = uint8_t(record.vRouter);
    corral_.defaultVrouterAdmin = record.admin;
    corral_.LOGEVT(7, "Default vrouter set to %s %d, admin=%d", name, int(record.vRouter), int(record.admin));
  }
  corral_.checkVrouter(it->second, name);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralRealmConfigTable::remove_imp() {
  if (!validKey()) return cairn::CAIRN_INVALID_FIELD;
  if (ownDefault()) {
    corral_.defaultVrouter = 0;
    corral_.LOGEVT(7, "Default vrouter removed");
  }
  auto it = vrouters_.find(key(getSubscriber(), realmName.index));
  if (it == vrouters_.end()) return cairn::CAIRN_SUCCESS;
  // Its users are reconfigured against a disabled vRouter before it goes.
  it->second.admin = 0;
  corral_.checkVrouter(it->second, realmName.name() ? realmName.name() : "");
  corral_.LOGEVT(7, "removing vrouter %d %d", int(it->second.vSwitch), int(it->second.vRouter));
  vrouters_.erase(it);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralRealmConfigTable::modify_imp() {
  if (!validKey()) return cairn::CAIRN_INVALID_FIELD;
  VrouterStruct* record = findVrouter(getSubscriber(), realmName.index);
  if (!record) {
    corral_.LOGEVT(4, "Cannot find vrouter %d %d to modify", int(getSubscriber()), int(realmName.index));
    return cairn::CAIRN_NO_ENTRY;
  }
  const uint8_t old = record->admin;
  // A modify without the state leaves it as it is.
  if (isPresent(adminState_fx)) record->admin = adminState == kAdminEnabled ? 1 : 0;
  const char* name = realmName.name() ? realmName.name() : "";
  if (ownDefault()) {
    corral_.defaultVrouter = uint8_t(record->vRouter);
    corral_.LOGEVT(7, "Default vrouter modified to %s %d, admin=%d", name, int(record->vRouter), int(record->admin));
    corral_.defaultVrouterAdmin = record->admin;
  }
  if (record->admin != old) corral_.checkVrouter(*record, name);
  return cairn::CAIRN_SUCCESS;
}

std::optional<std::string> Corral::vswitchName(uint32_t vSwitch) {
  char name[64] = {};
  const cairn::cairn_err rc = cairn::em_resolveIndex(l_agent()->brokerPid(), "subscriberConfig", vSwitch, 0, name);
  if (rc != cairn::CAIRN_SUCCESS) {
    loadmod::genevent(&corral_evt_cairn_em_resolve_failed, unsigned(vSwitch), unsigned(rc));
    return std::nullopt;
  }
  return std::string(name, strnlen(name, kVswitchNameMax));
}

bool Corral::checkVrouter(const VrouterStruct& record, const char* vrouterName) {
  std::optional<std::string> full = vswitchName(record.vSwitch);
  if (!full) return false;
  *full += ':';
  *full += vrouterName;
  if (full->size() > kFullNameMax) full->resize(kFullNameMax);
  LOGEVT(7, "checking if vrouter %s %d used by entities", full->c_str(), int(record.vRouter));
  // The tables that name vRouters, in the order their users need them: a
  // service configured before its vRouter came (a restart's replay) is
  // configured again now. Dynamic NAT entries keep their own vRouter.
  if (virtualServices)
    for (const auto& [index, vs] : virtualServices->entities.records()) {
      if (vs->vrouterName != *full) continue;
      LOGEVT(7, "Found vs %s using vrouter", vs->name.c_str());
      vs->vrouter = uint8_t(record.vRouter);
      vs->vrouterVSwitch = uint16_t(record.vSwitch);
      virtualServices->configureEntity(vs);
    }
  if (staticNats)
    for (const auto& [index, entry] : staticNats->entities.records())
      if (entry->natVrouterName == *full) checkStaticNatVrouter(*entry, record.admin != 0);
  if (hosts) hosts->useVrouter(record, *full);
  reconfigureServicesOfHostsIn(*full);
  if (proxyIpPools)
    for (const auto& [index, pool] : proxyIpPools->entities.records()) {
      if (pool->vrouterName != *full) continue;
      LOGEVT(7, "setting Proxy IP pool vrouter to %d, adminState = %d", int(record.vRouter), int(record.admin));
      pool->vrouter = uint8_t(record.vRouter);
      if (record.admin) {
        LOGEVT(7, "enabling Proxy IP pool %d", int(pool->index));
        sendProxyIPPoolAdd(*pool, true, false, true);
      } else {
        LOGEVT(7, "disabling Proxy IP pool %d due to vrouter disable", int(pool->index));
        sendProxyIPPoolDelete(*pool);
      }
    }
  return true;
}

void Corral::reconfigureServicesOfHostsIn(const std::string& vrouterName) {
  if (!realServices || !virtualServices || !hosts) return;
  for (const auto& [index, rs] : realServices->entities.records()) {
    const HostTableStruct* host = hosts->entities.findEntity(rs->hostName.c_str());
    if (!host || host->vrouterName != vrouterName) continue;
    for (const auto& [vsIndex, vs] : virtualServices->entities.records()) {
      if (!vsUsesRealService(*vs, rs->name.c_str())) continue;
      LOGEVT(7, "Found rs %s in vs %s using vrouter", rs->name.c_str(), vs->name.c_str());
      if (!virtualServices->checkForEntityAcksPending(vs->name.c_str())) virtualServices->configureEntity(vs);
    }
  }
}

cairn::cairn_NamedIndex_t Corral::resolveVrouter(const std::string& fullName) {
  const size_t colon = fullName.find(':');
  uint32_t vSwitch = 0, vRouter = 0;
  const ose::PROCESS broker = l_agent()->brokerPid();
  const bool known = colon != std::string::npos &&
                     cairn::em_resolveName(broker, "subscriberConfig", fullName.substr(0, colon).c_str(), 0,
                                           &vSwitch) == cairn::CAIRN_SUCCESS &&
                     cairn::em_resolveName(broker, "realmConfig", fullName.substr(colon + 1).c_str(), vSwitch << 8,
                                           &vRouter) == cairn::CAIRN_SUCCESS;
  return {known ? (vSwitch << 8) | (vRouter & 0xFF) : cairn::cairn_NamedIndex_t::kNoIndex, fullName.c_str()};
}

cairn::cairn_NamedIndex_t Corral::vrouterOf(const cairn::cairn_NamedIndex_t& named) {
  if (named.index != cairn::cairn_NamedIndex_t::kNoIndex || !named.name() || !*named.name()) return named;
  return resolveVrouter(named.name());
}

std::optional<std::string> Corral::getDefaultVrouterName() {
  std::optional<std::string> name = vswitchName(l_vSwitch());
  if (!name) return std::nullopt;
  *name += ":default";
  if (name->size() > kFullNameMax) name->resize(kFullNameMax);
  return name;
}

// ---------------------------------------------------------------------------
// The vSwitch

corralSubscriberConfigTable::corralSubscriberConfigTable(Corral& corral)
    : subscriberConfigBaseTable(corral.l_agent(), cairn::OBSERVER, 0xFE00), corral_(corral) {}

namespace {

bool valid_vswitch_key(const roster::subscriberConfigBaseTable& row) {
  return row.isPresent(row.subscriberName_fx) && row.subscriberName.index >= 1 && row.subscriberName.index <= 250;
}

}  // namespace

cairn::cairn_err corralSubscriberConfigTable::create_imp() {
  if (!valid_vswitch_key(*this)) return cairn::CAIRN_INVALID_FIELD;
  if (!isPresent(subscriberID_fx) || subscriberID != corral_.l_vSwitch()) return cairn::CAIRN_SUCCESS;
  corral_.vswitchAdminUp = isPresent(adminState_fx) && adminState == kAdminDisabled ? 0 : 1;
  corral_.LOGEVT(7, "Setting vSwitch %d adminState to %s", int(subscriberID),
                 corral_.vswitchAdminUp ? "enabled" : "disabled");
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err corralSubscriberConfigTable::modify_imp() {
  if (!valid_vswitch_key(*this)) return cairn::CAIRN_INVALID_FIELD;
  if (subscriberName.index != corral_.l_vSwitch() || !isPresent(adminState_fx)) return cairn::CAIRN_SUCCESS;
  const bool disable = adminState == kAdminDisabled && corral_.vswitchAdminUp;
  const bool enable = adminState == kAdminEnabled && !corral_.vswitchAdminUp;
  if (!disable && !enable) return cairn::CAIRN_SUCCESS;
  corral_.vswitchAdminUp = enable ? 1 : 0;
  // The virtual services, whose completeness check reads the state, are
  // reconfigured here once their table exists.
  corral_.LOGEVT(7, "Setting vSwitch %d adminState to %s", int(subscriberName.index), enable ? "enabled" : "disabled");
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
