// The messages of a hub channel, with the descriptors they carry.

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "ose/box_channel.h"

namespace ose::box {

// Counts the fixed fields, the name and its terminating zero: "ab" gives the offset of `name` plus
// 3. The scan stops one byte short of the array, so even an unterminated name never yields more
// than the array's end.
size_t name_bytes(const HubName& n) { return offsetof(HubName, name) + strnlen(n.name, sizeof n.name - 1) + 1; }

ssize_t send_message(int channel, const void* message, size_t bytes, int fd, bool wait) {
  msghdr msg{};
  iovec iov{const_cast<void*>(message), bytes};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  // A peer that has closed gives EPIPE here instead of a SIGPIPE; without `wait`, a full channel
  // gives -1 with EAGAIN.
  do n = sendmsg(channel, &msg, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t receive_message(int channel, std::vector<uint8_t>& message, int* fd, bool wait) {
  message.assign(kMessageBytes, 0);
  msghdr msg{};
  iovec iov{message.data(), message.size()};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(channel, &msg, (wait ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  *fd = -1;
  // On failure or end of stream `message` keeps its full kMessageBytes length, so callers must go
  // by the result, not the size.
  if (n <= 0) return n;
  message.resize(size_t(n));
  // A descriptor stored here is a new one in this process, the caller's to close.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(fd, CMSG_DATA(c), sizeof *fd);
  return n;
}

}  // namespace ose::box
