// The sessions to the peer: their TCP connections through the socket
// client library, the HELLOs they carry, and the node's listening sockets.

#include <cstring>
#include <memory>
#include <new>

#include "kosInetApi/ksl.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tandem/tandem_agent.h"
#include "tandem/tandem_evt.h"
#include "tandem/tandem_node.h"
#include "tandem/tandem_trace.h"
#include "tandem_tables.h"

namespace tandem {

using namespace kosInetApi;

namespace {

constexpr int kListenBacklog = 5;
constexpr int kReceiveBytes = 1024;

// The text of a socket error number (BSD numbering).
const char* error_text(int error) {
  switch (error) {
    case 0: return "no error";
    case ose::BSD_EINTR: return "interrupted system call";
    case ose::BSD_EBADF: return "bad file descriptor";
    case ose::BSD_EINVAL: return "invalid argument";
    case ose::BSD_EMFILE: return "too many open files";
    case ose::BSD_EPIPE: return "broken pipe";
    case ose::BSD_EAGAIN: return "resource temporarily unavailable";
    case ose::BSD_EINPROGRESS: return "operation now in progress";
    case ose::BSD_EALREADY: return "operation already in progress";
    case ose::BSD_ENOTSOCK: return "socket operation on non-socket";
    case ose::BSD_EMSGSIZE: return "message too long";
    case ose::BSD_EADDRINUSE: return "address already in use";
    case ose::BSD_EADDRNOTAVAIL: return "can't assign requested address";
    case ose::BSD_ENETUNREACH: return "network is unreachable";
    case ose::BSD_ECONNABORTED: return "software caused connection abort";
    case ose::BSD_ECONNRESET: return "connection reset by peer";
    case ose::BSD_ENOBUFS: return "no buffer space available";
    case ose::BSD_EISCONN: return "socket is already connected";
    case ose::BSD_ENOTCONN: return "socket is not connected";
    case ose::BSD_ETIMEDOUT: return "operation timed out";
    case ose::BSD_ECONNREFUSED: return "connection refused";
    case ose::BSD_EHOSTUNREACH: return "no route to host";
    default: return "unknown error";
  }
}

int last_error() { return *ksl_errno(); }

// A socket address: length 0, family 2, port, IPv4 address, 8 zeros.
struct SockAddr {
  uint8_t bytes[KSL_SOCKADDR_IN_BYTES] = {};
  SockAddr(uint32_t address, uint16_t port) {
    bytes[1] = BSD_AF_INET;
    ose::put16(bytes, 2, port);
    ose::put32(bytes, 4, address);
  }
};

// Whether the socket can be read (data, end of stream or an error) or the
// select failed, polled with no time-out. A socket the descriptor set cannot
// hold (from 1024 on) fails with EINVAL.
int poll_readable(ksl_env_t* env, int socket) {
  if (socket < 0 || socket >= int(8 * sizeof(ksl_fd_set::bits))) {
    *ksl_errno() = ose::BSD_EINVAL;
    return -1;
  }
  ksl_fd_set read;
  KSL_FD_ZERO(&read);
  KSL_FD_SET(socket, &read);
  const ksl_timeval none{0, 0};
  return ksl_env_select(env, socket + 1, &read, nullptr, nullptr, &none);
}

const char* mode_text(uint32_t mode) {
  return mode == kTandemIndividual ? "Individual" : mode == kTandemAllOrNone ? "All-or-none" : "Unknown";
}
const char* state_text(uint32_t state) {
  return state == kTandemActive ? "Active" : state == kTandemBackup ? "Backup" : "Unknown";
}

}  // namespace

// The session's own traces begin with "Session{vRouter:address:port}: ".
#define SESSION_TRACE(level, format, ...) \
  TANDEM_TRACE(level, "Session{%u:%08X:%u}: " format, vRouter, ipAddress, port_, ##__VA_ARGS__)

// Sets a session's socket non-blocking (the flags read, and the stack's own
// non-blocking flag added), and has its HELLOs leave as they are written:
// one that announces a change must not wait for the peer's acknowledgement
// of the one before.
static void set_nonblocking(ksl_env_t* env, int socket) {
  const int flags = ksl_env_fcntl(env, socket, BSD_F_GETFL);
  if (flags >= 0) ksl_env_fcntl(env, socket, BSD_F_SETFL, flags | BSD_O_NONBLOCK);
  const int32_t on = 1;
  ksl_env_setsockopt(env, socket, BSD_IPPROTO_TCP, BSD_TCP_NODELAY, &on, sizeof on);
}

// ---------------------------------------------------------------------------
// Life and state

TANDEM_Session::TANDEM_Session(TANDEM_Node& node, TANDEM_Peer& peer, uint8_t vRouter, uint32_t ipAddress,
                               std::string vRouterName, uint8_t adminState)
    : node(node),
      peer(peer),
      adminState(adminState),
      ipAddress(ipAddress),
      vRouter(vRouter),
      vRouterName(std::move(vRouterName)),
      port_(peer.port) {}

// One destroyed with its peer leaves the election to the peer's end.
TANDEM_Session::~TANDEM_Session() {
  if (deleting) contact = false;
  closeSession();
  TANDEM_Agent& agent = node.agent;
  if (deleting && agent.sessionTable)
    tandem_deleteSessionRow(*agent.sessionTable, node.id, peer.id, vRouter, vRouterName, ipAddress);
}

bool TANDEM_Session::allEnabled() const {
  return adminState == kTandemEnabled && peer.adminState == kTandemEnabled && node.adminState == kTandemEnabled;
}

ksl_env_t* TANDEM_Session::ksl() const { return node.getKslHandle(vRouter); }

void TANDEM_Session::raise(const loadmod::EventRecord& record) const {
  loadmod::genevent(&record, peer.id, unsigned(vRouter), ipAddress >> 24, ipAddress >> 16 & 0xff, ipAddress >> 8 & 0xff,
                    ipAddress & 0xff, unsigned(port_));
}

void TANDEM_Session::initOpenSession() {
  sessionState = kOpen;
  secondsSincePeerHello = 0;
  ticksSinceReceive = 0;
  missedHellos = 0;
}

void TANDEM_Session::openSession() {
  if (node.id <= peer.id)
    node.openListener(vRouter);
  else
    activeOpen();
}

void TANDEM_Session::activeOpen() {
  port_ = peer.port;
  if (sessionState != kClosed) {
    SESSION_TRACE(TANDEM_ERR, "activeOpen called in wrong sessionState: %u", sessionState);
    return;
  }
  ksl_env_t* env = ksl();
  const int s = env ? ksl_env_socket(env, BSD_AF_INET, BSD_SOCK_STREAM, 0) : -1;
  if (s < 0) {
    SESSION_TRACE(TANDEM_ERR, "ksl_env_socket failed, errno: %u (%s)", last_error(), error_text(last_error()));
    return;
  }
  socket = s;
  set_nonblocking(env, socket);
  SESSION_TRACE(TANDEM_DEBUG, "node %u trying to connect to peer %u, using socket %u", node.id, peer.id, socket);
  const SockAddr to(ipAddress, port_);
  if (ksl_env_connect(env, socket, to.bytes, KSL_SOCKADDR_IN_BYTES) == 0) {
    initOpenSession();
  } else {
    const int error = last_error();
    SESSION_TRACE(TANDEM_ERR, "ksl_env_connect returned errno: %u (%s)", error, error_text(error));
    if (error == ose::BSD_EINPROGRESS)
      sessionState = kConnecting;
    else
      closeSocket();
  }
  reassembly.clear();
}

void TANDEM_Session::checkSessionConnect() {
  if (sessionState != kConnecting) {
    SESSION_TRACE(TANDEM_ERR, "wrong state (%u) for checkSessionConnect??", sessionState);
    return;
  }
  if (!allEnabled()) {
    closeSession();
    return;
  }
  SESSION_TRACE(TANDEM_DEBUG, "node %u checking for connect to peer %u, using socket %u", node.id, peer.id, socket);
  const SockAddr to(ipAddress, port_);
  ksl_env_t* env = ksl();
  const int result = env ? ksl_env_connect(env, socket, to.bytes, KSL_SOCKADDR_IN_BYTES) : -1;
  const int error = result == 0 ? ose::BSD_EISCONN : last_error();
  SESSION_TRACE(TANDEM_DEBUG, "ksl_env_connect returned errno: %u (%s)", error, error_text(error));
  if (error == ose::BSD_EISCONN) {
    initOpenSession();
    raise(tandemEvtRec_PeerSessionEstablished);
    sendHello();
  } else if (error != ose::BSD_EINPROGRESS && error != ose::BSD_EALREADY) {
    closeSession();
  }
}

void TANDEM_Session::passiveOpen(int newSocket, uint16_t port) {
  SESSION_TRACE(TANDEM_DEBUG, "passiveOpen called with socket %d.  sessionState: %u", newSocket, sessionState);
  if (sessionState != kClosed) {
    if (port == port_)
      SESSION_TRACE(TANDEM_ERR, "passiveOpen called in wrong sessionState: %u", sessionState);
    else
      SESSION_TRACE(TANDEM_ERR, "passiveOpen called with an existing session {%u:%08X:%u} already in sessionState: %u",
                    vRouter, ipAddress, port, sessionState);
    SESSION_TRACE(TANDEM_ERR, "closing session");
    closeSocket();
  }
  port_ = port;
  socket = newSocket;
  if (ksl_env_t* env = ksl()) set_nonblocking(env, socket);
  reassembly.clear();
  initOpenSession();
  raise(tandemEvtRec_PeerSessionEstablished);
  sendHello();
}

void TANDEM_Session::closeSocket() {
  if (socket >= 0) {
    ksl_env_t* env = ksl();
    if (!env || ksl_env_close(env, socket) < 0)
      SESSION_TRACE(TANDEM_ERR, "ksl_env_close error, errno: %u (%s)", last_error(), error_text(last_error()));
  }
  socket = -1;
  sessionState = kClosed;
}

void TANDEM_Session::closeSession() {
  SESSION_TRACE(TANDEM_DEBUG, "closing session");
  closeSocket();
  reassembly.clear();
  node.closeListener(vRouter);
  contactLost();
}

void TANDEM_Session::contactLost() {
  if (!contact) return;
  contact = false;
  node.runElection();
}

// ---------------------------------------------------------------------------
// The tick

void TANDEM_Session::periodicAction() {
  SESSION_TRACE(TANDEM_DEBUG, "Periodic action with session state: %u", sessionState);
  switch (sessionState) {
    case kClosed:
      if (allEnabled()) openSession();
      return;
    case kConnecting: checkSessionConnect(); return;
    case kOpen: break;
    default: SESSION_TRACE(TANDEM_ERR, "Unknown session state: %u", sessionState); return;
  }
  if (selectSession()) receiveFromPeer();
  if (!isOperational()) return;
  ++secondsSincePeerHello;
  if (++ticksSinceReceive > peerHelloTime) {
    ticksSinceReceive = 0;
    if (++missedHellos >= node.missingHelloCount) {
      SESSION_TRACE(TANDEM_ERR, "Declaring session to peer: %u dead", peer.id);
      raise(tandemEvtRec_PeerSessionLost);
      closeSession();
      return;
    }
    SESSION_TRACE(TANDEM_ERR, "Missing %u HELLOs from peer: %u:", missedHellos, peer.id);
  }
  if (!allEnabled()) {
    closeSession();
    return;
  }
  if (++ticksSinceSend >= node.helloTime) sendHello();
}

bool TANDEM_Session::selectSession() {
  ksl_env_t* env = ksl();
  return !env || poll_readable(env, socket) != 0;
}

void TANDEM_Session::receiveFromPeer() {
  if (sessionState != kOpen) {
    SESSION_TRACE(TANDEM_ERR, "receiveFromPeer called in wrong sessionState: %u", sessionState);
    return;
  }
  uint8_t buffer[kReceiveBytes];
  uint8_t from[KSL_SOCKADDR_IN_BYTES];
  int fromLength = sizeof from;
  ksl_env_t* env = ksl();
  const int n = env ? ksl_env_recvfrom(env, socket, buffer, sizeof buffer, 0, from, &fromLength) : -1;
  if (n < 0) {
    SESSION_TRACE(TANDEM_ERR, "recvfrom error, no packet present, errno: %u (%s)", last_error(),
                  error_text(last_error()));
    closeSession();
    return;
  }
  if (n == 0) return;
  TANDEM_TRACE(TANDEM_DEBUG, "received %u bytes", unsigned(n));
  const auto walked = reassembly.walk(buffer, size_t(n), [this](const uint8_t* msg, size_t length) {
    if (isOperational()) processTandemMsg(msg, length);
  });
  if (walked == TANDEM_Reassembly::Walk::BadLength) {
    ++invalidHellosReceived;
    SESSION_TRACE(TANDEM_ERR, "message shorter than its header, closing session");
    closeSession();
  }
}

// ---------------------------------------------------------------------------
// Messages

void TANDEM_Session::sendToPeer(const uint8_t* msg, uint16_t length) {
  if (sessionState != kOpen) {
    SESSION_TRACE(TANDEM_ERR, "sendToPeer called in wrong sessionState: %u", sessionState);
    return;
  }
  ksl_env_t* env = ksl();
  const int written = env ? ksl_env_write(env, socket, msg, length) : -1;
  if (written < 0) {
    SESSION_TRACE(TANDEM_ERR, "write failed, errno: %u (%s)", last_error(), error_text(last_error()));
    closeSession();
  } else if (written != length) {
    SESSION_TRACE(TANDEM_ERR, "write only sent %u bytes of %u", unsigned(written), unsigned(length));
    closeSession();
  }
}

void TANDEM_Session::sendHello() {
  if (sessionState != kOpen) {
    SESSION_TRACE(TANDEM_ERR, "sendToPeer called in wrong sessionState: %u", sessionState);
    return;
  }
  TANDEM_Agent& agent = node.agent;
  const uint16_t area = agent.getStringsLength();
  const uint16_t length = uint16_t(TandemHelloMsg::kFixedSize + area);
  std::unique_ptr<uint8_t[]> hello(new (std::nothrow) uint8_t[length]);
  if (!hello) return;
  TandemHelloFields fields;
  fields.sourceId = node.id;
  fields.helloTime = node.helloTime;
  fields.electionMode = node.electionMode;
  fields.preference = node.currentElectionPreference;
  fields.electedState = node.electedState;
  tandem_writeHello(hello.get(), fields, area);
  agent.copyStringsToBuf(hello.get() + TandemHelloMsg::kArea, area);
  sendToPeer(hello.get(), length);
  ++hellosSent;
  ticksSinceSend = 0;
  SESSION_TRACE(TANDEM_DEBUG, "Sent HELLO #%u", hellosSent);
}

void TANDEM_Session::processTandemMsg(const uint8_t* msg, size_t length) {
  const uint16_t command = ose::get16(msg, TandemMsgHeader::kCommand);
  switch (command) {
    case kTandemCmdHello: receiveHello(msg, length); break;
    case kTandemCmdServiceUpdate: TANDEM_TRACE(TANDEM_DEBUG, "TANDEM Service Update received"); break;
    case kTandemCmdStateUpdate: TANDEM_TRACE(TANDEM_DEBUG, "TANDEM State Update received"); break;
    case kTandemCmdConfigUpdate: TANDEM_TRACE(TANDEM_DEBUG, "TANDEM Config Update received"); break;
    default: TANDEM_TRACE(TANDEM_DEBUG, "Unrecognized TANDEM message received, command = %u", command); break;
  }
}

bool TANDEM_Session::validateHello(const uint8_t* msg, size_t length, const TandemHelloFields& hello) {
  const uint16_t version = ose::get16(msg, TandemMsgHeader::kVersion);
  if (length < TandemHelloMsg::kFixedSize) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO length, is: %u, should be: %u", unsigned(length),
                 unsigned(TandemHelloMsg::kFixedSize));
  } else if (version != kTandemMsgVersion) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO verion: %u", version);
  } else if (hello.sourceId == node.id) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO sourceId: %u is my ID!!", hello.sourceId);
  } else if (hello.sourceId != peer.id) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO sourceId: %u is not what was expected: %u", hello.sourceId, peer.id);
  } else if (hello.electionMode != node.electionMode) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO election mode mismatch: him: %s, me: %s", mode_text(hello.electionMode),
                 mode_text(node.electionMode));
  } else if (hello.helloTime == 0) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO time %u", hello.helloTime);
  } else if (!tandem_helloAreaValid(msg, length)) {
    TANDEM_TRACE(TANDEM_ERR, "bad HELLO redirect-address area, length: %u, area: %u", unsigned(length),
                 ose::get16(msg, TandemHelloMsg::kAreaLength));
  } else {
    return true;
  }
  return false;
}

