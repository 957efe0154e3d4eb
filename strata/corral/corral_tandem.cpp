// The virtual-services layer's use of the redundancy protocol: its one
// service (the redundancy group of the vSwitch), active here or standing by
// for the peer, and the peer's redirect addresses.

#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_pip_table.h"
#include "strata/corral/corral_vs.h"
#include "tandem/tandem_api.h"
#include "utils/dispatch.h"

namespace strata {

namespace {

// The layer's service: its redundancy group.
constexpr uint32_t kCorralService = 1;
// The mode byte sendRGAddToHal hands to the HAL: it follows tandemActive, so a state that is not
// yet known goes out as inactive too.
constexpr uint8_t kRgInactive = 0, kRgActive = 1;

// The protocol calls back with the pointer given at registration, which registerForTANDEMCallbacks
// sets to `this`. The cast holds for a Corral and nothing else, and that object has to live as
// long as the registration.
void tandemServiceActivateCb(void* corral, uint32_t group) {
  static_cast<Corral*>(corral)->tandemServiceActivated(group);
}
void tandemServiceDeactivateCb(void* corral, uint32_t service) {
  static_cast<Corral*>(corral)->tandemServiceDeactivated(service);
}
// The notice carries no addresses, so they are asked for again. The answer arrives later as a
// signal and is taken in by tandemHandleRedirectAddrResp.
void tandemRedirectAddrChangeCb(void* arg) {
  auto* corral = static_cast<Corral*>(arg);
  corral->LOGEVT(7, "TANDEM Redirect Addresses changed");
  corral->tandemRequestRedirectAddresses();
}

}  // namespace

// Brings the protocol up in three steps, each needing the one before: a dispatch, the handle from
// tandem_init, then the registration of the service. A failed dispatch raises an event and ends
// here; a failed tandem_init is logged and leaves the service unregistered.
void Corral::corralTANDEMCommInit() {
  LOGEVT(7, "Registering for TANDEM");
  if (utils::dispatch_Init(&tandemDispatch) != utils::DISPATCH_DONE) {
    tandemDispatch = nullptr;
    loadmod::genevent(&corral_evt_bad_tandem_reg);
    return;
  }
  const uint32_t rc = tandem::tandem_init(tandemDispatch, l_vSwitch(), &tandemHandle, l_ezns);
  LOGEVT(7, "tandem_init returns %u", rc);
  if (rc == tandem::TANDEM_RC_OK) registerForTANDEMCallbacks(kCorralService);
}

void Corral::registerForTANDEMCallbacks(uint32_t service) {
  const uint32_t rc =
      tandem::tandem_registerService(tandemHandle, service, tandemServiceActivateCb, tandemServiceDeactivateCb, this);
  LOGEVT(7, "tandem_registerService returns %u", rc);
}

// The state is forgotten before the handle is looked at, so it is cleared even if tandem_init gave
// no handle. With tandemStateKnown at 0, the next callback of either kind does its full work.
void Corral::deRegisterForTANDEMCallbacks(uint32_t service) {
  tandemStateKnown = tandemActive = 0;
  if (!tandemHandle) return;
  LOGEVT(7, "tandem_deregisterService returns %u", tandem::tandem_deregisterService(tandemHandle, service));
}

// Starts the request and answers 1 whatever the protocol returned; a refusal shows in the log
// alone. The callback is handed over with each request.
int Corral::tandemRequestRedirectAddresses() {
  const uint32_t rc = tandem::tandem_requestRedirectAddresses(tandemHandle, tandemRedirectAddrChangeCb, this);
  LOGEVT(7, "tandem_requestRedirectAddresses returns %u", rc);
  return 1;
}

// Takes over as the active side. Both flags are set before the sends because sendRGAddToHal reads
// tandemActive to choose the mode and to leave out the peer's addresses.
void Corral::tandemServiceActivated(uint32_t group) {
  LOGEVT(7, "TANDEM Service is ACTIVATED for RG %d", int(group));
  if (tandemStateKnown && tandemActive) return;
  tandemStateKnown = tandemActive = 1;
  sendRGAddToHal(uint16_t(group));
  sendViprStandbyInfo(uint16_t(group));
  sendDNatAddresses();
}

// Goes to standby without telling the HAL yet: its inactive entry needs the peer's addresses, so
// they are requested here and tandemHandleRedirectAddrResp sends the entry when they come.
void Corral::tandemServiceDeactivated(uint32_t service) {
  LOGEVT(7, "TANDEM Service %u is DEACTIVATED", service);
  // A repeat is dropped, but an unknown state is not taken for standby: known 0 and active 0
  // passes, known 1 and active 0 returns.
  if (tandemStateKnown && !tandemActive) return;
  tandemStateKnown = 1;
  tandemActive = 0;
  tandemRequestRedirectAddresses();
}

void Corral::tandemHandleRedirectAddrResp(ose::SIGNAL* answer) {
  tandem::TandemRedirectAddress entries[15];
  uint16_t count = 0;
  // An answer that cannot be read leaves the addresses of the last good one in place.
  if (tandem::tandem_readRedirectAddresses(tandemHandle, answer, entries, &count) != tandem::TANDEM_RC_OK) {
    LOGEVT(7, "Redirect addresses from 0x%x ignored", unsigned(ose::sender(&answer)));
    return;
  }
  LOGEVT(7, "TANDEM Redirect address response received for %d entries", int(count));
  // The new set replaces the old one. Entries left over past the count do no harm, as the loops
  // over redirectAddrs stop at redirectAddrCount.
  redirectAddrCount = count;
  for (uint16_t i = 0; i < count; ++i) redirectAddrs[i] = {entries[i].vSwitch, entries[i].vrouter, entries[i].address};
  // An active group's entry holds no redirect addresses, so new ones matter to the HAL in standby
  // alone. The DNat addresses go out in either state.
  if (!tandemActive) {
    sendRGAddToHal(uint16_t(kCorralService));
    sendViprStandbyInfo(uint16_t(kCorralService));
  }
  sendDNatAddresses();
}

// Goes through the services that are active or waiting for an acknowledgement and renews their
// routes: an installed route is changed, a missing one is sent. Proxy IP pools follow, except
// those whose vrouter is 255.
void Corral::sendViprStandbyInfo(uint16_t) {
  for (VirtServiceTableStruct* vs = findNextVirtService(0); vs; vs = findNextVirtService(vs->index)) {
    if (!(vs->flags & (kEntityActive | kEntityWaitHal | kEntityWaitOsm))) continue;
    if (vs->flags & kEntityRouteInstalled)
      changeDstPolRtToVIPR(*vs);
    else
      sendDstPolRtToVIPR(*vs);
  }
  if (proxyIpPools)
    for (const auto& [index, pool] : proxyIpPools->entities.records())
      if (pool->vrouter != 255) sendProxyIPPoolAdd(*pool, true, true, false);
}

// The answer 0 means the peer gave no address for this pair, so callers must not use it as an
// address. With duplicates the first entry wins.
uint32_t Corral::tandemGetRedirectAddress(uint16_t vSwitch, uint16_t vrouter) const {
  for (uint16_t i = 0; i < redirectAddrCount; ++i)
    if (redirectAddrs[i].vSwitch == vSwitch && redirectAddrs[i].vrouter == vrouter) return redirectAddrs[i].address;
  return 0;
}

// Builds the group's entry from the current state, not from the argument. In standby each redirect
// address takes eight bytes: vSwitch at offset 0, vrouter at 2, address at 4. Answers false if the
// HAL is not registered or its call gives a nonzero result.
bool Corral::sendRGAddToHal(uint16_t) {
  std::vector<hal::hal_rg_entry_s> entries;
  if (!tandemActive) {
    for (uint16_t i = 0; i < redirectAddrCount; ++i) {
      const CorralRedirectAddr& r = redirectAddrs[i];
      LOGEVT(7, "RG Add - vswitch %d, vrouter %d, Ip 0x%x", int(r.vSwitch), int(r.vrouter), unsigned(r.address));
      hal::hal_rg_entry_s& e = entries.emplace_back();
      ose::put16(e.bytes, 0, r.vSwitch);
      ose::put16(e.bytes, 2, r.vrouter);
      ose::put32(e.bytes, 4, r.address);
    }
    if (entries.empty()) LOGEVT(7, "RG Add - no redirect addresses");
  }
  const uint8_t mode = tandemActive ? kRgActive : kRgInactive;
  LOGEVT(7, "Redundancy Group Add to HAL in %s mode", tandemActive ? "ACTIVE" : "INACTIVE");
  if (!l_halRegistered) return false;
  return hal::halapi_corral_rg_add(l_vSwitch(), 0, mode, uint32_t(entries.size()), entries.data(), l_halPid) == 0;
}

}  // namespace strata
