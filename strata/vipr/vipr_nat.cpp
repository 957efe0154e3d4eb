// What the IP layer does for other components: the NAT ranges of the
// virtual-services layer, the ARP entries it answers for on an
// application's behalf, the hooks through which VRRP drives the virtual
// routers of the interfaces, and the redirect-traffic address.

#include <cstring>

#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_lcm.h"
#include "utils/proc.h"

namespace strata {
namespace {

// A range larger than this is refused: each of its addresses becomes a
// host address of the interface, which the interface looks through for
// every address it adds.
constexpr uint64_t kMaxNatRange = 4096;

uint32_t octet(uint32_t address, int n) { return (address >> (24 - 8 * n)) & 0xFF; }

std::string processName(ose::PROCESS pid) {
  char name[100] = {};
  utils::get_proc_name(pid, name, sizeof name);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// NAT ranges

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the range's checks in their order, in one place
void Vipr::vipr_addNatRange(ose::SIGNAL* request, ose::PROCESS sender) {
  const ose::OSBUFSIZE size = ose::sigsize(&request);
  const uint32_t dest = ose::get32(request, VIPR_LCM::kDest), source = ose::get32(request, VIPR_LCM::kSource);
  // The count is bounded by what the signal holds.
  const uint32_t claimed = size >= VIPR_LCM_natRange::kEntries ? ose::get16(request, VIPR_LCM_natRange::kCount) : 0;
  const uint32_t held = size >= VIPR_LCM_natRange::kEntries
                            ? uint32_t((size - VIPR_LCM_natRange::kEntries) / VIPR_LCM_natRange::kRangeBytes)
                            : 0;
  const uint32_t n = std::min(claimed, held);
  ose::SIGNAL* ack = ose::alloc(VIPR_LCM_natRange::ackSize(n), VIPR_LCM_ackNatRange);
  if (!ack) return;
  std::memset(reinterpret_cast<uint8_t*>(ack) + 4, 0, VIPR_LCM_natRange::ackSize(n) - 4);
  ose::put32(ack, VIPR_LCM::kDest, source);
  ose::put32(ack, VIPR_LCM::kSource, dest);
  ose::put16(ack, VIPR_LCM_natRange::kCount, uint16_t(n));
  const auto result = [&](uint32_t i, uint32_t rangeId, uint32_t status) {
    const size_t at = VIPR_LCM_natRange::kEntries + VIPR_LCM_natRange::kResultBytes * i;
    ose::put32(ack, at, rangeId);
    ose::put32(ack, at + 4, status);
  };
  const auto range = [&](uint32_t i, size_t word) {
    return ose::get32(request, VIPR_LCM_natRange::kEntries + VIPR_LCM_natRange::kRangeBytes * i + 4 * word);
  };
  // Only the interface's peer hands it ranges.
  ViprDnlink* lif = vipr_ctlDnlink(request);
  if (lif && !lif->vdl_fromPeer(request, sender)) lif = nullptr;
  if (!lif) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_addnatrange_lcm, l_nameStr(), dest, source);
    for (uint32_t i = 0; i < n; ++i) result(i, range(i, 0), VIPR_LCM_natRange::kRefused);
  } else if (n == 0) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_empty_addnatrange_lcm, l_nameStr());
  }
  for (uint32_t i = 0; lif && i < n; ++i) {
    const IpNatRangeId rangeId = range(i, 0);
    const uint32_t first = range(i, 1), last = range(i, 2);
    result(i, rangeId, VIPR_LCM_natRange::kRefused);
    if (v_natRanges.count(rangeId)) {
      if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_addnatrange_id_already_present, l_nameStr(), rangeId);
      continue;
    }
    if (first > last || uint64_t(last) - first >= kMaxNatRange) {
      if (l_printLevel >= 4)
        loadmod::genevent(&vipr_evt_addnatrange_start_greaterthan_end, l_nameStr(), octet(first, 0), octet(first, 1),
                          octet(first, 2), octet(first, 3), octet(last, 0), octet(last, 1), octet(last, 2),
                          octet(last, 3));
      continue;
    }
    result(i, rangeId, VIPR_LCM_natRange::kAdded);
    if (l_printLevel >= 7)
      loadmod::genevent(&vipr_evt_addnatrange_success, l_nameStr(), rangeId, octet(first, 0), octet(first, 1),
                        octet(first, 2), octet(first, 3), octet(last, 0), octet(last, 1), octet(last, 2),
                        octet(last, 3));
    v_natRanges[rangeId] = {first, last};
    lif->vdl_addHosts(first, last);
  }
  l_sendCtl(&ack, VIPR_LCM_natRange::ackSize(n), sender);
}

