/*
 * Turns community-based messages into a PDU with its profiles and context, and writes answers into
 * the caller's stream. On the way in the security model runs first and can stop a message before
 * its PDU is read. On the way out each version picks the PDU to send, a shared writer encodes it,
 * and the stream's fail state then decides whether a tooBig answer replaces it or the answer is
 * dropped. An error answer is made by turning the request itself into the response, so the request
 * is changed on that path.
 */
#include "cairn/snmp/msgprocessing/mp_community.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/transport.h"

namespace cairn {

namespace {

// The type is the shift count, so type 3 gives 8; a type has to be below 32 to stay inside the
// word.
constexpr uint32_t bit(unsigned char type) { return 1u << type; }

constexpr uint32_t kV1Types =
    bit(GET_REQ_MSG) | bit(GETNEXT_REQ_MSG) | bit(GET_RSP_MSG) | bit(SET_REQ_MSG) | bit(TRP_REQ_MSG);
constexpr uint32_t kV2cTypes = bit(GET_REQ_MSG) | bit(GETNEXT_REQ_MSG) | bit(GET_RSP_MSG) | bit(SET_REQ_MSG) |
                               bit(GETBULK_REQ_MSG) | bit(TRP2_REQ_MSG);

// RFC 3416 error statuses.
enum : uint32_t {
  noError = 0,
  tooBig = 1,
  noSuchName = 2,
  badValue = 3,
  genErr = 5,
  authorizationError = 16,
  inconsistentName = 18,
};

bool isException(const asnObj& value) {
  return value.type() == NOSUCHOBJECT || value.type() == NOSUCHINSTANCE || value.type() == ENDOFMIBVIEW;
}

}  // namespace

// ---------------------------------------------------------------------------
// What every version's model shares

void answerWith(snmpPdu& request, uint32_t status, uint32_t index) {
  // The type changes for good, so a caller that tests the request's type afterwards sees a
  // Response, even where the request was a get-bulk.
  request.type = GET_RSP_MSG;
  if (auto* rr = dynamic_cast<snmpRRPdu*>(&request)) {
    rr->errorStatus = status;
    rr->errorIndex = index;
  } else if (auto* bulk = dynamic_cast<snmpV2GetBulkPdu*>(&request)) {
    bulk->nonRepeaters = status;
    bulk->maxRepetitions = index;
  }
}

// A nonzero result proves that the PDU is an snmpRRPdu, which is what lets callers use a
// static_cast to reach its error index.
uint32_t errorStatusOf(const snmpPdu& pdu) {
  const auto* rr = dynamic_cast<const snmpRRPdu*>(&pdu);
  return rr ? rr->errorStatus : noError;
}

void dropAnswer(snmpStats::Type& outcome) {
  IncrementSnmpStat(snmpStats::SilentEngineDrops);
  IncrementSnmpStat(snmpStats::InAsnParseErrs);
  outcome = snmpStats::InAsnParseErrs;
}

// ---------------------------------------------------------------------------
// The envelope

void snmpMPCommunity::Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome,
                              refp<snmpMsgProfile>& msg, refp<snmpSecProfile>& sec, refp<snmpContext>& context,
                              refp<snmpPdu>& pdu) {
  snmpSecurityModel* security = engine.security.GetModel(securityModel_);
  // The community envelope has no message id, so the profile starts with 0 and takes the request
  // id once the PDU is decoded.
  msg = new snmpMsgProfile(version_, 0, transport.maxMsgSize, 0);
  context = new snmpContext;
  security->ProcessMsg(in, transport, outcome, sec, msg);
  // The security model has to run before the PDU is read, since the community lies in front of it
  // in the stream. A refusal leaves the PDU unread.
  if (outcome != snmpStats::noError) return;
  in >> pdu;
  if (!decodedWhole(in, pdu)) {
    IncrementSnmpStat(snmpStats::InAsnParseErrs);
    outcome = snmpStats::InAsnParseErrs;
    return;
  }
  msg->msgId = requestIdOf(*pdu);
  // The message id is already set here, so the profile of a refused PDU still names its request. A
  // GetBulkRequest in an SNMPv1 message ends here, as its bit is not in kV1Types.
  if (!(accepted_ & bit(pdu->type))) {
    IncrementSnmpStat(snmpStats::UnkwnPDU);
    outcome = snmpStats::UnkwnPDU;
  }
}

void snmpMPCommunity::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                              snmpPdu* pdu, asn1ostream& out) {
  writeMessage(outcome, msg, sec, context, *pdu, out);
  if (out.fail()) dropAnswer(outcome);
}

void snmpMPCommunity::GenerateReport(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*,
                                     asn1ostream&) {
  CAIRN_ASSERT(0);
}

