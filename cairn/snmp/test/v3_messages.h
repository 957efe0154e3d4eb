// SNMPv3 messages for the engine's tests, laid out as a sender lays them
// out: the engine ID they are for, the keys of the tests' users, and a
// builder of whole messages with an optional digest and DES privacy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/types/hexstring.h"
#include "cairn/util/cryptoutil.h"
#include "agent_stand_in.h"
#include "cairn/snmp/security/agent_services.h"
#include "security_tables.h"
#include "snmp_test_text.h"

namespace cairn::test::v3 {

using snmp_test::Bytes;
using snmp_test::bytesOf;

// The engine ID every message here is for: the enterprise prefix, then a MAC.
inline const Bytes kEngine = bytesOf("80 00 7E D9 03 02 00 00 00 00 01");
inline constexpr char kPassword[] = "maplesyrup";

// The protocols of usmUser rows.
inline const std::vector<uint32_t> kMD5 = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
inline const std::vector<uint32_t> kSHA = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
inline const std::vector<uint32_t> kDES = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};

inline Bytes localized(const std::string& password, bool sha) {
  Bytes key(sha ? 20 : 16);
  const auto* text = reinterpret_cast<const unsigned char*>(password.data());
  const bool made = sha ? CryptoUtil::password2SHA(text, unsigned(password.size()), key.data(), kEngine)
                        : CryptoUtil::password2MD5(text, unsigned(password.size()), key.data(), kEngine);
  EXPECT_TRUE(made);
  return key;
}

// The keys of kPassword for kEngine, and an MD5 key of another password.
// Each conversion takes most of a second: made once for the program.
struct Keys {
  Bytes md5 = localized(kPassword, false), sha = localized(kPassword, true), wrong = localized("maplesirup", false);
};
inline const Keys& keys() {
  static const Keys k;
  return k;
}

// The engine (boots 1, time 0) and the users u0 (noAuthNoPriv), u1 (MD5),
// u2 (SHA-1) and u3 (SHA-1 and DES) under the keys of `password`
// (kPassword's are made once), each with its snmpusers row (method usm) of
// `vrouter`. False when a row was refused.
inline bool addUsers(AgentStandIn& agent, SecurityTables& tables, const std::string& vrouter = kSharedVRouter,
                     const std::string& password = kPassword) {
  agent.setEngine(kEngine, 1, 0);
  const Keys& k = password == kPassword ? keys() : Keys{localized(password, false), localized(password, true), {}};
  for (const UsmUserRow& u : std::initializer_list<UsmUserRow>{{kEngine, "u0", {}, {}, {}, {}},
                                                               {kEngine, "u1", kMD5, {}, k.md5, {}},
                                                               {kEngine, "u2", kSHA, {}, k.sha, {}},
                                                               {kEngine, "u3", kSHA, kDES, k.sha, k.sha}}) {
    tables.usmUsers.table->add(u);
    UserRow user{u.name};
    user.method = kUsmMethod;
    user.vrouter = vrouter;
    if (!SecurityTables::addUser(user)) return false;
  }
  return true;
}

// A GetRequest (or another type) of request ID 5 for sysName.0.
inline Bytes pduOf(uint8_t type) {
  Bytes pdu = bytesOf("19 02 01 05 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 05 00 05 00");
  pdu.insert(pdu.begin(), type);
  return pdu;
}

// SEQUENCE { contextEngineID, contextName, pdu } (short lengths only).
inline Bytes scopedPdu(const Bytes& engine, const std::string& context, const Bytes& pdu) {
  std::string body(1, '\x04');
  body += char(engine.size());
  body.append(engine.begin(), engine.end());
  body += '\x04';
  body += char(context.size());
  body += context;
  body.append(pdu.begin(), pdu.end());
  std::string scoped(1, '\x30');
  if (body.size() > 127) scoped += '\x81';
  scoped += char(body.size());
  scoped += body;
  return Bytes(scoped.begin(), scoped.end());
}

// A whole message; `signKey` (16 bytes MD5, 20 SHA-1) fills the digest.
// An absent msgID or security model is written as an empty INTEGER.
struct Message {
  Bytes flags = {4};
  std::optional<int> msgId = 77;
  int maxSize = 1400;
  std::optional<int> model = 3;
  Bytes engine = kEngine;
  int boots = 1, time = 0;
  std::string user = {};
  Bytes auth = {}, priv = {};
  Bytes data = scopedPdu(kEngine, "", pduOf(0xA0));
  const Bytes* signKey = nullptr;
};

inline void writeOctets(asn1ostream& out, const uint8_t* data, size_t n) {
  out << _beginPrimitive(STRING) << _Len(unsigned(n));
  out.write(data, n);
}

inline void writeInteger(asn1ostream& out, std::optional<int> value) {
  out << _beginPrimitive(INTEGER);
  if (value) {
    out << *value;
  } else {
    out << _Len(0);
  }
}

inline Bytes build(const Message& m) {
  Bytes buffer(1500);
  asn1ostream out(buffer.data(), unsigned(buffer.size()));
  out.beginSequence();
  writeInteger(out, 3);
  out.beginSequence();
  writeInteger(out, m.msgId);
  writeInteger(out, m.maxSize);
  writeOctets(out, m.flags.data(), m.flags.size());
  writeInteger(out, m.model);
  out.endSequence();
  out.beginSecurityParams();
  out.beginSequence();
  writeOctets(out, m.engine.data(), m.engine.size());
  writeInteger(out, m.boots);
  writeInteger(out, m.time);
  writeOctets(out, reinterpret_cast<const uint8_t*>(m.user.data()), m.user.size());
  const unsigned authAt = out.tellp();
  writeOctets(out, m.auth.data(), m.auth.size());
  writeOctets(out, m.priv.data(), m.priv.size());
  out.endSequence();
  out.endSecurityParams();
  out.write(m.data.data(), m.data.size());
  out.endSequence();
  EXPECT_TRUE(out.good());
  buffer.resize(out.tellp());
  if (m.signKey) {
    unsigned char digest[12];
    const HexString key(m.signKey->data(), unsigned(m.signKey->size()));
    const bool made = m.signKey->size() == 16 ? snmpV3SecModel::MD5AuthenticateMessage(
                                                    buffer.data(), unsigned(buffer.size()), authAt, digest, key, false)
                                              : snmpV3SecModel::SHAAuthenticateMessage(
                                                    buffer.data(), unsigned(buffer.size()), authAt, digest, key, false);
    EXPECT_TRUE(made);
    std::copy(digest, digest + 12, buffer.begin() + authAt + 2);
  }
  return buffer;
}

// `plain` encrypted under the SHA-1 key of kPassword with `salt`, as an
// OCTET STRING.
inline Bytes encrypted(const Bytes& plain, const Bytes& salt) {
  std::vector<unsigned char> cipher;
  EXPECT_TRUE(snmpV3SecModel::desEncrypt(HexString(keys().sha.data(), 20), salt.data(), plain.data(),
                                         unsigned(plain.size()), cipher));
  Bytes data(2 + cipher.size());
  data[0] = 0x04;
  data[1] = uint8_t(cipher.size());
  std::copy(cipher.begin(), cipher.end(), data.begin() + 2);
  return data;
}

}  // namespace cairn::test::v3
