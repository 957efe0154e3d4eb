// The user-based model's messages over the agent's own tables beside the
// real broker: requests of net-snmp's own snmpget at each level,
// the checks of incoming parameters in their order, and answers written by
// the model and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp_events.h"
#include "security_fixture.h"
#include "v3_messages.h"

namespace cairn::test {
namespace {

using namespace snmp_test;
using namespace v3;
using SnmpUsm = SecurityTest;

// GetRequests for sysName.0 that `snmpget -v3 -e 0x80007ED903020000000001`
// sent as u0 (noAuthNoPriv), u1 (-a MD5 -A maplesyrup), u2 (-a SHA) and u3
// (-a SHA -x DES, both passwords maplesyrup): engine boots 0, time 0,
// reportable.
const char kNetSnmpU0[] =
    "3064020103301102045f3eb6c6020300ffe3040104020103041d301b040b80007ed9030200000000010201000201000402753004000400"
    "302d040b80007ed9030200000000010400a01c0204763af6eb020100020100300e300c06082b060102010105000500";
const char kNetSnmpU1[] =
    "3070020103301102042b492d90020300ffe304010502010304293027040b80007ed90302000000000102010002010004027531040cb4f9"
    "1b22e1c24d32182d12ef0400302d040b80007ed9030200000000010400a01c02042a8c841a020100020100300e300c06082b0601020101"
    "05000500";
const char kNetSnmpU2[] =
    "3070020103301102044ecb8a01020300ffe304010502010304293027040b80007ed90302000000000102010002010004027532040c4bc2"
    "eeb94061331cd236b6980400302d040b80007ed9030200000000010400a01c020471edfb5b020100020100300e300c06082b0601020101"
    "05000500";
const char kNetSnmpU3[] =
    "307b020103301102043e4af7ee020300ffe30401070201030431302f040b80007ed90302000000000102010002010004027533040c4da8"
    "c215378e5f0eb202377d0408000000010ec094e7043002c78409dbcbadd00f2a720645e0ec810440a1cdb60bb546f1f66abe35d88cf983"
    "55ad60dd22275ba8c2f5610b6092bc";
// u1's scoped PDU, in the clear.
const char kScopedPdu[] =
    "302d040b80007ed9030200000000010400a01c02042a8c841a020100020100300e300c06082b060102010105000500";

// The PDU's first binding as printed, or "".
std::string firstBinding(const snmpPdu& pdu) {
  auto en = pdu.varBinds.enumerate();
  return en.element() ? printed(*en.element()) : "";
}

// Built from pointer and length, so zero bytes, as in an engine ID, do not end the string.
std::string text(const asnObj& o) { return std::string(reinterpret_cast<const char*>(o.data()), o.length()); }

// What the model made of one incoming message.
struct Received {
  // False also when the flags are not exactly one byte. The model has then not run and outcome
  // keeps its initial noError, so a test must look at this field before it reads the outcome.
  bool framed = false;  // the global header read
  snmpStats::Type outcome = snmpStats::noError;
  // Can be set on a failure too: some refusals leave a profile whose flags are cleared, others
  // leave none.
  refp<snmpSecProfile> profile;
  std::vector<uint32_t> counted;  // the counters moved, in type order
  int misconfigured = 0;          // snmpevt_improperly_cfg_user events
  // On success, the scoped PDU read where the model left the stream.
  std::string contextEngineId, contextName;
  refp<snmpPdu> pdu;
};

// The global header of a message from message ID 77, its SEQUENCE left open.
void writeHeader(asn1ostream& out, uint8_t flags) {
  // The inner SEQUENCE is closed here, the outer one is not. answer() does not close it either, so
  // completing the message's length is left to the model's outbound ProcessMsg.
  out.beginSequence();
  out << _beginPrimitive(INTEGER) << 3;
  out.beginSequence();
  out << _beginPrimitive(INTEGER) << 77;
  out << _beginPrimitive(INTEGER) << 1400;
  // The flags are an OCTET STRING of one byte, not an INTEGER; receive() checks for that length
  // before it takes the byte.
  writeOctets(out, &flags, 1);
  // The security model number, 3 for USM; the 3 written first is the message version.
  out << _beginPrimitive(INTEGER) << 3;
  out.endSequence();
}

class SnmpUsmMessages : public SnmpUsm {
 protected:
  // The users of the captured requests, and "fenced", whose snmpusers row
  // admits 10.1.2.0/24 only.
  void withUsers(const std::function<void()>& body) {
    // An ASSERT leaves only this lambda, so when a user cannot be added the body does not run.
    withTables([&] {
      ASSERT_TRUE(addUsers(*agent, *tables));
      // A user takes two rows: one in usmUsers with the algorithms and keys, one in snmpusers with
      // the source it may use. This one has neither algorithm nor key, so it is a noAuthNoPriv
      // user and only its address can get it refused.
      tables->usmUsers.table->add({kEngine, "fenced", {}, {}, {}, {}});
      UserRow fenced{"fenced"};
      fenced.method = kUsmMethod;
      fenced.address = ip(10, 1, 2, 0);
      fenced.mask = ip(255, 255, 255, 0);
      ASSERT_TRUE(SecurityTables::addUser(fenced));
      body();
    });
  }

