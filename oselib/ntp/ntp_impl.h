// What the parts of the NTP service share: the packet layout, debug output,
// events, and the operations each part offers the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loadmod/event.h"
#include "oselib/ntp/ntp.h"
#include "oselib/ntp/ntp_signals.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace ntpk {

// ---------------------------------------------------------------------------
// The NTP packet: the 48-byte header, then optionally a key id and a 16-byte
// MD5 digest. Multi-byte fields are big-endian.

inline constexpr size_t kPktLiVnMode = 0, kPktStratum = 1, kPktPoll = 2, kPktPrecision = 3, kPktRootDelay = 4,
                        kPktRootDispersion = 8, kPktRefid = 12, kPktReftime = 16, kPktOrg = 24, kPktRec = 32,
                        kPktXmt = 40, kPktKeyId = 48, kPktDigest = 52;
inline constexpr uint32_t kHeaderBytes = 48;
inline constexpr uint32_t kMaxMacBytes = 20;
inline constexpr uint16_t kNtpPort = 123;

inline uint8_t pkt_leap(const uint8_t* p) { return p[kPktLiVnMode] >> 6; }
inline uint8_t pkt_version(const uint8_t* p) { return p[kPktLiVnMode] >> 3 & 7; }
inline uint8_t pkt_mode(const uint8_t* p) { return p[kPktLiVnMode] & 7; }
NtpTimestamp get_ts(const uint8_t* p, size_t off);
void put_ts(uint8_t* p, size_t off, NtpTimestamp t);

inline bool is_multicast(uint32_t address) { return (address >> 28) == 0xE; }

// ---------------------------------------------------------------------------
// Debug output: level n is printed when bit 1 << (n - 1) of debugMask is set,
// as "L<n>-" and the text.

