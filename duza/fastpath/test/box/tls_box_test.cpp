// HTTPS services in the running box (http_box.h): the service's RSA-2048
// key and certificate, made by `openssl req` and signed by the test's own
// CA, come to the slice from the key manager's stand-in (the test module
// in tessera's place) through corral and the subscriber manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_box.h"
#include "hw/crypto/test_key.h"
#include "tls_files.h"

namespace {

using namespace duza::http_box_test;  // NOLINT(google-build-using-namespace): the fixture's own words

constexpr uint16_t kHttpsPort = 443;

class TlsBox : public HttpBox {
 protected:
  void SetUp() override {
    if (!duza::box_test::has("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(makeCertificates());
    ASSERT_NO_FATAL_FAILURE(HttpBox::SetUp());
    if (IsSkipped()) return;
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
  // manager's stand-in, through the management card's flash.
  void giveKeyManagerTheKey() {
    const hw::crypto::test::TestKey key(duza::test::read_key(file("key.pem")));
    const std::vector<uint8_t> list = duza::test::certificate_list(file("cert.pem"));
    ASSERT_GT(list.size(), 3u);
    const fs::path flash = box_->root() / "card0" / "ftl0";
    using Material = std::pair<std::string, const std::vector<uint8_t>*>;
    for (const auto& [name, bytes] : {Material{"tlskey", &key.crt}, Material{"tlscert", &list}}) {
      std::ofstream(flash / (name + ".new"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
      fs::rename(flash / (name + ".new"), flash / name);
    }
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

  // The slice's services dump (through the slice card's shell daemon,
  // printed into the box log), its lines without their card's prefix.
  std::string servicesDump() {
    const size_t from = box_->box_log().size();
    const std::string vSwitch = linesFrom(log(), "osm ")[0].substr(4);
    rows("shell S" + vSwitch + "_fpshell_showVS\n", 1);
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
};

// The key manager's key and certificate chain reach the slice: its
// services dump shows the service's key of 2048 bits in the engines' CRT
// layout (648 bytes, never printed), the Certificate and ServerHelloDone
// messages built from the chain and written into the shared stream, and
// the listen entry at port 443.
TEST_F(TlsBox, TheKeyManagersKeyAndChainReachTheSlice) {
  ASSERT_NO_FATAL_FAILURE(rows(https().text()));
  std::string dump;
  ASSERT_TRUE(
      eventually([&] { return (dump = servicesDump()).find("SPP Cert Stream: valid") != std::string::npos; }, 60))
      << dump << why();
  for (const char* line : {"Key Length  : 648", "Key Bit len : 2048", "Private Key : (scrubbed)", "TLSv1 supp   : yes",
                           "SSLv3 supp   : no", "Resume supp  : yes", "Listen Entry: 10.201.3.100:443"})
    EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
  const std::vector<uint8_t> list = duza::test::certificate_list(file("cert.pem"));
  std::string message = {'\x0b', char(list.size() >> 16), char(list.size() >> 8), char(list.size())};
  message += std::string(list.begin(), list.end()) + std::string{'\x0e', 0, 0, 0};
  EXPECT_EQ(dumpedBytes(dump, "CertShd:"), message);
}

}  // namespace
