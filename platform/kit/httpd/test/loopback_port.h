// A TCP porting layer of memory for the kit's tests and its fuzzer: clients
// are byte queues that the test fills and drains, so a test drives the kit's
// connections without sockets, step by step.
#pragma once

#include <cstdint>
#include <string>

#include "kit/httpd/httpd.h"

namespace httpd::test {

// The porting table; its state is one per program, cleared by reset().
const StcpPort* loopback_port();

// Forgets every client and counter.
void loopback_reset();

// A client connects to `local_port`: the next waiting connection that
// checks its status takes it. Returns the client's number.
int loopback_connect(uint16_t local_port, uint32_t remote = 0x0A010101);
// The kit connection that took client `client`, -1 while none.
int loopback_connection(int client);
void loopback_send(int client, const std::string& bytes);
// What the server wrote to the client since the last call.
std::string loopback_take(int client);
// The client closes its end; the server reads the end of the stream.
void loopback_close(int client);
// Whether the server closed (or aborted) the client's connection.
bool loopback_closed(int client);
// The client takes at most `bytes` of each write (0: it reads nothing).
void loopback_window(int client, size_t bytes);
// The server's calls of the layer so far.
uint32_t loopback_receives();

// Runs the connection tasks of every connection (accepting the clients
// that wait) until nothing moves, at most `rounds` times.
void pump(RpData* kit, int rounds = 50);

}  // namespace httpd::test
