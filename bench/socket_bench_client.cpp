// The socket benchmark's client module: on each command the driver writes
// to "/ftl0/bench_cmd" ("<round> conn <port> <count>": that many times
// socket, connect, send one byte, receive it echoed, close; "<round> bytes
// <port> <MiB>": one connection, that much in 64 KiB sends), it runs the
// loop through the socket service of realm 0 and writes "<round>
// <seconds>" to "/ftl0/bench_result".

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kosInetApi/ksl.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "volume_file.h"
#include "ose/ose.h"

namespace socket_bench {
namespace {

using namespace kosInetApi;
using Clock = std::chrono::steady_clock;
constexpr int kChunk = 64 * 1024;

void loopback(uint16_t port, uint8_t out[KSL_SOCKADDR_IN_BYTES]) {
  std::memset(out, 0, KSL_SOCKADDR_IN_BYTES);
  out[0] = KSL_SOCKADDR_IN_BYTES;
  out[1] = BSD_AF_INET;
  ose::put16(out, 2, port);
  ose::put32(out, 4, 0x7F000001);
}

// Seconds for `count` short connections; -1 when one fails.
double connections(uint16_t port, int count) {
  uint8_t to[KSL_SOCKADDR_IN_BYTES];
  loopback(port, to);
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
    char c = 'x';
    if (s < 0 || ksl_connect(s, to, sizeof to) != 0 || ksl_send(s, &c, 1, 0) != 1 || ksl_recv(s, &c, 1, 0) != 1)
      return -1;
    ksl_close(s);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds for `mib` MiB over one connection; -1 when it fails.
double bytes(uint16_t port, uint32_t mib) {
  uint8_t to[KSL_SOCKADDR_IN_BYTES];
  loopback(port, to);
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (s < 0 || ksl_connect(s, to, sizeof to) != 0) return -1;
  std::vector<char> chunk(kChunk, 'b');
  const uint64_t total = uint64_t(mib) << 20;
  const auto t0 = Clock::now();
  for (uint64_t sent = 0; sent < total;) {
    const int n = ksl_send(s, chunk.data(), kChunk, 0);
    if (n <= 0) return -1;
    sent += uint64_t(n);
  }
  ksl_close(s);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void client_main(int, char**) {
  std::string done;
  for (;;) {
    const std::string command = kosInet::box::read_volume_file("/ftl0/bench_cmd");
    unsigned round = 0, port = 0, amount = 0;
    char kind[8] = {};
    if (command.empty() || command == done ||
        std::sscanf(command.c_str(), "%u %7s %u %u", &round, kind, &port, &amount) != 4) {
      ose::delay(5);
      continue;
    }
    done = command;
    const double seconds =
        std::strcmp(kind, "conn") == 0 ? connections(uint16_t(port), int(amount)) : bytes(uint16_t(port), amount);
    char line[64];
    std::snprintf(line, sizeof line, "%u %.6f\n", round, seconds);
    kosInet::box::write_volume_file("/ftl0/bench_result", line);
  }
}

// Signals up to 72 KiB: a 64 KiB send is one request, as the module's own
// pool would carry it (the runtime's default classes end at 8 KiB, and the
// client library would split it into nine).
const uint32_t kSignalSizes[] = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x2000, 0x12000, 0};

}  // namespace

VAZI_POCDEF(client_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x60, "client", "1.0", 0, client_main, 16384, 20, 0, 262144,
            kSignalSizes, 0x100000, 0, "%p");

}  // namespace socket_bench
