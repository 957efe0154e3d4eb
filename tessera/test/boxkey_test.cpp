// Private-key protection: the box key as the openssl command derives it,
// stored keys that openssl decrypts, and the salt's set, change and delete
// with the re-encryption of the stored keys.

#include <gtest/gtest.h>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "tessera/tessera.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

// Starts the key manager on key pairs that the test itself encrypted under a chosen passphrase,
// then sets, changes or deletes the salt and compares the outcome with what openssl reads. Rows
// and any salt record are in place before startTessera, so the load meets them as a restarted box
// would. A pair whose passphrase is not the salt's comes up unusable. After each salt action the
// tests look at the stored private key, the salt area, the returned advice and the counted events.
constexpr const char* kSalt = "correct horse";
constexpr char kSavecfg[] = "You should savecfg as soon as possible to avoid potential key loss.\n";
constexpr char kRestart[] = "Restart the KX10 to completely disable access to all private keys.\n";

class TesseraBoxKey : public KeyManagerTest {
 protected:
  void SetUp() override { presetBoxSecret(); }

  KeyPairRow pairRow(const std::string& name, uint32_t index, const std::string& passphrase,
                     const OpensslKey& key = material().rsa) const {
    KeyPairRow row;
    row.name = name;
    row.index = index;
    row.privkey = storedKey(key.der, passphrase);
    row.pubkey = key.spki;
    row.pubkeyType = 1;
    // The algorithm follows from the key's address, not its content: only the material().dsa
    // object itself gives 1, and a copy of it would be labelled 2.
    row.algo = &key == &material().dsa ? 1 : 2;
    return row;
  }

  // The salt action as the table runs it, inside the key manager.
  std::pair<tessera_rc, std::string> setSalt(const std::string& passphrase) {
    std::pair<tessera_rc, std::string> out;
    // The lambda fills locals by reference, so this relies on inTessera returning only after the
    // lambda has run.
    inTessera([&] {
      const char* advice = nullptr;
      out.first = tessera_handleSalt(passphrase.c_str(), &advice);
      out.second = advice ? advice : "";
    });
    return out;
  }

  // False for a row that is absent as well as for one marked unusable, so a false answer alone
  // does not show that the row was loaded.
  bool usable(uint8_t subscriber, uint16_t index) {
    bool ok = false;
    inTessera([&] {
      const tessera_row_t* row = tessera_getRow(subscriber, index);
      ok = row && !row->unusable;
    });
    return ok;
  }

  // The row's stored private key, decrypted by openssl under the box key of
  // `passphrase`, as a key openssl accepts.
  bool opensslReads(uint8_t subscriber, const std::string& name, const std::string& passphrase,
                    std::vector<uint8_t>* der = nullptr) {
    const auto stored = storedField(subscriber, name, 261);
    if (!stored) return false;
    bool decrypted = false;
    const std::vector<uint8_t> clear = opensslDecrypt(material().dir, boxKeyOf(passphrase), *stored, &decrypted);
    // The caller's buffer is filled even when decryption failed; its content counts only if the
    // method returns true.
    if (der) *der = clear;
    writeFile(material().dir + "/check.der", clear);
    bool checked = false;
    sh("openssl pkey -inform DER -in " + material().dir + "/check.der -check -noout", &checked);
    // Both are needed: a wrong key can by chance leave padding that openssl accepts, but the bytes
    // would then not parse and check as a private key.
    return decrypted && checked;
  }
};

TEST_F(TesseraBoxKey, LoadsKeysThatOpensslEncryptedUnderTheKeyOfTheTls10Prf) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("rsa", 1, kSalt));
    storeRow(1, pairRow("dsa", 2, kSalt, material().dsa));
    storeRow(1, pairRow("stale", 3, "another phrase"));
    startTessera();
    EXPECT_TRUE(usable(1, 1));
    EXPECT_TRUE(usable(1, 2));
    EXPECT_FALSE(usable(1, 3));
    std::vector<uint8_t> clear;
    inTessera([&] {
      const tessera_row_t* row = tessera_getRow(1, 1);
      // Copied inside the key manager, because the row belongs to its store; the comparison then
      // works on the copy.
      clear.assign(row->privkey, row->privkey + row->privkey_len);
    });
    EXPECT_EQ(clear, material().rsa.der) << "the key in clear in the store";
  });
}

