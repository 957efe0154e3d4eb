// The key-pair store and the key-pair table: rows loaded as the broker
// replays or routes them, refused rows, unusable pairs, the operator's
// delete, the show text and the fingerprint.

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <random>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

using cairn::test::RowAnswer;
constexpr const char* kSalt = kTestSalt;

class TesseraStore : public SaltedKeyManagerTest {
 protected:
  // A create of `row` as the broker routes it to the key manager.
  RowAnswer create(uint8_t subscriber, const KeyPairRow& row, ose::SIGSELECT op = cairn::CAIRN_CREATE) {
    return cairn::test::askRow(tesseraPid, {op, keypairs->id, uint32_t(subscriber) << 8, 0, cairn::CAIRN_SIG_VERSION, 7,
                                            [&](cairn::cairn_SignalBuffer& b) { row.fill(b); }});
  }

  // Looks the row up inside the key manager's process, whose store it is. The flag is written only
  // when a row is found, so on a miss the caller's variable keeps its earlier value.
  bool loaded(uint8_t subscriber, uint16_t index, bool* unusable = nullptr) {
    bool found = false;
    inTessera([&] {
      const tessera_row_t* row = tessera_getRow(subscriber, index);
      found = row != nullptr;
      if (row && unusable) *unusable = row->unusable;
    });
    return found;
  }
};

// A replayed or routed row that the table refuses, or loads.
struct RowCase {
  const char* what;
  void (*change)(KeyPairRow& row);
  uint32_t answer;
  std::vector<uint32_t> invalid;  // the fields' bits named in the answer
  bool loads;
};

// There are two kinds of refusal. A field that fails its own check is answered CAIRN_INVALID_FIELD
// with its number, while fields that pass but do not make a row that loads are answered
// CAIRN_RESOURCE_LIMIT with none named. KeyLen4096, for example, names field 4; a certificate cut
// to 40 bytes names nothing.
const RowCase kRowCases[] = {
    {"Sound", [](KeyPairRow&) {}, cairn::CAIRN_SUCCESS, {}, true},
    {"RowType7", [](KeyPairRow& r) { r.rowType = 7; }, cairn::CAIRN_SUCCESS, {}, true},
    {"NoOnbox", [](KeyPairRow& r) { r.onbox.reset(); }, cairn::CAIRN_INVALID_FIELD, {3}, false},
    {"NoAlgo", [](KeyPairRow& r) { r.algo.reset(); }, cairn::CAIRN_INVALID_FIELD, {1}, false},
    {"Algo3", [](KeyPairRow& r) { r.algo = 3; }, cairn::CAIRN_INVALID_FIELD, {1}, false},
    {"KeyLen4096", [](KeyPairRow& r) { r.keyLen = 4096; }, cairn::CAIRN_INVALID_FIELD, {4}, false},
    {"PubkeyType3", [](KeyPairRow& r) { r.pubkeyType = 3; }, cairn::CAIRN_INVALID_FIELD, {7}, false},
    {"Index0", [](KeyPairRow& r) { r.index = 0; }, cairn::CAIRN_INVALID_FIELD, {5}, false},
    {"PubkeyWithoutType", [](KeyPairRow& r) { r.pubkeyType.reset(); }, cairn::CAIRN_RESOURCE_LIMIT, {}, false},
    {"CertificateThatDoesNotDecode",
     [](KeyPairRow& r) { r.pubkey->resize(40); },
     cairn::CAIRN_RESOURCE_LIMIT,
     {},
     false},
    {"NoPublicHalfAndAKeyThatDoesNotDecrypt",
     [](KeyPairRow& r) {
       r.pubkey.reset();
       r.pubkeyType.reset();
       // The size is kept and only the content is spoilt, so it is the decryption that fails. With
       // no public half either, nothing is left to take a fingerprint from, and the row is refused
       // instead of loaded as unusable.
       r.privkey = std::vector<uint8_t>(r.privkey->size(), 0x5A);
     },
     cairn::CAIRN_RESOURCE_LIMIT,
     {},
     false},
};

