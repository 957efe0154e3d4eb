// The socket client library: BSD-style sockets for every process of the
// system, served by the socket service.
//
// Each call becomes a request signal to the socket-layer process of the
// caller's realm (kosInetApi/ksl_signals.h), which performs it on the
// network stack and answers in the same buffer. The library keeps one
// client record per process (in its pointer variable "KOS_INET_ENV"), finds
// the socket layer, watches it with an attach, and turns its death into the
// error number 4 (EINTR).
//
// The socket layer is hunted as "kslSock:0.<realm>", unless the record has a
// name-service client (ksl_Init makes one) and the process's text variable
// "USE_LOCAL" (else its block's) is "0": then it is the process that holds
// the realm's service name "kosInetSocketService:0.<realm>" (utils/ezns.h),
// found wherever in the system it runs.
//
// Every call exists in two forms: ksl_<call> works on the process's record,
// finding or making it first (and searching the socket layer when none is
// known); ksl_env_<call> takes a record. Results follow the BSD calls: the
// call's result, or -1 with the error number (ksl_errno, BSD numbering) set.
// The library itself sets 0, 4 (no socket layer, it died, an unexpected or
// malformed reply, an unsupported fcntl or ioctl request) and 22 (EINVAL: bad
// arguments); every other number comes from the socket service. Only the
// socket layer's own replies are taken, and everything copied back is bounded
// by the caller's lengths and the reply's size.
//
// A call blocks its process until the reply arrives. With a waiting
// dispatcher (ksl_Init) the process meanwhile hands the signals of its list
// to that dispatcher. Records belong to their process; there are no locks.
#pragma once

#include <array>
#include <cstdint>

#include "kit/bsdnet/bsd.h"
#include "kit/bsdnet/fd_set.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace kosInetApi {

// BSD numbers that callers pass (kit/bsdnet/bsd.h has them all).
using bsdnet::BSD_AF_INET;
using bsdnet::BSD_AF_UNIX;
using bsdnet::BSD_F_DUPFD;
using bsdnet::BSD_F_GETFD;
using bsdnet::BSD_F_GETFL;
using bsdnet::BSD_F_GETOWN;
using bsdnet::BSD_F_SETFD;
using bsdnet::BSD_F_SETFL;
using bsdnet::BSD_F_SETOWN;
using bsdnet::BSD_FIOASYNC;
using bsdnet::BSD_FIONBIO;
using bsdnet::BSD_FIONREAD;
using bsdnet::BSD_FIOSETOWN;
using bsdnet::BSD_IPPROTO_TCP;
using bsdnet::BSD_IPPROTO_UDP;
using bsdnet::BSD_MSG_DONTWAIT;
using bsdnet::BSD_MSG_OOB;
using bsdnet::BSD_MSG_PEEK;
using bsdnet::BSD_MSG_WAITALL;
using bsdnet::BSD_O_NONBLOCK;
using bsdnet::BSD_SHUT_RD;
using bsdnet::BSD_SHUT_RDWR;
using bsdnet::BSD_SHUT_WR;
using bsdnet::BSD_SO_BROADCAST;
using bsdnet::BSD_SO_ERROR;
using bsdnet::BSD_SO_KEEPALIVE;
using bsdnet::BSD_SO_RCVBUF;
using bsdnet::BSD_SO_RCVTIMEO;
using bsdnet::BSD_SO_REUSEADDR;
using bsdnet::BSD_SO_REUSEPORT;
using bsdnet::BSD_SO_SNDBUF;
using bsdnet::BSD_SO_TYPE;
using bsdnet::BSD_SOCK_DGRAM;
using bsdnet::BSD_SOCK_STREAM;
using bsdnet::BSD_SOL_SOCKET;
using bsdnet::BSD_TCP_NODELAY;
// The error of a datagram, or of a request built by a caller, larger than
// one signal of the caller's pool.
using ose::BSD_EMSGSIZE;

// An IPv4 socket address is 16 bytes: length, family (2), port and address
// in network order, zeros.
inline constexpr int KSL_SOCKADDR_IN_BYTES = 16;
using ksl_sockaddr = std::array<uint8_t, KSL_SOCKADDR_IN_BYTES>;
inline ksl_sockaddr ksl_sockaddr_in(uint32_t address, uint16_t port) {
  ksl_sockaddr a{};
  a[0] = KSL_SOCKADDR_IN_BYTES;
  a[1] = uint8_t(bsdnet::BSD_AF_INET);
  ose::put16(a.data(), 2, port);
  ose::put32(a.data(), 4, address);
  return a;
}

