// The table commands in a session beside the real broker: every row the
// commands read or write travels as a request to "CAIRNBroker", which passes
// it to the owner that serves the table through the agent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ami_served_schema.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/amicmd.h"
#include "served_owner.h"

namespace cairn::test {
namespace {

class BrokerSession : public BrokerTest {
 protected:
  struct Line {
    const char* text;
    int state;
    const char* shows;  // what the terminal shows next ("": nothing asked)
  };
  using Rows = std::map<std::string, ServedOwner::Row>;

  std::vector<std::string> probed;  // the hosts the probe's owner was asked for, in order

  // Runs the lines in one session whose tables reach the broker, with the
  // owner serving `rows` and `answers` typed to the lines' questions; the
  // rows the owner serves afterwards.
  Rows run_lines(const Rows& rows, const std::vector<Line>& lines, const std::vector<std::string>& answers = {}) {
    Rows left;
    run([&] {
      broker_route route(startBroker());
      OwnerOf<ServedOwner> owner("servedOwner");
      OwnerOf<ProbeOwner> prober("probeOwner");
      owner.process.act([&] { owner.table->rows = rows; });
      std::vector<int> states(lines.size());
      const std::string shown = session_on_terminal(
          [&](ami& s) {
            broker_route::route(ose::current_process());
            s.accessMode = 7;                   // every mode
            s.env.subRealm = kDefaultSubRealm;  // the broker's vSwitch and vRouter, where the owner registered
            for (size_t n = 0; n < lines.size(); ++n) s.process(lines[n].text, rline::lineDone, 0, &states[n]);
          },
          {}, answers);
      size_t at = 0;
      for (size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(states[n], lines[n].state) << lines[n].text;
        at = shown.find(lines[n].shows, at);
        EXPECT_NE(at, std::string::npos) << lines[n].text << " shows \"" << lines[n].shows << "\" in\n" << shown;
        if (at == std::string::npos) break;
      }
      owner.process.act([&] { left = owner.table->rows; });
      prober.process.act([&] { probed = prober.table->probed; });
    });
    return left;
  }
};

TEST_F(BrokerSession, TableCommandsReachTheOwnerThroughTheBroker) {
  const Rows left =
      run_lines({{"locked", {1, ""}}},
                {{"served rows new a size 5", amicmd::done, ""},
                 {"served rows new b size 7 note hello", amicmd::done, ""},
                 {"show served rows", amicmd::done, "a        5\r\nb        7      hello"},
                 {"served rows a size 6", amicmd::modeEntered, ""},
                 {"served rows locked size 2", amicmd::failed, "modification failed: Row locked is locked."},
                 {"no served rows locked", amicmd::failed, "deletion failed: Row locked is locked."},
                 {"no served rows b", amicmd::done, ""},
                 {"served rows * size 3", amicmd::queryModeEntered,
                  "modification failed: Row locked is locked. for entry \"locked\"\r\n1 entry was modified."},
                 {"show served rows nosuch", amicmd::noMatch, "There are no entries matching your query."},
                 {"no served rows nosuch", amicmd::failed, "deletion failed: entry doesn't exist"}});
  EXPECT_EQ(left, (Rows{{"a", {3, ""}}, {"locked", {1, ""}}}));
}

TEST_F(BrokerSession, DeletingAllRowsAsksFirst) {
  const Rows left =
      run_lines({{"a", {1, ""}}, {"b", {2, ""}}, {"locked", {3, ""}}, {"z", {4, ""}}},
                {{"no served rows *", amicmd::aborted, "Do you really want to delete all entries:"},
                 {"no served rows *", amicmd::done,
                  "deletion failed: Row locked is locked. for entry \"locked\"\r\n2 entries were deleted."}},
                {"n\r", "y\r"});
  // The refusal ends the walk: the rows after it stay, the rows before it
  // are counted.
  EXPECT_EQ(left, (Rows{{"locked", {3, ""}}, {"z", {4, ""}}}));
}

// An action's results come back from its owner with the answer and are
// printed after its success; a failure prints the owner's message alone.
TEST_F(BrokerSession, AnActionPrintsTheResultsItsOwnerAnswers) {
  run_lines({}, {{"served probe new host alpha", amicmd::done, "5\r\nalpha answers\r\n"},
                 {"served probe new host silent", amicmd::failed, "action failed: No replies from silent."}});
  EXPECT_EQ(probed, (std::vector<std::string>{"alpha", "silent"}));
}

TEST_F(BrokerSession, AnEmptyTableShowsItsText) {
  run_lines({}, {{"show served rows", amicmd::tableEmpty, "No row is served."}});
}

}  // namespace
}  // namespace cairn::test