class TesseraRowCase : public TesseraStore, public ::testing::WithParamInterface<RowCase> {};

TEST_P(TesseraRowCase, IsAnsweredAndLoadedAsItHolds) {
  runBox([&] {
    startTessera();
    KeyPairRow row = certifiedRow("kp", 3);
    GetParam().change(row);
    const RowAnswer answer = create(1, row);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, GetParam().answer);
    EXPECT_EQ(answer.errors, GetParam().invalid);
    EXPECT_EQ(loaded(1, 3), GetParam().loads);
  });
}

INSTANTIATE_TEST_SUITE_P(TesseraKeypairsTable, TesseraRowCase, ::testing::ValuesIn(kRowCases),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.what; });

class TesseraKeypairsTable : public TesseraStore {};

// A row's place is its vSwitch and index together: b cannot take (1, 3) after a, but (2, 3) is
// still free.
TEST_F(TesseraKeypairsTable, ReplayLoadsEachVSwitchsRowsAndRefusesASecondOfOneIndex) {
  runBox([&] {
    storeRow(1, certifiedRow("a", 3));
    storeRow(1, certifiedRow("b", 3));
    storeRow(2, certifiedRow("a", 3));
    startTessera();
    ASSERT_TRUE(published());
    EXPECT_TRUE(loaded(1, 3));
    EXPECT_TRUE(loaded(2, 3)) << "one index for two vSwitches";
    EXPECT_EQ(count(tessera_TableDataWarning, 1), 1) << "the second row of (1, 3)";
    // The same row routed again is a duplicate.
    const RowAnswer again = create(2, certifiedRow("a", 3));
    EXPECT_EQ(again.result, cairn::CAIRN_DUPLICATE_ENTRY);
    EXPECT_EQ(count(tessera_TableDataWarning, 2), 1);
  });
}

TEST_F(TesseraKeypairsTable, ModifyChangesNothingAndGetAndNextAreRefused) {
  runBox([&] {
    storeRow(1, certifiedRow("a", 3));
    startTessera();
    KeyPairRow other = certifiedRow("a", 3);
    other.keyLen = 2048;
    // A modify is answered with success although nothing is applied: the row sent has a key length
    // of 2048 and the stored one keeps 1024.
    EXPECT_EQ(create(1, other, cairn::CAIRN_MODIFY).result, cairn::CAIRN_SUCCESS);
    uint32_t keyLen = 0;
    inTessera([&] { keyLen = tessera_getRow(1, 3)->key_len; });
    EXPECT_EQ(keyLen, 1024u);
    EXPECT_EQ(create(1, other, cairn::CAIRN_GET).result, cairn::CAIRN_CMD_FAILED);
    EXPECT_EQ(create(1, other, cairn::CAIRN_NEXT).result, cairn::CAIRN_CMD_FAILED);
    // Each operation says it ran.
    std::vector<std::string> called;
    for (const cairn::test::SeenEvent& e : tesseraEvents())
      if (e.id == tessera_TableHandlerCalled.id) called.push_back(e.text);
    // The modify's text is the last one even though a get and a next came after it, so those two
    // are refused without raising this event.
    EXPECT_EQ(called.back(), "tessera_keypairsTable::modify_imp() called (shouldn't happen!!!)\n");
  });
}

