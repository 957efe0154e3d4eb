// The SNMP users' owner hook and their provisioning.

#include "cairn/snmp/agent/snmp_users.h"

#include <openssl/crypto.h>

#include <memory>
#include <set>
#include <string>

#include "cairn/smdb/named_index_value.h"
#include "cairn/snmp/agent/usm_tables.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/util/cryptoutil.h"
#include "cairn/util/message.h"
#include "row_fields.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

// snmpusers' fields.
enum : unsigned {
  kUserName,
  kAuthMethod,
  kProfile,
  kVRouter,
  kAddress,
  kMask,
  kAuthProtocol,
  kAuthPassword,
  kPrivProtocol,
  kPrivPassword,
};
constexpr uint32_t kCommunity = 1, kUsm = 2;
constexpr uint32_t kVSwitchAdmin = 3, kVSwitchOperator = 4;
constexpr uint32_t kNone = 1, kMd5 = 2, kSha = 3, kDes = 2;
constexpr size_t kLongestCommunity = 64, kLongestUsmName = 32, kShortestPassword = 8;

// The saved rows' fields the provisioning writes.
constexpr unsigned kCommunityIndex = 0, kCommunityName = 1, kCommunitySecurityName = 2, kCommunityTag = 3;
namespace cdb = usmUserCDB_fields;
constexpr unsigned kParamsSecurityName = 3;

constexpr char kKeyMade[] = "--------";
constexpr char kNoPassword[] = "N/A";

// The characters of a text (UTF-8 continuation bytes are no characters).
size_t characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

const std::string& text_at(const smdb_row& row, unsigned fx) { return field<std::string>(row, fx); }

std::string user_name(const smdb_row& row) {
  return row.haveField(kUserName) ? field<NamedIndex>(row, kUserName).name() : "";
}

HexString local_engine_id() {
  const asnStrObj<unsigned char, 4>& id = getMyEngineId();
  return HexString(id.data(), id.length());
}

// The row of `row`'s keys as stored, or null.
std::unique_ptr<smdb_iterator> stored_user(const smdb_row& row) {
  std::unique_ptr<smdb_iterator> stored = fresh_iterator(smdb_table__snmpusers);
  if (!stored) return nullptr;
  stored->copyKeyFields(row);
  return stored->get() ? std::move(stored) : nullptr;
}

// A field's number in the request, else in the stored row, else `absent`.
uint32_t effective(const smdb_row& row, const smdb_row* stored, unsigned fx, uint32_t absent) {
  uint32_t n = absent;
  if (!given(row, fx, n) && stored) given(*stored, fx, n);
  return n;
}

