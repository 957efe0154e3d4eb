// The sessions' names: the session id a request carries folded into the
// kit's user name, the names split and built for the session listing, and
// the realms a file needs a login in.

#include <gtest/gtest.h>

#include <string>

#include "allegro/sessions.h"

namespace allegro::test {
namespace {

const std::string kId = "12345678901234567890", kOtherId = "09876543210987654321";

TEST(WebSessions, TheSessionIdOfTheArgumentsGoesBeforeTheUserName) {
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

TEST(WebSessions, KitUserNamesSplitIntoLoginAndSessionIdAndAreBuiltBack) {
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

TEST(WebSessions, AFilesRealmsComeFromItsPath) {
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