TEST_F(TesseraBoxKey, TheSaltIsTheSha1OfThePassphraseAndEveryKeyIsStoredAgainUnderTheNewBoxKey) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("rsa", 1, kSalt));
    storeRow(2, pairRow("dsa", 7, kSalt, material().dsa));
    startTessera();
    const auto [rc, advice] = setSalt("a new phrase");
    EXPECT_EQ(rc, TESSERA_OK);
    EXPECT_EQ(advice, kSavecfg);
    EXPECT_EQ(saltArea(), saltRecord("a new phrase"));
    // A salt was set before, so this counts as modified; the created event belongs to a box that
    // had none.
    EXPECT_EQ(count(tessera_SaltModifiedEvt), 1);
    std::vector<uint8_t> der;
    EXPECT_TRUE(opensslReads(1, "rsa", "a new phrase", &der));
    EXPECT_EQ(der, material().rsa.der);
    EXPECT_TRUE(opensslReads(2, "dsa", "a new phrase", &der));
    EXPECT_EQ(der, material().dsa.der);
    EXPECT_FALSE(opensslReads(1, "rsa", kSalt));
    // The same key stored again under a fresh IV: another value, which
    // decrypts to the same key.
    const std::vector<uint8_t> first = *storedField(1, "rsa", 261);
    // Setting the passphrase that is already in force is not skipped: the rows are encrypted and
    // stored again.
    setSalt("a new phrase");
    const std::vector<uint8_t> second = *storedField(1, "rsa", 261);
    EXPECT_NE(first, second);
    EXPECT_EQ(second.size() % 8, 0u);
    EXPECT_TRUE(opensslReads(1, "rsa", "a new phrase", &der));
    EXPECT_EQ(der, material().rsa.der);
  });
}

TEST_F(TesseraBoxKey, ThePassphraseOfBeforeBringsBackThePairsStoredUnderIt) {
  // Three zero bytes stand for no salt, the same bytes that begin a deleted record.
  writeSaltArea({0, 0, 0});
  runBox([&] {
    storeRow(1, pairRow("rsa", 1, kSalt));
    startTessera();
    EXPECT_FALSE(usable(1, 1));
    const auto [rc, advice] = setSalt(kSalt);
    EXPECT_EQ(rc, TESSERA_OK);
    EXPECT_EQ(advice, kSavecfg);
    // The pair becomes usable by the salt action itself, without another startTessera.
    EXPECT_TRUE(usable(1, 1));
    EXPECT_EQ(count(tessera_SaltCreatedEvt), 1);
    EXPECT_TRUE(opensslReads(1, "rsa", kSalt));
  });
}

TEST_F(TesseraBoxKey, AChangeLeavesUnusablePairsAsTheyAre) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("current", 1, kSalt));
    storeRow(1, pairRow("stale", 2, "another phrase"));
    startTessera();
    // Taken before the change. Since every encryption uses a fresh IV, even a rewrite under the
    // same key would show as different bytes.
    const std::vector<uint8_t> staleStored = *storedField(1, "stale", 261);
    EXPECT_EQ(setSalt("third phrase").first, TESSERA_OK);
    EXPECT_FALSE(usable(1, 2));
    EXPECT_EQ(*storedField(1, "stale", 261), staleStored) << "not written again";
    EXPECT_TRUE(opensslReads(1, "current", "third phrase"));
  });
}