void TANDEM_Session::receiveHello(const uint8_t* msg, size_t length) {
  const TandemHelloFields hello = length >= TandemHelloMsg::kFixedSize ? tandem_readHello(msg) : TandemHelloFields{};
  TANDEM_TRACE(TANDEM_DEBUG,
               "Hello received, length: %u, source: %u, helloTime: %u, electionMode: %s, electState: %s, electPref: %u",
               unsigned(length), hello.sourceId, hello.helloTime, mode_text(hello.electionMode),
               state_text(hello.electedState), hello.preference);
  if (!validateHello(msg, length, hello)) {
    ++invalidHellosReceived;
    return;
  }
  ++validHellosReceived;
  peerHelloTime = hello.helloTime;
  secondsSincePeerHello = 0;
  ticksSinceReceive = 0;
  missedHellos = 0;
  peer.lastReportedElectedState = hello.electedState;
  if (!contact || hello.preference != peer.lastReportedElectionPreference) {
    contact = true;
    peer.lastReportedElectionPreference = hello.preference;
    node.runElection();
  }
  peer.processStringsInHello(msg + TandemHelloMsg::kArea, ose::get16(msg, TandemHelloMsg::kAreaLength));
}

#undef SESSION_TRACE

// ---------------------------------------------------------------------------
// The node's socket side

