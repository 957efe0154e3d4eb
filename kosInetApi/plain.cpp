// The plain forms of the calls: each works on the process's record, found or
// made (and the socket layer searched) first.

#include <cstring>

#include "ksl_impl.h"

namespace kosInetApi {

namespace {

ksl_env_t* record() { return kosInetSockGetEnv(); }

constexpr uint8_t kEmptyInet[KSL_SOCKADDR_IN_BYTES] = {KSL_SOCKADDR_IN_BYTES, BSD_AF_INET};

}  // namespace

int ksl_socket(int domain, int type, int protocol) { return ksl_env_socket(record(), domain, type, protocol); }
int ksl_bind(int s, const void* name, int namelen) { return ksl_env_bind(record(), s, name, namelen); }
int ksl_listen(int s, int backlog) { return ksl_env_listen(record(), s, backlog); }
int ksl_accept(int s, void* addr, int* addrlen) { return ksl_env_accept(record(), s, addr, addrlen); }
int ksl_connect(int s, const void* name, int namelen) { return ksl_env_connect(record(), s, name, namelen); }
int ksl_connect_routeto(int s, const void* name, int namelen, uint32_t routeTo) {
  return ksl_env_connect_routeto(record(), s, name, namelen, routeTo);
}
int ksl_socketpair(int domain, int type, int protocol, int sv[2]) {
  return ksl_env_socketpair(record(), domain, type, protocol, sv);
}
int ksl_getsockname(int s, void* name, int* namelen) { return ksl_env_getsockname(record(), s, name, namelen); }
int ksl_getpeername(int s, void* name, int* namelen) { return ksl_env_getpeername(record(), s, name, namelen); }
int ksl_fcntl(int fd, int cmd, int arg) { return ksl_env_fcntl(record(), fd, cmd, arg); }

int ksl_ioctl(int fd, uint32_t request, ...) {
  va_list args;
  va_start(args, request);
  int result = detail::vioctl(record(), fd, request, args);
  va_end(args);
  return result;
}

int ksl_select(int nfds, ksl_fd_set* readfds, ksl_fd_set* writefds, ksl_fd_set* exceptfds, const ksl_timeval* timeout) {
  return ksl_env_select(record(), nfds, readfds, writefds, exceptfds, timeout);
}
int ksl_shutdown(int s, int how) { return ksl_env_shutdown(record(), s, how); }
int ksl_close(int fd) { return ksl_env_close(record(), fd); }
int ksl_sendto(int s, const void* data, int length, int flags, const void* to, int tolen) {
  return ksl_env_sendto(record(), s, data, length, flags, to, tolen);
}
int ksl_sendto_routeto(int s, const void* data, int length, int flags, const void* to, int tolen, uint32_t routeTo) {
  return ksl_env_sendto_routeto(record(), s, data, length, flags, to, tolen, routeTo);
}
int ksl_send(int s, const void* data, int length, int flags) { return ksl_env_send(record(), s, data, length, flags); }
int ksl_send_routeto(int s, const void* data, int length, int flags, uint32_t routeTo) {
  return ksl_env_send_routeto(record(), s, data, length, flags, routeTo);
}
int ksl_write(int fd, const void* data, int length) { return ksl_env_write(record(), fd, data, length); }
int ksl_write_post(int fd, const void* data, int length) { return ksl_env_write_post(record(), fd, data, length); }
int ksl_write_answer(int fd, int* result) { return ksl_env_write_answer(record(), fd, result); }
bool ksl_take_write_answer(ose::SIGNAL* sig) { return ksl_env_take_write_answer(detail::process_record(), sig); }
int ksl_recvfrom(int s, void* buffer, int length, int flags, void* from, int* fromlen) {
  return ksl_env_recvfrom(record(), s, buffer, length, flags, from, fromlen);
}
int ksl_recv(int s, void* buffer, int length, int flags) { return ksl_env_recv(record(), s, buffer, length, flags); }
int ksl_read(int fd, void* buffer, int length) { return ksl_env_read(record(), fd, buffer, length); }
int ksl_getsockopt(int s, int level, int optname, void* optval, int* optlen) {
  return ksl_env_getsockopt(record(), s, level, optname, optval, optlen);
}
int ksl_setsockopt(int s, int level, int optname, const void* optval, int optlen) {
  return ksl_env_setsockopt(record(), s, level, optname, optval, optlen);
}
int ksl_recvmsg(int s, ksl_msghdr* msg, int flags) { return ksl_env_recvmsg(record(), s, msg, flags); }
int ksl_sendmsg(int s, const ksl_msghdr* msg, int flags) { return ksl_env_sendmsg(record(), s, msg, flags); }

// Building a request needs no socket layer: only the burst flag of the
// record, when the process has one.
int ksl_sendto_alloc(int s, int length, int flags, const void* to, int tolen, ose::SIGNAL** request, void** data) {
  return ksl_env_sendto_alloc(detail::process_record(), s, length, flags, to, tolen, 0, request, data);
}
int ksl_sendto_alloc_routeto(int s, int length, int flags, const void* to, int tolen, uint32_t routeTo,
                             ose::SIGNAL** request, void** data) {
  return ksl_env_sendto_alloc(detail::process_record(), s, length, flags, to, tolen, routeTo, request, data);
}
int ksl_send_alloc(int s, int length, int flags, ose::SIGNAL** request, void** data) {
  return ksl_env_sendto_alloc(detail::process_record(), s, length, flags, kEmptyInet, KSL_SOCKADDR_IN_BYTES, 0, request,
                              data);
}
int ksl_send_alloc_routeto(int s, int length, int flags, uint32_t routeTo, ose::SIGNAL** request, void** data) {
  return ksl_env_sendto_alloc(detail::process_record(), s, length, flags, kEmptyInet, KSL_SOCKADDR_IN_BYTES, routeTo,
                              request, data);
}
int ksl_write_alloc(int fd, int length, ose::SIGNAL** request, void** data) {
  return ksl_env_write_alloc(detail::process_record(), fd, length, request, data);
}

int ksl_sendto_nc(ose::SIGNAL** request) { return ksl_env_sendto_nc(record(), request); }
int ksl_send_nc(ose::SIGNAL** request) { return ksl_env_sendto_nc(record(), request); }
int ksl_write_nc(ose::SIGNAL** request) { return ksl_env_write_nc(record(), request); }

int ksl_recvfrom_nc(int s, int length, int flags, void* from, int* fromlen, ose::SIGNAL** reply, void** data) {
  return ksl_env_recvfrom_nc(record(), s, length, flags, from, fromlen, reply, data);
}
int ksl_recv_nc(int s, int length, int flags, ose::SIGNAL** reply, void** data) {
  return ksl_env_recv_nc(record(), s, length, flags, reply, data);
}
int ksl_read_nc(int fd, int length, ose::SIGNAL** reply, void** data) {
  return ksl_env_read_nc(record(), fd, length, reply, data);
}

}  // namespace kosInetApi
