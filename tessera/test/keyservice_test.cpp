// The key service: every request's answer byte for byte, the failure
// values, the refusals without a box key, the delete, and requests of every
// number fuzzed.

#include <gtest/gtest.h>

#include <random>

#include "ose/bytes.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

constexpr const char* kSalt = kTestSalt;

constexpr ose::SIGSELECT kRequests[] = {tessera_GenKeySig,       tessera_GenIpsecCsrSig, tessera_GenSslCsrSig,
                                        tessera_SetKeySig,       tessera_GetKeySig,      tessera_SetCertSig,
                                        tessera_GetCertSig,      tessera_SetKeyPairSig,  tessera_DeleteKeyPairSig,
                                        tessera_GetKeyAndCertSig};

class TesseraKeyService : public SaltedKeyManagerTest {
 protected:
  // A request of each number, by name or by index, of its usual size.
  static ose::SIGNAL* requestOf(ose::SIGSELECT number, uint8_t subscriber, uint16_t index, const char* name) {
    switch (number) {
      case tessera_GenKeySig: {
        ose::SIGNAL* r = newRequest(number, TesseraGenKey::kSize, subscriber, 0, name);
        ose::put16(r, TesseraGenKey::kBits, 1024);
        ose::put32(r, TesseraGenKey::kAlg, 2);
        return r;
      }
      case tessera_GenSslCsrSig: return newRequest(number, TesseraGenCsr::kSslSize, subscriber, index);
      case tessera_GenIpsecCsrSig: return newRequest(number, TesseraGenCsr::kIpsecSize, subscriber, index);
      case tessera_SetKeySig:
      case tessera_SetCertSig:
      case tessera_SetKeyPairSig: {
        ose::SIGNAL* r = newRequest(number, TesseraSetKey::kSize + 8, subscriber, 0, name);
        ose::put32(r, TesseraSetKey::kFormat, 2);
        ose::put32(r, TesseraSetKey::kLength, 4);
        return r;
      }
      case tessera_GetKeySig: return newRequest(number, TesseraGetKey::kSenderSize, subscriber, index);
      case tessera_GetCertSig: return newRequest(number, TesseraGetCert::kSize, subscriber, index);
      case tessera_GetKeyAndCertSig: return newRequest(number, TesseraGetKeyAndCert::kSize, subscriber, index);
      default: return newRequest(number, TesseraRequest::kSize, subscriber, index);
    }
  }

  // The result of a request and its answer's size.
  std::pair<uint32_t, ose::OSBUFSIZE> result(ose::SIGNAL* request) {
    ose::SIGNAL* answer = ask(request, replyTo(number_of(request)));
    if (!answer) return {0xFFFFFFFF, 0};
    const std::pair<uint32_t, ose::OSBUFSIZE> out{ose::get32(answer, TesseraAnswer::kResult), ose::sigsize(&answer)};
    ose::free_buf(&answer);
    return out;
  }

  static ose::SIGSELECT replyTo(ose::SIGSELECT number) {
    switch (number) {
      case tessera_GenKeySig: return tessera_GenKeyAck;
      case tessera_GenIpsecCsrSig: return tessera_GenIpsecCsrAck;
      case tessera_GenSslCsrSig: return tessera_GenSslCsrAck;
      case tessera_SetKeySig: return tessera_SetKeyAck;
      case tessera_GetKeySig: return tessera_GetKeyAck;
      case tessera_SetCertSig: return tessera_SetCertAck;
      case tessera_GetCertSig: return tessera_GetCertAck;
      case tessera_SetKeyPairSig: return tessera_SetKeyPairAck;
      case tessera_DeleteKeyPairSig: return tessera_DeleteKeyPairAck;
      default: return tessera_GetKeyAndCertAck;
    }
  }

  // A request of a random number and size, of random bytes; never the
  // delete of (1, 3).
  static ose::SIGNAL* randomRequest(std::mt19937& bits) {
    const ose::SIGSELECT number = kRequests[bits() % std::size(kRequests)];
    const ose::OSBUFSIZE size = ose::OSBUFSIZE(4 + bits() % 900);
    ose::SIGNAL* request = ose::alloc(size, number);
    for (ose::OSBUFSIZE at = 4; at < size; ++at) reinterpret_cast<uint8_t*>(request)[at] = uint8_t(bits());
    if (number == tessera_DeleteKeyPairSig && size >= 16 && ose::get8(request, 12) == 1 && ose::get16(request, 14) == 3)
      ose::put16(request, 14, 4);
    return request;
  }

