// The NTP service of bedrock: two processes of the load module, driven by
// signals of an outside NTP manager (oselib/ntp/ntp_signals.h).
//
//   "tq_ntp" (entry ose_ntp) waits for the manager's start, creates the
//   handler, forwards every configuration request to it, turns packets of
//   other boards' NTP services (over the OS link handler) into received
//   packets for it, and asks the manager for its configuration until it has
//   it.
//   "tq_ntp_hand" owns the protocol: it executes and answers the requests,
//   runs the protocol on a one-second tick and receives NTP datagrams through
//   the socket client library with signal-driven input.
//
// Both share the static record `ntp` without locks: they are processes of one
// module, which never race (the processor passes only in kernel calls).
// Every field is the handler's, except those the start fills in before the
// handler exists and the few that `tq_ntp` keeps afterwards
// (lastConfigRequest, configEventTime, nameServerPid, clockSetByFastStart).
//
// The exchange hands every sample to the clock filter, and the selection
// after it chooses the system peer whose offset the clock discipline applies
// to the OS clock: the card's calendar, never the host's clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace ntpk {

// An NTP timestamp: seconds since 1900 and the fraction of a second in 2^-32.
struct NtpTimestamp {
  uint32_t seconds;
  uint32_t fraction;
};

inline uint64_t ts_value(NtpTimestamp t) { return uint64_t(t.seconds) << 32 | t.fraction; }
inline NtpTimestamp ts_from(uint64_t v) { return {uint32_t(v >> 32), uint32_t(v)}; }
inline bool operator==(NtpTimestamp a, NtpTimestamp b) { return a.seconds == b.seconds && a.fraction == b.fraction; }
// a - b in seconds, as a signed 32.32 difference (so a wrap of the era does not matter).
inline double ts_diff(NtpTimestamp a, NtpTimestamp b) {
  return double(int64_t(ts_value(a) - ts_value(b))) / 4294967296.0;
}

inline constexpr uint32_t kNtpEpochOffset = 2208988800u;  // seconds from 1900 to 1970

// The OS clock as an NTP timestamp (a fraction reaching 2^32 carries).
void ntpGetTime(NtpTimestamp* now);

// Writes the UTC time of `t` as "%Y-%m-%d %T.mmm" into `text` (at least 25
// bytes); returns the end of the text.
char* ntpDumpTime(char* text, NtpTimestamp t);

// ---------------------------------------------------------------------------
// Associations

inline constexpr int kFilterSlots = 8;

// Association modes (`hmode`).
enum : uint8_t {
  MODE_ACTIVE = 1,       // symmetric active
  MODE_PASSIVE = 2,      // symmetric passive
  MODE_CLIENT = 3,       // servers, manycast clients and manycast-server replies
  MODE_SERVER = 4,       // (packets only)
  MODE_BROADCAST = 5,    // broadcast server
  MODE_BCLIENT = 8,      // broadcast client
  MODE_BCLIENT_NEW = 9,  // broadcast client being created
  MODE_ANY = 10,         // lookups: any mode
};

// Association flags.
enum : uint16_t {
  PEER_CONFIGURED = 0x01,   // made by the manager; never removed by the protocol
  PEER_AUTHENABLE = 0x02,   // authentication enabled
  PEER_CALIBRATE = 0x04,    // broadcast-delay calibration in progress
  PEER_MCAST_AFTER = 0x08,  // becomes a broadcast client when the burst ends
  PEER_AUTHENTIC = 0x10,    // the last packet was authentic
  PEER_SURVIVOR = 0x20,     // survivor of the last selection: polls at the system poll, within its bounds
  PEER_PREFER = 0x40,
  PEER_BURST = 0x80,
  PEER_LOCAL_CLOCK = 0x100,
};

// Cast flags.
enum : uint8_t { CAST_UNICAST = 1, CAST_MULTICAST = 2, CAST_BROADCAST = 4, CAST_MANYCAST = 16 };

// Packet error bits (`flash`).
enum : uint32_t {
  FLASH_DUPLICATE = 0x01,
  FLASH_BOGUS = 0x02,
  FLASH_UNSYNC = 0x04,
  FLASH_DELAY = 0x08,
  FLASH_AUTH = 0x10,
  FLASH_HEADER = 0x20,
  FLASH_STRATUM = 0x40,
  FLASH_ROOT = 0x80,
  FLASH_NULL_KEY = 0x100,  // authentic with key id 0: not an error
};

// Request states of an IP server.
enum : uint32_t { REQUEST_NEW = 1, REQUEST_ANSWERED = 2, REQUEST_TIMED_OUT = 3 };

