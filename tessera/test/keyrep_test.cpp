// Key formats: the hand-outs of a private key and a public half in every
// format, read back by the openssl command; the Nitrox1 layout, checked
// against openssl's numbers and the crypto model; the internal export
// format; and the wiping of what held a key.

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/buffer.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "hw/crypto/rsa_call.h"
#include "hw/crypto/test_key.h"
#include "mem_watch.h"
#include "tessera/tessera_getKeys.h"
#include "tessera/tessera_kestranePem.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_nitrox1.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"
#include "tessera_ossl.h"

namespace tessera::test {
namespace {

// A record of the test's own, its blobs copies of the given bytes.
struct Record {
  tessera_row_t* row = tessera_allocRow();
  Record(uint32_t algo, const std::vector<uint8_t>& key, const std::vector<uint8_t>& pub, uint32_t pubType,
         const std::vector<std::vector<uint8_t>>& cas = {}, bool onbox = false) {
    row->algo = algo;
    row->onbox = onbox;
    row->key_len = 1024;
    copy(key, &row->privkey, &row->privkey_len);
    copy(pub, &row->pubkey, &row->pubkey_len);
    row->pubkey_type = pub.empty() ? TESSERA_PKTYPE_NONE : pubType;
    for (size_t i = 0; i < cas.size(); ++i) copy(cas[i], &row->ca_cert[i], &row->ca_cert_len[i]);
  }
  ~Record() { tessera_freeRow(row); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  static void copy(const std::vector<uint8_t>& from, uint8_t** to, uint32_t* length) {
    if (from.empty()) return;
    *to = static_cast<uint8_t*>(OPENSSL_memdup(from.data(), from.size()));
    *length = uint32_t(from.size());
  }
};

// A hand-out's bytes, or its code.
struct Out {
  tessera_rc rc = TESSERA_OK;
  std::vector<uint8_t> bytes;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

Out bytesOf(BUF_MEM* buffer, tessera_rc rc) {
  Out out;
  out.rc = rc;
  if (buffer) out.bytes.assign(buffer->data, buffer->data + buffer->length);
  BUF_MEM_free(buffer);
  return out;
}

Out privateOut(const Record& r, uint32_t format, bool crt = false, const char* password = nullptr) {
  tessera_rc rc = TESSERA_OK;
  BUF_MEM* buffer = tessera_getPkey(*r.row, format, crt, password, &rc);
  return bytesOf(buffer, rc);
}

Out publicOut(const Record& r, uint32_t format) {
  tessera_rc rc = TESSERA_OK;
  BUF_MEM* buffer = tessera_getPubkey(*r.row, format, &rc);
  return bytesOf(buffer, rc);
}

// Whether the openssl command reads a file of these bytes with `command`
// (its input "-in <file>" appended).
bool opensslReads(const std::vector<uint8_t>& bytes, const std::string& command, std::string* printed = nullptr) {
  const std::string path = material().dir + "/out.bin";
  writeFile(path, bytes);
  bool ok = false;
  const std::string text = sh("openssl " + command + " -in " + path, &ok);
  if (printed) *printed = text;
  return ok;
}

using ossl::Bn;

// A number field of the layout back as a number.
Bn fieldValue(const std::vector<uint8_t>& layout, size_t at, size_t length) {
  std::vector<uint8_t> be(length);
  tessera_swapEightByteWords(be.data(), layout.data() + at, length);
  return Bn(BN_bin2bn(be.data(), int(length), nullptr));
}

// A number that openssl rsa -text prints ("prime1:" and the hex lines after
// it).
Bn printedNumber(const std::string& text, const std::string& label) {
  std::istringstream lines(text);
  std::string hexDigits;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (in && line.rfind("    ", 0) != 0) break;
    if (in)
      for (char c : line)
        if (std::isxdigit(uint8_t(c))) hexDigits += c;
    in = in || line == label + ":";
  }
  BIGNUM* bn = nullptr;
  if (hexDigits.empty() || !BN_hex2bn(&bn, hexDigits.c_str())) return nullptr;
  return Bn(bn);
}

// An RSA key of two primes of `pBits` and `qBits` (p the first), whatever
// their sizes: the imports a generator of this box never makes.
EVP_PKEY* rsaOfPrimes(int pBits, int qBits) {
  Bn p(BN_new()), q(BN_new()), e(BN_new()), n(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()),
      dp(BN_new()), dq(BN_new()), qinv(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  BN_set_word(e.get(), 65537);
  do {
    BN_generate_prime_ex(p.get(), pBits, 0, nullptr, nullptr, nullptr);
    BN_generate_prime_ex(q.get(), qBits, 0, nullptr, nullptr, nullptr);
    BN_mul(n.get(), p.get(), q.get(), ctx);
  } while (BN_num_bits(n.get()) != pBits + qBits);
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), ctx);
  BN_mod_inverse(d.get(), e.get(), phi.get(), ctx);
  BN_mod(dp.get(), d.get(), p1.get(), ctx);
  BN_mod(dq.get(), d.get(), q1.get(), ctx);
  BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx);
  BN_CTX_free(ctx);
  return tessera::ossl::keyOfNumbers("RSA", EVP_PKEY_KEYPAIR,
                                     {{OSSL_PKEY_PARAM_RSA_N, n.get()},
                                      {OSSL_PKEY_PARAM_RSA_E, e.get()},
                                      {OSSL_PKEY_PARAM_RSA_D, d.get()},
                                      {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                                      {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                                      {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                      {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                      {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}})
      .release();
}

std::vector<uint8_t> derOf(EVP_PKEY* key) {
  std::vector<uint8_t> der(size_t(i2d_PrivateKey(key, nullptr)));
  uint8_t* at = der.data();
  i2d_PrivateKey(key, &at);
  return der;
}

class TesseraKeyRep : public KeyManagerTest {
 protected:
  // Runs `body` in a box whose export key is loaded (no key manager runs).
  void inBox(const std::function<void()>& body) {
    runBox([&] {
      ASSERT_EQ(tessera_loadExportKey(false), TESSERA_OK);
      body();
      tessera_eraseExportKey();
    });
  }
  static const Material& m() { return material(); }
};

TEST_F(TesseraKeyRep, FormatsNoHandOutTakesAreRefused) {
  const Record pair(TESSERA_ALG_RSA, m().rsa.der, m().rsaCert, TESSERA_PKTYPE_X509);
  for (uint32_t format : {0u, 3u, 4u, 6u, 8u, 10u}) {
    EXPECT_EQ(privateOut(pair, format).rc, TESSERA_BAD_FORMAT) << format;
    EXPECT_EQ(publicOut(pair, format).rc, TESSERA_BAD_FORMAT) << format;
  }
  EXPECT_EQ(privateOut(pair, TESSERA_KEYFORMAT_CERTLIST).rc, TESSERA_BAD_FORMAT);
}

TEST_F(TesseraKeyRep, APrivateKeyGoesOutAsDerAndTraditionalPemThatOpensslReads) {
  for (const OpensslKey* key : {&m().rsa, &m().dsa}) {
    const uint32_t algo = key == &m().rsa ? TESSERA_ALG_RSA : TESSERA_ALG_DSA;
    const Record pair(algo, key->der, key->spki, TESSERA_PKTYPE_RAW);
    const Out der = privateOut(pair, TESSERA_KEYFORMAT_DER);
    ASSERT_EQ(der.rc, TESSERA_OK);
    EXPECT_EQ(der.bytes, key->der) << "the stored blob's bytes";
    EXPECT_TRUE(opensslReads(der.bytes, "pkey -inform DER -noout"));
    const Out pem = privateOut(pair, TESSERA_KEYFORMAT_PEM);
    ASSERT_EQ(pem.rc, TESSERA_OK);
    EXPECT_EQ(pem.text().substr(0, 31),
              algo == TESSERA_ALG_RSA ? "-----BEGIN RSA PRIVATE KEY-----" : "-----BEGIN DSA PRIVATE KEY-----");
    EXPECT_EQ(pem.text().find("Proc-Type"), std::string::npos);
    const Out locked = privateOut(pair, TESSERA_KEYFORMAT_PEM, false, "pem secret");
    ASSERT_EQ(locked.rc, TESSERA_OK);
    const std::string text = locked.text();
    const size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second, 23), "Proc-Type: 4,ENCRYPTED\n");
    EXPECT_EQ(text.substr(second + 23, 23), "DEK-Info: DES-EDE3-CBC,");
    std::string printed;
    EXPECT_TRUE(opensslReads(locked.bytes,
                             "pkey -passin pass:'pem secret' -traditional -outform DER -out " + m().dir + "/back.der"));
    EXPECT_EQ(readFile(m().dir + "/back.der"), key->der);
    EXPECT_FALSE(opensslReads(locked.bytes, "pkey -passin pass:wrong -noout"));
    EXPECT_TRUE(algo != TESSERA_ALG_RSA || opensslReads(pem.bytes, "rsa -check -noout"));
  }
}

TEST_F(TesseraKeyRep, APublicHalfGoesOutAsPemDerAndTheCertificateList) {
  const Record bare(TESSERA_ALG_RSA, m().rsa.der, m().rsa.spki, TESSERA_PKTYPE_RAW);
  const Record chain(TESSERA_ALG_RSA, m().rsa2.der, m().leaf, TESSERA_PKTYPE_X509, {m().inter, m().root});
  inBox([&] {
    for (const Record* r : {&bare, &chain})
      EXPECT_EQ(publicOut(*r, TESSERA_KEYFORMAT_PEM).bytes, publicOut(*r, TESSERA_KEYFORMAT_INTERNAL).bytes);
  });
  EXPECT_EQ(publicOut(bare, TESSERA_KEYFORMAT_PEM).text().substr(0, 26), "-----BEGIN PUBLIC KEY-----");
  EXPECT_EQ(publicOut(bare, TESSERA_KEYFORMAT_DER).bytes, m().rsa.spki);
  EXPECT_EQ(publicOut(bare, TESSERA_KEYFORMAT_CERTLIST).rc, TESSERA_NOT_CERTIFIED);
  // DER: the key's certificate alone.
  const Out der = publicOut(chain, TESSERA_KEYFORMAT_DER);
  EXPECT_EQ(der.bytes, m().leaf);
  std::string printed;
  EXPECT_TRUE(opensslReads(der.bytes, "x509 -inform DER -noout -subject", &printed));
  EXPECT_EQ(printed, "subject=CN = leaf\n");
  // PEM: three certificate blocks in order.
  const std::string pem = publicOut(chain, TESSERA_KEYFORMAT_PEM).text();
  writeFile(m().dir + "/chain.pem", std::vector<uint8_t>(pem.begin(), pem.end()));
  EXPECT_EQ(sh("openssl crl2pkcs7 -nocrl -certfile " + m().dir + "/chain.pem | openssl pkcs7 -print_certs -noout"),
            "subject=CN = leaf\nissuer=CN = Inter\n\nsubject=CN = Inter\nissuer=CN = Root\n\n"
            "subject=CN = Root\nissuer=CN = Root\n\n");
  // The certificate list: 3 + (3 + c0) + (3 + c1) + (3 + c2).
  const Out list = publicOut(chain, TESSERA_KEYFORMAT_CERTLIST);
  ASSERT_EQ(list.rc, TESSERA_OK);
  const size_t c0 = m().leaf.size(), c1 = m().inter.size(), c2 = m().root.size();
  ASSERT_EQ(list.bytes.size(), 3 + (3 + c0) + (3 + c1) + (3 + c2));
  const auto be24 = [&](size_t at) {
    return size_t(list.bytes[at]) << 16 | size_t(list.bytes[at + 1]) << 8 | list.bytes[at + 2];
  };
  EXPECT_EQ(be24(0), list.bytes.size() - 3);
  EXPECT_EQ(be24(3), c0);
  EXPECT_EQ(std::vector<uint8_t>(list.bytes.begin() + 6, list.bytes.begin() + 6 + long(c0)), m().leaf);
  EXPECT_EQ(be24(6 + c0), c1);
  EXPECT_EQ(be24(9 + c0 + c1), c2);
}

// The blobs of a key are the library's own DER of it.
TEST_F(TesseraKeyRep, TheBlobsAreTheLibrarysDer) {
  for (const OpensslKey* k : {&m().rsa, &m().rsa2, &m().dsa}) {
    const bool rsa = k != &m().dsa;
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(tessera_pkey2Evp(&key, rsa ? TESSERA_ALG_RSA : TESSERA_ALG_DSA, k->der.data(), uint32_t(k->der.size())),
              TESSERA_OK);
    uint8_t* blob = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(rsa ? tessera_Rsa2Pkey(&blob, &length, key) : tessera_Dsa2Pkey(&blob, &length, key), TESSERA_OK);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + length), k->der);
    tessera_freePkey(TESSERA_ALG_RSA, blob, length);
    ASSERT_EQ(rsa ? tessera_Rsa2Pubkey(&blob, &length, key) : tessera_Dsa2Pubkey(&blob, &length, key), TESSERA_OK);
    EXPECT_EQ(std::vector<uint8_t>(blob, blob + length), k->spki);
    tessera_freePubkey(TESSERA_ALG_RSA, TESSERA_PKTYPE_RAW, blob);
    EVP_PKEY_free(key);
  }
}

TEST_F(TesseraKeyRep, TheEncodersNameTheKindTheyMake) {
  EVP_PKEY* rsa = nullptr;
  ASSERT_EQ(tessera_pkey2Evp(&rsa, TESSERA_ALG_RSA, m().rsa.der.data(), uint32_t(m().rsa.der.size())), TESSERA_OK);
  uint8_t* blob = nullptr;
  uint32_t length = 7;
  EXPECT_EQ(tessera_Dsa2Pkey(&blob, &length, rsa), TESSERA_STORED_CORRUPT) << "an RSA key is no DSA key";
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(tessera_Rsa2Pubkey(&blob, &length, rsa), TESSERA_OK);
  EXPECT_EQ(std::vector<uint8_t>(blob, blob + length), m().rsa.spki);
  tessera_freePubkey(TESSERA_ALG_RSA, TESSERA_PKTYPE_RAW, blob);
  EVP_PKEY_free(rsa);
  EXPECT_EQ(tessera_pkey2Evp(&rsa, TESSERA_ALG_DSA, m().rsa.der.data(), uint32_t(m().rsa.der.size())),
            TESSERA_STORED_CORRUPT)
      << "a record whose algorithm is not its key's";
}

class TesseraNitrox1 : public TesseraKeyRep {};

TEST_F(TesseraNitrox1, TheThreeFormsOfA1024BitKeyHoldOpensslsNumbers) {
  const Record pair(TESSERA_ALG_RSA, m().rsa.der, m().rsa.spki, TESSERA_PKTYPE_RAW);
  const Out crt = privateOut(pair, TESSERA_KEYFORMAT_NITROX1, true);
  const Out plain = privateOut(pair, TESSERA_KEYFORMAT_NITROX1, false);
  const Out pub = publicOut(pair, TESSERA_KEYFORMAT_NITROX1);
  ASSERT_EQ(crt.bytes.size(), 328u);
  EXPECT_EQ(std::vector<uint8_t>(crt.bytes.begin(), crt.bytes.begin() + 8),
            (std::vector<uint8_t>{0, 3, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(plain.bytes.size(), 264u);
  EXPECT_EQ(std::vector<uint8_t>(plain.bytes.begin(), plain.bytes.begin() + 8),
            (std::vector<uint8_t>{0, 2, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(pub.bytes.size(), 256u);
  // e = 65537 in its 128-byte field: the least significant word first.
  EXPECT_EQ(std::vector<uint8_t>(pub.bytes.begin() + 128, pub.bytes.begin() + 136),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(std::vector<uint8_t>(pub.bytes.begin() + 136, pub.bytes.end()), std::vector<uint8_t>(120, 0));
  // The words rebuilt into numbers are openssl's.
  std::string text;
  ASSERT_TRUE(opensslReads(m().rsa.der, "rsa -inform DER -text -noout", &text));
  const struct {
    const char* label;
    const std::vector<uint8_t>* layout;
    size_t at, length;
  } fields[] = {{"prime2", &crt.bytes, 8, 64},
                {"exponent2", &crt.bytes, 72, 64},
                {"prime1", &crt.bytes, 136, 64},
                {"exponent1", &crt.bytes, 200, 64},
                {"coefficient", &crt.bytes, 264, 64},
                {"modulus", &plain.bytes, 8, 128},
                {"privateExponent", &plain.bytes, 136, 128},
                {"modulus", &pub.bytes, 0, 128}};
  for (const auto& f : fields) {
    const Bn printed = printedNumber(text, f.label);
    ASSERT_TRUE(printed) << f.label;
    EXPECT_EQ(BN_cmp(fieldValue(*f.layout, f.at, f.length).get(), printed.get()), 0) << f.label;
  }
  // And they are the crypto model's test layouts.
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(tessera_pkey2Evp(&key, TESSERA_ALG_RSA, m().rsa.der.data(), uint32_t(m().rsa.der.size())), TESSERA_OK);
  const hw::crypto::test::TestKey model(key);
  EXPECT_EQ(crt.bytes, model.crt);
  EXPECT_EQ(plain.bytes, model.plain);
  EXPECT_EQ(pub.bytes, model.pub);
}

TEST_F(TesseraNitrox1, KeysOutsideItsSizesAndPrimesOfUnequalLengthsAreRefused) {
  EVP_PKEY* unequal = rsaOfPrimes(504, 520);
  ASSERT_NE(unequal, nullptr);
  const Record odd(TESSERA_ALG_RSA, derOf(unequal), {}, TESSERA_PKTYPE_RAW);
  EVP_PKEY_free(unequal);
  EXPECT_EQ(privateOut(odd, TESSERA_KEYFORMAT_NITROX1, true).rc, TESSERA_STORED_CORRUPT);
  EXPECT_EQ(privateOut(odd, TESSERA_KEYFORMAT_NITROX1, false).bytes.size(), 264u);
  const OpensslKey big = makeKey(m().dir, "big", "rsa", 4096);
  const Record large(TESSERA_ALG_RSA, big.der, big.spki, TESSERA_PKTYPE_RAW);
  EXPECT_EQ(privateOut(large, TESSERA_KEYFORMAT_NITROX1, true).rc, TESSERA_STORED_CORRUPT);
  EXPECT_EQ(privateOut(large, TESSERA_KEYFORMAT_NITROX1, false).rc, TESSERA_STORED_CORRUPT);
  EXPECT_EQ(publicOut(large, TESSERA_KEYFORMAT_NITROX1).rc, TESSERA_STORED_CORRUPT);
  const Record dsa(TESSERA_ALG_DSA, m().dsa.der, m().dsa.spki, TESSERA_PKTYPE_RAW);
  EXPECT_EQ(privateOut(dsa, TESSERA_KEYFORMAT_NITROX1, true).rc, TESSERA_NOT_RSA);
  EXPECT_EQ(publicOut(dsa, TESSERA_KEYFORMAT_NITROX1).rc, TESSERA_NOT_RSA);
}

TEST_F(TesseraNitrox1, TheCryptoModelDecryptsWhatOpensslEncryptedAndOpensslReadsWhatItEncrypted) {
  const Record pair(TESSERA_ALG_RSA, m().rsa.der, m().rsaCert, TESSERA_PKTYPE_X509);
  const Out crt = privateOut(pair, TESSERA_KEYFORMAT_NITROX1, true);
  const Out pub = publicOut(pair, TESSERA_KEYFORMAT_NITROX1);
  const std::vector<uint8_t> secret(48, 0x5C);
  writeFile(m().dir + "/secret.bin", secret);
  sh("openssl pkeyutl -encrypt -pubin -inkey " + m().dir + "/rsa.pub.pem -in " + m().dir + "/secret.bin -out " +
     m().dir + "/cipher.bin");
  const std::vector<uint8_t> cipher = readFile(m().dir + "/cipher.bin");
  ASSERT_EQ(cipher.size(), 128u);
  ose::test::in_kernel([&] {
    hw::crypto::test::RsaCall decrypt(hw::crypto::kNitroxOpRsaPrivate, true, 2, 128, crt.bytes, cipher);
    ASSERT_EQ(decrypt.run(), hw::crypto::kNitroxDone);
    EXPECT_EQ(decrypt.out(48), secret);
    hw::crypto::test::RsaCall encrypt(hw::crypto::kNitroxOpRsaPublic, false, 2, 128, pub.bytes, secret);
    ASSERT_EQ(encrypt.run(), hw::crypto::kNitroxDone);
    writeFile(m().dir + "/model.bin", encrypt.out(128));
  });
  EXPECT_EQ(sh("openssl pkeyutl -decrypt -inkey " + m().rsa.pem + " -in " + m().dir + "/model.bin"),
            std::string(secret.begin(), secret.end()));
}

class TesseraExportFormat : public TesseraKeyRep {
 protected:
  // The outer key of a block: SHA-1 over the password and the IV's first 8
  // bytes, then over that digest, the password and the salt.
  static std::vector<uint8_t> outerKey(const std::string& password, const std::vector<uint8_t>& salt) {
    std::vector<uint8_t> d1(20), d2(20), in(password.begin(), password.end());
    in.insert(in.end(), salt.begin(), salt.end());
    SHA1(in.data(), in.size(), d1.data());
    std::vector<uint8_t> again = d1;
    again.insert(again.end(), in.begin(), in.end());
    SHA1(again.data(), again.size(), d2.data());
    d1.insert(d1.end(), d2.begin(), d2.begin() + 4);
    return d1;
  }

  // The payload of a block, decrypted by the openssl command.
  static std::vector<uint8_t> opensslPayload(const std::string& block, const std::string& password) {
    const size_t dek = block.find("DEK-Info: DES-EDE3-CBC,") + 23;
    std::vector<uint8_t> iv;
    for (size_t i = 0; i < 16; i += 2) iv.push_back(uint8_t(std::stoi(block.substr(dek + i, 2), nullptr, 16)));
    const size_t body = block.find("\n\n") + 2, end = block.find("-----END");
    writeFile(material().dir + "/body.b64",
              std::vector<uint8_t>(block.begin() + long(body), block.begin() + long(end)));
    sh("openssl base64 -d -in " + material().dir + "/body.b64 -out " + material().dir + "/body.bin");
    std::vector<uint8_t> stored = iv;
    const std::vector<uint8_t> cipher = readFile(material().dir + "/body.bin");
    stored.insert(stored.end(), cipher.begin(), cipher.end());
    return opensslDecrypt(material().dir, outerKey(password, iv), stored);
  }

  static tessera_rc importOf(const std::vector<uint8_t>& block, const char* password, bool* onbox,
                             std::vector<uint8_t>* der = nullptr) {
    BIO* in = BIO_new_mem_buf(block.data(), int(block.size()));
    EVP_PKEY* key = nullptr;
    const tessera_rc rc = tessera_kestraneBio2EvpPrivate(&key, onbox, in, password);
    if (key && der) *der = derOf(key);
    EVP_PKEY_free(key);
    BIO_free(in);
    return rc;
  }

  // A block of the format around `payload`.
  static std::vector<uint8_t> blockOf(const std::vector<uint8_t>& payload, const std::string& password) {
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_buf_write_bio(out, payload.data(), payload.size(), password.c_str(), password.size()), TESSERA_OK);
    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(out, &buffer);
    std::vector<uint8_t> block(buffer->data, buffer->data + buffer->length);
    BIO_free(out);
    return block;
  }
};

TEST_F(TesseraExportFormat, AKeyGeneratedOnABoxComesBackAsOneUnderTheSameExportKeyAndPassword) {
  const Record generated(TESSERA_ALG_RSA, m().rsa.der, m().rsa.spki, TESSERA_PKTYPE_RAW, {}, true);
  const Record imported(TESSERA_ALG_DSA, m().dsa.der, m().dsa.spki, TESSERA_PKTYPE_RAW, {}, false);
  inBox([&] {
    const Out first = privateOut(generated, TESSERA_KEYFORMAT_INTERNAL, false, "P4ss");
    ASSERT_EQ(first.rc, TESSERA_OK);
    EXPECT_EQ(first.text().substr(0, 44), "-----BEGIN INTERNAL TESSERA PRIVATE KEY-----");
    EXPECT_NE(privateOut(generated, TESSERA_KEYFORMAT_INTERNAL, false, "P4ss").bytes, first.bytes) << "fresh IVs";
    bool onbox = false;
    std::vector<uint8_t> der;
    EXPECT_EQ(importOf(first.bytes, "P4ss", &onbox, &der), TESSERA_OK);
    EXPECT_TRUE(onbox);
    EXPECT_EQ(der, m().rsa.der);
    EXPECT_EQ(importOf(first.bytes, "wrong", &onbox), TESSERA_CORRUPT);
    EXPECT_EQ(importOf(first.bytes, nullptr, &onbox), TESSERA_NO_PASSWORD);
    EXPECT_EQ(privateOut(generated, TESSERA_KEYFORMAT_INTERNAL).rc, TESSERA_NO_PASSWORD);
    // The outer layer is DES-EDE3-CBC under the SHA-1 key: the payload
    // holds the inner layer behind 00 00 01.
    const std::vector<uint8_t> payload = opensslPayload(first.text(), "P4ss");
    ASSERT_GE(payload.size(), 19u);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 3), (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ((payload.size() - 11) % 8, 0u);
    // A key from outside goes out behind 00 00 00, in clear inside.
    const Out outside = privateOut(imported, TESSERA_KEYFORMAT_INTERNAL, false, "P4ss");
    const std::vector<uint8_t> plain = opensslPayload(outside.text(), "P4ss");
    std::vector<uint8_t> expected = {0, 0, 0, TESSERA_ALG_DSA};
    expected.insert(expected.end(), m().dsa.der.begin(), m().dsa.der.end());
    EXPECT_EQ(plain, expected);
    EXPECT_EQ(importOf(outside.bytes, "P4ss", &onbox, &der), TESSERA_OK);
    EXPECT_FALSE(onbox);
    EXPECT_EQ(der, m().dsa.der);
    // Another box's export key: the inner layer does not decrypt.
    tessera_eraseExportKey();
    std::filesystem::remove(flashPath("tesseraExportKey"));
    ASSERT_EQ(tessera_loadExportKey(false), TESSERA_OK);
    EXPECT_EQ(importOf(first.bytes, "P4ss", &onbox), TESSERA_CORRUPT);
    EXPECT_EQ(importOf(outside.bytes, "P4ss", &onbox), TESSERA_OK) << "no inner layer";
  });
}

TEST_F(TesseraExportFormat, TheReaderRefusesWhatIsNoneOfItsBlocks) {
  inBox([&] {
    const Record imported(TESSERA_ALG_RSA, m().rsa.der, m().rsa.spki, TESSERA_PKTYPE_RAW);
    const Out pem = privateOut(imported, TESSERA_KEYFORMAT_PEM, false, "P4ss");
    bool onbox = true;
    EXPECT_EQ(importOf(pem.bytes, "P4ss", &onbox), TESSERA_CORRUPT) << "the library's RSA PRIVATE KEY";
    EXPECT_FALSE(onbox);
    const std::vector<uint8_t> key(m().rsa.der.begin(), m().rsa.der.end());
    std::vector<uint8_t> inner = {0, 0, 1};
    inner.resize(3 + 8 + 8, 0x42);
    // 3 + 8 + 8 bytes with the inner layer: one block, which decrypts (into
    // no key here).
    EXPECT_EQ(importOf(blockOf(inner, "pw"), "pw", &onbox), TESSERA_CORRUPT);
    inner.resize(3 + 8 + 12, 0x42);
    EXPECT_EQ(importOf(blockOf(inner, "pw"), "pw", &onbox), TESSERA_CORRUPT);
    for (size_t n = 0; n <= 4; ++n)
      EXPECT_EQ(importOf(blockOf(std::vector<uint8_t>(n, 0), "pw"), "pw", &onbox), TESSERA_CORRUPT) << n;
    // A truncated block, one of another cipher than its reader knows.
    const Out good = privateOut(imported, TESSERA_KEYFORMAT_INTERNAL, false, "P4ss");
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + long(good.bytes.size() / 2));
    EXPECT_EQ(importOf(cut, "P4ss", &onbox), TESSERA_CORRUPT);
    std::string other = good.text();
    other.replace(other.find("DES-EDE3-CBC"), 12, "NO-SUCH-CIPH");
    EXPECT_EQ(importOf(std::vector<uint8_t>(other.begin(), other.end()), "P4ss", &onbox), TESSERA_CORRUPT);
    EXPECT_EQ(importOf({}, "P4ss", &onbox), TESSERA_CORRUPT);
  });
}

TEST_F(TesseraExportFormat, TheExportKeyIsTheBoxsOwnAndABadStoreStaysAsItIs) {
  runBox([&] {
    ASSERT_EQ(tessera_loadExportKey(false), TESSERA_OK);
    const std::vector<uint8_t> text = readFile(flashPath("tesseraExportKey"));
    ASSERT_EQ(text.size(), 48u);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](uint8_t c) { return std::isxdigit(c); }));
    EXPECT_EQ(std::filesystem::status(flashPath("tesseraExportKey")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const std::string& bad : {std::string(47, 'a'), std::string(49, 'a'), std::string(47, 'a') + "g"}) {
      writeFile(flashPath("tesseraExportKey"), std::vector<uint8_t>(bad.begin(), bad.end()));
      EXPECT_NE(tessera_loadExportKey(false), TESSERA_OK) << bad;
      EXPECT_EQ(readFile(flashPath("tesseraExportKey")), std::vector<uint8_t>(bad.begin(), bad.end()));
      const Record generated(TESSERA_ALG_RSA, m().rsa.der, m().rsa.spki, TESSERA_PKTYPE_RAW, {}, true);
      EXPECT_EQ(privateOut(generated, TESSERA_KEYFORMAT_INTERNAL, false, "P4ss").rc, TESSERA_STORED_CORRUPT)
          << "no export key loaded";
    }
  });
}

// What held a private key is wiped before it goes: the watch on the
// library's allocator sees no freed block that still holds a piece of it.
TEST_F(TesseraKeyRep, WhatHeldAPrivateKeyIsWipedBeforeItIsReleased) {
  ASSERT_TRUE(mem::installed());
  const Record generated(TESSERA_ALG_RSA, m().rsa.der, m().rsaCert, TESSERA_PKTYPE_X509, {}, true);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(tessera_pkey2Evp(&key, TESSERA_ALG_RSA, m().rsa.der.data(), uint32_t(m().rsa.der.size())), TESSERA_OK);
  BIGNUM* p = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  std::vector<uint8_t> prime(size_t(BN_num_bytes(p)));
  BN_bn2bin(p, prime.data());
  BN_clear_free(p);
  EVP_PKEY_free(key);
  inBox([&] {
    const std::vector<uint8_t> middle(m().rsa.der.begin() + 200, m().rsa.der.end());
    mem::watchFor({middle, prime});
    for (uint32_t format : {1u, 2u, 5u, 7u})
      for (bool crt : {false, true}) {
        tessera_rc rc = TESSERA_OK;
        BUF_MEM* out = tessera_getPkey(*generated.row, format, crt, "P4ss", &rc);
        ASSERT_NE(out, nullptr) << format;
        OPENSSL_cleanse(out->data, out->max);
        BUF_MEM_free(out);
      }
    // A copy of a private blob released as it is would be seen.
    void* unwiped = OPENSSL_memdup(generated.row->privkey, generated.row->privkey_len);
    OPENSSL_free(unwiped);
    mem::stopWatching();
    EXPECT_EQ(mem::unwiped(), 1);
  });
}

}  // namespace
}  // namespace tessera::test
