#include "datagrams.h"

#include <array>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/applications.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "cairn/types/hexstring.h"
#include "group_mib.h"
#include "snmp_test_message.h"
#include "test_mib.h"
#include "test_transport.h"

namespace cairn::snmp_fuzz {

namespace {

// A copy of the datagram that is exactly its size.
struct Datagram {
  Datagram(const uint8_t* data, size_t size) : bytes(new unsigned char[size ? size : 1]), length(int(size)) {
    if (size) std::memcpy(bytes.get(), data, size);
  }
  std::unique_ptr<unsigned char[]> bytes;
  int length;
};

// Reads items of type V from the datagram until the stream fails or ends,
// printing each.
template <class V>
void readLoop(const Datagram& d) {
  asn1istream is(d.bytes.get(), d.length);
  std::ostringstream printed;
  while (is.good() && !is.atEnd()) {
    V item;
    is >> item;
    printed << item;
  }
}

// A requested name through the key map of every test table and the tree.
void namesOf(const asnObjId& requested) {
  for (const snmpGroupProperties* p :
       {&test::snmp_testIntIpEntryProp, &test::snmp_testStringEntryProp, &test::snmp_testImpliedEntryProp}) {
    asnObjId name(requested);
    tableOidManip keys(p, &name);
    keys.seek(p->oidLength + 1, tableOidManip::Read);
    keys.ParseKeys();
    for (int i = 0; i < p->keyCount; ++i) keys.takeKey();
  }
  MIB->lookup(requested, 1);
  MIB->lookup(requested, 0);
}

// The communities of "snmpCommunity", by their index (the table's key), in
// key order; each has the user of its name in "snmpusers".
struct Community {
  const char* index;
  const char* name;
};
constexpr std::array<Community, 2> kCommunities = {{{"1", "public"}, {"2", "t"}}};

// The user-based model's users, of net-snmp's requests in the seeds: their
// protocols and the localized keys of "maplesyrup" for the engine ID.
struct UsmUser {
  const char* name;
  const char* auth;
  const char* priv;
  const char* authKey;
  const char* privKey;
};
constexpr char kEngineId[] = "0x80007ed903020000000001";
constexpr char kMD5Key[] = "0x766e54ceefb62b7d46b50af4b41f69ac";
constexpr char kSHAKey[] = "0x17abd5659e610507b0ce3f7f0a6ab556773f6721";
constexpr std::array<UsmUser, 4> kUsmUsers = {
    {{"u0", "1.3.6.1.6.3.10.1.1.1", "1.3.6.1.6.3.10.1.2.1", "", ""},
     {"u1", "1.3.6.1.6.3.10.1.1.2", "1.3.6.1.6.3.10.1.2.1", kMD5Key, ""},
     {"u2", "1.3.6.1.6.3.10.1.1.3", "1.3.6.1.6.3.10.1.2.1", kSHAKey, ""},
     {"u3", "1.3.6.1.6.3.10.1.1.3", "1.3.6.1.6.3.10.1.2.2", kSHAKey, kSHAKey}}};

// The rows of the agent's tables: the communities and their users, the
// engine's configuration and boots (the bases of its view engineGroup with
// the system group) and the user-based model's users, as the agent shows
// them, none else; every write refused.
class RefusingOwner : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn_err get_imp() override {
    if (named("engineConf"))
      return row().fromString(0, kEngineId) && row().fromString(1, "0") ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
    if (named("engineBoots")) return row().fromString(0, "0") ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
    if (named("system")) return CAIRN_SUCCESS;
    if (named("usmUser")) return usmUser();
    if (!named("snmpusers") || !row().haveField(0)) return CAIRN_NO_ENTRY;
    const std::string name = row().toString(0, nullptr);
    for (const Community& c : kCommunities) {
      if (name != c.name) continue;
      row().fromString(2, "systemAdmin");
      return CAIRN_SUCCESS;
    }
    for (const UsmUser& u : kUsmUsers) {
      if (name != u.name) continue;
      row().fromString(2, "systemAdmin");
      return CAIRN_SUCCESS;
    }
    return CAIRN_NO_ENTRY;
  }
  // The first community whose index is after the row's key: a first step
  // comes with the key's least value, not without a key.
  cairn_err next_imp() override {
    if (!named("snmpCommunity")) return CAIRN_NO_ENTRY;
    const std::string after = row().haveField(0) ? row().toString(0, nullptr) : std::string();
    for (const Community& c : kCommunities) {
      if (c.index <= after) continue;
      row().fromString(0, c.index);
      row().fromString(1, c.name);
      return CAIRN_SUCCESS;
    }
    return CAIRN_NO_ENTRY;
  }
  cairn_err create_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err modify_imp() override { return CAIRN_CMD_FAILED; }
  cairn_err remove_imp() override { return CAIRN_CMD_FAILED; }

