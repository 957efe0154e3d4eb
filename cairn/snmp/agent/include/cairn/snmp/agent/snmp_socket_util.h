// The agent's UDP socket through the socket client library: each step
// answers true when it worked and otherwise raises the debug event
// snmpevt_generic_debug with a text naming the call and its error number
// (only for the errors the step knows; others raise nothing).
#pragma once

#include <cstdint>

#include "utils/unixSignal/unixSignal.h"

namespace cairn {

class SnmpSocketUtil {
 public:
  int descriptor() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Forgets the descriptor without closing it (the socket service that
  // held it is gone).
  void forget() { fd_ = -1; }

  // A new socket of `family` and `type` (protocol 0).
  bool createSocket(int family, int type);
  // Binds it to `address` (host order; 0: every local address) and `port`.
  bool bindSocket(uint32_t address, uint16_t port);
  bool setNonBlocking();
  // Installs `handler` for SIGIO (23) and has the socket service send it
  // to the calling process whenever input waits.
  bool configAsyncIo(utils::sig_handler handler);
  // Asks for each datagram's local destination address (level 0, option 7).
  bool setRcvDestAddr();
  // Closes the socket; on success the descriptor is -1.
  bool closeSocket();

  // The socket client's error number of the last failed step (0 before one).
  int lastError() const { return error_; }

 private:
  bool failed(const char* prefix, const struct NamedError* known, unsigned count);

  int fd_ = -1;
  int error_ = 0;
};

}  // namespace cairn
