// The row codecs of the logger's tables and of the vSwitch and vRouter
// tables it follows: what a decoding needs, and what it marks.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "agent_fixture.h"
#include "cairn/embmgt/signal_buffer.h"
#include "provisioning_test_schema.h"
#include "sysLogger_schema.h"

namespace sysLogger {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::Owner;

// A table object of the codec's table that serves nothing.
template <class Base>
class Codec : public Base {
 public:
  explicit Codec(cairn::em_Lib* agent) : Base(agent) {}

 protected:
  cairn::cairn_err get_imp() override { return 0; }
  cairn::cairn_err next_imp() override { return 0; }
  cairn::cairn_err create_imp() override { return 0; }
  cairn::cairn_err modify_imp() override { return 0; }
  cairn::cairn_err remove_imp() override { return 0; }
};

void put_named(cairn_SignalBuffer& b, uint32_t tag, uint32_t index, const char* name) {
  uint8_t word[4];
  ose::put32(word, 0, index);
  b.putTag(tag);
  b.put(4, word, uint32_t(std::strlen(name) + 1), name);
}

// Decodes what `fill` writes into the codec.
template <class T>
bool decode(T& codec, const std::function<void(cairn_SignalBuffer&)>& fill) {
  cairn_SignalBuffer out;
  fill(out);
  cairn::cairn_Signal_t* sig = out.signalBuffer();
  cairn_SignalBuffer in(sig, false);
  bool ok = codec.fromSignal_(in);
  cairn::cairn_free_buf(&sig);
  return ok;
}

class Codecs : public cairn::test::AgentTest {};

TEST_F(Codecs, AKeyFieldMustBePresent) {
  run([] {
    Owner o("codecs");
    o.act([&] {
      Codec<eventCountBaseTable> count(&o.agent());
      EXPECT_FALSE(decode(count, [](cairn_SignalBuffer& b) {
        b.putTag(256);
        cairn::toSignal(uint32_t{0x420001}, b);
        put_named(b, 257, 1, "vs1");
      })) << "without its vRouter";
      EXPECT_TRUE(count.fieldFlagged(eventCountBaseTable::vRouter_fx));
      EXPECT_TRUE(count.isPresent(eventCountBaseTable::vSwitch_fx));

      Codec<sysloghostsBaseTable> hosts(&o.agent());
      EXPECT_FALSE(decode(hosts, [](cairn_SignalBuffer& b) {
        b.putTag(256);
        cairn::toSignal(uint32_t{0x0A000001}, b);
        b.putTag(257);
        cairn::toSignal(uint32_t{514}, b);
        b.putTag(260);
        b.put(2, "xy");
      })) << "a present field that does not decode";
      EXPECT_TRUE(hosts.fieldFlagged(sysloghostsBaseTable::facility_fx));
    });
  });
}

TEST_F(Codecs, AModificationMarksOnlyWhatItCarries) {
  run([] {
    Owner o("codecs");
    o.act([&] {
      Codec<eventConfigBaseTable> config(&o.agent());
      EXPECT_TRUE(decode(config, [](cairn_SignalBuffer& b) { put_named(b, 258, 3, "defaultLog"); }));
      for (unsigned fx = 0; fx < eventConfigBaseTable::kFieldCount; ++fx)
        EXPECT_EQ(config.isPresent(fx), fx == eventConfigBaseTable::logFilter_fx) << fx;
      EXPECT_STREQ(config.logFilter.name(), "defaultLog");
      EXPECT_EQ(config.logFilter.index, 3u);
    });
  });
}

TEST_F(Codecs, RowsTravelWhole) {
  run([] {
    Owner o("codecs");
    o.act([&] {
      Codec<eventListBaseTable> list(&o.agent());
      list.set_id(65536);
      tm date{};
      date.tm_year = 125;
      date.tm_mon = 11;
      date.tm_mday = 27;
      date.tm_hour = 1;
      date.tm_min = 32;
      list.set_date(date);
      list.set_level(-1);
      list.set_subsystem(cairn::cairn_NamedIndex_t(0x420000, "NTP"));
      list.set_message("1a: probe 5");
      list.set_module(2);
      list.set_pid("1a");
      cairn_SignalBuffer out;
      ASSERT_TRUE(list.toSignal_(out));
      cairn::cairn_Signal_t* sig = out.signalBuffer();
      Codec<lexVsEventListBaseTable> back(&o.agent());
      cairn_SignalBuffer in(sig, false);
      ASSERT_TRUE(back.fromSignal_(in)) << "the lists share their fields";
      cairn::cairn_free_buf(&sig);
      EXPECT_EQ(back.id, 65536u);
      EXPECT_EQ(back.date.tm_mday, 27);
      EXPECT_EQ(back.level, -1);
      EXPECT_STREQ(back.subsystem.name(), "NTP");
      EXPECT_EQ(back.message, "1a: probe 5");
      EXPECT_EQ(back.module, 2u);
      EXPECT_EQ(back.pid, "1a");

      Codec<test::subscriberConfigBaseTable> vswitch(&o.agent());
      EXPECT_TRUE(decode(vswitch, [](cairn_SignalBuffer& b) { put_named(b, 256, 5, "tenant5"); }));
      EXPECT_EQ(vswitch.name.index, 5u) << "the vSwitch by its number";
      EXPECT_STREQ(vswitch.name.name(), "tenant5");
      Codec<test::realmConfigBaseTable> vrouter(&o.agent());
      EXPECT_FALSE(decode(vrouter, [](cairn_SignalBuffer& b) { put_named(b, 257, 1, "x"); }));
    });
  });
}

}  // namespace
}  // namespace sysLogger
