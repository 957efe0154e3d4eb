// The stack's socket calls, made by a proxy for its application on its
// process record, with BSD numbers, flags and layouts (kit/bsdnet).
//
// Each returns 0 or a BSD error number and leaves its result in p->result
// (the new descriptor, the byte count, the count of ready descriptors, the
// fcntl value; 0 for the others). Areas are the caller's, checked already:
// a pointer given holds the length given. A call that waits (a socket
// without O_NONBLOCK, a send or receive without MSG_DONTWAIT) waits as
// bsdPendProc does: a death notice ends it with EINTR (4), and a receive or
// send time-out (SO_RCVTIMEO, SO_SNDTIMEO) with EAGAIN (35).
#pragma once

#include <cstdint>

#include "bsdsocket/init/bsd_proc.h"

namespace bsdsocket {

// Sockets of the Internet domain only, as the stack has no other: another
// domain gives EPROTONOSUPPORT (43).
int bsd_socket(BsdProc* p, int domain, int type, int protocol);
int bsd_bind(BsdProc* p, int s, const uint8_t* name, uint32_t namelen);
int bsd_listen(BsdProc* p, int s, int backlog);
// With `name`, the peer's address goes there, *namelen of it at most, and
// *namelen says how much.
int bsd_accept(BsdProc* p, int s, uint8_t* name, uint32_t* namelen);
// `route_to`: the next hop the connection's datagrams take (0: the route's).
int bsd_connect(BsdProc* p, int s, const uint8_t* name, uint32_t namelen, uint32_t route_to);
// The stack's Internet protocols cannot be paired: EOPNOTSUPP (45).
int bsd_socketpair(BsdProc* p, int domain, int type, int protocol, int sv[2]);
int bsd_getsockname(BsdProc* p, int s, uint8_t* name, uint32_t* namelen);
int bsd_getpeername(BsdProc* p, int s, uint8_t* name, uint32_t* namelen);
int bsd_fcntl(BsdProc* p, int fd, int cmd, int32_t arg);
// `data`: the command's 4-byte argument, a big-endian word, in and out.
int bsd_ioctl(BsdProc* p, int fd, uint32_t cmd, uint8_t* data);
// Sets of 128 bytes (null: absent); `timeout` two big-endian words
// (seconds, microseconds), null to wait without limit. nd at most 1024.
int bsd_select(BsdProc* p, int nd, uint8_t* in, uint8_t* out, uint8_t* ex, const uint8_t* timeout);
int bsd_shutdown(BsdProc* p, int s, int how);
int bsd_close(BsdProc* p, int fd);

// A message of sendmsg or recvmsg: the address, the data areas, the control
// data. recvmsg sets each area's length to the bytes it received, the
// address's and the control data's to theirs, and the flags.
struct BsdArea {
  uint8_t* base;
  uint32_t length;
};
struct BsdMsg {
  uint8_t* name;
  uint32_t namelen;
  BsdArea* iov;
  uint32_t iovlen;
  uint8_t* control;
  uint32_t controllen;
  int flags;
};

// To the empty address (0.0.0.0, port 0), or none, a send goes on the
// socket's connection.
int bsd_sendto(BsdProc* p, int s, const uint8_t* data, uint32_t len, int flags, const uint8_t* to, uint32_t tolen,
               uint32_t route_to);
int bsd_write(BsdProc* p, int fd, const uint8_t* data, uint32_t len);
// With `from`, the sender's address goes there (as bsd_accept's does);
// *fromlen is 0 when the socket has none to give (a stream).
int bsd_recvfrom(BsdProc* p, int s, uint8_t* data, uint32_t len, int flags, uint8_t* from, uint32_t* fromlen);
int bsd_read(BsdProc* p, int fd, uint8_t* data, uint32_t len);
int bsd_getsockopt(BsdProc* p, int s, uint32_t level, uint32_t name, uint8_t* value, uint32_t* length);
int bsd_setsockopt(BsdProc* p, int s, uint32_t level, uint32_t name, const uint8_t* value, uint32_t length);
int bsd_recvmsg(BsdProc* p, int s, BsdMsg* msg, int flags);
int bsd_sendmsg(BsdProc* p, int s, const BsdMsg* msg, int flags);

}  // namespace bsdsocket
