// The web server in the running default box: "www" runs in portico, and
// without a saved row of its table it is down: no served line, nothing on
// the profile's HTTP port, and its start and its going down reach a syslog
// host the operator set over Debian's telnet (Debian's rsyslogd). The
// operator enables it over telnet; curl then logs in, and the operator
// lists and removes the login's session over telnet; curl is sent into the
// help pages and gets the navigation menus from the request processes, the
// list of the vSwitches with one the operator made over telnet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <ctime>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "box_fixture.h"
#include "default_box.h"
#include "hw/testing/free_port.h"
#include "hw/testing/netns.h"
#include "syslog_peers.h"

namespace {

using appmgr::test::BoxRun;
using appmgr::test::default_box;
using appmgr::test::eventually;
using appmgr::test::output_of;
using appmgr::test::read_text;

// The port of the profile's line "port.<name> = N".
uint16_t profile_port(const std::string& profile, const std::string& name) {
  const std::string key = "port." + name + " = ";
  const size_t at = profile.find("\n" + key);
  return at == std::string::npos ? 0 : uint16_t(std::stoul(profile.substr(at + 1 + key.size())));
}

// The header `name` of an HTTP answer ("" when it has none).
std::string header_of(const std::string& answer, const std::string& name) {
  const size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t value = at + 4 + name.size();
  return answer.substr(value, answer.find("\r\n", value) - value);
}

std::string body_of(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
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

// Whether lxml's XML parser takes the document.
bool lxml_parses(const std::string& document) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("web_box_menu_" + std::to_string(getpid()) + ".xml");
  std::ofstream(file, std::ios::binary) << document;
  const std::string verdict = output_of(
      "/usr/bin/python3 -c 'import sys; from lxml import etree; etree.parse(sys.argv[1]); print(\"parsed\")' " +
      file.string() + " 2>&1");
  std::filesystem::remove(file);
  return verdict == "parsed\n";
}

// A default box whose web server the operator enabled over telnet, serving
// HTTP and HTTPS on the profile's ports.
struct WebBox {
  // `extra`: profile lines beside the default box's (its ports' links).
  explicit WebBox(const std::string& extra = "") : profile(default_box(telnet) + extra) {}
  uint16_t telnet = hw::testing::test_port();
  std::string profile;
  uint16_t http = profile_port(profile, "http"), https = profile_port(profile, "https");
  BoxRun box{profile};

  // Whether the operator's account exists and the server serves both ports
  // (the box log has their served lines).
  bool enabled() {
    create_operator(box);
    if (!eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)) return false;
    if (telnet_session(telnet, "web enable") != "OK\n") return false;
    const std::string served_http = "[www] serves http on 127.0.0.1:" + std::to_string(http);
    const std::string served_https = "[www] serves https on 127.0.0.1:" + std::to_string(https);
    return eventually(
        [&] {
          const std::string log = box.box_log();
          return log.find(served_http) != std::string::npos && log.find(served_https) != std::string::npos;
        },
        60);
  }
  std::string get(const std::string& path, const std::string& options = "") const {
    return output_of("curl -s -i -m 20 " + options + " 'http://127.0.0.1:" + std::to_string(http) + path + "'");
  }
  // What Debian's openssl s_client prints of a handshake with the HTTPS port.
  std::string handshake(const std::string& options) const {
    return output_of("openssl s_client -connect 127.0.0.1:" + std::to_string(https) + " " + options + " </dev/null");
  }
};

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

// The session id that "/cgi/home_f" sends the browser to the home page
// with ("" when it sends none).
std::string session_id(const WebBox& web) {
  const std::string redirect = web.get("/cgi/home_f");
  const std::string location = "Location: /home_f.htm?sid=";
  const size_t at = redirect.find(location);
  return at == std::string::npos ? "" : redirect.substr(at + location.size(), 20);
}

TEST(WebLoginBox, EnabledOverTelnetItServesBothPortsAndCurlLogsInWhoseSessionTheOperatorRemoves) {
  WebBox web;
  ASSERT_NE(web.http, 0);
  ASSERT_NE(web.https, 0);
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  BoxRun& box = web.box;
  const uint16_t telnet = web.telnet, http = web.http;

  const std::string url = "'http://127.0.0.1:" + std::to_string(http) + "/cgi/menu'";
  const std::string challenge = output_of("curl -s -i -m 20 " + url);
  EXPECT_EQ(status_line(challenge), "HTTP/1.1 401 Unauthorized") << challenge;
  EXPECT_NE(challenge.find("WWW-Authenticate: Basic realm=\"VeycoAppSwitch\""), std::string::npos) << challenge;
  EXPECT_EQ(status_line(output_of("curl -s -i -m 20 -u op:wrong-pw-7 " + url)), "HTTP/1.1 401 Unauthorized");
  // Past the login: the dispatch answers a query-less request with no page.
  const std::string admitted = output_of("curl -s -i -m 20 -u op:op-secret-1 " + url);
  EXPECT_EQ(status_line(admitted), "HTTP/1.1 404 Not Found") << admitted;

  // The pages of the card's flash: the start page, and the home page of the
  // session that "/cgi/home_f" names, behind the login.
  const std::string site = "http://127.0.0.1:" + std::to_string(http);
  const std::string start = output_of("curl -s -i -m 20 " + site + "/default.htm");
  EXPECT_EQ(status_line(start), "HTTP/1.1 200 OK") << start;
  EXPECT_NE(start.find("href=\"/cgi/home_f\""), std::string::npos) << start;
  const std::string sid = session_id(web);
  ASSERT_EQ(sid.size(), 20u);
  EXPECT_EQ(status_line(output_of("curl -s -i -m 20 '" + site + "/home_f.htm?sid=" + sid + "'")),
            "HTTP/1.1 401 Unauthorized");
  const std::string home = output_of("curl -s -i -m 20 -u op:op-secret-1 '" + site + "/home_f.htm?sid=" + sid + "'");
  EXPECT_EQ(status_line(home), "HTTP/1.1 200 OK") << home;
  EXPECT_NE(home.find("href=\"/cgi/menu?act=nav-sys&amp;sid=" + sid + "\""), std::string::npos) << home;
  const std::string logoff = output_of("curl -s -i -m 20 -u op:op-secret-1 '" + site + "/logout.htm?sid=" + sid + "'");
  EXPECT_EQ(status_line(logoff), "HTTP/1.1 302 Found") << logoff;
  EXPECT_NE(logoff.find("Location: /off.htm\r\n"), std::string::npos) << logoff;

  EXPECT_EQ(telnet_session(telnet, "web sessions op"), "OK\n") << box.box_log();
  EXPECT_EQ(box.box_log().find("wrong-pw-7"), std::string::npos);
  EXPECT_EQ(box.stderr_text().find("wrong-pw-7"), std::string::npos);
  EXPECT_EQ(box.stop(30), 0);
}

TEST(WebRequestBox, CurlIsSentIntoTheHelpPagesAndLoggedInGetsTheNavigationMenuAndTheTablePages) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  // The help pages need no login.
  const std::string help = web.get("/cgi/help?cmd=x");
  EXPECT_EQ(status_line(help), "HTTP/1.1 302 Found") << help;
  EXPECT_EQ(header_of(help, "Location"), "/help/wwhelp.htm?context=KX10&single=true&topic=show_x") << help;
  const std::string welcome = web.get("/cgi/help?cmd=switchServices+httpd+debug+help", "-u op:op-secret-1");
  EXPECT_EQ(header_of(welcome, "Location"), "/help/wwhelp.htm?context=KX10&file=welcome.html") << welcome;
  const std::string route = web.get("/cgi/help?act=add&cmd=vSwitch+vRouter+ip+route");
  EXPECT_EQ(header_of(route, "Location"),
            "/help/wwhelp.htm?context=KX10&single=true&topic=add_vswitch_vrouter_ip_route")
      << route;
  EXPECT_EQ(status_line(web.get("/cgi/help?cmd=")), "HTTP/1.1 404 Not Found");

  // The debug page: for the system administrator, in plain text.
  EXPECT_EQ(status_line(web.get("/cgi/debug?act=usage")), "HTTP/1.1 401 Unauthorized");
  const std::string usage = web.get("/cgi/debug?act=usage", "-u op:op-secret-1");
  EXPECT_EQ(status_line(usage), "HTTP/1.1 200 OK") << usage;
  EXPECT_EQ(header_of(usage, "Content-Type").rfind("text/plain", 0), 0u) << usage;
  EXPECT_EQ(body_of(usage).rfind("Debug Usage:\n\nact=\n    ccDump  - dump all the clearCounters maps\n", 0), 0u)
      << usage;
  EXPECT_EQ(status_line(web.get("/cgi/debug?act=other", "-u op:op-secret-1")), "HTTP/1.1 404 Not Found");

  // The menu is behind the login.
  EXPECT_EQ(status_line(web.get("/cgi/menu?act=nav-sys")), "HTTP/1.1 401 Unauthorized");
  const std::string menu = web.get("/cgi/menu?act=nav-sys&sid=12345678901234567890", "-u op:op-secret-1");
  EXPECT_EQ(status_line(menu), "HTTP/1.1 200 OK") << menu;
  EXPECT_EQ(header_of(menu, "Content-Type").rfind("text/xml", 0), 0u) << menu;
  const std::string document = body_of(menu);
  EXPECT_EQ(
      document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu context=\"System\">\n"
                     "<menuItem text=\"vSwitch\" dynamicNodes=\"/cgi/menu?act=c-vs&amp;sid=12345678901234567890\" "
                     "href=\"/cgi/action?cmd=vSwitch&amp;sid=12345678901234567890\"/>\n",
                     0),
      0u)
      << document;
  EXPECT_NE(document.find("<menuItem text=\"Tools\" space=\"5\">"), std::string::npos) << document;
  EXPECT_TRUE(document.ends_with("</menu>\n")) << document;
  EXPECT_TRUE(lxml_parses(document)) << document;
  // A registered command's item: roster's list of the vSwitches.
  EXPECT_NE(document.find("<menuItem text=\"vSwitches\" "
                          "href=\"/cgi/action?cmd=switchServices+vSwitches&amp;sid=12345678901234567890\"/>"),
            std::string::npos)
      << document;
  // A vSwitch the operator makes over telnet is in the list of the
  // vSwitches, which opens its menu.
  ASSERT_EQ(telnet_session(web.telnet, "web vswitch webshop"), "OK\n") << web.box.box_log();
  const std::string list = body_of(web.get("/cgi/menu?act=c-vs&sid=S7", "-u op:op-secret-1"));
  EXPECT_TRUE(lxml_parses(list)) << list;
  std::smatch item;
  ASSERT_TRUE(
      std::regex_search(list, item,
                        std::regex("<menuItem text=\"webshop\" menu_xml=\"/cgi/menu\\?act=nav-vs&amp;vs=([0-9]+)"
                                   "&amp;sid=S7\" href=\"/cgi/action\\?cmd=switchServices\\+vSwitches&amp;vs="
                                   "\\1&amp;sid=S7&amp;rid=webshop\"/>\n")))
      << list;
  EXPECT_NE(item[1], "0");
  const std::string vSwitchMenu = body_of(web.get("/cgi/menu?act=nav-vs&vs=" + item[1].str(), "-u op:op-secret-1"));
  EXPECT_TRUE(
      vSwitchMenu.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu context=\"vSwitch\">\n"
                              "<menuItem text=\"vRouter\" dynamicNodes=\"/cgi/menu?act=c-vr&amp;vs=" +
                              item[1].str() + "\""))
      << vSwitchMenu;
  EXPECT_TRUE(lxml_parses(vSwitchMenu)) << vSwitchMenu;
  const std::string vRouters = body_of(web.get("/cgi/menu?act=c-vr&vs=" + item[1].str(), "-u op:op-secret-1"));
  EXPECT_TRUE(vRouters.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu context=\"vRouter\">\n"))
      << vRouters;
  EXPECT_TRUE(lxml_parses(vRouters)) << vRouters;
  // The load-balancing pages: the overview has the vSwitch's row and links
  // to its list, whose page stands in the frame.
  const std::string overview = web.get("/cgi/vs?cmd=summary&sid=S7", "-u op:op-secret-1");
  EXPECT_EQ(status_line(overview), "HTTP/1.1 200 OK") << overview;
  EXPECT_NE(body_of(overview).find("<TITLE>LoadBalance Overview</TITLE>"), std::string::npos) << overview;
  EXPECT_NE(body_of(overview).find("<TR><TD bgcolor=\"#FFFFFF\">webshop</TD>"), std::string::npos) << overview;
  const std::string services = web.get("/cgi/vs?cmd=list&vs=" + item[1].str(), "-u op:op-secret-1");
  EXPECT_EQ(status_line(services), "HTTP/1.1 200 OK") << services;
  EXPECT_NE(body_of(services).find("<INPUT type=\"hidden\" name=\"vs\" value=\"" + item[1].str() + "\">"),
            std::string::npos)
      << services;
  EXPECT_TRUE(body_of(services).ends_with("</DIV>\n</FORM>\n</BODY>\n</HTML>\n")) << services;
  const std::string invalid = web.get("/cgi/menu?act=nav-vs&vs=12x", "-u op:op-secret-1");
  EXPECT_EQ(status_line(invalid), "HTTP/1.1 200 OK") << invalid;
  EXPECT_NE(body_of(invalid).find("<P>Error: Invalid vSwitch</P>"), std::string::npos) << invalid;
  EXPECT_EQ(status_line(web.get("/cgi/menu?act=other", "-u op:op-secret-1")), "HTTP/1.1 404 Not Found");

  // The table pages: behind the login; an unknown command is an error page.
  EXPECT_EQ(status_line(web.get("/cgi/action?cmd=x")), "HTTP/1.1 401 Unauthorized");
  const std::string unknown = web.get("/cgi/action?cmd=x", "-u op:op-secret-1");
  EXPECT_EQ(status_line(unknown), "HTTP/1.1 200 OK") << unknown;
  EXPECT_NE(body_of(unknown).find("<P>Error: Command not found</P>"), std::string::npos) << unknown;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The rows a show page lists: its selection boxes' identities.
