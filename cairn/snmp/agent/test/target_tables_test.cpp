// The target and notification tables' hooks over rows kept in memory (the
// broker's stand-in): the defaults of a create, the permanent storage and
// UDP domain, the count of target addresses before a create, the spin lock's
// test and increment and the context counters.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/agent/snmpd.h"
#include "cairn/snmp/agent/target_tables.h"
#include "cairn/types/oid.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "snmp_agent_tables.h"

namespace cairn {
namespace {

using test::memory_store;

// The table hands out a raw pointer that the caller must own. The null environment means that
// these hooks run without a requester.
std::unique_ptr<smdb_iterator> iterator_of(smdb_table& table) {
  return std::unique_ptr<smdb_iterator>(table.makeIterator(nullptr));
}

// Reads the field as a raw uint32_t with no check of its type or presence, so fx must name a field
// stored in that form.
uint32_t number_at(const smdb_row& row, unsigned fx) { return *static_cast<const uint32_t*>(row.value(fx)); }

struct PermanentCase {
  smdb_table* table;
  unsigned storage;  // the storage type's field
};

// The storage type sits at a different field index from table to table, such as 5 in
// snmpTargetAddr and 3 in snmpNotify, so each index travels with its table.
const std::vector<PermanentCase>& permanent_tables() {
  static const std::vector<PermanentCase> cases = {
      {&smdb_table__snmpTargetAddr, 5},          {&smdb_table__snmpTargetParams, 5}, {&smdb_table__snmpNotify, 3},
      {&smdb_table__snmpNotifyFilterProfile, 2}, {&smdb_table__snmpNotifyFilter, 4},
  };
  return cases;
}

// An ASSERT that fails inside the body returns from the body alone, and one that fails here
// returns from this helper alone. A test that went on after the call would keep running.
void in_kernel(const std::function<void()>& body) { ASSERT_EQ(ose::test::in_kernel(body), 0); }

TEST(SnmpTargetTables, ACreateWithoutStorageTypeIsPermanentAndAnotherIsRefused) {
  in_kernel([] {
    for (const PermanentCase& c : permanent_tables()) {
      const std::string name = c.table->props->name;
      std::unique_ptr<smdb_iterator> it = iterator_of(*c.table);
      ASSERT_TRUE(it) << name;
      it->default_imp();
      ASSERT_TRUE(it->row().haveField(c.storage)) << name;
      // 4 is permanent in the StorageType convention of RFC 2579.
      EXPECT_EQ(number_at(it->row(), c.storage), 4u) << name;
      EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS) << name;
      // These texts all parse, so the refusal comes from the hook and not from the field's type.
      for (const char* storage : {"nonVolatile", "readOnly", "other"}) {
        ASSERT_TRUE(it->row().fromString(c.storage, storage)) << name;
        for (auto op : {smdb_iterator::op_create, smdb_iterator::op_modify}) {
          EXPECT_EQ(it->notify_imp(op), CAIRN_INVALID_FIELD) << name << " " << storage;
          EXPECT_EQ(it->getInvalidField(), c.storage) << name;
        }
      }
    }
  });
}

TEST(SnmpTargetTables, ATargetAddressIsUdpWithTheTimeoutAndRetriesOfRfc3413) {
  ASSERT_EQ(ose::test::in_kernel([] {
              // The create hook counts the stored targets, so the store has to stand before the
              // hook runs. It is empty here and the count cannot refuse the create.
              memory_store store(smdb_table__snmpTargetAddr);
              std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetAddr);
              it->row().fromString(0, "t1");
              it->default_imp();
              EXPECT_EQ(*static_cast<const Oid*>(it->row().value(1)), snmpUDPDomainOid);
              // The text form checks the constant itself, which the comparison with
              // snmpUDPDomainOid would not do if the constant were wrong.
              EXPECT_EQ(it->row().toString(1), "1.3.6.1.6.1.1");
              EXPECT_EQ(number_at(it->row(), 6), 1500u);
              EXPECT_EQ(number_at(it->row(), 7), 3u);
              EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
              // snmpTCPDomain (RFC 3430), and a domain cut short.
              for (const char* domain : {"1.3.6.1.2.1.100.1.5", "1.3.6.1.6.1"}) {
                // Both domains parse as object identifiers, so it is the hook that refuses them.
                // The second lacks just the last subidentifier of the UDP domain and would pass a
                // comparison by prefix.
                ASSERT_TRUE(it->row().fromString(1, domain));
                EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_INVALID_FIELD) << domain;
                EXPECT_EQ(it->getInvalidField(), 1u);
              }
            }),
            0);
}

TEST(SnmpTargetTables, TimeoutAndRetriesOutsideTheirRangesAreRefusedByTheirType) {
  struct RangeCase {
    unsigned fx;
    const char* value;
    bool taken;
  };
  // Each range is tried at its upper edge and one past it: 30000 and 30001, 10 and 11. 4294967295
  // would read as -1 if the value were taken as signed.
  const RangeCase cases[] = {{6, "0", true},  {6, "30000", true}, {6, "30001", false},
                             {7, "10", true}, {7, "11", false},   {7, "4294967295", false}};
  in_kernel([&] {
    std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetAddr);
    for (const RangeCase& c : cases) EXPECT_EQ(it->row().fromString(c.fx, c.value), c.taken) << c.fx << " " << c.value;
  });
}

