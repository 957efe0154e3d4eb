// The logger's tables of events: the subsystems that raise them
// ("eventModule"), the RAM event log read as four lists ("eventList" newest
// first, "lexEventList" oldest first, and the same two for the requesting
// vSwitch's events, "vsEventList" and "lexVsEventList"), the counts per
// level ("eventStatistics"), the logger's configuration ("eventConfig": the
// filter profiles of the RAM log and the log file, and the file's name and
// size), and the load module's filter profiles it follows ("filterProfile")
// to know the number of each destination's profile.
//
// A list row is one record of the log (event_log.h): `id` its number, `date`
// its time in UTC, `subsystem` the name of its event's subsystem, `module`
// the raising card, `pid` the raiser in hexadecimal, and `message` the text
// after the heading's first "]: ", behind the raiser and ": ".
#pragma once

#include <cstdint>

#include "event_filter_schema.h"
#include "sysLogger_schema.h"

namespace sysLogger {

class EventLog;
struct syslogger_sysdef;

class eventModuleTable : public eventModuleBaseTable {
 public:
  using eventModuleBaseTable::eventModuleBaseTable;

  // The replay ended: every subsystem of sl_defs is created, in order,
  // through the broker, so that every front end knows the names.
  void initComplete();
  cairn::cairn_err add_subsystem(const syslogger_sysdef& def);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
};

class eventListTable : public eventListBaseTable {
 public:
  eventListTable(cairn::em_Lib* agent, const EventLog& log);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventLog& log_;
};

class lexEventListTable : public lexEventListBaseTable {
 public:
  lexEventListTable(cairn::em_Lib* agent, const EventLog& log);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventLog& log_;
};

class vsEventListTable : public vsEventListBaseTable {
 public:
  // The requester's vSwitch decides; outside a request, that of `subRealm`.
  vsEventListTable(cairn::em_Lib* agent, const EventLog& log, uint32_t subRealm = cairn::kDefaultSubRealm);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventLog& log_;
};

class lexVsEventListTable : public lexVsEventListBaseTable {
 public:
  lexVsEventListTable(cairn::em_Lib* agent, const EventLog& log, uint32_t subRealm = cairn::kDefaultSubRealm);

 protected:
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  const EventLog& log_;
};

class eventStatisticsTable : public eventStatisticsBaseTable {
 public:
  static constexpr uint32_t kCurrentLogSize = 200;

  eventStatisticsTable(cairn::em_Lib* agent, const EventLog& log);

 protected:
  cairn::cairn_err get_imp() override;
  // The single row is read with get: there is no row after it.
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }

 private:
  const EventLog& log_;
};

class eventConfigTable : public eventConfigBaseTable {
 public:
  static constexpr uint8_t kMsgFileName = 1;

  // Creates the log file (persistent_log.h): no name yet, 65536 bytes,
  // ERROR.
  explicit eventConfigTable(cairn::em_Lib* agent);

  // The replay ended: the stored profiles for the RAM log and the log file
  // where none was set, then the log file's own completion.
  void initComplete();

 protected:
  cairn::cairn_err modify_imp() override;
};

class filterTable : public loadmod::filterProfileBaseTable {
 public:
  explicit filterTable(cairn::em_Lib* agent);

  // Every destination that follows the row's profile by name takes its
  // number (`added`) or -1.
  void update_index(bool added);

 protected:
  cairn::cairn_err create_imp() override;
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn::cairn_err remove_imp() override;
};

}  // namespace sysLogger
