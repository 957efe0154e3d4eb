// The SNMP users' owner hook and provisioning over rows kept in memory (the
// broker's stand-in for snmpusers, snmpCommunityCDB, usmUserCDB and
// snmpTargetParams): the checks of a new or changed user with their texts,
// the limit of 100 users, the default mask, the running configuration, and
// the community and USM rows each user owns, with its localised keys.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/agent/snmp_users.h"
#include "cairn/snmp/agent/usm_tables.h"
#include "cairn/snmp/security/agent_services.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/types/hexstring.h"
#include "cairn/util/cryptoutil.h"
#include "cairn/util/refp.h"
#include "logged_error.h"
#include "memory_store.h"
#include "runtime_fixture.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

using test::memory_store;

enum : unsigned { kName, kMethod, kProfile, kVRouter, kAddress, kMask, kAuth, kAuthPassword, kPriv, kPrivPassword };
constexpr uint32_t kResolved = 0x0101;

// The tables a user's hook reads and writes.
struct Stores {
  memory_store users{smdb_table__snmpusers};
  memory_store communities{smdb_table__snmpCommunityCDB};
  memory_store usm{smdb_table__usmUserCDB};
  memory_store params{smdb_table__snmpTargetParams};
};

using Fields = std::vector<std::pair<unsigned, std::string>>;

// Sets a field's text; the vRouter resolved unless its name begins with
// "?"; a password (which no text that looks masked gives) and a name longer
// than a text of its type as they are.
void set(smdb_row& row, unsigned fx, const std::string& text) {
  if (fx == kAuthPassword || fx == kPrivPassword) {
    *static_cast<std::string*>(row.value(fx)) = text;
    row.markField(fx);
    return;
  }
  if (fx == kName && text.size() > NamedIndex::kMaxName) {
    // Longer than the type's texts: as a request's signal may carry it.
    std::string image(4, '\xFF');
    image += text;
    image += '\0';
    ASSERT_TRUE(
        static_cast<NamedIndex*>(row.value(fx))
            ->setValue(smdb_bytes(reinterpret_cast<const unsigned char*>(image.data()), int(image.size()), true)));
    row.markField(fx);
    return;
  }
  const bool unresolved = fx == kVRouter && !text.empty() && text[0] == '?';
  ASSERT_TRUE(row.fromString(fx, unresolved ? text.substr(1) : text)) << fx << " " << text;
  if (fx == kVRouter && !unresolved) static_cast<NamedIndex*>(row.value(fx))->setIndex(kResolved);
}

// A users row as the CLI sends it: a create with the defaults it fills.
std::unique_ptr<smdb_iterator> request(const Fields& fields, bool create, cairn_env* env = nullptr) {
  std::unique_ptr<smdb_iterator> it(makeSnmpUsersIterator(env));
  for (const auto& [fx, text] : fields) set(it->row(), fx, text);
  if (create) it->default_imp();
  return it;
}

// A stored users row.
void store_user(memory_store& users, const Fields& fields) {
  users.put({}, [&](smdb_row& row) {
    for (const auto& [fx, text] : fields) set(row, fx, text);
  });
}

