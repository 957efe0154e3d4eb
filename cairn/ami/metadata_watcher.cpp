// The metadata watcher: registration with the broker, the start-up
// builders and the queue of notifications.

#include <cstring>
#include <new>

#include "cairn/ami/amicmd.h"
#include "cairn/ami/metadata_api.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/httpd/httpcmd.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/named_index_value.h"
#include "metadata_rows.h"
#include "metadata_tables.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace cairn {

using metadata::kTrue;
using namespace metadata_fields;

MetaDataApi::mgmtApp_e MetaDataApi::gMgmtApp = MetaDataApi::cli;
uint32_t MetaDataApi::dispatchCorr = 0;
smdb_table* const MetaDataApi::tables[4] = {&smdb_table__commandprops, &smdb_table__tableproperties,
                                            &smdb_table__typebasedview, nullptr};
std::deque<ose::SIGNAL*> MetaDataApi::pendingUpdates;
ose::PROCESS (*MetaDataApi::brokerProcess)() = nullptr;
void (*MetaDataApi::huntBroker)() = nullptr;
void (*MetaDataApi::commandsAdded)() = nullptr;
void (*metaDataProcessUpdates)() = MetaDataProcessUpdates;

namespace {

constexpr unsigned kTableReady = 4;  // tableproperties.ready

const utils::dispatch_map_s gDispatchMap[] = {
    {CAIRN_MODIFY, MetaDataHandleModify},
    {CAIRN_CREATE, MetaDataHandleCreate},
    {CAIRN_DELETE, MetaDataHandleDelete},
};

ose::PROCESS known_broker() { return MetaDataApi::brokerProcess ? MetaDataApi::brokerProcess() : 0; }

bool ready(const smdb_row& r, unsigned fx) { return r.haveField(fx) && metadata::i32_of(r, fx) == kTrue; }

// Walks the rows of `table` in key order, each with `each`, until it
// answers false.
template <class Each>
void walk(smdb_table& table, Each each) {
  metadata::reading it(table);
  while (it && it->next())
    if (!each(*it)) return;
}

// Runs `build`; when it put commands into the tree, the application's
// hook hears of it once.
template <class Build>
void adding_commands(Build build) {
  const size_t before = gAmiCmdList ? gAmiCmdList->size() : 0;
  build();
  if (MetaDataApi::commandsAdded && gAmiCmdList && gAmiCmdList->size() > before) MetaDataApi::commandsAdded();
}

// One registration and its answer; false when the broker ended meanwhile.
bool register_one(smdb_table& table, uint32_t requestId, ose::PROCESS broker) {
  metadata::reading it(table);
  if (!it || it->sendRegisterSig(requestId, broker, OBSERVER, true) != CAIRN_SUCCESS) {
    metadataDebug("MetaDataApi: registration for %s not sent.\n", table.getName());
    return true;
  }
  const ose::SIGSELECT answers[] = {2, CAIRN_REG_RESP, CAIRN_ATTACH_SIG};
  ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, answers, broker);
  const bool attached = ose::get32(answer, kSigNo) != CAIRN_ATTACH_SIG;
  if (attached) metadataDebug("MetaDataApi: registration for %s answered.\n", table.getName());
  ose::free_buf(&answer);
  return attached;
}

// The table a notification names: a watched table under the broker's id
// for it, else the table registered under that id.
smdb_table* notified_table(uint32_t id) {
  for (smdb_table* const* t = MetaDataApi::tables; *t; ++t)
    if ((*t)->brokerId == id || (!(*t)->brokerId && (*t)->id() == id)) return *t;
  return smdb_registry::lookup(id);
}

// The row of the notification decoded into `it`; false when its area
// passes the signal's end or does not decode.
bool decode(ose::SIGNAL* sig, smdb_iterator& it) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (size < kArea) return false;
  const uint32_t length = ose::get32(sig, kAreaLength);
  if (length > size - kArea) return false;
  return it.fromSignal(reinterpret_cast<const unsigned char*>(sig) + kArea, length);
}

