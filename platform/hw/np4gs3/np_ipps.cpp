// An NP's IP forwarding tables in its window, and the forwarding of the
// frames of its ports.

#include "hw/np4gs3/np_ipps.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "hw/np4gs3/np_l2.h"
#include "hw/np4gs3/npdd_codes.h"
#include "np_model_state.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::np4gs3 {
namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kPorts = 64;
constexpr uint32_t kMaxParms = 16, kParmBytes = 24;
// The counters by id: the global ones of a realm, and those of a port's IP
// interface.
constexpr uint16_t kGlobalIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 256, 257, 1280, 1281};
constexpr uint16_t kInterfaceIds[] = {512, 513, 1792, 1793, 1794, 1795, 1796, 1797, 1798, 1799};
constexpr uint32_t kGlobalCount = std::size(kGlobalIds), kInterfaceCount = std::size(kInterfaceIds);

template <class Entry>
struct Slot {
  Entry entry;
  uint32_t next;  // the chain's next slot + 1; 0 ends it
};

struct Header {
  uint32_t routes, arps;
  // The bytes of each slot array that may be backed, from its start.
  uint32_t routesBacked, arpsBacked;
  uint32_t lengths[NP_IPPS_REALMS][33];  // routes per realm and prefix length
  NpIpPort ports[kPorts];
  NpIpPort vlans[NP_L2_VLAN_IDS];
  uint64_t realmCounters[NP_IPPS_REALMS][kGlobalCount];
  uint64_t portCounters[kPorts][kInterfaceCount];
  uint32_t parmCount;
  uint8_t parms[kMaxParms * kParmBytes];
  uint32_t clsRuleCount;
  NpClsRule clsRules[NP_CLS_RULES];
};

constexpr uint32_t kRouteBucketBits = 17, kArpBucketBits = 15;
constexpr uint32_t align(uint64_t n) { return uint32_t((n + kPage - 1) / kPage * kPage); }
constexpr uint32_t kRouteBuckets = align(sizeof(Header));
constexpr uint32_t kRouteSlots = kRouteBuckets + align(4ull << kRouteBucketBits);
constexpr uint32_t kArpBuckets = kRouteSlots + align(uint64_t(sizeof(Slot<NpRoute>)) * NP_IPPS_ROUTES);
constexpr uint32_t kArpSlots = kArpBuckets + align(4ull << kArpBucketBits);
constexpr uint32_t kEnd = kArpSlots + align(uint64_t(sizeof(Slot<NpArp>)) * NP_IPPS_ARPS);
static_assert(kEnd <= kIppsBytes);
// Pages left empty behind a table's last slot are given back once this
// many bytes of them add up.
constexpr uint32_t kGiveBack = 64 * 1024;

uint8_t* region(const NpDevice* np) { return window(np) + kIppsOffset; }
Header* header(const NpDevice* np) { return reinterpret_cast<Header*>(region(np)); }

void give_back(uint8_t* from, uint32_t bytes) {
  if (bytes) madvise(from, bytes, MADV_REMOVE);
}

uint32_t prefix_mask(uint32_t length) { return length == 0 ? 0 : ~0u << (32 - std::min(length, 32u)); }

struct RouteKey {
  uint16_t realm;
  uint8_t length;
  uint32_t address;
  bool operator==(const RouteKey&) const = default;
};
RouteKey key_of(const NpRoute& r) { return {r.realm, r.length, r.address}; }
uint64_t key_bits(const RouteKey& k) { return uint64_t(k.realm) << 40 | uint64_t(k.length) << 32 | k.address; }

struct ArpKey {
  uint16_t realm;
  uint32_t handle, address;
  bool operator==(const ArpKey&) const = default;
};
ArpKey key_of(const NpArp& a) { return {a.realm, a.handle, a.address}; }
uint64_t key_bits(const ArpKey& k) { return (uint64_t(k.handle) << 16 ^ k.realm) << 32 ^ k.address; }

// One table: slots kept dense from the first (a removal moves the last
// into its place), chained from buckets by hash.
template <class Entry, class Key>
class Dense {
 public:
  Dense(const NpDevice* np, uint32_t* count, uint32_t* backed, uint32_t bucketsAt, uint32_t bucketBits,
        uint32_t slotsAt, uint32_t capacity)
      : count_(count),
        backed_(backed),
        buckets_(reinterpret_cast<uint32_t*>(region(np) + bucketsAt)),
        bucketBits_(bucketBits),
        slots_(reinterpret_cast<Slot<Entry>*>(region(np) + slotsAt)),
        capacity_(capacity) {}

