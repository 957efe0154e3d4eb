/*
 * Reads SNMPv3 messages into profiles, context and PDU, and writes answers, the engine's own PDUs,
 * reports and discovery probes. An incoming message passes through header, security model, scoped
 * PDU and then the checks on type, time window and context engine ID, and this order decides which
 * failure is recorded. The last step may move the request's environment to the vSwitch and vRouter
 * of the context name. Outgoing messages share one writer, which leaves the security parameters
 * and the PDU to the security model; its callers then test the stream's fail state.
 */
#include "cairn/snmp/msgprocessing/mp_v3.h"

#include <cstdio>
#include <cstring>

#include "cairn/smdb/cairn_env.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/msgprocessing/mp_community.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp_events.h"

namespace cairn {

namespace {

using Octets = asnStrObj<unsigned char, 4>;

constexpr int kMinMaxSize = 484;  // RFC 3412: the least msgMaxSize
constexpr uint32_t kMaxSecurityModel = 0x7FFFFFFF;
constexpr unsigned kMaxContextName = 255;
constexpr uint32_t kTooBig = 1;  // RFC 3416 tooBig

void fail(snmpStats::Type counter, snmpStats::Type& outcome) {
  IncrementSnmpStat(counter);
  outcome = counter;
}

// The order of the tests matters: the model's word is read after its length is known not to be
// zero. The one-byte rule for the flags is what lets the caller read their first byte. A maximum
// size of 484 passes, 483 does not.
bool headerIsWhole(const asnObj& id, const asnObj& maxSize, const asnObj& flags, const asnObj& model) {
  return flags.length() == 1 && maxSize.asInt() >= kMinMaxSize && id.length() != 0 && model.length() != 0 &&
         model.word(0) <= kMaxSecurityModel && model.word(0) != 0;
}

bool sameOctets(const asnObj& a, const asnObj& b) {
  return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

void readOctetString(asn1istream& in, asnObj& value) {
  in >> value;
  // A wrong type is recorded in the stream itself, so the caller's later check of the stream
  // covers it together with decoding errors.
  if (value.type() != STRING) in.setstate(asn1_stream_state::failbit);
}

}  // namespace

void snmpMPv3::Process(snmpTransportMap& transport, asn1istream& in, snmpStats::Type& outcome,
                       refp<snmpMsgProfile>& msg, refp<snmpSecProfile>& sec, refp<snmpContext>& context,
                       refp<snmpPdu>& pdu) {
  asnObj id, maxSize, flags, model;
  in.readSequence();
  in >> id >> maxSize;
  readOctetString(in, flags);
  in >> model;
  in.endSequence();
  // A failure here or at the next check returns before the profiles and the context are made, so
  // the caller's pointers stay as they were passed.
  if (in.fail() || !headerIsWhole(id, maxSize, flags, model)) return fail(snmpStats::InAsnParseErrs, outcome);
  if (model.word(0) != snmpSecurity::USM) return fail(snmpStats::UnKwnSecMod, outcome);
  msg = new snmpMsgProfile(snmpMP::snmpV3, id.word(0), maxSize.word(0), flags.data()[0]);
  // A failure outcome does not end the method for a message that is not encrypted: its scoped PDU
  // is still decoded, and a later check can replace the outcome.
  engine.security.GetModel(snmpSecurity::USM)->ProcessMsg(in, transport, outcome, sec, msg);
  context = new snmpContext;
  // A refused encrypted PDU was never decrypted: there is nothing to read,
  // and the refusal is what a report must tell.
  const bool encrypted = (msg->flags & snmpMP::SecurityMask) == snmpMP::authPriv;
  if (encrypted && outcome != snmpStats::noError) return;

  asnObj contextEngineId, contextName;
  in.readSequence();
  readOctetString(in, contextEngineId);
  readOctetString(in, contextName);
  // Taken before the PDU is read, because that read can leave the stream at its end, where good()
  // is false although the two strings were whole.
  const bool header = in.good();
  in >> pdu;
  // An empty binding list at the very end leaves the stream at its end.
  bool whole = header && decodedWhole(in, pdu);
  if (whole && in.good()) whole = !in.endSequence().fail();
  if (!whole) return fail(snmpStats::InAsnParseErrs, outcome);

  // A Response is an answer to a request of the engine's own where an
  // application takes it, whose engine's boots and time it carries.
  const bool answer = pdu->type == GET_RSP_MSG && engine.app.Takes(GET_RSP_MSG);
  switch (pdu->type) {
    case GET_RSP_MSG:
      if (answer) break;
      msg->flags &= uint8_t(~snmpMP::ReportMask);
      return fail(snmpStats::UnkwnPDU, outcome);
    case TRP_REQ_MSG:
    case INFORM_REQ_MSG:
    case TRP2_REQ_MSG: return fail(snmpStats::InAsnParseErrs, outcome);
    default: break;
  }
  // Set before the returns for answers and reports, so their contexts carry the name too.
  context->name = Octets(contextName.data(), contextName.length());
  // The user-based model's verdict on an answer stands.
  if (answer) return;
  if (pdu->type == REPORT_REQ_MSG) {
    outcome = snmpStats::noError;
    return;
  }
  // Boots and time are vouched for by authentication alone, so an unauthenticated message skips
  // the window check. A failure here replaces the security model's outcome.
  if (sec && (sec->flags & snmpMP::authNoPriv) &&
      !snmpV3SecModel::checkTimeliness(unsigned(sec->boots.value()), unsigned(sec->time.value())))
    return fail(snmpStats::NotInTimeWindows, outcome);
  EngineView local;
  readEngineView(local);
  // A sender in discovery does not know the engine ID yet; its outcome has to survive, since the
  // report that tells it the ID is built from that outcome.
  if (outcome != snmpStats::UnKwnEngId) {
    if (contextEngineId.length() == 0) return fail(snmpStats::UnkwnPDU, outcome);
    if (!sameOctets(contextEngineId, local.engineId)) return fail(snmpStats::UnKnowContexts, outcome);
  }
  if (contextName.length() && sec && sec->AppSecCookie())
    SetVswitchVrouterFromContext(&context->name, sec->AppSecCookie());
}

void snmpMPv3::writeMessage(snmpStats::Type& outcome, const snmpMsgProfile& msg, uint8_t flags,
                            const snmpSecProfile* sec, snmpContext* context, snmpPdu& pdu, asn1ostream& out) {
  out.beginSequence();
  out << _beginPrimitive(INTEGER) << int(msg.version);
  out.beginSequence();
  out << _beginPrimitive(INTEGER) << int(msg.msgId);
  out << _beginPrimitive(INTEGER) << int(msg.maxSize);
  // The flags are an octet string of one byte, written as type, length 1 and then the raw byte.
  out << _beginPrimitive(STRING) << _Len(1);
  out.put(flags);
  out << _beginPrimitive(INTEGER) << int(snmpSecurity::USM);
  out.endSequence();
  // The outer sequence is still open here. The security model closes it after its parameters and
  // the scoped PDU, so closing it in this method as well would unbalance the message.
  engine.security.GetModel(sec ? sec->Model() : snmpSecurity::USM)->ProcessMsg(outcome, sec, out, &pdu, context);
}

void snmpMPv3::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* request, snmpPdu* response, asn1ostream& out) {
  snmpPdu* answer = response;
  if (const uint32_t status = errorStatusOf(*response); status != 0) {
    if (!request) return dropAnswer(outcome);
    // The status was nonzero, so the response is an snmpRRPdu and the cast holds. The request
    // keeps its own bindings and gives up its type.
    answerWith(*request, status, static_cast<const snmpRRPdu*>(response)->errorIndex);
    answer = request;
  }
  writeMessage(outcome, *msg, msg->flags, sec, context, *answer, out);
  if (!out.fail()) return;
  // A get-bulk whose response had an error is a Response by now and gets the tooBig answer; one
  // without an error is dropped here.
  if (!request || request->type == GETBULK_REQ_MSG) return dropAnswer(outcome);
  const refp<snmpRRPdu> tooBig = new snmpRRPdu(GET_RSP_MSG, requestIdOf(*answer), kTooBig, 0);
  out.reset();
  writeMessage(outcome, *msg, msg->flags, sec, context, *tooBig, out);
}

void snmpMPv3::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                       snmpPdu* pdu, asn1ostream& out) {
  // The flags come from the security profile, not from the message profile as for an answer, so
  // sec must not be null.
  writeMessage(outcome, *msg, sec->flags, sec, context, *pdu, out);
  if (out.fail()) dropAnswer(outcome);
}

