// The stored tables of the NTP manager, the scheduler and the routing
// daemon through the real broker, as the web server sends their rows: a
// task (run as a user of the test's own table), a static route and an NTP
// server created, read back with their defaults, listed and removed, kept
// in the broker's configuration database (no owner runs); an owner's
// statistics table without its owner answers the broker's own code.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appmgr_stored_tables.h"
#include "broker_fixture.h"
#include "broker_iterator.h"
#include "cairn/broker/cdb_iterators.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/util/refp.h"

namespace appmgr::test {
namespace {

using cairn::cairn_env;
using cairn::refp;
using cairn::smdb_iterator;
using cairn::smdb_table;

// The broker's tests, their raw requests open to the helpers below.
class StoredUnits : public cairn::test::BrokerTest {
 public:
  using BrokerTest::ask;
};

// A request of the web server's (the system administrator's) to the broker,
// in `context`, or of a process of the box's own: its iterator over the
// environment it keeps.
struct WebRequest {
  WebRequest(smdb_table& table, ose::PROCESS broker, uint32_t context = 0, bool web = true)
      : env(new cairn_env(false, web ? cairn::CAIRN_APP_HTTP : cairn::CAIRN_APP_INTERNAL)) {
    if (web) env->set_profile("op", "http", "password", "10.0.0.9", "systemAdmin");
    env->subRealm = context;
    it = new cairn::test::broker_iterator(table, env.get(), broker);
  }
  // The same request keyed by a row's identifier.
  WebRequest(smdb_table& table, ose::PROCESS broker, uint32_t context, const char* identifier)
      : WebRequest(table, broker, context) {
    EXPECT_TRUE(it->setKeysUsingRowId(identifier, ";")) << identifier;
  }
  smdb_iterator* operator->() const { return it.get(); }

