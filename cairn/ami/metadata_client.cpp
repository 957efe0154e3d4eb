// The metadata watcher bound to the application's broker client.

#include "cairn/ami/metadata_client.h"

#include "cairn/ami/metadata_iterators.h"
#include "cairn/broker/broker_client.h"

namespace cairn {
namespace {

ose::PROCESS client_broker() { return broker_pid; }

void build_known(MetaDataApi::mgmtApp_e app) {
  switch (app) {
    case MetaDataApi::web:
      MetaDataApi::initTableMap();
      MetaDataApi::initHttpCmdMap();
      break;
    case MetaDataApi::cli: MetaDataApi::initAmiCmdMap(); break;
    case MetaDataApi::snmp: MetaDataApi::initSnmpMap(); break;
  }
}

// Each metadata table with the factory of its iterator class.
struct factory_of {
  smdb_table& table;
  smdb_iterator* (*make)(cairn_env*);
};
const factory_of kFactories[] = {
    {smdb_table__tableproperties, tableproperties_iterator::makeIterator},
    {smdb_table__fieldproperties, fieldproperties_iterator::makeIterator},
    {smdb_table__viewprops, viewprops_iterator::makeIterator},
    {smdb_table__typebasedview, typebasedview_iterator::makeIterator},
    {smdb_table__commandprops, commandprops_iterator::makeIterator},
    {smdb_table__show_commands, show_commands_iterator::makeIterator},
    {smdb_table__show_fields, show_fields_iterator::makeIterator},
    {smdb_table__messages, messages_iterator::makeIterator},
    {smdb_table__enumerations, enumerations_iterator::makeIterator},
    {smdb_table__ranges, ranges_iterator::makeIterator},
    {smdb_table__namedindexs, namedindexs_iterator::makeIterator},
    {smdb_table__parsedktcslist, parsedktcslist_iterator::makeIterator},
};

}  // namespace

void bindMetaDataToBrokerClient() {
  MetaDataApi::brokerProcess = client_broker;
  MetaDataApi::huntBroker = hunt_broker;
  for (const factory_of& f : kFactories) f.table.props->makeIterator = f.make;
}

void startMetaDataWatcher(MetaDataApi::mgmtApp_e app) {
  bindMetaDataToBrokerClient();
  if (!broker_pid) hunt_broker();
  MetaDataApi::initNoDispatch(app);
  build_known(app);
}

}  // namespace cairn
