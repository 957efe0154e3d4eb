// The TLS engines on the slice's model against OpenSSL's own client: an
// HTTP-over-SSL service whose key and certificate `openssl req` made,
// `openssl s_client` verifying the chain against the CA, a request through
// the connection reaching the loopback back end as the client wrote it and
// its answer coming back, and sessions resumed from the session-id cache.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "duza/fastpath/scpitable.h"
#include "hw/c14/c14.h"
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
      client.read();
      EXPECT_EQ(client.received, "") << "nothing of the page";
    });
  }
}

}  // namespace
}  // namespace duza
