// The results database "shcDatabase.1" on the standalone kernel, with the
// fake agent in place of anvil: the test process plays the realm master
// (configuration), the probes (status updates), the forwarding processes
// (registrations, in-line reports) and the subscriber manager (TTE groups),
// and reads the records through the published object between signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "appmgr/shell_daemon.h"
#include "cairn/embmgt/signal_buffer.h"
#include "card_services.h"
#include "fulcrum/shc_events.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_stats_tables.h"
#include "fulcrum/shc_utility.h"
#include "hal/api/fake_hal_agent.h"
#include "hal/api/halapi.h"
#include "ose/bytes.h"
#include "appmgr/testing/shell_client.h"

namespace fulcrum::test {
namespace {

using appmgr::test::ShellClient;
using ose::test::Sel;

// One real service as group() writes it into a configuration signal. A weight of 0 leaves the
// server without a configured weight, and a null name makes group() use "rs" followed by the id,
// so id 3 becomes "rs3".
struct Rs {
  uint32_t id;
  uint32_t address;
  uint32_t weight = 0;
  uint32_t role = kShcRolePrimary;
  const char* name = nullptr;
};

// One probe result for report(). Servers are matched by address, with kPort added for each entry,
// and the time matters only to tests that look at intervals between results.
struct Result {
  uint32_t address;
  uint32_t status;
  uint32_t latency = 100;
  uint32_t time = 0;
};

constexpr uint32_t kPort = 80;

class ResultsTest : public cairn::test::AgentTest {
 public:
  // Polls with a delay(1) between attempts so that the other processes can run, at most ms times.
  // The predicate is called once more after the loop, also on success, so it must still hold when
  // called twice. A predicate that drains a queue has to accumulate what it found, as the callers
  // counting tables() do.
  static bool until(const std::function<bool()>& done, int ms = 2000) {
    for (int i = 0; i < ms && !done(); ++i) ose::delay(1);
    return done();
  }

  // Runs body with a fresh results process and takes everything down again afterwards. An ASSERT
  // that fails in body returns from that lambda only, so the kills and resets below still run, and
  // so does any code of the test after withResults.
  void withResults(const std::function<void()>& body, bool withAgent = true) {
    run([&] {
      hal::halapi_reset_module_state();
      // The tables are declared and the broker started before the results process exists, so that
      // they are already known when it starts. Only tests that set withBroker beforehand get them.
      if (withBroker) {
        broker.declare("ServerHealthCheckStatsForRS", 2, false, 1);
        broker.declare("ServerHealthCheckStatsForSG", 2, false, 1);
        broker.start();
      }
      CardServices card;
      // The results process registers its dump command with the daemon.
      const ose::PROCESS shelld = appmgr::start_shell_daemon();
      shell.daemon = shelld;
      // Captures the local card by reference, so ring() may be called only from within body. It is
      // reset below before card goes out of scope.
      ring = [&card] { return card.ring(); };
      hal::test::FakeHalAgent fake;
      // The pointer is set even when the fake is not started: tests without an agent still have an
      // object to look at, but no process answers as the agent.
      agent = &fake;
      if (withAgent) fake.start();
      const ose::PROCESS block = ose::create_block("fulcrum", 0, false, 0, false);
      // Set on the block before the process is created in it.
      ose::set_env(block, "VAZI_SUBSCRIBER", "1");
      if (!printsTo.empty()) {
        // The results process, and the proxy of its commands, print there
        // (with this process's descriptors).
        int fd = ose::open(printsTo.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC);
        // The file becomes descriptor 1 of this process first. The results process gets its
        // descriptors from this one through efs_clone below, so the redirection has to come before
        // that call.
        ose::dup2(fd, 1);
        ose::close(fd);
      }
      results = ose::create_process(ose::OS_PRI_PROC, "shcDatabase.1", shcHealthCheckResultsEntry, 16384, 20, 0, block,
                                    nullptr, 0, 0);
      // Must come between create_process and start: the process has to exist to receive the
      // descriptors, and must not have printed anything yet.
      if (!printsTo.empty()) ose::efs_clone(results);
      // Both environment pointers are set while the process is still stopped. The first names this
      // process as the realm master, the second lets code run by this process find the results
      // process.
      ose::set_envp(results, "RealmMasterProcId", ose::current_process());
      ose::set_envp(ose::current_process(), "HealthCheckResultsProcId", results);
      ose::start(results);
      // Lets the new process run through its start before body sends the first signal or reads the
      // published object.
      cairn::test::settle();
      body();
      // The results process ends first, while the shell daemon and the agent it deals with still
      // exist. The settle that follows lets the kills take effect before the locals are destroyed.
      ose::kill_proc(results);
      ose::kill_proc(shelld);
      if (withAgent) fake.kill();
      cairn::test::settle();
      agent = nullptr;
      ring = nullptr;
    });
    // shcEnv is global and outlives the process, so a debug level set by one test would otherwise
    // carry over into the next one. A level set before withResults stays in force during that run.
    shcEnv = ShcEnv{};
  }

  // Gives the buffer away and waits until the processes have settled, so that a test may read the
  // records, the events and the agent's requests directly after the call. The caller's own pointer
  // is stale afterwards.
  void send(ose::SIGNAL* sig) {
    ose::send(&sig, results);
    cairn::test::settle();
  }

  // The first four bytes hold the signal number that alloc has just written, so clearing starts
  // behind them. The size must be at least 4; with exactly 4 nothing is cleared.
  ose::SIGNAL* zeroed(uint32_t size, uint32_t number) {
    ose::SIGNAL* sig = ose::alloc(size, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    return sig;
  }

  // Sends a profile in the configuration signal: a word at 4, the action at 8 and the profile
  // record from 12. The record offsets are relative to the record, hence the 12 added to each.
  // Fields not written here stay zero.
  void profile(const char* name, uint32_t retries, uint32_t threshold, uint32_t count, uint32_t type = kShcTypeHttp,
               uint32_t action = kShcOperCreate) {
    ose::SIGNAL* sig = zeroed(632, RM_DB_CFG_UPDATE);
    // Profiles carry 0 here, while group() sends the same signal number with 1000 in this word.
    ose::put32(sig, 4, 0);
    ose::put32(sig, 8, action);
    ose::put_text(sig, 12 + kShcProfileName, kShcProfileNameWidth, name);
    ose::put32(sig, 12 + kShcProfileType, type);
    ose::put32(sig, 12 + kShcProfileInterval, 5);
    ose::put32(sig, 12 + kShcProfileRetries, retries);
    ose::put32(sig, 12 + kShcProfileFailureThreshold, threshold);
    ose::put32(sig, 12 + kShcProfileCount, count);
    send(sig);
  }

  // Sends a group with its servers. The entries start at 164, 92 bytes apart, and the signal has
  // 272 + 92 * n bytes: two servers make 456 bytes with the second entry at 256. With Delete the
  // list may be empty.
  void group(uint32_t action, uint32_t id, const std::vector<Rs>& servers, uint32_t type = kShcSvcL4,
             const char* profileName = "web", const char* name = "web") {
    const uint32_t n = uint32_t(servers.size());
    ose::SIGNAL* sig = zeroed(272 + 92 * n, RM_DB_CFG_UPDATE);
    ose::put32(sig, 4, 1000);
    ose::put32(sig, 8, action);
    ose::put32(sig, 16, n);
    ose::put32(sig, 20, type);
    ose::put32(sig, 24, id);
    // The table id is derived from the group id, so group 7 gets table 507. Tests that look for
    // 502, 506 or 507 rely on this offset.
    ose::put32(sig, 28, id + 500);
    ose::put_text(sig, 32, 65, name);
    ose::put_text(sig, 97, 64, profileName);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = 164 + 92 * i;
      ose::put32(sig, at, servers[i].id);
      ose::put32(sig, at + 4, servers[i].address);
      ose::put16(sig, at + 10, kPort);
      ose::put32(sig, at + 12, servers[i].weight);
      // The records later show this name with the group's name in parentheses, for example "rs1
      // (web)".
      const std::string rsName = servers[i].name ? servers[i].name : "rs" + std::to_string(servers[i].id);
      ose::put_text(sig, at + 16, 68, rsName.c_str());
      ose::put32(sig, at + 88, servers[i].role);
    }
    send(sig);
  }

  // Sends one status update, a 44-byte head and 24 bytes per entry. Fragments count from 1, and by
  // default the update is complete in one. The method matters for groups whose profile is a LIST,
  // where it tells which child the result belongs to.
  void report(uint32_t id, const std::vector<Result>& entries, uint32_t fragment = 1, uint32_t fragments = 1,
              uint32_t method = 0) {
    const uint32_t n = uint32_t(entries.size());
    ose::SIGNAL* sig = zeroed(44 + 24 * n, SHC_PROBE_DATA_SIG);
    ose::put32(sig, kShcUpdMethod, method);
    ose::put32(sig, kShcUpdGroup, id);
    ose::put32(sig, kShcUpdFragment, fragment);
    ose::put32(sig, kShcUpdFragments, fragments);
    ose::put32(sig, kShcUpdCount, n);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = 44 + 24 * i;
      ose::put32(sig, at + kShcEntAddress, entries[i].address);
      ose::put32(sig, at + kShcEntPort, kPort);
      ose::put32(sig, at + kShcEntLatency, entries[i].latency);
      ose::put32(sig, at + kShcEntStatus, entries[i].status);
      ose::put32(sig, at + kShcEntTime, entries[i].time);
      // All ones stand for "no script ran"; the statistics table leaves out the script status for
      // this value. A zero would look like a script that ended with exit code 0.
      ose::put32(sig, at + kShcEntExitCode, 0xFFFFFFFF);
    }
    send(sig);
  }

  // Returns null both when the process has not published its object and when the group has no
  // database, so a test can use it to check that a group is gone.
  ShcDatabaseMasterEntry* db(uint32_t id) {
    return shcHealthCheckResults ? shcHealthCheckResults->LookupDatabaseMasterListEntry(id) : nullptr;
  }
  // Takes the position in the group, not the server's id: primaries come first in configured
  // order, standbys behind them. The group must exist, as a null database would be dereferenced
  // here; an index out of range throws.
  ShcHealthCheckResultsTable& rec(uint32_t id, size_t i) { return db(id)->results.at(i); }
  // One digit per record in the group's order, with 0 for down, 1 for dying and 2 for up. "022" is
  // a first server down and the other two up.
  std::string states(uint32_t id) {
    std::string s;
    for (const ShcHealthCheckResultsTable& r : db(id)->results) s += std::to_string(r.state);
    return s;
  }

