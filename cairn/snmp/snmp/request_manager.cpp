/*
 * Keeps the list of requests that wait for a response, an ordered set behind one recursive mutex.
 * mkRequest numbers an entry, starts its time-out and lists it; later lookup, timedOut or
 * clearAllRequests takes it off again. Whichever erases the entry settles the request, so the
 * erase and the test for it must stay under the lock.
 */
#include "cairn/snmp/snmp/request_manager.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/platform/ppc/mutex.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/system/timeout.h"
#include "cairn/util/message.h"

namespace cairn {

namespace {

mutex_recursive& requestIdMutex() {
  static mutex_recursive mutex;
  return mutex;
}

class Locked {
 public:
  Locked() { requestIdMutex().lock(); }
  ~Locked() { requestIdMutex().unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// The counter wraps past 0: after 4294967295 it becomes 0, and the following call starts again at
// 1, which keeps 0 free as mkRequest's failure result.
uint32_t nextId() {
  Locked locked;
  if (request_manager::curIndex == 0) request_manager::curIndex = 1;
  return request_manager::curIndex++;
}

}  // namespace

uint32_t request_manager::curIndex = 1;
int (*request_manager::scheduleTimeout)(timeout_callback, void*, uint32_t, bool, timeout_struct**) = timeout_Schedule;

message_id::message_id(snmpMsgProfile* msg, snmpSecProfile* sec, snmpCallOut callOut, const void* owner, uint32_t peer,
                       uint16_t port)
    : id(nextId()), callOut(callOut), owner(owner), msgProfile(msg), secProfile(sec), peer(peer), port(port) {
  if (msg) msg->msgId = id;
}

message_id::~message_id() = default;

std::set<refp<message_id>, request_manager::ById>& request_manager::messageIdTable() {
  static std::set<refp<message_id>, ById> table;
  return table;
}

uint32_t request_manager::mkRequest(snmpMsgProfile* msg, snmpSecProfile* sec, snmpCallOut callOut, const void* owner,
                                    uint32_t timeoutMs, uint32_t peer, uint16_t port) {
  const refp<message_id> request = new message_id(msg, sec, callOut, owner, peer, port);
  // Held from scheduling to insertion: a time-out that fires at once on another thread waits in
  // timedOut until the entry is listed, instead of finding nothing to erase.
  Locked locked;
  if (scheduleTimeout(timedOut, request.get(), timeoutMs, false, &request->timeout) != 0) {
    message::log(3, "snmp: requestid: timout scheduled failed.");
    // The ID stays used up, and msg->msgId still holds it.
    return 0;
  }
  const auto res = messageIdTable().insert(request);
  CAIRN_ASSERT(res.second == true);
  return request->id;
}

refp<message_id> request_manager::lookup(uint32_t id, const void* owner, uint32_t peer, uint16_t port) {
  Locked locked;
  const refp<message_id> key = new message_id(id);
  const auto at = messageIdTable().lower_bound(key);
  // lower_bound gives the first ID not below the key: with 5 and 9 listed, a search for 7 lands on
  // 9.
  if (at == messageIdTable().end() || (*at)->id != id) return {};
  refp<message_id> found = *at;
  if (found->owner != owner || found->peer != peer || found->port != port) return {};
  messageIdTable().erase(at);
  timeout_Cancel(found->timeout);
  return found;
}

void request_manager::clearAllRequests(const void* owner) {
  Locked locked;
  for (auto at = messageIdTable().begin(); at != messageIdTable().end();) {
    if ((*at)->owner != owner) {
      ++at;
      continue;
    }
    timeout_Cancel((*at)->timeout);
    at = messageIdTable().erase(at);
  }
}

void request_manager::timedOut(timeout_struct*, void* argument) {
  const refp<message_id> request = static_cast<message_id*>(argument);
  size_t removed = 0;
  {
    // The inner scope releases the lock before the call-out, so the requester's code runs without
    // holding the list.
    Locked locked;
    removed = messageIdTable().erase(request);
  }
  // A response looked up while this time-out was already running took the
  // request: its requester has its answer and hears of no time-out.
  if (removed && request->callOut) request->callOut(2, int(request->id), nullptr, request->owner);
}

}  // namespace cairn