void snmpMPv3::GenerateReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context,
                              snmpPdu*, asn1ostream& out) {
  EngineView local;
  readEngineView(local);
  const refp<snmpSecProfile> failed = sec ? refp<snmpSecProfile>(sec) : refp<snmpSecProfile>(new snmpSecProfile);
  // Changes the fresh profile made for a missing one; a profile given by the caller is shared
  // through the reference and stays as it is.
  if (!sec) failed->flags = 0;
  // A new profile is built because the report has to speak for this engine: ID, boots and time are
  // local, the rest is the failed message's.
  const refp<snmpSecProfile> profile = new snmpSecProfile(
      local.engineId, asnIntObj<int, 2>(int(local.boots)), asnIntObj<int, 2>(int(local.time)), failed->securityName,
      failed->authParameters, failed->privParameters, failed->flags, failed->Model(), failed->Level(), nullptr);
  const refp<snmpRRPdu> report = new snmpRRPdu(REPORT_REQ_MSG, 0);
  auto* binding = new snmpVarBind;
  // The binding is chosen by the incoming outcome, so it has to be filled before writeMessage,
  // which passes the outcome on to the security model by reference.
  snmpStatusInfo::GetVarBind(outcome, *binding);
  report->append(binding);
  writeMessage(outcome, *msg, profile->flags, profile.get(), context, *report, out);
  if (out.fail()) fail(snmpStats::InvMsgs, outcome);
}

