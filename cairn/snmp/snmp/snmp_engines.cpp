#include "cairn/snmp/snmp/snmp_engines.h"

#include <algorithm>
#include <memory>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/rfc_traps.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/table_rows.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/snmp_events.h"
#include "cairn/util/message.h"
#include "ose/bytes.h"
#include "utils/platinfo.h"

namespace cairn {

namespace {

constexpr unsigned kMacFormat = 3;
constexpr size_t kMacBytes = 6;
constexpr unsigned kAuthTraps = 2;  // trapPersistent
constexpr uint32_t kEnabled = 1;

// What is dropped without a report or an event.
bool droppedSilently(snmpStats::Type outcome) {
  return outcome == snmpStats::InAsnParseErrs || outcome == snmpStats::InvMsgs ||
         outcome == snmpStats::UnKnowContexts || outcome == snmpStats::UnKwnSecMod;
}

bool authenticationFailed(snmpStats::Type outcome) {
  return outcome == snmpStats::UnSupSecLvl || outcome == snmpStats::UnKwnSecUserName ||
         outcome == snmpStats::UnKwnUserName;
}

bool authTrapsEnabled() {
  const std::unique_ptr<smdb_iterator> traps = snmpTableIterator("trapPersistent");
  return traps && traps->get() && fieldWord(traps->row(), kAuthTraps) == kEnabled;
}

// The report of `outcome` through `model`, sent back when it was written
// whole.
void sendReport(snmpEngine& engine, snmpMPModel& model, snmpStats::Type outcome, snmpMsgProfile& msg,
                snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu, snmpTransportMap& transport) {
  const std::unique_ptr<snmpMessage> report(engine.allocateSnmpMessage(msg.maxSize, transport));
  if (!report || !report->bytes) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  asn1ostream out(report->bytes, report->size);
  model.GenerateReport(outcome, &msg, sec, context, pdu, out);
  // A report whose writing failed is not sent: its octets are not a message.
  if (out.good() && out.tellp() > 0) sendMessage(transport, out);
}

}  // namespace

const asnStrObj<unsigned char, 4>& getMyEngineId() {
  static const asnStrObj<unsigned char, 4> snmpMyEngineId = [] {
    unsigned char id[5 + kMacBytes] = {};
    ose::put32(id, 0, 0x80000000u | snmpEnterpriseNumber);
    id[4] = kMacFormat;
    if (const uint8_t* info = utils::platGetInfo()) {
      if (const uint8_t* mac = utils::platGetMacAddress(info)) std::copy(mac, mac + kMacBytes, id + 5);
    }
    return asnStrObj<unsigned char, 4>(id, sizeof id);
  }();
  return snmpMyEngineId;
}

snmpModelEngine::snmpModelEngine() {
  mp.Register(snmpMP::snmpV1, &v1_);
  mp.Register(snmpMP::snmpV2c, &v2c_);
  mp.Register(snmpMP::snmpV3, &v3_);
  security.Register(snmpSecurity::SNMPv1, &v1Security_);
  security.Register(snmpSecurity::SNMPv2c, &v2cSecurity_);
  security.Register(snmpSecurity::USM, &usm_);
}

void snmpModelEngine::inPktHandler(snmpTransportMap& transport, asn1istream& in) {
  const EngineViewOfMessage oneView;
  snmpStats::Type outcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> pdu;
  IncrementSnmpStat(snmpStats::IncomingPkts);
  asnObj version;
  in.readSequence();
  in >> version;
  if (in.fail()) {
    IncrementSnmpStat(snmpStats::InAsnParseErrs);
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  if (version.type() != INTEGER || version.length() == 0) {
    IncrementSnmpStat(snmpStats::InAsnParseErrs);
    return;
  }
  snmpMPModel* model = mp.GetModel(version.word(0));
  model->Process(transport, in, outcome, msg, sec, context, pdu);
  if (outcome == snmpStats::noError && context && pdu) {
    app.Get(context->engineId, pdu->type)->Process(outcome, msg.get(), sec.get(), context.get(), pdu.get(), transport);
    return;
  }
  if (droppedSilently(outcome)) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  if (msg && (msg->flags & snmpMP::ReportMask)) {
    sendReport(*this, *model, outcome, *msg, sec.get(), context.get(), pdu.get(), transport);
  } else {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
  }
  if (authenticationFailed(outcome)) {
    loadmod::genevent(&snmpevt_auth_fail);
    if (authTrapsEnabled()) loadmod::genevent(&rfc_trap_auth_fail);
  }
}

bool snmpModelEngine::outPktHandler(snmpTransportMap& transport, snmpMsgProfile& msg, snmpSecProfile& sec,
                                    snmpContext& context, snmpPdu& pdu) {
  snmpStats::Type outcome = snmpStats::noError;
  const std::unique_ptr<snmpMessage> message(allocateSnmpMessage(msg.maxSize, transport));
  if (!message || !message->bytes) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return false;
  }
  snmpMPModel* model = mp.GetModel(msg.version);
  asn1ostream out(message->bytes, message->size);
  model->Process(outcome, &msg, &sec, &context, &pdu, out);
  if (outcome == snmpStats::noError) {
    sendMessage(transport, out);
    return true;
  }
  message::log(3, "snmp: unable to encode output packet.");
  if (!(msg.flags & snmpMP::ReportMask)) {
    sendMessage(transport, out);
    return true;
  }
  sendReport(*this, *model, outcome, msg, &sec, &context, &pdu, transport);
  return false;
}

snmpAppTrapHandler* snmpModelEngine::trapHandler() {
  const asnStrObj<unsigned char, 4> local = configuredEngineId();
  for (unsigned char type : {TRP_REQ_MSG, TRP2_REQ_MSG}) {
    if (auto* handler = dynamic_cast<snmpAppTrapHandler*>(app.Get(local, type))) return handler;
  }
  return nullptr;
}

bool snmpModelEngine::RegisterTrapCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut) {
  snmpAppTrapHandler* handler = trapHandler();
  return handler && handler->RegisterCallOut(key, callOut);
}

void snmpModelEngine::DeRegisterTrapCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut) {
  if (snmpAppTrapHandler* handler = trapHandler()) handler->DeRegisterCallOut(key, callOut);
}

snmpUdpEngine::snmpUdpEngine() {
  for (unsigned char type : {GET_REQ_MSG, GETNEXT_REQ_MSG, SET_REQ_MSG, GETBULK_REQ_MSG})
    app.Register(type, &requests_);
}

}  // namespace cairn
