// Socket options and control data of the BSD interface over Linux sockets.
//
// Option values and control data are in the caller's own byte order (the
// socket client library copies them as the caller holds them), with BSD's
// 32-bit layouts: an int is 4 bytes, a time value two 4-byte words (seconds,
// microseconds), a control message a 12-byte header (length, level, type)
// whose data starts 4-aligned.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace bsdnet {

// setsockopt and getsockopt of a BSD option on the Linux socket `fd`.
// Results: 0, or a BSD error number: ENOPROTOOPT (42) for an option Linux
// has no counterpart for, EINVAL (22) for a value shorter than the option's
// (setsockopt), and what Linux refuses with. getsockopt writes at most
// *length bytes and stores the length written (BSD's: the option's size,
// cut to the room). SO_ERROR gives a BSD error number, the socket level's
// flag options their own bit when on.
//
// BSD_IP_SENDSRCADDR (level IP, 70) has no Linux option: its 4-byte address
// is stored in *sendSource, which the caller keeps with its socket and gives
// each later send (bsd_send_from); without a place for it the option is
// unknown (ENOPROTOOPT).
int bsd_setsockopt(int fd, uint32_t level, uint32_t name, const uint8_t* value, uint32_t length,
                   uint32_t* sendSource = nullptr);

// The control data that makes a Linux datagram send leave from `source`
// (network order; what option 70 kept): one IP_PKTINFO message in
// `control`, which `m` then names. Nothing when source is 0 or `m` carries
// control data of its own.
inline constexpr uint32_t kSendSourceRoom = CMSG_SPACE(sizeof(in_pktinfo));
void bsd_send_from(msghdr& m, uint32_t source, uint8_t (&control)[kSendSourceRoom]);
int bsd_getsockopt(int fd, uint32_t level, uint32_t name, uint8_t* value, uint32_t* length);

// The room a Linux receive needs for the control messages that have a BSD
// form (the destination address of IP_RECVDSTADDR).
inline constexpr uint32_t kLinuxControlRoom = 64;

// Writes the BSD form of the control messages of a Linux receive into
// out[room]; returns the bytes written. A message without a BSD form, or one
// that does not fit, is left out and sets *truncated (MSG_CTRUNC).
uint32_t bsd_control(const msghdr& received, uint8_t* out, uint32_t room, bool* truncated);

}  // namespace bsdnet