TEST_F(TesseraKeypairsTable, AnOperatorsDeleteDropsThePairOnceAndTellsItsUsers) {
  runBox([&] {
    storeRow(1, certifiedRow("web", 3));
    startTessera();
    uint8_t fingerprint[16] = {};
    // Copied out before the delete, since the row and its fingerprint are gone when the event is
    // compared.
    inTessera([&] { std::memcpy(fingerprint, tessera_getRow(1, 3)->fingerprint, 16); });
    KeyPairRow key;
    key.name = "web";
    key.index = 3;
    // The delete identifies the row by name and index, so it must succeed with these other fields
    // absent, though a create without the algorithm is refused.
    key.algo = key.rowType = key.keyLen = std::nullopt;
    key.onbox = std::nullopt;
    const int deletes = broker.received[cairn::CAIRN_DELETE];
    EXPECT_EQ(create(1, key, cairn::CAIRN_DELETE).result, cairn::CAIRN_SUCCESS);
    EXPECT_FALSE(loaded(1, 3));
    ASSERT_EQ(count(tessera_KeyPairDeletedEvt, 1), 1);
    for (const cairn::test::SeenEvent& e : tesseraEvents()) {
      if (e.id != tessera_KeyPairDeletedEvt.id) continue;
      EXPECT_EQ(e.text, "web");
      // The offset constant counts from the start of the event, while args begins after the
      // header, so the header's size is taken off.
      EXPECT_EQ(e.args.substr(kTesseraEventFingerprint - loadmod::EVT_HEADER_BYTES, 16),
                std::string(reinterpret_cast<char*>(fingerprint), 16));
    }
    EXPECT_EQ(broker.received[cairn::CAIRN_DELETE], deletes) << "the row is the broker's to delete";
    EXPECT_EQ(create(1, key, cairn::CAIRN_DELETE).result, cairn::CAIRN_NO_ENTRY);
  });
}

// A row with one field spoilt: random bytes for a key or a certificate, a
// type or algorithm that its bytes are not, an empty key.
void spoil(KeyPairRow& row, int round, std::mt19937& bits) {
  const auto noise = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(bits());
    return v;
  };
  // The round picks the fault in turn, so 200 rounds meet each of the six at least 33 times.
  // Random lengths start at 0: a private key gets 0 to 39 bytes.
  switch (round % 6) {
    case 0: row.privkey = noise(bits() % 40); break;
    case 1: row.pubkey = noise(bits() % 300); break;
    case 2: row.caCerts[bits() % 5] = noise(bits() % 100); break;
    case 3: row.pubkeyType = 1; break;  // a certificate read as a bare key
    case 4: row.algo = 1; break;        // an RSA key read as DSA
    default: row.privkey = std::vector<uint8_t>(); break;
  }
}

TEST_F(TesseraKeypairsTable, RowsWithEveryFieldMalformedAreAnsweredAndLeaveTheStoreSound) {
  runBox([&] {
    startTessera();
    // The fixed seed gives the same rows on each run, so the round number in a failure is enough
    // to find the row again.
    std::mt19937 bits(11);
    for (int round = 0; round < 200; ++round) {
      const uint8_t vSwitch = uint8_t(round % 3);
      KeyPairRow row = certifiedRow("f" + std::to_string(round), 1 + round % 7);
      spoil(row, round, bits);
      const RowAnswer answer = create(vSwitch, row);
      ASSERT_TRUE(answer.answered) << round;
      // What loaded is sound, and is dropped again for the next round.
      inTessera([&] {
        tessera_row_t* loaded = tessera_getRow(vSwitch, row.index);
        // Success and presence must agree both ways. This relies on the row being dropped below:
        // rounds 0 and 21 both use vSwitch 0 and index 1, and a leftover would be found here while
        // the new row was refused as a duplicate.
        EXPECT_EQ(loaded != nullptr, answer.result == cairn::CAIRN_SUCCESS) << round;
        if (!loaded) return;
        EXPECT_TRUE(!loaded->unusable || loaded->pubkey) << "an unusable pair has a public half";
        tessera_row_t copy = *loaded;
        EXPECT_EQ(tessera_hashRow(&copy), TESSERA_OK) << round;
        // Taken out of the store before it is freed, so that the store is not left with a pointer
        // to released memory.
        tessera_uncacheRow(vSwitch, loaded);
        tessera_freeRow(loaded);
      });
    }
    EXPECT_TRUE(running());
  });
}

