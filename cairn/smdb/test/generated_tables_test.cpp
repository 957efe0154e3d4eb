// Tables declared by generated schema records: the tests' document with
// one field of each kind, and the agent's and the event filter's tables.
// Their descriptors, masks, offsets and row sizes; rows of them parsed,
// printed and encoded, an inline enumeration with its choices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "embmgt_tables.h"
#include "event_filter_tables.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "smdb_test_tables.h"
#include "smdb_testing.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

using test::in_kernel;

TEST(GeneratedTables, TheRecordOfATable) {
  const table_properties& p = test::smdb_table__smdbTestAll_properties::props_;
  EXPECT_EQ(p.num.Keys, 2);
  EXPECT_EQ(p.num.Values, 5);
  EXPECT_EQ(p.num.Deprecated, 1);
  EXPECT_EQ(p.num.Messages, 2);
  // Creatable and modifiable (the owner serves both), level vSwitch, bit 19,
  // CLI level 3, version 3.
  EXPECT_EQ(p.props, 0xC0000000u | 1u << TABLE_LEVEL_SHIFT | TABLE_BIT19 | 3u << 16 | 3u << TABLE_VERSION_SHIFT);
  EXPECT_EQ(p.options, TABLE_OWNER_REQUIRED);
  EXPECT_STREQ(p.messages[0], "");
  EXPECT_STREQ(p.messages[1], "Slot $0 is busy.");
  EXPECT_EQ(p.messages[2], nullptr);
  // Persistent ids: every field but the answered ones.
  const uint8_t pids[] = {7, 0, 1, 2, 3, 4, 6, 7};
  EXPECT_EQ(std::vector<uint8_t>(p.persistentIds, p.persistentIds + 8), std::vector<uint8_t>(pids, pids + 8));
  EXPECT_EQ(p.makeIterator, nullptr);
  EXPECT_STREQ(p.displayName, "all kinds");

  const smdb_table& t = test::smdb_table__smdbTestAll;
  EXPECT_EQ(smdb_table::lookupTableByDisplayName("all kinds"), &t);
  EXPECT_EQ(smdb_registry::lookup(t.id()), &t);
  EXPECT_STREQ(t.kindText(), "Persistent Table");
  EXPECT_EQ(t.field(0).flags, FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED);
  EXPECT_EQ(t.field(2).flags, FIELD_CREATABLE | FIELD_MODIFIABLE | FIELD_PERSISTENT | 3u << FIELD_LIST_SHIFT)
      << "a default: not required; an inline enumeration";
  EXPECT_EQ(t.field(3).flags, FIELD_CREATABLE | FIELD_PERSISTENT | FIELD_REQUIRED | FIELD_RANGE);
  EXPECT_EQ(t.field(5).flags, FIELD_CHARTABLE);
  EXPECT_EQ(t.field(7).flags & FIELD_DEPRECATED, FIELD_DEPRECATED);
  EXPECT_STREQ(t.getDefaults(2)[0], "green");
  EXPECT_STREQ(t.getFieldDisplayName(6), "remark");
  EXPECT_STREQ(t.getFieldHeader(1), "Name");
  EXPECT_EQ(t.getBaseType(3), &test::signed_type);
  EXPECT_EQ(t.rangeText(3), "-10..10");
  EXPECT_EQ(t.getBaseType(4), &test::hex_type);
  EXPECT_EQ(t.fieldRange(4).minimum, 0);
  EXPECT_EQ(t.fieldRange(4).maximum, 255);
  EXPECT_EQ(t.getFieldType(2), &test::smdb_type_smdbTestColour_instance);
  EXPECT_EQ(t.fieldIsList(2), 0u);
}

TEST(GeneratedTables, OffsetsAndRowSize) {
  const smdb_table& t = test::smdb_table__smdbTestAll;
  const unsigned text = sizeof(test::text), align = alignof(test::text);
  auto up = [](unsigned at, unsigned a) { return (at + a - 1) / a * a; };
  unsigned at = 0;
  std::vector<unsigned> expected;
  for (auto [size, a] :
       {std::pair{4u, 4u}, {text, align}, {4u, 4u}, {4u, 4u}, {4u, 4u}, {8u, 8u}, {text, align}, {4u, 4u}}) {
    at = at ? up(at, a) : 0;
    expected.push_back(at);
    at += size;
  }
  for (unsigned fx = 0; fx < 8; ++fx) EXPECT_EQ(t.offset(fx), expected[fx]) << fx;
  EXPECT_EQ(t.rowSize, at);
}

TEST(GeneratedTables, AnInlineEnumerationField) {
  in_kernel([] {
    smdb_iterator it(test::smdb_table__smdbTestAll, nullptr);
    smdb_row& row = it.row();
    EXPECT_TRUE(row.fromString(2, "BLUE"));
    EXPECT_EQ(row.toString(2), "blue");
    const smdb_bytes b = row.toSignal(2, it);
    ASSERT_EQ(b.length, 4u);
    EXPECT_EQ(b.data[0], 0x80);
    EXPECT_FALSE(row.fromString(2, "purple"));
    std::vector<std::string> choices, helps;
    const unsigned fx = 2;
    EXPECT_TRUE(
        test::smdb_table__smdbTestAll.getFieldType(2)->haveChoices("", choices, helps, &it, fx, token::completion));
    EXPECT_EQ(choices, (std::vector<std::string>{"red", "green", "blue"}));
    EXPECT_EQ(helps, (std::vector<std::string>{"", "", ""}));
    EXPECT_STREQ(test::smdb_type_smdbTestColour_instance.label(), "red|green|blue");
    EXPECT_EQ(cairn_types_registry.lookup("smdbTestColour"), &test::smdb_type_smdbTestColour_instance);
  });
}

