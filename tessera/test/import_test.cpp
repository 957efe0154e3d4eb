// The imports: keys and chains in every format as the openssl command makes
// them (PEM, DER, PKCS#12 default and legacy, the internal format), IIS 4
// files built here under RC4 of the openssl command, the chain checks beside
// `openssl verify`, and the key service's import requests.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ose/bytes.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_iis4.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_setKeys.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"
#include "tessera_ossl.h"

namespace tessera::test {
namespace {

using Bytes = std::vector<uint8_t>;

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------
// Keys and certificates of the openssl command

// The files of one test program: keys, a CA of `openssl ca` for dated and
// version 1 certificates, and certificates by name ("<name>.pem").
class Pki {
 public:
  Pki() {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a command reads it. The sections no_sign and no_bc each lack one thing a CA needs:
    // the right to sign certificates, and basicConstraints.
    std::ofstream(path("ca.cnf")) << "[ca]\ndefault_ca = own\n[own]\ndir = " << dir_.path()
                                  << "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\nserial = $dir/serial\n"
                                     "default_md = sha256\npolicy = any\nunique_subject = no\n"
                                     "[any]\ncommonName = supplied\n"
                                     "[req]\ndistinguished_name = dn\n[dn]\n"
                                     "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = keyCertSign,cRLSign\n"
                                     "[no_sign]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = digitalSignature\n"
                                     "[no_bc]\nkeyUsage = keyCertSign,cRLSign\n"
                                     "[pathlen0]\nbasicConstraints = critical,CA:TRUE,pathlen:0\n"
                                     "keyUsage = keyCertSign,cRLSign\n"
                                     "[leaf]\nbasicConstraints = CA:FALSE\n";
    // Opening the stream is enough to create the empty file; `openssl ca` wants its database to
    // exist, even without entries.
    const std::ofstream index(path("index.txt"));
    std::ofstream(path("serial")) << "1000\n";
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  const std::string& dir() const { return dir_.path(); }

  // An RSA key of `bits` ("<name>.key").
  void key(const std::string& name, int bits = 1024) const {
    // Writes over an existing key of that name, so a certificate made from the old one would no
    // longer fit it.
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " +
        path(name + ".key"));
  }
  // A certificate of the key "<name>.key" (made when missing) by `issuer`
  // ("" for self-signed) under the extensions section `ext` ("" for version
  // 1), valid from `from` to `until` (YYMMDDHHMMSSZ; "" for 30 days from now).
  void cert(const std::string& name, const std::string& issuer, const std::string& ext, const std::string& from = "",
            const std::string& until = "") const {
    // An existing key is kept. That is how a certificate gets a key of another size, or the key of
    // another certificate: the file is put in place before this call.
    if (!std::ifstream(path(name + ".key"))) key(name);
    run("openssl req -new -config " + path("ca.cnf") + " -key " + path(name + ".key") + " -subj /CN=" + name +
        " -out " + path(name + ".csr"));
    std::string command = "openssl ca -batch -notext -config " + path("ca.cnf") + " -in " + path(name + ".csr") +
                          " -out " + path(name + ".pem");
    // The issuer's certificate and key are read from their files, so an issuer has to be made
    // before what it signs.
    command += issuer.empty() ? " -selfsign -keyfile " + path(name + ".key")
                              : " -cert " + path(issuer + ".pem") + " -keyfile " + path(issuer + ".key");
    // The configuration names no default extensions section, so leaving the option out does not
    // bring one in by another way.
    if (!ext.empty()) command += " -extensions " + ext;
    // The end date is used only together with a start date; given alone it would be ignored in
    // favour of the 30 days.
    command += from.empty() ? " -days 30" : " -startdate " + from + " -enddate " + until;
    run(command);
  }
  std::string pem(const std::string& name) const { return textOf(readFile(path(name + ".pem"))); }
  // The reference for what a record should store: openssl's own DER of the certificate, to be
  // compared byte for byte.
  Bytes derOf(const std::string& name) const {
    run("openssl x509 -in " + path(name + ".pem") + " -outform DER -out " + path(name + ".crt.der"));
    return readFile(path(name + ".crt.der"));
  }
  // The key in traditional DER, and as `openssl pkey` writes it with the
  // options given.
  Bytes keyDer(const std::string& name) const {
    // The traditional encoding is the form the tests expect in privkey, whatever format the key
    // was imported from.
    run("openssl pkey -in " + path(name + ".key") + " -traditional -outform DER -out " + path(name + ".kder"));
    return readFile(path(name + ".kder"));
  }
  // The options decide what comes out: with -pubout it is the public key, and with a DER -outform
  // it would not be PEM at all.
  Bytes keyPem(const std::string& name, const std::string& options) const {
    run("openssl pkey -in " + path(name + ".key") + " " + options + " -out " + path(name + ".kout"));
    return readFile(path(name + ".kout"));
  }
  // A PKCS#12 container of the key, the certificates (the first is the key's)
  // under `password` ("" for the empty one) with the options given.
  Bytes pkcs12(const std::string& keyName, const std::vector<std::string>& certs, const std::string& password,
               const std::string& options = "") const {
    // The first certificate goes to -in and the rest to -certfile, which is left out when there is
    // no rest. The list must not be empty. Both scratch files are reused by the next call, which
    // is harmless to callers because they get the bytes.
    std::string chain;
    for (size_t i = 1; i < certs.size(); ++i) chain += pem(certs[i]);
    std::ofstream(path("chain.pem")) << chain;
    run("openssl pkcs12 -export " + options + " -inkey " + path(keyName + ".key") + " -in " + path(certs[0] + ".pem") +
        (certs.size() > 1 ? " -certfile " + path("chain.pem") : "") + " -passout pass:" + password + " -out " +
        path("out.p12"));
    return readFile(path("out.p12"));
  }

  // A command that fails marks the test as failed but does not stop it, so the caller goes on to
  // read a file that may be absent or left from before. The command's error text is dropped; the
  // message shows the command line.
  void run(const std::string& command) const {
    bool ok = false;
    sh(command + " 2>/dev/null", &ok);
    if (!ok) ADD_FAILURE() << command;
  }

