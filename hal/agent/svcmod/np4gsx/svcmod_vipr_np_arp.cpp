// The IP routing service module's ARP entries: the ARP requests, the NP ARP
// objects of each entry (one per port it resolves to), link-aggregation
// members, the look-up of the virtual-services module.

#include <cstring>
#include <new>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/svcmod/np4gsx/svcmod_vipr_np.h"
#include "ose/bytes.h"
#include "svcmod_vipr_np_internal.h"

namespace hal {
using namespace vipr_internal;

namespace {

// The ARP entry records of the add and remove requests.
constexpr uint32_t kAddRecordBytes = HalViprArpAddReq::kRecordSize, kRmRecordBytes = HalViprArpRmReq::kRecordSize;
// A remove record has the address and interface index at these same offsets; the MAC offset is
// read from add records alone.
constexpr uint32_t kRecordAddress = 0, kRecordIfIndex = 4, kRecordMac = 8;
constexpr size_t kQueryReplyMac = 44, kMacBytes = 6;
// The NP ARP entry the module fills.
constexpr uint32_t kEntryTargetPort = 16, kEntryMac = 24, kEntryVlan = 34;

// True when none of the six bytes is set. The add request uses it to refuse such a MAC.
bool zero_mac(const hal_mac_addr_s& mac) {
  for (uint8_t b : mac.addr)
    if (b) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lists

void vipr_list::append(aso_list_link_s& link, void* object) {
  // Unlinking first lets a caller move an object from one list to another with a single call, and
  // means a link is a member of one list at a time. The list is a ring closed by head_, so writing
  // through head_.previous also works when the list is empty.
  unlink(link);
  link.object = object;
  link.previous = head_.previous;
  link.next = &head_;
  head_.previous->next = &link;
  head_.previous = &link;
}

// Needs no list argument, since the neighbours hold all that has to change. Both pointers are
// nulled, so a second call on the same link returns early and does no harm.
void vipr_list::unlink(aso_list_link_s& link) {
  if (!linked(link)) return;
  link.previous->next = link.next;
  link.next->previous = link.previous;
  link.next = link.previous = nullptr;
}

// Detaches the links one at a time from the front; the objects they belong to are neither freed
// nor told.
void vipr_list::forget() {
  while (!empty()) unlink(*head_.next);
}

// ---------------------------------------------------------------------------
// Requests

SvcMod_VIPR_Arp_Entry* SvcMod_VIPR_RealmInfo::findArpEntry(uint32_t address, uint32_t ifIndex) {
  // The map keeps ownership. The pointer goes stale once an add or remove request for the same
  // address and interface erases the entry, so callers should not store it across requests.
  auto it = m_arpEntries.find({address, ifIndex});
  return it == m_arpEntries.end() ? nullptr : it->second.get();
}

// Works through a batch of records in order and answers once for the whole batch. The first bad
// record ends the work with kFailed, while the records before it stay applied. Where a failure is
// met here, the reply is sent before returning.
bool SvcMod_VIPR_NP::handleArpEntryAddReqSig(ose::SIGNAL** sig) {
  if (!accepted(sig, kRequestEntries)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleArpEntryAddReqSig - entry, pSig=0x%x", ose::get32(*sig, 0));
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  const uint32_t count = batchCount(sig, kAddRecordBytes);
  if (!count) return true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(*sig) + kRequestEntries + i * kAddRecordBytes;
    const uint32_t address = ose::get32(rec, kRecordAddress), ifIndex = ose::get32(rec, kRecordIfIndex);
    hal_mac_addr_s mac;
    std::memcpy(mac.addr, rec + kRecordMac, kMacBytes);
    // An all-zero MAC is refused because handleArpEntryRmReqSig passes that very value to
    // arpUpdate when an entry goes away.
    if (zero_mac(mac)) {
      VIPR_TRACE(HAL_LVL_ERR, "arp add zero mac address, realm: %u, ip: " IP_FMT ", mac: " MAC_FMT " if: 0x%08X",
                 r->m_realm, IP_ARGS(address), MAC_ARGS(mac), ifIndex);
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
    VIPR_TRACE(HAL_LVL_DEBUG, "arp add, realm: %u, ip: " IP_FMT ", mac: " MAC_FMT " if: 0x%08X", r->m_realm,
               IP_ARGS(address), MAC_ARGS(mac), ifIndex);
    // An add for an existing key replaces the entry. Its destructor runs here: it unlinks the old
    // NP ARP objects, which addAsoArpEntry would refuse to take over while linked, and puts
    // ordinary routes back on m_arpMissRoutes, where the loop below finds them again.
    r->m_arpEntries.erase({address, ifIndex});
    auto* entry = new (std::nothrow) SvcMod_VIPR_Arp_Entry(npAgent, r, address, ifIndex);
    if (!entry) {
      VIPR_TRACE(HAL_LVL_ERR, "can't alloc SvcMod_VIPR_Arp_Entry");
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
    // From here the map owns the entry, also when a later step of this record fails.
    r->m_arpEntries[{address, ifIndex}].reset(entry);
    // Routes waiting for exactly this next hop on this interface are moved to the entry. The
    // append takes each link off m_arpMissRoutes, and the loop goes over a collected vector of
    // objects, so the list may change underneath it. Only the link moves here; the route's flags
    // and interface handle are left alone.
    for (SvcMod_ASO_Fwd_Object* route : r->m_arpMissRoutes.objects<SvcMod_ASO_Fwd_Object>())
      if (route->m_ipInterface == ifIndex && route->m_nextHop == address)
        entry->m_routes.append(route->m_arpLink, route);
    // The MAC has to be in place before addAsoArpEntries, which copies it into the NP entries or
    // binds the entry to it.
    entry->m_macAddr = mac;
    if (entry->addAsoArpEntries()) {
      VIPR_TRACE(HAL_LVL_ERR, "addAsoArpEntries error");
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Mirrors the add handler: records are taken in order, an unknown entry ends the batch with
// kFailed, and the removals done before it are kept.
bool SvcMod_VIPR_NP::handleArpEntryRmReqSig(ose::SIGNAL** sig) {
  if (!accepted(sig, kRequestEntries)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleArpEntryRmReqSig - Entry, pSig=0x%x", ose::get32(*sig, 0));
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  const uint32_t count = batchCount(sig, kRmRecordBytes);
  if (!count) return true;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kRequestEntries + i * kRmRecordBytes;
    const uint32_t address = ose::get32(*sig, at + kRecordAddress), ifIndex = ose::get32(*sig, at + kRecordIfIndex);
    auto it = r->m_arpEntries.find({address, ifIndex});
    if (it == r->m_arpEntries.end()) {
      VIPR_TRACE(HAL_LVL_ERR, "removal of non-existant ARP entry:, realm: %u, ip: " IP_FMT ", if: 0x%08X", r->m_realm,
                 IP_ARGS(address), ifIndex);
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
    // The entry is taken out of the map but kept alive to the end of this loop pass, so its VLAN
    // id can still be read for arpUpdate. Its destructor then runs when findArpEntry can no longer
    // return it.
    std::unique_ptr<SvcMod_VIPR_Arp_Entry> entry = std::move(it->second);
    r->m_arpEntries.erase(it);
    npAgent->corral.arpUpdate(r->m_realm, address, entry->m_vlanId, hal_mac_addr_s{});
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Answers in two ways. A failure is answered here with kFailed; a started query has taken the
// signal over, so nothing is sent from here. The size check asks for room up to byte 50, that is,
// 6 MAC bytes at offset 44.
bool SvcMod_VIPR_NP::handleArpEntryQueryReqSig(ose::SIGNAL** sig) {
  if (!accepted(sig, ose::OSBUFSIZE(kQueryReplyMac + kMacBytes))) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleArpEntryQueryReqSig - entry pSig=0x%x", ose::get32(*sig, 0));
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  // The address and interface are read from fixed places in the signal, so one entry is all a
  // query can name.
  if (ose::get16(*sig, kRequestCount) != 1) {
    VIPR_TRACE(HAL_LVL_ERR, "numEntries != 1");
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  const uint32_t address = ose::get32(*sig, kArpQueryAddress), ifIndex = ose::get32(*sig, kArpQueryIfIndex);
  SvcMod_VIPR_Arp_Entry* entry = r->findArpEntry(address, ifIndex);
  if (!entry) {
    VIPR_TRACE(HAL_LVL_ERR, "query of non-existant ARP entry?? realm %u, ip: " IP_FMT ", if: 0x%08X", r->m_realm,
               IP_ARGS(address), ifIndex);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  // On false the signal is still ours to return; on true *sig is null and must not be touched.
  if (!entry->queryAsoArpEntry(sig)) {
    VIPR_TRACE(HAL_LVL_ERR, "queryAsoArpEntry failed");
    returnToSender(sig, kFailed, 0, 0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// One entry

SvcMod_VIPR_Arp_Entry::~SvcMod_VIPR_Arp_Entry() {
  // The entry is first unbound from its MAC, then its NP ARP objects go, then its routes are dealt
  // with. The routes come last because they have to stop pointing at an entry that is about to
  // vanish.
  m_agent->l2am.unbindArp(this);
  removeAsoArpEntries();
  for (SvcMod_ASO_Fwd_Object* route : m_routes.objects<SvcMod_ASO_Fwd_Object>()) {
    vipr_list::unlink(route->m_arpLink);
    // A route also linked to an attached subnet is a host route that depends on this ARP entry, so
    // it is removed from the NPs. Any other route outlives the entry and goes back to waiting for
    // its next hop.
    if (vipr_list::linked(route->m_dasviLink)) {
      vipr_list::unlink(route->m_dasviLink);
      route->remove(kAllNps);
      continue;
    }
    m_realmInfo->m_arpMissRoutes.append(route->m_arpLink, route);
    // These are the same flags and zero handle that moveAsoFwdEntries sets for an unresolved next
    // hop, so packets on the route count as ARP misses again.
    route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
    route->m_outItfHandle = 0;
    route->add(kAllNps);
  }
}

// Empties both lists without writing to the NPs. If the entry is destroyed afterwards, the
// destructor finds no route to move and no ARP object to remove.
void SvcMod_VIPR_Arp_Entry::forget() {
  m_routes.forget();
  m_asoArps.forget();
}

uint32_t SvcMod_VIPR_Arp_Entry::getRealm() const { return m_realmInfo->m_realm; }

// Returns 0 or an error code. How many NP objects come of it depends on the interface kind: one
// for an Ethernet port, one per member for a link aggregation, and none for a VLAN, whose objects
// are made later through moveAsoArpEntries once an interface is given.
uint32_t SvcMod_VIPR_Arp_Entry::addAsoArpEntries() {
  VIPR_TRACE(HAL_LVL_DEBUG, "addAsoArpEntries, ipAddr: " IP_FMT ", mac: " MAC_FMT ", VIPR IP IF: 0x%08X",
             IP_ARGS(m_ipAddr), MAC_ARGS(m_macAddr), m_ifIndex);
  const uint32_t type = vipr_layer_type(m_ifIndex);
  switch (type) {
    case kViprLayerEth:
      if (const uint32_t rc = addAsoArpEntry(m_ifIndex)) {
        VIPR_TRACE(HAL_LVL_ERR, "addAsoArpEntry error");
        return rc;
      }
      return 0;
    // One object per member port; members joining later are added one by
    // one (addLagMember).
    case kViprLayerLag:
      // The variable port is both result and cursor: it starts at 0 and each call gets the
      // previous member back. An aggregation with no members yields no object and still succeeds.
      // If one member fails, the objects of the members before it stay.
      for (uint32_t port = 0; m_agent->lag.getNextLagMember(m_ifIndex, &port) == 0;)
        if (const uint32_t rc = addAsoArpEntry(port)) {
          VIPR_TRACE(HAL_LVL_ERR, "addAsoArpEntry error");
          return rc;
        }
      return 0;
    case kViprLayerVlan: {
      // m_vlanId must be set before the two calls below and before any later addAsoArpEntry, which
      // writes it into the NP entry.
      if (m_agent->vlan.ifIndexToVlanId(m_ifIndex, &m_vlanId)) return UNEXPECTED_ERROR;
      if (m_agent->l2am.bindArpToMac(this, m_vlanId, m_macAddr)) {
        VIPR_TRACE(HAL_LVL_ERR, "bindArpToMac fails");
        return UNEXPECTED_ERROR;
      }
      // Reached only after the MAC binding succeeded, so a failed binding announces nothing.
      m_agent->corral.arpUpdate(getRealm(), m_ipAddr, m_vlanId, m_macAddr);
      return 0;
    }
    default:
      VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u, if: 0x%08X", type, m_ifIndex);
      return UNEXPECTED_ERROR;
  }
}

// Creates the NP ARP object for one port, or rewrites the one this entry already has there.
// Calling it twice for a port therefore refreshes the object and does not add a second.
uint32_t SvcMod_VIPR_Arp_Entry::addAsoArpEntry(uint32_t port) {
  VIPR_TRACE(HAL_LVL_DEBUG, "addAsoArpEntry, ipAddr: " IP_FMT ", mac: " MAC_FMT ", ASO ARP IF: 0x%08X",
             IP_ARGS(m_ipAddr), MAC_ARGS(m_macAddr), port);
  uint32_t handle = 0, targetPort = 0;
  uint16_t blade = 0;
  // Both look-ups must succeed before anything is allocated: the handle and target port go into
  // the NP entry, and the blade picks the NP that receives it.
  if (m_agent->eth.ifIndexToIfHandle(port, &handle) || m_agent->eth.ifIndexToTbTp(port, &blade, &targetPort)) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid Ethernet if: 0x%08X", port);
    return UNEXPECTED_ERROR;
  }
  SvcMod_ASO_Arp_Object* arp = nullptr;
  for (SvcMod_ASO_Arp_Object* own : m_asoArps.objects<SvcMod_ASO_Arp_Object>())
    if (own->key.second == port) arp = own;
  if (!arp) {
    aso_object_key_t key;
    setKey(key, m_ipAddr, port);
    arp = m_realmInfo->m_arpTable->add(key, 1);
    if (!arp) {
      VIPR_TRACE(HAL_LVL_ERR, "addObject failed??");
      return UNEXPECTED_ERROR;
    }
    // The key holds address and port, not this entry's own interface. Two entries of a realm with
    // the same address on different interfaces can thus meet at one port, and the one linked first
    // keeps the object.
    if (vipr_list::linked(arp->m_link)) {
      VIPR_TRACE(HAL_LVL_ERR, "ASO ARP object is linked to a different VIPR ARP obj??");
      return UNEXPECTED_ERROR;
    }
    m_asoArps.append(arp->m_link, arp);
  }
  uint8_t* e = arp->m_entry;
  // The buffer may hold an earlier version of the entry, so it is cleared and the fields not set
  // below are zero.
  std::memset(e, 0, SvcMod_ASO_Arp_Object::kEntryBytes);
  ose::put16(e, SvcMod_ASO_Arp_Object::kRealm, uint16_t(getRealm()));
  ose::put32(e, SvcMod_ASO_Arp_Object::kInterface, handle);
  ose::put32(e, SvcMod_ASO_Arp_Object::kAddress, m_ipAddr);
  ose::put32(e, kEntryTargetPort, targetPort);
  std::memcpy(e + kEntryMac, m_macAddr.addr, kMacBytes);
  ose::put16(e, kEntryVlan, uint16_t(m_vlanId));
  // The write goes only to the NP that serves the port's blade. Removal uses kAllNps and so does
  // not have to look the blade up again.
  arp->add(np_bit(blade));
  return 0;
}

// A port without an object is logged but still gives 0, so removing a member twice is no error to
// the caller.
uint32_t SvcMod_VIPR_Arp_Entry::removeAsoArpEntry(uint32_t port) {
  for (SvcMod_ASO_Arp_Object* arp : m_asoArps.objects<SvcMod_ASO_Arp_Object>())
    if (arp->key.second == port) {
      // Unlinked before the removal, so that m_asoArps holds no pointer to an object that is going
      // away.
      vipr_list::unlink(arp->m_link);
      arp->remove(kAllNps);
      return 0;
    }
  VIPR_TRACE(HAL_LVL_ERR, "ASO ARP entry for " IP_FMT " on if 0x%08X not found???", IP_ARGS(m_ipAddr), port);
  return 0;
}

uint32_t SvcMod_VIPR_Arp_Entry::removeAsoArpEntries() {
  for (SvcMod_ASO_Arp_Object* arp : m_asoArps.objects<SvcMod_ASO_Arp_Object>()) {
    VIPR_TRACE(HAL_LVL_DEBUG, "arp rm realm %u, ip: " IP_FMT ", VIPR IP IF: 0x%08X", getRealm(), IP_ARGS(m_ipAddr),
               m_ifIndex);
    vipr_list::unlink(arp->m_link);
    arp->remove(kAllNps);
  }
  // With the ARP objects gone the entry has no outgoing interface. moveAsoFwdEntries reads this
  // zero as unresolved unless attachTo sets a new handle in between.
  m_outItfHandle = 0;
  return 0;
}

// Turns the error code into a bool: any nonzero code becomes false.
bool SvcMod_VIPR_Arp_Entry::addLagMember(uint32_t port) {
  if (addAsoArpEntry(port)) {
    VIPR_TRACE(HAL_LVL_ERR, "addArpEntryToEthPort error");
    return false;
  }
  return true;
}

bool SvcMod_VIPR_Arp_Entry::removeLagMember(uint32_t port) {
  VIPR_TRACE(HAL_LVL_DEBUG, "removeLagMember ip: " IP_FMT ", VIPR IP IF: 0x%08X, lagPortIf: 0x%08X", IP_ARGS(m_ipAddr),
             m_ifIndex, port);
  removeAsoArpEntry(port);
  return true;
}

// Moves the entry to the interface its MAC is now reached through; newIf 0 means there is none.
// The order matters: the old objects go and the handle becomes 0, attachTo sets the new handle and
// objects, and only then are the routes rewritten from that handle. For newIf 0 attachTo is
// skipped, so the routes turn into ARP misses.
uint32_t SvcMod_VIPR_Arp_Entry::moveAsoArpEntries(uint32_t newIf) {
  VIPR_TRACE(HAL_LVL_DEBUG,
             "moveAsoArpEntries, ipAddr: " IP_FMT ", mac: " MAC_FMT ", VIPR IP IF: 0x%08X, newIf: 0x%08X",
             IP_ARGS(m_ipAddr), MAC_ARGS(m_macAddr), m_ifIndex, newIf);
  removeAsoArpEntries();
  if (newIf && !attachTo(newIf)) return 0;
  moveAsoFwdEntries(newIf);
  return 0;
}

// Takes an Ethernet port or a link aggregation; a VLAN is refused, since it has no single
// interface to send on. For an aggregation, m_outItfHandle is the handle of the aggregation
// itself, while each member's ARP object carries the member's own handle.
bool SvcMod_VIPR_Arp_Entry::attachTo(uint32_t newIf) {
  const uint32_t type = vipr_layer_type(newIf);
  switch (type) {
    case kViprLayerLag: {
      auto* lag = static_cast<SvcMod_LAG_NP*>(m_agent->getSvcMod(svcmod_id_t::LAG));
      if (!lag || lag->ifIndexToIfHandle(newIf, &m_outItfHandle)) {
        VIPR_TRACE(HAL_LVL_ERR, "invalid LAG if: 0x%08X", newIf);
        return false;
      }
      for (uint32_t port = 0; lag->getNextLagMember(newIf, &port) == 0;)
        if (addAsoArpEntry(port)) {
          VIPR_TRACE(HAL_LVL_ERR, "addAsoArpEntry error");
          return false;
        }
      return true;
    }
    case kViprLayerEth:
      if (m_agent->eth.ifIndexToIfHandle(newIf, &m_outItfHandle)) {
        VIPR_TRACE(HAL_LVL_ERR, "invalid Ethernet if: 0x%08X", newIf);
        return false;
      }
      if (addAsoArpEntry(newIf)) {
        VIPR_TRACE(HAL_LVL_ERR, "addAsoArpEntry error");
        return false;
      }
      return true;
    default: VIPR_TRACE(HAL_LVL_ERR, "unrecognized interface type: %u, if: 0x%08X", type, newIf); return false;
  }
}

// Copies the entry's handle into every route it holds and rewrites them on all NPs. A nonzero
// handle clears the two miss flags, a zero handle sets them, so flags and handle change together.
void SvcMod_VIPR_Arp_Entry::moveAsoFwdEntries(uint32_t newIf) {
  VIPR_TRACE(HAL_LVL_DEBUG,
             "moveAsoFwdEntries, ipAddr: " IP_FMT ", mac: " MAC_FMT ", VIPR IP IF: 0x%08X, newIf: 0x%08X",
             IP_ARGS(m_ipAddr), MAC_ARGS(m_macAddr), m_ifIndex, newIf);
  for (SvcMod_ASO_Fwd_Object* route : m_routes.objects<SvcMod_ASO_Fwd_Object>()) {
    route->m_outItfHandle = m_outItfHandle;
    if (m_outItfHandle) {
      route->m_actionFlags &= uint16_t(~(FWD_ACT_ARP_MISS | FWD_ACT_TO_CP));
      VIPR_TRACE(HAL_LVL_DEBUG, "attaching VLAN FWD entry to interface: " IP_FMT ", itfHandle: 0x%08X",
                 IP_ARGS(m_ipAddr), m_outItfHandle);
    } else {
      route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
      VIPR_TRACE(HAL_LVL_DEBUG, "VLAN FWD entry goes to ARP miss: " IP_FMT ", itfHandle: 0x%08X", IP_ARGS(m_ipAddr),
                 m_outItfHandle);
    }
    route->add(kAllNps);
  }
}

// Starts an asynchronous read of the entry from an NP. It returns false before taking the signal
// if any step fails, which leaves the caller free to answer.
bool SvcMod_VIPR_Arp_Entry::queryAsoArpEntry(ose::SIGNAL** request) {
  const std::vector<SvcMod_ASO_Arp_Object*> arps = m_asoArps.objects<SvcMod_ASO_Arp_Object>();
  if (arps.empty()) {
    VIPR_TRACE(HAL_LVL_ERR, "VIPR ARP obj has no aso obj? realm %u, ip: " IP_FMT ", VIPR IP IF: 0x%08X", getRealm(),
               IP_ARGS(m_ipAddr), m_ifIndex);
    return false;
  }
  // One object stands for the whole entry: for a link aggregation the first linked member's NP is
  // asked and the others are not.
  const uint32_t port = arps.front()->key.second;
  uint16_t blade = 0;
  uint32_t targetPort = 0;
  if (m_agent->eth.ifIndexToTbTp(port, &blade, &targetPort)) {
    VIPR_TRACE(HAL_LVL_ERR, "can't get tb/tp for if: 0x%08X??", port);
    return false;
  }
  aso_object_key_t key;
  setKey(key, m_ipAddr, 0);
  SvcMod_ASO_ArpQuery_Object* query = m_realmInfo->m_arpQueryTable->add(key);
  if (!query) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  // Done before the query is sent, so that the query object carries its correlator by the time an
  // answer can arrive.
  m_agent->vipr.seedCorrelator(query);
  query->m_realm = uint16_t(getRealm());
  // The NP holds the entry under the interface handle it was written with.
  query->m_interface = ose::get32(arps.front()->m_entry, SvcMod_ASO_Arp_Object::kInterface);
  query->m_address = m_ipAddr;
  // The query object takes the request signal over, and the caller's pointer is nulled so that it
  // is not returned twice.
  query->requestSig = *request;
  *request = nullptr;
  VIPR_TRACE(HAL_LVL_DEBUG, "arp query realm: %u, ip: " IP_FMT ", if: 0x%08X", getRealm(), IP_ARGS(m_ipAddr),
             m_ifIndex);
  query->query(np_bit(blade));
  return true;
}

// ---------------------------------------------------------------------------
// Module operations

int SvcMod_VIPR_NP::ipToMacAddr(uint32_t number, uint32_t address, uint32_t* vlanId, hal_mac_addr_s* mac) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid realm or realm not initialized, %u", number);
    return int(UNEXPECTED_ERROR);
  }
  // Keys sort by address and then interface, so the search starts at the lowest possible
  // interface. With entries {A, 5} and {A, 9}, looking for {A, 0} finds {A, 5}. If the address has
  // no entry, the search lands on a higher address or the end, and the result is -1 with both
  // outputs untouched.
  auto it = r->m_arpEntries.lower_bound({address, 0});
  if (it == r->m_arpEntries.end() || it->first.address != address) return -1;
  *vlanId = it->second->m_vlanId;
  *mac = it->second->m_macAddr;
  return 0;
}

// Gives the new member port an ARP object in every entry, of all realms, that sits directly on the
// aggregation. VLAN entries do not match, as their m_ifIndex is that of the VLAN. A failure for
// one entry does not stop the rest.
void SvcMod_VIPR_NP::addLagMember(uint32_t lagIfIndex, uint32_t memberIfIndex) {
  for (auto& r : m_realms)
    if (r)
      for (auto& [key, entry] : r->m_arpEntries)
        if (entry->m_ifIndex == lagIfIndex) entry->addLagMember(memberIfIndex);
}

// The counterpart of addLagMember, with the same match: each entry directly on the aggregation
// drops its object for this port and keeps those of the other members.
void SvcMod_VIPR_NP::removeLagMember(uint32_t lagIfIndex, uint32_t memberIfIndex) {
  for (auto& r : m_realms)
    if (r)
      for (auto& [key, entry] : r->m_arpEntries)
        if (entry->m_ifIndex == lagIfIndex) entry->removeLagMember(memberIfIndex);
}

}  // namespace hal
