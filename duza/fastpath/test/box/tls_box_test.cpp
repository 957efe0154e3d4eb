// HTTPS services in the running box (tls_box.h): Linux's TLS clients in
// the client's namespace ask the service, whose HTTP policies forward to
// the nginx back ends.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tls_box.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words

constexpr uint16_t kOldPort = 444;  // the service that takes SSL 3.0 and RC4 as well
constexpr size_t kTenMiB = 10 << 20;

// The bytes of `text` as a hexadecimal SHA-256 digest.
std::string sha256(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// How often `what` stands in `text`.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A ClientHello of `version` (its record's too) offering `suites`, null
// compression and no extensions.
std::string clientHello(uint16_t version, const std::vector<uint16_t>& suites) {
  std::string body = {char(version >> 8), char(version)};
  for (int i = 0; i < 32; ++i) body += char(i * 7 + 1);  // the client's random
  body += '\0';                                          // no session id
  const size_t bytes = 2 * suites.size();
  body += {char(bytes >> 8), char(bytes)};
  for (uint16_t suite : suites) body += {char(suite >> 8), char(suite)};
  body += {'\1', '\0'};
  const size_t n = body.size();
  const std::string handshake = std::string{'\1', char(n >> 16), char(n >> 8), char(n)} + body;
  const size_t m = handshake.size();
  return std::string{'\x16', char(version >> 8), char(version), char(m >> 8), char(m)} + handshake;
}

// `bytes` bytes read from `fd` (fewer when it ended or timed out).
std::string readFully(int fd, size_t bytes) {
  std::string got(bytes, '\0');
  size_t have = 0;
  for (ssize_t n; have < bytes && (n = ::read(fd, got.data() + have, bytes - have)) > 0;) have += size_t(n);
  got.resize(have);
  return got;
}

std::string hex4(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// What the server's first record says to `hello`: "hello <version>
// <suite>" for a ServerHello, "alert <description>" for an alert,
// "nothing" when the connection ends or stays silent for ten seconds.
std::string firstAnswer(int fd, const std::string& hello) {
  if (::write(fd, hello.data(), hello.size()) != ssize_t(hello.size())) return "unsent";
  const std::string header = readFully(fd, 5);
  if (header.size() < 5) return "nothing";
  const auto u8 = [](const std::string& s, size_t at) { return uint32_t(uint8_t(s[at])); };
  const std::string body = readFully(fd, u8(header, 3) << 8 | u8(header, 4));
  if (u8(header, 0) == 0x15 && body.size() == 2) return "alert " + std::to_string(u8(body, 1));
  if (u8(header, 0) != 0x16 || body.size() < 39 || u8(body, 0) != 2) return "record " + hex4(u8(header, 0));
  const size_t suiteAt = 39 + u8(body, 38);
  if (body.size() < suiteAt + 2) return "short hello";
  return "hello " + hex4(u8(body, 4) << 8 | u8(body, 5)) + " " + hex4(u8(body, suiteAt) << 8 | u8(body, suiteAt + 1));
}

// A record of `type` and `version` around `body`.
std::string record(uint8_t type, const std::string& body, uint16_t version = 0x0301) {
  const size_t n = body.size();
  return std::string{char(type), char(version >> 8), char(version), char(n >> 8), char(n)} + body;
}

// How the service ends a connection after `sent`, read from `fd` until it
// closes (the client's side ended first when `fin`): "alert <description>"
// when its last record is an alert,
// "closed" when it ends without one, "open" when it is still open after
// ten seconds of silence.
std::string endAfter(int fd, const std::string& sent, bool fin) {
  for (size_t at = 0; at < sent.size();) {
    const ssize_t n = ::send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;  // the service ended it first: what it said is read below
    at += size_t(n);
  }
  if (fin) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) != 0;) {
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "open";
    if (n < 0) break;  // reset
    got.append(buffer, size_t(n));
  }
  size_t last = std::string::npos;
  for (size_t at = 0; at + 5 <= got.size(); at += 5 + (uint8_t(got[at + 3]) << 8 | uint8_t(got[at + 4]))) last = at;
  if (last != std::string::npos && got[last] == '\x15' && last + 7 <= got.size())
    return "alert " + std::to_string(uint8_t(got[last + 6]));
  return "closed";
}

