// The codecs of the virtual-services tables: every generated class, one row
// each with what its table's description gives (name, version, keys, the
// flags byte of its properties, the kind of each field), a row with every
// field present through a signal and back, and the decoding rules: keys
// required, absent values left alone, a value of the wrong length refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "codec_row.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/transport.h"
#include "corral_schema.h"
#include "ose/bytes.h"

namespace strata {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::em_Lib;
using cairn::em_Table;

using cairn::test::Concrete;
using cairn::test::row;

// Field kinds: N named index, T text, U unsigned 32-bit, W unsigned 64-bit,
// I signed 32-bit (enumerations too), B truth value; n, t, i lists of them.
struct Table {
  // The factory is a function pointer so that a single loop can build every class from its row;
  // the caller owns the table it returns.
  std::unique_ptr<em_Table> (*make)(em_Lib*);
  const char* name;
  uint32_t version;
  // The keys are the first fields of the row: a table with 2 keys has them under tags 256 and 257.
  // A count of 0 means a row without keys, as in VS_Summary.
  uint8_t keys;
  uint8_t flags;  // the top byte of the properties' word
  // One letter for each field, in tag order: the letter at position fx describes the field under
  // tag 256 + fx. The string's length is therefore the field count, and a letter missing in the
  // middle would shift every later field to the wrong tag.
  const char* kinds;
};

// A new generated class needs its row here and the count in the first test raised with it; both
// tests that loop over the tables pick it up from there.
const Table kTables[] = {
    {row<Host_TableBaseTable>, "Host_Table", 1, 1, 0x4e, "NUTBN"},
    {row<Real_Svc_TableBaseTable>, "Real_Svc_Table", 2, 1, 0x4e, "NNUUITBIIBNBTNIIiiBBUIUUIIUIIIBUUBBBU"},
    {row<RS_dynBaseTable>, "RS_dyn", 1, 1, 0x70, "NWWUUUUU"},
    {row<RS_L5_StatsBaseTable>, "RS_L5_Stats", 1, 1, 0x70, "NUUUUUUUUU"},
    {row<RS_SSL_StatsBaseTable>, "RS_SSL_Stats", 1, 1, 0x70, "NUUUU"},
    {row<RS_operBaseTable>, "RS_oper", 1, 1, 0x70, "NItU"},
    {row<RS_SSL_KeyBaseTable>, "RS_SSL_Key", 1, 1, 0x70, "N"},
    {row<SG_TableBaseTable>, "SG_Table", 1, 1, 0x4e, "NInNBBnnnU"},
    {row<SG_dynTableBaseTable>, "SG_dynTable", 1, 1, 0x70, "NItt"},
    {row<SG_L5_StatsBaseTable>, "SG_L5_Stats", 1, 1, 0x70, "NU"},
    {row<SG_L5_Summary_StatsBaseTable>, "SG_L5_Summary_Stats", 1, 2, 0x70, "NNUUUUUUUUU"},
    {row<CORRALBaseTable>, "CORRAL", 1, 1, 0x4e, "NINUTIUnnNTBTITIIUTUIUUIIIIUIIINiiBBBBBUUBBBBB"},
    {row<CORRAL_dynBaseTable>, "CORRAL_dyn", 1, 1, 0x70, "NWWUUUUU"},
    {row<VS_L5_StatsBaseTable>, "VS_L5_Stats", 1, 1, 0x70, "NUUUUUUU"},
    {row<CORRAL_operBaseTable>, "CORRAL_oper", 1, 1, 0x70, "NNIITiUUU"},
    {row<VS_SSL_StatsBaseTable>, "VS_SSL_Stats", 1, 1, 0x70, "NUUUU"},
    {row<VS_SummaryBaseTable>, "VS_Summary", 1, 0, 0x60, "UUU"},
    {row<CORRAL_SSL_KeyBaseTable>, "CORRAL_SSL_Key", 1, 1, 0x70, "N"},
    {row<VSGroupBaseTable>, "VSGroup", 1, 1, 0x4e, "Nn"},
    {row<RequestPolicyTableBaseTable>, "RequestPolicyTable", 1, 1, 0x4e, "NINNUNINTUBBB"},
    {row<QP_L5_StatsBaseTable>, "QP_L5_Stats", 1, 1, 0x70, "NUUUU"},
    {row<QP_operBaseTable>, "QP_oper", 1, 1, 0x70, "NI"},
    {row<SorryDataTableBaseTable>, "SorryDataTable", 1, 1, 0x4e, "NIT"},
    {row<RequestTransformTableBaseTable>, "RequestTransformTable", 1, 1, 0x4e, "NNTBTBTT"},
    {row<QT_operBaseTable>, "QT_oper", 1, 1, 0x70, "NI"},
    {row<ResponsePolicyTableBaseTable>, "ResponsePolicyTable", 1, 1, 0x4e, "NINUNBB"},
    {row<PP_L5_StatsBaseTable>, "PP_L5_Stats", 1, 1, 0x70, "NUUU"},
    {row<PP_operBaseTable>, "PP_oper", 1, 1, 0x70, "NI"},
    {row<ResponseTransformTableBaseTable>, "ResponseTransformTable", 1, 1, 0x4e, "NNBITT"},
    {row<PT_operBaseTable>, "PT_oper", 1, 1, 0x70, "NI"},
    {row<ObjectRulesBaseTable>, "ObjectRules", 1, 1, 0x4e, "NTTT"},
    {row<CookiePersistenceBaseTable>, "CookiePersistence", 1, 1, 0x4e, "NTTTTB"},
    {row<www_vsw_testRuleBaseTable>, "www_vsw_testRule", 1, 0, 0x48, "TT"},
    {row<StaticNatTableBaseTable>, "StaticNatTable", 1, 1, 0x4e, "NTTNNBT"},
    {row<StaticNatStatsBaseTable>, "StaticNatStats", 1, 1, 0x70, "NWWUU"},
    {row<ProxyIPTableBaseTable>, "ProxyIPTable", 1, 1, 0x4e, "NtNI"},
    {row<ProxyIPPoolStatsBaseTable>, "ProxyIPPoolStats", 1, 1, 0x70, "NUUUUUUU"},
    {row<DynNatTableBaseTable>, "DynNatTable", 1, 1, 0x4e, "NUBN"},
    {row<NatHostIPRangeTableBaseTable>, "NatHostIPRangeTable", 1, 2, 0x4e, "NNt"},
    {row<DynNatStatsBaseTable>, "DynNatStats", 1, 1, 0x70, "NWWUU"},
    {row<namespacePrecedence_tableBaseTable>, "namespacePrecedence_table", 1, 1, 0x4e, "UTT"},
    {row<namespacePrecedence_dynTableBaseTable>, "namespacePrecedence_dynTable", 1, 1, 0x70, "TUttttt"},
    {row<httpHeader_tableBaseTable>, "httpHeader_table", 1, 2, 0x4e, "NTTT"},
    {row<httpHeader_dynTableBaseTable>, "httpHeader_dynTable", 1, 2, 0x70, "NTttt"},
    {row<httpRegularExpression_tableBaseTable>, "httpRegularExpression_table", 1, 2, 0x4e, "NTTTT"},
    {row<httpRegularExpression_dynTableBaseTable>, "httpRegularExpression_dynTable", 1, 2, 0x70, "NTt"},
    {row<httpParsedVariable_tableBaseTable>, "httpParsedVariable_table", 1, 2, 0x4e, "NTNUNNNITT"},
    {row<httpParsedVariable_dynTableBaseTable>, "httpParsedVariable_dynTable", 1, 2, 0x70, "NTTTTTttttt"},
    {row<httpParsedList_tableBaseTable>, "httpParsedList_table", 1, 2, 0x4e, "NTTNNT"},
    {row<httpParsedList_dynTableBaseTable>, "httpParsedList_dynTable", 1, 2, 0x70, "NTTTtt"},
    {row<httpDerivedVariable_tableBaseTable>, "httpDerivedVariable_table", 1, 2, 0x4e, "NTTIT"},
    {row<httpDerivedVariable_dynTableBaseTable>, "httpDerivedVariable_dynTable", 1, 2, 0x70, "NTt"},
};

// Field `fx` of kind `kind` under its tag, with a value of its own.
void put(cairn_SignalBuffer& b, unsigned fx, char kind) {
  // The seed depends on the field's position, so neighbours of the same kind differ and a codec
  // that swaps two fields is caught. Field 1 gives 4103, hence the text "v4103" and the signed
  // value -4103.
  const uint32_t seed = 0x1000 + fx * 7;
  const std::string text = "v" + std::to_string(seed);
  b.putTag(256 + fx);
  switch (kind) {
    case 'N': toSignal(cairn::cairn_NamedIndex_t(seed, text.c_str()), b); break;
    case 'T': toSignal(text, b); break;
    case 'U': toSignal(seed, b); break;
    case 'I': toSignal(int32_t(-int32_t(seed)), b); break;
    // Both halves of the 64-bit value are set and differ: for field 1 the upper word is 8206 and
    // the lower is 5. A codec that drops or swaps a half changes the value.
    case 'W': toSignal(uint64_t(seed) << 33 | 5, b); break;
    // Even fields get true and odd ones false, so the round trip also covers a false value, which
    // must still count as present.
    case 'B': toSignal(fx % 2 == 0, b); break;
    case 'n': toSignal(std::list<cairn::cairn_NamedIndex_t>{{seed, "a"}, {seed + 1, text.c_str()}}, b); break;
    // The empty string stands between two others, so a codec that skips it or stops at it changes
    // the count or the order of the list.
    case 't': toSignal(std::list<std::string>{text, "", "z"}, b); break;
    case 'i': toSignal(std::list<uint32_t>{seed, 0x2F, 0xFFFFFFFF}, b); break;
    // FAIL returns from this function only. The tag is already written by then, so an unknown
    // letter leaves a tag with no value behind it, and the test is marked failed.
    default: FAIL() << "no kind " << kind;
  }
}

// The values of every field of `t` in `sig`, each its bytes as written
// (without the padding that follows it); a field that is absent gives none.
std::vector<std::vector<uint8_t>> values(cairn::cairn_Signal_t* sig, const Table& t) {
  std::vector<std::vector<uint8_t>> out;
  cairn_SignalBuffer b(sig, false);
  // Takes the value at the reader's current position. It uses EXPECT because a fatal assertion
  // can't be used inside a function that returns a value.
  const auto take = [&] {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_TRUE(b.getValue(&length, &data));
    out.emplace_back(data, data + length);
  };
  for (unsigned fx = 0; t.kinds[fx]; ++fx) {
    if (!b.seek(256 + fx)) {
      // The empty entry keeps the results of two signals aligned: without it a field lost on the
      // way back would shift all later ones and hide which field is missing.
      out.emplace_back();
      continue;
    }
    // Lower-case letters are the list kinds, so the case of the letter alone decides between one
    // value and a counted list.
    if (!std::islower(static_cast<unsigned char>(t.kinds[fx]))) {
      take();
      continue;
    }
    const uint32_t n = b.getNumEntries();
    // The element count goes in first as four bytes, the highest first. A list of three texts
    // gives four entries: {0,0,0,3} and then the three values, so two lists of different length
    // can't compare equal by running into the next field.
    out.push_back({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    for (uint32_t i = 0; i < n && b.nextEntry(); ++i) take();
  }
  return out;
}

// The caller owns the signal and frees it with cairn_free_buf.
cairn::cairn_Signal_t* every_field(const Table& t) {
  cairn_SignalBuffer b;
  for (unsigned fx = 0; t.kinds[fx]; ++fx) put(b, fx, t.kinds[fx]);
  return b.signalBuffer();
}

class CorralCodecs : public cairn::test::AgentTest {
 protected:
  // Runs `body` with the agent of a table-owning process.
  void withAgent(const std::function<void(em_Lib*)>& body) {
    // The agent belongs to the local owner, so the pointer given to the body is good only while
    // the body runs; tables made with it must not outlive the body.
    run([&] {
      cairn::test::Owner owner("corral");
      owner.act([&] { body(&owner.agent()); });
    });
  }
};

TEST_F(CorralCodecs, EveryClassCarriesEachFieldUnderItsTagAndBack) {
  // Guards against a row dropped from the table by mistake, which the loops below would not
  // notice.
  ASSERT_EQ(std::size(kTables), 52u);
  withAgent([&](em_Lib* agent) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      const cairn::em_TableProps_t& props = *table->props();
      EXPECT_STREQ(props.name, t.name);
      EXPECT_EQ(props.version, t.version);
      // This one is fatal because the next loop indexes keyTags up to the expected count.
      ASSERT_EQ(props.numKeys, t.keys);
      for (unsigned k = 0; k < t.keys; ++k) EXPECT_EQ(props.keyTags[k], 256 + k);
      EXPECT_EQ(props.caps >> 24, t.flags);

      cairn::cairn_Signal_t* sig = every_field(t);
      ASSERT_NE(sig, nullptr);
      // The buffer only reads here: the same signal is read again by values() below and then freed
      // by hand.
      cairn_SignalBuffer in(sig, false);
      ASSERT_TRUE(table->fromSignal_(in));
      const unsigned fields = unsigned(std::strlen(t.kinds));
      for (unsigned fx = 0; fx < fields; ++fx) {
        EXPECT_TRUE(table->isPresent(fx)) << "field " << fx;
        EXPECT_FALSE(table->fieldFlagged(fx)) << "field " << fx;
      }
      EXPECT_FALSE(table->isPresent(fields)) << "no field beyond the last";
      cairn_SignalBuffer out;
      ASSERT_TRUE(table->toSignal_(out));
      cairn::cairn_Signal_t* back = out.signalBuffer();
      ASSERT_NE(back, nullptr);
      // The field values are compared and not the raw signals, because the bytes that pad a value
      // are not part of what a codec must preserve.
      EXPECT_EQ(values(back, t), values(sig, t)) << "the same fields, tags and values";
      cairn::cairn_free_buf(&back);
      cairn::cairn_free_buf(&sig);
    }
  });
}

TEST_F(CorralCodecs, KeysAreRequiredAndAValueOfTheWrongLengthIsRefused) {
  withAgent([&](em_Lib* agent) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      cairn_SignalBuffer none;
      cairn::cairn_Signal_t* empty = none.signalBuffer();
      cairn_SignalBuffer in(empty, false);
      // With nothing in the signal, only a table without keys can succeed. The two such rows,
      // VS_Summary and www_vsw_testRule, check that the refusal comes from the keys and not from
      // the row being empty.
      EXPECT_EQ(table->fromSignal_(in), t.keys == 0) << "an empty row";
      EXPECT_EQ(table->fieldFlagged(0), t.keys != 0);
      cairn::cairn_free_buf(&empty);

      // The keys, and a scalar value of the wrong length: a bool of 4 bytes,
      // any 4-byte kind of 1 byte, a 64-bit counter of 4.
      const std::string kinds = t.kinds;
      // The search starts after the keys, so that the keys can be written correctly and the
      // refusal is due to this field alone. Host_Table, "NUTBN" with one key, gives field 1, a U.
      const size_t bad = kinds.find_first_of("BUIW", t.keys);
      // Tables whose other fields are all texts, named indexes or lists have no value of fixed
      // length to get wrong, so they end here.
      if (bad == std::string::npos) continue;
      // The same object has just read the empty row, which flagged field 0 of a keyed table; the
      // second reading must not start with that flag.
      table->resetState();
      cairn_SignalBuffer b;
      for (unsigned fx = 0; fx < t.keys; ++fx) put(b, fx, kinds[fx]);
      b.putTag(256 + unsigned(bad));
      if (kinds[bad] == 'B' || kinds[bad] == 'W') {
        toSignal(uint32_t(1), b);
      } else {
        toSignal(true, b);
      }
      cairn::cairn_Signal_t* wrong = b.signalBuffer();
      cairn_SignalBuffer reader(wrong, false);
      EXPECT_FALSE(table->fromSignal_(reader)) << "field " << bad;
      EXPECT_TRUE(table->fieldFlagged(unsigned(bad)));
      // The keys stand before the bad value and were read by then: the refusal does not take back
      // what was already decoded.
      for (unsigned fx = 0; fx < t.keys; ++fx) EXPECT_TRUE(table->isPresent(fx));
      cairn::cairn_free_buf(&wrong);
    }
  });
}

