// The processes of the socket service's box test modules.
//
// "sockLayer" (module kslbox_sock) stands in for the realm's socket layer:
// it starts the socket service of realm 0 in its block and writes where the
// realm's sockets are into "/ftl0/realm_netns" (its REALM_NETNS, or
// "host").
//
// "app" (module kslbox_app) is an application in another module: once
// "/ftl0/peer_ports" names the TCP and UDP echo peers of the realm
// ("<tcp> <udp>"), it makes its calls through the client library and
// writes what it got, a line each, to "/ftl0/ksl_app.txt"; last it waits
// in a receive until the socket service dies, and writes that call's error.

#include <cstdio>
#include <cstring>
#include <string>

#include "kosInet/kosInet.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "volume_file.h"
#include "ose/ose.h"

namespace ksl_box {
namespace {

using namespace kosInetApi;
using namespace loadmod;

void sock_layer_main(int, char**) {
  kosInet::kosInetInitSockLayer(0, 0, nullptr);
  char* netns = ose::get_env(ose::get_bid(ose::current_process()), "REALM_NETNS");
  kosInet::box::write_volume_file("/ftl0/realm_netns", netns ? netns : "host");
  if (netns) ose::free_buf(&netns);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    ose::free_buf(&sig);
  }
}

std::string report;

void say(const std::string& line) {
  report += line + "\n";
  kosInet::box::write_volume_file("/ftl0/ksl_app.txt", report);
}

std::string error_text(const char* call) { return std::string(call) + " error " + std::to_string(*ksl_errno()); }

uint8_t* address(uint16_t port) {
  static uint8_t a[KSL_SOCKADDR_IN_BYTES];
  std::memset(a, 0, sizeof a);
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = BSD_AF_INET;
  ose::put16(a, 2, port);
  ose::put32(a, 4, 0x7F000001);
  return a;
}

// 100 KiB to the echo peer and back: more than one signal holds.
void tcp_echo(uint16_t port) {
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (ksl_connect(s, address(port), KSL_SOCKADDR_IN_BYTES) != 0) return say(error_text("connect"));
  std::string sent(100 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = char('a' + i % 26);
  if (ksl_write(s, sent.data(), int(sent.size())) != int(sent.size())) return say(error_text("write"));
  std::string back;
  char buffer[8192];
  while (back.size() < sent.size()) {
    const int n = ksl_read(s, buffer, sizeof buffer);
    if (n <= 0) return say(error_text("read"));
    back.append(buffer, size_t(n));
  }
  uint8_t peer[KSL_SOCKADDR_IN_BYTES];
  int length = sizeof peer;
  ksl_getpeername(s, peer, &length);
  say("tcp " + std::to_string(back == sent ? back.size() : 0) + " port " + std::to_string(ose::get16(peer, 2)));
  ksl_close(s);
}

void udp_echo(uint16_t port) {
  const int u = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, 0);
  if (ksl_sendto(u, "ping", 4, 0, address(port), KSL_SOCKADDR_IN_BYTES) != 4) return say(error_text("sendto"));
  ksl_fd_set readable;
  KSL_FD_ZERO(&readable);
  KSL_FD_SET(u, &readable);
  ksl_timeval wait{5, 0};
  if (ksl_select(u + 1, &readable, nullptr, nullptr, &wait) != 1) return say(error_text("select"));
  char buffer[16] = {};
  uint8_t from[KSL_SOCKADDR_IN_BYTES];
  int length = sizeof from;
  const int n = ksl_recvfrom(u, buffer, sizeof buffer, 0, from, &length);
  if (n < 0) return say(error_text("recvfrom"));
  say("udp " + std::string(buffer, size_t(n)) + " from " + std::to_string(ose::get16(from, 2)));
  ksl_close(u);
}

void app_main(int, char**) {
  std::string ports;
  while ((ports = kosInet::box::read_volume_file("/ftl0/peer_ports")).empty()) ose::delay(20);
  unsigned tcp = 0, udp = 0;
  std::sscanf(ports.c_str(), "%u %u", &tcp, &udp);
  tcp_echo(uint16_t(tcp));
  udp_echo(uint16_t(udp));
  // Last, a receive that waits until the service goes.
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  ksl_connect(s, address(uint16_t(tcp)), KSL_SOCKADDR_IN_BYTES);
  say("waiting");
  char c;
  const int n = ksl_recv(s, &c, 1, 0);
  say("recv " + std::to_string(n) + " error " + std::to_string(*ksl_errno()));
  for (;;) ose::delay(1000);
}

constexpr uint32_t At(uint32_t i) { return VAZI_ANCHOR_ADDRESS + 0x30 * i; }

// The application's classes reach beyond the largest request the service
// takes: its 100 KiB write still goes in pieces the service has room for.
const uint32_t kAppSignalSizes[] = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x2000, 0x20000, 0};

}  // namespace

VAZI_POCDEF(sock_layer_main, At(1), "sockLayer", "1.0", 0, sock_layer_main, 16384, 20, 0, 262144,
            kosInetApi::ksl_service_sigsizes, 0x400000, 0, "%p");
VAZI_POCDEF(app_main, At(2), "app", "1.0", 0, app_main, 16384, 20, 0, 262144, kAppSignalSizes, 0x100000, 0, "%p");

}  // namespace ksl_box
