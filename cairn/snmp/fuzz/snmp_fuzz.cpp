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
//     CommitRow, against an owner that refuses every write).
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
#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/snmpgroup/groups.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "cairn/snmp/snmpgroup/oid_manip.h"
#include "cairn/smdb/smdb_table.h"
#include "ose/fuzz_kernel.h"
#include "snmp_test_message.h"
#include "group_mib.h"
#include "test_mib.h"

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

// The rows of the groups' tables: none, and every write refused.
class RefusingOwner : public cairn::smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

 protected:
  cairn::cairn_err get_imp() override { return cairn::CAIRN_NO_ENTRY; }
  cairn::cairn_err next_imp() override { return cairn::CAIRN_NO_ENTRY; }
  cairn::cairn_err create_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err modify_imp() override { return cairn::CAIRN_CMD_FAILED; }
  cairn::cairn_err remove_imp() override { return cairn::CAIRN_CMD_FAILED; }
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

void takeOne(const uint8_t* data, size_t size) {
  const Datagram d(data, size);
  readLoop<cairn::asnObj>(d);
  readLoop<cairn::asnObjId>(d);
  messageOf(data, size);
}

}  // namespace

// Once, in the kernel's process: the tables' rows laid out as a load
// module's start-up lays them out, and the groups' rows from the refusing
// owner.
void setUp() {
  cairn::module::startup("cairn0");
  cairn::smdb_table::defaultMakeIterator = refusingOwner;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(setUp, takeOne);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
