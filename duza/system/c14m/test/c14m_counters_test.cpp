// C14M's statistics polls from its entry, on the slice's model: the
// engines' counter blocks as the model presents them, read at each
// statistics tick and added up per group, the SYN-cookie secret, and the
// seven counter tables answered from the totals; the TTE's congestion
// levels, their events and their two tables. The vSwitch names come from
// the broker's stand-in.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "duza/system/c14m/c14m_evt.h"
#include "duza/system/c14m/c14mgr.h"
#include "duza/system/c14m/c14mgr_cngMgt.h"
#include "duza/system/c14m/c14mgr_stats.h"
#include "duza/system/c14m/testing/c14m_world.h"
#include "duza/system/c14viprov.h"
#include "hw/c14/c14.h"
#include "quorlanCngMgmt_schema.h"
#include "quorlanCounters_schema.h"
#include "srpCounters_schema.h"

namespace duza::c14m {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::put_u32;
using cairn::test::RowAnswer;
using test::C14mWorld;

// The helper and the tests derive their waits from this period: tick() looks every 5000 / 50 = 100
// ms, and the test of a read in flight waits one period and 10 ms. A period that differs from the
// table's would break both.
constexpr uint32_t kTickMs = 5000;  // the provisioning table's period

// A word the model presents at a C14 address.
void present(C14mWorld& world, uint64_t address, uint32_t value) {
  // The word goes straight into the model's memory, without a message to C14M, so C14M sees it
  // only when a later poll reads that address. Until another present() replaces it, each read
  // finds the same value.
  ose::put32(hw::c14::c14_register(world.sys().model(), address, 4), 0, value);
}
void presentTte(C14mWorld& world, uint32_t group, RegField counter, uint32_t value) {
  // A counter's `word` counts 32-bit words inside its group's block, so it is multiplied by 4 to
  // get bytes, while kBytes is already the size of a whole block.
  present(world, c14_address::R_TteStatFastCntrs + TcbFastStats::kBytes * group + 4 * counter.word, value);
}
void presentSrp(C14mWorld& world, uint32_t group, RegField counter, uint32_t value) {
  // Same layout as the TTE's, with the SRP's own base and block size: group 127 starts 127 *
  // SrpStats::kBytes after the base.
  present(world, c14_address::R_SrpStats + SrpStats::kBytes * group + 4 * counter.word, value);
}

void boot(C14mWorld& world) {
  // The counter and congestion tests look at state that exists only after start-up, so this waits
  // for the last event of the boot. The texts are dropped; a test that needs them starts C14M
  // itself.
  world.startByLsm();
  ASSERT_EQ(world.texts_until(c14m_boot_done).back(), "Booting completed");
}

// The next tick, and its reads answered.
void tick(C14mWorld& world) {
  // The count is taken before the wait, so a tick that was already pending at the call is enough.
  // The loop gives up after 100 waits of 100 ms, two periods in all, rather than hang when no tick
  // comes.
  const uint64_t ticks = gC14MgrData.evtCounters.timerTicks;
  for (int i = 0; i < 100 && gC14MgrData.evtCounters.timerTicks == ticks; ++i) ose::delay(kTickMs / 50);
  ASSERT_GT(gC14MgrData.evtCounters.timerTicks, ticks);
  // The tick only sends the reads; the totals change as the answers arrive. Waiting up to 500 ms
  // for the count to reach 0 keeps a caller from comparing totals that are half updated. A test
  // that sets readsInFlight itself must clear it before calling this.
  for (int i = 0; i < 500 && readsInFlight != 0; ++i) ose::delay(1);
  // An ASSERT leaves only this helper, not the test that called it, so after a failure here the
  // caller's own checks still run and may fail as well.
  ASSERT_EQ(readsInFlight, 0) << world.ring();
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits would count too; the
  // trace lines looked for here end in a newline or are long enough not to overlap.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A word's total after each poll: the change is the absolute difference of
// two readings (not the modular one), added with carry into a 64-bit total;
// the SSL record totals wrap at 2^32; the byte counts are the engine's value
// as read; the first poll adds what the engines counted since their reset.
TEST(TteTotals, EachPollAddsTheChangeOfEveryCounter) {
  // `reading` is what the engine shows at that poll, and `total` is what has been added up over
  // this step and those before it, so the steps cannot be reordered or run alone.
  struct Step {
    const char* what;
    uint32_t reading;
    uint64_t total;
  };
  // Traced: 4, 10, then 10 + |4 - 10| = 16, then 16 + 0xffffffec = 0xfffffffc, then + 0xffffffe0 =
  // 0x1ffffffdc. A modular difference would add only 0x20 at the last step and 0xfffffffa at the
  // third.
  const Step opens[] = {
      {"4 after 0 (the first poll) adds 4", 4, 4},
      {"10 after 4 adds 6", 10, 10},
      {"4 after 10 adds 6", 4, 16},
      {"0xfffffff0 after 4", 0xfffffff0, 16ull + 0xfffffff0 - 4},
      {"0x10 after 0xfffffff0 adds 0xffffffe0", 0x10, 16ull + 0xfffffff0 - 4 + 0xffffffe0},
  };
  C14mWorld::run({}, [&](C14mWorld& world) {
    boot(world);
    const TteTable& t = gC14MgrData.tteTable;
    for (const Step& s : opens) {
      SCOPED_TRACE(s.what);
      presentTte(world, 5, TcbFastStats::ActiveOpens, s.reading);
      // The upper half stays 1 while the lower half follows the reading, so the last step expects
      // 0x100000010 after 0x1fffffff0. An accumulated byte count could not go down like that.
      presentTte(world, 5, TcbFastStats::RcvByteHi, 1);
      presentTte(world, 5, TcbFastStats::RcvByteLo, s.reading);
      // Group 127 is the last SRP block that is polled, so this also shows that the second of the
      // two SRP reads lands in the right place.
      presentSrp(world, 127, SrpStats::EncRecords, s.reading);
      tick(world);
      EXPECT_EQ(t.getActiveOpens(5), s.total);
      EXPECT_EQ(t.groupCounters[5].rcvBytes, uint64_t(1) << 32 | s.reading) << "the engine's value, also when lower";
      // The SRP total takes the same changes but keeps 32 bits: after the last step 0x1ffffffdc is
      // held as 0xffffffdc.
      EXPECT_EQ(t.srpGroupCounters[127].encRecords, uint32_t(s.total)) << "32 bits, wrapping";
    }
    EXPECT_GT(t.getActiveOpens(5), uint64_t(1) << 32) << "carried into the upper half";

    // Blocks beyond those read, and other words, stay 0; the SYN-cookie
    // counters go to group 0.
    presentTte(world, 64, TcbFastStats::ActiveOpens, 9);
    // The three cookie registers exist once, not per group. Their first readings count as changes
    // from 0, so group 0 must show exactly 3, 2 and 1.
    present(world, c14_address::R_TteSndCookies, 3);
    present(world, c14_address::R_TteRcvCookies, 2);
    present(world, c14_address::R_TteRcvCookieDrops, 1);
    // Only the upper word is set, so the total must be 7 * 2^32; swapped halves would give 7.
    presentSrp(world, 0, SrpStats::DecBytesHi, 7);
    tick(world);
    // ASSERT stops at the first wrong group and names it, instead of printing a failure for each
    // group after it.
    for (uint32_t g = 64; g < TteTable::kGroups; ++g) ASSERT_EQ(t.getActiveOpens(g), 0u) << g;
    for (uint32_t g = 128; g < TteTable::kGroups; ++g) ASSERT_EQ(t.srpGroupCounters[g].encRecords, 0u) << g;
    // The neighbouring group and the neighbouring counter stay 0, which shows that neither the
    // block offset nor the word offset is one off.
    EXPECT_EQ(t.getActiveOpens(4), 0u);
    EXPECT_EQ(t.getPassiveOpens(5), 0u);
    EXPECT_EQ(t.groupCounters[0].sndSynCookie, 3u);
    EXPECT_EQ(t.groupCounters[0].rcvSynCookie, 2u);
    EXPECT_EQ(t.groupCounters[0].rcvSynCookieDrop, 1u);
    EXPECT_EQ(t.srpGroupCounters[0].decBytes, uint64_t(7) << 32);
  });
}

// Each tick's seven reads (the TTE's 8192 bytes in four, the SYN cookies'
// 12 in one, the SRP's 4096 in two; and the congestion levels' one) go only
// when every poll read of the previous tick was answered (as do the other
// polling components').
TEST(TteTotals, ATickWithAReadInFlightReadsNothing) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    tick(world);
    // The provider's VI exists only after the boot, so the reference is taken here. Its msgsSent
    // is the measure of whether a tick sent reads at all.
    const C14Vi& provider = *C14ViProv::s_provVip;
    uint64_t sent = provider.msgsSent;
    tick(world);
    // 4 + 1 + 2 reads for the totals and 1 for the congestion levels make 8. It is a lower bound
    // because other components send through the same VI.
    EXPECT_GE(provider.msgsSent - sent, 7u + 1) << "and the other polling components' reads";
    // No answer will take this count down again, so it holds back polling until the test clears
    // it. The wait below cannot use tick(), which would wait for 0 and fail.
    readsInFlight = 1;  // another component's
    sent = provider.msgsSent;
    presentTte(world, 1, TcbFastStats::PassiveOpens, 8);
    const uint64_t ticks = gC14MgrData.evtCounters.timerTicks;
    // One period and 10 ms is enough for one tick and too short for two; the next check relies on
    // that exact count.
    ose::delay(kTickMs + 10);
    ASSERT_EQ(gC14MgrData.evtCounters.timerTicks, ticks + 1);
    EXPECT_EQ(provider.msgsSent, sent);
    EXPECT_EQ(gC14MgrData.tteTable.getPassiveOpens(1), 0u);
    readsInFlight = 0;
    // The 8 is still in the model, so the skipped poll delays the change but loses nothing: the
    // next poll finds the whole difference.
    tick(world);
    EXPECT_EQ(gC14MgrData.tteTable.getPassiveOpens(1), 8u);
  });
}

