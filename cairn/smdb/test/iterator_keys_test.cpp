// The iterator's keys, defaults and queries: schema defaults and their
// dependencies both ways, default and minimum keys, row identifiers, copies
// by field name, appending to list fields, and queries given as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_store.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_list.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;
// A default that depends on field fx.
constexpr uint32_t depends_on(unsigned fx) { return (fx + 1) << FIELD_DEFAULT_DEP_SHIFT; }

// --- Defaults: "proto" picks its default by the position of "mode" in
// mode's own list; "single" has one default; "chainA" and "chainB" depend
// on each other; "needed" is required.
const char* const mode_defaults[] = {"a", "b", nullptr};
const char* const proto_defaults[] = {"tcp", "udp", nullptr};
const char* const short_defaults[] = {"one", nullptr};
const char* const single_defaults[] = {"x", nullptr};
const char* const chain_a_defaults[] = {"a1", "a2", nullptr};
const char* const chain_b_defaults[] = {"b1", "b2", nullptr};
const char* const empty_defaults[] = {nullptr};
const field_properties default_fields[] = {
    {kKey, "id", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kValue, "mode", nullptr, "", &test::text_type, mode_defaults, nullptr},
    {kValue | depends_on(1), "proto", nullptr, "", &test::text_type, proto_defaults, nullptr},
    {kValue | depends_on(1), "short", nullptr, "", &test::text_type, short_defaults, nullptr},
    {kValue | depends_on(1), "single", nullptr, "", &test::text_type, single_defaults, nullptr},
    {kValue | depends_on(6), "chainA", nullptr, "", &test::text_type, chain_a_defaults, nullptr},
    {kValue | depends_on(5), "chainB", nullptr, "", &test::text_type, chain_b_defaults, nullptr},
    {kValue | FIELD_REQUIRED, "needed", nullptr, "", &test::text_type, single_defaults, nullptr},
    {kValue, "empty", nullptr, "", &test::text_type, empty_defaults, nullptr},
};
table_properties default_record{{1, 8, 0, 0}, 0,       0,       0,       "ikDefaults", "",     default_fields,
                                nullptr,      nullptr, nullptr, nullptr, nullptr,      nullptr};
smdb_table default_table(default_record);
enum : unsigned { fx_id, fx_mode, fx_proto, fx_short, fx_single, fx_chainA, fx_chainB, fx_needed, fx_empty };

// The texts of fields 1.. of the row; "~" for an absent field.
std::string values_of(const smdb_row& row) {
  std::string text;
  for (unsigned fx = 1; fx < row.table().nFields(); ++fx)
    text += (fx > 1 ? " " : "") + (row.haveField(fx) ? row.toString(fx) : std::string("~"));
  return text;
}

struct DefaultCase {
  const char* mode;  // null: absent
  const char* filled;
};

TEST(IteratorKeys, SchemaDefaultsFollowTheirControllingField) {
  in_kernel([] {
    const DefaultCase cases[] = {
        {"b", "b udp one x a1 b1 ~ ~"},      // the second entry, or the last of a shorter list
        {"c", "c tcp one x a1 b1 ~ ~"},      // a value not in the list picks the first entry
        {nullptr, "a tcp one x a1 b1 ~ ~"},  // the controlling field first takes its own default
    };
    for (const DefaultCase& c : cases) {
      SCOPED_TRACE(c.mode ? c.mode : "absent");
      smdb_iterator it(default_table, nullptr);
      if (c.mode) {
        ASSERT_TRUE(it.row().fromString(fx_mode, c.mode));
      }
      it.set_hcdefaults();
      EXPECT_EQ(values_of(it.row()), c.filled);
    }
    // A chain of dependencies stops where it began: chainB's default takes
    // chainA's position, and chainA, asked again from chainB, its first.
    smdb_iterator chain(default_table, nullptr);
    ASSERT_TRUE(chain.row().fromString(fx_chainB, "b2"));
    chain.set_hcdefault(fx_chainA, -1);
    EXPECT_EQ(chain.row().toString(fx_chainA), "a2");
    // Asked alone, a field first gives its controlling field a default.
    smdb_iterator alone(default_table, nullptr);
    alone.set_hcdefault(fx_proto, -1);
    EXPECT_EQ(values_of(alone.row()), "a tcp ~ ~ ~ ~ ~ ~");
    smdb_iterator loop(default_table, nullptr);
    loop.set_hcdefault(fx_chainA, -1);
    EXPECT_EQ(loop.row().toString(fx_chainA), "a1");
    EXPECT_EQ(loop.row().toString(fx_chainB), "b1");
  });
}

struct RemovalCase {
  const char* row;  // mode, proto, short, single
  const char* left;
};

