// The TTE of one slice's model: TCP terminated on kernel sockets. The
// sockets belong to the process that starts the TTE; its thread sleeps in
// epoll on them. The contract is this directory's README.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hw/c14/c14.h"

namespace hw::c14 {

struct C14Model;
struct C14Tte;

inline constexpr uint32_t kSpliceBytes = 65536;  // the pipe of an ENDSESSION auto stream
inline constexpr uint32_t kConnectMs = 3000;     // a connect not made by then is NOCONNECT; a listen-only
                                                 // session's peer not come by then: the listen is reset
inline constexpr uint32_t kLingerMs = 10000;     // a closing socket without progress is reset

struct TteConfig {
  TteConfig(std::string netns_ = "") : netns(std::move(netns_)) {}
  // The network namespace of the sockets (a name of /run/netns, the
  // profile's "c14.netns": no '/', not "." or ".."); empty: the starting
  // process's.
  std::string netns;
  // Where the TTE's lines go (from its thread; none: nowhere): the clients
  // reset for want of a session, at most a line a second.
  std::function<void(const std::string&)> log;
  // Called on the TTE's thread before each round, outside the model's lock
  // (tests make the thread late with it, as on a loaded machine); none:
  // nothing.
  std::function<void()> beforeRound;
};

// Starts the TTE of `model` in the calling process. Null when a TTE of a
// living process serves the model already, or when the namespace cannot be
// entered or the thread's sockets made (`error` then tells why).
C14Tte* c14_tte_start(C14Model* model, const TteConfig& config, std::string* error = nullptr);
// Resets every connection, frees their sessions and ends the thread.
void c14_tte_stop(C14Tte* tte);
// The clients reset since the start because every session of the model was
// taken.
uint64_t c14_tte_clients_refused(const C14Tte* tte);

// A listener: connections to `address`:`port` (host order) become sessions
// of virtual service `vsId` with its request-policy offset and realm. The
// subscriber names whose service it is (virtual-service numbers are the
// subscriber's own); its sessions carry it, and a deferred one is announced
// to that subscriber's VI. With `idleMs`, the
// service's template's idle time, a client may wait no longer than that to
// give its next request (from its connect, or from when the engine asked
// for its next object, until the object is taken): then it is reset.
struct TteListener {
  uint32_t address;
  uint16_t port;
  uint32_t vsId;
  uint32_t policyOffset;
  uint32_t realm;
  // Its sessions' framing: a layer-4 or FTP data service defers parsing
  // (each connection an InitParserCmd), an FTP service's are lines.
  DleFraming framing = DleFraming::headerBlocks;
  uint32_t subscriber = 0;
  uint32_t idleMs = 0;
  // A range's last port (an FTP data service's passive ports, `port` the
  // first): a listener on each; 0, or `port` itself, the one port.
  uint16_t lastPort = 0;
  // An SSL-terminating service's: the SRP frames each session's records
  // (its objects carry `srpPeHandle`, the handle of the service's TLS
  // server) until the handshake's restart hands the plaintext to the DLE.
  bool ssl = false;
  uint32_t srpPeHandle = 0;
  // The TTE statistics group its connections count in (the StatGroup of
  // the service's NsHandle).
  uint32_t statGroup = 0;
};
// The widest range one listener takes (a socket each).
inline constexpr uint32_t kListenRangePorts = 1024;
// Listens (SO_REUSEPORT, IP_FREEBIND); false, with `error`, when the socket
// cannot be made, bound or listen. `port` gets the port bound (port 0: one
// the kernel picks).
bool c14_tte_listen(C14Tte* tte, const TteListener& listener, std::string* error = nullptr, uint16_t* port = nullptr);

// The model's listen entries: the virtual services the slice terminates, in
// the arena, so that any module of the card names them (the one that
// configures the slice's virtual services) while the TTE, in the module
// that started it, listens on each (and, when it started again, on each
// once more). An address that is not local gets a `local` route when the
// TTE's sockets are in the profile's namespace (that takes CAP_NET_ADMIN
// there); the host's routes are never changed.
inline constexpr uint32_t kListenEntries = 64;
// False when every entry is taken, when an entry listens on the address and
// one of its ports already (an entry of port 0 on the port it bound; port 0
// itself, one the kernel picks, is never taken), or when its range is wider
// than `kListenRangePorts` or ends below its first port.
bool c14_listen_add(C14Model* model, const TteListener& listener);
// The first entry of the address and port goes (the TTE closes its
// listener); false when none has them.
bool c14_listen_remove(C14Model* model, uint32_t address, uint16_t port);

enum class ListenState : uint8_t { waiting, listening, failed };
struct ListenStatus {
  TteListener listener;
  ListenState state;
  uint16_t bound;    // the port the TTE's listener bound (listening)
  std::string note;  // why it failed, or what became of its route
};
// The entries in the order they were added, as the TTE left them (waiting:
// no TTE took it yet).
std::vector<ListenStatus> c14_listens(C14Model* model);

// What a forwarding process of `subscriber` that ended left in the model
// goes, before its successor opens a VI (whose number may be its own):
// every session of the subscriber is aborted and released, as its engine's
// abort would (the TTE resets each socket), the returns they owed go to no
// VI, and its GetObject buffers (in memory that was its) are let go. The
// number of sessions aborted.
uint32_t c14_subscriber_reset(C14Model* model, uint32_t subscriber);

}  // namespace hw::c14
