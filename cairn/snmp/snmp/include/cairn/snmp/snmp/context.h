// The SNMP context of a message (its name and the engine that serves it),
// the error report of a set request, and the log receiver that collects a
// failed set's log lines.
#pragma once

#include <sstream>
#include <string>

#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/types/oid.h"
#include "cairn/util/message.h"
#include "cairn/util/refp.h"

namespace cairn {

class snmpRRPdu;

// The local engine ID as configured: field 0 (`engineId`) of the agent's
// one `engineConf` row; empty when the row cannot be read.
asnStrObj<unsigned char, 4> configuredEngineId();

// Held through refp: deleted with its last handle. One per message.
class snmpContext : public refcount {
 public:
  // The default context: an empty name; the configured engine ID.
  snmpContext();
  // The named context of the configured engine.
  explicit snmpContext(const char* text);
  virtual ~snmpContext() = default;

  asnStrObj<unsigned char, 4> name;      // contextName
  asnStrObj<unsigned char, 4> engineId;  // contextEngineID
};

// A log receiver that collects the lines of levels 0 to 3 and 8, each
// behind its level's prefix ("EMERGENGY: ", "ALERT: ", "CRITICAL: ",
// "ERROR: ") and followed by a line end; it listens from its construction.
class message_snmp : public message::receiver {
 public:
  message_snmp();
  void receiveMessage(int level, const std::string& text) override;
  // The text collected so far.
  std::string msg() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

// Watches one set request, from before its access pass to its end: when
// the answer carries an error, its destruction keeps the binding the error
// index names in LastLogObjIdentifier and the lines logged meanwhile in
// LastLogMessage (empty when none), which the agent's error group reads.
//
// The framework's message::log hands no line to registered receivers in
// this system (cairn/util/message.h), so in the running agent the collected
// text stays empty; the receiver is shown working by the tests, which drive
// it directly.
class snmpErrorReport {
 public:
  explicit snmpErrorReport(const snmpRRPdu* response) : response_(response) {}
  ~snmpErrorReport();
  snmpErrorReport(const snmpErrorReport&) = delete;
  snmpErrorReport& operator=(const snmpErrorReport&) = delete;

  message_snmp& receiver() { return receiver_; }

  static std::string LastLogMessage;
  static Oid LastLogObjIdentifier;

 private:
  const snmpRRPdu* response_;
  message_snmp receiver_;
};

}  // namespace cairn