TEST(IteratorKeys, DefaultRemovalKeepsWhatDiffers) {
  in_kernel([] {
    const RemovalCase cases[] = {
        {"b udp one x", "b ~ ~ ~ ~ ~ ~ ~"},  // proto's default for mode b, mode itself not its first default
        {"a tcp one x", "~ ~ ~ ~ ~ ~ ~ ~"},  // mode holds its default too and goes
        {"a udp two y", "~ udp two y ~ ~ ~ ~"},
        {"c tcp one x", "c ~ ~ ~ ~ ~ ~ ~"},  // an unknown mode selects the first entries
    };
    for (const RemovalCase& c : cases) {
      SCOPED_TRACE(c.row);
      smdb_iterator it(default_table, nullptr);
      std::vector<std::string> words;
      tokenize(c.row, words, " ");
      for (unsigned i = 0; i < words.size(); ++i) ASSERT_TRUE(it.row().fromString(fx_mode + i, words[i]));
      ASSERT_TRUE(it.row().fromString(fx_id, "1"));
      it.unset_hcdefaults();
      EXPECT_EQ(values_of(it.row()), c.left);
      EXPECT_TRUE(it.row().haveField(fx_id));
    }
    // Asked alone, a field first removes its controlling field's default.
    smdb_iterator alone(default_table, nullptr);
    ASSERT_TRUE(alone.row().fromString(fx_mode, "a"));
    ASSERT_TRUE(alone.row().fromString(fx_proto, "tcp"));
    alone.unset_hcdefault(fx_proto, -1);
    EXPECT_EQ(values_of(alone.row()), "~ ~ ~ ~ ~ ~ ~ ~");
  });
}

// --- Keys: "slot" has a default, "counter" is a TestAndIncr, "port" a
// range whose minimum is 1024.
const char* const slot_defaults[] = {"7", nullptr};
const field_range port_range{1024, 2047, 0};
const field_properties key_fields[] = {
    {kKey, "name", nullptr, "", &test::text_type, nullptr, "Name"},
    {kKey, "slot", nullptr, "", &test::unsigned_type, slot_defaults, "Slot"},
    {kKey, "counter", nullptr, "", &test::test_and_incr_type, nullptr, nullptr},
    {kKey | FIELD_RANGE, "port", nullptr, "", &port_range, nullptr, "Port"},
    {kValue, "note", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue | (1u << FIELD_LIST_SHIFT), "tags", nullptr, "", &test::text_type, nullptr, "Tags"},
};
table_properties key_record{{4, 2, 0, 0}, 0,       0,       0,       "ikKeys", "",     key_fields,
                            nullptr,      nullptr, nullptr, nullptr, nullptr,  nullptr};
smdb_table key_table(key_record);
enum : unsigned { fx_name, fx_slot, fx_counter, fx_port, fx_note, fx_tags };

TEST(IteratorKeys, DefaultAndMinimumKeys) {
  in_kernel([] {
    smdb_iterator it(key_table, nullptr);
    EXPECT_FALSE(it.haveProvidedAndDefaultKeys());  // name and port have neither
    ASSERT_TRUE(it.row().fromString(fx_name, "web"));
    EXPECT_FALSE(it.haveProvidedAndDefaultKeys());
    ASSERT_TRUE(it.row().fromString(fx_port, "1500"));
    EXPECT_TRUE(it.haveProvidedAndDefaultKeys());  // slot has a default, counter is a TestAndIncr
    it.ProvideDefaultKeys();
    EXPECT_EQ(it.row().toString(fx_slot), "7");
    EXPECT_TRUE(it.row().haveField(fx_slot));
    EXPECT_FALSE(it.row().haveField(fx_counter));
    EXPECT_EQ(it.getSimpleQueryString(true), "Name web Slot 7 Port 1500 ");
    EXPECT_EQ(it.getSimpleQueryString(false), "web 7 1500 ");

    // Every key from the first missing one becomes its minimum, present
    // ones included; a range key the range's minimum.
    smdb_iterator partial(key_table, nullptr);
    ASSERT_TRUE(partial.row().fromString(fx_slot, "9"));
    EXPECT_TRUE(partial.minimizeKeys());
    EXPECT_EQ(partial.getSimpleQueryString(false), " 0 0 1024 ");
    EXPECT_FALSE(partial.minimizeKeys());
  });
}

// Three keys and a value.
const field_properties id_fields[] = {
    {kKey, "a", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kKey, "b", nullptr, "", &test::text_type, nullptr, nullptr},
    {kKey, "c", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kValue, "v", nullptr, "", &test::text_type, nullptr, nullptr},
};
table_properties id_record{{3, 1, 0, 0}, 0,       0,       0,       "ikIds", "",     id_fields,
                           nullptr,      nullptr, nullptr, nullptr, nullptr, nullptr};
