// The agent's tables at its start: one iterator and one shim per table,
// their registration with the broker and the replay of the stored
// configuration.

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "cairn/embmgt/em_table.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/emlib_shim.h"
#include "cairn/snmp/agent/address_map.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/snmp_events.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "snmp_agent_schema.h"
#include "snmp_agent_tables.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace cairn {
namespace {

struct Table {
  const em_TableProps_t* props;
  smdb_iterator* (*make)(cairn_env*);
  const char* replayFailed;  // the text of a failed replay; null: not replayed
};

// In their order of creation and registration.
const Table kTables[] = {
    {&snmpusersBaseTable::tableprops_, makeSnmpUsersIterator, nullptr},
    {&snmpCommunityCDBBaseTable::tableprops_, makeSnmpCommunityCdbIterator, nullptr},
    {&snmpCommunityBaseTable::tableprops_, makeSnmpCommunityIterator, nullptr},
    {&snmpTargetAddrExtBaseTable::tableprops_, makeSnmpTargetAddrExtIterator, nullptr},
    {&engineBootsBaseTable::tableprops_, makeEngineBootsIterator, nullptr},
    {&engineConfBaseTable::tableprops_, makeEngineConfIterator, nullptr},
    {&engineID_CDBBaseTable::tableprops_, makeEngineIdCdbIterator, nullptr},
    {&snmpMPDStatsBaseTable::tableprops_, makeSnmpMpdStatsIterator, nullptr},
    {&snmpConfGroupBaseTable::tableprops_, makeSnmpConfGroupIterator,
     "snmpd::brokerIfcInit - m_confGroupShim->replay() failed\n"},
    {&snmpErrorGroupBaseTable::tableprops_, makeSnmpErrorGroupIterator, nullptr},
    {&system_persistentBaseTable::tableprops_, makeSystemPersistentIterator, nullptr},
    {&systemBaseTable::tableprops_, makeSystemIterator, nullptr},
    {&snmpv2StatsBaseTable::tableprops_, makeSnmpv2StatsIterator, nullptr},
    {&usmStatsBaseTable::tableprops_, makeUsmStatsIterator, nullptr},
    {&snmpTargetAddrBaseTable::tableprops_, makeSnmpTargetAddrIterator, nullptr},
    {&snmpTargetParamsBaseTable::tableprops_, makeSnmpTargetParamsIterator, nullptr},
    {&snmpNotifyBaseTable::tableprops_, makeSnmpNotifyIterator, nullptr},
    {&snmpNotifyFilterProfileBaseTable::tableprops_, makeSnmpNotifyFilterProfileIterator, nullptr},
    {&snmpNotifyFilterBaseTable::tableprops_, makeSnmpNotifyFilterIterator, nullptr},
    {&snmpTargetObjects_persistentBaseTable::tableprops_, makeSnmpTargetObjectsPersistentIterator, nullptr},
    {&snmpTargetObjectsBaseTable::tableprops_, makeSnmpTargetObjectsIterator, nullptr},
    {&usmUserCDBBaseTable::tableprops_, makeUsmUserCdbIterator, nullptr},
    {&usmUserGroupBaseTable::tableprops_, makeUsmUserGroupIterator, nullptr},
    {&usmUserBaseTable::tableprops_, makeUsmUserIterator, nullptr},
};

// The agent's tables live as long as the process: never destroyed, as a
// destructor at the module's exit could no longer reach the agent library.
struct Tables {
  uint32_t agent = 0;
  refp<cairn_env> env;
  std::unique_ptr<smdb_iterator> iterators[std::size(kTables)];
  std::unique_ptr<emlib_shim_t> shims[std::size(kTables)];
  // The address map's observers, in their replay order.
  std::vector<std::unique_ptr<em_Table>> observers;
};

// The failed replay of each observer, in their order.
const char* const kObserverReplayFailed[] = {
    "snmpd::brokerIfcInit - m_ipIfAddrTable->replay() failed\n",
    "snmpd::brokerIfcInit - m_snmpSubCfgTable->replay() failed\n",
    "snmpd::brokerIfcInit - m_snmpRlmCfgTable->replay() failed\n",
};

// The tables of the running process.
Tables* g_tables = nullptr;

void debug(const char* text) { loadmod::genevent(&snmpevt_generic_debug, text); }

[[noreturn]] void give_up(const loadmod::EventRecord& event) {
  loadmod::genevent(&event);
  ose::delay(1000);
  for (;;) ose::kill_proc(ose::current_process());
}

void make_tables(Tables& t, utils::Dispatcher* dispatcher) {
  t.agent = em_Init(dispatcher, 0, nullptr);
  t.env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  if (!t.agent || !t.env) give_up(snmpevt_memory_pool);
  for (size_t i = 0; i < std::size(kTables); ++i) {
    t.iterators[i].reset(kTables[i].make(t.env.get()));
    if (!t.iterators[i]) give_up(snmpevt_memory_pool);
  }
  for (size_t i = 0; i < std::size(kTables); ++i) {
    t.shims[i].reset(new (std::nothrow) emlib_shim_t(t.agent, kTables[i].props, t.iterators[i].get()));
    if (!t.shims[i]) give_up(snmpevt_memory_pool);
  }
  t.observers = makeAddressMapObservers(em_Lib::fromHandle(t.agent));
  if (t.observers.size() != std::size(kObserverReplayFailed)) give_up(snmpevt_memory_pool);
  // A refused registration is sent again by the agent library.
  for (auto& shim : t.shims) shim->registerRows(kDefaultSubRealm, OWNER, true);
  for (auto& observer : t.observers) observer->registerRows();
}

// Receives and dispatches the process's signals until the replay marker
// comes back.
void await_replay(utils::Dispatcher* dispatcher) {
  ose::SIGSELECT* known = nullptr;
  if (utils::dispatch_GenerateSigSelectList(dispatcher, &known) != utils::DISPATCH_DONE || !known)
    give_up(snmpevt_memory_pool);
  const ose::SIGSELECT count = known[0];
  auto* list = static_cast<ose::SIGSELECT*>(loadmod::malloc((count + 2) * sizeof(ose::SIGSELECT)));
  if (!list) {
    loadmod::free(known);
    give_up(snmpevt_memory_pool);
  }
  std::copy(known, known + count + 1, list);
  list[0] = count + 1;
  list[count + 1] = SNMP_REPLAY_MARK;
  loadmod::free(known);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(list);
    if (ose::get32(sig, 0) == SNMP_REPLAY_MARK && ose::sender(&sig) == ose::current_process()) {
      ose::free_buf(&sig);
      break;
    }
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
  loadmod::free(list);
}

}  // namespace

