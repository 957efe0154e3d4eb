// Tables built from metadata in a running broker: the rows the generator
// wrote for a test module's document, written by the schema parser's
// writer, and rows the tests write as the parser does (row requests from
// inside the system); requests then name the tables. Every table here has a
// name and an id of its own: a built table stays registered for the life of
// the program.
#include "cairn/broker/built/built_tables.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "document_rows.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/metadata/encodings.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"
#include "cairn/types/sharedVRouters.h"
#include "cairn/types/shcHttp.h"
#include "cairn/types/tesseraCert.h"
#include "cairn/tlvlib/tlv.h"
#include "metadata_tables.h"

namespace cairn::test {
namespace {

using metadata::field_id;
using Fill = std::function<void(cairn_SignalBuffer&)>;

constexpr uint32_t kTableNotFound = 0x38000B;
// A persistent table of one key and two values, level 0: the broker keeps
// its rows itself.
constexpr uint32_t kCounts = 0x01020000;
constexpr uint32_t kTableProps = 0xC0080400;
constexpr uint32_t kViewProps = 0x41080400;
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE | FIELD_PERSISTENT;
const std::vector<uint8_t> kPids = {3, 0, 1, 2};

template <class T>
void put_list(cairn_SignalBuffer& b, uint32_t tag, const std::list<T>& v) {
  b.putTag(tag);
  toSignal(v, b);
}

void put_bytes(cairn_SignalBuffer& b, uint32_t tag, const std::vector<uint8_t>& v) {
  b.putTag(tag);
  toSignal(v, b);
}

class Built : public BrokerTest {
 public:  // the cases' rows write through them
  uint32_t code(const Request& r) {
    cairn_Signal_t* answer = ask(r);
    const uint32_t result = answer ? result_of(answer) : 0xFFFFFFFF;
    cairn_free_buf(&answer);
    return result;
  }
  void create(smdb_table& t, Fill fill) {
    EXPECT_EQ(code({CAIRN_CREATE, t.id(), 0, 0, 6, 1, std::move(fill)}), CAIRN_SUCCESS) << t.getName();
  }

  void table(const std::string& name, uint32_t index, uint32_t counts = kCounts, uint32_t props = kTableProps,
             bool ready = true, const std::vector<uint8_t>& pids = kPids) {
    create(smdb_table__tableproperties, [=](cairn_SignalBuffer& b) {
      put_named(b, 256, name, index);
      put_u32(b, 257, counts);
      put_u32(b, 258, props);
      put_text(b, 259, name + " described");
      b.putTag(260);
      toSignal(ready, b);
      if (!pids.empty()) put_bytes(b, 262, pids);
    });
  }
  void field(uint32_t table, unsigned n, const std::string& name, const std::string& type, uint32_t props,
             const std::string& displayName = "", const std::list<std::string>& defaults = {}) {
    create(smdb_table__fieldproperties, [=](cairn_SignalBuffer& b) {
      put_u32(b, 256, field_id(table, n));
      put_text(b, 257, name);
      put_text(b, 258, type);
      put_u32(b, 259, props);
      put_text(b, 260, name + " help");
      if (!displayName.empty()) put_text(b, 261, displayName);
      if (!defaults.empty()) put_list(b, 263, defaults);
    });
  }
  void range(uint32_t table, unsigned n, int32_t low, int32_t high) {
    create(smdb_table__ranges, [=](cairn_SignalBuffer& b) {
      put_u32(b, 256, field_id(table, n));
      put_u32(b, 257, 0);
      put_u32(b, 258, uint32_t(low));
      put_u32(b, 259, uint32_t(high));
    });
  }
  void enumeration(const std::string& name, const std::list<int32_t>& values, const std::list<std::string>& items) {
    create(smdb_table__enumerations, [=](cairn_SignalBuffer& b) {
      put_text(b, 256, name);
      put_list(b, 257, values);
      put_list(b, 258, items);
    });
  }
  void named_index(const std::string& name, const std::string& refers) {
    create(smdb_table__namedindexs, [=](cairn_SignalBuffer& b) {
      put_text(b, 256, name);
      put_u32(b, 257, 1);
      put_u32(b, 258, 9);
      if (!refers.empty()) put_text(b, 259, refers);
    });
  }
  void message(uint32_t table, unsigned n, const std::string& text) {
    create(smdb_table__messages, [=](cairn_SignalBuffer& b) {
      put_u32(b, 256, field_id(table, n));
      put_text(b, 257, text);
    });
  }
  // A view's row: its bases by name, its maps, outer, every base modifiable
  // and creatable.
  void view(const std::string& name, const std::list<std::string>& bases, const std::vector<uint8_t>& tableMap,
            const std::vector<uint8_t>& fieldMap, const std::list<std::vector<uint8_t>>& keyMaps = {},
            const std::list<uint32_t>& staticAt = {}, const std::list<std::string>& staticValues = {}) {
    create(smdb_table__viewprops, [=](cairn_SignalBuffer& b) {
      put_named(b, 256, name);
      std::list<cairn_NamedIndex_t> named;
      for (const std::string& base : bases) named.emplace_back(cairn_NamedIndex_t::kNoIndex, base.c_str());
      put_list(b, 257, named);
      put_bytes(b, 258, tableMap);
      put_bytes(b, 259, fieldMap);
      put_u32(b, 260, 1);
      put_u32(b, 261, 1);
      put_u32(b, 262, 1);
      if (!keyMaps.empty()) put_list(b, 263, keyMaps);
      if (!staticAt.empty()) put_list(b, 264, staticAt);
      if (!staticValues.empty()) put_list(b, 265, staticValues);
    });
  }
  // The three fields of a plain table: a text key and two numbers.
  void plain_fields(uint32_t table) {
    field(table, 0, "name", "keyText", kKey);
    field(table, 1, "size", "unsigned32", kValue);
    field(table, 2, "weight", "unsigned32", kValue);
  }