  // The message through the model's inbound path, from 127.0.0.1, in the
  // notification process (the agent counts its increments); the buffer is
  // exactly the datagram's size.
  Received receive(const Bytes& datagram) {
    Received r;
    std::vector<uint32_t> events;
    // The whole inbound path runs inside countedIn, which yields the counters it moved and fills
    // the list of events. A return within the lambda ends the reading only; the events are still
    // counted below.
    r.counted = countedIn(
        [&] {
          // Engine and model are new for each message, so these objects carry nothing over from
          // one datagram to the next.
          snmpEngine engine;
          snmpV3SecModel model(snmpSecurity::USM, engine);
          // With an allocation of exactly this size, a read past the datagram leaves the heap
          // block, where a memory checker can report it. A larger buffer would hide it.
          std::unique_ptr<unsigned char[]> bytes(new unsigned char[datagram.size()]);
          std::copy(datagram.begin(), datagram.end(), bytes.get());
          asn1istream in(bytes.get(), int(datagram.size()));
          asnObj version, id, max, flags, securityModel;
          in.readSequence();
          in >> version;
          in.readSequence();
          in >> id >> max >> flags >> securityModel;
          // Closes the header only. The stream now stands at the security parameters, which is
          // where ProcessMsg expects it.
          in.endSequence();
          // The length test also guards the read of flags.data()[0] below.
          r.framed = in.good() && flags.length() == 1;
          if (!r.framed) return;
          refp<snmpMsgProfile> msg = new snmpMsgProfile(3, id.word(0), max.word(0), flags.data()[0]);
          TestTransport from(ip(127, 0, 0, 1), 40000);
          model.ProcessMsg(in, from, r.outcome, r.profile, msg);
          // After a refusal the stream is not left at a scoped PDU, so nothing more is read from
          // it.
          if (r.outcome != snmpStats::noError) return;
          asnObj contextEngineId, contextName;
          // The same reads serve clear and encrypted messages: for authPriv the model has put the
          // decrypted scoped PDU in the stream's place. A plaintext left undecrypted would fail
          // here.
          in.readSequence();
          in >> contextEngineId >> contextName >> r.pdu;
          // Copied into strings, which outlive the buffer freed at the end of this lambda.
          r.contextEngineId = text(contextEngineId);
          r.contextName = text(contextName);
        },
        &events);
    r.misconfigured = int(std::count(events.begin(), events.end(), snmpevt_improperly_cfg_user.id));
    return r;
  }

