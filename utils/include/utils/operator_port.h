// What the servers of the operator's ports (telnet, the web server) share:
// where they listen and how they tell the operator.
//
// The management vRouter's sockets stay on the host's loopback while the
// card's "main" variable "realm.0.0.netns" is "no" (or unset); otherwise the
// servers listen on every address of the vRouter's own namespace. A server
// says on standard error (the box log and the terminal) once it serves a
// port, and why not while another program holds it.
#pragma once

#include <cstdint>
#include <string>

namespace utils {

// A text variable of the card's "main"; empty when it has none.
std::string main_variable(const char* name);

// The port of "main"'s variable `name` ("port.telnet", "port.http"), or
// `fallback` when it has none; 0 for a text that is no port.
uint16_t operator_port(const char* name, uint16_t fallback);

// Where the operator's servers listen: 127.0.0.1, or 0 for every address.
uint32_t operator_listen_address();

// "127.0.0.1:2323", or "*:2323" for every address.
std::string listen_where(uint32_t address, uint16_t port);

// Why a socket could not listen, from its BSD error number ("address
// already in use", ...).
std::string listen_cause(int error);

// The waits between two tries of a port that cannot be had: doubled from
// the first up to the last.
inline constexpr uint32_t kListenRetryFirstMs = 1000, kListenRetryLastMs = 30000;
inline uint32_t next_listen_retry(uint32_t wait_ms) {
  return 2 * wait_ms < kListenRetryLastMs ? 2 * wait_ms : kListenRetryLastMs;
}

}  // namespace utils