  // A view `name` of plain fields (id `id`) over a plain table `name`B
  // (id + 1), whose viewprops row the caller writes.
  void view_table(const std::string& name, uint32_t id) {
    table(name + "B", id + 1);
    plain_fields(id + 1);
    table(name, id, 0x01010000, kViewProps, true, {});
    plain_fields(id);
  }

  // A row of a table of the kind `table` and `plain_fields` make, by id.
  Fill row(const std::string& key, uint32_t size) {
    return [=](cairn_SignalBuffer& b) {
      put_text(b, 256, key);
      put_u32(b, 257, size);
    };
  }
};

TEST_F(Built, TheTablesOfAModulesDocumentAreServedOnceTheParserWroteTheirRows) {
  run([&] {
    startBroker();
    write_document_rows(brokerPid, "built_test.rows", "builtmod");

    auto by_name = [](const char* table, const Fill& fill) {
      return [table, fill](cairn_SignalBuffer& b) {
        put_text(b, 1, table);
        fill(b);
      };
    };
    EXPECT_EQ(code({CAIRN_CREATE, 0xFFFFFFFF, 0, 0, 6, 1,
                    by_name("builtDocHost",
                            [](cairn_SignalBuffer& b) {
                              put_named(b, 256, "h1");
                              put_u32(b, 257, uint32_t(-2));
                              put_u32(b, 258, 7);
                            })}),
              CAIRN_SUCCESS);
    smdb_table* host = smdb_registry::lookup("builtDocHost");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host->getFieldName(1), "hostColour");
    EXPECT_EQ(host->nMessages(), 2u);
    cairn_Signal_t* answer =
        ask({CAIRN_GET, host->id(), 0, 0, 6, 1, [](cairn_SignalBuffer& b) { put_named(b, 256, "h1"); }});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS) << "by id";
    EXPECT_EQ(u32_of(answer, 257), uint32_t(-2));
    EXPECT_EQ(u32_of(answer, 258), 7u);
    cairn_free_buf(&answer);
    // A row of the other table names the host by its name.
    EXPECT_EQ(code({CAIRN_CREATE, 0xFFFFFFFF, 0, 0, 6, 1,
                    by_name("builtDocLink",
                            [](cairn_SignalBuffer& b) {
                              put_text(b, 256, "l1");
                              put_named(b, 257, "h1");
                            })}),
              CAIRN_SUCCESS);
    EXPECT_EQ(events(kTableNotFound), 0);

    // The host table's command family, ready, names the table by its id.
    answer = ask({CAIRN_GET, smdb_table__commandprops.id(), 0, 0, 6, 1,
                  [](cairn_SignalBuffer& b) { put_text(b, 256, "vSwitch builtHost"); }});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS);
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer);
    uint32_t length = 0;
    const uint8_t* table = get_field(bytes + kArea, ose::get32(bytes, kAreaLength), 258, &length);
    ASSERT_NE(table, nullptr);
    ASSERT_GE(length, 4u);
    EXPECT_EQ(ose::get32(table, 0), host->id());
    EXPECT_EQ(u32_of(answer, 259), 0xF000000Au) << "new, delete, modify and show; config; over SNMP";
    const uint8_t* ready = get_field(bytes + kArea, ose::get32(bytes, kAreaLength), 260, &length);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready[0], 1) << "ready";
    EXPECT_EQ(text_of(answer, 262), "Add a host");
    EXPECT_EQ(text_of(answer, 265), "Hosts");
    EXPECT_EQ(text_of(answer, 266), "No hosts");
    cairn_free_buf(&answer);

    // Fields whose types are named indexes of their own (vRouters, key
    // pairs, health-check profiles), another spelling of a value type, and
    // an enumeration that also takes the plain numbers of a range.
    smdb_table* service = buildTableFromMetadata("builtDocService");
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getBaseType(1), &smdb_type_sharedVRouters_instance);
    EXPECT_EQ(service->getBaseType(2), &smdb_type_rsaCert_instance);
    EXPECT_TRUE(service->fieldIsList(3));
    EXPECT_EQ(service->getBaseType(3), &smdb_type_shcHttp_instance);
    EXPECT_EQ(service->getBaseType(4), &smdb_type_IpAddress_instance);
    const auto* weight = dynamic_cast<const smdb_enum*>(service->getBaseType(5));
    ASSERT_NE(weight, nullptr);
    EXPECT_TRUE(weight->extended());
    EXPECT_EQ(weight->minimum(), 1);
    EXPECT_EQ(weight->maximum(), 99);
  });
}