// Shows what each half is worth without a box key. A certificate with an encrypted private key
// loads but is unusable, a public key alone loads and is usable, and a private key alone is
// refused.
TEST_F(TesseraStore, WithoutASaltKeepsPairsThatHaveAPublicHalf) {
  writeSaltArea({0, 0, 0});
  runBox([&] {
    storeRow(1, certifiedRow("pair", 1));
    KeyPairRow bare = certifiedRow("public", 2);
    bare.privkey.reset();
    bare.pubkey = material().rsa.spki;
    bare.pubkeyType = 1;
    storeRow(1, bare);
    KeyPairRow keyOnly = certifiedRow("private", 3);
    keyOnly.pubkey.reset();
    keyOnly.pubkeyType.reset();
    storeRow(1, keyOnly);
    startTessera();
    bool unusable = false;
    EXPECT_TRUE(loaded(1, 1, &unusable));
    EXPECT_TRUE(unusable);
    EXPECT_TRUE(loaded(1, 2, &unusable));
    // The flag still held true from the pair before, so false here proves that the lookup wrote
    // it.
    EXPECT_FALSE(unusable);
    EXPECT_FALSE(loaded(1, 3)) << "a private key alone has no fingerprint without the box key";
    const Shown shown = show(1, 1);
    EXPECT_EQ(shown.rc, TESSERA_OK);
    EXPECT_EQ(shown.type, uint32_t(TESSERA_KP_MALFORMED));
    EXPECT_EQ(shown.algo, 2u);
    EXPECT_EQ(shown.keyLen, 1024u);
    EXPECT_EQ(shown.text, "this key pair is unusable; it may have been encrypted under an old value of privateKeySalt");
  });
}

TEST_F(TesseraStore, StoredKeysThatAreNoCiphertextLoadUnusable) {
  runBox([&] {
    // Encrypted under the key of another phrase, so its length is that of real ciphertext and the
    // fault appears only when it is decrypted.
    const std::vector<uint8_t> wrongPadding =
        opensslEncrypt(material().dir, boxKeyOf("another phrase"), std::vector<uint8_t>(16, 0x11));
    // Lengths of 15 and 17 lie on both sides of a 16-byte block. The rows keep their certificates,
    // so they load as unusable with one warning each instead of being refused.
    const std::vector<std::vector<uint8_t>> values = {std::vector<uint8_t>(15, 1), std::vector<uint8_t>(17, 1),
                                                      wrongPadding};
    for (size_t i = 0; i < values.size(); ++i) {
      KeyPairRow row = certifiedRow("k" + std::to_string(i), uint32_t(i + 1));
      row.privkey = values[i];
      storeRow(1, row);
    }
    startTessera();
    for (uint16_t index = 1; index <= 3; ++index) {
      bool unusable = false;
      EXPECT_TRUE(loaded(1, index, &unusable)) << index;
      EXPECT_TRUE(unusable) << index;
    }
    EXPECT_EQ(count(tessera_TableDataWarning), 3);
  });
}

TEST_F(TesseraStore, ShowsTheFingerprintAndEachCertificateInOrder) {
  runBox([&] {
    KeyPairRow chain = chainRow("chain", 1);
    storeRow(1, chain);
    KeyPairRow bare = certifiedRow("bare", 2);
    bare.pubkey = material().rsa.spki;
    bare.pubkeyType = 1;
    storeRow(1, bare);
    startTessera();
    const Shown summary = show(1, 1);
    EXPECT_EQ(summary.type, uint32_t(TESSERA_KP_CERTIFIED_PAIR));
    EXPECT_EQ(summary.text, "Fingerprint: " + material().rsa2Md5 +
                                "\nX509 Issuer: CN=Inter\nX509 Subject: CN=leaf"
                                "\nX509 Issuer: CN=Root\nX509 Subject: CN=Inter"
                                "\nX509 Issuer: CN=Root\nX509 Subject: CN=Root");
    const Shown verbose = show(1, 1, true);
    size_t blocks = 0;
    for (size_t at = 0; (at = verbose.text.find("\nX509 Certificate:\n", at)) != std::string::npos; ++at) ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_LT(verbose.text.find("Subject: CN=leaf"), verbose.text.find("Subject: CN=Inter"));
    EXPECT_LT(verbose.text.find("Subject: CN=Inter"), verbose.text.find("Subject: CN=Root"));
    // Completes the check before it: a missing Root gives npos, the largest value, and the
    // less-than comparison alone would pass.
    EXPECT_NE(verbose.text.find("Subject: CN=Root"), std::string::npos);
    const Shown plain = show(1, 2);
    EXPECT_EQ(plain.type, uint32_t(TESSERA_KP_UNCERTIFIED_PAIR));
    EXPECT_EQ(plain.text, "Fingerprint: " + material().rsaMd5 + "\n");
    EXPECT_EQ(show(1, 9).rc, TESSERA_NO_ROW);
  });
}