class TlsBox : public HttpsBox {
 protected:
  // openssl s_client's TLS 1.0 connection to the service with `extra`
  // among its arguments, its standard input empty: what it printed.
  std::string sClient(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {
        "timeout", "60",      "openssl", "s_client", "-connect",    dotted(kVip) + ":" + std::to_string(kHttpsPort),
        "-tls1",   "-cipher", kCipher,   "-CAfile",  file("ca.pem")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string command;
    for (const std::string& word : net_.in_client(argv)) command += word + " ";
    return output_of(command + "</dev/null");
  }

  // The slice's services dump (through the slice card's shell daemon,
  // printed into the box log), its lines without their card's prefix; ""
  // before the fast path has its commands.
  std::string servicesDump() {
    const size_t from = box_->box_log().size();
    if (!sliceShell("fpshell_showVS")) return "";
    std::string dump;
    for (const std::string& line : linesOf(box_->box_log_until(from, ">> SCPI VS Dump Complete"))) {
      const size_t card = line.find("card 1: ");
      if (card != std::string::npos) dump += line.substr(card + 8) + "\n";
    }
    return dump;
  }
  // The bytes a dump prints in hexadecimal lines after its line `title`.
  static std::string dumpedBytes(const std::string& dump, const std::string& title) {
    std::string bytes;
    const std::vector<std::string> lines = linesOf(dump);
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(title) != std::string::npos; });
    if (line == lines.end()) return bytes;
    for (++line; line != lines.end() && line->find(':') == std::string::npos; ++line) {
      std::istringstream hex(*line);
      for (unsigned value = 0; hex >> std::hex >> value;) bytes += char(value);
    }
    return bytes;
  }

  // What `talk` makes of a connection of the client's to the service on
  // `port`, its reads and writes given up after ten seconds.
  std::string overConnection(uint16_t port, const std::function<std::string(int)>& talk) {
    std::string answer = "no namespace";
    net_.within_client([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      const sockaddr_in to = duza::test::inet(kVip, port);
      answer = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? talk(fd) : "unconnected";
      ::close(fd);
    });
    return answer;
  }
  // What the service on `port` first answers to `hello`.
  std::string answerTo(uint16_t port, const std::string& hello) {
    return overConnection(port, [&](int fd) { return firstAnswer(fd, hello); });
  }
};

// The key manager's key and certificate chain reach the slice: its
// services dump shows the service's key of 2048 bits in the engines' CRT
// layout (648 bytes, never printed), the Certificate and ServerHelloDone
// messages built from the chain and written into the shared stream, and
// the listen entry at port 443.
TEST_F(TlsBox, TheKeyManagersKeyAndChainReachTheSlice) {
  ASSERT_NO_FATAL_FAILURE(rows(https().text()));
  std::string dump;
  // Configured once it is active and listens, its certificate in the stream.
  const auto configured = [&] {
    dump = servicesDump();
    return dump.find("SPP Cert Stream: valid") != std::string::npos &&
           dump.find("State: ACTIVE") != std::string::npos && dump.find("Listen Entry: ") != std::string::npos;
  };
  ASSERT_TRUE(eventually(configured, 60)) << dump << why();
  for (const char* line : {"Key Length  : 648", "Key Bit len : 2048", "Private Key : (scrubbed)", "TLSv1 supp   : yes",
                           "SSLv3 supp   : no", "Resume supp  : yes", "Listen Entry: 10.201.3.100:443"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  const std::vector<uint8_t> list = duza::test::certificate_list(file("cert.pem"));
  std::string message = {'\x0b', char(list.size() >> 16), char(list.size() >> 8), char(list.size())};
  message += std::string(list.begin(), list.end()) + std::string{'\x0e', 0, 0, 0};
  EXPECT_EQ(dumpedBytes(dump, "CertShd:"), message);
}

// The client verifies the certificate chain the key manager holds against
// the test's CA: the certificate op imported is the one it is shown; its
// reconnects resume the session.
TEST_F(TlsBox, OpensslVerifiesTheServiceAndResumesItsSession) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  const std::string first = sClient();
  EXPECT_NE(first.find("Verify return code: 0 (ok)"), std::string::npos) << first;
  EXPECT_NE(first.find("Server certificate\n" + read_text(file("cert.pem"))), std::string::npos) << first;
  EXPECT_NE(first.find("subject=CN = " + dotted(kVip)), std::string::npos) << first;
  EXPECT_NE(first.find("Server public key is 2048 bit"), std::string::npos) << first;
  EXPECT_NE(first.find("Protocol  : TLSv1\n"), std::string::npos) << first;
  // Its summary names the suite's own version ("SSLv3" for AES128-SHA).
  const std::string again = sClient({"-reconnect"});
  EXPECT_EQ(count(again, "\nNew, "), 1u) << again << why();
  EXPECT_EQ(count(again, "\nReused, "), 5u) << again;
  EXPECT_EQ(count(again, ", Cipher is AES128-SHA\n"), 6u) << again;
  EXPECT_EQ(count(again, "Verify return code: 0 (ok)"), 6u) << again;
}

// curl over TLS 1.0: the request policy's round robin shares the requests
// between the three back ends, and a download of 10 MiB is its source.
TEST_F(TlsBox, CurlFetchesFromTheBackEndsThroughThePolicies) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  const std::array<size_t, kBackEnds> before = served();
  for (int i = 0; i < 30; ++i) {
    const Curl answer = curl({"/"});
    ASSERT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << "request " << i << ": " << answer.out << why();
    ASSERT_EQ(answer.body().rfind("back end ", 0), 0u) << "request " << i << ": " << answer.out;
  }
  const std::array<size_t, kBackEnds> after = servedSince(before, 30);
  for (uint32_t k = 0; k < kBackEnds; ++k) EXPECT_EQ(after[k] - before[k], 10u) << "back end " << k;

  for (uint32_t k = 0; k < kBackEnds; ++k) duza::box_test::write_pattern(backEnds_[k]->www() / "ten", kTenMiB);
  const std::string source = read_text(backEnds_[0]->www() / "ten");
  const Curl answer = curl({"/www/ten"}, {"-m", "120", "-o", file("ten")});
  EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << answer.out;
  const std::string download = read_text(file("ten"));
  EXPECT_EQ(download.size(), kTenMiB);
  EXPECT_EQ(sha256(download), sha256(source));
}