void snmpMPv3::RequestReport(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, asn1ostream& out) {
  const refp<snmpRRPdu> probe = new snmpRRPdu(GET_REQ_MSG, 0);
  const refp<snmpContext> context = new snmpContext;
  writeMessage(outcome, *msg, sec->flags, sec, context.get(), *probe, out);
  if (out.fail()) fail(snmpStats::InvMsgs, outcome);
}

void snmpMPv3::SetVswitchVrouterFromContext(const asnStrObj<unsigned char, 4>* name, cairn_env* env) {
  if (!name || !env || name->length() > kMaxContextName) {
    loadmod::genevent(&snmpevt_v3_context_ignored);
    return;
  }
  // One byte longer than the longest accepted name and zeroed, so a name of 255 bytes still ends
  // in a null byte for sscanf.
  char text[kMaxContextName + 1] = {};
  std::memcpy(text, name->data(), name->length());
  char vSwitch[kMaxContextName + 1], vRouter[kMaxContextName + 1];
  for (const char* pattern :
       {"vswitch=%255s vrouter=%255s", "vSwitch=%255s vRouter=%255s", "VSWITCH=%255s VROUTER=%255s"}) {
    // The width 255 leaves room for the null byte in both buffers. "vSwitch=A vRouter=B" fails the
    // first pattern at the capital S and gives 2 with the second. A mixed "vswitch=A vRouter=B"
    // gives 1 with the first and 0 with the others, so it ends in the event below.
    if (std::sscanf(text, pattern, vSwitch, vRouter) != 2) continue;
    // The first pattern that gives both words settles the matter: if the environment refuses them,
    // the event is raised and no further pattern is tried.
    if (!env->set_subscriberRealm(vSwitch, vRouter)) loadmod::genevent(&snmpevt_v3_context_ignored);
    return;
  }
  loadmod::genevent(&snmpevt_v3_context_ignored);
}

}  // namespace cairn
