// The TLS engines on the slice's model against OpenSSL's own client: an
// HTTP-over-SSL service whose key and certificate `openssl req` made,
// `openssl s_client` verifying the chain against the CA, a request through
// the connection reaching the loopback back end as the client wrote it and
// its answer coming back, and sessions resumed from the session-id cache.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "duza/fastpath/http_engine.h"
#include "duza/fastpath/scpitable.h"
#include "hw/c14/c14.h"
#include "hw/testing/free_port.h"
#include "tls_model_road.h"

namespace duza {
namespace {

using test::PeerProcess;
using test::TlsRoad;
using test::TlsRoadFiles;

// openssl s_client on the road's SSL listener, TLS 1.0 with AES128-SHA
// only, verifying against the road's CA; `extra` behind.
std::vector<std::string> s_client(const TlsRoad& road, const TlsRoadFiles& files,
                                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {"openssl",
                                   "s_client",
                                   "-connect",
                                   "127.0.0.1:" + std::to_string(road.port),
                                   "-tls1",
                                   "-cipher",
                                   "AES128-SHA@SECLEVEL=0",
                                   "-CAfile",
                                   files.path("ca.pem")};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

#define SKIP_WITHOUT_OPENSSL()                                        \
  if (!test::openssl_present()) GTEST_SKIP() << "no openssl command"; \
  static_assert(true)

TEST(TlsModel, OpensslsClientVerifiesTheServiceAndItsRequestIsAnsweredByTheBackEnd) {
  SKIP_WITHOUT_OPENSSL();
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  test::in_card_module([&](const auto&) {
    TlsRoad road(files);
    ASSERT_EQ(road.error, "");
    PeerProcess client(s_client(road, files), files.path("s_client.out"));
    EXPECT_TRUE(road.until([&] { return road.sslStat(SslStats::handshakesSuccess) == 1 || client.ended(); }))
        << client.output() << "\nfault " << hw::c14::c14_model_fault(road.http.slice.model());
    const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
    ASSERT_TRUE(client.write(request)) << client.output();
    const std::string tail = test::kModelBody.substr(test::kModelBody.size() - 32);
    EXPECT_TRUE(road.until([&] { return client.output().find(tail) != std::string::npos || client.ended(); }))
        << "answered " << road.http.server.answered << ", fault " << hw::c14::c14_model_fault(road.http.slice.model());
    client.closeInput();
    EXPECT_TRUE(road.until([&] { return client.ended(); }));
    const std::string out = client.output();
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("Cipher    : AES128-SHA"), std::string::npos);
    EXPECT_NE(out.find("Protocol  : TLSv1\n"), std::string::npos);
    EXPECT_EQ(road.http.server.received, request) << "the request as the client wrote it, deciphered";
    const size_t response = out.find(test::kModelResponse.substr(0, 64));
    ASSERT_NE(response, std::string::npos) << "the back end's response";
    EXPECT_EQ(test::difference(out.substr(response, test::kModelResponse.size()), test::kModelResponse), "")
        << "the response deciphered as the back end sent it";
    EXPECT_EQ(road.sslStat(SslStats::handshakesFailure), 0u);
  });
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// -reconnect connects five times more with the first session's id: each
// resumed from the cache, an abbreviated handshake (s_client names the
// suite's own version, SSLv3, on its "Reused" line; the protocol is TLS 1.0).
TEST(TlsModel, OpensslsReconnectsResumeTheCachedSession) {
  SKIP_WITHOUT_OPENSSL();
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  test::in_card_module([&](const auto&) {
    TlsRoad road(files);
    ASSERT_EQ(road.error, "");
    PeerProcess client(s_client(road, files, {"-reconnect"}), files.path("s_client.out"));
    client.closeInput();
    EXPECT_TRUE(road.until([&] { return client.ended(); }, std::chrono::seconds(60)))
        << client.output() << "\nfault " << hw::c14::c14_model_fault(road.http.slice.model());
    const std::string out = client.output();
    EXPECT_EQ(count_of(out, "Reused, SSLv3, Cipher is AES128-SHA"), 5u) << out;
    EXPECT_EQ(count_of(out, "Protocol  : TLSv1\n"), 6u);
    EXPECT_EQ(road.sslStat(SslStats::handshakesSuccess), 6u);
    EXPECT_EQ(road.sslStat(SslStats::handshakesFailure), 0u);
  });
}

// How a client of the SSL service ends its connections: with or without
// a request before, with or without its close_notify before its FIN.
struct ClientEnd {
  const char* name;
  bool request;
  bool closeNotify;
};

// One connection as a client that does not verify: the full handshake,
// the request and its whole response when asked, then its end. Empty when
// it went so, else what failed. Every read gives up after 20 s.
std::string shortConnection(uint16_t port, const ClientEnd& end) {
  const std::string request = "GET /a HTTP/1.1\r\nHost: www.example.com\r\n\r\n";
  const std::string tail = test::kModelBody.substr(test::kModelBody.size() - 32);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string failed;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
  SSL_CTX_set_cipher_list(ctx, "AES128-SHA@SECLEVEL=0");
  SSL* ssl = SSL_new(ctx);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    failed = "connect";
  } else if (SSL_set_fd(ssl, fd); SSL_connect(ssl) != 1) {
    failed = "handshake";
  } else if (end.request) {
    std::string response;
    char buffer[4096];
    if (SSL_write(ssl, request.data(), int(request.size())) != int(request.size())) failed = "request";
    while (failed.empty() && response.find(tail) == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) failed = "response cut after " + std::to_string(response.size()) + " bytes";
      if (got > 0) response.append(buffer, size_t(got));
    }
  }
  if (failed.empty() && end.closeNotify) SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return failed;
}

// Connections the client closes give everything back: the engines'
// contexts (the record engine's too, which waits for the application
// side's release once the peer's end reached it) and the model's sessions.
TEST(TlsModel, ConnectionsTheClientClosesGiveTheirContextsAndSessionsBack) {
  SKIP_WITHOUT_OPENSSL();
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  test::in_card_module([&](const auto& ring) {
    TlsRoad road(files);
    ASSERT_EQ(road.error, "");
    hw::c14::C14Model* model = road.http.slice.model();
    const uint32_t contexts = road.gd->tlsContexts.inUse();
    const uint32_t sessions = hw::c14::c14_sessions_held(model);
    constexpr uint32_t kConnections = 4;
    const ClientEnd ends[] = {{"handshake, FIN alone", false, false},
                              {"handshake, close_notify", false, true},
                              {"request, FIN alone", true, false},
                              {"request, close_notify", true, true}};
    uint32_t handshakes = 0;
    for (const ClientEnd& end : ends) {
      SCOPED_TRACE(end.name);
      for (uint32_t n = 0; n < kConnections; ++n) {
        std::atomic<bool> done = false;
        std::string failed;
        std::thread client([&] {
          failed = shortConnection(road.port, end);
          done = true;
        });
        // The client's reads give up within 20 s.
        const bool ended = road.until([&] { return done.load(); }, std::chrono::seconds(60));
        client.join();
        ASSERT_TRUE(ended) << ring();
        ASSERT_EQ(failed, "") << "fault " << hw::c14::c14_model_fault(model) << "\n" << ring();
      }
      handshakes += kConnections;
      EXPECT_TRUE(road.until([&] {
        return road.gd->tlsContexts.inUse() == contexts && hw::c14::c14_sessions_held(model) == sessions;
      })) << "contexts "
          << road.gd->tlsContexts.inUse() << " (at first " << contexts << "), sessions "
          << hw::c14::c14_sessions_held(model) << " (" << sessions << ")\n"
          << ring();
      EXPECT_EQ(road.sslStat(SslStats::handshakesSuccess), handshakes);
    }
    EXPECT_EQ(road.http.server.answered, int(2 * kConnections)) << "each request reached the back end";
  });
}

// openssl s_server on a port of the kernel's, TLS 1.0 with AES128-SHA,
// presenting `certificate` (of the road's key) and answering each request
// with the file it names in the test's directory, the file the whole
// response (-HTTP).
std::vector<std::string> s_server(const TlsRoadFiles& files, const std::string& certificate) {
  return {"sh", "-c",
          "cd '" + files.dir + "' && exec openssl s_server -4 -accept 0 -cert " + certificate +
              " -key key.pem -tls1 -cipher AES128-SHA@SECLEVEL=0 -HTTP -http_server_binmode"};
}

// The port s_server tells on its "ACCEPT" line; 0 when it never did.
uint16_t accepting(TlsRoad& road, PeerProcess& server) {
  size_t line = std::string::npos;
  road.until([&] { return (line = server.output().find("ACCEPT ")) != std::string::npos || server.ended(); });
  const std::string out = server.output();
  if (line == std::string::npos) return 0;
  const size_t colon = out.find_last_of(':', out.find('\n', line));
  return colon == std::string::npos || colon < line ? 0 : uint16_t(std::stoul(out.substr(colon + 1)));
}

const std::string kPageRequest = "GET /page HTTP/1.1\r\nHost: www.example.com\r\n\r\n";

// A client of the road's plain HTTP service whose server is reached over
// SSL: the engine's TLS client shakes hands with s_server, "cv" verifies the
// server's chain against the CA, the request (written as the connection
// opened) goes sealed behind the handshake and s_server's response comes
// back deciphered.
TEST(TlsModel, AServerOverSslIsReachedThroughTheClientHandshakeAndItsResponseComesBack) {
  SKIP_WITHOUT_OPENSSL();
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  std::ofstream(files.path("page")) << test::kModelResponse;
  test::in_card_module([&](const auto& ring) {
    TlsRoad road(files);
    ASSERT_EQ(road.error, "");
    PeerProcess server(s_server(files, "cert.pem"), files.path("s_server.out"));
    const uint16_t port = accepting(road, server);
    ASSERT_NE(port, 0) << server.output();
    road.serverOverSsl(files, port);
    test::Client client(road.http.port);
    ASSERT_TRUE(client.send_all(kPageRequest));
    EXPECT_TRUE(road.until([&] {
      client.read();
      return client.received.size() >= test::kModelResponse.size() || client.ended();
    })) << "fault "
        << hw::c14::c14_model_fault(road.http.slice.model()) << "\n"
        << server.output();
    EXPECT_EQ(test::difference(client.received.substr(0, test::kModelResponse.size()), test::kModelResponse), "")
        << server.output();
    EXPECT_EQ(road.rsSslStat(SslStats::handshakesSuccess), 1u) << ring();
    EXPECT_EQ(road.rsSslStat(SslStats::handshakesFailure), 0u);
    const scpitable_RsSslBlock& ssl = *road.gd->tables.getRS(test::ModelRoad::kRs)->sslBlock;
    EXPECT_EQ(ssl.certVerifyState, kCertVerifyVerdict);
    EXPECT_EQ(ssl.certVerifyAccepted, 1u) << "the verifier accepted the chain";
  });
}

// A handshake the TLS client ended reaches the HTTP engine's read of the
// response: the request is retried, finds no other server and the client's
// connection is closed with a FIN, the road holding nothing of it.
::testing::AssertionResult closedHoldingNothing(TlsRoad& road, test::Client& client) {
  const bool closed = road.until([&] {
    client.read();
    return client.ended() && road.gd->fwdContexts.inUse() == 0 &&
           hw::c14::c14_sessions_held(road.http.slice.model()) == 0;
  });
  const uint32_t errors = road.http.rsStat(HttpRsStat::ResponseErrors);
  if (closed && client.end == 0 && errors != 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "client's end " << client.end << ", contexts " << road.gd->fwdContexts.inUse()
                                       << ", response errors " << errors << "\n";
}

// s_server presenting a certificate the verifier refuses: the handshake
// ends with the alert of the verdict, which s_server reads; the request
// never reaches it (nothing goes in clear) and the verdict stays cached
// for the next connections.
TEST(TlsModel, AServerWhoseCertificateTheVerifierRefusesGetsItsAlert) {
  SKIP_WITHOUT_OPENSSL();
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  std::ofstream(files.path("page")) << test::kModelResponse;
  const struct {
    const char* certificate;
    uint32_t alert;
  } cases[] = {
      {"stranger.pem", TLS_ALERT_BAD_CERTIFICATE},     // signed by no CA of the trust data
      {"expired.pem", TLS_ALERT_CERTIFICATE_EXPIRED},  // the CA's, out of date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    test::in_card_module([&](const auto& ring) {
      TlsRoad road(files);
      ASSERT_EQ(road.error, "");
      PeerProcess server(s_server(files, c.certificate), files.path("s_server.out"));
      const uint16_t port = accepting(road, server);
      ASSERT_NE(port, 0) << server.output();
      road.serverOverSsl(files, port);
      test::Client client(road.http.port);
      ASSERT_TRUE(client.send_all(kPageRequest));
      const std::string alert = "SSL alert number " + std::to_string(c.alert);
      EXPECT_TRUE(road.until([&] { return server.output().find(alert) != std::string::npos; }))
          << server.output() << ring();
      EXPECT_TRUE(road.until([&] { return road.rsSslStat(SslStats::handshakesFailure) == 1; }));
      EXPECT_EQ(road.rsSslStat(SslStats::handshakesSuccess), 0u);
      const scpitable_RsSslBlock& ssl = *road.gd->tables.getRS(test::ModelRoad::kRs)->sslBlock;
      EXPECT_EQ(ssl.certVerifyState, kCertVerifyVerdict);
      EXPECT_EQ(ssl.certVerifyAccepted, 0u);
      EXPECT_EQ(ssl.certVerifyAlert, c.alert);
      EXPECT_EQ(server.output().find("http request"), std::string::npos) << "the request went in clear";
      EXPECT_TRUE(closedHoldingNothing(road, client)) << ring();
      EXPECT_EQ(client.received, "") << "nothing of the page";
    });
  }
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool listening(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = test::inet(test::kModelLoopback, port);
  const bool up = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return up;
}

// nginx as the real service over SSL, in one process in the test's
// directory: TLS 1.0 with AES128-SHA only, presenting `certificate` (of the
// road's key), serving the directory's files; its error log at "info"
// (where a handshake's failure is told).
class NginxOverSsl {
 public:
  NginxOverSsl(const TlsRoadFiles& files, const std::string& certificate)
      : port(hw::testing::test_port()), dir_(files.dir) {
    std::ofstream(files.path("nginx.conf"))
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_
        << "/error.log info;\nevents { worker_connections 64; }\nhttp {\n  access_log " << dir_ << "/access.log;\n"
        << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
        << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
        << "  scgi_temp_path " << dir_ << "/scgi;\n  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
        << "    ssl_certificate " << files.path(certificate.c_str()) << ";\n    ssl_certificate_key "
        << files.path("key.pem") << ";\n    ssl_protocols TLSv1;\n    ssl_ciphers AES128-SHA@SECLEVEL=0;\n"
        << "    root " << dir_ << ";\n  }\n}\n";
    daemon_ = std::make_unique<PeerProcess>(std::vector<std::string>{"nginx", "-c", files.path("nginx.conf")},
                                            files.path("nginx.out"));
  }
  std::string errors() const { return text_of(dir_ + "/nginx.out") + text_of(dir_ + "/error.log"); }
  bool ended() { return daemon_->ended(); }
  const uint16_t port;

