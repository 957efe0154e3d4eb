// On-demand probe tests run by the realm master: an operator's test row
// through the broker becomes a temporary service group with a test probe
// (a recording process), whose first result completes the test and tears
// the probe and the group down again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_test_tables.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "shc_realm_master_fixture.h"
#include "shc_rows.h"

namespace fulcrum::test {
namespace {

using cairn::test::Requester;
using namespace ose::test;

constexpr uint32_t kProfileIndex = 5;
constexpr uint32_t kDefaultVRouter = 0x0103;  // realm 3
// Test groups take ids upwards from here: with two tests pending, the second one's group is kFirst
// + 1, and an id is not used again after its test has ended.
constexpr uint32_t kFirst = kShcFirstTestGroup;

// A probe result of one server for `group`, as a probe of `method` sends it.
struct Result {
  // The defaults form a passing HTTP result for the first test, so report(probe, {}) completes
  // that test and each failing or ignored case states just the fields it changes.
  uint32_t group = kFirst;
  uint32_t method = kShcTypeHttp;
  uint32_t entries = 1;
  uint32_t status = 2;
  // Read for script results: -2 stands for a run that did not complete within the interval, and
  // another value such as 3 is quoted in the failure text.
  int32_t exitCode = -1;
};

class ShcOnDemand : public RealmMasterTest {
 protected:
  void withTests(const std::function<void()>& body) {
    withRealmMaster(
        [&] {
          // A failing ASSERT returns from this lambda alone, which keeps body from running without
          // the profile that startTest names.
          ASSERT_EQ(askProfile(cairn::CAIRN_CREATE, profile("web", kShcTypeHttp)).result, 0u);
          body();
        },
        [&] { broker.store("realmConfig", namedRow(kDefaultVRouter, "default")); });
  }
  // An operator's test of the profile "web" (its index resolved by the
  // broker) against 10.0.0.1.
  void startTest(Requester& user) {
    // Tag 256 carries the profile and tag 257 the server's address, 0x0A000001 being 10.0.0.1. No
    // port is sent; the first test below expects the group to carry port 80. The push flag is what
    // lets the outcome arrive later in user.pushed.
    user.send(broker.pid(), {cairn::CAIRN_CREATE, broker.table("ShcTest")->id, 0x0100, cairn::CAIRN_FLAG_PUSH,
                             cairn::CAIRN_SIG_VERSION, ++requests, [](cairn::cairn_SignalBuffer& b) {
                               b.putTag(256);
                               toSignal(cairn::cairn_NamedIndex_t(kProfileIndex, "web"), b);
                               b.putTag(257);
                               toSignal(uint32_t(0x0A000001), b);
                             }});
    cairn::test::settle();
  }
  // The probe `probe` reports `r` to its results process.
  void report(const std::string& probe, const Result& r) {
    // The recorder is handed an image of the signal to send, starting at byte 4 of its own. Each
    // field therefore lies 4 bytes further than in the signal itself: the group goes to 16 here,
    // but to 12 in the signal sent directly to the realm master further down.
    constexpr uint32_t kSize = 4 + 68;
    ose::SIGNAL* sig = ose::alloc(kSize, kRecorderReport);
    // Clearing starts at byte 4 because the first four bytes already hold the signal number.
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kSize - 4);
    ose::put32(sig, 4, SHC_PROBE_DATA_SIG);
    ose::put32(sig, 4 + 4, r.method);
    ose::put32(sig, 4 + 12, r.group);
    ose::put32(sig, 4 + 40, r.entries);
    ose::put32(sig, 4 + 56, r.status);
    ose::put32(sig, 4 + 64, uint32_t(r.exitCode));
    ose::send(&sig, named(probe));
    cairn::test::settle();
  }
  void reportScriptError(const std::string& probe, uint32_t group, const char* text) {
    // The inner signal is 268 bytes: its number, the group at 8 and a text field of 256 bytes from
    // 12 on, again shifted by 4 in the recorder's signal.
    constexpr uint32_t kSize = 4 + 268;
    ose::SIGNAL* sig = ose::alloc(kSize, kRecorderReport);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kSize - 4);
    ose::put32(sig, 4, SHC_SCRIPT_TEST_ERROR_SIG);
    ose::put32(sig, 4 + 8, group);
    ose::put_text(sig, 4 + 12, 256, text);
    ose::send(&sig, named(probe));
    cairn::test::settle();
  }
  // Waits until the user has `n` pushed lines.
  static bool pushed(const Requester& user, size_t n) {
    return until([&] { return user.pushed.size() >= n; });
  }
  bool groupExists(uint32_t group) {
    bool exists = false;
    // The group list belongs to the realm master, so the lookup runs through inRealmMaster. The
    // result comes back through a captured local, so the call has to be finished before this
    // method returns.
    inRealmMaster([&](ShcRealmMaster& master) { exists = master.groups().SearchForServiceGroup(group) != nullptr; });
    return exists;
  }
  static bool resultsSawATestGroup() {
    // Form 1000 is the service-group form. An id from kFirst on in what the results process
    // received would mean that a temporary group had leaked into the results database.
    for (const Seen& s : received()["shcDatabase.1"])
      if (s.form == 1000 && s.group >= kFirst) return true;
    return false;
  }
};

