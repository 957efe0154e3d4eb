// The requests an SNMP process sends of its own (confirmed notifications,
// probes): an ID for each, the wait list that matches the response when it
// comes back, and a time-out when none does. One wait list serves the load
// module; requesters tell their requests apart by an opaque owner (the
// transport map's), so several share the list.
//
// A request's response is taken only from the peer address and port the
// request was sent to: a third party that guesses the (sequential) ID
// finds nothing.
#pragma once

#include <cstdint>
#include <set>

#include "cairn/snmp/asn1/pdu.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/util/refp.h"

namespace cairn {

struct timeout_struct;

// Told of a request's or a notification's outcome: status 0 the response
// arrived (pdu the response), 1 a notification arrived (pdu the
// notification, requestId 0), 2 the request timed out (no pdu).
using snmpCallOut = void (*)(int status, int requestId, snmpPdu* pdu, const void* owner);

// One outstanding request.
class message_id : public refcount {
 public:
  // Takes the next ID, holds both profiles and writes the ID into the
  // message profile as its message ID; `peer` and `port` (host order) are
  // where the request goes.
  message_id(snmpMsgProfile* msg, snmpSecProfile* sec, snmpCallOut callOut, const void* owner, uint32_t peer,
             uint16_t port);
  // A search key: the ID alone.
  explicit message_id(uint32_t id) : id(id) {}
  virtual ~message_id();
  message_id(const message_id&) = delete;
  message_id& operator=(const message_id&) = delete;

  uint32_t id;
  snmpCallOut callOut = nullptr;
  const void* owner = nullptr;
  refp<snmpMsgProfile> msgProfile;
  refp<snmpSecProfile> secProfile;
  timeout_struct* timeout = nullptr;
  uint32_t peer = 0;
  uint16_t port = 0;
};

class request_manager {
 public:
  // Enters a request to `peer`:`port` and starts its time-out of
  // `timeoutMs`: its ID, or 0 (logged "snmp: requestid: timout scheduled
  // failed." at level 3) when the time-out cannot be scheduled.
  static uint32_t mkRequest(snmpMsgProfile* msg, snmpSecProfile* sec, snmpCallOut callOut, const void* owner,
                            uint32_t timeoutMs, uint32_t peer, uint16_t port);
  // The outstanding request with that ID, owner and peer, taken off the
  // list with its time-out cancelled; null when there is none (an entry of
  // another owner or peer stays).
  static refp<message_id> lookup(uint32_t id, const void* owner, uint32_t peer, uint16_t port);
  // Forgets every outstanding request of `owner`; no call-out is called.
  static void clearAllRequests(const void* owner);

  // The next ID to give out (1 at the module's start; 0 is never given).
  static uint32_t curIndex;
  // How time-outs are scheduled: timeout_Schedule (cairn/system/timeout.h);
  // tests put a refusing one in its place.
  static int (*scheduleTimeout)(void (*callback)(timeout_struct*, void*), void* argument, uint32_t interval,
                                bool periodic, timeout_struct** handle);

 private:
  struct ById {
    bool operator()(const refp<message_id>& a, const refp<message_id>& b) const { return a->id < b->id; }
  };
  friend class message_id;
  static void timedOut(timeout_struct* timeout, void* argument);
  static std::set<refp<message_id>, ById>& messageIdTable();
};

}  // namespace cairn
