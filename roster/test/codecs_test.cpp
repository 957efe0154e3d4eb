// The codecs of the provisioning tables: each class's name, version and
// keys, every field through a signal and back, and the decoding rules.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "agent_fixture.h"
#include "codec_row.h"
#include "cairn/embmgt/transport.h"
#include "switchProvisioning_schema.h"

namespace roster {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::em_Lib;
using cairn::em_Table;

using cairn::test::Concrete;
using cairn::test::row;

// Field kinds: N named index, T text, U unsigned 32-bit (enumerations too),
// B truth value, t a list of texts.
struct Table {
  // Makes a fresh row of the class on the agent. The tests call it again wherever fields or flags
  // of an earlier decoding would spoil the next check.
  std::unique_ptr<em_Table> (*make)(em_Lib*);
  const char* name;
  uint32_t version;
  // The keys are the first fields of a row: 4 for loadRecords means that the fields 0 to 3 must be
  // there. With 0 an empty row decodes.
  uint8_t keys;
  // One letter for each field in index order, so the length of the string is the number of fields,
  // and the letter at fx belongs to the tag 256 + fx.
  const char* kinds;
};

// A class with a new field needs its letter at the field's index here; a letter left out in the
// middle would shift the tags of those after it.
const Table kTables[] = {
    {row<subscriberConfigBaseTable>, "subscriberConfig", 1, 1, "NUTU"},
    {row<subscriberStatisticsBaseTable>, "subscriberStatistics", 1, 1, "NU"},
    {row<loadRecordsBaseTable>, "loadRecords", 2, 4, "UUUUUBUUUTNNBtUU"},
    {row<loadRecordsStatsBaseTable>, "loadRecordsStats", 1, 4, "UUUUU"},
    {row<realmConfigBaseTable>, "realmConfig", 1, 1, "NUTU"},
    {row<realmStatisticsBaseTable>, "realmStatistics", 1, 1, "NU"},
    {row<systemRealmConfigBaseTable>, "systemRealmConfig", 1, 1, "UTNTUU"},
    {row<flashResourceBaseTable>, "flashResource", 1, 0, "U"},
    {row<portBandwidthResourceBaseTable>, "portBandwidthResource", 1, 1, "UUUUUU"},
    {row<portBandwidthDynamicBaseTable>, "portBandwidthDynamic", 1, 1, "UUU"},
    {row<serviceEngineBandwidthResourceBaseTable>, "serviceEngineBandwidthResource", 1, 1, "UUUU"},
    {row<systemFlashResourceBaseTable>, "systemFlashResource", 1, 1, "UTU"},
    {row<systemPortBandwidthResourceBaseTable>, "systemPortBandwidthResource", 1, 2, "UUTUUUUU"},
    {row<systemServiceEngineBandwidthResourceBaseTable>, "systemServiceEngineBandwidthResource", 1, 2, "UUTUUUU"},
    {row<systemVlanBaseTable>, "systemVlan", 1, 1, "NUUU"},
    {row<systemPortBandwidthDynamicBaseTable>, "systemPortBandwidthDynamic", 1, 2, "UUUU"},
};

// Derives the value from the index, so that neighbouring fields of one kind differ and a mix-up
// shows. A text at index 2 has the seed 0x102, which is 258, and goes out as "v258" under the tag
// 258. Truth values can only alternate: true at even indexes.
void put(cairn_SignalBuffer& b, unsigned fx, char kind) {
  const uint32_t seed = 0x100 + fx;
  const std::string text = "v" + std::to_string(seed);
  b.putTag(256 + fx);
  switch (kind) {
    case 'N': toSignal(cairn::cairn_NamedIndex_t(seed, text.c_str()), b); break;
    case 'T': toSignal(text, b); break;
    case 'U': toSignal(seed, b); break;
    case 'B': toSignal(fx % 2 == 0, b); break;
    case 't': toSignal(std::list<std::string>{text, "z"}, b); break;
    default: FAIL() << "no kind " << kind;
  }
}

// Encodes the first `count` fields in ascending order: t.keys gives the keys alone, the length of
// kinds a full row. The caller owns the signal and frees it with cairn_free_buf.
cairn::cairn_Signal_t* fields(const Table& t, unsigned count) {
  cairn_SignalBuffer b;
  for (unsigned fx = 0; fx < count; ++fx) put(b, fx, t.kinds[fx]);
  return b.signalBuffer();
}

// The field area of a signal.
std::string area(cairn::cairn_Signal_t* sig) {
  // Only the field area is taken, by the length that the signal itself states, so differences in
  // the header do not count in a comparison.
  const auto* bytes = reinterpret_cast<const char*>(sig);
  return std::string(bytes + cairn::kArea, ose::get32(sig, cairn::kAreaLength));
}

class RosterCodecs : public cairn::test::AgentTest {
 protected:
  // The owner lives only for this run, so the agent pointer, and the tables made on it, must not
  // be kept beyond the body.
  void withAgent(const std::function<void(em_Lib*)>& body) {
    run([&] {
      cairn::test::Owner owner("roster");
      owner.act([&] { body(&owner.agent()); });
    });
  }
};

TEST_F(RosterCodecs, EveryTableCarriesItsFieldsUnderTheirTagsAndBack) {
  withAgent([&](em_Lib* agent) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      EXPECT_STREQ(table->props()->name, t.name);
      EXPECT_EQ(table->props()->version, t.version);
      EXPECT_EQ(table->props()->numKeys, t.keys);
      const unsigned n = unsigned(std::strlen(t.kinds));
      cairn::cairn_Signal_t* sig = fields(t, n);
      // The signal is still needed after the decoding, for the comparison of the areas, and is
      // freed by hand at the end of the round.
      cairn_SignalBuffer in(sig, false);
      ASSERT_TRUE(table->fromSignal_(in));
      for (unsigned fx = 0; fx < n; ++fx) EXPECT_TRUE(table->isPresent(fx)) << fx;
      cairn_SignalBuffer out;
      ASSERT_TRUE(table->toSignal_(out));
      cairn::cairn_Signal_t* back = out.signalBuffer();
      // Equal bytes prove tags, values and order at once: the row must write its fields in
      // ascending order, as fields() did.
      EXPECT_EQ(area(back), area(sig));
      cairn::cairn_free_buf(&back);
      cairn::cairn_free_buf(&sig);
    }
  });
}