TEST_F(Built, ATableOfTheMetadataIsServedByIdAndByNameAndReadsNoMetadataTheSecondTime) {
  run([&] {
    startBroker();
    table("builtHosts", 1234);
    field(1234, 0, "name", "keyText", kKey);
    enumeration("builtMode", {1, -2}, {"on", "off"});
    field(1234, 1, "mode", "builtMode", kValue, "hostMode", {"on"});
    field(1234, 2, "port", "unsigned32", kValue | FIELD_RANGE);
    range(1234, 2, 1, 99);
    EXPECT_EQ(smdb_registry::lookup(1234u), nullptr) << "not before a request names it";

    EXPECT_EQ(code({CAIRN_CREATE, 1234, 0, 0, 6, 1,
                    [](cairn_SignalBuffer& b) {
                      put_text(b, 256, "h1");
                      put_u32(b, 257, 2);
                      put_u32(b, 258, 99);
                    }}),
              CAIRN_SUCCESS)
        << "by id";
    smdb_table* built = smdb_registry::lookup(1234u);
    ASSERT_NE(built, nullptr);
    EXPECT_STREQ(built->getName(), "builtHosts");
    EXPECT_STREQ(built->getFieldName(0), "name");
    EXPECT_STREQ(built->getFieldName(1), "hostMode") << "its display name";
    EXPECT_STREQ(built->field(1).defaults[0], "on");
    ASSERT_TRUE(built->field(2).flags & FIELD_RANGE);
    EXPECT_EQ(built->field(2).type.range->minimum, 1);
    EXPECT_EQ(built->field(2).type.range->maximum, 99);

    // Its metadata gone, the table stays.
    EXPECT_EQ(code({CAIRN_DELETE, smdb_table__tableproperties.id(), 0, 0, 6, 1,
                    [](cairn_SignalBuffer& b) { put_named(b, 256, "builtHosts"); }}),
              CAIRN_SUCCESS);
    cairn_Signal_t* answer = ask({0xA00, 0xFFFFFFFF, 0, 0, 6, 1, [](cairn_SignalBuffer& b) {
                                    put_text(b, 1, "builtHosts");
                                    put_text(b, 256, "h1");
                                  }});
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(result_of(answer), CAIRN_SUCCESS) << "by name";
    EXPECT_EQ(u32_of(answer, 258), 99u);
    cairn_free_buf(&answer);
    EXPECT_EQ(smdb_registry::lookup(1234u), built);
    EXPECT_EQ(events(kTableNotFound), 0);
  });
}