// With "C14M_TTE_DEBUG" 1 each accumulation line comes once per completed
// read of its block; without the key, none.
TEST(TteTotals, TheDebugKeyGivesOneLinePerCompletedRead) {
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed);
    C14mWorld::run({.keys = keyed ? "C14M_TTE_DEBUG \"1\"\n" : ""}, [&](C14mWorld& world) {
      boot(world);
      tick(world);
      tick(world);
      const std::string ring = world.ring();
      // Two ticks, each with its reads finished, give two lines per block. The TTE's four reads
      // and the SRP's two still count as one accumulation each.
      const size_t each = keyed ? 2 : 0;
      EXPECT_EQ(occurrences(ring, "Accumulate Tte group counters\n"), each) << ring;
      EXPECT_EQ(occurrences(ring, "Accumulate Srp group counters\n"), each);
      EXPECT_EQ(occurrences(ring, "Accumulate SYN cookie counters\n"), each);
      // These two lines belong to start-up, so they come once however many ticks follow.
      EXPECT_EQ(occurrences(ring, "Register for tte GlobalCounters table.\n"), keyed ? 1u : 0u);
      EXPECT_EQ(occurrences(ring, "C14M: Found cfgUtil, setting C14M_TTE_DEBUG=1"), keyed ? 1u : 0u);
    });
  }
}

