// The USM users' tables over the saved rows kept in memory (the broker's
// stand-in for usmUserCDB and usmUserGroup): a user read through usmUser
// with its pending keys committed, a user cloned with its keys changed as
// RFC 3414 computes it (the vector made with OpenSSL here), a modify's key
// changes and their refusals, the clone-from pointer's decoding and the
// spin lock.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/agent/usm_tables.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"
#include "cairn/util/refp.h"
#include "memory_store.h"
#include "row_fields.h"
#include "ose/test_kernel.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

using test::memory_store;

using namespace usmUser_fields;
namespace cdb = usmUserCDB_fields;

const Oid& kNoAuth = snmpV3SecModel::usmNoAuthProtocol;
const Oid& kMd5 = snmpV3SecModel::usmHMACMD5AuthProtocol;
const Oid& kSha = snmpV3SecModel::usmHMACSHAAuthProtocol;
const Oid& kNoPriv = snmpV3SecModel::usmNoPrivProtocol;
const Oid& kDes = snmpV3SecModel::usmDESPrivProtocol;

// The literal is split because "\x04a" would be read as one longer hex escape. The length is given
// because the zero octet would end a C string: five octets and the five letters of "agent" make
// 10.
const HexString kEngine(reinterpret_cast<const unsigned char*>("\x80\x00\x1f\x88\x04"
                                                               "agent"),
                        10);
// Same length and same first five octets as kEngine, so the two differ only in their last five.
const HexString kOtherEngine(reinterpret_cast<const unsigned char*>("\x80\x00\x1f\x88\x04"
                                                                    "other"),
                             10);

// Consecutive octets from `first`, wrapping past 255: bytes(20, 1) is 1 to 20 and bytes(20, 100)
// is 100 to 119. Different starting values keep the keys of a test apart.
HexString bytes(unsigned length, unsigned char first) {
  HexString b;
  for (unsigned i = 0; i < length; ++i) b.push_back(static_cast<unsigned char>(first + i));
  return b;
}

// The tests fill this by position, so the order of the members is part of its use: exchanging two
// keys would still compile. The protocols are pointers to the security model's own identifiers,
// and an empty new key stands for no pending change.
struct SavedUser {
  HexString engine = kEngine;
  std::string name;
  const Oid* auth = &kNoAuth;
  HexString authKey, newAuthKey;
  const Oid* priv = &kNoPriv;
  HexString privKey, newPrivKey;
};

// Writes a row straight into the store. Such a put is not counted in the store's `writes`, so the
// tests can compare that list with the writes of the code under test alone.
void save(memory_store& store, const SavedUser& u) {
  store.put({}, [&](smdb_row& row) {
    put(row, cdb::kEngineId, u.engine);
    put(row, cdb::kUserName, u.name);
    put(row, cdb::kCloneFrom, Oid());
    put(row, cdb::kAuthProtocol, *u.auth);
    put(row, cdb::kPrivProtocol, *u.priv);
    put(row, cdb::kPublic, HexString());
    put(row, cdb::kAuthKey, u.authKey);
    // A settled user has its new key equal to its current one. A difference between the two is
    // what makes a read commit the new key, so an empty new key is stored as a copy of the current
    // one.
    put(row, cdb::kNewAuthKey, u.newAuthKey.empty() ? u.authKey : u.newAuthKey);
    put(row, cdb::kPrivKey, u.privKey);
    put(row, cdb::kNewPrivKey, u.newPrivKey.empty() ? u.privKey : u.newPrivKey);
  });
}