  // The server events raised since the last call: the record's index and
  // the server's name.
  std::vector<std::string> newEvents() {
    // Gives "index name" strings such as "7 rs1 (web)". From the tests below, 7 is down, 8 up, 9
    // dying and 10 recovered from dying; 11 and 12 are an in-line failure and its end; 13 and 14
    // are a standby activated and released.
    std::vector<std::string> out;
    for (size_t i = eventsRead; i < seenEvents.size(); ++i) {
      // Events numbered below the first server event are left out of the result, but the mark set
      // after the loop moves past them too, so a later call does not meet them again.
      if (seenEvents[i].id < fulcrumEvtRec_Database_Svc_Unavail.id) continue;
      out.push_back(std::to_string(seenEvents[i].id & 0xff) + " " + seenEvents[i].text);
    }
    eventsRead = seenEvents.size();
    return out;
  }
  // Counts the requests the agent received since withResults began, whatever it answered, so a
  // write that the agent fails counts as well. Valid only inside body, since agent is null
  // outside.
  int writes() const { return agent->count(hal::HAL_CORRAL_TT_WRITE_REQ); }

  // The configuration keys of "/ftl0/cfgUtil".
  void keys(const std::string& text) {
    // Call this before withResults, so that the file is in place when the results process starts.
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil", std::ios::binary) << text;
  }

  // Points to a local of withResults and is null outside of it.
  hal::test::FakeHalAgent* agent = nullptr;
  bool withBroker = false;  // the statistics tables registered with the fake broker
  std::string printsTo;     // a file for the standard output of the results process
  ShellClient shell;
  std::function<std::string()> ring;
  ose::PROCESS results = 0;
  // How far newEvents() has read in seenEvents. Calling newEvents() and dropping its result
  // therefore serves to skip the events of the set-up.
  size_t eventsRead = 0;
};

using ShcResults = ResultsTest;
using ShcPushes = ResultsTest;
using ShcInLine = ResultsTest;
using ShcStandby = ResultsTest;

constexpr uint32_t A1 = 0x0A000001, A2 = 0x0A000002, A3 = 0x0A000003;
// kPassive is a success that brings no latency of its own: it counts as a result, but leaves the
// latency fields alone.
constexpr uint32_t kUp = kShcStatusUp, kFail = 0, kPassive = kShcStatusPassive;

TEST_F(ShcResults, ServerStatesFollowTheProfilesRules) {
  // A profile's rules and a run of results. The expected string has one digit per result, as
  // rec().state prints it.
  struct Row {
    const char* what;
    uint32_t retries, threshold, count;
    std::vector<uint32_t> statuses;
    std::string states;  // after each result
  };
  // In the threshold row the success rates after the six results are 0, 50, 33, 25, 40 and 50
  // percent, so the server is up after the second and the sixth: it comes up when the rate reaches
  // the threshold. In the rows with retries, the first failure gives "dying" unless retries is 1,
  // and the retries-th failure in a row gives "down".
  const Row rows[] = {
      {"count 3: down with two results comes up on its next success", 1, 0, 3, {kFail, kFail, kUp}, "002"},
      {"count 3: a fourth result needs three successes",
       1,
       0,
       3,
       {kFail, kFail, kFail, kFail, kUp, kUp, kUp},
       "0000002"},
      {"retries 0, threshold 0: never down", 0, 0, 1, {kFail, kFail, kFail}, "222"},
      {"threshold 50: by the success rate", 0, 50, 1, {kFail, kUp, kFail, kFail, kUp, kUp}, "020002"},
      {"dying and back", 3, 0, 1, {kFail, kFail, kUp}, "112"},
      {"retries 2: dying then down", 2, 0, 1, {kFail, kFail}, "10"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row runs with its own results process, so no record or history of an earlier row can
    // influence the next.
    withResults([&] {
      profile("web", row.retries, row.threshold, row.count);
      group(kShcOperCreate, 7, {{1, A1}});
      ASSERT_NE(db(7), nullptr);
      std::string seen;
      for (uint32_t status : row.statuses) {
        report(7, {{A1, status}});
        // The state is taken after each single result, so a wrong state in the middle of a run
        // shows up even when the last one is right.
        seen += std::to_string(rec(7, 0).state);
      }
      EXPECT_EQ(seen, row.states);
      // Failures count as updates too, so the number equals the length of the run.
      EXPECT_EQ(rec(7, 0).updates, row.statuses.size());
    });
  }
}

// The LIST "web" of an HTTP and a TCP profile: a server's round closes once
// both methods reported it and counts as one result, up only when both
// succeeded; a report of a method the LIST has no child of is refused.
TEST_F(ShcResults, AListServerIsUpOnlyWhenEveryChildSucceeds) {
  // One result of one child method, with the record's fields expected after it. The steps build on
  // each other: a result that leaves a round open changes nothing visible until the other method's
  // result closes it.
  struct Step {
    const char* what;
    uint32_t method, status, latency;
    uint32_t updates, state;
    uint32_t lastLatency = 0;  // 0: not looked at
  };
  // A new server starts up.
  const Step steps[] = {
      {"HTTP failed: the round waits for TCP", kShcTypeHttp, kFail, 100, 0, kShcRsUp},
      {"TCP up: a child failed, down", kShcTypeTcp, kUp, 100, 1, kShcRsDown},
      {"HTTP up: the round waits for TCP", kShcTypeHttp, kUp, 100, 1, kShcRsDown},
      {"TCP up: both up, with the slower latency", kShcTypeTcp, kUp, 300, 2, kShcRsUp, 300},
      {"TCP failed: the round waits for HTTP", kShcTypeTcp, kFail, 100, 2, kShcRsUp},
      {"HTTP up: a child failed, down", kShcTypeHttp, kUp, 100, 3, kShcRsDown},
      {"ICMP: no child of the LIST", kShcTypeIcmp, kUp, 100, 3, kShcRsDown},
      {"TCP failed", kShcTypeTcp, kFail, 100, 3, kShcRsDown},
      {"TCP up again: its latest result counts", kShcTypeTcp, kUp, 100, 3, kShcRsDown},
      {"HTTP up: both up", kShcTypeHttp, kUp, 100, 4, kShcRsUp},
      {"HTTP passive", kShcTypeHttp, kPassive, 0, 4, kShcRsUp},
      {"TCP failed: down", kShcTypeTcp, kFail, 0, 5, kShcRsDown},
  };
  withResults([&] {
    profile("h1", 1, 0, 1, kShcTypeHttp);
    profile("t1", 1, 0, 1, kShcTypeTcp);
    // Built by hand because profile() has no parameter for the request text, which for a LIST
    // holds the names of the child profiles separated by a blank. The children h1 and t1 are
    // configured first.
    ose::SIGNAL* list = zeroed(632, RM_DB_CFG_UPDATE);
    ose::put32(list, 8, kShcOperCreate);
    ose::put_text(list, 12 + kShcProfileName, kShcProfileNameWidth, "web");
    ose::put32(list, 12 + kShcProfileType, kShcTypeList);
    ose::put32(list, 12 + kShcProfileRetries, 1);
    ose::put32(list, 12 + kShcProfileCount, 1);
    ose::put_text(list, 12 + kShcProfileRequest, kShcProfileRequestWidth, "h1 t1");
    send(list);
    group(kShcOperCreate, 7, {{1, A1}});
    ASSERT_NE(db(7), nullptr);
    for (const Step& step : steps) {
      // The method is what assigns the result to a child. In the fourth step HTTP has reported 100
      // and TCP reports 300, so the round closes with a last latency of 300.
      report(7, {{A1, step.status, step.latency}}, 1, 1, step.method);
      // The update count tells an open round from a closed one where the state alone cannot: a
      // second result of the same method leaves it at 3, and the missing method then raises it to
      // 4.
      EXPECT_EQ(rec(7, 0).updates, step.updates) << step.what;
      EXPECT_EQ(rec(7, 0).state, step.state) << step.what;
      if (step.lastLatency != 0) {
        EXPECT_EQ(rec(7, 0).lastLatency, step.lastLatency) << step.what;
      }
    }
    // Another group's profile is no LIST: each result counts at once.
    profile("h2", 1, 0, 1, kShcTypeHttp);
    group(kShcOperCreate, 8, {{1, A1}}, kShcSvcL4, "h2", "other");
    report(8, {{A1, kUp}}, 1, 1, kShcTypeHttp);
    EXPECT_EQ(rec(8, 0).updates, 1u);
  });
}

TEST_F(ShcResults, TransitionsRaiseTheirEventsWithTheLongName) {
  withResults([&] {
    profile("web", 2, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    // Drops what the configuration itself raised, so that the list compared below starts with the
    // first report.
    newEvents();
    report(7, {{A1, kFail}});
    report(7, {{A1, kUp}});
    report(7, {{A1, kFail}});
    report(7, {{A1, kFail}});
    report(7, {{A1, kUp}});
    // With retries 2 the first failure only makes the server dying (9) and the success takes it
    // back (10). The next two failures give dying (9) and down (7), and the last success gives up
    // (8).
    EXPECT_EQ(newEvents(),
              (std::vector<std::string>{"9 rs1 (web)", "10 rs1 (web)", "9 rs1 (web)", "7 rs1 (web)", "8 rs1 (web)"}));
  });
}

// The fourth number of each result is its time. The times 100, 103, 110 and 111 give the intervals
// 3, 7 and 1, from which the smallest, largest, last and average interval are checked.
TEST_F(ShcResults, LatenciesHistoryAndIntervals) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    report(7, {{A1, kUp, 1000, 100}});
    EXPECT_EQ(rec(7, 0).averageLatency, 1000u);
    // The difference is -1, and an arithmetic right shift of -1 is still -1, so the average drops
    // to 999. A division would truncate to 0 and leave it at 1000.
    report(7, {{A1, kUp, 999, 103}});
    EXPECT_EQ(rec(7, 0).averageLatency, 999u) << "a negative difference shifts arithmetically";
    // The difference to the average is 65 and the average moves by 2, which agrees with 65 >> 5.
    report(7, {{A1, kUp, 1064, 110}});
    EXPECT_EQ(rec(7, 0).averageLatency, 1001u);
    report(7, {{A1, kPassive, 5000, 111}});
    const ShcHealthCheckResultsTable& r = rec(7, 0);
    EXPECT_EQ(r.averageLatency, 1001u) << "a passive success leaves the latencies";
    EXPECT_EQ(r.lastLatency, 1064u);
    EXPECT_EQ(r.passiveSkips, 1u);
    // One bit per result, held at the top of the word: four successes, the passive one included,
    // give four set bits. This is also why the percentage stays at 100.
    EXPECT_EQ(r.probeHistory, 0xF0000000u);
    EXPECT_EQ(r.alivePercent, 100u);
    EXPECT_EQ(r.minInterval, 1u);
    EXPECT_EQ(r.maxInterval, 7u);
    EXPECT_EQ(r.lastInterval, 1u);
    EXPECT_EQ(r.averageInterval[0], 3u) << "(4 * 3 + 1) / 4 truncated, over (3 * 2 + 7) / 3 = 4";
  });
}