void ntp_dbgprintf1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ntp_dbgprintf2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ntp_dbgprintf3(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ntp_dbgprintf4(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ntp_dbgprintf5(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The one-line name of a signal number ("unknown signal (%lu)\n" for others).
const char* ntpDumpSignal(ose::SIGSELECT number, char* buffer, size_t size);

// Prints the header of a packet at level 3.
void ntpDumpPacket(const uint8_t* packet);

// The dotted text of an address, in `buffer` (16 bytes).
const char* dotted(uint32_t address, char* buffer);

// ---------------------------------------------------------------------------
// Events (module 0x54)

extern const loadmod::EventRecord ntpkEvtRec_Start;
extern const loadmod::EventRecord ntpkEvtRec_ReceivedGlobalConfig;
extern const loadmod::EventRecord ntpkEvtRec_Initialized;
extern const loadmod::EventRecord ntpkEvtRec_ServerTimeout;
extern const loadmod::EventRecord ntpkEvtRec_InternalError;  // kept for the manager's error reports
extern const loadmod::EventRecord ntpkEvtRec_InternalWarning;

void ntpk_evt_Start(const char* text);
void ntpk_evt_ReceivedGlobalConfig();  // records configEventTime
void ntpk_evt_Initialized();           // records initEventTime
void ntpk_evt_ServerTimeout(uint32_t address);
void ntpk_evt_IntWarning(const char* text);

// ---------------------------------------------------------------------------
// Associations (peer.cpp). The configuration operations take the request
// and return its result code; the caller has checked that the request holds
// the operation's fixed fields.

uint32_t ntpAddIpServer(ose::SIGNAL* request);
uint32_t ntpAddIpPeer(ose::SIGNAL* request);
uint32_t ntpAddLnhServer(ose::SIGNAL* request);
uint32_t ntpAddLnhPeer(ose::SIGNAL* request);
uint32_t ntpAddBroadcast(ose::SIGNAL* request);
uint32_t ntpAddManycastClient(ose::SIGNAL* request);
uint32_t ntpDelIpAssociation(uint32_t address, uint8_t mode);
uint32_t ntpDelLnhAssociation(const char* path, uint8_t mode);
uint32_t ntpAddLocalClock(uint8_t stratum);
uint32_t ntpDelLocalClock();

// The path of a link-handler request: the NUL-terminated text at `off`, or
// null when the signal ends before its terminator.
const char* request_path(ose::SIGNAL* request, size_t off);

Peer* ntpFindExistingIp(uint32_t address, Peer* after, uint8_t mode);
Peer* ntpFindExistingLnh(const char* path, Peer* after, uint8_t mode);
Peer* ntpFindIpPeer(uint32_t address, uint16_t port, uint8_t packetMode, int* action);
Peer* ntpFindLnhPeer(const char* path, uint8_t packetMode, int* action);
Peer* ntpFindManycastPeer(const uint8_t* packet);

Peer* ntpCreateIpPeer(uint32_t address, uint8_t mode);  // null without memory
Peer* ntpCreateLnhPeer(const char* path, uint8_t mode);
void ntpConfigIpPeer(Peer* peer, uint8_t version, uint8_t minpoll, uint8_t maxpoll, uint16_t flags, uint8_t ttl,
                     uint32_t keyId);
void ntpConfigLnhPeer(Peer* peer, uint8_t minpoll, uint8_t maxpoll, uint16_t flags);
int ntpRemovePeer(Peer* peer);  // 1 when it was on the list

uint32_t ntpIpPeerOpenSocket();
void ntpIpPeerCloseSocket();

// Request bookkeeping of an IP server.
enum : int { REPORT_TIMEOUT = 0, REPORT_REPLY = 1, REPORT_REQUEST = 2 };
void ntp_PeerPacketReport(Peer* peer, int kind);

// ---------------------------------------------------------------------------
// Keys (auth.cpp)

struct AuthKey {
  char text[kKeyTextBytes];
  uint32_t keyId;
  uint32_t length;
  AuthKey* next;
};

void ntpAuthInit();
AuthKey* ntpAuthHaveKey(uint32_t keyId);
bool ntpAuthCheckKey(uint32_t keyId, const char* text);
uint32_t ntpAuthKeys(ose::SIGNAL* request, uint32_t size);
// Appends the key id (and the digest) at byte `length`: the bytes added, 4
// for key id 0, 0 for an unknown key.
uint32_t ntpAuthEncrypt(uint32_t keyId, uint8_t* packet, uint32_t length);
bool ntpAuthDecrypt(uint32_t keyId, const uint8_t* packet, uint32_t length, uint32_t macLength);

// ---------------------------------------------------------------------------
// The exchange (proto.cpp)

void ntpProtoInit();
void ntpTimer();
void ntpTransmit(Peer* peer);
void ntpPeerXmit(Peer* peer);
void ntpReceive(ose::SIGNAL* sig);
void ntpPollLocalClock(Peer* peer);
int8_t ntpGetPrecision();

// Resets the association and its filter.
void ntpPeerClear(Peer* peer);
// The next poll of the association from `poll`.
void ntpPollUpdate(Peer* peer, int poll);
// NTP_NOTIFY to the manager (when there is one); null text: the empty text.
void ntpNotify(uint32_t code, const char* text);

// ---------------------------------------------------------------------------
// The clock filter and the selection (select.cpp)

// Empties the selection's work lists (at the protocol's start).
void ntpSelectInit();
// One sample of an association (offset and delay in seconds, and its
// dispersion) into its filter; a sample younger than the last one used and
// no spike becomes its new sample.
void ntpClockFilter(Peer* peer, double offset, double delay, double dispersion);
// The selection over every association: truechimers, survivors, the system
// peer and the combined offset (sysOffset), then the clock update.
void ntpClockSelect();
// The offset of the survivors weighted by their root distances.
double ntpClockCombine(Peer* const* list, size_t count);
double ntpRootDistance(const Peer* peer);

// ---------------------------------------------------------------------------
// The clock discipline (discipline.cpp)

enum : int { S_NSET = 0, S_FSET = 1, S_TSET = 2, S_FREQ = 3, S_SYNC = 4, S_SPIK = 5 };

// The discipline's own state.
struct Discipline {
  int state;          // S_*
  int32_t tcCounter;  // the poll-adjust counter
  uint32_t lastTime;  // currentTime of the last update
  double lastOffset;
};
extern Discipline discipline;

void ntpLoopfilterInit(double drift);
void ntpResetClock(int state);
// The new system offset after a selection: the local clock, and the system
// variables after it.
void ntpClockUpdate();
// 0 adjusted or ignored, 1 stepped, -1 panic.
int ntpLocalClock(Peer* peer, double offset, double epsilon);
void ntpAdjHostClock();     // once a second
void ntpAdjTime(double x);  // x: seconds
void ntpBumpTime(double x);
void ntpStepTime(double x);
// The trend weight to add to a small step of `delta` seconds.
double ntpBumpWeight(double delta);
void ntpClearWeights();
void ntpRtcUpdate();  // once a tick while enabled
void ntp_SaveClockOperStats();
// NTP_NEW_DRIFT to the manager.
void ntpSendDrift();

// ---------------------------------------------------------------------------
// Transport (transport.cpp)

int ntpOpenSocket();   // 1 done, 0 failed
int ntpCloseSocket();  // 1 done, 0 failed
void ntp_bsdSigIO_EnvInit(utils::Dispatcher* dispatcher);
void ntp_bsdSigIO_Recv(int n);
// Sends to an IP association, reporting the request.
void ntpSendPacket(Peer* peer, const uint8_t* packet, uint32_t length);
// Sends a datagram to address:port without bookkeeping.
void ntpSendTo(uint32_t address, uint16_t port, const uint8_t* packet, uint32_t length);
// Sends the 48 header bytes as NTP_LNH_PACKET to the process `to`.
void ntpSendLnh(ose::PROCESS to, const uint8_t* packet);
ose::PROCESS ntpGetPid(const char* path);
// Sets the clock from a reply of `peer` when fast start is armed and the
// reply is one to trust; 1 when it did. `received` is an NTP_RECEIVE_PACKET.
int ntpFastStart(Peer* peer, ose::SIGNAL* received, uint32_t length);
// An NTP_RECEIVE_PACKET for the handler from an NTP_LNH_PACKET that arrived
// at `received` (fast start runs with it); null when the packet signal is
// malformed or no buffer is had.
ose::SIGNAL* ntpLnhToReceive(ose::SIGNAL* lnh, NtpTimestamp received);
// The platform's multicast hooks: nonzero when the group was joined or left.
int ntpAddMulticast(uint32_t group);
int ntpDelMulticast(uint32_t group);

}  // namespace ntpk