  Entry* find(const Key& key) const {
    for (uint32_t at = buckets_[bucket(key)]; at; at = slots_[at - 1].next)
      if (key_of(slots_[at - 1].entry) == key) return &slots_[at - 1].entry;
    return nullptr;
  }

  // Adds the entry or replaces the one of its key (only replaces it when
  // `replaceOnly`): the NP's code.
  uint8_t put(const Entry& entry, bool replaceOnly, bool* added) {
    *added = false;
    if (Entry* there = find(key_of(entry))) {
      *there = entry;
      return NP_CC_SUCCESS;
    }
    if (replaceOnly) return NP_CC_NO_ENTRY_TO_READ_OR_UPDATE;
    if (*count_ == capacity_) return NP_CC_NO_LEAF_MEMORY;
    const uint32_t at = (*count_)++;
    const uint32_t b = bucket(key_of(entry));
    slots_[at] = {entry, buckets_[b]};
    buckets_[b] = at + 1;
    *backed_ = std::max(*backed_, align(uint64_t(*count_) * sizeof(Slot<Entry>)));
    *added = true;
    return NP_CC_SUCCESS;
  }

  // False when the key is not there.
  bool erase(const Key& key) {
    uint32_t* link = linkTo(key);
    if (!link) return false;
    const uint32_t at = *link - 1;
    *link = slots_[at].next;
    const uint32_t last = --*count_;
    if (at != last) {
      *linkTo(key_of(slots_[last].entry)) = at + 1;
      slots_[at] = slots_[last];
    }
    shrink();
    return true;
  }

  template <class Fn>
  void each(Fn&& fn) {
    for (uint32_t i = 0; i < *count_; ++i) fn(slots_[i].entry);
  }

 private:
  uint32_t bucket(const Key& key) const {
    return uint32_t(key_bits(key) * 0x9E3779B97F4A7C15ull >> (64 - bucketBits_));
  }
  uint32_t* linkTo(const Key& key) const {
    for (uint32_t* link = &buckets_[bucket(key)]; *link; link = &slots_[*link - 1].next)
      if (key_of(slots_[*link - 1].entry) == key) return link;
    return nullptr;
  }
  // Gives back the pages behind the last slot, and the buckets with the
  // last entry.
  void shrink() {
    const uint32_t used = align(uint64_t(*count_) * sizeof(Slot<Entry>));
    if (*backed_ - used >= kGiveBack || (*count_ == 0 && *backed_)) {
      give_back(reinterpret_cast<uint8_t*>(slots_) + used, *backed_ - used);
      *backed_ = used;
    }
    if (*count_ == 0) give_back(reinterpret_cast<uint8_t*>(buckets_), align(4ull << bucketBits_));
  }

  uint32_t* count_;
  uint32_t* backed_;
  uint32_t* buckets_;
  uint32_t bucketBits_;
  Slot<Entry>* slots_;
  uint32_t capacity_;
};

using RouteTable = Dense<NpRoute, RouteKey>;
using ArpTable = Dense<NpArp, ArpKey>;
RouteTable routes(const NpDevice* np) {
  Header* h = header(np);
  return {np, &h->routes, &h->routesBacked, kRouteBuckets, kRouteBucketBits, kRouteSlots, NP_IPPS_ROUTES};
}
ArpTable arps(const NpDevice* np) {
  Header* h = header(np);
  return {np, &h->arps, &h->arpsBacked, kArpBuckets, kArpBucketBits, kArpSlots, NP_IPPS_ARPS};
}

// The table lock of the NP, held for the scope.
struct Held : ose::RobustLocked {
  explicit Held(const NpDevice* np) : ose::RobustLocked(&state(np)->ippsLock) {}
};

int slot_of(const uint16_t* ids, uint32_t count, uint16_t id) {
  const uint16_t* at = std::find(ids, ids + count, id);
  return at == ids + count ? -1 : int(at - ids);
}

int port_of_handle_locked(const NpDevice* np, uint32_t handle) {
  const Header* h = header(np);
  for (uint32_t p = 0; p < kPorts; ++p)
    if (h->ports[p].valid && h->ports[p].handle == handle) return int(p);
  if (handle == 0) return -1;
  for (uint32_t p = 0; p < kPorts; ++p)
    if (h->ports[p].valid &&
        std::ranges::find(state(np)->portAliases[p], handle) != std::end(state(np)->portAliases[p]))
      return int(p);
  return -1;
}