TEST(GeneratedTables, RowsCheckRangesAndRequiredFields) {
  in_kernel([] {
    std::unique_ptr<smdb_row> row(smdb_row::newInstance(test::smdb_table__smdbTestAll));
    EXPECT_FALSE(row->fromString(3, "11"));
    EXPECT_TRUE(row->fromString(3, "-10"));
    EXPECT_FALSE(row->fromString(1, ""));  // a key
    EXPECT_TRUE(row->fromString(6, ""));   // optional
    EXPECT_FALSE(row->haveAllRequiredFields());
    row->fromString(0, "1");
    row->fromString(1, "a");
    EXPECT_TRUE(row->haveAllRequiredFields());
  });
}

TEST(GeneratedTables, TheAgentsAndTheEventFiltersTables) {
  struct Case {
    smdb_table* table;
    unsigned keys, values, messages;
    const char* kind;
  };
  for (const Case& c : {Case{&smdb_table__embmgt_status, 1, 18, 0, "Dynamic Table"},
                        Case{&smdb_table__embmgt_regtable, 5, 2, 0, "Dynamic Table"},
                        Case{&smdb_table__embmgt_replayrequests, 2, 4, 0, "Dynamic Table"},
                        Case{&smdb_table__embmgt_startup_prof_cfg, 1, 1, 0, "Persistent Table"},
                        Case{&loadmod::smdb_table__filterProfile, 1, 1, 0, "Persistent Table"},
                        Case{&loadmod::smdb_table__filterProfileRule, 2, 8, 3, "Persistent Table"},
                        Case{&loadmod::smdb_table__eventFilterConfig, 0, 1, 0, "Persistent Table"}}) {
    EXPECT_EQ(smdb_table::lookupTableByName(c.table->getName()), c.table);
    EXPECT_EQ(c.table->nKeys(), c.keys) << c.table->getName();
    EXPECT_EQ(c.table->nValues(), c.values) << c.table->getName();
    EXPECT_EQ(c.table->nMessages(), c.messages) << c.table->getName();
    EXPECT_STREQ(c.table->kindText(), c.kind);
    EXPECT_GT(c.table->rowSize, 0) << c.table->getName();
  }
  const smdb_table& rules = loadmod::smdb_table__filterProfileRule;
  EXPECT_EQ(rules.getBaseType(1), &test::unsigned_type);
  EXPECT_EQ(rules.rangeText(1), "1..1000");
  EXPECT_STREQ(rules.getDefaults(1)[0], "100");
  EXPECT_EQ(rules.fieldIsList(6), 1u);
  EXPECT_EQ(rules.getFieldType(6), cairn_types_registry.lookup("list"));
  EXPECT_EQ(rules.getBaseType(6), &smdb_type_NamedIndex_instance);
  EXPECT_TRUE(rules.isReadOnly(9));
  EXPECT_EQ(smdb_table__embmgt_status.getFieldType(1), &smdb_type_emlib_state_instance);
}

// Each field shows under the name operators know; the state table's fields
// also answer to a one-word name, the other tables' to the shown one.
TEST(GeneratedTables, TheAgentsTablesShowTheirFieldsByTheirDisplayNames) {
  struct Case {
    smdb_table* table;
    std::vector<std::string> headers;
    std::vector<std::string> names;  // empty: the headers
  };
  const Case cases[] = {
      {&smdb_table__embmgt_status,
       {"Process Name", "State", "Broker Pid", "vSwitch/vRouter ID", "Pending Registration", "Next Registrations",
        "Replay Queue Size", "Number of Registrations", "NotInited Errors", "TableNotFound Errors",
        "TableNotInited Errors", "ResourceLimit Errors", "DupHuntSig Errors", "MismatchedReqId Errors",
        "MismatchedTableId Errors", "MismatchedSigVers Errors", "Registration Errors", "Replay Errors",
        "Unmarshall Errors"},
       {"procName", "state", "brokerPid", "subRealm", "pendingRegistration", "nextRegistration", "replayReqQSize",
        "numRegistrations", "notInitedErrors", "tableNotFoundErrors", "uninitedTableErrors", "resourceLimitErrors",
        "dupHuntSigErrors", "mismatchedReqIdErrors", "mismatchedTableIdErrors", "mismatchedSigVersErrors",
        "registrationErrors", "replayErrors", "unmarshallErrors"}},
      {&smdb_table__embmgt_regtable,
       {"Process Name", "Table ID", "Registration Type", "Sub/Realm ID", "Key Bytes", "Table Name", "State"},
       {}},
      {&smdb_table__embmgt_replayrequests,
       {"Process Name", "Index", "Table Name", "Sub/Realm ID", "Registration Type", "State"},
       {}},
      {&smdb_table__embmgt_startup_prof_cfg, {"Process Name", "Calcperrow"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names, headers;
    for (unsigned fx = 0; fx < c.table->nFields(); ++fx) {
      names.emplace_back(c.table->getFieldDisplayName(fx));
      headers.emplace_back(c.table->getFieldHeader(fx));
    }
    EXPECT_EQ(headers, c.headers) << c.table->getName();
    EXPECT_EQ(names, c.names.empty() ? c.headers : c.names) << c.table->getName();
  }
  EXPECT_STREQ(smdb_table__embmgt_status.getFieldName(2), "broker_pid");
}

}  // namespace
}  // namespace cairn