  // The answer the model writes for `profile` in `context`: a Response of
  // request ID 4242 with sysName.0 = "box".
  Bytes answer(const refp<snmpSecProfile>& profile, const char* context, snmpStats::Type& outcome) {
    // An upper bound for the message; the buffer is cut to the bytes written once the model is
    // done.
    Bytes buffer(1500);
    inTrapProcess([&] {
      snmpEngine engine;
      snmpV3SecModel model(snmpSecurity::USM, engine);
      asn1ostream out(buffer.data(), unsigned(buffer.size()));
      // The header goes out before the model runs, so its flags come straight from the profile and
      // have to agree with the level the model then applies.
      writeHeader(out, profile->flags);
      const refp<snmpRRPdu> pdu = new snmpRRPdu(GET_RSP_MSG, 4242);
      const unsigned char box[] = {'b', 'o', 'x'};
      pdu->append(new snmpVarBind(asnObjId({1, 3, 6, 1, 2, 1, 1, 5, 0}), asnStrObj<unsigned char, 4>(box, 3)));
      const refp<snmpContext> ctx = new snmpContext(context);
      // The outbound overload, told apart from the inbound one by its arguments: the outcome comes
      // first, and the stream is written instead of read.
      model.ProcessMsg(outcome, profile.get(), out, pdu.get(), ctx.get());
      // A stream that failed yields an empty buffer, which callers can test for. The outcome has
      // to be checked apart from that.
      buffer.resize(out.good() ? out.tellp() : 0);
    });
    return buffer;
  }
};

TEST_F(SnmpUsmMessages, NetSnmpRequestsAtEachLevel) {
  withUsers([&] {
    struct Case {
      const char* user;
      const char* datagram;
      uint32_t level;
    };
    const Case cases[] = {{"u0", kNetSnmpU0, snmpSecProfile::noAuthNoPriv},
                          {"u1", kNetSnmpU1, snmpSecProfile::authNoPriv},
                          {"u2", kNetSnmpU2, snmpSecProfile::authNoPriv},
                          {"u3", kNetSnmpU3, snmpSecProfile::authPriv}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user);
      const Bytes datagram = bytesOf(c.datagram);
      const Received r = receive(datagram);
      ASSERT_TRUE(r.framed);
      EXPECT_EQ(r.outcome, snmpStats::noError);
      // A message that is accepted moves no counter at all.
      EXPECT_EQ(r.counted, std::vector<uint32_t>{});
      ASSERT_TRUE(r.profile);
      EXPECT_EQ(r.profile->Model(), snmpSecurity::USM);
      EXPECT_EQ(r.profile->Level(), c.level);
      EXPECT_EQ(text(r.profile->securityName), c.user);
      EXPECT_EQ(r.profile->boots.asInt(), 0);
      // Byte 20 of each captured datagram is its flags byte; on success the profile keeps it
      // unchanged, where a refusal clears it.
      EXPECT_EQ(r.profile->flags, datagram[20]);
      ASSERT_NE(r.profile->AppSecCookie(), nullptr);
      EXPECT_EQ(r.profile->AppSecCookie()->authMethod, "usm");
      // The scoped PDU, decrypted for u3.
      EXPECT_EQ(r.contextEngineId, std::string(kEngine.begin(), kEngine.end()));
      EXPECT_EQ(r.contextName, "");
      ASSERT_TRUE(r.pdu);
      EXPECT_EQ(r.pdu->type, GET_REQ_MSG);
      EXPECT_EQ(firstBinding(*r.pdu), ".1.3.6.1.2.1.1.5.0 = Null");
      // Without a digest a changed byte can go unnoticed, so the loop below is for the
      // authenticated users only.
      if (c.level == snmpSecProfile::noAuthNoPriv) continue;
      // One byte changed anywhere fails the message; in the message ID and
      // the scoped PDU (encrypted or not) it is a wrong digest.
      for (size_t i = 0; i < datagram.size(); ++i) {
        Bytes changed = datagram;
        changed[i] ^= 0x01;
        const Received bad = receive(changed);
        // Some changes break the global header itself, and the model then never sees the message.
        if (!bad.framed) continue;
        EXPECT_NE(bad.outcome, snmpStats::noError) << "byte " << i;
        // Bytes 9 to 12 are the message ID and the last 40 lie within the scoped PDU, so changing
        // them disturbs no earlier check. Elsewhere, as in the user name, another check may refuse
        // first, and any error will do. For u3 a wrong digest here, not a decryption error, shows
        // that the digest is verified before anything is decrypted.
        if ((i >= 9 && i < 13) || i >= datagram.size() - 40) {
          EXPECT_EQ(bad.outcome, snmpStats::AuthError) << "byte " << i;
        }
      }
    }
  });
}

TEST_F(SnmpUsmMessages, TheWrongKeysRefuseTheUser) {
  withUsers([&] {
    const Keys& k = keys();
    struct Case {
      const char* what;
      UsmUserRow row;
      const char* datagram;
      snmpStats::Type outcome;
    };
    // The first three fail at the digest: the key is wrong, missing, or 20 bytes where MD5 takes
    // 16. The last two keep the right authentication key, so the digest passes and the failure can
    // only come from the decryption.
    const Case cases[] = {
        {"another password's key", {kEngine, "u1", kMD5, {}, k.wrong, {}}, kNetSnmpU1, snmpStats::AuthError},
        {"no key", {kEngine, "u1", kMD5, {}, {}, {}}, kNetSnmpU1, snmpStats::AuthError},
        {"a SHA-1 key under MD5", {kEngine, "u2", kMD5, {}, k.sha, {}}, kNetSnmpU2, snmpStats::AuthError},
        {"another privacy key", {kEngine, "u3", kSHA, kDES, k.sha, k.wrong}, kNetSnmpU3, snmpStats::DecryptErr},
        {"a privacy key of 15 bytes",
         {kEngine, "u3", kSHA, kDES, k.sha, Bytes(k.sha.begin(), k.sha.begin() + 15)},
         kNetSnmpU3,
         snmpStats::DecryptErr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Adding a row for an engine and user already present replaces it. The row stays for the
      // cases after it, which is harmless as each case brings the complete row of the user it
      // tests.
      tables->usmUsers.table->add(c.row);
      const Received r = receive(bytesOf(c.datagram));
      EXPECT_EQ(r.outcome, c.outcome);
      // An outcome's value is also the number of its counter, so AuthError must move counter 9,
      // DecryptErr counter 8, and nothing else.
      EXPECT_EQ(r.counted, std::vector<uint32_t>{uint32_t(c.outcome)});
      ASSERT_TRUE(r.profile);
      // The refused message's profile no longer asks for authentication or privacy.
      EXPECT_EQ(r.profile->flags, 0);
    }
  });
}

TEST_F(SnmpUsmMessages, TheChecksOfIncomingParametersInOrder) {
  withUsers([&] {
    const Keys& k = keys();
    const Bytes salt = bytesOf("00 00 00 01 00 00 00 09");
    // A placeholder of the right length. Where a case names a signKey, build() puts the real
    // digest in its place; without one the zeros stay, and those cases are refused before the
    // digest is verified.
    const Bytes digest(12, 0);
    // Plaintexts: a whole scoped PDU, one that is not a SEQUENCE, one whose
    // length runs past the ciphertext.
    const Bytes plain = bytesOf(kScopedPdu);
    Bytes notSequence = plain;
    notSequence[0] = 0x04;
    const Bytes beyond = bytesOf("30 82 01 00 04 00 04 00 00 00 00 00 00 00 00 00");
    Bytes trailing = encrypted(plain, salt);
    // This byte follows the encrypted OCTET STRING and is covered by the digest, so the message
    // passes authentication and is refused only afterwards.
    trailing.push_back(0);
    // What a case expects of the profile: none at all, one with just the user name at
    // noAuthNoPriv, or one whose flags are 0. An accepted message is checked in a branch of its
    // own, so its entry here is not used.
    enum Profile { kNone, kNameOnly, kFlagsCleared };
    struct Case {
      const char* what;
      Message message;
      snmpStats::Type outcome;
      // The counters by number, in type order. Usually it is the outcome's own; a user refused for
      // its source moves two, 4 and 14, though there is one outcome.
      std::vector<uint32_t> counted;
      Profile profile;
      int misconfigured = 0;
    };
    // Each case passes the checks before the one it names: field lengths, flags against the
    // parameters present, engine ID, user, source, level, and last digest and decryption. In the
    // flags 1 is authentication, 2 privacy and 4 reportable, so 6 is privacy alone. The two level
    // cases are signed with a genuine key, so that only the level can be refused.
    const Case cases[] = {
        {"authentication parameters of 13 bytes",
         {.flags = {5}, .user = "u1", .auth = Bytes(13, 0)},
         snmpStats::InAsnParseErrs,
         {16},
         kNone},
        {"a user name of 33 bytes", {.user = std::string(33, 'u')}, snmpStats::InAsnParseErrs, {16}, kNone},
        {"an engine ID of 33 bytes", {.engine = Bytes(33, 0x80), .user = "u0"}, snmpStats::InAsnParseErrs, {16}, kNone},
        {"privacy parameters of 13 bytes",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = Bytes(13, 0)},
         snmpStats::InAsnParseErrs,
         {16},
         kNone},
        {"privacy without authentication", {.flags = {6}, .user = "u3", .priv = salt}, snmpStats::InvMsgs, {1}, kNone},
        {"authentication without a digest", {.flags = {5}, .user = "u1"}, snmpStats::InvMsgs, {1}, kNone},
        {"privacy without a salt", {.flags = {7}, .user = "u3", .auth = digest}, snmpStats::InvMsgs, {1}, kNone},
        {"discovery: an empty engine ID", {.engine = {}, .user = ""}, snmpStats::UnKwnEngId, {7}, kNameOnly},
        {"discovery: a foreign engine ID",
         {.engine = bytesOf("80 00 7E D9 04"), .user = "u0"},
         snmpStats::UnKwnEngId,
         {7},
         kNameOnly},
        {"an empty engine ID, not reportable",
         {.flags = {0}, .engine = {}, .user = "u0"},
         snmpStats::UnKwnUserName,
         {6},
         kFlagsCleared},
        {"no snmpusers user", {.user = "nobody"}, snmpStats::UnKwnUserName, {6}, kFlagsCleared, 1},
        {"the snmpusers user refuses the source", {.user = "fenced"}, snmpStats::UnKwnSecUserName, {4, 14}, kNone},
        {"an authPriv user sending authNoPriv",
         {.flags = {5}, .user = "u3", .auth = digest, .signKey = &k.sha},
         snmpStats::UnSupSecLvl,
         {3},
         kFlagsCleared},
        {"a noAuthNoPriv user sending authNoPriv",
         {.flags = {5}, .user = "u0", .auth = digest, .signKey = &k.md5},
         snmpStats::UnSupSecLvl,
         {3},
         kFlagsCleared},
        {"the right digest, encrypted",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = salt, .data = encrypted(plain, salt), .signKey = &k.sha},
         snmpStats::noError,
         {},
         kFlagsCleared},
        {"an encrypted PDU of 12 bytes",
         {.flags = {7},
          .user = "u3",
          .auth = digest,
          .priv = salt,
          .data = bytesOf("04 0C 00 01 02 03 04 05 06 07 08 09 0A 0B"),
          .signKey = &k.sha},
         snmpStats::DecryptErr,
         {8},
         kFlagsCleared},
        {"a salt of 7 bytes",
         {.flags = {7},
          .user = "u3",
          .auth = digest,
          .priv = Bytes(7, 0),
          .data = encrypted(plain, salt),
          .signKey = &k.sha},
         snmpStats::DecryptErr,
         {8},
         kFlagsCleared},
        {"a plaintext that is not a SEQUENCE",
         {.flags = {7},
          .user = "u3",
          .auth = digest,
          .priv = salt,
          .data = encrypted(notSequence, salt),
          .signKey = &k.sha},
         snmpStats::DecryptErr,
         {8},
         kFlagsCleared},
        {"a plaintext length beyond the ciphertext",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = salt, .data = encrypted(beyond, salt), .signKey = &k.sha},
         snmpStats::DecryptErr,
         {8},
         kFlagsCleared},
        {"a byte after the encrypted PDU",
         {.flags = {7}, .user = "u3", .auth = digest, .priv = salt, .data = trailing, .signKey = &k.sha},
         snmpStats::DecryptErr,
         {8},
         kFlagsCleared},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Received r = receive(build(c.message));
      ASSERT_TRUE(r.framed);
      EXPECT_EQ(r.outcome, c.outcome);
      EXPECT_EQ(r.counted, c.counted);
      EXPECT_EQ(r.misconfigured, c.misconfigured);
      if (c.profile == kNone) {
        EXPECT_FALSE(r.profile);
        continue;
      }
      ASSERT_TRUE(r.profile);
      if (c.outcome == snmpStats::noError) {
        // Success keeps the flags as sent, 7 here, the reportable bit included.
        EXPECT_EQ(r.profile->flags, c.message.flags[0]);
        ASSERT_TRUE(r.pdu);
        EXPECT_EQ(firstBinding(*r.pdu), ".1.3.6.1.2.1.1.5.0 = Null");
        continue;
      }
      EXPECT_EQ(r.profile->flags, 0);
      if (c.profile == kNameOnly) {
        // A discovery answer needs the name back, but no user was looked up: the level stays at
        // the lowest, and engine ID and cookie are empty.
        EXPECT_EQ(text(r.profile->securityName), c.message.user);
        EXPECT_EQ(r.profile->Level(), snmpSecProfile::noAuthNoPriv);
        EXPECT_EQ(r.profile->engineId.length(), 0u);
        EXPECT_EQ(r.profile->AppSecCookie(), nullptr);
      }
    }
  });
}