 private:
  // Belongs to the static object in pki(), so the files last across all tests of the program.
  ose::test::TempDir dir_;
};

// The certificates of one program: a chain root <- inter <- leaf, and the
// chains of the check's cases.
const Pki& pki() {
  static Pki p;
  // The initialiser of a static runs once, so the slow commands are paid for by the first caller
  // alone. The order inside matters: each issuer comes before the certificates it signs.
  static const bool built = [] {
    p.key("leaf");
    p.cert("root", "", "ca_ext");
    p.cert("inter", "root", "ca_ext");
    p.cert("leaf", "inter", "leaf");
    // Another certificate of the leaf's key.
    p.run("cp " + p.path("leaf.key") + " " + p.path("other.key"));
    // The key copied above is found under this name, so no new one is made: two different
    // certificates now share one public key.
    p.cert("other", "inter", "leaf");
    // A root of version 1 and its chain.
    p.cert("v1root", "", "");
    p.cert("v3inter", "v1root", "ca_ext");
    p.cert("v1leaf", "v3inter", "leaf");
    // A version 1 intermediate.
    p.cert("v1inter", "root", "");
    p.cert("belowv1", "v1inter", "leaf");
    // An expired intermediate, one not valid yet.
    p.cert("expired", "root", "ca_ext", "200101000000Z", "200201000000Z");
    // Valid itself for 30 days from now, so the dates of its issuer are the sole reason for
    // refusing the chain.
    p.cert("belowexpired", "expired", "leaf");
    // Valid from 1 January to 1 February 2040, so the case holds as long as the clock stands
    // before that.
    p.cert("future", "root", "ca_ext", "400101000000Z", "400201000000Z");
    p.cert("belowfuture", "future", "leaf");
    // Issuers without certificate signing, without basicConstraints, with a
    // path length of 0 above an intermediate.
    p.cert("nosign", "root", "no_sign");
    p.cert("belownosign", "nosign", "leaf");
    p.cert("nobc", "root", "no_bc");
    p.cert("belownobc", "nobc", "leaf");
    // Self-signed with a path length of 0, which allows leaves directly below it but no further
    // CA; middle is that one CA too many.
    p.cert("tight", "", "pathlen0");
    p.cert("middle", "tight", "ca_ext");
    p.cert("belowmiddle", "middle", "leaf");
    // A chain of six: top <- ca1 .. ca4 <- six.
    p.cert("top", "", "ca_ext");
    p.cert("ca1", "top", "ca_ext");
    p.cert("ca2", "ca1", "ca_ext");
    p.cert("ca3", "ca2", "ca_ext");
    p.cert("ca4", "ca3", "ca_ext");
    p.cert("six", "ca4", "leaf");
    // Made before its certificate, because cert() would otherwise create a key of the default 1024
    // bits.
    p.key("rsa1536", 1536);
    p.cert("rsa1536", "", "ca_ext");
    return true;
  }();
  (void)built;
  return p;
}

std::string pemChain(const std::vector<std::string>& names) {
  std::string text;
  // The blocks keep the order of the names, and the imports take the first as the certificate of
  // the key, so the leaf is to be named first.
  for (const std::string& name : names) text += pki().pem(name);
  return text;
}

// `openssl verify` of a chain in slot order: the first is the leaf, a
// self-signed last one the trust anchor, the others untrusted; a chain
// without a root trusts its top one alone (-partial_chain).
bool opensslVerifies(const std::vector<std::string>& names) {
  const Pki& p = pki();
  // Compares the last certificate's subject with its issuer, after cutting the labels: "subject="
  // is 8 characters, "issuer=" 7. A single certificate does not count as rooted, even when it is
  // self-signed.
  const bool rooted =
      names.size() > 1 && sh("openssl x509 -noout -subject -in " + p.path(names.back() + ".pem")).substr(8) ==
                              sh("openssl x509 -noout -issuer -in " + p.path(names.back() + ".pem")).substr(7);
  std::ofstream(p.path("anchor.pem")) << p.pem(names.back());
  std::string untrusted;
  // Leaves out both ends. For leaf, inter, root this gathers inter alone; for two names or one it
  // gathers nothing, and the -untrusted option is then dropped.
  for (size_t i = 1; i + 1 < names.size(); ++i) untrusted += p.pem(names[i]);
  std::ofstream(p.path("untrusted.pem")) << untrusted;
  bool ok = false;
  // With a single name the same certificate is both the anchor and the one to check, which works
  // through -partial_chain.
  sh(std::string("openssl verify ") + (rooted ? "" : "-partial_chain ") + "-CAfile " + p.path("anchor.pem") +
         (untrusted.empty() ? "" : " -untrusted " + p.path("untrusted.pem")) + " " + p.path(names[0] + ".pem") +
         " >/dev/null 2>&1",
     &ok);
  return ok;
}

// ---------------------------------------------------------------------------
// A record the imports fill

struct RowFree {
  void operator()(tessera_row_t* row) const { tessera_freeRow(row); }
};
using Row = std::unique_ptr<tessera_row_t, RowFree>;
Row freshRow() { return Row(tessera_allocRow()); }

// A null password means that none was given, and it is passed on as such; it is not turned into an
// empty string here.
tessera_rc setKey(tessera_row_t* row, uint32_t format, const Bytes& data, const char* password = nullptr) {
  return tessera_setPkey(1, row, format, data.data(), uint32_t(data.size()), password);
}
tessera_rc setCert(tessera_row_t* row, uint32_t format, const Bytes& data, const char* password = nullptr) {
  return tessera_setPubkey(1, row, format, data.data(), uint32_t(data.size()), password);
}
tessera_rc setBoth(tessera_row_t* row, uint32_t format, const Bytes& data, const char* password = nullptr) {
  return tessera_setAll(1, row, format, data.data(), uint32_t(data.size()), password);
}

// An import into a working copy of a stored record, as the key service does
// it: the copy replaces the record on success and is dropped otherwise.
template <typename Import>
tessera_rc intoCopy(tessera_row_t* row, Import import) {
  // A plain struct copy, so at first its pointers are those of the stored record. This is why both
  // ways out below are given the record as well as the copy: what the two share must not be freed
  // as if it were the copy's own.
  tessera_row_t copy = *row;
  const tessera_rc rc = import(&copy);
  if (rc == TESSERA_OK)
    tessera_updateRow(row, copy);
  else
    tessera_freeTmpCopy(*row, &copy);
  return rc;
}

// A half that is not there gives an empty vector, so it can be compared like any other.
Bytes blob(const uint8_t* at, uint32_t length) { return at ? Bytes(at, at + length) : Bytes(); }
int caCount(const tessera_row_t& row) {
  int n = 0;
  while (n < kTesseraCaSlots && row.ca_cert[n]) ++n;
  // Counted up to the first empty slot, so a certificate behind a gap would not be seen.
  return n;
}

// ---------------------------------------------------------------------------
// The key service's imports

class TesseraImportService : public SaltedKeyManagerTest {
 protected:
  // An import request of the name with the data.
  ose::SIGNAL* importRequest(ose::SIGSELECT number, const char* name, uint32_t format, const Bytes& data,
                             const char* password = nullptr) {
    // The buffer is a little larger than the data, so the receiver has to go by the length field
    // and not by the size of the signal.
    ose::SIGNAL* r = newRequest(number, ose::OSBUFSIZE(TesseraSetKey::kSize + data.size() + 4), 1, 0, name);
    ose::put32(r, TesseraSetKey::kFormat, format);
    // The flag is set for any password that is not null, the empty one included, so the receiver
    // can tell an empty password from none at all.
    if (password) {
      ose::put8(r, TesseraSetKey::kHasPassword, 1);
      // At most kTesseraPasswordBytes - 1 characters are copied; a longer password would be cut
      // without a word.
      std::strncpy(reinterpret_cast<char*>(r) + TesseraSetKey::kPassword, password, kTesseraPasswordBytes - 1);
    }
    ose::put32(r, TesseraSetKey::kLength, uint32_t(data.size()));
    std::copy(data.begin(), data.end(), reinterpret_cast<uint8_t*>(r) + TesseraSetKey::kData);
    return r;
  }
  uint32_t import(ose::SIGSELECT number, ose::SIGSELECT reply, const char* name, uint32_t format, const Bytes& data,
                  const char* password = nullptr) {
    ose::SIGNAL* answer = ask(importRequest(number, name, format, data, password), reply);
    // No answer in time gives a value that none of the expectations here uses, so it shows up as a
    // failed comparison and not as a null pointer read.
    if (!answer) return 0xFFFFFFFF;
    const uint32_t rc = ose::get32(answer, TesseraAnswer::kResult);
    ose::free_buf(&answer);
    return rc;
  }
};

// The imports called as the key service calls them, on records of the
// test's own, the store empty (no pair of an earlier box is in it).
class TesseraImport : public ::testing::Test {
 protected:
  void SetUp() override { tessera_clearStore(); }
};
class TesseraCertChain : public TesseraImport {};
class TesseraPkcs12 : public TesseraImport {};
class TesseraIis4 : public TesseraImport {};

// ---------------------------------------------------------------------------
// TesseraImport: the three imports in PEM, DER and the internal format

TEST_F(TesseraImport, APairOfEveryTextFormatHoldsTheKeyAndItsChain) {
  const Pki& p = pki();
  // The one expected result for every case below: whichever way the key was wrapped, the record
  // must end up with these same bytes.
  const Bytes leafKey = p.keyDer("leaf");
  struct Case {
    const char* what;
    uint32_t format;
    Bytes key;
    const char* password;
  } cases[] = {
      {"traditional PEM", TESSERA_KEYFORMAT_PEM, p.keyPem("leaf", "-traditional"), nullptr},
      {"PKCS#8 PEM", TESSERA_KEYFORMAT_PEM, p.keyPem("leaf", ""), nullptr},
      {"DES3 PEM", TESSERA_KEYFORMAT_PEM, p.keyPem("leaf", "-traditional -des3 -passout pass:pw"), "pw"},
      {"DER", TESSERA_KEYFORMAT_DER, leafKey, nullptr},
  };
  for (const Case& c : cases) {
    Row row = freshRow();
    ASSERT_EQ(setKey(row.get(), c.format, c.key, c.password), TESSERA_OK) << c.what;
    EXPECT_EQ(blob(row->privkey, row->privkey_len), leafKey) << c.what;
    EXPECT_EQ(row->algo, TESSERA_ALG_RSA);
    EXPECT_EQ(row->key_len, 1024u);
    // An imported key is not marked as made on the box.
    EXPECT_EQ(row->onbox, 0);
    // The first certificate becomes the public half; the others fill the CA slots in the order of
    // the file, so inter lands in slot 0 and root in slot 1.
    ASSERT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, bytesOf(pemChain({"leaf", "inter", "root"}))), TESSERA_OK)
        << c.what;
    EXPECT_EQ(row->pubkey_type, TESSERA_PKTYPE_X509);
    EXPECT_EQ(blob(row->pubkey, row->pubkey_len), p.derOf("leaf"));
    EXPECT_EQ(blob(row->ca_cert[0], row->ca_cert_len[0]), p.derOf("inter"));
    EXPECT_EQ(blob(row->ca_cert[1], row->ca_cert_len[1]), p.derOf("root"));
    EXPECT_EQ(caCount(*row), 2);
    EXPECT_EQ(tessera_rowType(*row), TESSERA_KP_CERTIFIED_PAIR);
  }
}