smdb_table id_table(id_record);
table_properties keys_only_record{{3, 0, 0, 0}, 0,       0,       0,       "ikKeysOnly", "",     id_fields,
                                  nullptr,      nullptr, nullptr, nullptr, nullptr,      nullptr};
smdb_table keys_only_table(keys_only_record);
table_properties no_keys_record{{0, 1, 0, 0}, 0,       0,       0,       "ikNoKeys", "",     id_fields + 3,
                                nullptr,      nullptr, nullptr, nullptr, nullptr,    nullptr};
smdb_table no_keys_table(no_keys_record);

struct IdCase {
  smdb_table& table;
  const char* b;  // key b
  const char* v;  // the value
  const char* sep;
  const char* id;
};

TEST(IteratorKeys, RowIdentifiers) {
  in_kernel([] {
    const IdCase cases[] = {
        {id_table, "2", "7", ".", "1:2:3"},  // digits follow both separators
        {id_table, "2", "x", ".", "1:2.3"},  // a letter follows the last one
        {id_table, "2", "", ".", "1:2:3"},   // nothing counts as digits
        {id_table, "q", "7", ".", "1:q:3"},  // the field after each key decides, not the key
        {id_table, "2", "7", "/", "1/2/3"},
        {keys_only_table, "2", nullptr, ".", "1:2.3"},  // no field follows the last key
        {no_keys_table, nullptr, "7", ".", ""},
    };
    for (const IdCase& c : cases) {
      SCOPED_TRACE(c.id);
      smdb_iterator it(c.table, nullptr);
      if (c.table.nKeys()) {
        ASSERT_TRUE(it.row().fromString(0, "1"));
        ASSERT_TRUE(it.row().fromString(1, c.b));
        ASSERT_TRUE(it.row().fromString(2, "3"));
      }
      if (c.v) {
        ASSERT_TRUE(it.row().fromString(c.table.nKeys(), c.v));
      }
      EXPECT_EQ(it.row_identifier(c.sep), c.id);
    }
  });
}

struct RowIdCase {
  const char* id;
  const char* seps;
  bool accepted;
  const char* keys;
};

TEST(IteratorKeys, KeysFromRowIdentifiers) {
  in_kernel([] {
    const RowIdCase cases[] = {
        {"4:x:5", ":.", true, "4 x 5 "},
        {"4::x", ":", true, "4 x "},          // a run of separators is one
        {"4.x:5:6:7", ":.", true, "4 x 5 "},  // pieces after the last key are left
        {"z:x", ":", false, ""},              // key a refuses z
        {"4:x:z", ":", false, "4 x "},        // stops at the refused piece
        {":::", ":", true, ""},
        {"", ":", true, ""},
        {"4:x", "", true, ""},
    };
    for (const RowIdCase& c : cases) {
      SCOPED_TRACE(c.id);
      smdb_iterator it(id_table, nullptr);
      EXPECT_EQ(it.setKeysUsingRowId(c.id, c.seps), c.accepted);
      EXPECT_EQ(it.getSimpleQueryString(false), c.keys);
    }
    smdb_iterator keyless(no_keys_table, nullptr);
    EXPECT_TRUE(keyless.setKeysUsingRowId("1:2", ":"));
  });
}

// --- Copies by name: a table whose key "name" and value "Slot" have the
// display names of keys of key_table, in other cases and places.
const field_properties other_fields[] = {
    {kKey, "key", nullptr, "", &test::text_type, nullptr, "NAME"},
    {kValue, "slot", nullptr, "", &test::unsigned_type, nullptr, "Slot"},
    {kValue, "note", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue, "extra", nullptr, "", &test::text_type, nullptr, nullptr},
};
table_properties other_record{{1, 3, 0, 0}, 0,       0,       0,       "ikOther", "",     other_fields,
                              nullptr,      nullptr, nullptr, nullptr, nullptr,   nullptr};
smdb_table other_table(other_record);

