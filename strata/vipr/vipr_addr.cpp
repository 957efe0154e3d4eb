// The IP layer's interfaces and addresses: adding and removing interfaces
// over lower layers, validating, adding, changing and removing interface
// addresses, router addresses, the layer-wide lookups, the interface-type
// counts and the confirmation rule.

#include <cstring>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_tables.h"

namespace strata {
namespace {

constexpr uint32_t kPlatformNoAgent = 3;

// The completion of a stack request of vipr_addIf: the request waits on the
// interface for its configuration when the layer says so.
void ip_if_cb(LayerIf* lif, uint32_t result, ose::SIGNAL* request) {
  if (!lif) return;
  auto& dnlink = static_cast<ViprDnlink&>(*lif);
  if (dnlink.vdl_layer().vipr_if_cb(result, request) == 0) dnlink.vdl_holdRequest(request);
}

// The class mask of an address: 255.0.0.0, 255.255.0.0, 255.255.255.0, or
// 0 for the classes beyond C.
uint32_t classMask(uint32_t address) {
  if (!(address & 0x80000000)) return 0xFF000000;
  if ((address & 0xC0000000) == 0x80000000) return 0xFFFF0000;
  if ((address & 0xE0000000) == 0xC0000000) return 0xFFFFFF00;
  return 0;
}

bool contiguous(uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

bool reservedFirstOctet(uint32_t address) {
  const uint32_t first = address >> 24;
  return first == 127 || (first >= 224 && first <= 247);
}

uint32_t invalidField(cairn::em_Table& table, std::initializer_list<unsigned> fields, uint8_t message = 0) {
  if (message) table.message(message);
  for (unsigned fx : fields) table.flagField(fx);
  return cairn::CAIRN_INVALID_FIELD;
}

// The ipIfAddr messages of Part of the address checks.
constexpr uint8_t kErrAddrInUse = 1, kErrAddrReserved = 2, kErrHostZero = 4, kErrDupSubnet = 5, kErrAddrUnknown = 6,
                  kErrBadIntf = 7, kErrOnlyEthMgmtSnmp = 12;
// The ipIfAdd warnings of a removal.
constexpr uint8_t kWarnAddrDelete = 10, kWarnAclGroupDelete = 14, kWarnAclGroupAddrDelete = 15, kErrAclPending = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Interfaces

uint32_t Vipr::vipr_addIf(uint32_t lower, const std::optional<IpIfAddr>& address, ViprPendingTable& pending) {
  cairn::em_Table& table = pending.table();
  LayerIfIndex lo{lower};
  const uint32_t type = lo.layerType();
  if (type == kEth && ((lower >> 16) & 0xFF) == 0) return invalidField(table, {0});
  if (type == kEthMgmt && v_platform != kPlatformNoAgent && l_vr != 0)
    return invalidField(table, {0}, pending.messageOf(ViprPendingTable::kMgmtOnlyMgmt));
  if (type == kLoopback && instanceOf(lo.layerId()) != l_vr) return invalidField(table, {0});
  if (type == kIp) {
    if (lo == l_index) return invalidField(table, {0}, pending.messageOf(ViprPendingTable::kOwnVRouter));
    if (lo.ifId() != 0) return invalidField(table, {0});
  }
  if (v_ipMgmtInited && v_fwdEnabled && vipr_ifCnfmRequired(lower) &&
      !table.confirm(pending.messageOf(ViprPendingTable::kConfirmCreate)))
    return cairn::CAIRN_CONFIRM_NEEDED;
  LayerIfIndex hi = l_index;
  ose::SIGNAL* request = pending.peekRequest();
  const uint32_t result = l_stack(hi, lo, false, true, ip_if_cb, request);
  if (stackClass(result) == 1) {
    if (request) {
      pending.takeRequest();
      v_requests[ose::get32(request, cairn::kRequestId)] = {address, request};
    }
    if (if_cfgBaseTable* client = ifCfgClient(LayerType(type))) {
      client->clearKeys();
      client->clearValues();
      client->set_ifIndex(lower);
      client->registerRows();
    }
    return cairn::CAIRN_PENDING_RESPONSE;
  }
  if (stackClass(result) == 2 && (type == kVlan || type == kLag))
    return invalidField(table, {0}, pending.messageOf(ViprPendingTable::kLowerFirst));
  return invalidField(table, {0});
}

uint32_t Vipr::vipr_rmIf(uint32_t lower, bool force) {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({lower}));
  if (!lif) return cairn::CAIRN_NO_ENTRY;
  const uint32_t groups = lif->vdl_rmAclGroups(force);
  if (groups == 2) return cairn::CAIRN_PENDING_RESPONSE;
  if (groups == 3) {
    v_ipIfAdd->message(kErrAclPending);
    return cairn::CAIRN_RESOURCE_IN_USE;
  }
  const bool addresses = vipr_rmIfAddrs(lif->lif_ifIndex().word);
  const bool acls = groups == 1 || force;
  if (addresses || acls)
    v_ipIfAdd->message(addresses ? (acls ? kWarnAclGroupAddrDelete : kWarnAddrDelete) : kWarnAclGroupDelete);
  const LayerIfIndex remote = lif->lif_remIfIndex();
  v_vrrp->vrrp_handleIfDeleted(remote.word);
  LayerIfIndex own = lif->lif_ifIndex(), peer = remote;
  l_unstack(own, peer, true, remote.layerType() == kIp);
  LayerIfIndex layer = l_index;
  own = lif->lif_ifIndex();
  l_unstack(layer, own, true, true);
  return cairn::CAIRN_SUCCESS;
}

// ---------------------------------------------------------------------------
// Interface addresses

uint32_t Vipr::vipr_valIfAddr(const IpIfAddr& record, cairn::em_Table& table) const {
  const uint32_t a = record.address, m = record.mask;
  if (m == 0 || m == 0xFFFFFFFF) return invalidField(table, {ipIfAddrBaseTable::netMask_fx});
  if (a == 0 || reservedFirstOctet(a) || ((a | m) == 0xFFFFFFFF && m < 0xFFFFFFFD))
    return invalidField(table, {ipIfAddrBaseTable::ipAddr_fx}, kErrAddrReserved);
  if (!contiguous(m)) return invalidField(table, {ipIfAddrBaseTable::netMask_fx});
  if ((a & ~m) == 0) return invalidField(table, {ipIfAddrBaseTable::ipAddr_fx}, kErrHostZero);
  return cairn::CAIRN_SUCCESS;
}

namespace {

// The managed-vRouter field belongs to management-port addresses only.
bool snmpVirtMisplaced(const ipIfAddrBaseTable& row) {
  const char* name = row.snmpVirt.name();
  return row.isPresent(ipIfAddrBaseTable::snmpVirt_fx) && name && *name &&
         LayerIfIndex{row.loLayer}.layerType() != kEthMgmt;
}

}  // namespace

uint32_t Vipr::vipr_addIfAddr(ipIfAddrTable& row) {
  IpIfAddr record;
  record.address = row.ipAddr;
  if (row.isPresent(ipIfAddrBaseTable::netMask_fx)) {
    record.mask = row.netMask;
  } else {
    record.mask = classMask(record.address);
    row.set_netMask(record.mask);
  }
  if (const uint32_t refused = vipr_valIfAddr(record, row)) return refused;
  if (vipr_myRtrAddr(record.address) || vipr_findIfAddr(record.address))
    return invalidField(row, {ipIfAddrBaseTable::ipAddr_fx}, kErrAddrInUse);
  if (vipr_findIfSubnet(record.address, record.mask, nullptr, LayerIfIndex{row.loLayer}.layerId()))
    return invalidField(row, {ipIfAddrBaseTable::ipAddr_fx, ipIfAddrBaseTable::netMask_fx}, kErrDupSubnet);
  if (row.isPresent(ipIfAddrBaseTable::redirectTraffic_fx) && row.redirectTraffic) record.flags |= IpIfAddr::kRedirect;
  if (snmpVirtMisplaced(row)) return invalidField(row, {ipIfAddrBaseTable::snmpVirt_fx}, kErrOnlyEthMgmtSnmp);
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({row.loLayer}));
  if (!lif) return vipr_addIf(row.loLayer, record, row);
  if (lif->vdl_lowerType() == kCorral) {
    row.message(kErrBadIntf);
    return cairn::CAIRN_NO_ENTRY;
  }
  return vipr_finalizeIfAddr(record, *lif);
}

uint32_t Vipr::vipr_setIfAddr(ipIfAddrTable& row) {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({row.loLayer}));
  if (!lif) return cairn::CAIRN_NO_ENTRY;
  const IpIfAddr* existing = lif->vdl_findIfAddr(row.ipAddr);
  if (!existing) {
    const bool elsewhere = vipr_findIfAddr(row.ipAddr) != nullptr;
    return invalidField(row, {ipIfAddrBaseTable::ipAddr_fx}, elsewhere ? kErrAddrInUse : kErrAddrUnknown);
  }
  IpIfAddr copy = *existing;
  if (row.isPresent(ipIfAddrBaseTable::netMask_fx)) {
    copy.mask = row.netMask;
    if (const uint32_t refused = vipr_valIfAddr(copy, row)) return refused;
  }
  if (row.isPresent(ipIfAddrBaseTable::redirectTraffic_fx))
    copy.flags = row.redirectTraffic ? copy.flags | IpIfAddr::kRedirect : copy.flags & ~IpIfAddr::kRedirect;
  if (snmpVirtMisplaced(row)) return invalidField(row, {ipIfAddrBaseTable::snmpVirt_fx}, kErrOnlyEthMgmtSnmp);
  lif->vdl_rmIfAddr(copy.address, true);
  copy.handle = 0;
  if (lif->vdl_addHalIpRedirectRule(copy.address, copy.selector, 1) != kViprOk) return cairn::CAIRN_INVALID_FIELD;
  if (lif->vdl_addIfAddr(copy, false, true) != kViprOk) return cairn::CAIRN_INVALID_FIELD;
  return cairn::CAIRN_SUCCESS;
}

