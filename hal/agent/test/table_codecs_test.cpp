// The row codecs of the agent's two management tables: which fields travel,
// under which tags and widths, and where a decoding stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "agent_fixture.h"
#include "codec_row.h"
#include "hal_schema.h"

namespace hal::test {
namespace {

using cairn::cairn_Signal_t;
using cairn::cairn_SignalBuffer;
using cairn::em_Lib;
using cairn::em_Table;
using cairn::test::Concrete;
using cairn::test::row;

using Pico = picoCodeCountersBaseTable;
using Cab = cabRegisterBaseTable;

// One field of a signal's area: its tag and value length.
using Field = std::pair<uint32_t, uint32_t>;

// Walks the area as a run of fields, each an 8-byte head (tag word, length word) and its value
// padded to a multiple of 4. The walk ends once fewer than 8 bytes remain before `end`, so an
// empty area gives an empty list.
std::vector<Field> fieldsOf(cairn_Signal_t* sig) {
  std::vector<Field> out;
  const uint32_t end = cairn::kArea + ose::get32(sig, cairn::kAreaLength);
  for (uint32_t at = cairn::kArea; at + 8 <= end;) {
    const uint32_t length = ose::get32(sig, at + 4);
    // Only the low 24 bits of the tag word are compared; the top byte is dropped.
    out.emplace_back(ose::get32(sig, at) & 0xFFFFFF, length);
    // The padding is not counted in the length: a value of 5 bytes takes 8, so the next head is 16
    // bytes on.
    at += 8 + ((length + 3) & ~3u);
  }
  return out;
}

// A signal of the given fields, each a 4- or 8-byte value (the tag plus one).
cairn_Signal_t* signalOf(const std::vector<Field>& fields) {
  cairn_SignalBuffer b;
  for (const auto& [tag, width] : fields) {
    b.putTag(tag);
    // Any width other than 8 is written as 4 bytes. The values tell fields apart: tag 257 gives
    // 258 in 4 bytes, and (257 << 32) | 258 in 8.
    if (width == 8)
      b.put64(uint64_t(tag) << 32 | (tag + 1));
    else
      b.put32(tag + 1);
  }
  // The caller owns the signal and has to free it, as decode() does.
  return b.signalBuffer();
}

class HalTableCodecs : public cairn::test::AgentTest {
 protected:
  // The body is a lambda, so a failed ASSERT in it leaves the body and not the test function
  // around it.
  void withAgent(const std::function<void(em_Lib*)>& body) {
    run([&] {
      cairn::test::Owner owner("halMgmt");
      owner.act([&] { body(&owner.agent()); });
    });
  }
  // Decodes `fields` into `table`; the decoding's result.
  static bool decode(em_Table& table, const std::vector<Field>& fields) {
    cairn_Signal_t* sig = signalOf(fields);
    cairn_SignalBuffer in(sig, false);
    // The result is kept until the signal is freed, so a failed decoding releases it too.
    const bool ok = table.fromSignal_(in);
    cairn::cairn_free_buf(&sig);
    return ok;
  }
  // The fields `table` encodes.
  static std::vector<Field> encode(em_Table& table) {
    cairn_SignalBuffer out;
    EXPECT_TRUE(table.toSignal_(out));
    cairn_Signal_t* sig = out.signalBuffer();
    std::vector<Field> fields = fieldsOf(sig);
    cairn::cairn_free_buf(&sig);
    return fields;
  }
};

// What a test needs to treat both tables alike through em_Table; `fields` counts the key as well.
struct TableCase {
  std::unique_ptr<em_Table> (*make)(em_Lib*);
  const char* name;
  unsigned fields;
  uint32_t valueWidth;  // every field's but the key's
};

const TableCase kTables[] = {
    {row<Pico>, "picoCodeCounters", Pico::kFieldCount, 8},
    {row<Cab>, "cabRegister", Cab::kFieldCount, 4},
};

TEST_F(HalTableCodecs, EachTableIsKeyedByTheAgentAndCarriesEveryFieldAtItsWidth) {
  EXPECT_EQ(Pico::kFieldCount, 64u);
  EXPECT_EQ(Cab::kFieldCount, 4u);
  withAgent([&](em_Lib* agent) {
    for (const TableCase& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      EXPECT_STREQ(table->props()->name, t.name);
      ASSERT_EQ(table->props()->numKeys, 1);
      EXPECT_EQ(table->props()->keyTags[0], 256u);
      // The key's tag is 256 and field fx has tag 256 + fx, so the tags end at 319 for Pico and at
      // 259 for Cab.
      std::vector<Field> sent{{256, 4}};
      for (unsigned fx = 1; fx < t.fields; ++fx) sent.emplace_back(256 + fx, t.valueWidth);
      ASSERT_TRUE(decode(*table, sent));
      for (unsigned fx = 0; fx < t.fields; ++fx) EXPECT_TRUE(table->isPresent(fx)) << fx;
      // Compares tags, widths and order, but not the values.
      EXPECT_EQ(encode(*table), sent);
    }
  });
}

TEST_F(HalTableCodecs, WithoutTheKeyADecodingFailsOnTheKeyAlone) {
  withAgent([&](em_Lib* agent) {
    for (const TableCase& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      // The first and the last field after the key are sent well formed, for Cab tags 257 and 259,
      // so the missing key is the one reason to fail.
      EXPECT_FALSE(decode(*table, {{257, t.valueWidth}, {256 + t.fields - 1, t.valueWidth}}));
      for (unsigned fx = 0; fx < t.fields; ++fx) {
        EXPECT_FALSE(table->isPresent(fx)) << fx;
        // The flag marks the field that stopped the decoding, here field 0, though no field became
        // present.
        EXPECT_EQ(table->fieldFlagged(fx), fx == 0) << fx;
      }
    }
  });
}

TEST_F(HalTableCodecs, OnlyPresentFieldsAreWritten) {
  withAgent([&](em_Lib* agent) {
    Concrete<Pico> pico(agent);
    pico.set_anvil(2);
    pico.set_EXTN_SENT_TTE_GENACK(0x0102030405060708ull);
    // Tag 319 is 256 + 63, Pico's last field; the 62 unset ones between leave no gap or
    // placeholder in the signal.
    EXPECT_EQ(encode(pico), (std::vector<Field>{{256, 4}, {319, 8}}));

    Concrete<Cab> cab(agent);
    ASSERT_TRUE(decode(cab, {{256, 4}, {259, 4}}));
    // Tags 256 and 259 are fields 0 and 3, and their values are the tag plus one, hence 257 and
    // 260 below.
    for (unsigned fx = 0; fx < Cab::kFieldCount; ++fx) EXPECT_EQ(cab.isPresent(fx), fx == 0 || fx == 3) << fx;
    EXPECT_EQ(cab.anvil, 257u);
    EXPECT_EQ(cab.CABSetData, 260u);
    EXPECT_EQ(encode(cab), (std::vector<Field>{{256, 4}, {259, 4}}));
  });
}

TEST_F(HalTableCodecs, ACounterThatIsNoSixtyFourBitNumberEndsTheDecodingThere) {
  withAgent([&](em_Lib* agent) {
    Concrete<Pico> pico(agent);
    // Field 14 (SIM_TTENP, tag 270) carries 4 bytes.
    EXPECT_FALSE(decode(pico, {{256, 4}, {257, 8}, {269, 8}, {270, 4}, {271, 8}, {319, 8}}));
    EXPECT_EQ(pico.anvil, 257u);
    // Fields ahead of the failing one keep what was decoded; there is no rollback.
    EXPECT_EQ(pico.VALID_SESSION, (257ull << 32) | 258);
    EXPECT_EQ(pico.TTE_EGRESS_EXIT, (269ull << 32) | 270);
    for (unsigned fx = 0; fx < Pico::kFieldCount; ++fx) {
      SCOPED_TRACE(fx);
      EXPECT_EQ(pico.isPresent(fx), fx == 0 || fx == 1 || fx == 13);
      EXPECT_EQ(pico.fieldFlagged(fx), fx == 14);
    }
    EXPECT_EQ(pico.SIM_TTENP_fx, 14u);
    EXPECT_EQ(pico.SIM_TTENP, 0u);
    // Tags 271 and 319 were sent with the right width but stand behind the failing field, so they
    // are not read and stay 0.
    EXPECT_EQ(pico.FLOWTBL_MISS_SYN, 0u);
    EXPECT_EQ(pico.EXTN_SENT_TTE_GENACK, 0u);
  });
}

}  // namespace
}  // namespace hal::test