  // The records of every vSwitch.
  int pairs() {
    int n = 0;
    inTessera([&] {
      for (uint32_t vs = 0; vs < 256; ++vs)
        for (tessera_row_t* r = tessera_getNextRow(uint8_t(vs), 0); r; r = tessera_getNextRow(uint8_t(vs), r->index))
          ++n;
    });
    return n;
  }
};

TEST_F(TesseraKeyService, AFailedAnswerCarriesTheFailureValuesAndTheRequestsHeader) {
  runBox([&] {
    startTessera();
    // Every request for a pair that is not there, a generate of an unknown
    // algorithm and imports of a new name (in formats not taken): the failure
    // layout of its answer.
    struct Expected {
      ose::SIGSELECT request;
      ose::OSBUFSIZE size;
      size_t algAt;
    };
    const Expected expected[] = {{tessera_GenKeySig, 40, 0},        {tessera_GenIpsecCsrSig, 44, 0},
                                 {tessera_GenSslCsrSig, 44, 0},     {tessera_SetKeySig, 40, 0},
                                 {tessera_GetKeySig, 52, 20},       {tessera_SetCertSig, 40, 0},
                                 {tessera_GetCertSig, 52, 20},      {tessera_SetKeyPairSig, 40, 0},
                                 {tessera_DeleteKeyPairSig, 36, 0}, {tessera_GetKeyAndCertSig, 56, 20}};
    for (const Expected& e : expected) {
      SCOPED_TRACE(e.request);
      ose::SIGNAL* request = requestOf(e.request, 7, 42, "missing");
      ose::put32(request, TesseraRequest::kTag, 0xCAFEF00D);
      if (e.request == tessera_GenKeySig) ose::put32(request, TesseraGenKey::kAlg, 3);
      ose::SIGNAL* answer = ask(request, replyTo(e.request));
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(ose::sigsize(&answer), e.size);
      EXPECT_EQ(ose::get32(answer, 4), 1u);
      EXPECT_EQ(ose::get32(answer, 8), 0xCAFEF00Du);
      EXPECT_EQ(ose::get8(answer, 12), 7);
      EXPECT_NE(ose::get32(answer, 16), 0u);
      for (size_t at = 20; at < e.size; ++at) {
        const bool alg = e.algAt && at >= e.algAt && at < e.algAt + 4;
        EXPECT_EQ(ose::get8(answer, at), alg && at == e.algAt + 3 ? kTesseraAlgNone : 0) << at;
      }
      ose::free_buf(&answer);
    }
  });
}

TEST_F(TesseraKeyService, GetsOfAMissingPairAnswer2AndWithoutTheBoxKey24) {
  runBox([&] {
    startTessera();
    for (uint16_t index : {0, 1, 65535}) {
      EXPECT_EQ(result(requestOf(tessera_GetKeySig, 1, index, nullptr)).first, TESSERA_NO_ROW);
      EXPECT_EQ(result(requestOf(tessera_GetCertSig, 1, index, nullptr)).first, TESSERA_NO_ROW);
      EXPECT_EQ(result(requestOf(tessera_GetKeyAndCertSig, 1, index, nullptr)).first, TESSERA_NO_ROW);
      EXPECT_EQ(result(requestOf(tessera_DeleteKeyPairSig, 1, index, nullptr)).first, TESSERA_NO_ROW);
    }
  });
}

// A salt record that sets no salt: its byte 2 is 0, or it is 22 bytes long.
class TesseraNoSalt : public TesseraKeyService, public ::testing::WithParamInterface<std::vector<uint8_t>> {};