uint32_t Vipr::vipr_finalizeIfAddr(const IpIfAddr& record, ViprDnlink& lif) {
  IpIfAddr copy = record;
  copy.handle = 0;
  LOGEVT(7, "%s finalizing If address 0x%x", lif.lif_peerName(), copy.address);
  lif.vdl_addHalIpRedirectRule(copy.address, copy.selector, 1);
  lif.vdl_addIfAddr(copy, false, true);
  return cairn::CAIRN_SUCCESS;
}

uint32_t Vipr::vipr_rmIfAddr(uint32_t address) {
  if (ViprDnlink* lif = vipr_findIfAddr(address)) return lif->vdl_rmIfAddr(address, true);
  return vipr_rmRtrAddr(address);
}

bool Vipr::vipr_rmIfAddrs(uint32_t ifIndex) {
  if ((ifIndex & 0xFFFF) == 0) return false;
  auto* lif = static_cast<ViprDnlink*>(l_findIf(LayerIfIndex{ifIndex}));
  if (!lif || lif->vdl_addresses().empty()) return false;
  std::vector<uint32_t> addresses;
  for (const IpIfAddr& a : lif->vdl_addresses()) addresses.push_back(a.address);
  for (uint32_t address : addresses) {
    v_ipIfAddr->clearKeys();
    v_ipIfAddr->clearValues();
    v_ipIfAddr->set_loLayer(lif->vdl_rowKey());
    v_ipIfAddr->set_ipAddr(address);
    v_ipIfAddr->remove(cairn::kDefaultSubRealm);
    lif->vdl_rmIfAddr(address, true);
  }
  return true;
}