 private:
  std::string dir_;
  std::unique_ptr<PeerProcess> daemon_;
};

bool nginx_present() { return std::system("nginx -v >/dev/null 2>&1") == 0; }

// nginx as the back end over SSL: with the CA's certificate the page comes
// back whole behind nginx's own header block; with one of another CA the
// handshake ends with bad_certificate, which nginx's error log tells, and
// the client's connection is closed.
TEST(TlsModel, AnNginxBackEndOverSslAnswersOrLogsTheAlertOfARefusedCertificate) {
  SKIP_WITHOUT_OPENSSL();
  if (!nginx_present()) GTEST_SKIP() << "no nginx";
  const TlsRoadFiles files;
  ASSERT_EQ(files.error, "");
  std::ofstream(files.path("page")) << test::kModelBody;
  for (const char* certificate : {"cert.pem", "stranger.pem"}) {
    SCOPED_TRACE(certificate);
    const bool trusted = std::string(certificate) == "cert.pem";
    test::in_card_module([&](const auto& ring) {
      TlsRoad road(files);
      ASSERT_EQ(road.error, "");
      NginxOverSsl nginx(files, certificate);
      ASSERT_NE(nginx.port, 0);
      ASSERT_TRUE(road.until([&] { return listening(nginx.port) || nginx.ended(); }) && !nginx.ended())
          << nginx.errors();
      road.serverOverSsl(files, nginx.port);
      test::Client client(road.http.port);
      ASSERT_TRUE(client.send_all(kPageRequest));
      if (trusted) {
        EXPECT_TRUE(road.until([&] {
          client.read();
          const size_t head = client.received.find("\r\n\r\n");
          return (head != std::string::npos && client.received.size() >= head + 4 + test::kModelBody.size()) ||
                 client.ended();
        })) << nginx.errors()
            << ring();
        EXPECT_EQ(client.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.received.substr(0, 200);
        const size_t head = client.received.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(test::difference(client.received.substr(head + 4), test::kModelBody), "");
        EXPECT_EQ(road.rsSslStat(SslStats::handshakesSuccess), 1u);
      } else {
        EXPECT_TRUE(road.until([&] { return nginx.errors().find("SSL alert number 42") != std::string::npos; }))
            << nginx.errors();
        EXPECT_EQ(road.rsSslStat(SslStats::handshakesSuccess), 0u);
        EXPECT_EQ(road.rsSslStat(SslStats::handshakesFailure), 1u);
        EXPECT_TRUE(closedHoldingNothing(road, client)) << ring();
      }
    });
  }
}

}  // namespace
}  // namespace duza
