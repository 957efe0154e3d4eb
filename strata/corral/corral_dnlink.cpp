// The downlinks of the virtual-services layer to the IP layers of its
// vRouters, what it pushes over them, the IP layer's acknowledgements, and
// the replay of the data-path objects to a newly registered HAL agent.

#include "strata/corral/corral_dnlink.h"

#include <cstring>

#include "ose/bytes.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_entity.h"
#include "strata/corral/corral_evt.h"
#include "strata/vipr/vipr_lcm.h"

namespace strata {

CorralDnlink::CorralDnlink(Corral& owner, uint16_t id) : LayerIf(owner, kDownlink, id), corral(owner) {
  corral.LOGEVT(7, "CORRAL downlink created - %d", int(idOf(lif_id())));
}

CorralDnlink::~CorralDnlink() { corral.LOGEVT(7, "CORRAL downlink removed - %d", int(idOf(lif_id()))); }

void CorralDnlink::lif_stateChanged() {
  LayerIf::lif_stateChanged();
  if (lif_getState() == kUp || lif_getState() == kDown) corral.corral_ifStateChanged(*this);
}

std::unique_ptr<LayerIf> Corral::l_newIf(LayerIfId id) {
  if (dirOf(id) != kDownlink) return nullptr;
  return std::make_unique<CorralDnlink>(*this, idOf(id));
}

CorralDnlink* Corral::findVdlNoState(uint8_t vrouter) const {
  for (const auto& [id, lif] : l_dnlinks()) {
    auto* dnlink = static_cast<CorralDnlink*>(lif.get());
    if (dnlink->vrouter() == vrouter) return dnlink;
  }
  return nullptr;
}

CorralDnlink* Corral::findVdl(uint8_t vrouter) const {
  CorralDnlink* dnlink = findVdlNoState(vrouter);
  return dnlink && dnlink->lif_getState() == kUp ? dnlink : nullptr;
}

void Corral::makeDownLink(uint8_t vrouter) {
  if (!cairnInitComplete) {
    LOGEVT(7, "Not making downlink for %d, replay in progress", int(vrouter));
    return;
  }
  if (findVdlNoState(vrouter)) {
    LOGEVT(7, "Downlink to VIPR for %d already exists", int(vrouter));
    return;
  }
  LayerIf* made = l_stack(kIp, vrouter, true, true, nullptr, nullptr);
  if (!made) {
    loadmod::genevent(&corral_evt_bad_dnlink_create, unsigned(vrouter));
    return;
  }
  LOGEVT(7, "%s created downlink %s to VIPR %d", l_nameStr(), made->lif_nameStr(), int(vrouter));
}

void Corral::corral_ifStateChanged(CorralDnlink& dnlink) {
  if (dnlink.lif_getState() != kUp) {
    LOGEVT(7, "%s IF state changed to DOWN for %s ", l_nameStr(), dnlink.lif_nameStr());
    return;
  }
  LOGEVT(7, "%s IF state changed to UP for %s ", l_nameStr(), dnlink.lif_nameStr());
  sendPolRtsToVIPR(dnlink);
}

void Corral::sendPolRtsToVIPR(CorralDnlink& dnlink) {
  LOGEVT(7, "Sending routes to VIPR for vrouter %d, %s", int(dnlink.vrouter()), dnlink.lif_nameStr());
  // The tables in the order the IP layer needs them; those without records
  // yet send nothing.
  for (uint16_t kind : {kKindVirtualService, kKindStaticNat, kKindProxyIp, kKindDynamicNat, kKindHost})
    if (CorralEntityKind* table = entityKind(kind)) table->resendToVipr(dnlink);
}

ose::SIGNAL* ip_control(ose::SIGSELECT number, ose::OSBUFSIZE size, const CorralDnlink& dnlink) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  if (!sig) return nullptr;
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  VIPR_LCM::put(sig, dnlink.lif_peerIndex().word, dnlink.lif_ifIndex().word);
  return sig;
}

bool Corral::usableDownlink(uint8_t vrouter) {
  if (findVdl(vrouter)) return true;
  if (findVdlNoState(vrouter))
    loadmod::genevent(&corral_evt_dnlnk_disabled, unsigned(vrouter));
  else
    loadmod::genevent(&corral_evt_dnlnk_unavailable, unsigned(vrouter));
  return false;
}

void Corral::sendArpEntryToVIPR(uint8_t vrouter, uint32_t address, bool add) {
  if (!usableDownlink(vrouter)) return;
  CorralDnlink* dnlink = findVdl(vrouter);
  constexpr ose::OSBUFSIZE kSize = VIPR_LCM_appArpSig::kEntries + VIPR_LCM_appArpSig::kEntryBytes;
  ose::SIGNAL* sig = ip_control(VIPR_LCM_appArp, kSize, *dnlink);
  if (!sig) {
    loadmod::genevent(&corral_evt_mem_alloc_error, "sendArpEntryToVIPR", unsigned(__LINE__));
    return;
  }
  ose::put32(sig, VIPR_LCM_appArpSig::kCount, 1);
  ose::put8(sig, VIPR_LCM_appArpSig::kEntries + VIPR_LCM_appArpSig::kOperation, add ? VIPR_LCM_appArpSig::kAdd : 0);
  ose::put32(sig, VIPR_LCM_appArpSig::kEntries + VIPR_LCM_appArpSig::kAddress, address);
  LOGEVT(7, "sending IP Application Arp message to VIPR for addr 0x%x, add= %d", unsigned(address), int(add));
  l_sendCtl(&sig, kSize, dnlink->lif_peerPid());
}

void Corral::checkViprAck(ose::SIGNAL* ack, const loadmod::EventRecord& event) {
  const LayerIfIndex to{VIPR_LCM::dest(ack)};
  if (to.layerId() == l_layerId() && l_findIf(to.ifId())) return;
  loadmod::genevent(&event, unsigned(VIPR_LCM::source(ack)), unsigned(to.word));
}

void Corral::corral_rxPolRtAck(ose::SIGNAL* ack) { checkViprAck(ack, corral_evt_bad_vipr_ack_pol_rt); }

void Corral::corral_rxNatRangeAck(ose::SIGNAL* ack) { checkViprAck(ack, corral_evt_bad_vipr_ack_nat_range); }

bool Corral::handleIpLayerReply(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (number != VIPR_LCM_ackPolRts && number != VIPR_LCM_ackNatRange && number != VIPR_LCM_appArp) return false;
  if (ose::sigsize(&sig) < VIPR_LCM::kSize) {
    LOGEVT(7, "IP layer signal 0x%x too short", unsigned(number));
    return true;
  }
  if (number == VIPR_LCM_ackPolRts)
    corral_rxPolRtAck(sig);
  else if (number == VIPR_LCM_ackNatRange)
    corral_rxNatRangeAck(sig);
  // The IP layer hands back an application ARP request with its results,
  // which the layer does not wait for.
  return true;
}

void Corral::replayToHal() {
  for (uint16_t kind : {kKindProxyIp, kKindDynamicNat, kKindStaticNat, kKindVirtualService})
    if (CorralEntityKind* table = entityKind(kind)) table->replayToHal(kind == kKindVirtualService ? 1 : 0);
}

}  // namespace strata