TEST_F(TesseraImport, APublicKeyBlockBeforeCertificatesIsABareKey) {
  const Pki& p = pki();
  const Bytes pub = p.keyPem("leaf", "-pubout");
  Row row = freshRow();
  // The first block decides what the import is: after a bare public key the certificates that
  // follow are not taken, neither as the public half nor into the CA slots.
  ASSERT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, pub + bytesOf(pemChain({"leaf", "inter"}))), TESSERA_OK);
  EXPECT_EQ(row->pubkey_type, TESSERA_PKTYPE_RAW);
  EXPECT_EQ(caCount(*row), 0);
  p.run("openssl pkey -in " + p.path("leaf.key") + " -pubout -outform DER -out " + p.path("leaf.spki"));
  const Bytes spki = readFile(p.path("leaf.spki"));
  // A bare key is stored as its SubjectPublicKeyInfo in DER, the same bytes openssl writes for
  // -pubout.
  EXPECT_EQ(blob(row->pubkey, row->pubkey_len), spki);
  // A certificate in DER, a bare key in DER.
  Row der = freshRow();
  ASSERT_EQ(setCert(der.get(), TESSERA_KEYFORMAT_DER, p.derOf("leaf")), TESSERA_OK);
  EXPECT_EQ(der->pubkey_type, TESSERA_PKTYPE_X509);
  Row bare = freshRow();
  // DER has no label to go by, so the same import has to tell a bare key from a certificate by its
  // content.
  ASSERT_EQ(setCert(bare.get(), TESSERA_KEYFORMAT_DER, spki), TESSERA_OK);
  EXPECT_EQ(bare->pubkey_type, TESSERA_PKTYPE_RAW);
  EXPECT_EQ(tessera_rowType(*bare), TESSERA_KP_PUBLIC_KEY);
}

