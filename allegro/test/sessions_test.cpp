// The web sessions: logins at the authentication process (the real one,
// with the test's accounts) through curl, their accounting and listing; the
// session id a request carries folded into the kit's user name, the names
// split and built for the listing, and the realms a file needs a login in.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "allegro/as_task.h"
#include "allegro/sessions.h"
#include "authentication/auth_api.h"
#include "authentication/auth_signals.h"
#include "kit/httpd/httpd.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

const std::string kId = "12345678901234567890", kOtherId = "09876543210987654321";

class WebSessions : public WwwTest {
 protected:
  // The status line of a request of "/cgi/echo" with `credentials`.
  std::string status(const std::string& credentials) const {
    const std::string got = http("/cgi/echo " + credentials);
    return got.substr(0, got.find('\r'));
  }
  // The authentication process's lines that contain `text`.
  std::vector<std::string> auth_lines_with(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : auth_lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }
};

uint32_t calendar_seconds() {
  ose::TimePair now;
  ose::rtc_get_time(&now);
  return now.seconds;
}

TEST_F(WebSessions, ALoginStartsAnAccountedSessionThatIsListedUntilItIsRemoved) {
  accounts_ = {{"op", "pw"}, {"ann", "pw2"}};
  SavedConfig saved;
  saved.sessionTimeout = 5;
  serving(
      [&] {
        const uint32_t before = calendar_seconds();
        EXPECT_EQ(status("-u op:pw"), "HTTP/1.1 200 OK");
        EXPECT_EQ(status("-u ann:pw2"), "HTTP/1.1 200 OK");
        EXPECT_EQ(status("-u op:pw"), "HTTP/1.1 200 OK");  // the same session
        const uint32_t after = calendar_seconds();
        const auto started = auth_lines_with("accounting start");
        ASSERT_EQ(started.size(), 2u);
        EXPECT_NE(started[0].find("user op, profile systemAdmin, vSwitch 0, device xml, client 127.0.0.1"),
                  std::string::npos)
            << started[0];

        in_www([&](ServerControlBlock& block) {
          EXPECT_EQ(block.sessionsStarted, 2u);
          EXPECT_EQ(tqGetUserCount(), 2u);
          SessionInfo op;
          ASSERT_TRUE(tqFindSession("op", "0", &op));
          EXPECT_EQ(op.sessionType, 1u);
          EXPECT_EQ(op.remoteAddress, 0x7f000001u);
          EXPECT_GE(op.startTime, before);
          EXPECT_LE(op.startTime, after);
          EXPECT_GT(op.secondsLeft, 290u);
          EXPECT_LE(op.secondsLeft, 300u);
          EXPECT_FALSE(tqFindSession("op", kId.c_str(), &op));
          EXPECT_FALSE(tqFindSession("nobody", "0", &op));
          // Listed by login name, then session id.
          char login[httpd::kRpUserNameBytes] = "", session[httpd::kRpUserNameBytes] = "";
          std::vector<std::string> listed;
          for (SessionInfo info; tqGetNextSession(login, session, &info);)
            listed.push_back(std::string(login) + "/" + session);
          EXPECT_EQ(listed, (std::vector<std::string>{"ann/0", "op/0"}));
          unsigned entries = 0, name_bytes = 0;
          tqGetUserStructInfo(&entries, &name_bytes);
          EXPECT_EQ(entries, 10u);
          EXPECT_EQ(name_bytes, 64u);
          tqRemoveSession("nobody", "0");
          tqRemoveSession("op", "0");
          EXPECT_EQ(tqGetUserCount(), 1u);
        });
        const auto stopped = auth_lines_with("accounting stop");
        ASSERT_EQ(stopped.size(), 1u);
        EXPECT_NE(stopped[0].find("user op"), std::string::npos) << stopped[0];
        EXPECT_NE(stopped[0].find("termination code 11"), std::string::npos) << stopped[0];
        // A new login starts a new session.
        EXPECT_EQ(status("-u op:pw"), "HTTP/1.1 200 OK");
        EXPECT_EQ(auth_lines_with("accounting start").size(), 3u);
        in_www([&](ServerControlBlock&) {
          tqRemoveSessions(2);  // none is HTTPS
          EXPECT_EQ(tqGetUserCount(), 2u);
          tqRemoveSessions(1);
          EXPECT_EQ(tqGetUserCount(), 0u);
        });
        EXPECT_EQ(auth_lines_with("termination code 11").size(), 3u);
      },
      saved);
}