TEST_F(ShcResults, DatabasesByAction) {
  withResults([&] {
    profile("web", 1, 0, 1);
    // Nothing has been reported yet, but the database exists right after the create, with the
    // retry count taken over from the profile.
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}});
    ASSERT_NE(db(7), nullptr);
    EXPECT_EQ(db(7)->ttId, 507u);
    EXPECT_EQ(db(7)->retryCountBeforeDead, 1u);
    EXPECT_STREQ(rec(7, 0).longName, "rs1 (web)");
    report(7, {{A1, kFail}, {A2, kFail}});
    EXPECT_EQ(states(7), "00");

    // A modify keeps the records of unchanged servers; a configured weight
    // puts its server up.
    group(kShcOperModify, 7, {{1, A1}, {2, A2, 5}, {3, A3}});
    // Server 1 keeps its down state, server 2 is put up by its weight of 5, and server 3 is new
    // and starts up.
    EXPECT_EQ(states(7), "022");
    EXPECT_EQ(rec(7, 0).updates, 1u);
    // The two records from before the modify went into the history, which the later enlargement
    // draws on.
    EXPECT_EQ(db(7)->history.size(), 2u);

    // An enlargement takes the records the history holds.
    group(kShcOperModify, 7, {{3, A3}});
    // AddRs carries only the server to add, not the whole list. Server 3 stays at index 0 and
    // server 1 is appended at index 1, with the one update and the down state it had when it was
    // removed.
    group(kShcOperAddRs, 7, {{1, A1}});
    EXPECT_EQ(db(7)->numServers, 2u);
    EXPECT_EQ(rec(7, 1).updates, 1u) << "from the history";
    EXPECT_EQ(rec(7, 1).state, kShcRsDown);

    // Bad updates change no record.
    report(7, {{A3, kFail}, {A1, kFail}, {A2, kFail}});
    EXPECT_EQ(rec(7, 0).updates, 0u) << "more entries than servers";
    // Group 9 has no database, so there is nothing to update. The report must pass without
    // touching group 7.
    report(9, {{A1, kFail}});
    report(7, {{A3, kFail}}, 3, 2);
    EXPECT_EQ(rec(7, 0).updates, 0u) << "a fragment beyond its count";

    // Deleting the profile deletes its databases.
    group(kShcOperCreate, 8, {{4, A1}}, kShcSvcL4, "other");
    profile("web", 1, 0, 1, kShcTypeHttp, kShcOperDelete);
    EXPECT_EQ(db(7), nullptr);
    EXPECT_NE(db(8), nullptr);
    group(kShcOperDelete, 8, {});
    EXPECT_EQ(db(8), nullptr);
  });
}

TEST_F(ShcResults, WeightsFollowTheLastFragmentOnly) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}});
    // The first of two fragments changes the state at once, but the weights wait for the last
    // fragment. Otherwise the forwarding side could get a table built from half of an update.
    report(7, {{A1, kFail}}, 1, 2);
    EXPECT_EQ(rec(7, 0).state, kShcRsDown);
    EXPECT_EQ(rec(7, 0).weight, 32768u) << "not yet recomputed";
    report(7, {{A2, kUp}}, 2, 2);
    // After the last fragment the failed server has no share, and the one that is up has the whole
    // space up to 65535.
    EXPECT_EQ(rec(7, 0).weight, 0u);
    EXPECT_EQ(rec(7, 1).weight, 65535u);
  });
}

TEST_F(ShcResults, AVirtualServiceCountsAtMost1024RealServices) {
  withResults([&] {
    profile("web", 1, 0, 1);
    for (uint32_t g = 1; g <= 5; ++g) {
      std::vector<Rs> servers;
      // Ids and addresses are distinct across the groups, since i stays below the 1000 between two
      // groups. That makes 1250 different servers, more than the limit of 1024.
      for (uint32_t i = 0; i < 250; ++i) servers.push_back({g * 1000 + i, 0x0B000000 + g * 1000 + i});
      group(kShcOperCreate, g, servers);
    }
    ose::SIGNAL* vs = zeroed(kShcVsqSize, SHC_VS_QUERY_SIG);
    // The groups of the virtual service are 16-bit ids from offset 12 on; the places left at zero
    // are unused.
    for (uint16_t g = 1; g <= 5; ++g) ose::put16(vs, 12 + 2 * (g - 1), g);
    send(vs);
    // A query is answered to its sender under the request's number plus 1. No server was reported
    // on, and new servers start up, so the active count reaches the limit as well.
    ose::SIGNAL* a = ose::receive_w_tmo(1000, Sel{SHC_VS_QUERY_SIG + 1});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::get32(a, kShcVsqDistinct), 1024u);
    EXPECT_EQ(ose::get32(a, kShcVsqActive), 1024u);
    ose::free_buf(&a);
  });
}

// What the results process's dump prints now.
std::string databaseDump() {
  // The print goes to a stream in memory. It runs in the test process on the published object,
  // which works only between signals, when the results process is not changing its records.
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  shcHealthCheckResults->PrintDatabase(out);
  // open_memstream makes the pointer and the length valid at a flush or close, so the stream is
  // closed before they are read. The buffer is then the caller's to free.
  std::fclose(out);
  std::string dump(text, length);
  std::free(text);
  return dump;
}

TEST_F(ShcResults, TheDumpListsGroupsServersRangesAndProfiles) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}});
    report(7, {{A1, kUp}, {A2, kFail}});
    const std::string dump = databaseDump();
    EXPECT_NE(dump.find("sg 7 'web' ttID 507 profile 'web'"), std::string::npos) << dump;
    // Server 2 is down, so server 1 holds the whole range. Server 2 must still be listed, which
    // the next check covers.
    EXPECT_NE(dump.find("range 0-65535"), std::string::npos) << dump;
    EXPECT_NE(dump.find("rs2 (web)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("profile 'web' type 5"), std::string::npos) << dump;
  });
}

TEST_F(ShcResults, TheDumpCommandPrintsTheDatabase) {
  printsTo = "/ram/results";
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, 0x0A000001}});
    // Taken directly before the command. No signal changes the database in between, so the
    // command's output has to match it exactly.
    const std::string expected = databaseDump();
    ASSERT_NE(expected.find("sg 7 'web'"), std::string::npos) << expected;
    // The extra words show that the command does not care about arguments.
    ASSERT_TRUE(shell.run("shc-pRslt.1 any words"));
    EXPECT_EQ(shell.said("/ram/results"), expected);
  });
  printsTo.clear();
}

TEST_F(ShcResults, FlashCrowdSetsTheActivityOfAKnownGroup) {
  printsTo = "/ram/results";
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, 0x0A000001}, {2, 0x0A000002, 0, 2}});
    // The developer command, registered here (a block without a vSwitch:
    // "shc.0"), prints where this process does.
    shc_initRMInfoShellCmd(nullptr);
    // 4294967296 is 2^32 and 4294967303 is 2^32 + 7. Cut to 32 bits they would become 0 and 7, and
    // the latter would hit the existing group, so the activity of group 7 is checked after each
    // line. The others are an unknown level, an unknown group, a missing level and a number with a
    // trailing letter.
    for (const char* bad : {"flash-crowd 0 low", "flash-crowd 4294967296 high", "flash-crowd 4294967303 high",
                            "flash-crowd 7 medium", "flash-crowd 8 high", "flash-crowd 7", "flash-crowd 7x high"}) {
      ASSERT_TRUE(shell.run((std::string("shc.0 ") + bad).c_str()));
      const std::string out = shell.said("/ram/results");
      EXPECT_NE(out.find("..error: invalid: arg1 "), std::string::npos) << bad << ": " << out;
      EXPECT_NE(out.find("\n..flash-crowd: <sgNumber> <none|low|high>\n"), std::string::npos) << out;
      EXPECT_EQ(db(7)->FlashCrowdActivity, 0u) << bad;
    }
    // "none" stores 1 and not the 0 a new database starts with. It comes last, so that it has to
    // replace an earlier level.
    const std::pair<const char*, uint32_t> levels[] = {
        {"high", kShcFlashCrowdHigh}, {"low", kShcFlashCrowdLow}, {"none", 1}};
    for (const auto& [word, activity] : levels) {
      ASSERT_TRUE(shell.run((std::string("shc.0 flash-crowd 7 ") + word).c_str()));
      shell.said("/ram/results");
      EXPECT_EQ(db(7)->FlashCrowdActivity, activity) << word;
    }
  });
  printsTo.clear();
}

