#include "cairn/snmp/snmp/applications.h"

#include <cstring>
#include <memory>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/resolvers.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/util/message.h"

namespace cairn {

namespace {

constexpr int kResponseLogLevel = 5;

void reportOrDrop(snmpEngine& engine, snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec,
                  snmpContext* context, snmpPdu* pdu, snmpMessage& message, snmpTransportMap& transport) {
  if (!(msg->flags & snmpMP::ReportMask)) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  asn1ostream out(message.bytes, message.size);
  engine.mp.GetModel(msg->version)->GenerateReport(outcome, msg, sec, context, pdu, out);
  sendMessage(transport, out);
}

void dropResponse(snmpStats::Type& outcome, const char* why, snmpTransportMap& transport, const snmpPdu& pdu) {
  outcome = snmpStats::SilentEngineDrops;
  IncrementSnmpStat(snmpStats::SilentEngineDrops);
  message_fmt(kResponseLogLevel, "snmp response", "%s", why);
  transport.IdMsg(kResponseLogLevel);
  log_pdu(kResponseLogLevel, pdu);
}

bool sameMessage(const snmpMsgProfile& a, const snmpMsgProfile& b) {
  return a.version == b.version && a.msgId == b.msgId && a.flags == b.flags;
}

}  // namespace

// ---------------------------------------------------------------------------
// The command responder

void snmpAppRequestHandler::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec,
                                    snmpContext* context, snmpPdu* pdu, snmpTransportMap& transport) {
  const refp<snmpRRPdu> response = new snmpRRPdu(GET_RSP_MSG, requestIdOf(*pdu));
  const refp<Resolver> resolver = mkResolver(context->name, pdu->type);
  snmpMPModel* model = engine.mp.GetModel(msg->version);
  const std::unique_ptr<snmpMessage> message(engine.allocateSnmpMessage(msg->maxSize, transport));
  if (!message || !message->bytes) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  if (!resolver) {
    if (msg->flags & snmpMP::ReportMask) {
      outcome = snmpStats::UnKnowContexts;
      IncrementSnmpStat(snmpStats::UnKnowContexts);
    }
    reportOrDrop(engine, outcome, msg, sec, context, pdu, *message, transport);
    return;
  }
  resolver->ProcessPdu(outcome, *sec, context, pdu, response.get());
  // A SET may have changed the user's keys: its answer reads the user
  // again, the read that makes changed keys current while still giving the
  // answer the old ones, under which the request came.
  if (pdu->type == SET_REQ_MSG) sec->usmUser.reset();
  if (outcome != snmpStats::noError) {
    reportOrDrop(engine, outcome, msg, sec, context, pdu, *message, transport);
    return;
  }
  asn1ostream out(message->bytes, message->size);
  model->Process(outcome, msg, sec, context, pdu, response.get(), out);
  sendMessage(transport, out);
}

// ---------------------------------------------------------------------------
// Responses

void snmpAppResponseHandler::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext*,
                                     snmpPdu* pdu, snmpTransportMap& transport) {
  const refp<message_id> entry =
      request_manager::lookup(msg->msgId, transport.owner, transport.MsgAddress(), transport.MsgPort());
  if (!entry) {
    dropResponse(outcome, "msg ref-id is not on wait list - msg dropped.", transport, *pdu);
    return;
  }
  if (!sameMessage(*entry->msgProfile, *msg) || !entry->secProfile->Compare(*sec)) {
    dropResponse(outcome, "refid message profile and/or security profile mismatch - msg dropped", transport, *pdu);
    return;
  }
  if (entry->callOut) entry->callOut(0, int(entry->id), pdu, entry->owner);
}

// ---------------------------------------------------------------------------
// Notifications

void snmpAppTrapHandler::Process(snmpStats::Type&, snmpMsgProfile*, snmpSecProfile* sec, snmpContext*, snmpPdu* pdu,
                                 snmpTransportMap& transport) {
  const asnObj& name = sec->securityName;
  for (const Slot& slot : slots_) {
    if (slot.callOut && slot.length == name.length() && std::memcmp(slot.key.get(), name.data(), slot.length) == 0)
      slot.callOut(1, 0, pdu, transport.owner);
  }
}

bool snmpAppTrapHandler::RegisterCallOut(const char* key, unsigned length, snmpCallOut callOut) {
  if (!key || length == 0 || !callOut) return false;
  for (Slot& slot : slots_) {
    if (slot.callOut) continue;
    slot.key.reset(new char[length]);
    std::memcpy(slot.key.get(), key, length);
    slot.length = length;
    slot.callOut = callOut;
    return true;
  }
  return false;
}

bool snmpAppTrapHandler::RegisterCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut) {
  return RegisterCallOut(reinterpret_cast<const char*>(key.data()), key.length(), callOut);
}

void snmpAppTrapHandler::DeRegisterCallOut(const char* key, unsigned length, snmpCallOut callOut) {
  if (!key || length == 0 || !callOut) return;
  for (Slot& slot : slots_) {
    if (slot.callOut != callOut || slot.length != length || std::memcmp(slot.key.get(), key, length) != 0) continue;
    slot = Slot{};
  }
}

void snmpAppTrapHandler::DeRegisterCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut) {
  DeRegisterCallOut(reinterpret_cast<const char*>(key.data()), key.length(), callOut);
}

}  // namespace cairn
