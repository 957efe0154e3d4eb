/*
 * Turns a processed SNMP request into audit text and hands it to the framework's audit writers. A
 * set gives one record for the whole request: record() builds the text and picks the status, and
 * audit() passes both on. A read gives one record per binding, each with its own status. Both walk
 * the PDU's bindings with a counter that starts at 1, so that it lines up with the PDU's error
 * index.
 */
#include "cairn/snmp/security/audit.h"

#include <sstream>
#include <string>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/snmp/asn1/pdu_codec.h"

namespace cairn {

namespace {

const char* operationText(uint32_t operation) {
  switch (operation) {
    case snmpGetAudit::get: return "get :: ";
    case snmpGetAudit::getnext: return "getnext :: ";
    case snmpGetAudit::getbulk: return "getbulk :: ";
    default: return "";
  }
}

// A number as the records write it (the printed forms of identifiers and
// values leave the stream in decimal).
std::ostream& writeHex(std::ostream& text, uint32_t n) { return text << std::hex << n << std::dec; }

// " :: <identifier> :: <value>".
void writeBinding(std::ostringstream& text, const snmpVarBind& b) { text << " :: " << b.name << " :: " << b.value; }

}  // namespace

void snmpSetAudit::audit(bool pending) {
  uint32_t status = AUDIT_PENDING;
  const std::string text = record(pending, status);
  cairnsetaudit(profile_.AppSecCookie(), text, status);
}

std::string snmpSetAudit::record(bool pending, uint32_t& status) const {
  std::ostringstream text;
  const cairn_env* env = profile_.AppSecCookie();
  if (env) text << "vSwitch " << env->vSwitchName << " vRouter " << env->vRouterName << " :: ";
  writeHex(text << "request id ", pdu_->requestId) << " :: set";
  bool failed = false;
  uint32_t i = 0;
  for (auto en = pdu_->varBinds.enumerate(); en.element(); en.next()) {
    writeHex(text << " :: ", ++i) << " :: ";
    // The counter is at least 1 here, so an error index of 0 marks no binding. A pending set does
    // not consult the index.
    if (!pending && pdu_->errorIndex == i) {
      writeHex(text << "error ", pdu_->errorStatus);
      failed = true;
    }
    writeBinding(text, *en.element());
  }
  status = pending ? AUDIT_PENDING : failed ? AUDIT_ERROR : AUDIT_SUCCESS;
  return text.str();
}

void snmpGetAudit::audit() {
  uint32_t i = 0;
  for (auto en = pdu_->varBinds.enumerate(); en.element(); en.next()) {
    std::ostringstream text;
    // Request id 26 and the first binding of a get give "1a :: 1 :: get :: ".
    writeHex(writeHex(text, pdu_->requestId) << " :: ", ++i) << " :: " << operationText(operation_);
    // Unlike a set, a read fails from the error index onwards: with index 2 and three bindings,
    // the first record is a success and the second and third carry the error.
    const bool failed = pdu_->errorIndex != 0 && pdu_->errorIndex <= i;
    if (failed) writeHex(text << "error ", pdu_->errorStatus);
    writeBinding(text, *en.element());
    cairngetaudit(profile_.AppSecCookie(), text.str(), failed ? AUDIT_ERROR : AUDIT_SUCCESS);
  }
}

}  // namespace cairn