// Takes the fingerprint from three sources: a private key alone, a public key alone and a
// certificate. The two DSA rows must agree, as they hold the two halves of one key.
TEST_F(TesseraStore, FingerprintsAreSshKeygensOfThePublicPart) {
  runBox([&] {
    KeyPairRow dsa = certifiedRow("dsa", 1);
    dsa.algo = 1;
    dsa.privkey = storedKey(material().dsa.der, kSalt);
    dsa.pubkey.reset();
    dsa.pubkeyType.reset();
    storeRow(1, dsa);
    KeyPairRow dsaPublic = dsa;
    dsaPublic.name = "dsaPublic";
    dsaPublic.index = 2;
    dsaPublic.privkey.reset();
    dsaPublic.pubkey = material().dsa.spki;
    dsaPublic.pubkeyType = 1;
    storeRow(1, dsaPublic);
    storeRow(1, certifiedRow("rsa", 3));
    startTessera();
    EXPECT_EQ(show(1, 1).text, "Fingerprint: " + material().dsaMd5 + "\n") << "of the private key alone";
    EXPECT_EQ(show(1, 2).text, "Fingerprint: " + material().dsaMd5 + "\n");
    // The label takes 13 characters and the MD5 47: 16 hex pairs with 15 colons between them. The
    // certificate's lines that follow are left out of the comparison.
    EXPECT_EQ(show(1, 3).text.substr(0, 13 + 47), "Fingerprint: " + material().rsaMd5) << "of the certificate";
  });
}

TEST_F(TesseraStore, WalksOneVSwitchAtATimeAndWritesNothingForAnEmptyRecord) {
  runBox([&] {
    storeRow(1, certifiedRow("a", 4));
    storeRow(1, certifiedRow("b", 9));
    storeRow(2, certifiedRow("c", 1));
    startTessera();
    inTessera([&] {
      // The walk gives the lowest index above the one passed in, within one vSwitch: 0 leads to 4,
      // 4 to 9, and 9 to nothing.
      EXPECT_EQ(tessera_getNextRow(1, 0)->index, 4);
      EXPECT_EQ(tessera_getNextRow(1, 4)->index, 9);
      EXPECT_EQ(tessera_getNextRow(1, 9), nullptr) << "the last of its vSwitch, though vSwitch 2 has one";
      // 65535 is the largest 16-bit index; a step to the next one in 16 bits would wrap to 0 and
      // start the walk again at 4.
      EXPECT_EQ(tessera_getNextRow(1, 65535), nullptr);
      // 65540 cut to 16 bits is 4, an index that exists here, so the lookup must not shorten the
      // value it is given.
      EXPECT_EQ(tessera_getRow(1, 65536 + 4), nullptr);
      const int creates = broker.received[cairn::CAIRN_CREATE], modifies = broker.received[cairn::CAIRN_MODIFY];
      tessera_row_t* empty = tessera_allocRow();
      // An empty record must be refused before a signal goes to the broker; the counts taken above
      // show that neither a create nor a modify arrived.
      EXPECT_EQ(tessera_cairnWrite(1, "empty", empty), TESSERA_STORED_CORRUPT);
      tessera_freeRow(empty);
      EXPECT_EQ(broker.received[cairn::CAIRN_CREATE], creates);
      EXPECT_EQ(broker.received[cairn::CAIRN_MODIFY], modifies);
    });
  });
}

}  // namespace
}  // namespace tessera::test