TEST_P(TesseraNoSalt, RefusesWhatNeedsTheBoxKeyAndStillDeletes) {
  writeSaltArea(GetParam());
  runBox([&] {
    KeyPairRow bare = certifiedRow("public", 3);
    bare.privkey.reset();
    bare.pubkey = material().rsa.spki;
    bare.pubkeyType = 1;
    storeRow(1, bare);
    startTessera();
    EXPECT_EQ(result(requestOf(tessera_GenKeySig, 1, 0, "new")).first, TESSERA_NO_USER_SALT);
    EXPECT_EQ(result(requestOf(tessera_SetKeySig, 1, 0, "new")).first, TESSERA_NO_USER_SALT);
    EXPECT_EQ(result(requestOf(tessera_GetKeySig, 1, 3, nullptr)).first, TESSERA_NO_USER_SALT);
    EXPECT_EQ(result(requestOf(tessera_GetKeySig, 1, 9, nullptr)).first, TESSERA_NO_USER_SALT) << "before 2";
    EXPECT_EQ(result(requestOf(tessera_DeleteKeyPairSig, 1, 3, nullptr)).first, TESSERA_OK);
    EXPECT_FALSE(storedField(1, "public", 256));
  });
}

INSTANTIATE_TEST_SUITE_P(TesseraKeyService, TesseraNoSalt, ::testing::Values(std::vector<uint8_t>{0, 0, 0}, [] {
                           std::vector<uint8_t> cut = saltRecord("x");
                           cut.pop_back();
                           return cut;
                         }()));

TEST_F(TesseraKeyService, DeletesAPairItsRowAndTellsItsUsers) {
  runBox([&] {
    storeRow(1, certifiedRow("web", 3));
    storeRow(2, certifiedRow("web", 3));
    startTessera();
    uint8_t fingerprint[16] = {};
    inTessera([&] { std::memcpy(fingerprint, tessera_getRow(1, 3)->fingerprint, 16); });
    ose::SIGNAL* answer = ask(requestOf(tessera_DeleteKeyPairSig, 1, 3, nullptr), tessera_DeleteKeyPairAck);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, TesseraDeleteAnswer::kResult), 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(answer) + TesseraDeleteAnswer::kFingerprint, fingerprint, 16), 0);
    ose::free_buf(&answer);
    EXPECT_FALSE(storedField(1, "web", 256)) << "the row deleted";
    EXPECT_TRUE(storedField(2, "web", 256)) << "the other vSwitch's stays";
    ASSERT_EQ(count(tessera_KeyPairDeletedEvt, 1), 1);
    for (const cairn::test::SeenEvent& e : tesseraEvents()) {
      if (e.id != tessera_KeyPairDeletedEvt.id) continue;
      EXPECT_EQ(e.text, "web");
      EXPECT_EQ(e.args.substr(kTesseraEventFingerprint - loadmod::EVT_HEADER_BYTES, 16),
                std::string(reinterpret_cast<char*>(fingerprint), 16));
    }
    EXPECT_EQ(result(requestOf(tessera_DeleteKeyPairSig, 1, 3, nullptr)).first, TESSERA_NO_ROW);
  });
}

TEST_F(TesseraKeyService, ChecksTheNameOfANewPair) {
  runBox([&] {
    storeRow(1, certifiedRow("taken", 3));
    KeyPairRow uncached = certifiedRow("uncached", 4);
    uncached.pubkeyType.reset();  // the table refuses it: the broker has the name, the store not
    storeRow(1, uncached);
    startTessera();
    ose::SIGNAL* answer = ask(requestOf(tessera_GenKeySig, 1, 0, "taken"), tessera_GenKeyAck);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, TesseraIndexAnswer::kResult), uint32_t(TESSERA_NAME_EXISTS));
    EXPECT_EQ(ose::get16(answer, TesseraIndexAnswer::kIndex), 0);
    ose::free_buf(&answer);
    EXPECT_EQ(result(requestOf(tessera_GenKeySig, 1, 0, "")).first, TESSERA_BAD_NAME);
    EXPECT_EQ(result(requestOf(tessera_SetKeyPairSig, 1, 0, "taken")).first, TESSERA_NAME_EXISTS);
    EXPECT_EQ(result(requestOf(tessera_SetKeySig, 1, 0, "")).first, TESSERA_BAD_NAME);
    // 64 characters, and a field of 65 without a NUL (its first 64), are
    // names.
    const std::string longest(64, 'n');
    EXPECT_EQ(result(requestOf(tessera_GenKeySig, 1, 0, longest.c_str())).first, TESSERA_OK);
    EXPECT_TRUE(storedField(1, longest, 256));
    ose::SIGNAL* full = requestOf(tessera_GenKeySig, 1, 0, "x");
    std::memset(reinterpret_cast<uint8_t*>(full) + TesseraRequest::kName, 'm', kTesseraNameBytes);
    EXPECT_EQ(result(full).first, TESSERA_OK);
    EXPECT_TRUE(storedField(1, std::string(64, 'm'), 256));
    // A name the broker knows but the store does not.
    EXPECT_EQ(result(requestOf(tessera_SetCertSig, 1, 0, "uncached")).first, TESSERA_CAIRN_ERROR);
    ASSERT_EQ(count(tessera_UncachedRowError, 1), 1);
    for (const cairn::test::SeenEvent& e : tesseraEvents()) {
      if (e.id != tessera_UncachedRowError.id) continue;
      EXPECT_EQ(ose::get32(e.args.data(), 0), 4u);
      EXPECT_EQ(std::string(e.args.c_str() + 4), "uncached");
    }
  });
}