// A descriptor set of select: 1024 descriptors, bit n % 32 of big-endian
// word n / 32.
struct ksl_fd_set {
  uint8_t bits[128];
};
inline void KSL_FD_ZERO(ksl_fd_set* set) { *set = {}; }
inline void KSL_FD_SET(int fd, ksl_fd_set* set) { bsdnet::bsd_fd_set(set->bits, fd); }
inline void KSL_FD_CLR(int fd, ksl_fd_set* set) { bsdnet::bsd_fd_clr(set->bits, fd); }
inline bool KSL_FD_ISSET(int fd, const ksl_fd_set* set) { return bsdnet::bsd_fd_isset(set->bits, fd); }

struct ksl_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct ksl_iovec {
  void* iov_base;
  uint32_t iov_len;
};

struct ksl_msghdr {
  void* msg_name;
  uint32_t msg_namelen;
  ksl_iovec* msg_iov;
  uint32_t msg_iovlen;
  void* msg_control;
  uint32_t msg_controllen;
  int32_t msg_flags;
};

// The client record.
struct ksl_env_t;
using ksl_callback = void (*)(void* argument);

// ---------------------------------------------------------------------------
// Set-up

// Makes or refreshes the process's record (its explicit flag cleared), sets
// the process's VAZI_REALM pointer to `realm` when `setRealm`, makes the
// record's name-service client on `dispatcher`, registers the library's
// handlers (0x1700, 0x1701) there, keeps the callbacks that are given, and
// searches the socket layer:
//   - without a found callback now: `maxHuntTime` one-second retries of the
//     hunt (-1 for ever, 0 none), or as many seconds of serving the
//     name-service client (its signals go to `dispatcher`);
//   - with a found callback, asynchronously: the callback runs when the
//     dispatcher hands the library the hunt's answer or the name service's
//     news of the service.
// `died` runs whenever the socket layer is lost. With `signals` ({n, s1..sn})
// the calls wait for their replies through `dispatcher`, which gets the
// listed signals that arrive meanwhile. `burst` sets the burst flag last.
// Results: 0; 1 no dispatcher; 3 the name-service client cannot be made; 4
// the handlers cannot be registered; 5 no socket layer found and no found
// callback.
uint32_t ksl_Init(utils::Dispatcher* dispatcher, bool setRealm, uint32_t realm, uint8_t burst, ksl_callback died,
                  void* diedArg, int32_t maxHuntTime, ksl_callback found, void* foundArg,
                  const ose::SIGSELECT* signals);

// As ksl_Init for a record of the caller's own, stored in *record, which
// becomes the process's record as well (explicit: its calls wait for
// replies from the socket layer only). Results: 2 record is null; 0 at once
// when *record is set already; 3 no dispatcher; else as ksl_Init.
uint32_t ksl_env_Init(utils::Dispatcher* dispatcher, bool setRealm, uint32_t realm, uint8_t burst, ksl_callback died,
                      void* diedArg, int32_t maxHuntTime, ksl_env_t** record, ksl_callback found, void* foundArg,
                      const ose::SIGSELECT* signals);

// Forget the record: destroys its name-service client, removes the handlers,
// detaches from the socket layer, clears the process's record when it is
// this one and frees the record. Results: 0; 1 no dispatcher; 2 no record
// (env form); 6 the process has no record; 3 the name-service client cannot
// be destroyed (it is gone nonetheless); 4 the handlers cannot be removed.
uint32_t ksl_Cleanup(utils::Dispatcher* dispatcher);
uint32_t ksl_env_Cleanup(ksl_env_t* record, utils::Dispatcher* dispatcher);

// The process's record: found, or made (searching without limit), and the
// socket layer searched when none is known. Null when no record can be made.
ksl_env_t* kosInetSockGetEnv();

// The handlers of the dispatcher map: the socket layer's death notice and
// the asynchronous hunt's answer. 1 when taken.
int kosInetSockAttachSock(ose::SIGNAL* sig, uint32_t user);
int kosInetSockHuntSock(ose::SIGNAL* sig, uint32_t user);

// The calling process's error number.
int* ksl_errno();

// The address (first byte in the most significant) as "a.b.c.d", in a text
// shared by the module (the next call overwrites it); sets the error number 0.
const char* ksl_ntoa(uint32_t address);

// utils::charToIpAddr of the text; sets the error number 0.
uint32_t ksl_inet_addr(const char* text);

