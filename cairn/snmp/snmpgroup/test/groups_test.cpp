// Row entries, MIB groups and row creation over the real broker: owners of
// the tests' tables serve the rows; the groups read and write them through
// row entries, under the requester's environment.

#include "cairn/snmp/snmpgroup/groups.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_stand_in.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "group_fixture.h"
#include "snmp_test_text.h"

namespace cairn::test {
namespace {

using namespace snmp_test;

// The SET of the variables, as the resolver drives it: the error status and
// index.
std::pair<uint32_t, unsigned> set(snmpGroup& g, std::vector<std::pair<asnObjId, asnObj>>&& vars) {
  unsigned index = 0;
  for (auto& [name, value] : vars) {
    ++index;
    if (uint32_t e = g.TestSet(name, value, nullptr)) return {e, index};
    if (uint32_t e = g.CommitSet(name, value)) return {e, index};
  }
  index = 0;
  for (auto& [name, value] : vars) {
    ++index;
    if (uint32_t e = g.CommitRow(name)) return {e, index};
  }
  return {0, 0};
}

class SnmpGroups : public GroupOwnersTest {
 protected:
  // The events raised with a text that begins with `text` since the start.
  int logged(const std::string& text) {
    settle();
    int n = 0;
    for (const SeenEvent& e : seenEvents) n += e.text.compare(0, text.size(), text) == 0;
    return n;
  }
};
using SnmpRowEntry = SnmpGroups;
using SnmpRowCreation = SnmpGroups;

TEST_F(SnmpRowEntry, FrameworkCodesMapToErrorStatuses) {
  withOwners([&] {
    rowEntry entry(&snmp_groupScalarsProp, nullptr, nullptr);
    const std::pair<cairn_err, uint32_t> cases[] = {{0, 0},  {1, 16},  {35, 12}, {36, 17}, {37, 2}, {38, 12},
                                                    {39, 2}, {40, 16}, {41, 13}, {42, 13}, {43, 5}, {99, 5}};
    for (const auto& [code, status] : cases) {
      entry.it().setResult(code);
      EXPECT_EQ(entry.snmpErrorCode(), status) << code;
    }
  });
}

TEST_F(SnmpRowEntry, TheRequestersIdentityTravelsWithTheRow) {
  withOwners([&] {
    intIp->rows["8000000a0a000001"] = {"row", 1, 2, true, true};
    refp<cairn_env> cookie = requester("systemOperator", "ops");
    cookie->subRealm = 0x05FF0003;
    snmpTableGroup g(&snmp_groupIntIpProp, cookie.get());
    asnObjId name = at(snmp_groupIntIpProp, 2, {10, 10, 0, 0, 1});
    asnObj value = preset();
    g.GetValue(name, value, nullptr);
    ASSERT_EQ(g.rowCache.size(), 1u);
    const cairn_env& env = *g.rowCache.front()->env;
    EXPECT_EQ(env.user, "ops");
    EXPECT_EQ(env.application, "snmp");
    EXPECT_EQ(env.authMethod, "community");
    EXPECT_EQ(env.device, "10.1.2.3");
    EXPECT_EQ(env.profile, "systemOperator");
    EXPECT_EQ(env.subRealm, 0x05FF0003u) << "the vSwitch byte and the vRouter index";
    EXPECT_EQ(intIp->seen.profile, "systemOperator") << "the owner sees the profile in the header";
  });
}

TEST_F(SnmpRowEntry, KeysFromTheInstance) {
  withOwners([&] {
    intIp->rows["8000000a0a000001"] = {"row", 1, 2, true, true};
    snmpTableGroup g(&snmp_groupIntIpProp, nullptr);
    // A sub-identifier left over: the keys are not OK, the GET finds nothing.
    asnObjId extra = at(snmp_groupIntIpProp, 2, {10, 10, 0, 0, 1, 9});
    tableOidManip keys(&snmp_groupIntIpProp, &extra);
    const tableRowEntry entry(keys, &snmp_groupIntIpProp, nullptr, nullptr);
    EXPECT_FALSE(entry.keysOK);
    asnObj value = preset();
    g.GetValue(extra, value, nullptr);
    EXPECT_EQ(value.type(), NOSUCHINSTANCE);
    // A key of a byte above 255 names no row, whatever follows it.
    asnObjId wide = at(snmp_groupNamedProp, 2, {2, 300, 98});
    tableOidManip wideKeys(&snmp_groupNamedProp, &wide);
    EXPECT_FALSE(tableRowEntry(wideKeys, &snmp_groupNamedProp, nullptr, nullptr).keysOK);
    // Also when a valid key follows it.
    snmpGroupProperties addressFirst = snmp_groupIntIpProp;
    const snmpKeyDescriptor swapped[] = {{snmpKeyDescriptor::fixed, 4, IPADDRESS},
                                         {snmpKeyDescriptor::fixed, 1, INTEGER}};
    addressFirst.keyMap = swapped;
    asnObjId cut = at(snmp_groupIntIpProp, 2, {10, 300, 0, 1, 7});
    tableOidManip cutKeys(&addressFirst, &cut);
    EXPECT_FALSE(tableRowEntry(cutKeys, &addressFirst, nullptr, nullptr).keysOK);

    // A partial string key still starts a GETNEXT: "ab" from "a".
    named->rows["a"] = {"first", 0, 0, true, false};
    named->rows["ab"] = {"second", 0, 0, true, false};
    snmpTableGroup n(&snmp_groupNamedProp, nullptr);
    asnObjId partial = at(snmp_groupNamedProp, 2, {2, 97});
    value = preset();
    EXPECT_TRUE(n.GetNextValue(partial, value, nullptr));
    EXPECT_EQ(printed(value), "second") << "the row after \"a\\0\": ab";
  });
}

TEST_F(SnmpGroups, ScalarGroup) {
  withOwners([&] {
    scalars->rows[""] = {"hello", 1ull << 40, 7, true, true};
    snmpVariableGroup g(&snmp_groupScalarsProp, nullptr);
    for (unsigned column : {1u, 2u, 3u}) {
      asnObjId name = at(snmp_groupScalarsProp, column, {0});
      asnObj value = preset();
      g.GetValue(name, value, nullptr);
      EXPECT_NE(value.type(), NOSUCHOBJECT) << column;
    }
    EXPECT_EQ(scalars->seen.gets, 1) << "one read per group object";
    asnObjId longer = at(snmp_groupScalarsProp, 1, {0, 1});
    asnObj value = preset();
    g.GetValue(longer, value, nullptr);
    EXPECT_EQ(value.type(), NOSUCHINSTANCE);
    asnObjId hidden = at(snmp_groupScalarsProp, 4, {0});
    value = preset();
    g.GetValue(hidden, value, nullptr);
    EXPECT_EQ(value.type(), NOSUCHOBJECT) << "a column the MIB hides";

    // Two scalars in one SET: one modify; the owner refuses the second's field.
    snmpVariableGroup s(&snmp_groupScalarsProp, nullptr);
    scalars->refusedField = snmpTestScalarsBaseTable::limit_fx;
    const auto [status, index] =
        set(s, {{at(snmp_groupScalarsProp, 1, {0}), text("new")}, {at(snmp_groupScalarsProp, 3, {0}), number(9)}});
    EXPECT_EQ(status, 12u);
    EXPECT_EQ(index, 2u) << "only the refused field's variable carries the error";
    EXPECT_EQ(scalars->seen.modifies, 1);
    EXPECT_EQ(logged(" modify failed: "), 1) << "logged once, as a notice, with the error text";
  });
}

TEST_F(SnmpGroups, TableGroupReadsAndWalks) {
  withOwners([&] {
    named->rows["a"] = {"x", 0, 0, true, false};
    named->rows["b"] = {"", 0, 5, false, true};  // no label
    named->rows["c"] = {"z", 0, 0, true, false};
    snmpTableGroup g(&snmp_groupNamedProp, nullptr);
    asnObjId missing = at(snmp_groupNamedProp, 2, {1, 113});
    asnObj value = preset();
    g.GetValue(missing, value, nullptr);
    EXPECT_EQ(value.type(), NOSUCHINSTANCE);
    asnObjId keyColumn = at(snmp_groupNamedProp, 1, {1, 97});
    value = preset();
    g.GetValue(keyColumn, value, nullptr);
    EXPECT_EQ(value.type(), NOSUCHOBJECT);

    asnObjId group = at(snmp_groupNamedProp, 0, {});
    group.seek(snmp_groupNamedProp.oidLength, asnObjId::writeop);
    value = preset();
    EXPECT_TRUE(g.GetNextValue(group, value, nullptr)) << "from the group itself: true at once";
    EXPECT_EQ(value.type(), NOSUCHOBJECT);

    // Column 2 walks a, c: b lacks it.
    std::vector<std::string> walked;
    asnObjId next = at(snmp_groupNamedProp, 2, {});
    for (int i = 0; i < 5; ++i) {
      value = preset();
      if (!g.GetNextValue(next, value, nullptr)) break;
      walked.push_back(printed(next) + "=" + printed(value));
    }
    EXPECT_EQ(walked,
              (std::vector<std::string>{".1.3.6.1.4.1.32473.11.3.1.2.1.97=x", ".1.3.6.1.4.1.32473.11.3.1.2.1.99=z"}));

    // The keys written name the row found: fixed and implied.
    intIp->rows["8000000a0a000001"] = {"y", 0, 0, true, false};
    snmpTableGroup t(&snmp_groupIntIpProp, nullptr);
    asnObjId first = at(snmp_groupIntIpProp, 2, {});
    value = preset();
    ASSERT_TRUE(t.GetNextValue(first, value, nullptr));
    EXPECT_EQ(printed(first), ".1.3.6.1.4.1.32473.11.2.1.2.10.10.0.0.1");
    implied->rows["ab"] = {"w", 0, 0, true, false};
    snmpTableGroup m(&snmp_groupImpliedProp, nullptr);
    asnObjId last = at(snmp_groupImpliedProp, 2, {});
    value = preset();
    ASSERT_TRUE(m.GetNextValue(last, value, nullptr));
    EXPECT_EQ(printed(last), ".1.3.6.1.4.1.32473.11.4.1.2.97.98");
    value = preset();
    EXPECT_FALSE(m.GetNextValue(last, value, nullptr)) << "after the last row";
  });
}

TEST_F(SnmpGroups, SetChecksInOrder) {
  withOwners([&] {
    named->rows["a"] = {"x", 0, 0, true, false};
    struct Case {
      unsigned column;
      asnObj value;
      uint32_t status;
      const char* what;
    };
    const Case cases[] = {
        {3, number(1, COUNTER64), 17, "a read-only column"},
        {2, number(1, INTEGER), 7, "INTEGER for OCTET STRING"},
        {4, asnObj(reinterpret_cast<const unsigned char*>("abc"), 3, GAUGE32), 8, "3 bytes for snmp_size4"},
        {2, text(std::string("a\x80")), 10, "a byte above 0x7F"},
        {2, text("ends\r"), 10, "a carriage return last"},
        {2, text("a\rb"), 10, "a carriage return inside, no line end"},
        {2, text("line\r\nnext"), 0, "CR LF inside passes"},
        {2, text(""), 0, "an empty text passes"},
    };
    for (const Case& c : cases) {
      snmpTableGroup g(&snmp_groupNamedProp, nullptr);
      asnObjId name = at(snmp_groupNamedProp, c.column, {1, 97});
      asnObj value = c.value;
      EXPECT_EQ(g.TestSet(name, value, nullptr), c.status) << c.what;
    }
    // A writable column without a length list.
    snmpGroupProperties noLists = snmp_groupNamedProp;
    const snmpLengthConstraint* const* const none[6] = {};
    noLists.verifyLength = none;
    snmpTableGroup unlisted(&noLists, nullptr);
    asnObjId name = at(noLists, 2, {1, 97});
    asnObj value = text("ok");
    EXPECT_EQ(unlisted.TestSet(name, value, nullptr), 8u);

    // A missing row passes TestSet and CommitSet and fails at CommitRow.
    snmpTableGroup g(&snmp_groupNamedProp, nullptr);
    const auto [status, index] = set(g, {{at(snmp_groupNamedProp, 2, {1, 113}), text("new")}});
    EXPECT_EQ(status, 2u) << "noSuchName";
    EXPECT_EQ(index, 1u);
    snmpTableGroup empty(&snmp_groupNamedProp, nullptr);
    asnObjId nothing = at(snmp_groupNamedProp, 2, {1, 97});
    asnObj v = text("x");
    EXPECT_EQ(empty.CommitSet(nothing, v), 5u);
    EXPECT_EQ(logged("commitset: cache lookup failed row not found."), 1);
    EXPECT_EQ(empty.CommitRow(nothing), 5u);
    EXPECT_EQ(logged("commitrow: cache lookup failed row not found."), 1);
  });
}

// --- Row creation

TEST_F(SnmpRowCreation, EveryCellOfBothStateMachines) {
  // RowStatus: rows states 0-3, columns requested 0-8 (8: out of range).
  const uint32_t rowStatusCells[4][9] = {
      {12, 12, 12, 10, 0, 0, 0, 12, 12},
      {12, 0, 0, 12, 12, 12, 0, 0, 12},
      {12, 0, 0, 12, 12, 12, 0, 0, 12},
      {12, 0, 12, 10, 12, 12, 0, 0, 12},
  };
  for (unsigned s = 0; s < 5; ++s)
    for (unsigned r = 0; r < 9; ++r)
      EXPECT_EQ(snmp_rowStatusFSM.getTransition(s, r).TestSet(), s < 4 ? rowStatusCells[s][r] : 12u) << s << "," << r;
  const uint32_t entryStatusCells[5][7] = {
      {3, 0, 0, 3, 0, 3, 3}, {3, 0, 3, 0, 0, 0, 3}, {3, 3, 3, 3, 3, 3, 3}, {3, 0, 3, 0, 0, 0, 3}, {3, 3, 3, 3, 0, 3, 3},
  };
  for (unsigned s = 0; s < 6; ++s)
    for (unsigned r = 0; r < 7; ++r)
      EXPECT_EQ(snmp_entryStatusFSM.getTransition(s, r).TestSet(), s < 5 ? entryStatusCells[s][r] : 3u)
          << s << "," << r;
  EXPECT_EQ(snmp_rowStatusFSM.Noop(), 7u);
  EXPECT_EQ(snmp_entryStatusFSM.Noop(), 5u);
}

// The status column's and a label's variables of row `index`.
std::pair<asnObjId, asnObj> status(const snmpGroupProperties& p, unsigned index, uint32_t value) {
  return {at(p, 5, {index}), number(value, INTEGER)};
}
std::pair<asnObjId, asnObj> label(const snmpGroupProperties& p, unsigned index, const std::string& t) {
  return {at(p, 2, {index}), text(t)};
}
std::string read(const snmpGroupProperties& p, unsigned column, unsigned index, const void* cookie = nullptr) {
  snmpRowCreationTableGroup g(
      &p, cookie, p.statusFSM == &snmp_rowStatusFSM ? &groupRowStatusCreateList : &groupEntryStatusCreateList);
  asnObjId name = at(p, column, {index});
  asnObj value = preset();
  g.GetValue(name, value, nullptr);
  return value.type() == NOSUCHINSTANCE ? "noSuchInstance" : printed(value);
}
std::pair<uint32_t, unsigned> setRow(const snmpGroupProperties& p, std::vector<std::pair<asnObjId, asnObj>> vars,
                                     const void* cookie = nullptr) {
  snmpRowCreationTableGroup g(
      &p, cookie, p.statusFSM == &snmp_rowStatusFSM ? &groupRowStatusCreateList : &groupEntryStatusCreateList);
  return set(g, std::move(vars));
}

TEST_F(SnmpRowCreation, RowStatusTransitions) {
  withOwners([&] {
    const snmpGroupProperties& p = snmp_groupRowStatusProp;
    rowStatus->labelRequired = true;
    // createAndGo with every required column: created at once.
    EXPECT_EQ(setRow(p, {status(p, 1, 4), label(p, 1, "go")}).first, 0u);
    ASSERT_EQ(rowStatus->seen.createdWith.size(), 1u);
    EXPECT_EQ(rowStatus->seen.createdWith[0].label, "go");
    EXPECT_EQ(read(p, 5, 1), "1");
    // Without them: notReady in the create list, inconsistentValue.
    EXPECT_EQ(setRow(p, {status(p, 2, 4)}), (std::pair<uint32_t, unsigned>{12, 1}));
    EXPECT_EQ(read(p, 5, 2), "3");
    EXPECT_EQ(setRow(p, {status(p, 2, 6)}).first, 0u) << "destroyed again";
    // createAndWait, columns, then active: one create with every value.
    EXPECT_EQ(setRow(p, {status(p, 3, 5)}).first, 0u);
    EXPECT_EQ(read(p, 2, 3), "") << "an absent string reads empty";
    EXPECT_EQ(read(p, 4, 3), "0") << "an absent Gauge32 reads 0";
    EXPECT_EQ(read(p, 3, 3), "0") << "an absent Counter64 reads 0";
    EXPECT_EQ(setRow(p, {label(p, 3, "waited"), {at(p, 4, {3}), number(44)}}).first, 0u);
    EXPECT_EQ(read(p, 2, 3), "waited") << "before activation: the stored value";
    EXPECT_EQ(rowStatus->seen.creates, 2) << "nothing in the table yet";
    EXPECT_EQ(setRow(p, {status(p, 3, 1)}).first, 0u);
    ASSERT_EQ(rowStatus->seen.createdWith.size(), 2u);
    EXPECT_EQ(rowStatus->seen.createdWith[1].label, "waited");
    EXPECT_EQ(rowStatus->seen.createdWith[1].limit, 44u);
    EXPECT_EQ(groupRowStatusCreateList, nullptr) << "the list is empty again";
    // createAndWait on an existing row: (active, createAndWait) is illegal.
    EXPECT_EQ(setRow(p, {status(p, 3, 5)}).first, 12u);
    // notReady for a new row: wrongValue; 0 or 8: inconsistentValue.
    EXPECT_EQ(setRow(p, {status(p, 9, 3)}).first, 10u);
    EXPECT_EQ(setRow(p, {status(p, 9, 0)}).first, 12u);
    EXPECT_EQ(setRow(p, {status(p, 9, 8)}).first, 12u);
    // active -> notInService: out of the table; back with every value.
    EXPECT_EQ(setRow(p, {status(p, 3, 2)}).first, 0u);
    EXPECT_EQ(rowStatus->rows.count("80000003"), 0u);
    EXPECT_EQ(read(p, 5, 3), "2");
    EXPECT_EQ(setRow(p, {status(p, 3, 1)}).first, 0u);
    ASSERT_EQ(rowStatus->rows.count("80000003"), 1u);
    EXPECT_EQ(rowStatus->rows["80000003"].label, "waited");
    // destroy of a row that does not exist: noError, nothing changes.
    const int removes = rowStatus->seen.removes;
    EXPECT_EQ(setRow(p, {status(p, 50, 6)}).first, 0u);
    EXPECT_EQ(rowStatus->seen.removes, removes);
    // The no-change code written to the status column fails in putValue.
    EXPECT_EQ(setRow(p, {status(p, 3, 7)}), (std::pair<uint32_t, unsigned>{10, 1}));
    // A SET of another column of a missing row, without the status column.
    EXPECT_EQ(setRow(p, {label(p, 60, "none")}).first, 12u);
    // The status column on an instance with a left-over sub-identifier.
    EXPECT_EQ(setRow(p, {{at(p, 5, {61, 1}), number(4, INTEGER)}}).first, 18u);
    EXPECT_EQ(logged("snmp: row creation failed because of invalid object identifier instances."), 1);
  });
}

TEST_F(SnmpRowCreation, EntryStatusTransitions) {
  withOwners([&] {
    const snmpGroupProperties& p = snmp_groupEntryStatusProp;
    EXPECT_EQ(setRow(p, {status(p, 1, 2)}).first, 0u) << "createRequest";
    EXPECT_EQ(read(p, 5, 1), "3") << "underCreation";
    EXPECT_EQ(setRow(p, {label(p, 1, "e")}).first, 0u);
    EXPECT_EQ(setRow(p, {status(p, 1, 1)}).first, 0u) << "valid creates it";
    ASSERT_EQ(entryStatus->rows.count("80000001"), 1u);
    EXPECT_EQ(entryStatus->rows["80000001"].label, "e");
    EXPECT_EQ(setRow(p, {status(p, 1, 4)}).first, 0u) << "invalid deletes it";
    EXPECT_EQ(entryStatus->rows.count("80000001"), 0u);
    EXPECT_EQ(setRow(p, {status(p, 1, 0)}).first, 3u);
    EXPECT_EQ(setRow(p, {status(p, 1, 6)}).first, 3u);
    EXPECT_EQ(setRow(p, {label(p, 2, "none")}).first, 3u) << "another column of a missing row";
  });
}

TEST_F(SnmpRowCreation, WalksMergeTheTableAndTheCreateList) {
  withOwners([&] {
    const snmpGroupProperties& p = snmp_groupRowStatusProp;
    rowStatus->rows["80000001"] = {"one", 0, 0, true, false};
    rowStatus->rows["80000003"] = {"three", 0, 0, true, false};
    ASSERT_EQ(setRow(p, {status(p, 2, 5), label(p, 2, "two")}).first, 0u);
    snmpRowCreationTableGroup g(&p, nullptr, &groupRowStatusCreateList);
    std::vector<std::string> walked;
    asnObjId next = at(p, 2, {});
    for (int i = 0; i < 5; ++i) {
      asnObj value = preset();
      if (!g.GetNextValue(next, value, nullptr) || value.type() == NOSUCHOBJECT) break;
      walked.push_back(printed(value));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"one", "two", "three"}));
  });
}