TEST_F(ShcResults, NoCommandPrintsAPasswordOrSecret) {
  printsTo = "/ram/results";
  // Turns on every debug bit before the process starts, so that the handling of the profiles is
  // traced as fully as possible and the ring can be searched for the texts too.
  shcEnv.debugLevel = 0xFFFFFFFF;
  withResults([&] {
    const struct {
      const char* name;
      uint32_t type;
      // Offsets in the profile record. A 0 marks an unused place and is skipped below.
      size_t secrets[2];
    } profiles[] = {{"ftp", kShcTypeFtp, {kShcMailPassword, 0}},
                    {"radius", kShcTypeRadius, {kShcRadiusPassword, kShcRadiusSecret}},
                    {"pop3", kShcTypePop3, {kShcMailPassword, 0}},
                    {"imap4", kShcTypeImap4, {kShcMailPassword, 0}}};
    std::vector<std::string> secrets;
    for (const auto& p : profiles) {
      ose::SIGNAL* sig = zeroed(632, RM_DB_CFG_UPDATE);
      ose::put32(sig, 8, kShcOperCreate);
      ose::put_text(sig, 12 + kShcProfileName, kShcProfileNameWidth, p.name);
      ose::put32(sig, 12 + kShcProfileType, p.type);
      for (size_t at : p.secrets) {
        if (at == 0) continue;
        // The text contains the profile's name and the offset, so no two are alike and a failing
        // check tells which field was printed.
        secrets.push_back(std::string("S3cr3t-") + p.name + std::to_string(at));
        ose::put_text(sig, 12 + at, 64, secrets.back().c_str());
      }
      send(sig);
    }
    group(kShcOperCreate, 7, {{1, 0x0A000001}}, kShcSvcL4, "radius");
    shc_initRMInfoShellCmd(nullptr);
    std::string printed;
    for (const char* line : {"shc-pRslt.1", "shc.0 help", "shc.0 stats-show", "shc-duza.0 showProc"}) {
      ASSERT_TRUE(shell.run(line)) << line;
      printed += shell.said("/ram/results");
    }
    // Proves that the dump really printed the profiles; without it the searches below could pass
    // on empty output.
    ASSERT_NE(printed.find("profile 'radius' type 10"), std::string::npos) << printed;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
      // The ring is searched as well as the printed text, since traces go there and not to the
      // standard output.
      EXPECT_EQ(ring().find(secret), std::string::npos) << secret;
    }
  });
  printsTo.clear();
}

// The simulator of a forwarding process, driven as "my-init" says, against
// the results database: registration, an in-line report taking server 3 out
// of the weights, and the acknowledging weight table.
using ShcDuza = ResultsTest;

TEST_F(ShcDuza, TheSimulatorRegistersReportsAndTakesTheWeights) {
  printsTo = "/ram/results";
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{3, 0x0A000003}, {4, 0x0A000004}});
    report(7, {{0x0A000003, kShcStatusUp}, {0x0A000004, kShcStatusUp}});
    shc_initRMInfoShellCmd(nullptr);
    // Sends one command to the simulator, settles so that the signals it causes have been handled,
    // and returns what was printed.
    const auto duza = [&](const std::string& line) {
      EXPECT_TRUE(shell.run(("shc-duza.0 " + line).c_str())) << line;
      cairn::test::settle();
      return shell.said("/ram/results");
    };
    const std::string init = duza("my-init");
    EXPECT_NE(init.find("shc-duza.0 proc-create 1\n"), std::string::npos) << init;
    EXPECT_NE(duza("proc-create 2").find("..error.. index isn't valid\n"), std::string::npos);
    duza("proc-create 1");
    // The simulator keeps an order: create the process, hunt the database, name the service
    // groups, then register. A registration before the hunt is refused because it has no receiver
    // yet.
    EXPECT_NE(duza("proc-send-reg 1").find("..error.. DataBase 'hunt' must be done first\n"), std::string::npos);
    duza("proc-hunt 1 shcDatabase.1");
    duza("svcGroup 1 7");
    // The status is written 'ss:ff'. Refused are a first part above 2, a missing colon, either
    // part missing, and a second part above 255. The accepted 02:255 below is the upper end of
    // both.
    for (const char* bad : {"inLine 1 1 1 0 3:00 0", "inLine 1 1 1 0 1 0", "inLine 1 1 1 0 1: 0", "inLine 1 1 1 0 :5 0",
                            "inLine 1 1 1 0 2:256 0"}) {
      EXPECT_NE(duza(bad).find("..error.. status isn't valid, use format 'ss:ff'\n"), std::string::npos) << bad;
    }
    // Slots run from 1 to 10, so these are the values just outside both ends and two further ones.
    for (const char* badIndex : {"-1", "0", "11", "100"}) {
      EXPECT_NE(duza(std::string("inLine ") + badIndex + " 7 3 0 01:05 4").find("..error.. index isn't valid\n"),
                std::string::npos)
          << badIndex;
    }
    EXPECT_EQ(duza("showInline").find("grp: 1,"), std::string::npos) << "nothing refused was stored";
    duza("inLine 1 1 1 0 02:255 0");
    EXPECT_NE(duza("showInline").find("  1 - grp: 1, rsId: 1, wght: 0, status: 02:255"), std::string::npos);
    duza("inLine 1 1 1 0 00:00 6");
    // Slot 1 now describes server 3 of group 7. The status 01:05 is sent as one 16-bit value, 1 *
    // 256 + 5 = 261, which is the 261 in the "last in-line" text checked below.
    duza("inLine 1 7 3 0 01:05 4");
    duza("proc-send-reg 1");
    ASSERT_EQ(shcHealthCheckResults->slices().size(), 1u) << "registered";
    EXPECT_EQ(shcHealthCheckResults->slices().front().groups.at(0).serviceGroup, 7u);
    duza("proc-send-inline 1 7");
    EXPECT_EQ(rec(7, 0).ilState, kShcIlDisabled) << "server 3 reported dead";
    EXPECT_EQ(rec(7, 0).weight, 0u);
    const std::string real = duza("showReal");
    EXPECT_NE(real.find("  1 - grp: 7, rsId: 4, wght: "), std::string::npos) << real;
    // Only server 4 is left in the table the simulator got back, so the in-line report went all
    // the way to the weights and returned.
    EXPECT_EQ(real.find("rsId: 3"), std::string::npos) << "out of the weights: " << real;
    const std::string groups = duza("showSvcgroup");
    EXPECT_NE(groups.find("  1 - grp: 7, seqNo: 1, ackNo: "), std::string::npos) << groups;
    const std::string process = duza("showProc");
    EXPECT_NE(process.find("registered: '7 '"), std::string::npos) << process;
    EXPECT_NE(process.find("last in-line: 'svcGrpId: 7 {3 0 261 4} '"), std::string::npos) << process;
    EXPECT_NE(duza("no-such").find("shcDuza: unhandled command\n"), std::string::npos);
    ose::PROCESS simulator = 0;
    // The process id has to be looked up before proc-remove, since a process that has ended can no
    // longer be hunted by name; its type can still be asked for by the id.
    ASSERT_TRUE(ose::hunt("ShcDuzaTestProc-1", 0, &simulator, nullptr));
    EXPECT_NE(duza("proc-create 1").find("..error.. index already in use!\n"), std::string::npos);
    duza("proc-remove 1");
    EXPECT_EQ(ose::get_ptype(simulator) & ose::OS_ZOOMBIE, ose::OS_ZOOMBIE) << "the test process ended";
  });
  printsTo.clear();
}

TEST_F(ShcResults, QueriesAnswerInTheirOwnBuffers) {
  withResults([&] {
    profile("web", 1, 0, 1);
    // Server 1 is in both groups, so a virtual service made of 7 and 8 must count it once. Server
    // 3 is a standby.
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}, {3, A3, 0, kShcRoleBackup}});
    group(kShcOperCreate, 8, {{1, A1}, {4, A2}});
    report(8, {{A2, kFail}});

    ose::SIGNAL* vs = zeroed(kShcVsqSize, SHC_VS_QUERY_SIG);
    ose::put16(vs, 12, 7);
    ose::put16(vs, 14, 8);
    send(vs);
    ose::SIGNAL* a = ose::receive_w_tmo(1000, Sel{SHC_VS_QUERY_SIG + 1});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::get32(a, kShcVsqDistinct), 3u) << "1, 2 and 4; the standby not";
    EXPECT_EQ(ose::get32(a, kShcVsqActive), 2u) << "1 and 2; 3 is held out, 4 down";
    ose::free_buf(&a);

    // The buffer has room for a single 16-bit id. The answer reuses it, so the counts are complete
    // but the list of ids is cut to what fits.
    ose::SIGNAL* sg = zeroed(kShcSgqIds + 2, SHC_SG_QUERY_SIG);
    ose::put32(sg, kShcSgqGroup, 7);
    send(sg);
    a = ose::receive_w_tmo(1000, Sel{SHC_SG_QUERY_SIG + 1});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::get32(a, kShcSgqServers), 3u);
    EXPECT_EQ(ose::get32(a, kShcSgqActive), 2u);
    EXPECT_EQ(ose::get16(a, kShcSgqIds), 1u) << "only the first id fits";
    ose::free_buf(&a);

    sg = zeroed(kShcSgqIds, SHC_SG_QUERY_SIG);
    ose::put32(sg, kShcSgqGroup, 99);
    // Preset to a value other than 0, so that the zero in the answer shows that the field was
    // written for an unknown group rather than left as it came.
    ose::put32(sg, kShcSgqServers, 5);
    send(sg);
    a = ose::receive_w_tmo(1000, Sel{SHC_SG_QUERY_SIG + 1});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::get32(a, kShcSgqServers), 0u);
    EXPECT_EQ(ose::get32(a, kShcSgqActive), 0u);
    ose::free_buf(&a);

    ose::SIGNAL* rs = zeroed(kShcRsqSize, SHC_RS_QUERY_SIG);
    ose::put32(rs, kShcRsqId, 3);
    send(rs);
    a = ose::receive_w_tmo(1000, Sel{SHC_RS_QUERY_SIG + 1});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::get32(a, kShcRsqActive), 0u);
    EXPECT_EQ(ose::get32(a, kShcRsqStandby), 1u);
    ose::free_buf(&a);

    // Unlike the queries above, this request of 20 bytes is answered with a signal of its own, 32
    // bytes long. The transaction number comes back so that the asker can match the two.
    ose::SIGNAL* act = zeroed(20, SHC_RS_ACTIVITY_REQUEST_SIG);
    ose::put32(act, kShcActTransaction, 77);
    ose::put32(act, kShcActGroup, 8);
    send(act);
    a = ose::receive_w_tmo(1000, Sel{SHC_RS_ACTIVITY_REPORT_SIG});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ose::sigsize(&a), 32u);
    EXPECT_EQ(ose::get32(a, kShcActTransaction), 77u);
    EXPECT_EQ(ose::get32(a, kShcActMinTime), 0u) << "a server is not up";
    ose::free_buf(&a);
  });
}

