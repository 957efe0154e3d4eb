// Per-session counter offsets: clearing, reading reduced and raw values,
// counters that wrapped or were reset, removed rows, and sessions and
// vSwitches that keep their offsets apart.
#include <gtest/gtest.h>

#include <string>

#include "counters_test_tables.h"
#include "memory_store.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/counter_offsets.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;
using test::memory_store;

constexpr unsigned kFrames = 2;
constexpr unsigned kOctets = 3;
constexpr unsigned kMtu = 4;

smdb_table& ports = test::smdb_table__ccPorts;

// The CLI shell's hooks for the length of a test.
class CounterOffsets : public testing::Test {
 protected:
  void SetUp() override {
    ccGetMap = getMap;
    ccInsertMap = insertMap;
  }
  void TearDown() override {
    ccGetMap = nullptr;
    ccInsertMap = nullptr;
  }
};

// A store of the table with one row (1, 2) whose counters the owner keeps.
struct Owner {
  memory_store store{ports};
  Owner() { store.put({"1", "2", "1000", "5000000000", "1500"}); }

  // The owner's counters move on.
  void count(const char* frames, const char* octets = "5000000000") {
    smdb_row* row = stored();
    row->fromString(kFrames, frames);
    row->fromString(kOctets, octets);
  }
  smdb_row* stored() {
    std::unique_ptr<smdb_row> key(smdb_row::newInstance(ports));
    key->fromString(0, "1");
    key->fromString(1, "2");
    return store.find(*key);
  }
};

smdb_field_set counters() {
  smdb_field_set s;
  s.set(kFrames);
  s.set(kOctets);
  s.set(kMtu);  // not a counter: never recorded
  return s;
}

// The row (1, 2) read through an iterator of `env`.
std::unique_ptr<smdb_iterator> read_row(cairn_env* env = nullptr) {
  std::unique_ptr<smdb_iterator> it(ports.makeIterator(env));
  it->row().fromString(0, "1");
  it->row().fromString(1, "2");
  EXPECT_TRUE(it->get());
  return it;
}

std::string frames(cairn_env* env = nullptr) { return read_row(env)->row().toString(kFrames); }

TEST_F(CounterOffsets, AClearedCounterShowsWhatCameSinceAndItsRawValueOnRequest) {
  in_kernel([] {
    Owner owner;
    read_row()->clearCounters(counters());
    EXPECT_EQ(getMap(0)->size(), 2u) << "the two counters, not the other field";
    owner.count("1500", "5000000700");
    auto it = read_row();
    EXPECT_EQ(it->row().toString(kFrames), "500");
    EXPECT_EQ(it->row().toString(kOctets), "700") << "a 64-bit counter beyond 32 bits";
    EXPECT_EQ(it->row().toString(kMtu), "1500");
    EXPECT_EQ(it->toUnmangledString(kFrames, nullptr), "1500");
    EXPECT_EQ(it->toUnmangledString(kOctets, nullptr), "5000000700");
    EXPECT_EQ(it->toUnmangledString(kMtu, nullptr), "1500") << "no offset: the row's text";

    // Clearing the reduced value again moves the zero point to the raw value.
    it->clearCounters(counters());
    EXPECT_EQ(frames(), "0");
    owner.count("1700");
    EXPECT_EQ(frames(), "200");

    // next shows reduced values too.
    std::unique_ptr<smdb_iterator> walk(ports.makeIterator(nullptr));
    ASSERT_TRUE(walk->next());
    EXPECT_EQ(walk->row().toString(kFrames), "200");
    forgetMap(ose::current_process());
  });
}

TEST_F(CounterOffsets, ACounterBelowItsZeroPointShowsItsRawValueAndForgetsTheOffset) {
  in_kernel([] {
    Owner owner;
    read_row()->clearCounters(counters());
    owner.count("40");  // reset by its owner
    EXPECT_EQ(frames(), "40");
    owner.count("1200");
    EXPECT_EQ(frames(), "1200") << "the offset is gone";
    EXPECT_EQ(getMap(0)->size(), 1u) << "the other counter keeps its own";
    forgetMap(ose::current_process());
  });
}

TEST_F(CounterOffsets, ACounterAtZeroRecordsNothing) {
  in_kernel([] {
    Owner owner;
    owner.count("0", "0");
    read_row()->clearCounters(counters());
    EXPECT_TRUE(getMap(0)->empty());
    forgetMap(ose::current_process());
  });
}

TEST_F(CounterOffsets, ARemovedRowTakesItsOffsetsAlong) {
  in_kernel([] {
    Owner owner;
    auto it = read_row();
    it->clearCounters(counters());
    ASSERT_TRUE(it->remove());
    EXPECT_TRUE(getMap(0)->empty());
    owner.store.put({"1", "2", "1000", "5000000000"});
    EXPECT_EQ(frames(), "1000") << "a new row of the same keys starts raw";
    forgetMap(ose::current_process());
  });
}

TEST_F(CounterOffsets, ARowReadWithoutTheCounterKeepsItsOffset) {
  in_kernel([] {
    Owner owner;
    read_row()->clearCounters(counters());
    owner.stored()->clearField(kFrames);
    read_row();
    owner.count("1300");
    EXPECT_EQ(frames(), "300");
    forgetMap(ose::current_process());
  });
}

TEST_F(CounterOffsets, SessionsAndVSwitchesKeepTheirOffsetsApart) {
  in_kernel([] {
    Owner owner;
    refp<cairn_env> sales = new cairn_env(false, CAIRN_APP_INTERNAL);
    sales->subRealm = 3 << 8;
    refp<cairn_env> staff = new cairn_env(false, CAIRN_APP_INTERNAL);
    staff->subRealm = 4 << 8;
    read_row(sales.get())->clearCounters(counters());
    EXPECT_EQ(frames(sales.get()), "0");
    EXPECT_EQ(frames(staff.get()), "1000") << "the same keys in another vSwitch";

    // Another session process sees none of this session's offsets.
    std::string seen;
    ose::PROCESS self = ose::current_process();
    ose::PROCESS other = ose::test::spawn("session2", 10, [&] {
      seen = frames(sales.get());
      ose::test::send_new(0x7E00, self);
    });
    ose::test::take(0x7E00);
    EXPECT_EQ(seen, "1000");

    // A process without the CLI's hooks shows raw counters.
    ccGetMap = nullptr;
    EXPECT_EQ(frames(sales.get()), "1000");
    forgetMap(self);
    forgetMap(other);
  });
}

}  // namespace
}  // namespace cairn