// The process record's burst flag; 0 (and a debug line) without a record.
uint8_t kosInetSockGetBurstMode();
void kosInetSockSetBurstMode(uint8_t burst);

// ---------------------------------------------------------------------------
// Calls (plain form, then the form on a record)

int ksl_socket(int domain, int type, int protocol);
int ksl_bind(int s, const void* name, int namelen);
int ksl_listen(int s, int backlog);
int ksl_accept(int s, void* addr, int* addrlen);
int ksl_connect(int s, const void* name, int namelen);
int ksl_connect_routeto(int s, const void* name, int namelen, uint32_t routeTo);
int ksl_socketpair(int domain, int type, int protocol, int sv[2]);
int ksl_getsockname(int s, void* name, int* namelen);
int ksl_getpeername(int s, void* name, int* namelen);
int ksl_fcntl(int fd, int cmd, int arg = 0);
// Input requests FIONBIO and FIOASYNC take a pointer to a 32-bit value,
// FIOSETOWN the value; output requests (at most 4 bytes) a pointer per word,
// then per remaining byte. Other requests fail with 4.
int ksl_ioctl(int fd, uint32_t request, ...);
int ksl_select(int nfds, ksl_fd_set* readfds, ksl_fd_set* writefds, ksl_fd_set* exceptfds, const ksl_timeval* timeout);
int ksl_shutdown(int s, int how);
int ksl_close(int fd);
int ksl_sendto(int s, const void* data, int length, int flags, const void* to, int tolen);
int ksl_sendto_routeto(int s, const void* data, int length, int flags, const void* to, int tolen, uint32_t routeTo);
int ksl_send(int s, const void* data, int length, int flags);
int ksl_send_routeto(int s, const void* data, int length, int flags, uint32_t routeTo);
int ksl_write(int fd, const void* data, int length);
int ksl_recvfrom(int s, void* buffer, int length, int flags, void* from, int* fromlen);
int ksl_recv(int s, void* buffer, int length, int flags);
int ksl_read(int fd, void* buffer, int length);
int ksl_getsockopt(int s, int level, int optname, void* optval, int* optlen);
int ksl_setsockopt(int s, int level, int optname, const void* optval, int optlen);
int ksl_recvmsg(int s, ksl_msghdr* msg, int flags);
int ksl_sendmsg(int s, const ksl_msghdr* msg, int flags);

int ksl_env_socket(ksl_env_t* env, int domain, int type, int protocol);
int ksl_env_bind(ksl_env_t* env, int s, const void* name, int namelen);
int ksl_env_listen(ksl_env_t* env, int s, int backlog);
int ksl_env_accept(ksl_env_t* env, int s, void* addr, int* addrlen);
int ksl_env_connect(ksl_env_t* env, int s, const void* name, int namelen);
int ksl_env_connect_routeto(ksl_env_t* env, int s, const void* name, int namelen, uint32_t routeTo);
int ksl_env_socketpair(ksl_env_t* env, int domain, int type, int protocol, int sv[2]);
int ksl_env_getsockname(ksl_env_t* env, int s, void* name, int* namelen);
int ksl_env_getpeername(ksl_env_t* env, int s, void* name, int* namelen);
int ksl_env_fcntl(ksl_env_t* env, int fd, int cmd, int value = 0);
int ksl_env_ioctl(ksl_env_t* env, int fd, uint32_t request, ...);
int ksl_env_select(ksl_env_t* env, int nfds, ksl_fd_set* readfds, ksl_fd_set* writefds, ksl_fd_set* exceptfds,
                   const ksl_timeval* timeout);
int ksl_env_shutdown(ksl_env_t* env, int s, int how);
int ksl_env_close(ksl_env_t* env, int fd);
int ksl_env_sendto(ksl_env_t* env, int s, const void* data, int length, int flags, const void* to, int tolen);
int ksl_env_sendto_routeto(ksl_env_t* env, int s, const void* data, int length, int flags, const void* to, int tolen,
                           uint32_t routeTo);
int ksl_env_send(ksl_env_t* env, int s, const void* data, int length, int flags);
int ksl_env_send_routeto(ksl_env_t* env, int s, const void* data, int length, int flags, uint32_t routeTo);
int ksl_env_write(ksl_env_t* env, int fd, const void* data, int length);
int ksl_env_recvfrom(ksl_env_t* env, int s, void* buffer, int length, int flags, void* from, int* fromlen);
int ksl_env_recv(ksl_env_t* env, int s, void* buffer, int length, int flags);
int ksl_env_read(ksl_env_t* env, int fd, void* buffer, int length);
int ksl_env_getsockopt(ksl_env_t* env, int s, int level, int optname, void* optval, int* optlen);
int ksl_env_setsockopt(ksl_env_t* env, int s, int level, int optname, const void* optval, int optlen);
int ksl_env_recvmsg(ksl_env_t* env, int s, ksl_msghdr* msg, int flags);
int ksl_env_sendmsg(ksl_env_t* env, int s, const ksl_msghdr* msg, int flags);