TEST_F(SnmpUsmMessages, AnswersReadBackAtEachLevel) {
  withUsers([&] {
    // A profile made by hand, with boots 1, time 0 and no request behind it. It carries no cached
    // user data, so the model has to take the keys from the usmUsers table, which the keyless rows
    // at the end of this test rely on.
    const auto profileOf = [](const char* user, uint8_t flags, uint32_t level) {
      const asnStrObj<unsigned char, 4> engine(kEngine.data(), unsigned(kEngine.size()));
      return refp<snmpSecProfile>(new snmpSecProfile(engine, asnIntObj<int, 2>(1), asnIntObj<int, 2>(0), octets(user),
                                                     {}, {}, flags, snmpSecurity::USM, level, nullptr));
    };
    const char* context = "vswitch=s1 vrouter=r1";
    struct Case {
      const char* user;
      uint8_t flags;
      uint32_t level;
    };
    const Case cases[] = {{"u0", 0, snmpSecProfile::noAuthNoPriv},
                          {"u1", 1, snmpSecProfile::authNoPriv},
                          {"u2", 1, snmpSecProfile::authNoPriv},
                          {"u3", 3, snmpSecProfile::authPriv}};
    // Filled only by the encrypted case; the check after the loop proves that the salt comparison
    // really ran.
    Bytes lastSalt;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.user);
      snmpStats::Type outcome = snmpStats::noError;
      const Bytes message = answer(profileOf(c.user, c.flags, c.level), context, outcome);
      EXPECT_EQ(outcome, snmpStats::noError);
      ASSERT_FALSE(message.empty());
      // Looks for the first ten characters, "vswitch=s1". They must be found in every message but
      // the encrypted one.
      const bool clear = std::search(message.begin(), message.end(), context, context + 10) != message.end();
      EXPECT_EQ(clear, c.flags != 3) << "the context name in the clear";
      const Received r = receive(message);
      ASSERT_TRUE(r.framed);
      EXPECT_EQ(r.outcome, snmpStats::noError);
      ASSERT_TRUE(r.profile);
      EXPECT_EQ(r.profile->Level(), c.level);
      EXPECT_EQ(r.contextEngineId, std::string(kEngine.begin(), kEngine.end()));
      EXPECT_EQ(r.contextName, context);
      ASSERT_TRUE(r.pdu);
      EXPECT_EQ(r.pdu->type, GET_RSP_MSG);
      EXPECT_EQ(static_cast<const snmpRRPdu&>(*r.pdu).requestId, 4242u);
      EXPECT_EQ(firstBinding(*r.pdu), ".1.3.6.1.2.1.1.5.0 = box");
      if (c.flags != 3) continue;
      // Salts: the engine's boots, then a counter that moves by one.
      const Bytes salt(r.profile->privParameters.data(), r.profile->privParameters.data() + 8);
      EXPECT_EQ(hex(Bytes(salt.begin(), salt.begin() + 4)), "00 00 00 01");
      // The same answer once more, through a new model. The salt still continues from the last
      // one, so the counter does not live in the model, and reading the first answer back in
      // between has used up none.
      const Bytes again = answer(profileOf(c.user, c.flags, c.level), context, outcome);
      const Received second = receive(again);
      ASSERT_TRUE(second.profile);
      const unsigned char* next = second.profile->privParameters.data();
      EXPECT_EQ(uint32_t(next[4] << 24 | next[5] << 16 | next[6] << 8 | next[7]),
                uint32_t(salt[4] << 24 | salt[5] << 16 | salt[6] << 8 | salt[7]) + 1);
      lastSalt = salt;
    }
    EXPECT_FALSE(lastSalt.empty());
    // Without keys the answer is not finished: no privacy key 8, no
    // authentication key 9.
    tables->usmUsers.table->add({kEngine, "u3", kSHA, kDES, keys().sha, {}});
    // The u3 row above keeps its authentication key and lacks only the privacy key, whereas this
    // one has no key, so each answer fails for one reason.
    tables->usmUsers.table->add({kEngine, "u2", kSHA, {}, {}, {}});
    for (const auto& [user, flags, level, expected] :
         {std::tuple{"u3", uint8_t(3), snmpSecProfile::authPriv, snmpStats::DecryptErr},
          std::tuple{"u2", uint8_t(1), snmpSecProfile::authNoPriv, snmpStats::AuthError}}) {
      // Starts as noError, so the error compared below must have been set by the model.
      snmpStats::Type outcome = snmpStats::noError;
      answer(profileOf(user, flags, level), context, outcome);
      EXPECT_EQ(outcome, expected) << user;
    }
  });
}

