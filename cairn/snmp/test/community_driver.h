// The SNMP agent's receive loop as the engine's tests drive it until the
// engine has its own: a UDP socket of the socket client library bound to
// every local address, datagrams read with RecvMsg, the message's version
// read as the engine reads it and the version's model run inbound, and an
// accepted PDU either answered, through the model, with what the test's
// answerer makes of it, or handed to the application the engine has
// registered for its type, as the engine's own loop does. It also sends
// requests of its own (InformRequests) whose responses come back to it. A
// fake of the test code, replaced by the engine's loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "cairn/snmp/snmp/request_manager.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "community_engine.h"

namespace cairn::test {

class CommunityDriver {
 public:
  // The response to an accepted request (null: no answer).
  using Answerer = std::function<refp<snmpPdu>(snmpPdu& request)>;

  // The socket on `port` (0: one the kernel picks) of `address` (host
  // order; 0: every local address), with the datagrams' destination asked
  // for, and the engine with both community models. port() is 0 when the
  // socket could not be bound.
  explicit CommunityDriver(uint16_t port = 0, uint32_t address = 0);
  ~CommunityDriver();
  CommunityDriver(const CommunityDriver&) = delete;
  CommunityDriver& operator=(const CommunityDriver&) = delete;

  uint16_t port() const { return port_; }

  // Serves datagrams until `done` answers true or `idle` passes without
  // one; the number served.
  int serve(const std::function<bool()>& done, const Answerer& answer, std::chrono::milliseconds idle);
  // The same, each accepted PDU handed to the application of its type
  // (snmpApp::Get): register them in engine() first.
  int serve(const std::function<bool()>& done, std::chrono::milliseconds idle);

  // The same, each datagram through `engine`'s inbound packet flow, as
  // the agent's receive loop does.
  int serve(snmpModelEngine& engine, const std::function<bool()>& done, std::chrono::milliseconds idle);
  // Sends an SNMPv2c InformRequest under `community` to `peer`:`port`
  // (host order), its bindings sysUpTime.0 and snmpTrapOID.0 (the test
  // enterprise's .99), entered on the wait list with `callOut` and a
  // time-out of `timeoutMs`: its ID, 0 when it could not be entered or
  // sent.
  uint32_t inform(const std::string& community, uint32_t peer, uint16_t port, snmpCallOut callOut, uint32_t timeoutMs);

  snmpEngine& engine() { return engine_; }

  // What the last datagram came to.
  snmpStats::Type lastOutcome = snmpStats::noError;

 private:
  void serveOne(const Answerer& answer);
  // serve's loop, each datagram to `one`.
  int serveEach(const std::function<bool()>& done, const std::function<void()>& one, std::chrono::milliseconds idle);

  int socket_ = -1;
  uint16_t port_ = 0;
  CommunityEngine community_;
  snmpEngine& engine_ = community_.engine;
};

}  // namespace cairn::test
