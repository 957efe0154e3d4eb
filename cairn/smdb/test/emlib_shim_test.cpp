// The agent bridge: a management application's iterator owns a table of
// its agent, and the broker's requests reach it. Requests go through the
// fake broker as a front end sends them; the answers are read back field by
// field.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "bridge_test_schema.h"
#include "bridge_test_tables.h"
#include "memory_store.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/emlib_shim.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn::test {
namespace {

constexpr uint32_t kId = 256;
constexpr uint32_t kSize = 257;

// The application's iterator of a stored table: it is told of changes and
// answers with `answer`.
class stored_rows : public smdb_iterator {
 public:
  stored_rows(smdb_table& table, cairn_env* env) : smdb_iterator(table, env) {}

  struct Notice {
    op_t op;
    bool replayed;
    std::string id;
  };
  std::vector<Notice> notices;
  int writes = 0;
  cairn_err answer = CAIRN_SUCCESS;

 protected:
  cairn_err notify_imp(op_t op) override {
    notices.push_back({op, replaying, row().toString(0)});
    return answer;
  }
  cairn_err create_imp() override { return ++writes, CAIRN_SUCCESS; }
  cairn_err modify_imp() override { return ++writes, CAIRN_SUCCESS; }
  cairn_err remove_imp() override { return ++writes, CAIRN_SUCCESS; }
};

// A front end's request to the broker for a row of `table`; or, with
// `owner`, the broker's request to the owner (the fake broker passes no
// upgrade on).
struct Ask {
  FakeBroker& broker;
  uint32_t table;
  ose::PROCESS owner = 0;

  // The answer (null after 5 s) to `number` with the fields `id` and
  // `size` (negative: absent).
  cairn_Signal_t* operator()(ose::SIGSELECT number, int64_t id, int64_t size = -1, uint16_t flags = 0) const {
    return ask_rows(owner ? owner : broker.pid(),
                    Request{number, table, 0, flags, CAIRN_SIG_VERSION, 1, [=](cairn_SignalBuffer& b) {
                              if (id >= 0) put_u32(b, kId, uint32_t(id));
                              if (size >= 0) put_u32(b, kSize, uint32_t(size));
                            }});
  }
};

cairn_err result_of(cairn_Signal_t* answer) { return answer ? ose::get32(answer, kResult) : 0xFFFFFFFF; }

// Field `tag` of an answer as a number; -1 when absent.
int64_t field_of(cairn_Signal_t* answer, uint32_t tag) {
  cairn_SignalBuffer b(answer, false);
  uint32_t v;
  return b.seek(tag) && b.get32(&v) ? int64_t(v) : -1;
}

// Sends, reads the answer's result and the size field, frees it.
struct Answer {
  cairn_err result;
  int64_t id;
  int64_t size;
};
Answer answered(cairn_Signal_t* sig) {
  Answer a{result_of(sig), sig ? field_of(sig, kId) : -1, sig ? field_of(sig, kSize) : -1};
  cairn_free_buf(&sig);
  return a;
}

// A process of the application: its agent serves the table of `props` with
// the shim over `it`, registered for all rows.
struct Application {
  Owner owner;
  std::unique_ptr<emlib_shim_t> shim;