void snmpd::brokerIfcInit(utils::Dispatcher* dispatcher) {
  auto* tables = new (std::nothrow) Tables;
  if (!tables) give_up(snmpevt_memory_pool);
  g_tables = tables;
  make_tables(*tables, dispatcher);
  cairn_Signal_t* marker = cairn_kalloc(4, SNMP_REPLAY_MARK);
  if (!marker) give_up(snmpevt_signal_pool);
  // The addresses before the numbers that complete them; the marker goes
  // with the first replay.
  snmpAddressMap().clear();
  for (size_t i = 0; i < tables->observers.size(); ++i)
    if (tables->observers[i]->replay(&marker) != CAIRN_SUCCESS) debug(kObserverReplayFailed[i]);
  for (size_t i = 0; i < std::size(kTables); ++i) {
    if (!kTables[i].replayFailed) continue;
    if (tables->shims[i]->replay(&marker, kDefaultSubRealm, OWNER) != CAIRN_SUCCESS) debug(kTables[i].replayFailed);
  }
  // No replay took the marker: nothing to wait for.
  if (marker) {
    cairn_free_buf(&marker);
  } else {
    debug("snmpd::brokerIfcInit - waiting for replay done...\n");
    await_replay(dispatcher);
  }
  debug("snmpd::brokerIfcInit - replay done.\n");
  replayed();
}

}  // namespace cairn
