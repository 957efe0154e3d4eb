#include "cairn/snmp/snmp/engine.h"

#include <memory>

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/transport.h"

namespace cairn {

// ---------------------------------------------------------------------------
// Message processing

void snmpMPbogus::Process(snmpTransportMap&, asn1istream&, snmpStats::Type& outcome, refp<snmpMsgProfile>& msg,
                          refp<snmpSecProfile>&, refp<snmpContext>&, refp<snmpPdu>&) {
  msg = new snmpMsgProfile;
  outcome = snmpStats::IncomingBadVersions;
  IncrementSnmpStat(snmpStats::IncomingBadVersions);
}

void snmpMPbogus::Process(snmpStats::Type& outcome, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*, snmpPdu*,
                          asn1ostream&) {
  outcome = snmpStats::IncomingBadVersions;
  IncrementSnmpStat(snmpStats::IncomingBadVersions);
}

void snmpMPbogus::Process(snmpStats::Type& outcome, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*,
                          asn1ostream&) {
  outcome = snmpStats::IncomingBadVersions;
  IncrementSnmpStat(snmpStats::IncomingBadVersions);
}

void snmpMPbogus::GenerateReport(snmpStats::Type& outcome, snmpMsgProfile*, snmpSecProfile*, snmpContext*, snmpPdu*,
                                 asn1ostream&) {
  outcome = snmpStats::IncomingBadVersions;
  IncrementSnmpStat(snmpStats::IncomingBadVersions);
}

bool snmpMP::Register(uint32_t version, snmpMPModel* model) {
  if (version >= NrModels || models_[version]) return false;
  models_[version] = model;
  return true;
}

snmpMPModel* snmpMP::GetModel(uint32_t version) {
  if (version < NrModels && models_[version]) return models_[version];
  return &fallback_;
}

// ---------------------------------------------------------------------------
// Security

void snmpUnKnownModel::ProcessMsg(asn1istream&, snmpTransportMap&, snmpStats::Type& outcome, refp<snmpSecProfile>&,
                                  refp<snmpMsgProfile>&) {
  IncrementSnmpStat(snmpStats::UnKwnSecMod);
  outcome = snmpStats::UnKwnSecMod;
}

void snmpUnKnownModel::ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile*, asn1ostream&, snmpPdu*,
                                  snmpContext*) {
  IncrementSnmpStat(snmpStats::UnKwnSecMod);
  outcome = snmpStats::UnKwnSecMod;
}

bool snmpSecurity::Register(uint32_t number, snmpSecurityModel* model) {
  if (number >= NrModels || models_[number]) return false;
  models_[number] = model;
  return true;
}

snmpSecurityModel* snmpSecurity::GetModel(uint32_t number) {
  if (number < NrModels && models_[number]) return models_[number];
  return &unknown_;
}

// ---------------------------------------------------------------------------
// Applications

void snmpAppBogusHandler::Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec,
                                  snmpContext* context, snmpPdu* pdu, snmpTransportMap& transport) {
  switch (pdu->type) {
    case GET_RSP_MSG:
      if (msg->version == snmpMP::snmpV3) {
        outcome = snmpStats::UnkwnPDU;
        IncrementSnmpStat(snmpStats::UnkwnPDU);
      } else {
        IncrementSnmpStat(snmpStats::InAsnParseErrs);
      }
      return;
    case TRP_REQ_MSG:
    case INFORM_REQ_MSG:
    case TRP2_REQ_MSG: IncrementSnmpStat(snmpStats::InAsnParseErrs); return;
    default: break;
  }
  if (!(msg->flags & snmpMP::ReportMask)) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  std::unique_ptr<snmpMessage> report(engine.allocateSnmpMessage(msg->maxSize, transport));
  if (!report) {
    IncrementSnmpStat(snmpStats::SilentEngineDrops);
    return;
  }
  outcome = snmpStats::UnkwnPDU;
  IncrementSnmpStat(snmpStats::UnkwnPDU);
  asn1ostream out(report->bytes, report->size);
  engine.mp.GetModel(msg->version)->GenerateReport(outcome, msg, sec, context, pdu, out);
  // A report whose writing failed is not sent: its octets are not a message.
  if (out.good() && out.tellp() > 0) sendMessage(transport, out);
}

bool snmpApp::Register(unsigned char pduType, snmpApplication* application) {
  if (pduType >= NrLocalApps || handlers_[pduType]) return false;
  handlers_[pduType] = application;
  return true;
}

snmpApplication* snmpApp::Get(const asnStrObj<unsigned char, 4>& contextEngineId, unsigned char pduType) {
  if (pduType >= NrLocalApps || !handlers_[pduType]) return &fallback_;
  if (cmpOctetStr(contextEngineId, configuredEngineId()) != 0) return &fallback_;
  return handlers_[pduType];
}

// ---------------------------------------------------------------------------
// The engine

snmpMessage* snmpEngine::allocateSnmpMessage(uint32_t size, const snmpTransportMap& transport) {
  const bool beyondTheDatagram = transport.receivedLength < 0 || size > uint32_t(transport.receivedLength);
  auto* message = new (std::nothrow) snmpMessage(beyondTheDatagram ? transport.maxMsgSize : size, false);
  if (message && !message->bytes) {
    delete message;
    return nullptr;
  }
  return message;
}

int32_t sendMessage(snmpTransportMap& transport, const asn1ostream& out) {
  return transport.SendTo(out.base(), out.tellp());
}

}  // namespace cairn