// Follows the number of writes through a series of reports. The agent gets a table only if its
// digest differs from that of the last one written; a table left out is counted in skipCount.
TEST_F(ShcPushes, TheAgentGetsChangedTablesOnly) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}});
    // The create alone leads to the first write. The test waits for it because the results process
    // has to find the agent first.
    ASSERT_TRUE(until([&] { return writes() == 1; }));
    const hal::test::FakeRequest* w = agent->last(hal::HAL_CORRAL_TT_WRITE_REQ);
    EXPECT_EQ(w->u32(24), 1234u);
    EXPECT_EQ(w->u8(28), 1u);
    EXPECT_EQ(w->u32(32), 507u);
    EXPECT_EQ(w->u8(36), 1u);
    EXPECT_EQ(w->u32(40), 2u);
    EXPECT_EQ(w->u32(44), 2u);
    EXPECT_EQ(w->u32(48), 0u);
    EXPECT_EQ(w->u32(52), 7u) << "sgID";
    EXPECT_EQ(w->u32(56), 1u) << "rsID";

    report(7, {{A1, kUp}, {A2, kUp}});
    report(7, {{A1, kUp}, {A2, kUp}});
    cairn::test::settle();
    EXPECT_EQ(writes(), 1) << "the same table twice";
    EXPECT_EQ(db(7)->skipCount, 2u);

    // The digest covers a slot per server, the empty ones zero.
    report(7, {{A1, kFail}, {A2, kUp}});
    cairn::test::settle();
    // Rebuilds the table by hand: 12 bytes per server with group id, server id and the first and
    // last value of the range. Server 2 is alone, so it moves to the first slot with 0 to 65535,
    // and the second slot stays zero.
    uint8_t table[24] = {};
    ose::put32(table, 0, 7);
    ose::put32(table, 4, 2);
    ose::put16(table, 8, 0);
    ose::put16(table, 10, 65535);
    uint8_t digest[16];
    shc_Md5Hash(table, sizeof table, digest);
    EXPECT_EQ(std::memcmp(db(7)->digest, digest, 16), 0);
    EXPECT_EQ(agent->last(hal::HAL_CORRAL_TT_WRITE_REQ)->u32(44), 1u);
    // Both servers up again gives a table equal to the very first one, but the comparison is with
    // the last write only, so a third write follows.
    report(7, {{A1, kUp}, {A2, kUp}});
    cairn::test::settle();
    ASSERT_EQ(writes(), 3);

    // A failed write clears the digest.
    agent->handlers[hal::HAL_CORRAL_TT_WRITE_REQ].handle = [](ose::SIGNAL**, ose::PROCESS) {
      return hal::test::Outcome::failed();
    };
    report(7, {{A1, kFail}, {A2, kUp}});
    cairn::test::settle();
    EXPECT_EQ(writes(), 4);
    // The same report again. With the digest kept it would have been skipped; the failure cleared
    // it, so the table is sent once more.
    report(7, {{A1, kFail}, {A2, kUp}});
    cairn::test::settle();
    EXPECT_EQ(writes(), 5) << "written again after a failure";

    // Every server down: an empty table.
    report(7, {{A1, kFail}, {A2, kFail}});
    cairn::test::settle();
    w = agent->last(hal::HAL_CORRAL_TT_WRITE_REQ);
    EXPECT_EQ(w->u32(44), 0u);
    // An empty table is the 52-byte head without entries. It has to be sent all the same, or the
    // agent would keep using the servers that have gone down.
    EXPECT_EQ(w->size(), 52u);
  });
}

TEST_F(ShcPushes, WithoutAnAgentTheDigestStaysZero) {
  withResults(
      [&] {
        profile("web", 1, 0, 1);
        group(kShcOperCreate, 7, {{1, A1}});
        report(7, {{A1, kUp}});
        // Nothing was written, so there must be no digest that would make a later push look
        // unchanged, and no skip may be counted either.
        const uint8_t zero[16] = {};
        EXPECT_EQ(std::memcmp(db(7)->digest, zero, 16), 0);
        EXPECT_EQ(db(7)->skipCount, 0u);
      },
      false);
}

TEST_F(ShcPushes, RegisteredSlicesGetTheWeightTableEveryTime) {
  withResults([&] {
    profile("web", 1, 0, 1);
    // Server 12 is listed before server 3, so the order by id checked below cannot come from the
    // configuration.
    group(kShcOperCreate, 5, {{12, A1}, {3, A2}}, kShcSvcTcpTerminated);
    ose::SIGNAL* reg = zeroed(1038, SHC_SCPI_REGISTRATION_SIG);
    ose::put16(reg, 4, 3073);
    ose::put16(reg, kShcRegCount, 1);
    ose::put16(reg, kShcRegGroups, 5);
    send(reg);
    // The registration brings the first table and each report the next. The reports change no
    // weight, so three tables with rising sequence numbers show that these pushes are not compared
    // with a digest.
    for (uint16_t sequence = 1; sequence <= 3; ++sequence) {
      ose::SIGNAL* t = ose::receive_w_tmo(1000, Sel{SHC_DUZA_TARGET_TABLE_SIG});
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(ose::sigsize(&t), 20u + 4 * 2);
      EXPECT_EQ(ose::get16(t, kShcWtCount), 2u);
      EXPECT_EQ(ose::get16(t, kShcWtGroup), 5u);
      EXPECT_EQ(ose::get16(t, kShcWtFull), 65535u);
      EXPECT_EQ(ose::get16(t, kShcWtSequence), sequence);
      EXPECT_EQ(ose::get16(t, kShcWtEntries), 3u) << "sorted by id";
      EXPECT_EQ(ose::get16(t, kShcWtEntries + 4), 12u);
      ose::free_buf(&t);
      report(5, {{A1, kUp}, {A2, kUp}});
    }
    EXPECT_EQ(writes(), 0) << "type 1 goes to the forwarding processes only";
  });
}

// An in-line report of the test process, registered for `groupId`.
void inLine(ResultsTest& t, uint32_t groupId, uint16_t number, uint16_t rsId, uint16_t status, uint16_t successes) {
  // A head of 14 bytes, 8 for the group and 10 for one server entry. The number comes back as the
  // acknowledgement in the weight table. The status combines a flag with the count of failures in
  // its low bits, so kShcIlReportedDown | 3 means three failures.
  ose::SIGNAL* sig = t.zeroed(14 + 8 + 10, SHC_INLINE_UPDATE_SIG);
  ose::put16(sig, 4, 1);
  ose::put16(sig, kShcIlCount, 1);
  ose::put16(sig, kShcIlGroup, uint16_t(groupId));
  ose::put16(sig, kShcIlAck, number);
  ose::put16(sig, kShcIlEntries, rsId);
  ose::put16(sig, kShcIlEntries + 4, status);
  ose::put16(sig, kShcIlEntries + 6, successes);
  t.send(sig);
}

// Registers the test process itself as a forwarding process. The sender is what counts: an in-line
// report from this process is ignored before this call, and TTE groups are ignored after it.
void registerFor(ResultsTest& t, uint32_t groupId) {
  ose::SIGNAL* reg = t.zeroed(1038, SHC_SCPI_REGISTRATION_SIG);
  ose::put16(reg, kShcRegCount, 1);
  ose::put16(reg, kShcRegGroups, uint16_t(groupId));
  t.send(reg);
}

// Weight tables that came to the test process since the last call: their
// sequence and acknowledgement numbers and entry counts.
std::vector<std::string> tables() {
  // Each table becomes "sequence/acknowledgement n" and the entry count, for example "1/41 n1".
  // The zero timeout makes the call return at once when the queue is empty, so it also serves to
  // drop earlier tables.
  std::vector<std::string> out;
  while (ose::SIGNAL* t = ose::receive_w_tmo(0, Sel{SHC_DUZA_TARGET_TABLE_SIG})) {
    out.push_back(std::to_string(ose::get16(t, kShcWtSequence)) + "/" + std::to_string(ose::get16(t, kShcWtAck)) +
                  " n" + std::to_string(ose::get16(t, kShcWtCount)));
    ose::free_buf(&t);
  }
  return out;
}

TEST_F(ShcPushes, OnlyTheAgentsOwnHuntAnswerAndAttachCount) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    ASSERT_TRUE(until([&] { return writes() == 1; }));
    const ose::PROCESS real = shcHealthCheckResults->agent();
    ASSERT_EQ(real, agent->pid());
    // These two carry the right numbers but come from the test process, not from the agent. Taking
    // either one for real would replace the agent or clear the digests.
    send(zeroed(4, SHC_HAL_HUNT_SIG));
    send(zeroed(4, SHC_HAL_ATTACH_SIG));
    EXPECT_EQ(shcHealthCheckResults->agent(), real);
    // An unchanged table is skipped only while the digest is still there, so a skip here shows
    // that the false signals cleared nothing.
    report(7, {{A1, kUp}});
    EXPECT_EQ(db(7)->skipCount, 1u) << "the digests were kept";

    // The agent's death and return: the next push is written though
    // nothing changed.
    agent->kill();
    cairn::test::settle();
    EXPECT_EQ(shcHealthCheckResults->agent(), 0u);
    agent->start();
    // The process id is compared rather than checked for being set, because the restarted agent
    // must be the one in use.
    ASSERT_TRUE(until([&] { return shcHealthCheckResults->agent() == agent->pid(); }));
    report(7, {{A1, kUp}});
    EXPECT_TRUE(until([&] { return writes() == 2; }));
  });
}

// The digests are cleared at two places, when the agent ends and when a new one answers the hunt.
// Each is checked on its own, since either would hide the absence of the other.
TEST_F(ShcPushes, TheAgentsEndAndItsHuntAnswerEachClearTheDigests) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    ASSERT_TRUE(until([&] { return writes() == 1; }));
    const uint8_t zero[16] = {};
    ASSERT_NE(std::memcmp(db(7)->digest, zero, 16), 0) << "the first push's digest";
    agent->kill();
    EXPECT_TRUE(until([&] { return shcHealthCheckResults->agent() == 0; }));
    EXPECT_EQ(std::memcmp(db(7)->digest, zero, 16), 0) << "cleared by the agent's end (3097)";
    // No push stores a digest while the agent is unknown; one stands in for
    // a digest the hunt answer must not trust.
    std::memset(db(7)->digest, 0x5A, 16);
    agent->start();
    ASSERT_TRUE(until([&] { return shcHealthCheckResults->agent() == agent->pid(); }));
    EXPECT_EQ(std::memcmp(db(7)->digest, zero, 16), 0) << "cleared by the hunt answer (3096)";
  });
}

