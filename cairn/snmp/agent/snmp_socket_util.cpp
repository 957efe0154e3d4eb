// The agent's UDP socket.

#include "cairn/snmp/agent/snmp_socket_util.h"

#include <cstdio>
#include <iterator>

#include "cairn/snmp/snmp_events.h"
#include "kosInetApi/ksl.h"
#include "loadmod/event.h"

namespace cairn {

using namespace kosInetApi;

// An error number with the name its text gives.
struct NamedError {
  int number;
  const char* name;
};

namespace {

constexpr int kSigio = 23;
constexpr int kDestinationOption = 7;  // BSD IP_RECVDSTADDR at level 0

// These tables hold the socket library's BSD numbers, which differ from other systems' (EAGAIN is
// 35 here, 11 on Linux), so the host's errno constants cannot stand in for them.
constexpr NamedError kCreateErrors[] = {{43, "EPROTONOSUPPORT"}, {55, "ENOBUFS"}, {35, "EAGAIN"}, {23, "ENFILE"}};
constexpr NamedError kBindErrors[] = {{9, "EBADF"},         {22, "EINVAL"},     {35, "EAGAIN"},
                                      {47, "EAFNOSUPPORT"}, {48, "EADDRINUSE"}, {49, "EADDRNOTAVAIL"}};
constexpr NamedError kIoctlErrors[] = {{9, "EBADF"}, {14, "EFAULT"}, {25, "ENOTTY"}, {22, "EINVAL"}};
constexpr NamedError kOptionErrors[] = {{9, "EBADF"}, {14, "EFAULT"}, {38, "ENOTSOCK"}, {42, "ENOPROTOOPT"}};
constexpr NamedError kCloseErrors[] = {{9, "EBADF"}, {16, "EBUSY"}};

}  // namespace

// Always returns false, so that a caller can record the error and report its own failure in one
// return statement.
bool SnmpSocketUtil::failed(const char* prefix, const NamedError* known, unsigned count) {
  // The number is taken before anything else is called, since a later call could overwrite it. It
  // is kept even when `known` does not list it; only the event is then left out.
  error_ = *ksl_errno();
  for (unsigned i = 0; i < count; ++i) {
    if (known[i].number != error_) continue;
    char text[160];
    // A bind that fails with 48 gives "SnmpSocketUtil::bindSocket: Call to bind() returned
    // EADDRINUSE".
    std::snprintf(text, sizeof text, "%s returned %s", prefix, known[i].name);
    loadmod::genevent(&snmpevt_generic_debug, text);
    break;
  }
  return false;
}

bool SnmpSocketUtil::createSocket(int family, int type) {
  fd_ = ksl_socket(family, type, 0);
  if (fd_ >= 0) return true;
  return failed("Call to socket()", kCreateErrors, std::size(kCreateErrors));
}

bool SnmpSocketUtil::bindSocket(uint32_t address, uint16_t port) {
  const ksl_sockaddr name = ksl_sockaddr_in(address, port);
  if (ksl_bind(fd_, name.data(), int(name.size())) == 0) return true;
  return failed("SnmpSocketUtil::bindSocket: Call to bind()", kBindErrors, std::size(kBindErrors));
}

bool SnmpSocketUtil::setNonBlocking() {
  uint32_t on = 1;
  if (ksl_ioctl(fd_, BSD_FIONBIO, &on) == 0) return true;
  return failed("SnmpSocketUtil::setNonBlocking: Call to ioctl()", kIoctlErrors, std::size(kIoctlErrors));
}

bool SnmpSocketUtil::configAsyncIo(utils::sig_handler handler) {
  utils::sig_action action{handler, {}, 0};
  // The emulation starts with every signal disabled: SIGIO is enabled.
  utils::sig_set enabled{};
  uint32_t on = 1;
  // The chain stops at its first failure. The handler is installed before the signal is enabled
  // and the socket told to raise it, so no SIGIO of this socket arrives without one. The calling
  // process becomes the signal's owner, so this must run in the process that is to serve the
  // socket.
  return utils::sigaction(kSigio, &action, nullptr) == 0 && utils::sigaddset(&enabled, kSigio) == 0 &&
         ksl_ioctl(fd_, BSD_FIOASYNC, &on) == 0 && ksl_ioctl(fd_, BSD_FIOSETOWN, uint32_t(ose::current_process())) == 0;
}

bool SnmpSocketUtil::setRcvDestAddr() {
  const int on = 1;
  // With this option a received datagram can carry the address it was sent to, which a socket
  // bound to every address does not otherwise tell.
  if (ksl_setsockopt(fd_, 0, kDestinationOption, &on, sizeof on) == 0) return true;
  return failed("SnmpSocketUtil::setRcvDestAddr: Call to setsockopt()", kOptionErrors, std::size(kOptionErrors));
}

bool SnmpSocketUtil::closeSocket() {
  if (ksl_close(fd_) != 0)
    return failed("SnmpSocketUtil::closeSocket: Call to close()", kCloseErrors, std::size(kCloseErrors));
  // Forgotten only after a successful close; a failed one keeps the descriptor.
  fd_ = -1;
  return true;
}

}  // namespace cairn
