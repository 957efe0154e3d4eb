// Socket options and control data: the BSD names and value layouts over
// Linux's.

#include "kit/bsdnet/options.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/bsdnet/bsd.h"
#include "ose/files.h"

namespace bsdnet {
namespace {

// How an option's value is laid out.
enum class Value {
  integer,  // an int
  flag,     // an int; reads as the option's own bit when on
  byte,     // one byte (an int's first byte is taken on a set)
  timeval,  // two 4-byte words here, Linux's struct timeval there
  error,    // an int holding an error number (read only)
  bytes,    // the same bytes on both sides, at least `least` of them
};

// One row ties a BSD level and name to the Linux pair and to the layout that decides the
// conversion. `least` is read for Value::bytes alone; the other layouts have fixed sizes.
struct Option {
  uint32_t level, name;
  int linux_level, linux_name;
  Value value;
  uint32_t least = 0;
};

constexpr uint32_t kSol = BSD_SOL_SOCKET;
// An option without a row is refused with ENOPROTOOPT by both calls. BSD_IP_RECVDSTADDR turns on
// IP_PKTINFO, whose control messages bsd_control then rewrites into the BSD form.
constexpr Option kOptions[] = {
    {kSol, BSD_SO_DEBUG, SOL_SOCKET, SO_DEBUG, Value::flag},
    {kSol, BSD_SO_ACCEPTCONN, SOL_SOCKET, SO_ACCEPTCONN, Value::flag},
    {kSol, BSD_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, Value::flag},
    {kSol, BSD_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, Value::flag},
    {kSol, BSD_SO_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, Value::flag},
    {kSol, BSD_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, Value::flag},
    {kSol, BSD_SO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, Value::flag},
    {kSol, BSD_SO_REUSEPORT, SOL_SOCKET, SO_REUSEPORT, Value::flag},
    {kSol, BSD_SO_LINGER, SOL_SOCKET, SO_LINGER, Value::bytes, sizeof(linger)},
    {kSol, BSD_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, Value::integer},
    {kSol, BSD_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, Value::integer},
    {kSol, BSD_SO_SNDLOWAT, SOL_SOCKET, SO_SNDLOWAT, Value::integer},
    {kSol, BSD_SO_RCVLOWAT, SOL_SOCKET, SO_RCVLOWAT, Value::integer},
    {kSol, BSD_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, Value::timeval},
    {kSol, BSD_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, Value::timeval},
    {kSol, BSD_SO_ERROR, SOL_SOCKET, SO_ERROR, Value::error},
    {kSol, BSD_SO_TYPE, SOL_SOCKET, SO_TYPE, Value::integer},
    {BSD_IPPROTO_IP, BSD_IP_OPTIONS, IPPROTO_IP, IP_OPTIONS, Value::bytes},
    {BSD_IPPROTO_IP, BSD_IP_HDRINCL, IPPROTO_IP, IP_HDRINCL, Value::integer},
    {BSD_IPPROTO_IP, BSD_IP_TOS, IPPROTO_IP, IP_TOS, Value::integer},
    {BSD_IPPROTO_IP, BSD_IP_TTL, IPPROTO_IP, IP_TTL, Value::integer},
    {BSD_IPPROTO_IP, BSD_IP_RECVDSTADDR, IPPROTO_IP, IP_PKTINFO, Value::integer},
    {BSD_IPPROTO_IP, BSD_IP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF, Value::bytes, sizeof(in_addr)},
    {BSD_IPPROTO_IP, BSD_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, Value::byte},
    {BSD_IPPROTO_IP, BSD_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP, Value::byte},
    {BSD_IPPROTO_IP, BSD_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP, Value::bytes, sizeof(ip_mreq)},
    {BSD_IPPROTO_IP, BSD_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP, Value::bytes, sizeof(ip_mreq)},
    {BSD_IPPROTO_TCP, BSD_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, Value::integer},
    {BSD_IPPROTO_TCP, BSD_TCP_MAXSEG, IPPROTO_TCP, TCP_MAXSEG, Value::integer},
    {BSD_IPPROTO_TCP, BSD_TCP_NOPUSH, IPPROTO_TCP, TCP_CORK, Value::integer},
};

// Level and name must both match, as names repeat between levels: 4 is BSD_SO_REUSEADDR,
// BSD_IP_TTL or BSD_TCP_NOPUSH, depending on the level.
const Option* find(uint32_t level, uint32_t name) {
  for (const Option& o : kOptions)
    if (o.level == level && o.name == name) return &o;
  return nullptr;
}

// The room a value of the option takes at the least.
uint32_t least(const Option& o) {
  switch (o.value) {
    case Value::byte: return 1;
    case Value::timeval: return 8;
    // 0 for BSD_IP_OPTIONS, the one option here that may be set with an empty value.
    case Value::bytes: return o.least;
    default: return sizeof(int32_t);
  }
}

// To be called right after the failing call, before another one can overwrite errno.
int linux_failure() { return ose::bsd_errno(errno); }

// Copies instead of casting, since the caller's bytes need not be aligned for an int. The byte
// order stays as it is.
int32_t native32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Copies the option's value out: at most `room` bytes of `size`.
uint32_t copy_out(const void* value, uint32_t size, uint8_t* out, uint32_t room) {
  const uint32_t n = std::min(size, room);
  std::memcpy(out, value, n);
  return n;
}

}  // namespace

int bsd_setsockopt(int fd, uint32_t level, uint32_t name, const uint8_t* value, uint32_t length, uint32_t* sendSource) {
  // Answered before the lookup because the table has no row for it: without sendSource the code
  // falls through to find() and ends in ENOPROTOOPT. `fd` is not used.
  if (level == uint32_t(BSD_IPPROTO_IP) && name == uint32_t(BSD_IP_SENDSRCADDR) && sendSource) {
    if (length < 4 || !value) return ose::BSD_EINVAL;
    std::memcpy(sendSource, value, 4);
    return 0;
  }
  const Option* o = find(level, name);
  if (!o) return ose::BSD_ENOPROTOOPT;
  // The SO_ERROR row is there for bsd_getsockopt; a set stops here.
  if (o->value == Value::error) return ose::BSD_ENOPROTOOPT;
  // After this check the value holds at least the bytes its layout reads. A null value gets
  // through only with length 0, and so only for BSD_IP_OPTIONS.
  if (length < least(*o) || (length && !value)) return ose::BSD_EINVAL;
  int rc;
  switch (o->value) {
    case Value::byte: {
      const unsigned char byte = value[0];
      rc = ::setsockopt(fd, o->linux_level, o->linux_name, &byte, 1);
      break;
    }
    case Value::timeval: {
      // The caller's 8 bytes become the wider Linux struct: the words 3 and 200000 make 3.2
      // seconds. The size handed on is the struct's, not the caller's.
      const timeval tv{native32(value), native32(value + 4)};
      rc = ::setsockopt(fd, o->linux_level, o->linux_name, &tv, sizeof tv);
      break;
    }
    case Value::bytes: rc = ::setsockopt(fd, o->linux_level, o->linux_name, value, length); break;
    // Integers and flags: the first four bytes count, and what a longer value holds beyond them is
    // ignored.
    default: {
      const int v = native32(value);
      rc = ::setsockopt(fd, o->linux_level, o->linux_name, &v, sizeof v);
    }
  }
  return rc < 0 ? linux_failure() : 0;
}

int bsd_getsockopt(int fd, uint32_t level, uint32_t name, uint8_t* value, uint32_t* length) {
  const Option* o = find(level, name);
  if (!o) return ose::BSD_ENOPROTOOPT;
  // Linux writes here first, never straight into the caller's buffer, because its value may be
  // larger than the room or need converting.
  uint8_t linux_value[64] = {};
  socklen_t got = sizeof linux_value;
  if (::getsockopt(fd, o->linux_level, o->linux_name, linux_value, &got) < 0) return linux_failure();
  // A null value counts as no room: *length is then not read, and comes back as 0.
  const uint32_t room = value ? *length : 0;
  int32_t v = 0;
  if (got >= sizeof(int)) std::memcpy(&v, linux_value, sizeof(int));
  switch (o->value) {
    case Value::byte: {
      // Linux may answer a one-byte option with an int or with a single byte; the caller gets one
      // byte either way.
      const uint8_t byte = got >= sizeof(int) ? uint8_t(v) : linux_value[0];
      *length = copy_out(&byte, 1, value, room);
      return 0;
    }
    case Value::timeval: {
      timeval tv;
      std::memcpy(&tv, linux_value, sizeof tv);
      const int32_t words[2] = {int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
      *length = copy_out(words, sizeof words, value, room);
      return 0;
    }
    case Value::bytes: *length = copy_out(linux_value, got, value, room); return 0;
    // Linux reports 1 for a flag that is on, and the BSD bit replaces it: BSD_SO_KEEPALIVE reads
    // as 8.
    case Value::flag: v = v ? int32_t(o->name) : 0; break;
    // 0 means no pending error and skips the conversion. Linux clears the error as it is read, so
    // a second read gives 0.
    case Value::error: v = v ? ose::bsd_errno(v) : 0; break;
    default: break;
  }
  *length = copy_out(&v, sizeof v, value, room);
  return 0;
}

void bsd_send_from(msghdr& m, uint32_t source, uint8_t (&control)[kSendSourceRoom]) {
  if (!source || m.msg_controllen) return;
  std::memset(control, 0, sizeof control);
  // `m` now points into the caller's buffer, which must therefore live until the send is done.
  // Both fields have to be set before CMSG_FIRSTHDR, which works from them.
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // The field Linux takes as the source address of a send. The interface index stays 0, so no
  // device is forced.
  info.ipi_spec_dst.s_addr = source;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

uint32_t bsd_control(const msghdr& received, uint8_t* out, uint32_t room, bool* truncated) {
  constexpr uint32_t kHeader = 12;  // length, level, type
  uint32_t used = 0;
  for (const cmsghdr* c = CMSG_FIRSTHDR(&received); c;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&received), const_cast<cmsghdr*>(c))) {
    // The room is checked before anything is written: with 8 bytes, 0 + 12 + 4 is too much and
    // `out` stays untouched. The loop goes on to the messages after it.
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO || used + kHeader + 4 > room) {
      *truncated = true;
      continue;
    }
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    // The length counts the header as well: 12 + 4 = 16, a multiple of 4, so the next message
    // starts aligned without padding.
    const uint32_t header[3] = {kHeader + 4, uint32_t(BSD_IPPROTO_IP), uint32_t(BSD_IP_RECVDSTADDR)};
    std::memcpy(out + used, header, kHeader);
    std::memcpy(out + used + kHeader, &info.ipi_addr, 4);
    used += kHeader + 4;
  }
  // Covers what Linux itself had to cut. *truncated is set but never cleared in this function, so
  // the caller starts it at false.
  if (received.msg_flags & MSG_CTRUNC) *truncated = true;
  return used;
}

}  // namespace bsdnet
