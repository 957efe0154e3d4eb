// curl's logins and pages through www and the real request processes
// (cairn/webbroker): the profile check of the management side, and each
// page request reaching the CGI dispatch, whose generators here are the
// test's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "allegro/www_events.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "cairn/webbroker/web_request.h"
#include "loadmod/heap/heap.h"
#include "ose/ose.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

char* on_heap(const std::string& text) {
  auto* copy = static_cast<char*>(loadmod::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// "/cgi/menu": who asked, as what and where; "/cgi/help": a redirect.
char* menu(cairn::wwwCommon* request, cairn::HttpResponse* response) {
  *response = cairn::kResponsePage;
  return on_heap(std::string("menu for ") + request->user + " as " + request->profile + " in vSwitch " +
                 std::to_string(request->vSwitchNumber) + " over " + std::to_string(request->sessionType));
}
char* help(cairn::wwwCommon*, cairn::HttpResponse* response) {
  *response = cairn::kResponseRedirect;
  return on_heap("/help/index.html");
}

class WebRequestCurl : public WwwTest {
 protected:
  void SetUp() override {
    accounts_ = {{"admin", "pw"},
                 {"tenant", "pw3", "vSwitchAdmin", 3},
                 {"sysop3", "pw4", "systemOperator", 3},
                 {"nowhere", "pw5", "vSwitchOperator", 255}};
    request_task_ = cairn::WebReqTask;
    profile_check_ = cairn::tqValidProfile;
    cairn::wbCgiGenerators = {};
    cairn::wbCgiGenerators.menu = menu;
    cairn::wbCgiGenerators.help = help;
  }
  void TearDown() override { cairn::wbCgiGenerators = {}; }

  std::string status_of(const std::string& answer) const { return answer.substr(0, answer.find('\r')); }
  std::string body_of(const std::string& answer) const {
    const size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
  }
};

TEST_F(WebRequestCurl, ALoginOfABuiltInProfileGetsItsPagesFromTheDispatchAndOthersAreRefused) {
  serving([&] {
    const std::string page = http("/cgi/menu?a=1 -u admin:pw");
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 OK") << page;
    EXPECT_EQ(body_of(page), "menu for admin as systemAdmin in vSwitch 0 over 1");
    const std::string tenant = http("/cgi/menu?a=1 -u tenant:pw3");
    EXPECT_EQ(body_of(tenant), "menu for tenant as vSwitchAdmin in vSwitch 3 over 1") << tenant;
    const std::string redirect = http("/cgi/help?cmd=x -u admin:pw");
    EXPECT_EQ(status_of(redirect).substr(0, 11), "HTTP/1.1 30") << redirect;
    EXPECT_NE(redirect.find("\r\nLocation: "), std::string::npos) << redirect;
    EXPECT_NE(redirect.find("/help/index.html\r\n"), std::string::npos) << redirect;
    // The table pages are not among this test's generators: an unknown URL.
    EXPECT_EQ(status_of(http("/cgi/action?cmd=x -u admin:pw")), "HTTP/1.1 404 Not Found");
    // A system profile outside vSwitch 0 and a user of vSwitch 255 may not
    // log in; their accounting records why.
    EXPECT_EQ(status_of(http("/cgi/menu?a=1 -u sysop3:pw4")), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(status_of(http("/cgi/menu?a=1 -u nowhere:pw5")), "HTTP/1.1 401 Unauthorized");
    std::string stops;
    for (const std::string& line : auth_lines())
      if (line.find("accounting stop") != std::string::npos) stops += line + "\n";
    EXPECT_NE(stops.find("user sysop3"), std::string::npos) << stops;
    EXPECT_NE(stops.find("termination code 10"), std::string::npos) << stops;
    EXPECT_NE(stops.find("user nowhere"), std::string::npos) << stops;
    EXPECT_NE(stops.find("termination code 8"), std::string::npos) << stops;
  });
}

TEST_F(WebRequestCurl, TheRequestEventShowsTheQueryWithTheTypedFormValuesMasked) {
  serving([&] {
    const std::string page = curl("'http://127.0.0.1:" + std::to_string(saved_.httpPort) +
                                  "/cgi/menu?cmd=x&fv=s3cret&ov=old-s3cret&qv1=s3cret' -u admin:pw");
    EXPECT_EQ(status_of(page), "HTTP/1.1 200 OK") << page;
    const uint32_t id = www_evt_process_request.id;
    ASSERT_TRUE(eventually([&] { return !event_texts(id).empty(); }));
    const std::string text = event_texts(id).back();
    EXPECT_NE(text.find("cmd=x&fv=***&ov=***&qv1=***"), std::string::npos) << text;
    EXPECT_NE(text.find("/cgi/menu"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  });
}

TEST_F(WebRequestCurl, ARequestProcessKilledIsMadeAgainUnderItsNameAndServesThroughTheDispatch) {
  serving([&] {
    EXPECT_EQ(body_of(http("/cgi/menu?a=1 -u admin:pw")), "menu for admin as systemAdmin in vSwitch 0 over 1");
    ose::PROCESS first = 0;
    ASSERT_TRUE(ose::hunt("wwwReq0:255.0", 0, &first, nullptr));
    ose::kill_proc(first);
    ose::PROCESS again = 0;
    ASSERT_TRUE(eventually([&] { return ose::hunt("wwwReq0:255.0", 0, &again, nullptr) && again != first; }));
    // The lowest free process takes each request: the new one.
    EXPECT_EQ(body_of(http("/cgi/menu?a=2 -u admin:pw")), "menu for admin as systemAdmin in vSwitch 0 over 1");
    ASSERT_TRUE(ose::hunt("wwwReq0:255.0", 0, &again, nullptr));
    EXPECT_NE(again, first);
  });
}

}  // namespace
}  // namespace allegro::test
