// The socket service of a realm: its monitor "kslMon:0.<realm>", its server
// "kslSock:0.<realm>" (the service name "kosInetSocketService:0.<realm>"),
// and one proxy "kslPxy:0.<realm>.0x<application pid>" per application,
// which performs the application's socket calls (kosInetApi/ksl_signals.h)
// on the realm's stack (bsdsocket/init).
//
// The socket layer of the realm starts the service in its own block; every
// process of the service runs there, at priority 20. Deaths chain: the
// socket layer's ends the monitor, which kills the server; the server's
// ends the monitor and every proxy; an application's ends its proxy, which
// closes its sockets and tells the server; a proxy that dies otherwise ends
// the server, and so the service. Nothing restarts it.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace utils {
class EZNS;
struct sllHdl;
}  // namespace utils

namespace kosInet {

// Starts the service of `realm` from the socket layer's process, in its
// block: writes the block's "SUBSCRIBER" ("0"), "REALM" (decimal) and
// "SOCK_OBJ" (`sockObj`), sets the block's trace threshold to 4, brings the
// realm's stack up (bsdInit) and starts the monitor, which the caller
// watches (its attach reference and pid in the block's "MON_PROC_ATTACH_REF"
// and "MON_PROC_PID"). Without a stack it prints "BSD Socket layer could not
// be initialized in realm %s." and starts nothing. The subscriber of every
// name is 0, whatever `subscriber` says.
void kosInetInitSockLayer(uint32_t subscriber, uint32_t realm, void* sockObj);

// Ends the service from the socket layer's process: no longer watching the
// monitor, it tells it to end (a 4-byte 252), and the monitor kills the
// server.
void kosInetShutdownSockLayer();

// Installs `address` (host order) as the realm's active address, from the
// socket layer's process: the block's "ACTIVE_ADDR", the stack's interface
// "eth" with the address, the default route through it. A route the kernel
// refuses prints "Couldn't add default route nh %d.%d.%d.%d." at priority 5.
void kosInetAddAddress(uint32_t address);
// Undoes it: the route, the address, "ACTIVE_ADDR" 0.
void kosInetRemAddress(uint32_t address);

// The entries of the monitor, the server and a proxy.
void kosInetMonMain();
void kosInetSockMain();
void kosInetProxyMain();

// The error handlers of the three (utils::genericErrHnd's low byte); the
// server's lets a full OS heap fail the proxy it makes, and serves on.
ose::OSADDRESS kosInetMonErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
ose::OSADDRESS kosInetSockErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);
ose::OSADDRESS kosInetProxyErrHnd(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The proxy of application `app`, made and started when the server's
// Application List has none; 0 when none can be made (no signal, no memory,
// the list full).
ose::PROCESS kosInetSockFindProxy(ose::PROCESS app, utils::sllHdl* list);

// Holds the service name of the caller's realm with the name service.
void kosInetSockRegService(utils::EZNS* client);

// How often a burst-mode read is tried before it is answered.
uint32_t kosInetMaxReads();

// Sends a finished request back: from `from` to `to`, its base word the
// buffer's own address and its pointers moved with it; a request with the
// burst byte set is freed instead, unanswered. `name` is the sender's, for
// the trace.
void kosInetProxySendReply(ose::SIGNAL** sig, const char* name, ose::PROCESS to, ose::PROCESS from);

// Tells the server `server` that the proxy of `app` ends, and ends it.
[[noreturn]] void kosInetProxyControlledCleanup(ose::PROCESS app, ose::PROCESS server);

// Test support: the capacity of the Application List of servers started
// from now on (10000 by default).
void kosInetSetAppListCapacity(uint32_t capacity);

}  // namespace kosInet