TEST_F(TesseraImport, SevenPemCertificatesAreReadAsSixAndTheSixthEndsTheChain) {
  const Pki& p = pki();
  // The first six are a complete chain ending in its own root, top; the seventh, an unrelated
  // root, would spoil the chain if it were read.
  const std::string seven = pemChain({"six", "ca4", "ca3", "ca2", "ca1", "top", "root"});
  tessera_X509s certs;
  const ossl::Bio in(BIO_new_mem_buf(seven.data(), int(seven.size())));
  ASSERT_EQ(tessera_pemBio2X509s(&certs, in.get()), TESSERA_OK);
  EXPECT_EQ(certs.count(), 6);
  // The seventh block is still in the stream: nothing read it.
  EXPECT_GT(BIO_pending(in.get()), 0);
  Row row = freshRow();
  ASSERT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, bytesOf(seven)), TESSERA_OK);
  // Six certificates make one public half and five CA slots, so top, the sixth, sits in slot 4.
  EXPECT_EQ(caCount(*row), 5);
  EXPECT_EQ(blob(row->ca_cert[4], row->ca_cert_len[4]), p.derOf("top"));
  // No certificate at all, a block cut short.
  tessera_X509s none;
  const std::string text = "no PEM here";
  const ossl::Bio empty(BIO_new_mem_buf(text.data(), int(text.size())));
  EXPECT_EQ(tessera_pemBio2X509s(&none, empty.get()), TESSERA_CORRUPT);
  // The first 300 characters hold the BEGIN line and part of the body but no END line.
  const std::string cut = pemChain({"leaf"}).substr(0, 300);
  EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, bytesOf(cut)), TESSERA_CORRUPT);
  // OpenSSL keeps its errors in a queue for each thread; one left behind by a refused import could
  // be taken for the failure of some later call.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TesseraImportService, TheSameKeyAgainIsTakenAndAnotherRefused) {
  const Pki& p = pki();
  p.key("second");
  runBox([&] {
    startTessera();
    inTessera([&] {
      // The internal format of a key generated on a box carries the inner layer.
      EVP_PKEY* generated = nullptr;
      // Builds the internal block by hand from the plain key: decoded, then written under "pw"
      // with the last argument true, which asks for the inner layer.
      const Bytes leaf = p.keyDer("leaf");
      ASSERT_EQ(tessera_pkey2Evp(&generated, TESSERA_ALG_RSA, leaf.data(), uint32_t(leaf.size())), TESSERA_OK);
      const ossl::Key key(generated);
      const ossl::Bio out(BIO_new(BIO_s_mem()));
      ASSERT_EQ(tessera_evpPrivate2KestraneBio(out.get(), key.get(), "pw", true), TESSERA_OK);
      BUF_MEM* text = nullptr;
      BIO_get_mem_ptr(out.get(), &text);
      // The text still belongs to the memory BIO, so it is copied here.
      const Bytes internal(text->data, text->data + text->length);

      Row row = freshRow();
      ASSERT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_DER, leaf), TESSERA_OK);
      // The address is kept, not the bytes: the checks below want the very same buffer, which
      // shows that a matching key is accepted without replacing the stored one.
      uint8_t* const first = row->privkey;
      EXPECT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_INTERNAL, internal, "pw"), TESSERA_OK);
      // The mark follows the latest import even though the key stays: 0 after DER, 1 after the
      // internal block, 0 again after PEM.
      EXPECT_EQ(row->onbox, 1);
      EXPECT_EQ(row->privkey, first);
      EXPECT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_PEM, p.keyPem("leaf", "-traditional")), TESSERA_OK);
      EXPECT_EQ(row->onbox, 0);
      // A different key for a record that has one is refused, and the stored buffer stays where it
      // was.
      EXPECT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_DER, p.keyDer("second")), TESSERA_NAME_EXISTS);
      EXPECT_EQ(row->privkey, first);
      EXPECT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_INTERNAL, internal, nullptr), TESSERA_NO_PASSWORD);
    });
  });
}

TEST_F(TesseraImport, HalvesOfAnotherPairAreRefused) {
  const Pki& p = pki();
  p.key("stranger");
  Row row = freshRow();
  ASSERT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_DER, p.keyDer("stranger")), TESSERA_OK);
  // A certificate of another key: 8, and the record keeps no CA certificate.
  EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, bytesOf(pemChain({"leaf", "inter", "root"}))), TESSERA_MISMATCH);
  EXPECT_EQ(row->pubkey, nullptr);
  EXPECT_EQ(caCount(*row), 0);
  // A private key that is not the certificate's.
  Row certified = freshRow();
  // The other way round: the certificate is there first, and now the private key has to fit it.
  ASSERT_EQ(setCert(certified.get(), TESSERA_KEYFORMAT_DER, p.derOf("leaf")), TESSERA_OK);
  EXPECT_EQ(setKey(certified.get(), TESSERA_KEYFORMAT_DER, p.keyDer("stranger")), TESSERA_MISMATCH);
  EXPECT_EQ(certified->privkey, nullptr);
  // The refusal above did no harm to the record, which still takes the right key and becomes a
  // full pair.
  EXPECT_EQ(setKey(certified.get(), TESSERA_KEYFORMAT_DER, p.keyDer("leaf")), TESSERA_OK);
  EXPECT_EQ(tessera_rowType(*certified), TESSERA_KP_CERTIFIED_PAIR);
}

// A record of only a public half takes another key's half unchecked; its
// fingerprint is then that key's, which no other pair may already have.
TEST_F(TesseraImport, APublicHalfOfAnotherKeyBringsItsOwnFingerprint) {
  const Pki& p = pki();
  // Gets a newly made key of its own, so its fingerprint has to differ from the leaf's.
  p.cert("renewed", "", "ca_ext");
  Row row = freshRow(), reference = freshRow();
  ASSERT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_DER, p.derOf("leaf")), TESSERA_OK);
  ASSERT_EQ(setCert(reference.get(), TESSERA_KEYFORMAT_DER, p.derOf("renewed")), TESSERA_OK);
  // Guards the test itself: were the two fingerprints equal, the last comparison would pass
  // without showing anything.
  ASSERT_NE(Bytes(row->fingerprint, row->fingerprint + 16), Bytes(reference->fingerprint, reference->fingerprint + 16));
  // The same key's certificate again keeps the fingerprint.
  const Bytes before(row->fingerprint, row->fingerprint + 16);
  const auto certOf = [&](const std::string& name) {
    // The name is captured by value, because the string passed to certOf is a temporary that is
    // gone by the time the returned import runs.
    return [&, name](tessera_row_t* copy) { return setCert(copy, TESSERA_KEYFORMAT_DER, p.derOf(name)); };
  };
  // "other" is another certificate of the leaf's key. The unchanged fingerprint shows that it is
  // taken from the key and not from the certificate.
  EXPECT_EQ(intoCopy(row.get(), certOf("other")), TESSERA_OK);
  EXPECT_EQ(Bytes(row->fingerprint, row->fingerprint + 16), before);
  // There is no private key in the record to compare with, so the foreign certificate is accepted.
  EXPECT_EQ(intoCopy(row.get(), certOf("renewed")), TESSERA_OK);
  EXPECT_EQ(Bytes(row->fingerprint, row->fingerprint + 16), Bytes(reference->fingerprint, reference->fingerprint + 16));
}

// A DSA key of the material with y changed: x and the parameters sound.
Bytes dsaWithOtherY() {
  EVP_PKEY* key = nullptr;
  EXPECT_EQ(tessera_pkey2Evp(&key, TESSERA_ALG_DSA, material().dsa.der.data(), uint32_t(material().dsa.der.size())),
            TESSERA_OK);
  // Takes over the decoded key, so it is freed on return.
  const ossl::Key held(key);
  const std::vector<ossl::Bn> n =
      ossl::numbersOf(key, {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G,
                            OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY});
  // Index 3 is y in the list above. With y + 1 in place of g^x mod p the key still encodes and
  // decodes; only a check of y against x can find the change.
  BN_add_word(n[3].get(), 1);
  const ossl::Key changed = ossl::keyOfNumbers("DSA", EVP_PKEY_KEYPAIR,
                                               {{OSSL_PKEY_PARAM_FFC_P, n[0].get()},
                                                {OSSL_PKEY_PARAM_FFC_Q, n[1].get()},
                                                {OSSL_PKEY_PARAM_FFC_G, n[2].get()},
                                                {OSSL_PKEY_PARAM_PUB_KEY, n[3].get()},
                                                {OSSL_PKEY_PARAM_PRIV_KEY, n[4].get()}});
  return privateBlobOf(changed.get());
}