  Application(const char* name, const em_TableProps_t* props, smdb_iterator* it) : owner(name) {
    owner.act([&] {
      shim = std::make_unique<emlib_shim_t>(owner.handle, props, it);
      EXPECT_EQ(shim->registerRows(0, OWNER, false), CAIRN_SUCCESS);
    });
    settle();
  }
  ~Application() {}
};

using AgentBridge = AgentTest;

TEST_F(AgentBridge, AnApplicationsRowsServeTheBrokersRequests) {
  run([&] {
    smdb_table& table = smdb_table__brRows;
    const uint32_t id = broker.declare("brRows", 1, false).id;
    broker.start();
    memory_store store(table);
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    std::unique_ptr<smdb_iterator> it(table.makeIterator(env.get()));
    Application web("webServer", &brRowsBaseTable::tableprops_, it.get());
    ASSERT_EQ(broker.registered.back(), "brRows");
    Ask ask{broker, id};

    EXPECT_EQ(answered(ask(CAIRN_CREATE, 7, 100)).result, CAIRN_SUCCESS);
    EXPECT_EQ(answered(ask(CAIRN_CREATE, 9, 300)).result, CAIRN_SUCCESS);
    EXPECT_EQ(store.size(), 2u);
    Answer got = answered(ask(CAIRN_GET, 7));
    EXPECT_EQ(got.result, CAIRN_SUCCESS);
    EXPECT_EQ(got.size, 100);
    EXPECT_EQ(answered(ask(CAIRN_MODIFY, 7, 150)).result, CAIRN_SUCCESS);
    EXPECT_EQ(answered(ask(CAIRN_GET, 7)).size, 150);

    // A walk from the start: each request starts from the keys it carries.
    Answer first = answered(ask(CAIRN_NEXT, -1));
    EXPECT_EQ(first.id, 7);
    Answer second = answered(ask(CAIRN_NEXT, 7));
    EXPECT_EQ(second.id, 9);
    EXPECT_EQ(second.size, 300);
    Answer end = answered(ask(CAIRN_NEXT, 9));
    EXPECT_EQ(end.result, CAIRN_NO_ENTRY);
    EXPECT_EQ(end.id, -1) << "a failure carries no row";

    EXPECT_EQ(answered(ask(CAIRN_DELETE, 9)).result, CAIRN_SUCCESS);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(answered(ask(CAIRN_GET, 9)).result, CAIRN_NO_ENTRY);

    EXPECT_EQ(answered(ask(CAIRN_EXTERNALIZE, 7)).result, CAIRN_SUCCESS);
    Ask asBroker{broker, id, web.owner.pid};
    EXPECT_EQ(answered(asBroker(CAIRN_UPGRADE, 7)).result, CAIRN_CMD_FAILED) << "no upgrade of an application's table";
    EXPECT_EQ(answered(asBroker(CAIRN_DOWNGRADE, 7)).result, CAIRN_CMD_FAILED);

    // A field the table does not have.
    cairn_Signal_t* bad = ask_rows(broker.pid(), Request{CAIRN_GET, id, 0, 0, CAIRN_SIG_VERSION, 1,
                                                         [](cairn_SignalBuffer& b) { put_u32(b, 256 + 9, 1); }});
    EXPECT_EQ(result_of(bad), CAIRN_INVALID_FIELD);
    EXPECT_EQ(field_of(bad, 9), 9) << "the invalid field travels with the answer";
    cairn_free_buf(&bad);

    // No answer when none is wanted, even for a failure.
    EXPECT_EQ(ask(CAIRN_GET, 42, -1, CAIRN_FLAG_NO_RESPONSE), nullptr);
    EXPECT_EQ(ask(CAIRN_CREATE, 11, 5, CAIRN_FLAG_NO_RESPONSE), nullptr);
    EXPECT_EQ(store.size(), 2u) << "the change was made all the same";
  });
}

TEST_F(AgentBridge, AStoredTablesOwnerIsToldOfChangesAndMakesNone) {
  run([&] {
    smdb_table& table = smdb_table__brStored;
    const uint32_t id = broker.declare("brStored", 1, false).id;
    broker.start();
    stored_rows it(table, nullptr);
    Application snmp("snmpAgent", &brStoredBaseTable::tableprops_, &it);
    Ask ask{broker, id};

    EXPECT_EQ(answered(ask(CAIRN_CREATE, 1, 10)).result, CAIRN_SUCCESS);

    EXPECT_EQ(answered(ask(CAIRN_MODIFY, 1, 20, CAIRN_FLAG_REPLAYED)).result, CAIRN_SUCCESS);
    it.answer = CAIRN_NOT_AUTHORIZED;
    EXPECT_EQ(answered(ask(CAIRN_DELETE, 1)).result, CAIRN_NOT_AUTHORIZED);
    EXPECT_EQ(it.writes, 0) << "a delete never removes a row here";
    ASSERT_EQ(it.notices.size(), 3u);
    EXPECT_EQ(it.notices[0].op, smdb_iterator::op_create);
    EXPECT_EQ(it.notices[1].op, smdb_iterator::op_modify);
    EXPECT_EQ(it.notices[2].op, smdb_iterator::op_remove);
    EXPECT_EQ(it.notices[0].id, "1");
    EXPECT_FALSE(it.notices[0].replayed);
    EXPECT_TRUE(it.notices[1].replayed) << "a replayed row is handed on as such";
    EXPECT_FALSE(it.replaying);
    EXPECT_EQ(answered(Ask{broker, id, snmp.owner.pid}(CAIRN_UPGRADE, 1)).result, CAIRN_CMD_FAILED);
  });
}

TEST_F(AgentBridge, EachRequestRebuildsTheEnvironmentFromItsHeader) {
  run([&] {
    smdb_table& table = smdb_table__brRows;
    const uint32_t id = broker.declare("brRows", 1, false).id;
    broker.start();
    memory_store store(table);
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
    std::string left;
    env->ask("left from before?", left, true, true, 0, 0, 0);
    env->pushmsg("old", 1, 2, false);
    std::unique_ptr<smdb_iterator> it(table.makeIterator(env.get()));
    Application vigil("vigil", &brRowsBaseTable::tableprops_, it.get());
    Ask ask{broker, id};

    EXPECT_EQ(answered(ask(CAIRN_CREATE, 3, 1, CAIRN_FLAG_INTERACTIVE)).result, CAIRN_SUCCESS);
    EXPECT_TRUE(env->interactive);
    EXPECT_TRUE(env->questions().empty());
    EXPECT_FALSE(env->pushing());
    EXPECT_EQ(answered(ask(CAIRN_GET, 3)).result, CAIRN_SUCCESS);
    EXPECT_FALSE(env->interactive);
  });
}

}  // namespace
}  // namespace cairn::test
