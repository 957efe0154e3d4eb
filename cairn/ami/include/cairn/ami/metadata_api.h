// The metadata watcher of a management application: registers with the
// broker for the changes of the metadata tables `commandprops`,
// `tableproperties` and `typebasedview`, builds at start what they already
// hold, queues the notifications that come later and applies them one by
// one when the application's main loop asks (metaDataProcessUpdates).
//
// What is built depends on the application's kind: a web front end gets
// web commands (and the tables they need), the CLI its table commands,
// the SNMP agent the broker's table ids of the tables it knows. The
// builders are MetaDataApiImpl's (metadata_build.h). Everything runs in the
// one process that owns the state, between signals: no lock.
#pragma once

#include <cstdint>
#include <deque>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace cairn {

class smdb_iterator;
class smdb_table;

class MetaDataApi {
 public:
  enum mgmtApp_e { web = 0, cli = 1, snmp = 2 };

  // Records the kind, registers for the metadata tables and gives the
  // dispatcher the three handlers; the dispatcher's result.
  static uint32_t init(utils::Dispatcher* dispatcher, mgmtApp_e app);
  // Records the kind and registers; 0. The application's own handlers
  // pass the notifications of the metadata tables on (isMetaDataTable).
  static uint32_t initNoDispatch(mgmtApp_e app);
  // Registers for notifications of each watched table in turn, waiting
  // for each answer; a broker that ends meanwhile is hunted again and the
  // sequence restarts. A registration that cannot be sent is not waited
  // for: it goes again at the next hunt.
  static void registerForMetaDataTables();

  // What the metadata holds already: the ready `tableproperties` rows'
  // tables; the web commands or the CLI commands of the ready
  // `commandprops` rows in key order (unready rows are passed over: the
  // notification that makes one ready builds it); the broker's table ids.
  static void initTableMap();
  static void initHttpCmdMap();
  static void initAmiCmdMap();
  static void initSnmpMap();

  // Appends a notification to the queue, which owns it from then on. Only
  // a signal from the broker the last hunt found is kept; any other is
  // freed with a debug line.
  static void queueUpdate(ose::SIGNAL* sig);
  // For the application's own create, modify and delete handlers (with
  // initNoDispatch): a notification of a watched table is queued as a
  // create would be, and true says the watcher has taken it; any other
  // stays with the caller (false). A notification is what the broker sends
  // an observer (CAIRN_FLAG_OBSERVER): a request without that flag is an
  // owner's, for the process's own tables, and stays with the caller too.
  static bool takeNotification(ose::SIGNAL* sig);
  // Applies the queued notifications, oldest first, freeing each.
  static void handlePendingUpdates();
  // The queued notifications.
  static size_t pendingCount() { return pendingUpdates.size(); }

  // Whether `t` is one of the watched tables: the same table id and
  // version; by name, whether `name` names one.
  static bool isMetaDataTable(const smdb_table& t);
  static bool isMetaDataTable(const char* name);

  // The broker the registrations go to and the notifications must come
  // from, and how it is found again: in a management application the
  // broker client's (cairn/broker/broker_client.h), set by its start-up.
  // Null: no broker known.
  static ose::PROCESS (*brokerProcess)();
  static void (*huntBroker)();
  // Called after the start's build and after a queue of notifications
  // when they put new CLI commands into the tree: the CLI service derives
  // the profiles' rights on their tables (null: nothing).
  static void (*commandsAdded)();

  static mgmtApp_e gMgmtApp;
  static uint32_t dispatchCorr;
  static smdb_table* const tables[4];  // the watched tables, null-terminated

 private:
  static std::deque<ose::SIGNAL*> pendingUpdates;
};

// The dispatcher's handlers: create and modify queue the signal and keep
// it (1); delete leaves it (0).
int MetaDataHandleCreate(ose::SIGNAL* sig, uint32_t user);
int MetaDataHandleModify(ose::SIGNAL* sig, uint32_t user);
int MetaDataHandleDelete(ose::SIGNAL* sig, uint32_t user);

// Applies the queued notifications; a main loop calls it after every
// signal through metaDataProcessUpdates.
void MetaDataProcessUpdates();
extern void (*metaDataProcessUpdates)();

}  // namespace cairn