// The name of a test's probe when processes are not shared, with the group and then the realm:
// kFirst gives "shcHttp.test.1073741824.3". The tests that leave sharing alone expect
// "shcHttp.test.3" instead.
std::string testProbe(uint32_t group) { return "shcHttp.test." + std::to_string(group) + ".3"; }

TEST_F(ShcOnDemand, EachTestHasItsGroupAndProbeUntilItsFirstResult) {
  withTests([&] {
    // Without sharing each test gets a probe of its own, so ending the first can be told apart
    // from ending the second.
    shcEnv.procSharing = 0;
    Requester user;
    startTest(user);
    startTest(user);
    ASSERT_NE(named(testProbe(kFirst)), 0u);
    ASSERT_NE(named(testProbe(kFirst + 1)), 0u);
    // The probe hears its group first and the profile second.
    EXPECT_EQ(seen(testProbe(kFirst)), (std::vector<std::string>{"3089/1000/1 g1073741824 web", "3089/0/1 web"}));
    const Seen& group = received()[testProbe(kFirst)][0];
    // The server records of the group form begin at byte 164, so these offsets read the first and
    // only server.
    EXPECT_EQ(ose::get32(group.bytes.data(), 164 + kShcRealServiceAddress), 0x0A000001u);
    EXPECT_EQ(ose::get16(group.bytes.data(), 164 + kShcRealServicePort), 80u);
    EXPECT_EQ(group.realm, 3u);
    // A test probe reports to the realm master instead of the results database, which is how the
    // first result can end the test.
    EXPECT_EQ(ose::PROCESS(ose::get_envp(named(testProbe(kFirst)), "HealthCheckResultsProcId")), realmMaster);

    // The process id is kept before the report, since after the teardown the name can no longer be
    // used to find this process.
    const ose::PROCESS first = named(testProbe(kFirst));
    report(testProbe(kFirst), {});
    ASSERT_TRUE(pushed(user, 1));
    EXPECT_EQ(user.pushes[0], "Health check test succeeded\n");
    EXPECT_EQ(ose::get_ptype(first), ose::OS_ZOOMBIE) << "torn down while another test waits";
    EXPECT_FALSE(groupExists(kFirst));
    EXPECT_TRUE(groupExists(kFirst + 1));
    EXPECT_NE(named(testProbe(kFirst + 1)), 0u);
    EXPECT_FALSE(resultsSawATestGroup());
  });
}

TEST_F(ShcOnDemand, FailedResultsCarryTheirText) {
  withTests([&] {
    Requester user;
    const std::string probe = "shcHttp.test.3";
    struct Case {
      Result result;
      const char* text;
    };
    // Status 0 is a failure in each case. For a script the exit code selects the text, while a
    // failed HTTP test pushes an empty text and is known by its result code alone.
    const Case cases[] = {
        {{.method = kShcTypeScript, .status = 0, .exitCode = -2},
         "Health check test did not complete within health check profile interval\n"},
        {{.method = kShcTypeScript, .status = 0, .exitCode = 3}, "Health check test failed with exit code 3\n"},
        {{.method = kShcTypeHttp, .status = 0}, ""},
    };
    // Each test started here gets the next group id although the group before it is gone. A result
    // must carry the current id, or it would be ignored as another group's.
    uint32_t group = kFirst;
    for (const Case& c : cases) {
      startTest(user);
      Result r = c.result;
      r.group = group++;
      const size_t before = user.pushed.size();
      report(probe, r);
      ASSERT_TRUE(pushed(user, before + 1));
      EXPECT_EQ(user.pushed.back().text, c.text);
      EXPECT_EQ(user.pushed.back().result, cairn::CAIRN_CMD_FAILED);
    }
    startTest(user);
    // The script error ends the test by itself, with no status report, and its text reaches the
    // user unchanged. By now group is kFirst + 3.
    reportScriptError(probe, group, "script /ftl0/x.sh not found\n");
    ASSERT_TRUE(pushed(user, 4));
    EXPECT_EQ(user.pushed.back().text, "script /ftl0/x.sh not found\n");
    EXPECT_EQ(user.pushed.size(), 4u);
    EXPECT_EQ(named(probe), 0u);
  });
}

