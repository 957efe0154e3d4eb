// Certificate requests and test certificates as the key service answers
// them, read by `openssl req` and `openssl x509`.

#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "tessera/tessera_genCsr.h"
#include "tessera/tessera_genKeys.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"
#include "tessera_ossl.h"

namespace tessera::test {
namespace {

using Bytes = std::vector<uint8_t>;
using C = TesseraGenCsr;

// The subject and attributes of a request.
struct Subject {
  // The defaults make an acceptable request, so a test sets only the fields it is about. The
  // country starts empty, which is allowed, while an empty fqdn is refused.
  std::string country, state = "Bavaria", locality = "Munich", org = "Example AG", unit = "Web",
                       fqdn = "www.example.com";
  std::string email = "ops@example.com", challenge = "let me in";
  bool isCa = false;
  bool testCert = false;
  uint16_t days = 0;
};

// The private key of a DSA pair on the built-in parameters of `bits`.
Bytes builtInDsa(uint16_t bits) {
  tessera_rc rc = TESSERA_OK;
  // Owns the generated key until the blob has been taken from it; get() only lends it.
  const ossl::Key key(tessera_genDsaKeyPair(bits, &rc));
  return privateBlobOf(key.get());
}

// RSA keys of the openssl command and DSA keys of the built-in parameters,
// of each size.
struct Keys {
  ose::test::TempDir dir;
  struct Key {
    uint32_t algo, bits;
    Bytes der;
  };
  // Tests pick keys by position: 0 to 2 are RSA of 512, 1024 and 2048 bits, 3 to 5 are DSA of the
  // same sizes. So all[1] is RSA 1024 and all[4] is DSA 1024; a new size in either loop would
  // shift them.
  std::vector<Key> all;
};
const Keys& keys() {
  // Built on the first call and shared by every later one, so the six keys are made once per
  // process.
  static const Keys* made = [] {
    auto* k = new Keys;
    for (int bits : {512, 1024, 2048})
      k->all.push_back(
          {TESSERA_ALG_RSA, uint32_t(bits), makeKey(k->dir.path(), "rsa" + std::to_string(bits), "rsa", bits).der});
    for (uint16_t bits : {512, 1024, 2048}) k->all.push_back({TESSERA_ALG_DSA, bits, builtInDsa(bits)});
    return k;
  }();
  return *made;
}

// Stores private keys under the test salt, sends the request signals the key service takes, and
// hands the PEM or the stored certificate to openssl through files in dir_. Those files have fixed
// names, so each use overwrites the one before.
class TesseraCsr : public SaltedKeyManagerTest {
 protected:
  // A pair of only a private key.
  KeyPairRow keyRow(const std::string& name, uint32_t index, const Keys::Key& key) const {
    KeyPairRow row;
    row.name = name;
    row.index = index;
    row.algo = key.algo;
    row.keyLen = key.bits;
    // No public key is stored, so whatever the request says about the public half has to come from
    // the private key.
    row.rowType = TESSERA_KP_PRIVATE_KEY;
    row.privkey = storedKey(key.der, kTestSalt);
    return row;
  }