// Decoded, ready (`readyField`) and still held by the broker. A row that
// does not decode, or that the broker does not hold, gets one line.
bool current(ose::SIGNAL* sig, smdb_iterator& it, unsigned readyField) {
  const char* table = it.table().getName();
  if (!decode(sig, it)) {
    metadataDebug("MetaDataApi: %s fromSignal failed.\n", table);
    return false;
  }
  if (!ready(it.row(), readyField)) return false;
  if (!it.get()) {
    metadataDebug("MetaDataApi: %s row %s not held by the broker.\n", table, it.row().toString(0).c_str());
    return false;
  }
  return ready(it.row(), readyField);
}

void command_update(ose::SIGNAL* sig, cairn_env& env) {
  metadataDebug("MetaDataApi: Received command update.\n");
  refp<smdb_iterator> it(smdb_table__commandprops.makeIterator(&env));
  if (!it || !current(sig, *it, kCommandReady)) return;
  metadataDebug("MetaDataApi: Begin processing command.\n");
  switch (MetaDataApi::gMgmtApp) {
    case MetaDataApi::web:
      metadataDebug("MetaDataApi: Building HTTP command.\n");
      if (const httpcmd_arg* command = MetaDataApiImpl::buildHttpCmd(*it))
        httpcmd::add(metadata::text_of(it->row(), kBaseCommand), command);
      break;
    case MetaDataApi::cli:
      metadataDebug("MetaDataApi: Building AMI command.\n");
      MetaDataApiImpl::buildAmiCmd(*it);
      break;
    case MetaDataApi::snmp: metadataDebug("MetaDataApi: Building SNMP.\n"); break;
  }
}

void table_update(ose::SIGNAL* sig, cairn_env& env) {
  metadataDebug("MetaDataApi: Received table update.\n");
  refp<smdb_iterator> it(smdb_table__tableproperties.makeIterator(&env));
  if (!it || !current(sig, *it, kTableReady)) return;
  metadataDebug("MetaDataApi: Begin processing table.\n");
  switch (MetaDataApi::gMgmtApp) {
    case MetaDataApi::web:
      if (!MetaDataApiImpl::tableOf(*it, 0)) {
        metadataDebug("MetaDataApi: Table doesn't exist. Build it.\n");
        MetaDataApiImpl::buildTable(*it);
      }
      break;
    case MetaDataApi::cli: break;
    case MetaDataApi::snmp: MetaDataApiImpl::updateSnmpMap(*it); break;
  }
}

void view_update(ose::SIGNAL* sig, cairn_env& env) {
  metadataDebug("MetaDataApi: Received typebasedview table update.\n");
  refp<smdb_iterator> it(smdb_table__typebasedview.makeIterator(&env));
  if (!it || !decode(sig, *it)) {
    metadataDebug("MetaDataApi: typebasedview fromSignal failed.\n");
    return;
  }
  MetaDataApiImpl::addTypeBasedView(*it);
}

// Applies one notification.
void apply(ose::SIGNAL* sig, smdb_table& table) {
  refp<cairn_env> env(new (std::nothrow) cairn_env(false, CAIRN_APP_INTERNAL));
  if (!env) return;
  env->subRealm = (env->subRealm & ~0xFFFFu) | (ose::get32(sig, kSubRealm) & 0xFFFF);
  if (&table == &smdb_table__commandprops)
    command_update(sig, *env);
  else if (&table == &smdb_table__tableproperties)
    table_update(sig, *env);
  else if (&table == &smdb_table__typebasedview)
    view_update(sig, *env);
  else
    metadataDebug("MetaDataApi: Received create/modify notification for = %s.\n", table.getName());
}

}  // namespace

uint32_t MetaDataApi::init(utils::Dispatcher* dispatcher, mgmtApp_e app) {
  gMgmtApp = app;
  registerForMetaDataTables();
  return utils::dispatch_Register(dispatcher, gDispatchMap, 3, &dispatchCorr, 0);
}

uint32_t MetaDataApi::initNoDispatch(mgmtApp_e app) {
  gMgmtApp = app;
  registerForMetaDataTables();
  return 0;
}