void Vipr::vipr_rmNatRange(ose::SIGNAL* request, ose::PROCESS sender) {
  const ose::OSBUFSIZE size = ose::sigsize(&request);
  const uint32_t dest = ose::get32(request, VIPR_LCM::kDest), source = ose::get32(request, VIPR_LCM::kSource);
  ViprDnlink* lif = vipr_ctlDnlink(request);
  if (lif && !lif->vdl_fromPeer(request, sender)) lif = nullptr;
  if (!lif) {
    if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_bad_rmnatrange_lcm, l_nameStr(), dest, source);
    return;
  }
  const uint32_t claimed = size >= VIPR_LCM_natRange::kEntries ? ose::get32(request, VIPR_LCM_natRange::kCount) : 0;
  const uint32_t n =
      std::min<uint64_t>(claimed, size >= VIPR_LCM_natRange::kEntries ? (size - VIPR_LCM_natRange::kEntries) / 4 : 0);
  if (n == 0 && l_printLevel >= 4) loadmod::genevent(&vipr_evt_empty_rmnatrange_lcm, l_nameStr());
  for (uint32_t i = 0; i < n; ++i) {
    const IpNatRangeId rangeId = ose::get32(request, VIPR_LCM_natRange::kEntries + VIPR_LCM_natRange::kIdBytes * i);
    auto it = v_natRanges.find(rangeId);
    if (it == v_natRanges.end()) {
      if (l_printLevel >= 4) loadmod::genevent(&vipr_evt_rmnatrange_id_not_present, l_nameStr(), rangeId);
      continue;
    }
    const auto [first, last] = it->second;
    if (l_printLevel >= 7)
      loadmod::genevent(&vipr_evt_rmnatrange_success, l_nameStr(), rangeId, octet(first, 0), octet(first, 1),
                        octet(first, 2), octet(first, 3), octet(last, 0), octet(last, 1), octet(last, 2),
                        octet(last, 3));
    lif->vdl_rmHosts(first, last);
    v_natRanges.erase(it);
  }
}

bool Vipr::vipr_withinNatRange(uint32_t address) const {
  for (const auto& [rangeId, range] : v_natRanges)
    if (range.first <= address && address <= range.last) return true;
  return false;
}

void ViprDnlink::vdl_addHosts(uint32_t first, uint32_t last) {
  for (uint64_t a = first; a <= last; ++a) {
    if (vdl_findIfSubnet(uint32_t(a), 0xFFFFFFFF)) continue;
    IpIfAddr host;
    host.address = uint32_t(a);
    host.mask = 0xFFFFFFFF;
    host.flags = IpIfAddr::kOwnedByOther;
    v_addrs.push_back(host);
    v_ipLayer.rtTbl()->addIntRt(this, host);
  }
  lif_updateState(kUp);
  vdl_addressesChanged();
}

void ViprDnlink::vdl_rmHosts(uint32_t first, uint32_t last) {
  v_addrs.remove_if([&](const IpIfAddr& a) {
    if (a.mask != 0xFFFFFFFF || a.address < first || a.address > last) return false;
    if (a.handle) vdl_rmHalIPRule(a.handle);
    v_ipLayer.rtTbl()->rmIntRt(a);
    return true;
  });
  vdl_addressesChanged();
}

// ---------------------------------------------------------------------------
// Application ARP entries

bool Vipr::handle_app_arp(ose::SIGNAL** request, ose::PROCESS sender) {
  const ose::OSBUFSIZE size = ose::sigsize(request);
  const uint32_t claimed = size >= VIPR_LCM_appArpSig::kEntries ? ose::get32(*request, VIPR_LCM_appArpSig::kCount) : 0;
  const uint32_t n =
      std::min<uint64_t>(claimed, size >= VIPR_LCM_appArpSig::kEntries
                                      ? (size - VIPR_LCM_appArpSig::kEntries) / VIPR_LCM_appArpSig::kEntryBytes
                                      : 0);
  const uint32_t dest = ose::get32(*request, VIPR_LCM::kDest), source = ose::get32(*request, VIPR_LCM::kSource);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = VIPR_LCM_appArpSig::kEntries + VIPR_LCM_appArpSig::kEntryBytes * i;
    const uint32_t address = ose::get32(*request, at + VIPR_LCM_appArpSig::kAddress);
    const int32_t result =
        ose::get8(*request, at + VIPR_LCM_appArpSig::kOperation) == VIPR_LCM_appArpSig::kAdd
            ? vipr_addAppArpEntry(address, ose::get32(*request, at + VIPR_LCM_appArpSig::kLower), sender, dest, source)
            : vipr_deleteAppArpEntry(address, sender);
    ose::put32(*request, at + VIPR_LCM_appArpSig::kResult, uint32_t(result));
  }
  ose::send(request, sender);
  return true;
}

