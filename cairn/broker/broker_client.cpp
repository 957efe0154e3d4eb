// The request iterator's application build: the greeting, the table ids of
// the broker, the watch of the broker, and the routing of a request to it.

#include "cairn/broker/broker_client.h"

#include <cstring>
#include <new>
#include <vector>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/fmt.h"

namespace cairn {

ose::PROCESS broker_pid = 0;
uint32_t appRequestId = 0;

namespace {

constexpr size_t kHuntNameBytes = 100;
// The broker a process watches, in its pointer-sized variable.
constexpr char kWatchedBroker[] = "CAIRN_BROKER_WATCH";

// A waiting request saw the broker end: the next one greets the new one.
bool g_greetingDue = false;
// The tables whose broker id was learnt from the broker greeted last.
std::vector<smdb_table*> g_learnt;

void send_new(ose::SIGSELECT number, ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(4, number);
  ose::send(&sig, to);
}

void watch(ose::PROCESS broker) {
  ose::SIGNAL* watch = ose::alloc(4, CAIRN_ATTACH_SIG);
  ose::attach(&watch, broker);
  ose::set_envp(ose::current_process(), kWatchedBroker, broker);
}

// The broker's id for the table of `it`: asked for once per broker, under
// the environment's time-out. 0 with the id, or the broker's code (33 for a
// table it does not know), 41, 44 when it does not answer, 37 when it ended.
cairn_err broker_table_id(smdb_iterator& it, uint32_t& id) {
  smdb_table& table = it.table();
  if (table.brokerId) {
    id = table.brokerId;
    return CAIRN_SUCCESS;
  }
  const size_t name = std::strlen(table.getName()) + 1;
  cairn_Signal_t* sig = cairn_kalloc(ose::OSBUFSIZE(kAreaLength + name), CAIRN_TABLE_ID);
  if (!sig) return CAIRN_RESOURCE_LIMIT;
  auto* s = reinterpret_cast<uint8_t*>(sig);
  std::memset(s + kSigVersion, 0, kAreaLength - kSigVersion);
  ose::put32(s, kSigVersion, CAIRN_SIG_VERSION);
  const uint32_t requestId = appRequestId++;
  ose::put32(s, kRequestId, requestId);
  std::memcpy(s + kAreaLength, table.getName(), name);
  const ose::PROCESS broker = broker_pid;
  cairn_send(&sig, broker);
  const ose::SIGSELECT answers[] = {2, CAIRN_TABLE_ID_RESP, CAIRN_ATTACH_SIG};
  const ose::OSTIME timeout = it.env() ? it.env()->responseTimeout : ose::OS_NO_TIMEOUT;
  for (;;) {
    ose::SIGNAL* answer = ose::receive_from(timeout, answers, broker);
    if (!answer) return CAIRN_NOT_RESPONDING;
    if (ose::get32(answer, kSigNo) == CAIRN_ATTACH_SIG) {
      request_peer_ended(broker);
      ose::free_buf(&answer);
      return CAIRN_NO_ENTRY;
    }
    const bool ours = ose::sigsize(&answer) >= kAreaLength && ose::get32(answer, kRequestId) == requestId;
    const cairn_err result = ours ? ose::get32(answer, kResult) : CAIRN_SUCCESS;
    if (ours && result == CAIRN_SUCCESS && broker == broker_pid) {
      id = table.brokerId = ose::get32(answer, kTableId);
      g_learnt.push_back(&table);
    }
    ose::free_buf(&answer);
    if (ours) return result;
  }
}

// The name of the calling process's broker, "CAIRNBroker:<vSwitch>.<vRouter>".
void own_broker_name(char (&name)[kHuntNameBytes]) {
  utils::snprintf(name, sizeof name, "CAIRNBroker:%d.%d", loadmod::own_subscriber(), loadmod::own_realm());
  name[kHuntNameBytes - 1] = 0;
}

// The factory of the load module is the broker client's.
const bool factory_set = (smdb_table::defaultMakeIterator = defaultMakeIterator, true);

}  // namespace

void hunt_broker() {
  char name[kHuntNameBytes];
  own_broker_name(name);
  g_greetingDue = false;
  for (smdb_table* table : g_learnt) table->brokerId = 0;
  g_learnt.clear();
  broker_pid = 0;
  const ose::SIGSELECT found[] = {1, CAIRN_HUNT_SIG};
  const ose::SIGSELECT answered[] = {2, CAIRN_HELLO, CAIRN_ATTACH_SIG};
  while (!broker_pid) {
    ose::SIGNAL* hunt = ose::alloc(4, CAIRN_HUNT_SIG);
    ose::hunt(name, 0, nullptr, &hunt);
    ose::SIGNAL* sig = ose::receive(found);
    broker_pid = ose::sender(&sig);
    appRequestId = ose::current_process();
    ose::free_buf(&sig);
    watch(broker_pid);
    send_new(CAIRN_HELLO, broker_pid);
    sig = ose::receive_from(ose::OS_NO_TIMEOUT, answered, broker_pid);
    if (ose::get32(sig, kSigNo) == CAIRN_ATTACH_SIG) broker_pid = 0;
    ose::free_buf(&sig);
  }
}

bool hunt_broker_later(ose::SIGSELECT found) {
  char name[kHuntNameBytes];
  own_broker_name(name);
  ose::SIGNAL* hunt = ose::alloc(4, found);
  return ose::hunt(name, 0, nullptr, &hunt);
}

smdb_iterator* defaultMakeIterator(cairn_env* env, smdb_table& table) {
  return new (std::nothrow) sig_iterator(table, env);
}

bool sig_iterator::isBroker() { return false; }

cairn_err sig_iterator::signal_app_or_broker(cairn_Signal_t*& sig, std::vector<ose::PROCESS>& sentTo, ose::PROCESS,
                                             uint32_t& id, bool notice, bool) {
  if (!notice && g_greetingDue) hunt_broker();
  if (!broker_pid) {
    loadmod::genevent(&cairn_evt_unexpected_err, "CAIRN Broker pid is 0 while trying", "to signal a request.");
    return CAIRN_APP_UNAVAILABLE;
  }
  if (notice) return CAIRN_SUCCESS;
  if (ose::get_envp(ose::current_process(), kWatchedBroker) != broker_pid) watch(broker_pid);
  uint32_t tableId = 0;
  if (cairn_err r = broker_table_id(*this, tableId)) return r;
  id = requestId = appRequestId++;
  ose::put32(sig, kTableId, tableId);
  ose::put32(sig, kRequestId, id);
  ose::put32(sig, kReplyCookie, 0);
  sentTo.push_back(broker_pid);
  cairn_send(&sig, broker_pid);
  return CAIRN_SUCCESS;
}

void request_peer_ended(ose::PROCESS pid) {
  if (pid != broker_pid || !pid) return;
  broker_pid = 0;
  g_greetingDue = true;
}

void request_wait_dispatching(cairn_Signal_t*) {}

// An application keeps no request open: every one waits for its answer.
bool request_answer_elsewhere(cairn_Signal_t*) { return false; }

}  // namespace cairn
