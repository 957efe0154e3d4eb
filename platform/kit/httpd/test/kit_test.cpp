// The kit over the memory porting layer: its answers to the CGI exit's
// kinds, keep-alive, Expect, the bounds, slow clients and clients that never
// read, and the user store. Runs in a kernel on the virtual clock, whose
// seconds the kit counts.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/httpd/httpd.h"
#include "loopback_port.h"
#include "ose/test_kernel.h"

namespace httpd {
namespace {

using test::loopback_close;
using test::loopback_closed;
using test::loopback_connect;
using test::loopback_send;
using test::loopback_take;
using test::pump;

constexpr uint16_t kHttpPort = 80;

// What the test's exit saw and how it answers.
struct ExitScript {
  std::vector<std::string> calls;  // "path|argument|user" of each first call
  std::function<void(rpCgi*)> answer;
  int closed = 0;  // close functions run
};
ExitScript* g_script = nullptr;

void on_closed(RpData*, unsigned, void* text) {
  ++g_script->closed;
  delete[] static_cast<char*>(text);
}

// The exit: the script's answer at the first call; after a text, the final
// empty answer.
void test_exit(RpData* kit, rpCgi* cgi) {
  if (cgi->fResponseMarker && cgi->fResponseMarker != kRpCgiHandedOut) {
    delete[] cgi->fResponseMarker;
    RpSetConnectionCloseFunction(kit, cgi->fConnectionId, nullptr, nullptr);
    cgi->fResponseMarker = nullptr;
    cgi->fResponseState = kRpCgiFinal;
    cgi->fResponseType = 0;
    cgi->fResponseBufferPtr = nullptr;
    cgi->fResponseBufferLength = 0;
    return;
  }
  if (cgi->fResponseMarker != kRpCgiHandedOut)
    g_script->calls.push_back(std::string(cgi->fPathPtr) + "|" +
                              (cgi->fArgumentBufferPtr ? cgi->fArgumentBufferPtr : "(none)") + "|" + cgi->fUserNamePtr);
  g_script->answer(cgi);
}

// Answers `text` with `kind` as a text handed to the kit.
std::function<void(rpCgi*)> text_answer(const std::string& text, int kind = 0, int mime = kRpMimeHtml,
                                        RpData** kit = nullptr) {
  return [text, kind, mime, kit](rpCgi* cgi) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    cgi->fResponseMarker = copy;
    cgi->fResponseBufferPtr = copy;
    cgi->fResponseBufferLength = uint32_t(text.size());
    cgi->fResponseState = kRpCgiTextReady;
    cgi->fResponseType = kind;
    cgi->fDataType = mime;
    if (kit) RpSetConnectionCloseFunction(*kit, cgi->fConnectionId, on_closed, copy);
  };
}

std::function<void(rpCgi*)> final_answer(int kind) {
  return [kind](rpCgi* cgi) {
    cgi->fResponseState = kRpCgiFinal;
    cgi->fResponseType = kind;
  };
}

class HttpKitConnection : public ::testing::Test {
 protected:
  // Runs `body` in a kernel with a started kit on kHttpPort and 443 (TLS).
  void run(const std::function<void()>& body) {
    ASSERT_EQ(ose::test::in_kernel([&] {
                test::loopback_reset();
                g_script = &script_;
                porting_.tcp = test::loopback_port();
                porting_.cgi = test_exit;
                kit_ = AllegroTaskInitMemory(porting_);
                ASSERT_NE(kit_, nullptr);
                ASSERT_EQ(AllegroTaskInitPort(kit_, kHttpPort, kRpPortHttp), 0);
                ASSERT_EQ(AllegroTaskInitPort(kit_, 443, kRpPortHttps), 0);
                ASSERT_EQ(AllegroTaskInitStart(kit_), 0);
                pump(kit_);
                body();
                AllegroTaskDeInit(kit_);
                g_script = nullptr;
              }),
              0);
  }

