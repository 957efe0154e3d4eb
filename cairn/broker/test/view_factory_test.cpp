// The broker's iterators of views and of queries: a view's rows are read
// through its bases' request iterators, a view the broker cannot read is
// served by none, and the queries and command lines of the load module hold
// request iterators.
#include <gtest/gtest.h>

#include "cairn/broker/broker.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/lib/query.h"
#include "cairn/lib/query_parser.h"
#include "runtime_fixture.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "view_tables.h"
#include "cairn/views/view_iterator.h"

namespace cairn {
namespace {

using loadmod::test::in_module;

TEST(BrokerFactory, AViewIsReadThroughItsBases) {
  in_module([] {
    refp<smdb_iterator> it = defaultMakeIterator(nullptr, test::hostView);
    auto* view = dynamic_cast<view_iterator*>(it.get());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->nBases(), 3u);
    for (unsigned b = 0; b < view->nBases(); ++b) EXPECT_TRUE(dynamic_cast<sig_iterator*>(&view->base(b)));
    // Without its record the view is served by no one.
    refp<smdb_iterator> unread = defaultMakeIterator(nullptr, test::bareView);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(dynamic_cast<view_iterator*>(unread.get()));
    EXPECT_FALSE(dynamic_cast<sig_iterator*>(unread.get()));
    unread->row().markAllKeys();
    EXPECT_FALSE(unread->get());
    EXPECT_EQ(unread->result(), CAIRN_CMD_FAILED);
  });
}

TEST(BrokerFactory, QueriesHoldRequestIterators) {
  in_module([] {
    query q(test::vHost, nullptr);
    EXPECT_TRUE(dynamic_cast<sig_iterator*>(&q.iterator()));
    refp<query_parser> parser = query_parser::create(test::vHost, nullptr, nullptr, 0, false, false);
    EXPECT_TRUE(dynamic_cast<sig_iterator*>(&parser->theQuery()->iterator()));
  });
}

}  // namespace
}  // namespace cairn