// The counter of `id` for `key`, null when there is none.
uint64_t* counter_locked(const NpDevice* np, uint16_t id, uint32_t key) {
  Header* h = header(np);
  if (const int g = slot_of(kGlobalIds, kGlobalCount, id); g >= 0)
    return key < NP_IPPS_REALMS ? &h->realmCounters[key][g] : nullptr;
  const int i = slot_of(kInterfaceIds, kInterfaceCount, id);
  const int port = i < 0 ? -1 : port_of_handle_locked(np, key);
  return port < 0 ? nullptr : &h->portCounters[port][i];
}

bool lookup_locked(const NpDevice* np, uint16_t realm, uint32_t address, NpRoute** route, uint8_t longest = 32) {
  if (realm >= NP_IPPS_REALMS || longest > 32) return false;
  const Header* h = header(np);
  const RouteTable table = routes(np);
  for (int length = longest; length >= 0; --length) {
    if (!h->lengths[realm][length]) continue;
    if (NpRoute* r = table.find({realm, uint8_t(length), address & prefix_mask(uint32_t(length))})) {
      *route = r;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

NpRoute np_ipps_route_of(const uint8_t* e) {
  NpRoute r;
  r.realm = ose::get16(e, 0);
  r.length = uint8_t(ose::get16(e, 4));
  r.address = ose::get32(e, 8) & prefix_mask(r.length);
  r.noCounter = e[16];
  r.counterIndex = ose::get32(e, 20);
  r.outHandle = ose::get32(e, 32);
  r.nextHop = ose::get32(e, 36);
  r.context = ose::get16(e, 40);
  r.flags = ose::get16(e, 42);
  r.redirect = e[44];
  r.redirectBlade = ose::get16(e, 46);
  r.redirectPort = e[48];
  return r;
}

NpArp np_ipps_arp_of(const uint8_t* e) {
  NpArp a;
  a.realm = ose::get16(e, 0);
  a.handle = ose::get32(e, 4);
  a.address = ose::get32(e, 8);
  a.targetPort = ose::get32(e, 16);
  std::memcpy(a.mac, e + 24, sizeof a.mac);
  a.vlan = ose::get16(e, 34);
  return a;
}

// ---------------------------------------------------------------------------
// Routes

uint8_t np_ipps_add_route(NpDevice* np, const NpRoute& route, bool replaceOnly) {
  if (route.realm >= NP_IPPS_REALMS || route.length > 32) return NP_CC_FAIL;
  NpRoute r = route;
  r.address &= prefix_mask(r.length);
  Held held(np);
  bool added = false;
  const uint8_t code = routes(np).put(r, replaceOnly, &added);
  if (added) ++header(np)->lengths[r.realm][r.length];
  return code;
}

uint8_t np_ipps_delete_route(NpDevice* np, uint16_t realm, uint32_t address, uint8_t length) {
  if (realm >= NP_IPPS_REALMS || length > 32) return NP_CC_SUCCESS;
  Held held(np);
  if (routes(np).erase({realm, length, address & prefix_mask(length)})) --header(np)->lengths[realm][length];
  return NP_CC_SUCCESS;
}

bool np_ipps_find_route(const NpDevice* np, uint16_t realm, uint32_t address, uint8_t length, NpRoute* route) {
  if (length > 32) return false;
  Held held(np);
  const NpRoute* r = routes(np).find({realm, length, address & prefix_mask(length)});
  if (r) *route = *r;
  return r != nullptr;
}

bool np_ipps_lookup(const NpDevice* np, uint16_t realm, uint32_t address, NpRoute* route, uint8_t longest) {
  Held held(np);
  NpRoute* r = nullptr;
  if (!lookup_locked(np, realm, address, &r, longest)) return false;
  *route = *r;
  return true;
}

uint32_t np_ipps_route_count(const NpDevice* np) {
  Held held(np);
  return header(np)->routes;
}

uint64_t np_ipps_route_packets(NpDevice* np, uint32_t counterIndex, bool clear) {
  Held held(np);
  uint64_t sum = 0;
  routes(np).each([&](NpRoute& r) {
    if (r.noCounter || r.counterIndex != counterIndex) return;
    sum += r.packets;
    if (clear) r.packets = 0;
  });
  return sum;
}

// ---------------------------------------------------------------------------
// ARP entries

uint8_t np_ipps_add_arp(NpDevice* np, const NpArp& arp, bool replaceOnly) {
  Held held(np);
  bool added = false;
  return arps(np).put(arp, replaceOnly, &added);
}

uint8_t np_ipps_delete_arp(NpDevice* np, uint16_t realm, uint32_t handle, uint32_t address) {
  Held held(np);
  arps(np).erase({realm, handle, address});
  return NP_CC_SUCCESS;
}

bool np_ipps_find_arp(const NpDevice* np, uint16_t realm, uint32_t handle, uint32_t address, NpArp* arp) {
  Held held(np);
  const NpArp* a = arps(np).find({realm, handle, address});
  if (a) *arp = *a;
  return a != nullptr;
}

uint32_t np_ipps_arp_count(const NpDevice* np) {
  Held held(np);
  return header(np)->arps;
}

// ---------------------------------------------------------------------------
// Ports, counters, parameters

void np_ipps_set_port(NpDevice* np, uint8_t port, const NpIpPort& itf) {
  if (port >= kPorts) return;
  Held held(np);
  Header* h = header(np);
  // A new interface on the port starts its counters anew.
  if (h->ports[port].handle != itf.handle)
    std::fill(std::begin(h->portCounters[port]), std::end(h->portCounters[port]), 0);
  h->ports[port] = itf;
}

NpIpPort np_ipps_port(const NpDevice* np, uint8_t port) {
  if (port >= kPorts) return {};
  Held held(np);
  return header(np)->ports[port];
}

void np_ipps_set_vlan(NpDevice* np, uint16_t vlan, const NpIpPort& itf) {
  if (vlan >= NP_L2_VLAN_IDS) return;
  Held held(np);
  header(np)->vlans[vlan] = itf;
}

NpIpPort np_ipps_vlan(const NpDevice* np, uint16_t vlan) {
  if (vlan >= NP_L2_VLAN_IDS) return {};
  Held held(np);
  return header(np)->vlans[vlan];
}

int np_ipps_port_of_handle(const NpDevice* np, uint32_t handle) {
  Held held(np);
  return port_of_handle_locked(np, handle);
}

void np_ipps_alias_port(NpDevice* np, uint8_t port, uint32_t handle, bool add) {
  if (port >= kPorts || handle == 0) return;
  Held held(np);
  uint32_t* aliases = state(np)->portAliases[port];
  uint32_t* end = aliases + NP_IPPS_PORT_ALIASES;
  uint32_t* at = std::find(aliases, end, add ? 0u : handle);
  if (at != end && (!add || std::find(aliases, end, handle) == end)) *at = add ? handle : 0;
}

bool np_ipps_find_port_arp(const NpDevice* np, uint8_t port, uint16_t realm, uint32_t address, NpArp* arp) {
  if (port >= kPorts) return false;
  Held held(np);
  const Header* h = header(np);
  if (!h->ports[port].valid) return false;
  const ArpTable table = arps(np);
  const auto found = [&](uint32_t itf) {
    const NpArp* a = itf ? table.find({realm, itf, address}) : nullptr;
    if (a) *arp = *a;
    return a != nullptr;
  };
  return found(h->ports[port].handle) || std::ranges::any_of(state(np)->portAliases[port], found);
}

bool np_ipps_counter(NpDevice* np, uint16_t id, uint32_t key, bool clear, uint64_t* value) {
  Held held(np);
  uint64_t* c = counter_locked(np, id, key);
  if (!c) return false;
  *value = *c;
  if (clear) *c = 0;
  return true;
}

void np_ipps_count(NpDevice* np, uint16_t id, uint32_t key, uint64_t by) {
  Held held(np);
  if (uint64_t* c = counter_locked(np, id, key)) *c += by;
}

bool np_cls_add_rule(NpDevice* np, const NpClsRule& rule) {
  Held held(np);
  Header* h = header(np);
  if (h->clsRuleCount == NP_CLS_RULES) return false;
  h->clsRules[h->clsRuleCount++] = rule;
  return true;
}

void np_cls_clear_rules(NpDevice* np) {
  Held held(np);
  header(np)->clsRuleCount = 0;
}

void np_ipps_set_parms(NpDevice* np, const uint8_t* records, uint32_t count) {
  Held held(np);
  Header* h = header(np);
  h->parmCount = std::min(count, kMaxParms);
  std::memcpy(h->parms, records, h->parmCount * kParmBytes);
}

std::vector<uint8_t> np_ipps_parms(const NpDevice* np) {
  Held held(np);
  const Header* h = header(np);
  return {h->parms, h->parms + h->parmCount * kParmBytes};
}

size_t np_ipps_backed_bytes(const NpDevice* np) {
  std::vector<unsigned char> pages(kIppsBytes / kPage);
  if (mincore(region(np), kIppsBytes, pages.data()) != 0) return 0;
  return size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })) * kPage;
}

