// The USM users' tables and their key changes.

#include "cairn/snmp/agent/usm_tables.h"

#include <openssl/crypto.h>

#include <iterator>
#include <new>
#include <string>

#include "cairn/snmp/security/usm.h"
#include "cairn/util/cryptoutil.h"
#include "row_fields.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

using namespace usmUser_fields;
namespace cdb = usmUserCDB_fields;
constexpr unsigned kGroupSpinLock = 0;
constexpr uint32_t kFirstSpinLock = 1;

// usmUserSecurityName, the column a clone-from pointer names.
constexpr unsigned kSecurityNameColumn[] = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1, 3};
constexpr unsigned kLongestEngineId = 32, kLongestUserName = 256;

Oid oid_at(const smdb_row& row, unsigned fx) { return row.haveField(fx) ? field<Oid>(row, fx) : Oid(); }
HexString bytes_at(const smdb_row& row, unsigned fx) {
  return row.haveField(fx) ? field<HexString>(row, fx) : HexString();
}

const Oid& usmNoAuthProtocol = snmpV3SecModel::usmNoAuthProtocol;
const Oid& usmHMACMD5AuthProtocol = snmpV3SecModel::usmHMACMD5AuthProtocol;
const Oid& usmHMACSHAAuthProtocol = snmpV3SecModel::usmHMACSHAAuthProtocol;
const Oid& usmNoPrivProtocol = snmpV3SecModel::usmNoPrivProtocol;
const Oid& usmDESPrivProtocol = snmpV3SecModel::usmDESPrivProtocol;

// The length-prefixed octet string at `at` (its length at most `longest`),
// one octet per sub-identifier; false when it runs past the identifier.
template <class Out>
bool octet_string_at(const Oid& oid, unsigned& at, unsigned longest, Out& out) {
  if (at >= oid.count()) return false;
  const unsigned length = oid.subid(at++);
  if (length > longest || length > oid.count() - at) return false;
  out.clear();
  for (unsigned i = 0; i < length; ++i) out.push_back(static_cast<char>(oid.subid(at++) & 0xFF));
  return true;
}

using ChangeKey = bool (*)(const unsigned char*, const unsigned char*, const unsigned char*, unsigned, unsigned char*);

bool change_key(ChangeKey change, const HexString& value, unsigned length, HexString& key) {
  unsigned char next[kShaKeyLength];
  if (length > sizeof next || value.size() < 2 * size_t(length) || key.size() < length) return false;
  const bool changed = change(key.data(), value.data(), value.data() + length, length, next);
  if (changed) {
    OPENSSL_cleanse(key.data(), key.size());
    key.assign(next, next + length);
  }
  OPENSSL_cleanse(next, sizeof next);
  return changed;
}

}  // namespace

bool extract_usm_index(const Oid& oid, HexString& engineId, std::string& userName) {
  const unsigned column = unsigned(std::size(kSecurityNameColumn));
  if (oid.count() < column) return false;
  for (unsigned i = 0; i < column; ++i)
    if (oid.subid(i) != kSecurityNameColumn[i]) return false;
  unsigned at = column;
  return octet_string_at(oid, at, kLongestEngineId, engineId) && octet_string_at(oid, at, kLongestUserName, userName);
}

bool ChangeKeyMD5(const HexString& change, unsigned length, HexString& key) {
  return change_key(CryptoUtil::changekeyMD5, change, length, key);
}

bool ChangeKeySHA(const HexString& change, unsigned length, HexString& key) {
  return change_key(CryptoUtil::changekeySHA, change, length, key);
}

cairn_err usmUser_iterator::refuse(unsigned fx) {
  setInvalidField(fx);
  return CAIRN_INVALID_FIELD;
}