namespace {
// A router address's record for its host route.
IpIfAddr hostRecord(const IpRtrAddr& router) {
  IpIfAddr host;
  host.address = router.address;
  host.mask = 0xFFFFFFFF;
  host.flags = router.ownedByOther ? IpIfAddr::kOwnedByOther : 0;
  return host;
}
}  // namespace

uint32_t Vipr::vipr_addRtrAddr(const IpRtrAddr& record) {
  if (reservedFirstOctet(record.address)) return kViprInvalid;
  if (vipr_myRtrAddr(record.address) || vipr_findIfAddr(record.address)) return kViprPresent;
  v_rtrAddrs.push_back(record);
  v_rtTbl->addIntRt(nullptr, hostRecord(record));
  return kViprOk;
}

uint32_t Vipr::vipr_rmRtrAddr(uint32_t address) {
  auto it =
      std::find_if(v_rtrAddrs.begin(), v_rtrAddrs.end(), [&](const IpRtrAddr& r) { return r.address == address; });
  if (it == v_rtrAddrs.end()) return kViprNotFound;
  v_rtTbl->rmIntRt(hostRecord(*it));
  v_rtrAddrs.erase(it);
  return kViprOk;
}

// ---------------------------------------------------------------------------
// Lookups

namespace {

// The first downlink for which `find` gives a record, with the record.
template <class Find>
ViprDnlink* firstWith(const Vipr& layer, const IpIfAddr** record, Find find) {
  ViprDnlink* found = nullptr;
  const IpIfAddr* hit = nullptr;
  layer.forEachDnlink([&](ViprDnlink& lif) {
    if (found) return;
    if ((hit = find(lif))) found = &lif;
  });
  if (record) *record = hit;
  return found;
}

}  // namespace