// ---------------------------------------------------------------------------
// Forwarding

namespace {

constexpr uint32_t kEth = 14, kTag = 4, kIpHeader = 20;
constexpr uint16_t kIpv4 = 0x0800, kTagType = 0x8100;
// The counters the forwarding counts.
constexpr uint16_t kTtlExpiry = 3, kBadHeader = 4, kUcMiss = 5, kArpMiss = 6, kUcForwarded = 1280;
constexpr uint16_t kInDiscards = 512, kInFrames = 1792, kInOctets = 1793, kOutFrames = 1794, kOutOctets = 1795;

uint16_t header_checksum(const uint8_t* ip, uint32_t bytes) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 1 < bytes; i += 2) sum += ose::get16(ip, i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

// Counts into a port's IP interface counter.
void count_port(NpDevice* np, uint8_t port, uint16_t id, uint64_t by) {
  Held held(np);
  header(np)->portCounters[port][slot_of(kInterfaceIds, kInterfaceCount, id)] += by;
}

// The route for the destination, its packets counted; false for none.
bool route_for(NpDevice* np, uint16_t realm, uint32_t destination, NpRoute* route) {
  Held held(np);
  NpRoute* r = nullptr;
  if (!lookup_locked(np, realm, destination, &r)) return false;
  ++r->packets;
  *route = *r;
  return true;
}

NpPortFrameKind ipv4(uint8_t component, uint8_t reason, uint32_t stake) { return {component, reason, uint8_t(stake)}; }

// The IP interface of a frame from `port`: its VLAN's on a member port of
// a VLAN (`ofVlan`), with the port's router MAC, else the port's.
NpIpPort ip_interface_of(const NpDevice* np, uint8_t port, const uint8_t* frame, uint32_t length, bool* ofVlan) {
  NpIpPort itf = np_ipps_port(np, port);
  const int vlan = np_l2_member_vlan(np, port, frame, length);
  *ofVlan = vlan >= 0;
  if (vlan < 0) return itf;
  NpIpPort vlanItf = np_ipps_vlan(np, uint16_t(vlan));
  std::copy(itf.mac, itf.mac + 6, vlanItf.mac);
  vlanItf.valid = vlanItf.valid && itf.valid;
  return vlanItf;
}

// Writes the MAC header of a frame toward the ARP entry's host from a port
// of router MAC `source`, with the tag of the entry's VLAN when `tagged`:
// its length.
uint32_t put_mac_header(uint8_t* frame, const NpArp& arp, const uint8_t* source, bool tagged) {
  std::memcpy(frame, arp.mac, 6);
  std::memcpy(frame + 6, source, 6);
  if (tagged) {
    ose::put16(frame, 12, kTagType);
    ose::put16(frame, 14, arp.vlan);
  }
  const uint32_t header = tagged ? kEth + kTag : kEth;
  ose::put16(frame, header - 2, kIpv4);
  return header;
}

// Whether the IPv4 packet `ip` of `realm` is a fragment that a classifier
// rule of the NP takes.
bool classified_fragment(const NpDevice* np, uint8_t realm, const uint8_t* ip) {
  if ((ose::get16(ip, 6) & 0x3FFF) == 0) return false;
  Held held(np);
  const Header* h = header(np);
  const uint32_t destination = ose::get32(ip, 16);
  return std::any_of(h->clsRules, h->clsRules + h->clsRuleCount, [&](const NpClsRule& r) {
    return r.realm == realm && (r.protocol == 0 || r.protocol == ip[9]) &&
           (destination & r.mask) == (r.address & r.mask);
  });
}

// The classifier's verdict on the IPv4 packet `ip` of `bytes` (its header
// `headerBytes`) of `realm`, from the in and out interfaces' contexts.
NpClsVerdict classified(NpDevice* np, uint8_t realm, const uint8_t* ip, uint32_t headerBytes, uint32_t bytes,
                        uint16_t inContext, uint16_t outContext) {
  using P = np_cls_packet_key;
  constexpr uint8_t kUdp = 17, kTcp = 6, kTcpAck = 0x10, kTcpRst = 0x04;
  uint8_t ipKey[P::kSize] = {}, portKey[P::kSize] = {};
  const uint16_t fragment = ose::get16(ip, 6) & 0x3FFF;
  const uint8_t protocol = ip[9];
  for (uint8_t* key : {ipKey, portKey}) {
    ose::put32(key, P::kSa, ose::get32(ip, 12));
    ose::put32(key, P::kDa, ose::get32(ip, 16));
    key[P::kRealm] = realm;
    key[P::kFragment] = uint8_t((fragment ? 1 : 0) | ((fragment & 0x1FFF) ? 2 : 0));
    ose::put16(key, P::kInCtx, inContext);
    ose::put16(key, P::kOutCtx, outContext);
  }
  ipKey[P::kProto] = protocol;
  // The transport header's first bytes, in the first fragment only.
  const uint8_t* l4 = ip + headerBytes;
  const uint32_t l4Bytes = (fragment & 0x1FFF) ? 0 : bytes - headerBytes;
  if (l4Bytes >= 2) {
    ipKey[P::kByte1] = l4[0];
    ipKey[P::kByte2] = l4[1];
  }
  np_cls_kind portKind = np_cls_kind::IP;
  if ((protocol == kUdp || protocol == kTcp) && l4Bytes >= 4) {
    portKind = protocol == kUdp ? np_cls_kind::UDP : np_cls_kind::TCP;
    ose::put16(portKey, P::kSrcPort, ose::get16(l4, 0));
    ose::put16(portKey, P::kDstPort, ose::get16(l4, 2));
    if (protocol == kTcp && l4Bytes >= 14) portKey[P::kEstablished] = l4[13] & (kTcpAck | kTcpRst) ? 1 : 0;
  }
  return np_cls_classify(np, ipKey, portKey, portKind);
}

// The port of the card's NPs whose interface has `handle` (its NP's index
// in *np), or -1.
int card_port_of_handle(const std::vector<NpDevice*>& card, uint32_t handle, uint32_t* np) {
  for (uint32_t n = 0; n < card.size(); ++n) {
    const int port = card[n] ? np_ipps_port_of_handle(card[n], handle) : -1;
    if (port >= 0) {
      *np = n;
      return port;
    }
  }
  return -1;
}

// One TTL step of the packet's header: its checksum anew.
void decrement_ttl(uint8_t* ip, uint32_t headerBytes) {
  --ip[8];
  ose::put16(ip, 10, 0);
  ose::put16(ip, 10, header_checksum(ip, headerBytes));
}

// The out port's interface counts a frame it sends.
void count_out(NpDevice* np, uint8_t port, uint32_t length) {
  count_port(np, port, kOutFrames, 1);
  count_port(np, port, kOutOctets, length);
}

}  // namespace