TEST_F(CorralCodecs, AbsentValuesStayAsTheyWereAndAListIsReplacedWhole) {
  withAgent([&](em_Lib* agent) {
    Concrete<Host_TableBaseTable> host(agent);
    // Set before the decoding and left out of the signal, so it shows that fromSignal_ neither
    // clears a member nor its presence when the tag is absent.
    host.set_description("kept");
    cairn_SignalBuffer b;
    put(b, Host_TableBaseTable::name_fx, 'N');
    // adminState is the only B of "NUTBN", field 3, so put() writes false for it; the field is
    // present all the same.
    put(b, Host_TableBaseTable::adminState_fx, 'B');
    cairn::cairn_Signal_t* sig = b.signalBuffer();
    cairn_SignalBuffer in(sig, false);
    ASSERT_TRUE(host.fromSignal_(in));
    EXPECT_TRUE(host.isPresent(Host_TableBaseTable::adminState_fx));
    EXPECT_FALSE(host.isPresent(Host_TableBaseTable::IPaddress_fx));
    EXPECT_FALSE(host.isPresent(Host_TableBaseTable::vrouter_fx));
    EXPECT_TRUE(host.isPresent(Host_TableBaseTable::description_fx)) << "its presence is left as it was";
    EXPECT_EQ(host.description, "kept");
    cairn::cairn_free_buf(&sig);

    Concrete<ProxyIPTableBaseTable> pool(agent);
    pool.ipRangeList = {"10.0.0.1-10.0.0.9", "10.0.1.0/24"};
    cairn_SignalBuffer p;
    put(p, ProxyIPTableBaseTable::name_fx, 'N');
    p.putTag(256 + ProxyIPTableBaseTable::ipRangeList_fx);
    // The tag is present with a count of zero, which is not the same as an absent tag: the two
    // ranges set above must go, while an absent list would keep them.
    toSignal(std::list<std::string>{}, p);
    cairn::cairn_Signal_t* emptied = p.signalBuffer();
    cairn_SignalBuffer reader(emptied, false);
    ASSERT_TRUE(pool.fromSignal_(reader));
    EXPECT_TRUE(pool.ipRangeList.empty()) << "a list of no elements empties the member";
    EXPECT_FALSE(pool.isPresent(ProxyIPTableBaseTable::appServiceType_fx)) << "no default is applied";
    cairn::cairn_free_buf(&emptied);

    Concrete<CORRALBaseTable> vs(agent);
    EXPECT_EQ(unsigned(CORRALBaseTable::kFieldCount), 46u);
    // The last of the 46 fields has index 45, so its tag is 256 + 45 = 301. A field inserted
    // before it would move the tag and break the peers that use the old number.
    EXPECT_EQ(256u + CORRALBaseTable::clientFirstProtocol_fx, 301u);
  });
}

}  // namespace
}  // namespace strata
