// The notification process's tables and their registration.

#include "cairn/snmp/trap/trap_tables.h"

#include <iterator>
#include <memory>
#include <new>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/transport.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/emlib_shim.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/trap/trapd.h"
#include "snmp_trap_schema.h"
#include "snmp_trap_tables.h"

namespace cairn {
namespace {

// trapPersistent's fields and its question; "enable" stores 2 for enabled.
constexpr unsigned kAdminState = 0, kSystemEvtTraps = 1;
constexpr unsigned kDisableQuestion = 1;
constexpr uint32_t kStoredEnabled = 2;
// trapStatus's fields and trapOperState's values.
constexpr unsigned kTrapsSent = 0, kOperState = 1;
constexpr uint32_t kUp = 1, kDown = 2, kInitializing = 3;

// T must be the type the row stores for the field, as the cast is unchecked. The value is written
// first and then marked as present.
template <class T>
void put(smdb_row& row, unsigned fx, const T& value) {
  *static_cast<T*>(row.value(fx)) = value;
  row.markField(fx);
}

// Leaves `out` untouched and returns false when the row does not carry the field, so a caller can
// tell an absent field from a stored 0.
bool word(const smdb_row& row, unsigned fx, uint32_t& out) {
  if (!row.haveField(fx)) return false;
  out = *static_cast<const uint32_t*>(row.value(fx));
  return true;
}

// A table's schema properties with the function that makes its iterator; makeTrapTables needs both
// to build one shim.
struct Table {
  const em_TableProps_t* props;
  smdb_iterator* (*make)(cairn_env*);
};

// The position in this array is also the index into Tables::iterators and Tables::shims, and
// kStoredTables names positions here. A reordering has to change kStoredTables as well.
const Table kTables[] = {
    {&trapPersistentBaseTable::tableprops_, makeTrapPersistentIterator},
    {&trapStatusBaseTable::tableprops_, makeTrapStatusIterator},
    {&sysevtmsgBaseTable::tableprops_, makeSysevtmsgIterator},
    {&notificationsBaseTable::tableprops_, makeNotificationsIterator},
};
// The stored tables, replayed in this order.
constexpr size_t kStoredTables[] = {0, 3};

// The tables live as long as the process: never destroyed, as a destructor
// at the module's exit could no longer reach the agent library.
struct Tables {
  uint32_t agent = 0;
  refp<cairn_env> env;
  std::unique_ptr<smdb_iterator> iterators[std::size(kTables)];
  std::unique_ptr<emlib_shim_t> shims[std::size(kTables)];
};

Tables* g_tables = nullptr;

}  // namespace

// Applies a changed trapPersistent row to trapMod; a field the row lacks leaves its setting as it
// is. A stored 2 enables, and another value, such as 1, disables.
cairn_err trapPersistent_iterator::notify_imp(op_t) {
  uint32_t admin = 0;
  if (word(row(), kAdminState, admin)) {
    const uint32_t state = admin == kStoredEnabled ? trapd::kEnabled : trapd::kDisabled;
    // The question comes up only when disabling would stop a process that is sending now. An
    // unconfirmed change returns before either setter runs, so the row's system-event setting is
    // not applied either.
    if (state == trapd::kDisabled && trapMod.runState() == trapd::kSending && !confirm(kDisableQuestion))
      return CAIRN_CONFIRM_NEEDED;
    trapMod.setAdminState(state);
  }
  uint32_t system = 0;
  if (word(row(), kSystemEvtTraps, system)) trapMod.setSystemEvtTraps(system == kStoredEnabled);
  return CAIRN_SUCCESS;
}

// Fills the row from trapMod at the time of the request, with nothing cached. kSending reads as 1
// (up), kReady as 2 (down), and the other run states, such as kReplaying, as 3 (initializing).
cairn_err trapStatus_iterator::get_imp() {
  const uint32_t state = trapMod.runState();
  put<uint32_t>(row(), kTrapsSent, trapMod.trapsSent());
  put<uint32_t>(row(), kOperState, state == trapd::kSending ? kUp : state == trapd::kReady ? kDown : kInitializing);
  return CAIRN_SUCCESS;
}

cairn_err trapStatus_iterator::next_imp() { return CAIRN_NO_ENTRY; }

cairn_err sysevtmsg_iterator::get_imp() { return CAIRN_SUCCESS; }

cairn_err sysevtmsg_iterator::next_imp() { return CAIRN_NO_ENTRY; }

smdb_iterator* makeTrapPersistentIterator(cairn_env* env) {
  return new (std::nothrow) trapPersistent_iterator(smdb_table__trapPersistent, env);
}
smdb_iterator* makeTrapStatusIterator(cairn_env* env) {
  return new (std::nothrow) trapStatus_iterator(smdb_table__trapStatus, env);
}
smdb_iterator* makeSysevtmsgIterator(cairn_env* env) {
  return new (std::nothrow) sysevtmsg_iterator(smdb_table__sysevtmsg, env);
}

// Builds the tables in dependency order: agent handle and environment, then for each table an
// iterator and the shim that points to it. Registration starts only after all the shims exist, so
// a failure on the way registers none of them.
bool makeTrapTables(utils::Dispatcher* dispatcher) {
  auto* t = new (std::nothrow) Tables;
  if (!t) return false;
  g_tables = t;
  t->agent = em_Init(dispatcher, 0, nullptr);
  t->env = new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL);
  if (!t->agent || !t->env) return false;
  for (size_t i = 0; i < std::size(kTables); ++i) {
    t->iterators[i].reset(kTables[i].make(t->env.get()));
    if (!t->iterators[i]) return false;
    t->shims[i].reset(new (std::nothrow) emlib_shim_t(t->agent, kTables[i].props, t->iterators[i].get()));
    if (!t->shims[i]) return false;
  }
  // A refused registration is sent again by the agent library.
  for (auto& shim : t->shims) shim->registerRows(kDefaultSubRealm, OWNER, true);
  return true;
}

// Replays the stored tables one after another and stops at the first that fails. On false no
// marker is to be expected, and the caller has to end the replay itself.
bool replayTrapTables() {
  if (!g_tables) return false;
  cairn_Signal_t* marker = cairn_kalloc(4, SNMP_REPLAY_MARK);
  if (!marker) return false;
  cairn_Signal_t* none = nullptr;
  cairn_err result = CAIRN_SUCCESS;
  for (size_t i = 0; i < std::size(kStoredTables) && result == CAIRN_SUCCESS; ++i) {
    // Table 0 is replayed without a marker and table 3, the last, with it, because trapd takes the
    // marker's return as the end of the whole replay.
    const bool last = i + 1 == std::size(kStoredTables);
    result = g_tables->shims[kStoredTables[i]]->replay(last ? &marker : &none, kDefaultSubRealm, OWNER);
  }
  // Still held here when the last replay was not reached or left the marker with the caller.
  if (marker) cairn_free_buf(&marker);
  return result == CAIRN_SUCCESS;
}

}  // namespace cairn
