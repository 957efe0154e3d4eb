// The IP routing service module's routes: the route requests, the routes of
// prefix length 0 and 1 as derived /2 routes, the directly attached VLAN
// subnets with their host routes, the firewall route services and the
// forwarding parameters.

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

// Largest prefix length a route request may carry. readFwdEntry refuses more, so a /32 host route
// passes and 33 does not.
constexpr uint32_t kMaxPrefixLength = 32;
constexpr uint16_t kCorralContext = 4094;
// The top bit of an address tells which /1 half it lies in, and the second bit tells the two /2
// quarters of that half apart.
constexpr uint32_t kTopBit = 0x80000000, kSecondBit = 0x40000000;
// The four /2 routes a default route becomes.
constexpr uint32_t kQuarters[] = {0x00000000, 0x40000000, 0x80000000, 0xC0000000};

// Length 0 has its own case because shifting a 32-bit value by 32 is undefined. Lengths above 32
// give the full mask. For 24 the shift is 8 and the mask 0xFFFFFF00.
uint32_t prefix_mask(uint32_t length) { return length == 0 ? 0 : length >= 32 ? 0xFFFFFFFF : ~0u << (32 - length); }

aso_object_key_t route_key(uint32_t address, uint32_t length) {
  aso_object_key_t key;
  setKey(key, address, length);
  return key;
}

// A derived route's eclipse: an explicit route beats both derived kinds,
// one of prefix length 1 beats the default's.
bool eclipses(uint32_t current, uint32_t derived) {
  // Equal kinds do not eclipse each other, so adding the same kind again updates the route in
  // place. FWD_ENTRY_NONE eclipses nothing, and an explicit add is never held back.
  return (current == FWD_ENTRY_EXPLICIT && (derived == FWD_ENTRY_PL_ZERO || derived == FWD_ENTRY_PL_ONE)) ||
         (current == FWD_ENTRY_PL_ONE && derived == FWD_ENTRY_PL_ZERO);
}

