// The monitor's status tables as its process answers them: an alarm's
// status before and after a poll, the poll results in alarm-index and key
// order, the operational status; and the VIGIL document's tables and views
// as the database unit gives them (the test tables' defaults, the views'
// fields in order).

#include <string>
#include <vector>

#include "rmon_fixture.h"
#include "vigil_schema.h"
#include "vigil_tables.h"

namespace monitor::test {
namespace {

class RmonTables : public MonitorTest {
 protected:
  // An absoluteValue (or `sampleType`) alarm `index` on alarmTest.counter32.
  RmonAlarm* alarm(uint32_t index, const char* sampleType = "absoluteValue") {
    const Answer a = create({{"index", std::to_string(index)},
                             {"tableName", "alarmTest"},
                             {"fieldName", "counter32"},
                             {"sampleType", sampleType},
                             {"risingThreshold", "2500"}});
    EXPECT_EQ(a.code, cairn::CAIRN_SUCCESS) << a.field;
    return database->find(index);
  }
  std::unique_ptr<cairn::smdb_iterator> iterator(const char* table) {
    return std::unique_ptr<cairn::smdb_iterator>(cairn::smdb_table::lookupTableByName(table)->makeIterator(env.get()));
  }
  // The rows of rmonAlarmPollResult from an empty key, each "index key".
  std::vector<std::string> results() {
    std::vector<std::string> out;
    std::unique_ptr<cairn::smdb_iterator> it = iterator("rmonAlarmPollResult");
    while (it->next_imp() == cairn::CAIRN_SUCCESS) out.push_back(it->row().toString(0) + " " + it->row().toString(1));
    EXPECT_EQ(it->next_imp(), cairn::CAIRN_NO_ENTRY);
    return out;
  }
};

TEST_F(RmonTables, AnAlarmsStatusShowsZerosAndNoTimesUntilItIsPolled) {
  run([&] {
    RmonAlarm* a = alarm(4);
    std::unique_ptr<cairn::smdb_iterator> it = iterator("alarmStatus");
    ASSERT_TRUE(it->row().fromString(0, "4"));
    ASSERT_EQ(it->get_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(alarmStatusBaseTable::pollCheckCount_fx), "0");
    EXPECT_EQ(it->row().toString(alarmStatusBaseTable::totalRisingTriggeredCount_fx), "0");
    EXPECT_FALSE(it->row().haveField(alarmStatusBaseTable::lastPollTime_fx));
    EXPECT_FALSE(it->row().haveField(alarmStatusBaseTable::lastAlarmTime_fx));
    EXPECT_FALSE(it->row().haveField(alarmStatusBaseTable::value_fx));
    store.put(smdb_table__alarmTest, 0, 0, {"1", "", "", "", "", "2600"});
    a->poll();
    ASSERT_EQ(it->get_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(alarmStatusBaseTable::pollCheckCount_fx), "1");
    EXPECT_EQ(it->row().toString(alarmStatusBaseTable::resultCount_fx), "1");
    EXPECT_EQ(it->row().toString(alarmStatusBaseTable::totalRisingTriggeredCount_fx), "1");
    EXPECT_TRUE(it->row().haveField(alarmStatusBaseTable::lastPollTime_fx));
    EXPECT_FALSE(it->row().haveField(alarmStatusBaseTable::lastAlarmTime_fx));
    // No such alarm; and the status rows are not listed.
    ASSERT_TRUE(it->row().fromString(0, "5"));
    EXPECT_EQ(it->get_imp(), cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(it->next_imp(), cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(RmonTables, PollResultsComeInAlarmAndKeyOrderPassingOverAlarmsWithoutRecords) {
  run([&] {
    store.put(smdb_table__alarmTest, 0, 0, {"1", "", "", "", "", "2600"});
    store.put(smdb_table__alarmTest, 0, 0, {"2", "", "", "", "", "100"});
    RmonAlarm* third = alarm(3, "deltaValue");
    alarm(5);  // never polled: no records
    RmonAlarm* ninth = alarm(9);
    EXPECT_TRUE(results().empty());
    third->poll();
    store.set(smdb_table__alarmTest, 0, 0, "1", "counter32", "2700");
    third->poll();
    ninth->poll();
    EXPECT_EQ(results(), (std::vector<std::string>{"3 index 1 ", "3 index 2 ", "9 index 1 ", "9 index 2 "}));
    // A get of one record: a delta alarm's value is the raw newest sample.
    std::unique_ptr<cairn::smdb_iterator> it = iterator("rmonAlarmPollResult");
    ASSERT_TRUE(it->row().fromString(0, "3"));
    const char* const texts[] = {"index 1 ", "", ""};
    for (unsigned fx : {1u, 2u, 3u}) {
      *static_cast<std::string*>(it->row().value(fx)) = texts[fx - 1];
      it->row().markField(fx);
    }
    ASSERT_EQ(it->get_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(rmonAlarmPollResultBaseTable::value_fx), "2700");
    EXPECT_EQ(it->row().toString(rmonAlarmPollResultBaseTable::totalRisingTriggeredCount_fx), "0");
    EXPECT_EQ(it->row().toString(rmonAlarmPollResultBaseTable::canExceedRising_fx), "true");
    ASSERT_TRUE(it->row().fromString(0, "5"));
    EXPECT_EQ(it->get_imp(), cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(RmonTables, TheOperationalStatusIsDownUntilThePollerRunsEnabled) {
  run([&] {
    std::unique_ptr<cairn::smdb_iterator> it = iterator("rmonStatus");
    ASSERT_EQ(it->get_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(0), "down");
    database->status = kStatusUp;
    ASSERT_EQ(it->get_imp(), cairn::CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(0), "up");
  });
}

TEST_F(RmonTables, TheTestTablesHaveTheirDefaults) {
  run([&] {
    for (const char* table : {"alarmTest", "vSwitchAlarmTest", "vRouterAlarmTest", "scalarAlarmTest",
                              "vSwitchScalarAlarmTest", "vRouterScalarAlarmTest"}) {
      cairn::smdb_iterator it(*cairn::smdb_table::lookupTableByName(table), nullptr);
      it.set_hcdefaults();
      std::string defaults;
      for (const char* field :
           {"unsigned32Range5To10", "unsigned32", "unsigned64", "integer32", "counter32", "counter64"}) {
        unsigned fx = 0;
        ASSERT_TRUE(it.getFieldIndex(field, fx)) << table << " " << field;
        defaults += it.row().toString(fx) + " ";
      }
      EXPECT_EQ(defaults, "5 0 0 0 2000 500 ") << table;
    }
  });
}

TEST_F(RmonTables, TheViewsShowTheirFieldsInOrder) {
  const auto fields = [](const cairn::smdb_table& t) {
    std::string out;
    for (unsigned fx = 0; fx < t.nFields(); ++fx) out += std::string(t.getFieldName(fx)) + " ";
    return out;
  };
  EXPECT_EQ(fields(smdb_table__monitor_mgmt_app),
            "index vSwitch vRouter tableName baseCommand filterFieldAndValues fieldName risingThreshold pollInterval "
            "alarmInterval sampleType fallingThreshold risingEventLevel fallingEventLevel ");
  EXPECT_EQ(fields(smdb_table__alarm_snmp_view),
            "index pollInterval alarmInterval variable sampleType value startupAlarm risingThreshold fallingThreshold "
            "risingEventIndex fallingEventIndex owner ");
  EXPECT_EQ(fields(smdb_table__alarm_view),
            "index vSwitch vRouter baseCommand filterFieldAndValues tableName fieldName risingThreshold "
            "fallingThreshold pollInterval alarmInterval sampleType risingEventLevel fallingEventLevel alarmCheckCount "
            "pollCheckCount resultCount currentResultCount totalRisingTriggeredCount totalFallingTriggeredCount "
            "risingAlarmGeneratedCount fallingAlarmGeneratedCount lastPollTime lastAlarmTime ");
  EXPECT_EQ(fields(smdb_table__rmonView), "adminState operationalStatus ");
  EXPECT_STREQ(smdb_table__rmonView.getDisplayName(), "vigil");
  EXPECT_STREQ(smdb_table__rmonConfig.getDisplayName(), "vigilConfig");
}

}  // namespace
}  // namespace monitor::test
