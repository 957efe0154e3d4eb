// The request processes and the CGI hand-off, with curl as the browser.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "authentication/auth_signals.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "www_fixture.h"

namespace allegro::test {
namespace {

using kosInetApi::test::Program;

constexpr uint32_t kConnectionClosedEvent = 0x2c000b, kUnknownCallbackEvent = 0x2c0013, kKillSessionEvent = 0x2c0014;

class WebRequestPool : public WwwTest {
 protected:
  std::string url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(saved_.httpPort) + path + "'";
  }
};

TEST_F(WebRequestPool, NineRequestsAtOnceTakeEightProcessesAndTheNinthWaitsForTheFirstAnswer) {
  serving([&] {
    std::vector<std::unique_ptr<Program>> browsers;
    for (int i = 0; i < 9; ++i)
      browsers.push_back(
          std::make_unique<Program>("curl -s --max-time 30 -u op:pw " + url("/cgi/action?hold=" + std::to_string(i))));
    ASSERT_TRUE(eventually([&] { return held().size() == 8; }));
    ose::delay(300);
    EXPECT_EQ(held().size(), 8u) << "a ninth request went out with all eight busy";
    std::set<std::string> names;
    for (ose::PROCESS pid : held()) {
      std::string name;
      uint32_t card = 0;
      ASSERT_TRUE(ose::get_name_and_card(pid, &name, &card));
      names.insert(name);
    }
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(*names.begin(), "wwwReq0:255.0");
    EXPECT_EQ(*names.rbegin(), "wwwReq7:255.0");
    release(held()[0]);
    ASSERT_TRUE(eventually([&] { return held().size() == 9; }));
    // The ninth went to the process that answered first.
    EXPECT_EQ(held()[8], held()[0]);
    for (size_t i = 1; i < 9; ++i) release(held()[i]);
    for (auto& b : browsers) EXPECT_NE(b->output().find("/cgi/action|hold="), std::string::npos) << b->output();
  });
}

TEST_F(WebRequestPool, AnswersEachKindAsTheBrowserExpectsIt) {
  serving([&] {
    const struct {
      std::string path;
      std::string credentials;
      std::string status;
      std::string contains;
    } cases[] = {
        {"/cgi/echo?a=1", "-u op:pw", "HTTP/1.1 200 OK", "/cgi/echo|a=1|op|1"},
        {"/cgi/xml?act=x", "-u op:pw", "HTTP/1.1 200 OK", "Content-Type: text/xml"},
        {"/cgi/debug?x", "-u op:pw", "HTTP/1.1 200 OK", "Content-Type: text/plain"},
        {"/cgi/echo?a", "", "HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic"},
        {"/cgi/echo?a", "-u op:wrong", "HTTP/1.1 401 Unauthorized", ""},
        // The dashboard's event poll without a session: no challenge.
        {"/cgi/xml?act=db-events", "", "HTTP/1.1 404 Not Found", ""},
        {"/cgi/help?cmd=x", "", "HTTP/1.1 200 OK", "/cgi/help|cmd=x||1"},
        {"/cgi/kind?k=3", "-u op:pw", "HTTP/1.1 304 Not Modified", ""},
        {"/cgi/kind?k=4", "-u op:pw", "HTTP/1.1 401 Unauthorized", ""},
        {"/cgi/kind?k=5", "-u op:pw", "HTTP/1.1 404 Not Found", ""},
        {"/cgi/kind?k=6", "-u op:pw", "HTTP/1.1 200 OK", "Server Error: Out of Memory"},
        {"/cgi/unknown?x", "-u op:pw", "HTTP/1.1 404 Not Found", ""},
        {"/cgi/redirect?to=/show.htm%3Fx%3D1", "-u op:pw", "HTTP/1.1 302 Found", "Location: /show.htm?x=1\r\n"},
        // A redirect that would add a header line is the server's error.
        {"/cgi/redirect?to=/x%0D%0ASet-Cookie:%20a=b", "-u op:pw", "HTTP/1.1 500 Internal Server Error", ""},
    };
    for (const auto& c : cases) {
      const std::string got = curl(c.credentials + " " + url(c.path));
      EXPECT_EQ(got.substr(0, c.status.size()), c.status) << c.path << "\n" << got;
      EXPECT_NE(got.find(c.contains), std::string::npos) << c.path << "\n" << got;
      EXPECT_EQ(got.find("Set-Cookie"), std::string::npos) << got;
    }
    // HEAD gets an empty final answer.
    const std::string head = curl("-I -u op:pw " + url("/cgi/echo?a"));
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 0"), std::string::npos) << head;
  });
}

TEST_F(WebRequestPool, TheHomeFrameRedirectCarriesTwentyRandomDigits) {
  serving([&] {
    const std::string got = curl(url("/cgi/home_f"));
    EXPECT_TRUE(std::regex_search(got, std::regex("HTTP/1.1 302 Found\r\n"))) << got;
    EXPECT_TRUE(std::regex_search(got, std::regex("\r\nLocation: /home_f.htm\\?sid=[0-9]{20}\r\n"))) << got;
    in_www([](ServerControlBlock&) {
      std::set<std::string> seen;
      for (int i = 0; i < 1000; ++i) {
        char* text = tqNewHomeFrameRedirect();
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(std::regex_match(text, std::regex("/home_f.htm\\?sid=[0-9]{20}"))) << text;
        seen.insert(text);
        loadmod::free(text);
      }
      EXPECT_EQ(seen.size(), 1000u);
    });
  });
}

TEST_F(WebRequestPool, ADeadRequestProcessGivesItsPageAndIsMadeAgain) {
  serving([&] {
    ose::PROCESS first = 0;
    ASSERT_TRUE(ose::hunt("wwwReq0:255.0", 0, &first, nullptr));
    EXPECT_NE(http("/cgi/die?x -u op:pw").find("Server Error: Processing Thread died"), std::string::npos);
    ose::PROCESS again = 0;
    ASSERT_TRUE(eventually([&] { return ose::hunt("wwwReq0:255.0", 0, &again, nullptr) && again != first; }));
    EXPECT_NE(http("/cgi/echo?after -u op:pw").find("/cgi/echo|after|op|1"), std::string::npos);
  });
}

TEST_F(WebRequestPool, ABrowserThatGoesFirstNeverGetsAnotherClientsAnswer) {
  serving([&] {
    // The client goes while its page is being built: the page (larger than
    // a socket takes at once) cannot be sent, and its text is released when
    // the kit gives up the connection.
    Program gone(
        "python3 -c \"import socket\n"
        "s=socket.create_connection(('127.0.0.1'," +
        std::to_string(saved_.httpPort) +
        "))\n"
        "s.sendall(b'GET /cgi/big?n=1000000&hold HTTP/1.1\\r\\nAuthorization: Basic b3A6cHc=\\r\\n\\r\\n')\n"
        "s.close()\n\"");
    ASSERT_TRUE(eventually([&] { return held().size() == 1; }));
    gone.output();
    release(held()[0]);
    ASSERT_TRUE(eventually([&] { return !event_texts(kConnectionClosedEvent).empty(); }));
    // The event's text: the buffer "was" (not "was not") released.
    const std::string released = event_texts(kConnectionClosedEvent)[0];
    EXPECT_NE(released.find("was"), std::string::npos) << released;
    EXPECT_EQ(released.find("not"), std::string::npos) << released;
    // Whatever connection the next client gets, its answer is its own.
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(http("/cgi/echo?mine" + std::to_string(i) + " -u op:pw").find("/cgi/echo|mine" + std::to_string(i)),
                std::string::npos);
    // A connection closed before the answer came: the answer is dropped.
    Program early(
        "python3 -c \"import socket\n"
        "s=socket.create_connection(('127.0.0.1'," +
        std::to_string(saved_.httpPort) +
        "))\n"
        "s.sendall(b'GET /cgi/action?hold2 HTTP/1.1\\r\\nAuthorization: Basic b3A6cHc=\\r\\n\\r\\n')\n\"");
    ASSERT_TRUE(eventually([&] { return held().size() == 2; }));
    early.output();
    ose::delay(200);
    release(held()[1]);
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(http("/cgi/echo?next" + std::to_string(i) + " -u op:pw").find("/cgi/echo|next" + std::to_string(i)),
                std::string::npos);
  });
}

TEST_F(WebRequestPool, TheAuthenticationServicesCallbacksAreTakenFromItAlone) {
  serving([&] {
    const auto callback = [](int type) {
      ose::SIGNAL* sig = ose::alloc(authentication::kAuthCallbackBytes, authentication::AUTH_CALLBACK);
      ose::put32(sig, authentication::kAuthCallbackType, uint32_t(type));
      ose::put32(sig, authentication::kAuthCallbackOrder, 7);
      ose::put_text(sig, authentication::kAuthCallbackUser, 80, "op");
      ose::PROCESS www = 0;
      ose::hunt("www", 0, &www, nullptr);
      ose::send(&sig, www);
    };
    // A stranger's callback is dropped.
    callback(1);
    ose::delay(200);
    EXPECT_TRUE(event_texts(kKillSessionEvent).empty());
    // The service's own (the service sends none yet: a test process in its
    // place).
    ose::kill_proc(auth_);
    ose::PROCESS auth = ose::test::spawn(authentication::kAuthProcessName, 16, [callback] {
      callback(1);
      callback(9);
      ose::receive(ose::kAnySignal);
    });
    ASSERT_TRUE(eventually([&] { return !event_texts(kUnknownCallbackEvent).empty(); }));
    ASSERT_EQ(event_texts(kKillSessionEvent).size(), 1u);
    EXPECT_EQ(event_texts(kKillSessionEvent)[0].substr(0, 2), "op");
    ose::kill_proc(auth);
  });
}

TEST_F(WebRequestPool, CurlGetsPostsChunkedExpectKeepAliveAndHttp10) {
  serving([&] {
    const std::string form(2000, 'f');
    // curl waits for "100 Continue" before it sends the body (this curl
    // asks on its own only for bodies over 1 MiB): the answer comes at once,
    // long before curl's patience of 15 s ends, and then the page.
    const std::string expect = "-H 'Expect: 100-continue' --expect100-timeout 15 ";
    const std::string post = curl("-u op:pw " + expect + "--data 'x=" + form + "' " + url("/cgi/echo"));
    EXPECT_NE(post.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK"), std::string::npos) << post.substr(0, 300);
    EXPECT_NE(post.find("/cgi/echo|x=" + form + "|op|1"), std::string::npos) << post.substr(0, 300);
    const std::string chunked = curl("-u op:pw " + expect + "-H 'Transfer-Encoding: chunked' --data-binary 'a=" + form +
                                     "' " + url("/cgi/echo"));
    EXPECT_NE(chunked.find("HTTP/1.1 100 Continue"), std::string::npos) << chunked.substr(0, 300);
    EXPECT_NE(chunked.find("/cgi/echo|a=" + form + "|op|1"), std::string::npos) << chunked.substr(0, 300);
    // Two requests of one curl on one connection.
    Program kept("curl -s -v -u op:pw " + url("/cgi/echo?one") + " " + url("/cgi/echo?two") + " 2>&1");
    EXPECT_NE(kept.output().find("Re-using existing connection"), std::string::npos) << kept.output();
    EXPECT_NE(kept.output().find("/cgi/echo|two|op|1"), std::string::npos);
    const std::string old = curl("-0 -u op:pw " + url("/cgi/echo?ten"));
    EXPECT_NE(old.find("Connection: close"), std::string::npos) << old;
    EXPECT_NE(old.find("/cgi/echo|ten|op|1"), std::string::npos) << old;
  });
}

TEST_F(WebRequestPool, HttpsServesTheTestsKeyWithTls12AndLater) {
  serving_secure([&](const std::string& secure) {
    const std::string got = curl("-k -u op:pw '" + secure + "/cgi/echo?s'");
    EXPECT_NE(got.find("/cgi/echo|s|op|2"), std::string::npos) << got;
    const std::string big = curl("-k -u op:pw '" + secure + "/cgi/big?n=300000'");
    EXPECT_NE(big.find("Content-Length: 300000"), std::string::npos) << big.substr(0, 300);
    const std::string s_client = "openssl s_client -connect 127.0.0.1:" + std::to_string(saved_.httpsPort);
    // A client that offers TLS 1.1 alone (its security level lowered so
    // that it may) gets no session; TLS 1.2 does.
    Program old("echo | " + s_client + " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' 2>&1");
    EXPECT_NE(old.output().find("Cipher is (NONE)"), std::string::npos) << old.output();
    Program twelve("echo | " + s_client + " -tls1_2 2>&1");
    EXPECT_NE(twelve.output().find("Protocol  : TLSv1.2"), std::string::npos) << twelve.output();
    EXPECT_EQ(twelve.output().find("Cipher is (NONE)"), std::string::npos) << twelve.output();
    // The counters hold the TLS records: more than the plaintext.
    const ServerControlBlock b = block();
    EXPECT_GT(b.bytesSent, 300000u + 500u);
    EXPECT_GT(b.bytesReceived, 500u);
  });
}

}  // namespace
}  // namespace allegro::test
