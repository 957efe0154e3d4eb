// The TCP porting layer of the web server.

#include "allegro/stcp.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "allegro/as_task.h"
#include "allegro/server_control_block.h"
#include "kit/httpd/httpd.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"
#include "utils/unixSignal/unixSignal.h"

namespace allegro {
namespace {

using namespace kosInetApi;
using httpd::kRpConnections;
using httpd::kRpPorts;

constexpr int kSigIo = 23;
constexpr int kReceiveBytes = 512;
// The input a connection may have delivered and not read: more than a whole
// request of the kit (its head and body bounds) means a client that sends
// without reading the answers, which is not kept.
constexpr uint32_t kHeldLimit = 96 * 1024;
constexpr uint32_t kHeldFirstRoom = 1024;
// The Part's backlog of 5 loses a burst of clients to the kernel's defence
// against SYN floods: each waits a second for its SYN to be sent again. 24
// clients at once, one per connection, must all be taken.
constexpr int kListenBacklog = 32;
// Listeners selectable: descriptors below this.
constexpr int kSelectable = 1024;
// How often the SIGIO action takes waiting clients before it gives the loop
// its turn, so that a listener that stays ready cannot hold www.
constexpr int kAcceptRounds = 2 * int(kRpConnections);

// Posted: the pending data went as a posted write, whose answer the next
// status call takes (the kit goes on to its other connections meanwhile, and
// the socket service takes their writes together).
enum SendState : uint32_t { kSendInProgress = 0, kSendDone = 1, kSendFailed = 2, kSendPosted = 3 };

struct ConnectionEntry {
  int32_t socket;
  uint8_t* receiveBuffer;
  const uint8_t* pendingData;
  uint32_t pendingLength;
  uint32_t sendState;
  // The input the socket service delivered (asynchronous delivery) that the
  // kit has not read: held[heldFrom, heldTo) of heldRoom bytes.
  uint8_t* held;
  uint32_t heldFrom, heldTo, heldRoom;
  bool ended;    // the peer's end of stream came after the input held
  bool flooded;  // more came than kHeldLimit: the connection fails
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
// Where the delivered input comes from: the socket service's process that
// serves www's sockets, which a socket's owner reads back as (learnt at the
// first listener). 0 while not known: nothing delivered is taken.
ose::PROCESS g_delivery = 0;
// Clients left at a listener while every connection served, some of them
// a client that had gone.
bool g_clients_left = false;
const loadmod::ModuleStateForgetter forget_tables([] {
  g = Tables();
  g_clients_left = false;
  g_listen_address = 0x7F000001;
  g_delivery = 0;
});

constexpr ose::SIGSELECT kDelivered[] = {3, KSL_ASYNC_DATA, KSL_ASYNC_EOF, KSL_ASYNC_ERROR};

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

// What a write of the pending data gave (`n`, the error number set).
void written(ConnectionEntry& e, int n) {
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

// One non-blocking write of what is pending, waited for.
void write_pending(ConnectionEntry& e) { written(e, ksl_write(e.socket, e.pendingData, int(e.pendingLength))); }

// What is pending posted; a socket the library cannot post on now (too many
// are out) writes and waits.
void post_pending(ConnectionEntry& e) {
  if (ksl_write_post(e.socket, e.pendingData, int(e.pendingLength)) == 0) {
    e.sendState = kSendPosted;
  } else if (*ksl_errno() == ose::BSD_ENOBUFS) {
    write_pending(e);
  } else {
    e.sendState = kSendFailed;
  }
}

// The posted write's answer, when it came: what the write gave, and the
// rest posted (a short write, or none taken by a full socket).
void take_answer(ConnectionEntry& e) {
  int n = 0;
  const int taken = ksl_write_answer(e.socket, &n);
  if (taken == 0) return;
  if (taken < 0) {
    e.sendState = kSendFailed;
    return;
  }
  written(e, n);
  if (e.sendState == kSendInProgress) post_pending(e);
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

// While the clients of one SIGIO are taken: the listeners found without a
// client left, which are not asked again then. The stack signals each client
// that comes (a SIGIO held back while one is out goes when it returns), so a
// later one is taken at the next SIGIO.
struct Drained {
  bool taking = false;
  uint32_t slots = 0;  // a bit each
};
Drained g_drained;

// One client from the first listener that has one: its socket and the
// listener's port, or -1 with *failed set when a listener failed otherwise
// than by having none.
int accept_one(uint8_t (&peer)[KSL_SOCKADDR_IN_BYTES], uint16_t* port, bool* failed) {
  *failed = false;
  for (unsigned slot = 0; slot < g.count; ++slot) {
    const int listener = listener_of(slot);
    if (listener < 0 || (g_drained.taking && (g_drained.slots >> slot & 1))) continue;
    int peer_bytes = sizeof peer;
    const int s = ksl_accept(listener, peer, &peer_bytes);
    *port = g.ports[slot];
    if (s >= 0) return s;
    if (*ksl_errno() != ose::BSD_EAGAIN)
      *failed = true;
    else if (g_drained.taking)
      g_drained.slots |= 1u << slot;
  }
  return -1;
}

int close_socket(int32_t* socket) {
  const int result = ksl_close(*socket);
  *socket = -1;
  return result;
}

ConnectionEntry* entry_of_socket(int socket) {
  for (unsigned i = 0; g.connections && i < kRpConnections; ++i)
    if (g.connections[i].socket == socket) return &g.connections[i];
  return nullptr;
}

// Appends `n` delivered bytes to what the entry holds; false when that
// would pass kHeldLimit or there is no memory.
bool hold(ConnectionEntry& e, const uint8_t* data, uint32_t n) {
  if (e.heldFrom == e.heldTo) e.heldFrom = e.heldTo = 0;
  if (e.heldTo + n > e.heldRoom) {
    const uint32_t kept = e.heldTo - e.heldFrom;
    if (kept + n > kHeldLimit) return false;
    uint32_t room = e.heldRoom ? e.heldRoom : kHeldFirstRoom;
    while (room < kept + n) room *= 2;
    if (room > e.heldRoom) {
      auto* bigger = static_cast<uint8_t*>(loadmod::malloc(room));
      if (!bigger) return false;
      if (kept) std::memcpy(bigger, e.held + e.heldFrom, kept);
      loadmod::free(e.held);
      e.held = bigger;
      e.heldRoom = room;
    } else {
      std::memmove(e.held, e.held + e.heldFrom, kept);
    }
    e.heldFrom = 0;
    e.heldTo = kept;
  }
  std::memcpy(e.held + e.heldTo, data, n);
  e.heldTo += n;
  return true;
}

void drop_held(ConnectionEntry& e) {
  loadmod::free(e.held);
  e.held = nullptr;
  e.heldFrom = e.heldTo = e.heldRoom = 0;
  e.ended = e.flooded = false;
}

// One signal of the socket service's delivery (not freed here): its input
// goes to the connection of its socket. Input of a socket that is no
// connection's (one just closed) is dropped.
void take_delivered(ose::SIGNAL* sig) {
  const ose::PROCESS from = ose::sender(&sig);
  const uint32_t size = ose::sigsize(&sig);
  if (!g_delivery || from != g_delivery || size < KSL_ASYNC_DATA_AREA) {
    utils::dbgprintf("www: socket input 0x%x from 0x%x, not the socket service's, dropped\n",
                     unsigned(ose::get32(sig, 0)), unsigned(from));
    return;
  }
  ConnectionEntry* e = entry_of_socket(int32_t(ose::get32(sig, KSL_ASYNC_FD)));
  if (!e || e->flooded) return;
  if (ose::get32(sig, 0) != KSL_ASYNC_DATA) {
    e->ended = true;
    return;
  }
  const uint32_t n =
      std::min({ose::get32(sig, KSL_ASYNC_COUNT), KSL_ASYNC_MAX_DATA, uint32_t(size - KSL_ASYNC_DATA_AREA)});
  if (!hold(*e, reinterpret_cast<const uint8_t*>(sig) + KSL_ASYNC_DATA_AREA, n)) {
    utils::dbgprintf("www: a client sent more than %u bytes it did not wait for: its connection fails\n",
                     unsigned(kHeldLimit));
    e->flooded = true;
  }
}

// Takes the delivered input that waits in www's queue already.
void take_waiting_input() {
  while (ose::SIGNAL* sig = ose::receive_from(0, kDelivered, g_delivery)) {
    take_delivered(sig);
    ose::free_buf(&sig);
  }
}

// The dispatcher's handler of the delivery, and of what came with it.
int StcpInputDelivered(ose::SIGNAL* sig, uint32_t) {
  take_delivered(sig);
  if (g_delivery) take_waiting_input();
  return 0;
}

// The dispatcher's handler of a posted write's answer that the loop's
// receive took: kept for its connection's next status call.
int StcpWriteAnswered(ose::SIGNAL* sig, uint32_t) {
  if (!ksl_take_write_answer(sig))
    utils::dbgprintf("www: a write's answer from 0x%x, not the socket service's, dropped\n",
                     unsigned(ose::sender(&sig)));
  return 0;
}

const utils::dispatch_map_s kDeliveryMap[] = {{KSL_ASYNC_DATA, StcpInputDelivered},
                                              {KSL_ASYNC_EOF, StcpInputDelivered},
                                              {KSL_ASYNC_ERROR, StcpInputDelivered},
                                              {KSL_WRITE, StcpWriteAnswered}};

// Closes a connection's socket. Input of it the service delivered before
// the close waits in www's queue by now: it goes, lest a later connection
// of the same descriptor read it.
int close_connection_socket(ConnectionEntry& e) {
  const int result = close_socket(&e.socket);
  drop_held(e);
  if (g_delivery) take_waiting_input();
  return result;
}

// Closes a socket accepted and not served. Its input comes delivered from
// the accept: what came before the close goes, as of a connection's.
void close_unserved(int s) {
  ksl_close(s);
  if (g_delivery) take_waiting_input();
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
  // What a connection needs beside is set here once, for the sockets the
  // listener accepts take it from the listener: non-blocking and no delay
  // (the stack's inheritance), and the input delivered as it comes, each
  // piece a signal that also ends the loop's wait (the socket service's),
  // so that no select, read or SIGIO of a connection is needed and an
  // accept is one request.
  const bool ok = ksl_setsockopt(s, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on) == 0 &&
                  ksl_bind(s, address, sizeof address) == 0 && ksl_listen(s, kListenBacklog) == 0 &&
                  ksl_ioctl(s, BSD_FIONBIO, &on) == 0 &&
                  ksl_setsockopt(s, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on) == 0 &&
                  ksl_setsockopt(s, BSD_SOL_SOCKET, int(SO_ASYNC_DELIVERY), &on, sizeof on) == 0;
  if (!ok) {
    *error = *ksl_errno();
    ksl_close(s);
    return httpd::kStcpListenerFailed;
  }
  StcpConfigSocketForSigIo(s);
  if (!g_delivery) g_delivery = ose::PROCESS(ksl_fcntl(s, BSD_F_GETOWN));
  *socket = s;
  return 0;
}

// The first connection idle or waiting for a client; kRpConnections when
// every one serves.
unsigned first_free_connection(const httpd::RpData* kit) {
  unsigned free = 0;
  while (free < kRpConnections && httpd::RpGetConnectionState(kit, free) != httpd::kRpConnectionIdle &&
         httpd::RpGetConnectionState(kit, free) != httpd::kRpConnectionWaiting)
    ++free;
  return free;
}

// The connections whose clients' end has been delivered: the kit's task
// reads the end and closes them.
void free_ended_connections(httpd::RpData* kit) {
  if (g_delivery) take_waiting_input();
  for (unsigned i = 0; g.connections && i < kRpConnections; ++i)
    if (g.connections[i].socket >= 0 && g.connections[i].ended) httpd::AllegroConnectionTask(kit, i);
}

// Whether a connection serves a client whose end came: it ends with the
// request it still works on (a client that sent it and closed).
bool a_connection_ends() {
  for (unsigned i = 0; g.connections && i < kRpConnections; ++i)
    if (g.connections[i].socket >= 0 && g.connections[i].ended) return true;
  return false;
}

// The clients waiting at the listeners, each to a free connection (or
// refused when all 24 serve).
void take_clients(httpd::RpData* kit) {
  g_clients_left = false;
  for (int round = 0; round < kAcceptRounds; ++round) {
    unsigned free = first_free_connection(kit);
    if (free == kRpConnections) {
      // Clients that have gone free their connections first: a client that
      // comes right after its predecessors closed is not refused for them.
      free_ended_connections(kit);
      free = first_free_connection(kit);
    }
    if (free == kRpConnections && a_connection_ends()) {
      // A connection is about to be free (a load generator that stops leaves
      // a request in work on each of its connections): the client waits.
      g_clients_left = true;
      return;
    }
    if (free == kRpConnections) {
      // All 24 serve: a client is refused at once rather than left waiting.
      uint8_t peer[KSL_SOCKADDR_IN_BYTES];
      uint16_t port = 0;
      bool failed = false;
      const int refused = accept_one(peer, &port, &failed);
      if (refused < 0) return;
      close_unserved(refused);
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

void take_clients_of_one_signal(httpd::RpData* kit) {
  g_drained = {true, 0};
  take_clients(kit);
  g_drained = {};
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
    if (g.connections[i].socket >= 0) close_connection_socket(g.connections[i]);
    loadmod::free(g.connections[i].receiveBuffer);
  }
  for (unsigned slot = 0; g.sockets && slot < kRpPorts; ++slot)
    if (g.sockets[slot] >= 0) close_socket(&g.sockets[slot]);
  loadmod::free(g.connections);
  loadmod::free(g.sockets);
  loadmod::free(g.ports);
  g = Tables();
  g_clients_left = false;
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
  uint16_t port = 0;
  const int s = accept_one(peer, &port, &failed);
  if (s < 0) return failed ? httpd::kStcpListenerFailed : 0;
  // A listener of one address is where its clients came: asked only of
  // one that listens on every address.
  int own_bytes = sizeof own;
  if (g_listen_address) {
    put_address(own, g_listen_address, port);
  } else if (ksl_getsockname(s, own, &own_bytes) < 0) {
    close_unserved(s);
    return httpd::kStcpListenerFailed;
  }
  e->socket = s;
  e->sendState = kSendDone;
  e->pendingLength = 0;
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
  if (length) post_pending(*e);
  return e->sendState == kSendFailed ? httpd::kStcpSendFailed : 0;
}

int StcpSendStatus(unsigned connection, bool* complete) {
  *complete = false;
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpNotOpen;
  switch (e->sendState) {
    case kSendDone: *complete = true; return 0;
    case kSendFailed: return httpd::kStcpSendFailed;
    case kSendPosted:
      // Its answer, when it came, completes the send now.
      take_answer(*e);
      *complete = e->sendState == kSendDone;
      break;
    default: write_pending(*e); break;
  }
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
  if (e->heldFrom == e->heldTo && g_delivery) take_waiting_input();
  if (e->flooded) return httpd::kStcpReceiveFailed;
  if (e->heldFrom == e->heldTo) return e->ended ? httpd::kStcpPeerClosed : 0;
  const uint32_t n = std::min<uint32_t>(e->heldTo - e->heldFrom, kReceiveBytes);
  std::memcpy(e->receiveBuffer, e->held + e->heldFrom, n);
  e->heldFrom += n;
  count_received(n);
  *complete = true;
  *data = e->receiveBuffer;
  *length = uint16_t(n);
  return 0;
}

int StcpCloseConnection(unsigned connection) {
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return httpd::kStcpCloseNotOpen;
  e->pendingLength = 0;
  return close_connection_socket(*e) < 0 ? httpd::kStcpCloseFailed : 0;
}

int StcpCloseStatus(unsigned, bool* complete) {
  *complete = true;
  return 0;
}

int StcpAbortConnection(unsigned connection) {
  ConnectionEntry* e = entry(connection);
  if (!e || e->socket < 0) return 0;
  e->pendingLength = 0;
  return close_connection_socket(*e) < 0 ? httpd::kStcpAbortFailed : 0;
}

bool StcpInputPending(unsigned connection) {
  const ConnectionEntry* e = entry(connection);
  return e && e->socket >= 0 && (e->heldFrom != e->heldTo || e->ended || e->flooded);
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
  uint32_t id = 0;
  if (utils::dispatch_Register(*dispatcher, kDeliveryMap, std::size(kDeliveryMap), &id, 0) != utils::DISPATCH_DONE)
    return -1;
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
  if (httpd::RpData* kit = AsKitInstance()) take_clients_of_one_signal(kit);
}

void StcpTakeWaitingClients(httpd::RpData* kit) {
  if (g_clients_left && first_free_connection(kit) < kRpConnections) take_clients_of_one_signal(kit);
}

}  // namespace allegro