TEST_F(ShcPushes, FakeOutAlarmsPushEachIntervalAndTheFakeClientAnswersItself) {
  // The keys are written before the process starts. The agent is left out below, as the fake
  // client answers its own writes.
  keys("FAKE_OUT_SHC \"1\"\nFAKE_OUT_HAL \"1\"\n");
  withResults(
      [&] {
        // The answer to a write is looked for in the ring further down, and needs tracing to be
        // on.
        shcEnv.debugLevel = kShcDbgTrace;
        profile("web", 1, 0, 1);
        group(kShcOperCreate, 5, {{3, A1}}, kShcSvcTcpTerminated);
        group(kShcOperCreate, 6, {{4, A2}});
        registerFor(*this, 5);
        // The sum is kept outside the predicate because until() calls it again after success, when
        // tables() has already emptied the queue and would give 0.
        size_t got = 0;
        ASSERT_TRUE(until([&] { return (got += tables().size()) != 0; })) << "the registration's table";
        got = 0;
        // Waits a little longer than one interval of 5 seconds, which also aligns the fixed delays
        // that follow with the alarm.
        ASSERT_TRUE(until([&] { return (got += tables().size()) != 0; }, 6000)) << "the first alarm's";
        for (int i = 0; i < 2; ++i) {
          ose::delay(5000);
          EXPECT_EQ(tables().size(), 1u) << "one table every 5 seconds";
        }
        EXPECT_NE(ring().find("HAL_CORRAL_TT_WRITE_RESP_SIG - OK status: 0, sub: 1, ttID: 506"), std::string::npos);
        EXPECT_GE(db(6)->skipCount, 1u) << "the alarm pushes the unchanged table too";
      },
      false);
}

TEST_F(ShcInLine, AFailureTakesTheServerOutUntilAProbeFindsItUp) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}, {2, A2}});
    registerFor(*this, 7);
    tables();
    newEvents();
    // The failure takes server 1 out at once, without waiting for a probe. The answering table has
    // one entry, server 2, and repeats the report's number 41.
    inLine(*this, 7, 41, 1, kShcIlReportedDown | 3, 0);
    EXPECT_EQ(rec(7, 0).ilState, kShcIlDisabled);
    EXPECT_EQ(rec(7, 0).weight, 0u);
    EXPECT_EQ(rec(7, 0).ilFailures, 3u);
    EXPECT_EQ(newEvents(), std::vector<std::string>{"11 rs1 (web)"});
    EXPECT_EQ(tables(), std::vector<std::string>{"1/41 n1"}) << "the acknowledgement";
    // The server is already out, so no second event is raised, but the sender still gets its
    // acknowledgement, with the next sequence number.
    inLine(*this, 7, 42, 1, kShcIlReportedDown, 0);
    EXPECT_EQ(newEvents(), std::vector<std::string>{}) << "raised once";
    EXPECT_EQ(tables(), std::vector<std::string>{"2/42 n1"});

    inLine(*this, 7, 43, 2, 0, 50);
    EXPECT_EQ(tables(), std::vector<std::string>{}) << "successes only: no acknowledgement";
    EXPECT_EQ(rec(7, 1).ilSuccesses, 50u);
    // Asks for an adjustment without any failure or success; the flag alone is enough to be
    // answered.
    inLine(*this, 7, 44, 2, kShcIlAdjustment, 0);
    EXPECT_EQ(tables(), std::vector<std::string>{"3/44 n1"});

    // A probe's success ends the in-line failure and gives the server its weight back. The event
    // raised here carries the short name "rs1", unlike the others, which carry the long name.
    report(7, {{A1, kUp}, {A2, kUp}});
    EXPECT_EQ(rec(7, 0).ilState, kShcRsUp);
    EXPECT_EQ(newEvents(), std::vector<std::string>{"12 rs1"});
    EXPECT_GT(rec(7, 0).weight, 0u);

    // A re-registration keeps the numbers of the groups that stay.
    ose::SIGNAL* reg = zeroed(1038, SHC_SCPI_REGISTRATION_SIG);
    ose::put16(reg, kShcRegCount, 2);
    // Group 9 is new to the registration and placed first, so group 7 moves to index 1. Its
    // numbers must follow the group and not the position.
    ose::put16(reg, kShcRegGroups, 9);
    ose::put16(reg, kShcRegGroups + 2, 7);
    send(reg);
    const ShcScpiListEntry& slice = shcHealthCheckResults->slices().front();
    ASSERT_EQ(slice.groups.size(), 2u);
    EXPECT_EQ(slice.groups[0].updateSequence, 0u);
    EXPECT_EQ(slice.groups[1].lastAck, 44u);
    // At least 3, as the table sent after the probe's report may have raised the number above the
    // three counted so far.
    EXPECT_GE(slice.groups[1].updateSequence, 3u);
  });
}

// With this profile no probe would ever find the server up again, so a reported failure must not
// keep it out: both events come from the same report and the state ends up.
TEST_F(ShcInLine, AProfileOfTypeNoneReportsAndClearsAtOnce) {
  withResults([&] {
    profile("none", 0, 0, 0, kShcTypeNone);
    group(kShcOperCreate, 7, {{1, A1}}, kShcSvcL4, "none");
    registerFor(*this, 7);
    newEvents();
    inLine(*this, 7, 1, 1, kShcIlReportedDown, 0);
    EXPECT_EQ(newEvents(), (std::vector<std::string>{"11 rs1 (web)", "12 rs1 (web)"}));
    EXPECT_EQ(rec(7, 0).ilState, kShcRsUp);
  });
}

TEST_F(ShcInLine, AnUnregisteredSenderChangesNothing) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    inLine(*this, 7, 1, 1, kShcIlReportedDown, 0);
    // The total counts in-line results taken for the server; 0 shows that the report was dropped
    // before it reached the record.
    EXPECT_EQ(rec(7, 0).ilTotal, 0u);
  });
}

TEST_F(ShcInLine, CountsBeyondTheSignalChangeNothing) {
  withResults([&] {
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 7, {{1, A1}});
    registerFor(*this, 7);
    const int writesBefore = writes();
    // One malformed signal: its real size, the place of its count and a count larger than the size
    // allows.
    struct Bad {
      const char* what;
      uint32_t number, size;
      size_t countAt;
      uint32_t count;
      bool word;  // a 32-bit count
    };
    const Bad bad[] = {
        {"a group of 5 in room for 1", RM_DB_CFG_UPDATE, 272 + 92, 16, 5, true},
        {"a status update of 300", SHC_PROBE_DATA_SIG, 44 + 24, kShcUpdCount, 300, true},
        {"a registration of 1000 groups", SHC_SCPI_REGISTRATION_SIG, 20, kShcRegCount, 1000, false},
        {"an in-line report of 100", SHC_INLINE_UPDATE_SIG, 30, kShcIlCount, 100, false},
        {"a TTE group of 50", SHC_OSM_TTE_SG_SIG, 20, kShcTteCount, 50, false},
    };
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.what);
      ose::SIGNAL* sig = zeroed(b.size, b.number);
      // The remaining fields are filled with valid values, so that the count is the one reason
      // left for refusing the signal.
      if (b.number == RM_DB_CFG_UPDATE) {
        ose::put32(sig, 4, 1000);
        ose::put32(sig, 8, kShcOperCreate);
        ose::put32(sig, 24, 9);
      }
      if (b.number == SHC_PROBE_DATA_SIG) {
        ose::put32(sig, kShcUpdGroup, 7);
        ose::put32(sig, kShcUpdFragment, 1);
        ose::put32(sig, kShcUpdFragments, 1);
      }
      if (b.number == SHC_INLINE_UPDATE_SIG) ose::put16(sig, kShcIlGroup, 7);
      if (b.word) {
        ose::put32(sig, b.countAt, b.count);
      } else {
        ose::put16(sig, b.countAt, uint16_t(b.count));
      }
      send(sig);
    }
    EXPECT_EQ(db(9), nullptr);
    EXPECT_EQ(rec(7, 0).updates, 0u);
    EXPECT_EQ(rec(7, 0).ilTotal, 0u);
    EXPECT_EQ(shcHealthCheckResults->slices().size(), 1u);
    // A refused registration must not replace the earlier one; this process stays registered for
    // its one group.
    EXPECT_EQ(shcHealthCheckResults->slices().front().groups.size(), 1u) << "the registration stands";

    // A registered forwarding process sends no TTE groups.
    ose::SIGNAL* tte = zeroed(20, SHC_OSM_TTE_SG_SIG);
    ose::put16(tte, kShcTteGroup, 30);
    ose::put16(tte, kShcTteCount, 1);
    send(tte);
    EXPECT_EQ(writes(), writesBefore);
    EXPECT_EQ(shcHealthCheckResults->SearchForTteGroup(30), nullptr);
  });
}

