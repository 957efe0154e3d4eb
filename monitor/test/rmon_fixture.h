// The monitor's tests: rows kept in memory per vSwitch and vRouter behind
// every table the tests make iterators of (the owners and the broker as the
// monitor's walks meet them), the monitor database over them, and the
// alarm events the test process raised, decoded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "loadmod/event.h"
#include "monitor/rmon.h"
#include "monitor/rmon_iterators.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace monitor::test {

// Rows by table and by the vSwitch/vRouter word their requests carry (the
// word masked to the table's level), in key order; each row's reply time
// stamp is the store's clock when it is read.
class RowStore {
 public:
  RowStore();
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  // A row of `table` seen in vSwitch `vs`, vRouter `vr`, from the texts of
  // its fields (empty: absent).
  void put(cairn::smdb_table& table, uint8_t vs, uint8_t vr, const std::vector<std::string>& fields);
  // The field of the stored row with key text `key` (its first key field).
  void set(cairn::smdb_table& table, uint8_t vs, uint8_t vr, const std::string& key, const std::string& field,
           const std::string& value);
  // A vSwitch (subscriberConfig, in vSwitch 0) and a vRouter of it
  // (realmConfig, in that vSwitch).
  void vSwitch(const std::string& name, uint32_t number);
  void vRouter(uint8_t vs, const std::string& name, uint32_t number);

  // Forgets every row (rows live in the kernel's heap: a run empties the
  // store before its kernel ends).
  void clear();

  using Rows = std::vector<std::unique_ptr<cairn::smdb_row>>;
  Rows& rows(const cairn::smdb_table& table, uint32_t subRealm);
  uint32_t clock = 0;              // microseconds, 32 bits
  std::vector<uint32_t> walkedIn;  // the words of the watched tables' first steps

 private:
  std::map<std::pair<const cairn::smdb_table*, uint32_t>, Rows> rows_;
};

// The database over a store, as the monitor process makes it; the alarm
// rows go through alarmConfig's change hook.
class MonitorTest : public ::testing::Test {
 protected:
  // Runs `body` in a fresh kernel whose event manager is the test's
  // process, with the database made there (as the monitor makes it).
  void run(const std::function<void()>& body);
  // The rows the test's walks meet, made at the start of each run.
  virtual void provision() {}

  // A create of an alarm row from field names and texts: the answer, with
  // the offending field's name (empty for none) and the row as answered.
  struct Answer {
    cairn::cairn_err code;
    std::string field;
    std::unique_ptr<cairn::smdb_iterator> row;
  };
  Answer change(cairn::smdb_iterator::op_t op, const std::map<std::string, std::string>& fields);
  Answer create(const std::map<std::string, std::string>& fields) {
    return change(cairn::smdb_iterator::op_create, fields);
  }
  Answer modify(const std::map<std::string, std::string>& fields) {
    return change(cairn::smdb_iterator::op_modify, fields);
  }

  RowStore store;
  std::unique_ptr<RmonDb> database;
  cairn::refp<cairn::cairn_env> env;
};

// An alarm event as raised: its level and its seven arguments.
struct AlarmEvent {
  uint32_t level = 0;
  std::string direction;
  uint32_t index = 0;
  std::string command, lastValue, threshold;
  uint32_t exceeded = 0, interval = 0;
};

// The alarm events the calling process raised to itself (it is the event
// manager), in order; debug events are passed over.
std::vector<AlarmEvent> raisedAlarms();

}  // namespace monitor::test
