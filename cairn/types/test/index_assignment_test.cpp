// Named indexes in the broker: indexes given to the names of rows as they
// are created and released as they go, the index-to-name store, names
// resolved from indexes and indexes from names, and the vSwitch/vRouter
// context of a base table.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_cdb.h"
#include "ose/test_kernel.h"
#include "provisioned.h"
#include "provisioning.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"
#include "cairn/types/index2name_map_store.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::context_env;
using test::create_row;
using test::hex;
using test::remove_row;
using test::SG_Table;

constexpr uint32_t kVRouter = 1u << 8 | 3;  // vSwitch 1, vRouter 3

// Starts without the provisioned rows, so the first name of a table gets the lowest index of its
// range and the expected numbers can be counted by hand.
void in_store(const std::function<void()>& body) { test::with_store(body); }

// The result refers to the key inside the iterator's row, so the iterator has to outlive it.
// Callers here read the index or name at once.
const NamedIndex& key_of(const smdb_iterator& it) {
  return smdb_type_NamedIndex_class::constValueOf(it.row().value(0));
}

// The index a created service group got.
uint32_t create_group(const std::string& name, uint32_t context = kVRouter) {
  test::row_op it = create_row(SG_Table, context, {name});
  // An EXPECT and not an ASSERT, since ASSERT can only leave a function that returns void. After a
  // failed creation the index returned below means nothing, but the message names the group.
  EXPECT_EQ(it->result(), CAIRN_SUCCESS) << name << ": " << it->getErrorText(false);
  return key_of(*it.it).index();
}

// The name an entry of index2name_map holds, or "" when there is none; the
// entries of a base table live in its context.
std::string entry(const smdb_table& base, uint32_t index, uint32_t context = kVRouter) {
  // The context is first cut down to the level of the base table, because the entry is filed
  // there: a vRouter-level table keeps the whole word, a wider one loses the part it does not use.
  test::row_op map =
      test::keyed_row(smdb_table__index2name_map, smdb_table::getMaskedSubRealm(base.level(), context), {});
  // The base table's id is part of the key, so two tables may use the same index without their
  // entries meeting.
  setIndex2NameKeys(*map.it, base.id(), index);
  return map->get() ? map->row().toString(I2N_NAME) : "";
}

// An iterator on a service group row whose key holds `name` and, when
// given, `index`; the value is its key field.
struct KeyValue : test::row_op {
  // Builds a key without creating a row, so nothing is assigned yet. The index is put straight
  // into the value, which lets a test pair a name with an index that the store would contradict.
  explicit KeyValue(const std::string& name, uint32_t index = NamedIndex::kNoIndex, uint32_t context = kVRouter)
      : test::row_op(test::keyed_row(SG_Table, context, {name})) {
    if (index != NamedIndex::kNoIndex) value().setIndex(index);
  }
  NamedIndex& value() { return smdb_type_NamedIndex_class::valueOf(storage()); }
  void* storage() { return it->row().value(0); }
};

const smdb_type_NamedIndex_class& sg_type = test::SG_Table__NamedIndex_instance;

// Removing web1 frees 1, which goes to web3 ahead of the never-used 3; web4 then gets 3. The three
// entries left at the end are web3, web2 and web4, under 1, 2 and 3.
TEST(IndexAssignment, TheLowestFreeIndexIsGivenAndReused) {
  in_store([] {
    EXPECT_EQ(create_group("web1"), 1u);
    EXPECT_EQ(create_group("web2"), 2u);
    EXPECT_EQ(entry(SG_Table, 1), "web1");
    EXPECT_EQ(remove_row(SG_Table, kVRouter, {"web1"})->result(), CAIRN_SUCCESS);
    EXPECT_EQ(entry(SG_Table, 1), "");
    EXPECT_EQ(create_group("web3"), 1u);
    EXPECT_EQ(create_group("web4"), 3u);
    EXPECT_EQ(entry(SG_Table, 1), "web3");
    EXPECT_EQ(index2name_map_cdb_table.size(), 3u);
  });
}

