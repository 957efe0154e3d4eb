// libFuzzer over the SNMP engine's decoders. Each input is one datagram,
// copied into a heap array of exactly its size (AddressSanitizer catches a
// read one byte past it) and read by:
//   - the value decoder over a loop of items, each value printed;
//   - the identifier decoder over a loop of items;
//   - the v1/v2c message envelope (SEQUENCE, version, community) and the PDU
//     decoder; a PDU that decoded is printed, logged and written again, and
//     every binding's name goes through the key maps of the tests' MIB
//     unit and both look-ups of the MIB tree, and every binding through
//     the SET of the MIB groups' test tables (TestSet, CommitSet and
//     CommitRow, against an owner that refuses every write);
//   - the engine's inbound processing of SNMPv1 and SNMPv2c messages (the
//     version's model and the community security model, over tables that
//     hold one community, "public", and its user), and, for a message it
//     accepts, its own PDU written back as the answer.
// Build with the fuzz preset and run by hand, seeded with the golden
// encodings and net-snmp's datagrams (seeds/, kept as hex text):
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4
//   build/fuzz/cairn/snmp/snmp_fuzz -max_total_time=600 corpus build/fuzz/cairn/snmp/seeds
//
// What the decoders log needs a kernel, so every input is read inside a
// process of one kernel that runs for the whole session on a thread of its
// own; the fuzzer's thread hands it the inputs one at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>

#include "cairn/snmp/asn1/asn1stream.h"
#include "cairn/snmp/asn1/asnobj.h"
#include "cairn/snmp/asn1/pdu_codec.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/msgprocessing/mp_community.h"
#include "cairn/snmp/security/community.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/fuzz_kernel.h"
#include "group_mib.h"
#include "snmp_test_message.h"
#include "test_mib.h"
#include "test_transport.h"

namespace {

// A stream over a copy of the datagram that is exactly its size.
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
  cairn::asn1istream is(d.bytes.get(), d.length);
  std::ostringstream printed;
  while (is.good() && !is.atEnd()) {
    V item;
    is >> item;
    printed << item;
  }
}

// A requested name through the key map of every test table and the tree.
void namesOf(const cairn::asnObjId& requested) {
  using namespace cairn;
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

// The rows of the tests' tables: the community "public" from anywhere and
// its user; none else, and every write refused.
class RefusingOwner : public cairn::smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn::cairn_err get_imp() override {
    if (named("snmpusers") && row().haveField(0) && row().toString(0, nullptr) == "public") {
      row().fromString(2, "systemAdmin");
      return cairn::CAIRN_SUCCESS;
    }
    return cairn::CAIRN_NO_ENTRY;
  }
  cairn::cairn_err next_imp() override {
    if (!named("snmpCommunity") || row().haveField(0)) return cairn::CAIRN_NO_ENTRY;
    row().fromString(0, "1");
    row().fromString(1, "public");
    return cairn::CAIRN_SUCCESS;
  }
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }
  bool named(const char* name) const { return std::strcmp(table().getName(), name) == 0; }
};

cairn::smdb_iterator* refusingOwner(cairn::cairn_env* env, cairn::smdb_table& table) {
  return new RefusingOwner(table, env);
}

// Each binding as one variable of a SET of every group of the tests'
// tables, as the resolver drives it.
void setOf(cairn::snmpPdu& pdu) {
  using namespace cairn;
  using namespace cairn::test;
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
  using namespace cairn;
  const snmp_test::Envelope e = snmp_test::readEnvelope(snmp_test::Bytes(data, data + size));
  if (!e.pdu || e.state & asn1_stream_state::badbit) return;
  std::ostringstream printed;
  printed << *e.pdu;
  log_pdu(7, *e.pdu);
  snmp_test::writeEnvelope(e.version, e.community, *e.pdu);
  for (auto en = e.pdu->varBinds.enumerate(); en.element(); en.next()) namesOf(en.element()->name);
  setOf(*e.pdu);
}

// The engine of the session: both community models and both message
// models.
struct Engine {
  cairn::snmpEngine engine;
  cairn::snmpCommunitySecModel v1Security{cairn::snmpSecurity::SNMPv1, engine};
  cairn::snmpCommunitySecModel v2cSecurity{cairn::snmpSecurity::SNMPv2c, engine};
  cairn::snmpMPv1 v1{engine};
  cairn::snmpMPv2c v2c{engine};
  Engine() {
    engine.security.Register(cairn::snmpSecurity::SNMPv1, &v1Security);
    engine.security.Register(cairn::snmpSecurity::SNMPv2c, &v2cSecurity);
    engine.mp.Register(cairn::snmpMP::snmpV1, &v1);
    engine.mp.Register(cairn::snmpMP::snmpV2c, &v2c);
  }
};
Engine* engine = nullptr;

// The message read as the engine reads it, and answered with its own PDU.
void inboundOf(const Datagram& d) {
  using namespace cairn;
  asn1istream is(d.bytes.get(), d.length);
  is.readSequence();
  asnObj version;
  is >> version;
  if (!is.good() || version.type() != INTEGER) return;
  test::TestTransport from(0x0A000001, 1161);
  snmpMPModel* model = engine->engine.mp.GetModel(version.word(0));
  snmpStats::Type outcome = snmpStats::noError;
  refp<snmpMsgProfile> msg;
  refp<snmpSecProfile> sec;
  refp<snmpContext> context;
  refp<snmpPdu> pdu;
  model->Process(from, is, outcome, msg, sec, context, pdu);
  if (outcome != snmpStats::noError) return;
  unsigned char answer[1450];
  asn1ostream out(answer, sizeof answer);
  model->Process(outcome, msg.get(), sec.get(), context.get(), pdu.get(), pdu.get(), out);
}

void takeOne(const uint8_t* data, size_t size) {
  const Datagram d(data, size);
  readLoop<cairn::asnObj>(d);
  readLoop<cairn::asnObjId>(d);
  messageOf(data, size);
  inboundOf(d);
}

}  // namespace

// Once, in the kernel's process: the tables' rows laid out as a load
// module's start-up lays them out, and the groups' rows from the refusing
// owner.
void setUp() {
  cairn::module::startup("cairn0");
  cairn::smdb_table::defaultMakeIterator = refusingOwner;
  engine = new Engine;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, takeOne);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
