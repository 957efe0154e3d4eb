// Message processing of the community-based versions: SNMPv1 (RFC 1157)
// and SNMPv2c (RFC 1901) messages, SEQUENCE { version, community, PDU }.
// The community is the community security model's (its model number is
// the version's: 1 for SNMPv1, 2 for SNMPv2c); the PDU the codec's.
//
// Inbound, a model builds the message profile (the PDU's request id as
// message id, the transport's maximum size, no flags), a default context
// and, through the security model, the security profile; it refuses a PDU
// it cannot decode (outcome and counter 16) and a PDU type its version
// does not carry (outcome and counter 2). Outbound it writes the answer to
// a request, or a PDU of the engine's own, into the caller's stream; the
// caller sends what the stream holds. Neither model ever generates a report.
#pragma once

#include <cstdint>

#include "cairn/snmp/snmp/engine.h"

namespace cairn {

// What every version's model shares on the way out.
//
// The request made the answer: a Response with the status and index, its
// bindings kept (a GetBulkRequest's header words take them).
void answerWith(snmpPdu& request, uint32_t status, uint32_t index);
// The error status of a Response; 0 for another PDU.
uint32_t errorStatusOf(const snmpPdu& pdu);
// An answer that cannot be written: counters 17 and 16, outcome 16.
void dropAnswer(snmpStats::Type& outcome);

// What both versions share: the envelope.
class snmpMPCommunity : public snmpMPModel {
 public:
  // `accepted`: bit t set for each PDU type t the version carries.
  snmpMPCommunity(snmpEngine& e, uint32_t version, uint32_t securityModel, uint32_t accepted)
      : snmpMPModel(e), version_(version), securityModel_(securityModel), accepted_(accepted) {}

  void Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome, refp<snmpMsgProfile>& msg,
               refp<snmpSecProfile>& sec, refp<snmpContext>& context, refp<snmpPdu>& pdu) override;
  // The engine's own PDU: too big for the stream, counters 17 and 16 and
  // outcome 16.
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               asn1ostream& out) override;
  using snmpMPModel::Process;
  // Never called (the profiles are never reportable): a fatal internal
  // error.
  void GenerateReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                      snmpPdu* pdu, asn1ostream& out) override;

 protected:
  // SEQUENCE { version, the profile's community, pdu }.
  void writeMessage(snmpStats::Type& outcome, const snmpMsgProfile* msg, const snmpSecProfile* sec,
                    snmpContext* context, const snmpPdu& pdu, asn1ostream& out);
  // When the answer did not fit: the message again from the stream's start
  // with a tooBig answer to request id `id`, without bindings.
  void writeTooBig(snmpStats::Type& outcome, const snmpMsgProfile* msg, const snmpSecProfile* sec, snmpContext* context,
                   uint32_t id, asn1ostream& out);

 private:
  uint32_t version_;
  uint32_t securityModel_;
  uint32_t accepted_;
};

// SNMPv1: GetRequest, GetNextRequest, Response, SetRequest, Trap. An
// answer's SNMPv2 error statuses and exception values become SNMPv1's
// (v1ErrorStatus); an error answer carries the request's own bindings.
class snmpMPv1 : public snmpMPCommunity {
 public:
  explicit snmpMPv1(snmpEngine& e);
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
               snmpPdu* request, snmpPdu* response, asn1ostream& out) override;
  using snmpMPCommunity::Process;
};

// SNMPv2c: GetRequest, GetNextRequest, Response, SetRequest,
// GetBulkRequest, SNMPv2-Trap (no InformRequest, no Report). A get-bulk
// answer that does not fit keeps the bindings that fit, counting 17 and 16.
class snmpMPv2c : public snmpMPCommunity {
 public:
  explicit snmpMPv2c(snmpEngine& e);
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
               snmpPdu* request, snmpPdu* response, asn1ostream& out) override;
  using snmpMPCommunity::Process;
};

// The SNMPv1 form of a response's error status and index: 6, 11, 17, 18
// and 16 become 2 (16 also counts 15), 7 to 10 and 12 become 3, 13 to 15
// become 5; with status 0 the last binding holding an exception value
// (noSuchObject, noSuchInstance, endOfMibView) gives 2 and its position.
struct snmpV1Error {
  uint32_t status;
  uint32_t index;
};
snmpV1Error v1ErrorStatus(const snmpRRPdu& response);

}  // namespace cairn
