// The user-based model's messages (RFC 3414 section 3): the security
// parameters of incoming messages with their checks, and the rest of
// outgoing ones after the global header.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cairn/platform/ppc/cairn_assert.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/agent_services.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp_events.h"
#include "usm_fields.h"

namespace cairn {

namespace {

using namespace usm_fields;
using Octets = asnStrObj<unsigned char, 4>;

constexpr unsigned kMaxName = 32;  // bytes of an engine ID or a user name
constexpr unsigned kMaxParams = 12;

// The six security parameters, in their order on the wire.
struct UsmParameters {
  asnObj engineId, boots, time, userName, auth, priv;
  unsigned authAt = 0;  // the offset of the authentication parameters' tag octet
};

void readString(asn1istream& in, asnObj& value) {
  in >> value;
  if (value.type() != STRING) in.setstate(asn1_stream_state::failbit);
}

// Reads the wrapper and the SEQUENCE of the parameters; false when they are
// malformed or a value is too long.
bool readParameters(asn1istream& in, UsmParameters& p) {
  in.readSecurityParams();
  in.readSequence();
  readString(in, p.engineId);
  in >> p.boots >> p.time;
  readString(in, p.userName);
  p.authAt = in.tellg();
  readString(in, p.auth);
  readString(in, p.priv);
  in.endSequence();
  return !in.fail() && p.engineId.length() <= kMaxName && p.userName.length() <= kMaxName &&
         p.auth.length() <= kMaxParams && p.priv.length() <= kMaxParams;
}

Octets octetsOf(const asnObj& value) { return Octets(value.data(), value.length()); }

bool sameOctets(const asnObj& a, const asnObj& b) {
  return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

void fail(snmpStats::Type counter, snmpStats::Type& outcome) {
  IncrementSnmpStat(counter);
  outcome = counter;
}

// The level the flags give, or 0 when the parameters do not bear it out.
uint32_t levelOf(uint8_t flags, const UsmParameters& p) {
  switch (flags & snmpMP::SecurityMask) {
    case snmpMP::noAuthNoPriv: return snmpSecProfile::noAuthNoPriv;
    case snmpMP::authNoPriv: return p.auth.length() ? uint32_t(snmpSecProfile::authNoPriv) : 0;
    case snmpMP::authPriv: return p.auth.length() && p.priv.length() ? uint32_t(snmpSecProfile::authPriv) : 0;
    default: return 0;  // privacy without authentication
  }
}

// A whole OCTET STRING of `n` zeros or of the bytes at `data`.
void writeOctetString(asn1ostream& out, const unsigned char* data, unsigned n) {
  out << _beginPrimitive(STRING) << _Len(n);
  if (data) {
    out.write(data, n);
  } else {
    for (unsigned i = 0; i < n && out.good(); ++i) out.put(0);
  }
}

void writeScopedPdu(asn1ostream& out, const asnObj& engineId, const snmpContext* context, const snmpPdu& pdu) {
  out.beginSequence();
  writeOctetString(out, engineId.data(), engineId.length());
  if (context) {
    writeOctetString(out, context->name.data(), context->name.length());
  } else {
    writeOctetString(out, nullptr, 0);
  }
  out << pdu;
  out.endSequence();
}

// The length of a definite BER length of at most three octets at `at` (of
// `n` bytes), and the octets it takes; false for another form.
bool definiteLength(const unsigned char* at, size_t n, uint32_t& length, unsigned& octets) {
  if (n == 0) return false;
  if (at[0] < 0x80) {
    length = at[0];
    octets = 1;
    return true;
  }
  const unsigned k = at[0] & 0x7F;
  if (k == 0 || k > 3 || n < 1 + k) return false;
  length = 0;
  for (unsigned i = 1; i <= k; ++i) length = length << 8 | at[i];
  octets = 1 + k;
  return true;
}

// An answer (a Response or Report) to a request of the engine's own comes
// from the other engine, authoritative for it: its user is the usmUser row
// of that engine. Unauthenticated it needs none; authenticated, at any
// level the user's protocols give (the report of an authPriv user's
// request comes at authNoPriv, RFC 3414).
void readAnswer(asn1istream& in, const UsmParameters& p, uint8_t flags, uint32_t level, refp<snmpSecProfile>& sec,
                snmpStats::Type& outcome) {
  sec = new snmpSecProfile(octetsOf(p.engineId), asnIntObj<int, 2>(p.boots.asInt()), asnIntObj<int, 2>(p.time.asInt()),
                           octetsOf(p.userName), octetsOf(p.auth), octetsOf(p.priv), flags, snmpSecurity::USM, level,
                           nullptr);
  if (level == snmpSecProfile::noAuthNoPriv) return;
  const std::unique_ptr<smdb_iterator> user = snmpV3SecModel::findUser(*sec);
  snmpStats::Type refusal = snmpStats::UnKwnUserName;
  if (user && !snmpV3SecModel::authenticIncomingMsg(in, p.authAt, *user, p.auth)) {
    refusal = snmpStats::AuthError;
  } else if (user && (flags & snmpMP::authPriv) == snmpMP::authPriv && !snmpV3SecModel::decryptMsg(in, *user, p.priv)) {
    refusal = snmpStats::DecryptErr;
  } else if (user) {
    return;
  }
  sec->flags = 0;
  fail(refusal, outcome);
}

}  // namespace

void snmpV3SecModel::ProcessMsg(asn1istream& in, snmpTransportMap& transport, snmpStats::Type& outcome,
                                refp<snmpSecProfile>& sec, refp<snmpMsgProfile>& msg) {
  UsmParameters p;
  if (!readParameters(in, p)) return fail(snmpStats::InAsnParseErrs, outcome);
  const uint8_t flags = msg ? msg->flags : 0;
  const uint32_t level = levelOf(flags, p);
  if (!level) return fail(snmpStats::InvMsgs, outcome);

  EngineView local;
  readEngineView(local);
  if ((flags & snmpMP::ReportMask) && level == snmpSecProfile::noAuthNoPriv &&
      (p.engineId.length() == 0 || !sameOctets(p.engineId, local.engineId))) {
    fail(snmpStats::UnKwnEngId, outcome);
    sec = new snmpSecProfile(octetsOf(p.userName), snmpSecurity::USM, snmpSecProfile::noAuthNoPriv, nullptr);
    sec->flags = 0;
    return;
  }

  if (engine.app.Takes(GET_RSP_MSG) && !sameOctets(p.engineId, local.engineId))
    return readAnswer(in, p, flags, level, sec, outcome);
  if (const std::unique_ptr<smdb_iterator> configured = configuredUser(p.userName, kUsmMethod)) {
    if (!srcAddressOk(transport, *configured)) {
      IncrementSnmpStat(snmpStats::IncomingBadCommunityNames);
      return fail(snmpStats::UnKwnSecUserName, outcome);
    }
    refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
    setupProfile(transport, *configured, env, p.userName, "usm");
    sec = new snmpSecProfile(octetsOf(p.engineId), asnIntObj<int, 2>(p.boots.asInt()),
                             asnIntObj<int, 2>(p.time.asInt()), octetsOf(p.userName), octetsOf(p.auth),
                             octetsOf(p.priv), flags, snmpSecurity::USM, level, env.get());
  } else {
    loadmod::genevent(&snmpevt_improperly_cfg_user);
    outcome = snmpStats::SilentEngineDrops;
    sec = new snmpSecProfile;
    sec->flags = 0;
  }

  std::unique_ptr<smdb_iterator> user;
  if (!checkUSM(*sec, user, outcome)) {
    sec->flags = 0;
    return;
  }
  // The message's own bits decide what is verified, whatever profile the
  // user gave.
  if ((flags & snmpMP::authNoPriv) && !authenticIncomingMsg(in, p.authAt, *user, p.auth)) {
    sec->flags = 0;
    return fail(snmpStats::AuthError, outcome);
  }
  if ((flags & snmpMP::authPriv) == snmpMP::authPriv && !decryptMsg(in, *user, p.priv)) {
    sec->flags = 0;
    return fail(snmpStats::DecryptErr, outcome);
  }
  sec->usmUser = std::move(user);
}

void snmpV3SecModel::ProcessMsg(snmpStats::Type& outcome, const snmpSecProfile* secProfile, asn1ostream& out,
                                snmpPdu* pdu, snmpContext* context) {
  CAIRN_ASSERT(secProfile);
  out << *secProfile;
  out.flags &= ~asn1ostream::privacyPending;
  std::unique_ptr<smdb_iterator> found;
  const smdb_iterator* user = secProfile->usmUser.get();
  if (!user) {
    found = findUser(*secProfile);
    user = found.get();
  }
  const bool authenticates = secProfile->flags & snmpMP::authNoPriv;
  const unsigned authAt = out.tellp();
  writeOctetString(out, nullptr, authenticates ? authParamsLength : 0);
  if ((secProfile->flags & snmpMP::authPriv) == snmpMP::authPriv) {
    out.flags |= asn1ostream::privacyPending;
    if (!encryptMsg(out, user, *pdu, out.tellp(), context)) return fail(snmpStats::DecryptErr, outcome);
  } else {
    writeOctetString(out, nullptr, 0);
    out.endSequence();
    out.endSecurityParams();
    // The row was found by this engine ID: it is the user's.
    writeScopedPdu(out, secProfile->engineId, context, *pdu);
  }
  out.endSequence();
  // A message too big for the stream is not sent: nothing to authenticate.
  if (authenticates && out.good() && !authenticOutgoingMsg(out, user, authAt)) fail(snmpStats::AuthError, outcome);
}

bool snmpV3SecModel::authenticIncomingMsg(const asn1istream& in, unsigned authParams, const smdb_iterator& user,
                                          const asnObj& received) {
  if (received.length() != authParamsLength) return false;
  const bool md5 = oidField(user.row(), kAuthProtocol) == usmHMACMD5AuthProtocol;
  HexString key = keyField(user.row(), kAuthKey);
  if (key.empty()) return false;
  unsigned char digest[authParamsLength];
  std::memcpy(digest, received.data(), authParamsLength);
  const bool right = md5 ? MD5AuthenticateMessage(in.base(), in.blen(), authParams, digest, key, true)
                         : SHAAuthenticateMessage(in.base(), in.blen(), authParams, digest, key, true);
  OPENSSL_cleanse(key.data(), key.size());
  return right;
}

bool snmpV3SecModel::authenticOutgoingMsg(asn1ostream& out, const smdb_iterator* user, unsigned authParams) {
  if (!user) return false;
  const Oid protocol = oidField(user->row(), kAuthProtocol);
  const bool md5 = protocol == usmHMACMD5AuthProtocol;
  if (!md5 && protocol != usmHMACSHAAuthProtocol) return false;
  HexString key = keyField(user->row(), kAuthKey);
  unsigned char digest[authParamsLength];
  const bool done = md5 ? MD5AuthenticateMessage(out.base(), out.tellp(), authParams, digest, key, false)
                        : SHAAuthenticateMessage(out.base(), out.tellp(), authParams, digest, key, false);
  OPENSSL_cleanse(key.data(), key.size());
  if (done) std::memcpy(out.base() + authParams + 2, digest, authParamsLength);
  return done;
}

bool snmpV3SecModel::decryptMsg(asn1istream& in, const smdb_iterator& user, const asnObj& received) {
  if (in.get() != STRING) return false;
  const uint32_t length = in.getLength();
  if (in.fail() || in.remaining() != length) return false;
  if (length == 0) return true;
  if (length % 8 || received.length() != saltLength || oidField(user.row(), kPrivProtocol) != usmDESPrivProtocol)
    return false;
  HexString key = keyField(user.row(), kPrivKey);
  std::vector<unsigned char> plain;
  const bool decrypted = desDecrypt(key, received.data(), in.base() + in.tellg(), length, plain);
  OPENSSL_cleanse(key.data(), key.size());
  uint32_t n = 0;
  unsigned octets = 0;
  const bool sequence =
      decrypted && plain[0] == 0x30 && definiteLength(plain.data() + 1, length - 1, n, octets) && n <= length;
  if (sequence) {
    // The header and the N bytes it announces; any padding beyond them stays
    // out of the buffer.
    const uint32_t keep = std::min(1 + octets + n, length);
    in.reset();
    in.rewrite(reinterpret_cast<const char*>(plain.data()), int(keep));
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return sequence && in.good();
}

bool snmpV3SecModel::encryptMsg(asn1ostream& out, const smdb_iterator* user, const snmpPdu& pdu, uint32_t position,
                                const snmpContext* context) {
  HexString key = user ? keyField(user->row(), kPrivKey) : HexString();
  if (key.size() < desKeyLength) return false;
  EngineView local;
  readEngineView(local);
  writeScopedPdu(out, local.engineId, context, pdu);
  std::vector<unsigned char> cipher;
  unsigned char salt[saltLength] = {};
  // A plaintext too big for the stream leaves it failed: the message is
  // not sent, and nothing is encrypted.
  bool done = out.good() && out.tellp() > position;
  if (done) {
    nextSalt(local.boots, salt);
    done = desEncrypt(key, salt, out.base() + position, out.tellp() - position, cipher);
  }
  OPENSSL_cleanse(key.data(), key.size());
  if (out.tellp() > position) OPENSSL_cleanse(out.base() + position, out.tellp() - position);
  if (!done) return !out.good();
  out.seek(position);
  writeOctetString(out, salt, saltLength);
  out.endSequence();
  out.endSecurityParams();
  writeOctetString(out, cipher.data(), unsigned(cipher.size()));
  return out.good();
}

}  // namespace cairn
