// Queries given as text: every form of a field's value walked over the
// 10,000 rows of the host table through the iterator, against the rows'
// content as plain data; the texts that do not parse; queries joined by
// AND; and how a query positions a walk by its exact key values.
#include "cairn/lib/query.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/lib/query_parser.h"
#include "cairn/util/token.h"
#include "host_table.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {
namespace {

using test::fx_address;
using test::fx_host;
using test::fx_note;
using test::fx_port;
using test::fx_rack;
using test::fx_slot;
using test::fx_tags;
using test::host;

void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

unsigned number_of(const smdb_iterator& it) {
  return std::stoul(it.row().toString(fx_rack)) * test::kSlots + std::stoul(it.row().toString(fx_slot));
}

struct QueryCase {
  unsigned fx;
  const char* text;
  std::function<bool(const host&)> selects;
};

TEST(Query, EveryFormOfAValueOverTenThousandRows) {
  in_kernel([] {
    test::host_rows rows;
    const std::vector<QueryCase> cases = {
        {fx_host, "DB-4.Example.org", [](const host& h) { return h.host == "DB-4.Example.org"; }},
        {fx_address, "10.5.7.1", [](const host& h) { return h.rack == 5 && h.slot == 7; }},
        {fx_rack, "42", [](const host& h) { return h.rack == 42; }},
        {fx_slot, "7", [](const host& h) { return h.slot == 7; }},
        {fx_rack, "!42", [](const host& h) { return h.rack != 42; }},
        {fx_note, "N/A", [](const host& h) { return h.note.empty(); }},
        {fx_host, "web-1*", [](const host& h) { return test::lower_case(h.host).starts_with("web-1"); }},
        {fx_host, "*.ORG", [](const host& h) { return test::lower_case(h.host).ends_with(".org"); }},
        {fx_host, "*-77*", [](const host& h) { return h.host.find("-77") != std::string::npos; }},
        {fx_host, "DB-*0*.ORG",
         [](const host& h) {
           const std::string s = test::lower_case(h.host);
           return s.starts_with("db-") && s.ends_with(".org") &&
                  s.substr(3, s.size() - 7).find('0') != std::string::npos;
         }},
        {fx_host, "!web-*", [](const host& h) { return !test::lower_case(h.host).starts_with("web-"); }},
        {fx_port, "1100..1199", [](const host& h) { return h.port >= 1100 && h.port <= 1199; }},
        {fx_port, "1199..1100", [](const host& h) { return h.port >= 1100 && h.port <= 1199; }},
        {fx_port, "!1000..1489", [](const host& h) { return h.port > 1489; }},
        {fx_rack, "5..6", [](const host& h) { return h.rack == 5 || h.rack == 6; }},
        {fx_tags, "FIVE", [](const host& h) { return h.tagged("five"); }},
        {fx_tags, "rack3|rack4", [](const host& h) { return h.rack % 10 == 3 || h.rack % 10 == 4; }},
        {fx_rack, "1|97..98|*9",
         [](const host& h) { return h.rack == 1 || h.rack == 97 || h.rack == 98 || h.rack % 10 == 9; }},
        {fx_host, "\"web-3.example.com\"|cache-5*",
         [](const host& h) { return h.host == "web-3.example.com" || h.host.starts_with("cache-5"); }},
    };
    std::vector<host> hosts;
    for (unsigned n = 0; n < test::kHosts; ++n) hosts.push_back(test::host_of(n));
    for (const QueryCase& c : cases) {
      SCOPED_TRACE(c.text);
      refp<smdb_iterator> it = rows.iterator();
      ASSERT_TRUE(it->addQuery(c.fx, c.text));
      std::vector<unsigned> walked, expected;
      while (it->next()) walked.push_back(number_of(*it));
      EXPECT_EQ(it->result(), CAIRN_NO_ENTRY);
      for (unsigned n = 0; n < test::kHosts; ++n)
        if (c.selects(hosts[n])) expected.push_back(n);
      EXPECT_EQ(walked, expected);
      EXPECT_GT(expected.size(), 0u);
      EXPECT_LT(expected.size(), test::kHosts);
    }
  });
}

TEST(Query, AnyAndNoValue) {
  in_kernel([] {
    test::host_rows rows;
    struct {
      unsigned fx;
      const char* text;
      size_t rows;
    } const cases[] = {
        {fx_note, "*", test::kHosts},   // rows without a note too
        {fx_note, "**", test::kHosts},  // the empty text, which "N/A" also holds
        {fx_host, "!*", 0},
        {fx_note, "", 0},  // the empty value, which no note has
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      refp<smdb_iterator> it = rows.iterator();
      ASSERT_TRUE(it->addQuery(c.fx, c.text));
      size_t walked = 0;
      while (it->next()) ++walked;
      EXPECT_EQ(walked, c.rows);
    }
  });
}

TEST(Query, TextsThatDoNotParseAddNothing) {
  in_kernel([] {
    test::host_rows rows;
    const std::pair<unsigned, const char*> cases[] = {
        {fx_port, "1.."},
        {fx_port, "..5"},
        {fx_port, "1...5"},
        {fx_port, "1..3..5"},
        {fx_port, "x..5"},
        {fx_port, "1..y"},
        {fx_host, "a*..b"},
        {fx_host, "a*|..b"},
        {fx_rack, "first"},  // a single key value the
                             // key's type does not read
        {fx_port, "70000"},  // a number outside the field's range
    };
    for (const auto& [fx, text] : cases) {
      SCOPED_TRACE(text);
      refp<smdb_iterator> it = rows.iterator();
      EXPECT_FALSE(it->addQuery(fx, text));
      EXPECT_FALSE(it->query());
    }
    // A word that no number reads is compared as text in a value field, and
    // with alternatives also in a key.
    refp<smdb_iterator> it = rows.iterator();
    EXPECT_TRUE(it->addQuery(fx_port, "many"));
    EXPECT_FALSE(it->next());
    EXPECT_TRUE(it->addQuery(fx_rack, "first|second"));
  });
}

TEST(Query, SuccessiveQueriesJoinByAnd) {
  in_kernel([] {
    test::host_rows rows;
    refp<smdb_iterator> it = rows.iterator();
    ASSERT_TRUE(it->addQuery(fx_rack, "10..12"));
    ASSERT_TRUE(it->addQuery(fx_tags, "five"));
    ASSERT_TRUE(it->addQuery(fx_host, "!cache*"));
    std::vector<unsigned> walked, expected;
    while (it->next()) walked.push_back(number_of(*it));
    for (unsigned n = 1000; n < 1300; ++n)
      if (n % 5 == 0 && n % 3 != 2) expected.push_back(n);
    EXPECT_EQ(walked, expected);
  });
}

// The positioning answers of a query that fixes key values, on the row that
// a walk holds.
TEST(Query, ExactKeysPositionTheWalk) {
  in_kernel([] {
    test::host_rows rows;
    struct {
      unsigned fx;
      const char* fixed;
      unsigned rack, slot;  // the walk's row
      int answer;
      const char* after;  // the row's keys afterwards
    } const cases[] = {
        {fx_rack, "5", 3, 40, 0, "5 0 "},                                       // moved to the first row that can match
        {fx_rack, "5", 5, 40, 1, "5 40 "},  {fx_rack, "5", 7, 40, 2, "7 40 "},  // no later row can match
        {fx_slot, "2", 3, 1, 0, "3 2 "},    {fx_slot, "2", 3, 4, 1, "3 4 "},    // a later rack may hold slot 2
        {fx_port, "1200", 3, 4, 1, "3 4 "},                                     // not a key: no position
        {fx_rack, "1|5", 0, 0, 1, "0 0 "},                                      // alternatives fix nothing
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.fixed) + " at " + std::to_string(c.rack) + "." + std::to_string(c.slot));
      refp<smdb_iterator> it = rows.iterator();
      ASSERT_TRUE(it->addQuery(c.fx, c.fixed));
      ASSERT_TRUE(it->row().fromString(fx_rack, std::to_string(c.rack)));
      ASSERT_TRUE(it->row().fromString(fx_slot, std::to_string(c.slot)));
      EXPECT_EQ(it->query()->next(*it), c.answer);
      EXPECT_EQ(it->getSimpleQueryString(false), c.after);
    }
    // A walk of one rack reads that rack's rows and the first row after it.
    refp<smdb_iterator> it = rows.iterator();
    ASSERT_TRUE(it->addQuery(fx_rack, "42"));
    unsigned walked = 0;
    while (it->next()) ++walked;
    EXPECT_EQ(walked, test::kSlots);
    EXPECT_EQ(rows.reads, test::kSlots + 1);
  });
}