Fields usm_user(const std::string& name, const std::string& auth = "none", const std::string& priv = "none") {
  return {{kName, name}, {kMethod, "usm"}, {kProfile, "systemAdmin"}, {kVRouter, "system:shared"},
          {kAuth, auth}, {kPriv, priv}};
}
Fields community_user(const std::string& name) {
  return {{kName, name}, {kMethod, "community"}, {kProfile, "systemOperator"}, {kVRouter, "system:shared"}};
}
Fields with(Fields fields, const Fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// In a card with its platform process, whose MAC address the engine ID
// carries.
void in_kernel(const std::function<void()>& body) { ASSERT_EQ(loadmod::test::in_module(body, true), 0); }

struct CheckCase {
  const char* name;
  Fields fields;
  bool modify;
  cairn_err result;
  int invalidField;  // -1: none recorded
  std::string message;
};

const std::string kAuthWarning = "This SNMPv3 user will be denied access until you provide an authentication password.";
const std::string kPrivWarning = "This SNMPv3 user will be denied access until you provide an privacy password.";

class SnmpUsersTableChecks : public testing::TestWithParam<CheckCase> {};

// Against a stored USM user "stored" (MD5 and DES) of the system vSwitch and
// a community user "public".
TEST_P(SnmpUsersTableChecks, ARowPassesOrFailsWithItsText) {
  const CheckCase& c = GetParam();
  in_kernel([&] {
    Stores stores;
    store_user(stores.users, with(usm_user("stored", "MD5", "DES"), {{kAuthPassword, "--------"}}));
    store_user(stores.users, community_user("public"));
    std::unique_ptr<smdb_iterator> it = request(c.fields, !c.modify);
    auto& hook = static_cast<snmpusers_iterator&>(*it);
    EXPECT_EQ(hook.fields_ok(c.modify), c.result == CAIRN_SUCCESS);
    if (c.result != CAIRN_SUCCESS) {
      EXPECT_EQ(hook.result(), c.result);
    }
    if (c.invalidField >= 0) {
      EXPECT_EQ(hook.getInvalidField(), unsigned(c.invalidField));
    }
    EXPECT_EQ(hook.message(), c.message);
  });
}

const std::string k64(64, 'a'), k65(65, 'a'), k32(32, 'u'), k33(33, 'u');

INSTANTIATE_TEST_SUITE_P(
    Rows, SnmpUsersTableChecks,
    testing::Values(
        CheckCase{"Community64", community_user(k64), false, CAIRN_SUCCESS, -1, ""},
        CheckCase{"Community65", community_user(k65), false, CAIRN_INVALID_FIELD, kName,
                  "A user with an authentication type of community must have a length of 64 characters or less."},
        CheckCase{"Community65Modified", community_user(k65), true, CAIRN_SUCCESS, -1, ""},
        CheckCase{"Usm32", usm_user(k32), false, CAIRN_SUCCESS, -1, ""},
        CheckCase{"Usm33", usm_user(k33), false, CAIRN_INVALID_FIELD, kName,
                  "A user with an authentication type of USM must have a length of 32 characters or less."},
        CheckCase{"Usm33Modified", usm_user(k33), true, CAIRN_SUCCESS, -1, ""},
        CheckCase{"CommunityWithAnEmptyPassword", with(community_user("c"), {{kAuthPassword, ""}}), false,
                  CAIRN_INVALID_FIELD, -1,
                  "Invalid field combination. Authentication and privacy are only valid when the authentication type "
                  "is usm"},
        CheckCase{"CommunityWithPrivacy", with(community_user("c"), {{kPriv, "DES"}}), false, CAIRN_INVALID_FIELD, -1,
                  "Invalid field combination. Authentication and privacy are only valid when the authentication type "
                  "is usm"},
        CheckCase{"PrivacyWithoutAuthentication", with(usm_user("u", "none", "DES"), {{kPrivPassword, "password"}}),
                  false, CAIRN_INVALID_FIELD, kAuth,
                  "The authentication protocol field cannot be none if a privacy protocol is specified."},
        CheckCase{"Password7", with(usm_user("u", "SHA"), {{kAuthPassword, "1234567"}}), false, CAIRN_INVALID_FIELD,
                  kAuthPassword, "If provided, the authentication password must be at least 8 characters long."},
        CheckCase{"Password8", with(usm_user("u", "SHA"), {{kAuthPassword, "12345678"}}), false, CAIRN_SUCCESS, -1, ""},
        // Seven characters of two bytes each: counted as characters.
        CheckCase{
            "Password7Characters",
            with(usm_user("u", "SHA"), {{kAuthPassword, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}}),
            false, CAIRN_INVALID_FIELD, kAuthPassword,
            "If provided, the authentication password must be at least 8 characters long."},
        CheckCase{"Password0", with(usm_user("u", "SHA"), {{kAuthPassword, ""}}), false, CAIRN_SUCCESS, -1,
                  kAuthWarning},
        CheckCase{"NoPasswords", usm_user("u", "MD5", "DES"), false, CAIRN_SUCCESS, -1,
                  kAuthWarning + " " + kPrivWarning},
        CheckCase{"PasswordWithoutProtocol", with(usm_user("u"), {{kAuthPassword, "12345678"}}), false,
                  CAIRN_INVALID_FIELD, kAuthPassword,
                  "Specifying an authentication password without choosing an authentication protocol is invalid."},
        CheckCase{"PrivacyPassword7OnCreate",
                  with(usm_user("u", "MD5", "DES"), {{kAuthPassword, "12345678"}, {kPrivPassword, "1234567"}}), false,
                  CAIRN_INVALID_FIELD, kPrivPassword,
                  "If provided, the privacy password mustbe at least 8 characters long."},
        CheckCase{"PrivacyPassword7OnModify",
                  {{kName, "stored"}, {kMethod, "usm"}, {kPrivPassword, "1234567"}},
                  true,
                  CAIRN_INVALID_FIELD,
                  kPrivPassword,
                  "If provided, the privacy password must be at least 8 characters long."},
        CheckCase{"PrivacyPasswordWithoutProtocol",
                  with(usm_user("u", "MD5"), {{kAuthPassword, "12345678"}, {kPrivPassword, "12345678"}}), false,
                  CAIRN_INVALID_FIELD, kPrivPassword,
                  "Specifying an privacy password without choosing a privacy protocol is invalid."},
        // A modify to another protocol without a password, or an empty password for the stored one.
        CheckCase{"ModifiedToShaWithoutPassword",
                  {{kName, "stored"}, {kMethod, "usm"}, {kAuth, "SHA"}},
                  true,
                  CAIRN_SUCCESS,
                  -1,
                  kAuthWarning},
        CheckCase{"ModifiedWithAnEmptyPassword",
                  {{kName, "stored"}, {kMethod, "usm"}, {kAuthPassword, ""}},
                  true,
                  CAIRN_SUCCESS,
                  -1,
                  kAuthWarning},
        CheckCase{"ModifiedToTheSameProtocol",
                  {{kName, "stored"}, {kMethod, "usm"}, {kAuth, "MD5"}},
                  true,
                  CAIRN_SUCCESS,
                  -1,
                  ""},
        CheckCase{"VSwitchAdminOfTheSystem", with(usm_user("u"), {{kProfile, "vSwitchAdmin"}, {kVRouter, "system:r1"}}),
                  false, CAIRN_INVALID_FIELD, -1, "Invalid profile/virtualization combination"},
        CheckCase{"VSwitchAdminOfS1", with(usm_user("u"), {{kProfile, "vSwitchAdmin"}, {kVRouter, "s1:r1"}}), false,
                  CAIRN_SUCCESS, -1, ""},
        CheckCase{"VSwitchOperatorOfTheSystem",
                  with(community_user("c"), {{kProfile, "vSwitchOperator"}, {kVRouter, "system:shared"}}), false,
                  CAIRN_INVALID_FIELD, -1, "Invalid profile/virtualization combination"},
        // The stored user is of the system vSwitch: the profile alone, or both fields.
        CheckCase{"ModifiedProfileOnly",
                  {{kName, "stored"}, {kMethod, "usm"}, {kProfile, "vSwitchAdmin"}},
                  true,
                  CAIRN_INVALID_FIELD,
                  -1,
                  "Invalid profile/virtualization combination"},
        CheckCase{"ModifiedBoth",
                  {{kName, "public"}, {kMethod, "community"}, {kProfile, "vSwitchOperator"}, {kVRouter, "system:r2"}},
                  true,
                  CAIRN_INVALID_FIELD,
                  -1,
                  "Invalid profile/virtualization combination"},
        CheckCase{"UnresolvedVRouter", with(usm_user("u"), {{kVRouter, "?s9:r9"}}), false, CAIRN_INVALID_FIELD,
                  kVRouter,
                  "The vSwitch/vRouter name specified for virtualization is not yet configured on the system."}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(SnmpUsersTable, TheHundredthUserIsTheLastBeforeAnyCheck) {
  for (unsigned stored : {99u, 100u}) {
    in_kernel([&] {
      Stores stores;
      for (unsigned n = 0; n < stored; ++n) store_user(stores.users, community_user("c" + std::to_string(n)));
      // A name too long: refused by the checks, once the limit passes it.
      std::unique_ptr<smdb_iterator> it = request(community_user(k65), true);
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), stored == 99 ? CAIRN_INVALID_FIELD : CAIRN_RESOURCE_LIMIT);
      if (stored == 100) {
        EXPECT_EQ(it->message(), "Maximum number of snmp users exceeded.");
      }
      std::unique_ptr<smdb_iterator> good = request(community_user("new"), true);
      EXPECT_EQ(good->notify_imp(smdb_iterator::op_create), stored == 99 ? CAIRN_SUCCESS : CAIRN_RESOURCE_LIMIT);
      EXPECT_EQ(stores.communities.size(), stored == 99 ? 1u : 0u);
    });
  }
}

TEST(SnmpUsersTable, AReplayedCreateIsTakenAsItIs) {
  in_kernel([] {
    Stores stores;
    for (unsigned n = 0; n < 100; ++n) store_user(stores.users, community_user("c" + std::to_string(n)));
    std::unique_ptr<smdb_iterator> it = request(usm_user("replayed", "MD5"), true);
    it->replaying = true;
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    EXPECT_EQ(stores.usm.size(), 0u);
    EXPECT_EQ(stores.communities.size(), 0u);
  });
}

TEST(SnmpUsersTable, AnAddressWithoutMaskGetsItsNaturalMask) {
  struct MaskCase {
    const char* address;
    const char* mask;    // null: the request gives none
    const char* stored;  // the stored mask of a modify; null: a create
    const char* result;  // null: the row gets no mask
  };
  const MaskCase cases[] = {
      {"10.1.0.0", "0.0.0.0", nullptr, "255.255.0.0"},
      {"10.0.0.0", "0.0.0.0", nullptr, "255.0.0.0"},
      {"10.1.2.0", "0.0.0.0", nullptr, "255.255.255.0"},
      {"10.1.2.3", "0.0.0.0", nullptr, "255.255.255.255"},
      {"0.0.0.0", "255.0.0.0", nullptr, "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0", nullptr, "0.0.0.0"},
      {"10.1.2.3", "255.255.0.0", nullptr, "255.255.0.0"},
      // A modify giving the address alone keeps the stored mask, but 0.0.0.0.
      {"10.1.0.0", nullptr, "255.255.255.0", nullptr},
      {"10.1.0.0", nullptr, "0.0.0.0", "255.255.0.0"},
  };
  for (const MaskCase& c : cases) {
    in_kernel([&] {
      Stores stores;
      store_user(stores.users,
                 with(community_user("c"), {{kAddress, "10.9.9.9"}, {kMask, c.stored ? c.stored : "0.0.0.0"}}));
      Fields fields = {{kName, "c"}, {kMethod, "community"}, {kAddress, c.address}};
      if (c.mask) fields.emplace_back(kMask, c.mask);
      std::unique_ptr<smdb_iterator> it = request(fields, false);
      static_cast<snmpusers_iterator&>(*it).set_default_mask();
      EXPECT_EQ(it->row().haveField(kMask), c.result != nullptr) << c.address;
      if (c.result) {
        EXPECT_EQ(it->row().toString(kMask), c.result) << c.address << " " << (c.mask ? c.mask : "-");
      }
    });
  }
}

TEST(SnmpUsersTable, TheRunningConfigurationShowsNoPassword) {
  in_kernel([] {
    std::unique_ptr<smdb_iterator> it =
        request(with(usm_user("u", "SHA", "DES"), {{kAuthPassword, "--------"}, {kPrivPassword, "--------"}}), false);
    bool flag = true;
    EXPECT_TRUE(it->extern_imp(flag));
    EXPECT_EQ(*static_cast<const std::string*>(it->row().value(kAuthPassword)), "");
    EXPECT_EQ(*static_cast<const std::string*>(it->row().value(kPrivPassword)), "");
    std::unique_ptr<smdb_iterator> community = request(community_user("c"), false);
    EXPECT_TRUE(community->extern_imp(flag));
    EXPECT_FALSE(community->row().haveField(kAuthPassword));
  });
}

TEST(SnmpUsersTable, TheProfileNames) {
  const char* const names[] = {"systemAdmin", "systemOperator", "vSwitchAdmin", "vSwitchOperator"};
  for (uint32_t value = 1; value <= 4; ++value) EXPECT_EQ(profileEnum2profileString(value), names[value - 1]);
}

// --- Provisioning

namespace cdb = usmUserCDB_fields;

const Oid& kNoAuthOid = snmpV3SecModel::usmNoAuthProtocol;
const Oid& kMd5Oid = snmpV3SecModel::usmHMACMD5AuthProtocol;
const Oid& kShaOid = snmpV3SecModel::usmHMACSHAAuthProtocol;
const Oid& kNoPrivOid = snmpV3SecModel::usmNoPrivProtocol;
const Oid& kDesOid = snmpV3SecModel::usmDESPrivProtocol;

HexString engine_id() {
  const asnStrObj<unsigned char, 4>& id = getMyEngineId();
  return HexString(id.data(), id.length());
}

// The RFC 3414 key of a password, localised to the agent's engine.
HexString key_of(const std::string& password, bool md5) {
  unsigned char key[20];
  const HexString engine = engine_id();
  const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
  EXPECT_TRUE(md5 ? CryptoUtil::password2MD5(bytes, unsigned(password.size()), key, engine)
                  : CryptoUtil::password2SHA(bytes, unsigned(password.size()), key, engine));
  return HexString(key, md5 ? 16 : 20);
}

// The saved USM row of `name` under the local engine, or null.
const smdb_row* saved_usm(memory_store& usm, const std::string& name) {
  std::unique_ptr<smdb_row> key(smdb_row::newInstance(smdb_table__usmUserCDB));
  *static_cast<HexString*>(key->value(cdb::kEngineId)) = engine_id();
  key->markField(cdb::kEngineId);
  *static_cast<std::string*>(key->value(cdb::kUserName)) = name;
  key->markField(cdb::kUserName);
  return usm.find(*key);
}

const Oid& oid_of(const smdb_row& row, unsigned fx) { return *static_cast<const Oid*>(row.value(fx)); }
const HexString& key_at(const smdb_row& row, unsigned fx) { return *static_cast<const HexString*>(row.value(fx)); }
const std::string& password_at(const smdb_row& row, unsigned fx) {
  return *static_cast<const std::string*>(row.value(fx));
}

// A saved USM user of the local engine.
void store_usm(memory_store& usm, const std::string& name, const Oid& auth, const HexString& authKey, const Oid& priv,
               const HexString& privKey) {
  usm.put({}, [&](smdb_row& row) {
    const auto at = [&](unsigned fx, const auto& value) {
      *static_cast<std::decay_t<decltype(value)>*>(row.value(fx)) = value;
      row.markField(fx);
    };
    at(cdb::kEngineId, engine_id());
    at(cdb::kUserName, name);
    at(cdb::kCloneFrom, Oid());
    at(cdb::kAuthProtocol, auth);
    at(cdb::kPrivProtocol, priv);
    at(cdb::kPublic, HexString());
    at(cdb::kAuthKey, authKey);
    at(cdb::kNewAuthKey, authKey);
    at(cdb::kPrivKey, privKey);
    at(cdb::kNewPrivKey, privKey);
  });
}

TEST(SnmpUserProvisioning, ACommunityUserTakesTheFirstFreeIndex) {
  in_kernel([] {
    Stores stores;
    stores.communities.put({"c1", "one", "one", ""});
    stores.communities.put({"c3", "three", "three", ""});
    std::unique_ptr<smdb_iterator> it = request(community_user("two"), true);
    ASSERT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    ASSERT_EQ(stores.communities.writes.size(), 1u);
    EXPECT_EQ(stores.communities.writes[0], "create_imp Index=c2 CommunityName=two SecurityName=two TransportTag=");
  });
}

// Refused as in use (42): the broker would take a duplicate's 38 as the
// owner's agreement and store the user without its row.
TEST(SnmpUserProvisioning, ANameAlreadyInUseIsRefused) {
  in_kernel([] {
    Stores stores;
    // A community the SNMP MIB made, under an index of its own.
    stores.communities.put({"mib1", "pub", "pub", ""});
    std::unique_ptr<smdb_iterator> it = request(community_user("pub"), true);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_RESOURCE_IN_USE);
    EXPECT_EQ(it->message(), "A user already exists with this community name.");
    std::unique_ptr<smdb_iterator> first = request(usm_user("u1"), true);
    EXPECT_EQ(first->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    std::unique_ptr<smdb_iterator> second = request(usm_user("u1"), true);
    EXPECT_EQ(second->notify_imp(smdb_iterator::op_create), CAIRN_RESOURCE_IN_USE);
    EXPECT_EQ(second->message(), "");
    EXPECT_EQ(stores.usm.size(), 1u);
    EXPECT_EQ(stores.communities.size(), 1u);
  });
}

TEST(SnmpUserProvisioning, PasswordsBecomeLocalisedKeysAndNeverStay) {
  struct KeyCase {
    const char* auth;
    const Oid& authOid;
    size_t keyLength;
  };
  const KeyCase cases[] = {{"SHA", kShaOid, 20}, {"MD5", kMd5Oid, 16}};
  for (const KeyCase& c : cases) {
    in_kernel([&] {
      Stores stores;
      const bool md5 = std::string(c.auth) == "MD5";
      std::unique_ptr<smdb_iterator> it = request(
          with(usm_user("u", c.auth, "DES"), {{kAuthPassword, "authpass1"}, {kPrivPassword, "privpass1"}}), true);
      ASSERT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS) << it->message();
      EXPECT_EQ(password_at(it->row(), kAuthPassword), "--------");
      EXPECT_EQ(password_at(it->row(), kPrivPassword), "--------");
      const smdb_row* saved = saved_usm(stores.usm, "u");
      ASSERT_TRUE(saved) << c.auth;
      EXPECT_EQ(oid_of(*saved, cdb::kAuthProtocol), c.authOid);
      EXPECT_EQ(oid_of(*saved, cdb::kPrivProtocol), kDesOid);
      EXPECT_EQ(oid_of(*saved, cdb::kCloneFrom), Oid());
      EXPECT_EQ(key_at(*saved, cdb::kAuthKey).size(), c.keyLength);
      EXPECT_EQ(key_at(*saved, cdb::kPrivKey).size(), c.keyLength);
      EXPECT_EQ(key_at(*saved, cdb::kAuthKey), key_of("authpass1", md5));
      EXPECT_EQ(key_at(*saved, cdb::kPrivKey), key_of("privpass1", md5));
      EXPECT_EQ(key_at(*saved, cdb::kNewAuthKey), key_at(*saved, cdb::kAuthKey));
      EXPECT_EQ(key_at(*saved, cdb::kNewPrivKey), key_at(*saved, cdb::kPrivKey));
    });
  }
}

