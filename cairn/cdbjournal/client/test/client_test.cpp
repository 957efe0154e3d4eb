// The broker's journal client: its state machine, cell by cell.

#include <gtest/gtest.h>

#include <string>

#include "cairn/cdbjournal/client/cdbj_client.h"
#include "runtime_fixture.h"

namespace cairn::cdbjournal::test {
namespace {

using namespace ose::test;
using loadmod::test::EventSink;

// Both ids carry 0x3C in their upper 16 bits, the part that journal_event() filters on.
constexpr uint32_t kInvalidStateEvent = 0x3C0000;
constexpr uint32_t kUnexpectedErrorEvent = 0x3C0004;

// The machine as the operator reads it in `cdbjournal_dyn`: the next state
// of each state on hunt, attach, logsuccess, logfailed and save; "-" where
// there is none.
const char* const kNames[] = {"initial", "notconnected", "connected",          "recovering",
                              "logging", "errored",      "errorednotconnected"};
// Indexed by the numeric values of state and event, so the order of rows and columns matters:
// kMachine[2][3] is connected on logfailed, "errored".
const char* const kMachine[7][5] = {
    {"recovering", "-", "-", "errorednotconnected", "-"},
    {"connected", "-", "errorednotconnected", "errorednotconnected", "notconnected"},
    {"-", "notconnected", "logging", "errored", "connected"},
    {"-", "initial", "-", "-", "-"},
    {"-", "errorednotconnected", "logging", "errored", "connected"},
    {"-", "errorednotconnected", "errored", "errored", "connected"},
    {"errored", "-", "errorednotconnected", "errorednotconnected", "notconnected"},
};

// "-" matches no name and falls through to Invalid, the value that stands for a missing
// transition. A misspelt name in kMachine would do the same.
int32_t state_named(const std::string& name) {
  for (int32_t s = 0; s < 7; ++s)
    if (name == kNames[s]) return s;
  return cdbjClientState_Invalid;
}

// The id of the first journal event the sink gets, 0 when none comes.
uint32_t journal_event(EventSink& sink) {
  // Events of other groups are consumed on the way, so a call that finds none leaves the sink
  // empty.
  for (uint32_t id; (id = sink.next().id) != 0;)
    if ((id >> 16) == 0x3C) return id;
  return 0;
}

TEST(JournalClientStates, EveryCellOfTheMachine) {
  EXPECT_EQ(loadmod::test::in_module([] {
              EventSink sink;
              for (int32_t state = 0; state < kClientStates; ++state) {
                for (int32_t event = 0; event < kClientEvents; ++event) {
                  SCOPED_TRACE(std::string(kNames[state]) + " on event " + std::to_string(event));
                  const int32_t expected = state_named(kMachine[state][event]);
                  // lastEvent starts as save, so for the other four events the check below proves
                  // that it was written.
                  cdbjClientStateInfo_t info{.state = state, .lastEvent = cdbjClientEvent_Save};
                  // returns() gives false when the process making the call is stopped, so a cell
                  // without a transition does not end the loop.
                  bool returned = returns([&] { changeClientState(&info, event); });
                  if (expected == cdbjClientState_Invalid) {
                    EXPECT_FALSE(returned) << "the process is stopped";
                    // changeClientState() raises the event and asserts before it stores anything,
                    // so the record must be untouched.
                    EXPECT_EQ(info.state, state);
                    EXPECT_EQ(journal_event(sink), kInvalidStateEvent);
                  } else {
                    EXPECT_TRUE(returned);
                    EXPECT_EQ(info.state, expected);
                    EXPECT_EQ(info.lastEvent, event);
                  }
                }
              }
            }),
            0);
}

TEST(JournalClientStates, ANullRecordChangesNothing) {
  EXPECT_EQ(loadmod::test::in_module([] {
              EventSink sink;
              // The null check comes before the first use of the record and returns normally,
              // unlike a missing transition, which stops the process.
              EXPECT_TRUE(returns([] { changeClientState(nullptr, cdbjClientEvent_Hunt); }));
              EXPECT_EQ(journal_event(sink), kUnexpectedErrorEvent);
            }),
            0);
}

// Reads the global record itself, so it relies on other tests in the same process putting back
// what they change.
TEST(JournalClientStates, TheClientStartsInitialBeforeAnyEvent) {
  EXPECT_EQ(cdbjClientState_.state, cdbjClientState_Initial);
  EXPECT_EQ(cdbjClientState_.lastEvent, cdbjClientEvent_None);
  EXPECT_EQ(cdbjClientState_.service, 0u);
  EXPECT_FALSE(cdbjClientState_.journaling);
}

}  // namespace
}  // namespace cairn::cdbjournal::test