TEST_F(Built, ATableWhoseRowIsNotReadyIsUnknown) {
  run([&] {
    startBroker();
    table("builtUnready", 1240, kCounts, kTableProps, false);
    plain_fields(1240);
    EXPECT_EQ(code({CAIRN_GET, 1240, 0, 0, 6, 1, row("a", 1)}), CAIRN_NO_TABLE);
    EXPECT_EQ(buildTableFromMetadata("builtUnready"), nullptr);
    EXPECT_EQ(smdb_registry::lookup("builtUnready"), nullptr);
    EXPECT_EQ(events(kTableNotFound), 0) << "not ready is no fault";
  });
}

// A stored row that reaches no owner: the database alone takes it, unless
// the table's row says that it requires an owner (bit 20 of props), which the
// built table keeps in its option word.
TEST_F(Built, AStoredRowWithoutOwnerIsRefusedOnlyWhereTheTableRequiresOne) {
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t props;
    uint32_t options;
    cairn_err created;
  };
  const Case cases[] = {
      {"builtFree", 1245, kTableProps, 0, CAIRN_SUCCESS},
      {"builtOwned", 1246, kTableProps | metadata::kPropsOwnerRequired, TABLE_OWNER_REQUIRED, CAIRN_APP_UNAVAILABLE},
  };
  run([&] {
    startBroker();
    for (const Case& c : cases) {
      table(c.name, c.id, kCounts, c.props);
      plain_fields(c.id);
      smdb_table* t = buildTableFromMetadata(c.name);
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_EQ(t->props->props, kTableProps) << c.name;
      EXPECT_EQ(t->props->options, c.options) << c.name;
      EXPECT_EQ(code({CAIRN_CREATE, c.id, 0, 0, 6, 1, row("a", 1)}), c.created) << c.name;
      EXPECT_EQ(code({CAIRN_GET, c.id, 0, 0, 6, 1, row("a", 1)}),
                c.created == CAIRN_SUCCESS ? CAIRN_SUCCESS : CAIRN_NO_ENTRY)
          << c.name << ": stored only when taken";
    }
  });
}

TEST_F(Built, TheMessagesStoredAreListedInTheOrderOfTheirNumbers) {
  run([&] {
    startBroker();
    for (unsigned n : {0u, 1u, 3u}) message(1250, n, "message " + std::to_string(n));
    message(1251, 1, "alone");
    message(1252, 0, "the next table's");
    table("builtMessages", 1250);
    plain_fields(1250);
    smdb_table* t = buildTableFromMetadata("builtMessages");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->nMessages(), 3u);
    EXPECT_STREQ(t->props->messages[0], "message 0");
    EXPECT_STREQ(t->props->messages[1], "message 1");
    EXPECT_STREQ(t->props->messages[2], "message 3");
    EXPECT_EQ(t->props->messages[3], nullptr);
    EXPECT_EQ(buildMessagesFromMetadata(1251), nullptr) << "no message 0";
  });
}

