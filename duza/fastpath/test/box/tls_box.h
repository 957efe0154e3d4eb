// The HTTPS box's fixture, over the HTTP box's (http_box.h): the service's
// RSA-2048 key and certificate, made by `openssl req` and signed by the
// test's own CA, are imported by the operator over Debian's telnet into the
// box's key manager as the key pair "kp1" of the vSwitch "h1", and come to
// the slice from there through corral and the subscriber manager; the
// HTTPS service's rows put them behind the virtual address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http_box.h"
#include "hw/testing/free_port.h"
#include "tls_files.h"

namespace duza::http_box_test {

inline constexpr uint16_t kHttpsPort = 443;
inline const std::string kCipher = "AES128-SHA@SECLEVEL=0";

class HttpsBox : public HttpBox {
 protected:
  void SetUp() override {
    for (const char* program : {"openssl", "telnet"})
      if (!duza::box_test::has(program)) GTEST_SKIP() << program << " is not installed";
    ASSERT_NO_FATAL_FAILURE(makeCertificates());
    ASSERT_NO_FATAL_FAILURE(HttpBox::SetUp());
    if (IsSkipped()) return;
    service_ = "https://" + dotted(kVip);
    clientOptions_ = {"--cacert", file("ca.pem"), "--tlsv1.0", "--tls-max", "1.0", "--ciphers", kCipher};
    ASSERT_NO_FATAL_FAILURE(giveKeyManagerTheKey());
  }

  // The box's telnet port, the test's own.
  std::string modules() const override { return "port.telnet = " + std::to_string(telnet_) + "\n"; }

  std::string file(const std::string& name) const { return root_ / name; }

  // The CA ("ca.pem") and the service's key ("key.pem") and certificate
  // ("cert.pem", for the virtual address, signed by the CA).
  void makeCertificates() {
    const std::string cn = "/CN=" + dotted(kVip);
    for (const std::string& step : std::vector<std::string>{
             "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=box-ca -days 2",
             "req -newkey rsa:2048 -nodes -keyout key.pem -out req.pem -subj " + cn +
                 " -addext subjectAltName=IP:" + dotted(kVip),
             std::string("x509 -req -in req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -copy_extensions copy ") +
                 "-out cert.pem -days 2",
         })
      ASSERT_EQ(duza::test::run_openssl(root_.path(), step), 0) << step << read_text(root_.path() / "openssl.log");
  }

  // op imports the key and the certificate as the pair "kp1", and the
  // certificates of `pairCertificates_` as pairs of their own, from files
  // on the management card's flash, over telnet into the vSwitch "h1"
  // (tessera/test/box/tessera_session.py); the summary lists them.
  void giveKeyManagerTheKey() {
    const fs::path flash = box_->root() / "card0" / "ftl0";
    std::string pairs = " kp1:key.pem:cert.pem";
    fs::copy_file(file("key.pem"), flash / "key.pem");
    fs::copy_file(file("cert.pem"), flash / "cert.pem");
    for (const auto& [name, pem] : pairCertificates_) {
      fs::copy_file(file(pem), flash / pem, fs::copy_options::overwrite_existing);
      pairs.append(" ").append(name).append("::").append(pem);
    }
    output_of("printf '%s\\n' 'op-secret-1' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
              box_->root().string() + " --create --stdin op systemAdmin");
    ASSERT_TRUE(eventually([&] { return hw::testing::tcp_listening(telnet_); }, 120)) << why();
    const std::string session = "KIOSK_TEST_DIR=" KIOSK_TEST_DIR " python3 " TESSERA_SESSION " pairs " +
                                std::to_string(telnet_) + " " + root_.path().string() + " h1" + pairs;
    ASSERT_EQ(output_of(session), "OK\n") << why();
    const std::string shown = read_text(root_.path() / "show.txt");
    EXPECT_NE(shown.find("Key ID     kp1\nAlgorithm  rsa\nBit Length 2048\nType       certifiedPair\n"),
              std::string::npos)
        << shown;
  }

  // The rows of the HTTPS service "web" on port 443 with the key pair
  // "kp1" (resumption on), over the HTTP policies of HttpBox.
  static ServiceRows https() {
    ServiceRows rows;
    rows.type = "HTTPS";
    rows.port = kHttpsPort;
    rows.serviceFields = "|31=kp1|36=true";
    return rows;
  }

  // wrk's TLS: OpenSSL's configuration file "wrk_tls.cnf", which its
  // contexts take (OPENSSL_CONF), holding it to TLS 1.0 with kCipher; its
  // path.
  std::string writeWrkTlsConfig() const {
    std::ofstream(file("wrk_tls.cnf")) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                          "system_default = tls10\n[tls10]\nMinProtocol = TLSv1\n"
                                          "MaxProtocol = TLSv1\nCipherString = "
                                       << kCipher << "\n";
    return file("wrk_tls.cnf");
  }

  // Certificates op imports as pairs of their own (a CA's, for a real
  // service's back-end SSL): the pair's name, the test's PEM file.
  std::vector<std::pair<std::string, std::string>> pairCertificates_;
  const uint16_t telnet_ = hw::testing::test_port();
};

}  // namespace duza::http_box_test