ViprDnlink* Vipr::vipr_findIfAddr(uint32_t address, const IpIfAddr** record) const {
  return firstWith(*this, record, [&](ViprDnlink& lif) { return lif.vdl_findIfAddr(address); });
}

ViprDnlink* Vipr::vipr_findIfSubnet(uint32_t address, uint32_t mask, const IpIfAddr** record,
                                    std::optional<LayerId> skip) const {
  return firstWith(*this, record, [&](ViprDnlink& lif) -> const IpIfAddr* {
    if (skip && lif.lif_remIfIndex().layerId() == *skip) return nullptr;
    return lif.vdl_findIfSubnet(address, mask);
  });
}

ViprDnlink* Vipr::vipr_matchIfAddr(uint32_t address, const IpIfAddr** record) const {
  return firstWith(*this, record, [&](ViprDnlink& lif) {
    const IpIfAddr* hit = nullptr;
    lif.vdl_locSubnet(address, &hit);
    return hit;
  });
}

ViprDnlink* Vipr::vipr_locSubnet(uint32_t address) const { return vipr_matchIfAddr(address); }

ViprDnlink* Vipr::vipr_locDirBcast(uint32_t address, const IpIfAddr** record) const {
  return firstWith(*this, record, [&](ViprDnlink& lif) { return lif.vdl_locDirBcast(address); });
}

ViprDnlink* Vipr::vipr_matchVrrpAddr(uint32_t address) const {
  ViprDnlink* found = nullptr;
  forEachDnlink([&](ViprDnlink& lif) {
    if (!found && lif.vdl_myVrrpAddr(address)) found = &lif;
  });
  return found;
}

ViprDnlink* Vipr::vipr_locMac(const uint8_t* mac) const {
  ViprDnlink* found = nullptr;
  forEachDnlink([&](ViprDnlink& lif) {
    if (!found && std::memcmp(lif.vdl_sourceMac().octets, mac, 6) == 0) found = &lif;
  });
  return found;
}

ViprDnlink* Vipr::vipr_rtrMac(const uint8_t* mac) const {
  ViprDnlink* found = nullptr;
  forEachDnlink([&](ViprDnlink& lif) {
    for (const IpVrrpEntry& router : lif.vdl_routers())
      for (const IpVrrpEntry::Address& a : router.addresses)
        if (!found && std::memcmp(a.mac, mac, 6) == 0) found = &lif;
  });
  return found;
}

