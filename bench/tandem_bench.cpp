// A HELLO round trip of the redundancy protocol on loopback: one end
// writes its HELLO and sends it through the socket client library, the
// other finds it with a select of no time-out, receives it, walks it into a
// message, reads it and answers with its own, which the first end takes in
// the same way: a session's path for each HELLO, both ends in one kernel
// with the socket service's stand-in. Beside it, in the same run, the bare
// ping-pong of 32-byte messages (a HELLO without redirect addresses) over
// Linux TCP sockets.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "bench_main.h"
#include "ksl_fixture.h"
#include "kosInetApi/ksl.h"
#include "kslsock_standin.h"
#include "ose/kernel.h"
#include "tandem/tandem_msg.h"

namespace {

using namespace kosInetApi;
constexpr size_t kHello = tandem::TandemHelloMsg::kFixedSize;
constexpr size_t kReceiveBytes = 1024;  // as a session reads

// One end of the session: its socket and receive walk.
struct End {
  int socket = -1;
  uint32_t id = 0;
  tandem::TANDEM_Reassembly walk;
  uint32_t hellos = 0;
};

void sendHello(End& end) {
  uint8_t hello[kHello];
  tandem::TandemHelloFields fields;
  fields.sourceId = end.id;
  fields.helloTime = 1;
  fields.electionMode = 2;
  fields.preference = 100;
  tandem::tandem_writeHello(hello, fields, 0);
  if (ksl_send(end.socket, hello, sizeof hello, 0) != int(sizeof hello)) std::abort();
}

// Waits, polling with no time-out as the session does, for the peer's
// HELLO and walks it in.
void takeHello(End& end, uint32_t from) {
  const uint32_t before = end.hellos;
  uint8_t buffer[kReceiveBytes];
  while (end.hellos == before) {
    ksl_fd_set readable{};
    KSL_FD_SET(end.socket, &readable);
    ksl_timeval none{0, 0};
    if (ksl_select(end.socket + 1, &readable, nullptr, nullptr, &none) <= 0) continue;
    const int n = ksl_recv(end.socket, buffer, sizeof buffer, 0);
    if (n <= 0) std::abort();
    end.walk.walk(buffer, size_t(n), [&](const uint8_t* msg, size_t length) {
      if (length == kHello && tandem::tandem_readHello(msg).sourceId == from) ++end.hellos;
    });
  }
}

// A connected TCP pair through the stand-in, Nagle off as on a session.
std::pair<int, int> kslPair() {
  uint16_t port = 0;
  const int listener = test::bound_socket(BSD_SOCK_STREAM, &port);
  ksl_listen(listener, 1);
  const int client = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  const test::Address to = test::inet(test::kLoopback, port);
  if (ksl_connect(client, to.data(), int(to.size())) != 0) std::abort();
  test::Address peer{};
  int length = int(peer.size());
  const int server = ksl_accept(listener, peer.data(), &length);
  ksl_close(listener);
  int on = 1;
  ksl_setsockopt(client, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on);
  ksl_setsockopt(server, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on);
  return {client, server};
}

void BM_HelloRoundTrip(benchmark::State& state) {
  ose::KernelConfig config;
  config.name = "bench";
  ose::run(config, "bench", [&] {
    test::start_main(0);
    test::start_kslsock();
    End higher, lower;
    higher.id = 2;
    lower.id = 1;
    std::tie(higher.socket, lower.socket) = kslPair();
    for (auto _ : state) {
      sendHello(higher);
      takeHello(lower, higher.id);
      sendHello(lower);
      takeHello(higher, lower.id);
    }
    ksl_close(higher.socket);
    ksl_close(lower.socket);
  });
  test::kslsock_close_all();
}
BENCHMARK(BM_HelloRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

// One 32-byte message each way over Linux sockets.
void BM_BareTcpPingPong(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};  // 127.0.0.1, a port of the system's choice
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    std::abort();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  uint8_t message[kHello] = {1};
  for (auto _ : state) {
    if (::send(client, message, sizeof message, 0) != ssize_t(sizeof message) ||
        ::recv(server, message, sizeof message, MSG_WAITALL) != ssize_t(sizeof message) ||
        ::send(server, message, sizeof message, 0) != ssize_t(sizeof message) ||
        ::recv(client, message, sizeof message, MSG_WAITALL) != ssize_t(sizeof message))
      std::abort();
  }
  ::close(client);
  ::close(server);
}
BENCHMARK(BM_BareTcpPingPong)->Repetitions(9)->ReportAggregatesOnly(true);

const bool ratios = (bench::report_ratio("a HELLO round trip against a bare TCP ping-pong of 32 bytes",
                                         "BM_HelloRoundTrip", "BM_BareTcpPingPong"),
                     true);

}  // namespace
