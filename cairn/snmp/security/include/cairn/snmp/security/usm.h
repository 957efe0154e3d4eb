// The user-based security model (RFC 3414), model number 3, and its access
// questions:
//   - the security parameters of incoming and outgoing SNMPv3 messages
//     (discovery, the user, its level, digest and privacy), in usm_msg.cpp;
//   - the user's level and the time window of authenticated messages, in
//     usm.cpp;
//   - whether a variable may be served (asked by every resolver for every
//     variable) and whether an identifier lies in a view subtree under a
//     family mask (RFC 3415 view tree families; the notification filters use
//     it), in view_check.cpp;
//   - the digests of authenticated messages, HMAC-MD5-96 and HMAC-SHA-96, in
//     usm_auth.cpp;
//   - the DES-CBC privacy of scoped PDUs and its salts, in usm_priv.cpp.
// The keys handed in are localized keys; they are never printed or logged,
// and the copies made of them are cleared after use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmp/snmp_stats.h"
#include "cairn/types/hexstring.h"
#include "cairn/types/oid.h"

namespace cairn {

class snmpSecProfile;

class snmpV3SecModel : public snmpSecurityModel {
 public:
  snmpV3SecModel(uint32_t number, snmpEngine& e) : snmpSecurityModel(number, e) {}