TEST(IteratorKeys, CopiesByDisplayName) {
  in_kernel([] {
    smdb_iterator other(other_table, nullptr);
    ASSERT_TRUE(other.row().fromString(0, "web"));
    ASSERT_TRUE(other.row().fromString(1, "3"));
    ASSERT_TRUE(other.row().fromString(3, "left"));

    // Exact names, keys and values alike: "Slot" and nothing else ("NAME"
    // differs in case, "note" is absent there, "extra" has no namesake).
    smdb_iterator it(key_table, nullptr);
    EXPECT_EQ(it.copySameNamedFields(other.row()), 1u);
    EXPECT_EQ(it.getSimpleQueryString(true), "Slot 3 ");

    // Keys only, names ignoring case, and as queries when asked.
    smdb_iterator keys(key_table, nullptr);
    EXPECT_EQ(keys.copySameNamedKeyFields(other.row(), true), 1u);
    EXPECT_EQ(keys.getSimpleQueryString(true), "Name web ");
    ASSERT_TRUE(keys.query());
    EXPECT_TRUE(keys.query()->valid(keys));
    ASSERT_TRUE(keys.row().fromString(fx_name, "db"));
    EXPECT_FALSE(keys.query()->valid(keys));
    smdb_iterator plain(key_table, nullptr);
    EXPECT_EQ(plain.copySameNamedKeyFields(other.row(), false), 1u);
    EXPECT_FALSE(plain.query());

    unsigned fx = 99;
    EXPECT_TRUE(it.getFieldIndex("Port", fx));
    EXPECT_EQ(fx, fx_port);
    EXPECT_TRUE(it.getFieldIndex("note", fx));
    EXPECT_EQ(fx, fx_note);
    EXPECT_FALSE(it.getFieldIndex("port", fx));  // the display name, exactly
    EXPECT_FALSE(it.getFieldIndex(nullptr, fx));
    EXPECT_EQ(fx, fx_note);
  });
}

// Setting keys makes the next step start from them, not from the row found
// before.
TEST(IteratorKeys, NewKeysEndTheSequentialWalk) {
  in_kernel([] {
    test::memory_store store(id_table);
    for (const char* a : {"1", "2", "3"}) store.put({a, "k", "1", "row" + std::string(a)});
    refp<smdb_iterator> it = id_table.makeIterator(nullptr);
    ASSERT_TRUE(it->next());
    EXPECT_TRUE(it->positioned());
    ASSERT_TRUE(it->setKeysUsingRowId("2.k.1", "."));
    EXPECT_FALSE(it->positioned());
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->row().toString(3), "row3");

    smdb_iterator source(id_table, nullptr);
    ASSERT_TRUE(source.setKeysUsingRowId("1.k.1", "."));
    it->copyKeyFields(source.row());
    EXPECT_FALSE(it->positioned());
    ASSERT_TRUE(it->next());
    EXPECT_EQ(it->row().toString(3), "row2");
    it->copySameNamedKeyFields(source.row(), false);
    EXPECT_FALSE(it->positioned());
  });
}

TEST(IteratorKeys, AppendingToAListField) {
  in_kernel([] {
    smdb_iterator it(key_table, nullptr);
    ASSERT_TRUE(it.row().fromString(fx_tags, "old"));
    it.row().clearField(fx_tags);  // absent: emptied before the first element
    const test::text red{"red"}, green{"green"};
    it.push_back(fx_tags, &red);
    it.push_back(fx_tags, &green);
    EXPECT_TRUE(it.row().haveField(fx_tags));
    EXPECT_EQ(it.row().toString(fx_tags), "red; green");
    EXPECT_EQ(smdb_list_instance::of(it.row().value(fx_tags)).size(), 2u);
  });
}

// --- Queries given as text, over a small store

TEST(IteratorKeys, QueriesGivenAsText) {
  in_kernel([] {
    test::memory_store store(id_table);
    for (const char* row : {"1 a 1 web", "1 b 2 db", "2 a 3 ", "2 b 4 Web", "3 c 5 cache"}) {
      std::vector<std::string> f;
      tokenizeAllDelims(row, f, " ");
      f.resize(4);
      store.put(f);
    }
    // A row whose value is present and empty.
    refp<smdb_iterator> maker = id_table.makeIterator(nullptr);
    ASSERT_TRUE(maker->setKeysUsingRowId("3/d/6", "/"));
    ASSERT_TRUE(maker->row().fromString(3, ""));
    ASSERT_TRUE(maker->create());
    auto walk = [&](const std::vector<std::pair<unsigned, const char*>>& queries) {
      refp<smdb_iterator> it = id_table.makeIterator(nullptr);
      for (const auto& [fx, text] : queries) EXPECT_TRUE(it->addQuery(fx, text)) << text;
      std::string rows;
      while (it->next()) rows += it->row_identifier("/") + " ";
      return rows;
    };
    EXPECT_EQ(walk({{3, "web"}}), "1/a/1 ");
    EXPECT_EQ(walk({{3, "*EB"}}), "1/a/1 2/b/4 ");
    EXPECT_EQ(walk({{0, "2..3"}, {1, "!a"}}), "2/b/4 3/c/5 3/d/6 ");
    EXPECT_EQ(walk({{1, "a|c"}}), "1/a/1 2/a/3 3/c/5 ");
    EXPECT_EQ(walk({{3, ""}}), "3/d/6 ");  // the empty value, not an absent one
    EXPECT_EQ(walk({{3, "n/a"}}), "2/a/3 ");
    refp<smdb_iterator> it = id_table.makeIterator(nullptr);
    EXPECT_FALSE(it->addQuery(0, "1..2..3"));
    EXPECT_FALSE(it->query());
  });
}

}  // namespace
}  // namespace cairn
