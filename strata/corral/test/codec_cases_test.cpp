// The decoding and encoding rules of the virtual-services codecs, case by
// case across the documents: which keys are required (the optional key `ns`
// too), which value lengths each kind refuses and which error bit it sets,
// what an absent field leaves, how a list replaces its member, the tables
// without a key, and the wide CORRAL row whose bits run past 32.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "codec_row.h"
#include "cairn/embmgt/transport.h"
#include "corral_schema.h"

namespace strata {
namespace {

using cairn::cairn_NamedIndex_t;
using cairn::cairn_SignalBuffer;
using cairn::em_Lib;
using cairn::em_Table;
using cairn::test::Concrete;
using cairn::test::row;

// One value under the tag of field `fx`. Kinds: N named index, T text,
// U 4 bytes, W 8 bytes, B 1 byte, t a list of two texts; and values of a
// length the field's kind refuses: 1 one byte, 4 four bytes; z a text
// without its NUL.
struct Value {
  unsigned fx;
  char kind;
};

void put(cairn_SignalBuffer& b, const Value& v) {
  const uint8_t raw[4] = {0, 0, 0, 1};
  b.putTag(256 + v.fx);
  switch (v.kind) {
    case 'N': toSignal(cairn_NamedIndex_t(7 + v.fx, "n"), b); break;
    case 'T': toSignal(std::string("user"), b); break;
    case 'U': toSignal(uint32_t(0x0A000001), b); break;
    case 'W': toSignal(uint64_t(1) << 40, b); break;
    case 'B': toSignal(true, b); break;
    case 't': toSignal(std::list<std::string>{"10.0.0.1", "10.0.0.2"}, b); break;
    case '1': b.put(1, raw); break;
    case '4': b.put(4, raw); break;
    case 'z': b.put(3, "abc"); break;
    default: ADD_FAILURE() << "no kind " << v.kind;
  }
}

// A field of a tag outside the rows' (a writer that wrote nothing has no
// signal to hand out): every buffer of the cases starts with it.
void put_marker(cairn_SignalBuffer& b) {
  b.putTag(16);
  toSignal(uint32_t(0xC0DEC), b);
}

cairn::cairn_Signal_t* signal_of(const std::vector<Value>& values) {
  cairn_SignalBuffer b;
  put_marker(b);
  for (const Value& v : values) put(b, v);
  return b.signalBuffer();
}

// A decoding case: the values of the buffer, whether it decodes, the error
// bit it sets (-1: none), and the presence bits it leaves set and clear.
struct DecodeCase {
  const char* what;
  std::unique_ptr<em_Table> (*make)(em_Lib*);
  std::vector<Value> values;
  bool decodes;
  int error;
  std::vector<unsigned> present;
  std::vector<unsigned> absent;
};

const DecodeCase kDecodeCases[] = {
    // Keys: required, even the optional one with a default.
    {"an empty buffer into a keyed table", row<Host_TableBaseTable>, {}, false, 0, {}, {0}},
    {"an empty buffer into a two-key table", row<httpHeader_tableBaseTable>, {}, false, 0, {}, {0, 1}},
    {"the second key missing", row<SG_L5_Summary_StatsBaseTable>, {{0, 'N'}}, false, 1, {0}, {1}},
    {"the dynamic NAT entry without its vRouter", row<NatHostIPRangeTableBaseTable>, {{0, 'N'}}, false, 1, {0}, {1}},
    {"the optional key ns left out", row<httpRegularExpression_tableBaseTable>, {{0, 'N'}}, false, 1, {0}, {1}},
    {"ns left out of a dynamic table", row<httpParsedList_dynTableBaseTable>, {{0, 'N'}}, false, 1, {0}, {1}},
    {"both keys and nothing else",
     row<httpDerivedVariable_tableBaseTable>,
     {{0, 'N'}, {1, 'T'}},
     true,
     -1,
     {0, 1},
     {2, 3, 4}},
    {"a named index for the precedence", row<namespacePrecedence_tableBaseTable>, {{0, 'N'}}, false, 0, {}, {0}},
    {"the precedence by its four bytes", row<namespacePrecedence_tableBaseTable>, {{0, 'U'}}, true, -1, {0}, {1, 2}},
    {"a text keys the namespace's dynamic table",
     row<namespacePrecedence_dynTableBaseTable>,
     {{0, 'T'}},
     true,
     -1,
     {0},
     {1}},
    // Tables without a key.
    {"VS_Summary from an empty buffer", row<VS_SummaryBaseTable>, {}, true, -1, {}, {0, 1, 2}},
    {"the test rule from an empty buffer", row<www_vsw_testRuleBaseTable>, {}, true, -1, {}, {0, 1}},
    {"the test rule's error alone", row<www_vsw_testRuleBaseTable>, {{1, 'T'}}, true, -1, {1}, {0}},
    // Values of a length their kind refuses.
    {"a bool of four bytes", row<Host_TableBaseTable>, {{0, 'N'}, {3, '4'}}, false, 3, {0}, {3}},
    {"a uint32 of one byte", row<Host_TableBaseTable>, {{0, 'N'}, {1, '1'}}, false, 1, {0}, {1}},
    {"an enumeration of one byte", row<QP_operBaseTable>, {{0, 'N'}, {1, '1'}}, false, 1, {0}, {1}},
    {"a 64-bit counter of four bytes", row<DynNatStatsBaseTable>, {{0, 'N'}, {1, '4'}}, false, 1, {0}, {1}},
    {"a 32-bit counter of eight bytes", row<DynNatStatsBaseTable>, {{0, 'N'}, {3, 'W'}}, false, 3, {0}, {3}},
    {"a refused value stops the fields after it",
     row<DynNatStatsBaseTable>,
     {{0, 'N'}, {1, '4'}, {2, 'W'}},
     false,
     1,
     {0},
     {1, 2}},
    // A text ends at its NUL or at the end of its value, never past it.
    {"a text without its NUL", row<Host_TableBaseTable>, {{0, 'N'}, {2, 'z'}}, true, -1, {0, 2}, {1}},
    {"a name without its NUL", row<Host_TableBaseTable>, {{0, 'z'}}, false, 0, {}, {0}},
    // What is there is taken, nothing else.
    {"a host from its name and state", row<Host_TableBaseTable>, {{0, 'N'}, {3, 'B'}}, true, -1, {0, 3}, {1, 2, 4}},
    {"a pool without its service type", row<ProxyIPTableBaseTable>, {{0, 'N'}, {1, 't'}}, true, -1, {0, 1}, {2, 3}},
    {"the counters of a dynamic NAT entry",
     row<DynNatStatsBaseTable>,
     {{0, 'N'}, {1, 'W'}, {2, 'W'}, {3, 'U'}, {4, 'U'}},
     true,
     -1,
     {0, 1, 2, 3, 4},
     {}},
};

class CorralCodecCases : public cairn::test::AgentTest {
 protected:
  void withAgent(const std::function<void(em_Lib*)>& body) {
    run([&] {
      cairn::test::Owner owner("corral");
      owner.act([&] { body(&owner.agent()); });
    });
  }
};

TEST_F(CorralCodecCases, EachBufferDecodesOrFailsWithItsBit) {
  withAgent([&](em_Lib* agent) {
    for (const DecodeCase& c : kDecodeCases) {
      SCOPED_TRACE(c.what);
      std::unique_ptr<em_Table> table = c.make(agent);
      cairn::cairn_Signal_t* sig = signal_of(c.values);
      ASSERT_NE(sig, nullptr);
      cairn_SignalBuffer in(sig, false);
      EXPECT_EQ(table->fromSignal_(in), c.decodes);
      for (unsigned fx = 0; fx < 8; ++fx) EXPECT_EQ(table->fieldFlagged(fx), int(fx) == c.error) << "error bit " << fx;
      for (unsigned fx : c.present) EXPECT_TRUE(table->isPresent(fx)) << "field " << fx;
      for (unsigned fx : c.absent) EXPECT_FALSE(table->isPresent(fx)) << "field " << fx;
      cairn::cairn_free_buf(&sig);
    }
  });
}

TEST_F(CorralCodecCases, ARowWithoutPresentFieldsEncodesToNothing) {
  withAgent([&](em_Lib* agent) {
    cairn::cairn_Signal_t* marker = signal_of({});
    const auto bare = cairn::cairn_sigsize(&marker);
    for (auto make : {row<Host_TableBaseTable>, row<CORRALBaseTable>, row<NatHostIPRangeTableBaseTable>,
                      row<VS_SummaryBaseTable>, row<www_vsw_testRuleBaseTable>}) {
      std::unique_ptr<em_Table> table = make(agent);
      cairn_SignalBuffer out;
      put_marker(out);
      ASSERT_TRUE(table->toSignal_(out));
      cairn::cairn_Signal_t* sig = out.signalBuffer();
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(cairn::cairn_sigsize(&sig), bare) << table->props()->name;
      cairn_SignalBuffer back(sig, false);
      EXPECT_EQ(table->fromSignal_(back), table->props()->numKeys == 0) << table->props()->name;
      EXPECT_EQ(table->fieldFlagged(0), table->props()->numKeys != 0) << table->props()->name;
      cairn::cairn_free_buf(&sig);
    }
    cairn::cairn_free_buf(&marker);
  });
}

// Decodes `values` into `table`, which must take them.
void decode(em_Table& table, const std::vector<Value>& values) {
  cairn::cairn_Signal_t* sig = signal_of(values);
  ASSERT_NE(sig, nullptr);
  cairn_SignalBuffer in(sig, false);
  EXPECT_TRUE(table.fromSignal_(in));
  cairn::cairn_free_buf(&sig);
}

// Decodes a buffer of the keys and `list` under tag 256 + fx into `table`.
void decode_list(em_Table& table, unsigned keys, unsigned fx, const std::list<std::string>& list) {
  cairn_SignalBuffer b;
  for (unsigned k = 0; k < keys; ++k) put(b, {k, 'N'});
  b.putTag(256 + fx);
  toSignal(list, b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  ASSERT_NE(sig, nullptr);
  cairn_SignalBuffer in(sig, false);
  EXPECT_TRUE(table.fromSignal_(in));
  cairn::cairn_free_buf(&sig);
}

TEST_F(CorralCodecCases, AListReplacesItsMemberWholeAndAnAbsentOneStays) {
  withAgent([&](em_Lib* agent) {
    using Ranges = NatHostIPRangeTableBaseTable;
    Concrete<Ranges> ranges(agent);
    const std::list<std::string> three = {"10.0.0.9", "10.0.0.1-10.0.0.5", "10.1.1.0/24"};
    decode_list(ranges, 2, Ranges::hostIPRangeList_fx, three);
    EXPECT_EQ(ranges.hostIPRangeList, three) << "in the order written";

    decode(ranges, {{0, 'N'}, {1, 'N'}});
    EXPECT_EQ(ranges.hostIPRangeList, three) << "a buffer without the list leaves it";
    EXPECT_TRUE(ranges.isPresent(Ranges::hostIPRangeList_fx));

    decode_list(ranges, 2, Ranges::hostIPRangeList_fx, {});
    EXPECT_TRUE(ranges.hostIPRangeList.empty()) << "count 0 empties a full list";
    EXPECT_TRUE(ranges.isPresent(Ranges::hostIPRangeList_fx));

    // The same for a list of named indexes of a persistent table and a list
    // of texts of a dynamic one.
    Concrete<SG_TableBaseTable> group(agent);
    group.set_cfgRealServices({{1, "rs1"}, {2, "rs2"}});
    decode_list(group, 1, SG_TableBaseTable::cfgRealServices_fx, {});
    EXPECT_TRUE(group.cfgRealServices.empty());

    Concrete<httpHeader_dynTableBaseTable> header(agent);
    header.parsedVariables = {"a", "b"};
    cairn_SignalBuffer b;
    put(b, {0, 'N'});
    put(b, {1, 'T'});
    b.putTag(256 + httpHeader_dynTableBaseTable::parsedVariables_fx);
    toSignal(std::list<std::string>{}, b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    cairn_SignalBuffer in(sig, false);
    EXPECT_TRUE(header.fromSignal_(in));
    EXPECT_TRUE(header.parsedVariables.empty());
    cairn::cairn_free_buf(&sig);
  });
}

TEST_F(CorralCodecCases, CorralsFortySixFieldsRunPastThirtyTwoBits) {
  withAgent([&](em_Lib* agent) {
    EXPECT_EQ(unsigned(CORRALBaseTable::kFieldCount), 46u);
    EXPECT_EQ(256u + CORRALBaseTable::clientFirstProtocol_fx, 301u);
    Concrete<CORRALBaseTable> vs(agent);
    decode(vs, {{0, 'N'}, {CORRALBaseTable::clientFirstProtocol_fx, 'B'}});
    EXPECT_TRUE(vs.clientFirstProtocol);
    EXPECT_TRUE(vs.isPresent(CORRALBaseTable::clientFirstProtocol_fx));
    EXPECT_FALSE(vs.isPresent(CORRALBaseTable::clientFirstProtocol_fx - 32)) << "not the bit 32 below";

    Concrete<CORRALBaseTable> refused(agent);
    cairn::cairn_Signal_t* sig = signal_of({{0, 'N'}, {CORRALBaseTable::clientFirstProtocol_fx, '4'}});
    cairn_SignalBuffer in(sig, false);
    EXPECT_FALSE(refused.fromSignal_(in));
    EXPECT_TRUE(refused.fieldFlagged(CORRALBaseTable::clientFirstProtocol_fx));
    EXPECT_FALSE(refused.fieldFlagged(CORRALBaseTable::clientFirstProtocol_fx - 32));
    cairn::cairn_free_buf(&sig);

    // Encoded, the last field alone travels under 301.
    Concrete<CORRALBaseTable> out(agent);
    out.set_clientFirstProtocol(true);
    cairn_SignalBuffer w;
    ASSERT_TRUE(out.toSignal_(w));
    cairn::cairn_Signal_t* written = w.signalBuffer();
    cairn_SignalBuffer r(written, false);
    EXPECT_FALSE(r.seek(256));
    EXPECT_TRUE(r.seek(301));
    cairn::cairn_free_buf(&written);
  });
}

TEST_F(CorralCodecCases, TheTestRulesErrorAloneAndAPoolWithoutItsDefault) {
  withAgent([&](em_Lib* agent) {
    Concrete<www_vsw_testRuleBaseTable> rule(agent);
    cairn_SignalBuffer b;
    b.putTag(256 + www_vsw_testRuleBaseTable::ruleError_fx);
    toSignal(std::string("bad predicate"), b);
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    cairn_SignalBuffer in(sig, false);
    ASSERT_TRUE(rule.fromSignal_(in));
    EXPECT_EQ(rule.ruleError, "bad predicate");
    EXPECT_FALSE(rule.isPresent(www_vsw_testRuleBaseTable::ruleText_fx));
    cairn::cairn_free_buf(&sig);

    Concrete<ProxyIPTableBaseTable> pool(agent);
    pool.appServiceType = 5;
    decode(pool, {{0, 'N'}});
    EXPECT_FALSE(pool.isPresent(ProxyIPTableBaseTable::appServiceType_fx));
    EXPECT_EQ(uint32_t(pool.appServiceType), 5u) << "the member is not given the default";
  });
}

}  // namespace
}  // namespace strata