// The random service's secret reaches R_TteSynCookie at pre-phase 2, or the
// number of "tteSynCookie"; closure 13 follows, and the secret is gone once
// up.
TEST(TteTotals, TheSynCookieSecretIsWrittenAtPrePhase2) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    C14mWorld::run({.keys = keyed ? "tteSynCookie \"77\"\n" : ""}, [&](C14mWorld& world) {
      // Started here rather than through boot(), because the texts of the start-up are needed to
      // find the component's completion event.
      world.startByLsm();
      const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
      EXPECT_NE(std::find(texts.begin(), texts.end(),
                          "C14M sub-component initialization completed, component=Tte resource manager"),
                texts.end());
      // 0x12345678 is the answer of the world's random service; with the key set, the register
      // must hold the configured 77 instead.
      EXPECT_EQ(ose::get32(hw::c14::c14_register(world.sys().model(), c14_address::R_TteSynCookie, 4), 0),
                keyed ? 77u : 0x12345678u);
      // Only C14M's copy is cleared; the register checked above keeps the value.
      EXPECT_EQ(gC14MgrData.tteTable.synCookieSecret, 0u);
    });
  }
}

// --- The tables

// A row of subscriberConfig: the vSwitch's name and number.
std::vector<uint8_t> vSwitchRow(const std::string& name, uint32_t id) {
  // Tags are 256 plus the field's index, the same numbering the answers use. The first field
  // carries number and name together, the second the number alone.
  return C14mWorld::row_area([&](cairn_SignalBuffer& b) {
    b.putTag(256);
    cairn::toSignal(cairn::cairn_NamedIndex_t(id, name.c_str()), b);
    b.putTag(257);
    cairn::toSignal(id, b);
  });
}

// A missing field, or one that is not 8 bytes long, gives all ones. A forgotten field therefore
// fails its comparison instead of passing as a counter of 0. The upper word comes first.
uint64_t u64(const RowAnswer& a, uint32_t fx) {
  const auto it = a.fields.find(256 + fx);
  if (it == a.fields.end() || it->second.size() != 8) return ~0ull;
  return uint64_t(ose::get32(it->second.data(), 0)) << 32 | ose::get32(it->second.data(), 4);
}
// Tells a field that was left out from one that was sent as 0.
bool has(const RowAnswer& a, uint32_t fx) { return a.fields.count(256 + fx) != 0; }

// The order here is slot, engine, group, so {1, 0, 64} means group 64 and {1, 1, 0} means engine
// 1. The order of the fields in the request differs.
struct Key {
  uint32_t slot;
  uint32_t engine = 0;
  uint32_t group = 0;
};

