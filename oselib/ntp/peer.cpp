// Associations: the manager's add and delete operations, lookups, creation,
// removal, the socket they need, and the request bookkeeping of servers.

#include <cstring>

#include "loadmod/heap/heap.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk {
namespace {

constexpr uint32_t kLnhTag = 0x4C4E4800;  // "LNH"
constexpr uint32_t kLclTag = 0x4C434C00;  // "LCL"
constexpr char kLocalClockName[] = "Undisciplined Local Clock";

// What a packet of a mode (column) does to an association of a mode (row;
// row 0: no association): -1 discard, 0 keep searching, 1 process, 2 answer
// as a server, 3 manycast reply (new client), 4 new passive peer, 5 new
// broadcast client, 6 process if the association is a broadcast one.
constexpr int ntpAssociationModeTable[10][10] = {
    {-1, 4, -1, 2, 3, 5, 0, 0, 0, 0},  // none
    {-1, 1, 1, 0, 0, 0, 0, 0, 0, 0},   // symmetric active
    {-1, 1, -1, 0, 0, 0, 0, 0, 0, 0},  // symmetric passive
    {-1, 0, 0, 0, 1, 6, 0, 0, 0, 0},   // client
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},   //
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // broadcast server
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},   //
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},   //
    {-1, 0, 0, 0, -1, 1, 0, 0, 0, 0},  // broadcast client
    {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // broadcast client being created
};

bool is_ip(const Peer* p) { return p->name == nullptr; }
bool is_lnh(const Peer* p) { return p->name != nullptr && !(p->flags & PEER_LOCAL_CLOCK); }

bool have_ip_association() {
  for (Peer* p = ntp.peerList; p; p = p->next)
    if (is_ip(p)) return true;
  return false;
}

Peer* new_record() { return static_cast<Peer*>(loadmod::calloc(1, sizeof(Peer))); }

// The common end of every creation: reset, first poll in 15 s, on the list.
void start_peer(Peer* p) {
  ntpPeerClear(p);
  p->update = p->outdate = ntp.currentTime;
  p->nextdate = ntp.currentTime + 15;
  p->next = ntp.peerList;
  ntp.peerList = p;
}

uint32_t check_poll(uint8_t minpoll, uint8_t maxpoll) {
  return minpoll < 4 || maxpoll > 17 || minpoll > maxpoll ? NTP_BAD_POLL : NTP_OK;
}

uint32_t ntpCheckIpPeerConfiguration(uint8_t version, uint8_t minpoll, uint8_t maxpoll, uint32_t keyId) {
  if (version < 1 || version > 4) return NTP_BAD_VERSION;
  if (uint32_t rc = check_poll(minpoll, maxpoll); rc != NTP_OK) return rc;
  if (keyId && !ntpAuthHaveKey(keyId)) return NTP_BAD_KEY;
  return NTP_OK;
}

uint32_t ntpCheckLnhPeerConfiguration(uint8_t minpoll, uint8_t maxpoll) { return check_poll(minpoll, maxpoll); }

uint16_t flag_if(bool set, uint16_t flag) { return set ? flag : 0; }

// An IP association of `mode` as a request configures it. Servers (mode 3)
// are kept when the socket cannot open; the others are removed again.
struct IpConfig {
  uint32_t address;
  uint32_t keyId;
  uint16_t flags;
  uint8_t minpoll, maxpoll, version, ttl;
};

uint32_t add_ip(const IpConfig& c, uint8_t mode, bool keep_without_socket, const char* who) {
  if (uint32_t rc = ntpCheckIpPeerConfiguration(c.version, c.minpoll, c.maxpoll, c.keyId); rc != NTP_OK) return rc;
  Peer* p = ntpFindExistingIp(c.address, nullptr, mode);
  if (!p && !(p = ntpCreateIpPeer(c.address, mode))) return NTP_NO_MEMORY;
  if (uint32_t rc = ntpIpPeerOpenSocket(); rc != NTP_OK) {
    if (!keep_without_socket) {
      ntpRemovePeer(p);
      return rc;
    }
    ntp_dbgprintf1("%s: ntp socket failure, but keeping server config\n", who);
  }
  ntpConfigIpPeer(p, c.version, c.minpoll, c.maxpoll, c.flags | flag_if(c.keyId != 0, PEER_AUTHENABLE), c.ttl, c.keyId);
  return NTP_OK;
}

