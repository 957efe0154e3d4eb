// The web server's tables inside a running www: a change of the stored
// configuration row against the control block (port clashes, the questions
// before taking the server down or changing its key, the sessions a mode
// change ends, what reaches the block before and after the loop runs), the
// audit switches, the status row, the sessions' listing and removal and
// the log-out action.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "allegro/sessions.h"
#include "allegro/web_config.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_row.h"
#include "www_fixture.h"
#include "www_tables.h"

namespace allegro::test {
namespace {

using cairn::smdb_iterator;

// wwwConfig's fields, by their numbers in the schema.
constexpr unsigned kAdminState = 0, kHttpPort = 1, kHttpsPort = 2, kSessionTimeout = 3, kAuditLogging = 4,
                   kAccessMode = 5, kServerKeyId = 6;

using Fields = std::vector<std::pair<unsigned, std::string>>;

// How the person behind an interactive request answers a question.
enum class Answer { none, no, yes };

struct Outcome {
  cairn::cairn_err result = 0;
  unsigned invalidField = 0;
  std::string message;
  std::vector<std::string> questions;
};

// A table's iterator on a fresh environment of www.
template <class Iterator>
struct Rows {
  cairn::refp<cairn::cairn_env> env;
  std::unique_ptr<Iterator> it;
  Rows(cairn::smdb_iterator* (*make)(cairn::cairn_env*), bool interactive)
      : env(new cairn::cairn_env(interactive, cairn::CAIRN_APP_HTTP)), it(static_cast<Iterator*>(make(env.get()))) {}
};

class WebConfigTable : public WwwTest {
 protected:
  // A modify of the configuration row with `fields` (as typed), inside www:
  // interactive unless `replayed`; a question it asks is answered with
  // `answer` and the request sent again, as a front end does.
  Outcome change(const Fields& fields, Answer answer = Answer::none, bool replayed = false) {
    Outcome out;
    in_www([&](ServerControlBlock&) {
      Rows<wwwConfig_iterator> rows(makeWwwConfigIterator, !replayed);
      wwwConfig_iterator& it = *rows.it;
      const auto send = [&] {
        it.row().clearAllFields();
        for (const auto& [fx, text] : fields) ASSERT_TRUE(it.row().fromString(fx, text)) << fx << " " << text;
        it.replaying = replayed;
        out.result = it.notify_imp(smdb_iterator::op_modify);
        it.replaying = false;
      };
      send();
      if (out.result == cairn::CAIRN_CONFIRM_NEEDED && answer != Answer::none) {
        for (const auto& q : rows.env->questions()) q->answer = answer == Answer::yes ? "y" : "";
        send();
      }
      out.invalidField = it.getInvalidField();
      out.message = it.getErrorText(false);
      for (const auto& q : rows.env->questions()) out.questions.push_back(q->text);
    });
    return out;
  }
};

TEST_F(WebConfigTable, APortOfTheOtherProtocolAloneIsRefusedWithNothingAfterItAppliedBothAtOnceAreTaken) {
  serving([&] {
    const ServerControlBlock was = block();
    const std::string same = "The HTTP and HTTPS protocols may not be enabled on the same port.";
    const std::string timeout = std::to_string(was.sessionTimeout == 30 ? 31 : 30);
    struct Case {
      const char* what;
      Fields fields;
      unsigned invalid;
    };
    const Case refused[] = {
        {"http onto https", {{kHttpPort, std::to_string(was.httpsPort)}, {kSessionTimeout, timeout}}, kHttpPort},
        {"https onto http", {{kHttpsPort, std::to_string(was.httpPort)}, {kSessionTimeout, timeout}}, kHttpsPort},
        {"both on one new port", {{kHttpPort, "18"}, {kHttpsPort, "18"}, {kSessionTimeout, timeout}}, kHttpPort},
    };
    for (const Case& c : refused) {
      const Outcome got = change(c.fields);
      EXPECT_EQ(got.result, cairn::CAIRN_INVALID_FIELD) << c.what;
      EXPECT_EQ(got.invalidField, c.invalid) << c.what;
      EXPECT_EQ(got.message, same) << c.what;
      const ServerControlBlock now = block();
      EXPECT_EQ(now.httpPort, was.httpPort) << c.what;
      EXPECT_EQ(now.httpsPort, was.httpsPort) << c.what;
      EXPECT_EQ(now.sessionTimeout, was.sessionTimeout) << c.what << ": nothing after the port applied";
    }
    // HTTP takes HTTPS's port while HTTPS moves on: both at once are taken,
    // and the loop serves the new HTTP port.
    const uint16_t https = test_port();
    const Outcome moved = change({{kHttpPort, std::to_string(was.httpsPort)}, {kHttpsPort, std::to_string(https)}});
    EXPECT_EQ(moved.result, cairn::CAIRN_SUCCESS) << moved.message;
    EXPECT_EQ(block().httpPort, was.httpsPort);
    EXPECT_EQ(block().httpsPort, https);
    EXPECT_TRUE(eventually([&] { return listening(was.httpsPort) && !listening(was.httpPort); }));
  });
}

TEST_F(WebConfigTable, TakingTheServerDownAsksFirstAReplayAsksNothingAndBringsItUp) {
  serving([&] {
    const std::string question = "This will disable HTTP management of the switch.";
    const Outcome first = change({{kAdminState, "disabled"}});
    EXPECT_EQ(first.result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(first.questions, std::vector<std::string>{question});
    const Outcome no = change({{kAdminState, "disabled"}}, Answer::no);
    EXPECT_EQ(no.result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(block().adminState, kAdminEnabled);
    EXPECT_TRUE(listening(saved_.httpPort));

    const Outcome yes = change({{kAdminState, "disabled"}}, Answer::yes);
    EXPECT_EQ(yes.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(block().adminState, kAdminDisabled);
    EXPECT_TRUE(eventually([&] { return !listening(saved_.httpPort); }));

    // The stored row at start is no one's request: nothing is asked.
    const Outcome up = change({{kAdminState, "enabled"}}, Answer::none, true);
    EXPECT_EQ(up.result, cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(up.questions.empty());
    EXPECT_EQ(block().adminState, kAdminEnabled);
    EXPECT_TRUE(eventually([&] { return listening(saved_.httpPort); }));
    const Outcome down = change({{kAdminState, "disabled"}}, Answer::none, true);
    EXPECT_EQ(down.result, cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(down.questions.empty());
    EXPECT_TRUE(eventually([&] { return !listening(saved_.httpPort); }));
  });
}

TEST_F(WebConfigTable, BeforeTheLoopRunsAChangeIsWrittenIntoTheBlockAndAfterwardsStagedForTheLoop) {
  serving([&] {
    in_www([&](ServerControlBlock& b) {
      const uint32_t loop = b.loopState;
      b.loopState = kStarting;
      Rows<wwwConfig_iterator> rows(makeWwwConfigIterator, false);
      smdb_iterator& it = *rows.it;
      for (const auto& [fx, text] :
           Fields{{kHttpPort, "1"}, {kHttpsPort, "65535"}, {kSessionTimeout, "60"}, {kAccessMode, "both"}})
        ASSERT_TRUE(it.row().fromString(fx, text));
      EXPECT_EQ(it.notify_imp(smdb_iterator::op_create), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(b.httpPort, 1);
      EXPECT_EQ(b.httpsPort, 65535);
      EXPECT_EQ(b.sessionTimeout, 60u);
      EXPECT_EQ(b.accessMode, kModeBoth);
      EXPECT_EQ(b.httpPortChanged + b.httpsPortChanged + b.timeoutChanged + b.modeChanged, 0u);
      b.loopState = loop;
    });
  });
}

TEST_F(WebConfigTable, ModeBothToHttpWhileRunningEndsTheHttpsSessionsAndKeepsTheHttpOnes) {
  accounts_ = {{"op", "pw"}, {"ann", "pw2"}};
  serving_secure([&](const std::string& secure) {
    EXPECT_NE(http("/cgi/echo -u op:pw").find("200 OK"), std::string::npos);
    EXPECT_NE(curl("-k -u ann:pw2 '" + secure + "/cgi/echo?s'").find("200 OK"), std::string::npos);
    in_www([](ServerControlBlock&) { EXPECT_EQ(tqGetUserCount(), 2u); });
    EXPECT_EQ(change({{kAccessMode, "http"}}).result, cairn::CAIRN_SUCCESS);
    in_www([](ServerControlBlock& b) {
      EXPECT_EQ(b.accessMode, kModeHttp);
      SessionInfo info;
      EXPECT_TRUE(tqFindSession("op", "0", &info));
      EXPECT_FALSE(tqFindSession("ann", "0", &info));
    });
    EXPECT_TRUE(eventually([&] { return !listening(saved_.httpsPort); }));
  });
}

TEST_F(WebConfigTable, ANewKeyForARunningHttpsServerWithAValidKeyIsAskedForFirstOverHttpAloneItIsNot) {
  SavedConfig saved;
  saved.accessMode = kModeBoth;
  serving(
      [&] {
        in_www([](ServerControlBlock& b) { b.certState = kCertValid; });
        const std::string question =
            "Changing the serverKeyId will terminate all current SSL sessions and clear all operational key "
            "information.";
        const Outcome no = change({{kServerKeyId, "webKey"}}, Answer::no);
        EXPECT_EQ(no.result, cairn::CAIRN_CONFIRM_NEEDED);
        EXPECT_EQ(no.questions, std::vector<std::string>{question});
        EXPECT_STREQ(block().serverKeyName, "");
        EXPECT_EQ(block().certState, kCertValid);
        const Outcome yes = change({{kServerKeyId, "webKey"}}, Answer::yes);
        EXPECT_EQ(yes.result, cairn::CAIRN_SUCCESS);
        EXPECT_STREQ(block().serverKeyName, "webKey");
        EXPECT_EQ(block().certState, kCertInvalid) << "the new key is not loaded yet";
        // The same key again changes nothing and asks nothing.
        const Outcome again = change({{kServerKeyId, "webKey"}});
        EXPECT_EQ(again.result, cairn::CAIRN_SUCCESS);
        EXPECT_TRUE(again.questions.empty());

        EXPECT_EQ(change({{kAccessMode, "http"}}).result, cairn::CAIRN_SUCCESS);
        in_www([](ServerControlBlock& b) { b.certState = kCertValid; });
        const Outcome plain = change({{kServerKeyId, "otherKey"}});
        EXPECT_EQ(plain.result, cairn::CAIRN_SUCCESS);
        EXPECT_TRUE(plain.questions.empty());
        EXPECT_STREQ(block().serverKeyName, "otherKey");
      },
      saved);
}

TEST_F(WebConfigTable, AuditLoggingSetsTheSwitchesOfPageAndXmlChanges) {
  serving([&] {
    EXPECT_EQ(change({{kAuditLogging, "off"}}).result, cairn::CAIRN_SUCCESS);
    EXPECT_FALSE(cairn::httpset_audit);
    EXPECT_FALSE(cairn::xmlset_audit);
    EXPECT_EQ(change({{kAuditLogging, "on"}}).result, cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(cairn::httpset_audit);
    EXPECT_TRUE(cairn::xmlset_audit);
    // A row without the field leaves them.
    EXPECT_EQ(change({{kSessionTimeout, "12"}}).result, cairn::CAIRN_SUCCESS);
    EXPECT_TRUE(cairn::httpset_audit);
    cairn::httpset_audit = cairn::xmlset_audit = false;
  });
}

TEST_F(WebConfigTable, TheRangesRefuseTimeoutsOutsideOneToSixtyAndPortsOutsideSixteenBits) {
  struct Case {
    unsigned fx;
    const char* text;
    bool inRange;
  };
  serving([&] {
    for (const Case& c : {Case{kSessionTimeout, "0", false}, Case{kSessionTimeout, "61", false},
                          Case{kSessionTimeout, "1", true}, Case{kSessionTimeout, "60", true},
                          Case{kHttpPort, "0", true}, Case{kHttpsPort, "65535", true}, Case{kHttpPort, "65536", false}})
      in_www([&](ServerControlBlock&) {
        Rows<wwwConfig_iterator> rows(makeWwwConfigIterator, false);
        const bool parsed = rows.it->row().fromString(c.fx, c.text);
        EXPECT_EQ(parsed && rows.it->row().fieldInRange(c.fx), c.inRange) << c.fx << " " << c.text;
      });
  });
}

// Every subset of the row's fields, with values that clash, move and stay,
// from a front end that declines every question: a clear answer each time,
// and the server still serves its HTTP port when no row took it down.
TEST_F(WebConfigTable, AnySubsetOfTheFieldsGetsAClearAnswer) {
  serving([&] {
    const std::string clash = std::to_string(saved_.httpsPort);
    const Fields all = {{kAdminState, "disabled"},  {kHttpPort, clash},     {kHttpsPort, "65535"},
                        {kSessionTimeout, "1"},     {kAuditLogging, "off"}, {kAccessMode, "both"},
                        {kServerKeyId, "noSuchKey"}};
    for (unsigned mask = 1; mask < (1u << all.size()); ++mask) {
      Fields some;
      for (unsigned i = 0; i < all.size(); ++i)
        if (mask & (1u << i)) some.push_back(all[i]);
      const Outcome got = change(some, Answer::no);
      EXPECT_TRUE(got.result == cairn::CAIRN_SUCCESS || got.result == cairn::CAIRN_CONFIRM_NEEDED ||
                  got.result == cairn::CAIRN_INVALID_FIELD)
          << mask << ": " << got.result;
      // A declined take-down keeps the server up.
      EXPECT_EQ(block().adminState, kAdminEnabled) << mask;
    }
    EXPECT_TRUE(eventually([&] { return listening(block().httpPort); }));
    cairn::httpset_audit = cairn::xmlset_audit = false;
  });
}

TEST_F(WebConfigTable, StatusSessionsAndTheLogOutActionAnswerFromTheRunningServer) {
  serving([&] {
    EXPECT_NE(http("/cgi/echo -u op:pw").find("200 OK"), std::string::npos);
    in_www([&](ServerControlBlock& b) {
      Rows<wwwStatus_iterator> status(makeWwwStatusIterator, false);
      EXPECT_EQ(status.it->next_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(status.it->row().toString(0), "up");
      EXPECT_EQ(status.it->row().toString(3), std::to_string(b.sessionsStarted));
      EXPECT_EQ(status.it->row().toString(4), "1");
      EXPECT_EQ(status.it->row().toString(5), "invalidKey");
      EXPECT_NE(status.it->row().toString(1), "0");

      Rows<wwwSessions_iterator> sessions(makeWwwSessionsIterator, false);
      smdb_iterator& s = *sessions.it;
      ASSERT_EQ(s.next_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(s.row().toString(0), "op");
      EXPECT_EQ(s.row().toString(1), "0");
      EXPECT_EQ(s.row().toString(2), "127.0.0.1");
      EXPECT_EQ(s.row().toString(5), "http");
      EXPECT_EQ(s.next_imp(), cairn::CAIRN_NO_ENTRY);
      s.row().clearAllFields();
      ASSERT_TRUE(s.row().fromString(0, "op") && s.row().fromString(1, "0"));
      EXPECT_EQ(s.get_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(s.create_imp(), cairn::CAIRN_CMD_FAILED);
      EXPECT_EQ(s.remove_imp(), cairn::CAIRN_SUCCESS);
      EXPECT_EQ(s.get_imp(), cairn::CAIRN_NO_ENTRY);
      s.row().clearAllFields();
      EXPECT_EQ(s.next_imp(), cairn::CAIRN_NO_ENTRY) << "no session is left";

      Rows<wwwLogout_iterator> logout(makeWwwLogoutIterator, true);
      EXPECT_EQ(logout.it->create_imp(), cairn::CAIRN_NOT_AUTHORIZED);
      EXPECT_EQ(logout.it->getErrorText(false), "Cannot directly execute this command.");
    });
  });
}

}  // namespace
}  // namespace allegro::test