// A row request to C14M as the broker passes it, in vSwitch `subRealm`.
RowAnswer askC14m(C14mWorld& world, ose::SIGSELECT op, const char* table, const Key& key, bool withGroup,
                  uint32_t subRealm = 0) {
  return cairn::test::askRow(world.c14m(), {.number = op,
                                            .table = world.broker().table(table)->id,
                                            .subRealm = subRealm,
                                            .fill = [&](cairn_SignalBuffer& b) {
                                              // Tables with a group carry it as field 257 and the
                                              // engine as 258; without a group the engine moves up
                                              // to 257. A wrong `withGroup` would make C14M read
                                              // one key as the other.
                                              put_u32(b, 256, key.slot);
                                              if (withGroup) put_u32(b, 257, key.group);
                                              put_u32(b, withGroup ? 258 : 257, key.engine);
                                            }});
}
RowAnswer askOne(C14mWorld& world, ose::SIGSELECT op, const char* table, uint32_t slot, uint32_t vSwitch) {
  // For the tables without a group key, the requesting vSwitch comes from the sub-realm, shifted
  // up by 8 bits: vSwitch 2 is sent as 0x200. The slot is the only key.
  return cairn::test::askRow(world.c14m(), {.number = op,
                                            .table = world.broker().table(table)->id,
                                            .subRealm = vSwitch << 8,
                                            .fill = [&](cairn_SignalBuffer& b) { put_u32(b, 256, slot); }});
}

// Names for vSwitches 2 and 63, then the totals of a few groups.
void bootNamed(C14mWorld& world) {
  // The names are stored before the boot, so C14M finds them during its start-up.
  world.broker().declare("subscriberConfig", 1, true);
  world.broker().store("subscriberConfig", vSwitchRow("two", 2));
  world.broker().store("subscriberConfig", vSwitchRow("sixty-three", 63));
  boot(world);
  TteTable& t = gC14MgrData.tteTable;
  // The totals are written directly, with no poll involved. Each group gets its own value, so an
  // answer shows which group it was taken from: 104 can only be group 4.
  for (uint32_t g = 0; g < TteTable::kGroups; ++g) {
    t.groupCounters[g].activeOpens = g + 100;
    t.srpGroupCounters[g].encRecords = g + 200;
  }
  t.groupCounters[0].sndSynCookie = 11;
  // Replaces group 6's 106 with numbers whose drops exceed the opens: 5 + 3 - 4 - 6 = -2, for the
  // check that the active connections do not go below 0.
  GroupCounters__table& six = t.groupCounters[6];
  six.activeOpens = 5;
  six.passiveOpens = 3;
  six.activeDrops = 4;
  six.passiveDrops = 6;
}

using GC = GroupCountersBaseTable;
using GL = GlobalCountersBaseTable;
using SG = SRPGroupCountersBaseTable;

TEST(TcpCounterTables, TheSummaryIsTheCardsOneRowWithItsSynCookies) {
  C14mWorld::run({}, [](C14mWorld& world) {
    bootNamed(world);
    // Slot 0 lies before the card's slot 1, so a next from it gives the first row; a next from
    // slot 1 finds nothing more and answers 37.
    const RowAnswer first = askC14m(world, cairn::CAIRN_NEXT, "GlobalCounters", {0}, false);
    ASSERT_EQ(first.result, 0u);
    EXPECT_EQ(first.u32(256 + GL::slot_fx), 1u);
    EXPECT_EQ(first.u32(256 + GL::engineIndex_fx), 0u);
    EXPECT_EQ(u64(first, GL::activeOpens_fx), 100u) << "group 0";
    EXPECT_EQ(u64(first, GL::sndSynCookie_fx), 11u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_NEXT, "GlobalCounters", {1}, false).result, 37u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_GET, "GlobalCounters", {1}, false).result, 0u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_GET, "GlobalCounters", {2}, false).result, 37u);
    // Engine 0 is the only one with a row, so the same slot with engine 1 answers 37 like an
    // unknown slot.
    EXPECT_EQ(askC14m(world, cairn::CAIRN_GET, "GlobalCounters", {1, 1}, false).result, 37u);
    for (const ose::SIGSELECT op : {cairn::CAIRN_CREATE, cairn::CAIRN_MODIFY, cairn::CAIRN_DELETE})
      EXPECT_EQ(askC14m(world, op, "GlobalCounters", {1}, false).result, 36u) << op;
  });
}