TEST(SnmpUserProvisioning, AProtocolWithoutPasswordGivesNoKey) {
  in_kernel([] {
    Stores stores;
    std::unique_ptr<smdb_iterator> it = request(with(usm_user("u", "MD5", "DES"), {{kPrivPassword, ""}}), true);
    ASSERT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    EXPECT_FALSE(it->row().haveField(kAuthPassword));
    EXPECT_EQ(password_at(it->row(), kPrivPassword), "N/A");
    const smdb_row* saved = saved_usm(stores.usm, "u");
    ASSERT_TRUE(saved);
    EXPECT_EQ(oid_of(*saved, cdb::kAuthProtocol), kNoAuthOid);
    EXPECT_EQ(oid_of(*saved, cdb::kPrivProtocol), kNoPrivOid);
    EXPECT_TRUE(key_at(*saved, cdb::kAuthKey).empty());
  });
}

// An operator at the CLI: each round the hook asks, the front end answers
// every question asked with the next answer and repeats the request.
struct Dialogue {
  refp<cairn_env> env = new cairn_env(true, CAIRN_APP_CLI);
  std::vector<std::string> asked;  // each question's text, with its rejection after " / "

  cairn_err round(const Fields& fields, const std::vector<std::string>& answers) {
    last = request(fields, true, env.get());
    const cairn_err r = last->notify_imp(smdb_iterator::op_create);
    size_t next = 0;
    asked.clear();
    for (const refp<qrelem>& q : env->questions()) {
      asked.push_back(q->rejection.empty() ? q->text : q->text + " / " + q->rejection);
      if (!q->answered() && next < answers.size()) {
        q->answer = answers[next++];
        q->setFlag(qrelem::ANSWERED, true);
      }
    }
    return r;
  }
  std::unique_ptr<smdb_iterator> last;  // the last round's request
};