TEST(IndexAssignment, AFullRangeRefusesTheNextName) {
  // Indexes start at 1, so 512 names use up the range exactly and the 513th is the first to be
  // refused. The refusal is reported against field 0, the key.
  in_store([] {
    for (int i = 1; i <= 512; ++i) ASSERT_EQ(create_group("g" + std::to_string(i)), uint32_t(i));
    test::row_op it = create_row(SG_Table, kVRouter, {"g513"});
    EXPECT_EQ(it->result(), CAIRN_INVALID_FIELD);
    EXPECT_EQ(it->getInvalidField(), 0u);
    EXPECT_EQ(it->message(), "Maximum number of entries (512) reached");
    // One freed index is given again.
    remove_row(SG_Table, kVRouter, {"g200"});
    EXPECT_EQ(create_group("g513"), 200u);
  });
}

// The same name gets index 1 in vRouters 3 and 4, and a second name in vRouter 3 gets 2: the
// search for a free index looks at one context at a time.
TEST(IndexAssignment, ContextsHaveIndexesOfTheirOwn) {
  in_store([] {
    EXPECT_EQ(create_group("web1", 1u << 8 | 3), 1u);
    EXPECT_EQ(create_group("web1", 1u << 8 | 4), 1u);
    EXPECT_EQ(create_group("web2", 1u << 8 | 3), 2u);
  });
}

// Two vSwitches each have a vRouter called vr. Their entries lie side by side in context 0, under
// 3 and 4, so the index alone identifies the vRouter while the name does not.
TEST(IndexAssignment, VRouterIndexesAreUniqueOverTheAppliance) {
  in_store([] {
    test::row_op a = create_row(test::realmConfig, 1u << 8, {"vr", "3"});
    test::row_op b = create_row(test::realmConfig, 2u << 8, {"vr", "4"});
    ASSERT_EQ(a->result(), CAIRN_SUCCESS);
    ASSERT_EQ(b->result(), CAIRN_SUCCESS);
    EXPECT_EQ(key_of(*a.it).index(), 3u);
    EXPECT_EQ(key_of(*b.it).index(), 4u);
    EXPECT_EQ(entry(test::realmConfig, 3, 0), "vr");
    EXPECT_EQ(entry(test::realmConfig, 4, 0), "vr");
  });
}