// The clone-from pointer of a user: usmUserSecurityName's instance.
Oid pointer_to(const HexString& engine, const std::string& name, unsigned column = 3) {
  // Twelve subidentifiers lead to the column, then come the engine ID's length and octets, then
  // the name's length and characters. For kEngine and "base" that is 12 + 1 + 10 + 1 + 4 = 28.
  std::vector<unsigned> ids = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, column, unsigned(engine.size())};
  ids.insert(ids.end(), engine.begin(), engine.end());
  ids.push_back(unsigned(name.size()));
  // Through unsigned char, so that a character above 127 does not become a huge subidentifier by
  // sign extension.
  for (char c : name) ids.push_back(static_cast<unsigned char>(c));
  return Oid(ids.data(), unsigned(ids.size()));
}

// RFC 3414's key change as OpenSSL computes it: digest(old key, random),
// its first `length` octets XORed with delta.
HexString changed_key(const EVP_MD* md, const HexString& old, const HexString& change, unsigned length) {
  // The change is the random part followed by the delta, each of `length` octets, so it must hold
  // twice `length` and the old key at least `length`. The digest must be no shorter than `length`
  // either: 16 octets for MD5, 20 for SHA-1.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  // Only the first `length` octets of the old key are hashed. That matters for a DES key saved
  // with 20 octets, where `length` is 16.
  EVP_DigestUpdate(ctx, old.data(), length);
  EVP_DigestUpdate(ctx, change.data(), length);
  EVP_DigestFinal_ex(ctx, digest, &n);
  EVP_MD_CTX_free(ctx);
  HexString key;
  // For a SHA key of 20 octets, octet 0 of the new key is digest[0] ^ change[20] and octet 19 is
  // digest[19] ^ change[39].
  for (unsigned i = 0; i < length; ++i) key.push_back(digest[i] ^ change[length + i]);
  return key;
}

// Sets only the two keys of the row and reads nothing, so the caller decides whether a get, a
// create or a modify follows. The environment is passed as a plain pointer; callers that give one
// declare its refp before the iterator, so that the iterator goes first.
std::unique_ptr<smdb_iterator> user_row(const HexString& engine, const std::string& name, cairn_env* env = nullptr) {
  std::unique_ptr<smdb_iterator> it(smdb_table__usmUser.makeIterator(env));
  put(it->row(), kEngineId, engine);
  put(it->row(), kUserName, name);
  return it;
}

void in_kernel(const std::function<void()>& body) { ASSERT_EQ(ose::test::in_kernel(body), 0); }

TEST(UsmUserTable, AReadShowsTheSavedUserAndCommitsItsPendingKeysOnce) {
  in_kernel([] {
    memory_store saved(smdb_table__usmUserCDB);
    const HexString oldKey = bytes(20, 1), newKey = bytes(20, 100), privKey = bytes(20, 50);
    // Only the authentication key is pending, 1 to 20 against 100 to 119. The privacy key is
    // settled, so the commit has a single key to move.
    save(saved, {kEngine, "u", &kSha, oldKey, newKey, &kDes, privKey, {}});
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "u");
    ASSERT_TRUE(it->get());
    const smdb_row& r = it->row();
    EXPECT_EQ(field<std::string>(r, kSecurityName), "u");
    EXPECT_EQ(field<uint32_t>(r, kStorageType), 4u);
    // The key change columns must be present but empty. Presence is checked first, since an absent
    // field is a different answer from an empty one.
    for (unsigned change : {kAuthKeyChange, kOwnAuthKeyChange, kPrivKeyChange, kOwnPrivKeyChange}) {
      ASSERT_TRUE(r.haveField(change));
      EXPECT_TRUE(field<HexString>(r, change).empty()) << change;
    }
    EXPECT_EQ(field<Oid>(r, kAuthProtocol), kSha);
    // The first read: the old key current, the new one pending; one commit sent.
    EXPECT_EQ(field<HexString>(r, kAuthKey), oldKey);
    EXPECT_EQ(field<HexString>(r, kNewAuthKey), newKey);
    // The read itself sends the commit, after its row was filled with the old key. That is why the
    // next get is the first to show the new key as current.
    EXPECT_EQ(saved.writes.size(), 1u);
    ASSERT_TRUE(it->get());
    EXPECT_EQ(field<HexString>(it->row(), kAuthKey), newKey);
    EXPECT_EQ(field<HexString>(it->row(), kNewAuthKey), newKey);
    EXPECT_EQ(field<HexString>(it->row(), kPrivKey), privKey);
    // A settled user's reads send nothing.
    EXPECT_EQ(saved.writes.size(), 1u);
    // A walk reads users by the same table, so it too must find the user settled. The second
    // next() fails because only one user is saved.
    std::unique_ptr<smdb_iterator> walker(smdb_table__usmUser.makeIterator(nullptr));
    ASSERT_TRUE(walker->next());
    EXPECT_FALSE(walker->next());
    EXPECT_EQ(saved.writes.size(), 1u);
  });
}