std::unique_ptr<smdb_iterator> usmUser_iterator::saved_user() const {
  if (!smdb_table::defaultMakeIterator) return nullptr;
  std::unique_ptr<smdb_iterator> saved(smdb_table::defaultMakeIterator(env(), smdb_table__usmUserCDB));
  if (!saved) return nullptr;
  if (row().haveField(kEngineId)) put(saved->row(), cdb::kEngineId, field<HexString>(row(), kEngineId));
  if (row().haveField(kUserName)) put(saved->row(), cdb::kUserName, field<std::string>(row(), kUserName));
  return saved;
}

void usmUser_iterator::copy_values_from(smdb_iterator& saved) {
  const smdb_row& s = saved.row();
  put(row(), kEngineId, bytes_at(s, cdb::kEngineId));
  put(row(), kUserName, field<std::string>(s, cdb::kUserName));
  put(row(), kSecurityName, field<std::string>(s, cdb::kUserName));
  put(row(), kCloneFrom, oid_at(s, cdb::kCloneFrom));
  put(row(), kAuthProtocol, oid_at(s, cdb::kAuthProtocol));
  put(row(), kPrivProtocol, oid_at(s, cdb::kPrivProtocol));
  put(row(), kPublic, bytes_at(s, cdb::kPublic));
  for (unsigned change : {kAuthKeyChange, kOwnAuthKeyChange, kPrivKeyChange, kOwnPrivKeyChange})
    put(row(), change, HexString());
  put(row(), kStorageType, kPermanentStorage);
  const unsigned keys[][2] = {{kAuthKey, cdb::kAuthKey},
                              {kPrivKey, cdb::kPrivKey},
                              {kNewAuthKey, cdb::kNewAuthKey},
                              {kNewPrivKey, cdb::kNewPrivKey}};
  for (const auto& [shown, kept] : keys) put(row(), shown, bytes_at(s, kept));
  // The pending keys become current: the next read answers them.
  bool committed = false;
  for (const auto& [current, pending] :
       {std::pair{cdb::kAuthKey, cdb::kNewAuthKey}, {cdb::kPrivKey, cdb::kNewPrivKey}}) {
    if (bytes_at(s, current) == bytes_at(s, pending)) continue;
    put(saved.row(), current, bytes_at(s, pending));
    committed = true;
  }
  if (committed) saved.modify();
}

cairn_err usmUser_iterator::read(bool (smdb_iterator::*step)()) {
  std::unique_ptr<smdb_iterator> saved = saved_user();
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  if (!((*saved).*step)()) return saved->result();
  copy_values_from(*saved);
  return CAIRN_SUCCESS;
}

cairn_err usmUser_iterator::get_imp() { return read(&smdb_iterator::get); }

cairn_err usmUser_iterator::next_imp() { return read(&smdb_iterator::next); }

bool usmUser_iterator::name_is_saved(const std::string& name) const {
  const auto named = [&](const smdb_row& r) {
    return r.haveField(cdb::kUserName) && field<std::string>(r, cdb::kUserName) == name;
  };
  return count_stored_rows(smdb_table__usmUserCDB, 0, named) > 0;
}

cairn_err usmUser_iterator::change_key(unsigned change, const Oid& authProtocol, unsigned length, HexString& key) {
  const HexString& value = field<HexString>(row(), change);
  if (value.size() != 2 * size_t(length) || key.size() < length) return refuse(change);
  const bool md5 = authProtocol == usmHMACMD5AuthProtocol;
  return (md5 ? ChangeKeyMD5 : ChangeKeySHA)(value, length, key) ? CAIRN_SUCCESS : CAIRN_CMD_FAILED;
}

cairn_err usmUser_iterator::create_checks() {
  const smdb_row& r = row();
  if (!r.haveField(kUserName) || name_is_saved(field<std::string>(r, kUserName))) return CAIRN_CMD_FAILED;
  if (r.haveField(kOwnAuthKeyChange)) return refuse(kOwnAuthKeyChange);
  if (r.haveField(kOwnPrivKeyChange)) return refuse(kOwnPrivKeyChange);
  return refuses_storage(*this, kStorageType) ? CAIRN_INVALID_FIELD : CAIRN_SUCCESS;
}