std::vector<std::string> listed_rows(const std::string& page) {
  std::vector<std::string> ids;
  const std::string box = "type=\"checkbox\" name=\"rid\" value=\"";
  for (size_t at = page.find(box); at != std::string::npos; at = page.find(box, at + 1)) {
    const size_t value = at + box.size();
    ids.push_back(page.substr(value, page.find('"', value) - value));
  }
  return ids;
}

// The value of the page's hidden input `name` ("" when it has none).
std::string hidden_value(const std::string& page, const std::string& name) {
  const std::string input = "<INPUT type=\"hidden\" name=\"" + name + "\" value=\"";
  const size_t at = page.find(input);
  if (at == std::string::npos) return "";
  const size_t value = at + input.size();
  return page.substr(value, page.find('"', value) - value);
}

TEST(WebTablePagesBox, CurlWalksATableByPagesFiltersItPreviewsItsXmlAVSwitchUserSeesItsOwnVSwitchAndASessionIsDeleted) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  EXPECT_NE(output_of("printf 'vop-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                      web.box.root().string() + " --stdin vop vSwitchOperator 1")
                .find("set\n"),
            std::string::npos);
  const std::string admin = "-u op:op-secret-1", tables = "/cgi/action?cmd=debug+metadata+tables&sid=S1";

  // The management tables of the box, 50 a page, forward and back.
  const std::string first = web.get(tables, admin);
  ASSERT_EQ(status_line(first), "HTTP/1.1 200 OK") << first;
  const std::vector<std::string> firstRows = listed_rows(first);
  ASSERT_EQ(firstRows.size(), 50u) << first;
  const std::string next = hidden_value(first, "next");
  ASSERT_FALSE(next.empty()) << first;
  EXPECT_EQ(hidden_value(first, "prev"), "");
  const std::string second = web.get(tables + "&act=next&next=" + next, admin);
  const std::vector<std::string> secondRows = listed_rows(second);
  ASSERT_FALSE(secondRows.empty()) << second;
  EXPECT_EQ(secondRows.front(), next);
  EXPECT_EQ(hidden_value(second, "prev"), "|" + next);
  const std::string back = web.get(tables + "&act=prev&prev=%7C" + next, admin);
  EXPECT_EQ(listed_rows(back), firstRows);
  EXPECT_EQ(hidden_value(back, "prev"), "");

  // A filter committed: curl follows the redirect to the filtered list.
  const std::string filtered = web.get(tables + "&act=commitFilter&lid=0&lv=" + firstRows[3], "-L " + admin);
  EXPECT_NE(filtered.find("HTTP/1.1 302 Found"), std::string::npos) << filtered;
  EXPECT_NE(filtered.find("Location: /cgi/action?cmd=debug+metadata+tables&lid=0&lv=" + firstRows[3] + "&sid=S1"),
            std::string::npos)
      << filtered;
  EXPECT_NE(filtered.find("Filtered - "), std::string::npos) << filtered;
  EXPECT_EQ(listed_rows(body_of(filtered.substr(filtered.rfind("HTTP/1.1 ")))), std::vector<std::string>{firstRows[3]});

  // The XML preview: the feed's document as text.
  const std::string xml = web.get(tables + "&act=xml", admin);
  EXPECT_EQ(status_line(xml), "HTTP/1.1 200 OK") << xml;
  EXPECT_NE(body_of(xml).find("<PRE>&lt;?xml version=&quot;1.0&quot; encoding=&quot;UTF-8&quot;?&gt;\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(body_of(xml).find("&lt;row id=&quot;" + firstRows[0] + "&quot;&gt;"), std::string::npos) << xml;

  // A vSwitch operator asking for another vSwitch works in its own.
  const std::string own = web.get("/cgi/action?cmd=vSwitch+vRouters&vs=2&sid=S2", "-u vop:vop-secret-1");
  EXPECT_EQ(status_line(own), "HTTP/1.1 200 OK") << own;
  EXPECT_EQ(hidden_value(own, "vs"), "1") << own;
  const std::string refused = web.get("/cgi/action?cmd=debug+metadata+tables&act=commitFilter", "-u vop:vop-secret-1");
  EXPECT_NE(body_of(refused).find("<P>Error: Command not found</P>"), std::string::npos) << refused;

  // A delete: the vSwitch operator's web session, which it may not remove
  // itself (a system command), removed by the administrator; curl follows
  // the redirect to the sessions page without it.
  const std::string sessions = "/cgi/action?cmd=switchServices+httpd+sessions&sid=S3";
  EXPECT_EQ(listed_rows(body_of(web.get(sessions, admin))), (std::vector<std::string>{"op;0", "vop;0"}));
  const std::string notHis = web.get(sessions + "&act=delete&rid=op%3B0", "-u vop:vop-secret-1");
  EXPECT_NE(body_of(notHis).find("<P>Error: Command not found</P>"), std::string::npos) << notHis;
  const std::string deleted = web.get(sessions + "&act=delete&rid=vop%3B0", "-L " + admin);
  EXPECT_NE(deleted.find("HTTP/1.1 302 Found\r\n"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("Location: /cgi/action?cmd=switchServices+httpd+sessions&sid=S3\r\n"), std::string::npos)
      << deleted;
  EXPECT_EQ(listed_rows(body_of(deleted.substr(deleted.rfind("HTTP/1.1 ")))), std::vector<std::string>{"op;0"})
      << deleted;
  EXPECT_EQ(web.box.stop(30), 0);
}

// xmllint's complaints about the document against the feed's schema of
// cairn/webbroker/test/xml/ ("" when it validates).
std::string xmllint_errors(const std::string& document, const std::string& schema) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("web_box_feed_" + std::to_string(getpid()) + ".xml");
  std::ofstream(file, std::ios::binary) << document;
  const std::string verdict =
      output_of("xmllint --noout --relaxng " XML_SCHEMA_DIR "/" + schema + " " + file.string() + " 2>&1");
  std::filesystem::remove(file);
  return verdict == file.string() + " validates\n" ? "" : verdict;
}

// The "row" elements' identifiers of a table feed's document.
std::vector<std::string> feed_rows(const std::string& document) {
  static const std::regex row("<row id=\"([^\"]*)\">");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(document.begin(), document.end(), row); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1].str());
  return ids;
}