// An RSA key of the pki with d changed: its numbers no longer hold.
Bytes rsaWithOtherD(const std::string& name) {
  EVP_PKEY* key = nullptr;
  const Bytes good = pki().keyDer(name);
  EXPECT_EQ(tessera_pkey2Evp(&key, TESSERA_ALG_RSA, good.data(), uint32_t(good.size())), TESSERA_OK);
  const ossl::Key held(key);
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,           OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,     OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  const std::vector<ossl::Bn> n =
      ossl::numbersOf(key, {names[0], names[1], names[2], names[3], names[4], names[5], names[6], names[7]});
  // Index 2 is d. It is odd in every valid RSA key, and adding 2 keeps it odd, so the parity gives
  // nothing away; e times d no longer fits the factors, though.
  BN_add_word(n[2].get(), 2);
  const ossl::Key changed = ossl::keyOfNumbers("RSA", EVP_PKEY_KEYPAIR,
                                               {{names[0], n[0].get()},
                                                {names[1], n[1].get()},
                                                {names[2], n[2].get()},
                                                {names[3], n[3].get()},
                                                {names[4], n[4].get()},
                                                {names[5], n[5].get()},
                                                {names[6], n[6].get()},
                                                {names[7], n[7].get()}});
  return privateBlobOf(changed.get());
}

TEST_F(TesseraImport, KeysThatFailTheirSoundnessOrSizeAreRefused) {
  const Pki& p = pki();
  const Bytes leafKey = p.keyDer("leaf");
  // The two keys of 1536 bits show the order of the checks: the sound one is refused for its size,
  // the one with d changed as corrupt, so soundness is judged before size.
  struct Case {
    const char* what;
    Bytes key;
    const char* password;
    uint32_t format;
    tessera_rc expected;
  } cases[] = {
      {"DSA of the material", material().dsa.der, nullptr, TESSERA_KEYFORMAT_DER, TESSERA_OK},
      {"DSA with y other than g^x mod p", dsaWithOtherY(), nullptr, TESSERA_KEYFORMAT_DER, TESSERA_CORRUPT},
      {"RSA 1536, sound", p.keyDer("rsa1536"), nullptr, TESSERA_KEYFORMAT_DER, TESSERA_BAD_BITLENGTH},
      {"RSA 1536, d changed", rsaWithOtherD("rsa1536"), nullptr, TESSERA_KEYFORMAT_DER, TESSERA_CORRUPT},
      {"RSA 1024, d changed", rsaWithOtherD("leaf"), nullptr, TESSERA_KEYFORMAT_DER, TESSERA_CORRUPT},
      {"encrypted PEM without a password", p.keyPem("leaf", "-traditional -des3 -passout pass:pw"), nullptr,
       TESSERA_KEYFORMAT_PEM, TESSERA_CORRUPT},
      {"encrypted PEM, another password", p.keyPem("leaf", "-traditional -des3 -passout pass:pw"), "wrong",
       TESSERA_KEYFORMAT_PEM, TESSERA_CORRUPT},
      {"a format of no import", p.keyDer("leaf"), nullptr, TESSERA_KEYFORMAT_NITROX1, TESSERA_BAD_FORMAT},
      {"DER cut short", Bytes(leafKey.begin(), leafKey.begin() + 100), nullptr, TESSERA_KEYFORMAT_DER, TESSERA_CORRUPT},
  };
  for (const Case& c : cases) {
    Row row = freshRow();
    EXPECT_EQ(setKey(row.get(), c.format, c.key, c.password), c.expected) << c.what;
    // Holds in both directions: a key that was accepted is in the record, and one that was refused
    // has left nothing behind.
    EXPECT_EQ(row->privkey != nullptr, c.expected == TESSERA_OK) << c.what;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
  }
  // An elliptic-curve key is neither RSA nor DSA.
  p.run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + p.path("ec.key"));
  Row row = freshRow();
  // The PEM is well formed and the key is sound, so the answer names the algorithm and not a
  // corrupt input. The certificate of the same key below gets the same code.
  EXPECT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_PEM, readFile(p.path("ec.key"))), TESSERA_BAD_ALG);
  p.run("openssl req -x509 -new -key " + p.path("ec.key") + " -subj /CN=ec -days 30 -out " + p.path("ec.pem"));
  EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, readFile(p.path("ec.pem"))), TESSERA_BAD_ALG);
}

// ---------------------------------------------------------------------------
// TesseraCertChain: the check beside `openssl verify`

TEST_F(TesseraCertChain, EachCaseAnswersItsCodeAndOpensslAgreesWhereTheRulesAreAlike) {
  // The verdict of openssl is written out next to our own code, so that a change on either side
  // shows. In this table the two agree: it accepts just the chains that answer TESSERA_OK. A
  // version 1 certificate passes as the root, v1root, but not in the middle, as v1inter.
  struct Case {
    std::vector<std::string> chain;
    tessera_rc expected;
    bool opensslAccepts;
  } cases[] = {
      {{"leaf", "inter", "root"}, TESSERA_OK, true},
      // Ending in a certificate that is not self-signed.
      {{"leaf", "inter"}, TESSERA_OK, true},
      {{"leaf"}, TESSERA_OK, true},
      // A self-signed certificate followed by another.
      {{"root", "inter"}, TESSERA_X509_SS_MIDCHAIN, false},
      {{"belowv1", "v1inter", "root"}, TESSERA_X509_V1_MIDCHAIN, false},
      {{"v1leaf", "v3inter", "v1root"}, TESSERA_OK, true},
      {{"belowexpired", "expired", "root"}, TESSERA_X509_CERT_EXPIRED, false},
      {{"belowfuture", "future", "root"}, TESSERA_X509_NOT_YET_VALID, false},
      {{"belownosign", "nosign", "root"}, TESSERA_X509_BAD_KEYUSAGE, false},
      {{"belownobc", "nobc", "root"}, TESSERA_X509_BAD_BASIC_CONSTRAINTS, false},
      {{"belowmiddle", "middle", "tight"}, TESSERA_X509_PATHLEN_EXCEEDED, false},
      {{"leaf", "root"}, TESSERA_X509_SUBJ_ISSUER_MISMATCH, false},
  };
  for (const Case& c : cases) {
    std::string names;
    for (const std::string& name : c.chain) names += name + " ";
    // A new record without a private key, so no mismatch of halves can hide the answer of the
    // chain check.
    Row row = freshRow();
    EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_PEM, bytesOf(pemChain(c.chain))), c.expected) << names;
    EXPECT_EQ(opensslVerifies(c.chain), c.opensslAccepts) << names;
  }
}

