// The row-query type: its texts and forms, building the query of a text
// for a table, and the query shared by copies of a value.
#include "cairn/types/rowquery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "memory_store.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "value_fixture.h"

namespace cairn {
namespace {

using test::Bytes;
using test::memory_store;
using test::Value;
using Texts = std::vector<std::string>;

constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

const field_properties service_fields[] = {
    {kKey, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kValue, "port", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kValue, "note", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties service_record{{1, 2, 0, 0}, TABLE_CREATABLE, 0,       0,       "qServices", "",     service_fields,
                                nullptr,      nullptr,         nullptr, nullptr, nullptr,     nullptr};
smdb_table services(service_record);

// A table whose first field is a number, which a field name of the
// services is not.
const field_properties counter_fields[] = {
    {kKey, "slot", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
};
table_properties counter_record{{1, 0, 0, 0}, TABLE_CREATABLE, 0,       0,       "qCounters", "",     counter_fields,
                                nullptr,      nullptr,         nullptr, nullptr, nullptr,     nullptr};
smdb_table counters(counter_record);

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void in_kernel(void (*body)()) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// The names of the services that a walk with `q` gives.
Texts selected(const refp<smdb_query>& q) {
  refp<smdb_iterator> it = services.makeIterator(nullptr);
  it->addQuery(q);
  Texts names;
  while (it->next()) names.push_back(it->row().toString(0));
  return names;
}

void put_services(memory_store& store) {
  store.put({"dns", "53", "udp"});
  store.put({"web1", "80", ""});
  store.put({"web2", "8080", "proxy"});
}

// Any text is a value; every form is its text, NULs and line breaks
// included.
TEST(RowQuery, TextsAndForms) {
  smdb_type& type = smdb_type_rowquery_instance;
  const std::string texts[] = {"port 80", "", "  ", "name web*\nport 80", std::string("a\0b", 3), "port 1.."};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    Value v(type, text);
    ASSERT_TRUE(v.parsed());
    EXPECT_EQ(v.text(), text);
    EXPECT_EQ(v.html(), text);
    EXPECT_EQ(v.bytes(), bytes(text));
    EXPECT_EQ(v.cdb(), bytes(text));
    EXPECT_EQ(v.signal(), bytes(text));
    Value fromBytes(type), fromCDB(type), fromSignal(type);
    EXPECT_TRUE(fromBytes.fromBytes(bytes(text)));
    EXPECT_TRUE(fromCDB.fromCDB(bytes(text)));
    EXPECT_TRUE(fromSignal.fromSignal(bytes(text)));
    for (const Value* decoded : {&fromBytes, &fromCDB, &fromSignal}) {
      EXPECT_EQ(decoded->text(), text);
      EXPECT_TRUE(*decoded == v);
    }
  }
  EXPECT_TRUE(Value(type, "a b") < Value(type, "a c"));
  EXPECT_TRUE(Value(type, "a") < Value(type, "a "));
  EXPECT_EQ(cairn_types_registry.lookup("rowquery"), &type);
  EXPECT_EQ(type.width(), 20);
}

TEST(RowQuery, ParseBuildsTheQueryOfTheText) {
  in_kernel([] {
    memory_store store(services);
    put_services(store);
    const struct {
      const char* text;
      Texts names;
    } cases[] = {
        {"name web*", {"web1", "web2"}}, {"port 80", {"web1"}},  {"po 50..100 note udp|proxy", {"dns"}},
        {"!dns", {"web1", "web2"}},      {"  web1  ", {"web1"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      rowquery v(c.text);
      ASSERT_TRUE(v.parse(&services));
      ASSERT_TRUE(v.query());
      EXPECT_EQ(selected(v.query()), c.names);
    }
  });
}

TEST(RowQuery, BlankNullAndRefusedTexts) {
  in_kernel([] {
    // A blank text builds no query and is no failure; a null table is.
    for (const char* blank : {"", "   "}) {
      rowquery v(blank);
      EXPECT_TRUE(v.parse(&services)) << '"' << blank << '"';
      EXPECT_FALSE(v.query());
    }
    EXPECT_FALSE(rowquery("port 80").parse(nullptr));
    // A text the parser refuses is still a value, without a query.
    for (const char* refused : {"port", "port 1..", "name \"web", "a b c d", "port 1...5"}) {
      Value v(smdb_type_rowquery_instance, refused);
      ASSERT_TRUE(v.parsed()) << refused;
      EXPECT_EQ(v.text(), refused);
      EXPECT_FALSE(v.as<rowquery>().parse(&services)) << refused;
      EXPECT_FALSE(v.as<rowquery>().query()) << refused;
    }
    // A failed parse keeps the query built before.
    rowquery v("port 80");
    ASSERT_TRUE(v.parse(&services));
    const smdb_query* before = v.query().get();
    EXPECT_FALSE(v.parse(&counters));
    EXPECT_EQ(v.query().get(), before);
  });
}

TEST(RowQuery, CopiesShareTheQueryUntilTheLastIsGone) {
  in_kernel([] {
    memory_store store(services);
    put_services(store);
    auto first = std::make_unique<rowquery>("port 80");
    ASSERT_TRUE(first->parse(&services));
    smdb_query* q = first->query().get();
    EXPECT_EQ(q->references, 1u);
    rowquery second("name dns");
    second = *first;
    EXPECT_EQ(second.query().get(), q);
    EXPECT_EQ(q->references, 2u);
    {
      // The type's copy and copy construction share it too.
      Value third(smdb_type_rowquery_instance);
      smdb_type_rowquery_instance.copy(first.get(), third.get());
      EXPECT_EQ(third.as<rowquery>().query().get(), q);
      rowquery fourth(*first);
      EXPECT_EQ(q->references, 4u);
    }
    EXPECT_EQ(q->references, 2u);
    first.reset();
    EXPECT_EQ(q->references, 1u);
    EXPECT_EQ(selected(second.query()), Texts{"web1"});
    // A new text drops the query.
    second = rowquery("name web*");
    EXPECT_FALSE(second.query());
  });
}

TEST(RowQuery, ADecodedValueHasNoQueryUntilParsed) {
  in_kernel([] {
    memory_store store(services);
    put_services(store);
    Value sent(smdb_type_rowquery_instance, "name web2");
    ASSERT_TRUE(sent.as<rowquery>().parse(&services));
    Value received(smdb_type_rowquery_instance);
    ASSERT_TRUE(received.fromSignal(sent.signal()));
    EXPECT_TRUE(received == sent);
    EXPECT_FALSE(received.as<rowquery>().query());
    ASSERT_TRUE(received.as<rowquery>().parse(&services));
    EXPECT_EQ(selected(received.as<rowquery>().query()), Texts{"web2"});
    // Text from an operator replaces a parsed value by an unparsed one.
    ASSERT_TRUE(sent.parse("name web1"));
    EXPECT_FALSE(sent.as<rowquery>().query());
  });
}

}  // namespace
}  // namespace cairn