// A walk gives group 0 (no side, no name), then only the groups 1..63
// whose vSwitch has a name, ascending; get serves any group below 64, with
// its side, and its name when there is one.
TEST(TcpCounterTables, AGroupWalkGivesGroup0ThenTheNamedGroups) {
  C14mWorld::run({}, [](C14mWorld& world) {
    bootNamed(world);
    std::vector<uint32_t> walked;
    // Starting from slot 0 makes group 0 itself the first row. From slot 1 and group 0 the walk
    // would begin with the group after it.
    RowAnswer a = askC14m(world, cairn::CAIRN_NEXT, "GroupCounters", {0}, true);
    ASSERT_EQ(a.result, 0u);
    EXPECT_FALSE(has(a, GC::type_fx));
    EXPECT_FALSE(has(a, GC::vSwitch_fx));
    EXPECT_FALSE(has(a, GC::sndSynCookie_fx)) << "the summary's alone";
    EXPECT_EQ(u64(a, GC::activeOpens_fx), 100u);
    // Each row's group is the key of the next request, as a real walk does it. The limit of 10
    // ends the loop if a row ever came back twice; the result check after it then fails.
    for (int i = 0; i < 10 && a.result == 0; ++i) {
      walked.push_back(a.u32(256 + GC::groupId_fx));
      a = askC14m(world, cairn::CAIRN_NEXT, "GroupCounters", {1, 0, walked.back()}, true);
    }
    EXPECT_EQ(a.result, 37u);
    EXPECT_EQ(walked, (std::vector<uint32_t>{0, 3, 4})) << "vSwitch 2's sides; 63's are 125 and 126";

    struct Case {
      uint32_t group;
      uint32_t result;
      uint32_t type;
      std::string name;
    };
    // Group g belongs to vSwitch (g + 1) / 2: even groups are type 1 and odd ones type 2. Group 5
    // is vSwitch 3's, which has no name, so the name is left out. Unlike the walk, a get of group
    // 0 does give a type.
    const Case cases[] = {
        {4, 0, 1, "two"}, {3, 0, 2, "two"}, {5, 0, 2, "<absent>"}, {0, 0, 1, "<absent>"}, {64, 37, 0, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.group);
      const RowAnswer got = askC14m(world, cairn::CAIRN_GET, "GroupCounters", {1, 0, c.group}, true);
      ASSERT_EQ(got.result, c.result);
      // A refused request has no row to look into, so the field checks are skipped.
      if (c.result != 0) continue;
      EXPECT_EQ(got.u32(256 + GC::type_fx), c.type);
      EXPECT_EQ(got.text(256 + GC::vSwitch_fx), c.name);
      EXPECT_EQ(u64(got, GC::activeOpens_fx), c.group + 100);
      EXPECT_FALSE(has(got, GC::sndSynCookie_fx));
    }
    const RowAnswer six = askC14m(world, cairn::CAIRN_GET, "GroupCounters", {1, 0, 6}, true);
    EXPECT_EQ(u64(six, GC::connsActive_fx), 0u) << "5 + 3 - 4 - 6 served as 0";
    EXPECT_EQ(askC14m(world, cairn::CAIRN_NEXT, "GroupCounters", {1, 0, 64}, true).result, 37u);
    // Group 0 has rows after it, so the 37 here comes from the engine, and in the next request
    // from the slot.
    EXPECT_EQ(askC14m(world, cairn::CAIRN_NEXT, "GroupCounters", {1, 1, 0}, true).result, 37u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_NEXT, "GroupCounters", {2, 0, 0}, true).result, 37u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_CREATE, "GroupCounters", {1, 0, 4}, true).result, 36u);
  });
}

// The requesting vSwitch's sides: 2 s and 2 s - 1; one outside the totals'
// 256 groups has no row.
TEST(TcpCounterTables, TheVSwitchTablesAnswerTheRequestersSides) {
  C14mWorld::run({}, [](C14mWorld& world) {
    bootNamed(world);
    struct Case {
      const char* table;
      uint32_t vSwitch;
      uint32_t result;
      uint64_t activeOpens;
    };
    // VS_ takes group 2 s and RS_ group 2 s - 1, each holding group + 100: vSwitch 40 gives 80 and
    // so 180, without needing a name. RS_ for vSwitch 0 would be group -1 and VS_ for 128 group
    // 256, both outside 0 to 255, while RS_ for 128 is group 255 and gives 355.
    const Case cases[] = {
        {"VS_GroupCounters", 2, 0, 104},  {"RS_GroupCounters", 2, 0, 103},  {"VS_GroupCounters", 40, 0, 180},
        {"RS_GroupCounters", 0, 37, 0},   {"VS_GroupCounters", 128, 37, 0}, {"RS_GroupCounters", 128, 0, 355},
        {"RS_GroupCounters", 129, 37, 0}, {"VS_GroupCounters", 0, 0, 100},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.vSwitch));
      const RowAnswer got = askOne(world, cairn::CAIRN_GET, c.table, 1, c.vSwitch);
      ASSERT_EQ(got.result, c.result);
      if (c.result == 0) {
        EXPECT_EQ(u64(got, VS_GroupCountersBaseTable::activeOpens_fx), c.activeOpens);
      }
      const RowAnswer next = askOne(world, cairn::CAIRN_NEXT, c.table, 0, c.vSwitch);
      EXPECT_EQ(next.result, c.result);
      if (c.result == 0) {
        EXPECT_EQ(next.u32(256), 1u);
      }
      // A vSwitch has one row here, so a next from slot 1 always ends the walk, whether or not the
      // vSwitch has a group.
      EXPECT_EQ(askOne(world, cairn::CAIRN_NEXT, c.table, 1, c.vSwitch).result, 37u);
      EXPECT_EQ(askOne(world, cairn::CAIRN_GET, c.table, 2, c.vSwitch).result, 37u);
    }
  });
}

