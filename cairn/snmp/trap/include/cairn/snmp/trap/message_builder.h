// One notification to one target on the wire: the outgoing notification
// (snmpInformQueueElement), its message PDU of the target's version
// (SNMPv1 trap; SNMPv2 trap with sysUpTime.0 and snmpTrapOID.0 first; the
// inform request of an SNMPv3 inform), its security profile (the target's
// community, or the USM user of the element's engine), the event's
// bindings behind them as the trap resolver copies them, and the
// datagram from the trap socket, leaving from the local address of the
// notification's vRouter (the SNMP address map: that vRouter's first
// address, else the first of no vRouter, else any).
//
// Each failure has its "snmp trap" line at level 3 and sends nothing: no
// usmUser row for the engine and user ("unknown engineID - this trap will
// not be sent"), bindings the resolver refuses, and an encoding that fails
// (a message over 1450 bytes: "snmp trapxmitd", "unable to serialize trap
// pdu - this trap will not be sent.").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/trap/traps.h"
#include "cairn/types/udp_address.h"
#include "cairn/util/refp.h"
#include "ose/ose.h"

namespace cairn {

class snmpModelEngine;
class snmpSecProfile;

class snmpInformQueueElement : public refcount {
 public:
  // A time-out of 0 becomes this (hundredths of a second).
  static constexpr uint32_t defaultProbeTimeoutValue = 5;
  enum State : uint32_t { kProbing = 0, kSynchronising = 1, kAwaitingResponse = 2 };

  snmpInformQueueElement(uint32_t messageId, const asnStrObj<unsigned char, 4>& engineId, uint32_t engineBoots,
                         uint32_t engineTime, uint32_t mpModel, uint32_t securityModel, const std::string& securityName,
                         uint32_t securityLevel, bool inform, const UdpAddress& destination, uint32_t retryCount,
                         uint32_t timeout, const refp<snmpPdu>& pdu, const snmpEventDefinition* definition,
                         uint32_t code);

  uint32_t informRepeats = 0, probeAttempts = 0, syncAttempts = 0;
  uint32_t messageId;
  bool inform;
  asnStrObj<unsigned char, 4> engineId;
  uint32_t engineBoots, engineTime;
  uint32_t mpModel, securityModel;
  std::string securityName;
  uint32_t securityLevel;
  UdpAddress destination;
  uint32_t retryCount, timeout;
  uint32_t state = kProbing;
  ose::OSTMOREF timer = 0;  // the running time-out's reference; 0: none
  refp<snmpPdu> pdu;
  const snmpEventDefinition* definition;
  // The vSwitch/vRouter word the notification was raised in.
  uint32_t code;
};

// Where the messages go: the engine whose models encode them, the trap
// socket, what counts one handed to the socket, and the source address the
// socket was last given (0: none yet; the socket's owner keeps it, and sets
// it to 0 for a new socket), which the socket keeps: a notification of the
// same source goes without asking the socket service for it again.
struct TrapChannel {
  snmpModelEngine& engine;
  int socket;
  std::function<void()> sent;
  uint32_t& source;
};

// The message PDU of `element` at the up-time `stamp`, before the event's
// bindings: the SNMPv1 trap of the definition (enterprise its base, generic
// number - 1 or 6, specific its number, agent address the one routing to
// the destination), else the SNMPv2 trap (request-id 0) or, for an inform,
// the inform request (request-id 3) with sysUpTime.0 and snmpTrapOID.0.
refp<snmpPdu> messagePdu(const snmpInformQueueElement& element, uint32_t stamp);

// The SNMPv3 message flags of the element: those of its level (1
// authentication, 3 with privacy, 0), and for an inform, a confirmed
// request, the reportable flag 4. A trap is unconfirmed: RFC 3412 has its
// reportable flag clear, and a receiver takes a trap that carries it for a
// request to itself and refuses it as of an unknown engine.
uint8_t messageFlags(const snmpInformQueueElement& element);

// The element's security profile; null, with its line, for a USM user
// unknown at the element's engine.
refp<snmpSecProfile> messageSecurity(const snmpInformQueueElement& element);

// Copies the bindings of `from` behind those of `to` through the trap
// resolver under `security`; false when it refuses them.
bool resolveBindings(const snmpSecProfile& security, snmpPdu& from, snmpPdu& to);

// Builds and sends one message for the element, from the address map's
// source for its vSwitch/vRouter word (given to the socket when it differs
// from the channel's); true when it was handed to the socket (and counted).
bool sendTrap(const snmpInformQueueElement& element, TrapChannel& channel);

// Sends the discovery request of an inform under its message ID (an empty
// get of RFC 3414, not counted as a trap sent): the probe (no engine, no
// user, boots and time 0, flags 4) or the synchronisation (its engine and
// user, the flags of its level). False when it could not be encoded.
bool sendDiscovery(const snmpInformQueueElement& element, bool probe, TrapChannel& channel);

}  // namespace cairn