int32_t Vipr::vipr_addAppArpEntry(uint32_t address, uint32_t lower, ose::PROCESS process, uint32_t destination,
                                  uint32_t source) {
  ose::OSATTREF attach = 0;
  for (const auto& [key, e] : v_appArps)
    if (e.process == process && e.attach) attach = e.attach;
  auto [it, created] = v_appArps.try_emplace(AppArpId{address, process});
  AppArpEntry& entry = it->second;
  if (created) {
    entry.address = address;
    entry.process = process;
  } else if (lower && entry.lower) {
    if (auto* holder = static_cast<ViprDnlink*>(l_findIfConn({entry.lower})))
      holder->vdl_arp().arp_delAppEntry(address, true);
    entry.lower = 0;
  }
  if (!attach) {
    ose::SIGNAL* sig = ose::alloc(VIPR_LCM_appArpSig::kAttachSize, VIPR_LCM_appArpAttach);
    if (sig) {
      std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, VIPR_LCM_appArpSig::kAttachSize - 4);
      ose::put32(sig, VIPR_LCM::kDest, destination);
      ose::put32(sig, VIPR_LCM::kSource, source);
      attach = ose::attach(&sig, process);
    }
  }
  entry.attach = attach;
  ViprDnlink* lif = lower ? static_cast<ViprDnlink*>(l_findIfConn({lower})) : vipr_locSubnet(address);
  if (!lif || lif->lif_getState() != kUp || lif->lif_peerLinkState() != kUp) return 0;
  if (lif->vdl_arp().arp_addAppEntry(address) != 0) {
    const std::string name = processName(process);
    loadmod::genevent(&vipr_evt_app_arp_add_failed, octet(address, 0), octet(address, 1), octet(address, 2),
                      octet(address, 3), name.c_str(), process);
    return -1;
  }
  entry.lower = lif->lif_remIfIndex().word;
  return 0;
}

int32_t Vipr::vipr_deleteAppArpEntry(uint32_t address, ose::PROCESS process) {
  auto it = v_appArps.find(AppArpId{address, process});
  if (it == v_appArps.end()) {
    const std::string name = processName(process);
    loadmod::genevent(&vipr_evt_app_arp_delete_failed, octet(address, 0), octet(address, 1), octet(address, 2),
                      octet(address, 3), name.c_str(), process, -1);
    return -1;
  }
  AppArpEntry entry = it->second;
  if (entry.lower)
    if (auto* holder = static_cast<ViprDnlink*>(l_findIfConn({entry.lower})))
      holder->vdl_arp().arp_delAppEntry(address, false);
  v_appArps.erase(it);
  const bool others =
      std::any_of(v_appArps.begin(), v_appArps.end(), [&](const auto& e) { return e.second.process == process; });
  if (!others && entry.attach) ose::detach(&entry.attach);
  return 0;
}

void Vipr::handle_app_arp_attach(ose::PROCESS ended) {
  std::vector<uint32_t> addresses;
  for (auto& [key, e] : v_appArps)
    if (e.process == ended) {
      e.attach = 0;  // delivered: nothing to detach
      addresses.push_back(e.address);
    }
  for (uint32_t address : addresses) vipr_deleteAppArpEntry(address, ended);
}

void Vipr::vipr_updateAppArpEntry() {
  const auto usable = [](const ViprDnlink* lif) {
    return lif && lif->lif_getState() == kUp && lif->lif_peerLinkState() == kUp;
  };
  for (auto& [key, e] : v_appArps) {
    if (e.lower) {
      auto* lif = static_cast<ViprDnlink*>(l_findIfConn({e.lower}));
      if (lif && !usable(lif)) {
        lif->vdl_arp().arp_delAppEntry(e.address, true);
        e.lower = 0;
      }
      continue;
    }
    ViprDnlink* lif = vipr_locSubnet(e.address);
    if (!usable(lif)) continue;
    if (lif->vdl_arp().arp_addAppEntry(e.address) != 0) {
      const std::string name = processName(e.process);
      loadmod::genevent(&vipr_evt_app_arp_add_failed, octet(e.address, 0), octet(e.address, 1), octet(e.address, 2),
                        octet(e.address, 3), name.c_str(), e.process);
      continue;
    }
    e.lower = lif->lif_remIfIndex().word;
  }
}