// ---------------------------------------------------------------------------
// Writes posted without waiting: a caller with many sockets posts a write on
// each and goes on, and the socket layer takes them together. At most one is
// out per socket; a write larger than one request goes short (its count
// says how much went).

// Posts a write of `length` bytes of `data` (copied): 0; -1 with the error
// when it did not go (EBUSY one is out on the socket, ENOBUFS too many are
// out, an earlier send's error, error 4 without a socket layer).
int ksl_write_post(int fd, const void* data, int length);
int ksl_env_write_post(ksl_env_t* env, int fd, const void* data, int length);
// The posted write's answer: 1 once it came, with *result the write's (the
// count, or -1) and the error number its; 0 while it has not come; -1 with
// error 22 when none is out (or the socket layer was lost meanwhile).
int ksl_write_answer(int fd, int* result);
int ksl_env_write_answer(ksl_env_t* env, int fd, int* result);
// Whether `sig`, received by the caller itself, is a posted write's answer
// from its socket layer: then kept for ksl_write_answer; the caller frees it.
bool ksl_take_write_answer(ose::SIGNAL* sig);
bool ksl_env_take_write_answer(ksl_env_t* env, ose::SIGNAL* sig);

// ---------------------------------------------------------------------------
// Copy-free calls: the caller fills a request's data area, or reads a
// reply's, directly.

// Build a sendto request into *request and its data area into *data: 0; or
// -1 with error 22 and no signal when the length is not positive, the
// destination is missing or its length is not positive. The send forms go
// to the empty IPv4 address. ksl_write_alloc: length 0 gives 0 with error 0
// and no signal (*request unchanged), a negative one -1 with error 22.
int ksl_sendto_alloc(int s, int length, int flags, const void* to, int tolen, ose::SIGNAL** request, void** data);
int ksl_sendto_alloc_routeto(int s, int length, int flags, const void* to, int tolen, uint32_t routeTo,
                             ose::SIGNAL** request, void** data);
int ksl_send_alloc(int s, int length, int flags, ose::SIGNAL** request, void** data);
int ksl_send_alloc_routeto(int s, int length, int flags, uint32_t routeTo, ose::SIGNAL** request, void** data);
int ksl_write_alloc(int fd, int length, ose::SIGNAL** request, void** data);
int ksl_env_sendto_alloc(ksl_env_t* env, int s, int length, int flags, const void* to, int tolen, uint32_t routeTo,
                         ose::SIGNAL** request, void** data);
int ksl_env_write_alloc(ksl_env_t* env, int fd, int length, ose::SIGNAL** request, void** data);

// Send a prepared request and wait for its reply. The request belongs to
// the library from then on (*request is cleared), except when there is no
// socket layer (error 4): then it stays with the caller.
int ksl_sendto_nc(ose::SIGNAL** request);
int ksl_send_nc(ose::SIGNAL** request);
int ksl_write_nc(ose::SIGNAL** request);
int ksl_env_sendto_nc(ksl_env_t* env, ose::SIGNAL** request);
int ksl_env_write_nc(ksl_env_t* env, ose::SIGNAL** request);

// As recvfrom, recv and read, but the reply is handed to the caller in
// *reply (null when there is none), with the address of its data area in
// *data; the caller frees the reply.
int ksl_recvfrom_nc(int s, int length, int flags, void* from, int* fromlen, ose::SIGNAL** reply, void** data);
int ksl_recv_nc(int s, int length, int flags, ose::SIGNAL** reply, void** data);
int ksl_read_nc(int fd, int length, ose::SIGNAL** reply, void** data);
int ksl_env_recvfrom_nc(ksl_env_t* env, int s, int length, int flags, void* from, int* fromlen, ose::SIGNAL** reply,
                        void** data);
int ksl_env_recv_nc(ksl_env_t* env, int s, int length, int flags, ose::SIGNAL** reply, void** data);
int ksl_env_read_nc(ksl_env_t* env, int fd, int length, ose::SIGNAL** reply, void** data);

}  // namespace kosInetApi
