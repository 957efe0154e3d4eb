// The on-demand probe tests in their owner process, asked through the fake
// broker by a front end that takes the pushed lines: the profile that must
// exist, the early answer of the command line and its pushed outcome, the
// held web request answered with its row, the default vRouter looked up once,
// and the test ids.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "cairn/embmgt/signal_buffer.h"
#include "fulcrum/shc_test_tables.h"
#include "ose/bytes.h"
#include "shc_rows.h"

namespace fulcrum {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::Requester;
using Fill = std::function<void(cairn_SignalBuffer&)>;

constexpr uint32_t kSubRealm = 0x0100;  // vSwitch 1
// The low byte, 3, is what the tests below expect as the realm of a probe that names no vRouter.
constexpr uint32_t kDefaultVRouter = 0x0103;
constexpr uint32_t kProfileIndex = 5;

// An action row: the profile (index -1 when unresolved), the server, and the
// optional port and vRouter.
struct Test {
  uint32_t profile = kProfileIndex;
  bool address = true;
  uint32_t port = 0;     // 0: absent
  uint32_t vrouter = 0;  // 0: absent
};
// The Test is captured by value, so the returned Fill owns its row and does not depend on the
// caller's temporary. Absent optional fields are left out altogether, not sent as zero.
Fill action(const Test& t) {
  return [t](cairn_SignalBuffer& b) {
    // Tags count up from 256, so 256 is field 0 and 257 is field 1. These are the numbers a
    // refused row lists in its errors.
    b.putTag(256);
    toSignal(cairn::cairn_NamedIndex_t(t.profile, "web"), b);
    if (t.address) {
      b.putTag(257);
      toSignal(uint32_t(0x0A000001), b);
    }
    if (t.port) {
      b.putTag(258);
      toSignal(t.port, b);
    }
    if (t.vrouter) {
      b.putTag(259);
      toSignal(cairn::cairn_NamedIndex_t(t.vrouter, "red"), b);
    }
  };
}

// Runs the keeper inside an owner process of its own. The test body may touch keeper_ only through
// owner_->act, as start() and done() do, and must check the Requester after a settle, when the
// signals have been handled.
class ShcTestTables : public cairn::test::AgentTest {
 protected:
  // The realm master's keeper of the tests, with the vRouter "default"
  // stored in "realmConfig" unless `withDefault` is false.
  void withKeeper(const std::function<void()>& body, bool withDefault = true) {
    run([&] {
      broker.declare("ShcTest", 1, false, 1);
      broker.declare("WebShcTest", 1, false, 1);
      // The tables are declared and the default row is stored before the broker starts, so the
      // keeper finds them in place when it is built.
      broker.declare("realmConfig", 1, true, 3);
      if (withDefault) broker.store("realmConfig", namedRow(kDefaultVRouter, "default"));
      broker.start();
      cairn::test::Owner owner("shcRealmMaster.1", kSubRealm);
      // This points at a local of withKeeper, so send(), start() and done() are usable only from
      // within `body`.
      owner_ = &owner;
      owner.act([&] { keeper_ = std::make_unique<ServerHealthCheckTest>(&owner.agent()); });
      // Lets the keeper's first exchange with the broker finish before a test sends a request.
      cairn::test::settle();
      body();
      // The keeper must end in its own process and before `owner` goes out of scope. A body that
      // has already reset it leaves a null pointer here, and resetting that does nothing.
      owner.act([&] { keeper_.reset(); });
    });
  }

  // A request of the front end through the broker.
  void send(Requester& user, const char* table, const Fill& fill) {
    // The rising count gives each request a number of its own, even when several users send in one
    // test.
    user.send(broker.pid(), {cairn::CAIRN_CREATE, broker.table(table)->id, kSubRealm, cairn::CAIRN_FLAG_PUSH,
                             cairn::CAIRN_SIG_VERSION, ++requests_, fill});
    cairn::test::settle();
  }

  // What the realm master does with the test a request built: it starts it
  // as a probe of `type`. The test, or null when none was built.
  HealthCheckTest start(int32_t type, bool* built) {
    // Filled in the owner process, so the caller can read the fields without touching the keeper's
    // entry. When no test was built the caller gets this default-constructed one, and must look at
    // `built` first.
    HealthCheckTest copy;
    owner_->act([&] {
      HealthCheckTest* test = keeper_->ServeChangedEntriesList();
      *built = test != nullptr;
      if (test) {
        // The type is set here because TestDone later compares it with the tests still running to
        // choose its result.
        test->probeType = type;
        keeper_->AddHealthCheckTestListEntry(test);
        // This id is the only handle done() has on the test. The tests rely on the ids being
        // handed out in sequence from kShcFirstTestGroup.
        test->testGroup = keeper_->takeTestGroup();
        copy = *test;
      }
      // Runs also when nothing was built, so the next start() sees only requests sent after this
      // one.
      keeper_->ClearList();
    });
    return copy;
  }
  int done(uint32_t group, uint32_t status, const char* text, uint8_t* realm = nullptr) {
    int result = -1;
    uint8_t r = 0;
    // A caller that does not care about the realm passes null, and the local byte takes its place
    // so that TestDone has somewhere to write.
    owner_->act([&] { result = keeper_->TestDone(group, status, realm ? realm : &r, text); });
    // The outcome travels to the requester as signals. Without this wait the checks on pushed
    // lines and rows would run too early.
    cairn::test::settle();
    return result;
  }

