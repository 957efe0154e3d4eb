// BSD socket addresses and their Linux forms.
//
// A BSD IPv4 socket address is 16 bytes: its length (16), its family (2),
// the port and the address in network order, eight zeros.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace bsdnet {

inline constexpr uint32_t BSD_SOCKADDR_IN_BYTES = 16;
inline constexpr uint32_t BSD_SOCK_MAXADDRLEN = 255;

// The Linux form of the BSD address of `length` bytes at `bsd`. Results:
// 0, or the BSD error of a bad address: EINVAL (22) for a length other than
// 16, ENAMETOOLONG (63) for one above BSD_SOCK_MAXADDRLEN, EAFNOSUPPORT (47)
// for a family other than IPv4.
int linux_sockaddr_in(const uint8_t* bsd, uint32_t length, sockaddr_in* out);

// Whether the BSD address is the empty IPv4 address: family 2, port 0,
// address 0.0.0.0 (what send and recv travel with).
bool is_empty_sockaddr_in(const uint8_t* bsd, uint32_t length);

// Writes the BSD form of the Linux address (`length` bytes at `in`) into
// out[16]; returns its length: 16 for an IPv4 address, 0 for none or another
// family (out is then zeroed).
uint32_t bsd_sockaddr(const sockaddr* in, socklen_t length, uint8_t out[BSD_SOCKADDR_IN_BYTES]);

}  // namespace bsdnet
