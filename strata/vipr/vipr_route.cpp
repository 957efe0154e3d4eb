// The IP layer's route table: the routes of its addresses and of the
// routing daemon, the longest-prefix lookup, the routes' interfaces and
// states, and their entries in the network-processor agent.

#include "strata/vipr/vipr_route.h"

#include "hal/api/hal_vipr_api.h"
#include "strata/layer/lcm.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"

namespace strata {
namespace {

constexpr uint32_t kHostMask = 0xFFFFFFFF;

// The octets of an address, as four event arguments.
#define VIPR_OCTETS(a) (a) >> 24, ((a) >> 16) & 0xFF, ((a) >> 8) & 0xFF, (a)&0xFF

bool reservedNextHop(uint32_t address) {
  const uint32_t first = address >> 24;
  return first == 127 || (first >= 224 && first <= 247);
}

bool inSubnetOf(const ViprDnlink& lif, uint32_t address) {
  const IpIfAddr* record = nullptr;
  lif.vdl_locSubnet(address, &record);
  return record != nullptr;
}

}  // namespace

const char* rtTypeStr(uint32_t type) {
  switch (type) {
    case IpRtCfg::kInternal: return "internal";
    case IpRtCfg::kLocal: return "local";
    default: return "normal";
  }
}

uint32_t ipMaskLen(uint32_t mask) {
  uint32_t n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// A route

ViprRt::ViprRt(ViprRtTbl& table, const IpRtCfg& cfg, IpRtProto proto, ViprDnlink* lif, uint32_t handle)
    : v_table(table), v_cfg(cfg), v_lif(lif), v_proto(proto), v_handle(handle) {}

ViprRt::~ViprRt() {
  ViprDnlink* was = v_lif;
  v_lif = nullptr;
  setState(kIpRtInactive, was);
}

int ViprRt::cmp(const IpRtCfg& other) const {
  const uint32_t mine[] = {v_cfg.destination, v_cfg.mask, v_cfg.reserved, v_cfg.next_hop};
  const uint32_t theirs[] = {other.destination, other.mask, other.reserved, other.next_hop};
  for (size_t i = 0; i < 4; ++i)
    if (mine[i] != theirs[i]) return mine[i] < theirs[i] ? -1 : 1;
  return 0;
}

void ViprRt::updateState() { setState(v_lif && v_lif->lif_getState() == kUp ? kIpRtActive : kIpRtInactive, v_lif); }

void ViprRt::setState(IpRtState state, ViprDnlink* namedOn) {
  if (state == v_state) return;
  v_state = state;
  v_table.activeChanged(*this);
  if (state == kIpRtActive)
    halReg();
  else
    halDereg();
  if (!namedOn || namedOn->lif_getPrintLevel() < 6) return;
  loadmod::genevent(state == kIpRtActive ? &vipr_evt_rt_active : &vipr_evt_rt_inactive, VIPR_OCTETS(v_cfg.destination),
                    ipMaskLen(v_cfg.mask), VIPR_OCTETS(v_cfg.next_hop), namedOn->lif_nameStr());
}

uint32_t ViprRt::entryHandle() const {
  if (!v_lif) return 0;
  if (v_lif->vdl_lowerType() == kCorral) return v_lif->vdl_halHandle();
  if (v_cfg.type == IpRtCfg::kInternal || v_lif->vdl_lowerType() == kLoopback) return 0;
  return v_lif->vdl_halHandle();
}

uint32_t ViprRt::addEntry(uint32_t destination, uint32_t prefixLength, uint32_t nextHop, uint32_t ifHandle) {
  using E = hal::hal_vipr_fwd_entry_add_s;
  Vipr& layer = v_table.layer();
  E entry;
  ose::put32(entry.bytes, E::kDestination, destination);
  ose::put32(entry.bytes, E::kPrefixLength, prefixLength);
  ose::put32(entry.bytes, E::kNextHop, nextHop);
  ose::put32(entry.bytes, E::kIpIfIndex, ifHandle);
  uint8_t aborted = 0;
  const uint32_t rc =
      hal::halapi_vipr_add_fwd(layer.l_vRouter(), &entry, layer.halPid(), v_handle, LCM_detach::kHalNumber, &aborted);
  if (rc == 0) return 0;
  if (aborted) layer.vipr_halDied();
  if (layer.l_getPrintLevel() >= 4)
    loadmod::genevent(&vipr_evt_bad_hal_fwd_entry_add, rtTypeStr(v_cfg.type), VIPR_OCTETS(destination), prefixLength,
                      rc);
  return rc;
}

uint32_t ViprRt::rmEntry(uint32_t destination, uint32_t prefixLength) {
  using E = hal::hal_vipr_fwd_entry_rm_s;
  Vipr& layer = v_table.layer();
  E entry;
  ose::put32(entry.bytes, E::kDestination, destination);
  ose::put32(entry.bytes, E::kPrefixLength, prefixLength);
  uint8_t aborted = 0;
  const uint32_t rc =
      hal::halapi_vipr_rm_fwd(layer.l_vRouter(), &entry, layer.halPid(), v_handle, LCM_detach::kHalNumber, &aborted);
  if (rc == 0) return 0;
  if (aborted) layer.vipr_halDied();
  if (layer.l_getPrintLevel() >= 4)
    loadmod::genevent(&vipr_evt_bad_hal_fwd_entry_rm, VIPR_OCTETS(destination), prefixLength, rc);
  return rc;
}

uint32_t ViprRt::halReg() {
  Vipr& layer = v_table.layer();
  const uint32_t length = ipMaskLen(v_cfg.mask);
  v_installedHandle = entryHandle();
  if (!layer.forwardingEnabled() && v_installedHandle != 0) {
    if (layer.l_getPrintLevel() >= 4)
      loadmod::genevent(&vipr_evt_hal_fwd_entry_add_filter, rtTypeStr(v_cfg.type), VIPR_OCTETS(v_cfg.destination),
                        length, VIPR_OCTETS(v_cfg.next_hop));
    return viprRt_addBcastRts(false);
  }
  if (const uint32_t rc = addEntry(v_cfg.destination, length, v_cfg.next_hop, v_installedHandle)) return rc;
  v_ownInstalled = true;
  if (const uint32_t rc = viprRt_addBcastRts(true)) return rc;
  if (layer.l_getPrintLevel() >= 7)
    loadmod::genevent(&vipr_evt_hal_fwd_entry_add, rtTypeStr(v_cfg.type), VIPR_OCTETS(v_cfg.destination), length,
                      VIPR_OCTETS(v_cfg.next_hop));
  return 0;
}

uint32_t ViprRt::viprRt_addBcastRts(bool ownAdded) {
  if (v_cfg.type != IpRtCfg::kLocal || !v_lif || v_lif->vdl_lowerType() == kLoopback) return 0;
  const uint32_t broadcast = v_cfg.destination | ~v_cfg.mask, network = v_cfg.destination & v_cfg.mask;
  const uint32_t own = ipMaskLen(v_cfg.mask);
  const auto takeBackOwn = [&] {
    if (ownAdded && rmEntry(v_cfg.destination, own) == 0) v_ownInstalled = false;
  };
  if (const uint32_t rc = addEntry(broadcast, 32, 0, 0)) {
    takeBackOwn();
    return rc;
  }
  if (const uint32_t rc = addEntry(network, 32, 0, 0)) {
    takeBackOwn();
    rmEntry(broadcast, 32);
    return rc;
  }
  v_bcastInstalled = true;
  return 0;
}

uint32_t ViprRt::halDereg() {
  Vipr& layer = v_table.layer();
  const uint32_t length = ipMaskLen(v_cfg.mask);
  uint32_t rc = 0;
  if (!layer.forwardingEnabled() && v_installedHandle != 0) {
    if (layer.l_getPrintLevel() >= 4)
      loadmod::genevent(&vipr_evt_hal_fwd_entry_rm_filter, rtTypeStr(v_cfg.type), VIPR_OCTETS(v_cfg.destination),
                        length);
  } else if (v_ownInstalled) {
    rc = rmEntry(v_cfg.destination, length);
    if (rc == 0) v_ownInstalled = false;
  }
  if (rc == 0 && v_bcastInstalled) {
    rmEntry(v_cfg.destination | ~v_cfg.mask, 32);
    rmEntry(v_cfg.destination & v_cfg.mask, 32);
    v_bcastInstalled = false;
  }
  return rc;
}

// ---------------------------------------------------------------------------
// The table

ViprRtTbl::ViprRtTbl(Vipr& layer) : v_layer(layer) {
  if (layer.l_getPrintLevel() >= 7) loadmod::genevent(&vipr_evt_rt_tbl);
}

ViprRtTbl::~ViprRtTbl() {
  // Each route withdraws its entries while the table is whole.
  while (!v_rts.empty()) erase(v_rts.begin()->first);
}

void ViprRtTbl::insert(const IpRtCfg& cfg, IpRtProto proto, ViprDnlink* lif) {
  do {
    ++v_lastHandle;
  } while (v_lastHandle == 0 || v_byHandle.count(v_lastHandle));
  auto rt = std::make_unique<ViprRt>(*this, cfg, proto, lif, v_lastHandle);
  ViprRt& added = *rt;
  v_byHandle[added.handle()] = &added;
  v_rts.emplace(added.key(), std::move(rt));
  added.updateState();
}

bool ViprRtTbl::erase(IpRtKey key) {
  auto it = v_rts.find(key);
  if (it == v_rts.end()) return false;
  // The route withdraws its entries before it leaves the table.
  v_byHandle.erase(it->second->handle());
  it->second.reset();
  v_rts.erase(it);
  return true;
}

void ViprRtTbl::activeChanged(ViprRt& rt) {
  const IpRtKey key = rt.key();
  if (rt.active())
    v_active.add(key.destination, key.mask, &rt);
  else
    v_active.remove(key.destination, key.mask);
}

ViprDnlink* ViprRtTbl::dnlinkOf(uint32_t ifIndex) const {
  LayerIf* lif = v_layer.l_findIf(LayerIfIndex{ifIndex});
  return lif && dirOf(lif->lif_ifIndex().ifId()) == kDownlink ? static_cast<ViprDnlink*>(lif) : nullptr;
}

uint32_t ViprRtTbl::addIntRt(ViprDnlink* lif, const IpIfAddr& record) {
  IpRtCfg cfg;
  cfg.destination = record.address;
  cfg.mask = kHostMask;
  cfg.if_index = lif ? lif->lif_ifIndex().word : v_layer.l_ifIndex().word;
  cfg.type = IpRtCfg::kInternal;
  const IpRtProto proto = (record.flags & IpIfAddr::kOwnedByOther) ? kIpRtProtoOther : kIpRtProtoLocal;
  if (findRt({cfg.destination, cfg.mask})) return kViprPresent;
  insert(cfg, proto, lif);
  if (record.mask == kHostMask || !lif) return kViprOk;
  cfg.destination = record.address & record.mask;
  cfg.mask = record.mask;
  cfg.type = IpRtCfg::kLocal;
  if (findRt({cfg.destination, cfg.mask})) return kViprPresent;
  insert(cfg, proto, lif);
  rtIfUp(*lif);
  return kViprOk;
}

uint32_t ViprRtTbl::rmIntRt(const IpIfAddr& record) {
  erase({record.address, kHostMask});
  const IpRtKey subnet{record.address & record.mask, record.mask};
  const ViprRt* rt = findRt(subnet);
  if (!rt) return kViprOk;
  // The subnet's route stays while another address of its interface lies
  // in the subnet.
  const ViprDnlink* lif = dnlinkOf(rt->cfg().if_index);
  if (!lif || !lif->vdl_findIfSubnet(record.address, record.mask)) erase(subnet);
  return kViprOk;
}

uint32_t ViprRtTbl::addIpRt(IpRtCfg& cfg, IpRtProto proto, bool checkOnly) {
  bool invalid = false;
  if (cfg.destination & ~cfg.mask) {
    cfg.mask |= cfg.destination;
    invalid = true;
  }
  if (reservedNextHop(cfg.next_hop)) {
    cfg.next_hop = 0xFFFFFFFF;
    invalid = true;
  }
  if (cfg.next_hop == 0 && cfg.if_index == 0) {
    cfg.next_hop = cfg.if_index = 0xFFFFFFFF;
    invalid = true;
  }
  if (cfg.reserved != 0) {
    cfg.reserved = 0;
    invalid = true;
  }
  ViprDnlink* lif = cfg.next_hop ? v_layer.vipr_matchIfAddr(cfg.next_hop) : nullptr;
  if (cfg.if_index) {
    lif = dnlinkOf(cfg.if_index);
    if (!lif) {
      cfg.if_index = 0;
      invalid = true;
    }
  }
  if (invalid) return kViprInvalid;
  if (findRt({cfg.destination & cfg.mask, cfg.mask})) return kViprPresent;
  if (checkOnly) return kViprOk;
  insert(cfg, proto, lif);
  return kViprOk;
}

uint32_t ViprRtTbl::rmIpRt(const IpRtCfg& cfg) {
  if (!getRt(cfg)) return kViprNotFound;
  return erase({cfg.destination & cfg.mask, cfg.mask}) ? kViprOk : kViprNotFound;
}

ViprRt* ViprRtTbl::getRt(const IpRtCfg& cfg) const {
  // Keys are unique and a route's destination is its key's: the one
  // candidate is the route of the configuration's key.
  ViprRt* rt = findRt({cfg.destination & cfg.mask, cfg.mask});
  return rt && rt->cmp(cfg) == 0 ? rt : nullptr;
}

ViprRt* ViprRtTbl::nextRt(const IpRtCfg& cfg) const {
  // Key order is the order of ViprRt::cmp over the table's routes.
  for (auto& [key, rt] : v_rts)
    if (rt->cmp(cfg) > 0) return rt.get();
  return nullptr;
}

ViprRt* ViprRtTbl::findBestRt(uint32_t destination) const { return v_active.best(destination); }

ViprRt* ViprRtTbl::findRt(const IpRtKey& key) const {
  auto it = v_rts.find(key);
  return it == v_rts.end() ? nullptr : it->second.get();
}

ViprRt* ViprRtTbl::rtOfHandle(uint32_t handle) const {
  auto it = v_byHandle.find(handle);
  return it == v_byHandle.end() ? nullptr : it->second;
}

bool ViprRtTbl::leavesBy(const ViprRt& rt, const ViprDnlink& lif) const {
  const IpRtCfg& cfg = rt.cfg();
  if (cfg.if_index) return dnlinkOf(cfg.if_index) == &lif && (cfg.next_hop == 0 || inSubnetOf(lif, cfg.next_hop));
  return cfg.next_hop != 0 && inSubnetOf(lif, cfg.next_hop);
}

void ViprRtTbl::rtIfUp(ViprDnlink& lif) {
  for (auto& [key, rt] : v_rts) {
    if (!rt->v_lif && leavesBy(*rt, lif)) rt->v_lif = &lif;
    if (rt->v_lif == &lif) rt->updateState();
  }
}

void ViprRtTbl::rtIfDown(ViprDnlink& lif) {
  for (auto& [key, rt] : v_rts) {
    if (rt->v_lif != &lif) continue;
    rt->v_lif = nullptr;
    rt->setState(kIpRtInactive, &lif);
  }
}

}  // namespace strata
