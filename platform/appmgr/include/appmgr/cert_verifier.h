// The certificate verifier "cv:<vSwitch>.<vRouter>" of a vRouter: it checks
// the certificate chains that the forwarding processes' TLS clients meet on
// their connections to real servers, against the trust data configured for
// the real service, and gives back the server's public key, by the signals
// of appmgr/signals/cv_signals.h. It publishes "cv.<vSwitch>" with the
// system's namespace suffix in the name server, again at each new server.
//
// Requests are taken only from the clients (by default the processes of
// the forwarding module "conduit"), and only when both data parts lie
// inside the signal; anything else is freed with a line of the log. A
// pre-shutdown notice of its vSwitch (0x4405) is acknowledged to its
// sender (0x4406).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "appmgr/signals/cv_signals.h"
#include "ose/ose.h"

namespace appmgr {

struct CertVerifierConfig {
  uint8_t vSwitch = 0;
  uint8_t vRouter = 0;
  std::string nameSuffix;  // "-<system name>"
  // Whose requests it answers (empty: the processes of the module "conduit").
  std::function<bool(ose::PROCESS sender)> client;
  // A line for the box's log (default: standard error).
  std::function<void(const std::string& line)> log;
};

// Creates and starts the verifier in the caller's block.
ose::PROCESS start_cert_verifier(CertVerifierConfig config);

}  // namespace appmgr