  refp<cairn_env> env;
  refp<smdb_iterator> it;
};

// The rows of `table` the broker lists in `context`, each its identifier.
std::vector<std::string> listed(smdb_table& table, ose::PROCESS broker, uint32_t context) {
  std::vector<std::string> rows;
  const WebRequest walk(table, broker, context);
  while (walk->next() && rows.size() < 10) rows.push_back(walk->row_identifier(";"));
  return rows;
}

// A row made through the broker from the texts of its first fields, as the
// box's own processes make them; the index the broker gave its named key.
uint32_t made(smdb_table& table, ose::PROCESS broker, uint32_t context, const std::vector<const char*>& fields) {
  const WebRequest request(table, broker, context, false);
  for (unsigned fx = 0; fx < fields.size(); ++fx) EXPECT_TRUE(request->row().fromString(fx, fields[fx])) << fx;
  EXPECT_TRUE(request->create()) << table.getName() << ": " << request->getErrorText(false);
  return cairn::smdb_type_NamedIndex_class::rowIndex(request->row());
}

// The vSwitch "shop" (1) and its vRouter "edge" (3) as roster stores them
// (a request of the vRouter level needs them): the vRouter's context word.
uint32_t shop_vrouter(StoredUnits& test) {
  struct Named {
    smdb_table& table;
    uint32_t word;
    const char* name;
    uint32_t index;
  };
  for (const Named& row : {Named{cairn::test::smdb_table__subscriberConfig, 0, "shop", 1},
                           Named{cairn::test::smdb_table__realmConfig, 0x0100, "edge", 3}}) {
    cairn::cairn_Signal_t* answer = test.ask({cairn::CAIRN_CREATE, row.table.id(), row.word, 0,
                                              cairn::CAIRN_SIG_VERSION, row.index, [&](cairn::cairn_SignalBuffer& b) {
                                                cairn::test::put_named(b, 256, row.name, row.index);
                                                cairn::test::put_u32(b, 257, row.index);
                                              }});
    EXPECT_EQ(cairn::test::result_of(answer), cairn::CAIRN_SUCCESS) << row.table.getName();
    cairn::cairn_free_buf(&answer);
  }
  return 0x0103;
}

struct StoredRow {
  smdb_table& table;
  bool inVRouter;
  std::vector<std::pair<unsigned, const char*>> fields;  // field number, value
  const char* identifier;                                // its keys, ";" between
  std::pair<unsigned, const char*> defaulted;            // a field left to its default
};

TEST_F(StoredUnits, ATaskARouteAndAnNtpServerAreCreatedReadListedAndRemovedInTheConfigurationDatabase) {
  const StoredRow cases[] = {
      {smdb_table__taskConfig,
       false,
       {{0, "nightly"}, {1, "show version"}, {2, "op"}, {4, "jan; mar"}, {7, "h02"}, {8, "m30"}},
       "nightly",
       {10, "log.out"}},
      {smdb_table__ip_fwd_cfg,
       true,
       {{0, "10.1.0.0"}, {1, "255.255.0.0"}, {2, "192.168.1.1"}, {5, "7"}},
       "10.1.0.0;255.255.0.0;192.168.1.1;unspecified",
       {4, "low"}},
      {smdb_table__ntpServerConfig, false, {{0, "2"}, {1, "192.0.2.5"}, {2, "true"}}, "2", {4, "16"}},
  };
  run([&] {
    const ose::PROCESS broker = startBroker();
    made(smdb_table__authUser, broker, 0, {"op"});
    const uint32_t edge = shop_vrouter(*this);
    for (const StoredRow& c : cases) {
      SCOPED_TRACE(c.table.getName());
      const uint32_t context = c.inVRouter ? edge : 0;
      // The broker's own factory keeps the table's rows in its database.
      refp<cairn_env> env = new cairn_env(false, cairn::CAIRN_APP_INTERNAL);
      refp<smdb_iterator> stored = c.table.makeIterator(env.get());
      EXPECT_NE(dynamic_cast<cairn::sigcdb_iterator*>(stored.get()), nullptr);

      const WebRequest creation(c.table, broker, context);
      for (const auto& [fx, value] : c.fields) ASSERT_TRUE(creation->row().fromString(fx, value)) << fx;
      ASSERT_TRUE(creation->create()) << creation->getErrorText(false);

      const WebRequest read(c.table, broker, context, c.identifier);
      ASSERT_TRUE(read->get()) << read->getErrorText(false);
      for (const auto& [fx, value] : c.fields) EXPECT_EQ(read->row().toString(fx), value) << fx;
      EXPECT_EQ(read->row().toString(c.defaulted.first), c.defaulted.second);
      EXPECT_EQ(listed(c.table, broker, context), std::vector<std::string>{c.identifier});

      ASSERT_TRUE(WebRequest(c.table, broker, context, c.identifier)->remove());
      const WebRequest gone(c.table, broker, context, c.identifier);
      EXPECT_FALSE(gone->get());
      EXPECT_EQ(gone->result(), cairn::CAIRN_NO_ENTRY);
      EXPECT_TRUE(listed(c.table, broker, context).empty());
    }
  });
}

TEST_F(StoredUnits, AStatisticsTableWithoutItsOwnerAnswersTheBrokersCode) {
  run([&] {
    const ose::PROCESS broker = startBroker();
    refp<cairn_env> env = new cairn_env(false, cairn::CAIRN_APP_INTERNAL);
    refp<smdb_iterator> own = smdb_table__ntpServerOper.makeIterator(env.get());
    EXPECT_EQ(dynamic_cast<cairn::sigcdb_iterator*>(own.get()), nullptr) << "not stored";
    const WebRequest read(smdb_table__ntpServerOper, broker, 0, "1");
    EXPECT_FALSE(read->get());
    EXPECT_EQ(read->result(), cairn::CAIRN_APP_UNAVAILABLE) << read->getErrorText(false);
    EXPECT_TRUE(listed(smdb_table__ntpServerOper, broker, 0).empty());
  });
}

}  // namespace
}  // namespace appmgr::test
