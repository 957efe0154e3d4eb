// The interpreter's own tables through the real broker: an owner process
// serves amidebug, batch_config, batch_stats and batch_commands, and every
// request of the test travels as a signal to "CAIRNBroker" and on to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amitables_tables.h"
#include "cairn/ami/batch_tables.h"
#include "broker_fixture.h"
#include "cairn/ami/amidir.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "loadmod/event.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "served_owner.h"

namespace cairn::test {
namespace {

class BatchTables : public BrokerTest {
 protected:
  void SetUp() override {
    amidir::debuglvl = 0;
    batch_config_iterator::abort = false;
    batch_config_iterator::recording = true;
    batch_stats_iterator::success = batch_stats_iterator::fail = 0;
    batch_commands_iterator::reset();
  }

  // Runs `body` with the owners serving the tables and the test's requests
  // going to the broker.
  void serve(const std::function<void()>& body) {
    run([&] {
      broker_route route(startBroker());
      OwnerOf<amidebug_iterator> debug("amidebugOwner");
      OwnerOf<batch_config_iterator> config("batchConfigOwner");
      OwnerOf<batch_stats_iterator> stats("batchStatsOwner");
      OwnerOf<batch_commands_iterator> commands("batchCommandsOwner");
      Owner requester("batchRequester");
      broker_route::route(requester.pid);
      client_ = &requester;
      body();
      client_ = nullptr;
    });
  }

  Owner* client_ = nullptr;  // the process whose requests go to the broker