struct CreateCase {
  const char* name;
  std::function<void(smdb_row&)> fields;  // besides the keys of "new" and a pointer to "base"
  cairn_err result;
  // Compared only when the result is CAIRN_INVALID_FIELD; the 0 of the other cases is never looked
  // at.
  unsigned invalidField;
};

class UsmUserCreate : public testing::TestWithParam<CreateCase> {};

// With the saved users "base" (SHA and DES) and "taken" of another engine.
TEST_P(UsmUserCreate, ACloneIsRefusedWithItsField) {
  const CreateCase& c = GetParam();
  in_kernel([&] {
    memory_store saved(smdb_table__usmUserCDB);
    save(saved, {kEngine, "base", &kSha, bytes(20, 1), {}, &kDes, bytes(20, 9), {}});
    save(saved, {kOtherEngine, "taken", &kMd5, bytes(16, 1), {}, &kNoPriv, {}, {}});
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "new");
    put(it->row(), kCloneFrom, pointer_to(kEngine, "base"));
    // Runs after the name and the pointer are set, so a case can replace either of them, as the
    // name and pointer cases do.
    c.fields(it->row());
    EXPECT_FALSE(it->create());
    EXPECT_EQ(it->result(), c.result);
    if (c.result == CAIRN_INVALID_FIELD) {
      EXPECT_EQ(it->getInvalidField(), c.invalidField);
    }
    // The two users saved above are still the only ones: a refused create leaves no partial row.
    EXPECT_EQ(saved.size(), 2u);
  });
}

// The 13th subidentifier claims 200 engine octets, but only 115 follow it, which makes 128 in all,
// the most an SNMP object identifier may have.
Oid long_pointer() {
  std::vector<unsigned> ids = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3};
  // An engine ID longer than any, and its octets.
  ids.resize(128, 200);
  return Oid(ids.data(), unsigned(ids.size()));
}

