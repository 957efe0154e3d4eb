// The SNMP agent's receive loop as the engine's tests drive it until the
// engine has its own: a UDP socket of the socket client library bound to
// every local address, datagrams read with RecvMsg, the message's version
// read as the engine reads it and the version's model run inbound, and an
// accepted request answered, through the model, with what the test's
// answerer makes of it. A fake of the test code, replaced by the engine's
// loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "cairn/snmp/msgprocessing/mp_community.h"
#include "cairn/snmp/security/community.h"

namespace cairn::test {

class CommunityDriver {
 public:
  // The response to an accepted request (null: no answer).
  using Answerer = std::function<refp<snmpPdu>(snmpPdu& request)>;

  // The socket (with the datagrams' destination asked for) and the engine
  // with both community models.
  CommunityDriver();
  ~CommunityDriver();
  CommunityDriver(const CommunityDriver&) = delete;
  CommunityDriver& operator=(const CommunityDriver&) = delete;

  uint16_t port() const { return port_; }

  // Serves datagrams until `done` answers true or `idle` passes without
  // one; the number served.
  int serve(const std::function<bool()>& done, const Answerer& answer, std::chrono::milliseconds idle);

  // What the last datagram came to.
  snmpStats::Type lastOutcome = snmpStats::noError;

 private:
  void serveOne(const Answerer& answer);

  int socket_ = -1;
  uint16_t port_ = 0;
  snmpEngine engine_;
  snmpCommunitySecModel v1Security_{snmpSecurity::SNMPv1, engine_};
  snmpCommunitySecModel v2cSecurity_{snmpSecurity::SNMPv2c, engine_};
  snmpMPv1 v1_{engine_};
  snmpMPv2c v2c_{engine_};
};

}  // namespace cairn::test