// System-wide tables of named rows: one that stores no ids of its rows,
// one whose key has a port after the name.
constexpr uint32_t kKeyField = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;
// Handed to portedGroups only; unkeptGroups gets null in its place, which is what makes it the
// table without stored ids.
const uint8_t kStoredIds[] = {0};
// The null second argument means that no other base table is named: these are the tables' own keys
// and not references, unlike unknownBase further down.
smdb_type_NamedIndex_class unkept_key("NamedIndexunkeptGroups", nullptr, 1, 16);
smdb_type_NamedIndex_class ported_key("NamedIndexportedGroups", nullptr, 1, 16);
const field_properties unkept_fields[] = {
    {kKeyField, "name", nullptr, "", &unkept_key, nullptr, nullptr},
};
const field_properties ported_fields[] = {
    {kKeyField, "name", nullptr, "", &ported_key, nullptr, nullptr},
    {kKeyField, "port", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
// Only the first of the four key counts is filled, which places the keys at system level; the rows
// are accordingly created in context 0.
table_properties system_record(uint8_t keys, const char* name, const field_properties* fields, const uint8_t* ids) {
  return {{keys, 0, 0, 0},
          TABLE_CREATABLE | TABLE_MODIFIABLE | TABLE_BIT19 | 1u << TABLE_VERSION_SHIFT,
          0,
          0,
          name,
          "",
          fields,
          nullptr,
          ids,
          nullptr,
          nullptr,
          nullptr,
          nullptr};
}
// The definitions must stay in this order. Objects of one source file are initialized from top to
// bottom, and each table is constructed from its record, which in turn points at the fields and
// key types above.
table_properties unkept_record = system_record(1, "unkeptGroups", unkept_fields, nullptr);
table_properties ported_record = system_record(2, "portedGroups", ported_fields, kStoredIds);
smdb_table unkept_groups(unkept_record);
smdb_table ported_groups(ported_record);

// The name is looked up by a different route depending on the table: with stored ids, without
// them, and with a further key field after the name. The result must be the same in all three.
TEST(IndexAssignment, ANameThatNamesARowTakesItsIndex) {
  struct Case {
    smdb_table& table;
    uint32_t context;
    std::vector<std::string> otherKeys;
  };
  for (const Case& c : {Case{SG_Table, kVRouter, {}}, Case{unkept_groups, 0, {}}, Case{ported_groups, 0, {"80"}}}) {
    SCOPED_TRACE(c.table.getName());
    // Builds the full key of a row, for example web2 and 80 for portedGroups. Without the port the
    // key would not be complete.
    const auto keys = [&](const char* name) {
      std::vector<std::string> all{name};
      all.insert(all.end(), c.otherKeys.begin(), c.otherKeys.end());
      return all;
    };
    in_store([&] {
      for (const char* name : {"web1", "web2"})
        ASSERT_EQ(create_row(c.table, c.context, keys(name))->result(), CAIRN_SUCCESS) << name;
      const size_t entries = index2name_map_cdb_table.size();
      // web2 is used because it holds 2 while the lowest free index is 3. Getting 2 proves that
      // the existing row was found and no new index given; the unchanged number of entries proves
      // it again.
      test::row_op v = test::keyed_row(c.table, c.context, keys("web2"));
      const auto& type = static_cast<const smdb_type_NamedIndex_class&>(*c.table.getFieldType(0));
      EXPECT_TRUE(type.assignIndex(v->row().value(0), *v.it));
      EXPECT_EQ(key_of(*v.it).index(), 2u);
      EXPECT_EQ(index2name_map_cdb_table.size(), entries);
    });
  }
}

TEST(IndexAssignment, GivenIndexes) {
  in_store([] {
    // A restored row re-creates its entry.
    test::row_op restored = create_row(SG_Table, kVRouter, {"web1"}, {{0, 3}});
    ASSERT_EQ(restored->result(), CAIRN_SUCCESS) << restored->message();
    EXPECT_EQ(entry(SG_Table, 3), "web1");
    struct Case {
      const char* name;
      uint32_t index;
      bool assigned;
      const char* message;
    };
    // The cases build on one another. Index 5 clashes with the 3 already held by web1, and 600
    // fails on the range before anything is stored. That leaves web9 without an index, so 7 can be
    // given to it in the last case.
    const Case cases[] = {
        {"web1", 3, true, ""},
        {"web1", 5, false, "Index specified for NamedIndex doesn't match what is already assigned web1: 5 != 3"},
        {"web9", 600, false, "Index specified for NamedIndex is above the expected range: 600 > 512"},
        {"web9", 7, true, ""},
    };
    for (const Case& c : cases) {
      KeyValue v(c.name, c.index);
      EXPECT_EQ(sg_type.assignIndex(v.storage(), *v.it), c.assigned) << c.name << " " << c.index;
      EXPECT_EQ(v.it->message(), c.message);
    }
    EXPECT_EQ(entry(SG_Table, 7), "web9");
    // An index whose entry holds another name.
    KeyValue taken("web2", 7);
    EXPECT_FALSE(sg_type.assignIndex(taken.storage(), *taken.it));
    EXPECT_EQ(taken.it->message(), "Index 7 specified for name web2 is already assigned to web9");
  });
}

// Creating a row behaves differently from calling assignIndex directly. When the index supplied
// with the row already has an entry, the entry's name replaces the one typed, so web2 becomes web1
// and no second entry appears.
TEST(IndexAssignment, AKeyWhoseIndexHasAnEntryTakesItsName) {
  in_store([] {
    KeyValue restored("web1", 7);
    ASSERT_TRUE(sg_type.assignIndex(restored.storage(), *restored.it));
    test::row_op it = create_row(SG_Table, kVRouter, {"web2"}, {{0, 7}});
    ASSERT_EQ(it->result(), CAIRN_SUCCESS);
    EXPECT_STREQ(key_of(*it.it).name(), "web1");
    EXPECT_EQ(key_of(*it.it).index(), 7u);
    EXPECT_EQ(index2name_map_cdb_table.size(), 1u);
  });
}

TEST(IndexAssignment, RefusedValues) {
  in_store([] {
    // An empty name and a missing one are separate refusals with messages of their own. The keys
    // start as "x" so that only the change made here can be the cause.
    KeyValue emptyName("x");
    emptyName.value().fromString("");
    EXPECT_FALSE(sg_type.assignIndex(emptyName.storage(), *emptyName.it));
    EXPECT_EQ(emptyName.it->message(), "keys of type NamedIndex cannot be set to \"\"");

    KeyValue noName("x");
    noName.value() = NamedIndex();
    EXPECT_FALSE(sg_type.assignIndex(noName.storage(), *noName.it));
    EXPECT_EQ(noName.it->message(), "Name in NamedIndex cannot be NULL");

    // A vRouter-level table needs the context of a request.
    refp<smdb_iterator> bare = SG_Table.makeIterator(nullptr);
    ASSERT_TRUE(bare->row().fromString(0, "web1"));
    EXPECT_FALSE(sg_type.assignIndex(bare->row().value(0), *bare));
    EXPECT_EQ(bare->message(), "Missing or invalid vSwitch/vRouter context");

    // The type can be constructed although no table is called nowhere; the failure shows when an
    // index is to be assigned.
    smdb_type_NamedIndex_class unknownBase("NamedIndexfk_nowhere", "nowhere", 0, 10);
    KeyValue v("web1");
    EXPECT_FALSE(unknownBase.assignIndex(v.storage(), *v.it));
    EXPECT_EQ(v.it->message(), "NamedIndex base table is NULL");
  });
}

// A reference to a group that does not exist is no error. The row rs2 is created all the same,
// with kNoIndex beside the name, and no index is used up for nosuch.
TEST(IndexAssignment, ForeignKeysNeverMakeEntries) {
  in_store([] {
    create_group("web1");
    test::row_op known = create_row(test::Real_Svc_Table, kVRouter, {"rs1", "web1"});
    test::row_op unknown = create_row(test::Real_Svc_Table, kVRouter, {"rs2", "nosuch"});
    ASSERT_EQ(known->result(), CAIRN_SUCCESS);
    ASSERT_EQ(unknown->result(), CAIRN_SUCCESS);
    // The deduced return type drops the reference, so this lambda returns a copy of the field,
    // unlike key_of.
    auto group = [](const smdb_iterator& it) { return smdb_type_NamedIndex_class::constValueOf(it.row().value(1)); };
    EXPECT_EQ(group(*known.it).index(), 1u);
    EXPECT_EQ(group(*unknown.it).index(), NamedIndex::kNoIndex);
    EXPECT_EQ(entry(SG_Table, 2), "");
    // The real services' own names have entries; the groups only the one.
    EXPECT_EQ(index2name_map_cdb_table.size(), 3u);
  });
}

TEST(IndexAssignment, Release) {
  in_store([] {
    create_group("web1");
    // A key without an index has nothing to release. That counts as success, and the entry of the
    // row with the same name stays.
    KeyValue unknown("web1");
    EXPECT_TRUE(sg_type.unassignIndex(unknown.storage(), *unknown.it));
    EXPECT_EQ(entry(SG_Table, 1), "web1");
    // An index whose entry names another row is left to that row.
    KeyValue other("web2", 1);
    EXPECT_TRUE(sg_type.unassignIndex(other.storage(), *other.it));
    EXPECT_EQ(entry(SG_Table, 1), "web1");
    KeyValue own("web1", 1);
    EXPECT_TRUE(sg_type.unassignIndex(own.storage(), *own.it));
    // Release clears the index in the value as well as removing the entry, so the same value can
    // be used for a new assignment.
    EXPECT_EQ(own.value().index(), NamedIndex::kNoIndex);
    EXPECT_EQ(entry(SG_Table, 1), "");
    // The index is given explicitly once more, because success would follow without one. With an
    // index but no entry behind it, the release fails.
    KeyValue gone("web1", 1);
    EXPECT_FALSE(sg_type.unassignIndex(gone.storage(), *gone.it));
    EXPECT_EQ(gone.it->message(), "Failed unassigning index 1  for name web1");
  });
}

TEST(IndexAssignment, RowFieldsFromSignalsAndToTheSavedConfiguration) {
  in_store([] {
    create_group("web1");
    struct Case {
      const char* image;
      bool decoded;
      const char* name;
      uint32_t index;
    };
    // An image is a four-byte index followed by the name and a zero byte, with FFFFFFFF standing
    // for no index. Whichever half is missing is looked up from the other. A failed lookup by
    // index is an error and leaves 9 in the value, whereas a failed lookup by name is accepted.
    const Case cases[] = {
        {"00000001 00", true, "web1", 1},                          // the name looked up from the index
        {"00000009 00", false, "", 9},                             // an index without entry
        {"FFFFFFFF 77656231 00", true, "web1", 1},                 // the index looked up from the name
        {"FFFFFFFF 6E657700", true, "new", NamedIndex::kNoIndex},  // a name no row has yet
        {"00000004 6E657700", true, "new", 4},                     // a pair is taken as sent
    };
    for (const Case& c : cases) {
      KeyValue v("x");
      const test::Bytes image = hex(c.image);
      EXPECT_EQ(v.it->row().fromSignal(0, test::holder(image), *v.it), c.decoded) << c.image;
      EXPECT_STREQ(v.value().name(), c.name) << c.image;
      EXPECT_EQ(v.value().index(), c.index) << c.image;
    }
    // Saving looks the index up too. The name new has no entry and is written with FFFFFFFF, while
    // web1, also given here without an index, is written with the 1 found in the store.
    KeyValue unsaved("new");
    EXPECT_EQ(test::bytesOf(unsaved.it->row().toCDB(0, *unsaved.it)), hex("FFFFFFFF 6E657700"));
    KeyValue saved("web1");
    EXPECT_EQ(test::bytesOf(saved.it->row().toCDB(0, *saved.it)), hex("00000001 77656231 00"));
  });
}

TEST(IndexAssignment, TheVRouterContextOfABaseTable) {
  in_store([] {
    test::provision();
    refp<cairn_env> env = context_env(0);
    struct Case {
      uint32_t word;
      bool accepted;
    };
    // The high byte is the vSwitch and the low byte the vRouter. vRouter 9 is refused with a zero
    // vSwitch but accepted under 250, while with 0 and 251 alike vRouter 2 passes and vRouter 1
    // does not.
    const Case cases[] = {
        {0x0000, true}, {250u << 8 | 9, true}, {251u << 8 | 1, false}, {251u << 8 | 2, true},
        {0x0002, true}, {0x0009, false},       {0x0001, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sg_type.setSubscriberId(*env, c.word), c.accepted) << std::hex << c.word;
    unsigned char vSwitch = 0;
    EXPECT_TRUE(getSubIdFromRealm(vSwitch, 5));
    EXPECT_EQ(vSwitch, 2);
    // vRouters named "default" in two vSwitches: the lower-indexed vSwitch.
    EXPECT_TRUE(getSubIdFromRealm(vSwitch, 4));
    EXPECT_EQ(vSwitch, 1);
    EXPECT_FALSE(getSubIdFromRealm(vSwitch, 9));
  });
}

// A plain set serves as the model: each step changes both and compares their answers. The
// generator has a fixed seed, so a failure at some step comes back at the same step on the next
// run.
TEST(Index2NameStore, TheLowestFreeIndexFollowsEveryChange) {
  index_runs store;
  std::set<uint32_t> taken;
  std::mt19937 random(7);
  // The result is 64 bits wide so that -1, for a full range, cannot be confused with an index.
  // With 3, 4 and 5 taken, the range 3 to 6 gives 6 and the range 3 to 5 gives -1.
  auto lowestFree = [&](uint32_t low, uint32_t high) -> int64_t {
    for (uint32_t i = low; i <= high; ++i)
      if (!taken.count(i)) return i;
    return -1;
  };
  for (int step = 0; step < 4000; ++step) {
    // With just 64 possible indexes, insertions and removals keep touching one another, so runs
    // are joined, split and shortened often.
    const uint32_t i = random() % 64;
    if (taken.count(i)) {
      EXPECT_TRUE(store.erase(0, 5, i));
      taken.erase(i);
    } else {
      EXPECT_TRUE(store.insert(0, 5, i));
      taken.insert(i);
    }
    // The range may reach up to 78, past the highest index ever inserted in this loop, so
    // open-ended gaps are tried as well.
    const uint32_t low = random() % 64, high = low + random() % 16;
    uint32_t index = 0;
    const bool free = store.lowestFree(0, 5, low, high, index);
    ASSERT_EQ(free ? int64_t(index) : -1, lowestFree(low, high)) << step;
  }
  uint32_t index = 0;
  EXPECT_TRUE(store.lowestFree(1, 5, 3, 3, index));  // another context
  EXPECT_TRUE(store.lowestFree(0, 6, 3, 3, index));  // another table
  // Inserting an index that is present and erasing one that is absent both return false, so a
  // caller can notice a clash.
  EXPECT_FALSE(store.insert(0, 5, *taken.begin()));
  EXPECT_FALSE(store.erase(0, 5, 1000));
  // The highest index has no successor. The search over this single value must report a full range
  // and not step on to 0.
  EXPECT_TRUE(store.insert(0, 5, 0xFFFFFFFF));
  EXPECT_FALSE(store.lowestFree(0, 5, 0xFFFFFFFF, 0xFFFFFFFF, index));
}

}  // namespace
}  // namespace cairn