TEST_F(TesseraCertChain, ABrokenSignatureAndAHugeNameAreRefusedWithACode) {
  const Pki& p = pki();
  // The leaf's signature with its last byte changed.
  Bytes broken = p.derOf("leaf");
  // The signature is the last field of a certificate's DER, so changing one bit of the last byte
  // leaves the structure and the lengths intact and spoils the signature alone.
  broken.back() ^= 1;
  tessera_X509s certs;
  // d2i_X509 moves the pointer past what it read, hence a separate variable that is set anew for
  // the second certificate.
  const uint8_t* at = broken.data();
  certs.slot[0] = d2i_X509(nullptr, &at, long(broken.size()));
  const Bytes inter = p.derOf("inter");
  at = inter.data();
  certs.slot[1] = d2i_X509(nullptr, &at, long(inter.size()));
  ASSERT_TRUE(certs.slot[0] && certs.slot[1]);
  EXPECT_EQ(tessera_verifyCertChain(certs, true), TESSERA_X509_BAD_SIGNATURE);

  // A self-signed certificate whose name holds 10,000 entries, its
  // signature broken; and the same certificate cut at many lengths.
  const ossl::Key key = [&] {
    EVP_PKEY* k = nullptr;
    // keyDer runs openssl twice here; both temporaries live until the call has returned, so the
    // pointer stays good for its length.
    tessera_pkey2Evp(&k, TESSERA_ALG_RSA, p.keyDer("leaf").data(), uint32_t(p.keyDer("leaf").size()));
    return ossl::Key(k);
  }();
  const ossl::Cert huge(X509_new());
  X509_NAME* name = X509_NAME_new();
  // Each entry takes 15 bytes of DER: 2 for the set, 2 for the sequence, 5 for the identifier and
  // 6 for "unit". 10,000 of them make about 150,000 bytes, and the name is used twice, as subject
  // and as issuer.
  for (int i = 0; i < 10000; ++i)
    X509_NAME_add_entry_by_NID(name, NID_organizationalUnitName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("unit"), -1, -1, 0);
  X509_set_version(huge.get(), X509_VERSION_3);
  X509_set_subject_name(huge.get(), name);
  X509_set_issuer_name(huge.get(), name);
  // Both setters made copies of their own, so the name can go.
  X509_NAME_free(name);
  X509_gmtime_adj(X509_getm_notBefore(huge.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(huge.get()), 86400);
  X509_set_pubkey(huge.get(), key.get());
  // The signature covers all fields, so it comes after the last of them is set.
  X509_sign(huge.get(), key.get(), EVP_sha256());
  unsigned char* encoded = nullptr;
  const int n = i2d_X509(huge.get(), &encoded);
  ASSERT_GT(n, 100000);
  Bytes bytes(encoded, encoded + n);
  OPENSSL_free(encoded);
  bytes.back() ^= 1;
  Row row = freshRow();
  ASSERT_EQ(setKey(row.get(), TESSERA_KEYFORMAT_DER, p.keyDer("leaf")), TESSERA_OK);
  // The certificate was given no extensions, and this is what gets reported, not the broken
  // signature.
  EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_DER, bytes), TESSERA_X509_BAD_BASIC_CONSTRAINTS);
  // Cuts at 1, 7920, 15839 bytes and so on, so that the end falls at many different places within
  // the entries of the names.
  for (size_t cut = 1; cut < bytes.size(); cut += 7919)
    EXPECT_EQ(setCert(row.get(), TESSERA_KEYFORMAT_DER, Bytes(bytes.begin(), bytes.begin() + long(cut))),
              TESSERA_CORRUPT)
        << cut;
  // Neither the refused certificate nor any of the cuts has left a public half beside the key.
  EXPECT_EQ(row->pubkey, nullptr);
}

// ---------------------------------------------------------------------------
// TesseraPkcs12: containers of `openssl pkcs12` and some it does not make

struct SafeFree {
  // Frees the bags along with the stack; freeing the stack alone would leak them.
  void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using Safe = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeFree>;

// Sets the iteration count of a PBE algorithm of PKCS#12 (PBEPARAM).
void setIterations(const X509_ALGOR* alg, int64_t count) {
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  // The pointers are borrowed from the algorithm and not to be freed here.
  X509_ALGOR_get0(&oid, &type, &value, alg);
  auto* params =
      static_cast<PBEPARAM*>(ASN1_item_unpack(static_cast<const ASN1_STRING*>(value), ASN1_ITEM_rptr(PBEPARAM)));
  // Changes a decoded copy of the parameters, which has to be packed again to take effect.
  ASN1_INTEGER_set_int64(params->iter, count);
  ASN1_STRING* packed = ASN1_item_pack(params, ASN1_ITEM_rptr(PBEPARAM), nullptr);
  PBEPARAM_free(params);
  // X509_ALGOR_set0 takes ownership of what it is given and frees what the algorithm held. The
  // identifier read above is part of that, so a duplicate goes in.
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(alg), OBJ_dup(oid), V_ASN1_SEQUENCE, packed);
}

Safe keySafe(const std::string& name, const char* password, int64_t iterations = 2048) {
  EVP_PKEY* key = nullptr;
  const Bytes d = pki().keyDer(name);
  tessera_pkey2Evp(&key, TESSERA_ALG_RSA, d.data(), uint32_t(d.size()));
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  // Encrypted under 2048 iterations whatever count is asked for; no salt is given, so OpenSSL
  // picks a random one.
  PKCS12_SAFEBAG* bag =
      PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password, -1, nullptr, 0, 2048, info);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  // Rewrites just the stated count, after the encryption. A container that claims 2^31 iterations
  // is thus made at once, but its key can no longer be decrypted by the stated numbers.
  if (iterations != 2048) {
    const X509_ALGOR* alg = nullptr;
    X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
    setIterations(alg, iterations);
  }
  Safe safe(sk_PKCS12_SAFEBAG_new_null());
  // The bag belongs to the safe from here on.
  sk_PKCS12_SAFEBAG_push(safe.get(), bag);
  return safe;
}

Safe certSafe(const std::vector<std::string>& names) {
  Safe safe(sk_PKCS12_SAFEBAG_new_null());
  for (const std::string& name : names) {
    const Bytes d = pki().derOf(name);
    const uint8_t* at = d.data();
    X509* cert = d2i_X509(nullptr, &at, long(d.size()));
    // The bag holds its own encoding of the certificate, so the X509 is freed right after.
    sk_PKCS12_SAFEBAG_push(safe.get(), PKCS12_SAFEBAG_create_cert(cert));
    X509_free(cert);
  }
  return safe;
}

// A container of plain safes, its MAC under the password, its MAC's count
// set to `macIterations` after the MAC was made.
Bytes containerOf(const std::vector<Safe>& safes, const char* password, int64_t macIterations = 2048) {
  STACK_OF(PKCS7)* authsafes = sk_PKCS7_new_null();
  // Packs each safe as plain data and leaves the safe with the caller, so the list can be a const
  // reference. The certificates are readable without a password; the keys are encrypted in their
  // own bags.
  for (const Safe& safe : safes) sk_PKCS7_push(authsafes, PKCS12_pack_p7data(safe.get()));
  PKCS12* p12 = PKCS12_add_safes(authsafes, 0);
  sk_PKCS7_pop_free(authsafes, PKCS7_free);
  // A length of -1 lets OpenSSL measure the password, and the null digest asks for its default.
  PKCS12_set_mac(p12, password, -1, nullptr, 0, 2048, nullptr);
  if (macIterations != 2048) {
    const ASN1_INTEGER* count = nullptr;
    // The count is handed out as a const pointer into the container, so writing through it changes
    // what gets encoded below, while the MAC value stays as computed under 2048.
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12);
    ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(count), macIterations);
  }
  unsigned char* out = nullptr;
  const int n = i2d_PKCS12(p12, &out);
  PKCS12_free(p12);
  Bytes bytes(out, out + n);
  OPENSSL_free(out);
  return bytes;
}