TEST_F(ShcInLine, TteGroupsShareTheSpace) {
  withResults([&] {
    // A number of entries and the ranges they must get.
    struct Case {
      uint16_t n;
      std::vector<std::pair<uint16_t, uint16_t>> ranges;
    };
    // The width is 65535 / n truncated, which is 21845 for three entries, and the last range
    // always runs to 65535, so it takes up the remainder. With no entries an empty table is still
    // written.
    const Case cases[] = {{3, {{0, 21844}, {21845, 43689}, {43690, 65535}}}, {1, {{0, 65535}}}, {0, {}}};
    for (const Case& c : cases) {
      const int before = writes();
      ose::SIGNAL* sig = zeroed(12 + 8 * c.n, SHC_OSM_TTE_SG_SIG);
      ose::put16(sig, kShcTteGroup, 30);
      ose::put16(sig, kShcTteCount, c.n);
      // Entries are 8 bytes from offset 12 on, starting with the 32-bit session handle, which
      // comes back as the entry's first word in the agent's table.
      for (uint16_t i = 0; i < c.n; ++i) ose::put32(sig, 12 + 8 * i, 0x100 + i);
      send(sig);
      ASSERT_TRUE(until([&] { return writes() == before + 1; })) << c.n;
      const hal::test::FakeRequest* w = agent->last(hal::HAL_CORRAL_TT_WRITE_REQ);
      ASSERT_EQ(w->u32(44), c.n);
      for (size_t i = 0; i < c.ranges.size(); ++i) {
        EXPECT_EQ(w->u32(52 + 12 * i), 0x100 + i);
        EXPECT_EQ(w->u16(52 + 12 * i + 8), c.ranges[i].first);
        EXPECT_EQ(w->u16(52 + 12 * i + 10), c.ranges[i].second);
      }
    }
    // Ignored for a layer-4 database of that id.
    group(kShcOperCreate, 2, {{1, A1}});  // its table id is 502
    // Read after the create, whose own write must not be counted against the signal that follows.
    const int before = writes();
    ose::SIGNAL* sig = zeroed(12 + 8, SHC_OSM_TTE_SG_SIG);
    ose::put16(sig, kShcTteGroup, 502);
    ose::put16(sig, kShcTteCount, 1);
    send(sig);
    EXPECT_EQ(writes(), before);
  });
}

// The dump shows each TTE group's slices as OSM's last 0x0c15 gave them:
// the session handle, the NP and its port, and the share of the space.
TEST_F(ShcInLine, TheDumpShowsTheSlicesOfEachTteGroup) {
  withResults([&] {
    const int before = writes();
    ose::SIGNAL* sig = zeroed(12 + 8 * 2, SHC_OSM_TTE_SG_SIG);
    ose::put16(sig, kShcTteGroup, 30);
    ose::put16(sig, kShcTteCount, 2);
    const uint16_t np[] = {1, 2}, port[] = {3, 0};
    for (uint16_t i = 0; i < 2; ++i) {
      ose::put32(sig, 12 + 8 * i, 0x101 + i);
      ose::put16(sig, 12 + 8 * i + 4, np[i]);
      ose::put16(sig, 12 + 8 * i + 6, port[i]);
    }
    send(sig);
    ASSERT_TRUE(until([&] { return writes() == before + 1; }));
    const std::string dump = databaseDump();
    // 0x101 and 0x102 are printed in decimal as 257 and 258. For two entries the width is 65535 /
    // 2 = 32767, so the first range ends at 32766 and the second takes the rest.
    EXPECT_NE(dump.find("tte group 30: 2 entries [session 257 np 1 port 3 range 0-32766] "
                        "[session 258 np 2 port 0 range 32767-65535]\n"),
              std::string::npos)
        << dump;
  });
}

TEST_F(ShcStandby, ThePrimariesAreReplacedInOrder) {
  withResults([&] {
    profile("web", 1, 0, 1);
    const uint32_t P1 = 0x0A000011, P2 = 0x0A000012, P3 = 0x0A000013, P4 = 0x0A000014, S1 = 0x0A000021, S2 = 0x0A000022;
    // The standbys listed between the primaries.
    group(kShcOperCreate, 7,
          {{1, P1}, {21, S1, 0, kShcRoleBackup, "s1"}, {2, P2}, {3, P3}, {22, S2, 0, kShcRoleBackup, "s2"}, {4, P4}});
    std::string order;
    for (const ShcHealthCheckResultsTable& r : db(7)->results) order += std::to_string(r.rsId) + " ";
    // The records were sorted into primaries and then standbys, each part in configured order. The
    // configuration entries in rsInfo are moved along, so index 4 is server 21 in both.
    EXPECT_EQ(order, "1 2 3 4 21 22 ");
    EXPECT_EQ(ose::get32(db(7)->rsInfo[4].bytes, 4), 21u) << "each keeps its own entry";
    // Reports on all six servers at once, with those given in down failing and the rest up.
    const auto up = [&](std::vector<uint32_t> down) {
      std::vector<Result> all;
      for (uint32_t a : {P1, P2, P3, P4, S1, S2}) {
        all.push_back({a, std::find(down.begin(), down.end(), a) != down.end() ? kFail : kUp});
      }
      report(7, all);
    };
    newEvents();
    up({});
    EXPECT_EQ(rec(7, 4).activated + rec(7, 5).activated, 0u) << "both held out";
    EXPECT_EQ(newEvents(), std::vector<std::string>{});

    // One primary is missing, so one standby is activated, and it is the last one listed: S2 at
    // index 5 comes before S1 at index 4.
    up({P1});
    EXPECT_EQ(rec(7, 4).activated, 0u);
    EXPECT_EQ(rec(7, 5).activated, 1u);
    EXPECT_EQ(newEvents(), (std::vector<std::string>{"7 rs1 (web)", "13 s2 (web)"}));
    EXPECT_EQ(seenEvents.back().args.find("as a replacementService (activationId #1)") != std::string::npos, true);
    EXPECT_GT(rec(7, 5).weight, 0u);
    const uint32_t s2Time = rec(7, 5).activationTime;

    // Activation times are in seconds, so without this pause both standbys could get the same time
    // and the comparison below would fail.
    ose::delay(2000);
    up({P1, P2});
    EXPECT_EQ(rec(7, 4).activated, 1u);
    EXPECT_EQ(rec(7, 4).activationId, 2u);
    EXPECT_EQ(rec(7, 5).activationTime, s2Time);
    EXPECT_GT(rec(7, 4).activationTime, s2Time);

    // One primary is back, so one standby is too many. The one activated last goes first, which
    // leaves S2 in service undisturbed.
    up({P1});
    EXPECT_EQ(rec(7, 4).activated, 0u) << "S1, activated last, leaves";
    EXPECT_EQ(rec(7, 4).activationId, 2u) << "its id kept";
    EXPECT_EQ(rec(7, 5).activated, 1u);
    EXPECT_EQ(newEvents(), (std::vector<std::string>{"7 rs2 (web)", "13 s1 (web)", "8 rs2 (web)", "14 s1 (web)"}));

    // Set directly in the database; it takes effect with the next report. P1 alone is down, so S2
    // covers the replacement and S1 is added because of the high activity.
    db(7)->FlashCrowdActivity = kShcFlashCrowdHigh;
    up({P1});
    EXPECT_EQ(rec(7, 4).activated, 1u);
    EXPECT_EQ(rec(7, 4).activationCause, kShcCauseHighFlashCrowd);
    EXPECT_NE(seenEvents.back().args.find("for high volume flashCrowd support"), std::string::npos);

    db(7)->FlashCrowdActivity = 0;
    // P1 still needs a replacement, but S2 failed itself and is taken out. It keeps its activation
    // id of 1, as S1 did before.
    up({P1, S2});
    EXPECT_EQ(rec(7, 5).activated, 0u) << "an activated standby that goes down";
    EXPECT_EQ(rec(7, 5).activationId, 1u);

    // A configuration change zeroes the counter, keeps the activations.
    up({P1});
    newEvents();
    group(kShcOperModify, 7,
          {{1, P1}, {21, S1, 0, kShcRoleBackup, "s1"}, {2, P2}, {3, P3}, {22, S2, 0, kShcRoleBackup, "s2"}, {4, P4}});
    EXPECT_EQ(db(7)->activationCounter, 0u);
    // Checked as a sum, since it is not important here which of the two standbys replaces P1, only
    // that the change neither ends the activation nor starts another.
    EXPECT_EQ(rec(7, 5).activated + rec(7, 4).activated, 1u);
    EXPECT_EQ(newEvents(), std::vector<std::string>{});
  });
}

// The statistics tables as a front end reads them through the broker.
class ShcStatsTables : public ResultsTest {
 protected:
  // Set in the constructor, because withResults declares the tables before it starts the process.
  ShcStatsTables() { withBroker = true; }

  using Keys = std::vector<std::pair<uint32_t, std::string>>;
  // A get or next of `table` for vSwitch 1 with text keys (RS) or named
  // indexes (SG), by tag.
  cairn::test::RowAnswer ask(ose::SIGSELECT op, const char* table, const Keys& keys) {
    // The two tables encode their keys differently, and the wrong form would not be understood.
    // The table's name decides between them.
    const bool named = std::string(table) == "ServerHealthCheckStatsForSG";
    return cairn::test::askRow(
        broker.pid(), {op, broker.table(table)->id, kSubRealm, 0, cairn::CAIRN_SIG_VERSION, ++requests,
                       [&](cairn::cairn_SignalBuffer& b) {
                         for (const auto& [tag, text] : keys) {
                           b.putTag(tag);
                           if (named) {
                             // The index is left open with kNoIndex, so that the row is found by
                             // its name.
                             toSignal(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, text.c_str()), b);
                           } else {
                             toSignal(text, b);
                           }
                         }
                       }});
  }
  // Reads the text of a named index: four bytes of index, then the characters up to a zero or the
  // end of the field. A missing field or one shorter than the index gives "<absent>", which
  // differs from an empty name.
  static std::string named(const cairn::test::RowAnswer& row, uint32_t tag) {
    auto it = row.fields.find(tag);
    if (it == row.fields.end() || it->second.size() < 4) return "<absent>";
    return std::string(it->second.begin() + 4, std::find(it->second.begin() + 4, it->second.end(), 0));
  }
  // Two groups: "alpha" (7) with b1 and a1, "beta" (8) with c1.
  void twoGroups() {
    // "beta" is created before "alpha", and b1 is listed before a1. A walk that returns alpha/a1
    // first therefore goes by name and not by the order of creation.
    profile("web", 1, 0, 1);
    group(kShcOperCreate, 8, {{1, 0x0A000011, 0, kShcRolePrimary, "c1"}}, kShcSvcL4, "web", "beta");
    group(kShcOperCreate, 7, {{1, 0x0A000001, 0, kShcRolePrimary, "b1"}, {2, 0x0A000002, 0, kShcRolePrimary, "a1"}},
          kShcSvcL4, "web", "alpha");
    report(7, {{0x0A000001, kShcStatusUp, 300}, {0x0A000002, kShcStatusUp, 100}});
  }

  static constexpr uint32_t kSubRealm = 0x0100;
  // Field tags: 256 + the field's position.
  static constexpr uint32_t kRsName = 256, kRsGroup = 257, kRsStatus = 258, kRsLastLatency = 259;
  static constexpr uint32_t kSgGroup = 256, kSgRs = 257, kSgStatus = 258, kSgProbeCount = 262;
  static constexpr uint32_t kSgHistory = 256 + ServerHealthCheckStatsForSGBaseTable::ProbeHistory_fx;
  static constexpr uint32_t kSgPercent = 256 + ServerHealthCheckStatsForSGBaseTable::ProbeHistoryPercent_fx;
  static constexpr uint32_t kSgScript = 256 + ServerHealthCheckStatsForSGBaseTable::scriptProbeStatus_fx;
  static constexpr uint32_t kSgActive = 256 + ServerHealthCheckStatsForSGBaseTable::activeState_fx;
  static constexpr uint32_t kSgDuration = 256 + ServerHealthCheckStatsForSGBaseTable::activeDuration_fx;
  static constexpr uint32_t kSgRole = 256 + ServerHealthCheckStatsForSGBaseTable::rsRole_fx;
  static constexpr uint32_t kSgInitial = 256 + ServerHealthCheckStatsForSGBaseTable::initialStandbyCause_fx;
  static constexpr uint32_t kSgCurrent = 256 + ServerHealthCheckStatsForSGBaseTable::currentStandbyCause_fx;
  static constexpr uint32_t kSgMinActivity = 256 + ServerHealthCheckStatsForSGBaseTable::probeMinActivityTime_fx;
  uint32_t requests = 0;
};