// The queries of one iterator given to another: joined to its own; an
// iterator without query gives none and changes nothing.
TEST(Query, CopiedFromAnotherIterator) {
  in_kernel([] {
    test::host_rows rows;
    refp<smdb_iterator> from = rows.iterator();
    refp<smdb_iterator> to = rows.iterator();
    refp<smdb_iterator> empty = rows.iterator();
    EXPECT_FALSE(to->copyQueriesFromItr(*empty));
    EXPECT_FALSE(to->query());
    ASSERT_TRUE(from->addQuery(fx_rack, "7"));
    EXPECT_TRUE(to->copyQueriesFromItr(*from));
    EXPECT_EQ(to->query().get(), from->query().get());
    ASSERT_TRUE(to->addQuery(fx_slot, "3..4"));
    const smdb_query* joined = to->query().get();
    EXPECT_FALSE(to->copyQueriesFromItr(*empty));
    EXPECT_EQ(to->query().get(), joined);
    std::vector<unsigned> walked;
    while (to->next()) walked.push_back(number_of(*to));
    EXPECT_EQ(walked, (std::vector<unsigned>{703, 704}));
  });
}

// A query's constraints as text: the values, and the values with their
// fields' names.
TEST(Query, ShownAsText) {
  in_kernel([] {
    refp<query_parser> parser = query_parser::create(test::hosts_table, nullptr, nullptr, 0, false, false);
    ASSERT_TRUE(parser->parseField("web*", fx_host));
    ASSERT_TRUE(parser->parseField("1200", fx_port));
    ASSERT_TRUE(parser->parseField("a*b", fx_note));
    query& q = *parser->theQuery();
    EXPECT_EQ(q.get(), "web*1200a*b ");
    EXPECT_EQ(q.getIdAndVal(), "Host web* port 1200 note a*b ");
    EXPECT_EQ(query::queryValue(&q), q.get());
    EXPECT_EQ(query::queryIdAndValues(&q), q.getIdAndVal());
  });
}

}  // namespace
}  // namespace cairn
