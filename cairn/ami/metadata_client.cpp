// The metadata watcher bound to the application's broker client.

#include "cairn/ami/metadata_client.h"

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

}  // namespace

void bindMetaDataToBrokerClient() {
  MetaDataApi::brokerProcess = client_broker;
  MetaDataApi::huntBroker = hunt_broker;
}

void startMetaDataWatcher(MetaDataApi::mgmtApp_e app) {
  bindMetaDataToBrokerClient();
  if (!broker_pid) hunt_broker();
  MetaDataApi::initNoDispatch(app);
  build_known(app);
}

}  // namespace cairn