// SRPGroupCounters walks from group 0 ("VirtualService", vSwitch 0's name
// if any) through the named groups to 127; groupId 128 is refused.
TEST(SrpCounterTables, AWalkGivesGroup0ThenTheNamedGroupsTo127) {
  C14mWorld::run({}, [](C14mWorld& world) {
    world.broker().declare("subscriberConfig", 1, true);
    // vSwitch 0 gets a name here because this table shows it on group 0, which GroupCounters does
    // not. vSwitch 64 sits on the limit: its groups are 127 and 128.
    world.broker().store("subscriberConfig", vSwitchRow("zero", 0));
    world.broker().store("subscriberConfig", vSwitchRow("two", 2));
    world.broker().store("subscriberConfig", vSwitchRow("sixty-four", 64));
    boot(world);
    // Near the top of 32 bits, to show below that the table serves the value whole.
    gC14MgrData.tteTable.srpGroupCounters[127].encRecords = 0xfffffff0;
    RowAnswer a = askC14m(world, cairn::CAIRN_NEXT, "SRPGroupCounters", {0}, true);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.u32(256 + SG::type_fx), 1u);
    EXPECT_EQ(a.text(256 + SG::vSwitch_fx), "zero");
    std::vector<uint32_t> walked;
    for (int i = 0; i < 10 && a.result == 0; ++i) {
      walked.push_back(a.u32(256 + SG::groupId_fx));
      a = askC14m(world, cairn::CAIRN_NEXT, "SRPGroupCounters", {1, 0, walked.back()}, true);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{0, 3, 4, 127})) << "vSwitch 64's client side is group 128";
    const RowAnswer last = askC14m(world, cairn::CAIRN_GET, "SRPGroupCounters", {1, 0, 127}, true);
    EXPECT_EQ(last.u32(256 + SG::encRecords_fx), 0xfffffff0u);
    EXPECT_EQ(last.u32(256 + SG::type_fx), 2u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_GET, "SRPGroupCounters", {1, 0, 128}, true).result, 37u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_GET, "SRPGroupCounters", {1, 0, 0}, true).result, 0u);
    EXPECT_EQ(askC14m(world, cairn::CAIRN_MODIFY, "SRPGroupCounters", {1, 0, 0}, true).result, 36u);

    TteTable& t = gC14MgrData.tteTable;
    t.srpGroupCounters[126].decRecords = 126;
    t.srpGroupCounters[127].decRecords = 127;
    struct Case {
      const char* table;
      uint32_t vSwitch;
      uint32_t result;
      uint32_t decRecords;
    };
    // These tables reach further than SRPGroupCounters: VS_ for vSwitch 64 is group 128, which has
    // a row of 0 although the walk's table refuses it. vSwitch 200 would be group 400, beyond the
    // totals, and RS_ for vSwitch 0 has no group.
    const Case cases[] = {
        {"VS_SRP_Stats", 63, 0, 126}, {"RS_SRP_Stats", 64, 0, 127}, {"VS_SRP_Stats", 64, 0, 0},
        {"RS_SRP_Stats", 0, 37, 0},   {"VS_SRP_Stats", 200, 37, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.vSwitch));
      const RowAnswer got = askOne(world, cairn::CAIRN_GET, c.table, 1, c.vSwitch);
      ASSERT_EQ(got.result, c.result);
      if (c.result == 0) {
        EXPECT_EQ(got.u32(256 + VS_SRP_StatsBaseTable::decRecords_fx), c.decRecords);
      }
      EXPECT_EQ(askOne(world, cairn::CAIRN_NEXT, c.table, 0, c.vSwitch).result, c.result);
    }
  });
}

// --- Congestion