const std::string kAuthQuestion =
    "An authentication protocol was selected but an authentication password was not provided. Would you like to "
    "enter an authentication password?";
const std::string kPrivQuestion =
    "A privacy protocol was selected but a privacy password was not provided. Would you like to enter a privacy "
    "password?";
const std::string kEnterAuth = "Enter the authentication protocol password (minimum 8 characters long)";
const std::string kAgainAuth = "Enter the authentication protocol password again";

TEST(SnmpUserProvisioning, AnOperatorDecliningThePasswordGetsAUserWithoutKey) {
  in_kernel([] {
    Stores stores;
    Dialogue d;
    const Fields user = usm_user("u", "MD5");
    EXPECT_EQ(d.round(user, {"Yes"}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked, std::vector<std::string>{kAuthQuestion});
    EXPECT_EQ(stores.usm.size(), 0u);
    // "Y" is no.
    EXPECT_EQ(d.round(user, {}), CAIRN_SUCCESS);
    EXPECT_EQ(d.last->message(), kAuthWarning);
    const smdb_row* saved = saved_usm(stores.usm, "u");
    ASSERT_TRUE(saved);
    EXPECT_EQ(oid_of(*saved, cdb::kAuthProtocol), kNoAuthOid);
    EXPECT_TRUE(key_at(*saved, cdb::kAuthKey).empty());
  });
}

TEST(SnmpUserProvisioning, AnOperatorEntersThePasswordTwice) {
  in_kernel([] {
    Stores stores;
    Dialogue d;
    const Fields user = usm_user("u", "SHA", "DES");
    EXPECT_EQ(d.round(user, {"yes"}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.round(user, {"1234567"}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked, (std::vector<std::string>{kAuthQuestion, kEnterAuth}));
    // The short password is refused and asked again.
    EXPECT_EQ(d.round(user, {}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked, (std::vector<std::string>{
                           kAuthQuestion,
                           kEnterAuth + " / The password must be at least 8 characters long. Please try again."}));
    d.env->questions().back()->answer = "password1";
    EXPECT_EQ(d.round(user, {"password2"}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked,
              (std::vector<std::string>{
                  kAuthQuestion, kEnterAuth + " / The password must be at least 8 characters long. Please try again.",
                  kAgainAuth}));
    // Two entries that differ: both asked again.
    EXPECT_EQ(d.round(user, {}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked, (std::vector<std::string>{
                           kAuthQuestion, kEnterAuth + " / Passwords didn't match. Please try again.", kAgainAuth}));
    for (const refp<qrelem>& q : d.env->questions())
      if (q->text != kAuthQuestion) q->answer = "password1";
    // Then the privacy password's dialogue, declined.
    EXPECT_EQ(d.round(user, {"n"}), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(d.asked.back(), kPrivQuestion);
    EXPECT_EQ(d.round(user, {}), CAIRN_SUCCESS);
    EXPECT_EQ(d.last->message(), kPrivWarning);
    EXPECT_EQ(password_at(d.last->row(), kAuthPassword), "--------");
    EXPECT_FALSE(d.last->row().haveField(kPrivPassword));
    const smdb_row* saved = saved_usm(stores.usm, "u");
    ASSERT_TRUE(saved);
    EXPECT_EQ(oid_of(*saved, cdb::kAuthProtocol), kShaOid);
    EXPECT_EQ(key_at(*saved, cdb::kAuthKey), key_of("password1", false));
    EXPECT_EQ(oid_of(*saved, cdb::kPrivProtocol), kNoPrivOid);
  });
}

struct ModifyCase {
  const char* name;
  Fields fields;  // besides the keys of the stored MD5 and DES user "u"
  bool written;
  const Oid* auth;      // the saved row afterwards
  std::string authKey;  // the password of the key; "-" the stored one, "" none
  std::string privKey;
};

class SnmpUserProvisioningModify : public testing::TestWithParam<ModifyCase> {};

TEST_P(SnmpUserProvisioningModify, OnlyAChangedSideIsKeyedAgain) {
  const ModifyCase& c = GetParam();
  in_kernel([&] {
    Stores stores;
    store_user(stores.users,
               with(usm_user("u", "MD5", "DES"), {{kAuthPassword, "--------"}, {kPrivPassword, "--------"}}));
    const HexString oldAuth = key_of("oldauth1", true), oldPriv = key_of("oldpriv1", true);
    store_usm(stores.usm, "u", kMd5Oid, oldAuth, kDesOid, oldPriv);
    std::unique_ptr<smdb_iterator> it = request(with({{kName, "u"}, {kMethod, "usm"}}, c.fields), false);
    ASSERT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS) << it->message();
    EXPECT_EQ(stores.usm.writes.size(), c.written ? 1u : 0u);
    const smdb_row* saved = saved_usm(stores.usm, "u");
    ASSERT_TRUE(saved);
    EXPECT_EQ(oid_of(*saved, cdb::kAuthProtocol), *c.auth);
    const auto expected = [&](const std::string& password, const HexString& stored, bool md5) {
      return password == "-" ? stored : password.empty() ? HexString() : key_of(password, md5);
    };
    const bool md5 = c.auth == &kMd5Oid;
    EXPECT_EQ(key_at(*saved, cdb::kAuthKey), expected(c.authKey, oldAuth, md5));
    EXPECT_EQ(key_at(*saved, cdb::kNewAuthKey), key_at(*saved, cdb::kAuthKey));
    EXPECT_EQ(key_at(*saved, cdb::kPrivKey), expected(c.privKey, oldPriv, md5));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SnmpUserProvisioningModify,
    testing::Values(
        ModifyCase{"Profile", {{kProfile, "systemOperator"}}, false, &kMd5Oid, "-", "-"},
        ModifyCase{"VRouter", {{kVRouter, "s1:r1"}}, false, &kMd5Oid, "-", "-"},
        ModifyCase{"Address", {{kAddress, "10.1.0.0"}}, false, &kMd5Oid, "-", "-"},
        ModifyCase{"Mask", {{kMask, "255.255.0.0"}}, false, &kMd5Oid, "-", "-"},
        ModifyCase{"TheSameProtocol", {{kAuth, "MD5"}}, false, &kMd5Oid, "-", "-"},
        ModifyCase{"AuthenticationPassword", {{kAuthPassword, "newauth1"}}, true, &kMd5Oid, "newauth1", "-"},
        ModifyCase{"ToShaWithoutPassword", {{kAuth, "SHA"}}, true, &kShaOid, "", "-"},
        ModifyCase{"ToShaWithPassword", {{kAuth, "SHA"}, {kAuthPassword, "newauth1"}}, true, &kShaOid, "newauth1", "-"},
        ModifyCase{"PrivacyPassword", {{kPrivPassword, "newpriv1"}}, true, &kMd5Oid, "-", "newpriv1"},
        ModifyCase{"PrivacyOff", {{kPriv, "none"}}, true, &kMd5Oid, "-", ""}),
    [](const testing::TestParamInfo<ModifyCase>& info) { return std::string(info.param.name); });

TEST(SnmpUserProvisioning, AModifyOfAUserNotStoredIsRefused) {
  in_kernel([] {
    Stores stores;
    std::unique_ptr<smdb_iterator> it = request({{kName, "ghost"}, {kMethod, "usm"}, {kAuth, "SHA"}}, false);
    auto& hook = static_cast<snmpusers_iterator&>(*it);
    EXPECT_EQ(hook.modify_snmp_user(), CAIRN_NO_ENTRY);
    EXPECT_EQ(hook.message(), "The specified SNMP user was not found.");
  });
}

TEST(SnmpUserProvisioning, AUserOfATrapDestinationStays) {
  ASSERT_EQ(
      loadmod::test::in_module([] {
        loadmod::test::be_the_event_manager();
        Stores stores;
        stores.communities.put({"c1", "trapper", "trapper", ""});
        stores.params.put({"p1", "1", "2", "trapper", "noAuthNoPriv", "permanent"});
        std::unique_ptr<smdb_iterator> it = request({{kName, "trapper"}, {kMethod, "community"}}, false);
        EXPECT_EQ(it->notify_imp(smdb_iterator::op_remove), CAIRN_RESOURCE_IN_USE);
        EXPECT_EQ(it->message(),
                  "A notification destination(s) is using this user to sending notifications. Please modify or "
                  "delete the notification(s) first.");
        EXPECT_EQ(test::logged_error(),
                  "trapper is currently configured to be used for sending notifications. Please modify or delete "
                  "the notification(s) first.");
        EXPECT_EQ(stores.communities.size(), 1u);
        // Once the destination is gone.
        std::unique_ptr<smdb_iterator> params(smdb_table::defaultMakeIterator(nullptr, smdb_table__snmpTargetParams));
        ASSERT_TRUE(params->row().fromString(0, "p1") && params->get() && params->remove());
        std::unique_ptr<smdb_iterator> again = request({{kName, "trapper"}, {kMethod, "community"}}, false);
        EXPECT_EQ(again->notify_imp(smdb_iterator::op_remove), CAIRN_SUCCESS);
        EXPECT_EQ(stores.communities.size(), 0u);
      }),
      0);
}

TEST(SnmpUserProvisioning, AUsmRowAlreadyGoneIsReported) {
  in_kernel([] {
    Stores stores;
    std::unique_ptr<smdb_iterator> it = request({{kName, "u"}, {kMethod, "usm"}}, false);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_remove), CAIRN_SUCCESS);
    EXPECT_EQ(it->message(), "The usmUserTable may not been have cleaned up properly");
    store_usm(stores.usm, "v", kNoAuthOid, HexString(), kNoPrivOid, HexString());
    std::unique_ptr<smdb_iterator> present = request({{kName, "v"}, {kMethod, "usm"}}, false);
    EXPECT_EQ(present->notify_imp(smdb_iterator::op_remove), CAIRN_SUCCESS);
    EXPECT_EQ(present->message(), "");
    EXPECT_EQ(stores.usm.size(), 0u);
  });
}

}  // namespace
}  // namespace cairn
