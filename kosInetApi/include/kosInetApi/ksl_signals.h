// The socket requests between the socket client library and the socket
// service, as both sides read them.
//
// Every call is a request of its own number; the service answers in the same
// buffer under the same number. Words are big-endian:
//   +12 result (signed; reply)   +16 error number (reply, BSD numbering)
//   +20 the buffer's address as its sender saw it
//   +24 burst byte (sendto, write, recvfrom, read; 0 in all others; 2 a posted write)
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

// Between the socket service's processes: the server and a proxy watch each
// other with attaches of KSL_PROXY_ATTACH (12 bytes; +8 the application's
// pid on the server's attach, 0 on the proxy's); the server starts a proxy
// with KSL_PROXY_INIT (8 bytes), and a proxy whose application died says so
// with KSL_PROXY_CLEANUP (12 bytes, +8 the application's pid) before it ends.
// KSL_PROXY_RESUME is not produced: a proxy waits on its Linux socket.
inline constexpr ose::SIGSELECT KSL_PROXY_ATTACH = 0x1719;
inline constexpr ose::SIGSELECT KSL_PROXY_RESUME = 0x171A;
inline constexpr ose::SIGSELECT KSL_PROXY_INIT = 0x171B;
inline constexpr ose::SIGSELECT KSL_PROXY_CLEANUP = 0x171C;
inline constexpr size_t KSL_APP_PID = 8;

// Unasked, from a proxy to its application: input of a socket in
// asynchronous delivery, and its end of stream (228 bytes: +8 the
// descriptor, +12 the byte count, +24 up to 200 bytes). KSL_ASYNC_ERROR is
// never sent; a receiver takes it as an end of stream.
inline constexpr ose::SIGSELECT KSL_ASYNC_DATA = 0x171F;
inline constexpr ose::SIGSELECT KSL_ASYNC_ERROR = 0x1720;
inline constexpr ose::SIGSELECT KSL_ASYNC_EOF = 0x1721;
inline constexpr uint32_t KSL_ASYNC_BYTES = 228;
inline constexpr size_t KSL_ASYNC_FD = 8;
inline constexpr size_t KSL_ASYNC_COUNT = 12;
inline constexpr size_t KSL_ASYNC_DATA_AREA = 24;
inline constexpr uint32_t KSL_ASYNC_MAX_DATA = 200;

// The stack's signal n (1 to 31) to a socket's owner: KSL_UNIX_SIGNAL + n
// from the proxy to its application (8 bytes, +4 the byte 1), which sends it
// back once handled (utils/unixSignal).
inline constexpr ose::SIGSELECT KSL_UNIX_SIGNAL = 0x2F00;

// The options a proxy takes itself, at any level (setsockopt only; a 4-byte
// value in the caller's byte order): asynchronous delivery on (non-zero) or
// off, and the hand-over of a socket to the application whose pid is the
// value. Delivery on a listening socket is that of the sockets it accepts
// from then on: each comes with its input delivered from its first byte and
// without the signal-driven input (FIOASYNC) it would take from the
// listener, so that an accept needs no further requests for them.
inline constexpr uint32_t SO_ASYNC_DELIVERY = 0x400;
inline constexpr uint32_t SO_HANDOVER = 0x1009;

// The largest request the service takes in one signal (a 64 KiB send with
// its words): the signal classes of the service's block reach it, and a
// client never sends more in one request, whatever its own classes hold. A
// larger request would find no buffer in the service's block, and its
// caller would wait for an answer that never comes.
inline constexpr uint32_t KSL_LARGEST_REQUEST = 0x12000;
inline constexpr uint32_t ksl_service_sigsizes[] = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x2000, KSL_LARGEST_REQUEST,
                                                    0};

inline constexpr size_t KSL_RESULT = 12;
inline constexpr size_t KSL_ERRNO = 16;
inline constexpr size_t KSL_BASE = 20;
inline constexpr size_t KSL_BURST = 24;
// The burst byte of a write posted without waiting (ksl_write_post): the
// service answers it always, success too, keeping the byte, so that the
// library tells its answer from a reply waited for.
inline constexpr uint8_t KSL_POSTED = 2;
// The offset of argument `n` (0 to 6).
constexpr size_t ksl_arg(unsigned n) { return 28 + 8 * n; }

// The size of a call's request without its variable areas (the least a
// request or a reply of it holds); 0 for a number that is no call (0x1710
// and 0x1713 are none).
constexpr uint32_t ksl_fixed(ose::SIGSELECT number) {
  switch (number) {
    case KSL_CLOSE: return 36;
    case KSL_LISTEN: return 44;
    case KSL_SHUTDOWN: return 48;
    case KSL_SOCKET:
    case KSL_FCNTL: return 52;
    case KSL_BIND:
    case KSL_IOCTL:
    case KSL_WRITE:
    case KSL_READ:
    case KSL_RECVMSG:
    case KSL_SENDMSG: return 56;
    case KSL_ACCEPT:
    case KSL_CONNECT:
    case KSL_GETSOCKNAME:
    case KSL_GETPEERNAME: return 60;
    case KSL_SOCKETPAIR:
    case KSL_SETSOCKOPT: return 72;
    case KSL_GETSOCKOPT: return 76;
    case KSL_SENDTO:
    case KSL_RECVFROM: return 84;
    case KSL_SELECT: return 464;
    default: return 0;
  }
}

// The arguments of a call that are pointers: bit n for argument n. (The
// message header of recvmsg and sendmsg, argument 1, holds three more, and
// its vector one per entry.)
constexpr uint32_t ksl_pointers(ose::SIGSELECT number) {
  switch (number) {
    case KSL_BIND:
    case KSL_CONNECT:
    case KSL_WRITE:
    case KSL_READ:
    case KSL_RECVMSG:
    case KSL_SENDMSG: return 1u << 1;
    case KSL_ACCEPT:
    case KSL_GETSOCKNAME:
    case KSL_GETPEERNAME: return 1u << 1 | 1u << 2;
    case KSL_SOCKETPAIR: return 1u << 3;
    case KSL_IOCTL: return 1u << 2;
    case KSL_SELECT: return 0xFu << 1;
    case KSL_SENDTO: return 1u << 1 | 1u << 4;
    case KSL_RECVFROM: return 1u << 1 | 1u << 4 | 1u << 5;
    case KSL_GETSOCKOPT: return 1u << 3 | 1u << 4;
    case KSL_SETSOCKOPT: return 1u << 3;
    default: return 0;
  }
}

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