// The lengths lie one past a limit: an engine ID has at most 32 octets, so 33 is refused, and a
// key change needs 40 octets for SHA and 32 for DES, so 39 and 33 are. The protocol cases differ
// from those of "base", which has SHA and DES. A pointer that is well formed but names no saved
// user is reported against kUserName, not kCloneFrom.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UsmUserCreate,
    testing::Values(
        // Names are unique over every engine; asked before anything else.
        CreateCase{"NameOfAnotherEngine",
                   [](smdb_row& r) {
                     put(r, kUserName, std::string("taken"));
                     // This field alone would give CAIRN_INVALID_FIELD, as OwnAuthKeyChange shows.
                     // Getting CAIRN_CMD_FAILED instead proves that the name is checked first.
                     put(r, kOwnAuthKeyChange, bytes(40, 0));
                   },
                   CAIRN_CMD_FAILED, 0},
        CreateCase{"NameOfTheSameEngine", [](smdb_row& r) { put(r, kUserName, std::string("base")); }, CAIRN_CMD_FAILED,
                   0},
        CreateCase{"OwnAuthKeyChange", [](smdb_row& r) { put(r, kOwnAuthKeyChange, bytes(40, 0)); },
                   CAIRN_INVALID_FIELD, kOwnAuthKeyChange},
        CreateCase{"OwnPrivKeyChange", [](smdb_row& r) { put(r, kOwnPrivKeyChange, bytes(32, 0)); },
                   CAIRN_INVALID_FIELD, kOwnPrivKeyChange},
        CreateCase{"NonVolatile", [](smdb_row& r) { put<uint32_t>(r, kStorageType, 3); }, CAIRN_INVALID_FIELD,
                   kStorageType},
        CreateCase{"PointerToAnotherColumn", [](smdb_row& r) { put(r, kCloneFrom, pointer_to(kEngine, "base", 2)); },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"EngineOf33", [](smdb_row& r) { put(r, kCloneFrom, pointer_to(bytes(33, 1), "base")); },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"NameMissing",
                   [](smdb_row& r) {
                     // An engine ID of one octet, 0x80, and then the end, where the length of the
                     // name should stand.
                     std::vector<unsigned> ids = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3, 1, 0x80};
                     put(r, kCloneFrom, Oid(ids.data(), unsigned(ids.size())));
                   },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"NameRunningPastThePointer",
                   [](smdb_row& r) {
                     // The name claims five characters and only two follow.
                     std::vector<unsigned> ids = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3, 1, 0x80, 5, 'b', 'a'};
                     put(r, kCloneFrom, Oid(ids.data(), unsigned(ids.size())));
                   },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"EngineOf255",
                   [](smdb_row& r) {
                     std::vector<unsigned> ids = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3, 255};
                     // 287 subidentifiers follow the length of 255, so the list does not end
                     // inside the engine ID it announces; the length itself is what exceeds the
                     // limit.
                     ids.resize(300, 1);
                     put(r, kCloneFrom, Oid(ids.data(), unsigned(ids.size())));
                   },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"OneHundredTwentyEightSubidentifiers", [](smdb_row& r) { put(r, kCloneFrom, long_pointer()); },
                   CAIRN_INVALID_FIELD, kCloneFrom},
        CreateCase{"CloneNotSaved", [](smdb_row& r) { put(r, kCloneFrom, pointer_to(kEngine, "nobody")); },
                   CAIRN_INVALID_FIELD, kUserName},
        CreateCase{"AnotherAuthProtocol", [](smdb_row& r) { put(r, kAuthProtocol, kMd5); }, CAIRN_INVALID_FIELD,
                   kAuthProtocol},
        CreateCase{"AnotherPrivProtocol", [](smdb_row& r) { put(r, kPrivProtocol, kNoPriv); }, CAIRN_INVALID_FIELD,
                   kPrivProtocol},
        CreateCase{"KeyChangeTooShort", [](smdb_row& r) { put(r, kAuthKeyChange, bytes(39, 0)); }, CAIRN_INVALID_FIELD,
                   kAuthKeyChange},
        CreateCase{"KeyChangeTooLong", [](smdb_row& r) { put(r, kPrivKeyChange, bytes(33, 0)); }, CAIRN_INVALID_FIELD,
                   kPrivKeyChange}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