  // A client's whole exchange: connects, sends, the server runs.
  std::string exchange(const std::string& request, int* client = nullptr) {
    const int c = loopback_connect(kHttpPort);
    loopback_send(c, request);
    pump(kit_);
    if (client) *client = c;
    return loopback_take(c);
  }

  RpPorting porting_;
  RpData* kit_ = nullptr;
  ExitScript script_;
};

TEST_F(HttpKitConnection, AnswersTheExitsKinds) {
  run([&] {
    const struct {
      std::function<void(rpCgi*)> answer;
      std::string starts;  // the answer's first line and what must follow
      std::string contains;
    } cases[] = {
        {text_answer("<p>page</p>"), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 11\r\n",
         "\r\n\r\n<p>page</p>"},
        {text_answer("<?xml version=\"1.0\"?>", 0, kRpMimeXml), "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", ""},
        {text_answer("/home_f.htm?sid=1", kRpCgiRedirect), "HTTP/1.1 302 Found\r\n", "Location: /home_f.htm?sid=1\r\n"},
        // A text that would end the header line, or add one, is no redirect.
        {text_answer("/x\r\nSet-Cookie: a=b", kRpCgiRedirect), "HTTP/1.1 500 Internal Server Error\r\n", ""},
        {text_answer(std::string("/x\0y", 4), kRpCgiRedirect), "HTTP/1.1 500 Internal Server Error\r\n", ""},
        {final_answer(kRpCgiNotModified), "HTTP/1.1 304 Not Modified\r\n", ""},
        {final_answer(kRpCgiUnauthorized), "HTTP/1.1 401 Unauthorized\r\n", "WWW-Authenticate: Basic realm="},
        {final_answer(kRpCgiNoPage), "HTTP/1.1 404 Not Found\r\n", ""},
        {final_answer(kRpCgiServerError), "HTTP/1.1 500 Internal Server Error\r\n", ""},
        {final_answer(kRpCgiPage), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n", ""},
    };
    for (const auto& c : cases) {
      script_.answer = c.answer;
      const std::string got = exchange("GET /cgi/x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
      EXPECT_NE(got.find(c.contains), std::string::npos) << got;
      EXPECT_EQ(got.find("Set-Cookie"), std::string::npos) << got;
    }
    EXPECT_EQ(script_.calls.front(), "/cgi/x|a=1|");
  });
}

TEST_F(HttpKitConnection, KeepsAliveAndTakesPipelinedRequestsInOrder) {
  run([&] {
    int served = 0;
    script_.answer = [&](rpCgi* cgi) { text_answer("page " + std::to_string(++served), 0, kRpMimeHtml, &kit_)(cgi); };
    int client = 0;
    const std::string got = exchange(
        "GET /cgi/a?1 HTTP/1.1\r\n\r\nPOST /cgi/b HTTP/1.1\r\nContent-Length: 3\r\n\r\nx=1"
        "GET /cgi/c HTTP/1.1\r\nConnection: close\r\n\r\n",
        &client);
    const size_t one = got.find("page 1"), two = got.find("page 2"), three = got.find("page 3");
    ASSERT_NE(three, std::string::npos) << got;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(loopback_closed(client));
    ASSERT_EQ(script_.calls.size(), 3u);
    EXPECT_EQ(script_.calls[1], "/cgi/b|x=1|");
    EXPECT_EQ(script_.calls[2], "/cgi/c|(none)|");  // a GET without a query has no argument text

    // HTTP/1.0 closes unless asked to keep alive, and then says so.
    int old = 0;
    EXPECT_NE(exchange("GET /cgi/d HTTP/1.0\r\n\r\n", &old).find("Connection: close"), std::string::npos);
    EXPECT_TRUE(loopback_closed(old));
    EXPECT_NE(exchange("GET /cgi/d HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", &old).find("Connection: keep-alive"),
              std::string::npos);
    EXPECT_FALSE(loopback_closed(old));
  });
}

TEST_F(HttpKitConnection, AnswersExpectAtOnceAndHeadWithoutABody) {
  run([&] {
    script_.answer = text_answer("body of the page");
    const int client = loopback_connect(kHttpPort);
    loopback_send(client, "POST /cgi/a HTTP/1.1\r\nContent-Length: 1500\r\nExpect: 100-continue\r\n\r\n");
    pump(kit_);
    EXPECT_EQ(loopback_take(client), "HTTP/1.1 100 Continue\r\n\r\n");
    loopback_send(client, std::string(1500, 'f'));
    pump(kit_);
    EXPECT_NE(loopback_take(client).find("body of the page"), std::string::npos);
    EXPECT_EQ(script_.calls.back().size(), std::string("/cgi/a||").size() + 1500);

    const std::string head = exchange("HEAD /cgi/a HTTP/1.1\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: 16\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("body of the page"), std::string::npos) << head;
    // A path outside /cgi/ never reaches the exit.
    const size_t calls = script_.calls.size();
    EXPECT_EQ(exchange("GET /index.htm HTTP/1.1\r\n\r\n").substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(script_.calls.size(), calls);
  });
}

TEST_F(HttpKitConnection, RefusesBadRequestsAndClosesWithoutTheExit) {
  run([&] {
    script_.answer = text_answer("never");
    const struct {
      std::string request;
      std::string status;
    } cases[] = {
        {"GET /cgi/" + std::string(300, 'u') + " HTTP/1.1\r\n\r\n", "414"},
        {"GET /cgi/a HTTP/1.1\r\nX: " + std::string(9000, 'h') + "\r\n\r\n", "431"},
        {"POST /cgi/a HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", "413"},
        {"POST /cgi/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\nx", "400"},
        {"POST /cgi/a HTTP/1.1\r\nTransfer-Encoding: br\r\n\r\n", "501"},
        {"GET /cgi/a HTTP/1.1\r\nBad\rHeader: 1\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
      int client = 0;
      const std::string got = exchange(c.request + "GET /cgi/next HTTP/1.1\r\n\r\n", &client);
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + c.status) << got.substr(0, 80);
      EXPECT_NE(got.find("Connection: close"), std::string::npos);
      EXPECT_TRUE(loopback_closed(client)) << c.status;
    }
    EXPECT_TRUE(script_.calls.empty());
  });
}

// Another site's page cannot make a browser act on the server: such a
// request is answered 403 before the exit (and so before any login) sees
// it; the start frame and the help stay open to links.
TEST_F(HttpKitConnection, RefusesWhatABrowserSendsForAnotherSitesPage) {
  run([&] {
    script_.answer = text_answer("served");
    const struct {
      std::string request_line, headers;
      bool served;
    } cases[] = {
        {"GET /cgi/x", "Host: h\r\n", true},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h\r\n", true},
        {"POST /cgi/x", "Host: h\r\nOrigin: HTTP://H:80\r\n", true},
        {"POST /cgi/x", "Host: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n", true},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h\r\nSec-Fetch-Site: same-origin\r\n", true},
        {"GET /cgi/x", "Host: h\r\nSec-Fetch-Site: none\r\n", true},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h:8080\r\n", false},
        {"POST /cgi/x", "Host: h:8080\r\nOrigin: http://h\r\n", false},
        {"POST /cgi/x", "Host: h\r\nOrigin: https://h\r\n", false},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://evil.example\r\n", false},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h.evil.example\r\n", false},
        {"POST /cgi/x", "Host: h\r\nOrigin: null\r\n", false},
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h/page\r\n", false},
        {"POST /cgi/x", "Origin: http://h\r\n", false},  // no Host to be the same as
        {"POST /cgi/x", "Host: h\r\nOrigin: http://h\r\nOrigin: http://h\r\n", false},
        {"GET /cgi/x", "Host: h\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"GET /cgi/x", "Host: h\r\nOrigin: http://h\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"GET /cgi/home_f", "Host: h\r\nOrigin: http://evil.example\r\n", true},
        {"GET /cgi/help", "Host: h\r\nSec-Fetch-Site: cross-site\r\n", true},
        {"POST /cgi/help", "Host: h\r\nOrigin: http://evil.example\r\n", false},
        {"GET /cgi/home_fx", "Host: h\r\nSec-Fetch-Site: cross-site\r\n", false},
    };
    for (const auto& c : cases) {
      const size_t calls = script_.calls.size();
      const std::string got =
          exchange(c.request_line + " HTTP/1.1\r\n" + c.headers + "Authorization: Basic b3A6cHc=\r\n\r\n");
      EXPECT_EQ(got.substr(0, 12), c.served ? "HTTP/1.1 200" : "HTTP/1.1 403") << c.request_line << " " << c.headers;
      EXPECT_EQ(script_.calls.size(), calls + (c.served ? 1 : 0)) << c.request_line << " " << c.headers;
    }
  });
}

TEST_F(HttpKitConnection, ClosesSlowRequestsStuckAnswersAndIdleClients) {
  run([&] {
    script_.answer = text_answer(std::string(100000, 'p'), 0, kRpMimeHtml, &kit_);
    // A request begun and never ended.
    const int slow = loopback_connect(kHttpPort);
    loopback_send(slow, "GET /cgi/a HTTP/1.1\r\nHost:");
    // A client that never reads its answer: the text's close function runs.
    const int deaf = loopback_connect(kHttpPort);
    test::loopback_window(deaf, 0);
    loopback_send(deaf, "GET /cgi/big HTTP/1.1\r\n\r\n");
    // A keep-alive client that sends nothing more.
    const int idle = loopback_connect(kHttpPort);
    pump(kit_);
    ose::delay((kRpRequestSeconds - 2) * 1000);
    pump(kit_);
    EXPECT_FALSE(loopback_closed(slow));
    EXPECT_FALSE(loopback_closed(deaf));
    ose::delay(3000);
    pump(kit_);
    EXPECT_TRUE(loopback_closed(slow));
    EXPECT_TRUE(loopback_closed(deaf));
    EXPECT_EQ(script_.closed, 1);
    EXPECT_FALSE(loopback_closed(idle));
    ose::delay((kRpIdleSeconds - kRpRequestSeconds) * 1000);
    pump(kit_);
    EXPECT_TRUE(loopback_closed(idle));
    EXPECT_EQ(script_.calls.size(), 1u);
  });
}

TEST_F(HttpKitConnection, RunsTheCloseFunctionWhenTheClientGoesFirst) {
  run([&] {
    // The exit hands the text over, and the client is gone before the kit
    // calls it again: the text's close function frees it.
    script_.answer = text_answer("page", 0, kRpMimeHtml, &kit_);
    int client = 0;
    exchange("GET /cgi/a HTTP/1.1\r\nConnection: close\r\n\r\n", &client);
    EXPECT_TRUE(loopback_closed(client));
    EXPECT_EQ(script_.closed, 1);
    // A kept connection calls the exit again instead.
    exchange("GET /cgi/a HTTP/1.1\r\n\r\n", &client);
    EXPECT_EQ(script_.closed, 1);
    loopback_close(client);
    pump(kit_);
    EXPECT_TRUE(loopback_closed(client));
  });
}

// The user store: one user is accepted, its session counted down.
struct Sessions {
  int started = 0, closed = 0;
};
Sessions* g_sessions = nullptr;

int accept_op(RpRequest*, void*, const char* user, const char* password, uint32_t* word, uint8_t* access) {
  *word = 0;
  *access = 255;
  return std::strcmp(user, "op") == 0 && std::strcmp(password, "pw") == 0;
}
void session_closed(RpData*, void* cookie) {
  EXPECT_EQ(cookie, g_sessions);
  ++g_sessions->closed;
}
RpData* g_kit = nullptr;
int session_started(RpRequest* request, const char*, const char* password) {
  EXPECT_STREQ(password, "pw");
  EXPECT_EQ(RpGetRemoteIpAddress(request), 0x0A010101u);
  ++g_sessions->started;
  RpSetCurrentSessionCloseFunction(g_kit, session_closed, g_sessions);
  return 1;
}

// The exit's authorization, as the web server's does it.
void authorizing_exit(rpCgi* cgi) {
  uint8_t access = 2;
  int r = RpCheckUserExitAuthorization(g_kit, cgi->fConnectionId, cgi->fUserNamePtr, cgi->fPasswordPtr, 0, &access);
  if (r == 1) r = RpStartUserExitSession(g_kit, cgi->fUserNamePtr, access);
  cgi->fResponseState = kRpCgiFinal;
  cgi->fResponseType = r == 1 ? kRpCgiPage : kRpCgiUnauthorized;
}

TEST_F(HttpKitConnection, KeepsSessionsOfCheckedUsersUntilTheirTimeOut) {
  run([&] {
    Sessions sessions;
    g_sessions = &sessions;
    g_kit = kit_;
    RpSetExternalPasswordFunction(kit_, accept_op);
    RpSetSessionStartFunction(kit_, session_started);
    RpSetServerPasswordTimeout(kit_, 60);
    script_.answer = authorizing_exit;
    const std::string op = "Authorization: Basic b3A6cHc=\r\n";     // op:pw
    const std::string wrong = "Authorization: Basic b3A6eHg=\r\n";  // op:xx
    EXPECT_EQ(exchange("GET /cgi/a HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 401");
    EXPECT_EQ(exchange("GET /cgi/a HTTP/1.1\r\n" + wrong + "\r\n").substr(0, 12), "HTTP/1.1 401");
    // Credentials that are no base64 of "user:password" are none.
    for (const char* bad : {"Basic ====", "Basic b3A=====", "Basic =", "Basic b3A6cHc",
                            "Basic b3A6\x01cHc=", "Digest b3A6cHc=", "Basic b3A6cHc=b3A6cHc=x"}) {
      const std::string got = exchange("GET /cgi/a HTTP/1.1\r\nAuthorization: " + std::string(bad) + "\r\n\r\n");
      EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 401") << bad;
    }
    EXPECT_EQ(exchange("GET /cgi/a HTTP/1.1\r\n" + op + "\r\n").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(exchange("GET /cgi/a HTTP/1.1\r\n" + op + "\r\n").substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(sessions.started, 1);
    EXPECT_EQ(RpGetUserCount(kit_), 1u);
    // The session's password is the one that opened it.
    EXPECT_EQ(exchange("GET /cgi/a HTTP/1.1\r\n" + wrong + "\r\n").substr(0, 12), "HTTP/1.1 401");
    RpUserAttributes user;
    ASSERT_EQ(RpGetUserAttributes(kit_, 0, &user), 0);
    EXPECT_STREQ(user.name, "op");
    EXPECT_EQ(user.timeout, 60u);
    EXPECT_EQ(RpGetUserAttributes(kit_, kRpUsers, &user), -1);
    user.timeout = 120;
    ASSERT_EQ(RpSetUserAttributes(kit_, 0, user), 0);
    ose::delay(90000);
    pump(kit_);
    EXPECT_EQ(sessions.closed, 0);
    ose::delay(31000);
    pump(kit_);
    EXPECT_EQ(sessions.closed, 1);
    EXPECT_EQ(RpGetUserCount(kit_), 0u);
    g_sessions = nullptr;
  });
}

// The carrier's device randomness: asked for once per TLS connection.
int g_random_asks = 0;
int count_random(RpData*, const uint8_t** data, uint32_t* length) {
  static const uint8_t kBytes[4] = {1, 2, 3, 4};
  ++g_random_asks;
  *data = kBytes;
  *length = sizeof kBytes;
  return 1;
}

TEST_F(HttpKitConnection, AsksTheCarriersDeviceRandomnessForEachTlsConnectionOnly) {
  g_random_asks = 0;
  porting_.device_random = count_random;
  run([&] {
    script_.answer = final_answer(kRpCgiNoPage);
    exchange("GET /cgi/x HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(g_random_asks, 0);
    for (int i = 1; i <= 2; ++i) {
      loopback_connect(443);
      pump(kit_);
      EXPECT_EQ(g_random_asks, i);
    }
  });
}

}  // namespace
}  // namespace httpd