// ---------------------------------------------------------------------------
// VRRP hooks

uint32_t Vipr::vipr_vrrpRouterState(uint8_t routerId, uint32_t lower, uint8_t state) {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({lower}));
  if (!lif) return 0;
  vipr_sendGratuitousArpVIP(routerId, state, *lif);
  return lif->vdl_updateVrrpState(routerId, state);
}

uint32_t Vipr::vipr_vrrpAddressUpdate(uint32_t lower, const uint8_t* virtualMac, const std::vector<uint32_t>& added,
                                      const std::vector<uint32_t>& removed) {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({lower}));
  if (!lif) return 0;
  const uint8_t routerId = virtualMac[5];
  for (uint32_t address : added) lif->vdl_addVrrpAddr(address, routerId, virtualMac);
  for (uint32_t address : removed) lif->vdl_rmVrrpAddr(address, routerId);
  vipr_sendGratuitousArpVIP(routerId, lif->vdl_getVrrpState(routerId), *lif);
  return 0;
}

uint32_t Vipr::vipr_vrrpIcmpState(uint8_t routerId, uint32_t lower, bool flag) {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({lower}));
  return lif ? lif->vdl_vrrpIcmpChange(routerId, flag) : 0;
}

bool Vipr::vipr_vrrpIsIfUp(uint32_t lower) const {
  const LayerIf* lif = l_findIfConn({lower});
  return lif && lif->lif_getState() == kUp;
}

void Vipr::vipr_sendGratuitousArpVIP(uint8_t routerId, uint8_t state, ViprDnlink& lif) {
  forEachDnlink([&](ViprDnlink& holder) {
    if (holder.vdl_lowerType() == kCorral) lif.vdl_sendGratuitousArpVIP(routerId, state, holder);
  });
}

void Vipr::vipr_sendGratuitousArpVIP() {
  forEachDnlink([&](ViprDnlink& lif) {
    if (lif.vdl_lowerType() == kCorral) return;
    if (lif.vdl_routers().empty()) {
      vipr_sendGratuitousArpVIP(0, 0, lif);
      return;
    }
    for (const IpVrrpEntry& router : lif.vdl_routers()) vipr_sendGratuitousArpVIP(router.id, router.state, lif);
  });
}

void ViprDnlink::vdl_sendGratuitousArpVIP(uint8_t routerId, uint8_t state, const ViprDnlink& holder) {
  if (state == IpVrrpEntry::kBackup) return;
  for (const IpIfAddr& held : holder.vdl_addresses()) {
    const IpIfAddr* net = nullptr;
    if (!vdl_locSubnet(held.address, &net)) continue;
    uint8_t mac[6];
    if (state == IpVrrpEntry::kNone) {
      std::memcpy(mac, (vdl_isMgmtPort() ? lif_mac1 : lif_mac3).octets, sizeof mac);
    } else {
      const IpVrrpEntry* router = nullptr;
      vdl_findVrrpEntry(held.address, net->mask, &router);
      if (!router || router->id != routerId || state != IpVrrpEntry::kMaster) continue;
      const uint8_t virtualMac[6] = {0x00, 0x00, 0x5E, 0x00, 0x01, routerId};
      std::memcpy(mac, virtualMac, sizeof mac);
    }
    v_arp->arp_sendGratuitous(held.address, mac);
  }
}

// ---------------------------------------------------------------------------
// The redirect-traffic address

void Vipr::vipr_updateRedirectTraffic() {
  uint32_t flagged = 0, smallest = 0;
  forEachDnlink([&](ViprDnlink& lif) {
    const LayerType type = lif.vdl_lowerType();
    if (type == kCorral || type == kLoopback || lif.lif_getState() != kUp) return;
    for (const IpIfAddr& a : lif.vdl_addresses()) {
      if ((a.flags & IpIfAddr::kRedirect) && (!flagged || a.address < flagged)) flagged = a.address;
      if (!smallest || a.address < smallest) smallest = a.address;
    }
  });
  const uint32_t choice = flagged ? flagged : smallest;
  if (choice == v_redirectTraffic) return;
  // The table writes its row when the address is new to it.
  if (v_redirect) v_redirect->update_imp(choice);
  v_redirectTraffic = choice;
}

}  // namespace strata
