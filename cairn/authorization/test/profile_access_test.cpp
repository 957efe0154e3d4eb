// The table access of a profile in a running broker: the rows of "profile"
// are written through the broker, and the rights are asked as an iterator
// asks for them.
#include "cairn/authorization/profile_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/smdb_query.h"
#include "profile_tables.h"

namespace cairn::test {
namespace {

// Starts a broker in each test, writes rows of "profile" by sending it create signals, and then
// asks profile::access for the rights those rows give. The helper row() does the writing and of()
// the asking, so a test must call startBroker() and its row() calls before of(). The tests cover
// the choice of row and its fall-backs, the sharing of a compiled query, and stored modes out of
// range. The constant is the number of cairn_evt_unexpected_err, counted to tell bad stored modes
// from good ones.
constexpr uint32_t kUnexpected = 0x38000C;
using mode = smdb_iterator::cairn_access_mode;

// What profile::access answered.
struct rights {
  mode access;
  refp<smdb_query> query;
  mode queryAccess;
};

// The outputs start as none and null, so an answer other than these was written by
// profile::access. The "all" expected as query access for p2, which has no rows, is such an
// answer.
rights of(const std::string& profile, const char* table) {
  rights r{smdb_iterator::none, nullptr, smdb_iterator::none};
  profile::access(profile, table, r.access, r.query, r.queryAccess);
  return r;
}

class ProfileAccess : public BrokerTest {
 protected:
  // A row of "profile"; a query access of 0 leaves the field out.
  void row(const std::string& profile, const std::string& table, int32_t access, const std::string& query = "",
           int32_t queryAccess = 0) {
    // The lambda copies its captures, so it holds its own texts while the signal is filled.
    cairn_Signal_t* answer = ask({CAIRN_CREATE, smdb_table__profile.id(), 0, 0, 6, 1, [=](cairn_SignalBuffer& b) {
                                    put_text(b, 256, profile);
                                    put_text(b, 257, table);
                                    put_u32(b, 258, uint32_t(access));
                                    if (!query.empty()) put_text(b, 259, query);
                                    if (queryAccess) put_u32(b, 260, uint32_t(queryAccess));
                                  }});
    // A fatal assertion leaves only this helper, not the test that called it. It keeps result_of
    // from being given a null answer.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS) << profile << " " << table;
    cairn_free_buf(&answer);
  }
};

TEST_F(ProfileAccess, TheRightsOfAProfileOnATable) {
  struct Case {
    const char* what;
    const char* profile;
    const char* table;
    mode access;
    bool query;
    mode queryAccess;
  };
  // The rows of p1, p3 and p4 together fix the order of the search for tessera_keypairs. p4 has
  // both names and gets its own row's "all"; p3 has tesserasummaryview and DEFAULT and gets
  // modifyonly from the first; p1 has neither name and falls to DEFAULT's readonly.
  const Case cases[] = {
      {"systemAdmin reads no row, not even its own", "systemAdmin", "brokerTestRows", smdb_iterator::all, false,
       smdb_iterator::all},
      {"the profile's row for the table", "p1", "brokerTestRows", smdb_iterator::modifyonly, false,
       smdb_iterator::none},
      {"only a DEFAULT row of readonly: every table", "p1", "brokerTestStored", smdb_iterator::readonly, false,
       smdb_iterator::none},
      {"no row at all: none", "p2", "brokerTestRows", smdb_iterator::none, false, smdb_iterator::all},
      {"tessera_keypairs takes tesserasummaryview's row", "p3", "tessera_keypairs", smdb_iterator::modifyonly, false,
       smdb_iterator::readonly},
      {"and its DEFAULT fall-back", "p1", "tessera_keypairs", smdb_iterator::readonly, false, smdb_iterator::none},
      {"its own row first", "p4", "tessera_keypairs", smdb_iterator::all, false, smdb_iterator::none},
      {"an empty query text gives no row query, qaccess set", "p5", "brokerTestRows", smdb_iterator::readonly, false,
       smdb_iterator::none},
      {"a query text gives its query", "p6", "brokerTestRows", smdb_iterator::none, true, smdb_iterator::all},
  };
  run([&] {
    startBroker();
    // No query access is stored here, and the answer for it is none, whereas a profile without a
    // row answers all.
    row("p1", "brokerTestRows", smdb_iterator::modifyonly);
    row("p1", "DEFAULT", smdb_iterator::readonly);
    row("p3", "tesserasummaryview", smdb_iterator::modifyonly, "", smdb_iterator::readonly);
    row("p3", "DEFAULT", smdb_iterator::none);
    row("p4", "tessera_keypairs", smdb_iterator::all);
    row("p4", "tesserasummaryview", smdb_iterator::none);
    row("p5", "brokerTestRows", smdb_iterator::readonly, "", smdb_iterator::none);
    row("p6", "brokerTestRows", smdb_iterator::none, "size 5", smdb_iterator::all);
    for (const Case& c : cases) {
      const rights r = of(c.profile, c.table);
      EXPECT_EQ(r.access, c.access) << c.what;
      EXPECT_EQ(r.query.get() != nullptr, c.query) << c.what;
      EXPECT_EQ(r.queryAccess, c.queryAccess) << c.what;
    }
    // Missing rows and left-out query fields are ordinary cases and raise no event.
    EXPECT_EQ(events(kUnexpected), 0);
  });
}

// Both answers are held while they are compared, so equal pointers mean one shared query and not a
// second one at a reused address.
TEST_F(ProfileAccess, AQueryTextIsCompiledOnceAndShared) {
  run([&] {
    startBroker();
    row("p7", "brokerTestRows", smdb_iterator::none, "size 5", smdb_iterator::readonly);
    const rights first = of("p7", "brokerTestRows");
    const rights second = of("p7", "brokerTestRows");
    ASSERT_NE(first.query.get(), nullptr);
    EXPECT_EQ(first.query.get(), second.query.get());
  });
}

TEST_F(ProfileAccess, AStoredModeOutsideOneToFourIsNoneWithAnEvent) {
  struct Case {
    int32_t access, queryAccess;
    mode wantAccess, wantQueryAccess;
  };
  // Each case has one bad mode beside a good one: with {0, 2} the access becomes none while the
  // query access stays readonly. That is why one event is expected per case.
  const Case cases[] = {
      {0, 2, smdb_iterator::none, smdb_iterator::readonly},
      {5, 2, smdb_iterator::none, smdb_iterator::readonly},
      {2, 9, smdb_iterator::readonly, smdb_iterator::none},
  };
  run([&] {
    startBroker();
    int n = 0;
    for (const Case& c : cases) {
      // A profile name per case, bad0 to bad2, keeps an earlier case's DEFAULT row from answering
      // a later one.
      const std::string profile = "bad" + std::to_string(n++);
      row(profile, "DEFAULT", c.access, "", c.queryAccess);
      // The count runs on through the loop, so each case compares against its own start.
      const int before = events(kUnexpected);
      const rights r = of(profile, "brokerTestRows");
      EXPECT_EQ(r.access, c.wantAccess) << profile;
      EXPECT_EQ(r.queryAccess, c.wantQueryAccess) << profile;
      EXPECT_EQ(events(kUnexpected) - before, 1) << profile;
    }
  });
}

}  // namespace
}  // namespace cairn::test
