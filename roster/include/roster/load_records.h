// The load records: one per application process that must run for a
// vSwitch, a vRouter, a service engine or a link-aggregation group. The
// table "loadRecords" (only roster writes its rows) derives them from the
// configuration, keeps one RAE per record, and answers the held requests as
// their processes settle; "loadRecordsStats" shows each process's memory.
//
// Every change of a record is written to the broker first and applied here
// when the broker took it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "cairn/embmgt/em_lib.h"
#include "roster/config_tables.h"

namespace roster {

// applicationName
enum Application : uint32_t {
  APP_NONE = 0,
  APP_VIPR = 1,
  APP_SOCKET = 2,
  APP_CORRAL = 3,
  APP_FULCRUM = 4,
  APP_DUZA_MGMT = 5,
  APP_DUZA_FWD = 6,
  APP_VLAN = 7,
  APP_ELAG = 8,
  APP_ROUTING = 9,
  APP_BABEL = 10,
  APP_CV = 11,
  APP_VLAN_MOD = 12,
};
inline constexpr uint32_t kApplications = 13;

// ROSTEROperStatus
enum : uint32_t {
  LR_STARTING = 4,
  LR_STOPPING = 5,
  LR_STARTED = 6,
  LR_ERROR = 7,
  LR_SYSWAIT = 8,
  LR_REGISTERED = 9,
  LR_CONFIGURING = 10,
  LR_RUNNING = kLoadRecordRunning,
};

// The process entry name of each application (the key of wrwInfo).
const char* applicationNameToLMPOC(uint32_t application);

// The lists of applications, in the order their records are written.
inline constexpr Application subscriber_applications[] = {APP_CORRAL, APP_FULCRUM, APP_DUZA_MGMT, APP_BABEL, APP_CV};
inline constexpr Application service_applications[] = {APP_DUZA_FWD};
inline constexpr Application realm_applications[] = {APP_SOCKET, APP_VIPR, APP_ROUTING, APP_VLAN_MOD};
inline constexpr Application elag_applications[] = {APP_ELAG};

// Whether the broker took a change of a load record that roster wrote. The
// table is dynamic and roster its only owner: the broker, which asks every
// owner but the writer, answers such a change "application unavailable"
// when nobody else holds the table, which refuses nothing.
inline bool ownRowWritten(cairn::cairn_err result) {
  return result == cairn::CAIRN_SUCCESS || result == cairn::CAIRN_APP_UNAVAILABLE;
}

// A row of loadRecords that roster writes through the broker.
class loadRecordsRow : public RowWriter<loadRecordsBaseTable> {
 public:
  loadRecordsRow(cairn::em_Lib* agent, const loadRecordKeyStruct& key);
  // Whether the broker holds roster's registration of the table. Without
  // it (the broker gone, or a new one that has not yet answered the
  // registration) a change written through the broker would reach nobody,
  // roster included: it is not sent, and roster applies it alone.
  bool reachesBroker() const { return agent()->getTableId(tableIndex()) != cairn::em_Lib::kNoTableId; }

 protected:
  cairn::cairn_err get_imp() override { return cairn::CAIRN_NO_ENTRY; }
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }
};

class loadRecordsTable : public RosterTable<loadRecordsBaseTable>, public LoadRecordCalculator {
 public:
  loadRecordsTable(cairn::em_Lib* agent, Roster& r);

  // LoadRecordCalculator
  cairn::cairn_err calculateSubscriberLoadRecords(subscriberConfigStruct& subscriber, uint32_t requestId) override;
  cairn::cairn_err calculateRealmLoadRecords(realmConfigStruct& realm, uint32_t requestId) override;
  void preShutdownNotificationSubscriber(uint8_t subscriber) override;
  void clean(uint8_t subscriber, int realm, uint32_t requestId) override;

  // The records of a link-aggregation group (vSwitch 0, vRouter 0, row id
  // the group's index): started, or with `stop` stopped. 10 without the
  // system vSwitch, 11 without its vRouter 0, else as the writes went.
  uint32_t calculateElagLoadRecords(uint32_t lagIndex, const std::string& lagName, bool stop, uint32_t requestId);
  // The record of a service engine's resource (duzaFwd, row id slot * 100 +
  // engine): written for `created`, or stopped for `old` when `created` is
  // null. 10 when its vSwitch is unknown.
  uint32_t calculateServiceLoadRecords(const bandwidthResourceStruct* created, const bandwidthResourceStruct* old,
                                       uint32_t requestId);
  // Warns the duzaFwd process of a service engine's resource that it is
  // about to stop.
  void preShutdownNotificationServiceBandwidth(const bandwidthResourceStruct& resource);
  // Stops one record for `requestId`: 1 when the broker refused the change.
  uint32_t stopLoadRecord(loadRecordsStruct& record, uint32_t requestId);

  // Writes the record of `application` under `key`: 0 done, 7 no id or the
  // broker refused the create, 8 it refused the modify; `*refusal` (when
  // given) gets the broker's answer, or CAIRN_RESOURCE_LIMIT for no id.
  uint32_t writeRecord(const loadRecordKeyStruct& key, uint32_t requestId, uint32_t adminState,
                       const std::list<std::string>& args, const cairn::cairn_NamedIndex_t& subscriberName,
                       const cairn::cairn_NamedIndex_t* realmName, cairn::cairn_err* refusal = nullptr);
  // Writes the row of `key` that `fill` completes through the broker, and
  // applies it when the broker took it (or the write was not sent: see
  // loadRecordsRow::reachesBroker); the broker's result.
  enum RowChange { ROW_CREATE, ROW_MODIFY };
  using RowFill = std::function<void(loadRecordsBaseTable& row)>;
  cairn::cairn_err writeRow(RowChange change, const loadRecordKeyStruct& key, const RowFill& fill);
  // A row's change as the broker took it: the record and its RAE follow it.
  cairn::cairn_err applyCreate(const loadRecordsBaseTable& row);
  cairn::cairn_err applyModify(const loadRecordsBaseTable& row);
  // The record's RAE is gone: the record goes, and with its last record its
  // stopping vRouter and vSwitch go on.
  void recordGone(const loadRecordKeyStruct& key);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;
  // Only roster makes load records (writeRow applies its own creates): a
  // create that comes through the broker is refused and logged.
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return applyModify(*this); }
  cairn::cairn_err remove_imp() override;
  cairn::cairn_err upgrade_imp() override { return cairn::CAIRN_CMD_FAILED; }

 private:
  // After a record's change: a settled process releases the request.
  void settle(loadRecordsStruct& record, uint32_t requestId);
  cairn::cairn_err answer(const loadRecordsStruct* record);
};

class loadRecordsStatsTable : public RosterTable<loadRecordsStatsBaseTable> {
 public:
  loadRecordsStatsTable(cairn::em_Lib* agent, Roster& r);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }
};

}  // namespace roster