  struct Answer {
    // Stays at this value when no answer arrives, so that silence is not taken for TESSERA_OK.
    uint32_t rc = 0xFFFFFFFF;
    std::string pem;
  };
  // A certificate request for the pair of the index, SSL or IPsec (for the
  // address).
  Answer request(uint16_t index, const Subject& s, std::optional<uint32_t> ipsecAddress = {}) {
    ose::SIGNAL* r = ipsecAddress ? newRequest(tessera_GenIpsecCsrSig, C::kIpsecSize, 1, index)
                                  : newRequest(tessera_GenSslCsrSig, C::kSslSize, 1, index);
    // Copies at most bytes - 1 characters and cuts longer values without notice. The field's last
    // byte is not written here, so its terminating zero must come from newRequest.
    const auto text = [&](size_t at, size_t bytes, const std::string& value) {
      std::strncpy(reinterpret_cast<char*>(r) + at, value.c_str(), bytes - 1);
    };
    text(C::kCountry, C::kCountryBytes, s.country);
    text(C::kState, C::kStateBytes, s.state);
    text(C::kLocality, C::kLocalityBytes, s.locality);
    text(C::kOrgName, C::kOrgNameBytes, s.org);
    text(C::kOrgUnitName, C::kOrgUnitNameBytes, s.unit);
    text(C::kFqdn, C::kFqdnBytes, s.fqdn);
    text(C::kEmail, C::kEmailBytes, s.email);
    text(C::kChallengePassword, C::kChallengePasswordBytes, s.challenge);
    ose::put8(r, C::kMakeTestCert, s.testCert ? 1 : 0);
    ose::put16(r, C::kTestCertDays, s.days);
    ose::put8(r, C::kIsCa, s.isCa ? 1 : 0);
    // Written for the IPsec signal alone, as the SSL one is allocated with its own size.
    if (ipsecAddress) ose::put32(r, C::kIpAddress, *ipsecAddress);
    ose::SIGNAL* answer = ask(r, ipsecAddress ? tessera_GenIpsecCsrAck : tessera_GenSslCsrAck);
    Answer out;
    if (!answer) return out;
    out.rc = ose::get32(answer, TesseraCsrAnswer::kResult);
    const uint32_t n = ose::get32(answer, TesseraCsrAnswer::kLength);
    // The data is read only with a good result, for exactly the length given, and copied before
    // the buffer is freed.
    if (out.rc == TESSERA_OK) out.pem.assign(reinterpret_cast<const char*>(answer) + TesseraCsrAnswer::kData, n);
    ose::free_buf(&answer);
    return out;
  }

  // `openssl req` of the request: whether -verify passes, and its text.
  std::string requestText(const std::string& pem, bool* verifies) {
    writeFile(dir_.path() + "/csr.pem", Bytes(pem.begin(), pem.end()));
    // The verdict is taken from the command's exit status; its message on stderr is dropped.
    sh("openssl req -verify -noout -in " + dir_.path() + "/csr.pem 2>/dev/null", verifies);
    return sh("openssl req -text -noout -in " + dir_.path() + "/csr.pem");
  }
  // The stored certificate of the name as a PEM file.
  std::string certFile(const std::string& name) {
    const std::optional<Bytes> der = storedField(1, name, 262);
    EXPECT_TRUE(der) << name;
    // A missing certificate is recorded as a failure above, and the empty file lets the test run
    // on instead of throwing on an empty optional.
    writeFile(dir_.path() + "/cert.der", der.value_or(Bytes{}));
    sh("openssl x509 -inform DER -in " + dir_.path() + "/cert.der -out " + dir_.path() + "/cert.pem");
    return dir_.path() + "/cert.pem";
  }
  std::string x509(const std::string& name, const std::string& options) {
    // Converts the stored certificate anew on each call, so the answer follows the store and not
    // an earlier file.
    return sh("openssl x509 -noout " + options + " -in " + certFile(name));
  }
  long epochOf(const std::string& date) { return std::stol(sh("date -u -d '" + date + "' +%s")); }