cairn_err usmUser_iterator::clone_keys(const smdb_row& clone, HexString& authKey, HexString& privKey) {
  const smdb_row& r = row();
  for (const auto& [fx, saved] : {std::pair{kAuthProtocol, cdb::kAuthProtocol}, {kPrivProtocol, cdb::kPrivProtocol}}) {
    if (!r.haveField(fx)) put(row(), fx, oid_at(clone, saved));
    if (field<Oid>(r, fx) != oid_at(clone, saved)) return refuse(fx);
  }
  const Oid& auth = field<Oid>(r, kAuthProtocol);
  if (auth != usmNoAuthProtocol) {
    authKey = bytes_at(clone, cdb::kAuthKey);
    const unsigned length = auth == usmHMACMD5AuthProtocol ? kMd5KeyLength : kShaKeyLength;
    if (r.haveField(kAuthKeyChange))
      if (cairn_err e = change_key(kAuthKeyChange, auth, length, authKey)) return e;
  }
  if (field<Oid>(r, kPrivProtocol) == usmNoPrivProtocol) return CAIRN_SUCCESS;
  privKey = bytes_at(clone, cdb::kPrivKey);
  return r.haveField(kPrivKeyChange) ? change_key(kPrivKeyChange, auth, kDesKeyLength, privKey) : CAIRN_SUCCESS;
}

cairn_err usmUser_iterator::create_imp() {
  if (cairn_err e = create_checks()) return e;
  const smdb_row& r = row();
  HexString cloneEngine;
  std::string cloneName;
  if (!extract_usm_index(oid_at(r, kCloneFrom), cloneEngine, cloneName)) return refuse(kCloneFrom);
  std::unique_ptr<smdb_iterator> clone = saved_user();
  if (!clone) return CAIRN_RESOURCE_LIMIT;
  put(clone->row(), cdb::kEngineId, cloneEngine);
  put(clone->row(), cdb::kUserName, cloneName);
  if (!clone->get()) return refuse(kUserName);
  HexString authKey, privKey;
  cairn_err result = clone_keys(clone->row(), authKey, privKey);
  std::unique_ptr<smdb_iterator> created = result == CAIRN_SUCCESS ? saved_user() : nullptr;
  if (created) {
    smdb_row& s = created->row();
    put(s, cdb::kCloneFrom, field<Oid>(r, kCloneFrom));
    put(s, cdb::kAuthProtocol, field<Oid>(r, kAuthProtocol));
    put(s, cdb::kPrivProtocol, field<Oid>(r, kPrivProtocol));
    put(s, cdb::kPublic, bytes_at(r, kPublic));
    for (unsigned fx : {cdb::kAuthKey, cdb::kNewAuthKey}) put(s, fx, authKey);
    for (unsigned fx : {cdb::kPrivKey, cdb::kNewPrivKey}) put(s, fx, privKey);
    result = created->create() ? CAIRN_SUCCESS : translateError(*created, nullptr);
  } else if (result == CAIRN_SUCCESS) {
    result = CAIRN_RESOURCE_LIMIT;
  }
  OPENSSL_cleanse(authKey.data(), authKey.size());
  OPENSSL_cleanse(privKey.data(), privKey.size());
  return result;
}

cairn_err usmUser_iterator::modify_checks() {
  const smdb_row& r = row();
  for (unsigned fixed : {kCloneFrom, kAuthProtocol, kPrivProtocol})
    if (r.haveField(fixed)) return refuse(fixed);
  if (refuses_storage(*this, kStorageType)) return CAIRN_INVALID_FIELD;
  if (r.haveField(kAuthKeyChange) && r.haveField(kOwnAuthKeyChange)) return refuse(kAuthKeyChange);
  if (r.haveField(kPrivKeyChange) && r.haveField(kOwnPrivKeyChange)) return refuse(kPrivKeyChange);
  return CAIRN_SUCCESS;
}