std::vector<Safe> safesOf(Safe a, Safe b) {
  // Filled by push_back because a Safe can only be moved, and the elements of an initialiser list
  // can only be copied.
  std::vector<Safe> safes;
  safes.push_back(std::move(a));
  safes.push_back(std::move(b));
  return safes;
}

TEST_F(TesseraPkcs12, ContainersOfOpensslGiveTheKeyAndTheChain) {
  const Pki& p = pki();
  struct Case {
    const char* what;
    Bytes container;
    const char* password;
    tessera_rc expected;
  } cases[] = {
      {"default", p.pkcs12("leaf", {"leaf", "inter", "root"}, "pw"), "pw", TESSERA_OK},
      {"legacy", p.pkcs12("leaf", {"leaf", "inter", "root"}, "pw", "-legacy"), "pw", TESSERA_OK},
      {"empty password, none given", p.pkcs12("leaf", {"leaf", "inter", "root"}, ""), nullptr, TESSERA_OK},
      {"legacy, empty password", p.pkcs12("leaf", {"leaf", "inter", "root"}, "", "-legacy"), nullptr, TESSERA_OK},
      {"wrong password", p.pkcs12("leaf", {"leaf", "inter", "root"}, "pw"), "wrong", TESSERA_BAD_MAC},
      {"a password, none given", p.pkcs12("leaf", {"leaf", "inter", "root"}, "pw"), nullptr, TESSERA_BAD_MAC},
      {"seven certificates", p.pkcs12("leaf", {"leaf", "inter", "root", "top", "ca1", "ca2", "ca3"}, "pw", "-legacy"),
       "pw", TESSERA_X509_CHAIN_TOO_LONG},
  };
  for (const Case& c : cases) {
    Row both = freshRow();
    EXPECT_EQ(setBoth(both.get(), TESSERA_KEYFORMAT_PKCS12, c.container, c.password), c.expected) << c.what;
    // A refused container has nothing further to compare.
    if (c.expected != TESSERA_OK) continue;
    EXPECT_EQ(blob(both->privkey, both->privkey_len), p.keyDer("leaf")) << c.what;
    EXPECT_EQ(blob(both->pubkey, both->pubkey_len), p.derOf("leaf")) << c.what;
    EXPECT_EQ(caCount(*both), 2) << c.what;
    // Each half by itself.
    Row halves = freshRow();
    // The key goes in first, so the certificate import that follows also has to find that the two
    // halves belong together.
    EXPECT_EQ(setKey(halves.get(), TESSERA_KEYFORMAT_PKCS12, c.container, c.password), TESSERA_OK) << c.what;
    EXPECT_EQ(setCert(halves.get(), TESSERA_KEYFORMAT_PKCS12, c.container, c.password), TESSERA_OK) << c.what;
    EXPECT_EQ(blob(halves->pubkey, halves->pubkey_len), blob(both->pubkey, both->pubkey_len)) << c.what;
    EXPECT_EQ(caCount(*halves), 2) << c.what;
  }
}

TEST_F(TesseraPkcs12, ContainersOfOtherShapesAreRefused) {
  struct Case {
    const char* what;
    Bytes container;
    tessera_rc both, key, cert;
  };
  std::vector<Safe> three = safesOf(certSafe({"leaf"}), keySafe("leaf", "pw"));
  three.push_back(certSafe({"inter"}));
  // With two key safes the key import finds what it needs, while the certificate import and the
  // import of both have no certificate to take.
  std::vector<Safe> twoKeys = safesOf(keySafe("leaf", "pw"), keySafe("leaf", "pw"));
  // The second safe, root before inter, would be refused as a chain for its self-signed start. The
  // certificate import answering TESSERA_OK therefore shows that the first safe is the one that
  // counts.
  std::vector<Safe> twoChains = safesOf(certSafe({"leaf", "inter"}), certSafe({"root", "inter"}));
  // 2^31 is 2147483648, one more than a signed 32-bit number holds. In the MAC it stops all three
  // imports; in the key bag it stops the two that decrypt the key, and the certificate import
  // still succeeds.
  const Case cases[] = {
      {"three safes", containerOf(three, "pw"), TESSERA_BAD_PKCS12, TESSERA_BAD_PKCS12, TESSERA_BAD_PKCS12},
      {"two key safes", containerOf(twoKeys, "pw"), TESSERA_BAD_PKCS12, TESSERA_OK, TESSERA_BAD_PKCS12},
      {"two certificate safes", containerOf(twoChains, "pw"), TESSERA_BAD_PKCS12, TESSERA_BAD_PKCS12, TESSERA_OK},
      {"a MAC of 2^31 iterations", containerOf(safesOf(certSafe({"leaf"}), keySafe("leaf", "pw")), "pw", 1LL << 31),
       TESSERA_BAD_MAC, TESSERA_BAD_MAC, TESSERA_BAD_MAC},
      {"a key of 2^31 iterations", containerOf(safesOf(certSafe({"leaf"}), keySafe("leaf", "pw", 1LL << 31)), "pw"),
       TESSERA_CORRUPT, TESSERA_CORRUPT, TESSERA_OK},
      {"our own, sound", containerOf(safesOf(certSafe({"leaf", "inter", "root"}), keySafe("leaf", "pw")), "pw"),
       TESSERA_OK, TESSERA_OK, TESSERA_OK},
      {"not PKCS#12", bytesOf("not a container"), TESSERA_CORRUPT, TESSERA_CORRUPT, TESSERA_CORRUPT},
  };
  for (const Case& c : cases) {
    // One record for each import, so that no result depends on what another has stored.
    Row both = freshRow(), key = freshRow(), cert = freshRow();
    EXPECT_EQ(setBoth(both.get(), TESSERA_KEYFORMAT_PKCS12, c.container, "pw"), c.both) << c.what;
    EXPECT_EQ(setKey(key.get(), TESSERA_KEYFORMAT_PKCS12, c.container, "pw"), c.key) << c.what;
    EXPECT_EQ(setCert(cert.get(), TESSERA_KEYFORMAT_PKCS12, c.container, "pw"), c.cert) << c.what;
    EXPECT_EQ(ERR_peek_error(), 0u) << c.what;
  }
}

// ---------------------------------------------------------------------------
// TesseraIis4: files built here, the key under RC4 of the openssl command

Bytes iis4KeyObject(const std::string& keyName, const std::string& password, bool sgc) {
  return iis4KeyOf(pki().dir(), pki().keyDer(keyName), password, sgc);
}
Bytes iis4CertObject(const std::string& certName) { return iis4CertOf(pki().derOf(certName)); }

const Bytes kFiller = {0x00, 0x01, 0x30, 0x02, 0x04, 0x0b};

