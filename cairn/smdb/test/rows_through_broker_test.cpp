// Rows in signals between a front end and a table owner through the fake
// broker: the front end's iterator encodes the row; the owner, running the
// agent library over the generated codec of the same table, decodes it and
// answers with a message number, which the front end expands with the
// row's values, and with a question, which the front end rebuilds from the
// table's messages, has answered, and sends again with the request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "broker_iterator.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "smdb_test_schema.h"
#include "smdb_test_tables.h"

namespace cairn::test {
namespace {

// The owner of smdbTestRows: sizes above 100 are refused with message 1;
// every other row is created once the user confirmed question 2.
class RowsOwner : public smdbTestRowsBaseTable {
 public:
  using smdbTestRowsBaseTable::smdbTestRowsBaseTable;
  std::vector<uint32_t> created;
  int requests = 0;

 protected:
  cairn_err create_imp() override {
    ++requests;
    if (size > 100) {
      message(1);
      return CAIRN_CMD_FAILED;
    }
    if (!confirm(2)) return CAIRN_CONFIRM_NEEDED;
    created.push_back(id);
    return CAIRN_SUCCESS;
  }
};

using RowsThroughBroker = AgentTest;

TEST_F(RowsThroughBroker, AMessageAndAnAnsweredQuestion) {
  run([&] {
    smdb_table& table = smdb_table__smdbTestRows;
    // The broker knows the table under the id the front end has for it.
    broker.declare("smdbTestRows", 1, false).id = table.id();
    broker.start();
    Owner owner("owner");
    std::unique_ptr<RowsOwner> rows;
    owner.act([&] {
      rows = std::make_unique<RowsOwner>(&owner.agent());
      rows->registerRows();
    });
    settle();

    refp<cairn_env> session = new cairn_env(true, CAIRN_APP_CLI);
    session->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    broker_iterator front(table, session.get(), broker.pid());
    ASSERT_TRUE(front.row().fromString(0, "5"));
    ASSERT_TRUE(front.row().fromString(1, "green"));
    ASSERT_TRUE(front.row().fromString(2, "500"));
    EXPECT_FALSE(front.create());
    EXPECT_EQ(front.result(), CAIRN_CMD_FAILED);
    EXPECT_EQ(front.getErrorText(false), "Size 500 of row 5 is too big.");
    EXPECT_EQ(rows->requests, 1);

    ASSERT_TRUE(front.row().fromString(2, "50"));
    EXPECT_FALSE(front.create());
    EXPECT_EQ(front.result(), CAIRN_CONFIRM_NEEDED);
    refp<qrelem> question;
    ASSERT_TRUE(session->getunanswered(question));
    EXPECT_EQ(question->text, "Create row 5 of size 50?");
    EXPECT_EQ(question->tableId(), table.id());
    EXPECT_TRUE(rows->created.empty());

    question->answer = "y";
    question->setFlag(qrelem::ANSWERED, true);
    EXPECT_TRUE(front.create()) << front.getErrorText(false);
    EXPECT_EQ(rows->created, std::vector<uint32_t>{5});
    EXPECT_EQ(rows->requests, 3);
    EXPECT_EQ(front.requests, 3);
    owner.act([&] { rows.reset(); });
  });
}

TEST_F(RowsThroughBroker, WithoutAnOwnerTheRequestFails) {
  run([&] {
    broker.declare("smdbTestRows", 1, false).id = smdb_table__smdbTestRows.id();
    broker.start();
    settle();
    refp<cairn_env> session = new cairn_env(true, CAIRN_APP_CLI);
    session->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    broker_iterator front(smdb_table__smdbTestRows, session.get(), broker.pid());
    ASSERT_TRUE(front.row().fromString(0, "1"));
    EXPECT_FALSE(front.create());
    EXPECT_EQ(front.result(), CAIRN_APP_UNAVAILABLE);
    EXPECT_EQ(front.getErrorText(false), "application is currently unavailable");
  });
}

}  // namespace
}  // namespace cairn::test