TEST(SnmpTargetTables, ACreateIsRefusedOnlyWhenMoreThanTwentyTargetsAreStored) {
  struct CountCase {
    unsigned stored;
    cairn_err create;
  };
  // The count is taken before the new row is added and is refused only above 20. With 20 stored
  // the create passes and would make 21 rows; with 21 stored it fails.
  const CountCase cases[] = {{0, CAIRN_SUCCESS},
                             {19, CAIRN_SUCCESS},
                             {20, CAIRN_SUCCESS},
                             {21, CAIRN_RESOURCE_LIMIT},
                             {22, CAIRN_RESOURCE_LIMIT}};
  for (const CountCase& c : cases) {
    ASSERT_EQ(ose::test::in_kernel([&] {
                memory_store store(smdb_table__snmpTargetAddr);
                // The names run from t100 upwards, so they are distinct and none equals the "new"
                // of the create.
                for (unsigned n = 0; n < c.stored; ++n) store.put({"t" + std::to_string(100 + n)});
                std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetAddr);
                it->row().fromString(0, "new");
                it->default_imp();
                EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), c.create) << c.stored;
                // A modify and a remove are never counted.
                EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS) << c.stored;
                EXPECT_EQ(it->notify_imp(smdb_iterator::op_remove), CAIRN_SUCCESS) << c.stored;
                // notify_imp runs the hook alone and writes no row, so the count seen by each call
                // stays the same.
                EXPECT_EQ(store.size(), c.stored);
              }),
              0);
  }
}

TEST(SnmpTargetTables, TheStoredSpinLockRowCannotBeRemoved) {
  // No store is set up here: these three answers depend on the operation alone, not on a stored
  // value.
  in_kernel([] {
    std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetObjects_persistent);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_modify), CAIRN_SUCCESS);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_create), CAIRN_SUCCESS);
    EXPECT_EQ(it->notify_imp(smdb_iterator::op_remove), CAIRN_CMD_FAILED);
  });
}

TEST(SnmpTargetTables, TheSpinLockIsTestedAndIncrementedAndWrapsToZero) {
  struct LockCase {
    const char* stored;
    uint32_t set;
    cairn_err result;
    const char* after;
  };
  // A set succeeds only when it names the stored value, which then grows by one: 41 over 41 leaves
  // 42, while 42 or 40 over 41 leaves 41. The top value, 2147483647, is followed by 0.
  const LockCase cases[] = {
      {"1", 1, CAIRN_SUCCESS, "2"},
      {"41", 41, CAIRN_SUCCESS, "42"},
      {"41", 42, CAIRN_INVALID_FIELD, "41"},
      {"41", 40, CAIRN_INVALID_FIELD, "41"},
      {"2147483646", 2147483646, CAIRN_SUCCESS, "2147483647"},
      {"2147483647", 2147483647, CAIRN_SUCCESS, "0"},
  };
  for (const LockCase& c : cases) {
    ASSERT_EQ(ose::test::in_kernel([&] {
                memory_store store(smdb_table__snmpTargetObjects_persistent);
                store.put({c.stored});
                // The lock is stored in the persistent table but read and set through
                // snmpTargetObjects, so the store and the iterator name different tables.
                std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetObjects);
                ASSERT_TRUE(it->get());
                EXPECT_EQ(it->row().toString(0), c.stored);
                *static_cast<uint32_t*>(it->row().value(0)) = c.set;
                // Writing through the value pointer does not go through fromString, so the field
                // is marked by hand as part of the change.
                it->row().markField(0);
                EXPECT_EQ(it->modify(), c.result == CAIRN_SUCCESS) << c.stored << " " << c.set;
                EXPECT_EQ(it->result(), c.result);
                // The second read replaces the value the test put in the row, so the comparison
                // sees what was really stored.
                ASSERT_TRUE(it->get());
                EXPECT_EQ(it->row().toString(0), c.after) << c.stored << " " << c.set;
              }),
              0);
  }
}

TEST(SnmpTargetTables, TheContextCountersAreTheEnginesElevenAndTen) {
  ASSERT_EQ(ose::test::in_kernel([] {
              memory_store store(smdb_table__snmpTargetObjects_persistent);
              snmpStats& stats = getSnmpUdpEngine().stats;
              *stats.counter(10) = 10;
              *stats.counter(11) = 11;
              std::unique_ptr<smdb_iterator> it = iterator_of(smdb_table__snmpTargetObjects);
              // No stored row yet: the read still answers.
              ASSERT_TRUE(it->get());
              // The order is crossed: field 1 reads counter 11 and field 2 reads counter 10. Each
              // counter holds its own index, so a swap would show.
              EXPECT_EQ(number_at(it->row(), 1), 11u);
              EXPECT_EQ(number_at(it->row(), 2), 10u);
            }),
            0);
}

}  // namespace
}  // namespace cairn