TEST_F(TesseraKeyService, RefusesUnusablePairs) {
  writeSaltArea(saltRecord("another phrase"));
  runBox([&] {
    storeRow(1, certifiedRow("old", 3));
    startTessera();
    for (ose::SIGSELECT number : {tessera_GetKeySig, tessera_GetCertSig, tessera_GetKeyAndCertSig, tessera_GenSslCsrSig,
                                  tessera_GenIpsecCsrSig})
      EXPECT_EQ(result(requestOf(number, 1, 3, nullptr)).first, TESSERA_ROW_CORRUPT) << number;
    EXPECT_EQ(result(requestOf(tessera_SetCertSig, 1, 0, "old")).first, TESSERA_ROW_CORRUPT);
    EXPECT_EQ(result(requestOf(tessera_DeleteKeyPairSig, 1, 3, nullptr)).first, TESSERA_OK);
  });
}

TEST_F(TesseraKeyService, ImportDataPastTheRequestIsCorrupt) {
  runBox([&] {
    startTessera();
    for (ose::SIGSELECT number : {tessera_SetKeySig, tessera_SetCertSig, tessera_SetKeyPairSig}) {
      ose::SIGNAL* request = requestOf(number, 1, 0, "new");
      ose::put32(request, TesseraSetKey::kLength, 13);
      EXPECT_EQ(result(request).first, TESSERA_CORRUPT) << number;
    }
  });
}

// Requests of every number, of every size, with random bytes, names without
// a NUL, any index and vSwitch: each gets an answer with a code, or a stray
// warning; the store and the rows stay as they were.
TEST_F(TesseraKeyService, FuzzedRequestsGetACodeOrAWarningAndChangeNothing) {
  runBox([&] {
    storeRow(1, certifiedRow("kept", 3));
    startTessera();
    const auto stored = keypairs->rows;
    std::mt19937 bits(5);
    int answered = 0;
    for (int round = 0; round < 600; ++round) {
      ose::SIGNAL* request = randomRequest(bits);
      const ose::SIGSELECT number = number_of(request);
      const ose::OSBUFSIZE size = ose::sigsize(&request);
      const int warnings = count(tessera_StraySignalWarning);
      ose::SIGNAL* answer = ask(request, replyTo(number));
      settle();
      EXPECT_EQ(count(tessera_StraySignalWarning), warnings + (answer ? 0 : 1)) << number << " of " << size;
      if (!answer) continue;
      ++answered;
      EXPECT_GE(ose::sigsize(&answer), 36u);
      ose::free_buf(&answer);
    }
    EXPECT_GT(answered, 100);
    EXPECT_EQ(keypairs->rows, stored);
    EXPECT_EQ(pairs(), 1);
    bool kept = false;
    inTessera([&] { kept = tessera_getRow(1, 3) != nullptr; });
    EXPECT_TRUE(kept);
  });
}

