// Resolvers over the MIB groups' test tables, registered in the tree and
// served by their owners over the real broker: the answers of get, get-next,
// get-bulk, set and the trap resolver, what a refusing view check becomes,
// the counters and the audit records.

#include "cairn/snmp/snmp/resolvers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "cairn/snmp/mib/mib.h"
#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/security/usm.h"
#include "cairn/snmp/snmp/context.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/snmp/snmpgroup/row_creation.h"
#include "group_fixture.h"
#include "snmp_test_text.h"

namespace cairn::test {
namespace {

using namespace snmp_test;

std::string dotted(const asnObjId& id) {
  std::string s;
  const auto* ids = reinterpret_cast<const unsigned int*>(id.data());
  for (unsigned i = 0; i < id.length(); ++i) s += (i ? "." : "") + std::to_string(ids[i]);
  return s;
}

// One answered binding: its name and the value as printed, exceptions by
// their tag.
struct Bound {
  std::string name;
  std::string value;
  bool operator==(const Bound&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bound& b) { return out << b.name << " = " << b.value; }

std::string shown(const asnObj& v) {
  switch (v.type()) {
    case NOSUCHOBJECT: return "noSuchObject";
    case NOSUCHINSTANCE: return "noSuchInstance";
    case ENDOFMIBVIEW: return "endOfMibView";
    default: return printed(v);
  }
}
std::vector<Bound> bindings(const snmpPdu& pdu) {
  std::vector<Bound> all;
  for (auto en = const_cast<snmpPdu&>(pdu).varBinds.enumerate(); en.element(); en.next())
    all.push_back({dotted(en.element()->name), shown(en.element()->value)});
  return all;
}

// Under .32473.11: the row-creation table .5.1 keyed by one INTEGER.
std::string column(unsigned c, unsigned row) {
  return "1.3.6.1.4.1.32473.11.5.1." + std::to_string(c) + "." + std::to_string(row);
}
std::string rowKey(int32_t index) {
  char key[16];
  std::snprintf(key, sizeof key, "%08x", uint32_t(index) ^ 0x80000000u);
  return key;
}
asnObjId oid(const std::string& dottedText) {
  std::vector<unsigned> ids;
  size_t at = 0;
  while (at < dottedText.size()) {
    size_t end = dottedText.find('.', at);
    if (end == std::string::npos) end = dottedText.size();
    ids.push_back(unsigned(std::stoul(dottedText.substr(at, end - at))));
    at = end + 1;
  }
  return asnObjId(128, ids.data(), unsigned(ids.size()));
}

// The view check of a test: `refused` answers for `variable` (every
// variable when empty), 0 otherwise.
struct TestView {
  static inline unsigned refused = 0;
  static inline std::string variable;
  static inline int asked = 0;
  static unsigned check(const snmpSecProfile&, const asnStrObj<unsigned char, 4>*, unsigned char,
                        const asnObjId* name) {
    ++asked;
    if (!variable.empty() && dotted(*name).rfind(variable, 0) != 0) return 0;
    return refused;
  }
};

class SnmpResolvers : public GroupOwnersTest {
 protected:
  void SetUp() override {
    Resolver::viewCheck = TestView::check;
    TestView::refused = 0;
    TestView::variable.clear();
  }
  void TearDown() override {
    Resolver::viewCheck = snmpV3SecModel::AccessAllowed;
    snmpget_audit = snmpset_audit = false;
  }
  // Runs `body` with the owners, the agent's counters and rows 1 to
  // `rows` in the row-creation table (label "rN", octets N, limit N).
  void withRows(int rows, const std::function<void()>& body) {
    withOwners([&] {
      AgentStandIn standIn;
      agent = &standIn;
      for (int i = 1; i <= rows; ++i)
        rowStatus->rows[rowKey(i)] = {"r" + std::to_string(i), uint64_t(i), uint32_t(i), true, true};
      scalars->rows[""] = {"hello", 1ull << 40, 7, true, true};
      body();
    });
  }
  refp<snmpSecProfile> profile(uint32_t model = snmpSecurity::SNMPv2c) {
    env = requester();
    const std::string name = "public";
    return new snmpSecProfile(asnStrObj<unsigned char, 4>(reinterpret_cast<const unsigned char*>(name.data()), 6),
                              model, 0, env.get());
  }
  // What `resolver` made of `request`, run in the notification process so
  // that its counters count; `moved` gets the counters that moved.
  refp<snmpRRPdu> resolve(Resolver& resolver, snmpPdu& request, uint32_t model = snmpSecurity::SNMPv2c,
                          std::vector<uint32_t>* moved = nullptr) {
    refp<snmpSecProfile> sec = profile(model);
    refp<snmpRRPdu> response = new snmpRRPdu(GET_RSP_MSG, 1);
    std::vector<uint32_t> before;
    for (unsigned t = 0; t < 19; ++t) before.push_back(agent->counted(t));
    inTrapProcess([&] {
      snmpContext context;
      lastOutcome = snmpStats::noError;
      resolver.ProcessPdu(lastOutcome, *sec, &context, &request, response.get());
    });
    settle();
    if (moved) {
      moved->clear();
      for (unsigned t = 0; t < 19; ++t)
        if (agent->counted(t) != before[t]) moved->push_back(t);
    }
    return response;
  }
  refp<snmpPdu> request(unsigned char type, const std::vector<std::string>& names) {
    refp<snmpPdu> pdu = new snmpRRPdu(type, 1);
    for (const std::string& n : names) pdu->append(new snmpVarBind(oid(n), asnObj(nullptr, 0, NULLTYPE)));
    return pdu;
  }
  refp<snmpPdu> bulk(int32_t nonRepeaters, int32_t maxRepetitions, const std::vector<std::string>& names) {
    refp<snmpPdu> pdu = new snmpV2GetBulkPdu(1, uint32_t(nonRepeaters), uint32_t(maxRepetitions));
    for (const std::string& n : names) pdu->append(new snmpVarBind(oid(n), asnObj(nullptr, 0, NULLTYPE)));
    return pdu;
  }
  refp<snmpPdu> setOf(const std::vector<std::pair<std::string, asnObj>>& values) {
    refp<snmpPdu> pdu = new snmpRRPdu(SET_REQ_MSG, 1);
    for (const auto& [n, v] : values) pdu->append(new snmpVarBind(oid(n), v));
    return pdu;
  }
  // The texts of the audit events raised so far.
  std::vector<std::string> audited() {
    settle();
    std::vector<std::string> texts;
    for (const SeenEvent& e : seenEvents)
      if (e.id == 0x003E0001u) texts.push_back(e.text + " | " + e.args.substr(0, 120));
    return texts;
  }
  AgentStandIn* agent = nullptr;
  refp<cairn_env> env;
  snmpStats::Type lastOutcome = snmpStats::noError;
};

const std::string kLast = "1.3.6.1.4.1.32473.11.6.1.5.1";  // the last column of the last table

TEST_F(SnmpResolvers, Get) {
  withRows(5, [&] {
    GetResolver get(Mib::ResolveContext(""));
    refp<snmpPdu> pdu =
        request(GET_REQ_MSG, {column(2, 3), "1.3.6.1.4.1.32473.99.1", column(2, 9), "1.3.6.1.4.1.32473.11.1.1.0"});
    std::vector<Bound> expected = {{column(2, 3), "r3"},
                                   {"1.3.6.1.4.1.32473.99.1", "noSuchObject"},
                                   {column(2, 9), "noSuchInstance"},
                                   {"1.3.6.1.4.1.32473.11.1.1.0", "hello"}};
    EXPECT_EQ(bindings(*resolve(get, *pdu)), expected);
    EXPECT_EQ(lastOutcome, snmpStats::noError);

    // A scalar whose field the row does not hold keeps the preset.
    scalars->rows[""].hasLimit = false;
    GetResolver again(Mib::ResolveContext(""));
    refp<snmpPdu> limit = request(GET_REQ_MSG, {"1.3.6.1.4.1.32473.11.1.3.0"});
    EXPECT_EQ(bindings(*resolve(again, *limit)), (std::vector<Bound>{{"1.3.6.1.4.1.32473.11.1.3.0", "noSuchObject"}}));

    // SNMPv1 and a Counter64: noSuchName at that binding's index.
    GetResolver v1(Mib::ResolveContext(""));
    refp<snmpPdu> octets = request(GET_REQ_MSG, {column(2, 1), column(3, 1)});
    refp<snmpRRPdu> r = resolve(v1, *octets, snmpSecurity::SNMPv1);
    EXPECT_EQ(r->errorStatus, snmpError::noSuchName);
    EXPECT_EQ(r->errorIndex, 2u);

    // No MIB at all.
    GetResolver none(nullptr);
    refp<snmpPdu> two = request(GET_REQ_MSG, {column(2, 1), "1.3.6.1.2.1.1.1.0"});
    EXPECT_EQ(bindings(*resolve(none, *two)),
              (std::vector<Bound>{{column(2, 1), "noSuchObject"}, {"1.3.6.1.2.1.1.1.0", "noSuchObject"}}));
  });
}

TEST_F(SnmpResolvers, GetNextWalksColumnsThenLaterObjects) {
  withRows(6, [&] {
    struct Case {
      std::string start, model, name, value;
    };
    const Case cases[] = {
        {column(2, 5), "v2c", column(2, 6), "r6"},
        {column(2, 6), "v2c", column(3, 1), "1"},  // after the last row: the next column, same table
        {column(2, 6), "v1", column(4, 1), "1"},   // SNMPv1 skips the Counter64 column
        {"1.3.6.1.4.1.32473.11.1", "v2c", "1.3.6.1.4.1.32473.11.1.1.0", "hello"},
        {"1.3.6.1.4.1.32473.11.1.1.0", "v2c", "1.3.6.1.4.1.32473.11.1.2.0", "1099511627776"},
        {"1.3.6.1.4.1.32473.11.1.1.0", "v1", "1.3.6.1.4.1.32473.11.1.3.0", "7"},
        {"1.3.6.1.4.1.32473.11.4", "v2c", column(2, 1), "r1"},  // empty tables skipped
        {kLast, "v2c", kLast, "endOfMibView"},
        {"1.3.6.1.4.1.32473.12", "v2c", "1.3.6.1.4.1.32473.12", "endOfMibView"},
    };
    for (const Case& c : cases) {
      GetNextResolver next(Mib::ResolveContext(""));
      refp<snmpPdu> pdu = request(GETNEXT_REQ_MSG, {c.start});
      const uint32_t model = c.model == "v1" ? snmpSecurity::SNMPv1 : snmpSecurity::SNMPv2c;
      EXPECT_EQ(bindings(*resolve(next, *pdu, model)), (std::vector<Bound>{{c.name, c.value}}))
          << c.start << " " << c.model;
    }
    GetNextResolver none(nullptr);
    refp<snmpPdu> pdu = request(GETNEXT_REQ_MSG, {column(2, 1)});
    EXPECT_EQ(bindings(*resolve(none, *pdu)), (std::vector<Bound>{{column(2, 1), "endOfMibView"}}));
  });
}

TEST_F(SnmpResolvers, GetNextSkipsWhatIsNotInView) {
  withRows(3, [&] {
    TestView::refused = snmpV3SecModel::notInView;
    TestView::variable = "1.3.6.1.4.1.32473.11.5.1.2";
    GetNextResolver next(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = request(GETNEXT_REQ_MSG, {column(2, 1)});
    EXPECT_EQ(bindings(*resolve(next, *pdu)), (std::vector<Bound>{{column(3, 1), "1"}}));
    // Nothing in view: the walk ends at endOfMibView with the requested name.
    TestView::variable.clear();
    GetNextResolver blind(Mib::ResolveContext(""));
    refp<snmpPdu> all = request(GETNEXT_REQ_MSG, {"1.3.6.1.4.1.32473.11"});
    EXPECT_EQ(bindings(*resolve(blind, *all)), (std::vector<Bound>{{"1.3.6.1.4.1.32473.11", "endOfMibView"}}));
  });
}

TEST_F(SnmpResolvers, GetBulkRepetitions) {
  withRows(10, [&] {
    GetBulkResolver b(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = bulk(1, 3, {"1.3.6.1.4.1.32473.11.1", column(2, 0), column(4, 0)});
    std::vector<Bound> expected = {{"1.3.6.1.4.1.32473.11.1.1.0", "hello"},
                                   {column(2, 1), "r1"},
                                   {column(4, 1), "1"},
                                   {column(2, 2), "r2"},
                                   {column(4, 2), "2"},
                                   {column(2, 3), "r3"},
                                   {column(4, 3), "3"}};
    EXPECT_EQ(bindings(*resolve(b, *pdu)), expected);

    // Non-repeaters -1 counts as 0; max-repetitions below 0 as 0.
    GetBulkResolver negative(Mib::ResolveContext(""));
    refp<snmpPdu> every = bulk(-1, 2, {column(2, 0), column(4, 0)});
    EXPECT_EQ(bindings(*resolve(negative, *every)).size(), 4u);
    GetBulkResolver none(Mib::ResolveContext(""));
    refp<snmpPdu> zero = bulk(0, -5, {column(2, 0)});
    EXPECT_TRUE(bindings(*resolve(none, *zero)).empty());
    // Non-repeaters beyond the bindings: each answered once.
    GetBulkResolver wide(Mib::ResolveContext(""));
    refp<snmpPdu> once = bulk(int32_t(0x7FFFFFFF), int32_t(0x7FFFFFFF), {column(2, 0), column(4, 0)});
    EXPECT_EQ(bindings(*resolve(wide, *once)), (std::vector<Bound>{{column(2, 1), "r1"}, {column(4, 1), "1"}}));
  });
}

TEST_F(SnmpResolvers, GetBulkRoundsEndWithTheLastRepeater) {
  withRows(4, [&] {
    // The first repeater at the end answers endOfMibView each round; the
    // rounds go on while the last one has more.
    GetBulkResolver b(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = bulk(0, 3, {kLast, column(2, 0)});
    std::vector<Bound> expected = {{kLast, "endOfMibView"}, {column(2, 1), "r1"},    {kLast, "endOfMibView"},
                                   {column(2, 2), "r2"},    {kLast, "endOfMibView"}, {column(2, 3), "r3"}};
    EXPECT_EQ(bindings(*resolve(b, *pdu)), expected);
    // The last repeater at the end: one round.
    GetBulkResolver last(Mib::ResolveContext(""));
    refp<snmpPdu> ends = bulk(0, 3, {column(2, 0), kLast});
    EXPECT_EQ(bindings(*resolve(last, *ends)), (std::vector<Bound>{{column(2, 1), "r1"}, {kLast, "endOfMibView"}}));
  });
}

TEST_F(SnmpResolvers, GetBulkStopsPastTheSizeEstimate) {
  withRows(10000, [&] {
    GetBulkResolver b(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = bulk(0, 1000, {column(2, 0)});
    refp<snmpRRPdu> r = resolve(b, *pdu);
    uint32_t size = 30, count = 0, beforeLast = 30;
    for (auto en = r->varBinds.enumerate(); en.element(); en.next(), ++count) {
      beforeLast = size;
      size += en.element()->name.asn1EstSize() + 4 + en.element()->value.asn1EstSize();
    }
    EXPECT_GT(size, 1450u) << "the binding that took the estimate over stays";
    EXPECT_LE(beforeLast, 1450u);
    EXPECT_LT(count, 1000u);
    EXPECT_GT(count, 10u);
  });
}

TEST_F(SnmpResolvers, ViewResultsBecomeAnswers) {
  withRows(2, [&] {
    struct Case {
      unsigned result;
      std::string get, next, set;  // the value or "error S index I"
      std::vector<uint32_t> counters;
    };
    const Case cases[] = {
        {1, "noSuchInstance", "endOfMibView", "error 6 index 0", {}},
        {2, "error 16 index 0", "error 16 index 0", "error 16 index 0", {}},
        {3, "error 2 index 0", "error 2 index 0", "error 2 index 0", {snmpStats::UnKnowContexts}},
        {4, "error 16 index 0", "error 16 index 0", "error 16 index 0", {}},
        {5, "error 16 index 0", "error 16 index 0", "error 16 index 0", {}},
        {6, "error 5 index 0", "error 5 index 0", "error 5 index 0", {}},
        {9, "error 5 index 0", "error 5 index 0", "error 5 index 0", {}},
    };
    auto outcome = [](const snmpRRPdu& r) {
      if (r.errorStatus) return "error " + std::to_string(r.errorStatus) + " index " + std::to_string(r.errorIndex);
      std::vector<Bound> b = bindings(r);
      return b.empty() ? std::string("nothing") : b.back().value;
    };
    TestView::variable = "1.3.6.1.4.1.32473.11";
    for (const Case& c : cases) {
      TestView::refused = c.result;
      std::vector<uint32_t> moved;
      GetResolver get(Mib::ResolveContext(""));
      refp<snmpPdu> g = request(GET_REQ_MSG, {"1.3.6.1.2.1.1.1.0", column(2, 1)});
      EXPECT_EQ(outcome(*resolve(get, *g, snmpSecurity::SNMPv2c, &moved)), c.get) << c.result;
      EXPECT_EQ(moved, c.counters) << c.result;
      GetNextResolver next(Mib::ResolveContext(""));
      refp<snmpPdu> n = request(GETNEXT_REQ_MSG, {column(2, 1)});
      EXPECT_EQ(outcome(*resolve(next, *n)), c.next) << c.result;
      SetResolver set(Mib::ResolveContext(""));
      refp<snmpPdu> s = setOf({{column(2, 1), text("new")}});
      EXPECT_EQ(outcome(*resolve(set, *s)), c.set) << c.result;
      EXPECT_EQ(rowStatus->seen.modifies, 0) << c.result;
    }
  });
}

TEST_F(SnmpResolvers, Set) {
  withRows(3, [&] {
    // The second binding fails its test: nothing is written.
    SetResolver s(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = setOf({{column(2, 1), text("new")}, {column(4, 1), text("not a number")}});
    refp<snmpRRPdu> r = resolve(s, *pdu);
    EXPECT_EQ(r->errorStatus, snmpError::wrongType);
    EXPECT_EQ(r->errorIndex, 2u);
    EXPECT_EQ(rowStatus->seen.modifies, 0);
    EXPECT_EQ(rowStatus->rows[rowKey(1)].label, "r1");
    EXPECT_EQ(bindings(*r).size(), 2u) << "the request's bindings come back";

    // Both good: both written.
    SetResolver good(Mib::ResolveContext(""));
    refp<snmpPdu> both = setOf({{column(2, 2), text("two")}, {column(4, 2), number(42)}});
    r = resolve(good, *both);
    EXPECT_EQ(r->errorStatus, 0u);
    EXPECT_EQ(rowStatus->rows[rowKey(2)].label, "two");
    EXPECT_EQ(rowStatus->rows[rowKey(2)].limit, 42u);

    // An unregistered name: noSuchName at its index.
    SetResolver unknown(Mib::ResolveContext(""));
    refp<snmpPdu> stray = setOf({{column(2, 1), text("x")}, {"1.3.6.1.4.1.32473.99.1", number(1)}});
    r = resolve(unknown, *stray);
    EXPECT_EQ(r->errorStatus, snmpError::noSuchName);
    EXPECT_EQ(r->errorIndex, 2u);

    // No MIB: notWritable at 1.
    SetResolver none(nullptr);
    r = resolve(none, *stray);
    EXPECT_EQ(r->errorStatus, snmpError::notWritable);
    EXPECT_EQ(r->errorIndex, 1u);

    // SNMPv1 and a Counter64 value: dropped, counted.
    SetResolver v1(Mib::ResolveContext(""));
    asnObj big;
    big.setUnsigned(5, COUNTER64);
    refp<snmpPdu> wide = setOf({{column(4, 1), big}});
    std::vector<uint32_t> moved;
    resolve(v1, *wide, snmpSecurity::SNMPv1, &moved);
    EXPECT_EQ(lastOutcome, snmpStats::InAsnParseErrs);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::InAsnParseErrs});
    EXPECT_EQ(rowStatus->seen.modifies, 1) << "only the good set wrote";
  });
}

// The row-creation table's group, its CommitRow calls counted.
int commitRows = 0;
class CountingRowCreationGroup : public snmpRowCreationTableGroup {
 public:
  using snmpRowCreationTableGroup::snmpRowCreationTableGroup;
  static snmpGroup* mkGroup(const snmpGroupProperties* p, const void* cookie, const void* argument) {
    return new CountingRowCreationGroup(p, cookie, static_cast<snmpCreateList**>(const_cast<void*>(argument)));
  }
  uint32_t CommitRow(asnObjId& oid) override {
    ++commitRows;
    return snmpRowCreationTableGroup::CommitRow(oid);
  }
};

TEST_F(SnmpResolvers, TheCommitPassAsksTheGroupOncePerBinding) {
  withRows(3, [&] {
    mibObject* table = Mib::ResolveContext("")->lookup(oid("1.3.6.1.4.1.32473.11.5.1"), 1);
    ASSERT_TRUE(table);
    const snmpGroupFactory registered = table->factory;
    table->factory = CountingRowCreationGroup::mkGroup;
    commitRows = 0;
    SetResolver s(Mib::ResolveContext(""));
    refp<snmpRRPdu> r =
        resolve(s, *setOf({{column(2, 1), text("one")}, {column(4, 1), number(5)}, {column(2, 2), text("two")}}));
    table->factory = registered;
    EXPECT_EQ(r->errorStatus, 0u);
    EXPECT_EQ(commitRows, 3) << "one CommitRow per binding";
    EXPECT_EQ(rowStatus->seen.modifies, 2) << "one modify per row";
    EXPECT_EQ(rowStatus->rows[rowKey(1)].label, "one");
    EXPECT_EQ(rowStatus->rows[rowKey(1)].limit, 5u);
    EXPECT_EQ(rowStatus->rows[rowKey(2)].label, "two");
  });
}

TEST_F(SnmpResolvers, AFailedSetLeavesItsErrorReport) {
  withRows(2, [&] {
    rowStatus->refusedField = int(snmpTestRowStatusBaseTable::limit_fx);
    SetResolver s(Mib::ResolveContext(""));
    refp<snmpPdu> pdu = setOf({{column(2, 1), text("ok")}, {column(4, 2), number(9)}});
    refp<snmpRRPdu> r = resolve(s, *pdu);
    EXPECT_NE(r->errorStatus, 0u);
    EXPECT_EQ(r->errorIndex, 2u) << "the commit of the second binding failed";
    EXPECT_EQ(rowStatus->rows[rowKey(1)].label, "ok") << "no undo of the rows written before";
    const Oid& failed = snmpErrorReport::LastLogObjIdentifier;
    std::string failedName;
    for (unsigned i = 0; i < failed.count(); ++i) failedName += (i ? "." : "") + std::to_string(failed.subid(i));
    EXPECT_EQ(failedName, column(4, 2)) << "the report over the whole set names the failed object";
  });
}

TEST_F(SnmpResolvers, AuditRecords) {
  withRows(2, [&] {
    snmpget_audit = snmpset_audit = true;
    const size_t start = audited().size();
    GetResolver get(Mib::ResolveContext(""));
    resolve(get, *request(GET_REQ_MSG, {column(2, 1)}));
    GetNextResolver next(Mib::ResolveContext(""));
    resolve(next, *request(GETNEXT_REQ_MSG, {column(2, 1)}));
    GetBulkResolver b(Mib::ResolveContext(""));
    resolve(b, *bulk(0, 2, {column(2, 0)}));
    EXPECT_EQ(audited().size() - start, 4u) << "a record per answered binding of each read";
    SetResolver s(Mib::ResolveContext(""));
    resolve(s, *setOf({{column(2, 1), text("audited")}}));
    EXPECT_EQ(audited().size() - start, 5u) << "the set's final record (the writer drops the pending one)";
    snmpget_audit = snmpset_audit = false;
    GetResolver quiet(Mib::ResolveContext(""));
    resolve(quiet, *request(GET_REQ_MSG, {column(2, 1)}));
    SetResolver quietSet(Mib::ResolveContext(""));
    resolve(quietSet, *setOf({{column(2, 1), text("unaudited")}}));
    EXPECT_EQ(audited().size() - start, 5u);
  });
}

TEST_F(SnmpResolvers, TrapResolverAndUnknownPdus) {
  withRows(2, [&] {
    refp<snmpPdu> trap = new snmpRRPdu(TRP2_REQ_MSG, 1);
    trap->append(new snmpVarBind(oid("1.3.6.1.4.1.32473.11.1.1.0"), asnObj()));
    trap->append(new snmpVarBind(oid("1.3.6.1.4.1.32473.11.1.2.0"), asnObj()));
    trap->append(new snmpVarBind(oid("1.3.6.1.4.1.32473.99.1"), text("given")));
    TrapResolver t(Mib::ResolveContext(""));
    std::vector<Bound> filled = {{"1.3.6.1.4.1.32473.11.1.1.0", "hello"},
                                 {"1.3.6.1.4.1.32473.11.1.2.0", "1099511627776"},
                                 {"1.3.6.1.4.1.32473.99.1", "given"}};
    EXPECT_EQ(bindings(*resolve(t, *trap)), filled);
    TrapResolver v1(Mib::ResolveContext(""));
    filled.erase(filled.begin() + 1);
    EXPECT_EQ(bindings(*resolve(v1, *trap, snmpSecurity::SNMPv1)), filled) << "no Counter64 for SNMPv1";

    TestView::refused = snmpV3SecModel::notInView;
    TestView::variable = "1.3.6.1.4.1.32473.99";
    TrapResolver refused(Mib::ResolveContext(""));
    std::vector<uint32_t> moved;
    resolve(refused, *trap, snmpSecurity::SNMPv2c, &moved);
    EXPECT_EQ(lastOutcome, snmpStats::UnSupSecLvl);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::UnSupSecLvl});

    UnknownPduResolver unknown(Mib::ResolveContext(""));
    resolve(unknown, *trap, snmpSecurity::SNMPv2c, &moved);
    EXPECT_EQ(lastOutcome, snmpStats::UnkwnPDU);
    EXPECT_EQ(moved, std::vector<uint32_t>{snmpStats::UnkwnPDU});

    // mkResolver by type.
    const std::pair<unsigned char, const char*> types[] = {
        {GET_REQ_MSG, "Get"},  {GETNEXT_REQ_MSG, "GetNext"}, {GETBULK_REQ_MSG, "GetBulk"}, {SET_REQ_MSG, "Set"},
        {TRP_REQ_MSG, "Trap"}, {TRP2_REQ_MSG, "Trap"},       {GET_RSP_MSG, "UnknownPdu"},
    };
    for (const auto& [type, kind] : types) {
      refp<Resolver> r = mkResolver("", type);
      ASSERT_TRUE(r) << kind;
      const Resolver& resolver = *r;
      const std::string made = typeid(resolver).name();
      EXPECT_NE(made.find(std::string(kind) + "Resolver"), std::string::npos) << made;
    }
  });
}

}  // namespace
}  // namespace cairn::test