  // Reads the USM security parameters at which `in` stands (the flags are
  // `msg`'s) and checks them, each failure ending the call with its outcome
  // and counter: 16 for parameters that are malformed or too long; 1 for
  // flags the parameters do not bear out (privacy without authentication,
  // missing digest or salt); 7 (discovery) for a reportable noAuthNoPriv
  // message whose engine ID is not the local one, `sec` then a profile of
  // the user name, flags 0; 14 then 4 when the snmpusers user refuses the
  // source; then checkUSM (6, 3), the digest (9) and the decryption (8),
  // each of which leaves `sec` with flags 0. Without a snmpusers user the
  // event snmpevt_improperly_cfg_user is raised, the outcome becomes 17 and
  // the engine's profile goes on to checkUSM. On success `sec` is the
  // user's profile with its request environment and `in` stands at the
  // scoped PDU (an encrypted one decrypted over the start of the buffer),
  // the profile keeping the user's usmUser row for the answer.
  void ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome, refp<snmpSecProfile>& sec,
                  refp<snmpMsgProfile>& msg) override;
  // Writes the security parameters and the scoped PDU of `pdu` in
  // `context` after the global header that message processing wrote, closes
  // the message SEQUENCE it opened, and encrypts (flag 2) and authenticates
  // (flag 1) as the profile's flags ask, with the keys of the profile's
  // usmUser row (the one it keeps, else the one found). Encryption impossible: outcome and counter 8, the message
  // unfinished; authentication impossible: outcome and counter 9. A null
  // profile is a fatal internal error.
  void ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile* secProfile, asn1ostream& out, snmpPdu* pdu,
                  snmpContext* context) override;

  // Whether the digest `received` of the message `in` reads (all of its
  // buffer) is right under the row's authentication protocol and key; the
  // authentication parameters' tag octet lies at `authParams`.
  static bool authenticIncomingMsg(const asn1istream& in, unsigned authParams, const smdb_iterator& user,
                                   const asnObj& received);
  // Writes the digest of the message written so far (the placeholder of 12
  // zeros whose tag octet lies at `authParams`) over the placeholder; false
  // without a row, a known protocol or a key of the right length.
  static bool authenticOutgoingMsg(asn1ostream& out, const smdb_iterator* user, unsigned authParams);
  // Decrypts the encrypted scoped PDU at which `in` stands (the rest of the
  // message) under the row's DES key and the salt `received`, and writes the
  // plaintext scoped PDU over the start of the buffer, `in` reset to read
  // it. An empty encrypted PDU is left as it is.
  static bool decryptMsg(asn1istream& in, const smdb_iterator& user, const asnObj& received);
  // From `position` on, writes the salt as the privacy parameters, closes
  // the parameters and their wrapper and writes the scoped PDU of `pdu`
  // (the local engine ID, the context's name) encrypted as an OCTET STRING.
  // False when the row's privacy key is shorter than 16 bytes or the
  // plaintext could not be written.
  static bool encryptMsg(asn1ostream& out, const smdb_iterator* user, const snmpPdu& pdu, uint32_t position,
                         const snmpContext* context);

  // The answers of AccessAllowed (RFC 3415 isAccessAllowed); the resolvers
  // turn each into an exception or an error status.
  enum : unsigned {
    accessAllowed = 0,
    notInView = 1,
    noSuchView = 2,
    noSuchContext = 3,
    noGroupName = 4,
    noAccessEntry = 5,
    otherError = 6,
  };

  // accessAllowed, always: what a request may read or change is bounded by
  // its operator profile and its vSwitch and vRouter, which the broker
  // enforces on every table operation; views are not applied.
  static unsigned AccessAllowed(const snmpSecProfile& profile, const asnStrObj<unsigned char, 4>* contextName,
                                unsigned char viewType, const asnObjId* variable);
  // Whether `oid` is under `subtree` where `mask` (at most 16 bytes; bit k,
  // most significant first, governs sub-identifier k) demands it: a 1 bit
  // or a missing bit an equal sub-identifier, a 0 bit any. A subtree longer
  // than the oid, or a longer mask, never matches.
  static bool IsUnderSubtree(const Oid& subtree, const HexString& mask, const Oid& oid);

  // The protocols of a usmUser row (RFC 3414).
  static const Oid usmNoAuthProtocol, usmHMACMD5AuthProtocol, usmHMACSHAAuthProtocol;
  static const Oid usmNoPrivProtocol, usmDESPrivProtocol;

  // An iterator standing on the usmUser row of the profile's engine ID and
  // security name; null without one.
  static std::unique_ptr<smdb_iterator> findUser(const snmpSecProfile& profile);
  // The usmUser row of the profile's engine ID and security name, left in
  // `user` for the authentication and decryption that follow, and whether
  // the profile's level is exactly the one the user's protocols give
  // (authPriv with DES privacy, else authNoPriv with MD5 or SHA
  // authentication, else noAuthNoPriv): an authPriv user cannot send
  // authNoPriv requests. No row: counter and outcome 6
  // (usmStatsUnknownUserNames); another level: counter and outcome 3
  // (usmStatsUnsupportedSecLevels).
  static bool checkUSM(const snmpSecProfile& profile, std::unique_ptr<smdb_iterator>& user, snmpStats::Type& outcome);

  // Whether an authenticated message's boots and time lie in the engine's
  // time window (RFC 3414 section 3.2 step 7): false when engineGroup
  // cannot be read, when its boots are 2147483647 (latched), when the boots
  // differ, or when the times lie more than 150 seconds apart.
  static bool checkTimeliness(unsigned boots, unsigned time);

  // The digest of the authentication parameters.
  static constexpr unsigned authParamsLength = 12;

  // HMAC-MD5-96 and HMAC-SHA-96 of the `length` bytes of `message` with
  // `key` (16 bytes for MD5, 20 for SHA-1; any other length fails).
  // `authParams` is the offset of the authentication parameters' tag octet.
  // Incoming: the 12 bytes of their value (at authParams + 2) are digested
  // as zeros, the message itself unchanged, and the answer is whether the
  // digest equals the 12 bytes at `digest` (compared in constant time).
  // Outgoing: the message is digested as it is (its placeholder zero) and
  // `digest` receives the 12 bytes. False also when the value does not lie
  // inside the message or the digest cannot be computed.
  static bool MD5AuthenticateMessage(const unsigned char* message, unsigned length, unsigned authParams,
                                     unsigned char* digest, const HexString& key, bool incoming);
  static bool SHAAuthenticateMessage(const unsigned char* message, unsigned length, unsigned authParams,
                                     unsigned char* digest, const HexString& key, bool incoming);

  // The DES salt, which is also the privacy parameters.
  static constexpr unsigned saltLength = 8;
  // The bytes of the privacy key that DES uses: the DES key, then the pre-IV.
  static constexpr unsigned desKeyLength = 16;

  // The next salt: `engineBoots`, then the process's salt counter, each 4
  // bytes, most significant first; the counter advances (wrapping).
  static void nextSalt(uint32_t engineBoots, unsigned char* salt);
  // DES-CBC (RFC 3414 section 8.1.1) of the `n` bytes at `plain` under the
  // first 16 bytes of `privKey`, the IV the salt XOR the pre-IV. The
  // plaintext is padded with p bytes of value p (1 to 8), so `cipher`
  // receives n - n mod 8 + 8 bytes. False when the key is shorter.
  static bool desEncrypt(const HexString& privKey, const unsigned char* salt, const unsigned char* plain, unsigned n,
                         std::vector<unsigned char>& cipher);
  // The `length` bytes at `cipher` decrypted, the padding kept: false when
  // the key is shorter than 16 bytes or the length is not a multiple of 8.
  static bool desDecrypt(const HexString& privKey, const unsigned char* salt, const unsigned char* cipher,
                         unsigned length, std::vector<unsigned char>& plain);
};

}  // namespace cairn
