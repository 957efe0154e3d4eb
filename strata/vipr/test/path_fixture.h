// The IP layer's packet paths in a test: the second share's ICMP, ARP and
// VRRP played by stand-ins that record what they are asked (and ARP answers
// as the test says), packets built byte by byte, a socket layer on the
// uplink and a routing daemon played by the test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vipr_fixture.h"

namespace strata::test {

// The layer's software counters, by ViprCtr.
using SoftwareCounters = std::array<uint64_t, ViprCtr::kCount>;

// An ICMP error the layer asked for: its type and code (a parameter
// problem's pointer), its source and its extra value (the MTU of a
// fragmentation needed).
struct IcmpError {
  uint8_t type, code;
  uint32_t source;
  uint32_t extra = 0;
  bool operator==(const IcmpError&) const = default;
};

// What the stand-ins of ICMP, ARP and VRRP were asked, and how ARP answers.
struct PathShare : StandInShare {
  std::unique_ptr<Icmp> makeIcmp(Vipr& l) override;
  std::unique_ptr<ArpCache> makeArpCache(ViprDnlink& i) override;
  std::unique_ptr<Vrrp> makeVrrp(Vipr& l) override;

  std::vector<IcmpError> errors;
  bool icmpTakes = false;  // icmp_rxPdu keeps the packet
  int icmpDelivered = 0, routerAdverts = 0;
  // arp_resolve: 0 resolved (the MAC below written), 1 queued (kept), other
  // failed.
  int arpAnswer = ArpCache::kResolved;
  uint8_t resolvedMac[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  std::vector<uint32_t> resolved;  // the next hops asked for
  std::vector<bool> resolvedWithPacket;
  int arpFrames = 0;
  bool vrrpTakes = false;
  int vrrpPackets = 0;
};

// A packet's IPv4 header and the bytes after it.
struct IpFields {
  uint32_t src = 0x0A010102, dst = 0x0A010101;  // 10.1.1.2 to 10.1.1.1
  uint8_t protocol = 17, ttl = 64;
  uint8_t verIhl = 0x45;
  uint16_t fragment = 0;
  uint16_t ident = 0x1234;
  std::vector<uint8_t> payload = std::vector<uint8_t>(8, 0);  // ports, type and code
  bool badChecksum = false;
  int totalLength = -1;  // -1: header + payload
  // Frame bytes beyond the header room: -1 the whole packet.
  int frameBytes = -1;
};
// The default packet changed by `change`.
inline IpFields with(const std::function<void(IpFields&)>& change) {
  IpFields ip;
  change(ip);
  return ip;
}

// The payload of a UDP or TCP datagram from `sport` to `dport` (and TCP
// flags), or of an ICMP message of `type` and `code`.
std::vector<uint8_t> ports(uint16_t sport, uint16_t dport, uint8_t tcpFlags = 0);
std::vector<uint8_t> icmpMessage(uint8_t type, uint8_t code);

// A packet signal holding the packet after `room` bytes of header room, of
// kind IP, with the signal's +16 source and +8 destination.
ose::SIGNAL* ipPacket(const IpFields& ip, uint32_t source, uint32_t dest, uint16_t room = 14);
// The packet's IPv4 header and what follows, from a signal's bytes.
std::vector<uint8_t> ipOf(const std::vector<uint8_t>& pdu);
// Whether an IPv4 header's checksum verifies.
bool checksumVerifies(const uint8_t* header);

class PathTest : public ViprTest {
 protected:
  // vRouter 5 with the agent, its interfaces over the Ethernet ports 1
  // (10.1.1.1/24) and 2 (10.2.2.1/24) of "eth.1".
  void startRouter();
  // vRouter 0 over the management port "ethMgmt.1" (the platform's
  // 10.0.0.1/24), without the agent's routes.
  void startManagement();
  uint32_t addAddress(uint32_t lower, uint32_t address, uint32_t mask);

  // The downlink's own index and its peer's (the lower layer's uplink).
  LayerIfIndex ifIndexOf(uint32_t lower);
  LayerIfIndex peerOf(uint32_t lower);
  // A packet of the lower layer `lower` to its interface, and one of the
  // agent with reason `code` (destination interface `dest`, 0: none).
  void fromLower(uint32_t lower, const IpFields& ip);
  void fromAgent(uint32_t code, const IpFields& ip, uint32_t dest = 0, uint32_t nextHop = 0);

  // The layer's counters, read in its process.
  SoftwareCounters counters();
  // The packets the agent was handed to send, and the packets the socket
  // layer got.
  std::vector<std::vector<uint8_t>> sentByAgent() const;
  std::vector<std::vector<uint8_t>> deliveredUp() const;

  // A socket layer connected to the uplink.
  UpperLayer& connectSocket();

  PathShare pathShare;
  // What startRouter and startManagement install: the recorders above by
  // default.
  ViprShareFactory* pathFactory = &pathShare;
  std::unique_ptr<UpperLayer> sock;
  FakePeer* eth = nullptr;
  FakePeer* mgmtPort = nullptr;
};

}  // namespace strata::test