 private:
  bool named(const char* name) const { return std::strcmp(table().getName(), name) == 0; }
  cairn_err usmUser() {
    HexString engine;
    engine.parse(kEngineId);
    if (!row().haveField(0) || !row().haveField(1) ||
        static_cast<const std::vector<unsigned char>&>(*static_cast<const HexString*>(row().value(0))) != engine)
      return CAIRN_NO_ENTRY;
    const std::string name = row().toString(1, nullptr);
    for (const UsmUser& u : kUsmUsers) {
      if (name != u.name) continue;
      row().fromString(2, u.name);
      row().fromString(4, u.auth);
      row().fromString(7, u.priv);
      row().fromString(11, "permanent");
      if (*u.authKey) row().fromString(12, u.authKey);
      if (*u.privKey) row().fromString(13, u.privKey);
      return CAIRN_SUCCESS;
    }
    return CAIRN_NO_ENTRY;
  }
};

smdb_iterator* refusingOwner(cairn_env* env, smdb_table& table) { return new RefusingOwner(table, env); }

// Each binding as one variable of a SET of every group of the tests'
// tables, as the resolver drives it.
void setOf(snmpPdu& pdu) {
  using namespace test;
  snmpVariableGroup scalars(&snmp_groupScalarsProp, nullptr);
  snmpTableGroup intIp(&snmp_groupIntIpProp, nullptr), named(&snmp_groupNamedProp, nullptr);
  snmpRowCreationTableGroup rowStatus(&snmp_groupRowStatusProp, nullptr, &groupRowStatusCreateList);
  snmpRowCreationTableGroup entryStatus(&snmp_groupEntryStatusProp, nullptr, &groupEntryStatusCreateList);
  for (snmpGroup* g : std::initializer_list<snmpGroup*>{&scalars, &intIp, &named, &rowStatus, &entryStatus}) {
    for (auto en = pdu.varBinds.enumerate(); en.element(); en.next()) {
      snmpVarBind& b = *en.element();
      if (g->TestSet(b.name, b.value, nullptr) == 0 && g->CommitSet(b.name, b.value) == 0) g->CommitRow(b.name);
    }
  }
}

// The message's PDU, printed, logged and written again into a message
// buffer; a failed decoding's PDU goes with its handle.
void messageOf(const uint8_t* data, size_t size) {
  const snmp_test::Envelope e = snmp_test::readEnvelope(snmp_test::Bytes(data, data + size));
  if (!e.pdu || e.state & asn1_stream_state::badbit) return;
  std::ostringstream printed;
  printed << *e.pdu;
  log_pdu(7, *e.pdu);
  snmp_test::writeEnvelope(e.version, e.community, *e.pdu);
  for (auto en = e.pdu->varBinds.enumerate(); en.element(); en.next()) namesOf(en.element()->name);
  setOf(*e.pdu);
}

// The peer of every datagram: keeps what the engine sends it.
class Peer : public test::TestTransport {
 public:
  Peer() : TestTransport(0x0A000001, 1161) {}
  int32_t SendTo(const unsigned char* bytes, uint32_t length) override {
    sent.assign(bytes, bytes + length);
    return int32_t(length);
  }
  std::vector<uint8_t> sent;
};

int notified = 0;

void heard(int, int, snmpPdu*, const void*) { ++notified; }

// The engine of the session, with the applications of every PDU type a peer
// sends.
struct Engine {
  TrapEngine engine;
  snmpAppRequestHandler responder{engine};
  snmpAppTrapHandler traps{engine};
  snmpAppResponseHandler responses{engine};
  Engine() {
    for (unsigned char type : {GET_REQ_MSG, GETNEXT_REQ_MSG, GETBULK_REQ_MSG, SET_REQ_MSG})
      engine.app.Register(type, &responder);
    for (unsigned char type : {TRP_REQ_MSG, TRP2_REQ_MSG}) engine.app.Register(type, &traps);
    engine.app.Register(GET_RSP_MSG, &responses);
    for (const Community& c : kCommunities) traps.RegisterCallOut(c.name, unsigned(std::strlen(c.name)), heard);
  }
};
Engine* engine = nullptr;

// The message read as the engine reads it and handed to the application of
// its type.
Outcome inboundOf(const Datagram& d) {
  Outcome seen;
  asn1istream is(d.bytes.get(), d.length);
  is.readSequence();
  asnObj version;
  is >> version;
  if (!is.good() || version.type() != INTEGER) return seen;
  Peer from;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> pdu;
  engine->engine.mp.GetModel(version.word(0))->Process(from, is, seen.outcome, msg, sec, context, pdu);
  if (seen.outcome != snmpStats::noError) return seen;
  seen.accepted = true;
  notified = 0;
  engine->engine.app.Get(context->engineId, pdu->type)
      ->Process(seen.outcome, msg.get(), sec.get(), context.get(), pdu.get(), from);
  seen.answer = std::move(from.sent);
  seen.notified = notified;
  return seen;
}

// The datagram through the engine's packet flow; what it sent back.
std::vector<uint8_t> flowOf(const Datagram& d) {
  Peer from;
  asn1istream is(d.bytes.get(), d.length);
  engine->engine.inPktHandler(from, is);
  return std::move(from.sent);
}

}  // namespace

void set_up() {
  module::startup("cairn0");
  smdb_table::defaultMakeIterator = refusingOwner;
  delete engine;  // a second session replaces the first
  engine = new Engine;
}

Outcome read_one(const uint8_t* data, size_t size) {
  const Datagram d(data, size);
  readLoop<asnObj>(d);
  readLoop<asnObjId>(d);
  messageOf(data, size);
  Outcome seen = inboundOf(d);
  // The models rewrite a decrypted PDU over the datagram: a fresh copy.
  seen.flowed = flowOf(Datagram(data, size));
  return seen;
}

}  // namespace cairn::snmp_fuzz
