// The audit of SNMP reads and sets: a processed request as audit text,
// handed to the framework's audit writer under the request environment of
// its security profile (cairn/cairn/cairnaudit.h), which decides by the
// SNMP switches whether it is recorded. Numbers (request id, binding
// index, error status) are written in lower-case hexadecimal, identifiers
// and values in their printed forms.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/security/sec_profile.h"

namespace cairn {

// One record of a set: "vSwitch <name> vRouter <name> :: " (with a request
// environment), "request id <id> :: set", then per binding " :: <i> :: ",
// "error <status>" for the binding of the error index once processed,
// " :: <identifier> :: <value>".
class snmpSetAudit {
 public:
  snmpSetAudit(const snmpSecProfile& profile, const snmpRRPdu* pdu) : profile_(profile), pdu_(pdu) {}
  // Pending (before the set is applied): no error is written and the
  // writer drops the record. Else Error when a binding carries the error,
  // Success otherwise.
  void audit(bool pending);
  // The record's text, and its status in `status`.
  std::string record(bool pending, uint32_t& status) const;

 private:
  const snmpSecProfile& profile_;
  const snmpRRPdu* pdu_;
};

// One record per binding of a read's response: "<id> :: <i> :: <operation>
// :: ", "error <status>" (status Error) from the error index on, then
// " :: <identifier> :: <value>".
class snmpGetAudit {
 public:
  enum : uint32_t { get = 0, getnext = 1, getbulk = 2 };

  snmpGetAudit(const snmpSecProfile& profile, const snmpRRPdu* pdu, uint32_t operation)
      : profile_(profile), pdu_(pdu), operation_(operation) {}
  void audit();

 private:
  const snmpSecProfile& profile_;
  const snmpRRPdu* pdu_;
  uint32_t operation_;
};

}  // namespace cairn
