// The web server in the running default box: "www" runs in portico, and
// without a saved row of its table it is down: no served line, nothing on
// the profile's HTTP port, and its start and its going down reach a syslog
// host the operator set over Debian's telnet (Debian's rsyslogd). The
// operator enables it over telnet; curl then logs in, and the operator
// lists and removes the login's session over telnet.
#include <gtest/gtest.h>

#include <string>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "syslog_peers.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::default_box;
using appmgr::test::eventually;
using appmgr::test::output_of;

// The port of the profile's line "port.<name> = N".
uint16_t profile_port(const std::string& profile, const std::string& name) {
  const std::string key = "port." + name + " = ";
  const size_t at = profile.find("\n" + key);
  return at == std::string::npos ? 0 : uint16_t(std::stoul(profile.substr(at + 1 + key.size())));
}

// The account the tests create, with tools/account, and telnet_session.py's
// password of it.
void create_operator(const BoxRun& box) {
  EXPECT_NE(output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                      box.root().string() + " --create --stdin op systemAdmin")
                .find("set\n"),
            std::string::npos);
}

std::string telnet_session(uint16_t telnet, const std::string& arguments) {
  return output_of("python3 " TELNET_SESSION " " + arguments.substr(0, arguments.find(' ')) + " " +
                   std::to_string(telnet) + arguments.substr(arguments.find(' ')));
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

TEST(WebServerBox, WwwRunsInPorticoAndWithoutASavedRowServesNothingAndSaysSo) {
  if (!sysLogger::test::Rsyslogd::installed())
    GTEST_SKIP() << "rsyslogd is not installed (tools/setup installs Debian's rsyslog)";
  sysLogger::test::Rsyslogd rsyslogd;
  ASSERT_TRUE(rsyslogd.ready());
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = default_box(telnet);
  const uint16_t http = profile_port(profile, "http");
  ASSERT_NE(http, 0);
  BoxRun box(profile);
  create_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  ASSERT_EQ(telnet_session(telnet, "syslog " + std::to_string(rsyslogd.port())), "OK\n") << box.box_log();
  // www started with the box, before the host was set: the logger keeps
  // the box's lines for a host until it can reach one.
  ASSERT_TRUE(eventually([&] { return !rsyslogd.datagrams("Web server shutdown").empty(); }, 60)) << box.box_log();
  EXPECT_FALSE(rsyslogd.datagrams("Web server started").empty());
  EXPECT_FALSE(rsyslogd.datagrams("Create process(0, www:255.0,").empty());
  EXPECT_GT(box.module_pid("portico"), 0);
  EXPECT_FALSE(hw::testing::tcp_listening(http));
  EXPECT_EQ(box.stderr_text().find("[www] serves"), std::string::npos) << box.stderr_text();
  EXPECT_EQ(box.box_log().find("[www] serves"), std::string::npos);
  // Lines of INFO stay out of the box log.
  EXPECT_EQ(box.box_log().find("Web server"), std::string::npos);
  EXPECT_EQ(box.stop(30), 0);
}

TEST(WebLoginBox, EnabledOverTelnetItServesBothPortsAndCurlLogsInWhoseSessionTheOperatorRemoves) {
  const uint16_t telnet = hw::testing::test_port();
  const std::string profile = default_box(telnet);
  const uint16_t http = profile_port(profile, "http"), https = profile_port(profile, "https");
  ASSERT_NE(http, 0);
  ASSERT_NE(https, 0);
  BoxRun box(profile);
  create_operator(box);
  ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) << box.box_log();
  ASSERT_EQ(telnet_session(telnet, "web enable"), "OK\n") << box.box_log();
  const std::string served_http = "[www] serves http on 127.0.0.1:" + std::to_string(http);
  const std::string served_https = "[www] serves https on 127.0.0.1:" + std::to_string(https);
  ASSERT_TRUE(eventually(
      [&] {
        const std::string log = box.box_log();
        return log.find(served_http) != std::string::npos && log.find(served_https) != std::string::npos;
      },
      60))
      << box.box_log();

  const std::string url = "'http://127.0.0.1:" + std::to_string(http) + "/cgi/menu'";
  const std::string challenge = output_of("curl -s -i -m 20 " + url);
  EXPECT_EQ(status_line(challenge), "HTTP/1.1 401 Unauthorized") << challenge;
  EXPECT_NE(challenge.find("WWW-Authenticate: Basic realm=\"VeycoAppSwitch\""), std::string::npos) << challenge;
  EXPECT_EQ(status_line(output_of("curl -s -i -m 20 -u op:wrong-pw-7 " + url)), "HTTP/1.1 401 Unauthorized");
  // Past the login: the page generators answer (none is there yet: 404).
  const std::string admitted = output_of("curl -s -i -m 20 -u op:op-secret-1 " + url);
  EXPECT_EQ(status_line(admitted), "HTTP/1.1 404 Not Found") << admitted;

  // The pages of the card's flash: the start page, and the home page of the
  // session that "/cgi/home_f" names, behind the login.
  const std::string site = "http://127.0.0.1:" + std::to_string(http);
  const std::string start = output_of("curl -s -i -m 20 " + site + "/default.htm");
  EXPECT_EQ(status_line(start), "HTTP/1.1 200 OK") << start;
  EXPECT_NE(start.find("href=\"/cgi/home_f\""), std::string::npos) << start;
  const std::string redirect = output_of("curl -s -i -m 20 " + site + "/cgi/home_f");
  const size_t location = redirect.find("Location: /home_f.htm?sid=");
  ASSERT_NE(location, std::string::npos) << redirect;
  const std::string sid = redirect.substr(location + 26, 20);
  EXPECT_EQ(status_line(output_of("curl -s -i -m 20 '" + site + "/home_f.htm?sid=" + sid + "'")),
            "HTTP/1.1 401 Unauthorized");
  const std::string home = output_of("curl -s -i -m 20 -u op:op-secret-1 '" + site + "/home_f.htm?sid=" + sid + "'");
  EXPECT_EQ(status_line(home), "HTTP/1.1 200 OK") << home;
  EXPECT_NE(home.find("href=\"/cgi/menu?sid=" + sid + "\""), std::string::npos) << home;
  const std::string logoff = output_of("curl -s -i -m 20 -u op:op-secret-1 '" + site + "/logout.htm?sid=" + sid + "'");
  EXPECT_EQ(status_line(logoff), "HTTP/1.1 302 Found") << logoff;
  EXPECT_NE(logoff.find("Location: /off.htm\r\n"), std::string::npos) << logoff;

  EXPECT_EQ(telnet_session(telnet, "web sessions op"), "OK\n") << box.box_log();
  EXPECT_EQ(box.box_log().find("wrong-pw-7"), std::string::npos);
  EXPECT_EQ(box.stderr_text().find("wrong-pw-7"), std::string::npos);
  EXPECT_EQ(box.stop(30), 0);
}

}  // namespace
