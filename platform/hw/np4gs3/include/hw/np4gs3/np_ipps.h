// An NP's IP forwarding as the model keeps it in the NP's window (README
// "IP forwarding"): per realm a longest-prefix table of unicast forwarding
// entries, the ARP entries by (realm, interface handle, address), the IP
// interfaces of its ports, the IP counters per realm and per port, and the
// forwarding parameters. The driver over the model writes them on the
// agent's IPPS calls and port configuration; the model's ports read them
// for every frame (np_ipps_forward), in whichever process of the box runs
// them.
//
// Contract:
// - The tables live in the window, behind the D6 window, and are guarded
//   by a robust lock of the NP: every call here is whole, across processes.
// - Nothing is allocated per entry: entries sit densely in fixed arrays
//   with hash chains, and the pages that removals leave empty are given
//   back to the system; np_reset empties every table.
// - Codes are the NP's completion codes (NP_CC_*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hw/np4gs3/np_cls.h"
#include "hw/np4gs3/np_port_frames.h"

namespace hw::np4gs3 {

struct NpDevice;

// The tables' room per NP, and the realms an entry may name.
inline constexpr uint32_t NP_IPPS_ROUTES = 131072, NP_IPPS_ARPS = 32768, NP_IPPS_REALMS = 256;

// The action flags of a forwarding entry that the model acts on.
inline constexpr uint16_t NP_FWD_TO_CP = 0x0004, NP_FWD_INTER_REALM = 0x1000, NP_FWD_ARP_MISS = 0x2000,
                          NP_FWD_VLAN_BCAST = 0x4000, NP_FWD_CORRAL = 0x8000;

// A unicast forwarding entry, as the 52-byte record of
// np_ipps_add_ucForwardingEntry gives it (the address kept masked to its
// prefix), with the packets it forwarded; its fields ordered to pack.
struct NpRoute {
  uint32_t address = 0;
  uint32_t counterIndex = 0;
  uint32_t outHandle = 0;
  uint32_t nextHop = 0;
  uint64_t packets = 0;
  uint16_t realm = 0;
  uint16_t context = 0;
  uint16_t flags = 0;
  uint16_t redirectBlade = 0;
  uint8_t length = 0;
  uint8_t noCounter = 1;
  uint8_t redirect = 0;
  uint8_t redirectPort = 0;
};

// An ARP entry, as the 36-byte record of np_ipps_add_arpEntry gives it.
struct NpArp {
  uint16_t realm = 0;
  uint32_t handle = 0;
  uint32_t address = 0;
  uint32_t targetPort = 0;
  uint8_t mac[6] = {};
  uint16_t vlan = 0;
};

// A port's IP interface, from its interface's configuration items: the
// interface handle, the realm (item 68), the router MAC (item 9), the
// ingress context (item 21) and whether IP is open on it (item 14).
struct NpIpPort {
  bool valid = false;
  uint32_t handle = 0;
  uint8_t realm = 0;
  uint16_t context = 0;
  bool ipOpened = false;
  uint8_t mac[6] = {};
};

// The 52-byte forwarding entry into a route, and the route's completion
// key back; the record sizes of the IPPS calls.
NpRoute np_ipps_route_of(const uint8_t* entry);
NpArp np_ipps_arp_of(const uint8_t* entry);

// Adds the entry, or replaces the one of its key: NP_CC_SUCCESS,
// NP_CC_NO_LEAF_MEMORY when the table is full, NP_CC_FAIL for a realm of
// 256 or more. With `replaceOnly` (an update) NP_CC_NO_ENTRY_TO_READ_OR_UPDATE
// when the key has no entry.
uint8_t np_ipps_add_route(NpDevice* np, const NpRoute& route, bool replaceOnly = false);
// NP_CC_SUCCESS, also for a key the NP does not hold.
uint8_t np_ipps_delete_route(NpDevice* np, uint16_t realm, uint32_t address, uint8_t length);
// The entry of exactly this key (the address is masked first).
bool np_ipps_find_route(const NpDevice* np, uint16_t realm, uint32_t address, uint8_t length, NpRoute* route);
// The entry of the realm with the longest prefix, of `longest` bits at most,
// that holds `address`: what the NP routes by, and what a route query
// finds for a key of that prefix length.
bool np_ipps_lookup(const NpDevice* np, uint16_t realm, uint32_t address, NpRoute* route, uint8_t longest = 32);
uint32_t np_ipps_route_count(const NpDevice* np);
// The packets of the routes that count into `counterIndex`, zeroed after
// the read when `clear`.
uint64_t np_ipps_route_packets(NpDevice* np, uint32_t counterIndex, bool clear);

uint8_t np_ipps_add_arp(NpDevice* np, const NpArp& arp, bool replaceOnly = false);
uint8_t np_ipps_delete_arp(NpDevice* np, uint16_t realm, uint32_t handle, uint32_t address);
bool np_ipps_find_arp(const NpDevice* np, uint16_t realm, uint32_t handle, uint32_t address, NpArp* arp);
uint32_t np_ipps_arp_count(const NpDevice* np);

// Ports 0-63.
void np_ipps_set_port(NpDevice* np, uint8_t port, const NpIpPort& itf);
NpIpPort np_ipps_port(const NpDevice* np, uint8_t port);
// The port whose interface has `handle`, or -1.
int np_ipps_port_of_handle(const NpDevice* np, uint32_t handle);
// VLANs 0-4094: a VLAN interface's IP record, from its configuration
// (no router MAC: a frame of the VLAN names the box by its port's). The
// frames of a VLAN's member ports are routed by it.
void np_ipps_set_vlan(NpDevice* np, uint16_t vlan, const NpIpPort& itf);
NpIpPort np_ipps_vlan(const NpDevice* np, uint16_t vlan);
// Another agent's interface of a port (`handle`, made from the port's
// advert, up to NP_IPPS_PORT_ALIASES of them): it names the port in that
// agent's routes and ARP entries as the port's own interface does. Added,
// or removed with `add` false; a reset of the NP keeps them.
inline constexpr uint32_t NP_IPPS_PORT_ALIASES = 15;
void np_ipps_alias_port(NpDevice* np, uint8_t port, uint32_t handle, bool add);
// The ARP entry of `address` in `realm` on the port, under any of its
// interfaces' handles (its own first).
bool np_ipps_find_port_arp(const NpDevice* np, uint8_t port, uint16_t realm, uint32_t address, NpArp* arp);

// The IP counters the NP keeps: per realm the global ones (0-13, 256, 257,
// 1280, 1281), per port its IP interface's (512, 513, 1792-1799). The
// value of counter `id` for `key` (the realm; for an interface counter the
// port's interface handle), zeroed after the read when `clear`; false for
// an id or key the NP has no counter of.
bool np_ipps_counter(NpDevice* np, uint16_t id, uint32_t key, bool clear, uint64_t* value);
void np_ipps_count(NpDevice* np, uint16_t id, uint32_t key, uint64_t by = 1);

// A classifier rule of the NP's layer 4, as the model matches IPv4
// fragments against it: those that came in on a port of realm `realm`, to
// an address under `address`/`mask`, of IP protocol `protocol` (0 any), go
// up to the control point as the rule's hits (component 5, reason 1).
// They are matched before the route look-up, apart from the downloaded
// table (np_cls_install); tests install them here.
struct NpClsRule {
  uint8_t realm = 0, protocol = 0;
  uint32_t address = 0, mask = 0;
};
inline constexpr uint32_t NP_CLS_RULES = 16;
// False when the NP holds NP_CLS_RULES rules already.
bool np_cls_add_rule(NpDevice* np, const NpClsRule& rule);
void np_cls_clear_rules(NpDevice* np);

// The classifier table of the NP's last download, which its forwarding
// applies: at most NP_CLS_INSTALLED rules; false (the table unchanged) for
// a larger one. An NP reset empties it.
inline constexpr uint32_t NP_CLS_INSTALLED = 32768;
bool np_cls_install(NpDevice* np, const NpClsTable& table);
// The rules the table holds, and the packets the rules of counter index
// `counter` took.
uint32_t np_cls_installed(const NpDevice* np);
uint64_t np_cls_hits(const NpDevice* np, uint16_t counter);

// The forwarding parameters as last configured (24-byte records).
void np_ipps_set_parms(NpDevice* np, const uint8_t* records, uint32_t count);
std::vector<uint8_t> np_ipps_parms(const NpDevice* np);

// The bytes of the tables' region that are backed by memory (mincore).
size_t np_ipps_backed_bytes(const NpDevice* np);

// What the NP does with a frame that came in on a port of NP `np` of the
// card's NPs `card` (by index): forwards it out of a port of the card
// (`forwarded`, the frame rewritten in place within `capacity` bytes,
// `length` long: the out port's router MAC as source, the ARP entry's as
// destination, the tag of the entry's VLAN when the out port is a tagged
// member of it, TTL one lower, the header checksum anew), drops it
// (`dropped`: a bad IPv4 header, a frame that would outgrow `capacity`),
// or sends it up with `redirect`. A frame's IP interface is its VLAN's on
// a member port of a VLAN, else its port's; only an interface open for IP
// forwards, and only IPv4 frames to the port's router MAC; the rest goes
// up as np_port_frame_kind says, with the interface's realm and ingress
// context. A fragment that matches a classifier rule goes up as its hit,
// before any route is looked up.
struct NpForwarding {
  bool forwarded = false, dropped = false;
  uint32_t outNp = 0;
  uint8_t outPort = 0;
  uint32_t length = 0;
  NpPortRedirect redirect;
};
NpForwarding np_ipps_forward(const std::vector<NpDevice*>& card, uint32_t np, uint8_t port, uint8_t* frame,
                             uint32_t length, uint32_t capacity);

// What the NP does with a packet the control point queued to NP `np` of
// the card: a routed one by the longest prefix holding its lookup address
// in its realm on that NP, its next hop the route's (or the lookup address
// for a route without one) on the port of the card that has the route's
// out-interface; a u1 one out of the port it names toward its next hop.
// The next hop's ARP entry on the out port's interface gives the
// destination MAC, the port's router MAC is the source; the TTL goes one
// lower (the header checksum anew) unless the frame keeps it; the frame
// carries the tag of the entry's VLAN when the out port is a tagged member
// of it. Short frames are padded to 60 bytes with zeros. A routed packet
// whose route waits for its host's address (to the control point with the
// ARP-miss flag: a host of a subnet on a VLAN) comes back up (`up`) as an
// ARP miss that is not to be forwarded (component 3, reason 12, the
// packet's realm) in `frame`, behind a MAC header of zeros and type IPv4.
// Nothing is sent (`sent` false, counted in the realm's counters of NP
// `np`: 5 for no route, 6 for no ARP entry, 3 for a TTL that expires) when
// the packet cannot be resolved, and for the other routes the model leaves
// to the control point (to the control point, virtual services, other
// realms, VLAN floods).
struct NpCpSend {
  bool sent = false, up = false;
  uint32_t outNp = 0;
  uint8_t outPort = 0;
  std::vector<uint8_t> frame;
  NpPortRedirect redirect;
};
NpCpSend np_ipps_send_cp_packet(const std::vector<NpDevice*>& card, uint32_t np, const NpCpPacket& packet);

}  // namespace hw::np4gs3
