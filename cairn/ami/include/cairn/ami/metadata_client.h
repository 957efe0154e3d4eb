// The metadata watcher of a management application that reaches the
// broker through its broker client (cairn/broker/broker_client.h): the CLI
// service, the SNMP agent, a web front end.
#pragma once

#include "cairn/ami/metadata_api.h"

namespace cairn {

// Binds the watcher's broker to the broker client's: the registrations go
// to broker_pid, and a broker that ends is found again with hunt_broker;
// the metadata tables make the iterators of metadata_iterators.h.
void bindMetaDataToBrokerClient();

// At start and whenever the broker comes back: binds the watcher, greets
// the broker when none is known, registers for the metadata tables
// (initNoDispatch) and builds what they already hold for `app`: the CLI
// its commands, the SNMP agent the broker's table ids, a web front end
// its tables and web commands. What was built before stays; the builders
// pass over what exists. The application's dispatcher must be its process
// variable utils::DISPATCH_HANDLE, with handlers of CAIRN_CREATE, CAIRN_MODIFY
// and CAIRN_DELETE that call MetaDataApi::takeNotification: a build waits
// for the broker's answers, and the broker client hands the notifications
// that arrive meanwhile to that dispatcher (or they are lost).
void startMetaDataWatcher(MetaDataApi::mgmtApp_e app);

}  // namespace cairn