NpForwarding np_ipps_forward(const std::vector<NpDevice*>& card, uint32_t np, uint8_t port, uint8_t* frame,
                             uint32_t length, uint32_t capacity) {
  NpForwarding f;
  f.redirect.kind = np_port_frame_kind(frame, length);
  NpDevice* in = card[np];
  bool ofVlan = false;
  const NpIpPort itf = ip_interface_of(in, port, frame, length, &ofVlan);
  if (!itf.valid || !itf.ipOpened) return f;
  f.redirect.realm = itf.realm;
  f.redirect.context = itf.context;
  // A tag is routed only on a member port of its VLAN.
  const uint32_t stake = f.redirect.kind.layer3Stake;
  if ((stake != kEth && !ofVlan) || length < stake + kIpHeader || ose::get16(frame, stake - 2) != kIpv4 ||
      !std::equal(itf.mac, itf.mac + 6, frame))
    return f;
  uint8_t* ip = frame + stake;
  const uint32_t headerBytes = (ip[0] & 0x0F) * 4u;
  if (ip[0] >> 4 != 4 || headerBytes < kIpHeader || headerBytes > length - stake ||
      header_checksum(ip, headerBytes) != 0) {
    np_ipps_count(in, kBadHeader, itf.realm);
    count_port(in, port, kInDiscards, 1);
    f.dropped = true;
    return f;
  }
  if (classified_fragment(in, itf.realm, ip)) {
    f.redirect.kind = ipv4(NP_REDIRECTION_COMP_L4, NP_REDIRECTION_RC_L4_CLASS_RULE_HIT, stake);
    return f;
  }
  const uint8_t reason = f.redirect.kind.reason;
  if (reason != NP_REDIRECTION_RC_FWD_UC_MISS && reason != NP_REDIRECTION_RC_ICMP) return f;
  count_port(in, port, kInFrames, 1);
  count_port(in, port, kInOctets, length);

  const uint32_t destination = ose::get32(ip, 16);
  NpRoute route;
  if (!route_for(in, itf.realm, destination, &route)) {
    np_ipps_count(in, kUcMiss, itf.realm);
    f.redirect.kind = ipv4(NP_REDIRECTION_COMP_IPV4_UP, NP_REDIRECTION_RC_FWD_UC_MISS, stake);
    return f;
  }
  // Whatever its protocol: the IP layer takes traffic for itself, its
  // pings among it, only as traffic for the control point.
  if (route.flags & NP_FWD_TO_CP) {
    f.redirect.kind =
        ipv4(NP_REDIRECTION_COMP_IPV4_UP,
             route.flags & NP_FWD_ARP_MISS ? NP_REDIRECTION_RC_ARP_MISS : NP_REDIRECTION_RC_FWD_UC_REDIR, stake);
    return f;
  }
  // Virtual services, other realms and VLAN floods are the control
  // point's in this model.
  if (route.flags & (NP_FWD_CORRAL | NP_FWD_INTER_REALM | NP_FWD_VLAN_BCAST)) {
    f.redirect.kind = ipv4(NP_REDIRECTION_COMP_IPV4_UP, NP_REDIRECTION_RC_FWD_UC_REDIR, stake);
    return f;
  }
  if (ip[8] <= 1) {
    np_ipps_count(in, kTtlExpiry, itf.realm);
    f.redirect.kind = ipv4(NP_REDIRECTION_COMP_IPV4_UP, NP_REDIRECTION_RC_TTL_EXPIRED, stake);
    return f;
  }
  // The egress NP resolves the next hop on the out port's interface.
  uint32_t outNp = 0;
  const int outPort = card_port_of_handle(card, route.outHandle, &outNp);
  NpArp arp;
  const uint32_t nextHop = route.nextHop ? route.nextHop : destination;
  if (outPort < 0 || !np_ipps_find_arp(card[outNp], itf.realm, route.outHandle, nextHop, &arp)) {
    np_ipps_count(in, kArpMiss, itf.realm);
    // Up from the port whose interface is to resolve the next hop; the in
    // port when no port has the route's interface.
    f.redirect = {ipv4(NP_REDIRECTION_COMP_IPV4_DN, NP_REDIRECTION_RC_ARP_MISS, stake),
                  itf.realm,
                  0,
                  true,
                  uint8_t(outPort < 0 ? np : outNp),
                  outPort < 0 ? port : uint8_t(outPort),
                  nextHop};
    return f;
  }
  const uint32_t packetBytes = length - stake;
  // The in NP's classifier table decides on what it would forward.
  switch (classified(in, itf.realm, ip, headerBytes, std::min<uint32_t>(packetBytes, ose::get16(ip, 2)), itf.context,
                     np_ipps_port(card[outNp], uint8_t(outPort)).context)) {
    case NpClsVerdict::pass: break;
    case NpClsVerdict::deny:
      count_port(in, port, kInDiscards, 1);
      f.dropped = true;
      return f;
    case NpClsVerdict::toControlPoint:
      f.redirect.kind = ipv4(NP_REDIRECTION_COMP_L4, NP_REDIRECTION_RC_L4_CLASS_RULE_HIT, stake);
      return f;
  }
  const bool tagged = np_l2_tags(card[outNp], uint8_t(outPort), arp.vlan);
  const uint32_t header = tagged ? kEth + kTag : kEth;
  if (header + packetBytes > capacity) {
    count_port(in, port, kInDiscards, 1);
    f.dropped = true;
    return f;
  }
  decrement_ttl(ip, headerBytes);
  std::memmove(frame + header, ip, packetBytes);
  put_mac_header(frame, arp, np_ipps_port(card[outNp], uint8_t(outPort)).mac, tagged);
  f.length = header + packetBytes;
  np_ipps_count(in, kUcForwarded, itf.realm);
  count_out(card[outNp], uint8_t(outPort), f.length);
  f.forwarded = true;
  f.outNp = outNp;
  f.outPort = uint8_t(outPort);
  return f;
}