// Copies next hop, interface and flags unchanged; only the key becomes a /2. The caller passes an
// address already on a /2 boundary.
vipr_fwd_entry_s quarter_of(const vipr_fwd_entry_s& entry, uint32_t address) {
  vipr_fwd_entry_s derived = entry;
  derived.address = address;
  derived.prefixLength = 2;
  return derived;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

uint32_t SvcMod_VIPR_NP::batchCount(ose::SIGNAL** sig, uint32_t entryBytes) {
  // A return of 0 means the request has already been answered, so callers just stop. Any other
  // value is a count whose entries all lie within the signal.
  const uint32_t count = ose::get16(*sig, kRequestCount);
  if (count == 0) {
    VIPR_TRACE(HAL_LVL_ERR, "numEntries == 0");
    returnToSender(sig, kFailed, 0, 0);
    return 0;
  }
  // The product is formed in 64 bits, so a large count cannot wrap around and pass the size check.
  if (kRequestEntries + uint64_t(count) * entryBytes > ose::sigsize(sig)) {
    VIPR_TRACE(HAL_LVL_ERR, "%u entries of %u bytes do not fit a request of %u bytes", count, entryBytes,
               ose::sigsize(sig));
    returnToSender(sig, kFailed, INVALID_ARG, count);
    return 0;
  }
  return count;
}

// On false the request has already been answered. The offsets are those of the add record for
// removals too, so both record layouts must agree on where the prefix length and the destination
// sit.
bool SvcMod_VIPR_NP::readFwdEntry(ose::SIGNAL** sig, uint32_t at, bool add, vipr_fwd_entry_s& entry) {
  using A = hal_vipr_fwd_entry_add_s;
  // The layers write the prefix length as a 32-bit word.
  entry.prefixLength = ose::get32(*sig, at + A::kPrefixLength);
  if (entry.prefixLength > kMaxPrefixLength) {
    VIPR_TRACE(HAL_LVL_ERR, "prefix length %u above 32, entry refused", entry.prefixLength);
    returnToSender(sig, kFailed, INVALID_ARG, entry.prefixLength);
    return false;
  }
  entry.address = ose::get32(*sig, at + A::kDestination) & prefix_mask(entry.prefixLength);
  ose::put32(*sig, at + A::kDestination, entry.address);
  // A removal is found by address and length alone, so next hop, interface and flag are read for
  // adds only.
  if (add) {
    entry.nextHop = ose::get32(*sig, at + A::kNextHop);
    entry.ifIndex = ose::get32(*sig, at + A::kIpIfIndex);
    entry.subnetBroadcast = ose::get8(*sig, at + A::kFlag);
  }
  return true;
}

// Entries are applied in order and the first failure ends the batch with one failed reply; entries
// before it stay installed. Each path that gets past the checks sends exactly one reply.
bool SvcMod_VIPR_NP::handleFwdEntryAddReqSig(ose::SIGNAL** sig) {
  using A = hal_vipr_fwd_entry_add_s;
  if (!accepted(sig, kRequestEntries)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleFwdEntryAddReqSig - entry");
  const uint32_t count = batchCount(sig, A::kSize);
  if (!count) return true;
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  for (uint32_t i = 0; i < count; ++i) {
    vipr_fwd_entry_s e;
    if (!readFwdEntry(sig, kRequestEntries + i * A::kSize, true, e)) return true;
    VIPR_TRACE(HAL_LVL_DEBUG, "add route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT ", VIPR IP IF: 0x%08X", r->m_realm,
               IP_ARGS(e.address), e.prefixLength, IP_ARGS(e.nextHop), e.ifIndex);
    bool done = true;
    if (e.prefixLength == 0) {
      // The default is remembered even where its quarters are eclipsed. The removal code needs
      // this copy to bring a quarter back once the route that covered it goes.
      r->m_plZero = {1, e};
      // After one quarter fails, the short-circuit skips the remaining ones.
      for (uint32_t quarter : kQuarters) done = done && addFwdEntry(r, quarter_of(e, quarter), FWD_ENTRY_PL_ZERO);
    } else if (e.prefixLength == 1) {
      (e.address & kTopBit ? r->m_plOneHigh : r->m_plOneLow) = {1, e};
      done = addFwdEntry(r, quarter_of(e, e.address), FWD_ENTRY_PL_ONE) &&
             addFwdEntry(r, quarter_of(e, e.address | kSecondBit), FWD_ENTRY_PL_ONE);
    } else {
      done = addFwdEntry(r, e, FWD_ENTRY_EXPLICIT);
    }
    if (!done) {
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Goes through addFwdEntry, so the eclipse rule still applies: a quarter held by a stronger route
// stays as it is. The result is not passed on, so a failed reinstatement does not fail the
// removal.
void SvcMod_VIPR_NP::reinstate(SvcMod_VIPR_RealmInfo* r, const vipr_short_route_s& route, uint32_t address,
                               uint32_t type, const char* name) {
  VIPR_TRACE(HAL_LVL_DEBUG, "Reinstating %s route to " IP_FMT " (if 0x%08X) that was eclipsed by route with pl=2", name,
             IP_ARGS(address), route.entry.ifIndex);
  addFwdEntry(r, quarter_of(route.entry, address), type);
}

bool SvcMod_VIPR_NP::rmHalfRoute(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e) {
  const bool high = e.address & kTopBit;
  vipr_short_route_s& slot = high ? r->m_plOneHigh : r->m_plOneLow;
  if (!slot.present)
    VIPR_TRACE(HAL_LVL_ERR,
               high ? "remove plOneHigh route but is doesn't exist??" : "remove plOneLow route but is doesn't exist??");
  // A missing half is only traced; the removal of its quarters still runs.
  slot.present = 0;
  bool done = true;
  for (uint32_t quarter : {e.address, e.address | kSecondBit}) {
    // The removal stands to the left of the && so that it runs for the second quarter even when
    // the first failed.
    done = rmFwdEntry(r, quarter_of(e, quarter), FWD_ENTRY_PL_ONE) && done;
    if (r->m_plZero.present) reinstate(r, r->m_plZero, quarter, FWD_ENTRY_PL_ZERO, "plZero");
  }
  return done;
}

bool SvcMod_VIPR_NP::rmRequestedRoute(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e) {
  const bool high = e.address & kTopBit;
  bool done = true;
  if (e.prefixLength == 0) {
    if (!r->m_plZero.present) VIPR_TRACE(HAL_LVL_ERR, "remove plZero route but is doesn't exist??");
    r->m_plZero.present = 0;
    // Quarters now held by an explicit or a /1 route are left alone by rmFwdEntry, which reports
    // them as success.
    for (uint32_t quarter : kQuarters) done = rmFwdEntry(r, quarter_of(e, quarter), FWD_ENTRY_PL_ZERO) && done;
  } else if (e.prefixLength == 1) {
    done = rmHalfRoute(r, e);
  } else {
    done = rmFwdEntry(r, e, FWD_ENTRY_EXPLICIT);
    const vipr_short_route_s& one = high ? r->m_plOneHigh : r->m_plOneLow;
    // Derived routes exist only at length 2, so only an explicit /2 can have displaced one. The /1
    // is tried before the default, the same precedence that eclipses keeps.
    if (done && e.prefixLength == 2) {
      if (one.present)
        reinstate(r, one, e.address, FWD_ENTRY_PL_ONE, high ? "plOneHigh" : "plOneLow");
      else if (r->m_plZero.present)
        reinstate(r, r->m_plZero, e.address, FWD_ENTRY_PL_ZERO, "plZero");
    }
  }
  return done;
}

// Works like the add: entries are removed in order, the first failure ends the batch, and removals
// already made are not undone.
bool SvcMod_VIPR_NP::handleFwdEntryRmReqSig(ose::SIGNAL** sig) {
  using R = hal_vipr_fwd_entry_rm_s;
  if (!accepted(sig, kRequestEntries)) return true;
  VIPR_TRACE(HAL_LVL_DEBUG, "handleFwdEntryRmReqSig - entry, pSig=0x%x", ose::get32(*sig, 0));
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  const uint32_t count = batchCount(sig, R::kSize);
  if (!count) return true;
  for (uint32_t i = 0; i < count; ++i) {
    vipr_fwd_entry_s e;
    if (!readFwdEntry(sig, kRequestEntries + i * R::kSize, false, e)) return true;
    VIPR_TRACE(HAL_LVL_DEBUG, "remove route: realm %u, " IP_FMT "/%u", r->m_realm, IP_ARGS(e.address), e.prefixLength);
    if (!rmRequestedRoute(r, e)) {
      returnToSender(sig, kFailed, 0, 0);
      return true;
    }
  }
  returnToSender(sig, 0, 0, 0);
  return true;
}

// Looks a route up on the local NP. Unlike the other two requests, a query that starts is not
// answered here; the signal is parked in the query object.
bool SvcMod_VIPR_NP::handleFwdEntryQueryReqSig(ose::SIGNAL** sig) {
  using Q = HalViprFwdQueryReq;
  if (!accepted(sig, Q::kSize)) return true;
  const uint32_t length = ose::get16(*sig, Q::kPrefixLength);
  // The length is not limited here as it is for adds; prefix_mask treats anything above 32 as 32.
  const uint32_t address = ose::get32(*sig, Q::kAddress) & prefix_mask(length);
  VIPR_TRACE(HAL_LVL_DEBUG, "fwd query, realm: %u, ip: " IP_FMT "/%u", ose::get32(*sig, Q::kRealm), IP_ARGS(address),
             length);
  SvcMod_VIPR_RealmInfo* r = requestRealm(sig);
  if (!r) return true;
  ose::put32(*sig, Q::kAddress, address);
  if ((address >> 28) == 0xE) {
    VIPR_TRACE(HAL_LVL_ERR, "Ignoring multicast forward query (ip: " IP_FMT ")", IP_ARGS(address));
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  SvcMod_ASO_FwdQuery_Object* query = r->m_fwdQueryTable->add(route_key(address, length));
  if (!query) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    returnToSender(sig, kFailed, HalHeader::kTryAgain, 0);
    return true;
  }
  seedCorrelator(query);
  query->m_realm = uint8_t(r->m_realm);
  query->m_address = address;
  query->m_prefixLength = uint16_t(length);
  query->m_entryCounterTable = m_entryCounterQueryTable.get();
  // The signal now belongs to the query object. The caller's pointer is cleared so that it is not
  // used or freed a second time.
  query->requestSig = *sig;
  *sig = nullptr;
  query->query(np_bit(npAgent->np.getMyTB()));
  return true;
}

// ---------------------------------------------------------------------------
// One route

SvcMod_ASO_Fwd_Object* SvcMod_VIPR_NP::findFwdObject(uint32_t number, uint32_t address, uint32_t prefixLength) {
  // An unknown realm and an unknown route both give null; only the former is traced as an error.
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "Invalid realm or realm not initialized, %u", number);
    return nullptr;
  }
  return r->m_fwdTable->find(route_key(address, prefixLength));
}

bool SvcMod_VIPR_NP::routeContainsRoute(uint32_t a, uint32_t la, uint32_t b, uint32_t lb) {
  return la < lb && (b & prefix_mask(la)) == a;
}

// Adds or updates the route in place. An eclipsed derived route counts as success and leaves the
// existing route untouched, so callers must not take true to mean that this entry is installed.
bool SvcMod_VIPR_NP::addFwdEntry(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e, uint32_t type) {
  SvcMod_ASO_Fwd_Object* route = r->m_fwdTable->add(route_key(e.address, e.prefixLength), 1);
  if (!route) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  if (eclipses(route->m_entryType, type)) {
    VIPR_TRACE(HAL_LVL_DEBUG, "Derived route to %d.%d.%d.%d is eclipsed so is not being added", IP_ARGS(e.address));
    return true;
  }
  route->m_entryType = type;
  route->m_realm = uint16_t(r->m_realm);
  // A route that is added again keeps its counter; allocating each time would lose the old index.
  if (route->m_counterIndex == SvcMod_ASO_Fwd_Object::kNoCounter)
    route->m_counterIndex = m_counterIndexPool.allocFromPool();
  // Assigned rather than or-ed, so flags of an earlier form of the route, such as an ARP miss or a
  // firewall, do not survive the update. routeTo adds the new ones.
  route->m_actionFlags = FWD_ACT_FORWARD;
  // The route may still hang on the list of its former next hop, or on the ARP miss list. It must
  // leave before routeTo links it anew.
  vipr_list::unlink(route->m_arpLink);
  // A former directly attached subnet of the same key goes with its host routes. This has to come
  // before routeTo, which may create a fresh entry for this very key.
  r->deleteDasviFwdEntry(e.address, uint16_t(e.prefixLength));
  r->deleteContainedDasviHosts(e.address, e.prefixLength);
  if (!routeTo(r, route, e)) {
    // A route that names no interface it can reach is not kept.
    deleteFwdObject(route);
    return false;
  }
  // Sent to the NPs last, once every field is settled.
  route->add(kAllNps);
  return true;
}

// Fills in where the route leads, by the type of its interface, but sends nothing to the NPs.
// False tells addFwdEntry to delete the route again.
bool SvcMod_VIPR_NP::routeTo(SvcMod_VIPR_RealmInfo* r, SvcMod_ASO_Fwd_Object* route, const vipr_fwd_entry_s& e) {
  const uint32_t realmNo = r->m_realm, a = e.address, l = e.prefixLength;
  route->m_ipInterface = e.ifIndex;
  // Interface index 0 stands for no interface: the route's traffic goes to the control point.
  if (e.ifIndex == 0) {
    route->m_nextHop = 0;
    route->m_context = 0;
    route->m_actionFlags |= FWD_ACT_TO_CP;
    VIPR_TRACE(HAL_LVL_DEBUG, "add route to CP: realm %u, " IP_FMT "/%u", realmNo, IP_ARGS(a), l);
    return true;
  }
  const SvcMod_VIPR_If_Entry* interface = r->findIfEntry(e.ifIndex);
  route->m_context = interface ? uint16_t(interface->m_viprIfId & kContextMask) : 0;
  const uint32_t type = vipr_layer_type(e.ifIndex);
  switch (type) {
    case kViprLayerEth: return routeToPort(r, route, e, false);
    case kViprLayerLag: return routeToPort(r, route, e, true);
    case kViprLayerVlan: {
      VIPR_TRACE(HAL_LVL_DEBUG, "adding route to vlan if: 0x%08X", e.ifIndex);
      route->m_nextHop = e.nextHop;
      if (e.nextHop) {
        // With an ARP entry the route joins that entry's list, otherwise the realm's miss list.
        // Until an output handle is known, both cases are flagged as an ARP miss and directed to
        // the control point.
        SvcMod_VIPR_Arp_Entry* arp = r->findArpEntry(e.nextHop, e.ifIndex);
        if (arp) arp->m_routes.append(route->m_arpLink, route);
        if (!arp) {
          r->m_arpMissRoutes.append(route->m_arpLink, route);
          route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
          VIPR_TRACE(HAL_LVL_DEBUG,
                     "add vlan route, no arp entry: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " if: 0x%08X", realmNo,
                     IP_ARGS(a), l, IP_ARGS(e.nextHop), e.ifIndex);
        } else if (arp->m_outItfHandle) {
          route->m_outItfHandle = arp->m_outItfHandle;
          VIPR_TRACE(HAL_LVL_DEBUG,
                     "add vlan route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " if: 0x%08X, itfHdl: 0x%08X", realmNo,
                     IP_ARGS(a), l, IP_ARGS(e.nextHop), e.ifIndex, arp->m_outItfHandle);
        } else {
          route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
          VIPR_TRACE(HAL_LVL_DEBUG,
                     "add vlan route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " if: 0x%08X, redirect to CP", realmNo,
                     IP_ARGS(a), l, IP_ARGS(e.nextHop), e.ifIndex);
        }
      } else if (e.subnetBroadcast) {
        // Flooded on the VLAN, the control point included.
        uint32_t mid = 0, midPlusCp = 0;
        // Nonzero means failure. Only the MID that includes the control point is used.
        if (npAgent->vlan.getVlanMids(e.ifIndex, &mid, &midPlusCp) != 0) {
          VIPR_TRACE(HAL_LVL_ERR, "can't get MID for vlan: 0x%08X", e.ifIndex);
          return false;
        }
        route->m_outItfHandle = midPlusCp;
        route->m_actionFlags |= FWD_ACT_VLAN_BCAST;
      } else {
        VIPR_TRACE(HAL_LVL_DEBUG, "add DASVI route: realm %u, " IP_FMT "/%u, if: 0x%08X", realmNo, IP_ARGS(a), l,
                   e.ifIndex);
        // Neither next hop nor broadcast: the subnet itself is attached to the VLAN. The entry
        // made here collects the /32 routes of its hosts, while the subnet route sends to the
        // control point.
        r->createDasviFwdEntry(a, uint16_t(l));
        route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
      }
      return true;
    }
    case kViprLayerCorral:
      VIPR_TRACE(HAL_LVL_DEBUG, "add CORRAL route: src realm %u, route: " IP_FMT "/%u", realmNo, IP_ARGS(a), l);
      route->m_nextHop = 0;
      route->m_actionFlags |= FWD_ACT_CORRAL;
      route->m_context = kCorralContext;
      return true;
    case kViprLayerIp: {
      // The destination realm is in bits 16 to 27 of the index: 0x00120000 gives 0x12, realm 18.
      // It is stored in the output handle field, which therefore holds no NP handle for such
      // routes.
      const uint32_t destination = (e.ifIndex >> 16) & 0xFFF;
      VIPR_TRACE(HAL_LVL_DEBUG, "add inter-realm route: src realm %u, dest realm: %u, route: " IP_FMT "/%u", realmNo,
                 destination, IP_ARGS(a), l);
      route->m_actionFlags |= FWD_ACT_INTER_REALM;
      route->m_outItfHandle = destination;
      route->m_targetPort = getSubscriber(destination);
      route->m_nextHop = e.nextHop;
      return true;
    }
    default:
      VIPR_TRACE(HAL_LVL_ERR, "invalid interface type (%u) for fwd entry, entry being ignored", type);
      return false;
  }
}

// A port and a LAG are reached alike: by their NP interface handle, through
// a firewall route service of the next hop, or as a local subnet the NP
// resolves itself. Only the module that knows the handle and the traces
// differ.
bool SvcMod_VIPR_NP::routeToPort(SvcMod_VIPR_RealmInfo* r, SvcMod_ASO_Fwd_Object* route, const vipr_fwd_entry_s& e,
                                 bool lag) {
  const uint32_t realmNo = r->m_realm, a = e.address, l = e.prefixLength;
  VIPR_TRACE(HAL_LVL_DEBUG, lag ? "adding route to ethernet LAG if: 0x%08X" : "adding route to ethernet if: 0x%08X",
             e.ifIndex);
  uint32_t handle = 0;
  // Either lookup returns nonzero on failure, in which case the route is refused.
  if (lag ? npAgent->lag.ifIndexToIfHandle(e.ifIndex, &handle) : npAgent->eth.ifIndexToIfHandle(e.ifIndex, &handle)) {
    VIPR_TRACE(HAL_LVL_ERR, lag ? "invalid LAG if: 0x%08X" : "invalid if: 0x%08X", e.ifIndex);
    return false;
  }
  route->m_outItfHandle = handle;
  route->m_nextHop = e.nextHop;
  // A zero next hop is settled first, so the firewall services are searched only for a real one. A
  // service registered later reaches existing routes through addRouteService.
  if (!e.nextHop) {
    route->m_actionFlags |= FWD_ACT_LOCAL_SUBNET;
    VIPR_TRACE(HAL_LVL_DEBUG,
               lag ? "add LAG local-subnet route: realm %u, " IP_FMT "/%u, if: 0x%08X"
                   : "add local-subnet route: realm %u, " IP_FMT "/%u, if: 0x%08X",
               realmNo, IP_ARGS(a), l, e.ifIndex);
  } else if (const route_service_t* service = r->findRouteService(e.nextHop)) {
    route->m_actionFlags |= FWD_ACT_FIREWALL;
    route->m_pcbIndex = service->pcbIndex;
    VIPR_TRACE(HAL_LVL_DEBUG,
               lag ? "add LAG firewall route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " pcbIndex: %u"
                   : "add firewall route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " pcbIndex: %u",
               realmNo, IP_ARGS(a), l, IP_ARGS(e.nextHop), service->pcbIndex);
  } else {
    VIPR_TRACE(HAL_LVL_DEBUG,
               lag ? "add normal LAG route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " if: 0x%08X"
                   : "add normal route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " if: 0x%08X",
               realmNo, IP_ARGS(a), l, IP_ARGS(e.nextHop), e.ifIndex);
  }
  return true;
}

// Removing a route that is not there succeeds, and so does removing a derived one that is
// eclipsed. In the latter case the stronger route and its attached subnet entry stay.
bool SvcMod_VIPR_NP::rmFwdEntry(SvcMod_VIPR_RealmInfo* r, const vipr_fwd_entry_s& e, uint32_t type) {
  const uint32_t address = e.address & prefix_mask(e.prefixLength);
  if (SvcMod_ASO_Fwd_Object* route = r->m_fwdTable->find(route_key(address, e.prefixLength), 0)) {
    if (route->m_entryType == FWD_ENTRY_NONE) {
      VIPR_TRACE(HAL_LVL_ERR, "Trying to delete fwd entry with unknown type??");
    } else if (eclipses(route->m_entryType, type)) {
      VIPR_TRACE(HAL_LVL_DEBUG, "Derived route to %d.%d.%d.%d is not active so is not being deleted", IP_ARGS(address));
      return true;
    }
    // Host routes carry the explicit type as well, so the link to their subnet is what tells them
    // apart. They go with their subnet, not by request.
    if (vipr_list::linked(route->m_dasviLink)) {
      VIPR_TRACE(HAL_LVL_ERR, "Trying to delete DASVI HOST ROUTE!!!!");
      return false;
    }
    // The type is cleared so that, if the same object is found again by a following reinstatement,
    // it does not eclipse the derived route.
    route->m_entryType = FWD_ENTRY_NONE;
    deleteFwdObject(route);
  }
  r->deleteDasviFwdEntry(address, uint16_t(e.prefixLength));
  return true;
}

void SvcMod_VIPR_NP::deleteFwdObject(SvcMod_ASO_Fwd_Object* route) {
  m_counterIndexPool.freeToPool(route->m_counterIndex);
  // The index goes back to the pool and is forgotten, so a later add allocates a new one instead
  // of using an index that may belong to another route.
  route->m_counterIndex = SvcMod_ASO_Fwd_Object::kNoCounter;
  vipr_list::unlink(route->m_arpLink);
  vipr_list::unlink(route->m_dasviLink);
  route->remove(kAllNps);
}

// ---------------------------------------------------------------------------
// Directly attached VLAN subnets

SvcMod_VIPR_DASVI_Fwd_Entry* SvcMod_VIPR_RealmInfo::createDasviFwdEntry(uint32_t address, uint16_t prefixLength) {
  // The lookup creates an empty slot when the key is new. An existing entry is kept with its
  // hosts. If allocation fails the slot is erased again, so the map holds no null entries and the
  // final find returns null.
  auto& slot = m_dasviEntries[{address, prefixLength}];
  if (!slot) slot.reset(new (std::nothrow) SvcMod_VIPR_DASVI_Fwd_Entry(address, prefixLength, this));
  if (!slot) m_dasviEntries.erase({address, prefixLength});
  return findDasviFwdEntry(address, prefixLength);
}

SvcMod_VIPR_DASVI_Fwd_Entry* SvcMod_VIPR_RealmInfo::findDasviFwdEntry(uint32_t address, uint16_t prefixLength) {
  auto it = m_dasviEntries.find({address, prefixLength});
  return it == m_dasviEntries.end() ? nullptr : it->second.get();
}

void SvcMod_VIPR_RealmInfo::deleteDasviFwdEntry(uint32_t address, uint16_t prefixLength) {
  // Erasing destroys the entry, whose destructor drops its host routes. An absent key is ignored.
  m_dasviEntries.erase({address, prefixLength});
}

// Visits the subnets strictly wider than the given route, and each drops its own hosts inside it.
// A subnet with the same key is not touched; that is deleteDasviFwdEntry's part.
void SvcMod_VIPR_RealmInfo::deleteContainedDasviHosts(uint32_t address, uint32_t prefixLength) {
  for (auto& [key, dasvi] : m_dasviEntries)
    if (SvcMod_VIPR_NP::routeContainsRoute(key.address, key.prefixLength, address, prefixLength))
      dasvi->deleteContainedHosts(address, prefixLength);
}

SvcMod_VIPR_DASVI_Fwd_Entry* SvcMod_VIPR_RealmInfo::findBestDasviFwdEntry(uint32_t host) {
  SvcMod_VIPR_DASVI_Fwd_Entry* best = nullptr;
  for (auto& [key, dasvi] : m_dasviEntries)
    if (SvcMod_VIPR_NP::routeContainsRoute(key.address, key.prefixLength, host, 32) &&
        (!best || key.prefixLength > best->m_prefixLength))
      best = dasvi.get();
  return best;
}

namespace {

// A host route leaves its lists and the NPs.
void drop_host_route(SvcMod_ASO_Fwd_Object* host) {
  // The counter index is not returned to the pool here, as it was borrowed from the subnet route,
  // which frees it.
  vipr_list::unlink(host->m_dasviLink);
  vipr_list::unlink(host->m_arpLink);
  host->remove(kAllNps);
}

}  // namespace

SvcMod_VIPR_DASVI_Fwd_Entry::~SvcMod_VIPR_DASVI_Fwd_Entry() {
  // The host routes hang on this entry's list and must leave it before the list is gone.
  for (SvcMod_ASO_Fwd_Object* host : m_hosts.objects<SvcMod_ASO_Fwd_Object>()) drop_host_route(host);
}

void SvcMod_VIPR_DASVI_Fwd_Entry::deleteContainedHosts(uint32_t address, uint32_t prefixLength) {
  for (SvcMod_ASO_Fwd_Object* host : m_hosts.objects<SvcMod_ASO_Fwd_Object>())
    if (SvcMod_VIPR_NP::routeContainsRoute(address, prefixLength, host->address(), host->prefixLength()))
      drop_host_route(host);
}

void SvcMod_VIPR_DASVI_Fwd_Entry::addHostFwdEntry(SvcMod_VIPR_Arp_Entry* arp, SvcMod_ASO_Fwd_Object* subnetRoute) {
  const uint32_t host = arp->m_ipAddr;
  SvcMod_ASO_Fwd_Object_Table& routes = *m_realmInfo->m_fwdTable;
  // A /32 already in the table wins, whether it was requested or made here earlier, and is left
  // unchanged.
  if (routes.find(route_key(host, 32), 0)) {
    VIPR_TRACE(HAL_LVL_DEBUG, "DASVI route already exists for host " IP_FMT " in DASVI subnet " IP_FMT, IP_ARGS(host),
               IP_ARGS(m_address));
    return;
  }
  SvcMod_ASO_Fwd_Object* route = routes.add(route_key(host, 32));
  if (!route) {
    VIPR_TRACE(HAL_LVL_ERR, "can't add host route " IP_FMT " in DASVI subnet " IP_FMT, IP_ARGS(host),
               IP_ARGS(m_address));
    return;
  }
  route->m_actionFlags = FWD_ACT_FORWARD;
  // The host is directly attached, so it is its own next hop. Interface, realm, context and
  // counter come from the subnet route, which makes the host's traffic count under the subnet's
  // index.
  route->m_nextHop = host;
  route->m_entryType = FWD_ENTRY_EXPLICIT;
  route->m_ipInterface = subnetRoute->m_ipInterface;
  route->m_realm = subnetRoute->m_realm;
  route->m_context = subnetRoute->m_context;
  route->m_counterIndex = subnetRoute->m_counterIndex;
  // On two lists at once: the ARP entry's and the subnet's, the latter so that the host route goes
  // with its subnet. drop_host_route undoes both.
  arp->m_routes.append(route->m_arpLink, route);
  m_hosts.append(route->m_dasviLink, route);
  if (arp->m_outItfHandle) {
    route->m_outItfHandle = arp->m_outItfHandle;
    VIPR_TRACE(HAL_LVL_DEBUG,
               "adding route for DASVI entry: DASVI route: " IP_FMT "/%u, host: " IP_FMT ", iftHandle: 0x%08X",
               IP_ARGS(m_address), m_prefixLength, IP_ARGS(host), arp->m_outItfHandle);
    route->add(kAllNps);
  } else {
    // Without an output handle the route is only prepared and linked; it is not sent to the NPs at
    // this point.
    route->m_actionFlags |= FWD_ACT_ARP_MISS | FWD_ACT_TO_CP;
    VIPR_TRACE(HAL_LVL_DEBUG, "created route (ARP MISS) for DASVI entry: DASVI route: " IP_FMT "/%u, host: " IP_FMT,
               IP_ARGS(m_address), m_prefixLength, IP_ARGS(host));
  }
}

// ---------------------------------------------------------------------------
// Firewall route services

int SvcMod_VIPR_RealmInfo::addRouteService(uint32_t address, uint16_t pcbIndex) {
  VIPR_TRACE(HAL_LVL_DEBUG, "adding routeService, realm: %u, ip: " IP_FMT ", pcbIndex: %u", m_realm, IP_ARGS(address),
             pcbIndex);
  auto it = m_routeServices.find(address);
  // Registering the same index again changes nothing and spares the NPs a rewrite; a different
  // index replaces the old one on the routes as well.
  if (it != m_routeServices.end() && it->second.pcbIndex == pcbIndex) return 0;
  // Stored before the walk over existing routes, and kept for routes added later, which look it up
  // in routeToPort.
  m_routeServices[address].pcbIndex = pcbIndex;
  for (const auto& [key, object] : m_fwdTable->objects) {
    auto* route = static_cast<SvcMod_ASO_Fwd_Object*>(object);
    if (route->m_nextHop != address) continue;
    route->m_actionFlags |= FWD_ACT_FIREWALL;
    route->m_pcbIndex = pcbIndex;
    VIPR_TRACE(HAL_LVL_DEBUG,
               "adding route to firewall route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT " pcbIndex: %u", m_realm,
               IP_ARGS(route->address()), route->prefixLength(), IP_ARGS(address), pcbIndex);
    route->add(kAllNps);
  }
  return 0;
}

int SvcMod_VIPR_RealmInfo::removeRouteService(uint32_t address) {
  VIPR_TRACE(HAL_LVL_DEBUG, "removing routeService, realm: %u, ip: " IP_FMT, m_realm, IP_ARGS(address));
  if (!m_routeServices.erase(address)) {
    VIPR_TRACE(HAL_LVL_ERR, "trying to remove non-existant routeService, realm: %u, ip: " IP_FMT, m_realm,
               IP_ARGS(address));
    return -1;
  }
  for (const auto& [key, object] : m_fwdTable->objects) {
    auto* route = static_cast<SvcMod_ASO_Fwd_Object*>(object);
    // Only routes that carry the flag are rewritten and sent again. Their pcbIndex keeps its old
    // value, with the flag cleared.
    if (!(route->m_actionFlags & FWD_ACT_FIREWALL) || route->m_nextHop != address) continue;
    route->m_actionFlags &= uint16_t(~FWD_ACT_FIREWALL);
    VIPR_TRACE(HAL_LVL_DEBUG, "removing route to firewall route: realm %u, " IP_FMT "/%u, nexthop: " IP_FMT, m_realm,
               IP_ARGS(route->address()), route->prefixLength(), IP_ARGS(address));
    route->add(kAllNps);
  }
  return 0;
}

// The result points into the realm's table and must not be kept beyond the removal of that
// service. Null means no service for the address.
route_service_t* SvcMod_VIPR_RealmInfo::findRouteService(uint32_t address) {
  auto it = m_routeServices.find(address);
  return it == m_routeServices.end() ? nullptr : &it->second;
}

// An unknown realm gives UNEXPECTED_ERROR, while removing an unknown service in a known realm
// gives -1, so callers can tell the two apart.
int SvcMod_VIPR_NP::addRouteService(uint32_t number, uint32_t address, uint16_t pcbIndex) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm: %u???", number);
    return int(UNEXPECTED_ERROR);
  }
  return r->addRouteService(address, pcbIndex);
}

int SvcMod_VIPR_NP::removeRouteService(uint32_t number, uint32_t address) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm: %u???", number);
    return int(UNEXPECTED_ERROR);
  }
  return r->removeRouteService(address);
}

