// The IP layer with its own engines (the factory strata installs): the
// router of vRouter 5 over the Ethernet ports of "eth.1" with the agent, or
// the management vRouter over "ethMgmt.1", ARP frames built and read byte
// by byte, the caches and ICMP looked at inside the layer's process.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "path_fixture.h"
#include "strata/vipr/vipr_arp.h"
#include "strata/vipr/vipr_engines.h"

namespace strata::test {

using Mac = std::array<uint8_t, 6>;

// An ARP frame's Ethernet header and body.
struct ArpFrame {
  Mac ethDst{}, ethSrc{};
  uint16_t hwType = 1, protoType = 0x0800;
  uint8_t hwLength = 6, protoLength = 4;
  uint16_t op = 1;
  Mac sha{};
  uint32_t spa = 0;
  Mac tha{};
  uint32_t tpa = 0;
  size_t bodyBytes = 28;  // of the body in the frame
  bool operator==(const ArpFrame&) const = default;
};

// A packet signal holding `frame` (ARP kind, the Ethernet header at 0, the
// body after it), from `source` to `dest`.
ose::SIGNAL* arpPacket(const ArpFrame& frame, uint32_t source, uint32_t dest);
// The ARP frame of a packet signal's bytes (network offset and link
// offset as the packet says).
ArpFrame arpOf(const std::vector<uint8_t>& pdu);
bool isArp(const std::vector<uint8_t>& pdu);

class EngineTest : public PathTest {
 protected:
  EngineTest() { pathFactory = &viprEngineFactory(); }

  // The cache of the interface over `lower`, reached in the layer's
  // process only.
  ArpCacheImpl& cache(uint32_t lower);
  ArpCounters arpCounters(uint32_t lower);
  // The entry of `address` in the cache over `lower`, if any.
  bool entry(uint32_t lower, uint32_t address, ArpAddr* out = nullptr);
  // Runs `what` on the cache over `lower` in the layer's process.
  void onCache(uint32_t lower, const std::function<void(ArpCacheImpl&)>& what);
  // Sets the interface's event filter and packet trace.
  void traced(uint32_t lower, int level = 7, bool packets = true);
  // Turns the ARP settings' duplicate check on or off.
  void setDuplicateCheck(bool on);

  // An ARP frame from the agent (reason 0) for the interface over `lower`.
  void arpFromAgent(uint32_t lower, const ArpFrame& frame);
  // The ARP frames the agent was handed, and those the management port
  // got.
  std::vector<ArpFrame> arpSentByAgent() const;
  std::vector<ArpFrame> arpSentToPort() const;
  // The requests for `target` among them.
  int requestsFor(uint32_t target) const;

  // The MAC of the interface over `lower`.
  Mac macOf(uint32_t lower);
  // A request from (spa, sha) for `target`, as a neighbour sends it.
  static ArpFrame request(uint32_t spa, const Mac& sha, uint32_t target);
  static ArpFrame reply(uint32_t spa, const Mac& sha, uint32_t tpa, const Mac& tha);
};

// The front end of the agent's fixture.
using cairn::test::Requester;

// From now on the card's pool service refuses every buffer of `size`
// bytes (0: none).
void refuseBuffersOf(ose::OSBUFSIZE size);

inline constexpr Mac kNeighbour = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

}  // namespace strata::test