// vSwitch `v`'s word of the level table: six levels in resource order.
uint32_t levels(const std::array<uint32_t, 6>& l) {
  // Each level takes 3 bits, the first three from bit 16 up and the last three from bit 0 up. {2,
  // 4, 0, 0, 0, 1} gives 0x800000 + 0x200000 + 1 = 0xa00001. Nothing is masked, so a level above 7
  // would spill into its neighbour.
  return l[0] << 22 | l[1] << 19 | l[2] << 16 | l[3] << 6 | l[4] << 3 | l[5];
}

// The events raised since the last look.
auto events(C14mWorld& world) { return world.until(c14m_boot_done, 50); }
// `verb` includes its "from", as the events differ in that wording: "From Resvd to 50-75%." or
// "Increased from Resvd to 88-94%."
std::string transition(const char* resource, uint32_t v, const char* verb, const char* from, const char* to) {
  return std::string("Quorlan resource type ") + resource + " usage level transition for vSwitch " + std::to_string(v) +
         " on function card 1. " + verb + " " + from + " to " + to + ".";
}

// The first read reports every level that is not 0 as a rise from "Resvd",
// one event each in resource order; then each change by its direction and
// the level it reached.
TEST(CngMgmt, EachChangedLevelRaisesOneEventOfItsDirectionAndLevel) {
  C14mWorld::run({}, [](C14mWorld& world) {
    boot(world);
    // One 4-byte word per vSwitch, so vSwitch 3's is at offset 12. Three of its six levels are not
    // 0, hence three events; the resources at 0 stay silent.
    present(world, c14_address::R_TteCngMgmt + 4 * 3, levels({2, 4, 0, 0, 0, 1}));
    tick(world);
    const auto first = events(world);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].id, c14m_cng_trans_debug.id);
    EXPECT_EQ(first[0].text, transition("Client Tcb's", 3, "From", "Resvd", "50-75%"));
    EXPECT_EQ(first[1].id, c14m_cng_trans_warn.id);
    EXPECT_EQ(first[1].text, transition("Client Pages", 3, "Increased from", "Resvd", "88-94%"));
    EXPECT_EQ(first[2].id, c14m_cng_trans_debug.id);
    EXPECT_EQ(first[2].text, transition("Server Streams", 3, "From", "Resvd", "0-50%"));
    // The word is still presented and read again, but events come from a difference to the last
    // read, not from the level itself.
    tick(world);
    EXPECT_TRUE(events(world).empty()) << "unchanged";

    struct Case {
      uint32_t from, to;
      const loadmod::EventRecord& event;
      const char* verb;
    };
    // The same level can give different events: 3 is a notice when reached from 2 and only an info
    // when reached from 4. Level 2 gives the debug event from either side.
    const Case cases[] = {
        {2, 3, c14m_cng_trans_notice, "Increased from"},
        {3, 4, c14m_cng_trans_warn, "Increased from"},
        {1, 2, c14m_cng_trans_debug, "From"},
        {5, 4, c14m_cng_trans_notice, "Increased from"},
        {4, 3, c14m_cng_trans_info, "Change from"},
        {3, 2, c14m_cng_trans_debug, "From"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
      // The first poll brings the resource to the starting level and its events are thrown away.
      // Left in place, they would be counted with those of the change under test. vSwitch 63 is
      // used so that vSwitch 3's word stays as it was and raises nothing.
      present(world, c14_address::R_TteCngMgmt + 4 * 63, levels({0, 0, 0, c.from, 0, 0}));
      tick(world);
      events(world);
      present(world, c14_address::R_TteCngMgmt + 4 * 63, levels({0, 0, 0, c.to, 0, 0}));
      tick(world);
      const auto seen = events(world);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].id, c.event.id);
      // The level itself is the index into the names, so the expected text follows from the
      // numbers of the case.
      EXPECT_EQ(seen[0].text,
                transition("Server Tcb's", 63, c.verb, CngMgmt::sUseLevels[c.from], CngMgmt::sUseLevels[c.to]));
    }
  });
}

using CS = CngMgmtStatusBaseTable;

RowAnswer askCng(C14mWorld& world, ose::SIGSELECT op, uint32_t slot, uint32_t engine, uint32_t v) {
  return cairn::test::askRow(
      world.c14m(),
      {.number = op, .table = world.broker().table("CngMgmtStatus")->id, .fill = [&](cairn_SignalBuffer& b) {
         // The keys go by the table's own field indexes, since its key includes a vSwitch number
         // that the group tables' helper does not know.
         put_u32(b, 256 + CS::slot_fx, slot);
         put_u32(b, 256 + CS::vSwitchId_fx, v);
         put_u32(b, 256 + CS::engineIndex_fx, engine);
       }});
}

