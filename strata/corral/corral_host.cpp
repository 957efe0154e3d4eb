// The host table: its records, their checks against the address database,
// their application ARP entries, the real services they drive, and the
// observer that keeps the database in step with the hosts of every vSwitch.

#include "strata/corral/corral_host.h"

#include <utility>

#include "strata/corral/corral_dnlink.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_resources.h"
#include "strata/corral/corral_rs.h"

namespace strata {

namespace {

// The schema's messages of the host table.
constexpr uint8_t kConfirmDelete = 1, kConfirmHostChange = 2, kPoolVrouterMismatch = 3, kDuplicateHost = 4,
                  kDuplicateHostPortOnRs = 5;

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

Host_TableTable::Host_TableTable(Corral& corral)
    : Host_TableBaseTable(corral.l_agent()), entities(&corral, this, kKindHost), corral_(corral) {
  corral_.hosts = this;
}

Host_TableTable::~Host_TableTable() { corral_.hosts = nullptr; }

HostTableStruct* Host_TableTable::allocEntity(const char* text, uint16_t index) {
  auto* record = new HostTableStruct;
  record->index = index;
  record->name = text;
  record->vrouter = corral_.defaultVrouter;
  record->vrouterVSwitch = corral_.l_vSwitch();
  if (isPresent(vrouter_fx)) return record;
  // Without a vRouter the host lives in the vSwitch's vRouter "default", and
  // the stored row says so.
  std::optional<std::string> fallback = corral_.getDefaultVrouterName();
  if (!fallback) {
    delete record;
    return nullptr;
  }
  record->vrouterName = *fallback;
  set_vrouter(
      cairn::cairn_NamedIndex_t(uint32_t(corral_.defaultVrouter) + 256 * corral_.l_vSwitch(), fallback->c_str()));
  return record;
}

template <class Fn>
void Host_TableTable::forEachRealService(const std::string& host, Fn fn) const {
  CorralEntityKind* services = corral_.entityKind(kKindRealService);
  const CorralAddressBook& db = corral_.ipAddrDb;
  for (const corralIpAddrMgmtStruct* rs = nullptr;
       (rs = db.getNextIpAddressDbEntryFromHostName(rs, corral_.l_vSwitch(), kKindRealService, host.c_str()));) {
    const std::optional<CorralEntityKind::Entity> found = services ? services->entity(rs->index) : std::nullopt;
    fn(*rs, found ? *found->flags : uint16_t(0), found ? found->name : "");
  }
}

bool Host_TableTable::hostInActiveRs(const HostTableStruct& record) const {
  bool used = false;
  forEachRealService(record.name, [&](const corralIpAddrMgmtStruct&, uint16_t flags, const char*) {
    used = used || (flags & kEntityActive);
  });
  return used;
}

cairn::cairn_err Host_TableTable::checkConfirmation(HostTableStruct* record, bool removing) {
  if (removing) {
    if (!hostInActiveRs(*record) || confirm(kConfirmDelete)) return cairn::CAIRN_SUCCESS;
    corral_.LOGEVT(7, "expecting confirm");
    return cairn::CAIRN_CONFIRM_NEEDED;
  }
  if (isPresent(IPaddress_fx) && IPaddress != record->address && hostInActiveRs(*record) &&
      !confirm(kConfirmHostChange))
    return cairn::CAIRN_CONFIRM_NEEDED;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Host_TableTable::checkEntity(HostTableStruct* record, bool) {
  if (!isPresent(IPaddress_fx) && !isPresent(vrouter_fx)) return cairn::CAIRN_SUCCESS;
  const uint32_t address = isPresent(IPaddress_fx) ? IPaddress : record->address;
  const std::string vrouterName =
      isPresent(vrouter_fx) && vrouter.name() ? std::string(vrouter.name()) : record->vrouterName;
  const CorralAddressBook& db = corral_.ipAddrDb;
  if (db.ipAddressInUse(getSubscriber(), record->index, address, kKindHost, 0, text_or_null(vrouterName), 0, nullptr)) {
    loadmod::genevent(&corral_evt_host_config_failed, "IP address/vrouter defined on another host in this vSwitch");
    message(kDuplicateHost);
    return cairn::CAIRN_INVALID_FIELD;
  }
  bool clash = false;
  forEachRealService(record->name, [&](const corralIpAddrMgmtStruct& rs, uint16_t, const char*) {
    clash = clash || db.ipAddressInUse(corral_.l_vSwitch(), rs.index, address, kKindRealService, rs.port,
                                       text_or_null(vrouterName), rs.protocol, nullptr);
  });
  if (clash) {
    loadmod::genevent(&corral_evt_host_config_failed, "IP address/vrouter/port/protocol defined on another RS");
    message(kDuplicateHostPortOnRs);
    return cairn::CAIRN_CMD_FAILED;
  }
  // A modify that leaves the vRouter, or a host without one, moves no pool.
  if (!isPresent(vrouter_fx) || vrouterName.empty()) return cairn::CAIRN_SUCCESS;
  if (poolInAnotherVrouter(record->name, vrouterName)) {
    loadmod::genevent(&corral_evt_host_config_failed, "Host vrouter does not match ProxyIPPool vrouter");
    message(kPoolVrouterMismatch);
    return cairn::CAIRN_CMD_FAILED;
  }
  return cairn::CAIRN_SUCCESS;
}

bool Host_TableTable::poolInAnotherVrouter(const std::string& host, const std::string& vrouterName) const {
  bool elsewhere = false;
  forEachRealService(host, [&](const corralIpAddrMgmtStruct& rs, uint16_t, const char*) {
    const RealServiceTableStruct* server =
        corral_.realServices ? corral_.realServices->entities.findEntity(rs.index) : nullptr;
    const ProxyIPTableStruct* pool =
        server && corral_.proxyIpPools ? corral_.proxyIpPools->entities.findEntity(server->proxyPool.c_str()) : nullptr;
    elsewhere = elsewhere || (pool && pool->vrouterName != vrouterName);
  });
  return elsewhere;
}

cairn::cairn_err Host_TableTable::updateEntity(HostTableStruct* record, bool* changed) {
  bool differs = false;
  if (isPresent(IPaddress_fx) && IPaddress != record->address) {
    record->address = IPaddress;
    differs = true;
  }
  // A new host is enabled unless its row says otherwise.
  const bool enabled = isPresent(adminState_fx) ? adminState : (changed ? (record->flags & kEntityEnabled) : true);
  if (enabled != bool(record->flags & kEntityEnabled)) {
    record->flags ^= kEntityEnabled;
    differs = true;
  }
  if (isPresent(vrouter_fx)) {
    record->vrouterName = vrouter.name() ? vrouter.name() : "";
    const uint32_t index = corral_.vrouterOf(vrouter).index;
    const auto number = uint8_t(index & 0xFF);
    const auto vSwitch = uint16_t(index >> 8);
    differs = differs || number != record->vrouter || vSwitch != record->vrouterVSwitch;
    record->vrouter = number;
    record->vrouterVSwitch = vSwitch;
    corral_.LOGEVT(7, "using Host vrouter - %s.%d, vswitch %d", record->vrouterName.c_str(), int(number), int(vSwitch));
  }
  if (differs) record->flags |= kEntityChanged;
  if (changed) *changed = differs;
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err Host_TableTable::handleEntityChanges(const HostTableStruct* old, HostTableStruct* record) {
  if (old->address != record->address || old->vrouter != record->vrouter) {
    corral_.sendArpEntryToVIPR(old->vrouter, old->address, false);
    corral_.sendArpEntryToVIPR(record->vrouter, record->address, true);
  }
  if (record->flags & kEntityEnabled)
    configureEntity(record);
  else if (old->flags & kEntityEnabled)
    disableEntity(record);
  return cairn::CAIRN_SUCCESS;
}

void Host_TableTable::onAdd(HostTableStruct* record) {
  corral_.sendArpEntryToVIPR(record->vrouter, record->address, true);
  if (record->vrouter < 255) corral_.makeDownLink(record->vrouter);
}

void Host_TableTable::onRm(HostTableStruct* record) {
  corral_.sendArpEntryToVIPR(record->vrouter, record->address, false);
}

void Host_TableTable::configureEntity(HostTableStruct* record) {
  if (!(record->flags & kEntityEnabled)) return;
  CorralEntityKind* services = corral_.entityKind(kKindRealService);
  forEachRealService(record->name, [&](const corralIpAddrMgmtStruct& rs, uint16_t flags, const char*) {
    if (flags & kEntityEnabled) services->configure(rs.index);
  });
}

bool Host_TableTable::disableEntity(HostTableStruct* record) {
  CorralEntityKind* services = corral_.entityKind(kKindRealService);
  bool any = false;
  forEachRealService(record->name, [&](const corralIpAddrMgmtStruct& rs, uint16_t flags, const char* name) {
    if (!(flags & kEntityActive)) return;
    corral_.LOGEVT(7, "Reconfiguring RS %s due to host disable", name);
    services->configure(rs.index);
    any = true;
  });
  return any;
}

void Host_TableTable::resendToVipr(HostTableStruct* record, CorralDnlink& dnlink) {
  if (record->vrouter == dnlink.vrouter()) corral_.sendArpEntryToVIPR(record->vrouter, record->address, true);
}

void Host_TableTable::useVrouter(const VrouterStruct& vr, const std::string& fullName) {
  for (const auto& [index, record] : entities.records()) {
    if (record->vrouterName != fullName) continue;
    record->vrouter = uint8_t(vr.vRouter);
    record->vrouterVSwitch = uint16_t(vr.vSwitch);
    corral_.makeDownLink(record->vrouter);
  }
}

bool Corral::hostIsActive(const char* name) {
  const HostTableStruct* host = hosts ? hosts->entities.findEntity(name) : nullptr;
  if (!host || !(host->flags & kEntityEnabled) || (host->flags & kEntityDeleting)) return false;
  auto* realms = static_cast<corralRealmConfigTable*>(realmConfigTable.get());
  const VrouterStruct* vr = realms ? realms->findVrouter(host->vrouterVSwitch, host->vrouter) : nullptr;
  if (vr && vr->admin) return true;
  LOGEVT(7, "vrouter %d.%d for host %s disabled or doesn't exist", int(host->vrouterVSwitch), int(host->vrouter), name);
  return false;
}

// ---------------------------------------------------------------------------
// The observer

HostTableObs::HostTableObs(cairn::em_Lib* agent, CorralAddressBook& book, uint32_t subRealm)
    : Host_TableBaseTable(agent, cairn::OBSERVER, subRealm), book_(book) {}

void HostTableObs::updateRealServices(uint32_t address, std::optional<const char*> vrouterName) {
  CorralAddressBook& db = book_;
  const char* host = name.name() ? name.name() : "";
  for (const corralIpAddrMgmtStruct* rs = nullptr;
       (rs = db.getNextIpAddressDbEntryFromHostName(rs, getSubscriber(), kKindRealService, host));) {
    corralIpAddrMgmtStruct copy = *rs;
    const char* vr = vrouterName ? *vrouterName : (copy.vrouter ? copy.vrouter->c_str() : nullptr);
    db.addToIpAddressDatabase(copy.subscriber, copy.kind, copy.index, address, copy.port, copy.protocol, vr,
                              std::move(copy.ranges), host);
    rs = db.getIpAddressDbEntry(copy.subscriber, copy.kind, copy.index);
  }
}

cairn::cairn_err HostTableObs::create_imp() {
  const char* vrouterName = isPresent(vrouter_fx) ? vrouter.name() : nullptr;
  book_.addToIpAddressDatabase(getSubscriber(), kKindHost, uint16_t(name.index), IPaddress, 0, 0, vrouterName, {},
                               nullptr);
  updateRealServices(IPaddress, vrouterName);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err HostTableObs::remove_imp() {
  book_.removeIpAddressDbEntry(getSubscriber(), kKindHost, uint16_t(name.index));
  // The real services keep their vRouter: they are found again by their
  // host's name.
  updateRealServices(0, std::nullopt);
  return cairn::CAIRN_SUCCESS;
}

cairn::cairn_err HostTableObs::modify_imp() {
  CorralAddressBook& db = book_;
  const corralIpAddrMgmtStruct* record = db.getIpAddressDbEntry(getSubscriber(), kKindHost, uint16_t(name.index));
  if (!record) return cairn::CAIRN_NO_ENTRY;
  const uint32_t address = isPresent(IPaddress_fx) ? IPaddress : record->address;
  const std::optional<std::string> vrouterName =
      isPresent(vrouter_fx) && vrouter.name() ? std::optional<std::string>(vrouter.name()) : record->vrouter;
  const char* vr = vrouterName ? vrouterName->c_str() : nullptr;
  db.addToIpAddressDatabase(getSubscriber(), kKindHost, uint16_t(name.index), address, 0, 0, vr, {}, nullptr);
  updateRealServices(address, vr);
  return cairn::CAIRN_SUCCESS;
}

}  // namespace strata
