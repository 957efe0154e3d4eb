// The web server's TCP porting layer: the kit's Stcp calls over the socket
// client library (kosInetApi), the listening sockets of the server ports,
// and the SIGIO action that lets the kit accept at once.
//
// Its tables are published as pointer variables of www: "HTTP_SOCK_DATA"
// (the listeners by port slot, -1 closed), "HTTP_PORT_DATA" (the ports by
// slot), "HTTP_PORT_COUNT" (the slots in use, the value itself) and
// "HTTP_TCP_CONN_DATA" (the 24 connection entries). A listener is named by
// its kind (0 HTTP, 2 HTTPS), whose slot the kit's port list gives. Every
// call is non-blocking: each socket call is one request to the socket
// service, every select has a zero time-out. Everything runs in www.
//
// A connection's input is not read: the socket service delivers it as it
// comes (asynchronous delivery, signals of up to 200 bytes from the process
// a listener's owner reads back as), and the layer holds it until the kit
// reads; the dispatcher's handler (StcpInitSigIo registers it) takes what
// the loop receives, a read takes what waits in www's queue. A client that
// sends more than 96 KiB the kit has not read fails its connection
// (kStcpReceiveFailed). A connection's delivered input that comes before its
// close reply is dropped at the close.
//
// Result codes are the kit's (kit/httpd/porting.h).
#pragma once

#include <cstdint>

#include "kit/httpd/porting.h"

namespace utils {
class Dispatcher;
}

namespace allegro {

// The kit's porting table of these calls.
const httpd::StcpPort* stcp_port();

int StcpInit();
void StcpDeInit();
int StcpSetServerPortNumbers(unsigned count, const uint16_t* ports);
int StcpOpenPassive(unsigned connection);
int StcpConnectionStatus(unsigned connection, bool* connected, uint32_t* remote, uint32_t* local, uint16_t* local_port);
int StcpSend(unsigned connection, const uint8_t* data, uint32_t length);
int StcpSendStatus(unsigned connection, bool* complete);
int StcpReceive(unsigned connection);
int StcpReceiveStatus(unsigned connection, bool* complete, uint8_t** data, uint16_t* length);
int StcpCloseConnection(unsigned connection);
int StcpCloseStatus(unsigned connection, bool* complete);
int StcpAbortConnection(unsigned connection);

// Listeners. Open: 0 listening (also when the kind's listener is open
// already, wherever), kStcpListenerFailed with the socket error number in
// *error when given. Close: always 0.
int StcpOpenListener(int kind, uint16_t port, int* error = nullptr);
int StcpCloseListener(int kind);
// The kind's port slot, or -1; the port of that slot, or -1.
int StcpFindServerPortIndex(int kind);
int StcpFindServerPort(int kind);
// Writes a new port for the kind into the kit's port list and the table.
void StcpSetServerPort(httpd::RpData* kit, int kind, uint16_t port);
// Where the listeners bind: an IPv4 address (0: every address).
void StcpSetListenAddress(uint32_t address);

// SIGIO: installs StcpConnectActivityDetected as the action of signal 23 on
// the process's dispatcher, and the handler of the delivered input there.
int StcpInitSigIo(utils::Dispatcher** dispatcher);
void StcpConfigSocketForSigIo(int socket);
// The SIGIO action: the kit accepts each waiting client on a free
// connection; with all 24 busy the client is accepted and closed at once,
// unless a connection serves a client that has gone (its end came): the
// client then waits at its listener for that connection to end.
void StcpConnectActivityDetected(int signal);
// The clients left waiting so, once a connection is free (no SIGIO comes
// for them again); the serve step's, after the connections' tasks.
void StcpTakeWaitingClients(httpd::RpData* kit);

// Whether the connection has input the kit has not read yet (or its end).
bool StcpInputPending(unsigned connection);

}  // namespace allegro