// CngMgmtStatus walks vSwitch 0 and the configured vSwitches; a get answers
// an unnamed vSwitch without its name; VS_CngMgmtStatus answers the
// requester's own levels.
TEST(CngMgmt, TheTablesServeTheLevelsOfTheCardsVSwitches) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured);
    C14mWorld::run({}, [&](C14mWorld& world) {
      world.broker().declare("subscriberConfig", 1, true);
      // The table is declared in both runs and only its row is missing in the second, so start-up
      // must complete with no vSwitch configured too.
      if (configured) world.broker().store("subscriberConfig", vSwitchRow("last", 63));
      world.startByLsm();
      const std::vector<std::string> texts = world.texts_until(c14m_boot_done);
      EXPECT_NE(std::find(texts.begin(), texts.end(),
                          "C14M sub-component initialization completed, component=Quorlan congestion monitoring"),
                texts.end());
      // Six different levels, so a column filled from the wrong bits shows a wrong text.
      present(world, c14_address::R_TteCngMgmt + 4 * 5, levels({7, 1, 2, 3, 4, 5}));
      tick(world);
      events(world);

      const RowAnswer first = askCng(world, cairn::CAIRN_NEXT, 0, 0, 0);
      ASSERT_EQ(first.result, 0u);
      EXPECT_EQ(first.u32(256 + CS::vSwitchId_fx), 0u);
      EXPECT_EQ(first.text(256 + CS::vSwitch_fx), "<absent>");
      EXPECT_EQ(first.text(256 + CS::clTcb_fx), "Resvd");
      // With vSwitch 63 named, the walk goes from 62 to it; without a name there is nothing left
      // and the walk ends.
      const RowAnswer from62 = askCng(world, cairn::CAIRN_NEXT, 1, 0, 62);
      ASSERT_EQ(from62.result, configured ? 0u : 37u);
      if (configured) {
        EXPECT_EQ(from62.u32(256 + CS::vSwitchId_fx), 63u);
        EXPECT_EQ(from62.text(256 + CS::vSwitch_fx), "last");
      }
      EXPECT_EQ(askCng(world, cairn::CAIRN_NEXT, 1, 0, 63).result, 37u);
      EXPECT_EQ(askCng(world, cairn::CAIRN_GET, 1, 1, 5).result, 37u) << "engineIndex 1";
      EXPECT_EQ(askCng(world, cairn::CAIRN_GET, 1, 0, 64).result, 37u);
      const RowAnswer five = askCng(world, cairn::CAIRN_GET, 1, 0, 5);
      ASSERT_EQ(five.result, 0u);
      EXPECT_EQ(five.text(256 + CS::vSwitch_fx), "<absent>") << "no name";
      EXPECT_EQ(five.text(256 + CS::clTcb_fx), ">= 99%");
      EXPECT_EQ(five.text(256 + CS::svrStream_fx), "94-97%");
      // The percentage is the upper end of the level's range: level 7 gives 100 for the client's
      // TCBs and level 3 gives 88 for the server's, just where level 4's "88-94%" begins.
      EXPECT_EQ(five.u32(256 + CS::clMaxTcbPct_fx), 100u);
      EXPECT_EQ(five.u32(256 + CS::svrMaxTcbPct_fx), 88u);

      using VS = VS_CngMgmtStatusBaseTable;
      // The vSwitch is taken from the request's sub-realm, not from a key. The client pages are at
      // level 1 and the server pages at level 4, hence "0-50%" and 94.
      const RowAnswer own = askOne(world, cairn::CAIRN_GET, "VS_CngMgmtStatus", 1, 5);
      ASSERT_EQ(own.result, 0u);
      EXPECT_EQ(own.text(256 + VS::clPage_fx), "0-50%");
      EXPECT_EQ(own.u32(256 + VS::svrMaxPagePct_fx), 94u);
      EXPECT_EQ(askOne(world, cairn::CAIRN_NEXT, "VS_CngMgmtStatus", 0, 5).result, 0u);
      EXPECT_EQ(askOne(world, cairn::CAIRN_NEXT, "VS_CngMgmtStatus", 1, 5).result, 37u);
      EXPECT_EQ(askOne(world, cairn::CAIRN_GET, "VS_CngMgmtStatus", 2, 5).result, 37u);
      // vSwitch 6's word was never set, so its level 0 shows that the answer is not vSwitch 5's.
      EXPECT_EQ(askOne(world, cairn::CAIRN_GET, "VS_CngMgmtStatus", 1, 6).text(256 + VS::clTcb_fx), "Resvd");
      EXPECT_EQ(askCng(world, cairn::CAIRN_CREATE, 1, 0, 5).result, 36u);
    });
  }
}

}  // namespace
}  // namespace duza::c14m