  // A request of the test: the fields given as texts (empty: absent); the
  // result, and the row it left as "name=value" texts of its present fields.
  struct answer {
    cairn_err result;
    std::string row;
  };
  answer request(smdb_table& table, const char* op, const std::vector<std::string>& fields) {
    answer a{};
    client_->act([&] { a = requestHere(table, op, fields); });
    return a;
  }
  answer requestHere(smdb_table& table, const char* op, const std::vector<std::string>& fields) {
    refp<cairn_env> env(new cairn_env(false, CAIRN_APP_CLI));
    env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    refp<smdb_iterator> it(table.makeIterator(env.get()));
    for (size_t fx = 0; fx < fields.size(); ++fx) {
      if (!fields[fx].empty()) {
        EXPECT_TRUE(it->row().fromString(unsigned(fx), fields[fx])) << fields[fx];
      }
    }
    const std::string o = op;
    if (o == "get") it->get();
    if (o == "next") it->next();
    if (o == "modify") it->modify();
    std::string row;
    for (unsigned fx = 0; fx < table.nFields(); ++fx)
      if (it->row().haveField(fx))
        row += std::string(row.empty() ? "" : " ") + table.field(fx).name + "=" + it->row().toString(fx);
    return {it->result(), row};
  }
};

TEST_F(BatchTables, TheRecordedCommandsInLineOrder) {
  struct Case {
    const char* op;
    std::vector<std::string> fields;
    cairn_err result;
    const char* row;
  };
  const Case cases[] = {
      {"get", {"5"}, CAIRN_SUCCESS, "line=5 command=first"},  // a recorded line keeps its first text
      {"get", {"7"}, CAIRN_NO_ENTRY, "line=7"},               // between two lines
      {"next", {}, CAIRN_SUCCESS, "line=5 command=first"},
      {"next", {"5"}, CAIRN_SUCCESS, "line=9 command=second"},
      {"next", {"9"}, CAIRN_NO_ENTRY, "line=9"},  // after the last
  };
  serve([&] {
    batch_commands_iterator::add(9, "second");
    batch_commands_iterator::add(5, "first");
    batch_commands_iterator::add(5, "again");
    for (const Case& c : cases) {
      const answer a = request(smdb_table__batch_commands, c.op, c.fields);
      EXPECT_EQ(a.result, c.result) << c.op << " " << c.row;
      if (a.result == CAIRN_SUCCESS) {
        EXPECT_EQ(a.row, c.row) << c.op;
      }
    }
  });
}

TEST_F(BatchTables, TheStatisticsOfAFreshSystemDoNotExist) {
  serve([&] {
    EXPECT_EQ(request(smdb_table__batch_stats, "get", {}).result, CAIRN_NO_ENTRY);
    batch_stats_iterator::fail = 2;
    const answer a = request(smdb_table__batch_stats, "get", {});
    EXPECT_EQ(a.result, CAIRN_SUCCESS);
    EXPECT_NE(a.row.find("success=0 fail=2"), std::string::npos) << a.row;
  });
}

TEST_F(BatchTables, TheDebugLevelAndNeverTheMethod) {
  serve([&] {
    EXPECT_EQ(request(smdb_table__amidebug, "modify", {"", "cout"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(amidir::debuglvl, 0) << "the method alone changes nothing";
    EXPECT_EQ(request(smdb_table__amidebug, "modify", {"3", "syslog"}).result, CAIRN_SUCCESS);
    EXPECT_EQ(amidir::debuglvl, 3);
    const answer a = request(smdb_table__amidebug, "get", {});
    EXPECT_EQ(a.result, CAIRN_SUCCESS);
    EXPECT_EQ(a.row, "level=3");
  });
}

TEST_F(BatchTables, TheSwitchesOfBatchRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;  // abort, recording
    bool abort, recording;
    size_t recorded;  // commands left of the two recorded before
  };
  const Case cases[] = {
      {"only abort", {"on", ""}, true, true, 2},
      {"recording on keeps the list", {"", "on"}, false, true, 2},
      {"recording off empties it", {"", "off"}, false, false, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    serve([&] {
      batch_commands_iterator::add(1, "one");
      batch_commands_iterator::add(2, "two");
      EXPECT_EQ(request(smdb_table__batch_config, "modify", c.fields).result, CAIRN_SUCCESS) << c.name;
    });
    EXPECT_EQ(batch_config_iterator::abort, c.abort) << c.name;
    EXPECT_EQ(batch_config_iterator::recording, c.recording) << c.name;
    EXPECT_EQ(batch_commands_iterator::commandlist.size(), c.recorded) << c.name;
  }
}

// A fresh system stores no switch: the broker answers the row without
// them, and batch runs go by the owner's defaults, abort off and recording
// on, until a change sets one; the other keeps its default.
TEST_F(BatchTables, TheSwitchesOfAFreshSystem) {
  std::string fresh, changed;
  serve([&] {
    const answer first = request(smdb_table__batch_config, "get", {});
    EXPECT_EQ(first.result, CAIRN_SUCCESS);
    fresh = first.row;
    EXPECT_FALSE(batch_config_iterator::abort);
    EXPECT_TRUE(batch_config_iterator::recording);
    EXPECT_EQ(request(smdb_table__batch_config, "modify", {"on", ""}).result, CAIRN_SUCCESS);
    changed = request(smdb_table__batch_config, "get", {}).row;
  });
  EXPECT_EQ(fresh, "");
  EXPECT_EQ(changed, "abort=on");
  EXPECT_TRUE(batch_config_iterator::abort);
  EXPECT_TRUE(batch_config_iterator::recording) << "the switch not given keeps its default";
}

// Low memory stops the recording once, with a log line, until a reset.
TEST(BatchCommands, LowMemoryStopsRecordingUntilAReset) {
  std::vector<std::string> logged;
  loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
    loadmod::test::be_the_event_manager();
    batch_commands_iterator::reset();
    batch_commands_iterator::add(1, "kept until memory runs out");
    bool (*const heap)(size_t) = batch_commands_iterator::memoryAvailable;
    batch_commands_iterator::memoryAvailable = [](size_t) { return false; };
    batch_commands_iterator::add(2, "two");
    batch_commands_iterator::add(3, "three");
    EXPECT_TRUE(batch_commands_iterator::outOfMemory);
    EXPECT_TRUE(batch_commands_iterator::commandlist.empty());
    batch_commands_iterator::memoryAvailable = heap;
    batch_commands_iterator::add(4, "four");
    EXPECT_TRUE(batch_commands_iterator::commandlist.empty()) << "stopped until reset";
    batch_commands_iterator::reset();
    batch_commands_iterator::add(5, "five");
    EXPECT_EQ(batch_commands_iterator::commandlist.size(), 1u);
    while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::test::Sel{loadmod::EVT_SIGNAL})) {
      const size_t size = ose::sigsize(&sig);
      const char* text = reinterpret_cast<const char*>(sig) + loadmod::EVT_HEADER_BYTES;
      logged.emplace_back(text, ose::text_length(sig, loadmod::EVT_HEADER_BYTES, size - loadmod::EVT_HEADER_BYTES));
      ose::free_buf(&sig);
    }
  });
  EXPECT_EQ(logged, std::vector<std::string>{"Stopped logging failed batch commands due to low memory condition"});
}

}  // namespace
}  // namespace cairn::test