TEST(XmlFeedsBox, CurlReadsATableFiftyRowsADocumentAsXmlAndTheFeedsRefuseWhatTheyMust) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", tables = "/cgi/xml?cmd=debug+metadata+tables&sid=S1";

  // The box's management tables, 50 a document, the rest behind "next".
  const std::string first = web.get(tables, admin);
  ASSERT_EQ(status_line(first), "HTTP/1.1 200 OK") << first;
  EXPECT_EQ(header_of(first, "Content-Type").substr(0, 8), "text/xml") << first;
  const std::string document = body_of(first);
  EXPECT_EQ(xmllint_errors(document, "table.rng"), "") << document;
  const std::vector<std::string> firstRows = feed_rows(document);
  ASSERT_EQ(firstRows.size(), 50u) << document;
  static const std::regex next("<next fullUrl=\"(/cgi/xml\\?[^\"]*)\" appendUrl=\"next=([^\"]*)\"/>");
  std::smatch link;
  ASSERT_TRUE(std::regex_search(document, link, next)) << document;
  const std::string second = web.get(std::regex_replace(link[1].str(), std::regex("&amp;"), "&"), admin);
  const std::vector<std::string> secondRows = feed_rows(body_of(second));
  ASSERT_FALSE(secondRows.empty()) << second;
  EXPECT_EQ(secondRows.front(), link[2].str());
  EXPECT_GT(secondRows.front(), firstRows.back());
  EXPECT_EQ(xmllint_errors(body_of(second), "table.rng"), "") << second;

  // A graph of a command that is none, and a table of none: the failure
  // document, as XML.
  for (const char* query : {"act=graph-info&cmd=no+such+command&sid=S1", "act=db-none&cmd=nothing&sid=S1"}) {
    const std::string failed = web.get(std::string("/cgi/xml?") + query, admin);
    EXPECT_EQ(header_of(failed, "Content-Type").substr(0, 8), "text/xml") << failed;
    EXPECT_EQ(body_of(failed),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n    <result>Failed</result>\n"
              "</response>\n");
  }
  // A vSwitch beyond the context word's 8 bits: the error answer.
  const std::string invalid = web.get("/cgi/xml?cmd=debug+metadata+tables&vs=258&sid=S1", admin);
  EXPECT_EQ(status_line(invalid), "HTTP/1.1 200 OK") << invalid;
  EXPECT_NE(body_of(invalid).find("<error>Invalid vSwitch</error>"), std::string::npos) << invalid;
  EXPECT_EQ(xmllint_errors(body_of(invalid), "failure.rng"), "") << invalid;
  // A key given empty: no body, answered as an unknown page.
  EXPECT_EQ(status_line(web.get("/cgi/xml?cmd=debug+metadata+tables&sid=", admin)), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(web.box.stop(30), 0);
}

// The "port" elements of a box description: (id, state) in order.
std::vector<std::pair<std::string, std::string>> box_ports(const std::string& document) {
  static const std::regex port("<port id=\"([^\"]*)\" type=\"[^\"]*\" state=\"([a-z]*)\"/>");
  std::vector<std::pair<std::string, std::string>> ports;
  for (auto it = std::sregex_iterator(document.begin(), document.end(), port); it != std::sregex_iterator(); ++it)
    ports.emplace_back((*it)[1].str(), (*it)[2].str());
  return ports;
}

// The ports value of a "box-data" answer.
std::string polled_links(const std::string& document) {
  static const std::regex ports("ports=\"([0-9,]*)\"");
  std::smatch match;
  return std::regex_search(document, match, ports) ? match[1].str() : "none";
}

// The switch view of the default box, one of whose ports has a link (a UDP
// link is always up): the box lists the Ethernet layer's ports in port
// order, that port on, and the polled link states agree; the lists parse
// and the page hosts the movie.
TEST(XmlFeedsBox, TheSwitchViewShowsTheBoxsPortsWithTheLinkOfThePortThatHasOne) {
  const uint16_t local = hw::testing::test_port(), peer = hw::testing::test_port();
  WebBox web("np.0.port.1 = udp:" + std::to_string(local) + ":" + std::to_string(peer) + "\n");
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";

  std::string info, data;
  std::vector<std::pair<std::string, std::string>> ports;
  // The port's link comes up within the model's 50 ms and the layer's poll.
  EXPECT_TRUE(eventually(
      [&] {
        info = body_of(web.get("/cgi/xml?act=box-info&sid=S1", admin));
        ports = box_ports(info);
        return std::count(ports.begin(), ports.end(), std::make_pair(std::string("eth.1.2"), std::string("on"))) == 1;
      },
      60))
      << info;
  EXPECT_EQ(xmllint_errors(info, "box-info.rng"), "") << info;
  EXPECT_NE(info.find("<box_view data='/cgi/xml?act=box-data&amp;sid=S1' system_xml='/cgi/xml?act=box-list&amp;"
                      "cmd=system&amp;sid=S1'"),
            std::string::npos)
      << info;
  // Without a slot manager the cards cannot be read: the default chassis.
  EXPECT_NE(info.find(" modules='0,0,0,0' layout='40_Port' virtualization='1'>"), std::string::npos) << info;
  ASSERT_GE(ports.size(), 2u) << info;
  std::string expected;
  for (size_t n = 0; n < ports.size(); ++n) {
    EXPECT_EQ(ports[n].first, "eth.1." + std::to_string(n + 1)) << info;
    expected += (n ? "," : "") + std::string(ports[n].second == "on" ? "1" : "0");
  }
  EXPECT_EQ(std::count_if(ports.begin(), ports.end(), [](const auto& p) { return p.second == "on"; }), 1) << info;
  data = body_of(web.get("/cgi/xml?act=box-data&sid=S1", admin));
  EXPECT_EQ(xmllint_errors(data, "box-data.rng"), "") << data;
  EXPECT_EQ(polled_links(data), expected) << data;

  for (const char* list : {"system", "ports", "LAG", "vlan", "mirror"}) {
    const std::string answer = web.get(std::string("/cgi/xml?act=box-list&cmd=") + list + "&sid=S1", admin);
    EXPECT_EQ(header_of(answer, "Content-Type").substr(0, 8), "text/xml") << answer;
    EXPECT_EQ(xmllint_errors(body_of(answer), "box-list.rng"), "") << answer;
  }
  const std::string portList = body_of(web.get("/cgi/xml?act=box-list&cmd=ports&sid=S1", admin));
  EXPECT_NE(portList.find("<row id=\"eth.1.2\" ports=\"2\">"), std::string::npos) << portList;
  const std::string page = web.get("/cgi/xml?act=box-swf&sid=S1", admin);
  EXPECT_EQ(header_of(page, "Content-Type").substr(0, 9), "text/html") << page;
  EXPECT_NE(page.find("'flashVars','boxXML=/cgi/xml%3Fact=box-info%26sid=S1'"), std::string::npos) << page;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The ICMP counters of the management vRouter graphed while Linux's ping
// runs against the box through the management port's TAP.
TEST(XmlFeedsBox, TheGraphOfTheManagementVRoutersIcmpCountsUpAsPingRuns) {
  hw::testing::TestNetns netns("wgns");
  if (!netns.made()) GTEST_SKIP() << "no network namespace for the TAP: " << netns.why();
  if (std::system("command -v ping >/dev/null") != 0) GTEST_SKIP() << "ping is missing (tools/setup installs it)";
  const std::string tap = "wg" + std::to_string(::getpid());
  WebBox web("card.0.mgmt_tap = " + tap + "\ncard.0.mgmt_netns = " + netns.name() + "\n");
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  ASSERT_TRUE(eventually([&] { return netns.run("ip link show dev " + tap + " >/dev/null 2>&1") == 0; }, 30));
  ASSERT_EQ(netns.run("ip addr add 10.0.0.2/24 dev " + tap), 0);
  ASSERT_EQ(netns.run("ip link set dev " + tap + " up"), 0);
  // The IP layer answers once strata started and its tables were replayed.
  const std::string ping = "ip netns exec " + netns.name() + " ping -c 3 -i 0.2 -W 2 10.0.0.1 2>&1";
  ASSERT_TRUE(eventually([&] { return output_of(ping).find(" 3 received") != std::string::npos; }, 100));
  const std::string admin = "-u op:op-secret-1", command = "cmd=vSwitch+vRouter+ip+icmp&sid=S1";

  const std::string info = body_of(web.get("/cgi/xml?act=graph-info&" + command, admin));
  EXPECT_EQ(xmllint_errors(info, "graph-info.rng"), "") << info;
  EXPECT_NE(info.find("command=\"/cgi/xml?act=graph-data&amp;cmd=vSwitch%20vRouter%20ip%20icmp&amp;sid=S1\">"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("<rows>\n<row id=\"__KEY_NA__\" title=\"statistics\" state=\"1\"/>\n</rows>"), std::string::npos)
      << info;
  // The movie's poll: messages in (position 5) and out (position 7).
  const std::string poll = "/cgi/xml?act=graph-data&" + command + "&rid=__KEY_NA__&fid=5&fv=&fid=7&fv=";
  static const std::regex sample("time_stamp=\"([0-9]+)\" graph_data=\"([0-9]+),([0-9]+)\"");
  unsigned long inBefore = 0, outBefore = 0, lastStamp = 0;
  for (int round = 0; round < 3; ++round) {
    const auto now = static_cast<unsigned long>(std::time(nullptr));
    const std::string answer = body_of(web.get(poll, admin));
    EXPECT_EQ(xmllint_errors(answer, "graph-data.rng"), "") << answer;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(answer, match, sample)) << answer;
    const unsigned long stamp = std::stoul(match[1].str()), in = std::stoul(match[2].str()),
                        out = std::stoul(match[3].str());
    EXPECT_GE(stamp + 1, now) << "whole seconds of the box's clock";
    EXPECT_GE(stamp, lastStamp);
    if (round > 0) {
      EXPECT_GE(in, inBefore + 3) << answer;
      EXPECT_GE(out, outBefore + 3) << answer;
    }
    inBefore = in, outBefore = out, lastStamp = stamp;
    const std::string pinged = output_of(ping);
    EXPECT_NE(pinged.find(" 3 received"), std::string::npos) << pinged;
  }
  EXPECT_EQ(web.box.stop(30), 0);
}

// The counts of a dashboard poll's answer by level, empty without them.
std::vector<unsigned long> event_counts(const std::string& document) {
  static const std::regex counts("count=\"([0-9,N/A]*)\"");
  std::smatch match;
  std::vector<unsigned long> levels;
  if (!std::regex_search(document, match, counts)) return levels;
  std::stringstream list(match[1].str());
  for (std::string count; std::getline(list, count, ',');) levels.push_back(count == "N/A" ? 0 : std::stoul(count));
  return levels;
}

// The levels of an event-log page's rows, in order.
std::vector<std::string> event_levels(const std::string& page) {
  static const std::regex row(
      "<TR><TD align=\"right\" bgcolor=\"#FFFFFF\">[0-9]+</TD>\n<TD [^>]*>[^<]*</TD>\n<TD [^>]*>([^<]*)</TD>");
  std::vector<std::string> levels;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
    levels.push_back((*it)[1]);
  return levels;
}

TEST(XmlFeedsBox, TheDashboardShowsWhoIsLoggedInCountsTheEventOfATelnetSessionsEndAndListsItsLevel) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";

  // The poll without a session: nothing, and no challenge.
  const std::string anonymous = web.get("/cgi/xml?act=db-events");
  EXPECT_EQ(status_line(anonymous), "HTTP/1.1 404 Not Found") << anonymous;
  EXPECT_EQ(header_of(anonymous, "WWW-Authenticate"), "") << anonymous;

  const std::string masthead = web.get("/cgi/xml?act=db-info&sid=S1", admin);
  ASSERT_EQ(status_line(masthead), "HTTP/1.1 200 OK") << masthead;
  EXPECT_EQ(header_of(masthead, "Content-Type").substr(0, 8), "text/xml") << masthead;
  EXPECT_EQ(xmllint_errors(body_of(masthead), "db-info.rng"), "") << masthead;
  EXPECT_NE(body_of(masthead).find("<user>op</user>\n        <role>systemAdmin</role>"), std::string::npos) << masthead;
  EXPECT_NE(body_of(masthead).find("<informational url='/cgi/action?cmd=event+debug+wwwlog&amp;sid=S1&amp;lid=2&amp;"
                                   "lv=informational' path='event log [informational]'/>"),
            std::string::npos)
      << masthead;
  EXPECT_NE(body_of(masthead).find("<save url="), std::string::npos) << masthead;

  const std::string first = web.get("/cgi/xml?act=db-events&sid=S1", admin);
  EXPECT_EQ(header_of(first, "Content-Type").substr(0, 8), "text/xml") << first;
  EXPECT_EQ(xmllint_errors(body_of(first), "db-events.rng"), "") << first;
  const std::vector<unsigned long> before = event_counts(body_of(first));
  ASSERT_EQ(before.size(), 8u) << first;
  // A telnet session that ends raises the CLI's informational "Logging out".
  ASSERT_EQ(telnet_session(web.telnet, "login "), "OK\n");
  std::string polled;
  EXPECT_TRUE(eventually(
      [&] {
        polled = web.get("/cgi/xml?act=db-events&sid=S1", admin);
        const std::vector<unsigned long> after = event_counts(body_of(polled));
        return after.size() == 8 && after[6] > before[6];
      },
      60))
      << first << polled;
  // The level links list the events of their level, the session's end among
  // the informational ones.
  const std::string informational = web.get("/cgi/action?cmd=event+debug+wwwlog&sid=S1&lid=2&lv=informational", admin);
  EXPECT_NE(body_of(informational).find("Filtered - Data for the Dashboard Flash GUI"), std::string::npos)
      << informational;
  EXPECT_NE(body_of(informational).find(":: op :: Logging out :: Success"), std::string::npos) << informational;
  const std::vector<std::string> levels = event_levels(body_of(informational));
  EXPECT_FALSE(levels.empty()) << informational;
  EXPECT_EQ(std::count(levels.begin(), levels.end(), "informational"), std::ptrdiff_t(levels.size())) << informational;
  const std::string warnings = web.get("/cgi/action?cmd=event+debug+wwwlog&sid=S1&lid=2&lv=warning", admin);
  EXPECT_EQ(status_line(warnings), "HTTP/1.1 200 OK") << warnings;
  for (const std::string& level : event_levels(body_of(warnings))) EXPECT_EQ(level, "warning") << warnings;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The column headings of a table page, in order.
std::vector<std::string> headings(const std::string& page) {
  std::vector<std::string> found;
  const std::regex heading(
      "<TH align=\"center\" bgcolor=\"#FFFFFF\"><FONT color=\"#666666\"><A title=\"[^\"]*\">([^<]+)</A>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), heading); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// The tables of processes outside the load modules, known to the broker from
// the web server's module: the scheduler's tasks as a table page of the
// task view's fields, empty, with its add button; the scheduler's and the
// NTP manager's settings read from the configuration database's rows.
TEST(WebTablePagesBox, TheSchedulersTasksAreATablePageAndItsSettingsComeFromTheConfigurationDatabase) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";
  const std::string tasks = web.get("/cgi/action?cmd=switchServices+debug+scheduler+task&sid=S1", admin);
  ASSERT_EQ(status_line(tasks), "HTTP/1.1 200 OK") << tasks;
  const std::string page = body_of(tasks);
  EXPECT_NE(page.find("<TITLE>Scheduler task</TITLE>"), std::string::npos) << page;
  EXPECT_EQ(headings(page),
            (std::vector<std::string>{"name", "command", "user", "adminState", "month", "dayOfMonth", "dayOfWeek",
                                      "hour", "minute", "profileName", "outputLogfile", "operationalStatus",
                                      "operationalMessage", "lastExecutedTime", "status"}))
      << page;
  EXPECT_NE(page.find("This table is currently empty."), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"actnew\""), std::string::npos) << page;

  struct Setting {
    const char* command;
    const char* field;
    const char* value;
  };
  for (const Setting& s : {Setting{"switchServices+debug+scheduler", "adminState", "disabled"},
                           Setting{"switchServices+debug+scheduler", "wakeUpEvery", "5"},
                           Setting{"switchServices+ntp", "adminState", "disabled"}}) {
    const std::string shown = body_of(web.get(std::string("/cgi/action?cmd=") + s.command + "&sid=S1", admin));
    EXPECT_TRUE(std::regex_search(
        shown, std::regex(std::string("&nbsp;") + s.field + "</A></FONT></TH><TD align=\"right\" bgcolor=\"#FFFFFF\">" +
                          s.value + "</TD>")))
        << s.command << ' ' << s.field << '\n'
        << shown;
    EXPECT_EQ(shown.find("Error:"), std::string::npos) << shown;
  }
  EXPECT_EQ(web.box.stop(30), 0);
}

// A posted form: curl sends `form` (already encoded) to "/cgi/action".
std::string post(const WebBox& web, const std::string& form) {
  return output_of("curl -s -i -m 20 -u op:op-secret-1 --data-raw '" + form +
                   "' 'http://127.0.0.1:" + std::to_string(web.http) + "/cgi/action'");
}

// A text as a form value: letters and digits as they are, every other octet
// "%XX".
std::string form_value(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string value;
  for (const unsigned char c : text) {
    if (std::isalnum(c))
      value += char(c);
    else
      value += {'%', hex[c >> 4], hex[c & 15]};
  }
  return value;
}

// The text of an attribute value as the page escaped it.
std::string unescaped(std::string text) {
  for (const auto& [entity, c] : {std::pair<const char*, const char*>{"&quot;", "\""},
                                  {"&lt;", "<"},
                                  {"&gt;", ">"},
                                  {"&#39;", "'"},
                                  {"&amp;", "&"}})
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::strlen(entity), c);
  return text;
}

