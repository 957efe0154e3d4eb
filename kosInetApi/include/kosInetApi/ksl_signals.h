// The socket requests between the socket client library and the socket
// service, as both sides read them.
//
// Every call is a request of its own number; the service answers in the same
// buffer under the same number. Words are big-endian:
//   +12 result (signed; reply)   +16 error number (reply, BSD numbering)
//   +20 the buffer's address as its sender saw it
//   +24 burst byte (sendto, write, recvfrom, read; 0 in all others)
//   +28, +36, ... +76: the arguments, one word every 8 bytes
// A pointer argument points into the same buffer: the place it names is its
// value minus the word at +20, an offset that holds in any copy of the
// buffer. Each side checks that offset, and the length it reads or writes
// there, against the buffer's size before it touches the bytes
// (ksl_area). Opaque areas (addresses, data, option values, control data)
// carry the caller's bytes unchanged; the select sets and time-out and the
// ioctl argument are big-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace kosInetApi {

// The socket layer of a realm: its process name, and the service name it
// holds with the name service (utils/ezns.h), each followed by ":0.<realm>"
// (formatted "%s:%d.%d" with subscriber 0 and the realm).
inline constexpr const char* KSL_PROCESS_NAME = "kslSock";
inline constexpr const char* KSL_SERVICE_NAME = "kosInetSocketService";

inline constexpr ose::SIGSELECT KSL_ATTACH_SIG = 0x1700;  // the client's notice of the socket layer's death
inline constexpr ose::SIGSELECT KSL_HUNT_SIG = 0x1701;    // the client's asynchronous hunt (+8 its record)

inline constexpr ose::SIGSELECT KSL_SOCKET = 0x1702;
inline constexpr ose::SIGSELECT KSL_BIND = 0x1703;
inline constexpr ose::SIGSELECT KSL_LISTEN = 0x1704;
inline constexpr ose::SIGSELECT KSL_ACCEPT = 0x1705;
inline constexpr ose::SIGSELECT KSL_CONNECT = 0x1706;
inline constexpr ose::SIGSELECT KSL_SOCKETPAIR = 0x1707;
inline constexpr ose::SIGSELECT KSL_GETSOCKNAME = 0x1708;
inline constexpr ose::SIGSELECT KSL_GETPEERNAME = 0x1709;
inline constexpr ose::SIGSELECT KSL_FCNTL = 0x170A;
inline constexpr ose::SIGSELECT KSL_IOCTL = 0x170B;
inline constexpr ose::SIGSELECT KSL_SELECT = 0x170C;
inline constexpr ose::SIGSELECT KSL_SHUTDOWN = 0x170D;
inline constexpr ose::SIGSELECT KSL_CLOSE = 0x170E;
inline constexpr ose::SIGSELECT KSL_SENDTO = 0x170F;
inline constexpr ose::SIGSELECT KSL_WRITE = 0x1711;
inline constexpr ose::SIGSELECT KSL_RECVFROM = 0x1712;
inline constexpr ose::SIGSELECT KSL_READ = 0x1714;
inline constexpr ose::SIGSELECT KSL_GETSOCKOPT = 0x1715;
inline constexpr ose::SIGSELECT KSL_SETSOCKOPT = 0x1716;
inline constexpr ose::SIGSELECT KSL_RECVMSG = 0x1717;
inline constexpr ose::SIGSELECT KSL_SENDMSG = 0x1718;

inline constexpr size_t KSL_RESULT = 12;
inline constexpr size_t KSL_ERRNO = 16;
inline constexpr size_t KSL_BASE = 20;
inline constexpr size_t KSL_BURST = 24;
// The offset of argument `n` (0 to 6).
constexpr size_t ksl_arg(unsigned n) { return 28 + 8 * n; }

// Fixed layouts (the sizes without their variable areas).
inline constexpr uint32_t KSL_SELECT_BYTES = 464;
inline constexpr size_t KSL_SELECT_SETS = 68;  // read, write and exception sets follow each other
inline constexpr uint32_t KSL_FD_SET_BYTES = 128;
inline constexpr size_t KSL_SELECT_TIMEOUT = 452;  // seconds, microseconds
inline constexpr uint32_t KSL_MSGHDR_BYTES = 28;   // name, namelen, iov, iovlen, control, controllen, flags
inline constexpr uint32_t KSL_IOVEC_BYTES = 8;     // base, length

// The bytes that pointer argument `n` names in the buffer, `length` of them:
// true with *area pointing there, or with *area null for a pointer left 0;
// false when they do not lie within the buffer's `size` bytes.
bool ksl_area(ose::SIGNAL* sig, uint32_t size, unsigned n, uint32_t length, uint8_t** area);

// As ksl_area for a pointer word at any offset (the pointers inside a
// recvmsg header copy).
bool ksl_area_at(ose::SIGNAL* sig, uint32_t size, size_t word, uint32_t length, uint8_t** area);

}  // namespace kosInetApi