IpConfig ip_request(ose::SIGNAL* r) {
  return {
      ose::get32(r, kIpAddress),
      ose::get32(r, kIpKey),
      uint16_t(flag_if(ose::get32(r, kIpPrefer) != 0, PEER_PREFER) | flag_if(ose::get32(r, kIpBurst) != 0, PEER_BURST)),
      ose::get8(r, kIpMinPoll),
      ose::get8(r, kIpMaxPoll),
      ose::get8(r, kIpVersion),
      0};
}

uint32_t add_lnh(ose::SIGNAL* r, uint8_t mode) {
  const char* path = request_path(r, kLnhPath);
  if (!path) return NTP_NOT_FOUND;
  const uint8_t minpoll = ose::get8(r, kLnhMinPoll), maxpoll = ose::get8(r, kLnhMaxPoll);
  if (uint32_t rc = ntpCheckLnhPeerConfiguration(minpoll, maxpoll); rc != NTP_OK) return rc;
  Peer* p = ntpFindExistingLnh(path, nullptr, mode);
  if (!p && !(p = ntpCreateLnhPeer(path, mode))) return NTP_NO_MEMORY;
  ntpConfigLnhPeer(
      p, minpoll, maxpoll,
      flag_if(ose::get32(r, kLnhPrefer) != 0, PEER_PREFER) | flag_if(ose::get32(r, kLnhBurst) != 0, PEER_BURST));
  return NTP_OK;
}

}  // namespace

const char* request_path(ose::SIGNAL* request, size_t off) {
  const uint32_t size = ose::sigsize(&request);
  if (size <= off) return nullptr;
  const char* text = reinterpret_cast<const char*>(request) + off;
  return std::memchr(text, 0, size - off) ? text : nullptr;
}

uint32_t ntpAddIpServer(ose::SIGNAL* request) {
  return add_ip(ip_request(request), MODE_CLIENT, true, "ntpAddIpServer");
}

uint32_t ntpAddIpPeer(ose::SIGNAL* request) { return add_ip(ip_request(request), MODE_ACTIVE, false, "ntpAddIpPeer"); }

uint32_t ntpAddLnhServer(ose::SIGNAL* request) { return add_lnh(request, MODE_CLIENT); }

uint32_t ntpAddLnhPeer(ose::SIGNAL* request) { return add_lnh(request, MODE_ACTIVE); }

uint32_t ntpAddBroadcast(ose::SIGNAL* r) {
  const uint8_t poll = ose::get8(r, kBroadcastPoll);
  return add_ip(
      {ose::get32(r, kCastAddress), ose::get32(r, kCastKey), flag_if(ose::get32(r, kCastBurst) != 0, PEER_BURST), poll,
       poll, ose::get8(r, kBroadcastVersion), ose::get8(r, kBroadcastTtl)},
      MODE_BROADCAST, false, "ntpAddBroadcast");
}

uint32_t ntpAddManycastClient(ose::SIGNAL* r) {
  return add_ip({ose::get32(r, kCastAddress), ose::get32(r, kCastKey),
                 flag_if(ose::get32(r, kCastBurst) != 0, PEER_BURST), ose::get8(r, kManycastMinPoll),
                 ose::get8(r, kManycastMaxPoll), ose::get8(r, kManycastVersion), ose::get8(r, kManycastTtl)},
                MODE_CLIENT, false, "ntpAddManycastClient");
}

uint32_t ntpDelIpAssociation(uint32_t address, uint8_t mode) {
  Peer* p = ntpFindExistingIp(address, nullptr, mode);
  if (!p) return NTP_NOT_FOUND;
  ntpRemovePeer(p);
  ntpIpPeerCloseSocket();
  return NTP_OK;
}

uint32_t ntpDelLnhAssociation(const char* path, uint8_t mode) {
  Peer* p = path ? ntpFindExistingLnh(path, nullptr, mode) : nullptr;
  if (!p) return NTP_NOT_FOUND;
  ntpRemovePeer(p);
  return NTP_OK;
}

