// The broker process: start-up, the dispatch maps, the receive loop and its
// stop, the iterator factory and the software version.

#include "cairn/broker/broker.h"

#include <memory>
#include <new>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/cdb_iterators.h"
#include "cairn/broker/dev_api.h"
#include "cairn/broker/process_registry.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "cairn/views/view_iterator.h"

namespace cairn {
namespace {

// Every map's handlers take the user argument 0.
const utils::dispatch_map_s dispatchMap[] = {
    {CAIRN_GET, proc_allimp},
    {CAIRN_NEXT, proc_allimp},
    {CAIRN_MODIFY, proc_allimp},
    {CAIRN_CREATE, proc_allimp},
    {CAIRN_DELETE, proc_allimp},
    {CAIRN_REGISTER, proc_register},
    {CAIRN_DEREGISTER, proc_deregister},
    {CAIRN_TABLE_ID, proc_table_id},
    {CAIRN_ATTACH_SIG, proc_detach},
    {CAIRN_REPLAY, proc_replay},
    {CAIRN_PURGE, proc_purge},
    {CAIRN_RESOLVE_NAME, proc_resolve_name},
    {CAIRN_RESOLVE_INDEX, proc_resolve_index},
};
const utils::dispatch_map_s helloDispMap[] = {{CAIRN_HELLO, proc_hello}};

// The process's state, made by broker_main.
struct broker_state {
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  uint32_t mainMap = 0;
  uint32_t helloMap = 0;
  bool stop = false;
  // Made by each life of the process and deleted at its end; one left by
  // a life that was killed is dropped: its registrants' watches went with
  // that life, and they register again.
  process_registry* registry = nullptr;
  ose::PROCESS self = 0;
  // Spare rows per table for the request iterators of the broker process:
  // a request's row, made as new again, serves a later request of its
  // table, and its texts keep their storage; as many as requests nest, so
  // that requests served inside each other's waits make no rows either.
  // Rows of the process only, as it keeps its heap blocks when it ends;
  // those of a life that was killed are dropped with it.
  std::unordered_map<const smdb_table*, std::vector<smdb_row*>> spareRows;
};
broker_state g_broker;

bool in_broker_process() { return g_broker.self && ose::current_process() == g_broker.self; }

// One of the table's spare rows, taken; null when it has none.
std::unique_ptr<smdb_row> take_spare_row(const smdb_table& table) {
  if (!in_broker_process()) return nullptr;
  auto at = g_broker.spareRows.find(&table);
  if (at == g_broker.spareRows.end() || at->second.empty()) return nullptr;
  std::unique_ptr<smdb_row> row(at->second.back());
  at->second.pop_back();
  return row;
}

// Keeps a row that no one else holds as a spare of its table, made as new,
// while the table has fewer spares than requests nest; any other row goes.
void keep_spare_row(std::unique_ptr<smdb_row> row) {
  if (!row || row->references != 0 || !in_broker_process()) return;
  std::vector<smdb_row*>& spares = g_broker.spareRows[&row->table()];
  if (spares.size() >= kMaxNestedRequests + kOwnersNestedRequests) return;
  row->reset();
  spares.push_back(row.release());
}

void free_spare_rows() {
  for (auto& [table, rows] : g_broker.spareRows)
    for (smdb_row* row : rows) delete row;
  g_broker.spareRows.clear();
}

// The request iterator of the broker's factory: its row comes from the
// table's spare and goes back to it.
class broker_request_iterator final : public sig_iterator {
 public:
  broker_request_iterator(smdb_table& table, cairn_env* env) : sig_iterator(table, env, take_spare_row(table)) {}
  ~broker_request_iterator() override { keep_spare_row(takeRow()); }
};

// A stop request counts from the broker's own load module and the
// application manager only; anyone else's is reported and dropped like any
// unknown signal.
void note_stop(cairn_Signal_t* sig) {
  if (ose::get32(sig, kSigNo) == CAIRN_STOP && loadmod::may_change_module(cairn_sender(&sig))) g_broker.stop = true;
}

// The rows of a persistent table without a row store in the broker, and of
// a view it cannot read, are not the owners': their operations fail.
class unserved_iterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err next_imp() override { return CAIRN_CMD_FAILED; }
};

// The factory of the load module is the broker's.
const bool factory_set = (smdb_table::defaultMakeIterator = defaultMakeIterator, true);

}  // namespace

const uint32_t broker_sigsizes[] = {32, 64, 128, 256, 1024, 2048, 4096, 8192, 0};

process_registry& broker_registry() { return *g_broker.registry; }

void request_peer_ended(ose::PROCESS pid) {
  if (g_broker.registry) g_broker.registry->deregister_proc(pid);
  open_requests_peer_ended(pid);
}

bool asks_owners(const smdb_iterator& it) { return typeid(it) == typeid(broker_request_iterator); }

