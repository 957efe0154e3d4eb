// The TCP porting layer of the web server.

#include "allegro/stcp.h"

#include <cstring>

#include "allegro/as_task.h"
#include "allegro/server_control_block.h"
#include "kit/httpd/httpd.h"
#include "kosInetApi/ksl.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/unixSignal/unixSignal.h"

namespace allegro {
namespace {

using namespace kosInetApi;
using httpd::kRpConnections;
using httpd::kRpPorts;

constexpr int kSigIo = 23;
constexpr int kReceiveBytes = 512;
// The Part's backlog of 5 loses a burst of clients to the kernel's defence
// against SYN floods: each waits a second for its SYN to be sent again. 24
// clients at once, one per connection, must all be taken.
constexpr int kListenBacklog = 32;
// Listeners and connections selectable: descriptors below this.
constexpr int kSelectable = 1024;
// How often the SIGIO action takes waiting clients before it gives the loop
// its turn, so that a listener that stays ready cannot hold www.
constexpr int kAcceptRounds = 2 * int(kRpConnections);

enum SendState : uint32_t { kSendInProgress = 0, kSendDone = 1, kSendFailed = 2 };

struct ConnectionEntry {
  int32_t socket;
  uint8_t* receiveBuffer;
  const uint8_t* pendingData;
  uint32_t pendingLength;
  uint32_t sendState;
  // Whether the last poll found input waiting (a connection not selectable,
  // or just accepted, counts as having some).
  bool readable;
};

// The tables; also published as www's variables, which name them.
struct Tables {
  int32_t* sockets = nullptr;
  uint16_t* ports = nullptr;
  unsigned count = 0;
  ConnectionEntry* connections = nullptr;
};
Tables g;
uint32_t g_listen_address = 0x7F000001;
const loadmod::ModuleStateForgetter forget_tables([] {
  g = Tables();
  g_listen_address = 0x7F000001;
});

void publish() {
  const ose::PROCESS self = ose::current_process();
  ose::set_envp(self, "HTTP_SOCK_DATA", ose::OSADDRESS(g.sockets));
  ose::set_envp(self, "HTTP_PORT_DATA", ose::OSADDRESS(g.ports));
  ose::set_envp(self, "HTTP_PORT_COUNT", ose::OSADDRESS(g.count));
  ose::set_envp(self, "HTTP_TCP_CONN_DATA", ose::OSADDRESS(g.connections));
}

ConnectionEntry* entry(unsigned connection) {
  return g.connections && connection < kRpConnections ? &g.connections[connection] : nullptr;
}

void count_sent(uint32_t bytes) {
  if (ServerControlBlock* block = ktcsDataPtr()) block->bytesSent += bytes;
}
void count_received(uint32_t bytes) {
  if (ServerControlBlock* block = ktcsDataPtr()) block->bytesReceived += bytes;
}

// One non-blocking write of what is pending.
void write_pending(ConnectionEntry& e) {
  const int n = ksl_write(e.socket, e.pendingData, int(e.pendingLength));
  if (n > 0 && uint32_t(n) <= e.pendingLength) {
    count_sent(uint32_t(n));
    e.pendingData += n;
    e.pendingLength -= uint32_t(n);
    e.sendState = e.pendingLength ? kSendInProgress : kSendDone;
  } else if (n < 0 && *ksl_errno() == ose::BSD_EAGAIN) {
    e.sendState = kSendInProgress;
  } else {
    e.sendState = kSendFailed;
  }
}

// An IPv4 socket address of the socket library.
void put_address(uint8_t (&a)[KSL_SOCKADDR_IN_BYTES], uint32_t address, uint16_t port) {
  std::memset(a, 0, sizeof a);
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = BSD_AF_INET;
  ose::put16(a, 2, port);
  ose::put32(a, 4, address);
}

// The listener of `slot` when it is open and within the descriptors the
// layer serves, else -1.
int listener_of(unsigned slot) {
  const int s = g.sockets && slot < g.count ? g.sockets[slot] : -1;
  return s >= 0 && s < kSelectable ? s : -1;
}

// One client from the first listener that has one: its socket, or -1 with
// *failed set when a listener failed otherwise than by having none.
int accept_one(uint8_t (&peer)[KSL_SOCKADDR_IN_BYTES], bool* failed) {
  *failed = false;
  for (unsigned slot = 0; slot < g.count; ++slot) {
    const int listener = listener_of(slot);
    if (listener < 0) continue;
    int peer_bytes = sizeof peer;
    const int s = ksl_accept(listener, peer, &peer_bytes);
    if (s >= 0) return s;
    if (*ksl_errno() != ose::BSD_EAGAIN) *failed = true;
  }
  return -1;
}

int close_socket(int32_t* socket) {
  const int result = ksl_close(*socket);
  *socket = -1;
  return result;
}

int StcpOpenSocket(int* socket, uint16_t port, int* error) {
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (s < 0) {
    *error = *ksl_errno();
    return httpd::kStcpListenerFailed;
  }
  const int on = 1;
  uint8_t address[KSL_SOCKADDR_IN_BYTES];
  put_address(address, g_listen_address, port);
  // Non-blocking: the clients are taken until the socket service says there
  // is none left (EAGAIN), which is also what lets it signal the next one.
  const bool ok = ksl_setsockopt(s, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ksl_bind(s, address, sizeof address) == 0 && ksl_listen(s, kListenBacklog) == 0 &&
                  ksl_ioctl(s, BSD_FIONBIO, &on) == 0;
  if (!ok) {
    *error = *ksl_errno();
    ksl_close(s);
    return httpd::kStcpListenerFailed;
  }
  StcpConfigSocketForSigIo(s);
  *socket = s;
  return 0;
}

}  // namespace

const httpd::StcpPort* stcp_port() {
  static const httpd::StcpPort port = {StcpInit,
                                       StcpDeInit,
                                       StcpSetServerPortNumbers,
                                       StcpOpenPassive,
                                       StcpConnectionStatus,
                                       StcpSend,
                                       StcpSendStatus,
                                       StcpReceive,
                                       StcpReceiveStatus,
                                       StcpCloseConnection,
                                       StcpCloseStatus,
                                       StcpAbortConnection};
  return &port;
}

int StcpInit() {
  if (g.connections) StcpDeInit();
  g.sockets = static_cast<int32_t*>(loadmod::malloc(kRpPorts * sizeof(int32_t)));
  g.ports = static_cast<uint16_t*>(loadmod::calloc(kRpPorts, sizeof(uint16_t)));
  g.connections = static_cast<ConnectionEntry*>(loadmod::calloc(kRpConnections, sizeof(ConnectionEntry)));
  g.count = 0;
  bool ok = g.sockets && g.ports && g.connections;
  for (unsigned i = 0; ok && i < kRpPorts; ++i) g.sockets[i] = -1;
  for (unsigned i = 0; ok && i < kRpConnections; ++i) {
    g.connections[i].socket = -1;
    g.connections[i].sendState = kSendDone;
    g.connections[i].receiveBuffer = static_cast<uint8_t*>(loadmod::malloc(kReceiveBytes));
    ok = g.connections[i].receiveBuffer != nullptr;
  }
  if (!ok) {
    StcpDeInit();
    return httpd::kStcpNoMemory;
  }
  publish();
  return 0;
}

void StcpDeInit() {
  for (unsigned i = 0; g.connections && i < kRpConnections; ++i) {
    if (g.connections[i].socket >= 0) close_socket(&g.connections[i].socket);
    loadmod::free(g.connections[i].receiveBuffer);
  }
  for (unsigned slot = 0; g.sockets && slot < kRpPorts; ++slot)
    if (g.sockets[slot] >= 0) close_socket(&g.sockets[slot]);
  loadmod::free(g.connections);
  loadmod::free(g.sockets);
  loadmod::free(g.ports);
  g = Tables();
  publish();
}

int StcpSetServerPortNumbers(unsigned count, const uint16_t* ports) {
  if (count > kRpPorts) return httpd::kStcpTooManyPorts;
  if (!g.ports) return httpd::kStcpTooManyPorts;
  g.count = count;
  std::memcpy(g.ports, ports, count * sizeof(uint16_t));
  publish();
  return 0;
}

int StcpOpenPassive(unsigned) { return 0; }

int StcpConnectionStatus(unsigned connection, bool* connected, uint32_t* remote, uint32_t* local,
                         uint16_t* local_port) {
  *connected = false;
  ConnectionEntry* e = entry(connection);
  if (!e) return httpd::kStcpActiveOpenFailed;
  uint8_t peer[KSL_SOCKADDR_IN_BYTES] = {}, own[KSL_SOCKADDR_IN_BYTES] = {};
  bool failed = false;
  const int s = accept_one(peer, &failed);
  if (s < 0) return failed ? httpd::kStcpListenerFailed : 0;
  const int on = 1;
  int own_bytes = sizeof own;
  if (ksl_ioctl(s, BSD_FIONBIO, &on) < 0 || ksl_setsockopt(s, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on) < 0 ||
      ksl_getsockname(s, own, &own_bytes) < 0) {
    ksl_close(s);
    return httpd::kStcpListenerFailed;
  }
  // Input on a connection ends the loop's wait, as a new client does.
  StcpConfigSocketForSigIo(s);
  e->socket = s;
  e->sendState = kSendDone;
  e->pendingLength = 0;
  e->readable = true;
  *connected = true;
  *remote = ose::get32(peer, 4);
  *local = ose::get32(own, 4);
  *local_port = ose::get16(own, 2);
  return 0;
}

int StcpSend(unsigned connection, const uint8_t* data, uint32_t length) {
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpNotOpen;
  if (e->sendState == kSendFailed) return httpd::kStcpSendFailed;
  e->pendingData = data;
  e->pendingLength = length;
  e->sendState = kSendDone;
  if (length) write_pending(*e);
  return e->sendState == kSendFailed ? httpd::kStcpSendFailed : 0;
}

int StcpSendStatus(unsigned connection, bool* complete) {
  *complete = false;
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpNotOpen;
  switch (e->sendState) {
    case kSendDone: *complete = true; return 0;
    case kSendFailed: return httpd::kStcpSendFailed;
    default: break;
  }
  write_pending(*e);
  return e->sendState == kSendFailed ? httpd::kStcpSendFailed : 0;
}

int StcpReceive(unsigned connection) {
  ConnectionEntry* e = entry(connection);
  return e && e->socket >= 0 ? 0 : httpd::kStcpNotOpen;
}

int StcpReceiveStatus(unsigned connection, bool* complete, uint8_t** data, uint16_t* length) {
  *complete = false;
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpNotOpen;
  if (!e->readable) return 0;
  const int n = ksl_read(e->socket, e->receiveBuffer, kReceiveBytes);
  if (n > 0) {
    count_received(uint32_t(n));
    // A short read most likely took all there was: the next poll tells.
    if (n < kReceiveBytes && e->socket < kSelectable) e->readable = false;
    *complete = true;
    *data = e->receiveBuffer;
    *length = uint16_t(n);
    return 0;
  }
  if (n == 0) return httpd::kStcpPeerClosed;
  if (*ksl_errno() == ose::BSD_EAGAIN) {
    if (e->socket < kSelectable) e->readable = false;
    return 0;
  }
  return httpd::kStcpReceiveFailed;
}

int StcpCloseConnection(unsigned connection) {
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpCloseNotOpen;
  e->pendingLength = 0;
  return close_socket(&e->socket) < 0 ? httpd::kStcpCloseFailed : 0;
}

int StcpCloseStatus(unsigned, bool* complete) {
  *complete = true;
  return 0;
}

int StcpAbortConnection(unsigned connection) {
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return 0;
  e->pendingLength = 0;
  return close_socket(&e->socket) < 0 ? httpd::kStcpAbortFailed : 0;
}

void StcpPollConnections() {
  if (!g.connections) return;
  ksl_fd_set set;
  KSL_FD_ZERO(&set);
  int count = 0;
  for (unsigned i = 0; i < kRpConnections; ++i) {
    const int s = g.connections[i].socket;
    if (s < 0 || s >= kSelectable) continue;
    KSL_FD_SET(s, &set);
    if (s + 1 > count) count = s + 1;
  }
  if (count == 0) return;
  const ksl_timeval now = {0, 0};
  // A failed select reads every connection once, as without the poll.
  const int ready = ksl_select(count, &set, nullptr, nullptr, &now);
  for (unsigned i = 0; i < kRpConnections; ++i) {
    ConnectionEntry& e = g.connections[i];
    if (e.socket >= 0 && e.socket < kSelectable) e.readable = ready < 0 || KSL_FD_ISSET(e.socket, &set);
  }
}

bool StcpInputPending(unsigned connection) {
  const ConnectionEntry* e = entry(connection);
  return e && e->socket >= 0 && e->readable;
}

int StcpOpenListener(int kind, uint16_t port, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  const int slot = StcpFindServerPortIndex(kind);
  if (!g.sockets || !g.ports || slot < 0) return httpd::kStcpListenerFailed;
  g.ports[slot] = port;
  if (g.sockets[slot] >= 0) return 0;
  int s = -1;
  const int result = StcpOpenSocket(&s, port, error);
  if (result == 0) g.sockets[slot] = s;
  return result;
}

int StcpCloseListener(int kind) {
  const int slot = StcpFindServerPortIndex(kind);
  if (g.sockets && slot >= 0 && g.sockets[slot] >= 0) close_socket(&g.sockets[slot]);
  return 0;
}

int StcpFindServerPortIndex(int kind) {
  httpd::RpData* kit = AsKitInstance();
  if (!kit) return -1;
  for (unsigned slot = 0; slot < httpd::RpGetServerPortCount(kit); ++slot)
    if (httpd::RpGetServerPortKind(kit, slot) == kind) return int(slot);
  return -1;
}

int StcpFindServerPort(int kind) {
  const int slot = StcpFindServerPortIndex(kind);
  return slot < 0 ? -1 : int(httpd::RpGetServerPort(AsKitInstance(), unsigned(slot)));
}

void StcpSetServerPort(httpd::RpData* kit, int kind, uint16_t port) {
  const int slot = StcpFindServerPortIndex(kind);
  if (slot < 0) return;
  httpd::RpSetServerPort(kit, unsigned(slot), port);
  if (g.ports) g.ports[slot] = port;
}

void StcpSetListenAddress(uint32_t address) { g_listen_address = address; }

int StcpInitSigIo(utils::Dispatcher** dispatcher) {
  if (!dispatcher || utils::sig_Init(*dispatcher) != 0) return -1;
  utils::sig_action action = {};
  action.handler = StcpConnectActivityDetected;
  utils::sig_set set;
  utils::sigemptyset(&set);
  if (utils::sigaction(kSigIo, &action, nullptr) != 0 || utils::sigaddset(&set, kSigIo) != 0) return -1;
  return 0;
}

void StcpConfigSocketForSigIo(int socket) {
  const int on = 1;
  ksl_ioctl(socket, BSD_FIOASYNC, &on);
  ksl_ioctl(socket, BSD_FIOSETOWN, int(ose::current_process()));
}

void StcpConnectActivityDetected(int) {
  httpd::RpData* kit = AsKitInstance();
  if (!kit) return;
  for (int round = 0; round < kAcceptRounds; ++round) {
    unsigned free = 0;
    while (free < kRpConnections && httpd::RpGetConnectionState(kit, free) != httpd::kRpConnectionIdle &&
           httpd::RpGetConnectionState(kit, free) != httpd::kRpConnectionWaiting)
      ++free;
    if (free == kRpConnections) {
      // All 24 serve: a client is refused at once rather than left waiting.
      uint8_t peer[KSL_SOCKADDR_IN_BYTES];
      bool failed = false;
      const int refused = accept_one(peer, &failed);
      if (refused < 0) return;
      ksl_close(refused);
      continue;
    }
    // An idle connection is made waiting by its first task, and accepts in
    // its second.
    if (httpd::RpGetConnectionState(kit, free) == httpd::kRpConnectionIdle) httpd::AllegroConnectionTask(kit, free);
    httpd::AllegroConnectionTask(kit, free);
    if (httpd::RpGetConnectionState(kit, free) == httpd::kRpConnectionWaiting) return;  // none was waiting
  }
  utils::dbgprintf("www: the listeners still have clients after %d accepts\n", kAcceptRounds);
}

}  // namespace allegro