  cairn::test::Owner* owner_ = nullptr;
  std::unique_ptr<ServerHealthCheckTest> keeper_;
  uint32_t requests_ = 0;
};

// Each request has exactly one fault, as the other fields keep the defaults of Test. Both tables
// must refuse it with the number of the faulty field.
TEST_F(ShcTestTables, AnUnresolvedProfileOrNoServerIsRefused) {
  withKeeper([&] {
    Requester user;
    for (const char* table : {"ShcTest", "WebShcTest"}) {
      SCOPED_TRACE(table);
      send(user, table, action({.profile = cairn::cairn_NamedIndex_t::kNoIndex}));
      ASSERT_FALSE(user.rows.empty());
      EXPECT_EQ(user.rows.back().result, cairn::CAIRN_INVALID_FIELD);
      EXPECT_EQ(user.rows.back().message, 2u) << "Health check profile does not exist.";
      EXPECT_EQ(user.rows.back().errors, std::vector<uint32_t>{0});
      send(user, table, action({.address = false}));
      EXPECT_EQ(user.rows.back().result, cairn::CAIRN_INVALID_FIELD);
      EXPECT_EQ(user.rows.back().errors, std::vector<uint32_t>{1}) << "no server to probe";
      // Starts as true, so the check below passes only if start() really found no test.
      bool built = true;
      start(5, &built);
      EXPECT_FALSE(built);
    }
    EXPECT_TRUE(user.pushes.empty());
  });
}

TEST_F(ShcTestTables, ACommandLineTestAnswersAtOnceAndPushesItsOutcome) {
  withKeeper([&] {
    Requester user;
    send(user, "ShcTest", action({}));
    // The answer is already there although no probe has been started. The outcome comes later, as
    // a pushed line.
    EXPECT_EQ(user.answers, std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES});
    bool built = false;
    HealthCheckTest test = start(5, &built);
    ASSERT_TRUE(built);
    EXPECT_STREQ(test.profileName, "web");
    EXPECT_EQ(test.serverAddress, 0x0A000001u);
    EXPECT_EQ(test.port, 80) << "the default port";
    EXPECT_EQ(test.realm, 3) << "the vRouter \"default\"";
    EXPECT_EQ(test.requester, user.pid);
    EXPECT_EQ(test.testGroup, kShcFirstTestGroup);
    // Starts at 0 so that the 3 checked below can only have been written by TestDone, which
    // reports the realm of the test it closes.
    uint8_t realm = 0;
    EXPECT_EQ(done(test.testGroup, 1, nullptr, &realm), 1);
    EXPECT_EQ(realm, 3);
    ASSERT_EQ(user.pushed.size(), 1u);
    EXPECT_EQ(user.pushed[0].text, "Health check test succeeded\n");
    EXPECT_EQ(user.pushed[0].result, 0u);

    // The realm is the low byte of the vRouter index: 0x0107 gives 7.
    send(user, "ShcTest", action({.port = 8080, .vrouter = 0x0107}));
    HealthCheckTest second = start(5, &built);
    EXPECT_EQ(second.port, 8080);
    EXPECT_EQ(second.realm, 7) << "the vRouter given";
    EXPECT_EQ(second.testGroup, kShcFirstTestGroup + 1);
    // Status 0 is a failure: the text is pushed unchanged and the command ends with
    // CAIRN_CMD_FAILED.
    EXPECT_EQ(done(second.testGroup, 0, "Connection refused\n"), 1);
    ASSERT_EQ(user.pushed.size(), 2u);
    EXPECT_EQ(user.pushed[1].text, "Connection refused\n");
    EXPECT_EQ(user.pushed[1].result, cairn::CAIRN_CMD_FAILED);

    // The low byte 0xFF is 255, which counts as no vRouter, so the default's 3 is used again. That
    // is the second test to need the default, yet the broker has seen one look-up.
    send(user, "ShcTest", action({.vrouter = 0x01FF}));
    EXPECT_EQ(start(5, &built).realm, 3) << "a vRouter of index 255 is none";
    EXPECT_EQ(broker.received[cairn::CAIRN_RESOLVE_NAME], 1) << "looked up once";
  });
}