void snmpMPCommunity::writeMessage(snmpStats::Type& outcome, const snmpMsgProfile* msg, const snmpSecProfile* sec,
                                   snmpContext* context, const snmpPdu& pdu, asn1ostream& out) {
  out.beginSequence();
  out << _beginPrimitive(INTEGER) << int(msg->version);
  // The null PDU argument leaves the PDU to this method, which writes it next, after the
  // community. The profile is dereferenced to choose the model and must not be null.
  engine.security.GetModel(sec->Model())->ProcessMsg(outcome, sec, out, nullptr, context);
  out << pdu;
  out.endSequence();
}

void snmpMPCommunity::writeTooBig(snmpStats::Type& outcome, const snmpMsgProfile* msg, const snmpSecProfile* sec,
                                  snmpContext* context, uint32_t id, asn1ostream& out) {
  const refp<snmpRRPdu> answer = new snmpRRPdu(GET_RSP_MSG, id, tooBig, 0);
  // Drops the partly written message, so that the short answer starts at the beginning of the
  // stream and not behind the remains of the long one.
  out.reset();
  writeMessage(outcome, msg, sec, context, *answer, out);
}

// ---------------------------------------------------------------------------
// SNMPv1

snmpV1Error v1ErrorStatus(const snmpRRPdu& response) {
  const uint32_t s = response.errorStatus;
  if (s == noError) {
    snmpV1Error e{noError, response.errorIndex};
    uint32_t position = 0;
    for (auto en = response.varBinds.enumerate(); en.element(); en.next()) {
      ++position;
      // Positions count from 1 and a later exception replaces an earlier one: with exceptions at
      // bindings 2 and 4 of five, the result is status 2, index 4.
      if (isException(en.element()->value)) e = {noSuchName, position};
    }
    return e;
  }
  // This counter makes the translation more than a pure look-up: call it once for each response,
  // or the same refusal is counted twice.
  if (s == authorizationError) IncrementSnmpStat(snmpStats::IncomingBadCommunityUses);
  if (s == 6 || s == 11 || s == 16 || s == 17 || s == inconsistentName) return {noSuchName, response.errorIndex};
  if ((s >= 7 && s <= 10) || s == 12) return {badValue, response.errorIndex};
  if (s >= 13 && s <= 15) return {genErr, response.errorIndex};
  // What is left passes unchanged, namely 1 to 5 and values above 18; a 5 stays a 5.
  return {s, response.errorIndex};
}

snmpMPv1::snmpMPv1(snmpEngine& e) : snmpMPCommunity(e, snmpMP::snmpV1, snmpSecurity::SNMPv1, kV1Types) {}

void snmpMPv1::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* request, snmpPdu* response, asn1ostream& out) {
  snmpPdu* answer = response;
  // The translation applies to Response PDUs; one of another type is written as it is.
  const auto* rr = response->type == GET_RSP_MSG ? dynamic_cast<const snmpRRPdu*>(response) : nullptr;
  if (rr) {
    const snmpV1Error e = v1ErrorStatus(*rr);
    if (e.status != noError) {
      if (!request) {
        IncrementSnmpStat(snmpStats::SilentEngineDrops);
        outcome = snmpStats::SilentEngineDrops;
        return;
      }
      // The request still holds the bindings as they were asked, while the response may hold
      // exception values that SNMPv1 cannot carry.
      answerWith(*request, e.status, e.index);
      answer = request;
    }
  }
  writeMessage(outcome, msg, sec, context, *answer, out);
  if (!out.fail()) return;
  if (request) {
    writeTooBig(outcome, msg, sec, context, requestIdOf(*request), out);
  } else {
    dropAnswer(outcome);
  }
}

// ---------------------------------------------------------------------------
// SNMPv2c

snmpMPv2c::snmpMPv2c(snmpEngine& e) : snmpMPCommunity(e, snmpMP::snmpV2c, snmpSecurity::SNMPv2c, kV2cTypes) {}

void snmpMPv2c::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                        snmpPdu* request, snmpPdu* response, asn1ostream& out) {
  snmpPdu* answer = response;
  if (const uint32_t status = errorStatusOf(*response); status != noError) {
    if (!request) {
      dropAnswer(outcome);
      return;
    }
    // The index is read from the response before the request replaces it as the answer; the cast
    // holds because the status was nonzero.
    answerWith(*request, status, static_cast<const snmpRRPdu*>(response)->errorIndex);
    answer = request;
  }
  writeMessage(outcome, msg, sec, context, *answer, out);
  if (!out.fail()) return;
  // answerWith has already made an error answer's request a Response, so the get-bulk test matches
  // where the response carried no error. dropAnswer does not reset the stream, which keeps what
  // was written for the caller.
  if (!request || request->type == GETBULK_REQ_MSG) {
    dropAnswer(outcome);
  } else {
    writeTooBig(outcome, msg, sec, context, requestIdOf(*answer), out);
  }
}

}  // namespace cairn