TEST_F(TesseraBoxKey, DeletingTheSaltStoresTheDeletedRecordAndEndsTheBoxKey) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("rsa", 1, kSalt));
    startTessera();
    const auto [rc, advice] = setSalt("");
    EXPECT_EQ(rc, TESSERA_OK);
    EXPECT_EQ(advice, kRestart);
    std::vector<uint8_t> deleted = {0, 0, 0};
    // Three zero bytes and then 20 of 0xFF make 23, so the filler covers the length of a SHA-1
    // digest.
    deleted.resize(23, 0xFF);
    EXPECT_EQ(saltArea(), deleted);
    EXPECT_EQ(count(tessera_SaltDeletedEvt), 1);
    EXPECT_TRUE(opensslReads(1, "rsa", kSalt)) << "the rows keep their encryption";
    inTessera([&] { EXPECT_FALSE(tessera_saltIsSet()); });
    // Deleting again, with none set: the same record, event and advice.
    EXPECT_EQ(setSalt("").second, kRestart);
    EXPECT_EQ(saltArea(), deleted);
    EXPECT_EQ(count(tessera_SaltDeletedEvt), 2);
  });
}

TEST_F(TesseraBoxKey, DeletingWhenNoneIsSetStillStoresTheDeletedRecord) {
  runBox([&] {
    startTessera();
    EXPECT_EQ(setSalt(""), (std::pair<tessera_rc, std::string>{TESSERA_OK, kRestart}));
    EXPECT_EQ(saltArea().size(), 23u);
    EXPECT_EQ(count(tessera_SaltDeletedEvt), 1);
  });
}

TEST_F(TesseraBoxKey, AChangeThatFailsMidwaySaysSo) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("a", 1, kSalt));
    storeRow(1, pairRow("b", 2, kSalt));
    startTessera();
    // Set after the start, so that the refusal meets the writes of the re-encryption and not the
    // loading.
    broker.refuseRows("tessera_keypairs", cairn::CAIRN_MODIFY, cairn::CAIRN_CMD_FAILED, 1);
    EXPECT_EQ(setSalt("new phrase").first, TESSERA_SALT_MIDWAY);
    EXPECT_EQ(count(tessera_SaltError), 1);
    // With the salt stored first, a failure among the rows leaves the new salt in force while a
    // row may still be encrypted under the old box key.
    EXPECT_EQ(saltArea(), saltRecord("new phrase")) << "stored before the rows";
  });
}

TEST_F(TesseraBoxKey, ASaltTheBoxCannotStoreSaysSoAndOneItCannotDeriveChangesNothing) {
  writeSaltArea(saltRecord(kSalt));
  runBox([&] {
    storeRow(1, pairRow("rsa", 1, kSalt));
    startTessera();
    // The salt area cannot be written: the new box key is in place already.
    const std::string area = root.path() + "/nvram/slot0-area1";
    std::filesystem::remove(area);
    // A directory under the file's name makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    std::filesystem::create_directory(area);
    EXPECT_EQ(setSalt("new phrase").first, TESSERA_SALT_MIDWAY);
    EXPECT_EQ(count(tessera_SaltError), 1);
    ASSERT_EQ(count(tessera_PlatformFailure), 1);
    // The platform's failure is reported first and the salt error last.
    EXPECT_EQ(tesseraEvents().back().id, tessera_SaltError.id);
    // Without the board's serial number no key is derived, and nothing
    // changes.
    ose::PROCESS platProc = 0;
    ASSERT_TRUE(ose::hunt("platProc", 0, &platProc, nullptr));
    ose::kill_proc(platProc);
    // Read after the failed change above, so it is the baseline for the third phrase alone.
    const std::vector<uint8_t> stored = *storedField(1, "rsa", 261);
    EXPECT_EQ(setSalt("third phrase").first, TESSERA_SALT_UNCHANGED);
    // Still the one event from the failed write: a change that never began reports none.
    EXPECT_EQ(count(tessera_SaltError), 1);
    EXPECT_EQ(*storedField(1, "rsa", 261), stored);
    EXPECT_TRUE(usable(1, 1));
  });
}

}  // namespace
}  // namespace tessera::test