// The answer to a request is digested and encrypted with the keys of the
// usmUser row that verified the request (RFC 3414's cached security data),
// which it reads no more: the row changed meanwhile, without keys, changes
// nothing.
TEST_F(SnmpUsmMessages, AnAnswerUsesTheUserRowThatVerifiedItsRequest) {
  withUsers([&] {
    const struct {
      const char* datagram;
      // The two rows name the same algorithms and differ only in the keys. An answer that looked
      // the user up again would find the level unchanged but no key to use.
      UsmUserRow row, keyless;
    } cases[] = {
        {kNetSnmpU1, {kEngine, "u1", kMD5, {}, keys().md5, {}}, {kEngine, "u1", kMD5, {}, {}, {}}},
        {kNetSnmpU2, {kEngine, "u2", kSHA, {}, keys().sha, {}}, {kEngine, "u2", kSHA, {}, {}, {}}},
        {kNetSnmpU3, {kEngine, "u3", kSHA, kDES, keys().sha, keys().sha}, {kEngine, "u3", kSHA, kDES, {}, {}}},
    };
    UsmUserOwner& owner = *tables->usmUsers.table;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.row.name);
      const Received request = receive(bytesOf(c.datagram));
      ASSERT_EQ(request.outcome, snmpStats::noError);
      // Must come after the request has been verified and before the answer is written; the keys
      // are then to be had only from the request's profile.
      owner.add(c.keyless);
      // The owner counts the reads made of it. Comparing the count shows that the row was not even
      // consulted, which a good outcome alone would not.
      const int before = owner.requests;
      snmpStats::Type outcome = snmpStats::noError;
      const Bytes message = answer(request.profile, "", outcome);
      EXPECT_EQ(outcome, snmpStats::noError);
      EXPECT_EQ(owner.requests, before) << "the answer read the user";
      // The keys go back because receive() verifies the answer against the table; with the keyless
      // row it would end in AuthError.
      owner.add(c.row);
      const Received r = receive(message);
      EXPECT_EQ(r.outcome, snmpStats::noError);
      ASSERT_TRUE(r.pdu);
      EXPECT_EQ(r.pdu->type, GET_RSP_MSG);
      EXPECT_EQ(firstBinding(*r.pdu), ".1.3.6.1.2.1.1.5.0 = box");
    }
  });
}