route_service_t* SvcMod_VIPR_NP::findRouteService(uint32_t number, uint32_t address) {
  SvcMod_VIPR_RealmInfo* r = realm(number);
  if (!r) {
    VIPR_TRACE(HAL_LVL_ERR, "invalid realm: %u???", number);
    return nullptr;
  }
  return r->findRouteService(address);
}

// ---------------------------------------------------------------------------
// Forwarding parameters

bool SvcMod_VIPR_NP::configureFwdParms() {
  aso_object_key_t key;
  setKey(key, 0, 0);
  SvcMod_ASO_FwdParms_Object* parms = m_fwdParmsTable->add(key);
  if (!parms) {
    VIPR_TRACE(HAL_LVL_ERR, "addObject failed");
    return false;
  }
  struct Record {
    uint16_t type;
    bool toCp;
    uint16_t word10, code;
    uint32_t value;
  };
  static constexpr Record kRecords[] = {{5, true, 0, 0xC2, 2}, {12, true, 0, 0xC2, 2}, {6, false, 0x0FFF, 0x40, 0},
                                        {0, true, 0, 0x80, 1}, {4, true, 0, 0x82, 2},  {2, true, 0, 0x80, 1},
                                        {3, true, 0, 0x82, 2}};
  constexpr uint8_t kCorralPort = 64;
  constexpr uint32_t kBytes = SvcMod_ASO_FwdParms_Object::kRecordBytes;
  // The buffer is zeroed first, so bytes the loop does not write, such as 9, 14 and 15 of each
  // record, go out as zero.
  parms->m_request.assign(std::size(kRecords) * kBytes, 0);
  parms->m_count = uint16_t(std::size(kRecords));
  const AgentNet& net = npAgent->agentNet;
  const uint16_t ownBlade = npAgent->np.getMyTB();
  for (size_t i = 0; i < std::size(kRecords); ++i) {
    const Record& k = kRecords[i];
    uint8_t* r = parms->m_request.data() + i * kBytes;
    ose::put16(r, 0, k.type);
    ose::put16(r, 2, uint16_t(kBytes));
    ose::put16(r, 4, 1);
    // Blade and port are chosen together: records marked toCp name the control point's target, the
    // one other record names this blade and the corral port.
    ose::put16(r, 6, k.toCp ? net.cpTargetBlade : ownBlade);
    ose::put8(r, 8, k.toCp ? net.cpTargetPort : kCorralPort);
    ose::put16(r, 10, k.word10);
    ose::put16(r, 12, k.code);
    ose::put32(r, 16, k.value);
  }
  parms->add(np_bit(ownBlade));
  return true;
}

}  // namespace hal