TEST(UsmUserTable, ACloneTakesTheProtocolsAndTheChangedKeys) {
  in_kernel([] {
    memory_store saved(smdb_table__usmUserCDB);
    const HexString md5Key = bytes(16, 3), privKey = bytes(16, 40);
    // The first source has both keys and the second has no privacy, so the two clones below cover
    // a change of both keys and a clone with no change at all.
    save(saved, {kEngine, "md5", &kMd5, md5Key, {}, &kDes, privKey, {}});
    save(saved, {kEngine, "plain", &kMd5, md5Key, {}, &kNoPriv, {}, {}});
    const HexString authChange = bytes(32, 0x20), privChange = bytes(32, 0x60);
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "new");
    put(it->row(), kCloneFrom, pointer_to(kEngine, "md5"));
    put(it->row(), kAuthKeyChange, authChange);
    put(it->row(), kPrivKeyChange, privChange);
    ASSERT_TRUE(it->create()) << it->result();
    // A fresh iterator reads the new user from the store, so the checks do not see values left in
    // the row that made the create.
    std::unique_ptr<smdb_iterator> created = user_row(kEngine, "new");
    ASSERT_TRUE(created->get());
    const smdb_row& r = created->row();
    EXPECT_EQ(field<Oid>(r, kAuthProtocol), kMd5);
    EXPECT_EQ(field<Oid>(r, kPrivProtocol), kDes);
    EXPECT_EQ(field<Oid>(r, kCloneFrom), pointer_to(kEngine, "md5"));
    EXPECT_EQ(field<HexString>(r, kAuthKey), changed_key(EVP_md5(), md5Key, authChange, 16));
    // The privacy key changes with the digest of the user's authentication protocol, MD5 here,
    // although the key itself serves DES.
    EXPECT_EQ(field<HexString>(r, kPrivKey), changed_key(EVP_md5(), privKey, privChange, 16));
    // A clone starts settled: its changed key is current at the first read. A modify of an
    // existing user leaves the key pending instead.
    EXPECT_EQ(field<HexString>(r, kNewAuthKey), field<HexString>(r, kAuthKey));
    // A clone without privacy: no privacy key.
    std::unique_ptr<smdb_iterator> bare = user_row(kEngine, "bare");
    put(bare->row(), kCloneFrom, pointer_to(kEngine, "plain"));
    ASSERT_TRUE(bare->create()) << bare->result();
    ASSERT_TRUE(bare->get());
    EXPECT_EQ(field<Oid>(bare->row(), kPrivProtocol), kNoPriv);
    EXPECT_TRUE(field<HexString>(bare->row(), kPrivKey).empty());
    // Without a key change the clone keeps the key of its source as it is.
    EXPECT_EQ(field<HexString>(bare->row(), kAuthKey), md5Key);
  });
}

TEST(UsmUserTable, AKeyChangeIsPendingUntilTheNextRead) {
  in_kernel([] {
    memory_store saved(smdb_table__usmUserCDB);
    // The privacy key is saved with 20 octets while its change has 32, 16 random and 16 delta, so
    // only the first 16 octets of the old key take part.
    const HexString shaKey = bytes(20, 5), privKey = bytes(20, 70);
    save(saved, {kEngine, "u", &kSha, shaKey, {}, &kDes, privKey, {}});
    const HexString authChange = bytes(40, 0x11), privChange = bytes(32, 0x33);
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "u");
    put(it->row(), kAuthKeyChange, authChange);
    put(it->row(), kPrivKeyChange, privChange);
    ASSERT_TRUE(it->modify()) << it->result();
    const HexString newAuth = changed_key(EVP_sha1(), shaKey, authChange, 20);
    // The digest is SHA-1 with 20 octets, of which 16 are used, so the privacy key goes from 20
    // octets to 16.
    const HexString newPriv = changed_key(EVP_sha1(), privKey, privChange, 16);
    EXPECT_EQ(newPriv.size(), 16u);
    std::unique_ptr<smdb_iterator> read = user_row(kEngine, "u");
    ASSERT_TRUE(read->get());
    // This must be the first read after the modify. Any earlier one would have committed the keys,
    // and the old key would no longer be current.
    EXPECT_EQ(field<HexString>(read->row(), kAuthKey), shaKey);
    EXPECT_EQ(field<HexString>(read->row(), kNewAuthKey), newAuth);
    EXPECT_EQ(field<HexString>(read->row(), kNewPrivKey), newPriv);
    // The read above sent the commit, so this one finds both new keys in place.
    ASSERT_TRUE(read->get());
    EXPECT_EQ(field<HexString>(read->row(), kAuthKey), newAuth);
    EXPECT_EQ(field<HexString>(read->row(), kPrivKey), newPriv);
  });
}