namespace {

constexpr uint32_t kMinFrame = 60;

// Where a packet of the control point leaves: the out port and the next
// hop; false when the NP cannot tell. `awaitsArp` for a route that waits
// for its host's address.
struct CpEgress {
  uint32_t np = 0;
  int port = -1;
  uint32_t nextHop = 0;
  bool awaitsArp = false;
};

bool routed_egress(const std::vector<NpDevice*>& card, uint32_t np, const NpCpPacket& p, CpEgress* e) {
  NpRoute route;
  if (!route_for(card[np], p.realm, p.address, &route)) {
    np_ipps_count(card[np], kUcMiss, p.realm);
    return false;
  }
  if ((route.flags & (NP_FWD_TO_CP | NP_FWD_ARP_MISS)) == (NP_FWD_TO_CP | NP_FWD_ARP_MISS)) {
    e->awaitsArp = true;
    return true;
  }
  if (route.flags & (NP_FWD_TO_CP | NP_FWD_CORRAL | NP_FWD_INTER_REALM | NP_FWD_VLAN_BCAST)) return false;
  e->nextHop = route.nextHop ? route.nextHop : p.address;
  e->port = card_port_of_handle(card, route.outHandle, &e->np);
  return true;
}

bool port_egress(const std::vector<NpDevice*>& card, const NpCpPacket& p, CpEgress* e) {
  if (p.np >= card.size() || !card[p.np]) return false;
  if (!np_ipps_port(card[p.np], p.port).valid) return false;
  *e = {p.np, p.port, p.address};
  return true;
}

// The packet back up as an ARP miss not to be forwarded: the control point
// resolves the host, and its next packet finds the host's route.
NpCpSend arp_miss_up(const NpCpPacket& p) {
  NpCpSend s;
  s.up = true;
  s.frame.assign(kEth + p.length, 0);
  ose::put16(s.frame.data(), 12, kIpv4);
  std::memcpy(s.frame.data() + kEth, p.packet, p.length);
  s.redirect.kind = ipv4(NP_REDIRECTION_COMP_IPV4_UP, NP_REDIRECTION_RC_ARP_MISS_NO_FWD, kEth);
  s.redirect.realm = p.realm;
  return s;
}

}  // namespace