ksl_env_t* TANDEM_Node::getKslHandle(uint8_t v) {
  if (v >= kTandemVRouters) return nullptr;
  KslRecord& record = kslRecords_[v];
  if (record.env && record.died) {
    ksl_env_Cleanup(record.env, agent.dispatcher);
    record.env = nullptr;
    forgetListener(v);
  }
  if (record.env) return record.env;
  record.node = this;
  record.vRouter = v;
  record.died = false;
  const uint32_t result = ksl_env_Init(agent.dispatcher, true, v, 0, handleSocketLayerDeath, &record, 0, &record.env,
                                       nullptr, nullptr, nullptr);
  if (result != 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_Init failed, errno: %u (%s)", result, error_text(last_error()));
    if (record.env) ksl_env_Cleanup(record.env, agent.dispatcher);
    record.env = nullptr;
  }
  return record.env;
}

void TANDEM_Node::handleSocketLayerDeath(void* record) {
  auto* r = static_cast<KslRecord*>(record);
  TANDEM_TRACE(TANDEM_ERR, "socket layer died!!!");
  r->node->socketLayerDeath(r->vRouter);
}

void TANDEM_Node::socketLayerDeath(uint8_t v) {
  if (v < kTandemVRouters) kslRecords_[v].died = true;
}

// The listener went with its socket layer: it is opened again when a
// session needs it.
void TANDEM_Node::forgetListener(uint8_t v) {
  if (!listening[v]) return;
  listening[v] = false;
  --listenerCount;
}

