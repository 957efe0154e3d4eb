// Message flags and socket addresses between BSD and Linux.

#include "kit/bsdnet/bsd.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "kit/bsdnet/sockaddr.h"
#include "ose/bytes.h"
#include "ose/files.h"

namespace bsdnet {
namespace {

// Translates message flags and IPv4 socket addresses between the BSD and Linux numberings without
// touching a socket. One table of flag pairs drives both flag directions, so a row added to it
// works for sends and receives alike. The address functions copy port and address as raw bytes,
// since both sides hold them in network order, and rewrite only the length and family around them.
struct FlagPair {
  uint32_t bsd;
  int linux_flag;
};
constexpr FlagPair kMsgFlags[] = {
    {BSD_MSG_OOB, MSG_OOB},         {BSD_MSG_PEEK, MSG_PEEK},         {BSD_MSG_DONTROUTE, MSG_DONTROUTE},
    {BSD_MSG_EOR, MSG_EOR},         {BSD_MSG_TRUNC, MSG_TRUNC},       {BSD_MSG_CTRUNC, MSG_CTRUNC},
    {BSD_MSG_WAITALL, MSG_WAITALL}, {BSD_MSG_DONTWAIT, MSG_DONTWAIT},
};

}  // namespace

int linux_msg_flags(uint32_t bsd) {
  int flags = MSG_NOSIGNAL;
  for (const FlagPair& f : kMsgFlags)
    if (bsd & f.bsd) flags |= f.linux_flag;
  return flags;
}

uint32_t bsd_msg_flags(int linux_flags) {
  uint32_t flags = 0;
  for (const FlagPair& f : kMsgFlags)
    if (linux_flags & f.linux_flag) flags |= f.bsd;
  return flags;
}

int linux_sockaddr_in(const uint8_t* bsd, uint32_t length, sockaddr_in* out) {
  // The larger limit is tested first: 256 gives ENAMETOOLONG, 17 gives EINVAL. Neither reads the
  // address.
  if (length > BSD_SOCK_MAXADDRLEN) return ose::BSD_ENAMETOOLONG;
  if (length != BSD_SOCKADDR_IN_BYTES) return ose::BSD_EINVAL;
  if (bsd[1] != BSD_AF_INET) return ose::BSD_EAFNOSUPPORT;
  *out = {};
  out->sin_family = AF_INET;
  std::memcpy(&out->sin_port, bsd + 2, 2);
  std::memcpy(&out->sin_addr, bsd + 4, 4);
  return 0;
}

bool is_empty_sockaddr_in(const uint8_t* bsd, uint32_t length) {
  // The length test must come first: the reads after it reach as far as byte 7.
  return length >= 8 && bsd[1] == BSD_AF_INET && ose::get16(bsd, 2) == 0 && ose::get32(bsd, 4) == 0;
}

uint32_t bsd_sockaddr(const sockaddr* in, socklen_t length, uint8_t out[BSD_SOCKADDR_IN_BYTES]) {
  // Zeroed ahead of the checks, so that a refused address leaves zeros and an accepted one ends in
  // eight of them.
  std::memset(out, 0, BSD_SOCKADDR_IN_BYTES);
  if (length < socklen_t(sizeof(sockaddr_in)) || in->sa_family != AF_INET) return 0;
  const auto* a = reinterpret_cast<const sockaddr_in*>(in);
  out[0] = BSD_SOCKADDR_IN_BYTES;
  out[1] = BSD_AF_INET;
  std::memcpy(out + 2, &a->sin_port, 2);
  std::memcpy(out + 4, &a->sin_addr, 4);
  return BSD_SOCKADDR_IN_BYTES;
}

}  // namespace bsdnet
