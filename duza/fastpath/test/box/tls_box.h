// The HTTPS box's fixture, over the HTTP box's (http_box.h): the service's
// RSA-2048 key and certificate, made by `openssl req` and signed by the
// test's own CA, come to the slice from the key manager's stand-in (the
// test module in tessera's place) through corral and the subscriber
// manager; the HTTPS service's rows put them behind the virtual address.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http_box.h"
#include "hw/crypto/test_key.h"
#include "tls_files.h"

namespace duza::http_box_test {

inline constexpr uint16_t kHttpsPort = 443;
inline const std::string kCipher = "AES128-SHA@SECLEVEL=0";

class HttpsBox : public HttpBox {
 protected:
  void SetUp() override {
    if (!duza::box_test::has("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(makeCertificates());
    ASSERT_NO_FATAL_FAILURE(HttpBox::SetUp());
    if (IsSkipped()) return;
    service_ = "https://" + dotted(kVip);
    clientOptions_ = {"--cacert", file("ca.pem"), "--tlsv1.0", "--tls-max", "1.0", "--ciphers", kCipher};
    ASSERT_NO_FATAL_FAILURE(giveKeyManagerTheKey());
  }

  std::string modules() const override {
    return "module.tessera.arena = 16M\nmodule.tessera.start = tlsKeys\n"
           "module.tessera.program = " TLS_BOX_KEYS_PROGRAM "\n";
  }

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

  // The key in the engines' layout and the certificate list to the key
  // manager's stand-in, through the management card's flash; first the
  // certificates of `pairCertificates_`.
  void giveKeyManagerTheKey() {
    const hw::crypto::test::TestKey key(duza::test::read_key(file("key.pem")));
    const std::vector<uint8_t> list = duza::test::certificate_list(file("cert.pem"));
    ASSERT_GT(list.size(), 3u);
    const fs::path flash = box_->root() / "card0" / "ftl0";
    const auto put = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
      std::ofstream(flash / (name + ".new"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      fs::rename(flash / (name + ".new"), flash / name);
    };
    for (const auto& [index, pem] : pairCertificates_) {
      const std::vector<uint8_t> own = duza::test::certificate_list(file(pem));
      ASSERT_GT(own.size(), 3u) << pem;
      put("tlscert" + std::to_string(index), own);
    }
    put("tlskey", key.crt);
    put("tlscert", list);
    const std::string held = "keys " + std::to_string(key.crt.size()) + " " + std::to_string(list.size()) + " 2048\n";
    ASSERT_TRUE(eventually([&] { return box_->volume_file(0, "keys.log") == held; }, 60))
        << box_->volume_file(0, "keys.log") << why();
  }

  // The rows of the HTTPS service "web" on port 443 with the key pair
  // "kp1" (resumption on), over the HTTP policies of HttpBox.
  static ServiceRows https() {
    ServiceRows rows;
    rows.type = "HTTPS";
    rows.port = kHttpsPort;
    rows.before = "create tessera_keypairs 0=kp1|1=rsa|2=certifiedPair\n";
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

  // Certificates the key manager's stand-in gives as those of the key
  // pairs of these row indexes (2 to 4): index, PEM file of the test's.
  std::vector<std::pair<uint16_t, std::string>> pairCertificates_;
};

}  // namespace duza::http_box_test