// No private key, box key, salt, passphrase or password reaches an event,
// a debug line or a show text.
TEST_F(TesseraKeyService, NoSecretReachesAnEventADebugLineOrAShowText) {
  const std::string password = "hunter2-password";
  runBox([&] {
    storeRow(1, certifiedRow("web", 3));
    startTessera();
    ose::SIGNAL* get = requestOf(tessera_GetKeySig, 1, 3, nullptr);
    ose::put8(get, TesseraGetKey::kHasPassword, 1);
    ose::put_text(get, TesseraGetKey::kPassword, kTesseraPasswordBytes, password.c_str());
    result(get);
    result(requestOf(tessera_DeleteKeyPairSig, 1, 3, nullptr));
    tessera_errHandler(false, 2, 0);
    const std::string shown = show(1, 3).text;
    std::string traces = ring() + shown;
    for (const cairn::test::SeenEvent& e : seenEvents) traces += e.args;
    const auto holds = [&](const std::vector<uint8_t>& secret, size_t length) {
      return traces.find(std::string(secret.begin(), secret.begin() + long(std::min(length, secret.size())))) !=
             std::string::npos;
    };
    const std::vector<uint8_t>& key = material().rsa.der;
    for (size_t at = 0; at + 16 <= key.size(); at += 16)
      EXPECT_FALSE(holds(std::vector<uint8_t>(key.begin() + long(at), key.end()), 16)) << at;
    EXPECT_FALSE(holds(boxKeyOf(kSalt), 24));
    EXPECT_FALSE(holds(boxSecret(), 40));
    EXPECT_FALSE(holds(sha1Of(kSalt), 20));
    EXPECT_EQ(traces.find(kSalt), std::string::npos);
    EXPECT_EQ(traces.find(password), std::string::npos);
  });
}

// The hand-outs as the key manager's clients ask for them: the virtual
// services' Nitrox1 key and certificate list, the web server's PEM key and
// certificate, the SSH server's DER host key.
TEST_F(TesseraKeyService, HandsOutKeysAndCertificatesAsItsClientsAskForThem) {
  runBox([&] {
    KeyPairRow chain = chainRow("web", 3);
    storeRow(1, chain);
    KeyPairRow host = certifiedRow("host", 4);
    host.algo = 1;
    host.privkey = storedKey(material().dsa.der, kSalt);
    host.pubkey = material().dsa.spki;
    host.pubkeyType = 1;
    storeRow(0, host);
    startTessera();
    uint8_t fingerprint[16];
    inTessera([&] { std::memcpy(fingerprint, tessera_getRow(1, 3)->fingerprint, 16); });
    using A = TesseraKeyAndCertAnswer;
    const auto keyAndCert = [&](uint8_t vSwitch, uint16_t index, uint32_t keyFormat, uint32_t certFormat) {
      ose::SIGNAL* request = requestOf(tessera_GetKeyAndCertSig, vSwitch, index, nullptr);
      ose::put8(request, TesseraGetKeyAndCert::kFlag, 1);
      ose::put32(request, TesseraGetKeyAndCert::kKeyFormat, keyFormat);
      ose::put32(request, TesseraGetKeyAndCert::kCertFormat, certFormat);
      return ask(request, tessera_GetKeyAndCertAck);
    };
    // The virtual services: the CRT key and the certificate list.
    ose::SIGNAL* answer = keyAndCert(1, 3, TESSERA_KEYFORMAT_NITROX1, TESSERA_KEYFORMAT_CERTLIST);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, A::kResult), 0u);
    EXPECT_EQ(ose::get32(answer, A::kAlg), kTesseraAlgRsa);
    EXPECT_EQ(ose::get16(answer, A::kKeyBits), 1024);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(answer) + A::kFingerprint, fingerprint, 16), 0);
    const uint32_t keyBytes = ose::get32(answer, A::kKeyLength), listBytes = ose::get32(answer, A::kCertLength);
    EXPECT_EQ(keyBytes, 328u);
    EXPECT_EQ(listBytes, 3 + 9 + material().leaf.size() + material().inter.size() + material().root.size());
    EXPECT_EQ(ose::sigsize(&answer), A::kHeader + keyBytes + listBytes);
    EXPECT_EQ(ose::get8(answer, A::kData), 0);
    EXPECT_EQ(ose::get8(answer, A::kData + 1), 3);
    ose::free_buf(&answer);
    // The web server: PEM and PEM.
    answer = keyAndCert(1, 3, TESSERA_KEYFORMAT_PEM, TESSERA_KEYFORMAT_PEM);
    ASSERT_NE(answer, nullptr);
    const std::string data(reinterpret_cast<char*>(answer) + A::kData,
                           ose::get32(answer, A::kKeyLength) + ose::get32(answer, A::kCertLength));
    EXPECT_EQ(data.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_NE(data.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    ose::free_buf(&answer);
    // The SSH server: the DSA key of vSwitch 0 in DER, and a NUL after it.
    ose::SIGNAL* get = requestOf(tessera_GetKeySig, 0, 4, nullptr);
    ose::put32(get, TesseraGetKey::kFormat, TESSERA_KEYFORMAT_DER);
    answer = ask(get, tessera_GetKeyAck);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::get32(answer, TesseraKeyAnswer::kAlg), kTesseraAlgDsa);
    const uint32_t derBytes = ose::get32(answer, TesseraKeyAnswer::kLength);
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(answer) + TesseraKeyAnswer::kData,
                                   reinterpret_cast<uint8_t*>(answer) + TesseraKeyAnswer::kData + derBytes),
              material().dsa.der);
    EXPECT_EQ(ose::get8(answer, TesseraKeyAnswer::kData + derBytes), 0);
    ose::free_buf(&answer);
    // A back end's certificate list and public key; and what they refuse.
    const auto cert = [&](uint8_t vSwitch, uint16_t index, uint32_t format) {
      ose::SIGNAL* request = requestOf(tessera_GetCertSig, vSwitch, index, nullptr);
      ose::put32(request, TesseraGetCert::kFormat, format);
      return result(request);
    };
    EXPECT_EQ(cert(1, 3, TESSERA_KEYFORMAT_CERTLIST), std::make_pair(0u, A::kHeader - 4 + uint32_t(listBytes)));
    EXPECT_EQ(cert(1, 3, TESSERA_KEYFORMAT_NITROX1), std::make_pair(0u, TesseraKeyAnswer::kHeader + 256));
    EXPECT_EQ(cert(1, 3, 6).first, TESSERA_BAD_FORMAT);
    EXPECT_EQ(cert(0, 4, TESSERA_KEYFORMAT_NITROX1).first, TESSERA_NOT_RSA);
    EXPECT_EQ(cert(0, 4, TESSERA_KEYFORMAT_CERTLIST).first, TESSERA_NOT_CERTIFIED);
  });
}

