// The lab's socket side (--sock): the vRouter's socket layer and service,
// and an application that echoes TCP and UDP on port 7777 through the
// socket client library.
#pragma once

#include <cstdint>
#include <string>

namespace strata::lab {

inline constexpr uint16_t kEchoPort = 7777;

// Starts the socket layer "sock.<vRouter>" of (vSwitch, vRouter) in a block
// of its own, and the echo application; returns the realm's namespace
// ("REALM_NETNS", for nsenter --net=), empty when it has none.
std::string startSocketSide(uint8_t vSwitch, uint8_t vRouter);

// Opens a TCP connection of the vRouter's stack to address:port through
// the next hop `nextHop` (host order), which sends "routed\n" and stays
// open until the peer ends it; prints "result <0 or errno>" once
// connected or refused.
// Two applications of the vRouter's stack with raw ICMP sockets; one sends
// a health-check probe to `address` (host order) with its proxy as the
// owner. Prints "mine <replies its socket took>", "other <probe replies the
// other socket took>", then "result 0".
void probeFrom(uint8_t vRouter, uint32_t address);

void connectRouteTo(uint8_t vRouter, uint32_t address, uint16_t port, uint32_t nextHop);

}  // namespace strata::lab