  ose::test::TempDir dir_;
};

size_t find(const std::string& text, const std::string& what) { return text.find(what); }

TEST_F(TesseraCsr, RequestsOfEveryKeyAndSizeVerifyAndAreSignedWithSha256) {
  runBox([&] {
    uint32_t index = 1;
    // The comma makes the increment part of the loop's single statement, after storeRow has used
    // index for both the name and the row.
    for (const Keys::Key& key : keys().all) storeRow(1, keyRow("k" + std::to_string(index), index, key)), ++index;
    startTessera();
    index = 1;
    // Walks the keys in the order they were stored, so the index counted up from 1 again names the
    // row of this key.
    for (const Keys::Key& key : keys().all) {
      const std::string what = (key.algo == TESSERA_ALG_RSA ? "RSA " : "DSA ") + std::to_string(key.bits);
      const Answer answer = request(uint16_t(index++), Subject{});
      ASSERT_EQ(answer.rc, TESSERA_OK) << what;
      // The opening line is 35 characters: 25 of text between two groups of five dashes.
      EXPECT_EQ(answer.pem.substr(0, 35), "-----BEGIN CERTIFICATE REQUEST-----") << what;
      bool verifies = false;
      const std::string text = requestText(answer.pem, &verifies);
      EXPECT_TRUE(verifies) << what;
      const bool rsa = key.algo == TESSERA_ALG_RSA;
      EXPECT_NE(
          find(text, rsa ? "Signature Algorithm: sha256WithRSAEncryption" : "Signature Algorithm: dsa_with_SHA256"),
          std::string::npos)
          << what;
      // Expected for RSA alone, since a DSA key can sign but not encrypt.
      EXPECT_EQ(find(text, "Key Encipherment") != std::string::npos, rsa) << what;
      EXPECT_NE(find(text, "Version: 1 (0x0)"), std::string::npos) << what;
    }
  });
}

TEST_F(TesseraCsr, TheRequestHoldsTheSubjectInOrderItsAttributesAndItsExtensions) {
  runBox([&] {
    storeRow(1, keyRow("web", 1, keys().all[1]));
    startTessera();
    Subject s;
    const Answer ssl = request(1, s);
    ASSERT_EQ(ssl.rc, TESSERA_OK);
    bool verifies = false;
    std::string text = requestText(ssl.pem, &verifies);
    EXPECT_TRUE(verifies);
    // An empty country is left out.
    EXPECT_NE(find(text, "Subject: ST = Bavaria, L = Munich, O = Example AG, OU = Web, CN = www.example.com"),
              std::string::npos)
        << text;
    EXPECT_NE(find(text, "challengePassword        :let me in"), std::string::npos) << text;
    EXPECT_NE(find(text, "emailAddress             :ops@example.com"), std::string::npos) << text;
    // The names in one extension, as a certificate holds each extension once.
    EXPECT_NE(find(text,
                   "X509v3 Subject Alternative Name: \n                    DNS:www.example.com, "
                   "email:ops@example.com\n"),
              std::string::npos)
        << text;
    // The line break right after the last usage shows that no certificate or CRL signing follows
    // for a request that is not a CA's.
    EXPECT_NE(find(text, "Digital Signature, Key Encipherment, Data Encipherment\n"), std::string::npos) << text;
    EXPECT_EQ(find(text, "Basic Constraints"), std::string::npos);
    EXPECT_EQ(find(text, "IP Address"), std::string::npos);

    // A CA's request; then an IPsec one for 10.1.2.3.
    s.isCa = true;
    s.country = "DE";
    text = requestText(request(1, s).pem, &verifies);
    EXPECT_TRUE(verifies);
    EXPECT_NE(find(text, "Subject: C = DE, ST = Bavaria"), std::string::npos) << text;
    EXPECT_NE(find(text, "X509v3 Basic Constraints: critical\n                    CA:TRUE"), std::string::npos) << text;
    EXPECT_NE(find(text, "Certificate Sign, CRL Sign"), std::string::npos) << text;
    // The subject is reused, so the CA flag, e-mail and challenge are reset; otherwise the e-mail
    // would appear among the names below.
    s.isCa = false;
    s.email.clear();
    s.challenge.clear();
    // The address is a number with its first part in the highest byte: 0x0A, 01, 02, 03 read as
    // 10.1.2.3.
    text = requestText(request(1, s, 0x0A010203).pem, &verifies);
    EXPECT_TRUE(verifies);
    // Unlike the SSL request's, this extension is critical, and the address stands before the DNS
    // name.
    EXPECT_NE(find(text,
                   "X509v3 Subject Alternative Name: critical\n                    IP Address:10.1.2.3, "
                   "DNS:www.example.com\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(find(text, "challengePassword"), std::string::npos);
    EXPECT_EQ(find(text, "email:"), std::string::npos);
  });
}

TEST_F(TesseraCsr, FieldsThatBreakTheirRulesAnswer19) {
  runBox([&] {
    storeRow(1, keyRow("web", 1, keys().all[1]));
    startTessera();
    struct Case {
      const char* what;
      Subject s;
    };
    Case cases[] = {
        {"a country of one character", {}}, {"a CN of 2", {}}, {"an empty CN", {}}, {"the e-mail copy", {}}};
    // Each index must match the label above. Every case spoils one field of an otherwise
    // acceptable subject, so the refusal can come only from that field.
    cases[0].s.country = "D";
    cases[1].s.fqdn = "ab";
    cases[2].s.fqdn = "";
    // In openssl's extension syntax email:copy takes addresses from the subject instead of naming
    // one, so this word is not an ordinary address.
    cases[3].s.email = "copy";
    for (const Case& c : cases) EXPECT_EQ(request(1, c.s).rc, TESSERA_BAD_CSR_FIELD) << c.what;
    // The IPsec request takes no name either without a CN: the name check
    // wants one.
    Subject noCn;
    noCn.fqdn = "";
    EXPECT_EQ(request(1, noCn, 0x0A010203).rc, TESSERA_BAD_CSR_FIELD);
    // 65 characters fit no request's field: the call itself refuses them.
    inTessera([&] {
      tessera_row_t* row = tessera_getRow(1, 1);
      ASSERT_TRUE(row);
      // 64 characters is the X.520 limit for a common name. The second name reaches it exactly, 60
      // letters and 4 of .com, and the first exceeds it by one.
      const std::string cn65(65, 'a'), cn64 = std::string(60, 'a') + ".com";
      for (const auto& [cn, expected] : {std::pair{cn65, TESSERA_BAD_CSR_FIELD}, std::pair{cn64, TESSERA_OK}}) {
        // Holds bare pointers, here into cn, so it must not outlive this pass of the loop.
        const tessera_DnFields dn = {"", "", "", "", "", cn.c_str()};
        tessera_rc rc = TESSERA_OK;
        BUF_MEM* text = tessera_genCsr(*row, dn, "", false, "", tessera_IpAltName{}, &rc);
        EXPECT_EQ(rc, expected) << cn.size();
        EXPECT_EQ(text != nullptr, expected == TESSERA_OK);
        // The text belongs to the caller. BUF_MEM_free takes null, so the refused case needs no
        // branch.
        BUF_MEM_free(text);
      }
    });
  });
}

// The same box, for the test certificates.
class TesseraTestCert : public TesseraCsr {};

TEST_F(TesseraTestCert, ATestCertificateCertifiesThePairForAtMost730Days) {
  runBox([&] {
    storeRow(1, keyRow("rsa", 1, keys().all[1]));
    storeRow(1, keyRow("dsa", 2, keys().all[4]));
    storeRow(1, keyRow("zero", 3, keys().all[0]));
    startTessera();
    for (const auto& [name, index] : {std::pair{"rsa", 1}, std::pair{"dsa", 2}}) {
      Subject s;
      s.testCert = true;
      // More than the limit on purpose: the certificate must come out with 730 days and not be
      // refused.
      s.days = 1000;
      const Answer answer = request(uint16_t(index), s);
      ASSERT_EQ(answer.rc, TESSERA_OK) << name;
      // The answer is still the request; the certificate goes into the pair's row and is read from
      // the store below.
      EXPECT_EQ(answer.pem.substr(0, 35), "-----BEGIN CERTIFICATE REQUEST-----");
      // The row type is stored as four bytes, highest first, and has moved on from a private key
      // to a certified pair.
      EXPECT_EQ(storedField(1, name, 258), (Bytes{0, 0, 0, TESSERA_KP_CERTIFIED_PAIR})) << name;
      const std::string start = x509(name, "-startdate");
      const std::string end = x509(name, "-enddate");
      // The offsets skip notAfter= (9 characters) and notBefore= (10). 730 days are 63072000
      // seconds, compared exactly, so both dates must derive from one moment.
      EXPECT_EQ(epochOf(end.substr(9)) - epochOf(start.substr(10)), 730L * 86400) << start << end;
      EXPECT_EQ(x509(name, "-serial"), "serial=01\n");
      const std::string text = x509(name, "-text");
      EXPECT_NE(find(text, "Version: 3 (0x2)"), std::string::npos);
      // CA:TRUE although the request did not ask for a CA.
      EXPECT_NE(find(text, "CA:TRUE"), std::string::npos) << text;
      EXPECT_NE(find(text, "Certificate Sign, CRL Sign"), std::string::npos) << text;
      // The subject key identifier is the SHA-1 of the subjectPublicKey bits.
      const size_t skid = find(text, "X509v3 Subject Key Identifier: \n                ");
      ASSERT_NE(skid, std::string::npos) << text;
      // The heading line with its line break is 32 characters and the indent 16, together 48. The
      // identifier is 20 bytes as 40 hex digits with 19 colons between them, 59 in all.
      std::string identifier = text.substr(skid + 48, 59);
      identifier.erase(std::remove(identifier.begin(), identifier.end(), ':'), identifier.end());
      writeFile(dir_.path() + "/pub.pem", bytesOf(x509(name, "-pubkey")));
      const std::string parsed = sh("openssl asn1parse -in " + dir_.path() + "/pub.pem");
      const size_t bitString = parsed.rfind("BIT STRING");
      ASSERT_NE(bitString, std::string::npos);
      const size_t lineStart = parsed.rfind('\n', bitString) + 1;
      // Each asn1parse line begins with the element's offset and a colon, where stoi stops. For
      // the 1024-bit RSA key the line starts with 18: a 3-byte outer header and 15 bytes of
      // algorithm come before the BIT STRING.
      const std::string offset = std::to_string(std::stoi(parsed.substr(lineStart)));
      // -strparse writes the BIT STRING's contents behind its unused-bits byte.
      const std::string digest = sh("openssl asn1parse -in " + dir_.path() + "/pub.pem -strparse " + offset +
                                    " -noout -out /dev/stdout | openssl dgst -sha1 -r");
      // With -r the digest comes first, 40 hex digits, and a name follows. It is in lower case
      // while the certificate's text uses upper case, hence the conversion.
      std::string upper = digest.substr(0, 40);
      for (char& c : upper) c = char(std::toupper(uint8_t(c)));
      EXPECT_EQ(identifier, upper) << name;
      bool verifies = false;
      const std::string cert = certFile(name);
      // The certificate is its own issuer, so it serves both as the CA file and as the one to
      // verify.
      sh(std::string("openssl verify -CAfile ").append(cert).append(" ").append(cert).append(" >/dev/null 2>&1"),
         &verifies);
      EXPECT_TRUE(verifies) << name;
      EXPECT_NE(find(text, std::string("Signature Algorithm: ") +
                               (std::string(name) == "rsa" ? "sha256WithRSAEncryption" : "dsa_with_SHA256")),
                std::string::npos);
    }
    // 0 days: notAfter is notBefore.
    Subject s;
    s.testCert = true;
    ASSERT_EQ(request(3, s).rc, TESSERA_OK);
    EXPECT_EQ(x509("zero", "-startdate").substr(10), x509("zero", "-enddate").substr(9));
  });
}

TEST_F(TesseraTestCert, ATestCertificateThatFailsLeavesThePairAsItWas) {
  runBox([&] {
    storeRow(1, keyRow("rsa", 1, keys().all[1]));
    startTessera();
    inTessera([&] {
      tessera_row_t* row = tessera_getRow(1, 1);
      ASSERT_TRUE(row);
      // A member-by-member copy that shares the row's pointers at first; the calls work on it
      // while the stored row stays untouched.
      tessera_row_t copy = *row;
      const tessera_DnFields bad = {"D", "", "", "", "", "www.example.com"};
      EXPECT_EQ(tessera_genTestCert(&copy, bad, "", 30, false, tessera_IpAltName{}), TESSERA_BAD_CSR_FIELD);
      const tessera_DnFields good = {"", "", "", "", "", "www.example.com"};
      // The names are acceptable this time, so it is the e-mail that has it refused.
      EXPECT_EQ(tessera_genTestCert(&copy, good, "copy", 30, false, tessera_IpAltName{}), TESSERA_BAD_CSR_FIELD);
      EXPECT_EQ(copy.pubkey, nullptr);
      EXPECT_EQ(copy.pubkey_type, TESSERA_PKTYPE_NONE);
      // The same copy after two refusals: success here shows that neither left anything behind
      // that hinders a later attempt.
      EXPECT_EQ(tessera_genTestCert(&copy, good, "", 30, false, tessera_IpAltName{}), TESSERA_OK);
      EXPECT_EQ(copy.pubkey_type, TESSERA_PKTYPE_X509);
      tessera_freeTmpCopy(*row, &copy);
    });
    // The request whose test certificate fails stores nothing.
    Subject s;
    s.testCert = true;
    s.email = "copy";
    EXPECT_EQ(request(1, s).rc, TESSERA_BAD_CSR_FIELD);
    // Field 262 holds the certificate; its absence shows that the refused request wrote none to
    // the store.
    EXPECT_FALSE(storedField(1, "rsa", 262));
  });
}

}  // namespace
}  // namespace tessera::test
