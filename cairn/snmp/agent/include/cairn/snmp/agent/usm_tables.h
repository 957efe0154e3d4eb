// The user-based security model's users (RFC 3414, schema/usm.ktc):
//
//   usmUser      the users as the security model and the SNMP usmUserTable
//                see them; it holds no rows: every operation is carried out
//                on usmUserCDB through the broker
//   usmUserCDB   stored: one row per user with its localised keys, current
//                and pending; the agent owns it and takes every change
//   usmUserGroup stored: the user table's spin lock (test and increment)
//
// A key change (a clone's keys at a create, a modify's key change) writes
// the pending key; the first read of the user afterwards makes it current:
// that read still answers the old key as current, the pending one beside.
#pragma once

#include <cstdint>
#include <memory>

#include "cairn/broker/sig_iterator.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"

namespace cairn {

// The fields of usmUser and of usmUserCDB.
namespace usmUser_fields {
enum : unsigned {
  kEngineId,
  kUserName,
  kSecurityName,
  kCloneFrom,
  kAuthProtocol,
  kAuthKeyChange,
  kOwnAuthKeyChange,
  kPrivProtocol,
  kPrivKeyChange,
  kOwnPrivKeyChange,
  kPublic,
  kStorageType,
  kAuthKey,
  kPrivKey,
  kNewAuthKey,
  kNewPrivKey,
};
}  // namespace usmUser_fields
namespace usmUserCDB_fields {
enum : unsigned {
  kEngineId,
  kUserName,
  kCloneFrom,
  kAuthProtocol,
  kPrivProtocol,
  kPublic,
  kAuthKey,
  kPrivKey,
  kNewAuthKey,
  kNewPrivKey,
};
}  // namespace usmUserCDB_fields

// The row operations of usmUser on usmUserCDB, each answering 0 or a code:
//  get, next    the saved user (the next in the saved key order); pending
//               keys committed in one modify of the saved row, unchecked
//  create       a clone of the user clonefrom points to: user names unique
//               over every engine (36); no own key change (35); permanent
//               (35 on storagetype); the clone's protocols (35 on a
//               differing one); its keys, changed by the key changes given
//  modify       key changes and public only (35 on clonefrom and the
//               protocols); an own key change by the user itself only (40)
//  remove       the saved row
// A key-change value must be twice the key's length and a key to change
// must have that length: else 35 on the key change, nothing written.
class usmUser_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  std::unique_ptr<smdb_iterator> saved_user() const;
  cairn_err read(bool (smdb_iterator::*step)());
  void copy_values_from(smdb_iterator& saved);
  bool name_is_saved(const std::string& name) const;
  cairn_err refuse(unsigned fx);
  cairn_err create_checks();
  // The new user's keys from the clone's, by its protocols (35 on one the
  // request gives otherwise), with the key changes given applied.
  cairn_err clone_keys(const smdb_row& clone, HexString& authKey, HexString& privKey);
  cairn_err modify_checks();
  // The key changes of one key applied to `key`, written to the saved
  // row's pending key.
  cairn_err change_saved_key(smdb_row& saved, bool privacy, HexString& key);
  // The key change of field `change` applied to `key`, by the hash of
  // `authProtocol`, the key `length` bytes long: 35 on `change` when the
  // value or the key has another length.
  cairn_err change_key(unsigned change, const Oid& authProtocol, unsigned length, HexString& key);
};

// Takes every change of the saved users.
class usmUserCDB_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  cairn_err notify_imp(op_t op) override;
};

// A create without a spin lock gets 1; a modify giving the stored value
// stores it plus one (0 after 2147483647), any other is refused (35); a
// remove is refused (36).
class usmUserGroup_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;
  void default_imp() override;
  cairn_err notify_imp(op_t op) override;
};

// The engine ID and user name of a clone-from pointer: an instance of
// usmUserSecurityName (1.3.6.1.6.3.15.1.2.2.1.3) whose index is the engine
// ID (at most 32 octets) and the user name (at most 256), each as a length
// and one sub-identifier per octet (its low eight bits); what follows the
// name is ignored. False when the pointer is not one (a string running past
// its end, a length too long).
bool extract_usm_index(const Oid& oid, HexString& engineId, std::string& userName);

// RFC 3414's key change of `key` (its first `length` octets) by `change`
// (`length` random octets, then `length` delta octets), with MD5 or SHA-1:
// false, the key unchanged, when either is shorter or the digest fails.
bool ChangeKeyMD5(const HexString& change, unsigned length, HexString& key);
bool ChangeKeySHA(const HexString& change, unsigned length, HexString& key);

// The lengths of RFC 3414's keys.
inline constexpr unsigned kMd5KeyLength = 16, kShaKeyLength = 20, kDesKeyLength = 16;

}  // namespace cairn