TEST_F(TesseraIis4, AKeyAndItsCertificateAreReadPlainlyAndUnderSgc) {
  const Pki& p = pki();
  for (const bool sgc : {false, true}) {
    // Filler before, between and after the objects, so that they must be searched for and cannot
    // be expected at the start or back to back.
    const Bytes file = kFiller + iis4KeyObject("leaf", "secret", sgc) + kFiller + iis4CertObject("leaf") + kFiller;
    Row both = freshRow();
    ASSERT_EQ(setBoth(both.get(), TESSERA_KEYFORMAT_IIS4, file, "secret"), TESSERA_OK) << sgc;
    EXPECT_EQ(blob(both->privkey, both->privkey_len), p.keyDer("leaf"));
    EXPECT_EQ(blob(both->pubkey, both->pubkey_len), p.derOf("leaf"));
    // The file has the one certificate, so no CA slot is filled.
    EXPECT_EQ(caCount(*both), 0);
    Row key = freshRow();
    EXPECT_EQ(setKey(key.get(), TESSERA_KEYFORMAT_IIS4, file, "secret"), TESSERA_OK) << sgc;
    // The temporary record lives to the end of the whole statement, long enough for the import,
    // and is then freed.
    EXPECT_EQ(setKey(freshRow().get(), TESSERA_KEYFORMAT_IIS4, file, "wrong"), TESSERA_CORRUPT) << sgc;
    EXPECT_EQ(setKey(freshRow().get(), TESSERA_KEYFORMAT_IIS4, file, nullptr), TESSERA_CORRUPT) << sgc;
  }
  // No password counts as the empty one.
  EXPECT_EQ(setKey(freshRow().get(), TESSERA_KEYFORMAT_IIS4, iis4KeyObject("leaf", "", false), nullptr), TESSERA_OK);
}

TEST_F(TesseraIis4, TheCertificateMustComeAfterTheKeyOnlyForBoth) {
  // The certificate stands before the key here. The import of both refuses that order, while each
  // single import finds its own object wherever it is.
  const Bytes file = iis4CertObject("leaf") + iis4KeyObject("leaf", "secret", false);
  EXPECT_EQ(setBoth(freshRow().get(), TESSERA_KEYFORMAT_IIS4, file, "secret"), TESSERA_CORRUPT);
  Row cert = freshRow();
  EXPECT_EQ(setCert(cert.get(), TESSERA_KEYFORMAT_IIS4, file), TESSERA_OK);
  EXPECT_EQ(cert->pubkey_type, TESSERA_PKTYPE_X509);
  // Into the record that already holds the certificate, so the two halves are checked against each
  // other and complete the pair.
  EXPECT_EQ(setKey(cert.get(), TESSERA_KEYFORMAT_IIS4, file, "secret"), TESSERA_OK);
  EXPECT_EQ(tessera_rowType(*cert), TESSERA_KP_CERTIFIED_PAIR);
}

TEST_F(TesseraIis4, TheSearchStaysInTheDataAndRefusesWhatIsNotThere) {
  const Bytes object = iis4CertObject("leaf");
  const uint8_t* found = nullptr;
  uint32_t length = 0;
  const Bytes file = kFiller + object;
  ASSERT_EQ(tessera_findIis4Cert(&found, &length, file.data(), uint32_t(file.size())), TESSERA_OK);
  // The result points into the caller's data, here at offset 6, the size of the filler, and must
  // not outlive it. The length covers the object with its header but not the filler.
  EXPECT_EQ(found, file.data() + kFiller.size());
  EXPECT_EQ(length, object.size());
  // The object starts with a header of 4 bytes, then 2 for the tag's string and its 11 letters, 17
  // in all. The first 16 thus lack the last letter, and starting at byte 4 drops the outer header.
  // In the last case the misspelt tag has the certificate, and the proper tag stands alone.
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"the tag cut at its end", Bytes(object.begin(), object.begin() + 16)},
      {"no header before the tag", Bytes(object.begin() + 4, object.end())},
      {"no tag", kFiller},
      {"empty", {}},
      {"a wrapper whose tag is another",
       seqOf(octetsOf(bytesOf("certifica!e")) + pki().derOf("leaf")) + seqOf(octetsOf(bytesOf("certificate")))},
  };
  for (const Case& c : cases) {
    tessera_X509s certs;
    // A copy of exactly the case's bytes, so that a read past them is seen.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size() + 1]);
    std::copy(c.data.begin(), c.data.end(), exact.get());
    EXPECT_EQ(tessera_setX509sFromIis4(&certs, exact.get(), uint32_t(c.data.size())), TESSERA_CORRUPT) << c.what;
    EXPECT_EQ(certs.count(), 0) << c.what;
  }
  // A shorter tag that is the start of "certificate" still names the object.
  Bytes shortTag = seqOf(octetsOf(bytesOf("cert")) + pki().derOf("leaf"));
  // Decoded directly, without the search, and into a slot of certs, which then owns the
  // certificate.
  tessera_X509s certs;
  EXPECT_EQ(d2i_IIS4_X509(&certs.slot[0], shortTag.data(), uint32_t(shortTag.size())), TESSERA_OK);
}

TEST_F(TesseraImportService, PairsImportedByRequestAreStoredAndAKnownKeyIsRefused) {
  runBox([&] {
    startTessera();
    const Pki& p = pki();
    const Bytes container = p.pkcs12("leaf", {"leaf", "inter", "root"}, "pw");
    EXPECT_EQ(import(tessera_SetKeyPairSig, tessera_SetKeyPairAck, "web", TESSERA_KEYFORMAT_PKCS12, container, "pw"),
              TESSERA_OK);
    // The CA certificate next to the leaf has been stored along with the pair.
    EXPECT_EQ(storedField(1, "web", 264), p.derOf("inter"));
    EXPECT_EQ(count(tessera_KeyPairCreatedEvt, 1), 1);
    // The same key under another name of the vSwitch, in any form: 9.
    EXPECT_EQ(import(tessera_SetKeyPairSig, tessera_SetKeyPairAck, "again", TESSERA_KEYFORMAT_PKCS12, container, "pw"),
              TESSERA_KEY_EXISTS);
    EXPECT_EQ(import(tessera_SetKeySig, tessera_SetKeyAck, "again", TESSERA_KEYFORMAT_DER, p.keyDer("leaf")),
              TESSERA_KEY_EXISTS);
    // The two refusals have not left a row under the new name.
    EXPECT_FALSE(storedField(1, "again", 257));
    // A key by itself, then its certificate into the same pair.
    p.key("ssh");
    // Signed by its own key, so that it fits the pair without a chain.
    p.cert("ssh", "", "ca_ext");
    EXPECT_EQ(import(tessera_SetKeySig, tessera_SetKeyAck, "ssh", TESSERA_KEYFORMAT_PEM, p.keyPem("ssh", "")),
              TESSERA_OK);
    // A certificate of another key is refused and the stored pair stays open for the right one,
    // which follows.
    EXPECT_EQ(import(tessera_SetCertSig, tessera_SetCertAck, "ssh", TESSERA_KEYFORMAT_PEM, bytesOf(p.pem("leaf"))),
              TESSERA_MISMATCH);
    EXPECT_EQ(import(tessera_SetCertSig, tessera_SetCertAck, "ssh", TESSERA_KEYFORMAT_PEM, bytesOf(p.pem("ssh"))),
              TESSERA_OK);
    EXPECT_EQ(storedField(1, "ssh", 262), p.derOf("ssh"));
    // Two certificate requests were sent but one event is counted: the refused one raised none.
    EXPECT_EQ(count(tessera_KeyPairModifiedEvt, 1), 1);
  });
}

}  // namespace
}  // namespace tessera::test
