// A stand-in of the socket service for tests: the process "kslSock:0.<realm>"
// performs the socket requests of the processes of its kernel on Linux
// sockets, one after the other, and answers each in the same buffer. It
// speaks the system's side of the requests: BSD numbers, error numbers and
// address layouts, translated to Linux and back here.
//
// Signal-driven input: a socket with FIOASYNC on and an owner (FIOSETOWN or
// F_SETOWN) gets the owner POSIX signal 23 (utils/unixSignal.h) when input
// waits, and again once a read (or an accept) has found it drained and input
// waits anew; F_GETOWN then reads back the stand-in itself, as
// the service's proxy reads back as itself. Asynchronous delivery
// (SO_ASYNC_DELIVERY on) sends the socket's input to the process that asked,
// as the proxy does, as from the stand-in: KSL_ASYNC_DATA of up to 200 bytes
// per read, and KSL_ASYNC_EOF once at the end. Every process of the kernel reaches every socket, so a
// hand-over (SO_HANDOVER) is taken and moves nothing.
//
// Ports that need root on Linux are carried to others (kslsock_map_port), as
// the box carries its operator ports.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace kosInetApi::test {

// Creates and starts the stand-in in the caller's block; returns its id.
// With `publish` it also holds the realm's service name
// "kosInetSocketService:0.<realm>" with the name server "ose_ns".
ose::PROCESS start_kslsock(uint32_t realm = 0, bool publish = false);

// The requests the stand-ins answered so far.
uint32_t kslsock_requests();

// Carries the system's port `port` to Linux ports: a bind to it binds
// `local` instead (0: one Linux chooses); a datagram or connection to it goes
// to `remote`, and what comes from `remote` reads as coming from `port`.
void kslsock_map_port(uint16_t port, uint16_t local, uint16_t remote);

// The next `count` hand-overs are refused with EAGAIN, as the service
// refuses a taker it has no room for.
void kslsock_refuse_handovers(uint32_t count);

// The next hop (host order; 0 for none) that the latest connect toward the
// system's port `port` asked for with its route-to argument. The stand-in
// connects straight to the destination: the route-to is the realm stack's.
uint32_t kslsock_route_to(uint16_t port);

// Closes every Linux socket the stand-ins opened (after a test, when a
// stand-in may have been killed with sockets open) and forgets the port maps
// and the refusals and the route-to arguments kept.
void kslsock_close_all();

}  // namespace kosInetApi::test