// More short connections than the record engine's contexts are, each a
// full handshake that the client ends with its close_notify and FIN, eight
// clients at a time: every one verifies, none leaves a context behind (nor
// the requests' connections before and after), and the service serves on.
TEST_F(TlsBox, AThousandShortConnectionsLeaveNoContextBehind) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  ASSERT_TRUE(eventually([&] { return activeContexts() == 0; }, 60)) << "after the first request\n" << why();
  constexpr int kConnections = 1000;
  // xargs gives each client an empty standard input: it ends once its
  // handshake is done.
  const std::string clients = "seq " + std::to_string(kConnections) +
                              " | xargs -P 8 -I{} timeout 60 openssl s_client -connect " + dotted(kVip) + ":" +
                              std::to_string(kHttpsPort) + " -tls1 -cipher " + kCipher + " -CAfile " + file("ca.pem") +
                              " 2>/dev/null | grep -c \"Verify return code: 0 (ok)\"";
  std::string command;
  for (const std::string& word : net_.in_client({"sh", "-c", "'" + clients + "'"})) command += word + " ";
  EXPECT_EQ(output_of(command), std::to_string(kConnections) + "\n") << why();
  EXPECT_TRUE(eventually([&] { return activeContexts() == 0; }, 60)) << activeContexts() << " contexts\n" << why();
  const Curl answer = curl({"/"});
  EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << answer.out << why();
  EXPECT_TRUE(eventually([&] { return activeContexts() == 0; }, 60)) << "after the last request\n" << why();
}