void clear_text(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace

// One side of a USM user: its fields, its dialogue's word and its warning.
struct snmpusers_iterator::side {
  unsigned protocol, password;
  const char* kind;
  const char* warning;
  bool joined;  // the warning joins the message, else replaces it
  const char* tooShort;
  const char* tooShortOnCreate;
  const char* withoutProtocol;
  unsigned savedProtocol, savedKey, savedNewKey;  // usmUserCDB's fields of the side
};

namespace {

const snmpusers_iterator::side kAuthSide{
    kAuthProtocol,
    kAuthPassword,
    "authentication",
    "This SNMPv3 user will be denied access until you provide an authentication password.",
    false,
    "If provided, the authentication password must be at least 8 characters long.",
    "If provided, the authentication password must be at least 8 characters long.",
    "Specifying an authentication password without choosing an authentication protocol is invalid.",
    cdb::kAuthProtocol,
    cdb::kAuthKey,
    cdb::kNewAuthKey};
const snmpusers_iterator::side kPrivSide{
    kPrivProtocol,
    kPrivPassword,
    "privacy",
    "This SNMPv3 user will be denied access until you provide an privacy password.",
    true,
    "If provided, the privacy password must be at least 8 characters long.",
    "If provided, the privacy password mustbe at least 8 characters long.",
    "Specifying an privacy password without choosing a privacy protocol is invalid.",
    cdb::kPrivProtocol,
    cdb::kPrivKey,
    cdb::kNewPrivKey};

}  // namespace

IpAddress natural_mask(const IpAddress& address) {
  const unsigned char* a = address.octet;
  const unsigned significant = a[1] == 0 && a[2] == 0 && a[3] == 0 ? 1 : a[2] == 0 && a[3] == 0 ? 2 : a[3] == 0 ? 3 : 4;
  IpAddress mask;
  for (unsigned i = 0; i < significant; ++i) mask.octet[i] = 0xFF;
  return mask;
}

bool snmpusers_iterator::fail(const std::string& text) {
  setResult(CAIRN_INVALID_FIELD);
  setMessageText(text);
  return false;
}

bool snmpusers_iterator::fail(unsigned fx, const std::string& text) {
  setInvalidField(fx);
  setMessageText(text);
  return false;
}

void snmpusers_iterator::add_warning(const side& s) {
  if (s.joined && !message().empty())
    setMessageText(message() + " " + s.warning);
  else
    setMessageText(s.warning);
}

bool snmpusers_iterator::max_users_exceeded() const {
  return count_stored_rows(smdb_table__snmpusers, kMaximumUsers) >= kMaximumUsers;
}

bool snmpusers_iterator::fields_ok(bool modify) {
  const smdb_row& r = row();
  std::unique_ptr<smdb_iterator> storedIt = modify ? stored_user(r) : nullptr;
  const smdb_row* stored = storedIt ? &storedIt->row() : nullptr;
  if (r.haveField(kVRouter) && !field<NamedIndex>(r, kVRouter).hasIndex())
    return fail(kVRouter, "The vSwitch/vRouter name specified for virtualization is not yet configured on the system.");
  const uint32_t profile = effective(r, stored, kProfile, 0);
  const smdb_row* vrouterRow = r.haveField(kVRouter) ? &r : stored && stored->haveField(kVRouter) ? stored : nullptr;
  const std::string vrouter = vrouterRow ? field<NamedIndex>(*vrouterRow, kVRouter).name() : "";
  if ((profile == kVSwitchAdmin || profile == kVSwitchOperator) && vrouter.rfind("system:", 0) == 0)
    return fail("Invalid profile/virtualization combination");
  const uint32_t method = effective(r, stored, kAuthMethod, 0);
  if (method == kCommunity) {
    if (!modify && characters(user_name(r)) > kLongestCommunity)
      return fail(kUserName,
                  "A user with an authentication type of community must have a length of 64 characters or less.");
    uint32_t protocol = kNone;
    const bool secured = (given(r, kAuthProtocol, protocol) && protocol != kNone) || r.haveField(kAuthPassword) ||
                         (given(r, kPrivProtocol, protocol) && protocol != kNone) || r.haveField(kPrivPassword);
    if (secured)
      return fail(
          "Invalid field combination. Authentication and privacy are only valid when the authentication type is usm");
    return true;
  }
  return method != kUsm || usm_fields_ok(modify, stored);
}

bool snmpusers_iterator::usm_fields_ok(bool modify, const smdb_row* stored) {
  const smdb_row& r = row();
  if (!modify && characters(user_name(r)) > kLongestUsmName)
    return fail(kUserName, "A user with an authentication type of USM must have a length of 32 characters or less.");
  const uint32_t auth = effective(r, stored, kAuthProtocol, kNone);
  if (auth == kNone && effective(r, stored, kPrivProtocol, kNone) != kNone)
    return fail(kAuthProtocol, "The authentication protocol field cannot be none if a privacy protocol is specified.");
  return side_ok(kAuthSide, modify, stored) && side_ok(kPrivSide, modify, stored);
}

bool snmpusers_iterator::side_ok(const side& s, bool modify, const smdb_row* stored) {
  const smdb_row& r = row();
  const uint32_t protocol = effective(r, stored, s.protocol, kNone);
  const uint32_t kept = stored ? effective(*stored, nullptr, s.protocol, kNone) : kNone;
  const bool hasPassword = r.haveField(s.password);
  const size_t length = hasPassword ? characters(text_at(r, s.password)) : 0;
  uint32_t asked = kNone;
  const bool gives = given(r, s.protocol, asked);
  const bool changedWithout = gives && asked != kNone && asked != kept && length == 0;
  const bool emptied = !gives && kept != kNone && hasPassword && length == 0;
  if (modify ? changedWithout || emptied : protocol != kNone && length == 0) add_warning(s);
  if (protocol != kNone && length > 0 && length < kShortestPassword)
    return fail(s.password, modify ? s.tooShort : s.tooShortOnCreate);
  if (protocol == kNone && hasPassword) return fail(s.password, s.withoutProtocol);
  return true;
}

void snmpusers_iterator::set_default_mask() {
  smdb_row& r = row();
  if (!r.haveField(kAddress)) return;
  const IpAddress address = field<IpAddress>(r, kAddress);
  IpAddress mask;
  if (r.haveField(kMask)) {
    mask = field<IpAddress>(r, kMask);
  } else if (std::unique_ptr<smdb_iterator> stored = stored_user(r); stored && stored->row().haveField(kMask)) {
    mask = field<IpAddress>(stored->row(), kMask);
  }
  const IpAddress any;
  if (!(address == any) && mask == any) put(r, kMask, natural_mask(address));
  if (address == any && !(mask == any)) put(r, kMask, IpAddress{{0xFF, 0xFF, 0xFF, 0xFF}});
}

bool snmpusers_iterator::extern_imp(bool&) {
  uint32_t method = 0, protocol = kNone;
  if (!given(row(), kAuthMethod, method) || method != kUsm) return true;
  for (const side* s : {&kAuthSide, &kPrivSide})
    if (given(row(), s->protocol, protocol) && protocol != kNone) put(row(), s->password, std::string());
  return true;
}

cairn_err snmpusers_iterator::notify_imp(op_t op) {
  switch (op) {
    case op_remove: return delete_snmp_user();
    case op_create:
      if (replaying) return CAIRN_SUCCESS;
      if (max_users_exceeded()) {
        setMessageText("Maximum number of snmp users exceeded.");
        return CAIRN_RESOURCE_LIMIT;
      }
      if (!fields_ok(false)) return CAIRN_INVALID_FIELD;
      set_default_mask();
      return create_snmp_user();
    case op_modify:
      if (!fields_ok(true)) return CAIRN_INVALID_FIELD;
      set_default_mask();
      return modify_snmp_user();
    default: return CAIRN_SUCCESS;
  }
}

cairn_err snmpusers_iterator::prompt_for_password(const std::string& kind, std::string& password) {
  const bool an = !kind.empty() && kind[0] == 'a';
  const std::string a = an ? "An " : "A ", article = an ? " an " : " a ";
  const std::string question = a + kind + " protocol was selected but" + article + kind +
                               " password was not provided. Would you like to enter" + article + kind + " password?";
  std::string answer;
  if (!ask(question, answer, true, true, 0)) return CAIRN_CONFIRM_NEEDED;
  password.clear();
  if (answer.empty() || answer[0] != 'y') return CAIRN_SUCCESS;
  const std::string enter = "Enter the " + kind + " protocol password (minimum 8 characters long)";
  if (!ask(enter, password, false, false, 0)) return CAIRN_CONFIRM_NEEDED;
  const size_t length = characters(password);
  if (length > 0 && length < kShortestPassword) {
    clear_text(password);
    message_log(3, "Password must be at least 8 characters long");
    reject(enter, "The password must be at least 8 characters long. Please try again.");
    return CAIRN_CONFIRM_NEEDED;
  }
  if (length == 0) return CAIRN_SUCCESS;
  const std::string again = "Enter the " + kind + " protocol password again";
  std::string repeated;
  if (!ask(again, repeated, false, false, 0)) {
    clear_text(password);
    return CAIRN_CONFIRM_NEEDED;
  }
  const bool same = repeated == password;
  clear_text(repeated);
  if (same) return CAIRN_SUCCESS;
  clear_text(password);
  reject(enter, "Passwords didn't match. Please try again.");
  reject(again, "");
  return CAIRN_CONFIRM_NEEDED;
}

cairn_err snmpusers_iterator::ask_password(const side& s) {
  std::string password;
  if (cairn_err r = prompt_for_password(s.kind, password)) return r;
  if (password.empty()) {
    add_warning(s);
  } else {
    put(row(), s.password, password);
    clear_text(password);
  }
  return CAIRN_SUCCESS;
}

HexString snmpusers_iterator::key_from_password(const side& s, bool md5, const HexString& engineId) {
  std::string& password = *static_cast<std::string*>(row().value(s.password));
  if (!row().haveField(s.password) || password.empty()) {
    put(row(), s.password, std::string(kNoPassword));
    return HexString();
  }
  unsigned char key[kShaKeyLength];
  const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
  const OctetString engine(engineId.data(), engineId.size());
  const bool made = md5 ? CryptoUtil::password2MD5(bytes, unsigned(password.size()), key, engine)
                        : CryptoUtil::password2SHA(bytes, unsigned(password.size()), key, engine);
  HexString result = made ? HexString(key, md5 ? kMd5KeyLength : kShaKeyLength) : HexString();
  OPENSSL_cleanse(key, sizeof key);
  clear_text(password);
  put(row(), s.password, std::string(kKeyMade));
  return result;
}

namespace {

// The USM protocol identifier of a side's protocol value.
const Oid& protocol_oid(bool authSide, uint32_t protocol) {
  if (!authSide) return protocol == kDes ? snmpV3SecModel::usmDESPrivProtocol : snmpV3SecModel::usmNoPrivProtocol;
  if (protocol == kMd5) return snmpV3SecModel::usmHMACMD5AuthProtocol;
  return protocol == kSha ? snmpV3SecModel::usmHMACSHAAuthProtocol : snmpV3SecModel::usmNoAuthProtocol;
}

}  // namespace

// A name in use is refused as in use, not as a duplicate: the broker takes
// an owner's duplicate answer to a create as agreement (the row exists) and
// would store the user without its row.
cairn_err snmpusers_iterator::create_community_user(const std::string& name) {
  if (is_current_snmpv1v2_user(name)) {
    setMessageText("A user already exists with this community name.");
    return CAIRN_RESOURCE_IN_USE;
  }
  if (create_snmpv1v2_user(name) == CAIRN_SUCCESS) return CAIRN_SUCCESS;
  setMessageText("Failed to create an entry in the snmpCommunityTable");
  return CAIRN_CMD_FAILED;
}

cairn_err snmpusers_iterator::create_side(const side& s, bool md5, const HexString& engineId, Oid& oid,
                                          HexString& key) {
  uint32_t protocol = kNone;
  if (!given(row(), s.protocol, protocol) || protocol == kNone) return CAIRN_SUCCESS;
  if (!row().haveField(s.password) && isInteractive())
    if (cairn_err r = ask_password(s)) return r;
  if (!row().haveField(s.password)) return CAIRN_SUCCESS;
  const bool keyed = !text_at(row(), s.password).empty();
  key = key_from_password(s, md5, engineId);
  if (keyed) oid = protocol_oid(&s == &kAuthSide, protocol);
  return CAIRN_SUCCESS;
}

cairn_err snmpusers_iterator::create_snmp_user() {
  const std::string name = user_name(row());
  uint32_t method = 0, auth = kNone;
  given(row(), kAuthMethod, method);
  if (method == kCommunity) return create_community_user(name);
  if (is_current_snmpv3_user(name)) return CAIRN_RESOURCE_IN_USE;
  const HexString engineId = local_engine_id();
  if (isInteractive()) setMessageText("");
  given(row(), kAuthProtocol, auth);
  Oid authOid = snmpV3SecModel::usmNoAuthProtocol, privOid = snmpV3SecModel::usmNoPrivProtocol;
  HexString authKey, privKey;
  cairn_err r = create_side(kAuthSide, auth == kMd5, engineId, authOid, authKey);
  if (r == CAIRN_SUCCESS) r = create_side(kPrivSide, auth == kMd5, engineId, privOid, privKey);
  if (r == CAIRN_SUCCESS && create_snmpv3_user(engineId, name, authOid, authKey, privOid, privKey) != CAIRN_SUCCESS) {
    setMessageText("Failed to create an entry in the usmUserTable");
    r = CAIRN_CMD_FAILED;
  }
  OPENSSL_cleanse(authKey.data(), authKey.size());
  OPENSSL_cleanse(privKey.data(), privKey.size());
  return r;
}

cairn_err snmpusers_iterator::modify_side(const side& s, const smdb_row& stored, bool md5, const HexString& engineId,
                                          smdb_row& saved, bool& rekeyed) {
  const uint32_t kept = effective(stored, nullptr, s.protocol, kNone);
  uint32_t asked = kNone, protocol = kNone;
  const bool gives = given(row(), s.protocol, asked);
  const bool hasPassword = row().haveField(s.password);
  if (gives && asked != kept) {
    protocol = asked;
    if (!hasPassword && protocol != kNone && isInteractive())
      if (cairn_err r = ask_password(s)) return r;
  } else if (hasPassword && kept != kNone && (!gives || asked == kept)) {
    protocol = kept;
    if (text_at(row(), s.password).empty()) add_warning(s);
  } else {
    return CAIRN_SUCCESS;
  }
  rekeyed = true;
  HexString key;
  if (protocol != kNone)
    key = key_from_password(s, md5, engineId);
  else
    put(row(), s.password, std::string(kNoPassword));
  put(saved, s.savedProtocol, protocol_oid(&s == &kAuthSide, protocol));
  put(saved, s.savedKey, key);
  put(saved, s.savedNewKey, key);
  OPENSSL_cleanse(key.data(), key.size());
  return CAIRN_SUCCESS;
}

cairn_err snmpusers_iterator::modify_snmp_user() {
  std::unique_ptr<smdb_iterator> storedIt = stored_user(row());
  if (!storedIt) {
    setMessageText("The specified SNMP user was not found.");
    return CAIRN_NO_ENTRY;
  }
  const smdb_row& stored = storedIt->row();
  if (effective(stored, nullptr, kAuthMethod, 0) == kCommunity) return CAIRN_SUCCESS;
  const HexString engineId = local_engine_id();
  if (isInteractive()) setMessageText("");
  const bool md5 = effective(row(), &stored, kAuthProtocol, kNone) == kMd5;
  std::unique_ptr<smdb_iterator> saved = fresh_iterator(smdb_table__usmUserCDB);
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  put(saved->row(), cdb::kEngineId, engineId);
  put(saved->row(), cdb::kUserName, user_name(row()));
  bool rekeyed = false;
  for (const side* s : {&kAuthSide, &kPrivSide})
    if (cairn_err r = modify_side(*s, stored, md5, engineId, saved->row(), rekeyed)) return r;
  if (!rekeyed) return CAIRN_SUCCESS;
  return saved->modify() ? CAIRN_SUCCESS : saved->result();
}

cairn_err snmpusers_iterator::delete_snmp_user() {
  const std::string name = user_name(row());
  const auto names_user = [&](const smdb_row& r) {
    return r.haveField(kParamsSecurityName) && text_at(r, kParamsSecurityName) == name;
  };
  if (count_stored_rows(smdb_table__snmpTargetParams, 0, names_user) > 0) {
    setMessageText(
        "A notification destination(s) is using this user to sending notifications. Please modify or delete the "
        "notification(s) first.");
    message::log(3, name +
                        " is currently configured to be used for sending notifications. Please modify or delete the "
                        "notification(s) first.");
    return CAIRN_RESOURCE_IN_USE;
  }
  uint32_t method = 0;
  given(row(), kAuthMethod, method);
  if (method == kUsm && delete_snmpv3_user(name) != CAIRN_SUCCESS)
    setMessageText("The usmUserTable may not been have cleaned up properly");
  if (method == kCommunity && delete_snmpv1v2_user(name) != CAIRN_SUCCESS)
    setMessageText("The snmpCommunityTable may not been have cleaned up properly");
  return CAIRN_SUCCESS;
}

bool is_current_snmpv1v2_user(const std::string& name) {
  const auto named = [&](const smdb_row& r) {
    return r.haveField(kCommunityName) && text_at(r, kCommunityName) == name;
  };
  return count_stored_rows(smdb_table__snmpCommunityCDB, 0, named) > 0;
}

cairn_err create_snmpv1v2_user(const std::string& name) {
  std::set<std::string> used;
  count_stored_rows(smdb_table__snmpCommunityCDB, ~0u, [&](const smdb_row& r) {
    if (r.haveField(kCommunityIndex)) used.insert(text_at(r, kCommunityIndex));
    return false;
  });
  unsigned n = 1;
  while (used.count("c" + std::to_string(n))) ++n;
  std::unique_ptr<smdb_iterator> row = fresh_iterator(smdb_table__snmpCommunityCDB);
  if (!row) return CAIRN_RESOURCE_LIMIT;
  put(row->row(), kCommunityIndex, "c" + std::to_string(n));
  put(row->row(), kCommunityName, name);
  put(row->row(), kCommunitySecurityName, name);
  put(row->row(), kCommunityTag, std::string());
  return row->create() ? CAIRN_SUCCESS : row->result();
}

cairn_err delete_snmpv1v2_user(const std::string& name) {
  std::unique_ptr<smdb_iterator> walker = fresh_iterator(smdb_table__snmpCommunityCDB);
  if (!walker) return CAIRN_RESOURCE_LIMIT;
  while (walker->next()) {
    const smdb_row& r = walker->row();
    if (!r.haveField(kCommunityName) || text_at(r, kCommunityName) != name) continue;
    std::unique_ptr<smdb_iterator> doomed = fresh_iterator(smdb_table__snmpCommunityCDB);
    if (!doomed) return CAIRN_RESOURCE_LIMIT;
    doomed->copyKeyFields(r);
    if (!doomed->remove()) return doomed->result();
  }
  return CAIRN_SUCCESS;
}

HexString get_user_engineid(const std::string& name) {
  HexString engineId = local_engine_id();
  count_stored_rows(smdb_table__usmUserCDB, ~0u, [&](const smdb_row& r) {
    if (r.haveField(cdb::kUserName) && text_at(r, cdb::kUserName) == name)
      engineId = field<HexString>(r, cdb::kEngineId);
    return false;
  });
  return engineId;
}

namespace {

std::unique_ptr<smdb_iterator> saved_usm_user(const std::string& name) {
  std::unique_ptr<smdb_iterator> saved = fresh_iterator(smdb_table__usmUserCDB);
  if (!saved) return nullptr;
  put(saved->row(), cdb::kEngineId, get_user_engineid(name));
  put(saved->row(), cdb::kUserName, name);
  return saved;
}

}  // namespace

bool is_current_snmpv3_user(const std::string& name) {
  std::unique_ptr<smdb_iterator> saved = saved_usm_user(name);
  return saved && saved->get();
}

cairn_err create_snmpv3_user(const HexString& engineId, const std::string& name, const Oid& authProtocol,
                             const HexString& authKey, const Oid& privProtocol, const HexString& privKey) {
  std::unique_ptr<smdb_iterator> saved = fresh_iterator(smdb_table__usmUserCDB);
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  smdb_row& s = saved->row();
  put(s, cdb::kEngineId, engineId);
  put(s, cdb::kUserName, name);
  put(s, cdb::kCloneFrom, Oid());
  put(s, cdb::kAuthProtocol, authProtocol);
  put(s, cdb::kPrivProtocol, privProtocol);
  put(s, cdb::kPublic, HexString());
  put(s, cdb::kAuthKey, authKey);
  put(s, cdb::kNewAuthKey, authKey);
  put(s, cdb::kPrivKey, privKey);
  put(s, cdb::kNewPrivKey, privKey);
  return saved->create() ? CAIRN_SUCCESS : saved->result();
}

cairn_err delete_snmpv3_user(const std::string& name) {
  std::unique_ptr<smdb_iterator> saved = saved_usm_user(name);
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  return saved->remove() ? CAIRN_SUCCESS : saved->result();
}

smdb_iterator* makeSnmpUsersIterator(cairn_env* env) {
  return new (std::nothrow) snmpusers_iterator(smdb_table__snmpusers, env);
}

}  // namespace cairn
