// The lab's socket layer and its echo application.

#include "lab_sock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bsdsocket/init/bsd_if.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "strata/sock/sock.h"
#include "strata/vipr/vipr.h"

namespace strata::lab {
namespace {

using namespace kosInetApi;

// address:port as the client library takes it.
std::vector<uint8_t> socketAddress(uint32_t address, uint16_t port) {
  std::vector<uint8_t> a(KSL_SOCKADDR_IN_BYTES, 0);
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = uint8_t(BSD_AF_INET);
  ose::put16(a.data(), 2, port);
  ose::put32(a.data(), 4, address);
  return a;
}

int boundSocket(int type) {
  const int s = ksl_socket(BSD_AF_INET, type, 0);
  const int on = 1;
  ksl_setsockopt(s, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on);
  const std::vector<uint8_t> a = socketAddress(0, kEchoPort);
  if (ksl_bind(s, a.data(), int(a.size())) != 0) return -1;
  return s;
}

void acceptOne(int listener, std::vector<int>* connections) {
  uint8_t peer[KSL_SOCKADDR_IN_BYTES];
  int peerLength = sizeof peer;
  const int c = ksl_accept(listener, peer, &peerLength);
  if (c >= 0) connections->push_back(c);
}

void echoDatagram(int udp, std::vector<uint8_t>& buffer) {
  uint8_t from[KSL_SOCKADDR_IN_BYTES];
  int fromLength = sizeof from;
  const int n = ksl_recvfrom(udp, buffer.data(), int(buffer.size()), 0, from, &fromLength);
  if (n >= 0) ksl_sendto(udp, buffer.data(), n, 0, from, fromLength);
}

// Echoes what each readable connection holds; one that ended or failed is
// closed and forgotten.
void echoConnections(const ksl_fd_set& readable, std::vector<int>* connections, std::vector<uint8_t>& buffer) {
  for (size_t i = 0; i < connections->size();) {
    const int c = (*connections)[i];
    int n = 1;
    if (KSL_FD_ISSET(c, &readable)) {
      n = ksl_recv(c, buffer.data(), int(buffer.size()), 0);
      if (n > 0 && ksl_send(c, buffer.data(), n, 0) != n) n = -1;
    }
    if (n <= 0) {
      ksl_close(c);
      connections->erase(connections->begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
}

// One loop over a TCP listener, its connections and a UDP socket: what
// comes in goes back.
void echoMain() {
  const int listener = boundSocket(BSD_SOCK_STREAM);
  const int udp = boundSocket(BSD_SOCK_DGRAM);
  if (listener < 0 || udp < 0 || ksl_listen(listener, 16) != 0) {
    ose::stop(ose::current_process());
    return;
  }
  std::vector<int> connections;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    ksl_fd_set readable;
    KSL_FD_ZERO(&readable);
    int top = std::max(listener, udp);
    KSL_FD_SET(listener, &readable);
    KSL_FD_SET(udp, &readable);
    for (int c : connections) {
      KSL_FD_SET(c, &readable);
      top = std::max(top, c);
    }
    if (ksl_select(top + 1, &readable, nullptr, nullptr, nullptr) <= 0) continue;
    if (KSL_FD_ISSET(listener, &readable)) acceptOne(listener, &connections);
    if (KSL_FD_ISSET(udp, &readable)) echoDatagram(udp, buffer);
    echoConnections(readable, &connections, buffer);
  }
}

// What the route-to connection is to make; one at a time.
struct RouteTo {
  uint32_t address, nextHop;
  uint16_t port;
} gRouteTo;

// Connects to gRouteTo's address through its next hop, says so on the
// lab's output and sends a line on the connection; it stays open until the
// peer ends it.
void routeToMain() {
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  const std::vector<uint8_t> to = socketAddress(gRouteTo.address, gRouteTo.port);
  const int result = ksl_connect_routeto(s, to.data(), int(to.size()), gRouteTo.nextHop);
  std::printf("result %d\n", result == 0 ? 0 : *ksl_errno());
  std::fflush(stdout);
  static const char kLine[] = "routed\n";
  if (result == 0) ksl_send(s, kLine, int(sizeof kLine - 1), 0);
  char buffer[64];
  while (result == 0 && ksl_recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  ksl_close(s);
}

// An application of the vRouter's stack, started.
ose::PROCESS startApplication(const char* name, void (*main)(), uint8_t vRouter) {
  const ose::PROCESS p = ose::create_process(ose::OS_PRI_PROC, name, main, 0, 20, 0, 0, nullptr, 0, 0);
  ose::set_envp(p, "VAZI_REALM", vRouter);
  ose::start(p);
  return p;
}

// The health-check probe: a 64-byte ICMP echo request with the send time
// (0 here), the owner id and the probe text, which fills the rest without
// its terminating 0.
constexpr char kProbeText[] = "Kestrane Networks ICMP Health Check Probe   ";
constexpr size_t kProbeBytes = 64, kOwnerAt = 16;  // within the ICMP message
static_assert(sizeof kProbeText - 1 == kProbeBytes - kOwnerAt - 4);

std::vector<uint8_t> probeMessage(uint32_t owner) {
  std::vector<uint8_t> m(kProbeBytes, 0);
  m[0] = 8;  // echo request
  ose::put32(m.data(), kOwnerAt, owner);
  std::memcpy(m.data() + kOwnerAt + 4, kProbeText, kProbeBytes - kOwnerAt - 4);
  uint32_t sum = 0;
  for (size_t i = 0; i < m.size(); i += 2) sum += ose::get16(m.data(), i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ose::put16(m.data(), 2, uint16_t(~sum));
  return m;
}

struct Probe {
  uint32_t address = 0;
  uint8_t realm = 0;
  std::atomic<int> running{0};
} gProbe;

// Echo replies that carry the probe text on the raw socket `s` within 3 s;
// with `owner` only those for that owner.
int probeReplies(int s, uint32_t owner) {
  int replies = 0;
  std::vector<uint8_t> buffer(2048);
  for (;;) {
    ksl_fd_set readable;
    KSL_FD_ZERO(&readable);
    KSL_FD_SET(s, &readable);
    ksl_timeval wait{3, 0};
    if (ksl_select(s + 1, &readable, nullptr, nullptr, &wait) <= 0) return replies;
    // Without waiting: select counts a probe reply that the socket then
    // skips.
    const int n = ksl_recv(s, buffer.data(), int(buffer.size()), BSD_MSG_DONTWAIT);
    const uint32_t id = n > 0 ? bsdsocket::isKestraneProbePacket(buffer.data(), uint32_t(n)) : 0;
    if (id != 0 && (owner == 0 || id == owner)) ++replies;
  }
}

// The last of the two probe applications to finish ends the command.
void probeFinished() {
  if (--gProbe.running == 0) {
    std::printf("result 0\n");
    std::fflush(stdout);
  }
}

// The application that sends the probe, as its proxy's: the replies its
// raw socket takes.
void proberMain() {
  const int s = ksl_socket(BSD_AF_INET, bsdnet::BSD_SOCK_RAW, bsdnet::BSD_IPPROTO_ICMP);
  char proxyName[64];
  std::snprintf(proxyName, sizeof proxyName, "kslPxy:0.%u.0x%x", unsigned(gProbe.realm),
                unsigned(ose::current_process()));
  ose::PROCESS proxy = 0;
  ose::hunt(proxyName, 0, &proxy, nullptr);
  const std::vector<uint8_t> message = probeMessage(proxy);
  const std::vector<uint8_t> to = socketAddress(gProbe.address, 0);
  ksl_sendto(s, message.data(), int(message.size()), 0, to.data(), int(to.size()));
  std::printf("mine %d\n", probeReplies(s, proxy));
  std::fflush(stdout);
  ksl_close(s);
  probeFinished();
}

// Another application with a raw ICMP socket: the probe replies it takes.
void bystanderMain() {
  const int s = ksl_socket(BSD_AF_INET, bsdnet::BSD_SOCK_RAW, bsdnet::BSD_IPPROTO_ICMP);
  startApplication("sockProber", proberMain, gProbe.realm);  // once this socket is open
  std::printf("other %d\n", probeReplies(s, 0));
  std::fflush(stdout);
  ksl_close(s);
  probeFinished();
}

}  // namespace

void probeFrom(uint8_t vRouter, uint32_t address) {
  gProbe.address = address;
  gProbe.realm = vRouter;
  gProbe.running = 2;
  startApplication("sockBystander", bystanderMain, vRouter);
}

void connectRouteTo(uint8_t vRouter, uint32_t address, uint16_t port, uint32_t nextHop) {
  gRouteTo = {address, nextHop, port};
  startApplication("sockRouteTo", routeToMain, vRouter);
}

std::string startSocketSide(uint8_t vSwitch, uint8_t vRouter) {
  viprInstallTcpCksum(Sock::tcp_cksum);
  const ose::PROCESS block = ose::create_block("sockBlock", 0, false, 0, false);
  const std::string name = "sock." + std::to_string(vRouter);
  const ose::PROCESS sock = ose::create_process(
      ose::OS_PRI_PROC, name.c_str(), [] { sock_main(0, nullptr); }, 0, 20, 0, block, nullptr, 0, 0);
  const std::string vs = std::to_string(vSwitch), vr = std::to_string(vRouter);
  for (auto [key, value] : {std::pair{"VAZI_SUBSCRIBER", vs.c_str()}, std::pair{"VAZI_REALM", vr.c_str()},
                            std::pair{"LAYER_MGR", "1"}, std::pair{"SLOT", "1"}})
    ose::set_env(sock, key, value);
  ose::start(sock);
  // The service is up once its server has its name.
  ose::PROCESS server = 0;
  const std::string serverName = "kslSock:0." + vr;
  for (int i = 0; i < 200 && !ose::hunt(serverName.c_str(), 0, &server, nullptr); ++i) ose::delay(50);
  const ose::PROCESS echo = ose::create_process(ose::OS_PRI_PROC, "sockEcho", echoMain, 0, 20, 0, 0, nullptr, 0, 0);
  ose::set_envp(echo, "VAZI_REALM", vRouter);
  ose::start(echo);
  char* netns = ose::get_env(block, "REALM_NETNS");
  std::string path = netns ? netns : "";
  if (netns) ose::free_buf(&netns);
  return path;
}

}  // namespace strata::lab