TEST(ShcStatsLongName, TheGroupIsTheTextBetweenTheParentheses) {
  // The text is taken from the first pair, so "a (b) (c)" gives "b". If a parenthesis is missing
  // or the two are in the wrong order, the whole name is returned; empty parentheses give an empty
  // group.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rs1 (web)", "web"},       {"rs1 ()", ""},    {"rs1", "rs1"}, {"rs1 (web", "rs1 (web"},
      {"rs1 )web(", "rs1 )web("}, {"a (b) (c)", "b"}};
  for (const auto& [longName, group] : cases) EXPECT_EQ(shcGroupOfLongName(longName), group) << longName;
}

TEST_F(ShcStatsTables, RealServicesByLongName) {
  withResults([&] {
    twoGroups();
    cairn::test::RowAnswer row =
        ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForRS", {{kRsName, "b1"}, {kRsGroup, "alpha"}});
    ASSERT_EQ(row.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(row.u32(kRsStatus), kShcRsUp);
    EXPECT_EQ(row.u32(kRsLastLatency), 300u);
    // The name alone is empty while the group exists: a get needs an exact match and must not fall
    // back to the first row of the group.
    EXPECT_EQ(ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForRS", {{kRsName, ""}, {kRsGroup, "alpha"}}).result,
              cairn::CAIRN_NO_ENTRY);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForRS", {{kRsName, "b1"}, {kRsGroup, "beta"}}).result,
              cairn::CAIRN_NO_ENTRY);
    // The walk: "a1 (alpha)", "b1 (alpha)", "c1 (beta)".
    std::vector<std::string> walked;
    Keys keys = {{kRsName, ""}, {kRsGroup, ""}};
    // Bounded, so that a walk that does not end fails the test instead of hanging it. Three rows
    // are expected, then one answer without an entry. The keys of each row lead to the next.
    for (int i = 0; i < 5; ++i) {
      row = ask(cairn::CAIRN_NEXT, "ServerHealthCheckStatsForRS", keys);
      if (row.result != cairn::CAIRN_SUCCESS) break;
      walked.push_back(row.text(kRsName) + "/" + row.text(kRsGroup));
      keys = {{kRsName, row.text(kRsName)}, {kRsGroup, row.text(kRsGroup)}};
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"a1/alpha", "b1/alpha", "c1/beta"}));
    EXPECT_EQ(row.result, cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(ShcStatsTables, GroupMembersWithEveryValue) {
  withResults([&] {
    twoGroups();
    cairn::test::RowAnswer row =
        ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForSG", {{kSgGroup, "alpha"}, {kSgRs, "a1"}});
    ASSERT_EQ(row.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(row.u32(kSgStatus), kShcRsUp);
    EXPECT_EQ(row.u32(kSgProbeCount), 1u);
    char history[40] = {};
    int percent = -1;
    // The expected text comes from the formatter itself, for a history of one success, which is
    // the top bit alone.
    shc_FormatHistoryString(0x80000000u, 1, history, sizeof history, &percent);
    EXPECT_EQ(row.text(kSgHistory), history);
    EXPECT_EQ(row.u32(kSgPercent), 100u);
    EXPECT_EQ(row.fields.count(kSgScript), 0u) << "no script ran: 0xFFFFFFFF";
    EXPECT_EQ(row.u32(kSgActive), 1u);
    EXPECT_EQ(row.u32(kSgRole), 1u);
    EXPECT_EQ(row.text(kSgDuration), "-");
    EXPECT_EQ(row.fields.count(kSgInitial) + row.fields.count(kSgCurrent), 0u) << "a primary has no causes";
    EXPECT_EQ(row.u32(kSgMinActivity), 0u) << "b1 and a1 are up, neither reported in-line";
    // Every field but the script status and the two causes, with the keys.
    const auto values =
        std::count_if(row.fields.begin(), row.fields.end(), [](const auto& f) { return f.first >= 256; });
    // Catches a field that is left out or added by mistake, without naming each one here.
    EXPECT_EQ(size_t(values), size_t(ServerHealthCheckStatsForSGBaseTable::kFieldCount) - 3);
    EXPECT_EQ(ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForSG", {{kSgGroup, "alpha"}, {kSgRs, "c1"}}).result,
              cairn::CAIRN_NO_ENTRY);
    // Both tables are for reading only, so a create or modify must be turned down even for a row
    // that exists.
    for (ose::SIGSELECT write : {cairn::CAIRN_CREATE, cairn::CAIRN_MODIFY}) {
      EXPECT_EQ(ask(write, "ServerHealthCheckStatsForSG", {{kSgGroup, "alpha"}, {kSgRs, "a1"}}).result,
                cairn::CAIRN_CMD_FAILED);
      EXPECT_EQ(ask(write, "ServerHealthCheckStatsForRS", {{kRsName, "a1"}, {kRsGroup, "alpha"}}).result,
                cairn::CAIRN_CMD_FAILED);
    }
  });
}

TEST_F(ShcStatsTables, AStandbyShowsItsRoleDurationAndCauses) {
  withResults([&] {
    twoGroups();
    // Lets the operating time pass 25 seconds, so that subtracting 25 below gives a time after the
    // start instead of wrapping below zero.
    ose::delay(30000);
    // Index 1 is a1, the second server of "alpha". The fields are written straight into the record
    // to get a standby's values without going through an activation.
    ShcHealthCheckResultsTable& r = rec(7, 1);
    r.role = 2;
    r.activationTime = shcGetOperTime() - 25;
    r.activationCause = kShcCauseHighFlashCrowd;
    r.currentCause = kShcCauseReplacement;
    r.exitCode = 3;
    cairn::test::RowAnswer row =
        ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForSG", {{kSgGroup, "alpha"}, {kSgRs, "a1"}});
    ASSERT_EQ(row.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(row.u32(kSgRole), 2u);
    EXPECT_EQ(row.text(kSgDuration), "25");
    // The table numbers the causes in its own way: high flash crowd is shown as 3, replacement as
    // 4, and no cause as 1, as the last check shows.
    EXPECT_EQ(row.u32(kSgInitial), 3u);
    EXPECT_EQ(row.u32(kSgCurrent), 4u);
    EXPECT_EQ(row.u32(kSgScript), 3u);
    EXPECT_EQ(row.u32(kSgActive), 2u) << "a standby not activated is not active";
    // A time of 0 means never activated. The duration is then "0", while a primary shows "-".
    r.activationTime = 0;
    r.activationCause = r.currentCause = kShcCauseNone;
    row = ask(cairn::CAIRN_GET, "ServerHealthCheckStatsForSG", {{kSgGroup, "alpha"}, {kSgRs, "a1"}});
    EXPECT_EQ(row.text(kSgDuration), "0");
    EXPECT_EQ(row.u32(kSgInitial), 1u);
  });
}

TEST_F(ShcStatsTables, TheWalkGoesGroupByGroupAndEndsAtAnEmptyGroup) {
  withResults([&] {
    twoGroups();
    // Sorted by name, this empty group lies behind "beta" and before "gamma".
    group(kShcOperCreate, 9, {}, kShcSvcL4, "web", "between");
    group(kShcOperCreate, 10, {{1, 0x0A000021, 0, kShcRolePrimary, "d1"}}, kShcSvcL4, "web", "gamma");
    std::vector<std::string> walked;
    Keys keys = {{kSgGroup, ""}, {kSgRs, ""}};
    cairn::test::RowAnswer row;
    for (int i = 0; i < 6; ++i) {
      row = ask(cairn::CAIRN_NEXT, "ServerHealthCheckStatsForSG", keys);
      if (row.result != cairn::CAIRN_SUCCESS) break;
      walked.push_back(named(row, kSgGroup) + "/" + named(row, kSgRs));
      keys = {{kSgGroup, named(row, kSgGroup)}, {kSgRs, named(row, kSgRs)}};
    }
    // "between" has no real services: the walk ends there, before "gamma".
    EXPECT_EQ(walked, (std::vector<std::string>{"alpha/a1", "alpha/b1", "beta/c1"}));
    EXPECT_EQ(row.result, cairn::CAIRN_NO_ENTRY);
    // The walk can be resumed behind the empty group by giving that group's name as the key, and
    // then reaches "gamma".
    row = ask(cairn::CAIRN_NEXT, "ServerHealthCheckStatsForSG", {{kSgGroup, "between"}, {kSgRs, ""}});
    EXPECT_EQ(named(row, kSgGroup) + "/" + named(row, kSgRs), "gamma/d1");
    EXPECT_EQ(ask(cairn::CAIRN_NEXT, "ServerHealthCheckStatsForSG", {{kSgGroup, "gamma"}, {kSgRs, "d1"}}).result,
              cairn::CAIRN_NO_ENTRY);
  });
}

}  // namespace
}  // namespace fulcrum::test