void TANDEM_Node::openListener(uint8_t v) {
  if (v >= kTandemVRouters) return;
  if (listening[v]) {
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, already listening", id);
    return;
  }
  ksl_env_t* env = getKslHandle(v);
  const int s = env ? ksl_env_socket(env, BSD_AF_INET, BSD_SOCK_STREAM, 0) : -1;
  if (s < 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_socket failed, errno: %u (%s)", last_error(), error_text(last_error()));
    return;
  }
  // The port of a listener just closed stays bound to its closed
  // connections for a while; the node takes it again at once.
  const int32_t on = 1;
  ksl_env_setsockopt(env, s, BSD_SOL_SOCKET, BSD_SO_REUSEADDR, &on, sizeof on);
  TANDEM_TRACE(TANDEM_DEBUG, "Binding to port %u in realm: %u, kslHandle: 0x%08X, socket: %u", port, v,
               ose::toWord32(env), s);
  const SockAddr any(0, port);
  if (ksl_env_bind(env, s, any.bytes, KSL_SOCKADDR_IN_BYTES) < 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_bind failed, errno: %u (%s)", last_error(), error_text(last_error()));
    ksl_env_close(env, s);
    return;
  }
  if (ksl_env_listen(env, s, kListenBacklog) < 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_listen failed, errno: %u (%s)", last_error(), error_text(last_error()));
    ksl_env_close(env, s);
    return;
  }
  listeners_[v] = s;
  listening[v] = true;
  ++listenerCount;
}

