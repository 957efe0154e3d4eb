// The IP address database's checks as a walk over every record.

#include "strata/corral/addr_walk.h"

#include "strata/corral/corral_types.h"

namespace strata::test {
namespace {

// Whether the walk looks at record `r` for the asking object: not its own
// record, and of the same vRouter.
bool visited(const corralIpAddrMgmtStruct& r, uint8_t subscriber, uint16_t index, uint8_t kind, const char* vrouter) {
  // The asker's own record is known by subscriber, index and kind together, so a host with the
  // same subscriber and index as a NAT entry is still compared with it.
  if (r.subscriber == subscriber && r.index == index && r.kind == kind) return false;
  // Names are compared as text. A record without a vRouter, or an asker that passes null, matches
  // nothing, so such a question ends as "not in use".
  return r.vrouter && vrouter && *r.vrouter == vrouter;
}

// Both bounds belong to the range. A range whose lower end is above its upper end holds no
// address, and a count of 0 answers false without touching the pointer.
bool inside(uint32_t address, const corralAddrRange* ranges, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (ranges[i].lower <= address && address <= ranges[i].upper) return true;
  return false;
}

bool host_or_real_service(uint8_t kind) { return kind == kCorralHost || kind == kCorralRealService; }

// Returns true so that a caller can report the kind and end its walk in one statement; a null
// outKind means the caller does not want the kind.
bool found(uint8_t kind, uint8_t* outKind) {
  if (outKind) *outKind = kind;
  return true;
}

// One address asked about, and what a record makes of it: nothing, a
// conflict with a record of the same kind (hosts and real services, whose
// kind is not reported) or a conflict whose kind is reported.
struct Asked {
  uint8_t subscriber;
  uint32_t address;
  uint8_t kind;
  uint16_t port;
  uint8_t protocol;
};
enum class Conflict { none, sameKind, reported };

Conflict ranged_conflict(const corralIpAddrMgmtStruct& r, const Asked& a) {
  if ((a.kind == kCorralVirtualService && r.kind == kCorralVirtualService) || host_or_real_service(a.kind))
    return Conflict::none;
  return inside(a.address, r.ranges.data(), r.rangeCount()) ? Conflict::reported : Conflict::none;
}

// The order of the tests matters, since each one relies on the pairs settled before it. Two
// virtual services need the same address, port and protocol; two hosts need the same address and
// subscriber.
Conflict single_conflict(const corralIpAddrMgmtStruct& r, const Asked& a) {
  const bool sameService = r.address == a.address && r.port == a.port && r.protocol == a.protocol;
  if (a.kind == kCorralVirtualService && r.kind == kCorralVirtualService)
    return sameService ? Conflict::reported : Conflict::none;
  if (a.kind == kCorralHost || r.kind == kCorralHost)
    return a.kind == r.kind && r.address == a.address && r.subscriber == a.subscriber ? Conflict::sameKind
                                                                                      : Conflict::none;
  if (a.kind == kCorralRealService || r.kind == kCorralRealService)
    return a.kind == r.kind && sameService ? Conflict::sameKind : Conflict::none;
  // No host, no real service and no pair of virtual services gets here, so the address alone
  // decides and the port is ignored.
  return r.address == a.address ? Conflict::reported : Conflict::none;
}

}  // namespace

void AddrWalk::add(const corralIpAddrMgmtStruct& r) {
  records_[CorralIpAddressDb::key(r.subscriber, r.kind, r.index)] = r;
}

// The kind comes before the index here, while the two checks take the index first. Both are
// integers, so swapped arguments still compile. Removing a key that is not there does nothing.
void AddrWalk::remove(uint8_t subscriber, uint8_t kind, uint16_t index) {
  records_.erase(CorralIpAddressDb::key(subscriber, kind, index));
}

void AddrWalk::addTo(CorralIpAddressDb& db, const corralIpAddrMgmtStruct& r) {
  db.addToIpAddressDatabase(r.subscriber, r.kind, r.index, r.address, r.port, r.protocol,
                            r.vrouter ? r.vrouter->c_str() : nullptr, r.ranges,
                            r.hostName ? r.hostName->c_str() : nullptr);
}

bool AddrWalk::ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port,
                              const char* vrouter, uint8_t protocol, uint8_t* outKind) const {
  const Asked asked{subscriber, address, kind, port, protocol};
  // The map runs in key order, so with several conflicts the lowest key decides which kind is
  // reported.
  for (const auto& [key, r] : records_) {
    if (!visited(r, subscriber, index, kind, vrouter)) continue;
    // A record with ranges is judged by them alone; its single address is not looked at.
    switch (r.ranges.empty() ? single_conflict(r, asked) : ranged_conflict(r, asked)) {
      case Conflict::none: break;
      // Leaves outKind untouched, so the caller must give it a value beforehand to tell this case
      // from a reported kind.
      case Conflict::sameKind: return true;
      case Conflict::reported: return found(r.kind, outKind);
    }
  }
  return false;
}

bool AddrWalk::ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const corralAddrRange* ranges,
                                   uint32_t count, const char* vrouter, uint8_t* outKind) const {
  for (const auto& [key, r] : records_) {
    if (!visited(r, subscriber, index, kind, vrouter)) continue;
    if (!r.ranges.empty()) {
      for (const corralAddrRange& range : r.ranges)
        if (inside(range.lower, ranges, count) || inside(range.upper, ranges, count)) return found(r.kind, outKind);
    } else if (!host_or_real_service(r.kind) && !(kind == kCorralVirtualService && r.kind == kCorralVirtualService)) {
      if (inside(r.address, ranges, count)) return found(r.kind, outKind);
    }
  }
  return false;
}

// Draws of 3 and 17 give 0x0A000311, which is 10.0.3.17.
uint32_t RandomRecords::address() { return 0x0A000000u | below(4) << 8 | below(256); }

// The draws all come from one generator, so an added, dropped or moved draw changes every later
// record of the same seed.
corralIpAddrMgmtStruct RandomRecords::record() {
  static const uint8_t kinds[] = {kCorralHost,      kCorralRealService, kCorralVirtualService,
                                  kCorralStaticNat, kCorralDynamicNat,  kCorralProxyIpPool};
  static const char* const vrouters[] = {"vs1:default", "vs2:default", "system:shared"};
  corralIpAddrMgmtStruct r;
  r.subscriber = uint8_t(below(4));
  r.kind = kinds[below(6)];
  r.index = uint16_t(below(2000));
  if (below(8)) r.vrouter = vrouters[below(3)];
  const bool ranged = r.kind == kCorralStaticNat || r.kind == kCorralProxyIpPool ||
                      (r.kind == kCorralDynamicNat && below(2)) || (r.kind == kCorralVirtualService && !below(5));
  if (ranged) {
    r.ranges.resize(1 + below(3));
    for (corralAddrRange& range : r.ranges) {
      range.lower = address();
      range.upper = below(8) ? range.lower + below(24) : range.lower - 1 - below(4);
      range.word = uint32_t(g_());
    }
    // One ranged record in fifty reaches the highest 32-bit address, beyond which a counter wraps
    // to 0.
    if (below(50) == 0) r.ranges[0] = {0xFFFFFFFAu, 0xFFFFFFFFu, 0};
  } else {
    r.address = address();
  }
  if (r.kind == kCorralRealService || r.kind == kCorralVirtualService) {
    // Three ports and two protocols make six combinations, few enough for services to coincide.
    r.port = uint16_t(80 + below(3));
    r.protocol = uint8_t(1 + below(2));
  }
  return r;
}

}  // namespace strata::test
