// The registration records in their generated layout and the key map:
// the records' lengths and column bits, the units' registration at start,
// keys parsed from instances complete, cut, oversized and hostile, and keys
// written into identifiers.

#include "cairn/snmp/snmpgroup/oid_manip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/snmp/mib/mib.h"
#include "snmp_test_log.h"
#include "snmp_test_text.h"
#include "test_mib.h"

namespace cairn {
namespace {

using namespace snmp_test;
using namespace loadmod::test;

// The record lengths count sub-identifiers, not bytes, and nextOidLength adds to the prefix what a
// full instance name needs. A scalar adds a column and a 0, so 9 becomes 11.
TEST(SnmpMibRecords, LengthsAndColumnBitsOfTheGeneratedLayout) {
  EXPECT_EQ(test::snmp_testScalarsProp.oidLength, 9u);
  EXPECT_EQ(test::snmp_testScalarsProp.nextOidLength, 11u) << "prefix . column . 0";
  // The entry has 10 sub-identifiers, the column adds one, the INTEGER one and the IpAddress four,
  // 16 in all, which is the length of the name looked up in the next test.
  EXPECT_EQ(test::snmp_testIntIpEntryProp.nextOidLength, 10u + 1 + 1 + 4) << "an INTEGER and an IpAddress key";
  // An implied key has no fixed size to add up, so its record holds 128, the most sub-identifiers
  // an object identifier may have.
  EXPECT_EQ(test::snmp_testImpliedEntryProp.nextOidLength, 128u) << "an implied key";
  EXPECT_EQ(test::snmp_testScalarsProp.isTable, 0u);
  EXPECT_EQ(test::snmp_testIntIpEntryProp.isTable, 1u);

  // Column c is bit c mod 8 of byte c / 8, least significant first.
  const unsigned char mask[3] = {0x00, 0x02, 0x00};
  // Only the fields the two predicates need are set on this record, and both point at the same
  // mask, so one loop checks them against the same bits. Column 9 is bit 1 of byte 1, the 0x02;
  // column 17 falls in byte 2, which is why a maxColumn of 17 takes a mask of three bytes.
  snmpGroupProperties p{};
  p.maxColumn = 17;
  p.leafIdMask = mask;
  p.writeMask = mask;
  for (unsigned c = 0; c <= 17; ++c) {
    EXPECT_EQ(p.accessible(c), c == 9) << c;
    EXPECT_EQ(p.writable(c), c == 9) << c;
  }
  EXPECT_FALSE(p.accessible(18)) << "beyond maxColumn";
  EXPECT_TRUE(test::snmp_testScalarsProp.accessible(1));
  EXPECT_FALSE(test::snmp_testScalarsProp.writable(1));
  EXPECT_TRUE(test::snmp_testScalarsProp.writable(2));
  EXPECT_FALSE(test::snmp_testScalarsProp.accessible(0));
}

TEST(SnmpMibRecords, TheUnitRegisteredItsRecordsAtStart) {
  ASSERT_NE(MIB, nullptr);
  EXPECT_EQ(Mib::ResolveContext("any name"), MIB) << "one tree serves every context";
  std::vector<std::string> keys;
  // The enumerator yields the tree in key order. Scalars appear as complete instance names ending
  // in .0, a table as its entry alone, since its columns and instances are resolved from the
  // record.
  for (auto en = Enumerator<mibObject>(MIB->getEnumerator()); en.element(); en.next())
    keys.push_back(printed(en.element()->key));
  EXPECT_EQ(keys, (std::vector<std::string>{".1.3.6.1.4.1.32473.10.1.1.0", ".1.3.6.1.4.1.32473.10.1.2.0",
                                            ".1.3.6.1.4.1.32473.10.1.3.0", ".1.3.6.1.4.1.32473.10.2.1",
                                            ".1.3.6.1.4.1.32473.10.3.1", ".1.3.6.1.4.1.32473.10.4.1"}));
  // Ten sub-identifiers of entry, then column 3, INTEGER key 7 and address 10.0.0.1. The tree
  // holds just the entry, so this lookup has to match by prefix.
  const mibObject* table = MIB->lookup(asnObjId{1, 3, 6, 1, 4, 1, 32473, 10, 2, 1, 3, 7, 10, 0, 0, 1}, 1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->properties, &test::snmp_testIntIpEntryProp);
}

// A key map over `keys` of the group, parsing the instance after column 1.
struct Parsed {
  // The descriptors are moved into the member first because keyMap points into that vector, and
  // the manipulator is given the addresses of props and id. The keys in turn point into the
  // manipulator's buffer, so all of these must live as long as the keys are read.
  explicit Parsed(std::vector<snmpKeyDescriptor> k, std::vector<unsigned> instance) : descriptors(std::move(k)) {
    props.oidLength = 2;
    props.keyMap = descriptors.data();
    props.keyCount = uint8_t(descriptors.size());
    std::vector<unsigned> ids = {9, 9, 1};  // entry 9.9, column 1
    ids.insert(ids.end(), instance.begin(), instance.end());
    // newValue takes its length in bytes, four for each sub-identifier.
    id.newValue(ids.data(), unsigned(ids.size() * 4));
    manip = std::make_unique<tableOidManip>(&props, &id);
    // Parsing starts behind the entry and the column: with an oidLength of 2 the seek goes to
    // index 3, the first sub-identifier of the instance.
    manip->seek(props.oidLength + 1, tableOidManip::Read);
    manip->ParseKeys();
    // takeKey hands out the keys one after another, so it is called once per descriptor and in
    // their order.
    for (size_t i = 0; i < descriptors.size(); ++i) keys.push_back(manip->takeKey());
  }
  std::string bytes(size_t i) const {
    // A key can be present and still not valid, so the bytes are shown whenever something was
    // stored, and "absent" is kept apart from an empty value.
    return keys[i].present ? hex(Bytes(keys[i].value, keys[i].value + keys[i].length)) : "absent";
  }
  std::vector<snmpKeyDescriptor> descriptors;
  snmpGroupProperties props{};
  asnObjId id;
  std::unique_ptr<tableOidManip> manip;
  std::vector<tableOidManip::Key> keys;
};

// The second value of a fixed descriptor counts sub-identifiers: an INTEGER takes one and stores
// four bytes, an IpAddress takes four and stores one byte from each. Prefixed and implied keys
// take their length from the instance, so theirs is 0.
const snmpKeyDescriptor kInteger{snmpKeyDescriptor::fixed, 1, INTEGER};
const snmpKeyDescriptor kIp{snmpKeyDescriptor::fixed, 4, IPADDRESS};
const snmpKeyDescriptor kPrefixed{snmpKeyDescriptor::prefixed, 0, STRING};
const snmpKeyDescriptor kImplied{snmpKeyDescriptor::implied, 0, STRING};
const snmpKeyDescriptor kImpliedOid{snmpKeyDescriptor::implied, 0, OBJID};

TEST(SnmpTableKeys, ParsingInstances) {
  struct Case {
    std::vector<snmpKeyDescriptor> keys;
    std::vector<unsigned> instance;
    std::vector<std::string> bytes;
    std::vector<bool> valid;
    const char* what;
  };
  // A key cut short keeps the bytes it got and is marked invalid, not dropped: 10, 0 for an
  // address gives 0A 00 00 00. A sub-identifier over 255 keeps its low byte, 300 - 256 = 44 or 2C,
  // and spoils that key alone; the INTEGER behind it still reads 7 from its own place.
  const Case cases[] = {
      {{kInteger, kIp}, {3, 10, 0, 0, 1}, {"00 00 00 03", "0A 00 00 01"}, {true, true}, "complete"},
      {{kInteger, kIp}, {3, 10, 0}, {"00 00 00 03", "0A 00 00 00"}, {true, false}, "the address cut short"},
      {{kInteger, kIp}, {}, {"absent", "absent"}, {false, false}, "no instance"},
      {{kPrefixed}, {5, 97, 98}, {"61 62 00"}, {false}, "a length beyond the instance"},
      {{kPrefixed}, {2, 97, 98}, {"61 62"}, {true}, "a length-prefixed string"},
      {{kPrefixed, kInteger}, {2, 300, 98, 7}, {"2C 62", "00 00 00 07"}, {false, true}, "300 stores 44"},
      {{kImplied}, {97, 98, 99}, {"61 62 63"}, {true}, "implied: the rest"},
      {{kInteger, kImplied}, {1}, {"00 00 00 01", "absent"}, {true, false}, "implied of nothing"},
      {{kImpliedOid}, {1, 3, 6}, {"00 00 00 01 00 00 00 03 00 00 00 06"}, {true}, "an implied identifier"},
      {{{snmpKeyDescriptor::fixed, 2, STRING}}, {65}, {"41 00"}, {false}, "fixed 2 cut short"},
      {{{snmpKeyDescriptor::fixed, 6, STRING}}, {65, 66}, {"41 42 00 00 00 00"}, {false}, "fixed 6 cut short"},
  };
  for (const Case& c : cases) {
    const Parsed p(c.keys, c.instance);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(p.bytes(i), c.bytes[i]) << c.what << " key " << i;
      EXPECT_EQ(p.keys[i].valid, bool(c.valid[i])) << c.what << " key " << i;
    }
  }
  const Parsed fixed64({{snmpKeyDescriptor::fixed, 64, STRING}}, {65});
  EXPECT_EQ(fixed64.keys[0].length, 64u) << "zero-filled to its length";
  EXPECT_FALSE(fixed64.keys[0].valid);
}

TEST(SnmpTableKeys, HostileInstancesStayInsideTheirBounds) {
  // Identifiers of 0, 1, 127 and 128 sub-identifiers whose length
  // sub-identifiers claim 0, huge and past-the-end lengths.
  for (unsigned length : {0u, 1u, 124u, 125u}) {
    for (unsigned claim : {0u, 4294967295u, 200u}) {
      // Each sub-identifier carries the claim, so whichever one the parser takes as a length gives
      // the same hostile number. 4294967295 would wrap a 32-bit sum of position and length, and
      // 200 exceeds the longest instance here. With 9.9.1 in front, 124 and 125 make identifiers
      // of 127 and 128.
      std::vector<unsigned> instance(length, claim);
      const Parsed p({kPrefixed, kPrefixed, kInteger, kImplied}, instance);
      for (const tableOidManip::Key& k : p.keys) {
        EXPECT_LE(k.length, tableOidManip::maxBytes);
        if (k.present) {
          // Both ends of the value are checked against the manipulator's own buffer, so a wrapped
          // length or a start before the buffer would show as well as an overrun.
          EXPECT_GE(k.value, p.manip->keys);
          EXPECT_LE(k.value + k.length, p.manip->keys + tableOidManip::maxBytes);
        }
      }
    }
  }
  // A full buffer: the keys after it are absent.
  std::vector<unsigned> many(120, 65);
  const Parsed full({{snmpKeyDescriptor::fixed, 508, STRING}, kInteger}, many);
  EXPECT_EQ(full.keys[0].length, 508u);
  EXPECT_FALSE(full.keys[1].present) << "past a full 512-byte buffer";
}

// Writes the keys into the identifier 9.9.1 of capacity `room`.
struct Written {
  // The capacity `room` counts sub-identifiers and includes the three of 9.9.1 written here, so a
  // room of 5 leaves two for keys.
  Written(std::vector<snmpKeyDescriptor> k, unsigned room) : descriptors(std::move(k)), id(room, nullptr, 0) {
    props.oidLength = 2;
    props.keyMap = descriptors.data();
    props.keyCount = uint8_t(descriptors.size());
    for (unsigned s : {9u, 9u, 1u}) id.wrtSubId(s);
    manip = std::make_unique<tableOidManip>(&props, &id);
    manip->seek(props.oidLength + 1, tableOidManip::Write);
  }
  std::vector<snmpKeyDescriptor> descriptors;
  snmpGroupProperties props{};
  asnObjId id;
  std::unique_ptr<tableOidManip> manip;
};

TEST(SnmpTableKeys, WritingKeys) {
  in_module([] {
    be_the_event_manager();
    const unsigned char ab[] = {'a', 'b'};
    {
      // The same two bytes go out in both forms: the prefixed key writes its length 2 before
      // 97.98, the implied one writes 97.98 alone.
      Written w({kPrefixed, kImplied}, 32);
      EXPECT_TRUE(w.manip->WriteKey(ab, 2));
      EXPECT_TRUE(w.manip->WriteKey(ab, 2));
      EXPECT_EQ(printed(w.id), ".9.9.1.2.97.98.97.98") << "length-prefixed, then implied";
    }
    {
      Written w({{snmpKeyDescriptor::fixed, 64, STRING}, kInteger}, 32);
      // A fixed key of the wrong length writes nothing but still uses up its descriptor, so the
      // following call is matched to the INTEGER.
      EXPECT_FALSE(w.manip->WriteKey(ab, 2));
      const Logged l = logged();
      EXPECT_EQ(l.id, logEvent(3));
      EXPECT_EQ(l.text, "snmp: constant len string key not constant 2 != 64");
      // An INTEGER key is given as four bytes and becomes one unsigned sub-identifier, so -1
      // appears as 4294967295.
      const unsigned char minusOne[] = {0xFF, 0xFF, 0xFF, 0xFF};
      EXPECT_TRUE(w.manip->WriteKey(minusOne, 4)) << "the next key with its own descriptor";
      EXPECT_EQ(printed(w.id), ".9.9.1.4294967295");
      EXPECT_FALSE(w.manip->WriteKey(minusOne, 4)) << "no key left";
    }
    {
      Written w({kImpliedOid}, 32);
      // Every four bytes, high byte first, make one sub-identifier, so 12 bytes add 1.3.6, and
      // being implied the key gets no count in front.
      const unsigned char oid[] = {0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 6};
      EXPECT_TRUE(w.manip->WriteKey(oid, 12));
      EXPECT_EQ(printed(w.id), ".9.9.1.1.3.6");
    }
    {
      // Three places are taken, the length 2 fills the fourth and 97 the fifth, so 98 no longer
      // fits. The partial key is not rolled back: after a false return the identifier does not
      // hold a whole key.
      Written w({kPrefixed}, 5);
      EXPECT_FALSE(w.manip->WriteKey(ab, 2)) << "the identifier is full";
      const Logged l = logged();
      EXPECT_EQ(l.text, "snmp: keys are too big to fit in an object identifier.");
      EXPECT_EQ(printed(w.id), ".9.9.1.2.97") << "what fitted stays";
    }
  });
}

}  // namespace
}  // namespace cairn