const IpRtrAddr* Vipr::vipr_myRtrAddr(uint32_t address) const {
  for (const IpRtrAddr& r : v_rtrAddrs)
    if (r.address == address) return &r;
  return nullptr;
}

bool Vipr::vipr_addrValidForIf(uint32_t address, uint32_t lower) const {
  ViprDnlink* lif = vipr_findIfAddr(address);
  return lif && lif->lif_remIfIndex().word == lower;
}

uint32_t Vipr::vipr_getNextIfAddr(uint32_t lower, uint32_t address) const {
  auto* lif = static_cast<ViprDnlink*>(l_findIfConn({lower}));
  if (!lif) return 0;
  uint32_t next = 0;
  for (const IpIfAddr& a : lif->vdl_addresses())
    if (a.address > address && (next == 0 || a.address < next)) next = a.address;
  return next;
}

bool Vipr::vipr_getIpAddr(uint32_t address, IpIfAddr& record, uint32_t& ifIndex) const {
  bool found = false;
  forEachDnlink([&](ViprDnlink& lif) {
    if (lif.vdl_lowerType() == kCorral) return;
    for (const IpIfAddr& a : lif.vdl_addresses()) {
      if (a.address != address) continue;
      record = a;
      ifIndex = lif.lif_ifIndex().word;
      found = true;
    }
  });
  return found;
}

bool Vipr::vipr_getNextIpAddr(uint32_t address, IpIfAddr& record, uint32_t& ifIndex) const {
  const IpIfAddr* best = nullptr;
  uint32_t bestIf = 0;
  forEachDnlink([&](ViprDnlink& lif) {
    if (lif.vdl_lowerType() == kCorral) return;
    for (const IpIfAddr& a : lif.vdl_addresses()) {
      if (a.address <= address || (best && a.address >= best->address)) continue;
      best = &a;
      bestIf = lif.lif_ifIndex().word;
    }
  });
  if (!best) return false;
  record = *best;
  ifIndex = bestIf;
  return true;
}

uint32_t Vipr::vipr_numIfAddrs(uint32_t ifIndex) const {
  if (ifIndex & 0xFFFF) {
    auto* lif = static_cast<ViprDnlink*>(l_findIf(LayerIfIndex{ifIndex}));
    return lif ? uint32_t(lif->vdl_addresses().size()) : 0;
  }
  uint32_t n = 0;
  forEachDnlink([&](ViprDnlink& lif) { n += uint32_t(lif.vdl_addresses().size()); });
  return n;
}

// ---------------------------------------------------------------------------
// Interface types

namespace {
template <class Match>
uint32_t countLower(const Vipr& layer, Match match) {
  uint32_t n = 0;
  layer.forEachDnlink([&](ViprDnlink& lif) { n += match(lif.vdl_lowerType()); });
  return n;
}
}  // namespace

uint32_t Vipr::vipr_numEthMgmtIntf() const {
  return countLower(*this, [](LayerType t) { return t == kEthMgmt; });
}
uint32_t Vipr::vipr_numIrIntf() const {
  return countLower(*this, [](LayerType t) { return t == kIp; });
}
uint32_t Vipr::vipr_numEthNpIntf() const {
  return countLower(*this, [](LayerType t) { return t == kVlan || t == kLag || t == kEth; });
}

void Vipr::vipr_checkIntfTypes() {
  v_mgmtIntfs = vipr_numEthMgmtIntf();
  v_irIntfs = vipr_numIrIntf();
  const bool wanted =
      v_mgmtIntfs == 0 && v_irIntfs == 0 && !v_halFaked && (v_platform != kPlatformNoAgent || l_halPid != 0);
  l_halWanted = wanted ? 1 : 0;
}

bool Vipr::vipr_ifCnfmRequired(uint32_t lower) const {
  const uint32_t type = LayerIfIndex{lower}.layerType();
  if (type == kEthMgmt) return vipr_numEthNpIntf() > 0;
  if (type == kVlan || type == kLag || type == kEth) return vipr_numEthMgmtIntf() > 0;
  return false;
}

}  // namespace strata