void request_wait_dispatching(cairn_Signal_t* sig) { note_stop(sig); }

namespace {

smdb_iterator* stored_rows_iterator(cairn_env* env, smdb_table& table) {
  smdb_cdb_table* rows = smdb_cdb::default_cdb()->lookup(table);
  if (!rows) return new (std::nothrow) unserved_iterator(table, env);
  if (smdb_cdb_table::factory own = rows->iteratorFactory()) return own(env);
  return new (std::nothrow) sigcdb_iterator(table, env, rows);
}

}  // namespace

smdb_iterator* defaultMakeIterator(cairn_env* env, smdb_table& table) {
  if (table.props->persistentIds) return stored_rows_iterator(env, table);
  if (table.isView()) {
    // A view without its record, or whose bases cannot all be read, is
    // served by none.
    smdb_iterator* view = view_iterator::make(table, env);
    return view ? view : new (std::nothrow) unserved_iterator(table, env);
  }
  if (is_resolver_table(table)) return make_resolver_iterator(table, env);
  return new (std::nothrow) broker_request_iterator(table, env);
}

table_builder broker_table_builder = {nullptr, nullptr};

smdb_table* broker_table(const char* name) {
  smdb_table* table = smdb_registry::lookup(name);
  return table || !broker_table_builder.by_name ? table : broker_table_builder.by_name(name);
}

smdb_table* broker_table(uint32_t id) {
  smdb_table* table = smdb_registry::lookup(id);
  return table || !broker_table_builder.by_id ? table : broker_table_builder.by_id(id);
}

void broker_memory_event(uint32_t bytes, const char* pool, const char* handler) {
  loadmod::genevent(&cairn_evt_memory_err, bytes, pool, handler);
}

int proc_hello(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = cairn_sender(&sig);
  cairn_send(&sig, from);
  return 1;
}

int broker_main() {
  broker_DevApi_Init();
  const ose::PROCESS self = ose::current_process();
  // The stored rows outlive a life of the process: they are the next one's.
  loadmod::vazi_set_heap_return(0);
  // What an earlier life of the process left in its pool went with it: the
  // signals of its waits. Its registry goes too: the owners register again.
  forget_wait_state();
  forget_open_requests();
  broker_nested_requests = 0;
  g_broker = broker_state{};
  g_broker.self = self;
  g_broker.registry = new process_registry(self);

  utils::dispatch_Init(&g_broker.dispatcher);
  ose::set_envp(self, utils::DISPATCH_HANDLE, reinterpret_cast<ose::OSADDRESS>(g_broker.dispatcher));
  utils::ezns_Init(&g_broker.ezns, g_broker.dispatcher);
  ose::set_envp(self, utils::EZNS_HANDLE, reinterpret_cast<ose::OSADDRESS>(g_broker.ezns));
  module::startup("cairn0");
  module::startup("cairn1");
  utils::dispatch_Register(g_broker.dispatcher, dispatchMap, std::size(dispatchMap), &g_broker.mainMap, 0);
  utils::ezns_RegisterName(g_broker.ezns, kBrokerName);
  utils::dispatch_Register(g_broker.dispatcher, helloDispMap, std::size(helloDispMap), &g_broker.helloMap, 0);
  loadmod::genevent(&cairn_evt_started);

  // A stop ends the loop once the open gets ended, as it ends it after the
  // waits it came in.
  while (!g_broker.stop || open_requests()) {
    ose::set_pri(ose::get_pri(self));
    cairn_Signal_t* sig = nullptr;
    cairn_receive(ose::kAnySignal, &sig);
    const ose::SIGSELECT number = ose::get32(sig, kSigNo);
    note_stop(sig);
    uint8_t kept = 0;
    if (number == CAIRN_RESPONSE && request_answer_elsewhere(sig))
      kept = 1;
    else if (utils::dispatch_DispatchSignal(g_broker.dispatcher, sig, &kept) != utils::DISPATCH_DONE &&
             number != CAIRN_RESPONSE)
      loadmod::genevent(&cairn_evt_unhandled_signal, number, cairn_sender(&sig));
    if (!kept) cairn_free_buf(&sig);
    clear_wait_state();
  }

  utils::dispatch_Deregister(g_broker.dispatcher, g_broker.mainMap);
  utils::dispatch_Cleanup(g_broker.dispatcher);
  utils::ezns_DeregisterName(g_broker.ezns, kBrokerName);
  utils::ezns_Cleanup(g_broker.ezns);
  ose::set_envp(self, utils::DISPATCH_HANDLE, 0);
  ose::set_envp(self, utils::EZNS_HANDLE, 0);
  delete g_broker.registry;
  g_broker.registry = nullptr;
  free_spare_rows();
  g_broker.self = 0;
  return 0;
}

void broker_entry(int, char**) { broker_main(); }

}  // namespace cairn