TEST_F(RosterCodecs, KeysAreRequired) {
  withAgent([&](em_Lib* agent) {
    for (const Table& t : kTables) {
      SCOPED_TRACE(t.name);
      std::unique_ptr<em_Table> table = t.make(agent);
      // A row of its keys alone encodes those fields only.
      if (t.keys) {
        cairn::cairn_Signal_t* keys = fields(t, t.keys);
        cairn_SignalBuffer in(keys, false);
        ASSERT_TRUE(table->fromSignal_(in));
        cairn_SignalBuffer out;
        ASSERT_TRUE(table->toSignal_(out));
        cairn::cairn_Signal_t* back = out.signalBuffer();
        EXPECT_EQ(area(back), area(keys));
        cairn::cairn_free_buf(&back);
        cairn::cairn_free_buf(&keys);
      }
      // Each key left out fails the decoding with its bit.
      for (unsigned missing = 0; missing < t.keys; ++missing) {
        // A new row each time, so that the presence and the flag of a key come from this decoding
        // and not from the round before.
        table = t.make(agent);
        cairn_SignalBuffer b;
        // The other fields are all written, so a failure can only come from the one key. With two
        // keys the rounds leave out tag 256, then tag 257.
        for (unsigned fx = 0; fx < std::strlen(t.kinds); ++fx)
          if (fx != missing) put(b, fx, t.kinds[fx]);
        cairn::cairn_Signal_t* sig = b.signalBuffer();
        cairn_SignalBuffer in(sig, false);
        EXPECT_FALSE(table->fromSignal_(in)) << "without key " << missing;
        EXPECT_TRUE(table->fieldFlagged(missing));
        cairn::cairn_free_buf(&sig);
      }
      // No key at all: only flashResource, whose empty row is a valid one.
      table = t.make(agent);
      cairn_SignalBuffer none;
      cairn::cairn_Signal_t* empty = none.signalBuffer();
      cairn_SignalBuffer in(empty, false);
      EXPECT_EQ(table->fromSignal_(in), t.keys == 0);
      // Holds for flashResource as well: its empty row is accepted, but its single field is not
      // reported as present.
      EXPECT_FALSE(table->isPresent(0));
      cairn::cairn_free_buf(&empty);
    }
  });
}

TEST_F(RosterCodecs, ArgumentsKeepTheirOrder) {
  withAgent([&](em_Lib* agent) {
    // The empty list is a case of its own: it must come back as a field that is present with
    // nothing in it, not as a field left out.
    for (const std::list<std::string>& args : {std::list<std::string>{}, std::list<std::string>{"-a", "two"}}) {
      Concrete<loadRecordsBaseTable> in(agent), out(agent);
      // Marks the four keys as present without giving them values, since a row without them would
      // be refused in decoding.
      for (unsigned fx = 0; fx < 4; ++fx) in.setPresent(fx);
      in.set_args(args);
      cairn_SignalBuffer b;
      ASSERT_TRUE(in.toSignal_(b));
      cairn::cairn_Signal_t* sig = b.signalBuffer();
      cairn_SignalBuffer reader(sig, false);
      ASSERT_TRUE(out.fromSignal_(reader));
      EXPECT_TRUE(out.isPresent(loadRecordsBaseTable::args_fx));
      EXPECT_EQ(out.args, args);
      cairn::cairn_free_buf(&sig);
    }
  });
}

}  // namespace
}  // namespace roster