void TANDEM_Node::closeListener(uint8_t v) {
  if (v >= kTandemVRouters) return;
  if (!listening[v]) {
    TANDEM_TRACE(TANDEM_DEBUG, "Node: %u, listener already closed", id);
    return;
  }
  for (const auto& p : peers)
    for (const auto& s : p->sessions)
      if (s->vRouter == v && s->allEnabled()) return;
  ksl_env_t* env = getKslHandle(v);
  if (env && ksl_env_close(env, listeners_[v]) < 0)
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_close error, errno: %u (%s)", last_error(), error_text(last_error()));
  forgetListener(v);
}

void TANDEM_Node::checkListeners() {
  for (unsigned v = 0; v < kTandemVRouters; ++v)
    if (listening[v]) acceptOn(uint8_t(v));
}

void TANDEM_Node::acceptOn(uint8_t v) {
  TANDEM_TRACE(TANDEM_DEBUG, "node: %u looking for connections on socket %u", id, listeners_[v]);
  ksl_env_t* env = getKslHandle(v);
  if (!env || !listening[v]) return;
  const int ready = poll_readable(env, listeners_[v]);
  if (ready < 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_select failed, errno: %u (%s)", last_error(), error_text(last_error()));
    return;
  }
  if (ready == 0) return;
  TANDEM_TRACE(TANDEM_DEBUG, "accepting session in realm: %u", v);
  uint8_t from[KSL_SOCKADDR_IN_BYTES] = {};
  int fromLength = sizeof from;
  const int s = ksl_env_accept(env, listeners_[v], from, &fromLength);
  if (s < 0) {
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_accept failed, errno: %u (%s)", last_error(), error_text(last_error()));
    return;
  }
  TANDEM_TRACE(TANDEM_DEBUG, "accepting new session in realm: %u, socket = %u", v, s);
  const uint32_t address = ose::get32(from, 4);
  const uint16_t fromPort = ose::get16(from, 2);
  for (const auto& p : peers) {
    TANDEM_Session* session = p->findSession(v, address);
    if (!session) continue;
    if (adminState == kTandemEnabled && p->adminState == kTandemEnabled && session->adminState == kTandemEnabled) {
      session->passiveOpen(s, fromPort);
      return;
    }
    break;
  }
  TANDEM_TRACE(TANDEM_DEBUG,
               "no session found or not enabled, closing session: realm: %u, ipAddress: 0x%08X, tcpPort: %u", v,
               address, fromPort);
  if (ksl_env_close(env, s) < 0)
    TANDEM_TRACE(TANDEM_ERR, "ksl_env_close error, errno: %u (%s)", last_error(), error_text(last_error()));
}

}  // namespace tandem