TEST_F(WebSessions, ASessionIdInTheUrlNamesTheSessionWhichHasAClearedCounterMapAndOnlyItsOwnPassword) {
  accounts_ = {{"op", "pw"}, {"ann", "pw2"}};
  serving([&] {
    const auto clear = [&](const std::string& credentials, const std::string& query) {
      const std::string got = curl(credentials + " 'http://127.0.0.1:" + std::to_string(saved_.httpPort) +
                                   "/cgi/clear?" + query + "&t=7&r=a&f=1&v=5'");
      return got.substr(0, got.find('\r')) + "|" + got.substr(got.find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(clear("-u op:pw", "sid=" + kId), "HTTP/1.1 200 OK|cleared");
    const auto started = auth_lines_with("accounting start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find("user op, profile systemAdmin, vSwitch 0, device http,"), std::string::npos)
        << started[0];
    // The same login without the id is another session, of an XML client,
    // without a map.
    EXPECT_EQ(clear("-u op:pw", "xsid=" + kId), "HTTP/1.1 200 OK|no map");
    ASSERT_EQ(auth_lines_with("accounting start").size(), 2u);
    EXPECT_NE(auth_lines_with("accounting start")[1].find("device xml,"), std::string::npos);
    // The id gives nothing beyond the credentials that opened its session.
    EXPECT_EQ(clear("-u op:pw2", "sid=" + kId).substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(clear("", "sid=" + kId).substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(clear("-u ann:pw2", "sid=" + kId), "HTTP/1.1 200 OK|cleared");  // her own session
    in_www([&](ServerControlBlock&) {
      char login[httpd::kRpUserNameBytes] = "", session[httpd::kRpUserNameBytes] = "";
      std::vector<std::string> listed;
      for (SessionInfo info; tqGetNextSession(login, session, &info);)
        listed.push_back(std::string(login) + "/" + session);
      EXPECT_EQ(listed, (std::vector<std::string>{"ann/" + kId, "op/0", "op/" + kId}));
      tqRemoveSession("op", kId.c_str());
    });
    EXPECT_EQ(auth_lines_with("termination code 11").size(), 1u);
  });
}

TEST_F(WebSessions, TheLogoffPageEndsOnlyTheSessionItsCredentialsHoldAndRedirectsToTheLoggedOutPage) {
  accounts_ = {{"op", "pw"}};
  serving([&] {
    const std::string site = "'http://127.0.0.1:" + std::to_string(saved_.httpPort);
    EXPECT_EQ(curl("-u op:pw " + site + "/cgi/echo?sid=" + kId + "'").substr(0, 15), "HTTP/1.1 200 OK");
    const auto logoff = [&](const std::string& credentials) {
      const std::string got = curl(credentials + " " + site + kLogoutPage + "?sid=" + kId + "'");
      return got.substr(0, got.find('\r')) + "|" +
             (got.find("Location: /off.htm\r\n") != std::string::npos ? "off" : "");
    };
    // Another password, or none, ends nothing, and still goes to the page.
    EXPECT_EQ(logoff("-u op:other"), "HTTP/1.1 302 Found|off");
    EXPECT_EQ(logoff(""), "HTTP/1.1 302 Found|off");
    EXPECT_EQ(auth_lines_with("termination code 2").size(), 0u);
    EXPECT_EQ(logoff("-u op:pw"), "HTTP/1.1 302 Found|off");
    ASSERT_TRUE(eventually([&] { return auth_lines_with("termination code 2").size() == 1; }));
    in_www([&](ServerControlBlock&) {
      char login[httpd::kRpUserNameBytes] = "", session[httpd::kRpUserNameBytes] = "";
      SessionInfo info;
      EXPECT_FALSE(tqGetNextSession(login, session, &info));
    });
  });
}

TEST_F(WebSessions, TheAuthenticationServicesKillEndsTheSessionOfItsOrderOnly) {
  accounts_ = {{"op", "pw"}, {"ann", "pw2"}};
  serving([&] {
    EXPECT_EQ(status("-u op:pw"), "HTTP/1.1 200 OK");
    EXPECT_EQ(status("-u ann:pw2"), "HTTP/1.1 200 OK");
    uint32_t order = 0;
    in_www([&](ServerControlBlock&) {
      const auto* cookie = static_cast<const SessionCookie*>(httpd::RpGetPasswordCookie(AsKitInstance(), "op"));
      ASSERT_NE(cookie, nullptr);
      order = cookie->order->id;
    });
    // The service's callback, as the service sends it.
    const auto kill = [&](uint32_t id, const char* user) {
      ose::SIGNAL* sig = ose::alloc(authentication::kAuthCallbackBytes, authentication::AUTH_CALLBACK);
      ose::put32(sig, authentication::kAuthCallbackType, authentication::kAuthCallbackKillSession);
      ose::put32(sig, authentication::kAuthCallbackOrder, id);
      ose::put_text(sig, authentication::kAuthCallbackUser, 80, user);
      ose::send_w_s(&sig, auth_, www_);
    };
    kill(order + 100, "op");  // no session's order
    kill(order, "ann");       // the order of another user's session
    // www takes its signals in order: these are handled once this runs.
    in_www([&](ServerControlBlock&) { EXPECT_EQ(tqGetUserCount(), 2u); });
    kill(order, "op");
    ASSERT_TRUE(eventually([&] { return !auth_lines_with("accounting stop").empty(); }));
    in_www([&](ServerControlBlock&) { EXPECT_EQ(tqGetUserCount(), 1u); });
    const auto stopped = auth_lines_with("accounting stop");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("user op,"), std::string::npos) << stopped[0];
    EXPECT_NE(stopped[0].find("termination code 11,"), std::string::npos) << stopped[0];
  });
}

TEST_F(WebSessions, AnEleventhLoginWhileTenLiveStartsNothingAndAnIdleSessionEndsWithCodeFour) {
  for (int i = 0; i <= 10; ++i) accounts_.push_back({"user" + std::to_string(i), "pw" + std::to_string(i)});
  const auto login = [](int i) { return "-u user" + std::to_string(i) + ":pw" + std::to_string(i); };
  serving([&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status(login(i)), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(status(login(10)), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(auth_lines_with("accounting start").size(), 10u);
    in_www([&](ServerControlBlock&) {
      EXPECT_EQ(tqGetUserCount(), 10u);
      // The kit ends a session that stays idle for its time-out.
      httpd::RpUserAttributes user;
      ASSERT_EQ(httpd::RpGetUserAttributes(AsKitInstance(), 0, &user), 0);
      user.timeout = 1;
      ASSERT_EQ(httpd::RpSetUserAttributes(AsKitInstance(), 0, user), 0);
    });
    ASSERT_TRUE(eventually([&] { return !auth_lines_with("accounting stop").empty(); }));
    const auto stopped = auth_lines_with("accounting stop");
    EXPECT_NE(stopped[0].find("user user0"), std::string::npos) << stopped[0];
    EXPECT_NE(stopped[0].find("termination code 4,"), std::string::npos) << stopped[0];
    // Its entry is free again.
    EXPECT_EQ(status(login(10)), "HTTP/1.1 200 OK");
    EXPECT_EQ(auth_lines_with("accounting start").size(), 11u);
  });
}

TEST_F(WebSessions, AWrongPasswordARefusedProfileOrAnotherSitesPageStartsNothing) {
  serving([&] {
    const std::string challenge = http("/cgi/echo");
    EXPECT_EQ(challenge.substr(0, 12), "HTTP/1.1 401");
    EXPECT_NE(challenge.find("\r\nWWW-Authenticate: Basic realm=\"VeycoAppSwitch\"\r\n"), std::string::npos)
        << challenge;
    EXPECT_NE(challenge.find("\r\nServer: VeycoAppSwitch HTTPD\r\n"), std::string::npos) << challenge;
    EXPECT_EQ(status("-u op:wrong"), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status("-u nobody:pw"), "HTTP/1.1 401 Unauthorized");
    // Another site's page: refused before the login.
    EXPECT_EQ(status("-u op:pw -H 'Origin: http://evil.example'"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status("-u op:pw -H 'Sec-Fetch-Site: cross-site'"), "HTTP/1.1 403 Forbidden");
    set_profiles_valid(false);
    EXPECT_EQ(status("-u op:pw"), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(auth_lines_with("accounting start").empty());
    for (const std::string& line : auth_lines())
      EXPECT_EQ(line.find("wrong"), std::string::npos) << "a password in the log: " << line;
    in_www([&](ServerControlBlock& block) {
      EXPECT_EQ(tqGetUserCount(), 0u);
      EXPECT_EQ(block.sessionsStarted, 0u);
    });
    set_profiles_valid(true);
    EXPECT_EQ(status("-u op:pw -H 'Origin: http://127.0.0.1:" + std::to_string(saved_.httpPort) + "'"),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(auth_lines_with("accounting start").size(), 1u);
  });
}

TEST_F(WebSessions, TheSessionIdOfTheArgumentsGoesBeforeTheUserName) {
  const std::string long_name(60, 'n');
  const struct {
    std::string user, arguments, named;
  } cases[] = {
      {"op", "sid=" + kId, kId + ":op"},
      {"op", "a=1&sid=" + kId + "&b=2", kId + ":op"},
      {"op", "a=1%07sid=" + kId + "%07b=2", kId + ":op"},
      {"op", "a=1%07sid%08" + kId, kId + ":op"},
      {"op", "sid%08" + kId + "%07b=2", kId + ":op"},
      // "sid=" wins over "sid%08" wherever it stands.
      {"op", "sid%08" + kOtherId + "&sid=" + kId, kId + ":op"},
      // Another parameter ending in "sid" is none; a later one is found.
      {"op", "xsid=" + kOtherId + "&sid=" + kId, kId + ":op"},
      {"op", "xsid=" + kOtherId, "op"},
      {"op", "a=b%08sid=" + kOtherId, "op"},
      // Only 20 characters make an id.
      {"op", "sid=" + kId.substr(1), "op"},
      {"op", "sid=" + kId + "0", "op"},
      {"op", "sid=" + kId + "0&b=2", "op"},
      {"op", "", "op"},
      {"", "sid=" + kId, ""},
      // The name is cut to 63 characters.
      {long_name, "sid=" + kId, (kId + ":" + long_name).substr(0, 63)},
  };
  for (const auto& c : cases) {
    char user[httpd::kRpUserNameBytes] = {};
    c.user.copy(user, sizeof user - 1);
    EXPECT_EQ(tqAddSessionIdToUsername(user, c.arguments.c_str()), c.named != c.user) << c.arguments;
    EXPECT_EQ(user, c.named) << c.arguments;
  }
}

TEST_F(WebSessions, KitUserNamesSplitIntoLoginAndSessionIdAndAreBuiltBack) {
  const struct {
    std::string user, login, session;
  } cases[] = {
      {kId + ":op", "op", kId},
      {"op", "op", "0"},
      {"a:b:c", "b:c", "a"},
      {":op", "op", ""},
  };
  for (const auto& c : cases) {
    char login[httpd::kRpUserNameBytes], session[httpd::kRpUserNameBytes];
    tqSplitUsernameAndSession(c.user.c_str(), login, session);
    EXPECT_EQ(login, c.login) << c.user;
    EXPECT_EQ(session, c.session) << c.user;
  }
  char user[httpd::kRpUserNameBytes];
  tqMakeAllegroUsername(user, "op", "0");
  EXPECT_STREQ(user, "op");
  tqMakeAllegroUsername(user, "op", kId.c_str());
  EXPECT_EQ(user, kId + ":op");
  tqMakeAllegroUsername(user, std::string(70, 'n').c_str(), kId.c_str());
  EXPECT_EQ(user, (kId + ":" + std::string(70, 'n')).substr(0, 63));
}

TEST_F(WebSessions, AFilesRealmsComeFromItsPath) {
  const struct {
    const char* path;
    unsigned mask;
  } cases[] = {
      {"/r1/page.htm", 1},   {"/a/r3/b.htm", 4},   {"/r8/x", 128},     {"/r3/r1/x", 1},
      {"/help/r3/x.htm", 4}, {"/r9/x", 2},         {"/noFlash/x", 0},  {"/noFlash", 2},
      {"/scripts/a.js", 0},  {"/images/a.gif", 0}, {"/help/a.htm", 0}, {"/flash/a.swf", 0},
      {"/default.htm", 0},   {"/webmgr.htm", 0},   {"/off.htm", 0},    {"/webmgr.html", 2},
      {"/x/webmgr.htm", 2},  {"/cgi/home_f", 2},   {"/", 2},           {"", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(tqDetermineObjectAccess(c.path), c.mask) << c.path;
}

}  // namespace
}  // namespace allegro::test