void MetaDataApi::registerForMetaDataTables() {
  for (;;) {
    const ose::PROCESS broker = known_broker();
    if (!broker) {
      metadataDebug("MetaDataApi: no broker to register with.\n");
      return;
    }
    uint32_t requestId = ose::current_process();
    bool attached = true;
    for (smdb_table* const* t = tables; *t && attached; ++t) attached = register_one(**t, requestId++, broker);
    if (attached) return;
    if (huntBroker) huntBroker();
  }
}

void MetaDataApi::initTableMap() {
  walk(smdb_table__tableproperties, [](smdb_iterator& row) {
    if (ready(row.row(), kTableReady)) MetaDataApiImpl::buildTable(row);
    return true;
  });
}

// A family not ready yet is passed over, not ended at: the modify that
// makes it ready builds it, while the families after it that are ready
// already get no other notification.
void MetaDataApi::initHttpCmdMap() {
  walk(smdb_table__commandprops, [](smdb_iterator& row) {
    if (!ready(row.row(), kCommandReady)) return true;
    if (const httpcmd_arg* command = MetaDataApiImpl::buildHttpCmd(row))
      httpcmd::add(metadata::text_of(row.row(), kBaseCommand), command);
    return true;
  });
}

void MetaDataApi::initAmiCmdMap() {
  adding_commands([] {
    walk(smdb_table__commandprops, [](smdb_iterator& row) {
      if (!ready(row.row(), kCommandReady)) return true;
      MetaDataApiImpl::buildAmiCmd(row);
      return true;
    });
  });
}

void MetaDataApi::initSnmpMap() {
  walk(smdb_table__tableproperties, [](smdb_iterator& row) {
    MetaDataApiImpl::updateSnmpMap(row);
    return true;
  });
}

void MetaDataApi::queueUpdate(ose::SIGNAL* sig) {
  const ose::PROCESS broker = known_broker();
  if (!broker || ose::sender(&sig) != broker) {
    metadataDebug("MetaDataApi: notification %X not from the broker, freed.\n", unsigned(ose::get32(sig, kSigNo)));
    ose::free_buf(&sig);
    return;
  }
  pendingUpdates.push_back(sig);
}

bool MetaDataApi::takeNotification(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kArea || !(ose::get16(sig, kFlags) & CAIRN_FLAG_OBSERVER)) return false;
  const smdb_table* table = notified_table(ose::get32(sig, kTableId));
  if (!table || !isMetaDataTable(*table)) return false;
  MetaDataHandleCreate(sig, 0);
  return true;
}

void MetaDataApi::handlePendingUpdates() {
  if (pendingUpdates.empty()) return;
  adding_commands([] {
    while (!pendingUpdates.empty()) {
      ose::SIGNAL* sig = pendingUpdates.front();
      const uint32_t id = ose::sigsize(&sig) >= kArea ? ose::get32(sig, kTableId) : 0xFFFFFFFF;
      if (smdb_table* table = notified_table(id))
        apply(sig, *table);
      else
        metadataDebug("MetaDataApi: Table not found, table ID = (%X).\n", unsigned(id));
      pendingUpdates.pop_front();
      ose::free_buf(&sig);
    }
  });
}

bool MetaDataApi::isMetaDataTable(const smdb_table& t) {
  for (smdb_table* const* w = tables; *w; ++w)
    if ((*w)->id() == t.id() && (*w)->version() == t.version()) return true;
  return false;
}

bool MetaDataApi::isMetaDataTable(const char* name) {
  if (!name) return false;
  for (smdb_table* const* w = tables; *w; ++w)
    if (std::strcmp((*w)->getName(), name) == 0) return true;
  return false;
}

int MetaDataHandleCreate(ose::SIGNAL* sig, uint32_t) {
  MetaDataApi::queueUpdate(sig);
  return 1;
}

int MetaDataHandleModify(ose::SIGNAL* sig, uint32_t user) { return MetaDataHandleCreate(sig, user); }

int MetaDataHandleDelete(ose::SIGNAL*, uint32_t) { return 0; }

void MetaDataProcessUpdates() { MetaDataApi::handlePendingUpdates(); }

}  // namespace cairn