// A confirmed password prints as a password text, which the registry finds
// by that name: the documents' "confirmedPassword" still gets the type the
// row engine confirms.
TEST_F(Built, AConfirmedPasswordIsTheConfirmedTypeAndAPasswordTextThePlainOne) {
  run([&] {
    startBroker();
    table("builtSecrets", 1270);
    field(1270, 0, "name", "keyText", kKey);
    field(1270, 1, "passphrase", "confirmedPassword", kValue);
    field(1270, 2, "password", "passwordText", kValue);
    smdb_table* secrets = buildTableFromMetadata(1270u);
    ASSERT_NE(secrets, nullptr);
    EXPECT_EQ(secrets->getBaseType(1), &smdb_type_confirmedPassword_instance);
    EXPECT_EQ(secrets->getBaseType(2), &smdb_type_passwordText_instance);
  });
}

TEST_F(Built, ANamedIndexKindThatNamesATableBuildsThatTableFirst) {
  run([&] {
    startBroker();
    table("builtPeersBase", 1260);
    plain_fields(1260);
    table("builtPeers", 1261);
    named_index("NamedIndexfk_builtPeersBase", "builtPeersBase");
    field(1261, 0, "name", "keyText", kKey);
    field(1261, 1, "peer", "NamedIndexfk_builtPeersBase", kValue);
    field(1261, 2, "weight", "unsigned32", kValue);
    ASSERT_NE(buildTableFromMetadata(1261u), nullptr) << "by id";
    EXPECT_NE(smdb_registry::lookup("builtPeersBase"), nullptr) << "the table it names";
    EXPECT_EQ(smdb_registry::lookup(1260u), smdb_registry::lookup("builtPeersBase"));
  });
}

// A compiled table whose id a table of the metadata claims.
const field_properties kTakenFields[] = {{kKey, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr}};
table_properties kTakenRecord = {{1, 0, 0, 0}, kTableProps, 0,       1290,    "builtTaken", "",     kTakenFields,
                                 nullptr,      nullptr,     nullptr, nullptr, nullptr,      nullptr};
smdb_table kTaken(kTakenRecord);

TEST_F(Built, RowsThatDescribeNoTableLeaveItUnbuiltAndUnregistered) {
  struct Case {
    const char* what;
    std::function<void(Built&, const std::string& name, uint32_t id)> rows;
  };
  const Case cases[] = {
      {"a field without its row",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id);
         t.field(id, 0, "name", "keyText", kKey);
         t.field(id, 2, "weight", "unsigned32", kValue);
       }},
      {"a range field without its range",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id);
         t.field(id, 0, "name", "keyText", kKey);
         t.field(id, 1, "size", "unsigned32", kValue | FIELD_RANGE);
         t.field(id, 2, "weight", "unsigned32", kValue);
       }},
      {"an enumeration without its row",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id);
         t.field(id, 0, "name", "keyText", kKey);
         t.field(id, 1, "mode", name + "Mode", kValue);
         t.field(id, 2, "weight", "unsigned32", kValue);
       }},
      {"an enumeration without items",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id);
         t.enumeration(name + "Mode", {}, {});
         t.field(id, 0, "name", "keyText", kKey);
         t.field(id, 1, "mode", name + "Mode", kValue);
         t.field(id, 2, "weight", "unsigned32", kValue);
       }},
      {"a named-index kind without its row",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id);
         t.field(id, 0, "name", "keyText", kKey);
         t.field(id, 1, "peer", "NamedIndexfk_" + name, kValue);
         t.field(id, 2, "weight", "unsigned32", kValue);
       }},
      {"a persistence map whose count passes its bytes",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id, kCounts, kTableProps, true, {4, 0, 1, 2});
         t.plain_fields(id);
       }},
      {"a persistence map naming a field beyond the counts",
       [](Built& t, const std::string& name, uint32_t id) {
         t.table(name, id, kCounts, kTableProps, true, {3, 0, 1, 3});
         t.plain_fields(id);
       }},
      {"a field map shorter than the fields",
       [](Built& t, const std::string& name, uint32_t id) {
         t.view_table(name, id);
         t.view(name, {name + "B"}, {0, 0}, {0});
       }},
      {"a table map shorter than the fields",
       [](Built& t, const std::string& name, uint32_t id) {
         t.view_table(name, id);
         t.view(name, {name + "B"}, {0}, {0, 1});
       }},
      {"a key map of an odd number of bytes",
       [](Built& t, const std::string& name, uint32_t id) {
         t.view_table(name, id);
         t.view(name, {name + "B"}, {0, 0}, {0, 1}, {{0, 0, 1}});
       }},
      {"more bases than the masks hold",
       [](Built& t, const std::string& name, uint32_t id) {
         t.view_table(name, id);
         t.view(name, std::list<std::string>(33, name + "B"), {0, 0}, {0, 1});
       }},
      {"a static value without its text",
       [](Built& t, const std::string& name, uint32_t id) {
         t.view_table(name, id);
         t.view(name, {name + "B"}, {0, 0}, {0, 1}, {}, {2});
       }},
  };
  uint32_t id = 1300;
  for (const Case& c : cases) {
    const std::string name = "builtBad" + std::to_string(id);
    run([&] {
      startBroker();
      c.rows(*this, name, id);
      const int before = events(kTableNotFound);
      EXPECT_EQ(code({CAIRN_GET, id, 0, 0, 6, 1, row("a", 1)}), CAIRN_NO_TABLE) << c.what;
      EXPECT_EQ(smdb_registry::lookup(name.c_str()), nullptr) << c.what;
      EXPECT_EQ(events(kTableNotFound) - before, 1) << c.what;
    });
    id += 10;
  }
}

