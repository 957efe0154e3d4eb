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
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "community_engine.h"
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

// The rows of the tests' tables: the communities and their users, none
// else; every write refused.
class RefusingOwner : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn_err get_imp() override {
    if (!named("snmpusers") || !row().haveField(0)) return CAIRN_NO_ENTRY;
    for (const Community& c : kCommunities) {
      if (row().toString(0, nullptr) != c.name) continue;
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
struct Engine : test::CommunityEngine {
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

}  // namespace

void set_up() {
  module::startup("cairn0");
  smdb_table::defaultMakeIterator = refusingOwner;
  engine = new Engine;
}

Outcome read_one(const uint8_t* data, size_t size) {
  const Datagram d(data, size);
  readLoop<asnObj>(d);
  readLoop<asnObjId>(d);
  messageOf(data, size);
  return inboundOf(d);
}

}  // namespace cairn::snmp_fuzz