// Clients that break the protocol: each connection ends, none leaves a
// context behind, and the service serves on. A handshake that stalls (a
// client gone silent, or one whose ChangeCipherSpec came before its key
// exchange, which leaves the record layer waiting for a cipher that never
// comes) ends after the service's receive timer, "4_seconds": 3 s.
TEST_F(TlsBox, ClientsThatBreakTheProtocolAreEndedAndLeaveNothing) {
  ServiceRows service = https();
  service.serviceFields += "|24=4_seconds";
  ASSERT_NO_FATAL_FAILURE(serve(service));
  const std::string hello = clientHello(0x0301, {0x002F});
  std::string alerts;
  for (int i = 0; i < 10000; ++i) alerts += record(0x15, std::string{'\1', '\0'});  // warnings
  const std::string finished = std::string{'\x14', 0, 0, 12} + std::string(12, '\x5a');
  const std::string exchange = std::string{'\x10', 0, 1, 2, 1, 0} + std::string(256, '\x5a');
  struct Case {
    const char* what;
    std::string sent;
    bool fin;  // the client ends its side after what it sent
    std::string end;
  };
  const Case cases[] = {
      {"a record cut short", hello.substr(0, 30), true, "closed"},
      {"a record above the largest length", record(0x16, std::string(18500, '\1')), false, "alert 22"},
      {"a ClientHello of 2^24 bytes announced",
       record(0x16, std::string{'\1', '\xff', '\xff', '\xff'} + std::string(16380, '\3')), false, "alert 47"},
      {"silence after the hello", hello, false, "closed"},
      {"a change of cipher before the key exchange", hello + record(0x14, std::string{'\1'}) + record(0x16, exchange),
       false, "closed"},
      {"a Finished before the key exchange", hello + record(0x16, finished), false, "alert 10"},
      {"ten thousand alerts", hello + alerts, false, "alert 10"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(overConnection(kHttpsPort, [&](int fd) { return endAfter(fd, c.sent, c.fin); }), c.end) << c.what;
  EXPECT_TRUE(eventually([&] { return activeContexts() == 0; }, 60)) << activeContexts() << " contexts\n" << why();
  const Curl answer = curl({"/"});
  EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"}) << answer.out << why();
}

// Hellos of the test's own, for what Debian's OpenSSL no longer offers:
// the service's cipher list and protocols decide, SSL 3.0 and RC4 only
// where the service enables them (SSL 3.0 then with RC4 and MD5).
TEST_F(TlsBox, HellosGetWhatTheServiceEnables) {
  ASSERT_NO_FATAL_FAILURE(serve(https()));
  ASSERT_NO_FATAL_FAILURE(rows(duza::box_test::cat(
      "create CORRAL 0=old|1=HTTPS|2=h1:default|3=", dotted(kVip), "|5=TCP|6=", std::to_string(kOldPort),
      "|7=qp1|31=kp1|32=SSLv3; TLSv1|33=RSA_WITH_RC4_128_MD5; RSA_WITH_AES_128_CBC_SHA\n")));
  struct Case {
    uint16_t port;
    uint16_t version;
    std::vector<uint16_t> suites;
    std::string answer;
  };
  const Case cases[] = {
      {kHttpsPort, 0x0301, {0x000A}, "hello 0301 000a"},          // 3DES, the default list's second
      {kHttpsPort, 0x0301, {0x000A, 0x002F}, "hello 0301 002f"},  // the service's order wins
      {kHttpsPort, 0x0301, {0x0004, 0x0005}, "alert 40"},         // RC4 not enabled
      {kHttpsPort, 0x0300, {0x0004, 0x002F}, "alert 70"},         // SSL 3.0 not enabled
      {kOldPort, 0x0301, {0x0004}, "hello 0301 0004"},
      {kOldPort, 0x0300, {0x002F, 0x0004}, "hello 0300 0004"},
      {kOldPort, 0x0300, {0x002F}, "alert 40"},  // SSL 3.0 only with RC4 and MD5
  };
  // The second service answers once the subscriber manager has it there.
  const std::string plain = clientHello(0x0301, {0x002F});
  ASSERT_TRUE(eventually([&] { return answerTo(kOldPort, plain) == "hello 0301 002f"; }, 60))
      << answerTo(kOldPort, plain) << why();
  for (const Case& c : cases)
    EXPECT_EQ(answerTo(c.port, clientHello(c.version, c.suites)), c.answer)
        << "port " << c.port << " version " << hex4(c.version) << " first suite " << hex4(c.suites[0]);
}

const std::string kSecurePage = "back end over SSL\n";

// nginx over SSL in the servers' namespace at the first back end's address,
// on the ports `ports`: TLS 1.0 with AES128-SHA only, presenting the
// certificate `certificate` of the key `key`; it answers "/" with
// kSecurePage. Its error log at "info" tells of a failed handshake and its
// alert; its access log has a line for each request: the port, the request
// line, the status and the connection's protocol and suite.
class NginxOverSsl {
 public:
  NginxOverSsl(const ServiceNetns& net, const fs::path& root, const std::vector<uint16_t>& ports,
               const std::string& certificate, const std::string& key)
      : root_(root / "nginx-ssl"), ports_(ports) {
    fs::create_directories(root_);
    const std::string r = root_.string();
    std::ofstream conf(root_ / "nginx.conf");
    conf << "daemon off;\nuser root;\nworker_processes 1;\npid " << r << "/nginx.pid;\nerror_log " << r
         << "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
         << "  log_format ssl '$server_port \"$request\" $status $ssl_protocol $ssl_cipher';\n"
         << "  access_log " << r << "/access.log ssl;\n"
         << "  client_body_temp_path " << r << "/body;\n  proxy_temp_path " << r << "/proxy;\n"
         << "  fastcgi_temp_path " << r << "/fastcgi;\n  uwsgi_temp_path " << r << "/uwsgi;\n"
         << "  scgi_temp_path " << r << "/scgi;\n  server {\n";
    for (uint16_t port : ports_) conf << "    listen " << dotted(kBackEnd) << ":" << port << " ssl;\n";
    conf << "    ssl_certificate " << certificate << ";\n    ssl_certificate_key " << key << ";\n"
         << "    ssl_protocols TLSv1;\n    ssl_ciphers AES128-SHA@SECLEVEL=0;\n"
         << "    location = / { return 200 \"" << kSecurePage.substr(0, kSecurePage.size() - 1) << "\\n\"; }\n"
         << "  }\n}\n";
    conf.close();
    daemon_ = std::make_unique<Child>(net.in_servers({"nginx", "-c", (root_ / "nginx.conf").string()}),
                                      (root_ / "start.out").string());
  }
  // Whether it listens on every port (false once it ended).
  bool up(const ServiceNetns& net) {
    return std::all_of(ports_.begin(), ports_.end(),
                       [&](uint16_t port) { return duza::box_test::await_server(net, *daemon_, kBackEnd, port); });
  }
  std::string errors() const { return read_text(root_ / "start.out") + read_text(root_ / "error.log"); }
  std::vector<std::string> requests() const { return linesOf(read_text(accessLog())); }
  fs::path accessLog() const { return root_ / "access.log"; }

 private:
  fs::path root_;
  std::vector<uint16_t> ports_;
  std::unique_ptr<Child> daemon_;
};

// A virtual service whose one real service is nginx over SSL at
// `backEndPort`, verified through "cv" against the certificate of the key
// pair `trust` (Cert Type "CA").
struct SecureBackEnd {
  std::string name;
  std::string type;  // "HTTP" or "HTTPS" (with the key pair "kp1")
  uint16_t port;
  uint16_t backEndPort;
  std::string trust;
  bool trusted;  // whether `trust` signed nginx's certificate
};

const SecureBackEnd kSecureBackEnds[] = {
    {"plain", "HTTP", 80, 8443, "trusted", true},
    {"sealed", "HTTPS", kHttpsPort, 8444, "trusted", true},
    {"refused", "HTTP", 81, 8445, "stranger", false},
};

// Back-end SSL: the services of kSecureBackEnds and nginx over SSL behind
// them, whose certificate ("backend.pem", of the service's key) the test's
// CA signed. op imported the key pairs "kp1" (the service's key and
// certificate), "trusted" (the test's CA alone) and "stranger" (a CA of
// its own).
class TlsBoxBackEnd : public TlsBox {
 protected:
  void SetUp() override {
    if (!duza::box_test::has("openssl")) GTEST_SKIP() << "openssl is not installed";
    const std::string stranger =
        "req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.pem "
        "-subj /CN=stranger-ca -days 2";
    ASSERT_EQ(duza::test::run_openssl(root_.path(), stranger), 0) << read_text(root_.path() / "openssl.log");
    pairCertificates_ = {{"trusted", "ca.pem"}, {"stranger", "stranger.pem"}};
    ASSERT_NO_FATAL_FAILURE(TlsBox::SetUp());
    if (IsSkipped()) return;
    const std::string cn = "/CN=" + dotted(kBackEnd);
    for (const std::string& step : std::vector<std::string>{
             "req -new -key key.pem -out backend.req -subj " + cn,
             "x509 -req -in backend.req -CA ca.pem -CAkey ca.key -CAcreateserial -out backend.pem -days 2",
         })
      ASSERT_EQ(duza::test::run_openssl(root_.path(), step), 0) << step << read_text(root_.path() / "openssl.log");
    std::vector<uint16_t> ports;
    for (const SecureBackEnd& s : kSecureBackEnds) ports.push_back(s.backEndPort);
    nginx_ = std::make_unique<NginxOverSsl>(net_, root_.path(), ports, file("backend.pem"), file("key.pem"));
    ASSERT_TRUE(nginx_->up(net_)) << nginx_->errors();
  }

  // The rows of the services of kSecureBackEnds: the host of nginx and
  // each service's real service, group, request policy and virtual
  // service.
  static std::string rowsOfTheServices() {
    using duza::box_test::cat;
    std::string rows =
        "create serviceEngineBandwidthResource 0=functionCard1|2=10|3=100\ncreate ObjectRules 0=gets|1=METHOD is GET\n";
    rows += cat("create Host_Table 0=secure|1=", dotted(kBackEnd), "\n");
    for (const SecureBackEnd& s : kSecureBackEnds) {
      rows += cat("create Real_Svc_Table 0=", s.name, "|1=secure|2=", std::to_string(s.backEndPort), "|13=", s.trust,
                  "|14=CA|15=SSL|16=TLSv1|17=RSA_WITH_AES_128_CBC_SHA\n");
      rows += cat("create SG_Table 0=", s.name, "|1=roundRobin|2=", s.name, "\n");
      rows += cat("create RequestPolicyTable 0=", s.name, "|1=forward|2=gets|3=", s.name, "\n");
      rows += cat("create CORRAL 0=", s.name, "|1=", s.type, "|2=h1:default|3=", dotted(kVip),
                  "|5=TCP|6=", std::to_string(s.port), "|7=", s.name, s.type == "HTTPS" ? "|31=kp1|36=true" : "", "\n");
    }
    return rows;
  }

  // curl asking `service` for "/".
  Curl curlAt(const SecureBackEnd& service) {
    service_ = (service.type == "HTTPS" ? "https://" : "http://") + dotted(kVip) + ":" + std::to_string(service.port);
    return curl({"/"});
  }

  // The certificate verifier's answers, from the application manager's log.
  std::string verdicts() const {
    std::string found;
    for (const std::string& line : linesOf(read_text(box_->root() / "card0" / "ram" / "appMgr.log")))
      if (line.find("cv:") != std::string::npos && line.find(": result ") != std::string::npos) found += line + "\n";
    return found;
  }

  std::unique_ptr<NginxOverSsl> nginx_;
};

// A real service over SSL whose key pair holds the CA that signed nginx's
// certificate: "cv" accepts the chain, and the client, plain or over TLS
// itself, gets nginx's page over the box's TLS 1.0 connection to nginx. A
// real service that trusts another CA: "cv" refuses the chain, the
// handshake ends with bad_certificate (42), which nginx logs, no request
// reaches nginx, and the client gets the sorry answer of the retries.
TEST_F(TlsBoxBackEnd, TheBackEndsChainIsVerifiedAgainstTheConfiguredCa) {
  ASSERT_NO_FATAL_FAILURE(rows(rowsOfTheServices()));
  for (const SecureBackEnd& s : kSecureBackEnds) {
    SCOPED_TRACE(s.name);
    const std::string port = std::to_string(s.backEndPort) + " ";
    if (s.trusted) {
      Curl answer;
      ASSERT_TRUE(eventually([&] { return (answer = curlAt(s)).body() == kSecurePage; }, 60))
          << answer.out << nginx_->errors() << why();
      EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 200"});
      // nginx logged it on the real service's port over TLS 1.0 with AES128-SHA
      // (once it had sent the answer: curl may have read it first).
      const std::string line = port + "\"GET / HTTP/1.1\" 200 TLSv1 AES128-SHA";
      EXPECT_TRUE(eventually(
          [&] {
            const std::vector<std::string> requests = nginx_->requests();
            return std::find(requests.begin(), requests.end(), line) != requests.end();
          },
          30))
          << read_text(nginx_->accessLog());
      continue;
    }
    ASSERT_TRUE(eventually(
        [&] {
          curlAt(s);
          return nginx_->errors().find("SSL alert number 42") != std::string::npos;
        },
        60))
        << nginx_->errors() << why();
    // The request policy's sorry answer (its default action, close) once
    // the retries found no server that would do.
    const Curl answer = curlAt(s);
    EXPECT_EQ(answer.transfers(), std::vector<std::string>{"1 500"}) << answer.out << why();
    EXPECT_EQ(answer.body(), "<html><head></head><body><h2>All Retries Attempted</h2>\r\n</body></html>");
    const std::vector<std::string> requests = nginx_->requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const std::string& line) { return line.rfind(port, 0) == 0; }),
              0)
        << "no request reached nginx on port " << s.backEndPort << ":\n"
        << read_text(nginx_->accessLog()) << nginx_->errors();
  }
  // "cv" gave its verdicts: the chain accepted (0) and refused (1).
  const std::string verdicts = this->verdicts();
  EXPECT_NE(verdicts.find(": result 0\n"), std::string::npos) << verdicts;
  EXPECT_NE(verdicts.find(": result 1\n"), std::string::npos) << verdicts;
}

}  // namespace