cairn_err usmUser_iterator::change_saved_key(smdb_row& saved, bool privacy, HexString& key) {
  const Oid auth = oid_at(saved, cdb::kAuthProtocol);
  const bool hashed = auth == usmHMACMD5AuthProtocol || auth == usmHMACSHAAuthProtocol;
  const unsigned changes[] = {privacy ? kPrivKeyChange : kAuthKeyChange,
                              privacy ? kOwnPrivKeyChange : kOwnAuthKeyChange};
  for (unsigned change : changes) {
    if (!row().haveField(change)) continue;
    if (privacy && oid_at(saved, cdb::kPrivProtocol) != usmDESPrivProtocol) return refuse(kPrivProtocol);
    if (!hashed) return refuse(kAuthProtocol);
    const unsigned length = privacy ? kDesKeyLength : auth == usmHMACMD5AuthProtocol ? kMd5KeyLength : kShaKeyLength;
    if (cairn_err e = change_key(change, auth, length, key)) return e;
    put(saved, privacy ? cdb::kNewPrivKey : cdb::kNewAuthKey, key);
  }
  return CAIRN_SUCCESS;
}

cairn_err usmUser_iterator::modify_imp() {
  if (cairn_err e = modify_checks()) return e;
  const smdb_row& r = row();
  std::unique_ptr<smdb_iterator> saved = saved_user();
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  if (!saved->get()) return saved->result();
  smdb_row& s = saved->row();
  const bool own = r.haveField(kOwnAuthKeyChange) || r.haveField(kOwnPrivKeyChange);
  if (own && username() != field<std::string>(r, kUserName)) return CAIRN_NOT_AUTHORIZED;
  // Both new keys start from the current ones, not the pending.
  HexString authKey = bytes_at(s, cdb::kAuthKey), privKey = bytes_at(s, cdb::kPrivKey);
  cairn_err result = change_saved_key(s, false, authKey);
  if (result == CAIRN_SUCCESS) result = change_saved_key(s, true, privKey);
  OPENSSL_cleanse(authKey.data(), authKey.size());
  OPENSSL_cleanse(privKey.data(), privKey.size());
  if (result != CAIRN_SUCCESS) return result;
  if (r.haveField(kPublic)) put(s, cdb::kPublic, field<HexString>(r, kPublic));
  return saved->modify() ? CAIRN_SUCCESS : translateError(*saved, nullptr);
}

cairn_err usmUser_iterator::remove_imp() {
  std::unique_ptr<smdb_iterator> saved = saved_user();
  if (!saved) return CAIRN_RESOURCE_LIMIT;
  return saved->remove() ? CAIRN_SUCCESS : saved->result();
}

cairn_err usmUserCDB_iterator::notify_imp(op_t) { return CAIRN_SUCCESS; }

void usmUserGroup_iterator::default_imp() {
  sig_iterator::default_imp();
  if (!row().haveField(kGroupSpinLock)) put(row(), kGroupSpinLock, kFirstSpinLock);
}

cairn_err usmUserGroup_iterator::notify_imp(op_t op) {
  switch (op) {
    case op_modify: return spin_lock_change(*this, kGroupSpinLock);
    case op_create: return CAIRN_SUCCESS;
    default: return CAIRN_CMD_FAILED;
  }
}

smdb_iterator* makeUsmUserIterator(cairn_env* env) {
  return new (std::nothrow) usmUser_iterator(smdb_table__usmUser, env);
}
smdb_iterator* makeUsmUserCdbIterator(cairn_env* env) {
  return new (std::nothrow) usmUserCDB_iterator(smdb_table__usmUserCDB, env);
}
smdb_iterator* makeUsmUserGroupIterator(cairn_env* env) {
  return new (std::nothrow) usmUserGroup_iterator(smdb_table__usmUserGroup, env);
}

}  // namespace cairn
