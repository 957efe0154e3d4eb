// The operator's SNMP users ("switchServices snmp user", table snmpusers):
// the owner hook that checks a row before the broker stores it, and the
// provisioning that keeps each user's row in the community table
// (snmpCommunityCDB) or the USM users (usmUserCDB) in step. A password is
// turned into the localised keys of RFC 3414 as the row is stored and never
// kept, logged or shown: the users row holds "--------" for a key made and
// "N/A" for an empty password.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/broker/sig_iterator.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/ip_types.h"
#include "cairn/types/oid.h"

namespace cairn {

class snmpusers_iterator final : public sig_iterator {
 public:
  using sig_iterator::sig_iterator;

  // Remove: deprovisions. Create: a replayed one at once; else 41 with 100
  // users stored, 35 when the checks fail, then the default mask and the
  // provisioning. Modify: the checks, the default mask, the provisioning.
  cairn_err notify_imp(op_t op) override;
  // The running configuration shows a USM user's passwords empty.
  bool extern_imp(bool& flag) override;

  // The row's checks, first failure wins (35, the field marked, the
  // message set); warnings join the message.
  bool fields_ok(bool modify);
  bool max_users_exceeded() const;
  // A stored 0.0.0.0 mask of an address other than 0.0.0.0 becomes its
  // natural mask; the address 0.0.0.0 gets 255.255.255.255. A modify giving
  // the address without a mask takes the stored mask.
  void set_default_mask();

  cairn_err create_snmp_user();
  cairn_err modify_snmp_user();
  cairn_err delete_snmp_user();
  // The password dialogue of `kind` ("authentication" or "privacy"): 0 with
  // the password (empty when declined), 1 while questions are pending.
  cairn_err prompt_for_password(const std::string& kind, std::string& password);

  static constexpr unsigned kMaximumUsers = 100;

  // One side (authentication or privacy) of a USM user.
  struct side;

 private:
  bool fail(const std::string& text);
  bool fail(unsigned fx, const std::string& text);
  void add_warning(const side& s);
  bool usm_fields_ok(bool modify, const smdb_row* stored);
  bool side_ok(const side& s, bool modify, const smdb_row* stored);
  cairn_err create_community_user(const std::string& name);
  // A side's protocol identifier and key of a create (none without a
  // non-empty password); 1 while its dialogue asks.
  cairn_err create_side(const side& s, bool md5, const HexString& engineId, Oid& oid, HexString& key);
  // A side of a modify: the saved row's fields of the side re-keyed when the
  // change asks for it (`rekeyed` then set); 1 while its dialogue asks.
  cairn_err modify_side(const side& s, const smdb_row& stored, bool md5, const HexString& engineId, smdb_row& saved,
                        bool& rekeyed);
  // The side's dialogue when the row gives its protocol and no password:
  // 0 (the password in the row when one was entered; else the warning) or
  // 1 while questions are pending.
  cairn_err ask_password(const side& s);
  // The side's key from the row's password, the field then "--------";
  // "N/A" and no key for none. `md5` chooses the hash.
  HexString key_from_password(const side& s, bool md5, const HexString& engineId);
};

// Whether a community row has this community name.
bool is_current_snmpv1v2_user(const std::string& name);
cairn_err create_snmpv1v2_user(const std::string& name);
cairn_err delete_snmpv1v2_user(const std::string& name);
// The engine ID of the saved USM user of this name (the local one when
// there is none).
HexString get_user_engineid(const std::string& name);
bool is_current_snmpv3_user(const std::string& name);
cairn_err create_snmpv3_user(const HexString& engineId, const std::string& name, const Oid& authProtocol,
                             const HexString& authKey, const Oid& privProtocol, const HexString& privKey);
cairn_err delete_snmpv3_user(const std::string& name);

// The natural mask of an IPv4 address: 255.0.0.0 when its last three
// octets are zero, 255.255.0.0 its last two, 255.255.255.0 its last, else
// 255.255.255.255.
IpAddress natural_mask(const IpAddress& address);

}  // namespace cairn