TEST_F(ShcOnDemand, ResultsOfManyServersOrOfOtherGroupsAreIgnored) {
  withTests([&] {
    // An ordinary group using the same profile, so that a result for an existing group that is not
    // a test's can be reported below.
    addGroup(12, "web");
    Requester user;
    startTest(user);
    const std::string probe = "shcHttp.test.3";
    // A test's group has one server, so a result claiming two entries cannot be its own.
    report(probe, {.entries = 2});
    report(probe, {.group = 12});
    // Results shorter than what they are read for, and one from a stranger.
    inRealmMaster([](ShcRealmMaster&) {});
    // Eight bytes hold the recorder's number and the inner number, so the realm master gets a
    // result without any fields.
    ose::SIGNAL* shortOne = ose::alloc(8, kRecorderReport);
    ose::put32(shortOne, 4, SHC_PROBE_DATA_SIG);
    ose::send(&shortOne, named(probe));
    for (const uint32_t size : {8u, 12u}) {  // a script error without its group, or without its text
      ose::SIGNAL* shortError = ose::alloc(4 + size, kRecorderReport);
      std::memset(reinterpret_cast<uint8_t*>(shortError) + 4, 0, size);
      ose::put32(shortError, 4, SHC_SCRIPT_TEST_ERROR_SIG);
      if (size >= 12) ose::put32(shortError, 4 + 8, kFirst);
      ose::send(&shortError, named(probe));
    }
    // This one has the group, one entry and status 2 of a good result, but the test process sends
    // it straight to the realm master, so its sender is not the probe.
    ose::SIGNAL* stranger = ose::alloc(68, SHC_PROBE_DATA_SIG);
    std::memset(reinterpret_cast<uint8_t*>(stranger) + 4, 0, 64);
    ose::put32(stranger, 12, kFirst);
    ose::put32(stranger, 40, 1);
    ose::put32(stranger, 56, 2);
    ose::send(&stranger, realmMaster);
    // The wait has to run out here, which gives the ignored signals time to be handled before the
    // group and the probe are checked.
    EXPECT_FALSE(pushed(user, 1)) << "still pending";
    EXPECT_TRUE(groupExists(kFirst));
    EXPECT_TRUE(groupExists(12)) << "not a test's group";
    EXPECT_NE(named(probe), 0u);
    // A proper result still completes the test, and exactly one line is pushed, so none of the
    // earlier signals used it up.
    report(probe, {});
    ASSERT_TRUE(pushed(user, 1));
    EXPECT_EQ(user.pushes, std::vector<std::string>{"Health check test succeeded\n"});
  });
}

TEST_F(ShcOnDemand, ATestOfAnUnknownProfileFailsAtOnce) {
  withTests([&] {
    // The request still names "web", but the realm master no longer has that profile: the user
    // gets a failure with no text, and neither a group nor a probe remains.
    ASSERT_EQ(askProfile(cairn::CAIRN_DELETE, Fields{"web", {}, {}, {}}).result, 0u);
    Requester user;
    startTest(user);
    ASSERT_TRUE(pushed(user, 1));
    EXPECT_EQ(user.pushed[0].text, "");
    EXPECT_EQ(user.pushed[0].result, cairn::CAIRN_CMD_FAILED);
    EXPECT_FALSE(groupExists(kFirst));
    EXPECT_EQ(named("shcHttp.test.3"), 0u);
  });
}

TEST_F(ShcOnDemand, TheDebugDumpShowsUserNamesAndMasksSecrets) {
  withTests([&] {
    inRealmMaster([](ShcRealmMaster& master) {
      for (uint32_t type : {uint32_t(kShcTypeFtp), uint32_t(kShcTypeRadius)}) {
        auto* record = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
        ose::put_text(record, kShcProfileName, kShcProfileNameWidth, type == kShcTypeFtp ? "ftp1" : "rad1");
        ose::put32(record, kShcProfileType, type);
        // FTP profiles keep their login in the mail fields and RADIUS profiles in fields of their
        // own, so both layouts are filled. RADIUS adds a shared secret, a second value to be
        // masked.
        ose::put_text(record, type == kShcTypeFtp ? kShcMailUserName : kShcRadiusUserName, kShcText65, "probeuser");
        ose::put_text(record, type == kShcTypeFtp ? kShcMailPassword : kShcRadiusPassword, kShcText65, "s3cret");
        if (type == kShcTypeRadius) ose::put_text(record, kShcRadiusSecret, kShcText65, "sharedkey");
        master.profiles().AddHealthCheckListEntry(record);
      }
      char* text = nullptr;
      size_t size = 0;
      FILE* out = open_memstream(&text, &size);
      master.PrintDebugInfo(out);
      // The buffer and size of open_memstream are settled only by a flush or close, so the stream
      // is closed before they are read. The buffer is then the caller's to free.
      std::fclose(out);
      const std::string dump(text, size);
      std::free(text);
      EXPECT_NE(dump.find(">> Realm Master Debug Info       <<"), std::string::npos);
      EXPECT_NE(dump.find("\t shcRawProfileEntry->FTPSpecific.userName = 'probeuser'"), std::string::npos) << dump;
      EXPECT_NE(dump.find("\t shcRawProfileEntry->FTPSpecific.password = '********'"), std::string::npos) << dump;
      EXPECT_EQ(dump.find("s3cret"), std::string::npos) << dump;
      EXPECT_EQ(dump.find("sharedkey"), std::string::npos) << dump;
      EXPECT_NE(dump.find("\t shcRawProfileEntry->name = 'web'"), std::string::npos) << dump;
    });
  });
}

}  // namespace
}  // namespace fulcrum::test