uint32_t ntpAddLocalClock(uint8_t stratum) {
  if (stratum < 1 || stratum > 15) return NTP_BAD_STRATUM;
  Peer* p = ntp.localClock;
  if (!p) {
    p = new_record();
    char* name = static_cast<char*>(loadmod::malloc(sizeof kLocalClockName));
    if (!p || !name) {
      loadmod::free(p);
      loadmod::free(name);
      return NTP_NO_MEMORY;
    }
    std::memcpy(name, kLocalClockName, sizeof kLocalClockName);
    p->name = name;
    p->address = p->refid = kLclTag;
    p->ppoll = p->hpoll = p->minpoll = p->maxpoll = 4;
    p->flags = PEER_CONFIGURED | PEER_LOCAL_CLOCK;
    p->version = 4;
    p->precision = -7;
    p->next = ntp.peerList;
    ntp.peerList = ntp.localClock = p;
  }
  p->stratum = stratum;
  ntpPeerClear(p);
  p->update = p->outdate = ntp.currentTime;
  p->nextdate = ntp.currentTime + 15;
  return NTP_OK;
}

uint32_t ntpDelLocalClock() {
  if (!ntp.localClock) return NTP_NOT_FOUND;
  ntpRemovePeer(ntp.localClock);
  ntp.localClock = nullptr;
  return NTP_OK;
}

Peer* ntpFindExistingIp(uint32_t address, Peer* after, uint8_t mode) {
  for (Peer* p = after ? after->next : ntp.peerList; p; p = p->next)
    if (is_ip(p) && p->address == address && (mode == MODE_ANY || p->hmode == mode)) return p;
  return nullptr;
}

Peer* ntpFindExistingLnh(const char* path, Peer* after, uint8_t mode) {
  for (Peer* p = after ? after->next : ntp.peerList; p; p = p->next)
    if (is_lnh(p) && std::strcmp(p->name, path) == 0 && (mode == MODE_ANY || p->hmode == mode)) return p;
  return nullptr;
}

Peer* ntpFindIpPeer(uint32_t address, uint16_t port, uint8_t packetMode, int* action) {
  Peer* found = nullptr;
  *action = ntpAssociationModeTable[0][packetMode];
  for (Peer* p = ntp.peerList; p; p = p->next) {
    if (!is_ip(p) || p->address != address || p->port != port || p->hmode > 9) continue;
    int a = ntpAssociationModeTable[p->hmode][packetMode];
    if (a == 6 && !(p->castFlags & CAST_BROADCAST)) a = -1;
    if (a == 0) continue;
    *action = a;
    found = a == -1 ? nullptr : p;
    break;
  }
  ntp_dbgprintf3("ntpFindIpPeer: pkt_mode %d action %d\n", packetMode, *action);
  return found;
}

Peer* ntpFindLnhPeer(const char* path, uint8_t packetMode, int* action) {
  Peer* found = nullptr;
  *action = ntpAssociationModeTable[0][packetMode];
  for (Peer* p = ntp.peerList; p; p = p->next) {
    if (!is_lnh(p) || std::strcmp(p->name, path) != 0 || p->hmode > 9) continue;
    int a = ntpAssociationModeTable[p->hmode][packetMode];
    if (a == 0) continue;
    *action = a;
    found = p;
    break;
  }
  if (*action == 3 || *action == 6) *action = -1;
  if (*action == -1) found = nullptr;
  ntp_dbgprintf3("ntpFindLnhPeer: pkt_mode %d action %d\n", packetMode, *action);
  return found;
}

Peer* ntpFindManycastPeer(const uint8_t* packet) {
  const NtpTimestamp org = get_ts(packet, kPktOrg);
  Peer* last = nullptr;
  for (Peer* p = ntp.peerList; p; p = p->next) {
    if (!(p->flags & PEER_CONFIGURED) || !(p->castFlags & CAST_MANYCAST)) continue;
    if (p->xmt == org) return p;
    last = p;
  }
  return last;
}

