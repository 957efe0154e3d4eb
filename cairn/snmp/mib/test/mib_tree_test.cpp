// The MIB tree: the empty registry, the order and the two look-ups, the
// registration checks that guard generated data, and the object-resource
// table. This program registers no MIB unit: its registry starts empty.

#include "cairn/snmp/mib/mib.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cairn/system/sysuptime.h"
#include "snmp_test_text.h"

namespace cairn {
namespace {

using namespace snmp_test;

const snmpGroupProperties kScalar{};

std::string found(const mibObject* o) { return o ? printed(o->key) : "nothing"; }

TEST(SnmpMibTree, AnEmptyRegistryResolvesNothing) {
  ASSERT_EQ(MIB, nullptr) << "no unit registered anything";
  EXPECT_EQ(Mib::ResolveContext(""), nullptr);
  EXPECT_EQ(Mib::ResolveContext(asnStrObj<unsigned char, 4>()), nullptr);
  const MibTree empty;
  EXPECT_EQ(empty.lookup(asnObjId{1, 3, 6}, 1), nullptr);
  EXPECT_EQ(empty.lookup(asnObjId{1, 3, 6}, 0), nullptr);
}

TEST(SnmpMibTree, ExactAndNextLookUps) {
  MibTree tree;
  for (const asnObjId& id : {asnObjId{1, 3, 6, 1, 2, 1, 1, 1, 0}, asnObjId{1, 3, 6, 1, 2, 1, 1, 2, 0},
                             asnObjId{1, 3, 6, 1, 2, 1, 2, 2, 1}, asnObjId{1, 3, 6, 1, 2, 1, 4, 1, 0}})
    tree.Insert(new mibObject(id, nullptr, &kScalar, nullptr));
  tree.Insert(nullptr);
  struct Case {
    asnObjId key;
    int exact;
    const char* expected;
  };
  const Case cases[] = {
      {{1, 3, 6, 1, 2, 1, 1, 1}, 1, "nothing"},  // a scalar without its .0
      {{1, 3, 6, 1, 2, 1, 1, 1, 0}, 1, ".1.3.6.1.2.1.1.1.0"},
      {{1, 3, 6, 1, 2, 1, 1, 1, 0, 5}, 1, ".1.3.6.1.2.1.1.1.0"},     // below the registration
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, 1, ".1.3.6.1.2.1.2.2.1"},  // a table's instance
      {{1, 3, 6, 1, 2, 1, 3}, 1, "nothing"},
      {{1, 3, 6, 1, 2, 1, 1, 1, 0}, 0, ".1.3.6.1.2.1.1.2.0"},
      {{1, 3, 6, 1, 2, 1, 1}, 0, ".1.3.6.1.2.1.1.1.0"},              // an extension is greater
      {{1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 7}, 0, ".1.3.6.1.2.1.4.1.0"},  // from inside a table: past it
      {{1, 3, 6, 1, 2, 1, 4, 1, 0}, 0, "nothing"},
      {{}, 0, ".1.3.6.1.2.1.1.1.0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(found(tree.lookup(c.key, c.exact)), c.expected) << printed(c.key) << " exact " << c.exact;

  // In-order walk: lexicographic.
  std::vector<std::string> keys;
  for (auto en = Enumerator<mibObject>(tree.getEnumerator()); en.element(); en.next())
    keys.push_back(printed(en.element()->key));
  EXPECT_EQ(keys, (std::vector<std::string>{".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0", ".1.3.6.1.2.1.2.2.1",
                                            ".1.3.6.1.2.1.4.1.0"}));

  // The identifier is copied without its spare capacity.
  const unsigned ids[3] = {1, 3, 9};
  const mibObject roomy(asnObjId(16, ids, 3), nullptr, &kScalar, nullptr);
  EXPECT_EQ(roomy.key.capacity(), 3u);
}

TEST(SnmpMibTree, RegistrationsGuardTheGeneratedData) {
  // The scalar after its table's entry lies below it; the reverse order is
  // accepted.
  EXPECT_DEATH(
      {
        MibTree tree;
        tree.Insert(new mibObject(asnObjId{1, 3, 6, 1, 2, 1, 2, 2, 1}, nullptr, &kScalar, nullptr));
        tree.Insert(new mibObject(asnObjId{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 0}, nullptr, &kScalar, nullptr));
      },
      "obj == 0");
  EXPECT_DEATH(
      {
        MibTree tree;
        tree.Insert(new mibObject(asnObjId{1, 3, 6, 1}, nullptr, &kScalar, nullptr));
        tree.Insert(new mibObject(asnObjId{1, 3, 6, 1}, nullptr, &kScalar, nullptr));
      },
      "obj == 0");
  MibTree reverse;
  reverse.Insert(new mibObject(asnObjId{1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 0}, nullptr, &kScalar, nullptr));
  reverse.Insert(new mibObject(asnObjId{1, 3, 6, 1, 2, 1, 2, 2, 1}, nullptr, &kScalar, nullptr));
  EXPECT_EQ(reverse.count, 2u);

  EXPECT_DEATH(Mib::Register("vswitch=a", asnObjId{1, 3, 6}, nullptr, &kScalar, nullptr),
               "contextName\\[0\\] == '\\\\0'");
}

TEST(SnmpMibTree, ObjectResourcesKeepTheirTimeStamp) {
  EXPECT_EQ(snmpObjResource::GetTable().count, 0u) << "nothing makes entries";
  EXPECT_EQ(snmpObjResource::TableTimeStamp(), 0u);
  const unsigned ids[] = {1, 3, 6, 1};
  // Test only: an entry made and destroyed moves the time stamp.
  SnmpSysUpTime::microPerTick_ = 1000;
  SnmpSysUpTime::overflows_ = 0;
  SnmpSysUpTime::ticks_ = 1230;
  {
    const snmpObjResource entry(ids, sizeof ids, "an entry");
    EXPECT_EQ(snmpObjResource::GetTable().count, 1u);
    EXPECT_EQ(snmpObjResource::TableTimeStamp(), 123u);
    EXPECT_STREQ(entry.description, "an entry");
    EXPECT_EQ(entry.oid.count(), 4u);
    SnmpSysUpTime::ticks_ = 4560;
  }
  EXPECT_EQ(snmpObjResource::GetTable().count, 0u);
  EXPECT_EQ(snmpObjResource::TableTimeStamp(), 456u);
  EXPECT_DEATH(
      {
        // An entry already under the next index.
        struct Squatter : P2Element {
          explicit Squatter(uint32_t i) : index(i) {}
          const void* getKey() const override { return reinterpret_cast<const void*>(uintptr_t(index)); }
          uint32_t index;
        };
        snmpObjResource first(ids, sizeof ids, "first");
        Squatter squatter(first.index + 1);
        snmpObjResource::GetTable().insert(&squatter);
        snmpObjResource second(ids, sizeof ids, "second");
      },
      "ObjResourceTable.lookup\\(\\(void\\*\\)index_\\) == 0");
}

}  // namespace
}  // namespace cairn
