// The engine's applications beside the fallback (engine.h): the command
// responder the agent registers for get, get-next, get-bulk and set; the
// response handler, which hands a response to the requester whose
// outstanding request it answers (request_manager.h); and the trap
// handler, which hands notifications to call-outs keyed by community or
// user name. The notification process registers applications of its own on
// the same base.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/request_manager.h"

namespace cairn {

// Answers a request from the MIB through a resolver and sends the answer
// the version's model writes (a get-bulk that did not fit goes out with
// what fits). A resolver's failure is reported when the message is
// reportable and counted as a silent drop otherwise; so is a missing
// answer buffer.
class snmpAppRequestHandler : public snmpApplication {
 public:
  using snmpApplication::snmpApplication;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;
};

// Hands a response to the call-out of the outstanding request it answers:
// the same message ID, owner and peer, and equal message and security
// profiles. Anything else is dropped (outcome and counter 17) with a log
// line at level 5 under "snmp response", the peer and the PDU.
class snmpAppResponseHandler : public snmpApplication {
 public:
  using snmpApplication::snmpApplication;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;
};

// Calls, with status 1, every registered call-out whose key equals the
// notification's security name.
class snmpAppTrapHandler : public snmpApplication {
 public:
  static constexpr unsigned maxCallOuts = 3;

  using snmpApplication::snmpApplication;
  void Process(snmpStats::Type& outcome, snmpMsgProfile* msg, snmpSecProfile* sec, snmpContext* context, snmpPdu* pdu,
               snmpTransportMap& transport) override;

  // Fills the first free slot: false for an empty or null key, a null
  // call-out, or when every slot is taken.
  bool RegisterCallOut(const char* key, unsigned length, snmpCallOut callOut);
  bool RegisterCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut);
  // Empties every slot of that key and call-out.
  void DeRegisterCallOut(const char* key, unsigned length, snmpCallOut callOut);
  void DeRegisterCallOut(const asnStrObj<unsigned char, 4>& key, snmpCallOut callOut);

 private:
  struct Slot {
    snmpCallOut callOut = nullptr;
    std::unique_ptr<char[]> key;
    uint32_t length = 0;
  };
  Slot slots_[maxCallOuts];
};

}  // namespace cairn
