// The numbers of the BSD socket interface, as the system's callers pass
// them, and their Linux counterparts.
//
// The system was written for a BSD stack: its socket calls carry BSD address
// families, option names, message and file flags and ioctl commands, and
// expect BSD error numbers (ose::bsd_errno of ose/files.h). The stack under
// them is Linux's; this is where one numbering meets the other. Callable
// anywhere (no kernel call is made).
#pragma once

#include <cstdint>

namespace bsdnet {

// Address families, socket types and protocols.
inline constexpr int BSD_AF_UNSPEC = 0;
inline constexpr int BSD_AF_UNIX = 1;
inline constexpr int BSD_AF_INET = 2;
inline constexpr int BSD_AF_ROUTE = 17;
inline constexpr int BSD_SOCK_STREAM = 1;
inline constexpr int BSD_SOCK_DGRAM = 2;
inline constexpr int BSD_SOCK_RAW = 3;
inline constexpr int BSD_IPPROTO_IP = 0;
inline constexpr int BSD_IPPROTO_ICMP = 1;
inline constexpr int BSD_IPPROTO_TCP = 6;
inline constexpr int BSD_IPPROTO_UDP = 17;
inline constexpr int BSD_IPPROTO_RAW = 255;

// Option levels and names. The socket level's flag options report their
// own bit when they are on, as BSD does.
inline constexpr int BSD_SOL_SOCKET = 0xFFFF;
inline constexpr int BSD_SO_DEBUG = 0x1;
inline constexpr int BSD_SO_ACCEPTCONN = 0x2;
inline constexpr int BSD_SO_REUSEADDR = 0x4;
inline constexpr int BSD_SO_KEEPALIVE = 0x8;
inline constexpr int BSD_SO_DONTROUTE = 0x10;
inline constexpr int BSD_SO_BROADCAST = 0x20;
inline constexpr int BSD_SO_USELOOPBACK = 0x40;
inline constexpr int BSD_SO_LINGER = 0x80;
inline constexpr int BSD_SO_OOBINLINE = 0x100;
inline constexpr int BSD_SO_REUSEPORT = 0x200;
inline constexpr int BSD_SO_TIMESTAMP = 0x400;
inline constexpr int BSD_SO_SNDBUF = 0x1001;
inline constexpr int BSD_SO_RCVBUF = 0x1002;
inline constexpr int BSD_SO_SNDLOWAT = 0x1003;
inline constexpr int BSD_SO_RCVLOWAT = 0x1004;
inline constexpr int BSD_SO_SNDTIMEO = 0x1005;
inline constexpr int BSD_SO_RCVTIMEO = 0x1006;
inline constexpr int BSD_SO_ERROR = 0x1007;
inline constexpr int BSD_SO_TYPE = 0x1008;
inline constexpr int BSD_IP_OPTIONS = 1;
inline constexpr int BSD_IP_HDRINCL = 2;
inline constexpr int BSD_IP_TOS = 3;
inline constexpr int BSD_IP_TTL = 4;
inline constexpr int BSD_IP_RECVDSTADDR = 7;
// The socket service's own: the source address of the datagrams the socket
// sends from then on (4 bytes, network order; 0: the socket's own again).
inline constexpr int BSD_IP_SENDSRCADDR = 70;
inline constexpr int BSD_IP_MULTICAST_IF = 9;
inline constexpr int BSD_IP_MULTICAST_TTL = 10;
inline constexpr int BSD_IP_MULTICAST_LOOP = 11;
inline constexpr int BSD_IP_ADD_MEMBERSHIP = 12;
inline constexpr int BSD_IP_DROP_MEMBERSHIP = 13;
inline constexpr int BSD_TCP_NODELAY = 1;
inline constexpr int BSD_TCP_MAXSEG = 2;
inline constexpr int BSD_TCP_NOPUSH = 4;

// Message flags of send and receive calls.
inline constexpr int BSD_MSG_OOB = 0x1;
inline constexpr int BSD_MSG_PEEK = 0x2;
inline constexpr int BSD_MSG_DONTROUTE = 0x4;
inline constexpr int BSD_MSG_EOR = 0x8;
inline constexpr int BSD_MSG_TRUNC = 0x10;
inline constexpr int BSD_MSG_CTRUNC = 0x20;
inline constexpr int BSD_MSG_WAITALL = 0x40;
inline constexpr int BSD_MSG_DONTWAIT = 0x80;

// fcntl commands and the flags they read and set.
inline constexpr int BSD_F_DUPFD = 0;
inline constexpr int BSD_F_GETFD = 1;
inline constexpr int BSD_F_SETFD = 2;
inline constexpr int BSD_F_GETFL = 3;
inline constexpr int BSD_F_SETFL = 4;
inline constexpr int BSD_F_GETOWN = 5;
inline constexpr int BSD_F_SETOWN = 6;
inline constexpr int BSD_FD_CLOEXEC = 0x1;
inline constexpr int BSD_O_RDWR = 0x2;
inline constexpr int BSD_O_NONBLOCK = 0x4;
inline constexpr int BSD_O_ASYNC = 0x40;

// ioctl commands: the top bits say whether the 4-byte argument goes in
// (0x80000000), comes back (0x40000000) or neither (0x20000000).
inline constexpr uint32_t BSD_IOC_IN = 0x80000000;
inline constexpr uint32_t BSD_IOC_OUT = 0x40000000;
inline constexpr uint32_t BSD_FIOCLEX = 0x20006601;
inline constexpr uint32_t BSD_FIONCLEX = 0x20006602;
inline constexpr uint32_t BSD_FIONREAD = 0x4004667F;
inline constexpr uint32_t BSD_FIONBIO = 0x8004667E;
inline constexpr uint32_t BSD_FIOASYNC = 0x8004667D;
inline constexpr uint32_t BSD_FIOSETOWN = 0x8004667C;
inline constexpr uint32_t BSD_FIOGETOWN = 0x4004667B;
inline constexpr uint32_t BSD_SIOCATMARK = 0x40047307;
inline constexpr uint32_t BSD_SIOCSPGRP = 0x80047308;
inline constexpr uint32_t BSD_SIOCGPGRP = 0x40047309;

inline constexpr int BSD_SHUT_RD = 0;
inline constexpr int BSD_SHUT_WR = 1;
inline constexpr int BSD_SHUT_RDWR = 2;

// The Linux flags of a send or receive; BSD flags Linux has no use for are
// left out. Linux's own MSG_NOSIGNAL is always added: a send that meets a
// closed connection fails with EPIPE, and the caller posts the BSD signal.
int linux_msg_flags(uint32_t bsd);

// The BSD flags a Linux receive reported (msg_flags of recvmsg).
uint32_t bsd_msg_flags(int linux_flags);

}  // namespace bsdnet