// What the browser posts back of a page that asked a yes/no question: its
// hidden inputs and `answer` for the question.
std::string answered_form(const std::string& page, const std::string& answer) {
  std::string form;
  const std::regex hidden("<INPUT type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), hidden); it != std::sregex_iterator(); ++it)
    form += "&" + (*it)[1].str() + "=" + form_value(unescaped((*it)[2].str()));
  std::smatch radio;
  if (std::regex_search(page, radio, std::regex("<INPUT type=\"radio\" name=\"([^\"]*)\" value=\"" + answer + "\"")))
    form += "&" + radio[1].str() + "=" + answer;
  return form.substr(1);
}

// The vSwitches the CLI's show lists, each "<name> <description>".
std::string cli_vswitches(const WebBox& web) {
  const std::string shown = telnet_session(web.telnet, "web show vSwitch");
  std::string rows;
  std::smatch row;
  const std::regex named("Name +(\\S+)\n(?:[^\n]*\n)*?Description +([^\n]*)\n");
  for (auto at = shown.cbegin(); std::regex_search(at, shown.cend(), row, named); at = row.suffix().first)
    rows += row[1].str() + " " + row[2].str() + "\n";
  return rows;
}

// The operator makes a vSwitch through the create form (a refused value
// comes back in red; the owner's question answered "no" makes nothing, then
// "yes"), changes its description through the modify form, copies it
// (answering the question again) and deletes the copy; each commit is
// followed to the show page, and the CLI's show lists what the forms did.
// The logout action's form is sent to the log-off page.
TEST(WebTablePagesBox, CurlCreatesModifiesCopiesAndDeletesRowsThroughTheFormsAndAnswersTheirQuestions) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", table = "cmd=vSwitch&sid=S5";
  const std::string form = body_of(web.get("/cgi/action?" + table + "&act=new", admin));
  EXPECT_NE(form.find("Required Fields"), std::string::npos) << form;
  EXPECT_NE(form.find("<INPUT type=\"hidden\" name=\"fid\" value=\"0\">"), std::string::npos) << form;
  EXPECT_EQ(hidden_value(form, "act"), "commitNew") << form;

  const std::string shop = "&rid=__NO_KEY__&fid=0&fv=shop1&ov=&fid=2&fv=First+shop&ov=&fid=3&ov=enabled&fv=";
  const std::string refused = post(web, table + "&act=commitNew" + shop + "sometimes");
  EXPECT_EQ(status_line(refused), "HTTP/1.1 200 OK") << refused;
  EXPECT_NE(refused.find("Invalid Value"), std::string::npos) << refused;
  EXPECT_NE(refused.find("setFocusIdValue('fid','3')"), std::string::npos) << refused;
  EXPECT_NE(refused.find("value=\"sometimes\""), std::string::npos) << refused;

  const std::string asked = post(web, table + "&act=commitNew" + shop + "enabled");
  ASSERT_EQ(status_line(asked), "HTTP/1.1 200 OK") << asked;
  EXPECT_NE(asked.find("Create new vSwitch &quot;shop1&quot;?"), std::string::npos) << asked;
  const std::string no = post(web, answered_form(body_of(asked), "no"));
  EXPECT_EQ(status_line(no), "HTTP/1.1 302 Found") << no;
  EXPECT_EQ(cli_vswitches(web).find("shop1"), std::string::npos);
  const std::string yes = post(web, answered_form(body_of(asked), "yes"));
  EXPECT_EQ(status_line(yes), "HTTP/1.1 302 Found") << yes;
  EXPECT_EQ(header_of(yes, "Location"), "/cgi/action?cmd=vSwitch&sid=S5&mr=yes") << yes;

  const std::string modifyForm = body_of(web.get("/cgi/action?" + table + "&act=modify&rid=shop1", admin));
  EXPECT_NE(modifyForm.find("name=\"ov\" value=\"First shop\""), std::string::npos) << modifyForm;
  const std::string changed = post(web, table + "&act=commitModify&rid=shop1&fid=2&fv=Main+shop&ov=First+shop");
  EXPECT_EQ(status_line(changed), "HTTP/1.1 302 Found") << changed;

  const std::string copyForm = body_of(web.get("/cgi/action?" + table + "&act=copy&rid=shop1", admin));
  EXPECT_NE(copyForm.find("value=\"Main shop\""), std::string::npos) << copyForm;
  const std::string copyAsked =
      post(web, table + "&act=commitCopy&rid=__KEY_NA__&fid=0&fv=shop2&ov=&fid=2&fv=Main+shop&ov=");
  EXPECT_NE(copyAsked.find("Create new vSwitch &quot;shop2&quot;?"), std::string::npos) << copyAsked;
  EXPECT_EQ(status_line(post(web, answered_form(body_of(copyAsked), "yes"))), "HTTP/1.1 302 Found");
  const std::string both = cli_vswitches(web);
  EXPECT_NE(both.find("shop1 Main shop\n"), std::string::npos) << both;
  EXPECT_NE(both.find("shop2 Main shop\n"), std::string::npos) << both;

  const std::string removeAsked = post(web, table + "&act=delete&rid=shop2");
  EXPECT_NE(removeAsked.find("Delete vSwitch &quot;shop2&quot;?"), std::string::npos) << removeAsked;
  EXPECT_EQ(status_line(post(web, answered_form(body_of(removeAsked), "yes"))), "HTTP/1.1 302 Found");
  EXPECT_TRUE(eventually([&] { return cli_vswitches(web).find("shop2") == std::string::npos; }, 60))
      << cli_vswitches(web);
  EXPECT_NE(cli_vswitches(web).find("shop1 Main shop\n"), std::string::npos);

  // The logout action's form leaves the table pages for the log-off page.
  const std::string logout = body_of(web.get("/cgi/action?cmd=switchServices+httpd+debug+logout&sid=S5", admin));
  EXPECT_NE(logout.find("<FORM name=\"data\" action=\"/logoff?sid=S5\" method=\"GET\" target=\"_top\""),
            std::string::npos)
      << logout;
  EXPECT_NE(logout.find("value=\"Execute\""), std::string::npos) << logout;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The vSwitch "webshop" the operator makes over telnet and its default
// vRouter, as the query of their pages ("&vs=N&vr=M"), from the menus.
void make_webshop(const WebBox& web, std::string* vSwitchQuery, std::string* vRouterQuery) {
  const std::string admin = "-u op:op-secret-1";
  ASSERT_EQ(telnet_session(web.telnet, "web vswitch webshop"), "OK\n") << web.box.box_log();
  std::smatch vSwitch, vRouter;
  const std::string vSwitches = body_of(web.get("/cgi/menu?act=c-vs", admin));
  ASSERT_TRUE(std::regex_search(vSwitches, vSwitch, std::regex("text=\"webshop\" menu_xml=\"[^\"]*vs=([1-9][0-9]*)")))
      << vSwitches;
  const std::string vRouters = body_of(web.get("/cgi/menu?act=c-vr&vs=" + vSwitch[1].str(), admin));
  ASSERT_TRUE(std::regex_search(vRouters, vRouter, std::regex("vr=([1-9][0-9]*)&amp;rid=default\""))) << vRouters;
  *vSwitchQuery = "&vs=" + vSwitch[1].str();
  *vRouterQuery = "&vr=" + vRouter[1].str();
}

// The system logger's hosts on the web page "event syslog": the one the
// operator set over telnet, one the form adds, the owner's refusal of a
// reserved address shown in the form again; a vRouter's VRRP page, where
// no router is configured, says so.
TEST(WebTablePagesBox, TheSyslogHostsPageListsWhatTheOperatorSetOverTelnetAndAddsAHostThroughItsForm) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const uint16_t hostPort = hw::testing::test_port();
  ASSERT_EQ(telnet_session(web.telnet, "syslog " + std::to_string(hostPort)), "OK\n") << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", table = "cmd=event+syslog&sid=S6";
  const std::string set = std::string("127.0.0.2;") + std::to_string(hostPort);
  const std::string page = body_of(web.get("/cgi/action?" + table, admin));
  EXPECT_EQ(listed_rows(page), std::vector<std::string>{set}) << page;
  EXPECT_EQ(headings(page), (std::vector<std::string>{"Host", "Port", "Slot", "Filter", "Facility"})) << page;

  const std::string added = post(web, table + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=10.9.9.9&ov=&fid=1&fv=514&ov=");
  EXPECT_EQ(status_line(added), "HTTP/1.1 302 Found") << added;
  EXPECT_EQ(listed_rows(body_of(web.get("/cgi/action?" + table, admin))),
            (std::vector<std::string>{"10.9.9.9;514", set}));
  const std::string reserved =
      post(web, table + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=127.0.0.1&ov=&fid=1&fv=514&ov=");
  EXPECT_EQ(status_line(reserved), "HTTP/1.1 200 OK") << reserved;
  EXPECT_NE(reserved.find("127.0.0.1 is a reserved address."), std::string::npos) << reserved;

  // The VRRP routers of a vSwitch's own vRouter.
  std::string vSwitch, vRouter;
  ASSERT_NO_FATAL_FAILURE(make_webshop(web, &vSwitch, &vRouter));
  const std::string vrrp =
      body_of(web.get("/cgi/action?cmd=vSwitch+vRouter+vrrp+interface" + vSwitch + vRouter, admin));
  EXPECT_NE(vrrp.find("No VRRP interfaces configured on this vRouter"), std::string::npos) << vrrp;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The LAGs' page: empty at first, then the LAG the operator creates through
// its form, with its interface once the LAG's process runs.
TEST(WebTablePagesBox, TheLagsPageIsEmptyThenListsTheLagItsFormCreatesWithItsInterface) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", table = "cmd=lag&sid=S7";
  const std::string empty = body_of(web.get("/cgi/action?" + table, admin));
  EXPECT_NE(empty.find("No LAGs in configuration"), std::string::npos) << empty;
  const std::string made = post(web, table + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=lag1&ov=");
  EXPECT_EQ(status_line(made), "HTTP/1.1 302 Found") << made;
  std::string page;
  EXPECT_TRUE(eventually(
      [&] {
        page = body_of(web.get("/cgi/action?" + table, admin));
        return listed_rows(page) == std::vector<std::string>{"lag1"} && page.find(">lag.") != std::string::npos;
      },
      60))
      << page;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The pages of the views over the ports, their IP counters, the management
// port, the port mirrors, the LAG members, the logger's settings, counts and
// hosts, the parsed documents, the named-index store, the dynamic NAT
// counters and a vRouter's IP layer: each shows its own headings or rows, or
// its table's empty text, and no error.
TEST(WebTablePagesBox, TheViewsOverTheirOwnersTablesShowTheirRowsAndHeadings) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";
  std::string inVSwitch, vRouter;
  ASSERT_NO_FATAL_FAILURE(make_webshop(web, &inVSwitch, &vRouter));
  const std::string inVRouter = inVSwitch + vRouter;

  struct Shown {
    std::string query;                  // after "cmd="
    std::vector<std::string> headings;  // the page's column headings, when given
    std::vector<std::string> texts;     // what else the page shows
  };
  const std::vector<std::string> ports = {"Port",
                                          "IfIndex",
                                          "Type",
                                          "Oper Status",
                                          "Mode",
                                          "Speed",
                                          "Duplex",
                                          "Jumbo Frames",
                                          "MAC Address",
                                          "Advertised Speed",
                                          "Advertised Duplex",
                                          "Default VLAN",
                                          "Autonegotiation",
                                          "Negotiated Duplex",
                                          "Negotiated Speed",
                                          "Link",
                                          "LAG",
                                          "LAG Default VLAN",
                                          "LAG Jumbo Frames"};
  const std::vector<Shown> pages = {
      {"port", ports, {}},
      {"port&show=verbose", ports, {}},
      {"port+ipStatistics",
       {"Port", "Octets In", "Unicast In", "Broadcast In", "Octets Out", "Unicast Out", "Broadcast Out"},
       {}},
      {"ethMgmt", {}, {"&nbsp;Admin MAC Address<", "&nbsp;Alignment Errors<"}},
      {"port+mirror", {}, {"There are no port mirrors available to display"}},
      {"lag+interface", {}, {"No LAG interface configuration available"}},
      {"event+summary", {}, {"&nbsp;File Log Name<", ">eventlog.txt<", "&nbsp;Informational<"}},
      {"vSwitch+event+summary" + inVSwitch, {}, {"&nbsp;Total<", "&nbsp;Debug<"}},
      {"vSwitch+event+debug+count" + inVSwitch, {"Event Id", "vRouter", "Count"}, {}},
      {"vSwitch+event+log" + inVSwitch, {"Id", "Date", "Level", "Subsystem", "Message", "Module", "Pid"}, {}},
      {"event+debug+syslog", {}, {"No syslog hosts are currently configured."}},
      {"debug+metadata+ntclist", {"KTCName", "Revision", "LoadMod"}, {">ether.ktc<"}},
      {"debug+metadata+namedIndex", {"TableId", "ID", "Name"}, {">tableproperties<"}},
      {"vSwitch+loadBalance+outboundNat+dynamic+statistics" + inVSwitch,
       {},
       {"There are currently no dynamic NAT configurations"}},
      {"vSwitch+vRouter+ip" + inVRouter, {}, {"&nbsp;TTL<", ">64<", "&nbsp;Echo Responder State<"}},
      {"vSwitch+vRouter+ip&show=statistics" + inVRouter, {}, {"&nbsp;inReceives<", "&nbsp;pingOfDeath<"}},
  };
  for (const Shown& shown : pages) {
    SCOPED_TRACE(shown.query);
    const std::string answer = web.get("/cgi/action?cmd=" + shown.query + "&sid=S9", admin);
    ASSERT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
    const std::string page = body_of(answer);
    if (!shown.headings.empty()) {
      EXPECT_EQ(headings(page), shown.headings) << page;
    }
    for (const std::string& text : shown.texts) EXPECT_NE(page.find(text), std::string::npos) << text << '\n' << page;
    EXPECT_EQ(page.find("Error:"), std::string::npos) << page;
  }
  EXPECT_EQ(web.box.stop(30), 0);
}

// The IP interfaces of the management vRouter on their web page: the IP
// layer's interface over the management port with its interface's settings
// and state; a description the page's form gives it is the interface's, as
// the vRouter's interface page shows it too. An inband port the form stacks
// under the IP layer is listed beside it until the form removes it. A
// vRouter without interfaces says so.
TEST(WebTablePagesBox, TheIpInterfacesPageListsTheManagementPortsInterfaceWhoseDescriptionItsFormChanges) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", table = "cmd=vSwitch+vRouter+ip+interface&sid=S10";
  std::string page;
  // The IP layer stacks itself on the management port once strata started.
  ASSERT_TRUE(eventually(
      [&] {
        page = body_of(web.get("/cgi/action?" + table, admin));
        return listed_rows(page) == std::vector<std::string>{"ethMgmt.1"};
      },
      100))
      << page;
  EXPECT_EQ(headings(page),
            (std::vector<std::string>{"Interface", "IP Interface", "Admin State", "Oper Status", "MTU", "Description"}))
      << page;
  EXPECT_NE(page.find(">ip."), std::string::npos) << page;
  const std::string verbose = body_of(web.get("/cgi/action?" + table + "&show=verbose", admin));
  EXPECT_EQ(headings(verbose),
            (std::vector<std::string>{"Interface", "Admin State", "Event Filter", "Link Traps", "Oper Status",
                                      "Last Change", "MTU", "IP Interface", "Physical Address", "Speed", "Packet Trace",
                                      "Description", "IfIndex"}))
      << verbose;
  EXPECT_EQ(verbose.find("Error:"), std::string::npos) << verbose;

  const std::string changed = post(web, table + "&act=commitModify&rid=ethMgmt.1&fid=11&fv=uplink&ov=");
  EXPECT_EQ(status_line(changed), "HTTP/1.1 302 Found") << changed;
  EXPECT_NE(body_of(web.get("/cgi/action?" + table, admin)).find(">uplink<"), std::string::npos);
  const std::string interfaces = body_of(web.get("/cgi/action?cmd=vSwitch+vRouter+interfaces&sid=S10", admin));
  EXPECT_NE(interfaces.find(">uplink<"), std::string::npos) << interfaces;

  // An inband port stacked under the management vRouter's IP layer through
  // the form, then removed through it.
  const std::vector<std::string> ports = listed_rows(body_of(web.get("/cgi/action?cmd=port&sid=S10", admin)));
  ASSERT_FALSE(ports.empty());
  const std::string added = post(web, table + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=" + ports[0] + "&ov=");
  EXPECT_EQ(status_line(added), "HTTP/1.1 302 Found") << added;
  EXPECT_TRUE(eventually(
      [&] {
        page = body_of(web.get("/cgi/action?" + table, admin));
        return listed_rows(page) == std::vector<std::string>{"ethMgmt.1", ports[0]};
      },
      60))
      << page;
  const std::string removed = post(web, table + "&act=delete&rid=" + ports[0]);
  EXPECT_EQ(status_line(removed), "HTTP/1.1 302 Found") << removed;
  EXPECT_TRUE(eventually(
      [&] {
        page = body_of(web.get("/cgi/action?" + table, admin));
        return listed_rows(page) == std::vector<std::string>{"ethMgmt.1"};
      },
      60))
      << page;

  std::string inVSwitch, vRouter;
  ASSERT_NO_FATAL_FAILURE(make_webshop(web, &inVSwitch, &vRouter));
  const std::string none = body_of(web.get("/cgi/action?" + table + inVSwitch + vRouter, admin));
  EXPECT_NE(none.find("No IP interfaces are configured on this vRouter"), std::string::npos) << none;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The settings of two views over their owners' rows changed through their
// forms: a vRouter's TTL (the IP layer's configuration) and the size of the
// event log's file (the logger's configuration) are on their pages after
// the change; a size below the logger's range is refused with the range.
TEST(WebTablePagesBox, TheIpLayersAndTheEventLogsSettingsChangeThroughTheirForms) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";
  std::string inVSwitch, vRouter;
  ASSERT_NO_FATAL_FAILURE(make_webshop(web, &inVSwitch, &vRouter));
  const std::string ip = "cmd=vSwitch+vRouter+ip&sid=S11" + inVSwitch + vRouter;
  const std::string form = body_of(web.get("/cgi/action?" + ip + "&act=modify&rid=__KEY_NA__", admin));
  EXPECT_NE(form.find("name=\"ov\" value=\"64\""), std::string::npos) << form;
  const std::string ttl = post(web, ip + "&act=commitModify&rid=__KEY_NA__&fid=1&fv=32&ov=64");
  EXPECT_EQ(status_line(ttl), "HTTP/1.1 302 Found") << ttl;
  const std::string shown = body_of(web.get("/cgi/action?" + ip, admin));
  EXPECT_NE(shown.find(">32<"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(">64<"), std::string::npos) << shown;

  const std::string events = "cmd=event+summary&sid=S11";
  const std::string size = post(web, events + "&act=commitModify&rid=__KEY_NA__&fid=0&fv=70000&ov=65536");
  EXPECT_EQ(status_line(size), "HTTP/1.1 302 Found") << size;
  EXPECT_NE(body_of(web.get("/cgi/action?" + events, admin)).find(">70000<"), std::string::npos);
  const std::string small = post(web, events + "&act=commitModify&rid=__KEY_NA__&fid=0&fv=100&ov=70000");
  EXPECT_EQ(status_line(small), "HTTP/1.1 200 OK") << small;
  EXPECT_NE(small.find("16384"), std::string::npos) << small;
  EXPECT_NE(body_of(web.get("/cgi/action?" + events, admin)).find(">70000<"), std::string::npos);
  EXPECT_EQ(web.box.stop(30), 0);
}

// Rows made through two views' forms: a port mirror (the port's mirror
// configuration and its state) and a LAG's member port (the member's
// stacking with its interface's settings), each then listed on its page.
TEST(WebTablePagesBox, APortMirrorAndALagMemberAreMadeThroughTheirViewsForms) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";
  const std::vector<std::string> ports = listed_rows(body_of(web.get("/cgi/action?cmd=port&sid=S12", admin)));
  ASSERT_GE(ports.size(), 3u);
  const std::string mirrors = "cmd=port+mirror&sid=S12";
  const std::string mirrored =
      post(web, mirrors + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=" + ports[0] + "&ov=&fid=1&fv=" + ports[1] + "&ov=");
  EXPECT_EQ(status_line(mirrored), "HTTP/1.1 302 Found") << mirrored;
  const std::string mirrorPage = body_of(web.get("/cgi/action?" + mirrors, admin));
  EXPECT_EQ(listed_rows(mirrorPage), std::vector<std::string>{ports[0]}) << mirrorPage;
  EXPECT_NE(mirrorPage.find(">" + ports[1] + "<"), std::string::npos) << mirrorPage;

  const std::string lags = "cmd=lag&sid=S12", members = "cmd=lag+interface&sid=S12";
  EXPECT_EQ(status_line(post(web, lags + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=lag1&ov=")), "HTTP/1.1 302 Found");
  const std::string joined =
      post(web, members + "&act=commitNew&rid=__NO_KEY__&fid=0&fv=lag1&ov=&fid=1&fv=" + ports[2] + "&ov=");
  EXPECT_EQ(status_line(joined), "HTTP/1.1 302 Found") << joined;
  std::string memberPage;
  EXPECT_TRUE(eventually(
      [&] {
        memberPage = body_of(web.get("/cgi/action?" + members, admin));
        return listed_rows(memberPage) == std::vector<std::string>{"lag1;" + ports[2]};
      },
      60))
      << memberPage;
  EXPECT_EQ(web.box.stop(30), 0);
}

// A line of the list of web commands: the command, whether it is an action
// (no views) and whether its unit is still to come ("pending").
struct WebCommandLine {
  std::string command;
  bool action, pending;
};

std::vector<WebCommandLine> web_commands() {
  std::vector<WebCommandLine> commands;
  std::istringstream list(read_text(WEB_COMMANDS_LIST));
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    for (size_t at = 0;; ++at) {
      const size_t tab = line.find('\t', at);
      columns.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab;
    }
    commands.push_back({columns.at(1), columns.at(4) == "none", columns.back() == "pending"});
  }
  return commands;
}

// The command as a query value: blanks as "+", the rest but letters and
// digits percent-encoded.
std::string query_value(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string value;
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      value += char(c);
    } else if (c == ' ') {
      value += '+';
    } else {
      value += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return value;
}

// The answers of one curl run over `paths`, in their order: each its status
// code and body (curl's write-out marks where one ends).
std::vector<std::pair<std::string, std::string>> answers_of(const WebBox& web, const std::vector<std::string>& paths,
                                                            const std::string& user) {
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("web_box_commands_" + std::to_string(getpid()) + ".curl");
  const std::string mark = "\n=== web command answered ";
  {
    std::ofstream out(config);
    out << "silent\nmax-time = 60\nuser = \"" << user << "\"\nwrite-out = \""
        << "\\n=== web command answered "
        << "%{http_code} ===\\n\"\n";
    for (const std::string& path : paths) out << "url = \"http://127.0.0.1:" << web.http << path << "\"\n";
  }
  const std::string all = output_of("curl --config " + config.string());
  std::filesystem::remove(config);
  std::vector<std::pair<std::string, std::string>> answers;
  for (size_t from = 0, at; (at = all.find(mark, from)) != std::string::npos; from = all.find('\n', at + 1) + 1)
    answers.emplace_back(all.substr(at + mark.size(), 3), all.substr(from, at - from));
  return answers;
}

// Every web command of the list through the running box, as the system
// administrator: each answers a page that lxml's HTML parser reads without
// a fault, and portico lives on. A vSwitch's command is asked of a vSwitch
// the operator made (the system vSwitch has no load balancing). An action
// answers the form of its parameters; until the pending units are built,
// those answer "Command not found".
TEST(WebTablePagesBox, EveryWebCommandAnswersAPageAndTheOnesStillToComeCommandNotFound) {
  const std::vector<WebCommandLine> commands = web_commands();
  ASSERT_GT(commands.size(), 250u);
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const pid_t portico = web.box.module_pid("portico");
  ASSERT_GT(portico, 0);
  ASSERT_EQ(telnet_session(web.telnet, "web vswitch webshop"), "OK\n") << web.box.box_log();
  std::smatch listed;
  const std::string vSwitches = body_of(web.get("/cgi/menu?act=c-vs", "-u op:op-secret-1"));
  ASSERT_TRUE(std::regex_search(vSwitches, listed, std::regex("text=\"webshop\" menu_xml=\"[^\"]*vs=([1-9][0-9]*)")))
      << vSwitches;

  std::vector<std::string> paths;
  for (const WebCommandLine& line : commands) {
    const bool inVSwitch = line.command.starts_with("vSwitch ");
    paths.push_back("/cgi/action?cmd=" + query_value(line.command) + (inVSwitch ? "&vs=" + listed[1].str() : "") +
                    "&sid=S4");
  }
  const auto answers = answers_of(web, paths, "op:op-secret-1");
  ASSERT_EQ(answers.size(), commands.size());
  const std::filesystem::path pages =
      std::filesystem::temp_directory_path() / ("web_box_pages_" + std::to_string(getpid()));
  std::filesystem::create_directories(pages);
  std::string files;
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i].command);
    const auto& [status, page] = answers[i];
    EXPECT_EQ(status, "200") << page;
    EXPECT_TRUE(page.ends_with("</HTML>\n")) << page;
    EXPECT_EQ(page.find("<P>Error: Command not found</P>") != std::string::npos, commands[i].pending) << page;
    if (commands[i].action && !commands[i].pending) {
      EXPECT_NE(page.find("<INPUT type=\"hidden\" name=\"act\" value=\"commitNew\">"), std::string::npos) << page;
    }
    const std::filesystem::path file = pages / (query_value(commands[i].command) + ".html");
    std::ofstream(file, std::ios::binary) << page;
    files += " '" + file.string() + "'";
  }
  // Each page is HTML that lxml reads without a fault.
  EXPECT_EQ(output_of("/usr/bin/python3 " HTML_PAGES_CHECK + files + " 2>&1"), "");
  std::filesystem::remove_all(pages);
  EXPECT_EQ(web.box.module_pid("portico"), portico) << web.box.box_log();
  EXPECT_EQ(web.box.stop(30), 0);
}

TEST(WebTlsBox, TheKeyPairTheOperatorMakesAtTheKeyManagerIsTheHttpsServersKeyForTls12And13OnlyAndFollowsThePair) {
  WebBox web;
  ASSERT_NE(web.https, 0);
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string site = "https://127.0.0.1:" + std::to_string(web.https);
  // No key named yet: HTTPS completes no handshake.
  EXPECT_EQ(output_of("curl -s -k -m 20 -o /dev/null -w '%{http_code}' " + site + "/default.htm"), "000");

  const std::string certificateFile = (web.box.root() / "webKey.pem").string();
  ASSERT_EQ(telnet_session(web.telnet, "web tls " + certificateFile), "OK\n") << web.box.box_log();
  const std::string certificate = read_text(certificateFile);
  ASSERT_NE(certificate.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(version);
    const std::string shown = web.handshake(version);
    EXPECT_NE(shown.find(certificate), std::string::npos) << shown;
    EXPECT_NE(shown.find("CN = web.example.com"), std::string::npos) << shown;
  }
  for (const char* version : {"-tls1", "-tls1_1"}) {
    SCOPED_TRACE(version);
    const std::string shown = web.handshake(std::string(version) + " -cipher DEFAULT@SECLEVEL=0");
    EXPECT_EQ(shown.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << shown;
  }
  // curl trusts the key manager's certificate for its name and logs in.
  const std::string resolve = "--resolve web.example.com:" + std::to_string(web.https) + ":127.0.0.1 --cacert " +
                              certificateFile + " -u op:op-secret-1 ";
  const std::string menu =
      output_of("curl -s -i -m 20 " + resolve + "'https://web.example.com:" + std::to_string(web.https) +
                "/cgi/menu?act=nav-sys'");
  EXPECT_EQ(status_line(menu), "HTTP/1.1 200 OK") << menu;
  EXPECT_NE(body_of(menu).find("<menu context=\"System\">"), std::string::npos) << menu;

  // The operator names a pair without a certificate, then has the key
  // manager certify it: the server installs the pair as it changes.
  const std::string remadeFile = (web.box.root() / "laterKey.pem").string();
  ASSERT_EQ(telnet_session(web.telnet, "web tlslater " + remadeFile), "OK\n") << web.box.box_log();
  const std::string remade = read_text(remadeFile);
  ASSERT_NE(remade.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  ASSERT_NE(remade, certificate);
  const std::string shown = web.handshake("-tls1_2");
  EXPECT_NE(shown.find(remade), std::string::npos) << shown;
  EXPECT_EQ(web.box.stop(30), 0);
}

// Whether Debian's chromium, its driver and python3-selenium are there.
bool have_chromium() {
  return output_of(
             "/usr/bin/python3 -c 'import selenium' && command -v chromium chromedriver >/dev/null && echo yes") ==
         "yes\n";
}
constexpr const char* kNoChromium =
    "chromium, chromium-driver or python3-selenium is not installed (tools/setup installs them)";

TEST(WebBrowserBox, ChromiumLoadsThePagesOverHttpAndHttpsReachesTheMenuOfItsSessionAndAnotherSitesFormIsRefused) {
  if (!have_chromium()) GTEST_SKIP() << kNoChromium;
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string certificateFile = (web.box.root() / "webKey.pem").string();
  ASSERT_EQ(telnet_session(web.telnet, "web tls " + certificateFile), "OK\n") << web.box.box_log();
  EXPECT_EQ(output_of("/usr/bin/python3 " BROWSER_SESSION " " + std::to_string(web.http) + " " +
                      std::to_string(web.https) + " op op-secret-1"),
            "OK\n")
      << web.box.box_log();
  EXPECT_EQ(web.box.stop(30), 0);
}

// The table pages in chromium: the box's management tables paged with the
// bar's buttons, their pictures and scripts whole; two users' web sessions
// ticked and deleted, which lands on the sessions page without them.
TEST(WebPagesBrowserBox, ChromiumPagesATableByItsButtonsBackAndForthAndDeletesTwoTickedSessions) {
  if (!have_chromium()) GTEST_SKIP() << kNoChromium;
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  for (const char* user : {"ann", "bob"}) {
    EXPECT_NE(
        output_of(std::string("printf 'pw-of-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root ") +
                  web.box.root().string() + " --create --stdin " + user + " systemOperator")
            .find("set\n"),
        std::string::npos);
    EXPECT_EQ(status_line(web.get("/cgi/menu?act=nav-sys", std::string("-u ") + user + ":pw-of-1")), "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(output_of("/usr/bin/python3 " TABLE_PAGES_BROWSER " " + std::to_string(web.http) +
                      " op op-secret-1 'debug metadata tables' 'switchServices httpd sessions' ann bob"),
            "OK\n")
      << web.box.box_log();
  EXPECT_EQ(web.box.stop(30), 0);
}

// The table pages' forms in chromium: a vSwitch made through the create
// form, the owner's question answered "no", then "yes"; its modify page's
// controls, a description the owner refuses shown in red beside its
// control, then one it takes. The CLI's show lists what the forms did.
TEST(WebPagesBrowserBox, ChromiumAnswersAQuestionNoThenYesAndAModifyTheOwnerRefusesComesBackInRed) {
  if (!have_chromium()) GTEST_SKIP() << kNoChromium;
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  EXPECT_EQ(output_of("/usr/bin/python3 " TABLE_FORMS_BROWSER " " + std::to_string(web.http) + " op op-secret-1"),
            "OK\n")
      << web.box.box_log();
  EXPECT_NE(cli_vswitches(web).find("shop1 Main shop\n"), std::string::npos) << cli_vswitches(web);
  EXPECT_EQ(web.box.stop(30), 0);
}

// What lb_telnet.py prints of typing `lines` as op over telnet.
std::string typed_over_telnet(const WebBox& web, const std::string& lines) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("web_box_lb_" + std::to_string(getpid()) + ".txt");
  std::ofstream(file) << lines;
  std::string typed =
      output_of("python3 " LB_TELNET " " + std::to_string(web.telnet) + " op op-secret-1 " + file.string());
  std::filesystem::remove(file);
  return typed;
}

// The load-balancing pages over what the operator made over telnet (as an
// operator types it, lb_telnet.py): a vSwitch with a layer-4 virtual
// service; the overview counts it and links to the list, which shows it.
TEST(VsPagesBox, TheOverviewCountsAVirtualServiceTheOperatorMadeOverTelnetAndTheListShowsIt) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string typed =
      typed_over_telnet(web,
                        "enable\nconfigure\nvSwitch new lbweb\nvSwitch lbweb\n"
                        "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100\n"
                        "loadBalance host new h1 ipAddress 10.77.0.1\n"
                        "loadBalance realService new rs1 hostName h1 port 8080\n"
                        "loadBalance serviceGroup new sg1 loadBalanceType roundRobin "
                        "cfgRealServices {rs1}\n"
                        "loadBalance virtualService new l4web appServiceType L4FULCRUM "
                        "ipAddress 10.77.0.10 port 80 serviceGroupName sg1 vRouter lbweb:default\n");
  ASSERT_TRUE(typed.ends_with("@@ end\n")) << typed;
  ASSERT_EQ(typed.find("rror"), std::string::npos) << typed;

  const std::string admin = "-u op:op-secret-1";
  std::smatch row;
  const std::regex counted(
      "<TR><TD bgcolor=\"#FFFFFF\">lbweb</TD>\n"
      "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A "
      "href=\"/cgi/vs\\?cmd=list&amp;vs=([1-9][0-9]*)&amp;sid=S5\">1</A></TD>");
  std::string overview;
  // The vSwitch's corral counts its service once it has taken it.
  EXPECT_TRUE(eventually(
      [&] {
        overview = body_of(web.get("/cgi/vs?cmd=summary&sid=S5", admin));
        return std::regex_search(overview, row, counted);
      },
      60))
      << overview;
  ASSERT_FALSE(row.empty()) << overview;
  const std::string list = body_of(web.get("/cgi/vs?cmd=list&vs=" + row[1].str() + "&sid=S5", admin));
  EXPECT_NE(list.find(">l4web<"), std::string::npos) << list;
  EXPECT_NE(list.find(">L4FULCRUM<"), std::string::npos) << list;
  EXPECT_NE(list.find(">10.77.0.10<"), std::string::npos) << list;
  EXPECT_TRUE(list.ends_with("</DIV>\n</FORM>\n</BODY>\n</HTML>\n")) << list;
  EXPECT_EQ(web.box.stop(30), 0);
}

// A vSwitch the operator made over telnet (lb_telnet.py) with a host, a
// service group and a request policy in it; its number, as the vSwitch
// list names it.
std::string wizard_vswitch(WebBox& web) {
  const std::string typed =
      typed_over_telnet(web,
                        "enable\nconfigure\nvSwitch new vswiz\nvSwitch vswiz\n"
                        "resource serviceBandwidth new functionCard1 absoluteMaxPercent 100\n"
                        "loadBalance host new h0 ipAddress 10.78.0.1\n"
                        "loadBalance realService new rs1 hostName h0 port 8080\n"
                        "loadBalance serviceGroup new sg1 loadBalanceType roundRobin cfgRealServices {rs1}\n"
                        "loadBalance objectRule new gets predicate {METHOD is GET}\n"
                        "loadBalance requestPolicy new qp1 action forward objectRule gets serviceGroupName sg1\n");
  EXPECT_TRUE(typed.ends_with("@@ end\n")) << typed;
  EXPECT_EQ(typed.find("rror"), std::string::npos) << typed;
  std::smatch listed;
  const std::string vSwitches = body_of(web.get("/cgi/menu?act=c-vs", "-u op:op-secret-1"));
  if (!std::regex_search(vSwitches, listed, std::regex("text=\"vswiz\" menu_xml=\"[^\"]*vs=([1-9][0-9]*)"))) return "";
  return listed[1].str();
}

// The virtual service wizard's round as its movie drives it, with curl,
// against the corral of a vSwitch the operator made over telnet: the host
// made at the command line reads back through the wizard's view; a host
// and an HTTP service added, listed, modified and deleted through
// "/cgi/xml", each answered for the movie, the owner's refusal of a second
// service on the same address with its text; the rows read back through
// the broker on the table pages.
TEST(XmlFeedsBox, CurlDrivesAWizardRoundAgainstTheCorralOfAVSwitchTheOperatorMade) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string vs = wizard_vswitch(web);
  ASSERT_FALSE(vs.empty()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1";
  auto xml = [&](const std::string& query) {
    return body_of(web.get("/cgi/xml?vs=" + vs + "&sid=S6&" + query, admin));
  };
  auto page = [&](const std::string& command) {
    return body_of(web.get("/cgi/action?cmd=" + command + "&vs=" + vs + "&sid=S6", admin));
  };

  // The command line's host, once the vSwitch's corral has taken it.
  std::string h0;
  EXPECT_TRUE(eventually(
      [&] {
        h0 = xml("act=vswGet&cmd=www_vsw_host&rid=h0");
        return h0.find("<row id=\"h0\">") != std::string::npos;
      },
      60))
      << h0;
  EXPECT_NE(h0.find("<row id=\"h0\">\n            <field name=\"name\" value=\"h0\"/>\n"
                    "            <field name=\"IPaddress\" value=\"10.78.0.1\"/>\n"
                    "            <field name=\"description\" value=\"\"/>\n        </row>"),
            std::string::npos)
      << h0;
  EXPECT_EQ(xmllint_errors(h0, "table.rng"), "") << h0;

  EXPECT_EQ(xml("act=vswAdd&cmd=www_vsw_host&rid=__NO_KEY__&fid=0&fv=h1&fid=1&fv=10.78.0.2&fid=2&fv=rack+1"),
            "result=success");
  const std::string service =
      "cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web1&fid=1&fv=10.78.0.10&fid=2&fv=HTTP&fid=3&fv=qp1"
      "&fid=5&fv=vswiz%3Adefault&fid=9&fv=80";
  EXPECT_EQ(xml("act=vswAdd&" + service), "result=success") << web.box.box_log();
  EXPECT_EQ(xml("act=vswAdd&" + service), "result=success") << "the same values again: nothing to write";
  const std::string listed = xml("act=vswGet&cmd=www_vsw_virtSvc");
  EXPECT_NE(listed.find("<row id=\"web1\">"), std::string::npos) << listed;
  EXPECT_NE(listed.find("<field name=\"IPaddress\" value=\"10.78.0.10\"/>"), std::string::npos) << listed;
  EXPECT_EQ(xmllint_errors(listed, "table.rng"), "") << listed;
  EXPECT_EQ(xml("act=vswModify&cmd=www_vsw_virtSvc&rid=web1&fid=6&fv=the+shop"), "result=success");
  // corral's own refusal, with its text as the movie reads it.
  const std::string twice =
      xml("act=vswAdd&cmd=www_vsw_virtSvc&rid=__NO_KEY__&fid=0&fv=web2&fid=1&fv=10.78.0.10"
          "&fid=2&fv=HTTP&fid=3&fv=qp1&fid=5&fv=vswiz%3Adefault&fid=9&fv=80");
  EXPECT_EQ(twice,
            "result=failure&msg=Cannot+configure+two+Virtual+Services+with+the+same+VIP,+port,+protocol,+and+vRouter.");

  // Through the broker, on the table pages.
  const std::string services = page("vSwitch+loadBalance+virtualService");
  EXPECT_NE(services.find(">web1<"), std::string::npos) << services;
  EXPECT_NE(services.find("the shop"), std::string::npos) << services;
  EXPECT_EQ(services.find(">web2<"), std::string::npos) << services;
  std::string hosts = page("vSwitch+loadBalance+host");
  EXPECT_NE(hosts.find("10.78.0.2"), std::string::npos) << hosts;

  EXPECT_EQ(xml("act=vswDelete&cmd=www_vsw_virtSvc&rid=web1"), "result=success");
  EXPECT_EQ(xml("act=vswDelete&cmd=www_vsw_host&rid=h1"), "result=success");
  EXPECT_EQ(xml("act=vswDelete&cmd=www_vsw_host&rid=h1"), "result=success") << "a missing row";
  EXPECT_EQ(page("vSwitch+loadBalance+virtualService").find(">web1<"), std::string::npos);
  hosts = page("vSwitch+loadBalance+host");
  EXPECT_EQ(hosts.find("10.78.0.2"), std::string::npos) << hosts;
  EXPECT_NE(hosts.find("10.78.0.1"), std::string::npos) << hosts;
  EXPECT_EQ(web.box.stop(30), 0);
}

// The wizard's and the rule editor's movie pages in chromium, and the
// wizard's delete of a host posted from a page of another origin, which the
// server refuses: the host is still there.
TEST(WizardBrowserBox, ChromiumLoadsBothMoviesPagesAndAnotherSitesDeleteLeavesTheRow) {
  if (!have_chromium()) GTEST_SKIP() << kNoChromium;
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string vs = wizard_vswitch(web);
  ASSERT_FALSE(vs.empty()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", host = "/cgi/xml?act=vswGet&cmd=www_vsw_host&rid=h0&sid=S8&vs=" + vs;
  ASSERT_TRUE(
      eventually([&] { return body_of(web.get(host, admin)).find("<row id=\"h0\">") != std::string::npos; }, 60));
  EXPECT_EQ(
      output_of("/usr/bin/python3 " WIZARD_BROWSER " " + std::to_string(web.http) + " op op-secret-1 " + vs + " h0"),
      "OK\n")
      << web.box.box_log();
  EXPECT_NE(body_of(web.get(host, admin)).find("<row id=\"h0\">"), std::string::npos);
  EXPECT_EQ(web.box.stop(30), 0);
}

}  // namespace

// The value a down-layout show page gives the counter `heading`, and the
// actual value behind it when the session cleared it (else the same); 0 and
// 0 when the page has no such row.
struct ShownCounter {
  unsigned long shown = 0, actual = 0;
  bool cleared = false;
};
ShownCounter shown_counter(const std::string& page, const std::string& heading) {
  const std::regex row("&nbsp;" + heading +
                       "</A></FONT></TH><TD align=\"right\" bgcolor=\"#FFFFFF\">(?:<FONT color=\"#666699\"><A "
                       "title=\"Stat has been cleared. Actual Value: ([0-9]+)\">)?([0-9]+)<");
  std::smatch match;
  ShownCounter counter;
  if (!std::regex_search(page, match, row)) return counter;
  counter.shown = std::stoul(match[2].str());
  counter.cleared = match[1].matched;
  counter.actual = counter.cleared ? std::stoul(match[1].str()) : counter.shown;
  return counter;
}

// The web server's own page, its stored configuration and its counters:
// curl clears the bytes it received and sent for its login session through
// the clear form; that session's show page counts from the clear, the
// cleared values' actual counts in their titles, and the CLI's show over
// telnet still counts every byte.
TEST(WebTablePagesBox, CurlClearsTheWebServersByteCountsForItsSessionWhileTheCliCountsThemAll) {
  WebBox web;
  ASSERT_TRUE(web.enabled()) << web.box.box_log();
  const std::string admin = "-u op:op-secret-1", sid = session_id(web);
  const std::string table = "cmd=switchServices+httpd&sid=" + sid, show = "/cgi/action?" + table;
  const std::string before = body_of(web.get(show, admin));
  EXPECT_NE(before.find("&nbsp;Administrative State</A></FONT></TH><TD align=\"right\" bgcolor=\"#FFFFFF\">enabled<"),
            std::string::npos)
      << "the stored row, as the CLI shows it\n"
      << before;
  const ShownCounter sentBefore = shown_counter(before, "Bytes Sent");
  ASSERT_GT(sentBefore.shown, 0u) << before;
  EXPECT_FALSE(sentBefore.cleared) << before;

  const std::string form = body_of(web.get(show + "&act=clear", admin));
  EXPECT_EQ(hidden_value(form, "rid"), "__NO_KEY__") << form;
  for (const char* counter : {"8", "9", "10"})
    EXPECT_NE(form.find("name=\"fid\" value=\"" + std::string(counter) + "\""), std::string::npos) << form;
  const std::string commit = post(web, table + "&act=commitClear&rid=__NO_KEY__&fid=8&fid=9");
  EXPECT_EQ(status_line(commit), "HTTP/1.1 302 Found") << commit;
  EXPECT_EQ(header_of(commit, "Location"), show) << commit;

  const std::string after = body_of(web.get(show, admin));
  const ShownCounter sent = shown_counter(after, "Bytes Sent");
  ASSERT_TRUE(sent.cleared) << after;
  EXPECT_LT(sent.shown, sent.actual) << after;
  EXPECT_GE(sent.actual - sent.shown, sentBefore.shown) << "the baseline is at least what the page showed\n" << after;
  EXPECT_TRUE(shown_counter(after, "Bytes Received").cleared) << after;
  EXPECT_FALSE(shown_counter(after, "Total Sessions").cleared) << "not chosen\n" << after;

  const std::string cli = telnet_session(web.telnet, "web show 'switchServices httpd'");
  std::smatch counted;
  ASSERT_TRUE(std::regex_search(cli, counted, std::regex("Bytes Sent: +([0-9]+)\n"))) << cli;
  EXPECT_GE(std::stoul(counted[1].str()), sent.actual) << cli;
  EXPECT_EQ(web.box.stop(30), 0);
}
