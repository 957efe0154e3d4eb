// The memory porting layer of the kit's tests.

#include "loopback_port.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace httpd::test {
namespace {

// Gives the kit a TCP layer made of strings: loopback_connect queues a client, connection_status
// binds the one waiting longest to the slot the kit polls, and the send and receive calls then
// move bytes between that slot and the client's two queues. All of it lives in the one State
// behind state(). The porting functions know a connection by its slot and the loopback functions
// know a client by its index; client_of leads from the first to the second. Progress is counted in
// `moved`, which pump reads to see when the kit has come to rest.
struct Client {
  uint16_t local_port = 0;
  uint32_t remote = 0;
  int connection = -1;
  std::string to_server, from_server;
  bool client_closed = false, server_closed = false;
  size_t window = SIZE_MAX;
};

struct Connection {
  int client = -1;
  // Points into the sender's own buffer, which must stay valid until send_status reports
  // completion.
  const uint8_t* pending = nullptr;
  size_t pending_length = 0;
  std::string read_buffer;
};

struct State {
  std::vector<Client> clients;
  std::deque<int> waiting;
  Connection connections[kRpConnections];
  uint32_t receives = 0;
  uint64_t moved = 0;  // bytes and events, for pump
};

State& state() {
  static State the;
  return the;
}

// Null for a slot out of range or without a client. The pointer goes into a vector that
// loopback_connect may reallocate, so it must not be kept across calls.
Client* client_of(unsigned connection) {
  State& s = state();
  if (connection >= kRpConnections || s.connections[connection].client < 0) return nullptr;
  return &s.clients[size_t(s.connections[connection].client)];
}

int init() { return 0; }
void deinit() {
  for (Connection& c : state().connections) c = Connection();
}
int set_ports(unsigned count, const uint16_t*) { return count > kRpPorts ? kStcpTooManyPorts : 0; }
int open_passive(unsigned) { return 0; }

int connection_status(unsigned connection, bool* connected, uint32_t* remote, uint32_t* local, uint16_t* port) {
  State& s = state();
  *connected = false;
  if (s.waiting.empty()) return 0;
  const int client = s.waiting.front();
  s.waiting.pop_front();
  // A fresh slot, so that no unsent bytes of an earlier client reach this one.
  s.connections[connection] = Connection();
  s.connections[connection].client = client;
  Client& c = s.clients[size_t(client)];
  c.connection = int(connection);
  *connected = true;
  *remote = c.remote;
  *local = 0x7F000001;
  *port = c.local_port;
  ++s.moved;
  return 0;
}

// Moves what the client's window lets through.
void write_pending(Connection& k, Client& c) {
  // The window limits each write, not the total. With window 0 nothing moves and `moved` stays as
  // it is, so a client that reads nothing does not keep pump running.
  const size_t n = std::min(k.pending_length, c.window);
  c.from_server.append(reinterpret_cast<const char*>(k.pending), n);
  k.pending += n;
  k.pending_length -= n;
  if (n) ++state().moved;
}

int send(unsigned connection, const uint8_t* data, uint32_t length) {
  Client* c = client_of(connection);
  if (!c || c->server_closed) return kStcpNotOpen;
  Connection& k = state().connections[connection];
  k.pending = data;
  k.pending_length = length;
  write_pending(k, *c);
  return 0;
}

int send_status(unsigned connection, bool* complete) {
  Client* c = client_of(connection);
  if (!c) return kStcpNotOpen;
  Connection& k = state().connections[connection];
  *complete = k.pending_length == 0;
  if (!*complete) write_pending(k, *c);
  return 0;
}

int receive(unsigned connection) { return client_of(connection) ? 0 : kStcpNotOpen; }

int receive_status(unsigned connection, bool* complete, uint8_t** data, uint16_t* length) {
  Client* c = client_of(connection);
  *complete = false;
  if (!c) return kStcpNotOpen;
  ++state().receives;
  // Queued bytes go first; the peer's close is reported only once they are drained.
  if (c->to_server.empty()) return c->client_closed ? kStcpPeerClosed : 0;
  Connection& k = state().connections[connection];
  // At most 512 bytes a read: 1500 arrive as 512, 512 and 476. The buffer belongs to the slot and
  // is overwritten by the next read that finds bytes.
  k.read_buffer = c->to_server.substr(0, 512);
  c->to_server.erase(0, k.read_buffer.size());
  *complete = true;
  *data = reinterpret_cast<uint8_t*>(k.read_buffer.data());
  *length = uint16_t(k.read_buffer.size());
  ++state().moved;
  return 0;
}

int close_connection(unsigned connection) {
  Client* c = client_of(connection);
  if (!c) return kStcpCloseNotOpen;
  c->server_closed = true;
  // Unsent bytes are dropped with the slot, but the client's record stays, so a test can still
  // take what was written before the close.
  state().connections[connection] = Connection();
  ++state().moved;
  return 0;
}

int close_status(unsigned, bool* complete) {
  *complete = true;
  return 0;
}

int abort_connection(unsigned connection) {
  if (client_of(connection)) close_connection(connection);
  return 0;
}

const StcpPort kPort = {init,        deinit,  set_ports,      open_passive,     connection_status, send,
                        send_status, receive, receive_status, close_connection, close_status,      abort_connection};

}  // namespace

const StcpPort* loopback_port() { return &kPort; }

void loopback_reset() { state() = State(); }

int loopback_connect(uint16_t local_port, uint32_t remote) {
  State& s = state();
  Client c;
  c.local_port = local_port;
  c.remote = remote;
  s.clients.push_back(c);
  // Clients are not erased before a reset, so the index stays a valid number even after a close.
  s.waiting.push_back(int(s.clients.size() - 1));
  return int(s.clients.size() - 1);
}

int loopback_connection(int client) { return state().clients[size_t(client)].connection; }

void loopback_send(int client, const std::string& bytes) { state().clients[size_t(client)].to_server += bytes; }

std::string loopback_take(int client) {
  std::string out;
  out.swap(state().clients[size_t(client)].from_server);
  return out;
}

void loopback_close(int client) { state().clients[size_t(client)].client_closed = true; }

bool loopback_closed(int client) { return state().clients[size_t(client)].server_closed; }

void loopback_window(int client, size_t bytes) { state().clients[size_t(client)].window = bytes; }

uint32_t loopback_receives() { return state().receives; }

void pump(RpData* kit, int rounds) {
  const auto states = [kit] {
    uint64_t sum = 0;
    // The order of the slots counts: states 1, 2 give 9 and 2, 1 give 15, so an exchange of states
    // shows as a change.
    for (unsigned i = 0; i < kRpConnections; ++i) sum = sum * 7 + uint64_t(RpGetConnectionState(kit, i));
    return sum;
  };
  for (int n = 0; n < rounds; ++n) {
    const uint64_t before = state().moved, states_before = states();
    for (unsigned i = 0; i < kRpConnections; ++i) {
      // Waiting connections are run only while a client waits, as the
      // carrier runs them on a listener's activity.
      if (RpGetConnectionState(kit, i) == kRpConnectionWaiting && state().waiting.empty()) continue;
      AllegroConnectionTask(kit, i);
    }
    AllegroTimerTask(kit);
    // Both must be unchanged, since a task can change a connection's state without moving a byte.
    if (state().moved == before && states() == states_before) return;
  }
}

}  // namespace httpd::test