TEST_F(SnmpRowCreation, LowMemoryAndAccessPerRequester) {
  withOwners([&] {
    const snmpGroupProperties& p = snmp_groupRowStatusProp;
    rowStatus->rows["80000001"] = {"one", 0, 0, true, false};
    const auto saved = smdb_iterator::heapAvailable;
    smdb_iterator::heapAvailable = [](bool) -> uint32_t { return 131072; };
    EXPECT_EQ(setRow(p, {status(p, 2, 5)}).first, 13u);
    EXPECT_EQ(logged("snmp: not enough memory to store row"), 1);
    EXPECT_EQ(setRow(p, {status(p, 1, 2)}).first, 13u);
    EXPECT_EQ(rowStatus->rows.count("80000001"), 1u) << "the active row stays";
    smdb_iterator::heapAvailable = saved;

    // A create-list row read under another requester takes that one's access.
    ASSERT_EQ(setRow(p, {status(p, 4, 5), label(p, 4, "wait")}).first, 0u);
    const auto grants = profile::access;
    profile::access = [](const std::string& who, const char*, smdb_iterator::cairn_access_mode& mode,
                         refp<smdb_query>& query, smdb_iterator::cairn_access_mode& queryMode) {
      mode = who == "nobody" ? smdb_iterator::none : smdb_iterator::all;
      query = nullptr;
      queryMode = mode;
    };
    refp<cairn_env> nobody = requester("nobody");
    EXPECT_EQ(read(p, 2, 4, nobody.get()), "noSuchInstance");
    EXPECT_GE(logged("get failed: not authorized for that command"), 1);
    EXPECT_EQ(read(p, 2, 4), "wait") << "without a cookie: full access";
    refp<cairn_env> admin = requester("systemAdmin");
    EXPECT_EQ(read(p, 2, 4, admin.get()), "wait");
    // A createAndGo that the owner refuses for the requester's rights is
    // refused so, and leaves no row in the create list for others to see.
    rowStatus->answer = CAIRN_NOT_AUTHORIZED;
    EXPECT_EQ(setRow(p, {status(p, 6, 4)}, admin.get()).first, 16u);
    rowStatus->answer = CAIRN_SUCCESS;
    EXPECT_EQ(read(p, 5, 6, admin.get()), "noSuchInstance");
    profile::access = grants;
  });
}

}  // namespace
}  // namespace cairn::test