Peer* ntpCreateIpPeer(uint32_t address, uint8_t mode) {
  Peer* p = new_record();
  if (!p) return nullptr;
  p->family = 2;
  p->port = kNtpPort;
  p->address = address;
  p->hmode = mode;
  p->leap = 3;
  p->stratum = 16;
  p->precision = ntp.sysPrecision;
  if (mode == MODE_BROADCAST)
    p->castFlags = is_multicast(address) ? CAST_MULTICAST : CAST_BROADCAST;
  else if (mode == MODE_BCLIENT || mode == MODE_BCLIENT_NEW)
    p->castFlags = ntp.localMulticast ? CAST_MULTICAST : CAST_BROADCAST;
  else if (mode == MODE_CLIENT && is_multicast(address))
    p->castFlags = CAST_MANYCAST;
  else
    p->castFlags = CAST_UNICAST;
  start_peer(p);
  p->requestState = REQUEST_NEW;
  return p;
}

Peer* ntpCreateLnhPeer(const char* path, uint8_t mode) {
  Peer* p = new_record();
  const size_t length = std::strlen(path) + 1;
  char* name = static_cast<char*>(loadmod::malloc(length));
  if (!p || !name) {
    loadmod::free(p);
    loadmod::free(name);
    return nullptr;
  }
  std::memcpy(name, path, length);
  p->name = name;
  p->address = p->refid = kLnhTag;
  p->hmode = mode;
  p->version = 4;
  p->leap = 3;
  p->stratum = 16;
  p->precision = ntp.sysPrecision;
  start_peer(p);
  return p;
}

void ntpConfigIpPeer(Peer* p, uint8_t version, uint8_t minpoll, uint8_t maxpoll, uint16_t flags, uint8_t ttl,
                     uint32_t keyId) {
  ntpConfigLnhPeer(p, minpoll, maxpoll, flags);
  p->version = version;
  p->ttl = ttl;
  p->keyId = keyId;
}

void ntpConfigLnhPeer(Peer* p, uint8_t minpoll, uint8_t maxpoll, uint16_t flags) {
  p->ppoll = p->hpoll = p->minpoll = minpoll;
  p->maxpoll = maxpoll;
  p->flags = flags | PEER_CONFIGURED;
  if (flags & PEER_BURST) p->burst = 8;
}

int ntpRemovePeer(Peer* peer) {
  Peer** at = &ntp.peerList;
  while (*at && *at != peer) at = &(*at)->next;
  if (!*at) return 0;
  *at = peer->next;
  if (ntp.sysPeer == peer) {
    ntpNotify(NTP_NOTIFY_NO_SYSTEM_PEER, nullptr);
    ntp.sysPeer = nullptr;
  }
  loadmod::free(peer->name);
  loadmod::free(peer);
  return 1;
}

uint32_t ntpIpPeerOpenSocket() {
  if (ntp.socketOpen || (ntp.parameters & NTP_PARAM_KEEP_SOCKET)) return NTP_OK;
  if (!have_ip_association() && !(ntp.parameters & NTP_PARAM_BCAST_CLIENT)) return NTP_OK;
  return ntpOpenSocket() ? NTP_OK : NTP_NO_SOCKET;
}

void ntpIpPeerCloseSocket() {
  if (!ntp.socketOpen || (ntp.parameters & (NTP_PARAM_BCAST_CLIENT | NTP_PARAM_KEEP_SOCKET)) || have_ip_association())
    return;
  ntpCloseSocket();
}

void ntp_PeerPacketReport(Peer* peer, int kind) {
  if (!peer) {
    ntp_dbgprintf2("ntp_Peer:acketReport: null peer ptr\n");
    return;
  }
  switch (kind) {
    case REPORT_REQUEST:
      if (peer->requestOutstanding) ++peer->timeouts;
      ++peer->requests;
      peer->requestOutstanding = 1;
      peer->requestTime = ntp.operTime;
      break;
    case REPORT_REPLY:
      ++peer->responses;
      peer->requestOutstanding = 0;
      peer->requestState = REQUEST_ANSWERED;
      break;
    case REPORT_TIMEOUT:
      ++peer->timeouts;
      peer->requestOutstanding = 0;
      if (peer->requestState != REQUEST_TIMED_OUT) ntpk_evt_ServerTimeout(peer->address);
      peer->requestState = REQUEST_TIMED_OUT;
      break;
    default: ntp_dbgprintf2("ntp_Peer:acketReport: unexpected flag value %d\n", kind);
  }
}

}  // namespace ntpk
