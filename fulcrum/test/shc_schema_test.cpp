// The codecs of the health-check tables: each class's name and keys, every
// field through a signal and back under its tag, the keys a row needs, and
// the script probe's negative statuses kept as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "agent_fixture.h"
#include "codec_row.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/embmgt/transport.h"
#include "ose/bytes.h"
#include "serverHealthCheck_schema.h"

namespace fulcrum {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::em_Lib;
using cairn::em_Table;
using cairn::test::Concrete;
using cairn::test::row;

// Field kinds: N named index, T text, U unsigned 32-bit, I signed 32-bit
// (the enumerations), n a list of named indexes.
struct Table {
  std::unique_ptr<em_Table> (*make)(em_Lib*);
  const char* name;
  uint8_t keys;
  const char* kinds;
};

const Table kTables[] = {
    {row<ServerHealthCheckTypeBaseTable>, "ServerHealthCheckType", 1,
     "NIUUUUUITTIITTnITTITTTITTUUUUUTITTTTTTTTIIIITTTTIUUUIIT"},
    {row<ServerHealthCheckStatsForRSBaseTable>, "ServerHealthCheckStatsForRS", 2, "TTIUUU"},
    {row<ServerHealthCheckStatsForSGBaseTable>, "ServerHealthCheckStatsForSG", 2,
     "NNIUUUUUUUUUUUUUUUIUUTIUUUUUUUUIITIII"},
    {row<ShcTestBaseTable>, "ShcTest", 1, "NUUN"},
    {row<WebShcTestBaseTable>, "WebShcTest", 1, "NUUNTI"},
};

// Field `fx` of kind `kind` under its tag, with a value of its own.
void put(cairn_SignalBuffer& b, unsigned fx, char kind) {
  const uint32_t seed = 0x2b00 + fx * 5;
  const std::string text = "shc" + std::to_string(seed);
  b.putTag(256 + fx);
  switch (kind) {
    case 'N': toSignal(cairn::cairn_NamedIndex_t(seed, text.c_str()), b); break;
    case 'T': toSignal(text, b); break;
    case 'U': toSignal(seed, b); break;
    case 'I': toSignal(int32_t(-int32_t(seed)), b); break;
    case 'n': toSignal(std::list<cairn::cairn_NamedIndex_t>{{seed, "web1"}, {seed + 1, text.c_str()}}, b); break;
    default: FAIL() << "no kind " << kind;
  }
}

// The bytes of every field of `t` in `sig` as written, in field order (a
// list as its count and its entries); an absent field gives none.
std::vector<std::vector<uint8_t>> values(cairn::cairn_Signal_t* sig, const Table& t) {
  std::vector<std::vector<uint8_t>> out;
  cairn_SignalBuffer b(sig, false);
  const auto take = [&] {
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    EXPECT_TRUE(b.getValue(&length, &data));
    out.emplace_back(data, data + length);
  };
  for (unsigned fx = 0; t.kinds[fx]; ++fx) {
    if (!b.seek(256 + fx)) {
      out.emplace_back();
    } else if (t.kinds[fx] != 'n') {
      take();
    } else {
      const uint32_t n = b.getNumEntries();
      out.push_back({uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      for (uint32_t i = 0; i < n && b.nextEntry(); ++i) take();
    }
  }
  return out;
}

// Decodes into `table` the fields that `fill` writes.
bool decode(em_Table& table, const std::function<void(cairn_SignalBuffer&)>& fill) {
  cairn_SignalBuffer out;
  fill(out);
  cairn::cairn_Signal_t* sig = out.signalBuffer();
  cairn_SignalBuffer in(sig, false);
  const bool ok = table.fromSignal_(in);
  cairn::cairn_free_buf(&sig);
  return ok;
}

class ShcSchema : public cairn::test::AgentTest {
 protected:
  void withAgent(const std::function<void(em_Lib*)>& body) {
    run([&] {
      cairn::test::Owner owner("shcRealmMaster");
      owner.act([&] { body(&owner.agent()); });
    });
  }
};

TEST_F(ShcSchema, EveryClassCarriesEachFieldUnderItsTagAndBack) {
  withAgent([&](em_Lib* agent) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      const cairn::em_TableProps_t& props = *table->props();
      EXPECT_STREQ(props.name, t.name);
      ASSERT_EQ(props.numKeys, t.keys);
      for (unsigned k = 0; k < t.keys; ++k) EXPECT_EQ(props.keyTags[k], 256 + k);

      cairn_SignalBuffer b;
      for (unsigned fx = 0; t.kinds[fx]; ++fx) put(b, fx, t.kinds[fx]);
      cairn::cairn_Signal_t* sig = b.signalBuffer();
      ASSERT_NE(sig, nullptr);
      cairn_SignalBuffer in(sig, false);
      const bool read = table->fromSignal_(in);
      for (unsigned fx = 0; t.kinds[fx]; ++fx) EXPECT_FALSE(table->fieldFlagged(fx)) << "field " << fx;
      ASSERT_TRUE(read);
      const unsigned fields = unsigned(std::strlen(t.kinds));
      for (unsigned fx = 0; fx < fields; ++fx) EXPECT_TRUE(table->isPresent(fx)) << "field " << fx;
      EXPECT_FALSE(table->isPresent(fields)) << "no field beyond the last";
      cairn_SignalBuffer out;
      ASSERT_TRUE(table->toSignal_(out));
      cairn::cairn_Signal_t* back = out.signalBuffer();
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(values(back, t), values(sig, t)) << "the same fields, tags and values";
      cairn::cairn_free_buf(&back);
      cairn::cairn_free_buf(&sig);
    }
  });
}

TEST_F(ShcSchema, ARowWithoutAKeyFailsWithTheKeyInError) {
  withAgent([&](em_Lib* agent) {
    Concrete<ServerHealthCheckTypeBaseTable> profile(agent);
    EXPECT_FALSE(decode(profile, [](cairn_SignalBuffer& b) {
      put(b, ServerHealthCheckTypeBaseTable::type_fx, 'I');
      put(b, ServerHealthCheckTypeBaseTable::interval_fx, 'U');
    }));
    EXPECT_TRUE(profile.fieldFlagged(0)) << "name";
    EXPECT_FALSE(profile.isPresent(ServerHealthCheckTypeBaseTable::interval_fx)) << "nothing read after the key";

    Concrete<ServerHealthCheckStatsForSGBaseTable> member(agent);
    EXPECT_FALSE(decode(member, [](cairn_SignalBuffer& b) {
      put(b, 0, 'N');
      put(b, ServerHealthCheckStatsForSGBaseTable::Status_fx, 'I');
    }));
    EXPECT_FALSE(member.fieldFlagged(0));
    EXPECT_TRUE(member.isPresent(0)) << "the group's name was read";
    EXPECT_TRUE(member.fieldFlagged(1)) << "the real service's name";

    Concrete<ShcTestBaseTable> test(agent);
    EXPECT_FALSE(decode(test, [](cairn_SignalBuffer& b) { put(b, ShcTestBaseTable::realServerAddress_fx, 'U'); }));
    EXPECT_TRUE(test.fieldFlagged(0));
  });
}

// The tag a field of `table` travels under: the first of the row's tags.
template <class Row>
uint32_t tag_of(Row& table, unsigned fx) {
  table.setPresent(fx);
  cairn_SignalBuffer out;
  EXPECT_TRUE(table.toSignal_(out));
  cairn::cairn_Signal_t* sig = out.signalBuffer();
  cairn_SignalBuffer in(sig, false);
  uint32_t found = 0;
  for (uint32_t tag = 256; tag < 512 && !found; ++tag)
    if (in.seek(tag)) found = tag;
  cairn::cairn_free_buf(&sig);
  return found;
}

TEST_F(ShcSchema, TheLastFieldsTravelUnderTheirTags) {
  withAgent([&](em_Lib* agent) {
    Concrete<ServerHealthCheckTypeBaseTable> profile(agent);
    profile.mboxName = "inbox";
    EXPECT_EQ(tag_of(profile, ServerHealthCheckTypeBaseTable::mboxName_fx), 310u);
    Concrete<WebShcTestBaseTable> web(agent);
    web.cairn_ok_extended = -1;
    EXPECT_EQ(tag_of(web, WebShcTestBaseTable::cairn_ok_extended_fx), 261u);
  });
}

TEST_F(ShcSchema, AScriptProbesNegativeStatusSurvivesARoundTrip) {
  static_assert(std::is_same_v<decltype(ServerHealthCheckStatsForSGBaseTable::scriptProbeStatus), int32_t>);
  withAgent([&](em_Lib* agent) {
    for (int32_t status : {-2, -3, -4}) {
      SCOPED_TRACE(status);
      Concrete<ServerHealthCheckStatsForSGBaseTable> sent(agent);
      sent.set_ServiceGroupName(cairn::cairn_NamedIndex_t(1, "web"));
      sent.set_RealServiceName(cairn::cairn_NamedIndex_t(2, "rs1"));
      sent.set_scriptProbeStatus(status);
      cairn_SignalBuffer out;
      ASSERT_TRUE(sent.toSignal_(out));
      cairn::cairn_Signal_t* sig = out.signalBuffer();
      cairn_SignalBuffer wire(sig, false);
      ASSERT_TRUE(wire.seek(256 + ServerHealthCheckStatsForSGBaseTable::scriptProbeStatus_fx));
      uint32_t word = 0;
      ASSERT_TRUE(wire.get32(&word));
      EXPECT_EQ(word, uint32_t(status)) << "the same four bytes as an unsigned value";
      Concrete<ServerHealthCheckStatsForSGBaseTable> read(agent);
      cairn_SignalBuffer in(sig, false);
      ASSERT_TRUE(read.fromSignal_(in));
      EXPECT_EQ(read.scriptProbeStatus, status);
      cairn::cairn_free_buf(&sig);
    }
  });
}

}  // namespace
}  // namespace fulcrum
