// A stand-in of the socket service for tests: the process "kslSock:0.<realm>"
// performs the socket requests of the processes of its kernel on Linux
// sockets, one after the other, and answers each in the same buffer. It
// speaks the system's side of the requests: BSD numbers, error numbers and
// address layouts, translated to Linux and back here.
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

// Closes every Linux socket the stand-ins opened (after a test, when a
// stand-in may have been killed with sockets open).
void kslsock_close_all();

}  // namespace kosInetApi::test