TEST_F(SnmpUsmMessages, NoKeyOrPasswordIsRaisedInAnEvent) {
  withUsers([&] {
    for (const char* datagram : {kNetSnmpU0, kNetSnmpU1, kNetSnmpU2, kNetSnmpU3}) receive(bytesOf(datagram));
    // An unknown user raises the improperly configured user event, so there is at least one event
    // to search and the loop below cannot pass on an empty list.
    receive(build({.user = "nobody"}));
    EXPECT_FALSE(seenEvents.empty());
    const Keys& k = keys();
    for (const SeenEvent& e : seenEvents) {
      for (const Bytes* key : {&k.md5, &k.sha}) {
        std::string digits = hex(*key);
        digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
        std::string lower = digits;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Each key is sought as raw bytes, as spaced hex, as hex without spaces and as that in
        // lower case, since an event could print it in any of these forms.
        for (const std::string& form : {std::string(key->begin(), key->end()), hex(*key), digits, lower})
          EXPECT_EQ(e.args.find(form), std::string::npos) << std::hex << e.id;
      }
      EXPECT_EQ(e.args.find(kPassword), std::string::npos) << std::hex << e.id;
      EXPECT_EQ(e.text.find(kPassword), std::string::npos) << std::hex << e.id;
    }
  });
}

}  // namespace
}  // namespace cairn::test