struct ModifyCase {
  const char* name;
  std::function<void(smdb_row&)> fields;
  // A change through the "own" columns is allowed only when this equals the name of the user being
  // changed.
  const char* principal;  // the requester's user name
  cairn_err result;
  unsigned invalidField;
};

class UsmUserModify : public testing::TestWithParam<ModifyCase> {};

// Of the saved users "sha" (SHA, no privacy), "short" (MD5 with a key of 8
// octets) and "none" (no authentication).
TEST_P(UsmUserModify, AChangeIsRefusedAndNothingWritten) {
  const ModifyCase& c = GetParam();
  in_kernel([&] {
    memory_store saved(smdb_table__usmUserCDB);
    save(saved, {kEngine, "sha", &kSha, bytes(20, 5), {}, &kNoPriv, {}, {}});
    save(saved, {kEngine, "short", &kMd5, bytes(8, 5), {}, &kNoPriv, {}, {}});
    save(saved, {kEngine, "none", &kNoAuth, {}, {}, &kNoPriv, {}, {}});
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
    env->set_profile(c.principal, "snmp", "usm", "10.1.2.3", "systemAdmin");
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "sha", env.get());
    // A case may replace the user name here, so the row can point to another saved user, or to
    // none, while the requester stays the same.
    c.fields(it->row());
    EXPECT_FALSE(it->modify());
    EXPECT_EQ(it->result(), c.result);
    if (c.result == CAIRN_INVALID_FIELD) {
      EXPECT_EQ(it->getInvalidField(), c.invalidField);
    }
    // Even the cases that find their user must end before a write. The puts that saved the three
    // users are not in this list.
    EXPECT_TRUE(saved.writes.empty());
  });
}

// The protocol and pointer columns are refused by their mere presence: AuthProtocol gives the SHA
// that the user already has. OwnChangeOfAnother is refused although its length of 40 is right and
// the requester has the systemAdmin role. The changes of 39 and 41 octets lie one to each side of
// the 40 that SHA needs.
INSTANTIATE_TEST_SUITE_P(
    Refusals, UsmUserModify,
    testing::Values(ModifyCase{"CloneFrom", [](smdb_row& r) { put(r, kCloneFrom, pointer_to(kEngine, "none")); }, "sha",
                               CAIRN_INVALID_FIELD, kCloneFrom},
                    ModifyCase{"AuthProtocol", [](smdb_row& r) { put(r, kAuthProtocol, kSha); }, "sha",
                               CAIRN_INVALID_FIELD, kAuthProtocol},
                    ModifyCase{"PrivProtocol", [](smdb_row& r) { put(r, kPrivProtocol, kDes); }, "sha",
                               CAIRN_INVALID_FIELD, kPrivProtocol},
                    ModifyCase{"BothKeyChanges",
                               [](smdb_row& r) {
                                 // Each change has the right length, so it is their coming
                                 // together that is refused, and the error names kAuthKeyChange.
                                 put(r, kAuthKeyChange, bytes(40, 1));
                                 put(r, kOwnAuthKeyChange, bytes(40, 1));
                               },
                               "sha", CAIRN_INVALID_FIELD, kAuthKeyChange},
                    ModifyCase{"OwnChangeOfAnother", [](smdb_row& r) { put(r, kOwnAuthKeyChange, bytes(40, 1)); },
                               "intruder", CAIRN_NOT_AUTHORIZED, 0},
                    ModifyCase{"PrivacyOfAUserWithout", [](smdb_row& r) { put(r, kPrivKeyChange, bytes(32, 1)); },
                               "sha", CAIRN_INVALID_FIELD, kPrivProtocol},
                    ModifyCase{"ChangeOf39", [](smdb_row& r) { put(r, kAuthKeyChange, bytes(39, 1)); }, "sha",
                               CAIRN_INVALID_FIELD, kAuthKeyChange},
                    ModifyCase{"ChangeOf41", [](smdb_row& r) { put(r, kOwnAuthKeyChange, bytes(41, 1)); }, "sha",
                               CAIRN_INVALID_FIELD, kOwnAuthKeyChange},
                    ModifyCase{"UnknownUser",
                               [](smdb_row& r) {
                                 // The change is a full 40 octets, so the missing user is the only
                                 // reason left for the refusal.
                                 put(r, kUserName, std::string("ghost"));
                                 put(r, kAuthKeyChange, bytes(40, 1));
                               },
                               "sha", CAIRN_NO_ENTRY, 0},
                    ModifyCase{"StoredKeyTooShort",
                               [](smdb_row& r) {
                                 put(r, kUserName, std::string("short"));
                                 // 32 octets is right for MD5; the fault is the saved key, 8
                                 // octets where the digest needs 16. The error still names the
                                 // change column. The requester is "sha", and kAuthKeyChange,
                                 // unlike the "own" column, does not hold that against it.
                                 put(r, kAuthKeyChange, bytes(32, 1));
                               },
                               "sha", CAIRN_INVALID_FIELD, kAuthKeyChange},
                    ModifyCase{"WithoutAuthentication",
                               [](smdb_row& r) {
                                 put(r, kUserName, std::string("none"));
                                 // A user without authentication has no digest to compute a change
                                 // with, so the error names the protocol and not the change.
                                 put(r, kAuthKeyChange, bytes(32, 1));
                               },
                               "sha", CAIRN_INVALID_FIELD, kAuthProtocol}),
    [](const testing::TestParamInfo<ModifyCase>& info) { return std::string(info.param.name); });

