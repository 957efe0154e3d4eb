// The "hal vipr pdu" menu: canned test frames handed to the selected agent
// in the packet signal, as the IP layer hands it real ones: an Ethernet
// frame with an IP header, an ARP request, a VLAN-tagged frame, and an IP
// packet the agent routes itself or sends out of an interface. Nothing is
// waited for.

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

using P = HalPduSig;

// The layer-3 header's (or ARP message's) place in the data area, and the
// payload's behind the IP header.
constexpr uint32_t kL3Offset = 40, kPayload = kL3Offset + 20, kDefaultSize = 80;
// The signal's bytes besides the payload: the header, the room before the
// payload and the guard word.
constexpr uint32_t kOverhead = P::kData + kPayload + 4;
constexpr uint32_t kArpSignalSize = 136, kArpEnd = 80;
constexpr uint32_t kCannedDestination = 0x11223344;  // the IP header's, 17.34.51.68

uint8_t mac_hdr_buffer[14] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33, 0x08, 0x00};
uint8_t tag_mac_hdr_buffer[18] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x33, 0x33,
                                  0x33, 0x33, 0x33, 0x81, 0x00, 0x00, 0x00, 0x08, 0x00};
constexpr size_t kTagControl = 14;
// Its checksum is right for these bytes; it is never recomputed, also not
// after l3noint's addresses.
uint8_t ip_hdr_buffer[20] = {0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x06,
                             0xF2, 0x8C, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44};
constexpr size_t kIpSource = 12, kIpDestination = 16;
uint8_t arp_mac_buffer[40] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x33, 0x33, 0x33, 0x33, 0x33, 0x08, 0x06};
uint8_t arp_buffer[40];

// The ARP request: who has 2.2.2.2, tell 1.1.1.1 at 00:01:02:03:04:05.
void fill_arp_buffer() {
  static constexpr uint8_t kRequest[28] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0x01,
                                           0x02, 0x03, 0x04, 0x05, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02, 0x02};
  std::memset(arp_buffer, 0, sizeof arp_buffer);
  std::memcpy(arp_buffer, kRequest, sizeof kRequest);
}

// A packet of `size` payload bytes, or null after "can't get buffer"
// (also for a size whose signal no pool has: it is never asked for).
ose::SIGNAL* new_packet(uint64_t bytes) {
  ose::SIGNAL* sig = utils::kalloc_fits(bytes) ? utils::bkalloc(ose::OSBUFSIZE(bytes), kHalPacketSend) : nullptr;
  if (!sig) utils::fdprintf(1, "can't get buffer");
  return sig;
}

uint8_t* data(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig) + P::kData; }

// What the leaves have in common: the realm, the layer-3 offset, a
// layer-2 header of `l2` bytes (none: 0) at the data's start, the IP
// header and the payload 0, 1, 2, ... behind it.
struct Packet {
  uint32_t destination = 0, nextHop = 0, source = 0;
  const uint8_t* l2 = nullptr;
  uint8_t l2Length = 0;
};
void send_ip_packet(int count, char** words, int sizeWord, const Packet& p, uint32_t ipSource, uint32_t ipDestination) {
  const uint32_t size = count > sizeWord ? l2l3::dec(words[sizeWord]) : kDefaultSize;
  ose::SIGNAL* sig = new_packet(uint64_t(size) + kOverhead);
  if (!sig) return;
  ose::put32(sig, P::kDstIf, p.destination);
  ose::put32(sig, P::kNextHop, p.nextHop);
  ose::put32(sig, P::kSrcIf, p.source);
  ose::put8(sig, P::kRealm, uint8_t(l2l3::dec(words[0])));
  ose::put8(sig, P::kL2HdrLen, p.l2Length);
  ose::put8(sig, P::kHdrRoom, kL3Offset);
  ose::put32(sig, P::kBufLen, kPayload + size);
  uint8_t* d = data(sig);
  if (p.l2) std::memcpy(d, p.l2, p.l2Length);
  std::memcpy(d + kL3Offset, ip_hdr_buffer, sizeof ip_hdr_buffer);
  ose::put32(d + kL3Offset, kIpSource, ipSource);
  ose::put32(d + kL3Offset, kIpDestination, ipDestination);
  for (uint32_t i = 0; i < size; ++i) d[kPayload + i] = uint8_t(i);
  ose::send(&sig, hal_pid);
}

