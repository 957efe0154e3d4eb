// The monitor's five tables as the monitor process serves them, each an
// iterator over the monitor database (the generated factories of the
// database unit, vigil_tables.h, make them):
//
//   alarmConfig          stored by the broker; its change hook makes,
//                        changes and removes the alarms
//   rmonConfig           stored; its change hook sets the administrative
//                        flag
//   alarmStatus          an alarm's counters and times, read one by one
//   rmonStatus           the operational status
//   rmonAlarmPollResult  the poll records, in alarm-index order and, within
//                        an alarm, in the order of their keys
#pragma once

#include "cairn/smdb/smdb_iterator.h"

namespace monitor {

class RmonDb;
class RmonAlarm;

// Every answer of a failed create or modify names the offending field (35)
// or is 37 (no such alarm) or 38 (the index is taken); nothing of a failed
// create stays.
class alarmConfig_iterator : public cairn::smdb_iterator {
 public:
  alarmConfig_iterator(cairn::smdb_table& table, cairn::cairn_env* env, RmonDb& database)
      : smdb_iterator(table, env), database_(database) {}
  cairn::cairn_err notify_imp(op_t op) override;

 private:
  cairn::cairn_err create_alarm();
  cairn::cairn_err modify_alarm();
  cairn::cairn_err remove_alarm();
  cairn::cairn_err fail(unsigned fx);
  // The row's query text of field fx, parsed over `table`, into `out`.
  bool parsedQuery(unsigned fx, cairn::smdb_table& table, cairn::refp<cairn::smdb_query>& out);
  // The selections of vSwitches (fx vSwitch) or vRouters of the row.
  bool selection(unsigned fx, cairn::smdb_iterator& carrier, const cairn::refp<cairn::smdb_iterator>& walk,
                 RmonAlarm& alarm);
  void copySettings(RmonAlarm& alarm, bool withIndex) const;

  RmonDb& database_;
};

class rmonConfig_iterator : public cairn::smdb_iterator {
 public:
  rmonConfig_iterator(cairn::smdb_table& table, cairn::cairn_env* env, RmonDb& database)
      : smdb_iterator(table, env), database_(database) {}
  cairn::cairn_err notify_imp(op_t op) override;

 private:
  RmonDb& database_;
};

class alarmStatus_iterator : public cairn::smdb_iterator {
 public:
  alarmStatus_iterator(cairn::smdb_table& table, cairn::cairn_env* env, RmonDb& database)
      : smdb_iterator(table, env), database_(database) {}
  cairn::cairn_err get_imp() override;
  // 37: the status rows are read one by one through the views.
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }

 private:
  RmonDb& database_;
};

class rmonStatus_iterator : public cairn::smdb_iterator {
 public:
  rmonStatus_iterator(cairn::smdb_table& table, cairn::cairn_env* env, RmonDb& database)
      : smdb_iterator(table, env), database_(database) {}
  cairn::cairn_err get_imp() override;

 private:
  RmonDb& database_;
};

class rmonAlarmPollResult_iterator : public cairn::smdb_iterator {
 public:
  rmonAlarmPollResult_iterator(cairn::smdb_table& table, cairn::cairn_env* env, RmonDb& database)
      : smdb_iterator(table, env), database_(database) {}
  cairn::cairn_err get_imp() override;
  cairn::cairn_err next_imp() override;

 private:
  RmonDb& database_;
};

}  // namespace monitor
