// Message processing of SNMPv3 (RFC 3412): SEQUENCE { version 3,
// SEQUENCE { msgID, msgMaxSize, msgFlags, msgSecurityModel }, the security
// parameters, the scoped PDU }. The security parameters and the scoped PDU
// (encrypted or not) are the user-based security model's, whatever the
// engine registered under model 3; this model reads and writes the rest,
// checks the time window and the context engine ID, and lets a request's
// context name choose its vSwitch and vRouter.
#pragma once

#include <cstdint>

#include "cairn/snmp/snmp/engine.h"

namespace cairn {

class snmpMPv3 : public snmpMPModel {
 public:
  explicit snmpMPv3(snmpEngine& e) : snmpMPModel(e) {}

  // Failures, by outcome: 16 (and its counter) for a malformed header (the
  // flags not one byte, msgMaxSize below 484, no msgID, no or a zero
  // security model), a scoped PDU that does not decode, or a Trap,
  // InformRequest or SNMPv2-Trap PDU; 0 for a security model other than 3;
  // the security model's own failures (an encrypted PDU it refused is not
  // read); 2 for a Response (its reportable bit cleared) or an empty
  // context engine ID; 5 for an authenticated message out of the time
  // window; 10 for a foreign context engine ID. A Report PDU is always
  // accepted (outcome 20). A discovery message (outcome 7) is not checked
  // for its context engine ID.
  void Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome, refp<snmpMsgProfile>& msg,
               refp<snmpSecProfile>& sec, refp<snmpContext>& context, refp<snmpPdu>& pdu) override;
  // The answer repeats the request's msgID, msgMaxSize and msgFlags. An
  // error status in `response` makes `request` (its own bindings) the
  // answer; without a request nothing is written (counters 17 and 16,
  // outcome 16). Too big for the stream: a tooBig answer without bindings,
  // but for a get-bulk or without a request counters 17 and 16, outcome 16.
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
               snmpPdu* request, snmpPdu* response, asn1ostream& out) override;
  // The engine's own PDU under the profile's flags; too big: counters 17
  // and 16, outcome 16.
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               asn1ostream& out) override;
  // The report of the failure `outcome` names: a Report PDU of request ID
  // 0 with the counter's identifier and value, under the engine's ID, boots
  // and time and the failed profile's name, parameters, flags and level
  // (no profile: the engine's, flags 0). Too big: counter and outcome 1.
  void GenerateReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                      snmpPdu* pdu, asn1ostream& out) override;
  // The discovery probe to a peer: a GetRequest of request ID 0 without
  // bindings in the default context, under `sec`. Too big: counter and
  // outcome 1.
  void RequestReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, asn1ostream& out);

  // Moves the request environment into the vSwitch and vRouter that the
  // context name names ("vswitch=A vrouter=B", "vSwitch=A vRouter=B" or
  // "VSWITCH=A VROUTER=B"; the first that gives both words), as far as
  // the environment's profile allows. A name longer than 255 bytes, one of
  // no pattern or one that names no vRouter raises
  // snmpevt_v3_context_ignored and changes nothing.
  static void SetVswitchVrouterFromContext(const asnStrObj<unsigned char, 4>* name, cairn_env* env);

 private:
  // SEQUENCE { version, SEQUENCE { msgID, msgMaxSize, `flags`, 3 } }, then
  // the security model of `sec` writes the rest and closes the message.
  void writeMessage(snmpStats::Type& outcome, const snmpMsgProfile& msg, uint8_t flags, const snmpSecProfile* sec,
                    snmpContext* context, snmpPdu& pdu, asn1ostream& out);
};

}  // namespace cairn