TEST(UsmUserTable, TheUserChangesItsOwnKey) {
  in_kernel([] {
    memory_store saved(smdb_table__usmUserCDB);
    const HexString key = bytes(16, 5);
    save(saved, {kEngine, "me", &kMd5, key, {}, &kNoPriv, {}, {}});
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
    // The principal equals the name of the user below, which is what the "own" column asks for;
    // "intruder" in the cases above is refused for lack of it.
    env->set_profile("me", "snmp", "usm", "10.1.2.3", "systemOperator");
    std::unique_ptr<smdb_iterator> it = user_row(kEngine, "me", env.get());
    const HexString change = bytes(32, 0x41);
    put(it->row(), kOwnAuthKeyChange, change);
    ASSERT_TRUE(it->modify()) << it->result();
    // The first read after the modify, so the changed key is looked for in kNewAuthKey, not yet in
    // kAuthKey.
    ASSERT_TRUE(it->get());
    EXPECT_EQ(field<HexString>(it->row(), kNewAuthKey), changed_key(EVP_md5(), key, change, 16));
  });
}

TEST(UsmUserTable, TheSpinLockIsTestedAndIncremented) {
  in_kernel([] {
    memory_store group(smdb_table__usmUserGroup);
    group.put({"41"});
    std::unique_ptr<smdb_iterator> it(smdb_table__usmUserGroup.makeIterator(nullptr));
    // The default of 1 is put in the row alone and does not touch the 41 in the store.
    it->default_imp();
    EXPECT_EQ(it->row().toString(0), "1");
    ASSERT_TRUE(it->row().fromString(0, "41"));
    // The value set must equal the stored 41. The hook then raises the number in the row itself,
    // so the 42 is seen without another read.
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS);
    EXPECT_EQ(it->row().toString(0), "42");
    // 40 matches neither the stored 41 nor the 42 left in the row, so it is refused.
    ASSERT_TRUE(it->row().fromString(0, "40"));
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_INVALID_FIELD);
    // The row still holds the 40 just refused, which shows that a create does not test the lock.
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_remove), CAIRN_CMD_FAILED);
  });
}

}  // namespace
}  // namespace cairn