TEST_F(ShcTestTables, AWebTestIsHeldUntilItsOutcome) {
  withKeeper([&] {
    Requester user;
    send(user, "WebShcTest", action({}));
    EXPECT_TRUE(user.answers.empty()) << "held";
    bool built = false;
    HealthCheckTest failed = start(5, &built);
    ASSERT_TRUE(built);
    EXPECT_EQ(done(failed.testGroup, 0, "No answer within 2 seconds"), 1);
    ASSERT_EQ(user.rows.size(), 1u);
    // A failed probe is still a served request. The row's own result stays 0, and the failure is
    // told by its fields, here the code 46 and the text.
    EXPECT_EQ(user.rows[0].result, 0u);
    EXPECT_EQ(user.rows[0].u32(256 + WebShcTestBaseTable::cairn_ok_extended_fx), 46u);
    EXPECT_EQ(user.rows[0].text(256 + WebShcTestBaseTable::result_fx), "No answer within 2 seconds");

    send(user, "WebShcTest", action({}));
    HealthCheckTest passed = start(5, &built);
    EXPECT_EQ(done(passed.testGroup, 1, nullptr), 1);
    ASSERT_EQ(user.rows.size(), 2u);
    EXPECT_EQ(user.rows[1].u32(256 + WebShcTestBaseTable::cairn_ok_extended_fx), 0u);
    // Success carries no text, so the field is missing from the row instead of being empty.
    EXPECT_EQ(user.rows[1].text(256 + WebShcTestBaseTable::result_fx), "<absent>");
    EXPECT_TRUE(user.pushes.empty());

    // A realm master that ends leaves no web request without an answer.
    send(user, "WebShcTest", action({}));
    // This test is started but never reported through done(), so its request is still held when
    // the keeper goes.
    start(5, &built);
    owner_->act([&] { keeper_.reset(); });
    cairn::test::settle();
    ASSERT_EQ(user.rows.size(), 3u);
    EXPECT_EQ(user.rows[2].result, cairn::CAIRN_CMD_FAILED);
  });
}

TEST_F(ShcTestTables, WithoutTheDefaultVRouterNoTestIsBuilt) {
  withKeeper(
      [&] {
        Requester user;
        send(user, "ShcTest", action({}));
        bool built = true;
        start(5, &built);
        EXPECT_FALSE(built);
        EXPECT_EQ(user.answers, std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES});
        // The command line was promised output when it was answered, so an empty line with result
        // 0 must still follow to finish it.
        ASSERT_EQ(user.pushed.size(), 1u) << "the output ends";
        EXPECT_EQ(user.pushed[0].text, "");
        EXPECT_EQ(user.pushed[0].result, 0u);

        send(user, "WebShcTest", action({}));
        start(5, &built);
        EXPECT_FALSE(built);
        // Row 0 belongs to the ShcTest request above, and row 1 is the web answer.
        ASSERT_EQ(user.rows.size(), 2u) << "answered at once";
        EXPECT_EQ(user.rows[1].result, 0u);
        EXPECT_EQ(user.rows[1].text(256 + WebShcTestBaseTable::result_fx), "<absent>");

        send(user, "ShcTest", action({.vrouter = 0x0102}));
        EXPECT_EQ(start(5, &built).realm, 2) << "a vRouter given needs no look-up";
      },
      false);
}

// TestDone returns 0 while another test of the same type is still listed, and 1 otherwise.
TEST_F(ShcTestTables, TestDoneTellsWhetherTheProbeHasMoreToRun) {
  withKeeper([&] {
    // One command at a time per user: three users.
    Requester users[3];
    bool built = false;
    uint32_t groups[3] = {};
    // Two tests share type 5 and one has type 4. Ending the first leaves a 5 waiting, giving 0.
    // Ending the second leaves only the 4, giving 1.
    const int32_t types[3] = {5, 5, 4};
    for (int i = 0; i < 3; ++i) {
      send(users[i], "ShcTest", action({}));
      groups[i] = start(types[i], &built).testGroup;
    }
    // 0x7777 lies below the first test id, so it cannot match a running test.
    EXPECT_EQ(done(0x7777, 1, nullptr), 1) << "an unknown test";
    EXPECT_EQ(done(groups[0], 1, nullptr), 0) << "another HTTP test waits";
    EXPECT_EQ(done(groups[1], 1, nullptr), 1);
    EXPECT_EQ(done(groups[2], 1, nullptr), 1);
    // The entry went with its first report, so this counts as unknown. The loop below shows that
    // no second line was pushed.
    EXPECT_EQ(done(groups[0], 1, nullptr), 1) << "reported once";
    for (const Requester& user : users)
      EXPECT_EQ(user.pushes, std::vector<std::string>{"Health check test succeeded\n"});
  });
}

TEST(ShcTestGroups, TestIdsFollowFrom0x40000000AndWrap) {
  EXPECT_EQ(shcFollowingTestGroup(kShcFirstTestGroup), 0x40000001u);
  EXPECT_EQ(shcFollowingTestGroup(0xFFFFFFFEu), 0xFFFFFFFFu);
  // The successor of the highest id is the first one and not 0, so test ids stay at 0x40000000 or
  // above.
  EXPECT_EQ(shcFollowingTestGroup(0xFFFFFFFFu), kShcFirstTestGroup);
}

}  // namespace
}  // namespace fulcrum
