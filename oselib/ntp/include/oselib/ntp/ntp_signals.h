// The signals of the NTP service: what its outside manager sends and
// receives, the packet signals between NTP services of the boards, and the
// service's internal signals. Words are 32-bit big-endian unless stated;
// offsets are bytes from the start of the signal.
//
// Every reply is the request's own buffer under the request's number plus
// one, with the result in word 1 (offset 4), sent in the name of "tq_ntp".
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace ntpk {

// ---------------------------------------------------------------------------
// From the manager

// +8 initial drift (64-bit IEEE double, s/s), +16 drift interval (s), +20 the
// manager's process (0: none), +24 use the OS name server (nonzero), +28 the
// service's own name, NUL-terminated.
inline constexpr ose::SIGSELECT NTP_START_REQUEST = 0x8534;
inline constexpr ose::SIGSELECT NTP_START_REPLY = 0x8535;
inline constexpr size_t kStartDrift = 8, kStartDriftInterval = 16, kStartManager = 20, kStartUseNameServer = 24,
                        kStartName = 28;

// IP servers and peers: +8 address, +12 key id (0: none), +16 prefer, +20
// burst (nonzero: yes), +24 minimum poll, +25 maximum poll, +26 version (u8).
inline constexpr ose::SIGSELECT NTP_ADD_IP_SERVER_REQUEST = 0x8536;
inline constexpr ose::SIGSELECT NTP_ADD_IP_PEER_REQUEST = 0x853E;
inline constexpr size_t kIpAddress = 8, kIpKey = 12, kIpPrefer = 16, kIpBurst = 20, kIpMinPoll = 24, kIpMaxPoll = 25,
                        kIpVersion = 26;
inline constexpr uint32_t kIpRequestBytes = 27;

// Link-handler servers and peers: +8 prefer, +12 burst, +16 minimum poll, +17
// maximum poll (u8), +18 the path of the remote NTP process, NUL-terminated.
inline constexpr ose::SIGSELECT NTP_ADD_LNH_SERVER_REQUEST = 0x8538;
inline constexpr ose::SIGSELECT NTP_ADD_LNH_PEER_REQUEST = 0x8540;
inline constexpr size_t kLnhPrefer = 8, kLnhBurst = 12, kLnhMinPoll = 16, kLnhMaxPoll = 17, kLnhPath = 18;

// Deletes: +8 the address, or the link-handler path (NUL-terminated).
inline constexpr ose::SIGSELECT NTP_DEL_IP_SERVER_REQUEST = 0x853A;
inline constexpr ose::SIGSELECT NTP_DEL_LNH_SERVER_REQUEST = 0x853C;
inline constexpr ose::SIGSELECT NTP_DEL_IP_PEER_REQUEST = 0x8542;
inline constexpr ose::SIGSELECT NTP_DEL_LNH_PEER_REQUEST = 0x8544;
inline constexpr ose::SIGSELECT NTP_DEL_BROADCAST_REQUEST = 0x8548;
inline constexpr ose::SIGSELECT NTP_DEL_MANYCAST_CLIENT_REQUEST = 0x854C;
inline constexpr size_t kDelTarget = 8;

// Broadcasts: +8 destination, +12 key id, +16 burst, +20 poll (u8, minimum
// and maximum), +21 version (u8), +22 time-to-live (u8).
inline constexpr ose::SIGSELECT NTP_ADD_BROADCAST_REQUEST = 0x8546;
inline constexpr size_t kCastAddress = 8, kCastKey = 12, kCastBurst = 16, kBroadcastPoll = 20, kBroadcastVersion = 21,
                        kBroadcastTtl = 22;
inline constexpr uint32_t kBroadcastRequestBytes = 23;

// Manycast clients: +8 group, +12 key id, +16 burst, +20 minimum poll, +21
// maximum poll, +22 version, +23 time-to-live (u8 each).
inline constexpr ose::SIGSELECT NTP_ADD_MANYCAST_CLIENT_REQUEST = 0x854A;
inline constexpr size_t kManycastMinPoll = 20, kManycastMaxPoll = 21, kManycastVersion = 22, kManycastTtl = 23;
inline constexpr uint32_t kManycastRequestBytes = 24;

// Group lists: +8 count n, +12 n group addresses.
inline constexpr ose::SIGSELECT NTP_ADD_MANYCAST_SERVER_REQUEST = 0x854E;
inline constexpr ose::SIGSELECT NTP_DEL_MANYCAST_SERVER_REQUEST = 0x8550;
inline constexpr ose::SIGSELECT NTP_ADD_MULTICAST_CLIENT_REQUEST = 0x8552;
inline constexpr ose::SIGSELECT NTP_DEL_MULTICAST_CLIENT_REQUEST = 0x8554;
inline constexpr size_t kGroupCount = 8, kGroups = 12;

// +8 the parameter bits (below). The get's reply: +8 the bits.
inline constexpr ose::SIGSELECT NTP_SET_PARAMETERS_REQUEST = 0x8556;
inline constexpr ose::SIGSELECT NTP_GET_PARAMETERS_REQUEST = 0x8558;
inline constexpr size_t kParameters = 8;
inline constexpr uint32_t kParametersBytes = 12;

// +8 count n, +12 n entries of 36 bytes: key id, key text of 32 bytes
// (NUL-terminated; an empty text deletes the key).
inline constexpr ose::SIGSELECT NTP_AUTH_KEYS_REQUEST = 0x855A;
inline constexpr size_t kKeyCount = 8, kKeys = 12, kKeyEntryBytes = 36, kKeyTextBytes = 32;

// +8 stratum (u8). The delete has no payload.
inline constexpr ose::SIGSELECT NTP_ADD_LOCAL_CLOCK_REQUEST = 0x855E;
inline constexpr ose::SIGSELECT NTP_DEL_LOCAL_CLOCK_REQUEST = 0x8560;
inline constexpr size_t kLocalStratum = 8;

// +4 operation (2 set, any other get), +8 .. +51 the eleven configuration
// words (adminMode .. rtcInterval); the reply has the same layout.
inline constexpr ose::SIGSELECT NTP_GLOBAL_CONFIG_REQUEST = 0x8584;
inline constexpr size_t kConfigOperation = 4, kConfigWords = 8;
inline constexpr uint32_t kConfigOperationSet = 2;
inline constexpr uint32_t kConfigBytes = 52;

// Operational state of the service; the reply's words are listed with its
// filling (92 bytes).
inline constexpr ose::SIGSELECT NTP_GLOBAL_OPER_REQUEST = 0x8586;
inline constexpr uint32_t kGlobalOperBytes = 92;

// +4 the address of a server; the reply (192 bytes) reports its association.
inline constexpr ose::SIGSELECT NTP_PEER_OPER_REQUEST = 0x8588;
inline constexpr size_t kPeerOperAddress = 4, kPeerOperRefTime = 20, kPeerOperIdentifier = 132;
inline constexpr size_t kPeerOperTextBytes = 50;
inline constexpr uint32_t kPeerOperBytes = 192;

// ---------------------------------------------------------------------------
// To the manager

inline constexpr ose::SIGSELECT NTP_REQUEST_CONFIG = 0x858A;  // +4 0 (8 bytes)
// +8 drift (s/s), +16 the offset still to amortise (s), both 64-bit IEEE
// doubles, +24 the clock's rate (ns per s); 32 bytes.
inline constexpr ose::SIGSELECT NTP_NEW_DRIFT = 0x855C;
inline constexpr size_t kDriftDrift = 8, kDriftOffset = 16, kDriftRate = 24;
inline constexpr uint32_t kDriftBytes = 32;
// +4 the code (below), +8 a text, NUL-terminated (may be empty).
inline constexpr ose::SIGSELECT NTP_NOTIFY = 0x855D;
inline constexpr size_t kNotifyCode = 4, kNotifyText = 8;
inline constexpr uint32_t NTP_NOTIFY_CLOCK_SET = 1;  // text: old time "->" new time
inline constexpr uint32_t NTP_NOTIFY_UNSYNCHRONISED = 2;
inline constexpr uint32_t NTP_NOTIFY_SYNCHRONISED = 3;
inline constexpr uint32_t NTP_NOTIFY_NO_SYSTEM_PEER = 4;
inline constexpr uint32_t NTP_NOTIFY_NEW_SYSTEM_PEER = 5;  // text: its path or dotted address

// ---------------------------------------------------------------------------
// Internal, and between the NTP services of the boards

inline constexpr ose::SIGSELECT NTP_HUNT = 0x858E;    // hunt signal of "ose_ns"
inline constexpr ose::SIGSELECT NTP_ATTACH = 0x858F;  // attach signal on "ose_ns"
inline constexpr ose::SIGSELECT NTP_TIC = 0x8590;     // the handler's tick

// Over the link handler: +4 the 80 packet bytes (the 48-byte header, zeros),
// +84 the sender's own name, NUL-terminated.
inline constexpr ose::SIGSELECT NTP_LNH_PACKET = 0x8591;
inline constexpr size_t kLnhPacket = 4, kLnhSender = 84;

// The form every received packet reaches the protocol in: +4 the 80 packet
// bytes as received (zero-filled), +84 local receive timestamp (NTP), +92
// length, +96 the 16-byte source address (UDP), +112 the source name,
// NUL-terminated (empty for UDP).
inline constexpr ose::SIGSELECT NTP_RECEIVE_PACKET = 0x8592;
inline constexpr size_t kRxPacket = 4, kRxTime = 84, kRxLength = 92, kRxSource = 96, kRxName = 112;
inline constexpr uint32_t kRxBytes = 116;

inline constexpr uint32_t kPacketArea = 80;  // packet bytes a packet signal carries

// ---------------------------------------------------------------------------
// Result codes (word 1 of the replies)

inline constexpr uint32_t NTP_OK = 0xA000;
inline constexpr uint32_t NTP_NOT_FOUND = 0xA001;
inline constexpr uint32_t NTP_BAD_KEY = 0xA002;
inline constexpr uint32_t NTP_BAD_POLL = 0xA003;
inline constexpr uint32_t NTP_BAD_VERSION = 0xA004;
inline constexpr uint32_t NTP_NO_MEMORY = 0xA005;
inline constexpr uint32_t NTP_NO_SOCKET = 0xA00C;
inline constexpr uint32_t NTP_GROUP_FAILED = 0xA00D;
inline constexpr uint32_t NTP_BAD_STRATUM = 0xA00E;

// Parameter bits (NTP_SET_PARAMETERS_REQUEST).
inline constexpr uint32_t NTP_PARAM_DISCIPLINE = 0x01;      // offsets are applied to the system clock
inline constexpr uint32_t NTP_PARAM_ALLOW_PANIC = 0x02;     // offsets above the panic limit are allowed
inline constexpr uint32_t NTP_PARAM_ALLOW_STEP = 0x04;      // a step once the step-out interval passed
inline constexpr uint32_t NTP_PARAM_AUTH_REQUIRED = 0x08;   // packets create associations only when authentic
inline constexpr uint32_t NTP_PARAM_BCAST_CLIENT = 0x10;    // accept broadcasts, keep the socket open
inline constexpr uint32_t NTP_PARAM_KEEP_SOCKET = 0x20;     // keep the socket open at all times
inline constexpr uint32_t NTP_PARAM_FAST_START = 0x40;      // set the clock from the first usable reply
inline constexpr uint32_t NTP_PARAM_BCAST_ON_LOCAL = 0x80;  // broadcast also on the undisciplined local clock

// Time options (NTP_GLOBAL_CONFIG_REQUEST word 4).
inline constexpr uint32_t NTP_TIME_ALLOW_DISTANT = 0x01;    // keep candidates whose root distance is too large
inline constexpr uint32_t NTP_TIME_SMALL_STEPS = 0x02;      // each second's correction a small step, not a rate
inline constexpr uint32_t NTP_TIME_NO_STEPOUT_WAIT = 0x04;  // leave the frequency state before the step-out interval
inline constexpr uint32_t NTP_TIME_FAST_UPDATE = 0x08;      // a selection's offset goes straight to the adjustment
inline constexpr uint32_t NTP_TIME_WEIGHTED = 0x10;         // add the trend weight to each correction
inline constexpr uint32_t NTP_TIME_CLEAR_WEIGHTS = 0x20;    // clear the trend weights on a step

// The OS error codes of the service.
inline constexpr ose::OSERRCODE NTP_ERR_PANIC = 0xC30000;
inline constexpr ose::OSERRCODE NTP_ERR_NO_NAME_SERVER = 0xC30002;
inline constexpr ose::OSERRCODE NTP_ERR_NAME_REFUSED = 0xC30003;

// The name the manager is hunted by.
inline constexpr const char* kManagerName = "NTP:255.0";

}  // namespace ntpk
