// The telnet benchmark's baseline in the box: a TCP echo on the loopback
// address of realm 0 at the profile's port "port.benchEcho", through the
// socket client library and the socket service, as telnetd's sessions go.
// One connection at a time; what it receives goes back as it came.

#include <cstdlib>
#include <cstring>
#include <string>

#include "kosInetApi/ksl.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace telnet_bench {
namespace {

using namespace kosInetApi;

uint16_t echo_port() {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return 0;
  char* text = ose::get_env(main, "port.benchEcho");
  if (!text) return 0;
  const unsigned long port = std::strtoul(text, nullptr, 10);
  ose::free_buf(&text);
  return port <= 0xFFFF ? uint16_t(port) : 0;
}

void echo(int connection) {
  char buffer[4096];
  for (int n; (n = ksl_recv(connection, buffer, sizeof buffer, 0)) > 0;)
    if (ksl_send(connection, buffer, n, 0) != n) break;
  ksl_close(connection);
}

void echo_main(int, char**) {
  uint8_t address[KSL_SOCKADDR_IN_BYTES] = {KSL_SOCKADDR_IN_BYTES, BSD_AF_INET};
  ose::put16(address, 2, echo_port());
  ose::put32(address, 4, 0x7F000001);
  const int listener = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  int on = 1;
  ksl_setsockopt(listener, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on);
  if (listener < 0 || ksl_bind(listener, address, sizeof address) < 0 || ksl_listen(listener, 4) < 0) return;
  for (;;) {
    uint8_t peer[KSL_SOCKADDR_IN_BYTES];
    int length = sizeof peer;
    const int connection = ksl_accept(listener, peer, &length);
    if (connection >= 0) echo(connection);
  }
}

}  // namespace

VAZI_POCDEF(echo_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "echo", "1.0", 0, echo_main, 16384, 20, 0, 262144,
            loadmod::vazi_default_sigsizes, 0x100000, 0, "%p");

}  // namespace telnet_bench