// One association: a record on the module heap, zero-filled at creation, on
// the list `ntp.peerList` (new records at its head). ntpPeerClear resets the
// fields from `valid` to `epoch`.
struct Peer {
  char* name;  // the link-handler path, "Undisciplined Local Clock", or null for an IP association
  uint16_t family;
  uint16_t port;
  uint32_t address;  // IPv4; "LNH" or "LCL" and a NUL for the others
  uint8_t unused[8];
  uint8_t leap;
  uint8_t hmode;
  uint8_t pmode;
  uint8_t stratum;
  int8_t precision;
  uint8_t ppoll;
  uint8_t hpoll;
  uint8_t minpoll;
  uint8_t maxpoll;
  uint8_t burst;
  uint8_t version;
  uint16_t flags;
  uint8_t castFlags;
  uint32_t flash;
  uint32_t refid;
  NtpTimestamp reftime;
  uint32_t keyId;
  uint8_t ttl;
  // --- reset by ntpPeerClear from here
  uint8_t valid;
  double broadcastDelay;
  uint8_t status;
  uint32_t newSample;
  uint8_t reach;
  uint8_t unreach;
  uint32_t filterNext;
  double filterDelay[kFilterSlots];
  double filterOffset[kFilterSlots];
  double filterDisp[kFilterSlots];
  uint32_t filterEpoch[kFilterSlots];
  uint32_t filterOrder[kFilterSlots];
  NtpTimestamp org;  // originate time of the last packet received
  NtpTimestamp rec;  // local receive time of the last packet
  NtpTimestamp xmt;  // local transmit time of the last packet sent
  double offset;
  double delay;
  double jitter;  // a variance, s squared
  double disp;
  double rootDelay;
  double rootDispersion;
  uint32_t epoch;
  // --- to here
  uint32_t update;
  uint32_t outdate;
  uint32_t nextdate;
  uint32_t requestOutstanding;
  uint32_t requestTime;  // operTime of the request
  uint32_t responses;
  uint32_t requests;
  uint32_t unsolicited;
  uint32_t timeouts;
  uint32_t requestState;
  Peer* next;
};

// ---------------------------------------------------------------------------
// The service state

struct NtpState {
  uint32_t parameters;  // NTP_PARAM_* bits
  uint32_t clockSetByFastStart;
  // Both cleared at every socket open and set nowhere (the socket is bound to
  // any address): the selection's sync-loop test compares a server's
  // reference id with 0.
  uint32_t localAddress;
  uint32_t localMulticast;
  int32_t socketFd;
  uint16_t localPort;
  uint32_t socketOpen;
  Peer* peerList;
  Peer* localClock;
  uint32_t currentTime;  // protocol seconds, counted only while enabled
  double rootDispersion;
  Peer* sysPeer;
  uint32_t manycastServer;
  int8_t sysPrecision;
  // The clock discipline's.
  double clockOffset;     // residual offset still to be amortised (s)
  double drift;           // frequency correction (s/s), within +-0.01
  double frequencyError;  // frequency wander estimate (s/s)
  double stepThreshold;   // 0.128 s
  double allanIntercept;  // s
  double clockJitter;     // s
  uint8_t sysPoll;        // system poll exponent
  char* ownName;
  uint32_t useNameServer;
  ose::PROCESS nameServerPid;
  ose::PROCESS managerPid;
  ose::PROCESS mainPid;
  ose::PROCESS handlerPid;
  uint32_t driftInterval;
  // The configuration words of NTP_GLOBAL_CONFIG_REQUEST, in order.
  uint32_t adminMode;  // 1 enabled, 2 disabled
  uint32_t debugMask;
  uint32_t timeOptions;
  uint32_t stepoutSeconds;
  uint32_t weightParam1;
  uint32_t weightParam2;
  uint32_t weightParam3;
  uint32_t weightParam4;
  uint32_t weightParam5;
  uint32_t requestTimeout;
  uint32_t rtcInterval;
  uint32_t haveConfig;
  uint32_t operTime;  // seconds of the handler's tick, also while disabled; starts at 1
  uint32_t lastConfigRequest;
  uint32_t lastSocketAttempt;
  uint32_t droppedPackets;
  uint32_t clockStatistic;
  uint32_t configEventTime;
  uint32_t initEventTime;
  // The clock discipline's trend-weight block.
  double prevOffset;
  double weight;
  double lastDrop;
  double weightBase;
  double weightOffset;
  uint32_t packetReceived;
  uint32_t savedState;
  uint32_t savedTcCounter;
  uint32_t savedLastTime;
  double savedLastOffset;
  uint32_t lastRtcUpdate;
};

inline constexpr uint32_t kAdminEnabled = 1, kAdminDisabled = 2;

extern NtpState ntp;

// The system variables of the protocol (reset by ntpProtoInit).
extern uint8_t sysLeap;     // 3
extern uint8_t sysStratum;  // 16 (sent as 0)
extern uint32_t sysRefid;   // 0
extern NtpTimestamp sysReftime;
extern double sysRootdelay;
extern double sysOffset;
extern double sys_epsil;
extern double sys_maxd;
extern uint8_t leap_consensus;
extern uint32_t sysAuthdelay;  // timestamp fraction added to authenticated transmit times
extern uint32_t sysAuthdly;    // the last measured one

// ---------------------------------------------------------------------------
// The processes

// The entry of "tq_ntp" (a process description of the load module).
void ose_ntp(int argc, char** argv);

// The handler process "tq_ntp_hand", created by ose_ntp.
void tq_ntp_hand();

}  // namespace ntpk