uint32_t canned(size_t at) { return ose::get32(ip_hdr_buffer, at); }

int NP_svcmod_vipr_menu_pdu_l2(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(l2l3::kOthers, count, 2)) return 0;
  send_ip_packet(count, words, 2, {l2l3::hex(words[1]), 0, 0, mac_hdr_buffer, sizeof mac_hdr_buffer}, canned(kIpSource),
                 canned(kIpDestination));
  return 0;
}

// The interface is the second word and the VLAN id the third, the reverse
// of their order in the help.
int NP_svcmod_vipr_menu_pdu_l2tag(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(l2l3::kOthers, count, 3)) return 0;
  ose::put16(tag_mac_hdr_buffer, kTagControl, uint16_t(l2l3::dec(words[2])));
  send_ip_packet(count, words, 3, {l2l3::hex(words[1]), 0, 0, tag_mac_hdr_buffer, sizeof tag_mac_hdr_buffer},
                 canned(kIpSource), canned(kIpDestination));
  return 0;
}

int NP_svcmod_vipr_menu_pdu_l3noint(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(l2l3::kOthers, count, 2)) return 0;
  const uint32_t nextHop = count > 3 ? char_to_ipaddr(words[3]) : kCannedDestination;
  const uint32_t source = count > 4 ? char_to_ipaddr(words[4]) : canned(kIpSource);
  send_ip_packet(count, words, 2, {0, nextHop, l2l3::hex(words[1])}, source, nextHop);
  return 0;
}

int NP_svcmod_vipr_menu_pdu_l3int(const menu_entry_s*, int count, char** words) {
  if (!l2l3::enough(l2l3::kOthers, count, 2)) return 0;
  send_ip_packet(count, words, 2, {l2l3::hex(words[1]), kCannedDestination, 0}, canned(kIpSource),
                 canned(kIpDestination));
  return 0;
}

// An ARP request; a third word is not read.
int NP_svcmod_vipr_menu_pdu_l2arp(const menu_entry_s*, int count, char** words) {
  constexpr uint8_t kL2Length = 14;
  if (!l2l3::enough(l2l3::kOthers, count, 2)) return 0;
  ose::SIGNAL* sig = new_packet(kArpSignalSize);
  if (!sig) return 0;
  fill_arp_buffer();
  ose::put32(sig, P::kDstIf, l2l3::hex(words[1]));
  ose::put8(sig, P::kRealm, uint8_t(l2l3::dec(words[0])));
  ose::put8(sig, P::kL2HdrLen, kL2Length);
  ose::put8(sig, P::kHdrRoom, kL3Offset);
  ose::put32(sig, P::kBufLen, kArpEnd);
  std::memcpy(data(sig), arp_mac_buffer, kL2Length);
  std::memcpy(data(sig) + kL3Offset, arp_buffer, sizeof arp_buffer);
  ose::send(&sig, hal_pid);
  return 0;
}

}  // namespace

const menu_entry_s svcmodViprPduMenu[] = {
    {"l2", nullptr, "<realm> <interface:hex> [<size>]; send canned l2 pdu with int", NP_svcmod_vipr_menu_pdu_l2},
    {"l2arp", nullptr, "<realm> <interface:hex>; send canned arp pdu with int", NP_svcmod_vipr_menu_pdu_l2arp},
    {"l2withtag", nullptr, "<realm> <vlanId> <interface:hex> [<size>]; send canned tagged l2 pdu with int",
     NP_svcmod_vipr_menu_pdu_l2tag},
    {"l3noint", nullptr, "<realm> <srcViprIf:hex> [<size> [<da> [<sa>]]]; send canned l3 pdu no int",
     NP_svcmod_vipr_menu_pdu_l3noint},
    {"l3withint", nullptr, "<realm> <interface:hex> [<size>]; send canned l3 pdu with int",
     NP_svcmod_vipr_menu_pdu_l3int},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