NpCpSend np_ipps_send_cp_packet(const std::vector<NpDevice*>& card, uint32_t np, const NpCpPacket& p) {
  NpCpSend s;
  CpEgress e;
  if (np >= card.size() || !card[np] || !(p.routed ? routed_egress(card, np, p, &e) : port_egress(card, p, &e)))
    return s;
  if (e.awaitsArp) return arp_miss_up(p);
  // The ARP entry under any interface of the port: the control point's
  // agent may know the port by an interface of its own.
  NpArp arp;
  if (e.port < 0 || !np_ipps_find_port_arp(card[e.np], uint8_t(e.port), p.realm, e.nextHop, &arp)) {
    np_ipps_count(card[np], kArpMiss, p.realm);
    return s;
  }
  if (!p.ttlKept && p.packet[8] <= 1) {
    np_ipps_count(card[np], kTtlExpiry, p.realm);
    return s;
  }
  const bool tagged = np_l2_tags(card[e.np], uint8_t(e.port), arp.vlan);
  const uint32_t header = tagged ? kEth + kTag : kEth;
  s.frame.assign(std::max(header + p.length, kMinFrame), 0);
  put_mac_header(s.frame.data(), arp, np_ipps_port(card[e.np], uint8_t(e.port)).mac, tagged);
  uint8_t* ip = s.frame.data() + header;
  std::memcpy(ip, p.packet, p.length);
  if (!p.ttlKept) decrement_ttl(ip, (ip[0] & 0x0Fu) * 4);
  count_out(card[e.np], uint8_t(e.port), uint32_t(s.frame.size()));
  s.sent = true;
  s.outNp = e.np;
  s.outPort = uint8_t(e.port);
  return s;
}

}  // namespace hw::np4gs3