TEST_F(Built, ATableIdThatAnotherTableHasBuildsNothing) {
  run([&] {
    startBroker();
    // The compiled table's own row, when this broker numbered the tables.
    code({CAIRN_DELETE, smdb_table__tableproperties.id(), 0, 0, 6, 1,
          [](cairn_SignalBuffer& b) { put_named(b, 256, "builtTaken"); }});
    table("builtClaimer", kTakenRecord.id);
    plain_fields(kTakenRecord.id);
    EXPECT_EQ(buildTableFromMetadata("builtClaimer"), nullptr);
    EXPECT_EQ(smdb_registry::lookup(kTakenRecord.id), &kTaken);
    EXPECT_EQ(events(kTableNotFound), 1);
  });
}

TEST_F(Built, AViewIsBuiltOverTheTablesItNames) {
  run([&] {
    startBroker();
    table("builtViewBase", 1400);
    plain_fields(1400);
    table("builtView", 1401, 0x01010000, kViewProps, true, {});
    field(1401, 0, "name", "keyText", kKey);
    field(1401, 1, "weight", "unsigned32", kValue);
    // Only the base's rows of weight 5.
    view("builtView", {"builtViewBase"}, {0, 0}, {0, 2}, {{}}, {2}, {"5"});
    smdb_table* v = buildTableFromMetadata("builtView");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->viewProps(), nullptr);
    EXPECT_EQ(v->viewProps()->base_tables[0], smdb_registry::lookup("builtViewBase"));
    EXPECT_EQ(v->viewProps()->base_tables[1], nullptr);
    EXPECT_EQ(v->viewProps()->field_map[1], 2u);
    EXPECT_EQ(v->viewProps()->viewtype, uint32_t(view_props::outer));
    ASSERT_NE(v->viewProps()->base_table_key_maps, nullptr);
    EXPECT_EQ(v->viewProps()->base_table_key_maps[0], nullptr) << "an empty entry: no key map";
    // Through the view, the base's rows of its static value.
    for (auto [key, weight] : {std::pair{"r", 5u}, {"s", 6u}})
      EXPECT_EQ(code({CAIRN_CREATE, 1400, 0, 0, 6, 1,
                      [key = key, weight = weight](cairn_SignalBuffer& b) {
                        put_text(b, 256, key);
                        put_u32(b, 258, weight);
                      }}),
                CAIRN_SUCCESS);
    auto view_get = [&](const char* key) {
      return code({CAIRN_GET, 1401, 0, 0, 6, 1, [=](cairn_SignalBuffer& b) { put_text(b, 256, key); }});
    };
    EXPECT_EQ(view_get("r"), CAIRN_SUCCESS);
    EXPECT_EQ(view_get("s"), CAIRN_NO_MATCHING_ENTRIES) << "not of the static value";
  });
}

}  // namespace
}  // namespace cairn::test