// With the module's own signal sizes an answer above 0x2000 bytes would end
// the process: data that does not fit answers 21.
TEST_F(TesseraKeyService, DataThatNoSignalHoldsAnswersOutOfMemory) {
  sigsizes = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x1000, 0x2000};
  runBox([&] {
    // A 4096-bit key and its certificate, behind five CA certificates: some
    // 11 KB of PEM.
    const OpensslKey big = makeKey(material().dir, "big4096", "rsa", 4096);
    KeyPairRow chain = certifiedRow("long", 3);
    chain.privkey = storedKey(big.der, kSalt);
    chain.pubkey = selfSigned(material().dir, big, "big");
    for (int slot = 0; slot < 5; ++slot) chain.caCerts[slot] = slot % 2 ? material().inter : material().root;
    storeRow(1, chain);
    startTessera();
    ose::SIGNAL* request = requestOf(tessera_GetKeyAndCertSig, 1, 3, nullptr);
    ose::put32(request, TesseraGetKeyAndCert::kKeyFormat, TESSERA_KEYFORMAT_PEM);
    ose::put32(request, TesseraGetKeyAndCert::kCertFormat, TESSERA_KEYFORMAT_PEM);
    EXPECT_EQ(result(request), std::make_pair(uint32_t(TESSERA_NO_MEM), TesseraKeyAndCertAnswer::kHeader));
    EXPECT_TRUE(running());
    ose::SIGNAL* der = requestOf(tessera_GetKeyAndCertSig, 1, 3, nullptr);
    ose::put32(der, TesseraGetKeyAndCert::kKeyFormat, TESSERA_KEYFORMAT_DER);
    ose::put32(der, TesseraGetKeyAndCert::kCertFormat, TESSERA_KEYFORMAT_DER);
    EXPECT_EQ(result(der).first, 0u) << "what fits is handed out";
  });
}

}  // namespace
}  // namespace tessera::test
